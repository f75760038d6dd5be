/*
 * Defines the one descriptor pointer the host shares, null until start-up sets it.
 */
#include "host/game_host.h"

const SnesGameHost* g_game = nullptr;
