#include "ppu/ppu.h"

#include <cstring>
#include <new>

Ppu* g_ppu = nullptr;
PpuBeamHook g_ppu_beam_hook = nullptr;
PpuLatchPositionHook g_ppu_latch_position_hook = nullptr;

Ppu* ppu_init() { return new (std::nothrow) Ppu{}; }
void ppu_free(Ppu* ppu) { delete ppu; }
void ppu_reset(Ppu* ppu) {
  if (ppu) memset(ppu, 0, sizeof(*ppu));
}

void ppu_saveload(Ppu* ppu, RtlStateStream* stream) {
  char magic[4] = {'P', 'P', 'U', '0'};
  uint32_t length = kPpuChunkPayload;
  rtl_sl(stream, magic, 4);
  rtl_sl(stream, &length, 4);
  rtl_sl(stream, ppu->chunk, sizeof(ppu->chunk));
}

void ppu_rb_residue_get(const Ppu* ppu, uint8_t out[kPpuRbResidueSize]) {
  memcpy(out, ppu->residue, kPpuRbResidueSize);
}
void ppu_rb_residue_set(Ppu* ppu, const uint8_t in[kPpuRbResidueSize]) {
  memcpy(ppu->residue, in, kPpuRbResidueSize);
}

void ppu_rasterReset() {}
