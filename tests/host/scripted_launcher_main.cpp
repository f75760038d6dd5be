// The game's executable with the scripted launcher window in place of the
// real one (tests/host/scripted_launcher.cpp).
#include "game/game_module.h"
#include "host/desktop_main.h"

int main(int argc, char** argv) { return varlune_desktop_main(&kGameHost, argc, argv); }
