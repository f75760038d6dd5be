// The game's descriptor as the host's test programs run it: the game's own,
// plus what the host's tests of ROM choice and of the in-game launcher
// exercise and the game itself does not offer: the demo image as a named
// catalog row and the in-game launcher.
#pragma once
#include "game/game_module.h"
#include "rom/rom_identity.h"

inline SnesGameHost test_game_host() {
  static const SnesRomRevision kRevisions[] = {
      {"the Gorvash demo image", kGameHost.rom_sha256, "1eb78f446852ef9dcdef293bd245b2026ef84a86",
       kGameHost.rom_crc32, nullptr},
  };
  SnesGameHost game = kGameHost;
  game.rom_revisions = kRevisions;
  game.rom_revision_count = 1;
  game.ingame_launcher = 1;
  return game;
}
