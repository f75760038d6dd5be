#include "ppu/widescreen/ppu_ws_sprites.h"

#include <gtest/gtest.h>

#include <vector>

#include "ppu/ppu_fixture.h"

namespace {

void place(Ppu* ppu, int i, int x9, int y, uint16_t attr = 0) {
  ppu->oam[2 * i] = static_cast<uint16_t>((x9 & 0xFF) | y << 8);
  ppu->oam[2 * i + 1] = attr;
  uint8_t& hi = ppu->oam_high[i >> 2];
  const int sh = (i & 3) * 2;
  hi = static_cast<uint8_t>((hi & ~(1 << sh)) | ((x9 >> 8) & 1) << sh);
}

}  // namespace

TEST_F(PpuTest, SpriteScreenX) {
  PpuSetExtraSpace(ppu, 64);
  place(ppu, 3, 0x130, 10);
  EXPECT_EQ(PpuWsSpriteX9(ppu, 3), 0x130);
  EXPECT_EQ(PpuWsSpriteScreenX(ppu, 3, 0x130), 0x130);  // in the right margin
  EXPECT_EQ(PpuWsSpriteScreenX(ppu, 3, 0x140), 0x140 - 512);
  EXPECT_EQ(PpuWsSpriteScreenX(ppu, 3, 0x1F0), -16);
  EXPECT_EQ(PpuWsSpriteScreenX(ppu, 3, 0xF0), 0xF0);

  uint8_t hints[16] = {};
  hints[0] = 0x08;  // sprite 3
  PpuWsSetOamRightHints(ppu, hints);
  EXPECT_EQ(PpuWsSpriteScreenX(ppu, 3, 0x130), 0x130);
  EXPECT_EQ(PpuWsSpriteScreenX(ppu, 4, 0x130), 0x130 - 512);

  // A full-X override counts only while on, valid and matching the OAM X.
  PpuWsSetOamFullX(ppu, 3, -400);
  EXPECT_EQ(PpuWsSpriteScreenX(ppu, 3, -400 & 0x1FF), 112);
  PpuWsEnableOamFullX(ppu, 1);
  EXPECT_EQ(PpuWsSpriteScreenX(ppu, 3, -400 & 0x1FF), -400);
  EXPECT_EQ(PpuWsSpriteScreenX(ppu, 3, 0x10), 0x10);
}

TEST_F(PpuTest, HudSpritePlacement) {
  PpuSetExtraSpace(ppu, 64);
  PpuSetExtraSideSpace(ppu, 32, 48, 0);
  PpuSetWsHudOamBand(ppu, 40, 64, 192);
  PpuSetWsHudOamShiftRange(ppu, 10, 4);
  PpuSetWsHudOamShiftRange2(ppu, 100, 1);
  EXPECT_TRUE(PpuWsIsHudSprite(ppu, 10, 39));
  EXPECT_TRUE(PpuWsIsHudSprite(ppu, 13, 230));
  EXPECT_TRUE(PpuWsIsHudSprite(ppu, 100, 0));
  EXPECT_FALSE(PpuWsIsHudSprite(ppu, 14, 0));
  EXPECT_FALSE(PpuWsIsHudSprite(ppu, 10, 40));

  struct Case {
    int x, side, always;
  };
  for (const Case c : {Case{10, 10 - 32, 10 - 64}, {63, 63 - 32, 63 - 64}, {64, 64, 64}, {191, 191, 191},
                       {192, 192 + 48, 192 + 64}, {255, 255 + 48, 255 + 64}, {-5, -5, -5}, {256, 256, 256}}) {
    PpuSetWidescreenHudAlwaysVisible(ppu, 0);
    EXPECT_EQ(PpuWsHudSpriteX(ppu, c.x), c.side) << c.x;
    PpuSetWidescreenHudAlwaysVisible(ppu, 1);
    EXPECT_EQ(PpuWsHudSpriteX(ppu, c.x), c.always) << c.x;
  }
  // With an uneven split, the middle moves by the budget left of the picture.
  PpuSetWidescreenViewAnchor(ppu, 1);
  PpuSetExtraSideSpace(ppu, 0, 64, 0);
  EXPECT_EQ(ppu->ws.left_extent, 32);
  EXPECT_EQ(PpuWsHudSpriteX(ppu, 100), 100 + 32);
}

TEST_F(PpuTest, HistoryRunsOncePerFrame) {
  PpuSetExtraSpace(ppu, 64);
  place(ppu, 0, 100, 20);
  ppu->history.seen[0] = 0;
  int runs = 0;
  // Each run that sees the sprite for the first time marks it seen; count by clearing.
  for (int line : {1, 2, 3, 224, 1, 2, 0, 5, 0}) {
    ppu->history.seen[0] = 0;
    PpuUpdateWidescreenOamHistory(ppu, line);
    runs += ppu->history.seen[0] & 1;
  }
  // Runs at the first call, at the wrap to 1, at 0 after 2, at 0 after 5.
  EXPECT_EQ(runs, 4);
  EXPECT_EQ(ppu->history.last_line, 0);
}

TEST_F(PpuTest, MotionCountdown) {
  PpuSetExtraSpace(ppu, 64);
  PpuResetWidescreenOamHistory(ppu);
  auto frame = [&] {
    PpuUpdateWidescreenOamHistory(ppu, 0);
    PpuUpdateWidescreenOamHistory(ppu, 1);
  };
  place(ppu, 7, 10, 50, 0x1234);
  frame();
  EXPECT_EQ(ppu->history.motion[7], 0);
  place(ppu, 7, 13, 50, 0x1234);
  frame();
  EXPECT_EQ(ppu->history.motion[7], 4);
  frame();  // standing still counts down
  EXPECT_EQ(ppu->history.motion[7], 3);
  place(ppu, 7, 53, 50, 0x1234);  // a jump of 40 only counts down
  frame();
  EXPECT_EQ(ppu->history.motion[7], 2);
  place(ppu, 7, 22, 50, 0x1234);  // 31 back counts as a move
  frame();
  EXPECT_EQ(ppu->history.motion[7], 4);
  place(ppu, 7, 23, 50, 0x1235);  // another tile: a new sprite
  frame();
  EXPECT_EQ(ppu->history.motion[7], 0);
  EXPECT_EQ(ppu->history.last_identity[7], (0x1235u << 8) | 50);

  // Left hints: a clear hint bit keeps the sprite only while it moves.
  uint8_t hints[16] = {};
  EXPECT_TRUE(PpuWsLeftHintKeeps(ppu, 7));  // hints off
  PpuWsSetOamLeftHints(ppu, hints);
  EXPECT_FALSE(PpuWsLeftHintKeeps(ppu, 7));
  ppu->history.motion[7] = 2;
  EXPECT_TRUE(PpuWsLeftHintKeeps(ppu, 7));
  ppu->history.on = 0;
  EXPECT_FALSE(PpuWsLeftHintKeeps(ppu, 7));
  hints[0] = 0x80;
  PpuWsSetOamLeftHints(ppu, hints);
  EXPECT_TRUE(PpuWsLeftHintKeeps(ppu, 7));
}

TEST_F(PpuTest, ExtraObjectsCompose) {
  constexpr int kSpan = kPpuLineCells;
  std::vector<uint16_t> cells(kSpan, 0x0500);
  std::vector<int16_t> pixels(kSpan, 0);
  std::vector<uint64_t> keys(kSpan, ~uint64_t{0});
  auto at = [](int x) { return x + 544; };

  // A real sprite in slot 4 (first sprite 5: key slot 127) at x = 2.
  keys[at(2)] = uint64_t{(4 - 5) & 0x7F} << 32;
  cells[at(2)] = 0x2681;

  const int16_t opaque = static_cast<int16_t>(0x8000 | 0x001F);
  std::vector<int16_t> art(4 * 3, opaque);
  art[1] = 0;  // transparent column 1 of row 0
  PpuExtraObject o{};
  o.x = 0;
  o.y = 10;
  o.width = 4;
  o.height = 3;
  o.pitch = 4;
  o.priority = 2;
  o.color_math = 1;
  o.order_slot = 3;
  o.order = 1;
  o.pixels = art.data();
  PpuExtraObject skipped[] = {o, o, o, o, o};
  skipped[0].order = 0;
  skipped[1].priority = 4;
  skipped[2].order_slot = -1;
  skipped[3].pitch = 3;
  skipped[4].pixels = nullptr;

  EXPECT_FALSE(PpuComposeExtraObjects(skipped, 5, 10, -544, kSpan, 5, cells.data(), pixels.data(), keys.data()));
  EXPECT_FALSE(PpuComposeExtraObjects(&o, 1, 13, -544, kSpan, 5, cells.data(), pixels.data(), keys.data()));
  ASSERT_TRUE(PpuComposeExtraObjects(&o, 1, 10, -544, kSpan, 5, cells.data(), pixels.data(), keys.data()));
  // Slot 3 with first sprite 5 is key slot 126: in front of the slot-127 sprite.
  EXPECT_EQ(keys[at(0)], uint64_t{126} << 32 | 1);
  EXPECT_EQ(cells[at(0)], 0x24C0 | 2 << 14);
  EXPECT_EQ(pixels[at(0)], opaque);
  EXPECT_EQ(cells[at(1)], 0x0500);
  EXPECT_EQ(cells[at(2)], 0x24C0 | 2 << 14);

  // A later object of the same slot with a higher order stays behind; without colour math it is an OBJ palette 0 cell.
  PpuExtraObject back = o;
  back.order = 2;
  back.color_math = 0;
  back.x = 3;
  EXPECT_TRUE(PpuComposeExtraObjects(&back, 1, 10, -544, kSpan, 5, cells.data(), pixels.data(), keys.data()));
  EXPECT_EQ(keys[at(3)], uint64_t{126} << 32 | 1);
  EXPECT_EQ(cells[at(5)], 0x2680 | 2 << 14);

  // Columns outside the line are cut.
  back.x = 798;
  back.order = 9;
  EXPECT_TRUE(PpuComposeExtraObjects(&back, 1, 10, -544, kSpan, 5, cells.data(), pixels.data(), keys.data()));
  EXPECT_EQ(keys[at(798)], uint64_t{126} << 32 | 9);
}
