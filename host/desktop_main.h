// The desktop host's entry and exit: the descriptor check, crash safety, the
// working directory, configuration and save roots, the launcher or the ROM
// check, the machine and the window, and the teardown in a fixed order.
#pragma once

#include "host/game_host.h"

// Starts session logging, runs desktop_main and returns its exit code:
// 0 normal end, 1 failure, 2 bad descriptor or command line, 3 capture or
// input-script failure, 4 self-test pad failure.
int varlune_desktop_main(const SnesGameHost* game, int argc, char** argv);
int desktop_main(const SnesGameHost* game, int argc, char** argv);
