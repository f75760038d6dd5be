/*
 * Allocates and frees the DMA unit. Register access, transfers, reset and snapshots do nothing
 * here, and the read and HDMA clock functions return 0.
 */
#include "runtime/dma.h"

#include <new>

Dma* dma_init(Snes* snes) {
  // A failed allocation gives null instead of throwing; otherwise all fields start zeroed.
  Dma* dma = new (std::nothrow) Dma{};
  if (dma) dma->snes = snes;
  return dma;
}
void dma_free(Dma* dma) { delete dma; }
void dma_reset(Dma* dma) {}
void dma_saveload(Dma* dma, RtlStateStream* stream) {}

uint8_t dma_read(Dma* dma, uint16_t address) { return 0; }
void dma_write(Dma* dma, uint16_t address, uint8_t value) {}
void dma_startDma(Dma* dma, uint8_t value, bool hdma) {}
void dma_runDmaTimed(Dma* dma, DmaChargeFn charge) {}
uint32_t dma_initHdmaWork(Dma* dma) { return 0; }
uint32_t dma_initHdmaWithClocks(Dma* dma) { return 0; }
uint32_t dma_doHdmaWork(Dma* dma) { return 0; }
