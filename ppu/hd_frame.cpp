#include "ppu/hd_frame.h"

// Neutral until the HD frame records land: nothing can create a frame yet.
void SnesHdFrameDestroy(SnesHdFrame* frame) {}
