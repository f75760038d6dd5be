/*
 * Decodes little-endian packed blocks and hands back pointers into them without copying, so a
 * result is valid only as long as the block it came from. Both lookups compare the counts stated
 * in a block with its real size before they follow an offset, and answer null on a mismatch. The
 * patch function instead builds a separate buffer through the ROM patch library.
 */
#include "host/config/data_blocks.h"

#include <cstring>

#include "rom/rom_patch.h"

namespace {

uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t le24(const uint8_t* p) { return le16(p) | uint32_t(p[2]) << 16; }
uint32_t le32(const uint8_t* p) { return le24(p) | uint32_t(p[3]) << 24; }

}  // namespace

MemBlk FindIndexInMemblk(MemBlk block, size_t index) {
  const MemBlk none = {nullptr, 0};
  if (!block.ptr || block.size < 2) return none;
  // Bits 0..11 hold the number of stored offsets, or the highest valid index when bit 14 announces
  // a remap table; bit 15 selects 16-bit offsets.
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
  // Item 0 starts right after the table and needs no offset, so count offsets delimit count + 1
  // items. With 16-bit offsets 3 and 5, table_end is 4 and item 1 spans bytes 7 to 9.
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
  // Widened because a large address plus the base could wrap in 32 bits. Key 0x8000 with base
  // 0x100 puts address 0x8010 at offset 0x110 from the block's start.
  const uint64_t offset = uint64_t(address) - le24(keys + 3 * lo) + le24(bases + 3 * lo);
  return offset < block.size ? block.ptr + offset : nullptr;
}

uint8_t* ApplyBps(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
                  size_t* target_size) {
  if (snes_rom_patch_detect(patch, patch_size) != 2 || (!source && source_size)) return nullptr;
  static const uint8_t kNoSource = 0;
  uint8_t* target = nullptr;
  size_t size = 0;
  if (snes_rom_patch_apply(source ? source : &kNoSource, source_size, patch, patch_size, kBpsTargetMax, &target,
                           &size) != kSnesPatchOk)
    return nullptr;
  if (target_size) *target_size = size;
  return target;
}
