/*
 * Defines the battery-RAM pointer and size; SnesInit fills both from the cartridge.
 */
#include "runtime/saves.h"

uint8_t* g_sram = nullptr;
uint32_t g_sram_size = 0;
