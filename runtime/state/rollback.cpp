/*
 * Builds and loads byte images that put the emulated machine back to an exact point, even in the
 * middle of a frame. An image holds the snapshot, the game's bytes, their length and the residue,
 * so loading finds the parts from the end backwards. The same residue also travels through a
 * stream as execution state; there, loading only parks the record and a later call applies it
 * once. Working buffers and flags are static, so saves and loads must not overlap.
 */
#include "runtime/state/rollback.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "audio/apu/apu.h"
#include "audio/apu/apu_bridge.h"
#include "audio/dsp/dsp.h"
#include "chips/cx4/cx4.h"
#include "chips/dsp1/dsp1.h"
#include "audio/audio_lock.h"
#include "ppu/ppu.h"
#include "runtime/bridge/bridge_sched.h"
#include "runtime/bridge/interp_bridge.h"
#include "runtime/frame/frame.h"
#include "runtime/machine/cart.h"
#include "runtime/machine/cpu_regs.h"
#include "runtime/machine/dma.h"
#include "runtime/machine/reg_bus.h"
#include "runtime/machine/snes.h"
#include "runtime/rtl.h"
#include "runtime/state/guest_call.h"
#include "runtime/state/snapshot.h"
#include "runtime/state/state_stream.h"

static_assert(sizeof(CpuState) == 56);
// The schedule must fill its slot to the last byte: 64 + 16,440 = 16,504, where the next field
// starts. The queue offsets that validation reads point inside this struct, so they depend on its
// layout.
static_assert(sizeof(ApuPortSchedule) == rb_residue::kApuScheduleBytes);
static_assert(rb_residue::kApuSchedule + rb_residue::kApuScheduleBytes == rb_residue::kSnesMasterClock);
static_assert(kBridgeRbStateSize <= 1024);
static_assert(kPpuRbResidueSize <= 960);

namespace {

using namespace rb_residue;

// Raised by FlagScope around the snapshot step alone; the game hooks and the residue step run
// after the flag has gone back to its former value.
uint8_t s_rollback_load = 0;
uint8_t s_rollback_save = 0;
RtlRbResidue s_loaded;
bool s_loaded_valid = false;
RtlStateExtraBoundHook s_extra_bound = nullptr;
// The live output ring while a blanked one stands in for it.
uint8_t s_ring_saved[kDspRingCopyBytes];
const uint8_t s_ring_empty[kDspRingCopyBytes] = {};

template <typename T>
void put(uint8_t* record, uint32_t at, T value) {
  memcpy(record + at, &value, sizeof(T));
}

template <typename T>
T get(const uint8_t* record, uint32_t at) {
  T value;
  memcpy(&value, record + at, sizeof(T));
  return value;
}

Apu* live_apu() { return g_snes ? g_snes->apu : nullptr; }
Cx4* live_cx4() { return g_snes && g_snes->cart ? g_snes->cart->cx4 : nullptr; }
Dsp1* live_dsp1() { return g_snes && g_snes->cart ? g_snes->cart->dsp1 : nullptr; }
Dsp* live_dsp() { return g_snes && g_snes->apu ? g_snes->apu->dsp : nullptr; }

bool flag_byte(const uint8_t* record, uint32_t at) { return record[at] <= 1; }

// Restores a flag on every way out.
struct FlagScope {
  uint8_t* flag;
  uint8_t saved;
  explicit FlagScope(uint8_t* f) : flag(f), saved(*f) { *f = 1; }
  ~FlagScope() { *flag = saved; }
};

// Steps 2 to 5 of a rollback save: snapshot, game bytes, their length, residue.
size_t save_image(uint8_t* buffer, size_t room) {
  size_t offset;
  {
    FlagScope saving(&s_rollback_save);
    offset = rtl_save_snapshot_memory(buffer, room, false);
  }
  // Tested before the tail is subtracted, since the sizes are unsigned: with fewer than 18,612
  // bytes left, game_room below would wrap to a huge number.
  if (!offset || offset > room || room - offset < kRbImageTail) return 0;
  uint32_t game_length = 0;
  const SnesGameInfo* g = g_rtl_game_info;
  if (g && g->rollback_save) {
    // The hook gets what remains once the tail is set aside: room 1,100,000 and a snapshot of
    // 1,000,000 leave 100,000 - 18,612 = 81,388 bytes. A hook that returns 0 fails the whole save.
    const size_t game_room = room - offset - kRbImageTail;
    const size_t n = g->rollback_save(buffer + offset, game_room);
    // A hook claiming more than it was given has written past its room.
    if (n == 0 || n > game_room || n > UINT32_MAX) return 0;
    game_length = uint32_t(n);
    offset += n;
  }
  // Written even without game bytes; a length of 0 makes the loader skip the game hook.
  memcpy(buffer + offset, &game_length, 4);
  static RtlRbResidue residue;
  RtlApuLock();
  rtl_rb_residue_capture(&residue);
  RtlApuUnlock();
  memcpy(buffer + offset + 4, residue.bytes, kRbResidueBytes);
  return offset + kRbImageTail;
}

// Puts an empty output ring in place of the live one, and back.
void blank_ring() {
  RtlApuLock();
  if (Dsp* dsp = live_dsp()) {
    // There is one save area: blanking twice before unblank_ring would store the empty ring over
    // the live one and lose its sound.
    dsp_output_ring_save(dsp, s_ring_saved);
    dsp_output_ring_restore(dsp, s_ring_empty);
  }
  RtlApuUnlock();
}

void unblank_ring() {
  RtlApuLock();
  if (Dsp* dsp = live_dsp()) dsp_output_ring_restore(dsp, s_ring_saved);
  RtlApuUnlock();
}

}  // namespace

// ---------------------------------------------------------------------------
// Residue

void rtl_rb_residue_capture(RtlRbResidue* record) {
  if (!record) return;
  uint8_t* r = record->bytes;
  memset(r, 0, kRbResidueBytes);
  memcpy(r + kMagic, "RBRS", 4);
  put(r, kVersion, kRbResidueVersion);
  // Held over the whole copy so that its values belong to one moment. save_image already holds the
  // lock here, so it has to allow nesting.
  RtlApuLock();
  memcpy(r + kCpu, &g_cpu, sizeof(CpuState));
  if (Apu* apu = live_apu()) {
    static ApuPortSchedule schedule;
    memset(&schedule, 0, sizeof(schedule));  // its spare bytes too
    apu_port_sched_save(apu, &schedule);
    memcpy(r + kApuSchedule, &schedule, sizeof(schedule));
  }
  put(r, kSnesMasterClock, g_snes ? g_snes->master_clock : uint64_t(0));
  put(r, kApuPaceEstimate, g_apu_pace_cycles_estimate);
  put(r, kApuLastSyncCycles, g_apu_last_sync_cycles);
  put(r, kApuLastSyncMaster, g_apu_last_sync_master);
  put(r, kApuFrameStartMaster, g_apu_frame_start_master);
  put(r, kMainCpuCyclesEstimate, g_main_cpu_cycles_estimate);
  put(r, kFrameCounter, snes_frame_counter);
  r[kApuFrameTimeValid] = g_apu_frame_time_valid;
  interp_bridge_rb_state_save(r + kBridge);
  r[kMemsel] = g_memsel;
  r[kLastHdmaen] = g_varlune_last_hdmaen;
  r[kApuDriving] = g_interp_apu_driving != 0;
  uint64_t phase = 0, upto = 0;
  snes_refresh_state_get(&phase, &upto);
  put(r, kRefreshPhase, phase);
  put(r, kRefreshUpto, upto);
  if (g_snes && g_snes->dma) r[kHdmaPendingInit] = dma_hdma_pending_init_get(g_snes->dma);
  if (g_snes && g_snes->ppu) ppu_rb_residue_get(g_snes->ppu, r + kPpu);
  memcpy(r + kApuFrameClock, &g_apu_frame_clock, sizeof(g_apu_frame_clock));
  RtlApuUnlock();
}

// Does no checking, so a stored record must have passed rtl_rb_residue_valid first. Fields of an
// absent APU, DMA or PPU are ignored.
void rtl_rb_residue_apply(const RtlRbResidue* record) {
  if (!record) return;
  const uint8_t* r = record->bytes;
  RtlApuLock();
  // The copy into g_cpu sits between two interpreter calls: this one runs while the old values are
  // still there, InterpExecutionRebaseCpu once the new ones are complete.
  InterpExecutionObserveCpu();
  // The stored pointer may be zero or come from another process, so the live one is set aside and
  // put back after the copy.
  uint8_t* ram = g_cpu.ram;
  memcpy(&g_cpu, r + kCpu, sizeof(CpuState));
  g_cpu.ram = ram;
  InterpExecutionRebaseCpu();
  if (Apu* apu = live_apu()) {
    static ApuPortSchedule schedule;
    memcpy(&schedule, r + kApuSchedule, sizeof(schedule));
    apu_port_sched_restore(apu, &schedule);
  }
  if (g_snes) g_snes->master_clock = get<uint64_t>(r, kSnesMasterClock);
  snes_frame_counter = get<uint32_t>(r, kFrameCounter);
  g_apu_pace_cycles_estimate = get<uint64_t>(r, kApuPaceEstimate);
  g_apu_last_sync_cycles = get<uint64_t>(r, kApuLastSyncCycles);
  g_apu_last_sync_master = get<uint64_t>(r, kApuLastSyncMaster);
  g_apu_frame_start_master = get<uint64_t>(r, kApuFrameStartMaster);
  g_main_cpu_cycles_estimate = get<uint64_t>(r, kMainCpuCyclesEstimate);
  g_apu_frame_time_valid = r[kApuFrameTimeValid] != 0;
  g_memsel = r[kMemsel] != 0;
  g_varlune_last_hdmaen = r[kLastHdmaen];
  g_interp_apu_driving = r[kApuDriving] != 0;
  snes_refresh_state_set(get<uint64_t>(r, kRefreshPhase), get<uint64_t>(r, kRefreshUpto));
  interp_bridge_rb_state_load(r + kBridge);
  if (g_snes && g_snes->dma) dma_hdma_pending_init_set(g_snes->dma, r[kHdmaPendingInit]);
  if (g_snes && g_snes->ppu) ppu_rb_residue_set(g_snes->ppu, r + kPpu);
  memcpy(&g_apu_frame_clock, r + kApuFrameClock, sizeof(g_apu_frame_clock));
  RtlApuUnlock();
}

bool rtl_rb_residue_valid(const uint8_t* r, bool ram_zero) {
  if (!r || memcmp(r + kMagic, "RBRS", 4) != 0 || get<uint32_t>(r, kVersion) != kRbResidueVersion) return false;
  if (ram_zero && get<uint64_t>(r, kCpuRam) != 0) return false;
  const uint32_t cpu = kCpu;
  const uint8_t hrv = r[cpu + offsetof(CpuState, host_return_valid)];
  if (hrv != 0 && hrv != 2 && hrv != 3) return false;
  // Walks the nine neighbouring bytes from m_flag to d_flag, so it relies on their order in
  // CpuState; a field inserted between them would be held to 0 or 1 too.
  for (uint32_t at = offsetof(CpuState, m_flag); at <= offsetof(CpuState, d_flag); ++at)
    if (!flag_byte(r, cpu + at)) return false;
  if (!flag_byte(r, kApuAnchored)) return false;
  // The unsigned difference is the fill level even across a wrap: write 2 and read 4,294,967,294
  // give 4. A write position behind the read one gives a huge number and fails.
  if (get<uint32_t>(r, kApuQueueWrite) - get<uint32_t>(r, kApuQueueRead) > kApuPortQueueSlots) return false;
  if (!flag_byte(r, kApuFrameTimeValid) || !flag_byte(r, kMemsel) || !flag_byte(r, kApuDriving)) return false;
  // PPU residue: flags, the VRAM remap and the VRAM step.
  for (uint32_t at : {4u, 8u, 28u, 29u, 30u, 31u, 32u, 33u, 34u, 35u, 37u, 38u})
    if (!flag_byte(r, kPpu + at)) return false;
  if (r[kPpu + 5] > 3) return false;
  const uint8_t step = r[kPpu + 6];
  if (step != 1 && step != 32 && step != 128) return false;
  return interp_bridge_rb_state_valid(r + kBridge, size_t(interp_bridge_rb_state_size()));
}

bool RtlIsRollbackLoad() { return s_rollback_load != 0; }
bool RtlIsRollbackSave() { return s_rollback_save != 0; }

// ---------------------------------------------------------------------------
// Rollback images

void RtlSetStateExtraBound(RtlStateExtraBoundHook hook) { s_extra_bound = hook; }
RtlStateExtraBoundHook rtl_state_extra_bound() { return s_extra_bound; }

// Each addition is tested before it is made, so oversized hook results give UINT64_MAX instead of
// wrapping to a bound that is too small.
uint64_t RtlRollbackSnapshotBound() {
  const SnesGameInfo* g = g_rtl_game_info;
  const uint64_t game = g && g->rollback_bound ? uint64_t(g->rollback_bound()) : 0;
  const uint64_t extra = s_extra_bound ? uint64_t(s_extra_bound()) : 0;
  uint64_t total = kRbSnapshotBoundBase;
  if (game > UINT64_MAX - total) return UINT64_MAX;
  total += game;
  if (extra > UINT64_MAX - total) return UINT64_MAX;
  return total + extra;
}

size_t RtlRollbackSaveToMemory(uint8_t* buffer, size_t room) {
  if (!buffer || !g_snes) return 0;
  return save_image(buffer, room);
}

// Loads the snapshot, then the game bytes, then the residue, which goes last so that its execution
// fields overwrite whatever the earlier steps left in them.
bool RtlRollbackLoadFromMemory(const uint8_t* image, size_t length) {
  if (!image || length <= kRbImageTail || !g_snes) return false;
  const uint8_t* residue = image + length - kRbResidueBytes;
  // The residue sits outside the snapshot's guard: check all of it before
  // anything is loaded, so that a damaged one leaves the machine alone.
  if (!rtl_rb_residue_valid(residue, false)) return false;
  // Example: an image of 1,020,000 bytes has 1,001,388 before the tail; a game_length of 1,388
  // then puts the game bytes at 1,000,000, where the snapshot ends.
  const uint32_t game_length = get<uint32_t>(image, uint32_t(length - kRbImageTail));
  const size_t before = length - kRbImageTail;
  if (game_length > before) return false;
  const SnesGameInfo* g = g_rtl_game_info;
  if (game_length && !(g && g->rollback_load)) return false;

  // Read before the snapshot load and written back after it, successful or not, so that a rollback
  // leaves the generation number unchanged.
  const uint64_t generation = RtlStateGeneration();
  bool ok;
  {
    FlagScope loading(&s_rollback_load);
    ok = rtl_load_snapshot_memory(image, before - game_length, false);
  }
  rtl_state_generation_set(generation);
  // A failing hook returns false when the snapshot is already in the machine, so false does not
  // mean that nothing changed.
  if (ok && game_length) ok = g->rollback_load(image + before - game_length, game_length);
  if (!ok) return false;
  static RtlRbResidue record;
  memcpy(record.bytes, residue, kRbResidueBytes);
  RtlApuLock();
  rtl_rb_residue_apply(&record);
  RtlApuUnlock();
  return true;
}

size_t RtlNetplaySnapshotToMemory(uint8_t* buffer, size_t room) {
  if (!g_snes) return 0;
  blank_ring();
  const size_t n = buffer ? save_image(buffer, room) : 0;
  unblank_ring();
  return n;
}

// Leaves out the residue, which contains the host pointer g_cpu.ram and can therefore differ
// between equal machines. The game length stays in.
size_t RtlNetplaySnapshotHashedBytes(size_t length) { return length < kRbResidueBytes ? 0 : length - kRbResidueBytes; }

bool RtlSaveSnapshotRingBlanked(const char* path) {
  if (!g_snes) return false;
  blank_ring();
  const bool ok = RtlSaveSnapshot(path);
  unblank_ring();
  return ok;
}

// ---------------------------------------------------------------------------
// Execution state

size_t RtlExecutionStateSize() {
  // Starts from both chips present, 18,628 bytes, and takes off 8 for each one missing; with
  // neither it is 18,612.
  return kExecutionStateMaxBytes - (live_cx4() ? 0 : 8) - (live_dsp1() ? 0 : 8);
}

void RtlSaveExecutionState(RtlStateStream* stream) {
  if (!stream) return;
  static RtlRbResidue residue;
  rtl_rb_residue_capture(&residue);
  memset(residue.bytes + kCpuRam, 0, 8);
  uint32_t length = kRbResidueBytes;
  rtl_sl(stream, &length, 4);
  rtl_sl(stream, residue.bytes, kRbResidueBytes);
  // No marker tells which clocks follow, so loading needs the same cartridge chips and the same
  // order.
  if (Cx4* cx4 = live_cx4()) cx4_saveload_clock(cx4, stream);
  if (Dsp1* dsp1 = live_dsp1()) dsp1_saveload_clock(dsp1, stream);
}

bool RtlLoadExecutionState(RtlStateStream* stream) {
  // Cleared first so that an early return leaves no older record for RtlApplyExecutionState to
  // use.
  s_loaded_valid = false;
  if (!stream) return false;
  uint32_t length = 0;
  rtl_sl(stream, &length, 4);
  if (rtl_stream_failed(stream) || length != kRbResidueBytes) return false;
  rtl_sl(stream, s_loaded.bytes, kRbResidueBytes);
  if (Cx4* cx4 = live_cx4()) cx4_saveload_clock(cx4, stream);
  if (Dsp1* dsp1 = live_dsp1()) dsp1_saveload_clock(dsp1, stream);
  // The whole record is checked, not only its magic: it is applied later
  // without another look.
  s_loaded_valid = !rtl_stream_failed(stream) && rtl_rb_residue_valid(s_loaded.bytes, true);
  return s_loaded_valid;
}

void RtlApplyExecutionState() {
  if (s_loaded_valid) rtl_rb_residue_apply(&s_loaded);
  s_loaded_valid = false;
}

// Leaves the machine alone, yet the expected length depends on the live cartridge's chips. The
// chip clocks are not range-checked.
bool RtlExecutionStateValid(const uint8_t* data, size_t length) {
  if (!data || length != RtlExecutionStateSize()) return false;
  if (get<uint32_t>(data, 0) != kRbResidueBytes) return false;
  return rtl_rb_residue_valid(data + 4, true);
}
