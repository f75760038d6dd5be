/*
 * Converts the CPU's master clock into SPC cycles and brings the APU to that point at CPU port
 * accesses and at frame ends. One of three timing modes applies, tested in this order: master
 * clock, frame timeline, catch-up budget. In the first two a port write is queued for its own
 * cycle, while in the last the APU is caught up and the latch written at once. Master-clock
 * targets share one offset, s_apu_spc_offset, which is moved when a target lands far from the
 * APU's present. Functions ending in _locked need the audio lock held; the frame boundary takes it
 * itself.
 */
#include "audio/apu/apu_bridge.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "audio/apu/apu.h"
#include "audio/audio_trace.h"
#include "audio/dsp/dsp.h"
#include "audio/apu/spc.h"
#include "audio/audio_lock.h"
#include "platform/clock.h"
#include "runtime/bridge/bridge_bus.h"
#include "runtime/machine/beam.h"
#include "runtime/machine/reg_bus.h"
#include "runtime/machine/snes.h"
#include "runtime/rtl.h"
#include "runtime/state/guest_call.h"
#include "runtime/service_hooks.h"

// While set, catch-up accounting adds no wall-clock allowance.
static bool s_runahead_configured = false;

void rtl_set_runahead_configured(bool on) { s_runahead_configured = on; }

ApuFrameClock g_apu_frame_clock = {};
uint8_t g_apu_frame_time_valid = 0;
uint64_t g_apu_frame_start_master = 0;
uint8_t g_extended_frame_timing = 0;
uint64_t g_apu_last_sync_master = 0;
uint64_t g_apu_last_sync_cycles = 0;
uint64_t g_apu_pace_cycles_estimate = 0;
uint64_t g_main_cpu_cycles_estimate = 0;
int g_interp_apu_driving = 0;

// -1 until the environment is read, then 0 or 1.
static int s_apu_master = -1;
static int32_t s_apu_lead = 0;
static bool s_apu_lead_from_env = false;
static int32_t s_apu_kr = 0;
static int32_t s_apu_kw = 0;
// Converted CPU cycle minus the APU's spc_cycles, as of the last re-anchoring; reads, writes and
// frame boundaries all subtract it.
static int64_t s_apu_spc_offset = 0;
static RtlCpuAccessClockHook s_cpu_access_clock = nullptr;
static double s_apu_touch_scale = -1.0;  // catch-up scale; negative until read
static uint32_t s_consumer_read_seen = 0;
static uint64_t s_consumer_change_ms = 0;
static uint64_t s_prev_account_ms = 0;
static constexpr int kObserverSlots = 8;
static RtlApuPortReadObserver s_apu_read_observers[kObserverSlots];
static int s_apu_read_observer_count = 0;
static RtlApuPortWriteObserver s_apu_port_observers[kObserverSlots];
static int s_apu_port_observer_count = 0;
// These two grow only when VARLUNE_PHASE_MS is set; the time includes waiting for the audio lock.
static uint64_t s_apu_boundary_ns = 0;
static uint64_t s_apu_boundary_calls = 0;

static constexpr uint64_t kMasterModeBoundaryBudget = 16777216;
// One slice equals kFrameApuCycles. The retry budget allows up to 61 further slices, since 60 x
// 17088 = 1025280 is still below 1031488.
static constexpr uint64_t kGuestSliceBudget = 17088;
static constexpr uint64_t kGuestRetryBudget = 1031488;
static constexpr uint64_t kPortReadBudget = 4194304;
// A target up to 4096 cycles behind the APU is accepted as it is; beyond either limit the offset
// is moved instead of running the APU there.
static constexpr int64_t kReanchorBehind = -4096;
static constexpr int64_t kReanchorAhead = 4194304;

// Master clocks to SPC cycles: t = T x kSpcNum / kMasterHz; the default
// rounding works on doubled values over kMasterTwice.
static constexpr int64_t kMasterHz = 21477272;
static constexpr int64_t kSpcNum = 2050560;
static constexpr int64_t kMasterTwice = 42954544;

// Only a value starting with '0' turns the mode off; unset or empty leaves it on. The lead and
// both biases are read in the same first call, so callers that need them go through here first.
bool rtl_apu_master_clock() {
  if (s_apu_master < 0) {
    const char* mode = getenv("VARLUNE_APU_MASTER_CLOCK");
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
  // Loads the environment first. Once s_apu_master is set it is not read again, and a lead given
  // there would be lost. That lead beats the argument, whereas `on` overrides the environment's
  // mode.
  rtl_apu_master_clock();
  s_apu_master = on ? 1 : 0;
  if (!s_apu_lead_from_env) s_apu_lead = lead;
}

uint64_t rtl_cpu_master_now() { return g_cpu.master_clock; }

// C++ division truncates toward zero, so an inexact quotient with differing signs needs one less:
// -7 / 2 gives -3, corrected to -4. ceil_div(-7, 2) gives -3.
static int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
static int64_t ceil_div(int64_t a, int64_t b) { return -floor_div(-a, b); }

// floor(T x kSpcNum / d) + the offset term, with T split by d first so that no
// product overflows: returns q x kSpcNum and leaves r x kSpcNum + add for the caller.
struct SplitProduct {
  int64_t whole;  // q x kSpcNum
  int64_t rest;   // r x kSpcNum + add, to be divided by d
};
// The remainder is below d, so its product stays under about 8.9e13, well within int64_t. Dividing
// by kMasterHz gives half SPC cycles, by kMasterTwice whole ones.
static SplitProduct split(uint64_t t, int64_t d, int64_t add) {
  return {int64_t(t / uint64_t(d)) * kSpcNum, int64_t(t % uint64_t(d)) * kSpcNum + add};
}

// Master clock of the port access in progress.
static uint64_t access_master_clock() {
  int64_t lead = s_apu_lead;
  // A zero address means no port access is described, and the plain lead applies. Otherwise the
  // interpreter bridge may supply the whole lead; -1 is its "no answer", and then
  // s_apu_access_after is added to the configured lead.
  if (s_apu_access_adr) {
    const int bridge = interp_bridge_access_lead(s_apu_access_adr, -1);
    lead = bridge == -1 ? int64_t(s_apu_access_after) + s_apu_lead : bridge;
  }
  if (s_apu_access_write) lead += 4;
  const uint64_t clock = rtl_cpu_master_now();
  // A negative lead still works in the plain sum: the unsigned addition wraps to the earlier
  // clock.
  const uint64_t t0 = s_cpu_access_clock ? s_cpu_access_clock(clock, uint32_t(lead)) : clock + uint64_t(lead);
  return t0 + snes_refresh_stall(g_snes, clock, lead);
}

// Applies the shared offset, re-anchoring when c lands far from the APU's
// present; `reanchored`, when given, tells whether it did.
static uint64_t offset_cycle(int64_t c, bool* reanchored = nullptr) {
  const Apu* apu = g_snes ? g_snes->apu : nullptr;
  // Example: with offset 0, c = 10000000 and the APU at 1000, the gap exceeds kReanchorAhead, so
  // the offset becomes 9999000 and the result 1000. An access at c = 10000100 then maps to 1100,
  // keeping the spacing between accesses.
  int64_t shifted = c - s_apu_spc_offset;
  if (reanchored) *reanchored = false;
  if (apu) {
    const int64_t n = int64_t(apu->spc_cycles);
    if (shifted - n < kReanchorBehind || shifted - n > kReanchorAhead) {
      s_apu_spc_offset = c - n;
      shifted = n;
      if (reanchored) *reanchored = true;
    }
  }
  return shifted < 0 ? 0 : uint64_t(shifted);
}

// SPC cycle of the access in progress before the shared offset (may be < 0).
static int64_t read_cycle_unshifted() {
  const uint64_t t = access_master_clock();
  int64_t r;
  if (apu_reference_mesen()) {
    SplitProduct p = split(t, kMasterHz, 0);
    r = (p.whole + floor_div(p.rest, kMasterHz) - s_apu_kw) / 2;
  } else {
    // With s_apu_kw 0 this is ceil(x) - 2, where x is the exact SPC cycle. For t = 42954544, whole
    // is 2050560, rest is -42954544, ceil_div gives -1, and the result is 2050558. Each unit of
    // s_apu_kw moves the target half a cycle earlier.
    SplitProduct p = split(t, kMasterTwice, -(2 + int64_t(s_apu_kw)) * kMasterHz);
    r = p.whole + ceil_div(p.rest, kMasterTwice) - 1;
  }
  return r;
}

// The read target; `reanchored` tells whether it was taken as the APU's now.
static uint64_t read_target(bool* reanchored) {
  const int64_t r = read_cycle_unshifted();
  // A negative cycle skips offset_cycle, so the shared offset stays put. Target 0 lies at or
  // before the APU's present.
  if (r < 0) {
    *reanchored = false;
    return 0;
  }
  return offset_cycle(r, reanchored);
}

// Not a pure query: the conversion may re-anchor the shared offset. The first call makes sure the
// lead and biases are loaded.
uint64_t rtl_apu_read_last() {
  rtl_apu_master_clock();
  bool reanchored;
  return read_target(&reanchored);
}

// SPC cycle from which the SPC700 sees a port write made now.
static uint64_t write_cycle() {
  const uint64_t t = access_master_clock();
  int64_t w;
  if (apu_reference_mesen()) {
    SplitProduct p = split(t, kMasterHz, 0);
    w = (p.whole + floor_div(p.rest, kMasterHz) + s_apu_kr + 3) / 2;
  } else {
    // For the same t = 42954544 and s_apu_kr 0, rest is -21477272 and ceil_div gives 0, so the
    // write lands on 2050560, two cycles after the read target for that clock. Each unit of
    // s_apu_kr delays it half a cycle.
    SplitProduct p = split(t, kMasterTwice, (int64_t(s_apu_kr) - 1) * kMasterHz);
    w = p.whole + ceil_div(p.rest, kMasterTwice);
    if (w < 0) w = 0;
  }
  return offset_cycle(w);
}

// APU guest time of the CPU's master clock `m` on the frame timeline.
static uint64_t guest_time(uint64_t m) {
  if (g_extended_frame_timing) {
    // Multiplying before dividing keeps the fraction: half a frame, e = 178684, gives 8544 cycles.
    // Time may run past one nominal frame here, since the period is measured only at the boundary.
    const uint64_t e = m > g_apu_frame_clock.start_master ? m - g_apu_frame_clock.start_master : 0;
    return g_apu_frame_clock.start_guest + e * kFrameApuCycles / kFrameMasterClocks;
  }
  uint64_t e = m - g_apu_frame_start_master;
  // Fixed timing keeps an access inside its own frame: the largest e, 357367, gives 17087, one
  // short of the next frame's first cycle.
  if (e > kFrameMasterClocks - 1) e = kFrameMasterClocks - 1;
  return uint64_t(snes_frame_counter) * kFrameApuCycles + e * kFrameApuCycles / kFrameMasterClocks;
}

// Runs the APU to `target` guest time in bounded slices, letting the audio
// thread drain the ring between slices.
static bool run_to_guest_sliced(Apu* apu, uint64_t target) {
  // The caller must hold the audio lock. It is released between slices, so APU state read before
  // the call may have been changed by the audio thread afterwards.
  bool reached = apu_runToGuestCycle(apu, target, kGuestSliceBudget);
  for (uint64_t spent = 0; !reached && spent < kGuestRetryBudget; spent += kGuestSliceBudget) {
    RtlApuUnlock();
    RtlApuLock();
    reached = apu_runToGuestCycle(apu, target, kGuestSliceBudget);
  }
  return reached;
}

bool rtl_apu_frame_timeline_active() { return g_apu_frame_time_valid != 0; }
void RtlEnableExtendedFrameTiming() { g_extended_frame_timing = 1; }
bool rtl_apu_extended_frame_timing() { return g_extended_frame_timing != 0; }
void RtlSetCpuAccessClockHook(RtlCpuAccessClockHook hook) { s_cpu_access_clock = hook; }

// VARLUNE_SYNC_WATCH: the master clock around which port syncs are traced.
static int64_t sync_watch() {
  static const int64_t watch = [] {
    const char* v = getenv("VARLUNE_SYNC_WATCH");
    return v && *v ? int64_t(strtoll(v, nullptr, 10)) : int64_t(-1);
  }();
  return watch;
}

void rtl_accumulate_apu_catchup() {
  Snes* snes = g_snes;
  // Returning here leaves the sync point alone, so it is not advanced past cycles that were never
  // accounted.
  if (g_interp_apu_driving || !snes) return;
  const uint64_t delta = g_apu_pace_cycles_estimate - g_apu_last_sync_cycles;
  g_apu_last_sync_cycles = g_apu_pace_cycles_estimate;
  if (s_apu_touch_scale < 0.0) {
    const char* v = getenv("VARLUNE_APU_TOUCH_CYCLES");
    // The setting is in 256ths: 128 halves the debt. Unset, zero or negative values fall back to
    // 1.0.
    const double n = v && *v ? strtod(v, nullptr) / 256.0 : 0.0;
    s_apu_touch_scale = n > 0.0 ? n : 1.0;
  }
  // CPU cycles to SPC cycles.
  snes->apu_catchup_debt += double(uint64_t(double(delta) * s_apu_touch_scale)) * 2.0 / 7.0;
  g_apu_last_sync_master = rtl_cpu_master_now();

  const uint64_t now = audio_trace_wall_ms();
  if (s_runahead_configured) {
    // Keeping the timestamp current stops a later allowance from covering time spent in this
    // branch.
    s_prev_account_ms = now;
    audio_trace_on_pace(true, 0);
    return;
  }
  const Dsp* dsp = snes->apu ? snes->apu->dsp : nullptr;
  const uint32_t read = dsp ? dsp->ring_read : 0;
  // A moving ring read position is the sign that a device consumes; it counts as active for 250 ms
  // after the last change.
  if (read != s_consumer_read_seen) {
    s_consumer_read_seen = read;
    s_consumer_change_ms = now;
  }
  const bool active = s_consumer_change_ms != 0 && now - s_consumer_change_ms < 250;
  uint64_t bonus = 0;
  if (!active && s_prev_account_ms != 0) {
    // A stalled or absent audio device still lets the APU run at about wall-clock speed.
    bonus = std::min<uint64_t>(now - s_prev_account_ms, 32) * 1024;
    snes->apu_catchup_debt += double(bonus);
  }
  s_prev_account_ms = now;
  audio_trace_on_pace(active, bonus);
}

void rtl_sync_apu_to_cpu_locked() {
  Apu* apu = g_snes ? g_snes->apu : nullptr;
  if (!apu) return;
  if (rtl_apu_master_clock()) {
    const int64_t unshifted = read_cycle_unshifted();
    bool reanchored = false;
    const uint64_t target = unshifted < 0 ? 0 : offset_cycle(unshifted, &reanchored);
    const int64_t watch = sync_watch();
    const uint64_t clock = rtl_cpu_master_now();
    // Traces syncs within 200 master clocks of the watched value. The line is printed before the
    // run, so portClock is the cycle the APU starts from and last is the target.
    if (watch >= 0 && clock + 200 >= uint64_t(watch) && clock <= uint64_t(watch) + 200)
      fprintf(stderr, "[sync] master=%llu portClock=%llu last=%llu out0=%02X pc=%04X\n", (unsigned long long)clock,
              (unsigned long long)apu->spc_cycles, (unsigned long long)target, apu->out_ports[0],
              apu->spc ? apu->spc->pc : 0);
    // Set before running, because an armed port probe compares accesses against it.
    apu->run_target = target;
    // A re-anchored access happens at the APU's present: nothing to run.
    if (!reanchored && !apu_runThroughCycle(apu, target, kPortReadBudget))
      fprintf(stderr, "[apu] CPU-port master-clock sync timed out\n");
    // The run leaves the access clock as it was; only the shift may move.
    apu->run_target = unshifted < 0 ? 0 : offset_cycle(unshifted);
    return;
  }
  if (g_apu_frame_time_valid) {
    audio_trace_set_producer(1);
    const uint64_t before = apu->spc_cycles;
    const bool reached = run_to_guest_sliced(apu, guest_time(rtl_cpu_master_now()));
    audio_trace_on_guest_sync(0, apu->spc_cycles - before);
    audio_trace_set_producer(0);
    if (!reached) fprintf(stderr, "[apu] CPU-port guest-clock sync timed out\n");
    return;
  }
  rtl_accumulate_apu_catchup();
  snes_catchupApu(g_snes);
}

// Length of the last frame in nominal frames: 34176 cycles give 2.0. A variable-frame game whose
// timeline is active but has no measured period yet reports 0.0.
double RtlLastFramePeriods() {
  if (!g_extended_frame_timing) return 1.0;
  if (g_apu_frame_clock.last_period) return double(g_apu_frame_clock.last_period) / double(kFrameApuCycles);
  if (g_apu_frame_time_valid && g_rtl_game_info && g_rtl_game_info->variable_frame) return 0.0;
  return 1.0;
}

void rtl_apu_perf_snapshot(uint64_t* ns, uint64_t* calls) {
  if (ns) *ns = s_apu_boundary_ns;
  if (calls) *calls = s_apu_boundary_calls;
}

void rtl_apu_frame_start(uint64_t master) {
  g_apu_frame_start_master = master;
  g_apu_frame_clock.start_master = master;
  g_apu_frame_time_valid = 1;
  // The new frame starts where the previous one ended, so guest time stays continuous however long
  // that frame was.
  g_apu_frame_clock.start_guest = g_apu_frame_clock.end_guest;
}

static void guest_clock_boundary(Apu* apu) {
  uint64_t target = g_extended_frame_timing ? g_apu_frame_clock.end_guest
                                            : uint64_t(snes_frame_counter) * kFrameApuCycles;
  audio_trace_set_producer(1);
  uint64_t before = apu->spc_cycles;
  bool reached = run_to_guest_sliced(apu, target);
  audio_trace_on_guest_sync(1, apu->spc_cycles - before);
  audio_trace_set_producer(0);
  if (!reached) fprintf(stderr, "[apu] frame-boundary guest-clock sync timed out\n");
}

void rtl_apu_frame_boundary(bool variable_frame) {
  static const bool timed = getenv("VARLUNE_PHASE_MS") != nullptr;
  uint64_t t0 = timed ? platform_monotonic_ns() : 0;
  RtlApuLock();
  // The period must be settled before the APU runs, as guest_clock_boundary takes end_guest for
  // its target. A span of 714736 master clocks gives 34176 cycles; a shorter frame is raised to
  // 17088 unless variable_frame is set.
  if (g_extended_frame_timing) {
    uint64_t now = rtl_cpu_master_now();
    uint64_t e = now > g_apu_frame_clock.start_master ? now - g_apu_frame_clock.start_master : 0;
    uint64_t period = e * kFrameApuCycles / kFrameMasterClocks;
    if (!variable_frame && period < kFrameApuCycles) period = kFrameApuCycles;
    g_apu_frame_clock.last_period = period;
    g_apu_frame_clock.end_guest = g_apu_frame_clock.start_guest + period;
  }
  Apu* apu = g_snes ? g_snes->apu : nullptr;
  if (apu) {
    if (rtl_apu_master_clock()) {
      bool reanchored;
      const uint64_t target = read_target(&reanchored);
      // After re-anchoring the target is the APU's present, so there is nothing to run.
      if (!reanchored && !apu_runThroughCycle(apu, target, kMasterModeBoundaryBudget))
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
  g_apu_frame_time_valid = 0;
  g_apu_frame_clock = ApuFrameClock{};
  g_apu_frame_start_master = master;
  g_apu_last_sync_master = master;
  // The sync point and the estimate are cleared together: the catch-up delta is an unsigned
  // difference, and clearing the estimate alone would wrap it to a huge debt.
  g_apu_last_sync_cycles = 0;
  g_apu_pace_cycles_estimate = 0;
  g_main_cpu_cycles_estimate = 0;
}

uint16_t s_apu_access_adr = 0;
bool s_apu_access_write = false;
int32_t s_apu_access_after = 0;
uint8_t rtl_cpu_open_bus() { return g_cpu.open_bus; }

void rtl_apu_snapshot_pacing(uint64_t* start, bool* valid) {
  if (start) *start = g_apu_frame_start_master;
  if (valid) *valid = g_apu_frame_time_valid != 0;
}

void rtl_apu_restore_pacing(uint64_t start, bool valid) {
  g_apu_frame_start_master = start;
  g_apu_frame_time_valid = valid ? 1 : 0;
}

void RtlNetplayAudioReset() {}

template <typename Observer>
static bool add_observer(Observer* slots, int* count, Observer observer) {
  if (!observer) return false;
  for (int i = 0; i < *count; ++i)
    if (slots[i] == observer) return true;
  // Tested after the duplicate search, so adding a present observer succeeds even when the slots
  // are full.
  if (*count >= kObserverSlots) return false;
  slots[(*count)++] = observer;
  return true;
}

template <typename Observer>
static void remove_observer(Observer* slots, int* count, Observer observer) {
  for (int i = 0; i < *count; ++i) {
    if (slots[i] != observer) continue;
    // Closes the gap without changing the order, which matters because the first read observer
    // returning non-zero ends the chain. Removing B from A, B, C leaves A, C and a null slot; an
    // unknown observer changes nothing.
    for (int j = i; j + 1 < *count; ++j) slots[j] = slots[j + 1];
    slots[--*count] = nullptr;
    return;
  }
}

bool RtlAddApuPortReadObserver(RtlApuPortReadObserver observer) {
  return add_observer(s_apu_read_observers, &s_apu_read_observer_count, observer);
}
void RtlRemoveApuPortReadObserver(RtlApuPortReadObserver observer) {
  remove_observer(s_apu_read_observers, &s_apu_read_observer_count, observer);
}
bool RtlAddApuPortObserver(RtlApuPortWriteObserver observer) {
  return add_observer(s_apu_port_observers, &s_apu_port_observer_count, observer);
}
void RtlRemoveApuPortObserver(RtlApuPortWriteObserver observer) {
  remove_observer(s_apu_port_observers, &s_apu_port_observer_count, observer);
}

uint8_t rtl_apu_port_observers_read(uint16_t address, uint8_t value) {
  if (RtlGuestScopeActive()) return value;
  // Each observer receives the value as the earlier ones left it.
  for (int i = 0; i < s_apu_read_observer_count; ++i)
    if (s_apu_read_observers[i](address, &value)) break;
  return value;
}

bool rtl_apu_port_observers_filter(uint16_t address, uint8_t value) {
  if (RtlGuestScopeActive()) return true;
  bool swallowed = false;
  // No early exit, so later observers still see a write that an earlier one swallowed.
  for (int i = 0; i < s_apu_port_observer_count; ++i)
    if (s_apu_port_observers[i](address, value)) swallowed = true;
  return swallowed;
}
void rtl_apu_port_write_locked(uint16_t address, uint8_t value) {
  Apu* apu = g_snes ? g_snes->apu : nullptr;
  if (!apu) return;
  const uint8_t port = address & 3;
  if (rtl_apu_master_clock()) {
    audio_trace_on_cpu_port_write(port, value);
    // The address and write flag make access_master_clock use the port lead plus 4 clocks. They
    // are cleared right after, or later conversions such as the frame boundary's would be timed as
    // this write.
    s_apu_access_adr = address;
    s_apu_access_write = true;
    const uint64_t at = write_cycle();
    s_apu_access_adr = 0;
    s_apu_access_write = false;
    // A full queue is never an error: the APU steps until an entry falls due.
    while (!apu_enqueuePortWriteAt(apu, port, value, at)) apu_cycle(apu);
    return;
  }
  if (g_apu_frame_time_valid) {
    audio_trace_on_cpu_port_write(port, value);
    // The APU is not run to this time; the write waits in the queue until a run reaches it. Only a
    // full queue forces single steps here.
    const uint64_t guest = guest_time(rtl_cpu_master_now());
    while (!apu_schedulePortWrite(apu, port, value, guest)) apu_cycle(apu);
    return;
  }
  // This mode writes the latch directly, so the APU must catch up first; otherwise the SPC700
  // would see the new value during cycles that precede the write.
  rtl_accumulate_apu_catchup();
  snes_catchupApu(g_snes);
  audio_trace_on_cpu_port_write(port, value);
  apu_writePortNow(apu, port, value);
}
