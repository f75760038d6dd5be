/*
 * Ties launcher players to physical gamepads by GUID and carries each pad's name, deadzone and, on
 * the SNES, its button map between the model and disk. SNES profiles are sections of config.ini,
 * read by snes_profile_get and written by write_key; the PlayStation and N64 functions go through
 * the ovu_ pad stores. The hydrate and sync passes settle which listed pad a player has, then
 * choose the label from the stored name or the pad's own. A GUID stays in the settings while its
 * pad is unplugged, which lets the pad be found again. pad_matched holds the instance id plus 1,
 * so 0 can mean no pad.
 */
#include "launcher/model/input/pad_profiles.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "launcher/model/devices/cards_paks.h"
#include "launcher/model/devices/ports_sources.h"
#include "launcher/model/input/bind_file.h"
#include "launcher/model/input/binds_dispatch.h"
#include "launcher/model/input/ini_kv_write.h"
#include "launcher/model/input/pad_specs.h"

namespace {

constexpr int32_t kGamepad = 2;

// Also false for a null model, profile or id, so the functions that test the console first return
// early on a null model.
bool id_is(const LauncherModel* m, const char* id) {
  return m && m->profile && m->profile->id && strcmp(m->profile->id, id) == 0;
}
bool is_psx(const LauncherModel* m) { return id_is(m, "psx") || id_is(m, "ps2"); }
bool player_ok(int32_t player) { return player >= 1 && player <= 8; }

// Points into the settings and is no copy: code that changes the player's source while it still
// needs the GUID must copy it first.
const char* guid_of(const LauncherModel* m, int32_t p0) { return m->settings.pad_guid[p0]; }
bool on_pad(const LauncherModel* m, int32_t p0) { return m->settings.source[p0] == kGamepad; }
bool has_text(const char* text) { return text && *text; }
// "Gamepad" is a placeholder and counts as no name, so a stored or reported name may replace it.
bool is_bare(const char* name) { return !has_text(name) || strcmp(name, "Gamepad") == 0; }

// Cuts the text to the label's size. The text must not lie in the label itself, since snprintf
// does not allow source and target to overlap.
void set_label(LauncherModel* m, int32_t p0, const char* text) {
  snprintf(m->pad_label[p0], sizeof(m->pad_label[p0]), "%s", text ? text : "");
}

// Folds only ASCII A-Z, whatever the locale; other bytes, such as UTF-8 ones, must match exactly.
bool no_case_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x + 32);
    if (y >= 'A' && y <= 'Z') y = char(y + 32);
    if (x != y) return false;
  }
  return true;
}

// The result is a view into the caller's text, valid only as long as that buffer. A carriage
// return is trimmed at the back alone, which makes CRLF files read like LF ones.
std::string_view cut(std::string_view text, bool front, bool back) {
  while (front && !text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (back && !text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// Reader and writer both build the section name here, so they agree even on a GUID long enough to
// be cut at 95 characters.
std::string section_of(const char* guid) {
  char section[96];
  snprintf(section, sizeof(section), "Controller.%s", guid);
  return section;
}

void write_key(const char* guid, const char* key, const char* value) {
  launcher_ini_kv_write(launcher_binds_config_path(), section_of(guid).c_str(), key, value);
}

void refill_unless_host_array(LauncherModel* m) {
  if (!host_array_bindings(m)) launcher_binds_refresh(m);
}

const char* psx_path() { return launcher_binds_psx_input_ini_path(); }
const char* n64_path() { return launcher_binds_n64_input_ini_path(); }

// Whether another gamepad player than `p0` holds the pad of `guid`.
bool held_by_other(const LauncherModel* m, int32_t p0, const char* guid, int32_t players) {
  // Only players on a gamepad count: a GUID left over on another source does not reserve the pad.
  for (int32_t other = 0; other < players; ++other)
    if (other != p0 && on_pad(m, other) && strcmp(guid_of(m, other), guid) == 0) return true;
  return false;
}

int32_t listed_index(const LauncherGamepadInfo* pads, int32_t count, const char* guid) {
  for (int32_t i = 0; i < count; ++i)
    if (strcmp(pads[i].guid, guid) == 0) return i;
  return -1;
}

bool pads_listed(const LauncherGamepadInfo* pads, int32_t count) { return pads && count > 0; }

}  // namespace

// The next call overwrites the result, so copy it to keep it. "abc" gives "Controller abc"; a GUID
// of 8 or more characters shows the ellipsis (three UTF-8 bytes) and its last 8.
const char* launcher_binds_pad_fallback_name(const char* guid) {
  static char name[64];
  const size_t n = guid ? strlen(guid) : 0;
  if (n == 0)
    snprintf(name, sizeof(name), "Controller");
  else if (n < 8)
    snprintf(name, sizeof(name), "Controller %s", guid);
  else
    snprintf(name, sizeof(name), "Controller \xE2\x80\xA6%s", guid + n - 8);
  return name;
}

// Scans config.ini afresh on each call, so a value just written is seen at once. The first
// matching key of the section decides, and an empty value counts as not found;
// launcher_binds_delete_snes_gamepad relies on that.
int snes_profile_get(const char* guid, const char* key, char* out, size_t size) {
  // Emptied before the other checks, so the caller has a terminated string even when the call
  // fails.
  if (out && size) out[0] = 0;
  if (!out || !size || !has_text(guid) || !has_text(key)) return 0;
  size_t length = 0;
  char* text = read_whole(launcher_binds_config_path(), &length);
  if (!text) return 0;
  const std::string wanted = section_of(guid);
  std::string_view rest(text, length);
  bool inside = false;
  int found = 0;
  while (!rest.empty()) {
    const size_t newline = rest.find('\n');
    const std::string_view line = cut(rest.substr(0, newline), true, true);
    // A last line without a newline leaves an empty rest, which ends the loop.
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      // The count leaves out both brackets: in "[Controller.ab]" the "]" is at 14, so 13
      // characters from position 1 are compared. Without a "]" the rest of the line is the name. A
      // header of another section switches inside off again.
      inside = no_case_equal(line.substr(1, close == std::string_view::npos ? close : close - 1), wanted);
      continue;
    }
    const size_t eq = line.find('=');
    if (!inside || eq == std::string_view::npos) continue;
    if (!no_case_equal(cut(line.substr(0, eq), true, true), key)) continue;
    // Split at the first "=", so a value may itself contain more of them.
    const std::string_view value = cut(line.substr(eq + 1), true, true);
    const size_t n = std::min(value.size(), size - 1);
    memcpy(out, value.data(), n);
    out[n] = 0;
    // Tests the copied text, so an empty value reports 0 and lets callers use their own default.
    found = out[0] != 0;
    // Stops even when the value was empty; a later duplicate of the key is not looked at.
    break;
  }
  // The views point into this buffer, so it is freed only after the value has been copied out.
  free(text);
  return found;
}

// A mapping or a name makes a profile; a section holding only a deadzone does not count.
int launcher_binds_snes_profile_exists(const LauncherModel* m, int32_t player) {
  if (!id_is(m, "snes") || !player_ok(player) || !has_text(guid_of(m, player - 1))) return 0;
  char value[768];
  const char* guid = guid_of(m, player - 1);
  return snes_profile_get(guid, "Controls", value, sizeof(value)) || snes_profile_get(guid, "Name", value, 64);
}

void launcher_binds_apply_snes_pad_profile(LauncherModel* m, int32_t player) {
  if (!id_is(m, "snes") || !player_ok(player) || !has_text(guid_of(m, player - 1))) return;
  const int32_t p0 = player - 1;
  const char* guid = guid_of(m, p0);
  char value[768];
  // Without a stored mapping the player's present GamepadMap entry stays as it is, while a missing
  // deadzone below does fall back to 10.
  if (snes_profile_get(guid, "Controls", value, sizeof(value)))
    launcher_ini_kv_write(launcher_binds_config_path(), "GamepadMap", snes_gamepad_config_key(p0), value);
  m->settings.deadzone_pct[p0] =
      snes_profile_get(guid, "Deadzone", value, sizeof(value)) ? std::clamp(bind_decimal(value), 0, 100) : 10;
  if (snes_profile_get(guid, "Name", value, 64)) set_label(m, p0, value);
  // Comes last, after the mapping, deadzone and label have been put in place.
  reload_player_display(m, player);
}

// Takes the mapping from what snes_gamepad_read_config_order reports for the player and stores it
// under the pad's GUID, the reverse of launcher_binds_apply_snes_pad_profile.
void launcher_binds_save_snes_gamepad(LauncherModel* m, int32_t player) {
  if (!id_is(m, "snes") || !player_ok(player) || !has_text(guid_of(m, player - 1))) return;
  const int32_t p0 = player - 1;
  char tokens[kSnesPadTokens][kSnesPadTokenSize];
  snes_gamepad_read_config_order(p0, tokens);
  std::string joined;
  for (int32_t i = 0; i < kSnesPadTokens; ++i) {
    if (i) joined += ", ";
    joined += tokens[i];
  }
  // 767 characters plus the terminator fill the 768-byte buffers that read the value back.
  if (joined.size() > 767) joined.resize(767);
  const std::string guid = guid_of(m, p0);
  write_key(guid.c_str(), "Controls", joined.c_str());
  write_key(guid.c_str(), "Deadzone", std::to_string(std::clamp(m->settings.deadzone_pct[p0], 0, 100)).c_str());
  // An empty label is not written, so it cannot wipe a name stored earlier.
  if (m->pad_label[p0][0]) write_key(guid.c_str(), "Name", m->pad_label[p0]);
}

// The stored name outranks the connected pad's own in launcher_binds_hydrate_snes_pad_names, so
// the new label survives the next pass.
void launcher_binds_rename_snes_gamepad(LauncherModel* m, int32_t player, const char* name) {
  if (!id_is(m, "snes") || !player_ok(player) || !has_text(guid_of(m, player - 1)) || !has_text(name)) return;
  const int32_t p0 = player - 1;
  write_key(guid_of(m, p0), "Name", name);
  write_key(guid_of(m, p0), "NameCustom", "1");
  set_label(m, p0, name);
}

// Clears the values, which snes_profile_get then treats as missing. The player stays on the pad
// and keeps the current mapping, unlike the PlayStation and N64 deletes, which take players off
// it.
void launcher_binds_delete_snes_gamepad(LauncherModel* m, int32_t player) {
  if (!id_is(m, "snes") || !player_ok(player) || !has_text(guid_of(m, player - 1))) return;
  const char* guid = guid_of(m, player - 1);
  write_key(guid, "Controls", "");
  write_key(guid, "Name", "");
  write_key(guid, "NameCustom", "0");
  write_key(guid, "Deadzone", "");
}

// Works in three passes: confirm the seats that still hold, fill the open ones, then set labels.
// Confirming first matters for pads sharing a GUID: if player 2 still holds instance 5 and player
// 1's instance is gone, player 1 gets the other pad instead of taking player 2's.
void launcher_binds_hydrate_snes_pad_names(LauncherModel* m, const LauncherGamepadInfo* pads, int32_t count) {
  if (!id_is(m, "snes")) return;
  // Keeps p0 inside the eight entries of chosen.
  const int32_t players = std::clamp(m->player_count, 0, 8);
  const bool listed = pads_listed(pads, count);
  // Index into pads for each player, -1 for none.
  int32_t chosen[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  auto taken = [&](int32_t pad) { return std::find(chosen, chosen + 8, pad) != chosen + 8; };
  // Records the pad as instance id + 1; a negative index clears both fields to 0 but leaves the
  // GUID for the pad's return.
  auto seat = [&](int32_t p0, int32_t pad) {
    chosen[p0] = pad;
    m->pad_matched[p0] = m->settings.pad_instance[p0] = pad < 0 ? 0 : int32_t(pads[pad].instance_id) + 1;
  };
  for (int32_t p0 = 0; p0 < players; ++p0) {
    if (!on_pad(m, p0)) continue;
    int32_t candidate = -1;
    if (m->settings.pad_instance[p0] != 0 && listed && has_text(guid_of(m, p0)))
      for (int32_t i = 0; i < count && candidate < 0; ++i)
        if (int32_t(pads[i].instance_id) + 1 == m->settings.pad_instance[p0] && strcmp(pads[i].guid, guid_of(m, p0)) == 0)
          candidate = i;
    // When two players claim one instance the lower one keeps it. The test for a candidate must
    // come first, because taken(-1) is true while a slot is still open.
    if (candidate >= 0 && taken(candidate)) candidate = -1;
    seat(p0, candidate);
  }
  for (int32_t p0 = 0; p0 < players && listed; ++p0) {
    if (!on_pad(m, p0) || chosen[p0] >= 0) continue;
    const bool had_guid = has_text(guid_of(m, p0));
    int32_t pick = -1;
    // A player with a GUID accepts only a pad of that GUID; one without takes the first free pad.
    // Pads with no GUID are passed over, as they could not be recognised later.
    for (int32_t i = 0; i < count && pick < 0; ++i)
      if (pads[i].guid[0] && (!had_guid || strcmp(pads[i].guid, guid_of(m, p0)) == 0) && !taken(i)) pick = i;
    if (pick < 0) continue;
    if (had_guid) {
      seat(p0, pick);
    } else {
      // A newly assigned pad goes through launcher_model_set_source, which gets the plain instance
      // id, and then brings its stored profile along.
      chosen[p0] = pick;
      launcher_model_set_source(m, p0, kGamepad, int32_t(pads[pick].instance_id), pads[pick].name, pads[pick].guid);
      launcher_binds_apply_snes_pad_profile(m, p0 + 1);
    }
  }
  // Runs without a pad list too, so an unplugged pad still shows its stored name. A chosen index
  // of 0 or more implies a valid list.
  for (int32_t p0 = 0; p0 < players; ++p0) {
    if (!on_pad(m, p0) || !has_text(guid_of(m, p0))) continue;
    char name[64];
    if (snes_profile_get(guid_of(m, p0), "Name", name, sizeof(name)))
      set_label(m, p0, name);
    else if (chosen[p0] >= 0)
      set_label(m, p0, pads[chosen[p0]].name);
  }
}

// Fills only bare labels, from the store or else the fallback, and needs no list of connected
// pads.
void launcher_binds_hydrate_psx_pad_names(LauncherModel* m) {
  if (!is_psx(m)) return;
  for (int32_t p0 = 0; p0 < 8; ++p0) {
    if (!on_pad(m, p0) || !has_text(guid_of(m, p0)) || !is_bare(m->pad_label[p0])) continue;
    char name[64];
    ovu_psx_pad_binds_name(psx_path(), guid_of(m, p0), name, sizeof(name));
    set_label(m, p0, is_bare(name) ? launcher_binds_pad_fallback_name(guid_of(m, p0)) : name);
  }
}

// Gives players without a GUID a pad, then refreshes label and pad_matched. It runs on every loop
// pass, so it writes to the store only when the pad's name differs from the label.
void launcher_binds_sync_psx_pad_sources(LauncherModel* m, const LauncherGamepadInfo* pads, int32_t count) {
  if (!is_psx(m)) return;
  const int32_t players = launcher_model_visible_player_count(m);
  const bool listed = pads_listed(pads, count);
  for (int32_t p0 = 0; p0 < players; ++p0) {
    if (!on_pad(m, p0)) continue;
    if (!has_text(guid_of(m, p0))) {
      if (listed) {
        int32_t pick = -1;
        for (int32_t i = 0; i < count && pick < 0; ++i)
          if (pads[i].guid[0] && !held_by_other(m, p0, pads[i].guid, players)) pick = i;
        // With every usable pad held by others, the first one is shared rather than leaving the
        // player without.
        if (pick < 0) pick = 0;
        launcher_model_set_source(m, p0, kGamepad, int32_t(pads[pick].instance_id), pads[pick].name, pads[pick].guid);
      } else {
        // Nothing is connected, so the first remembered pad that no other player holds stands in,
        // with instance 0.
        const int known = ovu_psx_pad_binds_known_count(psx_path());
        for (int i = 0; i < known; ++i) {
          char guid[kOvuPadGuidSize], shown[kOvuPadNameSize], name[kOvuPadNameSize];
          if (!ovu_psx_pad_binds_known_at(psx_path(), i, guid, sizeof(guid), shown, sizeof(shown))) continue;
          if (held_by_other(m, p0, guid, players)) continue;
          ovu_psx_pad_binds_name(psx_path(), guid, name, sizeof(name));
          launcher_model_set_source(m, p0, kGamepad, 0, has_text(name) ? name : launcher_binds_pad_fallback_name(guid),
                                    guid);
          break;
        }
      }
    }
    // Still empty when no pad was found or the one picked has no GUID.
    if (!has_text(guid_of(m, p0))) continue;
    const char* guid = guid_of(m, p0);
    char stored[kOvuPadNameSize];
    ovu_psx_pad_binds_name(psx_path(), guid, stored, sizeof(stored));
    const int32_t pad = listed ? listed_index(pads, count, guid) : -1;
    if (pad < 0) {
      // For an absent pad a stored name comes first, then a label that is not bare, then the
      // fallback.
      if (!is_bare(stored))
        set_label(m, p0, stored);
      else if (is_bare(m->pad_label[p0]))
        set_label(m, p0, launcher_binds_pad_fallback_name(guid));
      m->pad_matched[p0] = 0;
      continue;
    }
    m->pad_matched[p0] = int32_t(pads[pad].instance_id) + 1;
    // A name the player chose outranks the one the pad reports.
    if (ovu_psx_pad_binds_name_is_custom(psx_path(), guid)) {
      if (has_text(stored)) set_label(m, p0, stored);
    } else if (!is_bare(pads[pad].name)) {
      // Compared before set_label overwrites the old label. The -1 leaves the stored deadzone
      // alone.
      const bool changed = strcmp(pads[pad].name, m->pad_label[p0]) != 0;
      set_label(m, p0, pads[pad].name);
      if (changed) ovu_psx_pad_binds_remember(psx_path(), guid, pads[pad].name, -1);
    }
  }
}

// Last assignment before a launch: gives pads to players without a GUID and saves the name and
// deadzone of each gamepad player who has one.
void launcher_binds_prepare_psx_launch(LauncherModel* m, const LauncherGamepadInfo* pads, int32_t count) {
  if (!is_psx(m)) return;
  const bool listed = pads_listed(pads, count);
  for (int32_t p0 = 0; p0 < 8; ++p0) {
    if (!on_pad(m, p0)) continue;
    if (!has_text(guid_of(m, p0)) && listed) {
      int32_t pick = 0;
      if (p0 > 0) {
        // Only earlier players block a pad here, as later ones get their turn afterwards; if all
        // are held, pad 0 is shared.
        pick = -1;
        for (int32_t i = 0; i < count && pick < 0; ++i) {
          bool held = false;
          for (int32_t earlier = 0; earlier < p0 && !held; ++earlier)
            held = on_pad(m, earlier) && strcmp(guid_of(m, earlier), pads[i].guid) == 0;
          if (!held) pick = i;
        }
        if (pick < 0) pick = 0;
      }
      launcher_model_set_source(m, p0, kGamepad, int32_t(pads[pick].instance_id), pads[pick].name, pads[pick].guid);
    }
    if (!has_text(guid_of(m, p0))) continue;
    const std::string guid = guid_of(m, p0);
    const int custom = ovu_psx_pad_binds_name_is_custom(psx_path(), guid.c_str());
    std::string name;
    if (custom) {
      char stored[kOvuPadNameSize];
      ovu_psx_pad_binds_name(psx_path(), guid.c_str(), stored, sizeof(stored));
      name = has_text(stored) ? stored : launcher_binds_pad_fallback_name(guid.c_str());
    } else {
      name = !is_bare(m->pad_label[p0]) ? m->pad_label[p0] : launcher_binds_pad_fallback_name(guid.c_str());
      const int32_t pad = listed ? listed_index(pads, count, guid.c_str()) : -1;
      // A connected pad's own name replaces the label unless the player chose one.
      if (pad >= 0 && pads[pad].name[0]) {
        name = pads[pad].name;
        set_label(m, p0, name.c_str());
        m->pad_matched[p0] = int32_t(pads[pad].instance_id) + 1;
      }
    }
    // The custom flag goes back as it was read, so saving does not turn a reported name into a
    // chosen one.
    ovu_psx_pad_binds_save_profile(psx_path(), guid.c_str(), name.c_str(), custom,
                                   std::clamp(m->settings.deadzone_pct[p0], 0, 100));
  }
}

// Takes an index from 0, hence p0 + 1 for reload_player_display. A GUID the store does not know
// gets the layout's default deadzone.
void launcher_binds_apply_psx_pad_profile(LauncherModel* m, int32_t player_index) {
  if (!is_psx(m)) return;
  const int32_t p0 = std::clamp(player_index, 0, 7);
  if (!on_pad(m, p0) || !has_text(guid_of(m, p0))) return;
  char stored[kOvuPadNameSize];
  ovu_psx_pad_binds_name(psx_path(), guid_of(m, p0), stored, sizeof(stored));
  if (!is_bare(stored)) set_label(m, p0, stored);
  m->settings.deadzone_pct[p0] = ovu_psx_pad_binds_deadzone(psx_path(), guid_of(m, p0));
  reload_player_display(m, p0 + 1);
}

namespace {

// The name a save gives the pad: its label, else the fallback.
std::string save_name(const LauncherModel* m, int32_t p0) {
  // Returns a copy, since callers write it back into the label it may come from and the fallback
  // sits in a shared buffer.
  return !is_bare(m->pad_label[p0]) ? std::string(m->pad_label[p0]) : launcher_binds_pad_fallback_name(guid_of(m, p0));
}

// Stricter than the rename and delete checks, which accept a GUID even when the player is not on a
// gamepad.
bool pad_player_ok(const LauncherModel* m, int32_t player) {
  return player_ok(player) && on_pad(m, player - 1) && has_text(guid_of(m, player - 1));
}

// The GUID is taken first: the first player changed loses it.
void forget_pad(LauncherModel* m, int32_t player, void (*forget)(const char*, const char*), const char* path) {
  const std::string guid = guid_of(m, player - 1);
  forget(path, guid.c_str());
  // Each gamepad player holding the deleted pad is moved to source 1, not just the one asked for;
  // otherwise a later pass or save could put the pad back in the store.
  for (int32_t p0 = 0; p0 < 8; ++p0)
    if (on_pad(m, p0) && guid == guid_of(m, p0)) launcher_model_set_source(m, p0, 1, 0, nullptr, nullptr);
  refill_unless_host_array(m);
}

}  // namespace

void launcher_binds_save_psx_gamepad(LauncherModel* m, int32_t player) {
  if (!is_psx(m) || !pad_player_ok(m, player)) return;
  const int32_t p0 = player - 1;
  // Settled before the save, so that store and label end up with the same name.
  const std::string name = save_name(m, p0);
  ovu_psx_pad_binds_save_profile(psx_path(), guid_of(m, p0), name.c_str(),
                                 ovu_psx_pad_binds_name_is_custom(psx_path(), guid_of(m, p0)),
                                 std::clamp(m->settings.deadzone_pct[p0], 0, 100));
  set_label(m, p0, name.c_str());
  reload_player_display(m, player);
}

void launcher_binds_rename_psx_gamepad(LauncherModel* m, int32_t player, const char* name) {
  if (!is_psx(m) || !player_ok(player) || !has_text(guid_of(m, player - 1)) || !has_text(name)) return;
  ovu_psx_pad_binds_rename(psx_path(), guid_of(m, player - 1), name);
  set_label(m, player - 1, name);
}

void launcher_binds_delete_psx_gamepad(LauncherModel* m, int32_t player) {
  if (!is_psx(m) || !player_ok(player) || !has_text(guid_of(m, player - 1))) return;
  forget_pad(m, player, ovu_psx_pad_binds_delete, psx_path());
}

int launcher_binds_psx_known_count() { return ovu_psx_pad_binds_known_count(psx_path()); }

int launcher_binds_psx_known_at(int index, char* guid, size_t guid_size, char* name, size_t name_size) {
  return ovu_psx_pad_binds_known_at(psx_path(), index, guid, guid_size, name, name_size);
}

// Answers 0 for a null or empty GUID without asking the store.
int launcher_binds_psx_name_is_custom(const char* guid) {
  return has_text(guid) ? ovu_psx_pad_binds_name_is_custom(psx_path(), guid) : 0;
}

// Same steps as the PlayStation save, but it ends by refreshing the binds instead of reloading one
// player's display.
void launcher_binds_save_n64_gamepad(LauncherModel* m, int32_t player) {
  if (!id_is(m, "n64") || !pad_player_ok(m, player)) return;
  const int32_t p0 = player - 1;
  const std::string name = save_name(m, p0);
  ovu_n64_pad_binds_save_profile(n64_path(), guid_of(m, p0), name.c_str(),
                                 ovu_n64_pad_binds_name_is_custom(n64_path(), guid_of(m, p0)),
                                 std::clamp(m->settings.deadzone_pct[p0], 0, 100));
  set_label(m, p0, name.c_str());
  refill_unless_host_array(m);
}

void launcher_binds_rename_n64_gamepad(LauncherModel* m, int32_t player, const char* name) {
  if (!id_is(m, "n64") || !player_ok(player) || !has_text(guid_of(m, player - 1)) || !has_text(name)) return;
  ovu_n64_pad_binds_rename(n64_path(), guid_of(m, player - 1), name);
  set_label(m, player - 1, name);
}

void launcher_binds_delete_n64_gamepad(LauncherModel* m, int32_t player) {
  if (!id_is(m, "n64") || !player_ok(player) || !has_text(guid_of(m, player - 1))) return;
  // forget_pad works for either store because both delete functions take the path and the GUID.
  forget_pad(m, player, ovu_n64_pad_binds_delete, n64_path());
}
