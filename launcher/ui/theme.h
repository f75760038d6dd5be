// The launcher's theme: colours and style metrics that the launcher and the
// in-game settings menu draw with. One dark palette serves every system for
// now; per-game overrides come with the launcher shell.
#pragma once

struct LauncherColor {
  float r, g, b, a;  // 0..1
};

struct LauncherTheme {
  LauncherColor background, panel, panel_hovered, control, control_hovered, border, accent_dim, accent2, text,
      text_muted;
  // In this order: item spacing, inner padding, window padding, control
  // rounding, window rounding, row height (pixels).
  float item_spacing, inner_padding, window_padding, control_rounding, window_rounding, row_height;
};

void launcher_theme_for_game(LauncherTheme* theme, const char* system_id);
