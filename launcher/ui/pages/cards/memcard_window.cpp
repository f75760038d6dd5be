/*
 * Builds the manager's window each frame as one ImGui modal with further modals nested in it. All
 * drawing works on the single CardManager from card_manager_ui::state(): a flag or prompt raised
 * there is turned into an open popup by the dialog function that watches it. The dialog calls must
 * stay between the window's BeginPopupModal and EndPopup, because ImGui stacks a popup on the one
 * it is opened from. The confirmation buttons pass a command to the manager, and the prompt is
 * then read again to decide whether the popup closes.
 */
#include "launcher/ui/pages/cards/memcard_window.h"

#include <imgui.h>

#include <algorithm>
#include <string>

#include "launcher/ui/pages/cards/memcard_manager.h"
#include "launcher/ui/pickers/file_browser.h"
#include "launcher/ui/shell/frontend_host.h"

namespace {

// These strings are popup IDs as well as titles: OpenPopup and BeginPopupModal need the same
// string at the same ID stack level, or the popup does not appear.
constexpr char kWindow[] = "Memory Card Manager";
constexpr char kDetails[] = "Save details";
constexpr char kSaveConfirm[] = "Save Card";
constexpr char kDeleteConfirm[] = "Delete save from draft";
constexpr char kUnsaved[] = "Unsaved card changes";


const char* tr(const char* text) { return launcher_i18n_text(text); }

void backup_section(LauncherModel* model, CardManager& m) {
  if (!ImGui::CollapsingHeader(tr("Backup locations (required before Save)"))) return;
  ImGui::TextWrapped("%s", tr("Choose two folders on distinct local volumes. Opening cards creates no backups. "
                              "Existing backup versions are verified and reused."));
  for (int32_t i = 0; i < 2; ++i) {
    const std::string folder = card_session_backup_folder(&m.session, i);
    ImGui::Text("%s: %s", tr(i == 0 ? "Primary" : "Secondary"), folder.empty() ? tr("Not configured") : folder.c_str());
    // Both rows use the same button label, so the index keeps their IDs apart.
    ImGui::PushID(i);
    if (ImGui::Button(tr("Choose backup folder"))) {
      PickRequest request;
      request.kind = kPickFolder;
      request.title = "Memory card backup folder";
      request.start_path = folder;
      request.embedded = true;  // a root modal of its own would close this one
      // Copies the index and fetches the manager when the answer arrives, so the callback holds no
      // reference to this call's locals. A null or empty path leaves the folder as it was.
      request.on_pick = [i](const char* path) {
        if (path && *path) card_manager_set_backup_folder(&card_manager_ui::state(), i, path);
      };
      ui_pick(model, std::move(request));
    }
    ImGui::PopID();
  }
}

void panes(LauncherModel* model) {
  const ImGuiStyle& st = ImGui::GetStyle();
  const float f = ImGui::GetFontSize() / 16;
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // Holds back one text line and its spacing for status_line, which is drawn under the canvas.
  const float canvas_h = std::max(70.0f, avail.y - ImGui::GetTextLineHeightWithSpacing() - st.ItemSpacing.y);
  if (ImGui::BeginChild("cards_canvas", ImVec2(avail.x, canvas_h), false, ImGuiWindowFlags_HorizontalScrollbar)) {
    const ImVec2 inner = ImGui::GetContentRegionAvail();
    // Each pane gets at least 280 pixels at a 16 pixel font. With a spacing of 8, least is 568: a
    // canvas 400 wide still gives panes of (568 - 8) / 2 = 280 and scrolls sideways, while one
    // 1208 wide gives 600 each.
    const float least = 560 * f + st.ItemSpacing.x;
    const float w = (std::max(inner.x, least) - st.ItemSpacing.x) / 2;
    // When the panes are wider than the canvas, their height gives up the thickness of the
    // horizontal scrollbar.
    const float h = std::max(60.0f, inner.y - (inner.x < least ? st.ScrollbarSize : 0));
    card_manager_ui::pane(model, 0, ImVec2(w, h));
    ImGui::SameLine(0, st.ItemSpacing.x);
    card_manager_ui::pane(model, 1, ImVec2(w, h));
  }
  // ImGui wants EndChild even when BeginChild returned false, so it stands outside the if.
  ImGui::EndChild();
}

void status_line(const CardManager& m) {
  if (m.notice.empty()) return;
  // The notice is cut to one line here; the tooltip carries the full text. Its "%s" keeps a
  // percent sign in the notice from being read as a format.
  ImGui::TextUnformatted(card_manager_ui::fit(m.notice, ImGui::GetContentRegionAvail().x).c_str());
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", m.notice.c_str());
}

void details_dialog(CardManager& m, ImVec2 display) {
  if (!m.details) return;
  // The flag drives the popup: as long as m.details is set, a popup that is not open gets opened
  // again.
  if (!ImGui::IsPopupOpen(kDetails)) ImGui::OpenPopup(kDetails);
  ImGui::SetNextWindowSize(ImVec2(std::min(display.x - 40, 700.0f), std::min(display.y - 40, 570.0f)),
                           ImGuiCond_Appearing);
  bool keep = true;
  if (!ImGui::BeginPopupModal(kDetails, &keep)) {
    // In the frame the close box is pressed BeginPopupModal returns false, so the flag has to be
    // cleared on this path; otherwise the dialog would come back next frame.
    if (!keep) m.details = false;
    return;
  }
  const int32_t card = m.details_slot == 1 ? 1 : 0;
  const cardview::View& v = m.session.cards[card];
  // The selection can be gone while the dialog is up. Checking it first keeps v.selected a valid
  // index; without a selection only the Close button remains.
  if (card_manager_has_selection(v)) {
    const cardview::Save& s = v.card.saves[size_t(v.selected)];
    ImGui::TextWrapped("%s", s.title.c_str());
    ImGui::Separator();
    ImGui::Text(tr("Memory Card: %d"), card + 1);
    ImGui::Text(tr("Path: %s"), v.path.c_str());
    ImGui::Text(tr("PS1 file: %s"), s.file_name.c_str());
    ImGui::Text(tr("Game ID: %s"), s.game_id.c_str());
    ImGui::Text(tr("Region: %s"), s.region.c_str());
    ImGui::Text(tr("Size: %zu bytes | %zu blocks | %zu icon frames"), size_t(s.size), size_t(s.blocks),
                s.icons.size());
    ImGui::Text(tr("Structure: %s"),
                tr(v.card.intact ? "Valid chain and directory" : "Card has errors / unsupported features"));
    ImGui::TextDisabled("%s", tr("PS1 cards do not store per-save modification dates."));
    if (ImGui::CollapsingHeader(tr("Raw Shift-JIS title (unchanged)"))) ImGui::TextUnformatted(s.raw_title.c_str());
  }
  if (ImGui::Button(tr("Close"))) {
    m.details = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void save_dialog(CardManager& m, ImVec2 display) {
  if (m.save_prompt.active && !m.save_prompt.shown) {
    ImGui::OpenPopup(kSaveConfirm);
    // Marks this prompt as opened, so OpenPopup runs once for it and not every frame.
    m.save_prompt.shown = true;
  }
  // A height of 0 leaves that axis to the automatic fit; only the width is set.
  ImGui::SetNextWindowSize(ImVec2(std::min(display.x - 32, 600.0f), 0));
  if (!ImGui::BeginPopupModal(kSaveConfirm, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  // The prompt may have ended outside this dialog; the popup then closes without drawing its
  // question.
  if (!m.save_prompt.active) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  const int32_t card = m.save_prompt.card == 1 ? 1 : 0;
  ImGui::Text(tr("Save Memory Card %d?"), card + 1);
  // An empty prompt path means the card's own file is the target; otherwise the prompt's path is
  // shown.
  ImGui::TextUnformatted(m.save_prompt.path.empty() ? m.session.cards[card].path.c_str() : m.save_prompt.path.c_str());
  ImGui::TextWrapped("%s", tr("Write this complete card draft after validation and verified backups? Existing Save "
                              "As targets are never overwritten."));
  if (ImGui::Button(tr("Cancel"))) card_manager_cancel_prompts(&m);
  ImGui::SameLine();
  if (ImGui::Button(tr("Save"))) card_manager_confirm_save(&m);
  // Either button may have ended the prompt. If it is still active after a confirm, the dialog
  // stays up.
  if (!m.save_prompt.active) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

void delete_dialog(CardManager& m) {
  if (m.delete_prompt.active && !m.delete_prompt.shown) {
    ImGui::OpenPopup(kDeleteConfirm);
    m.delete_prompt.shown = true;
  }
  if (!ImGui::BeginPopupModal(kDeleteConfirm, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  if (!m.delete_prompt.active) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  // Card, title and file name come from the prompt and not from the pane's current selection, so
  // the question names the save it was raised for.
  ImGui::Text(tr("Delete from Memory Card %d draft?"), m.delete_prompt.card + 1);
  ImGui::TextUnformatted(m.delete_prompt.title.c_str());
  ImGui::TextUnformatted(m.delete_prompt.file_name.c_str());
  ImGui::TextUnformatted(tr("The disk file stays unchanged until Save Card."));
  if (ImGui::Button(tr("Cancel"))) card_manager_cancel_prompts(&m);
  ImGui::SameLine();
  if (ImGui::Button(tr("Delete"))) card_manager_confirm_delete(&m);
  if (!m.delete_prompt.active) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

void unsaved_dialog(CardManager& m, ImVec2 display) {
  // Read once at the top for opening and drawing; the buttons can change the answer, so it is
  // asked again before the end.
  const bool asks = card_manager_guard_asks(&m);
  if (asks && !m.guard.dialog_open) {
    ImGui::OpenPopup(kUnsaved);
    m.guard.dialog_open = true;
  }
  ImGui::SetNextWindowSize(ImVec2(std::min(display.x - 32, 650.0f), 0));
  if (!ImGui::BeginPopupModal(kUnsaved, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  if (!asks) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  const int32_t card = m.guard.card;
  const cardview::View& v = m.session.cards[card];
  ImGui::Text(tr("Memory Card %d has unsaved changes."), card + 1);
  ImGui::TextUnformatted(v.path.c_str());
  ImGui::TextUnformatted(tr("Save the draft before closing or opening another card?"));
  card_manager_ui::ButtonFlow row(ImGui::GetContentRegionAvail().x);
  if (row.button(tr("Keep Editing"), true)) card_manager_keep_editing(&m);
  if (row.button(tr("Discard Changes"), true)) card_manager_discard_and_continue(&m);
  // Disabled when the draft cannot be saved to its own file; Save As stays available for that
  // case.
  if (row.button(tr("Save and Continue"), card_manager_can_save(v))) card_manager_save_and_continue(&m);
  if (row.button(tr("Save As and Continue"), true)) card_manager_save_as_and_continue(&m);
  if (!card_manager_guard_asks(&m)) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

}  // namespace

void draw_memcard_window(LauncherModel* model, const LauncherTheme* theme) {
  CardManager& m = card_manager_ui::state();
  if (!m.open) return;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const float f = ImGui::GetFontSize() / 16;
  const float W = display.x, H = display.y;
  // The minimum grows with the font but never past the display less 24 pixels: at a 24 pixel font
  // f is 1.5 and the minimum 930 by 495, display permitting.
  ImGui::SetNextWindowSizeConstraints(ImVec2(std::min(W - 24, 620 * f), std::min(H - 24, 330 * f)),
                                      ImVec2(W - 24, H - 24));
  // Sized once an opening: the close box's reopen (ImGui closes a modal
  // with it) keeps the size the player left.
  if (!m.window_placed) {
    // On a 1024 by 768 display with a 16 pixel font this gives 1000 by 744; the pivot of 0.5
    // centres the window.
    ImGui::SetNextWindowSize(ImVec2(std::min(W - 24, 1280 * f), std::min(H - 24, 840 * f)));
    ImGui::SetNextWindowPos(ImVec2(W * 0.5f, H * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    m.window_placed = true;
  }
  if (!ImGui::IsPopupOpen(kWindow)) ImGui::OpenPopup(kWindow);
  bool keep = true;
  if (ImGui::BeginPopupModal(kWindow, &keep, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoSavedSettings)) {
    ImGui::TextWrapped("%s", tr("Drag or copy saves between card drafts. Disk files change only when you choose Save "
                                "Card."));
    backup_section(model, m);
    panes(model);
    status_line(m);
    details_dialog(m, display);
    save_dialog(m, display);
    delete_dialog(m);
    unsaved_dialog(m, display);
    card_manager_ui::draw_embedded_browser(model, theme);
    // A command run during this frame may have closed the manager; the popup has to follow while
    // it is still the current one.
    if (!m.open) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
  // The unsaved-changes popup was nested in this window and went with it. Clearing its flag lets
  // unsaved_dialog open it again next frame if the guard asks.
  if (!keep) {
    // ImGui has closed the popup; it opens again next frame unless the
    // guard closes the manager now.
    m.guard.dialog_open = false;
    card_manager_request_close(&m);
  }
  // Makes the next opening start at the default size and centre again.
  if (!m.open) m.window_placed = false;
}

bool memcard_window_hold_close() { return card_manager_hold_launcher_close(&card_manager_ui::state()); }

bool memcard_window_take_exit_ready() { return card_manager_take_exit_ready(&card_manager_ui::state()); }
