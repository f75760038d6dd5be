// Audio resampler state. The block producer lands with the audio output.
#pragma once

// Phase 0, smoothed fill unknown, not primed, fade-in armed, fade-out 64.
// Audio lock held.
void rtl_resampler_restart_locked();
