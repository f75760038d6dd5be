/*
 * Looks up a switch in the environment under the fixed prefix first, then the caller's; an empty
 * value or over-long key falls through.
 */
#include "base/switches.h"

#include <cstdio>
#include <cstdlib>

const char* switch_getenv(const char* name, const char* prefix) {
  if (!name) return nullptr;
  char key[96];
  if (snprintf(key, sizeof(key), "VARLUNE_%s", name) < int(sizeof(key))) {
    const char* v = getenv(key);
    if (v && *v) return v;
  }
  if (prefix && *prefix && snprintf(key, sizeof(key), "%s_%s", prefix, name) < int(sizeof(key))) {
    const char* v = getenv(key);
    if (v && *v) return v;
  }
  return nullptr;
}
