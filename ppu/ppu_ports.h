// The PPU's B-bus ports $2100-$213F.
#pragma once
#include <cstdint>

struct Ppu;

// Who is accessing the ports: 0 CPU, 1 DMA, 2 HDMA, 3 raster replay.
enum : uint8_t { kPpuSrcCpu = 0, kPpuSrcDma = 1, kPpuSrcHdma = 2, kPpuSrcReplay = 3 };
extern uint8_t g_ppu_wlog_src;

// Beam position of the access to `reg`: master clocks into the line and the
// line; false when the position is unknown.
using PpuBeamHook = bool (*)(uint16_t reg, uint16_t* h, uint16_t* line);
// The H and V counters that a $2137 read latches.
using PpuLatchPositionHook = void (*)(uint16_t* h, uint16_t* v);
extern PpuBeamHook g_ppu_beam_hook;
extern PpuLatchPositionHook g_ppu_latch_position_hook;

using PpuVramWriteLogHook = void (*)(uint16_t byte_address, uint8_t value);

// VRAM-busy answer of the entry being replayed; set by raster replay.
extern uint8_t s_replay_vram_busy;

void ppu_write(Ppu* ppu, uint8_t adr, uint8_t val);
uint8_t ppu_read(Ppu* ppu, uint8_t adr);
bool ppu_reg_drives_bus(uint8_t adr);

uint16_t ppu_getVramRemap(const Ppu* ppu);
bool ppu_vramBusy(const Ppu* ppu, uint8_t adr);
inline bool ppu_vramWritable(const Ppu* ppu, uint8_t adr) { return !ppu_vramBusy(ppu, adr); }
bool ppu_cgram15On();
void ppu_set_vram_write_log_hook(PpuVramWriteLogHook hook);
int ppu_objTimeIndex(const Ppu* ppu, int line, int steps, int previous);
