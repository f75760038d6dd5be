// S-DD1 decompression chip: life cycle, registers and ROM mapping. Neutral
// until the S-DD1 lands: the bank registers stay at their power-on pages, it
// never decompresses and never answers the LoROM window.
#pragma once
#include <cstdint>

#include "runtime/state/state_stream.h"

struct Sdd1;

Sdd1* sdd1_create(uint8_t* rom, uint32_t rom_size);
void sdd1_reset(Sdd1* sdd1);
void sdd1_destroy(Sdd1* sdd1);
int sdd1_saveload(Sdd1* sdd1, RtlStateStream* stream);
void sdd1_sync();
uint8_t sdd1_read(Sdd1* sdd1, uint16_t address);
void sdd1_write(Sdd1* sdd1, uint16_t address, uint8_t value);
void sdd1_dma_channel_write(Sdd1* sdd1, uint16_t address, uint8_t value);
void sdd1_dma_init(Sdd1* sdd1, int channel, uint32_t address24, uint16_t size);
bool sdd1_dma_active(Sdd1* sdd1, int channel);
uint8_t sdd1_dma_get_byte(Sdd1* sdd1, int channel);
bool sdd1_cpu_read(Sdd1* sdd1, uint32_t address24, uint8_t* out);
uint8_t sdd1_mmc_read(Sdd1* sdd1, uint32_t address24);
// ROM offset through the bank mapping, or 0xFFFFFFFF beyond the ROM.
uint32_t sdd1_mmc_offset(Sdd1* sdd1, uint32_t address24);
// ROM offset of a LoROM access, or 0xFFFFFFFF where the chip does not answer.
uint32_t sdd1_lorom_window_offset(Sdd1* sdd1, uint8_t bank, uint16_t address);
