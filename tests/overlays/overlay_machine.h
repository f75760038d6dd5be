// A small machine for the overlay tests: its main loop counts at $0010 and
// its NMI adds the auto-read pad word to $0020 and counts frames at $0011,
// so every frame's input leaves a trace in work RAM. Runs under the beam or
// the generic frame driver; tests may wrap the driver's game info.
#pragma once
#include <cstring>
#include <memory>
#include <vector>

#include "runtime/frame/beam_frame_driver.h"
#include "runtime/frame/frame.h"
#include "runtime/frame/generic_frame_driver.h"
#include "runtime/rtl.h"
#include "runtime/state/guest_call.h"
#include "support/booted_machine.h"
#include "support/rom_builder.h"

inline std::vector<uint8_t> overlay_test_image() {
  using enum Am;
  Asm code(0x008000);
  code.sei().clc().xce().rep(0x10).ldx(Imm, 0x1FFF).txs().sep(0x30);
  code.lda(Imm, 0x81).sta(Abs, 0x4200).cli();
  code.label("main").inc(Abs, 0x0010).bra("main");
  code.label("nmi").sep(0x20).pha().lda(Abs, 0x4210);
  code.lda(Abs, 0x4218).clc().adc(Abs, 0x0020).sta(Abs, 0x0020);
  code.lda(Abs, 0x4219).clc().adc(Abs, 0x0021).sta(Abs, 0x0021);
  code.inc(Abs, 0x0011).pla().rti();
  return RomBuilder().reset(0x8000).nmi(uint16_t(code.address_of("nmi"))).code(code).build();
}

struct OverlayMachine {
  // `beam` picks the frame driver; `wrap` may adjust a copy of its game info.
  explicit OverlayMachine(bool beam = false, void (*wrap)(SnesGameInfo*) = nullptr) {
    info = beam ? *snes_beam_frame_driver_game_info("overlay-test", "ovl")
                : *snes_generic_frame_driver_game_info("overlay-test");
    if (wrap) wrap(&info);
    RtlRegisterGame(&info);
    machine = std::make_unique<BootedMachine>(overlay_test_image());
    if (beam) snes_beam_frame_driver_reset();
  }
  ~OverlayMachine() {
    machine.reset();
    RtlRegisterGame(nullptr);
  }
  void frames(int n, uint32_t input = 0) {
    for (int i = 0; i < n; ++i) RtlRunFrame(input);
  }
  std::vector<uint8_t> wram() const { return std::vector<uint8_t>(g_ram, g_ram + 0x20000); }
  SnesGameInfo info;
  std::unique_ptr<BootedMachine> machine;
};
