// Internal helpers of the 65816 interpreter, shared by its step and its
// instruction bodies. Everything here is inline: it sits on the hottest path.
#pragma once
#include <cstdint>

#include "runtime/cpu/interp816.h"
#include "runtime/force_inline.h"

#define I816_LIKELY(x) __builtin_expect(!!(x), 1)
#define I816_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define I816_INLINE GORVASH_FORCE_INLINE

// Immediate-operand note: while `owner` is set, that object's reads at the
// noted addresses see the override bytes. One note for the whole process.
struct Interp816Note {
  const Interp816* owner;
  uint32_t first;
  int32_t second;  // -1: one-byte operand
  uint8_t lo, hi;
};
extern Interp816Note g_interp816_note;
extern Interp816OperandOverride g_interp816_override;

// Effective address pair: low byte at `lo`, high byte (16-bit accesses) at `hi`.
struct Interp816Adr {
  uint32_t lo, hi;
};

// Counters of interpreted work and the diagnostic switches of the step (-1
// until read), shared by every instantiation of the step.
constexpr uint32_t kInterp816PageCount = 0x10000;
extern uint64_t g_interp816_insns_total;
extern uint64_t g_interp816_cycles_total;
extern uint64_t g_interp816_domain_cycles[2];
extern uint64_t g_interp816_domain_insns[2];
// Both counts of a page side by side: one cache line per step, not two.
struct Interp816PageWork {
  uint64_t insns;
  uint64_t cycles;
};
extern Interp816PageWork g_interp816_pages[kInterp816PageCount];
extern int g_interp816_pc_sampling;
extern int g_interp816_op_timing;
void interp816_sample_pc(const Interp816* p);
// interp816_account(0, cycles), inline.
inline void interp816_account_scpu(uint64_t cycles) {
  g_interp816_domain_cycles[0] += cycles;
  g_interp816_domain_insns[0]++;
}
// VARLUNE_INTERP_OPCODE_HIST: whether to time this instruction, and its time.
bool interp816_op_timing_sample();
void interp816_op_timing_note(uint8_t op, uint64_t elapsed_ns);

void interp816_doOpcode(Interp816* p, uint8_t opcode);
void interp816_report_brk(const Interp816* p, uint32_t opcode_address);

// A bus policy B gives the interpreter its memory: static read8, write8,
// read16 and write16 (false: go byte by byte) and idle over the object. The
// generic one calls the object's callbacks; an owner with a bus of its own
// instantiates the step over it (interp816_exec.h) and saves the indirect calls.
struct Interp816Callbacks {
  static uint8_t read8(Interp816* p, uint32_t a) { return p->read8(p->user_data, a); }
  static void write8(Interp816* p, uint32_t a, uint8_t v) { p->write8(p->user_data, a, v); }
  static bool read16(Interp816* p, uint32_t lo, uint32_t hi, uint16_t* v) {
    return p->read16 && p->read16(p->user_data, lo, hi, v);
  }
  static bool write16(Interp816* p, uint32_t lo, uint32_t hi, uint16_t v, bool rmw) {
    return p->write16 && p->write16(p->user_data, lo, hi, v, rmw);
  }
  static void idle(Interp816* p) {
    if (p->idle) p->idle(p->user_data);
  }
};

template <class B>
I816_INLINE void interp816_idle1(Interp816* p) {
  B::idle(p);
}

template <class B>
I816_INLINE uint8_t interp816_rd(Interp816* p, uint32_t a) {
  if (I816_UNLIKELY(g_interp816_note.owner == p)) {
    if (a == g_interp816_note.first) return g_interp816_note.lo;
    if (static_cast<int32_t>(a) == g_interp816_note.second) return g_interp816_note.hi;
  }
  return B::read8(p, a);
}

template <class B>
I816_INLINE void interp816_wr(Interp816* p, uint32_t a, uint8_t v) {
  B::write8(p, a, v);
}

template <class B>
I816_INLINE uint16_t interp816_readWord(Interp816* p, uint32_t lo, uint32_t hi) {
  if (I816_UNLIKELY(g_interp816_note.owner == p)) {
    const Interp816Note& n = g_interp816_note;
    if (lo == n.first && static_cast<int32_t>(hi) == n.second) return static_cast<uint16_t>(n.lo | n.hi << 8);
    // Bytewise, so that a noted byte inside any other pair still shows.
    uint8_t l = interp816_rd<B>(p, lo);
    return static_cast<uint16_t>(l | interp816_rd<B>(p, hi) << 8);
  }
  uint16_t v;
  if (B::read16(p, lo, hi, &v)) return v;
  uint8_t l = B::read8(p, lo);
  return static_cast<uint16_t>(l | B::read8(p, hi) << 8);
}

template <class B>
I816_INLINE void interp816_writeWord(Interp816* p, uint32_t lo, uint32_t hi, uint16_t v) {
  if (B::write16(p, lo, hi, v, false)) return;
  interp816_wr<B>(p, lo, static_cast<uint8_t>(v));
  interp816_wr<B>(p, hi, static_cast<uint8_t>(v >> 8));
}

// Read-modify-write stores the high byte first, as the processor does.
template <class B>
I816_INLINE void interp816_writeWordRmw(Interp816* p, uint32_t lo, uint32_t hi, uint16_t v) {
  if (B::write16(p, lo, hi, v, true)) return;
  interp816_wr<B>(p, hi, static_cast<uint8_t>(v >> 8));
  interp816_wr<B>(p, lo, static_cast<uint8_t>(v));
}

// Instruction byte at PB:PC (through the note); PC wraps inside the bank.
template <class B>
I816_INLINE uint8_t interp816_readOpcode(Interp816* p) {
  uint8_t v = interp816_rd<B>(p, static_cast<uint32_t>(p->PB) << 16 | p->PC);
  p->PC = static_cast<uint16_t>(p->PC + 1);
  return v;
}

template <class B>
I816_INLINE uint16_t interp816_readOpcodeWord(Interp816* p) {
  uint8_t lo = interp816_readOpcode<B>(p);
  return static_cast<uint16_t>(lo | interp816_readOpcode<B>(p) << 8);
}

inline uint8_t interp816_flags(const Interp816* p) {
  return static_cast<uint8_t>(p->n << 7 | p->v << 6 | p->m << 5 | p->x << 4 | p->d << 3 | p->i << 2 | p->z << 1 |
                              p->c);
}

inline void interp816_loadFlags(Interp816* p, uint8_t f) {
  p->n = f >> 7;
  p->v = (f >> 6) & 1;
  p->m = (f >> 5) & 1;
  p->x = (f >> 4) & 1;
  p->d = (f >> 3) & 1;
  p->i = (f >> 2) & 1;
  p->z = (f >> 1) & 1;
  p->c = f & 1;
  if (p->e) {
    p->m = 1;
    p->x = 1;
    p->S = static_cast<uint16_t>(0x100 | (p->S & 0xFF));
  }
  if (p->x) {
    p->X &= 0xFF;
    p->Y &= 0xFF;
  }
}

// Stack in bank 0; emulation mode keeps every step of S inside page 1.
template <class B>
I816_INLINE void interp816_pushByte(Interp816* p, uint8_t v) {
  interp816_wr<B>(p, p->S, v);
  p->S = p->e ? static_cast<uint16_t>(0x100 | ((p->S - 1) & 0xFF)) : static_cast<uint16_t>(p->S - 1);
}

template <class B>
I816_INLINE void interp816_pushWord(Interp816* p, uint16_t v) {
  interp816_pushByte<B>(p, static_cast<uint8_t>(v >> 8));
  interp816_pushByte<B>(p, static_cast<uint8_t>(v));
}

template <class B>
I816_INLINE uint8_t interp816_pullByte(Interp816* p) {
  p->S = p->e ? static_cast<uint16_t>(0x100 | ((p->S + 1) & 0xFF)) : static_cast<uint16_t>(p->S + 1);
  return interp816_rd<B>(p, p->S);
}

template <class B>
I816_INLINE uint16_t interp816_pullWord(Interp816* p) {
  uint8_t lo = interp816_pullByte<B>(p);
  return static_cast<uint16_t>(lo | interp816_pullByte<B>(p) << 8);
}
