// Guest call context. Neutral until the guest call context lands: only the
// CPU context record and the pieces native dispatch reads.
#pragma once
#include <csetjmp>
#include <cstdint>

struct CpuState {
  uint16_t A;
  uint16_t X;
  uint16_t Y;
  uint16_t S;
  uint16_t D;
  uint8_t DB;
  uint8_t PB;
  uint8_t host_return_valid;
  uint8_t P;
  uint8_t m_flag;
  uint8_t x_flag;
  uint8_t emulation;
  uint8_t n_flag, v_flag, z_flag, c_flag, i_flag, d_flag;
  uint8_t open_bus;
  uint8_t* ram;
  uint64_t cycles;
  uint64_t master_clock;
  uint64_t frame_end_clock;
};

extern CpuState g_cpu;
extern uint8_t g_ram[];

extern int g_ostrel_stack_top;
extern const char* g_last_ostrel_func;
extern int g_ostrel_yield_popped_top;

bool cpu_entry_frame(int level, uint16_t* entry_s, uint8_t* hrv, uint8_t* tail);
void* cpu_entry_frame_fn(int level);
bool cpu_take_tailcall_return_context(uint16_t* entry_s, uint8_t* hrv);

struct CpuTailcallContext {
  uint8_t valid;
  uint16_t entry_s;
  uint8_t host_return_valid;
};
void cpu_tailcall_context_save(CpuTailcallContext* record);

uint8_t cpu_with_host_context(CpuState* cpu, void (*fn)(void* user), void* user);
void cpu_arm_aot_resume(uint32_t pc, uint16_t entry_s, uint8_t hrv);
uint32_t cpu_take_aot_resume(uint16_t* entry_s, uint8_t* hrv);

// Watchdog and refresh.
extern jmp_buf g_watchdog_jmp;
void WatchdogFrameStart();
void snes_refresh_exempt();
void snes_refresh_state_set(uint64_t phase, uint64_t upto);

// Guest scope and refresh charge, used around register accesses.
uint8_t RtlGuestScopeActive();
void snes_refresh_charge();
