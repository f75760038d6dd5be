// The gamepad binding store of one console: the mapping SDL gamepads get by
// default and an override for every pad ever used, keyed by its SDL joystick
// GUID, with the pad's display name and deadzone, in one INI file ("input.ini"
// beside the console's binding file). A constant layout says which console's
// buttons the rows are. Tokens are SDL's gamepad names of buttons and axes in
// lower case ("dpup", "leftx-", ...). Lines of other programs survive every
// rewrite; the file is replaced whole after each change. Launcher thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#define OVU_PAD_MAX_STORES 4

constexpr int kOvuPadRows = 24;
constexpr int kOvuPadDevices = 16;
constexpr int kOvuPadTokenSize = 48;
constexpr int kOvuPadGuidSize = 40;
constexpr int kOvuPadNameSize = 64;
constexpr int kOvuPadPathSize = 1024;

struct OvuPadSpec {
  const char* const* key_names;       // INI key of each row, lower case
  const char* const* default_tokens;  // "" or null for none
  int32_t count;                      // rows; only the first 24 are used
  int32_t cardinal_count;             // rows of the direction group healed at load
  int32_t default_deadzone;
  int32_t key_width;                   // key column when writing; 0 = computed
  const char* header_text;             // lines for a file with nothing else, or null
  const char* const* upgrade_markers;  // null-terminated line prefixes of today's format, or null
  int32_t cardinal_start;
};

struct OvuPadDevice {
  char guid[kOvuPadGuidSize];
  char name[kOvuPadNameSize];
  int32_t name_custom;
  int32_t deadzone;
  char mapping[kOvuPadRows][kOvuPadTokenSize];
  int32_t used;
};

struct OvuPadBindStore {
  const OvuPadSpec* spec;
  char default_mapping[kOvuPadRows][kOvuPadTokenSize];
  OvuPadDevice devices[kOvuPadDevices];
  int32_t loaded;
  char path[kOvuPadPathSize];
};

// Game Boy Advance: up down left right a b l r start select, then the same
// with "_alt" for the alternates (unbound by default).
extern const OvuPadSpec kOvuGbaPadSpec;

// Every operation takes the layout and the file path ("input.ini" for null)
// first and loads the file when the store is bound elsewhere or not yet. A
// GUID is letters, digits, "-" and "_" (at most 39 are kept); any other GUID
// is never stored. Rows are 0..count-1 (at most 23). Texts written into `out`
// buffers are cut to fit and always terminated (nothing for a size of 0).
void ovu_pad_binds_init(const OvuPadSpec* spec, const char* path);
// A name other than "" and "Gamepad" replaces one the player did not choose;
// a deadzone of 0 or more is kept (at most 100).
void ovu_pad_binds_remember(const OvuPadSpec* spec, const char* path, const char* guid, const char* name,
                            int32_t deadzone);
// A negative deadzone means the layout's default.
void ovu_pad_binds_save_profile(const OvuPadSpec* spec, const char* path, const char* guid, const char* name,
                                int32_t custom, int32_t deadzone);
void ovu_pad_binds_rename(const OvuPadSpec* spec, const char* path, const char* guid, const char* name);
void ovu_pad_binds_delete(const OvuPadSpec* spec, const char* path, const char* guid);
// Kind 1 an SDL gamepad button, 2 an axis with the direction's sign, any
// other kind unbound.
void ovu_pad_binds_set(const OvuPadSpec* spec, const char* path, const char* guid, int row, int32_t kind, int32_t code,
                       int32_t direction);
void ovu_pad_binds_reset(const OvuPadSpec* spec, const char* path, const char* guid);
// The row's token of the pad, or of the default mapping for an empty or
// unknown GUID; "(unbound)" for none or a row out of range.
void ovu_pad_binds_label(const OvuPadSpec* spec, const char* path, const char* guid, int row, char* out, size_t size);
int ovu_pad_binds_known_count(const OvuPadSpec* spec, const char* path);
// The index-th remembered pad: its GUID and a name to show ("Controller
// …1a2b3c4d" when it has none). 1 when found, else 0.
int ovu_pad_binds_known_at(const OvuPadSpec* spec, const char* path, int index, char* guid, size_t guid_size,
                           char* name, size_t name_size);
void ovu_pad_binds_name(const OvuPadSpec* spec, const char* path, const char* guid, char* out, size_t size);
int ovu_pad_binds_name_is_custom(const OvuPadSpec* spec, const char* path, const char* guid);
// The layout's default for an unknown GUID.
int32_t ovu_pad_binds_deadzone(const OvuPadSpec* spec, const char* path, const char* guid);

// `name` in the folder of `path` (up to its last "/" or "\"), or `name` alone.
void ovu_pad_binds_sibling_path(const char* path, const char* name, char* out, size_t size);
