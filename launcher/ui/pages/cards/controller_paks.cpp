/*
 * Draws the pak selector and the pak cards with ImGui, reading the model as it draws and turning
 * clicks into launcher_model_ calls. A pak kind is looked up in a small table whose row may carry
 * a body function; a port whose row has none gets no card. panel_tpak_draw lays the cards out in a
 * grid, draw_pak_card frames one and the body fills it. File answers arrive through callbacks
 * holding the model pointer and the port, so the model must outlive an open picker.
 */
#include "launcher/ui/pages/cards/controller_paks.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/fixed_text.h"
#include "launcher/model/devices/cards_paks.h"
#include "launcher/model/launcher_model.h"
#include "launcher/ui/backend_loop.h"
#include "launcher/ui/pickers/file_browser.h"
#include "launcher/ui/shell/frontend_host.h"
#include "launcher/ui/theme.h"
#include "launcher/ui/widgets/common_widgets.h"

namespace {

constexpr int32_t kMaxPorts = 4;
constexpr float kCardWidth = 300;

// The first row doubles as the fallback of pak_kind_row, so it has to stay first. A nonzero kind
// also names its bit in the picker's option mask, so a new row is not offered until that bit is
// set.
const LauncherPakKind kPakKinds[] = {
    {0, "None", nullptr},
    {1, "Transfer Pak", pak_body_transfer},
    {2, "Rumble Pak", nullptr},
};

const char* tr(const char* text) { return launcher_i18n_text(text); }

const LauncherTheme& th(const LauncherTheme* theme) {
  if (theme) return *theme;
  if (g_th) return *g_th;
  static LauncherTheme fallback;
  static bool built = false;
  if (!built) launcher_theme_for_game(&fallback, nullptr);
  built = true;
  return fallback;
}

ImVec4 v4(const KvqColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

// The host's inspection record, read within its fields: a title that fills
// its field without a NUL ends with the field.
struct PakInspection {
  std::string cartridge_title, game_title, game_id;
  int32_t colour = 0;
  int32_t cartridge_problem = 0, save_problem = 0;
  std::string message;
};

std::string field(const uint8_t* base, size_t offset, size_t size) {
  const char* p = reinterpret_cast<const char*>(base + offset);
  return std::string(p, strnlen(p, size));
}

// The text fields lie back to back in host_data: 4 + 96 = 100, 100 + 32 = 132 and 132 + 16 = 148,
// where the colour starts. The port is not checked here, so callers pass one already known to be
// in range.
PakInspection inspection(const LauncherModel* m, int32_t port) {
  const OstrelLauncherCPakInfo& info = m->pak_info[port];
  PakInspection out;
  out.cartridge_title = field(info.host_data, 4, 96);
  out.game_title = field(info.host_data, 100, 32);
  out.game_id = field(info.host_data, 132, 16);
  std::memcpy(&out.colour, info.host_data + 148, sizeof(out.colour));
  out.cartridge_problem = info.cartridge_refused;
  out.save_problem = info.save_refused;
  out.message = std::string(info.message, strnlen(info.message, sizeof(info.message)));
  return out;
}

std::string file_part(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const char* back = std::strrchr(path, '\\');
  const char* cut = slash > back ? slash : back;
  return cut ? cut + 1 : path;
}

// The text is printed through "%s" because a title or file name may hold a percent sign, which
// ImGui would read as a format.
void elided(const std::string& text, float width, const KvqColor& colour) {
  char out[1024];
  elide_left(text.c_str(), width, out, sizeof(out));
  ImGui::TextColored(v4(colour), "%s", out);
}

void warn_wrapped(const char* text, float width, const LauncherTheme& t) {
  ImGui::PushStyleColor(ImGuiCol_Text, v4(t.warn));
  // The wrap position is an x inside the window and not a width, hence the cursor's own x is
  // added.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  ImGui::TextWrapped("%s", text);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

void cart_picture(int32_t index, float width) {
  image_fit_centered(g_cart[std::clamp(index, 0, 4)], 120, 78, width);
}

// Kind 1 is set after the clear so that the port ends on the Transfer Pak row and keeps its card
// without a cartridge.
void drop_cartridge(LauncherModel* m, int32_t port) {
  launcher_model_clear_tpak(m, port);
  launcher_model_set_n64_pak_kind(m, port, 1);
}

// A library without entries counts as none here.
const OstrelLauncherCCartridgeLibrary* library_of(const LauncherModel* m) {
  const OstrelLauncherCCartridgeLibrary* lib = m->host.cartridge_library;
  return lib && lib->entry ? lib : nullptr;
}

struct LibraryEntry {
  std::string name, path;
  bool verified = false;
};

// Position in the result is the host's index, which locate later hands to set_cartridge. An entry
// the host fails to give is therefore still added, with empty strings, or those behind it would
// shift.
std::vector<LibraryEntry> library_entries(const OstrelLauncherCCartridgeLibrary* lib) {
  std::vector<LibraryEntry> out;
  for (int32_t i = 0; i < lib->entry_count; ++i) {
    char name[96] = {}, path[4096] = {};
    int32_t verified = 0;
    LibraryEntry e;
    if (lib->entry(lib->user, i, name, int32_t(sizeof(name)), path, int32_t(sizeof(path)), &verified)) {
      // The host may fill either buffer to its end.
      name[sizeof(name) - 1] = 0;
      path[sizeof(path) - 1] = 0;
      e.name = name;
      e.path = path;
      e.verified = verified != 0;
    }
    out.push_back(std::move(e));
  }
  return out;
}

// Text shorter than the start is no match. An empty start matches everything, so library_cartridge
// checks that the inspected title is not empty first.
bool begins_with(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

// The "Locate" answer for a library entry the host has not verified.
void locate(LauncherModel* m, int32_t port, int32_t index, const char* path) {
  const OstrelLauncherCCartridgeLibrary* lib = library_of(m);
  // An empty answer takes the cartridge out here, unlike the Browse button of pak_body_transfer,
  // which then changes nothing.
  if (!path || !*path || !lib) {
    drop_cartridge(m, port);
    return;
  }
  if (lib->set_cartridge && lib->set_cartridge(lib->user, index, path) != 0) {
    launcher_model_set_tpak_rom(m, port, path);
    return;
  }
  // Dropped before the message is written, so that nothing the drop does to the port can overwrite
  // the text.
  drop_cartridge(m, port);
  const char* status = lib->status_text ? lib->status_text(lib->user) : nullptr;
  fixed_text_copy_utf8(m->pak_message[port], sizeof(m->pak_message[port]),
                       status && *status ? status : "That file is not this cartridge.");
}

// The library's combo; true when a matching cartridge lets the body go on.
bool library_cartridge(LauncherModel* m, const LauncherTheme& t, int32_t port, float w, int32_t picture) {
  const OstrelLauncherCCartridgeLibrary* lib = library_of(m);
  const bool set = m->settings.pak_rom_path[port][0] != 0;
  const bool inspected = m->pak_inspected[port] != 0;
  const PakInspection info = inspection(m, port);
  const bool available = !m->host.pak_files_offered || m->pak_cartridge_present[port];
  const std::vector<LibraryEntry> entries = library_entries(lib);
  std::string preview = tr("No Cartridge");
  bool matched = false;
  // A match needs an inspected, available cartridge without a problem, whose title begins the name
  // of some entry: the title "ABC" matches an entry called "ABC (Rev 1)". The combo then shows the
  // inspected title, not the entry's name.
  if (set && inspected && !info.cartridge_problem && !info.cartridge_title.empty() && available) {
    for (const LibraryEntry& e : entries)
      if (!e.name.empty() && begins_with(e.name, info.cartridge_title)) {
        matched = true;
        preview = info.cartridge_title;
        break;
      }
  }
  // Runs while drawing, without a click: a stored path that fails one of the tests above is
  // dropped from the model, so that it agrees with the "No Cartridge" preview.
  if (set && !matched) drop_cartridge(m, port);
  ImGui::SetNextItemWidth(w);
  if (ImGui::BeginCombo("##cartridge", preview.c_str())) {
    if (ImGui::Selectable(tr("No Cartridge"), !matched)) drop_cartridge(m, port);
    for (size_t i = 0; i < entries.size(); ++i) {
      const LibraryEntry& e = entries[i];
      ImGui::PushID(int(i));
      if (text_selectable(e.name.c_str(), "##entry", matched && begins_with(e.name, preview))) {
        if (e.verified) {
          launcher_model_set_tpak_rom(m, port, e.path.c_str());
        } else {
          char title[128];
          std::snprintf(title, sizeof(title), tr("Locate %s"), e.name.c_str());
          // The callback may run after this frame, when the entries vector is gone, so it captures
          // the index by value and not the entry.
          const int32_t index = int32_t(i);
          ui_pick_file(m, title, {"*.gb", "*.gbc"}, "Game Boy cartridge (.gb .gbc)",
                       [m, port, index](const char* path) { locate(m, port, index, path); });
        }
      }
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  if (matched) {
    cart_picture(picture, w);
    return true;
  }
  cart_picture(0, w);
  // Shown here because a false result makes pak_body_transfer return before it reaches its own
  // warning.
  if (m->pak_message[port][0]) warn_wrapped(m->pak_message[port], w, t);
  return false;
}

bool has_body(const LauncherModel* m, int32_t port) { return pak_kind_row(launcher_model_n64_pak_kind(m, port)).body; }

}  // namespace

const LauncherPakKind& pak_kind_row(int32_t kind) {
  for (const LauncherPakKind& row : kPakKinds)
    if (row.kind == kind) return row;
  return kPakKinds[0];
}

int32_t pak_picture_index(bool inspected, int32_t colour) {
  if (!inspected || colour < 0) return 0;
  return std::min(colour, 4);
}

void pak_kind_picker(LauncherModel* model, int32_t port, float width) {
  if (!model) return;
  const int32_t current = launcher_model_n64_pak_kind(model, port);
  const int32_t mask = launcher_model_n64_pak_options();
  ImGui::PushID("pak");
  ImGui::SetNextItemWidth(width);
  if (ImGui::BeginCombo("##pakkind", tr(pak_kind_row(current).label))) {
    for (const LauncherPakKind& row : kPakKinds) {
      // Bit kind - 1 of the mask allows a kind: a mask of 2 leaves out Transfer Pak (bit 0) and
      // keeps Rumble Pak (bit 1). None has no bit and is offered regardless.
      if (row.kind != 0 && !((mask >> (row.kind - 1)) & 1)) continue;
      // Compared through the table so that a stored kind without a row marks None, the same row
      // the preview shows.
      if (ImGui::Selectable(tr(row.label), row.kind == pak_kind_row(current).kind))
        launcher_model_set_n64_pak_kind(model, port, row.kind);
    }
    ImGui::EndCombo();
  }
  ImGui::PopID();
}

void draw_pak_card(LauncherModel* model, const LauncherTheme* theme, int32_t port, float width) {
  if (!model) return;
  const LauncherPakKind& row = pak_kind_row(launcher_model_n64_pak_kind(model, port));
  if (!row.body) return;
  char outer[16], inner[16];
  std::snprintf(outer, sizeof(outer), "pk%d", port);
  std::snprintf(inner, sizeof(inner), "pak%d", port);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  const bool open = begin_fitted_child(outer, width);
  // The clear background and zero padding are for the outer child alone. Popping them before the
  // test gives the inner child the normal style and keeps the stacks balanced when the outer one
  // is not open.
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor();
  if (open) {
    if (begin_fitted_child(inner, 0)) {
      char title[64];
      std::snprintf(title, sizeof(title), "%s %d - %s", tr("PLAYER"), port + 1, tr(row.label));
      // Changes plain ASCII letters only, so the bytes of a multi-byte UTF-8 character in a
      // translated label stay intact.
      for (char* c = title; *c; ++c)
        if (*c >= 'a' && *c <= 'z') *c = char(*c - 'a' + 'A');
      eyebrow_tracked(title);
      ImGui::PushID(port);
      row.body(model, theme, port);
      ImGui::PopID();
    }
    end_fitted_child();
  }
  end_fitted_child();
}

void pak_body_transfer(LauncherModel* m, const LauncherTheme* theme, int32_t port) {
  if (!m || port < 0 || port >= kMaxPorts) return;
  const LauncherTheme& t = th(theme);
  const float w = std::min(ImGui::GetContentRegionAvail().x, 340.0f);
  const ImVec2 button((w - t.spacing_sm) / 2, 32);
  const char* rom = m->settings.pak_rom_path[port];
  const char* save = m->settings.pak_save_path[port];
  const bool files = m->host.pak_files_offered != 0;
  const bool set = rom[0] != 0;
  // A stored path is usable unless the host offers pak files and reports this one absent. The
  // flags here are taken before the widgets run, so a click further down shows in them on the next
  // frame.
  const bool usable = set && (!files || m->pak_cartridge_present[port]);
  const bool inspected = m->pak_inspected[port] != 0;
  const PakInspection info = inspection(m, port);
  const int32_t picture = pak_picture_index(inspected, info.colour);
  const bool save_set = save[0] != 0;

  const bool library = library_of(m) != nullptr;
  if (library) {
    // Without a matching library cartridge the body ends here, leaving out the game line and the
    // battery save controls.
    if (!library_cartridge(m, t, port, w, picture)) return;
  } else {
    cart_picture(picture, w);
    const std::string line = inspected && !info.cartridge_title.empty() ? info.cartridge_title
                             : set                                       ? file_part(rom)
                                                                         : std::string(tr("No cartridge"));
    elided(line, w, usable ? t.text : t.text_muted);
  }
  if (!info.game_title.empty()) {
    std::string line = info.game_title;
    if (!info.game_id.empty()) line += "  \xC2\xB7  ID " + info.game_id;
    elided(line, w, t.text_muted);
  }
  if (set && !usable) ImGui::TextColored(v4(t.text_muted), "%s", tr("Cartridge file unavailable"));
  if (!library) {
    // Browse and Clear occur again for the battery save, and ImGui derives IDs from labels, so the
    // two pairs need separate scopes.
    ImGui::PushID("cartridge");
    if (ImGui::Button(tr("Browse"), button))
      ui_pick_file(m, "Select Game Boy cartridge", {"*.gb", "*.gbc"}, "Game Boy cartridge (.gb .gbc)",
                   [m, port](const char* path) {
                     if (path && *path) launcher_model_set_tpak_rom(m, port, path);
                   });
    ImGui::SameLine(0, t.spacing_sm);
    ImGui::BeginDisabled(!set && !save_set);
    if (ImGui::Button(tr("Clear"), button)) drop_cartridge(m, port);
    ImGui::EndDisabled();
    ImGui::PopID();
  }
  ImGui::Dummy(ImVec2(0, 6));
  ImGui::TextUnformatted(tr("Battery save"));
  elided(save_set ? file_part(save) : std::string(tr("No save selected")), w, t.text_muted);
  if (save_set && files && !m->pak_save_present[port])
    ImGui::TextColored(v4(t.text_muted), "%s", tr("Battery save file unavailable"));
  // The model's message takes precedence; the inspection's own text is a fallback, shown when the
  // inspection reported a problem.
  if (m->pak_message[port][0])
    warn_wrapped(m->pak_message[port], w, t);
  else if (inspected && (info.cartridge_problem || info.save_problem) && !info.message.empty())
    warn_wrapped(info.message.c_str(), w, t);
  ImGui::PushID("battery-save");
  // Choosing a save needs a usable cartridge, while Clear below needs just a stored save, so one
  // left without its cartridge can still be removed.
  ImGui::BeginDisabled(!usable);
  if (ImGui::Button(tr("Browse"), button))
    ui_pick_file(m, "Select battery save", {"*.sav", "*.srm"}, "Game Boy battery save (.sav .srm)",
                 [m, port](const char* path) {
                   if (path && *path) launcher_model_set_tpak_save(m, port, path);
                 });
  ImGui::EndDisabled();
  ImGui::SameLine(0, t.spacing_sm);
  ImGui::BeginDisabled(!save_set);
  if (ImGui::Button(tr("Clear"), button)) launcher_model_set_tpak_save(m, port, "");
  ImGui::EndDisabled();
  ImGui::PopID();
}

bool avail_tpak(const LauncherModel* model) {
  if (!model || model->host.player_tabs_hidden != 1) return false;
  const int32_t ports = std::min(launcher_model_pak_ports(model), kMaxPorts);
  for (int32_t port = 0; port < ports; ++port)
    if (has_body(model, port)) return true;
  return false;
}

void panel_tpak_draw(LauncherModel* model, const LauncherTheme* theme) {
  if (!model) return;
  int32_t shown[kMaxPorts];
  int32_t count = 0;
  const int32_t ports = std::min(launcher_model_pak_ports(model), kMaxPorts);
  for (int32_t port = 0; port < ports; ++port)
    if (has_body(model, port)) shown[count++] = port;
  // Also keeps the upper bound of the clamp below at 1 or more; std::clamp is undefined when it
  // lies under the lower bound.
  if (count == 0) return;
  const float md = th(theme).spacing_md;
  const float avail = ImGui::GetContentRegionAvail().x;
  // n cards take n widths and n - 1 gaps, so one gap is added to the space before dividing. With
  // 640 available and gaps of 12, 652 / 312 gives 2 columns, and two cards then stretch to (640 -
  // 12) / 2 = 314.
  const int32_t columns = std::clamp(int32_t(std::floor((avail + md) / (kCardWidth + md))), 1, count);
  float card_w = (avail - float(columns - 1) * md) / float(columns);
  if (card_w < 1) card_w = avail;
  for (int32_t i = 0; i < count; ++i) {
    if (i > 0) {
      if (i % columns != 0)
        ImGui::SameLine(0, md);
      else
        ImGui::Dummy(ImVec2(0, md));
    }
    draw_pak_card(model, theme, shown[i], card_w);
  }
}
