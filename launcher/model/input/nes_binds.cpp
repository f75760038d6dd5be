/*
 * Holds the key codes of players, camera and Zapper in file-level arrays that start from built-in
 * defaults and are then overlaid with what the INI text says. The first getter or key setter
 * triggers that load through ensure(), and later calls work on memory alone until they write. A
 * setter updates its array entry first and then sends just the affected keys to the INI writer, so
 * the file is not rebuilt from memory. A full file text is composed only when none exists at the
 * given path.
 */
#include "launcher/model/input/nes_binds.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/model/input/bind_file.h"
#include "launcher/model/input/ini_kv_write.h"
#include "launcher/model/input/input_names.h"

// The position in this table is the input index used by the bind and default arrays, so the tables
// must be reordered together. Names stay lower-case because read_text lower-cases a key before
// comparing it.
const char* const kNesKbKeyName[kNesKbInputs] = {"up", "down", "left", "right", "a", "b", "start", "select"};
const char* const kNesCameraKeyName[kNesCameraKeys] = {"look_up",   "look_down",  "look_left",      "look_right",
                                                       "roll_left", "roll_right", "zoom_in",        "zoom_out",
                                                       "sprite_smaller", "sprite_larger", "reset", "toggle"};

namespace {

const int32_t kNesDefaultsP1[kNesKbInputs] = {82, 81, 80, 79, 29, 27, 40, 49};
const int32_t kNesDefaultsP2[kNesKbInputs] = {26, 22, 4, 7, 14, 15, 49, 229};
// Keypad 8 2 4 6 7 9 + - 1 3 5 0.
const int32_t kNesCameraDefaults[kNesCameraKeys] = {96, 90, 92, 94, 95, 97, 87, 86, 89, 91, 93, 98};
// Store rows of a, b, select, start, up, down, left, right: the runner's order.
const int kRunnerOrder[kNesKbInputs] = {4, 5, 7, 6, 0, 1, 2, 3};
constexpr size_t kPieceMax = 255;

// Indexed by player, then by input in kNesKbKeyName order. A code of 0 means unbound.
int32_t s_nes_binds[kNesKbPlayers][kNesKbInputs];
int32_t s_nes_camera_binds[kNesCameraKeys];
// Marks the camera keys that the file mentioned, even with an unknown key name, so that loading
// adds only the missing ones.
bool s_nes_camera_seen[kNesCameraKeys];
int s_nes_zapper_mouse = 1;
int s_nes_zapper_crosshair = 1;
bool s_nes_binds_init = false;

bool player_ok(int player) { return player >= 0 && player < kNesKbPlayers; }

// Players at index 2 and 3 have no default table and get 0, unbound.
int32_t default_of(int player, int input) {
  return player == 0 ? kNesDefaultsP1[input] : player == 1 ? kNesDefaultsP2[input] : 0;
}

const char* name_of(int32_t code) { return launcher_key_name(code, false); }

std::string section_of(int player) { return "player" + std::to_string(player + 1); }

// Composes the text from the current arrays, which still hold the defaults because init fills them
// before it finds the file missing. Only the first two players get a section here.
std::string first_file() {
  std::string out =
      "# NES Controller Keybinds\n"
      "# Edit key names to customize. Use SDL key names.\n"
      "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
      "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n"
      "\n";
  for (int p = 0; p < 2; ++p) {
    out += "[" + section_of(p) + "]\n";
    // The first row is 4, so each section opens with "a" and the code stored at index 4, which is
    // 29 for player 1 by default.
    for (int row : kRunnerOrder) out += std::string(kNesKbKeyName[row]) + " = " + name_of(s_nes_binds[p][row]) + "\n";
    out += '\n';
  }
  out += "[zapper]\n"
         "# Mouse as the Zapper light gun (default on for Zapper games):\n"
         "# left click = trigger, mouse position = aim.  Set false to disable.\n";
  out += std::string("mouse = ") + (s_nes_zapper_mouse ? "true" : "false") + "\n";
  out += "# Show a crosshair at the aim point (and hide the OS cursor).\n";
  out += std::string("crosshair = ") + (s_nes_zapper_crosshair ? "true" : "false") + "\n\n";
  out += "[camera]\n"
         "# Optional Revuz/3D camera keys. Gamepad look defaults to the right stick.\n";
  for (int i = 0; i < kNesCameraKeys; ++i)
    out += std::string(kNesCameraKeyName[i]) + " = " + name_of(s_nes_camera_binds[i]) + "\n";
  out += "\n"
         "# Gamepad bindings (SDL game-controller button names).\n"
         "# Values may list multiple buttons separated by commas, e.g. \"a,b\".\n"
         "# Valid names: a b x y back start guide leftshoulder rightshoulder\n"
         "#   leftstick rightstick dpup dpdown dpleft dpright (use \"none\" to unbind).\n"
         "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.\n"
         "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).\n"
         "\n";
  for (int pad = 1; pad <= 2; ++pad)
    out += "[gamepad" + std::to_string(pad) +
           "]\n"
           "a = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\n"
           "right = dpright\ndeadzone = 16000\nanalog = true\n\n";
  return out;
}

int32_t code_of(std::string_view name) { return nes_kb_name_to_scancode(std::string(name).c_str()); }

// Anything but these three words counts as off, including an empty value and "on".
int flag_of(std::string_view value) {
  const std::string v = bind_lower(value);
  return v == "1" || v == "yes" || v == "true";
}

// Overlays the text on whatever the arrays hold: a key that is absent keeps its value, and of
// duplicates the last one wins.
void read_text(const std::string& text) {
  // Player sections use their own index 0..3 as the section value, so the other two start at 4.
  // With more players these numbers would have to move up.
  enum { kNone = -1, kZapper = 4, kCamera = 5 };
  int section = kNone;
  BindPieces pieces(text, kPieceMax);
  std::string_view piece;
  while (pieces.next(&piece)) {
    const std::string_view line = bind_trim(piece);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      // For "[player2]" the bracket is found at 8, giving 7 characters from position 1. Without a
      // closing bracket the count is huge and substr takes the rest of the line.
      const std::string_view name = line.substr(1, line.find(']') - 1);
      // An unknown section must drop the previous one. Otherwise "a = a,b" under [gamepad1] would
      // be read as a keyboard key of the player section before it.
      section = kNone;
      for (int p = 0; p < kNesKbPlayers; ++p)
        if (name == section_of(p)) section = p;
      if (name == "zapper") section = kZapper;
      if (name == "camera") section = kCamera;
      continue;
    }
    const size_t eq = line.find('=');
    if (section == kNone || eq == std::string_view::npos) continue;
    const std::string key = bind_lower(bind_trim(line.substr(0, eq)));
    const std::string_view value = bind_trim(line.substr(eq + 1));
    if (section == kZapper) {
      if (key == "mouse") s_nes_zapper_mouse = flag_of(value);
      if (key == "crosshair") s_nes_zapper_crosshair = flag_of(value);
    } else if (section == kCamera) {
      for (int i = 0; i < kNesCameraKeys; ++i)
        if (key == kNesCameraKeyName[i]) {
          // A name that is not recognised becomes 0, and the key still counts as seen, so loading
          // does not put the default back into the file.
          s_nes_camera_binds[i] = code_of(value);
          s_nes_camera_seen[i] = true;
        }
    } else {
      for (int i = 0; i < kNesKbInputs; ++i)
        if (key == kNesKbKeyName[i]) s_nes_binds[section][i] = code_of(value);
    }
  }
}

// Camera keys in one rewrite (the same bytes as one by one).
void write_camera(const char* path, bool only_unseen) {
  std::vector<LauncherIniKey> keys;
  for (int i = 0; i < kNesCameraKeys; ++i)
    if (!only_unseen || !s_nes_camera_seen[i]) keys.push_back({"camera", kNesCameraKeyName[i], name_of(s_nes_camera_binds[i])});
  // A file that already lists every camera key is not written during a load.
  if (!keys.empty()) launcher_ini_kv_write_keys(path, keys.data(), keys.size());
}

// The path matters only for the first load. Once the flag is set, another path does not cause a
// reload.
void ensure(const char* path) {
  if (!s_nes_binds_init) ovu_nes_binds_init(path);
}

}  // namespace

int32_t nes_kb_name_to_scancode(const char* name) { return launcher_key_code(name, 0); }

// Reloads unconditionally and discards what is in memory. The defaults and the cleared seen flags
// must come before reading, since read_text changes only what the file names.
void ovu_nes_binds_init(const char* path) {
  for (int p = 0; p < kNesKbPlayers; ++p)
    for (int i = 0; i < kNesKbInputs; ++i) s_nes_binds[p][i] = default_of(p, i);
  memcpy(s_nes_camera_binds, kNesCameraDefaults, sizeof(s_nes_camera_binds));
  memset(s_nes_camera_seen, 0, sizeof(s_nes_camera_seen));
  s_nes_zapper_mouse = s_nes_zapper_crosshair = 1;
  std::string text;
  switch (bind_file_read(path, &text)) {
    case kBindFileOk:
      read_text(text);
      write_camera(path, true);  // older files gain the camera keys
      break;
    case kBindFileMissing:
      if (path && *path) bind_file_store(path, first_file(), true);
      break;
    case kBindFileFailed:  // someone's file: the defaults serve, nothing is written
      break;
  }
  // Set after a failed read as well, so later calls keep using the defaults instead of trying the
  // file again.
  s_nes_binds_init = true;
}

int32_t ovu_nes_binds_get(const char* path, int player, int input) {
  if (!player_ok(player) || input < 0 || input >= kNesKbInputs) return 0;
  ensure(path);
  return s_nes_binds[player][input];
}

void ovu_nes_binds_set(const char* path, int player, int input, int32_t code) {
  if (!player_ok(player) || input < 0 || input >= kNesKbInputs) return;
  // Loading must come before the assignment, because init refills the whole array and would
  // overwrite the new code.
  ensure(path);
  s_nes_binds[player][input] = code;
  launcher_ini_kv_write(path, section_of(player).c_str(), kNesKbKeyName[input], name_of(code));
}

int32_t ovu_nes_binds_default(int player, int input) {
  return player_ok(player) && input >= 0 && input < kNesKbInputs ? default_of(player, input) : 0;
}

void ovu_nes_binds_reset(const char* path, int player) {
  if (!player_ok(player)) return;
  ensure(path);
  const std::string section = section_of(player);
  LauncherIniKey keys[kNesKbInputs];
  // Memory and the key list are filled in the same pass, then all eight keys go out in one write.
  for (int i = 0; i < kNesKbInputs; ++i) {
    s_nes_binds[player][i] = default_of(player, i);
    keys[i] = {section.c_str(), kNesKbKeyName[i], name_of(s_nes_binds[player][i])};
  }
  launcher_ini_kv_write_keys(path, keys, kNesKbInputs);
}

void ovu_nes_zapper_get(const char* path, int* mouse, int* crosshair) {
  ensure(path);
  if (mouse) *mouse = s_nes_zapper_mouse;
  if (crosshair) *crosshair = s_nes_zapper_crosshair;
}

void ovu_nes_zapper_set(const char* path, int mouse, int crosshair) {
  // Folded to 0 or 1, so a getter returns 1 after a call with 5.
  s_nes_zapper_mouse = mouse != 0;
  s_nes_zapper_crosshair = crosshair != 0;
  const LauncherIniKey keys[] = {{"zapper", "mouse", s_nes_zapper_mouse ? "true" : "false"},
                                 {"zapper", "crosshair", s_nes_zapper_crosshair ? "true" : "false"}};
  launcher_ini_kv_write_keys(path, keys, 2);
}

int32_t ovu_nes_camera_bind_get(const char* path, int index) {
  if (index < 0 || index >= kNesCameraKeys) return 0;
  ensure(path);
  return s_nes_camera_binds[index];
}

void ovu_nes_camera_bind_set(const char* path, int index, int32_t code) {
  if (index < 0 || index >= kNesCameraKeys) return;
  ensure(path);
  s_nes_camera_binds[index] = code;
  launcher_ini_kv_write(path, "camera", kNesCameraKeyName[index], name_of(code));
}

void ovu_nes_camera_bind_reset(const char* path) {
  ensure(path);
  memcpy(s_nes_camera_binds, kNesCameraDefaults, sizeof(s_nes_camera_binds));
  // Passing false writes all twelve keys, whether or not the file had them.
  write_camera(path, false);
}
