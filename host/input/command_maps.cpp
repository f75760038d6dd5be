/*
 * Turns key presses and pad buttons into command numbers through two tables, one by key code with
 * modifier bits, one by pad seat and button. The row parsers fill them from configuration values.
 * Order matters: choose the default sets first, parse the rows next, then call
 * CommandMapsCompleteDefaults, which fills the rows and seats that were not parsed. The lookups
 * walk a chain of entries and give 0 when nothing matches. Each table keeps its entries in one
 * growing array, linked by index.
 */
#include "host/input/command_maps.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/text_helpers.h"
#include "base/die.h"
#include "host/input/key_names.h"

// Name, first command, number of commands. The parsers rely on the row order: rows 1 to 8 are the
// players, and rows 1 to 10 give each item its own command. Players 3 to 8 lie 12 apart, so
// ControlsP8 is 81 + 60 = 141.
const KeyNameRow kKeyNameId[kKeyNameRows] = {
    {"Null", 0, 65535},
    {"Controls", 1, 12},
    {"ControlsP2", 13, 12},
    {"ControlsP3", 81, 12},
    {"ControlsP4", 93, 12},
    {"ControlsP5", 105, 12},
    {"ControlsP6", 117, 12},
    {"ControlsP7", 129, 12},
    {"ControlsP8", 141, 12},
    {"Load", 25, 20},
    {"Save", 45, 20},
    {"Fullscreen", 65, 1},
    {"Reset", 66, 1},
    {"Pause", 67, 1},
    {"PauseDimmed", 68, 1},
    {"Turbo", 69, 1},
    {"WindowBigger", 70, 1},
    {"WindowSmaller", 71, 1},
    {"VolumeUp", 75, 1},
    {"VolumeDown", 76, 1},
    {"DisplayPerf", 72, 1},
    {"ToggleRenderer", 73, 1},
    {"ToggleWidescreen", 74, 1},
    {"SaveStateMenu", 77, 1},
    {"Rewind", 78, 1},
    {"Screenshot", 79, 1},
    {"OpenLauncher", 80, 1},
    {"ToggleVSync", 153, 1},
    {"ToggleFrameBlend", 154, 1},
    {"ToggleRunAhead", 155, 1},
    {"PresentationDebug", 156, 1},
    {"PresentationStepForward", 157, 1},
    {"PresentationStepBack", 158, 1},
};

namespace {

constexpr int kKeyMapBuckets = 255;
// These limits must stay multiples of the growth steps, 256 keys and 64 pad entries, because they
// are tested only when an array is about to grow.
constexpr uint32_t kKeyMapMax = 10240;
constexpr uint32_t kJoyMapMax = 1024;
constexpr int kNamedRows = 10;  // rows 1..10 name one command per item

// Linked by index rather than pointer because realloc may move the array.
struct KeyMapEntry {
  uint16_t key;
  uint16_t command;
  uint16_t next;  // 1-based, 0 ends the chain
};

struct JoymapEntry {
  uint32_t mask;
  uint16_t command;
  uint16_t next;
};

KeyMapEntry* keymap_hash = nullptr;
uint16_t keymap_hash_first[kKeyMapBuckets];
uint32_t keymap_hash_size = 0;
bool has_keynameid[kKeyNameRows];

JoymapEntry* joymap_ents = nullptr;
uint16_t joymap_first[kPadSeats * kPadButtons];
uint32_t joymap_size = 0;
uint8_t has_assigned_joypad_controls = 0;

bool s_state_menu_defaults = false;
bool s_ingame_launcher_defaults = false;
bool s_keymap_migrated = false;

constexpr uint16_t scan(uint16_t scancode) { return uint16_t(kKeyCodeScancode | scancode); }
constexpr uint16_t kKeyF1 = scan(58), kKeyF7 = scan(64), kKeyF8 = scan(65), kKeyF11 = scan(68), kKeyF12 = scan(69);
constexpr uint16_t kKeyKeypadPlus = scan(87), kKeyKeypadMinus = scan(86);

// The default key of command `command`, 0 for none.
uint16_t default_key(int command) {
  static const uint16_t kPlayer1[12] = {scan(82), scan(81), scan(80), scan(79), scan(229), '\r',
                                        'x',      'z',      's',      'a',      'c',       'v'};
  if (command >= kCmdPlayer1 && command < kCmdPlayer1 + 12) return kPlayer1[command - kCmdPlayer1];
  if (command >= kCmdLoadSlot && command < kCmdLoadSlot + 10) {
    // With these defaults F7 and F8 belong to the state menu and rewind, so the two load slots
    // that would have had them move to F11 and F12, which those commands leave free.
    if (s_state_menu_defaults && command == kCmdLoadSlot + 6) return kKeyF11;
    if (s_state_menu_defaults && command == kCmdLoadSlot + 7) return kKeyF12;
    return uint16_t(kKeyF1 + (command - kCmdLoadSlot));
  }
  if (command >= kCmdSaveSlot && command < kCmdSaveSlot + 10)
    return uint16_t(kKeyCodeShift | (kKeyF1 + (command - kCmdSaveSlot)));
  switch (command) {
    case kCmdFullscreen: return kKeyCodeAlt | '\r';
    case kCmdReset: return kKeyCodeCtrl | 'r';
    case kCmdPause: return kKeyCodeShift | 'p';
    case kCmdPauseDimmed: return 'p';
    case kCmdTurbo: return '\t';
    case kCmdVolumeUp: return kKeyKeypadPlus;
    case kCmdVolumeDown: return kKeyKeypadMinus;
    case kCmdDisplayPerf: return 'f';
    case kCmdToggleRenderer: return 'r';
    case kCmdToggleWidescreen: return kKeyCodeAlt | 'w';
    case kCmdSaveStateMenu: return s_state_menu_defaults ? kKeyF7 : kKeyF11;
    case kCmdRewind: return s_state_menu_defaults ? kKeyF8 : kKeyF12;
    case kCmdScreenshot: return scan(70);
    case kCmdOpenLauncher: return s_ingame_launcher_defaults ? uint16_t(kKeyCodeCtrl | 'l') : 0;
    default: return 0;
  }
}

// Default pad button of each of a seat's 12 commands.
const uint8_t kDefaultGamepadCmds[12] = {11, 12, 13, 14, 4, 6, 1, 0, 3, 2, 9, 10};

uint16_t seat_command(int seat, int i) {
  if (seat == 0) return uint16_t(kCmdPlayer1 + i);
  if (seat == 1) return uint16_t(kCmdPlayer2 + i);
  return uint16_t(kCmdPlayer3 + 12 * (seat - 2) + i);
}

bool is_slot(uint16_t command) { return command >= kCmdLoadSlot && command < kCmdSaveSlot + 20; }
bool takes_slot_keys(uint16_t command) { return command == kCmdSaveStateMenu || command == kCmdRewind; }

// SDL keycode to key code; 0 for one the map cannot hold.
uint16_t key_code_of(int32_t keycode) {
  // A keycode with bits beyond the low nine and the scancode flag is refused, not cut: 0x201 would
  // otherwise pass for 1. F1, the scancode flag with 58, becomes kKeyCodeScancode with 58.
  if (keycode & ~int32_t(kKeycodeScancodeBit | 0x1FF)) return 0;
  return uint16_t((keycode & 0x1FF) | ((keycode & kKeycodeScancodeBit) ? kKeyCodeScancode : 0));
}

// Strips "Shift+", "Ctrl+" and "Alt+" (any case, order, repeats) into `mods`.
const char* strip_modifiers(const char* name, uint16_t* mods) {
  // Each pass removes one prefix with its own plus sign, so "Ctrl++" leaves "+" as the key name.
  for (;;) {
    if (const char* rest = StringStartsWithNoCase(name, "Shift+")) {
      *mods |= kKeyCodeShift;
      name = rest;
    } else if (const char* rest2 = StringStartsWithNoCase(name, "Ctrl+")) {
      *mods |= kKeyCodeCtrl;
      name = rest2;
    } else if (const char* rest3 = StringStartsWithNoCase(name, "Alt+")) {
      *mods |= kKeyCodeAlt;
      name = rest3;
    } else {
      return name;
    }
  }
}

void bind_key_item(char* item, uint16_t command) {
  // An unbound item adds nothing, yet its place in the row still counts for the items after it.
  if (!*item || strcmp(item, "None") == 0 || strcmp(item, "(unbound)") == 0) return;
  uint16_t mods = 0;
  const char* name = strip_modifiers(item, &mods);
  uint16_t code = key_code_of(host_key_from_name(name));
  if (!code) {
    fprintf(stderr, "Unknown key: '%s'\n", name);
    return;
  }
  code |= mods;
  // A configured bare F7 or F8 in these load slots would be taken over by the state menu or rewind
  // default, so it moves as in default_key. A key with modifiers stays as written.
  if (s_state_menu_defaults && !mods) {
    if (command == kCmdLoadSlot + 6 && code == kKeyF7) code = kKeyF11;
    if (command == kCmdLoadSlot + 7 && code == kKeyF8) code = kKeyF12;
  }
  // The flag tells KeyMapMigrated's caller that the map now differs from the configuration text;
  // the F7 and F8 moves above do not set it.
  if (command == kCmdVolumeUp && code == (kKeyCodeShift | '=')) {
    code = kKeyKeypadPlus;
    s_keymap_migrated = true;
  } else if (command == kCmdVolumeDown && code == (kKeyCodeShift | '-')) {
    code = kKeyKeypadMinus;
    s_keymap_migrated = true;
  }
  if (!KeyMapHash_Add(code, command)) fprintf(stderr, "Duplicate key: '%s'\n", name);
}

// Pad button names in match order: longer names before the prefixes they hold.
struct PadName {
  const char* name;
  uint8_t button;
};
const PadName kPadNames[] = {{"Back", 4},      {"Guide", 5},     {"Start", 6},     {"L3", 7},
                             {"R3", 8},        {"L1", 9},        {"R1", 10},       {"DpadUp", 11},
                             {"DpadDown", 12}, {"DpadLeft", 13}, {"DpadRight", 14}, {"L2", 15},
                             {"R2", 16},       {"Lb", 9},        {"Rb", 10},       {"A", 0},
                             {"B", 1},         {"X", 2},         {"Y", 3}};

void bind_pad_item(int seat, const char* item, uint16_t command) {
  // Buttons followed by a plus must be held and the last one triggers: "Back+Start" is stored
  // under button 6 with mask 1 << 4 = 16. Nothing is added until the whole item has been read, so
  // a trailing plus or leftover text binds nothing.
  uint32_t held = 0;
  const char* p = item;
  for (;;) {
    int button = -1;
    for (const PadName& n : kPadNames) {
      if (const char* rest = StringStartsWithNoCase(p, n.name)) {
        button = n.button;
        p = rest;
        break;
      }
    }
    if (button < 0) break;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '+') {
      held |= 1u << button;
      ++p;
      while (*p == ' ' || *p == '\t') ++p;
      continue;
    }
    if (*p) break;
    GamepadMap_Add(kPadButtons * seat + button, held, command);
    return;
  }
  fprintf(stderr, "Unknown gamepad button: '%s'\n", item);
}

}  // namespace

int KeyNameRowOf(const char* name) {
  for (int row = 0; row < kKeyNameRows; ++row)
    if (StringEqualsNoCase(name, kKeyNameId[row].name)) return row;
  return -1;
}

// Gives false for key code 0 and for a key already taken, where the first command stays.
// SaveStateMenu and Rewind are the exception against slot commands: they get the key whichever
// side comes first, and both orders return true, so no duplicate is reported.
bool KeyMapHash_Add(uint16_t key_code, uint16_t command) {
  if (key_code == 0) return false;
  const int bucket = key_code % kKeyMapBuckets;
  uint16_t last = 0;
  for (uint16_t at = keymap_hash_first[bucket]; at; at = keymap_hash[at - 1].next) {
    KeyMapEntry& e = keymap_hash[at - 1];
    if (e.key == key_code) {
      if (takes_slot_keys(command) && is_slot(e.command)) {
        e.command = command;
        return true;
      }
      return takes_slot_keys(e.command) && is_slot(command);
    }
    last = at;
  }
  if (keymap_hash_size % 256 == 0) {
    if (keymap_hash_size >= kKeyMapMax) Die("Too many keys");
    void* grown = realloc(keymap_hash, (keymap_hash_size + 256) * sizeof(KeyMapEntry));
    if (!grown) Die("realloc failure");
    keymap_hash = static_cast<KeyMapEntry*>(grown);
  }
  keymap_hash[keymap_hash_size] = {key_code, command, 0};
  const uint16_t added = uint16_t(++keymap_hash_size);
  if (last) {
    keymap_hash[last - 1].next = added;
  } else {
    keymap_hash_first[bucket] = added;
  }
  return true;
}

uint16_t FindCmdForSdlKey(int32_t keycode, uint16_t modifiers) {
  uint16_t code = key_code_of(keycode);
  if (!code) return 0;
  // A modifier key gets no bit of its own kind, so it can be a plain binding: right Shift, a
  // default of player 1, looks up as scancode 229 alone. Otherwise modifiers must match exactly:
  // 'p' with Shift held finds Shift+p, not p.
  if ((modifiers & (kKeyModLCtrl | kKeyModRCtrl)) && keycode != kKeycodeLCtrl && keycode != kKeycodeRCtrl)
    code |= kKeyCodeCtrl;
  if ((modifiers & (kKeyModLAlt | kKeyModRAlt)) && keycode != kKeycodeLAlt && keycode != kKeycodeRAlt)
    code |= kKeyCodeAlt;
  if ((modifiers & (kKeyModLShift | kKeyModRShift)) && keycode != kKeycodeLShift && keycode != kKeycodeRShift)
    code |= kKeyCodeShift;
  for (uint16_t at = keymap_hash_first[code % kKeyMapBuckets]; at; at = keymap_hash[at - 1].next)
    if (keymap_hash[at - 1].key == code) return keymap_hash[at - 1].command;
  return 0;
}

uint16_t FindCmdForKeyName(const char* name) {
  uint16_t mods = 0;
  const char* key = strip_modifiers(name, &mods);
  const uint16_t code = key_code_of(host_key_from_name(key));
  if (!code) return 0;
  const uint16_t wanted = code | mods;
  for (uint16_t at = keymap_hash_first[wanted % kKeyMapBuckets]; at; at = keymap_hash[at - 1].next)
    if (keymap_hash[at - 1].key == wanted) return keymap_hash[at - 1].command;
  return 0;
}

// Keeps each chain sorted by how many other buttons must be held, most first. Among equal non-zero
// counts the earlier entry stays ahead; among bare buttons the newest goes first.
void GamepadMap_Add(int slot, uint32_t held_mask, uint16_t command) {
  if (slot < 0 || slot >= kPadSeats * kPadButtons) return;
  if (joymap_size % 64 == 0) {
    if (joymap_size >= kJoyMapMax) Die("Too many joypad keys");
    void* grown = realloc(joymap_ents, (joymap_size + 64) * sizeof(JoymapEntry));
    if (!grown) Die("realloc failure");
    joymap_ents = static_cast<JoymapEntry*>(grown);
  }
  const int held = __builtin_popcount(held_mask);
  const uint16_t added = uint16_t(joymap_size + 1);
  joymap_ents[joymap_size++] = {held_mask, command, 0};
  // Ahead of the first entry with no or fewer held buttons.
  uint16_t* link = &joymap_first[slot];
  // `link` may point into joymap_ents, so this walk has to follow the realloc. In a chain needing
  // 2, 1 and 0 held buttons, a new entry needing 1 goes in third.
  while (*link) {
    const int other = __builtin_popcount(joymap_ents[*link - 1].mask);
    if (other == 0 || other < held) break;
    link = &joymap_ents[*link - 1].next;
  }
  joymap_ents[added - 1].next = *link;
  *link = added;
}

uint16_t FindCmdForGamepadButton(int slot, uint32_t held) {
  if (slot < 0 || slot >= kPadSeats * kPadButtons) return 0;
  // Held buttons outside the mask do not matter, and the chain order puts the most demanding fit
  // first: with button 4 held, an entry with mask 16 is found before the bare one.
  for (uint16_t at = joymap_first[slot]; at; at = joymap_ents[at - 1].next)
    if ((joymap_ents[at - 1].mask & ~held) == 0) return joymap_ents[at - 1].command;
  return 0;
}

void ParseGamepadArray(int seat, char* value, int first, int count) {
  for (int i = 0; i < count && value; ++i) {
    char* item = NextDelim(&value, ',');
    if (*item) bind_pad_item(seat, item, uint16_t(first ? first + i : 0));
  }
}

void KeyMapParseRow(int row, char* value) {
  if (row < 0 || row >= kKeyNameRows) return;
  // Marked before the value is read: a row present but empty leaves its commands without keys,
  // defaults included.
  has_keynameid[row] = true;
  const KeyNameRow& r = kKeyNameId[row];
  // Rows 1 to 10 stop at their count and give item i the command first + i, so item 2 of "Load" is
  // 27. Later rows bind any number of keys to one command. Row 0 stores command 0, which keeps a
  // later default off the key.
  for (int i = 0; value && (row > kNamedRows || i < r.count); ++i) {
    char* item = NextDelim(&value, ',');
    const uint16_t command = uint16_t(row == 0 ? 0 : row <= kNamedRows ? r.first + i : r.first);
    bind_key_item(item, command);
  }
}

void GamepadMapParseRow(int row, char* value) {
  if (row < 0 || row >= kKeyNameRows) return;
  const KeyNameRow& r = kKeyNameId[row];
  int seat = 0;
  if (r.first >= kCmdPlayer2 && r.first < kCmdPlayer2 + 12) seat = 1;
  // ControlsP5 starts at 105 and ControlsP3 at 81, so its seat is 2 + 24 / 12 = 4. Rows that are
  // no player's stay with seat 0.
  if (r.first >= kCmdPlayer3 && r.first < kCmdPlayer3 + 72) seat = 2 + (r.first - kCmdPlayer3) / 12;
  // A hotkey on seat 0's pad leaves that seat's default buttons on; a player row turns them off.
  if (row >= 1 && row <= 8) has_assigned_joypad_controls |= uint8_t(1u << seat);
  ParseGamepadArray(seat, value, r.first, r.count);
}

void CommandMapsUseStateMenuDefaults() { s_state_menu_defaults = true; }
void CommandMapsUseInGameLauncherDefaults() { s_ingame_launcher_defaults = true; }

// Key defaults go through KeyMapHash_Add, so a key the configuration already uses keeps its
// command, apart from the slot exchange there. A command without a default passes 0 and is
// refused.
void CommandMapsCompleteDefaults(int pad_seats) {
  for (int row = 1; row < kKeyNameRows; ++row) {
    if (has_keynameid[row]) continue;
    const KeyNameRow& r = kKeyNameId[row];
    for (int i = 0; i < (r.count ? r.count : 1); ++i) {
      const uint16_t command = uint16_t(r.first + i);
      KeyMapHash_Add(default_key(command), command);
    }
  }
  for (int seat = 0; seat < pad_seats && seat < kPadSeats; ++seat) {
    if (has_assigned_joypad_controls & (1u << seat)) continue;
    for (int i = 0; i < 12; ++i) GamepadMap_Add(kPadButtons * seat + kDefaultGamepadCmds[i], 0, seat_command(seat, i));
  }
}

bool KeyMapMigrated() { return s_keymap_migrated; }

void KeyMapClear() {
  free(keymap_hash);
  keymap_hash = nullptr;
  // Size 0 goes with the null pointer: it makes the next add allocate.
  keymap_hash_size = 0;
  memset(keymap_hash_first, 0, sizeof(keymap_hash_first));
  memset(has_keynameid, 0, sizeof(has_keynameid));
}

void GamepadMapClear() {
  free(joymap_ents);
  joymap_ents = nullptr;
  joymap_size = 0;
  memset(joymap_first, 0, sizeof(joymap_first));
  has_assigned_joypad_controls = 0;
}

// The two clears leave the choice of defaults alone; this drops it, so the CommandMapsUse calls
// must be repeated before the next parse.
void CommandMapsReset() {
  KeyMapClear();
  GamepadMapClear();
  s_state_menu_defaults = s_ingame_launcher_defaults = s_keymap_migrated = false;
}

void KeyMapPrintProbe() {
  static const char* const kCommands[] = {"VolumeUp", "VolumeDown", "SaveStateMenu", "Rewind", "Screenshot",
                                          "DisplayPerf", "Pause", "Reset", "OpenLauncher"};
  static const char* const kProbes[] = {"Keypad +", "Keypad -", "F11", "F12", "f", "p", "=", "-", "F7", "F8", "r", "l"};
  static const char* const kPrefixes[] = {"", "Shift+", "Ctrl+"};
  for (const char* command_name : kCommands) {
    const uint16_t command = kKeyNameId[KeyNameRowOf(command_name)].first;
    char found[32] = "";
    for (const char* probe : kProbes) {
      for (const char* prefix : kPrefixes) {
        char name[32];
        snprintf(name, sizeof(name), "%s%s", prefix, probe);
        // A later hit replaces an earlier one, so of several matching keys the last probed is
        // printed.
        if (FindCmdForKeyName(name) == command) snprintf(found, sizeof(found), "%s", name);
      }
    }
    fprintf(stderr, "[keymap] %s = %s\n", command_name, found[0] ? found : "(unbound among the probed keys)");
  }
}
