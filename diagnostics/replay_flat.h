// Flat entry points over the replay writer (`ostrel_replay_`) and the
// game-side wrappers (`Snes` prefix) over the replay and trace writers. No
// exception leaves them. Each handle keeps its first failure as a sticky
// text and refuses every later call; the texts are static, so a returned
// message outlives the handle.
#pragma once
#include <cstddef>
#include <cstdint>

#include "diagnostics/replay_writer.h"
#include "diagnostics/trace_writer.h"

struct OstrelReplay;

// Format 1 with its default ring.
OstrelReplay* ostrel_replay_create();
// Format 0..2; capacity 0 (the format's default) or 137..32 MiB.
OstrelReplay* ostrel_replay_create_profile(uint32_t format, uint64_t capacity);
// Writes config_text to path + ".config.ini" and mods_text to path +
// ".mods.txt"; copies the file mods_manifest_path, when there is one, to
// path + ".mods.toml".
bool ostrel_replay_begin(OstrelReplay* replay, const char* path, const char* header, const char* config_text,
                         const char* mods_manifest_path, const char* mods_text);
// As above, but the configuration is copied from the file config_path.
bool ostrel_replay_begin_files(OstrelReplay* replay, const char* path, const char* header, const char* config_path,
                               const char* mods_manifest_path, const char* mods_text);
// Pairs {source path or text, destination path}; at most 64 of each kind;
// copies run before texts.
bool ostrel_replay_begin_with_sidecars(OstrelReplay* replay, const char* path, const char* header,
                                       const char* const (*copies)[2], uint32_t copy_count,
                                       const char* const (*texts)[2], uint32_t text_count);
bool ostrel_replay_snapshot(OstrelReplay* replay, const void* data, uint64_t size);  // kind letter 'K'
bool ostrel_replay_snapshot_raw(OstrelReplay* replay, const void* data, uint64_t size);
bool ostrel_replay_frame_parts(OstrelReplay* replay, uint64_t frame, const ostrel::diagnostics::ReplayWriter::Part* parts,
                               uint32_t count);
bool ostrel_replay_line(OstrelReplay* replay, const char* text);
// Queues "H <frame> <h0> <h1> <h2> <h3>".
bool ostrel_replay_hashes(OstrelReplay* replay, uint32_t frame, const uint32_t hashes[4]);
bool ostrel_replay_remove(OstrelReplay* replay, const char* path);
bool ostrel_replay_end(OstrelReplay* replay);
// Free bytes of the writer's ring; 0 for a null handle. For callers that run
// faster than real time and may wait for the writer (a game never does).
uint64_t ostrel_replay_free_bytes(const OstrelReplay* replay);
// The sticky text, else the writer's current message (which may be the
// passing fell-behind one), else null.
const char* ostrel_replay_error(const OstrelReplay* replay);
// Finishes the queued work, frees the handle; the failure message or null.
const char* ostrel_replay_destroy(OstrelReplay* replay);

// Game side: format 2 with a 16 MiB ring, and size guards per call.
struct SnesReplayWriter;
SnesReplayWriter* SnesReplayWriterCreate();
bool SnesReplayWriterBegin(SnesReplayWriter* writer, const char* path, const char* header, const char* config_path,
                           const char* mods_manifest_path, const char* mods_text);
bool SnesReplayWriterSnapshot(SnesReplayWriter* writer, const void* data, size_t size);
// A null text is refused without an error.
bool SnesReplayWriterLine(SnesReplayWriter* writer, const char* text);
bool SnesReplayWriterFrame(SnesReplayWriter* writer, uint32_t frame, const void* data0, size_t size0,
                           const void* data1, size_t size1, const void* data2, size_t size2, const void* data3,
                           size_t size3);
bool SnesReplayWriterRemove(SnesReplayWriter* writer, const char* path);
bool SnesReplayWriterEnd(SnesReplayWriter* writer);
const char* SnesReplayWriterError(const SnesReplayWriter* writer);
uint64_t SnesReplayWriterFreeBytes(const SnesReplayWriter* writer);
const char* SnesReplayWriterDestroy(SnesReplayWriter* writer);

// FNV-1a 32 of the bytes; 0x811C9DC5 for none.
uint32_t SnesReplayHash(const void* data, size_t size);

// Trace writer with the host's millisecond clock and sleep.
OstrelTraceWriter* SnesTraceWriterOpen(const char* path_stem, const char* header, uint64_t segment_bytes,
                                       uint32_t segments_kept);
bool SnesTraceWriterWrite(OstrelTraceWriter* writer, const void* row, size_t length);
const char* SnesTraceWriterError(const OstrelTraceWriter* writer);
const char* SnesTraceWriterClose(OstrelTraceWriter* writer);
