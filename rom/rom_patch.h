// ROM patches of the SNES side: IPS ("PATCH" records "EOF", with an optional
// 3-byte truncation size) and BPS ("BPS1" with CRC-32 of source, target and
// patch), applied in memory under the caller's size limit. The result grows
// by doubling from 32 KiB and never past the limit, so no size field of a
// patch can ask for more memory than that.
#pragma once
#include <cstddef>
#include <cstdint>

enum : int {
  kSnesPatchOk = 0,
  kSnesPatchInvalid = 1,
  kSnesPatchWrongSource = 2,
  kSnesPatchBadResult = 3,
  kSnesPatchTooLarge = 4,
  kSnesPatchNoMemory = 5,
};

// 1 IPS (at least 8 bytes beginning "PATCH"), 2 BPS (at least 16 beginning
// "BPS1"), 0 anything else or null.
int snes_rom_patch_detect(const uint8_t* patch, size_t size);

// Applies `patch` to `source` and returns a status. On 0 *result is a
// malloc'ed buffer the caller frees and *result_size its size; on any other
// status both are cleared and nothing stays allocated. Null pointers or a
// limit of 0 give 1.
int snes_rom_patch_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
                         size_t limit, uint8_t** result, size_t* result_size);

// "ok", the text of each failure, or "unknown patch error".
const char* snes_rom_patch_status_text(int status);
