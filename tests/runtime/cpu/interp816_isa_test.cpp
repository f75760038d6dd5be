// Instruction set: every opcode and addressing mode on flat memory, checking
// registers, flags, memory, cycles and the bus sequence.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/cpu/interp816.h"
#include "tests/runtime/cpu/interp816_flat_bus.h"

using namespace interp816_test;

namespace {

// Executes single instructions on the interpreter over flat memory and compares the outcome with
// literal expectations. Most cases are Row tables: Isa::run resets bus and registers, pokes code
// and data, takes one step and returns the differences as text, so an empty string means success.
// The accumulator, read-modify-write and branch tests build their rows in loops, crossing
// operations with addressing modes or flag values. A few tests drive the interpreter directly,
// where a row cannot express the check. The last test ignores results and only holds the cycle
// accounting for every opcode.
struct Poke {
  uint32_t at;
  std::vector<uint8_t> bytes;
};

// Rows are filled by position, so the field order matters to every table below. A Row{} built in a
// loop starts with null pointers and zero cycles, and the loop must set before and after itself.
// The char pointers are not owned: the strings behind them must outlive the call to run.
struct Row {
  const char* name;
  // Anything not named keeps its default: 8-bit widths, native mode, S=$01FF and code at $00:8000.
  // A 16-bit case therefore has to say "m0" or "x0". Values are hex without a prefix, flags are
  // one letter and one digit.
  const char* before;          // registers and flags (over the defaults)
  std::vector<uint8_t> code;   // at PB:PC
  std::vector<Poke> mem;       // memory before
  // Only what is named here is compared. A row that leaves out PC or S says nothing about them, so
  // name a register when its staying unchanged matters.
  const char* after;           // registers and flags checked after one step
  std::vector<Poke> expect;    // memory checked after
  // A negative number skips the comparison with the expected count, but run still demands that the
  // step's count agrees with the bus.
  int cycles;
  // Written in the format of FlatBus::trace: kind and 24-bit address per access, "i" per internal
  // cycle. Data values are not part of it, so they are checked through after and expect.
  const char* bus = nullptr;   // exact bus sequence, when given
};

// googletest builds a new fixture for each TEST_F, so tests share nothing. Rows inside one test do
// share the bus and the interpreter, which is why run resets both before each step.
class Isa : public ::testing::Test {
 protected:
  FlatBus bus;
  // Declared after bus, so the memory is constructed before the interpreter receives its address.
  Interp816* p = flat_cpu(&bus);
  // With the hook off, opcode $00 is tested as an ordinary instruction: the BRK rows expect the
  // pushes and the jump through the vector at $00FFE6 or $00FFFE.
  void SetUp() override { interp816_set_brk_hook_enabled(p, false); }
  void TearDown() override { interp816_free(p); }

  // Empty when the row holds; every cycle must be a bus access or an idle call.
  std::string run(const Row& r) {
    // Zeroes just the addresses poked or written since the last clear, not all 16 MiB. Memory that
    // a row does not set therefore reads as zero, whatever the previous row stored.
    bus.clear();
    // The defaults must come first, because set_regs changes only the named fields and would
    // otherwise build on the previous row's result.
    set_defaults(p);
    set_regs(p, r.before);
    // The address is taken after the registers are set, so "PB=05" moves the code to $058000 along
    // with the program counter.
    bus.poke(static_cast<uint32_t>(p->PB) << 16 | p->PC, r.code);
    for (const Poke& m : r.mem) bus.poke(m.at, m.bytes);
    bus.events.clear();
    unsigned cycles = interp816_runOpcode(p);
    std::ostringstream diff;
    diff << check_regs(p, r.after);
    // Reads through at(), not through the bus callback, so checking memory adds no events and the
    // cycle comparison below still counts the instruction alone.
    for (const Poke& m : r.expect)
      for (size_t k = 0; k < m.bytes.size(); ++k)
        if (bus.at(m.at + static_cast<uint32_t>(k)) != m.bytes[k])
          diff << " mem[" << std::hex << m.at + k << "]=" << unsigned(bus.at(m.at + static_cast<uint32_t>(k)))
               << std::dec;
    if (r.cycles >= 0 && static_cast<int>(cycles) != r.cycles) diff << " cycles=" << cycles;
    // Each recorded event stands for one cycle. LDA # in 8 bits gives r008000 r008001, two events
    // for two cycles; an internal cycle counted but not reported through the idle callback would
    // show up here even when the total is right.
    if (static_cast<int>(cycles) != bus.bus_cycles()) diff << " bus cycles " << bus.bus_cycles() << " vs " << cycles;
    // The field must hold the count of the step just taken, not a running total over rows.
    if (cycles != p->cycles) diff << " cycles field " << unsigned(p->cycles);
    if (r.bus && bus.trace() != r.bus) diff << " bus: " << bus.trace();
    return diff.str();
  }

  // EXPECT_EQ lets the table go on after a failing row. This is sound because run rebuilds the
  // whole state, so one bad row cannot disturb the next.
  void run_all(const std::vector<Row>& rows) {
    for (const Row& r : rows) EXPECT_EQ(run(r), "") << r.name;
  }
};

// ---- accumulator group: 8 operations x 15 addressing modes, both widths ----

struct AccMode {
  // Added to AccOp::base to form the opcode: LDA $A0 plus $0D gives $AD, LDA abs.
  uint8_t offset;  // from the group's base opcode
  const char* name;
  const char* regs;
  std::vector<uint8_t> operand;  // empty: immediate
  std::vector<Poke> pointers;
  // Effective address of the data's low byte: a read finds its operand here and a store must leave
  // A here. Immediate mode places its value in the code instead.
  uint32_t ea;
  // Counts hold for the registers in this table: the low byte of D is zero and no index crosses a
  // page. The 16-bit form adds one cycle.
  int read_cycles;   // 8-bit read
  int store_cycles;  // 8-bit store
};

// In "(dp),Y" operand $50 selects the pointer at $000050, which holds $2300; with DB=$7E and Y=5
// the data is at $7E2305. The bracketed modes carry a bank in their third pointer byte and so set
// no DB. Indexed stores such as abs,X cost 5 against 4 for the read, because a store spends the
// index cycle even without a page crossing.
const std::vector<AccMode> kAccModes = {
    {0x01, "(dp,X)", "X=0004 DB=7E", {0x10}, {{0x000014, {0x00, 0x20}}}, 0x7E2000, 6, 6},
    {0x03, "sr", "S=01F0", {0x03}, {}, 0x0001F3, 4, 4},
    {0x05, "dp", "", {0x30}, {}, 0x000030, 3, 3},
    {0x07, "[dp]", "", {0x40}, {{0x000040, {0x00, 0x30, 0x7F}}}, 0x7F3000, 6, 6},
    {0x09, "#", "", {}, {}, 0x008001, 2, -1},
    {0x0D, "abs", "DB=7E", {0x00, 0x21}, {}, 0x7E2100, 4, 4},
    {0x0F, "long", "", {0x00, 0x22, 0x7D}, {}, 0x7D2200, 5, 5},
    {0x11, "(dp),Y", "Y=0005 DB=7E", {0x50}, {{0x000050, {0x00, 0x23}}}, 0x7E2305, 5, 6},
    {0x12, "(dp)", "DB=7E", {0x60}, {{0x000060, {0x00, 0x24}}}, 0x7E2400, 5, 5},
    {0x13, "(sr),Y", "S=01F0 Y=0006 DB=7E", {0x05}, {{0x0001F5, {0x00, 0x25}}}, 0x7E2506, 7, 7},
    {0x15, "dp,X", "X=0004", {0x70}, {}, 0x000074, 4, 4},
    {0x17, "[dp],Y", "Y=0007", {0x80}, {{0x000080, {0x00, 0x26, 0x7F}}}, 0x7F2607, 6, 6},
    {0x19, "abs,Y", "Y=0008 DB=7E", {0x00, 0x27}, {}, 0x7E2708, 4, 5},
    {0x1D, "abs,X", "X=0009 DB=7E", {0x00, 0x28}, {}, 0x7E2809, 4, 5},
    {0x1F, "long,X", "X=000A", {0x00, 0x29, 0x7D}, {}, 0x7D290A, 5, 5},
};

struct AccOp {
  uint8_t base;
  const char* name;
  // The $AB high byte must survive each 8-bit operation. ADC gives $0F+$35+1=$45 without carry;
  // SBC gives $0F-$35=$DA with a borrow, so c is 0.
  const char* after8;   // A=$AB0F, c=1, operand $35
  // Uses the same low bytes, so the high byte shows that the operation is really 16 bits wide:
  // $120F+$4035+1=$5245 and $120F-$4035=$D1DA with a borrow.
  const char* after16;  // A=$120F, c=1, operand $4035
};

// Flags are named only where the operation sets them. STA names just A, and CMP expects A
// unchanged with the flags of the subtraction.
const std::vector<AccOp> kAccOps = {
    {0x00, "ORA", "A=AB3F n0 z0", "A=523F n0 z0"},
    {0x20, "AND", "A=AB05 n0 z0", "A=0005 n0 z0"},
    {0x40, "EOR", "A=AB3A n0 z0", "A=523A n0 z0"},
    {0x60, "ADC", "A=AB45 c0 v0 n0", "A=5245 c0 v0 n0"},
    {0x80, "STA", "A=AB0F", "A=120F"},
    {0xA0, "LDA", "A=AB35 n0 z0", "A=4035 n0 z0"},
    {0xC0, "CMP", "A=AB0F c0 n1 z0", "A=120F c0 n1 z0"},
    {0xE0, "SBC", "A=ABDA c0 v0 n1", "A=D1DA c0 v0 n1"},
};

TEST_F(Isa, AccumulatorGroupEveryOperationAndMode) {
  for (bool wide : {false, true}) {
    for (const AccOp& op : kAccOps) {
      for (const AccMode& mode : kAccModes) {
        bool store = op.base == 0x80;
        if (store && mode.operand.empty()) continue;  // $89 is BIT #
        // Kept in a local because Row stores only the pointer, which must stay valid until run has
        // returned.
        std::string before = std::string(mode.regs) + (wide ? " m0 A=120F c1" : " m1 A=AB0F c1");
        Row r{};
        r.name = op.name;
        r.before = before.c_str();
        r.code = {static_cast<uint8_t>(op.base + mode.offset)};
        // Low byte first, so {$35, $40} is the word $4035 that after16 assumes.
        const std::vector<uint8_t> value = wide ? std::vector<uint8_t>{0x35, 0x40} : std::vector<uint8_t>{0x35};
        if (mode.operand.empty())
          r.code.insert(r.code.end(), value.begin(), value.end());
        else
          r.code.insert(r.code.end(), mode.operand.begin(), mode.operand.end());
        r.mem = mode.pointers;
        // Stores get no initial data, so their target is still zero and a missing write cannot
        // pass for a correct one.
        if (!store && !mode.operand.empty())
          r.mem.push_back({mode.ea, value});
        if (store) r.expect = {{mode.ea, wide ? std::vector<uint8_t>{0x0F, 0x12} : std::vector<uint8_t>{0x0F}}};
        r.after = wide ? op.after16 : op.after8;
        // A wide access moves one more data byte and so takes one more cycle: LDA abs goes from 4
        // to 5, and LDA # from 2 to 3 with its longer operand.
        r.cycles = (store ? mode.store_cycles : mode.read_cycles) + (wide ? 1 : 0);
        EXPECT_EQ(run(r), "") << op.name << " " << mode.name << (wide ? " 16-bit" : " 8-bit");
      }
    }
  }
}

// ---- read-modify-write group: 6 operations x 5 modes, both widths ----

TEST_F(Isa, ReadModifyWriteEveryOperationAndMode) {
  struct Op {
    const char* name;
    // The opcode of each form. They are listed one by one because no common offset fits: the
    // accumulator form of ASL is $0A beside $06 for dp, but that of INC is $1A beside $E6.
    uint8_t dp, acc, abs, dpx, abx;
    // Carry starts at 1 to tell shifts from rotates: $81 shifted left is $02, while ROL brings the
    // carry in and gives $03. LSR gives $40 and ROR $C0. INC and DEC must leave the carry at 1.
    const char* after8;   // operand $81, c=1
    uint8_t result8;
    const char* after16;  // operand $8001, c=1
    uint16_t result16;
  };
  const Op ops[] = {
      {"ASL", 0x06, 0x0A, 0x0E, 0x16, 0x1E, "c1 n0 z0", 0x02, "c1 n0 z0", 0x0002},
      {"ROL", 0x26, 0x2A, 0x2E, 0x36, 0x3E, "c1 n0 z0", 0x03, "c1 n0 z0", 0x0003},
      {"LSR", 0x46, 0x4A, 0x4E, 0x56, 0x5E, "c1 n0 z0", 0x40, "c1 n0 z0", 0x4000},
      {"ROR", 0x66, 0x6A, 0x6E, 0x76, 0x7E, "c1 n1 z0", 0xC0, "c1 n1 z0", 0xC000},
      {"INC", 0xE6, 0x1A, 0xEE, 0xF6, 0xFE, "c1 n1 z0", 0x82, "c1 n1 z0", 0x8002},
      {"DEC", 0xC6, 0x3A, 0xCE, 0xD6, 0xDE, "c1 n1 z0", 0x80, "c1 n1 z0", 0x8000},
  };
  struct Mode {
    const char* name;
    // Picks the opcode field of Op through the conditional chain in the loop; a number outside 0
    // to 2 falls through to abx.
    int which;  // 0 dp, 1 abs, 2 dp,X, 3 abs,X
    const char* regs;
    std::vector<uint8_t> operand;
    uint32_t ea;
    int cycles;
  };
  const Mode modes[] = {
      {"dp", 0, "", {0x30}, 0x000030, 5},
      {"abs", 1, "DB=7E", {0x00, 0x21}, 0x7E2100, 6},
      {"dp,X", 2, "X=0004", {0x70}, 0x000074, 6},
      {"abs,X", 3, "X=0009 DB=7E", {0x00, 0x28}, 0x7E2809, 7},
  };
  for (bool wide : {false, true}) {
    for (const Op& op : ops) {
      for (const Mode& mode : modes) {
        uint8_t opcode = mode.which == 0 ? op.dp : mode.which == 1 ? op.abs : mode.which == 2 ? op.dpx : op.abx;
        std::string before = std::string(mode.regs) + (wide ? " m0 c1" : " c1");
        Row r{};
        r.before = before.c_str();
        r.code = {opcode};
        r.code.insert(r.code.end(), mode.operand.begin(), mode.operand.end());
        r.mem = {{mode.ea, wide ? std::vector<uint8_t>{0x01, 0x80} : std::vector<uint8_t>{0x81}}};
        r.expect = {{mode.ea, wide ? std::vector<uint8_t>{static_cast<uint8_t>(op.result16),
                                                          static_cast<uint8_t>(op.result16 >> 8)}
                                   : std::vector<uint8_t>{op.result8}}};
        r.after = wide ? op.after16 : op.after8;
        // The wide form reads one more byte and writes one more, hence two extra cycles: dp takes
        // 5 in 8 bits and 7 in 16.
        r.cycles = mode.cycles + (wide ? 2 : 0);
        EXPECT_EQ(run(r), "") << op.name << " " << mode.name << (wide ? " 16-bit" : " 8-bit");
      }
      // Accumulator form: 8-bit keeps the high byte.
      std::string after = std::string(wide ? op.after16 : op.after8) + " A=" +
                          (wide ? [&] { char b[8]; snprintf(b, sizeof b, "%04X", op.result16); return std::string(b); }()
                                : [&] { char b[8]; snprintf(b, sizeof b, "AB%02X", op.result8); return std::string(b); }());
      Row r{};
      // The high byte $AB makes an 8-bit operation that touches the upper half visible: ASL must
      // give $AB02, not $5702.
      r.before = wide ? "m0 c1 A=8001" : "c1 A=AB81";
      r.code = {op.acc};
      r.after = after.c_str();
      // No data goes over the bus, so the width does not change the count.
      r.cycles = 2;
      EXPECT_EQ(run(r), "") << op.name << " A" << (wide ? " 16-bit" : " 8-bit");
    }
  }
}

// Z comes from A AND the old memory value, not from what is written back. TSB with A=$0F over $F0
// sets z although the result is $FF; TRB with A=$FF00 over $00FF sets z and writes the same word
// again.
TEST_F(Isa, TestAndSetOrResetBits) {
  run_all({
      {"TSB dp", "A=AB0F", {0x04, 0x30}, {{0x30, {0xF0}}}, "z1 A=AB0F", {{0x30, {0xFF}}}, 5},
      {"TSB abs 16", "m0 A=0101", {0x0C, 0x00, 0x21}, {{0x2100, {0x01, 0x00}}}, "z0", {{0x2100, {0x01, 0x01}}}, 8},
      {"TRB dp", "A=0003", {0x14, 0x30}, {{0x30, {0x0F}}}, "z0", {{0x30, {0x0C}}}, 5},
      {"TRB abs 16", "m0 A=FF00", {0x1C, 0x00, 0x21}, {{0x2100, {0xFF, 0x00}}}, "z1", {{0x2100, {0xFF, 0x00}}}, 8},
  });
}

TEST_F(Isa, AddressingWrapsCrossingsAndDirectPageCycle) {
  // Direct page and stack addresses wrap at 16 bits: $FFFF+$01 reads $000000. Data addresses carry
  // into the bank, so a word at $7EFFFF has its high byte at $7F0000. A nonzero low byte of D
  // costs an idle cycle. An indexed read costs one for a page crossing, $3001+$FF=$3100, or for a
  // 16-bit index even without a crossing. The traces also pin the order of word writes: STA goes
  // low then high, INC high then low.
  run_all({
      {"dp wraps in bank 0 (D=$FFFF, d=$01)", "D=FFFF", {0xA5, 0x01}, {{0x000000, {0x5A}}}, "A=005A", {}, 4,
       "r008000 r008001 i r000000"},
      {"abs 16-bit high byte in the next bank", "m0 DB=7E", {0xAD, 0xFF, 0xFF}, {{0x7EFFFF, {0x34}}, {0x7F0000, {0x12}}},
       "A=1234", {}, 5, "r008000 r008001 r008002 r7EFFFF r7F0000"},
      {"(dp),Y pointer at D+d with a DL cycle", "D=1234 DB=7E Y=0002", {0xB1, 0x10}, {{0x001244, {0x00, 0x30}}, {0x7E3002, {0x77}}},
       "A=0077", {}, 6, "r008000 r008001 i r001244 r001245 r7E3002"},
      {"(dp),Y crossing a page", "DB=7E Y=00FF", {0xB1, 0x10}, {{0x10, {0x01, 0x30}}, {0x7E3100, {0x42}}}, "A=0042", {},
       6, "r008000 r008001 r000010 r000011 i r7E3100"},
      {"(dp),Y with 16-bit index always pays", "x0 Y=0001", {0xB1, 0x10}, {{0x10, {0x00, 0x30}}, {0x3001, {0x09}}},
       "A=0009", {}, 6},
      {"abs,X crossing a page", "X=00FF DB=01", {0xBD, 0x01, 0x20}, {{0x012100, {0x11}}}, "A=0011", {}, 5,
       "r008000 r008001 r008002 i r012100"},
      {"abs,X in the page", "X=000E DB=01", {0xBD, 0x01, 0x20}, {{0x01200F, {0x11}}}, "A=0011", {}, 4,
       "r008000 r008001 r008002 r01200F"},
      {"abs,X with 16-bit index", "x0 X=0001 DB=01", {0xBD, 0x01, 0x20}, {{0x012002, {0x11}}}, "A=0011", {}, 5},
      {"abs,Y into the next bank", "DB=7E Y=0002", {0xB9, 0xFF, 0xFF}, {{0x7F0001, {0x22}}}, "A=0022", {}, 5},
      {"long,X wraps at the top of the address space", "X=0002", {0xBF, 0xFF, 0xFF, 0xFF}, {{0x000001, {0x66}}},
       "A=0066", {}, 5},
      {"[dp],Y carries into the bank", "Y=0001", {0xB7, 0x20}, {{0x20, {0xFF, 0xFF, 0x12}}, {0x130000, {0x99}}},
       "A=0099 n1", {}, 6},
      {"dp,X in emulation leaves the direct page", "e1 S=01FF X=0020", {0xB5, 0xF0}, {{0x000110, {0x3C}}}, "A=003C",
       {}, 4},
      {"dp,X wraps in bank 0", "D=FFF0 X=0020", {0xB5, 0x00}, {{0x000010, {0x3D}}}, "A=003D", {}, 5},
      {"(dp,X) pointer wraps in bank 0", "D=FFFF", {0xA1, 0x00}, {{0x00FFFF, {0x00}}, {0x000000, {0x40}}, {0x004000, {0x5E}}},
       "A=005E", {}, 7, "r008000 r008001 i i r00FFFF r000000 r004000"},
      {"(dp) with DL cycle", "D=0001 DB=02", {0xB2, 0x10}, {{0x0011, {0x00, 0x40}}, {0x024000, {0x01}}}, "A=0001", {}, 6},
      {"[dp] 16-bit", "m0", {0xA7, 0x10}, {{0x0010, {0x00, 0x40, 0x05}}, {0x054000, {0x34, 0x12}}}, "A=1234", {}, 7},
      {"sr wraps in bank 0", "S=FFF0", {0xA3, 0x20}, {{0x000010, {0x4E}}}, "A=004E", {}, 4},
      {"(sr),Y", "S=01F0 Y=0001 DB=03", {0xB3, 0x02}, {{0x01F2, {0xFF, 0x40}}, {0x034100, {0x21}}}, "A=0021", {}, 7,
       "r008000 r008001 i r0001F2 r0001F3 i r034100"},
      {"STA abs,X always idles", "X=0001 DB=01 A=0055", {0x9D, 0x00, 0x20}, {}, "", {{0x012001, {0x55}}}, 5,
       "r008000 r008001 r008002 i w012001"},
      {"16-bit STA writes low then high", "m0 A=1234", {0x8D, 0x00, 0x20}, {}, "", {{0x2000, {0x34, 0x12}}}, 5,
       "r008000 r008001 r008002 w002000 w002001"},
      {"16-bit INC writes high then low", "m0", {0xEE, 0x00, 0x20}, {{0x2000, {0xFF, 0x00}}}, "", {{0x2000, {0x00, 0x01}}},
       8, "r008000 r008001 r008002 r002000 r002001 i w002001 w002000"},
      {"16-bit INC dp with D=$0001", "m0 D=0001", {0xE6, 0x10}, {{0x0011, {0x01, 0x00}}}, "", {{0x0011, {0x02, 0x00}}},
       8},
  });
}

// The index registers take their width from x, while STZ follows m; the 16-bit rows therefore
// clear different flags. Compares set c when no borrow occurs: $10-$20 gives c0 n1, and
// $1000-$0F00 gives c1 z0 n0.
TEST_F(Isa, IndexLoadsStoresAndCompares) {
  run_all({
      {"LDX #", "", {0xA2, 0x80}, {}, "X=0080 n1", {}, 2},
      {"LDX # 16", "x0", {0xA2, 0x34, 0x12}, {}, "X=1234 n0", {}, 3},
      {"LDX dp", "", {0xA6, 0x10}, {{0x10, {0x00}}}, "X=0000 z1", {}, 3},
      {"LDX dp,Y", "Y=0002", {0xB6, 0x10}, {{0x12, {0x05}}}, "X=0005", {}, 4},
      {"LDX abs", "DB=02", {0xAE, 0x00, 0x20}, {{0x022000, {0x06}}}, "X=0006", {}, 4},
      {"LDX abs,Y crossing", "Y=00FF DB=02", {0xBE, 0x01, 0x20}, {{0x022100, {0x07}}}, "X=0007", {}, 5},
      {"LDY #", "", {0xA0, 0x01}, {}, "Y=0001", {}, 2},
      {"LDY dp", "", {0xA4, 0x10}, {{0x10, {0x02}}}, "Y=0002", {}, 3},
      {"LDY dp,X", "X=0001", {0xB4, 0x10}, {{0x11, {0x03}}}, "Y=0003", {}, 4},
      {"LDY abs", "", {0xAC, 0x00, 0x20}, {{0x2000, {0x04}}}, "Y=0004", {}, 4},
      {"LDY abs,X 16", "x0 X=0001", {0xBC, 0x00, 0x20}, {{0x2001, {0x05, 0x80}}}, "Y=8005 n1", {}, 6},
      {"STX dp", "X=0011", {0x86, 0x10}, {}, "", {{0x10, {0x11}}}, 3},
      {"STX dp,Y", "X=0011 Y=0001", {0x96, 0x10}, {}, "", {{0x11, {0x11}}}, 4},
      {"STX abs 16", "x0 X=1234", {0x8E, 0x00, 0x20}, {}, "", {{0x2000, {0x34, 0x12}}}, 5},
      {"STY dp", "Y=0022", {0x84, 0x10}, {}, "", {{0x10, {0x22}}}, 3},
      {"STY dp,X", "Y=0022 X=0002", {0x94, 0x10}, {}, "", {{0x12, {0x22}}}, 4},
      {"STY abs", "Y=0022", {0x8C, 0x00, 0x20}, {}, "", {{0x2000, {0x22}}}, 4},
      {"STZ dp", "", {0x64, 0x10}, {{0x10, {0xFF}}}, "", {{0x10, {0x00}}}, 3},
      {"STZ dp,X", "X=0001", {0x74, 0x10}, {{0x11, {0xFF}}}, "", {{0x11, {0x00}}}, 4},
      {"STZ abs 16", "m0", {0x9C, 0x00, 0x20}, {{0x2000, {0xFF, 0xFF}}}, "", {{0x2000, {0x00, 0x00}}}, 5},
      {"STZ abs,X 16", "m0 X=0001", {0x9E, 0x00, 0x20}, {{0x2001, {0xFF, 0xFF}}}, "", {{0x2001, {0x00, 0x00}}}, 6},
      {"CPX # equal", "X=0040", {0xE0, 0x40}, {}, "c1 z1 n0", {}, 2},
      {"CPX dp less", "X=0010", {0xE4, 0x10}, {{0x10, {0x20}}}, "c0 z0 n1", {}, 3},
      {"CPX abs 16", "x0 X=1000", {0xEC, 0x00, 0x20}, {{0x2000, {0x00, 0x0F}}}, "c1 z0 n0", {}, 5},
      {"CPY # 16", "x0 Y=8000", {0xC0, 0x01, 0x00}, {}, "c1 z0 n0", {}, 3},
      {"CPY dp", "Y=0001", {0xC4, 0x10}, {{0x10, {0x02}}}, "c0 n1", {}, 3},
      {"CPY abs", "Y=0002", {0xCC, 0x00, 0x20}, {{0x2000, {0x02}}}, "c1 z1", {}, 4},
  });
}

// Immediate BIT must leave N and V alone, so those rows preset them and expect them back. The
// memory forms copy the operand's top two bits whatever A holds: word $4000 gives n0 v1, and with
// A=$0001 the AND is zero, so z is 1.
TEST_F(Isa, BitForms) {
  run_all({
      {"BIT # changes only Z", "A=000F n0 v1", {0x89, 0xF0}, {}, "z1 n0 v1", {}, 2},
      {"BIT # 16", "m0 A=0100 n1 v0", {0x89, 0x00, 0x01}, {}, "z0 n1 v0", {}, 3},
      {"BIT dp takes N and V from memory", "A=00FF", {0x24, 0x10}, {{0x10, {0xC0}}}, "z0 n1 v1", {}, 3},
      {"BIT abs 16", "m0 A=0001", {0x2C, 0x00, 0x20}, {{0x2000, {0x00, 0x40}}}, "z1 n0 v1", {}, 5},
      {"BIT dp,X", "A=0001 X=0001", {0x34, 0x10}, {{0x11, {0x81}}}, "z0 n1 v0", {}, 4},
      {"BIT abs,X crossing", "A=0001 X=00FF", {0x3C, 0x01, 0x20}, {{0x2100, {0x40}}}, "z1 n0 v1", {}, 5},
  });
}

TEST_F(Isa, DecimalAndBinaryArithmetic) {
  // In decimal mode each digit carries at ten: $58+$46+1 is 105, leaving $05 with c1. For SBC c1
  // means no borrow on entry, so $00-$01 leaves $99 with c0. The binary rows separate the two
  // overflow kinds: $7F+$01 sets v without c, $FF+$01 sets c without v.
  run_all({
      {"ADC dec $09+$01", "d1 c0 A=0009", {0x69, 0x01}, {}, "A=0010 c0 z0", {}, 2},
      {"ADC dec $99+$01", "d1 c0 A=0099", {0x69, 0x01}, {}, "A=0000 c1 z1", {}, 2},
      {"ADC dec $58+$46+c", "d1 c1 A=0058", {0x69, 0x46}, {}, "A=0005 c1", {}, 2},
      {"ADC dec overflow", "d1 c0 A=0079", {0x69, 0x10}, {}, "A=0089 c0 v1 n1", {}, 2},
      {"SBC dec $10-$01", "d1 c1 A=0010", {0xE9, 0x01}, {}, "A=0009 c1", {}, 2},
      {"SBC dec $00-$01", "d1 c1 A=0000", {0xE9, 0x01}, {}, "A=0099 c0 n1", {}, 2},
      {"SBC dec $46-$12", "d1 c1 A=0046", {0xE9, 0x12}, {}, "A=0034 c1", {}, 2},
      {"ADC dec 16 $0999+$0001", "m0 d1 c0 A=0999", {0x69, 0x01, 0x00}, {}, "A=1000 c0", {}, 3},
      {"ADC dec 16 $9999+$0001", "m0 d1 c0 A=9999", {0x69, 0x01, 0x00}, {}, "A=0000 c1 z1", {}, 3},
      {"ADC dec 16 $1234+$8765+c", "m0 d1 c1 A=1234", {0x69, 0x65, 0x87}, {}, "A=0000 c1 z1", {}, 3},
      {"SBC dec 16 $1000-$0001", "m0 d1 c1 A=1000", {0xE9, 0x01, 0x00}, {}, "A=0999 c1", {}, 3},
      {"SBC dec 16 $0000-$0001", "m0 d1 c1 A=0000", {0xE9, 0x01, 0x00}, {}, "A=9999 c0 n1", {}, 3},
      {"SBC dec 16 $5000-$2501", "m0 d1 c1 A=5000", {0xE9, 0x01, 0x25}, {}, "A=2499 c1", {}, 3},
      {"ADC $7F+$01 overflows", "A=007F", {0x69, 0x01}, {}, "A=0080 v1 n1 c0", {}, 2},
      {"ADC $FF+$01 carries", "A=00FF", {0x69, 0x01}, {}, "A=0000 v0 z1 c1", {}, 2},
      {"SBC $80-$01 overflows", "c1 A=0080", {0xE9, 0x01}, {}, "A=007F v1 c1 n0", {}, 2},
      {"ADC 16 $7FFF+$0001", "m0 A=7FFF", {0x69, 0x01, 0x00}, {}, "A=8000 v1 n1 c0", {}, 3},
      {"SBC 16 $0000-$0001", "m0 c1 A=0000", {0xE9, 0x01, 0x00}, {}, "A=FFFF v0 n1 c0", {}, 3},
  });
}

// The destination decides the width of a transfer. TAX with x1 clears the high byte of X, TXA with
// m1 keeps that of A, and with m0 it copies all 16 bits of X. TSC, TCD and TDC move 16 bits even
// under m1. XBA takes its flags from the new low byte: $0080 becomes $8000 and sets z, not n.
TEST_F(Isa, IncrementsAndTransfers) {
  run_all({
      {"INX 8 wraps", "X=00FF", {0xE8}, {}, "X=0000 z1", {}, 2},
      {"INX 16 wraps", "x0 X=FFFF", {0xE8}, {}, "X=0000 z1", {}, 2},
      {"INY", "Y=007F", {0xC8}, {}, "Y=0080 n1", {}, 2},
      {"DEX 8 wraps", "X=0000", {0xCA}, {}, "X=00FF n1", {}, 2},
      {"DEY 16", "x0 Y=0000", {0x88}, {}, "Y=FFFF n1", {}, 2},
      {"TAX 8 clears the high byte", "A=1280", {0xAA}, {}, "X=0080 n1", {}, 2},
      {"TAX 16", "x0 A=1280", {0xAA}, {}, "X=1280 n0", {}, 2},
      {"TAY", "A=0000 Y=0005", {0xA8}, {}, "Y=0000 z1", {}, 2},
      {"TXA 8 keeps A's high byte", "A=AB11 X=0000", {0x8A}, {}, "A=AB00 z1", {}, 2},
      {"TXA 16 from 8-bit X", "m0 A=AB11 X=0080", {0x8A}, {}, "A=0080 n0 z0", {}, 2},
      {"TYA", "A=0000 Y=0090", {0x98}, {}, "A=0090 n1", {}, 2},
      {"TXY 16", "x0 X=8000", {0x9B}, {}, "Y=8000 n1", {}, 2},
      {"TYX", "Y=0001", {0xBB}, {}, "X=0001 z0", {}, 2},
      {"TSX 8", "S=01F0", {0xBA}, {}, "X=00F0 n1", {}, 2},
      {"TSX 16", "x0 S=01F0", {0xBA}, {}, "X=01F0 n0", {}, 2},
      {"TXS 16", "x0 X=1234", {0x9A}, {}, "S=1234", {}, 2},
      {"TCS copies 16 bits in emulation", "e1 S=01FF A=2345", {0x1B}, {}, "S=2345", {}, 2},
      {"TXS copies 16 bits in emulation", "e1 S=01FF X=0080", {0x9A}, {}, "S=0080", {}, 2},
      {"push from outside page 1 returns there", "e1 S=2345 A=0042", {0x48}, {}, "S=0144", {{0x2345, {0x42}}}, 3},
      {"TSC is 16-bit", "S=01FF A=0000", {0x3B}, {}, "A=01FF n0 z0", {}, 2},
      {"TCD is 16-bit", "A=8000", {0x5B}, {}, "D=8000 n1", {}, 2},
      {"TDC is 16-bit", "A=FFFF D=0000", {0x7B}, {}, "A=0000 z1", {}, 2},
      {"XBA flags from the new low byte", "A=12AB", {0xEB}, {}, "A=AB12 n0 z0", {}, 3},
      {"XBA zero low byte", "A=0080", {0xEB}, {}, "A=8000 z1 n0", {}, 3},
  });
}

TEST_F(Isa, StackOperations) {
  // S points at the next free byte. From $01FF a word push writes high at $01FF, low at $01FE and
  // leaves $01FD, so the expected bytes read low first from $01FE. Emulation keeps these pushes
  // and pulls in page 1: a push at $0100 continues at $01FF. PHP with n, c, m and x set stores
  // $B1. PER adds its offset to the next instruction's address, $8003+$10=$8013. The $C2AE and
  // $C2AF pair shows that the effect on Y depends on that exact operand.
  run_all({
      {"PHA 16 pushes high then low", "m0 A=1234", {0x48}, {}, "S=01FD", {{0x01FE, {0x34, 0x12}}}, 4,
       "r008000 i w0001FF w0001FE"},
      {"PLA 8 keeps B", "A=AB00 S=01FD", {0x68}, {{0x01FE, {0x80}}}, "A=AB80 n1 S=01FE", {}, 4},
      {"PLA 16", "m0 A=1111 S=01FD", {0x68}, {{0x01FE, {0x00, 0x00}}}, "A=0000 z1 S=01FF", {}, 5,
       "r008000 i i r0001FE r0001FF"},
      {"PHX 8", "X=0012", {0xDA}, {}, "S=01FE", {{0x01FF, {0x12}}}, 3},
      {"PHX 16", "x0 X=1234", {0xDA}, {}, "S=01FD", {{0x01FE, {0x34, 0x12}}}, 4},
      {"PLX 16", "x0 S=01FD", {0xFA}, {{0x01FE, {0x00, 0x80}}}, "X=8000 n1", {}, 5},
      {"PHY 16", "x0 Y=5678", {0x5A}, {}, "", {{0x01FE, {0x78, 0x56}}}, 4},
      {"PLY 8", "S=01FE", {0x7A}, {{0x01FF, {0x80}}}, "Y=0080 n1", {}, 4},
      {"PHP", "n1 c1", {0x08}, {}, "S=01FE", {{0x01FF, {0xB1}}}, 3},
      {"PLP to 8-bit index clears X and Y high bytes", "x0 m0 X=1234 Y=5678 S=01FE", {0x28}, {{0x01FF, {0x10}}},
       "m0 x1 X=0034 Y=0078 i0", {}, 4},
      {"PLP in emulation keeps m and x", "e1 S=01FE", {0x28}, {{0x01FF, {0x00}}}, "m1 x1 S=01FF", {}, 4},
      {"PHB", "DB=7E", {0x8B}, {}, "", {{0x01FF, {0x7E}}}, 3},
      {"PLB", "S=01FE", {0xAB}, {{0x01FF, {0x80}}}, "DB=80 n1", {}, 4},
      {"PHD", "D=1234", {0x0B}, {}, "S=01FD", {{0x01FE, {0x34, 0x12}}}, 4},
      {"PLD", "S=01FD", {0x2B}, {{0x01FE, {0x00, 0x80}}}, "D=8000 n1", {}, 5},
      {"PHK", "PB=05", {0x4B}, {}, "", {{0x01FF, {0x05}}}, 3},
      {"PEA", "", {0xF4, 0x34, 0x12}, {}, "S=01FD", {{0x01FE, {0x34, 0x12}}}, 5},
      {"PEA $C2AE clears Y", "Y=1234 x0", {0xF4, 0xAE, 0xC2}, {}, "Y=0000", {{0x01FE, {0xAE, 0xC2}}}, 5},
      {"PEA $C2AF keeps Y", "Y=1234 x0", {0xF4, 0xAF, 0xC2}, {}, "Y=1234", {{0x01FE, {0xAF, 0xC2}}}, 5},
      {"PEI", "D=0100", {0xD4, 0x10}, {{0x0110, {0xCD, 0xAB}}}, "S=01FD", {{0x01FE, {0xCD, 0xAB}}}, 6},
      {"PEI with DL cycle", "D=0001", {0xD4, 0x10}, {{0x0011, {0xCD, 0xAB}}}, "S=01FD", {{0x01FE, {0xCD, 0xAB}}}, 7},
      {"PER", "", {0x62, 0x10, 0x00}, {}, "S=01FD", {{0x01FE, {0x13, 0x80}}}, 6,
       "r008000 r008001 r008002 i w0001FF w0001FE"},
      {"emulation push at $0100 wraps to $01FF", "e1 S=0100 A=0042", {0x48}, {}, "S=01FF", {{0x0100, {0x42}}}, 3},
      {"emulation pull at $01FF wraps to $0100", "e1 S=01FF", {0x68}, {{0x0100, {0x77}}}, "A=0077 S=0100", {}, 4},
      {"PEA in emulation wraps in page 1", "e1 S=0100", {0xF4, 0x34, 0x12}, {}, "S=01FE",
       {{0x0100, {0x12}}, {0x01FF, {0x34}}}, 5},
      {"PLD in emulation wraps in page 1", "e1 S=01FF", {0x2B}, {{0x0100, {0x34, 0x12}}}, "D=1234 S=0101", {}, 5},
  });
}

TEST_F(Isa, JumpsCallsAndReturns) {
  // JSR pushes the address of its own last byte, $8002, and RTS adds one to reach $8003; RTI uses
  // the pulled address as it is. BRK and COP push $8002, which skips their signature byte, and the
  // status from before i is set and d cleared, hence $38 for BRK with d1. Native mode also pushes
  // PB, one byte and one cycle more than emulation. JMP (abs) reads its pointer in bank 0, the
  // (abs,X) forms in the program bank.
  run_all({
      {"JMP abs", "PB=05", {0x4C, 0x00, 0x90}, {}, "PC=9000 PB=05", {}, 3},
      {"JMP (abs) reads in bank 0", "PB=05", {0x6C, 0x00, 0x30}, {{0x003000, {0x34, 0x12}}, {0x053000, {0xFF, 0xFF}}},
       "PC=1234 PB=05", {}, 5},
      {"JMP (abs,X) reads in the program bank", "PB=05 X=0002", {0x7C, 0x00, 0x30}, {{0x053002, {0x78, 0x56}}},
       "PC=5678", {}, 6, "r058000 r058001 r058002 i r053002 r053003"},
      {"JMP (abs,X) wraps in the bank", "PB=05 X=0001", {0x7C, 0xFF, 0xFF}, {{0x050000, {0x22, 0x11}}}, "PC=1122 PB=05",
       {}, 6},
      {"JML long", "", {0x5C, 0x56, 0x34, 0x12}, {}, "PB=12 PC=3456", {}, 4},
      {"JML [abs]", "", {0xDC, 0x00, 0x30}, {{0x003000, {0x00, 0x90, 0x7F}}}, "PB=7F PC=9000", {}, 6},
      {"JSR abs pushes PC-1", "", {0x20, 0x00, 0x90}, {}, "PC=9000 S=01FD", {{0x01FE, {0x02, 0x80}}}, 6,
       "r008000 r008001 r008002 i w0001FF w0001FE"},
      {"JSR (abs,X)", "PB=05 X=0004", {0xFC, 0x00, 0x30}, {{0x053004, {0x00, 0xA0}}}, "PC=A000 PB=05 S=01FD",
       {{0x01FE, {0x02, 0x80}}}, 8, "r058000 r058001 w0001FF w0001FE r058002 i r053004 r053005"},
      {"JSL", "PB=05", {0x22, 0x00, 0x90, 0x7E}, {}, "PC=9000 PB=7E S=01FC", {{0x01FD, {0x03, 0x80, 0x05}}}, 8,
       "r058000 r058001 r058002 w0001FF i r058003 w0001FE w0001FD"},
      {"RTS", "S=01FC", {0x60}, {{0x01FD, {0x02, 0x80}}}, "PC=8003 S=01FE", {}, 6, "r008000 i i r0001FD r0001FE i"},
      {"RTL", "S=01FC", {0x6B}, {{0x01FD, {0x03, 0x80, 0x7E}}}, "PC=8004 PB=7E S=01FF", {}, 6},
      {"RTI native", "S=01FB", {0x40}, {{0x01FC, {0xC3, 0x00, 0x90, 0x7E}}},
       "PC=9000 PB=7E S=01FF n1 v1 m0 x0 d0 i0 z1 c1", {}, 7},
      {"RTI emulation pulls status and PC only", "e1 S=01FC", {0x40}, {{0x01FD, {0x03, 0x00, 0x90}}},
       "PC=9000 PB=00 S=01FF z1 c1 m1 x1", {}, 6},
      {"BRK native", "PB=05 i0 d1", {0x00, 0xEE}, {{0x00FFE6, {0x00, 0x70}}}, "PC=7000 PB=00 S=01FB i1 d0",
       {{0x01FC, {0x38, 0x02, 0x80, 0x05}}}, 8},
      {"BRK emulation", "e1 i0", {0x00, 0xEE}, {{0x00FFFE, {0x00, 0x70}}}, "PC=7000 S=01FC i1",
       {{0x01FD, {0x30, 0x02, 0x80}}}, 7},
      {"COP native", "PB=05", {0x02, 0x01}, {{0x00FFE4, {0x00, 0x71}}}, "PC=7100 PB=00 S=01FB i1",
       {{0x01FC, {0x30, 0x02, 0x80, 0x05}}}, 8},
      {"COP emulation", "e1", {0x02, 0x01}, {{0x00FFF4, {0x00, 0x72}}}, "PC=7200 S=01FC i1",
       {{0x01FD, {0x30, 0x02, 0x80}}}, 7},
  });
}

TEST_F(Isa, BranchesEveryConditionBothWays) {
  struct Cond {
    uint8_t opcode;
    char flag;
    // Flag value that takes the branch. Both values are run for each opcode, so a branch on the
    // wrong flag or with inverted sense fails at least one of them.
    int taken_when;
  };
  const Cond conds[] = {{0x10, 'n', 0}, {0x30, 'n', 1}, {0x50, 'v', 0}, {0x70, 'v', 1},
                        {0x90, 'c', 0}, {0xB0, 'c', 1}, {0xD0, 'z', 0}, {0xF0, 'z', 1}};
  for (const Cond& c : conds) {
    for (int value : {0, 1}) {
      bool taken = value == c.taken_when;
      std::string before = std::string(1, c.flag) + std::to_string(value);
      Row r{};
      r.before = before.c_str();
      r.code = {c.opcode, 0x10};
      // The displacement counts from the instruction after the branch: $8002+$10=$8012. A taken
      // branch costs one more cycle.
      r.after = taken ? "PC=8012" : "PC=8002";
      r.cycles = taken ? 3 : 2;
      EXPECT_EQ(run(r), "") << std::hex << unsigned(c.opcode) << " " << before;
    }
  }
  // Displacements are signed: $FE is -2, so $8002 goes back to $8000, and $FFFD is -3 for the
  // three-byte BRL. The sum stays in 16 bits, so $FFF2+$20 lands on $0012 with PB still 3.
  run_all({
      {"backwards to itself", "z0", {0xD0, 0xFE}, {}, "PC=8000", {}, 3},
      {"page crossing in emulation costs nothing more", "e1 z0 PC=80F0", {0xD0, 0x20}, {}, "PC=8112", {}, 3},
      {"BRA wraps inside the bank", "PB=03 PC=FFF0", {0x80, 0x20}, {}, "PC=0012 PB=03", {}, 3,
       "r03FFF0 r03FFF1 i"},
      {"BRL", "", {0x82, 0x00, 0x10}, {}, "PC=9003", {}, 4},
      {"BRL backwards", "", {0x82, 0xFD, 0xFF}, {}, "PC=8000", {}, 4},
  });
}

TEST_F(Isa, StatusModesAndMisc) {
  // XCE swaps c and e. Entering emulation also forces m and x to 1, S into page 1 ($1234 becomes
  // $0134) and clears the index high bytes; leaving it keeps m and x at 1. The block moves name
  // the destination bank first, and DB ends up holding it. Their PC stays on the instruction until
  // A passes from 0 to $FFFF. WDM advances PC by two although its trace shows one read.
  run_all({
      {"CLC", "c1", {0x18}, {}, "c0", {}, 2},
      {"SEC", "c0", {0x38}, {}, "c1", {}, 2},
      {"CLI", "i1", {0x58}, {}, "i0", {}, 2},
      {"SEI", "i0", {0x78}, {}, "i1", {}, 2},
      {"CLV", "v1", {0xB8}, {}, "v0", {}, 2},
      {"CLD", "d1", {0xD8}, {}, "d0", {}, 2},
      {"SED", "d0", {0xF8}, {}, "d1", {}, 2},
      {"REP #$30", "", {0xC2, 0x30}, {}, "m0 x0", {}, 3, "r008000 r008001 i"},
      {"REP #$30 in emulation keeps m and x", "e1", {0xC2, 0x30}, {}, "m1 x1", {}, 3},
      {"REP #$FF", "n1 v1 d1 i1 z1 c1", {0xC2, 0xFF}, {}, "n0 v0 m0 x0 d0 i0 z0 c0", {}, 3},
      {"SEP #$10 clears the index high bytes", "x0 X=1234 Y=5678", {0xE2, 0x10}, {}, "x1 X=0034 Y=0078", {}, 3},
      {"XCE into emulation", "c1 m0 x0 S=1234 X=1234 Y=5678", {0xFB}, {},
       "e1 c0 m1 x1 S=0134 X=0034 Y=0078", {}, 2},
      {"XCE into native", "e1 c0", {0xFB}, {}, "e0 c1 m1 x1", {}, 2},
      {"NOP", "", {0xEA}, {}, "PC=8001", {}, 2},
      {"WDM skips its byte without reading it", "", {0x42, 0xFF}, {}, "PC=8002", {}, 2, "r008000 i"},
      {"WAI", "", {0xCB}, {}, "PC=8001", {}, 3},
      {"STP", "", {0xDB}, {}, "PC=8001", {}, 3},
      {"MVN last byte", "m0 x0 A=0000 X=1000 Y=2000", {0x54, 0x7E, 0x7F}, {{0x7F1000, {0xAA}}},
       "A=FFFF X=1001 Y=2001 DB=7E PC=8003", {{0x7E2000, {0xAA}}}, 7, "r008000 r008001 r008002 r7F1000 w7E2000 i i"},
      {"MVP repeats", "m0 x0 A=0001 X=1000 Y=2000", {0x44, 0x7E, 0x7F}, {{0x7F1000, {0xBB}}},
       "A=0000 X=0FFF Y=1FFF DB=7E PC=8000", {{0x7E2000, {0xBB}}}, 7},
      {"MVN with 8-bit index cuts X and Y", "A=0005 X=00FF Y=00FF", {0x54, 0x01, 0x02}, {{0x0200FF, {0xCC}}},
       "A=0004 X=0000 Y=0000 PC=8000", {{0x0100FF, {0xCC}}}, 7},
  });
}

// The waiting and stopped fields have no token in the register strings, so a Row cannot check them
// and this test reads them directly.
TEST_F(Isa, WaitAndStopSetTheirFlags) {
  set_defaults(p);
  bus.poke(0x8000, {0xCB});
  interp816_runOpcode(p);
  EXPECT_EQ(p->waiting, 1);
  // Clears waiting and returns PC to $8000, so STP starts from a running interpreter and not from
  // the state WAI left.
  set_defaults(p);
  bus.poke(0x8000, {0xDB});
  interp816_runOpcode(p);
  EXPECT_EQ(p->stopped, 1);
}

TEST_F(Isa, BlockMoveRepeatsUntilAWraps) {
  set_defaults(p);
  set_regs(p, "m0 x0 A=0002 X=1000 Y=2000");
  bus.poke(0x8000, {0x54, 0x7E, 0x7F, 0xEA});
  // One source byte more than will be moved, so that a copy running too far leaves a 4 at $7E2003.
  bus.poke(0x7F1000, {1, 2, 3, 4});
  int steps = 0;
  // PC stays at $8000 while bytes remain. The limit of ten turns a move that never ends into a
  // failed count instead of a hang.
  while (p->PC != 0x8003 && steps < 10) {
    EXPECT_EQ(interp816_runOpcode(p), 7u);
    ++steps;
  }
  // A holds the count minus one: it goes 2, 1, 0, $FFFF, which makes three steps of one byte each.
  EXPECT_EQ(steps, 3);
  EXPECT_EQ(p->A, 0xFFFF);
  EXPECT_EQ(bus.at(0x7E2000), 1);
  EXPECT_EQ(bus.at(0x7E2002), 3);
  EXPECT_EQ(bus.at(0x7E2003), 0);
}

// Every opcode in every mode and width: the returned cycles equal the bus
// accesses plus the idle calls, and the cycles field agrees.
TEST_F(Isa, EveryOpcodeAccountsEachCycle) {
  // A fixed seed makes each run use the same values, so a failure can be repeated.
  uint32_t seed = 12345;
  auto rnd = [&] {
    seed = seed * 1103515245u + 12345u;
    // The low bits of such a generator repeat after very few steps, and single bits are taken from
    // the result below, so the lowest eight are dropped. The 24 bits left still cover a bank
    // number.
    return seed >> 8;
  };
  // "e1" alone is enough for emulation, since the defaults already set m and x to 1.
  const char* modes[] = {"e1", "e0 m1 x1", "e0 m1 x0", "e0 m0 x1", "e0 m0 x0"};
  for (int op = 0; op < 256; ++op) {
    for (const char* mode : modes) {
      // One D with a zero low byte and one without, so direct page modes run both with and without
      // their extra cycle.
      for (uint16_t d : {0x0000, 0x0101}) {
        for (int trial = 0; trial < 4; ++trial) {
          bus.clear();
          set_defaults(p);
          p->A = static_cast<uint16_t>(rnd());
          p->X = static_cast<uint16_t>(rnd());
          p->Y = static_cast<uint16_t>(rnd());
          p->c = rnd() & 1;
          p->z = rnd() & 1;
          p->n = rnd() & 1;
          p->v = rnd() & 1;
          p->D = d;
          p->DB = static_cast<uint8_t>(rnd());
          // Applied after the random values so that the mode's own flags are final. The i and d
          // flags are not randomized and stay 0 from the defaults.
          set_regs(p, mode);
          // set_regs stores the flag bytes alone and leaves the random 16-bit X and Y as they are,
          // even under x1. The status is therefore loaded again through the interpreter's own
          // setter, once the mode is in place.
          interp816_setFlags(p, interp816_getFlags(p));
          uint32_t pc = (rnd() & 0xFF0000) | 0x8000;
          p->PB = static_cast<uint8_t>(pc >> 16);
          // Four bytes cover the longest instruction, so each operand byte is random. The offset
          // $8000 keeps them all in one bank.
          bus.poke(pc, {static_cast<uint8_t>(op), static_cast<uint8_t>(rnd()), static_cast<uint8_t>(rnd()),
                        static_cast<uint8_t>(rnd())});
          bus.events.clear();
          unsigned cycles = interp816_runOpcode(p);
          // ASSERT ends the test at the first mismatch, since a fault in shared code would
          // otherwise repeat over thousands of cases. The message carries the bus trace, which
          // shows the cycle that is missing or extra.
          ASSERT_EQ(static_cast<int>(cycles), bus.bus_cycles())
              << "opcode " << std::hex << op << " " << mode << " D=" << d << " bus " << bus.trace();
          ASSERT_EQ(cycles, p->cycles);
        }
      }
    }
  }
}

}  // namespace
