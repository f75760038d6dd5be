// Cx4 clocked core: the chip's bus, the clock loop with its cache loads, DMA,
// suspends and background bus accesses, and the instruction set. One
// translation unit so that the instruction step inlines into the loop.
#include <cstdio>

#include "chips/cx4_core.h"

namespace {

// Shared by all chips in the process, so the guard message in cx4_run prints once, whichever chip
// trips it first.
bool s_guard_reported = false;
// Totals what cx4_run executes over all chips. An instruction stepped through cx4_execute raises
// the chip's own counter but not this one.
uint64_t s_cx4_instructions = 0;

constexpr uint32_t k24 = 0xFFFFFF;

enum class Area { kRom, kRam, kOther };

// Sorts a 24-bit address by bank and offset. $00:8000 and $C0:0000 are ROM and $70:0000 is RAM,
// while $70:8000 has bank bit 6 set and an offset too high for RAM, so it is kOther.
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
  // Offsets past the end mirror. A power-of-two size needs only a mask; otherwise the remainder is
  // taken, so offset 0x1F8000 in a 0x180000-byte ROM reads 0x78000.
  return c->rom[(size & (size - 1)) == 0 ? offset & (size - 1) : offset % size];
}

// Cartridge RAM of banks $70-$77; a board without RAM reads 0 and drops writes.
inline uint8_t* ram_byte(Cx4* c, uint32_t address) {
  if (!c->ram || !c->ram_size) return nullptr;
  // Joins eight 32 KiB banks into one run, then wraps at the fitted size: $71:0010 gives 0x8010,
  // which is 0x0010 on an 8 KiB board.
  uint32_t offset = (address >> 16 & 7) << 15 | (address & 0x7FFF);
  return &c->ram[offset % c->ram_size];
}

// Drops address bit 15 and keeps six bank bits, so $01:8000 becomes 0x8000 and bank $80 mirrors
// bank $00.
inline uint32_t rom_offset(uint32_t address) { return (address >> 16 & 0x3F) << 15 | (address & 0x7FFF); }

// Carries out the pending access once its wait has run out. A write sends the low byte of mdr as
// it is now, not as it was at the start, so code that changes mdr during the wait changes the byte
// written.
inline void bus_complete(Cx4* c) {
  c->bus_enable = 0;
  c->bus_countdown = 0;
  if (c->bus_reading) c->mdr = cx4_bus_read(c, c->bus_address);
  else if (c->bus_writing) cx4_bus_write(c, c->bus_address, uint8_t(c->mdr));
  c->bus_reading = c->bus_writing = 0;
}

// Time passing also moves a pending bus access along.
inline void spend(Cx4* c, uint32_t clocks) {
  // The budget may go below zero. The overrun stays there and is paid from the next grant in
  // cx4_sync.
  c->budget -= clocks;
  if (c->bus_enable) {
    // An access finishes when the clocks spent reach its countdown: 3 left and 3 spent completes
    // it, 3 left and 2 spent leaves 1.
    if (c->bus_countdown > clocks) c->bus_countdown = uint8_t(c->bus_countdown - clocks);
    else bus_complete(c);
  }
}

// Starts a background access and returns at once; spend finishes it later. The address is latched
// from mar here, so mar may change during the wait. Starting again while one is pending replaces
// the pending one.
inline void start_bus(Cx4* c, bool read, uint8_t wait) {
  c->bus_enable = 1;
  c->bus_reading = read;
  c->bus_writing = !read;
  c->bus_countdown = uint8_t(wait + 1);
  c->bus_address = c->mar & k24;
}

// Steps to the next instruction. When the 8-bit pc wraps from 0xFF to 0, execution moves from
// cache page 0 to page 1 with the program page named in p; running off the end of page 1 halts the
// chip.
inline void advance_pc(Cx4* c) {
  if (++c->pc != 0) return;
  if (c->cache_page == 1) {
    cx4_halt(c);
    return;
  }
  c->cache_page = 1;
  if (c->page_lock[1]) {
    cx4_halt(c);
    return;
  }
  // pb must be set first, because cx4_cache works out the wanted address from it. That call may
  // also switch cache_page again, depending on which page holds the code and which is locked.
  c->pb = c->p;
  if (!cx4_cache(c)) cx4_halt(c);
}

// Moves bit 23 up to bit 31 and shifts back arithmetically: 0x800000 becomes 0xFF800000.
inline uint32_t sext24(uint32_t v) { return uint32_t(int32_t(v << 8) >> 8); }

// Expects r already cut to 24 bits; a stray higher bit would keep z clear for a zero result.
inline void set_nz(Cx4* c, uint32_t r) {
  c->n = uint8_t(r >> 23 & 1);
  c->z = r == 0;
}

// Untruncated sums and differences decide carry and overflow.
inline uint32_t alg_add(Cx4* c, uint32_t x, uint32_t y) {
  // Two 24-bit operands cannot overflow 32 bits, so t keeps the carry in bit 24. 0x7FFFFF + 1
  // gives 0x800000 with n and v set and c clear.
  uint32_t t = x + y;
  uint32_t r = t & k24;
  set_nz(c, r);
  c->c = t > k24;
  c->v = uint8_t(((x ^ t) & ~(x ^ y)) >> 23 & 1);
  return r;
}

inline uint32_t alg_sub(Cx4* c, uint32_t x, uint32_t y) {
  int64_t t = int64_t(x) - int64_t(y);
  uint32_t r = uint32_t(t) & k24;
  set_nz(c, r);
  // Carry means that no borrow was needed: 5 - 3 sets it, while 3 - 5 clears it and returns
  // 0xFFFFFE.
  c->c = t >= 0;
  c->v = uint8_t(((uint64_t(x) ^ uint64_t(t)) & ~uint64_t(x ^ y)) >> 23 & 1);
  return r;
}

// Shifts right and fills the freed top bits with the sign: 0x800000 by 4 is 0x080000, joined with
// 0xF00000 to give 0xF80000. From 24 places on, only the sign is left.
inline uint32_t alg_asr(uint32_t a, uint32_t n) {
  if (n == 0) return a;
  if (n >= 24) return a & 0x800000 ? k24 : 0;
  uint32_t r = a >> n;
  if (a & 0x800000) r |= (k24 << (24 - n)) & k24;
  return r;
}

// Rotates within 24 bits, so 0x000001 by 1 becomes 0x800000. A turn by 24 is a full circle and
// returns the input.
inline uint32_t alg_ror(uint32_t a, uint32_t n) {
  if (n == 0 || n >= 24) return a;
  return (a >> n | a << (24 - n)) & k24;
}

// Indexed by the low four bits of register numbers 0x50-0x5F, so the order is part of the
// instruction encoding. write_register ignores these numbers.
constexpr uint32_t kConstants[16] = {0x000000, 0xFFFFFF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFFFF00, 0x800000, 0x7FFFFF,
                                     0x008000, 0x007FFF, 0xFF7FFF, 0xFFFF7F, 0x010000, 0xFEFFFF, 0x000100, 0x00FEFF};

// Not a plain getter: numbers 0x2E and 0x2F start a bus read and return 0, and the byte reaches
// mdr only when the wait ends. Call it once per instruction. Numbers 0x60-0x6F and 0x70-0x7F name
// the same sixteen registers.
inline uint32_t read_register(Cx4* c, uint32_t r) {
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
    // execute has already advanced pc, so an instruction reading it gets the index of the one that
    // follows.
    case 0x20: return c->pc;
    case 0x28: return c->p;
    case 0x2E: start_bus(c, true, c->rom_wait); return 0;
    case 0x2F: start_bus(c, true, c->ram_wait); return 0;
    default: return 0;
  }
}

inline void write_register(Cx4* c, uint32_t r, uint32_t value) {
  value &= k24;
  if (r >= 0x60) {
    c->gpr[r & 15] = value;
    return;
  }
  switch (r) {
    // The 48-bit product is reached in halves: this number holds the upper 24 bits and 0x02 the
    // lower, and writing one half keeps the other.
    case 0x01: c->mul = (c->mul & k24) | uint64_t(value) << 24; break;
    case 0x02: c->mul = (c->mul & ~uint64_t(k24)) | value; break;
    case 0x03: c->mdr = value; break;
    case 0x08: c->rom_reg = value; break;
    case 0x0C: c->ram_reg = value; break;
    case 0x13: c->mar = value; break;
    case 0x1C: c->dpr = value; break;
    // Acts as a jump inside the current program page, without the two extra clocks of insn_jmp.
    case 0x20: c->pc = uint8_t(value); break;
    case 0x28: c->p = uint16_t(value & 0x7FFF); break;
    // The value passed in is ignored: the write takes its byte from mdr and its address from mar.
    case 0x2E: start_bus(c, false, c->rom_wait); break;
    case 0x2F: start_bus(c, false, c->ram_wait); break;
    default: break;
  }
}

// Data RAM is 3 KiB; addresses of the fourth KiB fold onto the third.
inline uint32_t data_ram_address(uint32_t address) {
  address &= 0xFFF;
  // 0xC00 becomes 0x800 and 0xFFF becomes 0xBFF, so the result stays below 3072 for any input.
  return address >= 3072 ? address - 1024 : address;
}

// Replaces one byte of ram_reg and keeps the other two, so three loads build a full word. With
// byte 1, 0x123456 and a stored 0xAB give 0x12AB56.
inline void insn_rdram(Cx4* c, uint32_t byte, uint32_t address) {
  uint32_t shift = byte * 8;
  c->ram_reg = (c->ram_reg & ~(0xFFu << shift)) | uint32_t(c->data_ram[data_ram_address(address)]) << shift;
}

inline void insn_wrram(Cx4* c, uint32_t byte, uint32_t address) {
  uint32_t offset = data_ram_address(address);
  c->data_ram[offset] = uint8_t(c->ram_reg >> (byte * 8));
  // The observer runs after the store and gets the folded offset along with the whole of ram_reg,
  // not just the byte stored.
  if (c->observer) c->observer(c->observer_user, c->instruction_address, offset, uint8_t(byte), c->ram_reg);
}

void report_unready(Cx4* c) {
  c->rdrom_unready_reported = 1;
  fputs(
      "[cx4] RDROM executed before the HG51B S169 data ROM was initialized —\n"
      "[cx4] every result derived from it will be wrong (reading zeros).\n"
      "[cx4] Call cx4_load_firmware() during cartridge initialization.\n",
      stderr);
}

// Callers pass ten bits, so index 0x3FF uses the last bit of rdrom_seen[15] and counter
// rdrom_block[3]. The statistics do not affect the value loaded, and a data ROM that is not ready
// is still read after the message.
inline void insn_rdrom(Cx4* c, uint32_t index) {
  if (!c->data_rom_ready && !c->rdrom_unready_reported) report_unready(c);
  c->rom_reg = c->data_rom[index] & k24;
  c->rdrom_reads++;
  c->rdrom_seen[index >> 6] |= uint64_t(1) << (index & 63);
  c->rdrom_block[index >> 8]++;
  // The first read sets both bounds. The flag is needed because 0 is itself a valid index.
  if (!c->rdrom_range_valid) {
    c->rdrom_lowest = c->rdrom_highest = index;
    c->rdrom_range_valid = 1;
  } else if (index < c->rdrom_lowest) {
    c->rdrom_lowest = index;
  } else if (index > c->rdrom_highest) {
    c->rdrom_highest = index;
  }
}

// With bit 9 set the jump also changes the program page; the new page is not loaded here but by
// cx4_cache on the next execute. A taken jump costs three clocks in all, one of them spent in
// execute.
inline void insn_jmp(Cx4* c, uint32_t w) {
  if (w & 0x200) c->pb = c->p;
  c->pc = uint8_t(w);
  spend(c, 2);
}

// Pushes the return address, then jumps. The push must come first because insn_jmp overwrites pc
// and pb. pb 2 with pc 0x10 is stored as 0x210. The stack holds eight entries, and a ninth nested
// call drops the oldest.
inline void insn_jsr(Cx4* c, uint32_t w) {
  for (int k = 7; k > 0; --k) c->stack[k] = c->stack[k - 1];
  c->stack[0] = uint32_t(c->pb) << 8 | c->pc;
  insn_jmp(c, w);
}

inline void insn_rts(Cx4* c) {
  uint32_t e = c->stack[0];
  for (int k = 0; k < 7; ++k) c->stack[k] = c->stack[k + 1];
  // Zeros move in from the bottom, so after eight returns without a call the next one goes to page
  // 0, index 0.
  c->stack[7] = 0;
  c->pb = uint16_t(e >> 8 & 0x7FFF);
  c->pc = uint8_t(e);
  spend(c, 2);
}

// Bit 0 of the instruction tells which flag value causes the skip. pc already points at the next
// instruction, so one more advance passes over it, which may also cross into the other page or
// halt.
inline void insn_skip(Cx4* c, uint8_t flag, uint32_t w) {
  if (flag == (w & 1)) {
    advance_pc(c);
    spend(c, 1);
  }
}

// Counts 25 to 31 mean no shift, while 24 is kept and empties the register in a logical shift.
// Only the low five bits matter, so 32 is also 0.
inline uint32_t shift_count(uint32_t n) {
  n &= 31;
  return n >= 25 ? 0 : n;
}

inline void execute(Cx4* c) {
  // Checked before each instruction, since a jump or return may have changed pb. If no page can be
  // loaded, the chip halts without counting an instruction.
  if (!cx4_cache(c)) {
    cx4_halt(c);
    return;
  }
  // Read only after cx4_cache, which may switch pages, and kept because advance_pc may switch
  // again.
  const uint8_t page = c->cache_page;
  const uint32_t w = c->cache[page][c->pc];
  if (c->observer) c->instruction_address = (c->page_address[page] + uint32_t(c->pc) * 2) & k24;
  // Advancing before the instruction acts lets jumps overwrite pc and calls push the right return
  // address. It also means that a jump in slot 0xFF of page 0 first goes through the page change.
  advance_pc(c);
  // Spent before the instruction acts, so an access it starts does not lose a clock to it.
  spend(c, 1);
  c->instructions++;

  static constexpr uint8_t kShift[4] = {0, 1, 8, 16};
  const uint32_t h = w >> 8, imm = w & 0xFF, r = w & 0x7F;
  // Accumulator as shifted for the arithmetic and logic cases: mode 2 turns 0x123456 into
  // 0x345600.
  const uint32_t as = (c->a << kShift[h & 3]) & k24;
  // The top six bits choose the operation and the next two its variant. Values without a case,
  // such as 0, only cost their clock.
  switch (w >> 10) {
    case 2: insn_jmp(c, w); break;
    case 3: if (c->z) insn_jmp(c, w); break;
    case 4: if (c->c) insn_jmp(c, w); break;
    case 5: if (c->n) insn_jmp(c, w); break;
    case 6: if (c->v) insn_jmp(c, w); break;
    case 7:
      // Spending exactly the remaining countdown makes spend complete the access, so after a read
      // mdr holds the byte.
      if (c->bus_enable) spend(c, c->bus_countdown);
      break;
    case 9: {
      static constexpr uint8_t Cx4::*kFlag[4] = {&Cx4::v, &Cx4::c, &Cx4::z, &Cx4::n};
      insn_skip(c, c->*kFlag[h & 3], w);
      break;
    }
    case 10: insn_jsr(c, w); break;
    case 11: if (c->z) insn_jsr(c, w); break;
    case 12: if (c->c) insn_jsr(c, w); break;
    case 13: if (c->n) insn_jsr(c, w); break;
    case 14: if (c->v) insn_jsr(c, w); break;
    case 15: insn_rts(c); break;
    case 16: c->mar = (c->mar + 1) & k24; break;
    // The four compares set flags and drop the difference. The first two subtract the accumulator
    // from the operand, the next two the other way round.
    case 18: alg_sub(c, read_register(c, r), as); break;
    case 19: alg_sub(c, imm, as); break;
    case 20: alg_sub(c, as, read_register(c, r)); break;
    case 21: alg_sub(c, as, imm); break;
    case 22:
      if (h == 0x59) {
        // Sign-extends the low byte, so 0x80 becomes 0xFFFF80; the next variant does the same from
        // 16 bits.
        c->a = uint32_t(int32_t(int8_t(c->a))) & k24;
        set_nz(c, c->a);
      } else if (h == 0x5A) {
        c->a = uint32_t(int32_t(int16_t(c->a))) & k24;
        set_nz(c, c->a);
      }
      break;
    case 24:
      switch (h & 3) {
        case 0: c->a = read_register(c, r) & k24; break;
        case 1: c->mdr = read_register(c, r) & k24; break;
        case 2: c->mar = read_register(c, r) & k24; break;
        default: c->p = uint16_t(c->gpr[w & 15] & 0x7FFF); break;
      }
      break;
    case 25:
      switch (h & 3) {
        case 0: c->a = imm; break;
        case 1: c->mdr = imm; break;
        case 2: c->mar = imm; break;
        default: c->p = uint16_t(imm); break;
      }
      break;
    // ram_reg has three bytes, so variant 3 names none of them and does nothing.
    case 26: if ((h & 3) != 3) insn_rdram(c, h & 3, c->a); break;
    case 27: if ((h & 3) != 3) insn_rdram(c, h & 3, imm + c->dpr); break;
    case 28: insn_rdrom(c, c->a & 0x3FF); break;
    case 29: insn_rdrom(c, w & 0x3FF); break;
    case 31:
      // The two halves of p are loaded separately: 0x1234 takes 0x34 through this variant and 0x12
      // through the next.
      if (h == 0x7C) c->p = uint16_t((c->p & 0x7F00) | imm);
      else if (h == 0x7D) c->p = uint16_t((c->p & 0xFF) | (imm & 0x7F) << 8);
      break;
    case 32: c->a = alg_add(c, as, read_register(c, r)); break;
    case 33: c->a = alg_add(c, as, imm); break;
    case 34: c->a = alg_sub(c, read_register(c, r), as); break;
    case 35: c->a = alg_sub(c, imm, as); break;
    case 36: c->a = alg_sub(c, as, read_register(c, r)); break;
    case 37: c->a = alg_sub(c, as, imm); break;
    case 38: {
      int64_t product = int64_t(int32_t(sext24(c->a))) * int64_t(int32_t(sext24(read_register(c, r) & k24)));
      // Keeps 48 bits of the signed product: -1 times 2 leaves 0xFFFFFF in the upper half and
      // 0xFFFFFE in the lower. Multiplying leaves the flags alone.
      c->mul = uint64_t(product) & 0xFFFFFFFFFFFFull;
      break;
    }
    case 39: {
      // The immediate is unsigned, 0 to 255; only the accumulator carries a sign.
      int64_t product = int64_t(int32_t(sext24(c->a))) * int64_t(imm);
      c->mul = uint64_t(product) & 0xFFFFFFFFFFFFull;
      break;
    }
    // Inverting the operand sets bits above 23, which the mask removes before set_nz sees them.
    // The logic and shift cases change n and z but not c or v.
    case 40: c->a = (as ^ ~read_register(c, r)) & k24; set_nz(c, c->a); break;
    case 41: c->a = (as ^ ~imm) & k24; set_nz(c, c->a); break;
    case 42: c->a = (as ^ read_register(c, r)) & k24; set_nz(c, c->a); break;
    case 43: c->a = as ^ imm; set_nz(c, c->a); break;
    case 44: c->a = as & read_register(c, r); set_nz(c, c->a); break;
    case 45: c->a = as & imm; set_nz(c, c->a); break;
    case 46: c->a = (as | read_register(c, r)) & k24; set_nz(c, c->a); break;
    case 47: c->a = as | imm; set_nz(c, c->a); break;
    case 48: c->a >>= shift_count(read_register(c, r)); set_nz(c, c->a); break;
    case 49: c->a >>= shift_count(w); set_nz(c, c->a); break;
    case 50: c->a = alg_asr(c->a, shift_count(read_register(c, r))); set_nz(c, c->a); break;
    case 51: c->a = alg_asr(c->a, shift_count(w)); set_nz(c, c->a); break;
    case 52: c->a = alg_ror(c->a, shift_count(read_register(c, r))); set_nz(c, c->a); break;
    case 53: c->a = alg_ror(c->a, shift_count(w)); set_nz(c, c->a); break;
    case 54: c->a = (c->a << shift_count(read_register(c, r))) & k24; set_nz(c, c->a); break;
    case 55: c->a = (c->a << shift_count(w)) & k24; set_nz(c, c->a); break;
    case 56:
      if (h == 0xE0) write_register(c, r, c->a);
      else if (h == 0xE1) write_register(c, r, c->mdr);
      break;
    case 58: if ((h & 3) != 3) insn_wrram(c, h & 3, c->a); break;
    case 59: if ((h & 3) != 3) insn_wrram(c, h & 3, imm + c->dpr); break;
    case 60: {
      uint32_t t = c->a;
      c->a = c->gpr[w & 15];
      c->gpr[w & 15] = t;
      break;
    }
    case 62: c->a = c->p = c->ram_reg = c->dpr = 0; break;
    case 63: cx4_halt(c); break;
    default: break;
  }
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
  // ROM has already claimed offsets from 0x8000 in these banks, so the chip's own registers are
  // reached at $6000-$7FFF.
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

// One clock plus the wait states of the area, the same length that start_bus gives a background
// access.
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
  // Makes the program page pb current, loading it if needed. A page is 256 two-byte instructions,
  // so base 0x8000 and pb 2 give 0x8400. Returns false only when neither cache page holds that
  // address and both are locked.
  const uint32_t address = (c->cache_base + uint32_t(c->pb) * 512) & k24;
  const uint8_t page = c->cache_page;
  if (c->page_address[page] == address) return true;
  if (c->page_address[page ^ 1] == address) {
    c->cache_page = page ^ 1;
    return true;
  }
  // Loads into the page not in use, falling back to the current one when the other is locked.
  const uint8_t chosen = c->page_lock[page ^ 1] ? page : uint8_t(page ^ 1);
  if (c->page_lock[chosen]) return false;
  c->cache_page = chosen;
  c->page_address[chosen] = address;
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t at = (address + i * 2) & k24;
    // Charged once per two-byte instruction, so with three wait states a full load costs 1024
    // clocks. A pending bus access moves along meanwhile.
    spend(c, cx4_access_time(c, at));
    c->cache[chosen][i] = uint16_t(cx4_bus_read(c, at) | cx4_bus_read(c, (at + 1) & k24) << 8);
  }
  return true;
}

void cx4_dma(Cx4* c) {
  // Copies the whole block in one go, even if the budget runs far below zero. A length of 0 just
  // clears the request.
  for (uint32_t i = 0; i < c->dma_length; ++i) {
    uint32_t source = (c->dma_source + i) & k24, target = (c->dma_target + i) & k24;
    Area from = area_of(source), to = area_of(target);
    // Tested for each byte, so bytes copied before a clash stay copied and dma_enable stays set.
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

// Only sets flags: the instruction in progress finishes, and cx4_run sees halt before the next
// one.
void cx4_halt(Cx4* c) {
  c->halt = 1;
  if (!c->irq_disable) {
    c->i = 1;
    c->irq_line = 1;
  }
}

// Steps one instruction without looking at the budget or the halt flag.
void cx4_execute(Cx4* c) { execute(c); }

// ---------------------------------------------------------------------------
// Clock

void cx4_run(Cx4* c, uint64_t max_iterations) {
  const uint64_t instructions_before = c->instructions;
  uint64_t n = 0;
  while (c->budget > 0 && n < max_iterations) {
    if (!(c->halt | c->lock | c->suspend_enable | c->cache_enable | c->dma_enable)) {
      ++n;
      execute(c);
      continue;
    }
    // A suspend with duration 0 has no end of its own, so it waits like a lock.
    const bool waiting = c->lock || (c->suspend_enable && c->suspend_duration == 0);
    const bool idle = !c->lock && !c->suspend_enable && !c->cache_enable && !c->dma_enable;  // halted
    if ((waiting || idle) && !c->bus_enable) {
      // Nothing inside the chip can end this wait: the rest of the budget
      // passes in one step, as clock-by-clock iterations would.
      uint64_t left = uint64_t(c->budget);
      uint64_t room = max_iterations - n;
      uint64_t steps = left < room ? left : room;
      // Skipped clocks count as iterations too, so the limit works as if they had been stepped one
      // by one.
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
      // The result is not needed: if both pages are locked, the request is dropped.
      cx4_cache(c);
      c->cache_enable = 0;
    } else if (c->dma_enable) {
      cx4_dma(c);
    } else {
      spend(c, 1);  // halted with a bus access pending
    }
  }
  // Running out of iterations with budget left throws the remaining clocks away, so they are not
  // carried into the next sync.
  if (c->budget > 0 && n >= max_iterations) {
    if (!s_guard_reported) {
      s_guard_reported = true;
      fputs("[cx4] sync guard tripped — DSP is not converging\n", stderr);
    }
    c->budget = 0;
  }
  s_cx4_instructions += c->instructions - instructions_before;
}

void cx4_sync(Cx4* c, uint64_t master_clock) {
  // A call that comes back from inside cx4_run must not start a second run on the same chip.
  if (!c || c->in_sync) return;
  // A clock that moves backwards only resets the position; the budget and the fraction are kept.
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
  // Caps the budget at INT64_MAX - 4096, which leaves room for the 4096 added to the iteration
  // limit below.
  const uint64_t room = uint64_t(INT64_MAX - 4096) - (c->budget > 0 ? uint64_t(c->budget) : 0);
  c->budget += int64_t(clocks < room ? clocks : room);
  if (c->budget <= 0) return;
  // A halted chip with nothing pending drops its clocks; otherwise they would pile up and all run
  // at once when it is started.
  if (c->halt && !c->lock && !c->suspend_enable && !c->cache_enable && !c->dma_enable && !c->bus_enable) {
    c->budget = 0;
    return;
  }
  c->in_sync = 1;
  cx4_run(c, uint64_t(c->budget) + 4096);
  c->in_sync = 0;
}

uint64_t cx4_interpreted_instructions() { return s_cx4_instructions; }
