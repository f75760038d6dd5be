/*
 * Draws the page that imports, reviews and lists a host's custom content, and starts imports for
 * callers elsewhere. content_pick turns a type into a file or folder request; the answer lands in
 * picked, which fills the model's content_ fields and either imports at once or raises
 * content_naming_open for the name dialog. Progress, review rows and messages are read back from
 * the model on each draw, so the pick hook is the one variable kept here. Answers to picks can
 * come after the frame that asked, which is why their callbacks carry copies of types and keys.
 */
#include "launcher/ui/pages/content/custom_content.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/fixed_text.h"
#include "launcher/model/content/custom_content.h"
#include "launcher/model/launcher_model.h"
#include "launcher/ui/shell/frontend_host.h"
#include "launcher/ui/theme.h"
#include "launcher/ui/widgets/common_widgets.h"

namespace {

ContentPickHook s_pick_hook = nullptr;

const char* tr(const char* text) { return launcher_i18n_text(text); }
bool has_text(const char* s) { return s && *s; }

const OstrelLauncherCCustomContent* table_of(const LauncherModel* m) { return m->host.custom_content; }

// The token is a pointer to member, so callers can name a colour without holding a theme. A null
// theme falls back to g_th, and without that to ImGui's own text colour.
ImVec4 vec(const LauncherTheme* t, KvqColor LauncherTheme::*token) {
  if (!t) t = g_th;
  if (!t) return ImGui::GetStyleColorVec4(ImGuiCol_Text);
  const KvqColor& c = t->*token;
  return ImVec4(c.r, c.g, c.b, c.a);
}

// A wrap position of 0 breaks lines at the right edge of the content region, so the text follows
// the width of the page, table cell or dialog it is drawn in.
void wrapped(const char* text) {
  ImGui::PushTextWrapPos(0);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
}
void coloured(const LauncherTheme* t, KvqColor LauncherTheme::*token, const char* text, bool wrap = true) {
  ImGui::PushStyleColor(ImGuiCol_Text, vec(t, token));
  if (wrap)
    wrapped(text);
  else
    ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

// BeginDisabled and EndDisabled have to pair, so both test the same flag, which does not change in
// between.
bool button(const char* label, ImVec2 size, bool enabled) {
  if (!enabled) ImGui::BeginDisabled();
  const bool pressed = ImGui::Button(label, size);
  if (!enabled) ImGui::EndDisabled();
  return pressed && enabled;
}

// The request is moved on to whoever takes it, so the caller must not use its own copy afterwards.
void pick(LauncherModel* m, PickRequest request) {
  if (s_pick_hook)
    s_pick_hook(m, std::move(request));
  else
    ui_pick(m, std::move(request));
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The name an import of `path` suggests: its last component (its parent's
// for a path ending in a separator), without the extension for a file.
std::string suggested_name(const std::string& path, bool folder) {
  // Trailing separators go first, so the folder "music/My.Set/" gives "My.Set". A path made of
  // separators alone ends with an empty name.
  size_t end = path.size();
  while (end > 0 && is_separator(path[end - 1])) --end;
  size_t begin = end;
  while (begin > 0 && !is_separator(path[begin - 1])) --begin;
  std::string name = path.substr(begin, end - begin);
  // These name no folder of their own. The empty result makes picked use its default name.
  if (name == "." || name == "..") return "";
  if (!folder) {
    // Just the last extension goes: "pack.v2.zip" gives "pack.v2", while ".zip" leaves an empty
    // name.
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.resize(dot);
  }
  return name;
}

// Comma-separated patterns, each trimmed of blanks and tabs, empty ones left out.
std::vector<std::string> trimmed_patterns(const char* list) {
  std::vector<std::string> out;
  const std::string text = list ? list : "";
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    std::string piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // A piece of blanks alone has no first non-blank character and is dropped: " *.zip, ,*.7z"
    // gives "*.zip" and "*.7z".
    const size_t a = piece.find_first_not_of(" \t");
    const size_t b = piece.find_last_not_of(" \t");
    if (a != std::string::npos) out.push_back(piece.substr(a, b - a + 1));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

// The review's path patterns are split as given, empty pieces kept.
std::vector<std::string> split_patterns(const char* list) {
  std::vector<std::string> out;
  const std::string text = list ? list : "";
  // Without this return the loop would turn an empty list into one empty pattern. A list such as
  // "*.png,,*.jpg" does give three pieces, the middle one empty.
  if (text.empty()) return out;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    out.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

// The music table names one folder type and one pack type, and the id is compared with the one
// that `folder` selects. A missing table or an empty music id matches nothing, so the type then
// takes the ordinary way through the name dialog.
bool is_music_type(const LauncherModel* m, const char* id, bool folder) {
  const OstrelLauncherCMusicTable* music = m->host.music;
  if (!music) return false;
  const char* music_id = folder ? music->folder_type : music->pack_type;
  return has_text(music_id) && std::strcmp(music_id, id) == 0;
}

// The continuation of an import's pick, with the type as it was picked.
void picked(LauncherModel* m, const OstrelLauncherCCustomContentType& type, const char* path) {
  // A null or empty answer changes nothing, so the fields keep what an earlier pick left in them.
  if (!has_text(path)) return;
  // The test is >= because the buffer also has to hold the ending zero. A longer path is refused,
  // not cut, since a cut path would name something else.
  if (std::strlen(path) >= sizeof(m->content_path)) {
    fixed_text_copy(m->content_message, tr("The selected path is too long to import."));
    return;
  }
  fixed_text_copy_utf8(m->content_type_id, sizeof(m->content_type_id), type.id);
  fixed_text_copy(m->content_path, path);
  std::string name = suggested_name(path, type.folder != 0);
  // Paths such as "/" or ".zip" suggest no name. The dialog's Import button needs a non-empty one,
  // so a default fills the field.
  if (name.empty()) name = "Custom content";
  fixed_text_copy_utf8(m->content_name, sizeof(m->content_name), name.c_str());
  // Drops the message of an earlier attempt, which the page and the dialog would otherwise go on
  // showing beside the new pick.
  m->content_message[0] = 0;
  // The pick may have been started from another page, so the view is switched to the one that
  // draws the import's status before the import begins.
  if (is_music_type(m, type.id, type.folder != 0)) {
    launcher_model_set_view(m, kLauncherViewCustomContent);
    launcher_model_custom_content_import(m, m->content_type_id, m->content_path, m->content_name);
    return;
  }
  // Raises just the flag. draw_custom_content_import_modal opens the popup on its next draw, in
  // its own ID scope; calling OpenPopup from here would use whatever scope is current when the
  // answer arrives.
  m->content_naming_open = 1;
}

// An import needs all four calls: two to list the types, one to start and one to follow it. If one
// is absent the page draws no import buttons but still lists the installed content.
bool imports_offered(const OstrelLauncherCCustomContent* t) {
  return t->import_start && t->poll && t->type_count && t->type_get;
}

void draw_import_buttons(LauncherModel* m) {
  const OstrelLauncherCCustomContent* t = table_of(m);
  OstrelLauncherCCustomContentType file{}, folder{};
  bool have_file = false, have_folder = false;
  if (imports_offered(t)) {
    const int32_t count = t->type_count(t->user);
    // Offers at most one file type and one folder type, the first of each in the host's order.
    // With file A, file B and folder C the buttons start A and C, and the loop ends once both are
    // found.
    for (int32_t i = 0; i < count && !(have_file && have_folder); ++i) {
      OstrelLauncherCCustomContentType type;
      // A row that cannot be read, or that has no id to start an import with, is passed over.
      if (!launcher_model_custom_content_type_get(m, i, &type) || !type.id[0]) continue;
      if (type.folder && !have_folder) {
        folder = type;
        have_folder = true;
      } else if (!type.folder && !have_file) {
        file = type;
        have_file = true;
      }
    }
  }
  // Imports share one set of content_ fields, so a new one has to wait for the running import, for
  // the name dialog that still shows the last pick, and for an open picker.
  const bool enabled = !launcher_model_custom_content_busy(m) && !m->content_naming_open && !g_picker.open;
  bool row_started = false;
  // The first button starts the row and later ones join it. The flag is captured by reference and
  // read again for "Open folder", so the row comes out right with one, both or neither import
  // button.
  auto import_button = [&](const char* label, float width, const OstrelLauncherCCustomContentType& type) {
    if (row_started) ImGui::SameLine();
    row_started = true;
    if (button(tr(label), ImVec2(width, 34), enabled)) content_pick(m, type);
    if (type.description[0]) tooltip_while_hovered(type.description);
  };
  if (have_file) import_button("Import...", 140, file);
  if (have_folder) import_button("Import folder...", 160, folder);
  if (t->open_folder) {
    if (row_started) ImGui::SameLine();
    // Takes no part in `enabled`, so the folder can be opened while an import runs.
    if (ImGui::Button(tr("Open folder"), ImVec2(140, 34))) launcher_model_custom_content_open_folder(m, "");
  }
}

void draw_status(LauncherModel* m, const LauncherTheme& th) {
  const OstrelLauncherCCustomContentStatus& s = m->content_status;
  // The range test rests on the order of the state enumerators. A state inserted between these two
  // would be drawn here as well.
  if (s.state < kLauncherContentRunning || s.state > kLauncherContentFailed) return;
  ImGui::Spacing();
  KvqColor LauncherTheme::*token = s.state == kLauncherContentFailed ? &LauncherTheme::warn
                                   : s.state == kLauncherContentDoneWithImage ? &LauncherTheme::good
                                                                              : &LauncherTheme::accent;
  // The importer's own message comes first. The other texts serve a status that brings none, so
  // the title line is not left blank.
  const char* title = s.message[0] ? s.message
                      : launcher_model_custom_content_busy(m) ? tr("Importing custom content...")
                      : s.state == kLauncherContentDoneWithImage ? tr("Import complete.")
                                                                 : tr("Import failed.");
  coloured(&th, token, title);
  if (s.state == kLauncherContentRunning) {
    char overlay[32];
    // A negative progress means the amount is unknown: the bar stays empty and reads "Working...".
    // Larger values are held at 100, so 130 shows a full bar with "100%".
    if (s.progress < 0) {
      std::snprintf(overlay, sizeof(overlay), "%s", tr("Working..."));
      ImGui::ProgressBar(0, ImVec2(-FLT_MIN, 22), overlay);
    } else {
      const int32_t percent = std::min(s.progress, 100);
      std::snprintf(overlay, sizeof(overlay), "%d%%", percent);
      ImGui::ProgressBar(float(percent) / 100, ImVec2(-FLT_MIN, 22), overlay);
    }
  }
  if (s.detail[0]) wrapped(s.detail);
}

// Finds the row by id when it is needed. A pointer kept across a pick could dangle, because the
// review may be replaced or dropped while the picker is open. Null means that nothing asks for
// this key now.
OstrelLauncherCCustomContentSelection* value_row(LauncherModel* m, const char* key) {
  for (int32_t i = 0; m->review_selections && i < m->review_count; ++i)
    if (std::strcmp(m->review_selections[i].id, key) == 0) return &m->review_selections[i];
  return nullptr;
}

// The Browse... answer of a path field, written into the value row of its
// key as the review stands when the answer comes.
void draw_content_review(LauncherModel* m, const std::string& key, const char* path) {
  if (!path) return;
  // The old value stays in the row, as a shortened path would point elsewhere. draw_review shows
  // the message above its buttons.
  if (std::strlen(path) >= sizeof(OstrelLauncherCCustomContentSelection::value)) {
    fixed_text_copy(m->content_message, tr("The selected path is too long."));
    return;
  }
  if (OstrelLauncherCCustomContentSelection* row = value_row(m, key.c_str())) fixed_text_copy(row->value, path);
}

// A path answer lives in the row's `value` buffer, while choices and free text use `summary`.
// Typing and browsing write to the same buffer, so whichever comes last counts.
void draw_path_field(LauncherModel* m, const OstrelLauncherCCustomContentReviewItem& field,
                     OstrelLauncherCCustomContentSelection& value) {
  const char* label = field.name[0] ? field.name : field.id;
  wrapped(label);
  // The 100 taken off leaves room for the Browse button. With 400 free the field is 300 wide; with
  // 150 it stops at 100, with 800 at 520.
  ImGui::SetNextItemWidth(std::clamp(ImGui::GetContentRegionAvail().x - 100, 100.0f, 520.0f));
  ImGui::InputText("##review_path", value.value, sizeof(value.value));
  ImGui::SameLine();
  if (ImGui::Button(tr("Browse..."))) {
    PickRequest r;
    r.kind = kPickOpen;
    r.title = label;
    r.patterns = split_patterns(field.text_a);
    r.filter_description = field.text_b;
    // The key needs storage of its own: `field` refers to draw_review's loop copy, which is gone
    // when the answer comes. The model is held by pointer and has to outlive the pick.
    const std::string key = field.id;
    r.on_pick = [m, key](const char* path) { draw_content_review(m, key, path); };
    pick(m, std::move(r));
  }
}

// Stores the chosen option's value in `summary`, not its label, so the label to show is looked up
// again from the options on each draw.
void draw_choice_field(LauncherModel* m, const OstrelLauncherCCustomContentReviewItem& field,
                       OstrelLauncherCCustomContentSelection& value) {
  const float width = std::min(620.0f, ImGui::GetContentRegionAvail().x);
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(0, 2));
  const bool table = ImGui::BeginTable("##review_choice_row", 2, ImGuiTableFlags_NoSavedSettings, ImVec2(width, 0));
  // Popped ahead of the early return, so the style stack stays balanced whether or not the table
  // opens.
  ImGui::PopStyleVar();
  if (!table) return;
  // At the full width of 620 the label column is held at 240; at 400 it gets 0.45 * 400 = 180. The
  // combo takes the rest.
  ImGui::TableSetupColumn("##label", ImGuiTableColumnFlags_WidthFixed, std::min(240.0f, 0.45f * width));
  ImGui::TableSetupColumn("##choice", ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  wrapped(field.name);
  ImGui::TableSetColumnIndex(1);
  // The preview: the label of the choice holding the value, else the raw text.
  const int32_t count = std::max(field.option_count, 0);
  std::string preview = value.summary;
  for (int32_t j = 0; j < count; ++j) {
    OstrelLauncherCCustomContentOption o;
    if (!launcher_model_custom_content_option_get(m, &field, j, &o) || std::strcmp(o.value, value.summary) != 0)
      continue;
    preview = o.label[0] ? o.label : o.value;
    break;
  }
  ImGui::SetNextItemWidth(-FLT_MIN);
  if (ImGui::BeginCombo("##review_choice", preview.c_str())) {
    for (int32_t j = 0; j < count; ++j) {
      OstrelLauncherCCustomContentOption o;
      if (!launcher_model_custom_content_option_get(m, &field, j, &o)) continue;
      const bool current = std::strcmp(o.value, value.summary) == 0;
      // Options are told apart by index, so two that carry the same label remain separate items.
      ImGui::PushID(j);
      if (text_selectable(o.label[0] ? o.label : o.value, "##choice", current)) fixed_text_copy(value.summary, o.value);
      // When the list opens, this scrolls to the current option and starts keyboard moves from it.
      if (current) ImGui::SetItemDefaultFocus();
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  ImGui::EndTable();
}

// review_items[i] holds the question and review_selections[i] its answer, both counted by
// review_count. The widgets write straight into the selections, so submitting needs nothing but
// the model, and reordering one array without the other would mix up the answers.
void draw_review(LauncherModel* m, const LauncherTheme& th) {
  const OstrelLauncherCCustomContentStatus& s = m->content_status;
  ImGui::Spacing();
  ImGui::Separator();
  ImGui::Spacing();
  coloured(&th, &LauncherTheme::accent2, s.message[0] ? s.message : tr("Review your content"));
  wrapped(s.detail[0] ? s.detail : tr("Check the details below, then choose Import."));
  ImGui::Spacing();
  for (int32_t i = 0; m->review_items && m->review_selections && i < m->review_count; ++i) {
    const OstrelLauncherCCustomContentReviewItem field = m->review_items[i];
    OstrelLauncherCCustomContentSelection& value = m->review_selections[i];
    // The rows reuse labels such as "##review_text", so the field's id is what keeps their widgets
    // apart.
    ImGui::PushID(field.id);
    if (field.kind == 2) {
      draw_path_field(m, field, value);
    } else if (field.kind == 1) {
      draw_choice_field(m, field, value);
    } else {
      wrapped(field.name);
      ImGui::SetNextItemWidth(std::min(620.0f, ImGui::GetContentRegionAvail().x));
      ImGui::InputText("##review_text", value.summary, sizeof(value.summary));
    }
    ImGui::PopID();
    if (field.description[0]) coloured(&th, &LauncherTheme::text_muted, field.description);
    // A choice without a description gets no gap after it, so a run of such rows reads as one
    // table.
    if (!(field.kind == 1 && !field.description[0])) ImGui::Spacing();
  }
  // draw_custom_content leaves the message to this place while a review is open, so it appears
  // once.
  if (m->content_message[0]) {
    coloured(&th, &LauncherTheme::warn, m->content_message);
    ImGui::Spacing();
  }
  if (neon_cta("##review_import", tr("Import"), ImVec2(180, 36), m->review_loaded != 0, false))
    launcher_model_custom_content_review_submit(m);
  ImGui::SameLine();
  if (ImGui::Button(tr("Cancel"), ImVec2(120, 36))) launcher_model_custom_content_review_cancel(m);
}

// Has to run in the ID scope in which draw_entry called OpenPopup, and on each frame while the
// dialog is up. The entries share one title; the ids pushed by draw_installed keep their popups
// apart.
void draw_remove_modal(LauncherModel* m, const OstrelLauncherCCustomContentEntry& entry, const char* name) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Appearing,
                          ImVec2(0.5f, 0.5f));
  if (!ImGui::BeginPopupModal(tr("Remove content"), nullptr,
                              ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings))
    return;
  // The translated text is itself the format string, so each translation has to keep exactly one
  // %s.
  ImGui::Text(tr("Remove %s?"), name);
  ImGui::TextUnformatted(tr("The installed copy will be deleted."));
  if (ImGui::Button(tr("Remove"))) {
    const OstrelLauncherCCustomContent* t = table_of(m);
    // A host without the call and a removal that fails are reported alike, and the dialog closes
    // either way.
    if (!t->remove || !t->remove(t->user, &entry)) content_note_error(m, tr("Could not remove this pack."));
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  if (ImGui::Button(tr("Cancel"))) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

void draw_entry(LauncherModel* m, const LauncherTheme& th, const OstrelLauncherCCustomContentEntry& e) {
  const OstrelLauncherCCustomContent* t = table_of(m);
  const char* name = e.name[0] ? e.name : e.id;
  ImGui::TextUnformatted(name);
  if (e.tag[0]) {
    ImGui::SameLine();
    ImGui::TextColored(vec(&th, &LauncherTheme::text_muted), "(%s)", e.tag);
  }
  if (e.description[0]) wrapped(e.description);
  if (e.status[0]) coloured(&th, e.active ? &LauncherTheme::warn : &LauncherTheme::text_muted, e.status);
  if (t->open_folder && e.id[0] && ImGui::SmallButton(tr("Open folder")))
    launcher_model_custom_content_open_folder(m, e.id);
  if (e.location[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", e.location);
  if (e.note[0]) {
    ImGui::TextColored(vec(&th, &LauncherTheme::warn), "%s%s", e.note, e.details[0] ? " (?)" : "");
    // IsItemHovered speaks of the last item drawn, so this has to follow the note directly. The "
    // (?)" added to the note tells the user that there is more to read.
    if (e.details[0] && ImGui::IsItemHovered()) {
      ImGui::BeginTooltip();
      ImGui::PushTextWrapPos(32 * ImGui::GetFontSize());
      ImGui::TextUnformatted(e.details);
      ImGui::PopTextWrapPos();
      ImGui::EndTooltip();
    }
  }
  if (e.removable && t->remove) {
    const bool enabled = !launcher_model_custom_content_busy(m);
    if (!enabled) ImGui::BeginDisabled();
    if (ImGui::SmallButton(tr("Remove...")) && enabled) ImGui::OpenPopup(tr("Remove content"));
    if (!enabled) ImGui::EndDisabled();
    draw_remove_modal(m, e, name);
  }
  ImGui::Spacing();
  ImGui::Separator();
  ImGui::Spacing();
}

void draw_installed(LauncherModel* m, const LauncherTheme& th) {
  const OstrelLauncherCCustomContent* t = table_of(m);
  ImGui::Dummy(ImVec2(0, 12));
  ImGui::Separator();
  ImGui::Spacing();
  coloured(&th, &LauncherTheme::accent2, tr("Installed content"), false);
  ImGui::Spacing();
  // Read once, before the loop. A removal confirmed in draw_entry may shorten the list meanwhile;
  // an index that can no longer be read is then skipped.
  const int32_t count = t->entry_count(t->user);
  if (count < 1) {
    coloured(&th, &LauncherTheme::text_muted, tr("No custom content installed yet."), false);
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    OstrelLauncherCCustomContentEntry e;
    if (!launcher_model_custom_content_entry_get(m, i, &e)) continue;
    ImGui::PushID(e.id);
    // The index is pushed on top of the id, so that entries sharing an id do not share buttons and
    // popups.
    ImGui::PushID(i);
    draw_entry(m, th, e);
    ImGui::PopID();
    ImGui::PopID();
  }
}

}  // namespace

void content_pages_set_pick_hook(ContentPickHook hook) { s_pick_hook = hook; }

void content_pick(LauncherModel* model, const OstrelLauncherCCustomContentType& row) {
  if (!model) return;
  // A caller's row may not be ended inside its fields.
  OstrelLauncherCCustomContentType type = row;
  // Ends each text field inside the copy, so that reading it as a C string stops within the field.
  // The pick's callback also keeps this copy, since the caller's row may be gone by the time of
  // the answer.
  fixed_text_end(type.id);
  fixed_text_end(type.label);
  fixed_text_end(type.description);
  fixed_text_end(type.file_patterns);
  fixed_text_end(type.file_description);
  // With nothing to pick or name, the import starts now. The view is switched first, so that the
  // page showing its status and review is the current one.
  if (type.no_file) {
    launcher_model_set_view(model, kLauncherViewCustomContent);
    launcher_model_custom_content_import(model, type.id, "", "");
    return;
  }
  const bool folder = type.folder != 0;
  PickRequest r;
  r.kind = folder ? kPickFolder : kPickOpen;
  r.title = tr(folder ? "Import custom content folder" : "Import custom content");
  if (is_music_type(model, type.id, folder)) r.title = tr(folder ? "Import music folder" : "Import music pack");
  r.filter_description = type.file_description;
  r.patterns = trimmed_patterns(type.file_patterns);
  r.on_pick = [model, type](const char* path) { picked(model, type, path); };
  pick(model, std::move(r));
}

void draw_custom_content(LauncherModel* model, const LauncherTheme& theme) {
  if (!model || !launcher_model_custom_content_available(model)) return;
  LauncherModel* m = model;
  const OstrelLauncherCCustomContent* t = table_of(m);
  if (begin_fitted_child("custom_content_page", 0)) {
    coloured(&theme, &LauncherTheme::accent2, tr("Custom Content"), false);
    if (has_text(t->intro)) wrapped(t->intro);
    ImGui::Spacing();
    draw_import_buttons(m);
    draw_status(m, theme);
    const bool review = m->content_status.state == kLauncherContentReview &&
                        launcher_model_custom_content_review_available(m);
    if (review) {
      draw_review(m, theme);
    } else if (m->content_message[0]) {
      ImGui::Spacing();
      coloured(&theme, &LauncherTheme::warn, m->content_message);
    }
    draw_installed(m, theme);
  }
  // Stands outside the if, so begin and end stay paired even when the child reports nothing to
  // draw.
  end_fitted_child();
}

// content_naming_open decides and the popup follows it: a set flag opens the dialog and a cleared
// one closes it. The theme may be null here, because coloured falls back to the current one.
void draw_custom_content_import_modal(LauncherModel* model, const LauncherTheme* theme) {
  if (!model || !launcher_model_custom_content_available(model)) return;
  LauncherModel* m = model;
  const char* title = tr("Import custom content");
  // Opens the popup just when the flag is set and it is not up yet, so setting the flag anywhere
  // is enough to bring up the dialog.
  if (m->content_naming_open && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Appearing,
                          ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(520, 0));
  bool open = true;
  if (!ImGui::BeginPopupModal(title, &open, ImGuiWindowFlags_NoSavedSettings)) {
    // The title bar's close box clears `open`, and ImGui returns false from that same call. If the
    // flag stayed set, the next frame would open the dialog again.
    if (!open) m->content_naming_open = 0;
    return;
  }
  ImGui::TextUnformatted(tr("Content name"));
  // Focus goes to the next widget, so this has to precede the InputText. Asking on each frame
  // would keep pulling the focus back from the buttons.
  if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
  ImGui::SetNextItemWidth(-FLT_MIN);
  ImGui::InputText("##content_name", m->content_name, sizeof(m->content_name));
  ImGui::Spacing();
  coloured(theme, &LauncherTheme::text_muted, m->content_path);
  ImGui::Spacing();
  wrapped(tr("This content will be checked before anything is installed."));
  ImGui::Spacing();
  const bool can_import = !launcher_model_custom_content_busy(m) && m->content_name[0];
  // The dialog goes away when the import is accepted. A refused one leaves it open with the typed
  // name, and any message appears under the buttons.
  if (button(tr("Import"), ImVec2(120, 34), can_import) &&
      launcher_model_custom_content_import(m, m->content_type_id, m->content_path, m->content_name))
    m->content_naming_open = 0;
  ImGui::SameLine();
  if (ImGui::Button(tr("Cancel"), ImVec2(120, 34))) m->content_naming_open = 0;
  if (m->content_message[0]) coloured(theme, &LauncherTheme::warn, m->content_message);
  // The dialog lives as long as its flag, whoever clears it.
  if (!m->content_naming_open) ImGui::CloseCurrentPopup();
  // CloseCurrentPopup does not end the window begun above, so this call is needed on the closing
  // frame too.
  ImGui::EndPopup();
}
