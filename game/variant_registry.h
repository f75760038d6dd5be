// The variant registry: programs a title or its mod packages run over the
// same cartridge hardware. For now it keeps the variants mod packages declare
// as a plain list; checks, activation and the selector come later.
#pragma once
#include <cstdint>

#include "runtime/frame/generic_frame_driver.h"

struct SnesProgramModule;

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

// Adds `declared`, or replaces the entry of its id; null for a null entry or
// an empty id.
SnesVariant* snes_variant_register_declared(const SnesVariant* declared);
// Removes every package-declared variant.
void snes_variant_clear_declared();
uint32_t snes_variant_count();
// Null past the count.
SnesVariant* snes_variant_at(uint32_t index);
