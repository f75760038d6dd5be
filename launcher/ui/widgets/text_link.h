// A text link, the widget Dear ImGui 1.86 lacks: the label in accent2,
// underlined while hovered, a hand cursor over it and the address as its
// tooltip. Colours come from the theme passed in or the running window's g_th.
#pragma once

struct LauncherTheme;

// Draws the link; true when it was clicked this frame. Opens nothing.
bool text_link_item(const char* label, const char* url, const LauncherTheme* theme = nullptr);
// Draws the link and opens `url` in the system's browser when clicked; true
// when it was clicked.
bool text_link(const char* label, const char* url, const LauncherTheme* theme = nullptr);

// What opens a clicked link; null restores SDL_OpenURL. For tests.
using TextLinkOpener = int (*)(const char* url);
void text_link_set_opener(TextLinkOpener opener);
