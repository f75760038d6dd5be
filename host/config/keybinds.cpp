/*
 * Keeps a table of key and mouse codes per player and button, fills it from an ini file and turns
 * it into pad words when polled. Initialisation sets the path, resets the table and then lays the
 * file's lines over it. Saving generates the whole text anew from the table, so comments a player
 * added are not kept. The public functions count players from 1, the table from 0. Path, table and
 * section flags are plain statics without a lock.
 */
#include "host/config/keybinds.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/text_helpers.h"
#include "host/input/key_names.h"

namespace {

// Index i means the same button here, in kDefaultKeys, in kButtonBits and in s_binds, so a
// reordering must change all of them together.
const char* const kButtonNames[kKeybindButtons] = {"a",  "b",    "x",    "y",     "l",     "r",
                                                    "start", "select", "up", "down", "left", "right"};
// x, z, s, a, c, v, Return, Right Shift, Up, Down, Left, Right.
const int32_t kDefaultKeys[kKeybindButtons] = {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79};
// Pad bit of each button in file order.
const uint8_t kButtonBits[kKeybindButtons] = {8, 0, 9, 1, 10, 11, 3, 2, 4, 5, 6, 7};
// Mouse codes lie above the scancode range 1..511, so one integer can hold either kind of binding.
constexpr int32_t kMouseFirst = 513, kMouseLast = 517;

constexpr size_t kPieceMax = 255;  // longer lines are read as several

int32_t s_binds[kKeybindPlayers][kKeybindButtons];
uint8_t s_extra_named = 0;  // bit p: [player<p + 1>] was in the file (players 3..8)
char s_ini_path[512] = "keybinds.ini";

// Turns a player number into a table row; 1 and all numbers out of range give row 0, so the
// accessors never index outside the table.
int index_of(int player) { return player >= 2 && player <= kKeybindPlayers ? player - 1 : 0; }

// Only the first two players have default keys; the others start unbound.
void reset_index(int p) {
  for (int i = 0; i < kKeybindButtons; ++i) s_binds[p][i] = p < 2 ? kDefaultKeys[i] : 0;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Cuts white space off both ends of [begin, end).
std::string trimmed(const char* begin, const char* end) {
  while (begin < end && blank(*begin)) ++begin;
  while (end > begin && blank(end[-1])) --end;
  return std::string(begin, end);
}

// Folds ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return text;
}

// Tries the SDL name first, so the plain names below matter only where that lookup finds nothing.
// "Mouse3" becomes 513 + 2 = 515. An empty or unknown value gives 0, the unbound code.
int32_t code_of(const std::string& value) {
  if (value.empty()) return 0;
  if (int32_t scancode = host_scancode_from_name(value.c_str())) return scancode;
  const std::string v = lower(value);
  if (v.size() == 6 && v.compare(0, 5, "mouse") == 0 && v[5] >= '1' && v[5] <= '5') return 513 + (v[5] - '1');
  static const struct {
    const char* name;
    int32_t code;
  } kFallbacks[] = {{"enter", 40}, {"return", 40}, {"tab", 43},       {"space", 44},  {"lshift", 225},
                    {"rshift", 229}, {"lctrl", 224}, {"rctrl", 228}, {"backslash", 49}, {"esc", 41},
                    {"escape", 41},  {"backspace", 42}};
  for (const auto& f : kFallbacks)
    if (v == f.name) return f.code;
  return 0;
}

// The result points into the caller's buffer for mouse codes and elsewhere otherwise, so use the
// return value, not the buffer. A code without a name is written as "None", which reads back as
// unbound.
const char* name_of(int32_t code, char* buffer, size_t size) {
  if (code >= kMouseFirst && code <= kMouseLast) {
    snprintf(buffer, size, "Mouse%d", code - kMouseFirst + 1);
    return buffer;
  }
  const char* name = code ? host_scancode_name(code) : "";
  return *name ? name : "None";
}

void append_player(std::string* out, int p) {
  char line[128], name[16];
  snprintf(line, sizeof(line), "[player%d]\n", p + 1);
  *out += line;
  for (int i = 0; i < kKeybindButtons; ++i) {
    snprintf(line, sizeof(line), "%-7s = %s\n", kButtonNames[i], name_of(s_binds[p][i], name, sizeof(name)));
    *out += line;
  }
  *out += '\n';
}

// The file's text for the current bindings.
std::string file_text() {
  std::string out =
      "# SNES Controller Keybinds\n"
      "# Edit values to customize. Restart the game to apply.\n"
      "# Key names: A-Z, 0-9, F1-F12, Up, Down, Left, Right, Return, Tab, Space, Left Shift, Right Shift,\n"
      "# Left Ctrl, Right Ctrl, Backspace, Escape, Backslash (any SDL key name); None leaves a button unbound.\n"
      "#\n"
      "# Both players default to the same keys.\n"
      "# Only a player whose input source is Keyboard reads them,\n"
      "# so with both players on the keyboard, rebind one of them.\n"
      "\n";
  for (int p = 0; p < kKeybindPlayers; ++p) {
    // Players 1 and 2 are always written. A later player needs a bound button or a section seen in
    // the file, so an empty [player3] section survives a save.
    bool bound = p < 2 || (s_extra_named >> p) & 1;
    for (int i = 0; i < kKeybindButtons && !bound; ++i) bound = s_binds[p][i] != 0;
    if (bound) append_player(&out, p);
  }
  return out;
}

// With only_if_missing set, a file that has appeared in the meantime is not to be replaced.
bool store(bool only_if_missing) {
  const std::string text = file_text();
  if (!StoreWholeFile(s_ini_path, text.data(), text.size(), only_if_missing)) return false;
  printf("[Keybinds] Wrote %s\n", s_ini_path);
  return true;
}

// Applies the text on top of the current table: buttons without a line keep their binding, and of
// repeated lines the last one wins.
void load_text(const char* text, size_t size) {
  int player = -1;
  const char* end = text + size;
  for (const char* at = text; at < end;) {
    // A piece runs to the line feed, or stops after kPieceMax bytes.
    const char* newline = static_cast<const char*>(memchr(at, '\n', size_t(end - at)));
    const char* stop = newline ? newline + 1 : end;
    if (size_t(stop - at) > kPieceMax) stop = at + kPieceMax;
    // Trimming also removes a carriage return, so files with Windows line ends parse alike.
    const std::string line = trimmed(at, stop);
    at = stop;
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      // A header without its closing bracket takes the rest of the line as the name. Section names
      // must match in lower case, unlike button names.
      const std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
      // An unknown section leaves no player selected, so its lines are skipped instead of landing
      // on the previous player.
      player = -1;
      if (name == "player1") player = 0;
      if (name == "player2") player = 1;
      if (name.size() == 7 && name.compare(0, 6, "player") == 0 && name[6] >= '3' && name[6] <= '8') {
        // "player4" gives row 3 and sets bit 3 of the flags.
        player = name[6] - '1';
        s_extra_named |= uint8_t(1u << player);
      }
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos || player < 0) continue;
    const std::string key = lower(trimmed(line.data(), line.data() + eq));
    for (int i = 0; i < kKeybindButtons; ++i) {
      if (key == kButtonNames[i]) {
        // The value runs from the first equals sign to the end of the line, so a remark behind it
        // becomes part of the name.
        s_binds[player][i] = code_of(trimmed(line.data() + eq + 1, line.data() + line.size()));
        break;
      }
    }
  }
}

}  // namespace

void keybinds_init(const char* exe_path) {
  const char* slash = exe_path ? strrchr(exe_path, '/') : nullptr;
  const char* backslash = exe_path ? strrchr(exe_path, '\\') : nullptr;
  if (backslash > slash) slash = backslash;
  size_t folder = slash ? size_t(slash - exe_path) + 1 : 0;
  // The file name takes 12 characters and the NUL one, so a folder of 497 needs 510 of the 512
  // bytes.
  if (slash && folder <= 497)
    snprintf(s_ini_path, sizeof(s_ini_path), "%.*skeybinds.ini", int(folder), exe_path);
  else
    snprintf(s_ini_path, sizeof(s_ini_path), "keybinds.ini");
  // The defaults must be in place before the read, because a failed read returns early and relies
  // on them.
  for (int p = 0; p < kKeybindPlayers; ++p) reset_index(p);
  s_extra_named = 0;
  size_t size = 0;
  char* text = ReadWholeFile(s_ini_path, &size);
  if (!text) {
    // Only a missing file gets the defaults: one that is there but cannot be
    // read is the player's and stays as it is.
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link counts as present and is left
    // alone.
    if (errno == ENOENT && lstat(s_ini_path, &st) != 0 && errno == ENOENT) store(true);
    return;
  }
  load_text(text, size);
  free(text);
  printf("[Keybinds] Loaded %s\n", s_ini_path);
}

bool keybinds_save() { return store(false); }

const char* keybinds_path() { return s_ini_path; }
// Hands out the live table, not a copy, so later changes show through the pointer.
const int32_t (*keybinds_get())[kKeybindButtons] { return s_binds; }
int keybinds_button_count() { return kKeybindButtons; }
const char* keybinds_button_name(int i) { return i >= 0 && i < kKeybindButtons ? kButtonNames[i] : "?"; }

int32_t keybinds_get_button(int player, int i) {
  return i >= 0 && i < kKeybindButtons ? s_binds[index_of(player)][i] : 0;
}

// The code is stored unchecked; one outside the known ranges simply never reads as held.
void keybinds_set_button(int player, int i, int32_t code) {
  if (i >= 0 && i < kKeybindButtons) s_binds[index_of(player)][i] = code;
}

void keybinds_reset_player(int player) { reset_index(index_of(player)); }

// Code 515 tests mask bit 2. A keyboard array must reach index 511; a null one counts as no key
// held.
bool keybinds_binding_down(const uint8_t* keyboard_state, uint32_t mouse_mask, int32_t code) {
  if (code >= kMouseFirst && code <= kMouseLast) return (mouse_mask >> (code - kMouseFirst)) & 1;
  if (code >= 1 && code <= 511) return keyboard_state && keyboard_state[code];
  return false;
}

namespace {
uint16_t read_player(const uint8_t* keyboard_state, uint32_t mouse_mask, int player) {
  // Out-of-range players read as no buttons here, whereas the accessors fall back to player 1.
  if (player < 1 || player > kKeybindPlayers) return 0;
  uint16_t word = 0;
  for (int i = 0; i < kKeybindButtons; ++i)
    if (keybinds_binding_down(keyboard_state, mouse_mask, s_binds[player - 1][i])) word |= uint16_t(1u << kButtonBits[i]);
  return word;
}
}  // namespace

uint16_t keybinds_read_player_desktop(const uint8_t* keyboard_state, uint32_t mouse_mask, int player) {
  return read_player(keyboard_state, mouse_mask, player);
}

uint16_t keybinds_read_player_runner(const uint8_t* keyboard_state, int player) {
  return read_player(keyboard_state, 0, player);
}

uint16_t keybinds_read_player(const uint8_t* keyboard_state, int player) {
  const uint16_t word = read_player(keyboard_state, 0, player);
  uint16_t reversed = 0;
  // Start moves from bit 3 to bit 8, for example.
  for (int bit = 0; bit < 12; ++bit)
    if (word & (1u << bit)) reversed |= uint16_t(1u << (11 - bit));
  return reversed;
}
