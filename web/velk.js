// The page of a call to the VELK TAPE door: the door's screen in xterm.js, 80 by 25 in the
// PC's colours, and its ZMODEM transfers with zmodem.js. The page calls as soon as it is
// open; the WebSocket at ./call carries the door's bytes as they are (UTF-8 text, and
// ZMODEM while a transfer runs). Closing the page hangs up.
'use strict';

(() => {
  // zmodem.js 0.1.10 as published logs every piece of a transfer it takes in, as an array
  // of numbers, and each header: a download ran at a third of its speed without. The page
  // logs nothing itself; errors and warnings still go out.
  console.log = console.debug = () => {};
  // The sixteen colours of a PC's text screen, in the order of the ANSI colour numbers.
  const theme = {
    background: '#000000', foreground: '#aaaaaa', cursor: '#aaaaaa',
    black: '#000000', red: '#aa0000', green: '#00aa00', yellow: '#aa5500',
    blue: '#0000aa', magenta: '#aa00aa', cyan: '#00aaaa', white: '#aaaaaa',
    brightBlack: '#555555', brightRed: '#ff5555', brightGreen: '#55ff55', brightYellow: '#ffff55',
    brightBlue: '#5555ff', brightMagenta: '#ff55ff', brightCyan: '#55ffff', brightWhite: '#ffffff',
  };
  const term = new Terminal({
    cols: 80, rows: 25, scrollback: 0, theme,
    fontFamily: '"DejaVu Sans Mono", "Liberation Mono", Menlo, Consolas, monospace', fontSize: 16,
    // The door's bright colours come as bold: bright, never a heavier face.
    fontWeightBold: 'normal', drawBoldTextInBrightColors: true,
    // Box drawing and the block letters drawn to fill their cells, whatever the font.
    customGlyphs: true,
  });
  term.loadAddon(new CanvasAddon.CanvasAddon());
  term.open(document.getElementById('screen'));
  term.focus();

  const $ = (id) => document.getElementById(id);
  const status = (text) => { $('status').textContent = text; };
  // When the call opened and when the screen last took in what came (performance.now()).
  const page = { term, openedAt: null, drawnAt: null, transfer: null, saved: [] };
  term.onWriteParsed(() => { page.drawnAt = performance.now(); });
  window.velk = page;  // for the curious, and the page's tests

  const url = new URL('call', location.href);
  url.protocol = location.protocol === 'https:' ? 'wss:' : 'ws:';
  const ws = new WebSocket(url);
  ws.binaryType = 'arraybuffer';
  const keys = new TextEncoder();
  const kPiece = 64 * 1024;  // what the page sends in one message, well under the listener's limit

  function send(octets) {
    if (ws.readyState !== WebSocket.OPEN) return;
    const bytes = octets instanceof Uint8Array ? octets : Uint8Array.from(octets);
    for (let at = 0; at < bytes.length; at += kPiece) ws.send(bytes.subarray(at, at + kPiece));
  }

  // --- transfers -------------------------------------------------------------------
  function showTransfer(name, size) {
    $('transfer-name').textContent = name;
    $('progress').max = Math.max(size, 1);
    $('progress').value = 0;
    $('transfer-text').textContent = '';
    $('transfer').hidden = false;
  }
  // The bar follows the transfer once a frame, not once a ZMODEM packet.
  let shown = null;
  function progress(done, size) {
    const first = shown === null;
    shown = { done, size };
    if (!first) return;
    requestAnimationFrame(() => {
      const { done: d, size: n } = shown;
      shown = null;
      $('progress').value = d;
      $('transfer-text').textContent = n > 0
        ? `${Math.floor((100 * d) / n)} % of ${n.toLocaleString()} bytes`
        : `${d.toLocaleString()} bytes`;
    });
  }
  function endTransfer(words) {
    $('transfer').hidden = true;
    $('upload').hidden = true;
    page.transfer = null;
    status(words);
    term.focus();
  }

  // A download: each file the door offers is kept in memory as it comes and saved by the
  // browser as a download once whole.
  function receive(session) {
    page.transfer = session;
    session.on('offer', (offer) => {
      const { name, size } = offer.get_details();
      const pieces = [];
      let done = 0;
      showTransfer(`Downloading ${name}`, size);
      const input = (payload) => {
        pieces.push(Uint8Array.from(payload));
        done += payload.length;
        progress(done, size);
      };
      offer.accept({ on_input: input }).then(() => {
        Zmodem.Browser.save_to_disk(pieces, name);
        page.saved.push({ name, size: done });
        status(`${name} saved (${done.toLocaleString()} bytes).`);
      });
    });
    session.on('session_end', () => endTransfer(page.saved.length ? $('status').textContent : 'Download ended.'));
    session.start();
  }

  // An upload: the door waits while the caller picks the file. The browser's file picker
  // opens by itself while the caller's last key still counts as theirs (a browser opens it
  // only then); else the chooser under the screen does.
  function send_session(session) {
    page.transfer = session;
    $('upload').hidden = false;
    $('file').value = '';
    status('The door is ready for your upload: choose the file.');
    $('file').click();
    session.on('session_end', () => endTransfer('Upload ended.'));
    $('file').onchange = () => {
      const files = $('file').files;
      if (!files.length) return;
      $('upload').hidden = true;
      const file = files[0];
      showTransfer(`Uploading ${file.name}`, file.size);
      Zmodem.Browser.send_files(session, [file], {
        on_progress: (_f, xfer) => progress(xfer.get_offset(), file.size),
      }).then(() => session.close()).then(
        () => endTransfer(`${file.name} sent (${file.size.toLocaleString()} bytes).`),
        (e) => endTransfer(`The upload stopped: ${e}`));
    };
  }

  function cancel() {
    const session = page.transfer;
    if (session && !session.has_ended()) session.abort();
    endTransfer('Transfer cancelled.');
  }
  $('cancel').onclick = cancel;
  $('upload-cancel').onclick = cancel;

  // The bytes that opened a transfer ("rz\r**", ZDLE, "B0..." from sz; rz's "**" ZDLE "B01...")
  // come to the terminal with the text before them: only the text is shown.
  let opening = false;
  function toTerminal(octets) {
    let end = octets.length;
    if (opening) {
      opening = false;
      for (let i = 0; i + 2 < octets.length; i++) {
        if (octets[i] === 42 && octets[i + 1] === 42 && octets[i + 2] === 24) {
          end = i >= 3 && octets[i - 3] === 114 && octets[i - 2] === 122 && octets[i - 1] === 13 ? i - 3 : i;
          break;
        }
      }
    }
    if (end > 0) term.write(Uint8Array.from(end === octets.length ? octets : octets.slice(0, end)));
  }

  const sentry = new Zmodem.Sentry({
    to_terminal: toTerminal,
    sender: send,
    on_retract: () => {},
    on_detect: (detection) => {
      opening = true;
      const session = detection.confirm();
      if (session.type === 'receive') receive(session);
      else send_session(session);
    },
  });

  // --- the call ----------------------------------------------------------------------
  ws.onopen = () => {
    page.openedAt = performance.now();
    status('Connected.');
  };
  // zmodem.js takes each subpacket off the front of what it holds (Array.splice), so its
  // time per subpacket grows with what it was handed at once: a message (up to 64 KiB)
  // goes to it in small pieces.
  const kFeed = 4 * 1024;
  ws.onmessage = (e) => {
    try {
      const all = e.data;
      for (let at = 0; at < all.byteLength; at += kFeed) {
        sentry.consume(new Uint8Array(all, at, Math.min(kFeed, all.byteLength - at)));
      }
    } catch (err) {
      // A transfer broken off by the door: the screen goes on as text.
      endTransfer(`The transfer failed: ${err}`);
    }
  };
  ws.onclose = (e) => {
    endTransfer(e.code === 1000 ? 'The call has ended.' : 'The line is closed: the door cannot be reached.');
    $('again').hidden = false;
  };
  term.onData((data) => {
    if (!sentry.get_confirmed_session()) send(keys.encode(data));
  });
  $('again').onclick = () => location.reload();
})();
