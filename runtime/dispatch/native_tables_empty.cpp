// Tables of a build without translated code: one sentinel row each, which no
// 24-bit address matches.
#include "runtime/dispatch/dispatch.h"

const CpuDispatchEntry g_dispatch_table[1] = {{0xFFFFFFFFu, {nullptr, nullptr, nullptr, nullptr}, 0}};
const uint32_t g_dispatch_table_count = 0;
const CpuRamRoutineGuard g_ram_routine_guards[1] = {{0xFFFFFFFFu, 0, 0}};
const uint32_t g_ram_routine_guard_count = 1;
const CpuAotResumeEntry g_aot_resume_table[1] = {{0xFFFFFFFFu, 0, nullptr}};
const uint32_t g_aot_resume_count = 0;
