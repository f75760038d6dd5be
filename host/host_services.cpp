#include "host/host_services.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

[[noreturn]] void Die(const char* message) {
  fprintf(stderr, "Error: %s\n", message);
  fflush(stderr);
  exit(1);
}

static std::recursive_mutex g_audio_mutex;
static thread_local int g_apu_lock_depth = 0;

void RtlApuLock() {
  g_audio_mutex.lock();
  ++g_apu_lock_depth;
}

void RtlApuUnlock() {
  --g_apu_lock_depth;
  g_audio_mutex.unlock();
}

void HostWaitForAudioProducer() {}

void host_report_breadcrumb(const char* format, ...) {
  char text[192];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof(text), format, ap);
  va_end(ap);
  fprintf(stderr, "[host] %s\n", text);
  fflush(stderr);
}
