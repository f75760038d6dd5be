/*
 * Draws a manager for two PS1 memory cards around one shared CardManager, and runs the file
 * dialogs it asks for. pane shows a card and passes clicks and drops to card_manager_ functions,
 * which do the actual work on the cards. run_pending_pick takes a waiting file request from the
 * manager, tries the desktop dialog and falls back to the built-in picker when there is none.
 * Chosen paths from either route return through card_manager_finish_pick. While the fallback is
 * open, draw_embedded_browser has to be called in each frame to show it.
 */
#include "launcher/ui/pages/cards/memcard_manager.h"

#include <imgui.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "launcher/ui/pickers/file_browser.h"
#include "launcher/ui/shell/frontend_host.h"
#include "launcher/ui/widgets/common_widgets.h"
#include "platform/dialog.h"

namespace {

constexpr char kDragType[] = "PS1_CARD_SAVE";
// ImGui shows the part before "##" as the window title but takes the whole string as the ID, so
// the open test, OpenPopup and BeginPopupModal must share it.
constexpr char kBrowserPopup[] = "Choose a file##card_browser";

CardManager s_manager;

const char* tr(const char* text) { return launcher_i18n_text(text); }

// Save As and Export write a file, Open and Import read one. Save As and Open handle whole cards,
// the other two single saves.
bool is_save_kind(cardpicker::Kind kind) { return kind == kCardPickSaveAs || kind == kCardPickExport; }
bool is_card_kind(cardpicker::Kind kind) { return kind == kCardPickOpen || kind == kCardPickSaveAs; }

std::string last_component(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Mirrors the size ImGui gives a button by itself: the label without its "##" part plus the frame
// padding on both sides.
float button_width(const char* label) {
  return ImGui::CalcTextSize(label, nullptr, true).x + ImGui::GetStyle().FramePadding.x * 2;
}

// The circular arrow that the three leading spaces of "   Refresh" hold.
void refresh_arrow(ImVec2 min, ImVec2 max) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float r = 0.27f * ImGui::GetFontSize();
  const ImVec2 c(min.x + r + ImGui::GetStyle().FramePadding.x, (min.y + max.y) * 0.5f);
  const ImU32 colour = ImGui::GetColorU32(ImGuiCol_Text);
  // Angles are in radians with y pointing down, so the arc runs from the upper left over the right
  // to the lower left and stays open on the left.
  dl->PathArcTo(c, r, -2.1f, 2.5f, 16);
  dl->PathStroke(colour, 0, 1.5f);
  dl->AddTriangleFilled(ImVec2(c.x - 1, c.y - r), ImVec2(c.x + r, c.y - r), ImVec2(c.x + r + 2, c.y + 1), colour);
}

void block_strip(const cardview::Card& card, float width) {
  // 42 is the 14 gaps of 3 between 15 squares: a width of 342 gives squares of 20. Above 372 they
  // stay at 22, and below 72 they stay at 2. These numbers have to follow kCardBlocks.
  const float side = std::clamp((width - 42) / 15, 2.0f, 22.0f);
  const float gap = 3;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImU32 used = IM_COL32(60, 160, 130, 255);
  const ImU32 free = ImGui::GetColorU32(ImGuiCol_FrameBg);
  for (int i = 0; i < kCardBlocks; ++i) {
    const ImVec2 a(at.x + float(i) * (side + gap), at.y);
    const ImVec2 b(a.x + side, a.y + side);
    dl->AddRectFilled(a, b, card.used[size_t(i)] ? used : free, 3);
    if (ImGui::IsMouseHoveringRect(a, b) && ImGui::IsWindowHovered())
      ImGui::SetTooltip("%s %d: %s", tr("Block"), i + 1, tr(card.used[size_t(i)] ? "Used" : "Free / deleted"));
  }
  // Drawing on the list does not move the layout cursor, so the dummy reserves the strip's space;
  // without it the table would cover the squares.
  ImGui::Dummy(ImVec2(15 * side + 14 * gap, side));
}

void icon_cell(const cardview::Save& save) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  dl->AddRectFilled(at, ImVec2(at.x + 32, at.y + 32), ImGui::GetColorU32(ImGuiCol_FrameBg), 4);
  if (!save.icons.empty()) {
    const int32_t frame = card_icon_frame(save.icons.size(), ImGui::GetTime());
    const cardview::Icon& icon = save.icons[size_t(frame)];
    // Each of the 16 x 16 pixels becomes a 2 x 2 square, filling the 32 x 32 cell. Pixels with
    // zero alpha are skipped and let the cell's background show.
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const uint32_t p = icon[size_t(y * 16 + x)];
        if ((p >> 24) == 0) continue;
        const ImVec2 a(at.x + float(x) * 2, at.y + float(y) * 2);
        dl->AddRectFilled(a, ImVec2(a.x + 2, a.y + 2), p);  // red low, alpha high: ImU32's own order
      }
  }
  ImGui::Dummy(ImVec2(32, 32));
}

void save_rows(CardManager& m, int32_t card, float height) {
  cardview::View& v = m.session.cards[card];
  const bool editable = card_manager_can_edit(v);
  const ImGuiTableFlags flags =
      ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_ScrollY;
  // EndTable may be called only after a BeginTable that returned true, hence the early return.
  if (!ImGui::BeginTable("saves", 3, flags, ImVec2(0, height))) return;
  ImGui::TableSetupScrollFreeze(0, 1);
  ImGui::TableSetupColumn(tr("Icon"), ImGuiTableColumnFlags_WidthFixed, 38);
  ImGui::TableSetupColumn(tr("Save / PS1 file"), ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn(tr("Blocks"), ImGuiTableColumnFlags_WidthFixed, ImGui::CalcTextSize(tr("Blocks")).x);
  ImGui::TableHeadersRow();
  // At least 36, which leaves room for the 32 pixel icon, and more when two lines of text need it.
  const float row_h = std::max(36.0f, 2 * ImGui::GetTextLineHeightWithSpacing());
  const char* copy_label = card == 0 ? "Copy to Card 2" : "Copy to Card 1";
  for (size_t i = 0; i < v.card.saves.size(); ++i) {
    const cardview::Save& save = v.card.saves[i];
    ImGui::PushID(int(i));
    ImGui::TableNextRow(0, row_h);
    ImGui::TableSetColumnIndex(0);
    icon_cell(save);
    ImGui::TableSetColumnIndex(1);
    // Taken before the selectable moves the cursor. Title and file name are painted at this point
    // afterwards, over the selectable, whose own label is invisible.
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const float column_w = ImGui::GetContentRegionAvail().x;
    if (ImGui::Selectable("##save", v.selected == int32_t(i),
                          ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap, ImVec2(0, row_h)))
      v.selected = int32_t(i);
    if (editable && ImGui::BeginDragDropSource()) {
      // ImGui copies the payload's bytes, so a local will do as long as Drag holds plain values.
      // It names the save by card and row, together with the view's stamp at the time of dragging.
      const cardview::Drag drag{card, uint64_t(i), v.stamp};
      ImGui::SetDragDropPayload(kDragType, &drag, sizeof(drag));
      ImGui::PushTextWrapPos(ImGui::GetFontSize() * 18);
      ImGui::TextWrapped("%s", save.title.c_str());
      ImGui::PopTextWrapPos();
      ImGui::Text(tr("Copy %zu block(s)"), size_t(save.blocks));
      ImGui::EndDragDropSource();
    }
    if (ImGui::BeginPopupContextItem("save_actions")) {
      // The copy, export and delete calls take just the card and work on its selection, so the
      // clicked row has to be selected before the menu items run.
      v.selected = int32_t(i);
      if (ImGui::MenuItem(tr(copy_label), nullptr, false, editable)) card_manager_copy_selected(&m, card);
      if (ImGui::MenuItem(tr("Export"), nullptr, false, editable)) card_manager_request_export(&m, card);
      if (ImGui::MenuItem(tr("Delete from draft"), nullptr, false, editable)) card_manager_request_delete(&m, card);
      if (ImGui::MenuItem(tr("Details"))) {
        m.details = true;
        m.details_slot = card;
      }
      ImGui::EndPopup();
    }
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float line = ImGui::GetTextLineHeightWithSpacing();
    // Centres the two lines in the row: a row of 36 with lines of 17 leaves 2, so the title starts
    // 1 below the top.
    const float y0 = top.y + (row_h - 2 * line) * 0.5f;
    dl->AddText(ImVec2(top.x, y0), ImGui::GetColorU32(ImGuiCol_Text),
                card_manager_ui::fit(save.title, column_w).c_str());
    dl->AddText(ImVec2(top.x, y0 + line), ImGui::GetColorU32(ImGuiCol_TextDisabled),
                card_manager_ui::fit(save.file_name, column_w).c_str());
    ImGui::TableSetColumnIndex(2);
    ImGui::Text("%u", save.blocks);
    ImGui::PopID();
  }
  ImGui::EndTable();
}

void card_state(CardManager& m, int32_t card) {
  cardview::View& v = m.session.cards[card];
  if (!v.problem.empty()) {
    ImGui::TextWrapped(tr("Unavailable: %s"), v.problem.c_str());
    return;
  }
  if (!v.loaded) return;
  const ImVec4 valid(0.35f, 0.85f, 0.55f, 1), damaged(1.0f, 0.4f, 0.35f, 1);
  ImGui::TextColored(v.card.valid ? valid : damaged, tr("%s | %d / 15 blocks free"),
                     tr(v.card.valid ? "Valid card" : "Damaged card"), v.card.free_blocks);
  if (v.read_only) ImGui::TextDisabled("%s", tr("Disk file is read-only: use Save Card As."));
  for (const std::string& note : v.card.notes) ImGui::TextWrapped("%s", note.c_str());
  for (const std::string& message : v.card.messages) ImGui::TextWrapped("%s", message.c_str());
  block_strip(v.card, ImGui::GetContentRegionAvail().x);
  // Holds back one line of text under the table for the "No saves" hint, but keeps the table at 90
  // or more in a short pane.
  const float table_h = std::max(90.0f, ImGui::GetContentRegionAvail().y - ImGui::GetTextLineHeightWithSpacing());
  save_rows(m, card, table_h);
  if (v.card.saves.empty() && v.card.valid)
    ImGui::TextDisabled("%s", tr("No saves. Drop a save from the other card here."));
}

const PlatformFileFilter* filters_of(cardpicker::Kind kind) {
  // Static because the caller receives a pointer to them. Both lists must keep two entries, the
  // count desktop_dialog passes on.
  static const PlatformFileFilter kCards[] = {{"PS1 memory cards", "*.mcd;*.mcr;*.mc;*.srm"}, {"All files", "*"}};
  static const PlatformFileFilter kSingles[] = {{"PS1 single saves", "*.mcs"}, {"All files", "*"}};
  return is_card_kind(kind) ? kCards : kSingles;
}

int desktop_dialog(const cardpicker::Request& request, char* buffer, size_t size) {
  const PlatformPickKind kind = is_save_kind(request.kind) ? kPlatformPickSave : kPlatformPickOpen;
  // A folder opens with its contents and no name; a file path opens in its
  // parent with the name filled in.
  std::string start = request.initial;
  struct stat st;
  if (!start.empty() && start.back() != '/' && stat(start.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) start += '/';
  return platform_pick(kind, cardpicker::title(request.kind), filters_of(request.kind), 2, start.c_str(), buffer,
                       size);
}

}  // namespace

namespace card_manager_ui {

// Continues the row while the button still fits, else starts a new one. With a width of 300 and a
// spacing of 8, buttons of 120 and 100 use 228; a third of 90 would reach 326, so it wraps and the
// count restarts at 90. A label wider than the row is cut down to the row's width.
bool ButtonFlow::button(const char* label, bool enabled) {
  const float w = std::min(button_width(label), width_);
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  if (used_ > 0 && used_ + spacing + w <= width_) {
    ImGui::SameLine();
    used_ += spacing + w;
  } else {
    used_ = w;
  }
  ImGui::BeginDisabled(!enabled);
  const bool pressed = ImGui::Button(label, ImVec2(w, 0));
  ImGui::EndDisabled();
  return pressed && enabled;
}

CardManager& state() { return s_manager; }

bool open(const OstrelLauncherCCardService* api, const char* card1_path, const char* card2_path) {
  return card_manager_open(&s_manager, api, card1_path, card2_path);
}

void shutdown() { card_manager_shutdown(&s_manager); }

std::string fit(const std::string& text, float width) {
  return card_text_fit(text, width, [](const std::string& s) { return ImGui::CalcTextSize(s.c_str()).x; });
}

// Counts rows by the same rule as ButtonFlow, without drawing. The two must change together, since
// pane reserves height from this count. No labels give 0 rows.
int32_t button_rows(const char* const* labels, int32_t count, float width) {
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  int32_t rows = 0;
  float used = 0;
  for (int32_t i = 0; i < count; ++i) {
    const float w = std::min(button_width(tr(labels[i])), width);
    if (rows > 0 && used + spacing + w <= width) {
      used += spacing + w;
    } else {
      ++rows;
      used = w;
    }
  }
  return rows;
}

void pane(LauncherModel*, int32_t card, ImVec2 size) {
  if (card != 0 && card != 1) return;
  CardManager& m = s_manager;
  cardview::View& v = m.session.cards[card];
  const ImGuiStyle& st = ImGui::GetStyle();
  ImGui::PushID(card);
  if (ImGui::BeginChild("card_pane", size, true, ImGuiWindowFlags_NoScrollbar)) {
    const char* copy_label = card == 0 ? "Copy to Card 2" : "Copy to Card 1";
    const char* bottom[] = {"Export", "Import", copy_label, "Delete", "Details"};
    const float width = ImGui::GetContentRegionAvail().x;
    const int32_t rows = button_rows(bottom, 5, width);
    // What remains after the button rows and some padding: 400 high with 2 rows of 24 and a
    // padding of 8 gives 400 - 48 - 16 = 336. The floor of 1 matters because ImGui reads a child
    // height of 0 or less as a request to fill the space.
    const float body_h = std::max(
        1.0f, ImGui::GetContentRegionAvail().y - float(rows) * ImGui::GetFrameHeightWithSpacing() - 2 * st.WindowPadding.y);
    const bool editable = card_manager_can_edit(v);
    if (ImGui::BeginChild("card_body", ImVec2(0, body_h), false)) {
      ImGui::Text(tr("Memory Card %d%s"), card + 1, v.dirty ? tr("  * Unsaved changes") : "");
      const float w = ImGui::GetContentRegionAvail().x;
      ImGui::TextUnformatted(fit(v.path.empty() ? tr("No card selected") : last_component(v.path), w).c_str());
      if (!v.path.empty()) tooltip_while_hovered(v.path.c_str());
      card_manager_ui::ButtonFlow top(w);
      if (top.button(tr("Open Card"), true)) card_manager_request_open(&m, card, nullptr);
      if (top.button(tr("   Refresh"), true)) card_manager_refresh(&m, card);
      // Uses the rectangle of the last item, so it has to come right after the Refresh button and
      // before another widget.
      refresh_arrow(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
      tooltip_while_hovered(tr("Read the card again. No backup is created."));
      if (top.button(tr("Save Card"), card_manager_can_save(v))) card_manager_request_save(&m, card, false);
      if (top.button(tr("Save Card As"), editable)) card_manager_request_save(&m, card, true);
      card_state(m, card);
    }
    ImGui::EndChild();
    // The target attaches to the item just finished, which is the card_body child, so a save can
    // be dropped anywhere on it and not just on the table.
    if (editable && ImGui::BeginDragDropTarget()) {
      if (const ImGuiPayload* payload = ImGui::AcceptDragDropPayload(kDragType))
        card_manager_drop(&m, payload->Data, size_t(payload->DataSize), card);
      ImGui::EndDragDropTarget();
    }
    // Evaluated after the body, so a row clicked in this frame already counts for the buttons.
    // Details asks for a selection alone, as it changes nothing on the card.
    const bool chosen = editable && card_manager_has_selection(v);
    card_manager_ui::ButtonFlow under(width);
    if (under.button(tr("Export"), chosen)) card_manager_request_export(&m, card);
    if (under.button(tr("Import"), editable)) card_manager_request_import(&m, card);
    if (under.button(tr(copy_label), chosen)) card_manager_copy_selected(&m, card);
    if (under.button(tr("Delete"), chosen)) card_manager_request_delete(&m, card);
    if (under.button(tr("Details"), card_manager_has_selection(v))) {
      m.details = true;
      m.details_slot = card;
    }
  }
  ImGui::EndChild();
  ImGui::PopID();
}

void run_pending_pick(LauncherModel* model) {
  // Shared because the built-in picker answers in a later frame, after this function has returned;
  // its callback holds the request until then.
  auto request = std::make_shared<CardPicker>();
  if (!card_manager_take_pick(&s_manager, request.get())) return;
  const cardpicker::Result result = cardpicker::choose(cardpicker::Request{request->kind, request->initial});
  // A cancelled or failed dialog is reported to the manager as well, with an empty path and, on
  // failure, an error text. Only a missing desktop dialog leads on to the built-in picker.
  if (!result.unavailable) {
    card_manager_finish_pick(&s_manager, request.get(), result.path, result.error);
    return;
  }
  const cardpicker::Kind kind = request->kind;
  PickRequest browse;
  browse.kind = is_save_kind(kind) ? kPickSave : kPickOpen;
  browse.title = cardpicker::title(kind);
  if (is_card_kind(kind))
    browse.patterns = {"*.mcd", "*.mcr", "*.mc", "*.srm", "*"};
  else
    browse.patterns = {"*.mcs", "*"};
  browse.filter_description = is_card_kind(kind) ? "PS1 memory cards" : "PS1 single saves";
  browse.start_path = request->initial;
  browse.embedded = true;
  // Adds the default extension itself, since a path from the built-in picker does not pass through
  // choose, which does so for the desktop dialog.
  browse.on_pick = [request, kind](const char* path) {
    if (path && *path)
      card_manager_finish_pick(&s_manager, request.get(), cardpicker::with_default_extension(kind, path), "");
  };
  open_builtin_picker(model, std::move(browse));
}

void draw_embedded_browser(LauncherModel* model, const LauncherTheme* theme) {
  if (!g_picker.open || !g_picker.embedded) return;
  // Opens the popup on the first frame after the picker starts, and again if ImGui has closed it
  // while g_picker is still open.
  if (!ImGui::IsPopupOpen(kBrowserPopup)) ImGui::OpenPopup(kBrowserPopup);
  ImGui::SetNextWindowSize(ImVec2(720, 0));
  if (ImGui::BeginPopupModal(kBrowserPopup, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    draw_builtin_rom_picker_contents(model, theme, true);
    ImGui::EndPopup();
  }
}

}  // namespace card_manager_ui

namespace cardpicker {

const char* title(Kind kind) {
  switch (kind) {
    case kCardPickSaveAs: return "Save Card As";
    case kCardPickExport: return "Export PS1 save";
    case kCardPickImport: return "Import PS1 save";
    default: return "Open Card";
  }
}

// Applies to names being written that have no dot: "slot1" becomes "slot1.mcd" for Save As and
// "slot1.mcs" for Export, while "slot1.bak" stays. Only the last component is tested, so a dot in
// a folder name does not count, and a path ending in a separator is returned as it is.
std::string with_default_extension(Kind kind, const std::string& path) {
  if (!is_save_kind(kind) || path.empty()) return path;
  const std::string name = last_component(path);
  if (name.empty() || name.find('.') != std::string::npos) return path;
  return path + (kind == kCardPickSaveAs ? ".mcd" : ".mcs");
}

Result choose(const Request& request, const DialogFn& dialog) {
  std::vector<char> buffer(32768);
  const int code = dialog ? dialog(request, buffer.data(), buffer.size())
                          : desktop_dialog(request, buffer.data(), buffer.size());
  Result result;
  // Code 1 means a path was chosen and -2 that no dialog is available. Code 0 leaves the result
  // empty, which is how a cancel looks to the caller, and other codes become an error text.
  if (code == 1) {
    buffer.back() = 0;
    result.path = with_default_extension(request.kind, buffer.data());
  } else if (code == -2) {
    result.unavailable = true;
  } else if (code != 0) {
    char text[128];
    std::snprintf(text, sizeof(text), launcher_i18n_text("The file dialog failed (code %d). No card was changed."),
                  code);
    result.error = text;
  }
  return result;
}

}  // namespace cardpicker
