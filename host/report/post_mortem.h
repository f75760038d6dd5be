// The post-mortem report: last_run_report.json in the working directory at
// every exit, saying why the process ended, what it ran on, the guest's CPU,
// work RAM and call stack, the runtime's diagnostic sections and every
// thread's native stack; after a crash or a fatal message also a
// time-stamped copy crash_report_<YYYYmmdd_HHMMSS>.json. The writer keeps to
// open(2)/write(2) and buffers reserved in advance, so that a crash handler
// may call it; a second writer (another crashing thread) waits for the first.
#pragma once
#include <signal.h>

#include <cstdio>

// What a fault handler knows; the report's "seh" member.
struct PostMortemCrash {
  int signal;
  const siginfo_t* info;
  const void* context;  // ucontext_t
};

// Reserves what the writer needs (the stream for the runtime's sections, the
// thread stack handler). The crash guard calls it when it installs.
void host_post_mortem_prepare();
// Prepares and registers the at-exit hook that writes the report with
// reason "atexit".
void host_post_mortem_install_atexit();

// Writes "last_run_report.json". `reason` "signal" and "seh" (with `crash`)
// come from signal handlers; "atexit" from the hook. A reason of "seh" or
// "signal", or a recorded fatal message, also preserves a copy. When the file
// cannot be created: "[post_mortem] cannot write <name>: <error>" on
// standard error and nothing else.
void ostrel_post_mortem_dump(const char* reason, const PostMortemCrash* crash);

// A game's own members, written into the open report (each line ending with a
// comma) after the guest call stack. Null removes it.
using PostMortemGameSection = void (*)(FILE* file);
void ostrel_post_mortem_set_game_section(PostMortemGameSection section);

// The report's own members ("build", "os", "sdl", "modules", "breadcrumbs"
// and "fatal" when one was recorded), each line group ending with a comma.
void host_report_dump_json(int fd);
// "threads": [...] (or [] and "threads_error") without a trailing comma.
void dump_all_threads_json(int fd, const PostMortemCrash* crash);

// No minidump writer exists on this platform: always null.
const char* host_report_write_minidump(const PostMortemCrash* crash);
// Copies the report to crash_report_<stamp>.json in the output directory;
// the path written (valid until the next call), or null.
const char* host_report_preserve_crash_copy(const char* report_path);
