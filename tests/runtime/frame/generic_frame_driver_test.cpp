/*
 * Runs the generic frame driver against small hand-assembled cartridges and checks its info
 * record, boot policy, interrupt frame, HDMA stepping and frame timing. The fixture builds a
 * machine from an image, installs the driver in g_rtl_game_info and resets it; RtlRunFrame then
 * runs the guest, and the first frame after a reset does the boot. Results are read back from the
 * shared globals g_ram, g_cpu, g_ppu and g_snes, so tests plant known values there before they
 * act. A boot policy has to be set after start(), which clears it, and before the first frame,
 * which uses it.
 */
#include "runtime/frame/generic_frame_driver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ppu/ppu.h"
#include "runtime/bridge/interp_bridge.h"
#include "runtime/machine/cpu_regs.h"
#include "runtime/machine/dma.h"
#include "runtime/frame/frame.h"
#include "runtime/state/guest_call.h"
#include "runtime/machine/snes.h"
#include "support/booted_machine.h"
#include "support/fresh_process.h"
#include "support/rom_builder.h"

namespace {

using enum Am;

// A cartridge whose reset code spins and whose interrupt handlers return.
std::vector<uint8_t> spinning_image() {
  // The reset code stays in emulation mode, so the one RTI handler is hooked to both the native
  // and the emulation vectors.
  Asm code(0x008000);
  code.label("spin").bra("spin");
  code.label("handler").rti();
  const uint16_t handler = uint16_t(code.address_of("handler"));
  return RomBuilder().reset(0x8000).nmi(handler).irq(handler).emu_nmi(handler).emu_irq(handler).code(code).build();
}

struct GenericDriver : testing::Test {
  std::unique_ptr<BootedMachine> machine;
  std::vector<uint32_t> pixels = std::vector<uint32_t>(256 * 240);

  void SetUp() override { start(spinning_image()); }
  void start(const std::vector<uint8_t>& image) {
    // The old machine goes first: assigning straight over it would construct the new one while the
    // old one is still alive, and only then destroy the old.
    machine.reset();
    machine = std::make_unique<BootedMachine>(image);
    ASSERT_NE(machine->snes, nullptr);
    g_rtl_game_info = snes_generic_frame_driver_game_info(nullptr);
    snes_generic_frame_driver_set_boot_policy(nullptr);
    snes_generic_frame_driver_reset();
    PpuBeginDrawing(g_ppu, pixels.data(), 256 * 4, 0);
  }
  void TearDown() override {
    // These globals outlive the fixture, so they are cleared here to keep a later test from
    // inheriting this driver or its policy.
    g_rtl_game_info = nullptr;
    snes_generic_frame_driver_set_boot_policy(nullptr);
  }
};

// A channel reading its table from work RAM at `address`.
DmaChannel channel(uint32_t address, uint8_t mode, uint8_t b_address, bool indirect = false, uint8_t bank = 0) {
  // Splits a 24-bit bus address into bank and offset: 0x7E1000 gives bank 0x7E and address 0x1000.
  // `bank` matters only for indirect tables, where it is the bank of the data the table points to.
  DmaChannel c{};
  c.hdma_enabled = 1;
  c.a_bank = uint8_t(address >> 16);
  c.a_address = uint16_t(address);
  c.mode = mode;
  c.b_address = b_address;
  c.indirect = indirect;
  c.indirect_bank = bank;
  return c;
}

// The offset counts from the start of work RAM, not from a bus address: $7E:1000 is 0x1000, and
// $7F:FFFE is 0x1FFFE.
void put_wram(uint32_t offset, const std::vector<uint8_t>& bytes) { memcpy(g_ram + offset, bytes.data(), bytes.size()); }

}  // namespace

TEST(GenericDriverInfo, FillsTheRecordAndKeepsTheTitle) {
  const SnesGameInfo* info = snes_generic_frame_driver_game_info(nullptr);
  EXPECT_STREQ(info->name, "variant");
  EXPECT_EQ(info->run_frame, snes_generic_frame_driver_run_frame);
  EXPECT_EQ(info->draw_ppu_frame, snes_generic_frame_driver_draw_ppu_frame);
  EXPECT_STREQ(info->save_prefix, "save");
  EXPECT_EQ(info->aux_reset_hook, snes_generic_frame_driver_reset);
  // With the five fields checked above set to null in a copy, the rest must compare equal to a
  // zeroed record, so a field the driver newly fills in fails here until it gets its own check.
  SnesGameInfo rest = *info;
  rest.name = nullptr;
  rest.run_frame = nullptr;
  rest.draw_ppu_frame = nullptr;
  rest.save_prefix = nullptr;
  rest.aux_reset_hook = nullptr;
  SnesGameInfo zero{};
  EXPECT_EQ(memcmp(&rest, &zero, sizeof(zero)), 0) << "every other field null or 0";

  EXPECT_STREQ(snes_generic_frame_driver_game_info("My Mod")->name, "My Mod");
  EXPECT_STREQ(snes_generic_frame_driver_game_info("")->name, "My Mod");
  EXPECT_EQ(strlen(snes_generic_frame_driver_game_info(std::string(100, 'x').c_str())->name), 63u);
}

TEST_F(GenericDriver, BootPolicyWritesEightPokesAndPrintsOnce) {
  SnesGenericBootPolicy policy{};
  // Poke i stores i + 1 at $7E:0200 + i, so a missing or shifted poke shows up as a wrong value.
  // The count of 10 set next is above the limit and is expected back as 8.
  for (uint32_t i = 0; i < kGenericBootPokeMax; ++i) policy.pokes[i] = {0x7E0200 + i, uint8_t(i + 1)};
  policy.poke_count = 10;
  policy.entry = 0xFF018000;
  snes_generic_frame_driver_set_boot_policy(&policy);
  EXPECT_EQ(snes_generic_frame_driver_boot_policy()->poke_count, 8u);
  // A ninth poke would land on this byte, so the marker has to survive the boot.
  g_ram[0x208] = 0xCC;

  testing::internal::CaptureStderr();
  uint64_t clock = g_cpu.master_clock;
  for (int frame = 0; frame < 3; ++frame) {
    RtlRunFrame(0);
    // 357368 master clocks are one frame, 262 lines of 1364. The reference clock moves forward
    // after each check, so each frame has to reach the length by itself.
    EXPECT_GE(g_cpu.master_clock - clock, 357368u) << "frame " << frame;
    clock = g_cpu.master_clock;
  }
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string line = "[frame-driver] boot policy: 8 poke(s), entry $018000\n";
  ASSERT_NE(err.find(line), std::string::npos) << err;
  EXPECT_EQ(err.find(line), err.rfind(line)) << "printed once";
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(g_ram[0x200 + i], i + 1);
  EXPECT_EQ(g_ram[0x208], 0xCC) << "pokes past the eighth are dropped";

  // Without a policy the boot is silent.
  snes_generic_frame_driver_set_boot_policy(nullptr);
  EXPECT_EQ(snes_generic_frame_driver_boot_policy()->poke_count, 0u);
  // The reset makes the next frame boot again; without a second boot, the missing message would
  // prove nothing.
  snes_generic_frame_driver_reset();
  testing::internal::CaptureStderr();
  RtlRunFrame(0);
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("[frame-driver]"), std::string::npos);
}

TEST_F(GenericDriver, InterruptFramePushesBankInNativeModeOnly) {
  for (uint8_t emulation : {0, 1}) {
    CpuState cpu{};
    cpu.ram = g_ram;
    cpu.S = 0x01F0;
    cpu.emulation = emulation;
    // The status byte is put together from the separate flags: N 0x80, M 0x20, D 0x08, Z 0x02 and
    // C 0x01 add up to the 0xAB expected on the stack.
    cpu.n_flag = cpu.z_flag = cpu.c_flag = cpu.d_flag = 1;
    cpu.m_flag = 1;
    memset(g_ram + 0x1E0, 0, 0x20);
    cpu_push_interrupt_frame_at(&cpu, 0x12ABCD);
    const int bytes = emulation ? 3 : 4;
    EXPECT_EQ(cpu.S, 0x01F0 - bytes);
    // The stack grows down from 0x01F0, so the frame read upwards starts with the byte pushed
    // last. Native mode fills 0x1ED to 0x1F0, emulation mode 0x1EE to 0x1F0, without the bank.
    std::vector<uint8_t> pushed(g_ram + 0x1F1 - bytes, g_ram + 0x1F1);
    std::vector<uint8_t> want = {0xAB, 0xCD, 0xAB, 0x12};  // P (D still set), low, high, bank
    want.resize(bytes);
    EXPECT_EQ(pushed, want) << "emulation=" << int(emulation);
    EXPECT_EQ(cpu.i_flag, 1);
    EXPECT_EQ(cpu.d_flag, 0);
    // The packed P has to agree with the separate flags: I (0x04) set and D (0x08) clear.
    EXPECT_EQ(cpu.P & 0x0C, 0x04);
  }
}

TEST_F(GenericDriver, HdmaLineCountsRepeatAndWait) {
  put_wram(0x1000, {0x85, 1, 2, 3, 4, 5, 0x05, 9, 0x00});
  const DmaChannel c = channel(0x7E1000, 0, 0x21);
  SimpleHdmaState s;
  SimpleHdma_Init(&s, &c);
  EXPECT_EQ(g_snes->hdma_beam_off, 1);
  std::vector<int> seen;
  for (int line = 0; line < 12; ++line) {
    // The marker shows which lines transfer nothing. 0x85 sends a new byte on each of 5 lines;
    // 0x05 sends 9 once and then waits 4 lines; the zero byte ends the table. That gives six
    // transfers, four waiting lines and two lines after the end.
    g_ppu->ports.cgram_addr = 0xEE;
    SimpleHdma_DoLine(&s);
    seen.push_back(g_ppu->ports.cgram_addr);
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5, 9, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
  EXPECT_EQ(s.table, nullptr) << "a zero line byte ends the channel";

  DmaChannel off = c;
  off.hdma_enabled = 0;
  SimpleHdma_Init(&s, &off);
  EXPECT_EQ(s.table, nullptr);
}

TEST_F(GenericDriver, HdmaModesSpreadBytesOverRegisters) {
  put_wram(0x2000, {0x11, 0x22, 0x33, 0x44});
  // Each register keeps only the last byte written to it. Mode 2 writes 0x11 and then 0x22 to the
  // same register, leaving 0x22; mode 5 alternates between two registers, so 0x33 and 0x44 replace
  // 0x11 and 0x22.
  struct Case {
    uint8_t mode;
    uint8_t tm, ts, tmw, tsw;
  } cases[] = {
      {0, 0x11, 0, 0, 0},       {1, 0x11, 0x22, 0, 0},    {2, 0x22, 0, 0, 0},       {3, 0x22, 0x44, 0, 0},
      {4, 0x11, 0x22, 0x33, 0x44}, {5, 0x33, 0x44, 0, 0}, {6, 0x22, 0, 0, 0},       {7, 0x22, 0x44, 0, 0},
  };
  for (const Case& k : cases) {
    for (bool indirect : {false, true}) {
      if (indirect)
        put_wram(0x1000, {0x01, 0x00, 0x20});  // data at $7E:2000
      else
        put_wram(0x1000, {0x01, 0x11, 0x22, 0x33, 0x44});
      // Cleared for each case so that a register the mode does not reach reads 0 instead of a
      // value from the case before.
      g_ppu->regs.tm = g_ppu->regs.ts = g_ppu->regs.tmw = g_ppu->regs.tsw = 0;
      const DmaChannel c = channel(0x7E1000, k.mode, 0x2C, indirect, 0x7E);
      SimpleHdmaState s;
      SimpleHdma_Init(&s, &c);
      SimpleHdma_DoLine(&s);
      const PpuRegisters& r = g_ppu->regs;
      EXPECT_EQ((std::vector<int>{r.tm, r.ts, r.tmw, r.tsw}), (std::vector<int>{k.tm, k.ts, k.tmw, k.tsw}))
          << "mode " << int(k.mode) << (indirect ? " indirect" : "");
    }
  }
}

TEST_F(GenericDriver, HdmaStopsAtTheEndOfWorkRam) {
  // Line byte and data fit; the next line byte would lie past work RAM.
  put_wram(0x1FFFE, {0x02, 0x42});
  DmaChannel c = channel(0x7FFFFE, 0, 0x21);
  SimpleHdmaState s;
  SimpleHdma_Init(&s, &c);
  // The count of 2 has no repeat bit: this call moves 0x42, the second only waits, and the third
  // needs a line byte at offset 0x20000 and ends the channel.
  SimpleHdma_DoLine(&s);
  EXPECT_EQ(g_ppu->ports.cgram_addr, 0x42);
  SimpleHdma_DoLine(&s);
  EXPECT_NE(s.table, nullptr);
  SimpleHdma_DoLine(&s);
  EXPECT_EQ(s.table, nullptr);

  // A four-byte line whose data runs off the end moves what fits, then stops.
  put_wram(0x1FFFD, {0x01, 0x55, 0x66});
  c = channel(0x7FFFFD, 4, 0x2C);
  // The third data byte would come from offset 0x20000, so this marker must stay.
  g_ppu->regs.tmw = 0x99;
  SimpleHdma_Init(&s, &c);
  SimpleHdma_DoLine(&s);
  EXPECT_EQ(g_ppu->regs.tm, 0x55);
  EXPECT_EQ(g_ppu->regs.ts, 0x66);
  EXPECT_EQ(g_ppu->regs.tmw, 0x99);
  EXPECT_EQ(s.table, nullptr);

  // Indirect data at the last byte of work RAM.
  put_wram(0x1000, {0x01, 0xFF, 0xFF});
  c = channel(0x7E1000, 1, 0x2C, true, 0x7F);
  // The pointer 0xFFFF in bank 0x7F is this byte. Mode 1 wants two bytes, so the first reaches tm
  // and the second lies past the end, which stops the channel.
  g_ram[0x1FFFF] = 0x77;
  SimpleHdma_Init(&s, &c);
  SimpleHdma_DoLine(&s);
  EXPECT_EQ(g_ppu->regs.tm, 0x77);
  EXPECT_EQ(s.table, nullptr);
}

// The channel's own enable is off and only bit 3 of g_varlune_last_hdmaen selects it, so the
// writes to $212C show that the draw takes its channels from that mask.
TEST_F(GenericDriver, DrawRunsHdmaAndTheRasterIrqOnVisibleLinesOnly) {
  // Runs of earlier tests leave state behind that stops the draw's HDMA.
  GORVASH_IN_FRESH_PROCESS({
    RtlRunFrame(0);  // boots
    put_wram(0x1000, {0x85, 1, 2, 3, 4, 5, 0x00});
    DmaChannel& c = g_snes->dma->channels[3];
    c = channel(0x7E1000, 0, 0x2C);
    c.hdma_enabled = 0;
    g_varlune_last_hdmaen = 1 << 3;

    struct Case {
      uint16_t vtime;
      uint8_t i_flag;
      bool taken;
    };
    // A masked IRQ is left to the guest: no frame, the flag as it was.
    for (const Case& c : {Case{300, 0, false}, Case{100, 1, false}, Case{100, 0, true}}) {
      g_snes->v_irq_enabled = 1;
      g_snes->vtime = c.vtime;
      g_snes->irq_flag = 0;
      g_cpu.i_flag = c.i_flag;
      const uint16_t s = g_cpu.S;
      const int frame_bytes = g_cpu.emulation ? 3 : 4;
      // Marks the stack slots an interrupt frame would fill. The first byte pushed lands at S
      // itself, so a changed byte there means the IRQ was taken.
      memset(g_ram + ((s - frame_bytes + 1) & 0x1FFF), 0xAA, frame_bytes);
      EXPECT_EQ(snes_generic_frame_driver_draw_ppu_frame(), 1);
      EXPECT_EQ(g_snes->irq_flag, 0);
      const bool pushed = g_ram[s & 0x1FFF] != 0xAA;
      EXPECT_EQ(pushed, c.taken) << "vtime " << c.vtime << " I " << int(c.i_flag);
      g_cpu.S = s;
    }

    EXPECT_EQ(g_ppu->regs.tm, 5) << "the table ran to its last line";
    EXPECT_EQ(g_snes->hdma_beam_off, 1);
    PpuWlogEntry entries[4096];
    const int n = ppu_wlog_collect(snes_frame_counter, entries, 4096, nullptr);
    int hdma_writes = 0;
    for (int i = 0; i < n; ++i) {
      if (entries[i].reg != 0x212C) continue;
      EXPECT_EQ(entries[i].source, kPpuSrcHdma);
      ++hdma_writes;
    }
    EXPECT_GE(hdma_writes, 5);
  });
}

// Reset marks $7E:0020 and turns NMI on, then idles (WAI or a spin); the NMI
// handler counts at $7E:0010. Bank $01 holds a second entry that marks $7E:0021.
std::vector<uint8_t> counting_image(bool wai) {
  Asm code(0x008000);
  // CLC and XCE leave emulation mode, and SEP 0x30 makes the registers 8 bits wide to match the
  // one-byte immediates. NMI is turned on only after the boot mark is written.
  code.sei().clc().xce().sep(0x30).lda(Imm, 0xA5).sta(Abs, 0x0020).lda(Imm, 0x80).sta(Abs, 0x4200).cli();
  code.label("idle");
  if (wai) code.wai();
  code.bra("idle");
  // SEP comes before PHA so that the push and the pull have the same width; RTI then restores the
  // interrupted P. Reading $4210 acknowledges the NMI.
  code.label("nmi").sep(0x20).pha().lda(Abs, 0x4210).inc(Abs, 0x0010).pla().rti();
  Asm other(0x018000);
  // The long store reaches $7E:0021 whatever the data bank register holds.
  other.sep(0x20).lda(Imm, 0x5A).sta(Long, 0x7E0021).label("spin").bra("spin");
  return RomBuilder(RomMap::kLoRom, 0x10000)
      .reset(0x8000)
      .nmi(uint16_t(code.address_of("nmi")))
      .code(code)
      .code(other)
      .build();
}

TEST_F(GenericDriver, BootsFromTheResetVectorThenTakesOneNmiPerFrame) {
  for (bool wai : {true, false}) {
    start(counting_image(wai));
    g_ram[0x10] = g_ram[0x20] = 0;
    uint64_t clock = g_cpu.master_clock;
    RtlRunFrame(0);
    EXPECT_EQ(g_ram[0x20], 0xA5) << "the first frame boots";
    EXPECT_EQ(g_ram[0x10], 0);
    for (int frame = 1; frame <= 20; ++frame) {
      RtlRunFrame(0);
      EXPECT_GE(g_cpu.master_clock - clock, 357368u);
      clock = g_cpu.master_clock;
    }
    EXPECT_EQ(g_ram[0x10], 20) << (wai ? "WAI" : "spin");
  }
}

TEST_F(GenericDriver, BootPolicyEntryReplacesTheResetVector) {
  start(counting_image(true));
  SnesGenericBootPolicy policy{};
  policy.entry = 0x018000;
  snes_generic_frame_driver_set_boot_policy(&policy);
  g_ram[0x20] = g_ram[0x21] = 0;
  RtlRunFrame(0);
  EXPECT_EQ(g_ram[0x21], 0x5A);
  EXPECT_EQ(g_ram[0x20], 0) << "the reset code never ran";
}

// Code in work RAM at $000000: a run that stops there resumes there, not
// where the run began.
TEST_F(GenericDriver, RunEndingAtAddressZeroResumesThere) {
  Asm code(0x008000);
  code.sei().clc().xce().sep(0x30).stz(Abs, 0x4200);
  // $0000: INC $0100; INC $0102; JMP $0000
  const uint8_t loop[] = {0xEE, 0x00, 0x01, 0xEE, 0x02, 0x01, 0x4C, 0x00, 0x00};
  // Copies the loop into $0000 to $0008 one byte at a time, with the 8-bit A set up above.
  for (size_t i = 0; i < sizeof loop; ++i) code.lda(Imm, loop[i]).sta(Abs, uint32_t(i));
  code.stz(Abs, 0x0100).stz(Abs, 0x0102).jml(0x000000);
  start(RomBuilder().reset(0x8000).code(code).build());
  // Many frames give the deadline a chance to fall at different points of the loop, address 0
  // among them. The difference is taken as a byte, so it stays 1 when the first counter has
  // wrapped to 0x00 and the second is still 0xFF.
  for (int frame = 0; frame < 40; ++frame) {
    RtlRunFrame(0);
    // The first counter is never behind the second, nor more than one ahead.
    EXPECT_LE(uint8_t(g_ram[0x100] - g_ram[0x102]), 1) << "frame " << frame;
  }
}

TEST_F(GenericDriver, PollingForeverStillEndsEveryFrameAtItsDeadline) {
  // Interrupts off, reading a status that never changes: each frame ends at
  // its deadline after a handful of instructions, never a full frame late.
  Asm code(0x008000);
  code.sei().clc().xce().sep(0x30).stz(Abs, 0x4200);
  // BIT copies bit 7 of $4211 into N, and BPL loops while it is clear. The timers are off, so the
  // bit never sets and STP is not reached.
  code.label("poll").bit(Abs, 0x4211).bpl("poll").stp();
  start(RomBuilder().reset(0x8000).code(code).build());
  RtlRunFrame(0);
  for (int frame = 0; frame < 20; ++frame) {
    const uint64_t clock = g_cpu.master_clock, steps = g_interp_bridge_steps;
    RtlRunFrame(0);
    EXPECT_GE(g_cpu.master_clock - clock, 357368u) << frame;
    EXPECT_LT(g_cpu.master_clock - clock, 357368u + 64) << frame;
    // A pass takes 7 CPU cycles of at most 8 clocks, so running each one would mean more than 6000
    // passes a frame; staying below 200 steps shows that the wait is skipped over.
    EXPECT_LT(g_interp_bridge_steps - steps, 200u) << frame << ": the guest idles forward";
  }
}
