// Neutral until the guest call context lands.
#include "runtime/guest_call.h"

#include "runtime/snes.h"

CpuState g_cpu;
// The tail lies past the kWramSize bytes of work RAM, so the array is larger than the RAM it
// stands for.
alignas(64) uint8_t g_ram[kWramSize + kWramGuardTail];

int g_ostrel_stack_top = 0;
const char* g_last_ostrel_func = "(none)";
int g_ostrel_yield_popped_top = -1;

namespace {
struct {
  uint32_t pc;
  uint16_t entry_s;
  uint8_t hrv;
} s_aot;
}  // namespace

bool cpu_entry_frame(int level, uint16_t* entry_s, uint8_t* hrv, uint8_t* tail) { return false; }

void cpu_arm_aot_resume(uint32_t pc, uint16_t entry_s, uint8_t hrv) { s_aot = {pc & 0xFFFFFF, entry_s, hrv}; }

uint32_t cpu_take_aot_resume(uint16_t* entry_s, uint8_t* hrv) {
  uint32_t pc = s_aot.pc;
  // A pc of 0 means nothing is armed, so a resume at $000000 cannot be told from none. The
  // caller's outputs are left untouched in that case.
  if (!pc) return 0;
  if (entry_s) *entry_s = s_aot.entry_s;
  if (hrv) *hrv = s_aot.hrv;
  // Cleared on taking, so one arming is handed out once.
  s_aot = {};
  return pc;
}

jmp_buf g_watchdog_jmp;
void WatchdogFrameStart() {}
void snes_refresh_exempt() {}
void snes_refresh_state_set(uint64_t phase, uint64_t upto) {}

void* cpu_entry_frame_fn(int level) { return nullptr; }
bool cpu_take_tailcall_return_context(uint16_t* entry_s, uint8_t* hrv) { return false; }
void cpu_tailcall_context_save(CpuTailcallContext* record) {
  // The record is cleared, so a caller that reads it back finds defined values.
  if (record) *record = CpuTailcallContext{};
}
// Neutral: runs the callback directly.
uint8_t cpu_with_host_context(CpuState* cpu, void (*fn)(void* user), void* user) {
  if (fn) fn(user);
  return 1;
}

uint8_t RtlGuestScopeActive() { return 0; }
void snes_refresh_charge() {}
