// Super FX enhancements that re-run a job on a private copy of the chip and
// its RAM, never disturbing the live chip: the widescreen replay redraws the
// job into a wider 8-bit frame with widened clipping bounds, the presentation
// replay hands a copy taken at a chosen job start to the host. Every
// operation does nothing unless its mode is selected.
#pragma once
#include <cstdint>

#include "chips/superfx/superfx.h"

// Runs at the chosen job start with the live chip and the RAM copy; its
// result decides whether the copy is replayed after the live job stops.
using SuperFxReplayStartFn = bool (*)(void* user_data, SuperFx* live, uint8_t* ram_copy);
// Runs after the replay with the copy, or null when it never stopped.
using SuperFxReplayDoneFn = void (*)(void* user_data, SuperFx* copy);

struct SuperFxPresentationReplay {
  SuperFx copy;
  uint8_t* ram;
  uint8_t bank;
  uint16_t pc;
  uint8_t result;
  uint8_t pending;
  SuperFxReplayStartFn start;
  SuperFxReplayDoneFn done;
  void* user_data;
};

constexpr uint32_t kSuperFxWideFrameWidth = 800;
constexpr uint32_t kSuperFxWideFrameHeight = 192;
constexpr uint32_t kSuperFxWideFrameBytes = kSuperFxWideFrameWidth * kSuperFxWideFrameHeight;
constexpr uint16_t kSuperFxWideMaxExtra = 288;
constexpr uint32_t kSuperFxReplayStepGuard = 20000000;

// 0 off, 1 widescreen, 2 presentation replay; 3 and above mean 0.
void superfx_set_enhancement_mode(SuperFx* sfx, uint32_t mode);
uint32_t superfx_get_enhancement_mode(const SuperFx* sfx);

void superfx_set_widescreen(SuperFx* sfx, uint16_t extra, uint8_t bank, uint16_t pc, uint16_t left_offset,
                            uint16_t right_offset, uint8_t height);
void superfx_set_widescreen_replay_zero_words(SuperFx* sfx, const uint16_t* addresses, uint32_t count);
void superfx_latch_widescreen_frame(SuperFx* sfx);
bool superfx_get_widescreen_frame(const SuperFx* sfx, const uint8_t** pixels_out, const uint8_t** coverage_out,
                                  uint16_t* width_out, uint8_t* height_out);

bool superfx_set_presentation_replay(SuperFx* sfx, uint8_t bank, uint16_t pc, SuperFxReplayStartFn start,
                                     SuperFxReplayDoneFn done, void* user_data);

// Runs a copy of `src` on `ram_copy` in `dst` (caller's storage, never passed
// to superfx_destroy) until it stops, with temporary PC hooks. True when it
// stopped.
bool superfx_replay_snapshot(const SuperFx* src, uint8_t* ram_copy, SuperFx* dst);
bool superfx_replay_snapshot_with_hooks(const SuperFx* src, uint8_t* ram_copy, SuperFx* dst,
                                        const SuperFxPcHook* hooks, uint32_t count);

// Called by the chip.
void superfx_replay_job_started(SuperFx* sfx);
void superfx_replay_job_stopped(SuperFx* sfx);
void superfx_replay_serve(SuperFx* sfx);
void superfx_replay_plot(SuperFx* sfx, uint16_t x, uint8_t y);
uint8_t superfx_replay_rpix(const SuperFx* sfx, uint16_t x, uint8_t y);
void superfx_replay_free(SuperFx* sfx);
