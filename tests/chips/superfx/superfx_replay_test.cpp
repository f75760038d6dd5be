/*
 * Runs small GSU programs on an emulated Super FX chip and checks the two features that run a job
 * a second time. In enhancement mode 1 a job started at the trigger address is replayed with wider
 * bounds, and the result is shown only once it is latched. In mode 2 the job runs again on a copy
 * of the chip, either between two callbacks at the trigger or on request as a snapshot. The order
 * is mode first, then trigger settings, then the job, since starting the job is what arms a replay
 * or takes a copy. Many checks compare the live chip with a second one that ran without the
 * feature, or with values worked out by hand, to show that the replay leaves no trace in it.
 */
#include "chips/superfx/superfx_replay.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chips/superfx/superfx_rig.h"

namespace {

constexpr uint16_t kLeft = 0xF000, kRight = 0xF002;  // clear of the screen

// Stores the low byte first, as the GSU's LM reads a word: 300 ($012C) becomes $2C at `at` and $01
// at `at + 1`, so both indices must lie inside the RAM.
void put_u16(std::vector<uint8_t>& ram, uint32_t at, uint16_t v) {
  ram[at] = uint8_t(v);
  ram[at + 1] = uint8_t(v >> 8);
}

// The job at $8000 draws row 2 from the left bound to the right bound in
// colour 9 (4 bpp) and stops; the one at $8100 plots (5, 3) in colour 4.
void load_jobs(GsuRig& g) {
  GsuAsm line(0x8000);
  line.lm(1, kLeft).lm(3, kRight).ibt(2, 2).ibt(0, 9).color();
  // PLOT steps R1 to the next column, so the test compares the right bound with the column still
  // to come. Carry stays set while R3 >= R1, which makes the right bound inclusive: 10 to 40 gives
  // 31 pixels. The NOP fills the branch's delay slot.
  line.label("next").plot().from(3).cmp(1).bcs("next").nop();
  // RPIX forces pixels still held in the pixel cache out to RAM; without it the end of the line
  // could be missing from the picture.
  line.rpix().stop().nop();
  g.load(line);
  g.load(GsuAsm(0x8100).ibt(1, 5).ibt(2, 3).ibt(0, 4).color().plot().rpix().stop().nop());
  g.s->scmr = 0x01;
}

// The sync target is a position, not a duration, so the budget is added to where the chip stands
// now. A failed ASSERT here returns from this helper only, and the calling test goes on.
void run_job(GsuRig& g, uint16_t pc) {
  g.start(pc);
  superfx_sync(g.s, g.s->position + 200000);
  ASSERT_FALSE(superfx_is_running(g.s));
}

// Both planes hold one byte per pixel in rows of `width`. Coverage is 1 where the replay itself
// drew and 0 where the pixel came from the earlier picture.
struct Frame {
  const uint8_t* pixels = nullptr;
  const uint8_t* coverage = nullptr;
  uint16_t width = 0;
  uint8_t height = 0;
};

bool frame_of(GsuRig& g, Frame* f) {
  return superfx_get_widescreen_frame(g.s, &f->pixels, &f->coverage, &f->width, &f->height);
}

}  // namespace

TEST(SuperFxWidescreen, TheReplayRedrawsTheJobWiderAndLeavesTheLiveChipAlone) {
  GsuRig g, plain;
  // The second chip gets the same jobs and bounds but never widescreen mode, so it gives the RAM
  // and registers an undisturbed job leaves behind.
  for (GsuRig* r : {&g, &plain}) {
    load_jobs(*r);
    put_u16(r->ram, kLeft, 10);
    put_u16(r->ram, kRight, 40);
    // Plots colour 4 before widescreen is on, so the later replay has an earlier picture to carry
    // over.
    run_job(*r, 0x8100);
  }
  superfx_set_enhancement_mode(g.s, 1);
  superfx_set_widescreen(g.s, 32, 0x00, 0x8000, kLeft, kRight, 16);
  run_job(g, 0x8000);
  run_job(plain, 0x8000);
  EXPECT_EQ(g.ram, plain.ram) << "the live job sees its own bounds";
  EXPECT_EQ(g.s->r[1], plain.s->r[1]);

  Frame f;
  EXPECT_FALSE(frame_of(g, &f)) << "nothing shown before the latch";
  superfx_latch_widescreen_frame(g.s);
  ASSERT_TRUE(frame_of(g, &f));
  // The right bound, the extra columns on both sides, and one more because the bound is inclusive:
  // 40 + 64 + 1 = 105.
  ASSERT_EQ(f.width, 40 + 2 * 32 + 1);
  ASSERT_EQ(f.height, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < f.width; ++x) {
      const int at = y * f.width + x;
      // The replay drew row 2 between the widened bounds 42 and 104; the
      // picture from before the job sits shifted by the extra columns.
      const bool line = y == 2 && x >= 42 && x <= 104;
      const bool earlier = y == 3 && x == 32 + 5;
      ASSERT_EQ(f.pixels[at], line ? 9 : earlier ? 4 : 0) << x << "," << y;
      ASSERT_EQ(f.coverage[at], line ? 1 : 0) << x << "," << y;
    }
  // Null outputs are accepted, so a caller can ask only whether a frame is valid.
  EXPECT_EQ(superfx_get_widescreen_frame(g.s, nullptr, nullptr, nullptr, nullptr), true);

  // A job away from the trigger neither arms nor replays.
  run_job(g, 0x8100);
  superfx_latch_widescreen_frame(g.s);
  Frame again;
  ASSERT_TRUE(frame_of(g, &again));
  // This compares the pointers, not the pixels: the latch must not have switched to another
  // buffer.
  EXPECT_EQ(again.pixels, f.pixels) << "a latch without a completed replay changes nothing";
}

// The width may reach 800 columns: a right bound of 735 with 32 extra gives 735 + 64 + 1 = 800 and
// arms, while 736 gives 801 and is refused. A bound offset of $FFFF is refused because a word
// there would have no second byte.
TEST(SuperFxWidescreen, ArmingNeedsTheTriggerAndBoundsThatFit) {
  struct Case {
    const char* name;
    uint32_t mode;
    uint16_t extra, left, right, left_offset, right_offset, pc;
    bool armed;
  } cases[] = {
      {"trigger", 1, 32, 10, 40, kLeft, kRight, 0x8000, true},
      {"right + 2 extra = 799", 1, 32, 10, 735, kLeft, kRight, 0x8000, true},
      {"right + 2 extra = 800", 1, 32, 10, 736, kLeft, kRight, 0x8000, false},
      {"extra capped at 288", 1, 1000, 0, 223, kLeft, kRight, 0x8000, true},
      {"right left of left", 1, 32, 41, 40, kLeft, kRight, 0x8000, false},
      {"left offset at the last RAM byte", 1, 32, 10, 40, 0xFFFF, kRight, 0x8000, false},
      {"right offset at the last RAM byte", 1, 32, 10, 40, kLeft, 0xFFFF, 0x8000, false},
      {"another start address", 1, 32, 10, 40, kLeft, kRight, 0x8100, false},
      {"no extra columns", 1, 0, 10, 40, kLeft, kRight, 0x8000, false},
      {"presentation mode", 2, 32, 10, 40, kLeft, kRight, 0x8000, false},
  };
  for (const Case& c : cases) {
    GsuRig g;
    load_jobs(g);
    put_u16(g.ram, kLeft, c.left);
    put_u16(g.ram, kRight, c.right);
    superfx_set_enhancement_mode(g.s, c.mode);
    superfx_set_widescreen(g.s, c.extra, 0x00, 0x8000, c.left_offset, c.right_offset, 192);
    g.start(c.pc);
    EXPECT_EQ(g.s->ws.armed, c.armed ? 1 : 0) << c.name;
    if (c.armed) {
      // Reads the extra columns back from the chip because the request may have been capped: 1000
      // becomes 288, and 223 + 576 + 1 is again 800.
      EXPECT_EQ(g.s->ws.width, c.right + 2 * g.s->ws.extra + 1) << c.name;
    }
    superfx_sync(g.s, 400000);
    Frame f;
    superfx_latch_widescreen_frame(g.s);
    EXPECT_EQ(frame_of(g, &f), c.armed) << c.name;
  }
}

TEST(SuperFxWidescreen, FrameValidityAndModeGuards) {
  GsuRig g;
  load_jobs(g);
  put_u16(g.ram, kLeft, 0);
  put_u16(g.ram, kRight, 100);
  superfx_set_enhancement_mode(g.s, 1);
  superfx_set_widescreen(g.s, 64, 0x00, 0x8000, kLeft, kRight, 250);
  // A requested height of 250 is cut to 192 rows.
  EXPECT_EQ(g.s->ws.height, 192);
  run_job(g, 0x8000);
  superfx_latch_widescreen_frame(g.s);
  Frame f;
  ASSERT_TRUE(frame_of(g, &f));
  EXPECT_EQ(f.width, 100 + 128 + 1);

  // Other extra columns invalidate the frame until the next latch of a replay.
  superfx_set_widescreen(g.s, 32, 0x00, 0x8000, kLeft, kRight, 192);
  EXPECT_FALSE(frame_of(g, &f));
  superfx_latch_widescreen_frame(g.s);
  // A latch alone can't bring the frame back, because no replay has completed since the extra
  // columns changed.
  EXPECT_FALSE(frame_of(g, &f));
  run_job(g, 0x8000);
  superfx_latch_widescreen_frame(g.s);
  ASSERT_TRUE(frame_of(g, &f));
  EXPECT_EQ(f.width, 100 + 64 + 1);
  // The shown frame keeps its size when a later job is armed wider.
  superfx_set_widescreen(g.s, 32, 0x00, 0x8000, kLeft, kRight, 192);
  // Repeating the same 32 extra columns kept the frame valid. The new bound arms a width of 200 +
  // 64 + 1 = 265, yet the shown frame must still report 165.
  put_u16(g.ram, kRight, 200);
  g.start(0x8000);
  EXPECT_TRUE(g.s->ws.armed);
  ASSERT_TRUE(frame_of(g, &f));
  EXPECT_EQ(f.width, 100 + 64 + 1);
  superfx_sync(g.s, g.s->position + 200000);

  // Presentation calls fail in widescreen mode; widescreen calls in
  // presentation mode switch it off.
  EXPECT_FALSE(superfx_set_presentation_replay(g.s, 0, 0x8000, nullptr, nullptr, nullptr));
  std::vector<uint8_t> ram(g.ram.size());
  SuperFx copy;
  EXPECT_FALSE(superfx_replay_snapshot(g.s, ram.data(), &copy));
  superfx_set_enhancement_mode(g.s, 2);
  EXPECT_FALSE(frame_of(g, &f));
  superfx_set_widescreen(g.s, 64, 0x00, 0x8000, kLeft, kRight, 192);
  EXPECT_EQ(g.s->ws.extra, 0);
  // Ten words against a limit of eight: mode 2 ignores the list, mode 1 keeps eight, and a null
  // list empties it whatever the count says.
  const uint16_t words[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  superfx_set_widescreen_replay_zero_words(g.s, words, 10);
  EXPECT_EQ(g.s->ws.zero_word_count, 0);
  superfx_set_enhancement_mode(g.s, 1);
  superfx_set_widescreen_replay_zero_words(g.s, words, 10);
  EXPECT_EQ(g.s->ws.zero_word_count, 8);
  superfx_set_widescreen_replay_zero_words(g.s, nullptr, 3);
  EXPECT_EQ(g.s->ws.zero_word_count, 0);
  // An unknown mode falls back to 0, and a null chip reads as 0 too.
  superfx_set_enhancement_mode(g.s, 7);
  EXPECT_EQ(superfx_get_enhancement_mode(g.s), 0u);
  EXPECT_EQ(superfx_get_enhancement_mode(nullptr), 0u);
  // Reset keeps the mode, the buffers and the extra columns.
  superfx_set_enhancement_mode(g.s, 1);
  // The mode has to be set first, since outside mode 1 this call leaves the extra columns at 0.
  superfx_set_widescreen(g.s, 48, 0x00, 0x8000, kLeft, kRight, 192);
  uint8_t* pixels = g.s->ws.pixels;
  superfx_reset(g.s);
  EXPECT_EQ(superfx_get_enhancement_mode(g.s), 1u);
  EXPECT_EQ(g.s->ws.extra, 48);
  EXPECT_EQ(g.s->ws.pixels, pixels);
}

// The replay clears a listed RAM word that the live job found set, so it
// never stops: the guard ends it with its message and nothing is shown.
TEST(SuperFxWidescreen, AReplayThatNeverStopsEndsAtTheGuard) {
  GsuRig g, plain;
  for (GsuRig* r : {&g, &plain}) {
    GsuAsm code(0x8000);
    // LM sets no flags, so adding 0 is what makes BEQ test the loaded word. The live job reads 1
    // and stops; the replay reads the cleared 0 and branches to itself for good.
    code.cache().lm(0, 0x0300).add_i(0).beq("forever").nop().stop().nop();
    code.label("forever").bra("forever").nop();
    r->load(code);
    r->ram[0x0300] = 1;
    // A nonzero byte, so that a clear reaching the live RAM would show in the comparison with the
    // plain chip.
    r->ram[0xFFFF] = 0x5A;
    put_u16(r->ram, kRight, 20);
  }
  superfx_set_enhancement_mode(g.s, 1);
  superfx_set_widescreen(g.s, 16, 0x00, 0x8000, kLeft, kRight, 8);
  // The word at the last RAM byte has no second byte and is skipped.
  const uint16_t words[2] = {0xFFFF, 0x0300};
  superfx_set_widescreen_replay_zero_words(g.s, words, 2);
  testing::internal::CaptureStderr();
  run_job(g, 0x8000);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[superfx] widescreen replay exceeded guard\n");
  run_job(plain, 0x8000);
  EXPECT_EQ(g.ram, plain.ram);
  EXPECT_EQ(g.s->r[0], plain.s->r[0]);
  EXPECT_EQ(g.s->ws.replay_completed, 0);
  superfx_latch_widescreen_frame(g.s);
  Frame f;
  EXPECT_FALSE(frame_of(g, &f));
}

namespace {

// Carries the test's choice into the callbacks and their findings out. `accept` becomes the start
// callback's answer, which decides whether the copy runs.
struct Presentation {
  SuperFx* live = nullptr;
  uint8_t* ram_copy = nullptr;
  bool accept = true;
  int starts = 0, completions = 0;
  uint16_t copy_r0 = 0;
  uint8_t copy_result = 0;
};

bool on_start(void* user, SuperFx* live, uint8_t* ram_copy) {
  auto* p = static_cast<Presentation*>(user);
  ++p->starts;
  p->live = live;
  p->ram_copy = ram_copy;
  // The job doubles this byte, so the copy yields 21 + 21 = 42 while the live job yields 5 + 5 =
  // 10, and the two can't be confused.
  ram_copy[0x10] = 21;  // the copy works on other input
  return p->accept;
}

void on_done(void* user, SuperFx* copy) {
  auto* p = static_cast<Presentation*>(user);
  ++p->completions;
  // The call is counted before this check, so a completion without a copy would still show up in
  // the totals.
  if (!copy) return;
  p->copy_r0 = copy->r[0];
  p->copy_result = copy->ram[0x12];
}

void count_hook(SuperFx*, uint32_t, void* user) { ++*static_cast<int*>(user); }

}  // namespace

TEST(SuperFxPresentation, TheCopyTakenAtTheTriggerRunsAfterTheLiveJob) {
  for (bool accept : {true, false}) {
    GsuRig g;
    g.load(GsuAsm(0x8000).lm(0, 0x0010).add(0).sm(0, 0x0012).stop().nop());
    g.ram[0x10] = 5;
    int hook_calls = 0;
    ASSERT_TRUE(superfx_set_pc_hook(g.s, 0x008000, count_hook, &hook_calls));
    superfx_set_enhancement_mode(g.s, 2);
    Presentation p;
    p.accept = accept;
    ASSERT_TRUE(superfx_set_presentation_replay(g.s, 0x00, 0x8000, on_start, on_done, &p));
    run_job(g, 0x8000);
    EXPECT_EQ(p.starts, 1);
    EXPECT_EQ(p.live, g.s);
    EXPECT_EQ(g.ram[0x12], 10) << "the live job used its own RAM";
    EXPECT_EQ(hook_calls, 1) << "the copy runs without the live chip's hooks";
    EXPECT_EQ(p.completions, accept ? 1 : 0);
    if (accept) {
      EXPECT_EQ(p.copy_r0, 42);
      EXPECT_EQ(p.copy_result, 42);
      EXPECT_EQ(p.ram_copy[0x12], 42);
    }
    // A job elsewhere takes no copy.
    g.load(GsuAsm(0x8100).stop().nop());
    run_job(g, 0x8100);
    EXPECT_EQ(p.starts, 1);
  }
}

TEST(SuperFxPresentation, ReplaySnapshotRunsACopyWithTemporaryHooks) {
  GsuRig g;
  GsuAsm code(0x8000);
  code.inc(1).inc(2).ibt(0, 0x66).sm(0, 0x0040).stop().nop();
  g.load(code);
  superfx_set_enhancement_mode(g.s, 2);
  int live_hook = 0;
  ASSERT_TRUE(superfx_set_pc_hook(g.s, 0x008000, count_hook, &live_hook));
  // The chip is started but not synced, so the snapshot is taken before the first instruction and
  // the live hook count must stay at 0.
  g.start(0x8000);
  std::vector<uint8_t> ram(g.ram);
  SuperFx dst;
  int watched = 0;
  // INC R1 and INC R2 take one byte each, so redirecting from $8001 to $8002 skips only INC R2 and
  // leaves R2 at 0.
  auto skip_inc2 = [](SuperFx* s, uint32_t, void*) { superfx_hook_redirect(s, 0x8002); };
  // The first address has extra bits above the 24-bit one, and the hook must still fire once at
  // $00:8000.
  const SuperFxPcHook hooks[2] = {{0xFF008000, 0, count_hook, &watched}, {0x008001, 0, skip_inc2, nullptr}};
  ASSERT_TRUE(superfx_replay_snapshot_with_hooks(g.s, ram.data(), &dst, hooks, 2));
  EXPECT_EQ(watched, 1);
  EXPECT_EQ(dst.r[1], 1);
  EXPECT_EQ(dst.r[2], 0);
  EXPECT_EQ(dst.ram, ram.data());
  EXPECT_EQ(ram[0x40], 0x66);
  EXPECT_EQ(g.ram[0x40], 0) << "the live chip's RAM is untouched";
  // The hook list belongs to the caller and serves one run only, so the copy must not keep a
  // pointer to it.
  EXPECT_EQ(dst.hooks, nullptr);
  EXPECT_EQ(dst.hook_count, 0);
  EXPECT_EQ(dst.enhancement_mode, 0u);
  EXPECT_EQ(live_hook, 0);
  EXPECT_TRUE(superfx_is_running(g.s));
  EXPECT_EQ(g.s->hook_count, 1);
  EXPECT_TRUE(superfx_replay_snapshot(g.s, ram.data(), &dst));

  const SuperFxPcHook no_callback[1] = {{0x008000, 0, nullptr, nullptr}};
  // Each row breaks one precondition. The count of 65536 comes with an array of two hooks, so the
  // refusal has to come before the entries are read.
  struct Refusal {
    const char* name;
    const SuperFx* src;
    uint8_t* ram;
    SuperFx* dst;
    const SuperFxPcHook* hooks;
    uint32_t count;
  } refusals[] = {
      {"same chip", g.s, ram.data(), g.s, nullptr, 0},
      {"no source", nullptr, ram.data(), &dst, nullptr, 0},
      {"no RAM", g.s, nullptr, &dst, nullptr, 0},
      {"no destination", g.s, ram.data(), nullptr, nullptr, 0},
      {"the live RAM", g.s, g.ram.data(), &dst, nullptr, 0},
      {"too many hooks", g.s, ram.data(), &dst, hooks, 65536},
      {"count without hooks", g.s, ram.data(), &dst, nullptr, 1},
      {"hook without callback", g.s, ram.data(), &dst, no_callback, 1},
  };
  for (const Refusal& r : refusals)
    EXPECT_FALSE(superfx_replay_snapshot_with_hooks(r.src, r.ram, r.dst, r.hooks, r.count)) << r.name;
  superfx_set_enhancement_mode(g.s, 0);
  EXPECT_FALSE(superfx_replay_snapshot(g.s, ram.data(), &dst)) << "only in presentation mode";
}
