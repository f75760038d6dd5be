// Native dispatch: finds the translated function of a guest address under the
// current accumulator/index widths, with the bank-bit-7 mirror retry, work-RAM
// guards and mid-routine resume points. Misses go to the interpreter bridge.
#pragma once
#include <cstdint>
#include <cstdio>

struct CpuState;

// A translated routine entry or resume point; returns the routine's status.
typedef int (*CpuNativeFn)(CpuState* cpu);

struct CpuDispatchEntry {
  uint32_t pc;            // 24-bit entry address
  CpuNativeFn fn[4];      // by width variant; null = not translated
  uint8_t inline_arg_bytes;
};

struct CpuRamRoutineGuard {
  uint32_t pc;      // in bank $7E or $7F
  uint32_t length;  // bytes that were translated
  uint32_t fnv;     // FNV-1a 32 of those bytes
};

struct CpuAotResumeEntry {
  uint32_t pc;
  uint8_t variant;
  CpuNativeFn fn;
};

constexpr uint32_t kFnv1aBasis = 0x811C9DC5u;
constexpr uint32_t kFnv1aPrime = 16777619u;

// Tables linked into the program, sorted by address. A build without
// translated code links sentinel-only tables.
extern const CpuDispatchEntry g_dispatch_table[];
extern const uint32_t g_dispatch_table_count;
extern const CpuRamRoutineGuard g_ram_routine_guards[];
extern const uint32_t g_ram_routine_guard_count;
extern const CpuAotResumeEntry g_aot_resume_table[];
extern const uint32_t g_aot_resume_count;

extern uint64_t g_dispatch_found1;  // dispatches served natively
extern uint64_t g_dispatch_found0;  // dispatches that missed

// Width variant: (m << 1) | x.
int cpu_width_variant(const CpuState* cpu);

// Selection. A non-null dispatch table replaces all three linked tables.
void cpu_select_program(const CpuDispatchEntry* dispatch, uint32_t count, const CpuRamRoutineGuard* guards,
                        uint32_t guard_count);
void cpu_select_program_resumes(const CpuAotResumeEntry* resumes, uint32_t count);
void cpu_select_interpreted_program();
// The linked tables in force again and the refusal notes forgotten (tests that
// share one process).
void cpu_dispatch_reset_for_tests();
uint32_t cpu_aot_resume_count();

// Dispatchers.
int cpu_dispatch_pc(CpuState* cpu, uint32_t pc, uint16_t s);
int cpu_dispatch_pc_from(CpuState* cpu, uint32_t pc, uint16_t s, uint32_t site);
int cpu_dispatch_call_pc(CpuState* cpu, uint32_t pc, uint32_t site);
int cpu_dispatch_call_pc_pushed(CpuState* cpu, uint32_t pc, uint32_t site, uint8_t kind, int* frame);
int cpu_dispatch_pc_paired(CpuState* cpu, uint32_t pc, uint8_t kind);
int cpu_dispatch_has_entry(CpuState* cpu, uint32_t pc);
uint8_t cpu_dispatch_inline_arg_bytes(uint32_t pc);
const char* cpu_dispatch_entry_reason(uint32_t pc, int variant);
int cpu_dispatch_pc_matches(uint32_t a, uint32_t b);
int dispatch_has_full_hirom_mirror(uint32_t pc);
int cpu_aot_rom_mapping_matches(uint32_t pc, uint32_t rom_offset, uint32_t n);

// Resume points.
CpuNativeFn cpu_aot_resume_fn(CpuState* cpu, uint32_t pc);
CpuNativeFn cpu_aot_resume_variant(CpuState* cpu, uint32_t pc, CpuNativeFn fn);
int cpu_dispatch_resume_paired(CpuState* cpu, uint32_t resume_pc, uint16_t entry_s, uint8_t kind, CpuNativeFn fn);
[[noreturn]] void cpu_aot_resume_miss(CpuState* cpu, uint32_t key);

// Counters and the (compiled-out) per-dispatch event log.
void cpu_dispatch_found_totals(uint64_t* found, uint64_t* missed);
struct CpuDispatchLogEvent;
uint32_t cpu_dispatch_log_count();
const CpuDispatchLogEvent* cpu_dispatch_log_at(uint32_t index);
void CpuDispatchLogDumpJson(FILE* file);

void cpu_state_init(CpuState* state, uint8_t* ram);
