// The SPC700: boot, cycle counts, the arithmetic that the published processor
// defines in detail, halting, the port probe and the instruction trace.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "audio/apu/apu.h"
#include "audio/audio_trace.h"
#include "audio/apu/spc.h"
#include "support/shared_data.h"
#include "tests/audio/apu/apu_fixture.h"
#include "support/fresh_process.h"

namespace {

using SpcTest = ApuTest;

// Steps the reset core one instruction at a time until both ready bytes show, then lets it run on
// to prove that the boot program stays in its wait loop and disturbs neither the ports nor the
// cleared memory.
TEST_F(SpcTest, BootRomRunsFromResetAndSignalsReady) {
  EXPECT_EQ(spc->pc, 0xFFC0);
  run_instructions(1);
  EXPECT_EQ(spc->op_pc, 0xFFC0);
  EXPECT_EQ(spc->opcode, 0xCD);  // MOV X,#$EF
  // Clearing $01-$EF takes 239 rounds of 10 cycles; the ready bytes follow.
  uint64_t cycles = apu->spc_cycles;
  // The two bytes reach the ports by separate stores, so both have to be seen. The cycle limit
  // turns a boot program that never gets ready into failed expectations instead of an endless
  // loop.
  while ((apu->out_ports[0] != 0xAA || apu->out_ports[1] != 0xBB) && cycles < 10000) {
    apu_cycle(apu);
    cycles = apu->spc_cycles;
  }
  EXPECT_EQ(apu->out_ports[0], 0xAA);
  EXPECT_EQ(apu->out_ports[1], 0xBB);
  // The clear loop alone needs 239 * 10 = 2390 cycles, so a ready signal before 2000 means that it
  // was cut short.
  EXPECT_GT(cycles, 2000u);
  // It then waits for $CC on port 0 without touching anything else.
  apu_runCycles(apu, 10000);
  EXPECT_EQ(apu->out_ports[0], 0xAA);
  EXPECT_EQ(apu->out_ports[1], 0xBB);
  EXPECT_EQ(spc->sp, 0xEF);
  // Starts at 1 because the clear loop counts X down from $EF and ends when X reaches 0, without a
  // store to $00.
  for (int a = 1; a <= 0xEF; ++a) EXPECT_EQ(apu->ram[a], 0) << a;
}

TEST(SpcTables, MatchTheHardwareTables) {
  GORVASH_SHARED_OR_SKIP(cycles_path, "hwdata/spc700-cycles.tsv");
  std::ifstream cycles(cycles_path);
  std::string line;
  std::getline(cycles, line);  // header
  int rows = 0;
  while (std::getline(cycles, line)) {
    unsigned op = 0, count = 0;
    char mnemonic[64] = {};
    // The mnemonic may hold spaces and commas, so it is read up to the next tab; the width 63
    // leaves room for the terminator in the 64-byte buffer.
    ASSERT_EQ(sscanf(line.c_str(), "%x\t%63[^\t]\t%u", &op, mnemonic, &count), 3) << line;
    EXPECT_EQ(kSpcCycles[op], count) << mnemonic;
    ++rows;
  }
  // A file that cannot be opened or is cut off yields fewer rows and no mismatch, so only this
  // count exposes it.
  EXPECT_EQ(rows, 256);

  GORVASH_SHARED_OR_SKIP(ipl_path, "hwdata/spc700-ipl.hex");
  std::ifstream ipl(ipl_path);
  unsigned byte = 0;
  int k = 0;
  // Reads into an unsigned because extraction into a uint8_t would take single characters instead
  // of hex numbers.
  while (ipl >> std::hex >> byte) {
    // Has to stop the test before the index passes the end of the ROM; the count after the loop
    // catches a file that is too short.
    ASSERT_LT(k, 64);
    EXPECT_EQ(kApuBootRom[k], byte) << k;
    ++k;
  }
  EXPECT_EQ(k, 64);
}

TEST_F(SpcTest, CyclesPerInstruction) {
  struct Case {
    const char* what;
    std::initializer_list<uint8_t> code;
    uint8_t psw;
    uint64_t cycles;
  };
  const Case cases[] = {
      {"NOP", {0x00}, 0, 2},
      {"TCALL 0", {0x01}, 0, 8},
      {"TCALL 15", {0xF1}, 0, 8},
      {"MUL YA", {0xCF}, 0, 9},
      {"DIV YA,X", {0x9E}, 0, 12},
      {"BNE not taken", {0xD0, 0x10}, 0x02, 2},
      {"BNE taken", {0xD0, 0x10}, 0x00, 4},
      {"BRA", {0x2F, 0x10}, 0, 4},
      {"BBS not taken", {0x03, 0x20, 0x10}, 0, 5},
      {"CBNE taken", {0x2E, 0x20, 0x10}, 0, 7},  // A = 1, $20 = 0
      {"DBNZ Y taken", {0xFE, 0x10}, 0, 6},      // Y = 5
      {"SLEEP", {0xEF}, 0, 3},
  };
  for (const Case& c : cases) {
    load(0x0200, c.code);
    spc_setFlags(spc, c.psw);
    spc->a = 1;
    spc->y = 5;
    // SLEEP leaves the core stopped, and a stopped core spends 1 cycle per call without running
    // code, so a case placed after it would fail without this.
    spc->stopped = false;
    EXPECT_EQ(run_instructions(1), c.cycles) << c.what;
  }
}

// DAS reads C and H inverted: set means no borrow. With C clear, $45 - $60 gives $E5; with H
// clear, $40 - 6 gives $3A. DAA adds the same amounts when the flags are set.
TEST_F(SpcTest, DecimalAdjust) {
  struct Case {
    uint8_t op, a;
    bool c, h;
    uint8_t want_a;
    bool want_c;
  };
  const Case cases[] = {
      {0xDF, 0x0A, false, false, 0x10, false},  // DAA: low nibble above 9
      {0xDF, 0x9A, false, false, 0x00, true},   // above $99: +$60 and +6, wraps
      {0xDF, 0x45, true, false, 0xA5, true},    // carry in
      {0xDF, 0x40, false, true, 0x46, false},   // half carry
      {0xDF, 0x99, false, false, 0x99, false},
      {0xBE, 0x45, true, true, 0x45, true},     // DAS: nothing to adjust
      {0xBE, 0x45, false, true, 0xE5, false},   // borrow
      {0xBE, 0x4F, true, true, 0x49, true},     // low nibble above 9
      {0xBE, 0x40, true, false, 0x3A, true},    // half borrow
      {0xBE, 0xA0, true, true, 0x40, false},    // above $99
  };
  for (const Case& c : cases) {
    load(0x0200, {c.op});
    spc->a = c.a;
    spc->c = c.c;
    spc->h = c.h;
    run_instructions(1);
    EXPECT_EQ(spc->a, c.want_a) << std::hex << int(c.op) << " " << int(c.a);
    EXPECT_EQ(spc->c, c.want_c) << std::hex << int(c.op) << " " << int(c.a);
    // Z and N follow the adjusted A, not the input: $9A wraps to $00, which sets Z together with
    // C.
    EXPECT_EQ(spc->z, c.want_a == 0);
    EXPECT_EQ(spc->n, (c.want_a & 0x80) != 0);
  }
}

// Divide by zero follows the same overflow formula. For $1234 / 0, YA is 4660, so A = 255 - 4660 /
// 256 = 255 - 18 = $ED and Y = 4660 % 256 = $34.
TEST_F(SpcTest, DivideIncludingQuotientsThatDoNotFit) {
  struct Case {
    uint8_t y, a, x;
    uint8_t want_a, want_y;
    bool want_v;
  };
  // Beyond Y >= 2X the chip gives A = 255 - (YA - X*512) / (256 - X) and
  // Y = X + (YA - X*512) % (256 - X).
  const Case cases[] = {
      {0x03, 0xE8, 10, 100, 0, false},    // 1000 / 10
      {0x00, 0x07, 2, 3, 1, false},       // remainder
      {0x01, 0x00, 1, 0x00, 0x00, true},  // quotient 256: bit 8 in V
      {0x02, 0x00, 1, 0xFF, 0x01, true},
      {0x12, 0x34, 0, 0xED, 0x34, true},  // divide by zero
      {0x00, 0x00, 0, 0xFF, 0x00, true},
      {0xFF, 0xFF, 0xFF, 0x01, 0x00, true},
      {0x40, 0x00, 0x20, 0xFF, 0x20, true},
  };
  for (const Case& c : cases) {
    load(0x0200, {0x9E});
    spc->y = c.y;
    spc->a = c.a;
    spc->x = c.x;
    run_instructions(1);
    SCOPED_TRACE(::testing::Message() << std::hex << int(c.y) << int(c.a) << " / " << int(c.x));
    EXPECT_EQ(spc->a, c.want_a);
    EXPECT_EQ(spc->y, c.want_y);
    EXPECT_EQ(spc->v, c.want_v);
    // H compares only the low nibbles of Y and X before the division: $03 against $0A leaves it
    // clear, $40 against $20 sets it because 0 >= 0.
    EXPECT_EQ(spc->h, (c.y & 15) >= (c.x & 15));
    // Z and N see only the eight bits left in A, so the quotient 256 sets Z although it is not
    // zero.
    EXPECT_EQ(spc->z, c.want_a == 0);
    EXPECT_EQ(spc->n, (c.want_a & 0x80) != 0);
  }
}

// Z covers the whole word: $0FFF + 1 = $1000 has a zero low byte but leaves Z clear. For SUBW, C
// and H set mean no borrow, so $1000 - 1 keeps C and clears H.
TEST_F(SpcTest, WordArithmeticFlags) {
  struct Case {
    uint8_t op;  // ADDW, SUBW or CMPW YA,$20
    uint16_t ya, word;
    uint16_t want;  // YA after (CMPW leaves it)
    uint8_t want_psw;  // N V . . H . Z C
  };
  const uint8_t kVH = 0x48;  // CMPW must leave V and H as they were
  const Case cases[] = {
      {0x7A, 0x0FFF, 0x0001, 0x1000, 0x08},  // half carry out of bit 11
      {0x7A, 0x0800, 0x0700, 0x0F00, 0x00},
      {0x7A, 0x7FFF, 0x0001, 0x8000, 0xC8},  // signed overflow
      {0x7A, 0xFFFF, 0x0001, 0x0000, 0x0B},  // carry and zero
      {0x9A, 0x1000, 0x0001, 0x0FFF, 0x01},  // borrow from bit 12: H clear
      {0x9A, 0x1FFF, 0x0001, 0x1FFE, 0x09},
      {0x9A, 0x0000, 0x0001, 0xFFFF, 0x80},  // borrow out: C clear
      {0x9A, 0x8000, 0x0001, 0x7FFF, 0x41},  // signed overflow
      {0x5A, 0x1234, 0x1234, 0x1234, kVH | 0x03},
      {0x5A, 0x1234, 0x1235, 0x1234, kVH | 0x80},
      {0x5A, 0x8000, 0x0000, 0x8000, kVH | 0x81},
  };
  for (const Case& c : cases) {
    load(0x0200, {c.op, 0x20});
    // The word operand lies low byte first at $20 and $21.
    apu->ram[0x20] = uint8_t(c.word);
    apu->ram[0x21] = uint8_t(c.word >> 8);
    spc->y = uint8_t(c.ya >> 8);
    spc->a = uint8_t(c.ya);
    // CMPW starts with V and H set so that a change to either shows. The others start with C
    // clear, which proves that SUBW ignores the incoming carry: a borrow taken from it would turn
    // $1000 - 1 into $0FFE.
    spc_setFlags(spc, c.op == 0x5A ? kVH : 0);
    run_instructions(1);
    SCOPED_TRACE(::testing::Message() << std::hex << int(c.op) << " " << c.ya << " " << c.word);
    EXPECT_EQ(spc->y << 8 | spc->a, c.want);
    // Compares the full PSW, so a stray change to a flag outside N, V, H, Z and C fails too.
    EXPECT_EQ(spc_getFlags(spc), c.want_psw);
  }
}

// The flags come from a subtraction, not from the AND of the operands: $01 and $02 share no bit,
// yet Z stays clear and N is set, since $01 - $02 = $FF.
TEST_F(SpcTest, TestAndSetOrClearBits) {
  struct Case {
    uint8_t a, mem;
    uint8_t want_set, want_clear;
    bool n, z;
  };
  // N and Z come from A - memory before memory changes.
  const Case cases[] = {
      {0x0F, 0x0F, 0x0F, 0x00, false, true},
      {0x01, 0x02, 0x03, 0x02, true, false},
      {0x80, 0x00, 0x80, 0x00, true, false},
      {0x00, 0xFF, 0xFF, 0xFF, false, false},
  };
  for (const Case& c : cases) {
    for (uint8_t op : {uint8_t(0x0E), uint8_t(0x4E)}) {
      load(0x0200, {op, 0x34, 0x12});
      // Has to be stored again for each opcode, as the run before it may have changed the byte.
      apu->ram[0x1234] = c.mem;
      spc->a = c.a;
      EXPECT_EQ(run_instructions(1), 6u);
      SCOPED_TRACE(::testing::Message() << std::hex << int(op) << " " << int(c.a) << " " << int(c.mem));
      EXPECT_EQ(apu->ram[0x1234], op == 0x0E ? c.want_set : c.want_clear);
      EXPECT_EQ(spc->n, c.n);
      EXPECT_EQ(spc->z, c.z);
      EXPECT_EQ(spc->a, c.a);
    }
  }
}

TEST_F(SpcTest, SleepAndStopHaltUntilReset) {
  for (uint8_t op : {uint8_t(0xEF), uint8_t(0xFF)}) {
    load(0x0300, {op, 0x00});
    EXPECT_EQ(spc_runOpcode(spc), 3);
    EXPECT_TRUE(spc->stopped);
    for (int i = 0; i < 3; ++i) {
      // A halted core still reports one cycle per call, so a caller that counts cycles keeps
      // moving, while pc stays just past the halting opcode.
      EXPECT_EQ(spc_runOpcode(spc), 1);
      EXPECT_EQ(spc->pc, 0x0301);
    }
    // A halted core has no port access ahead, hence the same answer as for an instruction that
    // touches no port.
    EXPECT_EQ(spc_probePortCycle(spc), -1);
    // Reset clears the halt and returns pc to the boot ROM; the second opcode of the loop relies
    // on it to start from a running core.
    apu_reset(apu);
    EXPECT_FALSE(spc->stopped);
    EXPECT_EQ(spc->pc, 0xFFC0);
  }
}

TEST_F(SpcTest, ProbeReportsPortAccessesWithoutSideEffects) {
  struct Case {
    const char* what;
    std::initializer_list<uint8_t> code;
    // Cycle of the port access, with the opcode fetch as cycle 0, or -1 for none. The dummy read
    // ahead of a store is not the one reported: $C4 $F4 gives 3, not 2.
    int want;
  };
  const Case cases[] = {
      {"MOV $F4,A: dummy read at 2, store at 3", {0xC4, 0xF4}, 3},
      {"MOV A,$F5", {0xE4, 0xF5}, 2},
      {"MOV A,!$00F7", {0xE5, 0xF7, 0x00}, 3},
      {"MOV (X)+,A with X=$F6", {0xAF}, 3},
      {"MOV $F4,#$AA at the last cycle", {0x8F, 0xAA, 0xF4}, 4},
      {"NOP", {0x00}, -1},
      {"MOV $F3,A touches no port", {0xC4, 0xF3}, -1},
      {"MOV A,$FD clears nothing", {0xE4, 0xFD}, -1},
  };
  for (const Case& c : cases) {
    load(0x0200, c.code);
    spc->x = 0xF6;
    // These values make a leak visible: a store that really ran would put $5A into port 0, and a
    // real read of $FD would clear the 9 in timer 0.
    spc->a = 0x5A;
    apu->in_ports[1] = 0x77;
    apu->timer[0].counter = 9;
    apu->ram[0x00F4] = 0x11;
    const Spc before = *spc;
    const uint64_t probes = spc_interpreted_probe_instructions();
    const uint64_t instructions = spc_interpreted_instructions();
    EXPECT_EQ(spc_probePortCycle(spc), c.want) << c.what;
    // Comparing the whole struct covers pc, flags and the per-instruction progress fields without
    // naming them.
    EXPECT_EQ(memcmp(&before, spc, sizeof before), 0) << c.what;
    EXPECT_EQ(apu->out_ports[0], 0) << c.what;
    EXPECT_EQ(apu->ram[0x00F4], 0x11) << c.what;
    EXPECT_EQ(apu->timer[0].counter, 9) << c.what;
    // Probes have a counter of their own, which also rises when no port is found; the count of
    // executed instructions must not move.
    EXPECT_EQ(spc_interpreted_probe_instructions(), probes + 1);
    EXPECT_EQ(spc_interpreted_instructions(), instructions);
  }
}

TEST_F(SpcTest, CodeInThePortRegistersIsFetchedOnce) {
  // The opcode is learnt by a side-effect-free peek; only access 0 reaches the
  // port, and the dummy read of the next byte reaches port 1.
  apu->in_ports[0] = 0x00;  // NOP at $00F4
  spc->pc = 0x00F4;
  apu->cpu_cycles_left = 0;
  AudioTraceStats before{}, after{};
  audio_trace_get_stats(&before);
  run_instructions(1);
  audio_trace_get_stats(&after);
  EXPECT_EQ(spc->pc, 0x00F5);
  // The counters are running totals, so only the difference matters: one read of $F4 for the
  // opcode and one of $F5 for the dummy read. A peek that counted would make it 3.
  EXPECT_EQ(after.spc_port_reads - before.spc_port_reads, 2u);

  // A timer counter executed as an opcode is read, and cleared, once; BRK's
  // dummy read of the next byte clears timer 1.
  apu->timer[0].counter = 0x0F;  // BRK's opcode would clear on a second read
  apu->timer[1].counter = 0x05;
  spc->pc = 0x00FD;
  // Preset to a different value so that finding $0F afterwards proves that the opcode was fetched
  // from the counter.
  spc->opcode = 0;
  run_instructions(1);
  EXPECT_EQ(spc->opcode, 0x0F);
  // A second read would have found 0, a NOP of 2 cycles; 8 shows that BRK itself ran.
  EXPECT_EQ(spc->op_cycles, 8);
  EXPECT_EQ(apu->timer[0].counter, 0);
  EXPECT_EQ(apu->timer[1].counter, 0);
}

// Pins the chunk byte by byte, so a field that is added, moved or resized fails here. Words go low
// byte first, and each flag takes its own byte: $A5 has four bits set and yields four ones among
// the bytes after pc.
TEST_F(SpcTest, SnapshotChunkRoundTrips) {
  load(0x1234, {0x00});
  spc->a = 1;
  spc->x = 2;
  spc->y = 3;
  spc->sp = 4;
  spc_setFlags(spc, 0xA5);
  spc->op_cycles = 6;
  spc->access_index = 7;
  spc->op_pc = 0x4321;
  spc->opcode = 0x9E;
  spc->access_cycle = 5;
  uint8_t bytes[22] = {};
  RtlStateStream save = rtl_memory_stream(bytes, sizeof bytes, true);
  spc_saveload(spc, &save);
  ASSERT_FALSE(save.failed);
  EXPECT_EQ(save.position, 22u);
  const uint8_t want[22] = {1, 2, 3, 4, 0x34, 0x12, 1, 0, 0, 1, 1, 0, 1, 0, 0, 6, 7, 0, 0x21, 0x43, 0x9E, 5};
  EXPECT_EQ(memcmp(bytes, want, 22), 0);

  // Loads into a second machine, so the expected values can only come from the stream.
  Apu* other = apu_init();
  RtlStateStream load_stream = rtl_memory_stream(bytes, sizeof bytes, false);
  spc_saveload(other->spc, &load_stream);
  EXPECT_EQ(other->spc->pc, 0x1234);
  EXPECT_EQ(spc_getFlags(other->spc), 0xA5);
  EXPECT_EQ(other->spc->opcode, 0x9E);
  EXPECT_EQ(other->spc->op_pc, 0x4321);
  apu_free(other);
}

// X and Y start at 0, so both loops run 256 times: 1 + 256 * (1 + 256 + 1 + 1) + 2 = 66307
// instructions. The ring keeps the last 65536, dropping the oldest 771.
TEST_F(SpcTest, TraceRingPrintsTheLastInstructionsAtAHalt) {
  GORVASH_IN_FRESH_PROCESS({
    setenv("VARLUNE_SPC_TRACE", "1", 1);
    // Nested DBNZ loops, 66,307 instructions, ending in STOP at $0400.
    load(0x03F6, {0xCD, 0x00, 0x8D, 0x00, 0xFE, 0xFE, 0x1D, 0xD0, 0xF9, 0x00, 0xFF});
    testing::internal::CaptureStderr();
    while (!spc->stopped) spc_runOpcode(spc);
    const std::string err = testing::internal::GetCapturedStderr();
    unsetenv("VARLUNE_SPC_TRACE");
    std::istringstream lines(err);
    std::string first, line, last;
    std::getline(lines, first);
    EXPECT_EQ(first, "[spc] HALT at pc=0400 opcode=ff (STOP) after 65536 traced insns");
    int count = 0;
    while (std::getline(lines, line)) {
      // Searching backwards from position 0 can match only at the start of the line, so this is a
      // prefix test. The last line is kept whatever its prefix, so output after the trace would
      // fail the final check.
      if (line.rfind("[spc] ", 0) == 0) ++count;
      last = line;
    }
    EXPECT_EQ(count, 65536);
    EXPECT_EQ(last, "[spc] 0400: ff");
  });
}

}  // namespace
