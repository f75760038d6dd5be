// SPC700. Neutral until the processor lands: its process-wide counters.
#pragma once
#include <cstdint>

uint64_t spc_interpreted_instructions();
uint64_t spc_interpreted_probe_instructions();
