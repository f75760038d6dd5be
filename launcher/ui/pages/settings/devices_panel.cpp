#include "launcher/ui/pages/settings/devices_panel.h"

#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/fixed_text.h"
#include "launcher/model/devices/cards_paks.h"
#include "launcher/model/devices/ports_sources.h"
#include "launcher/model/input/binds_dispatch.h"
#include "launcher/model/input/pad_profiles.h"
#include "launcher/model/netplay/netplay_callbacks.h"
#include "launcher/ui/backend_loop.h"
#include "launcher/ui/pages/cards/controller_paks.h"
#include "launcher/ui/pickers/file_browser.h"
#include "launcher/ui/widgets/common_widgets.h"

namespace {

const char* tr(const char* text) { return launcher_i18n_text(text); }
ImVec4 col(const KvqColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }
ImU32 u32(const KvqColor& c) { return ImGui::ColorConvertFloat4ToU32(col(c)); }
const LauncherTheme& theme_or_current(const LauncherTheme* theme) {
  static const LauncherTheme kNone{};
  return theme ? *theme : g_th ? *g_th : kNone;
}

const char* profile_id(const LauncherModel* m) { return m->profile && m->profile->id ? m->profile->id : ""; }
bool id_is(const LauncherModel* m, const char* id) { return strcmp(profile_id(m), id) == 0; }
bool on_wii(const LauncherModel* m) { return launcher_console_is_wii(profile_id(m)) != 0; }
bool on_gamecube(const LauncherModel* m) { return launcher_console_is_gamecube(profile_id(m)) != 0; }
int32_t clamp_player(int32_t p) { return std::clamp(p, 0, 7); }
int32_t pad_count() { return std::clamp(g_pad_count, 0, kLauncherGamepadMax); }

bool pak_kind_has_body(const LauncherModel* m, int32_t port) {
  return pak_kind_row(launcher_model_n64_pak_kind(m, port)).body != nullptr;
}

// A child that only groups cards: its height fits them, no background, no
// border and so no padding.
bool begin_plain_child(const char* id, float width) {
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0);
  const bool open = begin_fitted_child(id, width);
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  return open;
}

bool port_holds_pak(const LauncherModel* m, int32_t port) { return port < launcher_model_pak_ports(m); }

OstrelLauncherCHostSource s_host_source{};

bool text_equal(const char* a, const char* b, size_t n) { return strncmp(a, b, n) == 0; }

const char* pad_path(uint32_t instance) {
  SDL_GameController* pad = SDL_GameControllerFromInstanceID(SDL_JoystickID(instance));
  const char* path = pad ? SDL_GameControllerPath(pad) : nullptr;
  return path ? path : "";
}

void refresh_labels_if(LauncherModel* m, bool refresh) {
  if (refresh) launcher_binds_refresh(m);
}

// The rank of pad i among the connected pads of the same name, and how many share it.
void name_rank(int32_t i, int32_t* rank, int32_t* same) {
  *rank = 0;
  *same = 0;
  for (int32_t k = 0; k < pad_count(); ++k) {
    if (!text_equal(g_pads[k].name, g_pads[i].name, sizeof(g_pads[k].name))) continue;
    ++*same;
    if (k <= i) ++*rank;
  }
}

// Wii, GameCube, "nes" and "ps2": one row per connected pad.
void direct_pad_rows(LauncherModel* m, int32_t player) {
  const OstrelLauncherCSettings& s = m->settings;
  const bool wii_gc = on_wii(m) || on_gamecube(m);
  const bool nes = id_is(m, "nes"), ps2 = id_is(m, "ps2");
  const bool on_pad = s.source[player] == kLauncherSourceGamepad;
  const int32_t visible = launcher_model_visible_player_count(m);
  for (int32_t i = 0; i < pad_count(); ++i) {
    const LauncherGamepadInfo& pad = g_pads[i];
    const int32_t slot = int32_t(pad.instance_id) + 1;
    bool selected = false;
    if (on_pad) {
      if (wii_gc || ps2)
        selected = s.pad_instance[player] == slot;
      else if (s.pad_instance[player] != 0)
        selected = s.pad_instance[player] == slot;
      else
        selected = s.pad_guid[player][0] && text_equal(s.pad_guid[player], pad.guid, sizeof(pad.guid));
    }
    bool taken = false;
    for (int32_t other = 0; other < (ps2 ? 2 : visible) && (ps2 || wii_gc); ++other)
      if (other != player && s.source[other] == kLauncherSourceGamepad && s.pad_instance[other] == slot)
        taken = true;
    char label[80];
    if (wii_gc) {
      int32_t rank = 0, same = 0;
      name_rank(i, &rank, &same);
      const char* name = pad.name[0] ? pad.name : "Gamepad";
      if (same >= 2)
        std::snprintf(label, sizeof(label), "%s (%d)", name, rank);
      else
        std::snprintf(label, sizeof(label), "%s", name);
    } else {
      std::snprintf(label, sizeof(label), "%s", pad.name);
    }
    if (taken) ImGui::BeginDisabled();
    char id[32];
    std::snprintf(id, sizeof(id), "pad%d", i);
    if (text_selectable(label, id, selected) && !taken) {
      if (wii_gc) {
        launcher_model_set_physical_source(m, player, &pad);
      } else if (nes) {
        launcher_model_choose_source(m, player, kLauncherSourceGamepad, int32_t(pad.instance_id), pad.name, pad.guid);
      } else {
        launcher_model_set_source(m, player, kLauncherSourceGamepad, int32_t(pad.instance_id), pad.name, pad.guid);
        launcher_binds_refresh(m);
      }
    }
    if (taken) ImGui::EndDisabled();
  }
  if (pad_count() == 0) {
    ImGui::BeginDisabled();
    ImGui::Selectable(tr("(no gamepad connected)"), false);
    ImGui::EndDisabled();
  }
}

bool row_matches(const LauncherModel* m, int32_t other, const DevicePadRow& row) {
  const OstrelLauncherCSettings& s = m->settings;
  const bool snes = id_is(m, "snes"), psx = id_is(m, "psx");
  if (row.connected && snes) return s.pad_instance[other] == row.instance + 1;
  if (row.connected && !psx && s.pad_instance[other] != 0) return s.pad_instance[other] == row.instance + 1;
  return s.pad_guid[other][0] && text_equal(s.pad_guid[other], row.guid, sizeof(row.guid));
}

}  // namespace

int32_t device_pad_rows(const LauncherModel* m, int32_t player, DevicePadRow* rows, int32_t capacity) {
  if (!m || !rows) return 0;
  capacity = std::min(capacity, 32);
  const int32_t p = clamp_player(player);
  int32_t n = 0;
  auto listed = [&](const char* guid) {
    for (int32_t k = 0; k < n; ++k)
      if (text_equal(rows[k].guid, guid, sizeof(rows[k].guid))) return true;
    return false;
  };
  auto add = [&](const char* guid, const char* label, int32_t instance, bool connected) {
    if (n >= capacity || !guid || !guid[0] || listed(guid)) return;
    DevicePadRow& r = rows[n++];
    fixed_text_copy(r.guid, guid);
    const bool plain = !label || !label[0] || strcmp(label, "Gamepad") == 0;
    fixed_text_copy(r.label, plain ? "Controller" : label);
    r.instance = instance;
    r.connected = connected;
  };
  const LauncherGamepadInfo* connected_pad = nullptr;
  auto find = [&](const char* guid) {
    connected_pad = nullptr;
    for (int32_t i = 0; i < pad_count(); ++i)
      if (text_equal(g_pads[i].guid, guid, sizeof(g_pads[i].guid))) {
        connected_pad = &g_pads[i];
        return;
      }
  };
  if (id_is(m, "psx")) {
    const int known = launcher_binds_psx_known_count();
    for (int k = 0; k < known; ++k) {
      char guid[40] = {}, name[64] = {};
      if (!launcher_binds_psx_known_at(k, guid, sizeof(guid), name, sizeof(name))) continue;
      find(guid);
      const char* label = name;
      if (connected_pad && !launcher_binds_psx_name_is_custom(guid) && connected_pad->name[0] &&
          strcmp(connected_pad->name, "Gamepad") != 0)
        label = connected_pad->name;
      add(guid, label, connected_pad ? int32_t(connected_pad->instance_id) : -1, connected_pad != nullptr);
    }
    const OstrelLauncherCSettings& s = m->settings;
    if (s.source[p] == kLauncherSourceGamepad && s.pad_guid[p][0]) {
      find(s.pad_guid[p]);
      add(s.pad_guid[p], m->pad_label[p], connected_pad ? int32_t(connected_pad->instance_id) : -1,
          connected_pad != nullptr);
    }
    for (int32_t i = 0; i < pad_count(); ++i)
      add(g_pads[i].guid, g_pads[i].name, int32_t(g_pads[i].instance_id), true);
    return n;
  }
  for (int32_t i = 0; i < pad_count() && n < capacity; ++i) {
    const LauncherGamepadInfo& pad = g_pads[i];
    if (!pad.guid[0]) continue;
    int32_t earlier = 0;
    for (int32_t k = 0; k < i; ++k)
      if (text_equal(g_pads[k].guid, pad.guid, sizeof(pad.guid))) ++earlier;
    DevicePadRow& r = rows[n++];
    fixed_text_copy(r.guid, pad.guid);
    const char* name = pad.name[0] && strcmp(pad.name, "Gamepad") != 0 ? pad.name : "Controller";
    if (earlier > 0)
      std::snprintf(r.label, sizeof(r.label), "%.50s (%d)", name, earlier + 1);
    else
      fixed_text_copy(r.label, name);
    r.instance = int32_t(pad.instance_id);
    r.connected = true;
  }
  return n;
}

bool host_owns_source() {
  const OstrelLauncherCHostControls* c = launcher_host_controls();
  return c && c->get_source && c->set_source;
}

const OstrelLauncherCHostSource& host_source_read() {
  const OstrelLauncherCHostControls* c = launcher_host_controls();
  OstrelLauncherCHostSource read{};
  if (c && c->get_source) {
    c->get_source(c->user, &read);
    if ((read.kind == 0 || read.kind == 2) && c->set_source) {
      OstrelLauncherCHostSource copy = read;
      copy.kind = 1;
      if (c->set_source(c->user, &copy)) read = copy;
    }
  }
  // Host texts are cut, never overrun.
  read.guid[sizeof(read.guid) - 1] = 0;
  read.device_path[sizeof(read.device_path) - 1] = 0;
  read.device_name[sizeof(read.device_name) - 1] = 0;
  s_host_source = read;
  return s_host_source;
}

const OstrelLauncherCHostSource& host_source_label() { return s_host_source; }

const char* host_source_preview() {
  const OstrelLauncherCHostSource& s = host_source_read();
  if (s.kind == 3) return tr("None");
  if (s.kind == 4) return s.device_name[0] ? s.device_name : tr("Selected controller");
  return tr("Keyboard");
}

void host_choose_source(LauncherModel* m, int32_t kind) {
  const OstrelLauncherCHostControls* c = launcher_host_controls();
  if (!m || !c || !c->set_source) return;
  OstrelLauncherCHostSource s = host_source_read();
  s.kind = kind;
  if (!c->set_source(c->user, &s)) return;
  launcher_model_set_source(m, 0, kind == 3 ? kLauncherSourceNone : kind == 1 ? kLauncherSourceKeyboard
                                                                              : kLauncherSourceGamepad,
                            -1, nullptr, nullptr);
}

bool host_selected_pad_live() {
  const OstrelLauncherCHostSource& s = host_source_read();
  if (s.kind == 3) return false;
  if (s.kind != 4) return true;
  for (int32_t i = 0; i < pad_count(); ++i)
    if (strcmp(pad_path(g_pads[i].instance_id), s.device_path) == 0 &&
        text_equal(g_pads[i].guid, s.guid, sizeof(s.guid)))
      return true;
  return false;
}

void draw_host_sources(LauncherModel* m) {
  const OstrelLauncherCHostControls* c = launcher_host_controls();
  if (!m || !c) return;
  const OstrelLauncherCHostSource s = host_source_read();
  if (ImGui::Selectable(tr("None"), s.kind == 3)) host_choose_source(m, 3);
  if (ImGui::Selectable(tr("Keyboard"), s.kind == 1)) host_choose_source(m, 1);
  int32_t drawn = 0;
  for (int32_t i = 0; i < pad_count(); ++i) {
    const LauncherGamepadInfo& pad = g_pads[i];
    const char* path = pad_path(pad.instance_id);
    const size_t path_len = strlen(path);
    if (path_len == 0 || path_len >= sizeof(s.device_path) || strlen(pad.guid) != 32 ||
        strlen(pad.name) >= sizeof(s.device_name))
      continue;
    ++drawn;
    const bool selected = s.kind == 4 && strcmp(path, s.device_path) == 0 && strcmp(pad.guid, s.guid) == 0;
    ImGui::PushID(path);
    if (text_selectable(pad.name, "hostpad", selected)) {
      OstrelLauncherCHostSource chosen = s;
      chosen.kind = 4;
      fixed_text_copy(chosen.guid, pad.guid);
      fixed_text_copy(chosen.device_path, path);
      fixed_text_copy(chosen.device_name, pad.name);
      if (c->set_source && c->set_source(c->user, &chosen))
        launcher_model_set_source(m, 0, kLauncherSourceGamepad, int32_t(pad.instance_id), pad.name, pad.guid);
      host_source_read();
    }
    ImGui::PopID();
  }
  if (drawn == 0) ImGui::TextDisabled("%s", tr("(no gamepad connected)"));
}

void draw_source_selectables(LauncherModel* m, int32_t player) {
  if (!m) return;
  const int32_t p = clamp_player(player);
  if (p == 0 && host_owns_source()) {
    draw_host_sources(m);
    return;
  }
  const OstrelLauncherCSettings& s = m->settings;
  const bool psx = id_is(m, "psx");
  const int32_t pointer = launcher_model_port_type_pointer(m, p);
  if (pointer == kLauncherSourceMouse || pointer == kLauncherSourceLightGun) {
    if (ImGui::Selectable(tr("None"), s.source[p] == kLauncherSourceNone)) {
      launcher_model_choose_source(m, p, kLauncherSourceNone, -1, nullptr, nullptr);
      launcher_binds_refresh(m);
    }
    const bool free = launcher_model_pointer_free_for(m, p);
    if (!free) ImGui::BeginDisabled();
    if (ImGui::Selectable(tr("Mouse"), s.source[p] == pointer) && free) {
      launcher_model_choose_source(m, p, pointer, -1, nullptr, nullptr);
      launcher_binds_refresh(m);
    }
    if (!free) ImGui::EndDisabled();
    tooltip_while_hovered(tr(free ? "Your mouse drives this device." : "Another player's device already uses the mouse."));
    ImGui::TextDisabled("%s", tr(pointer == kLauncherSourceLightGun ? "A GunCon is aimed with the mouse only."
                                                                     : "A PS1 Mouse is driven by the mouse only."));
    return;
  }
  if (ImGui::Selectable(tr("None"), s.source[p] == kLauncherSourceNone)) {
    launcher_model_choose_source(m, p, kLauncherSourceNone, -1, nullptr, nullptr);
    refresh_labels_if(m, psx);
  }
  if (p != 0 || !m->host.mouse_source_offered) {
    if (ImGui::Selectable(tr("Keyboard"), s.source[p] == kLauncherSourceKeyboard)) {
      launcher_model_choose_source(m, p, kLauncherSourceKeyboard, -1, nullptr, nullptr);
      refresh_labels_if(m, psx);
    }
  } else {
    const bool keyboard = s.source[p] == kLauncherSourceKeyboard;
    if (ImGui::Selectable(tr("Keyboard + Mouse"), keyboard && s.mouse_source)) {
      launcher_model_choose_source(m, p, kLauncherSourceKeyboard, -1, nullptr, nullptr);
      launcher_model_set_mouse_source(m, 1);
    }
    if (ImGui::Selectable(tr("Keyboard"), keyboard && !s.mouse_source)) {
      launcher_model_choose_source(m, p, kLauncherSourceKeyboard, -1, nullptr, nullptr);
      launcher_model_set_mouse_source(m, 0);
    }
  }
  if (on_wii(m) || on_gamecube(m) || id_is(m, "nes") || id_is(m, "ps2")) {
    direct_pad_rows(m, p);
    return;
  }
  DevicePadRow rows[32];
  const int32_t n = device_pad_rows(m, p, rows, 32);
  const bool snes = id_is(m, "snes");
  const int32_t visible = launcher_model_visible_player_count(m);
  for (int32_t i = 0; i < n; ++i) {
    const DevicePadRow& row = rows[i];
    bool taken = false;
    for (int32_t other = 0; other < visible && !taken; ++other)
      taken = other != p && s.source[other] == kLauncherSourceGamepad && row_matches(m, other, row);
    const bool selected = s.source[p] == kLauncherSourceGamepad && row_matches(m, p, row);
    char label[96];
    std::snprintf(label, sizeof(label), "%s%s%s", row.label, row.connected ? "" : " ",
                  row.connected ? "" : tr("(disconnected)"));
    const bool enabled = !taken || (snes && row.connected);
    if (!enabled) ImGui::BeginDisabled();
    char id[32];
    std::snprintf(id, sizeof(id), "padrow%d", i);
    const bool chosen = text_selectable(label, id, selected) && enabled;
    if (!enabled) ImGui::EndDisabled();
    if (taken && enabled && ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", tr("Move this controller to this player. Its current player will be unassigned."));
    if (!chosen) continue;
    launcher_model_choose_source(m, p, kLauncherSourceGamepad, row.instance, row.label, row.guid);
    if (psx) {
      launcher_binds_apply_psx_pad_profile(m, p);
      launcher_binds_refresh(m);
    } else if (id_is(m, "n64")) {
      launcher_binds_refresh(m);
    } else if (snes) {
      launcher_binds_apply_snes_pad_profile(m, p + 1);
      launcher_binds_refresh(m);
    }
  }
  if (n == 0) {
    ImGui::BeginDisabled();
    ImGui::Selectable(tr("(no gamepad connected)"), false);
    ImGui::EndDisabled();
  }
}

namespace {

// Pressing a controller type: the PlayStation's labels follow a pointer device.
void choose_port_type(LauncherModel* m, int32_t port, int32_t index) {
  const bool had_pointer = launcher_model_port_type_pointer(m, port) != 0;
  launcher_model_set_port_type(m, port, index);
  if (id_is(m, "psx") && (had_pointer || launcher_model_port_type_pointer(m, port) != 0)) launcher_binds_refresh(m);
}

const LauncherTexture& pad_picture(const LauncherModel* m, int32_t port) {
  const LauncherSystemProfile* prof = m->profile;
  const LauncherTexture* pick = &g_pad_analog;
  if (!prof || !prof->pad_image)
    pick = &g_pad;
  else if ((m->settings.source[port] == kLauncherSourceKeyboard && prof->port_type_count <= 0) ||
           m->settings.port_type[port] == kLauncherPadDigital)
    pick = &g_pad_digital;
  // A profile without its own digital or analog picture shows the pad.
  return pick->name ? *pick : g_pad;
}

void player_title(const LauncherModel* m, int32_t port) {
  char title[40];
  if (port == 0 && m->host.netplay_offered && m->host.netplay)
    std::snprintf(title, sizeof(title), "%s %d / %s", tr("PLAYER"), np_guess_local_seat(m) + 1, tr("NETPLAY"));
  else
    std::snprintf(title, sizeof(title), "%s %d", tr("PLAYER"), port + 1);
  eyebrow_tracked(title);
}

const char* source_preview(const LauncherModel* m, int32_t port) {
  if (port == 0 && host_owns_source()) return host_source_preview();
  return tr(launcher_model_player_src_label(m, port));
}

bool source_live(const LauncherModel* m, int32_t port) {
  if (port == 0 && host_owns_source()) return host_selected_pad_live();
  return m->settings.source[port] != kLauncherSourceNone;
}

// The dot and "connected" / "not assigned", centred on a 32-high button.
void status_pair(const LauncherModel* m, const LauncherTheme& th, int32_t port, bool hollow_disconnected,
                 float centre_in) {
  const bool live = source_live(m, port);
  const char* text = hollow_disconnected ? "disconnected" : live ? "connected" : "not assigned";
  const float tw = ImGui::CalcTextSize(tr(text)).x;
  if (centre_in > 0) {
    const float offset = std::max(0.0f, (centre_in - (tw + 18)) / 2);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + offset);
  }
  // Placed by hand: the line's text offset from the button would push the
  // text below the dot.
  const float y = ImGui::GetCursorPosY();
  const float line = ImGui::GetTextLineHeight();
  ImGui::SetCursorPosY(y + (32 - line) / 2);
  const bool filled = live && !hollow_disconnected;
  draw_dot(filled, u32(th.good), u32(th.text_muted));
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddText(ImVec2(at.x, ImGui::GetWindowPos().y - ImGui::GetScrollY() + y + (32 - line) / 2),
                                      u32(filled ? th.good : th.text_muted), tr(text));
  ImGui::Dummy(ImVec2(tw, line));
  ImGui::SetCursorPosY(std::max(ImGui::GetCursorPosY(), y + 32 + ImGui::GetStyle().ItemSpacing.y));
}

void source_combo(LauncherModel* m, int32_t port, float width) {
  ImGui::SetNextItemWidth(width);
  if (ImGui::BeginCombo("##src", source_preview(m, port))) {
    draw_source_selectables(m, port);
    ImGui::EndCombo();
  }
}

void draw_fixed_card(LauncherModel* m, const LauncherTheme& th, int32_t port, bool tabbed) {
  const OstrelLauncherCFixedController* fixed = launcher_model_fixed_controller(m, port);
  ImGui::Dummy(ImVec2(0, th.spacing_sm));
  float w = ImGui::GetContentRegionAvail().x;
  if (!tabbed && port_holds_pak(m, port) && w >= 600 + th.spacing_md) w = (w - th.spacing_md) / 2;
  if (begin_fitted_child("fixed_controller", w)) {
    eyebrow_tracked(fixed->name);
    if (g_fixed_controller.name) {
      image_fit_centered(g_fixed_controller, 120, 78, ImGui::GetContentRegionAvail().x);
      ImGui::Dummy(ImVec2(0, 6));
    }
  }
  end_fitted_child();
}

void draw_tabbed_layout(LauncherModel* m, const LauncherTheme& th, int32_t port) {
  begin_plain_child("pc_tab", ImGui::GetContentRegionAvail().x);
  char id[16];
  std::snprintf(id, sizeof(id), "player%d", port);
  if (begin_fitted_child(id, 0)) {
    player_title(m, port);
    float width = ImGui::GetContentRegionAvail().x;
    const bool wide = width >= 480;
    const float top = ImGui::GetCursorPosY();
    float picture_bottom = top;
    if (wide) {
      const LauncherTexture& pic = pad_picture(m, port);
      image_fit_centered(pic, 132, 86, 132);
      picture_bottom = ImGui::GetCursorPosY();
      ImGui::SetCursorPos(ImVec2(ImGui::GetCursorPosX() + 150, top));
      ImGui::BeginGroup();
      width -= 150;
    } else {
      image_fit_centered(pad_picture(m, port), 120, 78, width);
      ImGui::Dummy(ImVec2(0, 6));
    }
    LauncherPortType types[12];
    const int32_t type_count = std::min(launcher_model_port_types(m, types, 12), 12);
    float type_w = 0;
    if (type_count > 0) {
      if (wide) {
        float widest = 0;
        for (int32_t i = 0; i < type_count; ++i)
          widest = std::max(widest, ImGui::CalcTextSize(tr(types[i].label ? types[i].label : "")).x);
        const ImGuiStyle& st = ImGui::GetStyle();
        const float needed = widest + ImGui::GetFrameHeight() + 2 * st.FramePadding.x + 2 * st.WindowPadding.x;
        type_w = std::max(150.0f, std::min((width - th.spacing_sm) / 2, needed));
      } else {
        type_w = 0.4f * (width - th.spacing_sm);
      }
    }
    const float x0 = ImGui::GetCursorPosX();
    if (type_count > 0) {
      ImGui::TextColored(col(th.text_muted), "%s", tr("Type"));
      ImGui::SameLine(x0 + type_w + th.spacing_sm);
    }
    ImGui::TextColored(col(th.text_muted), "%s", tr("Input"));
    if (type_count > 0) {
      pad_mode_combo(m, port, type_w);
      ImGui::SameLine(0, th.spacing_sm);
    }
    const float rest = width - (type_count > 0 ? type_w + th.spacing_sm : 0);
    source_combo(m, port, wide ? std::min(300.0f, rest) : rest);
    ImGui::Dummy(ImVec2(0, 6));
    const float button_w = wide ? 150 : (width - th.spacing_sm) / 2;
    if (ImGui::Button(tr("Configure"), ImVec2(button_w, 32))) launcher_model_open_config(m, port);
    ImGui::SameLine(0, wide ? 16 : th.spacing_sm);
    status_pair(m, th, port, false, wide ? 0 : button_w);
    if (port_holds_pak(m, port)) {
      ImGui::Dummy(ImVec2(0, 6));
      pak_kind_picker(m, port, width);
    }
    if (wide) {
      ImGui::EndGroup();
      if (ImGui::GetCursorPosY() < picture_bottom) ImGui::SetCursorPosY(picture_bottom);
    }
  }
  end_fitted_child();
  end_fitted_child();
}

void type_buttons(LauncherModel* m, const LauncherTheme& th, int32_t port) {
  LauncherPortType types[12];
  const int32_t n = std::min(launcher_model_port_types(m, types, 12), 12);
  if (n < 2) return;
  const float content = ImGui::GetContentRegionAvail().x;
  const float w = (content - 4 * float(n - 1)) / float(n);
  const int32_t current = launcher_model_port_type_index(m, port);
  for (int32_t i = 0; i < n; ++i) {
    if (i) ImGui::SameLine(0, 4);
    ImGui::PushID(i);
    const char* why = launcher_model_port_type_unavailable(m, port, i);
    const bool selected = i == current;
    const KvqColor& fill = selected ? th.accent : th.control;
    ImGui::PushStyleColor(ImGuiCol_Button, col(fill));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, col(selected ? th.accent : th.control_hovered));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, col(th.accent));
    ImGui::PushStyleColor(ImGuiCol_Text, col(why ? th.text_muted : selected ? th.accent_text : th.text));
    if (why) ImGui::BeginDisabled();
    const bool pressed = text_button(tr(types[i].label ? types[i].label : ""), "type", ImVec2(w, 28));
    if (why) ImGui::EndDisabled();
    ImGui::PopStyleColor(4);
    if (why)
      tooltip_while_hovered(tr(why));
    else if (types[i].help && ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", tr(types[i].help));
    if (pressed && !why) choose_port_type(m, port, i);
    ImGui::PopID();
  }
  ImGui::Dummy(ImVec2(0, 6));
}

bool hollow_when_unplugged(const LauncherModel* m, int32_t port) {
  const char* id = profile_id(m);
  const bool console = lps_streq_ci(id, "saturn") || lps_streq_ci(id, "sega saturn") || on_wii(m) || on_gamecube(m);
  return console && m->settings.source[port] == kLauncherSourceGamepad && m->settings.pad_instance[port] == 0;
}

void draw_card_layout(LauncherModel* m, const LauncherTheme& th, int32_t port, bool tabs_shown) {
  const bool open = begin_plain_child("pc", 0);
  if (open) {
    if (tabs_shown) ImGui::Dummy(ImVec2(0, th.spacing_sm));
    const float avail = ImGui::GetContentRegionAvail().x;
    const bool pak = port_holds_pak(m, port);
    const bool beside = pak && avail >= 600 + th.spacing_md;
    const float card_w = beside ? (avail - th.spacing_md) / 2 : avail;
    char id[16];
    std::snprintf(id, sizeof(id), "player%d", port);
    if (begin_fitted_child(id, card_w)) {
      player_title(m, port);
      const float content = ImGui::GetContentRegionAvail().x;
      const LauncherTexture& pic = pad_picture(m, port);
      const bool prepares = m->host.prepare_image || m->host.prepare_image_report;
      if (!(prepares && !pic.name)) {
        image_fit_centered(pic, 120, 78, content);
        ImGui::Dummy(ImVec2(0, 6));
      }
      type_buttons(m, th, port);
      source_combo(m, port, content);
      if (port == 0 && launcher_model_mouse_pair_port(m) != 0) {
        const int32_t current = launcher_model_mouse_pair_port(m);
        const char* items[] = {"Mouse in port 1", "Mouse in port 2"};
        ImGui::SetNextItemWidth(content);
        if (ImGui::BeginCombo("##mouse_port", tr(items[current == 2 ? 1 : 0]))) {
          for (int32_t k = 0; k < 2; ++k)
            if (ImGui::Selectable(tr(items[k]), current == k + 1)) launcher_model_set_mouse_pair_port(m, k + 1);
          ImGui::EndCombo();
        }
      }
      ImGui::Dummy(ImVec2(0, 4));
      const float half = (content - th.spacing_sm) / 2;
      if (ImGui::Button(tr("Configure"), ImVec2(half, 32))) launcher_model_open_config(m, port);
      ImGui::SameLine(0, th.spacing_sm);
      status_pair(m, th, port, hollow_when_unplugged(m, port), half);
      if (pak) {
        ImGui::Dummy(ImVec2(0, 6));
        pak_kind_picker(m, port, content);
      }
    }
    end_fitted_child();
    if (pak && pak_kind_has_body(m, port)) {
      if (beside)
        ImGui::SameLine(0, th.spacing_md);
      else
        ImGui::Dummy(ImVec2(0, th.spacing_md));
      draw_pak_card(m, &th, port, card_w);
    }
  }
  end_fitted_child();
}

const char* file_name_of(const char* path) {
  const char* name = path;
  for (const char* c = path; *c; ++c)
    if (*c == '/' || *c == '\\') name = c + 1;
  return name;
}

void draw_peripherals(LauncherModel* m, const LauncherTheme& th) {
  OstrelLauncherCPeripheral* rows = m->host.peripherals;
  const int32_t count = m->host.peripheral_count;
  if (!rows || count <= 0 || !m->host.set_peripheral) return;
  ImGui::Dummy(ImVec2(0, th.spacing_md));
  if (begin_fitted_child("peripherals", 0)) {
    const char* title = m->host.peripherals_title && m->host.peripherals_title[0] ? m->host.peripherals_title
                                                                                   : "Peripherals";
    ImGui::TextColored(col(th.accent), "%s", tr(title));
    const bool prepares = m->host.prepare_image || m->host.prepare_image_report;
    for (int32_t r = 0; r < count; ++r) {
      OstrelLauncherCPeripheral& row = rows[r];
      if (!row.choices || row.choice_count <= 0) continue;
      ImGui::PushID(r);
      ImGui::Separator();
      const char* label = row.label ? row.label : "Device";
      if (prepares) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(tr(label));
        ImGui::SameLine(64);
      } else {
        ImGui::TextUnformatted(tr(label));
      }
      const OstrelLauncherCPeripheralConfig config = row.applied;
      const int32_t current = config.choice >= 0 && config.choice < row.choice_count ? config.choice : 0;
      ImGui::SetNextItemWidth(-1);
      if (ImGui::BeginCombo("##kind", tr(row.choices[current].label ? row.choices[current].label : ""))) {
        for (int32_t c = 0; c < row.choice_count; ++c) {
          ImGui::PushID(c);
          if (ImGui::Selectable(tr(row.choices[c].label ? row.choices[c].label : ""), c == current)) {
            OstrelLauncherCPeripheralConfig next = config;
            next.choice = c;
            const bool needs = row.choices[c].needs_image != 0;
            if (!needs) next.image_path[0] = 0;
            if (!needs || next.image_path[0]) {
              launcher_model_set_peripheral(m, r, &next);
            } else {
              next.read_only = 1;
              request_peripheral_image(m, r, next);
            }
          }
          ImGui::PopID();
        }
        ImGui::EndCombo();
      }
      const OstrelLauncherCPeripheralConfig now = row.applied;
      const int32_t shown = now.choice >= 0 && now.choice < row.choice_count ? now.choice : 0;
      if (row.choices[shown].needs_image) {
        ImGui::PushTextWrapPos(0);
        ImGui::TextUnformatted(file_name_of(now.image_path));
        ImGui::PopTextWrapPos();
        bool read_only = now.read_only != 0;
        if (ImGui::Checkbox(tr("Read only"), &read_only)) {
          OstrelLauncherCPeripheralConfig next = now;
          next.read_only = read_only ? 1 : 0;
          launcher_model_set_peripheral(m, r, &next);
        }
        if (ImGui::Button(tr("Change image..."))) request_peripheral_image(m, r, now);
        ImGui::SameLine();
        if (ImGui::Button(tr("Eject"))) {
          OstrelLauncherCPeripheralConfig next{};
          next.read_only = now.read_only;
          launcher_model_set_peripheral(m, r, &next);
        }
      }
      char hint[sizeof(row.host_text)];
      fixed_text_copy(hint, row.host_text);
      ImGui::PushTextWrapPos(0);
      if (hint[0] && (!prepares || (shown != 0 && !strstr(hint, "connects at launch"))))
        ImGui::TextColored(col(th.text_muted), "%s", hint);
      if (row.error[0]) ImGui::TextColored(col(th.warn), "%.*s", int(sizeof(row.error)), row.error);
      ImGui::PopTextWrapPos();
      ImGui::PopID();
    }
  }
  end_fitted_child();
}

}  // namespace

void pad_mode_combo(LauncherModel* m, int32_t port, float width) {
  if (!m) return;
  LauncherPortType types[12];
  const int32_t n = std::min(launcher_model_port_types(m, types, 12), 12);
  const int32_t current = launcher_model_port_type_index(m, port);
  const bool locked = n <= 1;
  ImGui::SetNextItemWidth(width);
  if (locked) ImGui::BeginDisabled();
  if (ImGui::BeginCombo("##padmode", tr(launcher_model_port_type_label(m, port)))) {
    for (int32_t i = 0; i < n; ++i) {
      ImGui::PushID(i);
      const char* why = launcher_model_port_type_unavailable(m, port, i);
      if (why) ImGui::BeginDisabled();
      if (ImGui::Selectable(tr(types[i].label ? types[i].label : ""), i == current) && !why)
        choose_port_type(m, port, i);
      if (why) ImGui::EndDisabled();
      if (i == current) ImGui::SetItemDefaultFocus();
      if (why)
        tooltip_while_hovered(tr(why));
      else if (types[i].help && ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", tr(types[i].help));
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  if (locked) ImGui::EndDisabled();
  if (locked && current >= 0 && current < n && types[current].help) tooltip_while_hovered(tr(types[current].help));
}

int32_t np_guess_local_seat(const LauncherModel* m) {
  if (!m || !m->host.netplay_offered || !m->host.netplay) return 0;
  const OstrelLauncherCNetplayCallbacks* cb = m->host.netplay;
  if (!cb->member_count || !cb->member_at) return 0;
  const int32_t members = cb->member_count(cb->user);
  for (int32_t i = 0; i < members; ++i) {
    OstrelLauncherCNetplayMember member{};
    if (cb->member_at(cb->user, i, &member) && member.local) return member.seat >= 0 ? member.seat : i;
  }
  const char* name = m->settings.netplay_name;
  if (!name[0] && cb->default_player_name) name = cb->default_player_name(cb->user);
  if (!name || !name[0]) return 0;
  for (int32_t i = 0; i < members; ++i) {
    OstrelLauncherCNetplayMember member{};
    member.name[sizeof(member.name) - 1] = 0;
    if (cb->member_at(cb->user, i, &member) && strncmp(member.name, name, sizeof(member.name) - 1) == 0)
      return member.seat >= 0 ? member.seat : i;
  }
  return 0;
}

void peripheral_image_picked(LauncherModel* m, int32_t row, OstrelLauncherCPeripheralConfig config,
                             const char* path) {
  if (!m || !path) return;
  if (strlen(path) >= sizeof(config.image_path)) {
    if (m->host.peripherals && row >= 0 && row < m->host.peripheral_count)
      fixed_text_copy(m->host.peripherals[row].error, "The image path is too long.");
    return;
  }
  fixed_text_copy(config.image_path, path);
  launcher_model_set_peripheral(m, row, &config);
}

void request_peripheral_image(LauncherModel* m, int32_t row, const OstrelLauncherCPeripheralConfig& config) {
  PickRequest req;
  req.kind = kPickOpen;
  req.title = "Mount storage image";
  req.patterns = {"*.img", "*.raw", "*.bin", "*.sd"};
  req.filter_description = "Raw storage image (.img, .raw, .bin, .sd)";
  req.start_path = config.image_path;
  req.on_pick = [m, row, config](const char* path) { peripheral_image_picked(m, row, config, path); };
  ui_pick(m, std::move(req));
}

void panel_controller_draw(LauncherModel* m, const LauncherTheme* theme) {
  if (!m) return;
  const LauncherTheme& th = theme_or_current(theme);
  ImGui::PushID("devices");
  if (!m->host.player_tabs_hidden) {
    const int32_t tabs = launcher_model_player_tabs(m);
    int32_t port = launcher_model_controller_port(m, 0);
    if (tabs > 0) {
      int32_t ports[8] = {};
      bool marks[8] = {};
      const int32_t n = std::min(tabs, 8);
      for (int32_t t = 0; t < n; ++t) {
        ports[t] = std::max(launcher_model_controller_port(m, t), 0);
        marks[t] = launcher_model_fixed_controller(m, ports[t]) ||
                   m->settings.source[ports[t]] != kLauncherSourceNone;
      }
      const int32_t selected = launcher_model_player_tab(m);
      const int32_t chosen = ovu_player_tabs(n, selected, marks, ImGui::GetContentRegionAvail().x,
                                             dash_tabs_look(&th), tr("Player"), ports);
      if (chosen != selected) launcher_model_set_player_tab(m, chosen);
      port = ports[std::clamp(launcher_model_player_tab(m), 0, n - 1)];
    }
    port = std::clamp(port, 0, 7);
    if (launcher_model_fixed_controller(m, port))
      draw_fixed_card(m, th, port, launcher_model_dashboard_tabbed(m));
    else if (launcher_model_dashboard_tabbed(m))
      draw_tabbed_layout(m, th, port);
    else
      draw_card_layout(m, th, port, tabs > 0);
  }
  draw_peripherals(m, th);
  ImGui::PopID();
}
