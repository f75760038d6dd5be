#include "host/session/crash_guard.h"

#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "host/report/post_mortem.h"
#include "host/session/session_log.h"
#include "runtime/state/guest_call.h"

namespace {

// Text built without stdio or allocation; silently cut when full.
struct Line {
  char text[512];
  size_t n = 0;

  Line& str(const char* s) {
    for (; s && *s && n < sizeof(text); ++s) text[n++] = *s;
    return *this;
  }
  Line& dec(unsigned long v) {
    char digits[24];
    int k = 0;
    do {
      digits[k++] = char('0' + v % 10);
      v /= 10;
    } while (v);
    while (k && n < sizeof(text)) text[n++] = digits[--k];
    return *this;
  }
  Line& hex(uint64_t v, int width) {
    static const char kDigits[] = "0123456789ABCDEF";
    for (int shift = (width - 1) * 4; shift >= 0 && n < sizeof(text); shift -= 4)
      text[n++] = kDigits[(v >> shift) & 15];
    return *this;
  }
};

void format_cpu_state(Line& l) {
  const CpuState& c = g_cpu;
  l.str("  CpuState: A=").hex(c.A, 4).str(" X=").hex(c.X, 4).str(" Y=").hex(c.Y, 4);
  l.str(" S=").hex(c.S, 4).str(" D=").hex(c.D, 4).str(" DB=").hex(c.DB, 2).str(" PB=").hex(c.PB, 2);
  l.str(" P=").hex(c.P, 2).str(" m=").dec(c.m_flag).str(" x=").dec(c.x_flag).str(" e=").dec(c.emulation).str("\n");
}

void emit(const Line& l) { host_session_crash_write(l.text, l.n); }

void emit_cpu_and_stack() {
  Line cpu;
  format_cpu_state(cpu);
  emit(cpu);
  int top = g_ostrel_stack_top;
  if (top < 0) top = 0;
  if (top > kOstrelStackCap) top = kOstrelStackCap;
  Line head;
  head.str("Ostrel call stack (").dec(unsigned(top)).str(" deep):\n");
  emit(head);
  for (int i = 0; i < top; ++i) {
    const char* name = g_ostrel_stack[top - 1 - i];
    Line entry;
    entry.str("  [").dec(unsigned(i)).str("] ").str(name ? name : "(null)").str("\n");
    emit(entry);
  }
}

// The runtime marks "no guest function yet" with "(none)".
const char* last_function() {
  const char* name = g_last_ostrel_func;
  if (!name || !*name) return "(unknown)";
  const char* none = "(none)";
  const char* p = name;
  while (*p && *p == *none) ++p, ++none;
  return (*p == 0 && *none == 0) ? "(unknown)" : name;
}

std::atomic<long> s_crashing_thread{0};
// Room for the post-mortem writer as well as the crash lines.
alignas(16) char s_alt_stack[256 * 1024];

// Only one thread reports. A fault while this thread reports ends the process
// at once; another crashing thread waits for the first to end it.
void enter_handler(int sig) {
  long self = syscall(SYS_gettid);
  long expected = 0;
  if (s_crashing_thread.compare_exchange_strong(expected, self)) {
    // What the program wrote before reaches its targets even when the report
    // itself fails.
    host_session_crash_drain();
    return;
  }
  if (expected == self) _exit(128 + sig);
  for (;;) pause();
}

void on_abort(int sig, siginfo_t*, void*) {
  enter_handler(sig);
  Line l;
  l.str("\n*** CRASH (signal ").dec(unsigned(sig)).str(") in ostrel func: ").str(last_function()).str(" ***\n");
  emit(l);
  emit_cpu_and_stack();
  ostrel_post_mortem_dump("signal", nullptr);
  _exit(128 + sig);
}

uint64_t fault_pc(void* context) {
#if defined(__x86_64__)
  return context ? uint64_t(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]) : 0;
#else
  (void)context;
  return 0;
#endif
}

// "read", "write" or "execute" from the page-fault error code.
const char* fault_access(void* context, void* address) {
#if defined(__x86_64__)
  if (context) {
    uint64_t err = uint64_t(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_ERR]);
    if (err & 16) return "execute";
    return (err & 2) ? "write" : "read";
  }
#endif
  (void)address;
  return "read";
}

void on_fault(int sig, siginfo_t* info, void* context) {
  enter_handler(sig);
  Line l;
  l.str("\n*** SEH CRASH code=0x").hex(unsigned(sig), 8).str(" at ").hex(fault_pc(context), 16);
  l.str(", last ostrel func: ").str(last_function()).str(" ***\n");
  emit(l);
  if (sig == SIGSEGV && info) {
    Line access;
    access.str("    access violation: ").str(fault_access(context, info->si_addr)).str(" at 0x");
    access.hex(uint64_t(uintptr_t(info->si_addr)), 16).str("\n");
    emit(access);
  }
  emit_cpu_and_stack();
  const PostMortemCrash crash{sig, info, context};
  ostrel_post_mortem_dump("seh", &crash);
  // The process ends by the same signal.
  signal(sig, SIG_DFL);
  raise(sig);
  _exit(128 + sig);
}

void install(int sig, void (*handler)(int, siginfo_t*, void*)) {
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_sigaction = handler;
  // No deferral: a fault inside the handler comes back to it and ends the
  // process instead of being blocked into a silent kill.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

}  // namespace

void host_crash_guard_install() {
  host_post_mortem_prepare();
  stack_t alt;
  memset(&alt, 0, sizeof(alt));
  alt.ss_sp = s_alt_stack;
  alt.ss_size = sizeof(s_alt_stack);
  sigaltstack(&alt, nullptr);
  install(SIGABRT, on_abort);
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) install(sig, on_fault);
}

void dump_cpu_state() {
  Line l;
  format_cpu_state(l);
  fwrite(l.text, 1, l.n, stderr);
}
