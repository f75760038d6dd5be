// Register bus for translated code. Neutral until it lands: the ROM pointer.
#pragma once
#include <cstdint>

// Host pointer to the ROM byte at a 24-bit address.
uint8_t* RomPtr(uint32_t address24);
