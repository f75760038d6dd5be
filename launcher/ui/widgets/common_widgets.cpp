/*
 * Draws the launcher's shared Dear ImGui widgets, from table rows and buttons to tab strips, value
 * editors and tooltips. Nearly everything is redrawn from its arguments on each call, and results
 * come back as return values that the caller stores and passes in again next frame. A little state
 * outlives a frame in file-level variables: the text being edited, measured child heights, the
 * hover timer and the pad buttons. Pad buttons must be set before the player tabs are drawn, and
 * fitted children must be opened and closed in pairs. Colours come from a theme argument or from
 * the running window's theme.
 */
#include "launcher/ui/widgets/common_widgets.h"

#include <SDL.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/fixed_text.h"
#include "launcher/model/launcher_model.h"
#include "launcher/ui/shell/frontend_host.h"

namespace {

// Three bytes of UTF-8 plus the terminator, so sizeof gives 4; elide_left relies on that for its
// buffer sums.
constexpr char kEllipsis[] = "\xE2\x80\xA6";
// In seconds, the unit of ImGui's DeltaTime.
constexpr float kHoverDelay = 0.40f;

// Widgets that take no theme use the running window's, or the default one.
const LauncherTheme& current_theme() {
  // The window's theme is looked up on each call, so a change of g_th shows at once. The fallback
  // is built a single time, on first need, with the game overrides present at that moment.
  if (g_th) return *g_th;
  static LauncherTheme fallback;
  static bool built = false;
  if (!built) {
    launcher_theme_for_game(&fallback, nullptr);
    built = true;
  }
  return fallback;
}
const LauncherTheme& theme_or_current(const LauncherTheme* theme) { return theme ? *theme : current_theme(); }

// Packed with the style's alpha, so that disabled widgets fade too.
ImU32 packed(const KvqColor& c, float alpha = 1.0f) { return ImGui::GetColorU32(ImVec4(c.r, c.g, c.b, c.a * alpha)); }
// Leaves the style's alpha out, because ImGui multiplies it in when it draws text with a pushed
// colour; using packed there would fade the text twice.
ImVec4 vec(const KvqColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

// Text drawn where ImGui's own text goes (and its log, for captures), whole:
// "##" in it hides nothing.
void label_at(ImVec2 pos, const ImVec4& colour, const char* text) {
  // RenderText has no colour argument and reads the style, hence the push and pop around it.
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::RenderText(pos, text ? text : "", nullptr, false);
  ImGui::PopStyleColor();
}
void label_at(ImVec2 pos, ImU32 colour, const char* text) {
  label_at(pos, ImGui::ColorConvertU32ToFloat4(colour), text);
}

// True for bytes of the form 10xxxxxx, which never begin a UTF-8 character. In the ellipsis, 0xE2
// is a start and 0x80 and 0xA6 are continuations.
bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Remembers the id computed in the parent window. Inside the child the ID stack differs, so
// end_fitted_child could not work it out again.
struct FittedChild {
  ImGuiID key;
};
// A stack, because fitted children may be nested; the innermost one is closed first.
std::vector<FittedChild> s_fitted_stack;
// Content height by child id, kept from one frame to the next.
ImGuiStorage s_fitted_heights;

// Tracks how long one item has been hovered: its id, the last frame it was seen hovered and the
// seconds gathered. A single timer is enough because tooltip_after_delay restarts it when the id
// changes.
struct HoverTimer {
  ImGuiID id = 0;
  int frame = -1;
  float time = 0;
};
HoverTimer s_hover;

// Bit n stands for button n, in the numbering of SDL's controller buttons.
struct PadButtons {
  uint32_t pressed = 0, held = 0;
};
PadButtons s_pad;

// One shared edit buffer, owned by the control being edited; the others draw
// from a scratch copy, so drawing them never overwrites an edit.
struct TextEdit {
  // Holds 127 bytes of text and the terminator. The scratch copy takes its size from here, so the
  // two can be copied whole.
  char buffer[128] = {};
  // Id of the control that owns the buffer, or 0 when nothing is being edited.
  ImGuiID id = 0;
};
TextEdit s_text_edit;

// The icon's width plus the 6 pixel gap to the label: 10 + 6 for the dot, 16 + 6 for the
// controller. Keep it in step with tab_icon_width and the gap in ovu_tab_rows, or the fit test
// there will misjudge the tabs.
float tab_icon_allowance(int32_t icon) { return icon == kOvuTabIconDot ? 16 : icon == kOvuTabIconController ? 22 : 0; }
float tab_icon_width(int32_t icon) { return icon == kOvuTabIconDot ? 10 : icon == kOvuTabIconController ? 16 : 0; }

}  // namespace

// Must be called inside an open table with at least three columns. The key goes through the
// translation lookup while the value is shown as given. mark_colour matters only for a mark that
// is not ok, since state_mark draws the tick in the theme's good colour.
void kv_row(const char* label_key, const char* value, const LauncherTheme* theme, bool show_mark, bool ok,
            const KvqColor* mark_colour) {
  const LauncherTheme& t = theme_or_current(theme);
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  ImGui::PushStyleColor(ImGuiCol_Text, vec(t.text_muted));
  ImGui::TextUnformatted(launcher_i18n_text(label_key));
  // Popped before the value is written, so that only the label is muted.
  ImGui::PopStyleColor();
  ImGui::TableSetColumnIndex(1);
  ImGui::TextUnformatted(value ? value : "");
  ImGui::TableSetColumnIndex(2);
  if (show_mark) state_mark(ok, &t, mark_colour);
}

void state_mark(bool ok, const LauncherTheme* theme, const KvqColor* colour) {
  const LauncherTheme& t = theme_or_current(theme);
  const float h = ImGui::GetTextLineHeight();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  // y is the middle of the text line and offsets are fractions of its height, so the mark grows
  // with the font. At a height of 20 the tick runs from (3.2, 10) through (8, 15.2) to (16.8,
  // 4.8), relative to the cursor.
  const float x = p.x, y = p.y + 0.5f * h;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  if (ok) {
    const ImU32 c = packed(t.good);
    draw->AddLine(ImVec2(x + 0.16f * h, y), ImVec2(x + 0.40f * h, y + 0.26f * h), c, 2);
    draw->AddLine(ImVec2(x + 0.40f * h, y + 0.26f * h), ImVec2(x + 0.84f * h, y - 0.26f * h), c, 2);
  } else {
    const ImU32 c = packed(colour ? *colour : t.warn);
    draw->AddLine(ImVec2(x + 0.22f * h, y - 0.24f * h), ImVec2(x + 0.78f * h, y + 0.24f * h), c, 2);
    draw->AddLine(ImVec2(x + 0.78f * h, y - 0.24f * h), ImVec2(x + 0.22f * h, y + 0.24f * h), c, 2);
  }
  // Draw-list calls do not move the layout cursor, so this reserves the square that was painted.
  ImGui::Dummy(ImVec2(h, h));
}

void draw_dot(bool filled, ImU32 fill, ImU32 outline) {
  const float h = ImGui::GetTextLineHeight();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const ImVec2 centre(p.x + 5, p.y + 0.5f * h);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  if (filled)
    draw->AddCircleFilled(centre, 5, fill);
  else
    draw->AddCircle(centre, 5, outline, 0, 1.5f);
  // Reserves the circle's 10 pixel width and stays on the line, so the caller's next item follows
  // 8 pixels after the dot.
  ImGui::Dummy(ImVec2(10, h));
  ImGui::SameLine(0, 8);
}

void eyebrow_tracked(const char* title) {
  const LauncherTheme& t = current_theme();
  const float h = ImGui::GetTextLineHeight();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImU32 c = packed(t.accent2);
  draw->AddRectFilled(ImVec2(p.x, p.y + 0.12f * h), ImVec2(p.x + 3, p.y + 0.90f * h), c, 1.5f);
  // One character at a time (whole UTF-8 sequences), each 2.2 after the last.
  float x = p.x + 10, end = p.x + 3;
  for (const char* s = title ? title : ""; *s;) {
    const char* next = s + 1;
    while (*next && continuation(static_cast<unsigned char>(*next))) ++next;
    draw->AddText(ImVec2(x, p.y), c, s, next);
    // Measured without hiding "##", to agree with AddText, which draws it.
    const float w = ImGui::CalcTextSize(s, next, false).x;
    // Kept apart from x so that the gap after the last character is not counted. With two
    // characters 8 wide, x goes 10, 20.2, 30.4 and end stops at 28.2. An empty title leaves just
    // the 3 pixel bar.
    end = x + w;
    x += w + 2.2f;
    s = next;
  }
  ImGui::Dummy(ImVec2(end - p.x, h));
  ImGui::Spacing();
}

void image_fit_centered(const LauncherTexture& texture, float box_width, float box_height, float available_width) {
  const int width = texture.width, height = texture.height;
  // A texture without a name or size is not drawn, and this also keeps the divisions below away
  // from zero.
  const bool valid = texture.name != 0 && width > 0 && height > 0;
  ImVec2 drawn(box_width, box_height);
  if (valid) {
    // The smaller ratio fits both sides and keeps the proportions: 200 by 100 in a 100 by 100 box
    // gives 0.5 and draws 100 by 50. Small images are enlarged by the same rule.
    const float scale = std::min(box_width / float(width), box_height / float(height));
    drawn = ImVec2(float(width) * scale, float(height) * scale);
  }
  const float offset = (available_width - drawn.x) / 2;
  // Something wider than the available space stays at the cursor instead of being pulled to the
  // left of it.
  if (offset > 0) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + offset);
  if (valid)
    ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(texture.name)), drawn, ImVec2(0, 0), ImVec2(1, 1));
  else
    ImGui::Dummy(ImVec2(box_width, box_height));
}

// Shortens text from the front so that its end stays readable. Whole text is kept when it fits;
// otherwise ever shorter tails are tried behind an ellipsis, and the first that fits is the
// longest possible within the candidate buffer. For "abcdef" the attempts are "…bcdef", "…cdef"
// and so on. If none fits, the ellipsis alone is written, even when it is wider than max_width.
void elide_left(const char* text, float max_width, char* out, size_t size) {
  if (!out || size == 0) return;
  const char* s = text ? text : "";
  const size_t n = std::strlen(s);
  if (ImGui::CalcTextSize(s, s + n, false).x <= max_width) {
    fixed_text_copy_utf8(out, size, s, n);
    return;
  }
  char candidate[320];
  // Subtracting sizeof(kEllipsis) leaves room for its three bytes and the final terminator: 320 -
  // 4 = 316 bytes of tail.
  constexpr size_t kTailMax = sizeof(candidate) - sizeof(kEllipsis);
  for (size_t k = 1; k < n; ++k) {
    // Tails start on a character and keep it whole to the end.
    if (continuation(static_cast<unsigned char>(s[k])) || n - k > kTailMax) continue;
    std::memcpy(candidate, kEllipsis, sizeof(kEllipsis) - 1);
    // The extra byte copies the terminator of s along with the tail.
    std::memcpy(candidate + sizeof(kEllipsis) - 1, s + k, n - k + 1);
    if (ImGui::CalcTextSize(candidate, nullptr, false).x <= max_width) {
      fixed_text_copy_utf8(out, size, candidate);
      return;
    }
  }
  fixed_text_copy_utf8(out, size, kEllipsis);
}

bool neon_cta(const char* id, const char* label, ImVec2 size, bool enabled, bool play_icon) {
  const LauncherTheme& t = current_theme();
  const float r = t.frame_rounding;
  // Disabling also lowers the style's alpha, which both packed and the label pick up, so
  // everything until EndDisabled is drawn faded.
  if (!enabled) ImGui::BeginDisabled();
  const ImVec2 a = ImGui::GetCursorScreenPos();
  const bool pressed = ImGui::InvisibleButton(id, size);
  const bool hovered = enabled && ImGui::IsItemHovered();
  // The ring appears only while ImGui shows its navigation highlight, so focus gained by mouse
  // does not bring it up.
  const bool focused = ImGui::IsItemFocused() && !ImGui::GetCurrentContext()->NavDisableHighlight;
  const ImVec2 b(a.x + size.x, a.y + size.y);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  if (enabled) {
    // The glow is six stacked rectangles, from 12 pixels outside the button down to 2. Opacity
    // rises from about 0.017 to 0.10, or to 0.16 when hovered, and the layers add up towards the
    // edge. They are drawn before the body, which covers their middle.
    for (int k = 1; k <= 6; ++k) {
      const float grow = float(14 - 2 * k);
      draw->AddRectFilled(ImVec2(a.x - grow, a.y - grow), ImVec2(b.x + grow, b.y + grow),
                          packed(t.accent, float(k) * (hovered ? 0.16f : 0.10f) / 6), r + grow);
    }
  }
  const ImU32 bottom = packed(enabled ? t.accent_dim : t.panel);
  const ImU32 top = packed(enabled ? t.accent : t.panel_hovered);
  draw->AddRectFilled(a, b, bottom, r);
  draw->PushClipRect(a, b, true);
  draw->AddRectFilledMultiColor(a, b, top, top, bottom, bottom);
  draw->PopClipRect();
  draw->AddRect(a, b, enabled ? packed(t.accent, hovered ? 0.9f : 0.5f) : packed(t.border), r, 0, 1);
  if (focused)
    draw->AddRect(ImVec2(a.x - 2, a.y - 2), ImVec2(b.x + 2, b.y + 2), packed(t.focus_ring), r + 2, 0,
                  t.focus_ring_width);
  const char* text = label ? label : "";
  const ImVec2 text_size = ImGui::CalcTextSize(text, nullptr, false);
  // The icon takes 11 pixels and 10 of gap. On a button 200 wide with text 79 wide, content is
  // 100, the triangle starts 50 pixels in and the text 71 pixels in.
  const float content = text_size.x + (play_icon ? 21 : 0);
  float x = a.x + (size.x - content) / 2;
  const float c = a.y + size.y / 2;
  const KvqColor& ink = enabled ? t.accent_text : t.text_muted;
  if (play_icon) {
    draw->AddTriangleFilled(ImVec2(x, c - 6.05f), ImVec2(x, c + 6.05f), ImVec2(x + 11, c), packed(ink));
    x += 21;
  }
  label_at(ImVec2(x, c - ImGui::GetTextLineHeight() / 2), vec(ink), text);
  if (!enabled) ImGui::EndDisabled();
  return enabled && pressed;
}

OvuPlayerTabsLook dash_tabs_look(const LauncherTheme* theme) {
  const LauncherTheme& t = theme_or_current(theme);
  // The values are positional and must follow the field order of OvuPlayerTabsLook. Colours are
  // packed with the style alpha of this moment, so a look kept over an alpha change would hold the
  // old fading.
  return {packed(t.control),  packed(t.control_hovered), packed(t.panel), packed(t.border),    packed(t.text_muted),
          packed(t.text),     packed(t.accent),          packed(t.good),  packed(t.text_muted), 34,
          4,                  t.frame_rounding};
}

// Drawn around its centre c and 16 pixels wide, from -8 to 8, which is the width that
// tab_icon_width reserves for it.
void ovu_tab_controller_icon(ImDrawList* draw, ImVec2 c, ImU32 colour) {
  const ImVec2 outline[] = {{c.x - 5, c.y - 4}, {c.x + 5, c.y - 4}, {c.x + 8, c.y + 3}, {c.x + 6, c.y + 5},
                            {c.x + 2, c.y + 2}, {c.x - 2, c.y + 2}, {c.x - 6, c.y + 5}, {c.x - 8, c.y + 3}};
  draw->AddPolyline(outline, 8, colour, ImDrawFlags_Closed, 1.5f);
  draw->AddLine(ImVec2(c.x - 5.5f, c.y), ImVec2(c.x - 1.5f, c.y), colour, 1.3f);
  draw->AddLine(ImVec2(c.x - 3.5f, c.y - 2), ImVec2(c.x - 3.5f, c.y + 2), colour, 1.3f);
  draw->AddCircleFilled(ImVec2(c.x + 3, c.y - 1), 1.1f, colour);
  draw->AddCircleFilled(ImVec2(c.x + 5, c.y + 1), 1.1f, colour);
}

// Draws up to eight tabs in one or more rows and returns the index to select: a clicked tab first,
// otherwise the selection moved by nav_step. The highlight of this frame still uses the value
// passed in, so the caller has to store the result for a click to show. The labels, marks, icons
// and colours arrays may be null; when given, they need an entry for each tab drawn.
int32_t ovu_tab_rows(const char* id, int32_t count, int32_t selected, const char* const* labels, const bool* marks,
                     float total_width, const OvuPlayerTabsLook& look, int32_t most_per_row, int32_t nav_step,
                     const int32_t* icons, const ImU32* colours) {
  if (count <= 0) return 0;
  count = std::min(count, 8);
  selected = std::clamp(selected, 0, count - 1);
  // Wraps at both ends. With four tabs, 0 and step -1 give 3, and 3 and step 1 give 0. The second
  // modulo handles steps below -count, where the first result is negative, and 64-bit sums keep
  // large steps from overflowing.
  if (nav_step != 0) selected = int32_t(((int64_t(count) + selected + nav_step) % count + count) % count);
  auto label_of = [&](int32_t i) { return labels && labels[i] ? labels[i] : ""; };
  auto icon_of = [&](int32_t i) { return icons ? icons[i] : int32_t(kOvuTabIconDot); };
  float widest = 0;
  // The narrowest width at which each tab can show its label, its icon and 16 pixels of padding.
  for (int32_t i = 0; i < count; ++i)
    widest = std::max(widest, ImGui::CalcTextSize(label_of(i), nullptr, false).x + tab_icon_allowance(icon_of(i)) + 16);
  // A limit of zero or less means a single row, unless the tabs turn out too narrow.
  int32_t per_row = std::min(most_per_row > 0 ? most_per_row : count, count);
  auto tab_width = [&](int32_t n) { return (total_width - float(n - 1) * look.gap) / float(n); };
  // Falls back to two per row and then one. With 400 pixels, a gap of 4 and a widest tab of 120,
  // four per row give 97 each, so two are used at 198. One per row is accepted even if the label
  // does not fit.
  if (per_row > 2 && tab_width(per_row) < widest) per_row = 2;
  if (per_row > 1 && tab_width(per_row) < widest) per_row = 1;
  // ImGui does not accept an invisible button of zero size, hence the lower limit.
  const ImVec2 size(std::max(tab_width(per_row), 1.0f), std::max(look.tab_height, 1.0f));

  int32_t chosen = -1;
  ImGui::PushID(id ? id : "tabs");
  const ImVec2 spacing = ImGui::GetStyle().ItemSpacing;
  // Makes the space between rows equal to the gap between tabs; horizontal spacing is left alone.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(spacing.x, look.gap));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float line_h = ImGui::GetTextLineHeight();
  for (int32_t i = 0; i < count; ++i) {
    if (i % per_row != 0) ImGui::SameLine(0, look.gap);
    ImGui::PushID(i);
    const ImVec2 a = ImGui::GetCursorScreenPos();
    if (ImGui::InvisibleButton("##tab", size)) chosen = i;
    // After a step by pad, ImGui's focus follows to the new tab and the highlight is shown. This
    // must come right after the button, because GetItemID refers to the last item submitted.
    if (nav_step != 0 && i == selected) {
      ImGui::SetFocusID(ImGui::GetItemID(), ImGui::GetCurrentWindow());
      ImGui::GetCurrentContext()->NavDisableHighlight = false;
    }
    const bool is_selected = i == selected;
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 b(a.x + size.x, a.y + size.y);
    draw->AddRectFilled(a, b, is_selected ? look.fill_selected : hovered ? look.fill_hovered : look.fill,
                        look.rounding);
    if (is_selected) {
      draw->AddRect(a, b, look.outline_selected, look.rounding, 0, 1);
      draw->AddRectFilled(ImVec2(a.x + look.rounding, b.y - 3), ImVec2(b.x - look.rounding, b.y), look.underline, 1.5f);
    }
    const char* label = label_of(i);
    const int32_t icon = icon_of(i);
    const float icon_w = tab_icon_width(icon);
    const float label_w = ImGui::CalcTextSize(label, nullptr, false).x;
    const float content = icon_w + (icon_w > 0 ? 6 : 0) + label_w;
    float x = a.x + (size.x - content) / 2;
    const float mid = a.y + size.y / 2;
    const bool mark = marks && marks[i];
    if (icon == kOvuTabIconDot) {
      // A colour given by the caller replaces both mark colours; filled or hollow still tells
      // whether the tab is marked.
      const ImU32 c = colours ? colours[i] : mark ? look.mark_on : look.mark_off;
      if (mark)
        draw->AddCircleFilled(ImVec2(x + 5, mid), 5, c);
      else
        draw->AddCircle(ImVec2(x + 5, mid), 5, c, 0, 1.5f);
    } else if (icon == kOvuTabIconController) {
      ovu_tab_controller_icon(draw, ImVec2(x + 8, mid), mark ? look.mark_on : look.mark_off);
    }
    // With no icon neither width nor gap is added, so the label is centred alone.
    if (icon_w > 0) x += icon_w + 6;
    label_at(ImVec2(x, mid - line_h / 2), is_selected ? look.label_selected : look.label, label);
    ImGui::PopID();
  }
  ImGui::PopStyleVar();
  ImGui::PopID();
  return chosen >= 0 ? chosen : selected;
}

// Labels tabs with a word and a number, then lets the shoulder buttons move the selection, four
// tabs to a row at most.
int32_t ovu_player_tabs(int32_t count, int32_t selected, const bool* marks, float total_width,
                        const OvuPlayerTabsLook& look, const char* label_word, const int32_t* player_numbers) {
  // Matches the size of the arrays below. A negative count skips the loop, and ovu_tab_rows then
  // returns 0.
  count = std::min(count, 8);
  char texts[8][48];
  const char* labels[8];
  for (int32_t i = 0; i < count; ++i) {
    // Numbers are zero-based and shown from one, so an entry of 2 appears as 3. Widening before
    // the addition keeps the largest int32_t from overflowing.
    const long long number = (player_numbers ? int64_t(player_numbers[i]) : int64_t(i)) + 1;
    std::snprintf(texts[i], sizeof(texts[i]), "%s %lld", label_word ? label_word : "", number);
    labels[i] = texts[i];
  }
  int32_t step = 0;
  // The shoulder buttons are ignored while something else may be using the input: text entry, an
  // active item, an open popup or a held X button.
  const bool busy = ImGui::GetIO().WantTextInput || ImGui::IsAnyItemActive() ||
                    ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel) ||
                    widgets_pad_held(SDL_CONTROLLER_BUTTON_X);
  if (!busy) {
    // Pressing both shoulders in one frame cancels out to no step.
    if (widgets_pad_pressed(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER)) step += 1;
    if (widgets_pad_pressed(SDL_CONTROLLER_BUTTON_LEFTSHOULDER)) step -= 1;
  }
  return ovu_tab_rows("player_tabs", count, selected, labels, marks, total_width, look, 4, step, nullptr, nullptr);
}

// Returns kModText flags that say what happened. Text reaches out when an edit is finished, not
// with each keystroke. The ID comes from the caller's ID stack, so each control needs its own ID
// scope, or two of them would claim the same edit buffer.
int32_t ovu_mod_text_control(const char* current, char* out, size_t size, bool with_buttons) {
  int32_t result = 0;
  const ImGuiID id = ImGui::GetID("##text");
  char scratch[sizeof(s_text_edit.buffer)];
  const bool editing = s_text_edit.id == id;
  char* buffer = editing ? s_text_edit.buffer : scratch;
  // Refilled on each frame, so a field that is not being edited follows changes to current.
  if (!editing) fixed_text_copy_utf8(scratch, sizeof(scratch), current);
  const ImGuiStyle& style = ImGui::GetStyle();
  // Two labels, each padded on both sides, which makes four paddings, and one space between the
  // buttons.
  const float buttons = ImGui::CalcTextSize("Browse").x + ImGui::CalcTextSize("Clear").x + 4 * style.FramePadding.x +
                        style.ItemSpacing.x;
  const float avail = ImGui::GetContentRegionAvail().x;
  // The field must keep at least 96 pixels to share the line. With buttons 130 wide and a spacing
  // of 8 that takes 234; at 300 available, the field gets at most 162.
  const bool one_line = with_buttons && avail >= 96 + buttons + style.ItemSpacing.x;
  if (with_buttons) {
    const float item = ImGui::CalcItemWidth();
    const float w = one_line ? std::min(item, avail - (buttons + style.ItemSpacing.x)) : std::min(item, avail);
    ImGui::SetNextItemWidth(std::max(w, 1.0f));
  }
  ImGui::InputText("##text", buffer, sizeof(s_text_edit.buffer));
  // On the frame of activation ImGui has worked on the scratch copy, so it moves into the shared
  // buffer before the local array disappears. From the next frame the field edits that buffer.
  if (ImGui::IsItemActivated() && !editing) {
    std::memcpy(s_text_edit.buffer, scratch, sizeof(scratch));
    s_text_edit.id = id;
  }
  if (ImGui::IsItemDeactivatedAfterEdit()) {
    fixed_text_copy_utf8(out, size, s_text_edit.id == id ? s_text_edit.buffer : buffer);
    result |= kModTextChanged;
  }
  // Released only by its owner: if another control has already claimed the buffer, its id must
  // stay.
  if (ImGui::IsItemDeactivated() && s_text_edit.id == id) s_text_edit.id = 0;
  if (with_buttons) {
    if (one_line) ImGui::SameLine();
    if (ImGui::Button("Browse")) result |= kModTextBrowse;
    // Where both buttons do not fit side by side, Clear is left out.
    if (avail >= buttons) {
      ImGui::SameLine();
      if (ImGui::Button("Clear")) {
        if (out && size) out[0] = 0;
        result |= kModTextChanged;
      }
    }
  }
  return result;
}

// Decimals to show for a fixed-point scale: 10 gives 1, 100 gives 2 and 1000 gives 3. Division
// stops at 19, so 20 already gives 2. A result of 1 is the minimum, also for scales of zero or
// below.
int32_t ovu_fixed_point_decimals(int64_t scale) {
  int32_t n = 1;
  for (int64_t v = scale; v > 19; v /= 10) ++n;
  return n;
}

// Edits an integer in one of three ways: a slider over scaled decimals, a plain integer slider, or
// an input box when no slider is asked for or the range does not suit one. Returns true when the
// stored value has changed.
bool ovu_mod_integer_control(int64_t* value, int64_t minimum, int64_t maximum, int64_t step, bool slider,
                             int64_t scale) {
  if (!value) return false;
  constexpr int64_t k53 = int64_t(1) << 53, k62 = int64_t(1) << 62;
  // Doubles hold each integer below 2^53 in magnitude exactly, so bounds in this range survive the
  // conversion both ways.
  if (slider && scale >= 2 && minimum > -k53 && maximum < k53 && minimum <= maximum) {
    double shown = double(*value) / double(scale);
    const double lo = double(minimum) / double(scale), hi = double(maximum) / double(scale);
    char format[16];
    std::snprintf(format, sizeof(format), "%%.%df", ovu_fixed_point_decimals(scale));
    if (!ImGui::SliderScalar("##integer", ImGuiDataType_Double, &shown, &lo, &hi, format,
                             ImGuiSliderFlags_AlwaysClamp))
      return false;
    // Within the range, which lies inside +-2^53, the product converts exactly.
    const double stored = std::round(double(scale) * shown);
    // At the ends the integer bounds themselves are stored, not a converted double. With scale
    // 100, a slider at 1.25 stores 125.
    const int64_t next = stored <= double(minimum) ? minimum : stored >= double(maximum) ? maximum : int64_t(stored);
    if (next == *value) return false;
    *value = next;
    return true;
  }
  // ImGui's 64-bit sliders support only half of the type's range, from -2^62 to 2^62 - 1; wider
  // limits go to the input box.
  if (slider && scale < 2 && minimum >= -k62 && maximum <= k62 - 1 && minimum <= maximum) {
    const int64_t before = *value;
    ImGui::SliderScalar("##integer", ImGuiDataType_S64, value, &minimum, &maximum, "%lld");
    return *value != before;
  }
  const int64_t before = *value;
  // A positive step brings up the plus and minus buttons; null leaves them out.
  ImGui::InputScalar("##integer", ImGuiDataType_S64, value, step > 0 ? &step : nullptr, nullptr, "%lld");
  // std::clamp needs ordered bounds, so a minimum above the maximum means no limits. The clamp
  // runs on untouched values too, and pulling one into range is reported as a change.
  if (minimum <= maximum) *value = std::clamp(*value, minimum, maximum);
  return *value != before;
}

int launcher_console_is_wii(const char* id) { return lps_streq_ci(id, "wii") || lps_streq_ci(id, "nintendowii"); }
int launcher_console_is_gamecube(const char* id) { return lps_streq_ci(id, "gamecube") || lps_streq_ci(id, "gcn"); }

// Opens a child window as tall as its content was when last measured. On the first frame no height
// is known and it is 1 pixel high. end_fitted_child must follow even when this returns false, as
// ImGui requires for children and as the stack expects.
bool begin_fitted_child(const char* id, float width, ImGuiWindowFlags flags) {
  const ImGuiID key = ImGui::GetID(id);
  // The id has to be taken before BeginChild, while the parent's ID stack is still current.
  s_fitted_stack.push_back({key});
  const float height = s_fitted_heights.GetFloat(key, 1.0f);
  return ImGui::BeginChild(id, ImVec2(width, height), true,
                           flags | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
}

void end_fitted_child() {
  if (!s_fitted_stack.empty()) {
    const ImGuiWindow* w = ImGui::GetCurrentWindow();
    // Measured before EndChild, while the child is still the current window. Scrolling shifts the
    // cursor up, so it is added back. A window at y 100 with its lowest item at 180 and 8 of
    // padding gives 88.
    const float content = w->DC.CursorMaxPos.y - w->Pos.y + w->Scroll.y + w->WindowPadding.y;
    // Never stored below 1, because BeginChild takes a height of 0 as all the remaining space.
    s_fitted_heights.SetFloat(s_fitted_stack.back().key, std::max(content, 1.0f));
    s_fitted_stack.pop_back();
  }
  ImGui::EndChild();
}

void tooltip_while_hovered(const char* text) {
  // Refers to the item submitted just before the call, disabled ones included. Passing the text
  // through "%s" keeps percent signs in it from being read as formats.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text ? text : "");
}

// Shows the tooltip once the last item has been hovered without a break for kHoverDelay, about 24
// frames at 60 per second. It must be called on each frame for the time to build up.
void tooltip_after_delay(const char* text) {
  if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
  const ImGuiID id = ImGui::GetItemID();
  const int frame = ImGui::GetFrameCount();
  // A different item, or a frame in which this one was not hovered, starts the count again at
  // zero.
  if (id != s_hover.id || s_hover.frame < frame - 1) {
    s_hover = {id, frame, 0};
  } else if (s_hover.frame != frame) {
    s_hover.time += ImGui::GetIO().DeltaTime;
    s_hover.frame = frame;
  }
  if (s_hover.time >= kHoverDelay) ImGui::SetTooltip("%s", text ? text : "");
}

// Replaces the whole state, which then stays until the next call. Pressed bits must therefore be
// set anew for each frame, or one press would count repeatedly.
void widgets_set_pad_buttons(uint32_t pressed, uint32_t held) { s_pad = {pressed, held}; }
// The range check keeps the shift valid and turns SDL's invalid button, -1, into false.
bool widgets_pad_pressed(int32_t button) { return button >= 0 && button < 32 && (s_pad.pressed >> button & 1); }
bool widgets_pad_held(int32_t button) { return button >= 0 && button < 32 && (s_pad.held >> button & 1); }

// A button whose identity depends on id alone, so its text may change, for instance with the
// language, without losing focus. ImGui shows nothing for a label starting with "###", and the
// text is drawn over the button afterwards, with any "##" in it visible.
bool text_button(const char* text, const char* id, ImVec2 size) {
  const char* shown = text ? text : "";
  const ImVec2 text_size = ImGui::CalcTextSize(shown, nullptr, false);
  const ImVec2 pad = ImGui::GetStyle().FramePadding;
  // A size of zero or less is worked out from the text here, so ImGui's meaning for negative sizes
  // does not apply.
  if (size.x <= 0) size.x = text_size.x + 2 * pad.x;
  if (size.y <= 0) size.y = text_size.y + 2 * pad.y;
  char label[80];
  // Room for 76 bytes of id after the three signs; ids that differ only beyond that would collide.
  std::snprintf(label, sizeof(label), "###%s", id ? id : "");
  const bool pressed = ImGui::Button(label, size);
  const ImVec2 a = ImGui::GetItemRectMin();
  label_at(ImVec2(a.x + (size.x - text_size.x) / 2, a.y + (size.y - text_size.y) / 2),
           ImGui::GetStyleColorVec4(ImGuiCol_Text), shown);
  return pressed;
}

bool text_selectable(const char* text, const char* id, bool selected, ImVec2 size) {
  char label[80];
  std::snprintf(label, sizeof(label), "###%s", id ? id : "");
  // Read before the call because Selectable moves the cursor, and its item rectangle may reach
  // beyond this point by part of the spacing.
  const ImVec2 a = ImGui::GetCursorScreenPos();
  const bool pressed = ImGui::Selectable(label, selected, 0, size);
  const float line = ImGui::GetTextLineHeight();
  // Taken from the item, since a size.y of 0 leaves the height to ImGui.
  const float h = ImGui::GetItemRectSize().y;
  label_at(ImVec2(a.x, a.y + std::max(0.0f, (h - line) / 2)), ImGui::GetStyleColorVec4(ImGuiCol_Text), text);
  return pressed;
}

bool text_checkbox(const char* text, const char* id, bool* value) {
  char label[80];
  std::snprintf(label, sizeof(label), "###%s", id ? id : "");
  const bool changed = ImGui::Checkbox(label, value);
  ImGui::SameLine(0, ImGui::GetStyle().ItemInnerSpacing.x);
  // A separate item: only the box reacts to clicks, and item queries made after this function
  // refer to the text.
  ImGui::TextUnformatted(text ? text : "");
  return changed;
}

bool button_enabled(const char* label, ImVec2 size, bool enabled) {
  // Called in both cases, since BeginDisabled(false) also needs its EndDisabled.
  ImGui::BeginDisabled(!enabled);
  const bool pressed = ImGui::Button(label, size);
  ImGui::EndDisabled();
  return pressed && enabled;
}

void text_wrapped_colour(const KvqColor& colour, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(colour.r, colour.g, colour.b, colour.a));
  // TextUnformatted does not wrap by itself; a wrap position of 0 breaks lines at the window's
  // right content edge.
  ImGui::PushTextWrapPos(0);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}
