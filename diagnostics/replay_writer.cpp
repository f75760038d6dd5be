/*
 * Records replays through a bounded byte ring, so the calling thread only copies memory while a
 * second thread does the hashing and file work. A public call builds a Command, and enqueue copies
 * it and its payload into the ring and publishes the new end. run() takes commands in order,
 * execute() carries them out, and the consumer index then frees their space. begin must precede
 * snapshots, lines, frames and end; remove and post also work outside a recording. Producer fields
 * are plain, so calls must come from one thread at a time. Invalid requests and write failures are
 * permanent; a full ring is not.
 */
#include "diagnostics/replay_writer.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "platform/fs.h"

namespace ostrel::diagnostics {

namespace {

constexpr uint64_t kP1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t kP2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t kP3 = 0x165667B19E3779F9ull;
constexpr uint32_t kFnvPrime = 16777619u;

inline uint64_t rotl64(uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }

inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;  // little-endian hosts only, as everywhere in the runtime
}

inline uint64_t consume(uint64_t acc, uint64_t word) { return rotl64(acc + word * kP2, 31) * kP1; }

enum Kind : uint32_t {
  kBegin = 1,
  kSnapshot = 2,
  kLine = 3,
  kFrame = 4,
  kRemove = 5,
  kEnd = 6,
  kRawSnapshot = 7,
  kPosted = 8,
};

// The fixed header in front of each payload, copied into the ring as raw bytes, so its fields must
// stay trivially copyable. `payload` counts the bytes that follow, including a reserve that
// carries nothing. Bit i of `unchanged_mask` means part i sent no bytes, and its size stays 0.
struct Command {
  uint32_t kind;
  uint32_t part_count;
  uint64_t payload;
  uint64_t frame;
  uint8_t snapshot_kind;
  uint64_t part_sizes[ReplayWriter::kMaxParts];
  uint32_t unchanged_mask;
  uint8_t zero[4];
};
// Both threads step over a header by kHeaderBytes, so a different struct size would put every
// later read out of place.
static_assert(sizeof(Command) == ReplayWriter::kHeaderBytes);

struct Piece {
  const void* data;
  uint64_t size;
};

using Posted = std::function<void()>;

constexpr size_t kStreamBuffer = 64 * 1024;
constexpr size_t kCopyBlock = 8192;
constexpr size_t kMaxRotationName = 1499;
constexpr const char* kRotationMagic = "VAVAZIRREPLAY 1\n";
constexpr const char* kSidecarSuffixes[5] = {"", ".sav", ".config.ini", ".mods.toml", ".mods.txt"};

// Indexed by status: 0 none, 1 the passing full ring, 2 a refused request, 3 a failure of the
// writer thread.
const char* const kMessages[4] = {nullptr, "replay disk writer fell behind; bounded queue full",
                                  "invalid or oversized replay write", "replay file write failed"};

FILE* file_open(const std::string& path, const char* mode) { return platform_file_open_stream(path.c_str(), mode); }

int file_remove(const std::string& path) {
  if (!platform_path_is_utf8(path.c_str())) {
    errno = EINVAL;
    return -1;
  }
  return platform_file_remove(path.c_str()) ? 0 : -1;
}

uint32_t read_u32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put_u32(std::string& out, uint32_t v) {
  const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  out.append(b, 4);
}

uint64_t env_micros(const char* name) {
  const char* text = getenv(name);
  if (!text || !*text) return 0;
  const long long v = strtoll(text, nullptr, 10);
  return v > 0 ? uint64_t(v) : 0;
}

void sleep_us(uint64_t us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); }

}  // namespace

// The result depends on the bytes and not on how they are split, so a payload that wraps in the
// ring can be fed in two pieces. Up to 7 bytes wait in `tail_`: updates of 5 and 6 bytes leave 5,
// then take 3 to complete a word and leave 3.
void ReplayHash::update(const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  total_ += size;
  if (tail_count_ != 0) {
    while (tail_count_ < 8 && size != 0) {
      tail_[tail_count_++] = *p++;
      --size;
    }
    if (tail_count_ < 8) return;
    acc_ = consume(acc_, load64(tail_));
    tail_count_ = 0;
  }
  uint64_t acc = acc_;
  while (size >= 8) {
    acc = consume(acc, load64(p));
    p += 8;
    size -= 8;
  }
  acc_ = acc;
  if (size) memcpy(tail_, p, size);
  tail_count_ = uint32_t(size);
}

// Folds in the length and then the 0 to 7 waiting bytes one at a time. The state is not changed,
// so more updates may follow.
uint64_t ReplayHash::finish() const {
  uint64_t h = total_ * kP1 ^ acc_;
  for (uint32_t i = 0; i < tail_count_; ++i) h = rotl64(h ^ (uint64_t(tail_[i]) * kP3), 11) * kP1;
  h ^= h >> 33;
  h *= kP2;
  h ^= h >> 29;
  h *= kP3;
  h ^= h >> 32;
  return h;
}

uint64_t replay_hash(const void* data, size_t size) {
  ReplayHash hash;
  hash.update(data, size);
  return hash.finish();
}

// Takes the running hash, so pieces can be chained by passing the last result back in; size 0
// returns it unchanged.
uint32_t replay_fnv1a(uint32_t hash, const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) hash = (hash ^ p[i]) * kFnvPrime;
  return hash;
}

// One producer and one writer thread share `ring` without a lock. `published` and `consumer` mark
// the queued range and are each moved by one side while the writer runs; the other atomics carry
// the stop request and the failure code. `producer`, `bytes_needed` and `begun` belong to the
// calling side, and the file fields to the writer thread.
struct ReplayWriter::Impl {
  Format format;
  uint64_t capacity;
  std::unique_ptr<uint8_t[]> ring;
  std::atomic<uint64_t> consumer{0};
  std::atomic<uint64_t> published{0};
  std::atomic<int32_t> status{0};
  uint64_t bytes_needed = 0;
  bool begun = false;
  std::atomic<bool> stop{false};
  uint64_t producer = 0;
  std::thread thread;
  bool shut_down = false;
  // Test switches: they only slow the writer down.
  uint64_t start_delay_us = 0;
  uint64_t frame_delay_us = 0;

  // Writer-thread state.
  FILE* text = nullptr;
  FILE* snap = nullptr;
  uint64_t snap_offset = 0;
  // The last hash of each part, repeated in the text when the part comes as unchanged.
  uint64_t part_hash[kMaxParts] = {};
  std::unique_ptr<char[]> text_buffer, snap_buffer;

  // The first failure stays, since the exchange succeeds only from 0. The false return lets
  // callers refuse in one statement.
  bool set_status(int32_t code) {
    int32_t expected = 0;
    status.compare_exchange_strong(expected, code, std::memory_order_acq_rel);
    return false;
  }
  bool refused() const {
    return stop.load(std::memory_order_acquire) || status.load(std::memory_order_acquire) != 0;
  }
  uint64_t free_space() const {
    // One byte always stays empty, so that equal indices can only mean an empty ring. With
    // capacity 1000, consumer 100 and producer 900, (100 + 1000 - 900 - 1) % 1000 = 199 bytes are
    // free.
    return (consumer.load(std::memory_order_acquire) + capacity - producer - 1) % capacity;
  }

  // Ring access with wrap-around.
  void copy_in(uint64_t pos, const void* src, uint64_t n) {
    // With capacity 1000, `pos` 900 and `n` 300, the first 100 bytes go to the end of the ring and
    // the other 200 to its start.
    const uint64_t first = n < capacity - pos ? n : capacity - pos;
    memcpy(ring.get() + pos, src, first);
    if (n > first) memcpy(ring.get(), static_cast<const uint8_t*>(src) + first, n - first);
  }
  void copy_out(uint64_t pos, void* dst, uint64_t n) const {
    const uint64_t first = n < capacity - pos ? n : capacity - pos;
    memcpy(dst, ring.get() + pos, first);
    if (n > first) memcpy(static_cast<uint8_t*>(dst) + first, ring.get(), n - first);
  }
  // The ring bytes [pos, pos + n) as one or two pieces.
  int pieces(uint64_t pos, uint64_t n, Piece out[2]) const {
    const uint64_t first = n < capacity - pos ? n : capacity - pos;
    out[0] = {ring.get() + pos, first};
    if (n == first) return 1;
    out[1] = {ring.get(), n - first};
    return 2;
  }
  uint64_t advance(uint64_t pos, uint64_t n) const { return (pos + n) % capacity; }

  bool enqueue(Command& cmd, const Piece* payload, size_t count, uint64_t skip = 0);
  void run();
  bool execute(const Command& cmd, uint64_t at);
  bool do_begin(uint64_t at, uint64_t size);
  bool rotate(const std::string& path);
  bool write_ring(FILE* file, uint64_t at, uint64_t size);
  bool flush_files();
  bool close_files();
  void discard();
};

// `skip` bytes at the end are counted but carry nothing (a posted function's
// reserve).
bool ReplayWriter::Impl::enqueue(Command& cmd, const Piece* payload, size_t count, uint64_t skip) {
  if (refused()) return false;
  uint64_t size = skip;
  for (size_t i = 0; i < count; ++i) {
    // Written as a subtraction so that huge sizes cannot overflow the sum. A payload that even an
    // empty ring could not hold is a permanent error: a 16 MiB ring takes at most 16,777,216 - 136
    // - 1 = 16,777,079 bytes.
    if (payload[i].size > capacity - kHeaderBytes - 1 - size) return set_status(2);
    size += payload[i].size;
  }
  cmd.payload = size;
  if (free_space() < size + kHeaderBytes) {
    // Too full only for now: no failure code is set, and status() shows 1 until the writer frees
    // this much.
    bytes_needed = size + kHeaderBytes;
    return false;
  }
  uint64_t pos = producer;
  copy_in(pos, &cmd, kHeaderBytes);
  pos = advance(pos, kHeaderBytes);
  for (size_t i = 0; i < count; ++i) {
    // An empty piece may have a null pointer, which memcpy must not be given.
    if (payload[i].size == 0) continue;
    copy_in(pos, payload[i].data, payload[i].size);
    pos = advance(pos, payload[i].size);
  }
  pos = advance(pos, skip);
  producer = pos;
  // Publishing comes last and with release order, so the writer thread never sees the index before
  // the bytes it covers.
  published.store(pos, std::memory_order_release);
  bytes_needed = 0;
  return true;
}

std::unique_ptr<ReplayWriter> ReplayWriter::create(Format format) { return create_with_capacity(format, 0); }

std::unique_ptr<ReplayWriter> ReplayWriter::create_with_capacity(Format format, uint64_t capacity) {
  if (uint32_t(format) > 2) return nullptr;
  if (capacity == 0) capacity = format == Format::kState ? (32ull << 20) : (16ull << 20);
  if (capacity < kHeaderBytes + 1 || capacity > kMaxCapacity) return nullptr;
  std::unique_ptr<Impl> impl(new (std::nothrow) Impl);
  if (!impl) return nullptr;
  impl->format = format;
  impl->capacity = capacity;
  impl->ring.reset(new (std::nothrow) uint8_t[capacity]);
  if (!impl->ring) return nullptr;
  // Touched now, so the game thread never takes the page faults.
  memset(impl->ring.get(), 0, capacity);
  impl->start_delay_us = env_micros("OSTREL_DIAGNOSTICS_TEST_WRITER_START_DELAY_US");
  impl->frame_delay_us = env_micros("OSTREL_DIAGNOSTICS_TEST_WRITER_DELAY_US");
  Impl* raw = impl.get();
  try {
    impl->thread = std::thread([raw] { raw->run(); });
  } catch (const std::system_error&) {
    return nullptr;
  }
  ReplayWriter* writer = new (std::nothrow) ReplayWriter(std::move(impl));
  if (!writer) {  // the initializer did not run: `impl` still owns the state
    // A std::thread destroyed while joinable ends the program, so it is stopped and joined before
    // `impl` goes.
    raw->stop.store(true, std::memory_order_release);
    raw->thread.join();
  }
  return std::unique_ptr<ReplayWriter>(writer);
}

ReplayWriter::ReplayWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ReplayWriter::~ReplayWriter() { shutdown(); }

const char* ReplayWriter::shutdown() {
  Impl& w = *impl_;
  if (!w.shut_down) {
    w.stop.store(true, std::memory_order_release);
    if (w.thread.joinable()) w.thread.join();
    // A command can slip in between the writer's failure and the caller noticing it. With the
    // thread joined, this deletes posted functions left that way.
    w.discard();
    w.shut_down = true;
  }
  const int32_t s = w.status.load(std::memory_order_acquire);
  return s == 2 || s == 3 ? kMessages[s] : nullptr;
}

bool ReplayWriter::begin(std::string_view path, std::string_view header, const std::vector<Sidecar>& copies,
                         const std::vector<Sidecar>& texts) {
  Impl& w = *impl_;
  if (w.refused()) return false;
  if (copies.size() > 0xFFFFFFFFull || texts.size() > 0xFFFFFFFFull) return w.set_status(2);
  // Sized first, so an oversized request allocates nothing.
  const uint64_t limit = w.capacity - kHeaderBytes - 1;
  // The 16 bytes are two text lengths and two list counts; each sidecar adds 8 for its own two
  // lengths. A 5-byte path, a 10-byte header and one sidecar of 3 + 4 bytes make 16 + 15 + 8 + 7 =
  // 46.
  uint64_t size = 16 + path.size() + header.size();
  for (const auto* list : {&copies, &texts})
    for (const Sidecar& s : *list) {
      if (size > limit) break;
      size += 8 + uint64_t(s.first.size()) + s.second.size();
    }
  if (size > limit) return w.set_status(2);
  std::string payload;
  payload.reserve(size);
  put_u32(payload, uint32_t(path.size()));
  payload.append(path);
  put_u32(payload, uint32_t(header.size()));
  payload.append(header);
  put_u32(payload, uint32_t(copies.size()));
  put_u32(payload, uint32_t(texts.size()));
  for (const auto* list : {&copies, &texts})
    for (const Sidecar& s : *list) {
      put_u32(payload, uint32_t(s.first.size()));
      payload.append(s.first);
      put_u32(payload, uint32_t(s.second.size()));
      payload.append(s.second);
    }
  Command cmd{};
  cmd.kind = kBegin;
  const Piece piece{payload.data(), payload.size()};
  if (!w.enqueue(cmd, &piece, 1)) return false;
  w.begun = true;
  return true;
}

bool ReplayWriter::snapshot(const void* data, uint64_t size, char kind) {
  Impl& w = *impl_;
  if (w.refused()) return false;
  if (!w.begun || (size != 0 && !data)) return w.set_status(2);
  Command cmd{};
  cmd.kind = kSnapshot;
  cmd.snapshot_kind = uint8_t(kind);
  const Piece piece{data, size};
  return w.enqueue(cmd, &piece, 1);
}

// Adds bytes to the snapshot file without an S line in the text; later S lines still count them in
// their offset.
bool ReplayWriter::snapshot_raw(const void* data, uint64_t size) {
  Impl& w = *impl_;
  if (w.refused()) return false;
  if (!w.begun || (size != 0 && !data)) return w.set_status(2);
  Command cmd{};
  cmd.kind = kRawSnapshot;
  const Piece piece{data, size};
  return w.enqueue(cmd, &piece, 1);
}

// The text is written as it is, so the caller supplies the newline.
bool ReplayWriter::line(std::string_view text) {
  Impl& w = *impl_;
  if (w.refused()) return false;
  if (!w.begun) return w.set_status(2);
  Command cmd{};
  cmd.kind = kLine;
  const Piece piece{text.data(), text.size()};
  return w.enqueue(cmd, &piece, 1);
}

bool ReplayWriter::frame(uint64_t frame_number, const Part* parts, uint32_t count) {
  Impl& w = *impl_;
  if (w.refused()) return false;
  if (!w.begun || count > kMaxParts || (count != 0 && !parts)) return w.set_status(2);
  Command cmd{};
  cmd.kind = kFrame;
  cmd.part_count = count;
  cmd.frame = frame_number;
  Piece payload[kMaxParts];
  size_t used = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // An unchanged part sends no bytes, and its hash from an earlier frame is printed again;
    // before any hash exists since begin, that is 0.
    if (parts[i].unchanged == 1) {
      cmd.unchanged_mask |= 1u << i;
      continue;
    }
    if (parts[i].size != 0 && !parts[i].data) return w.set_status(2);
    cmd.part_sizes[i] = parts[i].size;
    payload[used++] = {parts[i].data, parts[i].size};
  }
  return w.enqueue(cmd, payload, used);
}

bool ReplayWriter::remove(std::string_view path) {
  Command cmd{};
  cmd.kind = kRemove;
  const Piece piece{path.data(), path.size()};
  return impl_->enqueue(cmd, &piece, 1);
}

bool ReplayWriter::end() {
  Impl& w = *impl_;
  if (w.refused()) return false;
  if (!w.begun) return w.set_status(2);
  Command cmd{};
  cmd.kind = kEnd;
  if (!w.enqueue(cmd, nullptr, 0)) return false;
  // A snapshot, line, frame or second end after this is an invalid request unless a new begin
  // comes first.
  w.begun = false;
  return true;
}

// Runs `function` on the writer thread in queue order. `reserve` holds ring space until it has
// run, without carrying data: a reserve of 1000 takes 136 + 8 + 1000 = 1144 bytes.
bool ReplayWriter::post(std::function<void()> function, uint64_t reserve) {
  Impl& w = *impl_;
  if (w.refused()) return false;
  if (!function || reserve > w.capacity - kHeaderBytes - 9) {
    // No ring can ever have `capacity` bytes free, so status() stays 1 until another command
    // changes the need.
    w.bytes_needed = w.capacity;
    return false;
  }
  if (w.free_space() < reserve + kHeaderBytes + 8) {
    w.bytes_needed = reserve + kHeaderBytes + 8;
    return false;
  }
  // Only the pointer travels through the ring. Once queued, the function belongs to the writer
  // thread, which deletes it whether it ran or not.
  Posted* held = new Posted(std::move(function));
  Command cmd{};
  cmd.kind = kPosted;
  const Piece piece{&held, sizeof held};
  if (w.enqueue(cmd, &piece, 1, reserve)) return true;
  delete held;
  return false;
}

int ReplayWriter::status() const {
  const Impl& w = *impl_;
  const int32_t s = w.status.load(std::memory_order_acquire);
  if (s == 2 || s == 3) return s;
  return w.free_space() < w.bytes_needed ? 1 : 0;
}

const char* ReplayWriter::error() const { return kMessages[status()]; }

uint64_t ReplayWriter::free_bytes() const { return impl_->free_space(); }

void ReplayWriter::drain() {
  Impl& w = *impl_;
  // The writer moves `consumer` after a command has run, so reaching `producer` means all are
  // carried out, though their output may still sit in the stream buffers. A failure ends the wait
  // early.
  while (w.consumer.load(std::memory_order_acquire) != w.producer && w.status.load(std::memory_order_acquire) == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// ---- writer thread ----

void ReplayWriter::Impl::run() {
  text_buffer.reset(new (std::nothrow) char[kStreamBuffer]());
  snap_buffer.reset(new (std::nothrow) char[kStreamBuffer]());
  bool failed = !text_buffer || !snap_buffer;
  if (start_delay_us) sleep_us(start_delay_us);
  using Clock = std::chrono::steady_clock;
  Clock::time_point last_flush = Clock::now();
  bool unflushed = false;
  // A producer's refusal (status 2) still lets everything queued before it
  // reach the files; only a failure of this thread ends it early.
  while (!failed) {
    const uint64_t at = consumer.load(std::memory_order_relaxed);
    if (at == published.load(std::memory_order_acquire)) {
      if (stop.load(std::memory_order_acquire)) {
        // A command may have been published between the first look and the stop flag, so the end
        // is read once more before leaving.
        if (at == published.load(std::memory_order_acquire)) break;
        continue;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } else {
      Command cmd;
      copy_out(at, &cmd, kHeaderBytes);
      const bool ok = execute(cmd, advance(at, kHeaderBytes));
      // Moved only after execute(), which reads the payload in place; earlier, the producer could
      // overwrite it.
      consumer.store(advance(at, kHeaderBytes + cmd.payload), std::memory_order_release);
      if (!ok) {
        failed = true;
        break;
      }
      if (text) unflushed = true;
    }
    // Flushes at most every 100 ms, also when idle, so what was written does not wait in memory
    // for the next command.
    if (unflushed && Clock::now() - last_flush >= std::chrono::milliseconds(100)) {
      if (!flush_files()) {
        failed = true;
        break;
      }
      last_flush = Clock::now();
      unflushed = false;
    }
  }
  if (failed) {
    // The status goes first so that new commands are refused while the queue is dropped.
    set_status(3);
    discard();
  }
  if (!close_files()) set_status(3);
}

// Drops what is still queued; posted functions are destroyed unrun.
void ReplayWriter::Impl::discard() {
  uint64_t at = consumer.load(std::memory_order_relaxed);
  const uint64_t end = published.load(std::memory_order_acquire);
  while (at != end) {
    Command cmd;
    copy_out(at, &cmd, kHeaderBytes);
    if (cmd.kind == kPosted) {
      Posted* held;
      copy_out(advance(at, kHeaderBytes), &held, sizeof held);
      delete held;
    }
    at = advance(at, kHeaderBytes + cmd.payload);
  }
  consumer.store(at, std::memory_order_release);
}

bool ReplayWriter::Impl::flush_files() {
  bool ok = true;
  if (snap && fflush(snap) != 0) ok = false;
  if (text && fflush(text) != 0) ok = false;
  return ok;
}

bool ReplayWriter::Impl::close_files() {
  bool ok = true;
  if (snap && fclose(snap) != 0) ok = false;
  if (text && fclose(text) != 0) ok = false;
  // Cleared so that a second close does nothing and a later write is refused.
  snap = text = nullptr;
  return ok;
}

bool ReplayWriter::Impl::write_ring(FILE* file, uint64_t at, uint64_t size) {
  if (!file) return false;
  Piece p[2];
  const int n = pieces(at, size, p);
  for (int i = 0; i < n; ++i)
    if (p[i].size && fwrite(p[i].data, 1, p[i].size, file) != p[i].size) return false;
  return true;
}

bool ReplayWriter::Impl::execute(const Command& cmd, uint64_t at) {
  switch (cmd.kind) {
    case kBegin:
      try {
        return do_begin(at, cmd.payload);
      } catch (const std::bad_alloc&) {
        return false;
      }
    case kSnapshot: {
      // The bytes are written before the S line, so a failed write leaves no line for them.
      if (!text || !write_ring(snap, at, cmd.payload)) return false;
      Piece p[2];
      const int n = pieces(at, cmd.payload, p);
      int printed;
      if (format == Format::kState) {
        ReplayHash hash;
        for (int i = 0; i < n; ++i) hash.update(p[i].data, p[i].size);
        printed = fprintf(text, "S %llu %llu %016llx %c\n", (unsigned long long)snap_offset,
                          (unsigned long long)cmd.payload, (unsigned long long)hash.finish(), cmd.snapshot_kind);
      } else {
        uint32_t hash = kReplayFnvBasis;
        for (int i = 0; i < n; ++i) hash = replay_fnv1a(hash, p[i].data, p[i].size);
        printed = fprintf(text, "S %llu %llu %08x\n", (unsigned long long)snap_offset,
                          (unsigned long long)cmd.payload, hash);
      }
      snap_offset += cmd.payload;
      return printed > 0;
    }
    case kRawSnapshot:
      if (!write_ring(snap, at, cmd.payload)) return false;
      snap_offset += cmd.payload;
      return true;
    case kLine:
      return write_ring(text, at, cmd.payload);
    case kFrame: {
      if (!text) return false;
      if (frame_delay_us) sleep_us(frame_delay_us);
      if (fprintf(text, "H %llu", (unsigned long long)cmd.frame) < 0) return false;
      const bool fnv = format == Format::kGame;
      // `at` moves only past parts that sent bytes. With three parts and mask 2, part 0 and part 2
      // lie next to each other and part 1 reuses its stored hash.
      for (uint32_t i = 0; i < cmd.part_count && i < kMaxParts; ++i) {
        if (!(cmd.unchanged_mask >> i & 1)) {
          Piece p[2];
          const int n = pieces(at, cmd.part_sizes[i], p);
          if (fnv) {
            uint32_t hash = kReplayFnvBasis;
            for (int k = 0; k < n; ++k) hash = replay_fnv1a(hash, p[k].data, p[k].size);
            part_hash[i] = hash;
          } else {
            ReplayHash hash;
            for (int k = 0; k < n; ++k) hash.update(p[k].data, p[k].size);
            part_hash[i] = hash.finish();
          }
          at = advance(at, cmd.part_sizes[i]);
        }
        const int printed = fnv ? fprintf(text, " %08x", uint32_t(part_hash[i]))
                                : fprintf(text, " %016llx", (unsigned long long)part_hash[i]);
        if (printed < 0) return false;
      }
      return fputc('\n', text) != EOF;
    }
    case kRemove: {
      std::string path(size_t(cmd.payload), '\0');
      copy_out(at, path.data(), cmd.payload);
      return file_remove(path) == 0 || errno == ENOENT;
    }
    case kEnd:
      return close_files();
    case kPosted: {
      Posted* held;
      copy_out(at, &held, sizeof held);
      // Flushed first so the function finds the earlier work in the files; if that fails it is
      // deleted without running.
      bool ok = flush_files();
      if (ok) {
        try {
          (*held)();
        } catch (...) {
          ok = false;
        }
      }
      delete held;
      return ok;
    }
    default:
      return false;
  }
}

bool ReplayWriter::Impl::do_begin(uint64_t at, uint64_t size) {
  std::vector<uint8_t> payload(size);
  copy_out(at, payload.data(), size);
  size_t pos = 0;
  bool malformed = false;
  auto u32 = [&]() -> uint32_t {
    if (payload.size() - pos < 4) {
      malformed = true;
      return 0;
    }
    pos += 4;
    return read_u32(payload.data() + pos - 4);
  };
  auto text_of = [&]() -> std::string {
    const uint32_t n = u32();
    if (malformed || payload.size() - pos < n) {
      malformed = true;
      return {};
    }
    pos += n;
    return std::string(reinterpret_cast<const char*>(payload.data()) + pos - n, n);
  };
  const std::string path = text_of();
  const std::string header = text_of();
  // Files from an earlier recording are closed before rotate() renames them.
  const bool closed = close_files();
  // Without this an unchanged part in the first frame would print a hash from the last recording.
  for (uint64_t& h : part_hash) h = 0;
  snap_offset = 0;
  if (malformed || !closed) return false;
  if (format == Format::kContainer && !rotate(path)) return false;
  text = file_open(path, "wb");
  snap = file_open(path + (format == Format::kState ? ".state" : ".sav"), "wb");
  if (!text || !snap) return false;
  if (setvbuf(text, text_buffer.get(), _IOFBF, kStreamBuffer) != 0 ||
      setvbuf(snap, snap_buffer.get(), _IOFBF, kStreamBuffer) != 0)
    return false;
  if (!header.empty() && fwrite(header.data(), 1, header.size(), text) != header.size()) return false;
  const uint32_t copies = u32();
  const uint32_t texts = u32();
  if (malformed) return false;
  for (uint32_t i = 0; i < copies; ++i) {
    const std::string source = text_of();
    const std::string destination = text_of();
    if (malformed) return false;
    // Skipped only after both texts are read, which keeps `pos` at the next pair.
    if (source.empty()) continue;
    FILE* in = file_open(source, "rb");
    if (!in) {
      // A source that does not exist is optional and creates no destination.
      if (errno == ENOENT) continue;
      return false;
    }
    // A FIFO, device or folder has nothing to copy, and reading one could
    // hold this thread for good.
    if (!platform_stream_is_regular(in)) {
      fclose(in);
      continue;
    }
    FILE* out = file_open(destination, "wb");
    bool ok = out != nullptr;
    char block[kCopyBlock];
    while (ok) {
      const size_t n = fread(block, 1, sizeof block, in);
      if (n && fwrite(block, 1, n, out) != n) ok = false;
      // A short read is the end of the file or an error, and ferror tells them apart.
      if (n < sizeof block) {
        if (ferror(in)) ok = false;
        break;
      }
    }
    if (fclose(in) != 0) ok = false;
    if (out && fclose(out) != 0) ok = false;
    if (!ok) return false;
  }
  for (uint32_t i = 0; i < texts; ++i) {
    const std::string body = text_of();
    const std::string destination = text_of();
    if (malformed) return false;
    FILE* out = file_open(destination, "wb");
    if (!out) return false;
    bool ok = body.empty() || fwrite(body.data(), 1, body.size(), out) == body.size();
    if (fclose(out) != 0) ok = false;
    if (!ok) return false;
  }
  // Bytes left over mean the payload did not match its counts.
  return pos == payload.size();
}

// Moves the recordings at `path` down one generation, dropping the oldest.
// Every generation's first line is checked before anything moves, so a
// foreign file stops the begin with nothing touched.
bool ReplayWriter::Impl::rotate(const std::string& path) {
  std::string names[3][5];
  for (int n = 0; n < 3; ++n)
    for (int s = 0; s < 5; ++s) {
      // For the path a.txt, generation 1 with the second suffix gives a.txt.previous-1.sav;
      // generation 0 has no number.
      names[n][s] = n == 0 ? path + kSidecarSuffixes[s]
                           : path + ".previous-" + char('0' + n) + kSidecarSuffixes[s];
      // A name cut short would move or delete files that are not ours.
      if (names[n][s].size() > kMaxRotationName) return false;
    }
  bool present[3] = {};
  for (int n = 2; n >= 0; --n) {
    FILE* f = file_open(names[n][0], "rb");
    if (!f) {
      // A generation without its main file is not moved, nor are its sidecars.
      if (errno == ENOENT) continue;
      return false;
    }
    char line[64] = {};
    // The comparison includes the newline, so a longer first line that merely starts the same is
    // refused.
    const bool ours =
        platform_stream_is_regular(f) && fgets(line, sizeof line, f) && strcmp(line, kRotationMagic) == 0;
    fclose(f);
    if (!ours) return false;
    present[n] = true;
  }
  // Oldest first: 2 is deleted, 1 becomes 2, then 0 becomes 1. The other way round each rename
  // would land on a generation not yet moved.
  for (int n = 2; n >= 0; --n) {
    if (!present[n]) continue;
    for (int s = 0; s < 5; ++s) {
      if (n == 2) {
        if (file_remove(names[n][s]) != 0 && errno != ENOENT) return false;
      } else if (rename(names[n][s].c_str(), names[n + 1][s].c_str()) != 0 && errno != ENOENT) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace ostrel::diagnostics
