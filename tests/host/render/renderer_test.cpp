/*
 * Checks by table where a game image lands in an output area, and which swap interval suits a
 * display rate. Each row carries its inputs and its expected result, and the loops pass them to
 * one call at a time. A new rule needs only a new row.
 */
#include "host/render/renderer.h"

#include <gtest/gtest.h>

namespace {

// A viewport hook that ignores the sizes it is given and edits the finished rectangle: {240, 0,
// 1440, 1080} becomes {250, 20, 1420, 1040}, as the last row expects.
void shrink_viewport(int, int, int, int, int* x, int* y, int* w, int* h) {
  *x += 10;
  *y += 20;
  *w -= 20;
  *h -= 40;
}

TEST(PresentRect, AspectFitSnapViewportAndIntegerScaling) {
  struct Case {
    int w, h, k, out_w, out_h;
    HostPresentOptions options;
    HostRect want;
  };
  const HostPresentOptions plain{false, 0, false, nullptr};
  // In the first row a height of 1080 at 4:3 gives a width of 1440, and (1920 - 1440) / 2 leaves
  // 240 on each side. Integer scaling takes 4 x 224 = 896 lines, hence a width of 1195.
  const Case cases[] = {
      {256, 224, 1, 1920, 1080, plain, {240, 0, 1440, 1080}},
      {256, 224, 1, 1920, 1080, {false, 0, true, nullptr}, {362, 92, 1195, 896}},
      {512, 224, 2, 1920, 1080, plain, {240, 0, 1440, 1080}},  // hi-res at scale 2
      {256, 224, 1, 1442, 1080, plain, {0, 0, 1442, 1080}},    // 2 pixels wider snaps
      {256, 224, 1, 1449, 1080, plain, {4, 0, 1440, 1080}},    // 9 wider is letterboxed
      {256, 224, 1, 1440, 1085, plain, {0, 0, 1440, 1085}},    // 5 taller snaps
      {256, 224, 1, 1920, 1080, {true, 0, false, nullptr}, {0, 0, 1920, 1080}},
      {256, 224, 1, 1920, 1080, {false, 1, false, nullptr}, {343, 0, 1234, 1080}},  // 8:7 square pixels
      {256, 224, 1, 1920, 1080, {false, 2, false, nullptr}, {420, 0, 1080, 1080}},  // square frame
      {256, 224, 1, 1920, 1080, {false, 7, false, nullptr}, {240, 0, 1440, 1080}},  // unknown aspect: 4:3
      {256, 224, 1, 0, 0, plain, {0, 0, 1, 1}},                                   // unknown output
      {256, 224, 1, 200, 150, {false, 0, true, nullptr}, {0, 0, 200, 150}},        // below 1x keeps its scale
      {256, 224, 1, 1920, 1080, {false, 0, false, shrink_viewport}, {250, 20, 1420, 1040}},
  };
  for (const Case& c : cases) {
    const HostRect r = host_present_rect(c.w, c.h, c.k, c.out_w, c.out_h, c.options);
    EXPECT_EQ(r.x, c.want.x) << c.w << "x" << c.h << " into " << c.out_w << "x" << c.out_h;
    EXPECT_EQ(r.y, c.want.y) << c.out_w << "x" << c.out_h;
    EXPECT_EQ(r.w, c.want.w) << c.out_w << "x" << c.out_h;
    EXPECT_EQ(r.h, c.want.h) << c.out_w << "x" << c.out_h;
  }
}

TEST(PresentRect, SwapIntervalRule) {
  struct Case {
    double hook_hz;
    bool no_delay, turbo;
    double display_hz;
    int vsync, want;
  };
  // The simulation's own rate: a 61.5 Hz display is near enough to keep VSync, one of 75 Hz is
  // not.
  const double sim = 60.098811862;
  const Case cases[] = {
      {0, false, false, 60, 1, 1},     {0, false, false, 60, 0, 0},  {0, false, false, 60, 2, -1},
      {0, false, false, 75, 1, 0},     {0, false, false, 61.5, 1, 1}, {0, false, false, 0, 1, 1},  // unknown: 60
      {120, false, false, 60, 1, 0},   {0, true, false, 60, 1, 0},   {0, false, true, 60, 1, 0},
      {0, false, false, 59.9, 5, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(host_swap_interval_for(c.hook_hz, c.no_delay, c.turbo, c.display_hz, sim, c.vsync), c.want)
        << c.display_hz << " Hz, VSync " << c.vsync;
}

}  // namespace
