// The game's executable without its game id: the mod runtime does not start,
// so the commit's check of the image against the mod target does not run
// and any image plays. Host tests of other images run this.
#include "game/widescreen_policy.h"
#include "host/desktop_main.h"
#include "test_game_host.h"

int main(int argc, char** argv) {
  SnesGameHost game = test_game_host();
  game.game_id = nullptr;
  GorvWidescreenRegisterConfig();
  return varlune_desktop_main(&game, argc, argv);
}
