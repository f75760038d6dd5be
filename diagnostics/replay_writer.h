// Replay writer: the game thread packs each request into one bounded byte
// ring and never waits; a writer thread of its own drains the ring in order
// and does every file operation (replay text, snapshot file, sidecars, frame
// hash lines, removals). A full ring refuses the call at once; the first
// invalid call or file failure sticks in a small status word.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::diagnostics {

// Streaming 64-bit hash of the replay files (one lane, eight bytes a step);
// split input hashes like the same bytes in one piece.
class ReplayHash {
 public:
  void update(const void* data, size_t size);
  uint64_t finish() const;

 private:
  uint64_t acc_ = 0x9E3779B185EBCA87ull;
  uint64_t total_ = 0;
  uint8_t tail_[8] = {};
  uint32_t tail_count_ = 0;
};

uint64_t replay_hash(const void* data, size_t size);

// FNV-1a 32 continued from `hash` (0x811C9DC5 for a fresh one).
uint32_t replay_fnv1a(uint32_t hash, const void* data, size_t size);
constexpr uint32_t kReplayFnvBasis = 0x811C9DC5u;

class ReplayWriter {
 public:
  // The file profile: snapshot file name, index line, hash per frame part
  // and whether older recordings at the path move down.
  enum class Format : uint32_t {
    kState = 0,      // ".state", ReplayHash everywhere, no rotation
    kContainer = 1,  // ".sav", FNV index lines, ReplayHash parts, rotation
    kGame = 2,       // ".sav", FNV everywhere, no rotation
  };
  struct Part {
    const void* data;
    uint64_t size;
    uint8_t unchanged;  // 1: no bytes, the part's last hash is repeated
  };
  // {source path or inline text, destination path}
  using Sidecar = std::pair<std::string, std::string>;

  static constexpr uint64_t kHeaderBytes = 136;
  static constexpr uint64_t kMaxCapacity = 32ull << 20;
  static constexpr uint32_t kMaxParts = 12;

  // Null when the capacity is outside 137..32 MiB (0 takes the format's
  // default) or the memory or the thread cannot be had.
  static std::unique_ptr<ReplayWriter> create(Format format);
  static std::unique_ptr<ReplayWriter> create_with_capacity(Format format, uint64_t capacity);
  ~ReplayWriter();
  ReplayWriter(const ReplayWriter&) = delete;
  ReplayWriter& operator=(const ReplayWriter&) = delete;

  // Finishes every queued command, stops the thread; the message of status
  // 2 or 3, or null.
  const char* shutdown();

  // Producer side: true when queued. `begin` may throw std::bad_alloc while
  // it builds its payload.
  bool begin(std::string_view path, std::string_view header, const std::vector<Sidecar>& copies,
             const std::vector<Sidecar>& texts);
  bool snapshot(const void* data, uint64_t size, char kind);
  bool snapshot_raw(const void* data, uint64_t size);
  bool line(std::string_view text);
  bool frame(uint64_t frame_number, const Part* parts, uint32_t count);
  bool remove(std::string_view path);
  bool end();
  // Runs `function` on the writer thread once everything queued before it has
  // reached the system; `reserve` bytes of ring are held for it.
  bool post(std::function<void()> function, uint64_t reserve);

  // 0 ok, 1 the last refused command did not fit, 2 invalid or oversized
  // write, 3 file write failed.
  int status() const;
  const char* error() const;
  uint64_t free_bytes() const;
  // Waits (1 ms looks) until the writer has consumed everything or failed.
  void drain();

  struct Impl;

 private:
  explicit ReplayWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel::diagnostics
