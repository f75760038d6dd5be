// The game's executable without its game id: the mod runtime does not start,
// so the commit's check of the image against the mod target does not run
// and any image plays. Host tests of other images run this.
#include "game/game_module.h"
#include "host/desktop_main.h"

int main(int argc, char** argv) {
  SnesGameHost game = kGameHost;
  game.game_id = nullptr;
  return varlune_desktop_main(&game, argc, argv);
}
