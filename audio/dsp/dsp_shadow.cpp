/*
 * Recomputes the dry mix in floating point for each sample, compares its level with the hardware
 * mix and picks which of the two is heard. dsp_shadow_process builds the shadow sample from the
 * voices and hands both to shadow_verifier_judge, which smooths their magnitudes and keeps one
 * entry per 64 calls. When 1,024 entries are in, judge_window scores them and updates the verified
 * flag, read for the same sample, and the gain, read from the next one on. The caller of
 * dsp_shadow_create owns the verifier and gives it back to dsp_shadow_free.
 */
#include "audio/dsp/dsp_shadow.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "audio/dsp/dsp.h"

namespace {

constexpr float kFollow = 0.0075f;
constexpr uint32_t kMaxLag = 56;  // entries; lags 0, 2, ..., 56
// 1,024 - 56 = 968 pairs at each lag, so scores for different lags rest on the same hardware
// entries. Shadow indices run from 56 - lag to 1,023 - lag and stay inside the history.
constexpr uint32_t kPairs = kShadowHistory - kMaxLag;

// Pearson correlation of hardware entries kMaxLag.. with shadow entries
// kMaxLag - lag.. on one channel; false when either side is flat.
bool correlation(const ShadowVerifier& v, uint32_t lag, int ch, double* out) {
  double mx = 0, my = 0;
  for (uint32_t i = 0; i < kPairs; ++i) {
    mx += v.hw_hist[kMaxLag + i][ch];
    my += v.sh_hist[kMaxLag - lag + i][ch];
  }
  mx /= kPairs;
  my /= kPairs;
  double sxx = 0, syy = 0, sxy = 0;
  for (uint32_t i = 0; i < kPairs; ++i) {
    const double x = v.hw_hist[kMaxLag + i][ch] - mx;
    const double y = v.sh_hist[kMaxLag - lag + i][ch] - my;
    sxx += x * x;
    syy += y * y;
    sxy += x * y;
  }
  // Without this a flat side would make the square root zero and the division meaningless. *out is
  // left unset then.
  if (sxx <= 1e-12 || syy <= 1e-12) return false;
  *out = sxy / std::sqrt(sxx * syy);
  return true;
}

// The best match of the shadow envelope against the hardware one over small
// delays of the shadow; 1 when the hardware level does not move at all.
double best_correlation(const ShadowVerifier& v, double mean_l, double mean_r) {
  double variance = 0;
  for (uint32_t i = 0; i < kShadowHistory; ++i) {
    const double l = v.hw_hist[i][0] - mean_l, r = v.hw_hist[i][1] - mean_r;
    variance += l * l + r * r;
  }
  // A steady level has no shape to compare, so the level ratio alone decides the window.
  if (variance / (2.0 * kShadowHistory) <= 1e-10) return 1.0;
  double best = 0;
  bool any = false;
  for (uint32_t lag = 0; lag <= kMaxLag; lag += 2) {
    double sum = 0, c = 0;
    int channels = 0;
    for (int ch = 0; ch < 2; ++ch) {
      if (correlation(v, lag, ch, &c)) {
        sum += c;
        ++channels;
      }
    }
    // With one flat channel the other is scored alone; with both flat the lag does not count.
    if (!channels) continue;
    const double value = sum / channels;
    // The flag lets a negative first score replace the initial 0, so an opposed shape is reported
    // as negative.
    if (!any || value > best) best = value;
    any = true;
  }
  return any ? best : 0.0;
}

// Returns 0 for a window that is too quiet or was spent on calibration, and such a window leaves
// the streak as it was.
int judge_window(ShadowVerifier& v) {
  double hl = 0, hr = 0, sl = 0, sr = 0;
  for (uint32_t i = 0; i < kShadowHistory; ++i) {
    hl += v.hw_hist[i][0];
    hr += v.hw_hist[i][1];
    sl += v.sh_hist[i][0];
    sr += v.sh_hist[i][1];
  }
  const double level = (hl + hr) / (2.0 * kShadowHistory);
  if (level < 0.002) return 0;  // too quiet to tell
  const double ratio = (sl + sr) / (2.0 * kShadowHistory) / level;
  const double d = best_correlation(v, hl / kShadowHistory, hr / kShadowHistory);
  v.last_correlation = float(d);
  v.last_ratio = float(ratio);

  // Calibration: a shadow that follows the shape at a steady other level.
  if (!v.calibrated && v.calib_count <= 5 && d >= 0.7 && ratio >= 0.2 && ratio <= 5.0 &&
      (ratio < 0.85 || ratio > 1.15)) {
    // The last three ratios are kept, and at most six are ever taken. From the third on they must
    // lie within 10% of their mean: 0.50, 0.52 and 0.48 average 0.50, so a gain of 1 becomes 1 /
    // 0.50 = 2.
    v.calib[v.calib_count % 3] = float(ratio);
    ++v.calib_count;
    if (v.calib_count >= 3) {
      const double a = (double(v.calib[0]) + v.calib[1] + v.calib[2]) / 3.0;
      bool agree = true;
      for (float c : v.calib) agree = agree && std::fabs(c - a) <= 0.1 * a;
      if (agree) {
        v.gain = std::clamp(float(v.gain / a), 0.25f, 4.0f);
        v.calibrated = true;
        v.bad = 0;
      }
    }
    return 0;
  }

  const bool level_ok = ratio >= 0.55 && ratio <= 1.6;
  const bool good = d >= 0.5 && level_ok;
  v.level_only = level_ok && d < 0.5;
  if (v.verified) {
    if (good) {
      // A good window cancels one bad one: bad, bad, good, bad counts 1, 2, 1, 2 and stays
      // verified, and one more bad window reverts to the hardware mix.
      if (v.bad) --v.bad;
    } else if (++v.bad >= 3) {
      snprintf(v.message, sizeof v.message,
               "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)", d, ratio);
      v.verified = false;
      v.streak = 0;
      v.bad = 0;
      // Each degradation doubles the run of good windows asked for: 1, 2, 4, 8, then 16 at most.
      v.needed = std::min(2 * v.needed, kShadowMaxNeeded);
      ++v.degradations;
    }
  } else if (good) {
    if (++v.streak >= v.needed) {
      v.verified = true;
      v.bad = 0;
    }
  } else {
    v.streak = 0;
  }
  return good ? 1 : 2;
}

// Catmull-Rom through p0..p2 with the fourth point p2 again, at a quarter scale.
inline float cubic(float p0, float p1, float p2, float t) {
  // The result is p1 / 2 at t = 0 and p2 / 2 at t = 1.
  return 0.25f * (2 * p1 + (p2 - p0) * t + (2 * p0 - 5 * p1 + 3 * p2) * t * t + (-p0 + 3 * p1 - 2 * p2) * t * t * t);
}

}  // namespace

void shadow_verifier_init(ShadowVerifier* v) {
  if (!v) return;
  memset(v, 0, sizeof *v);
  // With needed at 1 the first good window verifies. armed stays 0, so dsp_shadow_process does
  // nothing until dsp_shadow_create sets it.
  v->gain = 1.0f;
  v->needed = 1;
}

ShadowVerifier* dsp_shadow_create() {
  const char* value = getenv("VARLUNE_AUDIO_SHADOW");
  if (!value || strcmp(value, "0") == 0) return nullptr;
  ShadowVerifier* v = new (std::nothrow) ShadowVerifier;
  if (!v) return nullptr;
  shadow_verifier_init(v);
  v->armed = 1;
  static const bool announced = [] {
    fputs("[audio] SNES S-DSP shadow mixer ARMED (verified-enhancement; reverts to hardware mix on divergence)\n",
          stderr);
    return true;
  }();
  (void)announced;
  return v;
}

void dsp_shadow_free(ShadowVerifier* v) { delete v; }

int shadow_verifier_judge(ShadowVerifier* v, float hl, float hr, float sl, float sr) {
  if (!v) return 0;
  v->hw_l += (std::fabs(hl) - v->hw_l) * kFollow;
  v->hw_r += (std::fabs(hr) - v->hw_r) * kFollow;
  v->sh_l += (std::fabs(sl) - v->sh_l) * kFollow;
  v->sh_r += (std::fabs(sr) - v->sh_r) * kFollow;
  if (++v->decimate < kShadowDecimate) return 0;
  v->decimate = 0;
  // An out-of-range slot starts the window over instead of writing past the histories.
  const uint32_t slot = v->slot < kShadowHistory ? v->slot : 0;
  v->hw_hist[slot][0] = v->hw_l;
  v->hw_hist[slot][1] = v->hw_r;
  v->sh_hist[slot][0] = v->sh_l;
  v->sh_hist[slot][1] = v->sh_r;
  v->slot = slot + 1;
  if (v->slot < kShadowHistory) return 0;
  v->slot = 0;
  return judge_window(*v);
}

void dsp_shadow_process(ShadowVerifier* v, const Dsp* d, int l, int r, int* out_l, int* out_r) {
  // The hardware values go out first, so an early return leaves them in place.
  if (out_l) *out_l = l;
  if (out_r) *out_r = r;
  if (!v || !v->armed || !d) return;

  float sl = 0, sr = 0;
  for (const DspVoice& x : d->voice) {
    if (!x.envelope) continue;  // adds nothing
    float s;
    if (x.noise_on) {
      s = d->noise;
    } else {
      // For a pitch_counter of $2A80, i is 2 and t is $A8 / 256 = 0.656, a point between
      // samples[4] and samples[5].
      const int i = x.pitch_counter >> 12;
      const float t = float((x.pitch_counter >> 4) & 0xFF) / 256.0f;
      s = cubic(x.samples[i + 1], x.samples[i + 2], x.samples[i + 3], t);
    }
    const float e = float(x.envelope) / 2048.0f * s;
    // Dividing by 64 makes up for the half scale of cubic.
    sl += float(x.vol_l) / 64.0f * e;
    sr += float(x.vol_r) / 64.0f * e;
  }
  // The gain goes in before the judgement, so later ratios measure the corrected level.
  sl *= float(d->mvol_l) / 128.0f * v->gain;
  sr *= float(d->mvol_r) / 128.0f * v->gain;

  shadow_verifier_judge(v, float(l) / 32768.0f, float(r) / 32768.0f, sl / 32768.0f, sr / 32768.0f);
  if (v->message[0]) {
    fprintf(stderr, "[audio] SNES S-DSP shadow DEGRADED: %s\n", v->message);
    v->message[0] = 0;
  }
  if (v->verified) {
    if (out_l) *out_l = int(std::clamp(sl, -32768.0f, 32767.0f));
    if (out_r) *out_r = int(std::clamp(sr, -32768.0f, 32767.0f));
  }
}

void dsp_shadow_verify_brr() {}
void dsp_shadow_verify_echo() {}
