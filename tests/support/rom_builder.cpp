/*
 * Assembles 65816 code and lays it out in a cartridge image with a header, vectors and checksum.
 * Instruction methods append bytes at once and return the assembler for chaining; a reference to a
 * label leaves zero bytes and a fixup, so code can name labels defined further on. assemble()
 * resolves the fixups in a copy of the bytes, and RomBuilder turns the origin into an image offset
 * and stores the result there. Header setters write straight into the image, so the last write to
 * a byte wins, while the checksum and copier header wait for build(). Misuse throws
 * std::logic_error.
 */
#include "support/rom_builder.h"

#include <cstdio>
#include <stdexcept>

namespace {

// Pads to at least six digits, so a bank shows even when it is zero: 0x8000 gives "$008000".
std::string hex(uint32_t value) {
  char text[16];
  snprintf(text, sizeof(text), "$%06X", value);
  return text;
}

// Being noreturn, it lets the lookups below use their iterator straight after the check that calls
// it.
[[noreturn]] void fail(const std::string& message) { throw std::logic_error(message); }

// Offsets of the eight-opcode ALU group (ORA AND EOR ADC STA LDA CMP SBC).
const std::map<Am, uint8_t> kAluModes = {
    {Am::DpXInd, 0x01}, {Am::Sr, 0x03},   {Am::Dp, 0x05},    {Am::DpIndLong, 0x07}, {Am::Imm, 0x09},
    {Am::Abs, 0x0D},    {Am::Long, 0x0F}, {Am::DpIndY, 0x11}, {Am::DpInd, 0x12},    {Am::SrIndY, 0x13},
    {Am::DpX, 0x15},    {Am::DpIndLongY, 0x17}, {Am::AbsY, 0x19}, {Am::AbsX, 0x1D}, {Am::LongX, 0x1F},
};

}  // namespace

// ---------------------------------------------------------------------------
// Assembler

Asm::Asm(uint32_t origin) : origin_(origin & 0xFFFFFF) {}

// A name keeps its first address: emplace refuses a second definition, and that throws instead of
// moving references that are already recorded.
Asm& Asm::label(const std::string& name) {
  if (!labels_.emplace(name, pc()).second) fail("label defined twice: " + name);
  return *this;
}

// Knows only the labels defined so far, so asking for one that comes later in the code throws; the
// fixups avoid this by waiting for assemble().
uint32_t Asm::address_of(const std::string& label) const {
  auto it = labels_.find(label);
  if (it == labels_.end()) fail("unknown label: " + label);
  return it->second;
}

// Changes how later immediates are sized and emits nothing. Use it where code is entered with
// other register widths than the lines above it leave, such as a routine placed after a sep().
Asm& Asm::widths(bool a8, bool i8) {
  a8_ = a8;
  i8_ = i8;
  return *this;
}

// Writes the operand low byte first and drops whatever lies above `size` bytes: operand 0x1234
// with size 1 emits just 34.
Asm& Asm::op(uint8_t opcode, uint32_t operand, int size) {
  bytes_.push_back(opcode);
  for (int i = 0; i < size; ++i) bytes_.push_back(uint8_t(operand >> (8 * i)));
  return *this;
}

Asm& Asm::db(std::initializer_list<uint8_t> values) {
  bytes_.insert(bytes_.end(), values.begin(), values.end());
  return *this;
}
Asm& Asm::dw(uint16_t value) { return db({uint8_t(value), uint8_t(value >> 8)}); }
Asm& Asm::dl(uint32_t value) { return db({uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16)}); }
// The fixup is recorded before the placeholder, so that its position is the index of the first
// byte to patch. The entry is 16 bits wide, and assemble() therefore wants the label in the same
// bank as the table.
Asm& Asm::dw(const std::string& label) {
  fixups_.push_back({bytes_.size(), Ref::kAbs16, label});
  return dw(0);
}

int Asm::operand_size(Am mode, bool index_width) const {
  switch (mode) {
    case Am::Imm:
      // An immediate is as wide as the register it goes with. The processor decodes by its own
      // flags, so a tracked width that differs from the real one would make it read operand bytes
      // as opcodes.
      return (index_width ? i8_ : a8_) ? 1 : 2;
    case Am::Acc:
      return 0;
    case Am::Abs:
    case Am::AbsX:
    case Am::AbsY:
      return 2;
    case Am::Long:
    case Am::LongX:
      return 3;
    default:
      // The direct page, stack-relative and indirect modes left over take a one-byte operand.
      return 1;
  }
}

// For instructions outside the regular ALU group: the map holds the modes that exist, and a mode
// missing from it throws. `index_width` says whether an immediate follows the X/Y width or the
// accumulator's.
Asm& Asm::table_op(const std::map<Am, uint8_t>& opcodes, Am mode, uint32_t operand, bool index_width,
                   const char* name) {
  auto it = opcodes.find(mode);
  if (it == opcodes.end()) fail(std::string(name) + ": addressing mode not available");
  return op(it->second, operand, operand_size(mode, index_width));
}

// Joins the instruction's base with the mode's offset: lda with Abs is 0xA0 | 0x0D = 0xAD.
// Immediates follow the accumulator width.
Asm& Asm::alu(uint8_t base, Am mode, uint32_t operand, const char* name) {
  // The pattern would give 0x89 here, which is the opcode of bit with an immediate, so the table
  // lookup alone would not catch it.
  if (base == 0x80 && mode == Am::Imm) fail("sta: no immediate mode");
  auto it = kAluModes.find(mode);
  if (it == kAluModes.end()) fail(std::string(name) + ": addressing mode not available");
  return op(uint8_t(base | it->second), operand, operand_size(mode, false));
}

Asm& Asm::lda(Am mode, uint32_t operand) { return alu(0xA0, mode, operand, "lda"); }
Asm& Asm::sta(Am mode, uint32_t operand) { return alu(0x80, mode, operand, "sta"); }
Asm& Asm::adc(Am mode, uint32_t operand) { return alu(0x60, mode, operand, "adc"); }
Asm& Asm::sbc(Am mode, uint32_t operand) { return alu(0xE0, mode, operand, "sbc"); }
Asm& Asm::cmp(Am mode, uint32_t operand) { return alu(0xC0, mode, operand, "cmp"); }
Asm& Asm::and_(Am mode, uint32_t operand) { return alu(0x20, mode, operand, "and"); }
Asm& Asm::ora(Am mode, uint32_t operand) { return alu(0x00, mode, operand, "ora"); }
Asm& Asm::eor(Am mode, uint32_t operand) { return alu(0x40, mode, operand, "eor"); }

Asm& Asm::ldx(Am mode, uint32_t operand) {
  static const std::map<Am, uint8_t> t = {{Am::Imm, 0xA2}, {Am::Dp, 0xA6}, {Am::Abs, 0xAE}, {Am::DpY, 0xB6},
                                          {Am::AbsY, 0xBE}};
  return table_op(t, mode, operand, true, "ldx");
}
Asm& Asm::ldy(Am mode, uint32_t operand) {
  static const std::map<Am, uint8_t> t = {{Am::Imm, 0xA0}, {Am::Dp, 0xA4}, {Am::Abs, 0xAC}, {Am::DpX, 0xB4},
                                          {Am::AbsX, 0xBC}};
  return table_op(t, mode, operand, true, "ldy");
}
// The index registers swap roles in the indexed modes: X is loaded and stored with Y as the index,
// and Y with X.
Asm& Asm::stx(Am mode, uint32_t operand) {
  static const std::map<Am, uint8_t> t = {{Am::Dp, 0x86}, {Am::Abs, 0x8E}, {Am::DpY, 0x96}};
  return table_op(t, mode, operand, true, "stx");
}
Asm& Asm::sty(Am mode, uint32_t operand) {
  static const std::map<Am, uint8_t> t = {{Am::Dp, 0x84}, {Am::Abs, 0x8C}, {Am::DpX, 0x94}};
  return table_op(t, mode, operand, true, "sty");
}
Asm& Asm::stz(Am mode, uint32_t operand) {
  static const std::map<Am, uint8_t> t = {{Am::Dp, 0x64}, {Am::DpX, 0x74}, {Am::Abs, 0x9C}, {Am::AbsX, 0x9E}};
  return table_op(t, mode, operand, false, "stz");
}
Asm& Asm::cpx(Am mode, uint32_t operand) {
  static const std::map<Am, uint8_t> t = {{Am::Imm, 0xE0}, {Am::Dp, 0xE4}, {Am::Abs, 0xEC}};
  return table_op(t, mode, operand, true, "cpx");
}
Asm& Asm::cpy(Am mode, uint32_t operand) {
  static const std::map<Am, uint8_t> t = {{Am::Imm, 0xC0}, {Am::Dp, 0xC4}, {Am::Abs, 0xCC}};
  return table_op(t, mode, operand, true, "cpy");
}
// 0x89, the immediate form, sits apart from the other bit opcodes; it fills the gap a store
// immediate leaves in the ALU group.
Asm& Asm::bit(Am mode, uint32_t operand) {
  static const std::map<Am, uint8_t> t = {{Am::Imm, 0x89}, {Am::Dp, 0x24}, {Am::Abs, 0x2C}, {Am::DpX, 0x34},
                                          {Am::AbsX, 0x3C}};
  return table_op(t, mode, operand, false, "bit");
}
// Acc works on the accumulator and has an operand size of 0, so the operand argument is ignored.
// The same holds for dec and the shifts and rotates below.
Asm& Asm::inc(Am mode, uint32_t operand) {
  static const std::map<Am, uint8_t> t = {{Am::Acc, 0x1A}, {Am::Dp, 0xE6}, {Am::Abs, 0xEE}, {Am::DpX, 0xF6},
                                          {Am::AbsX, 0xFE}};
  return table_op(t, mode, operand, false, "inc");
}
Asm& Asm::dec(Am mode, uint32_t operand) {
  static const std::map<Am, uint8_t> t = {{Am::Acc, 0x3A}, {Am::Dp, 0xC6}, {Am::Abs, 0xCE}, {Am::DpX, 0xD6},
                                          {Am::AbsX, 0xDE}};
  return table_op(t, mode, operand, false, "dec");
}
Asm& Asm::asl(Am mode, uint32_t operand) {
  static const std::map<Am, uint8_t> t = {{Am::Acc, 0x0A}, {Am::Dp, 0x06}, {Am::Abs, 0x0E}, {Am::DpX, 0x16},
                                          {Am::AbsX, 0x1E}};
  return table_op(t, mode, operand, false, "asl");
}
Asm& Asm::lsr(Am mode, uint32_t operand) {
  static const std::map<Am, uint8_t> t = {{Am::Acc, 0x4A}, {Am::Dp, 0x46}, {Am::Abs, 0x4E}, {Am::DpX, 0x56},
                                          {Am::AbsX, 0x5E}};
  return table_op(t, mode, operand, false, "lsr");
}
Asm& Asm::rol(Am mode, uint32_t operand) {
  static const std::map<Am, uint8_t> t = {{Am::Acc, 0x2A}, {Am::Dp, 0x26}, {Am::Abs, 0x2E}, {Am::DpX, 0x36},
                                          {Am::AbsX, 0x3E}};
  return table_op(t, mode, operand, false, "rol");
}
Asm& Asm::ror(Am mode, uint32_t operand) {
  static const std::map<Am, uint8_t> t = {{Am::Acc, 0x6A}, {Am::Dp, 0x66}, {Am::Abs, 0x6E}, {Am::DpX, 0x76},
                                          {Am::AbsX, 0x7E}};
  return table_op(t, mode, operand, false, "ror");
}
Asm& Asm::tsb(Am mode, uint32_t operand) {
  static const std::map<Am, uint8_t> t = {{Am::Dp, 0x04}, {Am::Abs, 0x0C}};
  return table_op(t, mode, operand, false, "tsb");
}
Asm& Asm::trb(Am mode, uint32_t operand) {
  static const std::map<Am, uint8_t> t = {{Am::Dp, 0x14}, {Am::Abs, 0x1C}};
  return table_op(t, mode, operand, false, "trb");
}

// Relative jumps: the fixup points just past the opcode, at the one or two zero bytes that will
// hold the distance. Nothing checks the range until assemble(), as the target may not exist yet.
Asm& Asm::branch(uint8_t opcode, const std::string& target, Ref kind) {
  bytes_.push_back(opcode);
  fixups_.push_back({bytes_.size(), kind, target});
  bytes_.insert(bytes_.end(), kind == Ref::kBranch8 ? 1 : 2, 0);
  return *this;
}
// The counterpart of branch() for references that store the target's address instead of a
// distance, in two bytes or, for kLong24, three with the bank.
Asm& Asm::ref(uint8_t opcode, const std::string& target, Ref kind) {
  bytes_.push_back(opcode);
  fixups_.push_back({bytes_.size(), kind, target});
  bytes_.insert(bytes_.end(), kind == Ref::kLong24 ? 3 : 2, 0);
  return *this;
}

Asm& Asm::bra(const std::string& t) { return branch(0x80, t, Ref::kBranch8); }
Asm& Asm::brl(const std::string& t) { return branch(0x82, t, Ref::kBranch16); }
Asm& Asm::beq(const std::string& t) { return branch(0xF0, t, Ref::kBranch8); }
Asm& Asm::bne(const std::string& t) { return branch(0xD0, t, Ref::kBranch8); }
Asm& Asm::bcc(const std::string& t) { return branch(0x90, t, Ref::kBranch8); }
Asm& Asm::bcs(const std::string& t) { return branch(0xB0, t, Ref::kBranch8); }
Asm& Asm::bmi(const std::string& t) { return branch(0x30, t, Ref::kBranch8); }
Asm& Asm::bpl(const std::string& t) { return branch(0x10, t, Ref::kBranch8); }
Asm& Asm::bvc(const std::string& t) { return branch(0x50, t, Ref::kBranch8); }
Asm& Asm::bvs(const std::string& t) { return branch(0x70, t, Ref::kBranch8); }
// A numeric target is emitted as given and makes no fixup, so the bank check in assemble() applies
// to label targets alone. The jsr pair works the same way.
Asm& Asm::jmp(uint16_t address) { return op(0x4C, address, 2); }
Asm& Asm::jmp(const std::string& t) { return ref(0x4C, t, Ref::kAbs16); }
Asm& Asm::jml(uint32_t address) { return op(0x5C, address, 3); }
Asm& Asm::jsr(uint16_t address) { return op(0x20, address, 2); }
Asm& Asm::jsr(const std::string& t) { return ref(0x20, t, Ref::kAbs16); }
Asm& Asm::jsl(uint32_t address) { return op(0x22, address, 3); }
Asm& Asm::jsl(const std::string& t) { return ref(0x22, t, Ref::kLong24); }
Asm& Asm::rts() { return op(0x60); }
Asm& Asm::rtl() { return op(0x6B); }
Asm& Asm::rti() { return op(0x40); }
// The signature byte belongs to the instruction: the processor pushes the address after it, so an
// rti from the handler resumes behind the signature.
Asm& Asm::brk(uint8_t signature) { return op(0x00, signature, 1); }
Asm& Asm::cop(uint8_t signature) { return op(0x02, signature, 1); }

// Tracks the widths along with the emitted instruction: bit 0x20 makes the accumulator 16 bits
// wide, 0x10 the index registers. After rep(0x10), ldx(Imm, 0x1FFF) emits A2 FF 1F. The tracking
// follows the order of the calls, not the path the program takes through branches and labels.
Asm& Asm::rep(uint8_t mask) {
  if (mask & 0x20) a8_ = false;
  if (mask & 0x10) i8_ = false;
  return op(0xC2, mask, 1);
}
Asm& Asm::sep(uint8_t mask) {
  if (mask & 0x20) a8_ = true;
  if (mask & 0x10) i8_ = true;
  return op(0xE2, mask, 1);
}
Asm& Asm::sei() { return op(0x78); }
Asm& Asm::cli() { return op(0x58); }
Asm& Asm::clc() { return op(0x18); }
Asm& Asm::sec() { return op(0x38); }
Asm& Asm::cld() { return op(0xD8); }
Asm& Asm::sed() { return op(0xF8); }
Asm& Asm::clv() { return op(0xB8); }
// Can change the register widths at run time, as entering emulation mode forces both to 8 bits,
// but the tracked widths stay as they were; follow it with sep(), rep() or widths().
Asm& Asm::xce() { return op(0xFB); }

Asm& Asm::pha() { return op(0x48); }
Asm& Asm::pla() { return op(0x68); }
Asm& Asm::phx() { return op(0xDA); }
Asm& Asm::plx() { return op(0xFA); }
Asm& Asm::phy() { return op(0x5A); }
Asm& Asm::ply() { return op(0x7A); }
Asm& Asm::php() { return op(0x08); }
// Restores the width flags from the stack, which the assembler cannot know; state them with
// widths() if the code after it uses immediates of another size.
Asm& Asm::plp() { return op(0x28); }
Asm& Asm::phb() { return op(0x8B); }
Asm& Asm::plb() { return op(0xAB); }
Asm& Asm::phk() { return op(0x4B); }
Asm& Asm::phd() { return op(0x0B); }
Asm& Asm::pld() { return op(0x2B); }
Asm& Asm::pea(uint16_t value) { return op(0xF4, value, 2); }
Asm& Asm::tax() { return op(0xAA); }
Asm& Asm::tay() { return op(0xA8); }
Asm& Asm::txa() { return op(0x8A); }
Asm& Asm::tya() { return op(0x98); }
Asm& Asm::txs() { return op(0x9A); }
Asm& Asm::tsx() { return op(0xBA); }
Asm& Asm::txy() { return op(0x9B); }
Asm& Asm::tyx() { return op(0xBB); }
Asm& Asm::tcd() { return op(0x5B); }
Asm& Asm::tdc() { return op(0x7B); }
Asm& Asm::tcs() { return op(0x1B); }
Asm& Asm::tsc() { return op(0x3B); }
Asm& Asm::xba() { return op(0xEB); }
Asm& Asm::inx() { return op(0xE8); }
Asm& Asm::iny() { return op(0xC8); }
Asm& Asm::dex() { return op(0xCA); }
Asm& Asm::dey() { return op(0x88); }
// The machine code holds the destination bank first, and op() writes the low byte first, so the
// destination goes in the low byte: mvn(0x7E, 0x01) emits 54 7E 01.
Asm& Asm::mvn(uint8_t dest_bank, uint8_t src_bank) { return op(0x54, uint32_t(src_bank) << 8 | dest_bank, 2); }
Asm& Asm::mvp(uint8_t dest_bank, uint8_t src_bank) { return op(0x44, uint32_t(src_bank) << 8 | dest_bank, 2); }
Asm& Asm::nop() { return op(0xEA); }
Asm& Asm::wai() { return op(0xCB); }
Asm& Asm::stp() { return op(0xDB); }

// Patches a copy, so the assembler can take more code and be assembled again. Every label a fixup
// names must be defined by now.
std::vector<uint8_t> Asm::assemble() const {
  std::vector<uint8_t> out = bytes_;
  for (const Fixup& f : fixups_) {
    uint32_t target = address_of(f.label);
    // The address of the first operand byte, one past the opcode for an instruction.
    uint32_t here = origin_ + uint32_t(f.at);
    switch (f.kind) {
      case Ref::kBranch8: {
        // The distance counts from the next instruction, one byte past the operand. A bra to
        // itself at $8000 has here = $8001, so the distance is $8000 - $8002 = -2, stored as FE.
        int32_t delta = int32_t(target) - int32_t(here + 1);
        if (delta < -128 || delta > 127) fail("branch out of range to " + f.label + " at " + hex(here - 1));
        out[f.at] = uint8_t(delta);
        break;
      }
      case Ref::kBranch16: {
        // Here the operand is two bytes long: a brl at $8000 to $9000 stores $9000 - $8003 =
        // $0FFD, as FD 0F.
        int32_t delta = int32_t(target) - int32_t(here + 2);
        out[f.at] = uint8_t(delta);
        out[f.at + 1] = uint8_t(delta >> 8);
        break;
      }
      case Ref::kAbs16:
        // Two bytes carry no bank, and jmp and jsr stay in the bank they run from, so a target
        // elsewhere would land on the same address in the wrong bank.
        if ((target >> 16) != (here >> 16)) fail("16-bit reference to " + f.label + " in another bank");
        out[f.at] = uint8_t(target);
        out[f.at + 1] = uint8_t(target >> 8);
        break;
      case Ref::kLong24:
        out[f.at] = uint8_t(target);
        out[f.at + 1] = uint8_t(target >> 8);
        out[f.at + 2] = uint8_t(target >> 16);
        break;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Image

uint16_t rom_checksum(const std::vector<uint8_t>& image) {
  // The sum covers a power of two of at least 32 KB, the size the image is mirrored up to.
  size_t size = 0x8000;
  while (size < image.size()) size <<= 1;
  std::vector<uint8_t> mirrored(image);
  mirrored.resize(size);
  size_t filled = image.size();
  // Doubles the smallest odd piece at the end until the size is a power of two. For $18000 bytes,
  // n reaches $8000, the last $8000 bytes are repeated and filled becomes $20000. The test of
  // `filled` ends the loop for an empty image, which has no bit to find.
  for (size_t n = 1; filled != size && filled; n <<= 1) {
    if (filled & n) {
      std::copy(mirrored.begin() + long(filled - n), mirrored.begin() + long(filled), mirrored.begin() + long(filled));
      filled += n;
    }
  }
  uint32_t sum = 0;
  for (uint8_t b : mirrored) sum += b;
  // The checksum is the sum modulo $10000, so just the low 16 bits are kept.
  return uint16_t(sum);
}

RomBuilder::RomBuilder(RomMap map, uint32_t size) : map_(map) {
  // Zero asks for the smallest image that holds the header: 32 KB for LoROM, 64 KB otherwise.
  if (size == 0) size = map == RomMap::kLoRom ? 0x8000 : 0x10000;
  header_ = map == RomMap::kLoRom ? 0x7FC0 : 0xFFC0;
  // The $40 bytes are the header's 32 and the vectors' 32. The check comes before the setters
  // below, which index the image without checking.
  if (size < header_ + 0x40) fail("image too small for its header");
  image_.assign(size, 0);
  title("TEST IMAGE");
  map_byte(map == RomMap::kLoRom ? 0x20 : 0x21);
  uint8_t code = 0;
  while ((1024u << code) < size) ++code;
  // The code is the smallest n for which 1 KB << n covers the image: 5 for 32 KB, 6 for 64 KB, and
  // 7 for 96 KB, rounded up to 128 KB.
  rom_size_code(code);
  region(1);
  maker(1);
  reset(0x8000);
}

// The field is 21 bytes: longer text is cut and shorter text padded with spaces, so nothing of a
// former title remains.
RomBuilder& RomBuilder::title(const std::string& text) {
  for (uint32_t i = 0; i < 21; ++i) image_[header_ + i] = i < text.size() ? uint8_t(text[i]) : ' ';
  return *this;
}
RomBuilder& RomBuilder::map_byte(uint8_t value) {
  image_[header_ + 21] = value;
  return *this;
}
// Replaces the high digit and keeps the mapping in the low one: $21 becomes $31. A later
// map_byte() or sa1() overwrites the choice.
RomBuilder& RomBuilder::fast(bool on) {
  image_[header_ + 21] = uint8_t((image_[header_ + 21] & 0x0F) | (on ? 0x30 : 0x20));
  return *this;
}
RomBuilder& RomBuilder::chipset(uint8_t value) {
  image_[header_ + 22] = value;
  return *this;
}

RomBuilder& RomBuilder::sa1() { return map_byte(0x23).chipset(0x35); }
RomBuilder& RomBuilder::rom_size_code(uint8_t value) {
  image_[header_ + 23] = value;
  return *this;
}
RomBuilder& RomBuilder::ram_size_code(uint8_t value) {
  image_[header_ + 24] = value;
  return *this;
}
RomBuilder& RomBuilder::region(uint8_t value) {
  image_[header_ + 25] = value;
  return *this;
}
RomBuilder& RomBuilder::maker(uint8_t value) {
  image_[header_ + 26] = value;
  return *this;
}
RomBuilder& RomBuilder::version(uint8_t value) {
  image_[header_ + 27] = value;
  return *this;
}
RomBuilder& RomBuilder::sub_type(uint8_t value) {
  // Takes the last of the 21 title bytes, so call title() first; called afterwards it would write
  // over this zero.
  image_[header_ + 20] = 0;
  image_[header_ - 1] = value;
  return *this;
}
RomBuilder& RomBuilder::extended(const std::string& maker_code, const std::string& game_code,
                                 uint8_t expansion_ram_code, uint8_t special_version, uint8_t sub) {
  // A maker byte of $33 announces the extra fields in front of the header, so a later maker() call
  // with another value hides them again.
  maker(0x33);
  for (uint32_t i = 0; i < 2; ++i) image_[header_ - 16 + i] = i < maker_code.size() ? uint8_t(maker_code[i]) : ' ';
  for (uint32_t i = 0; i < 4; ++i) image_[header_ - 14 + i] = i < game_code.size() ? uint8_t(game_code[i]) : ' ';
  image_[header_ - 3] = expansion_ram_code;
  image_[header_ - 2] = special_version;
  image_[header_ - 1] = sub;
  return *this;
}
RomBuilder& RomBuilder::bad_checksum() {
  bad_checksum_ = true;
  return *this;
}
RomBuilder& RomBuilder::copier_header() {
  copier_ = true;
  return *this;
}

RomBuilder& RomBuilder::vector(uint16_t vector_address, uint16_t handler) {
  // Vectors are two-byte entries from $FFE0 to $FFFE; an odd address would straddle two of them.
  if (vector_address < 0xFFE0 || (vector_address & 1)) fail("not a vector address: " + hex(vector_address));
  // The processor reads vectors at $00:FFxx, which lies in the same block as the header: on LoROM,
  // $FFFC becomes $7FC0 + $3C = $7FFC.
  uint32_t at = header_ + (vector_address - 0xFFC0);
  image_[at] = uint8_t(handler);
  image_[at + 1] = uint8_t(handler >> 8);
  return *this;
}
RomBuilder& RomBuilder::reset(uint16_t address) { return vector(0xFFFC, address); }
RomBuilder& RomBuilder::nmi(uint16_t address) { return vector(0xFFEA, address); }
RomBuilder& RomBuilder::irq(uint16_t address) { return vector(0xFFEE, address); }
// Serves native mode; in emulation mode brk shares the vector that emu_irq() sets.
RomBuilder& RomBuilder::brk(uint16_t address) { return vector(0xFFE6, address); }
RomBuilder& RomBuilder::cop(uint16_t address) { return vector(0xFFE4, address); }
RomBuilder& RomBuilder::emu_nmi(uint16_t address) { return vector(0xFFFA, address); }
RomBuilder& RomBuilder::emu_irq(uint16_t address) { return vector(0xFFFE, address); }

uint32_t RomBuilder::offset_of(uint32_t address24) const {
  uint32_t bank = (address24 >> 16) & 0xFF, address = address24 & 0xFFFF;
  uint32_t offset;
  if (map_ == RomMap::kLoRom) {
    if (address < 0x8000 && (bank & 0x7F) < 0x40) fail("not ROM on a LoROM board: " + hex(address24));
    // Each bank holds 32 KB, and bit 7 of the bank is ignored: $01:9000 and $81:9000 both give
    // $8000 + $1000 = $9000.
    offset = (bank & 0x7F) << 15 | (address & 0x7FFF);
  } else {
    if (address < 0x8000 && !(bank & 0x40)) fail("not ROM on a HiROM board: " + hex(address24));
    // Whole 64 KB banks: $C1:2345 gives $12345, and $00:8000 gives $8000, the upper half of the
    // first bank.
    offset = (bank & 0x3F) << 16 | address;
  }
  if (offset >= image_.size()) fail("outside the image: " + hex(address24));
  return offset;
}

// Assembles at this moment, so the labels must be complete and code added to the assembler later
// does not reach the image.
RomBuilder& RomBuilder::code(const Asm& code) { return put(code.origin(), code.assemble()); }

RomBuilder& RomBuilder::put(uint32_t address24, const std::vector<uint8_t>& bytes) {
  // Checks the last byte's address too, before anything is written. On LoROM, $8001 bytes at
  // $00:8000 would end at $01:0000, which is not ROM. Empty input skips this, having no last byte.
  if (!bytes.empty()) offset_of(address24 + uint32_t(bytes.size()) - 1);
  return put_offset(offset_of(address24), bytes);
}

RomBuilder& RomBuilder::put_offset(uint32_t offset, const std::vector<uint8_t>& bytes) {
  // Added in 64 bits, so a large offset cannot wrap around and pass.
  if (uint64_t(offset) + bytes.size() > image_.size()) fail("outside the image: offset " + hex(offset));
  std::copy(bytes.begin(), bytes.end(), image_.begin() + offset);
  return *this;
}

RomBuilder& RomBuilder::fill(uint32_t offset, uint32_t count, uint8_t value) {
  return put_offset(offset, std::vector<uint8_t>(count, value));
}

// Works on a copy, so the builder can be changed and built again. The stored checksum fields are
// overwritten here whatever put() placed there.
std::vector<uint8_t> RomBuilder::build() const {
  std::vector<uint8_t> image = image_;
  // Any complementary pair sums its own bytes to $1FE, so fill one in first.
  image[header_ + 28] = 0xFF;
  image[header_ + 29] = 0xFF;
  image[header_ + 30] = 0x00;
  image[header_ + 31] = 0x00;
  uint16_t sum = rom_checksum(image);
  // The two words add up to $FFFF: a sum of $1234 goes with $EDCB.
  uint16_t complement = uint16_t(sum ^ 0xFFFF);
  if (bad_checksum_) complement = sum;  // sum + sum is never $FFFF
  image[header_ + 28] = uint8_t(complement);
  image[header_ + 29] = uint8_t(complement >> 8);
  image[header_ + 30] = uint8_t(sum);
  image[header_ + 31] = uint8_t(sum >> 8);
  // Comes last, since the checksum leaves these 512 bytes out and they shift every offset behind
  // them.
  if (copier_) image.insert(image.begin(), 512, 0);
  return image;
}

// Needs an 8-bit accumulator and 16-bit index registers, both in the processor and in the tracked
// widths, and overwrites A and X. `port` is the low byte of a $21xx register.
void asm_dma_channel0(Asm& a, uint8_t mode, uint8_t port, uint32_t source, uint16_t count) {
  using enum Am;
  a.lda(Imm, mode).sta(Abs, 0x4300).lda(Imm, port).sta(Abs, 0x4301);
  // The 16-bit stx fills $4302 and $4303 together, and the bank follows separately in $4304.
  a.ldx(Imm, source & 0xFFFF).stx(Abs, 0x4302).lda(Imm, source >> 16).sta(Abs, 0x4304);
  // The write to $420B starts the transfer, so it must follow the rest of the setup. The hardware
  // takes a count of 0 as 65536 bytes.
  a.ldx(Imm, count).stx(Abs, 0x4305).lda(Imm, 0x01).sta(Abs, 0x420B);
}
