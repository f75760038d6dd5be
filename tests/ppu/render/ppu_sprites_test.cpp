// The sprite evaluation finds the sprites of a line through a table kept until
// OAM or the size settings change; it must draw and flag exactly what a scan
// of OAM on every line does, also when OAM changes by one byte between lines
// and when two PPUs with different OAM take turns.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ppu/ppu_fixture.h"
#include "ppu/render/ppu_sprites.h"

namespace {

struct Rng {
  uint64_t s;
  uint32_t next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(s >> 33);
  }
  uint32_t below(uint32_t n) { return next() % n; }
};

struct Outcome {
  std::vector<uint16_t> obj;
  uint8_t on_line, range_over, time_over;
  bool operator==(const Outcome&) const = default;
};

Outcome evaluate(Ppu* ppu, int line, bool pixels, bool literal) {
  PpuSetLiteralSpriteScan(literal);
  std::fill(std::begin(ppu->obj_line), std::end(ppu->obj_line), uint16_t{0x5555});
  ppu->sprites_on_line = 0;
  ppu->ports.range_over = 0;
  ppu->ports.time_over = 0;
  PpuEvaluateSprites(ppu, line, pixels);
  PpuSetLiteralSpriteScan(false);
  return Outcome{std::vector<uint16_t>(std::begin(ppu->obj_line), std::end(ppu->obj_line)), ppu->sprites_on_line,
                 ppu->ports.range_over, ppu->ports.time_over};
}

class SpriteEvaluationTest : public PpuTest {
 protected:
  void TearDown() override {
    if (other) ppu_free(other);
    PpuTest::TearDown();
  }
  Ppu* other = nullptr;
};

TEST_F(SpriteEvaluationTest, TableAgreesWithScanningEveryLine) {
  other = ppu_init();
  ASSERT_NE(other, nullptr);
  ppu_reset(other);
  Rng rng{43};
  for (Ppu* p : {ppu, other}) {
    for (auto& w : p->vram) w = static_cast<uint16_t>(rng.next());
    for (auto& w : p->oam) w = static_cast<uint16_t>(rng.next());
    for (auto& b : p->oam_high) b = static_cast<uint8_t>(rng.next());
    // Half of them parked below the picture, so that lines differ in count.
    for (int i = 0; i < 128; ++i)
      if (rng.below(2)) p->oam[i * 2] = static_cast<uint16_t>((p->oam[i * 2] & 0xFF) | 0xF000);
  }
  int differing = 0;
  for (int n = 0; n < 6000 && differing < 5; ++n) {
    Ppu* p = rng.below(8) == 0 ? other : ppu;
    switch (rng.below(8)) {  // one change at a time, as a game makes them between lines
      case 0: p->oam[rng.below(256)] = static_cast<uint16_t>(rng.next() | (rng.below(2) ? 0xF000 : 0)); break;
      case 1: p->oam_high[rng.below(32)] ^= static_cast<uint8_t>(1u << rng.below(8)); break;
      case 2: p->regs.obsel = static_cast<uint8_t>(rng.next()); break;
      case 3: p->regs.setini ^= 2; break;
      case 4:
        p->regs.oamaddl = static_cast<uint8_t>(rng.next());
        p->regs.oamaddh = static_cast<uint8_t>(rng.next() & 0x81);
        break;
      default: break;
    }
    const int line = 1 + static_cast<int>(rng.below(240));
    const bool pixels = rng.below(4) != 0;
    const Outcome table = evaluate(p, line, pixels, false);
    const Outcome scan = evaluate(p, line, pixels, true);
    if (!(table == scan)) {
      ++differing;
      ADD_FAILURE() << "evaluation #" << n << " line " << line << " pixels " << pixels << ": on line "
                    << int(table.on_line) << "/" << int(scan.on_line) << ", range over " << int(table.range_over)
                    << "/" << int(scan.range_over) << ", time over " << int(table.time_over) << "/"
                    << int(scan.time_over);
    }
  }
}

}  // namespace
