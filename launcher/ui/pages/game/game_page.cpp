/*
 * Draws the game page's card every frame and handles the choice of a game file. The panel picks
 * one of three cards from what the host offers, and the standard card stacks picture, verdict or
 * headline, file facts, browse button and a tail of optional blocks. The picture gets whatever
 * height the other blocks are estimated to leave, so that estimate has to match what is drawn. The
 * browse buttons and the extracted-folder button end in launcher_model_set_rom, through a callback
 * stored in the pick request or after a folder search. Nothing is cached here: each frame reads
 * the model again, so a changed image, note or error shows on the next one.
 */
#include "launcher/ui/pages/game/game_page.h"

#include <dirent.h>
#include <imgui.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/fixed_text.h"
#include "launcher/model/devices/cards_paks.h"
#include "launcher/model/game_image.h"
#include "launcher/model/image/discs.h"
#include "launcher/model/image/rom_identify.h"
#include "launcher/model/jobs/prepare_jobs.h"
#include "launcher/model/jobs/setup_gates.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/media_options.h"
#include "launcher/ui/backend_loop.h"
#include "launcher/ui/frame/dashboard_views.h"
#include "launcher/ui/frame/main_frame.h"
#include "launcher/ui/pages/game/artwork.h"
#include "launcher/ui/pages/game/media_sources.h"
#include "launcher/ui/pages/game/save_import.h"
#include "launcher/ui/pickers/native_pickers.h"
#include "launcher/ui/shell/frontend_host.h"
#include "launcher/ui/theme.h"
#include "launcher/ui/widgets/common_widgets.h"

namespace {

// The one status colour that does not follow the theme: it marks a failed verdict, a refused
// serial, an image the build was not made from, and a disc note flagged as a problem. Milder
// states use the theme's warn colour.
const ImVec4 kErrorRed(0.945f, 0.322f, 0.322f, 1);

const char* tr(const char* text) { return launcher_i18n_text(text); }
bool has_text(const char* text) { return text && *text; }
ImVec4 vec(const KvqColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }
ImU32 packed(const KvqColor& c) { return ImGui::ColorConvertFloat4ToU32(vec(c)); }

// Takes the caller's theme, then the global g_th, then a default built once for no game. The
// default is static, so the returned reference stays valid after the call.
const LauncherTheme& theme_of(const LauncherTheme* theme) {
  static const LauncherTheme fallback = [] {
    LauncherTheme t;
    launcher_theme_for_game(&t, nullptr);
    return t;
  }();
  return theme ? *theme : g_th ? *g_th : fallback;
}

// Returns the word untranslated: the browse label passes it through tr, while the picker titles
// use it as it is.
const char* noun(const LauncherModel* m) { return has_text(m->host.media_noun) ? m->host.media_noun : "ROM"; }
bool disc_based(const LauncherModel* m) { return m->profile && m->profile->verifies_discs; }
bool region_checklist(const LauncherModel* m) { return m->profile && m->profile->region_verdict; }
bool profile_is(const LauncherModel* m, const char* id) {
  return m->profile && m->profile->id && std::strcmp(m->profile->id, id) == 0;
}
bool tabbed(const LauncherModel* m) { return launcher_model_dashboard_tabbed(m) != 0; }
bool netplay_available(const LauncherModel* m) { return m->host.netplay_offered && m->host.netplay; }
// True after a desktop picker failed to run as well as when none is found. It brings up the
// built-in picker button and also adds its height to the art estimate, so both places have to ask
// the same question.
bool picker_unusable() { return g_native_picker_failed || !launcher_native_file_picker_available(); }
bool takes_sbi(const LauncherModel* m) { return m->host.merge_sbi != nullptr; }

// Null and empty paths give false, so a getenv result can be passed straight in. stat follows
// links, so a link to a regular file counts as one.
bool is_regular_file(const char* path) {
  struct stat st;
  return has_text(path) && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// A width of zero or less would make ImGui measure the text as unwrapped and report too little
// height, so it is raised to 1.
float wrapped_height(const char* text, float width) {
  return ImGui::CalcTextSize(text, nullptr, false, width > 0 ? width : 1).y;
}

// ImGui reads a wrap position of 0 as the right edge of the window or table column. Other values
// are window-local x positions, not widths.
void text_wrapped(const ImVec4& colour, const char* text, float wrap_x = 0) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::PushTextWrapPos(wrap_x);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

// Wrapped at `width` from the cursor's x.
void text_wrapped_at(const ImVec4& colour, const char* text, float width) {
  text_wrapped(colour, text, ImGui::GetCursorPosX() + width);
}

void gap(float height) { ImGui::Dummy(ImVec2(0, height)); }

// Completes a request with the action that adopts the picked file; a null path leaves the current
// image alone. The callback keeps the bare model pointer, so the model must outlive the request.
void set_rom_on_pick(LauncherModel* m, PickRequest* r) {
  r->on_pick = [m](const char* path) {
    if (path) launcher_model_set_rom(m, path);
  };
}

// A disc drawn in place of PlayStation 2 box art.
void draw_disc_art(const LauncherTheme& t, float W, float h) {
  // The disc is sized by the tighter limit: with W 300 and h 368, s is 240 and the outer radius
  // about 115. Draw-list shapes do not move the cursor, so the Dummy at the end reserves W by s
  // for what follows.
  const float s = std::min(0.8f * W, h);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 c(at.x + W / 2, at.y + s / 2);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddCircleFilled(c, 0.48f * s, packed(t.panel_hovered), 80);
  dl->AddCircle(c, 0.48f * s, packed(t.border), 80, 2);
  dl->AddCircle(c, 0.40f * s, packed(t.accent_dim), 80, 1);
  dl->AddCircleFilled(c, 0.07f * s, packed(t.panel), 32);
  dl->AddCircle(c, 0.07f * s, packed(t.border), 32, 1);
  ImGui::Dummy(ImVec2(W, s));
}

// The PS2 test comes first so that a PS2 game without box art gets the drawn disc even if its
// profile is disc based. Once g_boxart has a texture, PS2 goes through the same two branches as
// other games.
void draw_art(LauncherModel* m, const LauncherTheme& t, float W, float h) {
  const bool ps2 = profile_is(m, "ps2");
  if (ps2 && !g_boxart.name) {
    draw_disc_art(t, W, h);
  } else if (disc_based(m)) {
    draw_disc_art_area(m, t, h, W);
  } else {
    hero_boxart_centered(g_boxart, h, W);
  }
  gap(10);
}

// This card stands in for the headline, meta, browse and tail blocks. Region and Game ID appear
// only once they are known, and the change button needs patterns from the host itself, without the
// profile fallback of game_page_patterns.
void draw_ps2_card(LauncherModel* m, const LauncherTheme& t, float W) {
  text_wrapped_at(vec(t.text), m->host.game_name ? m->host.game_name : "", W);
  gap(12);
  if (ImGui::BeginTable("ps2_game_facts", 3)) {
    ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, 84);
    ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("status", ImGuiTableColumnFlags_WidthFixed, 1);
    kv_row("Platform", has_text(m->host.system_name) ? m->host.system_name : "PLAYSTATION 2", &t, false, false,
           nullptr);
    if (m->disc_info.region[0]) kv_row("Region", m->disc_info.region, &t, false, false, nullptr);
    if (m->image_adopted) kv_row("Game ID", m->image_file_name, &t, false, false, nullptr);
    ImGui::EndTable();
  }
  if (!m->host.in_game && m->host.image_patterns && m->host.image_pattern_count > 0) {
    gap(12);
    if (ImGui::Button(tr("Change Game..."), ImVec2(W, 34)))
      request_rom_picker(m, "Select game image", m->host.image_patterns, m->host.image_pattern_count,
                         m->host.image_file_description, false);
  }
}

void draw_headline(LauncherModel* m, const LauncherTheme& t, float W) {
  char headline[64];
  launcher_model_rom_headline(m, headline, sizeof(headline));
  const bool verified = launcher_model_rom_verified(m);
  const float line = ImGui::GetTextLineHeight();
  // Width of mark, gap and text together, taking the mark to be one text line wide; the 6 must
  // equal the SameLine spacing below. With W 300, a line of 16 and text of 180 this is 202, so the
  // row is shifted by 49. A row wider than the card stays at the left edge.
  const float width = ImGui::CalcTextSize(headline).x + line + 6;
  const float x = ImGui::GetCursorPosX();
  if (W > width) ImGui::SetCursorPosX(x + (W - width) / 2);
  state_mark(verified, &t, nullptr);
  ImGui::SameLine(0, 6);
  ImGui::TextColored(vec(verified ? t.good : t.warn), "%s", headline);
  if (!m->identification_note[0]) return;
  gap(4);
  text_wrapped_at(vec(t.text_muted), m->identification_note, W);
  if (ImGui::SmallButton(tr("Copy details"))) {
    // The report is built only on the click, not on each frame, and is cut to this buffer if
    // longer.
    char report[2048];
    launcher_model_rom_report(m, report, sizeof(report));
    ImGui::SetClipboardText(report);
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Copy this file's checksums and the required ROM"));
}

void meta_row(const LauncherTheme& t, const char* key, const char* value) {
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  ImGui::TextColored(vec(t.text_muted), "%s", tr(key));
  ImGui::TableSetColumnIndex(1);
  ImGui::TextUnformatted(value);
}

void draw_meta(LauncherModel* m, const LauncherTheme& t) {
  gap(10);
  if (ImGui::BeginTable("meta", 2)) {
    ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, 76);
    ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
    // Disc games already list their region in the verdict checklist, so the row is added only for
    // the others.
    if (!disc_based(m) && m->disc_info.region[0]) meta_row(t, "Region", m->disc_info.region);
    meta_row(t, "File", m->image_adopted ? m->image_file_name : "(none)");
    ImGui::EndTable();
  }
  gap(12);
}

void draw_browse(LauncherModel* m, const LauncherTheme& t, float W) {
  // A locked image can't be exchanged while the game runs, so the explanation replaces both browse
  // buttons.
  if (m->image_locked) {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + W);
    ImGui::TextDisabled("%s", tr("This disc was chosen before the game started. To change it, quit and start again."));
    ImGui::PopTextWrapPos();
    return;
  }
  // 0 stands for "no disc number" and is used when the game has fewer than two discs; the label
  // and title below then leave the number out.
  const int32_t d = launcher_model_disc_count(m) >= 2
                        ? launcher_model_disc_number(m, launcher_model_disc_selected(m))
                        : 0;
  const char* n = tr(noun(m));
  char label[48];
  int used = std::snprintf(label, sizeof(label), "%s %s", tr("Browse For"), n);
  // snprintf returns the length it wanted, not what it wrote, so each append first checks that the
  // text so far fitted. "Browse For ROM" gives 14, leaving 34 of the 48 bytes for " 2". Without
  // the check, a long translation would make the remaining size wrap round to a huge value and the
  // write start past the buffer.
  if (d >= 1 && used >= 0 && size_t(used) < sizeof(label))
    used += std::snprintf(label + used, sizeof(label) - size_t(used), " %d", d);
  if (takes_sbi(m) && used >= 0 && size_t(used) < sizeof(label))
    std::snprintf(label + used, sizeof(label) - size_t(used), " / SBI");
  char title[64];
  if (d < 1)
    std::snprintf(title, sizeof(title), "Select %s%s", noun(m), takes_sbi(m) ? " / SBI" : "");
  else
    std::snprintf(title, sizeof(title), "Select %s %d", noun(m), d);
  const GamePagePatterns p = game_page_patterns(m);
  if (text_button(label, "game_browse", ImVec2(W, 34)))
    request_rom_picker(m, title, p.patterns, p.count, p.description, false);
  if (!picker_unusable()) return;
  ImGui::TextColored(vec(t.text_muted), "%s",
                     tr(g_native_picker_failed ? "The desktop file picker could not run."
                                               : "No desktop file picker (zenity/kdialog) found."));
  char builtin[64];
  std::snprintf(builtin, sizeof(builtin), "%s %s (built-in)", tr("Browse For"), n);
  if (text_button(builtin, "game_browse_builtin", ImVec2(W, 28))) {
    char own_title[64];
    std::snprintf(own_title, sizeof(own_title), "Select %s", noun(m));
    // Builds the same request as the normal button but opens the built-in picker directly instead
    // of going through ui_pick, so it does not depend on the desktop picker that is unusable here.
    PickRequest r = rom_pick_request(m, own_title, p.patterns, p.count, p.description, false);
    set_rom_on_pick(m, &r);
    open_builtin_picker(m, std::move(r));
  }
}

// Steps 17 to 24 of the standard card, which the sources card shares.
void draw_tail(LauncherModel* m, const LauncherTheme& t, float W) {
  const OstrelLauncherCHost& h = m->host;
  if (h.prepares_images && m->status_text[0]) text_wrapped_at(vec(t.text_muted), m->status_text, W);
  // extracted_folder_note doubles as the name of the file to look for, so the button appears only
  // when it is a plain file name. It is also withheld in a running game and for a locked image.
  if (game_page_required_name_ok(h.extracted_folder_note) && !h.in_game && !m->image_locked) {
    if (ImGui::Button(tr("Choose extracted folder..."), ImVec2(W, 30))) {
      PickRequest r;
      r.kind = kPickFolder;
      r.title = "Select extracted game folder";
      r.start_path = m->image_path;
      // The callback owns a copy of the name, so it does not depend on the host's string still
      // being there when the user finally picks a folder.
      const std::string required = h.extracted_folder_note;
      r.on_pick = [m, required](const char* folder) { game_page_use_extracted_folder(m, folder, required); };
      ui_pick(m, std::move(r));
    }
  }
  // On the standard card the selector is drawn here only when tabbed, and in the verdict block
  // only when not tabbed, so it appears once. The sources card draws no standard verdict block
  // before this, hence the rom_sources test.
  if (disc_based(m) && (h.rom_sources || tabbed(m))) draw_disc_selector(m, t, W, tabbed(m));
  draw_dlc_import(m, t, W);
  if (has_text(h.bios_label) && launcher_model_bios_missing(m)) {
    gap(10);
    char line[192];
    std::snprintf(line, sizeof(line), "%s %s", h.bios_label, tr("required"));
    text_wrapped_at(vec(t.warn), line, W);
    if (m->bios_message[0]) text_wrapped_at(vec(t.text_muted), m->bios_message, W);
    text_wrapped_at(vec(t.text_muted), tr("Select it in Settings > System."), W);
  }
  if (m->error_text[0]) text_wrapped(vec(t.warn), m->error_text);
  if (m->msu1_patch_offer_shown) {
    gap(10);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, vec(t.panel_hovered));
    ImGui::PushStyleColor(ImGuiCol_Border, vec(t.warn));
    const bool open = begin_fitted_child("msu1_patch_block", W);
    // Both colours are needed only while the child begins and draws its frame. Popping them here
    // keeps them from tinting what is inside, and keeps the style stack balanced whether or not
    // the child is open.
    ImGui::PopStyleColor(2);
    if (open) {
      const float cw = ImGui::GetContentRegionAvail().x;
      ImGui::TextColored(vec(t.warn), "%s", tr("MSU-1 patch available"));
      text_wrapped(vec(t.text_muted),
                   has_text(h.msu1_patch_note) ? h.msu1_patch_note
                                               : tr("An MSU-1 patch exists for this game. Patch a copy beside your "
                                                    "ROM (the original is never modified)?"));
      gap(8);
      if (ImGui::Button(tr("Patch ROM"), ImVec2(cw, 32))) launcher_model_apply_msu1_patch(m);
      gap(t.spacing_xs);
      if (ImGui::Button(tr("Skip (Play Unpatched)"), ImVec2(cw, 32))) launcher_model_skip_msu1_patch(m);
    }
    end_fitted_child();
  }
  if (!h.save_imports && (save_row_battery_offered(m) || save_row_password_offered(m))) {
    gap(8);
    ImGui::PushStyleColor(ImGuiCol_Separator, vec(t.border));
    ImGui::Separator();
    ImGui::PopStyleColor();
    gap(6);
    draw_save_row(m, t);
  }
}

void draw_standard_card(LauncherModel* m, const LauncherTheme& t, float W) {
  const float h = game_page_art_height(m, W);
  // Below 96 the picture is dropped altogether, leaving its space to the controls. The height can
  // also be negative in a short window, and this test covers that too.
  if (h >= 96) draw_art(m, t, W, h);
  if (profile_is(m, "ps2")) {
    draw_ps2_card(m, t, W);
    return;
  }
  if (disc_based(m)) {
    draw_verdict_block(m, t, W, !tabbed(m), true);
  } else {
    draw_headline(m, t, W);
  }
  draw_meta(m, t);
  draw_browse(m, t, W);
  draw_tail(m, t, W);
}

}  // namespace

// The host's patterns win over the profile's, and description and count always come from the same
// source as the patterns. The result borrows their pointers, so it must not outlive the model's
// host data or profile. A null model gives an empty set.
GamePagePatterns game_page_patterns(const LauncherModel* m) {
  if (m && m->host.image_patterns && m->host.image_pattern_count > 0)
    return {m->host.image_patterns, m->host.image_pattern_count, m->host.image_file_description};
  if (m && m->profile && m->profile->media_patterns && m->profile->media_pattern_count > 0)
    return {m->profile->media_patterns, m->profile->media_pattern_count, m->profile->media_file_description};
  return {nullptr, 0, nullptr};
}

// R estimates the height of everything except the picture, and the picture gets the rest, at most
// 368. With 600 visible and padding 8, a plain ROM game has 600 - 16 - 198 = 386 and is capped at
// 368. A tabbed game with two discs has 600 - 16 - 464 = 120; an unusable picker takes another 84,
// leaving 36, so no picture is drawn. A block added to the card needs its height added here, or
// the card outgrows the visible area. The model must not be null.
float game_page_art_height(const LauncherModel* m, float W) {
  const OstrelLauncherCHost& h = m->host;
  float R = disc_based(m) ? 372 : 198;
  if (launcher_model_disc_count(m) >= 2) R += disc_based(m) && tabbed(m) ? 92 : 62;
  if (h.import_dlc) {
    R += 88;
    if (m->dlc_count > 0) R += ImGui::GetTextLineHeightWithSpacing();
    if (m->dlc_status[0]) R += wrapped_height(m->dlc_status, W);
  }
  if (save_row_battery_offered(m)) R += 96;
  if (save_row_password_offered(m)) R += 96;
  if (has_text(h.bios_label) && launcher_model_bios_missing(m)) R += 110;
  if (m->msu1_patch_offer_shown) R += 198;
  if (picker_unusable()) R += 84;
  // Error and note texts are measured at the real width because their line count varies; the other
  // blocks use fixed estimates.
  if (m->error_text[0]) R += wrapped_height(m->error_text, W) + ImGui::GetStyle().ItemSpacing.y;
  if (!disc_based(m) && m->identification_note[0]) R += wrapped_height(m->identification_note, W) + 40;
  return std::min(368.0f, g_game_visible_h - 2 * ImGui::GetStyle().WindowPadding.y - R);
}

// Accepts a single path component only. Separators, a colon and the two dot names are refused, so
// that folder plus name stays directly inside the chosen folder.
bool game_page_required_name_ok(const char* name) {
  if (!has_text(name) || std::strpbrk(name, "/\\:")) return false;
  return std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

// Looks for the required file under its exact name first, then under any upper or lower case
// spelling. For "GAME.BIN", a lone "game.bin" is taken, but "game.bin" beside "Game.bin" is an
// error because the choice would be a guess. An exact match wins even when other spellings exist.
// Failures go to error_text and leave the current image as it was; a missing model, folder or
// valid name does nothing.
void game_page_use_extracted_folder(LauncherModel* m, const char* folder, const std::string& required) {
  if (!m || !has_text(folder) || !game_page_required_name_ok(required.c_str())) return;
  std::string base = folder;
  if (base.back() != '/' && base.back() != '\\') base += '/';
  char error[640];
  const std::string exact = base + required;
  if (is_regular_file(exact.c_str())) {
    launcher_model_set_rom(m, exact.c_str());
    return;
  }
  DIR* dir = opendir(folder);
  if (!dir) {
    fixed_text_copy(m->error_text, "The extracted folder could not be read.");
    return;
  }
  std::string chosen;
  bool twice = false;
  while (dirent* e = readdir(dir)) {
    if (strcasecmp(e->d_name, required.c_str()) != 0) continue;
    const std::string path = base + e->d_name;
    // Tested before the duplicate check, so a sub-folder with a matching name neither gets chosen
    // nor makes the match ambiguous.
    if (!is_regular_file(path.c_str())) continue;
    if (!chosen.empty()) {
      twice = true;
      break;
    }
    chosen = path;
  }
  // Reached after a full listing and after the early break alike, so the directory handle is
  // released in both cases.
  closedir(dir);
  if (twice) {
    std::snprintf(error, sizeof(error),
                  "This folder contains more than one file named %s. Select the intended file directly.",
                  required.c_str());
  } else if (chosen.empty()) {
    std::snprintf(error, sizeof(error), "The extracted folder does not contain %s.", required.c_str());
  } else {
    launcher_model_set_rom(m, chosen.c_str());
    return;
  }
  fixed_text_copy_utf8(m->error_text, sizeof(m->error_text), error);
}

// Fills in everything but on_pick, which the caller must set before opening a picker. The patterns
// are copied into the request, and null entries are skipped. A null model is accepted and only
// means that there is no current image to start from.
PickRequest rom_pick_request(LauncherModel* m, const char* title, const char* const* patterns, int pattern_count,
                             const char* filter_description, bool embedded) {
  PickRequest r;
  r.kind = kPickOpen;
  r.title = has_text(title) ? title : "Select game file";
  for (int i = 0; patterns && i < pattern_count; ++i)
    if (patterns[i]) r.patterns.emplace_back(patterns[i]);
  if (filter_description) r.filter_description = filter_description;
  // The picker starts at the adopted image while that file still exists, otherwise at the file
  // named by OSTREL_DISC_HINT. If neither is a regular file, start_path keeps its default.
  if (m && m->image_adopted && is_regular_file(m->image_path)) {
    r.start_path = m->image_path;
  } else if (const char* hint = std::getenv("OSTREL_DISC_HINT"); is_regular_file(hint)) {
    r.start_path = hint;
  }
  r.embedded = embedded;
  return r;
}

void request_rom_picker(LauncherModel* m, const char* title, const char* const* patterns, int pattern_count,
                        const char* filter_description, bool embedded) {
  PickRequest r = rom_pick_request(m, title, patterns, pattern_count, filter_description, embedded);
  set_rom_on_pick(m, &r);
  ui_pick(m, std::move(r));
}

void draw_verdict_block(LauncherModel* m, const LauncherTheme& t, float width, bool show_disc_selector,
                        bool reveal_note) {
  // Checked ahead of the verdict everywhere below, so a verdict number left in disc_info can't
  // show while no image is adopted. With an image, 1 is verified, 2 verified with warnings, 3
  // failed, and any other value reads as not recognized.
  const bool image = m->image_adopted != 0;
  const int32_t v = m->disc_info.verdict;
  const char* headline = !image ? "No disc selected"
                         : v == 1 ? "Disc verified"
                         : v == 2 ? "Disc verified (warnings)"
                         : v == 3 ? "Disc verification failed"
                                  : "Disc not recognized";
  const ImVec4 colour = !image ? vec(t.text_muted) : v == 3 ? kErrorRed : v == 1 ? vec(t.good) : vec(t.warn);
  const LauncherTexture& icon = image && v == 1   ? g_verdict_ok
                                : image && v == 2 ? g_verdict_warn
                                : image && v == 3 ? g_verdict_bad
                                                  : g_verdict_none;
  const float ih = 1.35f * ImGui::GetTextLineHeight();
  // Keeps the icon's proportions at 1.35 text lines: with a line of 16 the height is 21.6, and a
  // 64 by 32 icon becomes 43.2 wide. A missing texture or zero height gives a square, which also
  // avoids dividing by zero.
  const float iw = icon.name && icon.height > 0 ? ih * float(icon.width) / float(icon.height) : ih;
  const char* shown = tr(headline);
  const float line = iw + 6 + ImGui::CalcTextSize(shown).x;
  const float x = ImGui::GetCursorPosX();
  if (width > line) ImGui::SetCursorPosX(x + (width - line) / 2);
  // Without a texture a drawn mark takes the icon's place. With no image either, only blank space
  // of the same size is left, so the headline stays where the centring put it.
  if (icon.name) {
    ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(icon.name)), ImVec2(iw, ih));
  } else if (image) {
    state_mark(v == 1, &t, nullptr);
  } else {
    ImGui::Dummy(ImVec2(iw, ih));
  }
  ImGui::SameLine(0, 6);
  ImGui::TextColored(colour, "%s", shown);
  gap(8);
  if (show_disc_selector) draw_disc_selector(m, t, width, false);

  // Wide enough for the translated "ISO header" plus 18 of spacing, and never under 96, so a
  // longer translation widens the key column instead of being cut.
  const float k = std::max(96.0f, ImGui::CalcTextSize(tr("ISO header")).x + 18);
  if (ImGui::BeginTable("verdict_checklist", 3)) {
    ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, k);
    ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("m", ImGuiTableColumnFlags_WidthFixed, 28);
    const OstrelLauncherCDiscInfo& d = m->disc_info;
    const char* dash = "\xE2\x80\x94";
    const char* region = d.region[0] ? d.region : dash;
    if (region_checklist(m)) {
      kv_row("Region", image ? region : dash, &t, image, d.region[0] != 0, nullptr);
      kv_row("Disc image", image ? tr(d.header_ok ? "Matches" : "Mismatch") : dash, &t, image, d.header_ok != 0,
             nullptr);
    } else {
      // This row is written out cell by cell so that a refused serial can turn the value itself
      // red. Its mark comes from a separate model check and is left out without an image.
      const bool refused = launcher_model_disc_serial_refused(m);
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      ImGui::TextColored(vec(t.text_muted), "%s", tr("Serial"));
      ImGui::TableSetColumnIndex(1);
      ImGui::TextColored(refused ? kErrorRed : vec(t.text), "%s", image && d.serial[0] ? d.serial : dash);
      ImGui::TableSetColumnIndex(2);
      if (image) state_mark(launcher_model_disc_serial_ok(m), &t, nullptr);
      kv_row("Region", image ? region : dash, &t, image, d.region[0] != 0, nullptr);
      kv_row("ISO header", image ? (d.header_ok ? "OK" : "Mismatch") : dash, &t, image, d.header_ok != 0, nullptr);
      if (launcher_model_disc_refused_by_setup(m)) {
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        ImGui::TextColored(vec(t.text_muted), "%s", tr("Disc image"));
        ImGui::TableSetColumnIndex(1);
        text_wrapped(kErrorRed, tr("Not the image this build was made from"));
        ImGui::TableSetColumnIndex(2);
        const KvqColor red{kErrorRed.x, kErrorRed.y, kErrorRed.z, kErrorRed.w};
        state_mark(false, &t, &red);
      }
      // State 2 is present, 1 is missing, and anything else means the disc needs no such file. The
      // row below draws its mark only for a nonzero state, so "N/A" is not shown as a failure.
      const char* sbi = !image ? dash : d.sbi_state == 2 ? "OK" : d.sbi_state == 1 ? "Missing" : "N/A";
      kv_row("SBI File", sbi, &t, image && d.sbi_state != 0, d.sbi_state == 2, nullptr);
    }
    // The track count matters only for netplay, so the row needs an available netplay backend and
    // a known count.
    if (image && netplay_available(m) && d.track_count > 0) {
      char tracks[16];
      std::snprintf(tracks, sizeof(tracks), "%d", d.track_count);
      kv_row("Tracks", tracks, &t, true, d.tracks_ok != 0, nullptr);
    }
    ImGui::EndTable();
  }

  char note[256];
  int32_t problem = 0;
  launcher_model_disc_note(m, note, sizeof(note), &problem);
  // reveal_note is tested first, so a caller that passes false never puts the question to the
  // model. When it passes true, the model is asked even if the note turns out empty and nothing is
  // drawn.
  const bool reveal = reveal_note && launcher_model_disc_note_reveal(m);
  if (!note[0]) return;
  gap(4);
  // Taken before the text is drawn; the bottom is read from the item's rectangle afterwards. Both
  // are screen positions, and the globals hand them to the code that brings the note into view.
  const float top = ImGui::GetCursorScreenPos().y;
  text_wrapped_at(problem ? kErrorRed : vec(t.warn), note, width);
  if (reveal) {
    g_disc_note_reveal = true;
    g_disc_note_top = top;
    g_disc_note_bottom = ImGui::GetItemRectMax().y;
  }
}

// A system media title takes precedence over ROM sources, and the standard card is what remains.
// The sources card reports through its return value whether the shared tail should follow it.
void draw_game_panel(LauncherModel* m, const LauncherTheme& t, bool fill_height) {
  if (!m) return;
  const bool open = fill_height ? ImGui::BeginChild("game", ImVec2(0, 0), true) : begin_fitted_child("game", 0);
  if (open) {
    const float W = ImGui::GetContentRegionAvail().x;
    if (has_text(m->host.system_media_title)) {
      draw_system_files_card(m, t, W);
    } else if (m->host.rom_sources) {
      if (draw_rom_sources_card(m, t, W)) draw_tail(m, t, W);
    } else {
      draw_standard_card(m, t, W);
    }
  }
  // The child has to be ended even when it was not open, and by the partner of the call that began
  // it, so this test must mirror the one at the top.
  if (fill_height)
    ImGui::EndChild();
  else
    end_fitted_child();
}

// Resolves a possibly null theme once, so the drawing functions can take a reference and need no
// check of their own.
void panel_game_draw(LauncherModel* model, const LauncherTheme* theme) {
  draw_game_panel(model, theme_of(theme), g_game_fill_h);
}
