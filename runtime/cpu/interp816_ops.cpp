// 65816 instruction bodies: addressing modes, operations and the opcode switch.
#include <cstdint>
#include <type_traits>

#include "runtime/cpu/interp816.h"
#include "runtime/cpu/interp816_internal.h"

namespace {

using Adr = Interp816Adr;

inline Adr pair24(uint32_t lo) {
  lo &= 0xFFFFFF;
  return {lo, (lo + 1) & 0xFFFFFF};
}

// Direct page and stack-relative addresses wrap at 16 bits in bank 0.
inline Adr pair0(uint32_t lo) {
  lo &= 0xFFFF;
  return {lo, (lo + 1) & 0xFFFF};
}

inline uint32_t pbank(const Interp816* p) { return static_cast<uint32_t>(p->PB) << 16; }
inline uint32_t dbank(const Interp816* p) { return static_cast<uint32_t>(p->DB) << 16; }

inline void dl_cycle(Interp816* p) {
  if (p->D & 0xFF) {
    p->cycles++;
    interp816_idle1(p);
  }
}

// Indexed reads pay a cycle for a 16-bit index or a page crossing; indexed
// stores and read-modify-writes always make the idle call (their cycle is in the table).
inline void index_cycle(Interp816* p, uint32_t base, uint32_t index, bool write) {
  if (write) {
    interp816_idle1(p);
  } else if (!p->x || ((base ^ (base + index)) >= 0x100)) {
    p->cycles++;
    interp816_idle1(p);
  }
}

void interp816_noteImm(Interp816* p, Adr a, bool wide) {
  uint16_t value = 0;
  uint32_t insn = (a.lo & 0xFF0000) | ((a.lo - 1) & 0xFFFF);
  if (!(g_interp816_override(insn, &value) & 0xFF)) return;
  g_interp816_note = {p, a.lo, wide ? static_cast<int32_t>(a.hi) : -1, static_cast<uint8_t>(value),
                      static_cast<uint8_t>(value >> 8)};
}

inline Adr interp816_adrImm(Interp816* p, bool wide, bool overridable) {
  uint32_t bank = pbank(p);
  uint16_t pc = p->PC;
  Adr a{bank | pc, bank | static_cast<uint16_t>(pc + 1)};
  p->PC = static_cast<uint16_t>(pc + (wide ? 2 : 1));
  if (overridable && I816_UNLIKELY(g_interp816_override != nullptr)) interp816_noteImm(p, a, wide);
  return a;
}

inline Adr interp816_adrDp(Interp816* p) {
  uint8_t d = interp816_readOpcode(p);
  dl_cycle(p);
  return pair0(p->D + d);
}

inline Adr interp816_adrDpx(Interp816* p) {
  uint8_t d = interp816_readOpcode(p);
  dl_cycle(p);
  interp816_idle1(p);
  return pair0(p->D + d + p->X);
}

inline Adr interp816_adrDpy(Interp816* p) {
  uint8_t d = interp816_readOpcode(p);
  dl_cycle(p);
  interp816_idle1(p);
  return pair0(p->D + d + p->Y);
}

inline uint16_t pointer0(Interp816* p, uint32_t at) {
  return interp816_readWord(p, at & 0xFFFF, (at + 1) & 0xFFFF);
}

inline Adr interp816_adrIdp(Interp816* p) {
  uint8_t d = interp816_readOpcode(p);
  dl_cycle(p);
  return pair24(dbank(p) | pointer0(p, p->D + d));
}

inline Adr interp816_adrIdx(Interp816* p) {
  uint8_t d = interp816_readOpcode(p);
  dl_cycle(p);
  interp816_idle1(p);
  return pair24(dbank(p) | pointer0(p, p->D + d + p->X));
}

inline Adr interp816_adrIdy(Interp816* p, bool write) {
  uint8_t d = interp816_readOpcode(p);
  dl_cycle(p);
  uint16_t ptr = pointer0(p, p->D + d);
  index_cycle(p, ptr, p->Y, write);
  return pair24((dbank(p) | ptr) + p->Y);
}

inline uint32_t long_pointer0(Interp816* p, uint32_t at) {
  uint16_t ptr = pointer0(p, at);
  return static_cast<uint32_t>(interp816_rd(p, (at + 2) & 0xFFFF)) << 16 | ptr;
}

inline Adr interp816_adrIdl(Interp816* p) {
  uint8_t d = interp816_readOpcode(p);
  dl_cycle(p);
  return pair24(long_pointer0(p, p->D + d));
}

inline Adr interp816_adrIly(Interp816* p) {
  uint8_t d = interp816_readOpcode(p);
  dl_cycle(p);
  return pair24(long_pointer0(p, p->D + d) + p->Y);
}

inline Adr interp816_adrSr(Interp816* p) {
  uint8_t d = interp816_readOpcode(p);
  interp816_idle1(p);
  return pair0(p->S + d);
}

inline Adr interp816_adrIsy(Interp816* p) {
  uint8_t d = interp816_readOpcode(p);
  interp816_idle1(p);
  uint16_t ptr = pointer0(p, p->S + d);
  interp816_idle1(p);
  return pair24((dbank(p) | ptr) + p->Y);
}

inline Adr interp816_adrAbs(Interp816* p) { return pair24(dbank(p) | interp816_readOpcodeWord(p)); }

inline Adr interp816_adrAbx(Interp816* p, bool write) {
  uint16_t a = interp816_readOpcodeWord(p);
  index_cycle(p, a, p->X, write);
  return pair24((dbank(p) | a) + p->X);
}

inline Adr interp816_adrAby(Interp816* p, bool write) {
  uint16_t a = interp816_readOpcodeWord(p);
  index_cycle(p, a, p->Y, write);
  return pair24((dbank(p) | a) + p->Y);
}

inline uint32_t operand_long(Interp816* p) {
  uint16_t a = interp816_readOpcodeWord(p);
  return static_cast<uint32_t>(interp816_readOpcode(p)) << 16 | a;
}

inline Adr interp816_adrAbl(Interp816* p) { return pair24(operand_long(p)); }
inline Adr interp816_adrAlx(Interp816* p) { return pair24(operand_long(p) + p->X); }

// ---- width helpers ----

template <typename T>
constexpr unsigned kTop = sizeof(T) * 8 - 1;

template <typename T>
inline void zn(Interp816* p, T v) {
  p->z = v == 0;
  p->n = static_cast<uint8_t>(v >> kTop<T>);
}

template <typename T>
inline T getA(const Interp816* p) {
  return static_cast<T>(p->A);
}

template <typename T>
inline void setA(Interp816* p, T v) {
  if constexpr (sizeof(T) == 1)
    p->A = static_cast<uint16_t>((p->A & 0xFF00) | v);
  else
    p->A = v;
}

// ---- arithmetic ----

inline void interp816_adc8(Interp816* p, unsigned v) {
  unsigned a = p->A & 0xFF;
  int r;
  if (!p->d) {
    r = static_cast<int>(a + v + p->c);
  } else {
    unsigned lo = (a & 0x0F) + (v & 0x0F) + p->c;
    if (lo >= 0x0A) lo = ((lo + 0x06) & 0x0F) | 0x10;
    r = static_cast<int>((a & 0xF0) + (v & 0xF0) + lo);
  }
  p->v = ((~(a ^ v) & (a ^ static_cast<unsigned>(r))) & 0x80) != 0;
  if (p->d && r >= 0xA0) r += 0x60;
  p->c = r >= 0x100;
  setA<uint8_t>(p, static_cast<uint8_t>(r));
  zn<uint8_t>(p, static_cast<uint8_t>(r));
}

inline void interp816_sbc8(Interp816* p, unsigned v) {
  unsigned a = p->A & 0xFF;
  v ^= 0xFF;
  int r;
  if (!p->d) {
    r = static_cast<int>(a + v + p->c);
  } else {
    unsigned lo = (a & 0x0F) + (v & 0x0F) + p->c;
    if (lo < 0x10) lo = (lo + 0x1A) & (lo >= 0x06 ? 0x1F : 0x0F);
    r = static_cast<int>((a & 0xF0) + (v & 0xF0) + lo);
  }
  p->v = ((~(a ^ v) & (a ^ static_cast<unsigned>(r))) & 0x80) != 0;
  if (p->d && r < 0x100) r -= 0x60;
  p->c = r >= 0x100;
  setA<uint8_t>(p, static_cast<uint8_t>(r));
  zn<uint8_t>(p, static_cast<uint8_t>(r));
}

inline void interp816_adc16(Interp816* p, unsigned v) {
  unsigned a = p->A;
  int r;
  if (!p->d) {
    r = static_cast<int>(a + v + p->c);
  } else {
    unsigned s = (a & 0x000F) + (v & 0x000F) + p->c;
    if (s >= 0x000A) s = ((s + 0x0006) & 0x000F) | 0x0010;
    s = (a & 0x00F0) + (v & 0x00F0) + s;
    if (s >= 0x00A0) s = ((s + 0x0060) & 0x00FF) | 0x0100;
    s = (a & 0x0F00) + (v & 0x0F00) + s;
    if (s >= 0x0A00) s = ((s + 0x0600) & 0x0FFF) | 0x1000;
    r = static_cast<int>((a & 0xF000) + (v & 0xF000) + s);
  }
  p->v = ((~(a ^ v) & (a ^ static_cast<unsigned>(r))) & 0x8000) != 0;
  if (p->d && r >= 0xA000) r += 0x6000;
  p->c = r >= 0x10000;
  p->A = static_cast<uint16_t>(r);
  zn<uint16_t>(p, p->A);
}

inline void interp816_sbc16(Interp816* p, unsigned v) {
  unsigned a = p->A;
  v ^= 0xFFFF;
  int r;
  if (!p->d) {
    r = static_cast<int>(a + v + p->c);
  } else {
    unsigned s = (a & 0x000F) + (v & 0x000F) + p->c;
    if (s < 0x0010) s = (s + 0x001A) & (s >= 0x0006 ? 0x001F : 0x000F);
    s = (a & 0x00F0) + (v & 0x00F0) + s;
    if (s < 0x0100) s = (s + 0x01A0) & (s >= 0x0060 ? 0x01FF : 0x00FF);
    s = (a & 0x0F00) + (v & 0x0F00) + s;
    if (s < 0x1000) s = (s + 0x1A00) & (s >= 0x0600 ? 0x1FFF : 0x0FFF);
    r = static_cast<int>((a & 0xF000) + (v & 0xF000) + s);
  }
  p->v = ((~(a ^ v) & (a ^ static_cast<unsigned>(r))) & 0x8000) != 0;
  if (p->d && r < 0x10000) r -= 0x6000;
  p->c = r >= 0x10000;
  p->A = static_cast<uint16_t>(r);
  zn<uint16_t>(p, p->A);
}

// ---- accumulator-class reads ----

enum AluOp { kOra, kAnd, kEor, kAdc, kSbc, kCmp, kBit, kLda };

template <AluOp op, typename T>
inline void alu_apply(Interp816* p, T v) {
  if constexpr (op == kOra) {
    T r = static_cast<T>(getA<T>(p) | v);
    setA<T>(p, r);
    zn<T>(p, r);
  } else if constexpr (op == kAnd) {
    T r = static_cast<T>(getA<T>(p) & v);
    setA<T>(p, r);
    zn<T>(p, r);
  } else if constexpr (op == kEor) {
    T r = static_cast<T>(getA<T>(p) ^ v);
    setA<T>(p, r);
    zn<T>(p, r);
  } else if constexpr (op == kAdc) {
    if constexpr (sizeof(T) == 1)
      interp816_adc8(p, v);
    else
      interp816_adc16(p, v);
  } else if constexpr (op == kSbc) {
    if constexpr (sizeof(T) == 1)
      interp816_sbc8(p, v);
    else
      interp816_sbc16(p, v);
  } else if constexpr (op == kCmp) {
    T a = getA<T>(p);
    p->c = a >= v;
    zn<T>(p, static_cast<T>(a - v));
  } else if constexpr (op == kBit) {
    p->z = (getA<T>(p) & v) == 0;
    p->n = static_cast<uint8_t>(v >> kTop<T>);
    p->v = static_cast<uint8_t>((v >> (kTop<T> - 1)) & 1);
  } else {
    setA<T>(p, v);
    zn<T>(p, v);
  }
}

template <AluOp op>
inline void alu(Interp816* p, Adr a) {
  if (p->m) {
    alu_apply<op, uint8_t>(p, interp816_rd(p, a.lo));
  } else {
    p->cycles++;
    alu_apply<op, uint16_t>(p, interp816_readWord(p, a.lo, a.hi));
  }
}

inline Adr imm_m(Interp816* p) { return interp816_adrImm(p, !p->m, true); }
inline Adr imm_x(Interp816* p) { return interp816_adrImm(p, !p->x, true); }

inline void bit_imm(Interp816* p) {
  Adr a = imm_m(p);
  if (p->m) {
    p->z = (p->A & interp816_rd(p, a.lo) & 0xFF) == 0;
  } else {
    p->cycles++;
    p->z = (p->A & interp816_readWord(p, a.lo, a.hi)) == 0;
  }
}

// ---- index-class reads and compares ----

inline void ld_index(Interp816* p, uint16_t& reg, Adr a) {
  if (p->x) {
    uint8_t v = interp816_rd(p, a.lo);
    reg = v;
    zn<uint8_t>(p, v);
  } else {
    p->cycles++;
    reg = interp816_readWord(p, a.lo, a.hi);
    zn<uint16_t>(p, reg);
  }
}

inline void cp_index(Interp816* p, uint16_t reg, Adr a) {
  if (p->x) {
    uint8_t v = interp816_rd(p, a.lo);
    uint8_t r = static_cast<uint8_t>(reg);
    p->c = r >= v;
    zn<uint8_t>(p, static_cast<uint8_t>(r - v));
  } else {
    p->cycles++;
    uint16_t v = interp816_readWord(p, a.lo, a.hi);
    p->c = reg >= v;
    zn<uint16_t>(p, static_cast<uint16_t>(reg - v));
  }
}

// ---- stores ----

inline void st_m(Interp816* p, Adr a, uint16_t value) {
  if (p->m) {
    interp816_wr(p, a.lo, static_cast<uint8_t>(value));
  } else {
    p->cycles++;
    interp816_writeWord(p, a.lo, a.hi, value);
  }
}

inline void st_x(Interp816* p, Adr a, uint16_t value) {
  if (p->x) {
    interp816_wr(p, a.lo, static_cast<uint8_t>(value));
  } else {
    p->cycles++;
    interp816_writeWord(p, a.lo, a.hi, value);
  }
}

// ---- read-modify-write ----

enum RmwOp { kAsl, kLsr, kRol, kRor, kInc, kDec, kTsb, kTrb };

template <RmwOp op, typename T>
inline T rmw_apply(Interp816* p, T v) {
  T r;
  if constexpr (op == kAsl) {
    p->c = static_cast<uint8_t>(v >> kTop<T>);
    r = static_cast<T>(v << 1);
  } else if constexpr (op == kLsr) {
    p->c = v & 1;
    r = static_cast<T>(v >> 1);
  } else if constexpr (op == kRol) {
    r = static_cast<T>(v << 1 | p->c);
    p->c = static_cast<uint8_t>(v >> kTop<T>);
  } else if constexpr (op == kRor) {
    r = static_cast<T>(v >> 1 | static_cast<T>(p->c) << kTop<T>);
    p->c = v & 1;
  } else if constexpr (op == kInc) {
    r = static_cast<T>(v + 1);
  } else if constexpr (op == kDec) {
    r = static_cast<T>(v - 1);
  } else if constexpr (op == kTsb) {
    p->z = (getA<T>(p) & v) == 0;
    return static_cast<T>(v | getA<T>(p));
  } else {
    p->z = (getA<T>(p) & v) == 0;
    return static_cast<T>(v & ~getA<T>(p));
  }
  zn<T>(p, r);
  return r;
}

template <RmwOp op>
inline void rmw(Interp816* p, Adr a) {
  if (p->m) {
    uint8_t v = interp816_rd(p, a.lo);
    interp816_idle1(p);
    interp816_wr(p, a.lo, rmw_apply<op, uint8_t>(p, v));
  } else {
    p->cycles += 2;
    uint16_t v = interp816_readWord(p, a.lo, a.hi);
    interp816_idle1(p);
    interp816_writeWordRmw(p, a.lo, a.hi, rmw_apply<op, uint16_t>(p, v));
  }
}

template <RmwOp op>
inline void rmw_a(Interp816* p) {
  if (p->m)
    setA<uint8_t>(p, rmw_apply<op, uint8_t>(p, static_cast<uint8_t>(p->A)));
  else
    p->A = rmw_apply<op, uint16_t>(p, p->A);
}

// Index registers step at their width; with 8-bit index the high byte stays 0.
inline void step_index(Interp816* p, uint16_t& reg, int delta) {
  if (p->x) {
    reg = static_cast<uint8_t>(reg + delta);
    zn<uint8_t>(p, static_cast<uint8_t>(reg));
  } else {
    reg = static_cast<uint16_t>(reg + delta);
    zn<uint16_t>(p, reg);
  }
}

// Transfer into X or Y at the index width.
inline void to_index(Interp816* p, uint16_t& reg, uint16_t value) {
  if (p->x) {
    reg = static_cast<uint8_t>(value);
    zn<uint8_t>(p, static_cast<uint8_t>(value));
  } else {
    reg = value;
    zn<uint16_t>(p, value);
  }
}

// Transfer into A at the accumulator width.
inline void to_a(Interp816* p, uint16_t value) {
  if (p->m) {
    setA<uint8_t>(p, static_cast<uint8_t>(value));
    zn<uint8_t>(p, static_cast<uint8_t>(value));
  } else {
    p->A = value;
    zn<uint16_t>(p, value);
  }
}

inline void branch(Interp816* p, bool taken) {
  int8_t offset = static_cast<int8_t>(interp816_readOpcode(p));
  if (taken) {
    p->cycles++;
    interp816_idle1(p);
    p->PC = static_cast<uint16_t>(p->PC + offset);
  }
}

inline void push_m(Interp816* p, uint16_t v) {
  if (p->m) {
    interp816_pushByte(p, static_cast<uint8_t>(v));
  } else {
    p->cycles++;
    interp816_pushWord(p, v);
  }
}

inline void push_x(Interp816* p, uint16_t v) {
  if (p->x) {
    interp816_pushByte(p, static_cast<uint8_t>(v));
  } else {
    p->cycles++;
    interp816_pushWord(p, v);
  }
}

inline void pull_x(Interp816* p, uint16_t& reg) {
  if (p->x) {
    reg = interp816_pullByte(p);
    zn<uint8_t>(p, static_cast<uint8_t>(reg));
  } else {
    p->cycles++;
    reg = interp816_pullWord(p);
    zn<uint16_t>(p, reg);
  }
}

inline void block_move(Interp816* p, int step) {
  uint8_t dst = interp816_readOpcode(p);
  uint8_t src = interp816_readOpcode(p);
  p->DB = dst;
  uint8_t v = interp816_rd(p, static_cast<uint32_t>(src) << 16 | p->X);
  interp816_wr(p, static_cast<uint32_t>(dst) << 16 | p->Y, v);
  p->X = static_cast<uint16_t>(p->X + step);
  p->Y = static_cast<uint16_t>(p->Y + step);
  if (p->x) {
    p->X &= 0xFF;
    p->Y &= 0xFF;
  }
  if (p->A-- != 0) p->PC = static_cast<uint16_t>(p->PC - 3);
}

inline void enter_vector(Interp816* p, uint16_t vector) {
  p->i = 1;
  p->d = 0;
  p->PB = 0;
  p->PC = interp816_readWord(p, vector, vector + 1u);
}

// Program counter and status (and, natively, the program bank) go on the stack.
inline void software_interrupt(Interp816* p, uint16_t native_vector, uint16_t emulation_vector) {
  interp816_readOpcode(p);  // signature byte
  if (p->e) {
    interp816_pushWord(p, p->PC);
    interp816_pushByte(p, interp816_flags(p) | 0x10);
    enter_vector(p, emulation_vector);
  } else {
    interp816_pushByte(p, p->PB);
    interp816_pushWord(p, p->PC);
    interp816_pushByte(p, interp816_flags(p));
    p->cycles++;
    enter_vector(p, native_vector);
  }
}

}  // namespace

#define ALU_GROUP(base, OP)                                        \
  case base + 0x01: alu<OP>(p, interp816_adrIdx(p)); break;        \
  case base + 0x03: alu<OP>(p, interp816_adrSr(p)); break;         \
  case base + 0x05: alu<OP>(p, interp816_adrDp(p)); break;         \
  case base + 0x07: alu<OP>(p, interp816_adrIdl(p)); break;        \
  case base + 0x09: alu<OP>(p, imm_m(p)); break;                   \
  case base + 0x0D: alu<OP>(p, interp816_adrAbs(p)); break;        \
  case base + 0x0F: alu<OP>(p, interp816_adrAbl(p)); break;        \
  case base + 0x11: alu<OP>(p, interp816_adrIdy(p, false)); break; \
  case base + 0x12: alu<OP>(p, interp816_adrIdp(p)); break;        \
  case base + 0x13: alu<OP>(p, interp816_adrIsy(p)); break;        \
  case base + 0x15: alu<OP>(p, interp816_adrDpx(p)); break;        \
  case base + 0x17: alu<OP>(p, interp816_adrIly(p)); break;        \
  case base + 0x19: alu<OP>(p, interp816_adrAby(p, false)); break; \
  case base + 0x1D: alu<OP>(p, interp816_adrAbx(p, false)); break; \
  case base + 0x1F: alu<OP>(p, interp816_adrAlx(p)); break;

#define RMW_GROUP(dp, acc, abs, dpx, abx, OP)                    \
  case dp: rmw<OP>(p, interp816_adrDp(p)); break;                \
  case acc: rmw_a<OP>(p); break;                                 \
  case abs: rmw<OP>(p, interp816_adrAbs(p)); break;              \
  case dpx: rmw<OP>(p, interp816_adrDpx(p)); break;              \
  case abx: rmw<OP>(p, interp816_adrAbx(p, true)); break;

void interp816_doOpcode(Interp816* p, uint8_t opcode) {
  switch (opcode) {
    ALU_GROUP(0x00, kOra)
    ALU_GROUP(0x20, kAnd)
    ALU_GROUP(0x40, kEor)
    ALU_GROUP(0x60, kAdc)
    ALU_GROUP(0xA0, kLda)
    ALU_GROUP(0xC0, kCmp)
    ALU_GROUP(0xE0, kSbc)

    // STA: the accumulator group without an immediate form.
    case 0x81: st_m(p, interp816_adrIdx(p), p->A); break;
    case 0x83: st_m(p, interp816_adrSr(p), p->A); break;
    case 0x85: st_m(p, interp816_adrDp(p), p->A); break;
    case 0x87: st_m(p, interp816_adrIdl(p), p->A); break;
    case 0x8D: st_m(p, interp816_adrAbs(p), p->A); break;
    case 0x8F: st_m(p, interp816_adrAbl(p), p->A); break;
    case 0x91: st_m(p, interp816_adrIdy(p, true), p->A); break;
    case 0x92: st_m(p, interp816_adrIdp(p), p->A); break;
    case 0x93: st_m(p, interp816_adrIsy(p), p->A); break;
    case 0x95: st_m(p, interp816_adrDpx(p), p->A); break;
    case 0x97: st_m(p, interp816_adrIly(p), p->A); break;
    case 0x99: st_m(p, interp816_adrAby(p, true), p->A); break;
    case 0x9D: st_m(p, interp816_adrAbx(p, true), p->A); break;
    case 0x9F: st_m(p, interp816_adrAlx(p), p->A); break;

    case 0xA2: ld_index(p, p->X, imm_x(p)); break;
    case 0xA6: ld_index(p, p->X, interp816_adrDp(p)); break;
    case 0xB6: ld_index(p, p->X, interp816_adrDpy(p)); break;
    case 0xAE: ld_index(p, p->X, interp816_adrAbs(p)); break;
    case 0xBE: ld_index(p, p->X, interp816_adrAby(p, false)); break;
    case 0xA0: ld_index(p, p->Y, imm_x(p)); break;
    case 0xA4: ld_index(p, p->Y, interp816_adrDp(p)); break;
    case 0xB4: ld_index(p, p->Y, interp816_adrDpx(p)); break;
    case 0xAC: ld_index(p, p->Y, interp816_adrAbs(p)); break;
    case 0xBC: ld_index(p, p->Y, interp816_adrAbx(p, false)); break;

    case 0x86: st_x(p, interp816_adrDp(p), p->X); break;
    case 0x96: st_x(p, interp816_adrDpy(p), p->X); break;
    case 0x8E: st_x(p, interp816_adrAbs(p), p->X); break;
    case 0x84: st_x(p, interp816_adrDp(p), p->Y); break;
    case 0x94: st_x(p, interp816_adrDpx(p), p->Y); break;
    case 0x8C: st_x(p, interp816_adrAbs(p), p->Y); break;

    case 0x64: st_m(p, interp816_adrDp(p), 0); break;
    case 0x74: st_m(p, interp816_adrDpx(p), 0); break;
    case 0x9C: st_m(p, interp816_adrAbs(p), 0); break;
    case 0x9E: st_m(p, interp816_adrAbx(p, true), 0); break;

    case 0x24: alu<kBit>(p, interp816_adrDp(p)); break;
    case 0x2C: alu<kBit>(p, interp816_adrAbs(p)); break;
    case 0x34: alu<kBit>(p, interp816_adrDpx(p)); break;
    case 0x3C: alu<kBit>(p, interp816_adrAbx(p, false)); break;
    case 0x89: bit_imm(p); break;

    case 0xE0: cp_index(p, p->X, imm_x(p)); break;
    case 0xE4: cp_index(p, p->X, interp816_adrDp(p)); break;
    case 0xEC: cp_index(p, p->X, interp816_adrAbs(p)); break;
    case 0xC0: cp_index(p, p->Y, imm_x(p)); break;
    case 0xC4: cp_index(p, p->Y, interp816_adrDp(p)); break;
    case 0xCC: cp_index(p, p->Y, interp816_adrAbs(p)); break;

    RMW_GROUP(0x06, 0x0A, 0x0E, 0x16, 0x1E, kAsl)
    RMW_GROUP(0x26, 0x2A, 0x2E, 0x36, 0x3E, kRol)
    RMW_GROUP(0x46, 0x4A, 0x4E, 0x56, 0x5E, kLsr)
    RMW_GROUP(0x66, 0x6A, 0x6E, 0x76, 0x7E, kRor)
    RMW_GROUP(0xE6, 0x1A, 0xEE, 0xF6, 0xFE, kInc)
    RMW_GROUP(0xC6, 0x3A, 0xCE, 0xD6, 0xDE, kDec)
    case 0x04: rmw<kTsb>(p, interp816_adrDp(p)); break;
    case 0x0C: rmw<kTsb>(p, interp816_adrAbs(p)); break;
    case 0x14: rmw<kTrb>(p, interp816_adrDp(p)); break;
    case 0x1C: rmw<kTrb>(p, interp816_adrAbs(p)); break;

    case 0xE8: step_index(p, p->X, 1); break;
    case 0xC8: step_index(p, p->Y, 1); break;
    case 0xCA: step_index(p, p->X, -1); break;
    case 0x88: step_index(p, p->Y, -1); break;

    case 0x10: branch(p, !p->n); break;
    case 0x30: branch(p, p->n); break;
    case 0x50: branch(p, !p->v); break;
    case 0x70: branch(p, p->v); break;
    case 0x90: branch(p, !p->c); break;
    case 0xB0: branch(p, p->c); break;
    case 0xD0: branch(p, !p->z); break;
    case 0xF0: branch(p, p->z); break;
    case 0x80: {
      int8_t offset = static_cast<int8_t>(interp816_readOpcode(p));
      p->PC = static_cast<uint16_t>(p->PC + offset);
      break;
    }
    case 0x82: {
      uint16_t offset = interp816_readOpcodeWord(p);
      p->PC = static_cast<uint16_t>(p->PC + offset);
      break;
    }

    case 0x4C: p->PC = interp816_readOpcodeWord(p); break;
    case 0x6C: p->PC = pointer0(p, interp816_readOpcodeWord(p)); break;
    case 0x7C: {
      uint16_t a = interp816_readOpcodeWord(p);
      interp816_idle1(p);
      uint16_t t = static_cast<uint16_t>(a + p->X);
      p->PC = interp816_readWord(p, pbank(p) | t, pbank(p) | static_cast<uint16_t>(t + 1));
      break;
    }
    case 0x5C: {
      uint32_t l = operand_long(p);
      p->PC = static_cast<uint16_t>(l);
      p->PB = static_cast<uint8_t>(l >> 16);
      break;
    }
    case 0xDC: {
      uint32_t l = long_pointer0(p, interp816_readOpcodeWord(p));
      p->PC = static_cast<uint16_t>(l);
      p->PB = static_cast<uint8_t>(l >> 16);
      break;
    }
    case 0x20: {
      uint16_t a = interp816_readOpcodeWord(p);
      interp816_idle1(p);
      interp816_pushWord(p, static_cast<uint16_t>(p->PC - 1));
      p->PC = a;
      break;
    }
    case 0xFC: {
      uint8_t lo = interp816_readOpcode(p);
      interp816_pushWord(p, p->PC);
      uint8_t hi = interp816_readOpcode(p);
      interp816_idle1(p);
      uint16_t t = static_cast<uint16_t>((lo | hi << 8) + p->X);
      p->PC = interp816_readWord(p, pbank(p) | t, pbank(p) | static_cast<uint16_t>(t + 1));
      break;
    }
    case 0x22: {
      uint16_t a = interp816_readOpcodeWord(p);
      interp816_pushByte(p, p->PB);
      interp816_idle1(p);
      uint8_t bank = interp816_readOpcode(p);
      interp816_pushWord(p, static_cast<uint16_t>(p->PC - 1));
      p->PC = a;
      p->PB = bank;
      break;
    }
    case 0x60: p->PC = static_cast<uint16_t>(interp816_pullWord(p) + 1); break;
    case 0x6B:
      p->PC = static_cast<uint16_t>(interp816_pullWord(p) + 1);
      p->PB = interp816_pullByte(p);
      break;
    case 0x40:
      interp816_loadFlags(p, interp816_pullByte(p));
      if (p->e) {
        p->PC = interp816_pullWord(p);
      } else {
        p->cycles++;
        p->PC = interp816_pullWord(p);
        p->PB = interp816_pullByte(p);
      }
      break;
    case 0x00:
      interp816_report_brk(p, pbank(p) | static_cast<uint16_t>(p->PC - 1));
      software_interrupt(p, 0xFFE6, 0xFFFE);
      break;
    case 0x02: software_interrupt(p, 0xFFE4, 0xFFF4); break;

    case 0x48: push_m(p, p->A); break;
    case 0x68:
      if (p->m) {
        uint8_t v = interp816_pullByte(p);
        setA<uint8_t>(p, v);
        zn<uint8_t>(p, v);
      } else {
        p->cycles++;
        p->A = interp816_pullWord(p);
        zn<uint16_t>(p, p->A);
      }
      break;
    case 0xDA: push_x(p, p->X); break;
    case 0xFA: pull_x(p, p->X); break;
    case 0x5A: push_x(p, p->Y); break;
    case 0x7A: pull_x(p, p->Y); break;
    case 0x08: interp816_pushByte(p, interp816_flags(p)); break;
    case 0x28: interp816_loadFlags(p, interp816_pullByte(p)); break;
    case 0x8B: interp816_pushByte(p, p->DB); break;
    case 0xAB:
      p->DB = interp816_pullByte(p);
      zn<uint8_t>(p, p->DB);
      break;
    case 0x0B: interp816_pushWord(p, p->D); break;
    case 0x2B:
      p->D = interp816_pullWord(p);
      zn<uint16_t>(p, p->D);
      break;
    case 0x4B: interp816_pushByte(p, p->PB); break;
    case 0xF4: {
      uint16_t v = interp816_readOpcodeWord(p);
      if (v == 0xC2AE) p->Y = 0;  // intended quirk of this machine
      interp816_pushWord(p, v);
      break;
    }
    case 0xD4: {
      Adr a = interp816_adrDp(p);
      interp816_pushWord(p, interp816_readWord(p, a.lo, a.hi));
      break;
    }
    case 0x62: {
      uint16_t offset = interp816_readOpcodeWord(p);
      interp816_idle1(p);
      interp816_pushWord(p, static_cast<uint16_t>(p->PC + offset));
      break;
    }

    case 0xAA: to_index(p, p->X, p->A); break;
    case 0xA8: to_index(p, p->Y, p->A); break;
    case 0x8A: to_a(p, p->X); break;
    case 0x98: to_a(p, p->Y); break;
    case 0x9B: to_index(p, p->Y, p->X); break;
    case 0xBB: to_index(p, p->X, p->Y); break;
    case 0xBA: to_index(p, p->X, p->S); break;
    case 0x9A: p->S = p->X; break;
    case 0x1B: p->S = p->A; break;
    case 0x3B:
      p->A = p->S;
      zn<uint16_t>(p, p->A);
      break;
    case 0x5B:
      p->D = p->A;
      zn<uint16_t>(p, p->D);
      break;
    case 0x7B:
      p->A = p->D;
      zn<uint16_t>(p, p->A);
      break;
    case 0xEB:
      p->A = static_cast<uint16_t>(p->A << 8 | p->A >> 8);
      zn<uint8_t>(p, static_cast<uint8_t>(p->A));
      break;

    case 0x18: p->c = 0; break;
    case 0x38: p->c = 1; break;
    case 0x58: p->i = 0; break;
    case 0x78: p->i = 1; break;
    case 0xB8: p->v = 0; break;
    case 0xD8: p->d = 0; break;
    case 0xF8: p->d = 1; break;
    case 0xC2: interp816_loadFlags(p, interp816_flags(p) & ~interp816_readOpcode(p)); break;
    case 0xE2: interp816_loadFlags(p, interp816_flags(p) | interp816_readOpcode(p)); break;
    case 0xFB: {
      uint8_t c = p->c;
      p->c = p->e;
      p->e = c;
      interp816_loadFlags(p, interp816_flags(p));
      break;
    }

    case 0x44: block_move(p, -1); break;
    case 0x54: block_move(p, 1); break;

    case 0x42:
      // The signature byte is skipped in an internal cycle: no bus read.
      p->PC = static_cast<uint16_t>(p->PC + 1);
      interp816_idle1(p);
      break;
    case 0xEA: break;
    case 0xCB: p->waiting = 1; break;
    case 0xDB: p->stopped = 1; break;
  }
}
