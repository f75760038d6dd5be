/*
 * Finds emoji in UTF-8 text, renders each distinct one to an RGBA sprite and swaps it for a
 * private-use code point that ImGui can draw as one glyph. emoji_display scans the text and asks
 * the sprite cache for each element; a new picture marks the cache dirty. The caller then rebuilds
 * the font atlas, with emoji_atlas_add_glyphs before the build and emoji_atlas_upload after it.
 * emoji_restore turns the code points back into text through the same cache. Cache, flag sheet and
 * back-end probe are globals without locks.
 */
#include "launcher/ui/media/emoji.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "launcher/ui/media/images.h"
#include "platform/fs.h"

namespace {

// Inclusive at both ends. A table of these must stay sorted and free of overlaps, because in()
// finds its one candidate by binary search.
struct Range {
  uint32_t first, last;
};

// Emoji by default.
constexpr Range kEmojiDefault[] = {
    {0x231A, 0x231B},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},
    {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},   {0x26D4, 0x26D4},
    {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},   {0x26FA, 0x26FA},   {0x26FD, 0x26FD},
    {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},
    {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F201, 0x1F201}, {0x1F21A, 0x1F21A}, {0x1F22F, 0x1F22F},
    {0x1F232, 0x1F236}, {0x1F238, 0x1F23A}, {0x1F250, 0x1F251}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF},
    {0x1F7E0, 0x1F7EB}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF},
};

// Text by default: emoji only with U+FE0F.
constexpr Range kTextDefault[] = {
    {0x00A9, 0x00A9},   {0x00AE, 0x00AE},   {0x203C, 0x203C},   {0x2049, 0x2049},   {0x2122, 0x2122},
    {0x2139, 0x2139},   {0x2194, 0x2199},   {0x21A9, 0x21AA},   {0x2328, 0x2328},   {0x23CF, 0x23CF},
    {0x23ED, 0x23EF},   {0x23F1, 0x23F2},   {0x23F8, 0x23FA},   {0x24C2, 0x24C2},   {0x25AA, 0x25AB},
    {0x25B6, 0x25B6},   {0x25C0, 0x25C0},   {0x25FB, 0x25FC},   {0x2600, 0x2604},   {0x260E, 0x260E},
    {0x2611, 0x2611},   {0x2618, 0x2618},   {0x261D, 0x261D},   {0x2620, 0x2620},   {0x2622, 0x2623},
    {0x2626, 0x2626},   {0x262A, 0x262A},   {0x262E, 0x262F},   {0x2638, 0x263A},   {0x2640, 0x2640},
    {0x2642, 0x2642},   {0x265F, 0x2660},   {0x2663, 0x2663},   {0x2665, 0x2666},   {0x2668, 0x2668},
    {0x267B, 0x267B},   {0x267E, 0x267E},   {0x2692, 0x2692},   {0x2694, 0x2697},   {0x2699, 0x2699},
    {0x269B, 0x269C},   {0x26A0, 0x26A0},   {0x26A2, 0x26A7},   {0x26B0, 0x26B1},   {0x26C8, 0x26CD},
    {0x26CF, 0x26CF},   {0x26D1, 0x26D1},   {0x26D3, 0x26D3},   {0x26E9, 0x26E9},   {0x26EB, 0x26F1},
    {0x26F4, 0x26F4},   {0x26F7, 0x26F9},   {0x2702, 0x2704},   {0x2708, 0x2709},   {0x270C, 0x270D},
    {0x270F, 0x270F},   {0x2712, 0x2712},   {0x2714, 0x2714},   {0x2716, 0x2716},   {0x271D, 0x271D},
    {0x2721, 0x2721},   {0x2733, 0x2734},   {0x2744, 0x2744},   {0x2747, 0x2747},   {0x2763, 0x2764},
    {0x27A1, 0x27A1},   {0x2934, 0x2935},   {0x2B05, 0x2B07},   {0x3030, 0x3030},   {0x303D, 0x303D},
    {0x3297, 0x3297},   {0x3299, 0x3299},   {0x1F170, 0x1F171}, {0x1F17E, 0x1F17F}, {0x1F202, 0x1F202},
    {0x1F237, 0x1F237},
};

// U+E007F closes a tag sequence. is_tag stops one short of it, so the tag loop in scan_element
// ends there and can test for it.
constexpr uint32_t kVs16 = 0xFE0F, kKeycap = 0x20E3, kJoiner = 0x200D, kCancelTag = 0xE007F;

template <size_t N>
bool in(const Range (&ranges)[N], uint32_t cp) {
  // Finds the first range that starts after `cp`; only the one before it can hold `cp`. For 0x231C
  // that is 0x231A to 0x231B, whose end is too low, so the answer is false. r == ranges means `cp`
  // lies below the whole table.
  const Range* r = std::upper_bound(ranges, ranges + N, cp, [](uint32_t v, const Range& x) { return v < x.first; });
  return r != ranges && cp <= (r - 1)->last;
}

// '#', '*' and the digits. They are ordinary text unless U+20E3 closes them, so scan_element must
// look further before it accepts one.
bool is_keycap_base(uint32_t cp) { return cp == 0x23 || cp == 0x2A || (cp >= 0x30 && cp <= 0x39); }
bool is_regional(uint32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }
bool is_modifier(uint32_t cp) { return cp >= 0x1F3FB && cp <= 0x1F3FF; }
bool is_tag(uint32_t cp) { return cp >= 0xE0020 && cp <= 0xE007E; }

// One code point; broken input gives U+FFFD of one byte, the end gives 0 of
// none. Overlong forms and surrogates pass, as the elements never need them.
size_t utf8_decode(const unsigned char* s, size_t avail, uint32_t* out) {
  *out = 0;
  if (avail == 0) return 0;
  const unsigned c = s[0];
  auto cont = [&](size_t i) { return (s[i] & 0xC0) == 0x80; };
  if (c < 0x80) {
    *out = c;
    return 1;
  }
  // Each multi-byte branch tests `avail` before it reads a continuation byte, so a character cut
  // off by the end of the text falls through to U+FFFD. For example E2 82 AC gives 0x2000 | 0x80 |
  // 0x2C = U+20AC.
  if (c >= 0xC0 && c <= 0xDF && avail >= 2 && cont(1)) {
    *out = ((c & 0x1F) << 6) | (s[1] & 0x3F);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF && avail >= 3 && cont(1) && cont(2)) {
    *out = ((c & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F);
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF7 && avail >= 4 && cont(1) && cont(2) && cont(3)) {
    *out = ((c & 0x07) << 18) | ((s[1] & 0x3F) << 12) | ((s[2] & 0x3F) << 6) | (s[3] & 0x3F);
    return 4;
  }
  *out = 0xFFFD;
  // Consuming just one byte lets decoding resume at the next: in C3 41 the 'A' is still seen.
  return 1;
}

// Writes no NUL, and `out` needs room for up to four bytes. The sprite code points take three:
// U+E000 becomes EE 80 80, which is the length emoji_restore looks for.
size_t utf8_encode(uint32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = char(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = char(0xC0 | (cp >> 6));
    out[1] = char(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = char(0xE0 | (cp >> 12));
    out[1] = char(0x80 | ((cp >> 6) & 0x3F));
    out[2] = char(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = char(0xF0 | (cp >> 18));
  out[1] = char(0x80 | ((cp >> 12) & 0x3F));
  out[2] = char(0x80 | ((cp >> 6) & 0x3F));
  out[3] = char(0x80 | (cp & 0x3F));
  return 4;
}

// The length of the element at `s`, or 0.
size_t scan_element(const unsigned char* s, size_t avail) {
  uint32_t p = 0, c = 0;
  const size_t first = utf8_decode(s, avail, &p);
  if (first == 0) return 0;
  size_t pos = first;
  // Looks ahead into `c` without moving `pos`. At the end of the text it returns 0, which is why
  // every test of `c` below is guarded by `n`.
  auto next = [&](size_t at) { return utf8_decode(s + at, avail - at, &c); };
  if (is_keycap_base(p)) {
    // U+FE0F is optional here but U+20E3 is not, so a bare "1" gives 0 and stays text. "1" with
    // both marks is 1 + 3 + 3 = 7 bytes.
    size_t n = next(pos);
    if (n && c == kVs16) {
      pos += n;
      n = next(pos);
    }
    return n && c == kKeycap ? pos + n : 0;
  }
  if (is_regional(p)) {
    // Indicators pair up from the left. A lone one is still an element of four bytes, so three in
    // a row make a pair and a single.
    const size_t n = next(pos);
    return n && is_regional(c) ? pos + n : pos;
  }
  if (in(kEmojiDefault, p)) {
    size_t n = next(pos);
    if (n && c == kVs16) {
      pos += n;
      n = next(pos);
    }
    // The skin tones lie inside 0x1F300 to 0x1F64F and can start an element themselves. The test
    // of `p` keeps two tones in a row from merging into one.
    if (n && is_modifier(c) && !is_modifier(p)) {
      pos += n;
      n = next(pos);
    }
    // `run` moves ahead over the tags while `pos` waits. Only a closing U+E007F makes them part of
    // the element; an unfinished sequence ends the element before its first tag.
    size_t run = pos, tags = 0;
    while (n && is_tag(c)) {
      run += n;
      ++tags;
      n = next(run);
    }
    if (tags && n && c == kCancelTag) pos = run + n;
    return pos;
  }
  if (in(kTextDefault, p)) {
    size_t n = next(pos);
    // Without U+FE0F directly after it the character remains text: U+2764 alone gives 0, with the
    // selector 6 bytes.
    if (!n || c != kVs16) return 0;
    pos += n;
    n = next(pos);
    if (n && is_modifier(c)) pos += n;
    return pos;
  }
  return 0;
}

// How many of the first `n` bytes of `s` fit `room` without splitting a
// character.
size_t fit_utf8(const char* s, size_t n, size_t room) {
  if (n <= room) return n;
  const auto* u = reinterpret_cast<const unsigned char*>(s);
  size_t used = 0;
  uint32_t cp;
  // Adds whole characters until the next would overflow: a four-byte emoji with 3 bytes of room
  // gives 0, not 3.
  while (used < n) {
    const size_t l = utf8_decode(u + used, n - used, &cp);
    if (used + l > room) break;
    used += l;
  }
  return used;
}

// `width` is that of the whole sheet, so it is also the row stride in pixels, and 0 means no sheet
// is loaded. `present` is indexed by first letter, then second.
struct FlagSheet {
  std::vector<uint8_t> rgba;
  int width = 0, cell_w = 0, cell_h = 0;
  bool present[26][26] = {};
};

struct Sprite {
  std::string text;
  uint32_t code_point = 0;
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
  bool ready = false;
  int glyph = -1;
};

// A sprite's index plus kEmojiFirstCodePoint is its code point, so entries must not be removed or
// reordered while texts in display form exist. `lookup` maps element text to that index, and
// `bytes` is the total of the sprites' pixels.
struct SpriteCache {
  std::vector<Sprite> sprites;
  std::unordered_map<std::string, size_t> lookup;
  int px = 0;
  ImFont* font = nullptr;
  size_t bytes = 0;
  bool dirty = false;
};

struct Backend {
  bool probed = false;
  bool available = false;
};

FlagSheet g_flags;
SpriteCache g_emoji;
Backend g_backend;

// Gives 0 to 25 for either case and -1 for anything else; check for -1 before indexing the sheet.
int letter_index(char c) {
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  return -1;
}

// Copies the pixels into the sprite and frees the renderer's buffer. It only ever adds to
// g_emoji.bytes, so a caller that renders sprites again must reset the total first. On failure the
// sprite is left as it was.
bool render_sprite(Sprite& s, int px) {
  OstrelEmojiImage image{};
  if (!ostrel_emoji_render(s.text.data(), s.text.size(), px, &image)) return false;
  s.width = image.width;
  s.height = image.height;
  s.rgba.assign(image.rgba, image.rgba + size_t(image.width) * image.height * 4);
  s.ready = true;
  g_emoji.bytes += s.rgba.size();
  ostrel_emoji_free(&image);
  return true;
}

// The sprite's code point for an element, or 0 to show its own text.
uint32_t sprite_for(const char* element, size_t len) {
  // The size is 0 until emoji_sprites_render_at sets one. Until then elements stay text and
  // nothing is cached, so they get their first try once a size is known.
  if (g_emoji.px <= 0) return 0;
  std::string key(element, len);
  if (auto it = g_emoji.lookup.find(key); it != g_emoji.lookup.end()) {
    // A known sprite can lack a picture, as its render may have failed or been skipped at the
    // present size. Its own text is shown then, while its code point stays reserved.
    const Sprite& s = g_emoji.sprites[it->second];
    return s.ready ? s.code_point : 0;
  }
  // The total is tested before the render, so the last sprite accepted may carry it past the
  // limit. A refusal here is not cached and can succeed later, for instance at a smaller size.
  if (g_emoji.sprites.size() >= kEmojiMaxSprites || g_emoji.bytes > kEmojiMaxSpriteBytes) return 0;
  Sprite s;
  s.text = key;
  s.code_point = kEmojiFirstCodePoint + uint32_t(g_emoji.sprites.size());
  // A failed render is kept, so the element is not tried again at this size.
  if (render_sprite(s, g_emoji.px)) g_emoji.dirty = true;
  const uint32_t cp = s.ready ? s.code_point : 0;
  // The index is the size before push_back, the same number the code point was made from. Pushing
  // first would shift the lookup by one.
  g_emoji.lookup.emplace(std::move(key), g_emoji.sprites.size());
  g_emoji.sprites.push_back(std::move(s));
  return cp;
}

// Checks the eight signature bytes, since the image loader behind launcher_image_load_rgba would
// also take JPEG and TGA.
bool is_png(const char* path) {
  FILE* f = platform_file_open_stream(path, "rb");
  if (!f) return false;
  unsigned char sig[8] = {};
  const bool ok = fread(sig, 1, 8, f) == 8 && memcmp(sig, "\x89PNG\r\n\x1a\n", 8) == 0;
  fclose(f);
  return ok;
}

}  // namespace

extern "C" {

int ostrel_emoji_scan(const char* text, size_t len, size_t start, size_t* out_offset, size_t* out_length) {
  if (!text || !out_offset || !out_length) return 0;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  size_t pos = start;
  while (pos < len) {
    // Most chat is ASCII that cannot begin an element.
    if (s[pos] < 0x80 && !is_keycap_base(s[pos])) {
      ++pos;
      continue;
    }
    const size_t l = scan_element(s + pos, len - pos);
    if (l == 0) {
      uint32_t cp;
      // Steps over a whole character so that the next scan does not start inside one; the minimum
      // of 1 guarantees progress.
      pos += std::max<size_t>(1, utf8_decode(s + pos, len - pos, &cp));
      continue;
    }
    size_t end = pos + l;
    // Joins further elements across U+200D. The joiner is taken only when an element follows, so a
    // trailing one stays outside. U+1F468, joiner, U+1F4BB gives 4 + 3 + 4 = 11 bytes.
    for (;;) {
      uint32_t cp;
      const size_t j = utf8_decode(s + end, len - end, &cp);
      if (!j || cp != kJoiner) break;
      const size_t e = scan_element(s + end + j, len - end - j);
      if (!e) break;
      end += j + e;
    }
    *out_offset = pos;
    *out_length = end - pos;
    return 1;
  }
  return 0;
}

int ostrel_emoji_render(const char* element, size_t len, int px, OstrelEmojiImage* out) {
  if (!element || !out || len == 0 || px <= 0) return 0;
  *out = OstrelEmojiImage{};
  // The flag sheet comes first. A pair of letters without a picture there goes on to the system
  // back end like any other element.
  char a = 0, b = 0;
  if (ostrel_emoji_flags_code(element, len, &a, &b) && ostrel_emoji_flags_has(a, b))
    return ostrel_emoji_flags_render(a, b, px, out);
  if (ostrel_emoji_backend_available()) return ostrel_emoji_render_win32(element, len, px, out);
  return 0;
}

// The pixels are released with free(), so whatever fills an image must allocate them with malloc.
// Clearing the struct makes a second call harmless.
void ostrel_emoji_free(OstrelEmojiImage* image) {
  if (!image) return;
  free(image->rgba);
  *image = OstrelEmojiImage{};
}

// Tries U+1F600 at 16 pixels once and remembers the answer for the rest of the process;
// emoji_reset does not clear it.
int ostrel_emoji_backend_available(void) {
  if (!g_backend.probed) {
    g_backend.probed = true;
    OstrelEmojiImage probe{};
    g_backend.available = ostrel_emoji_render_win32("\xF0\x9F\x98\x80", 4, 16, &probe) != 0;
    ostrel_emoji_free(&probe);
  }
  return g_backend.available ? 1 : 0;
}

const char* ostrel_emoji_backend_name(void) { return ostrel_emoji_backend_available() ? "directwrite" : "none"; }

// Keeps the contract of a renderer, clearing a valid output, but reports no picture. The probe
// therefore comes out false and ostrel_emoji_render can deliver only flags.
int ostrel_emoji_render_win32(const char* element, size_t len, int px, OstrelEmojiImage* out) {
  if (!element || !out || len == 0 || px <= 0) return 0;
  *out = OstrelEmojiImage{};
  return 0;
}

int ostrel_emoji_render_freetype(void) { return 0; }
const char* ostrel_emoji_freetype_name(void) { return "none"; }

int ostrel_emoji_flags_load(const char* path) {
  if (!path || !*path || !is_png(path)) return 0;
  int w = 0, h = 0;
  unsigned char* rgba = launcher_image_load_rgba(path, &w, &h);
  if (!rgba) return 0;
  if (w < 26 || h < 26 || w % 26 || h % 26) {
    launcher_image_free(rgba);
    return 0;
  }
  // Built aside and moved over the old sheet at the very end, so every early return leaves that
  // one in use. Sprites already cached are not rendered again by this, so the sheet should be
  // loaded before texts are displayed.
  FlagSheet sheet;
  sheet.rgba.assign(rgba, rgba + size_t(w) * h * 4);
  launcher_image_free(rgba);
  sheet.width = w;
  sheet.cell_w = w / 26;
  sheet.cell_h = h / 26;
  // One pixel that is not fully transparent marks its cell as present. Empty cells stay false, and
  // their pairs are not offered as flags.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (sheet.rgba[(size_t(y) * w + x) * 4 + 3]) sheet.present[y / sheet.cell_h][x / sheet.cell_w] = true;
  g_flags = std::move(sheet);
  return 1;
}

int ostrel_emoji_flags_available(void) { return g_flags.width > 0 ? 1 : 0; }

// Regional indicators take four bytes each, hence the exact length of 8. The first must decode to
// 4 bytes before the second is read at offset 4. U+1F1E8 is 2 past U+1F1E6 and gives 'C'.
int ostrel_emoji_flags_code(const char* element, size_t len, char* first, char* second) {
  if (!element || len != 8) return 0;
  const auto* s = reinterpret_cast<const unsigned char*>(element);
  uint32_t a = 0, b = 0;
  if (utf8_decode(s, 8, &a) != 4 || utf8_decode(s + 4, 4, &b) != 4 || !is_regional(a) || !is_regional(b)) return 0;
  if (first) *first = char('A' + (a - 0x1F1E6));
  if (second) *second = char('A' + (b - 0x1F1E6));
  return 1;
}

// The row and column tests must precede the lookup, as -1 would index outside `present`.
int ostrel_emoji_flags_has(char first, char second) {
  const int row = letter_index(first), col = letter_index(second);
  return g_flags.width > 0 && row >= 0 && col >= 0 && g_flags.present[row][col] ? 1 : 0;
}

// On success the pixels belong to the caller, who releases them with ostrel_emoji_free. On failure
// `out` is left empty.
int ostrel_emoji_flags_render(char first, char second, int px, OstrelEmojiImage* out) {
  if (!out) return 0;
  *out = OstrelEmojiImage{};
  const int row = letter_index(first), col = letter_index(second);
  if (row < 0 || col < 0 || !ostrel_emoji_flags_has(first, second) || px < 1) return 0;
  const int cw = g_flags.cell_w, ch = g_flags.cell_h;
  // Keeps the cell's proportions, rounded to the nearest pixel: a 36 x 24 cell at px 20 becomes 30
  // wide.
  const int ow = int(double(px) * cw / ch + 0.5);
  if (ow <= 0) return 0;
  auto* pixels = static_cast<uint8_t*>(malloc(size_t(ow) * px * 4));
  if (!pixels) return 0;
  // Top left pixel of the cell. Moving down a row from here steps by the sheet's width, not the
  // cell's.
  const uint8_t* cell = g_flags.rgba.data() + (size_t(row) * ch * g_flags.width + size_t(col) * cw) * 4;
  for (int y = 0; y < px; ++y) {
    // The source rows behind output row `y`. Shrinking 24 rows to 16 gives row 1 the source rows 1
    // and 2; when enlarging, y0 + 1 keeps the box from being empty. The 64-bit product cannot
    // overflow.
    const int y0 = int(int64_t(y) * ch / px);
    const int y1 = std::min(std::max(int(int64_t(y + 1) * ch / px), y0 + 1), ch);
    for (int x = 0; x < ow; ++x) {
      const int x0 = int(int64_t(x) * cw / ow);
      const int x1 = std::min(std::max(int(int64_t(x + 1) * cw / ow), x0 + 1), cw);
      double r = 0, g = 0, b = 0, a = 0;
      int n = 0;
      for (int sy = y0; sy < y1; ++sy)
        for (int sx = x0; sx < x1; ++sx) {
          const uint8_t* p = cell + (size_t(sy) * g_flags.width + sx) * 4;
          const double w = p[3] / 255.0;
          // Colours are weighted by alpha so that transparent pixels do not tint the edges. One
          // opaque red and one clear black pixel give red 255 with alpha 128, not a dark red.
          r += p[0] * w, g += p[1] * w, b += p[2] * w, a += w;
          ++n;
        }
      uint8_t* o = pixels + (size_t(y) * ow + x) * 4;
      // A wholly transparent box has no weight to divide by, so it becomes zero outright.
      if (a == 0) {
        memset(o, 0, 4);
        continue;
      }
      o[0] = uint8_t(r / a + 0.5);
      o[1] = uint8_t(g / a + 0.5);
      o[2] = uint8_t(b / a + 0.5);
      o[3] = uint8_t(a / n * 255 + 0.5);
    }
  }
  *out = OstrelEmojiImage{ow, px, pixels};
  return 1;
}

}  // extern "C"

int is_emoji_text_default(uint32_t code_point) { return in(kTextDefault, code_point) ? 1 : 0; }

void emoji_display(const char* text, char* out, size_t out_size) {
  if (!out || out_size == 0) return;
  out[0] = 0;
  if (!text) return;
  const size_t len = strlen(text), room = out_size - 1;
  size_t pos = 0, used = 0;
  // Copies as much as fits and returns false when it had to cut, which ends the loop in the
  // caller.
  auto put = [&](const char* s, size_t n) {
    const size_t k = fit_utf8(s, n, room - used);
    memcpy(out + used, s, k);
    used += k;
    return k == n;
  };
  while (pos < len && used < room) {
    size_t offset = 0, length = 0;
    const bool found = ostrel_emoji_scan(text, len, pos, &offset, &length) != 0;
    const size_t plain_end = found ? offset : len;
    // Without a further element, plain_end is the end of the text, so the tail has just been
    // copied and the loop is done. Sprite code points already in the text are no elements and pass
    // through here unchanged.
    if (!put(text + pos, plain_end - pos) || !found) break;
    if (const uint32_t cp = sprite_for(text + offset, length)) {
      char u[4];
      const size_t n = utf8_encode(cp, u);
      // A code point goes in whole or not at all; its own bytes are never split.
      if (n > room - used) break;
      memcpy(out + used, u, n);
      used += n;
    } else if (!put(text + offset, length)) {
      break;
    }
    pos = offset + length;
  }
  out[used] = 0;
}

void emoji_restore(const char* text, char* out, size_t out_size) {
  if (!out || out_size == 0) return;
  out[0] = 0;
  if (!text) return;
  const size_t room = std::min<size_t>(out_size, 1024) - 1, len = strlen(text);
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  // One past the last code point handed out. Other private-use characters are copied as they are.
  const uint32_t last = kEmojiFirstCodePoint + uint32_t(g_emoji.sprites.size());
  size_t pos = 0, used = 0;
  while (pos < len) {
    uint32_t cp;
    const size_t n = utf8_decode(s + pos, len - pos, &cp);
    const char* piece = text + pos;
    size_t piece_len = n;
    // U+E002 brings back the text of sprite 2. Asking for three bytes leaves out an overlong
    // four-byte form of the same value, which utf8_decode lets through.
    if (n == 3 && cp >= kEmojiFirstCodePoint && cp < last) {
      const std::string& t = g_emoji.sprites[cp - kEmojiFirstCodePoint].text;
      piece = t.data();
      piece_len = t.size();
    }
    const size_t k = fit_utf8(piece, piece_len, room - used);
    memcpy(out + used, piece, k);
    used += k;
    if (k < piece_len) break;
    pos += n;
  }
  out[used] = 0;
}

int emoji_input_callback(ImGuiInputTextCallbackData* data) {
  if (!data || data->EventFlag != ImGuiInputTextFlags_CallbackEdit) return 0;
  char plain[1024], shown[1024];
  // Going through the plain form first lets an edit join up with a sprite already there: a skin
  // tone typed after one is scanned together with the sprite's original text.
  emoji_restore(data->Buf, plain, sizeof plain);
  emoji_display(plain, shown, sizeof shown);
  const int shown_len = int(strlen(shown));
  // Nothing is touched when the text is already in display form, or when the new text and its NUL
  // would not fit the field.
  if (strcmp(shown, data->Buf) == 0 || shown_len >= data->BufSize) return 0;
  const int cursor = std::clamp(data->CursorPos, 0, data->BufTextLen);
  char before[1024];
  // The cursor's new place is the length of the converted text before it: "a" and a four-byte
  // emoji with the cursor at 5 become 1 + 3 = 4. The result is capped below, as a prefix can
  // convert differently from the whole.
  const size_t n = std::min<size_t>(size_t(cursor), sizeof before - 1);
  memcpy(before, data->Buf, n);
  before[n] = 0;
  emoji_restore(before, plain, sizeof plain);
  emoji_display(plain, before, sizeof before);
  const int at = std::min(int(strlen(before)), shown_len);
  // ImGui's own edit calls keep its length and changed flag right. They also move the cursor, so
  // it is set after them.
  data->DeleteChars(0, data->BufTextLen);
  data->InsertChars(0, shown);
  data->CursorPos = data->SelectionStart = data->SelectionEnd = at;
  return 0;
}

// Code points and element texts survive a change of size, so strings already in display form
// remain valid; only the pictures are replaced.
void emoji_sprites_render_at(int px) {
  if (px == g_emoji.px) return;
  g_emoji.px = px;
  // Must be zeroed before the loop, because render_sprite adds each picture to it.
  g_emoji.bytes = 0;
  for (Sprite& s : g_emoji.sprites) {
    s.ready = false;
    s.rgba.clear();
    s.rgba.shrink_to_fit();
    s.width = s.height = 0;
    // Once the total exceeds the limit, the remaining sprites stay without a picture and are shown
    // as text. A `px` of 0 or less drops all pictures.
    if (px > 0 && g_emoji.bytes <= kEmojiMaxSpriteBytes) render_sprite(s, px);
  }
}

void emoji_atlas_add_glyphs(ImFont* font, float size, int px) {
  g_emoji.font = font;
  emoji_sprites_render_at(px);
  // `font` has to belong to the current context's atlas. Without a context every sprite ends up
  // with glyph -1.
  ImFontAtlas* atlas = ImGui::GetCurrentContext() ? ImGui::GetIO().Fonts : nullptr;
  for (Sprite& s : g_emoji.sprites) {
    s.glyph = -1;
    if (!s.ready || !atlas || !font) continue;
    // Reserves space that gets its place when the atlas is built. The advance leaves one pixel
    // after the picture, and a 16 pixel sprite on a line of 20 is moved down by 2.
    s.glyph = atlas->AddCustomRectFontGlyph(font, ImWchar(s.code_point), s.width, s.height, float(s.width + 1),
                                            ImVec2(0, (size - s.height) * 0.5f));
  }
}

void emoji_atlas_upload(ImFontAtlas* atlas) {
  // Fetching the texture can make ImGui build or convert it, so that is avoided when no sprite has
  // a glyph.
  const bool any = std::any_of(g_emoji.sprites.begin(), g_emoji.sprites.end(), [](const Sprite& s) { return s.glyph >= 0; });
  if (!atlas || !any) return;
  unsigned char* tex = nullptr;
  int tw = 0, th = 0;
  atlas->GetTexDataAsRGBA32(&tex, &tw, &th);
  if (!tex) return;
  for (const Sprite& s : g_emoji.sprites) {
    const ImFontAtlasCustomRect* r = s.glyph >= 0 ? atlas->GetCustomRectByIndex(s.glyph) : nullptr;
    // A rectangle that found no room in the atlas has no valid position to write to.
    if (!r || !r->IsPacked()) continue;
    // Limited by the sprite, its reserved rectangle and the texture's edge, so the copy stays
    // inside both buffers.
    const int w = std::min({int(s.width), int(r->Width), tw - int(r->X)});
    const int h = std::min({int(s.height), int(r->Height), th - int(r->Y)});
    // Copied row by row, as the two strides differ. This writes into the atlas's own pixels, so it
    // has to happen before they are uploaded to the graphics card.
    for (int y = 0; y < h; ++y)
      memcpy(tex + (size_t(r->Y + y) * tw + r->X) * 4, s.rgba.data() + size_t(y) * s.width * 4, size_t(w) * 4);
  }
}

// The atlas functions above leave the flag set, so the code that rebuilds the fonts has to call
// this.
void emoji_atlas_clear_dirty() { g_emoji.dirty = false; }

bool emoji_atlas_dirty() { return g_emoji.dirty; }

// Code points start again at U+E000, so texts still in display form from before can no longer be
// restored.
void emoji_reset() {
  g_emoji = SpriteCache{};
  g_flags = FlagSheet{};
}
