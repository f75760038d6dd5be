/*
 * Moves text rows from one producer thread to numbered segment files through a ring that one
 * writer thread empties. A row is stored as a four-byte little-endian length and its bytes, and
 * becomes visible once `published` moves past it; the thread copies it out, moves `consumer` on
 * and then writes it. Positions are byte offsets wrapped by `mask`, and equal positions mean an
 * empty ring. The first failure on either side stays in `status` and makes later rows be refused.
 * Closing sets `stop`, joins the thread and frees the object, so no other call may overlap or
 * follow it.
 */
#include "diagnostics/trace_writer.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "platform/fs.h"

namespace {

constexpr uint64_t kOptionsSize = sizeof(OstrelTraceOptions);
constexpr size_t kMaxStem = 2048;
constexpr const char* kMessages[4] = {nullptr, "disk writer fell behind; bounded queue full",
                                      "diagnostic row exceeds its bounded buffer", "cannot write diagnostic file"};

uint64_t steady_ms(void*) {
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

void plain_sleep(void*, uint32_t ms) {
  if (ms) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

class OstrelTraceWriter {
 public:
  void run();
  bool segment(uint32_t number, uint64_t* bytes);

  OstrelTraceOptions options;
  std::string stem;
  std::string header;
  std::unique_ptr<uint8_t[]> ring;
  std::unique_ptr<uint8_t[]> row;
  std::unique_ptr<char[]> stream_buffer;
  uint32_t ring_size = 0;
  uint32_t mask = 0;
  // Plain, because only the writing side touches it; the thread sees the copy in `published`.
  uint32_t producer = 0;
  std::atomic<uint32_t> consumer{0};
  std::atomic<uint32_t> published{0};
  std::atomic<int32_t> stop{0};
  std::atomic<int32_t> status{0};
  std::thread thread;
  FILE* file = nullptr;  // the current segment; the writer thread's alone

  // Both threads call this. The exchange succeeds only from 0, so the first failure's code stays;
  // the code is an index into kMessages.
  void fail(int32_t code) {
    int32_t expected = 0;
    status.compare_exchange_strong(expected, code, std::memory_order_acq_rel);
  }
  // One byte stays unused, so that a full ring never looks empty. With 8 bytes, consumer 2 and
  // producer 6, four are in use and (2 - 6 - 1) & 7 leaves 3 free.
  uint32_t free_space() const { return (consumer.load(std::memory_order_acquire) - producer - 1) & mask; }
  // Splits a copy that passes the ring's end: with 8 bytes, position 6 and n 4, two bytes go to 6
  // and 7 and two to 0 and 1.
  void copy_in(uint32_t pos, const void* src, uint32_t n) {
    const uint32_t first = n < ring_size - pos ? n : ring_size - pos;
    memcpy(ring.get() + pos, src, first);
    if (n > first) memcpy(ring.get(), static_cast<const uint8_t*>(src) + first, n - first);
  }
  void copy_out(uint32_t pos, void* dst, uint32_t n) const {
    const uint32_t first = n < ring_size - pos ? n : ring_size - pos;
    memcpy(dst, ring.get() + pos, first);
    if (n > first) memcpy(static_cast<uint8_t*>(dst) + first, ring.get(), n - first);
  }
};

// Opens segment `number`, dropping the one that falls out of the kept set.
bool OstrelTraceWriter::segment(uint32_t number, uint64_t* bytes) {
  char suffix[24];
  // With 3 kept, opening segment 5 removes 002 and leaves 003 and 004 beside it. A file that is
  // already gone is no failure.
  if (number > options.segments_kept) {
    snprintf(suffix, sizeof suffix, "-%03u.csv", number - options.segments_kept);
    const std::string old = stem + suffix;
    if (!platform_path_is_utf8(old.c_str())) return false;
    if (!platform_file_remove(old.c_str()) && errno != ENOENT) return false;
  }
  snprintf(suffix, sizeof suffix, "-%03u.csv", number);
  file = platform_file_open_stream((stem + suffix).c_str(), "wb");
  if (!file) return false;
  // The buffer has to be set before the first write, and it must outlive the stream; run() closes
  // the file before the object is freed.
  if (setvbuf(file, stream_buffer.get(), _IOFBF, size_t(options.stream_buffer_bytes)) != 0 ||
      (!header.empty() && fwrite(header.data(), 1, header.size(), file) != header.size())) {
    fclose(file);
    file = nullptr;
    return false;
  }
  *bytes = header.size();
  return true;
}

void OstrelTraceWriter::run() {
  uint64_t (*clock)(void*) = options.clock ? options.clock : steady_ms;
  void (*sleep)(void*, uint32_t) = options.sleep ? options.sleep : plain_sleep;
  void* user = options.user;

  const size_t slash = stem.find_last_of("/\\");
  if (slash != std::string::npos) platform_dir_create(stem.substr(0, slash).c_str());
  uint32_t number = 1;
  uint64_t bytes = 0;
  if (!segment(number, &bytes)) {
    fail(3);
    return;
  }
  uint64_t last_flush = clock(user);
  if (options.start) options.start(user);
  bool written = true;  // the header is not flushed yet
  for (;;) {
    const uint32_t at = consumer.load(std::memory_order_relaxed);
    if (at == published.load(std::memory_order_acquire)) {
      // A row may have been published between the first look and the stop or failure, so the
      // position is read again; the thread leaves only when nothing was added.
      if (stop.load(std::memory_order_acquire) || status.load(std::memory_order_acquire) != 0) {
        if (at == published.load(std::memory_order_acquire)) break;
        continue;
      }
      sleep(user, options.idle_sleep_ms);
    } else {
      uint8_t prefix[4];
      copy_out(at, prefix, 4);
      const uint32_t length =
          uint32_t(prefix[0]) | uint32_t(prefix[1]) << 8 | uint32_t(prefix[2]) << 16 | uint32_t(prefix[3]) << 24;
      // Checked before the copy, since `row` holds just largest_row bytes.
      if (length == 0 || length > options.largest_row) {
        fail(2);
        break;
      }
      copy_out((at + 4) & mask, row.get(), length);
      // The row is already copied out, so its space goes back to the producer before the slow disk
      // write.
      consumer.store((at + 4 + length) & mask, std::memory_order_release);
      // Checked before a row is written, so rows are never split and a segment may pass the limit:
      // at a limit of 100, a 50-byte row still joins 99 bytes.
      if (bytes >= options.segment_bytes) {
        const bool closed = fclose(file) == 0;
        file = nullptr;
        if (!closed || !segment(++number, &bytes)) {
          fail(3);
          break;
        }
      }
      if (fwrite(row.get(), 1, length, file) != length) {
        fail(3);
        break;
      }
      bytes += length;
      written = true;
    }
    const uint64_t now = clock(user);
    // Idle passes reach this too, so the last rows of a trace gone quiet are flushed as well.
    if (written && uint32_t(now - last_flush) >= options.flush_interval_ms) {
      if (fflush(file) != 0) {
        fail(3);
        break;
      }
      last_flush = now;
      written = false;
    }
  }
  // Closing writes what is still buffered, so its failure counts as a file error.
  if (file && fclose(file) != 0) fail(3);
  file = nullptr;
}

OstrelTraceOptions* ostrel_trace_options(OstrelTraceOptions* options, uint64_t segment_bytes,
                                         uint32_t segments_kept) {
  if (!options) return nullptr;
  memset(options, 0, sizeof *options);
  options->size = kOptionsSize;
  options->ring_bytes = 4u << 20;
  options->largest_row = 8192;
  options->stream_buffer_bytes = 65536;
  options->segment_bytes = segment_bytes;
  options->segments_kept = segments_kept;
  options->idle_sleep_ms = 2;
  options->flush_interval_ms = 1000;
  return options;
}

OstrelTraceWriter* ostrel_trace_open(const char* path_stem, const char* header, const OstrelTraceOptions* options) {
  if (!path_stem || !header || !options || options->size != kOptionsSize) return nullptr;
  if (strnlen(path_stem, kMaxStem) >= kMaxStem) return nullptr;
  const uint64_t ring = options->ring_bytes;
  if (options->segment_bytes == 0 || options->segments_kept == 0) return nullptr;
  if (ring < 8 || ring > (1u << 30) || (ring & (ring - 1)) != 0) return nullptr;
  // Four bytes for the length and the unused one: the largest row always fits an empty ring.
  if (options->largest_row < 1 || options->largest_row > ring - 5) return nullptr;
  if (options->stream_buffer_bytes < 1 || options->stream_buffer_bytes > (1u << 20)) return nullptr;
  try {
    std::unique_ptr<OstrelTraceWriter> w(new OstrelTraceWriter);
    w->options = *options;
    w->stem = path_stem;
    w->header = header;
    w->ring.reset(new uint8_t[ring]);
    // Touched now, so the producer never takes the page faults.
    memset(w->ring.get(), 0, ring);
    w->row.reset(new uint8_t[options->largest_row]);
    w->stream_buffer.reset(new char[options->stream_buffer_bytes]);
    w->ring_size = uint32_t(ring);
    w->mask = uint32_t(ring - 1);
    // Started last, when every field the thread reads is set.
    OstrelTraceWriter* raw = w.get();
    w->thread = std::thread([raw] { raw->run(); });
    return w.release();
  } catch (const std::bad_alloc&) {
    return nullptr;
  } catch (const std::system_error&) {
    return nullptr;
  }
}

int ostrel_trace_write(OstrelTraceWriter* w, const void* row, size_t length) {
  if (!w || w->stop.load(std::memory_order_relaxed) || w->status.load(std::memory_order_relaxed) != 0) return 0;
  if (!row || length == 0 || length > w->options.largest_row) {
    w->fail(2);
    return 0;
  }
  const uint32_t n = uint32_t(length);
  if (w->free_space() < n + 4) {
    w->fail(1);
    return 0;
  }
  const uint8_t prefix[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
  const uint32_t at = w->producer;
  w->copy_in(at, prefix, 4);
  w->copy_in((at + 4) & w->mask, row, n);
  w->producer = (at + 4 + n) & w->mask;
  // Released after both copies, so a thread that sees the new position also sees the whole row.
  w->published.store(w->producer, std::memory_order_release);
  return 1;
}

// A row of n bytes needs n + 4 of these. Reads `producer`, so it belongs on the producer's thread.
uint64_t ostrel_trace_free_bytes(const OstrelTraceWriter* w) { return w ? w->free_space() : 0; }

const char* ostrel_trace_error(const OstrelTraceWriter* w) {
  return w ? kMessages[w->status.load(std::memory_order_acquire)] : nullptr;
}

const char* ostrel_trace_close(OstrelTraceWriter* w) {
  if (!w) return nullptr;
  w->stop.store(1, std::memory_order_release);
  if (w->thread.joinable()) w->thread.join();
  // Read after the join, so that a failure in the last write or close is reported too.
  const char* message = kMessages[w->status.load(std::memory_order_acquire)];
  delete w;
  return message;
}
