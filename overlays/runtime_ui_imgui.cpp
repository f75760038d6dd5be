// The settings menu drawn with Dear ImGui inside the host's frame: sections,
// the rows of the current page, a footer with hints, the status and Resume,
// and a toast window. Every click and hover goes through the menu's own
// operations; ImGui keeps only which row and page the last frame showed.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "launcher/ui/theme.h"
#include "overlays/runtime_ui_state.h"

namespace {

ImVec4 colour(const KvqColor& c, float alpha = 1.0f) { return ImVec4(c.r, c.g, c.b, c.a * alpha); }
ImU32 packed(const KvqColor& c, float alpha = 1.0f) { return ImGui::ColorConvertFloat4ToU32(colour(c, alpha)); }

// Built anew for one render call and passed down by reference. The pointer m is borrowed, so what
// the drawing code changes through it lasts into later frames, while the rest of the struct is
// gone after the call.
struct Frame {
  OstrelRuntimeUi* m;
  LauncherTheme theme;
  RuntimeUiImguiMetrics k;
  float font_scale;
  // Hover takes the selection only when the pointer moved, so that a pointer
  // resting over the menu does not undo the arrow keys.
  bool pointer_moved;
  // The rows are shown beside the section list, outside their section.
  bool browsing;
};

float font_scale_for(const RuntimeUiImguiMetrics& k) {
  const ImGuiIO& io = ImGui::GetIO();
  const float global = io.FontGlobalScale > 0 ? io.FontGlobalScale : 1.0f;
  // ImGui multiplies the window's scale by FontGlobalScale, so that is divided out here to avoid
  // scaling twice: h = 2 with a global scale of 1.25 gives 1.6. Results below 1 are raised to 1.
  if (!k.large) return std::max(1.0f, k.h / global);
  const ImFont* font = ImGui::GetFont();
  const float size = font ? font->FontSize * font->Scale * global : 0.0f;
  if (size <= 0) return 1.0f;
  // The large layout aims at a pixel size, 3.6% of the shorter side held to 34..48, and turns it
  // into a scale. With k.g = 1000 the goal is 36 pixels, so a 13 pixel font gets about 2.77.
  return std::clamp(std::clamp(0.036f * k.g, 34.0f, 48.0f) / size, 1.0f, 4.0f);
}

// Makes section s the current one without entering or leaving it; its page
// starts at the top.
void show_section(OstrelRuntimeUi* m, uint64_t s) {
  // Hover reports the same section again while the pointer moves over it; without this return that
  // would reset the folder and selection of the page already shown.
  if (s == m->section) return;
  m->section = s;
  // An empty folder string stands for the section's top page, so the depth goes back to zero with
  // it.
  m->folder[0] = 0;
  m->folder_depth = 0;
  m->selected = 0;
}

// With two columns a click or hover switches the page shown beside the list but does not enter the
// section. With one column a click enters the section and a hover moves just the highlight.
void draw_sections(Frame& f, bool two_columns) {
  OstrelRuntimeUi* m = f.m;
  const ImU32 text = packed(f.theme.text);
  for (uint64_t s = 0; s < m->section_count; ++s) {
    // The rows share the label "##section", so the index is what gives them distinct IDs, also
    // when two sections have the same name.
    ImGui::PushID(int(s));
    // Taken before the Selectable, which moves the cursor on to the next row.
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::Selectable("##section", s == m->section, 0, ImVec2(0, f.k.row_height));
    const bool hovered = ImGui::IsItemHovered() && f.pointer_moved;
    // The name is painted through the draw list, over the Selectable and without adding an item,
    // so that it can be centred in a row taller than the text.
    ImGui::GetWindowDrawList()->AddText(
        ImGui::GetFont(), ImGui::GetFontSize(),
        ImVec2(top.x + f.k.spacing_md, top.y + (f.k.row_height - ImGui::GetFontSize()) / 2), text,
        m->sections[s]);
    ImGui::PopID();
    if (two_columns) {
      if (clicked || hovered) show_section(m, s);
    } else if (clicked) {
      ostrel_runtime_ui_enter_section(m, s);
    } else if (hovered) {
      m->section = s;
    }
  }
}

// What the ImGui rows show as an item's value.
void value_text(OstrelRuntimeUi* m, const OstrelRuntimeUiItem& item, char* out, size_t size) {
  if (item.kind == kRuntimeUiText) {
    ostrel_runtime_ui_current_text(m, &item, out, size);
    // An empty text would leave the row looking as if it had no value.
    if (!out[0]) snprintf(out, size, "(not set)");
    return;
  }
  if (item.kind == kRuntimeUiAction) {
    snprintf(out, size, "OPEN");
    return;
  }
  int32_t value = 0;
  if (!ostrel_runtime_ui_current_value(m, &item, &value)) {
    snprintf(out, size, "Unavailable");
  } else if (item.kind == kRuntimeUiToggle) {
    snprintf(out, size, "%s", value ? "On" : "Off");
  } else if (item.kind == kRuntimeUiChoice && item.choice_labels && item.choice_count > 0) {
    int64_t index = -1;
    // With explicit values the first match ends the search, so the first of two equal values gives
    // the label. No match leaves index at -1, which is shown as "Unavailable".
    if (item.choice_values) {
      for (uint64_t i = 0; i < item.choice_count && index < 0; ++i)
        if (item.choice_values[i] == value) index = int64_t(i);
    } else {
      // Without a value table the labels count up from item.min: min 2 and value 4 pick label 2.
      // The 64-bit subtraction cannot overflow for 32-bit inputs.
      index = int64_t(value) - int64_t(item.min);
    }
    // Covers a value below min, one past the last label, and a null label within the table.
    const bool shown = index >= 0 && uint64_t(index) < item.choice_count && item.choice_labels[index];
    snprintf(out, size, "%s", shown ? item.choice_labels[index] : "Unavailable");
  } else if (item.id && strcmp(item.id, "input.gyro_sensitivity") == 0) {
    // This setting is held in hundredths, so 125 is shown as "1.25x".
    snprintf(out, size, "%.2fx", double(value) / 100.0);
  } else {
    snprintf(out, size, "%d", int(value));
  }
}

// A row's click, hover or button, applied after the page is drawn.
struct RowEvent {
  // A frame carries at most one event: a later assignment replaces an earlier one. Here delta
  // matters for kAdjust alone.
  enum { kNone, kSelect, kAccept, kAdjust, kFolder } what = kNone;
  uint64_t row = 0;
  int32_t delta = 0;
};

void apply(OstrelRuntimeUi* m, const RowEvent& e) {
  if (e.what == RowEvent::kNone) return;
  // An event can come from the page shown beside the section list, when no section has been
  // entered yet. The row is stored after entering, so the clicked row wins over whatever selection
  // entering leaves.
  if (!m->in_section) ostrel_runtime_ui_enter_section(m, m->section);
  m->selected = e.row;
  // The adjust call takes no row and works on the current selection, which is why selected is set
  // first.
  if (e.what == RowEvent::kAccept) ostrel_runtime_ui_adjust_current(m, 1, 1, 0);
  if (e.what == RowEvent::kAdjust) ostrel_runtime_ui_adjust_current(m, e.delta, 1, 0);
  if (e.what == RowEvent::kFolder) ostrel_runtime_ui_enter_folder(m, e.row);
}

// Scrolls the selected row into view when the selection or page changed.
void keep_in_view(bool changed) {
  // Without this test the view would be pulled back to the selected row every frame and the user
  // could not scroll away from it.
  if (!changed) return;
  const ImGuiWindow* w = ImGui::GetCurrentWindow();
  // Reads the rectangle of the last submitted item, so the call has to follow the row's Selectable
  // directly. A row cut off above is aligned to the top edge, one cut off below to the bottom
  // edge, and a visible row causes no scrolling.
  if (ImGui::GetItemRectMin().y < w->InnerRect.Min.y) {
    ImGui::SetScrollHereY(0.0f);
  } else if (ImGui::GetItemRectMax().y > w->InnerRect.Max.y) {
    ImGui::SetScrollHereY(1.0f);
  }
}

// One item row; a click, hover or button press goes into *event.
void draw_item_row(Frame& f, const OstrelRuntimeUiItem& item, uint64_t i, bool selected, bool scroll,
                   RowEvent* event) {
  OstrelRuntimeUi* m = f.m;
  const RuntimeUiImguiMetrics& k = f.k;
  const bool enabled = ostrel_runtime_ui_item_enabled(m, &item);
  const bool range = item.kind == kRuntimeUiRange;
  const bool has_help = item.help && item.help[0];
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const float line = ImGui::GetTextLineHeight();
  const float help_width = std::max(1.0f, width - 2 * k.spacing_md);
  // The base height already has room for one line of help, so only the wrapped lines beyond it are
  // added. With a row height of 40, spacing_sm 6, lines of 16 and help 48 high, the row becomes 40
  // + 6 + 32 = 78.
  float v = k.row_height;
  if (has_help) {
    const float help_height = ImGui::CalcTextSize(item.help, nullptr, false, help_width).y;
    v += k.spacing_sm + std::max(0.0f, help_height - line);
  }
  // Width of the - and + buttons. In the large layout it follows the row's height but stays at 76
  // or more: a row of 100 gives 90, a row of 80 gives 76 instead of 72.
  const float w = k.large ? std::max(0.9f * v, 76.0f) : 38 * k.h;
  const float gap = k.large ? 12.0f : 6 * k.h;

  // Inside a disabled block ImGui reports neither clicks nor hover, so a disabled row produces no
  // event from here on.
  ImGui::BeginDisabled(!enabled);
  // The buttons and the text field are placed on top of this Selectable later. Without the overlap
  // flag the row would keep the mouse to itself and they could not be pressed.
  const ImGuiSelectableFlags flags = range || item.kind == kRuntimeUiText ? ImGuiSelectableFlags_AllowItemOverlap : 0;
  if (ImGui::Selectable("##setting", selected, flags, ImVec2(0, v))) {
    // A click on a range row just selects it, since its value changes through the two buttons; on
    // other kinds the click accepts.
    event->what = range ? RowEvent::kSelect : RowEvent::kAccept;
    event->row = i;
  } else if (ImGui::IsItemHovered() && f.pointer_moved && !f.browsing && !selected) {
    // Hover is ignored while browsing because apply() enters the section for any event, and merely
    // crossing the rows would then leave the section list.
    event->what = RowEvent::kSelect;
    event->row = i;
  }
  if (selected) keep_in_view(scroll);
  // The cursor below the row is kept because the buttons and the field move it; it is put back at
  // the end so the next row starts in the right place.
  const ImVec2 after = ImGui::GetCursorScreenPos();

  ImDrawList* draw = ImGui::GetWindowDrawList();
  ImFont* font = ImGui::GetFont();
  const float size = ImGui::GetFontSize();
  const float right = top.x + width - k.spacing_md;
  // BeginDisabled fades what ImGui draws with its style colours, not text given an explicit
  // colour, so the label of a disabled row is faded by hand.
  draw->AddText(font, size, ImVec2(top.x + k.spacing_md, top.y + k.spacing_sm),
                enabled ? packed(f.theme.text) : packed(f.theme.text_muted, 0.65f), item.label ? item.label : "");
  float value_right = right;
  const float button_height = k.large ? std::max(ImGui::GetFrameHeight(), 0.72f * v) : ImGui::GetFrameHeight();
  if (range) {
    // Laid out from the right edge: with right = 1000, w = 80 and gap = 12, plus starts at 920,
    // minus at 828, and the value ends at 816.
    const float plus_x = right - w, minus_x = plus_x - (w + gap);
    const float y = top.y + (v - button_height) / 2;
    value_right = minus_x - gap;
    ImGui::SetCursorScreenPos(ImVec2(minus_x, y));
    // Assigning the whole event replaces a selection the row itself may have reported in this
    // frame, so the press counts as an adjustment.
    if (ImGui::Button("-", ImVec2(w, button_height))) *event = {RowEvent::kAdjust, i, -1};
    ImGui::SetCursorScreenPos(ImVec2(plus_x, y));
    if (ImGui::Button("+", ImVec2(w, button_height))) *event = {RowEvent::kAdjust, i, 1};
  }
  const bool editing = item.kind == kRuntimeUiText && selected && m->text_entry;
  if (!editing) {
    char value[128];
    value_text(m, item, value, sizeof(value));
    const float value_width = ImGui::CalcTextSize(value).x;
    draw->AddText(font, size, ImVec2(value_right - value_width, top.y + k.spacing_sm),
                  selected && enabled ? packed(f.theme.accent2) : packed(f.theme.text_muted), value);
  }
  if (has_help) {
    // Wrapped at the same width that was used to measure the help, so the text fits the height
    // reserved for it.
    draw->AddText(font, size, ImVec2(top.x + k.spacing_md, top.y + k.spacing_sm + line + k.spacing_sm / 2),
                  packed(f.theme.text_muted), item.help, nullptr, help_width);
  }
  if (editing) {
    const float edit_width = k.large ? std::clamp(0.42f * width, 240.0f, 520.0f) : 200 * k.h;
    ImGui::SetCursorScreenPos(ImVec2(right - edit_width, top.y + (v - ImGui::GetFrameHeight()) / 2));
    ImGui::SetNextItemWidth(edit_width);
    // Focus is requested until some item is active. Asking for it in every frame would take the
    // keyboard back after a click elsewhere, and the last branch below could not end the edit.
    if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
    // ImGui edits m->text in place, but with EnterReturnsTrue the call reports true on Enter
    // alone. Escape, or another item becoming active, ends the edit without a commit.
    if (ImGui::InputText("##edit", m->text, sizeof(m->text),
                         ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll)) {
      ostrel_runtime_ui_commit_text(m, &item, m->text);
      m->text_entry = 0;
    } else if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
      m->text_entry = 0;
    } else if (ImGui::IsAnyItemActive() && !ImGui::IsItemActive()) {
      m->text_entry = 0;
    }
  }
  // Needed for enabled rows too, because BeginDisabled(false) also opens a block.
  ImGui::EndDisabled();
  ImGui::SetCursorScreenPos(after);
}

// The rows of the current section's page (its top while the section list is
// shown beside them).
void draw_items(Frame& f) {
  OstrelRuntimeUi* m = f.m;
  const bool browsing = !m->in_section;
  f.browsing = browsing;
  m->in_section = 1;  // the page of the current section, also from the list
  const uint64_t rows = ostrel_runtime_ui_page_entry_count(m);
  // While browsing no row is highlighted: UINT64_MAX matches no index.
  const uint64_t selected = browsing ? UINT64_MAX : m->selected;

  ImGuiStorage* storage = ImGui::GetStateStorage();
  ImGui::PushID(m);
  // The storage belongs to the current child window. Mixing the menu's address into the keys keeps
  // two menus from sharing an entry.
  const ImGuiID row_key = ImGui::GetID("last-selected-row"), page_key = ImGui::GetID("last-selected-page");
  ImGui::PopID();
  // The section number seeds the hash of the folder path, so equally named folders in two sections
  // still count as different pages.
  const int page = int(ImHashStr(m->folder, 0, ImHashData(&m->section, sizeof(m->section))));
  const bool scroll = storage->GetInt(row_key, -1) != int(selected) || storage->GetInt(page_key, 0) != page;
  storage->SetInt(row_key, int(selected));
  storage->SetInt(page_key, page);

  RowEvent event;
  for (uint64_t i = 0; i < rows; ++i) {
    char name[96];
    // A null result means a folder, whose name has then been written to the buffer.
    const OstrelRuntimeUiItem* item = ostrel_runtime_ui_page_entry(m, i, name, sizeof(name));
    ImGui::PushID(int(i));
    if (item) {
      draw_item_row(f, *item, i, i == selected, scroll, &event);
      ImGui::PopID();
      continue;
    }
    char label[104];
    snprintf(label, sizeof(label), "%s  >", name);
    const bool clicked = ImGui::Selectable(label, i == selected, 0, ImVec2(0, f.k.row_height));
    if (i == selected) keep_in_view(scroll);
    if (!clicked && ImGui::IsItemHovered() && f.pointer_moved && !browsing && i != selected) {
      event = {RowEvent::kSelect, i, 0};
    }
    // Popped ahead of the break so that the ID stack is balanced on both ways out of the loop.
    ImGui::PopID();
    if (clicked) {
      event = {RowEvent::kFolder, i, 0};
      break;  // the page changes: the rest waits for the next frame
    }
  }
  // Restored before apply(), which reads in_section to decide whether the section still has to be
  // entered.
  m->in_section = browsing ? 0 : 1;
  apply(m, event);
}

// "< Back", the page title and a separator above the rows.
void draw_page_head(Frame& f, bool leaves_section) {
  OstrelRuntimeUi* m = f.m;
  // Beside a visible section list there is nothing to go back to from the top page, so there Back
  // shows in folders only.
  if (m->in_section && (m->folder[0] || leaves_section)) {
    if (ImGui::SmallButton("< Back")) {
      if (m->folder[0]) {
        ostrel_runtime_ui_leave_folder(m);
      } else {
        ostrel_runtime_ui_leave_section(m);
      }
    }
    ImGui::SameLine();
  }
  char title[256];
  // Read after the button, so a click on Back already shows the title of the page it led to.
  ostrel_runtime_ui_page_title(m, title, sizeof(title));
  ImGui::TextColored(colour(f.theme.accent2), "%s", title);
  ImGui::Separator();
}


// Status time is counted in sixtieths of a second, and the remainder is carried between calls. At
// 144 frames per second a call adds 0.417: the sums are 0.417, 0.833 and 1.25, so the third call
// takes off one frame and keeps 0.25.
void elapse_status(OstrelRuntimeUi* m, float seconds) {
  // A hair of slack keeps float sums of 1/144 s from falling short of a frame.
  const float elapsed = std::max(0.0f, seconds) * 60.0f + m->status_fraction;
  const float whole = std::floor(elapsed + 1e-3f);
  // The slack can round up past the true sum, which would make the remainder slightly negative.
  m->status_fraction = std::max(0.0f, elapsed - whole);
  // Converting a float beyond the range of uint32_t is undefined, so a huge time step is capped.
  runtime_ui_elapse_status(m, whole >= 4294967295.0f ? UINT32_MAX : uint32_t(whole));
  if (m->status_frames == 0) m->status_fraction = 0;
}

void draw_menu(Frame& f) {
  OstrelRuntimeUi* m = f.m;
  const RuntimeUiImguiMetrics& k = f.k;
  const LauncherTheme& t = f.theme;
  const ImGuiIO& io = ImGui::GetIO();
  const ImGuiStyle& style = ImGui::GetStyle();

  const int dim = int(m->backdrop_dim * 255.0f + 0.5f);
  // The background list is drawn behind the ImGui windows, so the host's picture is dimmed and the
  // menu is not.
  ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), io.DisplaySize, IM_COL32(0, 0, 0, dim));

  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x / 2, io.DisplaySize.y / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(k.width, k.height), ImGuiCond_Always);
  const float bars = k.large ? std::max(1.5f * k.window_padding, 30.0f) : 0.0f;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, k.window_rounding);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, k.frame_rounding);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, k.frame_rounding);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(k.window_padding, k.window_padding));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(k.spacing_sm, k.spacing_sm));
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, k.large ? bars : style.ScrollbarSize * k.h);
  ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, k.large ? bars : style.GrabMinSize * k.h);
  // Sizes from the host's style are scaled by h. This does not build up from frame to frame,
  // because the pops at the end restore the original values.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(style.FramePadding.x * k.h, style.FramePadding.y * k.h));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, colour(t.background, 0.98f * m->panel_opacity));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, colour(t.panel, 0.96f * m->panel_opacity));
  ImGui::PushStyleColor(ImGuiCol_Border, colour(t.border));
  ImGui::PushStyleColor(ImGuiCol_Text, colour(t.text));
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, colour(t.text_muted));
  ImGui::PushStyleColor(ImGuiCol_Header, colour(t.control_hovered));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colour(t.control_hovered));
  ImGui::PushStyleColor(ImGuiCol_HeaderHovered, colour(t.panel_hovered));
  ImGui::PushStyleColor(ImGuiCol_HeaderActive, colour(t.accent_dim));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, colour(t.accent_dim));
  ImGui::PushStyleColor(ImGuiCol_Button, colour(t.control));

  ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                           ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoScrollbar |
                           ImGuiWindowFlags_NoSavedSettings;
  if (!m->text_entry) flags |= ImGuiWindowFlags_NoNavInputs;
  if (ImGui::Begin("##ostrel-runtime-ui", nullptr, flags)) {
    ImGui::SetWindowFontScale(f.font_scale);  // child windows inherit it
    ImGui::TextColored(colour(t.accent2), "%s", m->desc.title ? m->desc.title : "Settings");
    if (m->desc.subtitle && m->desc.subtitle[0]) {
      ImGui::SameLine();
      // Right-aligns the subtitle, but not over the title: the cursor after the title is the
      // leftmost start.
      const float x = ImGui::GetWindowContentRegionMax().x - ImGui::CalcTextSize(m->desc.subtitle).x;
      ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), x));
      ImGui::TextDisabled("%s", m->desc.subtitle);
    }
    ImGui::Separator();

    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float button_height =
        k.large ? std::max(0.82f * k.row_height, ImGui::GetFrameHeight()) : ImGui::GetFrameHeight();
    float resume_width = 2 * k.window_padding + ImGui::CalcTextSize("Resume").x;
    if (k.large) resume_width = std::max(resume_width, 320.0f);
    // The 40% cap comes last and so beats the minimum of 320: with 700 available the button gets
    // 280.
    resume_width = std::min(0.4f * avail.x, resume_width);
    char hint[160];
    if (k.large) {
      snprintf(hint, sizeof(hint), "Tap a section or setting");
    } else {
      snprintf(hint, sizeof(hint), "%s  Select    %s  Back    D-pad / Arrows  Navigate",
               m->desc.accept_label ? m->desc.accept_label : "Select",
               m->desc.back_label ? m->desc.back_label : "Back");
    }
    // Kept positive because BeginChild takes a zero or negative size as "fill the remaining
    // space"; the same holds for content_height.
    const float footer_width = std::max(1.0f, avail.x - resume_width - k.spacing_sm);
    const bool status = m->status_frames > 0;
    float text_height = ImGui::CalcTextSize(hint, nullptr, false, footer_width).y;
    if (status) text_height += ImGui::GetTextLineHeight() + k.spacing_sm;
    const float footer_height = std::max(button_height, text_height);
    const float content_height = std::max(1.0f, avail.y - (k.window_padding + footer_height + 2));

    if (k.width >= k.two_columns_from) {
      const float side = k.large ? std::clamp(0.2f * k.width, 280.0f, 520.0f) : 190 * k.h;
      // The list is drawn before the page, so a section hovered in this frame has its rows shown
      // in the same frame.
      if (ImGui::BeginChild("##sections", ImVec2(side, content_height), true)) draw_sections(f, true);
      ImGui::EndChild();
      ImGui::SameLine();
      if (ImGui::BeginChild("##items", ImVec2(0, content_height), true)) {
        draw_page_head(f, false);
        draw_items(f);
      }
      ImGui::EndChild();
    } else {
      if (ImGui::BeginChild("##content", ImVec2(0, content_height), true)) {
        if (m->in_section) {
          draw_page_head(f, true);
          draw_items(f);
        } else {
          draw_sections(f, false);
        }
      }
      ImGui::EndChild();
    }

    ImGui::Separator();
    if (ImGui::BeginChild("##footer", ImVec2(footer_width, footer_height), false,
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse)) {
      ImGui::PushTextWrapPos(0.0f);
      ImGui::TextDisabled("%s", hint);
      ImGui::PopTextWrapPos();
      if (m->status_frames > 0) {
        ImGui::TextColored(colour(t.accent2), "%s", m->status);
        // Aged by real time, so a status of 120 frames stays two seconds at any display rate. This
        // runs only while the footer is drawn.
        elapse_status(m, io.DeltaTime);
      }
    }
    ImGui::EndChild();
    ImGui::SameLine();
    if (ImGui::Button("Resume", ImVec2(resume_width, button_height))) ostrel_runtime_ui_close(m);
  }
  // End is due even when Begin returned false, and EndChild above follows the same rule.
  ImGui::End();
  // The counts have to equal the colours and variables pushed at the top, or the host's style is
  // left changed.
  ImGui::PopStyleColor(11);
  ImGui::PopStyleVar(8);
}

void draw_toast(Frame& f) {
  OstrelRuntimeUi* m = f.m;
  const LauncherTheme& t = f.theme;
  ImGui::SetNextWindowPos(ImVec2(ImGui::GetIO().DisplaySize.x / 2, f.k.window_padding), ImGuiCond_Always,
                          ImVec2(0.5f, 0.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, f.k.window_rounding);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(f.k.window_padding, f.k.spacing_md));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, colour(t.panel, 0.92f * m->panel_opacity));
  ImGui::PushStyleColor(ImGuiCol_Border, colour(t.accent2, 0.85f));
  ImGui::PushStyleColor(ImGuiCol_Text, colour(t.text));
  // NoInputs lets clicks pass through the toast to whatever lies below it.
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize |
                                 ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoFocusOnAppearing |
                                 ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoSavedSettings |
                                 ImGuiWindowFlags_NoMove;
  if (ImGui::Begin("##ostrel-runtime-ui-toast", nullptr, flags)) {
    ImGui::SetWindowFontScale(f.font_scale);
    if (m->toast_title[0]) ImGui::TextColored(colour(t.accent2), "%s", m->toast_title);
    if (m->toast_title[0] && m->toast_body[0]) ImGui::Separator();
    if (m->toast_body[0]) ImGui::TextUnformatted(m->toast_body);
  }
  ImGui::End();
  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar(3);
}

}  // namespace

// Pure arithmetic on the display size and the theme. A null m gives the small layout.
RuntimeUiImguiMetrics runtime_ui_imgui_metrics(const OstrelRuntimeUi* m, float width, float height) {
  RuntimeUiImguiMetrics k{};
  LauncherTheme theme;
  launcher_theme_for_game(&theme, m ? m->desc.system_id : nullptr);
  k.g = std::min(width, height);
  k.large = m && (m->desc.flags & kRuntimeUiLargeLayout) ? 1 : 0;
  k.h = k.large ? 1.0f : std::clamp(k.g / 720.0f, 1.0f, 3.0f);
  // In the large layout the scale is chosen so that a row is 8.5% of the shorter side, held to
  // 92..124 pixels; k.g = 1200 gives rows of 102.
  k.l = k.large ? std::clamp(0.085f * k.g, 92.0f, 124.0f) / theme.row_height : k.h;
  const float l = k.l;
  k.spacing_sm = theme.spacing_sm * l;
  k.spacing_md = theme.spacing_md * l;
  k.window_padding = theme.window_padding * l;
  k.frame_rounding = theme.frame_rounding * l;
  k.window_rounding = theme.window_rounding * l;
  k.row_height = theme.row_height * l;
  k.margin = k.large ? std::max(0.025f * k.g, 20.0f) : 24 * k.h;
  k.max_width = k.large ? width : 780 * k.h;
  k.max_height = k.large ? height : 680 * k.h;
  // For a small layout at 1920x1080, h is 1.5 and the margin 36. The width is min(1848, 1170) =
  // 1170 and the height min(1008, 1020) = 1008; as 1170 is at least 960, two columns are used.
  k.width = std::min(width - 2 * k.margin, k.max_width);
  k.height = std::min(height - 2 * k.margin, k.max_height);
  k.two_columns_from = k.large ? 900.0f : 640 * k.h;
  return k;
}

// Has to run between the host's NewFrame and Render, since it submits windows to the current
// context.
void ostrel_runtime_ui_render_imgui(OstrelRuntimeUi* m) {
  if (!m || !ImGui::GetCurrentContext()) return;
  const ImGuiIO& io = ImGui::GetIO();
  if (io.DisplaySize.x <= 0 || io.DisplaySize.y <= 0) return;
  // The initialisers follow the member order of Frame. The font scale starts as 1 because
  // computing it needs the finished metrics.
  Frame f{m, {}, runtime_ui_imgui_metrics(m, io.DisplaySize.x, io.DisplaySize.y), 1.0f,
          io.MouseDelta.x != 0 || io.MouseDelta.y != 0, false};
  launcher_theme_for_game(&f.theme, m->desc.system_id);
  f.font_scale = font_scale_for(f.k);
  if (m->open) draw_menu(f);
  if (ostrel_runtime_ui_toast_visible(m)) draw_toast(f);
}
