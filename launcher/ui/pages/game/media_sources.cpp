/*
 * Draws the media blocks of the game panel and starts the pickers behind their buttons. What a
 * block shows is read from the model in each frame; a button builds a PickRequest whose
 * continuation keeps the bare model pointer, so the model has to outlive an open picker. In the
 * sources card the tab row settles the selected source first, and the art, note, buttons and save
 * import below all follow that row. The picture of the selected source sits in one global texture
 * remembered by its path, so changing tabs replaces it. Continuations hand the path to the model,
 * which the next drawing then reflects.
 */
#include "launcher/ui/pages/game/media_sources.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "launcher/model/content/save_import.h"
#include "launcher/model/game_image.h"
#include "launcher/model/host_tables.h"
#include "launcher/model/image/discs.h"
#include "launcher/model/image/host_sources.h"
#include "launcher/model/jobs/prepare_jobs.h"
#include "launcher/model/launcher_model.h"
#include "launcher/ui/backend_loop.h"
#include "launcher/ui/frame/main_frame.h"
#include "launcher/ui/media/assets_fonts.h"
#include "launcher/ui/pages/game/artwork.h"
#include "launcher/ui/pages/game/game_page.h"
#include "launcher/ui/pages/game/save_import.h"
#include "launcher/ui/pickers/file_browser.h"
#include "launcher/ui/pickers/native_pickers.h"
#include "launcher/ui/shell/frontend_host.h"
#include "launcher/ui/theme.h"
#include "launcher/ui/widgets/common_widgets.h"

namespace fs = std::filesystem;

namespace {

// Marks state 2 and the error text of the sources card. It is fixed, while the other text colours
// here come from the theme.
const ImVec4 kRejected(0.95f, 0.28f, 0.3f, 1);

const char* tr(const char* text) { return launcher_i18n_text(text); }
bool has_text(const char* text) { return text && *text; }
ImVec4 vec(const KvqColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }
ImU32 packed(const KvqColor& c) { return ImGui::ColorConvertFloat4ToU32(vec(c)); }
void gap(float h) { ImGui::Dummy(ImVec2(0, h)); }
bool picker_unusable() { return g_native_picker_failed || !launcher_native_file_picker_available(); }
bool in_game(const LauncherModel* m) { return m->host.in_game != 0; }
// A DLC import has a flag of its own, so a test of job_running alone would leave the buttons live
// during one.
bool jobs_running(const LauncherModel* m) { return m->job_running || m->dlc_import_running; }
bool disc_based(const LauncherModel* m) { return m->profile && m->profile->verifies_discs; }
const char* noun(const LauncherModel* m) { return has_text(m->host.media_noun) ? m->host.media_noun : "ROM"; }

// ImGui takes the wrap position in window coordinates, hence the cursor's x is added to the width.
// The floor of 1 keeps that position to the right of the cursor in a very narrow card. The text is
// drawn unformatted, so a percent sign in a path stays literal.
void wrapped(const ImVec4& colour, const char* text, float width) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + std::max(width, 1.0f));
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

void help_mark(const char* tip) {
  ImGui::SameLine();
  ImGui::TextDisabled("(?)");
  tooltip_while_hovered(tr(tip));
}

// Returns a pointer into `path`, not a copy, so it lives as long as the argument, which must not
// be null. Both separators count: "C:\roms\a.bin" gives "a.bin". A name without a separator comes
// back whole, and a path ending in one gives an empty string.
const char* file_name(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

// Copies the patterns into strings, so a request does not depend on the host's table afterwards. A
// null table gives an empty list whatever the count.
std::vector<std::string> non_null(const char* const* patterns, int count) {
  std::vector<std::string> out;
  for (int i = 0; patterns && i < count; ++i)
    if (patterns[i]) out.emplace_back(patterns[i]);
  return out;
}

// --- Game-image sources ---------------------------------------------------

bool read_source(const LauncherModel* m, int index, OstrelLauncherCRomSource* row) {
  // Zeroed first, so that a field the model does not fill reads as empty text, state 0 or a null
  // pointer.
  std::memset(row, 0, sizeof(*row));
  return launcher_model_rom_source_get(m, index, row);
}

void load_source_art(const char* art_path) {
  // This runs in every frame, so an unchanged path must return here; otherwise the texture would
  // be freed and decoded again each time.
  if (std::strcmp(art_path, g_source_boxart_path) == 0) return;
  artwork_texture_free(&g_source_boxart);
  // The path is stored before the load and whatever its result, so a picture that fails to load is
  // not tried again in the next frame. An empty path just leaves the texture freed.
  std::snprintf(g_source_boxart_path, sizeof(g_source_boxart_path), "%s", art_path);
  if (*art_path) artwork_texture_load(&g_source_boxart, asset(art_path).c_str());
}

// The host's row keeps the source's own picture (an asset path) in `details`.
const char* art_path(const OstrelLauncherCRomSource& row) { return row.details; }

void draw_source_art(LauncherModel* m, const LauncherTheme& t, const OstrelLauncherCRomSource& row, int selected,
                     float W) {
  load_source_art(art_path(row));
  OstrelLauncherCSaveImport offer{};
  const bool save_offer = launcher_model_save_import_get(m, selected, &offer);
  // Height kept free for what follows the picture: the save import block, else the battery row of
  // the primary source, else only the note and buttons. The built-in browser row and a wrapped
  // status text add to it. With 600 visible, a save offer and no usable desktop picker, 600 - (298
  // + 70) leaves 232 for the art. A change to the height of the controls below needs these figures
  // adjusted too.
  float reserve = save_offer ? 298 : (save_row_battery_offered(m) && row.primary) ? 300 : 210;
  if (picker_unusable()) reserve += 70;
  if (row.status[0]) reserve += ImGui::CalcTextSize(row.status, nullptr, false, std::max(W, 1.0f)).y;
  const float h = std::min(320.0f, g_game_visible_h - reserve);
  // With a save offer the picture may shrink to 64 before it is left out, otherwise to 96. At 400
  // visible with an offer, 400 - 298 = 102 is drawn; at 360 the 62 left is too little, and the gap
  // is dropped as well.
  if (h < (save_offer ? 64 : 96)) return;
  // The primary source falls back to the game's own box art when its row names no picture. On a
  // disc-based console this choice is not used for the primary source, whose area is drawn by
  // draw_disc_art_area.
  const LauncherTexture& texture = row.primary && !art_path(row)[0] ? g_boxart : g_source_boxart;
  if (row.primary && disc_based(m)) {
    draw_disc_art_area(m, t, h, W);
  } else {
    hero_boxart_centered(texture, h, W);
  }
  gap(10);
}

void set_source_on_pick(LauncherModel* m, int index, PickRequest* r) {
  // The index is captured by value, so the file goes to the source the picker was opened for, even
  // if another tab has been selected since.
  r->on_pick = [m, index](const char* path) {
    if (path) launcher_model_set_rom_source(m, index, path);
  };
}

// --- DLC ------------------------------------------------------------------

void dlc_refuse(LauncherModel* m, const char* message) {
  // draw_dlc_import prefers a report to dlc_status in its tooltip, so an old report left in place
  // would hide this message. The pointer is cleared after the free because the block reads it in
  // every frame.
  std::free(m->dlc_report);
  m->dlc_report = nullptr;
  m->dlc_error = 1;
  std::snprintf(m->dlc_status, sizeof(m->dlc_status), "%s", message);
}

// Turns a mixed pick of files and folders into one import, all or nothing: a single unreadable
// path or folder refuses the whole pick, and the files already gathered are not imported. An empty
// pick is a cancel and leaves the previous result standing.
void dlc_picked(LauncherModel* m, const std::vector<std::string>& patterns, std::vector<std::string> picked) {
  if (picked.empty()) return;
  std::vector<std::string> kept;
  bool read_error = false;
  for (const std::string& p : picked) {
    std::error_code ec;
    const fs::file_status st = fs::status(p, ec);
    if (ec) {
      read_error = true;
      break;
    }
    // A path picked directly is kept without a pattern test; the patterns filter only what is
    // found inside a folder.
    if (!fs::is_directory(st)) {
      kept.push_back(p);
      continue;
    }
    fs::directory_iterator it(p, ec);
    // increment(ec) reports a failure through ec where ++ would throw. The loop ends on an error
    // as well as at the end of the folder, so ec has to be tested after it to tell the two apart.
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
      std::error_code entry_ec;
      // The entry has its own error code: one entry whose type cannot be read is skipped, while an
      // error in `ec` refuses the pick.
      if (!it->is_regular_file(entry_ec) || entry_ec) continue;
      const std::string path = it->path().string();
      if (picker_matches(path.c_str(), patterns)) kept.push_back(path);
    }
    if (ec) {
      read_error = true;
      break;
    }
  }
  if (read_error || kept.empty()) {
    dlc_refuse(m, read_error ? "Folder could not be read" : "No DLC files found");
    return;
  }
  // std::unique drops only neighbouring duplicates, so the sort has to come first. Picking a
  // folder together with a file inside it is enough to list the same path twice.
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  // These pointers refer to the strings in `kept`, which must not be changed between here and the
  // import call.
  std::vector<const char*> list;
  list.reserve(kept.size());
  for (const std::string& k : kept) list.push_back(k.c_str());
  launcher_model_import_dlcs(m, list.data(), list.size());
}

// --- System media -----------------------------------------------------------

bool prepare_offered(const LauncherModel* m) {
  return m->host.prepare_image != nullptr || m->host.prepare_image_report != nullptr;
}

}  // namespace

bool draw_rom_sources_card(LauncherModel* m, const LauncherTheme& t, float W) {
  if (!m) return false;
  const int n = launcher_model_rom_source_count(m);
  if (n <= 0) {
    wrapped(vec(t.text_muted), tr("The required game images could not be listed."), W);
  } else {
    // Sized by the limit of the sources table; the loop uses the model's count as its bound, so
    // that count has to stay within the same limit.
    OstrelLauncherCRomSource rows[kLauncherRomSourceMax];
    char labels[kLauncherRomSourceMax][128];
    const char* label_list[kLauncherRomSourceMax];
    bool marks[kLauncherRomSourceMax];
    ImU32 colours[kLauncherRomSourceMax];
    for (int i = 0; i < n; ++i) {
      // An unreadable source still gets a tab, because tab positions double as source indices and
      // dropping one would shift the rest. The second source would show as "Game 2" in the
      // rejected colour.
      if (!read_source(m, i, &rows[i])) {
        std::memset(&rows[i], 0, sizeof(rows[i]));
        std::snprintf(rows[i].label, sizeof(rows[i].label), "Game %d", i + 1);
        rows[i].state = 2;
      }
      std::snprintf(labels[i], sizeof(labels[i]), "%s", rows[i].label[0] ? rows[i].label : tr("Game image"));
      label_list[i] = labels[i];
      // State 0 is no verdict yet, 1 verified and 2 rejected. Both verdicts set the mark, and the
      // colour tells them apart.
      marks[i] = rows[i].state != 0;
      colours[i] = rows[i].state == 2   ? ImGui::ColorConvertFloat4ToU32(kRejected)
                   : rows[i].state == 1 ? packed(t.good)
                                        : packed(t.text_muted);
    }
    // The stored selection may lie outside the current table, so it is clamped before it indexes
    // anything; n is at least 1 here, which keeps the range valid. The tab row's answer is stored
    // in turn, so a click already changes the rest of the card in this frame.
    int selected = std::clamp(m->rom_source_selected, 0, n - 1);
    m->rom_source_selected = selected;
    const OvuPlayerTabsLook look = dash_tabs_look(&t);
    selected = std::clamp(
        ovu_tab_rows("game_sources", n, selected, label_list, marks, W, look, 4, 0, nullptr, colours), 0, n - 1);
    m->rom_source_selected = selected;
    gap(10);

    const OstrelLauncherCRomSource& row = rows[selected];
    draw_source_art(m, t, row, selected, W);

    // The source's own status text replaces the stock sentence, but the colour still follows the
    // state: state 2 with a status shows that status in red.
    const char* note = row.status[0]     ? row.status
                       : row.state == 1 ? "Original game image verified"
                       : row.state == 2 ? "This game image is not supported"
                                        : "Choose this game image";
    const ImVec4 note_colour = row.state == 2 ? kRejected : row.state == 1 ? vec(t.good) : vec(t.text_muted);
    wrapped(note_colour, tr(note), W);
    if (row.path[0]) {
      wrapped(vec(t.text_muted), file_name(row.path), W);
      tooltip_while_hovered(row.path);
    } else {
      wrapped(vec(t.text_muted), tr("No file selected"), W);
    }
    gap(10);

    const bool locked = in_game(m) || jobs_running(m);
    ImGui::BeginDisabled(locked);
    char browse[160];
    std::snprintf(browse, sizeof(browse), "%s %s", tr("Browse For"), tr(noun(m)));
    // The 78 left over is the gap of 8 and the Clear button of 70: at W = 400 the row is 322 + 8 +
    // 70. In a very narrow card the button stops shrinking at 80.
    if (ImGui::Button(browse, ImVec2(std::max(80.0f, W - 78), 34)))
      request_rom_source_picker(m, selected, false);
    ImGui::SameLine(0, 8);
    ImGui::BeginDisabled(!row.path[0]);
    // An empty path is how a source is cleared.
    if (ImGui::Button(tr("Clear"), ImVec2(70, 34))) launcher_model_set_rom_source(m, selected, "");
    ImGui::EndDisabled();
    if (picker_unusable()) {
      wrapped(vec(t.text_muted), tr("Use the built-in file browser if the desktop picker is unavailable."), W);
      if (ImGui::Button(tr("Browse (built-in)"), ImVec2(W, 28))) request_rom_source_picker(m, selected, true);
    }
    ImGui::EndDisabled();

    if (!launcher_model_rom_sources_ready(m)) {
      gap(6);
      wrapped(vec(t.text), tr("Select every required game image to enable Play."), W);
    }
    if (m->error_text[0]) wrapped(kRejected, m->error_text, W);
    draw_native_save_import(m, t, selected, W);
  }

  // Read again instead of reusing `rows`: Clear or a pick above may have changed the source in
  // this frame, and the array is out of scope. With an empty table index 0 is asked for.
  OstrelLauncherCRomSource row;
  const int selected = n > 0 ? m->rom_source_selected : 0;
  return read_source(m, selected, &row) && row.primary;
}

void request_rom_source_picker(LauncherModel* m, int index, bool builtin) {
  if (!m) return;
  OstrelLauncherCRomSource row;
  if (!read_source(m, index, &row)) return;
  PickRequest r;
  // The primary source is the game image itself, so its pick goes through launcher_model_set_rom;
  // the others are stored by index with launcher_model_set_rom_source. Patterns in the source's
  // row take precedence over those of the game page, and bring their own description with them.
  if (row.primary) {
    GamePagePatterns p = game_page_patterns(m);
    if (row.pattern_count > 0) p = GamePagePatterns{row.patterns, row.pattern_count, row.file_description};
    std::string title = std::string("Select ") + noun(m);
    if (m->host.merge_sbi) title += " / SBI";
    r = rom_pick_request(m, title.c_str(), p.patterns, p.count, p.description, false);
    r.on_pick = [m](const char* path) {
      if (path) launcher_model_set_rom(m, path);
    };
  } else {
    const std::string title = std::string("Select ") + (row.label[0] ? row.label : "game image");
    r = rom_pick_request(m, title.c_str(), row.patterns, row.pattern_count, row.file_description, false);
    // rom_pick_request starts at the game image, so a source that already has a file overrides it
    // to open at that file instead.
    if (row.path[0]) r.start_path = row.path;
    set_source_on_pick(m, index, &r);
  }
  if (builtin)
    open_builtin_picker(m, std::move(r));
  else
    ui_pick(m, std::move(r));
}

void draw_disc_selector(LauncherModel* m, const LauncherTheme& t, float width, bool boxed) {
  if (!m || launcher_model_disc_count(m) < 2) return;
  const int count = launcher_model_disc_count(m);
  const int selected = launcher_model_disc_selected(m);
  auto combo = [&](float combo_width) {
    ImGui::SetNextItemWidth(combo_width);
    // A negative selection means no disc is chosen: the box shows an empty text and no row is
    // highlighted.
    const char* shown = selected >= 0 ? launcher_model_disc_label(m, selected) : "";
    if (ImGui::BeginCombo("##disc_selection", shown)) {
      for (int i = 0; i < count; ++i) {
        const bool is = i == selected;
        // ImGui identifies a row by its label, so two discs with the same label would clash
        // without the index in the ID.
        ImGui::PushID(i);
        if (ImGui::Selectable(launcher_model_disc_label(m, i), is)) launcher_model_select_disc(m, i);
        if (is) ImGui::SetItemDefaultFocus();
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
  };
  if (boxed) {
    gap(10);
    const ImVec2 a = ImGui::GetCursorScreenPos();
    // The 16 is a margin of 8 above and below the combo; with a frame height of 30 the box is 46
    // high. The box is filled before the label and combo are submitted, so they are drawn over it.
    const float box_h = ImGui::GetFrameHeight() + 16;
    const ImVec2 b(a.x + width, a.y + box_h);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float rounding = ImGui::GetStyle().ChildRounding;
    dl->AddRectFilled(a, b, packed(t.panel_hovered), rounding);
    dl->AddRect(a, b, packed(t.border), rounding, 0, 1);
    ImGui::SetCursorScreenPos(ImVec2(a.x + 12, a.y + 8));
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, vec(t.text_muted));
    ImGui::TextUnformatted(tr("Disc to boot"));
    ImGui::PopStyleColor();
    ImGui::SameLine(0, 12);
    combo(std::max(1.0f, b.x - 12 - ImGui::GetCursorScreenPos().x));
    // The cursor is moved below the box by hand, and the empty item makes ImGui count the box in
    // the content size of the window.
    ImGui::SetCursorScreenPos(ImVec2(a.x, b.y));
    ImGui::Dummy(ImVec2(width, 0));
  } else {
    ImGui::PushStyleColor(ImGuiCol_Text, vec(t.text_muted));
    ImGui::TextUnformatted(tr("Disc Selection"));
    ImGui::PopStyleColor();
    gap(4);
    combo(width);
    gap(10);
  }
}

void request_dlc_picker(LauncherModel* m) {
  if (!m) return;
  PickRequest r;
  r.kind = kPickMany;
  r.folder_allowed = true;
  r.title = "DLC";
  r.patterns = non_null(m->host.dlc_patterns, m->host.dlc_pattern_count);
  r.filter_description = has_text(m->host.dlc_description) ? m->host.dlc_description : "DLC pack";
  r.start_path = m->dlc_path;
  // The patterns are copied into the continuation because `r` itself is moved away below, and
  // dlc_picked needs them when the pick returns.
  r.on_pick_many = [m, patterns = r.patterns](std::vector<std::string> paths) {
    dlc_picked(m, patterns, std::move(paths));
  };
  // This request goes straight to the built-in browser, whether or not the desktop picker works,
  // since it accepts several files and folders in one pick.
  open_builtin_picker(m, std::move(r));
}

void draw_dlc_import(LauncherModel* m, const LauncherTheme& t, float width) {
  if (!m || !m->host.import_dlc) return;
  gap(12);
  ImGui::PushStyleColor(ImGuiCol_Text, vec(t.accent));
  ImGui::TextUnformatted("DLC");
  ImGui::PopStyleColor();
  help_mark("Optional downloadable content. Features included in these packs will be missing without them. "
            "Select one or more DLC files, or a folder containing them.");
  // The last import's report, when there is one, serves as the tooltip of both the file line and
  // the error line; without it they show the path and dlc_status.
  const char* detail = m->dlc_report && *m->dlc_report ? m->dlc_report : nullptr;
  if (m->dlc_count == 1 || m->dlc_count > 1) {
    char many[48];
    std::snprintf(many, sizeof(many), "%llu files", (unsigned long long)m->dlc_count);
    wrapped(vec(t.text), m->dlc_count == 1 ? file_name(m->dlc_path) : many, width);
    tooltip_while_hovered(detail ? detail : m->dlc_path);
  }
  // A WAD game's packs need the console's common key first.
  const bool key_gate = m->host.system_key_required && !m->system_key_present;
  ImGui::BeginDisabled(key_gate || jobs_running(m));
  if (ImGui::Button(tr("Add DLC packs..."), ImVec2(width, 34))) request_dlc_picker(m);
  ImGui::EndDisabled();
  if (key_gate) tooltip_while_hovered(tr("Select the common key in Settings first."));
  if (m->dlc_error) {
    ImGui::PushStyleColor(ImGuiCol_Text, vec(t.warn));
    ImGui::TextUnformatted(tr("Some files could not be added"));
    ImGui::PopStyleColor();
    tooltip_while_hovered(detail ? detail : m->dlc_status);
  }
}

// All three kinds of pick end in the same model call, so launcher_model_start_prepare_disc
// receives either a folder or a file path. The description is used only for the host's own backup
// type; the other branches set what they need themselves.
void request_system_media(LauncherModel* m, bool folder, bool system_backup) {
  if (!m) return;
  PickRequest r;
  const char* description = has_text(m->host.image_file_description) ? m->host.image_file_description
                                                                      : "System backup";
  if (folder) {
    r.kind = kPickFolder;
    r.title = "Select extracted system folder";
  } else if (system_backup) {
    r.title = "Select original system NAND backup";
    r.patterns = {"*.bin"};
    r.filter_description = "Original BootMii NAND backup (nand.bin)";
  } else {
    r.title = "Select system NAND backup";
    r.patterns = non_null(m->host.image_patterns, m->host.image_pattern_count);
    r.filter_description = description;
  }
  r.on_pick = [m](const char* path) {
    if (path) launcher_model_start_prepare_disc(m, path);
  };
  ui_pick(m, std::move(r));
}

void draw_system_media_keys(LauncherModel* m, const LauncherTheme& t) {
  if (!m || !m->host.system_media_key_path || m->host.system_media_key_path_size == 0) return;
  const char* heading = has_text(m->host.system_keys_title) ? m->host.system_keys_title : "Console keys (optional)";
  // TreeNode pushes onto ImGui's ID stack only when it is open, so a closed node returns at once,
  // without TreePop. The later PushID has to be popped before TreePop, as both use that stack.
  if (!ImGui::TreeNode(heading)) return;
  ImGui::PushID("system_media_keys");
  ImGui::PushStyleColor(ImGuiCol_Text, vec(t.accent));
  ImGui::TextUnformatted(tr(heading));
  ImGui::PopStyleColor();
  help_mark("Select matching keys.bin for an encrypted NAND backup without embedded keys. Extracted folders do "
            "not need it.");
  const char* key = m->host.system_media_key_path;
  if (key[0]) {
    // A wrap position of 0 wraps at the right edge of the window's content, so this block needs no
    // width argument.
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(file_name(key));
    ImGui::PopTextWrapPos();
    tooltip_while_hovered(key);
  } else {
    ImGui::TextUnformatted(tr("Not selected"));
  }
  if (ImGui::Button(tr("Select keys backup..."))) {
    PickRequest r;
    r.title = "Console keys";
    r.patterns = {"*.bin"};
    r.filter_description = "Console keys backup (keys.bin)";
    r.on_pick = [m](const char* path) {
      if (path) launcher_model_set_system_media_key_path(m, path);
    };
    ui_pick(m, std::move(r));
  }
  if (key[0]) {
    ImGui::SameLine();
    if (ImGui::Button(tr("Clear"))) launcher_model_set_system_media_key_path(m, "");
  }
  if (m->system_key_message[0]) {
    ImGui::PushStyleColor(ImGuiCol_Text, vec(t.warn));
    ImGui::TextUnformatted(tr("File rejected"));
    ImGui::PopStyleColor();
    help_mark(m->system_key_message);
  }
  ImGui::PopID();
  ImGui::TreePop();
}

void draw_system_files_card(LauncherModel* m, const LauncherTheme& t, float W) {
  if (!m || !has_text(m->host.system_media_title)) return;
  ImGui::PushStyleColor(ImGuiCol_Text, vec(t.accent));
  ImGui::TextUnformatted(m->host.system_media_title);
  ImGui::PopStyleColor();
  const char* status = has_text(m->host.system_media_missing_note) ? m->host.system_media_missing_note
                                                                    : "System files have not been imported.";
  wrapped(vec(t.text), tr(status), W);
  if (has_text(m->host.system_media_hint)) wrapped(vec(t.text_muted), m->host.system_media_hint, W);

  // A new import would compete with a running job or the running game, and without either prepare
  // callback the host has nothing to run it with. The value is taken once, so both buttons and the
  // key block agree for the whole frame.
  const bool enabled = !m->job_running && !in_game(m) && prepare_offered(m);
  if (button_enabled(tr("Import NAND backup..."), ImVec2(W, 34), enabled)) request_system_media(m, false, false);
  ImGui::BeginDisabled(!enabled);
  if (m->host.system_media_folder && ImGui::Button(tr("Import extracted folder..."), ImVec2(W, 34)))
    request_system_media(m, true, false);
  // Drawn inside the disabled section, so the key file cannot be changed while an import is
  // running.
  draw_system_media_keys(m, t);
  ImGui::EndDisabled();
  if (m->error_text[0]) {
    ImGui::PushStyleColor(ImGuiCol_Text, vec(t.warn));
    ImGui::TextUnformatted(tr("Import failed"));
    ImGui::PopStyleColor();
    help_mark(m->error_text);
  }
  if (m->status_text[0]) wrapped(vec(t.text_muted), m->status_text, W);
  if (m->image_path[0] && ImGui::TreeNode(tr("System file details"))) {
    wrapped(vec(t.text_muted), m->image_path, W);
    ImGui::TreePop();
  }
}
