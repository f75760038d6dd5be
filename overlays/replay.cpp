/*
 * Records a running game as numbered replay segments, or plays one segment back and stops at the
 * first frame whose hashes differ. Both modes use the same calls in each frame: Begin records or
 * supplies the input, End writes or compares the machine's hashed parts, and Rendered writes or
 * checks the render record. They share the one Session `s`, whose pending and awaiting_render
 * flags make a call count only after the step before it. Recording goes through a writer object;
 * playback reads the replay and its .sav file directly. error_path ends either mode by marking the
 * session failed and closing its files.
 */
#include "overlays/replay.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "audio/audio_output.h"
#include "diagnostics/replay_flat.h"
#include "base/paths.h"
#include "mods/exchange/netplay_set.h"
#include "mods/mod_runtime.h"
#include "overlays/netplay.h"
#include "overlays/runahead.h"
#include "platform/clock.h"
#include "platform/file_access.h"
#include "platform/fs.h"
#include "runtime/frame/frame.h"
#include "runtime/machine/snes.h"
#include "runtime/service_hooks.h"
#include "runtime/state/snapshot.h"

namespace {

// The text limits here leave out the terminating zero, which is why the buffers built from them
// are one or two bytes larger.
constexpr size_t kPathMax = 1279;
constexpr size_t kConfigPathMax = 1199;
constexpr size_t kStemMax = 1199;
constexpr size_t kDirMax = 1023;
constexpr size_t kHeaderMax = 511;
constexpr size_t kLineMax = 511;
constexpr size_t kTextBuffer = 480;
constexpr size_t kModsTextMax = 16384;
constexpr uint32_t kSegmentRows = 600;
// 360 segments of 600 frames are 216,000 frames, one hour at 60 frames a second. The value is also
// the length of the ring of sizes in the history.
constexpr uint32_t kSegmentsKept = 360;
// Bounds the checkpoints of one segment when recording, and the offsets and lengths accepted from
// a file when playing.
constexpr uint64_t kSegmentBudget = 16ull << 20;
constexpr uint64_t kDefaultCheckpointLimit = 8ull << 20;
constexpr uint64_t kDefaultHistoryMib = 256;
// remove_segments walks this list, so a sidecar that is not named here stays on disk when its
// segment is dropped.
const char* const kSidecars[5] = {"", ".sav", ".config.ini", ".mods.toml", ".mods.txt"};

// The initial values double as the reset state, because the test reset destroys and rebuilds the
// object in place.
struct Session {
  const SnesReplaySessionInfo* game = nullptr;
  std::string registered_feature;
  bool feature_recording = false;
  int env_record = -1;  // -1 not read, 0 off, 1 on, 2 not set
  // `playing` stays set after the replay ends or fails, since the exit code is derived from it.
  bool playing = false, finished = false, failed = false;
  std::string path;
  std::string config_path = "config.ini";
  // Counts loaded states. When it differs from recorded_load_sequence, the next recorded input
  // needs a new checkpoint.
  uint64_t load_sequence = 0;
  uint32_t rom_identity = 0;
  SnesReplayWriter* writer = nullptr;
  bool recording = false;
  SnesReplayHistory history;
  // Frames completed in the open segment. Zero also means that the segment still lacks its first
  // checkpoint.
  uint32_t rows = 0;
  uint64_t segment_bytes = 0;
  std::string stem;
  bool exit_handler = false;
  // The frame number that continues the run. Another number makes recording take a checkpoint and
  // makes playback fail.
  uint32_t next_frame = 0;
  uint64_t generation = 0, recorded_load_sequence = 0;
  bool last_enabled = false, warned = false;
  // `pending` runs from an accepted input to End, `awaiting_render` from End to Rendered.
  // `incomplete_render` is for playback: the render line was missing, and the error waits until
  // the frame has been drawn.
  bool pending = false, awaiting_render = false, incomplete_render = false;
  FILE* stream = nullptr;
  FILE* states = nullptr;
  bool loaded = false;
  uint32_t playback_rows = 0;
  // One buffer for saving and loading checkpoints. It only grows, survives errors and is freed by
  // SnesReplaySessionShutdown.
  uint8_t* snapshot = nullptr;
  size_t snapshot_capacity = 0;
  int64_t history_limit = -1;  // read once
};

Session s;

const char* short_name() {
  return s.game && s.game->short_name && *s.game->short_name ? s.game->short_name : "snes";
}

// With no prefix from the game, the key DIR gives VARLUNE_REPLAY_DIR.
std::string env_name(const char* key) {
  const char* prefix = s.game && s.game->env_prefix && *s.game->env_prefix ? s.game->env_prefix : "VARLUNE";
  return std::string(prefix) + "_REPLAY_" + key;
}

uint64_t checkpoint_limit() {
  return s.game && s.game->checkpoint_limit ? s.game->checkpoint_limit : kDefaultCheckpointLimit;
}

// A whole decimal number from 2 to 256, else the default 256 MiB.
uint64_t history_limit() {
  if (s.history_limit < 0) {
    uint64_t mib = kDefaultHistoryMib;
    if (const char* v = getenv(env_name("HISTORY_MIB").c_str()); v && *v) {
      uint64_t n = 0;
      const char* p = v;
      // Stops reading digits once the number passes 256, so a long string cannot overflow. "64"
      // gives 67,108,864 bytes; "64x" stops at the x, is not at its end, and leaves the default.
      for (; *p >= '0' && *p <= '9' && n <= kDefaultHistoryMib; ++p) n = n * 10 + uint64_t(*p - '0');
      if (!*p && n >= 2 && n <= kDefaultHistoryMib) mib = n;
    }
    s.history_limit = int64_t(mib << 20);
  }
  return uint64_t(s.history_limit);
}

// The environment variable wins, then the game's own callback, then the feature flag. The variable
// is read once and kept until the next SnesReplaySessionRegister; the other two are asked each
// time.
bool recording_switch() {
  if (!s.game) return false;
  if (s.env_record < 0) {
    const char* v = getenv(env_name("RECORD").c_str());
    // Only the first character counts: a leading '0' switches recording off and other text
    // switches it on, even "no".
    s.env_record = !v || !*v ? 2 : v[0] == '0' ? 0 : 1;
  }
  if (s.env_record != 2) return s.env_record == 1;
  if (s.game->recording_enabled) return s.game->recording_enabled();
  return s.game->feature_id && s.feature_recording;
}

void recording_reset() { s.feature_recording = false; }
void recording_activate() { s.feature_recording = true; }

// The effective mod-set text; false when it does not fit in 16,384 bytes.
bool mod_set_text(std::string* text) {
  static char buffer[kModsTextMax];
  const int32_t length = snes_mod_runtime_effective_set_c(buffer, sizeof buffer);
  text->clear();
  // A length equal to the buffer size counts as too long as well.
  if (length < 0 || size_t(length) >= sizeof buffer) return false;
  text->assign(buffer, size_t(length));
  return true;
}

uint32_t mods_hash() {
  std::string text;
  // An unreadable set hashes to 0xFFFFFFFF and an empty one to 0, so the header tells the two
  // apart.
  if (!mod_set_text(&text)) return 0xFFFFFFFFu;
  return text.empty() ? 0 : SnesReplayHash(text.data(), text.size());
}

// Null when the header does not fit in 511 characters.
bool build_header(std::string* header) {
  const SnesReplaySessionInfo* g = s.game;
  char records[3] = {};
  int n = 0;
  if (g->execution_letter) records[n++] = g->execution_letter;
  if (g->render_letter) records[n++] = g->render_letter;
  char text[kHeaderMax + 2];
  // The order of these lines is fixed: compare_header picks its message by line index, 0 for the
  // magic, 1 BUILD, 2 ROM, 3 MODS, 4 RECORDS, and 5 onwards for the settings text.
  const int length = snprintf(text, sizeof text, "%s %u\nBUILD %s\nROM %08x\nMODS %08x\nRECORDS %s\n%s",
                              g->header_magic ? g->header_magic : "", g->header_version,
                              g->build_id && *g->build_id ? g->build_id : "dev", s.rom_identity, mods_hash(),
                              n ? records : "-", g->settings_text ? g->settings_text : "");
  if (length < 0 || size_t(length) > kHeaderMax) return false;
  header->assign(text, size_t(length));
  return true;
}

// May be called repeatedly, as the handles are cleared. Dropping `loaded` makes the next input
// compare the header again.
void close_playback() {
  if (s.stream) fclose(s.stream);
  if (s.states) fclose(s.states);
  s.stream = s.states = nullptr;
  s.loaded = false;
}

// False when the open segment could not be ended (the session has failed).
bool close_segment() {
  bool ended = true;
  if (s.recording) {
    // Cleared before the writer is asked to end, so a second call does not end the same segment
    // twice. The writer itself lives on for the next segment.
    s.recording = false;
    ended = SnesReplayWriterEnd(s.writer);
    if (!ended) s.failed = true;
  }
  close_playback();
  return ended;
}

// The message is printed before the files close. Afterwards a recording game runs on without
// capture, because Begin still returns true, while playback stops, because Begin returns false. A
// failed recording starts again only when the switch goes off and on.
void error_path(const char* message) {
  fprintf(stderr, "[%s-replay] %s: %s\n", short_name(), s.path.empty() ? "(no segment)" : s.path.c_str(),
          message ? message : "recording stopped");
  s.failed = true;
  close_segment();
  s.awaiting_render = s.pending = false;
  s.rows = 0;
  fflush(stderr);
}

// The writer's text when it has one, else `fallback`.
void writer_error(const char* fallback) {
  const char* message = SnesReplayWriterError(s.writer);
  error_path(message ? message : fallback);
}

// Creates the folder (one level) and proves that a file can be made in it.
// The probe is made new, never through a link, so another user's file under
// its name is neither truncated nor followed.
bool folder_usable(const std::string& folder, bool shared_place) {
  if (shared_place ? !platform_dir_create_private(folder.c_str()) : !platform_dir_create(folder.c_str()))
    return false;
  const std::string probe = folder + "/." + short_name() + "-replay-" + std::to_string(long(getpid()));
  const int fd = platform_file_create_exclusive(probe.c_str());
  if (fd < 0) return false;
  const bool closed = platform_file_close(fd);
  // The probe is removed even when closing it failed; the folder then still counts as unusable.
  platform_file_remove(probe.c_str());
  return closed;
}

std::string find_folder() {
  if (const char* dir = getenv(env_name("DIR").c_str()); dir && *dir) {
    // A folder named by the user has no fallback: if it cannot be used the search ends, so that
    // files do not turn up elsewhere.
    if (strlen(dir) > kDirMax || !folder_usable(dir, false)) return std::string();
    return dir;
  }
  char logs[kHostExePathMax + 8];
  if (varlune_exe_dir_path("logs", logs, sizeof logs) && folder_usable(logs, false)) return logs;
  const char* tmp = getenv("TEMP");
  if (!tmp || !*tmp) tmp = getenv("TMPDIR");
  if (!tmp || !*tmp) tmp = ".";
  const char* name = s.game->temp_folder_name && *s.game->temp_folder_name ? s.game->temp_folder_name : "Varlune";
  const std::string base = std::string(tmp) + "/" + name;
  // The parent has to be made first, since folder_usable creates just one level.
  if (!platform_dir_create_private(base.c_str())) return std::string();
  const std::string folder = base + "/logs";
  return folder_usable(folder, true) ? folder : std::string();
}

bool prepare_stem() {
  // Worked out once per session, so all segments share one time and process id and differ only in
  // their number.
  if (!s.stem.empty()) return true;
  const std::string folder = find_folder();
  if (folder.empty()) return false;
  char absolute[kPathMax + 1];
  if (!varlune_abspath(folder.c_str(), absolute, sizeof absolute)) return false;
  char when[32] = "session";
  const time_t now = time(nullptr);
  struct tm local;
  // strftime returns 0 when the text does not fit and leaves the buffer undefined, so the fallback
  // word is written again.
  if (localtime_r(&now, &local) && strftime(when, sizeof when, "%Y%m%d-%H%M%S", &local) == 0)
    snprintf(when, sizeof when, "session");
  char stem[kStemMax + 2];
  const int n = snprintf(stem, sizeof stem, "%s/%s-replay-%s-%ld", absolute, short_name(), when, long(getpid()));
  if (n < 0 || size_t(n) > kStemMax) return false;
  s.stem.assign(stem, size_t(n));
  // Ends the open segment and destroys the writer at a normal exit, even if the host does not call
  // the shutdown.
  if (!s.exit_handler) s.exit_handler = atexit(SnesReplaySessionShutdown) == 0;
  return true;
}

// Segment 7 with the suffix ".sav" gives the stem followed by "-000007.replay.sav".
std::string segment_path(uint32_t segment, const char* suffix) {
  char number[16];
  snprintf(number, sizeof number, "-%06u.replay", segment);
  return s.stem + number + suffix;
}

// Queues the removal of the five files of `count` segments from `first` on.
void remove_segments(uint32_t first, uint32_t count) {
  for (uint32_t n = first; n != first + count; ++n)
    for (const char* suffix : kSidecars) SnesReplayWriterRemove(s.writer, segment_path(n, suffix).c_str());
}

void drop_oldest(SnesReplayHistory* h) {
  // Slots are reused modulo 360, so the size must be zeroed here or a later segment would start
  // with the bytes of this one.
  uint64_t& slot = h->sizes[h->oldest % kSegmentsKept];
  h->bytes -= slot;
  slot = 0;
  ++h->oldest;
}

// Closes the current segment and opens the next; false when recording
// stopped (the error is reported).
bool start_segment() {
  const bool ended = close_segment();
  s.awaiting_render = s.pending = false;
  s.rows = 0;
  // A segment that could not be ended is reported once, here.
  if (!ended) writer_error("recording stopped");
  if (s.failed) return false;
  if (!prepare_stem()) {
    error_path("cannot create replay directory");
    return false;
  }
  // Created on first use and then kept, so that later segments share it. It must exist before
  // remove_segments below, which queues its work there.
  if (!s.writer && !(s.writer = SnesReplayWriterCreate())) {
    error_path("cannot start replay worker");
    return false;
  }
  // Read before the history opens a segment, because that call moves `oldest`, and the removals
  // start at its former value.
  const uint32_t first = s.history.oldest;
  remove_segments(first, snes_replay_history_open(&s.history));
  s.segment_bytes = 0;
  s.path = segment_path(s.history.segment, "");
  std::string header, mods;
  if (!build_header(&header)) {
    error_path("replay header too large");
    return false;
  }
  if (!mod_set_text(&mods)) {
    error_path("cannot save the active mod selection");
    return false;
  }
  if (mods.empty()) mods = "(none)\n";
  char manifest[kHostExePathMax + 32] = "";
  if (!varlune_exe_dir_path("mods/preloaded/state.toml", manifest, sizeof manifest)) manifest[0] = 0;
  if (!SnesReplayWriterBegin(s.writer, s.path.c_str(), header.c_str(), s.config_path.c_str(), manifest,
                             mods.c_str())) {
    writer_error("recording stopped");
    return false;
  }
  // Set only after the writer accepted the segment, so close_segment does not try to end one that
  // never began.
  s.recording = true;
  if (s.history.segment == 1)
    fprintf(stderr,
            "[%s-replay] recording %s (Gameplay Diagnostics; background writer; up to one hour / %u MiB checkpoints; "
            "attach every segment and sidecar of the session)\n",
            short_name(), s.path.c_str(), unsigned(history_limit() >> 20));
  return true;
}

bool take_checkpoint() {
  // Called without a buffer to learn the size; the real save further down must then report exactly
  // the same size.
  const uint64_t size = RtlSaveSnapshotToMemory(nullptr, 0);
  // segment_bytes grows only by sizes that passed this test, so it stays within the budget and the
  // subtraction cannot wrap below zero.
  bool ok = size != 0 && size <= checkpoint_limit() && size <= kSegmentBudget - s.segment_bytes;
  if (ok && size > s.snapshot_capacity) {
    // A failed realloc leaves the old block in place, so the pointer is replaced only on success.
    uint8_t* grown = static_cast<uint8_t*>(realloc(s.snapshot, size));
    if (grown) {
      s.snapshot = grown;
      s.snapshot_capacity = size;
    }
    ok = grown != nullptr;
  }
  if (ok) ok = RtlSaveSnapshotToMemory(s.snapshot, s.snapshot_capacity) == size;
  if (!ok) {
    error_path("cannot serialize machine checkpoint");
    return false;
  }
  // Makes room in the history before the new checkpoint is queued. These removals concern older
  // segments, never the one being written.
  const uint32_t first = s.history.oldest;
  remove_segments(first, snes_replay_history_add(&s.history, size, history_limit()));
  if (!SnesReplayWriterSnapshot(s.writer, s.snapshot, size)) {
    writer_error("cannot serialize machine checkpoint");
    return false;
  }
  s.segment_bytes += size;
  return true;
}

void record_input(uint32_t* input) {
  const bool enabled = recording_switch();
  // Switching recording off and on again clears an earlier failure. The writer is destroyed with
  // its error, and start_segment creates a new one.
  if (enabled && !s.last_enabled && s.failed) {
    close_segment();
    s.awaiting_render = s.pending = false;
    s.rows = 0;
    SnesReplayWriterDestroy(s.writer);
    s.writer = nullptr;
    s.failed = false;
  }
  s.last_enabled = enabled;
  if (!enabled || s.failed) {
    if (!close_segment()) writer_error("recording stopped");
    return;
  }
  // A writer error can surface after the call that caused it, so it is looked for before each
  // input.
  if (s.writer && SnesReplayWriterError(s.writer)) {
    writer_error(nullptr);
    return;
  }
  // Frames run ahead or speculatively are not the real run, so capture pauses. The open segment is
  // closed, and the next ordinary input begins a new one with its own checkpoint.
  const char* reason = snes_runahead_active() || RtlSpeculativeFrame()
                           ? "run-ahead or speculative rendering is active"
                           : s.game->suspension_reason ? s.game->suspension_reason() : nullptr;
  if (reason) {
    if (!s.warned) fprintf(stderr, "[%s-replay] capture suspended: %s\n", short_name(), reason);
    s.warned = true;
    if (!close_segment()) writer_error("recording stopped");
    return;
  }
  const uint32_t frame = snes_frame_counter;
  // True when this input does not follow from the last recorded one: the counter jumped, the state
  // generation changed or a state was loaded. Playback could not reach such a state by running
  // frames, so it needs a checkpoint.
  const bool need = frame != s.next_frame || RtlStateGeneration() != s.generation ||
                    s.load_sequence != s.recorded_load_sequence;
  const uint64_t budget = history_limit() < kSegmentBudget ? history_limit() : kSegmentBudget;
  // Asks for room for a checkpoint of the largest allowed size. With 16 MiB and a limit of 8 MiB,
  // another fits while the segment holds at most 8 MiB. The sum is signed because segment_bytes
  // may exceed a small history limit.
  const bool room = int64_t(budget) - int64_t(s.segment_bytes) >= int64_t(checkpoint_limit());
  // The open segment goes on if it has fewer than 600 rows and either no checkpoint is needed or
  // there is room for one. Otherwise a new segment opens, and its row count of 0 forces a
  // checkpoint below.
  if (!(s.recording && s.rows < kSegmentRows && (!need || room)) && !start_segment()) return;
  if ((s.rows == 0 || need) && !take_checkpoint()) return;
  s.generation = RtlStateGeneration();
  s.recorded_load_sequence = s.load_sequence;
  char settings[kTextBuffer] = {};
  if (s.game->settings_encoder && !s.game->settings_encoder(settings, sizeof settings)) {
    error_path("cannot encode replay settings");
    return;
  }
  settings[sizeof settings - 1] = 0;
  char line[kTextBuffer + 32];
  // The frame is decimal and the input word eight hex digits, as in "I 1200 00000081", followed by
  // the settings when there are any. play_input reads the same layout.
  snprintf(line, sizeof line, "I %u %08x%s%s\n", frame, *input, settings[0] ? " " : "", settings);
  if (!SnesReplayWriterLine(s.writer, line)) {
    writer_error("recording stopped");
    return;
  }
  s.next_frame = frame + 1;
  s.pending = true;
}

// Writes "<letter> <frame> <text>" from an encoder's buffer.
bool queue_record(char letter, const char* text) {
  char line[kTextBuffer + 32];
  // Runs after the frame, when the counter has normally advanced: the records that belong to input
  // 100 carry 101, which is the number playback expects.
  snprintf(line, sizeof line, "%c %u %s\n", letter, snes_frame_counter, text);
  return SnesReplayWriterLine(s.writer, line);
}

void record_frame_end() {
  // Zeroed, so a game without a checkpoint_parts callback hands the writer empty parts.
  SnesReplayPart parts[4] = {};
  if (s.game->checkpoint_parts) s.game->checkpoint_parts(parts);
  if (!SnesReplayWriterFrame(s.writer, snes_frame_counter, parts[0].data, parts[0].size, parts[1].data,
                             parts[1].size, parts[2].data, parts[2].size, parts[3].data, parts[3].size)) {
    writer_error("recording stopped");
    return;
  }
  if (s.game->execution_letter) {
    char text[kTextBuffer] = {};
    const bool encoded = s.game->execution_encoder && s.game->execution_encoder(text, sizeof text);
    text[sizeof text - 1] = 0;
    if (!encoded || !queue_record(s.game->execution_letter, text)) {
      writer_error("cannot write per-execution record");
      return;
    }
  }
  // Counted only once the frame's records are queued, so a failed frame does not count towards the
  // 600.
  ++s.rows;
  // Without a render letter the flag stays clear and SnesReplaySessionRendered does nothing.
  if (s.game->render_letter) s.awaiting_render = true;
}

void record_render(uint32_t c, uint32_t d) {
  char text[kTextBuffer] = {};
  const bool encoded = s.game->render_encoder && s.game->render_encoder(text, sizeof text, c, d);
  text[sizeof text - 1] = 0;
  if (!encoded || !queue_record(s.game->render_letter, text)) writer_error("cannot write render record");
}

// ---- Playback ----

enum class Read { kLine, kEnd, kError, kCut };

// One line of at most 511 characters that ends in a line feed; a carriage
// return before it is dropped.
Read read_line(FILE* f, std::string* line) {
  line->clear();
  for (;;) {
    const int c = getc(f);
    if (c == EOF) {
      if (ferror(f)) return Read::kError;
      // An end of file is clean only at a line boundary; leftover text without a line feed means
      // the file was cut.
      return line->empty() ? Read::kEnd : Read::kCut;
    }
    if (c == '\n') break;
    // Lets 512 characters through, so that 511 plus a carriage return still fit. The final test
    // refuses 512 characters that did not end in one.
    if (line->size() >= kLineMax + 1) return Read::kCut;
    line->push_back(char(c));
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return line->size() <= kLineMax ? Read::kLine : Read::kCut;
}

void skip_blanks(const char*& p) {
  while (*p == ' ' || *p == '\t') ++p;
}

// Unsigned decimal with a range check (no sign, no overflow).
bool scan_decimal(const char*& p, uint64_t max, uint64_t* out) {
  skip_blanks(p);
  if (*p < '0' || *p > '9') return false;
  uint64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    const uint64_t digit = uint64_t(*p - '0');
    // Tests before multiplying. For a maximum of 4294967295 and v = 429496729, digit 5 passes
    // because 4294967290 / 10 is 429496729, and digit 6 is refused because 4294967289 / 10 is one
    // less.
    if (v > (max - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *out = v;
  return true;
}

bool scan_hex32(const char*& p, uint32_t* out) {
  skip_blanks(p);
  uint64_t v = 0;
  int digits = 0;
  for (;; ++p, ++digits) {
    const char c = *p;
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) break;
    v = v * 16 + uint64_t(d);
    // Checked after every digit, so v stays far below 64 bits however many digits follow. Leading
    // zeros are accepted.
    if (v > 0xFFFFFFFFu) return false;
  }
  if (!digits) return false;
  *out = uint32_t(v);
  return true;
}

bool at_end(const char* p) {
  skip_blanks(p);
  return *p == 0;
}

// "<letter> <frame> <text>" for the expected frame; the text follows the
// blanks after the number.
bool record_matches(const std::string& line, char letter, uint32_t frame, const char** text) {
  // The text handed back points into `line`, so it must be used before that string is read into
  // again.
  if (line.size() < 2 || line[0] != letter || line[1] != ' ') return false;
  const char* p = line.c_str() + 2;
  uint64_t n;
  if (!scan_decimal(p, 0xFFFFFFFFu, &n) || n != frame) return false;
  skip_blanks(p);
  *text = p;
  return true;
}

bool open_playback_file(const char* path, FILE** out) {
  const int fd = platform_file_open_regular(path);
  if (fd < 0) return false;
  *out = fdopen(fd, "rb");
  // On success the stream owns the descriptor and fclose closes it, so it is closed here only when
  // fdopen failed.
  if (!*out) close(fd);
  return *out != nullptr;
}

const char* compare_header() {
  static const char* const kMismatch[6] = {
      "different replay format; use the recording's exact release",
      "different runtime build or target; use the recording's exact release and platform",
      "different source ROM",
      "different gameplay mods; enable the recording's set (its .mods.txt sidecar)",
      "different replay record layout",
      "different execution mode in replay header",
  };
  // Builds the header this session would write itself and compares it line by line, returning null
  // when all agree. The stream is then left at the first record.
  std::string expected;
  if (!build_header(&expected)) return "replay header too large";
  size_t at = 0;
  for (size_t index = 0; at < expected.size(); ++index) {
    const size_t end = expected.find('\n', at);
    const std::string want = expected.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? expected.size() : end + 1;
    std::string line;
    if (read_line(s.stream, &line) != Read::kLine) return "invalid or truncated replay header";
    if (line != want) return kMismatch[index < 5 ? index : 5];
  }
  if (snes_runahead_active()) return "replay requires run-ahead disabled";
  if (s.game->suspension_reason)
    if (const char* reason = s.game->suspension_reason()) return reason;
  // Opened only after the header matched, so a replay from another build or ROM is reported as
  // such and not as a missing sidecar.
  if (!open_playback_file((s.path + ".sav").c_str(), &s.states)) return "missing machine checkpoint sidecar";
  return nullptr;
}

// "S <offset> <length> <hash>": reads, proves and loads the checkpoint, then
// reads the line after it into `line`.
bool load_checkpoint(std::string* line) {
  const char* p = line->c_str() + 1;
  uint64_t offset, length;
  uint32_t hash;
  if (!scan_decimal(p, kSegmentBudget, &offset) || !scan_decimal(p, kSegmentBudget, &length) ||
      !scan_hex32(p, &hash) || !at_end(p))
    return false;
  // Both numbers are already at most 16 MiB, so the sum cannot overflow.
  if (length < 1 || offset + length > kSegmentBudget || length > checkpoint_limit()) return false;
  if (length > s.snapshot_capacity) {
    uint8_t* grown = static_cast<uint8_t*>(realloc(s.snapshot, length));
    if (!grown) return false;
    s.snapshot = grown;
    s.snapshot_capacity = length;
  }
  if (fseeko(s.states, off_t(offset), SEEK_SET) != 0 || fread(s.snapshot, 1, length, s.states) != length)
    return false;
  // The hash is compared first, so damaged bytes never reach the machine.
  if (SnesReplayHash(s.snapshot, length) != hash || !RtlLoadSnapshotFromMemory(s.snapshot, length)) return false;
  if (read_line(s.stream, line) != Read::kLine) return false;
  // A snapshot does not carry the frame counter: the checkpoint was taken
  // just before the input that follows it, so that input's frame is the
  // counter of the loaded machine.
  const char* q = line->c_str();
  uint64_t frame;
  if (*q == 'I' && (++q, scan_decimal(q, 0xFFFFFFFFu, &frame))) snes_frame_counter = uint32_t(frame);
  s.next_frame = snes_frame_counter;
  return true;
}

bool play_input(uint32_t* input) {
  if (s.finished || s.failed) return false;
  // The header is compared at the first input and not when the file is opened, because the ROM
  // identity is 0 until SnesReplaySessionRomLoaded has run.
  if (!s.loaded) {
    if (const char* error = compare_header()) {
      error_path(error);
      return false;
    }
    s.loaded = true;
  }
  std::string line;
  switch (read_line(s.stream, &line)) {
    case Read::kLine: break;
    case Read::kEnd:
      // An end of file with no completed frame proves nothing, so it counts as a failure and not
      // as a match.
      if (s.playback_rows == 0) {
        error_path("replay has no completed executions");
        return false;
      }
      s.finished = true;
      close_playback();
      fprintf(stderr, "[%s-replay] all recorded checkpoints matched (%u executions)\n", short_name(),
              s.playback_rows);
      fflush(stderr);
      return false;
    case Read::kError: error_path("input read failed"); return false;
    case Read::kCut: error_path("truncated or oversized replay record"); return false;
  }
  // An empty line reads as a zero character here, so it falls through to one of the errors below.
  // After a checkpoint, `line` holds the input record that followed it.
  if (line[0] == 'S') {
    if (!load_checkpoint(&line)) {
      error_path("missing, damaged or incompatible machine checkpoint");
      return false;
    }
  } else if (s.playback_rows == 0) {
    error_path("first input has no machine checkpoint");
    return false;
  }
  const char* p = line.c_str() + 1;
  uint64_t frame;
  uint32_t word;
  // Without a checkpoint the frame must follow the previous one; after a checkpoint next_frame was
  // just taken from this same line.
  if (line[0] != 'I' || !scan_decimal(p, 0xFFFFFFFFu, &frame) || !scan_hex32(p, &word) || frame != s.next_frame) {
    error_path("invalid input record or discontinuity without checkpoint");
    return false;
  }
  skip_blanks(p);
  // The rest of the line goes to the game to judge. Without a checker, leftover text is refused.
  const char* error = s.game->settings_checker ? s.game->settings_checker(p) : *p ? "unexpected settings" : nullptr;
  if (error) {
    error_path(error);
    return false;
  }
  *input = word;
  s.next_frame = uint32_t(frame) + 1;
  s.pending = true;
  return true;
}

void play_frame_end() {
  SnesReplayPart parts[4] = {};
  if (s.game->checkpoint_parts) s.game->checkpoint_parts(parts);
  uint32_t live[4];
  // A part without data is hashed with length 0, whatever size it gives.
  for (int i = 0; i < 4; ++i) live[i] = SnesReplayHash(parts[i].data, parts[i].data ? parts[i].size : 0);
  std::string line;
  uint64_t frame = 0;
  uint32_t recorded[4] = {};
  const char* p = line.c_str();
  bool ok = read_line(s.stream, &line) == Read::kLine && line[0] == 'H';
  if (ok) {
    p = line.c_str() + 1;
    ok = scan_decimal(p, 0xFFFFFFFFu, &frame);
    for (int i = 0; i < 4 && ok; ++i) ok = scan_hex32(p, &recorded[i]);
    ok = ok && at_end(p) && frame == s.next_frame;
  }
  if (!ok) {
    error_path("incomplete checkpoint after input (the original frame may have hung/crashed)");
    return;
  }
  // The counter is compared too: after the input for frame 100 it must stand at 101, even if the
  // hashes agree.
  if (snes_frame_counter != s.next_frame || memcmp(live, recorded, sizeof live) != 0) {
    fprintf(stderr,
            "[%s-replay] FIRST DIVERGENCE execution=%u frame=%u WRAM=%08x/%08x part1=%08x/%08x part2=%08x/%08x "
            "VRAM=%08x/%08x\n",
            short_name(), s.playback_rows, s.next_frame - 1, live[0], recorded[0], live[1], recorded[1], live[2],
            recorded[2], live[3], recorded[3]);
    if (RtlSaveSnapshot("replay-divergence.sav")) fprintf(stderr, "[%s-replay] saved replay-divergence.sav\n", short_name());
    error_path("checkpoint mismatch");
    return;
  }
  const char* text = nullptr;
  if (s.game->execution_letter) {
    // The records are read in the order in which record_frame_end and record_render queued them:
    // hashes, execution, render.
    if (read_line(s.stream, &line) != Read::kLine) {
      error_path("incomplete per-execution record (the original frame may have hung/crashed)");
      return;
    }
    if (!record_matches(line, s.game->execution_letter, s.next_frame, &text)) {
      error_path("invalid per-execution record");
      return;
    }
    if (s.game->execution_checker)
      if (const char* error = s.game->execution_checker(text)) {
        error_path(error);
        return;
      }
  }
  if (!s.game->render_letter) {
    // With no render record the frame is complete here; otherwise play_render counts it after
    // drawing.
    ++s.playback_rows;
    return;
  }
  if (read_line(s.stream, &line) != Read::kLine) {
    // Not an error yet: the frame is still drawn and checked, and play_render then reports the
    // missing record.
    s.incomplete_render = s.awaiting_render = true;
    return;
  }
  if (!record_matches(line, s.game->render_letter, s.next_frame, &text)) {
    error_path("invalid render record");
    return;
  }
  // The recorded values are handed over before the frame is drawn, and render_checker judges the
  // result in play_render.
  if (s.game->render_loader)
    if (const char* error = s.game->render_loader(text)) {
      error_path(error);
      return;
    }
  s.awaiting_render = true;
}

void play_render(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  if (s.game->render_checker)
    if (const char* error = s.game->render_checker(a, b, c, d)) {
      error_path(error);
      return;
    }
  if (s.incomplete_render) {
    s.incomplete_render = false;
    error_path("incomplete render record (the original raster may have hung/crashed)");
    return;
  }
  ++s.playback_rows;
}

// On failure the previous path stays in force, at first "config.ini".
bool resolve_config_path(const char* path) {
  char absolute[kConfigPathMax + 1];
  if (!path || !varlune_abspath(path, absolute, sizeof absolute)) {
    fprintf(stderr, "[%s-replay] cannot resolve configuration path %s\n", short_name(), path ? path : "(null)");
    return false;
  }
  s.config_path = absolute;
  return true;
}

}  // namespace

// Keeps 360 segments including the new one: opening 361 while the oldest is 1 drops segment 1 and
// leaves 2..361. The return value is the number dropped, whose files the caller has to remove.
uint32_t snes_replay_history_open(SnesReplayHistory* h) {
  const uint32_t first = h->oldest;
  ++h->segment;
  while (h->segment - h->oldest >= kSegmentsKept) drop_oldest(h);
  return h->oldest - first;
}

// Drops whole segments, oldest first, until the size fits. With a limit of 10, 9 held and 4 of
// them in the oldest, adding 3 drops that one and ends at 8. The current segment is never dropped,
// so a single one may exceed the limit.
uint32_t snes_replay_history_add(SnesReplayHistory* h, uint64_t size, uint64_t limit) {
  const uint32_t first = h->oldest;
  while (h->oldest < h->segment && h->bytes + size > limit) drop_oldest(h);
  h->bytes += size;
  h->sizes[h->segment % kSegmentsKept] += size;
  return h->oldest - first;
}

void SnesReplaySessionRegister(const SnesReplaySessionInfo* info) {
  s.game = info;
  // Makes recording_switch read the variable again, since the new game may have another prefix.
  s.env_record = -1;
  rtl_set_state_loaded_hook(info ? SnesReplaySessionStateLoaded : nullptr);
  // A feature that is already registered is not handed to the mod runtime twice.
  if (!info || !info->feature_id || s.registered_feature == info->feature_id) return;
  if (snes_mod_register_reset_callback(recording_reset) &&
      snes_mod_register_presentation_plugin(info->feature_id, recording_activate)) {
    s.registered_feature = info->feature_id;
  } else {
    fprintf(stderr, "[replay] unable to register Gameplay Diagnostics feature\n");
    s.feature_recording = false;
  }
}

const SnesReplaySessionInfo* SnesReplaySessionRegistered() { return s.game; }
bool SnesReplaySessionPlaying() { return s.playing; }
bool SnesReplaySessionFinished() { return s.finished; }
bool SnesReplaySessionFailed() { return s.failed; }
// The pointer belongs to the session's string and lasts only until the path changes.
const char* SnesReplaySessionPath() { return s.path.c_str(); }

bool SnesReplaySessionDiagnosticsEnabled() { return s.game && !s.playing && !s.failed && recording_switch(); }

void SnesReplaySessionStateLoaded() { ++s.load_sequence; }

// The identity stays 0 when no game is registered, so registration has to come before the ROM is
// loaded.
uint32_t SnesReplaySessionRomLoaded(const uint8_t* data, size_t size) {
  s.rom_identity = s.game && data && size ? SnesReplayHash(data, size) : 0;
  return s.rom_identity;
}

void SnesReplaySessionSetConfigPath(const char* path) { resolve_config_path(path); }

bool SnesReplaySessionParseArgs(int* argc, char** argv) {
  for (int i = 1; i < *argc; ++i) {
    if (strcmp(argv[i], "--config") == 0 && i + 1 < *argc) {
      // Steps over the value but leaves both words in argv, unlike --replay-diagnostic, which is
      // taken out.
      resolve_config_path(argv[++i]);
    } else if (strcmp(argv[i], "--replay-diagnostic") == 0) {
      if (i + 1 >= *argc || !SnesReplaySessionPlayback(argv[i + 1])) return false;
      // Moves the rest down by two, including the null after the last argument. Stepping `i` back
      // then examines the argument that landed in this slot.
      for (int j = i; j + 2 <= *argc; ++j) argv[j] = argv[j + 2];
      *argc -= 2;
      --i;
    }
  }
  if (s.playing) {
    // Checked after the whole line was read, so the options conflict in whichever order they are
    // given.
    for (int i = 1; i < *argc; ++i)
      if (strcmp(argv[i], "--resume-state") == 0 || strcmp(argv[i], "--script") == 0) {
        fprintf(stderr, "Replay playback cannot be combined with --resume-state or --script.\n");
        SnesReplaySessionShutdown();
        return false;
      }
  } else if (s.game) {
    recording_switch();
    // Prepares the name early unless the variable forbids recording. The result may be ignored
    // because start_segment tries again.
    if (s.env_record != 0) prepare_stem();
  }
  return true;
}

bool SnesReplaySessionPlayback(const char* path) {
  // A session plays or records, not both, so an open recording is finished first.
  if (s.recording || s.writer) {
    close_segment();
    SnesReplayWriterDestroy(s.writer);
    s.writer = nullptr;
  }
  // Set before the checks below, so that a replay that cannot be opened still gives exit code 2.
  s.playing = true;
  s.loaded = s.failed = s.finished = false;
  s.playback_rows = 0;
  close_playback();
  if (!s.game) {
    error_path("this build has no Gameplay Diagnostics replay");
    return false;
  }
  char absolute[kPathMax + 1];
  if (!path || !varlune_abspath(path, absolute, sizeof absolute)) {
    error_path("invalid replay path");
    return false;
  }
  s.path = absolute;
  if (!open_playback_file(absolute, &s.stream)) {
    error_path("cannot open replay");
    return false;
  }
  return true;
}

void SnesReplaySessionShutdown() {
  // Noted before closing, because close_segment can set `failed` without printing anything.
  const bool reported = s.failed;
  close_segment();
  s.awaiting_render = s.pending = false;
  s.rows = 0;
  if (s.writer) {
    const char* message = SnesReplayWriterDestroy(s.writer);
    s.writer = nullptr;
    // A failure already reported by the error path is not told twice.
    if (message && !reported) {
      fprintf(stderr, "[%s-replay] %s; capture stopped\n", short_name(), message);
      fflush(stderr);
    }
    if (message) s.failed = true;
  }
  free(s.snapshot);
  s.snapshot = nullptr;
  s.snapshot_capacity = 0;
}

// Playback gives 2 unless it reached the end with every frame matching, so stopping early counts
// as a failure. A failed recording leaves the code unchanged.
int SnesReplaySessionExitCode(int code) { return s.playing && (s.failed || !s.finished) ? 2 : code; }

// False tells the host that playback has no input to give, because it finished or failed.
// Recording returns true even when capture failed, so the game goes on.
bool SnesReplaySessionBegin(uint32_t* input) {
  if (!s.game) return true;
  if (s.playing) return play_input(input);
  // During netplay the time spent is reported, as opening a segment or saving a checkpoint can
  // hold up a frame.
  const bool timed = snes_netplay_active() != 0;
  const uint64_t start = timed ? platform_monotonic_ms() : 0;
  record_input(input);
  if (timed) snes_netplay_note_slow_operation("replay_begin", platform_monotonic_ms() - start);
  return true;
}

void SnesReplaySessionEnd() {
  // Without an accepted input there is nothing to complete, so frames passed over while capture is
  // suspended end here.
  if (!s.game || !s.pending || s.failed || s.finished) return;
  s.pending = false;
  if (s.playing) {
    play_frame_end();
    return;
  }
  const bool timed = snes_netplay_active() != 0;
  const uint64_t start = timed ? platform_monotonic_ms() : 0;
  record_frame_end();
  if (timed) snes_netplay_note_slow_operation("replay_end", platform_monotonic_ms() - start);
}

void SnesReplaySessionRendered(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  if (!s.game || !s.awaiting_render || s.failed || s.finished) return;
  // Cleared first, so a second drawing of the same frame is neither recorded nor checked.
  s.awaiting_render = false;
  if (s.playing) {
    play_render(a, b, c, d);
  } else {
    record_render(c, d);
  }
}

void snes_replay_session_reset_for_tests() {
  // Session's destructor does not close the files, end the writer or free the snapshot, so this
  // must run before the object is rebuilt.
  SnesReplaySessionShutdown();
  const std::string feature = s.registered_feature;
  s.~Session();
  new (&s) Session();
  // The mod runtime keeps the plugin it was given; so does the session.
  s.registered_feature = feature;
}
