#include "host/session/host_env.h"

#include <cstdio>
#include <cstdlib>

#include "host/game_host.h"

const char* HostGetenv(const char* name) {
  if (!name) return nullptr;
  char key[96];
  if (snprintf(key, sizeof(key), "VARLUNE_%s", name) < int(sizeof(key))) {
    const char* v = getenv(key);
    if (v && *v) return v;
  }
  const char* prefix = g_game ? g_game->env_prefix : nullptr;
  if (prefix && *prefix && snprintf(key, sizeof(key), "%s_%s", prefix, name) < int(sizeof(key))) {
    const char* v = getenv(key);
    if (v && *v) return v;
  }
  return nullptr;
}
