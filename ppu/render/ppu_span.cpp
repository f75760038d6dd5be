/*
 * Draws the background layers of one line, and merges its sprites, into line buffers of 16-bit
 * cells in which the larger value wins: a priority tag on top, a palette index below.
 * PpuDrawBackgrounds picks the layers and their tags by mode, and each drawer turns the layer's
 * window and margin runs into source columns, then tilemap entries, then pixels. A pixel is stored
 * when the cell already there lies below its floor, so in modes 0 to 3 the sprites are copied in
 * first and the layers tested against them. Mode 7 stores without a test and merges its sprites
 * afterwards. Layers may pass through a capture line or a scratch line on the way, which is why
 * most drawers take the destination as an argument.
 */
#include "ppu/render/ppu_span.h"

#include <algorithm>
#include <cstring>

#include "ppu/ppu.h"
#include "ppu/render/ppu_tiles.h"
#include "ppu/render/ppu_window.h"
#include "ppu/widescreen/ppu_ws_bands.h"
#include "ppu/widescreen/ws_shadow.h"

namespace {

// Index of screen column 0 in a line buffer. Columns left of the picture are negative, so column
// -8 is the cell at O - 8 and column 256 is the first one of the right margin.
constexpr int O = kPpuLineOrigin;

inline uint16_t* screen_line(Ppu* ppu, int screen) { return screen ? ppu->sub_line : ppu->main_line; }

inline bool layer_on(const Ppu* ppu, int screen, int layer) {
  // The debug mask is applied to the enable bits of both screens, so a layer masked out there is
  // skipped on each.
  const uint8_t enabled = (screen ? ppu->regs.ts : ppu->regs.tm) & g_snes_ppu_dbg_layer_mask;
  return (enabled >> layer) & 1;
}

inline bool mosaic_on(const Ppu* ppu, int layer) {
  // A size field of zero means blocks one pixel wide, so the layer's mosaic bit alone does not
  // select the slower mosaic drawer.
  return (ppu->regs.mosaic & 0xF0) && ((ppu->regs.mosaic >> layer) & 1);
}

// What a drawer does with the widescreen margins of its runs.
enum RunFlags : unsigned {
  kWorldClip = 1,  // keep within the layer's world clip band
  kAnchor = 2,     // an anchor band replaces a plain run
  kGap = 4,        // the margin gap moves the margin runs' sources
};

// Drops what lies outside [lo, hi) of each run; window bits stay with their
// runs. The runs stay contiguous, so nothing opens between them.
void clip_runs(PpuRunList* runs, int lo, int hi) {
  PpuRunList out{};
  int n = 0;
  for (int i = 0; i < runs->count; ++i) {
    // Example: edges 0, 100, 256 cut to [-20, 80) leave one run 0..80. The second run becomes
    // 100..80 and is dropped, and its window bit goes with it.
    const int a = std::max<int>(runs->edge[i], lo), b = std::min<int>(runs->edge[i + 1], hi);
    if (a >= b) continue;
    // The left edge is stored for the first surviving run alone. Later runs start where the
    // previous one ended, because the input is contiguous.
    if (n == 0) out.edge[0] = static_cast<int16_t>(a);
    out.edge[n + 1] = static_cast<int16_t>(b);
    if (ppu_runInside(*runs, i)) out.inside |= static_cast<uint8_t>(1u << n);
    ++n;
  }
  if (n == 0) {  // nothing left: one empty run
    // The count stays at least 1 and the equal edges make the drawing loops do nothing.
    out.edge[0] = out.edge[1] = static_cast<int16_t>(lo);
    n = 1;
  }
  out.count = static_cast<uint8_t>(n);
  *runs = out;
}

// The layer's runs on this screen and their source offsets.
void layer_runs(const Ppu* ppu, int screen, int layer, int line, PpuRunList* runs, int16_t* offsets,
                unsigned flags = 0) {
  const uint8_t windowed = screen ? ppu->regs.tsw : ppu->regs.tmw;
  if ((windowed >> layer) & 1)
    PpuWindows_CalcWithExtra(runs, ppu, layer, line, ppu->ws.left_space, ppu->ws.right_space);
  else
    PpuWindows_Clear(runs, ppu, layer, line);
  // Cleared before the early returns, so callers can add offsets[i] without asking whether a
  // margin step ran.
  memset(offsets, 0, sizeof(int16_t) * kPpuMaxRuns);
  // Without margin space the flags have no effect: no clip, anchor or gap is looked at.
  if (!(ppu->ws.left_space | ppu->ws.right_space | ppu->ws.extra)) return;
  int32_t lo = 0, hi = 0;
  // The clip comes first, so the anchor and gap steps work on runs that are already cut.
  if ((flags & kWorldClip) && PpuWorldClipBounds(ppu, layer, line, &lo, &hi)) clip_runs(runs, lo, hi);
  // An anchor band that applies ends the work here, so the margin gap never shifts the same runs a
  // second time.
  if ((flags & kAnchor) && PpuApplyLayerAnchorBand(ppu, layer, line, runs, offsets)) return;
  if (flags & kGap) PpuApplyMarginGap(ppu, layer, runs, offsets);
}

// Screen columns [*x0, *x1) of a run with source offset `off` cut to the
// layer's viewport inset, which holds while a line enhancer is bound.
inline void inset_run(const Ppu* ppu, int layer, int off, int* x0, int* x1) {
  // The inset is given in source columns, so the run's offset is taken off to get screen columns.
  // With an inset of 8 and off = -16 the run may start at screen column 24, which reads source
  // column 8.
  if (!ppu->line_enhancer) return;
  const int il = ppu->ws.bands.inset_left[layer], ir = ppu->ws.bands.inset_right[layer];
  // Layer 0 is not let off by zero insets: it is still cut to source columns 0..256, which keeps
  // it out of the margins while an enhancer is bound.
  if (il == 0 && ir == 0 && layer != 0) return;
  *x0 = std::max(*x0, il - off);
  *x1 = std::min(*x1, 256 - ir - off);
}

inline int layer_nba(const PpuRegisters& r, int layer) {
  // Two layers share a register, the even one in the low four bits and the odd one in the high
  // four.
  const uint8_t nba = layer < 2 ? r.bg12nba : r.bg34nba;
  return (nba >> ((layer & 1) * 4)) & 15;
}

// One 8x8 tile row of a layer at vertical position y: the two 32-column map
// rows and the character base with the row inside the tile.
struct TileRow {
  const uint16_t* vram;
  uint32_t left, right;  // map row word addresses
  uint32_t chr;          // character base (word address)
  int fine_y;            // y & 7
};

inline TileRow tile_row(const Ppu* ppu, int layer, int y) {
  const PpuRegisters& r = ppu->regs;
  const uint32_t sc = r.bgsc[layer];
  uint32_t base = ((sc << 8) & 0xFC00) | ((y & 0xF8) << 2);
  // The lower half of a tall map follows one 32x32 screen when the map is narrow and two when it
  // is wide. Bits of y above 0x100 are ignored, so y wraps at 512.
  if ((sc & 2) && (y & 0x100)) base += (sc & 1) ? 2048 : 1024;
  TileRow row;
  row.vram = ppu->vram;
  // The mask wraps the address within 32K words and leaves the five column bits clear for
  // map_address to add.
  row.left = base & 0x7FE0;
  // A narrow map uses the same row on both sides, so columns repeat after 256 pixels without a
  // separate case.
  row.right = (base + ((sc & 1) ? 1024 : 0)) & 0x7FE0;
  row.chr = static_cast<uint32_t>(layer_nba(r, layer)) << 12;
  row.fine_y = y & 7;
  return row;
}

// Log2 of the words in a character: 8, 16 or 32 for 2, 4 or 8 bits per pixel.
template <int D>
constexpr int kCharShift = D == 2 ? 3 : D == 4 ? 4 : 5;
// Log2 of the colours in a palette. Depth 8 has no palettes, and palette_base returns 0 before
// this is used.
template <int D>
constexpr int kPalShift = D == 2 ? 2 : 4;

template <int D>
inline uint16_t palette_base(uint16_t entry) {
  if constexpr (D == 8) return 0;
  else return static_cast<uint16_t>(((entry >> 10) & 7) << kPalShift<D>);
}

template <int D>
inline uint64_t tile_pixels(const TileRow& row, uint16_t entry) {
  // Vertical flip picks the opposite row of the tile, while horizontal flip is left to
  // ppu_tileRowPixels. The result holds one colour number per byte, leftmost pixel in the lowest
  // byte.
  const int fy = (entry & 0x8000) ? 7 - row.fine_y : row.fine_y;
  const uint32_t addr = ((uint32_t{entry} & 0x3FF) << kCharShift<D>) + (row.chr | fy);
  return ppu_tileRowPixels<D>(row.vram, addr, (entry & 0x4000) != 0);
}

// Masking makes t wrap at 512 pixels, also for negative columns: t = -1 has bit 8 set and reads
// column 31 of the right half.
inline uint32_t map_address(const TileRow& row, int t) { return ((t & 0x100) ? row.right : row.left) + ((t >> 3) & 31); }
inline uint16_t map_entry(const TileRow& row, int t) { return row.vram[map_address(row, t)]; }

// Where the world shadow supplies a layer's tiles in the margins: the layer
// (-1 none), the background row and the horizontal scroll the tiles are read with.
struct ShadowFetch {
  int layer = -1;
  int y = 0;
  int hscroll = 0;
};

// Detached lines draw a copy of the PPU that the shadow knows nothing about.
inline int shadow_layer(int layer) { return s_detached_line_depth == 0 && WsShadowLayerActive(layer) ? layer : -1; }

// Entry of source column t, whose tile starts at screen x `tile_x`.
inline uint16_t fetch_entry(const TileRow& row, int t, int tile_x, const ShadowFetch& sh) {
  const uint32_t a = map_address(row, t);
  const uint16_t entry = row.vram[a];
  // Without a shadow layer the entry from video memory stands; otherwise it is handed along with
  // its address for the shadow to decide.
  if (sh.layer < 0) return entry;
  return WsShadowTile(sh.layer, tile_x, sh.y, static_cast<uint16_t>(sh.hscroll), static_cast<uint16_t>(a), entry);
}

// n pixels (at most 8) of one tile from column tx of the tile on.
template <int D>
inline void put_tile(uint16_t* d, const TileRow& row, uint16_t entry, int tx, int n, uint16_t hi, uint16_t lo) {
  uint64_t px = tile_pixels<D>(row, entry);
  // A row of eight transparent pixels touches nothing, so the base need not be worked out.
  if (!px) return;
  const uint16_t base = static_cast<uint16_t>(((entry & 0x2000) ? hi : lo) + palette_base<D>(entry));
  // Eight pixels can only start at column 0 of the tile, so tx needs no shift here.
  if (n == 8) {
    ppu_putRow8(d, px, base);
    return;
  }
  px >>= 8 * tx;
  for (int k = 0; k < n; ++k, px >>= 8) {
    const unsigned c = static_cast<unsigned>(px & 0xFF);
    // The test uses the floor and not the finished cell. A pixel therefore never replaces one of
    // the same tag and palette, whatever their colour numbers: over 0xC011, a pixel with base
    // 0xC010 and colour 3 is dropped.
    if (c && d[k] < base) d[k] = static_cast<uint16_t>(base + c);
  }
}

// What the whole tiles of one span share: the row address inside a tile by
// vertical flip, and the cell floor by the entry's priority and palette bits.
template <int D>
struct SpanTiles {
  const uint16_t* vram;
  uint32_t row_address[2];
  uint16_t floor[16];

  SpanTiles(const TileRow& row, uint16_t hi, uint16_t lo) : vram(row.vram) {
    row_address[0] = row.chr | static_cast<uint32_t>(row.fine_y);
    row_address[1] = row.chr | static_cast<uint32_t>(7 - row.fine_y);
    // The index is entry bits 10..13: three palette bits and the priority bit on top. Index 10 is
    // palette 2 with high priority, so at depth 4 its floor is hi + 32.
    for (int k = 0; k < 16; ++k)
      floor[k] = static_cast<uint16_t>(((k & 8) ? hi : lo) + palette_base<D>(static_cast<uint16_t>(k << 10)));
  }
  void put8(uint16_t* d, uint16_t entry) const {
    const uint32_t addr = ((uint32_t{entry} & 0x3FF) << kCharShift<D>) + row_address[entry >> 15];
    const uint64_t px = ppu_tileRowPixels<D>(vram, addr, (entry & 0x4000) != 0);
    if (px) ppu_putRow8(d, px, floor[(entry >> 10) & 15]);
  }
};

// Columns [x0, x1) (screen x) from source column t0, whole tile rows at a time.
template <int D>
void draw_span(uint16_t* line, const TileRow& row, int x0, int x1, int t0, uint16_t hi, uint16_t lo,
               const ShadowFetch& sh = {}) {
  if (sh.layer < 0) {
    int x = x0, t = t0;
    // Brings t to a tile border. Example: x 0..256 from t0 = 3 draws 5 pixels here, 31 whole tiles
    // below, and the last 3 pixels from t = 256, which is in the right half of the map.
    if ((t & 7) && x < x1) {
      const int n = std::min(8 - (t & 7), x1 - x);
      put_tile<D>(line + O + x, row, map_entry(row, t), t & 7, n, hi, lo);
      x += n;
      t += n;
    }
    if (x1 - x >= 8) {
      // Whole tiles straight along each 32-entry map row.
      const SpanTiles<D> tiles(row, hi, lo);
      while (x1 - x >= 8) {
        const uint16_t* const map = row.vram + ((t & 0x100) ? row.right : row.left);
        const int first = (t >> 3) & 31;
        // Stops at the end of the 32-entry row, since the next tile is in the other half and not
        // at the following address. The next pass picks that half by bit 8 of t.
        const int count = std::min(32 - first, (x1 - x) >> 3);
        uint16_t* d = line + O + x;
        for (int k = first; k < first + count; ++k, d += 8) tiles.put8(d, map[k]);
        x += 8 * count;
        t += 8 * count;
      }
    }
    // Here t is on a tile border and fewer than 8 pixels are left, or the span ended inside its
    // first tile and nothing is.
    if (x < x1) put_tile<D>(line + O + x, row, map_entry(row, t), 0, x1 - x, hi, lo);
    return;
  }
  // The shadow looks at the run's tiles all at once.
  uint16_t addresses[kPpuLineCells / 8 + 2], entries[kPpuLineCells / 8 + 2];
  // Steps back to the border of the first tile, so tile_x may lie left of x0. With x0 = -10 and t0
  // = 5 it is -15, and up to column 256 the count is 278 >> 3 = 34 tiles.
  const int tile_x = x0 - (t0 & 7), first_t = t0 - (t0 & 7);
  const int count = (x1 - tile_x + 7) >> 3;
  for (int k = 0; k < count; ++k) {
    addresses[k] = static_cast<uint16_t>(map_address(row, first_t + 8 * k));
    // The plain entries are loaded first and passed in with their addresses. The drawing loop
    // below uses the array as it stands after the call.
    entries[k] = row.vram[addresses[k]];
  }
  WsShadowTileRow(sh.layer, tile_x, count, sh.y, static_cast<uint16_t>(sh.hscroll), addresses, entries);
  for (int x = x0, t = t0, k = 0; x < x1; ++k) {
    const int tx = t & 7;
    const int n = std::min(8 - tx, x1 - x);
    put_tile<D>(line + O + x, row, entries[k], tx, n, hi, lo);
    x += n;
    t += n;
  }
}

// One pixel of a layer: the cell and the floor (tag + palette base) that the
// write rule compares against; cell 0 is transparent.
struct Pixel {
  uint16_t cell;
  uint16_t floor;
};

inline void put(uint16_t* d, Pixel p) {
  // The floor test has to match the one in put_tile, or layers drawn pixel by pixel would sort
  // differently from those drawn by tiles.
  if (p.cell && *d < p.floor) *d = p.cell;
}

// Pixel at source column t, whose tile starts at screen x `tile_x`.
template <int D>
inline Pixel tile_pixel(const TileRow& row, int t, int tile_x, uint16_t hi, uint16_t lo, const ShadowFetch& sh) {
  const uint16_t entry = fetch_entry(row, t, tile_x, sh);
  const uint64_t px = tile_pixels<D>(row, entry);
  // Byte t & 7 of the row is the wanted column; the flip has already been applied to the row.
  const unsigned c = static_cast<unsigned>((px >> (8 * (t & 7))) & 0xFF);
  const uint16_t floor = static_cast<uint16_t>(((entry & 0x2000) ? hi : lo) + palette_base<D>(entry));
  return Pixel{static_cast<uint16_t>(c ? floor + c : 0), floor};
}

// Tilemap word address of the 16x16 tile at source column u (scroll included) and row y.
inline uint32_t big_address(uint32_t sc, int y, int u) {
  // Tiles are 16 pixels here, so the row is y >> 4, times 32 words, and a map half spans 512
  // pixels instead of 256. For y = 0x25 the row part is 64.
  uint32_t addr = (((sc << 8) & 0xFC00) | ((y & 0x1F0) << 1)) + ((u >> 4) & 31);
  if ((u & 0x200) && (sc & 1)) addr += 1024;
  if ((y & 0x200) && (sc & 2)) addr += (sc & 1) ? 2048 : 1024;
  return addr & 0x7FFF;
}

// Pixel (cx, ry) of the 16x16 tile of `entry`, before flipping.
template <int D>
Pixel big_tile_pixel(const Ppu* ppu, int layer, uint16_t entry, int cx, int ry, uint16_t hi, uint16_t lo) {
  // Mirroring over 16 pixels also swaps the four characters of the tile, so it must come before
  // the character is chosen.
  if (entry & 0x4000) cx = 15 - cx;
  if (entry & 0x8000) ry = 15 - ry;
  // The tile's lower characters lie 16 numbers further on and its right ones 1 further. Pixel (9,
  // 10) comes from the entry's number + 17. The mask drops the attribute bits and wraps the sum.
  const uint32_t chr = (uint32_t{entry} + 16 * (ry >> 3) + (cx >> 3)) & 0x3FF;
  const uint32_t word = (chr << kCharShift<D>) + (static_cast<uint32_t>(layer_nba(ppu->regs, layer)) << 12) + (ry & 7);
  const int bit = 7 - (cx & 7);
  unsigned c = 0;
  // Each word carries two planes, one per byte, and each pair of planes takes 8 words, hence plane
  // * 4.
  for (int plane = 0; plane < D; plane += 2) {
    const uint16_t w = ppu->vram[(word + plane * 4) & 0x7FFF];
    c |= ((w >> bit) & 1u) << plane;
    c |= ((w >> (bit + 8)) & 1u) << (plane + 1);
  }
  const uint16_t floor = static_cast<uint16_t>(((entry & 0x2000) ? hi : lo) + palette_base<D>(entry));
  return Pixel{static_cast<uint16_t>(c ? floor + c : 0), floor};
}

// One pixel of a 16x16 layer at source column u (scroll included) and row y.
template <int D>
Pixel big_pixel(const Ppu* ppu, int layer, int y, int u, uint16_t hi, uint16_t lo) {
  const uint16_t entry = ppu->vram[big_address(ppu->regs.bgsc[layer], y, u)];
  return big_tile_pixel<D>(ppu, layer, entry, u & 15, y & 15, hi, lo);
}

inline int mosaic_size(const Ppu* ppu) { return (ppu->regs.mosaic >> 4) + 1; }

// Start of the mosaic block that holds screen column x.
inline int block_start(const Ppu* ppu, int x, int size) {
  // The table covers the picture. Outside it the same grid goes on from column 0, rounding down:
  // with size 4, column -1 belongs to the block at -4 and column -5 to the one at -8.
  if (x >= 0 && x <= 255) return ppu->mosaic_table[x];
  const int q = x >= 0 ? x / size : -((size - 1 - x) / size);
  return q * size;
}

template <int D>
void draw_plain(Ppu* ppu, uint16_t* dst, int line, int screen, int layer, uint16_t hi, uint16_t lo, unsigned flags) {
  if (!layer_on(ppu, screen, layer)) return;
  PpuRunList runs;
  int16_t offsets[kPpuMaxRuns];
  layer_runs(ppu, screen, layer, line, &runs, offsets, flags);
  // BG3 drawn into its own screen line on a HUD row splits off the HUD parts.
  if (D == 2 && layer == 2 && dst == screen_line(ppu, screen)) PpuWsApplyBg3HudSplit(ppu, line, &runs, offsets);
  const PpuRegisters& r = ppu->regs;
  const int hofs = r.bg_hofs[layer];
  const int y = line + r.bg_vofs[layer];
  const TileRow row = tile_row(ppu, layer, y);
  ShadowFetch sh;
  // The shadow gets the layer's plain scroll; the run offsets below shift only the source column.
  // 2-bit layers are always read from video memory.
  if (D != 2) sh = ShadowFetch{shadow_layer(layer), y, hofs};
  for (int i = 0; i < runs.count; ++i) {
    if (ppu_runInside(runs, i)) continue;
    int x0 = runs.edge[i], x1 = runs.edge[i + 1];
    if (D == 4) inset_run(ppu, layer, offsets[i], &x0, &x1);
    // The source column is worked out after the inset, so cutting the left edge does not slide the
    // picture.
    if (x0 < x1) draw_span<D>(dst, row, x0, x1, x0 + hofs + offsets[i], hi, lo, sh);
  }
}

template <int D>
void draw_mosaic(Ppu* ppu, uint16_t* dst, int line, int screen, int layer, uint16_t hi, uint16_t lo) {
  if (!layer_on(ppu, screen, layer)) return;
  PpuRunList runs;
  int16_t offsets[kPpuMaxRuns];
  // No flags are passed, so the offsets stay zero. That is why the inset call below takes 0 and
  // the source column is just b + hofs.
  layer_runs(ppu, screen, layer, line, &runs, offsets);
  const PpuRegisters& r = ppu->regs;
  const int hofs = r.bg_hofs[layer];
  const int size = mosaic_size(ppu);
  const int y = r.bg_vofs[layer] + ppu_mosaic_line(ppu, line);
  const TileRow row = tile_row(ppu, layer, y);
  ShadowFetch sh;
  if (D == 4) sh = ShadowFetch{shadow_layer(layer), y, hofs};
  for (int i = 0; i < runs.count; ++i) {
    if (ppu_runInside(runs, i)) continue;
    int x0 = runs.edge[i], x1 = runs.edge[i + 1];
    if (D == 4) inset_run(ppu, layer, 0, &x0, &x1);
    // A value no block start can have, so the first column always fetches a pixel.
    int block = -0x10000;
    Pixel p{0, 0};
    for (int x = x0; x < x1; ++x) {
      const int b = block_start(ppu, x, size);
      if (b != block) {
        block = b;
        // The colour comes from the block's first column even when the run starts later. With size
        // 4 and a run from column 6, columns 6 and 7 show column 4, so a window edge does not move
        // the grid.
        p = tile_pixel<D>(row, b + hofs, b - ((b + hofs) & 7), hi, lo, sh);
      }
      put(dst + O + x, p);
    }
  }
}

template <int D>
void draw_big(Ppu* ppu, uint16_t* dst, int line, int screen, int layer, uint16_t hi, uint16_t lo, bool mosaic) {
  if (!layer_on(ppu, screen, layer)) return;
  PpuRunList runs;
  int16_t offsets[kPpuMaxRuns];
  layer_runs(ppu, screen, layer, line, &runs, offsets, kWorldClip);
  const PpuRegisters& r = ppu->regs;
  const int hofs = r.bg_hofs[layer];
  const int size = mosaic_size(ppu);
  const int y = r.bg_vofs[layer] + (mosaic ? ppu_mosaic_line(ppu, line) : line);
  // Margin columns take the shadow's entry, and the pixel inside the 16x16
  // tile follows the world position rather than the scroll.
  const int sh = shadow_layer(layer);
  // Fallback for when the shadow has no world row: the row inside the tile then follows the
  // scroll.
  int world_ry = y & 15, world_x = 0;
  if (sh >= 0) {
    // Adds how far y is past the shadow's scroll, modulo 1024, to the world row it presents. A
    // negative sum is not used.
    const int ry = WsShadowPresentWorldY(sh) + ((y - WsShadowScrollY(sh)) & 0x3FF);
    if (ry >= 0) world_ry = ry & 15;
    world_x = WsShadowWorldX(sh);
  }
  for (int i = 0; i < runs.count; ++i) {
    if (ppu_runInside(runs, i)) continue;
    int block = -0x10000;
    Pixel p{0, 0};
    for (int x = runs.edge[i]; x < runs.edge[i + 1]; ++x) {
      // Without mosaic each column is its own block, so a pixel is fetched for each.
      const int t = mosaic ? block_start(ppu, x, size) : x;
      if (t != block) {
        block = t;
        const int u = t + hofs;
        // The picture itself is read from video memory; the shadow is asked only for blocks that
        // start outside columns 0..255.
        if (sh >= 0 && (t < 0 || t > 255)) {
          const uint32_t a = big_address(r.bgsc[layer], y, u);
          const uint16_t entry =
              WsShadowTile(sh, t, y, static_cast<uint16_t>(hofs), static_cast<uint16_t>(a), ppu->vram[a]);
          // Left of the world's column 0 there is no world position to follow, so the scrolled
          // column is used.
          const int cx = t + world_x >= 0 ? (t + world_x) & 15 : u & 15;
          p = big_tile_pixel<D>(ppu, layer, entry, cx, world_ry, hi, lo);
        } else {
          p = big_pixel<D>(ppu, layer, y, u, hi, lo);
        }
      }
      put(dst + O + x, p);
    }
  }
}

// Word address of entry (col, row) of a layer's tile map, counted in tiles.
inline uint32_t map_word(uint32_t sc, int col, int row) {
  // The same layout as big_address, but with tile numbers, so it serves both tile sizes. Bit 5 of
  // col or row selects the second half of a wide or tall map.
  uint32_t a = ((sc << 8) & 0xFC00) + ((row & 31) << 5) + (col & 31);
  if ((col & 32) && (sc & 1)) a += 1024;
  if ((row & 32) && (sc & 2)) a += (sc & 1) ? 2048 : 1024;
  return a & 0x7FFF;
}

// Reads 13 bits as two's complement: 0x1FFF is -1 and 0x1000 is -4096.
inline int sign13(uint16_t v) { return (v & 0x1000) ? static_cast<int>(v & 0x1FFF) - 0x2000 : (v & 0x1FFF); }

inline int m7_clip(int from, int to) {
  // Wraps the difference to 10 bits but keeps its sign: 5 - 10 gives 1019 - 1024 = -5, while 0 -
  // 1025 gives 1023 - 1024 = -1.
  const int v = from - to;
  return from >= to ? (v & 0x3FF) : (v & 0x3FF) - 1024;
}

void draw_mode7(Ppu* ppu, uint16_t* dst, int line, int screen) {
  if (!layer_on(ppu, screen, 0)) return;
  PpuRunList runs;
  int16_t offsets[kPpuMaxRuns];
  layer_runs(ppu, screen, 0, line, &runs, offsets);
  const PpuRegisters& r = ppu->regs;
  const int cx = sign13(r.m7x), cy = sign13(r.m7y);
  const int dx = m7_clip(sign13(r.m7hofs), cx), dy = m7_clip(sign13(r.m7vofs), cy);
  int y = (r.mosaic & 1) ? ppu_mosaic_line(ppu, line) : line;
  // The flip comes after the mosaic line is chosen, so blocks are counted from the top of the
  // screen in both directions.
  if (r.m7sel & 2) y = 255 - y;
  const int32_t a = r.m7a, b = r.m7b, c = r.m7c, d = r.m7d;
  // Position of column 0 with 8 fraction bits. Each product loses its low 6 bits before the sum,
  // so the terms must not be combined first: 40 and 40 give 0, but 80 would give 64.
  const int32_t sx = ((a * dx) & ~63) + ((b * y) & ~63) + ((b * dy) & ~63) + (cx * 256);
  const int32_t sy = ((c * dx) & ~63) + ((d * y) & ~63) + ((d * dy) & ~63) + (cy * 256);
  const bool flip = r.m7sel & 1;
  const bool clip = r.m7sel & 0x80;
  const bool tile0 = r.m7sel & 0x40;
  const bool mosaic = r.mosaic & 1;
  const int size = mosaic_size(ppu);
  const uint16_t* vram = ppu->vram;
  for (int i = 0; i < runs.count; ++i) {
    if (ppu_runInside(runs, i)) continue;
    for (int x = runs.edge[i]; x < runs.edge[i + 1]; ++x) {
      const int col = mosaic ? block_start(ppu, x, size) : x;
      // Margin columns carry on across the edge: flipped, column 0 reads 255 and column -1 reads
      // 256.
      const int32_t s = flip ? 255 - col : col;
      const int32_t X = sx + a * s, Y = sy + c * s;
      unsigned tile;
      // The field is 1024 pixels square, 0x40000 with the fraction. The unsigned compare also
      // catches negative positions. Without clip the masks below repeat the field.
      if (!clip || (static_cast<uint32_t>(X) <= 0x3FFFF && static_cast<uint32_t>(Y) <= 0x3FFFF)) {
        tile = vram[(((Y >> 11) & 0x7F) << 7) + ((X >> 11) & 0x7F)] & 0xFF;
      } else if (tile0) {
        // Character 0 fills the outside, still by the low position bits, so it repeats every 8
        // pixels.
        tile = 0;
      } else {
        continue;
      }
      // The low byte of a word is map data and the high byte is pixel data. X = 0x12345 is pixel
      // 291: tile column 36, column 3 inside it.
      const unsigned px = vram[(tile << 6) + (((Y >> 8) & 7) << 3) + ((X >> 8) & 7)] >> 8;
      // Stored without a floor test, so whatever the cell held is lost. Sprites have to be merged
      // after this.
      if (px) dst[O + x] = static_cast<uint16_t>(0x5000 + px);
    }
  }
}

bool slot_captures(const Ppu* ppu, int slot, int line) {
  const PpuOverlayCapture& c = ppu->captures[slot];
  return ppu->overlay_pixels[slot] && ppu->overlay_pitch[slot] && c.x0 < c.x1 && c.y0 < c.y1 && c.y0 < line &&
         line <= c.y1;
}

// Draws one layer, through its overlay capture slot when that slot captures on
// this line.
template <typename Draw>
void draw_layer(Ppu* ppu, int line, int screen, int layer, Draw draw) {
  uint16_t* const dst = screen_line(ppu, screen);
  if (!slot_captures(ppu, layer, line)) {
    draw(dst);
    return;
  }
  int first = 0, end = 0;
  ppu_renderedRange(ppu, &first, &end);
  uint16_t* const cap = ppu->capture_line[layer];
  // Starting from zero lets the layer draw as if alone, so the capture also holds pixels that
  // others cover in the final line.
  memset(cap + first, 0, sizeof(uint16_t) * (end - first));
  draw(cap);
  if (screen == 0) PpuWriteOverlayRenderLine(ppu, layer, line);
  const PpuOverlayCapture& c = ppu->captures[layer];
  for (int i = first; i < end; ++i) {
    const int x = i - O;
    // An exclusive capture keeps its columns out of the screen line, which shows what it held
    // before there.
    if (c.exclusive && x >= c.x0 && x < c.x1) continue;
    // Zero cells never win, so transparent pixels leave the line alone.
    if (cap[i] > dst[i]) dst[i] = cap[i];
  }
}

// Each layer's low byte starts 0x20 higher, which gives it its own 32 colours: palette 7 and
// colour 3 reach 31. The upper digits set the order, from layer 0 high (0xC000) down to layer 3
// low (0x1160).
constexpr uint16_t kMode0Hi[4] = {0xC000, 0xB120, 0x3240, 0x3160};
constexpr uint16_t kMode0Lo[4] = {0x8000, 0x7120, 0x1240, 0x1160};

}  // namespace

void ppu_renderedRange(const Ppu* ppu, int* first, int* end) {
  // The range is rounded outwards to multiples of 4 cells and held within the buffer. A right
  // extent of 10 ends at (800 + 10 + 3) & ~3 = 812.
  const int le = ppu->ws.left_extent, re = ppu->ws.right_extent;
  *first = le > O ? 0 : ((O - le) & ~3);
  const int e = (800 + (re < 544 ? re : 544) + 3) & ~3;
  *end = e > kPpuLineCells ? kPpuLineCells : e;
}

void PpuDrawBackground_2bpp(Ppu* ppu, uint16_t* dst, int line, int screen, int layer, uint16_t hi, uint16_t lo) {
  // No anchor flag here, unlike the 4-bit drawer: a 2-bit layer is moved by the margin gap but not
  // by an anchor band.
  draw_plain<2>(ppu, dst, line, screen, layer, hi, lo, kWorldClip | kGap);
}

void PpuDrawBackground_2bpp_mosaic(Ppu* ppu, uint16_t* dst, int line, int screen, int layer, uint16_t hi,
                                   uint16_t lo) {
  draw_mosaic<2>(ppu, dst, line, screen, layer, hi, lo);
}

void PpuDrawBackground_4bpp(Ppu* ppu, uint16_t* dst, int line, int screen, int layer, uint16_t hi, uint16_t lo) {
  draw_plain<4>(ppu, dst, line, screen, layer, hi, lo, kWorldClip | kAnchor | kGap);
}

void PpuDrawBackground_4bpp_mosaic(Ppu* ppu, uint16_t* dst, int line, int screen, int layer, uint16_t hi,
                                   uint16_t lo) {
  draw_mosaic<4>(ppu, dst, line, screen, layer, hi, lo);
}

void PpuDrawBackgroundBig(Ppu* ppu, uint16_t* dst, int line, int screen, int layer, uint16_t hi, uint16_t lo,
                          int depth, bool mosaic) {
  if (depth == 2) draw_big<2>(ppu, dst, line, screen, layer, hi, lo, mosaic);
  else if (depth == 8) draw_big<8>(ppu, dst, line, screen, layer, hi, lo, mosaic);
  else draw_big<4>(ppu, dst, line, screen, layer, hi, lo, mosaic);
}

namespace {

// The end line is excluded, and a band with start equal to end, such as one left at zero, holds no
// line.
inline bool holds(uint8_t start, uint8_t end, int line) { return start < end && start <= line && line < end; }

// How a layer meets its margins on a line: drawn straight into the line, or
// drawn over its picture columns into a scratch line that a band then spreads
// over the margins.
template <typename Draw>
void margin_policy(Ppu* ppu, uint16_t* dst, int line, int layer, Draw draw) {
  const PpuWsBands& b = ppu->ws.bands;
  const bool wide = ppu->ws.left_space | ppu->ws.right_space | ppu->ws.extra;
  if (!wide) {
    draw(dst);
    return;
  }
  const bool mirror = (b.mirror_bits >> layer) & 1, repeat = (b.repeat_bits >> layer) & 1;
  const bool repeat_band = holds(b.repeat_start[layer], b.repeat_end[layer], line);
  const bool stretch = holds(b.stretch_start[layer], b.stretch_end[layer], line);
  const int world = PpuWidescreenLayerWorldBandAt(ppu, layer, line);
  const int elastic = PpuWsLayerHasMargins(ppu, layer, line) ? PpuWsElasticSlotAt(ppu, layer, line) : -1;
  // A layer with world clip bounds is also drawn straight, because drawers that pass kWorldClip
  // cut their runs in layer_runs. The spreading bands rule this out, as they need the scratch
  // line.
  if (!mirror && !repeat && !repeat_band && !stretch &&
      ((world < 0 && elastic < 0) || PpuWorldClipBounds(ppu, layer, line, nullptr, nullptr))) {
    draw(dst);
    return;
  }
  int first = 0, end = 0;
  ppu_renderedRange(ppu, &first, &end);
  uint16_t scratch[kPpuLineCells];
  // The fill lies below the floors the tile layers use, so any drawn pixel replaces it. Cells
  // outside [first, end) are left unset and must not be read.
  std::fill(scratch + first, scratch + end, uint16_t{0x0500});
  draw(scratch);
  // The order of these tests settles overlapping bands: elastic, then world, then stretch, and
  // mirror or repeat last.
  if (elastic >= 0) {
    PpuWsMergeElastic(ppu, layer, elastic, dst, scratch);
  } else if (world >= 0) {
    const int source = b.world_clip_source[world][layer];
    // The source is a layer number counted from 1, with 0 for the layer itself: 2 takes the scroll
    // of bg_hofs[1].
    const int scroll = ppu->regs.bg_hofs[source ? source - 1 : layer];
    PpuMergeWorldBoundedBackground(ppu, dst, scratch, b.world_x_start[world][layer], b.world_x_end[world][layer],
                                   scroll, (b.world_clip_bits[world] >> layer) & 1, b.world_period[world][layer]);
  } else if (stretch) {
    PpuWsMergeStretch(ppu, dst, scratch);
  } else {
    PpuWsMergeMirrorRepeat(ppu, dst, scratch, repeat || repeat_band, repeat_band);
  }
}

}  // namespace

void PpuDrawBackground_2bpp_policy(Ppu* ppu, uint16_t* dst, int line, int screen, int layer, uint16_t hi,
                                   uint16_t lo, bool mosaic) {
  margin_policy(ppu, dst, line, layer, [&](uint16_t* out) {
    // Large tiles are tested before mosaic because the large-tile drawer handles both. The test is
    // made inside the callback, so the choice is the same for the line and for the scratch line.
    if ((ppu->regs.bgmode >> (4 + layer)) & 1) PpuDrawBackgroundBig(ppu, out, line, screen, layer, hi, lo, 2, mosaic);
    else if (mosaic) draw_mosaic<2>(ppu, out, line, screen, layer, hi, lo);
    else PpuDrawBackground_2bpp(ppu, out, line, screen, layer, hi, lo);
  });
}

void PpuDrawBackground_4bpp_policy(Ppu* ppu, uint16_t* dst, int line, int screen, int layer, uint16_t hi,
                                   uint16_t lo, bool mosaic) {
  margin_policy(ppu, dst, line, layer, [&](uint16_t* out) {
    if ((ppu->regs.bgmode >> (4 + layer)) & 1) PpuDrawBackgroundBig(ppu, out, line, screen, layer, hi, lo, 4, mosaic);
    else if (mosaic) draw_mosaic<4>(ppu, out, line, screen, layer, hi, lo);
    else PpuDrawBackground_4bpp(ppu, out, line, screen, layer, hi, lo);
  });
}

namespace {

// Palette and colour number of a 4-bit layer at source column u and row y.
inline void pixel4(const Ppu* ppu, int layer, int u, int y, bool big, int* pal, int* color) {
  if (big) {
    // With both tags 0 the floor is just palette * 16, so subtracting it leaves the colour:
    // palette 3 with cell 53 gives 53 - 48 = 5.
    const Pixel p = big_pixel<4>(ppu, layer, y, u, 0, 0);
    const uint16_t entry = ppu->vram[map_word(ppu->regs.bgsc[layer], u >> 4, y >> 4)];
    *pal = (entry >> 10) & 7;
    *color = p.cell ? p.cell - p.floor : 0;
    return;
  }
  const TileRow row = tile_row(ppu, layer, y);
  const uint16_t entry = map_entry(row, u);
  *pal = (entry >> 10) & 7;
  *color = static_cast<int>((tile_pixels<4>(row, entry) >> (8 * (u & 7))) & 0xFF);
}

// The widescreen capture rows of line `line` for a drawn layer: its colour
// indices when it is the selected layer, BG1's palettes whenever any is.
struct LayerCapture {
  uint8_t* colors = nullptr;
  uint8_t* palettes = nullptr;

  LayerCapture(Ppu* ppu, int line, int screen, int layer) {
    // The selection counts from 1 and 0 means off. Creating the object already clears the rows it
    // will fill, so it must be made once per layer and line.
    const int sel = ppu->ws.mode2_capture;
    if (!sel || screen != 0 || line < 1 || line > 224) return;
    if (layer == sel - 1) {
      colors = ppu->ws.layer_capture[line - 1];
      memset(colors, 0, 256);
    }
    if (layer == 0) {
      palettes = ppu->ws.bg1_palette_capture[line - 1];
      memset(palettes, 0, 256);
    }
  }
  explicit operator bool() const { return colors || palettes; }
  void put(int x, int pal, int color) {
    if (x < 0 || x > 255) return;
    // Colour 0 is left at the cleared 0, so a transparent pixel cannot be mistaken for the first
    // entry of its palette. The palette row below is written for transparent pixels too.
    if (colors && color) colors[x] = static_cast<uint8_t>(pal * 16 + color);
    if (palettes) palettes[x] = static_cast<uint8_t>(pal * 16);
  }
};

}  // namespace

void PpuCaptureBackground_4bpp(Ppu* ppu, int line, int screen, int layer) {
  // The layer's enable bit is not checked, so a layer that is switched off is still captured,
  // though windows still cut it.
  LayerCapture cap(ppu, line, screen, layer);
  if (!cap) return;
  PpuRunList runs;
  int16_t offsets[kPpuMaxRuns];
  layer_runs(ppu, screen, layer, line, &runs, offsets);
  const PpuRegisters& r = ppu->regs;
  const bool big = (r.bgmode >> (4 + layer)) & 1;
  const int y = line + r.bg_vofs[layer];
  for (int i = 0; i < runs.count; ++i) {
    if (ppu_runInside(runs, i)) continue;
    for (int x = std::max<int>(runs.edge[i], 0); x < std::min<int>(runs.edge[i + 1], 256); ++x) {
      int pal = 0, color = 0;
      pixel4(ppu, layer, x + r.bg_hofs[layer], y, big, &pal, &color);
      cap.put(x, pal, color);
    }
  }
}

void PpuDrawBackground_4bpp_opt(Ppu* ppu, int line, int screen, int layer, uint16_t hi, uint16_t lo) {
  if (!layer_on(ppu, screen, layer)) return;
  uint16_t* const dst = screen_line(ppu, screen);
  PpuRunList runs;
  int16_t offsets[kPpuMaxRuns];
  layer_runs(ppu, screen, layer, line, &runs, offsets, kAnchor);
  LayerCapture cap(ppu, line, screen, layer);
  const PpuRegisters& r = ppu->regs;
  const int hofs = r.bg_hofs[layer], vofs = r.bg_vofs[layer];
  // The scroll within a tile is kept for all columns, which holds the pieces to one 8-pixel grid
  // whatever offsets they get.
  const int fine = hofs & 7;
  const bool big = (r.bgmode >> (4 + layer)) & 1;
  const bool big3 = r.bgmode & 0x40;
  const int m = big3 ? 1023 : 511, k = big3 ? 4 : 3;
  const int bg3h = r.bg_hofs[2], bg3v = r.bg_vofs[2];
  // Two rows of BG3's map serve as tables: the one at its scroll for horizontal offsets, the one 8
  // pixels lower for vertical ones.
  const int hrow = (bg3v & m) >> k, vrow = ((bg3v + 8) & m) >> k;
  // The bit that switches an offset entry on for this layer: 0x2000 for layer 0 and 0x4000 for
  // layer 1.
  const uint16_t apply = static_cast<uint16_t>(0x2000 << layer);
  const int sh = shadow_layer(layer);
  const int map_height = ((r.bgsc[layer] & 2) ? 64 : 32) << (big ? 4 : 3);
  for (int i = 0; i < runs.count; ++i) {
    if (ppu_runInside(runs, i)) continue;
    const int off = offsets[i];
    int x = runs.edge[i], end = runs.edge[i + 1];
    inset_run(ppu, layer, off, &x, &end);
    while (x < end) {
      // Pieces follow the layer's own tile grid; the first column of tiles
      // keeps the layer's scroll.
      const int piece = x - ((x + off + hofs) & 7);
      // The part taken off x is at most 7, so piece + 8 lies beyond x and the loop moves on. With
      // hofs = 3 and no offset the pieces are -3..5, 5..13 and so on, the first starting at x = 0.
      const int piece_end = piece + 8 < end ? piece + 8 : end;
      int hs = hofs, vs = vofs;
      if (piece + off >= 8 - fine) {
        // Right margin columns reuse the offsets of column 255, as the table is not followed past
        // the picture.
        const int col = piece + off < 255 ? piece + off : 255;
        // The -1 gives the first piece with an offset the first entry. With bg3h = 0 and 8-pixel
        // tiles, column 8 (fine 0) and column 5 (fine 3) both give entry 0.
        const int c = ((col + bg3h - 1) & m) >> k;
        const uint16_t h = ppu->vram[map_word(r.bgsc[2], c, hrow)];
        const uint16_t v = ppu->vram[map_word(r.bgsc[2], c, vrow)];
        if (h & apply) hs = (h & 0x3F8) | fine;
        if (v & apply) vs = (v & 0x3FF) + 1;
      }
      const int y = line + vs;
      if (sh >= 0 && (x < 0 || piece_end > 256)) {
        // Columns outside the picture take the shadow's entry for this piece.
        const TileRow row = tile_row(ppu, layer, y);
        const int t = piece + hs + off;
        const uint32_t a = big ? big_address(r.bgsc[layer], y, t) : map_address(row, t);
        const uint16_t entry = ppu->vram[a];
        // The piece's shift against the layer's scroll, folded to the shorter way round the map.
        // With a height of 256, vs = 250 and vofs = 2 give 248, which becomes -8, so the shadow is
        // asked for a row near the scroll.
        int d = (vs - vofs) % map_height;
        if (d < 0) d += map_height;
        if (d >= map_height / 2) d -= map_height;
        // A piece that starts in the picture but crosses its right edge is looked up at column
        // 256, where its outside part begins.
        const int tile_x = (piece >= 0 && piece <= 256 ? 256 : piece) + off;
        const uint16_t outside = WsShadowTile(sh, tile_x, line + vofs + d, static_cast<uint16_t>(hs),
                                              static_cast<uint16_t>(a), entry);
        // Cuts the piece at columns 0 and 256. A piece -3..5 draws -3..0 with the shadow's entry
        // and 0..5 with the one from video memory.
        for (int xa = x; xa < piece_end;) {
          const bool in = xa >= 0 && xa < 256;
          const int xb = in ? std::min(piece_end, 256) : (xa < 0 ? std::min(piece_end, 0) : piece_end);
          const uint16_t e = in ? entry : outside;
          if (big) {
            for (int xx = xa; xx < xb; ++xx) {
              const int u = xx + hs + off;
              put(dst + O + xx, big_tile_pixel<4>(ppu, layer, e, u & 15, y & 15, hi, lo));
            }
          } else {
            const int tx = (xa + hs + off) & 7;
            put_tile<4>(dst + O + xa, row, e, tx, xb - xa, hi, lo);
          }
          xa = xb;
        }
      } else if (big) {
        for (int xx = x; xx < piece_end; ++xx) put(dst + O + xx, big_pixel<4>(ppu, layer, y, xx + hs + off, hi, lo));
      } else {
        draw_span<4>(dst, tile_row(ppu, layer, y), x, piece_end, x + hs + off, hi, lo);
      }
      if (cap) {
        // Captures the picture columns with the same offsets as the drawing, regardless of whether
        // another layer covers them.
        for (int xx = std::max(x, 0); xx < std::min(piece_end, 256); ++xx) {
          int pal = 0, color = 0;
          pixel4(ppu, layer, xx + hs + off, line + vs, big, &pal, &color);
          cap.put(xx, pal, color);
        }
      }
      x = piece_end;
    }
  }
}

void PpuDrawSprites(Ppu* ppu, int line, int screen, bool copy) {
  const uint8_t enabled = (screen ? ppu->regs.ts : ppu->regs.tm) & g_snes_ppu_dbg_layer_mask;
  // Sprites are bit 4 of the enable and window registers, after the four backgrounds.
  if (!(enabled & 0x10)) return;
  PpuRunList runs;
  const uint8_t windowed = screen ? ppu->regs.tsw : ppu->regs.tmw;
  if (windowed & 0x10)
    PpuWindows_CalcWithExtra(&runs, ppu, kPpuWinObj, line, ppu->ws.left_space, ppu->ws.right_space);
  else
    PpuWindows_Clear(&runs, ppu, kPpuWinObj, line);
  // HUD sprites stand against the edges of the whole rendered line.
  if (runs.count == 1 && !ppu_runInside(runs, 0) && PpuWsHudSpriteLine(ppu, line)) {
    // Done only for a single open run, so a window that splits or hides the sprites keeps its
    // edges.
    runs.edge[0] = static_cast<int16_t>(-ppu->ws.left_extent);
    runs.edge[1] = static_cast<int16_t>(256 + ppu->ws.right_extent);
  }
  uint16_t* const dst = screen_line(ppu, screen);
  const uint16_t* const src = ppu->obj_line;
  for (int i = 0; i < runs.count; ++i) {
    if (ppu_runInside(runs, i)) continue;
    const int a = O + runs.edge[i], b = O + runs.edge[i + 1];
    if (copy) {
      // Overwrites the cells, empty ones included, so it must come before any background. Columns
      // inside the window are not touched.
      memcpy(dst + a, src + a, sizeof(uint16_t) * (b - a));
    } else {
      // Whole cells are compared here, so over mode 7 a sprite shows only where its value is above
      // 0x5000 plus the pixel.
      for (int k = a; k < b; ++k)
        if (src[k] > dst[k]) dst[k] = src[k];
    }
  }
}

void PpuDrawBackgrounds(Ppu* ppu, int line, int screen) {
  const PpuRegisters& r = ppu->regs;
  const int mode = r.bgmode & 7;
  if (mode <= 3 && ppu->sprites_on_line) PpuDrawSprites(ppu, line, screen, true);
  switch (mode) {
    case 0:
      for (int layer = 0; layer < 4; ++layer) {
        draw_layer(ppu, line, screen, layer, [&](uint16_t* dst) {
          PpuDrawBackground_2bpp_policy(ppu, dst, line, screen, layer, kMode0Hi[layer], kMode0Lo[layer],
                                        mosaic_on(ppu, layer));
        });
      }
      break;
    case 1: {
      if (ppu->ws.mode2_capture) {
        // These captures read the tile maps again by themselves, so they do not depend on the
        // drawing below or change it.
        PpuCaptureBackground_4bpp(ppu, line, screen, 0);
        PpuCaptureBackground_4bpp(ppu, line, screen, 1);
      }
      // With this bit set, BG3's high tiles stand above BG1's 0xC000; otherwise they fall below
      // BG2's low 0x7100.
      const uint16_t bg3_hi = (r.bgmode & 8) ? 0xF200 : 0x3200;
      draw_layer(ppu, line, screen, 0, [&](uint16_t* dst) {
        PpuDrawBackground_4bpp_policy(ppu, dst, line, screen, 0, 0xC000, 0x8000, mosaic_on(ppu, 0));
      });
      draw_layer(ppu, line, screen, 1, [&](uint16_t* dst) {
        PpuDrawBackground_4bpp_policy(ppu, dst, line, screen, 1, 0xB100, 0x7100, mosaic_on(ppu, 1));
      });
      draw_layer(ppu, line, screen, 2, [&](uint16_t* dst) {
        PpuDrawBackground_2bpp_policy(ppu, dst, line, screen, 2, bg3_hi, 0x1200, mosaic_on(ppu, 2));
      });
      break;
    }
    case 2:
      // Offset drawing goes straight into the screen line, without overlay slots or margin bands,
      // and makes its own capture.
      PpuDrawBackground_4bpp_opt(ppu, line, screen, 0, 0xC000, 0x4000);
      PpuDrawBackground_4bpp_opt(ppu, line, screen, 1, 0x8100, 0x1100);
      break;
    case 3: {
      // Mosaic applies here as in the other modes.
      uint16_t* const dst = screen_line(ppu, screen);
      const bool mosaic1 = mosaic_on(ppu, 0), mosaic2 = mosaic_on(ppu, 1);
      if (r.bgmode & 0x10) draw_big<8>(ppu, dst, line, screen, 0, 0xC000, 0x4000, mosaic1);
      else if (mosaic1) draw_mosaic<8>(ppu, dst, line, screen, 0, 0xC000, 0x4000);
      else draw_plain<8>(ppu, dst, line, screen, 0, 0xC000, 0x4000, 0);
      if (r.bgmode & 0x20) draw_big<4>(ppu, dst, line, screen, 1, 0x8100, 0x1100, mosaic2);
      else if (mosaic2) draw_mosaic<4>(ppu, dst, line, screen, 1, 0x8100, 0x1100);
      else PpuDrawBackground_4bpp(ppu, dst, line, screen, 1, 0x8100, 0x1100);
      break;
    }
    case 7:
      draw_layer(ppu, line, screen, 0, [&](uint16_t* dst) { draw_mode7(ppu, dst, line, screen); });
      if (ppu->sprites_on_line) PpuDrawSprites(ppu, line, screen, false);
      break;
    // The remaining modes draw neither backgrounds nor sprites here.
    default: break;
  }
}
