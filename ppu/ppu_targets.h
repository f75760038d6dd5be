// Drawing targets, line jobs, frame hooks and the register write log.
#pragma once
#include <cstdint>

struct Ppu;
using PpuLineEnhancer = void (*)(Ppu* ppu, int line, int screen, void* user);

// ANDed with TM and TS by every renderer: bits 0-3 BG1-BG4, bit 4 sprites.
extern uint8_t g_snes_ppu_dbg_layer_mask;

// Binding (host side).
void PpuBeginDrawing(Ppu* ppu, uint32_t* pixels, uint32_t pitch, uint32_t flags);
void PpuSetWidescreenLineEnhancer(Ppu* ppu, PpuLineEnhancer callback, void* user);
bool PpuBindHiresSurface(Ppu* ppu, uint32_t* pixels, uint32_t pitch);
bool PpuHiresLine(const Ppu* ppu, int line);
bool PpuHiresFrame(const Ppu* ppu);
// With a hi-res surface bound: 0 when the last drawn frame was not
// interlaced; else which rows of a picture woven from two fields its lines
// are (1 the even rows, 2 the odd ones).
int PpuInterlaceRows(const Ppu* ppu);
bool PpuBindOverlaySurface(Ppu* ppu, int slot, uint32_t* pixels, uint32_t pitch);
bool PpuSetOverlayCapture(Ppu* ppu, int slot, int x, int y, int width, int height, int exclusive);
bool PpuSetOverlayOamRange(Ppu* ppu, int first, int count);
void PpuClearOverlayCaptures(Ppu* ppu);
void PpuClearOverlayBindings(Ppu* ppu);
void PpuWriteOverlayRenderLine(Ppu* ppu, int slot, int line);

// Line jobs.
void PpuRunLineJob(Ppu* ppu, int line, bool draw, bool live);
void ppu_runLine(Ppu* ppu, int line);
void ppu_runLineState(Ppu* ppu, int line);
void ppu_drawCapturedLine(Ppu* ppu, int line, bool draw);
void ppu_drawInspectionLine(Ppu* ppu, int line, bool draw);
void PpuDrawDetachedLine(Ppu* ppu, int line);
void ppu_renderRasterLine(Ppu* ppu, int line);
// Start-of-frame work of line 0 (also replayed from the raster record).
void ppu_lineZeroWork(Ppu* ppu);
// Rebuilds the mosaic table when the mosaic size changed.
void ppu_updateMosaicTable(Ppu* ppu);

// Frame hooks (beam).
void ppu_checkOverscan(Ppu* ppu);
void ppu_handleVblank(Ppu* ppu);

// Register write log.
struct PpuWlogEntry {
  uint32_t frame;
  uint16_t line;  // 0xFFFF: vertical blank before the frame
  uint16_t reg;
  uint8_t value;
  uint8_t source;
  uint8_t pad[2];
};
static_assert(sizeof(PpuWlogEntry) == 12);
constexpr uint32_t kPpuWlogCapacity = 131072;

void ppu_wlog_note_reg(uint16_t reg, uint8_t value);
uint16_t ppu_wlog_position(uint32_t* frame, uint16_t* line);
int ppu_wlog_collect(uint32_t frame, PpuWlogEntry* entries, int capacity, uint8_t* lost);
