// The CPU side of the HD Mode 7 GPU renderer: target sizes, raster rows, the
// caches and the CPU coordinate plane.
#include "host/render/gl/hd_gpu_planes.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Without visible samples the target is frame size times scale, with both sides halved together
// until the texture limit and the budget hold: 256 x 224 at scale 8 is 2048 x 1792 and, under a
// limit of 1,024, becomes 1024 x 896. With visible samples it is the viewport itself, which is
// refused, not halved, when it is too large.
TEST(HdGpuPlanes, TargetSizes) {
  struct Case {
    const char* name;
    uint32_t width, lines, scale, vw, vh;
    bool visible;
    uint64_t budget;
    // Sampling 2 keeps twice the size each way, so 1024 x 896 needs 2048 x 1792 samples. At four
    // bytes each that is 14,680,064 bytes, over the budget of 9,000,000, and the size halves to
    // 512 x 448.
    uint32_t max_texture, sampling;
    bool ok;
    uint32_t w, h;
  } const cases[] = {
      {"full target", 256, 224, 4, 0, 0, false, 134217728, 16384, 1, true, 1024, 896},
      {"texture limit halves", 256, 224, 8, 0, 0, false, 134217728, 1024, 1, true, 1024, 896},
      {"1 x 1 still too large", 256, 224, 1, 0, 0, false, 4, 16384, 1, false, 0, 0},
      {"thin frames halve to 1 on the short side", 1, 512, 4, 0, 0, false, 134217728, 1024, 1, true, 2, 1024},
      {"visible samples take the viewport", 256, 224, 4, 960, 720, true, 134217728, 16384, 1, true, 960, 720},
      {"a viewport side of 0", 256, 224, 4, 0, 720, true, 134217728, 16384, 1, false, 0, 0},
      {"a viewport past the texture size", 256, 224, 4, 2048, 720, true, 134217728, 1024, 1, false, 0, 0},
      {"a viewport past the budget", 256, 224, 4, 960, 720, true, 1000000, 16384, 1, false, 0, 0},
      {"sampling 2 halves to T / 2", 256, 224, 8, 0, 0, false, 134217728, 2048, 2, true, 1024, 896},
      {"sampling 2 counts the samples in the budget", 256, 224, 4, 0, 0, false, 9000000, 16384, 2, true, 512, 448},
  };
  for (const Case& c : cases) {
    uint32_t w = 0, h = 0;
    EXPECT_EQ(hd_target_size(c.width, c.lines, c.scale, c.vw, c.vh, c.visible, c.budget, c.max_texture, c.sampling,
                             &w, &h),
              c.ok)
        << c.name;
    if (c.ok) EXPECT_EQ(std::make_pair(w, h), std::make_pair(c.w, c.h)) << c.name;
  }
}

TEST(HdGpuPlanes, RasterRows) {
  // Full target: every output row is its own raster row.
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(hd_raster_row(i, 2, 4, 8, 1), i);
  // Half the rows: the centre of each pair.
  EXPECT_EQ(hd_raster_row(0, 2, 4, 4, 1), 1u);
  // Output row 3 of 4 covers raster rows 6 and 7; the centre lies between them and the later one
  // is taken.
  EXPECT_EQ(hd_raster_row(3, 2, 4, 4, 1), 7u);
  // Sampling 2 keeps the sub-row inside each block of two.
  EXPECT_EQ(hd_raster_row(5, 2, 4, 8, 2), 5u);
  // Sample row 1 is sub-row 1 of output row 0. That output row reads raster row 1, so the sample
  // reads 1 x 2 + 1 = 3.
  EXPECT_EQ(hd_raster_row(1, 2, 4, 4, 2), 3u);
}

struct FrameDeleter {
  // A failed ASSERT returns from the test at once; the deleter frees the frame on that path too.
  void operator()(SnesHdFrame* f) const { SnesHdFrameDestroy(f); }
};

TEST(HdGpuPlanes, CachesUploadOnlyWhatChanged) {
  std::unique_ptr<SnesHdFrame, FrameDeleter> f(SnesHdFrameCreate(8, 1));
  std::vector<uint16_t> vram(0x8000);
  for (uint16_t i = 0; i < 3; ++i) {
    // One differing word makes each picture a new one, with the next index.
    vram[5] = i;
    ASSERT_EQ(SnesHdFrameAddPicture(f.get(), vram.data()), int(i));
  }
  std::vector<uint8_t> tiles(64, 7);
  ASSERT_EQ(SnesHdFrameAddTilemap(f.get(), tiles.data(), 8, 8), 0);
  SnesHdLine line{};
  line.kind = kSnesHdPlain;
  ASSERT_TRUE(SnesHdFrameSetLine(f.get(), 0, &line));
  ASSERT_TRUE(SnesHdFrameSeal(f.get()));
  SnesHdView view{};
  ASSERT_TRUE(SnesHdFrameView(f.get(), &view));

  HdCaches caches{};
  uint16_t layers[kSnesHdMaxPictures], tilemap_layers[kSnesHdMaxTilemaps];
  uint8_t changed[kSnesHdMaxPictures], tilemap_changed[kSnesHdMaxTilemaps];
  // Two layers for three pictures: refused.
  ASSERT_TRUE(hd_caches_init(&caches, 2));
  EXPECT_FALSE(hd_caches_match(&caches, view, 1, layers, changed, tilemap_layers, tilemap_changed));
  hd_caches_free(&caches);

  ASSERT_TRUE(hd_caches_init(&caches, 4));
  ASSERT_TRUE(hd_caches_match(&caches, view, 1, layers, changed, tilemap_layers, tilemap_changed));
  EXPECT_EQ(std::vector<uint16_t>(layers, layers + 3), (std::vector<uint16_t>{0, 1, 2}));
  EXPECT_EQ(std::vector<uint8_t>(changed, changed + 3), (std::vector<uint8_t>{1, 1, 1}));
  EXPECT_EQ(tilemap_changed[0], 1);
  // The same view a second time: the layers already hold its pictures and tilemap, so nothing is
  // marked for upload.
  ASSERT_TRUE(hd_caches_match(&caches, view, 2, layers, changed, tilemap_layers, tilemap_changed));
  EXPECT_EQ(std::vector<uint8_t>(changed, changed + 3), (std::vector<uint8_t>{0, 0, 0}));
  EXPECT_EQ(tilemap_changed[0], 0);
  hd_caches_free(&caches);
}

TEST(HdGpuPlanes, CpuCoordinatePlane) {
  std::unique_ptr<SnesHdFrame, FrameDeleter> f(SnesHdFrameCreate(2, 1));
  SnesHdLine line{};
  line.kind = kSnesHdPlain;
  line.x_origin = 10;
  ASSERT_TRUE(SnesHdFrameSetLine(f.get(), 0, &line));
  ASSERT_TRUE(SnesHdFrameSeal(f.get()));
  SnesHdView view{};
  ASSERT_TRUE(SnesHdFrameView(f.get(), &view));
  HdPlanes planes{};
  ASSERT_TRUE(hd_planes_size(&planes, 2, 1, 1));
  // u: half a texel per column, a hair below the integers (rounding noise is
  // snapped, a real fraction is not); v: a zero step at -2.25.
  const double mapping[4] = {-1e-12, -256.0 * 2.25, 128.0, 0.0};
  // In 1/256 texel: at column 10, u is 10 x 128 / 256 = 5 less a hair, and v is -2.25 throughout.
  for (int k = 0; k < 4; ++k) planes.affine[k] = mapping[k];
  hd_cpu_planes(view, &planes, 2, 1);
  const int32_t* c = planes.coordinates;
  // Columns are screen x 10, 11 and 12.
  EXPECT_EQ(std::vector<int32_t>(c, c + 4), (std::vector<int32_t>{5, -3, 0, 0xC000 | 0x10000}));
  // Column 11 is at 5.5 less the hair, hence 0x7FFF and not 0x8000. For v, the floor of -2.25 is
  // -3 and the rest 0.75, which is 0xC000 in 65,536ths.
  EXPECT_EQ(std::vector<int32_t>(c + 4, c + 8), (std::vector<int32_t>{5, -3, 0x7FFF, 0xC000 | 0x10000}));
  EXPECT_EQ(std::vector<int32_t>(c + 8, c + 12), (std::vector<int32_t>{6, -3, 0, 0xC000 | 0x10000}));
  hd_planes_free(&planes);
}

}  // namespace
