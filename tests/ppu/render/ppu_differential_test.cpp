// The span renderer and the per-pixel reference renderer draw the same random
// lines; over the picture both draw they must agree bit for bit.
//
// Shared picture: BG modes 0-3 and Mode 7 without EXTBG, no direct colour
// (those lines go to the reference renderer anyway), no hi-res surface, plain
// side spaces (both sides equal to the render extents, no bands, no HUD).
//
// Intended differences, kept out of the random pictures:
// - BG3 draws into the margins only up to its widen line in the span renderer,
//   which follows the game's layer rules for the margins; the reference
//   renderer has no such rules. The pictures set the widen line to 255.
// - Mosaic in Mode 2: the span renderer's offset-per-tile drawer has no
//   mosaic; the reference renderer applies mosaic to every layer it is enabled
//   for. The pictures use no mosaic in Mode 2.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "ppu/render/ppu_reference.h"
#include "ppu/render/ppu_render.h"
#include "ppu/ppu_fixture.h"

namespace {

struct Rng {
  uint64_t s;
  uint32_t next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(s >> 33);
  }
  uint32_t below(uint32_t n) { return next() % n; }
  bool chance(uint32_t percent) { return below(100) < percent; }
};

class DifferentialTest : public PpuTest {
 protected:
  void SetUp() override {
    PpuTest::SetUp();
    span.assign(kCols * 240, 0);
    ref.assign(kCols * 240, 0);
  }

  // VRAM with a useful share of transparent pixels and varied tilemap entries.
  void random_memories(Rng& rng) {
    for (auto& w : ppu->vram) w = static_cast<uint16_t>(rng.next() & rng.next());
    for (auto& c : ppu->cgram) c = static_cast<uint16_t>(rng.next() & 0x7FFF);
    for (auto& w : ppu->oam) w = static_cast<uint16_t>(rng.next());
    for (auto& b : ppu->oam_high) b = static_cast<uint8_t>(rng.next());
  }

  void random_registers(Rng& rng) {
    PpuRegisters& r = ppu->regs;
    static constexpr uint8_t kModes[5] = {0, 1, 2, 3, 7};
    const int mode = kModes[rng.below(5)];
    r.bgmode = static_cast<uint8_t>(mode | (rng.next() & 0xF8));
    r.inidisp = static_cast<uint8_t>(rng.chance(3) ? 0x80 : rng.below(16));
    r.obsel = static_cast<uint8_t>(rng.next());
    r.oamaddl = static_cast<uint8_t>(rng.next());
    r.oamaddh = static_cast<uint8_t>(rng.next() & 0x81);
    r.mosaic = static_cast<uint8_t>(rng.chance(25) && mode != 2 ? rng.next() : 0);
    for (int l = 0; l < 4; ++l) {
      r.bgsc[l] = static_cast<uint8_t>(rng.next());
      r.bg_hofs[l] = static_cast<uint16_t>(rng.next() & 0x3FF);
      r.bg_vofs[l] = static_cast<uint16_t>(rng.next() & 0x3FF);
    }
    r.bg12nba = static_cast<uint8_t>(rng.next());
    r.bg34nba = static_cast<uint8_t>(rng.next());
    r.m7sel = static_cast<uint8_t>(rng.next());
    r.setini = static_cast<uint8_t>(rng.next() & 0x0B);  // no EXTBG
    r.m7a = static_cast<int16_t>(rng.next());
    r.m7b = static_cast<int16_t>(rng.next());
    r.m7c = static_cast<int16_t>(rng.next());
    r.m7d = static_cast<int16_t>(rng.next());
    r.m7x = static_cast<uint16_t>(rng.next() & 0x1FFF);
    r.m7y = static_cast<uint16_t>(rng.next() & 0x1FFF);
    r.m7hofs = static_cast<uint16_t>(rng.next() & 0x1FFF);
    r.m7vofs = static_cast<uint16_t>(rng.next() & 0x1FFF);
    r.fixed_color = static_cast<uint16_t>(rng.next() & 0x7FFF);
    r.w12sel = static_cast<uint8_t>(rng.next());
    r.w34sel = static_cast<uint8_t>(rng.next());
    r.wobjsel = static_cast<uint8_t>(rng.next());
    for (auto& e : r.wh) e = static_cast<uint8_t>(rng.chance(20) ? (rng.chance(50) ? 0 : 255) : rng.next());
    r.wbglog = static_cast<uint8_t>(rng.next());
    r.wobjlog = static_cast<uint8_t>(rng.next());
    r.tm = static_cast<uint8_t>(rng.next());
    r.ts = static_cast<uint8_t>(rng.next());
    r.tmw = static_cast<uint8_t>(rng.chance(50) ? rng.next() : 0);
    r.tsw = static_cast<uint8_t>(rng.chance(50) ? rng.next() : 0);
    r.cgadsub = static_cast<uint8_t>(rng.next());
    r.cgwsel = static_cast<uint8_t>(rng.next());
    if (mode == 3 || mode == 7) r.cgwsel &= 0xFE;  // direct colour: reference lines
    ppu->ports.interlace_field = static_cast<uint8_t>(rng.next() & 1);
  }

  void random_widescreen(Rng& rng) {
    static constexpr uint16_t kExtra[4] = {0, 16, 64, 100};
    const uint16_t e = kExtra[rng.below(4)];
    PpuSetExtraSpace(ppu, e);
    if (e && rng.chance(25)) {
      // An uneven split of the whole budget: the sides still equal the extents.
      PpuSetWidescreenViewAnchor(ppu, 1);
      const int left = static_cast<int>(rng.below(2 * e + 1));
      PpuSetExtraSideSpace(ppu, left, 2 * e - left, 0);
    }
    PpuSetWidescreenBg3Widen(ppu, 255);
  }

  void random_extra_objects(Rng& rng) {
    if (!rng.chance(10)) {
      PpuSetExtraObjects(ppu, nullptr, 0);
      return;
    }
    for (auto& p : extra_pixels) p = static_cast<int16_t>(rng.chance(60) ? (rng.next() | 0x8000) : 0);
    for (int i = 0; i < 3; ++i) {
      PpuExtraObject& o = extra[i];
      o = PpuExtraObject{};
      o.x = static_cast<int32_t>(rng.below(500)) - 150;
      o.y = static_cast<int32_t>(rng.below(240));
      o.width = 16;
      o.height = 16;
      o.pitch = 16;
      o.priority = static_cast<uint8_t>(rng.below(4));
      o.color_math = static_cast<uint8_t>(rng.next() & 1);
      o.order_slot = static_cast<int8_t>(rng.below(128));
      o.order = 1 + rng.below(3);
      o.pixels = extra_pixels;
    }
    PpuSetExtraObjects(ppu, extra, 3);
  }

  uint32_t* row(std::vector<uint32_t>& f, int line) { return f.data() + static_cast<size_t>(line - 1) * kCols; }

  // Draws `line` with both renderers; the first differing column, or -1.
  int draw_both(int line) {
    PpuBeginDrawing(ppu, span.data(), kCols * 4, 0);
    PpuDrawVisibleLine(ppu, line, true, false);
    PpuBeginDrawing(ppu, ref.data(), kCols * 4, 0);
    ppu_draw_whole_line_legacy(ppu, line);
    const int width = ppu->ws.left_extent + 256 + ppu->ws.right_extent;
    for (int col = 0; col < width; ++col)
      if (row(span, line)[col] != row(ref, line)[col]) return col;
    return -1;
  }

  // Forty sprites on the rows around `line`: more than 32 in range and more
  // than 34 slivers on each.
  void crowd_sprites(Rng& rng, int line) {
    for (int i = 0; i < 40; ++i) {
      const int s = static_cast<int>(rng.below(128));
      ppu->oam[2 * s] = static_cast<uint16_t>(rng.below(256) | ((line - 1 - rng.below(4)) & 0xFF) << 8);
    }
  }

  // One register or memory word changed between two lines, as a raster
  // effect or a transfer during the frame would, within the pictures' rules.
  void change_between_lines(Rng& rng) {
    PpuRegisters& r = ppu->regs;
    const int layer = static_cast<int>(rng.below(4));
    switch (rng.below(12)) {
      case 0: r.bg_hofs[layer] = static_cast<uint16_t>(rng.next() & 0x3FF); break;
      case 1: r.bg_vofs[layer] = static_cast<uint16_t>(rng.next() & 0x3FF); break;
      case 2: r.wh[rng.below(4)] = static_cast<uint8_t>(rng.next()); break;
      case 3: r.tm = static_cast<uint8_t>(rng.next()); r.ts = static_cast<uint8_t>(rng.next()); break;
      case 4: r.cgadsub = static_cast<uint8_t>(rng.next()); r.fixed_color = static_cast<uint16_t>(rng.next() & 0x7FFF); break;
      case 5: r.inidisp = static_cast<uint8_t>(rng.chance(10) ? 0x80 : rng.below(16)); break;
      case 6: if ((r.bgmode & 7) != 2) r.mosaic = static_cast<uint8_t>(rng.chance(50) ? rng.next() : 0); break;
      case 7: ppu->cgram[rng.below(256)] = static_cast<uint16_t>(rng.next() & 0x7FFF); break;
      case 8: ppu->oam[rng.below(256)] = static_cast<uint16_t>(rng.next()); break;
      case 9: r.obsel = static_cast<uint8_t>(rng.next()); r.oamaddh = static_cast<uint8_t>(rng.next() & 0x81); break;
      case 10: r.tmw = static_cast<uint8_t>(rng.next()); r.w12sel = static_cast<uint8_t>(rng.next()); break;
      default:
        for (int k = 0; k < 64; ++k) ppu->vram[rng.below(0x8000)] = static_cast<uint16_t>(rng.next());
        break;
    }
  }

  static constexpr int kCols = 456;
  std::vector<uint32_t> span, ref;
  PpuExtraObject extra[3];
  int16_t extra_pixels[256];
};

TEST_F(DifferentialTest, SpanAndReferenceAgreeOnRandomLines) {
  Rng rng{20240611};
  int mismatched_lines = 0;
  for (int n = 0; n < 20000; ++n) {
    if (n % 200 == 0) random_memories(rng);
    random_widescreen(rng);
    random_registers(rng);
    random_extra_objects(rng);
    const int line = 1 + static_cast<int>(rng.below(224));
    const int width = ppu->ws.left_extent + 256 + ppu->ws.right_extent;
    ASSERT_EQ(ppu->ws.left_extent, ppu->ws.left_space);
    ASSERT_EQ(ppu->ws.right_extent, ppu->ws.right_space);

    // The span renderer evaluates the sprites; the reference renderer draws
    // from the same sprite line.
    PpuBeginDrawing(ppu, span.data(), kCols * 4, 0);
    PpuDrawVisibleLine(ppu, line, true, false);
    PpuBeginDrawing(ppu, ref.data(), kCols * 4, 0);
    ppu_draw_whole_line_legacy(ppu, line);

    const uint32_t* a = row(span, line);
    const uint32_t* b = row(ref, line);
    for (int col = 0; col < width; ++col) {
      if (a[col] == b[col]) continue;
      const int x = col - ppu->ws.left_extent;
      const PpuRegisters& r = ppu->regs;
      ADD_FAILURE() << "line #" << n << " (" << line << ") mode " << (r.bgmode & 7) << " bgmode 0x" << std::hex
                    << int(r.bgmode) << " x " << std::dec << x << " extra " << ppu->ws.extra << ": span 0x"
                    << std::hex << a[col] << " reference 0x" << b[col] << " main cell 0x" << ppu->main_line[544 + x]
                    << " sub cell 0x" << ppu->sub_line[544 + x] << " obj cell 0x" << ppu->obj_line[544 + x]
                    << " tm 0x" << int(r.tm) << " ts 0x" << int(r.ts) << " tmw 0x" << int(r.tmw) << " tsw 0x"
                    << int(r.tsw) << " cgwsel 0x" << int(r.cgwsel) << " cgadsub 0x" << int(r.cgadsub)
                    << " mosaic 0x" << int(r.mosaic) << " setini 0x" << int(r.setini);
      ++mismatched_lines;
      break;
    }
    if (mismatched_lines >= 10) break;
  }
  EXPECT_EQ(mismatched_lines, 0);
}

// Whole frames drawn line after line with changes between the lines: what a
// renderer keeps from one line to the next (colours, the sprite table, the
// mosaic and brightness tables) must follow every change.
TEST_F(DifferentialTest, SpanAndReferenceAgreeAcrossChangesBetweenLines) {
  Rng rng{20261218};
  int mismatched_lines = 0;
  for (int frame = 0; frame < 12 && mismatched_lines < 10; ++frame) {
    random_memories(rng);
    random_widescreen(rng);
    random_registers(rng);
    random_extra_objects(rng);
    if (frame % 2 == 0) crowd_sprites(rng, 1 + static_cast<int>(rng.below(200)));
    for (int line = 1; line <= 224 && mismatched_lines < 10; ++line) {
      const int col = draw_both(line);
      if (col >= 0) {
        const PpuRegisters& r = ppu->regs;
        ADD_FAILURE() << "frame " << frame << " line " << line << " mode " << (r.bgmode & 7) << " x "
                      << col - ppu->ws.left_extent << ": span 0x" << std::hex << row(span, line)[col]
                      << " reference 0x" << row(ref, line)[col] << " mosaic 0x" << int(r.mosaic)
                      << " setini 0x" << int(r.setini);
        ++mismatched_lines;
      }
      for (int n = static_cast<int>(rng.below(3)); n > 0; --n) change_between_lines(rng);
    }
  }
  EXPECT_EQ(mismatched_lines, 0);
}

}  // namespace
