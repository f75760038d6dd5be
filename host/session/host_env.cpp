/*
 * Looks up diagnostic switches and parses the numeric ones.
 */
#include "host/session/host_env.h"

#include <cerrno>
#include <cstdlib>

#include "base/switches.h"
#include "host/game_host.h"

const char* HostGetenv(const char* name) { return switch_getenv(name, g_game ? g_game->env_prefix : nullptr); }

long HostFrameSwitch(const char* name) {
  const char* text = HostGetenv(name);
  if (!text) return -1;
  char* end = nullptr;
  errno = 0;
  const long v = strtol(text, &end, 0);
  // Text without digits leaves end at text and overflow sets errno; both give -1.
  return end == text || errno || v < 0 ? -1 : v;
}
