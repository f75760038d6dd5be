#include "runtime/bridge/run_idle.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <initializer_list>

#include "runtime/machine/beam.h"
#include "runtime/machine/beam_step.h"
#include "runtime/machine/cpu_regs.h"
#include "runtime/machine/dma.h"
#include "runtime/machine/wlog.h"
#include "runtime/bridge/bridge_bus.h"
#include "runtime/bridge/bridge_bus_fast.h"
#include "runtime/bridge/bridge_trace.h"
#include "runtime/cpu/interp816_internal.h"
#include "runtime/dispatch/tier2.h"
#include "runtime/bridge/bridge_hooks.h"
#include "runtime/bridge/bridge_sched.h"
#include "runtime/machine/cart.h"
#include "runtime/state/guest_call.h"
#include "runtime/bridge/interp_bridge.h"
#include "runtime/bridge/interp_run.h"
#include "runtime/machine/snes.h"
#include "audio/apu/apu_bridge.h"

namespace {

constexpr uint64_t kFrame = 357368;
constexpr uint64_t kLine = 1364;
constexpr uint64_t kVblankStart = 225 * kLine;  // 306,900
constexpr uint64_t kApuChunk = 188220;
constexpr int kApuChunksMax = 64;
constexpr int kHistoryReach = 256;
constexpr uint64_t kHashK = 0x9E3779B97F4A7C15ull;

// On unless disabled: unset, empty or a value starting with "0" leaves it on.
bool enabled_unless(const char* name) {
  const char* v = getenv(name);
  return !v || !v[0] || v[0] == '0';
}

struct IdleSwitches {
  bool d9 = enabled_unless("VARLUNE_NO_D9FF");
  bool poll_gate = enabled_unless("VARLUNE_NO_POLLGATE");
  bool vblank = enabled_unless("VARLUNE_NO_VBLANK_FF");
  bool poll_ff = enabled_unless("VARLUNE_NO_POLLFF");
  bool vff_log = [] {
    const char* v = getenv("VARLUNE_VFF_LOG");
    return v && v[0] && v[0] != '0';
  }();
};

const IdleSwitches& switches() {
  static const IdleSwitches s;
  return s;
}

inline uint32_t in_pc(const Interp816& in) { return uint32_t(in.PB) << 16 | in.PC; }
inline uint32_t same_bank(uint32_t pc, uint32_t offset) { return (pc & 0xFF0000) | (offset & 0xFFFF); }

static_assert(offsetof(Interp816, X) - offsetof(Interp816, A) == offsetof(RunIdleKey, X) &&
              offsetof(Interp816, PC) - offsetof(Interp816, A) == offsetof(RunIdleKey, PC) &&
              offsetof(Interp816, D) - offsetof(Interp816, A) == offsetof(RunIdleKey, D) &&
              offsetof(Interp816, PB) - offsetof(Interp816, A) == offsetof(RunIdleKey, PB) &&
              offsetof(Interp816, c) - offsetof(Interp816, A) == offsetof(RunIdleKey, c) &&
              offsetof(Interp816, x) - offsetof(Interp816, A) == offsetof(RunIdleKey, x) &&
              offsetof(Interp816, e) - offsetof(Interp816, A) == offsetof(RunIdleKey, e) &&
              offsetof(RunIdleKey, zero) == 23);

inline RunIdleKey key_of(const Interp816& in) {
  RunIdleKey k;
  memcpy(&k, &in.A, sizeof k);
  k.zero = 0;
  return k;
}

inline uint32_t key_pc(const RunIdleKey& k) { return uint32_t(k.PB) << 16 | k.PC; }

bool same_key(const RunIdleKey& a, const RunIdleKey& b) { return memcmp(&a, &b, sizeof a) == 0; }

void restore_key(Interp816& in, const RunIdleKey& k) {
  const uint8_t irq_pending = in.irq_pending;
  memcpy(&in.A, &k, sizeof k);
  in.irq_pending = irq_pending;
}

// A key as its three words (the register block's byte order), so that the
// hash reads registers, not stack bytes stored a moment earlier in other widths.
struct KeyWords {
  uint64_t w0, w1, w2;  // A X Y S | PC D PB DB c z | v n i d x m e zero
};

inline KeyWords key_words(const void* key) {
  KeyWords k;
  memcpy(&k, key, sizeof k);
  k.w2 &= 0x00FFFFFFFFFFFFFFull;
  return k;
}

// The same words gathered register by register: the step just run stored
// them in their own widths, and one wide load over those stores would wait
// for them to drain.
inline KeyWords register_words(const Interp816& in) {
  KeyWords k;
  k.w0 = uint64_t(in.A) | uint64_t(in.X) << 16 | uint64_t(in.Y) << 32 | uint64_t(in.S) << 48;
  k.w1 = uint64_t(in.PC) | uint64_t(in.D) << 16 | uint64_t(in.PB) << 32 | uint64_t(in.DB) << 40 |
         uint64_t(in.c) << 48 | uint64_t(in.z) << 56;
  k.w2 = uint64_t(in.v) | uint64_t(in.n) << 8 | uint64_t(in.i) << 16 | uint64_t(in.d) << 24 | uint64_t(in.x) << 32 |
         uint64_t(in.m) << 40 | uint64_t(in.e) << 48;
  return k;
}

inline bool same_words(const KeyWords& a, const RunIdleKey& b) {
  const KeyWords w = key_words(&b);
  return ((a.w0 ^ w.w0) | (a.w1 ^ w.w1) | (a.w2 ^ w.w2)) == 0;
}

inline void store_words(RunIdleKey* key, const KeyWords& k) { memcpy(key, &k, sizeof k); }

// The bucket of a state: its three words and the write and live-read epochs,
// multiplied side by side rather than in a chain, since every step in a loop
// pays for it. Slots are matched on everything they hold, so the buckets only
// need to spread the states; a loop that reads work RAM repeats its registers
// with a new live-read epoch each time round, and without that epoch here
// all its passes would share one bucket.
int bucket_of(const KeyWords& k, uint64_t write_epoch, uint64_t idle_live_epoch) {
  const uint64_t h = k.w0 * kHashK + k.w1 * 0xC2B2AE3D27D4EB4Full + (k.w2 ^ write_epoch) * 0x165667B19E3779F9ull +
                     idle_live_epoch * 0x2545F4914F6CDD1Dull;
  return int(h >> 58);
}

// Brings the beam and the coprocessors to the CPU's clock.
void sync_machine(CpuState* cpu) {
  cpu->frame_end_clock = cpu->master_clock;
  if (Snes* snes = g_snes) {
    snes_sync_master_clock(snes, cpu->master_clock);
    cart_sync_coprocessors(snes->cart, cpu->master_clock);
  }
}

// Time that the interpreter would have spent: cycles, master clocks and the
// APU's share, all credited as replayed.
void charge(CpuState* cpu, unsigned cycles, uint64_t clocks) {
  cpu->cycles += cycles;
  s_scpu_replayed_cycles += cycles;
  cpu->master_clock += clocks;
  g_bridge.cleared.rb.apu_pending_master += clocks;
}

// ---- D9 wait loop: LDA $D9; BEQ $84B2 at $C0:84B2 ----

constexpr uint32_t kD9Load = 0xC084B2;
constexpr uint32_t kD9Branch = 0xC084B4;

bool d9_bytes_match(CpuState* cpu) {
  static int match = -1;
  if (match < 0) {
    static const uint8_t kBytes[4] = {0xA5, 0xD9, 0xF0, 0xFC};
    match = 1;
    for (uint32_t i = 0; i < 4; ++i)
      if (bridge_bus_read(cpu, kD9Load + i) != kBytes[i]) match = 0;
  }
  return match == 1;
}

// Simulates the branch at $84B4; false when it falls through to $84B6.
bool d9_branch(InterpRun* run) {
  Interp816& in = run->in;
  if (in.z) {
    charge(run->cpu, 3, 18);
    in.PC = 0x84B2;
  } else {
    charge(run->cpu, 2, 12);
    in.PC = 0x84B6;
  }
  sync_machine(run->cpu);
  return in.PC == 0x84B2;
}

// ---- Vertical-blank waits: LDA $4212 / LDA $004212 then BPL or BMI ----

constexpr uint32_t kVblankWaits[] = {
    0xC0849E, 0xC084A1, 0xC084A3, 0xC084A6, 0xC20B51, 0xC20B57, 0xC20B82, 0xC20B87, 0xC2DB39, 0xC2DB3E, 0xC618D1,
    0xC618D6, 0xC8F40F, 0xC8F414, 0xC8F425, 0xC8F42A, 0xCA6D13, 0xCA6D18, 0xCC0538, 0xCC053D, 0xCC054E, 0xCC0553,
};

bool is_vblank_wait(uint32_t pc) {
  for (uint32_t w : kVblankWaits)
    if (w == pc) return true;
  return false;
}

// Master clock at which the wait should land, or 0 for none.
uint64_t vblank_target(const Snes* snes, uint64_t mc, uint64_t cost, uint8_t branch) {
  const uint64_t f = mc % kFrame;
  const unsigned v = snes->beam_v;
  if (branch == 0x10 && uint16_t(v - 1) < 224) {
    if (snes->v_irq_enabled == 1 && v < snes->vtime && snes->vtime < 225) {
      const uint64_t l = uint64_t(snes->vtime) * kLine;
      if (f < l && l - f - 1 >= cost) return mc + (l - f - 1) - ((l - f - 1) % cost);
      return 0;
    }
    if (f > kVblankStart || kVblankStart - f < cost) return 0;
    const uint64_t k = kVblankStart - f - 1 + cost;
    return mc + k - k % cost;
  }
  if (branch == 0x30 && uint16_t(v - 225) < 37) {
    if (snes->v_irq_enabled == 1 && v <= snes->vtime && snes->vtime < 262) return 0;
    const uint64_t e = kFrame - f;
    if (e < cost) return 0;
    return mc + e - e % cost;
  }
  return 0;
}

// Hands the skipped time to the APU in chunks it can take at once.
void flush_apu_chunks(CpuState* cpu) {
  uint64_t& pending = g_bridge.cleared.rb.apu_pending_master;
  for (int chunk = 0; chunk < kApuChunksMax && pending; ++chunk) {
    const uint64_t rest = pending > kApuChunk ? pending - kApuChunk : 0;
    pending -= rest;
    bridge_apu_flush(cpu);
    pending += rest;
    if (!rest) break;
  }
}

// Replays the loop that ran from `from` up to now from its step records,
// without executing it, until the deadline or the step cap.
int idle_replay(InterpRun* run, const RunIdleSlot& from, int n) {
  CpuState* cpu = run->cpu;
  Snes* snes = g_snes;
  const Cart* cart = snes->cart;
  const bool apu = !(cart && cart->type == kCartSa1 && cart->sa1 && !rtl_apu_extended_frame_timing() &&
                     rtl_apu_frame_timeline_active());
  const uint64_t flush_at = bridge_bounce_flush_thresh();
  uint64_t event = idle_beam_event(snes);
  long replayed = 0;
  int k = 0;
  while (run->step + replayed < run->step_cap && cpu->master_clock < g_bridge.cleared.rb.master_deadline) {
    const InterpStepRecord& r = run->records[(from.step + k) & (kInterpStepRecords - 1)];
    ++g_interp_bridge_steps;
    cpu->cycles += r.cycles;
    s_scpu_replayed_cycles += r.cycles;
    cpu->master_clock += r.cost;
    snes_refresh_charge();
    cpu->open_bus = r.open_bus;
    if (cpu->master_clock >= event) {
      snes_sync_master_clock(snes, cpu->master_clock);
      event = idle_beam_event(snes);
    }
    if (apu) {
      uint64_t& pending = g_bridge.cleared.rb.apu_pending_master;
      pending += r.cost;
      if (pending >= flush_at) {
        snes_sync_master_clock(snes, cpu->master_clock);
        bridge_apu_flush(cpu);
      }
    }
    ++replayed;
    if (++k == n) k = 0;
  }
  restore_key(run->in, run->idle.slots[(from.step + k) & (kRunIdleHistorySlots - 1)].key);
  sync_machine(cpu);
  if (run->step + replayed >= run->step_cap) return interp_run_step_cap_exit(run, false);
  return interp_run_yield_exit(run, kResumeDeadline, in_pc(run->in));
}

}  // namespace

void run_idle_begin(InterpRun* run, bool fast) {
  RunIdleState& s = run->idle;
  // The fast history reads only slots of steps since the last restart, and
  // builds the buckets itself.
  if (!fast) {
    memset(s.slot_bucket, 255, sizeof s.slot_bucket);
    memset(s.bucket_mask, 0, sizeof s.bucket_mask);
  }
  s.poll_count = 0;
  s.poll_next = 0;
  s.last_step = -2;
  s.segment_start = 0;
  s.live_floor = 0;
  if (fast) memset(s.pc_last, 255, sizeof s.pc_last);
  s.exact = false;
  (void)switches();
}

int run_idle_d9(InterpRun* run) {
  Interp816& in = run->in;
  CpuState* cpu = run->cpu;
  Snes* snes = g_snes;
  const BridgeRbState& rb = g_bridge.cleared.rb;
  // The cheap address test first: this runs before every instruction.
  if ((in.PC != 0x84B2 && in.PC != 0x84B4) || in.PB != 0xC0 || !switches().d9 || !snes || in.i ||
      rb.bus_timing_active || in.m != 1 || in.e != 0 || in.D != 0 || snes->v_irq_enabled != 1 || snes->vtime != 216 ||
      !d9_bytes_match(cpu))
    return kRunIdleContinue;
  for (;;) {
    if (!in.i && snes->irq_flag == 1) return interp_run_yield_exit(run, kResumeD9Irq, in_pc(in));
    if (rb.master_deadline && cpu->master_clock >= rb.master_deadline)
      return interp_run_yield_exit(run, kResumeD9Deadline, in_pc(in));
    if (in.PC == 0x84B4) {
      if (!d9_branch(run)) return kRunIdleContinue;
      continue;
    }
    // The load: the flag comes straight from work RAM.
    charge(cpu, 3, 18);
    const uint8_t value = cpu->ram[0xD9];
    in.A = uint16_t((in.A & 0xFF00) | value);
    in.z = value == 0;
    in.n = value >> 7;
    in.PC = 0x84B4;
    sync_machine(cpu);
    if (!in.i && snes->irq_flag == 1) return interp_run_yield_exit(run, kResumeD9Irq, kD9Branch);
    if (rb.master_deadline && cpu->master_clock >= rb.master_deadline)
      return interp_run_yield_exit(run, kResumeD9Deadline, kD9Branch);
    if (!d9_branch(run)) return kRunIdleContinue;
  }
}

void run_idle_credit_wait(CpuState* cpu, uint64_t clocks) {
  g_bridge.cleared.rb.apu_pending_master += clocks;
  flush_apu_chunks(cpu);
  cpu->cycles += clocks / 6;
  s_scpu_replayed_cycles += clocks / 6;
}

int run_idle_vblank(InterpRun* run) {
  Interp816& in = run->in;
  CpuState* cpu = run->cpu;
  Snes* snes = g_snes;
  const uint32_t pc = in_pc(in);
  if (!snes || !switches().vblank || snes_frame_counter < 11 || snes->h_irq_enabled != 0 || !is_vblank_wait(pc))
    return kRunIdleContinue;
  const uint64_t mc = cpu->master_clock;
  if (switches().vff_log)
    fprintf(stderr, "[VFF] entry f=%d pc=%06X m=%llu intra=%llu v=%u h=%u beamML=%llu apu_pend=%llu\n",
            int(snes_frame_counter), pc, (unsigned long long)mc, (unsigned long long)(mc % kFrame),
            unsigned(snes->beam_v), unsigned(snes->beam_h), (unsigned long long)snes->master_clock,
            (unsigned long long)g_bridge.cleared.rb.apu_pending_master);
  uint8_t b[4];
  for (uint32_t i = 0; i < 4; ++i) b[i] = bridge_bus_read(cpu, same_bank(pc, pc + i));
  uint64_t cost;
  uint8_t branch;
  if (b[0] == 0xAD && b[1] == 0x12 && b[2] == 0x42) {
    cost = 42;
    branch = b[3];
  } else if (b[0] == 0xAF && b[1] == 0x12 && b[2] == 0x42 && b[3] == 0x00) {
    cost = 48;
    branch = bridge_bus_read(cpu, same_bank(pc, pc + 4));
  } else {
    return kRunIdleContinue;
  }
  const uint64_t target = vblank_target(snes, mc, cost, branch);
  if (target <= mc) return kRunIdleContinue;
  const uint64_t d = target - mc;
  if (switches().vff_log)
    fprintf(stderr, "[VFF] fire f=%d pc=%06X m=%llu v=%u h=%u d=%llu target=%llu skip=%llu\n",
            int(snes_frame_counter), pc, (unsigned long long)mc, unsigned(snes->beam_v), unsigned(snes->beam_h),
            (unsigned long long)d, (unsigned long long)target, (unsigned long long)d);
  // Every bus cycle of the loop is a 6-clock one.
  run_idle_credit_wait(cpu, d);
  cpu->master_clock = target;
  snes_sync_master_clock_parked(snes, target);
  return kRunIdleContinue;
}

int run_idle_history(InterpRun* run) {
  RunIdleState& s = run->idle;
  Interp816& in = run->in;
  const KeyWords key = register_words(in);
  const uint64_t write_epoch = g_bridge.cleared.rb.write_epoch;
  const uint64_t idle_live_epoch = g_bridge.cleared.idle_live_epoch;
  const int bucket = bucket_of(key, write_epoch, idle_live_epoch);
  const int step = run->step;

  // The latest earlier step with the same state and epochs, if any. Every
  // step records its slot, so a slot that can match holds the step its place
  // in the ring says (one of the last 64): the bucket is searched from the
  // newest place back and the first match is the latest.
  const RunIdleSlot* match = nullptr;
  const int newest = (step - 1) & (kRunIdleHistorySlots - 1);
  const int turn = (kRunIdleHistorySlots - 1) - newest;
  uint64_t mask = s.bucket_mask[bucket];
  for (mask = turn ? mask << turn | mask >> (64 - turn) : mask; mask;) {
    const int bit = 63 - __builtin_clzll(mask);
    mask &= ~(1ull << bit);
    const RunIdleSlot& slot = s.slots[(bit - turn) & (kRunIdleHistorySlots - 1)];
    if (slot.step == 0 || slot.step >= step || step - slot.step > kHistoryReach) continue;
    if (slot.write_epoch != write_epoch || slot.idle_live_epoch != idle_live_epoch || !same_words(key, slot.key))
      continue;
    match = &slot;
    break;
  }

  int repeats = 0, replays = 0;
  if (match) {
    // Idle replay: the loop since that step polls a registered idle pc and
    // nothing it reads can change, so its recorded costs repeat until the deadline.
    if (s_idle_poll_count > 0 && match->volatile_read_epoch == g_bridge.cleared.volatile_read_epoch) {
      replays = match->replays + 1;
      const int n = step - match->step;
      if (match->replays >= 1 && g_bridge.cleared.rb.master_deadline && bridge_idle_replay_allowed(&in, n)) {
        bool polls = false, records = true, i_clear = false;
        for (int k = 0; k < n; ++k) {
          const int at = match->step + k;
          const RunIdleSlot& body = s.slots[at & (kRunIdleHistorySlots - 1)];
          records &= run->records[at & (kInterpStepRecords - 1)].step == at && body.step == at;
          polls |= interp_bridge_is_idle_poll(key_pc(body.key));
          i_clear |= !body.key.i;
        }
        Snes* snes = g_snes;
        if (records && polls && !(i_clear && (snes->h_irq_enabled || snes->v_irq_enabled)))
          return idle_replay(run, *match, n);
      }
    }
    // Quiescence: the third sighting of a state with nothing read that could change.
    if (match->continuous_read_epoch == g_bridge.cleared.rb.continuous_read_epoch) {
      repeats = match->repeats + 1;
      if (match->repeats >= 1) {
        g_bridge.kept.quiescent_yield = 1;
        return interp_run_yield_exit(run, kResumeQuiescent, in_pc(in));
      }
    }
  }

  const int index = step & (kRunIdleHistorySlots - 1);
  if (s.slot_bucket[index] != 255) s.bucket_mask[s.slot_bucket[index]] &= ~(1ull << index);
  s.slot_bucket[index] = uint8_t(bucket);
  s.bucket_mask[bucket] |= 1ull << index;
  // Field by field: a whole-record temporary costs a store-forwarding stall here.
  RunIdleSlot& slot = s.slots[index];
  store_words(&slot.key, key);
  slot.write_epoch = write_epoch;
  slot.continuous_read_epoch = g_bridge.cleared.rb.continuous_read_epoch;
  slot.idle_live_epoch = idle_live_epoch;
  slot.volatile_read_epoch = g_bridge.cleared.volatile_read_epoch;
  slot.step = step;
  slot.repeats = repeats;
  slot.replays = replays;
  run->records[step & (kInterpStepRecords - 1)].step = -1;
  return kRunIdleContinue;
}

int run_idle_history_enter_exact(InterpRun* run) {
  RunIdleState& s = run->idle;
  // Up to now no step since the restart had a match, so the slots of those
  // steps hold what the full path would have recorded (no repeats, no
  // replays); only the buckets are missing. Slots of earlier steps, and steps
  // more than 64 back, can never match again and stay out of the buckets.
  memset(s.slot_bucket, 255, sizeof s.slot_bucket);
  memset(s.bucket_mask, 0, sizeof s.bucket_mask);
  const int step = run->step;
  int first = step - kRunIdleHistorySlots;
  if (first < s.segment_start) first = s.segment_start;
  if (first < 1) first = 1;
  for (int at = first; at < step; ++at) {
    const int index = at & (kRunIdleHistorySlots - 1);
    RunIdleSlot& slot = s.slots[index];
    if (slot.step != at) continue;
    slot.repeats = 0;
    slot.replays = 0;
    const int bucket = bucket_of(key_words(&slot.key), slot.write_epoch, slot.idle_live_epoch);
    s.slot_bucket[index] = uint8_t(bucket);
    s.bucket_mask[bucket] |= 1ull << index;
  }
  s.exact = true;
  return run_idle_history(run);
}

bool run_idle_poll_gate_enabled() { return switches().poll_gate; }

int run_idle_poll_gate(InterpRun* run) {
  RunIdleState& s = run->idle;
  Interp816& in = run->in;
  CpuState* cpu = run->cpu;
  const uint32_t pc = in_pc(in);

  // Stable poll: a short backward branch that finds nothing changed.
  const int back = int(run->prev_pc & 0xFFFF) - int(pc & 0xFFFF);
  if (run->total_steps > 0 && (run->prev_pc & 0xFF0000) == (pc & 0xFF0000) && back >= 1 && back <= 64) {
    const RunIdleKey key = key_of(in);
    RunIdlePoll* entry = nullptr;
    for (int i = 0; i < s.poll_count; ++i)
      if (key_pc(s.polls[i].key) == pc) entry = &s.polls[i];
    if (entry && run->step >= entry->step && run->step - entry->step <= kHistoryReach && same_key(entry->key, key) &&
        entry->write_epoch == g_bridge.cleared.rb.write_epoch &&
        entry->volatile_read_epoch == g_bridge.cleared.volatile_read_epoch) {
      bridge_cooperative_yield(cpu, &in, pc, run->yield_pc, kResumeStablePoll);
      return 1;
    }
    if (!entry) {
      entry = &s.polls[s.poll_next];
      s.poll_next = (s.poll_next + 1) % kRunIdlePollCache;
      if (s.poll_count < kRunIdlePollCache) ++s.poll_count;
    }
    *entry = RunIdlePoll{key, g_bridge.cleared.rb.write_epoch, g_bridge.cleared.volatile_read_epoch, run->step};
  }

  // Joypad wait: LDA $4218; BNE +5; LDA $4219; BEQ back, with nothing pressed.
  if (in.z) {
    const uint64_t volatile_epoch = g_bridge.cleared.volatile_read_epoch;
    bool wait = bridge_bus_read(cpu, pc) == 0xF0;
    static const uint8_t kBefore[8] = {0xAD, 0x18, 0x42, 0xD0, 0x05, 0xAD, 0x19, 0x42};
    for (uint32_t i = 0; i < 8 && wait; ++i) wait = bridge_bus_read(cpu, same_bank(pc, pc - 8 + i)) == kBefore[i];
    const int8_t offset = wait ? int8_t(bridge_bus_read(cpu, same_bank(pc, pc + 1))) : 0;
    g_bridge.cleared.volatile_read_epoch = volatile_epoch;
    if (wait && offset < 0) {
      bridge_cooperative_yield(cpu, &in, same_bank(pc, pc + 2 + offset), run->yield_pc, kResumeJoypadWait);
      return 1;
    }
  }
  return kRunIdleContinue;
}

// ---- Poll loops ----

namespace {

int s_poll_ff_override = -1;  // -1: the switch decides

// A loop head that cannot go forward before a clock: until then it is not
// looked at again.
struct PollWait {
  uint32_t pc;
  uint64_t until;
};
PollWait s_poll_ff_wait{~0u, 0};
uint64_t s_poll_ff_steps = 0;
int s_poll_ff_fault = 0;

// Addressing of the instructions a poll loop may hold: what they read
// besides their own bytes, and with which width flag.
enum PollMode : uint8_t { kPmNo, kPmNone, kPmImm, kPmAbs, kPmLong, kPmDp, kPmAbsX, kPmAbsY, kPmLongX, kPmDpX };
struct PollOp {
  uint8_t mode;
  uint8_t index_width;  // 1: the read has the index registers' width, 0: the accumulator's
};
struct PollOps {
  PollOp op[256];
};
constexpr PollOps make_poll_ops() {
  PollOps t{};
  auto set = [&t](int op, PollMode mode, uint8_t index_width) { t.op[op] = PollOp{uint8_t(mode), index_width}; };
  for (int op : {0x10, 0x30, 0x50, 0x70, 0x90, 0xB0, 0xD0, 0xF0, 0x80, 0xEA, 0xE8, 0xCA, 0xC8, 0x88, 0xAA, 0xA8,
                 0x8A, 0x98, 0x18, 0x38, 0xB8, 0x1A, 0x3A, 0x0A, 0x4A, 0xEB})
    set(op, kPmNone, 0);
  // LDA, AND, ORA, EOR, CMP, BIT.
  for (int op : {0xA9, 0x29, 0x09, 0x49, 0xC9, 0x89}) set(op, kPmImm, 0);
  for (int op : {0xAD, 0x2D, 0x0D, 0x4D, 0xCD, 0x2C}) set(op, kPmAbs, 0);
  for (int op : {0xAF, 0x2F, 0x0F, 0x4F, 0xCF}) set(op, kPmLong, 0);
  for (int op : {0xA5, 0x25, 0x05, 0x45, 0xC5, 0x24}) set(op, kPmDp, 0);
  for (int op : {0xBD, 0x3C}) set(op, kPmAbsX, 0);
  set(0xB9, kPmAbsY, 0);
  set(0xBF, kPmLongX, 0);
  for (int op : {0xB5, 0x34}) set(op, kPmDpX, 0);
  // LDX, LDY, CPX, CPY.
  for (int op : {0xA2, 0xA0, 0xE0, 0xC0}) set(op, kPmImm, 1);
  for (int op : {0xAE, 0xAC, 0xEC, 0xCC}) set(op, kPmAbs, 1);
  for (int op : {0xA6, 0xA4, 0xE4, 0xC4}) set(op, kPmDp, 1);
  set(0xBE, kPmAbsY, 1);
  set(0xBC, kPmAbsX, 1);
  return t;
}
constexpr PollOps kPollOps = make_poll_ops();

enum PollRead : uint8_t { kPrConst, kPr4212, kPrBad };

// What a read of `a` can return until the limit: the same value (ROM, work
// RAM with nothing written, the pad registers outside the auto-read), $4212,
// or anything else.
PollRead poll_read_class(const Cart* plain, uint32_t a) {
  const uint8_t bank = uint8_t(a >> 16);
  const uint16_t off = uint16_t(a);
  const bool system = !(bank & 0x40);
  if ((system && off < 0x2000) || (bank & 0xFE) == 0x7E) return kPrConst;
  if (plain->rom_pages[(a & 0xFFFFFF) >> 13]) return kPrConst;
  if (system && off == 0x4212) return kPr4212;
  if (system && off >= 0x4218 && off <= 0x421F) return kPrConst;
  return kPrBad;
}

constexpr int kPollBodyMax = 16;
constexpr uint64_t kPollMargin = 8;  // an access lands up to 2 clocks past its lead

struct PollStep {
  RunIdleKey key;
  uint32_t pc, from;  // from: the step before, for its edge
  uint64_t cost, d_continuous, d_live, d_volatile;
  uint32_t expected;  // the pc after it
  uint8_t op, from_op, cycles, open_bus;
  bool edge;
};

// The beam points between which a read of $4212 returns one value on lines
// 0-223 (H-blank edges), and the HDMA point when a channel is on (a
// transfer may write work RAM), as offsets into a line; sorted.
int poll_edges(const Snes* snes, bool reads_4212, uint32_t* edges) {
  int n = 0;
  if (reads_4212) {
    if (snes_hblank_exact()) {
      edges[n++] = 4;
      edges[n++] = 1096;
    } else {
      edges[n++] = 0;
      edges[n++] = 1024;
    }
  }
  bool hdma = false;
  if (const Dma* dma = snes->dma)
    for (const DmaChannel& ch : dma->channels) hdma |= ch.hdma_enabled != 0;
  if (hdma) {
    edges[n++] = kHdmaPoint;
    if (n == 3 && edges[1] > kHdmaPoint) {
      const uint32_t t = edges[1];
      edges[1] = edges[2];
      edges[2] = t;
    }
  }
  return n;
}

// The last edge at or before `rel` (clocks from the current line's start,
// on full lines), and the first after it.
int64_t edge_floor(int64_t rel, const uint32_t* edges, int n) {
  const int64_t line = rel >= 0 ? rel / kLineClocks : -((-rel + kLineClocks - 1) / kLineClocks);
  const int64_t h = rel - line * kLineClocks;
  for (int i = n - 1; i >= 0; --i)
    if (int64_t(edges[i]) <= h) return line * kLineClocks + edges[i];
  return (line - 1) * kLineClocks + edges[n - 1];
}
int64_t edge_after(int64_t rel, const uint32_t* edges, int n) {
  const int64_t line = rel >= 0 ? rel / kLineClocks : -((-rel + kLineClocks - 1) / kLineClocks);
  const int64_t h = rel - line * kLineClocks;
  for (int i = 0; i < n; ++i)
    if (int64_t(edges[i]) > h) return line * kLineClocks + edges[i];
  return (line + 1) * kLineClocks + edges[0];
}

inline bool deadline_reached_at(uint64_t clock) { return g_bridge.cleared.rb.master_deadline - 1 < clock; }

bool poll_ff_on() { return s_poll_ff_override < 0 ? switches().poll_ff : s_poll_ff_override != 0; }

}  // namespace

void run_idle_poll_ff_enable(bool on) {
  s_poll_ff_override = on ? 1 : 0;
  s_poll_ff_wait = PollWait{~0u, 0};
}
bool run_idle_poll_ff_enabled() { return poll_ff_on(); }
uint64_t run_idle_poll_ff_steps() { return s_poll_ff_steps; }
void run_idle_poll_ff_plant_fault(int fault) { s_poll_ff_fault = fault; }

bool run_idle_poll_ff(InterpRun* run, uint64_t flush_thresh, RunIdleDeadlineFn go_on) {
  RunIdleState& s = run->idle;
  CpuState* cpu = run->cpu;
  Snes* snes = g_snes;
  Cart* plain = g_bridge_fast_plain_cart;
  BridgeRbState& rb = g_bridge.cleared.rb;
  Interp816& in = run->in;
  const int step = run->step;
  if (!poll_ff_on() || !snes || !plain || snes->cart != plain || s.exact || s.last_step != step || s_idle_poll_count ||
      g_wlog_gate || g_tier2_capture_active || run->trace.path_n < kItracePathSize)
    return false;
  uint32_t pending;
  memcpy(&pending, &in.irq_pending, sizeof pending);
  // Nothing may come due on the way: no interrupt, DMA, auto-read or HDMA start.
  if (pending || snes->h_irq_enabled || snes->v_irq_enabled || snes->irq_flag || snes->autojoy_busy ||
      snes->hdma_init_cost || s_beam_hold || snes->sync_busy || s_dma_beam.active ||
      (snes->dma && snes->dma->dma_active) || snes->master_clock != cpu->master_clock ||
      snes->beam_v >= kVblankLine - 1)
    return false;

  // The pass: from the latest earlier step at this pc, all in this segment.
  const uint32_t pc = in_pc(in);
  if (pc == s_poll_ff_wait.pc && cpu->master_clock < s_poll_ff_wait.until) return false;
  const RunIdleSlot& head = s.slots[step & (kRunIdleHistorySlots - 1)];
  if (head.step != step) return false;
  int n = 0;
  for (int k = 1; k <= kPollBodyMax && step - k >= s.segment_start; ++k) {
    const RunIdleSlot& slot = s.slots[(step - k) & (kRunIdleHistorySlots - 1)];
    if (slot.step != step - k) return false;
    if (key_pc(slot.key) == pc) {
      n = k;
      break;
    }
  }
  if (!n) return false;
  const int first = step - n;
  if (!same_key(s.slots[first & (kRunIdleHistorySlots - 1)].key, head.key)) return false;

  uint64_t pass_cost = 0;
  for (int at = first; at < step; ++at) {
    const InterpStepRecord& r = run->records[at & (kInterpStepRecords - 1)];
    if (r.step != at) return false;
    pass_cost += r.cost;
  }
  // The limit: the next beam stall, line 224 (vertical blank, NMI and the
  // auto-read lie beyond it), and the edge after the last one the previous
  // pass saw. Deadlines are met step by step, as the run core meets them.
  const uint64_t now = cpu->master_clock;
  const uint64_t line_start = snes->master_clock - snes->beam_h;
  const uint64_t span = pass_cost + kRefreshClocks + kPollMargin;
  if (now < span || now - span < line_start - uint64_t(snes->beam_v) * kLineClocks) return false;
  uint64_t limit = line_start + uint64_t(kVblankLine - 1 - snes->beam_v) * kLineClocks;
  const uint64_t stall = idle_beam_event(snes);
  if (stall < limit) limit = stall;
  // Taken as if the loop read $4212: a loop that does not only waits longer.
  uint32_t edges[3];
  const int edge_count = poll_edges(snes, true, edges);
  const int64_t rel_now = int64_t(now - line_start), rel_prev = int64_t(now - span - line_start);
  const int64_t last_edge = edge_floor(rel_now, edges, edge_count);
  if (edge_floor(rel_prev, edges, edge_count) != last_edge) {
    // Not before a whole pass lies past the edge.
    s_poll_ff_wait = PollWait{pc, line_start + uint64_t(last_edge) + span};
    return false;
  }
  const uint64_t edge = line_start + uint64_t(edge_after(rel_now, edges, edge_count));
  if (edge < limit) limit = edge;
  if (now + span >= limit || step + n >= run->step_cap) {
    s_poll_ff_wait = PollWait{pc, limit};
    return false;
  }

  PollStep body[kPollBodyMax];
  uint64_t pass_live = 0;
  for (int k = 0; k < n; ++k) {
    const int at = first + k;
    const RunIdleSlot& slot = s.slots[at & (kRunIdleHistorySlots - 1)];
    const RunIdleSlot& next = s.slots[(at + 1) & (kRunIdleHistorySlots - 1)];
    const InterpStepRecord& r = run->records[at & (kInterpStepRecords - 1)];
    if (slot.write_epoch != head.write_epoch) return false;
    PollStep& b = body[k];
    b.key = slot.key;
    b.pc = key_pc(slot.key);
    for (int j = 0; j < k; ++j)
      if (body[j].pc == b.pc) return false;
    if (run_idle_wait_bank(b.pc) || interp_bridge_pre_opcode_bit(b.pc)) return false;
    uint8_t bytes[4];
    if (!BridgeFastBus::peek(b.pc, &bytes[0])) return false;
    const PollOp op = kPollOps.op[bytes[0]];
    if (op.mode == kPmNo) return false;
    const int length = interp_run_insn_length(bytes[0], slot.key.m, slot.key.x);
    for (int i = 1; i < length; ++i)
      if (!BridgeFastBus::peek(same_bank(b.pc, b.pc + i), &bytes[i])) return false;
    const uint32_t operand16 = uint32_t(bytes[1]) | uint32_t(bytes[2]) << 8;
    const uint32_t operand24 = operand16 | uint32_t(bytes[3]) << 16;
    const uint32_t db = uint32_t(slot.key.DB) << 16;
    const uint16_t x = slot.key.X, y = slot.key.Y, d = slot.key.D;
    uint32_t address = 0;
    bool reads = true;
    switch (op.mode) {
      case kPmAbs: address = db | operand16; break;
      case kPmLong: address = operand24; break;
      case kPmDp: address = uint16_t(d + bytes[1]); break;
      case kPmAbsX: address = (db + operand16 + x) & 0xFFFFFF; break;
      case kPmAbsY: address = (db + operand16 + y) & 0xFFFFFF; break;
      case kPmLongX: address = (operand24 + x) & 0xFFFFFF; break;
      case kPmDpX:
        address = slot.key.e && !(d & 0xFF) ? (d & 0xFF00) | uint8_t(bytes[1] + x) : uint16_t(d + bytes[1] + x);
        break;
      default: reads = false; break;
    }
    if (reads) {
      const bool wide = !(op.index_width ? slot.key.x : slot.key.m);
      const bool direct = op.mode == kPmDp || op.mode == kPmDpX;
      const uint32_t second = direct ? uint16_t(address + 1) : (address + 1) & 0xFFFFFF;
      const PollRead c0 = poll_read_class(plain, address);
      const PollRead c1 = wide ? poll_read_class(plain, second) : kPrConst;
      if (c0 == kPrBad || c1 == kPrBad || (wide && (c0 == kPr4212 || c1 == kPr4212))) return false;
    }
    b.op = bytes[0];
    b.cost = r.cost;
    b.cycles = r.cycles;
    b.open_bus = r.open_bus;
    b.d_continuous = next.continuous_read_epoch - slot.continuous_read_epoch;
    b.d_live = next.idle_live_epoch - slot.idle_live_epoch;
    b.d_volatile = next.volatile_read_epoch - slot.volatile_read_epoch;
    pass_live += b.d_live;
  }
  // Every pass reads live work RAM or a status register, so that no step
  // of a later one can match a step of an earlier one in the history.
  if (!pass_live) return false;
  for (int k = 0; k < n; ++k) {
    PollStep& b = body[k];
    const PollStep& before = body[k ? k - 1 : n - 1];
    b.expected = same_bank(b.pc, b.pc + interp_run_insn_length(b.op, b.key.m, b.key.x));
    b.from = before.pc;
    b.from_op = before.op;
  }
  for (int k = 0; k < n; ++k) body[k].edge = body[k].pc != body[k ? k - 1 : n - 1].expected;

  // Whole passes, each step with the effects the run core gives it.
  uint64_t continuous = rb.continuous_read_epoch, live = g_bridge.cleared.idle_live_epoch,
           volatile_epoch = g_bridge.cleared.volatile_read_epoch;
  const uint64_t write = head.write_epoch;
  const uint32_t frame = snes_frame_counter;
  uint64_t last_insn_start = 0;
  int at = step, k = 0;
  uint64_t moved = 0, refresh_quiet_until = 0, refresh_mark = 0;
  const bool refresh_at_beam = snes_refresh_at_beam();
  bool at_head = true;  // the step at hand had its checks and history
  for (;;) {
    const PollStep& b = body[k];
    if (!at_head) {
      if (k == 0 && (cpu->master_clock + span >= limit || at + n >= run->step_cap)) break;
      if (deadline_reached_at(cpu->master_clock)) {
        if (!go_on(run, b.pc)) break;
        at = run->step;
        refresh_quiet_until = 0;
      }
      // The history's record of the step (run_idle_history_fast).
      if (at != s.last_step + 1) {
        s.segment_start = at;
        s.exact = false;
        s.live_floor = 0;
      }
      s.last_step = at;
      const unsigned hash = (b.pc * 0x9E3779B1u) >> 25;
      RunIdleSlot& slot = s.slots[at & (kRunIdleHistorySlots - 1)];
      slot.key = b.key;
      slot.write_epoch = write;
      slot.continuous_read_epoch = continuous;
      slot.idle_live_epoch = live;
      slot.volatile_read_epoch = volatile_epoch;
      slot.step = at;
      slot.prev_same_pc = s.pc_last[hash];
      s.pc_last[hash] = at;
      s.live_floor = live;
    }
    at_head = false;
    itrace_recent_record(b.pc, frame, b.key.S, b.op);
    if (run->total_steps > 0 && b.edge)
      interp_edge_record_inline(b.from, b.pc, interp_edge_kind_of(b.from_op), b.from_op, b.key.S, frame);
    ++run->total_steps;
    cpu->frame_end_clock = cpu->master_clock;
    if (g_interp_bridge_pc_hook) g_interp_bridge_pc_hook(b.pc, b.key.m, b.key.x);
    if (s_last_insn.valid && s_last_insn.pc == b.pc) last_insn_start = cpu->master_clock;
    ++g_interp_bridge_steps;
    cpu->cycles += b.cycles;
    interp816_account_scpu(b.cycles);
    const uint64_t mc = cpu->master_clock + b.cost;
    cpu->master_clock = mc;
    // The refresh as the run core charges it: up to the next refresh start,
    // while the mark is the one the last charge left, only the mark moves.
    if (mc < refresh_quiet_until && g_refresh_charged_upto == refresh_mark) {
      g_refresh_charged_upto = mc;
      g_refresh_next.from = mc;
      refresh_mark = mc;
    } else {
      snes_refresh_charge();
      refresh_mark = g_refresh_charged_upto;
      refresh_quiet_until = cpu == &g_cpu && refresh_at_beam && g_refresh_next.valid && refresh_mark != 0 &&
                                    g_refresh_next.from == refresh_mark
                                ? g_refresh_next.at
                                : 0;
    }
    cpu->frame_end_clock = cpu->master_clock;
    snes_sync_master_clock_inline(snes, cpu->master_clock);
    const uint64_t pending_apu = rb.apu_pending_master + b.cost;
    rb.apu_pending_master = pending_apu;
    if (pending_apu >= flush_thresh) bridge_apu_flush(cpu);
    run->records[at & (kInterpStepRecords - 1)] = InterpStepRecord{b.cost, at, b.cycles, b.open_bus};
    continuous += b.d_continuous;
    live += b.d_live;
    volatile_epoch += b.d_volatile;
    ++at;
    ++moved;
    if (++k == n) {
      k = 0;
      cpu->master_clock += s_poll_ff_fault == 1;
    }
  }
  s_poll_ff_steps += moved;
  rb.continuous_read_epoch = continuous;
  g_bridge.cleared.idle_live_epoch = live;
  g_bridge.cleared.volatile_read_epoch = volatile_epoch;
  if (last_insn_start) s_last_insn.start = last_insn_start;
  g_bridge_fast_slow_access = false;
  // Where it stopped, as the run core leaves a step: the registers, the
  // previous instruction and the pc it expected.
  const PollStep& before = body[k ? k - 1 : n - 1];
  restore_key(in, body[k].key);
  run->prev_pc = before.pc;
  run->prev_opcode = before.op;
  run->expected_pc = before.expected;
  run->step = at;
  return true;
}
