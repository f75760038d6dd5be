// The game page's save blocks: the native save import of a game-image
// source (a save made elsewhere, previewed and imported by the host), and
// the save row at the bottom of the standard card (the game password and
// the battery save with Import and Clear). They show state and start
// actions; the model stores, checks and imports. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

struct LauncherModel;
struct LauncherTheme;

// The picker for the save file of offer `index`; the built-in browser at once
// when `builtin`. Nothing while a launch commit or a save import runs.
void request_save_import_picker(LauncherModel* model, int index, bool builtin);
// The import block of source `source` in a card `width` wide; nothing when
// the source has no offer.
void draw_native_save_import(LauncherModel* model, const LauncherTheme& theme, int32_t source, float width);
// The password line (when the host offers one) and the battery-save line
// (when it offers a battery save).
void draw_save_row(LauncherModel* model, const LauncherTheme& theme);

// Whether the host offers a battery save / a game password.
bool save_row_battery_offered(const LauncherModel* model);
bool save_row_password_offered(const LauncherModel* model);

// `name` cut to its longest prefix, ending on a character boundary, that
// with "…" after it is at most `room` wide, in `out` (at most 127 bytes and
// the ellipsis); `name` itself when it fits, "…" alone when no byte does.
void save_row_fit_name(const char* name, float room, char* out, size_t size);
