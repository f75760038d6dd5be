// How a console shows its keyboard rows to the keyboard profiles: its id,
// where its profiles live, its players, rows and slots, the INI key of each
// row, and the operations on one player's keys. Players count from 0; values
// are rows x slots key codes, row by row.
#pragma once
#include <cstdint>

struct OvuKbAdapter {
  const char* id;          // the system id ("snes", "psx", ...)
  const char* folder_var;  // environment variable naming the profile folder, or null
  const char* sub_folder;  // folder below the user's data folder that replaces the default, or null
  const int32_t* row_map;  // page row to store row (generic adapter), or null
  int32_t players;
  int32_t rows;   // 1..32
  int32_t slots;  // 1 or 2
  const char* const* row_ids;
  int32_t (*get)(const OvuKbAdapter* adapter, const char* binding_path, int player, int row, int slot);
  int32_t (*def)(const OvuKbAdapter* adapter, int player, int row, int slot);
  void (*apply)(const OvuKbAdapter* adapter, const char* binding_path, int player, const int32_t* values);
  // Optional: each may be null.
  void (*reset)(const OvuKbAdapter* adapter, const char* binding_path, int player);
  int (*save_file)(const OvuKbAdapter* adapter, const char* binding_path, int player, const char* file_path);
  int (*load_file)(const OvuKbAdapter* adapter, const char* binding_path, int player, const char* file_path);
  int (*matches_file)(const OvuKbAdapter* adapter, const char* binding_path, int player, const char* file_path);
  int (*is_default)(const OvuKbAdapter* adapter, const char* binding_path, int player);
};

inline bool ovu_kb_adapter_usable(const OvuKbAdapter* a) {
  return a && a->id && a->get && a->def && a->apply && a->row_ids && a->rows >= 1 && a->rows <= 32 &&
         a->slots >= 1 && a->slots <= 2;
}

inline bool ovu_kb_adapter_player_usable(const OvuKbAdapter* a, int player) {
  return player >= 0 && player < a->players && player < 8;
}
