// The variant registry: programs a title (builtin variants) or its mod
// packages (declared variants) run over the same cartridge hardware, up to 32.
// A declared variant is checked before launch (feature on, module built in,
// source ROM and patch as declared); activating one registers its game info
// and moves the save folder to one per variant and profile; the last choice is
// remembered; an in-game selector switches within a group. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/frame/generic_frame_driver.h"

struct SnesProgramModule;
struct SnesGameInfo;

struct SnesVariant {
  // The declaration, all a declarer fills.
  char id[64];
  char display_name[64];    // empty: the id
  char module[64];          // program module id
  char save_namespace[64];  // empty: the id
  char selector_group[64];  // empty: "default"
  int32_t selector_order;
  uint32_t has_wram_predicate;
  uint32_t wram_address;  // below 0x20000
  uint8_t wram_value;
  char package_id[64];
  char feature_id[64];
  char source_rom_resource[64];  // empty: the launched image
  uint8_t source_sha256[32];
  uint32_t has_source_digest;
  char patch_path[1024];  // empty: no patch
  uint8_t patch_sha256[32];
  uint32_t has_patch_digest;
  SnesGenericBootPolicy boot;
  // The registry's own.
  uint32_t builtin;
  int32_t ready;
  char status[160];
  const SnesProgramModule* module_ptr;
};

constexpr uint32_t kVariantMax = 32;

// A title-owned variant (ready at once); null for an empty or taken id or a
// full registry. The first one becomes active when none is.
SnesVariant* snes_variant_register_builtin(const char* id, const char* display_name, const char* module,
                                           const char* selector_group, int32_t selector_order,
                                           uint32_t has_predicate, uint32_t predicate_address,
                                           uint8_t predicate_value);
// Adds `declared`, or replaces the declared entry of its id, not yet checked;
// null for a null entry, an empty id, a builtin's id, a save namespace that
// cannot name a folder, or a full registry.
SnesVariant* snes_variant_register_declared(const SnesVariant* declared);
// Removes every package-declared variant; an active declared one gives way
// to the first remaining entry.
void snes_variant_clear_declared();
// Forgets every variant, the built-in ones too, the bound game infos, the
// active choice and the selector: the registry of a new process.
void snes_variant_registry_reset();
uint32_t snes_variant_count();
// Null past the count.
SnesVariant* snes_variant_at(uint32_t index);
SnesVariant* snes_variant_find(const char* id);
SnesVariant* snes_variant_active();
int snes_variant_active_profile();

// Up to 16 modules bound to the game info that runs them.
void snes_variant_bind_game_info(const char* module, const SnesGameInfo* info);
// The bound game info, else the generic frame driver's named after the entry.
const SnesGameInfo* snes_variant_game_info_for(const SnesVariant* entry);
// Checks every entry again against the launched image.
void snes_variant_refresh(const uint8_t* image, size_t size);

// "<base>/variants/<namespace>/p<profile>", or the base root itself for a
// builtin's profile 1 (empty base: "saves"); the formatted length.
int snes_variant_save_root(const SnesVariant* entry, int profile, const char* base_root, char* buffer, size_t size);
// "<base>/variants/last-selection.txt": the id and profile; 1 only for an id
// that names a registered entry.
int snes_variant_load_last_selection(const char* base_root, char* id, size_t size, int* profile);
int snes_variant_store_last_selection(const char* base_root, const SnesVariant* entry, int profile);

// Checks and activates a variant for launch: 1 with the image to run (owned:
// the caller frees it), else 0 with the reason in `error` and the previous
// variant and save folder in force.
int snes_variant_prepare(const char* id, int profile, const uint8_t* launched, size_t launched_size,
                         const uint8_t** out_image, size_t* out_size, int* out_owned, char* error,
                         size_t error_size);

// The in-game selector. Pad words in the runtime's 12-bit order (bit 0 B,
// 1 Y, 2 Select, 3 Start, 4 Up, 5 Down, 6 Left, 7 Right, 8 A, 9 X, 10 L, 11 R).
int snes_variant_selector_sync();
int snes_variant_selector_visible();
int snes_variant_selector_highlight_index();
int snes_variant_selector_highlight_profile();
// Runs the selector for one frame; the pad word the game gets.
uint16_t snes_variant_selector_filter_input(uint16_t pad, const uint8_t* wram);
// 1 once per pending switch, with its entry and profile.
int snes_variant_selector_take_switch(SnesVariant** entry, int* profile);
// What the selector's drawing reads: the entries of the active group, the
// highlighted one (null for an empty group), and the frames the selector has
// run (the highlight blinks by them).
uint32_t snes_variant_selector_group_size();
const SnesVariant* snes_variant_selector_group_entry(uint32_t index);
const SnesVariant* snes_variant_selector_shown();
uint32_t snes_variant_selector_frame();
