// The state history of the fast run core: the same decisions as
// run_idle_history, made cheaply. A step can only match an earlier one of
// the same segment (since the step counter last restarted: a restart leaves
// only slots numbered at or above the new steps) with the same registers and
// the same write and live-read epochs. Every step is recorded; the earlier
// steps with the same pc hash are found through a chain of slots, and while
// none of them holds the same state the step is only recorded. At the first
// one that does, the buckets are built from the recorded slots, and from then
// on until the next restart every step takes the full path.
#pragma once
#include <cstddef>
#include <cstring>

#include "runtime/bridge/bridge_bus.h"
#include "runtime/bridge/interp_run.h"
#include "runtime/bridge/run_idle.h"

// Passes over one pc, each with another state, after which the fast history
// hands a loop to the full path.
constexpr int kFastHistoryPasses = 3;

static_assert(offsetof(Interp816, PC) - offsetof(Interp816, A) == 8 && offsetof(Interp816, PB) - offsetof(Interp816, A) == 12 &&
              offsetof(Interp816, v) - offsetof(Interp816, A) == 16 && offsetof(RunIdleKey, PB) == 12);

inline int run_idle_history_fast(InterpRun* run) {
  RunIdleState& s = run->idle;
  const int step = run->step;
  if (step != s.last_step + 1) {
    s.segment_start = step;
    s.exact = false;
    s.live_floor = 0;
  }
  s.last_step = step;
  if (s.exact) return run_idle_history(run);

  const Interp816& in = run->in;
  const uint64_t live = g_bridge.cleared.idle_live_epoch, write = g_bridge.cleared.rb.write_epoch;
  // The walk below stops at the first slot with an older live-read epoch,
  // which holds only while the epoch never went back during the segment.
  if (live < s.live_floor) return run_idle_history_enter_exact(run);
  // The key as three words: A X Y S | PC D PB DB c z | v n i d x m e, and
  // the byte after the flags, which is not in the key.
  uint64_t w0, w1, w2;
  memcpy(&w0, &in.A, 8);
  memcpy(&w1, &in.PC, 8);
  memcpy(&w2, &in.v, 8);
  w2 &= 0x00FFFFFFFFFFFFFFull;
  constexpr uint64_t kPcBits = 0xFF0000FFFFull;  // PC and PB in the middle word
  const uint32_t pc = uint32_t(w1 >> 16 & 0xFF0000) | uint32_t(w1 & 0xFFFF);
  const unsigned hash = (pc * 0x9E3779B1u) >> 25;
  // The slots a match could come from: steps since the restart, at most 64
  // back, never step 0. The latest step recorded with this pc hash is in
  // there if any such step is (every step of the segment is recorded), and
  // each slot names the one before it; a stale entry from an earlier segment
  // only leads to slots whose pc differs. Epochs only grow, so a slot with
  // another live-read epoch ends the walk, and a loop that reads live work
  // RAM on each pass stays here. A loop whose state differs only in its
  // registers goes to the full path after a few passes.
  int first = step - kRunIdleHistorySlots;
  if (first < s.segment_start) first = s.segment_start;
  if (first < 1) first = 1;
  const int latest = s.pc_last[hash];
  int same_pc = 0;
  for (int at = latest; at >= first && at < step;) {
    const RunIdleSlot& slot = s.slots[at & (kRunIdleHistorySlots - 1)];
    if (slot.step != at || slot.idle_live_epoch != live) break;
    uint64_t k0, k1, k2;
    memcpy(&k0, &slot.key, 8);
    memcpy(&k1, reinterpret_cast<const uint8_t*>(&slot.key) + 8, 8);
    memcpy(&k2, reinterpret_cast<const uint8_t*>(&slot.key) + 16, 8);
    if (((k1 ^ w1) & kPcBits) == 0) {
      if ((((k0 ^ w0) | (k1 ^ w1) | (k2 ^ w2)) == 0 && slot.write_epoch == write) || ++same_pc == kFastHistoryPasses)
        return run_idle_history_enter_exact(run);
    }
    if (slot.prev_same_pc >= at) break;
    at = slot.prev_same_pc;
  }
  s.live_floor = live;
  s.pc_last[hash] = step;

  // The slot as the full path records it; repeats and replays are 0 until
  // the buckets are built.
  RunIdleSlot& slot = s.slots[step & (kRunIdleHistorySlots - 1)];
  uint8_t* key = reinterpret_cast<uint8_t*>(&slot.key);
  memcpy(key, &w0, 8);
  memcpy(key + 8, &w1, 8);
  memcpy(key + 16, &w2, 8);
  slot.write_epoch = write;
  slot.continuous_read_epoch = g_bridge.cleared.rb.continuous_read_epoch;
  slot.idle_live_epoch = live;
  slot.volatile_read_epoch = g_bridge.cleared.volatile_read_epoch;
  slot.step = step;
  slot.prev_same_pc = latest;
  run->records[step & (kInterpStepRecords - 1)].step = -1;
  return kRunIdleContinue;
}
