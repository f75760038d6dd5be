// Test ROM images: a LoROM or HiROM image with a valid internal header,
// vectors and code, for fixtures of the cartridge, the buses, the interpreter
// and whole-frame runs.
//
//   using enum Am;
//   Asm code(0x008000);                       // assembled for $00:8000
//   code.sei().clc().xce().rep(0x30)          // native mode, 16-bit A, X, Y
//       .lda(Imm, 0x1234).sta(Long, 0x7E0010)
//       .label("spin").bra("spin");
//   std::vector<uint8_t> rom = RomBuilder(RomMap::kLoRom)
//       .title("FIXTURE").reset(0x8000).code(code).build();
//   snes_loadRom(snes, rom.data(), uint32_t(rom.size()));
//
// The image has the size given to the constructor (32 KiB for LoROM and
// 64 KiB for HiROM by default), filled with zero bytes. The header sits at
// $7FC0 (LoROM) or $FFC0 (HiROM) of the image; `build` computes its checksum
// over the image as the loader mirrors it to a power of two, so the header
// scores as valid. Mistakes (a byte outside the image, an unknown label, a
// branch out of range) throw std::logic_error with a message.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

// Addressing modes of the assembler. `Imm` operands take the width that the
// assembler assumes for the register (see Asm::widths).
enum class Am {
  Imm,        // #v
  Dp,         // d
  DpX,        // d,X
  DpY,        // d,Y
  DpInd,      // (d)
  DpIndY,     // (d),Y
  DpXInd,     // (d,X)
  DpIndLong,  // [d]
  DpIndLongY, // [d],Y
  Abs,        // a
  AbsX,       // a,X
  AbsY,       // a,Y
  Long,       // al
  LongX,      // al,X
  Sr,         // d,S
  SrIndY,     // (d,S),Y
  Acc,        // A (shifts, INC, DEC)
};

// A tiny 65816 assembler: one method per mnemonic, labels for branches and
// jumps, and raw data. Immediate operands are sized by the accumulator and
// index widths it assumes: 8-bit at first, changed by rep/sep (and by
// `widths` where the code changes them some other way).
class Asm {
 public:
  explicit Asm(uint32_t origin);

  uint32_t origin() const { return origin_; }
  // 24-bit address of the next byte.
  uint32_t pc() const { return origin_ + uint32_t(bytes_.size()); }
  // The bytes with every label reference resolved.
  std::vector<uint8_t> assemble() const;
  // Address of a label defined so far.
  uint32_t address_of(const std::string& label) const;

  Asm& label(const std::string& name);
  Asm& widths(bool a8, bool i8);
  Asm& db(std::initializer_list<uint8_t> values);
  Asm& dw(uint16_t value);
  Asm& dw(const std::string& label);  // low 16 bits of a label's address
  Asm& dl(uint32_t value);

  // Loads, stores and arithmetic.
  Asm& lda(Am mode, uint32_t operand);
  Asm& sta(Am mode, uint32_t operand);
  Asm& adc(Am mode, uint32_t operand);
  Asm& sbc(Am mode, uint32_t operand);
  Asm& cmp(Am mode, uint32_t operand);
  Asm& and_(Am mode, uint32_t operand);
  Asm& ora(Am mode, uint32_t operand);
  Asm& eor(Am mode, uint32_t operand);
  Asm& ldx(Am mode, uint32_t operand);
  Asm& ldy(Am mode, uint32_t operand);
  Asm& stx(Am mode, uint32_t operand);
  Asm& sty(Am mode, uint32_t operand);
  Asm& stz(Am mode, uint32_t operand);
  Asm& cpx(Am mode, uint32_t operand);
  Asm& cpy(Am mode, uint32_t operand);
  Asm& bit(Am mode, uint32_t operand);
  Asm& inc(Am mode, uint32_t operand = 0);
  Asm& dec(Am mode, uint32_t operand = 0);
  Asm& asl(Am mode, uint32_t operand = 0);
  Asm& lsr(Am mode, uint32_t operand = 0);
  Asm& rol(Am mode, uint32_t operand = 0);
  Asm& ror(Am mode, uint32_t operand = 0);
  Asm& tsb(Am mode, uint32_t operand);
  Asm& trb(Am mode, uint32_t operand);

  // Control flow; a label may be defined before or after its use.
  Asm& bra(const std::string& target);
  Asm& brl(const std::string& target);
  Asm& beq(const std::string& target);
  Asm& bne(const std::string& target);
  Asm& bcc(const std::string& target);
  Asm& bcs(const std::string& target);
  Asm& bmi(const std::string& target);
  Asm& bpl(const std::string& target);
  Asm& bvc(const std::string& target);
  Asm& bvs(const std::string& target);
  Asm& jmp(uint16_t address);
  Asm& jmp(const std::string& target);  // same bank
  Asm& jml(uint32_t address);
  Asm& jsr(uint16_t address);
  Asm& jsr(const std::string& target);
  Asm& jsl(uint32_t address);
  Asm& jsl(const std::string& target);
  Asm& rts();
  Asm& rtl();
  Asm& rti();
  Asm& brk(uint8_t signature = 0);
  Asm& cop(uint8_t signature = 0);

  // Flags and modes.
  Asm& rep(uint8_t mask);
  Asm& sep(uint8_t mask);
  Asm& sei();
  Asm& cli();
  Asm& clc();
  Asm& sec();
  Asm& cld();
  Asm& sed();
  Asm& clv();
  Asm& xce();

  // Stack, transfers, block moves and the rest.
  Asm& pha();
  Asm& pla();
  Asm& phx();
  Asm& plx();
  Asm& phy();
  Asm& ply();
  Asm& php();
  Asm& plp();
  Asm& phb();
  Asm& plb();
  Asm& phk();
  Asm& phd();
  Asm& pld();
  Asm& pea(uint16_t value);
  Asm& tax();
  Asm& tay();
  Asm& txa();
  Asm& tya();
  Asm& txs();
  Asm& tsx();
  Asm& txy();
  Asm& tyx();
  Asm& tcd();
  Asm& tdc();
  Asm& tcs();
  Asm& tsc();
  Asm& xba();
  Asm& inx();
  Asm& iny();
  Asm& dex();
  Asm& dey();
  Asm& mvn(uint8_t dest_bank, uint8_t src_bank);
  Asm& mvp(uint8_t dest_bank, uint8_t src_bank);
  Asm& nop();
  Asm& wai();
  Asm& stp();

  // Any opcode with its operand bytes (little-endian, `size` of 0 to 3).
  Asm& op(uint8_t opcode, uint32_t operand = 0, int size = 0);

 private:
  enum class Ref { kBranch8, kBranch16, kAbs16, kLong24 };
  struct Fixup {
    size_t at;  // index of the operand's first byte
    Ref kind;
    std::string label;
  };
  Asm& alu(uint8_t base, Am mode, uint32_t operand, const char* name);
  Asm& table_op(const std::map<Am, uint8_t>& opcodes, Am mode, uint32_t operand, bool index_width, const char* name);
  Asm& branch(uint8_t opcode, const std::string& target, Ref kind);
  Asm& ref(uint8_t opcode, const std::string& target, Ref kind);
  int operand_size(Am mode, bool index_width) const;

  uint32_t origin_;
  std::vector<uint8_t> bytes_;
  std::map<std::string, uint32_t> labels_;
  std::vector<Fixup> fixups_;
  bool a8_ = true;
  bool i8_ = true;
};

// One DMA transfer on channel 0 from `source` to B-bus port `port` ($21xx),
// with 8-bit A and 16-bit X and Y.
void asm_dma_channel0(Asm& a, uint8_t mode, uint8_t port, uint32_t source, uint16_t count);

enum class RomMap { kLoRom, kHiRom };

class RomBuilder {
 public:
  // `size` 0 picks 32 KiB for LoROM and 64 KiB for HiROM.
  explicit RomBuilder(RomMap map = RomMap::kLoRom, uint32_t size = 0);

  // Header fields (offsets from the header's start in brackets).
  RomBuilder& title(const std::string& text);  // [+0..+20], space-padded
  RomBuilder& map_byte(uint8_t value);         // [+21] speed << 4 | map; default $20 / $21
  RomBuilder& fast(bool on = true);            // speed 3 instead of 2
  RomBuilder& chipset(uint8_t value);          // [+22] coprocessor << 4 | chips; default 0
  // An SA-1 board ([+21] $23, [+22] $35: ROM, BW-RAM and battery) in the
  // LoROM-placed image; with the power-on block registers the SA-1 and the
  // S-CPU see banks $00-$1F:8000 as LoROM does.
  RomBuilder& sa1();
  RomBuilder& rom_size_code(uint8_t value);    // [+23]; default from the image size
  RomBuilder& ram_size_code(uint8_t value);    // [+24]; 1,024 << value bytes, 0 = none
  RomBuilder& region(uint8_t value);           // [+25]; default 1
  RomBuilder& maker(uint8_t value);            // [+26]; default 1 ($33 makes a version-3 header)
  RomBuilder& version(uint8_t value);          // [+27]
  // A version-2 header (title byte +20 is 0) with its sub-type at -1.
  RomBuilder& sub_type(uint8_t value);
  // A version-3 header: maker $33 and the extended block at -16..-1.
  RomBuilder& extended(const std::string& maker_code, const std::string& game_code, uint8_t expansion_ram_code,
                       uint8_t special_version = 0, uint8_t sub_type = 0);
  // Leaves the checksum pair wrong, so that the header scores lower.
  RomBuilder& bad_checksum();
  // Puts a 512-byte copier header in front of the image.
  RomBuilder& copier_header();

  // Vectors of bank $00: the emulation-mode reset and the native and
  // emulation interrupt entries (unset ones stay 0).
  RomBuilder& reset(uint16_t address);
  RomBuilder& nmi(uint16_t address);      // native $FFEA
  RomBuilder& irq(uint16_t address);      // native $FFEE
  RomBuilder& brk(uint16_t address);      // native $FFE6
  RomBuilder& cop(uint16_t address);      // native $FFE4
  RomBuilder& emu_nmi(uint16_t address);  // $FFFA
  RomBuilder& emu_irq(uint16_t address);  // $FFFE (also BRK)
  RomBuilder& vector(uint16_t vector_address, uint16_t handler);

  // Contents, placed by CPU address through the board's map or by image offset.
  RomBuilder& code(const Asm& code);
  RomBuilder& put(uint32_t address24, const std::vector<uint8_t>& bytes);
  RomBuilder& put_offset(uint32_t offset, const std::vector<uint8_t>& bytes);
  RomBuilder& fill(uint32_t offset, uint32_t count, uint8_t value);

  // Image offset of a CPU address on this board.
  uint32_t offset_of(uint32_t address24) const;
  // Image offset of the header (the image without a copier header).
  uint32_t header_offset() const { return header_; }

  std::vector<uint8_t> build() const;

 private:
  RomMap map_;
  uint32_t header_;
  std::vector<uint8_t> image_;
  bool bad_checksum_ = false;
  bool copier_ = false;
};

// Sum of the bytes of `image` mirrored to a power of two as the loader does
// (the internal checksum).
uint16_t rom_checksum(const std::vector<uint8_t>& image);
