/*
 * Stores the default capture setting; the coverage tick does nothing.
 */
#include "runtime/tier2.h"

static bool s_default_enabled = false;

void tier2_capture_set_default_enabled(bool on) { s_default_enabled = on; }
void Tier2CoverageTick() {}
