// World shadow of BG1 and BG2: per layer a 4,096 x 1,024 map of tilemap words
// in world coordinates, fed by the game's VRAM writes, a per-frame copy of the
// visible tilemap and an optional world provider, so that the widescreen
// margins show the world instead of wrapped VRAM tiles.
//
// Every call takes the layer index first (0 = BG1, 1 = BG2); any other index
// does nothing and getters give 0. Nothing here is in snapshots.
#pragma once
#include <cstdint>

struct Ppu;

// Tile of world column, row: 0 no tile; 1 store it in the map (subject to
// respected game writes) and use it; 2 use it now, also on screen; 3 use it now
// when the tile is off screen.
using WsShadowWorldProvider = int (*)(void* context, int column, int row, uint16_t* word);
// Replaces VRAM tiles off screen: (data, VRAM address, tile word, hscroll) -> word.
using WsShadowVramFilter = uint16_t (*)(void* data, uint16_t address, uint16_t word, uint16_t hscroll);

// Margin statistics, per layer, never reset; "left" is tile X below 0.
enum WsShadowStat : int {
  kWsLeftMapHits,
  kWsLeftMapMisses,
  kWsRightMapHits,
  kWsRightMapMisses,
  kWsPrefills,
  kWsGuessesReplaced,
  kWsLeftFoldHits,
  kWsRightFoldHits,
  kWsLeftBlanks,
  kWsRightBlanks,
  kWsLeftFallbacks,
  kWsRightFallbacks,
  kWsStatCount
};

// Forgets what both maps know (their storage stays) and the per-frame state.
void WsShadowReset();
// The world position of the screen's top-left pixel this frame; also the
// scroll. Allocates the layer's maps on first use. Repeat every frame.
void WsShadowSetWorld(int layer, int x, int y);
void WsShadowSetWorldProvider(int layer, WsShadowWorldProvider provider, void* context, int on_screen);
void WsShadowSetScroll(int layer, int x, int y);
// Off-screen tile that nothing else supplies; 0x10000 and above: none.
void WsShadowSetBlankTile(int layer, uint32_t tile);
// Frames during which a game-written cell is not forced over (0..250).
void WsShadowSetRespectGameWrites(int layer, int frames);
// Rows are screen rows; the columns west of the camera keep what was seen.
void WsShadowSetRetainHistory(int layer, int on);
void WsShadowSetCaptureCols(int layer, int n);
void WsShadowSetWestKeep(int layer, int n);  // 0..32
void WsShadowSetEastKeep(int layer, int n);  // 0..32
void WsShadowSetRejectEastEcho(int layer, int on);
// Off-screen tiles folded from a periodic tilemap row.
void WsShadowSetPeriodicFold(int layer);
void WsShadowUseVram(int layer);
void WsShadowUseFilteredVram(int layer, const Ppu* ppu, WsShadowVramFilter filter, void* data);

// Every VRAM word written through the data port (never for raster replay).
void WsShadowOnVramWrite(uint16_t address, uint16_t word);

// Once per frame after the frame's settings, before the frame is drawn.
void WsShadowFrame(const Ppu* ppu);

// Cells of the map, counted in tiles.
void WsShadowPrefillTile(int layer, int column, int row, uint16_t word);
void WsShadowForceTile(int layer, int column, int row, uint16_t word);
void WsShadowForceWestViewportTile(int layer, int column, int row, uint16_t word);
void WsShadowPrefillWestViewportTile(int layer, int column, int row, uint16_t word);
void WsShadowInvalidateTile(int layer, int column, int row);
bool WsShadowLookupWorldTile(int layer, int column, int row, uint16_t* word);
// 0 unknown, 1 confirmed, 2 a guess; the word when `word` is non-null.
int WsShadowDebugCell(int layer, int column, int row, uint16_t* word);
void WsShadowGetMarginStats(int layer, uint64_t out[kWsStatCount]);

bool WsShadowLayerActive(int layer);
int WsShadowWorldX(int layer);
int WsShadowWorldY(int layer);
int WsShadowScrollX(int layer);
int WsShadowScrollY(int layer);
int WsShadowPresentWorldY(int layer);
// Period (4, 8 or 16, 0 none) of a tilemap row from its first written column
// `key`; cached until the next frame.
int FoldRowPeriod(int layer, int row, int key);

// The tile to draw at screen x (the tile's left pixel, -544..799) on background
// row `bg_y`, for the entry `word` that the renderer read at VRAM `address`.
uint16_t WsShadowTile(int layer, int x, int bg_y, uint16_t hscroll, uint16_t address, uint16_t word);

// WsShadowTile for the n tiles of 8 pixels whose left pixels are x, x + 8, ...
// with their VRAM addresses and entries; the entries are replaced in place.
void WsShadowTileRow(int layer, int x, int n, int bg_y, uint16_t hscroll, const uint16_t* addresses,
                     uint16_t* words);

// Kept for callers; they do nothing.
void WsShadowExtendEdges();
void WsShadowExtendSolidEdges();
void WsShadowContinueSeam();
