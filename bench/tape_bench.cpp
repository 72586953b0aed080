// tape_bench [--sizes 256M,1G,4G] [FOLDER]: TAPE against GNU tar and bsdtar on volumes a
// sysop meets, in the same run, references alternated with TAPE (A B A B), best of several
// runs, process start included, warm page cache.
//
// For each size, a tar volume of 2,000 members, plain and as `tar -czf` writes it (gzip):
//   - TAPE INDEX against one plain read of the volume's data (tar -xOf VOLUME >/dev/null,
//     which also reads and decompresses every member); goal: at most 1.2 times;
//   - the catalogue's size per GiB of volume;
//   - the first, a middle and the last member restored by TAPE with its catalogue, by TAPE
//     without one, by `tar -xf VOLUME --occurrence=1 MEMBER` and by `bsdtar -xqf`; goals:
//     the last member of a gzip volume with a catalogue in at most 50 ms, of a plain one in
//     at most half the faster tar's time.
// Then: TAPE's fixed cost on a one-member volume against tar --occurrence=1 and dd of the
// same bytes (with conv=fsync, since TAPE flushes what it restores); the gzip volume of
// 1 GiB indexed with access points every 1, 4 and 16 MiB; and a tape image restored through
// recording mt and mtx stand-ins, counting the positioning commands and the blocks read.
// Then: the second restore from a gzip volume of 1 GiB that was never indexed (the first,
// read in order, records it in the background); the catalogue at scale, 1,000 volumes and
// from 10 thousand to 10 million members made through the catalogue's writer, with the
// fixed cost of a restore through it against a catalogue of one volume, WHERE by full name
// and by last component, and the bytes per member; and INDEX's peak memory on plain tars of
// small members, from 10 thousand members up (--index-members).
// The volumes are made in a temporary folder (under FOLDER, else $TMPDIR or /tmp) and
// removed at the end.
#include <archive.h>
#include <archive_entry.h>

#include "bench_run.h"
#include "bench_volume.h"
#include "catalogue.h"
#include "checksum.h"
#include "tape_member.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kMembers = 2000;
// A catalogue= line naming a place where no catalogue can be made.
const std::string kNoCatalogue = "catalogue=/nonexistent/velk/catalogue.db\n";

using bench_volume::member_name;
using bench_volume::write_volume;

std::string dos_name(int i) {
  char name[40];
  std::snprintf(name, sizeof name, "C:\\FILES\\F%04d.BIN", i);
  return name;
}

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

using bench_run::command;
using bench_run::timed;

// The best time of each command over `runs` rounds, the commands alternated in each round.
// Before each, what earlier runs wrote or freed is flushed, untimed: tar leaves its output
// unflushed and TAPE flushes what it restores, so else TAPE's flush would write tar's files
// too, and, where the file system discards freed blocks (mount option discard), wait for the
// discard of the files the last runs replaced.
std::vector<double> best_alternated(const std::vector<command>& commands, int runs) {
  std::vector<double> best(commands.size(), -1);
  for (int r = 0; r < runs; ++r)
    for (std::size_t i = 0; i < commands.size(); ++i) {
      timed({{"sync"}, {}, {}});
      double t = timed(commands[i]);
      if (t < 0) {
        std::string line;
        for (const auto& w : commands[i].words) line += w + " ";
        std::fprintf(stderr, "tape_bench: failed: %s\n", line.c_str());
        best[i] = -1e9;
        continue;
      }
      if (best[i] < 0 || t < best[i]) best[i] = t;
    }
  return best;
}

// Waits for the TAPE that records a volume after a restore read it in order: it holds an
// flock on the catalogue until its entry is in.
void wait_for_recorder(const fs::path& catalogue) {
  int fd = ::open(catalogue.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::flock(fd, LOCK_SH);
  ::close(fd);
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

const char* verdict(bool ok) { return ok ? "ok" : "MISSED"; }

double ms(double seconds) { return seconds * 1000.0; }

struct bench {
  fs::path dir;
  fs::path out;
  bool ok = true;

  // A folder with a table for one volume: "cat" keeps its catalogue beside it, "nocat" has
  // none and names one that cannot be made, so no restore records the volume there.
  fs::path table(const std::string& folder, const std::string& line) {
    fs::create_directories(dir / folder);
    write_text(dir / folder / "volumes", line + "\n");
    return dir / folder / "volumes";
  }
  command tape(const fs::path& table, std::vector<std::string> words) {
    words.insert(words.begin(), TAPE_PATH);
    return {words, {"VELK_TAPE_VOLUMES=" + table.string(), "VELK_DRIVE_C=" + (dir / "c").string()}, {}};
  }
  command restore(const fs::path& table, int i) {
    return tape(table, {"RESTORE", dos_name(i), (out / "OUT.BIN").string(), "/O/P/-S/V=1"});
  }

  void volume_rows(const std::string& label, const fs::path& volume, std::size_t data_bytes, bool gzip, int runs_fast,
                   int runs_slow) {
    std::string line = "1 archive=" + volume.string() + " root=C:\\";
    fs::path with = table(label + "-cat", line), without = table(label + "-nocat", kNoCatalogue + line);
    fs::remove(dir / (label + "-cat") / "catalogue.db");

    // INDEX against one plain read of every member.
    auto index = best_alternated({tape(with, {"INDEX", "/V=1"}), {{"tar", "-xOf", volume.string()}, {}, {}}}, runs_slow);
    double file_gib = static_cast<double>(fs::file_size(volume)) / (1 << 30);
    double data_gib = static_cast<double>(data_bytes) / (1 << 30);
    auto cat_bytes = fs::file_size(dir / (label + "-cat") / "catalogue.db");
    std::printf("%-16s INDEX %8.3f s, tar -xOf %8.3f s: %.2f (goal 1.20 or less: %s); catalogue %.2f MiB: %.2f MiB per GiB "
                "of volume file, %.2f per GiB of data\n",
                label.c_str(), index[0], index[1], index[0] / index[1], verdict(index[0] <= 1.2 * index[1]),
                cat_bytes / 1048576.0, cat_bytes / 1048576.0 / file_gib, cat_bytes / 1048576.0 / data_gib);
    ok = ok && index[0] > 0 && index[1] > 0;

    const char* tar_x = gzip ? "-xzf" : "-xf";
    for (int i : {1, kMembers / 2, kMembers}) {
      std::vector<command> cs{restore(with, i),
                              {{"tar", tar_x, volume.string(), "-C", out.string(), "--occurrence=1", member_name(i)}, {}, {}},
                              {{"bsdtar", "-xqf", volume.string(), "-C", out.string(), member_name(i)}, {}, {}},
                              // TAPE flushes what it restores to disk before it renames it; tar does not.
                              {{"sh", "-c", "tar " + std::string(tar_x) + " \"$0\" -C \"$1\" --occurrence=1 \"$2\" && sync \"$1/$2\"",
                                volume.string(), out.string(), member_name(i)}, {}, {}}};
      auto t = best_alternated(cs, runs_fast);
      // Without a catalogue a gzip volume is read to its end: slow, so fewer runs.
      double no_cat = best_alternated({restore(without, i)}, gzip ? runs_slow : runs_fast)[0];
      double faster_tar = std::min(t[1], t[2]);
      std::string goal;
      if (i == kMembers && gzip) goal = std::string("  goal 50 ms: ") + verdict(t[0] <= 0.050);
      if (i == kMembers && !gzip) goal = std::string("  goal 0.50 of the faster tar: ") + verdict(t[0] <= 0.5 * faster_tar);
      std::printf("  member %4d: TAPE %8.2f ms, without catalogue %9.2f ms, tar %9.2f ms, bsdtar %9.2f ms, "
                  "sh -c 'tar; sync' %9.2f ms; TAPE / faster tar %.3f%s\n",
                  i, ms(t[0]), ms(no_cat), ms(t[1]), ms(t[2]), ms(t[3]), t[0] / faster_tar, goal.c_str());
      ok = ok && t[0] > 0 && no_cat > 0;
    }
  }

  void fixed_cost() {
    fs::path one = dir / "one.tar";
    if (!write_volume(one, nullptr, 1, 1000)) {
      ok = false;
      return;
    }
    std::string line = "1 archive=" + one.string() + " root=C:\\";
    fs::path with = table("one-cat", line), without = table("one-nocat", kNoCatalogue + line);
    timed(tape(with, {"INDEX", "/V=1"}));
    // dd copies the member's bytes (after its 512-byte header) and flushes them, as TAPE does.
    auto t = best_alternated({restore(with, 1), {{"tar", "-xf", one.string(), "-C", out.string(), "--occurrence=1", member_name(1)}, {}, {}},
                              {{"dd", "if=" + one.string(), "of=" + (out / "DD.BIN").string(), "bs=512", "skip=1", "count=2",
                                "conv=fsync", "status=none"}, {}, {}},
                              restore(without, 1),
                              // tar and then the flush TAPE owes what it restores, and the shell that runs both alone.
                              {{"sh", "-c", "tar -xf \"$0\" -C \"$1\" --occurrence=1 \"$2\" && sync -f \"$1/$2\"", one.string(),
                                out.string(), member_name(1)}, {}, {}},
                              {{"sh", "-c", ":"}, {}, {}}},
                             200);
    std::printf("fixed cost (a one-member plain tar): TAPE %.2f ms, without catalogue %.2f ms, tar --occurrence=1 %.2f ms, "
                "sh -c 'tar; sync -f DEST' %.2f ms (sh -c : alone %.2f ms), dd conv=fsync %.2f ms; TAPE / tar %.2f, "
                "without catalogue %.2f (goal 1.00 or less: %s); TAPE / (tar + sync -f) %.2f\n",
                ms(t[0]), ms(t[3]), ms(t[1]), ms(t[4]), ms(t[5]), ms(t[2]), t[0] / t[1], t[3] / t[1],
                verdict(t[0] <= t[1] && t[3] <= t[1]), t[0] / (t[4] - t[5]));
  }

  void spacing(const fs::path& gz) {
    std::string line = "1 archive=" + gz.string() + " root=C:\\";
    for (const char* span : {"1M", "4M", "16M"}) {
      fs::path with = table(std::string("span-") + span, line);
      fs::remove(with.parent_path() / "catalogue.db");
      timed(tape(with, {"INDEX", "/V=1", std::string("/SPAN=") + span}));
      double t = best_alternated({restore(with, kMembers)}, 10)[0];
      std::printf("gzip 1 GiB, access points every %-3s: catalogue %6.2f MiB, last member %6.2f ms\n", span,
                  fs::file_size(with.parent_path() / "catalogue.db") / 1048576.0, ms(t));
    }
  }

  // The second restore from a gzip volume never indexed: the first reads it in order and
  // leaves its entry behind.
  void second_restore(const fs::path& gz) {
    std::string line = "1 archive=" + gz.string() + " root=C:\\";
    fs::path t = table("never-indexed", line);
    double best = -1, first = -1;
    for (int round = 0; round < 3; ++round) {
      fs::remove(t.parent_path() / "catalogue.db");
      timed({{"sync"}, {}, {}});
      first = timed(restore(t, kMembers));
      wait_for_recorder(t.parent_path() / "catalogue.db");
      timed({{"sync"}, {}, {}});
      double second = timed(restore(t, kMembers - 1));
      if (best < 0 || second < best) best = second;
    }
    std::printf("gzip 1 GiB never indexed: first restore (in order, then recorded) %.0f ms, second restore %.2f ms "
                "(goal 50 ms: %s)\n", ms(first), ms(best), verdict(best <= 0.050 && best > 0));
    ok = ok && best > 0;
  }

  // The catalogue at scale: 1,000 volumes, `members` members in all, written through the
  // catalogue's own writer (as INDEX writes them), one of them the real one-member volume.
  void scale(const std::vector<long>& sizes) {
    fs::path one = dir / "scale-one.tar";
    if (!write_volume(one, nullptr, 1, 1000)) {
      ok = false;
      return;
    }
    std::string line = "1 archive=" + one.string() + " root=C:\\";
    fs::path small = table("scale-small", line);
    timed(tape(small, {"INDEX", "/V=1"}));
    for (long members : sizes) {
      fs::path folder = dir / "scale-big";
      fs::remove_all(folder);
      fs::path big = table("scale-big", "catalogue=" + (folder / "catalogue.db").string() + "\n" + line);
      auto started = std::chrono::steady_clock::now();
      {
        auto db = tape::catalogue::open((folder / "catalogue.db").string(), true);
        long per_volume = members / 1000;
        for (int v = 2; v <= 1001; ++v) {
          tape::catalogued_volume cv;
          cv.number = static_cast<std::int16_t>(v);
          cv.identity.place = "/srv/tape/volume" + std::to_string(v) + ".tar";
          cv.identity.size = 1 << 30;
          cv.format = "POSIX pax interchange format";
          cv.indexed_by = "tape_bench";
          auto w = db->replace(cv);
          for (long i = 0; i < per_volume; ++i) {
            tape::catalogued_member m;
            m.seq = i;
            char name[64];
            std::snprintf(name, sizeof name, "area%02ld/file%07ld.zip", i % 50, static_cast<long>(v) * 100000 + i);
            m.name = name;
            m.folded = tape::fold_member_name(name);
            m.size = 100000 + i;
            m.mtime = 946684800 + i;
            m.header_offset = i * 101376;
            m.data_offset = m.header_offset + 1024;
            m.checksum = tape::checksum_of(m.name);
            m.header_check = m.checksum;
            w->add_member(m);
          }
          w->set_volume(cv);
          w->commit();
        }
      }
      double build = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      timed(tape(big, {"INDEX", "/V=1"}));
      auto size = fs::file_size(folder / "catalogue.db");
      auto t = best_alternated({restore(small, 1), restore(big, 1),
                                tape(big, {"WHERE", "AREA07/FILE0500007.ZIP"}), tape(big, {"WHERE", "FILE0500007.ZIP"})},
                               30);
      std::printf("catalogue of 1,000 volumes, %9ld members (made in %.0f s): %.1f bytes a member; restore through it "
                  "%.2f ms against %.2f ms with one volume: +%.2f ms (goal 1 ms: %s); WHERE by full name %.2f ms, by "
                  "last component %.2f ms (goal 20 ms: %s)\n",
                  members, build, static_cast<double>(size) / static_cast<double>(members), ms(t[1]), ms(t[0]),
                  ms(t[1] - t[0]), verdict(t[1] - t[0] <= 0.001), ms(t[2]), ms(t[3]),
                  verdict(t[2] <= 0.020 && t[3] <= 0.020 && t[2] > 0 && t[3] > 0));
      std::fflush(stdout);
      ok = ok && t[1] > 0;
      fs::remove_all(folder);
    }
  }

  // INDEX's peak memory on plain tars of small members.
  void index_memory(const std::vector<long>& sizes) {
    for (long members : sizes) {
      fs::path vol = dir / "small.tar";
      if (!write_volume(vol, nullptr, static_cast<int>(members), 100)) {
        ok = false;
        return;
      }
      fs::path t = table("small-members", "1 archive=" + vol.string() + " root=C:\\");
      fs::remove(t.parent_path() / "catalogue.db");
      auto [seconds, kib] = bench_run::measured(tape(t, {"INDEX", "/V=1"}));
      double restore_ms = ms(best_alternated({restore(t, static_cast<int>(members))}, 10)[0]);
      double where_ms = ms(best_alternated({tape(t, {"WHERE", member_name(static_cast<int>(members))})}, 10)[0]);
      std::printf("INDEX of a plain tar of %9ld members of 100 bytes: peak %.1f MB (goal under 64 MB: %s), %.1f s; "
                  "then the last member restored in %.2f ms, WHERE in %.2f ms\n",
                  members, kib / 1024.0, verdict(kib > 0 && kib < 64 * 1024), seconds, restore_ms, where_ms);
      std::fflush(stdout);
      ok = ok && kib > 0;
      fs::remove(vol);
      fs::remove(t.parent_path() / "catalogue.db");
    }
  }

  // A tape image of the plain volume behind recording mt and mtx stand-ins.
  void device(const fs::path& plain) {
    fs::path bin = dir / "bin", log = dir / "mt.log";
    fs::create_directories(bin);
    std::string script = "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> " + log.string() +
                         "\nif [ \"$3\" = tell ]; then echo 'At block 0.'; fi\n"
                         "if [ \"$3\" = status ]; then echo 'Data Transfer Element 0:Full (Storage Element 4 Loaded)'; fi\n";
    for (const char* tool : {"mt", "mtx"}) {
      write_text(bin / tool, script);
      fs::permissions(bin / tool, fs::perms::owner_all);
    }
    write_text(dir / "sg1", "");
    fs::path with = table("drive", "1 device=" + plain.string() + " changer=" + (dir / "sg1").string() +
                                       " slot=4 blocksize=256K root=C:\\");
    std::string path_env = "PATH=" + bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    auto run = [&](std::vector<std::string> words, const fs::path& output) {
      command c = tape(with, std::move(words));
      c.env.insert(c.env.begin(), path_env);
      c.out = output.string();
      return timed(c);
    };
    run({"INDEX", "/V=1"}, dir / "index.out");
    fs::remove(log);
    fs::remove(out / "OUT.BIN");  // else the restore finds the member already there and reads nothing
    double t = run({"RESTORE", dos_name(kMembers), (out / "OUT.BIN").string(), "/O/P/-S/V=1"}, dir / "restore.out");
    std::string calls = read_text(log), said = read_text(dir / "restore.out");
    int moves = 0;
    for (std::size_t at = 0; (at = calls.find(" seek ", at)) != std::string::npos; ++at) ++moves;
    std::size_t read_at = said.find("TAPE: read ");
    std::string reads = read_at == std::string::npos ? "no read line" : said.substr(read_at + 6, said.find('\n', read_at) - read_at - 6);
    std::printf("tape image of 1 GiB through mt/mtx stand-ins, last member: %.2f ms, %d positioning command(s) "
                "(goal 1: %s), %s\n  commands: %s", ms(t), moves, verdict(moves == 1), reads.c_str(), calls.c_str());
    if (moves != 1 || t < 0) {
      std::printf("  INDEX said:\n%s  RESTORE said:\n%s", read_text(dir / "index.out").c_str(), said.c_str());
      ok = false;
    }
  }
};

std::vector<std::size_t> parse_sizes(const std::string& text) {
  std::vector<std::size_t> sizes;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = text.find(',', i);
    std::string one = text.substr(i, j == std::string::npos ? std::string::npos : j - i);
    if (one.empty()) break;
    std::size_t unit = one.back() == 'G' ? std::size_t{1} << 30 : one.back() == 'M' ? std::size_t{1} << 20 : 1;
    sizes.push_back(static_cast<std::size_t>(std::atof(one.c_str()) * static_cast<double>(unit)));
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes = {std::size_t{256} << 20, std::size_t{1} << 30, std::size_t{4} << 30};
  std::vector<long> scale_members = {10000, 100000, 1000000, 10000000};
  std::vector<long> index_members = {10000, 100000, 400000, 1000000};
  fs::path base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  auto counts = [](const char* text) {
    std::vector<long> out;
    for (auto n : parse_sizes(text)) out.push_back(static_cast<long>(n));
    return out;
  };
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--sizes" && i + 1 < argc) sizes = parse_sizes(argv[++i]);
    else if (a == "--scale-members" && i + 1 < argc) scale_members = counts(argv[++i]);
    else if (a == "--index-members" && i + 1 < argc) index_members = counts(argv[++i]);
    else if (a == "--help") {
      std::printf("usage: tape_bench [--sizes 256M,1G,4G] [--scale-members 10000,...] [--index-members 10000,...] "
                  "[FOLDER]\n  (an empty list leaves that part out)\n");
      return 0;
    } else base = a;
  }
  std::size_t need = 0;
  for (auto s : sizes) need += s + s / 2;
  need += std::size_t{2} << 30;
  struct statvfs vfs {};
  if (::statvfs(base.c_str(), &vfs) != 0 || static_cast<std::size_t>(vfs.f_bavail) * vfs.f_frsize < need) {
    std::fprintf(stderr, "tape_bench: %s needs %zu MiB free for the volumes: name another folder\n", base.c_str(), need >> 20);
    return 1;
  }
  std::string templ = (base / "tape_bench_XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) {
    std::perror("tape_bench: mkdtemp");
    return 1;
  }
  bench b;
  b.dir = templ;
  b.out = b.dir / "out";
  fs::create_directories(b.out);
  fs::create_directories(b.dir / "c");

  for (std::size_t size : sizes) {
    std::size_t mib = size >> 20;
    fs::path plain = b.dir / ("v" + std::to_string(mib) + ".tar"), gz = b.dir / ("v" + std::to_string(mib) + ".tar.gz");
    std::printf("\nmaking volumes of %zu MiB (%d members) ...\n", mib, kMembers);
    std::fflush(stdout);
    if (!write_volume(plain, nullptr, kMembers, size / kMembers) || !write_volume(gz, "gzip", kMembers, size / kMembers)) {
      b.ok = false;
      break;
    }
    timed({{"cat", plain.string(), gz.string()}, {}, {}});  // warm the page cache
    std::printf("gzip volume: %ju MiB\n", static_cast<std::uintmax_t>(fs::file_size(gz) >> 20));
    bool big = size > (std::size_t{1} << 30);
    b.volume_rows("plain " + std::to_string(mib) + "M", plain, size, false, 10, big ? 2 : 3);
    b.volume_rows("gzip " + std::to_string(mib) + "M", gz, size, true, big ? 2 : 3, big ? 2 : 3);
    if (mib == 1024) {
      b.spacing(gz);
      b.device(plain);
      b.second_restore(gz);
    }
    std::fflush(stdout);
    fs::remove(plain);
    fs::remove(gz);
  }
  b.fixed_cost();
  b.scale(scale_members);
  b.index_memory(index_members);
  fs::remove_all(b.dir);
  if (!b.ok) std::fprintf(stderr, "tape_bench: a run failed\n");
  return b.ok ? 0 : 1;
}
