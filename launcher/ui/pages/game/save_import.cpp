/*
 * Draws the save rows of the game page: the password line, the battery save line and the import
 * block of a source that offers a native save. The model is read in each frame, except that a
 * password being edited lives in static state until Save or Cancel. Import buttons open a picker
 * whose continuation passes the path back to the model. The native save continuation checks again
 * for running jobs, because one may have started while the picker was open.
 */
#include "launcher/ui/pages/game/save_import.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/fixed_text.h"
#include "launcher/model/commit_job.h"
#include "launcher/model/content/save_import.h"
#include "launcher/model/game_image.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/media_options.h"
#include "launcher/model/mod_preparation.h"
#include "launcher/ui/backend_loop.h"
#include "launcher/ui/pickers/file_browser.h"
#include "launcher/ui/pickers/native_pickers.h"
#include "launcher/ui/shell/frontend_host.h"
#include "launcher/ui/theme.h"
#include "launcher/ui/widgets/common_widgets.h"

namespace {

// Three bytes and the terminator, so sizeof gives 4; the cut in save_row_fit_name counts on both
// being included.
constexpr const char kEllipsis[] = "\xE2\x80\xA6";

// The password edit: lasts until Save or Cancel, across frames and pages.
bool s_pw_editing = false;
// Filled from the model when Edit is pressed and not refreshed afterwards, so Save writes this
// text over whatever the model holds by then.
char s_pw_buffer[128] = {};

const char* tr(const char* text) { return launcher_i18n_text(text); }
bool has_text(const char* text) { return text && *text; }
ImVec4 vec(const KvqColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

// Asks the job objects themselves, not the model's flags. Either pointer may be null, which counts
// as not running.
bool jobs_running() {
  return (s_launch_commit && s_launch_commit->is_running()) || (s_save_import && s_save_import->is_running());
}

bool picker_unusable() { return g_native_picker_failed || !launcher_native_file_picker_available(); }

// Back to the last character boundary at or before `n` bytes of `s`.
size_t boundary(const char* s, size_t n) {
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  // UTF-8 continuation bytes have the form 10xxxxxx. In a two-byte character at the start, n = 1
  // falls back to 0 while n = 2 stands. `n` may equal the length, as the terminator is no
  // continuation byte.
  return n;
}

void draw_password_line(LauncherModel* m, const LauncherTheme& t) {
  const OstrelLauncherCHost& h = m->host;
  const char* label = has_text(h.password_label) ? h.password_label : has_text(h.password_help) ? h.password_help
                                                                                                 : "Password";
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(vec(t.text_muted), "%s", tr(label));
  ImGui::SameLine(0, t.window_padding);
  if (s_pw_editing) {
    // The 168 is the Save and Cancel buttons at 84 each, with one gap before each. With 400
    // available and a gap of 8 the field gets 400 - 168 - 16 = 216, and never less than 80.
    ImGui::SetNextItemWidth(std::max(80.0f, ImGui::GetContentRegionAvail().x - 168 - 2 * t.spacing_sm));
    ImGui::InputText("##pwedit", s_pw_buffer, sizeof(s_pw_buffer));
    ImGui::SameLine(0, t.spacing_sm);
    if (ImGui::Button(tr("Save"), ImVec2(84, 30))) {
      launcher_model_password_commit(m, s_pw_buffer);
      s_pw_editing = false;
    }
    ImGui::SameLine(0, t.spacing_sm);
    if (ImGui::Button(tr("Cancel"), ImVec2(84, 30))) s_pw_editing = false;
    return;
  }
  if (m->password_text[0])
    ImGui::TextUnformatted(m->password_text);
  else
    ImGui::TextColored(vec(t.text_muted), "%s", tr("(Not set)"));
  ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 84);
  if (ImGui::Button(tr("Edit"), ImVec2(84, 30))) {
    fixed_text_copy_utf8(s_pw_buffer, sizeof(s_pw_buffer), m->password_text);
    s_pw_editing = true;
  }
}

void draw_battery_line(LauncherModel* m, const LauncherTheme& t) {
  const char* path = launcher_model_native_save_path(m);
  if (!path) path = "";
  // A negative size means there is no save file. Zero counts as an existing save, so its name is
  // shown and Clear is enabled.
  const long size = launcher_native_save_size(path);
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(vec(t.text_muted), "%s", tr("Save"));
  ImGui::SameLine(76);
  if (size < 0) {
    ImGui::TextColored(vec(t.text_muted), "%s", tr("no save yet"));
  } else {
    // What is left for the name after the two buttons, the gap between them and a margin. With 400
    // available and spacings of 8 and 12 that is 400 - 176 - 12 = 212.
    const float room = ImGui::GetContentRegionAvail().x - (t.spacing_sm + 168) - t.spacing_md;
    char shown[192];
    save_row_fit_name(lm_file_name_part(path), room, shown, sizeof(shown));
    ImGui::TextUnformatted(shown);
  }
  ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - (168 + t.spacing_sm));
  // Import needs only a destination path, so it works before a first save exists, while Clear
  // needs the file itself.
  if (button_enabled(tr("Import"), ImVec2(84, 30), path[0] != 0)) {
    ui_pick_file(m, "Import SRAM save", {"*.srm", "*.sav"}, "Battery save (.srm .sav)", [m](const char* picked) {
      if (picked) launcher_model_import_sram(m, picked);
    });
  }
  ImGui::SameLine(0, t.spacing_sm);
  if (button_enabled(tr("Clear"), ImVec2(84, 30), size >= 0)) launcher_model_clear_sram(m);
  if (m->native_save_message[0]) text_wrapped_colour(t.text, m->native_save_message);
}

}  // namespace

// draw_source_art also asks this to decide how much height to keep under the picture, so it has to
// agree with what draw_save_row draws.
bool save_row_battery_offered(const LauncherModel* m) {
  return m && (m->host.native_save_path_for || m->host.native_save_path);
}

bool save_row_password_offered(const LauncherModel* m) {
  return m && (has_text(m->host.password_text_path) || has_text(m->host.password_record_path));
}

void save_row_fit_name(const char* name, float room, char* out, size_t size) {
  if (!out || size == 0) return;
  out[0] = 0;
  if (!name) return;
  const size_t length = std::strlen(name);
  // A room of zero or less switches the width test off, and the name is not shortened for width.
  if (room <= 0 || ImGui::CalcTextSize(name).x <= room) {
    fixed_text_copy_utf8(out, size, name);
    return;
  }
  // The longest prefix of at most 127 bytes that fits with the ellipsis,
  // found by halving over byte counts and cut back to a character start.
  const size_t cap = std::min<size_t>({length, 127, size - sizeof(kEllipsis)});
  // The cap leaves space in `out` for the ellipsis and terminator: a size of 64 allows 60 bytes of
  // name, and 60 + 4 fills it exactly.
  std::string candidate;
  const auto fits = [&](size_t n) {
    candidate.assign(name, n);
    candidate += kEllipsis;
    return ImGui::CalcTextSize(candidate.c_str()).x <= room;
  };
  size_t lo = 0, hi = cap;
  while (lo < hi) {
    // Rounded up so that `lo = mid` always advances: with lo 4 and hi 5, rounding down would give
    // 4 again and loop forever. `lo` is a count that fitted, or 0.
    const size_t mid = (lo + hi + 1) / 2;
    if (fits(boundary(name, mid)))
      lo = mid;
    else
      hi = mid - 1;
  }
  // `lo` can fall inside a character, so it is cut back just as it was when measured. If nothing
  // fits, the result is the ellipsis alone.
  const size_t keep = boundary(name, lo);
  std::memcpy(out, name, keep);
  std::memcpy(out + keep, kEllipsis, sizeof(kEllipsis));
}

void request_save_import_picker(LauncherModel* model, int index, bool builtin) {
  if (!model || jobs_running()) return;
  OstrelLauncherCSaveImport offer{};
  if (!launcher_model_save_import_get(model, index, &offer)) return;
  PickRequest r;
  r.kind = kPickOpen;
  r.title = "Choose a native save";
  for (int32_t i = 0; offer.patterns && i < offer.pattern_count; ++i)
    if (offer.patterns[i]) r.patterns.emplace_back(offer.patterns[i]);
  if (offer.file_description) r.filter_description = offer.file_description;
  r.start_path = offer.path;
  // A pick that arrives while a job is running is dropped, so the job does not have the pending
  // save changed under it.
  r.on_pick = [model, index](const char* path) {
    if (path && !jobs_running()) launcher_model_save_import_preview(model, index, path);
  };
  if (builtin)
    open_builtin_picker(model, std::move(r));
  else
    ui_pick(model, std::move(r));
}

void draw_native_save_import(LauncherModel* m, const LauncherTheme& t, int32_t source, float width) {
  OstrelLauncherCSaveImport offer{};
  if (!m || !launcher_model_save_import_get(m, source, &offer)) return;
  ImGui::PushID("native_save_import");
  // Once the import has run, its message shows with the block at the top.
  if (m->save_scroll_requested && m->save_pending_source == source && !m->job_running &&
      m->save_operation == kLauncherSaveIdle) {
    // The call expects a position relative to the window, hence the subtraction; the ratio 0 puts
    // that position at the top. The request is cleared at once, or the view would jump back here
    // in every frame.
    ImGui::SetScrollFromPosY(ImGui::GetCursorScreenPos().y - ImGui::GetWindowPos().y, 0.0f);
    m->save_scroll_requested = 0;
  }
  ImGui::Separator();
  const KvqColor& colour = offer.state == 1 ? t.warn : offer.state == 3 ? t.good : t.text_muted;
  ImGui::TextColored(vec(colour), "%s", offer.path[0] ? lm_file_name_part(offer.path) : tr("No file selected"));
  if (offer.path[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", offer.path);
  ImGui::Dummy(ImVec2(0, 10));
  // Kept in a variable because the buttons below can change the model: testing the fields again at
  // the end could leave BeginDisabled without its EndDisabled.
  const bool locked = m->host.in_game || m->job_running || m->save_operation != kLauncherSaveIdle;
  if (locked) ImGui::BeginDisabled();
  if (ImGui::Button(tr("Choose Save"), ImVec2(std::max(80.0f, width - 78), 34)))
    request_save_import_picker(m, source, false);
  ImGui::SameLine(0, 8);
  // Clearing goes through the same preview call as a pick, with an empty path.
  if (button_enabled(tr("Clear"), ImVec2(70, 34), offer.path[0] != 0))
    launcher_model_save_import_preview(m, source, "");
  if (picker_unusable() && ImGui::Button(tr("Browse (built-in)"), ImVec2(width, 28)))
    request_save_import_picker(m, source, true);
  if (locked) ImGui::EndDisabled();
  if (offer.state == 1 && offer.detail[0]) text_wrapped_colour(t.warn, offer.detail);
  // The message belongs to the source of the last operation, so other tabs do not show it. It is
  // left out when it equals the offer's detail, which avoids the same text appearing twice.
  if (m->save_message[0] && m->save_pending_source == source && std::strcmp(m->save_message, offer.detail) != 0)
    text_wrapped_colour(t.warn, m->save_message);
  ImGui::PopID();
}

// The password line comes first, and the gap of 4 is added only when both lines are drawn.
void draw_save_row(LauncherModel* model, const LauncherTheme& theme) {
  if (!model) return;
  if (save_row_password_offered(model)) draw_password_line(model, theme);
  if (!save_row_battery_offered(model)) return;
  if (save_row_password_offered(model)) ImGui::Dummy(ImVec2(0, 4));
  draw_battery_line(model, theme);
}
