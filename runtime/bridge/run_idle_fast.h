// The state history of the fast run core: the same decisions as
// run_idle_history, made cheaply. A step whose pc did not occur since the step
// counter last restarted cannot match an earlier state (a restart leaves only
// slots numbered at or above the new steps), so it is only recorded; when a pc
// comes round again (found through the chain of steps with the same pc hash)
// the buckets are built from the recorded slots, and from then on until the
// next restart every step takes the full path.
#pragma once
#include <cstring>

#include "runtime/bridge/bridge_bus.h"
#include "runtime/bridge/interp_run.h"
#include "runtime/bridge/run_idle.h"

inline int run_idle_history_fast(InterpRun* run) {
  RunIdleState& s = run->idle;
  const int step = run->step;
  if (step != s.last_step + 1) {
    s.segment_start = step;
    s.exact = false;
  }
  s.last_step = step;
  if (s.exact) return run_idle_history(run);

  const Interp816& in = run->in;
  const uint32_t pc = uint32_t(in.PB) << 16 | in.PC;
  const unsigned hash = (pc * 0x9E3779B1u) >> 25;
  // The slots a match could come from: steps since the restart, at most 64
  // back, never step 0. The latest step recorded with this pc hash is in
  // there if any such step is (every step of the segment is recorded), and
  // each slot names the one before it; a stale entry from an earlier segment
  // only leads to slots whose pc differs.
  int first = step - kRunIdleHistorySlots;
  if (first < s.segment_start) first = s.segment_start;
  if (first < 1) first = 1;
  const int latest = s.pc_last[hash];
  for (int at = latest; at >= first && at < step;) {
    const RunIdleSlot& slot = s.slots[at & (kRunIdleHistorySlots - 1)];
    if (slot.step != at) break;
    if (slot.key.PC == in.PC && slot.key.PB == in.PB) return run_idle_history_enter_exact(run);
    if (slot.prev_same_pc >= at) break;
    at = slot.prev_same_pc;
  }
  s.pc_last[hash] = step;

  // The slot as the full path records it; repeats and replays are 0 until
  // the buckets are built.
  RunIdleSlot& slot = s.slots[step & (kRunIdleHistorySlots - 1)];
  memcpy(&slot.key, &in.A, sizeof slot.key);
  slot.key.zero = 0;
  slot.write_epoch = g_interp_bridge_write_epoch;
  slot.continuous_read_epoch = s_interp_continuous_read_epoch;
  slot.idle_live_epoch = s_interp_idle_live_epoch;
  slot.volatile_read_epoch = s_interp_volatile_read_epoch;
  slot.step = step;
  slot.prev_same_pc = latest;
  run->records[step & (kInterpStepRecords - 1)].step = -1;
  return kRunIdleContinue;
}
