#include "game/game_module.h"

#include <cstdio>

#include "game/hashes.h"
#include "runtime/frame/generic_frame_driver.h"
#include "runtime/state/saves.h"

void GorvRomLoaded(const uint8_t* rom, uint32_t size) {
  uint8_t digest[32] = {};
  sha256_compute(rom, size, digest);
  char root[32];
  snprintf(root, sizeof(root), "saves/%02x%02x%02x%02x%02x%02x%02x%02x", digest[0], digest[1], digest[2], digest[3],
           digest[4], digest[5], digest[6], digest[7]);
  RtlSetSaveRoot(root);
}

// Until the game's own frame callbacks exist the image runs under the generic
// frame driver, which draws no widescreen margins, and without an expected
// digest any image is accepted.
const SnesGameHost kGameHost = {
    .display_name = "Gorvash",
    .window_title = "Gorvash",
    .region = "USA",
    .default_rom_name = "Gorvash (USA).sfc",
    .version = "1.1.2",
    .sram_path = "saves/save.srm",
    .game_info = snes_generic_frame_driver_game_info(nullptr),
    .players = 1,
    .rom_loaded = GorvRomLoaded,
};
