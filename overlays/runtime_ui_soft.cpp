// The settings menu drawn in software over the host's frame with a 5x7 font,
// and pointer presses mapped back onto the menu's operations.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/ui/theme.h"
#include "overlays/runtime_ui_state.h"

namespace {

// Row r of a glyph is bits 5r..5r+4; bit 4 is the leftmost column.
constexpr uint64_t G(uint64_t r0, uint64_t r1, uint64_t r2, uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6) {
  // Seven rows of five bits take 35 bits, hence the 64-bit type. A row value has to stay below 32,
  // or it would spill into the next row. For '-', the full row 3 lands in bits 15..19.
  return r0 | r1 << 5 | r2 << 10 | r3 << 15 | r4 << 20 | r5 << 25 | r6 << 30;
}

// Shared with the '?' entry of the table, so a character without a glyph shows up as a question
// mark.
constexpr uint64_t kFallbackGlyph = G(0b01110, 0b10001, 0b00010, 0b00100, 0b00100, 0b00000, 0b00100);

// Codes 32 ('space') to 95 ('_').
constexpr uint64_t kGlyphs[64] = {
    G(0, 0, 0, 0, 0, 0, 0),
    G(0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b00000, 0b00100),  // !
    G(0b01010, 0b01010, 0b01010, 0, 0, 0, 0),                          // "
    G(0b01010, 0b01010, 0b11111, 0b01010, 0b11111, 0b01010, 0b01010),  // #
    G(0b00100, 0b01111, 0b10100, 0b01110, 0b00101, 0b11110, 0b00100),  // $
    G(0b11000, 0b11001, 0b00010, 0b00100, 0b01000, 0b10011, 0b00011),  // %
    G(0b01100, 0b10010, 0b10100, 0b01000, 0b10101, 0b10010, 0b01101),  // &
    G(0b00100, 0b00100, 0b01000, 0, 0, 0, 0),                          // '
    G(0b00010, 0b00100, 0b01000, 0b01000, 0b01000, 0b00100, 0b00010),  // (
    G(0b01000, 0b00100, 0b00010, 0b00010, 0b00010, 0b00100, 0b01000),  // )
    G(0b00000, 0b00100, 0b10101, 0b01110, 0b10101, 0b00100, 0b00000),  // *
    G(0b00000, 0b00100, 0b00100, 0b11111, 0b00100, 0b00100, 0b00000),  // +
    G(0, 0, 0, 0, 0b01100, 0b00100, 0b01000),                          // ,
    G(0, 0, 0, 0b11111, 0, 0, 0),                                      // -
    G(0, 0, 0, 0, 0, 0b01100, 0b01100),                                // .
    G(0b00000, 0b00001, 0b00010, 0b00100, 0b01000, 0b10000, 0b00000),  // /
    G(0b01110, 0b10001, 0b10011, 0b10101, 0b11001, 0b10001, 0b01110),  // 0
    G(0b00100, 0b01100, 0b00100, 0b00100, 0b00100, 0b00100, 0b01110),  // 1
    G(0b01110, 0b10001, 0b00001, 0b00010, 0b00100, 0b01000, 0b11111),  // 2
    G(0b11111, 0b00010, 0b00100, 0b00010, 0b00001, 0b10001, 0b01110),  // 3
    G(0b00010, 0b00110, 0b01010, 0b10010, 0b11111, 0b00010, 0b00010),  // 4
    G(0b11111, 0b10000, 0b11110, 0b00001, 0b00001, 0b10001, 0b01110),  // 5
    G(0b00110, 0b01000, 0b10000, 0b11110, 0b10001, 0b10001, 0b01110),  // 6
    G(0b11111, 0b00001, 0b00010, 0b00100, 0b01000, 0b01000, 0b01000),  // 7
    G(0b01110, 0b10001, 0b10001, 0b01110, 0b10001, 0b10001, 0b01110),  // 8
    G(0b01110, 0b10001, 0b10001, 0b01111, 0b00001, 0b00010, 0b01100),  // 9
    G(0, 0b01100, 0b01100, 0, 0b01100, 0b01100, 0),                    // :
    G(0, 0b01100, 0b01100, 0, 0b01100, 0b00100, 0b01000),              // ;
    G(0b00010, 0b00100, 0b01000, 0b10000, 0b01000, 0b00100, 0b00010),  // <
    G(0, 0, 0b11111, 0, 0b11111, 0, 0),                                // =
    G(0b01000, 0b00100, 0b00010, 0b00001, 0b00010, 0b00100, 0b01000),  // >
    kFallbackGlyph,                                                    // ?
    G(0b01110, 0b10001, 0b00001, 0b01101, 0b10101, 0b10101, 0b01110),  // @
    G(0b01110, 0b10001, 0b10001, 0b11111, 0b10001, 0b10001, 0b10001),  // A
    G(0b11110, 0b10001, 0b10001, 0b11110, 0b10001, 0b10001, 0b11110),  // B
    G(0b01110, 0b10001, 0b10000, 0b10000, 0b10000, 0b10001, 0b01110),  // C
    G(0b11100, 0b10010, 0b10001, 0b10001, 0b10001, 0b10010, 0b11100),  // D
    G(0b11111, 0b10000, 0b10000, 0b11110, 0b10000, 0b10000, 0b11111),  // E
    G(0b11111, 0b10000, 0b10000, 0b11110, 0b10000, 0b10000, 0b10000),  // F
    G(0b01110, 0b10001, 0b10000, 0b10111, 0b10001, 0b10001, 0b01111),  // G
    G(0b10001, 0b10001, 0b10001, 0b11111, 0b10001, 0b10001, 0b10001),  // H
    G(0b01110, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b01110),  // I
    G(0b00111, 0b00010, 0b00010, 0b00010, 0b00010, 0b10010, 0b01100),  // J
    G(0b10001, 0b10010, 0b10100, 0b11000, 0b10100, 0b10010, 0b10001),  // K
    G(0b10000, 0b10000, 0b10000, 0b10000, 0b10000, 0b10000, 0b11111),  // L
    G(0b10001, 0b11011, 0b10101, 0b10101, 0b10001, 0b10001, 0b10001),  // M
    G(0b10001, 0b10001, 0b11001, 0b10101, 0b10011, 0b10001, 0b10001),  // N
    G(0b01110, 0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b01110),  // O
    G(0b11110, 0b10001, 0b10001, 0b11110, 0b10000, 0b10000, 0b10000),  // P
    G(0b01110, 0b10001, 0b10001, 0b10001, 0b10101, 0b10010, 0b01101),  // Q
    G(0b11110, 0b10001, 0b10001, 0b11110, 0b10100, 0b10010, 0b10001),  // R
    G(0b01111, 0b10000, 0b10000, 0b01110, 0b00001, 0b00001, 0b11110),  // S
    G(0b11111, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100),  // T
    G(0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b01110),  // U
    G(0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b01010, 0b00100),  // V
    G(0b10001, 0b10001, 0b10001, 0b10101, 0b10101, 0b10101, 0b01010),  // W
    G(0b10001, 0b10001, 0b01010, 0b00100, 0b01010, 0b10001, 0b10001),  // X
    G(0b10001, 0b10001, 0b10001, 0b01010, 0b00100, 0b00100, 0b00100),  // Y
    G(0b11111, 0b00001, 0b00010, 0b00100, 0b01000, 0b10000, 0b11111),  // Z
    G(0b01110, 0b01000, 0b01000, 0b01000, 0b01000, 0b01000, 0b01110),  // [
    G(0b00000, 0b10000, 0b01000, 0b00100, 0b00010, 0b00001, 0b00000),  // backslash
    G(0b01110, 0b00010, 0b00010, 0b00010, 0b00010, 0b00010, 0b01110),  // ]
    G(0b00100, 0b01010, 0b10001, 0, 0, 0, 0),                          // ^
    G(0, 0, 0, 0, 0, 0, 0b11111),                                      // _
};

uint64_t glyph_of(unsigned char c) {
  // The table has no lower case, so letters are folded first: 'a' is 97, becomes 65 and reads
  // entry 33.
  if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
  if (c >= 32 && c <= 95) return kGlyphs[c - 32];
  return kFallbackGlyph;  // control codes and the rest of 96..127
}

// Counts just the bytes that Target::text draws, so widths computed as 6 * s per character agree
// with the drawn text. Bytes of 128 and up, such as those of a UTF-8 accent, count as nothing. The
// text must not be null.
int64_t characters(const char* text) {
  int64_t n = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) n += *p < 128;
  return n;
}

struct Rgb {
  uint32_t r, g, b;
};

// Drops the alpha; callers pass their own strength to blend. As an example of the rounding, 127
// stored as 0.498 gives 126.99, which plain truncation would turn into 126.
Rgb rgb_of(const KvqColor& c) {
  // Rounded: palettes store components with three decimals.
  auto channel = [](float v) { return uint32_t(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
  return {channel(c.r), channel(c.g), channel(c.b)};
}

// A borrowed view of the host's frame. The pitch is in bytes and may exceed width * 4. A pixel is
// one 32-bit word with alpha in the top byte, then red, green and blue.
struct Target {
  uint8_t* pixels;
  int64_t width, height, pitch;

  // Does no bounds check; the drawing loops clip their rectangle before they call it.
  uint8_t* at(int64_t x, int64_t y) const { return pixels + y * pitch + x * 4; }
  // Copying through memcpy keeps the access valid when the pitch is not a multiple of four and
  // rows start unaligned.
  static uint32_t load(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
  }
  static void store(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

  // Clips (x, y, w, h) to the frame; false when nothing is left.
  bool clip(int64_t& x, int64_t& y, int64_t& w, int64_t& h) const {
    // The far edges are computed before x and y are raised to zero. With x = -5, w = 20 in a frame
    // 100 wide, x1 is 15, so x becomes 0 and w 15. The arguments are changed even when the result
    // is false.
    int64_t x1 = std::min(x + w, width), y1 = std::min(y + h, height);
    x = std::max<int64_t>(x, 0);
    y = std::max<int64_t>(y, 0);
    w = x1 - x;
    h = y1 - y;
    return w > 0 && h > 0;
  }

  void fill(int64_t x, int64_t y, int64_t w, int64_t h, Rgb c) const {
    if (!clip(x, y, w, h)) return;
    const uint32_t v = 0xFF000000u | c.r << 16 | c.g << 8 | c.b;
    for (int64_t row = y; row < y + h; ++row) {
      uint8_t* p = at(x, row);
      for (int64_t i = 0; i < w; ++i, p += 4) store(p, v);
    }
  }

  // Every channel v becomes (m * c + (255 - m) * (v * k / 255)) / 255, in
  // integers, with alpha 0xFF. Red and blue share one word as two 16-bit
  // lanes, so a pixel costs two multiplies per step and no table loads.
  template <bool kBlend>
  void shade(int64_t x, int64_t y, int64_t w, int64_t h, uint32_t k, Rgb c, uint32_t m) const {
    if (!clip(x, y, w, h)) return;
    // Each product is at most 255 * 255 = 65025 and so fits its 16-bit lane; red cannot disturb
    // blue. Adding the part from below keeps that bound, since the weights m and rest sum to 255.
    // This needs m to be at most 255.
    const uint32_t mc_rb = m * c.r << 16 | m * c.b, mc_g = m * c.g, rest = 255 - m;
    for (int64_t row = y; row < y + h; ++row) {
      uint8_t* p = at(x, row);
      for (int64_t i = 0; i < w; ++i, p += 4) {
        const uint32_t v = load(p);
        // An example for one lane: v = 200 with k = 125 gives 25000, and (25000 + 1 + 97) >> 8 is
        // 98, the whole part of 25000 / 255. Even the largest product reaches just 65280 there, so
        // nothing carries into the lane above.
        uint32_t rb = div255_lanes((v & 0x00FF00FFu) * k), g = div255_lanes((v >> 8 & 0xFFu) * k);
        // A template parameter, so the plain dimming loop has no blend step; c and m have no
        // effect in that case.
        if (kBlend) {
          rb = div255_lanes(mc_rb + rb * rest);
          g = div255_lanes(mc_g + g * rest);
        }
        store(p, 0xFF000000u | rb | g << 8);
      }
    }
  }

  // x / 255, exact for lanes up to 255 * 255, in each 16-bit lane of a word.
  static uint32_t div255_lanes(uint32_t x) { return (x + 0x00010001u + (x >> 8 & 0x00FF00FFu)) >> 8 & 0x00FF00FFu; }

  // channel = (m * colour + (255 - m) * below) / 255
  void blend(int64_t x, int64_t y, int64_t w, int64_t h, Rgb c, uint32_t m) const {
    // With k = 255 the pixels below enter the blend undimmed.
    shade<true>(x, y, w, h, 255, c, m);
  }

  // Bands never leave the rectangle, also when it is thinner than they are.
  void outline(int64_t x, int64_t y, int64_t w, int64_t h, int64_t t, Rgb c) const {
    if (w <= 0 || h <= 0) return;
    const int64_t tx = std::min(t, w), ty = std::min(t, h);
    // The bands overlap at the corners. That is harmless with an opaque fill, whereas blended
    // bands would come out stronger there.
    fill(x, y, w, ty, c);
    fill(x, y + h - ty, w, ty, c);
    fill(x, y, tx, h, c);
    fill(x + w - tx, y, tx, h, c);
  }

  // Dims the frame by a / 255 and blends `c` at m over the dimmed panel, in one
  // pass over each pixel.
  void dim_under_panel(uint32_t a, int64_t x, int64_t y, int64_t w, int64_t h, Rgb c, uint32_t m) const {
    // Needs a to be at most 255, since a larger value would wrap around.
    const uint32_t k = 255 - a;
    // Besides handling a panel wholly off the frame, this trims the panel to the frame, which the
    // strip sizes below depend on.
    if (!clip(x, y, w, h)) {
      shade<false>(0, 0, width, height, k, c, 0);
      return;
    }
    // Four strips and the panel tile the frame without overlap, so no pixel is dimmed twice. For a
    // 100x60 frame and a panel of 50x30 at (20, 10) they are 100x10, 100x20, 20x30, 30x30 and
    // 50x30, together 6000 pixels. Empty strips are dropped by clip.
    shade<false>(0, 0, width, y, k, c, 0);
    shade<false>(0, y + h, width, height - y - h, k, c, 0);
    shade<false>(0, y, x, h, k, c, 0);
    shade<false>(x + w, y, width - x - w, h, k, c, 0);
    shade<true>(x, y, w, h, k, c, m);
  }

  // Stops before the first character whose glyph would reach past `clip_x`.
  void text(int64_t x, int64_t y, const char* s_text, int64_t clip_x, int64_t s, Rgb c) const {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s_text); *p; ++p) {
      // Skipped without moving x, in step with characters().
      if (*p >= 128) continue;
      // Tests the five glyph columns and not the blank sixth, so text right-aligned by its
      // character count still fits its last letter.
      if (x + 5 * s > clip_x) return;
      const uint64_t glyph = glyph_of(*p);
      for (int64_t r = 0; r < 7; ++r) {
        for (int64_t col = 0; col < 5; ++col) {
          // Column 0 is the highest bit of a row, hence 4 - col. Parts outside the frame are
          // clipped by fill.
          if (glyph >> (5 * r + 4 - col) & 1) fill(x + col * s, y + r * s, s, s, c);
        }
      }
      x += 6 * s;
    }
  }
};

struct Palette {
  Rgb panel, hovered, border, accent, text, muted;
};

Palette palette_of(const OstrelRuntimeUi* m) {
  LauncherTheme theme;
  launcher_theme_for_game(&theme, m->desc.system_id);
  // Filled by position, so the order has to match the members of Palette; accent takes the theme's
  // accent2.
  return {rgb_of(theme.panel),   rgb_of(theme.control_hovered), rgb_of(theme.border),
          rgb_of(theme.accent2), rgb_of(theme.text),            rgb_of(theme.text_muted)};
}

// The line under the title: the folder path inside a folder, else the subtitle.
void subtitle_line(OstrelRuntimeUi* m, char* out, size_t size) {
  // Left empty when there is neither a folder nor a subtitle. The layout and the drawing both call
  // this, so the space reserved and the text shown come from the same string.
  out[0] = 0;
  if (m->in_section && m->folder[0]) {
    ostrel_runtime_ui_page_title(m, out, size);
  } else if (m->desc.subtitle) {
    snprintf(out, size, "%s", m->desc.subtitle);
  }
}

struct Button {
  int64_t x, y, w, h;
};

// The width left after 8 * s of padding on both sides and three gaps of 4 * s is split in four.
// With s = 1 and pw = 244 a button is 54 wide: 4 * 54 + 12 = 228 = 244 - 16. Drawing and hit
// testing share this function.
Button hint_button(const RuntimeUiSoftLayout& l, int k) {
  const int64_t bw = (l.pw - 28 * l.s) / 4;
  return {l.px + l.pad + k * (bw + 4 * l.s), l.rows_bottom + l.s, bw, 22 * l.s};
}

// The order is tied to the hit codes: label k is reported as 4 + k, and release_on acts on those
// numbers.
constexpr const char* kHintLabels[4] = {"Back", "Up", "Down", "Close"};

bool boxed(const RuntimeUiSoftLayout& l, const OstrelRuntimeUiRow& row) {
  // Relies on the numeric order of the item kinds: those up to kRuntimeUiChoice get boxes. Folder
  // rows have no item and get none.
  return l.large && row.item && row.item->kind <= kRuntimeUiChoice;
}

// The -/+ boxes of a row in the large layout: x of the left and right box.
void box_xs(const RuntimeUiSoftLayout& l, const OstrelRuntimeUiRow& row, int64_t* lx, int64_t* rx) {
  *rx = l.px + l.pw - 22 * l.s - l.pad;
  *lx = *rx - l.s * (6 * characters(row.value) + 8) - 22 * l.s;
}

bool inside(int64_t x, int64_t y, int64_t rx, int64_t ry, int64_t rw, int64_t rh) {
  // The far edges are excluded, so a point on the border of two adjacent rows belongs to one of
  // them.
  return x >= rx && x < rx + rw && y >= ry && y < ry + rh;
}

void draw_toast(OstrelRuntimeUi* m, const Target& t, int64_t s, const Palette& c) {
  if (!m->toast_title[0] && !m->toast_body[0]) return;
  constexpr int kMaxLines = 8;
  // A line has the size of the whole body buffer, so any piece of the body fits with its
  // terminator.
  char lines[kMaxLines][sizeof(m->toast_body)];
  int count = 0;
  if (m->toast_title[0]) snprintf(lines[count++], sizeof(lines[0]), "%s", m->toast_title);
  // Splits the body at newlines. An empty line in the middle is kept, a final newline adds none,
  // and what exceeds eight lines, title included, is left out.
  for (const char* p = m->toast_body; *p && count < kMaxLines;) {
    const char* end = strchr(p, '\n');
    const size_t length = end ? size_t(end - p) : strlen(p);
    memcpy(lines[count], p, length);
    lines[count++][length] = 0;
    p += length + (end ? 1 : 0);
  }
  int64_t longest = 0;
  for (int i = 0; i < count; ++i) longest = std::max(longest, characters(lines[i]));
  // Padding of 4 * s on both sides: ten characters at s = 2 take 120 + 16 = 136 pixels. On a
  // narrow frame the box is capped and the text is cut at its padding.
  const int64_t w = std::min(6 * s * longest + 8 * s, t.width - 2 * s);
  const int64_t x = (t.width - w) / 2, y = 4 * s, h = 6 * s + 9 * s * count;
  // The strength is out of 255; panel_opacity has to stay within 0..1 for the blend arithmetic to
  // hold.
  t.blend(x, y, w, h, c.panel, uint32_t(m->panel_opacity * 230));
  t.outline(x, y, w, h, (s < 3 ? 2 : s) / 2, c.accent);
  for (int n = 0; n < count; ++n) {
    // The first line takes the accent colour only if it is the title; a toast without one is drawn
    // in the plain text colour throughout.
    t.text(x + 4 * s, 8 * s + 9 * s * n, lines[n], x + w - 4 * s, s, n == 0 && m->toast_title[0] ? c.accent : c.text);
  }
}

void draw_row(OstrelRuntimeUi* m, const Target& t, const RuntimeUiSoftLayout& l, const Palette& c, uint64_t i,
              int64_t y) {
  OstrelRuntimeUiRow row;
  if (!ostrel_runtime_ui_view_row(m, i, &row)) return;
  const int64_t s = l.s, x = l.px + l.pad;
  const bool selected = i == ostrel_runtime_ui_view_selected_row(m);
  // The bar starts 3 * s above the text. hit_test uses the same rectangle, so a change here needs
  // the same change there.
  if (selected) t.fill(l.px + l.pad / 2, y - 3 * s, l.pw - l.pad, l.row_height, c.hovered);
  if (!row.item) {
    // A folder row; its name stops 12 * s before the right edge to leave room for the arrow.
    t.text(x, y, row.label, l.right - 12 * s, s, selected ? c.text : c.muted);
    t.text(l.right - 5 * s, y, ">", l.right, s, selected ? c.accent : c.muted);
    return;
  }
  // A disabled row stays muted even when selected, so the bar alone shows where the selection is.
  const bool bright = selected && row.enabled;
  const Rgb colour = bright ? c.text : c.muted;
  const int64_t value_width = 6 * s * characters(row.value);
  if (boxed(l, row)) {
    int64_t lx, rx;
    box_xs(l, row, &lx, &rx);
    t.outline(lx, y - s, 22 * s, 22 * s, s, c.border);
    t.outline(rx, y - s, 22 * s, 22 * s, s, c.border);
    // The label ends before the left box and the value sits between the boxes with 4 * s on both
    // sides, the space box_xs leaves for it.
    t.text(x, y, row.label, lx - 4 * s, s, colour);
    t.text(rx - 4 * s - value_width, y, row.value, rx - 4 * s, s, colour);
    // Centres the sign: a glyph 7 * s high in a box of 22 * s leaves 15 * s, half of it above.
    t.text(lx + 8 * s, y - s + 15 * s / 2, "-", l.right, s, colour);
    t.text(rx + 8 * s, y - s + 15 * s / 2, "+", t.width, s, colour);
    return;
  }
  // The value keeps its full width and a long label is cut 8 * s before it.
  t.text(x, y, row.label, l.right - value_width - 8 * s, s, colour);
  t.text(l.right - value_width, y, row.value, l.right, s, bright ? c.accent : colour);
}

// The footer's hint: the item's help, or what the keys do here.
const char* hint_line(OstrelRuntimeUi* m) {
  // The fallback for the section list, for a selection without a row, and for items without help.
  static constexpr const char* kKeys = "UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENTER ACCEPT";
  if (!m->in_section) return kKeys;
  OstrelRuntimeUiRow row;
  if (!ostrel_runtime_ui_view_row(m, m->selected, &row)) return kKeys;
  if (!row.item) return "ENTER OPEN  ESC BACK";
  return row.item->help && row.item->help[0] ? row.item->help : kKeys;
}

void draw_menu(OstrelRuntimeUi* m, const Target& t, const RuntimeUiSoftLayout& l, const Palette& c) {
  const int64_t s = l.s;
  // Scales the dim so that 0.3 gives 66. The cap keeps 255 - a from wrapping in dim_under_panel.
  const uint32_t a = std::min<uint32_t>(255, uint32_t(double(m->backdrop_dim) * 130 / 0.5882353));
  t.dim_under_panel(a, l.px, l.py, l.pw, l.ph, c.panel, uint32_t(m->panel_opacity * 238));
  t.outline(l.px, l.py, l.pw, l.ph, s, c.accent);
  t.text(l.px + l.pad, l.py + l.pad, m->desc.title ? m->desc.title : "Settings", l.right, s, c.accent);
  char subtitle[256];
  subtitle_line(m, subtitle, sizeof(subtitle));
  if (subtitle[0]) {
    // Right-aligned, but starting no further left than the padding; a subtitle too long for that
    // is cut at the right. It shares the title's line unless the layout set extra.
    const int64_t x = std::max(l.right - 6 * s * characters(subtitle), l.px + l.pad);
    t.text(x, l.py + l.pad + l.extra, subtitle, l.right, s, c.muted);
  }
  t.fill(l.px + l.pad, l.py + 24 * s + l.extra, l.pw - 2 * l.pad, s, c.border);
  const uint64_t rows = ostrel_runtime_ui_view_row_count(m);
  // Stops at whichever ends first, the visible slots or the rows; slot k shows row first + k.
  for (int64_t k = 0; k < l.visible && uint64_t(l.first + k) < rows; ++k) {
    draw_row(m, t, l, c, uint64_t(l.first + k), l.rows_top + k * l.row_height);
  }
  t.fill(l.px + l.pad, l.rows_bottom - 4 * s, l.pw - 2 * l.pad, s, c.border);
  if (l.large) {
    for (int k = 0; k < 4; ++k) {
      const Button b = hint_button(l, k);
      t.outline(b.x, b.y, b.w, b.h, s, c.border);
      t.text(b.x + (b.w - 6 * s * characters(kHintLabels[k])) / 2, b.y + (22 * s - 7 * s) / 2, kHintLabels[k],
             b.x + b.w, s, c.text);
    }
  } else {
    t.text(l.px + l.pad, l.rows_bottom + 3 * s, hint_line(m), l.right, s, c.muted);
  }
  // Drawn before it is aged, so a status with one frame left is still shown. Here time is counted
  // in render calls, one frame per call.
  if (m->status_frames > 0) {
    const int64_t y = l.large ? l.rows_bottom + 24 * s : l.py + l.ph - 12 * s;
    t.text(l.right - 6 * s * characters(m->status), y, m->status, l.right, s, c.accent);
    runtime_ui_elapse_status(m, 1);
  }
}

// Hit codes: 0 nothing, 1 row, 2 minus box, 3 plus box, 4..7 hint buttons.
int32_t hit_test(OstrelRuntimeUi* m, const RuntimeUiSoftLayout& l, int64_t x, int64_t y, uint64_t* row_out) {
  *row_out = 0;
  // A press beside the panel hits nothing, though the open menu still consumes it.
  if (!inside(x, y, l.px, l.py, l.pw, l.ph)) return 0;
  const int64_t s = l.s;
  if (l.large) {
    // The buttons are tested ahead of the rows, so they win should the two overlap on a short
    // frame.
    for (int k = 0; k < 4; ++k) {
      const Button b = hint_button(l, k);
      if (inside(x, y, b.x, b.y, b.w, b.h)) return 4 + k;
    }
  }
  const uint64_t rows = ostrel_runtime_ui_view_row_count(m);
  for (int64_t k = 0; k < l.visible && uint64_t(l.first + k) < rows; ++k) {
    // The same band as the highlight in draw_row. Bands are row_height apart and row_height high,
    // so there are no gaps between rows.
    const int64_t top = l.rows_top - 3 * s + k * l.row_height;
    if (!inside(x, y, l.px + 4 * s, top, l.pw - 8 * s, l.row_height)) continue;
    const uint64_t i = uint64_t(l.first + k);
    *row_out = i;
    OstrelRuntimeUiRow row;
    if (!ostrel_runtime_ui_view_row(m, i, &row)) return 0;
    // Under this flag a disabled item does not react to the pointer at all; without it the row can
    // still be pressed and selected.
    if ((m->desc.nav_flags & kRuntimeUiSkipDisabled) && m->in_section && row.item && !row.enabled) return 0;
    if (boxed(l, row)) {
      int64_t lx, rx;
      box_xs(l, row, &lx, &rx);
      // Must match the y - s at which draw_row outlines the boxes.
      const int64_t box_y = l.rows_top + k * l.row_height - s;
      if (inside(x, y, lx, box_y, 22 * s, 22 * s)) return 2;
      if (inside(x, y, rx, box_y, 22 * s, 22 * s)) return 3;
    }
    return 1;
  }
  return 0;
}

void release_on(OstrelRuntimeUi* m, int32_t code, uint64_t index) {
  switch (code) {
    case 4:
      // Back, Up and Down go through the input handler, so a tap takes the same path as input
      // passed there; Close acts directly.
      ostrel_runtime_ui_handle_input(m, kRuntimeUiBack, 1, 0);
      return;
    case 5:
      ostrel_runtime_ui_handle_input(m, kRuntimeUiUp, 1, 0);
      return;
    case 6:
      ostrel_runtime_ui_handle_input(m, kRuntimeUiDown, 1, 0);
      return;
    case 7:
      ostrel_runtime_ui_close(m);
      return;
    default:
      break;
  }
  if (!m->in_section) {
    if (code == 1) ostrel_runtime_ui_enter_section(m, index);
    return;
  }
  // Selected first, because the adjust call has no row argument.
  m->selected = index;
  OstrelRuntimeUiRow row;
  if (!ostrel_runtime_ui_view_row(m, index, &row)) return;
  if (!row.item) {
    ostrel_runtime_ui_enter_folder(m, index);
  } else if (code == 2 || code == 3) {
    ostrel_runtime_ui_adjust_current(m, code == 2 ? -1 : 1, 0, 0);
  } else if (row.item->kind == kRuntimeUiAction || row.item->kind == kRuntimeUiToggle) {
    ostrel_runtime_ui_adjust_current(m, 1, 1, 0);
  }
}

}  // namespace

// Changes nothing in the menu, and both the renderer and the pointer code call it, so the two
// agree as long as they pass the same frame size.
RuntimeUiSoftLayout runtime_ui_soft_layout(OstrelRuntimeUi* m, int64_t width, int64_t height) {
  RuntimeUiSoftLayout l{};
  // A whole-number scale with 224 lines as the unit: 224 gives 1, 448 gives 2 and 1080 gives 4.
  // Lower frames stay at 1.
  l.s = height >= 224 ? height / 224 : 1;
  const int64_t s = l.s;
  l.pad = 8 * s;
  l.large = (m->desc.flags & kRuntimeUiLargeLayout) ? 1 : 0;
  l.pw = std::max<int64_t>(1, std::min(244 * s, width - 12 * s));
  l.px = (width - l.pw) / 2;
  l.py = 6 * s;
  l.ph = height - 12 * s;
  l.right = l.px + l.pw - l.pad;
  char subtitle[256];
  subtitle_line(m, subtitle, sizeof(subtitle));
  const char* title = m->desc.title ? m->desc.title : "Settings";
  // Moves the subtitle to its own line when it does not fit beside the title. With s = 1 and pw =
  // 244 there are 228 pixels: 37 characters in total need 226 and fit, 38 need 232 and do not.
  if (subtitle[0] && 6 * s * (characters(title) + characters(subtitle)) + 4 * s > l.pw - 16 * s) l.extra = 10 * s;
  l.rows_top = 38 * s + l.extra;
  l.rows_bottom = height - (l.large ? 38 : 34) * s;
  l.row_height = (l.large ? 26 : 15) * s;
  // In the small layout at height 1080, s is 4: the rows run from 152 to 944, 60 apart, which
  // makes 13. At least one row is kept on a tiny frame.
  l.visible = std::max<int64_t>(1, (l.rows_bottom - l.rows_top) / l.row_height);
  const int64_t selection = int64_t(ostrel_runtime_ui_view_selected_row(m));
  // Scrolls just far enough to make the selection the last visible row: with 10 visible and row 12
  // selected, first is 3 and rows 3..12 show. No scroll position is stored.
  l.first = selection >= l.visible ? selection - l.visible + 1 : 0;
  return l;
}

void ostrel_runtime_ui_render_argb8888(OstrelRuntimeUi* m, uint32_t* pixels, int32_t width, int32_t height,
                                       int32_t pitch) {
  // The pitch is compared in 64 bits because width * 4 could overflow 32. A negative pitch is
  // refused too.
  if (!m || !pixels || width <= 0 || height <= 0 || int64_t(pitch) < int64_t(width) * 4) return;
  const Target t{reinterpret_cast<uint8_t*>(pixels), width, height, pitch};
  const Palette c = palette_of(m);
  const RuntimeUiSoftLayout l = runtime_ui_soft_layout(m, width, height);
  if (m->open) draw_menu(m, t, l, c);
  // Comes after the menu so that it lies on top, and is drawn with the menu closed as well.
  draw_toast(m, t, l.s, c);
}

// A positive state means pressed, zero released and negative cancelled. The result is nonzero
// while the menu is open, even if nothing was hit.
int32_t ostrel_runtime_ui_handle_pointer(OstrelRuntimeUi* m, int32_t width, int32_t height, int32_t x, int32_t y,
                                         int32_t state) {
  if (!m) return 0;
  if (state < 0 || !m->open) {
    m->pointer_captured = 0;
    return m->open;
  }
  if (width <= 0 || height <= 0) {
    m->pointer_captured = 0;
    return 1;
  }
  uint64_t row = 0;
  // Width and height have to be those of the drawn frame, and x and y in its pixels, or the hits
  // land on the wrong rows.
  const int32_t code = hit_test(m, runtime_ui_soft_layout(m, width, height), x, y, &row);
  if (state > 0) {
    // Only the first call of a press is recorded. Dragging while held does not change the target.
    if (!m->pointer_captured) {
      m->pointer_captured = 1;
      m->captured_code = code;
      m->captured_row = row;
    }
    return 1;
  }
  // Acts when the release lands on the code and row where the press began; sliding off cancels it.
  // A press that started on nothing has code 0 and triggers nothing.
  if (m->pointer_captured && code != 0 && code == m->captured_code) {
    m->pointer_captured = 0;
    if (row == m->captured_row) release_on(m, code, row);
    return 1;
  }
  m->pointer_captured = 0;
  return 1;
}
