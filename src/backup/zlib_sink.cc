/*
 * Compresses everything appended into one zlib stream written to another sink, choosing at
 * construction between one deflate stream on the caller's thread and a pool of worker threads. In
 * the parallel path the caller fills a current block, and Submit queues it with the 32 KiB before
 * it as its dictionary. WriteCompleted writes finished blocks in submission order, writing the
 * header before the first one and folding each block's Adler-32 into the trailer that Finish
 * writes. The block list, the free list and both queues are shared under one mutex, and a worker
 * fills only the block it took. After any exception the wrapper refuses further calls.
 */
#include "backup/zlib_sink.h"

#include <sched.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"

namespace ab {
namespace {

constexpr size_t kWindow = 32 * 1024;

[[noreturn]] void ZlibFail(const char* what, int rc, const z_stream& s) {
  throw IoError(std::string("Compression failed (") + what +
                "): " + (s.msg ? s.msg : "zlib error " + std::to_string(rc)));
}

// The two header bytes (RFC 1950) deflate writes at `level`, computed as zlib and pigz compute
// them: CMF 0x78 (deflate, 32 KiB window), then FLG with the level's class in its top two bits
// (0 fastest, 1 fast, 2 default, 3 maximum), no dictionary, and check bits that make the pair a
// multiple of 31.
std::array<char, 2> ZlibHeader(int level) {
  // Z_DEFAULT_COMPRESSION means level 6, so it falls into class 2.
  if (level == Z_DEFAULT_COMPRESSION) level = 6;
  const unsigned level_class = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  unsigned header = (0x78u << 8) | (level_class << 6);
  // Level 9 gives class 3 and 0x78C0 = 30912, and 30912 % 31 = 5, so 26 is added to give 0x78DA.
  // Level 6 gives 0x7880, remainder 3, which becomes 0x789C.
  header += 31 - header % 31;
  return {static_cast<char>(header >> 8), static_cast<char>(header & 0xFF)};
}

}  // namespace

int ProcessorCount() {
  cpu_set_t set;
  // The affinity mask counts only the processors this process may run on. When it cannot be read,
  // hardware_concurrency is used, and 1 when that reports 0.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

class ZlibSink::Impl {
 public:
  virtual ~Impl() = default;
  virtual void Append(std::string_view bytes) = 0;
  virtual void Finish() = 0;
  virtual int threads() const = 0;
  // Counted when bytes are accepted, so it includes input still buffered and not yet compressed.
  uint64_t bytes_in = 0;
};

// ---------------------------------------------------------------------------------------------
// One deflate stream on the calling thread.

class ZlibSink::SingleStream : public Impl {
 public:
  SingleStream(Sink& out, int level) : out_(out), in_(kInput, '\0'), buf_(kOutput, '\0') {
    int rc = deflateInit(&strm_, level);
    if (rc != Z_OK) ZlibFail("init", rc, strm_);
  }
  ~SingleStream() override { deflateEnd(&strm_); }

  void Append(std::string_view bytes) override {
    bytes_in += bytes.size();
    while (!bytes.empty()) {
      // Input gathers in a 64 KiB buffer and is deflated only when the buffer is full or at
      // Finish.
      size_t n = std::min(bytes.size(), in_.size() - used_);
      std::memcpy(in_.data() + used_, bytes.data(), n);
      used_ += n;
      bytes.remove_prefix(n);
      if (used_ == in_.size()) Deflate(Z_NO_FLUSH);
    }
  }
  void Finish() override {
    Deflate(Z_FINISH);
    out_.Finish();
  }
  int threads() const override { return 1; }

 private:
  static constexpr size_t kInput = 64 * 1024;
  static constexpr size_t kOutput = 256 * 1024;

  void Deflate(int flush) {
    strm_.next_in = reinterpret_cast<Bytef*>(in_.data());
    strm_.avail_in = static_cast<uInt>(used_);
    for (;;) {
      strm_.next_out = reinterpret_cast<Bytef*>(buf_.data());
      strm_.avail_out = static_cast<uInt>(buf_.size());
      int rc = deflate(&strm_, flush);
      // Z_BUF_ERROR only means no progress was possible, for example when there is no input, so it
      // is not treated as a failure.
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) ZlibFail("deflate", rc, strm_);
      size_t produced = buf_.size() - strm_.avail_out;
      if (produced > 0) out_.Append(std::string_view(buf_.data(), produced));
      // Without Z_FINISH, output space left over means all input was consumed. With Z_FINISH the
      // loop continues until deflate reports the stream end.
      if (flush == Z_FINISH ? rc == Z_STREAM_END : strm_.avail_out != 0) break;
    }
    used_ = 0;
  }

  Sink& out_;
  z_stream strm_{};
  std::string in_;
  size_t used_ = 0;
  std::string buf_;
};

// ---------------------------------------------------------------------------------------------
// Blocks compressed by worker threads and written in order by the caller's thread.

class ZlibSink::Parallel : public Impl {
 public:
  Parallel(Sink& out, int threads, size_t block_size, int level)
      : out_(out),
        level_(level),
        block_size_(std::max<size_t>(block_size, 1024)),
        max_blocks_(static_cast<size_t>(4 * threads + 4)),
        tail_(new unsigned char[kWindow]) {
    for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
    // The first block is taken up front, so Append always has a current block to fill.
    current_ = Acquire();
  }

  ~Parallel() override {
    {
      // stop_ is set under the mutex so that a worker waiting on work_cv_ cannot miss it. Workers
      // quit even when blocks are still queued.
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    work_cv_.notify_all();
    for (auto& t : workers_) t.join();
  }

  void Append(std::string_view bytes) override {
    bytes_in += bytes.size();
    while (!bytes.empty()) {
      size_t n = std::min(bytes.size(), block_size_ - current_->in_len);
      std::memcpy(current_->in.get() + current_->in_len, bytes.data(), n);
      current_->in_len += n;
      bytes.remove_prefix(n);
      if (current_->in_len == block_size_) {
        Submit(false);
        current_ = Acquire();
      }
    }
  }

  void Finish() override {
    // The last block is submitted even when it is empty, because it carries Z_FINISH, which ends
    // the deflate data.
    Submit(true);
    current_ = nullptr;
    WriteCompleted(true);
    // The trailer is the combined Adler-32 in big-endian order.
    const unsigned char trailer[4] = {
        static_cast<unsigned char>(adler_ >> 24), static_cast<unsigned char>(adler_ >> 16),
        static_cast<unsigned char>(adler_ >> 8), static_cast<unsigned char>(adler_)};
    out_.Append(std::string_view(reinterpret_cast<const char*>(trailer), 4));
    out_.Finish();
  }

  int threads() const override { return static_cast<int>(workers_.size()); }

 private:
  struct Block {
    std::unique_ptr<unsigned char[]> in, dict, out;
    size_t in_len = 0, dict_len = 0, out_cap = 0, out_len = 0;
    uLong adler = 1;
    bool last = false;
    bool done = false;
    std::string error;
  };

  Block* Acquire() {
    for (;;) {
      // Finished blocks are written first, which returns them to the free list before a new block
      // is considered.
      WriteCompleted(false);
      std::unique_lock<std::mutex> lock(mutex_);
      if (!free_.empty()) {
        Block* b = free_.back();
        free_.pop_back();
        return b;
      }
      if (blocks_.size() < max_blocks_) {
        auto b = std::make_unique<Block>();
        b->in.reset(new unsigned char[block_size_]);
        b->dict.reset(new unsigned char[kWindow]);
        // If this bound still proves too small, Compress doubles the buffer.
        b->out_cap = deflateBound(nullptr, block_size_) + 64;
        b->out.reset(new unsigned char[b->out_cap]);
        blocks_.push_back(std::move(b));
        return blocks_.back().get();
      }
      // Every block that is not free has been submitted, so order_ is not empty here. After the
      // oldest block completes, the loop writes it and takes it from the free list.
      done_cv_.wait(lock, [&] { return order_.front()->done; });
    }
  }

  void Submit(bool last) {
    Block* b = current_;
    b->last = last;
    b->done = false;
    b->out_len = 0;
    b->error.clear();
    // The dictionary is copied into the block because tail_ changes for the next block while the
    // workers run.
    b->dict_len = tail_len_;
    std::memcpy(b->dict.get(), tail_.get(), tail_len_);
    // The dictionary of the next block: the last 32 KiB of all input so far.
    if (b->in_len >= kWindow) {
      std::memcpy(tail_.get(), b->in.get() + b->in_len - kWindow, kWindow);
      tail_len_ = kWindow;
    } else {
      // For example, a 32 KiB tail and a 10 KiB final block keep the tail's last 22 KiB and then
      // the 10 KiB, so the tail stays 32 KiB.
      size_t keep = std::min(tail_len_, kWindow - b->in_len);
      std::memmove(tail_.get(), tail_.get() + tail_len_ - keep, keep);
      std::memcpy(tail_.get() + keep, b->in.get(), b->in_len);
      tail_len_ = keep + b->in_len;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      todo_.push_back(b);
      order_.push_back(b);
    }
    work_cv_.notify_one();
  }

  // Writes the finished blocks at the head of the order; with `all`, waits for every block.
  void WriteCompleted(bool all) {
    for (;;) {
      Block* b;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (order_.empty()) return;
        // With `all`, each pass waits for the head block, so the loop ends only once every
        // submitted block has been written.
        if (all) done_cv_.wait(lock, [&] { return order_.front()->done; });
        if (!order_.front()->done) return;
        b = order_.front();
        order_.pop_front();
      }
      // A worker's error is raised on the caller's thread, and that block is not returned to the
      // free list.
      if (!b->error.empty()) throw IoError(b->error);
      if (!header_written_) {
        const std::array<char, 2> header = ZlibHeader(level_);
        out_.Append(std::string_view(header.data(), header.size()));
        header_written_ = true;
      }
      out_.Append(std::string_view(reinterpret_cast<const char*>(b->out.get()), b->out_len));
      // adler32_combine uses the block's length to give the Adler-32 of all input so far. adler_
      // starts at 1, the Adler-32 of empty input.
      adler_ = adler32_combine(adler_, b->adler, static_cast<z_off_t>(b->in_len));
      b->in_len = 0;
      std::lock_guard<std::mutex> lock(mutex_);
      free_.push_back(b);
    }
  }

  void Work() {
    z_stream s{};
    // Window bits of -15 select raw deflate with no header or trailer, because the caller's thread
    // writes those once for the whole stream. An init failure is recorded on every block this
    // worker takes and surfaces in WriteCompleted.
    int init = deflateInit2(&s, level_, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    for (;;) {
      Block* b;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        work_cv_.wait(lock, [&] { return stop_ || !todo_.empty(); });
        // stop_ is checked first, so blocks still queued at destruction are dropped.
        if (stop_) break;
        b = todo_.front();
        todo_.pop_front();
      }
      if (init != Z_OK) {
        b->error = "Compression failed: zlib cannot start (" + std::to_string(init) + ")";
      } else {
        Compress(s, *b);
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // done is set under the mutex so that the waiters' predicates see it.
        b->done = true;
      }
      done_cv_.notify_all();
    }
    if (init == Z_OK) deflateEnd(&s);
  }

  static void Compress(z_stream& s, Block& b) {
    // This is the Adler-32 of this block alone, starting from the initial value.
    b.adler = adler32(adler32(0L, Z_NULL, 0), b.in.get(), static_cast<uInt>(b.in_len));
    int rc = deflateReset(&s);
    if (rc == Z_OK && b.dict_len > 0) {
      rc = deflateSetDictionary(&s, b.dict.get(), static_cast<uInt>(b.dict_len));
    }
    if (rc != Z_OK) {
      b.error = "Compression failed: zlib error " + std::to_string(rc);
      return;
    }
    s.next_in = b.in.get();
    s.avail_in = static_cast<uInt>(b.in_len);
    // A sync flush ends each earlier block on a byte boundary without the final-block bit, so the
    // raw pieces join into one stream.
    const int flush = b.last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
      s.next_out = b.out.get() + b.out_len;
      s.avail_out = static_cast<uInt>(b.out_cap - b.out_len);
      rc = deflate(&s, flush);
      b.out_len = b.out_cap - s.avail_out;
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
        b.error = std::string("Compression failed: ") + (s.msg ? s.msg : "deflate error");
        return;
      }
      // The block is done when output space remains and, for the last block, deflate has reached
      // the stream end.
      if (s.avail_out != 0 && (flush != Z_FINISH || rc == Z_STREAM_END)) return;
      // The bound was too small after all: grow the output and go on.
      size_t cap = b.out_cap * 2;
      std::unique_ptr<unsigned char[]> bigger(new unsigned char[cap]);
      std::memcpy(bigger.get(), b.out.get(), b.out_len);
      b.out = std::move(bigger);
      b.out_cap = cap;
    }
  }

  Sink& out_;
  const int level_;
  const size_t block_size_;
  const size_t max_blocks_;

  std::mutex mutex_;
  std::condition_variable work_cv_, done_cv_;
  bool stop_ = false;
  std::vector<std::unique_ptr<Block>> blocks_;
  std::vector<Block*> free_;
  std::deque<Block*> todo_;   // waiting for a worker
  std::deque<Block*> order_;  // submitted and not yet written, in input order
  std::vector<std::thread> workers_;

  // Owned by the caller's thread.
  Block* current_ = nullptr;
  std::unique_ptr<unsigned char[]> tail_;
  size_t tail_len_ = 0;
  uLong adler_ = 1;
  bool header_written_ = false;
};

// ---------------------------------------------------------------------------------------------

ZlibSink::ZlibSink(Sink& out, CompressorOptions options) {
  // threads 0 or less means one per processor; a single thread selects SingleStream.
  int threads = options.threads > 0 ? options.threads : ProcessorCount();
  if (threads <= 1) {
    impl_ = std::make_unique<SingleStream>(out, options.level);
  } else {
    impl_ = std::make_unique<Parallel>(out, threads, options.block_size, options.level);
  }
}

ZlibSink::~ZlibSink() = default;

void ZlibSink::Append(std::string_view bytes) {
  if (failed_ || finished_) throw IoError("The compressed stream is closed");
  try {
    impl_->Append(bytes);
  } catch (...) {
    // After any exception the stream is marked failed, and every later call throws.
    failed_ = true;
    throw;
  }
}

void ZlibSink::Finish() {
  if (failed_ || finished_) throw IoError("The compressed stream is closed");
  // finished_ is set before compressing, so even a failed Finish cannot be repeated.
  finished_ = true;
  impl_->Finish();
}

uint64_t ZlibSink::bytes_in() const { return impl_->bytes_in; }
int ZlibSink::threads() const { return impl_->threads(); }

}  // namespace ab
