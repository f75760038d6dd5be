#include "audio/msu1.h"

int msu1_init() { return 0; }
bool msu1_enabled() { return false; }
uint8_t msu1_read(uint16_t address) { return 0; }
void msu1_write(uint16_t address, uint8_t value) {}
