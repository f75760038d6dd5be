/*
 * Applies IPS and BPS patches to a ROM image in memory. snes_rom_patch_apply picks the parser
 * through snes_rom_patch_detect, whose minimum sizes the parsers rely on when they subtract from
 * patch_size. Both parsers build the result in an Output, which frees its buffer on a failed
 * return and gives it up through release() on success. Lengths from the patch are compared with
 * what remains before any byte is copied.
 */
#include "rom/rom_patch.h"

#include <cstdlib>
#include <cstring>

#include "base/hashes.h"

namespace {

uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t be24(const uint8_t* p) { return uint32_t(p[0]) << 16 | be16(p + 1); }
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The growing result: capacity from 32 KiB up by doubling, never past the
// limit, new bytes zero.
struct Output {
  // Owned by this struct until release() gives it up.
  uint8_t* data = nullptr;
  size_t capacity = 0;
  size_t size = 0;
  size_t limit = 0;

  ~Output() { free(data); }

  // Makes room for `end` bytes (at most the limit); false when memory fails.
  bool reserve(size_t end) {
    if (end <= capacity) return true;
    // Asked for 100000 bytes under a limit of 1 MiB, this goes 32768, 65536, 131072. Under a limit
    // of 50000 it goes from 32768 straight to 50000, since doubling would pass the limit. The
    // callers compare `end` with the limit first; a larger `end` would return true with too small
    // a buffer.
    size_t grown = capacity ? capacity : 32768;
    while (grown < end && grown < limit) grown = grown > limit / 2 ? limit : grown * 2;
    // Needed when the limit is below the 32 KiB start: a limit of 4096 gives 4096.
    if (grown > limit) grown = limit;
    uint8_t* bigger = static_cast<uint8_t*>(realloc(data, grown));
    // A failed realloc leaves the old block alive and still in `data`, so the destructor frees it.
    if (!bigger) return false;
    // realloc leaves the added bytes undefined. An IPS record may start beyond the current end,
    // and the gap it leaves must read as zero.
    memset(bigger + capacity, 0, grown - capacity);
    data = bigger;
    capacity = grown;
    return true;
  }

  // Hands the bytes over, trimmed to the result.
  uint8_t* release() {
    uint8_t* out = data;
    if (size < capacity) {
      // Asks for at least 1 byte, because realloc to size 0 may free the block and return null. If
      // trimming fails, the larger block is still valid and is returned as it is.
      if (uint8_t* trimmed = static_cast<uint8_t*>(realloc(data, size ? size : 1))) out = trimmed;
    }
    // Without this the destructor would free the buffer the caller now owns.
    data = nullptr;
    return out;
  }
};

// Copies the source, then lets each record overwrite or extend it. An empty source still reserves
// 1 byte, so the buffer is never null on success.
int apply_ips(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size, Output& out) {
  if ((source_size ? source_size : 1) > out.limit) return kSnesPatchTooLarge;
  if (!out.reserve(source_size ? source_size : 1)) return kSnesPatchNoMemory;
  if (source_size) memcpy(out.data, source, source_size);
  out.size = source_size;
  // Skips "PATCH". Detection saw at least 8 bytes, so the subtraction below cannot wrap.
  size_t at = 5;
  for (;;) {
    const size_t left = patch_size - at;
    if (left < 3) return kSnesPatchInvalid;
    // Tested before the offset is read, so a record offset of 0x454F46, the same three bytes,
    // counts as the end marker.
    if (memcmp(patch + at, "EOF", 3) == 0) {
      if (left == 6) {
        const size_t cut = be24(patch + at + 3);
        // The trailing size can only shorten the result; a larger one changes nothing.
        if (cut < out.size) out.size = cut;
        return kSnesPatchOk;
      }
      return left == 3 ? kSnesPatchOk : kSnesPatchInvalid;
    }
    if (left < 5) return kSnesPatchInvalid;
    const size_t offset = be24(patch + at);
    size_t length = be16(patch + at + 3);
    at += 5;
    const uint8_t* data = nullptr;
    int fill = -1;
    // A length of 0 marks a run: a 2-byte count and one fill byte follow. The bytes 00 01 00, 00
    // 00, 00 10, FF write sixteen FF bytes at offset 0x100.
    if (length) {
      if (patch_size - at < length) return kSnesPatchInvalid;
      data = patch + at;
      at += length;
    } else {
      if (patch_size - at < 3) return kSnesPatchInvalid;
      length = be16(patch + at);
      fill = patch[at + 2];
      at += 3;
      if (length == 0) return kSnesPatchInvalid;
    }
    // The sum is at most 0xFFFFFF + 0xFFFF, so it cannot overflow.
    if (offset + length > out.limit) return kSnesPatchTooLarge;
    if (!out.reserve(offset + length)) return kSnesPatchNoMemory;
    if (data)
      memcpy(out.data + offset, data, length);
    else
      memset(out.data + offset, fill, length);
    // Records may come in any order; one that lies inside the result does not change the size.
    if (offset + length > out.size) out.size = offset + length;
  }
}

// Groups of 7 bits, low first; bit 7 marks the last. After a group without
// it the scale is added once more. Nine groups at most.
bool read_number(const uint8_t* patch, size_t end, size_t& at, uint64_t* value) {
  // The added scale gives each value a single encoding: 0xFF is 127, and 128 is 00 80, which is 0,
  // plus the new scale 128, plus 0 * 128.
  uint64_t data = 0, scale = 1;
  while (at < end) {
    const uint8_t x = patch[at++];
    data += (x & 0x7F) * scale;
    if (x & 0x80) {
      *value = data;
      return true;
    }
    // 2^56 is the scale of the ninth group. Stopping here keeps the sum within 64 bits.
    if (scale == uint64_t(1) << 56) return false;
    scale <<= 7;
    data += scale;
  }
  return false;
}

int apply_bps(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size, Output& out) {
  // The last 12 bytes are three little-endian CRC-32 values: source at footer, target at footer +
  // 4, patch at footer + 8.
  const size_t footer = patch_size - 12;
  // The patch checksum covers everything but its own 4 bytes.
  if (crc32_compute(patch, patch_size - 4) != le32(patch + patch_size - 4) || footer < 5) return kSnesPatchInvalid;
  size_t at = 4;
  uint64_t declared_source = 0, target_size = 0, metadata = 0;
  if (!read_number(patch, footer, at, &declared_source) || !read_number(patch, footer, at, &target_size) ||
      !read_number(patch, footer, at, &metadata) || metadata > footer - at)
    return kSnesPatchInvalid;
  at += size_t(metadata);
  // Settled before any memory is reserved for the target.
  if (declared_source != source_size || crc32_compute(source, source_size) != le32(patch + footer))
    return kSnesPatchWrongSource;
  if (target_size > out.limit) return kSnesPatchTooLarge;
  const size_t target = size_t(target_size);
  if (!out.reserve(target ? target : 1)) return kSnesPatchNoMemory;
  out.size = target;
  // The whole target is reserved above and never grows again, so this pointer stays valid for the
  // loop.
  uint8_t* t = out.data;
  // The two copy cursors live on from one action to the next, as each copy moves its cursor
  // relative to where the last one ended.
  size_t position = 0, source_cursor = 0, target_cursor = 0;
  while (at < footer) {
    uint64_t action = 0;
    if (!read_number(patch, footer, at, &action)) return kSnesPatchInvalid;
    // The low 2 bits choose the action and the rest is the length less one: 13 is action 1 with
    // length 4.
    const uint64_t length64 = (action >> 2) + 1;
    // position never passes target, so the difference cannot wrap.
    if (length64 > target - position) return kSnesPatchInvalid;
    const size_t length = size_t(length64);
    switch (action & 3) {
      // Reads the source at the same offset as the output and leaves source_cursor alone.
      case 0:  // source read
        if (position > source_size || length > source_size - position) return kSnesPatchInvalid;
        memcpy(t + position, source + position, length);
        break;
      case 1:  // target read
        if (length > footer - at) return kSnesPatchInvalid;
        memcpy(t + position, patch + at, length);
        at += length;
        break;
      case 2: {  // source copy
        uint64_t d = 0;
        if (!read_number(patch, footer, at, &d)) return kSnesPatchInvalid;
        // Bit 0 is the sign and the rest the distance: 4 moves forward by 2, 5 moves back by 2.
        const uint64_t magnitude = d >> 1;
        if (d & 1) {
          if (magnitude > source_cursor) return kSnesPatchInvalid;
          source_cursor -= size_t(magnitude);
        } else {
          if (magnitude > source_size - source_cursor) return kSnesPatchInvalid;
          source_cursor += size_t(magnitude);
        }
        if (length > source_size - source_cursor) return kSnesPatchInvalid;
        memcpy(t + position, source + source_cursor, length);
        source_cursor += length;
        break;
      }
      default: {  // target copy, one byte at a time so that overlaps repeat
        uint64_t d = 0;
        if (!read_number(patch, footer, at, &d)) return kSnesPatchInvalid;
        const uint64_t magnitude = d >> 1;
        if (d & 1) {
          if (magnitude > target_cursor) return kSnesPatchInvalid;
          target_cursor -= size_t(magnitude);
        } else {
          // target_cursor never passes position, so the difference cannot wrap. At position 0 it
          // is 0 and every forward move is refused, as nothing has been written yet.
          if (magnitude >= position - target_cursor) return kSnesPatchInvalid;
          target_cursor += size_t(magnitude);
        }
        if (target_cursor >= position) return kSnesPatchInvalid;
        // With position 4, cursor 3 and length 5, byte 3 is repeated into bytes 4 to 8. memcpy
        // does not allow such overlap.
        for (size_t i = 0; i < length; ++i) t[position + i] = t[target_cursor + i];
        target_cursor += length;
        break;
      }
    }
    position += length;
  }
  // The actions must fill the target exactly; a stream that ends early is refused.
  if (position != target) return kSnesPatchInvalid;
  return crc32_compute(t, target) == le32(patch + footer + 4) ? kSnesPatchOk : kSnesPatchBadResult;
}

}  // namespace

// 8 bytes is "PATCH" plus "EOF"; 16 is "BPS1" plus the 12-byte footer.
int snes_rom_patch_detect(const uint8_t* patch, size_t size) {
  if (!patch) return 0;
  if (size >= 8 && memcmp(patch, "PATCH", 5) == 0) return 1;
  if (size >= 16 && memcmp(patch, "BPS1", 4) == 0) return 2;
  return 0;
}

int snes_rom_patch_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
                         size_t limit, uint8_t** result, size_t* result_size) {
  // Cleared before any check, so every failure return leaves both outputs empty.
  if (result) *result = nullptr;
  if (result_size) *result_size = 0;
  if (!source || !patch || !result || !result_size || limit == 0) return kSnesPatchInvalid;
  Output out;
  out.limit = limit;
  int status = kSnesPatchInvalid;
  switch (snes_rom_patch_detect(patch, patch_size)) {
    case 1: status = apply_ips(source, source_size, patch, patch_size, out); break;
    case 2: status = apply_bps(source, source_size, patch, patch_size, out); break;
    default: break;
  }
  if (status != kSnesPatchOk) return status;
  *result_size = out.size;
  *result = out.release();
  return kSnesPatchOk;
}

const char* snes_rom_patch_status_text(int status) {
  switch (status) {
    case kSnesPatchOk: return "ok";
    case kSnesPatchInvalid: return "patch is not a valid IPS or BPS file";
    case kSnesPatchWrongSource: return "patch was made for a different source ROM";
    case kSnesPatchBadResult: return "patched result failed its own checksum";
    case kSnesPatchTooLarge: return "patched result exceeds the size limit";
    case kSnesPatchNoMemory: return "out of memory";
    default: return "unknown patch error";
  }
}
