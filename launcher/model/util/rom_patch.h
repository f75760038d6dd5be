// IPS, IPS32 and BPS patches applied to a ROM image in memory. Byte ranges
// only: no files, no messages. Every apply answers 1 and hands out a new
// malloc block the caller frees, or answers 0 and hands out nothing (null and
// 0 in the destinations).
#pragma once
#include <cstddef>
#include <cstdint>

// Largest result an apply hands out: the largest image the launcher reads.
// A patch asking for more is refused before anything that size is allocated.
constexpr size_t kRomPatchResultLimit = size_t(512) << 20;

// 1 IPS ("PATCH"), 2 IPS32 ("IPS32"), 3 BPS ("BPS1"), 0 anything else.
int ips_detect_format(const uint8_t* data, size_t size);

// IPS or IPS32; the result starts as the source and only grows. An empty
// source (null, 0) is allowed.
int ips_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size, uint8_t** out,
              size_t* out_size);

// BPS; the patch's source size and both CRC-32 values must match.
int bps_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size, uint8_t** out,
              size_t* out_size);

// BPS variable-length number at `*position`, not reading at or past `end`.
// 1 with the value and the position after it; 0 (position kept) when it runs
// past `end` or does not fit 64 bits.
int bps_read_number(const uint8_t* patch, size_t end, size_t* position, uint64_t* value);

// BPS to bps_apply, everything else to ips_apply.
int rom_patch_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
                    uint8_t** out, size_t* out_size);

// The applies with the result limit as an argument.
int ips_apply_within(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
                     uint8_t** out, size_t* out_size, size_t limit);
int bps_apply_within(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
                     uint8_t** out, size_t* out_size, size_t limit);

// Test seam: every block the applies allocate or grow goes through `hook`,
// realloc's contract (null block: a new one; null answer: failure). Blocks
// handed out are released with free, so a hook must hand out realloc blocks.
// Null restores realloc.
using RomPatchAllocHook = void* (*)(void* block, size_t size);
void rom_patch_set_alloc_hook(RomPatchAllocHook hook);
