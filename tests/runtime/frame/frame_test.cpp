/*
 * Runs whole frames through RtlRunFrame with a stub game whose hooks count their calls, spend
 * master clocks or leave through the watchdog. The hooks share one global record, `seen`, which
 * the fixture clears along with building a new machine. A test sets `seen` and the fixture's
 * `info` first, runs a frame, and then reads the counters, pads and clocks. Reset, pad state, the
 * work RAM trace and the multitap variable are checked on the same fixture.
 */
#include "runtime/frame/frame.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "audio/apu/apu_bridge.h"
#include "runtime/service_hooks.h"
#include "runtime/state/guest_call.h"
#include "runtime/machine/joypad.h"
#include "runtime/rtl.h"
#include "runtime/state/saves.h"
#include "runtime/machine/snes.h"
#include "support/fresh_process.h"

namespace {

// Bits of a 12-bit pad word. RtlRunFrame takes both players in one argument, with the second
// player's word shifted up by 12.
constexpr uint32_t B = 1u << 0, Up = 1u << 4, Down = 1u << 5, Left = 1u << 6, Right = 1u << 7, A = 1u << 8;

// What the hooks saw; a fresh record per test.
struct Seen {
  int pre = 0, run = 0, post = 0, reset = 0;
  uint32_t pre_input = 0;
  bool refuse = false;
  uint64_t advance = 0;  // master clocks the frame spends
  bool trip = false;     // leave through the watchdog
} seen;

SnesGameInfo game() {
  SnesGameInfo info{};
  info.name = "test";
  info.pre_frame = [](uint32_t* input) {
    ++seen.pre;
    // Copied at once, so the test can compare the word as it was before the frame cleaned it.
    seen.pre_input = *input;
    return !seen.refuse;
  };
  info.run_frame = [] {
    ++seen.run;
    g_cpu.master_clock += seen.advance;
    // Jumps to the point that the running frame has set up, so this is valid only inside
    // RtlRunFrame. The lambda holds no object with a destructor, which a longjmp would skip.
    if (seen.trip) longjmp(g_watchdog_jmp, 1);
  };
  info.post_frame = [] { ++seen.post; };
  info.reset = [] { ++seen.reset; };
  return info;
}

struct Frame : testing::Test {
  SnesGameInfo info = game();
  void SetUp() override {
    seen = Seen{};
    g_snes = snes_init(g_ram);
    ASSERT_NE(g_snes, nullptr);
    snes_reset(g_snes, true);
    // Points into the fixture itself, so TearDown has to clear it before the object goes away.
    g_rtl_game_info = &info;
  }
  void TearDown() override {
    g_rtl_game_info = nullptr;
    snes_free(g_snes);
  }
};

TEST_F(Frame, OppositeDirectionsCancelAfterThePreFrameHookSawTheRawWord) {
  // Player one's Up and Down cancel and leave Left and B; player two's Left and Right cancel and
  // leave Up and A. The hook must still see the uncleaned 24-bit word.
  uint32_t p1 = Up | Down | Left | B;
  uint32_t p2 = Left | Right | Up | A;
  RtlRunFrame(p1 | p2 << 12);
  EXPECT_EQ(seen.pre_input, p1 | p2 << 12);
  EXPECT_EQ(g_snes->pad1_word, Left | B);
  EXPECT_EQ(g_snes->pad2_word, Up | A);
  EXPECT_EQ(joypad_get_pad(0), Left | B);
  EXPECT_EQ(joypad_get_pad(1), Up | A);
  EXPECT_EQ(seen.run, 1);
  EXPECT_EQ(seen.post, 1);
  EXPECT_EQ(snes_frame_counter, 1u);
  EXPECT_TRUE(rtl_is_guest_thread());
}

TEST_F(Frame, PreFrameRefusalChangesNothing) {
  // An accepted frame first makes the pad word and the counter nonzero; otherwise "unchanged"
  // would look the same as never set.
  RtlRunFrame(Left);
  seen.refuse = true;
  const uint64_t clock = g_cpu.master_clock;
  RtlRunFrame(Right | B);
  EXPECT_EQ(seen.pre, 2);
  EXPECT_EQ(seen.run, 1);
  EXPECT_EQ(seen.post, 1);
  EXPECT_EQ(snes_frame_counter, 1u);
  EXPECT_EQ(g_snes->pad1_word, Left);
  EXPECT_EQ(g_cpu.master_clock, clock);
}

TEST_F(Frame, WatchdogTripStillFinishesTheFrame) {
  // Static so that a lambda without captures can write to it. It starts at 99 because 0 is the
  // expected frame number and must be told apart from a hook that never ran.
  static uint32_t dumped = 99;
  rtl_set_frame_dump_hook([](uint32_t frame, uint8_t* wram) {
    EXPECT_EQ(wram, g_ram);
    dumped = frame;
  });
  seen.trip = true;
  RtlRunFrame(0);
  rtl_set_frame_dump_hook(nullptr);
  EXPECT_EQ(seen.run, 1);
  EXPECT_EQ(dumped, 0u) << "the observer sees the counter before it advances";
  EXPECT_EQ(snes_frame_counter, 1u);
  EXPECT_EQ(seen.post, 1);
}

TEST_F(Frame, ShortFixedFramesArePaddedToAField) {
  // Only the two short, fixed frames without the beam are padded. A frame of 400000 clocks is over
  // a field and is not cut, and a variable frame or one under the beam keeps what it spent.
  struct Case {
    uint64_t spent;
    uint8_t variable;
    uint8_t beam;
    uint64_t want;
  } cases[] = {
      {100000, 0, 0, kFrameMasterClocks}, {0, 0, 0, kFrameMasterClocks}, {400000, 0, 0, 400000},
      {kFrameMasterClocks, 0, 0, kFrameMasterClocks}, {100000, 1, 0, 100000}, {100000, 0, 1, 100000},
  };
  for (const Case& c : cases) {
    // Starting at 5000 shows that the padding is measured from the start of the frame and not up
    // to a multiple of the field length.
    g_cpu.master_clock = 5000;
    g_cpu.frame_end_clock = 0;
    info.variable_frame = c.variable;
    g_snes->ppu_beam_enabled = c.beam;
    seen.advance = c.spent;
    RtlRunFrame(0);
    EXPECT_EQ(g_cpu.master_clock - 5000, c.want) << c.spent << " variable=" << int(c.variable);
    // The frame end and the machine's clock are checked just for padded frames, where both must
    // land on the padded value.
    if (c.want != c.spent) {
      EXPECT_EQ(g_cpu.frame_end_clock, 5000 + kFrameMasterClocks);
      EXPECT_EQ(g_snes->master_clock, 5000 + kFrameMasterClocks);
    }
  }
}

TEST_F(Frame, ExtendedTimingMeasuresTheFrame) {
  RtlEnableExtendedFrameTiming();
  // A variable frame is not padded, so the measured period shows the clocks really spent. 178684
  // is half of a field's 262 * 1364 = 357368 master clocks, hence 0.5 periods.
  info.variable_frame = 1;
  seen.advance = 178684;
  RtlRunFrame(0);
  EXPECT_EQ(g_apu_frame_clock.last_period, 8544u);
  EXPECT_EQ(g_apu_frame_clock.end_guest, g_apu_frame_clock.start_guest + 8544);
  EXPECT_DOUBLE_EQ(RtlLastFramePeriods(), 0.5);
}

// The same half field as above, but in a fixed frame: the measured APU period is raised to a whole
// frame while the CPU's master clock stays where the game left it.
TEST_F(Frame, ExtendedTimingRaisesShortFixedFramesInGuestClockMode) {
  // The switches are read once per process.
  GORVASH_IN_FRESH_PROCESS({
    setenv("VARLUNE_APU_MASTER_CLOCK", "0", 1);
    ASSERT_FALSE(rtl_apu_master_clock());
    RtlEnableExtendedFrameTiming();
    seen.advance = 178684;
    RtlRunFrame(0);
    EXPECT_EQ(g_apu_frame_clock.last_period, kFrameApuCycles);
    EXPECT_EQ(g_cpu.master_clock % kFrameMasterClocks, 178684u) << "no padding outside master-clock mode";
  });
}

TEST_F(Frame, ResetKeepsBatteryRamOnlyWhenAsked) {
  uint8_t battery[64];
  // The global points at a local array, so it must be cleared again before the test returns.
  g_sram = battery;
  g_sram_size = sizeof(battery);
  memset(battery, 0xA5, sizeof(battery));
  RtlRunFrame(0);
  const uint64_t generation = RtlStateGeneration();
  // Values that differ from the reset state, so that the checks on them prove the reset reached
  // these fields.
  g_snes->wrmpya = 0x12;
  g_snes->cpu->e = 1;

  RtlReset(1);
  EXPECT_EQ(battery[0], 0xA5);
  EXPECT_EQ(battery[63], 0xA5);
  EXPECT_EQ(RtlStateGeneration(), generation + 1);
  EXPECT_EQ(snes_frame_counter, 0u);
  EXPECT_EQ(g_apu_frame_time_valid, 0);
  EXPECT_EQ(g_snes->wrmpya, 0xFF);
  EXPECT_EQ(g_snes->cpu->e, 0);
  EXPECT_EQ(seen.reset, 1);

  // The same call without the keep flag must wipe the battery RAM, and the reset hook runs in both
  // cases.
  RtlReset(0);
  for (uint8_t b : battery) ASSERT_EQ(b, 0);
  EXPECT_EQ(seen.reset, 2);
  g_sram = nullptr;
  g_sram_size = 0;
}

TEST_F(Frame, PadStateIsCleanedAndKept) {
  // The four bits above the pad word are dropped and Up with Down cancels, which leaves A alone.
  RtlSetPadState(0, uint16_t(Up | Down | A | 0xF000));
  RtlSetPadState(1, uint16_t(Left | Right | B));
  // Seat 5 has no port of its own without a multitap, yet its state is kept and can be read back.
  RtlSetPadState(5, uint16_t(Right));
  EXPECT_EQ(g_snes->pad1_word, A);
  EXPECT_EQ(g_snes->pad2_word, B);
  EXPECT_EQ(RtlGetPadState(0), A);
  EXPECT_EQ(RtlGetPadState(5), Right);
  EXPECT_EQ(RtlPlayerCount(), 2);
  // A multitap turns one seat into four, so two players become five.
  RtlSetMultitap(1, true);
  EXPECT_TRUE(RtlGetMultitap(1));
  EXPECT_EQ(RtlPlayerCount(), 5);
  RtlSetPadConnected(3, false);
  EXPECT_FALSE(RtlGetPadConnected(3));
}

// The first frame writes all 8192 traced bytes, changed or not, and the second adds just the one
// that differs: 8193 lines. Lines count from 1, so address $12 is line $13. The write at $2000
// must leave no line.
TEST_F(Frame, WorkRamTraceWritesEveryByteThenChanges) {
  // The switches are read once per process.
  GORVASH_IN_FRESH_PROCESS({
    // Unique per process: other checkouts may run this test at the same time.
    const std::string path = testing::TempDir() + "wram_trace_" + std::to_string(getpid()) + ".jsonl";
    remove(path.c_str());
    setenv("VARLUNE_WRAM_TRACE_FILE", path.c_str(), 1);
    g_ram[0x12] = 0x34;
    RtlRunFrame(0);
    g_ram[0x12] = 0x56;
    g_ram[0x2000] = 0x99;  // beyond the traced 8 KiB
    RtlRunFrame(0);
    std::fflush(nullptr);
    // Flushed every 30 frames; run the rest so the file is complete.
    for (int i = 0; i < 28; ++i) RtlRunFrame(0);
    std::ifstream in(path);
    std::string line;
    int lines = 0;
    std::string first12, last;
    while (std::getline(in, line)) {
      ++lines;
      if (lines == 0x13) first12 = line;
      last = line;
    }
    EXPECT_EQ(lines, 8193);
    EXPECT_EQ(first12, "{\"f\":0,\"adr\":\"0x00012\",\"old\":\"0x00\",\"val\":\"0x34\"}");
    EXPECT_EQ(last, "{\"f\":1,\"adr\":\"0x00012\",\"old\":\"0x34\",\"val\":\"0x56\"}");
    remove(path.c_str());
  });
}

TEST_F(Frame, UnopenableDspCaptureEndsTheProcess) {
  // The switch is read once per process: the frame runs in a new run of the
  // program.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in a child process, so neither the variable nor the exit with code 1
  // touches the other tests.
  EXPECT_EXIT(
      {
        setenv("VARLUNE_DSPOUT", "/nonexistent-dir/out.raw", 1);
        RtlRunFrame(0);
      },
      testing::ExitedWithCode(1), "\\[dsp_capture\\] cannot open requested output");
}

struct MultitapCase {
  // `line` is the exact stderr text of the whole run, and the two flags are the settings expected
  // afterwards.
  const char* value;
  const char* line;
  bool port1, port2;
};

// Makes test reports show the variable's value in place of the raw bytes of the struct.
void PrintTo(const MultitapCase& c, std::ostream* os) { *os << '"' << c.value << '"'; }

class MultitapEnv : public Frame, public testing::WithParamInterface<MultitapCase> {};

// Two frames run but the text is expected once, so a value applied again on the second frame would
// fail the comparison. Port 1 starts with a multitap: "none" must take it away, and "yes" must
// leave it alone.
TEST_P(MultitapEnv, AppliedOnceOnTheFirstFrame) {
  // The variable is read once per process.
  GORVASH_IN_FRESH_PROCESS({
    const MultitapCase& c = GetParam();
    joypad_set_multitap(0, true);  // a setting the value must replace, or keep when not understood
    setenv("SNES_MULTITAP", c.value, 1);
    testing::internal::CaptureStderr();
    RtlRunFrame(0);
    RtlRunFrame(0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    EXPECT_EQ(RtlGetMultitap(0), c.port1);
    EXPECT_EQ(RtlGetMultitap(1), c.port2);
  });
}

// Each multitap adds three seats to the basic two, which gives 5 with one and 8 with both.
INSTANTIATE_TEST_SUITE_P(
    Values, MultitapEnv,
    testing::Values(
        MultitapCase{"2", "varlune: multitap port1=0 port2=1 (5 seats)\n", false, true},
        MultitapCase{"port1", "varlune: multitap port1=1 port2=0 (5 seats)\n", true, false},
        MultitapCase{"both", "varlune: multitap port1=1 port2=1 (8 seats)\n", true, true},
        MultitapCase{"8", "varlune: multitap port1=1 port2=1 (8 seats)\n", true, true},
        MultitapCase{"none", "varlune: multitap port1=0 port2=0 (2 seats)\n", false, false},
        MultitapCase{"yes",
                     "SNES_MULTITAP=yes not understood (expected port1, port2, both, or off) \u2014 ignoring\n",
                     true, false},
        MultitapCase{"", "", true, false}));

}  // namespace
