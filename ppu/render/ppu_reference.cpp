/*
 * Draws one scanline pixel by pixel from the PPU's registers, VRAM and palette, in every
 * background mode. For each column a Search walks the mode's layer list front to back until it
 * finds an opaque pixel of the right priority that no window masks; colour math then joins the
 * main screen with the sub screen or the fixed colour. Backgrounds are decoded beforehand into
 * per-line rows, while sprites are read from the sprite line, which has to be filled for this line
 * first. ppu_resolve_pixel runs the same search for a single column, fetching backgrounds on
 * demand.
 */
#include "ppu/render/ppu_reference.h"

#include <algorithm>
#include <cstring>

#include "ppu/ppu.h"
#include "ppu/widescreen/ppu_ws_bands.h"

// Layer order per mode row: BG modes 0-7, row 8 = Mode 1 with the BG3 priority
// bit, row 9 = Mode 7 with EXTBG. Layers 0-3 BG1-BG4, 4 objects, 5 none.
constexpr uint8_t layer_count_per_mode[10] = {12, 10, 8, 8, 8, 8, 6, 5, 10, 7};
// Each row runs from front to back and pairs by position with priorities_per_mode. Read no further
// than layer_count_per_mode: the rest of a row is zero filler, which would pass for BG1. Row 8
// puts BG3 tiles with the priority bit ahead of even the priority 3 sprites.
constexpr uint8_t layers_per_mode[10][12] = {
    {4, 0, 1, 4, 0, 1, 4, 2, 3, 4, 2, 3}, {4, 0, 1, 4, 0, 1, 4, 2, 4, 2}, {4, 0, 4, 1, 4, 0, 4, 1},
    {4, 0, 4, 1, 4, 0, 4, 1},             {4, 0, 4, 1, 4, 0, 4, 1},       {4, 0, 4, 1, 4, 0, 4, 1},
    {4, 0, 4, 4, 0, 4},                   {4, 4, 4, 0, 4},                {2, 4, 0, 1, 4, 0, 1, 4, 4, 2},
    {4, 4, 1, 4, 0, 4, 1}};
// Tile priority bit for backgrounds, OBJ priority 0-3 for objects.
constexpr uint8_t priorities_per_mode[10][12] = {
    {3, 1, 1, 2, 0, 0, 1, 1, 1, 0, 0, 0}, {3, 1, 1, 2, 0, 0, 1, 1, 0, 0}, {3, 1, 2, 1, 1, 0, 0, 0},
    {3, 1, 2, 1, 1, 0, 0, 0},             {3, 1, 2, 1, 1, 0, 0, 0},       {3, 1, 2, 1, 1, 0, 0, 0},
    {3, 1, 2, 1, 0, 0},                   {3, 2, 1, 0, 0},                {1, 3, 1, 1, 2, 0, 0, 1, 0, 0},
    {3, 2, 1, 1, 0, 0, 0}};
// Bits per pixel of BG1-BG4: 5 = layer absent, 7 = the EXTBG BG2 of Mode 7.
constexpr uint8_t bit_depths_per_mode[10][4] = {{2, 2, 2, 2}, {4, 4, 2, 5}, {4, 4, 5, 5}, {8, 4, 5, 5},
                                                {8, 2, 5, 5}, {4, 2, 5, 5}, {4, 5, 5, 5}, {8, 5, 5, 5},
                                                {4, 4, 2, 5}, {8, 7, 5, 5}};

namespace {

constexpr int O = kPpuLineOrigin;

struct BgPix {
  uint8_t index;  // 0: transparent
  uint8_t prio;
  uint8_t pal;  // palette field, for direct colour
  uint8_t pad;  // four bytes travel in one register
};

// Bit 3 matters in mode 1 only, so the test takes four bits: BGMODE 9 is row 8, while 10 stays row
// 2.
int mode_row(const PpuRegisters& r) {
  const int mode = r.bgmode & 7;
  if ((r.bgmode & 15) == 9) return 8;
  if (mode == 7 && (r.setini & 0x40)) return 9;
  return mode;
}

// Rounds down for negative values too, so mosaic blocks continue evenly into the left margin: -1
// over 4 is -1, where plain division gives 0.
inline int floor_div(int v, int s) { return v >= 0 ? v / s : -((-v + s - 1) / s); }

inline int mosaic_size(const PpuRegisters& r) { return (r.mosaic >> 4) + 1; }
inline bool mosaic_on(const PpuRegisters& r, int layer) { return mosaic_size(r) > 1 && ((r.mosaic >> layer) & 1); }

// Sign-extends a 13-bit Mode 7 register.
inline int sext13(uint16_t v) { return (v & 0x1000) ? int(v & 0x1FFF) - 0x2000 : int(v & 0x1FFF); }
// Keeps 10 bits; bit 13 of the difference makes it negative.
inline int m7_clip(int v) { return (v & 0x2000) ? (v & 0x3FF) - 1024 : (v & 0x3FF); }

// Byte k of entry b holds bit 7 - k of b: one plane of an 8-pixel row.
struct PlaneSpread {
  uint64_t v[256];
};
constexpr PlaneSpread make_spread() {
  PlaneSpread s{};
  for (int b = 0; b < 256; ++b)
    for (int k = 0; k < 8; ++k) s.v[b] |= uint64_t((b >> (7 - k)) & 1) << (8 * k);
  return s;
}
constexpr PlaneSpread kSpread = make_spread();

// Colour numbers of an 8-pixel character row, leftmost in the low byte.
inline uint64_t decode_char(const uint16_t* vram, int32_t addr, int depth) {
  uint64_t px = 0;
  for (int p = 0; p < depth / 2; ++p) {
    const uint16_t w = vram[(addr + 8 * p) & 0x7FFF];
    px |= kSpread.v[w & 0xFF] << (2 * p) | kSpread.v[w >> 8] << (2 * p + 1);
  }
  return px;
}

// Tile coordinates wrap by masking, so they may be negative or beyond the map. The second column
// of screens is 0x400 words on; the second row is 0x400 on or, when the map is also wide, 0x800.
// With sc = 0x53, tile (33, 2) is at 0x5000 + 0x41 + 0x400 = 0x5441.
inline uint16_t tilemap_entry(const Ppu* ppu, int layer, int tx, int ty) {
  const uint8_t sc = ppu->regs.bgsc[layer];
  int addr = ((sc << 8) & 0xFC00) + ((ty & 31) << 5) + (tx & 31);
  if ((tx & 32) && (sc & 1)) addr += 0x400;
  if ((ty & 32) && (sc & 2)) addr += (sc & 1) ? 0x800 : 0x400;
  return ppu->vram[addr & 0x7FFF];
}

inline int nba(const PpuRegisters& r, int layer) {
  const uint8_t v = layer < 2 ? r.bg12nba : r.bg34nba;
  return (layer & 1) ? v >> 4 : v & 15;
}

inline bool screen_on(const Ppu* ppu, int layer, int sub) {
  const uint8_t en = (sub ? ppu->regs.ts : ppu->regs.tm) & g_snes_ppu_dbg_layer_mask;
  return (en >> layer) & 1;
}

inline bool window_masks(const Ppu* ppu, int layer, int sub) {
  return (((sub ? ppu->regs.tsw : ppu->regs.tmw) >> layer) & 1) != 0;
}

inline uint8_t window_nibble(const PpuRegisters& r, int layer) {
  static constexpr uint8_t PpuRegisters::*kSel[3] = {&PpuRegisters::w12sel, &PpuRegisters::w34sel,
                                                     &PpuRegisters::wobjsel};
  const uint8_t v = r.*kSel[layer >> 1];
  return (layer & 1) ? v >> 4 : v & 15;
}

// One layer's combined window, edges resolved for the widened line.
struct WinDesc {
  bool en1, en2, inv1, inv2;
  int a1, b1, a2, b2;
  int logic;

  void init(const Ppu* ppu, int layer) {
    const PpuRegisters& r = ppu->regs;
    const uint8_t sel = window_nibble(r, layer);
    en1 = sel & 2;
    en2 = sel & 8;
    inv1 = sel & 1;
    inv2 = sel & 4;
    // A window touching the picture's edge reaches through the margin beside it.
    const int l = ppu->ws.left_space, rt = ppu->ws.right_space;
    auto edge = [&](int v, bool left) { return left ? (v == 0 && l ? -l : v) : (v == 255 && rt ? 255 + rt : v); };
    a1 = edge(r.wh[0], true);
    b1 = edge(r.wh[1], false);
    a2 = edge(r.wh[2], true);
    b2 = edge(r.wh[3], false);
    logic = layer < 4 ? (r.wbglog >> (2 * layer)) & 3 : (r.wobjlog >> (2 * (layer - 4))) & 3;
  }
  // A disabled window takes no part, so its inversion has no effect, and the logic applies only
  // with both on. With neither on, the result is false. A left edge past the right one makes an
  // empty range, which inversion turns into the full line.
  bool at(int x) const {
    const bool w1 = en1 && ((a1 <= x && x <= b1) != inv1);
    const bool w2 = en2 && ((a2 <= x && x <= b2) != inv2);
    if (!en1) return w2;
    if (!en2) return w1;
    switch (logic) {
      case 0: return w1 || w2;
      case 1: return w1 && w2;
      case 2: return w1 != w2;
      default: return w1 == w2;
    }
  }
};

// Fetches one background layer's pixels on one line (general modes), keeping
// the last tilemap entry and character row it decoded.
struct LayerFetch {
  const Ppu* ppu;
  int layer, depth, mode, line;
  bool hires, mosaic, opt, interlace, field0;
  int msize, mline, hofs, vofs, tw, th, tsh, tshy, char_base;
  bool anchor;
  int anchor_d, anchor_e, left, right;
  // Memo of the last tile and character row.
  int last_tx, last_ty;
  uint16_t last_entry;
  int32_t char_addr;
  uint64_t px;

  // Has to run again for each line and layer: it copies the registers and empties the memo, which
  // does not notice later VRAM writes.
  void init(const Ppu* p, int lyr, int ln, int row) {
    ppu = p;
    const PpuRegisters& r = p->regs;
    layer = lyr;
    line = ln;
    mode = r.bgmode & 7;
    depth = bit_depths_per_mode[row][lyr];
    hires = mode == 5 || mode == 6;
    mosaic = mosaic_on(r, lyr);
    msize = mosaic ? mosaic_size(r) : 1;
    mline = ln >= 1 ? ln - (ln - 1) % msize : ln;  // blocks count from the first visible line
    opt = (mode == 2 || mode == 4 || mode == 6) && lyr < 2;
    interlace = hires && (r.setini & 1);
    field0 = p->ports.interlace_field == 0;
    hofs = r.bg_hofs[lyr];
    vofs = r.bg_vofs[lyr];
    const bool big = (r.bgmode >> (4 + lyr)) & 1;
    tw = (big || hires) ? 16 : 8;
    th = big ? 16 : 8;
    tsh = tw == 16 ? 4 : 3;
    tshy = th == 16 ? 4 : 3;
    char_base = nba(r, lyr) << 12;
    left = p->ws.left_space;
    right = p->ws.right_space;
    // Anchor bands split the picture against the edges while the layer has no window.
    anchor = false;
    // Either window enable bit (mask 0x0A) turns the bands off, whether or not a screen applies
    // the window.
    if ((left || right) && !(window_nibble(r, lyr) & 0x0A)) {
      const int slot = PpuWsAnchorSlotAt(p, lyr, ln);
      if (slot >= 0) {
        anchor = true;
        anchor_d = p->ws.bands.anchor_left[slot][lyr];
        anchor_e = p->ws.bands.anchor_right[slot][lyr];
      }
    }
    // Neither this nor the -1 below can come from a real lookup, so the first pixel always fetches
    // its entry and its character row.
    last_tx = INT32_MIN;
    last_ty = 0;
    last_entry = 0;
    char_addr = -1;
  }

  // The offset-per-tile scrolls at sample column sx (modes 2, 4, 6).
  void opt_scrolls(int sx, int* h_out, int* v_out) const {
    const PpuRegisters& r = ppu->regs;
    const int fine = hofs & 7;
    const int piece = sx - ((sx + fine) & 7);
    if (piece < 8 - fine) return;  // the first tile column keeps the layer's scrolls
    const bool big3 = (r.bgmode >> 6) & 1;
    const int m = big3 ? 1023 : 511, k = big3 ? 4 : 3;
    // The minus one gives the first affected column entry 0. With fine scroll 3 and BG3 scroll 0,
    // columns start at 5 and 13, and 4 >> 3 = 0, 12 >> 3 = 1. Columns starting past 255, in the
    // right margin, reuse the entry for 255.
    const int c = ((std::min(piece, 255) + r.bg_hofs[2] - 1) & m) >> k;
    const int hrow = (r.bg_vofs[2] & m) >> k, vrow = ((r.bg_vofs[2] + 8) & m) >> k;
    const uint16_t bit = static_cast<uint16_t>(1u << (13 + layer));
    uint16_t h = tilemap_entry(ppu, 2, c, hrow), v = 0;
    // Mode 4 has a single entry per column, whose bit 15 says whether it replaces the vertical or
    // the horizontal scroll. The other modes read the vertical one from eight lines further down.
    if (mode == 4) {
      if (h & 0x8000) {
        v = h;
        h = 0;
      }
    } else {
      v = tilemap_entry(ppu, 2, c, vrow);
    }
    // The low three bits still come from the layer, since an entry moves a column by whole tiles
    // only.
    if (h & bit) *h_out = (h & 0x3F8) | (hofs & 7);
    // As in the span renderer: the entry's row plus one, like the line's own rows.
    if (v & bit) *v_out = (v & 0x3FF) + 1;
  }

  // Mode 0 gives each layer its own 32 colours: BG3, palette 3, colour 1 is 4 * (3 + 16) + 1 = 77.
  // Eight-bit pixels are the index already. Colour 0 returns all zeros, and index 0 is what the
  // search takes for transparent.
  inline BgPix make(int pix, uint16_t entry) const {
    if (!pix) return {};
    const int pal = (entry >> 10) & 7;
    int index = pix;
    if (depth == 2)
      index += 4 * (pal + (mode == 0 ? 8 * layer : 0));
    else if (depth == 4)
      index += 16 * pal;
    return {static_cast<uint8_t>(index), static_cast<uint8_t>((entry >> 13) & 1), static_cast<uint8_t>(pal), 0};
  }

  // Pixels of screen x in [x0, x1) into dst (index O + x): a character row at a
  // time where plain scrolling allows it.
  void fill(int x0, int x1, int sub, BgPix* dst) {
    // In these cases the source column or scroll does not simply advance with x, so each pixel
    // goes through at().
    if (anchor || mosaic || opt || hires) {
      for (int x = x0; x < x1; ++x) dst[O + x] = at(x, sub);
      return;
    }
    const int Y = mline + vofs;
    const int ty = Y >> tshy;
    for (int x = x0; x < x1;) {
      const int X = x + hofs;
      // Stops at the character edge: with X & 7 = 5, three pixels come from this row. Flipped, an
      // 8-pixel tile starts at c0 = 2 and they are read as 2, 1, 0.
      const int n = std::min(8 - (X & 7), x1 - x);
      const uint16_t entry = tilemap_entry(ppu, layer, X >> tsh, ty);
      int cx = X & (tw - 1), cy = Y & (th - 1);
      const bool hflip = entry & 0x4000;
      if (hflip) cx = tw - 1 - cx;
      if (entry & 0x8000) cy = th - 1 - cy;
      // A 16 by 16 tile uses characters n, n + 1, n + 16 and n + 17. Flipping has already been
      // applied to the whole tile, so it swaps the characters too.
      const int chr = ((entry & 0x3FF) + (cy >> 3) * 16 + (cx >> 3)) & 0x3FF;
      const uint64_t row = decode_char(ppu->vram, (char_base + chr * depth * 4 + (cy & 7)) & 0x7FFF, depth);
      const int c0 = cx & 7;
      for (int k = 0; k < n; ++k) {
        const int c = hflip ? c0 - k : c0 + k;
        dst[O + x + k] = make(static_cast<int>((row >> (8 * c)) & 0xFF), entry);
      }
      x += n;
    }
  }

  BgPix at(int x, int sub) {
    int sx = x;
    if (anchor) {
      // With left and right at 48, anchor_d = 100 and anchor_e = 200, columns -48 to 51 show
      // picture columns 0 to 99, 52 to 99 are empty, 100 to 199 stay in place, 200 to 247 are
      // empty and 248 to 303 show 200 to 255.
      if (x < anchor_d - left)
        sx = x + left;
      else if (x < anchor_d)
        return {};
      else if (x < anchor_e)
        sx = x;
      else if (x < anchor_e + right)
        return {};
      else
        sx = x - right;
    }
    if (mosaic) sx = floor_div(sx, msize) * msize;
    int h = hofs, v = vofs;
    if (opt) opt_scrolls(sx, &h, &v);
    int X = sx + h, Y = mline + v;
    if (hires) {
      // Hi-res tiles hold two samples per column: the sub screen takes the even one and the main
      // screen the odd one. Under mosaic both take the even one.
      X = 2 * X + (!sub && !mosaic ? 1 : 0);
      if (interlace) Y = 2 * Y + (field0 && !mosaic ? 1 : 0);
    }
    const int tx = X >> tsh, ty = Y >> tshy;
    if (tx != last_tx || ty != last_ty) {
      last_entry = tilemap_entry(ppu, layer, tx, ty);
      last_tx = tx;
      last_ty = ty;
    }
    const uint16_t entry = last_entry;
    int cx = X & (tw - 1), cy = Y & (th - 1);
    if (entry & 0x4000) cx = tw - 1 - cx;
    if (entry & 0x8000) cy = th - 1 - cy;
    const int chr = ((entry & 0x3FF) + (cy >> 3) * 16 + (cx >> 3)) & 0x3FF;
    const int32_t addr = (char_base + chr * depth * 4 + (cy & 7)) & 0x7FFF;
    if (addr != char_addr) {
      px = decode_char(ppu->vram, addr, depth);
      char_addr = addr;
    }
    return make(static_cast<int>((px >> (8 * (cx & 7))) & 0xFF), entry);
  }
};

struct Res {
  // 0-3 are BG1-BG4, 4 is sprites, 5 the backdrop, and 6 sprites of palettes 0-3, which colour
  // math skips.
  int layer;
  uint16_t color;  // BGR555
};

inline uint16_t direct_color(int i, int pal) {
  // Three bits of red and green and two of blue sit at the top of their channels, and one palette
  // bit extends each. 0xFF with palette 0 gives 28, 28, 24.
  const int red = (i & 7) << 2 | (pal & 1) << 1;
  const int green = ((i >> 3) & 7) << 2 | ((pal >> 1) & 1) << 1;
  const int blue = ((i >> 6) & 3) << 3 | ((pal >> 2) & 1) << 2;
  return static_cast<uint16_t>(red | green << 5 | blue << 10);
}

// What the front-to-back search of one screen needs on one line: the mode
// row's entries whose layer is on this screen, in order.
struct Search {
  const Ppu* ppu;
  int row;
  bool mode7;
  bool direct;    // BG1 of 8 bits per pixel in direct colour
  bool extra_on;  // extra-object pixels are valid on this line
  bool on[5];
  bool masks[5];
  WinDesc win[5];
  int count;
  uint8_t layer[12], prio[12];

  void init(const Ppu* p, int sub) {
    ppu = p;
    const PpuRegisters& r = p->regs;
    row = mode_row(r);
    mode7 = (r.bgmode & 7) == 7;
    direct = (r.cgwsel & 1) && bit_depths_per_mode[row][0] == 8;
    extra_on = p->extra_objects != nullptr;
    for (int l = 0; l < 5; ++l) {
      on[l] = screen_on(p, l, sub);
      masks[l] = on[l] && window_masks(p, l, sub);
      if (masks[l]) win[l].init(p, l);
    }
    count = 0;
    for (int i = 0; i < layer_count_per_mode[row]; ++i) {
      const int l = layers_per_mode[row][i];
      if (!on[l]) continue;
      layer[count] = static_cast<uint8_t>(l);
      prio[count] = priorities_per_mode[row][i];
      ++count;
    }
  }

  // `bg(layer, x)` gives the layer's pixel at x.
  template <class Bg>
  Res resolve(int x, Bg&& bg) const {
    for (int i = 0; i < count; ++i) {
      const int l = layer[i];
      if (masks[l] && win[l].at(x)) continue;
      if (l == 4) {
        const uint16_t cell = ppu->obj_line[O + x];
        const int idx = cell & 0xFF;
        // A cell competes only at its own priority's place in the list: 0xA4D3 has top nibble 10,
        // so it matches priority 2. The line keeps one sprite pixel per column, so a front sprite
        // of low priority hides a rear one of high priority even where a background covers both.
        if ((cell >> 12) != 4 * prio[i] + 2 || !idx) continue;
        uint16_t color = ppu->cgram[idx];
        // Bit 9 is left out of the test, so sprites of either palette half qualify. The extra
        // pixel changes the colour only; whether math applies still follows the cell's own index.
        if (extra_on && (cell & 0x0D00) == 0x0400 && ppu->extra_pixels[O + x] < 0)
          color = ppu->extra_pixels[O + x] & 0x7FFF;
        return {idx < 192 ? 6 : 4, color};
      }
      const BgPix p = bg(l, x);
      if (!p.index) continue;
      // Mode 7 BG1 has no priority bit; every other background matches its entry.
      if (!(mode7 && l == 0) && p.prio != prio[i]) continue;
      return {l, (direct && l == 0) ? direct_color(p.index, p.pal) : ppu->cgram[p.index]};
    }
    return {5, ppu->cgram[0]};
  }
};

// The EXTBG layer reads the same byte as BG1 but splits it into seven bits of colour and a
// priority bit on top.
inline BgPix mode7_pix(int layer, uint8_t idx) {
  if (layer == 0) return {idx, 0, 0, 0};
  return {static_cast<uint8_t>(idx & 0x7F), static_cast<uint8_t>(idx >> 7), 0, 0};
}

// CGWSEL region rule: 0 never, 1 outside the colour window, 2 inside, 3 always.
inline bool region(int rule, bool inside) {
  switch (rule & 3) {
    case 0: return false;
    case 1: return !inside;
    case 2: return inside;
    default: return true;
  }
}

inline uint32_t* row_ptr(uint32_t* pixels, uint32_t pitch, int line) {
  return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) + static_cast<size_t>(line - 1) * pitch);
}

// Background pixels of one line per screen and layer, and the Mode 7 indices.
struct LineRows {
  BgPix bg[2][4][kPpuLineCells];
  uint8_t m7[2][kPpuLineCells];
};

}  // namespace

// Tests the window shape alone; TMW and TSW, which decide whether a screen applies it, are left to
// the caller.
bool ppu_window_contains(const Ppu* ppu, int layer, int x) {
  if (!ppu || layer < 0 || layer > 5) return false;
  WinDesc w;
  w.init(ppu, layer);
  return w.at(x);
}

// Leaves the map position of column 0, with eight fraction bits, in m7_base_x and m7_base_y, so it
// has to run before ppu_mode7_row on each line. Every product loses its low six bits on its own;
// summing before masking would change the result. With A = 0x100, B = 0, a scroll of 10 and a
// centre of 128, X starts at -118 * 256 + 32768 = 2560, which is pixel 10.
void ppu_mode7_set_line(Ppu* ppu, int line) {
  const PpuRegisters& r = ppu->regs;
  const int cx = sext13(r.m7x), cy = sext13(r.m7y);
  const int h = m7_clip(sext13(r.m7hofs) - cx), v = m7_clip(sext13(r.m7vofs) - cy);
  int y = line;
  if (mosaic_on(r, 0) && y >= 1) y -= (y - 1) % mosaic_size(r);
  if (r.m7sel & 2) y ^= 255;
  ppu->m7_base_x = ((r.m7a * h) & ~63) + ((r.m7b * y) & ~63) + ((r.m7b * v) & ~63) + (cx << 8);
  ppu->m7_base_y = ((r.m7c * h) & ~63) + ((r.m7d * y) & ~63) + ((r.m7d * v) & ~63) + (cy << 8);
}

void ppu_mode7_row(Ppu* ppu, int x_from, int x_to, int bg2, uint8_t* out) {
  if (!ppu || !out) return;
  const PpuRegisters& r = ppu->regs;
  const int s = mosaic_on(r, bg2 ? 1 : 0) ? mosaic_size(r) : 1;
  const bool mirror = r.m7sel & 1;
  const bool bounded = r.m7sel & 0x80, fill0 = r.m7sel & 0x40;
  int last_col = INT32_MIN;
  uint8_t last = 0;
  for (int x = x_from; x < x_to; ++x) {
    const int col = s > 1 ? floor_div(x, s) * s : x;
    if (col != last_col) {
      last_col = col;
      const int xx = mirror ? 255 - col : col;
      const int32_t X = ppu->m7_base_x + r.m7a * xx, Y = ppu->m7_base_y + r.m7c * xx;
      // The map is 1024 pixels square, 0x40000 at this scale; the unsigned cast also puts negative
      // positions outside.
      const bool outside = static_cast<uint32_t>(X) > 0x3FFFF || static_cast<uint32_t>(Y) > 0x3FFFF;
      if (bounded && outside && !fill0) {
        last = 0;
      } else {
        // Map and characters share the same VRAM words: the low byte is a tile number, the high
        // byte a pixel. Outside a bounded map tile 0 fills the space, while an unbounded map
        // repeats through the masks.
        const int tx = X >> 8, ty = Y >> 8;
        const int tile = (bounded && outside) ? 0 : ppu->vram[((ty >> 3) & 127) * 128 + ((tx >> 3) & 127)] & 0xFF;
        last = static_cast<uint8_t>(ppu->vram[(tile * 64 + (ty & 7) * 8 + (tx & 7)) & 0x7FFF] >> 8);
      }
    }
    out[x - x_from] = last;
  }
}

// Returns the winning layer and its colour before clipping, math and brightness. In mode 7 it
// overwrites the line base kept in the PPU. A null PPU gives 5 and leaves the outputs untouched.
int ppu_resolve_pixel(Ppu* ppu, int x, int line, int sub, int* r, int* g, int* b) {
  if (!ppu) return 5;
  Search search;
  search.init(ppu, sub);
  const int row = search.row;
  if (search.mode7) ppu_mode7_set_line(ppu, line);
  const Res res = search.resolve(x, [&](int layer, int px) -> BgPix {
    if (search.mode7) {
      uint8_t idx = 0;
      ppu_mode7_row(ppu, px, px + 1, layer, &idx);
      return mode7_pix(layer, idx);
    }
    if (bit_depths_per_mode[row][layer] == 5) return {};
    LayerFetch f;
    f.init(ppu, layer, line, row);
    return f.at(px, sub);
  });
  if (r) *r = res.color & 31;
  if (g) *g = (res.color >> 5) & 31;
  if (b) *b = (res.color >> 10) & 31;
  return res.layer;
}

void ppu_draw_whole_line_legacy(Ppu* ppu, int line) {
  if (!ppu || line < 1 || line > 240) return;
  const PpuRegisters& r = ppu->regs;
  const PpuWidescreenConfig& ws = ppu->ws;
  const int width = ws.left_extent + 256 + ws.right_extent;

  // Nothing of an earlier frame may stay in the row, nor in the overlay rows.
  for (int slot = 0; slot < kPpuOverlaySlots; ++slot) {
    if (ppu->overlay_pixels[slot] && ppu->overlay_pitch[slot])
      memset(row_ptr(ppu->overlay_pixels[slot], ppu->overlay_pitch[slot], line), 0, ppu->overlay_pitch[slot]);
  }
  uint32_t* out = nullptr;
  int out_cols = 0;
  if (ppu->target.pixels) {
    out = row_ptr(ppu->target.pixels, ppu->target.pitch, line);
    out_cols = std::min<int>(width, ppu->target.pitch / 4);
    memset(out, 0, sizeof(uint32_t) * out_cols);
  }
  const int mode = r.bgmode & 7;
  const bool hires_mode = mode == 5 || mode == 6;
  uint32_t* hout = nullptr;
  int hout_cols = 0;
  if (ppu->hires.pixels && ppu->hires.pitch && (hires_mode || (r.setini & 8))) {
    ppu->hires.line_flags[line == 240 ? 0 : line] = 1;
    ppu->hires.frame_flag = 1;
    hout = row_ptr(ppu->hires.pixels, ppu->hires.pitch, line);
    hout_cols = std::min<int>(width, ppu->hires.pitch / 4);
    memset(hout, 0, sizeof(uint32_t) * hout_cols);
  }
  // Comes after the clearing and the hi-res flag, so a blanked line is black yet can still be
  // reported as hi-res.
  if (r.inidisp & 0x80) return;  // forced blank: black

  uint8_t bright[32];
  const int level = r.inidisp & 15;
  for (int v = 0; v < 32; ++v) {
    // Rounds v * level / 15 to the nearest step, then repeats its top bits below to fill eight
    // bits. Level 15 with v = 31 gives n = 945, and 31 << 3 | 7 = 255.
    const int n = 2 * v * level + 15;
    bright[v] = static_cast<uint8_t>((n / 30) << 3 | n / 120);
  }
  auto to_rgb = [&](int cr, int cg, int cb) {
    return uint32_t{bright[cr]} << 16 | uint32_t{bright[cg]} << 8 | bright[cb];
  };

  Search main_s, sub_s;
  main_s.init(ppu, 0);
  sub_s.init(ppu, 1);
  const int row = main_s.row;
  const int x0 = std::max(-ws.left_space, -ws.left_extent), x1 = 256 + ws.right_space;
  const bool add_sub = r.cgwsel & 2, half = r.cgadsub & 0x40, subtract = r.cgadsub & 0x80;
  const bool math_sub = add_sub && (r.cgadsub & 0x3F) && (r.cgwsel & 0x30) != 0x30;
  // Without this the sub screen's rows stay null outside mode 7. The pixel loop resolves the sub
  // screen only in cases this covers, so the two conditions have to change together.
  const bool need_sub = math_sub || hout;

  // Background pixels once per layer and screen over the drawn range; the two
  // screens sample the same columns except in modes 5 and 6.
  static thread_local LineRows rows;
  const BgPix* bg[2][4] = {};
  if (mode == 7) {
    ppu_mode7_set_line(ppu, line);
    ppu_mode7_row(ppu, x0, x1, 0, rows.m7[0] + O + x0);
    const uint8_t* m7_2 = rows.m7[0];
    // Both layers share one transform, so a second pass is needed only when mosaic applies to just
    // one of them.
    if (row == 9 && mosaic_on(r, 1) != mosaic_on(r, 0)) {
      ppu_mode7_row(ppu, x0, x1, 1, rows.m7[1] + O + x0);
      m7_2 = rows.m7[1];
    }
    for (int layer = 0; layer < (row == 9 ? 2 : 1); ++layer) {
      const uint8_t* src = layer == 0 ? rows.m7[0] : m7_2;
      for (int x = x0; x < x1; ++x) rows.bg[0][layer][O + x] = mode7_pix(layer, src[O + x]);
      bg[0][layer] = bg[1][layer] = rows.bg[0][layer];
    }
  } else {
    for (int layer = 0; layer < 4; ++layer) {
      if (bit_depths_per_mode[row][layer] == 5) continue;
      const bool on_main = main_s.on[layer], on_sub = need_sub && sub_s.on[layer];
      if (!on_main && !on_sub) continue;
      LayerFetch f;
      for (int s = 0; s < 2; ++s) {
        if (!(s ? on_sub : on_main)) continue;
        if (s == 1 && on_main && !hires_mode) {
          bg[1][layer] = bg[0][layer];
          continue;
        }
        f.init(ppu, layer, line, row);
        BgPix* dst = rows.bg[s][layer];
        f.fill(x0, x1, s, dst);
        bg[s][layer] = dst;
      }
    }
  }
  auto main_bg = [&](int layer, int x) { return bg[0][layer][O + x]; };
  auto sub_bg = [&](int layer, int x) { return bg[1][layer][O + x]; };

  WinDesc colour_win;
  colour_win.init(ppu, 5);
  const uint16_t fixed = r.fixed_color;
  for (int x = x0; x < x1; ++x) {
    const int col = x + ws.left_extent;
    const Res m = main_s.resolve(x, main_bg);
    const bool cw = colour_win.at(x);
    const bool clip = region(r.cgwsel >> 6, cw);
    int cr = clip ? 0 : m.color & 31, cg = clip ? 0 : (m.color >> 5) & 31, cb = clip ? 0 : (m.color >> 10) & 31;
    // Layer 6 fails the first test, so those sprites stay out of the math. Bits 4-5 of CGWSEL name
    // where math is prevented, hence the negation.
    const bool math = m.layer <= 5 && ((r.cgadsub >> m.layer) & 1) && !region(r.cgwsel >> 4, cw);
    Res s{5, 0};
    bool sub_present = false;
    if ((math && add_sub) || (hout && col < hout_cols)) {
      s = sub_s.resolve(x, sub_bg);
      sub_present = s.layer != 5;
    }
    if (math) {
      const uint16_t op = (add_sub && sub_present) ? s.color : fixed;
      const int orr = op & 31, og = (op >> 5) & 31, ob = (op >> 10) & 31;
      if (subtract) {
        cr -= orr;
        cg -= og;
        cb -= ob;
      } else {
        cr += orr;
        cg += og;
        cb += ob;
      }
      // Halving comes before the clamp, so 20 + 16 gives 18 and not 15. It is skipped when the
      // main colour was clipped to black, or when the fixed colour stands in for an empty sub
      // screen.
      if (half && !clip && (!add_sub || sub_present)) {
        cr /= 2;
        cg /= 2;
        cb /= 2;
      }
      cr = std::clamp(cr, 0, 31);
      cg = std::clamp(cg, 0, 31);
      cb = std::clamp(cb, 0, 31);
    }
    if (out && col < out_cols) out[col] = to_rgb(cr, cg, cb);
    if (hout && col < hout_cols) {
      // The second half-pixel shows the sub screen (where it is empty, the
      // fixed colour) through the same clip and colour math as the main
      // half with the roles swapped: the main screen is its addend, or the
      // fixed colour without CGWSEL bit 1; the main screen is always there
      // to halve with.
      const uint16_t c = sub_present ? s.color : fixed;
      int hr = clip ? 0 : c & 31, hg = clip ? 0 : (c >> 5) & 31, hb = clip ? 0 : (c >> 10) & 31;
      if (math) {
        const uint16_t op = add_sub ? m.color : fixed;
        const int sign = subtract ? -1 : 1;
        hr += sign * (op & 31);
        hg += sign * ((op >> 5) & 31);
        hb += sign * ((op >> 10) & 31);
        if (half && !clip) {
          hr /= 2;
          hg /= 2;
          hb /= 2;
        }
        hr = std::clamp(hr, 0, 31);
        hg = std::clamp(hg, 0, 31);
        hb = std::clamp(hb, 0, 31);
      }
      hout[col] = to_rgb(hr, hg, hb);
    }
  }
}
