// The frame-view compositor: scaling, clipping to the canvas, samples outside
// the source, drawing order, and the inputs it refuses.
#include "host/render/frame_views.h"
#include "host/render/presentation_history.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

// A w x h picture whose pixel (x, y) is y * 256 + x + 1.
std::vector<uint32_t> numbered(int w, int h) {
  // The + 1 keeps pixel (0, 0) from being 0, the value of an empty canvas pixel, so a drawn pixel
  // can be told from an untouched one.
  std::vector<uint32_t> p(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p[size_t(y) * w + x] = uint32_t(y * 256 + x + 1);
  return p;
}

SnesFrameViewItem item(const std::vector<uint32_t>& p, int w, int h, int sx, int sy, int sw, int sh, int dx, int dy,
                       int dw, int dh) {
  // The item points into p without owning it, so the vector has to outlive the compose call. The
  // pitch is in bytes.
  return SnesFrameViewItem{p.data(), uint64_t(w) * 4, w, h, sx, sy, sw, sh, dx, dy, dw, dh};
}

TEST(FrameViews, ScalesClipsAndKeepsOrder) {
  const auto src = numbered(4, 4);
  // Twice the size, placed so that half of it hangs off the canvas's top left.
  SnesFrameViewItem items[] = {item(src, 4, 4, 0, 0, 4, 4, -2, -2, 8, 8)};
  const uint32_t* c = SnesFrameViewsCompose(6, 6, items, 1);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c[0], src[1 * 4 + 1]) << "canvas (0,0) is destination (2,2): source (1,1)";
  // Destination (7, 2) of 8 halves to source (3, 1); canvas (2, 3) below is destination (4, 5),
  // which gives (2, 2).
  EXPECT_EQ(c[5], src[1 * 4 + 3]);
  EXPECT_EQ(c[5 * 6 + 5], src[3 * 4 + 3]);
  EXPECT_EQ(c[3 * 6 + 2], src[2 * 4 + 2]);
  // A later item over an earlier one; a source rectangle reaching past the
  // picture leaves those canvas pixels as they were (0 here).
  SnesFrameViewItem two[] = {item(src, 4, 4, 0, 0, 4, 4, 0, 0, 4, 4), item(src, 4, 4, 2, 2, 4, 4, 1, 1, 2, 2)};
  c = SnesFrameViewsCompose(4, 4, two, 2);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c[0], src[0]);
  EXPECT_EQ(c[1 * 4 + 1], src[2 * 4 + 2]) << "second item's first sample";
  EXPECT_EQ(c[1 * 4 + 2], src[1 * 4 + 2]) << "source column 4 is outside: the first item's pixel stays";
  // A step of two source pixels puts this sample at (4, 4), outside again. The first item's pixel
  // shows through, and it has the same value as the second item's first sample.
  EXPECT_EQ(c[2 * 4 + 2], src[2 * 4 + 2]);
  SnesFrameViewItem outside[] = {item(src, 4, 4, -8, -8, 4, 4, 0, 0, 4, 4), item(src, 4, 4, 0, 0, 4, 4, 100, 0, 4, 4)};
  c = SnesFrameViewsCompose(4, 4, outside, 2);
  ASSERT_NE(c, nullptr);
  // The compose before left pixels on a canvas of the same size, so the zeros show that the call
  // clears first. One item lies wholly outside its source, the other right of the canvas.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(c[i], 0u) << "cleared, nothing drawn";
  // Huge rectangles stay in 64-bit arithmetic and read inside the source.
  SnesFrameViewItem huge[] = {item(src, 4, 4, 0, 0, INT_MAX, INT_MAX, 0, 0, INT_MAX, INT_MAX),
                              item(src, 4, 4, 0, 0, INT_MAX, INT_MAX, INT_MIN, INT_MIN, INT_MAX, INT_MAX)};
  c = SnesFrameViewsCompose(16, 16, huge, 2);
  ASSERT_NE(c, nullptr);
  // The first item draws 1 : 1 from the corner. The second ends at INT_MIN + INT_MAX = -1, left of
  // and above the canvas, and adds nothing.
  EXPECT_EQ(c[0], src[0]);
  EXPECT_EQ(c[3 * 16 + 3], src[3 * 4 + 3]);
  EXPECT_EQ(c[4], 0u) << "past the source";
  EXPECT_EQ(c[15 * 16 + 15], 0u);
  SnesFrameViewItem shrink[] = {item(src, 4, 4, 0, 0, 4, 4, 0, 0, 2, 2)};
  c = SnesFrameViewsCompose(2, 2, shrink, 1);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c[0], src[0]);
  // Shrinking takes one sample every two pixels, the upper left of each 2 x 2 block, with no
  // averaging.
  EXPECT_EQ(c[1], src[2]);
  EXPECT_EQ(c[3], src[2 * 4 + 2]);
  SnesFrameViewsReset();
}

TEST(FrameViews, RefusedInputs) {
  const auto src = numbered(4, 4);
  const SnesFrameViewItem good = item(src, 4, 4, 0, 0, 4, 4, 0, 0, 4, 4);
  // Changes one field of a good item, so a refusal can only come from that field.
  auto with = [&](auto change) {
    SnesFrameViewItem it = good;
    change(it);
    return it;
  };
  const struct {
    const char* name;
    int width, height, count;
    SnesFrameViewItem it;
    bool items;
  } cases[] = {
      {"width 0", 0, 4, 1, good, true},
      {"height 16,385", 4, 16385, 1, good, true},
      {"negative width", -1, 4, 0, good, true},
      {"count without items", 4, 4, 1, good, false},
      {"negative count", 4, 4, -1, good, true},
      {"pitch one byte short", 4, 4, 1, with([](auto& i) { i.pitch = 4 * 4 - 1; }), true},
      {"no pixels", 4, 4, 1, with([](auto& i) { i.pixels = nullptr; }), true},
      {"empty source", 4, 4, 1, with([](auto& i) { i.source_height = 0; }), true},
      {"empty source rectangle", 4, 4, 1, with([](auto& i) { i.src_w = 0; }), true},
      {"negative destination", 4, 4, 1, with([](auto& i) { i.dst_h = -2; }), true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SnesFrameViewsCompose(c.width, c.height, c.items ? &c.it : nullptr, c.count), nullptr) << c.name;
  // One less than the refused 16,385. A null item pointer is fine as long as the count is 0.
  EXPECT_NE(SnesFrameViewsCompose(16384, 1, nullptr, 0), nullptr) << "the largest side, no items";
  EXPECT_NE(SnesFrameViewsCompose(1, 1, &good, 1), nullptr);
  SnesFrameViewsReset();
}

TEST(PresentationHistory, KeepsNoPictureWhateverItIsFedOrAsked) {
  const std::vector<uint32_t> picture(4 * 2, 0x123456);
  SnesPresentationHistoryRecord(picture.data(), 16, 4, 2);
  SnesPresentationHistoryToggle();
  SnesPresentationHistoryBack();
  SnesPresentationHistoryForward();
  EXPECT_EQ(SnesPresentationHistoryHold(), 0);
  // Neither starts at 0, so the zeros afterwards must have been written by the call.
  int width = 7, height = 9;
  EXPECT_EQ(SnesPresentationHistoryPicture(&width, &height), nullptr);
  EXPECT_EQ(width, 0);
  EXPECT_EQ(height, 0);
  EXPECT_EQ(SnesPresentationHistoryPicture(nullptr, nullptr), nullptr);
  SnesPresentationHistoryClear();
}
}  // namespace
