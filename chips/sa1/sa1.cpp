#include "chips/sa1/sa1.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "chips/sa1/sa1_units.h"
#include "runtime/cpu/interp816_exec.h"
#include "runtime/dispatch/tier2.h"

static_assert(std::endian::native == std::endian::little, "the register file is saved as it lies in memory");
static_assert(offsetof(Sa1Regs, block_follow) == 34 && offsetof(Sa1Regs, scpu_bwram_block) == 42 &&
                  offsetof(Sa1Regs, dma_enable) == 50 && offsetof(Sa1Regs, cc_depth) == 58 &&
                  offsetof(Sa1Regs, dma_src) == 60 && offsetof(Sa1Regs, dma_count) == 68 &&
                  offsetof(Sa1Regs, bitmap_regs) == 71 && offsetof(Sa1Regs, arith_cumulative) == 87 &&
                  offsetof(Sa1Regs, arith_a) == 90 && offsetof(Sa1Regs, arith_result) == 96 &&
                  offsetof(Sa1Regs, bitread_address) == 108 && offsetof(Sa1Regs, flag_sa1_irq) == 112 &&
                  offsetof(Sa1Regs, latched_v) == 120,
              "register file offsets");

namespace {

enum TimingMode { kExact, kFast, kHybrid };

TimingMode timing_mode() {
  static const TimingMode mode = [] {
    const char* v = getenv("VARLUNE_SA1_TIMING");
    if (v && strcmp(v, "hybrid") == 0) return kHybrid;
    if (v && strcmp(v, "fast") == 0) return kFast;
    return kExact;
  }();
  return mode;
}

bool cycle_check_on() {
  static const bool on = getenv("VARLUNE_SA1_CYCLE_CHECK") != nullptr;
  return on;
}

constexpr size_t kIOffset = offsetof(Interp816, i) - offsetof(Interp816, A);

// How far past an access an S-CPU hold may reach: one line.
constexpr uint64_t kHoldReach = 1364;

inline uint32_t wrap(uint32_t offset, uint32_t size) {
  return (size & (size - 1)) == 0 ? offset & (size - 1) : offset % size;
}

inline bool low_bank(uint8_t bank) { return !(bank & 0x40); }

inline bool is_rom_address(uint32_t a) {
  uint8_t bank = uint8_t(a >> 16);
  return bank >= 0xC0 || (low_bank(bank) && (a & 0x8000));
}

inline bool is_vector_address(uint16_t address) {
  switch (address) {
    case 0xFFEA: case 0xFFEB: case 0xFFEE: case 0xFFEF:
    case 0xFFFA: case 0xFFFB: case 0xFFFE: case 0xFFFF:
      return true;
    default:
      return false;
  }
}

// ROM offset of a CPU address through the block registers, or -1 outside ROM.
int64_t rom_offset(const Sa1Regs& r, uint8_t bank, uint16_t address) {
  if (bank >= 0xC0) {
    uint32_t linear = uint32_t(bank - 0xC0) << 16 | address;
    unsigned k = (linear >> 20) & 3;
    return int64_t(r.block_select[k]) << 20 | (linear & 0xFFFFF);
  }
  if (low_bank(bank) && address >= 0x8000) {
    uint32_t linear = uint32_t(bank >> 7) << 21 | uint32_t(bank & 0x3F) << 15 | (address & 0x7FFF);
    unsigned k = (linear >> 20) & 3;
    return r.block_follow[k] ? int64_t(r.block_select[k]) << 20 | (linear & 0xFFFFF) : int64_t(linear);
  }
  return -1;
}

inline uint8_t rom_byte(const Sa1* s, uint32_t offset) {
  if (!s->rom || !s->rom_size) return s->open_bus;
  return s->rom[wrap(offset, s->rom_size)];
}

// The S-CPU vector replacement of banks $00/$80, when a switch is set.
inline bool vector_replacement(const Sa1* s, uint8_t bank, uint16_t address, uint8_t* out) {
  if (bank != 0x00 && bank != 0x80) return false;
  uint16_t vector;
  if ((address == 0xFFEA || address == 0xFFEB) && s->regs.scpu_nmi_vector_switch) vector = s->regs.scpu_nmi_vector;
  else if ((address == 0xFFEE || address == 0xFFEF) && s->regs.scpu_irq_vector_switch) vector = s->regs.scpu_irq_vector;
  else return false;
  *out = uint8_t(address & 1 ? vector >> 8 : vector);
  return true;
}

inline uint8_t mapped_rom_read(const Sa1* s, uint8_t bank, uint16_t address) {
  uint8_t v;
  if (vector_replacement(s, bank, address, &v)) return v;
  int64_t offset = rom_offset(s->regs, bank, address);
  return offset < 0 ? s->open_bus : rom_byte(s, uint32_t(offset));
}

inline uint8_t bwram_read(const Sa1* s, uint32_t offset) {
  if (!s->bwram || !s->bwram_size) return s->open_bus;
  return s->bwram[wrap(offset, s->bwram_size)];
}

// The protected area is decided on the offset as addressed, before it wraps
// to the memory: with 128 KiB, a write through $42xxxx passes an area that
// ends at $41FFFF and lands on the mirror.
inline bool bwram_writable(const Sa1* s, uint32_t offset) {
  const Sa1Regs& r = s->regs;
  return r.scpu_bwram_write_enable || r.sa1_bwram_write_enable ||
         (offset & 0x3FFFF) >= (256u << r.bwram_protect_code);
}

inline void bwram_write(Sa1* s, uint32_t offset, uint8_t value) {
  if (!s->bwram || !s->bwram_size) return;
  if (bwram_writable(s, offset)) s->bwram[wrap(offset, s->bwram_size)] = value;
}

// Bitmap view: pixel `pixel` of the packed 4 or 2 bpp bitmap in BW-RAM.
uint8_t bitmap_read(const Sa1* s, uint32_t pixel) {
  if (!s->bwram || !s->bwram_size) return s->open_bus;
  if (s->regs.bitmap_2bpp) return (s->bwram[wrap(pixel >> 2, s->bwram_size)] >> (2 * (pixel & 3))) & 3;
  return (s->bwram[wrap(pixel >> 1, s->bwram_size)] >> (4 * (pixel & 1))) & 15;
}

void bitmap_write(Sa1* s, uint32_t pixel, uint8_t value) {
  if (!s->bwram || !s->bwram_size) return;
  bool two = s->regs.bitmap_2bpp;
  uint32_t byte = two ? pixel >> 2 : pixel >> 1;
  if (!bwram_writable(s, byte)) return;
  uint32_t o = wrap(byte, s->bwram_size);
  unsigned shift = two ? 2 * (pixel & 3) : 4 * (pixel & 1);
  uint8_t mask = uint8_t((two ? 3 : 15) << shift);
  s->bwram[o] = uint8_t((s->bwram[o] & ~mask) | ((value << shift) & mask));
}

// ---------------------------------------------------------------------------
// Page map of the SA-1 bus

void map_page(Sa1* s, uint32_t page) {
  uint32_t a = page << kSa1PageShift;
  uint8_t bank = uint8_t(a >> 16);
  uint16_t address = uint16_t(a);
  const Sa1Regs& r = s->regs;
  uint8_t cls = kSa1ClassOther;
  uint8_t* rd = nullptr;
  uint8_t* wr = nullptr;
  auto bwram_page = [&](uint32_t offset) {
    cls = kSa1ClassBwram;
    uint32_t size = s->bwram_size;
    if (!s->bwram || size < (1u << kSa1PageShift) || (size & (size - 1))) return;
    rd = s->bwram + (offset & (size - 1));
    if (bwram_writable(s, offset)) wr = rd;
  };
  if (low_bank(bank)) {
    if (address < 0x0800 || (address >= 0x3000 && address < 0x3800)) {
      cls = kSa1ClassIram;
      rd = s->iram;
      if (r.sa1_iram_write_enable == 0xFF) wr = s->iram;
    } else if (address >= 0x6000 && address < 0x8000) {
      if (r.bitmap_view) cls = kSa1ClassBwram;
      else bwram_page(uint32_t(r.sa1_bwram_block) * 0x2000 + (address & 0x1FFF));
    } else if (address >= 0x8000) {
      cls = kSa1ClassRom;
      // The top page of banks $00 and $80 holds the vectors that interrupt
      // entries and the replacement switches answer: always decoded in full.
      bool vectors = address >= 0xF800 && (bank == 0x00 || bank == 0x80);
      uint32_t size = s->rom_size;
      if (!vectors && s->rom && size >= (1u << kSa1PageShift) && !(size & (size - 1)))
        rd = s->rom + (uint32_t(rom_offset(r, bank, address)) & (size - 1));
    }
  } else if (bank < 0x60) {
    bwram_page(a - 0x400000);
  } else if (bank < 0x70) {
    cls = kSa1ClassBwram;
  } else if (bank >= 0xC0) {
    cls = kSa1ClassRom;
    uint32_t size = s->rom_size;
    if (s->rom && size >= (1u << kSa1PageShift) && !(size & (size - 1)))
      rd = s->rom + (uint32_t(rom_offset(r, bank, address)) & (size - 1));
  }
  s->page_class[page] = cls;
  s->read_page[page] = rd;
  s->write_page[page] = wr;
}

// Pages of low banks with offsets in [first, last) (2 KiB steps).
void map_low_range(Sa1* s, uint32_t first, uint32_t last) {
  for (uint32_t bank = 0; bank < 0x100; ++bank) {
    if (!low_bank(uint8_t(bank))) continue;
    for (uint32_t o = first; o < last; o += 1u << kSa1PageShift) map_page(s, (bank << 16 | o) >> kSa1PageShift);
  }
}

void map_banks(Sa1* s, uint32_t first_bank, uint32_t end_bank) {
  for (uint32_t page = first_bank << 5; page < end_bank << 5; ++page) map_page(s, page);
}

void map_all(Sa1* s) {
  for (uint32_t page = 0; page < kSa1Pages; ++page) map_page(s, page);
}
void map_rom(Sa1* s) {
  map_low_range(s, 0x8000, 0x10000);
  map_banks(s, 0xC0, 0x100);
}
void map_bwram(Sa1* s) {
  map_low_range(s, 0x6000, 0x8000);
  map_banks(s, 0x40, 0x60);
}
void map_iram(Sa1* s) {
  map_low_range(s, 0x0000, 0x0800);
  map_low_range(s, 0x3000, 0x3800);
}

// Which memory of the SA-1 the S-CPU's bus address lies in (exact-mode
// conflicts): 0 none, else 1 + the class.
uint8_t cpu_conflict_class(uint32_t c) {
  uint8_t bank = uint8_t(c >> 16);
  uint16_t address = uint16_t(c);
  bool low = low_bank(bank);
  if (bank >= 0xC0 || (low && address >= 0x8000)) return 1 + kSa1ClassRom;
  if ((low && address >= 0x6000 && address < 0x8000) || (bank >= 0x40 && bank <= 0x4F)) return 1 + kSa1ClassBwram;
  if (low && address >= 0x3000 && address < 0x3800) return 1 + kSa1ClassIram;
  return 0;
}

// Durations of one access by class, alone and in conflict with the S-CPU
// (exact mode only), and the hybrid mode's wait cycles against the S-CPU's
// current bus address.
void set_access_tables(Sa1* s) {
  uint8_t conflict = cpu_conflict_class(s->cpu_bus_address);
  s->cpu_conflict = conflict;
  bool exact = timing_mode() == kExact;
  static constexpr uint8_t kAlone[4] = {2, 4, 2, 2}, kShared[4] = {4, 8, 6, 2};
  for (int c = 0; c < 4; ++c) {
    s->access_clocks[c] = kAlone[c];
    s->conflict_clocks[c] = exact ? kShared[c] : kAlone[c];
    s->access_extra[c] = uint8_t(kAlone[c] - 2);
    s->rom_held_clocks[c] = c == kSa1ClassRom ? s->conflict_clocks[c] : s->access_clocks[c];
  }
  s->access_wait[kSa1ClassRom] = conflict == 1 + kSa1ClassRom ? 1 : 0;
  s->access_wait[kSa1ClassBwram] = 1;
  s->access_wait[kSa1ClassIram] = 0;
  s->access_wait[kSa1ClassOther] = 0;
}

// Master clocks of an access of class `cls` that begins at the event clock.
// Without a branch: whether a hold meets the access is as good as random
// where the S-CPU holds one memory and the SA-1 moves between several.
static_assert(offsetof(Sa1, conflict_clocks) == offsetof(Sa1, access_clocks) + 4, "the two tables are adjacent");
inline uint32_t access_time(const Sa1* s, uint8_t cls) {
  const uint8_t* tables = reinterpret_cast<const uint8_t*>(s) + offsetof(Sa1, access_clocks);
  return tables[(uint32_t(s->event_clock < s->hold_until[cls]) << 2) | cls];
}

// ---------------------------------------------------------------------------
// Registers

uint8_t direct_read(void* user, uint32_t a);

uint8_t scpu_status(const Sa1* s) {
  const Sa1Regs& r = s->regs;
  return uint8_t(r.flag_sa1_irq << 7 | r.scpu_irq_vector_switch << 6 | r.flag_cc_irq << 5 |
                 r.scpu_nmi_vector_switch << 4 | (r.message_to_scpu & 15));
}

uint8_t sa1_register_read(Sa1* s, uint16_t address) {
  Sa1Regs& r = s->regs;
  switch (address) {
    case 0x2301:
      return uint8_t(r.flag_scpu_irq << 7 | r.flag_timer << 6 | r.flag_dma << 5 | r.flag_nmi << 4 |
                     (r.message_to_sa1 & 15));
    case 0x2302:
      r.latched_h = uint16_t(s->timer_h >> 2);
      r.latched_v = s->timer_v;
      return uint8_t(r.latched_h);
    case 0x2303: return uint8_t(r.latched_h >> 8);
    case 0x2304: return uint8_t(r.latched_v);
    case 0x2305: return uint8_t(r.latched_v >> 8);
    case 0x2306: case 0x2307: case 0x2308: case 0x2309: case 0x230A:
      return uint8_t(r.arith_result >> (8 * (address - 0x2306)));
    case 0x230B: return uint8_t(r.arith_overflow ? 0x80 : 0);
    case 0x230C: return sa1_bitread_port(s, false);
    case 0x230D: return sa1_bitread_port(s, true);
    default: return 0xFF;
  }
}

void set_low(uint16_t* field, uint8_t value) { *field = uint16_t((*field & 0xFF00) | value); }
void set_high(uint16_t* field, uint8_t value) { *field = uint16_t((*field & 0x00FF) | value << 8); }

void restart(Sa1* s) {
  Interp816* p = s->cpu;
  // The interpreter's own reset-vector fetch goes straight to memory; the
  // vector register supersedes it.
  Interp816Read8 bus = p->read8;
  p->read8 = direct_read;
  interp816_reset(p);
  p->read8 = bus;
  p->PC = s->regs.reset_vector;
  p->PB = 0;
  p->DB = 0;
  p->waiting = 0;
  p->stopped = 0;
  s->regs.sa1_iram_write_enable = 0;
  // A stopped instruction of the old program must not be resumed over the new one.
  s->resume_pending = 0;
  s->events_recorded = 0;
  s->decision = 0;
  s->decision_taken = 0;
  map_iram(s);
}

void scpu_register_write(Sa1* s, uint16_t address, uint8_t v) {
  Sa1Regs& r = s->regs;
  switch (address) {
    case 0x2200: {
      bool was_reset = r.reset_line;
      r.scpu_irq_request = v >> 7;
      r.wait_line = (v >> 6) & 1;
      r.reset_line = (v >> 5) & 1;
      r.scpu_nmi_request = (v >> 4) & 1;
      r.message_to_sa1 = v & 15;
      if (v & 0x80) r.flag_scpu_irq = 1;
      if (v & 0x10) r.flag_nmi = 1;
      if (was_reset && !r.reset_line) restart(s);
      break;
    }
    case 0x2201:
      r.scpu_enable_sa1_irq = v >> 7;
      r.scpu_enable_cc_irq = (v >> 5) & 1;
      break;
    case 0x2202:
      if (v & 0x80) r.flag_sa1_irq = 0;
      if (v & 0x20) r.flag_cc_irq = 0;
      break;
    case 0x2203: set_low(&r.reset_vector, v); break;
    case 0x2204: set_high(&r.reset_vector, v); break;
    case 0x2205: set_low(&r.nmi_vector, v); break;
    case 0x2206: set_high(&r.nmi_vector, v); break;
    case 0x2207: set_low(&r.irq_vector, v); break;
    case 0x2208: set_high(&r.irq_vector, v); break;
    case 0x2220: case 0x2221: case 0x2222: case 0x2223:
      r.block_follow[address - 0x2220] = v >> 7;
      r.block_select[address - 0x2220] = v & 7;
      map_rom(s);
      break;
    case 0x2224: r.scpu_bwram_block = v & 0x1F; break;
    case 0x2226:
      r.scpu_bwram_write_enable = v >> 7;
      map_bwram(s);
      break;
    case 0x2228:
      r.bwram_protect_code = v & 15;
      map_bwram(s);
      break;
    case 0x2229: r.scpu_iram_write_enable = v; break;
    case 0x2231: case 0x2232: case 0x2233: case 0x2234: case 0x2235: case 0x2236: case 0x2237:
      io_write_shared(s, address, v);
      break;
    default:
      break;  // SA-1 registers: not the S-CPU's to write
  }
}

void sa1_register_write(Sa1* s, uint16_t address, uint8_t v) {
  Sa1Regs& r = s->regs;
  switch (address) {
    case 0x2209: {
      // The vector pages are always decoded in full: no map change.
      r.irq_to_scpu = v >> 7;
      r.scpu_irq_vector_switch = (v >> 6) & 1;
      r.scpu_nmi_vector_switch = (v >> 4) & 1;
      r.message_to_scpu = v & 15;
      if (v & 0x80) r.flag_sa1_irq = 1;
      break;
    }
    case 0x220A:
      r.enable_scpu_irq = v >> 7;
      r.enable_timer_irq = (v >> 6) & 1;
      r.enable_dma_irq = (v >> 5) & 1;
      r.enable_nmi = (v >> 4) & 1;
      if (!r.enable_nmi) r.nmi_taken = 0;
      break;
    case 0x220B:
      if (v & 0x10) r.flag_nmi = r.nmi_taken = 0;
      if (v & 0x20) r.flag_dma = 0;
      if (v & 0x40) r.flag_timer = 0;
      if (v & 0x80) r.flag_scpu_irq = 0;
      break;
    case 0x220C: set_low(&r.scpu_nmi_vector, v); break;
    case 0x220D: set_high(&r.scpu_nmi_vector, v); break;
    case 0x220E: set_low(&r.scpu_irq_vector, v); break;
    case 0x220F: set_high(&r.scpu_irq_vector, v); break;
    case 0x2210:
      r.timer_linear = v >> 7;
      r.timer_v_enable = (v >> 1) & 1;
      r.timer_h_enable = v & 1;
      break;
    case 0x2211:
      s->timer_h = 0;
      s->timer_v = 0;
      break;
    case 0x2212: set_low(&r.timer_h_compare, v); break;
    case 0x2213: set_high(&r.timer_h_compare, v); break;
    case 0x2214: set_low(&r.timer_v_compare, v); break;
    case 0x2215: set_high(&r.timer_v_compare, v); break;
    case 0x2225:
      r.bitmap_view = v >> 7;
      r.sa1_bwram_block = v & 0x7F;
      map_low_range(s, 0x6000, 0x8000);
      break;
    case 0x2227:
      r.sa1_bwram_write_enable = v >> 7;
      map_bwram(s);
      break;
    case 0x222A:
      r.sa1_iram_write_enable = v;
      map_iram(s);
      break;
    case 0x2230:
      r.dma_enable = v >> 7;
      r.dma_priority = (v >> 6) & 1;
      r.cc_enable = (v >> 5) & 1;
      r.cc_type1 = (v >> 4) & 1;
      r.dma_dest_bwram = (v >> 2) & 1;
      r.dma_source = v & 3;
      if (!(v & 0x80)) s->cc2_line = 0;
      break;
    case 0x2231: case 0x2232: case 0x2233: case 0x2234: case 0x2235: case 0x2236: case 0x2237:
      io_write_shared(s, address, v);
      break;
    case 0x2238: set_low(&r.dma_count, v); break;
    case 0x2239: set_high(&r.dma_count, v); break;
    case 0x223F: r.bitmap_2bpp = v >> 7; break;
    case 0x2250: case 0x2251: case 0x2252: case 0x2253: case 0x2254:
      sa1_arith_write(s, address, v);
      break;
    case 0x2258: case 0x2259: case 0x225A: case 0x225B:
      sa1_bitread_write(s, address, v);
      break;
    default:
      if (address >= 0x2240 && address <= 0x224F) {
        r.bitmap_regs[address - 0x2240] = v;
        if ((address == 0x2247 || address == 0x224F) && r.dma_enable && r.cc_enable && !r.cc_type1) dma_cc2_line(s);
      }
      break;  // S-CPU registers: not the SA-1's to write
  }
}

// ---------------------------------------------------------------------------
// The SA-1 bus behind the callbacks

uint8_t read_slow(Sa1* s, uint32_t a) {
  uint8_t bank = uint8_t(a >> 16);
  uint16_t address = uint16_t(a);
  if (s->interrupt_kind && bank == 0 && is_vector_address(address)) {
    uint16_t vector = s->interrupt_kind == 1 ? s->regs.nmi_vector : s->regs.irq_vector;
    return uint8_t(address & 1 ? vector >> 8 : vector);
  }
  const Sa1Regs& r = s->regs;
  if (low_bank(bank)) {
    if (address < 0x0800 || (address >= 0x3000 && address < 0x3800)) return s->iram[address & 0x7FF];
    if (address >= 0x2200 && address < 0x2400) return sa1_register_read(s, address);
    if (address >= 0x6000 && address < 0x8000) {
      uint32_t o = uint32_t(r.sa1_bwram_block) * 0x2000 + (address & 0x1FFF);
      return r.bitmap_view ? bitmap_read(s, o) : bwram_read(s, o);
    }
  } else if (bank < 0x60) {
    return bwram_read(s, a - 0x400000);
  } else if (bank < 0x70) {
    return bitmap_read(s, a - 0x600000);
  }
  return mapped_rom_read(s, bank, address);
}

void write_slow(Sa1* s, uint32_t a, uint8_t v) {
  uint8_t bank = uint8_t(a >> 16);
  uint16_t address = uint16_t(a);
  const Sa1Regs& r = s->regs;
  if (low_bank(bank)) {
    if (address < 0x0800 || (address >= 0x3000 && address < 0x3800)) {
      if (r.sa1_iram_write_enable >> ((address >> 8) & 7) & 1) s->iram[address & 0x7FF] = v;
    } else if (address >= 0x2200 && address < 0x2400) {
      sa1_register_write(s, address, v);
    } else if (address >= 0x6000 && address < 0x8000) {
      uint32_t o = uint32_t(r.sa1_bwram_block) * 0x2000 + (address & 0x1FFF);
      if (r.bitmap_view) bitmap_write(s, o, v);
      else bwram_write(s, o, v);
    }
  } else if (bank < 0x60) {
    bwram_write(s, a - 0x400000, v);
  } else if (bank < 0x70) {
    bitmap_write(s, a - 0x600000, v);
  }
}

inline uint8_t raw_read(Sa1* s, uint32_t a) {
  uint32_t page = a >> kSa1PageShift;
  const uint8_t* p = s->read_page[page];
  uint8_t v = p ? p[a & ((1u << kSa1PageShift) - 1)] : read_slow(s, a);
  s->open_bus = v;
  return v;
}

inline void raw_write(Sa1* s, uint32_t a, uint8_t v) {
  uint32_t page = a >> kSa1PageShift;
  s->open_bus = v;
  uint8_t* p = s->write_page[page];
  if (p) p[a & ((1u << kSa1PageShift) - 1)] = v;
  else write_slow(s, a, v);
}

inline void note_first(Sa1* s, uint8_t v) {
  if (!s->first_byte_seen) {
    s->first_byte_seen = 1;
    s->first_byte = v;
  }
}

// Events of a run that may stop ("near" its deadline): each one is timed
// against the deadline and recorded, with the byte of each read, so that a
// stopped instruction replays them when it resumes.

bool next_deferred(Sa1* s);

inline bool stop_run(Sa1* s, unsigned index) {
  s->stopped = 1;
  s->events_recorded = uint8_t(std::min<unsigned>(index, kSa1MaxEvents));
  return false;
}

inline void record_event(Sa1* s, unsigned index, uint64_t end) {
  s->prev_event_clock = s->event_clock;
  s->event_clock = end;
  s->event_offsets[index] = uint16_t(end - s->start_clock);
}

// One new access of class `cls`; false when it would end at or after the
// deadline or is the 17th (the run stops). Where a later sync already waits,
// the run goes on to it as the stopped instruction would resume there.
inline bool new_event(Sa1* s, unsigned index, uint8_t cls) {
  if (index >= kSa1MaxEvents) return stop_run(s, index);
  uint64_t end = s->event_clock + access_time(s, cls);
  while (end >= s->deadline) {
    if (!next_deferred(s)) return stop_run(s, index);
    end = s->event_clock + access_time(s, cls);
  }
  record_event(s, index, end);
  return true;
}

// An internal cycle: two clocks, never stopped by the deadline.
inline bool new_idle_event(Sa1* s, unsigned index) {
  if (index >= kSa1MaxEvents) return stop_run(s, index);
  record_event(s, index, s->event_clock + 2);
  return true;
}

inline bool replayed(Sa1* s, unsigned index) {
  if (index >= s->events_recorded) return false;
  s->event_clock = s->start_clock + s->event_offsets[index];
  return true;
}

// The vector fetch of an interrupt entry goes to the bus directly.
inline bool vector_fetch(const Sa1* s, uint32_t a) {
  return s->interrupt_kind && (a >> 16) == 0 && is_vector_address(uint16_t(a));
}

uint8_t event_read(void* user, uint32_t a) {
  Sa1* s = static_cast<Sa1*>(user);
  if (s->stopped) return s->open_bus;
  if (vector_fetch(s, a)) {
    uint8_t v = raw_read(s, a);
    note_first(s, v);
    return v;
  }
  unsigned index = s->events_run++;
  if (replayed(s, index)) {
    uint8_t v = s->cached_reads[index];
    s->open_bus = v;
    note_first(s, v);
    return v;
  }
  if (!new_event(s, index, s->page_class[a >> kSa1PageShift])) return s->open_bus;
  uint8_t v = raw_read(s, a);
  s->cached_reads[index] = v;
  note_first(s, v);
  return v;
}

void event_write(void* user, uint32_t a, uint8_t v) {
  Sa1* s = static_cast<Sa1*>(user);
  if (s->stopped) return;
  unsigned index = s->events_run++;
  if (replayed(s, index)) {
    s->open_bus = v;
    return;
  }
  if (!new_event(s, index, s->page_class[a >> kSa1PageShift])) return;
  s->cached_reads[index] = 0;
  raw_write(s, a, v);
}

void event_idle(void* user) {
  Sa1* s = static_cast<Sa1*>(user);
  if (s->stopped) return;
  unsigned index = s->events_run++;
  if (!replayed(s, index) && new_idle_event(s, index)) s->cached_reads[index] = 0;
}

// The dummy access at PB:PC that opens an interrupt entry: timed, no memory.
void event_entry_access(Sa1* s, uint32_t a) {
  unsigned index = s->events_run++;
  if (!replayed(s, index) && new_event(s, index, s->page_class[a >> kSa1PageShift])) s->cached_reads[index] = 0;
}

// A 16-bit access wholly in mapped pages, each byte timed by `time`, low
// byte first except a read-modify-write's store; false, with nothing timed
// or touched, when either page needs the slow path.
template <class Time>
inline bool paged_read16(Sa1* s, uint32_t lo, uint32_t hi, uint16_t* out, Time time) {
  const uint8_t* pl = s->read_page[lo >> kSa1PageShift];
  const uint8_t* ph = s->read_page[hi >> kSa1PageShift];
  if (!pl || !ph) return false;
  time(lo);
  time(hi);
  const uint8_t h = ph[hi & ((1u << kSa1PageShift) - 1)];
  *out = uint16_t(pl[lo & ((1u << kSa1PageShift) - 1)] | h << 8);
  s->open_bus = h;
  return true;
}

template <class Time>
inline bool paged_write16(Sa1* s, uint32_t lo, uint32_t hi, uint16_t v, bool read_modify_write, Time time) {
  uint8_t* pl = s->write_page[lo >> kSa1PageShift];
  uint8_t* ph = s->write_page[hi >> kSa1PageShift];
  if (!pl || !ph) return false;
  time(read_modify_write ? hi : lo);
  time(read_modify_write ? lo : hi);
  pl[lo & ((1u << kSa1PageShift) - 1)] = uint8_t(v);
  ph[hi & ((1u << kSa1PageShift) - 1)] = uint8_t(v >> 8);
  s->open_bus = uint8_t(read_modify_write ? v : v >> 8);
  return true;
}

// Events of a run whose every access ends well before the deadline: such a
// run cannot stop, so nothing is recorded and only the clocks beyond two per
// cycle are summed; the run's length is then twice its cycle count plus them.
inline void far_time(Sa1* s, uint32_t a) { s->extra_clocks += s->access_extra[s->page_class[a >> kSa1PageShift]]; }

uint8_t far_read(void* user, uint32_t a) {
  Sa1* s = static_cast<Sa1*>(user);
  uint32_t page = a >> kSa1PageShift;
  s->extra_clocks += s->access_extra[s->page_class[page]];
  const uint8_t* p = s->read_page[page];
  uint8_t v = p ? p[a & ((1u << kSa1PageShift) - 1)] : read_slow(s, a);
  s->open_bus = v;
  note_first(s, v);
  return v;
}

void far_write(void* user, uint32_t a, uint8_t v) {
  Sa1* s = static_cast<Sa1*>(user);
  s->extra_clocks += s->access_extra[s->page_class[a >> kSa1PageShift]];
  raw_write(s, a, v);
}

// Word accesses of a far run where both bytes lie in mapped pages.
bool far_read16(void* user, uint32_t lo, uint32_t hi, uint16_t* out) {
  Sa1* s = static_cast<Sa1*>(user);
  return paged_read16(s, lo, hi, out, [s](uint32_t a) { far_time(s, a); });
}

bool far_write16(void* user, uint32_t lo, uint32_t hi, uint16_t v, bool read_modify_write) {
  Sa1* s = static_cast<Sa1*>(user);
  return paged_write16(s, lo, hi, v, read_modify_write, [s](uint32_t a) { far_time(s, a); });
}

// Events of a run that meets S-CPU holds or crosses waiting syncs but cannot
// stop (its longest reach ends before the last deadline): each access is
// timed as a near run times it, nothing is recorded. The interpreter runs
// over this bus directly, without its callbacks.
inline void held_time(Sa1* s, uint8_t cls) {
  uint64_t end = s->event_clock + access_time(s, cls);
  while (end >= s->deadline && next_deferred(s)) end = s->event_clock + access_time(s, cls);
  s->prev_event_clock = s->event_clock;
  s->event_clock = end;
}

inline uint8_t held_read(Sa1* s, uint32_t a) {
  const uint32_t page = a >> kSa1PageShift;
  held_time(s, s->page_class[page]);
  const uint8_t* p = s->read_page[page];
  uint8_t v = p ? p[a & ((1u << kSa1PageShift) - 1)] : read_slow(s, a);
  s->open_bus = v;
  return v;
}

struct Sa1HeldBus {
  static Sa1* of(Interp816* p) { return static_cast<Sa1*>(p->user_data); }
  static uint8_t read8(Interp816* p, uint32_t a) { return held_read(of(p), a); }
  static void write8(Interp816* p, uint32_t a, uint8_t v) {
    Sa1* s = of(p);
    held_time(s, s->page_class[a >> kSa1PageShift]);
    raw_write(s, a, v);
  }
  static bool read16(Interp816* p, uint32_t lo, uint32_t hi, uint16_t* out) {
    Sa1* s = of(p);
    return paged_read16(s, lo, hi, out, [s](uint32_t a) { held_time(s, s->page_class[a >> kSa1PageShift]); });
  }
  static bool write16(Interp816* p, uint32_t lo, uint32_t hi, uint16_t v, bool read_modify_write) {
    Sa1* s = of(p);
    return paged_write16(s, lo, hi, v, read_modify_write,
                         [s](uint32_t a) { held_time(s, s->page_class[a >> kSa1PageShift]); });
  }
  static void idle(Interp816* p) {
    Sa1* s = of(p);
    s->prev_event_clock = s->event_clock;
    s->event_clock += 2;
  }
  static void fetched(Interp816*, uint32_t, uint8_t) {}
};

// Events of a run that cannot stop and lies wholly where the S-CPU holds
// ROM without a gap (and no other memory): every access has its class's
// fixed duration, and the syncs it reaches are gone through once it ends.
struct Sa1RomHeldBus {
  static Sa1* of(Interp816* p) { return static_cast<Sa1*>(p->user_data); }
  static uint32_t time(Sa1* s, uint32_t a) {
    const uint32_t page = a >> kSa1PageShift;
    s->prev_event_clock = s->event_clock;
    s->event_clock += s->rom_held_clocks[s->page_class[page]];
    s->access_end = s->event_clock;
    return page;
  }
  static uint8_t read8(Interp816* p, uint32_t a) {
    Sa1* s = of(p);
    const uint8_t* ptr = s->read_page[time(s, a)];
    uint8_t v = ptr ? ptr[a & ((1u << kSa1PageShift) - 1)] : read_slow(s, a);
    s->open_bus = v;
    return v;
  }
  static void write8(Interp816* p, uint32_t a, uint8_t v) {
    Sa1* s = of(p);
    time(s, a);
    raw_write(s, a, v);
  }
  static bool read16(Interp816* p, uint32_t lo, uint32_t hi, uint16_t* out) {
    Sa1* s = of(p);
    return paged_read16(s, lo, hi, out, [s](uint32_t a) { time(s, a); });
  }
  static bool write16(Interp816* p, uint32_t lo, uint32_t hi, uint16_t v, bool read_modify_write) {
    Sa1* s = of(p);
    return paged_write16(s, lo, hi, v, read_modify_write, [s](uint32_t a) { time(s, a); });
  }
  static void idle(Interp816* p) { Sa1HeldBus::idle(p); }
  static void fetched(Interp816*, uint32_t, uint8_t) {}
};

// The far run's callbacks as a bus for the interpreter.
struct Sa1FarBus {
  static Sa1* of(Interp816* p) { return static_cast<Sa1*>(p->user_data); }
  static uint8_t read8(Interp816* p, uint32_t a) {
    Sa1* s = of(p);
    const uint32_t page = a >> kSa1PageShift;
    s->extra_clocks += s->access_extra[s->page_class[page]];
    const uint8_t* ptr = s->read_page[page];
    uint8_t v = ptr ? ptr[a & ((1u << kSa1PageShift) - 1)] : read_slow(s, a);
    s->open_bus = v;
    return v;
  }
  static void write8(Interp816* p, uint32_t a, uint8_t v) { far_write(p->user_data, a, v); }
  static bool read16(Interp816* p, uint32_t lo, uint32_t hi, uint16_t* out) {
    return far_read16(p->user_data, lo, hi, out);
  }
  static bool write16(Interp816* p, uint32_t lo, uint32_t hi, uint16_t v, bool read_modify_write) {
    return far_write16(p->user_data, lo, hi, v, read_modify_write);
  }
  static void idle(Interp816*) {}
  static void fetched(Interp816*, uint32_t, uint8_t) {}
};

// No access of one instruction ends later than this after its start: at most
// 16 events of at most 8 clocks.
constexpr uint64_t kMaxAccessClocks = 8;
constexpr uint64_t kNearClocks = kSa1MaxEvents * kMaxAccessClocks;
// Clocks of waiting accesses kept when the queue is full.
constexpr uint64_t kDeferredKeep = 2 * kNearClocks;

inline void use_near_events(Sa1* s, bool near) {
  if (s->near == near) return;
  s->near = near;
  Interp816* p = s->cpu;
  p->read8 = near ? event_read : far_read;
  p->write8 = near ? event_write : far_write;
  p->read16 = near ? nullptr : far_read16;
  p->write16 = near ? nullptr : far_write16;
  p->idle = near ? event_idle : nullptr;
}

// Hybrid timing: plain accesses; BW-RAM and ROM conflicts count wait cycles.
uint8_t hybrid_read(void* user, uint32_t a) {
  Sa1* s = static_cast<Sa1*>(user);
  s->wait_cycles += s->access_wait[s->page_class[a >> kSa1PageShift]];
  return raw_read(s, a);
}
void hybrid_write(void* user, uint32_t a, uint8_t v) {
  Sa1* s = static_cast<Sa1*>(user);
  s->wait_cycles += s->access_wait[s->page_class[a >> kSa1PageShift]];
  raw_write(s, a, v);
}
bool hybrid_read16(void* user, uint32_t lo, uint32_t hi, uint16_t* out) {
  Sa1* s = static_cast<Sa1*>(user);
  const uint8_t* pl = s->read_page[lo >> kSa1PageShift];
  const uint8_t* ph = s->read_page[hi >> kSa1PageShift];
  if (!pl || !ph) return false;
  s->wait_cycles += s->access_wait[s->page_class[lo >> kSa1PageShift]] +
                    s->access_wait[s->page_class[hi >> kSa1PageShift]];
  uint8_t h = ph[hi & ((1u << kSa1PageShift) - 1)];
  *out = uint16_t(pl[lo & ((1u << kSa1PageShift) - 1)] | h << 8);
  s->open_bus = h;
  return true;
}
bool hybrid_write16(void* user, uint32_t lo, uint32_t hi, uint16_t v, bool read_modify_write) {
  Sa1* s = static_cast<Sa1*>(user);
  uint8_t* pl = s->write_page[lo >> kSa1PageShift];
  uint8_t* ph = s->write_page[hi >> kSa1PageShift];
  if (!pl || !ph) return false;
  s->wait_cycles += s->access_wait[s->page_class[lo >> kSa1PageShift]] +
                    s->access_wait[s->page_class[hi >> kSa1PageShift]];
  pl[lo & ((1u << kSa1PageShift) - 1)] = uint8_t(v);
  ph[hi & ((1u << kSa1PageShift) - 1)] = uint8_t(v >> 8);
  s->open_bus = uint8_t(read_modify_write ? v : v >> 8);
  return true;
}

uint8_t direct_read(void* user, uint32_t a) {
  Sa1* s = static_cast<Sa1*>(user);
  uint8_t v = read_slow(s, a);
  s->open_bus = v;
  return v;
}

// ---------------------------------------------------------------------------
// Stepping

// Any of the four SA-1 interrupt enables (adjacent bytes).
inline bool any_enable(const Sa1Regs& r) {
  uint32_t enables;
  memcpy(&enables, &r.enable_scpu_irq, 4);
  return enables != 0;
}

struct Sources {
  bool nmi, irq_unit, irq_scpu_enabled, irq;
};

inline Sources sources(const Sa1* s) {
  const Sa1Regs& r = s->regs;
  Sources src{};
  if (!any_enable(r)) return src;
  src.nmi = r.enable_nmi && r.flag_nmi && !r.nmi_taken;
  src.irq_unit = (r.enable_timer_irq && r.flag_timer) || (r.enable_dma_irq && r.flag_dma);
  src.irq_scpu_enabled = r.enable_scpu_irq;
  src.irq = src.irq_unit || (r.enable_scpu_irq && r.flag_scpu_irq);
  return src;
}

// Drives the interpreter's request bytes from the interrupt lines.
inline void set_lines(Sa1* s, const Sources& src) {
  Interp816* p = s->cpu;
  if (src.nmi) {
    p->nmi_pending = 1;
    s->interrupt_kind = 1;
  } else {
    p->irq_pending = src.irq_unit ? 1 : src.irq_scpu_enabled ? uint8_t(s->regs.flag_scpu_irq != 0) : 0;
    s->interrupt_kind = p->irq_pending ? 2 : 0;
  }
}

inline uint8_t decide(const Sources& src, bool i_flag) { return src.nmi ? 1 : (src.irq && !i_flag) ? 2 : 0; }

inline uint32_t pc24(const Interp816* p) { return uint32_t(p->PB) << 16 | p->PC; }

void run_observer(Sa1* s, uint64_t clock) {
  uint32_t pc = pc24(s->cpu);
  for (uint32_t k = 0; k < s->observer_count; ++k) {
    if (s->observer_addresses[k] != pc) continue;
    Sa1PcEvent event{};
    event.address = pc;
    event.master_clock = clock;
    event.iram = s->iram;
    event.bwram = s->bwram;
    event.iram_size = kSa1IramSize;
    event.bwram_size = s->bwram_size;
    event.x = s->cpu->X;
    s->observer(s->observer_data, &event);
    return;
  }
}

// Whether the coming step executes an instruction (not an interrupt, not a
// halted cycle), as the observer needs.
inline bool executes_instruction(const Interp816* p) {
  if (p->stopped) return false;
  if (p->waiting && !p->nmi_pending && !p->irq_pending) return false;
  return !p->nmi_pending && (p->i || !p->irq_pending);
}

// A held SA-1 (reset or wait line) only lets time pass, two clocks a step.
void hold_until(Sa1* s, uint64_t target) {
  uint64_t steps = (target - s->position + 1) / 2;
  s->position += 2 * steps;
  sa1_timer_advance(s, 2 * steps);
}

// Steps of a halted interpreter (STP, or WAI with no request) up to the
// target or to the step after the timer would raise its flag, which is the
// only thing that can wake it while the S-CPU stands still.
uint64_t halted_steps(const Sa1* s, uint64_t target) {
  uint64_t steps = (target - s->position + 1) / 2;
  const Interp816* p = s->cpu;
  if (!p->stopped && s->regs.enable_timer_irq) {
    uint64_t until = sa1_timer_clocks_until_flag(s);
    if (until != UINT64_MAX) steps = std::min(steps, (until + 1) / 2);
  }
  return std::max<uint64_t>(steps, 1);
}

// Instructions that pay one more ROM access when they land in ROM: 1 the
// branches (when taken, to an odd address), 2 BRL (to an odd address), 3 the
// jumps, calls and returns (always).
constexpr std::array<uint8_t, 256> kTransfers = [] {
  std::array<uint8_t, 256> t{};
  for (int op : {0x10, 0x30, 0x50, 0x70, 0x80, 0x90, 0xB0, 0xD0, 0xF0}) t[op] = 1;
  t[0x82] = 2;
  for (int op : {0x20, 0x22, 0x40, 0x4C, 0x5C, 0x60, 0x6B, 0x6C, 0x7C, 0xDC, 0xFC}) t[op] = 3;
  return t;
}();

inline bool extra_rom_access(uint8_t op, unsigned cycles, const Interp816* p) {
  uint8_t kind = kTransfers[op];
  if (!kind || !is_rom_address(pc24(p))) return false;
  if (kind == 3) return true;
  return (p->PC & 1) && (kind == 2 || cycles >= 3);
}

// The I flag matters as it was before these (PLP, CLI, SEI, REP, SEP).
constexpr std::array<bool, 256> kFlagWriters = [] {
  std::array<bool, 256> t{};
  for (int op : {0x28, 0x58, 0x78, 0xC2, 0xE2}) t[op] = true;
  return t;
}();

void report_cycles(const Sa1* s, unsigned cycles) {
  static unsigned reported;
  int expected = int(cycles) - (s->interrupt_entry ? 2 : 0);
  if (int(s->events_run) == expected || reported >= 64) return;
  ++reported;
  const Interp816* p = s->cpu;
  fprintf(stderr, "[sa1-cycles] op=%02X interrupt=%d events=%u expected=%d m=%d x=%d e=%d\n", s->first_byte,
          int(s->interrupt_entry), s->events_run, expected, p->m, p->x, p->e);
}

// The timer after a step: within the line inline, across lines by arithmetic.
inline void timer_tick(Sa1* s, uint64_t a) {
  const Sa1Regs& r = s->regs;
  uint32_t b = r.timer_linear ? 2048 : 1364;
  uint32_t c = r.timer_linear ? 512 : 262;
  uint32_t h = s->timer_h;
  uint64_t t = h + a;
  if (t >= b || s->timer_v >= c) {
    sa1_timer_advance(s, a);
    return;
  }
  if ((r.timer_h_enable || r.timer_v_enable) && !r.flag_timer) {
    uint32_t e = r.timer_h_enable ? uint32_t(r.timer_h_compare) * 4 : 0;
    if (e > h && e <= t && (!r.timer_v_enable || s->timer_v == r.timer_v_compare)) s->regs.flag_timer = 1;
  }
  s->timer_h = uint32_t(t);
}

// The 28-byte register block in pieces of 16, 8 and 4 bytes, the same both
// ways: a restore soon after a save then loads exactly what each store
// wrote (two overlapping 16-byte halves cannot be forwarded and stall).
static_assert(kInterp816RegisterBlockSize == 28, "the register block is copied in three pieces");
inline void copy_registers(void* to, const void* from) {
  auto* t = static_cast<uint8_t*>(to);
  auto* f = static_cast<const uint8_t*>(from);
  memcpy(t, f, 16);
  memcpy(t + 16, f + 16, 8);
  memcpy(t + 24, f + 24, 4);
}

// What an instruction needs to know of the interpreter as it was before it.
struct Before {
  uint32_t pc;
  uint8_t widths, e, i;
};

inline Before before_of(const Interp816* p) { return {pc24(p), uint8_t(p->m * 2 + p->x), p->e, p->i}; }

// Interrupt decision and request bytes for a new step (not a resume).
// Returns whether the step enters an interrupt; sets `skip` for a halted one.
inline bool prepare_step(Sa1* s, Interp816* p, bool* skip) {
  s->interrupt_kind = 0;
  if (!any_enable(s->regs)) {
    // No source can be active: no request, no interrupt.
    p->irq_pending = 0;
    s->decision_taken = 0;
    *skip = p->stopped || (p->waiting && !p->nmi_pending);
    if (p->waiting || p->stopped || !p->nmi_pending) return false;
    p->nmi_pending = 0;  // a request left from a stopped NMI entry of an old decision
    return false;
  }
  Sources src = sources(s);
  set_lines(s, src);
  if (!p->waiting && !p->stopped) {
    if (!s->decision_taken) s->decision = decide(src, p->i);
    s->decision_taken = 0;
    p->nmi_pending = s->decision != 0;
    p->irq_pending = 0;
    s->interrupt_kind = s->decision;
  }
  bool entry = !p->stopped && (p->nmi_pending || (p->irq_pending && !p->i));
  *skip = p->stopped || (p->waiting && !p->nmi_pending && !p->irq_pending);
  // The kind picks the vector of an entry; an instruction reads plain memory.
  if (!entry) s->interrupt_kind = 0;
  return entry;
}

// The last deadline of a run: the clock of the last waiting sync, or the target.
inline uint64_t last_deadline(const Sa1* s, uint64_t target) {
  return s->deferred_count ? s->deferred[s->deferred_count - 1].master_clock : target;
}

// One instruction of a run that cannot stop, timed access by access against
// the S-CPU's holds and the waiting syncs (see Sa1HeldBus). The caller has
// made the step's interrupt decision; the instruction record is kept as a
// run that may stop keeps it. Returns the cycles; `target` follows the deadline.
inline unsigned held_instruction(Sa1* s, Interp816* p, uint64_t& target) {
  const uint64_t start = s->start_clock;
  s->event_clock = start;
  s->prev_event_clock = start;
  s->deadline = target;
  unsigned cycles;
  if (start + kNearClocks < s->rom_held_until && start >= s->hold_until[kSa1ClassBwram] &&
      start >= s->hold_until[kSa1ClassIram]) {
    // Every access meets what it would meet going through the syncs one by
    // one: go through those it reached afterwards.
    s->access_end = start;
    const uint8_t op = Sa1RomHeldBus::read8(p, pc24(p));
    s->first_byte = op;
    cycles = interp816_step_fetched<Sa1RomHeldBus>(p, op);
    // No access reached past the run of holds: each waiting access gone
    // through has its hold from the run.
    const uint64_t end = s->access_end;
    uint32_t next = s->deferred_next;
    const uint32_t count = s->deferred_count;
    if (end >= s->deadline && next + 1 < count) {
      do {
        ++next;
      } while (end >= s->deferred[next].master_clock && next + 1 < count);
      if (s->timing == kExact) {
        const uint64_t until = s->deferred[next - 1].rom_held;
        s->hold_until[kSa1ClassRom] = until;
        s->hold_end = std::max(s->hold_end, until);
      }
      s->deferred_next = next;
      s->deadline = s->deferred[next].master_clock;
    }
  } else {
    const uint8_t op = held_read(s, pc24(p));
    s->first_byte = op;
    cycles = interp816_step_fetched<Sa1HeldBus>(p, op);
  }
  if (!cycles) cycles = 1;
  interp816_account(1, cycles);
  target = s->deadline;
  return cycles;
}

// Steps of the common case, with the bookkeeping that cannot matter left out:
// no interrupt enable set (so no interrupt and no decision to carry), not
// held or halted, no observer, and no run can stop (every access ends before
// the last deadline). Runs past every hold of the S-CPU's and far from the
// target sum their extra clocks; others are timed access by access and keep
// the record that a run which may stop keeps. Returns when one of these no
// longer holds; `target` follows the deadline.
void plain_steps(Sa1* s, uint64_t& target) {
  Interp816* p = s->cpu;
  if (s->regs.reset_line | s->regs.wait_line) return;
  const uint64_t last = last_deadline(s, target);
  p->irq_pending = 0;
  s->interrupt_kind = 0;
  while (s->position < target && last - s->position > kNearClocks) {
    if (any_enable(s->regs) || p->waiting || p->stopped || p->nmi_pending) return;
    const uint8_t i_before = p->i;
    const uint64_t start = s->position;
    uint64_t end;
    if (target - start > kNearClocks && start >= s->hold_end) {
      s->extra_clocks = 0;
      const uint8_t op = Sa1FarBus::read8(p, pc24(p));
      unsigned cycles = interp816_step_fetched<Sa1FarBus>(p, op);
      if (!cycles) cycles = 1;
      interp816_account(1, cycles);
      end = start + 2 * uint64_t(cycles) + s->extra_clocks;
      if (any_enable(s->regs)) {
        // This instruction enabled an interrupt: decide for the next one here.
        s->decision = decide(sources(s), kFlagWriters[op] ? i_before : p->i);
        s->decision_taken = 1;
      } else {
        s->decision = 0;
        s->decision_taken = 0;
      }
      if (extra_rom_access(op, cycles, p)) end += s->access_clocks[kSa1ClassRom];
    } else {
      s->start_clock = start;
      s->interrupt_entry = 0;
      s->skip = 0;
      s->saved_kind = 0;
      s->events_recorded = 0;
      const unsigned cycles = held_instruction(s, p, target);
      const uint8_t op = s->first_byte;
      // A decision is made here only where the last event began before the deadline.
      if (s->prev_event_clock < target) {
        s->decision = any_enable(s->regs) ? decide(sources(s), kFlagWriters[op] ? i_before : p->i) : 0;
        s->decision_taken = 1;
      } else {
        s->decision_taken = 0;
      }
      if (extra_rom_access(op, cycles, p)) s->event_clock += access_time(s, kSa1ClassRom);
      end = s->event_clock;
    }
    s->position = end;
    timer_tick(s, end - start);
    s->instructions++;
  }
}

void sync_events(Sa1* s, uint64_t target) {
  Interp816* p = s->cpu;
  const bool check = cycle_check_on();
  const bool plain = !check && !s->observer && !g_tier2_capture_active;
  while (s->position < target) {
    if (plain && !s->resume_pending) {
      plain_steps(s, target);
      if (s->position >= target) break;
    }
    Before before;
    bool held = false;
    if (s->resume_pending) {
      s->interrupt_kind = s->saved_kind;
      Interp816 copy;
      memcpy(&copy.A, s->copy, kInterp816RegisterBlockSize);
      before = before_of(&copy);
      use_near_events(s, true);
    } else {
      if (s->regs.reset_line | s->regs.wait_line) {
        hold_until(s, target);
        return;
      }
      bool skip;
      bool entry = prepare_step(s, p, &skip);
      s->start_clock = s->position;
      if (skip) {
        s->interrupt_entry = 0;
        s->skip = 1;
        s->saved_kind = 0;
        s->events_recorded = 0;
        uint64_t steps = halted_steps(s, target);
        s->position += 2 * steps;
        sa1_timer_advance(s, 2 * steps);
        continue;
      }
      before = before_of(p);
      s->interrupt_entry = entry;
      // Only a run that may stop needs its record and the interpreter saved
      // for its restart; entries, the cycle check and a waiting interpreter
      // take the full event path. Runs that cannot stop but may meet an
      // S-CPU hold or cross the target are timed access by access.
      const uint64_t last = last_deadline(s, target);
      const bool may_stop = entry || check || p->waiting || last - s->start_clock <= kNearClocks;
      const bool near = may_stop || target - s->start_clock <= kNearClocks || s->start_clock < s->hold_end;
      held = near && !may_stop;
      if (near) {
        s->skip = 0;
        s->saved_kind = s->interrupt_kind;
        s->events_recorded = 0;
        // No copy where the run cannot stop: a later sync already waits
        // beyond its longest reach.
        if (last <= s->start_clock + kNearClocks) copy_registers(s->copy, &p->A);
      }
      use_near_events(s, may_stop);
      if (s->observer && executes_instruction(p)) run_observer(s, s->start_clock);
    }

    // Run (or resume) the instruction.
    unsigned cycles;
    if (held) {
      cycles = held_instruction(s, p, target);
    } else {
      s->event_clock = s->start_clock;
      s->first_byte_seen = 0;
      if (s->near) {
        s->events_run = 0;
        s->prev_event_clock = s->start_clock;
        s->deadline = target;
        s->stopped = 0;
        if (s->interrupt_entry) {
          event_entry_access(s, before.pc);
          event_idle(s);
        }
      } else {
        s->extra_clocks = 0;
      }
      cycles = interp816_runOpcode(p);
      if (!cycles) cycles = 1;
      interp816_account(1, cycles);
      if (s->near) {
        target = s->deadline;  // later, when the run went on to a waiting sync
        if (s->stopped) {
          copy_registers(&p->A, s->copy);
          s->resume_pending = 1;
          s->interrupt_kind = 0;
          return;
        }
        if (check) report_cycles(s, cycles);
      } else {
        s->event_clock += 2 * uint64_t(cycles) + s->extra_clocks;
      }
    }

    uint8_t op = s->first_byte;
    if (s->interrupt_entry) {
      if (s->interrupt_kind == 1) s->regs.nmi_taken = 1;
      s->decision = 0;
      s->decision_taken = 1;
    } else {
      // A far run's events all began before the target.
      if ((!s->near && !held) || s->prev_event_clock < target) {
        if (any_enable(s->regs)) {
          bool i_flag = kFlagWriters[op] ? before.i : p->i;
          s->decision = decide(sources(s), i_flag);
        } else {
          s->decision = 0;
        }
        s->decision_taken = 1;
      } else {
        s->decision_taken = 0;
      }
      if (extra_rom_access(op, cycles, p)) s->event_clock += access_time(s, kSa1ClassRom);
    }

    s->resume_pending = 0;
    s->events_recorded = 0;  // the record matters only to a stopped instruction
    if (g_tier2_capture_active) tier2_capture_cpu_instruction(1, before.pc, before.widths, before.e, cycles);
    uint64_t span = s->event_clock - s->start_clock;
    s->position = s->event_clock;
    timer_tick(s, span);
    s->instructions++;
    s->interrupt_kind = 0;
  }
}

// The S-CPU's own bus staying in a memory: a hold without an end.
constexpr uint64_t kOpenHold = UINT64_MAX;

// A hold of `until` after one more S-CPU access (an open hold stays open).
inline uint64_t hold_after(uint64_t until, uint64_t master_clock, uint32_t clocks, bool queued) {
  if (until == kOpenHold) return until;
  if (!queued) return std::max(until, master_clock + clocks);
  return std::min(std::max(until, master_clock) + clocks, master_clock + kHoldReach);
}

// The hold an access of class `cls` extends: where the S-CPU's bus stays
// there, the one it falls back to when it moves.
inline uint64_t& hold_of(Sa1* s, uint8_t cls) {
  return s->persist == cls + 1 ? s->persist_end : s->hold_until[cls];
}

// The hold of an S-CPU access, from its clock (exact timing only).
void apply_hold(Sa1* s, uint32_t address, uint64_t master_clock, uint32_t clocks, bool queued) {
  if (s->timing != kExact) return;
  uint8_t conflict = cpu_conflict_class(address & 0xFFFFFF);
  if (!conflict) return;
  uint64_t& until = hold_of(s, conflict - 1);
  until = hold_after(until, master_clock, clocks, queued);
  s->hold_end = std::max(s->hold_end, s->hold_until[conflict - 1]);
}

// The ROM hold after one more S-CPU access of ROM (as apply_hold).
inline uint64_t rom_hold_after(uint64_t until, const Sa1DeferredAccess& a) {
  return hold_after(until, a.master_clock, a.clocks, a.queued);
}

// The ROM hold of a waiting access (an S-CPU ROM access, exact timing only).
inline void apply_rom_hold(Sa1* s, const Sa1DeferredAccess& a) {
  if (s->timing != kExact) return;
  uint64_t& until = hold_of(s, kSa1ClassRom);
  until = rom_hold_after(until, a);
  s->hold_end = std::max(s->hold_end, s->hold_until[kSa1ClassRom]);
}

// The S-CPU's bus leaves the memory it stayed in: that hold ends with the
// last access there.
void close_persist(Sa1* s) {
  const uint8_t cls = uint8_t(s->persist - 1);
  s->persist = 0;
  s->hold_until[cls] = s->persist_end;
  s->hold_end = std::max(std::max(s->hold_until[0], s->hold_until[1]), s->hold_until[2]);
  s->rom_held_open = 0;
}

// Extends the run of ROM holds without a gap by one more waiting access;
// false where it ends before it.
inline bool extend_rom_held(Sa1* s, Sa1DeferredAccess& a) {
  const uint64_t until = s->rom_held_until;
  if (a.master_clock > until) return false;  // a gap
  const uint64_t next = rom_hold_after(until, a);
  if (a.master_clock < s->rom_held_clock || next < until) {
    // Clocks out of order or a hold cut short: no promise from the first
    // access that could go through this one (ends at or after it) on.
    const uint64_t from = std::max(s->rom_held_clock, a.master_clock);
    s->rom_held_until = std::min(until, from > kMaxAccessClocks ? from - kMaxAccessClocks : 0);
    return false;
  }
  s->rom_held_clock = a.master_clock;
  s->rom_held_until = next;
  a.rom_held = next;
  return true;
}

// Where the ROM holds, the one applied and the waiting ones in order, first
// leave a gap (other timing modes meet no holds: never).
void find_rom_held_until(Sa1* s) {
  if (s->timing != kExact) {
    s->rom_held_until = UINT64_MAX;
    s->rom_held_open = 0;
    return;
  }
  s->rom_held_until = s->hold_until[kSa1ClassRom];
  s->rom_held_clock = 0;
  s->rom_held_open = 1;
  for (uint32_t k = s->deferred_next; k < s->deferred_count; ++k) {
    if (!extend_rom_held(s, s->deferred[k])) {
      s->rom_held_open = 0;
      return;
    }
  }
}

// Runs the waiting accesses in order, the sync to each and then its hold,
// up to the first at or after `limit`; the rest keep waiting.
void run_deferred(Sa1* s, uint64_t limit = UINT64_MAX) {
  if (!s->rom_held_open) find_rom_held_until(s);
  while (s->deferred_next < s->deferred_count && s->deferred[s->deferred_next].master_clock < limit) {
    const uint64_t clock = s->deferred[s->deferred_next].master_clock;
    if (s->position < clock) sync_events(s, clock);
    apply_rom_hold(s, s->deferred[s->deferred_next]);  // a run may have gone on to later ones
    ++s->deferred_next;
  }
  const uint32_t left = s->deferred_count - s->deferred_next;
  if (left) memmove(s->deferred, s->deferred + s->deferred_next, left * sizeof(Sa1DeferredAccess));
  s->deferred_count = left;
  s->deferred_next = 0;
}

inline void settle(Sa1* s) {
  if (s->deferred_count) run_deferred(s);
}

// From the access whose sync is being run to the next one: its hold, then the
// next clock as the deadline.
bool next_deferred(Sa1* s) {
  if (s->deferred_next + 1 >= s->deferred_count) return false;
  apply_rom_hold(s, s->deferred[s->deferred_next]);
  s->deadline = s->deferred[++s->deferred_next].master_clock;
  return true;
}

void sync_hybrid(Sa1* s, uint64_t target) {
  Interp816* p = s->cpu;
  const bool plain = !s->observer && !g_tier2_capture_active;
  while (s->position < target) {
    if (s->regs.reset_line || s->regs.wait_line) {
      hold_until(s, target);
      return;
    }
    // The common case: no interrupt enable set, running.
    if (plain && !any_enable(s->regs) && !p->waiting && !p->stopped && !p->nmi_pending) {
      p->irq_pending = 0;
      s->interrupt_kind = 0;
      s->wait_cycles = 0;
      unsigned cycles = interp816_runOpcode(p);
      uint64_t total = uint64_t(cycles ? cycles : 1) + s->wait_cycles;
      s->position += 2 * total;
      timer_tick(s, 2 * total);
      interp816_account(1, total);
      s->instructions++;
      continue;
    }
    Sources src = sources(s);
    s->interrupt_kind = 0;
    set_lines(s, src);
    bool entry = !p->stopped && (p->nmi_pending || (p->irq_pending && !p->i));
    if (!entry) s->interrupt_kind = 0;
    if (p->stopped || (p->waiting && !p->nmi_pending && !p->irq_pending)) {
      // Halted steps cost one cycle each and count as steps.
      uint64_t steps = halted_steps(s, target);
      s->position += 2 * steps;
      sa1_timer_advance(s, 2 * steps);
      interp816_account(1, steps);
      s->instructions += steps;
      continue;
    }
    s->wait_cycles = 0;
    uint64_t start = s->position;
    if (s->observer && executes_instruction(p)) run_observer(s, start);
    uint32_t pc = pc24(p);
    uint8_t widths = uint8_t(p->m * 2 + p->x), e = p->e;
    unsigned cycles = interp816_runOpcode(p);
    if (!cycles) cycles = 1;
    if (entry && s->interrupt_kind == 1) s->regs.nmi_taken = 1;
    if (g_tier2_capture_active) tier2_capture_cpu_instruction(1, pc, widths, e, cycles);
    uint64_t total = uint64_t(cycles) + s->wait_cycles;
    s->position += 2 * total;
    timer_tick(s, 2 * total);
    interp816_account(1, total);
    s->instructions++;
    s->interrupt_kind = 0;
  }
}

void apply_reset_state(Sa1* s) {
  memset(s->iram, 0, sizeof(s->iram));
  s->regs = Sa1Regs{};
  s->regs.reset_line = 1;
  for (int k = 0; k < 4; ++k) s->regs.block_select[k] = uint8_t(k);
  s->regs.bwram_protect_code = 15;
  s->regs.bitread_length = 16;
  s->position = 0;
  s->instructions = 0;
  s->timer_h = 0;
  s->timer_v = 0;
  s->cc2_line = 0;
  s->cc1_active = 0;
  s->open_bus = 0xFF;
  s->interrupt_kind = 0;
  s->wait_cycles = 0;
  s->cpu_bus_address = 0;
  s->resume_pending = 0;
  s->interrupt_entry = 0;
  s->skip = 0;
  s->saved_kind = 0;
  s->events_recorded = 0;
  s->start_clock = 0;
  memset(s->event_offsets, 0, sizeof(s->event_offsets));
  memset(s->cached_reads, 0, sizeof(s->cached_reads));
  s->decision = 0;
  s->decision_taken = 0;
  s->stopped = 0;
  s->events_run = 0;
  memset(s->hold_until, 0, sizeof(s->hold_until));
  s->hold_end = 0;
  s->persist = 0;
  s->persist_end = 0;
  s->rom_held_open = 0;
  s->deferred_count = 0;
  s->deferred_next = 0;
  map_all(s);
  set_access_tables(s);

  Interp816* p = s->cpu;
  Interp816Read8 bus = p->read8;
  p->read8 = direct_read;
  interp816_reset(p);
  p->read8 = bus;
  interp816_set_brk_hook_enabled(p, false);
  memcpy(s->copy, &p->A, kInterp816RegisterBlockSize);
}

}  // namespace

// ---------------------------------------------------------------------------
// Memory services for the function units

uint8_t sa1_rom_read(const Sa1* sa1, uint8_t bank, uint16_t address, bool with_vectors) {
  uint8_t v;
  if (with_vectors && vector_replacement(sa1, bank, address, &v)) return v;
  int64_t offset = rom_offset(sa1->regs, bank, address);
  return offset < 0 ? sa1->open_bus : rom_byte(sa1, uint32_t(offset));
}
uint8_t sa1_bwram_read(const Sa1* sa1, uint32_t offset) { return bwram_read(sa1, offset); }
void sa1_bwram_write(Sa1* sa1, uint32_t offset, uint8_t value) { bwram_write(sa1, offset, value); }

// ---------------------------------------------------------------------------
// Life cycle

bool sa1_timing_is_hybrid() { return timing_mode() == kHybrid; }

Sa1* sa1_create(uint8_t* rom, uint32_t rom_size, uint8_t* bwram, uint32_t bwram_size) {
  Sa1* s = static_cast<Sa1*>(calloc(1, sizeof(Sa1)));
  if (!s) return nullptr;
  s->rom = rom;
  s->rom_size = rom ? rom_size : 0;
  s->bwram = bwram;
  s->bwram_size = bwram ? bwram_size : 0;
  bool hybrid = timing_mode() == kHybrid;
  s->cpu = interp816_init(s, hybrid ? hybrid_read : event_read, hybrid ? hybrid_write : event_write);
  if (!s->cpu) {
    free(s);
    return nullptr;
  }
  interp816_set_idle_handler(s->cpu, hybrid ? nullptr : event_idle);
  if (hybrid) {
    s->cpu->read16 = hybrid_read16;
    s->cpu->write16 = hybrid_write16;
  }
  s->near = 1;
  s->timing = uint8_t(timing_mode());
  s->may_wait = s->timing != kHybrid && !cycle_check_on();
  apply_reset_state(s);
  return s;
}

void sa1_reset(Sa1* sa1) {
  if (!sa1) return;
  settle(sa1);
  apply_reset_state(sa1);
}

void sa1_set_master_clock(Sa1* sa1, uint64_t master_clock) {
  if (!sa1) return;
  settle(sa1);
  sa1->position = master_clock;
}

void sa1_destroy(Sa1* sa1) {
  if (!sa1) return;
  interp816_free(sa1->cpu);
  free(sa1);
}

uint64_t sa1_instructions_executed(Sa1* sa1) {
  if (!sa1) return 0;
  settle(sa1);
  return sa1->instructions;
}

uint64_t sa1_master_clock(Sa1* sa1) {
  if (!sa1) return 0;
  settle(sa1);
  return sa1->position;
}

void sa1_set_cpu_bus_address(Sa1* sa1, uint32_t address) {
  if (!sa1) return;
  address &= 0xFFFFFF;
  sa1->cpu_bus_address = address;
  const uint8_t conflict = cpu_conflict_class(address);
  if (sa1->persist && conflict != sa1->persist) close_persist(sa1);
  if (conflict != sa1->cpu_conflict) set_access_tables(sa1);
}

void sa1_cpu_own_access(Sa1* sa1, uint32_t address, uint64_t master_clock, uint32_t clocks) {
  if (!sa1) return;
  address &= 0xFFFFFF;
  const uint8_t conflict = cpu_conflict_class(address);
  if (sa1->timing != kExact || !conflict || conflict == sa1->persist) {
    sa1_cpu_access(sa1, address, master_clock, clocks, false);
    return;
  }
  // The bus comes to this memory: the SA-1 first runs up to the access, so
  // that nothing of its own before it meets the new hold.
  if (sa1->persist) close_persist(sa1);
  sa1_sync(sa1, master_clock);
  sa1_note_cpu_access(sa1, address, master_clock, clocks, false);
  const uint8_t cls = uint8_t(conflict - 1);
  sa1->persist = conflict;
  sa1->persist_end = sa1->hold_until[cls];
  sa1->hold_until[cls] = kOpenHold;
  sa1->hold_end = kOpenHold;
  sa1->rom_held_open = 0;
}

void sa1_note_cpu_access(Sa1* sa1, uint32_t address, uint64_t master_clock, uint32_t clocks, bool queued) {
  if (!sa1) return;
  settle(sa1);
  apply_hold(sa1, address, master_clock, clocks, queued);  // only exact timing meets holds
  sa1->rom_held_open = 0;
}

void sa1_sync(Sa1* sa1, uint64_t master_clock) {
  if (!sa1) return;
  settle(sa1);
  if (sa1->position >= master_clock) return;
  if (sa1->timing == kHybrid) {
    sync_hybrid(sa1, master_clock);
  } else {
    find_rom_held_until(sa1);
    sync_events(sa1, master_clock);
  }
}

void sa1_cpu_access(Sa1* sa1, uint32_t address, uint64_t master_clock, uint32_t clocks, bool queued) {
  if (!sa1) return;
  address &= 0xFFFFFF;
  // The trace, the observer and the cycle check report from inside the run,
  // in step with the S-CPU: those run at once.
  if (!(sa1->may_wait && is_rom_address(address)) || g_tier2_capture_active) {
    sa1_sync(sa1, master_clock);
    sa1_note_cpu_access(sa1, address, master_clock, clocks, queued);
    return;
  }
  if (sa1->deferred_count == kSa1DeferredMax) {
    // Runs go on without a stop while the last waiting sync lies beyond
    // their reach: keep the latest accesses waiting.
    const uint64_t last = sa1->deferred[kSa1DeferredMax - 1].master_clock;
    run_deferred(sa1, last > kDeferredKeep ? last - kDeferredKeep : 0);
    if (sa1->deferred_count == kSa1DeferredMax) run_deferred(sa1);
  }
  Sa1DeferredAccess& a = sa1->deferred[sa1->deferred_count++];
  a = Sa1DeferredAccess{master_clock, address, clocks, uint8_t(queued)};
  if (sa1->rom_held_open && !extend_rom_held(sa1, a)) sa1->rom_held_open = 0;
}

bool sa1_set_observer(Sa1* sa1, const uint32_t* addresses, uint32_t count, Sa1PcObserver callback,
                      void* user_data) {
  if (!sa1 || count > 4) return false;
  settle(sa1);
  if (!callback) {
    sa1->may_wait = sa1->timing != kHybrid && !cycle_check_on();
    sa1->observer = nullptr;
    sa1->observer_data = nullptr;
    sa1->observer_count = 0;
    return true;
  }
  if (!addresses || count == 0) return false;
  for (uint32_t k = 0; k < count; ++k)
    if (addresses[k] > 0xFFFFFF) return false;
  memcpy(sa1->observer_addresses, addresses, count * sizeof(uint32_t));
  sa1->observer_count = count;
  sa1->observer = callback;
  sa1->observer_data = user_data;
  sa1->may_wait = 0;  // the observer reports in step with the S-CPU
  return true;
}

// ---------------------------------------------------------------------------
// The SA-1's bus callbacks

uint8_t sa1_bus_read(Sa1* sa1, uint32_t address24) {
  return timing_mode() == kHybrid ? hybrid_read(sa1, address24 & 0xFFFFFF) : event_read(sa1, address24 & 0xFFFFFF);
}

void sa1_bus_write(Sa1* sa1, uint32_t address24, uint8_t value) {
  if (timing_mode() == kHybrid) hybrid_write(sa1, address24 & 0xFFFFFF, value);
  else event_write(sa1, address24 & 0xFFFFFF, value);
}

void sa1_idle(Sa1* sa1) {
  if (timing_mode() != kHybrid) event_idle(sa1);
}

// ---------------------------------------------------------------------------
// The S-CPU's side

int sa1_cpu_irq_pending(Sa1* sa1) {
  if (!sa1) return 0;
  settle(sa1);
  const Sa1Regs& r = sa1->regs;
  return (r.scpu_enable_sa1_irq && r.flag_sa1_irq) || (r.scpu_enable_cc_irq && r.flag_cc_irq);
}

uint8_t sa1_cpu_read(Sa1* sa1, uint8_t bank, uint16_t address, uint8_t open_bus) {
  if (!sa1) return open_bus;
  Sa1* s = sa1;
  settle(s);
  s->open_bus = open_bus;
  if (low_bank(bank)) {
    if (address >= 0x2200 && address < 0x2400) return address == 0x2300 ? scpu_status(s) : open_bus;
    if (address >= 0x3000 && address < 0x3800) return s->iram[address & 0x7FF];
    if (address >= 0x6000 && address < 0x8000) {
      uint32_t o = uint32_t(s->regs.scpu_bwram_block) * 0x2000 + (address & 0x1FFF);
      return s->cc1_active ? sa1_cc1_read(s, o) : bwram_read(s, o);
    }
    if (address < 0x8000) return open_bus;
  } else if (bank <= 0x4F) {
    uint32_t o = uint32_t(bank & 0xF) << 16 | address;
    return s->cc1_active ? sa1_cc1_read(s, o) : bwram_read(s, o);
  } else if (bank < 0xC0) {
    return open_bus;
  }
  return mapped_rom_read(s, bank, address);
}

void sa1_cpu_write(Sa1* sa1, uint8_t bank, uint16_t address, uint8_t value) {
  if (!sa1) return;
  Sa1* s = sa1;
  settle(s);
  s->open_bus = value;
  if (low_bank(bank)) {
    if (address >= 0x2200 && address < 0x2400) {
      scpu_register_write(s, address, value);
    } else if (address >= 0x3000 && address < 0x3800) {
      if (s->regs.scpu_iram_write_enable >> ((address >> 8) & 7) & 1) s->iram[address & 0x7FF] = value;
    } else if (address >= 0x6000 && address < 0x8000) {
      bwram_write(s, uint32_t(s->regs.scpu_bwram_block) * 0x2000 + (address & 0x1FFF), value);
    }
  } else if (bank <= 0x4F) {
    bwram_write(s, uint32_t(bank & 0xF) << 16 | address, value);
  }
}

uint8_t* sa1_cpu_memory_ptr(Sa1* sa1, uint8_t bank, uint16_t address) {
  if (!sa1) return nullptr;
  Sa1* s = sa1;
  settle(s);
  auto bwram_ptr = [s](uint32_t o) -> uint8_t* {
    return s->bwram && s->bwram_size ? s->bwram + wrap(o, s->bwram_size) : nullptr;
  };
  if (low_bank(bank)) {
    if (address >= 0x3000 && address < 0x3800) return s->iram + (address & 0x7FF);
    if (address >= 0x6000 && address < 0x8000)
      return bwram_ptr(uint32_t(s->regs.scpu_bwram_block) * 0x2000 + (address & 0x1FFF));
    if (address < 0x8000) return nullptr;
  } else if (bank <= 0x4F) {
    return bwram_ptr(uint32_t(bank & 0xF) << 16 | address);
  } else if (bank < 0xC0) {
    return nullptr;
  }
  uint8_t unused;
  if (vector_replacement(s, bank, address, &unused)) return nullptr;
  int64_t offset = rom_offset(s->regs, bank, address);
  if (offset < 0 || !s->rom || !s->rom_size) return nullptr;
  return s->rom + wrap(uint32_t(offset), s->rom_size);
}

// ---------------------------------------------------------------------------
// Snapshot chunk

namespace {

template <typename T>
void put(uint8_t*& at, const T& v) {
  memcpy(at, &v, sizeof(T));
  at += sizeof(T);
}
template <typename T>
void get(const uint8_t*& at, T& v) {
  memcpy(&v, at, sizeof(T));
  at += sizeof(T);
}

// The S-CPU's holds travel in the register file's last six bytes, as the
// clocks each still has to run past the position (old chunks hold 0: none).
constexpr size_t kHoldsAt = offsetof(Sa1Regs, reserved122);
// The memory the S-CPU's bus stays in (plus 1) travels in the first byte
// before the arithmetic operands' padding (old chunks hold 0: none).
constexpr size_t kPersistAt = offsetof(Sa1Regs, reserved94);

void pack(const Sa1* s, uint8_t* out) {
  uint8_t* at = out;
  memcpy(at, &s->cpu->A, kInterp816RegisterBlockSize);
  at += kInterp816RegisterBlockSize;
  put(at, s->regs);
  for (int c = 0; c < 3; ++c) {
    const uint64_t until = s->persist == c + 1 ? s->persist_end : s->hold_until[c];
    uint64_t left = until > s->position ? until - s->position : 0;
    uint16_t v = uint16_t(std::min<uint64_t>(left, 0xFFFF));
    memcpy(at - sizeof(Sa1Regs) + kHoldsAt + 2 * c, &v, 2);
  }
  at[-ptrdiff_t(sizeof(Sa1Regs)) + ptrdiff_t(kPersistAt)] = s->persist;
  memcpy(at, s->iram, kSa1IramSize);
  at += kSa1IramSize;
  put(at, s->position);
  put(at, s->instructions);
  put(at, s->timer_h);
  put(at, s->timer_v);
  put(at, s->cc2_line);
  put(at, s->cc1_active);
  put(at, s->open_bus);
  put(at, s->interrupt_kind);
  put(at, s->wait_cycles);
  put(at, s->cpu_bus_address);
  put(at, s->resume_pending);
  put(at, s->interrupt_entry);
  put(at, s->skip);
  put(at, s->saved_kind);
  put(at, s->events_recorded);
  put(at, s->start_clock);
  // Only a stopped instruction's recorded events mean anything (runs that
  // cannot stop record none): the rest is saved as zeros.
  uint16_t offsets[kSa1MaxEvents] = {};
  uint8_t reads[kSa1MaxEvents] = {};
  const unsigned recorded = s->resume_pending ? std::min<unsigned>(s->events_recorded, kSa1MaxEvents) : 0;
  std::copy_n(s->event_offsets, recorded, offsets);
  std::copy_n(s->cached_reads, recorded, reads);
  put(at, offsets);
  put(at, reads);
  put(at, s->decision);
  put(at, s->decision_taken);
  // The copy means something only while an instruction waits to resume.
  memcpy(at, s->resume_pending ? s->copy : reinterpret_cast<const uint8_t*>(&s->cpu->A), kInterp816RegisterBlockSize);
}

// Values the chip can never hold: the chunk is damage, not state.
bool chunk_valid(const uint8_t* chunk) {
  Sa1Regs r;
  memcpy(&r, chunk + kInterp816RegisterBlockSize, sizeof(r));
  for (uint8_t select : r.block_select)
    if (select > 7) return false;
  if (r.cc_width > 5 || r.cc_depth > 2 || r.dma_source > 3) return false;
  if (r.bitread_length == 0 || r.bitread_length > 16 || r.bitread_offset > 7) return false;
  const uint8_t* tail = chunk + kInterp816RegisterBlockSize + sizeof(Sa1Regs) + kSa1IramSize + 8 + 8 + 4 + 2;
  uint8_t line = tail[0], kind = tail[3];
  const uint8_t* record = tail + 4 + 4 + 4;
  uint8_t saved_kind = record[3], events = record[4];
  const uint8_t* decision = record + 5 + 8 + 32 + 16;
  return line <= 15 && kind <= 2 && saved_kind <= 2 && events <= kSa1MaxEvents && decision[0] <= 2;
}

void unpack(Sa1* s, const uint8_t* in) {
  const uint8_t* at = in;
  memcpy(&s->cpu->A, at, kInterp816RegisterBlockSize);
  at += kInterp816RegisterBlockSize;
  get(at, s->regs);
  memcpy(s->iram, at, kSa1IramSize);
  at += kSa1IramSize;
  get(at, s->position);
  get(at, s->instructions);
  get(at, s->timer_h);
  get(at, s->timer_v);
  get(at, s->cc2_line);
  get(at, s->cc1_active);
  get(at, s->open_bus);
  get(at, s->interrupt_kind);
  get(at, s->wait_cycles);
  get(at, s->cpu_bus_address);
  get(at, s->resume_pending);
  get(at, s->interrupt_entry);
  get(at, s->skip);
  get(at, s->saved_kind);
  get(at, s->events_recorded);
  get(at, s->start_clock);
  get(at, s->event_offsets);
  get(at, s->cached_reads);
  get(at, s->decision);
  get(at, s->decision_taken);
  memcpy(s->copy, at, kInterp816RegisterBlockSize);

  Sa1Regs& r = s->regs;
  s->hold_end = 0;
  s->rom_held_open = 0;
  for (int c = 0; c < 3; ++c) {
    uint16_t left;
    memcpy(&left, r.reserved122 + 2 * c, 2);
    s->hold_until[c] = left ? s->position + left : 0;
    s->hold_end = std::max(s->hold_end, s->hold_until[c]);
  }
  s->hold_until[kSa1ClassOther] = 0;
  s->persist = 0;
  if (r.reserved94[0] >= 1 && r.reserved94[0] <= 3 && s->timing == kExact) {
    s->persist = r.reserved94[0];
    s->persist_end = s->hold_until[s->persist - 1];
    s->hold_until[s->persist - 1] = kOpenHold;
    s->hold_end = kOpenHold;
  }
  r.nmi_taken = r.nmi_taken != 0;
  r.reserved29 = r.reserved59 = r.reserved89 = 0;
  memset(r.reserved94, 0, sizeof(r.reserved94));
  memset(r.reserved122, 0, sizeof(r.reserved122));
  r.dma_src &= 0xFFFFFF;
  r.dma_dst &= 0xFFFFFF;
  r.bitread_address &= 0xFFFFFF;
  r.arith_result &= (uint64_t(1) << 40) - 1;
  r.bwram_protect_code &= 15;
  s->cpu_bus_address &= 0xFFFFFF;
  map_all(s);
  set_access_tables(s);
}

}  // namespace

int sa1_saveload(Sa1* sa1, RtlStateStream* stream) {
  if (!sa1) return 1;
  if (!stream) return 0;
  settle(sa1);
  uint8_t chunk[kSa1ChunkSize];
  pack(sa1, chunk);
  if (rtl_stream_saving(stream)) {
    rtl_sl(stream, chunk, sizeof(chunk));
    return !rtl_stream_failed(stream);
  }
  // A checking pass moves no bytes: look at them first where the stream
  // allows, so that damage is refused before anything is loaded.
  uint8_t current[kSa1ChunkSize];
  memcpy(current, chunk, sizeof(chunk));
  uint8_t peeked[kSa1ChunkSize];
  bool have_peek = stream->fn != file_sli_func && stream->peek && stream->peek(stream, 0, peeked, sizeof(peeked));
  rtl_sl(stream, chunk, sizeof(chunk));
  if (rtl_stream_failed(stream)) return 0;
  if ((have_peek && !chunk_valid(peeked)) || !chunk_valid(chunk)) {
    RtlStateStreamFail(stream);
    return 0;
  }
  if (memcmp(chunk, current, sizeof(chunk)) != 0) unpack(sa1, chunk);
  return 1;
}
