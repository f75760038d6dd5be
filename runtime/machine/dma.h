// DMA and HDMA unit: the eight channels of $4300-$437F, general-purpose DMA
// ($420B) and HDMA ($420C, initialised at field start and run once per
// visible line). Every byte moves over the machine's buses, one at a time.
#pragma once
#include <cstdint>

#include "runtime/state/state_stream.h"

struct Snes;

// One channel, $43x0-$43xF; this byte layout is also the snapshot layout.
struct DmaChannel {
  uint8_t b_address;
  uint8_t reserved1;
  uint16_t a_address;
  uint8_t a_bank;
  uint8_t reserved5;
  uint16_t size;  // HDMA: the indirect address
  uint8_t indirect_bank;
  uint8_t reserved9;
  uint16_t table_address;
  uint8_t line_counter;
  uint8_t spare_byte;  // $43xB and $43xF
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
  uint8_t hdma_init_pending;  // bit n: channel n still needs its table initialised
  DmaChannel channels[8];
  uint32_t dma_wait;
  uint8_t dma_active;
};

// Receives the master clocks that a timed transfer spends.
using DmaChargeFn = void (*)(Snes* snes, uint32_t clocks);
using DmaVramNotifyHook = int (*)(uint8_t bank, uint16_t address, uint16_t vram_address, uint16_t size);
using DmaOamXyNotifyHook = void (*)(uint8_t bank, uint16_t address, uint8_t sprite);

void dma_set_vram_notify_hook(DmaVramNotifyHook hook);
void dma_set_oam_xy_notify_hook(DmaOamXyNotifyHook hook);

Dma* dma_init(Snes* snes);
void dma_free(Dma* dma);
void dma_reset(Dma* dma);
void dma_saveload(Dma* dma, RtlStateStream* stream);

uint8_t dma_read(Dma* dma, uint16_t address);
void dma_write(Dma* dma, uint16_t address, uint8_t value);

void dma_startDma(Dma* dma, uint8_t value, bool hdma);
void dma_runDmaTimed(Dma* dma, DmaChargeFn charge);
void dma_cycle(Dma* dma);
void dma_doDma(Dma* dma);
// Serves one byte of the lowest enabled channel; `last_channel` (may be
// null) holds the channel served before, -1 for none.
void dma_transferNextByte(Dma* dma, DmaChargeFn charge, int* last_channel);
void dma_transferByte(Dma* dma, uint16_t address, uint8_t bank, uint8_t b_address, bool from_b, int channel);

uint32_t dma_hdmaLoadDescriptor(Dma* dma, int channel, bool at_init);
void dma_initHdma(Dma* dma);
uint32_t dma_initHdmaWork(Dma* dma);
uint32_t dma_initHdmaWithClocks(Dma* dma);
void dma_doHdma(Dma* dma);
uint32_t dma_doHdmaWork(Dma* dma);
uint32_t dma_doHdmaWithClocks(Dma* dma);
void dma_primeHdmaFirstLine(Dma* dma);
uint32_t dma_hdmaMasterEstimate(const Dma* dma);

uint8_t dma_hdma_pending_init_get(const Dma* dma);
void dma_hdma_pending_init_set(Dma* dma, uint8_t bits);
bool dma_source_is_offmap(uint8_t cart_type, bool from_b, uint8_t bank, uint16_t address);
