// A tiny Super FX (GSU) assembler for test programs: one method per
// mnemonic, labels for branches and IWT, prefixes spelled out.
//
//   GsuAsm g(0x8000);
//   g.ibt(12, 8).iwt(13, "loop").label("loop").plot().loop().nop().stop().nop();
//   rom.put(0x008000, g.assemble());
//
// Branch displacements count from the byte after the two-byte branch. A
// mistake (unknown label, branch out of range) throws std::logic_error.
#pragma once
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

// Instructions go straight into bytes_ as their methods are called, so call order is program
// order. A reference to a label leaves zero bytes and a Fixup behind, which lets code name a label
// that is defined further on; assemble() fills the gaps once the addresses are known.
class GsuAsm {
 public:
  explicit GsuAsm(uint16_t origin) : origin_(origin) {}

  uint16_t origin() const { return origin_; }
  // Address of the next byte to be emitted, kept to 16 bits: with origin 0x8000 and three bytes
  // written it is 0x8003.
  uint16_t pc() const { return uint16_t(origin_ + bytes_.size()); }
  uint16_t address_of(const std::string& name) const {
    auto it = labels_.find(name);
    if (it == labels_.end()) throw std::logic_error("gsu: unknown label " + name);
    return it->second;
  }
  // Patches a copy, so the assembler keeps its placeholders: it can be called again, also after
  // more code or a missing label has been added.
  std::vector<uint8_t> assemble() const {
    std::vector<uint8_t> out = bytes_;
    for (const Fixup& f : fixups_) {
      const uint16_t target = address_of(f.label);
      if (f.word) {
        // Words are stored low byte first, as in iwt() with a number.
        out[f.at] = uint8_t(target);
        out[f.at + 1] = uint8_t(target >> 8);
      } else {
        // f.at is the operand byte, so f.at + 1 is the byte after the branch. With origin 0x8000,
        // a branch at offset 2 has its operand at 3; a target of 0x8002 gives 0x8002 - 0x8004 =
        // -2, stored as 0xFE.
        const int displacement = int(target) - int(origin_ + f.at + 1);
        if (displacement < -128 || displacement > 127) throw std::logic_error("gsu: branch out of range " + f.label);
        out[f.at] = uint8_t(displacement);
      }
    }
    return out;
  }

  // Binds the name to the current pc(), so it goes before the instruction it marks. A second
  // definition throws and the first address stays.
  GsuAsm& label(const std::string& name) {
    if (!labels_.emplace(name, pc()).second) throw std::logic_error("gsu: label twice " + name);
    return *this;
  }
  // Every byte passes through here, which keeps pc() in step. Also usable for raw data between
  // instructions.
  GsuAsm& db(std::initializer_list<uint8_t> values) {
    for (uint8_t v : values) bytes_.push_back(v);
    return *this;
  }

  // Prefixes.
  GsuAsm& alt1() { return db({0x3D}); }
  GsuAsm& alt2() { return db({0x3E}); }
  GsuAsm& alt3() { return db({0x3F}); }
  // The register number sits in the low four bits: to(3) emits 0x13. These prefixes choose the
  // destination, both, or the source of the next instruction; without one the processor uses R0.
  GsuAsm& to(int n) { return reg(0x10, n); }
  GsuAsm& with(int n) { return reg(0x20, n); }
  GsuAsm& from(int n) { return reg(0xB0, n); }

  // One-byte instructions (the ALT forms include their prefix).
  GsuAsm& stop() { return db({0x00}); }
  GsuAsm& nop() { return db({0x01}); }
  GsuAsm& cache() { return db({0x02}); }
  GsuAsm& lsr() { return db({0x03}); }
  GsuAsm& rol() { return db({0x04}); }
  // Counts R12 down and jumps to R13 while it is not zero, so both must be loaded first. The
  // instruction after it runs in either case, hence the nop() that follows it in the example
  // above.
  GsuAsm& loop() { return db({0x3C}); }
  GsuAsm& plot() { return db({0x4C}); }
  GsuAsm& rpix() { return db({0x3D, 0x4C}); }
  GsuAsm& swap() { return db({0x4D}); }
  GsuAsm& color() { return db({0x4E}); }
  GsuAsm& cmode() { return db({0x3D, 0x4E}); }
  GsuAsm& not_() { return db({0x4F}); }
  GsuAsm& merge() { return db({0x70}); }
  GsuAsm& sbk() { return db({0x90}); }
  GsuAsm& sex() { return db({0x95}); }
  GsuAsm& asr() { return db({0x96}); }
  GsuAsm& div2() { return db({0x3D, 0x96}); }
  GsuAsm& ror() { return db({0x97}); }
  GsuAsm& lob() { return db({0x9E}); }
  GsuAsm& fmult() { return db({0x9F}); }
  GsuAsm& lmult() { return db({0x3D, 0x9F}); }
  GsuAsm& hib() { return db({0xC0}); }
  GsuAsm& getc() { return db({0xDF}); }
  GsuAsm& ramb() { return db({0x3E, 0xDF}); }
  GsuAsm& romb() { return db({0x3F, 0xDF}); }
  GsuAsm& getb() { return db({0xEF}); }
  GsuAsm& getbh() { return db({0x3D, 0xEF}); }
  GsuAsm& getbl() { return db({0x3E, 0xEF}); }
  GsuAsm& getbs() { return db({0x3F, 0xEF}); }

  // Register operands.
  GsuAsm& add(int n) { return reg(0x50, n); }
  GsuAsm& adc(int n) { return alt1().reg(0x50, n); }
  // In the _i forms n is the operand itself, 0..15, not a register: add_i(5) emits 0x3E 0x55.
  GsuAsm& add_i(int n) { return alt2().reg(0x50, n); }
  GsuAsm& adc_i(int n) { return alt3().reg(0x50, n); }
  GsuAsm& sub(int n) { return reg(0x60, n); }
  GsuAsm& sbc(int n) { return alt1().reg(0x60, n); }
  GsuAsm& sub_i(int n) { return alt2().reg(0x60, n); }
  // The alt3 form of this group is a compare with a register, so unlike add, and, mult and or it
  // has no second immediate form.
  GsuAsm& cmp(int n) { return alt3().reg(0x60, n); }
  // n runs from 1 here and in or_(): 0 would give 0x70 or 0xC0, the opcodes of merge() and hib().
  GsuAsm& and_(int n) { return reg(0x70, n); }
  GsuAsm& bic(int n) { return alt1().reg(0x70, n); }
  GsuAsm& and_i(int n) { return alt2().reg(0x70, n); }
  GsuAsm& bic_i(int n) { return alt3().reg(0x70, n); }
  GsuAsm& mult(int n) { return reg(0x80, n); }
  GsuAsm& umult(int n) { return alt1().reg(0x80, n); }
  GsuAsm& mult_i(int n) { return alt2().reg(0x80, n); }
  GsuAsm& umult_i(int n) { return alt3().reg(0x80, n); }
  GsuAsm& or_(int n) { return reg(0xC0, n); }
  GsuAsm& xor_(int n) { return alt1().reg(0xC0, n); }
  GsuAsm& or_i(int n) { return alt2().reg(0xC0, n); }
  GsuAsm& xor_i(int n) { return alt3().reg(0xC0, n); }
  // n ends at 14 here and in dec(): 15 would give 0xDF or 0xEF, the opcodes of getc() and getb().
  GsuAsm& inc(int n) { return reg(0xD0, n); }
  GsuAsm& dec(int n) { return reg(0xE0, n); }
  // n ends at 11 for the stores and loads: 12 would give 0x3C or 0x4C, the opcodes of loop() and
  // plot().
  GsuAsm& stw(int n) { return reg(0x30, n); }    // (Rn) = Rs
  GsuAsm& stb(int n) { return alt1().reg(0x30, n); }
  GsuAsm& ldw(int n) { return reg(0x40, n); }    // Rd = (Rn)
  GsuAsm& ldb(int n) { return alt1().reg(0x40, n); }
  GsuAsm& link(int n) { return reg(0x90, n); }   // 1..4
  GsuAsm& jmp(int n) { return reg(0x90, n); }    // 8..13
  GsuAsm& ljmp(int n) { return alt1().reg(0x90, n); }

  // Immediates and RAM words.
  GsuAsm& ibt(int n, uint8_t b) { return reg(0xA0, n).db({b}); }
  // The operand is half the RAM address, so lms and sms reach even addresses up to 0x1FE: 0x10
  // means RAM 0x0020.
  GsuAsm& lms(int n, uint8_t half) { return alt1().reg(0xA0, n).db({half}); }
  GsuAsm& sms(int n, uint8_t half) { return alt2().reg(0xA0, n).db({half}); }
  GsuAsm& iwt(int n, uint16_t w) { return reg(0xF0, n).db({uint8_t(w), uint8_t(w >> 8)}); }
  GsuAsm& iwt(int n, const std::string& target) {
    reg(0xF0, n);
    // Recorded after the opcode is out, so the offset is that of the low operand byte.
    fixups_.push_back({bytes_.size(), target, true});
    return db({0, 0});
  }
  GsuAsm& lm(int n, uint16_t w) { return alt1().reg(0xF0, n).db({uint8_t(w), uint8_t(w >> 8)}); }
  GsuAsm& sm(int n, uint16_t w) { return alt2().reg(0xF0, n).db({uint8_t(w), uint8_t(w >> 8)}); }

  // Branches.
  GsuAsm& bra(const std::string& t) { return branch(0x05, t); }
  GsuAsm& bge(const std::string& t) { return branch(0x06, t); }
  GsuAsm& blt(const std::string& t) { return branch(0x07, t); }
  GsuAsm& bne(const std::string& t) { return branch(0x08, t); }
  GsuAsm& beq(const std::string& t) { return branch(0x09, t); }
  GsuAsm& bpl(const std::string& t) { return branch(0x0A, t); }
  GsuAsm& bmi(const std::string& t) { return branch(0x0B, t); }
  GsuAsm& bcc(const std::string& t) { return branch(0x0C, t); }
  GsuAsm& bcs(const std::string& t) { return branch(0x0D, t); }
  GsuAsm& bvc(const std::string& t) { return branch(0x0E, t); }
  GsuAsm& bvs(const std::string& t) { return branch(0x0F, t); }

 private:
  // A gap to fill: `at` is the offset in bytes_ of its first operand byte, and `word` picks a
  // two-byte address over a one-byte displacement.
  struct Fixup {
    size_t at;
    std::string label;
    bool word;
  };
  GsuAsm& reg(uint8_t base, int n) {
    // A larger n would spill into the next opcode group: 0x10 + 16 is with(0).
    if (n < 0 || n > 15) throw std::logic_error("gsu: register out of range");
    return db({uint8_t(base + n)});
  }
  GsuAsm& branch(uint8_t opcode, const std::string& target) {
    db({opcode});
    fixups_.push_back({bytes_.size(), target, false});
    return db({0});
  }

  uint16_t origin_;
  std::vector<uint8_t> bytes_;
  std::map<std::string, uint16_t> labels_;
  std::vector<Fixup> fixups_;
};
