// The host report's breadcrumbs and fatal reason: a short trail of what the
// program did last, kept for the post-mortem report.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t kHostBreadcrumbTextMax = 191;
constexpr size_t kHostBreadcrumbRing = 160;

// Formats at most 191 characters, keeps the last 160 with their time since the
// first breadcrumb, and prints "[host +S.mmms] text" on standard error.
// Any thread may call it.
void host_report_breadcrumb(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Breadcrumbs still held, oldest first.
size_t host_report_breadcrumb_count();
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
