// The Cx4 instruction set: ALU and flags, shifts, the multiplier, register
// moves, program flow and its clock costs, bus accesses in the background,
// data RAM and data ROM transfers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "chips/cx4/cx4_fixture.h"

namespace {

using cx4_test::Chip;
using cx4_test::kProgram;

constexpr int kAny = -1;

TEST(Cx4Alu, ResultsAndFlags) {
  struct Case {
    const char* name;
    uint32_t a, gpr0;
    uint16_t w;
    uint32_t want;
    int n, z, c, v;
  };
  const Case cases[] = {
      {"add overflowing to zero", 0x800000, 0x800000, 0x8060, 0x000000, 0, 1, 1, 1},
      {"add without carry", 0x000010, 0x000020, 0x8060, 0x000030, 0, 0, 0, 0},
      {"add to A<<8", 0x000012, 0, 0x8634, 0x001234, 0, 0, 0, 0},
      {"add to A<<16 drops the top", 0x000123, 0x000001, 0x8360, 0x230001, 0, 0, 0, 0},
      {"add a built-in constant", 0x000001, 0, 0x8054, 0x010000, 0, 0, 0, 0},
      {"0 - 1", 0x000000, 0, 0x9401, 0xFFFFFF, 1, 0, 0, 1},
      {"A - register", 0x000005, 0x000003, 0x9060, 0x000002, 0, 0, 1, 0},
      {"immediate - A", 0x000005, 0, 0x8C03, 0xFFFFFE, 1, 0, 0, kAny},
      {"register - A<<1", 0x000002, 0x000004, 0x8960, 0x000000, 0, 1, 1, 0},
      {"compare A - immediate stores nothing", 0x000005, 0, 0x5405, 0x000005, 0, 1, 1, 0},
      {"compare register - A stores nothing", 0x000003, 0x000002, 0x4860, 0x000003, 1, 0, 0, kAny},
      {"xor with the inverse", 0x0F0F0F, 0x00FFFF, 0xA060, 0xF00F0F, 1, 0, kAny, kAny},
      {"xor immediate", 0x0000FF, 0, 0xACFF, 0x000000, 0, 1, kAny, kAny},
      {"and", 0x123456, 0x00FF00, 0xB060, 0x003400, 0, 0, kAny, kAny},
      {"or A<<16", 0x000012, 0, 0xBF01, 0x120001, 0, 0, kAny, kAny},
      {"sign-extend a byte", 0x000080, 0, 0x5900, 0xFFFF80, 1, 0, kAny, kAny},
      {"sign-extend 16 bits", 0x128000, 0, 0x5A00, 0xFF8000, 1, 0, kAny, kAny},
      {"logical right by register", 0x800000, 0x000004, 0xC060, 0x080000, 0, 0, kAny, kAny},
      {"arithmetic right 24", 0x800000, 0, 0xCC18, 0xFFFFFF, 1, 0, kAny, kAny},
      {"arithmetic right 4", 0x800000, 0, 0xCC04, 0xF80000, 1, 0, kAny, kAny},
      {"arithmetic right 24 of a positive value", 0x7FFFFF, 0, 0xCC18, 0x000000, 0, 1, kAny, kAny},
      {"rotate 24 changes nothing", 0x123456, 0, 0xD418, 0x123456, 0, 0, kAny, kAny},
      {"rotate 4", 0x123456, 0, 0xD404, 0x612345, 0, 0, kAny, kAny},
      {"left 4", 0x123456, 0, 0xDC04, 0x234560, 0, 0, kAny, kAny},
      {"left 24", 0x123456, 0, 0xDC18, 0x000000, 0, 1, kAny, kAny},
      {"a count of 25 shifts by 0", 0x800000, 0, 0xC419, 0x800000, 1, 0, kAny, kAny},
      {"a count of 31 shifts by 0", 0x123456, 0, 0xDC1F, 0x123456, 0, 0, kAny, kAny},
      {"a register count of 25 shifts by 0", 0x800000, 0x000019, 0xC860, 0x800000, 1, 0, kAny, kAny},
  };
  for (const Case& k : cases) {
    Chip chip;
    chip.start({k.w});
    chip.c->a = k.a;
    chip.c->gpr[0] = k.gpr0;
    chip.c->n = chip.c->z = chip.c->c = chip.c->v = 0;
    EXPECT_EQ(chip.step(), 1) << k.name;
    EXPECT_EQ(chip.c->a, k.want) << k.name;
    EXPECT_EQ(chip.c->n, k.n) << k.name;
    EXPECT_EQ(chip.c->z, k.z) << k.name;
    if (k.c != kAny) {
      EXPECT_EQ(chip.c->c, k.c) << k.name;
    }
    if (k.v != kAny) {
      EXPECT_EQ(chip.c->v, k.v) << k.name;
    }
  }
}

TEST(Cx4Alu, MultiplierIsSignedByRegisterAndUnsignedByImmediate) {
  struct Case {
    uint32_t a, gpr0;
    uint16_t w;
    uint64_t want;
  };
  const Case cases[] = {
      {0x000003, 0x000005, 0x9860, 15},
      {0xFFFFFE, 0x000003, 0x9860, 0xFFFFFFFFFFFA},    // -2 x 3
      {0xFFFFFF, 0xFFFFFF, 0x9860, 1},                  // -1 x -1
      {0xFFFFFF, 0, 0x9CFF, 0xFFFFFFFFFF01},            // -1 x 255
      {0x7FFFFF, 0x7FFFFF, 0x9860, 0x3FFFFF000001},     // largest positive square
      {0x800000, 0x800000, 0x9860, 0x400000000000},     // most negative square
  };
  for (const Case& k : cases) {
    Chip chip;
    chip.start({k.w, 0x6001, 0x6102});  // MUL, then A = high half, MDR = low half
    chip.c->a = k.a;
    chip.c->gpr[0] = k.gpr0;
    chip.steps(3);
    EXPECT_EQ(chip.c->mul, k.want) << std::hex << k.a << " " << k.gpr0;
    EXPECT_EQ(chip.c->a, uint32_t(k.want >> 24));
    EXPECT_EQ(chip.c->mdr, uint32_t(k.want & 0xFFFFFF));
  }
}

TEST(Cx4Registers, MovesConstantsAndTheRegisterFile) {
  Chip chip;
  chip.start({
      0x6455,        // A = $55
      0xE061,        // GPR1 = A
      0x6406,        // A = 6
      0xE028,        // P = A
      0x645A,        // A = $5A
      0xE07F,        // GPR15 = A
      0xF003,        // exchange A and GPR3
      0x6055,        // A = constant $FFFF00
      0xE001,        // MUL high = A
      0x6301,        // P = GPR1
      0x7CAB,        // P low = $AB
      0x7DFF,        // P high = $7F
      0x6608, 0x4000,  // MAR = 8, MAR += 1
  });
  chip.c->gpr[3] = 0x123456;
  chip.steps(14);
  EXPECT_EQ(chip.c->gpr[1], 0x55u);
  EXPECT_EQ(chip.c->gpr[15], 0x5Au);
  EXPECT_EQ(chip.c->gpr[3], 0x5Au);
  EXPECT_EQ(chip.c->a, 0xFFFF00u);
  EXPECT_EQ(chip.c->mul, 0xFFFF00000000ull);
  EXPECT_EQ(chip.c->p, 0x7FABu);
  EXPECT_EQ(chip.c->mar, 9u);
  // The S-CPU sees the general registers three bytes apiece.
  EXPECT_EQ(cx4_read(chip.c, 0x7F83), 0x55);
  EXPECT_EQ(cx4_read(chip.c, 0x7FAD), 0x5A);
  cx4_write(chip.c, 0x7F8B, 0x99);
  EXPECT_EQ(chip.c->gpr[3], 0x99005Au);

  // $F8 clears A, P, the RAM register and DPR.
  Chip clear;
  clear.start({0xF800});
  clear.c->a = clear.c->p = 5;
  clear.c->ram_reg = clear.c->dpr = 7;
  clear.step();
  EXPECT_EQ(clear.c->a | clear.c->p | clear.c->ram_reg | clear.c->dpr, 0u);
}

TEST(Cx4Flow, JumpCallAndSkipCosts) {
  // Word 0 jumps to 5; the conditional jumps and skips follow from there.
  Chip chip;
  chip.start({0x0805, 0, 0, 0, 0, 0x0C09, 0x1009, 0x2400, 0x0000, 0x2601, 0x0000, 0x2700, 0x0000, 0x3C00});
  EXPECT_EQ(chip.step(), 3);  // JMP in the page
  EXPECT_EQ(chip.c->pc, 5);
  chip.c->z = 0;
  EXPECT_EQ(chip.step(), 1);  // JZ not taken
  EXPECT_EQ(chip.c->pc, 6);
  chip.c->c = 1;
  EXPECT_EQ(chip.step(), 3);  // JC taken
  EXPECT_EQ(chip.c->pc, 9);
  chip.c->z = 1;
  EXPECT_EQ(chip.step(), 2);  // SKIP when Z set, Z set: skips word 10
  EXPECT_EQ(chip.c->pc, 11);
  chip.c->n = 1;
  EXPECT_EQ(chip.step(), 1);  // SKIP when N clear, N set: no skip
  EXPECT_EQ(chip.c->pc, 12);

  // Every flag and both senses.
  struct Skip {
    uint16_t w;
    uint8_t Cx4::*flag;
    uint8_t value;
    bool skips;
  };
  const Skip skips[] = {{0x2400, &Cx4::v, 0, true},  {0x2400, &Cx4::v, 1, false}, {0x2501, &Cx4::c, 1, true},
                        {0x2501, &Cx4::c, 0, false}, {0x2600, &Cx4::z, 0, true},  {0x2701, &Cx4::n, 1, true}};
  for (const Skip& s : skips) {
    Chip k;
    k.start({s.w});
    k.c->*s.flag = s.value;
    EXPECT_EQ(k.step(), s.skips ? 2 : 1) << std::hex << s.w << " " << int(s.value);
    EXPECT_EQ(k.c->pc, s.skips ? 2 : 1);
  }
}

TEST(Cx4Flow, NinthNestedCallLosesTheOldestReturn) {
  Chip chip;
  chip.start({0x2801, 0x2802, 0x2803, 0x2804, 0x2805, 0x2806, 0x2807, 0x2808, 0x2809, 0x3C00});
  chip.c->pb = 0;
  for (int k = 0; k < 9; ++k) EXPECT_EQ(chip.step(), 3);
  EXPECT_EQ(chip.c->pc, 9);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(chip.c->stack[k], uint32_t(9 - k)) << k;  // return 1 is gone
  EXPECT_EQ(chip.step(), 3);  // RTS pops entry 0 and clears entry 7
  EXPECT_EQ(chip.c->pc, 9);
  EXPECT_EQ(chip.c->stack[0], 8u);
  EXPECT_EQ(chip.c->stack[7], 0u);

  // The pushed value carries the program bank; RTS restores both.
  Chip far;
  far.start({0x2A03, 0, 0, 0x3C00});
  far.put_words(kProgram + 3 * 512 + 6, {0x3C00});
  far.c->p = 3;
  far.step();  // far JSR: PB = 3, PC = 3
  EXPECT_EQ(far.c->stack[0], 0x000001u);
  EXPECT_EQ(far.c->pb, 3);
}

TEST(Cx4Flow, FarJumpLoadsThePageAtTheNextFetch) {
  Chip chip;
  chip.start({0x6702, 0x0A10});  // P = 2; far JMP to PC $10
  chip.put_words(kProgram + 2 * 512 + 0x20, {0x6477, 0x0A00});  // A = $77 at page 2, word $10; far JMP 0
  chip.step();
  EXPECT_EQ(chip.step(), 3);
  EXPECT_EQ(chip.c->pb, 2);
  EXPECT_EQ(chip.c->cache_page, 0);  // nothing loaded yet
  // 256 word reads from ROM at 1 + ROM wait (3) clocks, then the instruction.
  EXPECT_EQ(chip.step(), 256 * 4 + 1);
  EXPECT_EQ(chip.c->cache_page, 1);
  EXPECT_EQ(chip.c->page_address[1], kProgram + 2 * 512);
  EXPECT_EQ(chip.c->a, 0x77u);
  // Back to bank 0: the other page still holds it.
  chip.c->p = 0;
  chip.step();
  EXPECT_EQ(chip.step(), 1);
  EXPECT_EQ(chip.c->cache_page, 0);
}

TEST(Cx4Flow, PageEndsAndHalts) {
  // Off the end of page 0: on to program bank P.
  Chip chip;
  chip.put_words(kProgram + 255 * 2, {0x6702});  // P = 2 at the last word
  chip.put_words(kProgram + 512, {0x6444});      // A = $44 at the first word of bank 1
  chip.start({});
  cx4_write(chip.c, 0x7F53, 0);
  cx4_write(chip.c, 0x7F4F, 0xFE);  // restart at PC $FE
  chip.c->p = 1;
  chip.steps(2);
  EXPECT_EQ(chip.c->pb, 1);
  EXPECT_EQ(chip.c->pc, 0);
  EXPECT_EQ(chip.c->page_address[chip.c->cache_page], kProgram + 512);
  chip.step();
  EXPECT_EQ(chip.c->a, 0x44u);
  EXPECT_FALSE(chip.c->halt);

  // Off the end of page 1: the chip halts after running the last word.
  Chip end;
  end.put_words(kProgram + 512 + 255 * 2, {0x6455});
  end.start({});
  end.c->pb = 1;  // page 0 holds bank 0, so bank 1 goes to page 1
  end.c->pc = 255;
  end.step();
  EXPECT_EQ(end.c->cache_page, 1);
  EXPECT_EQ(end.c->a, 0x55u);
  EXPECT_TRUE(end.c->halt);
  EXPECT_TRUE(cx4_irq_pending(end.c));

  // Into a locked page 1: halts as well.
  Chip locked;
  locked.start({});
  cx4_write(locked.c, 0x7F4C, 2);
  locked.c->pc = 255;
  locked.step();
  EXPECT_TRUE(locked.c->halt);

  // A fetch that cannot load its page halts without executing.
  Chip stuck;
  stuck.start({0x6411});
  stuck.c->page_lock[0] = stuck.c->page_lock[1] = 1;
  stuck.c->pb = 5;
  EXPECT_EQ(stuck.step(), 0);
  EXPECT_TRUE(stuck.c->halt);
  EXPECT_EQ(stuck.c->a, 0u);
}

TEST(Cx4Flow, HaltRaisesTheInterruptUnlessDisabled) {
  for (bool disabled : {false, true}) {
    Chip chip;
    chip.start({0xFC00});
    if (disabled) cx4_write(chip.c, 0x7F51, 1);
    chip.step();
    EXPECT_TRUE(chip.c->halt);
    EXPECT_EQ(chip.c->i, disabled ? 0 : 1);
    EXPECT_EQ(cx4_irq_pending(chip.c), disabled ? 0 : 1);
    EXPECT_EQ(cx4_read(chip.c, 0x7F5F) & 0x42, disabled ? 0x00 : 0x02);
  }
}

TEST(Cx4Bus, RegisterReadFillsMdrAfterTheWaitAndWaitCompletesIt) {
  Chip chip;
  chip.rom[cx4_test::rom_offset(0x00A010)] = 0xC3;
  // MAR = GPR0; A = bus read ($2E); NOPs.
  chip.start({0x6260, 0x602E, 0, 0, 0, 0, 0x6260, 0x602E, 0x1C00, 0x6260, 0x602F});
  chip.c->gpr[0] = 0x00A010;
  chip.c->a = 0x111111;
  chip.c->mdr = 0x123456;
  chip.steps(2);
  EXPECT_EQ(chip.c->a, 0u);
  EXPECT_TRUE(cx4_owns_bus(chip.c));
  EXPECT_EQ(cx4_read(chip.c, 0x7F5F) & 0xC0, 0xC0);
  chip.steps(3);  // 3 of ROM wait + 1 = 4 clocks
  EXPECT_EQ(chip.c->mdr, 0x123456u);
  chip.step();
  EXPECT_EQ(chip.c->mdr, 0xC3u);
  EXPECT_FALSE(cx4_owns_bus(chip.c));

  chip.c->mdr = 0;
  chip.steps(2);
  EXPECT_EQ(chip.step(), 1 + 3);  // WAIT spends what is left of the countdown
  EXPECT_EQ(chip.c->mdr, 0xC3u);

  // $2F counts the RAM wait instead.
  cx4_write(chip.c, 0x7F50, 0x07);  // ROM wait 0, RAM wait 7
  chip.steps(2);
  EXPECT_EQ(chip.c->bus_countdown, 8);

  // A store to $2E writes MDR's low byte to MAR in the background.
  Chip store;
  store.start({0x6260, 0xE02E, 0});
  store.c->gpr[0] = 0x006010;
  store.c->mdr = 0x4321AB;
  cx4_write(store.c, 0x7F50, 0x00);  // ROM wait 0: countdown 1
  store.steps(2);
  EXPECT_EQ(cx4_read(store.c, 0x6010), 0);
  store.step();
  EXPECT_EQ(cx4_read(store.c, 0x6010), 0xAB);
}

struct Write {
  uint32_t instruction, offset;
  uint8_t index;
  uint32_t value;
  bool operator==(const Write&) const = default;
};
void record(void* user, uint32_t instruction, uint32_t offset, uint8_t index, uint32_t value) {
  static_cast<std::vector<Write>*>(user)->push_back({instruction, offset, index, value});
}

TEST(Cx4DataRam, ByteTransfersFoldTheFourthKilobyte) {
  Chip chip;
  std::vector<Write> writes;
  cx4_set_ram_write_observer(chip.c, record, &writes);
  chip.start({
      0x6460, 0xE01C,  // DPR = $60
      0xEC05,          // data RAM[$65] = RAM byte 0
      0xED06,          // data RAM[$66] = RAM byte 1
      0xEA00,          // data RAM[A] = RAM byte 2
      0x6C05, 0x6E06,  // RAM byte 0 = [$65], byte 2 = [$66]
      0x6900,          // RAM byte 1 = [A]
  });
  chip.c->ram_reg = 0xCCBBAA;
  chip.steps(2);
  chip.c->a = 0xC10;  // folds onto $810
  chip.steps(3);
  EXPECT_EQ(chip.c->data_ram[0x65], 0xAA);
  EXPECT_EQ(chip.c->data_ram[0x66], 0xBB);
  EXPECT_EQ(chip.c->data_ram[0x810], 0xCC);
  EXPECT_EQ(cx4_read(chip.c, 0x6810), 0xCC);
  EXPECT_EQ(cx4_read(chip.c, 0x7810), 0xCC);  // the mirror
  const std::vector<Write> want = {{kProgram + 4, 0x65, 0, 0xCCBBAA},
                                   {kProgram + 6, 0x66, 1, 0xCCBBAA},
                                   {kProgram + 8, 0x810, 2, 0xCCBBAA}};
  EXPECT_EQ(writes, want);
  chip.c->ram_reg = 0;
  chip.steps(3);
  EXPECT_EQ(chip.c->ram_reg, 0xBBCCAAu);

  // S-CPU writes are reported without an instruction address.
  writes.clear();
  cx4_write(chip.c, 0x7001, 0x5A);
  EXPECT_EQ(writes, (std::vector<Write>{{0xFFFFFFFF, 0x001, 0, 0x5A}}));
  EXPECT_EQ(*cx4_ram_ptr(chip.c, 0x6001), 0x5A);
}

TEST(Cx4DataRom, ReadsByIndexAndByAccumulatorWithDiagnostics) {
  Chip chip;
  chip.start({0x7501, 0x7000, 0x77FF, 0x7000});
  chip.c->a = 0x1400;  // index 0
  chip.step();
  EXPECT_EQ(chip.c->rom_reg, 0x100000u);  // entry 257
  chip.step();
  EXPECT_EQ(chip.c->rom_reg, 0xFFFFFFu);  // entry 0
  chip.step();
  chip.step();
  EXPECT_EQ(cx4_rdrom_hits(chip.c), 4u);
  EXPECT_EQ(cx4_rdrom_distinct(chip.c), 3u);
  EXPECT_EQ(cx4_rdrom_block_hits(chip.c, 0), 2u);
  EXPECT_EQ(cx4_rdrom_block_hits(chip.c, 1), 1u);
  EXPECT_EQ(cx4_rdrom_block_hits(chip.c, 3), 1u);
  EXPECT_EQ(cx4_rdrom_block_hits(chip.c, 4), 0u);
  uint32_t low = 9, high = 9;
  cx4_rdrom_index_range(chip.c, &low, &high);
  EXPECT_EQ(std::tie(low, high), std::make_tuple(0u, 1023u));

  // Before the data ROM is built: zeros and one message per chip.
  Chip early;
  early.c->data_rom_ready = 0;
  memset(early.c->data_rom, 0, sizeof(early.c->data_rom));
  early.start({0x7501, 0x7501});
  testing::internal::CaptureStderr();
  early.steps(2);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(early.c->rom_reg, 0u);
  EXPECT_EQ(err,
            "[cx4] RDROM executed before the HG51B S169 data ROM was initialized —\n"
            "[cx4] every result derived from it will be wrong (reading zeros).\n"
            "[cx4] Call cx4_load_firmware() during cartridge initialization.\n");
}

}  // namespace
