// Live settings: the window scale's base, largest fitting scale and
// placement, the hit test, and the setters' stored values.
#include "host/settings/live_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include "audio/audio_output.h"
#include "host/config/config.h"
#include "host/game_host.h"
#include "host/host_state.h"
#include "host/render/presentation.h"
#include "host/render/renderer.h"

namespace {

// A 1920 by 1080 display with the pointer in its middle and a 256 wide frame. Cases start from
// this and change the fields they are about; the hook size stays 0, which means the default base
// of 320 by 240.
WindowScaleInput display_1080(int current, int step) {
  WindowScaleInput in{};
  in.frame_width = 256;
  in.current_scale = current;
  in.step = step;
  in.usable_known = true;
  in.usable_w = 1920;
  in.usable_h = 1080;
  in.border_top = in.border_left = in.border_bottom = in.border_right = -1;  // unknown: 31 and 1
  in.mouse_x = 960;
  in.mouse_y = 540;
  return in;
}

// The wanted scale is current plus step, lowered to what fits. Scale 4 needs 4 * 240 = 960 lines;
// scale 5 needs 1200, more than the 1080 there are. On an unknown display 9 + 5 = 14 is cut to 10,
// and a display too small even for scale 1 still gets 1. The base widens with the frame: 512 gives
// 640 where 256 gives 320.
TEST(WindowScale, BaseLargestScaleAndPlacement) {
  const struct {
    const char* name;
    WindowScaleInput in;
    int scale, width, height;
  } cases[] = {
      {"up from 3 on 1080 lines", display_1080(3, 1), 4, 1280, 960},
      {"the most that fits", display_1080(4, 1), 4, 1280, 960},
      {"asked for 12", display_1080(12, 0), 4, 1280, 960},
      {"never below 1", display_1080(1, -1), 1, 320, 240},
      {"hook width and height", [] { auto in = display_1080(2, 0); in.hook_width = 400; in.hook_height = 300; return in; }(), 2, 800, 600},
      // A hook answering 0 or less takes the default base instead of dividing by it.
      {"hook answers 0", [] { auto in = display_1080(2, 1); in.hook_width = 0; in.hook_height = -5; return in; }(), 3, 960, 720},
      {"unknown display", [] { auto in = display_1080(9, 5); in.usable_known = false; return in; }(), 10, 3200, 2400},
      {"wide frame", [] { auto in = display_1080(2, 0); in.frame_width = 512; return in; }(), 2, 1280, 480},
      {"tiny display", [] { auto in = display_1080(3, 0); in.usable_w = 100; in.usable_h = 50; return in; }(), 1, 320, 240},
  };
  for (const auto& c : cases) {
    const WindowScalePlan plan = WindowScalePlanFor(c.in);
    EXPECT_EQ(plan.scale, c.scale) << c.name;
    EXPECT_EQ(plan.width, c.width) << c.name;
    EXPECT_EQ(plan.height, c.height) << c.name;
  }
  // Centred on the pointer; pushed back inside the usable area with its borders.
  WindowScalePlan plan = WindowScalePlanFor(display_1080(2, 0));
  // At scale 2 the window is 640 by 480, so half of that is taken off the pointer's position.
  EXPECT_TRUE(plan.placed);
  EXPECT_EQ(plan.x, 960 - 320);
  EXPECT_EQ(plan.y, 540 - 240);
  WindowScaleInput corner = display_1080(2, 0);
  // Centring on x 1915 would start at 1595 and run past the right edge, so the window moves back
  // to 1920 - 1 - 640 = 1279. From y 2 it would start at -238, so it moves down to the top border,
  // 31.
  corner.mouse_x = 1915;
  corner.mouse_y = 2;
  plan = WindowScalePlanFor(corner);
  EXPECT_EQ(plan.x, 1920 - 1 - 640);
  EXPECT_EQ(plan.y, 31);
  corner.usable_known = false;
  EXPECT_FALSE(WindowScalePlanFor(corner).placed) << "centred on the display instead";
}

// The resize bands are 20 pixels deep: in a 640 by 480 window x 19 is left and x 20 is normal,
// while 619 by 459 is the last normal point. Corners are where two bands meet. Ctrl makes even a
// corner draggable, and fullscreen overrides Ctrl.
TEST(WindowScale, HitTestBands) {
  const struct {
    int x, y;
    bool fullscreen, ctrl;
    HostHitTest expected;
  } cases[] = {
      {5, 5, false, false, kHitTopLeft},       {300, 5, false, false, kHitTop},
      {630, 19, false, false, kHitTopRight},   {630, 200, false, false, kHitRight},
      {639, 479, false, false, kHitBottomRight}, {300, 460, false, false, kHitBottom},
      {0, 470, false, false, kHitBottomLeft},  {19, 200, false, false, kHitLeft},
      {20, 20, false, false, kHitNormal},      {619, 459, false, false, kHitNormal},
      {300, 200, false, true, kHitDraggable},  {5, 5, false, true, kHitDraggable},
      {5, 5, true, true, kHitNormal},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HostHitTestAt(640, 480, c.x, c.y, c.fullscreen, c.ctrl), c.expected) << c.x << "," << c.y;
}

// g_game points into the fixture, which gtest builds anew for each test, so TearDown clears the
// pointer before the object goes. The blank descriptor forbids nothing until a test sets one of
// its no_ fields.
class Setters : public testing::Test {
 protected:
  void SetUp() override {
    game_ = SnesGameHost{};
    g_game = &game_;
    g_config.fullscreen = 0;
    g_config.frame_blend = 0;
    g_config.run_ahead = 0;
    g_config_dirty = false;
    // Drops the renderer functions an earlier test may have left behind.
    g_renderer_funcs = RendererFuncs{};
  }
  void TearDown() override { g_game = nullptr; }
  SnesGameHost game_;
};

TEST_F(Setters, StoredValues) {
  // Out-of-range values are brought to the nearest end: 0 to 1 for fullscreen, 0 to 2 for vsync,
  // and at least 0 for run-ahead.
  varlune_set_fullscreen(2);
  EXPECT_EQ(varlune_get_fullscreen(), 1);
  EXPECT_TRUE(g_config_dirty);
  varlune_set_fullscreen(-1);
  EXPECT_EQ(varlune_get_fullscreen(), 0);
  varlune_set_vsync(7);
  EXPECT_EQ(varlune_get_vsync(), 2);
  varlune_set_vsync(-3);
  EXPECT_EQ(varlune_get_vsync(), 0);
  varlune_set_run_ahead(-4);
  EXPECT_EQ(varlune_get_run_ahead(), 0);
  varlune_set_run_ahead(2);
  EXPECT_EQ(varlune_get_run_ahead(), 2);
  // The flag works on both sides: the setter leaves the stored 2 alone, and the getter answers 0
  // despite it.
  game_.no_run_ahead = 1;
  varlune_set_run_ahead(3);
  EXPECT_EQ(g_config.run_ahead, 2) << "ignored";
  EXPECT_EQ(varlune_get_run_ahead(), 0) << "unavailable";
}

TEST_F(Setters, FrameSizeAlphaRendererAndConfigPath) {
  // SetUp does not reset these globals, so they are saved here and put back at the end. The checks
  // are EXPECTs, which let the test run on to those last lines after a failure.
  const int width = g_snes_width, height = g_snes_height, flags = g_ppu_render_flags;
  const double alpha = g_present_alpha;
  const char* file = g_active_config_file;
  g_snes_width = g_snes_height = 0;
  EXPECT_EQ(varlune_desktop_frame_width(), 256) << "not yet set";
  EXPECT_EQ(varlune_desktop_frame_height(), 224);
  g_snes_width = 400;
  g_snes_height = 239;
  EXPECT_EQ(varlune_desktop_frame_width(), 400);
  EXPECT_EQ(varlune_desktop_frame_height(), 239);
  // The value is held between 0 and 1. NaN needs its own case because it compares false with both
  // limits and could slip through a plain range check.
  for (const auto& [given, shown] : {std::pair{0.25, 0.25}, {-1.0, 0.0}, {3.0, 1.0}, {std::nan(""), 0.0}}) {
    g_present_alpha = given;
    EXPECT_EQ(varlune_host_present_alpha(), shown) << given;
  }
  g_ppu_render_flags = 8;
  EXPECT_EQ(varlune_desktop_set_new_renderer(), varlune_desktop_new_renderer());
  // Only the lowest bit follows the renderer choice: 8 becomes 9 with the new renderer and stays 8
  // without it.
  EXPECT_EQ(g_ppu_render_flags, 8 | (varlune_desktop_new_renderer() ? 1 : 0)) << "the other flags stay";
  g_active_config_file = nullptr;
  EXPECT_STREQ(varlune_desktop_config_path(), "config.ini");
  g_active_config_file = "other.ini";
  EXPECT_STREQ(varlune_desktop_config_path(), "other.ini");
  g_snes_width = width;
  g_snes_height = height;
  g_ppu_render_flags = flags;
  g_present_alpha = alpha;
  g_active_config_file = file;
}

TEST_F(Setters, FrameBlendUnderNoFrameBlendChangesNothing) {
  game_.no_frame_blend = 1;
  varlune_set_frame_blend(true);
  EXPECT_EQ(g_config.frame_blend, 0);
  EXPECT_FALSE(g_config_dirty);
  EXPECT_FALSE(varlune_get_frame_blend());
  // Stores the setting directly, past the setter, to show that the getter checks the game's flag
  // as well.
  g_config.frame_blend = 1;
  EXPECT_FALSE(varlune_get_frame_blend()) << "not allowed";
}

TEST_F(Setters, RequestLauncherNeedsALiveFrameAndARom) {
  g_relaunch = HostRelaunchRequest{};
  g_rom_path = nullptr;
  EXPECT_FALSE(varlune_request_launcher()) << "no ROM";
  g_rom_path = "/games/gorvash.sfc";
  g_rtl_speculative_frame = 1;
  EXPECT_FALSE(varlune_request_launcher()) << "speculative frame";
  // Neither refusal may leave a half-filled request behind.
  EXPECT_EQ(g_relaunch.requested, 0);
  g_rtl_speculative_frame = 0;
  testing::internal::CaptureStderr();  // no SDL here: the quit event cannot be queued
  // The request is recorded and reported as accepted even though the quit event could not be
  // queued.
  EXPECT_TRUE(varlune_request_launcher());
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_relaunch.requested, 1);
  EXPECT_EQ(g_relaunch.launcher, 1);
  EXPECT_EQ(g_relaunch.resume_state, 0);
  EXPECT_STREQ(g_relaunch.rom_path, "/games/gorvash.sfc");
  // SetUp does not cover the relaunch request or the ROM path, so they are cleared for later
  // tests.
  g_relaunch = HostRelaunchRequest{};
  g_rom_path = nullptr;
}

}  // namespace
