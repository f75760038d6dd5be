// HD Mode 7 capture: per-line records of the frames the PPU draws, owned by the host.
#pragma once
#include <cstdint>

struct Ppu;
struct SnesHdFrame;

struct SnesHdCapture {
  Ppu* ppu;
  uint32_t lines;
  SnesHdFrame* building;
  SnesHdFrame* sealed;
  uint32_t width;
  uint32_t last_line;
  uint32_t sampling;
  uint8_t failed;
};

// Drops both frames; the binding, line count and sampling stay.
void SnesHdCaptureReset(SnesHdCapture* capture);
// Captures visible line `line` into record `index` of `frame`; false on failure.
bool SnesHdFrameCaptureLine(SnesHdFrame* frame, int index, Ppu* ppu, int line, int first_column, bool allow_overlay);
// Called once per visible line after its pixels were drawn.
void SnesHdCaptureLine(SnesHdCapture* capture, Ppu* ppu, int line);
