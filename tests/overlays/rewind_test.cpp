// Rewind: the ring's settings from the environment, storing and dropping
// snapshots, stepping and committing, the filmstrip's label and frames, and
// snapshots that outgrow their slot or cannot be taken.
#include "overlays/rewind.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "overlays/overlay_draw.h"
#include "overlay_machine.h"

namespace {

// A null argument unsets its variable, so the defaults apply. Otherwise the final 1 given to
// setenv replaces whatever an earlier test left there, since the environment is shared by the
// whole process.
void configure_with(const char* depth, const char* interval) {
  snes_rewind_shutdown();
  if (depth) setenv("VARLUNE_REWIND_DEPTH", depth, 1);
  else unsetenv("VARLUNE_REWIND_DEPTH");
  if (interval) setenv("VARLUNE_REWIND_INTERVAL", interval, 1);
  else unsetenv("VARLUNE_REWIND_INTERVAL");
  snes_rewind_configure();
}

// Runs `frames` frames, noting each as the host does.
void play(OverlayMachine& m, int frames) {
  for (int i = 0; i < frames; ++i) {
    m.frames(1);
    snes_rewind_note_frame();
  }
}

// The 512 by 176 size matters to the callers, which find a pixel as row * 512 + column.
const uint32_t* film() {
  const uint32_t* p = nullptr;
  int w = 0, h = 0;
  EXPECT_EQ(snes_rewind_overlay_image(&p, &w, &h), 1);
  EXPECT_EQ(w, 512);
  EXPECT_EQ(h, 176);
  return p;
}

bool shows_label(const uint32_t* p, const char* text) {
  // Each character takes 16 columns and the text ends at column 500: "-0.9S" has 5 characters, so
  // w is 80 and x is 420.
  const int w = int(16 * strlen(text)), x = 500 - w;
  // Filled with the strip's own background colour, so the pixels between the strokes compare equal
  // too.
  std::vector<uint32_t> expected(size_t(w) * 16, 0xE0101014u);
  snes_ovl_draw_text(expected.data(), w, 16, 0, 0, text, 0xFFE2E5EBu, 2);
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < w; ++c)
      if (p[size_t(10 + r) * 512 + size_t(x + c)] != expected[size_t(r) * w + c]) return false;
  return true;
}

TEST(Rewind, EnvironmentIsClampedAsDocumented) {
  // Depth is held to 4..240 and interval to 1..60. Text that is no number ends at the low limit,
  // and values too big for an int must clamp by their sign and not wrap. The unset row expects 60
  // and 6, so this table has to run before snes_rewind_set_defaults changes them.
  const struct {
    const char *depth, *interval;
    int want_depth, want_interval;
  } cases[] = {
      {"2", "0", 4, 1},           {"1000", "61", 240, 60},  {"abc", "abc", 4, 1},
      {"-5", "-5", 4, 1},         {"99999999999", "99999999999", 240, 60},
      {"-99999999999", "2", 4, 2}, {"5", "7", 5, 7},         {nullptr, nullptr, 60, 6},
  };
  for (const auto& c : cases) {
    configure_with(c.depth, c.interval);
    EXPECT_EQ(snes_rewind_depth(), c.want_depth) << (c.depth ? c.depth : "unset");
    EXPECT_EQ(snes_rewind_interval(), c.want_interval) << (c.interval ? c.interval : "unset");
    EXPECT_EQ(snes_rewind_enabled(), 1);
  }
  snes_rewind_shutdown();
  setenv("VARLUNE_REWIND", "0", 1);
  snes_rewind_configure();
  EXPECT_EQ(snes_rewind_enabled(), 0);
  unsetenv("VARLUNE_REWIND");
  snes_rewind_shutdown();
  // With VARLUNE_REWIND unset, the first default alone decides, and 0 turns rewind off.
  snes_rewind_set_defaults(0, 10, 3);
  snes_rewind_configure();
  EXPECT_EQ(snes_rewind_enabled(), 0);
  snes_rewind_shutdown();
  // Defaults outlive a shutdown: configure_with shuts down again, yet 10 and 3 are still found.
  // The 1 also has to be put back for the later tests, which never set the enable switch
  // themselves.
  snes_rewind_set_defaults(1, 10, 3);
  configure_with(nullptr, nullptr);
  EXPECT_EQ(snes_rewind_depth(), 10);
  EXPECT_EQ(snes_rewind_interval(), 3);
  snes_rewind_shutdown();
}

TEST(Rewind, OpensOnlyWithTwoSnapshotsAndStepsWithinThem) {
  OverlayMachine m;
  configure_with("4", "2");
  play(m, 2);
  EXPECT_EQ(snes_rewind_count(), 1);
  EXPECT_EQ(snes_rewind_open(), 0);
  play(m, 2);
  ASSERT_EQ(snes_rewind_open(), 1);
  EXPECT_EQ(snes_rewind_selected(), 0);
  // The selection counts back from the newest snapshot, which is 0. Stepping forward stays at 0,
  // and the second step back stops at 1 because only two snapshots exist.
  snes_rewind_step(1);
  EXPECT_EQ(snes_rewind_selected(), 0);
  snes_rewind_step(-1);
  snes_rewind_step(-1);
  EXPECT_EQ(snes_rewind_selected(), 1);
  // While open nothing is recorded.
  play(m, 4);
  EXPECT_EQ(snes_rewind_count(), 2);
  snes_rewind_close();
  EXPECT_EQ(snes_rewind_is_open(), 0);
  snes_rewind_shutdown();
}

TEST(Rewind, FullRingDropsTheOldest) {
  OverlayMachine m;
  configure_with("4", "1");
  play(m, 6);
  EXPECT_EQ(snes_rewind_count(), 4);
  snes_rewind_shutdown();
}

TEST(Rewind, CommitResumesFromTheSelectedSnapshot) {
  OverlayMachine m;
  configure_with("8", "1");
  std::vector<std::vector<uint8_t>> after;
  for (int i = 0; i < 5; ++i) {
    play(m, 1);
    // With an interval of 1, after[i] is the work RAM that snapshot i holds.
    after.push_back(m.wram());
  }
  ASSERT_EQ(snes_rewind_open(), 1);
  // Two steps back from after[4] select after[2]. Committing drops the two newer snapshots, so 5
  // become 3.
  snes_rewind_step(-1);
  snes_rewind_step(-1);
  snes_rewind_commit();
  EXPECT_EQ(snes_rewind_is_open(), 0);
  EXPECT_EQ(snes_rewind_count(), 3);
  EXPECT_EQ(m.wram(), after[2]);
  // The loaded snapshot stays the newest: a second rewind can come back to it.
  play(m, 1);
  ASSERT_EQ(snes_rewind_open(), 1);
  // The extra frame made a fourth snapshot, so one step back is after[2] again.
  snes_rewind_step(-1);
  snes_rewind_commit();
  EXPECT_EQ(m.wram(), after[2]);
  EXPECT_EQ(snes_rewind_count(), 3);
  snes_rewind_shutdown();
}

TEST(Rewind, LabelRoundsToTenthsOfSeconds) {
  OverlayMachine m;
  configure_with("16", "6");
  // 72 frames at an interval of 6 give 12 snapshots, which fit in the 16 slots, so ten steps back
  // are possible.
  play(m, 6 * 12);
  ASSERT_EQ(snes_rewind_open(), 1);
  EXPECT_TRUE(shows_label(film(), "-0.0S"));
  for (int i = 0; i < 9; ++i) snes_rewind_step(-1);
  // Nine steps of 6 frames are 54 frames, or 0.9 s at 60 per second. As a float, 0.9 lies slightly
  // below its decimal value, so cutting off digits instead of rounding could show 0.8.
  EXPECT_FLOAT_EQ(snes_rewind_selected_seconds(), 0.9f);
  EXPECT_TRUE(shows_label(film(), "-0.9S"));
  snes_rewind_step(-1);
  EXPECT_TRUE(shows_label(film(), "-1.0S"));
  snes_rewind_close();
  snes_rewind_shutdown();
}

TEST(Rewind, TwoSnapshotsFillTheTwoRightmostFrames) {
  OverlayMachine m;
  configure_with("4", "1");
  // One flat colour survives any scaling to thumbnail size, and its zero alpha shows that the
  // strip forces alpha to FF.
  const uint32_t frame[4] = {0x00112233u, 0x00112233u, 0x00112233u, 0x00112233u};
  snes_rewind_note_framebuffer(frame, 2, 2);
  play(m, 2);
  ASSERT_EQ(snes_rewind_open(), 1);
  const uint32_t* p = film();
  auto at = [p](int x, int y) { return p[size_t(y) * 512 + x]; };
  // Positions are 78 columns apart from column 12, and the newest snapshot sits in position 5, at
  // column 402.
  const int x5 = 12 + 78 * 5, x4 = 12 + 78 * 4, x3 = 12 + 78 * 3;
  EXPECT_EQ(at(x5 - 1, 41), 0xFFFFFFFFu);  // selected: two white rings
  EXPECT_EQ(at(x5, 42), 0xFFFFFFFFu);
  EXPECT_EQ(at(x5 + 1, 43), 0xFF112233u);  // its thumbnail, alpha forced
  // An unselected frame has a single dim ring, so its thumbnail already shows at (x4, 42), where
  // the selected one has its second ring.
  EXPECT_EQ(at(x4 - 1, 41), 0xFF404048u);
  EXPECT_EQ(at(x4, 42), 0xFF112233u);
  EXPECT_EQ(at(x3 - 1, 41), 0xE0101014u);  // empty positions stay background
  EXPECT_EQ(at(x3 + 5, 50), 0xE0101014u);
  EXPECT_EQ(at(12 + 487, 31), 0xFFE0E0E0u);  // the newest: a full bar
  snes_rewind_step(-1);
  // The stub covers columns 12 and 13, so column 14 is the first to show the bar's empty colour.
  EXPECT_EQ(film()[size_t(31) * 512 + 12 + 2], 0xFF303030u);  // the oldest: a 2-pixel stub
  snes_rewind_close();
  snes_rewind_shutdown();
}

// The game's extra state grows on request, so snapshots can outgrow their slot.
size_t g_extra = 16;
void extra_save(RtlStateStream* stream) {
  std::vector<uint8_t> bytes(g_extra, 0xA5);
  rtl_sl(stream, bytes.data(), bytes.size());
}
void extra_load(RtlStateStream* stream, int) {
  // The size comes from the current g_extra, not from the snapshot, so g_extra must still have the
  // value it had when the snapshot was saved.
  std::vector<uint8_t> bytes(g_extra);
  rtl_sl(stream, bytes.data(), bytes.size());
}
bool g_io_allowed = true;

TEST(Rewind, GrowingSnapshotGrowsItsSlotAndAFailureIsReportedOnce) {
  OverlayMachine m(false, [](SnesGameInfo* info) {
    info->state_save = extra_save;
    info->state_load = extra_load;
    info->allow_state_io = [] { return g_io_allowed; };
  });
  configure_with("4", "1");
  testing::internal::CaptureStderr();
  play(m, 4);  // every slot made for the first size
  EXPECT_EQ(snes_rewind_count(), 4);
  g_extra = 2 * 1024 * 1024;  // past any slot's room and past 2 MiB
  // Four more snapshots replace all four small ones, so every slot has to grow.
  play(m, 4);
  EXPECT_EQ(snes_rewind_count(), 4);
  g_io_allowed = false;
  // Five refused snapshots in a row must give one message between them.
  play(m, 5);
  g_io_allowed = true;
  play(m, 1);
  const std::string err = testing::internal::GetCapturedStderr();
  size_t lines = 0;
  for (size_t at = err.find("[snes_rewind] a snapshot could not be taken"); at != std::string::npos;
       at = err.find("[snes_rewind] a snapshot could not be taken", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << err;
  // The newest snapshot has the grown size and loads back.
  ASSERT_EQ(snes_rewind_open(), 1);
  // This selects the last snapshot taken before the refusals, which also has the grown size.
  // Committing it drops one of four.
  snes_rewind_step(-1);
  testing::internal::CaptureStderr();
  snes_rewind_commit();
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("refused"), std::string::npos);
  EXPECT_EQ(snes_rewind_count(), 3);
  snes_rewind_shutdown();
}

}  // namespace
