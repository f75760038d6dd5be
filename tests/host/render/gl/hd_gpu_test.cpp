// HD Mode 7 on the GPU against the CPU region renderer, the per-pixel rules
// that matter most, target sizes, caches, statistics and refusals.
#include "host/render/gl/hd_gpu.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>

#include "host/render/gl/gl_fixture.h"
#include "host/render/gl/hd_gpu_planes.h"
#include "ppu/hd/hd_frame.h"
#include "ppu/hd/hd_region.h"

namespace {

struct FrameDeleter {
  void operator()(SnesHdFrame* f) const { SnesHdFrameDestroy(f); }
};
using FramePtr = std::unique_ptr<SnesHdFrame, FrameDeleter>;

// Copies the top three bits into the gap at the bottom, so 31 becomes 248 + 7 = 255.
uint32_t full8(uint32_t c) { return c << 3 | c >> 2; }
// Red sits in the low five bits of the 15-bit colour but in the high byte of the result: 0x001F
// gives 0xFF0000.
uint32_t rgb15(uint16_t c) { return full8(c & 31) << 16 | full8((c >> 5) & 31) << 8 | full8((c >> 10) & 31); }

// What a fixture frame holds besides its Mode 7 plane.
enum Feature : uint32_t {
  kKinds12 = 1,      // plain and fixed-point lines
  kKind3 = 2,        // explicit transforms
  kKind4 = 4,        // Mode 7 registers, rotated
  kWindows = 8,      // colour window regions and per-column masks
  kExtbg = 16,
  kDirect = 32,
  kAdd = 64,
  kSubHalf = 128,
  kBrightness = 256,
  kTilemaps = 512,
  kOverlay = 1024,
  kObjects = 2048,
};

std::vector<uint16_t> random_vram(std::mt19937& rng) {
  std::vector<uint16_t> vram(0x8000);
  for (uint16_t& w : vram) w = uint16_t(rng());
  return vram;
}

// A sealed frame of W x L with the given features, random but repeatable.
FramePtr fixture_frame(uint32_t features, uint32_t width, uint32_t lines, uint32_t sampling, uint32_t seed) {
  // The random draws happen in one fixed order, so a seed names one frame. A draw added or moved
  // changes the values after it, though the two renderers still get the same frame.
  std::mt19937 rng(seed);
  FramePtr f(SnesHdFrameCreate(width, lines));
  EXPECT_TRUE(SnesHdFrameSetSampling(f.get(), sampling));
  const std::vector<uint16_t> a = random_vram(rng), b = random_vram(rng);
  EXPECT_EQ(SnesHdFrameAddPicture(f.get(), a.data()), 0);
  EXPECT_EQ(SnesHdFrameAddPicture(f.get(), b.data()), 1);
  if (features & kTilemaps) {
    std::vector<uint8_t> tiles(32 * 16);
    for (uint8_t& t : tiles) t = uint8_t(rng());
    EXPECT_EQ(SnesHdFrameAddTilemap(f.get(), tiles.data(), 32, 16), 0);
  }
  std::vector<uint8_t> kinds;
  if (features & kKinds12) kinds.insert(kinds.end(), {kSnesHdPlain, kSnesHdFixed});
  if (features & kKind3) kinds.push_back(kSnesHdExplicit);
  if (features & kKind4) kinds.push_back(kSnesHdMode7);
  if (kinds.empty()) kinds.push_back(kSnesHdFixed);
  const double angle = 0.37;
  for (uint32_t y = 0; y < lines; ++y) {
    SnesHdLine r{};
    r.kind = kinds[(y / 3) % kinds.size()];
    r.picture = uint16_t(y & 1);
    r.brightness = (features & kBrightness) ? uint8_t(rng() % 16) : 15;
    r.right_edge = int16_t(width);
    if (y % 5 == 4) {
      r.x_origin = 3;
      r.left_edge = 5;
      r.right_edge = int16_t(width - 2);
    }
    for (uint16_t& c : r.cgram) c = uint16_t(rng() & 0x7FFF);
    for (uint32_t x = 0; x < width; ++x) {
      r.native[x] = rng() & 0xFFFFFF;
      uint8_t m = 0x01;
      if (features & kWindows) m = uint8_t(rng() & 0x13) | ((x % 7) ? 1 : 0);
      if (features & kExtbg) m |= uint8_t(rng() & 0x60);
      if (features & (kAdd | kSubHalf | kWindows)) m |= 0x02;
      if (features & kObjects) {
        m |= uint8_t(rng() & 0x0C);
        // Captured object cells name a colour: a cell of index 0 is never stored.
        if (rng() % 3 == 0) r.cells[x] = uint16_t((rng() % 16) << 12 | (rng() & 1 ? 0x400 : 0x600) | (1 + rng() % 255));
        r.colours[x] = uint16_t(rng() & 0x7FFF);
      }
      r.masks[x] = m;
      r.native_mask[x] = (x % 11 == 10) ? 1 : 0;
      if (features & kOverlay) {
        const uint32_t alpha = (x % 3 == 0) ? 0 : (x % 3 == 1 ? 255 : 0x80);
        uint32_t o = alpha << 24;
        // Each colour channel is scaled by the alpha, so none exceeds it: alpha 0 gives an
        // all-zero pixel, alpha 255 leaves the channel as drawn.
        for (int s = 0; s < 24; s += 8) o |= ((rng() & 0xFF) * alpha / 255) << s;
        r.overlay[x] = o;
      }
    }
    r.fixed_colour = uint16_t(rng() & 0x7FFF);
    if (features & kWindows) r.cgwsel = uint8_t(rng() & 0xF0);
    if (features & kAdd) r.cgadsub = uint8_t(0x01 | 0x20 | 0x10);
    if (features & kSubHalf) r.cgadsub = uint8_t(0xC0 | 0x33);
    // The bit is added with |=, after the window bits were assigned above, and on odd lines only.
    if (features & (kAdd | kSubHalf)) r.cgwsel |= uint8_t(y & 1 ? 0x02 : 0);
    if (features & kDirect) r.mode_bits |= 1;
    if (features & kExtbg) r.mode_bits |= 2;
    if ((features & kTilemaps) && y % 2 == 0) {
      // One more than the index 0 that SnesHdFrameAddTilemap returned; a line left at 0 has no
      // tilemap.
      r.tilemap = 1;
      r.tilemap_x = 8 * y;
      r.tilemap_y = 3;
    }
    r.m7sel = uint8_t((y % 4) << 6);
    // Fixed-point mapping: a little rotation, starting off the plane on some lines.
    r.fixed[0] = int32_t(y * 300) - 2000;
    r.fixed[1] = int32_t(y * 77) + 512;
    r.fixed[2] = 181 + int32_t(y);
    r.fixed[3] = -90;
    r.fixed[4] = 23;
    r.fixed[5] = 201;
    r.explicit_transform[0] = 1000.5 + y * 13;
    r.explicit_transform[1] = 700.25 - y * 5;
    r.explicit_transform[2] = 230.0 + y;
    r.explicit_transform[3] = 61.75;
    r.explicit_transform[4] = 12.5;
    r.explicit_transform[5] = 190.0;
    r.explicit_transform[6] = 3.0;
    r.explicit_transform[7] = -1.5;
    r.line = uint16_t(y + 10);
    r.group_key = 1;
    const double zoom = 1.0 + y / 64.0;
    r.registers[0] = 256 * std::cos(angle) * zoom;
    r.registers[1] = 256 * std::sin(angle) * zoom;
    r.registers[2] = -256 * std::sin(angle) * zoom;
    r.registers[3] = 256 * std::cos(angle) * zoom;
    r.registers[4] = 128;
    r.registers[5] = 100;
    r.registers[6] = 40;
    r.registers[7] = -20;
    EXPECT_TRUE(SnesHdFrameSetLine(f.get(), y, &r)) << y;
  }
  EXPECT_TRUE(SnesHdFrameSeal(f.get()));
  return f;
}

class GlHdGpu : public gl_test::GlRenderer {
 protected:
  void SetUp() override {
    GlRenderer::SetUp();
    start();
  }
  void TearDown() override {
    // The renderer's GL objects have to go while the context still exists, and the base class
    // destroys the window.
    SnesHdGpuDestroy(gpu_);
    gpu_ = nullptr;
    // The environment belongs to the process, so a value left here would reach the next test's
    // renderer.
    unsetenv("VARLUNE_HD_NO_FP64");
    GlRenderer::TearDown();
  }
  // A renderer made with VARLUNE_HD_NO_FP64 set to `no_fp64` (null: unset).
  SnesHdGpu* make(const char* no_fp64 = nullptr) {
    // One renderer at a time. The variable is set before the create call, since it settles there
    // which precision the renderer uses.
    SnesHdGpuDestroy(gpu_);
    if (no_fp64) {
      setenv("VARLUNE_HD_NO_FP64", no_fp64, 1);
    } else {
      unsetenv("VARLUNE_HD_NO_FP64");
    }
    gpu_ = SnesHdGpuCreate();
    return gpu_;
  }
  // The result texture, top row first, 0x00RRGGBB.
  static std::vector<uint32_t> read(const SnesHdGpuResult& r) {
    GLuint fb = 0;
    GLint previous = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
    glGenFramebuffers(1, &fb);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fb);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, r.texture, 0);
    std::vector<uint32_t> out(size_t(r.width) * r.height);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // GL reads from row 0 up. The result texture has the picture's top row at row 0, so no flip is
    // needed, unlike for the window in shown().
    glReadPixels(0, 0, GLsizei(r.width), GLsizei(r.height), GL_BGRA, GL_UNSIGNED_BYTE, out.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(previous));
    glDeleteFramebuffers(1, &fb);
    for (uint32_t& p : out) p &= 0xFFFFFF;
    return out;
  }
  // Full-target render at `scale`; empty when refused.
  std::vector<uint32_t> render(const SnesHdFrame* f, uint32_t scale, SnesHdGpuResult* result = nullptr) {
    SnesHdGpuResult r{};
    if (!SnesHdGpuRender(gpu_, f, scale, 0, 0, false, kSnesHdGpuBudget, nullptr, 0, nullptr, 0, &r)) return {};
    if (result) *result = r;
    return read(r);
  }
  static std::vector<uint32_t> oracle(const SnesHdFrame* f, uint32_t scale) {
    std::vector<uint32_t> out(size_t(f->width) * scale * f->line_count * scale);
    EXPECT_TRUE(SnesHdFrameRenderRegion(f, scale, 0, 0, f->width * scale, f->line_count * scale, out.data(),
                                        size_t(f->width) * scale * 4));
    return out;
  }
  SnesHdGpu* gpu_ = nullptr;
};

TEST_F(GlHdGpu, FixtureFramesMatchTheCpuRenderer) {
  struct Case {
    const char* name;
    uint32_t features;
  } const cases[] = {
      {"plain and fixed lines", kKinds12},
      {"explicit lines", kKinds12 | kKind3},
      {"Mode 7 registers", kKind4},
      {"all kinds", kKinds12 | kKind3 | kKind4},
      {"windows and objects", kKinds12 | kKind4 | kWindows | kObjects},
      {"EXTBG", kKind4 | kExtbg | kObjects},
      {"direct colour", kKinds12 | kDirect},
      {"add", kKind3 | kAdd | kWindows},
      {"subtract and halve", kKind4 | kSubHalf | kObjects},
      {"brightness", kKinds12 | kKind4 | kBrightness},
      {"tilemaps", kKinds12 | kKind3 | kTilemaps},
      {"overlay", kKind4 | kOverlay | kWindows},
  };
  // The whole table runs once for each precision: "0" leaves double precision on, "1" turns it
  // off.
  for (const char* fp64 : {"0", "1"}) {
    ASSERT_NE(make(fp64), nullptr);
    const bool exact = SnesHdGpuAffineExact(gpu_);
    EXPECT_EQ(exact, fp64[0] == '0');
    for (const Case& c : cases)
      for (uint32_t sampling : {1u, 2u})
        for (uint32_t scale : {1u, 2u, 3u, 8u}) {
          SCOPED_TRACE(testing::Message() << c.name << " scale " << scale << " sampling " << sampling
                                          << (exact ? " double" : " single"));
          // Scale, sampling and features go into the seed, so the combinations draw different
          // frames, yet a failure comes back with the same one.
          FramePtr f = fixture_frame(c.features, 40, 12, sampling, uint32_t(scale * 31 + sampling + c.features));
          const std::vector<uint32_t> got = render(f.get(), scale);
          const std::vector<uint32_t> want = oracle(f.get(), scale);
          // A refused render comes back empty and stops here, before the loop indexes both
          // pictures.
          ASSERT_EQ(got.size(), want.size());
          size_t differ = 0, first = SIZE_MAX;
          for (size_t i = 0; i < got.size(); ++i)
            if (got[i] != want[i]) {
              ++differ;
              if (first == SIZE_MAX) first = i;
            }
          // Only explicit and Mode 7 lines depend on the precision. Plain and fixed-point frames
          // must match to the pixel in both passes; affine ones in single precision may differ in
          // 1 % of the pixels, which is 4 of 480 at scale 1.
          const bool affine = c.features & (kKind3 | kKind4);
          if (exact || !affine) {
            EXPECT_EQ(differ, 0u) << "first at " << first % (40 * scale) << "," << first / (40 * scale) << ": "
                                  << std::hex << (first < got.size() ? got[first] : 0) << " want "
                                  << (first < got.size() ? want[first] : 0);
          } else {
            EXPECT_LE(differ * 100, got.size()) << differ << " of " << got.size();
          }
        }
  }
}

}  // namespace

namespace {

// Tile t's pixels all have colour 10 + t; the map names tile 1 at (0, 0) and
// tile 2 at (127, 0), tile 0 elsewhere.
std::vector<uint16_t> edge_plane() {
  std::vector<uint16_t> vram(0x8000);
  // The high byte of a word is a tile pixel, 64 words to a tile, and the low byte a map entry.
  for (int tile = 0; tile < 3; ++tile)
    for (int p = 0; p < 64; ++p) vram[tile << 6 | p] = uint16_t((10 + tile) << 8);
  // Or-ed in, because word 0 is also tile 0's first pixel; a plain assignment would wipe its
  // colour 10. Word 127 is likewise the last pixel of tile 1.
  vram[0] |= 1;
  vram[127] |= 2;
  return vram;
}

// One fixed-point line of 8 columns all sampling texel (tx, ty), BG1 on the
// main screen and full brightness, with `edit` applied, sealed.
template <typename Edit>
FramePtr one_line(int tx, int ty, Edit edit) {
  const std::vector<uint16_t> vram = edge_plane();
  FramePtr f(SnesHdFrameCreate(8, 1));
  EXPECT_EQ(SnesHdFrameAddPicture(f.get(), vram.data()), 0);
  SnesHdLine r{};
  r.kind = kSnesHdFixed;
  // Eight fraction bits: texel 5 is 1,280 and texel -1 is -256. The steps stay 0, so the columns
  // all read the same texel.
  r.fixed[0] = tx * 256;
  r.fixed[1] = ty * 256;
  r.brightness = 15;
  r.right_edge = 8;
  // The odd factor gives 256 different colours, so a wrong index shows up as a wrong colour.
  for (int i = 0; i < 256; ++i) r.cgram[i] = uint16_t(i * 0x1CE5 & 0x7FFF);
  for (uint8_t& m : r.masks) m = 0x01;
  // Runs after the defaults, so an edit can override them, and before the line is handed to the
  // frame.
  edit(r);
  EXPECT_TRUE(SnesHdFrameSetLine(f.get(), 0, &r));
  EXPECT_TRUE(SnesHdFrameSeal(f.get()));
  return f;
}

TEST_F(GlHdGpu, PixelRules) {
  ASSERT_NE(make(), nullptr);
  // Has to use the same formula as one_line. Texel (5, 5) lies in map cell (0, 0), which names
  // tile 1 and so colour 11; that is why the edits change cgram[11].
  const auto cg = [](int i) { return rgb15(uint16_t(i * 0x1CE5 & 0x7FFF)); };
  struct Case {
    const char* name;
    int tx;
    void (*edit)(SnesHdLine&);
    uint32_t want;
  } const cases[] = {
      {"texel -1 past the plane is transparent", -1, [](SnesHdLine& r) { r.m7sel = 0x80; }, cg(0)},
      {"texel -1 past the plane draws tile 0", -1, [](SnesHdLine& r) { r.m7sel = 0xC0; }, cg(10)},
      {"texel -1 wraps to column 1,023", -1, [](SnesHdLine& r) { r.m7sel = 0x00; }, cg(12)},
      {"brightness 15 maps 31 to 255", 5,
       [](SnesHdLine& r) { r.cgram[11] = 0x7FFF; }, 0xFFFFFF},
      {"brightness 0 is black before the overlay", 5,
       [](SnesHdLine& r) {
         r.brightness = 0;
         for (uint32_t& o : r.overlay) o = 0x80203040;
       },
       0x203040},
      {"an opaque white overlay is white", 5,
       [](SnesHdLine& r) {
         r.cgram[11] = 0x001F;
         for (uint32_t& o : r.overlay) o = 0xFFFFFFFF;
       },
       0xFFFFFF},
      {"subtract and halve: 20 - 10 = 5", 5,
       [](SnesHdLine& r) {
         // Five widens to 5 x 8 + 1 = 41 = 0x29, in the red byte.
         r.cgram[11] = 20;
         r.fixed_colour = 10;
         r.cgadsub = 0xC1;
       },
       0x290000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FramePtr f = one_line(c.tx, 5, c.edit);
    const std::vector<uint32_t> got = render(f.get(), 2);
    ASSERT_EQ(got.size(), 16u * 2);
    // The eight columns are alike, so one pixel stands for the picture. The hand-worked value
    // catches a mistake the two renderers share, which the comparison below cannot.
    EXPECT_EQ(got[5], c.want) << std::hex << got[5];
    EXPECT_EQ(got, oracle(f.get(), 2));
  }
}

TEST_F(GlHdGpu, CreationAndTheDoublePrecisionSwitch) {
  struct Case {
    const char* value;  // null: unset
    bool exact;
  } const cases[] = {{nullptr, true}, {"", true}, {"0", true}, {"0x", true}, {"1", false}, {"yes", false}};
  // "0x" counts as "0" and "yes" as "1", so the value is not read as a number.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    testing::internal::CaptureStderr();
    ASSERT_NE(make(c.value), nullptr);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(SnesHdGpuAffineExact(gpu_), c.exact);
    EXPECT_TRUE(SnesHdGpuSupportsAffine(gpu_));
    EXPECT_EQ(said.rfind("SNES HD GPU available: llvmpipe", 0), 0u) << said;
    EXPECT_NE(said.find(", max texture16384, source layers256, "), std::string::npos) << said;
    EXPECT_NE(said.find(c.exact ? "affine double\n" : "affine single + CPU plane\n"), std::string::npos) << said;
  }
}

TEST_F(GlHdGpu, AdmittedSizes) {
  ASSERT_NE(make(), nullptr);
  struct Case {
    uint32_t width, lines, scale;
    uint64_t budget;
    bool ok;
    uint32_t w, h;
  } const cases[] = {
      {256, 224, 8, kSnesHdGpuBudget, true, 2048, 1792},
      {256, 224, 64, kSnesHdGpuBudget, true, 4096, 3584},  // halved twice for the budget
      {256, 224, 1, 4, false, 0, 0},                      // not even 1 x 1 fits
      {0, 224, 2, kSnesHdGpuBudget, false, 0, 0},         {1025, 224, 2, kSnesHdGpuBudget, false, 0, 0},
      {256, 0, 2, kSnesHdGpuBudget, false, 0, 0},         {256, 513, 2, kSnesHdGpuBudget, false, 0, 0},
      {256, 224, 0, kSnesHdGpuBudget, false, 0, 0},       {256, 224, 65, kSnesHdGpuBudget, false, 0, 0},
      {256, 224, 2, 3, false, 0, 0},
  };
  // Scale 64 starts at 16384 x 14336 and halves by way of 8192 x 7168. The rows with 0, 1,025, 513
  // and 65 show that a bad width, line count or scale is refused and not clamped.
  for (const Case& c : cases) {
    uint32_t w = 0, h = 0;
    EXPECT_EQ(SnesHdGpuAdmit(gpu_, c.width, c.lines, c.scale, c.budget, &w, &h), c.ok)
        << c.width << "x" << c.lines << " scale " << c.scale << " budget " << c.budget;
    if (c.ok) EXPECT_EQ(std::make_pair(w, h), std::make_pair(c.w, c.h));
  }
  uint32_t w = 0;
  // A size that would fit is still refused when one output pointer is null.
  EXPECT_FALSE(SnesHdGpuAdmit(gpu_, 256, 224, 2, kSnesHdGpuBudget, &w, nullptr));
}

TEST_F(GlHdGpu, StatisticsCachesAndTimers) {
  for (const char* fp64 : {"0", "1"}) {
    SCOPED_TRACE(fp64);
    ASSERT_NE(make(fp64), nullptr);
    FramePtr f = fixture_frame(kKinds12 | kKind4 | kTilemaps, 40, 12, 1, 5);
    // For 12 lines at scale 4: 48 raster rows of 32 bytes, 608 bytes a line and 16 bytes for each
    // of the 40 x 12 pixels, 16,512 in all. These are sent again with each draw.
    const uint64_t planes = 12 * 4 * 32 + 12 * 608 + 40 * 12 * 16;
    SnesHdGpuStats s{};
    ASSERT_FALSE(render(f.get(), 4).empty());
    ASSERT_TRUE(SnesHdGpuReadStats(gpu_, false, &s));
    // One coordinate entry of 16 bytes for each of 48 rows and 41 columns, one column more than
    // the frame is wide. It is sent only with double precision off.
    const uint64_t coordinates = fp64[0] == '1' ? 48 * 41 * 16 : 0;
    EXPECT_EQ(s.upload_bytes, 2 * 65536 + 32 * 16 + planes + coordinates);
    EXPECT_EQ(s.draws, 1u);
    ASSERT_FALSE(render(f.get(), 4).empty());
    ASSERT_TRUE(SnesHdGpuReadStats(gpu_, false, &s));
    EXPECT_EQ(s.upload_bytes, planes + coordinates) << "the second upload holds no pictures";
    EXPECT_EQ(s.raster_width, 160u);
    EXPECT_EQ(s.output_height, 48u);
    EXPECT_EQ(s.resident_bytes, 256u * 65536 + 8388608);
    EXPECT_EQ(s.timers_available, 1);
    EXPECT_GE(s.timing_draw, 1u) << "the first draw's timings arrive by the second";
    ASSERT_FALSE(render(f.get(), 4).empty());
    // With true the call returns the timings of the draw just made; with false it may report an
    // older one.
    ASSERT_TRUE(SnesHdGpuReadStats(gpu_, true, &s));
    EXPECT_EQ(s.timing_draw, 3u);
    EXPECT_EQ(s.draws, 3u);
  }
}

TEST_F(GlHdGpu, SamplingAndPlainFrames) {
  ASSERT_NE(make("1"), nullptr);
  // Sampling 2 renders at twice the raster and reports the raster of the scale.
  FramePtr f = fixture_frame(kKind4, 16, 4, 2, 9);
  SnesHdGpuResult r{};
  const std::vector<uint32_t> got = render(f.get(), 3, &r);
  ASSERT_FALSE(got.empty());
  SnesHdGpuStats s{};
  ASSERT_TRUE(SnesHdGpuReadStats(gpu_, false, &s));
  EXPECT_EQ(std::make_pair(s.raster_width, s.raster_height), std::make_pair(48u, 12u));
  EXPECT_EQ(std::make_pair(s.output_width, s.output_height), std::make_pair(48u, 12u));
  // The resolved 48 x 12 picture and its 96 x 24 samples, at four bytes a pixel: 2,304 + 9,216 =
  // 11,520.
  EXPECT_EQ(s.target_bytes, 48u * 12 * 4 + 96u * 24 * 4);
  // An all-plain frame shows its native pixels enlarged, and the register
  // program draws it: no coordinate plane is uploaded without double precision.
  FramePtr plain = fixture_frame(0, 16, 4, 1, 3);
  // Set directly in the frame after sealing, since no feature of fixture_frame gives plain lines
  // alone.
  for (uint32_t y = 0; y < 4; ++y) plain->lines[y].kind = kSnesHdPlain;
  const std::vector<uint32_t> big = render(plain.get(), 4);
  ASSERT_EQ(big.size(), 64u * 16);
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 64; ++x) ASSERT_EQ(big[y * 64 + x], plain->lines[y / 4].native[x / 4]) << x << "," << y;
  ASSERT_TRUE(SnesHdGpuReadStats(gpu_, false, &s));
  // No coordinate term here. The two pictures count in full, as this frame's seed drew new ones.
  EXPECT_EQ(s.upload_bytes, 2u * 65536 + 16 * 32 + 4 * 608 + 16 * 4 * 16);
}

TEST_F(GlHdGpu, AnInjectedGlErrorFallsBackForGood) {
  ASSERT_NE(make(), nullptr);
  FramePtr f = fixture_frame(kKind4, 16, 4, 1, 2);
  ASSERT_FALSE(render(f.get(), 2).empty());
  hd_gpu_inject_error_for_test(gpu_);
  testing::internal::CaptureStderr();
  // Two refusals but one message: the renderer gives up at the first error and stays that way.
  EXPECT_TRUE(render(f.get(), 2).empty());
  EXPECT_TRUE(render(f.get(), 2).empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "SNES HD GPU error0x502; native fallback\n");
  // The error was taken off GL's queue, so it does not surface in someone else's check.
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GlHdGpu, RefusedFramesLeaveTheGlStateAsItWas) {
  ASSERT_NE(make(), nullptr);
  // Some state that differs from the defaults.
  GLuint textures[3];
  glGenTextures(3, textures);
  glActiveTexture(GL_TEXTURE3);
  glBindTexture(GL_TEXTURE_2D, textures[0]);
  glActiveTexture(GL_TEXTURE5);
  glBindTexture(GL_TEXTURE_2D_ARRAY, textures[1]);
  // The active unit ends on 2, away from both bound textures, so a renderer has to restore the
  // unit as well as what is bound to each.
  glActiveTexture(GL_TEXTURE2);
  glViewport(1, 2, 30, 20);
  glScissor(3, 4, 5, 6);
  glEnable(GL_BLEND);
  glEnable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
  // These two settings would skew the texture uploads of the good frame further down if the
  // renderer did not set its own values.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 17);
  HdGlState before{};
  hd_save(&before);

  FramePtr f = fixture_frame(kKind4, 16, 4, 1, 2);
  // 16 columns need 64 bytes a row, so the pitches of 60 are too short.
  std::vector<uint32_t> rows(16 * 4);
  SnesHdGpuResult r{};
  struct Case {
    const char* name;
    uint32_t scale, vw, vh;
    bool visible;
    uint64_t budget;
    size_t native_pitch, overlay_pitch;
  } const cases[] = {
      {"scale 0", 0, 0, 0, false, kSnesHdGpuBudget, 0, 0},
      {"scale 65", 65, 0, 0, false, kSnesHdGpuBudget, 0, 0},
      {"a native pitch below W x 4", 2, 0, 0, false, kSnesHdGpuBudget, 60, 0},
      {"an overlay pitch below W x 4", 2, 0, 0, false, kSnesHdGpuBudget, 0, 60},
      {"a viewport past the texture size", 2, 16385, 100, true, kSnesHdGpuBudget, 0, 0},
      {"an empty viewport", 2, 0, 100, true, kSnesHdGpuBudget, 0, 0},
      {"a viewport past the budget", 2, 100, 100, true, 20000, 0, 0},
      {"a budget below one pixel", 2, 0, 0, false, 200, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(SnesHdGpuRender(gpu_, f.get(), c.scale, c.vw, c.vh, c.visible, c.budget,
                                 c.native_pitch ? rows.data() : nullptr, c.native_pitch,
                                 c.overlay_pitch ? rows.data() : nullptr, c.overlay_pitch, &r));
    HdGlState after{};
    hd_save(&after);
    EXPECT_EQ(memcmp(&before, &after, sizeof(before)), 0);
  }
  // More pictures than source layers.
  FramePtr many(SnesHdFrameCreate(8, 1));
  std::vector<uint16_t> vram(0x8000);
  // Counts to 256 inclusive: 257 pictures, one more than the cache has layers. The changing first
  // word makes them differ.
  for (uint32_t i = 0; i <= 256; ++i) {
    vram[0] = uint16_t(i);
    ASSERT_EQ(SnesHdFrameAddPicture(many.get(), vram.data()), int(i));
  }
  SnesHdLine line{};
  line.kind = kSnesHdFixed;
  ASSERT_TRUE(SnesHdFrameSetLine(many.get(), 0, &line));
  ASSERT_TRUE(SnesHdFrameSeal(many.get()));
  EXPECT_FALSE(SnesHdGpuRender(gpu_, many.get(), 2, 0, 0, false, kSnesHdGpuBudget, nullptr, 0, nullptr, 0, &r));
  HdGlState after{};
  hd_save(&after);
  EXPECT_EQ(memcmp(&before, &after, sizeof(before)), 0);
  // A good frame afterwards is drawn and leaves the state alone too.
  EXPECT_TRUE(SnesHdGpuRender(gpu_, f.get(), 2, 0, 0, false, kSnesHdGpuBudget, nullptr, 0, nullptr, 0, &r));
  hd_save(&after);
  EXPECT_EQ(memcmp(&before, &after, sizeof(before)), 0);
  // Without an affine program, frames with affine lines are refused; the others are drawn.
  hd_gpu_drop_affine_for_test(gpu_);
  // Left to the end, since gpu_ has no affine program from here on.
  EXPECT_FALSE(SnesHdGpuSupportsAffine(gpu_));
  EXPECT_FALSE(SnesHdGpuRender(gpu_, f.get(), 2, 0, 0, false, kSnesHdGpuBudget, nullptr, 0, nullptr, 0, &r));
  FramePtr fixed = fixture_frame(kKinds12, 16, 4, 1, 2);
  EXPECT_TRUE(SnesHdGpuRender(gpu_, fixed.get(), 2, 0, 0, false, kSnesHdGpuBudget, nullptr, 0, nullptr, 0, &r));
  hd_save(&after);
  EXPECT_EQ(memcmp(&before, &after, sizeof(before)), 0);
  // Deleting a bound texture resets its binding to 0, so this waits until the last comparison is
  // done.
  glDeleteTextures(3, textures);
}

}  // namespace

namespace {

// The observer is a plain function pointer with no context argument, hence variables at file
// level. 99 is no expected value, so a call that never came would show.
uint32_t s_requested = 99, s_achieved = 99;
void observe(uint32_t requested, uint32_t achieved) {
  s_requested = requested;
  s_achieved = achieved;
}

// The OpenGL back end's HD path: the window (64 x 32) shows a 16 x 8 frame at scale 4.
TEST_F(GlHdGpu, TheBackEndShowsHdPicturesAndTellsTheObserver) {
  FramePtr f = fixture_frame(kKind4 | kObjects, 16, 8, 1, 4);
  const std::vector<uint32_t> hd = oracle(f.get(), 4);
  std::vector<uint32_t> native(16 * 8);
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 16; ++x) native[y * 16 + x] = f->lines[y].native[x];
  varlune_opengl_set_hd_observer(observe);
  g_config.mode7_scale = 4;
  // The HD frame is handed over between BeginDraw and EndDraw, after the native pixels are in
  // place. The out pointer counts in pixels, so the byte pitch is divided by 4.
  const auto present_hd = [&] {
    uint32_t* out = nullptr;
    int pitch = 0;
    funcs_.BeginDraw(16, 8, &out, &pitch);
    ASSERT_NE(out, nullptr);
    for (int y = 0; y < 8; ++y) memcpy(out + y * (pitch / 4), &native[size_t(y) * 16], 16 * 4);
    varlune_opengl_set_hd(f.get(), nullptr, 0);
    funcs_.EndDraw();
  };
  struct Case {
    const char* name;
    uint8_t enabled, linear;
    uint32_t achieved;
    const char* said;
  } const cases[] = {
      {"visible samples", 1, 0, 4, "[snes-hd] mode=visible-samples requested=4x raster=64x32 target=64x32 bytes=8192\n"},
      {"full target", 1, 1, 4, "[snes-hd] mode=full-target requested=4x raster=64x32 target=64x32 bytes=8192\n"},
      {"HD off", 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_config.mode7_enabled = c.enabled;
    g_config.linear_filtering = c.linear;
    testing::internal::CaptureStderr();
    present_hd();
    present_hd();
    const std::string said = testing::internal::GetCapturedStderr();
    const size_t at = said.find("[snes-hd]");
    EXPECT_EQ(at == std::string::npos ? "" : said.substr(at), c.said) << "said once, on the first frame";
    EXPECT_EQ(s_requested, 4u);
    // With HD off the requested scale is still reported, with an achieved scale of 0.
    EXPECT_EQ(s_achieved, c.achieved);
    const std::vector<uint32_t> window = shown();
    // 16 x 8 at scale 4 is exactly the 64 x 32 window, so no scaling comes between. With linear
    // filtering the pixels are not compared.
    if (c.enabled && !c.linear) EXPECT_EQ(window, hd) << "each window pixel is its HD sample";
    if (!c.enabled)
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) ASSERT_EQ(window[size_t(y) * kWidth + x], native[(y / 4) * 16 + x / 4]);
  }
  SnesHdGpuStats stats{};
  EXPECT_TRUE(varlune_opengl_hd_stats(&stats));
  // Two presentations in each of the two cases with HD on; the case with HD off draws nothing on
  // the GPU.
  EXPECT_EQ(stats.draws, 4u);
  // The observer is set for the back end as a whole; removing it keeps later presentations from
  // calling into this test.
  varlune_opengl_set_hd_observer(nullptr);
}

}  // namespace
