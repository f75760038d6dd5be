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

void host_report_set_fatal_reason(const char* reason);
// The recorded fatal reason, empty when none.
const char* host_report_fatal_reason();
