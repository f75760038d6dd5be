// The on-screen display's HD layer: images scaled and blended into it, and
// when the layer exists at all.
#include <gtest/gtest.h>

#include <vector>

#include "host/config/config.h"
#include "host/render/presentation.h"
#include "ppu/hd/hd_frame.h"

namespace {

TEST(HdOsd, RectanglesBlendByAlphaAndStayInsideTheLayer) {
  // A 2 x 1 image: opaque red, half-transparent white. Over a quarter-opaque
  // blue the white gives alpha 128 + 64 x 127 / 255 and blue (255 x 128 +
  // 128 x 127) / 255.
  const uint32_t image[2] = {0xFFFF0000, 0x80FFFFFF};
  struct Case {
    const char* name;
    int x, y, w, h;
    std::vector<uint32_t> want;  // the 4 x 2 layer afterwards
  } const cases[] = {
      {"scaled 2 x", 0, 0, 4, 1,
       {0xFFFF0000, 0xFFFF0000, 0x9F8080BF, 0x9F8080BF, 0x40000080, 0x40000080, 0x40000080, 0x40000080}},
      {"clipped on the left and at the bottom", -1, 1, 2, 4,
       {0x40000080, 0x40000080, 0x40000080, 0x40000080, 0x9F8080BF, 0x40000080, 0x40000080, 0x40000080}},
      {"wholly outside", 4, 0, 2, 2,
       {0x40000080, 0x40000080, 0x40000080, 0x40000080, 0x40000080, 0x40000080, 0x40000080, 0x40000080}},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> layer(8, 0x40000080);  // a quarter-opaque premultiplied blue
    HdOsdRect(layer.data(), image, 2, 1, c.x, c.y, c.w, c.h, 4, 2);
    EXPECT_EQ(layer, c.want) << c.name;
  }
}

TEST(HdOsd, TheLayerStartsFromTheFramesOverlayWhenItMatches) {
  g_config = Config{};
  g_config.mode7_enabled = 1;
  SnesHdFrame* f = SnesHdFrameCreate(4, 2);
  ASSERT_NE(f, nullptr);
  SnesHdLine line{};
  line.kind = kSnesHdPlain;
  for (uint32_t y = 0; y < 2; ++y) {
    for (uint32_t x = 0; x < 4; ++x) line.overlay[x] = 0x80000000u | (y * 4 + x);
    ASSERT_TRUE(SnesHdFrameSetLine(f, y, &line));
  }
  ASSERT_TRUE(SnesHdFrameSeal(f));
  int w = 0, h = 0;
  PrepareHdOsd(f, 4, 2);
  const uint32_t* layer = host_hd_osd(&w, &h);
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(4, 2));
  EXPECT_EQ(std::vector<uint32_t>(layer, layer + 8),
            (std::vector<uint32_t>{0x80000000, 0x80000001, 0x80000002, 0x80000003, 0x80000004, 0x80000005, 0x80000006,
                                   0x80000007}));
  // A frame of another size, or HD switched off: no layer.
  PrepareHdOsd(f, 8, 2);
  EXPECT_EQ(host_hd_osd(&w, &h), nullptr);
  g_config.mode7_enabled = 0;
  PrepareHdOsd(f, 4, 2);
  EXPECT_EQ(host_hd_osd(&w, &h), nullptr);
  SnesHdFrameDestroy(f);
  host_hd_shutdown();
  g_config = Config{};
}

}  // namespace
