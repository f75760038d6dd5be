// Images that try to hang the machine: every frame of them still ends within
// its master clocks, after a bounded number of guest instructions.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ppu/ppu.h"
#include "runtime/cpu/interp816.h"
#include "runtime/frame/beam_frame_driver.h"
#include "runtime/frame/frame.h"
#include "runtime/frame/generic_frame_driver.h"
#include "runtime/state/guest_call.h"
#include "runtime/machine/snes.h"
#include "support/booted_machine.h"
#include "support/rom_builder.h"

namespace {

using enum Am;

constexpr uint64_t kFrameClocks = 357368;
constexpr uint64_t kMaxInstructionsPerFrame = 1000000;
// The instruction that crosses the deadline, and a refresh inside it, may end past it.
constexpr uint64_t kOvershoot = 256;

Asm prologue() {
  Asm code(0x008000);
  code.sei().clc().xce().sep(0x30);
  return code;
}

// Channel 0 is an indirect HDMA channel whose every line loads a new entry
// (and with it the size register), started as a general transfer of size 0.
std::vector<uint8_t> dma_and_hdma_on_one_channel() {
  Asm code = prologue();
  code.lda(Imm, 0x40).sta(Abs, 0x4300).lda(Imm, 0x18).sta(Abs, 0x4301);
  code.stz(Abs, 0x4302).lda(Imm, 0x90).sta(Abs, 0x4303).stz(Abs, 0x4304);  // table at $00:9000
  code.stz(Abs, 0x4305).stz(Abs, 0x4306).stz(Abs, 0x4307);
  code.lda(Imm, 0x01).sta(Abs, 0x420C).sta(Abs, 0x420B);
  code.label("spin").inc(Abs, 0x0020).bra("spin");
  std::vector<uint8_t> table;
  for (int line = 0; line < 300; ++line) table.insert(table.end(), {0x01, 0x00, 0x00});
  table.push_back(0x00);
  return RomBuilder().reset(0x8000).code(code).put(0x009000, table).build();
}

// The IRQ handler moves the V-timer to the next line and spins; the NMI
// handler never returns either.
std::vector<uint8_t> handlers_that_never_return(bool nmi) {
  Asm code = prologue();
  code.lda(Imm, 10).sta(Abs, 0x4209).stz(Abs, 0x420A);
  code.lda(Imm, nmi ? 0x80 : 0x20).sta(Abs, 0x4200).cli();
  code.label("main").inc(Abs, 0x0020).bra("main");
  code.label("nmi").inc(Abs, 0x0021).label("nmi_spin").inc(Abs, 0x0022).bra("nmi_spin");
  code.label("irq").lda(Abs, 0x4211).inc(Abs, 0x4209).inc(Abs, 0x0023).label("irq_spin").bra("irq_spin");
  return RomBuilder()
      .reset(0x8000)
      .nmi(uint16_t(code.address_of("nmi")))
      .irq(uint16_t(code.address_of("irq")))
      .code(code)
      .build();
}

// An IRQ nobody acknowledges, with a main loop that keeps unmasking it.
std::vector<uint8_t> irq_never_acknowledged() {
  Asm code = prologue();
  code.lda(Imm, 10).sta(Abs, 0x4209).stz(Abs, 0x420A).lda(Imm, 0x20).sta(Abs, 0x4200);
  code.label("loop").cli().sei().bra("loop");
  code.label("irq").inc(Abs, 0x0024).rti();
  return RomBuilder().reset(0x8000).irq(uint16_t(code.address_of("irq"))).code(code).build();
}

struct Case {
  const char* name;
  std::vector<uint8_t> image;
  uint32_t counter;  // work RAM byte that shows the image got where it meant to
};

std::vector<Case> hostile_cases() {
  std::vector<Case> cases;
  cases.push_back({"DMA and HDMA on one channel", dma_and_hdma_on_one_channel(), 0x20});
  cases.push_back({"IRQ handler chasing the beam", handlers_that_never_return(false), 0x23});
  cases.push_back({"NMI handler that never returns", handlers_that_never_return(true), 0x21});
  cases.push_back({"IRQ never acknowledged", irq_never_acknowledged(), 0x24});
  return cases;
}

TEST(HostileImages, EveryFrameEndsWithinItsClocks) {
  const std::vector<Case> cases = hostile_cases();
  std::vector<uint32_t> pixels(256 * 240);
  for (const Case& c : cases) {
    BootedMachine machine(c.image);
    ASSERT_NE(machine.snes, nullptr) << c.name;
    g_rtl_game_info = snes_generic_frame_driver_game_info(nullptr);
    snes_generic_frame_driver_reset();
    for (int frame = 0; frame < 4; ++frame) {
      PpuBeginDrawing(g_ppu, pixels.data(), 256 * 4, 0);
      const uint64_t clock = g_cpu.master_clock, insns = interp816_domain_insns(0);
      RtlRunFrame(0);
      const uint64_t drawn = g_cpu.master_clock;
      snes_generic_frame_driver_draw_ppu_frame();
      EXPECT_LE(drawn - clock, kFrameClocks + kOvershoot) << c.name << ", frame " << frame;
      EXPECT_LE(g_cpu.master_clock - drawn, kFrameClocks + kOvershoot) << c.name << ": the draw's handlers, frame " << frame;
      EXPECT_LT(interp816_domain_insns(0) - insns, kMaxInstructionsPerFrame) << c.name << ", frame " << frame;
    }
    EXPECT_GT(g_ram[c.counter], 0) << c.name;
    g_rtl_game_info = nullptr;
  }
}

// Under the beam driver a frame runs from one start of vertical blank to the
// next: at most a field of clocks, plus the instruction that crosses its end.
TEST(HostileImages, EveryBeamFrameEndsWithinItsField) {
  const std::vector<Case> cases = hostile_cases();
  std::vector<uint32_t> pixels(256 * 240);
  for (const Case& c : cases) {
    RtlRegisterGame(snes_beam_frame_driver_game_info("hostile", "save"));
    BootedMachine machine(c.image);
    ASSERT_NE(machine.snes, nullptr) << c.name;
    snes_beam_frame_driver_reset();
    testing::internal::CaptureStderr();
    for (int frame = 0; frame < 4; ++frame) {
      PpuBeginDrawing(g_ppu, pixels.data(), 256 * 4, 0);
      const uint64_t clock = g_cpu.master_clock, insns = interp816_domain_insns(0);
      RtlRunFrame(0);
      EXPECT_LE(g_cpu.master_clock - clock, kFrameClocks + kOvershoot) << c.name << ", frame " << frame;
      EXPECT_EQ(g_snes->beam_v, 225) << c.name << ", frame " << frame;
      EXPECT_LT(interp816_domain_insns(0) - insns, kMaxInstructionsPerFrame) << c.name << ", frame " << frame;
      snes_beam_frame_driver_draw_ppu_frame();
    }
    testing::internal::GetCapturedStderr();
    EXPECT_GT(g_ram[c.counter], 0) << c.name;
    RtlRegisterGame(nullptr);
  }
}

}  // namespace
