/*
 * Routes binding changes from the launcher's pages to the store of the active profile's system,
 * and refills the model's label arrays from those stores. launcher_binds_load comes first: it
 * records the two host paths the helpers here read, initialises the system's store and then fills
 * the labels. Setters check their arguments, write, and mostly read the result back so the label
 * shows what the store kept. When host_array_bindings holds, bindings live in the model's settings
 * instead of a file. Hotkeys and SNES pad lists share the config file, under [KeyMap] and
 * [GamepadMap].
 */
#include "launcher/model/input/binds_dispatch.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/text_helpers.h"
#include "launcher/model/capture.h"
#include "launcher/model/devices/ports_sources.h"
#include "launcher/model/input/bind_file.h"
#include "launcher/model/input/ini_kv_write.h"
#include "launcher/model/input/input_names.h"
#include "launcher/model/input/keybinds_store.h"
#include "launcher/model/input/n64_binds.h"
#include "launcher/model/input/nes_binds.h"
#include "launcher/model/input/pad_binds.h"
#include "launcher/model/input/pad_profiles.h"
#include "launcher/model/input/pad_specs.h"
#include "launcher/model/input/psx_keybinds.h"
#include "launcher/model/input/vavazir_gb_binds.h"

// Key names in the [KeyMap] section, matched without regard to case. The index is the hotkey's
// identity: kHotkeyDef and the model's hotkey_labels use the same order, so an entry added here
// needs its partner at the same place there.
const char* const kHotkeyKey[kLauncherHotkeyLabelCount] = {
    "Fullscreen",    "Reset",         "Pause",    "PauseDimmed",    "Turbo",     "WindowBigger", "WindowSmaller",
    "VolumeUp",      "VolumeDown",    "DisplayPerf", "ToggleRenderer", "SolarBrighter", "SolarDimmer", "SolarLive",
    "Rewind",        "SaveStateMenu", "OpenLauncher", "TurboToggle",  "QuickSave", "QuickLoad",    "Screenshot"};
const char* const kHotkeyDef[kLauncherHotkeyLabelCount] = {
    "Alt+Return", "Ctrl+R", "Shift+P", "P",  "Tab",    "",   "",     "Keypad +", "Keypad -", "F",          "R",
    "",           "",       "",        "F8", "F7", "Ctrl+L", "F9", "F5",       "Shift+F5", "PrintScreen"};
// The tokens in the order the config file lists them, which is not the order of the page's rows;
// kSnesUiToGamepadConfig translates between the two.
const char* const kSnesGamepadDefaultControls[kSnesPadTokens] = {
    "DpadUp", "DpadDown", "DpadLeft", "DpadRight", "Back", "Start", "B", "A", "Y", "X", "Lb", "Rb"};
// Indexed by page row, giving the slot in the file's list. Row 4 maps to slot 6, whose default is
// "B", and rows 10 and 11 map to slots 5 and 4, "Start" and "Back".
const int32_t kSnesUiToGamepadConfig[kSnesPadTokens] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};

namespace {

// Both pointers are borrowed from the caller of launcher_binds_load and not copied, so the strings
// must stay alive and unchanged for as long as anything here is called.
const char* g_launcher_config_path = nullptr;
const char* g_launcher_keybinds_path = nullptr;

constexpr const char* kUnbound = "(unbound)";
constexpr size_t kPathBuffer = 1024;

// The PlayStation family's assist keys: the first four title actions.
const char* const kPsxAssistKeys[4] = {"Rewind", "SaveStateMenu", "Turbo", "TurboToggle"};
// Scancodes in the order of kPsxAssistKeys, used both as the starting value and as the default
// recorded in the model.
const int32_t kPsxAssistDefaults[4] = {65, 64, 43, 66};

// These three tables turn a page row into the keyboard store's button index. Row 4 is index 0 in
// all of them; the 3DO table leaves out index 3, and the GBA table leaves out 2 and 3, so the same
// row can mean different indexes further down.
const int32_t k3doKbIndex[] = {8, 9, 10, 11, 0, 1, 2, 4, 5, 6, 7};
const int32_t kGbaKbIndex[] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};
const int32_t kKbIndexSnes[] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};

// Indexed by the captured pad button code, 0 to 14; snes_token_of checks the range before it looks
// here.
const char* const kPadButtonToken[15] = {"A",  "B",  "X",      "Y",        "Back",     "Guide",    "Start",    "L3",
                                         "R3", "Lb", "Rb", "DpadUp", "DpadDown", "DpadLeft", "DpadRight"};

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

// Null when the model, its profile or the id is null, which makes the is_ tests below false for a
// null model. Functions that begin with such a test can therefore use the model afterwards without
// a null check of their own.
const char* id_of(const LauncherModel* m) { return m && m->profile && m->profile->id ? m->profile->id : nullptr; }
bool id_is(const LauncherModel* m, const char* id) { return id_of(m) && strcmp(id_of(m), id) == 0; }
bool is_snes(const LauncherModel* m) { return id_is(m, "snes"); }
bool is_n64(const LauncherModel* m) { return id_is(m, "n64"); }
bool is_nes(const LauncherModel* m) { return id_is(m, "nes"); }
bool is_vavazir(const LauncherModel* m) { return id_is(m, "vavazir"); }
bool is_gb(const LauncherModel* m) { return id_is(m, "gb") || id_is(m, "gbc"); }
bool is_gba(const LauncherModel* m) { return id_is(m, "gba"); }
bool is_psx(const LauncherModel* m) { return id_is(m, "psx") || id_is(m, "ps2"); }
bool is_saturn(const LauncherModel* m) {
  return id_of(m) && (no_case_equal(id_of(m), "saturn") || no_case_equal(id_of(m), "sega saturn"));
}

const char* config_path() {
  return g_launcher_config_path && *g_launcher_config_path ? g_launcher_config_path : "config.ini";
}
// One host path serves whichever system is active; the fallback supplies that system's usual file
// name when the path is null or empty.
const char* binds_or(const char* fallback) {
  return g_launcher_keybinds_path && *g_launcher_keybinds_path ? g_launcher_keybinds_path : fallback;
}
const char* psx_path() { return binds_or("keybinds.ini"); }
const char* n64_path() { return binds_or("input.cfg"); }
const char* nes_path() { return binds_or("keybinds.ini"); }
const char* vavazir_path() { return binds_or("settings.ini"); }
const char* gb_path() { return binds_or("runtime_prefs.ini"); }

// Rebuilt on each call into the function's own static buffer, so a change of the host path takes
// effect at once, and a pointer kept from an earlier call sees the new text. The two functions
// that follow work the same way with buffers of their own.
const char* psx_input_ini_path() {
  static char path[kPathBuffer];
  ovu_pad_binds_sibling_path(psx_path(), "input.ini", path, sizeof(path));
  return path;
}
const char* n64_input_ini_path() {
  static char path[kPathBuffer];
  ovu_n64_pad_binds_path(n64_path(), path, sizeof(path));
  return path;
}
const char* gba_input_ini_path() {
  static char path[kPathBuffer];
  ovu_pad_binds_sibling_path(binds_or("keybinds.ini"), "input.ini", path, sizeof(path));
  return path;
}

void label_set(char (&label)[32], const char* text) { snprintf(label, sizeof(label), "%s", text ? text : ""); }
void label_set(char (&label)[32], std::string_view text) {
  // Text longer than 31 bytes is cut to leave room for the NUL. The view need not be terminated,
  // which lets callers pass slices of a file directly.
  const size_t n = std::min(text.size(), sizeof(label) - 1);
  memcpy(label, text.data(), n);
  label[n] = 0;
}

bool player_ok(int32_t player, int32_t last = 8) { return player >= 1 && player <= last; }

int32_t active_rows(const LauncherModel* m, int32_t p0) { return launcher_model_active_button_count(m, p0); }

// The name the pages show for the player's pad.
const char* display_label(const LauncherModel* m, int32_t p0) { return m->pad_label[p0]; }

const char* pad_guid(const LauncherModel* m, int32_t p0) { return m->settings.pad_guid[p0]; }
bool has_guid(const LauncherModel* m, int32_t p0) { return pad_guid(m, p0)[0] != 0; }

// A key code the stores take: a scancode, a mouse button, or 0.
bool key_code_ok(uint32_t code) { return code <= 511 || (code >= 513 && code <= 517); }

const char* vavazir_pad_label(int32_t kind, int32_t code, int32_t direction) {
  static char text[32];
  if (kind == 2) {
    const char* axis = launcher_pad_axis_string(code);
    // A direction of 0 counts as positive. The text sits in a static buffer that the next axis
    // label overwrites, so callers copy it into the model straight away.
    snprintf(text, sizeof(text), "%s%s", *axis ? axis : "axis", direction >= 0 ? "+" : "-");
    return text;
  }
  if (kind == 1) {
    const char* button = launcher_pad_button_string(code);
    return *button ? button : kUnbound;
  }
  return kUnbound;
}

// Lines of a whole file as the [KeyMap] and [GamepadMap] readers take them:
// split at line feeds, blanks and tabs cut in front, blanks, tabs and CRs
// behind; empty lines vanish.
template <typename Visit>
void each_line(const char* text, size_t length, Visit visit) {
  std::string_view rest(text, length);
  while (!rest.empty()) {
    const size_t newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    // Comment lines are dropped here as well, and since no empty line gets through, visitors may
    // look at line[0] without a check.
    if (line.empty() || line[0] == '#') continue;
    // A visitor returns false to end the walk early, as the SNES reader does once it has found its
    // line.
    if (!visit(line)) return;
  }
}

// Expects a line that starts with '['. Text after the bracket closes is ignored, so "[KeyMap] x"
// gives "KeyMap"; with no closing bracket the rest of the line is the name.
std::string_view section_name(std::string_view line) {
  const size_t close = line.find(']');
  return line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
}

std::string_view cut_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Puts the defaults in place first and then lets the config file override them, so a missing file
// or key keeps its default. The visitor reads to the end of the file, so when a key appears twice
// the last line wins.
void reload_hotkey_display(LauncherModel* m) {
  for (int32_t i = 0; i < kLauncherHotkeyLabelCount; ++i) label_set(m->hotkey_labels[i], kHotkeyDef[i]);
  const bool psx = is_psx(m);
  // Assist keys exist only for the PlayStation family, and no more of them than the host has title
  // actions; a count of 0 skips both assist loops.
  const int32_t assist = psx ? std::min(4, int32_t(m->host.title_action_count)) : 0;
  for (int32_t i = 0; i < assist; ++i) {
    m->settings.title_action_key[i] = kPsxAssistDefaults[i];
    m->title_action_default_key[i] = kPsxAssistDefaults[i];
  }
  size_t length = 0;
  char* text = read_whole(config_path(), &length);
  if (!text) return;
  // Stays false until a [KeyMap] header is seen, so keys above the first section are ignored, and
  // any other header turns it off again.
  bool inside = false;
  each_line(text, length, [&](std::string_view line) {
    if (line[0] == '[') {
      inside = no_case_equal(section_name(line), "KeyMap");
      return true;
    }
    const size_t eq = line.find('=');
    if (!inside || eq == std::string_view::npos) return true;
    std::string_view key = line.substr(0, eq);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
    std::string_view value = line.substr(eq + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    // A '#' inside the value starts a trailing comment: "Turbo = Tab # hold" leaves "Tab" once the
    // blanks behind it are cut. Without a '#', find returns npos and the whole value is kept.
    value = value.substr(0, value.find('#'));
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    for (int32_t i = 0; i < kLauncherHotkeyLabelCount; ++i) {
      if (!no_case_equal(key, kHotkeyKey[i])) continue;
      const bool unbound = value.empty() || no_case_equal(value, "None") || no_case_equal(value, "(unbound)");
      if (unbound)
        label_set(m->hotkey_labels[i], kUnbound);
      else
        label_set(m->hotkey_labels[i], value);
    }
    // The assist names also appear in kHotkeyKey, so a single line such as "Rewind = F8" sets both
    // the hotkey label above and the title action key here.
    for (int32_t i = 0; i < assist; ++i) {
      if (!no_case_equal(key, kPsxAssistKeys[i])) continue;
      // A title action holds a single scancode, so a value with '+' or ',' in it cannot be
      // represented and becomes 0: "Ctrl+F8" leaves the action without a key. The std::string copy
      // supplies the NUL that the view lacks.
      const bool chord = value.find_first_of("+,") != std::string_view::npos;
      m->settings.title_action_key[i] = chord ? 0 : launcher_scancode_from_name(std::string(value).c_str());
    }
    return true;
  });
  free(text);
}

void refill_camera(LauncherModel* m) {
  // Camera keys come from the NES file only; when the host keeps the bindings in its settings,
  // that file is not consulted.
  if (!is_nes(m) || m->host.settings_bindings) return;
  for (int32_t i = 0; i < kLauncherCameraKeyCount; ++i)
    label_set(m->camera_labels[i], scancode_label(ovu_nes_camera_bind_get(nes_path(), i)));
}

void refill_all(LauncherModel* m) {
  // With host arrays there is no file to reload from, since the settings already hold the
  // bindings.
  if (host_array_bindings(m)) return;
  for (int32_t p = 1; p <= 8; ++p) reload_player_display(m, p);
}

// Copies a pad binding into the N64 config as device 1, slot 0, in that file's own kinds: 2 for a
// button, 3 for a positive axis, 4 for a negative one, and 0 with code -1 for none. Axis 4 pushed
// negative is stored as kind 4, code 4. There is no player argument, so the row holds whichever
// player's pad was bound last.
void n64_mirror_pad_bind_to_cfg(int32_t row, int32_t kind, uint32_t code, int32_t direction) {
  if (kind == 1)
    ovu_n64_binds_set(n64_path(), 1, row, 0, 2, int32_t(code));
  else if (kind == 2)
    ovu_n64_binds_set(n64_path(), 1, row, 0, direction >= 0 ? 3 : 4, int32_t(code));
  else
    ovu_n64_binds_set(n64_path(), 1, row, 0, 0, -1);
}

// The token of a captured pad input, or null when it cannot be bound.
const char* snes_token_of(int32_t kind, uint32_t code, int32_t direction) {
  if (kind == 0) return "";
  // Codes above 14 have no token and are refused.
  if (kind == 1) return code <= 14 ? kPadButtonToken[code] : nullptr;
  // Of the axes, only 4 and 5 in the positive direction have a token, "L2" and "R2"; other axes
  // and negative directions give null, and the caller then leaves the binding as it was.
  if (kind == 2 && direction >= 0) return code == 4 ? "L2" : code == 5 ? "R2" : nullptr;
  return nullptr;
}

void snes_gamepad_set_button(LauncherModel* m, int32_t player0, int32_t row, int32_t kind, uint32_t code,
                             int32_t direction) {
  if (row < 0 || row >= kSnesPadTokens) return;
  const char* token = snes_token_of(kind, code, direction);
  if (!token) return;
  char tokens[kSnesPadTokens][kSnesPadTokenSize];
  // The file keeps a player's buttons as one list, so changing one means reading the list,
  // replacing a single slot and writing it all back. The row must pass through
  // kSnesUiToGamepadConfig, because the tokens here are in file order.
  snes_gamepad_read_config_order(player0, tokens);
  snprintf(tokens[kSnesUiToGamepadConfig[row]], kSnesPadTokenSize, "%s", token);
  snes_gamepad_write_config_order(player0, tokens);
  label_set(m->pad_labels[player0][row], snes_gamepad_label(token));
}

}  // namespace

const char* launcher_binds_config_path() { return config_path(); }
// Returns the host's path just as it was given, with no fallback name, so unlike its neighbours it
// can be null.
const char* launcher_binds_keybinds_path() { return g_launcher_keybinds_path; }
const char* launcher_binds_psx_input_ini_path() { return psx_input_ini_path(); }
const char* launcher_binds_n64_input_ini_path() { return n64_input_ini_path(); }

// True only when the host both asks for settings bindings and runs one of these ids. Other systems
// with settings_bindings set do not count, which is why the NES branches test that flag
// themselves.
bool host_array_bindings(const LauncherModel* m) {
  const char* id = id_of(m);
  if (!id || !m->host.settings_bindings) return false;
  return no_case_equal(id, "wii") || no_case_equal(id, "nintendowii") || no_case_equal(id, "gamecube") ||
         no_case_equal(id, "gcn");
}

// The length goes with the table and bounds the row: 11 for 3DO, 10 for GBA and 12 for any other
// id. A row must be checked against it before indexing.
const int32_t* active_kb_index(const LauncherModel* m, int32_t* length) {
  if (id_is(m, "3do")) {
    *length = int32_t(std::size(k3doKbIndex));
    return k3doKbIndex;
  }
  if (is_gba(m)) {
    *length = int32_t(std::size(kGbaKbIndex));
    return kGbaKbIndex;
  }
  *length = int32_t(std::size(kKbIndexSnes));
  return kKbIndexSnes;
}

const char* scancode_label(int32_t code) {
  static const char* const kMouse[] = {"Mouse1", "Mouse2", "Mouse3", "Mouse4", "Mouse5"};
  if (code == 0) return kUnbound;
  // Mouse buttons share the number space with scancodes and start at 513, so 514 is "Mouse2".
  if (code >= 513 && code <= 517) return kMouse[code - 513];
  const char* name = launcher_scancode_name(code);
  return *name ? name : kUnbound;
}

const char* snes_gamepad_label(const char* token) {
  struct Shown {
    const char* token;
    const char* label;
  };
  // "Lb" and "L1" are two spellings of one button and show the same label, as do "Rb" and "R1".
  // Tokens that are not listed, such as "A" or "X", are shown as written.
  static const Shown kShown[] = {{"DpadUp", "D-Pad Up"},     {"DpadDown", "D-Pad Down"}, {"DpadLeft", "D-Pad Left"},
                                 {"DpadRight", "D-Pad Right"}, {"Back", "Back"},         {"Guide", "Guide"},
                                 {"Start", "Start"},           {"L1", "L1"},             {"Lb", "L1"},
                                 {"R1", "R1"},                 {"Rb", "R1"},             {"L2", "L2"},
                                 {"R2", "R2"},                 {"L3", "L3"},             {"R3", "R3"}};
  if (!token || !*token) return kUnbound;
  for (const Shown& s : kShown)
    if (no_case_equal(token, s.token)) return s.label;
  // Unlisted tokens share this buffer, so the returned text lasts only until the next such call
  // and has to be copied first.
  static char text[32];
  snprintf(text, sizeof(text), "%s", token);
  return text;
}

// The caller owns the buffer and releases it with free. On failure the result is null and the
// length, when asked for, is 0.
char* read_whole(const char* path, size_t* length) {
  if (length) *length = 0;
  if (!path || !*path) return nullptr;
  size_t size = 0;
  char* text = ReadWholeFile(path, &size);
  if (text && length) *length = size;
  return text;
}

const char* snes_gamepad_config_key(int32_t player0) {
  // Each player has a separate buffer, so keys for different players can be held at once. Player
  // index 0 gives "Controls" and index 2 gives "ControlsP3"; indexes outside 0 to 7 are clamped.
  static char keys[8][16];
  const int32_t p = std::clamp(player0, 0, 7);
  if (p == 0)
    snprintf(keys[0], sizeof(keys[0]), "Controls");
  else
    snprintf(keys[p], sizeof(keys[p]), "ControlsP%d", p + 1);
  return keys[p];
}

// Fills the slots with defaults before reading, so the result is complete even when the file,
// section or key is absent. A short list replaces only its leading slots: "Controls = A, B"
// changes slots 0 and 1 and leaves 2 to 11 at their defaults.
void snes_gamepad_read_config_order(int32_t player0, char tokens[kSnesPadTokens][kSnesPadTokenSize]) {
  for (int32_t i = 0; i < kSnesPadTokens; ++i)
    snprintf(tokens[i], kSnesPadTokenSize, "%s", kSnesGamepadDefaultControls[i]);
  size_t length = 0;
  char* text = read_whole(config_path(), &length);
  if (!text) return;
  const char* wanted = snes_gamepad_config_key(player0);
  bool inside = false;
  each_line(text, length, [&](std::string_view line) {
    if (line[0] == '[') {
      inside = no_case_equal(section_name(line), "GamepadMap");
      return true;
    }
    const size_t eq = line.find('=');
    if (!inside || eq == std::string_view::npos) return true;
    std::string_view key = line.substr(0, eq);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
    if (!no_case_equal(key, wanted)) return true;
    std::string_view value = line.substr(eq + 1);
    value = value.substr(0, value.find('#'));
    for (int32_t slot = 0; slot < kSnesPadTokens; ++slot) {
      const size_t comma = value.find(',');
      const std::string_view token = cut_blanks(value.substr(0, comma));
      const size_t n = std::min(token.size(), size_t(kSnesPadTokenSize - 1));
      memcpy(tokens[slot], token.data(), n);
      tokens[slot][n] = 0;
      // The list has ended, so the remaining slots keep the defaults set at the top.
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
    // The first matching line decides and later duplicates are not read, the opposite of the
    // hotkey reader.
    return false;
  });
  free(text);
}

// Writes the full list under the player's key. After a single button is changed, slots that had
// come from the defaults are therefore spelled out in the file too.
void snes_gamepad_write_config_order(int32_t player0, const char tokens[kSnesPadTokens][kSnesPadTokenSize]) {
  std::string joined;
  for (int32_t i = 0; i < kSnesPadTokens; ++i) {
    if (i) joined += ", ";
    joined += tokens[i];
  }
  if (joined.size() > 767) joined.resize(767);
  launcher_ini_kv_write(config_path(), "GamepadMap", snes_gamepad_config_key(player0), joined.c_str());
}

// The same list rearranged into page rows, so row 10 receives slot 5. Use this order for display
// and the config order for writing.
void snes_gamepad_read_controls(int32_t player0, char tokens[kSnesPadTokens][kSnesPadTokenSize]) {
  char config[kSnesPadTokens][kSnesPadTokenSize];
  snes_gamepad_read_config_order(player0, config);
  for (int32_t row = 0; row < kSnesPadTokens; ++row)
    memcpy(tokens[row], config[kSnesUiToGamepadConfig[row]], kSnesPadTokenSize);
}

// Stores the defaults as an explicit list; the key is not removed from the file.
void snes_gamepad_reset_player(int32_t player0) {
  char tokens[kSnesPadTokens][kSnesPadTokenSize];
  for (int32_t i = 0; i < kSnesPadTokens; ++i)
    snprintf(tokens[i], kSnesPadTokenSize, "%s", kSnesGamepadDefaultControls[i]);
  snes_gamepad_write_config_order(player0, tokens);
}

void launcher_binds_load(LauncherModel* m, const char* config, const char* binds) {
  // The paths are recorded before the model is checked, because the path helpers rely on them even
  // when there is no model to fill.
  g_launcher_config_path = config;
  g_launcher_keybinds_path = binds;
  if (!m || !m->profile) return;
  // Returning here skips the hotkeys as well, so the model's labels stay as they were.
  if (is_saturn(m) && (m->host.settings_bindings || m->host.player_tabs_hidden)) return;
  if (!host_array_bindings(m)) {
    if (is_psx(m)) {
      ovu_psx_binds_init(psx_path());
      ovu_psx_pad_binds_init(psx_input_ini_path());
      // Runs once both PlayStation stores are initialised and before refill_all reads the pad
      // labels.
      launcher_binds_hydrate_psx_pad_names(m);
    } else if (is_n64(m)) {
      ovu_n64_binds_init(n64_path());
      ovu_n64_pad_binds_init(n64_input_ini_path());
    } else if (is_nes(m)) {
      if (m->host.settings_bindings) {
        // In the host's settings a negative value means off, and 0 or more means on.
        m->zapper_mouse = m->settings.zapper_mouse >= 0;
        m->zapper_crosshair = m->settings.zapper_crosshair >= 0;
      } else {
        ovu_nes_binds_init(nes_path());
        int mouse = 0, crosshair = 0;
        ovu_nes_zapper_get(nes_path(), &mouse, &crosshair);
        m->zapper_mouse = mouse != 0;
        m->zapper_crosshair = crosshair != 0;
      }
    } else if (is_vavazir(m)) {
      ovu_vavazir_binds_init(vavazir_path());
    } else if (is_gb(m)) {
      ovu_gb_binds_init(gb_path());
    } else {
      // This store receives the host's path as it came, null included, without one of the fallback
      // names used for the other systems.
      ostrelui_keybinds_init_path(binds);
    }
    // The labels are read out of the stores, so this has to follow the initialisation above.
    refill_all(m);
  }
  refill_camera(m);
  // Reached with host arrays too, since hotkeys live in the config file whichever way the buttons
  // are kept.
  reload_hotkey_display(m);
}

void launcher_binds_refresh(LauncherModel* m) {
  if (m) refill_all(m);
}

// Rebuilds one player's labels from the system's store. Rows past the system's input count are not
// touched, and neither are label arrays the system does not use here. Pad labels on PlayStation
// and N64 are looked up by the player's pad GUID, so they follow the pad and not the seat.
void reload_player_display(LauncherModel* m, int32_t player) {
  if (!m || !m->profile || !player_ok(player)) return;
  const int32_t p0 = player - 1;
  if (is_psx(m)) {
    for (int32_t row = 0; row < kPsxKbInputs; ++row) {
      label_set(m->key_labels[p0][row], scancode_label(ovu_psx_binds_get_slot(psx_path(), p0, row, 0)));
      label_set(m->alt_key_labels[p0][row], scancode_label(ovu_psx_binds_get_slot(psx_path(), p0, row, 1)));
      ovu_psx_pad_binds_label(psx_input_ini_path(), pad_guid(m, p0), row, m->pad_labels[p0][row], 32);
    }
  } else if (is_nes(m)) {
    if (m->host.settings_bindings) return;
    for (int32_t row = 0; row < kNesKbInputs; ++row)
      label_set(m->key_labels[p0][row], scancode_label(ovu_nes_binds_get(nes_path(), p0, row)));
  } else if (is_vavazir(m)) {
    for (int32_t row = 0; row < kVavazirInputs; ++row) {
      label_set(m->key_labels[p0][row], scancode_label(ovu_vavazir_binds_get_key(vavazir_path(), p0, row)));
      int32_t kind = 0, code = 0;
      const int32_t direction = ovu_vavazir_binds_get_pad(vavazir_path(), p0, row, &kind, &code, nullptr);
      label_set(m->pad_labels[p0][row], vavazir_pad_label(kind, code, direction));
    }
  } else if (is_gb(m)) {
    // The store has a single set of bindings, shown for player 1 only; other players are left
    // alone.
    if (player != 1) return;
    for (int32_t row = 0; row < kGbActions; ++row) {
      label_set(m->key_labels[0][row], scancode_label(ovu_gb_binds_get_slot(gb_path(), row, 0)));
      label_set(m->alt_key_labels[0][row], scancode_label(ovu_gb_binds_get_slot(gb_path(), row, 1)));
    }
  } else if (is_n64(m)) {
    for (int32_t row = 0; row < kN64BindInputs; ++row) {
      char (*labels[2])[32] = {&m->key_labels[p0][row], &m->alt_key_labels[p0][row]};
      for (int32_t slot = 0; slot < 2; ++slot) {
        int32_t kind = 0, code = -1;
        // Device 0 is read without a player argument, so all players show the same two key slots
        // per row; only the pad label below differs from player to player.
        ovu_n64_binds_get(n64_path(), 0, row, slot, &kind, &code);
        char text[32] = "";
        ovu_n64_binds_label(kind, code, text, sizeof(text));
        label_set(*labels[slot], text[0] ? text : kUnbound);
      }
      ovu_n64_pad_binds_source(n64_input_ini_path(), pad_guid(m, p0), row, m->pad_labels[p0][row], 32);
    }
  } else {
    int32_t length = 0;
    const int32_t* map = active_kb_index(m, &length);
    // The keyboard store takes the player counted from 1, while the label arrays and most other
    // stores count from 0.
    for (int32_t row = 0; row < length; ++row)
      label_set(m->key_labels[p0][row], scancode_label(ostrelui_keybinds_get_button(player, map[row])));
    if (is_gba(m) && player == 1) {
      for (int32_t row = 0; row < 10; ++row) {
        ovu_pad_binds_label(&kOvuGbaPadSpec, gba_input_ini_path(), pad_guid(m, 0), row, m->pad_labels[0][row], 32);
        // The GBA pad store keeps both slots in one run of 20 inputs: 0 to 9 are the main bindings
        // and 10 to 19 the alternates, so row 3's alternate is input 13.
        ovu_pad_binds_label(&kOvuGbaPadSpec, gba_input_ini_path(), pad_guid(m, 0), row + 10,
                            m->alt_pad_labels[0][row], 32);
      }
    }
    if (is_snes(m)) {
      char tokens[kSnesPadTokens][kSnesPadTokenSize];
      snes_gamepad_read_controls(p0, tokens);
      for (int32_t row = 0; row < kSnesPadTokens; ++row)
        label_set(m->pad_labels[p0][row], snes_gamepad_label(tokens[row]));
    }
  }
}

// Binds a key in the main slot. A code of 0 clears it, and codes that key_code_ok refuses, such as
// 512, change nothing. Systems with two key slots are passed on to the slot version, and N64 to
// launcher_binds_set_field with kind 1.
void launcher_binds_set_button(LauncherModel* m, int32_t player, int32_t row, uint32_t code) {
  if (!m || !m->profile || !key_code_ok(code)) return;
  if (host_array_bindings(m)) {
    if (player_ok(player) && row >= 0 && row < active_rows(m, player - 1))
      m->settings.key_binding[player - 1][row] = int32_t(code);
    return;
  }
  if (is_n64(m)) {
    launcher_binds_set_field(m, player, row, 0, 1, code);
  } else if (is_psx(m)) {
    launcher_binds_set_button_slot(m, player, row, 0, code);
  } else if (is_nes(m)) {
    if (!player_ok(player) || row < 0 || row >= kNesKbInputs) return;
    ovu_nes_binds_set(nes_path(), player - 1, row, int32_t(code));
    // Read back from the store instead of labelled from the code, so the page shows what was
    // actually kept.
    label_set(m->key_labels[player - 1][row], scancode_label(ovu_nes_binds_get(nes_path(), player - 1, row)));
  } else if (is_vavazir(m)) {
    if (!player_ok(player, kVavazirPlayers) || row < 0 || row >= kVavazirInputs) return;
    ovu_vavazir_binds_set_key(vavazir_path(), player - 1, row, int32_t(code));
    label_set(m->key_labels[player - 1][row],
              scancode_label(ovu_vavazir_binds_get_key(vavazir_path(), player - 1, row)));
  } else if (is_gb(m)) {
    launcher_binds_set_button_slot(m, player, row, 0, code);
  } else {
    int32_t length = 0;
    const int32_t* map = active_kb_index(m, &length);
    if (!player_ok(player) || row < 0 || row >= length) return;
    // The row goes through the system's index table first, and the separate save call follows each
    // change; the other stores take their path with the set itself.
    ostrelui_keybinds_set_button(player, map[row], int32_t(code));
    ostrelui_keybinds_save();
    label_set(m->key_labels[player - 1][row], scancode_label(ostrelui_keybinds_get_button(player, map[row])));
  }
}

// Only the Game Boy and PlayStation stores are reached through here; for other systems the call
// does nothing, whichever slot is named.
void launcher_binds_set_button_slot(LauncherModel* m, int32_t player, int32_t row, int32_t slot, uint32_t code) {
  if (!m || !m->profile || !key_code_ok(code) || slot < 0 || slot > 1) return;
  if (is_gb(m)) {
    if (player != 1 || row < 0 || row >= kGbActions) return;
    ovu_gb_binds_set_slot(gb_path(), row, slot, int32_t(code));
    reload_player_display(m, 1);
  } else if (is_psx(m)) {
    if (!player_ok(player) || row < 0 || row >= kPsxKbInputs) return;
    ovu_psx_binds_set_slot(psx_path(), player - 1, row, slot, int32_t(code));
    reload_player_display(m, player);
  }
}

void launcher_binds_set_field(LauncherModel* m, int32_t player, int32_t row, int32_t slot, int32_t kind,
                              uint32_t code) {
  if (!is_n64(m) || !player_ok(player) || row < 0 || row >= kN64BindInputs) return;
  // Kind 1 is a key and goes to device 0 whatever the player uses. Other kinds go to device 1 when
  // the player's source is 2, and to device 0 otherwise.
  const int32_t device = kind != 1 && m->settings.source[player - 1] == 2 ? 1 : 0;
  ovu_n64_binds_set(n64_path(), device, row, slot, kind, int32_t(code));
  // The N64 rows are shared between players, so the change has to show on all of their pages and
  // not just this one.
  refill_all(m);
}

void launcher_binds_set_pad_button(LauncherModel* m, int32_t player, int32_t row, int32_t kind, uint32_t code,
                                   int32_t direction) {
  if (!m || !m->profile) return;
  // GBA goes to the slot version, which sends other systems back here for slot 0. Both test is_gba
  // the same way, so the two cannot call each other in a circle.
  if (is_gba(m)) {
    launcher_binds_set_pad_button_slot(m, player, row, 0, kind, code, direction);
    return;
  }
  if (!player_ok(player)) return;
  const int32_t p0 = player - 1;
  if (host_array_bindings(m)) {
    if (row < 0 || row >= active_rows(m, p0)) return;
    // The settings pack a pad binding into one number: 0 for none, button code plus 1, or 100 plus
    // twice the axis, plus 1 when positive. Button 0 is 1, axis 2 is 104 negative and 105
    // positive. Buttons stay at 32 or below and axes run from 100 to 111, so they never overlap.
    // Input outside these ranges leaves the old value.
    if (kind == 0)
      m->settings.pad_binding[p0][row] = 0;
    else if (kind == 1 && code < 32)
      m->settings.pad_binding[p0][row] = int32_t(code) + 1;
    else if (kind == 2 && code <= 5 && (direction == 1 || direction == -1))
      m->settings.pad_binding[p0][row] = 100 + 2 * int32_t(code) + (direction > 0 ? 1 : 0);
    return;
  }
  if (is_psx(m)) {
    // Bindings are filed under the pad's GUID, so without one there is nothing to store them under
    // and the call is ignored.
    if (row < 0 || row >= kPsxKbInputs || !has_guid(m, p0)) return;
    ovu_psx_pad_binds_set(psx_input_ini_path(), pad_guid(m, p0), row, kind, int32_t(code), direction);
    ovu_psx_pad_binds_remember(psx_input_ini_path(), pad_guid(m, p0), display_label(m, p0), -1);
    ovu_psx_pad_binds_label(psx_input_ini_path(), pad_guid(m, p0), row, m->pad_labels[p0][row], 32);
  } else if (is_n64(m)) {
    if (row < 0 || row >= kN64BindInputs || !has_guid(m, p0)) return;
    ovu_n64_pad_binds_set(n64_input_ini_path(), pad_guid(m, p0), row, kind, int32_t(code), direction);
    ovu_n64_pad_binds_remember(n64_input_ini_path(), pad_guid(m, p0), display_label(m, p0), -1);
    // The config's device 1 rows have to follow the pad file, or the two would disagree about this
    // row.
    n64_mirror_pad_bind_to_cfg(row, kind, code, direction);
    ovu_n64_pad_binds_source(n64_input_ini_path(), pad_guid(m, p0), row, m->pad_labels[p0][row], 32);
  } else if (is_snes(m)) {
    // SNES needs no GUID, because its list belongs to the player's number in the config file and
    // not to a particular pad.
    snes_gamepad_set_button(m, p0, row, kind, code, direction);
  } else if (is_vavazir(m)) {
    if (row < 0 || row >= kVavazirInputs || player > kVavazirPlayers) return;
    ovu_vavazir_binds_set_pad(vavazir_path(), p0, row, kind, int32_t(code), direction);
    int32_t k = 0, c = 0;
    // The store's own answer is shown, so the label matches what a later load would read.
    const int32_t d = ovu_vavazir_binds_get_pad(vavazir_path(), p0, row, &k, &c, nullptr);
    label_set(m->pad_labels[p0][row], vavazir_pad_label(k, c, d));
  }
}

void launcher_binds_set_pad_button_slot(LauncherModel* m, int32_t player, int32_t row, int32_t slot, int32_t kind,
                                        uint32_t code, int32_t direction) {
  if (!m || !m->profile || slot < 0 || slot > 1) return;
  if (!is_gba(m)) {
    // An alternate slot exists only for GBA pads; slot 1 on another system is dropped.
    if (slot == 0) launcher_binds_set_pad_button(m, player, row, kind, code, direction);
    return;
  }
  if (player != 1 || row < 0 || row >= 10 || !has_guid(m, 0)) return;
  // Folds the slot into the input number, matching the display code: row 4 in slot 1 is input 14.
  ovu_pad_binds_set(&kOvuGbaPadSpec, gba_input_ini_path(), pad_guid(m, 0), row + 10 * slot, kind, int32_t(code),
                    direction);
  ovu_pad_binds_remember(&kOvuGbaPadSpec, gba_input_ini_path(), pad_guid(m, 0), display_label(m, 0), -1);
  refill_all(m);
}

void launcher_binds_reset_player(LauncherModel* m, int32_t player) {
  if (!m || !m->profile || !player_ok(player)) return;
  const int32_t p0 = player - 1;
  // With a pad as the source, only the GBA pad bindings are reset. Otherwise GBA falls to the last
  // branch, which resets the keyboard and leaves the pad alone.
  if (is_gba(m) && player == 1 && m->settings.source[0] == 2) {
    ovu_pad_binds_reset(&kOvuGbaPadSpec, gba_input_ini_path(), pad_guid(m, 0));
    refill_all(m);
  } else if (host_array_bindings(m)) {
    launcher_model_reset_player_bindings(m, p0);
  } else if (is_n64(m)) {
    if (m->settings.source[p0] == 2 && has_guid(m, p0)) {
      ovu_n64_pad_binds_reset(n64_input_ini_path(), pad_guid(m, p0));
      // The pad file and the config's device 1 are written together when a pad is bound, so they
      // are reset together as well.
      ovu_n64_binds_reset_device(n64_path(), 1);
    } else {
      ovu_n64_binds_reset_device(n64_path(), 0);
    }
    refill_all(m);
  } else if (is_psx(m)) {
    // What is reset depends on whether the player has a pad GUID and not on the chosen source:
    // with one, the pad's bindings go back and the keys stay; without one, the keys are reset.
    if (has_guid(m, p0))
      ovu_psx_pad_binds_reset(psx_input_ini_path(), pad_guid(m, p0));
    else
      ovu_psx_binds_reset(psx_path(), p0);
    reload_player_display(m, player);
  } else if (is_nes(m)) {
    ovu_nes_binds_reset(nes_path(), p0);
    reload_player_display(m, player);
  } else if (is_vavazir(m)) {
    if (player > kVavazirPlayers) return;
    ovu_vavazir_binds_reset(vavazir_path(), p0);
    reload_player_display(m, player);
  } else if (is_gb(m)) {
    if (player != 1) return;
    ovu_gb_binds_reset(gb_path());
    reload_player_display(m, 1);
  } else {
    ostrelui_keybinds_reset_player(player);
    ostrelui_keybinds_save();
    // SNES resets the keyboard and the pad list in one go, since its pad list belongs to the
    // player.
    if (is_snes(m)) snes_gamepad_reset_player(p0);
    reload_player_display(m, player);
  }
}

// Builds the text form of a hotkey, writes it to [KeyMap] and updates the label. A keycode of 0 or
// one without a name unbinds the hotkey.
void launcher_binds_set_hotkey(LauncherModel* m, int32_t index, int32_t keycode, uint32_t modifiers) {
  if (!m || index < 0 || index >= kLauncherHotkeyLabelCount) return;
  std::string value;
  if (keycode != 0) {
    const char* name = launcher_keycode_name(keycode);
    if (*name) {
      // Each mask covers two bits and either one adds the prefix, always in the order Ctrl, Alt,
      // Shift. Modifiers 0x0041 with a key named "F5" give "Ctrl+Shift+F5".
      if (modifiers & 0x00C0u) value += "Ctrl+";
      if (modifiers & 0x0300u) value += "Alt+";
      if (modifiers & 0x0003u) value += "Shift+";
      value.append(name, std::min<size_t>(strlen(name), 95));
    }
  }
  if (value.size() > 63) value.resize(63);
  // The file says "None" where the label says "(unbound)"; reload_hotkey_display turns the former
  // into the latter, so both read the same after a restart. The file takes up to 63 bytes, the
  // label 31.
  launcher_ini_kv_write(config_path(), "KeyMap", kHotkeyKey[index], value.empty() ? "None" : value.c_str());
  label_set(m->hotkey_labels[index], value.empty() ? kUnbound : value.c_str());
}

void launcher_binds_set_assist_key(LauncherModel* m, int32_t index, int32_t scancode) {
  // The index must fit both the four known names and the number of title actions the host has.
  if (!is_psx(m) || index < 0 || index >= 4 || index >= m->host.title_action_count) return;
  const char* name = scancode > 0 ? launcher_scancode_name(scancode) : "";
  launcher_ini_kv_write(config_path(), "KeyMap", kPsxAssistKeys[index], *name ? name : "None");
  m->settings.title_action_key[index] = scancode;
}

// Writes the NES file only. The model's zapper flags are not changed here; launcher_binds_load is
// where they are read from it.
void launcher_binds_set_zapper(int32_t mouse, int32_t crosshair) { ovu_nes_zapper_set(nes_path(), mouse, crosshair); }

void launcher_binds_set_camera(LauncherModel* m, int32_t index, uint32_t code) {
  if (!is_nes(m) || m->host.settings_bindings || index < 0 || index >= kLauncherCameraKeyCount ||
      !key_code_ok(code))
    return;
  ovu_nes_camera_bind_set(nes_path(), index, int32_t(code));
  // Labelled from the code itself, which key_code_ok has already accepted, and not read back as
  // the button setters do.
  label_set(m->camera_labels[index], scancode_label(int32_t(code)));
}

void launcher_binds_reset_camera(LauncherModel* m) {
  if (!is_nes(m) || m->host.settings_bindings) return;
  ovu_nes_camera_bind_reset(nes_path());
  // The defaults belong to the store, so the labels are read again after the reset.
  refill_camera(m);
}

void launcher_binds_refresh_camera(LauncherModel* m) { refill_camera(m); }

// Saves the PlayStation key bindings and then reloads the player's labels, so the page agrees with
// the store afterwards.
void launcher_binds_save_psx_keyboard(LauncherModel* m, int32_t player) {
  if (!is_psx(m) || !player_ok(player)) return;
  ovu_psx_binds_save(psx_path());
  reload_player_display(m, player);
}
