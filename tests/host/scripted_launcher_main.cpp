// The game's executable with the scripted launcher window in place of the
// real one (tests/host/scripted_launcher.cpp).
#include "game/widescreen_policy.h"
#include "host/desktop_main.h"
#include "test_game_host.h"

int main(int argc, char** argv) {
  static const SnesGameHost game = test_game_host();
  GorvWidescreenRegisterConfig();
  return varlune_desktop_main(&game, argc, argv);
}
