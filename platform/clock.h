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

// Processor time of the calling thread in seconds; -1 when the system cannot tell.
double platform_thread_cpu_seconds();
// Processor time of the process in seconds from the kernel's clock; -1 when
// the system cannot tell.
double platform_process_cpu_seconds_precise();

// Sleeps until the monotonic clock reads `deadline_ns` (an absolute time, so a
// late wake-up never adds up). Returns at once for a past deadline; false when
// the system refuses the wait (not for an interruption, which waits on).
bool platform_sleep_until_ns(uint64_t deadline_ns);
