// The runtime's side of the APU: the timing mode, the frame timeline that
// frame-relative APU time is derived from, and the frame-boundary sync.
#pragma once
#include <cstdint>

// Frame timeline, four words in this order.
struct ApuFrameClock {
  uint64_t start_master;  // CPU master clock at frame start
  uint64_t start_guest;   // APU guest cycle at frame start
  uint64_t end_guest;     // APU guest cycle at frame end (the target)
  uint64_t last_period;   // length of the last frame in SPC cycles
};

constexpr uint64_t kFrameMasterClocks = 357368;
constexpr uint64_t kFrameApuCycles = 17088;

extern ApuFrameClock g_apu_frame_clock;
extern uint8_t g_apu_frame_time_valid;
extern uint64_t g_apu_frame_start_master;
extern uint8_t g_extended_frame_timing;
extern uint64_t g_apu_last_sync_master;
extern uint64_t g_apu_last_sync_cycles;
extern uint64_t g_apu_pace_cycles_estimate;
extern uint64_t g_main_cpu_cycles_estimate;
// Non-zero while the interpreter drives the APU itself (no catch-up accounting).
extern int g_interp_apu_driving;

// Master-clock mode; the switches are read on the first call.
bool rtl_apu_master_clock();
void RtlApuUseMasterClock(bool on, int32_t lead);

// Master clock of a port access from the CPU's clock and the access lead;
// null: clock + lead.
using RtlCpuAccessClockHook = uint64_t (*)(uint64_t clock, uint32_t lead);
void RtlSetCpuAccessClockHook(RtlCpuAccessClockHook hook);

uint64_t rtl_cpu_master_now();
// SPC cycle at which the current access is seen.
uint64_t rtl_apu_read_last();

bool rtl_apu_frame_timeline_active();
void RtlEnableExtendedFrameTiming();
bool rtl_apu_extended_frame_timing();
// Brings the APU up to the current CPU access; audio lock held.
void rtl_sync_apu_to_cpu_locked();
// Catch-up mode: turns the CPU cycles counted since the last accounting into
// SPC cycles of the machine's catch-up budget, plus a wall-clock allowance
// while no audio device consumes.
void rtl_accumulate_apu_catchup();
// The frame-start master clock and the timeline flag, for callers that keep them.
void rtl_apu_snapshot_pacing(uint64_t* start, bool* valid);
void rtl_apu_restore_pacing(uint64_t start, bool valid);
void RtlNetplayAudioReset();
double RtlLastFramePeriods();
void rtl_apu_perf_snapshot(uint64_t* ns, uint64_t* calls);

// Frame start: the timeline begins at `master`.
void rtl_apu_frame_start(uint64_t master);
// Frame boundary of a frame that is not speculative: measures the period when
// extended timing is on and brings the APU to the frame's end. Takes the audio lock.
void rtl_apu_frame_boundary(bool variable_frame);
// Pacing reset: no timeline, frame clocks 0, estimates 0, sync master = `master`.
void rtl_apu_reset_pacing(uint64_t master);

// Observers of CPU port traffic, eight of each kind; adding a null one or a
// ninth fails, adding one already present succeeds without a second entry.
// A read observer may rewrite the value; the first that returns non-zero ends
// the chain. Every write observer runs; any non-zero result swallows the
// write. Inside a guest scope reads are not observed and writes are swallowed.
using RtlApuPortReadObserver = int (*)(uint16_t address, uint8_t* value);
using RtlApuPortWriteObserver = int (*)(uint16_t address, uint8_t value);
bool RtlAddApuPortReadObserver(RtlApuPortReadObserver observer);
void RtlRemoveApuPortReadObserver(RtlApuPortReadObserver observer);
bool RtlAddApuPortObserver(RtlApuPortWriteObserver observer);
void RtlRemoveApuPortObserver(RtlApuPortWriteObserver observer);

// What the register bus uses around APU port accesses.
extern uint16_t s_apu_access_adr;
extern bool s_apu_access_write;
extern int32_t s_apu_access_after;
uint8_t rtl_cpu_open_bus();
uint8_t rtl_apu_port_observers_read(uint16_t address, uint8_t value);
bool rtl_apu_port_observers_filter(uint16_t address, uint8_t value);
// Applies a CPU port write by the timing mode (queued at its APU cycle, at its
// guest time, or at once after catch-up); audio lock held.
void rtl_apu_port_write_locked(uint16_t address, uint8_t value);
