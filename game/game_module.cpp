#include "game/game_module.h"

#include <strings.h>

#include <cstdio>

#include "base/hashes.h"
#include "rom/rom_identity.h"
#include "runtime/frame/beam_frame_driver.h"
#include "runtime/state/saves.h"

namespace {

// Until the game's own image is wired in, the supported dump is the demo
// image the build writes (tools/make_demo_rom.cpp); a test holds these
// digests to the generated file.
constexpr char kDemoSha256[] = "fb014c85934633c2f4cb8a484722207c4f2d013359a2142b034685d325e1c903";
constexpr char kDemoSha1[] = "1eb78f446852ef9dcdef293bd245b2026ef84a86";
constexpr char kDemoCrc32[] = "17BA2BAC";

const SnesRomRevision kRevisions[] = {
    {"the Gorvash demo image", kDemoSha256, kDemoSha1, kDemoCrc32, nullptr},
};

}  // namespace

void GorvRomLoaded(const uint8_t* rom, uint32_t size) {
  const size_t skip = snes_rom_copier_header_size(size);
  uint8_t digest[32] = {};
  sha256_compute(rom + skip, size - skip, digest);
  char hex[65];
  for (int i = 0; i < 32; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  if (kGameHost.rom_sha256 && strcasecmp(hex, kGameHost.rom_sha256) == 0) return;
  // Another image's battery RAM would overwrite the game's own save.
  char root[32];
  snprintf(root, sizeof(root), "saves/%.16s", hex);
  RtlSetSaveRoot(root);
  fprintf(stderr, "[saves] unverified ROM: saves in %s\n", RtlSaveRoot());
}

// Until the game's own frame callbacks exist the image runs under the beam
// frame driver, as the headless runner does, which draws no widescreen
// margins.
const SnesGameHost kGameHost = {
    .display_name = "Gorvash",
    .window_title = "Gorvash",
    .region = "USA",
    .default_rom_name = "Gorvash (USA).sfc",
    .rom_sha256 = kDemoSha256,
    .rom_crc32 = kDemoCrc32,
    .game_id = "gorvash-usa",
    .version = "1.1.2",
    .sram_path = "saves/save.srm",
    .game_info = snes_beam_frame_driver_game_info("variant", "save"),
    .players = 1,
    .rom_loaded = GorvRomLoaded,
    .ingame_launcher = 1,
    .rom_revisions = kRevisions,
    .rom_revision_count = 1,
};
