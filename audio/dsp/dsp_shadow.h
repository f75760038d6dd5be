// Shadow mixer: the S-DSP's eight-voice dry mix recomputed in floating point
// with cubic interpolation. It is heard only while level envelopes over windows
// of about two seconds show that it follows the hardware mix; on divergence the
// hardware mix comes back and the shadow needs more good windows to return.
// Off unless VARLUNE_AUDIO_SHADOW asks for it.
#pragma once
#include <cstdint>

struct Dsp;

constexpr uint32_t kShadowHistory = 1024;   // entries per window
constexpr uint32_t kShadowDecimate = 64;    // judgement calls per entry
constexpr uint32_t kShadowMaxNeeded = 16;

struct ShadowVerifier {
  float hw_l, hw_r, sh_l, sh_r;  // level followers
  float hw_hist[kShadowHistory][2];
  float sh_hist[kShadowHistory][2];
  uint32_t slot;      // entries filled in the current window
  uint32_t decimate;  // calls since the last entry
  uint32_t bad;       // net bad windows while verified
  float gain;         // calibration applied to the shadow mix
  bool calibrated;
  float calib[3];
  uint32_t calib_count;
  bool verified;    // the shadow mix is heard
  uint32_t needed;  // good windows in a row needed to verify
  uint32_t streak;
  uint64_t degradations;
  char message[160];  // pending degradation text
  float last_correlation, last_ratio;
  bool level_only;  // the last window's level matched but its shape did not
  int32_t armed;
};

// Reads VARLUNE_AUDIO_SHADOW: null when unset or "0" (or out of memory);
// otherwise an armed verifier, announced once per process.
ShadowVerifier* dsp_shadow_create();
void dsp_shadow_free(ShadowVerifier* verifier);
void shadow_verifier_init(ShadowVerifier* verifier);

// Once per sample with the hardware dry mix after master volume; the outputs
// are the hardware values unless the shadow mix is verified.
void dsp_shadow_process(ShadowVerifier* verifier, const Dsp* dsp, int l, int r, int* out_l, int* out_r);

// One judgement step on levels in units of full scale: 0 while no window was
// judged, 1 for a good window, 2 for a bad one.
int shadow_verifier_judge(ShadowVerifier* verifier, float hl, float hr, float sl, float sr);

// Checkers with nothing to check in this build.
void dsp_shadow_verify_brr();
void dsp_shadow_verify_echo();
