// Two in-place filters over 0x00RRGGBB frames on their way to the renderer:
// the frame blender (each frame mixed 50/50 with the one before, against
// games that flicker objects on alternate frames) and the flash guard (holds
// back large, rapidly reversing changes of the mean colour).
#pragma once
#include <cstdint>

struct OstrelFrameBlend;
struct OstrelFlashGuard;

struct OstrelFlashGuardStats {
  uint64_t frames_seen;
  uint64_t frames_limited;
  uint64_t flashes_detected;
  int32_t largest_mean_change;
  int32_t armed;  // 1 while the countdown after a flash runs
};

// Null when out of memory.
OstrelFrameBlend* ostrel_frame_blend_create();
void ostrel_frame_blend_destroy(OstrelFrameBlend* blend);
// Forgets the previous frame (after a reset, a rewind or a state load).
void ostrel_frame_blend_reset(OstrelFrameBlend* blend);
// Blends with the previous frame, then keeps this frame unblended as the
// previous one; 1 when a previous frame was there to blend with.
int ostrel_frame_blend_apply(OstrelFrameBlend* blend, uint32_t* pixels, int width, int height, int pitch);
// Blends without replacing the previous frame (the same emulated frame shown again).
int ostrel_frame_blend_apply_holding(OstrelFrameBlend* blend, uint32_t* pixels, int width, int height, int pitch);

// A guard with limit 12; null when out of memory.
OstrelFlashGuard* ostrel_flash_guard_create();
void ostrel_flash_guard_destroy(OstrelFlashGuard* guard);
// Limit clamped to 0..255; 0 switches the guard off.
void ostrel_flash_guard_set_limit(OstrelFlashGuard* guard, int limit);
int ostrel_flash_guard_get_limit(const OstrelFlashGuard* guard);
// Forgets the previous frame and the flash state; the statistics stay.
void ostrel_flash_guard_reset(OstrelFlashGuard* guard);
// Measures the frame and limits it in place when it jumps too far; 1 when changed.
int ostrel_flash_guard_apply(OstrelFlashGuard* guard, uint32_t* pixels, int width, int height, int pitch);
// All zero for a null guard.
void ostrel_flash_guard_get_stats(const OstrelFlashGuard* guard, OstrelFlashGuardStats* stats);

// Tests: false keeps the guard to its baseline vector form (x86-64).
void ostrel_flash_guard_allow_avx2_for_test(bool allow);
