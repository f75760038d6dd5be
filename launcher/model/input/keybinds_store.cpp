/*
 * Keeps one table of key codes per player and pad row, fills it from an ini file, writes it back
 * as text, and turns a keyboard state into a pad word. Binding a usable path loads the file over
 * the table at once, or writes the table out when the file is missing. Later edits stay in memory
 * until a save rewrites the whole file. Callers count players from 1 and index_of converts them,
 * while the table itself counts from 0.
 */
#include "launcher/model/input/keybinds_store.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "launcher/model/input/bind_file.h"
#include "launcher/model/input/input_names.h"

namespace {

const char* const s_buttons[kOstrelKeybindRows] = {"a",    "b",    "x",    "y",     "l",  "r",  "start", "select",
                                                   "up",   "down", "left", "right", "l2", "r2", "l3",    "r3"};
// X Z S A C V Return, Right Shift, the arrows, Q E.
const int32_t kPadDefaults[kOstrelKeybindRows] = {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0};
// Pad bit of each row (rows 12..15 have none).
const int8_t kRowBits[kOstrelKeybindRows] = {3, 11, 2, 10, 1, 0, 8, 9, 7, 6, 5, 4, -1, -1, -1, -1};

constexpr size_t kPathMax = 4096;
constexpr size_t kPieceMax = 255;

int32_t s_binds[kOstrelKeybindPlayers][kOstrelKeybindRows] = {
    {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0},
    {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0},
};
std::string s_ini_path = "keybinds.ini";
// Set when a path is refused, so that a save does not land in some other file; the next accepted
// path clears it.
bool s_save_disabled = false;
// Lets a save keep the section of a player from 3 up even when all its rows are unbound.
uint8_t s_extra_named = 0;  // bit p: [player<p + 1>] was in the last file read

// Player 0 or 9 gives index 0, so the result can index the table without a further check.
int index_of(int player) { return player >= 1 && player <= kOstrelKeybindPlayers ? player - 1 : 0; }
bool row_ok(int row) { return row >= 0 && row < kOstrelKeybindRows; }
int32_t default_of(int p, int row) { return p < 2 ? kPadDefaults[row] : 0; }

std::string file_text() {
  std::string out =
      "# Controller Keybinds\n"
      "# Edit values to customize. Restart the game to apply.\n"
      "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
      "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
      "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
      "#\n"
      "# l2/r2/l3/r3 are only used by systems with a deeper button set than\n"
      "# SNES (e.g. PSX L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.\n"
      "#\n"
      "# Both players default to the same keys. Only a player whose Input\n"
      "# source is Keyboard reads them, so this is not a conflict unless you\n"
      "# put BOTH players on the keyboard -- rebind one if you do.\n"
      "\n";
  char line[160];
  for (int p = 0; p < kOstrelKeybindPlayers; ++p) {
    // Players 3 to 8 get a section only if the last file had one or a row is bound; the initial
    // table alone yields just two sections.
    bool written = p < 2 || (s_extra_named >> p) & 1;
    for (int r = 0; r < kOstrelKeybindRows && !written; ++r) written = s_binds[p][r] != 0;
    if (!written) continue;
    snprintf(line, sizeof(line), "[player%d]\n", p + 1);
    out += line;
    for (int r = 0; r < kOstrelKeybindRows; ++r) {
      snprintf(line, sizeof(line), "%-7s = %s\n", s_buttons[r], launcher_key_name(s_binds[p][r], true));
      out += line;
    }
    out += '\n';
  }
  return out;
}

void write_file(bool only_if_missing) {
  if (bind_file_store(s_ini_path.c_str(), file_text(), only_if_missing))
    printf("[Keybinds] Wrote %s\n", s_ini_path.c_str());
}

void read_text(const std::string& text) {
  // -1 means no known section is open: entries before the first header or under an unknown one are
  // dropped.
  int player = -1;
  BindPieces pieces(text, kPieceMax);
  std::string_view piece;
  while (pieces.next(&piece)) {
    const std::string_view line = bind_trim(piece);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      // Without a closing bracket, find gives npos and substr clamps the huge count to the end of
      // the line, so "[player3" still names player 3.
      const std::string_view name = line.substr(1, line.find(']') - 1);
      player = -1;
      if (name == "player1" || name == "player2") {
        player = name[6] - '1';
      } else if (name.size() == 7 && name.starts_with("player") && name[6] >= '3' && name[6] <= '8') {
        player = name[6] - '1';
        s_extra_named |= uint8_t(1u << player);
      }
      continue;
    }
    const size_t eq = line.find('=');
    if (player < 0 || eq == std::string_view::npos) continue;
    const std::string key = bind_lower(bind_trim(line.substr(0, eq)));
    for (int r = 0; r < kOstrelKeybindRows; ++r) {
      if (key == s_buttons[r]) {
        // The value is what follows the first '='. Rows the file does not mention keep what the
        // table held, and for a repeated key the last line wins.
        s_binds[player][r] = launcher_key_code(std::string(bind_trim(line.substr(eq + 1))).c_str(), kKeyAliasMouse);
        break;
      }
    }
  }
}

void load_current_ini() {
  // Cleared before reading so that sections of a previously bound file do not carry over.
  s_extra_named = 0;
  std::string text;
  switch (bind_file_read(s_ini_path.c_str(), &text)) {
    case kBindFileMissing:
      write_file(true);
      break;
    case kBindFileFailed:  // someone's file: neither read nor replaced
      break;
    case kBindFileOk:
      read_text(text);
      printf("[Keybinds] Loaded %s\n", s_ini_path.c_str());
      break;
  }
}

}  // namespace

void ostrelui_keybinds_init_path(const char* path) {
  if (path && strlen(path) >= kPathMax) {
    s_ini_path.clear();
    s_save_disabled = true;
    fprintf(stderr, "[Keybinds] Host keyboard-bind path is too long\n");
    return;
  }
  s_ini_path = path && *path ? path : "keybinds.ini";
  s_save_disabled = false;
  load_current_ini();
}

void ostrelui_keybinds_init(const char* path) {
  const char* slash = path ? strrchr(path, '/') : nullptr;
  const char* backslash = path ? strrchr(path, '\\') : nullptr;
  if (backslash > slash) slash = backslash;
  // The last separator of either kind ends the folder: "roms/game.sfc" gives "roms/keybinds.ini".
  // The largest slash index, 4081, makes a path of 4,082 + 12 = 4,094 characters, still under
  // kPathMax; a longer folder falls back to the bare file name.
  if (slash && slash - path < 4082)
    s_ini_path = std::string(path, size_t(slash - path) + 1) + "keybinds.ini";
  else
    s_ini_path = "keybinds.ini";
  s_save_disabled = false;
  load_current_ini();
}

// Hands out the live table, not a copy, so later edits and loads show through the pointer. The
// first index is the player number minus 1.
const int32_t (*ostrelui_keybinds_get())[kOstrelKeybindRows] { return s_binds; }
int ostrelui_keybinds_button_count() { return kOstrelKeybindRows; }
const char* ostrelui_keybinds_button_name(int row) { return row_ok(row) ? s_buttons[row] : "?"; }

int32_t ostrelui_keybinds_get_button(int player, int row) {
  return row_ok(row) ? s_binds[index_of(player)][row] : 0;
}

int32_t ostrelui_keybinds_default_button(int player, int row) {
  return row_ok(row) ? default_of(index_of(player), row) : 0;
}

void ostrelui_keybinds_set_button(int player, int row, int32_t code) {
  if (row_ok(row)) s_binds[index_of(player)][row] = code;
}

void ostrelui_keybinds_reset_player(int player) {
  const int p = index_of(player);
  for (int r = 0; r < kOstrelKeybindRows; ++r) s_binds[p][r] = default_of(p, r);
}

void ostrelui_keybinds_save() {
  if (s_save_disabled) return;
  if (s_ini_path.empty()) s_ini_path = "keybinds.ini";
  write_file(false);
}

uint16_t ostrelui_keybinds_read_player(const uint8_t* keyboard_state, int player) {
  if (!keyboard_state) return 0;
  const int p = index_of(player);
  uint16_t word = 0;
  for (int r = 0; r < kOstrelKeybindRows; ++r) {
    const int32_t code = s_binds[p][r];
    // The range check keeps mouse codes, 513 and up, from indexing the keyboard array, which must
    // hold 512 entries. With keys 27 and 29 held, default rows a and b set bits 3 and 11, giving
    // 0x0808.
    if (kRowBits[r] >= 0 && code >= 1 && code <= 511 && keyboard_state[code]) word |= uint16_t(1u << kRowBits[r]);
  }
  return word;
}
