#include "base/die.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "host/host_report.h"

static std::atomic<HostFatalDialog> s_fatal_dialog{nullptr};

void host_set_fatal_dialog(HostFatalDialog dialog) { s_fatal_dialog.store(dialog); }

[[noreturn]] void Die(const char* message) {
  const char* text = message ? message : "";
  host_report_fatal(message);
  if (HostFatalDialog dialog = s_fatal_dialog.load()) dialog(text);
  fprintf(stderr, "Error: %s\n", text);
  fflush(stderr);
  exit(1);
}
