/*
 * Keeps one process-wide trail: a ring of recent breadcrumbs, the fatal message and the names a
 * report shows. A breadcrumb is formatted first, copied in under the trail's lock and printed
 * after the lock is released; the init and fatal calls store their texts, then leave a breadcrumb.
 * A snapshot copies ring and texts out together, with a separate path for a crash where the wait
 * for the lock is bounded. No call has to come first, because the trail builds itself at first
 * use.
 */
#include "host/host_report.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/die.h"
#include "host/report/report_lock.h"
#include "platform/clock.h"

namespace {

struct Trail {
  ReportLock lock;
  bool started = false;
  uint64_t start_ms = 0;
  // Breadcrumbs since the last clear, not capped at the ring: `total` % 160 is the next slot, and
  // the smaller of `total` and 160 is how many are held.
  uint64_t total = 0;
  HostReportSnapshot::Event ring[kHostBreadcrumbRing];
  char fatal[kHostFatalMax + 1] = {};
  bool has_fatal = false;
  char game[64] = "unknown";
  char version[64] = "dev";
  char sdl_compiled[32] = "(none)";
  char sdl_linked[32] = "(none)";
  char video_driver[64] = "(none)";
  char audio_driver[64] = "(none)";
  char output_directory[512] = ".";
};

// Zero-initialised static storage: usable from static constructors, never
// destroyed, so exit handlers may still leave breadcrumbs.
alignas(Trail) unsigned char s_trail_storage[sizeof(Trail)];
std::atomic<int> s_trail_state{0};  // 0 not built, 1 building, 2 ready

// The thread that moves the state from 0 to 1 builds the trail; another arriving meanwhile spins
// until 2. The release store pairs with the acquire loads, so whoever reads 2 also sees the
// finished object.
Trail& trail() {
  if (s_trail_state.load(std::memory_order_acquire) != 2) {
    int expected = 0;
    if (s_trail_state.compare_exchange_strong(expected, 1)) {
      new (s_trail_storage) Trail();
      s_trail_state.store(2, std::memory_order_release);
    } else {
      while (s_trail_state.load(std::memory_order_acquire) != 2) {
      }
    }
  }
  return *reinterpret_cast<Trail*>(s_trail_storage);
}

struct Guard {
  explicit Guard(Trail& t) : t(t) { report_lock_acquire(t.lock, report_thread_id()); }
  ~Guard() { report_lock_release(t.lock); }
  Trail& t;
};

// Copies at most `size` - 1 bytes without splitting a UTF-8 character.
void copy_text(char* dest, size_t size, const char* src) {
  size_t n = strlen(src);
  if (n >= size) {
    // src[n] is the first byte left out. If it is a continuation byte the cut falls inside a
    // character, so n moves back to its lead byte: a two-byte character at 62 and 63 with size 64
    // gives n = 62.
    n = size - 1;
    while (n > 0 && (uint8_t(src[n]) & 0xC0) == 0x80) --n;
  }
  memcpy(dest, src, n);
  dest[n] = 0;
}

// A text cut at `length` bytes may end inside a character; drop that part.
void trim_cut_character(char* text, size_t length) {
  size_t start = length;
  while (start > 0 && (uint8_t(text[start - 1]) & 0xC0) == 0x80) --start;
  if (start == 0) return;
  const uint8_t lead = uint8_t(text[start - 1]);
  // The lead byte tells the character's length. With length 191 and a lead 0xE2 at 190, three
  // bytes are needed and one is there, so the text ends at 190; a complete character stays.
  const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (need > 1 && length - (start - 1) < need) text[start - 1] = 0;
}

}  // namespace

void host_report_breadcrumb(const char* format, ...) {
  char text[kHostBreadcrumbTextMax + 1];
  va_list ap;
  va_start(ap, format);
  int n = format ? vsnprintf(text, sizeof(text), format, ap) : 0;
  va_end(ap);
  if (n < 0 || !format) text[0] = 0;
  // vsnprintf returns the length the whole text would have had, so more than 191 means it was cut.
  if (n > int(kHostBreadcrumbTextMax)) trim_cut_character(text, kHostBreadcrumbTextMax);

  Trail& t = trail();
  uint32_t ms;
  {
    Guard guard(t);
    // Read under the lock so that ring order and times agree.
    uint64_t now = platform_monotonic_ms();
    if (!t.started) {
      t.started = true;
      t.start_ms = now;
    }
    ms = uint32_t(now - t.start_ms);
    HostReportSnapshot::Event& b = t.ring[t.total % kHostBreadcrumbRing];
    b.ms = ms;
    memcpy(b.text, text, sizeof(text));
    ++t.total;
  }
  fprintf(stderr, "[host +%u.%03us] %s\n", ms / 1000, ms % 1000, text);
  fflush(stdout);
  fflush(stderr);
}

void host_report_breadcrumbs_clear() {
  Trail& t = trail();
  Guard guard(t);
  // The ring keeps its old bytes; with `total` at 0 no index reaches them.
  t.total = 0;
  t.started = false;
}

size_t host_report_breadcrumb_count() {
  Trail& t = trail();
  Guard guard(t);
  return t.total < kHostBreadcrumbRing ? size_t(t.total) : kHostBreadcrumbRing;
}

bool host_report_breadcrumb_get(size_t index, uint32_t* ms, char text[kHostBreadcrumbTextMax + 1]) {
  Trail& t = trail();
  Guard guard(t);
  uint64_t held = t.total < kHostBreadcrumbRing ? t.total : kHostBreadcrumbRing;
  if (index >= held) return false;
  // With 200 written and 160 held, index 0 is slot 40 and index 159 is slot 199 % 160 = 39, the
  // newest.
  const HostReportSnapshot::Event& b = t.ring[(t.total - held + index) % kHostBreadcrumbRing];
  if (ms) *ms = b.ms;
  if (text) memcpy(text, b.text, sizeof(b.text));
  return true;
}

void host_report_init(const char* game, const char* version) {
  Trail& t = trail();
  char shown_game[64], shown_version[64];
  {
    Guard guard(t);
    if (game) copy_text(t.game, sizeof(t.game), game);
    if (version) copy_text(t.version, sizeof(t.version), version);
    memcpy(shown_game, t.game, sizeof(shown_game));
    memcpy(shown_version, t.version, sizeof(shown_version));
  }
  host_report_breadcrumb("host_report: %s %s", shown_game, shown_version);
}

// The pointer leads into the trail itself, so it stays valid for the whole run and a later
// host_report_init changes the text behind it.
const char* host_report_game() { return trail().game; }
const char* host_report_version() { return trail().version; }

void host_report_fatal(const char* message) {
  const char* text = message ? message : "(null)";
  Trail& t = trail();
  {
    Guard guard(t);
    copy_text(t.fatal, sizeof(t.fatal), text);
    t.has_fatal = true;
  }
  host_report_breadcrumb("FATAL: %s", text);
}

bool host_report_has_fatal() {
  Trail& t = trail();
  Guard guard(t);
  return t.has_fatal;
}

const char* host_report_fatal_reason() { return trail().fatal; }

void host_report_set_sdl(const char* compiled, const char* linked, const char* video_driver,
                         const char* audio_driver) {
  Trail& t = trail();
  Guard guard(t);
  copy_text(t.sdl_compiled, sizeof(t.sdl_compiled), compiled ? compiled : "(none)");
  copy_text(t.sdl_linked, sizeof(t.sdl_linked), linked ? linked : "(none)");
  copy_text(t.video_driver, sizeof(t.video_driver), video_driver ? video_driver : "(none)");
  copy_text(t.audio_driver, sizeof(t.audio_driver), audio_driver ? audio_driver : "(none)");
}

void host_report_set_output_directory(const char* path) {
  Trail& t = trail();
  Guard guard(t);
  copy_text(t.output_directory, sizeof(t.output_directory), path && *path ? path : ".");
}

const char* host_report_output_directory() { return trail().output_directory; }

void host_report_snapshot(HostReportSnapshot* out, bool crash) {
  Trail& t = trail();
  const long self = report_thread_id();
  // Set when this call took the lock itself; a lock this thread already held before the crash is
  // left as it was.
  bool locked = false;
  if (!crash) {
    locked = report_lock_acquire(t.lock, self);
  } else if (!report_lock_held_by(t.lock, self)) {
    // Another thread may have died holding it: a torn entry beats no report.
    locked = report_lock_acquire(t.lock, self, 100);
  }
  const uint64_t held = t.total < kHostBreadcrumbRing ? t.total : kHostBreadcrumbRing;
  out->write_count = t.total;
  out->held = uint32_t(held);
  // Entries of `out` from `held` on are not written.
  for (uint64_t i = 0; i < held; ++i) {
    out->events[i] = t.ring[(t.total - held + i) % kHostBreadcrumbRing];
    out->events[i].text[kHostBreadcrumbTextMax] = 0;
  }
  out->has_fatal = t.has_fatal;
  memcpy(out->fatal, t.fatal, sizeof(out->fatal));
  memcpy(out->game, t.game, sizeof(out->game));
  memcpy(out->version, t.version, sizeof(out->version));
  memcpy(out->sdl_compiled, t.sdl_compiled, sizeof(out->sdl_compiled));
  memcpy(out->sdl_linked, t.sdl_linked, sizeof(out->sdl_linked));
  memcpy(out->video_driver, t.video_driver, sizeof(out->video_driver));
  memcpy(out->audio_driver, t.audio_driver, sizeof(out->audio_driver));
  // A copy made without the lock may catch a text while it is being changed, so its end is set
  // here.
  out->fatal[kHostFatalMax] = out->game[63] = out->version[63] = 0;
  if (locked) report_lock_release(t.lock);
}

namespace {

// Kept out of line and unchecked: the drill must reach the fault itself,
// not a sanitizer's report of it.
volatile uintptr_t s_drill_address = 0;

__attribute__((noinline, no_sanitize("address", "undefined"))) void drill_write_to_address_zero() {
  *reinterpret_cast<volatile int*>(s_drill_address) = 1;
}

}  // namespace

void host_report_crash_test_tick() {
  static bool read = false;
  static const char* mode = nullptr;
  static unsigned calls = 0;
  if (!read) {
    read = true;
    const char* value = getenv("VARLUNE_CRASH_TEST");
    mode = value && *value ? value : nullptr;
  }
  // Without a mode the first test returns before the count advances.
  if (!mode || ++calls != 120) return;
  host_report_breadcrumb("VARLUNE_CRASH_TEST firing (mode=%s)", mode);
  if (strcmp(mode, "die") == 0) Die("VARLUNE_CRASH_TEST=die drill");
  drill_write_to_address_zero();
}
