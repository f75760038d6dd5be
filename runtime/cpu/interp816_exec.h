// 65816 instruction bodies, addressing modes and the step, over a bus policy
// B (interp816_internal.h). interp816_ops.cpp and interp816.cpp instantiate
// them over the object's callbacks; an owner with its own bus includes this
// header and instantiates interp816_step over it.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <type_traits>
#include <utility>

#include "runtime/cpu/interp816.h"
#include "runtime/cpu/interp816_internal.h"

namespace i816 {


using Adr = Interp816Adr;

// The second byte of a word address carries into the next bank, so lo 0x7EFFFF pairs with hi
// 0x7F0000, and 0xFFFFFF wraps to 0. Data addresses use this pair; direct page and stack-relative
// operands use pair0 instead.
inline Adr pair24(uint32_t lo) {
  lo &= 0xFFFFFF;
  return {lo, (lo + 1) & 0xFFFFFF};
}

// Direct page and stack-relative addresses wrap at 16 bits in bank 0.
inline Adr pair0(uint32_t lo) {
  lo &= 0xFFFF;
  return {lo, (lo + 1) & 0xFFFF};
}

// What an instruction body knows of the widths: W is (m << 2 | x), each of
// them 0 (16-bit), 1 (8-bit) or kWidthLive (read from the object). A fixed
// width leaves its tests out of the body.
constexpr unsigned kWidthLive = 2;
// The value is 10: both two-bit fields hold 2. do_opcode passes it so that every width test reads
// the object.
constexpr unsigned kWidthsLive = kWidthLive << 2 | kWidthLive;

// This packs m and x into one bit each, giving 0 to 3 as an index into the handler table. It is
// not the W encoding, which has two bits per field; handler_widths converts between them.
inline unsigned widths_of(const Interp816* p) { return unsigned(p->m != 0) << 1 | unsigned(p->x != 0); }

// With a fixed W the answer is a constant and the untaken width path disappears from the handler.
// With kWidthLive it reads p->m at the moment of the call.
template <unsigned W>
I816_INLINE bool m8(const Interp816* p) {
  if constexpr ((W >> 2) == kWidthLive)
    return p->m;
  else
    return W >> 2;
}

template <unsigned W>
I816_INLINE bool x8(const Interp816* p) {
  if constexpr ((W & 3) == kWidthLive)
    return p->x;
  else
    return W & 3;
}

inline uint32_t pbank(const Interp816* p) { return static_cast<uint32_t>(p->PB) << 16; }
inline uint32_t dbank(const Interp816* p) { return static_cast<uint32_t>(p->DB) << 16; }

// A direct page whose low byte is not zero costs one more cycle, counted and shown to the bus as
// an idle. D = 0x1200 pays nothing, D = 0x1201 pays one.
template <class B>
I816_INLINE void dl_cycle(Interp816* p) {
  if (p->D & 0xFF) {
    p->cycles++;
    interp816_idle1<B>(p);
  }
}

// Indexed reads pay a cycle for a 16-bit index or a page crossing; indexed
// stores and read-modify-writes always make the idle call (their cycle is in the table).
template <class B, unsigned W>
I816_INLINE void index_cycle(Interp816* p, uint32_t base, uint32_t index, bool write) {
  // Only the bus sees this idle. Adding to p->cycles here would count it twice: the table already
  // gives opcode 0x9D (absolute,X store) 5 cycles against 4 for the load 0xBD.
  if (write) {
    interp816_idle1<B>(p);
  } else if (!x8<W>(p) || ((base ^ (base + index)) >= 0x100)) {
    // The xor finds a change above the low byte: base 0x12F0 with index 0x20 gives 0x1310, and
    // 0x12F0 ^ 0x1310 = 0x01E0, so the cycle is paid. Callers pass the 16-bit base without its
    // bank.
    p->cycles++;
    interp816_idle1<B>(p);
  }
}

// This asks the override hook about an immediate operand and, if it answers, leaves a note naming
// the operand's byte addresses and the replacement bytes. No byte is replaced here; the
// instruction still makes its normal bus reads afterwards.
inline void interp816_noteImm(Interp816* p, Adr a, bool wide) {
  uint16_t value = 0;
  // The hook is keyed by the instruction's address, which is one byte before the operand. The
  // subtraction stays within 16 bits so that an operand at offset 0 finds its opcode at 0xFFFF of
  // the same bank.
  uint32_t insn = (a.lo & 0xFF0000) | ((a.lo - 1) & 0xFFFF);
  if (!(g_interp816_override(insn, &value) & 0xFF)) return;
  // A hi address of -1 marks an 8-bit immediate, since no masked 24-bit address can equal it.
  g_interp816_note = {p, a.lo, wide ? static_cast<int32_t>(a.hi) : -1, static_cast<uint8_t>(value),
                      static_cast<uint8_t>(value >> 8)};
}

// Immediate mode hands back the operand's own address in the program bank and moves PC past it
// without reading. The caller then reads through the same path as any memory operand. PC has to
// move by the operand's real size, so wide must match the width the caller reads with.
inline Adr interp816_adrImm(Interp816* p, bool wide, bool overridable) {
  uint32_t bank = pbank(p);
  uint16_t pc = p->PC;
  // Both bytes stay in the program bank: with PC at 0xFFFF the high byte comes from offset 0x0000
  // of the same bank, unlike pair24.
  Adr a{bank | pc, bank | static_cast<uint16_t>(pc + 1)};
  p->PC = static_cast<uint16_t>(pc + (wide ? 2 : 1));
  if (overridable && I816_UNLIKELY(g_interp816_override != nullptr)) interp816_noteImm(p, a, wide);
  return a;
}

// The direct page modes share this order: fetch the offset byte, then the idle for an unaligned D,
// then any index idle, then pointer reads. The order matters because the bus policy sees each
// access and idle as it happens.
template <class B>
I816_INLINE Adr interp816_adrDp(Interp816* p) {
  uint8_t d = interp816_readOpcode<B>(p);
  dl_cycle<B>(p);
  // D = 0xFFF0 with offset 0x20 sums to 0x10010 and pair0 brings it back to 0x0010.
  return pair0(p->D + d);
}

template <class B>
I816_INLINE Adr interp816_adrDpx(Interp816* p) {
  uint8_t d = interp816_readOpcode<B>(p);
  dl_cycle<B>(p);
  interp816_idle1<B>(p);
  return pair0(p->D + d + p->X);
}

template <class B>
I816_INLINE Adr interp816_adrDpy(Interp816* p) {
  uint8_t d = interp816_readOpcode<B>(p);
  dl_cycle<B>(p);
  interp816_idle1<B>(p);
  return pair0(p->D + d + p->Y);
}

// Reads a 16-bit pointer from bank 0. Each byte address is masked by itself, so callers may pass
// an unmasked sum such as D + d + X, and a pointer at 0xFFFF takes its high byte from 0x0000.
template <class B>
I816_INLINE uint16_t pointer0(Interp816* p, uint32_t at) {
  return interp816_readWord<B>(p, at & 0xFFFF, (at + 1) & 0xFFFF);
}

template <class B>
I816_INLINE Adr interp816_adrIdp(Interp816* p) {
  uint8_t d = interp816_readOpcode<B>(p);
  dl_cycle<B>(p);
  return pair24(dbank(p) | pointer0<B>(p, p->D + d));
}

template <class B>
I816_INLINE Adr interp816_adrIdx(Interp816* p) {
  uint8_t d = interp816_readOpcode<B>(p);
  dl_cycle<B>(p);
  interp816_idle1<B>(p);
  return pair24(dbank(p) | pointer0<B>(p, p->D + d + p->X));
}

// The index is added after the pointer is fetched, so the page test needs the pointer's value and
// must come after pointer0. Loads pass write as false and stores pass true, which decides whether
// the index cycle is conditional.
template <class B, unsigned W>
I816_INLINE Adr interp816_adrIdy(Interp816* p, bool write) {
  uint8_t d = interp816_readOpcode<B>(p);
  dl_cycle<B>(p);
  uint16_t ptr = pointer0<B>(p, p->D + d);
  index_cycle<B, W>(p, ptr, p->Y, write);
  // The sum is made on 24 bits so that the index can carry into the next bank: DB 0x7E, pointer
  // 0xFFF0 and Y 0x20 give 0x7F0010.
  return pair24((dbank(p) | ptr) + p->Y);
}

// The three pointer bytes wrap separately inside bank 0. For a pointer at 0xFFFF they come from
// 0xFFFF, 0x0000 and 0x0001.
template <class B>
I816_INLINE uint32_t long_pointer0(Interp816* p, uint32_t at) {
  uint16_t ptr = pointer0<B>(p, at);
  return static_cast<uint32_t>(interp816_rd<B>(p, (at + 2) & 0xFFFF)) << 16 | ptr;
}

template <class B>
I816_INLINE Adr interp816_adrIdl(Interp816* p) {
  uint8_t d = interp816_readOpcode<B>(p);
  dl_cycle<B>(p);
  return pair24(long_pointer0<B>(p, p->D + d));
}

// The bank comes from the pointer, so DB plays no part, and no index cycle is charged whatever the
// index width or page crossing.
template <class B>
I816_INLINE Adr interp816_adrIly(Interp816* p) {
  uint8_t d = interp816_readOpcode<B>(p);
  dl_cycle<B>(p);
  return pair24(long_pointer0<B>(p, p->D + d) + p->Y);
}

// Stack-relative addressing has a fixed idle where the direct page modes have the conditional one,
// and it does not depend on D.
template <class B>
I816_INLINE Adr interp816_adrSr(Interp816* p) {
  uint8_t d = interp816_readOpcode<B>(p);
  interp816_idle1<B>(p);
  return pair0(p->S + d);
}

// The pointer lies on the stack in bank 0, but the data it leads to is in the data bank. Both
// idles are unconditional and already part of the base count, so p->cycles is left alone.
template <class B>
I816_INLINE Adr interp816_adrIsy(Interp816* p) {
  uint8_t d = interp816_readOpcode<B>(p);
  interp816_idle1<B>(p);
  uint16_t ptr = pointer0<B>(p, p->S + d);
  interp816_idle1<B>(p);
  return pair24((dbank(p) | ptr) + p->Y);
}

template <class B>
I816_INLINE Adr interp816_adrAbs(Interp816* p) { return pair24(dbank(p) | interp816_readOpcodeWord<B>(p)); }

// The operand word is read before the index cycle because the page test works on it.
// Read-modify-write bodies pass write as true as well, since their base counts include the cycle.
template <class B, unsigned W>
I816_INLINE Adr interp816_adrAbx(Interp816* p, bool write) {
  uint16_t a = interp816_readOpcodeWord<B>(p);
  index_cycle<B, W>(p, a, p->X, write);
  return pair24((dbank(p) | a) + p->X);
}

template <class B, unsigned W>
I816_INLINE Adr interp816_adrAby(Interp816* p, bool write) {
  uint16_t a = interp816_readOpcodeWord<B>(p);
  index_cycle<B, W>(p, a, p->Y, write);
  return pair24((dbank(p) | a) + p->Y);
}

// The bank byte is the third operand byte and has to be fetched after the word. The separate
// statements fix that order, which a single expression would leave to the compiler.
template <class B>
I816_INLINE uint32_t operand_long(Interp816* p) {
  uint16_t a = interp816_readOpcodeWord<B>(p);
  return static_cast<uint32_t>(interp816_readOpcode<B>(p)) << 16 | a;
}

template <class B>
I816_INLINE Adr interp816_adrAbl(Interp816* p) { return pair24(operand_long<B>(p)); }
template <class B>
I816_INLINE Adr interp816_adrAlx(Interp816* p) { return pair24(operand_long<B>(p) + p->X); }

// ---- width helpers ----

template <typename T>
constexpr unsigned kTop = sizeof(T) * 8 - 1;

// N and Z follow the operation's width T, so the same register can give different flags: 0x0080 is
// negative as a byte but not as a word. N is stored as 0 or 1.
template <typename T>
inline void zn(Interp816* p, T v) {
  p->z = v == 0;
  p->n = static_cast<uint8_t>(v >> kTop<T>);
}

template <typename T>
inline T getA(const Interp816* p) {
  return static_cast<T>(p->A);
}

// An 8-bit write keeps the upper half of A. That hidden byte must survive 8-bit code because
// opcode 0xEB swaps it back in and the 16-bit transfers out of A use it.
template <typename T>
inline void setA(Interp816* p, T v) {
  if constexpr (sizeof(T) == 1)
    p->A = static_cast<uint16_t>((p->A & 0xFF00) | v);
  else
    p->A = v;
}

// ---- arithmetic ----

inline void interp816_adc8(Interp816* p, unsigned v) {
  // Only the low half of A takes part; carry must be 0 or 1 because it is added as a number.
  unsigned a = p->A & 0xFF;
  int r;
  if (!p->d) {
    r = static_cast<int>(a + v + p->c);
  } else {
    unsigned lo = (a & 0x0F) + (v & 0x0F) + p->c;
    // Decimal mode corrects the low digit before the high digits are added. For 0x19 + 0x28 the
    // digit sum 0x11 becomes 0x17, a 7 with a carry in bit 4, and the total is 0x47.
    if (lo >= 0x0A) lo = ((lo + 0x06) & 0x0F) | 0x10;
    r = static_cast<int>((a & 0xF0) + (v & 0xF0) + lo);
  }
  // Overflow is set when both operands share a sign that the result lacks. In decimal mode it is
  // taken before the high digit is corrected, so this line has to stay above the next one.
  p->v = ((~(a ^ v) & (a ^ static_cast<unsigned>(r))) & 0x80) != 0;
  // The high digit is corrected last: 0x75 + 0x50 gives 0xC5, becomes 0x125, and leaves 0x25 in A
  // with carry set.
  if (p->d && r >= 0xA0) r += 0x60;
  p->c = r >= 0x100;
  setA<uint8_t>(p, static_cast<uint8_t>(r));
  zn<uint8_t>(p, static_cast<uint8_t>(r));
}

// Subtraction is addition of the inverted operand, with carry meaning no borrow. Code must set
// carry before a plain subtraction; with carry clear the result is one lower.
inline void interp816_sbc8(Interp816* p, unsigned v) {
  unsigned a = p->A & 0xFF;
  v ^= 0xFF;
  int r;
  if (!p->d) {
    r = static_cast<int>(a + v + p->c);
  } else {
    unsigned lo = (a & 0x0F) + (v & 0x0F) + p->c;
    // A digit sum below 0x10 means the low digit borrowed. Adding 0x1A and masking subtracts 6 and
    // drops bit 4: for 0x42 - 0x13 with carry set, 2 + 0xC + 1 = 0x0F becomes 0x09, and the total
    // 0x129 leaves 0x29.
    if (lo < 0x10) lo = (lo + 0x1A) & (lo >= 0x06 ? 0x1F : 0x0F);
    r = static_cast<int>((a & 0xF0) + (v & 0xF0) + lo);
  }
  p->v = ((~(a ^ v) & (a ^ static_cast<unsigned>(r))) & 0x80) != 0;
  // A total below 0x100 means the whole subtraction borrowed, so the high digit needs its
  // correction: 0x10 - 0x20 with carry set sums to 0xF0 and becomes 0x90 with carry clear. The
  // carry test that follows still sees a value below 0x100.
  if (p->d && r < 0x100) r -= 0x60;
  p->c = r >= 0x100;
  setA<uint8_t>(p, static_cast<uint8_t>(r));
  zn<uint8_t>(p, static_cast<uint8_t>(r));
}

// This is the 8-bit method with four digits, each corrected before the next is added so that its
// carry moves up. For 0x1999 + 0x0001 the running sum goes 0x10, 0x100, 0x1000 and ends at 0x2000.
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

// Three digits are corrected on the way up and the top one after overflow is taken, as in the
// 8-bit form. For 0x1000 - 0x0001 with carry set the running sum goes 0x09, 0x99, 0x999, and the
// total 0x10999 leaves 0x0999 with carry set.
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

// Applies one accumulator operation to a value already read. The operation and width are template
// arguments, so each instance keeps a single branch. Loads fall into the final else, so a new
// operation needs a branch of its own before it.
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
    // Carry set means A is at least the operand, unsigned. Comparing 0x10 with 0x20 clears carry
    // and sets N from the difference 0xF0. The decimal flag and V have no part in a compare.
    p->c = a >= v;
    zn<T>(p, static_cast<T>(a - v));
  } else if constexpr (op == kBit) {
    p->z = (getA<T>(p) & v) == 0;
    // N and V copy the operand's top two bits and do not depend on A; only Z uses the masked
    // value. An 8-bit operand of 0x40 gives N = 0 and V = 1.
    p->n = static_cast<uint8_t>(v >> kTop<T>);
    p->v = static_cast<uint8_t>((v >> (kTop<T> - 1)) & 1);
  } else {
    setA<T>(p, v);
    zn<T>(p, v);
  }
}

// The address arrives already resolved, so by this point the operand bytes and address idles are
// done. Wide data costs one cycle over the 8-bit base count, for the second byte.
template <class B, unsigned W, AluOp op>
I816_INLINE void alu(Interp816* p, Adr a) {
  if (m8<W>(p)) {
    alu_apply<op, uint8_t>(p, interp816_rd<B>(p, a.lo));
  } else {
    p->cycles++;
    alu_apply<op, uint16_t>(p, interp816_readWord<B>(p, a.lo, a.hi));
  }
}

template <unsigned W>
inline Adr imm_m(Interp816* p) { return interp816_adrImm(p, !m8<W>(p), true); }
template <unsigned W>
inline Adr imm_x(Interp816* p) { return interp816_adrImm(p, !x8<W>(p), true); }

// The immediate form of BIT changes Z alone. It cannot go through alu with kBit, which would also
// overwrite N and V from the operand.
template <class B, unsigned W>
I816_INLINE void bit_imm(Interp816* p) {
  Adr a = imm_m<W>(p);
  if (m8<W>(p)) {
    p->z = (p->A & interp816_rd<B>(p, a.lo) & 0xFF) == 0;
  } else {
    p->cycles++;
    p->z = (p->A & interp816_readWord<B>(p, a.lo, a.hi)) == 0;
  }
}

// ---- index-class reads and compares ----

template <class B, unsigned W>
I816_INLINE void ld_index(Interp816* p, uint16_t& reg, Adr a) {
  if (x8<W>(p)) {
    uint8_t v = interp816_rd<B>(p, a.lo);
    // An 8-bit load clears the register's high byte, unlike an 8-bit load of A. Address code
    // relies on this, as it adds the full 16-bit X or Y without testing the width.
    reg = v;
    zn<uint8_t>(p, v);
  } else {
    p->cycles++;
    reg = interp816_readWord<B>(p, a.lo, a.hi);
    zn<uint16_t>(p, reg);
  }
}

// The compare has no effect on the register, which is why it comes by value. Its width follows x,
// not m, so a 16-bit A and an 8-bit index compare can run side by side.
template <class B, unsigned W>
I816_INLINE void cp_index(Interp816* p, uint16_t reg, Adr a) {
  if (x8<W>(p)) {
    uint8_t v = interp816_rd<B>(p, a.lo);
    uint8_t r = static_cast<uint8_t>(reg);
    p->c = r >= v;
    zn<uint8_t>(p, static_cast<uint8_t>(r - v));
  } else {
    p->cycles++;
    uint16_t v = interp816_readWord<B>(p, a.lo, a.hi);
    p->c = reg >= v;
    zn<uint16_t>(p, static_cast<uint16_t>(reg - v));
  }
}

// ---- stores ----

template <class B, unsigned W>
I816_INLINE void st_m(Interp816* p, Adr a, uint16_t value) {
  // Stores set no flags. The value is passed at full width and cut to its low byte when A is
  // 8-bit; the zero stores pass 0 through the same path.
  if (m8<W>(p)) {
    interp816_wr<B>(p, a.lo, static_cast<uint8_t>(value));
  } else {
    p->cycles++;
    interp816_writeWord<B>(p, a.lo, a.hi, value);
  }
}

template <class B, unsigned W>
I816_INLINE void st_x(Interp816* p, Adr a, uint16_t value) {
  if (x8<W>(p)) {
    interp816_wr<B>(p, a.lo, static_cast<uint8_t>(value));
  } else {
    p->cycles++;
    interp816_writeWord<B>(p, a.lo, a.hi, value);
  }
}

// ---- read-modify-write ----

enum RmwOp { kAsl, kLsr, kRol, kRor, kInc, kDec, kTsb, kTrb };

// Returns the new value and sets the flags, leaving the write to the caller, so memory and
// accumulator forms share it. Increment and decrement leave carry as it was.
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
    // The old carry enters the result before the bit shifted out replaces it. An 8-bit rotate of
    // 0x80 with carry set gives 0x01 and carry 1; swapping the two lines would lose the incoming
    // carry.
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
    // Z reports whether A and the old memory value share a bit, not whether the result is zero.
    // The early return skips zn, which would overwrite that Z and change N.
    p->z = (getA<T>(p) & v) == 0;
    return static_cast<T>(v | getA<T>(p));
  } else {
    p->z = (getA<T>(p) & v) == 0;
    return static_cast<T>(v & ~getA<T>(p));
  }
  zn<T>(p, r);
  return r;
}

// Reads, idles once while the value changes, then writes back to the same address. The address
// must be resolved only once, because resolving it fetches operand bytes and advances PC.
template <class B, unsigned W, RmwOp op>
I816_INLINE void rmw(Interp816* p, Adr a) {
  if (m8<W>(p)) {
    uint8_t v = interp816_rd<B>(p, a.lo);
    interp816_idle1<B>(p);
    interp816_wr<B>(p, a.lo, rmw_apply<op, uint8_t>(p, v));
  } else {
    // Wide operands add a byte to the read and another to the write, so a direct page increment
    // goes from 5 cycles to 7.
    p->cycles += 2;
    uint16_t v = interp816_readWord<B>(p, a.lo, a.hi);
    interp816_idle1<B>(p);
    // The write-back has its own word write, separate from the one plain stores use, so that a bus
    // can treat the two differently.
    interp816_writeWordRmw<B>(p, a.lo, a.hi, rmw_apply<op, uint16_t>(p, v));
  }
}

template <unsigned W, RmwOp op>
inline void rmw_a(Interp816* p) {
  if (m8<W>(p))
    setA<uint8_t>(p, rmw_apply<op, uint8_t>(p, static_cast<uint8_t>(p->A)));
  else
    p->A = rmw_apply<op, uint16_t>(p, p->A);
}

// Index registers step at their width; with 8-bit index the high byte stays 0.
template <unsigned W>
inline void step_index(Interp816* p, uint16_t& reg, int delta) {
  if (x8<W>(p)) {
    // The cast keeps the wrap inside the byte: stepping down from 0x00 gives 0x00FF, not 0xFFFF.
    reg = static_cast<uint8_t>(reg + delta);
    zn<uint8_t>(p, static_cast<uint8_t>(reg));
  } else {
    reg = static_cast<uint16_t>(reg + delta);
    zn<uint16_t>(p, reg);
  }
}

// Transfer into X or Y at the index width.
template <unsigned W>
inline void to_index(Interp816* p, uint16_t& reg, uint16_t value) {
  if (x8<W>(p)) {
    reg = static_cast<uint8_t>(value);
    zn<uint8_t>(p, static_cast<uint8_t>(value));
  } else {
    reg = value;
    zn<uint16_t>(p, value);
  }
}

// Transfer into A at the accumulator width.
template <unsigned W>
inline void to_a(Interp816* p, uint16_t value) {
  if (m8<W>(p)) {
    // In 8-bit mode the upper half of A survives a transfer from X or Y, whereas to_index clears
    // the upper half of its target.
    setA<uint8_t>(p, static_cast<uint8_t>(value));
    zn<uint8_t>(p, static_cast<uint8_t>(value));
  } else {
    p->A = value;
    zn<uint16_t>(p, value);
  }
}

// The offset byte is fetched even when the branch is not taken, since PC must still pass it. The
// offset counts from the following instruction: at 0x8000, offset 0xFE makes 0x8002 - 2 = 0x8000,
// a branch to itself. The sum wraps within the program bank.
template <class B>
I816_INLINE void branch(Interp816* p, bool taken) {
  int8_t offset = static_cast<int8_t>(interp816_readOpcode<B>(p));
  if (taken) {
    p->cycles++;
    interp816_idle1<B>(p);
    p->PC = static_cast<uint16_t>(p->PC + offset);
  }
}

template <class B, unsigned W>
I816_INLINE void push_m(Interp816* p, uint16_t v) {
  if (m8<W>(p)) {
    interp816_pushByte<B>(p, static_cast<uint8_t>(v));
  } else {
    p->cycles++;
    interp816_pushWord<B>(p, v);
  }
}

template <class B, unsigned W>
I816_INLINE void push_x(Interp816* p, uint16_t v) {
  if (x8<W>(p)) {
    interp816_pushByte<B>(p, static_cast<uint8_t>(v));
  } else {
    p->cycles++;
    interp816_pushWord<B>(p, v);
  }
}

// Pulling an index sets N and Z at the index width, and an 8-bit pull replaces the whole register
// with a zero-extended byte.
template <class B, unsigned W>
I816_INLINE void pull_x(Interp816* p, uint16_t& reg) {
  if (x8<W>(p)) {
    reg = interp816_pullByte<B>(p);
    zn<uint8_t>(p, static_cast<uint8_t>(reg));
  } else {
    p->cycles++;
    reg = interp816_pullWord<B>(p);
    zn<uint16_t>(p, reg);
  }
}

// Moves one byte per call and repeats by setting PC back to its own opcode. Every byte is
// therefore a full step, and an interrupt can be taken between two bytes with X, Y and A holding
// the progress.
template <class B, unsigned W>
I816_INLINE void block_move(Interp816* p, int step) {
  // The destination bank comes first in the instruction stream, before the source bank.
  uint8_t dst = interp816_readOpcode<B>(p);
  uint8_t src = interp816_readOpcode<B>(p);
  // DB keeps the destination bank after the move ends, so later absolute accesses go there.
  p->DB = dst;
  uint8_t v = interp816_rd<B>(p, static_cast<uint32_t>(src) << 16 | p->X);
  interp816_wr<B>(p, static_cast<uint32_t>(dst) << 16 | p->Y, v);
  p->X = static_cast<uint16_t>(p->X + step);
  p->Y = static_cast<uint16_t>(p->Y + step);
  // With an 8-bit index the addresses wrap at 256 bytes, as the step above worked on 16 bits.
  if (x8<W>(p)) {
    p->X &= 0xFF;
    p->Y &= 0xFF;
  }
  // The count is all of A, whatever m says, and holds one less than the number of bytes: A = 2
  // moves three and ends at 0xFFFF. PC already stands past the three instruction bytes, so
  // subtracting 3 returns to the opcode.
  if (p->A-- != 0) p->PC = static_cast<uint16_t>(p->PC - 3);
}

// Must run after the return state is pushed, because it overwrites PC, PB and the two flags that
// were saved.
template <class B>
I816_INLINE void enter_vector(Interp816* p, uint16_t vector) {
  p->i = 1;
  p->d = 0;
  p->PB = 0;
  p->PC = interp816_readWord<B>(p, vector, vector + 1u);
}

// Program counter and status (and, natively, the program bank) go on the stack.
template <class B>
I816_INLINE void software_interrupt(Interp816* p, uint16_t native_vector, uint16_t emulation_vector) {
  interp816_readOpcode<B>(p);  // signature byte
  if (p->e) {
    interp816_pushWord<B>(p, p->PC);
    // The break bit is set in the pushed copy only, not in the live flags. do_interrupt clears the
    // same bit in its emulation form.
    interp816_pushByte<B>(p, interp816_flags(p) | 0x10);
    enter_vector<B>(p, emulation_vector);
  } else {
    interp816_pushByte<B>(p, p->PB);
    interp816_pushWord<B>(p, p->PC);
    interp816_pushByte<B>(p, interp816_flags(p));
    // The base count is for emulation mode, which pushes three bytes; the native form pushes the
    // program bank as a fourth.
    p->cycles++;
    enter_vector<B>(p, native_vector);
  }
}



// Expands to the fifteen addressing modes an accumulator operation shares, at fixed distances from
// its base opcode. With base 0xA0, for example, the immediate form is 0xA9 and the absolute,X form
// 0xBD. The indexed modes pass false, as these are reads.
#define ALU_GROUP(base, KIND)                                        \
  if constexpr (OP == (base + 0x01)) { alu<B, W, KIND>(p, interp816_adrIdx<B>(p)); }        \
  if constexpr (OP == (base + 0x03)) { alu<B, W, KIND>(p, interp816_adrSr<B>(p)); }         \
  if constexpr (OP == (base + 0x05)) { alu<B, W, KIND>(p, interp816_adrDp<B>(p)); }         \
  if constexpr (OP == (base + 0x07)) { alu<B, W, KIND>(p, interp816_adrIdl<B>(p)); }        \
  if constexpr (OP == (base + 0x09)) { alu<B, W, KIND>(p, imm_m<W>(p)); }                   \
  if constexpr (OP == (base + 0x0D)) { alu<B, W, KIND>(p, interp816_adrAbs<B>(p)); }        \
  if constexpr (OP == (base + 0x0F)) { alu<B, W, KIND>(p, interp816_adrAbl<B>(p)); }        \
  if constexpr (OP == (base + 0x11)) { alu<B, W, KIND>(p, interp816_adrIdy<B, W>(p, false)); } \
  if constexpr (OP == (base + 0x12)) { alu<B, W, KIND>(p, interp816_adrIdp<B>(p)); }        \
  if constexpr (OP == (base + 0x13)) { alu<B, W, KIND>(p, interp816_adrIsy<B>(p)); }        \
  if constexpr (OP == (base + 0x15)) { alu<B, W, KIND>(p, interp816_adrDpx<B>(p)); }        \
  if constexpr (OP == (base + 0x17)) { alu<B, W, KIND>(p, interp816_adrIly<B>(p)); }        \
  if constexpr (OP == (base + 0x19)) { alu<B, W, KIND>(p, interp816_adrAby<B, W>(p, false)); } \
  if constexpr (OP == (base + 0x1D)) { alu<B, W, KIND>(p, interp816_adrAbx<B, W>(p, false)); } \
  if constexpr (OP == (base + 0x1F)) { alu<B, W, KIND>(p, interp816_adrAlx<B>(p)); }

// The read-modify-write opcodes do not all sit at one spacing, since the accumulator forms of
// increment and decrement are 0x1A and 0x3A, so each opcode is named.
#define RMW_GROUP(dp, acc, abs, dpx, abx, KIND)                    \
  if constexpr (OP == (dp)) { rmw<B, W, KIND>(p, interp816_adrDp<B>(p)); }                \
  if constexpr (OP == (acc)) { rmw_a<W, KIND>(p); }                                 \
  if constexpr (OP == (abs)) { rmw<B, W, KIND>(p, interp816_adrAbs<B>(p)); }              \
  if constexpr (OP == (dpx)) { rmw<B, W, KIND>(p, interp816_adrDpx<B>(p)); }              \
  if constexpr (OP == (abx)) { rmw<B, W, KIND>(p, interp816_adrAbx<B, W>(p, true)); }

// The body of instruction OP at widths W.
template <class B, unsigned W, unsigned OP>
I816_INLINE void body(Interp816* p) {
  // OP is a template argument, so tests that fail are dropped at compile time and a handler holds
  // only its own instruction. On entry PC is already past the opcode byte and p->cycles holds the
  // base count.
  ALU_GROUP(0x00, kOra)
  ALU_GROUP(0x20, kAnd)
  ALU_GROUP(0x40, kEor)
  ALU_GROUP(0x60, kAdc)
  ALU_GROUP(0xA0, kLda)
  ALU_GROUP(0xC0, kCmp)
  ALU_GROUP(0xE0, kSbc)

  // STA: the accumulator group without an immediate form.
  if constexpr (OP == 0x81) { st_m<B, W>(p, interp816_adrIdx<B>(p), p->A); }
  if constexpr (OP == 0x83) { st_m<B, W>(p, interp816_adrSr<B>(p), p->A); }
  if constexpr (OP == 0x85) { st_m<B, W>(p, interp816_adrDp<B>(p), p->A); }
  if constexpr (OP == 0x87) { st_m<B, W>(p, interp816_adrIdl<B>(p), p->A); }
  if constexpr (OP == 0x8D) { st_m<B, W>(p, interp816_adrAbs<B>(p), p->A); }
  if constexpr (OP == 0x8F) { st_m<B, W>(p, interp816_adrAbl<B>(p), p->A); }
  if constexpr (OP == 0x91) { st_m<B, W>(p, interp816_adrIdy<B, W>(p, true), p->A); }
  if constexpr (OP == 0x92) { st_m<B, W>(p, interp816_adrIdp<B>(p), p->A); }
  if constexpr (OP == 0x93) { st_m<B, W>(p, interp816_adrIsy<B>(p), p->A); }
  if constexpr (OP == 0x95) { st_m<B, W>(p, interp816_adrDpx<B>(p), p->A); }
  if constexpr (OP == 0x97) { st_m<B, W>(p, interp816_adrIly<B>(p), p->A); }
  if constexpr (OP == 0x99) { st_m<B, W>(p, interp816_adrAby<B, W>(p, true), p->A); }
  if constexpr (OP == 0x9D) { st_m<B, W>(p, interp816_adrAbx<B, W>(p, true), p->A); }
  if constexpr (OP == 0x9F) { st_m<B, W>(p, interp816_adrAlx<B>(p), p->A); }

  // Index loads and stores go by the x width, and the register is passed by reference. X loads are
  // indexed by Y and Y loads by X, so the address never depends on the register being loaded.
  if constexpr (OP == 0xA2) { ld_index<B, W>(p, p->X, imm_x<W>(p)); }
  if constexpr (OP == 0xA6) { ld_index<B, W>(p, p->X, interp816_adrDp<B>(p)); }
  if constexpr (OP == 0xB6) { ld_index<B, W>(p, p->X, interp816_adrDpy<B>(p)); }
  if constexpr (OP == 0xAE) { ld_index<B, W>(p, p->X, interp816_adrAbs<B>(p)); }
  if constexpr (OP == 0xBE) { ld_index<B, W>(p, p->X, interp816_adrAby<B, W>(p, false)); }
  if constexpr (OP == 0xA0) { ld_index<B, W>(p, p->Y, imm_x<W>(p)); }
  if constexpr (OP == 0xA4) { ld_index<B, W>(p, p->Y, interp816_adrDp<B>(p)); }
  if constexpr (OP == 0xB4) { ld_index<B, W>(p, p->Y, interp816_adrDpx<B>(p)); }
  if constexpr (OP == 0xAC) { ld_index<B, W>(p, p->Y, interp816_adrAbs<B>(p)); }
  if constexpr (OP == 0xBC) { ld_index<B, W>(p, p->Y, interp816_adrAbx<B, W>(p, false)); }

  if constexpr (OP == 0x86) { st_x<B, W>(p, interp816_adrDp<B>(p), p->X); }
  if constexpr (OP == 0x96) { st_x<B, W>(p, interp816_adrDpy<B>(p), p->X); }
  if constexpr (OP == 0x8E) { st_x<B, W>(p, interp816_adrAbs<B>(p), p->X); }
  if constexpr (OP == 0x84) { st_x<B, W>(p, interp816_adrDp<B>(p), p->Y); }
  if constexpr (OP == 0x94) { st_x<B, W>(p, interp816_adrDpx<B>(p), p->Y); }
  if constexpr (OP == 0x8C) { st_x<B, W>(p, interp816_adrAbs<B>(p), p->Y); }

  if constexpr (OP == 0x64) { st_m<B, W>(p, interp816_adrDp<B>(p), 0); }
  if constexpr (OP == 0x74) { st_m<B, W>(p, interp816_adrDpx<B>(p), 0); }
  if constexpr (OP == 0x9C) { st_m<B, W>(p, interp816_adrAbs<B>(p), 0); }
  if constexpr (OP == 0x9E) { st_m<B, W>(p, interp816_adrAbx<B, W>(p, true), 0); }

  if constexpr (OP == 0x24) { alu<B, W, kBit>(p, interp816_adrDp<B>(p)); }
  if constexpr (OP == 0x2C) { alu<B, W, kBit>(p, interp816_adrAbs<B>(p)); }
  if constexpr (OP == 0x34) { alu<B, W, kBit>(p, interp816_adrDpx<B>(p)); }
  if constexpr (OP == 0x3C) { alu<B, W, kBit>(p, interp816_adrAbx<B, W>(p, false)); }
  if constexpr (OP == 0x89) { bit_imm<B, W>(p); }

  if constexpr (OP == 0xE0) { cp_index<B, W>(p, p->X, imm_x<W>(p)); }
  if constexpr (OP == 0xE4) { cp_index<B, W>(p, p->X, interp816_adrDp<B>(p)); }
  if constexpr (OP == 0xEC) { cp_index<B, W>(p, p->X, interp816_adrAbs<B>(p)); }
  if constexpr (OP == 0xC0) { cp_index<B, W>(p, p->Y, imm_x<W>(p)); }
  if constexpr (OP == 0xC4) { cp_index<B, W>(p, p->Y, interp816_adrDp<B>(p)); }
  if constexpr (OP == 0xCC) { cp_index<B, W>(p, p->Y, interp816_adrAbs<B>(p)); }

  RMW_GROUP(0x06, 0x0A, 0x0E, 0x16, 0x1E, kAsl)
  RMW_GROUP(0x26, 0x2A, 0x2E, 0x36, 0x3E, kRol)
  RMW_GROUP(0x46, 0x4A, 0x4E, 0x56, 0x5E, kLsr)
  RMW_GROUP(0x66, 0x6A, 0x6E, 0x76, 0x7E, kRor)
  RMW_GROUP(0xE6, 0x1A, 0xEE, 0xF6, 0xFE, kInc)
  RMW_GROUP(0xC6, 0x3A, 0xCE, 0xD6, 0xDE, kDec)
  if constexpr (OP == 0x04) { rmw<B, W, kTsb>(p, interp816_adrDp<B>(p)); }
  if constexpr (OP == 0x0C) { rmw<B, W, kTsb>(p, interp816_adrAbs<B>(p)); }
  if constexpr (OP == 0x14) { rmw<B, W, kTrb>(p, interp816_adrDp<B>(p)); }
  if constexpr (OP == 0x1C) { rmw<B, W, kTrb>(p, interp816_adrAbs<B>(p)); }

  if constexpr (OP == 0xE8) { step_index<W>(p, p->X, 1); }
  if constexpr (OP == 0xC8) { step_index<W>(p, p->Y, 1); }
  if constexpr (OP == 0xCA) { step_index<W>(p, p->X, -1); }
  if constexpr (OP == 0x88) { step_index<W>(p, p->Y, -1); }

  if constexpr (OP == 0x10) { branch<B>(p, !p->n); }
  if constexpr (OP == 0x30) { branch<B>(p, p->n); }
  if constexpr (OP == 0x50) { branch<B>(p, !p->v); }
  if constexpr (OP == 0x70) { branch<B>(p, p->v); }
  if constexpr (OP == 0x90) { branch<B>(p, !p->c); }
  if constexpr (OP == 0xB0) { branch<B>(p, p->c); }
  if constexpr (OP == 0xD0) { branch<B>(p, !p->z); }
  if constexpr (OP == 0xF0) { branch<B>(p, p->z); }
  // The always-taken branch does not use branch(), which would add the taken cycle again; its base
  // count of 3 and its closing idle come from the tables.
  if constexpr (OP == 0x80) {
    int8_t offset = static_cast<int8_t>(interp816_readOpcode<B>(p));
    p->PC = static_cast<uint16_t>(p->PC + offset);
  }
  if constexpr (OP == 0x82) {
    uint16_t offset = interp816_readOpcodeWord<B>(p);
    p->PC = static_cast<uint16_t>(p->PC + offset);
  }

  if constexpr (OP == 0x4C) { p->PC = interp816_readOpcodeWord<B>(p); }
  // This pointer is read from bank 0, while the indexed jump below reads its pointer from the
  // program bank.
  if constexpr (OP == 0x6C) { p->PC = pointer0<B>(p, interp816_readOpcodeWord<B>(p)); }
  if constexpr (OP == 0x7C) {
    uint16_t a = interp816_readOpcodeWord<B>(p);
    interp816_idle1<B>(p);
    // Table offset and index are added in 16 bits, and so is the step to the high byte, so the
    // jump table cannot spill into the next bank.
    uint16_t t = static_cast<uint16_t>(a + p->X);
    p->PC = interp816_readWord<B>(p, pbank(p) | t, pbank(p) | static_cast<uint16_t>(t + 1));
  }
  if constexpr (OP == 0x5C) {
    uint32_t l = operand_long<B>(p);
    p->PC = static_cast<uint16_t>(l);
    p->PB = static_cast<uint8_t>(l >> 16);
  }
  if constexpr (OP == 0xDC) {
    // PC and PB are set together from the 24-bit pointer; the plain indirect jump leaves PB alone.
    uint32_t l = long_pointer0<B>(p, interp816_readOpcodeWord<B>(p));
    p->PC = static_cast<uint16_t>(l);
    p->PB = static_cast<uint8_t>(l >> 16);
  }
  if constexpr (OP == 0x20) {
    uint16_t a = interp816_readOpcodeWord<B>(p);
    interp816_idle1<B>(p);
    // The pushed address is the last byte of the call, not the next instruction. A call at 0x8000
    // leaves PC at 0x8003 and pushes 0x8002, and the return at 0x60 adds 1.
    interp816_pushWord<B>(p, static_cast<uint16_t>(p->PC - 1));
    p->PC = a;
  }
  if constexpr (OP == 0xFC) {
    uint8_t lo = interp816_readOpcode<B>(p);
    // The push falls between the two operand bytes. PC then points at the high byte, the
    // instruction's last, so the stack holds the same kind of address as a plain call without the
    // subtraction.
    interp816_pushWord<B>(p, p->PC);
    uint8_t hi = interp816_readOpcode<B>(p);
    interp816_idle1<B>(p);
    uint16_t t = static_cast<uint16_t>((lo | hi << 8) + p->X);
    p->PC = interp816_readWord<B>(p, pbank(p) | t, pbank(p) | static_cast<uint16_t>(t + 1));
  }
  if constexpr (OP == 0x22) {
    uint16_t a = interp816_readOpcodeWord<B>(p);
    // The bank is pushed before the last operand byte is fetched, to keep the bus order. PB must
    // not change until that fetch is done, as operand bytes are read from the current program
    // bank.
    interp816_pushByte<B>(p, p->PB);
    interp816_idle1<B>(p);
    uint8_t bank = interp816_readOpcode<B>(p);
    interp816_pushWord<B>(p, static_cast<uint16_t>(p->PC - 1));
    p->PC = a;
    p->PB = bank;
  }
  if constexpr (OP == 0x60) { p->PC = static_cast<uint16_t>(interp816_pullWord<B>(p) + 1); }
  if constexpr (OP == 0x6B) {
    // The two separate pulls mirror the long call: the address was pushed last, so it comes off
    // first, then the bank.
    p->PC = static_cast<uint16_t>(interp816_pullWord<B>(p) + 1);
    p->PB = interp816_pullByte<B>(p);
  }
  if constexpr (OP == 0x40) {
    // Flags come off first because they were pushed last. Unlike the subroutine returns, nothing
    // is added to the pulled PC, since interrupt entry pushes the exact address to resume at.
    interp816_loadFlags(p, interp816_pullByte<B>(p));
    if (p->e) {
      p->PC = interp816_pullWord<B>(p);
    } else {
      // Native mode pulls a fourth byte, the program bank, which the emulation base count leaves
      // out.
      p->cycles++;
      p->PC = interp816_pullWord<B>(p);
      p->PB = interp816_pullByte<B>(p);
    }
  }
  if constexpr (OP == 0x00) {
    // step has already moved PC past the opcode, so PC - 1 is the address of the BRK itself. The
    // report must come before software_interrupt, which replaces PC and PB.
    interp816_report_brk(p, pbank(p) | static_cast<uint16_t>(p->PC - 1));
    software_interrupt<B>(p, 0xFFE6, 0xFFFE);
  }
  if constexpr (OP == 0x02) { software_interrupt<B>(p, 0xFFE4, 0xFFF4); }

  if constexpr (OP == 0x48) { push_m<B, W>(p, p->A); }
  // Pulling A in 8-bit mode has to keep the hidden upper byte, so it cannot share pull_x, which
  // clears it.
  if constexpr (OP == 0x68) {
    if (m8<W>(p)) {
      uint8_t v = interp816_pullByte<B>(p);
      setA<uint8_t>(p, v);
      zn<uint8_t>(p, v);
    } else {
      p->cycles++;
      p->A = interp816_pullWord<B>(p);
      zn<uint16_t>(p, p->A);
    }
  }
  if constexpr (OP == 0xDA) { push_x<B, W>(p, p->X); }
  if constexpr (OP == 0xFA) { pull_x<B, W>(p, p->X); }
  if constexpr (OP == 0x5A) { push_x<B, W>(p, p->Y); }
  if constexpr (OP == 0x7A) { pull_x<B, W>(p, p->Y); }
  if constexpr (OP == 0x08) { interp816_pushByte<B>(p, interp816_flags(p)); }
  if constexpr (OP == 0x28) { interp816_loadFlags(p, interp816_pullByte<B>(p)); }
  if constexpr (OP == 0x8B) { interp816_pushByte<B>(p, p->DB); }
  if constexpr (OP == 0xAB) {
    p->DB = interp816_pullByte<B>(p);
    zn<uint8_t>(p, p->DB);
  }
  if constexpr (OP == 0x0B) { interp816_pushWord<B>(p, p->D); }
  if constexpr (OP == 0x2B) {
    p->D = interp816_pullWord<B>(p);
    zn<uint16_t>(p, p->D);
  }
  if constexpr (OP == 0x4B) { interp816_pushByte<B>(p, p->PB); }
  if constexpr (OP == 0xF4) {
    uint16_t v = interp816_readOpcodeWord<B>(p);
    if (v == 0xC2AE) p->Y = 0;  // intended quirk of this machine
    interp816_pushWord<B>(p, v);
  }
  if constexpr (OP == 0xD4) {
    // Pushes the word stored in the direct page, without following it as a pointer. It is always
    // 16 bits, whatever m and x are.
    Adr a = interp816_adrDp<B>(p);
    interp816_pushWord<B>(p, interp816_readWord<B>(p, a.lo, a.hi));
  }
  if constexpr (OP == 0x62) {
    uint16_t offset = interp816_readOpcodeWord<B>(p);
    interp816_idle1<B>(p);
    // The offset is relative to the instruction after this one, as PC has passed both operand
    // bytes, and the sum wraps within the bank.
    interp816_pushWord<B>(p, static_cast<uint16_t>(p->PC + offset));
  }

  if constexpr (OP == 0xAA) { to_index<W>(p, p->X, p->A); }
  if constexpr (OP == 0xA8) { to_index<W>(p, p->Y, p->A); }
  if constexpr (OP == 0x8A) { to_a<W>(p, p->X); }
  if constexpr (OP == 0x98) { to_a<W>(p, p->Y); }
  if constexpr (OP == 0x9B) { to_index<W>(p, p->Y, p->X); }
  if constexpr (OP == 0xBB) { to_index<W>(p, p->X, p->Y); }
  if constexpr (OP == 0xBA) { to_index<W>(p, p->X, p->S); }
  // Transfers into S set no flags, unlike those into X, Y, A and D.
  if constexpr (OP == 0x9A) { p->S = p->X; }
  if constexpr (OP == 0x1B) { p->S = p->A; }
  if constexpr (OP == 0x3B) {
    // Transfers between A and S or D move all 16 bits and set flags from the whole word, even when
    // A is 8 bits wide.
    p->A = p->S;
    zn<uint16_t>(p, p->A);
  }
  if constexpr (OP == 0x5B) {
    p->D = p->A;
    zn<uint16_t>(p, p->D);
  }
  if constexpr (OP == 0x7B) {
    p->A = p->D;
    zn<uint16_t>(p, p->A);
  }
  if constexpr (OP == 0xEB) {
    p->A = static_cast<uint16_t>(p->A << 8 | p->A >> 8);
    // Flags come from the new low byte even when A is 16 bits wide: 0x1280 becomes 0x8012, and N
    // is clear because 0x12 is positive.
    zn<uint8_t>(p, static_cast<uint8_t>(p->A));
  }

  if constexpr (OP == 0x18) { p->c = 0; }
  if constexpr (OP == 0x38) { p->c = 1; }
  if constexpr (OP == 0x58) { p->i = 0; }
  if constexpr (OP == 0x78) { p->i = 1; }
  if constexpr (OP == 0xB8) { p->v = 0; }
  if constexpr (OP == 0xD8) { p->d = 0; }
  if constexpr (OP == 0xF8) { p->d = 1; }
  // Bits set in the operand are cleared in the status, and in the next opcode they are set. Going
  // through interp816_loadFlags gives every change of m or x one path. The new widths count from
  // the next step, as this handler was chosen beforehand.
  if constexpr (OP == 0xC2) { interp816_loadFlags(p, interp816_flags(p) & ~interp816_readOpcode<B>(p)); }
  if constexpr (OP == 0xE2) { interp816_loadFlags(p, interp816_flags(p) | interp816_readOpcode<B>(p)); }
  if constexpr (OP == 0xFB) {
    uint8_t c = p->c;
    p->c = p->e;
    p->e = c;
    // Reloading the status after the swap makes interp816_loadFlags run with the new e in place;
    // before the swap it would work under the old mode.
    interp816_loadFlags(p, interp816_flags(p));
  }

  if constexpr (OP == 0x44) { block_move<B, W>(p, -1); }
  if constexpr (OP == 0x54) { block_move<B, W>(p, 1); }

  if constexpr (OP == 0x42) {
    // The signature byte is skipped in an internal cycle: no bus read.
    p->PC = static_cast<uint16_t>(p->PC + 1);
    interp816_idle1<B>(p);
  }
  if constexpr (OP == 0xEA) { }
  // Nothing else happens here: the next call to step sees the mark and returns one cycle at a time
  // until an interrupt is pending.
  if constexpr (OP == 0xCB) { p->waiting = 1; }
  if constexpr (OP == 0xDB) { p->stopped = 1; }
}

#undef ALU_GROUP
#undef RMW_GROUP

// Base cycles: 8-bit A and index, DL = 0, no crossing, branch not taken,
// emulation-mode BRK and RTI; the instructions add the rest.
inline constexpr uint8_t kCycles[256] = {
    7, 6, 7, 4, 5, 3, 5, 6, 3, 2, 2, 4, 6, 4, 6, 5,  // 0_
    2, 5, 5, 7, 5, 4, 6, 6, 2, 4, 2, 2, 6, 4, 7, 5,  // 1_
    6, 6, 8, 4, 3, 3, 5, 6, 4, 2, 2, 5, 4, 4, 6, 5,  // 2_
    2, 5, 5, 7, 4, 4, 6, 6, 2, 4, 2, 2, 4, 4, 7, 5,  // 3_
    6, 6, 2, 4, 7, 3, 5, 6, 3, 2, 2, 3, 3, 4, 6, 5,  // 4_
    2, 5, 5, 7, 7, 4, 6, 6, 2, 4, 3, 2, 4, 4, 7, 5,  // 5_
    6, 6, 6, 4, 3, 3, 5, 6, 4, 2, 2, 6, 5, 4, 6, 5,  // 6_
    2, 5, 5, 7, 4, 4, 6, 6, 2, 4, 4, 2, 6, 4, 7, 5,  // 7_
    3, 6, 4, 4, 3, 3, 3, 6, 2, 2, 2, 3, 4, 4, 4, 5,  // 8_
    2, 6, 5, 7, 4, 4, 4, 6, 2, 5, 2, 2, 4, 5, 5, 5,  // 9_
    2, 6, 2, 4, 3, 3, 3, 6, 2, 2, 2, 4, 4, 4, 4, 5,  // A_
    2, 5, 5, 7, 4, 4, 4, 6, 2, 4, 2, 2, 4, 4, 4, 5,  // B_
    2, 6, 3, 4, 3, 3, 5, 6, 2, 2, 2, 3, 4, 4, 6, 5,  // C_
    2, 5, 5, 7, 6, 4, 6, 6, 2, 4, 3, 3, 6, 4, 7, 5,  // D_
    2, 6, 3, 4, 3, 3, 5, 6, 2, 2, 2, 3, 4, 4, 6, 5,  // E_
    2, 5, 5, 7, 5, 4, 6, 6, 2, 4, 4, 2, 8, 4, 7, 5,  // F_
};

// Counts of bus idle calls made right after the opcode fetch and at the end of the instruction.
// They add nothing to p->cycles, as the base counts include them. Opcode 0x60 shows the sum: one
// fetch, 2 idles, 2 pulled bytes and 1 closing idle make its 6 cycles.
struct IdleTables {
  uint8_t after_opcode[256];
  uint8_t at_end[256];
};

inline constexpr IdleTables make_idle_tables() {
  IdleTables t{};
  for (int op = 0; op < 256; ++op) {
    int col = op & 0x0F;
    if (col == 0x8 || col == 0xA || col == 0xB) t.after_opcode[op] = 1;
  }
  // This list must follow the column rule above, because it replaces the 1 that opcodes such as
  // 0x28 and 0x6B have just been given.
  for (int op : {0x28, 0x2B, 0x68, 0x6B, 0x7A, 0xAB, 0xCB, 0xDB, 0xEB, 0xFA, 0x40, 0x60}) t.after_opcode[op] = 2;
  t.at_end[0x44] = 2;
  t.at_end[0x54] = 2;
  for (int op : {0x60, 0x80, 0x82, 0xC2, 0xE2}) t.at_end[op] = 1;
  return t;
}
inline constexpr IdleTables kIdle = make_idle_tables();

// An interrupt entry: the return state goes on the stack, then the vector.
template <class B>
inline void do_interrupt(Interp816* p, bool nmi) {
  // The caller sets p->cycles to 7 first, and the native form adds one for the program bank push,
  // making 8.
  uint16_t vector;
  if (p->e) {
    // Emulation form: no program bank; the pushed break bit is clear, so a
    // handler sharing the vector with BRK can tell them apart.
    interp816_pushWord<B>(p, p->PC);
    interp816_pushByte<B>(p, interp816_flags(p) & ~0x10);
    vector = nmi ? 0xFFFA : 0xFFFE;
  } else {
    interp816_pushByte<B>(p, p->PB);
    interp816_pushWord<B>(p, p->PC);
    interp816_pushByte<B>(p, interp816_flags(p));
    p->cycles++;
    vector = nmi ? 0xFFEA : 0xFFEE;
  }
  // The flags were pushed above with their old i and d, so the return restores them. Setting i
  // keeps further IRQs out until the handler allows them; NMI is not held back by it.
  p->i = 1;
  p->d = 0;
  p->PB = 0;
  p->PC = interp816_readWord<B>(p, vector, vector + 1u);
}

// The literal form: widths read from the object, one switch over the opcode.
#define I816_CASE(n) \
  case n: body<B, kWidthsLive, n>(p); break;
#define I816_CASES(h)                                                                                     \
  I816_CASE(h + 0x0) I816_CASE(h + 0x1) I816_CASE(h + 0x2) I816_CASE(h + 0x3) I816_CASE(h + 0x4)          \
  I816_CASE(h + 0x5) I816_CASE(h + 0x6) I816_CASE(h + 0x7) I816_CASE(h + 0x8) I816_CASE(h + 0x9)          \
  I816_CASE(h + 0xA) I816_CASE(h + 0xB) I816_CASE(h + 0xC) I816_CASE(h + 0xD) I816_CASE(h + 0xE)          \
  I816_CASE(h + 0xF)

// Every value of the byte has its case, so no default is needed. All bodies here use live widths,
// which makes this form slower but independent of the kWidthUse lists.
template <class B>
inline void do_opcode(Interp816* p, uint8_t opcode) {
  switch (opcode) {
    I816_CASES(0x00) I816_CASES(0x10) I816_CASES(0x20) I816_CASES(0x30)
    I816_CASES(0x40) I816_CASES(0x50) I816_CASES(0x60) I816_CASES(0x70)
    I816_CASES(0x80) I816_CASES(0x90) I816_CASES(0xA0) I816_CASES(0xB0)
    I816_CASES(0xC0) I816_CASES(0xD0) I816_CASES(0xE0) I816_CASES(0xF0)
  }
}

#undef I816_CASES
#undef I816_CASE

template <class B>
inline void run_instruction_literal(Interp816* p, uint8_t op) {
  // This assigns rather than adds, so whatever a bus adds to p->cycles during the opcode fetch is
  // lost. Costs added from here on are kept.
  p->cycles = kCycles[op];
  for (unsigned n = kIdle.after_opcode[op]; n; --n) B::idle(p);
  do_opcode<B>(p, op);
  for (unsigned n = kIdle.at_end[op]; n; --n) B::idle(p);
}

// One instruction at fixed widths: its base cycles, idle cycles and width
// tests are all constants here.
template <class B, unsigned W, unsigned OP>
void handler(Interp816* p) {
  p->cycles = kCycles[OP];
  if constexpr (kIdle.after_opcode[OP] >= 1) B::idle(p);
  // Two is the largest count this form can issue. A table entry of 3 would run in the literal
  // form's loop but be cut short here, so raising a count past 2 needs another line in both
  // places.
  if constexpr (kIdle.after_opcode[OP] >= 2) B::idle(p);
  body<B, W, OP>(p);
  if constexpr (kIdle.at_end[OP] >= 1) B::idle(p);
  if constexpr (kIdle.at_end[OP] >= 2) B::idle(p);
}

// Which opcodes test the accumulator width and which the index width. An
// opcode left out of a list keeps that test live, which is only slower, so
// each handler exists once per width it depends on.
struct WidthUse {
  bool m[256];
  bool x[256];
};

inline constexpr WidthUse make_width_use() {
  WidthUse u{};
  for (int base : {0x00, 0x20, 0x40, 0x60, 0xA0, 0xC0, 0xE0}) {
    for (int low : {0x01, 0x03, 0x05, 0x07, 0x09, 0x0D, 0x0F, 0x11, 0x12, 0x13, 0x15, 0x17, 0x19, 0x1D, 0x1F})
      u.m[base + low] = true;
    // These three modes call index_cycle with write false, the only case in which it tests the
    // index width.
    for (int low : {0x11, 0x19, 0x1D}) u.x[base + low] = true;  // indexed reads: page crossing
  }
  for (int op : {0x81, 0x83, 0x85, 0x87, 0x8D, 0x8F, 0x91, 0x92, 0x93, 0x95, 0x97, 0x99, 0x9D, 0x9F,  // STA
                 0x64, 0x74, 0x9C, 0x9E, 0x24, 0x2C, 0x34, 0x3C, 0x89,                               // STZ BIT
                 0x06, 0x0A, 0x0E, 0x16, 0x1E, 0x26, 0x2A, 0x2E, 0x36, 0x3E, 0x46, 0x4A, 0x4E, 0x56, 0x5E,
                 0x66, 0x6A, 0x6E, 0x76, 0x7E, 0xE6, 0x1A, 0xEE, 0xF6, 0xFE, 0xC6, 0x3A, 0xCE, 0xD6, 0xDE,
                 0x04, 0x0C, 0x14, 0x1C, 0x48, 0x68, 0x8A, 0x98})
    u.m[op] = true;
  // Opcode 0x3C is in both lists: m sets the size of its data and x decides its index cycle. The
  // block moves are here because they trim X and Y at 8 bits.
  for (int op : {0x3C, 0xA2, 0xA6, 0xB6, 0xAE, 0xBE, 0xA0, 0xA4, 0xB4, 0xAC, 0xBC, 0x86, 0x96, 0x8E, 0x84, 0x94,
                 0x8C, 0xE0, 0xE4, 0xEC, 0xC0, 0xC4, 0xCC, 0xE8, 0xC8, 0xCA, 0x88, 0xAA, 0xA8, 0x9B, 0xBB, 0xBA,
                 0xDA, 0xFA, 0x5A, 0x7A, 0x44, 0x54})
    u.x[op] = true;
  return u;
}
inline constexpr WidthUse kWidthUse = make_width_use();

using Handler = void (*)(Interp816*);

// Indexed by widths_of() and the opcode.
struct HandlerTable {
  Handler at[4][256];
};

// Turns a table row w into a handler's W, marking as live each width the opcode does not use. For
// 0xA9, which depends on m alone, rows 2 and 3 both give 1 << 2 | 2 = 6, so they share one
// handler.
template <unsigned OP, unsigned w>
constexpr unsigned handler_widths() {
  return (kWidthUse.m[OP] ? w >> 1 : kWidthLive) << 2 | (kWidthUse.x[OP] ? w & 1 : kWidthLive);
}

// Taking the address of each handler is what instantiates it for this bus, and the fold fills one
// row of 256 entries. Rows that map to the same W receive the same function pointer.
template <class B, unsigned w, size_t... Ops>
constexpr void fill_handlers(HandlerTable& t, std::index_sequence<Ops...>) {
  ((t.at[w][Ops] = &handler<B, handler_widths<unsigned(Ops), w>(), unsigned(Ops)>), ...);
}

template <class B>
constexpr HandlerTable make_handlers() {
  HandlerTable t{};
  fill_handlers<B, 0>(t, std::make_index_sequence<256>{});
  fill_handlers<B, 1>(t, std::make_index_sequence<256>{});
  fill_handlers<B, 2>(t, std::make_index_sequence<256>{});
  fill_handlers<B, 3>(t, std::make_index_sequence<256>{});
  return t;
}

// Built at compile time, with one table for each bus policy.
template <class B>
inline constexpr HandlerTable kHandlers = make_handlers<B>();

template <class B>
I816_INLINE void run_instruction(Interp816* p, uint8_t op) {
  // The widths are read once, before the instruction runs. An instruction that changes m or x
  // therefore finishes under the handler for its old widths.
  kHandlers<B>.at[widths_of(p)][op](p);
}

}  // namespace i816

namespace i816 {

// The step; with kFetched the caller has read the opcode `op` at PB:PC
// itself and the bus is only told of the fetch (B::fetched), and the object
// is neither stopped nor waiting and has no interrupt pending.
// kLiteral runs the instruction through the literal form (do_opcode), for
// comparison with the table of fixed-width handlers.
template <class B, bool kFetched, bool kLiteral = false>
inline unsigned step(Interp816* p, uint8_t op) {
  // An immediate override note belongs to a single instruction, so the previous one is dropped
  // before anything else, even on steps that end in a halt or an interrupt.
  g_interp816_note.owner = nullptr;
  p->cycles = 0;
  if (I816_UNLIKELY(g_interp816_pc_sampling != 0)) interp816_sample_pc(p);
  if constexpr (!kFetched) {
    // Tested before the pending interrupts, so neither NMI nor IRQ brings a stopped processor back
    // through this path.
    if (I816_UNLIKELY(p->stopped)) return 1;
    if (I816_UNLIKELY(p->waiting)) {
      // A pending IRQ ends the wait even when i is set. It is then not taken below, stays pending,
      // and execution goes on with the instruction after the wait.
      if (!p->nmi_pending && !p->irq_pending) return 1;
      p->waiting = 0;
    }
    // NMI is looked at first and ignores i. If both are pending, the IRQ stays so and is
    // considered again on the next step, after NMI entry has set i.
    if (I816_UNLIKELY(p->nmi_pending)) {
      p->nmi_pending = 0;
      p->cycles = 7;
      do_interrupt<B>(p, true);
      return p->cycles;
    }
    if (I816_UNLIKELY(p->irq_pending) && !p->i) {
      p->irq_pending = 0;
      p->cycles = 7;
      do_interrupt<B>(p, false);
      // An interrupt entry is a step of its own: no opcode is fetched, and the instruction and
      // cycle totals at the end are not touched.
      return p->cycles;
    }
  }
  // Kept in a local because the instruction may change PC and PB, and the statistics below must be
  // charged to where the opcode was.
  const uint32_t pc24 = static_cast<uint32_t>(p->PB) << 16 | p->PC;
  if constexpr (kFetched)
    B::fetched(p, pc24, op);
  else
    op = B::read8(p, pc24);
  // Only the 16-bit offset advances, so code running past 0xFFFF goes on at 0x0000 in the same
  // bank.
  p->PC = static_cast<uint16_t>(p->PC + 1);
  // Set after the opcode fetch and before the body: a bus callback sees this instruction's address
  // during its operand and data accesses, but the previous one during the fetch itself.
  g_interp816_cur_pc = pc24;
  if (I816_UNLIKELY(g_interp816_op_timing != 0) && interp816_op_timing_sample()) {
    // The timed span covers the handler with its bus calls and idles, but not the opcode fetch.
    const uint64_t t0 = varlune_host_now_ns();
    if constexpr (kLiteral)
      run_instruction_literal<B>(p, op);
    else
      run_instruction<B>(p, op);
    interp816_op_timing_note(op, varlune_host_now_ns() - t0);
  } else if constexpr (kLiteral) {
    run_instruction_literal<B>(p, op);
  } else {
    run_instruction<B>(p, op);
  }
  const unsigned cycles = p->cycles;
  g_interp816_insns_total++;
  g_interp816_cycles_total += cycles;
  // Work is grouped by 256-byte page of the opcode's address: an instruction at 0x7E8123 counts
  // under entry 0x7E81, even if it jumps elsewhere. The 24-bit address limits the index to 0xFFFF.
  Interp816PageWork& page = g_interp816_pages[pc24 >> 8];
  page.insns++;
  page.cycles += cycles;
  return cycles;
}

}  // namespace i816

// One step: an interrupt entry, a halted cycle or one instruction; returns its cycles.
template <class B>
I816_INLINE unsigned interp816_step(Interp816* p) {
  // The 0 is a placeholder, replaced by the byte read from the bus before it is used.
  return i816::step<B, false>(p, 0);
}

// The same step when the caller already read the opcode at PB:PC (B::fetched
// then stands for the fetch) and found the object neither stopped nor waiting
// and without a pending interrupt.
template <class B>
I816_INLINE unsigned interp816_step_fetched(Interp816* p, uint8_t opcode) {
  return i816::step<B, true>(p, opcode);
}
