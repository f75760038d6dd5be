// Raster record and replay: per field, the PPU state at the field's start and
// every register write with its line, so that a finished frame can be drawn
// with the values each line was displayed with.
#pragma once
#include <cstddef>
#include <cstdint>

struct Ppu;
struct RtlStateStream;

struct PpuRasterEntry {
  uint16_t field_line;  // 0..261
  uint16_t reg;         // register word, +0x1000 when VRAM was busy
  uint8_t value;
  uint8_t pad;
};
static_assert(sizeof(PpuRasterEntry) == 6);

constexpr uint32_t kPpuRasterPictureSize = 67620;
constexpr uint32_t kPpuRasterFieldSize = 460848;
constexpr uint32_t kPpuRasterStateSize = 921720;
constexpr int kPpuRasterEntries = 65536;

// Beam line 0..224 is field line 37..261; 225..261 is 0..36.
int ppu_rasterFieldLine(int beam_line);

// Arm recording in register mode (registers only) or picture mode (with memories).
void ppu_rasterBegin(Ppu* ppu);
void ppu_rasterBeginPicture(Ppu* ppu);
// Start of vertical blank: switches the recording field.
void ppu_rasterFieldBoundary();
// Offers one entry to the recording field (it applies its own taking rules).
void ppu_rasterRecord(uint16_t reg_word, int beam_line, uint8_t value);
bool ppu_rasterReplayReady();
// Drawing a recorded field: Begin, ApplyLine before each line, End.
void ppu_rasterRenderBegin(Ppu* ppu);
void ppu_rasterApplyLine(Ppu* ppu, int beam_line);
void ppu_rasterRenderEnd(Ppu* ppu);
bool ppu_rasterTakeHdmaen(uint8_t* out);
// Machine reset: disarms recording.
void ppu_rasterReset();

uint32_t ppu_rasterStateSize();
bool ppu_rasterStateValid(const uint8_t* buffer, size_t length);
bool ppu_rasterStateSave(RtlStateStream* stream);
bool ppu_rasterStateLoad(RtlStateStream* stream);
// JSON text into `buffer` (always a closed object, never past `size`); returns its length.
int ppu_rasterDebugDump(char* buffer, size_t size);
