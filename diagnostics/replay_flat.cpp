/*
 * Gives the replay and trace writers a flat interface of handles, bools and static texts. A
 * recording starts with create and a begin call, takes snapshots, lines and frames, and stops with
 * end; destroy finishes the queue and frees the handle. A recording call tests the sticky error,
 * checks its arguments, then queues work on the ReplayWriter, whose refusal becomes the sticky
 * error. The game-side handle wraps a replay handle and adds size guards with an error of its own,
 * so a call can be stopped at either layer. The trace functions pass straight through and keep no
 * state here.
 */
#include "diagnostics/replay_flat.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/clock.h"

using ostrel::diagnostics::ReplayWriter;

// The writer is set before a handle leaves ostrel_replay_create_profile, so later code uses it
// without a null check.
struct OstrelReplay {
  std::unique_ptr<ReplayWriter> writer;
  const char* error = nullptr;  // the first failure, sticky
};

// Owns the replay handle. A guard failure stays in this error and never reaches the replay's, so
// both must be looked at.
struct SnesReplayWriter {
  OstrelReplay* replay;
  const char* error;  // set only by the size guards
};

namespace {

constexpr const char* kFellBehind = "replay disk writer fell behind; bounded queue full";
constexpr const char* kAllocation = "replay writer allocation failed";
constexpr const char* kGuard = "invalid or oversized replay write";
constexpr uint32_t kMaxSidecars = 64;
constexpr size_t kGameLimit = 16u << 20;

// A null handle counts as unusable, so recording calls after a failed create just return false.
bool usable(const OstrelReplay* r) { return r && !r->error; }

// Keeps the first message and returns false, so a caller can record and refuse in one return
// statement.
bool set_error(OstrelReplay* r, const char* message) {
  if (!r->error) r->error = message;
  return false;
}

// A refusal of the writer: its own message, or the fell-behind one.
bool refused(OstrelReplay* r) {
  // The writer thread may have freed room since the refusal, which turns the writer's message back
  // to null; the fell-behind text then stands in.
  const char* message = r->writer->error();
  return set_error(r, message ? message : kFellBehind);
}

// Makes any refusal permanent. The writer itself could take work again after a full queue, but
// through this layer one dropped item ends the recording.
bool check(OstrelReplay* r, bool queued) { return queued || refused(r); }

using Sidecars = std::vector<ReplayWriter::Sidecar>;

// The writer builds its payload in a std::string, which can throw; the exception is turned into
// the allocation error here.
bool begin(OstrelReplay* r, const char* path, const char* header, const Sidecars& copies, const Sidecars& texts) {
  try {
    return check(r, r->writer->begin(path, header, copies, texts));
  } catch (const std::bad_alloc&) {
    return set_error(r, kAllocation);
  } catch (...) {
    return set_error(r, kAllocation);
  }
}

// Both begin forms with their three sidecars; `config_is_file` picks whether
// the configuration is copied or written from text.
bool begin_three(OstrelReplay* r, const char* path, const char* header, const char* config, bool config_is_file,
                 const char* mods_manifest_path, const char* mods_text) {
  if (!usable(r)) return false;
  if (!path || !header || !config || !mods_manifest_path || !mods_text) return set_error(r, "invalid replay begin");
  try {
    const std::string base(path);
    Sidecars copies, texts;
    if (config_is_file) copies.emplace_back(config, base + ".config.ini");
    copies.emplace_back(mods_manifest_path, base + ".mods.toml");
    if (!config_is_file) texts.emplace_back(config, base + ".config.ini");
    texts.emplace_back(mods_text, base + ".mods.txt");
    return begin(r, path, header, copies, texts);
  } catch (...) {
    return set_error(r, kAllocation);
  }
}

// True for a text shorter than `limit`: 1280 admits 1279 characters. strnlen reads at most `limit`
// bytes, so an unterminated text is not followed further.
bool within(const char* text, size_t limit) { return text && strnlen(text, limit) < limit; }

bool guard_failed(SnesReplayWriter* w) {
  if (!w->error) w->error = kGuard;
  return false;
}

bool snes_usable(const SnesReplayWriter* w) { return w && !w->error; }

uint64_t trace_ticks(void*) { return platform_monotonic_ms(); }
void trace_sleep(void*, uint32_t ms) { platform_sleep_ms(ms); }

}  // namespace

OstrelReplay* ostrel_replay_create() { return ostrel_replay_create_profile(1, 0); }

OstrelReplay* ostrel_replay_create_profile(uint32_t format, uint64_t capacity) {
  if (format > 2) return nullptr;
  OstrelReplay* r = new (std::nothrow) OstrelReplay;
  if (!r) return nullptr;
  r->writer = ReplayWriter::create_with_capacity(ReplayWriter::Format(format), capacity);
  if (!r->writer) {
    delete r;
    return nullptr;
  }
  return r;
}

bool ostrel_replay_begin(OstrelReplay* r, const char* path, const char* header, const char* config_text,
                         const char* mods_manifest_path, const char* mods_text) {
  return begin_three(r, path, header, config_text, false, mods_manifest_path, mods_text);
}

bool ostrel_replay_begin_files(OstrelReplay* r, const char* path, const char* header, const char* config_path,
                               const char* mods_manifest_path, const char* mods_text) {
  return begin_three(r, path, header, config_path, true, mods_manifest_path, mods_text);
}

bool ostrel_replay_begin_with_sidecars(OstrelReplay* r, const char* path, const char* header,
                                       const char* const (*copies)[2], uint32_t copy_count,
                                       const char* const (*texts)[2], uint32_t text_count) {
  if (!usable(r)) return false;
  // A count of 64 passes and 65 is refused. A null array is accepted with a count of 0.
  if (!path || !header || copy_count > kMaxSidecars || text_count > kMaxSidecars || (copy_count && !copies) ||
      (text_count && !texts))
    return set_error(r, "invalid replay begin");
  for (uint32_t i = 0; i < copy_count; ++i)
    if (!copies[i][0] || !copies[i][1]) return set_error(r, "invalid replay sidecar");
  for (uint32_t i = 0; i < text_count; ++i)
    if (!texts[i][0] || !texts[i][1]) return set_error(r, "invalid replay inline text");
  try {
    // begin() packs every text into the ring before it returns, so the caller's arrays need only
    // last for this call.
    Sidecars c, t;
    for (uint32_t i = 0; i < copy_count; ++i) c.emplace_back(copies[i][0], copies[i][1]);
    for (uint32_t i = 0; i < text_count; ++i) t.emplace_back(texts[i][0], texts[i][1]);
    return begin(r, path, header, c, t);
  } catch (...) {
    return set_error(r, kAllocation);
  }
}

bool ostrel_replay_snapshot(OstrelReplay* r, const void* data, uint64_t size) {
  return usable(r) && check(r, r->writer->snapshot(data, size, 'K'));
}

bool ostrel_replay_snapshot_raw(OstrelReplay* r, const void* data, uint64_t size) {
  return usable(r) && check(r, r->writer->snapshot_raw(data, size));
}

bool ostrel_replay_frame_parts(OstrelReplay* r, uint64_t frame, const ReplayWriter::Part* parts, uint32_t count) {
  if (!usable(r)) return false;
  // No parts at all is valid and gives a line with the frame number alone.
  if (count > ReplayWriter::kMaxParts || (count && !parts)) return set_error(r, "invalid replay frame parts");
  return check(r, r->writer->frame(frame, parts, count));
}

bool ostrel_replay_line(OstrelReplay* r, const char* text) {
  if (!usable(r)) return false;
  if (!text) return set_error(r, "invalid replay line");
  // The text goes out as given; a missing newline is not added.
  return check(r, r->writer->line(text));
}

bool ostrel_replay_hashes(OstrelReplay* r, uint32_t frame, const uint32_t hashes[4]) {
  if (!usable(r)) return false;
  if (!hashes) return set_error(r, "invalid replay hashes");
  // The longest line is 2 + 10 + 4 * 9 + 1 = 49 characters and a terminator, so 64 is enough and
  // snprintf's count is the true length.
  char line[64];
  const int n = snprintf(line, sizeof line, "H %u %08x %08x %08x %08x\n", frame, hashes[0], hashes[1], hashes[2],
                         hashes[3]);
  return check(r, r->writer->line(std::string_view(line, size_t(n))));
}

bool ostrel_replay_remove(OstrelReplay* r, const char* path) {
  if (!usable(r)) return false;
  if (!path) return set_error(r, "invalid replay path");
  return check(r, r->writer->remove(path));
}

bool ostrel_replay_end(OstrelReplay* r) { return usable(r) && check(r, r->writer->end()); }

uint64_t ostrel_replay_free_bytes(const OstrelReplay* r) { return r ? r->writer->free_bytes() : 0; }

const char* ostrel_replay_error(const OstrelReplay* r) {
  if (!r) return nullptr;
  return r->error ? r->error : r->writer->error();
}

const char* ostrel_replay_destroy(OstrelReplay* r) {
  if (!r) return nullptr;
  // This waits until the writer thread has ended, so a write that fails late is still reported
  // unless the handle already holds a text.
  const char* message = r->writer->shutdown();
  if (r->error) message = r->error;
  delete r;
  return message;
}

SnesReplayWriter* SnesReplayWriterCreate() {
  SnesReplayWriter* w = new (std::nothrow) SnesReplayWriter{};
  if (!w) return nullptr;
  w->replay = ostrel_replay_create_profile(2, 16u << 20);
  if (!w->replay) {
    delete w;
    return nullptr;
  }
  return w;
}

bool SnesReplayWriterBegin(SnesReplayWriter* w, const char* path, const char* header, const char* config_path,
                           const char* mods_manifest_path, const char* mods_text) {
  if (!snes_usable(w)) return false;
  if (!within(path, 1280) || !within(header, 512) || !within(config_path, 1200) ||
      !within(mods_manifest_path, 1200) || !within(mods_text, 16384))
    return guard_failed(w);
  return ostrel_replay_begin_files(w->replay, path, header, config_path, mods_manifest_path, mods_text);
}

bool SnesReplayWriterSnapshot(SnesReplayWriter* w, const void* data, size_t size) {
  if (!snes_usable(w)) return false;
  // Null is refused even for size 0, unlike in ostrel_replay_snapshot. The ring also has to hold
  // the command header, so a size just under 16 MiB passes here and is refused by the writer.
  if (!data || size >= kGameLimit) return guard_failed(w);
  return ostrel_replay_snapshot(w->replay, data, size);
}

bool SnesReplayWriterLine(SnesReplayWriter* w, const char* text) {
  // Null is tested apart because within() also fails it, and guard_failed would then stop the
  // recording.
  if (!snes_usable(w) || !text) return false;
  if (!within(text, kGameLimit)) return guard_failed(w);
  return ostrel_replay_line(w->replay, text);
}

bool SnesReplayWriterFrame(SnesReplayWriter* w, uint32_t frame, const void* data0, size_t size0, const void* data1,
                           size_t size1, const void* data2, size_t size2, const void* data3, size_t size3) {
  if (!snes_usable(w)) return false;
  // None of the parts is marked unchanged, so all four are hashed for every frame; an empty part
  // may have null data.
  const ReplayWriter::Part parts[4] = {{data0, size0, 0}, {data1, size1, 0}, {data2, size2, 0}, {data3, size3, 0}};
  for (const ReplayWriter::Part& p : parts)
    if (p.size >= kGameLimit || (p.size && !p.data)) return guard_failed(w);
  return ostrel_replay_frame_parts(w->replay, frame, parts, 4);
}

bool SnesReplayWriterRemove(SnesReplayWriter* w, const char* path) {
  if (!snes_usable(w)) return false;
  if (!within(path, 1400)) return guard_failed(w);
  return ostrel_replay_remove(w->replay, path);
}

bool SnesReplayWriterEnd(SnesReplayWriter* w) { return snes_usable(w) && ostrel_replay_end(w->replay); }

const char* SnesReplayWriterError(const SnesReplayWriter* w) {
  if (!w) return nullptr;
  return w->error ? w->error : ostrel_replay_error(w->replay);
}

uint64_t SnesReplayWriterFreeBytes(const SnesReplayWriter* w) { return w ? ostrel_replay_free_bytes(w->replay) : 0; }

const char* SnesReplayWriterDestroy(SnesReplayWriter* w) {
  if (!w) return nullptr;
  // The inner handle is destroyed even after a guard failure, so work queued before it is still
  // carried out.
  const char* inner = ostrel_replay_destroy(w->replay);
  const char* message = w->error ? w->error : inner;
  delete w;
  return message;
}

uint32_t SnesReplayHash(const void* data, size_t size) {
  return data ? ostrel::diagnostics::replay_fnv1a(ostrel::diagnostics::kReplayFnvBasis, data, size)
              : ostrel::diagnostics::kReplayFnvBasis;
}

OstrelTraceWriter* SnesTraceWriterOpen(const char* path_stem, const char* header, uint64_t segment_bytes,
                                       uint32_t segments_kept) {
  OstrelTraceOptions options;
  // The options are filled first, then the clock and sleep are put in, so this call cannot
  // overwrite them.
  ostrel_trace_options(&options, segment_bytes, segments_kept);
  options.clock = trace_ticks;
  options.sleep = trace_sleep;
  return ostrel_trace_open(path_stem, header, &options);
}

bool SnesTraceWriterWrite(OstrelTraceWriter* writer, const void* row, size_t length) {
  return ostrel_trace_write(writer, row, length) == 1;
}

const char* SnesTraceWriterError(const OstrelTraceWriter* writer) { return ostrel_trace_error(writer); }

const char* SnesTraceWriterClose(OstrelTraceWriter* writer) { return ostrel_trace_close(writer); }
