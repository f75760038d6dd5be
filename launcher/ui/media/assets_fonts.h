// Where the launcher finds its images, fonts and shaders, and how it draws
// text: the font atlas at the display's pixel density, the theme as Dear
// ImGui's style, and ImGui in logical units on displays that report window
// sizes in pixels. Main thread only, inside the backend loop.
//
// ImGui 1.86 has no rasterizer density: the atlas is built at size x density
// and io.FontGlobalScale is 1 / density, which draws the same logical size
// with the display's pixels.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct LauncherPlatform;
struct LauncherTheme;

// The assets folder of this run; null stores the empty text.
void launcher_backend_set_assets_directory(const char* folder);
const char* launcher_backend_assets_directory();

// The folder, or its "assets" subfolder when that exists, trailing
// separators removed (one character always kept). The length written to
// `out`, or 0 on failure (then `out` holds the empty text when it has room).
size_t launcher_assets_dir_resolve(const char* folder, char* out, size_t size);

// Every backslash as a slash.
std::string normalized_path(const char* text);
// The full path of an asset: absolute paths as given; "assets/..." inside
// the run's assets folder, anything else beside it; without an assets
// folder, in the executable's folder.
std::string asset(const char* path);

// Glyph ranges of the base, symbol and monochrome emoji fonts. ImWchar is
// 16 bits here, so the emoji ranges above U+FFFF are not merged.
extern const uint16_t kRanges[];
extern const uint16_t kSymbolRanges[];

// Rebuilds the fonts and the style from the theme at the display scale (the
// density; not positive counts as 1), with the colour emoji sprites as
// glyphs of the base font. Missing font files fall back silently.
// Needs a current ImGui context; recreates the OpenGL 3 back end's font
// texture when that back end runs.
void apply_scale(const LauncherTheme* theme, float display_scale, const char* base_font, const char* jp_font,
                 const char* symbol_font, const char* emoji_font);
// Merges the file into the last font when it can be opened.
void merge_font_if_present(const char* path, float size, float density, const uint16_t* ranges);
// The theme as ImGui's style (dark defaults under it).
void launcher_style_from_theme(const LauncherTheme* theme);

// Between the SDL back end's frame and ImGui's: the logical size and the
// framebuffer scale where windows are measured in pixels.
void apply_logical_display(const LauncherPlatform* platform);
