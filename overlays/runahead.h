// Run-ahead hides input latency: each frame runs the real frame, keeps a
// rollback image, runs up to four more frames with the same input, shows the
// last of them and rolls the machine back, so the next real frame goes on
// from the true state. Hidden frames draw no pixels and their sound is dropped.
#pragma once
#include <cstdint>

constexpr int kRunAheadMaxFrames = 4;

// The host's frame capture: `shown` 1 captures the picture to present, 0 runs
// the game's draw step for a frame nobody sees.
using SnesRunAheadCapture = void (*)(void* context, int shown);

// Cleared when the game forbids run-ahead; frames then stay 0.
void snes_runahead_set_supported(int supported);
// min(n, 4), 0 for n <= 0 or while unsupported; a change is printed.
void snes_runahead_set_frames(int n);
int snes_runahead_frames();
void snes_runahead_set_capture(SnesRunAheadCapture capture, void* context);
// VARLUNE_RUNAHEAD, when set and not empty, overrides the count.
void snes_runahead_configure();
// Non-zero while run-ahead runs with more than 0 frames and a machine exists.
int snes_runahead_active();
void snes_runahead_shutdown();
// 1 when the frame was run here (with or without speculation), 0 when the
// caller must run it with RtlRunFrame.
int snes_runahead_run_frame(uint32_t input);
