/*
 * Gives 0 for B-bus reads and drops B-bus writes, whatever the address.
 */
#include "runtime/register_bus.h"

uint8_t snes_readBBus(Snes* snes, uint8_t address) { return 0; }
void snes_writeBBus(Snes* snes, uint8_t address, uint8_t value) {}
