// Interpreter bridge: bus callbacks and access timing. Neutral until the
// bridge lands; only the access-lead query and its timing state exist.
#pragma once
#include <cstdint>

extern int s_interp_bus_timing_active;
extern uint16_t s_access_adr;
extern int s_access_lead_lo;
extern int s_access_lead_hi;

// Master clocks from the start of the current instruction to its access of
// `address`, or `fallback` when no timed access matches.
int interp_bridge_access_lead(uint32_t address, int fallback);
