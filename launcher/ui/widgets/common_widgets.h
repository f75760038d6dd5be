// The launcher pages' common widgets, drawn with Dear ImGui on the current
// window: key/value rows with a check or cross, status dots, tracked section
// headings, a fitted picture, a text shortened from the left, the glowing
// call-to-action button, strips of tabs (also per player, with shoulder-button
// steps) and the text and integer controls of mod options. Colours come from
// the theme passed in or the running window's g_th; sizes are logical pixels.
//
// Also the pieces Dear ImGui 1.86 lacks: bordered children whose height fits
// their content, tooltips after the hover delay and on disabled items, the
// gamepad buttons of this frame, and labels made of outside text (device,
// manifest or engine names) whose "##" neither hides text nor changes an id.
// Null arguments are tolerated as stated; widgets never fail otherwise.
#pragma once
#include <imgui.h>

#include <cstddef>
#include <cstdint>

#include "launcher/ui/media/images.h"
#include "launcher/ui/theme.h"

// Key/value row of a three-column table: label, value, and a mark when asked.
void kv_row(const char* label_key, const char* value, const LauncherTheme* theme, bool show_mark, bool ok,
            const KvqColor* mark_colour);
// A check (ok, in `good`) or a cross (in `colour`, or `warn`), one line square.
void state_mark(bool ok, const LauncherTheme* theme, const KvqColor* colour);
// A dot of radius 5, filled or a ring; the next item follows 8 further on.
void draw_dot(bool filled, ImU32 fill, ImU32 outline);
// Section heading: an accent bar and the title with widely spaced letters.
void eyebrow_tracked(const char* title);
// The texture fitted into the box keeping its aspect, centred in the
// available width; an empty box-sized item when there is no picture.
void image_fit_centered(const LauncherTexture& texture, float box_width, float box_height, float available_width);
// `text` when it fits `max_width`, else "…" and the longest tail that fits,
// cut at character boundaries only.
void elide_left(const char* text, float max_width, char* out, size_t size);
// The glowing Play-style button; true when enabled and pressed.
bool neon_cta(const char* id, const char* label, ImVec2 size, bool enabled, bool play_icon);

struct OvuPlayerTabsLook {
  ImU32 fill, fill_hovered, fill_selected, outline_selected, label, label_selected, underline, mark_on, mark_off;
  float tab_height, gap, rounding;
};
enum OvuTabIcon : int32_t { kOvuTabIconDot = 0, kOvuTabIconNone = 1, kOvuTabIconController = 2 };

OvuPlayerTabsLook dash_tabs_look(const LauncherTheme* theme);
// Rows of at most 8 tabs; the index clicked this frame, else the selected
// index after the navigation step (wrapping). 0 tabs or fewer draw nothing.
int32_t ovu_tab_rows(const char* id, int32_t count, int32_t selected, const char* const* labels, const bool* marks,
                     float total_width, const OvuPlayerTabsLook& look, int32_t most_per_row, int32_t nav_step,
                     const int32_t* icons, const ImU32* colours);
void ovu_tab_controller_icon(ImDrawList* draw, ImVec2 centre, ImU32 colour);
// "Player 1".. tabs, stepped by the shoulder buttons pressed this frame.
int32_t ovu_player_tabs(int32_t count, int32_t selected, const bool* marks, float total_width,
                        const OvuPlayerTabsLook& look, const char* label_word, const int32_t* player_numbers);

enum : int32_t { kModTextChanged = 1, kModTextBrowse = 1 << 8 };
// The text of a text option; bit 0 when `out` got a new value, bit 8 when
// Browse was pressed.
int32_t ovu_mod_text_control(const char* current, char* out, size_t size, bool with_buttons);
// A fixed-point slider, an integer slider or an input box, by the range and
// scale; true when *value changed (it stays within minimum..maximum).
bool ovu_mod_integer_control(int64_t* value, int64_t minimum, int64_t maximum, int64_t step, bool slider,
                             int64_t scale);
// Decimals a fixed-point slider of this scale shows (10: 1, 100: 2, 1000: 3).
int32_t ovu_fixed_point_decimals(int64_t scale);

int launcher_console_is_wii(const char* id);
int launcher_console_is_gamecube(const char* id);

// A bordered child whose height is the content height it had last frame
// (ImGui 1.86 has no auto-resizing child); it settles in one frame.
bool begin_fitted_child(const char* id, float width, ImGuiWindowFlags flags = 0);
void end_fitted_child();

// The tooltip of the last item while it is hovered, disabled or not.
void tooltip_while_hovered(const char* text);
// The same after the normal hover delay (0.4 s on the same item).
void tooltip_after_delay(const char* text);

// The gamepad buttons (bit n: SDL_GameControllerButton n) that went down
// this frame and that are held, as the backend loop polled them.
void widgets_set_pad_buttons(uint32_t pressed, uint32_t held);
bool widgets_pad_pressed(int32_t button);
bool widgets_pad_held(int32_t button);

// Controls labelled with outside text, shown whole, under the fixed id `id`.
// A button drawn greyed while `enabled` is false, which then never reports a
// press.
bool button_enabled(const char* label, ImVec2 size, bool enabled);
// Text in `colour` wrapped at the window's edge, drawn as text (never a format).
void text_wrapped_colour(const KvqColor& colour, const char* text);

bool text_button(const char* text, const char* id, ImVec2 size = ImVec2(0, 0));
bool text_selectable(const char* text, const char* id, bool selected, ImVec2 size = ImVec2(0, 0));
bool text_checkbox(const char* text, const char* id, bool* value);
