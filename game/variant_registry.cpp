/*
 * Keeps declared variants in a fixed array in order of registration, with the id as key; declaring
 * an id again overwrites its entry in place.
 */
#include "game/variant_registry.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kVariantMax = 32;

SnesVariant s_variants[kVariantMax];
uint32_t s_count = 0;

}  // namespace

SnesVariant* snes_variant_register_declared(const SnesVariant* declared) {
  if (!declared || !declared->id[0]) return nullptr;
  uint32_t index = 0;
  while (index < s_count && strncmp(s_variants[index].id, declared->id, sizeof(declared->id)) != 0) ++index;
  // Reached just when no entry has this id, so a full registry still accepts replacements.
  if (index == kVariantMax) {
    fprintf(stderr, "[variant] registry full (%u); '%.63s' dropped\n", kVariantMax, declared->id);
    return nullptr;
  }
  if (index == s_count) ++s_count;
  SnesVariant& entry = s_variants[index];
  entry = *declared;
  // Ends an id that fills all 64 bytes, so it can be read as a string.
  entry.id[sizeof(entry.id) - 1] = 0;
  entry.builtin = 0;
  entry.ready = 0;
  snprintf(entry.status, sizeof(entry.status), "not yet checked");
  entry.module_ptr = nullptr;
  return &entry;
}

// Entries stay in the array and are overwritten by later registrations, so pointers handed out
// earlier must be dropped.
void snes_variant_clear_declared() { s_count = 0; }

uint32_t snes_variant_count() { return s_count; }

SnesVariant* snes_variant_at(uint32_t index) { return index < s_count ? &s_variants[index] : nullptr; }
