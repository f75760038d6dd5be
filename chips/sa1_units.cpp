/*
 * Stores register writes in sa1->regs, and runs the H/V timer in full. Operands, addresses and
 * modes are latched here without starting a transfer or a calculation. The timer position lives in
 * timer_h and timer_v; advancing it and forecasting its flag both rely on timer_distance, so a
 * forecast of n clocks matches an advance by n.
 */
#include "chips/sa1_units.h"

#include <algorithm>
#include <cstdint>

#include "chips/sa1.h"

namespace {

// The shifted mask clears one byte before the new one goes in, so index 2 with value 0x7E turns
// 0x001234 into 0x7E1234.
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
      // Out-of-range codes are folded on entry: depth stays within 0 to 2 and width within 0 to 5.
      r.cc_depth = (value & 3) == 3 ? 2 : value & 3;
      r.cc_width = std::min<uint8_t>((value >> 2) & 7, 5);
      r.cc_end = value >> 7;
      if (value & 0x80) sa1->cc1_active = 0;
      break;
    case 0x2232: case 0x2233: case 0x2234:
      set_byte(&r.dma_src, address - 0x2232, value);
      break;
    case 0x2235: case 0x2236: case 0x2237:
      set_byte(&r.dma_dst, address - 0x2235, value);
      break;
    default:
      break;
  }
}

void dma_normal(Sa1* sa1) {}
void dma_cc2_line(Sa1* sa1) {}
uint8_t sa1_cc1_read(Sa1* sa1, uint32_t offset) { return sa1->open_bus; }

void sa1_arith_write(Sa1* sa1, uint16_t address, uint8_t value) {
  Sa1Regs& r = sa1->regs;
  switch (address) {
    case 0x2250:
      r.arith_cumulative = (value >> 1) & 1;
      r.arith_divide = value & 1;
      break;
    case 0x2251: r.arith_a = int16_t((r.arith_a & 0xFF00) | value); break;
    case 0x2252: r.arith_a = int16_t((r.arith_a & 0x00FF) | value << 8); break;
    case 0x2253: r.arith_b = int16_t((r.arith_b & 0xFF00) | value); break;
    case 0x2254: r.arith_b = int16_t((r.arith_b & 0x00FF) | value << 8); break;
    default: break;
  }
}

void sa1_bitread_write(Sa1* sa1, uint16_t address, uint8_t value) {
  Sa1Regs& r = sa1->regs;
  switch (address) {
    case 0x2258:
      r.bitread_auto = value >> 7;
      // A length field of 0 stands for 16 bits, which four bits cannot hold.
      r.bitread_length = (value & 15) ? value & 15 : 16;
      break;
    case 0x2259: case 0x225A: case 0x225B:
      set_byte(&r.bitread_address, address - 0x2259, value);
      break;
    default: break;
  }
}

uint8_t sa1_bitread_port(Sa1* sa1, bool high) { return 0; }
uint8_t variable_read(Sa1* sa1, uint32_t address24) { return 0xFF; }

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
  // A point past the line or frame is never met: H compare 341 gives 1,364 clocks, already out of
  // reach on a 1,364-clock line.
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
  if (!v_en) return extra + (h < e ? e - h : b - h + e);
  uint64_t here = uint64_t(v) * b + h, point = uint64_t(r.timer_v_compare) * b + e;
  return extra + (point > here ? point - here : uint64_t(b) * c - here + point);
}

}  // namespace

uint64_t sa1_timer_clocks_to_flag(const Sa1* sa1, uint32_t b, uint32_t c) {
  if (!b || !c) return kNever;
  // The modulo brings a line number left from the 512-line mode back into a 262-line frame.
  return timer_distance(sa1->regs, sa1->timer_h, sa1->timer_v % c, b, c);
}

void timer_advance_span(Sa1* sa1, uint64_t a, uint32_t b, uint32_t c) {
  if (!a || !b || !c) return;
  uint32_t h = sa1->timer_h;
  uint32_t v = sa1->timer_v % c;
  // The flag is sticky here, and the test has to precede the position update.
  if (!sa1->regs.flag_timer && timer_distance(sa1->regs, h, v, b, c) <= a) sa1->regs.flag_timer = 1;
  if (h >= b) {
    h = 0;
    v = (v + 1) % c;
    --a;
  }
  // Whole lines carry into v: h = 1300 plus 100 clocks on a 1,364-clock line ends at h = 36, one
  // line down.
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
  if (sa1->regs.timer_linear) timer_advance_span(sa1, master_clocks, 2048, 512);
  else timer_advance_span(sa1, master_clocks, 1364, 262);
}

uint64_t sa1_timer_clocks_until_flag(const Sa1* sa1) {
  // Must pick the same geometry as sa1_timer_advance for the forecast to hold.
  return sa1->regs.timer_linear ? sa1_timer_clocks_to_flag(sa1, 2048, 512) : sa1_timer_clocks_to_flag(sa1, 1364, 262);
}
