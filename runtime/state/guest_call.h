// Guest call context: the live guest CPU state shared by translated code and
// the interpreter, the guest call stack with its per-level entry records, the
// tail-call and resume hand-offs, abandoned dispatches, host context, the
// per-frame watchdog, DRAM refresh charging and the speculative guest scope.
// Guest thread only.
#pragma once
#include <csetjmp>
#include <cstdint>
#include <cstdio>

struct CpuState {
  uint16_t A;
  uint16_t X;
  uint16_t Y;
  uint16_t S;
  uint16_t D;
  uint8_t DB;
  uint8_t PB;
  // 0, or the size (2 or 3) of the return frame that the host-side caller has
  // on the guest stack; 1 is a legacy form whose size is unknown.
  uint8_t host_return_valid;
  uint8_t P;
  uint8_t m_flag;
  uint8_t x_flag;
  uint8_t emulation;
  uint8_t n_flag, v_flag, z_flag, c_flag, i_flag, d_flag;
  uint8_t open_bus;
  uint8_t* ram;  // host pointer, never taken from stored state
  uint64_t cycles;
  uint64_t master_clock;
  uint64_t frame_end_clock;
};
static_assert(sizeof(CpuState) == 56, "stored in rollback residues byte for byte");

extern CpuState g_cpu;
// The 128 KiB work RAM (banks $7E and $7F).
extern uint8_t g_ram[];

constexpr int kOstrelStackCap = 64;

// Guest call stack.
extern int g_ostrel_stack_top;
extern const char* g_ostrel_stack[kOstrelStackCap];
extern const char* g_last_ostrel_func;
extern int g_ostrel_yield_popped_top;
extern int g_wlog_aot_slot;

void OstrelStackPush(const char* name);
void OstrelStackPushInterpreter(const char* name);
int OstrelStackPop();
int OstrelStackPopYield();
void OstrelStackDump();
void ostrel_dump_frame_array(FILE* file, uint16_t match_s);
void OstrelStackBalDumpStderr();
void OstrelStackBalDumpJson(FILE* file);
int ostrel_snap_lookup();

// Entry records and hand-offs.
bool cpu_entry_frame(int level, uint16_t* entry_s, uint8_t* hrv, uint8_t* tail);
void* cpu_entry_frame_fn(int level);
void cpu_entry_frame_set_fn(int level, void* fn);
void cpu_tailcall_inherit_return_context(uint16_t entry_s, uint8_t hrv);
bool cpu_take_tailcall_return_context(uint16_t* entry_s, uint8_t* hrv);

struct CpuTailcallContext {
  uint8_t valid;
  uint16_t entry_s;
  uint8_t host_return_valid;
};
void cpu_tailcall_context_save(CpuTailcallContext* record);
void cpu_tailcall_context_restore(const CpuTailcallContext* record);

void cpu_arm_aot_resume(uint32_t pc, uint16_t entry_s, uint8_t hrv);
uint32_t cpu_take_aot_resume(uint16_t* entry_s, uint8_t* hrv);

void cpu_interrupt_context_enter();
uint32_t cpu_interrupt_context_leave();
bool cpu_interrupt_context_active();

void cpu_guest_scope_unwind();
int cpu_resolve_ancestor_skip(uint16_t ret_s);
int cpu_resolve_post_return_skip(uint16_t s);

// Abandons.
int cpu_unresolved_abandon_balanced(CpuState* cpu, uint32_t site, uint16_t entry_s, uint8_t hrv);
void CpuUnresolvedAbandonDumpJson(FILE* file);

// Host context.
uint8_t cpu_with_host_context(CpuState* cpu, void (*fn)(void* user), void* user);

// Watchdog and refresh.
extern jmp_buf g_watchdog_jmp;
extern uint64_t g_refresh_charged_upto;
void WatchdogFrameStart();
void WatchdogCheck();
bool WatchdogTripped();
void snes_refresh_exempt();
void snes_refresh_charge();
// The next refresh start that snes_refresh_charge looked up, and the clock it
// looked from.
struct SnesRefreshNext {
  uint64_t at;
  uint64_t from;
  bool valid;
};
extern SnesRefreshNext g_refresh_next;
// A charge over a longer gap than this (master clocks) charges nothing.
constexpr uint64_t kRefreshGapLimit = 5586945;
// snes_refresh_charge when a machine is up and the refresh is charged at the
// beam (`at_beam`: g_snes and snes_refresh_at_beam()), and no refresh start
// was reached since the last charge: only the charged mark moves. Anything
// else takes the full path.
inline void snes_refresh_charge_inline(bool at_beam) {
  const uint64_t now = g_cpu.master_clock, upto = g_refresh_charged_upto;
  if (at_beam && upto != 0 && now > upto && now - upto < kRefreshGapLimit && g_refresh_next.valid &&
      g_refresh_next.from == upto && g_refresh_next.at > now) {
    g_refresh_charged_upto = now;
    g_refresh_next.from = now;
    return;
  }
  snes_refresh_charge();
}
void snes_refresh_state_get(uint64_t* phase, uint64_t* upto);
void snes_refresh_state_set(uint64_t phase, uint64_t upto);

// Guest scope.
uint8_t RtlGuestScopeRun(int (*fn)(void* user), void* user, int budget);
uint8_t RtlGuestScopeActive();
void RtlGuestScopeCheckpoint();
