// The game's executable: this game's descriptor handed to the desktop host.
#include "game/game_module.h"
#include "host/desktop_main.h"

int main(int argc, char** argv) { return varlune_desktop_main(&kGameHost, argc, argv); }
