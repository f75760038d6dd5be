/*
 * Decides which input source and which controller type each player's port has, and matches saved
 * gamepads to the connected ones. Most changes of source go through launcher_model_set_source,
 * which updates the source, the remembered pointer kind, the pad's seat and texts, and the port
 * type together. The list of selectable types is rebuilt from the profile and host flags on each
 * query, so an index holds only while those stay the same. Syncing pads looks for the saved seat
 * first and then for a single unambiguous match. One-player psx games with a mouse on offer get
 * extra rules that pair a mouse in one port with another source in the other.
 */
#include "launcher/model/devices/ports_sources.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/fixed_text.h"
#include "launcher/model/devices/cards_paks.h"

namespace {

constexpr int32_t kPortTypeMax = 12;
// Indexed by source kind; valid_kind keeps the index within 0 to 4, and both pointer kinds read as
// "Mouse".
constexpr const char* kSrcNames[] = {"None", "Keyboard", "Gamepad", "Mouse", "Mouse"};
// Stands in as the identity of a pad that reports none. match_pad finds such a pad by its seat and
// not by searching.
constexpr char kManual[] = "manual";
constexpr char kNoLabel[] = "\xE2\x80\x94";  // an em dash
constexpr char kChooseDevice[] = "Gamepad (choose device)";

bool profile_is(const LauncherModel* m, const char* id) { return m->profile && strcmp(m->profile->id, id) == 0; }

int32_t player_index(int32_t player) { return std::clamp(player, 0, 7); }

// A seat is the pad's id + 1; an id with no seat of its own is none.
int32_t seat_of(int64_t pad_id) { return pad_id >= 0 && pad_id < INT32_MAX ? int32_t(pad_id + 1) : 0; }

bool types_offered(const LauncherModel* m) { return m->host.port_types_offered; }
bool types_switchable(const LauncherModel* m) { return m->host.port_types_offered && m->host.port_type_choice; }
bool has_type_table(const LauncherModel* m) { return m->profile && m->profile->port_types && m->profile->port_type_count > 0; }

// Null when the profile has no table or the table lacks the id; otherwise a pointer into the
// profile's own rows.
const LauncherProfilePortType* table_type(const LauncherModel* m, int32_t id) {
  if (!has_type_table(m)) return nullptr;
  for (int32_t i = 0; i < m->profile->port_type_count; ++i)
    if (m->profile->port_types[i].id == id) return &m->profile->port_types[i];
  return nullptr;
}

// Turns a requested or stored kind into one that can be used now: out-of-range values are clamped
// to 0..4, and a pointer kind the game or host does not offer becomes none.
int32_t valid_kind(const LauncherModel* m, int32_t kind) {
  kind = std::clamp(kind, 0, 4);
  if (kind == kLauncherSourceMouse && !launcher_model_mouse_source_available(m)) return kLauncherSourceNone;
  if (kind == kLauncherSourceLightGun && !launcher_model_guncon_source_available(m)) return kLauncherSourceNone;
  return kind;
}

bool is_pointer_source(int32_t kind) { return kind == kLauncherSourceMouse || kind == kLauncherSourceLightGun; }

// A fixed-size list that still counts what it could not hold: after 14 adds, count is 12 and total
// is 14. Loops over entries must stop at count.
struct PortTypeList {
  LauncherPortType entries[kPortTypeMax];
  int32_t count = 0;
  int32_t total = 0;
  void add(int32_t id, int32_t pointer, const char* label, const char* help) {
    if (count < kPortTypeMax) entries[count++] = {id, pointer, label, help};
    ++total;
  }
};

// The fixed pad mode's own label.
void add_locked_type(const LauncherModel* m, PortTypeList& list) {
  // The label comes from the first source that knows the mode: the profile's locked modes, NeGcon,
  // the type table, then a generic name.
  const int32_t mode = m->host.default_port_type;
  const LauncherSystemProfile* p = m->profile;
  for (int32_t i = 0; p && p->locked_pad_modes && i < p->locked_pad_mode_count; ++i) {
    if (p->locked_pad_modes[i].mode == mode) {
      list.add(mode, 0, p->locked_pad_modes[i].label, p->locked_pad_modes[i].help);
      return;
    }
  }
  if (mode == kLauncherPadNegcon && launcher_model_negcon_mode_available(m)) {
    list.add(mode, 0, "NeGcon", nullptr);
  } else if (const LauncherProfilePortType* row = table_type(m, mode)) {
    list.add(mode, 0, row->label, row->help);
  } else {
    list.add(mode, 0, mode == 2 ? "D-Pad" : mode == 1 ? "Analog" : kNoLabel, nullptr);
  }
}

// Builds the choices in display order, pad types before pointer devices. Pointer entries carry id
// -1 and a non-zero pointer_kind, which is how the rest of the code tells them from pad modes. A
// host with a fixed type gets that one pad entry instead of a choice.
PortTypeList port_type_list(const LauncherModel* m) {
  PortTypeList list;
  const bool psx = profile_is(m, "psx");
  if (types_switchable(m)) {
    if (has_type_table(m)) {
      for (int32_t i = 0; i < m->profile->port_type_count; ++i) {
        const LauncherProfilePortType& row = m->profile->port_types[i];
        list.add(row.id, 0, row.label, row.help);
      }
    } else {
      list.add(kLauncherPadAnalog, 0, "Analog", nullptr);
      list.add(kLauncherPadDigital, 0, "D-Pad", nullptr);
    }
    if (psx && m->host.analog_hold_offered)
      list.add(kLauncherPadAnalogHold, 0, "DualShock (Analog)", "DualShock held in analog mode; F3 does not switch it.");
    if (psx && m->host.negcon_offered)
      list.add(kLauncherPadNegcon, 0, "NeGcon", "Namco neGcon racing pad; twist with the left stick.");
  } else if (types_offered(m)) {
    add_locked_type(m, list);
  }
  if (psx && m->host.psx_mouse_offered)
    list.add(-1, kLauncherSourceMouse, "PS1 Mouse", "Sony PS1 Mouse, driven by your mouse.");
  if (psx && m->host.guncon_offered)
    list.add(-1, kLauncherSourceLightGun, "GunCon", "Namco GunCon, aimed and fired with your mouse.");
  return list;
}

bool mouse_pairing(const LauncherModel* m) { return launcher_model_mouse_pair_available(m); }

// Finds the first other visible player whose source uses the mouse, or -1, so that two ports do
// not claim the one pointer.
int32_t pointer_holder(const LauncherModel* m, int32_t player) {
  const int32_t visible = launcher_model_visible_player_count(m);
  for (int32_t other = 0; other < visible; ++other) {
    if (other == player || !is_pointer_source(m->settings.source[other])) continue;
    // While pairing is possible, player 1 is not blocked by player 2, because
    // launcher_model_set_port_type releases player 2's pointer first. The reverse does not hold:
    // player 2 is still blocked by player 1.
    if (mouse_pairing(m) && player == 0 && other == 1) continue;
    return other;
  }
  return -1;
}

// A keyboard has no sticks: without a type table it plays the D-Pad.
void follow_source_mode(LauncherModel* m, int32_t p, int32_t kind) {
  // NeGcon survives a change of source; the other modes are overwritten when a keyboard or gamepad
  // is picked.
  if (!types_switchable(m) || has_type_table(m) || m->settings.port_type[p] == kLauncherPadNegcon) return;
  if (kind == kLauncherSourceKeyboard) m->settings.port_type[p] = kLauncherPadDigital;
  if (kind == kLauncherSourceGamepad) m->settings.port_type[p] = kLauncherPadAnalog;
}

// Forgets the pad a player had, saved and live data alike, but leaves the source itself for the
// caller to set.
void clear_pad(LauncherModel* m, int32_t p) {
  OstrelLauncherCSettings& s = m->settings;
  s.pad_identity[p][0] = 0;
  s.pad_name[p][0] = 0;
  m->pad_matched[p] = 0;
  s.pad_instance[p] = 0;
  m->pad_label[p][0] = 0;
  s.pad_guid[p][0] = 0;
}

// Swaps bytes through a temporary so that whole char arrays work as well as numbers; the type must
// be trivially copyable.
template <typename T>
void swap_field(T& a, T& b) {
  T t;
  memcpy(&t, &a, sizeof(T));
  memcpy(&a, &b, sizeof(T));
  memcpy(&b, &t, sizeof(T));
}

// Saved names and identities stay with their players.
void swap_first_players(LauncherModel* m) {
  OstrelLauncherCSettings& s = m->settings;
  swap_field(s.source[0], s.source[1]);
  swap_field(s.port_type[0], s.port_type[1]);
  swap_field(s.deadzone_pct[0], s.deadzone_pct[1]);
  // The remembered pointer moves with the source; otherwise an idle port would show the device of
  // the other one.
  swap_field(m->pointer_kind[0], m->pointer_kind[1]);
  swap_field(s.pad_guid[0], s.pad_guid[1]);
  swap_field(m->pad_label[0], m->pad_label[1]);
  swap_field(m->pad_matched[0], m->pad_matched[1]);
  swap_field(s.pad_instance[0], s.pad_instance[1]);
}

// Repairs a stored mode that this game or host does not offer. The two special modes stay while
// they are available, an unknown table id falls back to the table's first row, and without a table
// the result is D-Pad or Analog.
void normalize_pad_mode(LauncherModel* m, int32_t p) {
  int32_t& mode = m->settings.port_type[p];
  if (!types_switchable(m)) return;
  if ((mode == kLauncherPadNegcon && launcher_model_negcon_mode_available(m)) ||
      (mode == kLauncherPadAnalogHold && launcher_model_analog_hold_mode_available(m)))
    return;
  if (has_type_table(m)) {
    if (!table_type(m, mode)) mode = m->profile->port_types[0].id;
    return;
  }
  // A keyboard is given the D-Pad whatever was stored. For other sources, values from
  // kLauncherPadDigital upward become the D-Pad and lower ones Analog.
  mode = m->settings.source[p] == kLauncherSourceKeyboard || mode >= kLauncherPadDigital ? kLauncherPadDigital
                                                                                          : kLauncherPadAnalog;
}

// How many of the connected pads carry `name`, up to and including `upto`.
int32_t same_name_count(const LauncherGamepadInfo* pads, int32_t count, const char* name, int32_t upto, int32_t* nth) {
  // The return value covers the whole array, while *nth is the rank of the pad at `upto`. For
  // names A, B, A and `upto` 0 the result is 2 and *nth is 1; *nth is not written if that pad has
  // another name.
  int32_t total = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (strcmp(pads[i].name, name) != 0) continue;
    ++total;
    if (i == upto) *nth = total;
  }
  return total;
}

// Working state of a single sync. A pad marked in taken is skipped for later players, so one
// device is not matched twice.
struct SyncState {
  const LauncherGamepadInfo* pads;
  int32_t count;
  bool taken[kLauncherGamepadMax] = {};
};

// An empty saved GUID or identity places no demand on the pad. With identity_wildcard a saved
// "manual" is accepted as well, which match_pad allows when the seat already points at the pad.
bool pad_fits(const LauncherModel* m, int32_t p, const LauncherGamepadInfo& pad, bool identity_wildcard) {
  const char* guid = m->settings.pad_guid[p];
  const char* identity = m->settings.pad_identity[p];
  if (guid[0] && strcmp(pad.guid, guid) != 0) return false;
  if (identity[0] && !(identity_wildcard && strcmp(identity, kManual) == 0) && strcmp(pad.identity, identity) != 0)
    return false;
  return true;
}

// Tells whether another visible gamepad player has saved the same non-empty GUID, in which case
// the GUID alone cannot decide who owns a pad.
bool guid_shared(const LauncherModel* m, int32_t p, int32_t visible) {
  const char* guid = m->settings.pad_guid[p];
  if (!guid[0]) return false;
  for (int32_t other = 0; other < visible; ++other)
    if (other != p && m->settings.source[other] == kLauncherSourceGamepad && strcmp(m->settings.pad_guid[other], guid) == 0)
      return true;
  return false;
}

// Returns the index of the pad that belongs to the player, or -1. The saved seat is tried first,
// then a search by GUID and identity that must give exactly one candidate.
int32_t match_pad(const LauncherModel* m, int32_t p, const SyncState& state, int32_t visible) {
  const OstrelLauncherCSettings& s = m->settings;
  const int32_t seat = s.pad_instance[p];
  const char* identity = s.pad_identity[p];
  if (seat > 0) {
    for (int32_t i = 0; i < state.count; ++i)
      if (!state.taken[i] && int64_t(state.pads[i].instance_id) == int64_t(seat) - 1 && pad_fits(m, p, state.pads[i], true))
        return i;
  }
  // Without a real identity a lost seat is not replaced by a lookalike: a "manual" pad, or one
  // with a seat but no identity, stays unmatched.
  if (strcmp(identity, kManual) == 0 || (seat > 0 && !identity[0])) return -1;
  if (seat <= 0 && !identity[0] && guid_shared(m, p, visible)) return -1;
  int32_t found = -1;
  for (int32_t i = 0; i < state.count; ++i) {
    if (state.taken[i] || !pad_fits(m, p, state.pads[i], false)) continue;
    // Two fitting pads are ambiguous, so neither is taken. A player with nothing saved therefore
    // gets a pad when exactly one is still free.
    if (found >= 0) return -1;
    found = i;
  }
  return found;
}

void take_match(LauncherModel* m, int32_t p, const SyncState& state, int32_t i) {
  OstrelLauncherCSettings& s = m->settings;
  const LauncherGamepadInfo& pad = state.pads[i];
  m->pad_matched[p] = seat_of(pad.instance_id);
  s.pad_instance[p] = seat_of(pad.instance_id);
  // An identity already saved is kept; an empty one is filled in, so that the next sync has more
  // than the GUID to go by.
  if (!s.pad_identity[p][0]) fixed_text_copy(s.pad_identity[p], pad.identity[0] ? pad.identity : kManual);
  fixed_text_copy(s.pad_name[p], pad.name);
  int32_t nth = 0;
  const char* name = pad.name[0] ? pad.name : "Gamepad";
  std::string label = name;
  // Counted by the reported name, so two pads without a name become "Gamepad (1)" and "Gamepad
  // (2)".
  if (same_name_count(state.pads, state.count, pad.name, i, &nth) > 1) {
    // The number tells same-named pads apart, so a long name gives way to it
    // (cut where no UTF-8 character is split).
    const std::string suffix = " (" + std::to_string(nth) + ")";
    // Leaves room for the suffix and the terminator: in a 64-byte label with " (2)", 64 - 1 - 4
    // keeps at most 59 bytes of the name.
    size_t keep = std::min(label.size(), sizeof(m->pad_label[p]) - 1 - suffix.size());
    while (keep > 0 && keep < label.size() && (uint8_t(label[keep]) & 0xC0) == 0x80) --keep;
    label = label.substr(0, keep) + suffix;
  }
  fixed_text_copy(m->pad_label[p], label.c_str());
}

bool peripheral_config_valid(const OstrelLauncherCPeripheral& row, const OstrelLauncherCPeripheralConfig& config) {
  if (!row.choices || row.choice_count < 1 || config.choice < 0 || config.choice >= row.choice_count) return false;
  // The terminator is looked for inside the array before the path is used as text, so an
  // unterminated path is rejected.
  const void* end = memchr(config.image_path, 0, sizeof(config.image_path));
  if (!end) return false;
  return !row.choices[config.choice].needs_image || config.image_path[0];
}

}  // namespace

void lm_normalize_port_types(LauncherModel* model) {
  if (!model || !types_offered(model)) return;
  // Covers all eight stored players, including those the current game does not show. With a fixed
  // type each one simply gets the host's default.
  for (int32_t p = 0; p < 8; ++p) {
    if (types_switchable(model))
      normalize_pad_mode(model, p);
    else
      model->settings.port_type[p] = model->host.default_port_type;
  }
}

bool launcher_model_source_is_pointer(int32_t kind) { return is_pointer_source(kind); }

bool launcher_model_mouse_source_available(const LauncherModel* model) {
  return model && profile_is(model, "psx") && model->host.psx_mouse_offered;
}

bool launcher_model_guncon_source_available(const LauncherModel* model) {
  return model && profile_is(model, "psx") && model->host.guncon_offered;
}

// Returns how many types exist, which can exceed both the capacity and the 12 the list holds, so
// callers must not read that many entries blindly. Null entries asks for the number alone.
int32_t launcher_model_port_types(const LauncherModel* model, LauncherPortType* entries, int32_t capacity) {
  if (!model) return 0;
  const PortTypeList list = port_type_list(model);
  if (entries) {
    const int32_t written = std::min({capacity, list.count});
    for (int32_t i = 0; i < written; ++i) entries[i] = list.entries[i];
  }
  return list.total;
}

// The pointer device a port shows, or 0. An unassigned port keeps showing the pointer it had last,
// as long as that device is still offered; this lets cycling the source switch it back on.
int32_t launcher_model_port_type_pointer(const LauncherModel* model, int32_t player) {
  if (!model) return 0;
  const int32_t p = player_index(player);
  const int32_t source = model->settings.source[p];
  if (is_pointer_source(source)) return valid_kind(model, source) == source ? source : 0;
  const int32_t kept = model->pointer_kind[p];
  if (source == kLauncherSourceNone && is_pointer_source(kept) && valid_kind(model, kept) == kept) return kept;
  return 0;
}

// Position of the player's current type in the list from port_type_list, or -1 when nothing fits.
// A pointer device takes precedence over the stored pad mode.
int32_t launcher_model_port_type_index(const LauncherModel* model, int32_t player) {
  if (!model) return -1;
  const int32_t p = player_index(player);
  const PortTypeList list = port_type_list(model);
  if (const int32_t pointer = launcher_model_port_type_pointer(model, p)) {
    for (int32_t i = 0; i < list.count; ++i)
      if (list.entries[i].pointer_kind == pointer) return i;
    return -1;
  }
  if (!types_offered(model)) return -1;
  // A fixed type is added before any pointer device, so it can only be entry 0.
  if (!types_switchable(model)) return list.count > 0 && list.entries[0].pointer_kind == 0 ? 0 : -1;
  int32_t mode = model->settings.port_type[p];
  // Shown as the D-Pad without changing the setting, in line with the rule that a keyboard has no
  // sticks.
  if (model->settings.source[p] == kLauncherSourceKeyboard && mode == kLauncherPadAnalog && !has_type_table(model))
    mode = kLauncherPadDigital;
  for (int32_t i = 0; i < list.count; ++i)
    if (list.entries[i].pointer_kind == 0 && list.entries[i].id == mode) return i;
  return -1;
}

const char* launcher_model_port_type_label(const LauncherModel* model, int32_t player) {
  const int32_t index = launcher_model_port_type_index(model, player);
  if (index < 0) return kNoLabel;
  // The list is rebuilt from the same unchanged model, so the index found above is valid in it.
  const PortTypeList list = port_type_list(model);
  return list.entries[index].label ? list.entries[index].label : kNoLabel;
}

bool launcher_model_pointer_free_for(const LauncherModel* model, int32_t player) {
  return model && pointer_holder(model, player_index(player)) < 0;
}

// Null means the type can be chosen; otherwise the text says why not. The message about the mouse
// lives in one static buffer that the next such message overwrites, so callers that keep it must
// copy it.
const char* launcher_model_port_type_unavailable(const LauncherModel* model, int32_t player, int32_t index) {
  static char s_reason[96];
  if (!model) return nullptr;
  const int32_t p = player_index(player);
  const PortTypeList list = port_type_list(model);
  if (index < 0 || index >= list.count) return "Not offered for this game.";
  const LauncherPortType& entry = list.entries[index];
  if (entry.pointer_kind) {
    const int32_t holder = pointer_holder(model, p);
    if (holder < 0) return nullptr;
    const bool gun = model->settings.source[holder] == kLauncherSourceLightGun;
    snprintf(s_reason, sizeof(s_reason), "Player %d's %s already uses the mouse.", holder + 1,
             gun ? "GunCon" : "PS1 Mouse");
    return s_reason;
  }
  if (entry.id == kLauncherPadAnalog && model->settings.source[p] == kLauncherSourceKeyboard &&
      types_switchable(model) && !has_type_table(model))
    return "A keyboard has no analog sticks.";
  return nullptr;
}

bool launcher_model_mouse_pair_available(const LauncherModel* model) {
  return model && profile_is(model, "psx") && model->host.psx_mouse_offered && model->player_count == 1;
}

// The port number, 1 or 2, that holds the mouse, or 0 when no port does or pairing is not
// possible. Port 1 wins if both hold one.
int32_t launcher_model_mouse_pair_port(const LauncherModel* model) {
  if (!launcher_model_mouse_pair_available(model)) return 0;
  if (model->settings.source[0] == kLauncherSourceMouse) return 1;
  if (model->settings.source[1] == kLauncherSourceMouse) return 2;
  return 0;
}

// The zero-based player opposite the mouse: mouse in port 1 gives 1, in port 2 gives 0, and no
// mouse gives -1.
int32_t launcher_model_mouse_pair_pad_seat(const LauncherModel* model) {
  const int32_t port = launcher_model_mouse_pair_port(model);
  return port == 1 ? 1 : port == 2 ? 0 : -1;
}

int32_t launcher_model_active_button_count(const LauncherModel* model, int32_t player) {
  if (!model) return 0;
  // Twelve rows are assumed without a profile. A matching row of the type table replaces the
  // profile's number, and the extra buttons are added before the clamp.
  int32_t rows = model->profile ? model->profile->button_count : 12;
  if (const LauncherProfilePortType* type = table_type(model, model->settings.port_type[player_index(player)]))
    rows = type->button_count;
  return std::clamp(rows + model->extra_button_count, 0, kLauncherButtonMax);
}

// Rows run through the profile's buttons first and the extra buttons after them: with 12 profile
// buttons, row 13 is extra button 1. A row beyond both, or one without a label, gives "?".
const char* launcher_model_button_label(const LauncherModel* model, int32_t row) {
  if (!model || row < 0) return "?";
  const int32_t buttons = model->profile ? model->profile->button_count : 0;
  const char* label = nullptr;
  if (row < buttons)
    label = model->profile->buttons[row].label;
  else if (row - buttons < model->extra_button_count)
    label = model->extra_buttons[row - buttons];
  return label ? label : "?";
}

const char* launcher_model_player_src_label(const LauncherModel* model, int32_t player) {
  if (!model) return kSrcNames[0];
  const int32_t p = player_index(player);
  // Checked against what is offered now, so a saved mouse that this game cannot use reads as
  // "None".
  const int32_t source = valid_kind(model, model->settings.source[p]);
  if (source == kLauncherSourceKeyboard && p == 0 && model->host.mouse_source_offered)
    return model->settings.mouse_source ? "Keyboard + Mouse" : "Keyboard";
  if (source == kLauncherSourceGamepad) {
    const char* label = model->pad_label[p];
    // The plain word "Gamepad" says too little, so a saved name or the GUID is tried before
    // falling back to it.
    if (label[0] && strcmp(label, "Gamepad") != 0) return label;
    if (profile_is(model, "wii")) return model->settings.pad_name[p][0] ? model->settings.pad_name[p] : kChooseDevice;
    if (model->settings.pad_guid[p][0]) return model->settings.pad_guid[p];
  }
  return kSrcNames[source];
}

void launcher_model_set_source(LauncherModel* model, int32_t player, int32_t kind, int32_t pad_id,
                               const char* pad_name, const char* pad_guid) {
  if (!model) return;
  const int32_t p = player_index(player);
  OstrelLauncherCSettings& s = model->settings;
  const int32_t source = valid_kind(model, kind);
  // Read before the overwrite below, because switching a pointer off must remember which kind it
  // was.
  const int32_t previous = s.source[p];
  s.source[p] = source;
  // A pointer source is remembered, a keyboard or gamepad forgets it, and none keeps the one just
  // switched off, so the port goes on showing that device.
  if (is_pointer_source(source))
    model->pointer_kind[p] = source;
  else if (source != kLauncherSourceNone)
    model->pointer_kind[p] = 0;
  else if (is_pointer_source(previous))
    model->pointer_kind[p] = previous;
  // The old identity does not describe the new source. A caller that knows the new one must store
  // it after this call, as launcher_model_set_physical_source does.
  s.pad_identity[p][0] = 0;
  fixed_text_copy(s.pad_name[p], source == kLauncherSourceGamepad ? pad_name : "");
  if (source == kLauncherSourceGamepad) {
    // A seat of 0 is no pad: players without one share nothing.
    if (profile_is(model, "snes") && seat_of(pad_id) > 0) {
      // One snes pad serves one player, so others in the same seat are set to none. The nested
      // call passes none and cannot come back into this branch.
      for (int32_t other = 0; other < 8; ++other)
        if (other != p && s.source[other] == kLauncherSourceGamepad && s.pad_instance[other] == seat_of(pad_id))
          launcher_model_set_source(model, other, kLauncherSourceNone, 0, nullptr, nullptr);
    }
    model->pad_matched[p] = seat_of(pad_id);
    s.pad_instance[p] = seat_of(pad_id);
    fixed_text_copy(model->pad_label[p], pad_name && pad_name[0] ? pad_name : "Gamepad");
    fixed_text_copy(s.pad_guid[p], pad_guid);
  } else {
    model->pad_matched[p] = 0;
    s.pad_instance[p] = 0;
    model->pad_label[p][0] = 0;
    s.pad_guid[p][0] = 0;
  }
  follow_source_mode(model, p, source);
}

void launcher_model_choose_source(LauncherModel* model, int32_t player, int32_t kind, int32_t pad_id,
                                  const char* pad_name, const char* pad_guid) {
  launcher_model_set_source(model, player, kind, pad_id, pad_name, pad_guid);
}

void launcher_model_set_pad_mode(LauncherModel* model, int32_t player, int32_t mode) {
  if (!model || !types_switchable(model)) return;
  const int32_t p = player_index(player);
  int32_t& stored = model->settings.port_type[p];
  // The special modes are tested before the table because they are accepted even when the table
  // has no row for them.
  if ((mode == kLauncherPadNegcon && launcher_model_negcon_mode_available(model)) ||
      (mode == kLauncherPadAnalogHold && launcher_model_analog_hold_mode_available(model))) {
    stored = mode;
  } else if (has_type_table(model)) {
    if (table_type(model, mode)) stored = mode;
  } else if (mode != kLauncherPadNegcon &&
             (model->settings.source[p] != kLauncherSourceKeyboard || mode == kLauncherPadDigital)) {
    stored = mode >= kLauncherPadDigital ? kLauncherPadDigital : kLauncherPadAnalog;
  }
}

void launcher_model_set_port_type(LauncherModel* model, int32_t player, int32_t index) {
  if (!model) return;
  const int32_t p = player_index(player);
  // Also rejects an index outside the list, which the array access on the next line relies on.
  if (launcher_model_port_type_unavailable(model, p, index)) return;
  const LauncherPortType entry = port_type_list(model).entries[index];
  OstrelLauncherCSettings& s = model->settings;
  if (entry.pointer_kind) {
    // Picking the device already in use skips the reset that launcher_model_set_source would do.
    if (entry.pointer_kind != s.source[p]) {
      if (p == 0 && mouse_pairing(model) && is_pointer_source(s.source[1]))
        launcher_model_set_source(model, 1, kLauncherSourceNone, 0, nullptr, nullptr);
      launcher_model_set_source(model, p, entry.pointer_kind, 0, nullptr, nullptr);
    }
    model->pointer_kind[p] = entry.pointer_kind;
    return;
  }
  // Without this an unassigned port would still report its remembered pointer, and the pad type
  // chosen here would not show.
  if (launcher_model_port_type_pointer(model, p)) model->pointer_kind[p] = 0;
  if (is_pointer_source(s.source[p])) {
    // A pad type cannot be driven by a pointer source, so the player falls back to the keyboard,
    // and to the D-Pad where there is no type table.
    s.source[p] = kLauncherSourceKeyboard;
    clear_pad(model, p);
    if (!has_type_table(model)) s.port_type[p] = kLauncherPadDigital;
  }
  launcher_model_set_pad_mode(model, p, entry.id);
}

// A port showing a pointer device toggles between it and none. Other ports go none, keyboard,
// gamepad, none; there the source is written directly, so the saved pad details survive a full
// round.
void launcher_model_cycle_player_src(LauncherModel* model, int32_t player) {
  if (!model) return;
  const int32_t p = player_index(player);
  OstrelLauncherCSettings& s = model->settings;
  if (const int32_t pointer = launcher_model_port_type_pointer(model, p)) {
    launcher_model_set_source(model, p, s.source[p] == pointer ? kLauncherSourceNone : pointer, 0, nullptr, nullptr);
    return;
  }
  const int32_t source = s.source[p];
  const int32_t next = source == kLauncherSourceNone       ? kLauncherSourceKeyboard
                       : source == kLauncherSourceKeyboard ? kLauncherSourceGamepad
                                                           : kLauncherSourceNone;
  s.source[p] = next;
  follow_source_mode(model, p, next);
}

void launcher_model_set_deadzone(LauncherModel* model, int32_t player, int32_t value) {
  if (model) model->settings.deadzone_pct[player_index(player)] = std::clamp(value, 0, 100);
}

int32_t launcher_model_deadzone_delta(LauncherModel* model, int32_t player, int32_t delta) {
  if (!model) return 0;
  const int32_t p = player_index(player);
  // Added in 64 bits so that an extreme delta cannot overflow before the clamp: 95 plus 10 gives
  // 100.
  const int64_t value = int64_t(model->settings.deadzone_pct[p]) + delta;
  model->settings.deadzone_pct[p] = int32_t(std::clamp<int64_t>(value, 0, 100));
  return model->settings.deadzone_pct[p];
}

void launcher_model_set_mouse_pair_port(LauncherModel* model, int32_t port) {
  if (!mouse_pairing(model) || (port != 1 && port != 2) || port == launcher_model_mouse_pair_port(model)) return;
  // Moving the mouse to the other port means exchanging the two players' setups, so the partner's
  // source lands in the port the mouse leaves.
  swap_first_players(model);
}

// Sets player 1's source and, where pairing is possible, keeps player 2 consistent with it.
// Otherwise it is a plain launcher_model_set_source for player 1.
void launcher_model_set_primary_source(LauncherModel* model, int32_t kind, int32_t pad_id, const char* pad_name,
                                       const char* pad_guid) {
  if (!model) return;
  if (!mouse_pairing(model)) {
    launcher_model_set_source(model, 0, kind, pad_id, pad_name, pad_guid);
    return;
  }
  OstrelLauncherCSettings& s = model->settings;
  const int32_t source = valid_kind(model, kind);
  if (source == kLauncherSourceMouse) {
    if (launcher_model_mouse_pair_port(model) != 0) return;
    // Player 1's source moves to the free second port before the mouse takes the first: gamepad
    // and none become mouse and gamepad.
    if (s.source[1] == kLauncherSourceNone && s.source[0] != kLauncherSourceNone) swap_first_players(model);
  } else if (launcher_model_mouse_pair_port(model) == 2) {
    // Choosing another source gives up a mouse in port 2. A mouse in port 1 needs no such step, as
    // the call below replaces it.
    launcher_model_set_source(model, 1, kLauncherSourceNone, 0, nullptr, nullptr);
  }
  launcher_model_set_source(model, 0, source, pad_id, pad_name, pad_guid);
  // Compared after the call above, when both GUIDs are in their stored form. If they are equal,
  // player 1 keeps the pad and player 2 is set to none.
  if (source == kLauncherSourceGamepad && pad_guid && pad_guid[0] && s.source[1] == kLauncherSourceGamepad &&
      strcmp(s.pad_guid[1], s.pad_guid[0]) == 0)
    launcher_model_set_source(model, 1, kLauncherSourceNone, 0, nullptr, nullptr);
}

void launcher_model_set_mouse_source(LauncherModel* model, int32_t with_mouse) {
  if (!model || !model->host.mouse_source_offered) return;
  model->settings.source[0] = kLauncherSourceKeyboard;
  model->pointer_kind[0] = 0;
  // Player 1 is now on the keyboard, so the details of any earlier pad are dropped.
  clear_pad(model, 0);
  follow_source_mode(model, 0, kLauncherSourceKeyboard);
  model->settings.mouse_source = with_mouse != 0;
}

void launcher_model_set_mouse_sensitivity(LauncherModel* model, float value) {
  // NaN is refused first because clamp would pass it through unchanged.
  if (model && !std::isnan(value)) model->settings.mouse_sensitivity = std::clamp(value, 0.01f, 0.5f);
}

void launcher_model_toggle_mouse_invert_x(LauncherModel* model) {
  if (model) model->settings.mouse_invert_x = !model->settings.mouse_invert_x;
}

void launcher_model_toggle_mouse_invert_y(LauncherModel* model) {
  if (model) model->settings.mouse_invert_y = !model->settings.mouse_invert_y;
}

void launcher_model_set_mouse_bind(LauncherModel* model, int32_t button, int32_t value) {
  // Every negative value is stored as -1, giving a single form for them.
  if (model && button >= 0 && button <= 2) model->settings.mouse_button_bind[button] = value < 0 ? -1 : value;
}

void launcher_model_set_gyro_sensitivity(LauncherModel* model, float value) {
  if (model && model->host.gyro_offered && !std::isnan(value))
    model->settings.gyro_sensitivity = std::clamp(value, 0.25f, 4.0f);
}

void launcher_model_set_physical_source(LauncherModel* model, int32_t player, const LauncherGamepadInfo* pad) {
  if (!model || !pad || player < 0 || player > 7) return;
  // An id too large for int32_t becomes -1, which seat_of turns into no seat.
  const int32_t id = pad->instance_id <= uint32_t(INT32_MAX) ? int32_t(pad->instance_id) : -1;
  launcher_model_set_source(model, player, kLauncherSourceGamepad, id, pad->name, pad->guid);
  // Must follow launcher_model_set_source, which empties the identity.
  fixed_text_copy(model->settings.pad_identity[player], pad->identity[0] ? pad->identity : kManual);
}

void launcher_model_sync_physical_sources(LauncherModel* model, const LauncherGamepadInfo* pads, int32_t count) {
  // The upper bound matches the size of SyncState::taken, which is indexed by pad.
  if (!model || !pads || count < 0 || count > kLauncherGamepadMax) return;
  SyncState state{pads, count};
  const int32_t visible = launcher_model_visible_player_count(model);
  // Players are served in order, so an earlier one has first claim on a pad that would fit
  // several.
  for (int32_t p = 0; p < visible; ++p) {
    if (model->settings.source[p] != kLauncherSourceGamepad) continue;
    model->pad_matched[p] = 0;
    const int32_t i = match_pad(model, p, state, visible);
    if (i >= 0) {
      state.taken[i] = true;
      take_match(model, p, state, i);
    } else {
      // An absent pad changes only the label and the live match. Seat, GUID and identity stay
      // saved, so the player can get it back at a later sync.
      const char* saved = model->settings.pad_name[p];
      fixed_text_copy(model->pad_label[p], saved[0] ? saved : kChooseDevice);
    }
  }
}

bool launcher_model_set_peripheral(LauncherModel* model, int32_t row,
                                   const OstrelLauncherCPeripheralConfig* configuration) {
  if (!model || !model->host.peripherals || !model->host.set_peripheral || !configuration || row < 0 ||
      row >= model->host.peripheral_count)
    return false;
  OstrelLauncherCPeripheral& entry = model->host.peripherals[row];
  if (!peripheral_config_valid(entry, *configuration)) {
    fixed_text_copy(entry.error, "Select a valid device and image first.");
    return false;
  }
  // Emptied first, so that after a failure an empty text means the host gave no reason and the
  // general one is used.
  entry.error[0] = 0;
  const OstrelLauncherCPeripheralConfig config = *configuration;
  const bool ok = model->host.set_peripheral(model->host.set_peripheral_user, row, &config, entry.error,
                                             int32_t(sizeof(entry.error))) != 0;
  fixed_text_end(entry.error);
  if (!ok) {
    if (!entry.error[0]) fixed_text_copy(entry.error, "The device could not be attached.");
    return false;
  }
  // Recorded after the host has accepted it; a failed attempt leaves the previously applied
  // configuration in place.
  entry.applied = config;
  entry.applied_ok = 1;
  return true;
}
