// Run-ahead: the frame count and its messages, the refusal limit, the order
// of guest frames and captures, and real frames that end exactly as they do
// without run-ahead.
#include "overlays/runahead.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "overlay_machine.h"
#include "audio/audio_output.h"
#include "ppu/ppu.h"
#include "runtime/machine/snes.h"
#include "runtime/state/rollback.h"

namespace {

// Capturing stderr around the call returns exactly what this one change printed; an empty string
// means the setter stayed silent.
std::string frames_set_to(int n) {
  testing::internal::CaptureStderr();
  snes_runahead_set_frames(n);
  return testing::internal::GetCapturedStderr();
}

TEST(RunAhead, CountIsCappedAndPrintedOnChange) {
  EXPECT_EQ(frames_set_to(7), "[runahead] 4 frame(s)\n");
  EXPECT_EQ(snes_runahead_frames(), 4);
  EXPECT_EQ(frames_set_to(9), "");  // still 4: printed once
  // A negative request ends at 0, and 0 is the value that carries the "(off)" suffix.
  EXPECT_EQ(frames_set_to(-1), "[runahead] 0 frame(s) (off)\n");
  EXPECT_EQ(snes_runahead_frames(), 0);
  EXPECT_EQ(frames_set_to(2), "[runahead] 2 frame(s)\n");
  testing::internal::CaptureStderr();
  // Withdrawing support forces the count from 2 to 0 and reports it once. The later request for 3
  // prints nothing because the count stays at 0.
  snes_runahead_set_supported(0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[runahead] 0 frame(s) (off)\n");
  EXPECT_EQ(frames_set_to(3), "");
  EXPECT_EQ(snes_runahead_frames(), 0);
  // Support is global state, so it is given back here; otherwise the tests that follow could not
  // turn run-ahead on.
  snes_runahead_set_supported(1);
}

TEST(RunAhead, EnvironmentOverridesTheCount) {
  const struct {
    const char* value;
    int frames;
  } cases[] = {{"3", 3}, {"abc", 0}, {"2", 2}, {"-5", 0}, {"99999999999", 4}, {"", 4}};
  // Nothing resets the count between cases, so each starts from the previous result: "abc" has to
  // replace the 3 left before it with 0.
  for (const auto& c : cases) {
    setenv("VARLUNE_RUNAHEAD", c.value, 1);
    testing::internal::CaptureStderr();
    snes_runahead_configure();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(snes_runahead_frames(), c.frames) << c.value;
  }
  // The variable and the count both outlive this test, so both are cleared.
  unsetenv("VARLUNE_RUNAHEAD");
  snes_runahead_set_frames(0);
}

struct Trace {
  int guest_frames = 0;
  std::vector<int> captures;  // 0 hidden, 1 shown
};
Trace g_trace;
// Set by wrap_counting and called through by counting_run_frame, so the wrapper has to be
// installed before a counted frame runs.
void (*g_driver_run_frame)() = nullptr;
// Optional replacement for the driver's rollback_bound. Null leaves the driver's own; it matters
// only while wrap_counting runs.
size_t (*g_bound_answer)() = nullptr;

void counting_run_frame() {
  ++g_trace.guest_frames;
  g_driver_run_frame();
}
void wrap_counting(SnesGameInfo* info) {
  g_driver_run_frame = info->run_frame;
  info->run_frame = counting_run_frame;
  if (g_bound_answer) info->rollback_bound = g_bound_answer;
}
void record_capture(void*, int shown) { g_trace.captures.push_back(shown); }

// With a count of 2, one call runs the real frame plus two ahead. Only the last capture is flagged
// as shown, yet the frame counter advances by one, since the two extra frames are undone.
TEST(RunAhead, TwoFramesRunThreeGuestFramesAndShowTheLast) {
  OverlayMachine m(false, wrap_counting);
  m.frames(2);
  snes_runahead_set_capture(record_capture, nullptr);
  snes_runahead_set_frames(2);
  ASSERT_EQ(snes_runahead_active(), 1);
  // The two warm-up frames also went through counting_run_frame, so the trace is emptied before
  // measuring.
  g_trace = {};
  const uint32_t counter = snes_frame_counter;
  g_snes->hidden_frame = 0;
  EXPECT_EQ(snes_runahead_run_frame(0), 1);
  EXPECT_EQ(g_trace.guest_frames, 3);
  EXPECT_EQ(g_trace.captures, (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(snes_frame_counter, counter + 1);
  EXPECT_EQ(g_snes->hidden_frame, 0);
  // The hidden and speculative modes used during the call must be switched back before it returns.
  EXPECT_TRUE(PpuPixelsRequested());
  EXPECT_FALSE(RtlSpeculativeFrame());
  snes_runahead_set_frames(0);
  // A return of 0 means no frame was handled, and the caller has to run it, as real_frames does.
  EXPECT_EQ(snes_runahead_run_frame(0), 0);
  snes_runahead_shutdown();
}

TEST(RunAhead, WithoutCaptureItTurnsItselfOff) {
  OverlayMachine m;
  snes_runahead_set_capture(nullptr, nullptr);
  snes_runahead_set_frames(1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(snes_runahead_run_frame(0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[runahead] host provided no frame capture; disabling run-ahead\n");
  EXPECT_EQ(snes_runahead_frames(), 0);
}

// Read on each call to refusing_bound, so a test can switch refusal on and off while the machine
// runs; a bound of 0 is the refusal.
size_t g_refuse = 0;
size_t refusing_bound() { return g_refuse ? 0 : 4096; }

TEST(RunAhead, OneHundredTwentyRefusalsInARowTurnItOff) {
  g_bound_answer = refusing_bound;
  OverlayMachine m(false, wrap_counting);
  g_bound_answer = nullptr;
  snes_runahead_set_capture(record_capture, nullptr);
  snes_runahead_set_frames(2);
  testing::internal::CaptureStderr();
  g_refuse = 1;
  for (int i = 0; i < 119; ++i) snes_runahead_run_frame(0);
  // One accepted frame restarts the tally. Without it the first refusal of the next batch would be
  // the 120th in a row and the count would already be 0 at the next check.
  g_refuse = 0;
  snes_runahead_run_frame(0);
  EXPECT_EQ(snes_runahead_frames(), 2);
  g_refuse = 1;
  for (int i = 0; i < 119; ++i) snes_runahead_run_frame(0);
  EXPECT_EQ(snes_runahead_frames(), 2);
  g_trace = {};
  snes_runahead_run_frame(0);
  EXPECT_EQ(snes_runahead_frames(), 0);
  EXPECT_EQ(g_trace.captures, (std::vector<int>{1}));  // a refused frame is shown as it ran
  // Searched rather than compared whole, because the capture spans every call since the count was
  // set.
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[runahead] this build cannot rewind the game's execution position; disabling run-ahead\n"),
            std::string::npos);
  snes_runahead_shutdown();
}

// Work RAM after each real frame of a run with varying input.
std::vector<std::vector<uint8_t>> real_frames(OverlayMachine& m, int ahead) {
  snes_runahead_set_capture(record_capture, nullptr);
  snes_runahead_set_frames(ahead);
  std::vector<std::vector<uint8_t>> out;
  for (int i = 0; i < 24; ++i) {
    // The low bits switch every three frames: 0x802 for frames 0 to 2, 0x0C1 for 3 to 5, and so
    // on.
    const uint32_t input = (1u << 30) | ((i / 3) % 2 ? 0x0C1u : 0x802u);
    // With a count of 0 the call declines, and RtlRunFrame runs the same input, so each step makes
    // exactly one real frame either way.
    if (!snes_runahead_run_frame(input)) RtlRunFrame(input);
    out.push_back(m.wram());
  }
  snes_runahead_set_frames(0);
  return out;
}

// Under the beam frame driver, whose position inside the program travels in
// the rollback image.
TEST(RunAhead, RealFramesEndAsWithoutRunAhead) {
  {
    OverlayMachine m(true);
    m.frames(2);
    // Every run starts from the same rollback image of this machine.
    std::vector<uint8_t> start(static_cast<size_t>(RtlRollbackSnapshotBound()));
    const size_t length = RtlRollbackSaveToMemory(start.data(), start.size());
    ASSERT_GT(length, 0u);
    const auto plain = real_frames(m, 0);
    // The pass with 0 repeats the baseline from the loaded image. It shows that the image alone
    // reproduces the run, so a mismatch at 1, 2 or 4 comes from run-ahead.
    for (int ahead : {0, 1, 2, 4}) {
      ASSERT_TRUE(RtlRollbackLoadFromMemory(start.data(), length));
      const auto ahead_run = real_frames(m, ahead);
      for (size_t i = 0; i < plain.size(); ++i) {
        // Finds the first differing byte so that a failure names its offset; reaching the full
        // size means the two memories are equal.
        size_t first = 0;
        while (first < plain[i].size() && ahead_run[i][first] == plain[i][first]) ++first;
        ASSERT_EQ(first, plain[i].size()) << "ahead " << ahead << " frame " << i
                                          << " first difference at " << std::hex << first;
      }
    }
    // The input reached the guest: the pad sums differ from frame to frame.
    EXPECT_NE(plain[5][0x20], plain[11][0x20]);
    snes_runahead_shutdown();
  }
}

}  // namespace
