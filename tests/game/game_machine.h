// A machine laid out where the game module looks: a 128 KiB HiROM image
// with the game's expected instructions at the hooked sites (each byte at
// address AND 0x3FFFFF), a main loop that moves the object camera 8 pixels
// to the right per frame and then calls the spawner's site, and the game
// info of the game module. Every test starts with the widescreen policy,
// the hooks, the bridge's hook table and the DMA hook as a run starts them.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "game/game_module.h"
#include "game/widescreen_hooks.h"
#include "game/widescreen_policy.h"
#include "host/render/presentation.h"
#include "ppu/ppu.h"
#include "ppu/widescreen/ws_shadow.h"
#include "runtime/bridge/bridge_hooks.h"
#include "runtime/frame/beam_frame_driver.h"
#include "runtime/frame/frame.h"
#include "runtime/machine/dma.h"
#include "runtime/machine/snes.h"
#include "runtime/rtl.h"
#include "runtime/state/guest_call.h"
#include "support/booted_machine.h"
#include "support/rom_builder.h"

namespace game_test {

using enum Am;

// Offsets of the guest code the hooks check.
constexpr uint32_t kPieceSites[4] = {0x3F6B, 0x3FDF, 0x404D, 0x40C7};
constexpr uint32_t kVisibleSites[3] = {0x3C7F, 0x3CAB, 0x3CD1};
constexpr uint32_t kCullSite = 0x100F9, kShotSite = 0x15027, kSpawnerSite = 0x134AC;
// A routine that loads -64 and runs into the first sprite-piece compare,
// then stores A at $30: LDA #$FFC0; CMP #$010F; STA $30; RTS.
constexpr uint32_t kPieceProbe = 0xC03F68;

inline void put16(uint32_t address, uint16_t value) {
  g_ram[address & 0x1FFFF] = uint8_t(value);
  g_ram[(address + 1) & 0x1FFFF] = uint8_t(value >> 8);
}
inline uint16_t get16(uint32_t address) { return uint16_t(g_ram[address] | g_ram[address + 1] << 8); }

// Which parts of the game's code the image holds.
struct ImageCode {
  bool sprites = true, shots = true, cull = true;
};

inline std::vector<uint8_t> game_image(ImageCode with = {}) {
  RomBuilder rom(RomMap::kHiRom, 0x20000);
  if (with.sprites) {
    for (uint32_t at : kPieceSites) rom.put_offset(at, {0xC9, 0x0F, 0x01});
    rom.put_offset(0x3C7F, {0xC9, 0x00, 0x02});
    rom.put_offset(0x3CAB, {0xC9, 0x40, 0x01});
    rom.put_offset(0x3CD1, {0xC9, 0x80, 0x01});
    rom.put_offset(0x3CE5, {0xA2, 0x81, 0x86, 0x0E});
    rom.put_offset(0x3F68, {0xA9, 0xC0, 0xFF});
    rom.put_offset(0x3F6E, {0x85, 0x30, 0x60});
  }
  if (with.shots) rom.put_offset(kShotSite, {0x29, 0x00, 0xFF});
  if (with.cull) rom.put_offset(kCullSite, {0x69, 0x48, 0x00, 0xC9, 0x90, 0x01});
  rom.put_offset(kSpawnerSite, {0x6B});  // RTL
  Asm code(0x008000);
  code.sei().clc().xce().rep(0x10).ldx(Imm, 0x1FFF).txs().sep(0x30);
  code.lda(Imm, 0x81).sta(Abs, 0x4200).cli();
  code.label("main").wai().rep(0x20).lda(Abs, 0x1DC5).sta(Abs, 0x1DDF).clc().adc(Imm, 8).sta(Abs, 0x1DC5);
  code.sep(0x20).jsl(0xC134AC).bra("main");
  code.label("nmi").rti();
  return rom.reset(0x8000).nmi(uint16_t(code.address_of("nmi"))).code(code).build();
}

// Forgets what a run of the game module learnt.
inline void reset_game_module() {
  GorvWidescreenPolicyReset();
  interp_bridge_set_pre_opcode_hook(0, nullptr);
  dma_set_oam_xy_notify_hook(nullptr);
  WsShadowReset();
  g_ws_active = false;
  g_ws_extra = 0;
}

class GameMachine : public testing::Test {
 protected:
  void SetUp() override { boot(); }
  void TearDown() override {
    reset_game_module();
    machine.reset();
    RtlRegisterGame(nullptr);
  }

  void boot(ImageCode with = {}, const SnesGameInfo* info = &kGameInfo) { boot_image(game_image(with), info); }
  void boot_image(const std::vector<uint8_t>& image, const SnesGameInfo* info = &kGameInfo) {
    reset_game_module();
    machine.reset();
    RtlRegisterGame(info);
    machine = std::make_unique<BootedMachine>(image);
    ASSERT_NE(machine->snes, nullptr);
    snes_beam_frame_driver_reset();
    PpuSetPixelsRequested(0);
  }

  // The host's widescreen state for the frames that follow.
  static void widen(int extra) {
    g_ws_extra = extra;
    g_ws_active = extra != 0;
  }
  // One frame of the policy, its messages captured.
  static std::string policy_frame() {
    testing::internal::CaptureStderr();
    GorvWidescreenApplyFramePolicy();
    return testing::internal::GetCapturedStderr();
  }
  static CpuState registers(uint16_t a, uint16_t d = 0, uint16_t x = 0) {
    CpuState c{};
    c.A = a;
    c.D = d;
    c.X = x;
    return c;
  }
  // The hooks the bridge holds at a guest address.
  static int hooks_at(uint32_t pc) {
    PreOpcodeHook found[8];
    return interp_bridge_collect_pre_opcode_hooks(pc & 0x7FFFFF, found, 8);
  }

  std::unique_ptr<BootedMachine> machine;
};

}  // namespace game_test
