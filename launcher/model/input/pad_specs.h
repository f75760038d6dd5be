// The gamepad binding stores of the PSX family, the SNES and the N64: their
// console layouts over the one generic store, entry points that pass the layout along
// (each behaves as the generic operation of its name), and two SNES helpers
// for older binding texts and the page's row order. The PSX family and the
// N64 keep their store in "input.ini" beside the console's binding file.
#pragma once
#include <cstddef>
#include <cstdint>

#include "launcher/model/input/pad_binds.h"

extern const OvuPadSpec kPsxPadSpec;   // 24 rows, up .. rs_right
extern const OvuPadSpec kSnesPadSpec;  // 12 rows, up down left right select start a b x y l r
extern const OvuPadSpec kN64PadSpec;   // 18 rows, a b z start dpad_* l r c_* stick_*

// One console's entry points, ovu_<console>_pad_binds_<operation>, each the
// generic operation of that name on the console's layout; `label` names the row
// label operation.
#define OVU_PAD_CONSOLE_ENTRY_POINTS(console, label)                                                                   \
  void ovu_##console##_pad_binds_init(const char* path);                                                               \
  void ovu_##console##_pad_binds_##label(const char* path, const char* guid, int row, char* out, size_t size);         \
  void ovu_##console##_pad_binds_set(const char* path, const char* guid, int row, int32_t kind, int32_t code,          \
                                     int32_t direction);                                                               \
  void ovu_##console##_pad_binds_reset(const char* path, const char* guid);                                            \
  void ovu_##console##_pad_binds_remember(const char* path, const char* guid, const char* name, int32_t deadzone);     \
  void ovu_##console##_pad_binds_save_profile(const char* path, const char* guid, const char* name, int32_t custom,    \
                                              int32_t deadzone);                                                       \
  void ovu_##console##_pad_binds_rename(const char* path, const char* guid, const char* name);                         \
  void ovu_##console##_pad_binds_delete(const char* path, const char* guid);                                           \
  int ovu_##console##_pad_binds_known_count(const char* path);                                                         \
  int ovu_##console##_pad_binds_known_at(const char* path, int index, char* guid, size_t guid_size, char* name,        \
                                         size_t name_size);                                                            \
  void ovu_##console##_pad_binds_name(const char* path, const char* guid, char* out, size_t size);                     \
  int ovu_##console##_pad_binds_name_is_custom(const char* path, const char* guid);                                    \
  int32_t ovu_##console##_pad_binds_deadzone(const char* path, const char* guid);

OVU_PAD_CONSOLE_ENTRY_POINTS(psx, label)   // the PSX family
OVU_PAD_CONSOLE_ENTRY_POINTS(snes, label)
OVU_PAD_CONSOLE_ENTRY_POINTS(n64, source)  // the N64 calls its row label "source"
#undef OVU_PAD_CONSOLE_ENTRY_POINTS

// "input.ini" in the folder of the N64 binding file.
void ovu_n64_pad_binds_path(const char* binding_path, char* out, size_t size);
// Today's token for an older SNES one ("DpadUp" gives "dpup", "LB"
// "leftshoulder"), or null.
const char* ovu_snes_pad_binds_legacy_token(const char* text);
// The store row of an SNES page row (Up Down Left Right A B X Y L R Start
// Select), or -1.
int ovu_snes_pad_binds_index_from_ui(int page_row);
