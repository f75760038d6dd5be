// Lookups in packed read-only data blocks and a BPS patch applier, shared by
// the configuration readers and the game's content tables. None keeps state.
#pragma once
#include <cstddef>
#include <cstdint>

struct MemBlk {
  const uint8_t* ptr;
  size_t size;
};

// Item `index` of an indexed block (offset table, optional remap table and a
// trailing header word); {null, 0} when the block or the index does not hold it.
MemBlk FindIndexInMemblk(MemBlk block, size_t index);
// The bytes for `address` in an address block (sorted 24-bit keys and bases),
// or null.
const uint8_t* FindAddrInMemblk(MemBlk block, uint32_t address);

// Largest target ApplyBps builds.
constexpr size_t kBpsTargetMax = size_t(64) << 20;

// The patched image in a malloc'ed buffer (at least one byte) and its size,
// or null when the patch is damaged, made for another source, would leave the
// source, the patch or the target, or asks for more than kBpsTargetMax bytes.
uint8_t* ApplyBps(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
                  size_t* target_size);
