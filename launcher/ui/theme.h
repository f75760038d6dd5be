// The launcher's theme: sixteen named colours, layout metrics, a background
// style and a scanline switch per console, built from a console id. A game may
// recolour any of the sixteen colours through theme_game.ini; those overrides
// are read once per process and laid over every theme built afterwards.
// No SDL here: the in-game settings menus draw with the same record.
#pragma once

#include <cstddef>
#include <cstdint>

struct KvqColor {
  float r, g, b, a;  // 0..1
};

struct LauncherTheme {
  KvqColor background, background2, panel, panel_hovered, control, control_hovered, border, accent, accent_dim,
      accent_text, accent2, text, text_muted, good, warn, focus_ring;
  KvqColor scanline_color;
  float spacing_xs, spacing_sm, spacing_md, window_padding, frame_rounding, window_rounding, row_height, font_size,
      focus_ring_width;
  int32_t background_style;  // 0 plain gradient, 1 animated scene, 2 GameCube backdrop, 3 scene with spirals
  int32_t scanlines;         // 1 draws scanlines over the background
};

struct LauncherThemeToken {
  const char* name;
  KvqColor LauncherTheme::*colour;
};

constexpr int kLauncherThemeTokenCount = 16;

// The single list of token names, in record order; theme_game.ini keys and the
// override mask use its row index.
extern const LauncherThemeToken k_tokens[kLauncherThemeTokenCount];

struct LauncherThemeOverrides {
  uint32_t mask;  // bit i set: token i overridden
  KvqColor colours[kLauncherThemeTokenCount];
};

// Fills every field for the console id (UTF-8 or null), lays the process-wide
// overrides over it and returns theme.
LauncherTheme* launcher_theme_for_game(LauncherTheme* theme, const char* console_id);

// Clears overrides, parses the NUL-terminated theme_game.ini text (null: nothing)
// and returns the number of accepted assignments. Rejected [colors] lines are
// reported on standard error.
int32_t launcher_theme_overrides_parse(const char* text, LauncherThemeOverrides* overrides);
void launcher_theme_overrides_apply(const LauncherThemeOverrides* overrides, LauncherTheme* theme);

// Reads at most 64 KiB of the file into the process-wide overrides (cleared
// when it cannot be read) and marks them loaded in every case.
int32_t launcher_theme_load_game_overrides(const char* path);
LauncherThemeOverrides* launcher_theme_game_overrides();
int32_t launcher_theme_game_overrides_loaded();
void launcher_theme_apply_game_overrides(LauncherTheme* theme);

// The theme of the launcher window that is running; null when none runs.
extern const LauncherTheme* g_th;
