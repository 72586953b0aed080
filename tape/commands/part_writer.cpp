// Three kinds of thread share a part's bytes. The caller's thread makes the tar: it reads
// each file, takes its checksum and hands it to libarchive, whose output is cut into pieces
// of part_piece_size. Workers compress the pieces, each on its own (a whole gzip member or
// zstd frame), in whatever order they finish. One writer puts them out in the order they
// were made, in blocks for a drive. The tar never waits for a write unless the pieces in
// flight reach their bound, which keeps memory near two pieces per worker.
#include "part_writer.h"

#include "archive_api.h"
#include "checksum.h"
#include "host_printable.h"
#include "host_write.h"
#include "stream_decoder.h"
#include "stream_libs.h"
#include "tape_error.h"
#include "tape_progress.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <sched.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tape {

namespace {

constexpr std::size_t kReadBlock = std::size_t{1} << 20;
constexpr std::size_t kUstarHeader = 512;  // a member's header when it needs no pax header before it

struct ending {
  std::string_view text;
  part_compression c;
};
constexpr ending kEndings[] = {{".tar", part_compression::none},     {".tar.gz", part_compression::gzip},
                               {".tgz", part_compression::gzip},     {".tar.zst", part_compression::zstd},
                               {".tzst", part_compression::zstd}};

bool ends_with_folded(std::string_view name, std::string_view end) {
  if (name.size() <= end.size()) return false;
  name.remove_prefix(name.size() - end.size());
  return std::equal(name.begin(), name.end(), end.begin(),
                    [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
}

// What the sysop can do when the part's output refused a write.
std::string output_advice(int err, const part_output& out) {
  switch (err) {
    case ENOSPC:
      return out.tape ? "the tape is full: write the part to another tape" : "free room or name another file";
    case EDQUOT: return "free room, ask for a larger quota, or name another file";
    case EFBIG: return "raise the file size limit (ulimit -f) or name another file";
    case EIO:
      return out.tape ? "check the drive and the tape (the kernel log tells more)"
                      : "check the disk (the kernel log tells more)";
    case EINVAL:
      if (out.tape) return "set the drive's block size to " + std::to_string(out.block_size) + " or 0 (mt setblk)";
      break;
  }
  return out.tape ? "check the drive and the tape" : "check the archive file and its folder";
}

// The cores this process may run on (taskset, a cpuset), else all of them.
unsigned usable_cores() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

[[noreturn]] void output_failed(const part_output& out, int err) {
  throw error(status::write_error,
              "cannot write " + out.name + ": " + std::strerror(err) + ": " + output_advice(err, out));
}

// One worker's compressor, kept for all its pieces.
class compressor {
 public:
  compressor(part_compression c, const std::string& part) : c_(c) {
    try {
      if (c_ == part_compression::gzip) zl_ = &zlib(part);
      if (c_ == part_compression::zstd) zs_ = &libzstd(part);
    } catch (const stream_error& e) {
      throw error(status::write_error, "cannot write " + part + ": " + e.detail());
    }
    if (c_ == part_compression::gzip && zl_->init_deflate(&z_, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::bad_alloc();
    if (c_ == part_compression::zstd) {
      zstd_ = zs_->ZSTD_createCCtx();
      if (zstd_ == nullptr) throw std::bad_alloc();
      zs_->ZSTD_CCtx_setParameter(zstd_, ZSTD_c_compressionLevel, 3);
      // The decoder then checks every frame to its last byte.
      zs_->ZSTD_CCtx_setParameter(zstd_, ZSTD_c_checksumFlag, 1);
    }
  }
  ~compressor() {
    if (c_ == part_compression::gzip) zl_->deflateEnd(&z_);
    if (zstd_ != nullptr) zs_->ZSTD_freeCCtx(zstd_);
  }
  compressor(const compressor&) = delete;
  compressor& operator=(const compressor&) = delete;

  // `in` as one whole gzip member or zstd frame into `out`; for none, `in` as it is.
  void compress(std::string& in, std::string& out) {
    switch (c_) {
      case part_compression::none: out.swap(in); return;
      case part_compression::gzip: {
        zl_->deflateReset(&z_);
        out.resize(zl_->deflateBound(&z_, in.size()));
        z_.next_in = reinterpret_cast<Bytef*>(in.data());
        z_.avail_in = static_cast<uInt>(in.size());
        z_.next_out = reinterpret_cast<Bytef*>(out.data());
        z_.avail_out = static_cast<uInt>(out.size());
        // The bound leaves room for the whole member, so one call ends it.
        if (zl_->deflate(&z_, Z_FINISH) != Z_STREAM_END)
          throw std::runtime_error("zlib could not compress a piece of the tar");
        out.resize(z_.total_out);
        return;
      }
      case part_compression::zstd: {
        out.resize(zs_->ZSTD_compressBound(in.size()));
        std::size_t n = zs_->ZSTD_compress2(zstd_, out.data(), out.size(), in.data(), in.size());
        if (zs_->ZSTD_isError(n))
          throw std::runtime_error(std::string("libzstd could not compress a piece of the tar: ") +
                                   zs_->ZSTD_getErrorName(n));
        out.resize(n);
        return;
      }
    }
  }

 private:
  part_compression c_;
  const zlib_api* zl_ = nullptr;
  const zstd_api* zs_ = nullptr;
  z_stream z_{};
  ZSTD_CCtx* zstd_ = nullptr;
};

// The pieces between the tar, the workers and the writer. The first failure of any thread
// stops them all; the destructor stops and joins whatever still runs.
class pipeline {
 public:
  pipeline(const part_output& out, part_compression c, unsigned workers) : out_(out), limit_(2 * workers + 2) {
    current_.reserve(part_piece_size);
    try {
      for (unsigned i = 0; i < workers; ++i) threads_.emplace_back(&pipeline::work, this, c);
      threads_.emplace_back(&pipeline::write_out, this);
    } catch (...) {
      stop_and_join();
      throw;
    }
  }
  ~pipeline() { stop_and_join(); }
  pipeline(const pipeline&) = delete;
  pipeline& operator=(const pipeline&) = delete;

  // Tar bytes; each full piece goes to the workers. False once the pipeline has stopped.
  bool add(const char* data, std::size_t size) {
    while (size > 0) {
      std::size_t n = std::min(size, part_piece_size - current_.size());
      current_.append(data, n);
      data += n;
      size -= n;
      if (current_.size() == part_piece_size && !submit()) return false;
    }
    return true;
  }

  // The last piece, then the end of every thread. Throws the failure that stopped them.
  void finish() {
    if (!current_.empty()) submit();
    {
      std::lock_guard lock(m_);
      closing_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
    rethrow_failure();
  }

  void fail(std::exception_ptr e) {
    {
      std::lock_guard lock(m_);
      if (!failure_) failure_ = e;
      stop_ = true;
    }
    cv_.notify_all();
  }

  // Every thread told to end, without waiting for it; what comes after goes nowhere.
  void stop() {
    {
      std::lock_guard lock(m_);
      stop_ = true;
    }
    cv_.notify_all();
  }

  void rethrow_failure() {
    std::lock_guard lock(m_);
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  // A buffer a finished piece left behind, else a new one (under the lock).
  std::string spare() {
    if (spare_.empty()) return {};
    std::string s = std::move(spare_.back());
    spare_.pop_back();
    s.clear();
    return s;
  }

  bool submit() {
    {
      std::unique_lock lock(m_);
      cv_.wait(lock, [&] { return stop_ || made_ - written_ < limit_; });
      if (stop_) return false;
      jobs_.emplace_back(made_++, std::move(current_));
      current_ = spare();
    }
    cv_.notify_all();
    current_.reserve(part_piece_size);
    return true;
  }

  void work(part_compression c) {
    try {
      compressor z(c, out_.name);
      while (true) {
        std::pair<std::uint64_t, std::string> job;
        std::string out;
        {
          std::unique_lock lock(m_);
          cv_.wait(lock, [&] { return stop_ || closing_ || !jobs_.empty(); });
          if (stop_ || jobs_.empty()) return;
          job = std::move(jobs_.front());
          jobs_.pop_front();
          out = spare();
        }
        z.compress(job.second, out);
        {
          std::lock_guard lock(m_);
          done_.emplace(job.first, std::move(out));
          spare_.push_back(std::move(job.second));
        }
        cv_.notify_all();
      }
    } catch (...) {
      fail(std::current_exception());
    }
  }

  void write_out() {
    try {
      while (true) {
        std::string piece;
        {
          std::unique_lock lock(m_);
          cv_.wait(lock, [&] { return stop_ || done_.contains(written_) || (closing_ && written_ == made_); });
          if (stop_) return;
          auto next = done_.find(written_);
          if (next == done_.end()) break;  // every piece is out
          piece = std::move(next->second);
          done_.erase(next);
        }
        put(piece);
        {
          std::lock_guard lock(m_);
          ++written_;
          spare_.push_back(std::move(piece));
        }
        cv_.notify_all();
      }
      if (!carry_.empty()) {
        carry_.resize(out_.block_size, '\0');  // the decoders take zeros after the end as a tape's padding
        write(carry_);
      }
    } catch (...) {
      fail(std::current_exception());
    }
  }

  // To the output; for a drive, whole blocks only, the rest kept for the next piece.
  void put(std::string_view bytes) {
    if (!out_.tape) return write(bytes);
    const std::size_t block = out_.block_size;
    if (!carry_.empty()) {
      std::size_t n = std::min(block - carry_.size(), bytes.size());
      carry_.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
      if (carry_.size() < block) return;
      write(carry_);
      carry_.clear();
    }
    for (; bytes.size() >= block; bytes.remove_prefix(block)) write(bytes.substr(0, block));
    carry_.assign(bytes);
  }

  void write(std::string_view bytes) {
    host::write_result r = host::write_all(out_.fd, bytes);
    if (!r.ok()) output_failed(out_, r.error != 0 ? r.error : EIO);
  }

  void stop_and_join() {
    stop();
    for (auto& t : threads_)
      if (t.joinable()) t.join();
    threads_.clear();
  }

  const part_output& out_;
  const std::uint64_t limit_;  // pieces made and not yet written, at most
  std::mutex m_;
  std::condition_variable cv_;  // one for every wait: a change of any count may free any thread
  std::deque<std::pair<std::uint64_t, std::string>> jobs_;  // pieces to compress, by number
  std::map<std::uint64_t, std::string> done_;                // compressed, waiting for their turn
  std::vector<std::string> spare_;                           // buffers to use again
  std::uint64_t made_ = 0;
  std::uint64_t written_ = 0;
  bool closing_ = false;  // no more pieces come
  bool stop_ = false;     // a failure, or the part abandoned
  std::exception_ptr failure_;
  std::string current_;  // the piece the tar is filling (the tar's thread only)
  std::string carry_;    // a drive's partial block (the writer only)
  std::vector<std::thread> threads_;
};

// A source file, open, with what it was when opened.
class source_file {
 public:
  // Opened without waiting, so a FIFO is refused rather than waited on.
  source_file(const part_file& f, const std::string& part) : file_(f), part_(part) {
    fd_.fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_.fd < 0 || ::fstat(fd_.fd, &st_) != 0) failed_read(errno);
    if (!S_ISREG(st_.st_mode))
      fail("is not a regular file", "only files can be archived: leave it out, or archive the files it holds");
  }

  const struct stat& status() const { return st_; }

  // Up to `size` bytes; 0 at the end.
  std::size_t read(char* buffer, std::size_t size) {
    while (true) {
      ssize_t n = ::read(fd_.fd, buffer, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) failed_read(errno);
    }
  }

  // Throws when the file's size or time is no longer what it was when opened.
  void check_unchanged(std::int64_t bytes_read) {
    struct stat now {};
    if (::fstat(fd_.fd, &now) != 0) failed_read(errno);
    if (bytes_read < st_.st_size)
      changed("it ended after " + std::to_string(bytes_read) + " of its " + std::to_string(st_.st_size) + " bytes");
    if (now.st_size != st_.st_size || now.st_mtim.tv_sec != st_.st_mtim.tv_sec ||
        now.st_mtim.tv_nsec != st_.st_mtim.tv_nsec)
      changed("its size or time is no longer what it was when opened");
  }
  [[noreturn]] void changed(const std::string& how) {
    fail("changed while it was read (" + how + ")", "archive it again when nothing writes to it");
  }

 private:
  [[noreturn]] void failed_read(int err) {
    fail(std::string("cannot be read (") + std::strerror(err) + ")",
         "check that it is still there and readable, or leave it out");
  }
  [[noreturn]] void fail(const std::string& what, const std::string& advice) {
    throw error(status::write_error,
                host::printable(file_.path) + " " + what + ", so " + part_ + " was not written: " + advice);
  }

  struct descriptor {
    int fd = -1;
    ~descriptor() {
      if (fd >= 0) ::close(fd);
    }
  };

  const part_file& file_;
  const std::string& part_;
  descriptor fd_;  // closed also when the constructor throws
  struct stat st_ {};
};

// libarchive's tar writer with the pipeline as its output. Abandoned, it stops the pipeline
// before it closes, so the tar's end goes nowhere. (libarchive 3.6 frees its output buffer
// only in a close, which archive_write_fail would skip.)
class tar_writer {
 public:
  tar_writer(const archive_api& la, pipeline& pipe, const std::string& part)
      : la_(la), pipe_(pipe), part_(part), a_(la.archive_write_new()) {
    if (a_ == nullptr) throw std::bad_alloc();
    // The default blocking (10240 bytes, the last block padded) is what tar -cf writes.
    if (la_.archive_write_set_format_pax_restricted(a_) != ARCHIVE_OK ||
        la_.archive_write_open2(a_, this, nullptr, on_write, nullptr, nullptr) != ARCHIVE_OK) {
      std::string why = la_.archive_error_string(a_) ? la_.archive_error_string(a_) : "libarchive gave no reason";
      la_.archive_write_free(a_);
      throw error(status::write_error,
                  "cannot start the tar of " + part_ + ": " + why + ": install libarchive 3.3 or later");
    }
  }
  ~tar_writer() {
    if (!closed_) {
      pipe_.stop();
      la_.archive_write_close(a_);
    }
    la_.archive_write_free(a_);
  }
  tar_writer(const tar_writer&) = delete;
  tar_writer& operator=(const tar_writer&) = delete;

  written_member add(const part_file& f, char* buffer, progress* meter) {
    source_file in(f, part_);
    const struct stat& st = in.status();
    std::unique_ptr<archive_entry, decltype(la_.archive_entry_free)> e(la_.archive_entry_new(), la_.archive_entry_free);
    if (!e) throw std::bad_alloc();
    la_.archive_entry_set_pathname(e.get(), f.member_name.c_str());
    la_.archive_entry_set_filetype(e.get(), AE_IFREG);
    la_.archive_entry_set_perm(e.get(), 0644);
    la_.archive_entry_set_size(e.get(), st.st_size);
    la_.archive_entry_set_mtime(e.get(), st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    la_int64_t before = la_.archive_filter_bytes(a_, 0);
    // A warning is about the name's character set: the header is written all the same.
    if (la_.archive_write_header(a_, e.get()) < ARCHIVE_WARN)
      fail("cannot write the header of " + host::printable(f.member_name));
    bool pax = la_.archive_filter_bytes(a_, 0) - before > static_cast<la_int64_t>(kUstarHeader);

    checksum sum;
    std::int64_t left = st.st_size;
    while (true) {
      // One byte asked for past the size tells a file that grew.
      std::size_t want = left > 0 ? static_cast<std::size_t>(std::min<std::int64_t>(left, kReadBlock)) : 1;
      std::size_t n = in.read(buffer, want);
      if (n == 0) break;
      if (left == 0) in.changed("it held more than its " + std::to_string(st.st_size) + " bytes");
      sum.add(buffer, n);
      if (la_.archive_write_data(a_, buffer, n) != static_cast<la_ssize_t>(n))
        fail("cannot write " + host::printable(f.member_name));
      left -= static_cast<std::int64_t>(n);
      read_ += static_cast<std::int64_t>(n);
      if (meter) meter->tick();
    }
    in.check_unchanged(sum.length());
    // The data's padding now, so that the next header is measured alone.
    if (la_.archive_write_finish_entry(a_) != ARCHIVE_OK) fail("cannot write " + host::printable(f.member_name));

    written_member w;
    w.member_name = f.member_name;
    w.size = st.st_size;
    w.mtime = st.st_mtim.tv_sec;
    w.mtime_nsec = pax ? st.st_mtim.tv_nsec : 0;  // a ustar header holds whole seconds
    w.checksum = sum.digest();
    return w;
  }

  std::int64_t bytes_read() const { return read_; }

  void close() {
    closed_ = true;
    if (la_.archive_write_close(a_) != ARCHIVE_OK) fail("cannot end the tar");
  }

 private:
  static la_ssize_t on_write(archive* a, void* self, const void* data, size_t size) {
    auto* t = static_cast<tar_writer*>(self);
    try {
      if (t->pipe_.add(static_cast<const char*>(data), size)) return static_cast<la_ssize_t>(size);
    } catch (...) {
      t->pipe_.fail(std::current_exception());
    }
    t->la_.archive_set_error(a, EIO, "the part's output stopped");
    return -1;
  }

  // The pipeline's own failure first: the output's, or a worker's.
  [[noreturn]] void fail(const std::string& doing) {
    pipe_.rethrow_failure();
    const char* why = la_.archive_error_string(a_);
    throw error(status::write_error, doing + " in " + part_ + ": " + (why ? why : "libarchive gave no reason") +
                                         ": check the member's name and the file");
  }

  const archive_api& la_;
  pipeline& pipe_;
  const std::string& part_;
  archive* a_;
  bool closed_ = false;
  std::int64_t read_ = 0;  // bytes of the files read so far
};

}  // namespace

part_compression compression_for(std::string_view file_name) {
  for (const auto& e : kEndings)
    if (ends_with_folded(file_name, e.text)) return e.c;
  std::string known;
  for (const auto& e : kEndings) known += (known.empty() ? "" : ", ") + std::string(e.text);
  throw error(status::usage, "the part's file name " + host::printable(file_name) + " ends in none of " + known +
                                 ": give it the ending of the compression it is to have");
}

std::vector<written_member> write_part(const part_output& out, const std::vector<part_file>& files, part_compression c,
                                       unsigned threads, progress* meter) {
  const archive_api& la = libarchive();
  if (threads == 0) threads = usable_cores();
  // Declared in this order so the tar is abandoned before the threads are stopped.
  pipeline pipe(out, c, c == part_compression::none ? 1 : threads);
  tar_writer tar(la, pipe, out.name);
  std::vector<written_member> written;
  written.reserve(files.size());
  std::unique_ptr<char[]> buffer(new char[kReadBlock]);
  if (meter) meter->measure([&] { return tar.bytes_read(); });
  try {
    for (const auto& f : files) {
      if (meter) meter->item(f.member_name);
      written.push_back(tar.add(f, buffer.get(), meter));
    }
  } catch (...) {
    if (meter) meter->measure(nullptr);
    throw;
  }
  if (meter) meter->measure(nullptr);
  tar.close();
  pipe.finish();
  // A descriptor that cannot be flushed (a pipe) has nothing to flush.
  if (!out.tape && ::fsync(out.fd) != 0 && errno != EINVAL) output_failed(out, errno);
  return written;
}

}  // namespace tape
