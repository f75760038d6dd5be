// Metatile margins: a level of two 32-tile screens of 2x2 metatiles in work
// RAM with the metatiles' words in ROM; the world computed from it must agree
// with VRAM before it feeds the margins.
#include "ppu/widescreen/metatile_margins.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ppu/ppu.h"
#include "ppu/widescreen/ws_shadow.h"
#include "runtime/machine/snes.h"
#include "runtime/state/guest_call.h"
#include "support/booted_machine.h"
#include "support/rom_builder.h"

namespace {

constexpr uint32_t kTiles = 0x018000;    // ROM words of metatiles 0..511
constexpr uint32_t kTiles2 = 0x01A000;   // BG2's: metatile 0 plain, 1 distinct
constexpr uint16_t kPlain = 0x0345, kDistinct[4] = {0x0401, 0x0402, 0x0403, 0x0404};
constexpr int kCameraX = 40, kCameraY = 16;

// Word of metatile m, tile k (row by row in the 2x2 block) in the main table.
uint16_t tile_word(int m, int k) { return static_cast<uint16_t>(m * 4 + k + 1); }

std::vector<uint8_t> level_rom() {
  RomBuilder rom(RomMap::kLoRom, 0x10000);
  std::vector<uint8_t> words;
  for (int m = 0; m < 512; ++m)
    for (int k = 0; k < 4; ++k) words.push_back(tile_word(m, k) & 0xFF), words.push_back(tile_word(m, k) >> 8);
  rom.put(kTiles, words);
  std::vector<uint8_t> bg2;
  for (int k = 0; k < 4; ++k) bg2.push_back(kPlain & 0xFF), bg2.push_back(kPlain >> 8);
  for (uint16_t w : kDistinct) bg2.push_back(w & 0xFF), bg2.push_back(w >> 8);
  rom.put(kTiles2, bg2);
  Asm code(0x008000);
  code.label("spin").bra("spin");
  return rom.reset(0x8000).code(code).build();
}

class MetatileTest : public testing::Test {
 protected:
  void SetUp() override {
    machine = std::make_unique<BootedMachine>(level_rom());
    ASSERT_NE(machine->snes, nullptr);
    ppu = machine->snes->ppu;
    WsShadowReset();
    for (int l = 0; l < 2; ++l) WsShadowUseVram(l);

    profile = SnesMetatileProfile{};
    profile.layers[0] = {0x0100, 0x2000, 0x0200, 0x0300, 0x0302, 0x11, 0, 0x1000};
    profile.layers[1] = {0x0110, 0x2400, 0x0210, 0x0310, 0x0312, 0x19, 0, 0x1800};
    profile.width_shift = 1;
    profile.screen_shift = 5;
    profile.metatile_shift = 1;
    profile.mode_mask = 0x02;
    // BG1: screens swapped by the layout; metatile numbers scrambled.
    ram[0x0100] = 1;
    ram[0x0101] = 0;
    for (int s = 0; s < 2; ++s)
      for (int i = 0; i < 256; ++i) put16(0x2000 + s * 512 + 2 * i, static_cast<uint16_t>((s * 256 + i) ^ 0x55));
    put24(0x0200, kTiles);
    // BG2: one screen of plain metatiles with three distinct ones.
    for (int i = 0; i < 256; ++i) put16(0x2400 + 2 * i, 0);
    for (int i : {2 * 16 + 2, 3 * 16 + 3, 7 * 16 + 7}) put16(0x2400 + 2 * i, 1);
    put24(0x0210, kTiles2);
    for (uint16_t at : {0x0300, 0x0310}) put16(at, kCameraX);
    for (uint16_t at : {0x0302, 0x0312}) put16(at, kCameraY);

    PpuRegisters& r = ppu->regs;
    r.bgmode = 1;
    r.bgsc[0] = 0x11;
    r.bgsc[1] = 0x19;
    for (int l = 0; l < 2; ++l) {
      r.bg_hofs[l] = kCameraX;
      r.bg_vofs[l] = kCameraY;
      draw_vram(l);
    }
  }
  void TearDown() override {
    WsShadowReset();
    for (int l = 0; l < 2; ++l) WsShadowUseVram(l);
  }

  void put16(uint16_t at, uint16_t v) {
    ram[at] = static_cast<uint8_t>(v);
    ram[at + 1] = static_cast<uint8_t>(v >> 8);
  }
  void put24(uint16_t at, uint32_t v) {
    put16(at, static_cast<uint16_t>(v));
    ram[at + 2] = static_cast<uint8_t>(v >> 16);
  }
  // The world's word at tile (column, row), computed the simple way.
  uint16_t world(int layer, int column, int row) {
    column &= 63;
    row &= 31;
    const SnesMetatileLayer& l = profile.layers[layer];
    const int screen = ram[l.layout_offset + (column >> 5)];
    const int i = ((row >> 1) & 15) * 16 + ((column >> 1) & 15);
    const int m = ram[l.metatile_offset + screen * 512 + 2 * i] | ram[l.metatile_offset + screen * 512 + 2 * i + 1] << 8;
    const int k = (row & 1) * 2 + (column & 1);
    if (layer == 1) return m ? kDistinct[k] : kPlain;
    return tile_word(m, k);
  }
  uint16_t& vram_cell(int layer, int column, int row) {
    const uint16_t base = profile.layers[layer].tilemap_base;
    return ppu->vram[(base + (column & 31) + ((column & 32) ? 1024 : 0) + (row & 31) * 32) & 0x7FFF];
  }
  // What the game would have put into the 64 x 32 tilemap.
  void draw_vram(int layer) {
    for (int row = 0; row < 32; ++row)
      for (int column = 0; column < 64; ++column) vram_cell(layer, column, row) = world(layer, column, row);
  }
  void configure(uint8_t enable = 1, uint16_t repeat_right = 0, uint8_t canvas = 0) {
    SnesMetatileConfigureMargins(machine->snes, ppu, ram, &profile, enable, repeat_right, canvas);
  }
  // The tile the margins show at screen x on the line whose background row is
  // the camera's row plus `dy`.
  uint16_t margin(int layer, int x, int dy = 0) {
    const PpuRegisters& r = ppu->regs;
    return WsShadowTile(layer, x, r.bg_vofs[layer] + dy, r.bg_hofs[layer], 0, 0xDEAD);
  }

  std::unique_ptr<BootedMachine> machine;
  Ppu* ppu = nullptr;
  uint8_t* ram = g_ram;
  SnesMetatileProfile profile{};
};

TEST_F(MetatileTest, AgreeingLayersFeedTheMarginsFromTheLevel) {
  configure();
  ASSERT_TRUE(WsShadowLayerActive(0));
  ASSERT_TRUE(WsShadowLayerActive(1));
  EXPECT_EQ(WsShadowWorldX(0), kCameraX);
  EXPECT_EQ(WsShadowWorldY(1), kCameraY);
  const int row = kCameraY >> 3;
  EXPECT_EQ(margin(0, -8), world(0, (kCameraX - 8) >> 3, row));
  EXPECT_EQ(margin(0, -32, 8), world(0, (kCameraX - 32) >> 3, row + 1));
  EXPECT_EQ(margin(0, 280), world(0, (kCameraX + 280) >> 3, row));
  EXPECT_EQ(margin(0, 100), 0xDEAD) << "on screen only a door face replaces VRAM";
  EXPECT_EQ(margin(1, -16), world(1, (kCameraX - 16) >> 3, row));
  EXPECT_EQ(margin(0, -544), 0xDEAD) << "left of the world";

  // The camera differs from the scroll by a signed 9-bit (X) and 8-bit (Y) step.
  ppu->regs.bg_hofs[0] = (kCameraX - 20) & 0x3FF;
  configure();
  EXPECT_EQ(WsShadowWorldX(0), kCameraX - 20);
}

TEST_F(MetatileTest, ProfilesBreakingALimitChangeNothing) {
  configure();
  ASSERT_TRUE(WsShadowLayerActive(0));
  const SnesMetatileProfile good = profile;
  struct Bad {
    uint8_t width, height, screen, metatile;
  };
  const Bad cases[] = {{5, 0, 6, 1}, {0, 5, 6, 1}, {6, 0, 3, 1}, {0, 6, 3, 1}, {1, 0, 7, 1}, {1, 0, 5, 3}, {1, 0, 1, 2}};
  for (const Bad& b : cases) {
    profile = good;
    profile.width_shift = b.width;
    profile.height_shift = b.height;
    profile.screen_shift = b.screen;
    profile.metatile_shift = b.metatile;
    ppu->regs.bgsc[0] = 0x21;  // the scene no longer holds
    configure();
    EXPECT_TRUE(WsShadowLayerActive(0)) << int(b.width) << " " << int(b.height) << " " << int(b.screen) << " "
                                        << int(b.metatile);
  }
  SnesMetatileConfigureMargins(machine->snes, ppu, ram, nullptr, 1, 0, 0);
  SnesMetatileConfigureMargins(machine->snes, nullptr, ram, &good, 1, 0, 0);
  EXPECT_TRUE(WsShadowLayerActive(0));
  profile = good;
  configure();
  EXPECT_FALSE(WsShadowLayerActive(0)) << "the scene's check ran";
}

TEST_F(MetatileTest, RepeatRightCountsOnlyForWholeTilesFromTheSecondScreen) {
  const int x = 300 - kCameraX;  // world column 37
  const int row = kCameraY >> 3;
  struct Case {
    uint16_t repeat;
    int column;
  };
  for (const Case& c : {Case{264, 33 + (37 - 33) % 32 - 32}, Case{260, 37}, Case{248, 37}, Case{0, 37}}) {
    configure(1, c.repeat);
    EXPECT_EQ(margin(0, x), world(0, c.column, row)) << c.repeat;
  }
}

TEST_F(MetatileTest, OneMismatchAmongTheSamplesIsTolerated) {
  // The first two sample points: (t + 10, u + 12) and (t + 30, u + 48).
  vram_cell(0, (kCameraX + 10) >> 3, (kCameraY + 12) >> 3) ^= 1;
  configure();
  EXPECT_TRUE(WsShadowLayerActive(0));
  vram_cell(0, (kCameraX + 30) >> 3, (kCameraY + 48) >> 3) ^= 1;
  configure();
  EXPECT_FALSE(WsShadowLayerActive(0));
  EXPECT_TRUE(WsShadowLayerActive(1));
}

TEST_F(MetatileTest, MostlyUniformBg2MustShowItsDistinctTiles) {
  configure();
  EXPECT_TRUE(WsShadowLayerActive(1));
  for (int row = 0; row < 32; ++row)
    for (int column = 0; column < 64; ++column) vram_cell(1, column, row) = kPlain;
  configure();
  EXPECT_FALSE(WsShadowLayerActive(1)) << "every sample agrees, the distinct tiles do not";
  configure(1, 0, 1);
  EXPECT_TRUE(WsShadowLayerActive(1)) << "a source canvas skips the check";
}

TEST_F(MetatileTest, LosingEveryLayerResetsTheShadowOnce) {
  configure();
  WsShadowForceTile(0, 500, 500, 0x0123);
  ASSERT_TRUE(WsShadowLookupWorldTile(0, 500, 500, nullptr));
  configure(0);
  EXPECT_FALSE(WsShadowLookupWorldTile(0, 500, 500, nullptr));
  WsShadowSetWorld(0, 0, 0);
  WsShadowForceTile(0, 500, 500, 0x0123);
  configure(0);
  EXPECT_TRUE(WsShadowLookupWorldTile(0, 500, 500, nullptr));
}

// Every BG1 metatile's top row has word[1] ^ 3 == word[0]; index 2 of a 2 x 1
// block would read the metatile's second row, where word[2] == word[0] ^ 2.
constexpr SnesMetatilePair kFacePair[] = {{0, 1, 3}};
constexpr SnesMetatilePair kOutsidePair[] = {{2, 0, 2}};

TEST_F(MetatileTest, DoorFacesShowTheCameraSideAndBadIndicesNeverMatch) {
  SnesMetatilePattern door{2, 1, 1, 0, {}, kFacePair, nullptr};
  profile.door_pattern = &door;
  configure();
  const int row = kCameraY >> 3;
  // Left of the camera's centre the face two columns to the left shows, right
  // of it the one two columns to the right.
  EXPECT_EQ(margin(0, -8), world(0, (kCameraX - 8) / 8 - 2, row));
  EXPECT_EQ(margin(0, 300), world(0, (kCameraX + 300) / 8 + 2, row));

  SnesMetatilePattern outside{2, 1, 1, 0, {}, kOutsidePair, nullptr};
  profile.door_pattern = &outside;
  configure();
  EXPECT_EQ(margin(0, -8), world(0, (kCameraX - 8) / 8, row));
  SnesMetatilePattern huge{9, 8, 1, 0, {}, kFacePair, nullptr};
  profile.door_pattern = &huge;
  configure();
  EXPECT_EQ(margin(0, -8), world(0, (kCameraX - 8) / 8, row));
}

TEST_F(MetatileTest, SwitchesAreReadOnceAndTheDebugLineComesEvery120Calls) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("VARLUNE_WS_BG_MARGINS", "0", 1);
        setenv("VARLUNE_WS_BG_MARGINS_DEBUG", "1", 1);
        configure();
        unsetenv("VARLUNE_WS_BG_MARGINS");
        for (int i = 0; i < 120; ++i) configure();
        fprintf(stderr, "active=%d\n", WsShadowLayerActive(0) ? 1 : 0);
        exit(0);
      },
      // The child's machine names its S-DSP provider when it is created.
      testing::ExitedWithCode(0),
      "^(\\[dsp\\] provider=native-sample-mixer\n)?"
      "\\[metatile-bg\\] scene=0 layers=0/0\n\\[metatile-bg\\] scene=0 layers=0/0\nactive=0\n$");
}

}  // namespace
