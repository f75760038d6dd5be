// Time sources of our OS layer.
#pragma once
#include <cstdint>

// Monotonic time since an arbitrary start; never goes back.
uint64_t platform_monotonic_ns();
uint64_t platform_monotonic_ms();

// Processor time used by the whole process, in seconds. The C library's clock()
// counts in CLOCKS_PER_SEC units, which is 1,000,000 on POSIX, not 1,000.
double platform_process_cpu_seconds();

// Calendar time in whole seconds, for once-a-second reports.
int64_t platform_calendar_seconds();

void platform_sleep_ms(uint32_t ms);
