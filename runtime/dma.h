// DMA and HDMA unit. Neutral until DMA lands.
#pragma once
#include <cstdint>

#include "runtime/state_stream.h"

struct Snes;

struct Dma {
  Snes* snes;
};

Dma* dma_init(Snes* snes);
void dma_free(Dma* dma);
void dma_reset(Dma* dma);
void dma_saveload(Dma* dma, RtlStateStream* stream);
