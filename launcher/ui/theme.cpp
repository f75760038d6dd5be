#include "launcher/ui/theme.h"

namespace {

constexpr LauncherColor rgb(int r, int g, int b) { return {r / 255.0f, g / 255.0f, b / 255.0f, 1.0f}; }

constexpr LauncherTheme kDark = {
    rgb(15, 17, 24),   rgb(26, 29, 40),  rgb(36, 40, 54),    rgb(42, 46, 62),    rgb(52, 60, 84),
    rgb(70, 76, 98),   rgb(64, 96, 150), rgb(110, 170, 255), rgb(232, 236, 244), rgb(150, 156, 172),
    8.0f,              16.0f,            24.0f,              6.0f,               14.0f,
    44.0f,
};

}  // namespace

void launcher_theme_for_game(LauncherTheme* theme, const char*) {
  if (theme) *theme = kDark;
}
