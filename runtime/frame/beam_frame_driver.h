// Beam frame driver: runs one frame of the guest against the beam-timed
// machine, so that NMI and IRQ are taken at the master clock the console
// takes them, WAI sleeps and wakes on the right cycle, and the picture is
// drawn afterwards by replaying the PPU writes recorded per raster line.
// Frames run from the start of vertical blank (line 225) to the next one.
//
// Exact mode runs the guest in slices between interrupts, looked at again at
// every DRAM refresh as if a new slice began there, and models interrupt
// latency instruction by instruction; coarse mode runs the guest until it is
// idle and takes interrupts between runs. The driver's own state (resume
// address, WAI state) travels in snapshots as the "BFS2" record, followed by
// the execution state and the raster record.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/rtl.h"

struct Ppu;
struct RtlStateStream;

constexpr uint32_t kBeamFrameStateBytes = 32;
constexpr int kBeamSliceBudget = 1024;

// Optional hooks, in this order; any may be null.
struct SnesBeamFrameHooks {
  void (*frame_begin)(uint64_t deadline, bool first_frame);
  void (*interrupt_notice)(bool is_nmi);
  void (*nmi_entered)();
  // True suppresses the NMI at the frame's start.
  bool (*nmi_veto)(uint64_t deadline);
  // Nonzero: the slice just run is not counted against the budget.
  int (*slice_end)();
};

// Exact timing: VARLUNE_BEAM_EXACT (read once) absent follows the APU's
// master-clock mode; present is on unless it starts with "0".
bool snes_beam_frame_driver_exact();

void snes_beam_frame_driver_run_frame();
uint8_t snes_beam_frame_driver_draw_ppu_frame();
// `observer` (may be null) is called after each drawn line 1..224.
uint8_t snes_beam_frame_driver_draw_ppu_frame_observed(void (*observer)(Ppu* ppu, int line, void* user), void* user);
// The next frame boots from the reset vector.
void snes_beam_frame_driver_reset();
// The reference form for the differential tests: a guest slice ends at every
// refresh point instead of running on through it.
void snes_beam_frame_driver_use_refresh_slices(bool on);

// Copies the table (null clears it).
void snes_beam_frame_driver_set_hooks(const SnesBeamFrameHooks* table);
// The current slice's soft and hard deadlines (0 outside a slice).
void snes_beam_frame_driver_deadlines(uint64_t* soft, uint64_t* hard);
// The last instruction started in the current slice (0 = none).
uint32_t snes_beam_frame_driver_last_pc();
void snes_beam_frame_driver_get_position(uint32_t* pc, uint8_t* halted);
// Also clears both WAI clocks.
void snes_beam_frame_driver_set_position(uint32_t pc, uint8_t halted);
void snes_beam_frame_driver_get_wai_clocks(uint64_t* done, uint64_t* rise);
// Stored only while halted.
void snes_beam_frame_driver_set_wai_clocks(uint64_t done, uint64_t rise);

// A complete game info around the driver (static storage, rewritten by each call).
const SnesGameInfo* snes_beam_frame_driver_game_info(const char* name, const char* save_prefix);

// Snapshot state.
const char* snes_beam_frame_driver_state_identity();
// Bytes the state functions write: "BFS2", the execution state and the raster record.
size_t snes_beam_frame_driver_state_size();
void snes_beam_frame_driver_state_save(RtlStateStream* stream);
void snes_beam_frame_driver_state_load(RtlStateStream* stream, int version);
bool snes_beam_frame_driver_state_preflight(const uint8_t* body, size_t length);
void snes_beam_frame_driver_state_loaded(int version);

// Whether a stored resume address may be resumed at.
bool cpu_pc24_resumable(uint32_t pc);
// Master clocks of the final bus cycle of the instruction at `pc`, which
// went on to `resume` (registers as the instruction left them).
uint32_t snes_last_cycle_clocks(uint32_t pc, uint32_t resume);
// Whether the instruction at `pc` ends on an idle cycle that reads the next
// opcode, which delays interrupt entry.
bool snes_idle_cycle_reads_for_interrupt(uint32_t pc);
