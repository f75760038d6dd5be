// The host report's breadcrumbs and fatal reason: a short trail of what the
// program did last, kept for the post-mortem report, with the texts the
// report names (game, version, SDL) and the crash drill.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t kHostBreadcrumbTextMax = 191;
constexpr size_t kHostBreadcrumbRing = 160;
constexpr size_t kHostFatalMax = 511;

// Formats at most 191 characters (never half a UTF-8 character), keeps the
// last 160 with their time since the first breadcrumb, and prints
// "[host +S.mmms] text" on standard error. Any thread may call it.
void host_report_breadcrumb(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Breadcrumbs still held, oldest first.
size_t host_report_breadcrumb_count();
// Forgets every breadcrumb; the next one starts the clock again.
void host_report_breadcrumbs_clear();
// Copies entry `index` (0 = oldest held); false when out of range.
bool host_report_breadcrumb_get(size_t index, uint32_t* ms, char text[kHostBreadcrumbTextMax + 1]);

// The game and version the report names ("unknown" and "dev" until set; at
// most 63 characters each); null leaves a text as it is. Leaves the
// breadcrumb "host_report: <game> <version>".
void host_report_init(const char* game, const char* version);
const char* host_report_game();
const char* host_report_version();

// Records the fatal message ("(null)" for none) and leaves "FATAL: <message>".
void host_report_fatal(const char* message);
bool host_report_has_fatal();
// The recorded fatal message, empty when none.
const char* host_report_fatal_reason();

// SDL's versions and drivers as the start-up saw them (null: "(none)"); the
// report reads these copies, never SDL, so that it works after SDL_Quit and
// inside a crash handler.
void host_report_set_sdl(const char* compiled, const char* linked, const char* video_driver,
                         const char* audio_driver);

// Folder of the crash artefacts (at most 511 characters; "." until set).
void host_report_set_output_directory(const char* path);
const char* host_report_output_directory();

// Everything the post-mortem writer reads of the report, copied at once.
struct HostReportSnapshot {
  uint64_t write_count;  // breadcrumbs ever written
  uint32_t held;         // entries below, oldest first
  struct Event {
    uint32_t ms;
    char text[kHostBreadcrumbTextMax + 1];
  } events[kHostBreadcrumbRing];
  bool has_fatal;
  char fatal[kHostFatalMax + 1];
  char game[64], version[64];
  char sdl_compiled[32], sdl_linked[32], video_driver[64], audio_driver[64];
};
// Copies the report under its lock. `crash` (a signal handler): the copy is
// taken without the lock when this thread holds it, and after waiting at most
// 100 ms for another thread; stdio, allocation and blocking are avoided.
void host_report_snapshot(HostReportSnapshot* out, bool crash);

// Once per main-loop iteration: with VARLUNE_CRASH_TEST set (read once), the
// 120th call leaves "VARLUNE_CRASH_TEST firing (mode=<value>)", then "die"
// ends through Die("VARLUNE_CRASH_TEST=die drill") and any other value writes
// to address 0.
void host_report_crash_test_tick();
