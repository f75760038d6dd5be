// Colour emoji for the launcher's texts. The flat part (ostrel_emoji_*) finds
// the emoji elements of UTF-8 text (joined sequences, variation selectors,
// keycaps, skin tones, tag sequences, flag pairs) and renders one element
// into straight RGBA: two-letter flags from the bundled flag sheet, anything
// else through the system's colour emoji back end, which this platform has
// not ("none"), so those stay text. It never reads past the `len` it is given.
//
// The front-end part keeps one sprite per distinct element for the process and
// gives each a private-use code point, U+E000 plus its index (ImGui's
// characters are 16 bits here, so at most 1,024 sprites, up to U+E3FF). The
// pages draw the display form of a text (emoji_display), where every element
// with a picture is that one code point, and send or store the plain form
// (emoji_restore). The sprites become glyphs of the font atlas when the fonts
// are built (emoji_atlas_add_glyphs before the build, emoji_atlas_upload after).
// Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

struct ImFont;
struct ImFontAtlas;
struct ImGuiInputTextCallbackData;

extern "C" {

// Pixels are width x height x 4 bytes, rows top to bottom, no padding.
struct OstrelEmojiImage {
  int32_t width;
  int32_t height;
  uint8_t* rgba;
};

// The first element at or after byte `start`: 1 with its offset and length,
// 0 when there is none or an argument is null.
int ostrel_emoji_scan(const char* text, size_t len, size_t start, size_t* out_offset, size_t* out_length);
// 0 when an argument is null, `len` is 0 or `px` below 1; else the output is
// cleared first and 1 means it holds the picture.
int ostrel_emoji_render(const char* element, size_t len, int px, OstrelEmojiImage* out);
void ostrel_emoji_free(OstrelEmojiImage* image);
int ostrel_emoji_backend_available(void);
const char* ostrel_emoji_backend_name(void);
// The system colour-font back end: none on this platform, so always 0.
int ostrel_emoji_render_win32(const char* element, size_t len, int px, OstrelEmojiImage* out);
int ostrel_emoji_render_freetype(void);
const char* ostrel_emoji_freetype_name(void);

// The flag sheet: a PNG of 26 x 26 cells (row = first letter, column =
// second), each side a positive multiple of 26. A failed load keeps the
// sheet loaded before.
int ostrel_emoji_flags_load(const char* path);
int ostrel_emoji_flags_available(void);
// 1 when the element is exactly two regional indicators; the letters come
// back upper-case through the pointers that are not null.
int ostrel_emoji_flags_code(const char* element, size_t len, char* first, char* second);
int ostrel_emoji_flags_has(char first, char second);
// `px` high, as wide as the cell's shape asks, each pixel the alpha-weighted
// average of its box of the cell.
int ostrel_emoji_flags_render(char first, char second, int px, OstrelEmojiImage* out);

}  // extern "C"

constexpr uint32_t kEmojiFirstCodePoint = 0xE000;
constexpr size_t kEmojiMaxSprites = 1024;
// A new sprite is rendered only while the sprites' pixels total at most this.
constexpr size_t kEmojiMaxSpriteBytes = 8388607;

// The code points that are emoji only when U+FE0F follows.
int is_emoji_text_default(uint32_t code_point);

// `out_size` bytes with the NUL; null text gives "". A cut at the end of the
// room falls on a code-point boundary and stops the copy.
void emoji_display(const char* text, char* out, size_t out_size);
// The plain form: sprite code points back to their elements' text. At most
// 1,023 bytes and the NUL.
void emoji_restore(const char* text, char* out, size_t out_size);
// The edit callback of an ImGui text input (ImGuiInputTextFlags_CallbackEdit)
// that keeps it holding the display form.
int emoji_input_callback(ImGuiInputTextCallbackData* data);

// Before the atlas of the current ImGui context is built: renders every
// sprite again when `px` differs from their size, then adds a glyph to
// `font` for each sprite with a picture, centred on a line of `size`.
void emoji_atlas_add_glyphs(ImFont* font, float size, int px);
// After the build: copies the sprites' pixels into the atlas's RGBA texture.
void emoji_atlas_upload(ImFontAtlas* atlas);
// A sprite was added since the last build.
bool emoji_atlas_dirty();
void emoji_atlas_clear_dirty();
// The sprites' pixel size from now on (what emoji_atlas_add_glyphs does first).
void emoji_sprites_render_at(int px);
// Drops every sprite and the flag sheet: a test's fresh start.
void emoji_reset();
