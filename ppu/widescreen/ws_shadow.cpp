/*
 * Remembers background tilemap words by world position for two layers, so that the margins can
 * show columns the tilemap no longer holds there. Callers request a layer and give its world
 * position, WsShadowFrame turns the request into the active state and copies the visible tilemap
 * into the map, and VRAM writes update single cells until the next frame. The tile lookups then
 * answer margin tiles from a filter, a provider, the map, a repeating row, a blank tile or,
 * failing these, the VRAM word passed in. Requests last one frame, so the setters have to run
 * again before each WsShadowFrame.
 */
#include "ppu/widescreen/ws_shadow.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ppu/ppu.h"
#include "runtime/machine/snes.h"

namespace {

constexpr int kCols = 4096, kRows = 1024;
constexpr size_t kCells = size_t{kCols} * kRows;
constexpr size_t kBitWords = kCells / 64;
constexpr int kCap = 32;  // capture columns and rows at most
// Tried in this order, so the shortest period that holds is the one taken.
constexpr int kFoldPeriods[] = {4, 8, 16};

// Cached answer for one tilemap row: key is the first column tested, and period 0 records that no
// period holds.
struct FoldEntry {
  uint8_t valid, key, period;
};

// One frame's copy of the visible tilemap, [column][row].
struct Capture {
  // Column first, so that one world column of a capture is contiguous and can be compared with a
  // single memcmp.
  uint16_t words[kCap][kCap];
  uint8_t present[kCap][kCap];
  int cols, rows, origin_col, scroll_y;
  uint8_t valid;
};

struct WsShadowLayer {
  // The setters raise request; frame_layer moves it to active and clears it.
  uint8_t request, active, wide, periodic_fold;
  uint8_t origin_valid;
  int32_t direction;
  uint8_t tile_shift;
  // The origin is the layer's pixel position in the world and selects map cells; the scroll is its
  // position in the tilemap and selects VRAM words. They are equal unless WsShadowSetScroll sets
  // them apart.
  int32_t origin_x, origin_y, scroll_x, scroll_y;
  WsShadowWorldProvider provider;
  void* provider_context;
  uint8_t provider_on_screen;
  WsShadowVramFilter filter;
  void* filter_data;
  uint16_t tilemap_base;
  uint16_t* map;
  // A map word means something only while its known bit is set. The guess bit marks words from
  // WsShadowPrefillTile, which a later prefill may replace.
  uint64_t* known;
  uint64_t* guess;
  // Low byte of the frame counter at the last VRAM write to the cell; 0 means no write is
  // recorded.
  uint8_t* stamps;
  int32_t blank;  // tile + 1, 0 none
  uint8_t retain;
  int32_t capture_cols, west_keep, east_keep, respect;
  uint8_t reject_east_echo;
  uint8_t have_prev_origin;
  int32_t prev_origin_row;
  // Tilemap base that the retained columns came from; a different base makes them worthless.
  uint16_t history_base;
  uint8_t history_base_valid;
  Capture prev;
  const uint16_t* vram;
  FoldEntry fold[32];
};

WsShadowLayer s_layers[2];
uint64_t s_marginStats[2][kWsStatCount];
Capture s_capture;  // this frame's, one layer at a time
uint32_t s_ylog_lines = 0;

inline WsShadowLayer* layer_at(int layer) { return layer == 0 || layer == 1 ? &s_layers[layer] : nullptr; }

// In range means 0 <= column < 4,096 and 0 <= row < 1,024; positions go
// negative with negative origins and blocks moved left of block 0.
inline bool in_range(int column, int row) {
  return static_cast<unsigned>(column) < unsigned{kCols} && static_cast<unsigned>(row) < unsigned{kRows};
}
// The column fills the low 12 bits, so callers must check in_range first: column 4,096 of row 0
// would land on column 0 of row 1.
inline uint32_t cell(int column, int row) { return static_cast<uint32_t>(column) | static_cast<uint32_t>(row) << 12; }
inline bool bit(const uint64_t* bits, uint32_t i) { return (bits[i >> 6] >> (i & 63)) & 1; }
inline void set_bit(uint64_t* bits, uint32_t i) { bits[i >> 6] |= uint64_t{1} << (i & 63); }
inline void clear_bit(uint64_t* bits, uint32_t i) { bits[i >> 6] &= ~(uint64_t{1} << (i & 63)); }

inline bool known(const WsShadowLayer& L, int column, int row) { return bit(L.known, cell(column, row)); }

// Stores the word and marks the cell known; a guess keeps its guess bit.
inline void cell_write(WsShadowLayer& L, int column, int row, uint16_t word, bool as_guess = false) {
  const uint32_t i = cell(column, row);
  L.map[i] = word;
  set_bit(L.known, i);
  if (as_guess) set_bit(L.guess, i);
  else clear_bit(L.guess, i);
}

// Clears only the known bit; the word stays in the map, but lookups treat the cell as missing
// until it is written again.
inline void forget(WsShadowLayer& L, int column, int row) { clear_bit(L.known, cell(column, row)); }

// The words themselves need no clearing, because they are not used without their known bits.
void clear_contents(WsShadowLayer& L) {
  if (!L.map) return;
  memset(L.known, 0, kBitWords * sizeof(uint64_t));
  memset(L.guess, 0, kBitWords * sizeof(uint64_t));
  memset(L.stamps, 0, kCells);
}

// All four arrays or none: if one allocation fails, the rest are freed and the whole layer returns
// to its defaults, settings included. The map pointer alone therefore tells whether storage
// exists.
bool allocate(WsShadowLayer& L) {
  if (L.map) return true;
  L.map = static_cast<uint16_t*>(calloc(kCells, sizeof(uint16_t)));
  L.known = static_cast<uint64_t*>(calloc(kBitWords, sizeof(uint64_t)));
  L.guess = static_cast<uint64_t*>(calloc(kBitWords, sizeof(uint64_t)));
  L.stamps = static_cast<uint8_t*>(calloc(kCells, 1));
  if (L.map && L.known && L.guess && L.stamps) return true;
  free(L.map);
  free(L.known);
  free(L.guess);
  free(L.stamps);
  L = WsShadowLayer{};
  return false;
}

// Prefills and forced tiles pass through here with world rows. Retaining layers are refused
// because their map rows are counted from the top of the picture; they have the west viewport
// calls instead.
inline bool reachable(const WsShadowLayer& L) { return !L.retain && L.map && (L.active || L.request); }

// The game wrote the cell within the respected frames.
inline bool recently_written(const WsShadowLayer& L, int column, int row) {
  if (L.respect == 0) return false;
  const uint8_t s = L.stamps[cell(column, row)];
  // The byte subtraction survives the counter's wrap: a stamp of 250 seen at counter 3 gives an
  // age of 9 frames.
  return s != 0 && static_cast<uint8_t>(static_cast<uint8_t>(snes_frame_counter) - s) <= L.respect;
}

// Force rule: the cell is written unless the game wrote it recently.
void force(WsShadowLayer& L, int column, int row, uint16_t word) {
  if (!reachable(L) || !in_range(column, row) || recently_written(L, column, row)) return;
  cell_write(L, column, row, word);
}

inline int sign(int v) { return (v > 0) - (v < 0); }
inline bool present(uint16_t w) { return w != 0x0DAE && (w & 0xFDFF) != 0; }
// The same test as present(), written out: 0, 0x0200 and 0x0DAE count as empty.
inline bool non_blank(uint16_t w) { return w != 0 && w != 0x0200 && w != 0x0DAE; }

// Present cells per row of a capture's first `rows` rows; returns the total.
int row_counts(const Capture& c, int rows, int* counts) {
  int total = 0;
  for (int r = 0; r < rows; ++r) {
    int n = 0;
    for (int h = 0; h < c.cols; ++h) n += c.present[h][r];
    counts[r] = n;
    total += n;
  }
  return total;
}

// The last row holding at least 5 present cells and at least as many as any
// row above it; else the last row with any; -1 when empty.
int deck_row(const int* counts, int rows) {
  int deck = -1, most = 0, last = -1;
  for (int r = 0; r < rows; ++r) {
    // Counts of 0, 6, 6, 5 give row 2: the tie moves down to the later row, and the 5 is below the
    // maximum so far.
    if (counts[r] >= 5 && counts[r] >= most) deck = r;
    most = std::max(most, counts[r]);
    if (counts[r] > 0) last = r;
  }
  return deck >= 0 ? deck : last;
}

// Agreement of the current capture with the previous one shifted by d rows
// over world columns [m0, m1): 2 per equal pair, 1 per differing pair of
// present cells; -1 with fewer than 16 pairs where either side is present.
int correlation(const Capture& cur, int oc, const Capture& prev, int m0, int m1, int d) {
  // Row r now is compared with row r + d before, so a positive d means the picture moved up. The
  // limits keep both rows inside their captures; the caller must keep m0 and m1 inside both column
  // ranges.
  const int r0 = std::max(0, -d), r1 = std::min(cur.rows, prev.rows - d);
  int score = 0, pairs = 0;
  for (int m = m0; m < m1; ++m) {
    const uint16_t* cw = cur.words[m - oc];
    const uint8_t* cp = cur.present[m - oc];
    const uint16_t* pw = prev.words[m - prev.origin_col];
    const uint8_t* pp = prev.present[m - prev.origin_col];
    for (int r = r0; r < r1; ++r) {
      const unsigned a = cp[r], b = pp[r + d], both = a & b;
      pairs += a | b;
      score += both + (both & (cw[r] == pw[r + d]));
    }
  }
  return pairs < 16 ? -1 : score;
}

bool ylog_on() {
  const char* v = getenv("VARLUNE_WS_YLOG");
  return v && v[0] == '1';
}

// Retain mode after the capture: estimate the vertical move, shift and extend
// the kept columns west of the camera, store the capture.
void retain_update(WsShadowLayer& L, int W0, int W1, int W, int R) {
  // In this mode the map's columns are world columns, but its rows are picture rows counted from
  // the top of the capture. Kept columns must therefore be shifted whenever the picture moves
  // vertically, or they would no longer line up with the screen.
  Capture& cur = s_capture;
  Capture& prev = L.prev;
  const int s = L.tile_shift, T = 1 << s;
  const int oc = L.origin_x >> s, orow = L.origin_y >> s;
  const int fine = L.scroll_y & (T - 1);

  // True when the fine scroll jumps across a tile boundary, such as from 6 to 1 with 8-pixel
  // tiles. The capture's top row may then have changed through scrolling alone, so the estimates
  // that compare captures are skipped.
  const bool wrap = prev.valid && [&] {
    const int pf = prev.scroll_y & (T - 1);
    return (pf >= T - 3 && fine < 3) || (fine >= T - 3 && pf < 3);
  }();
  int cur_counts[kCap] = {}, prev_counts[kCap] = {};
  const int cur_total = row_counts(cur, R, cur_counts);
  const int ldeck = deck_row(cur_counts, R);
  int world_dty = 0;
  if (L.have_prev_origin) {
    const int d = orow - L.prev_origin_row;
    // More than 8 rows at once is treated as a jump, not as movement to follow.
    world_dty = d >= -8 && d <= 8 ? d : 0;
  }

  int est = 0, mass = 0, reveal = 0, deck_d = 0, best = -1, id = -1;
  if (prev.valid && !wrap) {
    // Correlation over the columns both captures hold.
    const int m0 = std::max(prev.origin_col, oc), m1 = std::min(oc + W, prev.origin_col + prev.cols);
    if (m1 - m0 >= 4 && prev.rows > 0 && prev.cols > 0 && W0 > 0) {
      int best_d = 0;
      best = INT_MIN;
      for (int d = -8; d <= 8; ++d) {
        const int score = correlation(cur, oc, prev, m0, m1, d);
        if (score > best) best = score, best_d = d;
        if (d == 0) id = score;
      }
      // A shift has to beat the unshifted score by 2, unless the unshifted one had too few pairs
      // to count. With 40 unshifted, 41 is ignored and 42 is accepted.
      if (best_d != 0 && best >= 0 && (id < 0 || best >= id + 2)) est = best_d;
    }
    // Row profiles.
    const int prev_rows = std::min(prev.rows, kCap);
    const int prev_total = row_counts(prev, prev_rows, prev_counts);
    if (prev_total >= 8 && cur_total >= 8) {
      int sums[17] = {}, best_d = -8;
      for (int d = -8; d <= 8; ++d) {
        // Sums the overlap of the two row profiles at shift d. Only counts matter, not tile words,
        // so this still works when the tiles themselves have changed.
        int sum = 0;
        for (int r = 0; r < R; ++r)
          if (r + d >= 0 && r + d < prev_rows) sum += std::min(prev_counts[r + d], cur_counts[r]);
        sums[d + 8] = sum;
        if (sum > sums[best_d + 8]) best_d = d;
      }
      // If 8 cells stood in row 10 and now stand in row 9, shift 1 scores 8 against 0 unshifted,
      // and mass becomes 1. A lead of less than 3 is ignored.
      if (best_d != 0 && sums[best_d + 8] >= sums[8] + 3) mass = sign(best_d);
      // Newly revealed rows at the top or bottom, else the centre of mass.
      if (prev_rows >= 3) {
        const int top = cur_counts[0] + cur_counts[1], prev_top = prev_counts[0] + prev_counts[1];
        const int bottom = cur_counts[R - 2] + cur_counts[R - 1];
        const int prev_bottom = prev_counts[prev_rows - 2] + prev_counts[prev_rows - 1];
        // New cells in the top two rows mean the picture moved down, hence -1; new cells at the
        // bottom mean it moved up.
        if (top >= 3 && top >= prev_top + 2) {
          reveal = -1;
        } else if (bottom >= 3 && bottom >= prev_bottom + 2) {
          reveal = 1;
        } else {
          auto mean = [](const int* counts, int rows, int total) {
            int moment = 0;
            for (int r = 0; r < rows; ++r) moment += counts[r] * r;
            // Mean row rounded to the nearest whole: 8 cells with a moment of 20 give 48 / 16 = 3.
            // The total cannot be 0 here, since both captures hold at least 8 present cells.
            return (total + 2 * moment) / (2 * total);
          };
          reveal = sign(mean(prev_counts, prev_rows, prev_total) - mean(cur_counts, R, cur_total));
        }
      }
    }
    const int prev_deck = deck_row(prev_counts, prev_rows);
    // Going from row 20 to row 19 gives 1, the same sign convention as the other estimates.
    if (prev_deck >= 0 && ldeck >= 0) deck_d = sign(prev_deck - ldeck);
    // Where the correlation is usable, a reveal stands only if some shift beats no shift by more
    // than 2.
    if (!(best < 0 || id < 0 || best > id + 2)) reveal = 0;
  }

  // The first estimate that is not zero wins, and the result is one row at most: 1 moves the kept
  // columns up, -1 down. With east echoes rejected, only deck_d and mass can move them.
  int apply = 0;
  if (!wrap && deck_d != 0) {
    apply = deck_d;
  } else if (!wrap && mass != 0) {
    apply = mass;
  } else if (!L.reject_east_echo && !wrap && (reveal != 0 || est != 0)) {
    apply = reveal != 0 ? reveal : sign(est);
  } else if (world_dty != 0 && prev.valid && !L.reject_east_echo) {
    // The game's own vertical move, taken when the leading columns agree
    // better shifted than not.
    const int m0 = std::max(prev.origin_col, oc);
    const int m1 = std::min(oc + std::min(W1, 4), prev.origin_col + prev.cols);
    int shifted = -1, unshifted = -1;
    if (m1 - m0 >= 4) {
      shifted = correlation(cur, oc, prev, m0, m1, world_dty);
      unshifted = correlation(cur, oc, prev, m0, m1, 0);
    }
    // An unshifted score of -1 means there was too little to compare, and then the world move is
    // accepted unchecked.
    if (unshifted == -1 || unshifted < shifted) apply = sign(world_dty);
  }

  // Needs VARLUNE_WS_YLOG to begin with 1. The first 16 updates are logged whatever they hold,
  // later ones only if some value is not zero, up to 200 lines.
  if (ylog_on() && s_ylog_lines < 200 &&
      (est || mass || reveal || deck_d || world_dty || apply || s_ylog_lines < 16)) {
    ++s_ylog_lines;
    fprintf(stderr,
            "[ws_ylog] est=%d mass=%d reveal=%d deck_d=%d world_dty=%d apply=%d ldeck=%d best=%d id=%d wy=%u sy=%u "
            "wrap=%d\n",
            est, mass, reveal, deck_d, world_dty, apply, ldeck, best, id, static_cast<unsigned>(L.origin_y),
            static_cast<unsigned>(L.scroll_y), wrap ? 1 : 0);
  }

  // A west_keep of 0 stands for 12 columns. The kept window is [oc - K, oc), cut off at the edges
  // of the map.
  const int K = L.west_keep ? L.west_keep : 12;
  const int k0 = std::max(oc - K, 0), k1 = std::min(oc, kCols);
  // Capture column that mirrors k at the picture's left edge: with oc 100, column 99 maps to 0 and
  // column 97 to 2.
  auto mirror_col = [&](int k) { return std::clamp(oc - 1 - k, 0, W - 1); };

  if (apply != 0) {
    for (int k = k0; k < k1; ++k) {
      uint16_t words[kCap];
      bool was[kCap];
      // The whole column is read and forgotten before anything is written back, so the shift
      // cannot overwrite a row it still needs. Rows whose source lies outside the picture stay
      // unknown.
      for (int r = 0; r < R; ++r) {
        words[r] = L.map[cell(k, r)];
        was[r] = known(L, k, r);
        forget(L, k, r);
      }
      for (int r = 0; r < R; ++r) {
        const int from = r + apply;
        if (from >= 0 && from < R && was[from]) cell_write(L, k, r, words[from]);
      }
    }
    // The shift leaves one row empty: the top one after a move down, the bottom one after a move
    // up.
    const int exposed = apply < 0 ? 0 : R - 1;
    for (int k = k0; k < k1; ++k) {
      bool any = false;
      for (int r = 0; r < R && !any; ++r) any = known(L, k, r);
      // A column with nothing known is left alone, so tiles are not invented where no history
      // exists.
      if (!any || known(L, k, exposed)) continue;
      const int j = mirror_col(k);
      if (cur.present[j][exposed] && non_blank(cur.words[j][exposed])) {
        cell_write(L, k, exposed, cur.words[j][exposed]);
        continue;
      }
      // Walks from the exposed row into the column and stops at the first known cell, copying it
      // only if it is not blank.
      for (int r = apply < 0 ? 1 : R - 2; r >= 0 && r < R; r -= apply) {
        if (!known(L, k, r)) continue;
        const uint16_t w = L.map[cell(k, r)];
        if (non_blank(w)) cell_write(L, k, exposed, w);
        break;
      }
    }
  }

  // Extend kept columns up and down from the capture column that matches them.
  uint32_t present_rows[kCap] = {};
  // One bit per row; a capture has at most 29 rows, so a column fits in 32 bits.
  for (int h = 0; h < W; ++h)
    for (int r = 0; r < R; ++r) present_rows[h] |= uint32_t{cur.present[h][r]} << r;
  const int scored_cols = std::min(W, 12);
  for (int k = k0; k < k1; ++k) {
    uint32_t solid = 0;  // known, non-blank rows
    for (int r = 0; r < R; ++r)
      if (known(L, k, r) && non_blank(L.map[cell(k, r)])) solid |= 1u << r;
    // The bit scans below are undefined for 0, so a column without solid cells must stop here.
    if (!solid) continue;
    const int f = __builtin_ctz(solid), l = 31 - __builtin_clz(solid);
    const uint16_t wf = L.map[cell(k, f)], wl = L.map[cell(k, l)];
    int best_score = INT_MIN, best_j = 0;
    for (int j = 0; j < scored_cols; ++j) {
      // Each solid row the capture column also fills earns 2, each one it lacks costs 1: five
      // solid rows with four matched score 7.
      const int score = 2 * __builtin_popcount(solid & present_rows[j]) - __builtin_popcount(solid & ~present_rows[j]);
      if (score > best_score) best_score = score, best_j = j;
    }
    // Below 2 no column resembles this one, and the mirrored column stands in for it.
    const bool scored = best_score >= 2;
    const int j = scored ? best_j : mirror_col(k);
    const uint32_t pj = present_rows[j];
    const int p = pj ? __builtin_ctz(pj) : -1, q = pj ? 31 - __builtin_clz(pj) : -1;
    // True when the matched column reaches higher than the kept one. Rows p to f - 1 are then
    // filled, and where the capture has a hole the kept column's own top word closes it.
    const bool upper = scored && p >= 0 && p < f;
    if (cur.present[j][f] || upper) {
      for (int r = upper ? p : 0; r < f; ++r) {
        if (known(L, k, r)) continue;
        if (cur.present[j][r] && non_blank(cur.words[j][r])) cell_write(L, k, r, cur.words[j][r]);
        else if (upper && non_blank(wf)) cell_write(L, k, r, wf);
      }
    }
    // The same extension downwards from the last solid row, left out entirely when east echoes are
    // rejected.
    if (!L.reject_east_echo) {
      const bool lower = scored && q > l;
      if (lower || cur.present[j][l]) {
        for (int r = l + 1; r <= (lower ? q : R - 1); ++r) {
          if (known(L, k, r)) continue;
          if (cur.present[j][r] && non_blank(cur.words[j][r])) cell_write(L, k, r, cur.words[j][r]);
          else if (lower && non_blank(wl)) cell_write(L, k, r, wl);
        }
      }
    }
  }

  L.prev_origin_row = orow;
  L.have_prev_origin = 1;

  // Store the capture; with east echoes rejected, a column past the screen
  // that repeats one on screen is the tilemap wrapping, not the world.
  const int screen_cols = 256 >> s, echo_cols = std::min(screen_cols, kCap);
  bool echo[kCap] = {};
  if (L.reject_east_echo)
    for (int h = screen_cols; h < W; ++h)
      for (int e = 0; e < echo_cols && !echo[h]; ++e) echo[h] = !memcmp(cur.words[h], cur.words[e], R * sizeof(uint16_t));
  // Row by row: a row of the map is one stretch of memory.
  for (int r = 0; r < R; ++r)
    for (int h = 0; h < W; ++h) {
      const int m = oc + h;
      if (m < 0 || m >= kCols) continue;
      if (echo[h]) forget(L, m, r);
      else cell_write(L, m, r, cur.words[h][r]);
    }
  // The raw capture is stored, echo columns included, because the next frame compares captures and
  // not the map.
  memcpy(prev.words, cur.words, sizeof(cur.words));
  memcpy(prev.present, cur.present, sizeof(cur.present));
  prev.cols = W;
  prev.rows = R;
  prev.origin_col = oc;
  prev.scroll_y = L.scroll_y;
  prev.valid = 1;

  // Forget a band of columns around the kept window and the capture.
  const int E = std::max(L.east_keep, 0);
  // With oc 100, K 12, W 32 and no east columns, 88 to 131 are kept, while 72 to 87 and 132 to 139
  // are forgotten. Columns the camera leaves behind pass through these bands as it moves.
  const int keep0 = oc - K, keep1 = oc + W + E;
  for (int m = std::max(keep0 - 16, 0); m < std::min(keep1 + 8, kCols); ++m) {
    if (m >= keep0 && m < keep1) continue;
    for (int r = 0; r < R + 4; ++r) forget(L, m, r);
  }
}

void frame_layer(const Ppu* ppu, int layer) {
  WsShadowLayer& L = s_layers[layer];
  // A filter lasts only until the next frame, so WsShadowUseFilteredVram has to be called after
  // WsShadowFrame.
  L.filter = nullptr;
  L.filter_data = nullptr;
  L.active = L.request;
  L.request = 0;
  if (!L.active) return;
  const uint8_t sc = ppu->regs.bgsc[layer];
  L.wide = sc & 1;
  L.tile_shift = ((ppu->regs.bgmode >> (4 + layer)) & 1) ? 4 : 3;
  // Taken before the storage check: the periodic fold reads the tilemap
  // without any map of its own.
  const uint16_t base = static_cast<uint16_t>((sc & 0xFC) << 8);
  L.tilemap_base = base;
  if (L.periodic_fold) {
    // The cached periods are dropped each frame because the tilemap rows may have changed since
    // they were tested.
    L.vram = ppu->vram;
    memset(L.fold, 0, sizeof(L.fold));
  }
  if (!L.map) return;
  if (L.retain) {
    // Kept columns belong to one tilemap. A new base, or a return from normal mode where rows were
    // world rows, starts the history afresh.
    if (!L.history_base_valid || L.history_base != base) {
      clear_contents(L);
      L.have_prev_origin = 0;
      L.prev.valid = 0;
      L.history_base = base;
      L.history_base_valid = 1;
    }
  } else {
    L.history_base_valid = 0;
  }

  const int s = L.tile_shift, T = 1 << s;
  // A partly scrolled column adds one: origin_x 1003 with 16-pixel tiles needs 17 columns, not 16.
  // A larger capture_cols widens this further.
  const int W0 = std::max((256 >> s) + ((L.origin_x & (T - 1)) ? 1 : 0), static_cast<int>(L.capture_cols));
  // Past the tilemap's own width the columns would only repeat.
  const int W1 = std::min(W0, L.wide ? 64 : 32);
  const int W = std::min(W1, kCap);
  const int R = s == 3 ? 29 : 16;
  Capture& cap = s_capture;
  if (L.retain) {
    memset(cap.words, 0, sizeof(cap.words));
    memset(cap.present, 0, sizeof(cap.present));
    cap.cols = W;
    cap.rows = R;
  }
  // Words are read at the scroll position but stored at the origin, which lets the tilemap wrap
  // while world columns keep counting.
  const int oc = L.origin_x >> s, orow = L.origin_y >> s;
  const int sx = L.scroll_x >> s, sy = L.scroll_y >> s;
  // Row by row: a row of the map is one stretch of memory.
  for (int r = 0; r < R; ++r) {
    const int tr = sy + r;
    for (int h = 0; h < W; ++h) {
      const int tc = sx + h;
      // The second screen of a wide map starts 1,024 words on, so tile column 40 becomes 1,032; a
      // 32-column map wraps to column 8 instead.
      const uint32_t column = (tc & 31) | ((tc & 32) && L.wide ? 1024 : 0);
      const uint16_t word = ppu->vram[(base + (column | (tr & 31) << 5)) & 0x7FFF];
      if (L.retain) {
        cap.words[h][r] = word;
        cap.present[h][r] = present(word);
      } else if (in_range(oc + h, orow + r)) {
        cell_write(L, oc + h, orow + r, word);
      }
    }
  }
  if (L.retain) retain_update(L, W0, W1, W, R);
}

}  // namespace

// Forgets contents, positions and providers but keeps the storage, the blank tile and the retain
// and keep settings. The margin statistics keep counting as well.
void WsShadowReset() {
  for (WsShadowLayer& L : s_layers) {
    clear_contents(L);
    L.request = L.active = L.periodic_fold = 0;
    L.origin_valid = 0;
    L.direction = 0;
    L.have_prev_origin = 0;
    L.history_base_valid = 0;
    L.prev.valid = 0;
    L.prev.cols = L.prev.rows = 0;
    memset(L.fold, 0, sizeof(L.fold));
    L.provider = nullptr;
    L.provider_context = nullptr;
    L.provider_on_screen = 0;
  }
}

// Drops the provider and sets the scroll equal to the origin, so WsShadowSetWorldProvider and
// WsShadowSetScroll have to be called after it. The direction keeps its last value while x stands
// still.
void WsShadowSetWorld(int layer, int x, int y) {
  WsShadowLayer* L = layer_at(layer);
  if (!L) return;
  allocate(*L);
  L->request = 1;
  L->provider = nullptr;
  L->provider_on_screen = 0;
  if (L->origin_valid && x != L->origin_x) L->direction = x > L->origin_x ? 1 : -1;
  L->origin_valid = 1;
  L->origin_x = L->scroll_x = x;
  L->origin_y = L->scroll_y = y;
}

void WsShadowSetWorldProvider(int layer, WsShadowWorldProvider provider, void* context, int on_screen) {
  if (WsShadowLayer* L = layer_at(layer)) {
    L->provider = provider;
    L->provider_context = context;
    L->provider_on_screen = provider && on_screen;
  }
}

void WsShadowSetScroll(int layer, int x, int y) {
  if (WsShadowLayer* L = layer_at(layer)) L->scroll_x = x, L->scroll_y = y;
}

void WsShadowSetBlankTile(int layer, uint32_t tile) {
  // Stored plus one, so that tile word 0 can be a blank tile while 0 still means none; values from
  // 0x10000 up switch it off.
  if (WsShadowLayer* L = layer_at(layer)) L->blank = tile < 0x10000 ? static_cast<int32_t>(tile) + 1 : 0;
}

void WsShadowSetRespectGameWrites(int layer, int frames) {
  // The upper limit of 250 keeps the age comparison within one byte.
  if (WsShadowLayer* L = layer_at(layer)) L->respect = std::clamp(frames, 0, 250);
}

void WsShadowSetRetainHistory(int layer, int on) {
  if (WsShadowLayer* L = layer_at(layer)) L->retain = on != 0;
}

void WsShadowSetCaptureCols(int layer, int n) {
  if (WsShadowLayer* L = layer_at(layer)) L->capture_cols = n;
}

void WsShadowSetWestKeep(int layer, int n) {
  if (WsShadowLayer* L = layer_at(layer)) L->west_keep = std::clamp(n, 0, 32);
}

void WsShadowSetEastKeep(int layer, int n) {
  if (WsShadowLayer* L = layer_at(layer)) L->east_keep = std::clamp(n, 0, 32);
}

void WsShadowSetRejectEastEcho(int layer, int on) {
  if (WsShadowLayer* L = layer_at(layer)) L->reject_east_echo = on != 0;
}

void WsShadowSetPeriodicFold(int layer) {
  // Needs no world position and no map: the fold reads VRAM directly.
  if (WsShadowLayer* L = layer_at(layer)) L->request = L->periodic_fold = 1;
}

void WsShadowUseVram(int layer) {
  if (WsShadowLayer* L = layer_at(layer)) {
    L->request = L->active = L->periodic_fold = 0;
    L->provider = nullptr;
    L->provider_context = nullptr;
    L->provider_on_screen = 0;
    L->filter = nullptr;
    L->filter_data = nullptr;
  }
}

void WsShadowUseFilteredVram(int layer, const Ppu* ppu, WsShadowVramFilter filter, void* data) {
  WsShadowLayer* L = layer_at(layer);
  if (!L) return;
  WsShadowUseVram(layer);
  if (!ppu || !filter) return;
  L->tile_shift = ((ppu->regs.bgmode >> (4 + layer)) & 1) ? 4 : 3;
  L->filter = filter;
  L->filter_data = data;
  // Set directly and not through request, so the filter applies to lookups at once.
  L->active = 1;
}

void WsShadowOnVramWrite(uint16_t address, uint16_t word) {
  for (WsShadowLayer& L : s_layers) {
    if (L.active != 1 || !L.map) continue;
    // Addresses below the base wrap to large offsets, so the one comparison that follows rejects
    // both sides.
    const uint16_t off = static_cast<uint16_t>(address - L.tilemap_base);
    if (off >= (L.wide ? 2048 : 1024)) continue;
    const int s = L.tile_shift;
    const int oc = L.origin_x >> s;
    int column;
    if (L.wide) {
      // The 64-column map holds two world blocks; the screen written picks the
      // block next to the origin's in the direction of travel.
      int b = L.origin_x >> (s + 5);
      if (((off >> 10) & 1) != (b & 1)) b += L.direction;
      // With 8-pixel tiles and origin_x 600 the block is 2; a write to column 4 of the other
      // screen lands in world column 100 when moving right and 36 when moving left.
      column = b * 32 + (off & 31);
    } else {
      // A 32-column map holds the visible columns: the one at or right of the
      // origin column.
      column = oc + (((off & 31) - oc) & 31);
    }
    const int r0 = L.origin_y >> s;
    // First row at or below the origin's that shares the tilemap row: with r0 40, tilemap row 3
    // becomes world row 67.
    const int row = r0 + (((off >> 5) - r0) & 31);
    if (!in_range(column, row)) continue;
    cell_write(L, column, row, word);
    if (L.respect) L.stamps[cell(column, row)] = static_cast<uint8_t>(snes_frame_counter);
  }
}

void WsShadowFrame(const Ppu* ppu) {
  if (!ppu) return;
  // The layers must run one after the other, because they share s_capture.
  frame_layer(ppu, 0);
  frame_layer(ppu, 1);
}

void WsShadowPrefillTile(int layer, int column, int row, uint16_t word) {
  WsShadowLayer* L = layer_at(layer);
  if (!L || !reachable(*L)) return;
  uint64_t* stats = s_marginStats[layer];
  ++stats[kWsPrefills];
  if (!in_range(column, row)) return;
  const uint32_t i = cell(column, row);
  // Fills unknown cells and replaces earlier guesses, but leaves alone words that were captured,
  // forced or written by the game.
  if (!bit(L->known, i)) {
    cell_write(*L, column, row, word, true);
  } else if (L->map[i] != word && bit(L->guess, i)) {
    cell_write(*L, column, row, word, true);
    ++stats[kWsGuessesReplaced];
  }
}

void WsShadowForceTile(int layer, int column, int row, uint16_t word) {
  if (WsShadowLayer* L = layer_at(layer)) force(*L, column, row, word);
}

namespace {

bool west_viewport_cell(const WsShadowLayer& L, int column, int row) {
  if (!L.retain || !L.map) return false;
  const int s = L.tile_shift;
  // The row is a picture row, as in retain_update, and the column must lie left of the camera;
  // columns from the origin on are captured anew each frame.
  return in_range(column, row) && column < (L.origin_x >> s) && row < (s == 4 ? 16 : 29);
}

}  // namespace

void WsShadowForceWestViewportTile(int layer, int column, int row, uint16_t word) {
  WsShadowLayer* L = layer_at(layer);
  if (L && west_viewport_cell(*L, column, row)) cell_write(*L, column, row, word);
}

void WsShadowPrefillWestViewportTile(int layer, int column, int row, uint16_t word) {
  WsShadowLayer* L = layer_at(layer);
  if (L && west_viewport_cell(*L, column, row) && !known(*L, column, row)) cell_write(*L, column, row, word);
}

void WsShadowInvalidateTile(int layer, int column, int row) {
  WsShadowLayer* L = layer_at(layer);
  if (L && L->map && in_range(column, row)) forget(*L, column, row);
}

bool WsShadowLookupWorldTile(int layer, int column, int row, uint16_t* word) {
  const WsShadowLayer* L = layer_at(layer);
  // Guesses count as known here; WsShadowDebugCell tells them apart by returning 2 instead of 1.
  if (!L || !L->map || !in_range(column, row) || !known(*L, column, row)) return false;
  if (word) *word = L->map[cell(column, row)];
  return true;
}

int WsShadowDebugCell(int layer, int column, int row, uint16_t* word) {
  const WsShadowLayer* L = layer_at(layer);
  if (!L || !L->map || !in_range(column, row) || !known(*L, column, row)) return 0;
  const uint32_t i = cell(column, row);
  if (word) *word = L->map[i];
  return bit(L->guess, i) ? 2 : 1;
}

void WsShadowGetMarginStats(int layer, uint64_t out[kWsStatCount]) {
  if (layer_at(layer)) memcpy(out, s_marginStats[layer], sizeof(s_marginStats[0]));
  else memset(out, 0, sizeof(s_marginStats[0]));
}

bool WsShadowLayerActive(int layer) {
  const WsShadowLayer* L = layer_at(layer);
  // A request alone is not enough: if the map could not be allocated and neither filter nor fold
  // is set, the layer counts as inactive.
  return L && L->active && (L->filter || L->periodic_fold || L->map);
}

int WsShadowWorldX(int layer) { return layer_at(layer) ? s_layers[layer].origin_x : 0; }
int WsShadowWorldY(int layer) { return layer_at(layer) ? s_layers[layer].origin_y : 0; }
int WsShadowScrollX(int layer) { return layer_at(layer) ? s_layers[layer].scroll_x : 0; }
int WsShadowScrollY(int layer) { return layer_at(layer) ? s_layers[layer].scroll_y : 0; }

int WsShadowPresentWorldY(int layer) {
  const WsShadowLayer* L = layer_at(layer);
  if (!L) return 0;
  // Retained rows follow the picture, so the scroll is the vertical position that matches them.
  return L->retain ? L->scroll_y : L->origin_y;
}

int FoldRowPeriod(int layer, int row, int key) {
  WsShadowLayer* L = layer_at(layer);
  if (!L || !L->vram) return 0;
  row &= 31;
  key &= 63;
  FoldEntry& e = L->fold[row];
  // A period of 0 is cached too, so a row that does not repeat is tested once per key until the
  // frame clears the table.
  if (e.valid && e.key == key) return e.period;
  auto tile = [&](int c) {
    c &= 63;
    return L->vram[(L->tilemap_base + ((c & 32) << 5) + row * 32 + (c & 31)) & 0x7FFF];
  };
  int period = 0;
  for (int p : kFoldPeriods) {
    bool holds = true;
    // Compares only within the 32 columns from key on: period 4 makes 28 comparisons, the last
    // between key + 27 and key + 31.
    for (int c = key; c <= key + 31 - p && holds; ++c) holds = tile(c) == tile(c + p);
    if (holds) {
      period = p;
      break;
    }
  }
  e = FoldEntry{1, static_cast<uint8_t>(key), static_cast<uint8_t>(period)};
  return period;
}

namespace {

// No known cell: a fold of the tilemap row, the blank tile or the VRAM tile.
[[gnu::noinline]] uint16_t unknown_tile(WsShadowLayer& L, int layer, int x, uint16_t hscroll, uint16_t address,
                                        uint16_t word) {
  uint64_t* const stats = s_marginStats[layer];
  const bool left = x < 0;
  // Each miss goes on to count as a fold hit, a blank or a fallback, except where the fold finds
  // the tile inside the written columns.
  ++stats[left ? kWsLeftMapMisses : kWsRightMapMisses];
  if (L.periodic_fold && L.vram) {
    const int s = L.tile_shift;
    const int off = static_cast<uint16_t>(address - L.tilemap_base);
    if (off < 2048) {
      const int c = hscroll >> s;
      const int row = (off >> 5) & 31;
      if (const int p = FoldRowPeriod(layer, row, c & 63)) {
        // Distance from the first visible column, modulo 64. As 64 is a multiple of every period,
        // columns to the left stay in phase: with c 10 and period 4, column 7 gives 61 and column
        // 47 gives 37, and both read column 11.
        const int rel = ((off >= 1024 ? 32 : 0) - c + (off & 31)) & 63;
        if (rel < 32) return word;  // inside the columns the game wrote
        const int k = rel % p + c;
        ++stats[left ? kWsLeftFoldHits : kWsRightFoldHits];
        return L.vram[(L.tilemap_base + ((k & 32) << 5) + row * 32 + (k & 31)) & 0x7FFF];
      }
    }
  }
  if (L.blank) {
    ++stats[left ? kWsLeftBlanks : kWsRightBlanks];
    return static_cast<uint16_t>(L.blank - 1);
  }
  ++stats[left ? kWsLeftFallbacks : kWsRightFallbacks];
  return word;
}

inline uint16_t map_tile(WsShadowLayer& L, int layer, int x, int wx, int wy, uint16_t hscroll, uint16_t address,
                         uint16_t word) {
  // Negative world positions have no cell and count as misses.
  if (L.map && wx >= 0 && wy >= 0) {
    const int c = wx >> L.tile_shift, r = wy >> L.tile_shift;
    if (in_range(c, r)) {
      const uint32_t i = cell(c, r);
      if (bit(L.known, i)) {
        ++s_marginStats[layer][x < 0 ? kWsLeftMapHits : kWsRightMapHits];
        return L.map[i];
      }
    }
  }
  return unknown_tile(L, layer, x, hscroll, address, word);
}

// The provider's tile, where it gives one; else the map's.
[[gnu::noinline]] uint16_t provided_tile(WsShadowLayer& L, int layer, int x, int bg_y, uint16_t hscroll,
                                         uint16_t address, uint16_t word) {
  const int s = L.tile_shift;
  // True as soon as one pixel column of the tile lies within 0 to 255.
  const bool on_screen = x < 256 && x + (1 << s) > 0;
  if (on_screen && !L.provider_on_screen) return word;
  const int W = (L.wide ? 64 : 32) << s;
  // Signed distance of this line's scroll from the layer's, taken the short way round the tilemap.
  // In a 512-pixel map, hscroll 4 against scroll_x 508 gives 8, not -504.
  int dx = (static_cast<int>(hscroll) - L.scroll_x) % W;
  if (dx < 0) dx += W;
  if (dx >= W / 2) dx -= W;
  const int wx = L.origin_x + x + dx;
  const int dy = (bg_y - L.scroll_y) & 1023;
  const int wy = L.origin_y + (dy >= 512 ? dy - 1024 : dy);
  int result = 0;
  uint16_t out = 0;
  if (wx >= 0 && wy >= 0) result = L.provider(L.provider_context, wx >> s, wy >> s, &out);
  // Result 2 is drawn anywhere and 3 only in the margins. Result 1 is offered to the map, and the
  // others leave margin tiles to the map; on screen both keep the VRAM word.
  if (result == 2 || (result == 3 && !on_screen)) return out;
  if (on_screen) return word;
  if (result == 1) {
    const int c = wx >> s, r = wy >> s;
    force(L, c, r, out);
    ++s_marginStats[layer][x < 0 ? kWsLeftMapHits : kWsRightMapHits];
    // The cell is read back because force() may have refused: a recent game write then wins over
    // the provider's tile.
    return L.map && in_range(c, r) && known(L, c, r) ? L.map[cell(c, r)] : out;
  }
  return map_tile(L, layer, x, wx, wy, hscroll, address, word);
}

}  // namespace

uint16_t WsShadowTile(int layer, int x, int bg_y, uint16_t hscroll, uint16_t address, uint16_t word) {
  if (static_cast<unsigned>(layer) > 1u) return word;
  WsShadowLayer& L = s_layers[layer];
  const int T = 1 << L.tile_shift;
  if (L.filter) return x < 256 && x + T > 0 ? word : L.filter(L.filter_data, address, word, hscroll);
  if (!L.active) return word;
  // Tiles wholly on screen keep the game's word; those crossing an edge are looked up like margin
  // tiles.
  if (x >= 0 && x + T <= 256 && !L.provider_on_screen) return word;
  if (L.provider && !L.retain) return provided_tile(L, layer, x, bg_y, hscroll, address, word);
  const int rows = (bg_y - L.scroll_y) & 1023;
  // Retained rows start at the capture's top, so only the fine scroll is added: scroll_y 13 and
  // bg_y 19 with 8-pixel tiles give 5 + 6 = 11, picture row 1.
  const int wy = L.retain ? (L.scroll_y & (T - 1)) + rows : L.origin_y + rows;
  return map_tile(L, layer, x, L.origin_x + x, wy, hscroll, address, word);
}

void WsShadowTileRow(int layer, int x, int n, int bg_y, uint16_t hscroll, const uint16_t* addresses,
                     uint16_t* words) {
  if (static_cast<unsigned>(layer) > 1u) return;
  WsShadowLayer& L = s_layers[layer];
  // A filter or provider has to be asked tile by tile, and an inactive layer gets its words back
  // unchanged; WsShadowTile handles all three.
  if (L.filter || !L.active || (L.provider && !L.retain)) {
    for (int k = 0; k < n; ++k) words[k] = WsShadowTile(layer, x + 8 * k, bg_y, hscroll, addresses[k], words[k]);
    return;
  }
  // Only the map: every tile of the row reads the same row of cells.
  const int s = L.tile_shift, T = 1 << s;
  const int rows = (bg_y - L.scroll_y) & 1023;
  const int wy = L.retain ? (L.scroll_y & (T - 1)) + rows : L.origin_y + rows;
  const int r = wy >> s;
  const bool row_in = L.map && wy >= 0 && r < kRows;
  const bool ask_inside = L.provider_on_screen;
  uint64_t hits[2] = {};
  for (int k = 0; k < n; ++k) {
    // Entries are 8 pixels apart whatever the tile size, so with 16-pixel tiles two neighbours can
    // read the same cell.
    const int xk = x + 8 * k;
    if (xk >= 0 && xk + T <= 256 && !ask_inside) continue;
    const int wx = L.origin_x + xk;
    if (row_in && wx >= 0 && (wx >> s) < kCols) {
      const uint32_t i = cell(wx >> s, r);
      if (bit(L.known, i)) {
        ++hits[xk < 0];
        words[k] = L.map[i];
        continue;
      }
    }
    words[k] = unknown_tile(L, layer, xk, hscroll, addresses[k], words[k]);
  }
  // Hits are gathered in locals and added once per row, while misses are counted in unknown_tile
  // as they occur.
  s_marginStats[layer][kWsRightMapHits] += hits[0];
  s_marginStats[layer][kWsLeftMapHits] += hits[1];
}

void WsShadowExtendEdges() {}
void WsShadowExtendSolidEdges() {}
void WsShadowContinueSeam() {}
