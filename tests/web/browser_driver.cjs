// The browser tests' hands: headless Chromium through playwright-core, told what to do one
// JSON line at a time on standard input, answering each with one JSON line on standard
// output ({"ok": true, ...} or {"ok": false, "error": ...}). The test keeps the order of
// things and waits on the door; this only works the pages.
//
//   node browser_driver.cjs NODE_MODULES CHROMIUM DOWNLOADS
// Requests, each with "op" and, for a page, "tab" (a name the test gives it):
//   open {url}                  a new tab on the page
//   wait {text, ms}             until the screen holds text; else the screen comes back
//   screen, status              the screen's 25 rows; the line below the screen
//   wait_status {text, ms}      until the line below the screen holds text
//   type {keys}                 "\r" is Enter; answers "at", the clock's ms once typed
//   download {ms}               the next file the browser saved: name, path, and "at" when
//                               it came whole
//   upload {file, ms}           the file picked when the page asks for one, in the picker it
//                               opened ("picker": true) or else its chooser; the status
//                               line and "at" once the page's transfer has ended
//   shot {path}                 a screenshot
//   close                       the tab closed, as a caller closes it
//   logged                      what the page has written to its console so far: a count of
//                               its lines ("count") and the first few ("lines")
//   title_ms                    ms from the WebSocket's open to the title screen drawn, and
//                               from the page's navigation (from_navigation_ms)
//   quit
'use strict';

const path = require('path');
const readline = require('readline');

const [modules, chromiumPath, downloads] = process.argv.slice(2);
const { chromium } = require(path.join(modules, 'playwright-core'));

// Debian's Chromium on a machine without a display or a network beyond this one: no GPU,
// nothing fetched in the background (its connections would be refused and retried).
const kArgs = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync'];

let browser = null;
let context = null;
const tabs = new Map();
const consoles = new Map();  // each page's console lines
const saved = [];      // downloads saved, not yet asked for
const waiting = [];    // a download request waiting for the next one
const choosers = new Map();      // a file picker each page opened, not yet answered
const chooserWaits = new Map();  // an upload request waiting for its page's picker

// The screen's 25 rows as text, read from xterm.js's buffer.
function screenText() {
  const b = window.velk && window.velk.term.buffer.active;
  if (!b) return '';
  const rows = [];
  for (let i = 0; i < 25; i++) rows.push(b.getLine(i) ? b.getLine(i).translateToString(true) : '');
  return rows.join('\n');
}

async function start() {
  browser = await chromium.launch({ executablePath: chromiumPath, args: kArgs, headless: true });
  context = await browser.newContext({ acceptDownloads: true, viewport: { width: 900, height: 620 } });
}

function tab(name) {
  const page = tabs.get(name);
  if (!page) throw new Error(`no tab ${name}`);
  return page;
}

async function handle(r) {
  switch (r.op) {
    case 'open': {
      const page = await context.newPage();
      tabs.set(r.tab, page);
      consoles.set(page, []);
      page.on('console', (m) => consoles.get(page).push(`${m.type()}: ${m.text()}`));
      page.on('download', async (d) => {
        const at = Date.now();
        const to = path.join(downloads, d.suggestedFilename());
        await d.saveAs(to);
        const item = { name: d.suggestedFilename(), path: to, at };
        if (waiting.length) waiting.shift()(item);
        else saved.push(item);
      });
      // A file picker the page opens is the test's to answer (the 'upload' request).
      page.on('filechooser', (chooser) => {
        const waiter = chooserWaits.get(page);
        chooserWaits.delete(page);
        if (waiter) waiter(chooser);
        else choosers.set(page, chooser);
      });
      await page.goto(r.url);
      return {};
    }
    case 'wait': {
      const page = tab(r.tab);
      try {
        await page.waitForFunction((want) => {
          const b = window.velk && window.velk.term.buffer.active;
          if (!b) return false;
          for (let i = 0; i < 25; i++) if (b.getLine(i) && b.getLine(i).translateToString(true).includes(want)) return true;
          return false;
        }, r.text, { timeout: r.ms, polling: 'raf' });
        return {};
      } catch (e) {
        return { ok: false, error: `"${r.text}" did not show`, screen: await page.evaluate(screenText) };
      }
    }
    case 'screen':
      return { screen: await tab(r.tab).evaluate(screenText) };
    case 'status':
      return { status: await tab(r.tab).textContent('#status') };
    case 'wait_status': {
      const page = tab(r.tab);
      try {
        await page.waitForFunction((want) => document.getElementById('status').textContent.includes(want), r.text,
          { timeout: r.ms });
        return {};
      } catch (e) {
        return { ok: false, error: `the status line never said "${r.text}"`, status: await page.textContent('#status') };
      }
    }
    case 'type': {
      const page = tab(r.tab);
      for (const key of r.keys) {
        if (key === '\r') await page.keyboard.press('Enter');
        else await page.keyboard.type(key);
      }
      return { at: Date.now() };
    }
    case 'download': {
      const item = saved.length ? saved.shift() : await new Promise((resolve, reject) => {
        waiting.push(resolve);
        setTimeout(() => reject(new Error('no download came')), r.ms);
      });
      return item;
    }
    case 'upload': {
      // The picker the page opened by itself, or else the chooser under the screen.
      const page = tab(r.tab);
      await page.waitForSelector('#file', { state: 'visible', timeout: r.ms });
      const picker = choosers.get(page) || await new Promise((ok) => {
        chooserWaits.set(page, ok);
        setTimeout(() => { chooserWaits.delete(page); ok(null); }, 5000);
      });
      choosers.delete(page);
      if (picker) await picker.setFiles(r.file);
      else await page.setInputFiles('#file', r.file);
      await page.waitForFunction(() => !window.velk.transfer, null, { timeout: r.ms });
      return { status: await page.textContent('#status'), at: Date.now(), picker: !!picker };
    }
    case 'shot':
      await tab(r.tab).screenshot({ path: r.path });
      return {};
    case 'close':
      await tab(r.tab).close();
      tabs.delete(r.tab);
      return {};
    case 'logged': {
      const lines = consoles.get(tab(r.tab));
      return { count: lines.length, lines: lines.slice(0, 5) };
    }
    case 'title_ms': {
      // The title waits for a key, so the screen's last intake once it shows is when it was drawn.
      const page = tab(r.tab);
      await page.waitForFunction(() => {
        const b = window.velk && window.velk.term.buffer.active;
        if (!b || window.velk.openedAt === null) return false;
        for (let i = 0; i < 25; i++) if (b.getLine(i).translateToString(true).includes('Any Key To Continue')) return true;
        return false;
      }, null, { timeout: r.ms || 20000, polling: 'raf' });
      return await page.evaluate(() => ({
        ms: window.velk.drawnAt - window.velk.openedAt,
        from_navigation_ms: window.velk.drawnAt,  // performance.now() counts from the navigation's start
      }));
    }
    case 'quit':
      await browser.close();
      return {};
    default:
      throw new Error(`no such request: ${r.op}`);
  }
}

(async () => {
  try {
    await start();
  } catch (e) {
    process.stdout.write(JSON.stringify({ ok: false, error: `Chromium did not start: ${e.message}` }) + '\n');
    process.exit(1);
  }
  process.stdout.write(JSON.stringify({ ok: true, started: browser.version() }) + '\n');
  const lines = readline.createInterface({ input: process.stdin });
  for await (const line of lines) {
    let answer;
    try {
      const r = JSON.parse(line);
      answer = { ok: true, ...(await handle(r)) };
      if (r.op === 'quit') {
        process.stdout.write(JSON.stringify(answer) + '\n');
        process.exit(0);
      }
    } catch (e) {
      answer = { ok: false, error: String(e && e.message ? e.message : e) };
    }
    process.stdout.write(JSON.stringify(answer) + '\n');
  }
  if (browser) await browser.close();
})();
