// A machine over the game-like image of support/game_level.h with the game
// module's game info. Every test starts with the widescreen policy, the
// hooks, the bridge's hook table and the DMA hook as a run starts them.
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
#include "support/game_level.h"
#include "support/rom_builder.h"

namespace game_test {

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
