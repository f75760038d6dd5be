// Battery saves. Neutral until saves land: the battery-RAM description.
#pragma once
#include <cstdint>

extern uint8_t* g_sram;
extern uint32_t g_sram_size;
