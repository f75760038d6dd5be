// Interpreter object: life cycle, interrupts and halts, the operand override,
// word callbacks, persistence, accounting and the diagnostic reports.
#include "runtime/cpu/interp816.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/state/state_stream.h"
#include "tests/runtime/cpu/interp816_flat_bus.h"
#include "support/fresh_process.h"

using namespace interp816_test;

namespace {

// Fixture that gives a test its own bus and CPU. gtest builds a new fixture object per test, so
// memory, registers and recorded bus events never carry over, while anything held per process in
// the interpreter does.
class Interp : public ::testing::Test {
 protected:
  FlatBus bus;
  // Must stay declared after bus: members are initialised in declaration order and this
  // initialiser takes the address of bus.
  Interp816* p = flat_cpu(&bus);
  void SetUp() override { set_defaults(p); }
  // The operand override is registered without naming an object, so it would outlive the test that
  // set it. It is removed here before the CPU goes away.
  void TearDown() override {
    interp816_set_operand_override(nullptr);
    interp816_free(p);
  }
  // Runs one step and returns its cycle cost. The event log is emptied first, so bus.trace(),
  // bus.count() and bus.bus_cycles() describe the latest step alone.
  unsigned step() {
    bus.events.clear();
    return interp816_runOpcode(p);
  }
};

// Counts occurrences of needle rather than lines. The search resumes one character after the
// previous match, so overlapping matches would count too.
int count_lines(const std::string& s, const char* needle) {
  int n = 0;
  for (size_t at = s.find(needle); at != std::string::npos; at = s.find(needle, at + 1)) ++n;
  return n;
}

TEST_F(Interp, FreshObjectAndReset) {
  Interp816* q = interp816_init(&bus, FlatBus::read, FlatBus::write);
  // The OR of the registers is zero only if none of them has a bit set, so one check covers all
  // six.
  EXPECT_EQ(q->A | q->X | q->Y | q->S | q->PC | q->D, 0);
  EXPECT_EQ(q->e, 0);
  EXPECT_EQ(q->m, 0);
  EXPECT_EQ(q->brk_report, 1);
  EXPECT_EQ(q->read16, nullptr);
  EXPECT_EQ(q->write16, nullptr);
  EXPECT_EQ(q->idle, nullptr);

  // The reset vector is stored low byte first, so the bytes 34 12 give the start address $1234
  // that reset loads into PC and also returns.
  bus.poke(0x00FFFC, {0x34, 0x12});
  q->brk_report = 0;
  // Dirties the halt and interrupt latches and A beforehand, so that the zeros checked after the
  // reset can only come from the reset itself.
  q->stopped = q->waiting = q->nmi_pending = q->irq_pending = 1;
  q->A = 0x5555;
  EXPECT_EQ(interp816_reset(q), 0x1234);
  EXPECT_EQ(check_regs(q, "PC=1234 S=0100 A=0000 D=0000 PB=00 DB=00 e1 m1 x1 i1 d0 c0 z0 n0 v0"), "");
  EXPECT_EQ(q->stopped | q->waiting | q->nmi_pending | q->irq_pending, 0);
  EXPECT_EQ(q->brk_report, 0);  // kept
  interp816_free(q);

  interp816_set_idle_handler(nullptr, FlatBus::idle);  // ignored
  interp816_set_brk_hook_enabled(nullptr, true);
}

// A stopped CPU does not react even to a pending NMI: the step costs one cycle, touches no bus
// address and leaves the request latched.
TEST_F(Interp, StoppedStepCostsOneCycleAndChangesNothing) {
  set_regs(p, "A=1234 X=0056 PC=9000");
  p->stopped = 1;
  p->nmi_pending = 1;
  EXPECT_EQ(step(), 1u);
  EXPECT_EQ(bus.bus_cycles(), 0);
  EXPECT_EQ(check_regs(p, "A=1234 X=0056 PC=9000 S=01FF"), "");
  EXPECT_EQ(p->nmi_pending, 1);
}

// With i set, an IRQ ends WAI without being vectored. The step that wakes also executes the
// following instruction, so INX at $8001 costs its usual 2 cycles and leaves PC at $8002.
TEST_F(Interp, WaitingWakesOnIrqWithoutTakingItWhenMasked) {
  bus.poke(0x8000, {0xCB, 0xE8});  // WAI; INX
  set_regs(p, "i1");
  EXPECT_EQ(step(), 3u);
  EXPECT_EQ(p->waiting, 1);
  EXPECT_EQ(step(), 1u);  // nothing pending: stays asleep
  EXPECT_EQ(p->waiting, 1);
  p->irq_pending = 1;
  EXPECT_EQ(step(), 2u);  // wakes and runs INX
  EXPECT_EQ(check_regs(p, "X=0001 PC=8002"), "");
  EXPECT_EQ(p->waiting, 0);
  EXPECT_EQ(p->irq_pending, 1);  // still requested
}

// With both requests pending, one step takes only the NMI. The IRQ stays latched, and since entry
// sets i it remains masked until the handler clears i or RTI restores it.
TEST_F(Interp, NativeNmiIsTakenBeforeIrq) {
  bus.poke(0x00FFEA, {0x00, 0x60});
  set_regs(p, "PB=12 PC=3456 i0 d1 c1");
  p->nmi_pending = 1;
  p->irq_pending = 1;
  // Four pushes and two vector reads make six bus accesses. The other two of the 8 cycles are
  // charged without a call to the idle callback, which is why no 'i' event is expected.
  EXPECT_EQ(step(), 8u);
  EXPECT_EQ(p->cycles, 8);
  EXPECT_EQ(check_regs(p, "PB=00 PC=6000 S=01FB i1 d0"), "");
  EXPECT_EQ(bus.count('i'), 0);
  EXPECT_EQ(bus.trace(), "w0001FF w0001FE w0001FD w0001FC r00FFEA r00FFEB");
  EXPECT_EQ(bus.at(0x01FF), 0x12);
  // PC is pushed high byte first onto a descending stack: $34 lands at $01FE and $56 at $01FD, so
  // a little-endian word read at $01FD gives $3456.
  EXPECT_EQ(bus.word(0x01FD), 0x3456);
  // 20 (m) + 10 (x) + 08 (d) + 01 (c) = 39 in hex. The pushed status is the one from before entry,
  // so d is still set in it and i still clear, although the live flags have changed.
  EXPECT_EQ(bus.at(0x01FC), 0x39);  // m x d c
  EXPECT_EQ(p->nmi_pending, 0);
  EXPECT_EQ(p->irq_pending, 1);
}

// A masked request is not lost: the NOP runs and irq_pending stays set. Once i is cleared, the
// next step enters the handler and consumes the request.
TEST_F(Interp, NativeIrqObeysTheMask) {
  bus.poke(0x00FFEE, {0x00, 0x61});
  bus.poke(0x8000, {0xEA});
  p->irq_pending = 1;
  set_regs(p, "i1");
  EXPECT_EQ(step(), 2u);  // NOP runs
  EXPECT_EQ(p->irq_pending, 1);
  set_regs(p, "i0");
  EXPECT_EQ(step(), 8u);
  EXPECT_EQ(check_regs(p, "PC=6100 i1"), "");
  EXPECT_EQ(p->irq_pending, 0);
}

// Emulation-mode entries push PC and status only, read the emulation vectors
// and cost 7 cycles; RTI pulls the same frame back.
TEST_F(Interp, EmulationInterruptsRoundTripThroughRti) {
  struct Case {
    const char* name;
    bool nmi;
    uint32_t vector;
  } cases[] = {{"NMI", true, 0x00FFFA}, {"IRQ", false, 0x00FFFE}};
  for (const Case& c : cases) {
    bus.clear();
    set_defaults(p);
    // S starts at $01F0. Three pushes put PCH at $01F0, PCL at $01EF and the status at $01EE,
    // which leaves S at $01ED; the break bit is looked up at that status address below.
    set_regs(p, "e1 S=01F0 PC=8123 i0 c1 n1");
    bus.poke(c.vector, {0x00, 0x90});
    bus.poke(0x9000, {0x40});  // RTI
    (c.nmi ? p->nmi_pending : p->irq_pending) = 1;
    EXPECT_EQ(step(), 7u) << c.name;
    EXPECT_EQ(check_regs(p, "PC=9000 S=01ED i1"), "") << c.name;
    EXPECT_EQ(bus.at(0x01EE) & 0x10, 0) << c.name << ": break bit clear for a hardware interrupt";
    EXPECT_EQ(step(), 6u) << c.name;
    EXPECT_EQ(check_regs(p, "PC=8123 PB=00 S=01F0 i0 c1 n1 e1"), "") << c.name;
  }
}

// BRK (00) and COP (02) in emulation and native mode. The native frame also holds PB, which costs
// one more cycle on the way in and one more in RTI. In emulation mode BRK shares the vector $FFFE
// with IRQ.
TEST_F(Interp, SoftwareInterruptsRoundTripInBothModes) {
  struct Case {
    const char* regs;
    uint8_t opcode;
    uint32_t vector;
    unsigned entry_cycles, rti_cycles;
  } cases[] = {{"e1 S=01F0", 0x00, 0x00FFFE, 7, 6},
               {"e1 S=01F0", 0x02, 0x00FFF4, 7, 6},
               {"e0 S=1FF0 PB=05", 0x00, 0x00FFE6, 8, 7},
               {"e0 S=1FF0 PB=05", 0x02, 0x00FFE4, 8, 7}};
  for (const Case& c : cases) {
    bus.clear();
    set_defaults(p);
    // Keeps BRK quiet, so these cases neither write to stderr nor use up reports from the
    // per-process allowance.
    p->brk_report = 0;
    set_regs(p, c.regs);
    // The shift binds tighter than the OR, so PB=05 gives the full address $05:8000.
    uint32_t pc = static_cast<uint32_t>(p->PB) << 16 | 0x8000;
    uint16_t s = p->S;
    bus.poke(pc, {c.opcode, 0x00});
    bus.poke(c.vector, {0x00, 0x90});
    bus.poke(0x9000, {0x40});
    EXPECT_EQ(step(), c.entry_cycles) << c.regs << " op " << int(c.opcode);
    EXPECT_EQ(check_regs(p, "PB=00 PC=9000 i1"), "");
    EXPECT_EQ(step(), c.rti_cycles);
    // The return address skips the signature byte after the opcode: entry from $05:8000 comes back
    // to $05:8002, and RTI restores the bank as well.
    EXPECT_EQ(static_cast<uint32_t>(p->PB) << 16 | p->PC, pc + 2);
    EXPECT_EQ(p->S, s);
  }
}

// The handler address is the BRK itself, so nine steps execute nine BRKs, of which eight are
// reported. Each entry pushes four bytes and moves S, so the searched text stops right before the
// stack pointer value.
TEST_F(Interp, BrkReportIsPrintedAtMostEightTimes) {
  // The eight reports are counted per process.
  GORVASH_IN_FRESH_PROCESS({
    bus.poke(0x00FFE6, {0x00, 0x80});
    bus.poke(0x8000, {0x00, 0x00});  // BRK vectors back onto itself
    testing::internal::CaptureStderr();
    p->brk_report = 0;
    step();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    testing::internal::CaptureStderr();
    p->brk_report = 1;
    for (int k = 0; k < 9; ++k) step();
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_lines(out, "[brk] architectural BRK at $00:8000 (m=1 x=1 e=0 sp=$"), 8) << out;
    EXPECT_EQ(count_lines(out, "-- vectoring; a guest that reaches BRK is off the rails\n"), 8);
  });
}

// ---- operand override ----

struct OverrideLog {
  // Addresses the callback was asked about, in call order, including those it declined.
  std::vector<uint32_t> asked;
  // The single instruction address for which the callback supplies a value.
  uint32_t at = 0;
  uint16_t value = 0;
};
// Global because the callback receives only an address and an output pointer, with no user pointer
// through which a test could pass its own state.
OverrideLog g_log;

// Answers for one address and declines the rest. The declining value $100 is nonzero as an int but
// has a zero low byte, so a caller that tested the whole int would wrongly accept it.
int override_fn(uint32_t address, uint16_t* value) {
  g_log.asked.push_back(address);
  if (address != g_log.at) return 0x100;  // only the low byte counts
  *value = g_log.value;
  return 1;
}

// The callback is asked with the address of the opcode, not of the operand. In 16-bit mode both
// bytes of $BEEF replace $2211; in 8-bit mode only $EF is used and the high half of A survives.
TEST_F(Interp, OverrideReplacesImmediateOperandsByWidth) {
  g_log = {};
  g_log.at = 0x008000;
  g_log.value = 0xBEEF;
  interp816_set_operand_override(override_fn);

  bus.poke(0x8000, {0xA9, 0x11, 0x22, 0xA9, 0x33, 0x44});
  set_regs(p, "m0");
  EXPECT_EQ(step(), 3u);
  EXPECT_EQ(check_regs(p, "A=BEEF PC=8003 n1"), "");
  EXPECT_EQ(step(), 3u);  // the next instruction reads the bus
  EXPECT_EQ(check_regs(p, "A=4433"), "");

  // Puts the CPU back at $8000 with an 8-bit accumulator, so the same LDA runs again at the other
  // width.
  set_defaults(p);
  set_regs(p, "A=AB00");
  EXPECT_EQ(step(), 2u);
  EXPECT_EQ(check_regs(p, "A=ABEF PC=8002"), "");  // one byte only
  // The replacement stays visible to reads after the step. Only the one operand byte is covered,
  // so $8002 still shows the $22 that is in memory.
  EXPECT_EQ(interp816_read(p, 0x008001), 0xEF);
  EXPECT_EQ(interp816_read(p, 0x008002), 0x22);
  EXPECT_EQ(g_log.asked, (std::vector<uint32_t>{0x008000, 0x008003, 0x008000}));
}

TEST_F(Interp, OverrideIsAskedOnlyForTheListedImmediates) {
  g_log = {};
  // Lies outside the 24-bit address range, so the callback declines each request and the opcodes
  // run with their own operand bytes.
  g_log.at = 0xFFFFFFFF;
  interp816_set_operand_override(override_fn);
  // Immediate forms of ORA, AND, EOR, ADC, BIT, LDA, CMP, SBC, LDY, LDX, CPY and CPX. REP (C2) and
  // SEP (E2) also take an immediate byte but must not trigger a request.
  const uint8_t listed[] = {0x09, 0x29, 0x49, 0x69, 0x89, 0xA9, 0xC9, 0xE9, 0xA0, 0xA2, 0xC0, 0xE0};
  for (int op = 0; op < 256; ++op) {
    bool is_listed = std::find(std::begin(listed), std::end(listed), op) != std::end(listed);
    bus.clear();
    set_defaults(p);
    p->brk_report = 0;
    bus.poke(0x8000, {static_cast<uint8_t>(op), 0, 0, 0});
    g_log.asked.clear();
    step();
    EXPECT_EQ(g_log.asked.size(), is_listed ? 1u : 0u) << std::hex << op;
  }
}

// The opcode sits in the last byte of bank $12, so the operand and the next PC wrap to the start
// of the same bank: PC ends at $0002 with PB still 12. If the word reader were consulted for the
// operand, X would become $DEAD.
TEST_F(Interp, OverrideInstructionAddressWrapsInTheBank) {
  g_log = {};
  g_log.at = 0x12FFFF;
  g_log.value = 0x1234;
  interp816_set_operand_override(override_fn);
  // Operand bytes at $12:0000 and $12:0001; a word reader must not bypass the note.
  p->read16 = [](void*, uint32_t, uint32_t, uint16_t* out) {
    *out = 0xDEAD;
    return true;
  };
  bus.poke(0x12FFFF, {0xA2});
  set_regs(p, "PB=12 PC=FFFF x0");
  EXPECT_EQ(step(), 3u);
  EXPECT_EQ(check_regs(p, "X=1234 PC=0002 PB=12"), "");
  EXPECT_EQ(g_log.asked, std::vector<uint32_t>{0x12FFFF});
}

// A note is the operand value kept from the last override. Reads see it at the operand address
// until a step, a reset or a newly set callback drops it, and then memory shows through again.
TEST_F(Interp, NoteLastsUntilTheNextStepResetOrNewCallback) {
  g_log = {};
  g_log.at = 0x008000;
  g_log.value = 0x00EE;
  interp816_set_operand_override(override_fn);
  bus.poke(0x8000, {0xA9, 0x11, 0xEA});
  step();
  EXPECT_EQ(interp816_read(p, 0x008001), 0xEE);
  // Registering the same function again is enough to clear the note; the pointer need not change.
  interp816_set_operand_override(override_fn);  // replacing the callback clears it
  EXPECT_EQ(interp816_read(p, 0x008001), 0x11);

  set_defaults(p);
  step();
  EXPECT_EQ(interp816_read(p, 0x008001), 0xEE);
  interp816_reset(p);
  EXPECT_EQ(interp816_read(p, 0x008001), 0x11);

  set_defaults(p);
  step();
  // A second CPU on its own zeroed bus shows that the note belongs to the object that made it, yet
  // a step of either object drops it.
  FlatBus other_bus;
  Interp816* other = flat_cpu(&other_bus);
  set_defaults(other);
  other_bus.poke(0x8000, {0xEA});
  EXPECT_EQ(interp816_read(other, 0x008001), 0x00);  // another object never sees it
  EXPECT_EQ(interp816_read(p, 0x008001), 0xEE);
  interp816_runOpcode(other);  // any object's step clears it
  EXPECT_EQ(interp816_read(p, 0x008001), 0x11);
  interp816_free(other);
}

// ---- word callbacks ----

struct WordLog {
  std::vector<std::string> calls;
  bool serve = true;
};

// Runs the same three instructions twice, first with callbacks that serve the word and then with
// callbacks that decline. Results in memory must agree, and only the bus traces may differ.
TEST_F(Interp, WordCallbacksServeOrFallBackToBytes) {
  // Static because a lambda can convert to a plain function pointer only if it captures nothing; a
  // static local is reachable without a capture.
  static WordLog log;
  p->read16 = [](void* user, uint32_t lo, uint32_t hi, uint16_t* out) {
    char b[40];
    snprintf(b, sizeof b, "r16 %06X %06X", lo, hi);
    log.calls.push_back(b);
    // Logged before this test, so declined offers appear in the log as well.
    if (!log.serve) return false;
    *out = static_cast<uint16_t>(static_cast<FlatBus*>(user)->word(lo));
    return true;
  };
  p->write16 = [](void* user, uint32_t lo, uint32_t hi, uint16_t v, bool rmw) {
    char b[40];
    snprintf(b, sizeof b, "w16 %06X %06X %04X %d", lo, hi, v, rmw);
    log.calls.push_back(b);
    if (!log.serve) return false;
    static_cast<FlatBus*>(user)->poke(lo, {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
    return true;
  };
  bus.poke(0x8000, {0xAD, 0x00, 0x20, 0x8D, 0x00, 0x30, 0xEE, 0x00, 0x30});  // LDA abs; STA abs; INC abs
  bus.poke(0x2000, {0x34, 0x12});
  for (bool serve : {true, false}) {
    // Resetting the log also turns serve back to true, so the wanted value has to be assigned
    // afterwards.
    log = {};
    log.serve = serve;
    set_defaults(p);
    set_regs(p, "m0");
    // Memory survives set_defaults, and the first pass leaves $1235 here, so the target is cleared
    // before each pass.
    bus.poke(0x3000, {0x00, 0x00});
    step();
    EXPECT_EQ(p->A, 0x1234);
    // Opcode and operand fetches use byte reads in both passes; only the data word at $2000 is
    // offered to read16.
    EXPECT_EQ(bus.trace(), serve ? "r008000 r008001 r008002" : "r008000 r008001 r008002 r002000 r002001");
    step();
    EXPECT_EQ(bus.word(0x3000), 0x1234);
    if (!serve) {
      EXPECT_EQ(bus.trace(), "r008003 r008004 r008005 w003000 w003001");
    }
    // Three fetches, two reads, one idle cycle and two writes make 8 cycles, whether or not the
    // callbacks serve the words.
    EXPECT_EQ(step(), 8u);
    EXPECT_EQ(bus.word(0x3000), 0x1235);
    if (!serve) {
      // A read-modify-write instruction stores the high byte first, unlike STA above, which stores
      // the low byte first.
      EXPECT_EQ(bus.trace(), "r008006 r008007 r008008 r003000 r003001 i w003001 w003000");
    }
    // The calls are identical in both passes because a word is offered once before the byte
    // fallback. The last field is the rmw flag: 0 for STA, 1 for the write of INC.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"r16 002000 002001", "w16 003000 003001 1234 0",
                                                   "r16 003000 003001", "w16 003000 003001 1235 1"}));
  }
}

// ---- persistence ----

TEST_F(Interp, RegisterBlockRoundTrips) {
  set_regs(p, "A=1234 X=5678 Y=9ABC S=01EF PC=4321 D=0100 PB=7E DB=7F c1 v1 d1 m0 x0");
  p->irq_pending = 1;
  p->stopped = 1;
  p->brk_report = 0;
  uint8_t buf[64] = {};
  // A saving stream without a buffer only advances its position, which measures the block at 28
  // bytes.
  RtlStateStream count = rtl_memory_stream(nullptr, 0, true);
  interp816_saveload(p, &count);
  EXPECT_EQ(count.position, 28u);
  RtlStateStream save = rtl_memory_stream(buf, sizeof buf, true);
  interp816_saveload(p, &save);
  EXPECT_EQ(buf[0], 0x34);  // A, little-endian, first
  EXPECT_EQ(buf[12], 0x7E);  // PB
  EXPECT_EQ(buf[23], 1);     // irq_pending
  EXPECT_EQ(buf[27], 0);     // brk_report last

  Interp816 before = *p;
  set_defaults(p);
  // Set to the opposite of the saved 0, so the comparison fails if loading skips this last field.
  p->brk_report = 1;
  // The limit is exactly the block size, so a load that asked for one more byte would set failed.
  RtlStateStream load = rtl_memory_stream(buf, 28, false);
  interp816_saveload(p, &load);
  EXPECT_FALSE(load.failed);
  // Compares 28 raw bytes from A onwards, so it relies on the persisted fields lying next to each
  // other in the struct. A field inserted among them would break this check.
  EXPECT_EQ(memcmp(&before.A, &p->A, 28), 0);
}

// ---- accounting and reports ----

TEST_F(Interp, AccountingCountsInstructionsNotHaltsOrEntries) {
  // The counters belong to the process, not to the object, so the checks compare against values
  // taken before the first step.
  uint64_t insns = interp816_insns_total(), cycles = interp816_cycles_total();
  // A page is the 24-bit address without its low byte: $12:8000 belongs to page $1280, and 65536
  // pages cover the address space.
  uint64_t page_insns = interp816_page_insns(0x1280), page_cycles = interp816_page_cycles(0x1280);
  bus.poke(0x128000, {0xEA, 0xAD, 0x00, 0x00});
  bus.poke(0x00FFEA, {0x00, 0x80});
  set_regs(p, "PB=12");
  EXPECT_EQ(step(), 2u);
  EXPECT_EQ(g_interp816_cur_pc, 0x128000u);
  EXPECT_EQ(step(), 4u);
  EXPECT_EQ(g_interp816_cur_pc, 0x128001u);
  p->nmi_pending = 1;
  step();
  p->stopped = 1;
  step();
  // NOP (2) and LDA absolute (4) add two instructions and 6 cycles. The NMI entry and the stopped
  // step add nothing.
  EXPECT_EQ(interp816_insns_total(), insns + 2);
  EXPECT_EQ(interp816_cycles_total(), cycles + 6);
  EXPECT_EQ(interp816_page_insns(0x1280), page_insns + 2);
  EXPECT_EQ(interp816_page_cycles(0x1280), page_cycles + 6);
  EXPECT_EQ(interp816_page_insns(0x10000), 0u);
  EXPECT_EQ(interp816_page_cycles(0x10000), 0u);
  EXPECT_EQ(interp816_page_count(), 65536u);

  uint64_t d0 = interp816_domain_cycles(0), i0 = interp816_domain_insns(0);
  uint64_t d1 = interp816_domain_cycles(1);
  interp816_account(0, 7);
  // Domain 2 is out of range: the call is ignored and reads of it give 0. Domain 1 is checked to
  // make sure the 9 cycles did not land there.
  interp816_account(2, 9);
  EXPECT_EQ(interp816_domain_cycles(0), d0 + 7);
  EXPECT_EQ(interp816_domain_insns(0), i0 + 1);
  EXPECT_EQ(interp816_domain_cycles(1), d1);
  EXPECT_EQ(interp816_domain_cycles(2), 0u);
  EXPECT_EQ(interp816_domain_insns(2), 0u);
}

TEST(Interp816Reports, PerfDumpWithoutSamplesPrintsOnlyItsHeader) {
  testing::internal::CaptureStderr();
  interp816_perf_dump();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[phase] top interp PCs (sampled 0):\n");
}

// The switches are read once per process, at the first step; each test runs
// in its own process under ctest.
TEST(Interp816Reports, PcSamplingTakesEveryEighthStep) {
  if (interp816_insns_total() != 0) GTEST_SKIP() << "switch already read in this process";
  // Has to be set before the first step in the process, because the switch is not read again
  // later.
  setenv("VARLUNE_PHASE_MS", "", 1);
  FlatBus bus;
  Interp816* p = flat_cpu(&bus);
  set_defaults(p);
  for (int k = 0; k < 16; ++k) bus.poke(0x8000 + k, {0xEA});
  // Sixteen one-byte NOPs run from $8000. Steps 0 and 8 are sampled, so $8000 and $8008 get one
  // sample each, or 50% of two.
  for (int k = 0; k < 16; ++k) interp816_runOpcode(p);
  testing::internal::CaptureStderr();
  interp816_perf_dump();
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("[phase] top interp PCs (sampled 2):\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  $008000  1 (50.0%)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  $008008  1 (50.0%)\n"), std::string::npos) << out;
  // Dumping also empties the samples, so a second dump reports none.
  testing::internal::CaptureStderr();
  interp816_perf_dump();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[phase] top interp PCs (sampled 0):\n");
  interp816_free(p);
  unsetenv("VARLUNE_PHASE_MS");
}

TEST(Interp816Reports, OpcodeTimingSamplesOneInSixtyFour) {
  if (interp816_insns_total() != 0) GTEST_SKIP() << "switch already read in this process";
  setenv("VARLUNE_INTERP_OPCODE_HIST", "1", 1);
  FlatBus bus;
  Interp816* p = flat_cpu(&bus);
  set_defaults(p);
  bus.poke(0x8000, {0x80, 0xFE});  // BRA to itself
  // Steps 0 and 64 are sampled, so 65 is the smallest number of steps that yields two samples. The
  // branch offset FE is -2, which keeps the CPU on the same opcode.
  for (int k = 0; k < 65; ++k) interp816_runOpcode(p);
  testing::internal::CaptureStderr();
  interp816_opcode_hist_dump();
  std::string out = testing::internal::GetCapturedStderr();
  // rfind with position 0 can match only at the start of the string. The nanosecond figures vary
  // between runs, so the text is checked just up to them.
  EXPECT_EQ(out.rfind("[opcode_hist] samples=2 totalhost_ns=", 0), 0u) << out;
  EXPECT_NE(out.find("  op=80 cnt=2 tot_ns="), std::string::npos) << out;
  testing::internal::CaptureStderr();
  interp816_opcode_hist_dump();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[opcode_hist] samples=0 totalhost_ns=0\n");
  interp816_free(p);
  unsetenv("VARLUNE_INTERP_OPCODE_HIST");
}

TEST(Interp816Reports, HostClockAdvances) {
  uint64_t a = varlune_host_now_ns();
  uint64_t b = varlune_host_now_ns();
  EXPECT_GT(a, 0u);
  // Equality is allowed because two calls in a row may fall in the same clock tick.
  EXPECT_GE(b, a);
}

}  // namespace
