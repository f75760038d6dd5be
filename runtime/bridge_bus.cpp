/*
 * Finds an access's lead by its low 16 address bits, ignoring the bank; a recorded address of 0
 * counts as none.
 */
#include "runtime/bridge_bus.h"

int s_interp_bus_timing_active = 0;
uint16_t s_access_adr = 0;
int s_access_lead_lo = 0;
int s_access_lead_hi = 0;

int interp_bridge_access_lead(uint32_t address, int fallback) {
  if (!s_interp_bus_timing_active || !s_access_adr) return fallback;
  uint16_t low = (uint16_t)address;
  if (low == s_access_adr) return s_access_lead_lo;
  if (low == (uint16_t)(s_access_adr + 1)) return s_access_lead_hi;
  return fallback;
}
