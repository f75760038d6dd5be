#include "host/session/host_env.h"

#include "base/switches.h"
#include "host/game_host.h"

const char* HostGetenv(const char* name) { return switch_getenv(name, g_game ? g_game->env_prefix : nullptr); }
