/*
 * Applies IPS, IPS32 and BPS patches to a ROM held in memory and hands back a newly allocated
 * result. The first bytes choose the format: both IPS kinds edit a growing copy of the source
 * record by record, while BPS fills a target of declared size from a list of actions, with CRC-32
 * checks before and after. A patch that fails partway has its buffer freed, and the caller sees
 * null and 0. The allocation hook is the one piece of state shared between calls.
 */
#include "launcher/model/util/rom_patch.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "launcher/model/util/launcher_hashes.h"

namespace {

// Buffers obtained through the hook are released here with plain free(), so it must return null or
// memory that free() accepts.
std::atomic<RomPatchAllocHook> g_alloc_hook{nullptr};

void* Reallocate(void* block, size_t size) {
  RomPatchAllocHook hook = g_alloc_hook.load(std::memory_order_relaxed);
  return hook ? hook(block, size) : realloc(block, size);
}

uint32_t LoadLe32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

uint32_t LoadBe(const uint8_t* p, int width) {
  uint32_t v = 0;
  for (int i = 0; i < width; ++i) v = v << 8 | p[i];
  return v;
}

// Destinations cleared first, so a refusal hands out null and 0.
bool ClearDestinations(uint8_t** out, size_t* out_size) {
  if (out == nullptr || out_size == nullptr) return false;
  *out = nullptr;
  *out_size = 0;
  return true;
}

// The IPS result: grows by doubling up to the limit, never shrinks.
struct IpsImage {
  // Bytes below length are always defined, and length <= capacity <= limit holds between records.
  uint8_t* data = nullptr;
  size_t length = 0;
  size_t capacity = 0;
  size_t limit = 0;
};

// Makes room for a write ending at `end` (at most the limit); bytes between
// the old length and `offset` become zero.
bool IpsReserve(IpsImage* image, size_t offset, size_t end) {
  if (end > image->capacity) {
    // With capacity 4096 and end 10000 this doubles to 16384; a limit of 12000 then trims it to
    // 12000, which still covers end because callers have checked end against the limit. Near
    // SIZE_MAX it jumps straight to end, as doubling would wrap.
    size_t capacity = image->capacity ? image->capacity : 4096;
    while (capacity < end) capacity = capacity > SIZE_MAX / 2 ? end : capacity * 2;
    if (capacity > image->limit) capacity = image->limit;
    void* grown = Reallocate(image->data, capacity);
    // A failed realloc leaves the old block valid, so data is not overwritten and ips_apply_within
    // can still free it.
    if (grown == nullptr) return false;
    image->data = static_cast<uint8_t*>(grown);
    image->capacity = capacity;
  }
  if (offset > image->length) memset(image->data + image->length, 0, offset - image->length);
  if (end > image->length) image->length = end;
  return true;
}

// Walks the records; false on the first fault.
bool IpsRecords(IpsImage* image, const uint8_t* patch, size_t size, int width) {
  const char* marker = width == 3 ? "EOF" : "EEOF";
  size_t pos = 5;
  while (pos < size) {
    // A tail shorter than an offset field is a record cut short, not an end.
    if (size - pos < (size_t)width) return false;
    // Tested before the bytes are read as an offset, so a three-byte offset of 0x454F46 always
    // ends the patch. Whatever follows the marker is ignored.
    if (memcmp(patch + pos, marker, (size_t)width) == 0) return true;
    if (size - pos < (size_t)width + 2) return false;
    const size_t offset = LoadBe(patch + pos, width);
    const size_t count = LoadBe(patch + pos + width, 2);
    pos += (size_t)width + 2;
    // A count of zero is no empty write: it announces a run, stored as a two-byte length and one
    // fill byte.
    if (count != 0) {
      if (size - pos < count) return false;
      size_t end;
      if (__builtin_add_overflow(offset, count, &end) || end > image->limit || !IpsReserve(image, offset, end))
        return false;
      memcpy(image->data + offset, patch + pos, count);
      pos += count;
    } else {
      if (size - pos < 3) return false;
      const size_t run = LoadBe(patch + pos, 2);
      const uint8_t value = patch[pos + 2];
      pos += 3;
      if (run == 0) continue;  // an empty run neither writes nor extends
      size_t end;
      if (__builtin_add_overflow(offset, run, &end) || end > image->limit || !IpsReserve(image, offset, end))
        return false;
      memset(image->data + offset, value, run);
    }
  }
  // Records that stop exactly at the end of the patch are accepted without a marker.
  return true;
}

// Moves a BPS cursor by a signed step; false when it would leave int64.
bool BpsStep(const uint8_t* patch, size_t end, size_t* pos, int64_t* cursor) {
  uint64_t n;
  if (!bps_read_number(patch, end, pos, &n)) return false;
  // The low bit is the sign and the rest the magnitude: 4 moves forward 2, 5 moves back 2. After
  // the shift the value always fits int64.
  const int64_t distance = (int64_t)(n >> 1);
  return !((n & 1) ? __builtin_sub_overflow(*cursor, distance, cursor)
                   : __builtin_add_overflow(*cursor, distance, cursor));
}

// Byte-at-a-time copy from `distance` bytes back, done as whole copies of
// the repeating pattern, each twice the last.
void RepeatBack(uint8_t* dst, size_t distance, size_t length) {
  const uint8_t* src = dst - distance;
  if (distance >= length) {
    memcpy(dst, src, length);
    return;
  }
  if (distance == 1) {
    memset(dst, *src, length);
    return;
  }
  // Distance 3 and length 10 give chunks of 3, 6 and 1. Source and destination never overlap,
  // because exactly done + distance finished bytes lie between src and the write position.
  size_t done = 0;
  while (done < length) {
    size_t chunk = done + distance;  // multiple of the period: copy from its start
    if (chunk > length - done) chunk = length - done;
    memcpy(dst + done, src, chunk);
    done += chunk;
  }
}

bool BpsActions(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t* pos, size_t footer,
                uint8_t* target, size_t target_size) {
  size_t out = 0;
  int64_t source_cursor = 0, target_cursor = 0;
  while (out < target_size) {
    uint64_t action;
    if (!bps_read_number(patch, footer, pos, &action)) return false;
    // The low two bits pick the action and the rest is the length minus one, so 14 is a source
    // copy of 4 bytes. No action is empty, hence the loop always advances.
    const uint64_t length = (action >> 2) + 1;
    // Compared in 64 bits before the narrowing below; it also keeps out + n from wrapping.
    if (length > target_size - out) return false;
    const size_t n = (size_t)length;
    switch (action & 3) {
      case 0:  // source read
        if (out + n > source_size) return false;
        memcpy(target + out, source + out, n);
        break;
      case 1:  // target read
        // Literal bytes must end before the footer, so checksums are never taken as data.
        if (footer - *pos < n) return false;
        memcpy(target + out, patch + *pos, n);
        *pos += n;
        break;
      case 2:  // source copy
        if (!BpsStep(patch, footer, pos, &source_cursor)) return false;
        // The sign is tested before the cast, and the subtraction comes last so that it cannot
        // wrap.
        if (source_cursor < 0 || (uint64_t)source_cursor > source_size ||
            n > source_size - (uint64_t)source_cursor)
          return false;
        memcpy(target + out, source + source_cursor, n);
        source_cursor += (int64_t)n;
        break;
      default:  // target copy: each byte is behind the one it writes
        if (!BpsStep(patch, footer, pos, &target_cursor)) return false;
        // Only the start must lie in finished output; the copy may run on into bytes it writes
        // itself, which is how repeats are encoded.
        if (target_cursor < 0 || (uint64_t)target_cursor >= out) return false;
        RepeatBack(target + out, out - (size_t)target_cursor, n);
        target_cursor += (int64_t)n;
        break;
    }
    out += n;
  }
  return true;
}

}  // namespace

// Null restores realloc. Relaxed order publishes the pointer alone, not data the hook depends on,
// and a change during a running patch may let a different hook regrow its buffer.
void rom_patch_set_alloc_hook(RomPatchAllocHook hook) { g_alloc_hook.store(hook, std::memory_order_relaxed); }

int ips_detect_format(const uint8_t* data, size_t size) {
  if (data == nullptr || size < 4) return 0;
  if (size > 4) {
    if (memcmp(data, "PATCH", 5) == 0) return 1;
    if (memcmp(data, "IPS32", 5) == 0) return 2;
  }
  return memcmp(data, "BPS1", 4) == 0 ? 3 : 0;
}

// Seven bits per byte, lowest first, with the high bit marking the last byte. Position and value
// change only on success.
int bps_read_number(const uint8_t* patch, size_t end, size_t* position, uint64_t* value) {
  if (patch == nullptr || position == nullptr || value == nullptr) return 0;
  uint64_t v = 0, step = 1, add;
  for (size_t pos = *position; pos < end; ++pos) {
    const uint8_t byte = patch[pos];
    if (__builtin_mul_overflow((uint64_t)(byte & 0x7F), step, &add) || __builtin_add_overflow(v, add, &v))
      return 0;
    if (byte & 0x80) {
      *value = v;
      *position = pos + 1;
      return 1;
    }
    if (step > UINT64_MAX >> 7) return 0;
    step <<= 7;
    // Adding the step at each continuation gives every number a single encoding: 0x80 is 0, 0xFF
    // is 127, and 0x00 0x80 is 128 rather than another 0.
    if (__builtin_add_overflow(v, step, &v)) return 0;
  }
  return 0;
}

int ips_apply_within(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
                     uint8_t** out, size_t* out_size, size_t limit) {
  if (!ClearDestinations(out, out_size) || (source == nullptr && source_size != 0)) return 0;
  const int format = ips_detect_format(patch, patch_size);
  if (format != 1 && format != 2) return 0;
  const int width = format == 1 ? 3 : 4;
  // The smallest patch is the five-byte header plus an end marker: 8 bytes for IPS, 9 for IPS32.
  if (patch_size < 5 + (size_t)width || source_size > limit) return 0;
  IpsImage image;
  image.limit = limit;
  image.capacity = source_size ? source_size : 4096;
  if (image.capacity > limit) image.capacity = limit;
  // At least one byte is requested, since a zero-size request may return null and look like a
  // failure.
  image.data = static_cast<uint8_t*>(Reallocate(nullptr, image.capacity ? image.capacity : 1));
  if (image.data == nullptr) return 0;
  if (source_size) memcpy(image.data, source, source_size);
  image.length = source_size;
  if (!IpsRecords(&image, patch, patch_size, width)) {
    free(image.data);
    return 0;
  }
  *out = image.data;
  *out_size = image.length;
  return 1;
}

int bps_apply_within(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
                     uint8_t** out, size_t* out_size, size_t limit) {
  if (!ClearDestinations(out, out_size) || (source == nullptr && source_size != 0)) return 0;
  // 19 is the 4-byte header, three numbers of at least one byte each and the 12-byte footer.
  if (patch == nullptr || patch_size < 19 || memcmp(patch, "BPS1", 4) != 0) return 0;
  const size_t footer = patch_size - 12;
  // The footer holds the CRCs of source, target and patch in that order; the last covers
  // everything before itself.
  if (ostrelui_crc32_compute(patch, patch_size - 4) != LoadLe32(patch + patch_size - 4)) return 0;
  if (ostrelui_crc32_compute(source, source_size) != LoadLe32(patch + footer)) return 0;
  size_t pos = 4;
  uint64_t declared_source, target_size, metadata;
  if (!bps_read_number(patch, footer, &pos, &declared_source) || !bps_read_number(patch, footer, &pos, &target_size) ||
      !bps_read_number(patch, footer, &pos, &metadata))
    return 0;
  // The limit check also makes the later casts of target_size to size_t lossless.
  if (declared_source != source_size || metadata > footer - pos || target_size > limit) return 0;
  pos += (size_t)metadata;
  uint8_t* target = static_cast<uint8_t*>(Reallocate(nullptr, target_size ? (size_t)target_size : 1));
  if (target == nullptr) return 0;
  // The actions must fill the target and end exactly at the footer; leftover patch bytes are
  // refused.
  if (!BpsActions(source, source_size, patch, &pos, footer, target, (size_t)target_size) || pos != footer ||
      ostrelui_crc32_compute(target, (size_t)target_size) != LoadLe32(patch + footer + 4)) {
    free(target);
    return 0;
  }
  *out = target;
  *out_size = (size_t)target_size;
  return 1;
}

int ips_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size, uint8_t** out,
              size_t* out_size) {
  return ips_apply_within(source, source_size, patch, patch_size, out, out_size, kRomPatchResultLimit);
}

int bps_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size, uint8_t** out,
              size_t* out_size) {
  return bps_apply_within(source, source_size, patch, patch_size, out, out_size, kRomPatchResultLimit);
}

int rom_patch_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
                    uint8_t** out, size_t* out_size) {
  // Unrecognised data goes to the IPS path too, which clears the destinations and then refuses it.
  if (ips_detect_format(patch, patch_size) == 3)
    return bps_apply(source, source_size, patch, patch_size, out, out_size);
  return ips_apply(source, source_size, patch, patch_size, out, out_size);
}
