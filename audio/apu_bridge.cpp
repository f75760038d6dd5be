/*
 * Keeps the APU's time in step with the CPU at frame boundaries. rtl_apu_frame_start stamps the
 * frame's master clock; rtl_apu_frame_boundary turns the clocks elapsed since then into a guest
 * period when extended timing is on, then runs the APU under the audio lock. That run follows
 * either the master clock or a guest-cycle target reached in short slices. The environment picks
 * the mode on first use, and RtlApuUseMasterClock can override it.
 */
#include "audio/apu_bridge.h"

#include <cstdio>
#include <cstdlib>

#include "audio/apu.h"
#include "audio/audio_trace.h"
#include "host/audio_lock.h"
#include "platform/clock.h"
#include "runtime/state/guest_call.h"
#include "runtime/rtl.h"
#include "runtime/machine/snes.h"

ApuFrameClock g_apu_frame_clock = {};
uint8_t g_apu_frame_time_valid = 0;
uint64_t g_apu_frame_start_master = 0;
uint8_t g_extended_frame_timing = 0;
uint64_t g_apu_last_sync_master = 0;
uint64_t g_apu_last_sync_cycles = 0;
uint64_t g_apu_pace_cycles_estimate = 0;
uint64_t g_main_cpu_cycles_estimate = 0;
int g_interp_apu_driving = 0;

// -1 until the environment has been read, then 0 or 1.
static int s_apu_master = -1;
static int32_t s_apu_lead = 0;
static bool s_apu_lead_from_env = false;
static int32_t s_apu_kr = 0;
static int32_t s_apu_kw = 0;
static uint64_t s_apu_boundary_ns = 0;
static uint64_t s_apu_boundary_calls = 0;

static constexpr uint64_t kMasterModeBoundaryBudget = 16777216;
static constexpr uint64_t kGuestSliceBudget = 17088;
static constexpr uint64_t kGuestRetryBudget = 1031488;

bool rtl_apu_master_clock() {
  if (s_apu_master < 0) {
    const char* mode = getenv("VARLUNE_APU_MASTER_CLOCK");
    // Master mode is the default; only a value starting with '0' turns it off.
    s_apu_master = (!mode || mode[0] != '0') ? 1 : 0;
    if (const char* lead = getenv("VARLUNE_APU_LEAD")) {
      s_apu_lead = int32_t(strtol(lead, nullptr, 10));
      s_apu_lead_from_env = true;
    }
    if (const char* kr = getenv("VARLUNE_APU_KR")) s_apu_kr = int32_t(strtol(kr, nullptr, 10));
    if (const char* kw = getenv("VARLUNE_APU_KW")) s_apu_kw = int32_t(strtol(kw, nullptr, 10));
  }
  return s_apu_master == 1;
}

void RtlApuUseMasterClock(bool on, int32_t lead) {
  // Reads the environment first. Otherwise a later first query would overwrite `on`, and a lead
  // set there would not yet be known to win over the argument.
  rtl_apu_master_clock();
  s_apu_master = on ? 1 : 0;
  if (!s_apu_lead_from_env) s_apu_lead = lead;
}

uint64_t rtl_cpu_master_now() { return g_cpu.master_clock; }

// The access conversion lands with the APU bridge; until then every access is seen now.
uint64_t rtl_apu_read_last() { return 0; }

bool rtl_apu_frame_timeline_active() { return g_apu_frame_time_valid != 0; }
void RtlEnableExtendedFrameTiming() { g_extended_frame_timing = 1; }
bool rtl_apu_extended_frame_timing() { return g_extended_frame_timing != 0; }
// Neutral until the port sync lands.
void rtl_sync_apu_to_cpu_locked() {}

double RtlLastFramePeriods() {
  if (!g_extended_frame_timing) return 1.0;
  // A period of one and a half kFrameApuCycles gives 1.5; a period of 0 falls through to the tests
  // below.
  if (g_apu_frame_clock.last_period) return double(g_apu_frame_clock.last_period) / double(kFrameApuCycles);
  if (g_apu_frame_time_valid && g_rtl_game_info && g_rtl_game_info->variable_frame) return 0.0;
  return 1.0;
}

void rtl_apu_perf_snapshot(uint64_t* ns, uint64_t* calls) {
  // Both totals stay 0 unless VARLUNE_PHASE_MS was set at the first frame boundary.
  if (ns) *ns = s_apu_boundary_ns;
  if (calls) *calls = s_apu_boundary_calls;
}

void rtl_apu_frame_start(uint64_t master) {
  g_apu_frame_start_master = master;
  g_apu_frame_clock.start_master = master;
  g_apu_frame_time_valid = 1;
  // The new frame starts where the last one ended, so guest time runs on without a gap.
  g_apu_frame_clock.start_guest = g_apu_frame_clock.end_guest;
}

static void guest_clock_boundary(Apu* apu) {
  // Either target is an absolute cycle count, not a length. The cast comes before the multiply so
  // that the product is formed in 64 bits.
  uint64_t target = g_extended_frame_timing ? g_apu_frame_clock.end_guest
                                            : uint64_t(snes_frame_counter) * kFrameApuCycles;
  audio_trace_set_producer(1);
  uint64_t before = apu->spc_cycles;
  bool reached = apu_runToGuestCycle(apu, target, kGuestSliceBudget);
  // Steps of 17,088 below 1,031,488 allow up to 61 retries after the first slice, then the sync
  // gives up.
  for (uint64_t spent = 0; !reached && spent < kGuestRetryBudget; spent += kGuestSliceBudget) {
    // Let the audio thread drain the ring between slices.
    RtlApuUnlock();
    RtlApuLock();
    reached = apu_runToGuestCycle(apu, target, kGuestSliceBudget);
  }
  audio_trace_on_guest_sync(1, apu->spc_cycles - before);
  audio_trace_set_producer(0);
  if (!reached) fprintf(stderr, "[apu] frame-boundary guest-clock sync timed out\n");
}

void rtl_apu_frame_boundary(bool variable_frame) {
  static const bool timed = getenv("VARLUNE_PHASE_MS") != nullptr;
  uint64_t t0 = timed ? platform_monotonic_ns() : 0;
  RtlApuLock();
  if (g_extended_frame_timing) {
    uint64_t now = rtl_cpu_master_now();
    // A clock at or behind the start counts as 0 elapsed; the unsigned subtraction would otherwise
    // wrap to a huge period.
    uint64_t e = now > g_apu_frame_clock.start_master ? now - g_apu_frame_clock.start_master : 0;
    uint64_t period = e * kFrameApuCycles / kFrameMasterClocks;
    // Fixed-rate frames last at least one nominal period, while longer ones keep their measured
    // length.
    if (!variable_frame && period < kFrameApuCycles) period = kFrameApuCycles;
    g_apu_frame_clock.last_period = period;
    // Measured from the frame's start, so a second boundary call in the same frame replaces the
    // end instead of adding to it.
    g_apu_frame_clock.end_guest = g_apu_frame_clock.start_guest + period;
  }
  Apu* apu = g_snes ? g_snes->apu : nullptr;
  if (apu) {
    if (rtl_apu_master_clock()) {
      if (!apu_runThroughCycle(apu, rtl_apu_read_last(), kMasterModeBoundaryBudget))
        fprintf(stderr, "[apu] frame-boundary master-clock sync timed out\n");
    } else {
      guest_clock_boundary(apu);
    }
  }
  RtlApuUnlock();
  if (timed) {
    s_apu_boundary_ns += platform_monotonic_ns() - t0;
    ++s_apu_boundary_calls;
  }
}

void rtl_apu_reset_pacing(uint64_t master) {
  // The timeline stays inactive until the next rtl_apu_frame_start, which then begins at guest
  // cycle 0. The chosen mode and lead survive the reset.
  g_apu_frame_time_valid = 0;
  g_apu_frame_clock = ApuFrameClock{};
  g_apu_frame_start_master = master;
  g_apu_last_sync_master = master;
  g_apu_last_sync_cycles = 0;
  g_apu_pace_cycles_estimate = 0;
  g_main_cpu_cycles_estimate = 0;
}

uint16_t s_apu_access_adr = 0;
bool s_apu_access_write = false;
int32_t s_apu_access_after = 0;
uint8_t rtl_cpu_open_bus() { return g_cpu.open_bus; }
uint8_t rtl_apu_port_observers_read(uint16_t address, uint8_t value) { return value; }
bool rtl_apu_port_observers_filter(uint16_t address, uint8_t value) { return false; }
void rtl_apu_port_write_locked(uint16_t address, uint8_t value) {}
