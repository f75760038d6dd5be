// Background margins over a level written by hand: the decoded world must
// agree with VRAM before the world shadow takes it, and a frame that fails
// the checks clears the shadow.
#include "game/background_margins.h"

#include <cstdlib>

#include "game_machine.h"
#include "runtime/machine/cart.h"

namespace {

using namespace game_test;

// Both are multiples of 16, so the picture starts on a tile edge and a block edge. x 528 lies 16
// pixels into screen column 2 (528 >> 8 = 2), and 256 pixels from there end at 783, in column 3.
constexpr int kX = 0x210, kY = 0x20;

class Margins : public GameMachine {
 protected:
  void SetUp() override {
    // The order matters: the boot provides the machine whose memory LevelPicture writes, and
    // draw() copies words out of the screen map, so the screens must be set before it.
    boot_image(level_image());
    level = std::make_unique<LevelPicture>(kX, kY);
    level->screen(0, 0, 2, 1);
    for (int column : {2, 3}) level->screen(1, 0, column, 3);
    for (int layer = 0; layer < 2; ++layer) level->draw(layer);
  }
  // The checks in gorv_background take no machine argument, so the tests call this first. After a
  // change to registers, pointer or VRAM it has to run again before WsShadowLayerActive can tell
  // the new outcome.
  static void configure() { GorvBackgroundConfigureMargins(g_snes, g_ppu, g_ram, &kGorvBackgroundProfile); }
  static const GorvBackgroundLayer& row(int layer) { return kGorvBackgroundProfile.layers[layer]; }
  std::unique_ptr<LevelPicture> level;
};

TEST_F(Margins, AnAgreeingLevelFeedsBothLayers) {
  configure();
  EXPECT_TRUE(WsShadowLayerActive(0));
  EXPECT_TRUE(WsShadowLayerActive(1));
  EXPECT_EQ(WsShadowWorldX(0), kX);
  EXPECT_EQ(WsShadowWorldY(0), kY);
  // x 488 lies 40 pixels left of the picture, in screen column 1: the kind of tile a margin needs.
  EXPECT_EQ(gorv_background::world_tile(row(0), kX - 40, kY + 100), LevelPicture::world(0, kX - 40, kY + 100));

  void* bg1 = const_cast<GorvBackgroundLayer*>(&row(0));
  void* bg2 = const_cast<GorvBackgroundLayer*>(&row(1));
  uint16_t word = 0x1234;
  // Tile 1023 is the last one each way: 32 screens of 32 tiles make 1,024.
  EXPECT_EQ(gorv_background::world_provider(bg1, 1023, 1023, &word), 1);
  EXPECT_EQ(word, LevelPicture::world(0, 1023 * 8, 1023 * 8));
  // Tile column 70 is pixel 560, in screen column 2, where BG1 has screen 1 and BG2 has screen 3.
  // Block 35, tile 2 is 0x108E on BG2 but 0x088E on BG1, so mixing up the layers would show.
  EXPECT_EQ(gorv_background::world_provider(bg2, 70, 5, &word), 1);
  EXPECT_EQ(word, LevelPicture::world(1, 70 * 8, 5 * 8));
  for (const auto& [column, tile_row] : {std::pair{1024, 0}, {0, 1024}, {-1, 0}, {0, -1}}) {
    word = 0x1234;
    EXPECT_EQ(gorv_background::world_provider(bg1, column, tile_row, &word), 0) << column << "," << tile_row;
    EXPECT_EQ(word, 0x1234) << "untouched";
  }
}

TEST_F(Margins, ASceneTheProfileDoesNotDescribeClearsTheShadow) {
  configure();
  ASSERT_TRUE(WsShadowLayerActive(0));
  g_ppu->regs.bgmode = 0x11;  // mode 1 with 16 x 16 tiles on BG1
  configure();
  EXPECT_FALSE(WsShadowLayerActive(0));
  EXPECT_FALSE(WsShadowLayerActive(1));

  const struct {
    const char* name;
    void (*change)();
  } cases[] = {
      {"mode 0", [] { g_ppu->regs.bgmode = 0x00; }},
      {"BG1 elsewhere in VRAM", [] { g_ppu->regs.bgsc[0] = 0x50; }},
      {"BG2 elsewhere in VRAM", [] { g_ppu->regs.bgsc[1] = 0x5A; }},
  };
  // Each case starts from a picture that is accepted, so a shadow left clear by the case before
  // cannot pass for a refusal. The bgsc changes keep the base bits and alter the two low size
  // bits: 0x51 and 0x59 mean 64 x 32 tiles, 0x50 means 32 x 32 and 0x5A means 32 x 64.
  for (const auto& c : cases) {
    g_ppu->regs.bgmode = 0x01;
    g_ppu->regs.bgsc[0] = 0x51;
    g_ppu->regs.bgsc[1] = 0x59;
    configure();
    ASSERT_TRUE(WsShadowLayerActive(0)) << c.name;
    c.change();
    configure();
    EXPECT_FALSE(WsShadowLayerActive(0)) << c.name;
  }
}

TEST_F(Margins, TheBlockStreamMustLieInTheCartridgesHighBanks) {
  const struct {
    uint8_t bank;
    uint16_t address;
    bool accepted;
  } cases[] = {
      {0x81, 0x8000, false},  // the very blocks, through the low mirror of the cartridge
      {0x80, 0x8000, false}, {0xBF, 0x8000, false}, {0xC0, 0x0000, false},
      {0xC0, 0x0001, false},  // allowed, but nothing there agrees with VRAM
      {0xC1, 0x8000, true},
  };
  // Only the 24-bit block pointer changes between cases; the level and VRAM stay as drawn.
  for (const auto& c : cases) {
    put16(0x00E7, c.address);
    g_ram[0x00E9] = c.bank;
    configure();
    EXPECT_EQ(WsShadowLayerActive(0), c.accepted) << std::hex << int(c.bank) << ":" << c.address;
    EXPECT_EQ(gorv_background::stream_valid(row(0), kX, kY), c.accepted) << std::hex << int(c.bank);
  }
  // The loop ended on the accepted pointer, so the negative coordinate alone decides here.
  EXPECT_FALSE(gorv_background::stream_valid(row(0), -1, kY));
  EXPECT_FALSE(gorv_background::stream_valid(row(0), kX, -1));
}

TEST_F(Margins, SamplesMayMissOnceAndTheAuditSixtyFourTimes) {
  // The twelve samples and 64 other tile centres disagree once each: accepted.
  const auto sample_tile = [](int x, int y) {
    // Sample 7, for example, is at (528 + 10 + 140, 32 + 12 + 36) = (678, 80). The shifts by 3
    // match any pixel of the same tile.
    for (int k = 0; k < 12; ++k)
      if ((x >> 3) == ((kX + 10 + 20 * k) >> 3) && (y >> 3) == ((kY + 12 + 36 * (k % 6)) >> 3)) return true;
    return false;
  };
  // This is sample 0. Its tile is also one of the 32 x 28 audited centres, so it is one miss for
  // the samples and, with the 63 below, the 64th for the audit.
  LevelPicture::vram(0, kX + 10, kY + 12) ^= 1;
  int spoiled = 0;
  for (int j = 0; j < 28 && spoiled < 63; ++j)
    for (int i = 0; i < 32 && spoiled < 63; ++i) {
      const int x = kX + 4 + 8 * i, y = kY + 4 + 8 * j;
      if (sample_tile(x, y)) continue;
      LevelPicture::vram(0, x, y) ^= 1;
      ++spoiled;
    }
  configure();
  EXPECT_TRUE(WsShadowLayerActive(0)) << "64 mismatches";
  // The bottom right tile, which the loop never reached, is the 65th mismatch.
  LevelPicture::vram(0, kX + 4 + 8 * 31, kY + 4 + 8 * 27) ^= 1;
  configure();
  EXPECT_FALSE(WsShadowLayerActive(0)) << "65 mismatches";
  EXPECT_FALSE(WsShadowLayerActive(1)) << "the frame fails as a whole";
  // Sample 1, at (558, 80), was still intact because the loop stopped in its third tile row.
  LevelPicture::vram(0, kX + 30, kY + 48) ^= 1;  // a second sample
  EXPECT_FALSE(gorv_background::stream_valid(row(0), kX, kY));
}

TEST_F(Margins, WithoutTheAuditTheStreamChecksDecide) {
  // Every tile centre disagrees but the twelve samples' tiles.
  for (int j = 0; j < 28; ++j)
    for (int i = 0; i < 32; ++i) LevelPicture::vram(0, kX + 4 + 8 * i, kY + 4 + 8 * j) ^= 1;
  // A second flip restores the word, which leaves 896 - 12 = 884 mismatches.
  for (int k = 0; k < 12; ++k) LevelPicture::vram(0, kX + 10 + 20 * k, kY + 12 + 36 * (k % 6)) ^= 1;
  // First, before this process reads the switch: a new one reads it afresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The threadsafe style starts the test program anew for the child, which repeats SetUp and the
  // flips before it gets here. Its setenv does not reach this process, so the configure() below
  // still audits.
  EXPECT_EXIT(
      {
        setenv("VARLUNE_WS_BG_AUDIT", "0", 1);
        configure();
        exit(WsShadowLayerActive(0) && WsShadowLayerActive(1) ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  configure();
  EXPECT_FALSE(WsShadowLayerActive(0));
}

TEST_F(Margins, AUniformBg2NeedsSixAgreeingTilesBesidesItsCommonWord) {
  // BG2's screen 3: one block (all four tiles one word) everywhere but in
  // blocks placed below the samples.
  const uint16_t common = 0x0777;
  // Screen 3's table is at 0x2800 + 0x600 = 0x2E00. BG2 shows screen 3 in both columns the picture
  // touches.
  for (int b = 0; b < 256; ++b) put16(0x2800 + (3 << 9) + 2 * b, 0x3FF);
  for (int t = 0; t < 4; ++t) {
    machine->cart()->rom[kBlockStreamOffset + 8 * 0x3FF + 2 * t] = uint8_t(common);
    machine->cart()->rom[kBlockStreamOffset + 8 * 0x3FF + 2 * t + 1] = uint8_t(common >> 8);
  }
  const auto draw_bg2 = [](int distinct_blocks) {
    for (int j = 0; j < 32; ++j)
      for (int i = 0; i < 64; ++i) LevelPicture::vram(1, (kX & ~7) + 8 * i, (kY & ~7) + 8 * j) = common;
    // Blocks of the bottom block row of the picture (y 208..223), left to right.
    for (int n = 0; n < distinct_blocks; ++n) {
      // With this camera the blocks are at x 528 and 560, y 240. The lowest sample is at y 224, in
      // the block row above, so the samples meet only the common word.
      const int bx = ((kX + 15) & ~15) + 32 * n, by = (kY + 208) & ~15;
      // Block 0x300 + n has the words 0x1000 + 4n to 0x1003 + 4n, none of them the common one.
      // Each such block therefore adds four distinct tiles.
      put16(0x2800 + (3 << 9) + 2 * (((by >> 4) & 15) * 16 + ((bx >> 4) & 15)), uint16_t(0x300 + n));
      for (int t = 0; t < 4; ++t)
        LevelPicture::vram(1, bx + 8 * (t & 1), by + 8 * (t >> 1)) = block_word(0x300 + n, t);
    }
  };
  const auto bg2 = [] { return gorv_background::stream_valid(kGorvBackgroundProfile.layers[1], kX, kY); };
  configure();  // this machine's pointers
  draw_bg2(1);
  EXPECT_FALSE(bg2()) << "four agreeing tiles";
  draw_bg2(2);
  EXPECT_TRUE(bg2()) << "the sixth agreeing tile";
  configure();
  EXPECT_TRUE(WsShadowLayerActive(1));
  // Six of the eight distinct tiles still agree, so the refusal comes from the mismatches and not
  // from too few tiles.
  LevelPicture::vram(1, (kX + 15) & ~15, (kY + 208) & ~15) ^= 1;
  LevelPicture::vram(1, ((kX + 15) & ~15) + 8, (kY + 208) & ~15) ^= 1;
  EXPECT_FALSE(bg2()) << "two disagreeing tiles first";
}

}  // namespace
