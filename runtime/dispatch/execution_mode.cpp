/*
 * Reports a fixed execution mode and keeps process-wide tallies of registered optimizations and
 * interpreter fallbacks in one static record. The first mode query checks the environment, prints
 * a banner with the names registered so far and marks the record resolved; later queries just
 * return 1. An optimization registered after that query is still counted and logged, but is
 * missing from the banner.
 */
#include "runtime/dispatch/execution_mode.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr uint32_t kStoredNames = 32;

struct ExecutionMode {
  bool resolved = false;
  const char* names[kStoredNames] = {};
  uint32_t count = 0;
  uint32_t fallbacks = 0;
} s_mode;

}  // namespace

int varlune_execution_mode() {
  if (!s_mode.resolved) {
    const char* mode = getenv("VARLUNE_EXECUTION_MODE");
    const char* floor = getenv("VARLUNE_FORCE_FLOOR");
    // An empty value counts as unset for both variables. A floor value that starts with 0 is
    // accepted too, so "0" continues while "1" exits.
    if ((mode && mode[0]) || (floor && floor[0] && floor[0] != '0')) {
      fprintf(stderr,
              "[execution_mode] runtime execution overrides are retired; build VARLUNE_ENGINE_PATH=lle or "
              "qa-stop explicitly\n");
      fflush(stderr);
      exit(2);
    }
    fprintf(stderr,
            "[execution_mode] path=%s build_profile=%s debug_rings=%d interpreter_fallback=linked optimized=%s "
            "publishes=%s registered=%u\n",
            "hle", "quick", 0, "allowed", "optimized", s_mode.count);
    uint32_t listed = s_mode.count < kStoredNames ? s_mode.count : kStoredNames;
    for (uint32_t i = 0; i < listed; ++i)
      fprintf(stderr, "[execution_mode]   optimization[%u]=%s\n", i, s_mode.names[i]);
    s_mode.resolved = true;
  }
  return 1;
}

const char* varlune_execution_mode_name(int mode) {
  switch (mode) {
    case 1: return "on";
    case 2: return "qa-stop";
    case 3: return "verify";
    case 4: return "auto";
    default: return "off";
  }
}

bool varlune_execution_optimized_allowed(int mode) { return mode != 0; }
bool varlune_execution_publishes_floor(int mode) { return mode == 0 || mode == 3; }
bool varlune_execution_fallback_is_failure() { return false; }

void varlune_execution_register_optimization(const char* name) {
  if (!name || !name[0]) return;
  // Past 32 names only the count grows, so listings must clamp to the array. The pointer is
  // stored, not the text, so the string must outlive the record.
  if (s_mode.count < kStoredNames) s_mode.names[s_mode.count] = name;
  ++s_mode.count;
  fprintf(stderr, "[execution_mode] registered optimization: %s\n", name);
}

uint32_t varlune_execution_optimization_count() { return s_mode.count; }

uint32_t varlune_execution_note_fallback(const char* name) {
  uint32_t total = ++s_mode.fallbacks;
  // Totals 1 to 8 are logged, then 256, 512 and so on, which keeps a frequent fallback from
  // flooding stderr.
  if (total <= 8 || total % 256 == 0)
    fprintf(stderr, "[execution_mode] FALLBACK to floor: %s (total %u)\n", name ? name : "(unnamed)", total);
  return total;
}

uint32_t varlune_execution_fallback_count() { return s_mode.fallbacks; }

void varlune_execution_reset_for_tests() { s_mode = ExecutionMode{}; }
