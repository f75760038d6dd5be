// Bridge scheduler: the resume pc and its history ring, the unwind that
// carries translated code back out to the run that owns it, WAI/quiescence
// flags, the slice deadline and IRQ predictor, the IRQ poll sample, pending APU
// clocks, host context, bounce policy, and the rollback record "SRBI". Their
// state is in g_bridge (bridge_state.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "runtime/bridge/bridge_state.h"

struct CpuState;
struct Interp816;
struct Snes;

enum ResumeSite : uint8_t {
  kResumeIrqPending,
  kResumeDeadline,
  kResumeD9Irq,
  kResumeD9Deadline,
  kResumeQuiescent,
  kResumeStablePoll,
  kResumeJoypadWait,
  kResumeNestedHandoff,
  kResumeYieldFlag,
  kResumeWai,
  kResumeDeadlineUnwind,
  kResumeYieldUnwind,
  kResumeYieldPrimitive,
  kResumeStepCap,
  kResumeExternal,
  kResumeRollback,
};
enum ResumeKind : uint8_t { kResumeSet, kResumeUnwindArm, kResumeUnwindConsume, kResumeRestore };

constexpr int kBridgeRbStateSize = 600;
constexpr int kUnwindResult = 0x40000000;

// Drops a pending yield unwind (its pc stays for the reports).
inline void lle_unwind_clear() {
  BridgeUnwind& unwind = g_bridge.kept.nest.scope.unwind;
  const uint32_t pc24 = unwind.pc24;
  unwind = BridgeUnwind{};
  unwind.pc24 = pc24;
}

// Resume pc and ring.
uint32_t interp_bridge_lle_resume_pc();
void interp_bridge_set_lle_resume_pc(uint32_t pc);
void lle_resume_set(uint32_t pc, uint8_t site, uint16_t s);
// Appends a ring entry as it is; the callers above and the run core use it.
void lle_resume_ring_add(uint32_t from, uint32_t to, uint16_t s, uint8_t site, uint8_t kind);
uint64_t interp_bridge_resume_total();
int interp_bridge_resume_capacity();
bool interp_bridge_resume_get(uint64_t i, ResumeRingEntry* out);
const char* interp_bridge_resume_site_name(int i);
const char* interp_bridge_resume_kind_name(int i);
void interp_bridge_dump_resume_ring(int n, FILE* file);

// Scheduler queries for the frame drivers.
bool interp_bridge_in_lle_scheduler();
bool interp_bridge_lle_unwind_pending();
uint32_t interp_bridge_lle_took_wai();
uint8_t interp_bridge_lle_took_quiescent();
void interp_bridge_set_master_deadline(uint64_t clock);
void interp_bridge_set_irq_deadline(IrqNextLatchFn predictor);
// Asked by an until-quiescent run that reached its master deadline, with the
// pc it stopped at: a nonzero answer is the new deadline, set by the caller,
// and the run goes on as a new run from that pc would; 0 ends the run.
void interp_bridge_set_deadline_continue(DeadlineContinueFn fn);

// IRQ poll sample: models the one-instruction delay of I-flag changes.
void interp_bridge_irq_poll_sampled(CpuState* cpu, int i_before);
int interp_bridge_irq_poll_i(const CpuState* cpu);
void interp_bridge_irq_poll_reset();

bool interp_bridge_lle_master_deadline_reached(CpuState* cpu);

// Unwinds.
int interp_bridge_lle_yield_unwind(CpuState* cpu, uint32_t resume_pc);
int interp_bridge_aot_rti(CpuState* cpu, uint32_t pc);
void bridge_cooperative_yield(CpuState* cpu, Interp816* interpreter, uint32_t pc, int yield_pc, uint8_t site);
void sync_interp_to_cpu(const Interp816* interpreter, CpuState* cpu);
int interp_bridge_has_direct_paired_bounce();
int interp_bridge_return_targets_owner(uint16_t ret_s, uint16_t exit_s);

// Bounce policy.
void interp_bridge_set_lle_bounce_exclusions(const uint32_t* pcs, int n);
// Whether `pc` (compared on 23 bits) is one of the exclusions.
bool interp_bridge_lle_bounce_excluded(uint32_t pc);
int interp_bridge_set_scheduler_aot_policy(int v);
void ensure_interp_file_targets_loaded();
int rtl_aot_node_denied(uint32_t pc);
// Whether the interpreter target file switch is set (non-empty).
bool interp_file_targets_configured();

// APU.
uint64_t bridge_bounce_flush_thresh();
void bridge_apu_flush(CpuState* cpu);

// Host context: runs `fn(arg)` with the bridge temporarily idle.
void interp_bridge_with_host_context(CpuState* cpu, void (*fn)(void*), void* arg);

// Rollback record.
int interp_bridge_rb_state_size();
void interp_bridge_rb_state_save(uint8_t* record);
bool interp_bridge_rb_state_valid(const uint8_t* data, size_t length);
// Refuses (false, nothing changed) a null record or one the validator rejects.
bool interp_bridge_rb_state_load(const uint8_t* record);
// Machine reset: what the record holds goes back to its start, so that no
// pending APU time, resume address or cached read outlives the machine.
void interp_bridge_rb_state_reset();
