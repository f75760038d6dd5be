#include "host/host_report.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/clock.h"

namespace {

struct Breadcrumb {
  uint32_t ms;
  char text[kHostBreadcrumbTextMax + 1];
};

// Built on first use so that breadcrumbs work from static constructors too.
struct Trail {
  std::mutex lock;
  bool started = false;
  uint64_t start_ms = 0;
  uint64_t total = 0;
  Breadcrumb ring[kHostBreadcrumbRing];
  char fatal[512] = {};
  bool has_fatal = false;
  char game[64] = "unknown";
  char version[64] = "dev";
};

Trail& trail() {
  static Trail* t = new Trail();  // never destroyed: exit handlers may still leave breadcrumbs
  return *t;
}

}  // namespace

void host_report_breadcrumb(const char* format, ...) {
  char text[kHostBreadcrumbTextMax + 1];
  va_list ap;
  va_start(ap, format);
  int n = format ? vsnprintf(text, sizeof(text), format, ap) : 0;
  va_end(ap);
  if (n < 0 || !format) text[0] = 0;

  Trail& t = trail();
  uint32_t ms;
  {
    std::lock_guard<std::mutex> guard(t.lock);
    uint64_t now = platform_monotonic_ms();
    if (!t.started) {
      t.started = true;
      t.start_ms = now;
    }
    ms = uint32_t(now - t.start_ms);
    Breadcrumb& b = t.ring[t.total % kHostBreadcrumbRing];
    b.ms = ms;
    memcpy(b.text, text, sizeof(text));
    ++t.total;
  }
  fprintf(stderr, "[host +%u.%03us] %s\n", ms / 1000, ms % 1000, text);
  fflush(stdout);
  fflush(stderr);
}

size_t host_report_breadcrumb_count() {
  Trail& t = trail();
  std::lock_guard<std::mutex> guard(t.lock);
  return t.total < kHostBreadcrumbRing ? size_t(t.total) : kHostBreadcrumbRing;
}

bool host_report_breadcrumb_get(size_t index, uint32_t* ms, char text[kHostBreadcrumbTextMax + 1]) {
  Trail& t = trail();
  std::lock_guard<std::mutex> guard(t.lock);
  uint64_t held = t.total < kHostBreadcrumbRing ? t.total : kHostBreadcrumbRing;
  if (index >= held) return false;
  const Breadcrumb& b = t.ring[(t.total - held + index) % kHostBreadcrumbRing];
  if (ms) *ms = b.ms;
  if (text) memcpy(text, b.text, sizeof(b.text));
  return true;
}

void host_report_init(const char* game, const char* version) {
  Trail& t = trail();
  {
    std::lock_guard<std::mutex> guard(t.lock);
    if (game) snprintf(t.game, sizeof(t.game), "%s", game);
    if (version) snprintf(t.version, sizeof(t.version), "%s", version);
  }
  host_report_breadcrumb("host_report: %s %s", t.game, t.version);
}

const char* host_report_game() { return trail().game; }
const char* host_report_version() { return trail().version; }

void host_report_fatal(const char* message) {
  const char* text = message ? message : "(null)";
  Trail& t = trail();
  {
    std::lock_guard<std::mutex> guard(t.lock);
    snprintf(t.fatal, sizeof(t.fatal), "%s", text);
    t.has_fatal = true;
  }
  host_report_breadcrumb("FATAL: %s", text);
}

bool host_report_has_fatal() {
  Trail& t = trail();
  std::lock_guard<std::mutex> guard(t.lock);
  return t.has_fatal;
}

const char* host_report_fatal_reason() { return trail().fatal; }
