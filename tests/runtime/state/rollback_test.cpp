// Rollback images and the execution residue: the residue's layout, images
// that put a running beam-driver machine back exactly, netplay images,
// the execution-state chunk, damaged input for both loaders, and runs
// repeated from a loaded image.
#include "runtime/state/rollback.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio/apu/apu.h"
#include "audio/apu/apu_bridge.h"
#include "audio/dsp/dsp.h"
#include "ppu/ppu.h"
#include "ppu/ppu_raster.h"
#include "runtime/bridge/bridge_sched.h"
#include "runtime/frame/beam_frame_driver.h"
#include "runtime/frame/frame.h"
#include "runtime/machine/beam.h"
#include "runtime/machine/cart.h"
#include "runtime/machine/cpu_regs.h"
#include "runtime/machine/dma.h"
#include "runtime/machine/reg_bus.h"
#include "runtime/machine/snes.h"
#include "runtime/rtl.h"
#include "runtime/state/guest_call.h"
#include "runtime/state/snapshot.h"
#include "runtime/state/state_stream.h"
#include "support/booted_machine.h"
#include "support/rom_builder.h"

namespace {

using enum Am;
using namespace rb_residue;

// Busy all frame: HDMA on the fixed colour, an NMI that moves 256 bytes to
// VRAM, a V-IRQ on line 120, APU port writes and beam latches in the main loop.
std::vector<uint8_t> busy_image() {
  Asm code(0x008000);
  // The code leaves emulation mode first. The index registers are made 16 bits wide just long
  // enough to load the stack pointer, then everything goes back to 8 bits.
  code.sei().clc().xce().rep(0x10).ldx(Imm, 0x1FFF).txs().sep(0x30);
  code.lda(Imm, 0x80).sta(Abs, 0x2115).lda(Imm, 0x0F).sta(Abs, 0x2100);
  // Channel 1 feeds the fixed colour register $2132 from the table at $00:9000. Writing 0x02 to
  // $420C enables that channel for HDMA, which leaves channel 0 free for the transfer in the NMI
  // handler.
  code.stz(Abs, 0x4310).lda(Imm, 0x32).sta(Abs, 0x4311);
  code.stz(Abs, 0x4312).lda(Imm, 0x90).sta(Abs, 0x4313).stz(Abs, 0x4314);
  code.lda(Imm, 0x02).sta(Abs, 0x420C);
  // The line counter is set to 120 before 0xA0 turns on the NMI (bit 7) and the vertical IRQ (bit
  // 5). CLI comes last, so no IRQ is taken during set-up.
  code.lda(Imm, 120).sta(Abs, 0x4209).stz(Abs, 0x420A).lda(Imm, 0xA0).sta(Abs, 0x4200).cli();
  code.label("main").inc(Abs, 0x0010).lda(Abs, 0x0010).sta(Abs, 0x2140);
  // Reading $2137 latches the beam position. $213D is then read twice, for the low and the high
  // part, so that the next pass begins with the low part again.
  code.lda(Abs, 0x2137).lda(Abs, 0x213D).sta(Abs, 0x0013).lda(Abs, 0x213D);
  // No CLC stands before the ADC, so the carry of one pass goes into the next sum. A load that
  // lost this flag would change the word at $0014 in later frames.
  code.rep(0x20).lda(Abs, 0x0014).adc(Imm, 0x1357).sta(Abs, 0x0014).sep(0x20).bra("main");
  // The handlers set their own widths: the main loop is interrupted in either.
  code.label("nmi").sep(0x20).rep(0x10).pha().phx();
  // The transfer goes from $00:8000 to the VRAM data port with a length of $0100. The handler does
  // not set the VRAM address, so a transfer goes on where the last one stopped and depends on the
  // PPU's restored port state.
  code.lda(Imm, 0x01).sta(Abs, 0x4300).lda(Imm, 0x18).sta(Abs, 0x4301);
  code.stz(Abs, 0x4302).lda(Imm, 0x80).sta(Abs, 0x4303).stz(Abs, 0x4304);
  code.stz(Abs, 0x4305).lda(Imm, 0x01).sta(Abs, 0x4306).sta(Abs, 0x420B);
  code.inc(Abs, 0x0011).plx().pla().rti();
  // Reading $4211 acknowledges the IRQ; without it the handler would be entered again right after
  // RTI. The width is set before PHA so that PHA and PLA move the same number of bytes.
  code.label("irq").sep(0x20).pha().lda(Abs, 0x4211).inc(Abs, 0x0012).pla().rti();
  std::vector<uint8_t> table;
  // Fourteen entries of 16 lines cover 14 * 16 = 224 lines with a slightly different colour value
  // per entry, and the zero byte ends the table.
  for (int k = 0; k < 14; ++k) table.insert(table.end(), {0x10, uint8_t(0x20 + k)});
  table.push_back(0x00);
  return RomBuilder()
      .reset(0x8000)
      .nmi(uint16_t(code.address_of("nmi")))
      .irq(uint16_t(code.address_of("irq")))
      .code(code)
      .put(0x009000, table)
      .build();
}

// A beam-driver machine for the length of a test. It works through the registered game and the
// global machine, so two of them must not be alive together. The destructor removes the hooks
// before it frees the machine and unregisters the game last.
struct BeamMachine {
  explicit BeamMachine(const std::vector<uint8_t>& image) {
    RtlRegisterGame(snes_beam_frame_driver_game_info("rollback-test", "save"));
    machine = std::make_unique<BootedMachine>(image);
    snes_beam_frame_driver_reset();
  }
  ~BeamMachine() {
    snes_beam_frame_driver_set_hooks(nullptr);
    machine.reset();
    RtlRegisterGame(nullptr);
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) RtlRunFrame(0);
  }
  std::unique_ptr<BootedMachine> machine;
};

template <typename T>
std::vector<uint8_t> bytes_of(const T& value) {
  // This copies the raw object, padding and pointers included, so callers must first blank
  // whatever may differ between equal states.
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&value);
  return std::vector<uint8_t>(p, p + sizeof(T));
}

std::vector<uint8_t> snapshot() {
  // Without a buffer the call returns the size it needs, and the second call must then write
  // exactly that many bytes.
  const size_t size = RtlSaveSnapshotToMemory(nullptr, 0);
  std::vector<uint8_t> image(size);
  EXPECT_EQ(RtlSaveSnapshotToMemory(image.data(), image.size()), size);
  return image;
}

std::vector<uint8_t> rollback_image() {
  // The buffer is twice the promised bound, so an image larger than the bound still fits and a
  // test can report it.
  std::vector<uint8_t> image(RtlRollbackSnapshotBound() * 2);
  const size_t size = RtlRollbackSaveToMemory(image.data(), image.size());
  // Callers subtract kRbImageTail from the size to find where the parts lie, so a smaller result
  // would wrap around.
  EXPECT_GT(size, kRbImageTail);
  image.resize(size);
  return image;
}

// The machine as a netplay image: the snapshot with the output ring blanked
// (a rollback load keeps the live ring) and the residue.
std::vector<uint8_t> machine_image() {
  std::vector<uint8_t> image(RtlRollbackSnapshotBound() * 2);
  const size_t size = RtlNetplaySnapshotToMemory(image.data(), image.size());
  EXPECT_GT(size, kRbImageTail);
  image.resize(size);
  return image;
}

std::vector<uint8_t> output_ring() {
  std::vector<uint8_t> ring(kDspRingCopyBytes);
  dsp_output_ring_save(g_snes->apu->dsp, ring.data());
  return ring;
}

// Everything a refused load must leave alone, and what a repeated run must reproduce.
struct Machine {
  std::vector<uint8_t> wram, cpu, beam, ppu, ppu_all, apu_ram, ring, image;
  std::vector<uint8_t> samples;  // what the S-DSP put into the output ring during the last frame
  uint32_t resume_pc = 0;
  uint8_t halted = 0;
};

Machine machine_now(bool with_image = true) {
  Machine m;
  m.wram.assign(g_ram, g_ram + kWramSize);
  CpuState cpu = g_cpu;
  // The work-RAM pointer is blanked in the copy, so that the comparison covers guest state and not
  // a host address.
  cpu.ram = nullptr;
  m.cpu = bytes_of(cpu);
  const Snes* s = g_snes;
  auto add = [](std::vector<uint8_t>* v, const auto& field) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&field);
    v->insert(v->end(), p, p + sizeof(field));
  };
  // The fields are widened to 64 bits one by one, which keeps struct padding out of the
  // comparison. A new beam field has to be added here to be compared at all.
  for (uint64_t v : {uint64_t(s->master_clock), uint64_t(s->beam_h), uint64_t(s->beam_v), uint64_t(s->odd_field),
                     uint64_t(s->irq_flag), uint64_t(s->nmi_flag), uint64_t(s->rdnmi_beam_flag), uint64_t(s->in_vblank),
                     uint64_t(s->irq_raised_clock), uint64_t(s->autojoy_busy), uint64_t(s->hdma_init_cost)})
    add(&m.beam, v);
  // The PPU's registers, ports and memories; its line buffers are scratch and
  // its memory generations only ever count up.
  const Ppu* ppu = s->ppu;
  add(&m.ppu, ppu->regs);
  add(&m.ppu, ppu->ports);
  // One range runs from the start of cgram to the end of vram and takes in whatever lies between
  // them. It relies on cgram coming before vram in the Ppu struct.
  m.ppu.insert(m.ppu.end(), reinterpret_cast<const uint8_t*>(ppu->cgram),
               reinterpret_cast<const uint8_t*>(ppu->vram) + sizeof(ppu->vram));
  m.ppu_all.assign(reinterpret_cast<const uint8_t*>(ppu), reinterpret_cast<const uint8_t*>(ppu) + sizeof(Ppu));
  m.apu_ram.assign(s->apu->ram, s->apu->ram + sizeof(s->apu->ram));
  m.ring = output_ring();
  // Without the image the vector stays empty, and expect_same then compares two empty vectors,
  // which match.
  if (with_image) m.image = machine_image();
  snes_beam_frame_driver_get_position(&m.resume_pc, &m.halted);
  return m;
}

// The first differing byte, so that a failure does not print a megabyte.
std::string first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // Sizes are compared first because the loop indexes both vectors by the length of `a`. An empty
  // string means that they are equal.
  if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return "byte " + std::to_string(i);
  return "";
}

// `untouched`: also every byte of the PPU record, and the output ring as it
// stands (for loads that must change nothing; a rollback load keeps the live ring).
void expect_same(const Machine& a, const Machine& b, const std::string& when, bool untouched = false) {
  if (untouched) EXPECT_EQ(first_difference(a.ppu_all, b.ppu_all), "") << "PPU record, " << when;
  if (untouched) EXPECT_EQ(first_difference(a.ring, b.ring), "") << "output ring, " << when;
  EXPECT_EQ(first_difference(a.samples, b.samples), "") << "samples of the frame, " << when;
  EXPECT_EQ(first_difference(a.wram, b.wram), "") << "work RAM, " << when;
  EXPECT_EQ(first_difference(a.cpu, b.cpu), "") << "CPU, " << when;
  EXPECT_EQ(first_difference(a.beam, b.beam), "") << "beam, " << when;
  EXPECT_EQ(first_difference(a.ppu, b.ppu), "") << "PPU, " << when;
  EXPECT_EQ(first_difference(a.apu_ram, b.apu_ram), "") << "APU RAM, " << when;
  EXPECT_EQ(first_difference(a.image, b.image), "") << "machine image, " << when;
  EXPECT_EQ(a.resume_pc, b.resume_pc) << when;
  EXPECT_EQ(a.halted, b.halted) << when;
}

void put32(std::vector<uint8_t>* v, size_t at, uint32_t x) { memcpy(v->data() + at, &x, 4); }

// Seals a changed snapshot again, so that the guard accepts it and the inner checks have to find
// the damage. `length` is the guarded part alone, without the tail of a rollback image. A failed
// assertion here leaves this helper but not the calling test.
void reseal(std::vector<uint8_t>* image, size_t length) {
  ASSERT_EQ(snes_snapshot_guard_finish(image->data(), length, length - kSnapshotGuardExtra,
                                       snes_beam_frame_driver_state_identity()),
            length);
}

// ---- The residue ----

TEST(RollbackResidue, EveryFieldAtItsOffset) {
  BeamMachine m(busy_image());
  m.frames(2);
  // The fields get values that differ from one another, so two fields stored in each other's place
  // would be noticed.
  g_cpu.A = 0x1234;
  g_cpu.master_clock = 0x0102030405060708ull;
  g_snes->master_clock = 0x1112131415161718ull;
  g_apu_pace_cycles_estimate = 0x21;
  g_apu_last_sync_cycles = 0x22;
  g_apu_last_sync_master = 0x23;
  g_apu_frame_start_master = 0x24;
  g_main_cpu_cycles_estimate = 0x25;
  snes_frame_counter = 0x31323334;
  g_apu_frame_time_valid = 1;
  interp_bridge_set_lle_resume_pc(0x7E4321);
  g_memsel = 1;
  g_varlune_last_hdmaen = 0x5A;
  g_interp_apu_driving = 1;
  snes_refresh_state_set(0x41, 0x42);
  dma_hdma_pending_init_set(g_snes->dma, 0x3C);
  g_snes->ppu->ports.vram_addr = 0x4321;
  g_apu_frame_clock = ApuFrameClock{0x51, 0x52, 0x53, 0x54};

  static RtlRbResidue r;
  // The record is filled with 0xEE beforehand, so the zero gaps checked further down must have
  // been written by the capture itself.
  memset(&r, 0xEE, sizeof(r));
  rtl_rb_residue_capture(&r);
  const uint8_t* b = r.bytes;
  static_assert(sizeof(RtlRbResidue) == 18608);
  auto u64 = [&](uint32_t at) {
    uint64_t v;
    memcpy(&v, b + at, 8);
    return v;
  };
  auto u32 = [&](uint32_t at) {
    uint32_t v;
    memcpy(&v, b + at, 4);
    return v;
  };
  EXPECT_EQ(memcmp(b, "RBRS", 4), 0);
  EXPECT_EQ(u32(kVersion), 10u);
  EXPECT_EQ(memcmp(b + kCpu, &g_cpu, sizeof(CpuState)), 0) << "the ram pointer as it is";
  uint8_t schedule[kApuScheduleBytes];
  ApuPortSchedule live{};
  apu_port_sched_save(g_snes->apu, &live);
  memcpy(schedule, &live, sizeof(schedule));
  EXPECT_EQ(memcmp(b + kApuSchedule, schedule, kApuScheduleBytes), 0);
  EXPECT_EQ(u64(kSnesMasterClock), 0x1112131415161718ull);
  EXPECT_EQ(u64(kApuPaceEstimate), 0x21u);
  EXPECT_EQ(u64(kApuLastSyncCycles), 0x22u);
  EXPECT_EQ(u64(kApuLastSyncMaster), 0x23u);
  EXPECT_EQ(u64(kApuFrameStartMaster), 0x24u);
  EXPECT_EQ(u64(kMainCpuCyclesEstimate), 0x25u);
  EXPECT_EQ(u32(kFrameCounter), 0x31323334u);
  EXPECT_EQ(b[kApuFrameTimeValid], 1);
  uint8_t bridge[kBridgeRbStateSize];
  interp_bridge_rb_state_save(bridge);
  EXPECT_EQ(memcmp(b + kBridge, bridge, sizeof(bridge)), 0);
  // The bridge's record is opaque apart from this one value, whose place at byte 56 is pinned
  // here.
  EXPECT_EQ(u32(kBridge + 56), 0x7E4321u) << "the resume pc inside the bridge's record";
  EXPECT_EQ(b[kMemsel], 1);
  EXPECT_EQ(b[kLastHdmaen], 0x5A);
  EXPECT_EQ(b[kApuDriving], 1);
  EXPECT_EQ(u64(kRefreshPhase), 0x41u);
  EXPECT_EQ(u64(kRefreshUpto), 0x42u);
  EXPECT_EQ(b[kHdmaPendingInit], 0x3C);
  EXPECT_EQ(b[kPpu] | b[kPpu + 1] << 8, 0x4321);
  EXPECT_EQ(u64(kApuFrameClock), 0x51u);
  // The clock holds four 64-bit values, so the last one starts at 3 * 8 = 24.
  EXPECT_EQ(u64(kApuFrameClock + 24), 0x54u);
  // Zero where nothing is listed.
  auto zero = [&](uint32_t from, uint32_t to) {
    for (uint32_t i = from; i < to; ++i)
      if (b[i]) return false;
    return true;
  };
  // These ranges lie between the listed fields. They must be zero so that equal machines give
  // equal bytes, with no stale memory in the gaps.
  EXPECT_TRUE(zero(kApuFrameTimeValid + 1, kBridge));
  EXPECT_TRUE(zero(kBridge + kBridgeRbStateSize, kMemsel));
  EXPECT_TRUE(zero(kApuDriving + 1, kRefreshPhase));
  EXPECT_TRUE(zero(kHdmaPendingInit + 1, kPpu));
  EXPECT_TRUE(zero(kPpu + kPpuRbResidueSize, kApuFrameClock));
  EXPECT_TRUE(rtl_rb_residue_valid(b, false));
  EXPECT_FALSE(rtl_rb_residue_valid(b, true)) << "the ram pointer is set";

  // Applying puts every value back but keeps the live work-RAM pointer.
  g_cpu.A = 0;
  g_cpu.master_clock = 5;
  g_snes->master_clock = 6;
  snes_frame_counter = 7;
  g_memsel = 0;
  g_interp_apu_driving = 0;
  snes_refresh_state_set(0, 0);
  interp_bridge_set_lle_resume_pc(0x008000);
  g_snes->ppu->ports.vram_addr = 0;
  // The stored pointer is spoiled on purpose. If apply copied it, g_cpu.ram would no longer equal
  // g_ram.
  memset(r.bytes + kCpuRam, 0xAB, 8);
  rtl_rb_residue_apply(&r);
  EXPECT_EQ(g_cpu.ram, g_ram);
  EXPECT_EQ(g_cpu.A, 0x1234);
  EXPECT_EQ(g_cpu.master_clock, 0x0102030405060708ull);
  EXPECT_EQ(g_snes->master_clock, 0x1112131415161718ull);
  EXPECT_EQ(snes_frame_counter, 0x31323334u);
  EXPECT_EQ(g_memsel, 1);
  EXPECT_EQ(g_interp_apu_driving, 1);
  uint64_t phase = 0, upto = 0;
  snes_refresh_state_get(&phase, &upto);
  EXPECT_EQ(phase, 0x41u);
  EXPECT_EQ(upto, 0x42u);
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x7E4321u);
  EXPECT_EQ(g_snes->ppu->ports.vram_addr, 0x4321);
  // This flag is a global that outlives the machine, so it is cleared for the tests that follow.
  g_interp_apu_driving = 0;
}

TEST(RollbackResidue, NetplayPeersCompareAllButTheResidue) {
  // The residue's 18608 bytes come off the end: 1000000 - 18608 = 981392. A size that is no larger
  // than the residue gives 0 instead of wrapping around.
  EXPECT_EQ(RtlNetplaySnapshotHashedBytes(1000000), 981392u);
  EXPECT_EQ(RtlNetplaySnapshotHashedBytes(18000), 0u);
  EXPECT_EQ(RtlNetplaySnapshotHashedBytes(18608), 0u);
}

// ---- Images ----

TEST(RollbackImage, PutsTheMachineBackAndKeepsTheStateGeneration) {
  BeamMachine m(busy_image());
  m.frames(3);
  const std::vector<uint8_t> image = rollback_image();
  EXPECT_LE(image.size(), RtlRollbackSnapshotBound()) << "the bound covers a beam-driver image";
  const Machine before = machine_now();
  m.frames(2);
  // The generation is read after the extra frames and right before the load, so a change could
  // come from nothing but the load.
  const uint64_t generation = RtlStateGeneration();
  const std::vector<uint8_t> ring = output_ring();
  ASSERT_TRUE(RtlRollbackLoadFromMemory(image.data(), image.size()));
  EXPECT_EQ(RtlStateGeneration(), generation);
  EXPECT_FALSE(RtlIsRollbackLoad());
  expect_same(machine_now(), before, "after the rollback load");
  EXPECT_EQ(output_ring(), ring) << "the live output ring stays";
}

bool g_game_bytes_taken = false;
size_t two_game_bytes(uint8_t* buffer, size_t room) {
  // Returning 0 means that nothing was written, so the function has to check the room before it
  // stores its two bytes.
  if (room < 2) return 0;
  buffer[0] = 0xC0;
  buffer[1] = 0xDE;
  return 2;
}
bool take_game_bytes(const uint8_t* buffer, size_t length) {
  g_game_bytes_taken = length == 2 && buffer[0] == 0xC0 && buffer[1] == 0xDE;
  return g_game_bytes_taken;
}

TEST(RollbackImage, GameBytesNeedTheGamesLoader) {
  BeamMachine m(busy_image());
  m.frames(2);
  // The registered info is copied so that its callbacks can be changed. The runtime keeps the
  // pointer, which is why setting rollback_load after registration takes effect below, and the
  // static copy outlives the test's machine.
  static SnesGameInfo game = *g_rtl_game_info;
  game.rollback_save = two_game_bytes;
  RtlRegisterGame(&game);
  const std::vector<uint8_t> image = rollback_image();
  uint32_t length;
  // The tail is a 4-byte game length followed by the residue, and the game's own bytes stand
  // directly in front of it.
  memcpy(&length, image.data() + image.size() - kRbImageTail, 4);
  EXPECT_EQ(length, 2u);
  const std::vector<uint8_t> live = snapshot();
  EXPECT_FALSE(RtlRollbackLoadFromMemory(image.data(), image.size())) << "no rollback_load";
  EXPECT_EQ(first_difference(snapshot(), live), "");
  // The smallest such image: one byte before a valid residue claiming two.
  std::vector<uint8_t> tiny(image.end() - kRbImageTail - 1, image.end());
  // That is 1 game byte + 4 length bytes + 18608 residue bytes. The length claims two bytes where
  // one exists, so the loader must check it before stepping back.
  EXPECT_EQ(tiny.size(), 18613u);
  EXPECT_FALSE(RtlRollbackLoadFromMemory(tiny.data(), tiny.size()));
  game.rollback_load = take_game_bytes;
  EXPECT_TRUE(RtlRollbackLoadFromMemory(image.data(), image.size()));
  EXPECT_TRUE(g_game_bytes_taken);
}

TEST(RollbackImage, ResidueOfVersionNineIsRefusedByBothLoaders) {
  BeamMachine m(busy_image());
  m.frames(2);
  std::vector<uint8_t> image = rollback_image();
  // The residue ends the image, so its fields are found by counting back from the end. It lies
  // outside the guarded snapshot and needs no new seal.
  put32(&image, image.size() - kRbResidueBytes + kVersion, 9);
  EXPECT_FALSE(RtlRollbackLoadFromMemory(image.data(), image.size()));

  std::vector<uint8_t> guarded = snapshot();
  // The execution state follows the guard head, the guest part and the beam driver's record. It
  // opens with a 4-byte length, so the residue's fields start at exec + 4.
  const size_t exec = kSnapshotGuardHead + RtlSnapshotGuestSize(nullptr) + kBeamFrameStateBytes;
  put32(&guarded, exec + 4 + kVersion, 9);
  // Without a new seal the guard would refuse the changed bytes, and the version check would not
  // be reached.
  reseal(&guarded, guarded.size());
  EXPECT_FALSE(RtlLoadSnapshotFromMemory(guarded.data(), guarded.size()));
  RtlStateStream stream = rtl_memory_stream(guarded.data() + exec, RtlExecutionStateSize(), false);
  EXPECT_FALSE(RtlLoadExecutionState(&stream));
  EXPECT_FALSE(RtlExecutionStateValid(guarded.data() + exec, RtlExecutionStateSize()));
  // Putting the 10 back makes the same chunk valid again, which shows that the version alone
  // caused the refusals.
  put32(&guarded, exec + 4 + kVersion, 10);
  EXPECT_TRUE(RtlExecutionStateValid(guarded.data() + exec, RtlExecutionStateSize()));
}

TEST(RollbackImage, NetplayImagesBlankTheOutputRingAndLeaveItAlone) {
  BeamMachine m(busy_image());
  m.frames(2);
  Dsp* dsp = g_snes->apu->dsp;
  auto fill_ring = [dsp](int seed) {
    for (uint32_t k = 0; k < kDspRingFrames; ++k) {
      dsp->ring[k][0] = int16_t(k * seed);
      dsp->ring[k][1] = int16_t(-int(k) * seed);
    }
    // The write position differs with the seed as well, so the blanking has to cover the ring's
    // counters and not just its samples.
    dsp->ring_write = 5000u + uint32_t(seed);
    dsp->ring_read = 1000u;
  };
  std::vector<uint8_t> first(RtlRollbackSnapshotBound() * 2), second(first.size());
  fill_ring(3);
  const std::vector<uint8_t> ring = output_ring();
  const size_t n1 = RtlNetplaySnapshotToMemory(first.data(), first.size());
  ASSERT_GT(n1, 0u);
  EXPECT_EQ(output_ring(), ring) << "the live ring is put back";
  fill_ring(7);
  const size_t n2 = RtlNetplaySnapshotToMemory(second.data(), second.size());
  ASSERT_EQ(n2, n1);
  EXPECT_EQ(memcmp(first.data(), second.data(), RtlNetplaySnapshotHashedBytes(n1)), 0)
      << "peers with different rings hash the same bytes";
  // Without a buffer this call returns 0, unlike RtlSaveSnapshotToMemory, which answers with the
  // size it needs.
  EXPECT_EQ(RtlNetplaySnapshotToMemory(nullptr, 0), 0u);
  // The same as a rollback image taken with an empty ring.
  std::vector<uint8_t> live(kDspRingCopyBytes), empty(kDspRingCopyBytes);
  dsp_output_ring_save(dsp, live.data());
  // The zeroed copy is in place just while the rollback image is taken, and the live ring goes
  // back straight after.
  dsp_output_ring_restore(dsp, empty.data());
  const std::vector<uint8_t> blank = rollback_image();
  dsp_output_ring_restore(dsp, live.data());
  ASSERT_EQ(blank.size(), n1);
  EXPECT_EQ(memcmp(blank.data(), second.data(), RtlNetplaySnapshotHashedBytes(n1)), 0);
}

TEST(RollbackImage, ExecutionStateSizeFollowsTheCartridgesChips) {
  struct Case {
    const char* board;
    uint8_t map, chipset;
    size_t size;
  };
  // A plain board needs 4 length bytes + 18608 residue bytes = 18612, and the two boards with a
  // chip need 8 more. The size therefore depends on the machine that is running.
  for (const Case& c : {Case{"plain", 0x20, 0x00, 18612}, Case{"DSP-1", 0x20, 0x03, 18620},
                        Case{"Cx4", 0x20, 0xF3, 18620}}) {
    BootedMachine machine(RomBuilder().map_byte(c.map).chipset(c.chipset).reset(0x8000).code(Asm(0x008000).stp()).build());
    ASSERT_NE(machine.snes, nullptr) << c.board;
    EXPECT_EQ(RtlExecutionStateSize(), c.size) << c.board;
    // The 8 spare bytes let the test see that writing stops at the exact size, and that a chunk
    // given as longer than that is refused.
    std::vector<uint8_t> chunk(c.size + 8);
    RtlStateStream out = rtl_memory_stream(chunk.data(), chunk.size(), true);
    RtlSaveExecutionState(&out);
    EXPECT_EQ(out.position, c.size) << c.board;
    EXPECT_TRUE(RtlExecutionStateValid(chunk.data(), c.size)) << c.board;
    EXPECT_FALSE(RtlExecutionStateValid(chunk.data(), c.size + 8)) << c.board;
    RtlStateStream in = rtl_memory_stream(chunk.data(), c.size, false);
    EXPECT_TRUE(RtlLoadExecutionState(&in)) << c.board;
    EXPECT_EQ(in.position, c.size) << c.board;
  }
}

size_t extra_bound() { return 100; }
size_t huge_bound() { return SIZE_MAX; }

TEST(RollbackImage, BoundAddsTheGamesAndTheExtraRoom) {
  static SnesGameInfo game{};
  RtlRegisterGame(&game);
  EXPECT_EQ(RtlRollbackSnapshotBound(), kRbSnapshotBoundBase);
  RtlSetStateExtraBound(extra_bound);
  EXPECT_EQ(RtlRollbackSnapshotBound(), kRbSnapshotBoundBase + 100);
  game.rollback_bound = huge_bound;
  // The sum stops at the largest value. Plain addition would wrap to the base plus 99 and promise
  // far too little room.
  EXPECT_EQ(RtlRollbackSnapshotBound(), UINT64_MAX);
  RtlRegisterGame(nullptr);
  EXPECT_EQ(rtl_state_extra_bound(), nullptr) << "registering a game clears the extra bound";
}

// ---- Damaged input ----

// Where the length, count and version fields of a beam-driver snapshot sit
// (offsets from the image's start; the guard head included).
struct Fields {
  size_t guard_length = 8, header_version, ppu_chunk_length, bfs2_size, exec_length, residue_version, raster_size;
  size_t raster_field[2];  // count, then dropped
};

// Works out the offsets partly from the sizes of the running machine, so the image must come from
// that same machine and layout.
Fields fields_of(const std::vector<uint8_t>& guarded) {
  Fields f;
  f.header_version = kSnapshotGuardHead + 4;
  // The PPU chunk is found by its tag, since its place inside the guest part is not fixed here.
  // Its length is the 4 bytes after the tag.
  const uint8_t* ppu = static_cast<const uint8_t*>(memmem(guarded.data() + kSnapshotGuardHead, guarded.size() - kSnapshotGuardHead, "PPU0", 4));
  EXPECT_NE(ppu, nullptr);
  f.ppu_chunk_length = size_t(ppu - guarded.data()) + 4;
  const size_t bfs2 = kSnapshotGuardHead + RtlSnapshotGuestSize(nullptr);
  f.bfs2_size = bfs2 + 4;
  f.exec_length = bfs2 + kBeamFrameStateBytes;
  f.residue_version = f.exec_length + 4 + kVersion;
  const size_t raster = f.exec_length + RtlExecutionStateSize();
  f.raster_size = raster + 4;
  // There is one offset for each of the two picture fields. It points at the count, and the
  // dropped counter follows 4 bytes later, which is the + 4 in state_fields.
  for (int n = 0; n < 2; ++n) f.raster_field[n] = raster + 24 + size_t(n) * kPpuRasterFieldSize + kPpuRasterPictureSize + 4;
  return f;
}

struct Field {
  const char* name;
  size_t at, size;
  bool reseal;
};

// The guard's length, the header and the chunks in front of the driver state.
std::vector<Field> container_fields(const Fields& f) {
  // The guard's own length is changed without a new seal, so the guard itself must refuse it. The
  // others are sealed again and have to be caught by the check of their own chunk.
  return {{"guard length", f.guard_length, 8, false},
          {"header version", f.header_version, 4, true},
          {"PPU chunk length", f.ppu_chunk_length, 4, true},
          {"BFS2 size", f.bfs2_size, 4, true},
          {"execution state length", f.exec_length, 4, true}};
}

// The residue inside the execution state and the raster record's counts.
std::vector<Field> state_fields(const Fields& f) {
  return {{"residue version", f.residue_version, 4, true},
          {"raster record size", f.raster_size, 4, true},
          {"raster field 0 count", f.raster_field[0], 4, true},
          {"raster field 0 dropped", f.raster_field[0] + 4, 4, true},
          {"raster field 1 count", f.raster_field[1], 4, true},
          {"raster field 1 dropped", f.raster_field[1] + 4, 4, true}};
}

// Each byte of each field changed in turn (the guard sealed again, so that the
// inner checks have to refuse it); `load` must refuse them all.
template <typename Load>
void refuse_field_changes(const std::vector<uint8_t>& image, size_t guarded_length, const std::vector<Field>& fields,
                          Load load) {
  std::vector<uint8_t> bad = image;
  for (const Field& field : fields) {
    for (size_t k = 0; k < field.size; ++k) {
      // Flipping the lowest bit of a byte gives both near and distant values: a version of 10
      // becomes 11 in byte 0 and 0x0100000A in byte 3.
      bad[field.at + k] ^= 0x01;
      if (field.reseal) reseal(&bad, guarded_length);
      EXPECT_FALSE(load(bad)) << field.name << ", byte " << k;
      // The copy is renewed after each change, so damage does not add up and a refusal belongs to
      // one byte.
      bad = image;
    }
  }
}

class RollbackDamage : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = std::make_unique<BeamMachine>(busy_image());
    machine_->frames(3);
  }
  void TearDown() override { machine_.reset(); }
  std::unique_ptr<BeamMachine> machine_;
};

// These two wrappers give both loaders the same shape, so the damage helper can take either of
// them.
bool load_snapshot(const std::vector<uint8_t>& v) { return RtlLoadSnapshotFromMemory(v.data(), v.size()); }
bool load_rollback(const std::vector<uint8_t>& v) { return RtlRollbackLoadFromMemory(v.data(), v.size()); }

TEST_F(RollbackDamage, SnapshotsCutOrWithChangedContainerFieldsAreRefused) {
  const std::vector<uint8_t> image = snapshot();
  const Machine before = machine_now();
  // Cut at every length, and one byte too long.
  for (size_t length = 0; length < image.size(); ++length)
    ASSERT_FALSE(RtlLoadSnapshotFromMemory(image.data(), length)) << "cut to " << length;
  std::vector<uint8_t> longer = image;
  longer.push_back(0);
  EXPECT_FALSE(load_snapshot(longer));
  refuse_field_changes(image, image.size(), container_fields(fields_of(image)), load_snapshot);
  // The comparison includes the whole PPU record and the output ring, because a refused load must
  // not write anything before it has checked everything.
  expect_same(machine_now(), before, "after the refused snapshots", true);
  // The unchanged image still loads, so the refusals above came from the damage and not from an
  // image that could not be loaded anyway.
  EXPECT_TRUE(load_snapshot(image));
}

TEST_F(RollbackDamage, SnapshotsWithChangedStateFieldsAreRefused) {
  const std::vector<uint8_t> image = snapshot();
  const Machine before = machine_now();
  refuse_field_changes(image, image.size(), state_fields(fields_of(image)), load_snapshot);
  // These fields lie deep in the image. A loader that applied the earlier chunks before it checked
  // these would leave its traces here.
  expect_same(machine_now(), before, "after the refused snapshots", true);
  EXPECT_TRUE(load_snapshot(image));
}

TEST_F(RollbackDamage, RollbackImagesCutOrWithChangedContainerFieldsAreRefused) {
  const std::vector<uint8_t> image = rollback_image();
  // This takes it that the image carries no game bytes, so the guarded snapshot ends where the
  // tail begins. Sealing again with the full image size would cover the wrong range.
  const size_t guarded = image.size() - kRbImageTail;
  const Machine before = machine_now();
  for (size_t length = 0; length < image.size(); ++length)
    ASSERT_FALSE(RtlRollbackLoadFromMemory(image.data(), length)) << "cut to " << length;
  std::vector<uint8_t> longer = image;
  longer.push_back(0);
  EXPECT_FALSE(load_rollback(longer));
  refuse_field_changes(image, guarded, container_fields(fields_of(image)), load_rollback);
  // The image's own fields: the game length and the residue behind it.
  std::vector<uint8_t> bad = image;
  for (size_t k = 0; k < 4; ++k) {
    // The low bit turns a game length of 0 into 1, 256 and so on, which claims bytes that the
    // image does not hold in front of its tail.
    bad[guarded + k] ^= 0x01;
    EXPECT_FALSE(load_rollback(bad)) << "game length, byte " << k;
    bad = image;
    // The residue in the tail has its own version, apart from the one inside the guarded execution
    // state that state_fields changes.
    bad[image.size() - kRbResidueBytes + kVersion + k] ^= 0x01;
    EXPECT_FALSE(load_rollback(bad)) << "residue version, byte " << k;
    bad = image;
  }
  // A residue the runtime could not use: a flag byte out of range.
  bad[image.size() - kRbResidueBytes + kCpu + offsetof(CpuState, emulation)] = 2;
  EXPECT_FALSE(load_rollback(bad));
  expect_same(machine_now(), before, "after the refused rollback images", true);
  EXPECT_TRUE(load_rollback(image));
}

TEST_F(RollbackDamage, RollbackImagesWithChangedStateFieldsAreRefused) {
  const std::vector<uint8_t> image = rollback_image();
  const Machine before = machine_now();
  // The damage lies in the snapshot inside the image while the residue in the tail stays good, so
  // a good tail must not make up for a bad snapshot.
  refuse_field_changes(image, image.size() - kRbImageTail, state_fields(fields_of(image)), load_rollback);
  expect_same(machine_now(), before, "after the refused rollback images", true);
  EXPECT_TRUE(load_rollback(image));
}

// ---- Runs repeated from a loaded image ----

struct FrameRun {
  std::vector<Machine> frames;
};

// Each frame's state, with the samples it produced (taken out of the ring
// as the host's audio thread would).
FrameRun run_frames(BeamMachine& m, int n) {
  FrameRun r;
  Dsp* dsp = g_snes->apu->dsp;
  for (int i = 0; i < n; ++i) {
    // The ring is emptied first, so that the count taken after the frame covers that frame alone.
    // A rollback load keeps the live ring, and old samples would otherwise make equal runs look
    // different.
    dsp_advance(dsp, dsp_available(dsp));
    m.frames(1);
    Machine state = machine_now(false);
    const uint32_t produced = dsp_available(dsp);
    // A sample frame is two 16-bit channels, which makes 4 bytes.
    state.samples.resize(size_t(produced) * 4);
    dsp_getSamples(dsp, reinterpret_cast<int16_t*>(state.samples.data()), produced);
    r.frames.push_back(state);
  }
  return r;
}

void expect_same_runs(const FrameRun& a, const FrameRun& b, const std::string& what) {
  // The lengths are asserted first because the loop indexes both runs by the length of the first.
  ASSERT_EQ(a.frames.size(), b.frames.size());
  for (size_t i = 0; i < a.frames.size(); ++i) expect_same(a.frames[i], b.frames[i], what + ", frame " + std::to_string(i));
}

TEST(RollbackDeterminism, ThreeFramesRepeatExactlyFromAnImage) {
  BeamMachine m(busy_image());
  m.frames(4);
  // Between two frames the beam stands at the start of vertical blank: the
  // field half recorded, the guest inside its main loop.
  const std::vector<uint8_t> image = rollback_image();
  // This run goes on from the live machine without a load, so a match shows that loading the image
  // equals never having left that point.
  const FrameRun first = run_frames(m, 3);
  ASSERT_TRUE(RtlRollbackLoadFromMemory(image.data(), image.size()));
  expect_same_runs(first, run_frames(m, 3), "after the load");
  ASSERT_TRUE(RtlRollbackLoadFromMemory(image.data(), image.size()));
  // Repeating the load shows that running on from an image leaves nothing behind that changes the
  // next run.
  expect_same_runs(first, run_frames(m, 3), "after a second load");
}

// An image taken inside a frame, as the driver enters the V-IRQ handler on
// line 120: each load of it is followed by the same frames.
std::vector<uint8_t> g_inside;
void save_inside(bool nmi) {
  // NMIs are passed over, and the empty check keeps the first image, so later IRQs do not replace
  // it.
  if (!nmi && g_inside.empty()) g_inside = rollback_image();
}

TEST(RollbackDeterminism, AnImageFromInsideAFrameRepeatsToo) {
  BeamMachine m(busy_image());
  m.frames(3);
  SnesBeamFrameHooks hooks{};
  hooks.interrupt_notice = save_inside;
  snes_beam_frame_driver_set_hooks(&hooks);
  // The buffer must be empty before the frame runs, because save_inside takes an image only while
  // it is.
  g_inside.clear();
  m.frames(1);
  // The hooks come off before the repeated runs, so those run without the callback.
  snes_beam_frame_driver_set_hooks(nullptr);
  ASSERT_FALSE(g_inside.empty());
  EXPECT_EQ(g_snes->beam_v, kVblankLine) << "the frame went on to its end";
  ASSERT_TRUE(RtlRollbackLoadFromMemory(g_inside.data(), g_inside.size()));
  EXPECT_EQ(g_snes->beam_v, 120) << "back inside the frame";
  // Both compared runs start from a load here. The frame that took the image was itself already
  // under way, so its remainder is not part of the comparison.
  const FrameRun first = run_frames(m, 3);
  ASSERT_TRUE(RtlRollbackLoadFromMemory(g_inside.data(), g_inside.size()));
  expect_same_runs(first, run_frames(m, 3), "after the second load");
}

}  // namespace
