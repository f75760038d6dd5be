// MSU-1 audio and data. Neutral until it lands.
#pragma once
#include <cstdint>

// Resets the MSU-1 for a newly registered game; its result is the registration's.
int msu1_init();
bool msu1_enabled();
uint8_t msu1_read(uint16_t address);
void msu1_write(uint16_t address, uint8_t value);
