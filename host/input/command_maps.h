// The key and pad command maps: every keyboard shortcut ([KeyMap]) and pad
// button or chord ([GamepadMap]) resolves to a command number; built-in
// defaults fill the commands the configuration leaves out. The maps read no
// file: the configuration hands them each line.
#pragma once
#include <cstdint>

// Command numbers.
enum : uint16_t {
  kCmdNone = 0,
  kCmdPlayer1 = 1,    // 1..12: Up, Down, Left, Right, Select, Start, A, B, X, Y, L, R
  kCmdPlayer2 = 13,   // 13..24
  kCmdLoadSlot = 25,  // 25..44: load slots 1..20
  kCmdSaveSlot = 45,  // 45..64: save slots 1..20
  kCmdFullscreen = 65,
  kCmdReset,
  kCmdPause,
  kCmdPauseDimmed,
  kCmdTurbo,
  kCmdWindowBigger,
  kCmdWindowSmaller,
  kCmdDisplayPerf,
  kCmdToggleRenderer,
  kCmdToggleWidescreen,
  kCmdVolumeUp,
  kCmdVolumeDown,
  kCmdSaveStateMenu,
  kCmdRewind,
  kCmdScreenshot,
  kCmdOpenLauncher,
  kCmdPlayer3 = 81,  // 81..152: players 3..8, 12 each
  kCmdToggleVSync = 153,
  kCmdToggleFrameBlend,
  kCmdToggleRunAhead,
  kCmdPresentationDebug,
  kCmdPresentationStepForward,
  kCmdPresentationStepBack,
  kCmdCount = 160,
};

// The named command rows of [KeyMap] and [GamepadMap]: rows 1..10 name
// `count` commands from `first`, the others one; row 0 (Null) binds to 0.
struct KeyNameRow {
  const char* name;
  uint16_t first;
  uint16_t count;
};
constexpr int kKeyNameRows = 33;
extern const KeyNameRow kKeyNameId[kKeyNameRows];
// The row of a name (any case), or -1.
int KeyNameRowOf(const char* name);

// SDL's modifier bits and modifier keycodes, spelled out here so that the
// maps build without SDL (the SDL layer checks them).
enum : uint16_t {
  kKeyModLShift = 0x0001,
  kKeyModRShift = 0x0002,
  kKeyModLCtrl = 0x0040,
  kKeyModRCtrl = 0x0080,
  kKeyModLAlt = 0x0100,
  kKeyModRAlt = 0x0200,
};
enum : int32_t {
  kKeycodeScancodeBit = 1 << 30,
  kKeycodeLCtrl = kKeycodeScancodeBit | 224,
  kKeycodeLShift = kKeycodeScancodeBit | 225,
  kKeycodeLAlt = kKeycodeScancodeBit | 226,
  kKeycodeRCtrl = kKeycodeScancodeBit | 228,
  kKeycodeRShift = kKeycodeScancodeBit | 229,
  kKeycodeRAlt = kKeycodeScancodeBit | 230,
};

// Key codes of the map: the keycode's low 9 bits, bit 9 for a keycode made
// from a scancode, then the modifiers.
enum : uint16_t {
  kKeyCodeScancode = 1 << 9,
  kKeyCodeAlt = 1 << 10,
  kKeyCodeShift = 1 << 11,
  kKeyCodeCtrl = 1 << 12,
};

// Adds a binding; true when it stands. SaveStateMenu and Rewind take a key
// from a save-state slot; every other clash keeps the first binding. Past
// 10,240 bindings the program ends ("Too many keys").
bool KeyMapHash_Add(uint16_t key_code, uint16_t command);
// The command of an SDL keycode with SDL's modifier state, or 0.
uint16_t FindCmdForSdlKey(int32_t keycode, uint16_t modifiers);
// The command of a key written as in [KeyMap] ("Shift+p"), or 0 (for the start-up's probe).
uint16_t FindCmdForKeyName(const char* name);

// Pad buttons: 0 A, 1 B, 2 X, 3 Y, 4 Back, 5 Guide, 6 Start, 7 L3, 8 R3, 9 L1,
// 10 R1, 11..14 DpadUp, DpadDown, DpadLeft, DpadRight, 15 L2, 16 R2. Seat s
// owns the slots 17 * s .. 17 * s + 16.
constexpr int kPadButtons = 17;
constexpr int kPadSeats = 8;
// A chord is linked ahead of the plain button it ends with. Past 1,024
// bindings the program ends ("Too many joypad keys").
void GamepadMap_Add(int slot, uint32_t held_mask, uint16_t command);
// The first binding of the slot whose held buttons are all in `held`, or 0.
uint16_t FindCmdForGamepadButton(int slot, uint32_t held);
// One [GamepadMap] list ("A, B, Back+R3") bound from command `first` on seat `seat`.
void ParseGamepadArray(int seat, char* value, int first, int count);

// One [KeyMap] or [GamepadMap] line of command row `row` (the list is cut in
// place); the list messages go to standard error.
void KeyMapParseRow(int row, char* value);
void GamepadMapParseRow(int row, char* value);

// Default-key choices of the descriptor, before the configuration is read.
void CommandMapsUseStateMenuDefaults();
void CommandMapsUseInGameLauncherDefaults();
// Binds the defaults of every row no [KeyMap] line named and of every pad
// seat below `pad_seats` that no Controls row was given for.
void CommandMapsCompleteDefaults(int pad_seats);
// Whether VolumeUp/VolumeDown were moved off Shift+= / Shift+- while reading.
bool KeyMapMigrated();
// Empties a map and its row or seat flags.
void KeyMapClear();
// Both maps cleared and the default choices (state-menu and launcher keys,
// the volume-key migration) forgotten.
void CommandMapsReset();
void GamepadMapClear();

// Prints "[keymap] <command> = <key>" for the keys a player most often asks about.
void KeyMapPrintProbe();
