/*
 * Turns the state of the ending process and its guest machine into one JSON file, streamed through
 * a fixed buffer. ostrel_post_mortem_dump drives it: it takes the writer lock, fills s_snapshot,
 * lets write_report emit the members in order, closes the file and, after a crash or a recorded
 * fatal message, copies it under a time-stamped name. Runtime sections that need a FILE* print
 * into a memory stream first and are then appended. host_post_mortem_prepare has to run in normal
 * context beforehand, because a dump from a handler skips it. Commas belong to each member's own
 * text, so moving a member means checking its neighbours.
 */
#include "host/report/post_mortem.h"

#include <cpuid.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "audio/apu/apu_bridge.h"
#include "host/host_report.h"
#include "host/report/report_lock.h"
#include "host/report/report_out.h"
#include "host/report/thread_stacks.h"
#include "host/session/session_log.h"
#include "runtime/bridge/interp_bridge.h"
#include "runtime/dispatch/dispatch.h"
#include "runtime/machine/ppudma.h"
#include "runtime/machine/snes.h"
#include "runtime/state/guest_call.h"

namespace {

constexpr char kReportName[] = "last_run_report.json";
constexpr int kMaxModules = 256;

// Everything the writer touches is reserved here, so that it never allocates.
ReportLock s_writer_lock;
// Set by the first host_post_mortem_prepare, so that the stream and the cached CPU facts are made
// once per process.
std::atomic<bool> s_prepared{false};
char s_out_buffer[16384];
HostReportSnapshot s_snapshot;
char s_section_buffer[256 * 1024];
FILE* s_section_stream = nullptr;
char s_maps_chunk[8192];
// One line put together from the chunks, since a line of the maps file may straddle two reads.
char s_maps_line[4352];
char s_copy_buffer[4096];
// host_report_preserve_crash_copy returns a pointer to this, so it has to outlive the call.
char s_copy_path[640];
char s_cpu_brand[49];
long s_cpu_count = 0;
// Atomic because a dump may run on another thread or in a handler while the section is being set;
// null leaves it out.
std::atomic<PostMortemGameSection> s_game_section{nullptr};

// Null equals nothing, not even another null, so a null reason never counts as a signal.
bool same_text(const char* a, const char* b) { return a && b && strcmp(a, b) == 0; }

// Messages of the writer: through the session log's crash path inside a
// handler, through stdio otherwise.
void message(bool crash, const ReportLine& line) {
  if (crash) {
    // ReportLine carries no terminator, so both branches pass its length.
    host_session_crash_write(line.text, line.n);
  } else {
    fflush(stderr);
    fwrite(line.text, 1, line.n, stderr);
    fflush(stderr);
  }
}

struct Civil {
  int year, month, day, hour, minute, second;
};

// UTC calendar fields of `t` without gmtime_r (glibc's takes a lock).
Civil utc(time_t t) {
  int64_t days = int64_t(t) / 86400, rest = int64_t(t) % 86400;
  // Division truncates toward zero: one second before 1970 gives days 0 and rest -1, corrected
  // here to day -1 and 86399, which is 23:59:59.
  if (rest < 0) rest += 86400, --days;
  // Moves day 0 to 1 March of year 0, so that a leap day comes last in its counted year. For t = 0
  // this gives days 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10, hence 1 January 1970.
  days += 719468;
  // An era is 400 years or 146097 days. The subtraction rounds negative days down instead of
  // toward zero, which keeps doe within 0 to 146096.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  // Takes the leap days out before dividing by 365, so that yoe stays at 399 even on the last day
  // of an era.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, and (153 * mp + 2) / 5 is the number of days before month mp: 31
  // for April, 61 for May.
  const int64_t mp = (5 * doy + 2) / 153;
  Civil c;
  c.day = int(doy - (153 * mp + 2) / 5 + 1);
  c.month = int(mp < 10 ? mp + 3 : mp - 9);
  // January and February (mp 10 and 11) close the March-based year, so they take the next calendar
  // year.
  c.year = int(yoe + era * 400 + (c.month <= 2));
  c.hour = int(rest / 3600);
  c.minute = int(rest / 60 % 60);
  c.second = int(rest % 60);
  return c;
}

// Writes exactly two characters and no terminator, so callers step by 2: 7 becomes "07", and above
// 99 only the last two digits stay.
void two(char* p, int v) {
  p[0] = char('0' + v / 10 % 10);
  p[1] = char('0' + v % 10);
}

// "%Y-%m-%dT%H:%M:%SZ" (iso) or "%Y%m%d_%H%M%S"; false when the clock fails.
bool stamp(char* out, bool iso) {
  // `out` needs 21 bytes in the iso form and 16 in the other. On failure it is left untouched, so
  // callers must test the result and put in a text of their own.
  const time_t now = time(nullptr);
  if (now == time_t(-1)) return false;
  const Civil c = utc(now);
  char year[5];
  int y = c.year;
  for (int i = 3; i >= 0; --i, y /= 10) year[i] = char('0' + y % 10);
  year[4] = 0;
  char* p = out;
  memcpy(p, year, 4), p += 4;
  if (iso) *p++ = '-';
  two(p, c.month), p += 2;
  if (iso) *p++ = '-';
  two(p, c.day), p += 2;
  *p++ = iso ? 'T' : '_';
  two(p, c.hour), p += 2;
  if (iso) *p++ = ':';
  two(p, c.minute), p += 2;
  if (iso) *p++ = ':';
  two(p, c.second), p += 2;
  if (iso) *p++ = 'Z';
  *p = 0;
  return true;
}

void read_cpu_brand() {
  unsigned a, b, c, d;
  s_cpu_brand[0] = 0;
  // Leaf 0x80000000 reports the highest extended leaf, and the brand string takes all of
  // 0x80000002 to 0x80000004, 16 bytes each. A processor without them leaves the brand empty.
  if (!__get_cpuid(0x80000000u, &a, &b, &c, &d) || a < 0x80000004u) return;
  unsigned words[12];
  for (unsigned leaf = 0; leaf < 3; ++leaf)
    __get_cpuid(0x80000002u + leaf, &words[leaf * 4], &words[leaf * 4 + 1], &words[leaf * 4 + 2],
                &words[leaf * 4 + 3]);
  char raw[49];
  memcpy(raw, words, 48);
  // The 48 bytes may be filled to the end, so strlen needs this terminator.
  raw[48] = 0;
  const char* start = raw;
  while (*start == ' ') ++start;
  size_t n = strlen(start);
  while (n > 0 && start[n - 1] == ' ') --n;
  memcpy(s_cpu_brand, start, n);
  s_cpu_brand[n] = 0;
}

long cpu_count() {
  if (s_cpu_count > 0) return s_cpu_count;
  // Reached when prepare has not run or sysconf gave no count. The number is then the CPUs this
  // process may run on, and 0 if that fails too.
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 0;
}

// One runtime section into the report through the reserved stream; a section
// that did not fit is left out whole rather than cut.
void write_section(ReportOut& out, void (*section)(FILE*)) {
  FILE* f = s_section_stream;
  if (!f || !section) return;
  // The error flag sticks: without this, one section that overflowed would make the ferror test
  // below drop every later one as well.
  clearerr(f);
  // Each section overwrites the one before it, so the length is the stream position after it and
  // not the buffer's content.
  fseek(f, 0, SEEK_SET);
  section(f);
  fflush(f);
  const long n = ftell(f);
  if (ferror(f) || n <= 0 || size_t(n) >= sizeof(s_section_buffer) - 1) return;
  out.raw(s_section_buffer, size_t(n));
}

// ---- The host report's members ----

void write_module(ReportOut& out, bool* first, uint64_t base, uint64_t end, const char* path) {
  // The separator goes before the entry, so the list never ends in a comma, whichever module turns
  // out to be the last.
  out.str(*first ? "\n    {\"base\": " : ",\n    {\"base\": ").address(base).str(", \"size\": ").dec(end - base);
  out.str(", \"path\": ").quoted(path, 1024).str("}");
  *first = false;
}

// Leaves `p` on the first character that is no lower-case hex digit, which lets take_line check
// for the '-' between the two addresses.
uint64_t parse_hex(const char*& p) {
  uint64_t v = 0;
  for (;; ++p) {
    const char c = *p;
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return v;
    v = v << 4 | uint64_t(d);
  }
}

// Loaded files with code from /proc/self/maps, the mappings of one file merged.
void write_modules(ReportOut& out) {
  out.str("  \"modules\": [");
  bool first = true;
  int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    static char current[1025];
    uint64_t cur_base = 0, cur_end = 0;
    bool cur_code = false;  // a file with code is a module; shared memory and data files are not
    int count = 0;
    size_t line_length = 0;
    // `current` is static and still holds the last path of an earlier call; an empty text means
    // that no file is being gathered.
    current[0] = 0;
    auto take_line = [&](const char* line) {
      const char* p = line;
      const uint64_t start = parse_hex(p);
      if (*p++ != '-') return;
      const uint64_t end = parse_hex(p);
      while (*p == ' ') ++p;
      // The permissions look like "r-xp", so the third character tells whether the mapping holds
      // code.
      const bool code = p[0] && p[1] && p[2] == 'x';
      for (int field = 0; field < 4 && *p; ++field) {  // perms, offset, device, inode
        while (*p == ' ') ++p;
        while (*p && *p != ' ') ++p;
      }
      while (*p == ' ') ++p;
      // Anonymous memory and names such as [heap] leave the gathered file as it is, so such a
      // mapping between two parts of one library does not split it.
      if (*p != '/') return;
      // Parts of one file follow each other in the list: 1000-2000 and then 2000-5000 of the same
      // path become base 0x1000 and size 16384. Any gap between the parts counts towards the size.
      if (current[0] && strcmp(current, p) == 0) {
        if (end > cur_end) cur_end = end;
        cur_code = cur_code || code;
        return;
      }
      // A new path ends the group before it, and only now is it known whether any of its mappings
      // held code.
      if (current[0] && cur_code && count < kMaxModules) {
        write_module(out, &first, cur_base, cur_end, current);
        ++count;
      }
      cur_code = code;
      size_t n = strlen(p);
      if (n >= sizeof(current)) n = sizeof(current) - 1;
      memcpy(current, p, n);
      current[n] = 0;
      cur_base = start;
      cur_end = end;
    };
    for (;;) {
      ssize_t got = read(fd, s_maps_chunk, sizeof(s_maps_chunk));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      // line_length lives outside the read loop, so a line cut by the end of a chunk goes on with
      // the next one. Characters beyond the line buffer are dropped up to the line feed.
      for (ssize_t i = 0; i < got; ++i) {
        const char c = s_maps_chunk[i];
        if (c == '\n') {
          s_maps_line[line_length] = 0;
          take_line(s_maps_line);
          line_length = 0;
        } else if (line_length < sizeof(s_maps_line) - 1) {
          s_maps_line[line_length++] = c;
        }
      }
    }
    // No further path follows the last group to push it out, so it is written here.
    if (current[0] && cur_code && count < kMaxModules) write_module(out, &first, cur_base, cur_end, current);
    close(fd);
  }
  out.str(first ? "],\n" : "\n  ],\n");
}

void write_host_members(ReportOut& out, const HostReportSnapshot& s) {
  struct stat st;
  // The modification time of the running executable, in seconds; 0 when it cannot be read.
  const uint64_t exe_time = stat("/proc/self/exe", &st) == 0 && st.st_mtime > 0 ? uint64_t(st.st_mtime) : 0;
  out.str("  \"build\": {\"game\": ").quoted(s.game, 128).str(", \"version\": ").quoted(s.version, 128);
  out.str(", \"pe_timestamp\": ").dec(exe_time).str("},\n");

  struct utsname name;
  const bool have_name = uname(&name) == 0;
  struct sysinfo info;
  const bool have_info = sysinfo(&info) == 0;
  // The kernel counts memory in units of mem_unit bytes. A unit of 0 would turn every size into 0,
  // so it is taken as 1.
  const uint64_t unit = have_info && info.mem_unit ? info.mem_unit : 1;
#if defined(__x86_64__)
  const int arch = 9;
#elif defined(__aarch64__)
  const int arch = 12;
#elif defined(__i386__)
  const int arch = 0;
#else
  const int arch = 0xFFFF;
#endif
  out.str("  \"os\": {\"platform\": \"linux\", \"version\": ").quoted(have_name ? name.release : "0", 128);
  out.str(", \"arch\": ").dec(arch).str(", \"cpus\": ").dec(uint64_t(cpu_count()));
  out.str(", \"cpu_brand\": ").quoted(s_cpu_brand, 128);
  out.str(", \"ram_total_mb\": ").dec(have_info ? uint64_t(info.totalram) * unit / (1024 * 1024) : 0);
  out.str(", \"ram_avail_mb\": ")
      .dec(have_info ? (uint64_t(info.freeram) + uint64_t(info.bufferram)) * unit / (1024 * 1024) : 0)
      .str("},\n");

  out.str("  \"sdl\": {\"compiled\": ").quoted(s.sdl_compiled, 64).str(", \"linked\": ").quoted(s.sdl_linked, 64);
  out.str(", \"video_driver\": ").quoted(s.video_driver, 64).str(", \"audio_driver\": ").quoted(s.audio_driver, 64);
  out.str("},\n");

  write_modules(out);

  out.str("  \"breadcrumbs\": {\"write_idx\": ").dec(s.write_count).str(", \"events\": [");
  for (uint32_t i = 0; i < s.held; ++i) {
    out.str(i ? ",\n    {\"t_ms\": " : "\n    {\"t_ms\": ").dec(s.events[i].ms);
    out.str(", \"msg\": ").quoted(s.events[i].text, 384).str("}");
  }
  out.str(s.held ? "\n  ]},\n" : "]},\n");
  if (s.has_fatal) out.str("  \"fatal\": ").quoted(s.fatal, 1024).str(",\n");
}

// ---- Threads ----

struct ThreadsWriter {
  ReportOut* out;
  // True until one thread has been written; it picks the separator, and afterwards write_threads
  // picks the closing bracket by it.
  bool first;
};

void write_thread(const ThreadStack& t, void* user) {
  auto& w = *static_cast<ThreadsWriter*>(user);
  ReportOut& out = *w.out;
  out.str(w.first ? "\n    {\"tid\": " : ",\n    {\"tid\": ").dec(uint64_t(t.tid));
  w.first = false;
  out.str(", \"name\": ").quoted(t.name, 256);
  out.str(", \"rip\": ").address(t.rip).str(", \"rsp\": ").address(t.rsp).str(", \"rbp\": ").address(t.rbp);
  out.str(", \"frames\": [");
  for (int i = 0; i < t.count; ++i) {
    const uintptr_t pc = uintptr_t(t.frames[i]);
    // Return addresses point after the call; the call itself names the caller.
    Dl_info info;
    const char* symbol = nullptr;
    // If a call is the last instruction of its function and returns to 0x2000, that address may
    // already belong to the next symbol, while 0x1fff is still inside the caller. Frame 0 is
    // looked up unchanged.
    if (pc && dladdr(reinterpret_cast<void*>(i ? pc - 1 : pc), &info) && info.dli_sname) symbol = info.dli_sname;
    out.str(i ? ",\n      {\"i\": " : "\n      {\"i\": ").dec(uint64_t(i)).str(", \"pc\": ").address(pc);
    out.str(", \"name\": ").quoted(symbol ? symbol : "?", 256).str(", \"file\": \"?\", \"line\": 0}");
  }
  out.str(t.count ? "\n    ]}" : "]}");
}

void write_threads(ReportOut& out, const PostMortemCrash* crash) {
  out.str("  \"threads\": [");
  ThreadsWriter w{&out, true};
  // Failure comes before the first visit, so the array is still empty and can be closed at once.
  if (!thread_stacks_for_each(crash ? crash->context : nullptr, write_thread, &w)) {
    out.str("],\n  \"threads_error\": \"snapshot_failed\"");
    return;
  }
  out.str(w.first ? "]" : "\n  ]");
}

// ---- The report ----

uint64_t crash_pc(const PostMortemCrash* crash) {
#if defined(__x86_64__)
  if (crash && crash->context)
    return uint64_t(static_cast<const ucontext_t*>(crash->context)->uc_mcontext.gregs[REG_RIP]);
#endif
  return 0;
}

const char* crash_access(const PostMortemCrash* crash) {
#if defined(__x86_64__)
  if (crash->context) {
    const uint64_t err = uint64_t(static_cast<const ucontext_t*>(crash->context)->uc_mcontext.gregs[REG_ERR]);
    // Bits of the x86 page-fault error code: 16 is an instruction fetch, 2 a write. So 20 gives
    // "execute", 6 "write" and 4 "read". The fetch has to be tested first, as the line below would
    // call it a read.
    if (err & 16) return "execute";
    return (err & 2) ? "write" : "read";
  }
#endif
  return "read";
}

// `at` is an offset into g_ram and at + count must stay inside it. `last` leaves out the comma for
// the final member of the object.
void write_bytes(ReportOut& out, const char* name, uint32_t at, uint32_t count, bool last = false) {
  out.str("    \"").str(name).str("\": [");
  for (uint32_t i = 0; i < count; ++i) {
    if (i) out.str(", ");
    out.dec(g_ram[at + i]);
  }
  out.str(last ? "]\n" : "],\n");
}

void write_report(ReportOut& out, const char* reason, const PostMortemCrash* crash, const HostReportSnapshot& s) {
  char when[32];
  out.str("{\n  \"reason\": ").quoted(reason ? reason : "unknown", 128);
  out.str(",\n  \"timestamp\": ").quoted(stamp(when, true) ? when : "?", 64).str(",\n");
  write_host_members(out, s);

  // Read once, so that "seh" and "ostrel_stack" name the same function even if the guest thread
  // moves on meanwhile.
  const char* last = g_last_ostrel_func;
  if (!crash) {
    out.str("  \"seh\": null,\n");
  } else {
    out.str("  \"seh\": {\"code\": ").dec(uint64_t(crash->signal)).str(", \"address\": ").address(crash_pc(crash));
    out.str(", \"last_ostrel_func\": ").quoted(last ? last : "(none)", 256);
    // si_addr is taken as a fault address for SIGSEGV only; with other signals both members are
    // absent.
    if (crash->signal == SIGSEGV && crash->info) {
      out.str(", \"access\": ").quoted(crash_access(crash), 16);
      out.str(", \"fault_addr\": ").address(uint64_t(uintptr_t(crash->info->si_addr)));
    }
    out.str("},\n");
  }

  out.str("  \"status\": {\"frame\": ").dec(snes_frame_counter).str(", \"main_cycles\": ").dec(g_main_cpu_cycles_estimate);
  out.str(", \"trace_write_idx\": 0, \"dbpb_write_idx\": 0},\n");

  const CpuState& c = g_cpu;
  out.str("  \"cpu\": {\"A\": ").dec(c.A).str(", \"X\": ").dec(c.X).str(", \"Y\": ").dec(c.Y);
  out.str(", \"S\": ").dec(c.S).str(", \"D\": ").dec(c.D).str(", \"DB\": ").dec(c.DB).str(", \"PB\": ").dec(c.PB);
  out.str(", \"P\": ").dec(c.P).str(", \"m_flag\": ").dec(c.m_flag).str(", \"x_flag\": ").dec(c.x_flag);
  out.str(", \"emulation\": ").dec(c.emulation).str("},\n");

  out.str("  \"wram\": {\n");
  write_bytes(out, "GameMode_0100", 0x0100, 16);
  write_bytes(out, "DP_0080", 0x0080, 32);
  write_bytes(out, "DP_low_0000", 0x0000, 32);
  write_bytes(out, "sprite_type_009E", 0x009E, 12);
  write_bytes(out, "sprite_status_14C8", 0x14C8, 12);
  write_bytes(out, "player_state_1925", 0x1925, 32);
  // Work RAM starts at bank 7E in the guest's address space, so 7F8000 lies at offset 0x18000 of
  // g_ram.
  write_bytes(out, "init_sig_7F8000", 0x18000, 4, true);
  out.str("  },\n");

  int top = g_ostrel_stack_top;
  // "top" is the depth before the clamp below, so it can exceed the number of names listed.
  out.str("  \"ostrel_stack\": {\"top\": ").sdec(top).str(", \"last_func\": ").quoted(last ? last : "(none)", 256);
  out.str(", \"frames\": [");
  if (top > kOstrelStackCap) top = kOstrelStackCap;
  for (int i = 0; i < top; ++i) {
    // Innermost call first: with top 3 the entries 2, 1 and 0 are written. A top of 0 or less
    // gives an empty list.
    const char* name = g_ostrel_stack[top - 1 - i];
    if (i) out.str(", ");
    out.quoted(name ? name : "?", 256);
  }
  out.str("]},\n");

  // Every section has to end in its own comma, because more members follow. One that is unset,
  // fails or overflows adds nothing at all, which keeps the JSON well formed.
  write_section(out, s_game_section.load());
  write_section(out, OstrelStackBalDumpJson);
  write_section(out, CpuUnresolvedAbandonDumpJson);
  write_section(out, CpuDispatchLogDumpJson);
  write_section(out, ppudma_dump_json);
  write_section(out, InterpExecutionShareDumpJson);

  for (const char* name : {"trace_recent", "dbpb_recent", "scoped_tripwire", "px_tripwire"})
    out.str("  \"").str(name).str("\": {\"disabled\": true},\n");

  // Has to stay last: it is the member written without a trailing comma.
  write_threads(out, crash);
  out.str("\n}\n");
}

// This reason does not count as a handler, so the dump may wait for the lock without limit and
// makes a copy only if a fatal message was recorded.
void at_exit_hook() { ostrel_post_mortem_dump("atexit", nullptr); }

}  // namespace

void host_post_mortem_prepare() {
  bool expected = false;
  if (!s_prepared.compare_exchange_strong(expected, true)) return;
  thread_stacks_prepare();
  read_cpu_brand();
  s_cpu_count = sysconf(_SC_NPROCESSORS_ONLN);
  // Unbuffered and unlocked: writes go straight into the reserved buffer.
  s_section_stream = fmemopen(s_section_buffer, sizeof(s_section_buffer), "w");
  if (s_section_stream) {
    setvbuf(s_section_stream, nullptr, _IONBF, 0);
    // Turns off stdio's own locking. The stream is used only by write_section, which runs while
    // ostrel_post_mortem_dump holds s_writer_lock.
    __fsetlocking(s_section_stream, FSETLOCKING_BYCALLER);
  }
}

void host_post_mortem_install_atexit() {
  host_post_mortem_prepare();
  // Once per process, however often the host starts in it.
  static std::atomic<bool> installed{false};
  if (!installed.exchange(true)) atexit(at_exit_hook);
}

void ostrel_post_mortem_set_game_section(PostMortemGameSection section) { s_game_section.store(section); }

void host_report_dump_json(int fd) {
  host_post_mortem_prepare();
  static HostReportSnapshot snapshot;
  host_report_snapshot(&snapshot, false);
  char buffer[4096];
  ReportOut out(fd, buffer, sizeof(buffer));
  write_host_members(out, snapshot);
  // ReportOut has no destructor that writes, so the tail of the text would be lost without this.
  // The descriptor stays open for the caller.
  out.flush();
}

void dump_all_threads_json(int fd, const PostMortemCrash* crash) {
  char buffer[4096];
  ReportOut out(fd, buffer, sizeof(buffer));
  write_threads(out, crash);
  out.flush();
}

const char* host_report_write_minidump(const PostMortemCrash*) { return nullptr; }

const char* host_report_preserve_crash_copy(const char* report_path) {
  char when[32];
  ReportLine path;
  const char* folder = host_report_output_directory();
  // The working directory needs no prefix, so "." gives a bare file name.
  if (!same_text(folder, ".")) path.str(folder).str("/");
  path.str("crash_report_").str(stamp(when, false) ? when : "unknown");
  path.str(".json");
  // A path that would not fit with its terminator is refused rather than cut, since a cut one
  // would name another file.
  if (path.n >= sizeof(s_copy_path)) return nullptr;
  memcpy(s_copy_path, path.text, path.n);
  s_copy_path[path.n] = 0;
  const int in = open(report_path, O_RDONLY | O_CLOEXEC);
  if (in < 0) return nullptr;
  const int out = open(s_copy_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = out >= 0;
  while (ok) {
    ssize_t got = read(in, s_copy_buffer, sizeof(s_copy_buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // A read of 0 is the end of the file and a success; a negative one spoils the copy.
      ok = got == 0;
      break;
    }
    // Wraps the bytes just read as an already filled buffer, so that flush deals with partial
    // writes and interruptions.
    ReportOut writer(out, s_copy_buffer, sizeof(s_copy_buffer));
    writer.used = size_t(got);
    ok = writer.flush();
  }
  close(in);
  // A late write error may show only at close, so it counts as a failed copy too.
  if (out >= 0 && close(out) != 0) ok = false;
  if (!ok) {
    // A partial copy is removed, so a crash_report file that stays behind is complete.
    if (out >= 0) unlink(s_copy_path);
    return nullptr;
  }
  return s_copy_path;
}

void ostrel_post_mortem_dump(const char* reason, const PostMortemCrash* crash) {
  // Decides the whole course: a handler gets a bounded wait, no preparation, the crash path for
  // messages and always a try at the copy.
  const bool in_handler = crash || same_text(reason, "signal") || same_text(reason, "seh");
  const long self = report_thread_id();
  // This thread was writing when it faulted: that report is lost.
  if (report_lock_held_by(s_writer_lock, self)) return;
  // A second crashing thread writes after the first, but does not wait for ever.
  if (!report_lock_acquire(s_writer_lock, self, in_handler ? 2000 : -1)) return;
  // Preparation allocates, which a handler must not do. If it never ran, the runtime sections and
  // the CPU brand are simply absent from a crash report.
  if (!in_handler) host_post_mortem_prepare();
  if (in_handler) host_report_write_minidump(crash);
  host_report_snapshot(&s_snapshot, in_handler);

  // Truncates the report of any earlier dump, so the last one wins; the time-stamped copy has a
  // name of its own and outlives this.
  const int fd = open(kReportName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    // Saved before any other call can change errno. strerrordesc_np returns a constant text
    // without translating it, or null for an unknown number.
    const int error = errno;
    const char* text = strerrordesc_np(error);
    ReportLine line;
    line.str("[post_mortem] cannot write ").str(kReportName).str(": ").str(text ? text : "unknown error").str("\n");
    message(in_handler, line);
    report_lock_release(s_writer_lock);
    return;
  }
  ReportOut out(fd, s_out_buffer, sizeof(s_out_buffer));
  write_report(out, reason, crash, s_snapshot);
  out.flush();
  // Closed before the copy below opens the same file by name.
  close(fd);

  if (in_handler || s_snapshot.has_fatal) {
    if (const char* copy = host_report_preserve_crash_copy(kReportName)) {
      ReportLine line;
      line.str("[post_mortem] crash report preserved: ").str(copy).str("\n");
      message(in_handler, line);
    }
  }
  // Held until here because the copy works in the shared s_copy_buffer and s_copy_path. Each
  // return after the lock was taken has to release it.
  report_lock_release(s_writer_lock);
}
