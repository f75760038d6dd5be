#include "runtime/dma.h"

#include <new>

Dma* dma_init(Snes* snes) {
  Dma* dma = new (std::nothrow) Dma{};
  if (dma) dma->snes = snes;
  return dma;
}
void dma_free(Dma* dma) { delete dma; }
void dma_reset(Dma* dma) {}
void dma_saveload(Dma* dma, RtlStateStream* stream) {}
