/*
 * Holds the bindings of N64 inputs for keyboard and controller in one table indexed by device,
 * input and slot, backed by a text file. The first get, set or reset loads the table: defaults
 * first, then the file's lines over them. Set and reset change the table and write the whole file
 * at once. The table belongs to the process and not to a path, so a different path on a later call
 * does not reload it; only init does.
 */
#include "launcher/model/input/n64_binds.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "launcher/model/input/bind_file.h"
#include "launcher/model/input/input_names.h"

// These names are the input field in the file, and their order is the row order of both default
// tables. A renamed entry makes existing lines for it unreadable, and a moved one needs its
// default rows moved too.
const char* const kN64InputKey[kN64BindInputs] = {
    "A", "B",    "Z",      "START",  "DPAD_UP", "DPAD_DOWN", "DPAD_LEFT",  "DPAD_RIGHT", "L",
    "R", "C_UP", "C_DOWN", "C_LEFT", "C_RIGHT", "STICK_UP",  "STICK_DOWN", "STICK_LEFT", "STICK_RIGHT"};

namespace {

// The kind indexes kKindText and decides what the code means: a scancode for 1, a button number
// for 2 and 5, an axis number for the rest. Kind 0 is unbound.
struct Bind {
  int32_t kind, code;
};
constexpr Bind kNone = {0, -1};

// Each row holds the primary and the alternate. Z, for example, answers to scancode 225 or 44.
const Bind kN64DefaultsKb[kN64BindInputs][kN64BindSlots] = {
    {{1, 27}, kNone}, {{1, 29}, kNone}, {{1, 225}, {1, 44}}, {{1, 40}, {1, 88}}, {{1, 82}, kNone}, {{1, 81}, kNone},
    {{1, 80}, kNone}, {{1, 79}, kNone}, {{1, 20}, kNone},    {{1, 8}, kNone},    {{1, 12}, kNone}, {{1, 14}, kNone},
    {{1, 13}, kNone}, {{1, 15}, kNone}, {{1, 26}, kNone},    {{1, 22}, kNone},   {{1, 4}, kNone},  {{1, 7}, kNone}};
// One stick axis serves two inputs through opposite kinds: STICK_UP is axis 1 negative, STICK_DOWN
// axis 1 positive. Z takes axis 4 or axis 5.
const Bind kN64DefaultsPad[kN64BindInputs][kN64BindSlots] = {
    {{2, 0}, kNone},  {{2, 1}, kNone},  {{3, 4}, {3, 5}}, {{2, 6}, kNone},  {{2, 11}, kNone}, {{2, 12}, kNone},
    {{2, 13}, kNone}, {{2, 14}, kNone}, {{2, 9}, kNone},  {{2, 10}, kNone}, {{4, 3}, kNone},  {{3, 3}, kNone},
    {{4, 2}, kNone},  {{3, 2}, kNone},  {{4, 1}, kNone},  {{3, 1}, kNone},  {{4, 0}, kNone},  {{3, 0}, kNone}};

const char* const kDevice[kN64BindDevices] = {"kb", "pad"};
// Kinds 1..7 as the file writes them.
const char* const kKindText[8] = {"none", "key", "button", "axis+", "axis-", "joybtn", "joyaxis+", "joyaxis-"};
const char kHeader[] =
    "# Harrowfen input bindings - managed by the launcher's\n"
    "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
    "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
    "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n";
constexpr size_t kPieceMax = 255;
const char* const kDefaultPath = "input.cfg";

// Starts out as zeros, not as the defaults, so ensure or load_file has to run before it is read or
// saved.
Bind s_binds[kN64BindDevices][kN64BindInputs][kN64BindSlots];
bool s_init = false;

// Checked before any table is indexed by a caller's numbers.
bool refused(int device, int input, int slot) {
  return device < 0 || device >= kN64BindDevices || input < 0 || input >= kN64BindInputs || slot < 0 ||
         slot >= kN64BindSlots;
}

const char* path_or_default(const char* path) { return path && *path ? path : kDefaultPath; }

Bind default_of(int device, int input, int slot) {
  return device == 0 ? kN64DefaultsKb[input][slot] : kN64DefaultsPad[input][slot];
}

// A decimal with an optional sign up to the first other character; false
// without digits or past the 32-bit range.
bool read_decimal(std::string_view text, int32_t* out) {
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) ++i;
  int64_t value = 0;
  const size_t first = i;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // One more than INT32_MAX is let through here so that "-2147483648" can be read; the same
    // digits without the minus fail at the later check. Stopping this early also keeps the 64-bit
    // value from overflowing.
    if (value > int64_t(INT32_MAX) + 1) return false;
  }
  if (i == first) return false;
  if (negative) value = -value;
  if (value > INT32_MAX) return false;
  *out = int32_t(value);
  return true;
}

// One line "<dev>.<input>.<slot>=<field>"; anything else is skipped.
void read_line(std::string_view line) {
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return;
  const std::string_view left = line.substr(0, eq), field = line.substr(eq + 1);
  // The first and last dots part the three names: "kb.Z.1=key:44" gives kb, Z and slot 1. If they
  // are the same dot, a part is absent and the line is skipped.
  const size_t dot = left.find('.'), last = left.rfind('.');
  if (dot == std::string_view::npos || dot == last) return;
  const std::string_view dev = left.substr(0, dot), input_name = left.substr(dot + 1, last - dot - 1);
  int device = -1, input = -1;
  int32_t slot = -1;
  for (int d = 0; d < kN64BindDevices; ++d)
    if (dev == kDevice[d]) device = d;
  for (int i = 0; i < kN64BindInputs; ++i)
    if (input_name == kN64InputKey[i]) input = i;
  if (device < 0 || input < 0 || !read_decimal(left.substr(last + 1), &slot) || slot < 0 || slot > 1) return;
  Bind bind = kNone;
  // Names are compared exactly, with case and spaces: " key:4" after the '=' matches no kind, and
  // the line is skipped.
  if (field != "none") {
    const size_t colon = field.find(':');
    if (colon == std::string_view::npos) return;
    bind.kind = 0;
    // Starts at 1 so that "none:5" is not taken for a kind.
    for (int k = 1; k < 8; ++k)
      if (field.substr(0, colon) == kKindText[k]) bind.kind = k;
    if (bind.kind == 0 || !read_decimal(field.substr(colon + 1), &bind.code)) return;
  }
  // Reached only once the whole line has parsed, so a bad line leaves the earlier binding alone. A
  // primary also clears the default alternate: a file with just "kb.Z.0=key:27" leaves Z without
  // scancode 44.
  s_binds[device][input][slot] = bind;
  // An alternate therefore has to follow its primary in the file.
  if (slot == 0) s_binds[device][input][1] = kNone;
}

void load_file(const char* path) {
  // Defaults go in first, so a file that cannot be read, or has no line for an input, leaves them
  // in force.
  for (int d = 0; d < kN64BindDevices; ++d)
    for (int i = 0; i < kN64BindInputs; ++i)
      for (int s = 0; s < kN64BindSlots; ++s) s_binds[d][i][s] = default_of(d, i, s);
  std::string text;
  if (bind_file_read(path_or_default(path), &text) == kBindFileOk) {
    BindPieces pieces(text, kPieceMax);
    std::string_view line;
    while (pieces.next(&line)) {
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
      if (line.empty() || line[0] == '#') continue;
      read_line(line);
    }
  }
  // Set even when the read failed, so later calls keep the table and do not try the file again.
  s_init = true;
}

void ensure(const char* path) {
  if (!s_init) load_file(path);
}

// Writes slot 0 before slot 1 of each input, the order read_line needs to keep an alternate.
// Default A comes out as "kb.A.0=key:27".
void save_file(const char* path) {
  std::string out = kHeader;
  char line[96];
  for (int d = 0; d < kN64BindDevices; ++d)
    for (int i = 0; i < kN64BindInputs; ++i)
      for (int s = 0; s < kN64BindSlots; ++s) {
        const Bind b = s_binds[d][i][s];
        if (b.kind == 0) continue;
        // The range check guards the index into kKindText, since set stores any kind it is given.
        if (b.kind >= 1 && b.kind <= 7)
          snprintf(line, sizeof(line), "%s.%s.%d=%s:%d\n", kDevice[d], kN64InputKey[i], s, kKindText[b.kind], b.code);
        else
          snprintf(line, sizeof(line), "%s.%s.%d=none\n", kDevice[d], kN64InputKey[i], s);
        out += line;
      }
  bind_file_store(path_or_default(path), out);
}

}  // namespace

void ovu_n64_binds_init(const char* path) { load_file(path); }

void ovu_n64_binds_get(const char* path, int device, int input, int slot, int32_t* kind, int32_t* code) {
  // A refused position answers kind 0, code -1, without loading the file.
  Bind b = kNone;
  if (!refused(device, input, slot)) {
    ensure(path);
    b = s_binds[device][input][slot];
  }
  if (kind) *kind = b.kind;
  if (code) *code = b.code;
}

void ovu_n64_binds_set(const char* path, int device, int input, int slot, int32_t kind, int32_t code) {
  if (refused(device, input, slot)) return;
  // Loading has to come before the change: a later load would overwrite the new binding, and the
  // save would write a table that was never filled.
  ensure(path);
  s_binds[device][input][slot] = {kind, code};
  save_file(path);
}

// Reads the constant tables alone, so it neither loads the file nor shows the current binding.
void ovu_n64_binds_default(int device, int input, int slot, int32_t* kind, int32_t* code) {
  const Bind b = refused(device, input, slot) ? kNone : default_of(device, input, slot);
  if (kind) *kind = b.kind;
  if (code) *code = b.code;
}

void ovu_n64_binds_reset_device(const char* path, int device) {
  // Only the device can be wrong here; the zeros stand in for a valid input and slot.
  if (refused(device, 0, 0)) return;
  ensure(path);
  for (int i = 0; i < kN64BindInputs; ++i)
    for (int s = 0; s < kN64BindSlots; ++s) s_binds[device][i][s] = default_of(device, i, s);
  save_file(path);
}

void ovu_n64_binds_label(int32_t kind, int32_t code, char* text, size_t capacity) {
  static const char* const kButtons[] = {"A",  "B",  "X",  "Y",        "Back",       "Guide",      "Start",      "L3",
                                         "R3", "LB", "RB", "D-Pad Up", "D-Pad Down", "D-Pad Left", "D-Pad Right"};
  static const char* const kAxisPlus[] = {"L-Stick Right", "L-Stick Down", "R-Stick Right", "R-Stick Down", "LT", "RT"};
  static const char* const kAxisMinus[] = {"L-Stick Left", "L-Stick Up", "R-Stick Left", "R-Stick Up", "LT", "RT"};
  if (!text || capacity == 0) return;
  // The limits match the name arrays, 15 buttons and 6 axes; codes outside them get a general word
  // such as "Button".
  const bool button = code >= 0 && code < 15, axis = code >= 0 && code < 6;
  switch (kind) {
    case 1: {
      // A scancode with an empty name is shown by number, as in "Key 300".
      const char* name = launcher_scancode_name(code);
      if (*name)
        snprintf(text, capacity, "%s", name);
      else
        snprintf(text, capacity, "Key %d", code);
      break;
    }
    case 2:
      snprintf(text, capacity, "%s", button ? kButtons[code] : "Button");
      break;
    case 3:
      snprintf(text, capacity, "%s", axis ? kAxisPlus[code] : "Axis+");
      break;
    case 4:
      snprintf(text, capacity, "%s", axis ? kAxisMinus[code] : "Axis-");
      break;
    case 5:
      // Kinds 5 to 7 have no name table and show the raw number: kind 6 with code 2 reads "Axis
      // 2+".
      snprintf(text, capacity, "Btn %d", code);
      break;
    case 6:
      snprintf(text, capacity, "Axis %d+", code);
      break;
    case 7:
      snprintf(text, capacity, "Axis %d-", code);
      break;
    // Unbound, and any kind outside 1..7, shows as a dash.
    default:
      snprintf(text, capacity, "%s", "—");
      break;
  }
}
