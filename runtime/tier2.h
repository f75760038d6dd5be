// Tier-2 coverage capture. Neutral until it lands.
#pragma once

void tier2_capture_set_default_enabled(bool on);
void Tier2CoverageTick();
