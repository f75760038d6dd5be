#include "base/die.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

// Atomic: a crash handler on another thread may take the fatal path.
static std::atomic<DieHook> s_report{nullptr};
static std::atomic<DieHook> s_dialog{nullptr};

void die_set_report_hook(DieHook report) { s_report.store(report); }
void die_set_dialog_hook(DieHook dialog) { s_dialog.store(dialog); }

[[noreturn]] void Die(const char* message) {
  const char* text = message ? message : "";
  if (DieHook report = s_report.load()) report(message);
  if (DieHook dialog = s_dialog.load()) dialog(text);
  fprintf(stderr, "Error: %s\n", text);
  fflush(stderr);
  exit(1);
}
