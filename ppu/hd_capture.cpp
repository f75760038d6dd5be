#include "ppu/hd_capture.h"

#include "ppu/hd_frame.h"

void SnesHdCaptureReset(SnesHdCapture* capture) {
  if (!capture) return;
  SnesHdFrameDestroy(capture->building);
  SnesHdFrameDestroy(capture->sealed);
  capture->building = nullptr;
  capture->sealed = nullptr;
  capture->last_line = 0;
  capture->failed = 0;
}

// Neutral until the HD capture lands.
void SnesHdCaptureLine(SnesHdCapture* capture, Ppu* ppu, int line) {}

// Neutral until the HD frame records land: nothing is captured.
bool SnesHdFrameCaptureLine(SnesHdFrame* frame, int index, Ppu* ppu, int line, int first_column, bool allow_overlay) {
  return false;
}
