#include "host/config/data_blocks.h"

#include <cstdlib>
#include <cstring>

#include "game/hashes.h"

namespace {

uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t le24(const uint8_t* p) { return le16(p) | uint32_t(p[2]) << 16; }
uint32_t le32(const uint8_t* p) { return le24(p) | uint32_t(p[3]) << 24; }

// BPS numbers: groups of 7 bits, low first, bit 7 ends the number. A number
// whose scale would pass 2^56 (a tenth byte) is refused, so none overflows.
bool read_number(const uint8_t*& p, const uint8_t* end, uint64_t* value) {
  uint64_t data = 0, shift = 1;
  while (p < end) {
    const uint8_t x = *p++;
    data += (x & 0x7F) * shift;
    if (x & 0x80) {
      *value = data;
      return true;
    }
    if (shift == uint64_t(1) << 56) return false;
    shift <<= 7;
    data += shift;
  }
  return false;
}

}  // namespace

MemBlk FindIndexInMemblk(MemBlk block, size_t index) {
  const MemBlk none = {nullptr, 0};
  if (!block.ptr || block.size < 2) return none;
  const uint32_t header = le16(block.ptr + block.size - 2);
  size_t data_end = block.size - 2;
  size_t count = header & 0xFFF;
  if (header & 0x4000) {
    // The count and the remap table sit before the header; a block too short
    // to hold them holds nothing.
    if (block.size < 4) return none;
    count = le16(block.ptr + block.size - 4);
    const size_t last = header & 0xFFF;
    const size_t entry = count < 256 ? 1 : 2;
    const size_t table = (last + 1) * entry;
    if (table > block.size - 4 || index > last) return none;
    const size_t remap = block.size - 4 - table;
    const uint8_t* at = block.ptr + remap + index * entry;
    index = entry == 1 ? at[0] : le16(at);
    data_end = remap;
  }
  const size_t width = (header & 0x8000) ? 2 : 4;
  const size_t table_end = count * width;
  if (index > count || table_end > data_end) return none;
  auto offset = [&](size_t i) -> size_t { return width == 2 ? le16(block.ptr + i * 2) : le32(block.ptr + i * 4); };
  const size_t start = table_end + (index == 0 ? 0 : offset(index - 1));
  const size_t end = index == count ? data_end : table_end + offset(index);
  if (end < start || end > data_end) return none;
  return {block.ptr + start, end - start};
}

const uint8_t* FindAddrInMemblk(MemBlk block, uint32_t address) {
  if (!block.ptr || block.size < 2) return nullptr;
  const size_t count = le16(block.ptr);
  if (block.size < 6 * count + 2 || count == 0) return nullptr;
  const uint8_t* keys = block.ptr + 2;
  const uint8_t* bases = keys + 3 * count;
  if (address < le24(keys)) return nullptr;
  size_t lo = 0, hi = count;  // the answer lies in [lo, hi)
  while (hi - lo > 1) {
    const size_t mid = lo + (hi - lo) / 2;
    if (le24(keys + 3 * mid) <= address) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  const uint64_t offset = uint64_t(address) - le24(keys + 3 * lo) + le24(bases + 3 * lo);
  return offset < block.size ? block.ptr + offset : nullptr;
}

uint8_t* ApplyBps(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
                  size_t* target_size) {
  if (!patch || patch_size < 4 + 12 || memcmp(patch, "BPS1", 4) != 0) return nullptr;
  if (!source && source_size) return nullptr;
  const uint8_t* footer = patch + patch_size - 12;
  if (crc32_compute(source, source_size) != le32(footer) || crc32_compute(patch, patch_size - 4) != le32(footer + 8))
    return nullptr;
  const uint8_t* p = patch + 4;
  uint64_t declared_source = 0, size = 0, metadata = 0;
  if (!read_number(p, footer, &declared_source) || !read_number(p, footer, &size) ||
      !read_number(p, footer, &metadata) || metadata > uint64_t(footer - p))
    return nullptr;
  p += metadata;
  if (declared_source != source_size || size > kBpsTargetMax) return nullptr;
  uint8_t* target = static_cast<uint8_t*>(malloc(size ? size_t(size) : 1));
  if (!target) return nullptr;
  size_t out = 0, source_cursor = 0, target_cursor = 0;
  bool ok = true;
  while (ok && p < footer) {
    uint64_t action = 0;
    if (!read_number(p, footer, &action)) {
      ok = false;
      break;
    }
    const uint64_t length = (action >> 2) + 1;
    if (length > size - out) {
      ok = false;
      break;
    }
    const size_t n = size_t(length);
    switch (action & 3) {
      case 0:  // source read
        ok = out + n <= source_size;
        if (ok) memcpy(target + out, source + out, n);
        break;
      case 1:  // target read
        ok = n <= size_t(footer - p);
        if (ok) {
          memcpy(target + out, p, n);
          p += n;
        }
        break;
      default: {  // source or target copy from a cursor moved by a signed offset
        uint64_t d = 0;
        if (!read_number(p, footer, &d)) {
          ok = false;
          break;
        }
        const bool from_source = (action & 3) == 2;
        size_t& cursor = from_source ? source_cursor : target_cursor;
        const uint64_t magnitude = d >> 1;
        const size_t limit = from_source ? source_size : out;
        if (d & 1) {
          ok = magnitude <= cursor;
          if (ok) cursor -= size_t(magnitude);
        } else {
          ok = magnitude <= limit - cursor;
          if (ok) cursor += size_t(magnitude);
        }
        if (!ok) break;
        if (from_source) {
          ok = n <= source_size - cursor;
          if (ok) memcpy(target + out, source + cursor, n);
        } else {
          ok = cursor < out;
          // One byte at a time: an overlapping copy repeats a pattern.
          for (size_t i = 0; ok && i < n; ++i) target[out + i] = target[cursor + i];
        }
        if (ok) cursor += n;
        break;
      }
    }
    if (ok) out += n;
  }
  if (!ok || out != size || crc32_compute(target, out) != le32(footer + 4)) {
    free(target);
    return nullptr;
  }
  if (target_size) *target_size = out;
  return target;
}
