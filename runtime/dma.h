// DMA and HDMA unit. Neutral until DMA lands.
#pragma once
#include <cstdint>

#include "runtime/state_stream.h"

struct Snes;

// One channel, $43x0-$43xF; this byte layout is also the snapshot layout.
struct DmaChannel {
  uint8_t b_address;
  uint8_t reserved1;
  uint16_t a_address;
  uint8_t a_bank;
  uint8_t reserved5;
  uint16_t size;
  uint8_t indirect_bank;
  uint8_t reserved9;
  uint16_t table_address;
  uint8_t line_counter;
  uint8_t spare_byte;
  uint8_t dma_enabled;
  uint8_t hdma_enabled;
  uint8_t mode;
  uint8_t fixed;
  uint8_t decrement;
  uint8_t indirect;
  uint8_t from_b;
  uint8_t spare_bit;
  uint8_t do_transfer;
  uint8_t terminated;
  uint8_t unit_index;
  uint8_t reserved25;
};
static_assert(sizeof(DmaChannel) == 26);

struct Dma {
  Snes* snes;
  uint8_t hdma_init_pending;
  DmaChannel channels[8];
  uint32_t dma_wait;
  uint8_t dma_active;
};

// Receives the master clocks that a timed transfer spends.
using DmaChargeFn = void (*)(Snes* snes, uint32_t clocks);

Dma* dma_init(Snes* snes);
void dma_free(Dma* dma);
void dma_reset(Dma* dma);
void dma_saveload(Dma* dma, RtlStateStream* stream);

uint8_t dma_read(Dma* dma, uint16_t address);
void dma_write(Dma* dma, uint16_t address, uint8_t value);
void dma_startDma(Dma* dma, uint8_t value, bool hdma);
void dma_runDmaTimed(Dma* dma, DmaChargeFn charge);
uint32_t dma_initHdmaWork(Dma* dma);
uint32_t dma_initHdmaWithClocks(Dma* dma);
uint32_t dma_doHdmaWork(Dma* dma);
