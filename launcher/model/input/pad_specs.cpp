/*
 * Describes the PlayStation, SNES and N64 pad layouts as constant tables and binds the shared
 * ovu_pad_binds_ functions to them. A row number is a position in a console's key table, and the
 * default token at the same position belongs to it. The forwarder macro stamps out one set of
 * functions per console, each passing its layout's address ahead of the caller's arguments. Two
 * SNES helpers translate older button names and the order of the bindings page into the store's
 * terms.
 */
#include "launcher/model/input/pad_specs.h"

#include <iterator>
#include <string>
#include <string_view>

#include "launcher/model/input/bind_file.h"

namespace {

// The position is the row number callers pass, so reordering needs the same change in kPsxDefaults
// and in those callers. Row 4, "triangle", pairs with "y" and row 6, "cross", with "a".
const char* const kPsxKeys[] = {"up",      "down",     "left",  "right",   "triangle", "circle",
                                "cross",   "square",   "l1",    "l2",      "r1",       "r2",
                                "l3",      "r3",       "start", "select",  "ls_up",    "ls_down",
                                "ls_left", "ls_right", "rs_up", "rs_down", "rs_left",  "rs_right"};
// Tokens go by where a button sits on an SDL pad. Stick directions carry a sign, and SDL's
// vertical axes grow downwards, so "lefty-" is up.
const char* const kPsxDefaults[] = {
    "dpup",         "dpdown",      "dpleft",        "dpright",      "y",         "b",          "a",       "x",
    "leftshoulder", "lefttrigger", "rightshoulder", "righttrigger", "leftstick", "rightstick", "start",   "back",
    "lefty-",       "lefty+",      "leftx-",        "leftx+",       "righty-",   "righty+",    "rightx-", "rightx+"};
// Prefixes of the stick rows' keys, such as "ls_up" and "rs_left". The closing null ends the list
// and must stay last.
const char* const kPsxMarkers[] = {"ls_", "rs_", nullptr};
// Besides comment lines this holds a [controller] section with settings of its own; the final
// blank line sets it off from whatever is written next.
const char kPsxHeader[] =
    "; Brellix input mapping. PSX buttons are active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n";

// Select comes before start here, while the bindings page has them the other way round; kUiToStore
// must follow any change of this order.
const char* const kSnesKeys[] = {"up", "down", "left", "right", "select", "start", "a", "b", "x", "y", "l", "r"};
// Matched by position on the pad, not by letter: the SNES "a" row gets SDL's "b" and the "x" row
// gets "y", because the two pads letter their buttons differently.
const char* const kSnesDefaults[] = {"dpup", "dpdown", "dpleft", "dpright", "back",         "start",
                                     "b",    "a",      "y",      "x",       "leftshoulder", "rightshoulder"};
const char kSnesHeader[] =
    "; varlune input mapping. A SNES button is active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>],\n"
    "; keyed by SDL joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n";

// The D-pad sits at rows 4 to 7 rather than at the top, which is why kN64PadSpec has a
// cardinal_start of 4.
const char* const kN64Keys[] = {"a",         "b",          "z",        "start",      "dpad_up",    "dpad_down",
                                "dpad_left", "dpad_right", "l",        "r",          "c_up",       "c_down",
                                "c_left",    "c_right",    "stick_up", "stick_down", "stick_left", "stick_right"};
// The C buttons default to the right stick, so row 10, "c_up", is "righty-"; the N64 stick takes
// the left one.
const char* const kN64Defaults[] = {"a",       "b",       "lefttrigger+", "start",         "dpup",    "dpdown",
                                    "dpleft",  "dpright", "leftshoulder", "rightshoulder", "righty-", "righty+",
                                    "rightx-", "rightx+", "lefty-",       "lefty+",        "leftx-",  "leftx+"};
const char kN64Header[] =
    "; tarvek input mapping. An N64 input is active when its listed source is\n"
    "; pressed. Per-device overrides live in [mapping.<guid>], keyed by SDL\n"
    "; joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "; Keyboard binds are NOT here — they stay in the runners' own input.cfg.\n"
    "\n";

// old_token must be in lower case, because the lookup lowers its input before comparing.
struct LegacyToken {
  const char* old_token;
  const char* token;
};
// Names that did not change are listed too, since one left out would come back as null, that is,
// unknown. Several old names may share a token, as "l1" and "lb" do.
const LegacyToken kLegacyToken[] = {
    {"dpadup", "dpup"},
    {"dpaddown", "dpdown"},
    {"dpadleft", "dpleft"},
    {"dpadright", "dpright"},
    {"a", "a"},
    {"b", "b"},
    {"x", "x"},
    {"y", "y"},
    {"back", "back"},
    {"start", "start"},
    {"guide", "guide"},
    {"l1", "leftshoulder"},
    {"lb", "leftshoulder"},
    {"r1", "rightshoulder"},
    {"rb", "rightshoulder"},
    {"l2", "lefttrigger"},
    {"r2", "righttrigger"},
    {"l3", "leftstick"},
    {"r3", "rightstick"},
};
// Longest text the lookup considers. The longest old name, "dpadright", has 9 characters, so
// nothing in the table is shut out.
constexpr size_t kLegacyMax = 23;

// Up Down Left Right A B X Y L R Start Select.
const int kUiToStore[] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};

}  // namespace

// The specs below state their row counts as plain numbers, so a key or default added or dropped
// alone stops the build here instead of causing a read past a table. The order of entries is not
// checked.
static_assert(std::size(kPsxKeys) == 24 && std::size(kPsxDefaults) == 24);
static_assert(std::size(kSnesKeys) == 12 && std::size(kSnesDefaults) == 12);
static_assert(std::size(kN64Keys) == 18 && std::size(kN64Defaults) == 18);

// In field order: 24 rows, 4 of them directions, deadzone 10, a key column of 9, header, markers,
// and directions starting at row 0. 24 is also the most rows the store uses, so this layout cannot
// grow without raising kOvuPadRows.
const OvuPadSpec kPsxPadSpec = {kPsxKeys, kPsxDefaults, 24, 4, 10, 9, kPsxHeader, kPsxMarkers, 0};
// A key width of 0 has the column computed, and the null means there are no markers of today's
// format to look for.
const OvuPadSpec kSnesPadSpec = {kSnesKeys, kSnesDefaults, 12, 4, 10, 0, kSnesHeader, nullptr, 0};
// The direction group is rows 4 to 7, from cardinal_start 4 and a count of 4, and the default
// deadzone is 15 instead of 10.
const OvuPadSpec kN64PadSpec = {kN64Keys, kN64Defaults, 18, 4, 15, 0, kN64Header, nullptr, 4};

// `label` only names the function that returns a row's token; the call to ovu_pad_binds_label
// inside is a single token, so the macro leaves it alone. The layout goes by address, which stays
// valid because the specs live as long as the program. A new store operation needs a forwarder
// here to reach all three consoles.
#define OVU_PAD_CONSOLE_FORWARDERS(console, label, layout)                                                             \
  void ovu_##console##_pad_binds_init(const char* path) { ovu_pad_binds_init(&layout, path); }                         \
  void ovu_##console##_pad_binds_##label(const char* path, const char* guid, int row, char* out, size_t size) {        \
    ovu_pad_binds_label(&layout, path, guid, row, out, size);                                                          \
  }                                                                                                                    \
  void ovu_##console##_pad_binds_set(const char* path, const char* guid, int row, int32_t kind, int32_t code,          \
                                     int32_t direction) {                                                              \
    ovu_pad_binds_set(&layout, path, guid, row, kind, code, direction);                                                \
  }                                                                                                                    \
  void ovu_##console##_pad_binds_reset(const char* path, const char* guid) {                                           \
    ovu_pad_binds_reset(&layout, path, guid);                                                                          \
  }                                                                                                                    \
  void ovu_##console##_pad_binds_remember(const char* path, const char* guid, const char* name, int32_t deadzone) {    \
    ovu_pad_binds_remember(&layout, path, guid, name, deadzone);                                                       \
  }                                                                                                                    \
  void ovu_##console##_pad_binds_save_profile(const char* path, const char* guid, const char* name, int32_t custom,    \
                                              int32_t deadzone) {                                                      \
    ovu_pad_binds_save_profile(&layout, path, guid, name, custom, deadzone);                                           \
  }                                                                                                                    \
  void ovu_##console##_pad_binds_rename(const char* path, const char* guid, const char* name) {                        \
    ovu_pad_binds_rename(&layout, path, guid, name);                                                                   \
  }                                                                                                                    \
  void ovu_##console##_pad_binds_delete(const char* path, const char* guid) {                                          \
    ovu_pad_binds_delete(&layout, path, guid);                                                                         \
  }                                                                                                                    \
  int ovu_##console##_pad_binds_known_count(const char* path) { return ovu_pad_binds_known_count(&layout, path); }     \
  int ovu_##console##_pad_binds_known_at(const char* path, int index, char* guid, size_t guid_size, char* name,        \
                                         size_t name_size) {                                                           \
    return ovu_pad_binds_known_at(&layout, path, index, guid, guid_size, name, name_size);                             \
  }                                                                                                                    \
  void ovu_##console##_pad_binds_name(const char* path, const char* guid, char* out, size_t size) {                    \
    ovu_pad_binds_name(&layout, path, guid, out, size);                                                                \
  }                                                                                                                    \
  int ovu_##console##_pad_binds_name_is_custom(const char* path, const char* guid) {                                   \
    return ovu_pad_binds_name_is_custom(&layout, path, guid);                                                          \
  }                                                                                                                    \
  int32_t ovu_##console##_pad_binds_deadzone(const char* path, const char* guid) {                                     \
    return ovu_pad_binds_deadzone(&layout, path, guid);                                                                \
  }

// The N64 passes "source" as the second argument, so its function is ovu_n64_pad_binds_source
// while the other two end in _label.
OVU_PAD_CONSOLE_FORWARDERS(psx, label, kPsxPadSpec)
OVU_PAD_CONSOLE_FORWARDERS(snes, label, kSnesPadSpec)
OVU_PAD_CONSOLE_FORWARDERS(n64, source, kN64PadSpec)
#undef OVU_PAD_CONSOLE_FORWARDERS

void ovu_n64_pad_binds_path(const char* binding_path, char* out, size_t size) {
  // "cfg/binds.cfg" gives "cfg/input.ini", and a path without a folder gives just "input.ini".
  ovu_pad_binds_sibling_path(binding_path, "input.ini", out, size);
}

// Ignores case, so "LB" gives "leftshoulder". The result is a string constant that the caller must
// not free; null means empty, too long or not in the table, and today's names such as "dpup" are
// not in it either.
const char* ovu_snes_pad_binds_legacy_token(const char* text) {
  if (!text || !*text) return nullptr;
  const std::string_view view(text);
  // Checked before the lower-case copy is made, so overlong text costs no allocation.
  if (view.size() > kLegacyMax) return nullptr;
  const std::string lower = bind_lower(view);
  for (const LegacyToken& t : kLegacyToken)
    if (lower == t.old_token) return t.token;
  return nullptr;
}

// Page row 4 is A and gives store row 6; page rows 10 and 11, Start and Select, give 5 and 4.
// Anything outside 0 to 11 gives -1, which is no valid store row, so callers have to test for it.
int ovu_snes_pad_binds_index_from_ui(int page_row) {
  return page_row >= 0 && page_row < int(sizeof(kUiToStore) / sizeof(kUiToStore[0])) ? kUiToStore[page_row] : -1;
}
