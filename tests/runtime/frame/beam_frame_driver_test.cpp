// The beam frame driver in process: mode and reset-clock switches, interrupt
// entry cost and the late NMI enable, a slice resuming at $000000, final-cycle
// timing, the "BFS2" record and the snapshot it travels in, the draw's refusal
// and the slice budget.
#include "runtime/frame/beam_frame_driver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ppu/ppu.h"
#include "ppu/ppu_raster.h"
#include "runtime/bridge/interp_bridge.h"
#include "runtime/frame/frame.h"
#include "runtime/machine/beam.h"
#include "runtime/machine/reg_bus.h"
#include "runtime/machine/snes.h"
#include "runtime/state/guest_call.h"
#include "runtime/state/rollback.h"
#include "runtime/state/snapshot.h"
#include "support/booted_machine.h"
#include "support/fresh_process.h"
#include "support/rom_builder.h"

namespace {

using enum Am;

// Native mode, 8-bit registers, stack at $1FFF, NMI and IRQs off.
Asm prologue() {
  // Shared opening of the guest programs here; callers append their own code to the returned
  // assembler, which starts at $008000.
  Asm code(0x008000);
  // The index registers widen to 16 bits just so that LDX can load all of $1FFF for TXS. SEP #$10
  // then narrows them again, which clears the high byte of X but leaves S whole. A stays 8 bits
  // wide, so the STZ writes the single byte at $4200.
  code.sei().clc().xce().sep(0x30).rep(0x10).ldx(Imm, 0x1FFF).txs().sep(0x10).stz(Abs, 0x4200);
  return code;
}

// A machine running `image` under the beam driver, as romrun starts one.
struct BeamMachine {
  // The game info has to be registered before the machine boots, and the driver is reset last so
  // that no position or clock from an earlier test carries over.
  explicit BeamMachine(const std::vector<uint8_t>& image) {
    RtlRegisterGame(snes_beam_frame_driver_game_info("beam-test", "save"));
    machine = std::make_unique<BootedMachine>(image);
    snes_beam_frame_driver_reset();
  }
  // Both hooks are process-wide, so a hook left set would fire in the next test. The machine is
  // freed while its game info is still registered, and only then is the registration dropped.
  ~BeamMachine() {
    snes_beam_frame_driver_set_hooks(nullptr);
    g_interp_bridge_pc_hook = nullptr;
    machine.reset();
    RtlRegisterGame(nullptr);
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) RtlRunFrame(0);
  }
  std::unique_ptr<BootedMachine> machine;
};

// A program that never waits and never takes an interrupt, for tests that only need a running
// guest.
std::vector<uint8_t> spin_image() {
  Asm code = prologue();
  code.label("spin").inc(Abs, 0x0010).bra("spin");
  return RomBuilder().reset(0x8000).code(code).build();
}

// The switches are read once per process.
TEST(BeamSwitches, ExactZeroSelectsCoarseModeEvenInMasterClockMode) {
  GORVASH_IN_FRESH_PROCESS({
    setenv("VARLUNE_BEAM_EXACT", "0", 1);
    unsetenv("VARLUNE_APU_MASTER_CLOCK");
    EXPECT_FALSE(snes_beam_frame_driver_exact());
  });
}

TEST(BeamSwitches, ExactEmptySelectsExactModeEvenWithoutMasterClockMode) {
  GORVASH_IN_FRESH_PROCESS({
    setenv("VARLUNE_BEAM_EXACT", "", 1);
    setenv("VARLUNE_APU_MASTER_CLOCK", "0", 1);
    EXPECT_TRUE(snes_beam_frame_driver_exact());
  });
}

TEST(BeamSwitches, ExactFollowsTheApuModeWhenUnset) {
  // The beam variable is removed in case the parent environment set it, which leaves the APU
  // switch alone to decide the answer.
  GORVASH_IN_FRESH_PROCESS({
    unsetenv("VARLUNE_BEAM_EXACT");
    setenv("VARLUNE_APU_MASTER_CLOCK", "0", 1);
    EXPECT_FALSE(snes_beam_frame_driver_exact());
  });
}

// Zero means that no instruction has been seen yet, so a test must clear this before the frame it
// measures.
uint64_t g_first_clock = 0;
void note_first_clock(uint32_t, uint8_t, uint8_t) {
  if (!g_first_clock) g_first_clock = g_cpu.master_clock;
}

// The rule acts on the first frame after a driver reset, so each start value gets a new machine.
// Starts of 100 and 185 both move up to 186, while 200 is already past it and stays.
TEST(BeamFrameDriver, ResetClockRuleMovesAnEarlyFirstClockTo186) {
  for (const auto& [start, first] : {std::pair<uint64_t, uint64_t>{100, 186}, {185, 186}, {200, 200}}) {
    BeamMachine m(spin_image());
    g_cpu.master_clock = start;
    // The CPU clock was just overwritten by hand; rebasing the machine to the same value keeps the
    // two from disagreeing when the frame starts.
    snes_rebase_master_clock(g_snes, start);
    g_first_clock = 0;
    g_interp_bridge_pc_hook = note_first_clock;
    m.frames(1);
    EXPECT_EQ(g_first_clock, first) << "from " << start;
  }
}

// Interrupt entry: clock, cycles and S at the notice, and at the handler's
// first instruction.
struct EntryProbe {
  // A zero clock marks a probe that has not fired, which is how both callbacks keep only their
  // first sample.
  uint64_t clock, cycles;
  uint16_t s;
};
EntryProbe g_notice, g_entry;
uint16_t g_handler = 0;
// Runs before anything is pushed, so S here is the interrupted program's own stack pointer.
void on_notice(bool) {
  if (!g_notice.clock) g_notice = {g_cpu.master_clock, g_cpu.cycles, g_cpu.S};
}
// The hook sees every instruction; comparing the low 16 bits picks out the handler whatever bank
// the pc carries.
void on_handler(uint32_t pc, uint8_t, uint8_t) {
  if ((pc & 0xFFFF) == g_handler && !g_entry.clock) g_entry = {g_cpu.master_clock, g_cpu.cycles, g_cpu.S};
}

TEST(BeamFrameDriver, InterruptEntryCostsByMode) {
  struct Case {
    bool emulation;
    uint16_t stack_bytes;
    uint64_t cycles;
    uint64_t clocks;  // resume and internal 8 + 6, the stack bytes and both vector bytes 8 each
  };
  // Emulation mode pushes PC and P, 3 bytes in 7 cycles, for 14 + 24 + 16 = 54 clocks. Native mode
  // pushes the program bank as well, 4 bytes in 8 cycles, for 14 + 32 + 16 = 62 clocks.
  for (const Case& c : {Case{true, 3, 7, 14 + 24 + 16}, Case{false, 4, 8, 14 + 32 + 16}}) {
    Asm code(0x008000);
    code.sei().clc().xce().sep(0x30).stz(Abs, 0x4200);
    if (c.emulation) code.sec().xce();
    code.lda(Imm, 50).sta(Abs, 0x4209).stz(Abs, 0x420A).lda(Imm, 0x20).sta(Abs, 0x4200).cli();
    code.label("spin").bra("spin");
    // Reading $4211 acknowledges the IRQ; without it the request would still be up at RTI and the
    // handler would be entered again.
    code.label("irq").lda(Abs, 0x4211).rti();
    g_handler = uint16_t(code.address_of("irq"));
    RomBuilder rom;
    rom.reset(0x8000).code(code);
    // The processor fetches the IRQ address from a different vector in each mode, so the handler
    // must go into the one that matches.
    if (c.emulation) rom.emu_irq(g_handler);
    else rom.irq(g_handler);
    BeamMachine m(rom.build());
    SnesBeamFrameHooks hooks{};
    hooks.interrupt_notice = on_notice;
    snes_beam_frame_driver_set_hooks(&hooks);
    // Cleared before the handler hook goes in, since the previous case left its samples in both
    // probes.
    g_notice = g_entry = {};
    g_interp_bridge_pc_hook = on_handler;
    m.frames(1);
    ASSERT_NE(g_entry.clock, 0u) << "emulation " << c.emulation;
    // The stack grows downwards, so the notice's S is the larger one, and the cast keeps the
    // difference 16 bits wide.
    EXPECT_EQ(uint16_t(g_notice.s - g_entry.s), c.stack_bytes) << "emulation " << c.emulation;
    EXPECT_EQ(g_entry.cycles - g_notice.cycles, c.cycles) << "emulation " << c.emulation;
    EXPECT_EQ(g_entry.clock - g_notice.clock, c.clocks) << "emulation " << c.emulation;
  }
}

// NMI off into vertical blank; the main loop turns it on while RDNMI's flag
// is still up. The NMI comes after exactly one more instruction.
TEST(BeamFrameDriver, LateNmiEnableTakesTheNmiAfterOneMoreInstruction) {
  Asm code = prologue();
  code.stz(Abs, 0x0020).stz(Abs, 0x0021).stz(Abs, 0x0032);
  // Bit 7 of $4212 is the vertical blank flag; BPL loops while it is clear.
  code.label("vblank").lda(Abs, 0x4212).bpl("vblank");
  // A few lines into vertical blank, whichever frame saw it begin.
  code.ldx(Imm, 200).label("delay").dex().bne("delay");
  // The store to $4200 is the late enable. INC $0020 is the one instruction allowed after it, and
  // INC $0021 is the one that must find the handler already done.
  code.lda(Imm, 0x80).sta(Abs, 0x4200).inc(Abs, 0x0020).inc(Abs, 0x0021);
  code.label("spin").bra("spin");
  // NMI stays enabled, so later frames enter the handler too. The flag at $0032 sends them
  // straight to RTI, and $0030 and $0031 keep what the first NMI saw.
  code.label("nmi").lda(Abs, 0x0032).bne("done");
  code.lda(Abs, 0x0020).sta(Abs, 0x0030).lda(Abs, 0x0021).sta(Abs, 0x0031).inc(Abs, 0x0032);
  code.label("done").rti();
  BeamMachine m(RomBuilder().reset(0x8000).nmi(uint16_t(code.address_of("nmi"))).code(code).build());
  m.frames(3);
  EXPECT_EQ(g_ram[0x32], 1);
  EXPECT_EQ(g_ram[0x30], 1) << "the instruction after the enable ran";
  EXPECT_EQ(g_ram[0x31], 0) << "the one after it waited for the handler";
}

// Code in work RAM at $000000: a slice that stops there resumes there, not
// where the slice began.
TEST(BeamFrameDriver, SliceEndingAtAddressZeroResumesThere) {
  Asm code = prologue();
  // $0000: INC $0100; INC $0102; JMP $0000
  const uint8_t loop[] = {0xEE, 0x00, 0x01, 0xEE, 0x02, 0x01, 0x4C, 0x00, 0x00};
  // The program copies the nine loop bytes to $0000-$0008 itself, one LDA/STA pair for each.
  for (size_t i = 0; i < sizeof loop; ++i) code.lda(Imm, loop[i]).sta(Abs, uint32_t(i));
  // The counters at $0100 and $0102 are cleared before the jump, because the check on them relies
  // on both starting equal.
  code.stz(Abs, 0x0100).stz(Abs, 0x0102).jml(0x000000);
  BeamMachine m(RomBuilder().reset(0x8000).code(code).build());
  // Many frames make slices stop at different points of the loop. If one that began at $0003
  // stopped at $0000 and resumed at $0003, INC $0102 would run without INC $0100 and the byte
  // difference would become $FF. The cast also covers wrapping: $00 - $FF is 1.
  for (int frame = 0; frame < 20; ++frame) {
    m.frames(1);
    // The first counter is never behind the second, nor more than one ahead.
    EXPECT_LE(uint8_t(g_ram[0x100] - g_ram[0x102]), 1) << "frame " << frame;
  }
}

TEST(BeamFrameDriver, ResumableAddresses) {
  // The pairs pin the edges: $5FFF is refused and $6000 accepted, $FFDF accepted and $FFE0
  // refused. Banks $00 and $80 both have the holes, while $01FFE4 and $7E2000 show that other
  // banks do not share them. $1000000 fails for needing more than 24 bits.
  for (const auto& [pc, ok] : {std::pair<uint32_t, bool>{0x00FFE4, false}, {0x002100, false}, {0x805FFF, false},
                               {0x80FFE0, false}, {0x7E2000, true}, {0xC08000, true}, {0x01FFE4, true},
                               {0x001FFF, true}, {0x006000, true}, {0x00FFDF, true}, {0x1000000, false}})
    EXPECT_EQ(cpu_pc24_resumable(pc), ok) << std::hex << pc;
}

// Final-cycle durations with code placed in work RAM ($7E, 8 clocks a byte).
TEST(BeamFrameDriver, FinalBusCycleOfAnInstruction) {
  // No frame is run; the machine only supplies the memory that the instruction bytes and operands
  // are looked up in.
  BeamMachine m(spin_image());
  struct Case {
    const char* what;
    std::vector<uint8_t> code;
    bool emulation, m8, x8;
    // Values of D, X and S as they stand after the instruction, which is why PHA's write is found
    // at S + 1.
    uint16_t d, x, s;
    uint8_t memsel;
    uint32_t resume_offset;  // from the instruction; 0 = the next one
    uint32_t clocks;
  };
  // Operands sit at speed borders, so a wrong final address gives a wrong count. A 16-bit LDA from
  // $3FFF ends at $4000 (12 clocks), but INC writes the high byte first and ends at $3FFF (6).
  // With D = $3F00, $F8 + $10 wraps to $3F08 in emulation mode (6) and reaches $4008 in native
  // mode (12). TRB must ignore X: $3FF8 costs 6, $4008 would cost 12.
  const Case cases[] = {
      {"LDA abs in the joypad window", {0xAD, 0x16, 0x40}, false, true, true, 0, 0, 0x1FF0, 0, 0, 12},
      {"LDA abs, PPU register", {0xAD, 0x00, 0x21}, false, true, true, 0, 0, 0x1FF0, 0, 0, 6},
      {"LDA # (8 bits) reads its operand", {0xA9, 0x12}, false, true, true, 0, 0, 0x1FF0, 0, 0, 8},
      {"NOP is an internal cycle", {0xEA}, false, true, true, 0, 0, 0x1FF0, 0, 0, 6},
      {"BNE taken ends internally", {0xD0, 0x10}, false, true, true, 0, 0, 0x1FF0, 0, 0x12, 6},
      {"BNE not taken reads its operand", {0xD0, 0x10}, false, true, true, 0, 0, 0x1FF0, 0, 0, 8},
      {"PHA native writes at S + 1", {0x48}, false, true, true, 0, 0, 0x1FF0, 0, 0, 8},
      {"LDA long, FastROM on", {0xAF, 0x00, 0x80, 0x80}, false, true, true, 0, 0, 0x1FF0, 1, 0, 6},
      {"LDA long, FastROM off", {0xAF, 0x00, 0x80, 0x80}, false, true, true, 0, 0, 0x1FF0, 0, 0, 8},
      {"LDA long 16 bits ends a byte up", {0xAF, 0xFF, 0x3F, 0x00}, false, false, true, 0, 0, 0x1FF0, 0, 0, 12},
      {"INC abs 16 bits ends on the low byte", {0xEE, 0xFF, 0x3F}, false, false, true, 0, 0, 0x1FF0, 0, 0, 6},
      {"LDA d,X wraps in the page in emulation mode", {0xB5, 0xF8}, true, true, true, 0x3F00, 0x10, 0x01F0, 0, 0, 6},
      {"LDA d,X crosses the page in native mode", {0xB5, 0xF8}, false, true, true, 0x3F00, 0x10, 0x1FF0, 0, 0, 12},
      {"JMP (abs) ends on the pointer's high byte", {0x6C, 0xFF, 0x41}, false, true, true, 0, 0, 0x1FF0, 0, 0, 6},
      {"TRB d is a direct-page operation", {0x14, 0xF8}, false, true, true, 0x3F00, 0x10, 0x1FF0, 0, 0, 6},
  };
  const uint32_t pc = 0x7E1000;
  for (const Case& c : cases) {
    // Clearing eight bytes first keeps a longer instruction of an earlier case from leaving
    // operand bytes behind a shorter one.
    memset(g_ram + 0x1000, 0, 8);
    memcpy(g_ram + 0x1000, c.code.data(), c.code.size());
    g_cpu.emulation = c.emulation;
    g_cpu.m_flag = c.m8;
    g_cpu.x_flag = c.x8;
    g_cpu.D = c.d;
    g_cpu.X = c.x;
    g_cpu.S = c.s;
    // The code runs from bank $7E, but absolute operands must reach the registers of bank $00.
    g_cpu.DB = 0;
    g_memsel = c.memsel;
    // The resume address is what tells a taken branch from one that falls through: BNE +$10
    // resumes at 2 + $10 = $12 when taken and at 2 otherwise.
    const uint32_t resume = pc + (c.resume_offset ? c.resume_offset : uint32_t(c.code.size()));
    EXPECT_EQ(snes_last_cycle_clocks(pc, resume), c.clocks) << c.what;
  }
  // A global that the last cases may have changed, put back for the tests that follow.
  g_memsel = 0;
  g_ram[0x1000] = 0xEA;
  EXPECT_TRUE(snes_idle_cycle_reads_for_interrupt(pc)) << "NOP";
  g_ram[0x1000] = 0xAD;
  EXPECT_FALSE(snes_idle_cycle_reads_for_interrupt(pc)) << "LDA abs";
  EXPECT_FALSE(snes_idle_cycle_reads_for_interrupt(0x002100)) << "the register window reads as BRK";
}

TEST(BeamFrameDriver, DrawWithoutACompleteRecordRefusesTheField) {
  BeamMachine m(spin_image());
  // Pixels are requested before any frame has run, so there is no recorded picture to draw from.
  PpuSetPixelsRequested(1);
  g_fail = false;
  testing::internal::CaptureStderr();
  EXPECT_EQ(snes_beam_frame_driver_draw_ppu_frame(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[snes] incomplete beam picture history; refusing a stale field\n");
  EXPECT_TRUE(g_fail);
  // Cleared by hand so that the check at the end speaks only for the second draw, which has a
  // whole frame behind it.
  g_fail = false;
  m.frames(1);
  std::vector<uint32_t> pixels(256 * 240);
  PpuBeginDrawing(g_ppu, pixels.data(), 256 * 4, 0);
  EXPECT_EQ(snes_beam_frame_driver_draw_ppu_frame(), 1);
  EXPECT_FALSE(g_fail);
}

// An IRQ that nobody acknowledges and a main loop that keeps unmasking it:
// every short slice ends at the IRQ, so the budget runs out first.
TEST(BeamFrameDriver, SliceBudgetRunsOutWithOneLine) {
  Asm code = prologue();
  code.lda(Imm, 10).sta(Abs, 0x4209).stz(Abs, 0x420A).lda(Imm, 0x20).sta(Abs, 0x4200);
  code.label("loop").cli().sei().bra("loop");
  code.label("irq").rti();
  BeamMachine m(RomBuilder().reset(0x8000).irq(uint16_t(code.address_of("irq"))).code(code).build());
  testing::internal::CaptureStderr();
  m.frames(2);
  const std::string err = testing::internal::GetCapturedStderr();
  // Searching for the message instead of comparing all of stderr lets other output pass.
  EXPECT_NE(err.find("[beam] frame 0: the slice budget of 1024 slices ran out"), std::string::npos) << err;
  EXPECT_NE(err.find("[beam] frame 1: the slice budget of 1024 slices ran out"), std::string::npos) << err;
  // Both frames still ended at the start of vertical blank.
  EXPECT_EQ(g_snes->beam_v, kVblankLine);
}

// ---- Snapshot state ----

std::vector<uint8_t> save_image() {
  // A null buffer asks for the size only. The second call must then write exactly that many bytes,
  // so nothing may run the guest between the two.
  const size_t size = RtlSaveSnapshotToMemory(nullptr, 0);
  std::vector<uint8_t> image(size);
  EXPECT_EQ(RtlSaveSnapshotToMemory(image.data(), image.size()), size);
  return image;
}

uint32_t u32_at(const std::vector<uint8_t>& v, size_t at) {
  // Copied out with memcpy because the record offsets need not be aligned for a 32-bit read.
  uint32_t x;
  memcpy(&x, v.data() + at, 4);
  return x;
}

// Seals a changed body again, so that only the inner checks can refuse it.
void reseal(std::vector<uint8_t>* image) {
  // The guard is rebuilt over the body size, which is the whole image less kSnapshotGuardExtra. A
  // failed ASSERT here leaves only this helper, not the test that called it.
  ASSERT_EQ(snes_snapshot_guard_finish(image->data(), image->size(), image->size() - kSnapshotGuardExtra,
                                       snes_beam_frame_driver_state_identity()),
            image->size());
}

std::vector<uint8_t> wai_image() {
  Asm code = prologue();
  code.lda(Imm, 100).sta(Abs, 0x4209).stz(Abs, 0x420A).lda(Imm, 0x20).sta(Abs, 0x4200).cli();
  code.label("main").wai().inc(Abs, 0x0010).bra("main");
  code.label("irq").lda(Abs, 0x4211).rti();
  return RomBuilder().reset(0x8000).irq(uint16_t(code.address_of("irq"))).code(code).build();
}

TEST(BeamSnapshot, GuardedImageCarriesTheDriverStateAndRoundTrips) {
  BeamMachine m(wai_image());
  m.frames(3);
  const std::vector<uint8_t> image = save_image();
  ASSERT_GT(image.size(), kSnapshotGuardExtra);
  EXPECT_EQ(memcmp(image.data(), "RSGUARD\x01", 8), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(image.data() + 16), "beam-frame-state-v2");
  const uint8_t* body = image.data() + kSnapshotGuardHead;
  EXPECT_EQ(memcmp(body, "SLTR", 4), 0);
  // The records follow one another: guard head, guest body, 32 bytes of "BFS2", the execution
  // state led by its own length word, the raster record, then the CRC. Each offset below is built
  // from the one before, so a size change in one part moves all later checks.
  const size_t plain = RtlSnapshotGuestSize(nullptr);
  const size_t at = kSnapshotGuardHead + plain;
  EXPECT_EQ(memcmp(image.data() + at, "BFS2", 4), 0);
  EXPECT_EQ(u32_at(image, at + 4), 32u);
  EXPECT_EQ(u32_at(image, at + 32), kRbResidueBytes);
  EXPECT_EQ(memcmp(image.data() + at + 36, "RBRS", 4), 0);
  EXPECT_EQ(u32_at(image, at + 40), kRbResidueVersion);
  const size_t raster = at + 32 + RtlExecutionStateSize();
  EXPECT_EQ(memcmp(image.data() + raster, "PJR2", 4), 0);
  EXPECT_EQ(raster + ppu_rasterStateSize() + 4, image.size()) << "then only the CRC";

  uint32_t pc = 0;
  uint8_t halted = 0;
  snes_beam_frame_driver_get_position(&pc, &halted);
  const CpuState cpu = g_cpu;
  const uint64_t beam_clock = g_snes->master_clock;
  // Two more frames move the guest away from the saved point, so the equal values after the load
  // must come from the image.
  m.frames(2);
  ASSERT_TRUE(RtlLoadSnapshotFromMemory(image.data(), image.size()));
  uint32_t pc_after = 0;
  uint8_t halted_after = 0;
  snes_beam_frame_driver_get_position(&pc_after, &halted_after);
  EXPECT_EQ(pc_after, pc);
  EXPECT_EQ(halted_after, halted);
  EXPECT_EQ(g_cpu.master_clock, cpu.master_clock);
  EXPECT_EQ(g_cpu.S, cpu.S);
  EXPECT_EQ(g_snes->master_clock, beam_clock);
  // A byte-for-byte second save also covers the state that the single checks above do not name.
  EXPECT_EQ(save_image(), image);
}

TEST(BeamSnapshot, RecordsThatBreakTheDriversRulesAreRefusedWithNothingChanged) {
  BeamMachine m(wai_image());
  m.frames(3);
  const std::vector<uint8_t> image = save_image();
  const size_t at = kSnapshotGuardHead + RtlSnapshotGuestSize(nullptr);
  uint32_t live_pc = 0;
  uint8_t live_halted = 0;
  snes_beam_frame_driver_get_position(&live_pc, &live_halted);
  // The last two cases change one field and rely on the rest describing a halted guest; on a
  // running one they would not break the rule they name.
  ASSERT_EQ(live_halted, 1) << "the fixture waits in WAI between frames";
  struct Case {
    const char* what;
    size_t offset;
    std::vector<uint8_t> bytes;
  };
  // Offsets count from the "BFS2" tag and values are little endian, so {0x00, 0x21, 0x00, 0x00} at
  // 8 is the resume address $002100. The WAI flag is at 12 and its done clock at 16.
  const Case cases[] = {
      {"magic", 0, {'B', 'F', 'S', '1'}},
      {"size", 4, {31, 0, 0, 0}},
      {"resume address in the register window", 8, {0x00, 0x21, 0x00, 0x00}},
      {"resume address among the vectors", 8, {0xE4, 0xFF, 0x00, 0x00}},
      {"resume address above 24 bits", 8, {0x00, 0x80, 0x00, 0x01}},
      {"WAI flag above 1", 12, {2, 0, 0, 0}},
      {"WAI clocks on a record that is not halted", 12, {0, 0, 0, 0}},
      {"WAI done clock inside the first two idle cycles", 16, {5, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = image;
    memcpy(bad.data() + at + c.offset, c.bytes.data(), c.bytes.size());
    reseal(&bad);
    EXPECT_FALSE(RtlLoadSnapshotFromMemory(bad.data(), bad.size())) << c.what;
    // A new save that equals the old image shows that the refused load left no part of itself
    // behind.
    EXPECT_EQ(save_image(), image) << c.what;
    // Straight into the driver's loader: the stream fails and nothing is taken.
    RtlStateStream stream = rtl_memory_stream(bad.data() + at, bad.size() - at, false);
    snes_beam_frame_driver_state_load(&stream, 16);
    EXPECT_TRUE(stream.failed) << c.what;
    uint32_t pc = 0;
    uint8_t halted = 0;
    snes_beam_frame_driver_get_position(&pc, &halted);
    EXPECT_EQ(pc, live_pc) << c.what;
    EXPECT_EQ(halted, live_halted) << c.what;
  }
  // The untouched image still loads, so the refusals came from the changed bytes and not from the
  // state of the machine.
  EXPECT_TRUE(RtlLoadSnapshotFromMemory(image.data(), image.size()));
}

TEST(BeamSnapshot, GuestStoppedWhereNoLoadTakesItBackGivesNoImage) {
  BeamMachine m(wai_image());
  m.frames(3);
  const std::vector<uint8_t> image = save_image();
  uint32_t pc = 0;
  uint8_t halted = 0;
  snes_beam_frame_driver_get_position(&pc, &halted);
  // One address in the register window and one among the vectors, both of which cpu_pc24_resumable
  // refuses. The size query must answer 0 as well, so that a caller learns of it before
  // allocating.
  for (uint32_t stuck : {0x00524Du, 0x00FFE4u}) {
    snes_beam_frame_driver_set_position(stuck, 0);
    EXPECT_EQ(RtlSaveSnapshotToMemory(nullptr, 0), 0u) << std::hex << stuck;
    // As large as a good image, so that a return of 0 cannot be blamed on lack of room.
    std::vector<uint8_t> buffer(image.size());
    EXPECT_EQ(RtlSaveSnapshotToMemory(buffer.data(), buffer.size()), 0u) << std::hex << stuck;
  }
  // With the old position back, the load restores everything else that setting the position by
  // hand may have disturbed.
  snes_beam_frame_driver_set_position(pc, halted);
  EXPECT_TRUE(RtlLoadSnapshotFromMemory(image.data(), image.size()));
  EXPECT_EQ(save_image(), image);
}

}  // namespace
