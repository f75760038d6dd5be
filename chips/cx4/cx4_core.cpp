// Cx4 clocked core: the chip's bus, the clock loop with its cache loads, DMA,
// suspends and background bus accesses, and the instruction set (a general
// step and a fast one for the common case). One translation unit so that the
// steps inline into the loop.
#include <cstdio>

#include "chips/cx4/cx4_core.h"
#include "runtime/force_inline.h"

namespace {

// Shared by all chips in the process, so the guard message is printed once at most.
bool s_guard_reported = false;
uint64_t s_cx4_instructions = 0;

constexpr uint32_t k24 = 0xFFFFFF;

// kOther covers the chip's own RAM and register window as well as unmapped addresses.
enum class Area { kRom, kRam, kOther };

inline Area area_of(uint32_t address) {
  uint8_t bank = uint8_t(address >> 16);
  uint16_t offset = uint16_t(address);
  // Program ROM is banks $C0-$FF in full, plus the upper half of the banks with bit 6 clear
  // ($00-$3F and $80-$BF).
  if (bank >= 0xC0 || (!(bank & 0x40) && offset >= 0x8000)) return Area::kRom;
  if (bank >= 0x70 && bank <= 0x77 && offset < 0x8000) return Area::kRam;
  return Area::kOther;
}

inline uint8_t rom_byte(const Cx4* c, uint32_t offset) {
  if (!c->rom || !c->rom_size) return 0;
  uint32_t size = c->rom_size;
  // Offsets beyond the image wrap around. A power-of-two size takes the cheap mask; other sizes
  // need the division.
  return c->rom[(size & (size - 1)) == 0 ? offset & (size - 1) : offset % size];
}

// Cartridge RAM of banks $70-$77; a board without RAM reads 0 and drops writes.
inline uint8_t* ram_byte(Cx4* c, uint32_t address) {
  if (!c->ram || !c->ram_size) return nullptr;
  // Each bank adds 32 KiB: $71:0010 becomes offset $8010, then wraps to the RAM present.
  uint32_t offset = (address >> 16 & 7) << 15 | (address & 0x7FFF);
  return &c->ram[offset % c->ram_size];
}

// Bank bits 6 and 7 and offset bit 15 drop out, giving 32 KiB per bank: $01:8000 and $81:8000 both
// become $8000.
inline uint32_t rom_offset(uint32_t address) { return (address >> 16 & 0x3F) << 15 | (address & 0x7FFF); }

// Carries out the access whose wait has run out. bus_enable is cleared first, so an access that
// reads the chip's own status register does not see itself as busy. A read puts its byte in mdr; a
// write takes the low byte of mdr as it stands now, not as it was at the start.
inline void bus_complete(Cx4* c) {
  c->bus_enable = 0;
  c->bus_countdown = 0;
  if (c->bus_reading) c->mdr = cx4_bus_read(c, c->bus_address);
  else if (c->bus_writing) cx4_bus_write(c, c->bus_address, uint8_t(c->mdr));
  c->bus_reading = c->bus_writing = 0;
}

// Time passing also moves a pending bus access along.
inline void spend(Cx4* c, uint32_t clocks) {
  // The budget may go below zero; later syncs pay the debt back before anything runs.
  c->budget -= clocks;
  if (c->bus_enable) {
    // A countdown equal to the clocks spent also completes, so an access started with wait 3 ends
    // after exactly 4 clocks.
    if (c->bus_countdown > clocks) c->bus_countdown = uint8_t(c->bus_countdown - clocks);
    else bus_complete(c);
  }
}

// Latches the address from mar, so a program may change mar while the access is pending. Starting
// another access before this one ends replaces it.
inline void start_bus(Cx4* c, bool read, uint8_t wait) {
  c->bus_enable = 1;
  c->bus_reading = read;
  c->bus_writing = !read;
  c->bus_countdown = uint8_t(wait + 1);
  c->bus_address = c->mar & k24;
}

// Moves bit 23 up to bit 31, then shifts back arithmetically: 0x800000 becomes 0xFF800000.
inline uint32_t sext24(uint32_t v) { return uint32_t(int32_t(v << 8) >> 8); }

// Data RAM is 3 KiB; addresses of the fourth KiB fold onto the third.
inline uint32_t data_ram_address(uint32_t address) {
  address &= 0xFFF;
  // 0xC00 becomes 0x800 and 0xFFF becomes 0xBFF, so the result is a valid index for any input.
  return address >= 3072 ? address - 1024 : address;
}

// Five bits of count, where 25 to 31 mean no shift. 24 is kept and moves every bit out of a 24-bit
// value.
inline uint32_t shift_count(uint32_t n) {
  n &= 31;
  return n >= 25 ? 0 : n;
}

// Arithmetic right shift within 24 bits. For a = 0x800000 and n = 4, the shift gives 0x080000, the
// fill adds 0xF00000, and the result is 0xF80000.
inline uint32_t alg_asr(uint32_t a, uint32_t n) {
  if (n == 0) return a;
  if (n >= 24) return a & 0x800000 ? k24 : 0;
  uint32_t r = a >> n;
  if (a & 0x800000) r |= (k24 << (24 - n)) & k24;
  return r;
}

inline uint32_t alg_ror(uint32_t a, uint32_t n) {
  // A rotation by 24 is a full turn, so it returns the value as it came. Otherwise 0x000001
  // rotated by 1 gives 0x800000.
  if (n == 0 || n >= 24) return a;
  return (a >> n | a << (24 - n)) & k24;
}

// Read through register numbers 0x50-0x5F; the low four bits are the index.
constexpr uint32_t kConstants[16] = {0x000000, 0xFFFFFF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFFFF00, 0x800000, 0x7FFFFF,
                                     0x008000, 0x007FFF, 0xFF7FFF, 0xFFFF7F, 0x010000, 0xFEFFFF, 0x000100, 0x00FEFF};

void report_unready(Cx4* c) {
  // Set first so that each chip reports this once, not on every read.
  c->rdrom_unready_reported = 1;
  fputs(
      "[cx4] RDROM executed before the HG51B S169 data ROM was initialized —\n"
      "[cx4] every result derived from it will be wrong (reading zeros).\n"
      "[cx4] Call cx4_load_firmware() during cartridge initialization.\n",
      stderr);
}

#define CX4_INLINE GORVASH_FORCE_INLINE

// The general step, for every instruction in every state (and the reference
// the fast step below is held to). The registers every instruction touches
// (budget, A, PC, flags) live in this object while the loop runs; they go
// back to the chip around anything that may look at the chip from outside
// (cache loads, bus completions, observers), which also ends the run.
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
    // The bit order V, carry, Z, N is what SKIP indexes with its two-bit field, and store undoes
    // the same packing.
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
    // Adds just the instructions since the last store. The state is stored several times in one
    // run, so adding the full count would count some twice.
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
    // load raises this flag to end a run, so it has to be cleared before the loop can start.
    outside_ = false;
    const uint64_t first = executed_, limit = executed_ + (max_iterations - n);
    while (budget_ > 0 && executed_ < limit && !outside_) execute();
    n += executed_ - first;
  }

  // One instruction: check the page, fetch, advance PC, pay one clock, then act. PC moves first,
  // so a jsr or a read of register 0x20 sees the address of the next instruction. The clock is
  // paid before the action, so a bus read falling due at this fetch has its byte in mdr when the
  // instruction looks.
  CX4_INLINE void execute() {
    Cx4* const c = c_;
    if (!page_ok_) {
      // A failed load means both candidate pages are locked. The chip halts without running or
      // counting an instruction.
      if (!cache_holds_pb()) {
        halt();
        return;
      }
      words_ = c->cache[c->cache_page];
      page_ok_ = true;
    }
    const uint32_t w = words_[pc_];
    // Taken before PC advances, since the end of a page can switch cache_page. One instruction is
    // two bytes, hence the doubling.
    if (observed_) c->instruction_address = (c->page_address[c->cache_page] + uint32_t(pc_) * 2) & k24;
    // The word is already in `w`, so the last instruction of a page still runs, even if leaving
    // the page halts the chip.
    advance_pc();
    spend(1);
    executed_++;

    // The bottom two bits of `h` pick a shift, a byte lane, a flag or a destination, depending on
    // the instruction.
    const uint32_t h = w >> 8, imm = w & 0xFF, r = w & 0x7F;
    switch (w >> 10) {
      case 2: jmp(w); break;
      case 3: if (flags_ & kZ) jmp(w); break;
      case 4: if (flags_ & kC) jmp(w); break;
      case 5: if (flags_ & kN) jmp(w); break;
      case 6: if (flags_ & kV) jmp(w); break;
      case 7:
        // Spends exactly the remaining countdown, which completes the access. Without one pending
        // the instruction costs its single clock.
        if (bus_) spend(c->bus_countdown);
        break;
      case 9: {
        // Bits 8-9 choose the flag and bit 0 the value wanted: 2 and 1 skip when Z is set. A taken
        // skip costs one more clock.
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
      // Operations 18 to 21 are compares: the difference is dropped and just the flags remain. 18
      // and 19 subtract the shifted A from the operand, 20 and 21 the other way round.
      case 18: sub(reg(r), as(h)); break;
      case 19: sub(imm, as(h)); break;
      case 20: sub(as(h), reg(r)); break;
      case 21: sub(as(h), imm); break;
      case 22:
        // Sign-extends the low byte or low 16 bits of A; logic cuts the result to 24 bits. A =
        // 0x000080 becomes 0xFFFF80.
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
      // ram_reg has three byte lanes, so selector 3 does nothing.
      case 26: if ((h & 3) != 3) rdram(h & 3, a_); break;
      case 27: if ((h & 3) != 3) rdram(h & 3, imm + c->dpr); break;
      case 28: rdrom(a_ & 0x3FF); break;
      case 29: rdrom(w & 0x3FF); break;
      case 31:
        // Loads p in two parts, the low 8 bits or the high 7, keeping the other part. A far jump
        // then takes its bank from p.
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
      // The immediate is 0 to 255 and unsigned, while the register form above sign-extends its
      // operand.
      case 39: multiply(int64_t(imm)); break;
      // Exclusive-nor: the complement sets bits above 23, which the mask removes.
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
      // Clears A, p, ram_reg and dpr but leaves the flags as they were.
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
        // The access can reach the chip's own registers or RAM, so the local copies go back first
        // and are reloaded after. The reload also ends the run.
        store();
        bus_complete(c_);
        load();
      }
    }
  }

  // The page in use nearly always holds PB: only a miss takes the full load.
  CX4_INLINE bool cache_holds_pb() {
    // A page is 256 words, so each program bank is 512 bytes on from cache_base.
    const uint32_t address = (c_->cache_base + uint32_t(c_->pb) * 512) & k24;
    if (c_->page_address[c_->cache_page] == address) return true;
    return load_cache();
  }
  CX4_INLINE bool load_cache() {
    // cx4_cache spends clocks from the budget in the chip, which must therefore be current; load
    // picks up what is left.
    store();
    bool ok = cx4_cache(c_);
    load();
    return ok;
  }

  CX4_INLINE void advance_pc() {
    // PC is eight bits, so wrapping to 0 marks the end of a page. Leaving page 1 halts. Leaving
    // page 0 moves to page 1 and continues in the bank held in p, unless page 1 is locked.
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
    // The load may settle on page 0 again if that one holds the bank or is the one free to
    // replace.
    if (!load_cache()) halt();
  }

  // A shifted by 0, 1, 8 or 16 as the low bits of the high byte choose.
  CX4_INLINE uint32_t as(uint32_t h) const { return (a_ << ((0x10080100u >> ((h & 3) * 8)) & 0xFF)) & k24; }

  CX4_INLINE void logic(uint32_t result) {
    a_ = result & k24;
    // Logic and shifts set N and Z from the result and keep V and carry.
    flags_ = (flags_ & (kV | kC)) | (a_ >> 23) << 3 | uint32_t(a_ == 0) << 2;
  }

  // Untruncated sums and differences decide carry and overflow.
  CX4_INLINE uint32_t add(uint32_t x, uint32_t y) {
    const uint32_t t = x + y;
    const uint32_t r = t & k24;
    // 0x7FFFFF + 1 gives 0x800000: N and V are set, carry is clear because the sum still fits 24
    // bits.
    flags_ = (r >> 23) << 3 | uint32_t(r == 0) << 2 | uint32_t(t > k24) << 1 | (((x ^ t) & ~(x ^ y)) >> 23 & 1);
    return r;
  }
  CX4_INLINE uint32_t sub(uint32_t x, uint32_t y) {
    const int64_t t = int64_t(x) - int64_t(y);
    const uint32_t r = uint32_t(t) & k24;
    // Carry means no borrow: 5 - 3 sets it, while 3 - 5 gives 0xFFFFFE with carry clear and N set.
    flags_ = (r >> 23) << 3 | uint32_t(r == 0) << 2 | uint32_t(t >= 0) << 1 |
             uint32_t(((uint64_t(x) ^ uint64_t(t)) & ~uint64_t(x ^ y)) >> 23 & 1);
    return r;
  }

  CX4_INLINE void multiply(int64_t operand) {
    // A counts as signed, and the product is kept to 48 bits: -1 times 2 is stored as
    // 0xFFFFFFFFFFFE.
    c_->mul = uint64_t(int64_t(int32_t(sext24(a_))) * operand) & 0xFFFFFFFFFFFFull;
  }

  // Reads an operand by register number. 0x60-0x7F are the sixteen general registers, seen twice.
  // Reading 0x2E or 0x2F starts a bus read with the ROM or RAM wait and returns 0 at once; the
  // byte turns up in mdr when the wait ends. Numbers not listed read 0.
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
      // 0x01 and 0x02 replace the high and low 24 bits of the product and keep the other half.
      case 0x01: c->mul = (c->mul & k24) | uint64_t(value) << 24; break;
      case 0x02: c->mul = (c->mul & ~uint64_t(k24)) | value; break;
      case 0x03: c->mdr = value; break;
      case 0x08: c->rom_reg = value; break;
      case 0x0C: c->ram_reg = value; break;
      case 0x13: c->mar = value; break;
      case 0x1C: c->dpr = value; break;
      // Jumps within the page. Unlike jmp it costs no extra clocks.
      case 0x20: pc_ = uint8_t(value); break;
      case 0x28: c->p = uint16_t(value & 0x7FFF); break;
      case 0x2E: start_bus(false, c->rom_wait); break;
      case 0x2F: start_bus(false, c->ram_wait); break;
      default: break;
    }
  }

  CX4_INLINE void jmp(uint32_t w) {
    // Bit 9 marks a far jump, which takes its bank from p and so needs the page checked again.
    if (w & 0x200) {
      c_->pb = c_->p;
      page_ok_ = false;
    }
    pc_ = uint8_t(w);
    // Paid just when the jump is taken, making three clocks with the fetch.
    spend(2);
  }
  CX4_INLINE void jsr(uint32_t w) {
    uint32_t* stack = c_->stack;
    // Eight levels deep: a ninth nested call pushes the oldest entry out.
    for (int k = 7; k > 0; --k) stack[k] = stack[k - 1];
    // Saved before jmp can replace pb. PC already points past the call.
    stack[0] = uint32_t(c_->pb) << 8 | pc_;
    jmp(w);
  }
  CX4_INLINE void rts() {
    uint32_t* stack = c_->stack;
    const uint32_t e = stack[0];
    for (int k = 0; k < 7; ++k) stack[k] = stack[k + 1];
    // Zeros move in from the bottom, so returning more often than calling leads to bank 0, PC 0.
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
      // The observer may inspect the chip, so it must find the current state; the reload then ends
      // the run.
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
    // 64 indices share a word: index 130 sets bit 2 of word 2. The block counters below split the
    // table into four parts of 256.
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
  // executed_ counts over the life of the object; stored_ is the part already added to the
  // counters.
  uint64_t executed_ = 0, stored_ = 0;
  bool observed_ = false;  // an observer is installed
  bool bus_ = false;       // a bus access is pending
  uint32_t a_;
  // Flags by the bit SKIP names them with: V, carry, Z, N.
  static constexpr uint32_t kV = 1, kC = 2, kZ = 4, kN = 8;
  uint32_t flags_;
  uint8_t pc_;
};

// The fast step: instructions threaded one into the next, with the state
// every instruction touches held in locals. It takes the common case only:
// no observer, the page in use holding PB, no page end, and bus accesses
// that are reads or that end at a WAIT. Everything else goes to the general
// step above, whose order of effects it keeps: a bus access that falls due
// during an instruction's own clocks (a taken jump or skip) completes before
// the next fetch, where nothing can have looked at it in between.
constexpr int64_t kNoBus = INT64_MIN;
// No budget exceeds this value, so the test in CX4_NEXT takes the slow exit.
constexpr int64_t kForce = INT64_MAX;  // the next fetch takes the checks

// Expresses the pending bus access as a budget value instead of a countdown, so an instruction
// need not update it. One comparison with `event` then covers the end of the budget, the iteration
// limit, a due access and an unchecked page. bus_countdown in the chip is stale until fast_run
// leaves.
struct Fast {
  int64_t budget;
  int64_t deadline;  // budget at which the pending bus access completes
  int64_t stop;      // no instruction starts at or below this budget
  int64_t event;     // a fetch bringing the budget to this or below looks closer
  uint64_t executed;
  const uint16_t* words;  // the page in use; null until checked
  uint32_t a, flags, pc;
};

constexpr uint32_t kV = 1, kC = 2, kZ = 4, kN = 8;

CX4_INLINE void fast_event(Fast& s) {
  // The later of the two events is the larger budget, because the budget counts down. `stop` loses
  // 1 since the fetch compares after its decrement: with stop 0, a budget of 1 still runs and 0
  // does not.
  s.event = !s.words ? kForce : s.stop - 1 > s.deadline ? s.stop - 1 : s.deadline;
}

CX4_INLINE void fast_start_bus(Cx4* c, Fast& s, bool read, uint8_t wait) {
  start_bus(c, read, wait);
  // The fetch clock is already paid at this point. With budget 100 and wait 3 the access completes
  // at 96, as the countdown of 4 in the general step would.
  s.deadline = s.budget - (int64_t(wait) + 1);
  fast_event(s);
}

// Must answer as Core::reg does, since either step may execute a given instruction.
CX4_INLINE uint32_t fast_reg(Cx4* c, Fast& s, uint32_t r) {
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
    case 0x20: return s.pc;
    case 0x28: return c->p;
    case 0x2E: fast_start_bus(c, s, true, c->rom_wait); return 0;
    case 0x2F: fast_start_bus(c, s, true, c->ram_wait); return 0;
    default: return 0;
  }
}

CX4_INLINE void fast_write_reg(Cx4* c, Fast& s, uint32_t r, uint32_t value) {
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
    // PC is a 32-bit local here and does not wrap by itself, so it is cut to eight bits by hand.
    case 0x20: s.pc = value & 0xFF; break;
    case 0x28: c->p = uint16_t(value & 0x7FFF); break;
    case 0x2E: fast_start_bus(c, s, false, c->rom_wait); break;
    case 0x2F: fast_start_bus(c, s, false, c->ram_wait); break;
    default: break;
  }
}

CX4_INLINE uint32_t fast_as(const Fast& s, uint32_t h) { return (s.a << ((0x10080100u >> ((h & 3) * 8)) & 0xFF)) & k24; }

CX4_INLINE void fast_logic(Fast& s, uint32_t result) {
  s.a = result & k24;
  s.flags = (s.flags & (kV | kC)) | (s.a >> 23) << 3 | uint32_t(s.a == 0) << 2;
}

CX4_INLINE uint32_t fast_add(Fast& s, uint32_t x, uint32_t y) {
  const uint32_t t = x + y;
  const uint32_t r = t & k24;
  s.flags = (r >> 23) << 3 | uint32_t(r == 0) << 2 | uint32_t(t > k24) << 1 | (((x ^ t) & ~(x ^ y)) >> 23 & 1);
  return r;
}

CX4_INLINE uint32_t fast_sub(Fast& s, uint32_t x, uint32_t y) {
  const int64_t t = int64_t(x) - int64_t(y);
  const uint32_t r = uint32_t(t) & k24;
  s.flags = (r >> 23) << 3 | uint32_t(r == 0) << 2 | uint32_t(t >= 0) << 1 |
            uint32_t(((uint64_t(x) ^ uint64_t(t)) & ~uint64_t(x ^ y)) >> 23 & 1);
  return r;
}

CX4_INLINE void fast_multiply(Cx4* c, const Fast& s, int64_t operand) {
  c->mul = uint64_t(int64_t(int32_t(sext24(s.a))) * operand) & 0xFFFFFFFFFFFFull;
}

CX4_INLINE void fast_jump(Cx4* c, Fast& s, uint32_t w) {
  if (w & 0x200) {
    const uint16_t pb = c->p;
    // A far jump into the bank already in use keeps the checked page. Otherwise the words pointer
    // is dropped and the next fetch is forced through the checks at `between`.
    if (pb != c->pb) {
      c->pb = pb;
      s.words = nullptr;
      s.event = kForce;
    }
  }
  s.pc = w & 0xFF;
  // Taken from the budget without looking at the bus; an access that falls due here is settled
  // before the next fetch.
  s.budget -= 2;
}

CX4_INLINE void fast_call(Cx4* c, Fast& s, uint32_t w) {
  uint32_t* stack = c->stack;
  for (int k = 7; k > 0; --k) stack[k] = stack[k - 1];
  stack[0] = uint32_t(c->pb) << 8 | s.pc;
  fast_jump(c, s, w);
}

CX4_INLINE void fast_return(Cx4* c, Fast& s) {
  uint32_t* stack = c->stack;
  const uint32_t e = stack[0];
  for (int k = 0; k < 7; ++k) stack[k] = stack[k + 1];
  stack[7] = 0;
  const uint16_t pb = uint16_t(e >> 8 & 0x7FFF);
  // As in fast_jump, the page is checked again just when the bank changes.
  if (pb != c->pb) {
    c->pb = pb;
    s.words = nullptr;
    s.event = kForce;
  }
  s.pc = e & 0xFF;
  s.budget -= 2;
}

CX4_INLINE void fast_rdram(Cx4* c, uint32_t byte, uint32_t address) {
  const uint32_t shift = byte * 8;
  c->ram_reg = (c->ram_reg & ~(0xFFu << shift)) | uint32_t(c->data_ram[data_ram_address(address)]) << shift;
}

CX4_INLINE void fast_wrram(Cx4* c, uint32_t byte, uint32_t address) {
  // Makes no observer call, because cx4_run enters the fast step just when none is installed.
  c->data_ram[data_ram_address(address)] = uint8_t(c->ram_reg >> (byte * 8));
}

CX4_INLINE void fast_rdrom(Cx4* c, uint32_t index) {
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

// The end of the page reached by a taken SKIP, with the state in the chip;
// as in the general step, it ends the run.
__attribute__((noinline)) void fast_skip_page_end(Cx4* c) {
  // Repeats the page-end rules of Core::advance_pc on the state in the chip: page 1 halts, a
  // locked page 1 halts, and otherwise the bank in p is loaded.
  if (c->cache_page == 1) {
    cx4_halt(c);
  } else {
    c->cache_page = 1;
    if (c->page_lock[1]) {
      cx4_halt(c);
    } else {
      c->pb = c->p;
      if (!cx4_cache(c)) cx4_halt(c);
    }
  }
  // The skip's extra clock comes after the page change, in the general step's order, so a pending
  // access sees the cache load's clocks first.
  spend(c, 1);
}

// Runs instructions as Core::run would, up to the first one the fast step
// does not take; returns false when such an instruction is next (the state
// is then in the chip).
bool fast_run(Cx4* const c, uint64_t& n, const uint64_t max_iterations) {
  // Indexed by the top six bits of the instruction, with the same numbers as the switch in
  // Core::execute. Slots without an operation cost one clock and do nothing else.
  static const void* const kOps[64] = {
      &&op_none, &&op_none, &&op_jmp,  &&op_jz,   &&op_jc,   &&op_jn,   &&op_jv,   &&op_wait,   //
      &&op_none, &&op_skip, &&op_jsr,  &&op_jsrz, &&op_jsrc, &&op_jsrn, &&op_jsrv, &&op_rts,    //
      &&op_mari, &&op_none, &&op_18,   &&op_19,   &&op_20,   &&op_21,   &&op_22,   &&op_none,   //
      &&op_24,   &&op_25,   &&op_26,   &&op_27,   &&op_28,   &&op_29,   &&op_none, &&op_31,     //
      &&op_32,   &&op_33,   &&op_34,   &&op_35,   &&op_36,   &&op_37,   &&op_38,   &&op_39,     //
      &&op_40,   &&op_41,   &&op_42,   &&op_43,   &&op_44,   &&op_45,   &&op_46,   &&op_47,     //
      &&op_48,   &&op_49,   &&op_50,   &&op_51,   &&op_52,   &&op_53,   &&op_54,   &&op_55,     //
      &&op_56,   &&op_none, &&op_58,   &&op_59,   &&op_60,   &&op_none, &&op_62,   &&op_63};

  if (c->bus_enable && c->bus_countdown == 0) return false;  // only a loaded state has this
  const uint64_t limit = max_iterations - n;
  Fast s;
  s.budget = c->budget;
  // Turns the remaining countdown into the budget value at which the access completes.
  s.deadline = c->bus_enable ? s.budget - int64_t(c->bus_countdown) : kNoBus;
  s.stop = 0;
  s.event = kForce;
  s.executed = 0;
  s.words = nullptr;
  s.a = c->a;
  s.flags = uint32_t((c->v != 0) | (c->c != 0) << 1 | (c->z != 0) << 2 | (c->n != 0) << 3);
  s.pc = c->pc;
  uint32_t w = 0;
  enum { kDone, kHandOver, kCompleteBus, kPageEnd } after = kDone;

// Fetches and dispatches the next instruction. The clock is taken first and given back when the
// fetch needs a closer look, so `between` sees the budget as the last instruction left it. The
// last word of a page also goes there, since the general step handles the page change.
#define CX4_NEXT()                                   \
  do {                                               \
    if (--s.budget <= s.event || s.pc == 255) {      \
      ++s.budget;                                    \
      goto between;                                  \
    }                                                \
    w = s.words[s.pc++];                             \
    ++s.executed;                                    \
    goto* kOps[w >> 10];                             \
  } while (0)
#define H (w >> 8)
#define IMM (w & 0xFF)
#define REG() fast_reg(c, s, w & 0x7F)

between:
  if (s.budget <= s.deadline) {  // fell due during the last instruction's clocks
    // A read can finish in place: it changes mdr and looks at nothing held in the locals. A write
    // may reach the chip's control registers, so it is done after the state is back in the chip.
    if (!c->bus_reading) goto leave_completing;
    bus_complete(c);
    s.deadline = kNoBus;
  }
  if (s.budget <= 0 || s.executed >= limit) goto leave;
  // Word 255 needs the page change that Core::advance_pc performs.
  if (s.pc == 255) goto hand_over;
  if (!s.words) {
    // The general step loads the missing page, or switches to the other one.
    if (c->page_address[c->cache_page] != ((c->cache_base + uint32_t(c->pb) * 512) & k24)) goto hand_over;
    s.words = c->cache[c->cache_page];
  }
  {
    const int64_t left = int64_t(limit - s.executed);
    // Folds the iteration limit into the budget. An instruction spends at least one clock, so with
    // budget 100 and 30 instructions allowed, at most 30 run before the budget falls to 70.
    // `between` then works out a new stop from the true count.
    s.stop = s.budget > left ? s.budget - left : 0;
  }
  fast_event(s);
  w = s.words[s.pc];
  if (s.budget - 1 <= s.deadline) {  // this fetch completes the access
    // A write due at this fetch must take effect before the instruction acts, which Core::execute
    // does in order.
    if (!c->bus_reading) goto hand_over;
    bus_complete(c);
    s.deadline = kNoBus;
    fast_event(s);
  }
  // Dispatches directly, not through CX4_NEXT, because this fetch has just been examined.
  ++s.pc;
  --s.budget;
  ++s.executed;
  goto* kOps[w >> 10];

op_none: CX4_NEXT();
op_jmp: fast_jump(c, s, w); CX4_NEXT();
op_jz: if (s.flags & kZ) fast_jump(c, s, w); CX4_NEXT();
op_jc: if (s.flags & kC) fast_jump(c, s, w); CX4_NEXT();
op_jn: if (s.flags & kN) fast_jump(c, s, w); CX4_NEXT();
op_jv: if (s.flags & kV) fast_jump(c, s, w); CX4_NEXT();
op_wait:
  if (s.deadline != kNoBus) {
    // Jumps straight to the moment of completion, the same clocks as spending the countdown.
    s.budget = s.deadline;
    if (!c->bus_reading) goto leave_completing;
    bus_complete(c);
    s.deadline = kNoBus;
    fast_event(s);
  }
  CX4_NEXT();
op_skip:
  if ((s.flags >> (H & 3) & 1) == (w & 1)) {
    // The skipped word is the last of the page, so PC wraps and the page end is worked out on the
    // chip itself.
    if (s.pc == 255) {
      s.pc = 0;
      goto leave_at_page_end;
    }
    ++s.pc;
    --s.budget;
  }
  CX4_NEXT();
op_jsr: fast_call(c, s, w); CX4_NEXT();
op_jsrz: if (s.flags & kZ) fast_call(c, s, w); CX4_NEXT();
op_jsrc: if (s.flags & kC) fast_call(c, s, w); CX4_NEXT();
op_jsrn: if (s.flags & kN) fast_call(c, s, w); CX4_NEXT();
op_jsrv: if (s.flags & kV) fast_call(c, s, w); CX4_NEXT();
op_rts: fast_return(c, s); CX4_NEXT();
op_mari: c->mar = (c->mar + 1) & k24; CX4_NEXT();
op_18: fast_sub(s, REG(), fast_as(s, H)); CX4_NEXT();
op_19: fast_sub(s, IMM, fast_as(s, H)); CX4_NEXT();
op_20: fast_sub(s, fast_as(s, H), REG()); CX4_NEXT();
op_21: fast_sub(s, fast_as(s, H), IMM); CX4_NEXT();
op_22:
  if (H == 0x59) fast_logic(s, uint32_t(int32_t(int8_t(s.a))));
  else if (H == 0x5A) fast_logic(s, uint32_t(int32_t(int16_t(s.a))));
  CX4_NEXT();
op_24:
  switch (H & 3) {
    case 0: s.a = REG(); break;
    case 1: c->mdr = REG(); break;
    case 2: c->mar = REG(); break;
    default: c->p = uint16_t(c->gpr[w & 15] & 0x7FFF); break;
  }
  CX4_NEXT();
op_25:
  switch (H & 3) {
    case 0: s.a = IMM; break;
    case 1: c->mdr = IMM; break;
    case 2: c->mar = IMM; break;
    default: c->p = uint16_t(IMM); break;
  }
  CX4_NEXT();
op_26: if ((H & 3) != 3) fast_rdram(c, H & 3, s.a); CX4_NEXT();
op_27: if ((H & 3) != 3) fast_rdram(c, H & 3, IMM + c->dpr); CX4_NEXT();
op_28: fast_rdrom(c, s.a & 0x3FF); CX4_NEXT();
op_29: fast_rdrom(c, w & 0x3FF); CX4_NEXT();
op_31:
  if (H == 0x7C) c->p = uint16_t((c->p & 0x7F00) | IMM);
  else if (H == 0x7D) c->p = uint16_t((c->p & 0xFF) | (IMM & 0x7F) << 8);
  CX4_NEXT();
op_32: s.a = fast_add(s, fast_as(s, H), REG()); CX4_NEXT();
op_33: s.a = fast_add(s, fast_as(s, H), IMM); CX4_NEXT();
op_34: s.a = fast_sub(s, REG(), fast_as(s, H)); CX4_NEXT();
op_35: s.a = fast_sub(s, IMM, fast_as(s, H)); CX4_NEXT();
op_36: s.a = fast_sub(s, fast_as(s, H), REG()); CX4_NEXT();
op_37: s.a = fast_sub(s, fast_as(s, H), IMM); CX4_NEXT();
op_38: fast_multiply(c, s, int64_t(int32_t(sext24(REG())))); CX4_NEXT();
op_39: fast_multiply(c, s, int64_t(IMM)); CX4_NEXT();
op_40: fast_logic(s, (fast_as(s, H) ^ ~REG()) & k24); CX4_NEXT();
op_41: fast_logic(s, (fast_as(s, H) ^ ~IMM) & k24); CX4_NEXT();
op_42: fast_logic(s, fast_as(s, H) ^ REG()); CX4_NEXT();
op_43: fast_logic(s, fast_as(s, H) ^ IMM); CX4_NEXT();
op_44: fast_logic(s, fast_as(s, H) & REG()); CX4_NEXT();
op_45: fast_logic(s, fast_as(s, H) & IMM); CX4_NEXT();
op_46: fast_logic(s, fast_as(s, H) | REG()); CX4_NEXT();
op_47: fast_logic(s, fast_as(s, H) | IMM); CX4_NEXT();
op_48: fast_logic(s, s.a >> shift_count(REG())); CX4_NEXT();
op_49: fast_logic(s, s.a >> shift_count(w)); CX4_NEXT();
op_50: fast_logic(s, alg_asr(s.a, shift_count(REG()))); CX4_NEXT();
op_51: fast_logic(s, alg_asr(s.a, shift_count(w))); CX4_NEXT();
op_52: fast_logic(s, alg_ror(s.a, shift_count(REG()))); CX4_NEXT();
op_53: fast_logic(s, alg_ror(s.a, shift_count(w))); CX4_NEXT();
op_54: fast_logic(s, (s.a << shift_count(REG())) & k24); CX4_NEXT();
op_55: fast_logic(s, (s.a << shift_count(w)) & k24); CX4_NEXT();
op_56:
  if (H == 0xE0) fast_write_reg(c, s, w & 0x7F, s.a);
  else if (H == 0xE1) fast_write_reg(c, s, w & 0x7F, c->mdr);
  CX4_NEXT();
op_58: if ((H & 3) != 3) fast_wrram(c, H & 3, s.a); CX4_NEXT();
op_59: if ((H & 3) != 3) fast_wrram(c, H & 3, IMM + c->dpr); CX4_NEXT();
op_60: {
  const uint32_t t = s.a;
  s.a = c->gpr[w & 15];
  c->gpr[w & 15] = t;
  CX4_NEXT();
}
op_62:
  s.a = 0;
  c->p = 0;
  c->ram_reg = c->dpr = 0;
  CX4_NEXT();
op_63:
  // Changes the halt and interrupt fields alone, none of which has a local copy, so the normal
  // exit can follow.
  cx4_halt(c);
  goto leave;

#undef CX4_NEXT
#undef H
#undef IMM
#undef REG

hand_over:
  after = kHandOver;
  goto leave;
leave_completing:
  after = kCompleteBus;
  goto leave;
leave_at_page_end:
  after = kPageEnd;
  goto leave;

leave:
  c->budget = s.budget;
  c->a = s.a;
  c->pc = uint8_t(s.pc);
  c->v = s.flags & 1;
  c->c = s.flags >> 1 & 1;
  c->z = s.flags >> 2 & 1;
  c->n = s.flags >> 3 & 1;
  // Rebuilds the countdown from the deadline. When a due access brought us here, bus_complete
  // below resets it anyway.
  if (c->bus_enable && s.deadline != kNoBus) c->bus_countdown = uint8_t(s.budget - s.deadline);
  c->instructions += s.executed;
  s_cx4_instructions += s.executed;
  n += s.executed;
  // As in the general step, a completed bus write (or an access loaded
  // without a direction) and a page end end the run.
  if (after == kCompleteBus) bus_complete(c);
  else if (after == kPageEnd) fast_skip_page_end(c);
  // False sends cx4_run to the general step for the next instruction; true lets it look at the
  // control state again.
  return after != kHandOver;
}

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
  // Addresses from $8000 in these banks were taken as ROM above, so this is the chip's own
  // $6000-$7FFF window. Whatever remains reads 0.
  if (!(bank & 0x40) && offset >= 0x6000) return cx4_read(c, offset);
  return 0;
}

void cx4_bus_write(Cx4* c, uint32_t address, uint8_t value) {
  uint8_t bank = uint8_t(address >> 16);
  uint16_t offset = uint16_t(address);
  switch (area_of(address)) {
    // Writes to ROM are dropped.
    case Area::kRom: return;
    case Area::kRam:
      if (uint8_t* p = ram_byte(c, address)) *p = value;
      return;
    default: break;
  }
  if (!(bank & 0x40) && offset >= 0x6000) cx4_write(c, offset, value);
}

// The chip's own window and unmapped addresses take one clock. The largest wait, 7, gives 8
// clocks, the figure kBudgetFloor is built on.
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
  // Prefers to replace the page not in use, falling back to the current one when the other is
  // locked.
  const uint8_t chosen = c->page_lock[page ^ 1] ? page : uint8_t(page ^ 1);
  if (c->page_lock[chosen]) return false;
  c->cache_page = chosen;
  c->page_address[chosen] = address;
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t at = (address + i * 2) & k24;
    // Charged once per word, not per byte: with a ROM wait of 3 a full page costs 256 * 4 = 1024
    // clocks.
    spend(c, cx4_access_time(c, at));
    c->cache[chosen][i] = uint16_t(cx4_bus_read(c, at) | cx4_bus_read(c, (at + 1) & k24) << 8);
  }
  return true;
}

// Runs the whole transfer in one call, even past the end of the budget; the negative budget is
// made up by later syncs. A length of 0 moves nothing and just ends the DMA.
void cx4_dma(Cx4* c) {
  for (uint32_t i = 0; i < c->dma_length; ++i) {
    uint32_t source = (c->dma_source + i) & k24, target = (c->dma_target + i) & k24;
    Area from = area_of(source), to = area_of(target);
    if (from == to && from != Area::kOther) {
      // Both ends on the same external bus: the chip hangs until $7F53.
      c->lock = 1;
      return;
    }
    // Time is paid before each half, so a pending bus access that falls due takes effect ahead of
    // that read or write.
    spend(c, cx4_access_time(c, source));
    uint8_t value = cx4_bus_read(c, source);
    spend(c, cx4_access_time(c, target));
    cx4_bus_write(c, target, value);
  }
  c->dma_enable = 0;
}

void cx4_halt(Cx4* c) {
  c->halt = 1;
  // With interrupts disabled the chip still stops, but neither the status flag nor the line is
  // raised.
  if (!c->irq_disable) {
    c->i = 1;
    c->irq_line = 1;
  }
}

// Runs one instruction without looking at the budget or the halt state.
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
      // When the fast step stops at an instruction it does not take, the general step runs on from
      // there until its own run ends.
      if (!c->observer && !c->general_step_only && fast_run(c, n, max_iterations)) continue;
      Core core(c);
      core.run(n, max_iterations);
      core.store();
      continue;
    }

    // A suspend of duration 0 has no end of its own; a write to $7F5D lifts it.
    const bool waiting = c->lock || (c->suspend_enable && c->suspend_duration == 0);
    const bool idle = !c->lock && !c->suspend_enable && !c->cache_enable && !c->dma_enable;  // halted
    if ((waiting || idle) && !c->bus_enable) {
      // Nothing inside the chip can end this wait: the rest of the budget
      // passes in one step, as clock-by-clock iterations would.
      const uint64_t left = uint64_t(c->budget), room = max_iterations - n;
      const uint64_t steps = left < room ? left : room;
      n += steps;
      // The loop condition ensures at least one step here, so the loop moves on.
      c->budget -= int64_t(steps);
      continue;
    }
    ++n;
    if (waiting) {
      spend(c, 1);
    } else if (c->suspend_enable) {
      // The full duration is charged at once and may leave the budget negative.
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
  // Reached when the iterations run out before the clocks. The leftover time is dropped, so the
  // next sync starts from zero.
  if (c->budget > 0 && n >= max_iterations) {
    if (!s_guard_reported) {
      s_guard_reported = true;
      fputs("[cx4] sync guard tripped — DSP is not converging\n", stderr);
    }
    c->budget = 0;
  }
}

void cx4_sync(Cx4* c, uint64_t master_clock) {
  // A nested call, for instance from an observer while the chip runs, returns at once and leaves
  // the position alone.
  if (!c || c->in_sync) return;
  // Time that stands still or goes back runs nothing; the position just follows it.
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
  // The fraction of a clock is carried to the next call. Without it, frequent short syncs would
  // each round down and the chip would fall behind.
  c->remainder = part % kCx4MasterHz;
  c->position = master_clock;
  // Keeps the budget at least 4096 below the 64-bit limit, however large the gap.
  const uint64_t room = uint64_t(INT64_MAX - 4096) - (c->budget > 0 ? uint64_t(c->budget) : 0);
  c->budget += int64_t(clocks < room ? clocks : room);
  // A debt from an earlier step can absorb the new clocks: -100 plus 60 leaves -40, and nothing
  // runs.
  if (c->budget <= 0) return;
  if (c->halt && !c->lock && !c->suspend_enable && !c->cache_enable && !c->dma_enable && !c->bus_enable) {
    // An idle halted chip does not save up time, so a program started later does not run on clocks
    // from before its start.
    c->budget = 0;
    return;
  }
  c->in_sync = 1;
  // Most iterations spend a clock or more; the extra 4096 leaves room for those that spend none,
  // such as a cache load that hits.
  cx4_run(c, uint64_t(c->budget) + 4096);
  c->in_sync = 0;
}

uint64_t cx4_interpreted_instructions() { return s_cx4_instructions; }
