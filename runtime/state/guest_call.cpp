/*
 * Tracks the guest routines in progress and lets host code use the machine without disturbing
 * them. Each push records the guest stack pointer and return-frame size beside the name; the skip
 * resolvers compare a returning stack pointer with those records to tell how many native frames to
 * unwind. Tail-call and resume contexts are single slots, cleared when taken. WatchdogCheck,
 * called repeatedly while guest code runs, counts down a guest scope's budget or else charges
 * refresh clocks and enforces the frame time limit. RtlGuestScopeRun snapshots the machine, runs a
 * callback and puts the snapshot back.
 */
#include "runtime/state/guest_call.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "audio/audio_output.h"
#include "audio/audio_lock.h"
#include "base/die.h"
#include "ppu/ppu.h"
#include "runtime/machine/beam.h"
#include "runtime/machine/wlog.h"
#include "runtime/machine/dma.h"
#include "runtime/frame/frame.h"
#include "runtime/bridge/bridge_hooks.h"
#include "runtime/state/rollback.h"
#include "runtime/machine/snes.h"
#include "runtime/state/state_stream.h"

CpuState g_cpu;
alignas(64) uint8_t g_ram[kWramSize + kWramGuardTail];

// ---------------------------------------------------------------------------
// Guest call stack

int g_ostrel_stack_top = 0;
const char* g_ostrel_stack[kOstrelStackCap];
const char* g_last_ostrel_func = "(none)";
int g_ostrel_yield_popped_top = -1;
// Stack level whose push opened the write-log scope, or -1. While it is set, deeper matching names
// open no scope of their own; popping that level closes it.
int g_wlog_aot_slot = -1;

namespace {

// Parallel to g_ostrel_stack: the record at an index belongs to the name at the same index. Levels
// with entry_s_valid clear, such as interpreter levels, are passed over by the return searches.
struct LevelRecord {
  uint8_t entry_s_valid;
  uint16_t entry_s;
  uint8_t entry_hrv;
  uint8_t frame_size;  // entry hrv when it is 2 or 3, else 0
  uint8_t tail;
  void* fn;
};
LevelRecord s_level[kOstrelStackCap];

CpuTailcallContext s_tailcall;
struct AotResume {
  uint32_t pc;  // 0 = none armed
  uint16_t entry_s;
  uint8_t hrv;
} s_aot;
uint32_t s_interrupt_depth = 0;

uint8_t frame_size_of(uint8_t hrv) { return (hrv == 2 || hrv == 3) ? hrv : 0; }

const char* wlog_prefix() {
  static const char* prefix = [] {
    const char* v = getenv("VARLUNE_WLOG_FUNC_PREFIX");
    return v ? v : "vram_payload_handler_M";
  }();
  return prefix;
}

void stack_push(const char* name, bool interpreter) {
  g_ostrel_yield_popped_top = -1;
  if (g_ostrel_stack_top >= kOstrelStackCap) {
    if (getenv("VARLUNE_STACK_CAP_ABORT")) {
      fprintf(stderr, "\n[ostrel-stack-cap] next=%s depth=%d\n", name ? name : "(null)", g_ostrel_stack_top);
      OstrelStackDump();
      fflush(stderr);
      abort();
    }
  } else {
    int level = g_ostrel_stack_top;
    g_ostrel_stack[level] = name;
    LevelRecord& r = s_level[level];
    // The resolvers expect S as it stands on entry, with the return frame still on the guest
    // stack: entry_s $01F0 and hrv 3 mean that S is $01F3 once the routine has returned.
    r.entry_s = g_cpu.S;
    r.entry_hrv = g_cpu.host_return_valid;
    r.frame_size = frame_size_of(g_cpu.host_return_valid);
    r.entry_s_valid = interpreter ? 0 : 1;
    r.fn = nullptr;
    r.tail = 0;
    g_ostrel_stack_top = level + 1;
    if (g_wlog_aot_slot < 0 && name && wlog_scope_available()) {
      const char* prefix = wlog_prefix();
      if (strncmp(name, prefix, strlen(prefix)) == 0) {
        wlog_scope_enter(name);
        g_wlog_aot_slot = level;
      }
    }
  }
  g_last_ostrel_func = name;
}

}  // namespace

void OstrelStackPush(const char* name) { stack_push(name, false); }
void OstrelStackPushInterpreter(const char* name) { stack_push(name, true); }

int OstrelStackPop() {
  if (g_ostrel_stack_top > 0) {
    if (g_wlog_aot_slot == g_ostrel_stack_top - 1) {
      wlog_scope_exit();
      g_wlog_aot_slot = -1;
    }
    --g_ostrel_stack_top;
  }
  g_last_ostrel_func = g_ostrel_stack_top > 0 ? g_ostrel_stack[g_ostrel_stack_top - 1] : "(none)";
  g_ostrel_yield_popped_top = g_ostrel_stack_top;
  return g_ostrel_stack_top;
}

int OstrelStackPopYield() { return OstrelStackPop(); }

void OstrelStackDump() {
  fprintf(stderr, "Ostrel call stack (%d deep):\n", g_ostrel_stack_top);
  for (int i = 0; i < g_ostrel_stack_top; ++i) {
    const char* name = g_ostrel_stack[g_ostrel_stack_top - 1 - i];
    fprintf(stderr, "  [%d] %s\n", i, name ? name : "(null)");
  }
}

void ostrel_dump_frame_array(FILE* file, uint16_t match_s) {
  if (!file) return;
  for (int level = g_ostrel_stack_top - 1; level >= 0; --level) {
    const LevelRecord& r = s_level[level];
    const char* name = g_ostrel_stack[level];
    fprintf(file, "    [%2d] entry_s=$%04X hrv=%u %s%s%s%s\n", level, r.entry_s, r.frame_size, name ? name : "?",
            r.tail ? " (tail)" : "", level == g_ostrel_stack_top - 1 ? "   <- innermost" : "",
            (match_s && r.entry_s == match_s) ? "   <== MATCH" : "");
  }
  fflush(file);
}

void OstrelStackBalDumpStderr() { fprintf(stderr, "=== stack-balance auditor: disabled ===\n"); }

void OstrelStackBalDumpJson(FILE* file) {
  if (!file) return;
  fprintf(file, "  \"stack_balance\": [],\n");
  fprintf(file, "  \"stack_balance_disabled\": true,\n");
}

int ostrel_snap_lookup() { return 0; }

// ---------------------------------------------------------------------------
// Entry records and hand-offs

bool cpu_entry_frame(int level, uint16_t* entry_s, uint8_t* hrv, uint8_t* tail) {
  // The level is checked against the capacity, not the current depth, so the record of a popped
  // level can still be read until another push overwrites it.
  if (level < 0 || level >= kOstrelStackCap || !s_level[level].entry_s_valid) return false;
  if (entry_s) *entry_s = s_level[level].entry_s;
  if (hrv) *hrv = s_level[level].entry_hrv;
  if (tail) *tail = s_level[level].tail;
  return true;
}

void* cpu_entry_frame_fn(int level) {
  if (level < 0 || level >= kOstrelStackCap || !s_level[level].entry_s_valid) return nullptr;
  return s_level[level].fn;
}

void cpu_entry_frame_set_fn(int level, void* fn) {
  if (level >= 0 && level < kOstrelStackCap) s_level[level].fn = fn;
}

void cpu_tailcall_inherit_return_context(uint16_t entry_s, uint8_t hrv) {
  s_tailcall.valid = 1;
  s_tailcall.entry_s = entry_s;
  s_tailcall.host_return_valid = hrv;
}

bool cpu_take_tailcall_return_context(uint16_t* entry_s, uint8_t* hrv) {
  int top = g_ostrel_stack_top - 1;
  // A null entry_s declares that the running routine has no usable entry stack pointer: its level
  // drops out of the return searches, and a waiting context is still consumed below.
  if (!entry_s && top >= 0) s_level[top].entry_s_valid = 0;
  if (!s_tailcall.valid) return false;
  if (entry_s) *entry_s = s_tailcall.entry_s;
  if (hrv) *hrv = s_tailcall.host_return_valid;
  uint8_t handed = s_tailcall.host_return_valid;
  s_tailcall = CpuTailcallContext{};
  if (entry_s && top >= 0) {
    // The jumped-to routine shares its caller's native frame, so skip_from must not count this
    // level; its entry hrv becomes the one handed over with the jump.
    s_level[top].tail = 1;
    s_level[top].entry_hrv = handed;
  }
  return true;
}

void cpu_tailcall_context_save(CpuTailcallContext* record) {
  if (record) *record = s_tailcall;
}

void cpu_tailcall_context_restore(const CpuTailcallContext* record) {
  if (record) s_tailcall = *record;
}

// The pc is masked to 24 bits, and 0 doubles as the empty mark, so arming address 0 arms nothing.
void cpu_arm_aot_resume(uint32_t pc, uint16_t entry_s, uint8_t hrv) {
  s_aot.pc = pc & 0xFFFFFF;
  s_aot.entry_s = entry_s;
  s_aot.hrv = hrv;
}

uint32_t cpu_take_aot_resume(uint16_t* entry_s, uint8_t* hrv) {
  if (!s_aot.pc) return 0;
  AotResume taken = s_aot;
  s_aot = AotResume{};
  if (entry_s) *entry_s = taken.entry_s;
  if (hrv) *hrv = taken.hrv;
  if (g_ostrel_stack_top > 0) s_level[g_ostrel_stack_top - 1].entry_hrv = taken.hrv;
  return taken.pc;
}

void cpu_interrupt_context_enter() { ++s_interrupt_depth; }

// An unmatched leave stays at 0 instead of wrapping the unsigned depth, which would then read as
// active.
uint32_t cpu_interrupt_context_leave() {
  if (s_interrupt_depth > 0) --s_interrupt_depth;
  return s_interrupt_depth;
}

bool cpu_interrupt_context_active() { return s_interrupt_depth != 0; }

void cpu_guest_scope_unwind() {
  g_ostrel_stack_top = 0;
  s_interrupt_depth = 0;
  s_tailcall = CpuTailcallContext{};
}

namespace {

// Levels k+2 .. top-1 are the native frames a return to level k's caller must
// unwind besides the current one; tail-call levels share their caller's frame.
int skip_from(int k) {
  // With top=5 and k=1, skip starts at 1 and levels 3 and 4 raise it to 3; if level 4 is a tail
  // call the result is 2. The level directly above k adds nothing.
  int skip = 1;
  for (int level = k + 2; level < g_ostrel_stack_top; ++level)
    if (!s_level[level].tail) ++skip;
  return skip;
}

struct AncestorTrap {
  bool on = false;
  int n = 0;
  char fragments[16][64];
  bool all_frames = true;
  int first = 0, last = 0;
};

const AncestorTrap& ancestor_trap() {
  // The switches are parsed once. At most 16 comma-separated fragments are kept, each cut to 63
  // characters; empty ones are dropped, since strstr would find them in every name.
  static const AncestorTrap trap = [] {
    AncestorTrap t;
    const char* list = getenv("VARLUNE_TRAP_ANCESTOR");
    if (!list || !*list) return t;
    t.on = true;
    const char* p = list;
    while (*p && t.n < 16) {
      const char* end = strchr(p, ',');
      size_t len = end ? size_t(end - p) : strlen(p);
      if (len > 0) {
        size_t keep = len < 63 ? len : 63;
        memcpy(t.fragments[t.n], p, keep);
        t.fragments[t.n][keep] = 0;
        ++t.n;
      }
      if (!end) break;
      p = end + 1;
    }
    const char* frames = getenv("VARLUNE_TRAP_ANCESTOR_FRAMES");
    int a = 0, b = 0;
    // Both ends are inclusive: "100-120" covers frames 100 to 120. Text that does not parse as two
    // numbers leaves the trap on for all frames.
    if (frames && sscanf(frames, "%d-%d", &a, &b) == 2) {
      t.all_frames = false;
      t.first = a;
      t.last = b;
    }
    return t;
  }();
  return trap;
}

void maybe_trap_ancestor(uint16_t ret_s, int skip) {
  const AncestorTrap& t = ancestor_trap();
  if (!t.on || g_ostrel_stack_top <= 0) return;
  int frame = int(snes_frame_counter);
  if (!t.all_frames && (frame < t.first || frame > t.last)) return;
  bool hit = false;
  for (int level = 0; level < g_ostrel_stack_top && !hit; ++level) {
    const char* name = g_ostrel_stack[level];
    if (!name) continue;
    for (int i = 0; i < t.n && !hit; ++i) hit = strstr(name, t.fragments[i]) != nullptr;
  }
  if (!hit) return;
  fprintf(stderr, "[trap-anc] f%d ret_s=$%04X top=%d -> skip=%d\n", frame, ret_s, g_ostrel_stack_top, skip);
  ostrel_dump_frame_array(stderr, ret_s);
}

}  // namespace

int cpu_resolve_ancestor_skip(uint16_t ret_s) {
  int skip = -1;
  if (g_ostrel_stack_top >= 2 && g_ostrel_stack_top <= kOstrelStackCap) {
    // Searching from the inside out makes the innermost match win when several levels share a
    // stack pointer. The top level is the one returning, so the search starts below it.
    for (int k = g_ostrel_stack_top - 2; k >= 0; --k) {
      if (s_level[k].entry_s_valid && s_level[k].entry_s == ret_s) {
        skip = skip_from(k);
        break;
      }
    }
  }
  maybe_trap_ancestor(ret_s, skip);
  return skip;
}

// Takes S after the return frame has been popped, where cpu_resolve_ancestor_skip compares with
// the entry value itself: entry_s $01F0 with frame size 3 matches $01F3. The cast wraps at 64 KB,
// so $FFFE with 3 matches $0001.
int cpu_resolve_post_return_skip(uint16_t s) {
  if (g_ostrel_stack_top < 2 || g_ostrel_stack_top > kOstrelStackCap) return -1;
  for (int k = g_ostrel_stack_top - 2; k >= 0; --k) {
    const LevelRecord& r = s_level[k];
    if (r.entry_s_valid && uint16_t(r.entry_s + r.frame_size) == s) return skip_from(k);
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Abandons

namespace {

constexpr int kAbandonSites = 256;
struct AbandonSite {
  uint32_t site;
  uint64_t hits;
  int first_frame;
  int last_frame;
  uint8_t last_hrv;
};
// The total equals the hits of all rows plus overflow, which counts hits on new sites that found
// the table full.
struct {
  uint64_t total;
  int count;
  uint64_t overflow;
  AbandonSite rows[kAbandonSites];
  bool legacy_warned;
} s_abandon;

}  // namespace

// Gives up a dispatch as though the routine had returned at once: S goes back to its entry value
// plus the return frame, so entry_s $1FF0 with hrv 2 gives $1FF2. The result is 0 in every case.
int cpu_unresolved_abandon_balanced(CpuState* cpu, uint32_t site, uint16_t entry_s, uint8_t hrv) {
  if (hrv == 1) {
    if (!s_abandon.legacy_warned) {
      s_abandon.legacy_warned = true;
      fprintf(stderr,
              "[abandon_balanced] LEGACY hrv==1 seen at $%06X (S=$%04X entry_s=$%04X) \xE2\x80\x94 a "
              "host_return_valid setter still writes boolean 1; frame size unknown, restoring entry baseline only\n",
              site, cpu ? cpu->S : 0, entry_s);
    }
    // The boolean 1 carries no frame size, and adding it would leave S inside the return frame, so
    // only entry_s is restored.
    hrv = 0;
  }
  ++s_abandon.total;
  int frame = int(snes_frame_counter);
  AbandonSite* row = nullptr;
  for (int i = 0; i < s_abandon.count; ++i) {
    if (s_abandon.rows[i].site == site) {
      row = &s_abandon.rows[i];
      break;
    }
  }
  if (!row) {
    if (s_abandon.count < kAbandonSites) {
      row = &s_abandon.rows[s_abandon.count++];
      *row = AbandonSite{site, 0, frame, frame, hrv};
      fprintf(stderr,
              "[unresolved-abandon] first hit site=$%06X frame=%d entry_s=$%04X hrv=%u (handler side effects "
              "SKIPPED \xE2\x80\x94 authorize this dispatch)\n",
              site, frame, entry_s, hrv);
    } else {
      ++s_abandon.overflow;
    }
  }
  if (row) {
    ++row->hits;
    row->last_frame = frame;
    row->last_hrv = hrv;
  }
  if (cpu) cpu->S = uint16_t(entry_s + hrv);
  return 0;
}

void CpuUnresolvedAbandonDumpJson(FILE* file) {
  if (!file) return;
  fprintf(file, "  \"unresolved_abandons\": {\n    \"total_hits\": %llu,\n    \"distinct_sites\": %d,\n"
                "    \"overflowed_hits\": %llu,\n    \"sites\": [",
          (unsigned long long)s_abandon.total, s_abandon.count, (unsigned long long)s_abandon.overflow);
  for (int i = 0; i < s_abandon.count; ++i) {
    const AbandonSite& r = s_abandon.rows[i];
    fprintf(file,
            "%s\n      {\"site\": \"0x%06X\", \"hits\": %llu, \"first_frame\": %d, \"last_frame\": %d, "
            "\"last_hrv\": %u}",
            i ? "," : "", r.site, (unsigned long long)r.hits, r.first_frame, r.last_frame, r.last_hrv);
  }
  fprintf(file, "\n    ]\n  },\n");
}

// ---------------------------------------------------------------------------
// Host context

uint8_t cpu_with_host_context(CpuState* cpu, void (*fn)(void* user), void* user) {
  // Both arrays are saved whole because guest calls made by fn fill them again from level 0. Of
  // the CPU state only host_return_valid is put back; other register changes made by fn remain.
  struct Saved {
    int top;
    const char* last;
    int popped_top;
    int wlog_slot;
    const char* names[kOstrelStackCap];
    LevelRecord levels[kOstrelStackCap];
    CpuTailcallContext tailcall;
    uint32_t interrupt_depth;
    AotResume aot;
    uint8_t hrv;
  };
  // Kept off the guest stack frame: host code may itself be deep.
  Saved* saved = new Saved;
  saved->top = g_ostrel_stack_top;
  saved->last = g_last_ostrel_func;
  saved->popped_top = g_ostrel_yield_popped_top;
  saved->wlog_slot = g_wlog_aot_slot;
  memcpy(saved->names, g_ostrel_stack, sizeof(saved->names));
  memcpy(saved->levels, s_level, sizeof(saved->levels));
  saved->tailcall = s_tailcall;
  saved->interrupt_depth = s_interrupt_depth;
  saved->aot = s_aot;
  saved->hrv = cpu ? cpu->host_return_valid : 0;

  g_ostrel_stack_top = 0;
  g_last_ostrel_func = "(host)";
  g_ostrel_yield_popped_top = -1;
  g_wlog_aot_slot = -1;
  s_tailcall = CpuTailcallContext{};
  s_interrupt_depth = 0;
  s_aot = AotResume{};
  if (cpu) cpu->host_return_valid = 0;

  if (fn) fn(user);

  // Checked before the restore, which would hide the imbalance: fn must finish each guest call and
  // consume each hand-off it started.
  if (g_ostrel_stack_top != 0 || s_interrupt_depth != 0 || s_tailcall.valid || s_aot.pc) {
    fprintf(stderr, "[cpu] host context returned with an unfinished guest call\n");
    fflush(stderr);
    abort();
  }
  g_ostrel_stack_top = saved->top;
  g_last_ostrel_func = saved->last;
  g_ostrel_yield_popped_top = saved->popped_top;
  g_wlog_aot_slot = saved->wlog_slot;
  memcpy(g_ostrel_stack, saved->names, sizeof(saved->names));
  memcpy(s_level, saved->levels, sizeof(saved->levels));
  s_tailcall = saved->tailcall;
  s_interrupt_depth = saved->interrupt_depth;
  s_aot = saved->aot;
  uint8_t hrv = saved->hrv;
  if (cpu) cpu->host_return_valid = hrv;
  delete saved;
  return hrv;
}

// ---------------------------------------------------------------------------
// Watchdog and refresh

jmp_buf g_watchdog_jmp;
uint64_t g_refresh_charged_upto = 0;

namespace {

struct {
  clock_t frame_start;
  bool enabled;
  bool tripped;
  int counter;
  long long total_calls;
} s_watchdog;

uint64_t s_refresh_phase = 0;

constexpr int kWatchdogStride = 10000;
constexpr double kWatchdogSeconds = 5.0;
constexpr uint64_t kBeamRefreshGapLimit = kRefreshGapLimit;
constexpr uint64_t kPhaseRefreshLimit = 5588308;

}  // namespace

// Call this outside any guest routine, as it empties the call stack. While the watchdog is
// enabled, g_watchdog_jmp must hold a setjmp made in a frame that is still live, because a trip
// jumps there.
void WatchdogFrameStart() {
  s_watchdog.frame_start = clock();
  s_watchdog.enabled = true;
  s_watchdog.tripped = false;
  s_watchdog.counter = 0;
  s_watchdog.total_calls = 0;
  g_ostrel_stack_top = 0;
  s_tailcall = CpuTailcallContext{};
  s_interrupt_depth = 0;
}

void WatchdogCheck() {
  // May not return: a used-up scope budget jumps out from here. Inside a scope nothing below runs,
  // so neither refresh clocks nor watchdog time are charged.
  RtlGuestScopeCheckpoint();
  if (RtlGuestScopeActive()) return;
  snes_refresh_charge();
  if (snes_frame_counter == 0 || !s_watchdog.enabled) return;
  ++s_watchdog.total_calls;
  // The clock is read only on every 10000th counted call, so a trip can come later than the 5
  // seconds.
  if (++s_watchdog.counter < kWatchdogStride) return;
  s_watchdog.counter = 0;
  double seconds = double(clock() - s_watchdog.frame_start) / CLOCKS_PER_SEC;
  if (seconds <= kWatchdogSeconds) return;
  fprintf(stderr,
          "\n=== WATCHDOG: Frame %d exceeded %.1fs ===\nGame mode: %d | WatchdogCheck calls: %d\nCall stack "
          "(most recent first):\n",
          int(snes_frame_counter), seconds, int(g_ram[0x100]), int(s_watchdog.total_calls));
  if (g_ostrel_stack_top > 0) {
    for (int i = 0; i < g_ostrel_stack_top; ++i) {
      const char* name = g_ostrel_stack[g_ostrel_stack_top - 1 - i];
      fprintf(stderr, "  [%d] %s\n", i, name ? name : "(null)");
    }
  } else {
    fprintf(stderr, "  (empty \xE2\x80\x94 last was %s)\n", g_last_ostrel_func ? g_last_ostrel_func : "(null)");
  }
  fprintf(stderr, "\n");
  OstrelStackBalDumpStderr();
  fflush(stderr);
  s_watchdog.enabled = false;
  s_watchdog.tripped = true;
  longjmp(g_watchdog_jmp, 1);
}

SnesRefreshNext g_refresh_next;

// Moves the baseline without adding clocks, so the time since the last charge stays free of
// refresh.
void snes_refresh_exempt() { g_refresh_charged_upto = g_cpu.master_clock; }

void snes_refresh_charge() {
  uint64_t now = g_cpu.master_clock;
  uint64_t upto = g_refresh_charged_upto;
  // With no baseline, or a clock that has gone backwards, the unsigned difference would be
  // meaningless, so only a new baseline is set.
  if (upto == 0 || now < upto) {
    g_refresh_charged_upto = now;
    return;
  }
  if (now == upto) return;  // nothing ran since the last charge
  if (g_snes && snes_refresh_at_beam()) {
    if (now - upto >= kBeamRefreshGapLimit) {
      g_refresh_charged_upto = now;
      return;
    }
    // The cached refresh position holds only for the baseline it was computed from;
    // snes_refresh_exempt, for one, moves the baseline and so forces a new lookup.
    if (!g_refresh_next.valid || g_refresh_next.from != upto) {
      g_refresh_next.at = snes_next_refresh(g_snes, upto);
      g_refresh_next.from = upto;
      g_refresh_next.valid = true;
    }
    // Each refresh pushes now forward, so a further refresh that falls inside the added clocks is
    // charged too.
    while (g_refresh_next.at <= now) {
      now += kRefreshClocks;
      g_refresh_next.at = snes_next_refresh(g_snes, g_refresh_next.at);
    }
    g_cpu.master_clock = now;
    g_refresh_charged_upto = now;
    g_refresh_next.from = now;
    return;
  }
  // Without the beam, each full line's worth of clocks costs one refresh and the remainder carries
  // over: a phase of 2.5 lines adds 2 refreshes and keeps half a line.
  s_refresh_phase += now - upto;
  if (s_refresh_phase >= kPhaseRefreshLimit) {
    s_refresh_phase = 0;
  } else {
    g_cpu.master_clock += (s_refresh_phase / kLineClocks) * kRefreshClocks;
    s_refresh_phase %= kLineClocks;
  }
  // Taken after the addition, so refresh clocks do not count as elapsed time at the next charge.
  g_refresh_charged_upto = g_cpu.master_clock;
}

void snes_refresh_state_get(uint64_t* phase, uint64_t* upto) {
  if (phase) *phase = s_refresh_phase;
  if (upto) *upto = g_refresh_charged_upto;
}

void snes_refresh_state_set(uint64_t phase, uint64_t upto) {
  s_refresh_phase = phase;
  g_refresh_charged_upto = upto;
  // The new baseline may equal the cached one by chance while the machine differs, so the cache
  // must go.
  g_refresh_next.valid = false;
}

// ---------------------------------------------------------------------------
// Guest scope

namespace {

struct {
  uint8_t active;
  int budget;
  jmp_buf jump;
} s_scope;

}  // namespace

uint8_t RtlGuestScopeActive() { return s_scope.active; }

void RtlGuestScopeCheckpoint() {
  if (!s_scope.active) return;
  // Budget 3 lets two checkpoints pass and jumps at the third. The jump skips C++ unwinding, so a
  // scoped callback must not hold objects with destructors across a checkpoint.
  if (s_scope.budget-- == 1) longjmp(s_scope.jump, 1);
}

namespace {

// Everything the scope must put back, kept off the stack (the machine body is large).
struct ScopeSave {
  uint8_t* body = nullptr;
  uint64_t body_length = 0;
  Ppu* ppu_copy = nullptr;
  RtlRbResidue residue;
  Snes snes_copy;
  Cpu cpu_copy;
  Dma dma_copy;
  uint8_t speculative;
  CpuTailcallContext tailcall;
  const char* last_name;
  uint32_t version;
};

// The call itself lives in its own frame so that nothing of the caller's
// frame is live across the jump back.
int run_scoped(int (*fn)(void*), void* user) {
  if (setjmp(s_scope.jump) != 0) return 0;
  return fn(user);
}

}  // namespace

uint8_t RtlGuestScopeRun(int (*fn)(void* user), void* user, int budget) {
  Snes* snes = g_snes;
  // Refuses unless nothing is in progress: the unwinding afterwards sets the call stack and
  // interrupt depth to zero, and the single jump buffer allows no nesting. Budget 0 is refused
  // because the countdown tests for 1 and would start below it.
  if (!fn || budget == 0 || !snes || !snes->cpu || !snes->ppu || !snes->dma || !rtl_is_guest_thread() || s_scope.active ||
      g_ostrel_stack_top != 0 || cpu_interrupt_context_active() || !interp_bridge_guest_scope_idle())
    return 0;

  // The lock is held until the restore is complete, so fn must not wait for another thread that
  // needs it.
  RtlApuLock();
  ScopeSave* save = new ScopeSave;
  save->version = snes_saveload_get_version();
  // The counting pass, the write and the read back must use one format version; both exits after
  // this put the former version back.
  snes_saveload_set_version(kSnapshotVersion);
  RtlStateStream count = rtl_memory_stream(nullptr, 0, true);
  snes_saveload(snes, &count);
  if (!count.failed) {
    save->body_length = count.position;
    // malloc(0) may return null, which would look like a failed allocation.
    save->body = static_cast<uint8_t*>(malloc(save->body_length ? save->body_length : 1));
    save->ppu_copy = static_cast<Ppu*>(malloc(sizeof(Ppu)));
  }
  if (count.failed || !save->body || !save->ppu_copy) {
    free(save->body);
    free(save->ppu_copy);
    snes_saveload_set_version(save->version);
    delete save;
    RtlApuUnlock();
    return 0;
  }

  RtlStateStream out = rtl_memory_stream(save->body, save->body_length, true);
  snes_saveload(snes, &out);
  rtl_rb_residue_capture(&save->residue);
  // The struct copies cover these records whole, whatever the serialized body carries; memory they
  // point to is not copied here.
  save->snes_copy = *snes;
  save->cpu_copy = *snes->cpu;
  save->dma_copy = *snes->dma;
  memcpy(static_cast<void*>(save->ppu_copy), snes->ppu, sizeof(Ppu));
  save->speculative = g_rtl_speculative_frame;
  cpu_tailcall_context_save(&save->tailcall);
  save->last_name = g_last_ostrel_func;

  s_scope.active = 1;
  ppu_setGuestScope(1);
  s_scope.budget = budget;
  g_rtl_speculative_frame = 1;
  int result = run_scoped(fn, user);

  s_scope.active = 0;
  ppu_setGuestScope(0);
  interp_bridge_guest_scope_unwind();
  cpu_guest_scope_unwind();
  g_last_ostrel_func = save->last_name;
  cpu_tailcall_context_restore(&save->tailcall);
  g_rtl_speculative_frame = save->speculative;
  RtlStateStream in = rtl_memory_stream(save->body, save->body_length, false);
  // The body goes in first and the struct copies over it; in the other order, loading would
  // overwrite fields, such as the CPU mode, that the copies restore.
  snes_saveload(snes, &in);
  *snes = save->snes_copy;
  // Reading a body back leaves the register record in native mode; the scope
  // must leave it as it found it.
  *snes->cpu = save->cpu_copy;
  *snes->dma = save->dma_copy;
  memcpy(static_cast<void*>(snes->ppu), save->ppu_copy, sizeof(Ppu));
  rtl_rb_residue_apply(&save->residue);
  if (in.failed) result = 0;

  snes_saveload_set_version(save->version);
  free(save->body);
  free(save->ppu_copy);
  delete save;
  RtlApuUnlock();
  return uint8_t(result);
}
