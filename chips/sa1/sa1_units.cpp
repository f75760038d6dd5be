/*
 * Register writes land in sa1->regs, and some start work on the spot: destination bytes launch a
 * copy or arm character conversion, and the $2254 byte computes a result. Conversion turns bitmap
 * pixels into bit planes in I-RAM. The bit reader keeps an address and a bit offset that move on
 * by a length, after a length write or a high port read depending on its mode. The timer's advance
 * and its forecast share one distance calculation, so they agree on when the flag rises.
 */
#include "chips/sa1/sa1_units.h"

#include <algorithm>
#include <cstdint>

#include "chips/sa1/sa1.h"

namespace {

// Replaces byte 0, 1 or 2 and keeps the others, so a 24-bit register can be written in any order:
// 0x123456 with index 1 and value 0xAB becomes 0x12AB56.
void set_byte(uint32_t* field, unsigned index, uint8_t value) {
  *field = (*field & ~(0xFFu << (8 * index))) | uint32_t(value) << (8 * index);
  *field &= 0xFFFFFF;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared registers

void io_write_shared(Sa1* sa1, uint16_t address, uint8_t value) {
  Sa1Regs& r = sa1->regs;
  switch (address) {
    case 0x2231:
      // Depth 3 folds to 2, which keeps 8 >> cc_depth at 8, 4 or 2 bits per pixel. Width codes 6
      // and 7 fold to 5, or 32 tiles a row.
      r.cc_depth = (value & 3) == 3 ? 2 : value & 3;
      r.cc_width = std::min<uint8_t>((value >> 2) & 7, 5);
      r.cc_end = value >> 7;
      if (value & 0x80) sa1->cc1_active = 0;
      break;
    case 0x2232: case 0x2233: case 0x2234:
      set_byte(&r.dma_src, address - 0x2232, value);
      break;
    case 0x2235:
      set_byte(&r.dma_dst, 0, value);
      break;
    case 0x2236:
      set_byte(&r.dma_dst, 1, value);
      // The middle byte is enough to start an I-RAM copy, as I-RAM addresses use 11 bits; a BW-RAM
      // copy waits for the top byte.
      if (!r.dma_enable) break;
      if (r.cc_enable && r.cc_type1) {
        sa1->cc1_active = 1;
        r.flag_cc_irq = 1;
      } else if (!r.cc_enable && !r.dma_dest_bwram) {
        dma_normal(sa1);
      }
      break;
    case 0x2237:
      set_byte(&r.dma_dst, 2, value);
      if (r.dma_enable && !r.cc_enable && r.dma_dest_bwram) dma_normal(sa1);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------
// Normal DMA

void dma_normal(Sa1* sa1) {
  Sa1Regs& r = sa1->regs;
  // A count of 0 means 65,536 bytes, and the count is back at 0 after each transfer.
  uint32_t count = r.dma_count ? r.dma_count : 0x10000;
  uint32_t src = r.dma_src & 0xFFFFFF, dst = r.dma_dst & 0xFFFFFF;
  uint8_t* iram = sa1->iram;
  uint8_t* bwram = sa1->bwram;
  uint32_t bw_size = bwram ? sa1->bwram_size : 0;
  // Plain byte access where BW-RAM is a power of two and writes are open.
  uint32_t bw_mask = bw_size && !(bw_size & (bw_size - 1)) ? bw_size - 1 : 0;
  // A zero mask (no BW-RAM, or a size that is not a power of two) sends accesses through the
  // functions that wrap the offset and check write protection.
  bool bw_open = bw_mask && (r.scpu_bwram_write_enable || r.sa1_bwram_write_enable);
  constexpr uint32_t kPageMask = (1u << kSa1PageShift) - 1;
  for (uint32_t n = 0; n < count; ++n) {
    uint8_t v;
    switch (r.dma_source) {
      case 0: {
        // The SA-1's own page map holds the ROM pages (not the vector pages).
        uint32_t page = src >> kSa1PageShift;
        const uint8_t* p = sa1->read_page[page];
        v = p && sa1->page_class[page] == kSa1ClassRom ? p[src & kPageMask]
                                                       : sa1_rom_read(sa1, uint8_t(src >> 16), uint16_t(src), true);
        break;
      }
      case 1: v = bw_mask ? bwram[src & bw_mask] : sa1_bwram_read(sa1, src); break;
      case 2: v = iram[src & 0x7FF]; break;
      default: v = sa1->open_bus; break;
    }
    src = (src + 1) & 0xFFFFFF;
    // Bytes move singly in ascending order, so with overlapping ranges and the destination ahead,
    // bytes just written are read again as source.
    if (!r.dma_dest_bwram) iram[dst & 0x7FF] = v;
    else if (bw_open) bwram[dst & bw_mask] = v;
    else sa1_bwram_write(sa1, dst, v);
    dst = (dst + 1) & 0xFFFFFF;
  }
  r.dma_src = src;
  r.dma_dst = dst;
  // Only hybrid timing charges the transfer, through the wait cycles.
  if (sa1_timing_is_hybrid()) {
    // ROM to I-RAM costs 1 per byte and other pairs cost 2: 256 bytes from BW-RAM add 512.
    uint32_t per_byte = r.dma_source == 0 && !r.dma_dest_bwram ? 1 : 2;
    sa1->wait_cycles += per_byte * count;
  }
  r.dma_count = 0;
  r.flag_dma = 1;
}

// ---------------------------------------------------------------------------
// Character conversion

namespace {

// Planar bytes of one line of 8 pixels (pixel j leftmost, values `bpp` bits
// wide) into I-RAM at `base`: plane k at base + (k & 1) + 16 x (k >> 1).
void store_planes(Sa1* sa1, const uint8_t pixels[8], unsigned bpp, uint32_t base) {
  for (unsigned k = 0; k < bpp; ++k) {
    uint8_t plane = 0;
    for (unsigned j = 0; j < 8; ++j) plane |= uint8_t(((pixels[j] >> k) & 1) << (7 - j));
    sa1->iram[(base + (k & 1) + 16 * (k >> 1)) & 0x7FF] = plane;
  }
}

uint32_t wrap_signed(int64_t offset, uint32_t size) {
  // In C++ the remainder takes the dividend's sign, so -1 with size 0x2000 needs the size added to
  // become 0x1FFF. The size must not be 0.
  int64_t m = offset % int64_t(size);
  return uint32_t(m < 0 ? m + size : m);
}

}  // namespace

uint8_t sa1_cc1_read(Sa1* sa1, uint32_t offset) {
  const Sa1Regs& r = sa1->regs;
  unsigned c = r.cc_depth, w = r.cc_width;
  unsigned bpp = 8u >> c;
  uint32_t tile_bytes = 8 * bpp;
  uint32_t line_bytes = (8u << w) >> c;
  uint32_t p = offset & (tile_bytes - 1);
  // Later bytes of the tile come straight from I-RAM, so a read that enters mid-tile sees whatever
  // I-RAM already holds there.
  if (p == 0) {
    uint32_t size = sa1->bwram ? sa1->bwram_size : 0;
    uint32_t o = size ? wrap_signed(int64_t(offset) - int64_t(r.dma_src), size) : 0;
    // At 4 bits per pixel and 32 tiles a row, o = 1120 is tile 35: column 3 of row 1. Its first
    // line starts 3 * 4 + 8 * 128 = 1036 bytes past the source.
    uint32_t t = o >> (6 - c);
    uint32_t column = t & ((1u << w) - 1), row = t >> w;
    uint64_t line = uint64_t(r.dma_src) + column * bpp + uint64_t(row) * 8 * line_bytes;
    for (unsigned i = 0; i < 8; ++i, line += line_bytes) {
      uint64_t bits = 0;
      for (unsigned b = 0; b < bpp; ++b) bits |= uint64_t(sa1_bwram_read(sa1, uint32_t(line + b))) << (8 * b);
      uint8_t pixels[8];
      // The lowest bits of the packed line are the leftmost pixel.
      for (unsigned j = 0; j < 8; ++j) pixels[j] = uint8_t((bits >> (j * bpp)) & ((1u << bpp) - 1));
      store_planes(sa1, pixels, bpp, r.dma_dst + 2 * i);
    }
  }
  return sa1->iram[(r.dma_dst + p) & 0x7FF];
}

void dma_cc2_line(Sa1* sa1) {
  const Sa1Regs& r = sa1->regs;
  unsigned c = r.cc_depth;
  unsigned bpp = 8u >> c;
  uint32_t tile_bytes = 8 * bpp;
  unsigned n = sa1->cc2_line & 15;
  // Even lines use the first 8 registers and odd lines the last 8, so one half can be refilled
  // after the other is converted.
  const uint8_t* buffer = r.bitmap_regs + 8 * (n & 1);
  uint8_t pixels[8];
  for (unsigned j = 0; j < 8; ++j) pixels[j] = buffer[j];
  uint32_t base = (r.dma_dst & ~((1u << (7 - c)) - 1)) + (n >= 8 ? tile_bytes : 0) + 2 * (n & 7);
  store_planes(sa1, pixels, bpp, base);
  sa1->cc2_line = uint8_t((n + 1) & 15);
}

// ---------------------------------------------------------------------------
// Arithmetic

void sa1_arith_write(Sa1* sa1, uint16_t address, uint8_t value) {
  Sa1Regs& r = sa1->regs;
  constexpr uint64_t kMask40 = (uint64_t(1) << 40) - 1;
  switch (address) {
    case 0x2250:
      r.arith_cumulative = (value >> 1) & 1;
      r.arith_divide = value & 1;
      if (value & 2) r.arith_result = 0;
      break;
    case 0x2251: r.arith_a = int16_t((r.arith_a & 0xFF00) | value); break;
    case 0x2252: r.arith_a = int16_t((r.arith_a & 0x00FF) | value << 8); break;
    case 0x2253: r.arith_b = int16_t((r.arith_b & 0xFF00) | value); break;
    case 0x2254: {
      r.arith_b = int16_t((r.arith_b & 0x00FF) | value << 8);
      int64_t a = r.arith_a, b = r.arith_b;
      // Accumulation is tested first, so the divide bit has no effect while it is on.
      if (r.arith_cumulative) {
        int64_t sum = int64_t(r.arith_result & kMask40) + a * b;
        r.arith_overflow = (uint64_t(sum) >> 40) != 0;
        r.arith_result = uint64_t(sum) & kMask40;
        r.arith_b = 0;
      } else if (r.arith_divide) {
        int64_t divisor = uint16_t(r.arith_b);
        if (divisor == 0) {
          r.arith_result = 0;
        } else {
          // The dividend is signed and the divisor unsigned, and the second modulo makes the
          // remainder non-negative: -7 / 2 gives remainder 1 and quotient -4, stored as 0x1FFFC.
          int64_t remainder = ((a % divisor) + divisor) % divisor;
          int64_t quotient = (a - remainder) / divisor;
          r.arith_result = uint64_t(remainder) << 16 | (uint64_t(quotient) & 0xFFFF);
        }
        // Division clears both operands; the two multiplying modes keep arith_a, so a new arith_b
        // alone gives another product.
        r.arith_a = 0;
        r.arith_b = 0;
      } else {
        r.arith_result = uint64_t(uint32_t(int32_t(a * b)));
        r.arith_b = 0;
      }
      break;
    }
    default: break;
  }
}

// ---------------------------------------------------------------------------
// Variable-length bit reads

namespace {

void bitread_advance(Sa1Regs& r) {
  unsigned sum = r.bitread_offset + r.bitread_length;
  r.bitread_address = (r.bitread_address + (sum >> 3)) & 0xFFFFFF;
  r.bitread_offset = uint8_t(sum & 7);
}

}  // namespace

void sa1_bitread_write(Sa1* sa1, uint16_t address, uint8_t value) {
  Sa1Regs& r = sa1->regs;
  switch (address) {
    case 0x2258:
      r.bitread_auto = value >> 7;
      r.bitread_length = (value & 15) ? value & 15 : 16;
      // With automatic mode off, this write skips the length just stored; with it on, the high
      // port read does the skipping.
      if (!r.bitread_auto) bitread_advance(r);
      break;
    case 0x2259: case 0x225A:
      set_byte(&r.bitread_address, address - 0x2259, value);
      break;
    case 0x225B:
      set_byte(&r.bitread_address, 2, value);
      r.bitread_offset = 0;
      break;
    default: break;
  }
}

uint8_t sa1_bitread_port(Sa1* sa1, bool high) {
  Sa1Regs& r = sa1->regs;
  uint32_t a = r.bitread_address;
  // Three bytes cover 16 bits at an offset of up to 7. Bytes E0 3F 00 at offset 5 read as low 0xFF
  // and high 0x01; the high half never needs the first byte.
  uint32_t v = uint32_t(variable_read(sa1, (a + 1) & 0xFFFFFF)) << 8 | uint32_t(variable_read(sa1, (a + 2) & 0xFFFFFF)) << 16;
  if (!high) return uint8_t((v | variable_read(sa1, a)) >> r.bitread_offset);
  uint8_t out = uint8_t(v >> (r.bitread_offset + 8));
  // The low port must be read first, because after this step both ports show the next window.
  if (r.bitread_auto) bitread_advance(r);
  return out;
}

uint8_t variable_read(Sa1* sa1, uint32_t address24) {
  uint8_t bank = uint8_t(address24 >> 16);
  uint16_t address = uint16_t(address24);
  bool low = !(bank & 0x40);
  if (bank >= 0xC0 || (low && address >= 0x8000)) return sa1_rom_read(sa1, bank, address, false);
  // This window follows the S-CPU's block: block 2 turns $6010 into offset 0x4010.
  if (low && address >= 0x6000 && address < 0x8000)
    return sa1_bwram_read(sa1, uint32_t(sa1->regs.scpu_bwram_block) * 0x2000 + (address & 0x1FFF));
  if (bank >= 0x40 && bank <= 0x4F) return sa1_bwram_read(sa1, uint32_t(bank & 0xF) << 16 | address);
  if (low && (address < 0x0800 || (address >= 0x3000 && address < 0x3800))) return sa1->iram[address & 0x7FF];
  return 0xFF;
}

// ---------------------------------------------------------------------------
// Timer

namespace {

constexpr uint64_t kNever = UINT64_MAX;

// Clocks from (h, v) until the compare point is reached, counting the clock
// that reaches it; kNever when the point is unreachable.
uint64_t timer_distance(const Sa1Regs& r, uint32_t h, uint32_t v, uint32_t b, uint32_t c) {
  bool h_en = r.timer_h_enable, v_en = r.timer_v_enable;
  if (!h_en && !v_en) return kNever;
  uint64_t e = h_en ? uint64_t(r.timer_h_compare) * 4 : 0;
  if (e >= b || (v_en && r.timer_v_compare >= c)) return kNever;
  uint64_t extra = 0;
  if (h >= b) {
    // Left beyond the line by a change of mode: the first clock starts the
    // next line and meets a point at H = 0 there.
    v = (v + 1) % c;
    h = 0;
    extra = 1;
    if (e == 0 && (!v_en || v == r.timer_v_compare)) return 1;
  }
  // Standing on the point counts as a full round: h == e gives b clocks, not 0. From h = 100 to e
  // = 40 on a 1,364-clock line is 1,304.
  if (!v_en) return extra + (h < e ? e - h : b - h + e);
  uint64_t here = uint64_t(v) * b + h, point = uint64_t(r.timer_v_compare) * b + e;
  return extra + (point > here ? point - here : uint64_t(b) * c - here + point);
}

}  // namespace

uint64_t sa1_timer_clocks_to_flag(const Sa1* sa1, uint32_t b, uint32_t c) {
  if (!b || !c) return kNever;
  return timer_distance(sa1->regs, sa1->timer_h, sa1->timer_v % c, b, c);
}

void timer_advance_span(Sa1* sa1, uint64_t a, uint32_t b, uint32_t c) {
  if (!a || !b || !c) return;
  uint32_t h = sa1->timer_h;
  uint32_t v = sa1->timer_v % c;
  // Decided before the position moves, since the distance is measured from the old one.
  if (!sa1->regs.flag_timer && timer_distance(sa1->regs, h, v, b, c) <= a) sa1->regs.flag_timer = 1;
  if (h >= b) {
    h = 0;
    v = (v + 1) % c;
    // Moving to the next line's start uses one clock; a is at least 1 here because zero spans
    // returned above.
    --a;
  }
  uint64_t t = h + a;
  if (t < b) {
    sa1->timer_h = uint32_t(t);
    sa1->timer_v = uint16_t(v);
    return;
  }
  sa1->timer_h = uint32_t(t % b);
  sa1->timer_v = uint16_t((v + t / b) % c);
}

void sa1_timer_advance(Sa1* sa1, uint64_t master_clocks) {
  // The forecast below must use the same line and frame sizes, or it would disagree with this
  // advance.
  if (sa1->regs.timer_linear) timer_advance_span(sa1, master_clocks, 2048, 512);
  else timer_advance_span(sa1, master_clocks, 1364, 262);
}

uint64_t sa1_timer_clocks_until_flag(const Sa1* sa1) {
  return sa1->regs.timer_linear ? sa1_timer_clocks_to_flag(sa1, 2048, 512) : sa1_timer_clocks_to_flag(sa1, 1364, 262);
}
