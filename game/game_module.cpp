#include "game/game_module.h"

#include <cstring>

#include "game/achievements_hook.h"
#include "game/widescreen_hooks.h"
#include "game/widescreen_policy.h"
#include "runtime/frame/beam_frame_driver.h"
#include "runtime/machine/snes.h"
#include "runtime/state/guest_call.h"

// The supported dump's digests are build settings (lower-case hex).
#ifndef GORVASH_ROM_SHA256
#error "GORVASH_ROM_SHA256 is a build setting"
#endif
#ifndef GORVASH_ROM_CRC32
#error "GORVASH_ROM_CRC32 is a build setting"
#endif

namespace {

// The rollback bound's fixed part covers the machine alone. The driver's
// snapshot state comes on top, and so does the spawner's bookkeeping: a frame
// run ahead and rolled back must take the spawner back with it, or every
// object it placed would look gone at once.
size_t rollback_bound() { return snes_beam_frame_driver_state_size() + GorvWsHooksRollbackBytes(); }

}  // namespace

void GameRunOneFrame() {
  snes_beam_frame_driver_run_frame();
  GorvAchievementsFrame();
}

uint8_t GameDrawPpuFrame() {
  GorvWidescreenApplyFramePolicy();
  return snes_beam_frame_driver_draw_ppu_frame();
}

void GameSessionReset() { snes_beam_frame_driver_reset(); }

uint32_t ReadRam(uint32_t address, uint8_t* buffer, uint32_t length, void*) {
  if (!buffer || address >= kWramSize || length > kWramSize - address) return 0;
  memcpy(buffer, g_ram + address, length);
  return length;
}

const SnesGameInfo kGameInfo = {
    .name = "gorvash",
    .run_frame = GameRunOneFrame,
    .draw_ppu_frame = GameDrawPpuFrame,
    .save_prefix = "save",
    .state_save = snes_beam_frame_driver_state_save,
    .state_load = snes_beam_frame_driver_state_load,
    .state_loaded = GorvAchievementsStateLoaded,
    .aux_reset_hook = GameSessionReset,
    .reset = GameSessionReset,
    .rollback_bound = rollback_bound,
    .rollback_save = GorvWsHooksRollbackSave,
    .rollback_load = GorvWsHooksRollbackLoad,
    .state_identity = snes_beam_frame_driver_state_identity,
    .state_validate = snes_beam_frame_driver_state_preflight,
};

const SnesGameHost kGameHost = {
    .display_name = "Gorvash",
    .window_title = "Gorvash",
    .region = "USA",
    .default_rom_name = "Gorvash (USA).sfc",
    .rom_sha256 = GORVASH_ROM_SHA256,
    .rom_crc32 = GORVASH_ROM_CRC32,
    .game_id = "gorvash-usa",
    .version = "1.1.2",
    .sram_path = "saves/save.srm",
    .game_info = &kGameInfo,
    .players = 1,
    .launcher_widescreen = 0,
    .widescreen_mod = GorvWidescreenMod,
    .widescreen = 1,
    .after_config = GorvWidescreenAfterConfig,
    .prepare_frame = GorvWidescreenPrepareFrame,
};
