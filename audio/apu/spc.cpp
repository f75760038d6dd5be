/*
 * Interprets SPC700 code one whole instruction at a time against the APU's memory. run_one clears
 * the per-instruction bookkeeping, fetch_and_execute gets the opcode, and execute decodes it
 * through addressing helpers that end in rd and wr. Those two number the accesses; opcode and
 * number together select a cycle offset, which goes into access_cycle before the APU's own read or
 * write is called, so the order of accesses in each case is part of the timing. Bursts move
 * apu->spc_cycles to each instruction's start and put it back afterwards. Probes and dry steps run
 * the same code with probe_mode set. Counters and the trace ring are shared by all processors.
 */
#include "audio/apu/spc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "audio/apu/apu.h"
#include "runtime/force_inline.h"

// Published base cycles per opcode (generated once from the hardware table).
const uint8_t kSpcCycles[256] = {
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 4, 6, 8,   // 0_
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 6, 5, 2, 2, 4, 6,   // 1_
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 4, 5, 4,   // 2_
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 6, 5, 2, 2, 3, 8,   // 3_
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 4, 6, 6,   // 4_
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 4, 5, 2, 2, 4, 3,   // 5_
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 4, 5, 5,   // 6_
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 3, 6,   // 7_
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 2, 4, 5,   // 8_
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 12, 5,  // 9_
    3, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 2, 4, 4,   // A_
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 3, 4,   // B_
    3, 8, 4, 5, 4, 5, 4, 7, 2, 5, 6, 4, 5, 2, 4, 9,   // C_
    2, 8, 4, 5, 5, 6, 6, 7, 4, 5, 5, 5, 2, 2, 6, 3,   // D_
    2, 8, 4, 5, 3, 4, 3, 6, 2, 4, 5, 3, 4, 3, 4, 3,   // E_
    2, 8, 4, 5, 4, 5, 5, 6, 3, 4, 5, 4, 2, 2, 4, 3,   // F_
};

namespace {

// Cycle offsets of accesses 0-7, by access pattern.
constexpr uint8_t kAccessCycle[18][8] = {
    {0, 1, 2, 3, 4, 5, 6, 7}, {0, 3, 4, 6, 7, 0, 0, 0}, {0, 1, 2, 4, 0, 0, 0, 0}, {0, 2, 0, 0, 0, 0, 0, 0},
    {0, 1, 3, 4, 5, 0, 0, 0}, {0, 1, 2, 3, 5, 0, 0, 0}, {0, 2, 3, 4, 6, 7, 0, 0}, {0, 1, 3, 0, 0, 0, 0, 0},
    {0, 2, 3, 4, 0, 0, 0, 0}, {0, 1, 3, 4, 0, 0, 0, 0}, {0, 1, 2, 4, 5, 0, 0, 0}, {0, 3, 4, 0, 0, 0, 0, 0},
    {0, 2, 3, 0, 0, 0, 0, 0}, {0, 3, 4, 5, 0, 0, 0, 0}, {0, 3, 0, 0, 0, 0, 0, 0}, {0, 1, 3, 4, 5, 6, 0, 0},
    {0, 1, 2, 3, 5, 6, 0, 0}, {0, 1, 3, 5, 0, 0, 0, 0},
};

// Access pattern of each opcode. The [d]+Y reads ($x7, x odd) idle before
// their pointer, as [d+X] does, not after it.
constexpr uint8_t kAccessRow[256] = {
    0, 1, 0, 2, 0, 0, 3, 4, 0, 0, 0, 0, 0, 3, 5, 6,    // 0_
    0, 1, 0, 2, 7, 2, 2, 4, 0, 8, 0, 9, 0, 0, 0, 10,   // 1_
    0, 1, 0, 2, 0, 0, 3, 4, 0, 0, 0, 0, 0, 3, 2, 0,    // 2_
    0, 1, 0, 2, 7, 2, 2, 4, 0, 8, 0, 9, 0, 0, 0, 10,   // 3_
    0, 1, 0, 2, 0, 0, 3, 4, 0, 0, 0, 0, 0, 3, 5, 9,    // 4_
    0, 1, 0, 2, 7, 2, 2, 4, 0, 8, 0, 9, 0, 0, 0, 0,    // 5_
    0, 1, 0, 2, 0, 0, 3, 4, 0, 0, 0, 0, 0, 3, 0, 11,   // 6_
    0, 1, 0, 2, 7, 2, 2, 4, 0, 12, 2, 9, 0, 0, 0, 13,  // 7_
    0, 1, 0, 2, 0, 0, 3, 4, 0, 0, 0, 0, 0, 0, 14, 0,   // 8_
    0, 1, 0, 2, 7, 2, 2, 4, 0, 8, 2, 9, 0, 0, 0, 0,    // 9_
    0, 1, 0, 2, 0, 0, 3, 4, 0, 0, 0, 0, 0, 0, 14, 14,  // A_
    0, 1, 0, 2, 7, 2, 2, 4, 0, 8, 2, 9, 0, 0, 0, 3,    // B_
    0, 1, 0, 2, 0, 0, 12, 15, 0, 0, 5, 0, 0, 0, 14, 0, // C_
    0, 1, 0, 2, 9, 10, 10, 16, 0, 9, 0, 9, 0, 0, 17, 0,// D_
    0, 1, 0, 2, 0, 0, 3, 4, 0, 0, 0, 0, 0, 0, 14, 0,   // E_
    0, 1, 0, 2, 7, 2, 2, 4, 0, 7, 0, 7, 0, 0, 14, 0,   // F_
};

// The two tables above joined into one, so that an access costs a single lookup by opcode and
// access number.
struct OffsetTable {
  uint8_t v[256][8];
};

constexpr OffsetTable build_offsets() {
  OffsetTable t{};
  // Opcode $01 has pattern 1, {0, 3, 4, 6, 7}: fetch on cycle 0, the two pushes on 3 and 4, the
  // two vector reads on 6 and 7. The zeros that fill a row stand for accesses the pattern does not
  // have.
  for (int op = 0; op < 256; ++op)
    for (int k = 0; k < 8; ++k) t.v[op][k] = kAccessCycle[kAccessRow[op]][k];
  return t;
}

constexpr OffsetTable kOffsets = build_offsets();

// Opcodes that read the byte after them and drop it, on cycle 1 (one-byte
// instructions, and DBNZ Y before its operand): bit n of row h is opcode $hn.
constexpr uint16_t kDummyNextRows[16] = {
    0xA043,  // 0_
    0x3202,  // 1_
    0x2043,  // 2_
    0x3202,  // 3_
    0x2043,  // 4_
    0x3202,  // 5_
    0xA043,  // 6_
    0xB202,  // 7_
    0x4043,  // 8_
    0xF202,  // 9_
    0xC043,  // A_
    0xF202,  // B_
    0xC043,  // C_
    0xB002,  // D_
    0xE043,  // E_
    0xF002,  // F_
};

struct DummyTable {
  bool v[256];
};

constexpr DummyTable build_dummies() {
  DummyTable t{};
  // The high nibble picks the row and the low nibble the bit: for $8E, 0x4043 >> 14 is 1, so the
  // byte after it is read and dropped; for $8D bit 13 is 0, because its next byte is a real
  // operand.
  for (int op = 0; op < 256; ++op) t.v[op] = (kDummyNextRows[op >> 4] >> (op & 15)) & 1;
  return t;
}

constexpr DummyTable kDummyNext = build_dummies();

// Instructions run by run_one plus those reported through spc_countInstructions. Probes have their
// own counter below, and dry steps enter neither.
uint64_t s_spc_instructions = 0;
uint64_t s_spc_probe_instructions = 0;

// Instruction trace ring (VARLUNE_SPC_TRACE), printed when the processor halts.
constexpr uint32_t kTraceSlots = 65536;
// -1 until the environment has been looked at, then 0 or 1 for the rest of the process.
int s_trace_on = -1;
uint16_t* s_spc_trace_pc = nullptr;
uint8_t* s_spc_trace_op = nullptr;
// Slot the next record goes to; the count below stops growing at kTraceSlots, from where new
// records replace the oldest.
uint32_t s_spc_trace_head = 0;
uint32_t s_spc_trace_count = 0;

// The presence of the variable is enough, whatever its value. The buffers exist only after this
// has returned true, so trace_record must not be called before that.
bool trace_on() {
  if (s_trace_on < 0) {
    s_trace_on = getenv("VARLUNE_SPC_TRACE") ? 1 : 0;
    if (s_trace_on) {
      s_spc_trace_pc = new uint16_t[kTraceSlots];
      s_spc_trace_op = new uint8_t[kTraceSlots];
    }
  }
  return s_trace_on == 1;
}

void trace_record(uint16_t pc, uint8_t op) {
  s_spc_trace_pc[s_spc_trace_head] = pc;
  s_spc_trace_op[s_spc_trace_head] = op;
  // The mask works as a wrap only because kTraceSlots is a power of two: 65535 + 1 becomes 0.
  s_spc_trace_head = (s_spc_trace_head + 1) & (kTraceSlots - 1);
  if (s_spc_trace_count < kTraceSlots) ++s_spc_trace_count;
}

void trace_halt(const Spc* s) {
  const char* name = s->opcode == 0xEF ? "SLEEP" : s->opcode == 0xFF ? "STOP" : "other";
  fprintf(stderr, "[spc] HALT at pc=%04x opcode=%02x (%s) after %u traced insns\n", s->op_pc, s->opcode, name,
          s_spc_trace_count);
  // Steps back from the head to the oldest record. The unsigned subtraction may wrap and the mask
  // corrects it: with head 10 and a full ring, (10 - 65536) & 65535 is 10, the slot that would be
  // overwritten next.
  uint32_t at = (s_spc_trace_head - s_spc_trace_count) & (kTraceSlots - 1);
  for (uint32_t k = 0; k < s_spc_trace_count; ++k, at = (at + 1) & (kTraceSlots - 1))
    fprintf(stderr, "[spc] %04x: %02x\n", s_spc_trace_pc[at], s_spc_trace_op[at]);
  // Dropping the count makes a later halt print only what ran after this one; the head can stay
  // where it is.
  s_spc_trace_count = 0;
}

// ---- Memory accesses ----

#define SPC_INLINE GORVASH_FORCE_INLINE

// Rows hold eight offsets, so a higher access number stands for itself instead of reading past the
// row. s->opcode must be set before the first call.
SPC_INLINE uint8_t offset_of(const Spc* s, uint8_t k) { return k < 8 ? kOffsets.v[s->opcode][k] : k; }

// Plain RAM and the boot ROM need nothing caught up; $F0-$FF and the per-clock
// S-DSP take the APU's path.
SPC_INLINE bool plain(const Apu* apu, uint16_t adr) { return (adr & 0xFFF0) != 0x00F0 && !apu->dsp_per_clock; }

SPC_INLINE uint8_t memory(const Apu* apu, uint16_t adr) {
  // The boot ROM covers $FFC0-$FFFF for reads only; wr stores to the RAM beneath it.
  return adr >= 0xFFC0 && apu->rom_readable ? kApuBootRom[adr - 0xFFC0] : apu->ram[adr];
}

// Only the APU's path needs the access's cycle offset at once; `access_cycle`
// is brought up to date at the end of the instruction.
SPC_INLINE uint8_t rd(Spc* s, uint16_t adr) {
  // The number is used up on the plain path too. In MOV A,dp ($E4) the fetch and the operand
  // usually come from RAM as accesses 0 and 1, yet a data read from $F4 must still be access 2 to
  // get cycle 2.
  const uint8_t k = s->access_index++;
  Apu* apu = s->apu;
  if (plain(apu, adr)) return memory(apu, adr);
  s->access_cycle = offset_of(s, k);
  return apu_cpuRead(apu, adr);
}

SPC_INLINE void wr(Spc* s, uint16_t adr, uint8_t v) {
  const uint8_t k = s->access_index++;
  Apu* apu = s->apu;
  // In probe mode RAM is not written here and the access goes to apu_cpuWrite instead:
  // spc_probePortCycle puts back only its copy of the processor, which does not hold RAM.
  if (plain(apu, adr) && !s->probe_mode) {
    apu->ram[adr] = v;
    return;
  }
  s->access_cycle = offset_of(s, k);
  apu_cpuWrite(apu, adr, v);
}

// A read whose value is dropped, at a fixed cycle outside the numbered
// accesses; only the registers at $F0-$FF and the per-clock S-DSP see it.
SPC_INLINE void dummy_rd(Spc* s, uint16_t adr, uint8_t cycle) {
  Apu* apu = s->apu;
  if (plain(apu, adr)) return;
  // access_index is left alone, so the numbered accesses that follow keep their places in the
  // opcode's row.
  s->access_cycle = cycle;
  apu_cpuRead(apu, adr);
}

SPC_INLINE uint8_t imm(Spc* s) { return rd(s, s->pc++); }
SPC_INLINE uint16_t imm16(Spc* s) {
  // The low byte is read in a statement of its own because C++ does not fix the order in which the
  // two sides of | are evaluated. The other word reads below do the same.
  uint8_t lo = imm(s);
  return uint16_t(lo | imm(s) << 8);
}
// Only the low eight bits of d count, so indexing wraps inside the page chosen by P: with P set,
// operand $F8 plus X = $10 gives $0108, not $0208.
SPC_INLINE uint16_t dp(const Spc* s, unsigned d) { return uint16_t((s->p ? 0x100 : 0) | (d & 0xFF)); }

// SP points at the next free byte, so push uses it and then decrements, while pull increments
// first. It is eight bits wide and wraps inside $0100-$01FF.
SPC_INLINE void push(Spc* s, uint8_t v) { wr(s, uint16_t(0x100 | s->sp--), v); }
SPC_INLINE uint8_t pull(Spc* s) { return rd(s, uint16_t(0x100 | ++s->sp)); }

// ---- Addressing modes: the address of the operand ----

SPC_INLINE uint16_t ea_dp(Spc* s) { return dp(s, imm(s)); }
SPC_INLINE uint16_t ea_dpx(Spc* s) { return dp(s, imm(s) + s->x); }
SPC_INLINE uint16_t ea_dpy(Spc* s) { return dp(s, imm(s) + s->y); }
SPC_INLINE uint16_t ea_abs(Spc* s) { return imm16(s); }
SPC_INLINE uint16_t ea_absx(Spc* s) { return uint16_t(imm16(s) + s->x); }
SPC_INLINE uint16_t ea_absy(Spc* s) { return uint16_t(imm16(s) + s->y); }
SPC_INLINE uint16_t ea_idx(Spc* s) {  // [dp+X]
  // X is added to the operand before the pointer is read, and the sum is cut to eight bits. A
  // pointer at $FF takes its high byte from $00 of the same page, since dp wraps d + 1.
  uint8_t d = uint8_t(imm(s) + s->x);
  uint8_t lo = rd(s, dp(s, d));
  return uint16_t(lo | rd(s, dp(s, d + 1)) << 8);
}
SPC_INLINE uint16_t ea_idy(Spc* s) {  // [dp]+Y
  uint8_t d = imm(s);
  uint8_t lo = rd(s, dp(s, d));
  // Y is added to the complete pointer and carries into its high byte: pointer $12F0 with Y = $20
  // gives $1310.
  return uint16_t((lo | rd(s, dp(s, d + 1)) << 8) + s->y);
}

// ---- Operations ----

SPC_INLINE uint8_t nz(Spc* s, uint8_t v) {
  // The flags are bools, so a non-zero mask result is stored as 1. spc_getFlags and the rotates
  // shift flags and depend on that.
  s->n = v & 0x80;
  s->z = v == 0;
  return v;
}

enum AluOp { kOr, kAnd, kEor, kCmp, kAdc, kSbc };

// Example: $7F + $01 with C clear gives r = $80. C stays clear, H is set by the carry out of bit
// 3, and V is set because two operands with bit 7 clear gave a result with bit 7 set.
SPC_INLINE uint8_t adc(Spc* s, uint8_t a, uint8_t b) {
  unsigned r = a + b + s->c;
  s->c = r > 0xFF;
  s->h = ((a ^ b ^ r) & 0x10) != 0;
  s->v = (~(a ^ b) & (a ^ r) & 0x80) != 0;
  return nz(s, uint8_t(r));
}

template <AluOp Op>
SPC_INLINE uint8_t alu(Spc* s, uint8_t a, uint8_t b) {
  switch (Op) {
    case kOr: return nz(s, a | b);
    case kAnd: return nz(s, a & b);
    case kEor: return nz(s, a ^ b);
    case kCmp:
      // C means "no borrow", so equal operands set it. Returning a lets alu_family assign the
      // result to A in a compare without changing it.
      s->c = a >= b;
      nz(s, uint8_t(a - b));
      return a;
    case kAdc: return adc(s, a, b);
    // Subtraction adds the complement, with C as "no borrow": $50 - $10 with C set is $50 + $EF +
    // 1 = $140, giving $40 and C set.
    case kSbc: return adc(s, a, uint8_t(~b));
  }
  return a;
}

// One family of ALU opcodes: base + $04-$09 and + $14-$19.
template <AluOp Op>
SPC_INLINE void alu_family(Spc* s, uint8_t low) {
  switch (low) {
    case 0x04: s->a = alu<Op>(s, s->a, rd(s, ea_dp(s))); break;
    case 0x05: s->a = alu<Op>(s, s->a, rd(s, ea_abs(s))); break;
    case 0x06: s->a = alu<Op>(s, s->a, rd(s, dp(s, s->x))); break;
    case 0x07: s->a = alu<Op>(s, s->a, rd(s, ea_idx(s))); break;
    case 0x08: s->a = alu<Op>(s, s->a, imm(s)); break;
    // The source byte comes first in the code, then the destination. Separate statements keep the
    // reads in that order, which the access numbers depend on.
    case 0x09: {  // dd, ds
      uint8_t src = rd(s, ea_dp(s));
      uint16_t adr = ea_dp(s);
      uint8_t r = alu<Op>(s, rd(s, adr), src);
      // A compare makes no write access at all; writing the old value back would be visible at a
      // register.
      if (Op != kCmp) wr(s, adr, r);
      break;
    }
    case 0x14: s->a = alu<Op>(s, s->a, rd(s, ea_dpx(s))); break;
    case 0x15: s->a = alu<Op>(s, s->a, rd(s, ea_absx(s))); break;
    case 0x16: s->a = alu<Op>(s, s->a, rd(s, ea_absy(s))); break;
    case 0x17: s->a = alu<Op>(s, s->a, rd(s, ea_idy(s))); break;
    case 0x18: {  // dp, #imm
      uint8_t src = imm(s);
      uint16_t adr = ea_dp(s);
      uint8_t r = alu<Op>(s, rd(s, adr), src);
      if (Op != kCmp) wr(s, adr, r);
      break;
    }
    case 0x19: {  // (X), (Y)
      uint8_t src = rd(s, dp(s, s->y));
      uint16_t adr = dp(s, s->x);
      uint8_t r = alu<Op>(s, rd(s, adr), src);
      if (Op != kCmp) wr(s, adr, r);
      break;
    }
  }
}

enum ShiftOp { kAsl, kRol, kLsr, kRor, kDec, kInc };

template <ShiftOp Op>
SPC_INLINE uint8_t shift(Spc* s, uint8_t v) {
  switch (Op) {
    case kAsl: s->c = v & 0x80; return nz(s, uint8_t(v << 1));
    case kRol: {
      uint8_t r = uint8_t(v << 1 | s->c);
      // C is replaced only after r has taken the old one in: $80 with C set rotates to $01 and
      // leaves C set. kRor below does the same at the other end.
      s->c = v & 0x80;
      return nz(s, r);
    }
    case kLsr: s->c = v & 1; return nz(s, v >> 1);
    case kRor: {
      uint8_t r = uint8_t(v >> 1 | s->c << 7);
      s->c = v & 1;
      return nz(s, r);
    }
    // Decrement and increment leave C as it was.
    case kDec: return nz(s, uint8_t(v - 1));
    case kInc: return nz(s, uint8_t(v + 1));
  }
  return v;
}

template <ShiftOp Op>
SPC_INLINE void modify(Spc* s, uint16_t adr) {
  wr(s, adr, shift<Op>(s, rd(s, adr)));
}

SPC_INLINE void branch(Spc* s, bool taken) {
  // The offset byte is consumed whether or not the branch is taken, and counts from the address
  // after it: at $0200 an offset of $FE leads back to $0200.
  int8_t rel = int8_t(imm(s));
  if (taken) {
    s->pc = uint16_t(s->pc + rel);
    // Adds to the base cycles, which fetch_and_execute must therefore store before it calls
    // execute.
    s->op_cycles += 2;
  }
}

// m.b operand: 13-bit address and 3-bit bit number.
struct MemBit {
  uint16_t adr;
  uint8_t bit;
};
SPC_INLINE MemBit membit(Spc* s) {
  uint16_t w = imm16(s);
  // Example: operand $A123 names bit 5 of address $0123. Thirteen bits limit these operands to
  // $0000-$1FFF.
  return {uint16_t(w & 0x1FFF), uint8_t(w >> 13)};
}
SPC_INLINE bool read_bit(Spc* s, MemBit m) { return (rd(s, m.adr) >> m.bit) & 1; }

SPC_INLINE void call(Spc* s, uint16_t target) {
  // High byte first, so that a return can pull the low byte first. The caller has already read the
  // operand, so pc is the address of the next instruction.
  push(s, uint8_t(s->pc >> 8));
  push(s, uint8_t(s->pc));
  s->pc = target;
}

SPC_INLINE uint16_t read_vector(Spc* s, uint16_t at) {
  uint8_t lo = rd(s, at);
  return uint16_t(lo | rd(s, uint16_t(at + 1)) << 8);
}

// YA plus or minus a word; the half carry comes from bit 11.
SPC_INLINE void addw(Spc* s, uint16_t w, bool subtract) {
  unsigned ya = unsigned(s->y) << 8 | s->a;
  // Subtraction adds the complement plus a constant 1, so the incoming C plays no part: YA = $1000
  // minus $0001 is $1000 + $FFFE + 1 = $10FFF, giving $0FFF with C set and H clear.
  unsigned b = subtract ? (~w & 0xFFFF) : w;
  unsigned r = ya + b + (subtract ? 1 : 0);
  s->c = r > 0xFFFF;
  s->h = ((ya ^ b ^ r) & 0x1000) != 0;
  s->v = (~(ya ^ b) & (ya ^ r) & 0x8000) != 0;
  s->a = uint8_t(r);
  s->y = uint8_t(r >> 8);
  s->n = r & 0x8000;
  s->z = (r & 0xFFFF) == 0;
}

SPC_INLINE uint16_t read_word_dp(Spc* s, uint8_t d) {
  uint8_t lo = rd(s, dp(s, d));
  return uint16_t(lo | rd(s, dp(s, d + 1)) << 8);
}

// The hardware's nine shift-compare-subtract steps on the 17-bit Y:A.
SPC_INLINE void divide(Spc* s) {
  s->h = (s->y & 15) >= (s->x & 15);
  // Example: YA = 7, X = 2, so x = $400. Seven shifts give $380; the eighth gives $700, which
  // becomes $701 and then $301; the ninth gives $602, $603 and then $203. A = 3 is the quotient
  // and Y = $203 >> 9 = 1 the remainder.
  uint32_t yva = uint32_t(s->y) << 8 | s->a;
  const uint32_t x = uint32_t(s->x) << 9;
  for (int step = 0; step < 9; ++step) {
    yva <<= 1;
    // The bit shifted out at the top comes back in at bit 0, keeping the value at 17 bits.
    if (yva & 0x20000) yva = (yva & 0x1FFFF) | 1;
    // Bit 0 then decides the subtraction and stays behind as the quotient bit. x has its low nine
    // bits clear, so subtracting it does not disturb the quotient bits gathered so far.
    if (yva >= x) yva ^= 1;
    if (yva & 1) yva = (yva - x) & 0x1FFFF;
  }
  // The ninth quotient bit: V is set when the quotient does not fit in A. N and Z follow the eight
  // bits that do.
  s->v = (yva >> 8) & 1;
  s->a = nz(s, uint8_t(yva));
  s->y = uint8_t(yva >> 9);
}

SPC_INLINE void execute(Spc* s, uint8_t op) {
  switch (op) {
    // ALU families.
#define ALU_CASES(base, Op)                                  \
  case base + 0x04: alu_family<Op>(s, 0x04); break;          \
  case base + 0x05: alu_family<Op>(s, 0x05); break;          \
  case base + 0x06: alu_family<Op>(s, 0x06); break;          \
  case base + 0x07: alu_family<Op>(s, 0x07); break;          \
  case base + 0x08: alu_family<Op>(s, 0x08); break;          \
  case base + 0x09: alu_family<Op>(s, 0x09); break;          \
  case base + 0x14: alu_family<Op>(s, 0x14); break;          \
  case base + 0x15: alu_family<Op>(s, 0x15); break;          \
  case base + 0x16: alu_family<Op>(s, 0x16); break;          \
  case base + 0x17: alu_family<Op>(s, 0x17); break;          \
  case base + 0x18: alu_family<Op>(s, 0x18); break;          \
  case base + 0x19: alu_family<Op>(s, 0x19); break;
    ALU_CASES(0x00, kOr)
    ALU_CASES(0x20, kAnd)
    ALU_CASES(0x40, kEor)
    ALU_CASES(0x60, kCmp)
    ALU_CASES(0x80, kAdc)
    ALU_CASES(0xA0, kSbc)
#undef ALU_CASES

    // Shifts, rotates, increments and decrements.
    case 0x0B: modify<kAsl>(s, ea_dp(s)); break;
    case 0x0C: modify<kAsl>(s, ea_abs(s)); break;
    case 0x1B: modify<kAsl>(s, ea_dpx(s)); break;
    case 0x1C: s->a = shift<kAsl>(s, s->a); break;
    case 0x2B: modify<kRol>(s, ea_dp(s)); break;
    case 0x2C: modify<kRol>(s, ea_abs(s)); break;
    case 0x3B: modify<kRol>(s, ea_dpx(s)); break;
    case 0x3C: s->a = shift<kRol>(s, s->a); break;
    case 0x4B: modify<kLsr>(s, ea_dp(s)); break;
    case 0x4C: modify<kLsr>(s, ea_abs(s)); break;
    case 0x5B: modify<kLsr>(s, ea_dpx(s)); break;
    case 0x5C: s->a = shift<kLsr>(s, s->a); break;
    case 0x6B: modify<kRor>(s, ea_dp(s)); break;
    case 0x6C: modify<kRor>(s, ea_abs(s)); break;
    case 0x7B: modify<kRor>(s, ea_dpx(s)); break;
    case 0x7C: s->a = shift<kRor>(s, s->a); break;
    case 0x8B: modify<kDec>(s, ea_dp(s)); break;
    case 0x8C: modify<kDec>(s, ea_abs(s)); break;
    case 0x9B: modify<kDec>(s, ea_dpx(s)); break;
    case 0x9C: s->a = shift<kDec>(s, s->a); break;
    case 0xAB: modify<kInc>(s, ea_dp(s)); break;
    case 0xAC: modify<kInc>(s, ea_abs(s)); break;
    case 0xBB: modify<kInc>(s, ea_dpx(s)); break;
    case 0xBC: s->a = shift<kInc>(s, s->a); break;
    case 0x1D: s->x = shift<kDec>(s, s->x); break;
    case 0x3D: s->x = shift<kInc>(s, s->x); break;
    case 0xDC: s->y = shift<kDec>(s, s->y); break;
    case 0xFC: s->y = shift<kInc>(s, s->y); break;

    // Loads.
    case 0xE4: s->a = nz(s, rd(s, ea_dp(s))); break;
    case 0xE5: s->a = nz(s, rd(s, ea_abs(s))); break;
    case 0xE6: s->a = nz(s, rd(s, dp(s, s->x))); break;
    case 0xE7: s->a = nz(s, rd(s, ea_idx(s))); break;
    case 0xE8: s->a = nz(s, imm(s)); break;
    case 0xF4: s->a = nz(s, rd(s, ea_dpx(s))); break;
    case 0xF5: s->a = nz(s, rd(s, ea_absx(s))); break;
    case 0xF6: s->a = nz(s, rd(s, ea_absy(s))); break;
    case 0xF7: s->a = nz(s, rd(s, ea_idy(s))); break;
    // The address uses X before the increment, and X wraps from $FF to $00. N and Z describe the
    // loaded byte, not X.
    case 0xBF: s->a = nz(s, rd(s, dp(s, s->x++))); break;
    case 0xF8: s->x = nz(s, rd(s, ea_dp(s))); break;
    case 0xF9: s->x = nz(s, rd(s, ea_dpy(s))); break;
    case 0xE9: s->x = nz(s, rd(s, ea_abs(s))); break;
    case 0xCD: s->x = nz(s, imm(s)); break;
    case 0xEB: s->y = nz(s, rd(s, ea_dp(s))); break;
    case 0xFB: s->y = nz(s, rd(s, ea_dpx(s))); break;
    case 0xEC: s->y = nz(s, rd(s, ea_abs(s))); break;
    case 0x8D: s->y = nz(s, imm(s)); break;

    // Stores read their target first, except MOV (X)+,A and MOV dp,dp.
#define STORE(ea, reg)      \
  {                         \
    uint16_t adr = ea;      \
    rd(s, adr);             \
    wr(s, adr, s->reg);     \
    break;                  \
  }
    // The macro evaluates the address once, so operand bytes are consumed once. Its dropped read
    // takes an access number like any other and reaches apu_cpuRead when the target is in $F0-$FF.
    case 0xC4: STORE(ea_dp(s), a)
    case 0xC5: STORE(ea_abs(s), a)
    case 0xC6: STORE(dp(s, s->x), a)
    case 0xC7: STORE(ea_idx(s), a)
    case 0xD4: STORE(ea_dpx(s), a)
    case 0xD5: STORE(ea_absx(s), a)
    case 0xD6: STORE(ea_absy(s), a)
    case 0xD7: STORE(ea_idy(s), a)
    case 0xD8: STORE(ea_dp(s), x)
    case 0xD9: STORE(ea_dpy(s), x)
    case 0xC9: STORE(ea_abs(s), x)
    case 0xCB: STORE(ea_dp(s), y)
    case 0xDB: STORE(ea_dpx(s), y)
    case 0xCC: STORE(ea_abs(s), y)
#undef STORE
    case 0xAF: wr(s, dp(s, s->x++), s->a); break;
    case 0xFA: {
      uint8_t v = rd(s, ea_dp(s));
      wr(s, ea_dp(s), v);
      break;
    }
    case 0x8F: {
      uint8_t v = imm(s);
      uint16_t adr = ea_dp(s);
      rd(s, adr);
      wr(s, adr, v);
      break;
    }

    // Transfers.
    case 0x7D: s->a = nz(s, s->x); break;
    case 0xDD: s->a = nz(s, s->y); break;
    case 0x5D: s->x = nz(s, s->a); break;
    case 0xFD: s->y = nz(s, s->a); break;
    case 0x9D: s->x = nz(s, s->sp); break;
    // Unlike the other transfers, this one leaves N and Z alone.
    case 0xBD: s->sp = s->x; break;

    // Compare X and Y.
    case 0xC8: alu<kCmp>(s, s->x, imm(s)); break;
    case 0x3E: alu<kCmp>(s, s->x, rd(s, ea_dp(s))); break;
    case 0x1E: alu<kCmp>(s, s->x, rd(s, ea_abs(s))); break;
    case 0xAD: alu<kCmp>(s, s->y, imm(s)); break;
    case 0x7E: alu<kCmp>(s, s->y, rd(s, ea_dp(s))); break;
    case 0x5E: alu<kCmp>(s, s->y, rd(s, ea_abs(s))); break;

    // 16-bit.
    case 0xBA: {
      uint16_t w = read_word_dp(s, imm(s));
      s->a = uint8_t(w);
      s->y = uint8_t(w >> 8);
      s->n = w & 0x8000;
      s->z = w == 0;
      break;
    }
    case 0xDA: {
      uint8_t d = imm(s);
      // Only the low byte of the target is read before the two writes.
      rd(s, dp(s, d));
      wr(s, dp(s, d), s->a);
      wr(s, dp(s, d + 1), s->y);
      break;
    }
    case 0x3A:
    case 0x1A: {
      uint8_t d = imm(s);
      const int delta = op == 0x3A ? 1 : -1;
      uint8_t lo = rd(s, dp(s, d));
      // w may leave the byte range on purpose. $12FF + 1 has w = $100, which raises the high byte
      // to $13; $1200 - 1 has w = -1 as unsigned, which stores $FF and brings the high byte to
      // $11.
      unsigned w = unsigned(lo + delta);
      wr(s, dp(s, d), uint8_t(w));
      uint8_t hi = rd(s, dp(s, d + 1));
      unsigned r = (unsigned(hi) << 8) + w;  // carries or borrows into the high byte
      wr(s, dp(s, d + 1), uint8_t(r >> 8));
      s->n = r & 0x8000;
      s->z = (r & 0xFFFF) == 0;
      break;
    }
    case 0x7A: addw(s, read_word_dp(s, imm(s)), false); break;
    case 0x9A: addw(s, read_word_dp(s, imm(s)), true); break;
    // Sets C, N and Z only; H and V keep their values, unlike in the word subtraction above.
    case 0x5A: {
      uint16_t w = read_word_dp(s, imm(s));
      unsigned ya = unsigned(s->y) << 8 | s->a;
      unsigned r = ya - w;
      s->c = ya >= w;
      s->n = r & 0x8000;
      s->z = (r & 0xFFFF) == 0;
      break;
    }

    // Multiply, divide, decimal adjust, nibble exchange.
    case 0xCF: {
      unsigned r = unsigned(s->y) * s->a;
      s->a = uint8_t(r);
      // N and Z come from the high byte alone: 4 * 4 = $0010 sets Z although A is $10.
      s->y = nz(s, uint8_t(r >> 8));
      break;
    }
    case 0x9E: divide(s); break;
    // Adjusts A after an addition, using the C and H that addition left: $45 + $38 = $7D has a low
    // digit above 9, so 6 is added to give $83. Adding $60 first does not change the low digit
    // tested second.
    case 0xDF:
      if (s->a > 0x99 || s->c) {
        s->a = uint8_t(s->a + 0x60);
        s->c = true;
      }
      if ((s->a & 15) > 9 || s->h) s->a = uint8_t(s->a + 6);
      nz(s, s->a);
      break;
    // The counterpart after a subtraction, where a clear C or H means a borrow: $42 - $15 = $2D
    // with H clear, and taking 6 away gives $27.
    case 0xBE:
      if (s->a > 0x99 || !s->c) {
        s->a = uint8_t(s->a - 0x60);
        s->c = false;
      }
      if ((s->a & 15) > 9 || !s->h) s->a = uint8_t(s->a - 6);
      nz(s, s->a);
      break;
    case 0x9F: s->a = nz(s, uint8_t(s->a >> 4 | s->a << 4)); break;

    // Bits.
    case 0x02: case 0x22: case 0x42: case 0x62: case 0x82: case 0xA2: case 0xC2: case 0xE2:
    case 0x12: case 0x32: case 0x52: case 0x72: case 0x92: case 0xB2: case 0xD2: case 0xF2: {
      uint16_t adr = ea_dp(s);
      uint8_t v = rd(s, adr);
      // The top three opcode bits are the bit number and bit 4 selects clearing: $A2 sets bit 5,
      // $B2 clears it. The bit branches below decode the same way.
      uint8_t mask = uint8_t(1 << (op >> 5));
      wr(s, adr, (op & 0x10) ? uint8_t(v & ~mask) : uint8_t(v | mask));
      break;
    }
    case 0x03: case 0x23: case 0x43: case 0x63: case 0x83: case 0xA3: case 0xC3: case 0xE3:
    case 0x13: case 0x33: case 0x53: case 0x73: case 0x93: case 0xB3: case 0xD3: case 0xF3: {
      bool set = (rd(s, ea_dp(s)) >> (op >> 5)) & 1;
      branch(s, (op & 0x10) ? !set : set);
      break;
    }
    case 0x0E:
    case 0x4E: {
      uint16_t adr = ea_abs(s);
      uint8_t v = rd(s, adr);
      // The write that follows is numbered access 4, which this opcode's pattern places on cycle
      // 5. Cycle 4 is therefore given here by hand, without using up a number.
      dummy_rd(s, adr, 4);  // the target again, before the write
      // Only N and Z are set, as for a compare of A with the old value; C is untouched.
      nz(s, uint8_t(s->a - v));
      wr(s, adr, op == 0x0E ? uint8_t(v | s->a) : uint8_t(v & ~s->a));
      break;
    }
    // The bitwise operators here matter: || or && could skip read_bit, and with it a memory
    // access, depending on C.
    case 0x0A: { MemBit m = membit(s); s->c = s->c | read_bit(s, m); break; }
    case 0x2A: { MemBit m = membit(s); s->c = s->c | !read_bit(s, m); break; }
    case 0x4A: { MemBit m = membit(s); s->c = s->c & read_bit(s, m); break; }
    case 0x6A: { MemBit m = membit(s); s->c = s->c & !read_bit(s, m); break; }
    case 0x8A: { MemBit m = membit(s); s->c = s->c ^ read_bit(s, m); break; }
    case 0xAA: { MemBit m = membit(s); s->c = read_bit(s, m); break; }
    case 0xCA: {
      MemBit m = membit(s);
      uint8_t v = rd(s, m.adr);
      wr(s, m.adr, uint8_t((v & ~(1 << m.bit)) | s->c << m.bit));
      break;
    }
    case 0xEA: {
      MemBit m = membit(s);
      uint8_t v = rd(s, m.adr);
      wr(s, m.adr, uint8_t(v ^ (1 << m.bit)));
      break;
    }

    // Branches.
    case 0x10: branch(s, !s->n); break;
    case 0x30: branch(s, s->n); break;
    case 0x50: branch(s, !s->v); break;
    case 0x70: branch(s, s->v); break;
    case 0x90: branch(s, !s->c); break;
    case 0xB0: branch(s, s->c); break;
    case 0xD0: branch(s, !s->z); break;
    case 0xF0: branch(s, s->z); break;
    // Does not go through branch(): the table's 4 cycles for this opcode already cover the jump,
    // and branch() would add 2 more.
    case 0x2F: {
      int8_t rel = int8_t(imm(s));
      s->pc = uint16_t(s->pc + rel);
      break;
    }
    case 0x2E: {
      // The comparison value is read before branch() fetches the offset, matching the byte order
      // of the instruction.
      uint8_t v = rd(s, ea_dp(s));
      branch(s, s->a != v);
      break;
    }
    case 0xDE: {
      uint8_t v = rd(s, ea_dpx(s));
      branch(s, s->a != v);
      break;
    }
    case 0x6E: {
      uint16_t adr = ea_dp(s);
      // Zero wraps to $FF and so branches; a counter that starts at 0 runs 256 times. No flags
      // change.
      uint8_t v = uint8_t(rd(s, adr) - 1);
      wr(s, adr, v);
      branch(s, v != 0);
      break;
    }
    case 0xFE: branch(s, --s->y != 0); break;

    // Jumps and calls.
    case 0x5F: s->pc = ea_abs(s); break;
    case 0x1F: s->pc = read_vector(s, ea_absx(s)); break;
    case 0x3F: call(s, ea_abs(s)); break;
    case 0x4F: call(s, uint16_t(0xFF00 | imm(s))); break;
    case 0x01: case 0x11: case 0x21: case 0x31: case 0x41: case 0x51: case 0x61: case 0x71:
    case 0x81: case 0x91: case 0xA1: case 0xB1: case 0xC1: case 0xD1: case 0xE1: case 0xF1:
      push(s, uint8_t(s->pc >> 8));
      push(s, uint8_t(s->pc));
      // Sixteen vectors going downwards: $01 uses $FFDE and $F1 uses $FFDE - 30 = $FFC0.
      s->pc = read_vector(s, uint16_t(0xFFDE - 2 * (op >> 4)));
      break;
    case 0x0F:
      push(s, uint8_t(s->pc >> 8));
      push(s, uint8_t(s->pc));
      push(s, spc_getFlags(s));
      s->b = true;
      s->i = false;
      s->pc = read_vector(s, 0xFFDE);
      break;
    case 0x6F: {
      uint8_t lo = pull(s);
      s->pc = uint16_t(lo | pull(s) << 8);
      break;
    }
    case 0x7F: {
      // The flags were pushed last by BRK, so they come off first, ahead of the return address.
      spc_setFlags(s, pull(s));
      uint8_t lo = pull(s);
      s->pc = uint16_t(lo | pull(s) << 8);
      break;
    }

    // Stack.
    case 0x0D: push(s, spc_getFlags(s)); break;
    case 0x2D: push(s, s->a); break;
    case 0x4D: push(s, s->x); break;
    case 0x6D: push(s, s->y); break;
    case 0x8E: spc_setFlags(s, pull(s)); break;
    case 0xAE: s->a = pull(s); break;
    case 0xCE: s->x = pull(s); break;
    case 0xEE: s->y = pull(s); break;

    // Flags.
    case 0x60: s->c = false; break;
    case 0x80: s->c = true; break;
    case 0xED: s->c = !s->c; break;
    // Clears H along with V.
    case 0xE0: s->v = s->h = false; break;
    case 0x20: s->p = false; break;
    case 0x40: s->p = true; break;
    case 0xA0: s->i = true; break;
    case 0xC0: s->i = false; break;

    case 0x00: break;
    case 0xEF:
    case 0xFF: s->stopped = true; break;
  }
}

// Steps 2 and 4 of an instruction: fetch and execute. The opcode is learnt by a
// peek, so that code running from $F4-$FF touches the registers once.
SPC_INLINE void fetch_and_execute(Spc* s) {
  Apu* apu = s->apu;
  // op_pc keeps the opcode's own address for the trace, since pc moves on from here.
  const uint16_t pc = s->op_pc = s->pc++;
  uint8_t op;
  // Away from $EF-$FF neither the opcode nor a dummy read of the next byte
  // touches a register.
  if (!apu->dsp_per_clock && uint16_t(pc - 0xEF) > 0x10) {
    // The unsigned subtraction tests both ends at once: $00EF gives 0 and $00FF gives $10, which
    // take the other path, while $0100 gives $11 and $0000 wraps to $FF11. $EF is in the range
    // because the byte after it is $F0.
    op = s->opcode = memory(apu, pc);
    // Counts the fetch as access 0, as rd does on the other path.
    s->access_index = 1;
  } else {
    // offset_of looks up by s->opcode, so it has to be known before rd makes the fetch itself.
    s->opcode = apu_peek(apu, pc);
    op = rd(s, pc);
    if (kDummyNext.v[op]) dummy_rd(s, s->pc, 1);
  }
  s->op_cycles = kSpcCycles[s->opcode];
  execute(s, op);
  // Brings access_cycle to the last numbered access, since plain accesses did not update it. At
  // least the fetch was counted, so the index is 1 or more.
  s->access_cycle = offset_of(s, uint8_t(s->access_index - 1));
}

}  // namespace

// Returns null when memory runs out. pc stays 0 until spc_reset loads it.
Spc* spc_init(Apu* apu) {
  Spc* spc = new (std::nothrow) Spc{};
  if (spc) {
    spc->apu = apu;
    spc->probe_port_cycle = -1;
  }
  return spc;
}

void spc_free(Spc* spc) { delete spc; }

void spc_reset(Spc* spc) {
  if (!spc) return;
  // Clearing the whole struct would lose the link to the APU, so it is kept aside. The vector is
  // peeked, not read, and without an APU pc stays 0.
  Apu* apu = spc->apu;
  *spc = Spc{};
  spc->apu = apu;
  spc->probe_port_cycle = -1;
  if (apu) spc->pc = uint16_t(apu_peek(apu, 0xFFFE) | apu_peek(apu, 0xFFFF) << 8);
}

namespace {

SPC_INLINE uint8_t run_one(Spc* s) {
  s->op_cycles = 0;
  s->access_index = 0;
  s->access_cycle = 0;
  // A stopped processor still uses a cycle; returning 0 would keep the burst loops from ever
  // ending.
  if (s->stopped) return 1;
  const bool traced = s_trace_on == 1 || (s_trace_on < 0 && trace_on());
  ++s_spc_instructions;
  fetch_and_execute(s);
  if (traced) {
    // Recorded after execution, so the instruction that halts is the last line trace_halt prints.
    trace_record(s->op_pc, s->opcode);
    if (s->stopped) trace_halt(s);
  }
  return s->op_cycles;
}

}  // namespace

uint8_t spc_runOpcode(Spc* s) { return run_one(s); }

uint32_t spc_runBurst(Spc* s, uint32_t room) {
  Apu* apu = s->apu;
  const uint64_t start = apu->spc_cycles;
  uint32_t used = 0;
  // Room is checked between instructions only: with room 5 and 3-cycle instructions, two run and 6
  // is returned. A room of 0 runs nothing.
  while (used < room) {
    apu->spc_cycles = start + used;  // each instruction sees its own start cycle
    used += run_one(s);
  }
  apu->spc_cycles = start;
  return used;
}

uint32_t spc_runBurstProbed(Spc* s, uint32_t room, uint64_t probed_from, int64_t last) {
  Apu* apu = s->apu;
  const uint64_t start = apu->spc_cycles;
  uint32_t used = 0;
  while (used < room) {
    const uint64_t at = start + used;
    // A stopped processor makes no accesses, so it may idle past the limit.
    if (at >= probed_from && !s->stopped) {
      // Any port access lies within the instruction's cycles, a taken branch's two included.
      const uint16_t pc = s->pc;
      // Looks at the opcode without running it, so an instruction that is held back leaves no
      // trace on the registers.
      const uint8_t op = plain(apu, pc) ? memory(apu, pc) : apu_peek(apu, pc);
      // The last possible offset is base cycles + 2 - 1. An instruction of 4 base cycles starting
      // at 100 may reach 105, so it runs with last = 105 and waits with last = 104.
      if (int64_t(at) + kSpcCycles[op] + 1 > last) break;
    }
    apu->spc_cycles = at;
    used += run_one(s);
  }
  apu->spc_cycles = start;
  return used;
}

int spc_probePortCycle(Spc* s) {
  if (s->stopped) return -1;
  const Spc saved = *s;
  s->probe_mode = true;
  s->probe_port_cycle = -1;
  s->access_index = 0;
  s->access_cycle = 0;
  ++s_spc_probe_instructions;
  fetch_and_execute(s);
  // Both results must be taken before the saved copy overwrites them. op_cycles already includes a
  // taken branch, so the cap follows the path actually run.
  int port = s->probe_port_cycle;
  int last = s->op_cycles - 1;
  *s = saved;
  return port < 0 ? -1 : (port < last ? port : last);
}

// Unlike the probe above, it puts nothing back except probe_mode, and it touches neither the
// counters nor the trace.
uint8_t spc_dryStep(Spc* s) {
  s->probe_mode = true;
  s->access_index = 0;
  s->access_cycle = 0;
  fetch_and_execute(s);
  s->probe_mode = false;
  return s->op_cycles;
}

void spc_countInstructions(uint64_t n) { s_spc_instructions += n; }

bool spc_traced() { return s_trace_on == 1 || (s_trace_on < 0 && trace_on()); }

uint8_t spc_getFlags(const Spc* s) {
  // Each flag is a bool worth 0 or 1, so the shifts cannot overlap: N and C alone give $81.
  // spc_setFlags takes the byte apart with the same layout.
  return uint8_t(s->n << 7 | s->v << 6 | s->p << 5 | s->b << 4 | s->h << 3 | s->i << 2 | s->z << 1 | s->c);
}

void spc_setFlags(Spc* s, uint8_t psw) {
  s->n = psw & 0x80;
  s->v = psw & 0x40;
  s->p = psw & 0x20;
  s->b = psw & 0x10;
  s->h = psw & 0x08;
  s->i = psw & 0x04;
  s->z = psw & 0x02;
  s->c = psw & 0x01;
}

void spc_saveload(Spc* s, RtlStateStream* stream) {
  if (!s) return;
  // One buffer serves both directions: it is filled from the processor first, and a load replaces
  // its contents. The order is the saved format and must match the indexes below. The APU pointer
  // and the probe fields are not part of it.
  uint8_t b[22] = {s->a, s->x, s->y, s->sp, uint8_t(s->pc), uint8_t(s->pc >> 8), s->c, s->z, s->v, s->n, s->i, s->h,
                   s->p, s->b, s->stopped, s->op_cycles, s->access_index, 0, uint8_t(s->op_pc),
                   uint8_t(s->op_pc >> 8), s->opcode, s->access_cycle};
  rtl_sl(stream, b, sizeof b);
  // When saving there is nothing to copy back, and after a failed load the processor keeps its
  // present state.
  if (rtl_stream_saving(stream) || rtl_stream_failed(stream)) return;
  s->a = b[0];
  s->x = b[1];
  s->y = b[2];
  s->sp = b[3];
  s->pc = uint16_t(b[4] | b[5] << 8);
  s->c = b[6];
  s->z = b[7];
  s->v = b[8];
  s->n = b[9];
  s->i = b[10];
  s->h = b[11];
  s->p = b[12];
  s->b = b[13];
  s->stopped = b[14];
  s->op_cycles = b[15];
  s->access_index = b[16];
  // Byte 17 is written as 0 and skipped here; it only keeps the later positions in place.
  s->op_pc = uint16_t(b[18] | b[19] << 8);
  s->opcode = b[20];
  s->access_cycle = b[21];
}

uint64_t spc_interpreted_instructions() { return s_spc_instructions; }
uint64_t spc_interpreted_probe_instructions() { return s_spc_probe_instructions; }
