// The world shadow: cells fed by VRAM writes, prefill and force, the tile
// lookup of the margins, the periodic fold and the per-frame capture in the
// plain and the retain-history modes.
#include "ppu/widescreen/ws_shadow.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <sstream>
#include <string>

#include "ppu/ppu_fixture.h"
#include "runtime/machine/snes.h"
#include "support/fresh_process.h"

namespace {

// The upper six bits of BG1SC count blocks of 1,024 words: 0x10 >> 2 is 4, so the map starts at
// word 0x1000. The low two bits hold the size, which is why 0x11 keeps the same base.
constexpr uint16_t kMap = 0x1000;  // BG1SC 0x10 (32 x 32) or 0x11 (64 x 32)

// The shadow's state lives outside the fixture and survives from one test to the next. SetUp
// therefore puts every setting the tests change on either layer back to a fixed start.
class ShadowTest : public PpuTest {
 protected:
  void SetUp() override {
    PpuTest::SetUp();
    // Some tests set this global counter to give game writes an age, so its value is kept here and
    // put back in TearDown.
    saved_frame_ = snes_frame_counter;
    WsShadowReset();
    for (int l = 0; l < 2; ++l) {
      WsShadowUseVram(l);
      // 0x10000 is one more than a 16-bit tile word can hold, so it means "no blank tile" and
      // leaves 0 and 0xFFFF usable as real blank tiles.
      WsShadowSetBlankTile(l, 0x10000);
      WsShadowSetRespectGameWrites(l, 0);
      WsShadowSetRetainHistory(l, 0);
      WsShadowSetCaptureCols(l, 0);
      WsShadowSetWestKeep(l, 0);
      WsShadowSetEastKeep(l, 0);
      WsShadowSetRejectEastEcho(l, 0);
    }
    ppu->regs.bgmode = 1;
    ppu->regs.bgsc[0] = 0x10;
    ppu->regs.bgsc[1] = 0x18;
    // The counters run on across tests; this snapshot is the zero point that stat() subtracts.
    for (int l = 0; l < 2; ++l) WsShadowGetMarginStats(l, stats_before_[l]);
  }
  // Clears the shadow and idles both layers before the base fixture is torn down, so nothing set
  // by this test is still active when the next one starts.
  void TearDown() override {
    WsShadowReset();
    for (int l = 0; l < 2; ++l) WsShadowUseVram(l);
    snes_frame_counter = saved_frame_;
    PpuTest::TearDown();
  }

  // One frame of layer 0 with the world at (x, y) and the game's scroll.
  void frame(int x, int y, int sx = INT_MIN, int sy = 0) {
    WsShadowSetWorld(0, x, y);
    if (sx != INT_MIN) WsShadowSetScroll(0, sx, sy);
    WsShadowFrame(ppu);
  }
  // Counted since the test began: the counters are never reset.
  uint64_t stat(int which, int layer = 0) {
    uint64_t s[kWsStatCount];
    WsShadowGetMarginStats(layer, s);
    return s[which] - stats_before_[layer][which];
  }
  // The cell's word, or -1 while unknown.
  int cell(int column, int row, int layer = 0) {
    uint16_t w = 0;
    return WsShadowLookupWorldTile(layer, column, row, &w) ? w : -1;
  }
  // Tilemap entry (col, row) of a 32-column map.
  void put_map(int col, int row, uint16_t entry, uint16_t base = kMap) {
    ppu->vram[(base + ((col & 32) ? 1024 : 0) + (row & 31) * 32 + (col & 31)) & 0x7FFF] = entry;
  }

 private:
  uint32_t saved_frame_ = 0;
  uint64_t stats_before_[2][kWsStatCount] = {};
};

TEST_F(ShadowTest, OtherLayersDoNothingAndTheBlankTileIsStoredPlusOne) {
  // Only layers 0 and 1 have a shadow. For others each setter must be ignored and each getter must
  // answer 0, without indexing past the two layers.
  for (int layer : {2, -1}) {
    WsShadowSetWorld(layer, 100, 50);
    WsShadowSetPeriodicFold(layer);
    WsShadowFrame(ppu);
    EXPECT_FALSE(WsShadowLayerActive(layer));
    EXPECT_EQ(WsShadowWorldX(layer), 0);
    EXPECT_EQ(WsShadowScrollY(layer), 0);
    EXPECT_EQ(WsShadowPresentWorldY(layer), 0);
    EXPECT_EQ(WsShadowTile(layer, -8, 0, 0, kMap, 0x1234), 0x1234);
    uint64_t s[kWsStatCount];
    // The array starts at 7 so that zeros afterwards prove the call cleared it, not that it left
    // it alone.
    for (uint64_t& v : s) v = 7;
    WsShadowGetMarginStats(layer, s);
    for (uint64_t v : s) EXPECT_EQ(v, 0u);
  }

  // Off screen and unknown: the blank tile when set, else the VRAM tile.
  frame(0, 0);
  ASSERT_TRUE(WsShadowLayerActive(0));
  WsShadowSetBlankTile(0, 0xFFFF);
  EXPECT_EQ(WsShadowTile(0, 400, 0, 0, kMap, 0x1234), 0xFFFF);
  WsShadowSetBlankTile(0, 0x10000);
  EXPECT_EQ(WsShadowTile(0, 400, 0, 0, kMap, 0x1234), 0x1234);
  WsShadowSetBlankTile(0, 0);
  EXPECT_EQ(WsShadowTile(0, 400, 0, 0, kMap, 0x1234), 0);
  // Each of the three lookups at x 400 misses the map. The two with a blank tile set (0xFFFF and
  // 0) count as blanks, the one without as a fallback to VRAM. A blank tile of 0 must not be taken
  // for "none".
  EXPECT_EQ(stat(kWsRightBlanks), 2u);
  EXPECT_EQ(stat(kWsRightFallbacks), 1u);
  EXPECT_EQ(stat(kWsRightMapMisses), 3u);
}

// Where a word the game writes into the tilemap lands in the world.
TEST_F(ShadowTest, VramWritesLandInTheBlockOfTheOriginAndDirection) {
  struct Case {
    const char* name;
    uint8_t bgsc;
    int before_x, x, y;
    uint16_t address;
    int column, row;  // INT_MIN: nowhere
  };
  // Wide: x 528 is column 66, in the 64-column block that starts at 64. Slot 32 + 5 = 37 gives 64
  // + 37 = 101 when moving right, but the block before, column 37, when moving left; from block 0
  // there is none before. Narrow: x 320 is column 40, so slot 3 cannot be 35, left of the origin,
  // and becomes 67, while slot 8 is column 40 itself. Rows follow the narrow rule.
  const Case cases[] = {
      {"wide, second screen, even block, moving left", 0x11, 800, 528, 0, kMap + 1024 + 5, 37, 0},
      {"wide, second screen, even block, moving right", 0x11, 0, 528, 0, kMap + 1024 + 5, 101, 0},
      {"wide, first screen, even block", 0x11, 800, 528, 0, kMap + 7, 71, 0},
      {"wide, moving left from block 0", 0x11, 800, 16, 0, kMap + 1024 + 5, INT_MIN, 0},
      {"wide, negative origin", 0x11, 800, -300, 0, kMap + 1024 + 5, INT_MIN, 0},
      {"narrow, right of the origin's block", 0x10, 0, 320, 320, kMap + 3 * 32 + 3, 67, 67},
      {"narrow, origin column", 0x10, 0, 320, 0, kMap + 8, 40, 0},
      {"narrow, negative origin", 0x10, 0, -80, 0, kMap + 2, 2, 0},
      {"narrow, past the map", 0x10, 0, 320, 0, kMap + 1024, INT_MIN, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WsShadowReset();
    ppu->regs.bgsc[0] = c.bgsc;
    // Two frames are needed because the direction comes from the change of x between them: 800 to
    // 528 is a move left, 0 to 528 a move right.
    frame(c.before_x, c.y);
    frame(c.x, c.y);
    WsShadowOnVramWrite(c.address, 0xBEEF);
    int found_col = INT_MIN, found_row = INT_MIN;
    const int r0 = (c.y >> 3);
    // Searches all columns, not just the expected one, so a word that lands in a wrong block is
    // reported with its position and "nowhere" is really tested.
    for (int col = 0; col < 4096; ++col)
      for (int row = r0; row < r0 + 32; ++row)
        if (cell(col, row) == 0xBEEF) found_col = col, found_row = row;
    EXPECT_EQ(found_col, c.column);
    if (c.column != INT_MIN) {
      EXPECT_EQ(found_row, c.row);
    }
  }
}

TEST_F(ShadowTest, PrefillKeepsGameWritesAndReplacesOnlyGuesses) {
  frame(0, 0);
  WsShadowOnVramWrite(kMap + 5 * 32 + 3, 0x0111);  // the game's: column 3, row 5
  WsShadowPrefillTile(0, 3, 5, 0x0222);
  uint16_t w = 0;
  // The debug call returns 1 for a confirmed cell, 2 for a guess made by prefill and 0 for no
  // cell.
  EXPECT_EQ(WsShadowDebugCell(0, 3, 5, &w), 1);
  EXPECT_EQ(w, 0x0111);

  WsShadowPrefillTile(0, 100, 5, 0x0333);
  EXPECT_EQ(WsShadowDebugCell(0, 100, 5, &w), 2);
  EXPECT_EQ(w, 0x0333);
  WsShadowPrefillTile(0, 100, 5, 0x0444);
  // The second, equal prefill changes nothing and must not count: only the step from 0x0333 to
  // 0x0444 is a replaced guess.
  WsShadowPrefillTile(0, 100, 5, 0x0444);
  EXPECT_EQ(WsShadowDebugCell(0, 100, 5, &w), 2);
  EXPECT_EQ(w, 0x0444);
  EXPECT_EQ(stat(kWsGuessesReplaced), 1u);

  // Positions outside the map count but store nothing.
  WsShadowPrefillTile(0, -1, 5, 0x0555);
  WsShadowPrefillTile(0, 4096, 0, 0x0555);
  WsShadowPrefillTile(0, 0, 1024, 0x0555);
  // One prefill over the game's cell, three at column 100 and three outside the 4,096 x 1,024 map
  // make 7, so calls that store nothing are counted too.
  EXPECT_EQ(stat(kWsPrefills), 7u);

  // A force confirms a guess.
  WsShadowForceTile(0, 100, 5, 0x0666);
  EXPECT_EQ(WsShadowDebugCell(0, 100, 5, &w), 1);

  // Neither in retain mode nor on an idle layer.
  WsShadowSetRetainHistory(0, 1);
  WsShadowPrefillTile(0, 200, 5, 0x0777);
  WsShadowSetRetainHistory(0, 0);
  // Going back to VRAM makes the layer idle. From here on both prefill and force are dropped, and
  // the prefill count stays at 7.
  WsShadowUseVram(0);
  WsShadowPrefillTile(0, 201, 5, 0x0777);
  WsShadowForceTile(0, 202, 5, 0x0777);
  EXPECT_EQ(stat(kWsPrefills), 7u);
  // An unknown cell reads -1 and a known one 0 or more, so the sum is -3 only if all three are
  // unknown.
  EXPECT_EQ(cell(200, 5) + cell(201, 5) + cell(202, 5), -3);
}

TEST_F(ShadowTest, ForceSkipsCellsTheGameWroteRecently) {
  struct Case {
    int respect, age;
    bool written;
  };
  // A force is refused while the age of the game's write is not above the limit: with 60, age 60
  // still protects the cell and 61 does not. The limit stops at 250 even when 300 is asked for, so
  // age 251 is written. Zero or a negative limit turns the protection off.
  const Case cases[] = {{60, 10, false}, {60, 60, false}, {60, 61, true}, {300, 250, false},
                        {300, 251, true}, {0, 0, true},   {-5, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "respect " << c.respect << " age " << c.age);
    WsShadowReset();
    WsShadowSetRespectGameWrites(0, c.respect);
    // The counter has to be set before the write, because the age is the distance from the frame
    // in which the game wrote.
    snes_frame_counter = 1000;
    frame(0, 0);
    WsShadowOnVramWrite(kMap + 2 * 32 + 4, 0x0AAA);  // column 4, row 2
    snes_frame_counter = 1000 + c.age;
    WsShadowForceTile(0, 4, 2, 0x0BBB);
    EXPECT_EQ(cell(4, 2), c.written ? 0x0BBB : 0x0AAA);
  }
}

TEST_F(ShadowTest, CellOperationsStayInsideTheMap) {
  frame(0, 0);
  // One column before the map and one after it: writes are dropped and reads find nothing. The
  // null word pointer shows that callers may ask for the result alone.
  for (int col : {-1, 4096}) {
    WsShadowForceTile(0, col, 0, 1);
    WsShadowInvalidateTile(0, col, 0);
    EXPECT_FALSE(WsShadowLookupWorldTile(0, col, 0, nullptr));
    EXPECT_EQ(WsShadowDebugCell(0, col, 0, nullptr), 0);
  }
  // The last cell in both directions is still inside the map, so a bound that is one too small
  // fails here.
  WsShadowForceTile(0, 4095, 1023, 0x0123);
  EXPECT_EQ(WsShadowDebugCell(0, 4095, 1023, nullptr), 1);
  WsShadowInvalidateTile(0, 4095, 1023);
  EXPECT_EQ(cell(4095, 1023), -1);

  // West of the viewport, only in retain mode: columns left of the origin
  // column, rows above 29.
  WsShadowForceWestViewportTile(0, 100, 0, 0x0111);
  EXPECT_EQ(cell(100, 0), -1);
  WsShadowSetRetainHistory(0, 1);
  frame(160, 0);  // origin column 20
  WsShadowForceWestViewportTile(0, 19, 28, 0x0111);
  WsShadowForceWestViewportTile(0, 20, 0, 0x0222);
  WsShadowForceWestViewportTile(0, 5, 29, 0x0333);
  WsShadowForceWestViewportTile(0, -1, 0, 0x0444);
  EXPECT_EQ(cell(19, 28), 0x0111);
  EXPECT_EQ(cell(5, 29), -1);
  // Column 20 is the origin column and belongs to the viewport. The capture may have filled it, so
  // the test asks only that the forced word is not there.
  EXPECT_NE(cell(20, 0), 0x0222);
  // The west prefill follows the same rule as the plain one: column 19 holds a forced word and
  // keeps it, while column 18 was unknown and takes the guess.
  WsShadowPrefillWestViewportTile(0, 19, 28, 0x0555);
  WsShadowPrefillWestViewportTile(0, 18, 28, 0x0666);
  EXPECT_EQ(cell(19, 28), 0x0111);
  EXPECT_EQ(cell(18, 28), 0x0666);
}

TEST_F(ShadowTest, PlainCaptureAnchorsTheTilemapAtTheWorldOrigin) {
  // Each entry holds 0x0100 + row * 32 + column, so a captured word tells which slot it came from.
  for (int row = 0; row < 32; ++row)
    for (int col = 0; col < 32; ++col) put_map(col, row, static_cast<uint16_t>(0x0100 + row * 32 + col));
  // World (512, 64) is column 64, row 8, and takes slot (0, 0). The capture covers 32 columns and
  // 29 rows: cell (95, 36) is the last one, column 96 and row 37 stay unknown.
  frame(512, 64, 0, 0);
  EXPECT_EQ(cell(64, 8), 0x0100);
  EXPECT_EQ(cell(64 + 31, 8 + 28), 0x0100 + 28 * 32 + 31);
  EXPECT_EQ(cell(64 + 32, 8), -1);
  EXPECT_EQ(cell(64, 8 + 29), -1);

  // The scroll picks the tilemap window; at most 32 columns are taken.
  WsShadowReset();
  // Scroll (16, 8) starts the window at slot column 2, row 1. The 32nd column wraps to slot (2 +
  // 31) & 31 = 1. With x 515 the screen touches a 33rd column, but its slot is that of the first
  // again, so it is not taken.
  frame(515, 64, 16, 8);
  EXPECT_EQ(cell(64, 8), 0x0100 + 32 + 2);
  EXPECT_EQ(cell(64 + 31, 8), 0x0100 + 32 + 1);
  EXPECT_EQ(cell(64 + 32, 8), -1);
}

TEST_F(ShadowTest, MarginTilesComeFromTheMapThenTheBlankOrVram) {
  frame(512, 64, 0, 0);
  // Screen x -8 is world x 504, column 63, the first one left of the captured area, so only the
  // force can make it known.
  WsShadowForceTile(0, 63, 8, 0x0ABC);
  EXPECT_EQ(WsShadowTile(0, -8, 0, 0, kMap + 31, 0x0111), 0x0ABC);
  EXPECT_EQ(WsShadowTile(0, -8, 1024, 0, kMap + 31, 0x0111), 0x0ABC) << "rows wrap at 1,024";
  EXPECT_EQ(WsShadowTile(0, -16, 0, 0, kMap + 30, 0x0111), 0x0111);
  EXPECT_EQ(WsShadowTile(0, 8, 0, 0, kMap + 1, 0x0111), 0x0111) << "on screen";
  // World x 512 + 264 = 776 is column 97, past the captured 64..95. The tile at x 8 is on screen
  // and is returned unchanged without touching a counter, so just one right miss is expected.
  EXPECT_EQ(WsShadowTile(0, 264, 0, 0, kMap + 1, 0x0111), 0x0111);
  EXPECT_EQ(stat(kWsLeftMapHits), 2u);
  EXPECT_EQ(stat(kWsLeftMapMisses), 1u);
  EXPECT_EQ(stat(kWsLeftFallbacks), 1u);
  EXPECT_EQ(stat(kWsRightMapMisses), 1u);

  // Retain mode: rows are screen rows counted from the scroll.
  WsShadowSetRetainHistory(0, 1);
  frame(512, 64, 0, 12);
  EXPECT_EQ(WsShadowPresentWorldY(0), 12);
  WsShadowForceWestViewportTile(0, 63, 2, 0x0DEF);
  EXPECT_EQ(WsShadowTile(0, -8, 12 + 16, 0, kMap, 0x0111), 0x0DEF);  // (12 & 7) + 16 = row 2
}

// A provider answering from its context; it records the last question.
struct Answer {
  int result;
  uint16_t word;
  int column = -1, row = -1;
};
int answer(void* context, int column, int row, uint16_t* word) {
  Answer* a = static_cast<Answer*>(context);
  a->column = column;
  a->row = row;
  *word = a->word;
  return a->result;
}

TEST_F(ShadowTest, ProviderResultsDecideWhatIsDrawnAndStored) {
  struct Case {
    int result;
    bool on_screen_flag;
    int x;
    int want;  // -1: the given word
    bool stored;
  };
  // Result 1 is drawn off screen only and stored in the map. 2 is drawn without being stored, and
  // on screen only if the flag is set. 3 is drawn off screen only, also without being stored. 0
  // gives nothing. A tile at x -4 covers -4..3 and so counts as on screen, while one at -12 ends
  // at -5 and does not.
  const Case cases[] = {
      {1, false, -8, 0x0777, true},  {1, false, 4, -1, false},     {1, true, 4, -1, false},
      {2, true, 4, 0x0777, false},   {3, true, 4, -1, false},      {3, true, 300, 0x0777, false},
      {0, true, 300, -1, false},     {2, false, -4, -1, false},    {2, false, -12, 0x0777, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "result " << c.result << " flag " << c.on_screen_flag << " x " << c.x);
    WsShadowReset();
    Answer a{c.result, 0x0777};
    WsShadowSetWorld(0, 800, 40);
    WsShadowSetScroll(0, 100, 40);
    WsShadowSetWorldProvider(0, answer, &a, c.on_screen_flag);
    WsShadowFrame(ppu);
    const uint16_t got = WsShadowTile(0, c.x, 40 + 16, 100, kMap, 0x0111);
    EXPECT_EQ(got, c.want < 0 ? 0x0111 : c.want);
    const int tile_x = c.x & ~7;
    // The position is checked only if the provider was called. For x -8 it is asked for column 792
    // >> 3 = 99, and for row 56 >> 3 = 7.
    if (a.column >= 0) {
      EXPECT_EQ(a.column, (800 + c.x) >> 3);
      EXPECT_EQ(a.row, (40 + 16) >> 3);
    }
    EXPECT_EQ(cell((800 + tile_x) >> 3, 7) == 0x0777, c.stored);
  }

  // The layer's horizontal scroll moves the asked column by its distance from
  // the declared scroll, taken the short way round the 256-pixel map.
  Answer a{2, 0x0777};
  WsShadowSetWorld(0, 800, 0);
  WsShadowSetScroll(0, 100, 0);
  WsShadowSetWorldProvider(0, answer, &a, 0);
  WsShadowFrame(ppu);
  // Scroll 144 is 44 ahead of the declared 100, which asks for column 836 >> 3 = 104. Scroll 300
  // is 200 ahead, or 56 behind by the shorter way, and asks for 736 >> 3 = 92.
  WsShadowTile(0, -8, 0, 100 + 44, kMap, 0);
  EXPECT_EQ(a.column, (800 - 8 + 44) >> 3);
  WsShadowTile(0, -8, 0, 100 + 200, kMap, 0);
  EXPECT_EQ(a.column, (800 - 8 - 56) >> 3);

  // A cell the game wrote recently stays: the provided tile is not forced over it.
  snes_frame_counter = 5;
  WsShadowSetRespectGameWrites(0, 60);
  a.result = 1;
  // The origin is column 100, so slot 31 of the block at 96 is column 127. The lookup reaches the
  // same column: 800 + 264 - 48 = 1016, and 1016 >> 3 = 127.
  WsShadowOnVramWrite(kMap + 31, 0x0AAA);  // slot 31: world column 127, right of the screen
  EXPECT_EQ(cell(127, 0), 0x0AAA);
  EXPECT_EQ(WsShadowTile(0, 264, 0, 100 - 48, kMap, 0), 0x0AAA);
  EXPECT_EQ(a.column, 127);
}

TEST_F(ShadowTest, ARowOfTilesGetsWhatEachTileWouldGet) {
  struct Case {
    const char* name;
    bool retain, provider;
    int origin_x;
  };
  // Origin 40 puts the leftmost tiles at negative world columns ((40 - 275) >> 3 is -30), where a
  // row loop could index before the map.
  const Case cases[] = {{"map", false, false, 800}, {"map near column 0", false, false, 40},
                        {"retain", true, false, 800}, {"provider", false, true, 800}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WsShadowReset();
    WsShadowSetRetainHistory(0, c.retain);
    WsShadowSetBlankTile(0, 0x0BBB);
    Answer a{1, 0x0777};
    frame(c.origin_x, 16, 0, 16);
    if (c.provider) WsShadowSetWorldProvider(0, answer, &a, 1);
    // Only every third column is forced, so hits and misses alternate along the row. The west call
    // is there for the retain case; outside that mode it does nothing.
    for (int col = 0; col < 300; col += 3)
      for (int row = 0; row < 12; ++row) {
        WsShadowForceTile(0, col, row, static_cast<uint16_t>(col * 16 + row));
        WsShadowForceWestViewportTile(0, col, row, static_cast<uint16_t>(col * 16 + row));
      }
    constexpr int kTiles = 100;
    uint16_t addresses[kTiles], row_words[kTiles], tile_words[kTiles];
    for (int k = 0; k < kTiles; ++k) {
      addresses[k] = static_cast<uint16_t>(kMap + (k & 31));
      row_words[k] = static_cast<uint16_t>(0x0100 + k);
    }
    uint64_t before[kWsStatCount], middle[kWsStatCount], after[kWsStatCount];
    WsShadowGetMarginStats(0, before);
    for (int k = 0; k < kTiles; ++k)
      tile_words[k] = WsShadowTile(0, -275 + 8 * k, 21, 5, addresses[k], row_words[k]);
    WsShadowGetMarginStats(0, middle);
    // The row call replaces the words in place. It has to run after the tile loop, which still
    // needs the original words.
    WsShadowTileRow(0, -275, kTiles, 21, 5, addresses, row_words);
    WsShadowGetMarginStats(0, after);
    for (int k = 0; k < kTiles; ++k) EXPECT_EQ(row_words[k], tile_words[k]) << k;
    // Both passes must add the same amount to every counter, so a shortcut in the row call may not
    // skip the statistics.
    for (int i = 0; i < kWsStatCount; ++i) EXPECT_EQ(after[i] - middle[i], middle[i] - before[i]) << i;
    // Makes sure that the comparison is not of untouched words only: the first pass must have hit
    // the map at least once.
    EXPECT_GT(middle[kWsLeftMapHits] + middle[kWsRightMapHits], before[kWsLeftMapHits] + before[kWsRightMapHits]);
  }
  WsShadowSetRetainHistory(0, 0);
}

// The result mixes the word, address and scroll, so one sum shows that all three arrive: 0x0010 +
// 0x1000 + 3 = 0x1013. The data pointer counts the calls.
uint16_t add_one(void* data, uint16_t address, uint16_t word, uint16_t hscroll) {
  *static_cast<int*>(data) += 1;
  return static_cast<uint16_t>(word + address + hscroll);
}

TEST_F(ShadowTest, FilteredVramReplacesOffScreenTilesUntilTheNextFrame) {
  int calls = 0;
  WsShadowUseFilteredVram(0, ppu, add_one, &calls);
  EXPECT_TRUE(WsShadowLayerActive(0));
  EXPECT_EQ(WsShadowTile(0, 4, 0, 3, 0x1000, 0x0010), 0x0010);
  // x 256 is the first column right of the screen. The tile at x 4 before it must not reach the
  // filter, hence a single call.
  EXPECT_EQ(WsShadowTile(0, 256, 0, 3, 0x1000, 0x0010), 0x1013);
  EXPECT_EQ(calls, 1);
  // A null PPU switches the mode off again and leaves the layer idle.
  WsShadowUseFilteredVram(0, nullptr, add_one, &calls);
  EXPECT_FALSE(WsShadowLayerActive(0));
  WsShadowUseFilteredVram(0, ppu, add_one, &calls);
  // WsShadowFrame ends the filtered mode, so a caller has to ask for it again after each frame.
  WsShadowFrame(ppu);
  EXPECT_FALSE(WsShadowLayerActive(0));
}

TEST_F(ShadowTest, FoldPeriodIsTheShortestAndMarginTilesFoldFromIt) {
  ppu->regs.bgsc[0] = 0x11;  // 64 x 32
  // Rows 0 to 2 repeat every 4, 8 and 16 columns. All 64 entries of row 3 differ, so it has no
  // period and reports 0.
  for (int col = 0; col < 64; ++col) {
    put_map(col, 0, static_cast<uint16_t>(0x0100 + col % 4));
    put_map(col, 1, static_cast<uint16_t>(0x0100 + col % 8));
    put_map(col, 2, static_cast<uint16_t>(0x0100 + col % 16));
    put_map(col, 3, static_cast<uint16_t>(0x0100 + col));
  }
  WsShadowSetPeriodicFold(0);
  WsShadowFrame(ppu);
  ASSERT_TRUE(WsShadowLayerActive(0));
  EXPECT_EQ(FoldRowPeriod(0, 0, 0), 4);
  EXPECT_EQ(FoldRowPeriod(0, 1, 0), 8);
  EXPECT_EQ(FoldRowPeriod(0, 2, 0), 16);
  EXPECT_EQ(FoldRowPeriod(0, 3, 0), 0);

  // Scrolled by 8 pixels the game has written columns 1..32. Column 34 (second
  // screen, slot 2) folds to column 2 of its period-4 row; column 0, left of
  // the screen, to column 8 of its period-8 row.
  const uint16_t stale = 0x0999;
  // (264 + 8) >> 3 = 34, and 34 % 4 = 2 gives 0x0102. The stale word handed in must not survive.
  EXPECT_EQ(WsShadowTile(0, 264, 0, 8, kMap + 1024 + 2, stale), 0x0102);
  EXPECT_EQ(WsShadowTile(0, -8, 8, 8, kMap + 32, stale), 0x0100);
  EXPECT_EQ(WsShadowTile(0, 300, 24, 8, kMap + 1024 + 96 + 6, stale), stale) << "no period";
  EXPECT_EQ(WsShadowTile(0, 300, 0, 8, kMap + 5, stale), stale) << "inside the written columns";
  EXPECT_EQ(stat(kWsRightFoldHits), 1u);
  EXPECT_EQ(stat(kWsLeftFoldHits), 1u);
  // Two tiles on the right kept the stale word, yet only one of them counts as a fallback.
  EXPECT_EQ(stat(kWsRightFallbacks), 1u);
}

// Retain mode over a 32-column map whose entries name their tilemap column
// and row.
class RetainTest : public ShadowTest {
 protected:
  // The base SetUp turns retain mode off, so it has to run before the mode is switched on here.
  void SetUp() override {
    ShadowTest::SetUp();
    WsShadowSetRetainHistory(0, 1);
    fill([](int col, int row) { return static_cast<uint16_t>(0x0100 + row * 32 + col); });
  }
  template <typename F>
  void fill(F entry, uint16_t base = kMap) {
    for (int row = 0; row < 32; ++row)
      for (int col = 0; col < 32; ++col) put_map(col, row, entry(col, row), base);
  }
  // The camera 40 columns into the world, then 8 columns further: world
  // columns 40..47 are kept west of it.
  void walk_right(int y, int scroll_y) {
    frame(320, y, 0, scroll_y);
    frame(384, y, 64, scroll_y);
  }
  static uint16_t entry(int col, int row) { return static_cast<uint16_t>(0x0100 + row * 32 + col); }
};

TEST_F(RetainTest, TilemapBaseChangeForgetsTheKeptColumns) {
  walk_right(0, 0);
  EXPECT_EQ(cell(40, 3), entry(0, 3));
  EXPECT_EQ(cell(47, 3), entry(7, 3));
  EXPECT_EQ(cell(30, 3), -1);
  // The new map holds the same picture, so the kept columns can only be lost because the base
  // moved from 0x1000 to 0x1400, not because the entries differ.
  fill([](int col, int row) { return entry(col, row); }, 0x1400);
  ppu->regs.bgsc[0] = 0x14;
  frame(384, 0, 64, 0);
  EXPECT_EQ(cell(40, 3), -1);
  EXPECT_EQ(cell(48, 3), entry(8, 3));
}

TEST_F(RetainTest, IdenticalCapturesGiveNoEstimateAndNoShift) {
  // The log's line budget belongs to the process, so a fresh one starts with all of it. The
  // capture has 32 x 29 = 928 entries; without the blank one 927 are left, and at 2 points each
  // both scores reach 1854.
  GORVASH_IN_FRESH_PROCESS({
    setenv("VARLUNE_WS_YLOG", "1", 1);
    testing::internal::CaptureStderr();
    walk_right(0, 0);
    frame(384, 0, 64, 0);
    const std::string log = testing::internal::GetCapturedStderr();
    unsetenv("VARLUNE_WS_YLOG");
    // Entry 0x0200 (tilemap column 0, row 8) counts as blank: 927 pairs, all equal.
    const size_t last = log.rfind("[ws_ylog]");
    ASSERT_NE(last, std::string::npos) << log;
    EXPECT_EQ(log.substr(last, log.find('\n', last) - last),
              "[ws_ylog] est=0 mass=0 reveal=0 deck_d=0 world_dty=0 apply=0 ldeck=28 best=1854 id=1854 wy=0 sy=0 "
              "wrap=0");
    for (int row = 0; row < 29; ++row) EXPECT_EQ(cell(40, row), entry(0, row)) << row;
  });
}

TEST_F(RetainTest, AcrossARowWrapOnlyAVerifiedWorldStepMovesTheKeptRows) {
  // Fine scroll 7 then 0 crosses a row; the world's origin row moves by one.
  walk_right(7, 7);
  frame(384, 15, 64, 8);
  // Kept rows are screen rows. World y goes from 7 to 15, row 0 to row 1, so what was in row 1
  // moves up to row 0. Row 28 is left out, as nothing kept moves into it.
  for (int row = 0; row < 28; ++row) EXPECT_EQ(cell(40, row), entry(0, row + 1)) << row;

  // The same step where the picture does not follow it.
  WsShadowReset();
  walk_right(7, 7);
  // In the new picture all rows of a column are equal, so it is not the old one moved up by a row.
  // Without that proof the kept rows must stay where they were, although world and scroll made the
  // same step.
  fill([](int col, int) { return static_cast<uint16_t>(0x0100 + col); });
  frame(384, 15, 64, 8);
  for (int row = 0; row < 29; ++row) EXPECT_EQ(cell(40, row), entry(0, row)) << row;
}

// Last in the file: the log's line budget is shared by the whole process.
TEST_F(RetainTest, VerticalLogWritesAtMostTwoHundredLines) {
  setenv("VARLUNE_WS_YLOG", "1", 1);
  auto lines = [](const std::string& s) {
    int n = 0;
    std::istringstream in(s);
    // rfind with position 0 tests only the start of the line, so the tag counts solely as a
    // prefix.
    for (std::string line; std::getline(in, line);) n += line.rfind("[ws_ylog] ", 0) == 0;
    return n;
  };
  testing::internal::CaptureStderr();
  // The world jumps between row 0 and row 1 in every frame. 230 frames are more than the budget of
  // 200 lines; the lower bound of 190 allows a few frames without a line, and the second run must
  // then stay silent.
  for (int i = 0; i < 230; ++i) frame(320, (i & 1) * 8, 0, 0);
  const int first = lines(testing::internal::GetCapturedStderr());
  testing::internal::CaptureStderr();
  for (int i = 0; i < 10; ++i) frame(320, (i & 1) * 8, 0, 0);
  const int more = lines(testing::internal::GetCapturedStderr());
  unsetenv("VARLUNE_WS_YLOG");
  EXPECT_LE(first, 200);
  EXPECT_GE(first, 190);
  EXPECT_EQ(more, 0);
}

}  // namespace
