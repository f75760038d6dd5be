// HD Mode 7 frame records.
#pragma once

struct SnesHdFrame;

// Frees the frame and everything it holds; null is accepted.
void SnesHdFrameDestroy(SnesHdFrame* frame);
