// Cx4 clocked core: the chip's bus, the clock loop with its cache loads, DMA,
// suspends and background bus accesses, and the instruction set. One
// translation unit so that the instruction step inlines into the loop.
#include <cstdio>

#include "chips/cx4/cx4_core.h"

namespace {

bool s_guard_reported = false;
uint64_t s_cx4_instructions = 0;

constexpr uint32_t k24 = 0xFFFFFF;

enum class Area { kRom, kRam, kOther };

inline Area area_of(uint32_t address) {
  uint8_t bank = uint8_t(address >> 16);
  uint16_t offset = uint16_t(address);
  if (bank >= 0xC0 || (!(bank & 0x40) && offset >= 0x8000)) return Area::kRom;
  if (bank >= 0x70 && bank <= 0x77 && offset < 0x8000) return Area::kRam;
  return Area::kOther;
}

inline uint8_t rom_byte(const Cx4* c, uint32_t offset) {
  if (!c->rom || !c->rom_size) return 0;
  uint32_t size = c->rom_size;
  return c->rom[(size & (size - 1)) == 0 ? offset & (size - 1) : offset % size];
}

// Cartridge RAM of banks $70-$77; a board without RAM reads 0 and drops writes.
inline uint8_t* ram_byte(Cx4* c, uint32_t address) {
  if (!c->ram || !c->ram_size) return nullptr;
  uint32_t offset = (address >> 16 & 7) << 15 | (address & 0x7FFF);
  return &c->ram[offset % c->ram_size];
}

inline uint32_t rom_offset(uint32_t address) { return (address >> 16 & 0x3F) << 15 | (address & 0x7FFF); }

inline void bus_complete(Cx4* c) {
  c->bus_enable = 0;
  c->bus_countdown = 0;
  if (c->bus_reading) c->mdr = cx4_bus_read(c, c->bus_address);
  else if (c->bus_writing) cx4_bus_write(c, c->bus_address, uint8_t(c->mdr));
  c->bus_reading = c->bus_writing = 0;
}

// Time passing also moves a pending bus access along.
inline void spend(Cx4* c, uint32_t clocks) {
  c->budget -= clocks;
  if (c->bus_enable) {
    if (c->bus_countdown > clocks) c->bus_countdown = uint8_t(c->bus_countdown - clocks);
    else bus_complete(c);
  }
}

inline void start_bus(Cx4* c, bool read, uint8_t wait) {
  c->bus_enable = 1;
  c->bus_reading = read;
  c->bus_writing = !read;
  c->bus_countdown = uint8_t(wait + 1);
  c->bus_address = c->mar & k24;
}

inline uint32_t sext24(uint32_t v) { return uint32_t(int32_t(v << 8) >> 8); }

// Data RAM is 3 KiB; addresses of the fourth KiB fold onto the third.
inline uint32_t data_ram_address(uint32_t address) {
  address &= 0xFFF;
  return address >= 3072 ? address - 1024 : address;
}

inline uint32_t shift_count(uint32_t n) {
  n &= 31;
  return n >= 25 ? 0 : n;
}

inline uint32_t alg_asr(uint32_t a, uint32_t n) {
  if (n == 0) return a;
  if (n >= 24) return a & 0x800000 ? k24 : 0;
  uint32_t r = a >> n;
  if (a & 0x800000) r |= (k24 << (24 - n)) & k24;
  return r;
}

inline uint32_t alg_ror(uint32_t a, uint32_t n) {
  if (n == 0 || n >= 24) return a;
  return (a >> n | a << (24 - n)) & k24;
}

constexpr uint32_t kConstants[16] = {0x000000, 0xFFFFFF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFFFF00, 0x800000, 0x7FFFFF,
                                     0x008000, 0x007FFF, 0xFF7FFF, 0xFFFF7F, 0x010000, 0xFEFFFF, 0x000100, 0x00FEFF};

void report_unready(Cx4* c) {
  c->rdrom_unready_reported = 1;
  fputs(
      "[cx4] RDROM executed before the HG51B S169 data ROM was initialized —\n"
      "[cx4] every result derived from it will be wrong (reading zeros).\n"
      "[cx4] Call cx4_load_firmware() during cartridge initialization.\n",
      stderr);
}

#define CX4_INLINE inline __attribute__((always_inline))

// The instruction step. The registers every instruction touches (budget,
// A, PC, flags) live in this object while the loop runs, so that they stay
// in machine registers; they go back to the chip around anything that may
// look at the chip from outside (cache loads, bus completions, observers).
class Core {
 public:
  explicit Core(Cx4* c) : c_(c) { load(); }

  CX4_INLINE void load() {
    // Whatever ran outside may have changed the page, the control bytes or
    // the program bank: check them again.
    page_ok_ = false;
    outside_ = true;
    observed_ = c_->observer != nullptr;
    bus_ = c_->bus_enable;
    budget_ = c_->budget;
    a_ = c_->a;
    pc_ = c_->pc;
    flags_ = uint32_t((c_->v != 0) | (c_->c != 0) << 1 | (c_->z != 0) << 2 | (c_->n != 0) << 3);
  }
  CX4_INLINE void store() {
    c_->budget = budget_;
    c_->a = a_;
    c_->pc = pc_;
    c_->v = flags_ & 1;
    c_->c = flags_ >> 1 & 1;
    c_->z = flags_ >> 2 & 1;
    c_->n = flags_ >> 3 & 1;
    c_->instructions += executed_ - stored_;
    s_cx4_instructions += executed_ - stored_;
    stored_ = executed_;
  }
  int64_t budget() const { return budget_; }

  // Instructions back to back until the budget or the iterations run out,
  // the chip halts, or something outside the step may have changed the
  // control state.
  // `n` counts the instructions (a fetch that halts on a failed cache load
  // is not counted; it ends the run).
  CX4_INLINE void run(uint64_t& n, uint64_t max_iterations) {
    outside_ = false;
    const uint64_t first = executed_, limit = executed_ + (max_iterations - n);
    while (budget_ > 0 && executed_ < limit && !outside_) execute();
    n += executed_ - first;
  }

  CX4_INLINE void execute() {
    Cx4* const c = c_;
    if (!page_ok_) {
      if (!cache_holds_pb()) {
        halt();
        return;
      }
      words_ = c->cache[c->cache_page];
      page_ok_ = true;
    }
    const uint32_t w = words_[pc_];
    if (observed_) c->instruction_address = (c->page_address[c->cache_page] + uint32_t(pc_) * 2) & k24;
    advance_pc();
    spend(1);
    executed_++;

    const uint32_t h = w >> 8, imm = w & 0xFF, r = w & 0x7F;
    switch (w >> 10) {
      case 2: jmp(w); break;
      case 3: if (flags_ & kZ) jmp(w); break;
      case 4: if (flags_ & kC) jmp(w); break;
      case 5: if (flags_ & kN) jmp(w); break;
      case 6: if (flags_ & kV) jmp(w); break;
      case 7:
        if (bus_) spend(c->bus_countdown);
        break;
      case 9: {
        if ((flags_ >> (h & 3) & 1) == (w & 1)) {
          advance_pc();
          spend(1);
        }
        break;
      }
      case 10: jsr(w); break;
      case 11: if (flags_ & kZ) jsr(w); break;
      case 12: if (flags_ & kC) jsr(w); break;
      case 13: if (flags_ & kN) jsr(w); break;
      case 14: if (flags_ & kV) jsr(w); break;
      case 15: rts(); break;
      case 16: c->mar = (c->mar + 1) & k24; break;
      case 18: sub(reg(r), as(h)); break;
      case 19: sub(imm, as(h)); break;
      case 20: sub(as(h), reg(r)); break;
      case 21: sub(as(h), imm); break;
      case 22:
        if (h == 0x59) logic(uint32_t(int32_t(int8_t(a_))));
        else if (h == 0x5A) logic(uint32_t(int32_t(int16_t(a_))));
        break;
      case 24:
        switch (h & 3) {
          case 0: a_ = reg(r); break;
          case 1: c->mdr = reg(r); break;
          case 2: c->mar = reg(r); break;
          default: c->p = uint16_t(c->gpr[w & 15] & 0x7FFF); break;
        }
        break;
      case 25:
        switch (h & 3) {
          case 0: a_ = imm; break;
          case 1: c->mdr = imm; break;
          case 2: c->mar = imm; break;
          default: c->p = uint16_t(imm); break;
        }
        break;
      case 26: if ((h & 3) != 3) rdram(h & 3, a_); break;
      case 27: if ((h & 3) != 3) rdram(h & 3, imm + c->dpr); break;
      case 28: rdrom(a_ & 0x3FF); break;
      case 29: rdrom(w & 0x3FF); break;
      case 31:
        if (h == 0x7C) c->p = uint16_t((c->p & 0x7F00) | imm);
        else if (h == 0x7D) c->p = uint16_t((c->p & 0xFF) | (imm & 0x7F) << 8);
        break;
      case 32: a_ = add(as(h), reg(r)); break;
      case 33: a_ = add(as(h), imm); break;
      case 34: a_ = sub(reg(r), as(h)); break;
      case 35: a_ = sub(imm, as(h)); break;
      case 36: a_ = sub(as(h), reg(r)); break;
      case 37: a_ = sub(as(h), imm); break;
      case 38: multiply(int64_t(int32_t(sext24(reg(r))))); break;
      case 39: multiply(int64_t(imm)); break;
      case 40: logic((as(h) ^ ~reg(r)) & k24); break;
      case 41: logic((as(h) ^ ~imm) & k24); break;
      case 42: logic(as(h) ^ reg(r)); break;
      case 43: logic(as(h) ^ imm); break;
      case 44: logic(as(h) & reg(r)); break;
      case 45: logic(as(h) & imm); break;
      case 46: logic(as(h) | reg(r)); break;
      case 47: logic(as(h) | imm); break;
      case 48: logic(a_ >> shift_count(reg(r))); break;
      case 49: logic(a_ >> shift_count(w)); break;
      case 50: logic(alg_asr(a_, shift_count(reg(r)))); break;
      case 51: logic(alg_asr(a_, shift_count(w))); break;
      case 52: logic(alg_ror(a_, shift_count(reg(r)))); break;
      case 53: logic(alg_ror(a_, shift_count(w))); break;
      case 54: logic((a_ << shift_count(reg(r))) & k24); break;
      case 55: logic((a_ << shift_count(w)) & k24); break;
      case 56:
        if (h == 0xE0) write_reg(r, a_);
        else if (h == 0xE1) write_reg(r, c->mdr);
        break;
      case 58: if ((h & 3) != 3) wrram(h & 3, a_); break;
      case 59: if ((h & 3) != 3) wrram(h & 3, imm + c->dpr); break;
      case 60: {
        uint32_t t = a_;
        a_ = c->gpr[w & 15];
        c->gpr[w & 15] = t;
        break;
      }
      case 62:
        a_ = 0;
        c->p = 0;
        c->ram_reg = c->dpr = 0;
        break;
      case 63: halt(); break;
      default: break;
    }
  }

 private:
  // A halt ends the run.
  CX4_INLINE void halt() {
    cx4_halt(c_);
    outside_ = true;
  }
  CX4_INLINE void start_bus(bool read, uint8_t wait) {
    ::start_bus(c_, read, wait);
    bus_ = true;
  }

  // Time passing also moves a pending bus access along.
  CX4_INLINE void spend(uint32_t clocks) {
    budget_ -= clocks;
    if (bus_) {
      if (c_->bus_countdown > clocks) {
        c_->bus_countdown = uint8_t(c_->bus_countdown - clocks);
      } else {
        store();
        bus_complete(c_);
        load();
      }
    }
  }

  // The page in use nearly always holds PB: only a miss takes the full load.
  CX4_INLINE bool cache_holds_pb() {
    const uint32_t address = (c_->cache_base + uint32_t(c_->pb) * 512) & k24;
    if (c_->page_address[c_->cache_page] == address) return true;
    return load_cache();
  }
  CX4_INLINE bool load_cache() {
    store();
    bool ok = cx4_cache(c_);
    load();
    return ok;
  }

  CX4_INLINE void advance_pc() {
    if (++pc_ != 0) return;
    Cx4* const c = c_;
    page_ok_ = false;
    if (c->cache_page == 1) {
      halt();
      return;
    }
    c->cache_page = 1;
    if (c->page_lock[1]) {
      halt();
      return;
    }
    c->pb = c->p;
    if (!load_cache()) halt();
  }

  // A shifted by 0, 1, 8 or 16 as the low bits of the high byte choose.
  CX4_INLINE uint32_t as(uint32_t h) const { return (a_ << ((0x10080100u >> ((h & 3) * 8)) & 0xFF)) & k24; }

  CX4_INLINE void logic(uint32_t result) {
    a_ = result & k24;
    flags_ = (flags_ & (kV | kC)) | (a_ >> 23) << 3 | uint32_t(a_ == 0) << 2;
  }

  // Untruncated sums and differences decide carry and overflow.
  CX4_INLINE uint32_t add(uint32_t x, uint32_t y) {
    const uint32_t t = x + y;
    const uint32_t r = t & k24;
    flags_ = (r >> 23) << 3 | uint32_t(r == 0) << 2 | uint32_t(t > k24) << 1 | (((x ^ t) & ~(x ^ y)) >> 23 & 1);
    return r;
  }
  CX4_INLINE uint32_t sub(uint32_t x, uint32_t y) {
    const int64_t t = int64_t(x) - int64_t(y);
    const uint32_t r = uint32_t(t) & k24;
    flags_ = (r >> 23) << 3 | uint32_t(r == 0) << 2 | uint32_t(t >= 0) << 1 |
             uint32_t(((uint64_t(x) ^ uint64_t(t)) & ~uint64_t(x ^ y)) >> 23 & 1);
    return r;
  }

  CX4_INLINE void multiply(int64_t operand) {
    c_->mul = uint64_t(int64_t(int32_t(sext24(a_))) * operand) & 0xFFFFFFFFFFFFull;
  }

  CX4_INLINE uint32_t reg(uint32_t r) {
    Cx4* const c = c_;
    if (r >= 0x60) return c->gpr[r & 15];
    if (r >= 0x50) return kConstants[r & 15];
    switch (r) {
      case 0x01: return uint32_t(c->mul >> 24) & k24;
      case 0x02: return uint32_t(c->mul) & k24;
      case 0x03: return c->mdr;
      case 0x08: return c->rom_reg;
      case 0x0C: return c->ram_reg;
      case 0x13: return c->mar;
      case 0x1C: return c->dpr;
      case 0x20: return pc_;
      case 0x28: return c->p;
      case 0x2E: start_bus(true, c->rom_wait); return 0;
      case 0x2F: start_bus(true, c->ram_wait); return 0;
      default: return 0;
    }
  }

  CX4_INLINE void write_reg(uint32_t r, uint32_t value) {
    Cx4* const c = c_;
    value &= k24;
    if (r >= 0x60) {
      c->gpr[r & 15] = value;
      return;
    }
    switch (r) {
      case 0x01: c->mul = (c->mul & k24) | uint64_t(value) << 24; break;
      case 0x02: c->mul = (c->mul & ~uint64_t(k24)) | value; break;
      case 0x03: c->mdr = value; break;
      case 0x08: c->rom_reg = value; break;
      case 0x0C: c->ram_reg = value; break;
      case 0x13: c->mar = value; break;
      case 0x1C: c->dpr = value; break;
      case 0x20: pc_ = uint8_t(value); break;
      case 0x28: c->p = uint16_t(value & 0x7FFF); break;
      case 0x2E: start_bus(false, c->rom_wait); break;
      case 0x2F: start_bus(false, c->ram_wait); break;
      default: break;
    }
  }

  CX4_INLINE void jmp(uint32_t w) {
    if (w & 0x200) {
      c_->pb = c_->p;
      page_ok_ = false;
    }
    pc_ = uint8_t(w);
    spend(2);
  }
  CX4_INLINE void jsr(uint32_t w) {
    uint32_t* stack = c_->stack;
    for (int k = 7; k > 0; --k) stack[k] = stack[k - 1];
    stack[0] = uint32_t(c_->pb) << 8 | pc_;
    jmp(w);
  }
  CX4_INLINE void rts() {
    uint32_t* stack = c_->stack;
    const uint32_t e = stack[0];
    for (int k = 0; k < 7; ++k) stack[k] = stack[k + 1];
    stack[7] = 0;
    c_->pb = uint16_t(e >> 8 & 0x7FFF);
    page_ok_ = false;
    pc_ = uint8_t(e);
    spend(2);
  }

  CX4_INLINE void rdram(uint32_t byte, uint32_t address) {
    const uint32_t shift = byte * 8;
    c_->ram_reg = (c_->ram_reg & ~(0xFFu << shift)) | uint32_t(c_->data_ram[data_ram_address(address)]) << shift;
  }
  CX4_INLINE void wrram(uint32_t byte, uint32_t address) {
    const uint32_t offset = data_ram_address(address);
    c_->data_ram[offset] = uint8_t(c_->ram_reg >> (byte * 8));
    if (observed_) {
      store();
      c_->observer(c_->observer_user, c_->instruction_address, offset, uint8_t(byte), c_->ram_reg);
      load();
    }
  }

  CX4_INLINE void rdrom(uint32_t index) {
    Cx4* const c = c_;
    if (!c->data_rom_ready && !c->rdrom_unready_reported) report_unready(c);
    c->rom_reg = c->data_rom[index] & k24;
    c->rdrom_reads++;
    c->rdrom_seen[index >> 6] |= uint64_t(1) << (index & 63);
    c->rdrom_block[index >> 8]++;
    if (!c->rdrom_range_valid) {
      c->rdrom_lowest = c->rdrom_highest = index;
      c->rdrom_range_valid = 1;
    } else if (index < c->rdrom_lowest) {
      c->rdrom_lowest = index;
    } else if (index > c->rdrom_highest) {
      c->rdrom_highest = index;
    }
  }

  Cx4* const c_;
  const uint16_t* words_ = nullptr;  // the page in use, while page_ok_
  bool page_ok_ = false;
  bool outside_ = false;
  int64_t budget_;
  uint64_t executed_ = 0, stored_ = 0;
  bool observed_ = false;  // an observer is installed
  bool bus_ = false;       // a bus access is pending
  uint32_t a_;
  // Flags by the bit SKIP names them with: V, carry, Z, N.
  static constexpr uint32_t kV = 1, kC = 2, kZ = 4, kN = 8;
  uint32_t flags_;
  uint8_t pc_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Bus

uint8_t cx4_bus_read(Cx4* c, uint32_t address) {
  uint8_t bank = uint8_t(address >> 16);
  uint16_t offset = uint16_t(address);
  switch (area_of(address)) {
    case Area::kRom: return rom_byte(c, rom_offset(address));
    case Area::kRam: {
      const uint8_t* p = ram_byte(c, address);
      return p ? *p : 0;
    }
    default: break;
  }
  if (!(bank & 0x40) && offset >= 0x6000) return cx4_read(c, offset);
  return 0;
}

void cx4_bus_write(Cx4* c, uint32_t address, uint8_t value) {
  uint8_t bank = uint8_t(address >> 16);
  uint16_t offset = uint16_t(address);
  switch (area_of(address)) {
    case Area::kRom: return;
    case Area::kRam:
      if (uint8_t* p = ram_byte(c, address)) *p = value;
      return;
    default: break;
  }
  if (!(bank & 0x40) && offset >= 0x6000) cx4_write(c, offset, value);
}

uint32_t cx4_access_time(const Cx4* c, uint32_t address) {
  switch (area_of(address)) {
    case Area::kRom: return 1u + c->rom_wait;
    case Area::kRam: return 1u + c->ram_wait;
    default: return 1;
  }
}

// ---------------------------------------------------------------------------
// Cache, DMA, halting

bool cx4_cache(Cx4* c) {
  const uint32_t address = (c->cache_base + uint32_t(c->pb) * 512) & k24;
  const uint8_t page = c->cache_page;
  if (c->page_address[page] == address) return true;
  if (c->page_address[page ^ 1] == address) {
    c->cache_page = page ^ 1;
    return true;
  }
  const uint8_t chosen = c->page_lock[page ^ 1] ? page : uint8_t(page ^ 1);
  if (c->page_lock[chosen]) return false;
  c->cache_page = chosen;
  c->page_address[chosen] = address;
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t at = (address + i * 2) & k24;
    spend(c, cx4_access_time(c, at));
    c->cache[chosen][i] = uint16_t(cx4_bus_read(c, at) | cx4_bus_read(c, (at + 1) & k24) << 8);
  }
  return true;
}

void cx4_dma(Cx4* c) {
  for (uint32_t i = 0; i < c->dma_length; ++i) {
    uint32_t source = (c->dma_source + i) & k24, target = (c->dma_target + i) & k24;
    Area from = area_of(source), to = area_of(target);
    if (from == to && from != Area::kOther) {
      // Both ends on the same external bus: the chip hangs until $7F53.
      c->lock = 1;
      return;
    }
    spend(c, cx4_access_time(c, source));
    uint8_t value = cx4_bus_read(c, source);
    spend(c, cx4_access_time(c, target));
    cx4_bus_write(c, target, value);
  }
  c->dma_enable = 0;
}

void cx4_halt(Cx4* c) {
  c->halt = 1;
  if (!c->irq_disable) {
    c->i = 1;
    c->irq_line = 1;
  }
}

void cx4_execute(Cx4* c) {
  Core core(c);
  core.execute();
  core.store();
}

// ---------------------------------------------------------------------------
// Clock

void cx4_run(Cx4* c, uint64_t max_iterations) {
  uint64_t n = 0;
  for (;;) {
    if (c->budget <= 0 || n >= max_iterations) break;
    if (!(c->halt | c->lock | c->suspend_enable | c->cache_enable | c->dma_enable)) {
      Core core(c);
      core.run(n, max_iterations);
      core.store();
      continue;
    }

    const bool waiting = c->lock || (c->suspend_enable && c->suspend_duration == 0);
    const bool idle = !c->lock && !c->suspend_enable && !c->cache_enable && !c->dma_enable;  // halted
    if ((waiting || idle) && !c->bus_enable) {
      // Nothing inside the chip can end this wait: the rest of the budget
      // passes in one step, as clock-by-clock iterations would.
      const uint64_t left = uint64_t(c->budget), room = max_iterations - n;
      const uint64_t steps = left < room ? left : room;
      n += steps;
      c->budget -= int64_t(steps);
      continue;
    }
    ++n;
    if (waiting) {
      spend(c, 1);
    } else if (c->suspend_enable) {
      spend(c, c->suspend_duration);
      c->suspend_enable = 0;
    } else if (c->cache_enable) {
      cx4_cache(c);
      c->cache_enable = 0;
    } else if (c->dma_enable) {
      cx4_dma(c);
    } else {
      spend(c, 1);  // halted with a bus access pending
    }
  }
  if (c->budget > 0 && n >= max_iterations) {
    if (!s_guard_reported) {
      s_guard_reported = true;
      fputs("[cx4] sync guard tripped — DSP is not converging\n", stderr);
    }
    c->budget = 0;
  }
}

void cx4_sync(Cx4* c, uint64_t master_clock) {
  if (!c || c->in_sync) return;
  if (master_clock <= c->position) {
    c->position = master_clock;
    return;
  }
  // Quotient and remainder keep every product far inside 64 bits, however
  // long the gap.
  const uint64_t gap = master_clock - c->position;
  const uint64_t whole = gap / kCx4MasterHz;
  const uint64_t part = (gap % kCx4MasterHz) * kCx4Hz + c->remainder;
  const uint64_t clocks = whole * kCx4Hz + part / kCx4MasterHz;
  c->remainder = part % kCx4MasterHz;
  c->position = master_clock;
  const uint64_t room = uint64_t(INT64_MAX - 4096) - (c->budget > 0 ? uint64_t(c->budget) : 0);
  c->budget += int64_t(clocks < room ? clocks : room);
  if (c->budget <= 0) return;
  if (c->halt && !c->lock && !c->suspend_enable && !c->cache_enable && !c->dma_enable && !c->bus_enable) {
    c->budget = 0;
    return;
  }
  c->in_sync = 1;
  cx4_run(c, uint64_t(c->budget) + 4096);
  c->in_sync = 0;
}

uint64_t cx4_interpreted_instructions() { return s_cx4_instructions; }
