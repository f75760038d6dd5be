// The replay session: what a recording writes (header, checkpoints, inputs,
// frame hashes, records, sidecars), when segments roll and checkpoints are
// taken, how failures stop recording without stopping play, and how
// playback proves a segment or names its first divergence.
#include "overlays/replay.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/replay_flat.h"
#include "base/paths.h"
#include "mods/exchange/netplay_set.h"
#include "mods/runtime/hooks.h"
#include "mods/runtime/runtime_state.h"
#include "overlay_machine.h"
#include "overlays/runahead.h"
#include "platform/fs.h"
#include "ppu/ppu.h"
#include "runtime/machine/snes.h"
#include "runtime/state/snapshot.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, not an error; tests that depend on the
// content check for that themselves.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary and closes at the end of the statement, so the file is complete when
// this returns.
void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    // Without a final newline, end is npos and substr takes the rest of the text. A final newline
    // adds no empty line: "a\nb\n" gives two.
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// Ends every line with a newline, the last one too; a test that wants a replay cut inside a line
// has to remove that character afterwards.
std::string join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Small slices, so that hand-driven executions outrun no writer.
void small_parts(SnesReplayPart parts[4]) {
  // The order matters: frame_line writes the four hashes of an H line in this order, and the
  // divergence message starts with the first one, WRAM. The pointers go into the live machine, so
  // one must exist when this is called.
  parts[0] = {g_ram, 256};
  parts[1] = {g_ppu->cgram, sizeof g_ppu->cgram};
  parts[2] = {g_ppu->oam, sizeof g_ppu->oam};
  parts[3] = {g_ppu->vram, 256};
}

// Carries the recorded value from render_load to render_check; the loader has to run first for
// each rendered frame.
uint32_t g_render_c = 0;
bool g_switch = true;
// When set, render_check returns this text whatever the values are, which lets a test force a
// render failure.
const char* g_render_error = nullptr;

bool settings_encode(char* buffer, size_t size) { return snprintf(buffer, size, "speed=1") > 0; }
// The checkers share one convention: null means a match, other text is the reason that playback
// prints.
const char* settings_check(const char* text) { return strcmp(text, "speed=1") == 0 ? nullptr : "settings differ"; }
bool execution_encode(char* buffer, size_t size) {
  return snprintf(buffer, size, "ram10=%02x", g_ram[0x10]) > 0;
}
// Formats the record again from the current RAM and compares the texts, so it passes only if
// playback calls it at the same point of the frame as recording called the encoder.
const char* execution_check(const char* text) {
  char want[16];
  snprintf(want, sizeof want, "ram10=%02x", g_ram[0x10]);
  return strcmp(text, want) == 0 ? nullptr : "per-execution record differs";
}
bool render_encode(char* buffer, size_t size, uint32_t c, uint32_t d) {
  return snprintf(buffer, size, "%u %u", c, d) > 0;
}
// Reads only the first number of the R line, so a difference in the second one is not noticed by
// this checker.
const char* render_load(const char* text) { return sscanf(text, "%u", &g_render_c) == 1 ? nullptr : "bad render"; }
const char* render_check(uint32_t, uint32_t, uint32_t c, uint32_t) {
  return g_render_error ? g_render_error : c == g_render_c ? nullptr : "render differs";
}
bool switch_fn() { return g_switch; }

SnesReplaySessionInfo plain_info() {
  SnesReplaySessionInfo info{};
  info.short_name = "test";
  info.header_magic = "TESTREPLAY";
  info.header_version = 3;
  info.checkpoint_parts = small_parts;
  return info;
}

SnesReplaySessionInfo lettered_info() {
  SnesReplaySessionInfo info = plain_info();
  info.settings_text = "MODE fast\n";
  info.settings_encoder = settings_encode;
  info.settings_checker = settings_check;
  info.execution_letter = 'E';
  info.execution_encoder = execution_encode;
  info.execution_checker = execution_check;
  info.render_letter = 'R';
  info.render_encoder = render_encode;
  info.render_loader = render_load;
  info.render_checker = render_check;
  return info;
}

// Ties the session to the frame driver: Begin runs before the frame and may replace the input
// word, which is how playback delivers recorded input, and End runs after it.
void wrap_session(SnesGameInfo* info) {
  info->pre_frame = [](uint32_t* input) { return SnesReplaySessionBegin(input); };
  info->post_frame = [] { SnesReplaySessionEnd(); };
}

// Gives each test a folder, a freshly reset session and a running machine. The usual path is
// start, then step or frames, then Shutdown, after which the files can be read or played back.
// Session and environment are global to the process, so both are reset on the way in and on the
// way out.
class ReplaySession : public testing::Test {
 protected:
  void SetUp() override {
    // Process number and test name keep tests that run at the same time out of each other's
    // folders.
    dir_ = fs::path(testing::TempDir()) /
           ("replay_" + std::to_string(getpid()) + "_" + testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "logs");
    for (const char* key : {"VARLUNE_REPLAY_RECORD", "VARLUNE_REPLAY_HISTORY_MIB", "VARLUNE_REPLAY_DIR"})
      unsetenv(key);
    setenv("VARLUNE_REPLAY_DIR", (dir_ / "logs").c_str(), 1);
    // Comes after the environment is set and before the machine is built, since the machine's
    // frames already call into the session.
    snes_replay_session_reset_for_tests();
    g_switch = true;
    g_render_error = nullptr;
    // The beam frame driver: its whole state is the machine's, so a
    // checkpoint brings a frame back exactly.
    machine_ = std::make_unique<OverlayMachine>(true, wrap_session);
    put(dir_ / "config.ini", "[General]\nAutosave = 0\n");
    SnesReplaySessionSetConfigPath((dir_ / "config.ini").c_str());
  }
  void TearDown() override {
    // The session goes first: its descriptor's parts point into the memory of the machine
    // destroyed below.
    snes_replay_session_reset_for_tests();
    snes_runahead_set_frames(0);
    platform_fs_set_fault_hook(nullptr);
    machine_.reset();
    for (const char* key : {"VARLUNE_REPLAY_RECORD", "VARLUNE_REPLAY_HISTORY_MIB", "VARLUNE_REPLAY_DIR", "TEMP"})
      unsetenv(key);
    // After a failure the folder stays, so the replay files can be looked at.
    if (!HasFailure()) fs::remove_all(dir_);
  }

  void start(const SnesReplaySessionInfo& info, const char* record = "1") {
    // The session is given an address, so the descriptor is copied into the fixture, where it
    // outlives the caller's local. A null record leaves the variable alone, and the descriptor's
    // own switch or feature then decides.
    info_ = info;
    if (record) setenv("VARLUNE_REPLAY_RECORD", record, 1);
    SnesReplaySessionRegister(&info_);
  }

  // One execution by hand: Begin, the frame counter moves on, End.
  bool step(uint32_t word = 0) {
    uint32_t w = word;
    if (!SnesReplaySessionBegin(&w)) return false;
    ++snes_frame_counter;
    SnesReplaySessionEnd();
    return true;
  }

  // Real frames with inputs that leave traces in work RAM; renders when the
  // descriptor has a render letter.
  void frames(int n) {
    for (int i = 0; i < n; ++i) {
      // The words repeat as 0x8000, 0x80, 0x80, so the second recorded input is 00000080.
      RtlRunFrame(i % 3 ? 0x80u : 0x8000u);
      if (info_.render_letter) SnesReplaySessionRendered(1, 2, 10u + uint32_t(i), 7);
    }
  }

  std::string segment(int n) const {
    const std::string first = SnesReplaySessionPath();
    char number[16];
    snprintf(number, sizeof number, "%06d", n);
    // Swaps the segment number in the current path. "000001.replay" is 13 characters, so the
    // prefix stays the same whichever segment is open when this is called.
    return first.substr(0, first.size() - 13) + number + ".replay";
  }

  // Plays `path` back (the session starts afresh), rendering like `frames`;
  // the session's standard error.
  std::string play(const std::string& path, int max_frames = 40) {
    // The order counts: the reset drops the recording session, and the variable must be gone
    // before registering, or the new session would be set to record.
    snes_replay_session_reset_for_tests();
    unsetenv("VARLUNE_REPLAY_RECORD");
    SnesReplaySessionRegister(&info_);
    testing::internal::CaptureStderr();
    if (SnesReplaySessionPlayback(path.c_str()))
      for (int i = 0; i < max_frames && !SnesReplaySessionFinished() && !SnesReplaySessionFailed(); ++i) {
        // The 0 is only a placeholder; Begin puts the recorded word in its place.
        RtlRunFrame(0);
        if (info_.render_letter) SnesReplaySessionRendered(1, 2, 10u + uint32_t(i), 7);
      }
    return testing::internal::GetCapturedStderr();
  }

  fs::path dir_;
  SnesReplaySessionInfo info_{};
  std::unique_ptr<OverlayMachine> machine_;
};

std::string hash_hex(const void* data, size_t size) {
  char text[16];
  snprintf(text, sizeof text, "%08x", SnesReplayHash(data, size));
  return text;
}

std::string frame_line() {
  // Hashes the machine as it is now, so it has to be called after the frame to be described and
  // before the next one.
  SnesReplayPart p[4];
  small_parts(p);
  std::string line = "H " + std::to_string(snes_frame_counter);
  for (const SnesReplayPart& part : p) line += " " + hash_hex(part.data, part.size);
  return line;
}

TEST_F(ReplaySession, RecordingWritesTheHeaderCheckpointInputsHashesAndSidecars) {
  start(lettered_info());
  const uint8_t rom[] = {1, 2, 3};
  const std::string rom_hash = hash_hex(rom, 3);
  // The ROM is announced before the first frame, because the first execution opens the segment and
  // its header carries this hash.
  EXPECT_EQ(SnesReplaySessionRomLoaded(rom, 3), SnesReplayHash(rom, 3));
  testing::internal::CaptureStderr();
  // Expected frame numbers are counted from here, so the test does not depend on where the counter
  // starts.
  const uint32_t base = snes_frame_counter;
  const std::string f0 = std::to_string(base), f1 = std::to_string(base + 1), f2 = std::to_string(base + 2);
  std::vector<std::string> expected_h, expected_e;
  for (uint32_t i = 0; i < 2; ++i) {
    RtlRunFrame(5 + i);
    expected_h.push_back(frame_line());
    char e[32];
    snprintf(e, sizeof e, "E %u ram10=%02x", snes_frame_counter, g_ram[0x10]);
    expected_e.push_back(e);
    // Comes after the frame has ended, so its R line follows H and E and carries the new frame
    // count. Only the last two numbers are written, not the 1 and 2.
    SnesReplaySessionRendered(1, 2, 30 + i, 40 + i);
  }
  const std::string path = SnesReplaySessionPath();
  // Shutdown waits for the background writer; the files are compared only after it.
  SnesReplaySessionShutdown();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[test-replay] recording " + path +
                     " (Gameplay Diagnostics; background writer; up to one hour / 256 MiB checkpoints; attach every "
                     "segment and sidecar of the session)\n");
  EXPECT_TRUE(std::regex_match(path, std::regex(".*/logs/test-replay-[0-9]{8}-[0-9]{6}-" +
                                                std::to_string(getpid()) + "-000001\\.replay")))
      << path;

  const std::string sav = slurp(path + ".sav");
  ASSERT_FALSE(sav.empty());
  char mods[256];
  const int32_t mods_length = snes_mod_runtime_effective_set_c(mods, sizeof mods);
  ASSERT_TRUE(mods_length > 0 && mods_length < 256);
  const std::string header = "TESTREPLAY 3\nBUILD dev\nROM " + rom_hash + "\nMODS " +
                             hash_hex(mods, size_t(mods_length)) + "\nRECORDS ER\nMODE fast\n";
  // There is one checkpoint, so it starts at offset 0 and its S line gives the size and hash of
  // the whole .sav file. Then each execution adds I, H, E and R in that order.
  const std::string body = "S 0 " + std::to_string(sav.size()) + " " + hash_hex(sav.data(), sav.size()) + "\n" +
                           "I " + f0 + " 00000005 speed=1\n" + expected_h[0] + "\n" + expected_e[0] + "\nR " + f1 +
                           " 30 40\n" + "I " + f1 + " 00000006 speed=1\n" + expected_h[1] + "\n" + expected_e[1] +
                           "\nR " + f2 + " 31 41\n";
  EXPECT_EQ(slurp(path), header + body);
  EXPECT_EQ(slurp(path + ".config.ini"), slurp(dir_ / "config.ini"));
  EXPECT_EQ(slurp(path + ".mods.txt"), std::string(mods, size_t(mods_length)));
  // The mod selection is copied only when the executable has one beside it.
  char manifest[kHostExePathMax + 32];
  ASSERT_TRUE(varlune_exe_dir_path("mods/preloaded/state.toml", manifest, sizeof manifest));
  EXPECT_EQ(fs::exists(path + ".mods.toml"), fs::exists(manifest));
}

TEST_F(ReplaySession, RecordingSwitch) {
  // The first character decides: a leading 0 turns recording off, even in "0-please", while
  // "false" turns it on. A variable that is set this way beats the descriptor's function, and
  // without a variable the function's answer counts.
  const struct {
    const char* env;  // null: not set
    bool function;    // the descriptor's own answer
    bool enabled;
  } cases[] = {
      {"0", true, false},     {"0-please", true, false}, {"false", false, true},
      {"1", false, true},     {nullptr, true, true},     {nullptr, false, false},
      {"", true, true},
  };
  for (const auto& c : cases) {
    snes_replay_session_reset_for_tests();
    g_switch = c.function;
    SnesReplaySessionInfo info = plain_info();
    info.recording_enabled = switch_fn;
    info_ = info;
    if (c.env) {
      setenv("VARLUNE_REPLAY_RECORD", c.env, 1);
    } else {
      unsetenv("VARLUNE_REPLAY_RECORD");
    }
    SnesReplaySessionRegister(&info_);
    EXPECT_EQ(SnesReplaySessionDiagnosticsEnabled(), c.enabled) << (c.env ? c.env : "(unset)") << " " << c.function;
  }
  snes_replay_session_reset_for_tests();
  EXPECT_FALSE(SnesReplaySessionDiagnosticsEnabled()) << "no descriptor";
}

TEST_F(ReplaySession, TheModRuntimesFeatureSwitchesRecording) {
  SnesReplaySessionInfo info = plain_info();
  info.feature_id = "test.diagnostics";
  start(info, nullptr);
  EXPECT_FALSE(SnesReplaySessionDiagnosticsEnabled());
  // Asserted first because the at() calls below throw when the feature is not registered.
  ASSERT_TRUE(Varlune::registered_plugins().count("test.diagnostics"));
  EXPECT_TRUE(Varlune::registered_plugins().at("test.diagnostics").presentation);
  // Does what the mod runtime does when the feature is enabled; registering alone must leave
  // recording off.
  Varlune::registered_plugins().at("test.diagnostics").activate();
  EXPECT_TRUE(SnesReplaySessionDiagnosticsEnabled());
  testing::internal::CaptureStderr();
  EXPECT_TRUE(step());
  SnesReplaySessionShutdown();
  EXPECT_TRUE(has(testing::internal::GetCapturedStderr(), "[test-replay] recording "));
  EXPECT_TRUE(fs::exists(SnesReplaySessionPath()));
  // A variable starting with 0 wins over the feature.
  setenv("VARLUNE_REPLAY_RECORD", "0", 1);
  SnesReplaySessionRegister(&info_);
  EXPECT_FALSE(SnesReplaySessionDiagnosticsEnabled());
  unsetenv("VARLUNE_REPLAY_RECORD");
  SnesReplaySessionRegister(&info_);
  for (Varlune::ResetCallback reset : Varlune::reset_callbacks()) reset();
  EXPECT_FALSE(SnesReplaySessionDiagnosticsEnabled()) << "reset by the mod runtime";
  // The list is global to the process, so it is emptied rather than left to later tests.
  Varlune::reset_callbacks().clear();
}

TEST_F(ReplaySession, HistoryLimitFromTheEnvironment) {
  // Only a plain decimal number from 2 to 256 is taken. Trailing text, a leading space and values
  // out of range all give 256; "1" is not raised to 2.
  const struct {
    const char* value;
    unsigned mib;
  } cases[] = {{"1", 256}, {"257", 256}, {"8x", 256}, {"2", 2}, {"256", 256}, {"99999999999999999999", 256}, {" 4", 256}};
  for (const auto& c : cases) {
    snes_replay_session_reset_for_tests();
    setenv("VARLUNE_REPLAY_HISTORY_MIB", c.value, 1);
    start(plain_info());
    testing::internal::CaptureStderr();
    step();
    SnesReplaySessionShutdown();
    // The notice printed when recording begins is the only place where the limit in force can be
    // read, so each row has to run one execution.
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has(err, "up to one hour / " + std::to_string(c.mib) + " MiB checkpoints")) << c.value << ": " << err;
  }
}

TEST_F(ReplaySession, SegmentsRollAfter600ExecutionsWithAFreshCheckpoint) {
  start(plain_info());
  const uint32_t base = snes_frame_counter;
  // The first 600 executions fill segment 1 and number 601 opens segment 2.
  for (int i = 0; i < 601; ++i) ASSERT_TRUE(step(uint32_t(i)));
  const std::string second = SnesReplaySessionPath();
  SnesReplaySessionShutdown();
  EXPECT_FALSE(SnesReplaySessionFailed());
  const std::vector<std::string> first = lines_of(slurp(segment(1)));
  ASSERT_EQ(first.size(), 5u + 1 + 1200);
  EXPECT_EQ(first[6], "I " + std::to_string(base) + " 00000000");
  EXPECT_EQ(first.back().substr(0, 2 + std::to_string(base + 600).size()), "H " + std::to_string(base + 600));
  EXPECT_EQ(second, segment(2));
  const std::vector<std::string> next = lines_of(slurp(second));
  ASSERT_EQ(next.size(), 5u + 3);
  EXPECT_EQ(next[5].substr(0, 2), "S ");
  // The input words are the loop numbers, so the first one in segment 2 is 600, or 258 in
  // hexadecimal.
  EXPECT_EQ(next[6], "I " + std::to_string(base + 600) + " 00000258");
}

TEST_F(ReplaySession, HistoryRemovesTheOldestSegmentsFiveFiles) {
  // A checkpoint limit that leaves no room for a second checkpoint in a
  // segment: every state load starts a segment. `kept` checkpoints of this
  // machine fit in 2 MiB, one more does not.
  setenv("VARLUNE_REPLAY_HISTORY_MIB", "2", 1);
  SnesReplaySessionInfo info = plain_info();
  info.checkpoint_limit = (16u << 20) - 100000;
  start(info);
  ASSERT_TRUE(step());
  const std::string first = SnesReplaySessionPath();
  // With a null buffer the call only returns the size.
  const size_t size = size_t(RtlSaveSnapshotToMemory(nullptr, 0));
  // For example, a snapshot of 500,000 bytes would fit four times into 2,097,152. The first step
  // and the loop together open kept + 1 segments, one more than fits, so exactly segment 1 has to
  // go.
  const size_t kept = (2u << 20) / size;
  ASSERT_GE(kept, 1u) << size;
  // A stand-in for the mod selection, so that all five files exist.
  put(first + ".mods.toml", "x");
  for (size_t i = 0; i < kept; ++i) {
    SnesReplaySessionStateLoaded();
    ASSERT_TRUE(step());
  }
  EXPECT_EQ(SnesReplaySessionPath(), segment(int(kept) + 1));
  SnesReplaySessionShutdown();
  for (const char* suffix : {"", ".sav", ".config.ini", ".mods.toml", ".mods.txt"})
    EXPECT_FALSE(fs::exists(first + suffix)) << suffix;
  // Removal stops as soon as the rest fits: segment 2 keeps its files.
  EXPECT_TRUE(fs::exists(segment(2)));
  EXPECT_TRUE(fs::exists(segment(2) + ".sav"));
}

TEST(ReplayHistory, AtMost360SegmentsAndTheLimitInBytes) {
  SnesReplayHistory h;
  // Returns 0 while nothing has to be removed, up to and including segment 360.
  for (int i = 1; i <= 360; ++i) ASSERT_EQ(snes_replay_history_open(&h), 0u) << i;
  EXPECT_EQ(snes_replay_history_open(&h), 1u) << "segment 361 removes segment 1";
  EXPECT_EQ(h.oldest, 2u);
  EXPECT_EQ(h.segment, 361u);

  SnesReplayHistory b;
  snes_replay_history_open(&b);
  EXPECT_EQ(snes_replay_history_add(&b, 600, 1000), 0u);
  // 1,200 bytes are over the limit of 1,000, but segment 1 is still the one being written, so it
  // stays.
  EXPECT_EQ(snes_replay_history_add(&b, 600, 1000), 0u) << "the newest segment is never dropped";
  snes_replay_history_open(&b);
  snes_replay_history_open(&b);
  // The total is now 1,300. Dropping segment 1 takes away its 1,200 and leaves the 100 just added
  // to segment 3; segment 2 holds nothing.
  EXPECT_EQ(snes_replay_history_add(&b, 100, 1000), 1u) << "1,300 bytes leave with segment 1";
  EXPECT_EQ(b.oldest, 2u);
  EXPECT_EQ(b.bytes, 100u);
}

TEST_F(ReplaySession, DiscontinuitiesTakeACheckpoint) {
  // A limit of 0 leaves the session's own default, which has room for another checkpoint in the
  // same segment. With the tight limit the checkpoint has to open a new one.
  const struct {
    const char* name;
    uint64_t checkpoint_limit;
    std::function<void()> between;
    bool new_segment;
  } cases[] = {
      {"state load", 0, [] { SnesReplaySessionStateLoaded(); }, false},
      {"state load without room", (16u << 20) - 100000, [] { SnesReplaySessionStateLoaded(); }, true},
      {"frame counter jump", 0, [] { snes_frame_counter += 5; }, false},
      {"reset", 0, [] { RtlReset(1); }, false},
  };
  for (const auto& c : cases) {
    snes_replay_session_reset_for_tests();
    // Each row starts with an empty folder, so files of the previous row cannot pass for its own.
    fs::remove_all(dir_ / "logs");
    fs::create_directories(dir_ / "logs");
    SnesReplaySessionInfo info = plain_info();
    info.checkpoint_limit = c.checkpoint_limit;
    start(info);
    step();
    step();
    // Runs between the End of one execution and the Begin of the next, where a jump in state has
    // to be noticed.
    c.between();
    step();
    const std::string last = SnesReplaySessionPath();
    SnesReplaySessionShutdown();
    const std::vector<std::string> one = lines_of(slurp(segment(1)));
    ASSERT_GE(one.size(), 10u) << c.name;
    EXPECT_EQ(last != segment(1), c.new_segment) << c.name;
    const std::string third = c.new_segment ? lines_of(slurp(last))[5] : one[10];
    EXPECT_EQ(third.substr(0, 2), "S ") << c.name;
  }
}

TEST_F(ReplaySession, RunAheadSuspendsRecordingWithOneNotice) {
  start(plain_info());
  snes_runahead_set_frames(1);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(step());
  EXPECT_TRUE(step());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(has(err, "[test-replay] capture suspended: run-ahead or speculative rendering is active\n")) << err;
  // First and last occurrence are at the same place, so two suspended steps gave one notice.
  EXPECT_EQ(err.find("capture suspended"), err.rfind("capture suspended"));
  // No segment was opened while suspended, so there is no path yet.
  EXPECT_STREQ(SnesReplaySessionPath(), "");
  snes_runahead_set_frames(0);
  EXPECT_TRUE(step());
  EXPECT_STRNE(SnesReplaySessionPath(), "") << "recording resumes";
}

TEST_F(ReplaySession, FailuresStopRecordingOnceAndPlayGoesOn) {
  // A regular file standing where the folder should be, so creating the folder fails.
  const fs::path file = dir_ / "a-file";
  put(file, "x");
  const struct {
    const char* name;
    std::function<void(SnesReplaySessionInfo*)> set_up;
    std::string message;
  } cases[] = {
      {"folder", [&](SnesReplaySessionInfo*) { setenv("VARLUNE_REPLAY_DIR", file.c_str(), 1); },
       "[test-replay] (no segment): cannot create replay directory\n"},
      {"long folder", [&](SnesReplaySessionInfo*) { setenv("VARLUNE_REPLAY_DIR", std::string(1100, 'd').c_str(), 1); },
       "[test-replay] (no segment): cannot create replay directory\n"},
      {"checkpoint limit", [](SnesReplaySessionInfo* info) { info->checkpoint_limit = 1000; },
       ": cannot serialize machine checkpoint\n"},
      {"settings", [](SnesReplaySessionInfo* info) { info->settings_encoder = [](char*, size_t) { return false; }; },
       ": cannot encode replay settings\n"},
  };
  for (const auto& c : cases) {
    snes_replay_session_reset_for_tests();
    setenv("VARLUNE_REPLAY_DIR", (dir_ / "logs").c_str(), 1);
    SnesReplaySessionInfo info = plain_info();
    info.recording_enabled = switch_fn;
    // Runs after the working folder is set, so that a row may replace it.
    c.set_up(&info);
    start(info, nullptr);
    g_switch = true;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(step()) << c.name;
    // The second step must neither fail nor print again; the line count below covers both steps.
    EXPECT_TRUE(step()) << c.name;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(SnesReplaySessionFailed()) << c.name;
    EXPECT_TRUE(err.ends_with(c.message)) << c.name << ": " << err;
    // Failures before a segment is open print one line. The others come after the "recording"
    // notice, which makes two.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), c.message.starts_with("[") ? 1 : 2) << c.name << err;
  }
  // Switching recording off and on starts again once the cause is gone.
  setenv("VARLUNE_REPLAY_DIR", (dir_ / "logs").c_str(), 1);
  info_.settings_encoder = nullptr;
  // The step with the switch off is needed: a failed recording stays stopped until it has been off
  // once.
  g_switch = false;
  EXPECT_TRUE(step());
  g_switch = true;
  EXPECT_TRUE(step());
  EXPECT_FALSE(SnesReplaySessionFailed());
  SnesReplaySessionShutdown();
  EXPECT_TRUE(fs::exists(SnesReplaySessionPath()));
}

TEST_F(ReplaySession, AFullDiskStopsRecordingWithTheWritersMessage) {
  start(plain_info());
  ASSERT_TRUE(step());
  // Segment 2's checkpoint file lands on a device that is always full.
  const std::string next = segment(2);
  // Placed before segment 2 exists, so the writer opens the device by the name it would use
  // anyway. Every write to /dev/full fails as if no space were left.
  ASSERT_EQ(symlink("/dev/full", (next + ".sav").c_str()), 0);
  testing::internal::CaptureStderr();
  // Up to the last execution of segment 2: the writer's failure comes back
  // at one of them, or at the latest when the session shuts down.
  for (int i = 0; i < 1199 && !SnesReplaySessionFailed(); ++i) {
    ASSERT_TRUE(step());
    // Execution 601, at i = 599, is the first of segment 2. From there on the loop gives up its
    // time slice, so the writer thread has a chance to fail and report.
    if (i >= 599) std::this_thread::yield();
  }
  SnesReplaySessionShutdown();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(SnesReplaySessionFailed());
  // Which text appears depends on timing: one names the segment when an execution picks up the
  // failure, the other comes from the shutdown.
  EXPECT_TRUE(err == "[test-replay] " + next + ": replay file write failed\n" ||
              err == "[test-replay] replay file write failed; capture stopped\n")
      << err;
}

TEST_F(ReplaySession, TheProbeNeverFollowsALink) {
  const fs::path victim = dir_ / "victim";
  put(victim, "keep");
  // The link has the name of the file used to test whether the folder can be written. Opening it
  // through the link would change the victim's "keep", so recording must refuse the folder
  // instead.
  ASSERT_EQ(symlink(victim.c_str(), (dir_ / "logs" / (".test-replay-" + std::to_string(getpid()))).c_str()), 0);
  start(plain_info());
  testing::internal::CaptureStderr();
  EXPECT_TRUE(step());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[test-replay] (no segment): cannot create replay directory\n");
  EXPECT_EQ(slurp(victim), "keep");
}

std::string g_exe_logs;
// A non-zero result makes the operation fail with that error and 0 lets it go on. The hook is a
// plain function pointer, so the path it refuses is kept in a global.
int refuse_exe_logs(PlatformFsOp op, const char* path) {
  return op == kPlatformFsMkdir && path && g_exe_logs == path ? EACCES : 0;
}

TEST_F(ReplaySession, TheTemporaryFolderIsUsedOnlyWhenItIsOurs) {
  char logs[kHostExePathMax + 8];
  ASSERT_TRUE(varlune_exe_dir_path("logs", logs, sizeof logs));
  g_exe_logs = logs;
  platform_fs_set_fault_hook(refuse_exe_logs);
  // With no folder variable and the log folder beside the executable refused, only the temporary
  // folder is left to try.
  unsetenv("VARLUNE_REPLAY_DIR");
  const fs::path temp = dir_ / "tmp", elsewhere = dir_ / "elsewhere";
  fs::create_directories(temp);
  fs::create_directories(elsewhere);
  setenv("TEMP", temp.c_str(), 1);

  // Someone else's link in the shared folder: not used, nothing written there.
  ASSERT_EQ(symlink(elsewhere.c_str(), (temp / "Varlune").c_str()), 0);
  start(plain_info());
  testing::internal::CaptureStderr();
  EXPECT_TRUE(step());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[test-replay] (no segment): cannot create replay directory\n");
  EXPECT_TRUE(fs::is_empty(elsewhere));

  fs::remove(temp / "Varlune");
  // The refusal above stopped recording, so the session has to start afresh before the folder is
  // tried again.
  snes_replay_session_reset_for_tests();
  start(plain_info());
  EXPECT_TRUE(step());
  EXPECT_EQ(fs::path(SnesReplaySessionPath()).parent_path(), temp / "Varlune" / "logs");
  for (const fs::path& folder : {temp / "Varlune", temp / "Varlune" / "logs"}) {
    struct stat st;
    // lstat looks at the entry itself, so a link in place of the folder would not pass with its
    // target's mode.
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
}

TEST_F(ReplaySession, PlaybackProvesEveryExecution) {
  start(lettered_info());
  frames(6);
  const std::string path = SnesReplaySessionPath();
  SnesReplaySessionShutdown();
  g_ram[0x10] ^= 0x55;  // the checkpoint brings the machine back
  const std::string err = play(path);
  EXPECT_EQ(err, "[test-replay] all recorded checkpoints matched (6 executions)\n");
  EXPECT_TRUE(SnesReplaySessionFinished());
  EXPECT_FALSE(SnesReplaySessionFailed());
  EXPECT_EQ(SnesReplaySessionExitCode(0), 0);
  // After a complete match the program's own exit code goes through unchanged; a failed playback
  // turns 0 into 2.
  EXPECT_EQ(SnesReplaySessionExitCode(3), 3);

  // The recording is unchanged, so the only reason for this failure is the forced text from
  // render_check.
  g_render_error = "raster differs";
  EXPECT_TRUE(has(play(path), path + ": raster differs\n"));
  EXPECT_EQ(SnesReplaySessionExitCode(0), 2);
}

TEST_F(ReplaySession, BrokenReplaysFailWithTheirReason) {
  SnesReplaySessionInfo info = plain_info();
  info.settings_text = "MODE fast\n";
  start(info);
  frames(3);
  const std::string path = SnesReplaySessionPath();
  SnesReplaySessionShutdown();
  const std::vector<std::string> lines = lines_of(slurp(path));
  const std::string sav = slurp(path + ".sav");
  ASSERT_EQ(lines.size(), 6u + 1 + 6);
  const std::string s_line = lines[6];
  const std::string size = std::to_string(sav.size());
  const std::string mismatch = "checkpoint mismatch";
  const std::string damaged = "missing, damaged or incompatible machine checkpoint";

  using Lines = std::vector<std::string>;
  const struct {
    const char* name;
    std::function<void(Lines&)> edit;
    std::string message;
    std::function<void(std::string&)> edit_sav;
  } cases[] = {
      {"magic", [](Lines& l) { l[0] = "TESTREPLAY 4"; }, "different replay format; use the recording's exact release"},
      {"build", [](Lines& l) { l[1] = "BUILD other"; },
       "different runtime build or target; use the recording's exact release and platform"},
      {"rom", [](Lines& l) { l[2] = "ROM 12345678"; }, "different source ROM"},
      {"mods", [](Lines& l) { l[3] = "MODS 0badf00d"; },
       "different gameplay mods; enable the recording's set (its .mods.txt sidecar)"},
      {"records", [](Lines& l) { l[4] = "RECORDS E"; }, "different replay record layout"},
      {"settings", [](Lines& l) { l[5] = "MODE slow"; }, "different execution mode in replay header"},
      {"header cut", [](Lines& l) { l.resize(2); }, "invalid or truncated replay header"},
      {"header only", [](Lines& l) { l.resize(6); }, "replay has no completed executions"},
      {"no checkpoint", [](Lines& l) { l.erase(l.begin() + 6); }, "first input has no machine checkpoint"},
      {"kind letter", [](Lines& l) { l[6] += " K"; }, damaged},
      {"20 digits", [&](Lines& l) { l[6] = "S 99999999999999999999 " + size + " 00000000"; }, damaged},
      {"offset past the file", [&](Lines& l) { l[6] = "S 100 " + size + " " + s_line.substr(s_line.rfind(' ') + 1); },
       damaged},
      {"empty checkpoint", [](Lines& l) { l[6] = "S 0 0 811c9dc5"; }, damaged},
      {"hash", [&](Lines& l) { l[6] = "S 0 " + size + " 00000001"; }, damaged},
      {"damaged checkpoint file", [](Lines&) {}, damaged, [](std::string& s) { s[s.size() / 2] ^= 1; }},
      {"ends after an input", [](Lines& l) { l.resize(8); },
       "incomplete checkpoint after input (the original frame may have hung/crashed)"},
      {"frame line of another frame", [](Lines& l) { l[8].replace(2, 1, "7"); },
       "incomplete checkpoint after input (the original frame may have hung/crashed)"},
      {"frame line with a sixth field", [](Lines& l) { l[8] += " 0"; },
       "incomplete checkpoint after input (the original frame may have hung/crashed)"},
      {"hash digit", [](Lines& l) { l[10].back() = l[10].back() == '0' ? '1' : '0'; }, mismatch},
      {"input frame", [](Lines& l) { l[9] = "I 9 00000080"; },
       "invalid input record or discontinuity without checkpoint"},
      {"input word too long", [](Lines& l) { l[9] = "I 1 100000080"; },
       "invalid input record or discontinuity without checkpoint"},
      {"settings text", [](Lines& l) { l[9] += " fast"; }, "unexpected settings"},
      {"600 characters", [](Lines& l) { l[9] += std::string(600, ' '); }, "truncated or oversized replay record"},
      {"cut in a line", [](Lines& l) { l.resize(10); l[9].resize(4); }, "truncated or oversized replay record"},
      {"no checkpoint file", [](Lines&) {}, "missing machine checkpoint sidecar", [](std::string& s) { s = "-"; }},
  };
  const fs::path broken = dir_ / "broken.replay";
  for (const auto& c : cases) {
    Lines edited = lines;
    c.edit(edited);
    std::string text = join(edited);
    // join has ended the shortened line with a newline; without removing it the file would end in
    // a short but complete line.
    if (std::string(c.name) == "cut in a line") text.pop_back();
    put(broken, text);
    std::string s = sav;
    if (c.edit_sav) c.edit_sav(s);
    // The checkpoint file of the previous row must go, or the row without one would find it. "-"
    // stands for no file.
    fs::remove(fs::path(broken.string() + ".sav"));
    if (s != "-") put(broken.string() + ".sav", s);
    // A mark that the test program never writes over. If it survives, no checkpoint was loaded.
    g_ram[0x1234] = 0xA5;  // nothing that fails its check may load
    const std::string err = play(broken.string());
    EXPECT_TRUE(has(err, "[test-replay] " + broken.string() + ": " + c.message + "\n")) << c.name << ": " << err;
    EXPECT_TRUE(SnesReplaySessionFailed()) << c.name;
    EXPECT_EQ(SnesReplaySessionExitCode(0), 2) << c.name;
    // Checked only where the checkpoint is at fault; in other rows a good one may be loaded before
    // the error is met.
    if (c.message == damaged) EXPECT_EQ(g_ram[0x1234], 0xA5) << c.name;
  }
}

TEST_F(ReplaySession, ADivergenceIsNamedAndTheMachineSaved) {
  start(plain_info());
  frames(3);
  const std::string path = SnesReplaySessionPath();
  SnesReplaySessionShutdown();
  std::vector<std::string> lines = lines_of(slurp(path));
  std::string& second_h = lines[9];
  const std::string recorded = second_h.substr(4, 8);
  second_h[4] = second_h[4] == '0' ? '1' : '0';
  const fs::path broken = dir_ / "diverged.replay";
  put(broken, join(lines));
  // Playback looks for the checkpoint beside the replay under the replay's own name, so the copy
  // needs one too.
  fs::copy_file(path + ".sav", broken.string() + ".sav");
  const fs::path cwd = fs::current_path();
  // The machine is saved into the current folder, so the test moves into its own and goes back
  // before checking anything.
  fs::current_path(dir_);
  const std::string err = play(broken.string());
  fs::current_path(cwd);
  // The hash found by playback comes first and the one read from the file second. Executions count
  // from 0, so the altered second one is number 1.
  EXPECT_TRUE(has(err, "[test-replay] FIRST DIVERGENCE execution=1 frame=1 WRAM=" + recorded + "/" +
                           second_h.substr(4, 8) + " part1="))
      << err;
  EXPECT_TRUE(has(err, "[test-replay] saved replay-divergence.sav\n[test-replay] " + broken.string() +
                           ": checkpoint mismatch\n"))
      << err;
  EXPECT_TRUE(fs::exists(dir_ / "replay-divergence.sav"));
  EXPECT_EQ(SnesReplaySessionExitCode(0), 2);
}

TEST_F(ReplaySession, AnotherFrameCounterAfterTheFrameIsADivergence) {
  start(plain_info());
  step(1);
  step(2);
  const std::string path = SnesReplaySessionPath();
  SnesReplaySessionShutdown();
  snes_replay_session_reset_for_tests();
  unsetenv("VARLUNE_REPLAY_RECORD");
  // Sets playback up by hand instead of through play, because the counter has to be changed
  // between Begin and End.
  SnesReplaySessionRegister(&info_);
  ASSERT_TRUE(SnesReplaySessionPlayback(path.c_str()));
  uint32_t word = 0;
  ASSERT_TRUE(SnesReplaySessionBegin(&word));
  EXPECT_EQ(word, 1u);
  // The recording moved on by one. No guest code runs on either side, so the count is the only
  // thing that differs.
  snes_frame_counter += 2;  // the frame ran on past its end
  testing::internal::CaptureStderr();
  SnesReplaySessionEnd();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(has(err, "[test-replay] FIRST DIVERGENCE execution=0 frame=0 ")) << err;
  EXPECT_TRUE(has(err, ": checkpoint mismatch\n"));
  EXPECT_FALSE(SnesReplaySessionBegin(&word)) << "a failed playback delivers nothing more";
  // This test stays in the current folder, so the saved machine has to be removed from there.
  fs::remove("replay-divergence.sav");
}

TEST_F(ReplaySession, ReplayOptions) {
  start(plain_info());
  step();
  const std::string path = SnesReplaySessionPath();
  SnesReplaySessionShutdown();
  const struct {
    std::vector<std::string> args;
    bool ok;
    std::vector<std::string> left;
    std::string message;
  } cases[] = {
      {{"prog", "--config", "c.ini", "--replay-diagnostic", path, "rom.sfc"}, true, {"prog", "--config", "c.ini", "rom.sfc"}, ""},
      {{"prog", "--replay-diagnostic", path, "--script", "s.txt"}, false, {}, "Replay playback cannot be combined with --resume-state or --script.\n"},
      {{"prog", "--resume-state", "x", "--replay-diagnostic", path}, false, {}, "Replay playback cannot be combined with --resume-state or --script.\n"},
      {{"prog", "--replay-diagnostic"}, false, {}, ""},
      {{"prog", "--replay-diagnostic", (dir_ / "none.replay").string()}, false, {}, "none.replay: cannot open replay\n"},
      {{"prog", "--replay-diagnostic", (dir_ / "logs").string()}, false, {}, "logs: cannot open replay\n"},
  };
  for (const auto& c : cases) {
    snes_replay_session_reset_for_tests();
    unsetenv("VARLUNE_REPLAY_RECORD");
    SnesReplaySessionRegister(&info_);
    std::vector<char*> argv;
    // The pointers go into the strings of the table, which outlive the call; parsing rearranges
    // the array of pointers.
    for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    int argc = int(argv.size());
    testing::internal::CaptureStderr();
    const bool ok = SnesReplaySessionParseArgs(&argc, argv.data());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok, c.ok) << c.args[1];
    EXPECT_TRUE(err.ends_with(c.message)) << err;
    if (c.ok) {
      // The option and its path are taken out, argc shrinks by two, and the other arguments keep
      // their order.
      EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + argc), c.left);
      EXPECT_TRUE(SnesReplaySessionPlaying());
      // Until every recorded execution has matched, the exit code is 2, so a program that ends
      // early does not look like a success.
      EXPECT_EQ(SnesReplaySessionExitCode(0), 2) << "armed, not finished";
    }
  }
  snes_replay_session_reset_for_tests();
  testing::internal::CaptureStderr();
  // The reset removed the descriptor, so the message falls back to the name "snes" and playback is
  // refused before the file matters.
  EXPECT_FALSE(SnesReplaySessionPlayback(path.c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[snes-replay] (no segment): this build has no Gameplay Diagnostics replay\n");
}

}  // namespace
