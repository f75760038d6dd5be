// HD Mode 7 capture: per-line records of the frames the PPU draws, so that a
// renderer can redraw their Mode 7 layer at a higher resolution. The host owns
// the capture; the capture owns its frames.
#pragma once
#include <cstdint>

#include "ppu/hd/hd_frame.h"

struct Ppu;
struct PpuRunList;

struct SnesHdCapture {
  Ppu* ppu;
  uint32_t lines;         // visible lines of a frame, 1..240
  SnesHdFrame* building;  // from the first Mode 7 line of a video frame to its last line
  SnesHdFrame* sealed;    // the last sealed frame
  uint32_t width;         // 256 + 2 x extra per side when the frame began
  uint32_t last_line;
  uint32_t sampling;      // 0 counts as 1
  uint8_t failed;
};

// Zeroed capture, or null.
SnesHdCapture* SnesHdCaptureCreate();
// Unbinds, drops both frames and frees; null is accepted.
void SnesHdCaptureDestroy(SnesHdCapture* capture);
// 1..4 is stored, other values are ignored.
void SnesHdCaptureSetSampling(SnesHdCapture* capture, uint32_t n);
// Binds the capture to a PPU for frames of `lines` visible lines (1..240); a
// null PPU unbinds. A PPU that holds another capture is refused.
bool SnesHdCaptureBind(SnesHdCapture* capture, Ppu* ppu, uint32_t lines);
// The last sealed frame or null; the capture keeps it.
SnesHdFrame* SnesHdCaptureFrame(SnesHdCapture* capture);
// Drops both frames; the binding, line count and sampling stay.
void SnesHdCaptureReset(SnesHdCapture* capture);

// Binds (or with null unbinds) a frame that every drawn line is captured into.
// Refused for a null PPU and for a sealed or failed frame.
bool PpuSetHdFrameCapture(Ppu* ppu, SnesHdFrame* frame);

// Called once per visible line after its pixels were drawn.
void SnesHdCaptureLine(SnesHdCapture* capture, Ppu* ppu, int line);
// Captures visible line `line` of the PPU's output, from column `first_column`,
// into record `index` of `frame`; false on failure.
bool SnesHdFrameCaptureLine(SnesHdFrame* frame, int index, Ppu* ppu, int line, int first_column, bool allow_overlay);
// ORs `bits` into mask[544 + x] for every x of every run whose window bit equals `inside`.
void PpuHdMarkWindow(uint8_t* mask, const PpuRunList& runs, uint8_t bits, bool inside);
// Mode 7 transform of a line from the registers M7A..M7VOFS (signed values, in
// the order of the record's registers), in texels.
void RiruDure7HdMakeTransform(SnesHdLineTransform* out, const double registers[8], uint8_t m7sel, int line);
