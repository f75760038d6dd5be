// Processes, as our POSIX layer sees them.
#pragma once

// Id of the running process.
long platform_process_id();

// Whether a process with this id still exists (it may belong to another
// user); false for ids of 0 or below.
bool platform_process_exists(long pid);
