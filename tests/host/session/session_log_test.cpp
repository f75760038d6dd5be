/*
 * Runs the session log and the crash handlers in forked children, because both change or end the
 * process they run in. run_child collects a child's piped standard error, its wait status and its
 * pid, and log_of uses that pid to find the log the child left. Tests work in folders from
 * scratch_folder, so one child's log is not mistaken for another's. The crash tests call
 * start_guarded in the child first, then bring on the fault and compare the report in standard
 * error with the copy in the log.
 */
#include "host/session/session_log.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "host/session/crash_guard.h"
#include "runtime/state/guest_call.h"

namespace {

// A file that cannot be opened gives an empty string, so a missing file and an empty one look the
// same to the caller.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Returns the path with its closing slash, since callers append names directly. The pid in the
// name keeps test programs running side by side apart, and the removal clears what an earlier
// process with the same pid left. The path goes to the shell in single quotes, so it must not
// contain one.
std::string scratch_folder(const std::string& name) {
  std::string folder = testing::TempDir() + "session_" + std::to_string(getpid()) + "_" + name + "/";
  std::string cmd = "rm -rf '" + folder + "'";
  EXPECT_EQ(system(cmd.c_str()), 0);
  EXPECT_EQ(mkdir(folder.c_str(), 0777), 0);
  return folder;
}

// readdir gives no fixed order, hence the sort. Names starting with a dot are skipped, and a
// folder that cannot be opened gives an empty list.
std::vector<std::string> list(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct Child {
  pid_t pid = 0;
  // The raw value from waitpid, to be read through WIFEXITED, WTERMSIG and the like.
  int status = 0;
  std::string err;  // what reached the piped standard error
};

// Runs `body` in a child whose standard error is a pipe read here and whose
// standard output goes to `stdout_path` (or /dev/null).
Child run_child(const std::function<void()>& body, const std::string& stdout_path = "/dev/null") {
  int p[2];
  EXPECT_EQ(pipe(p), 0);
  // Text still in the stdio buffers would be copied into the child by fork and written a second
  // time when the child exits.
  fflush(nullptr);
  Child c;
  c.pid = fork();
  if (c.pid == 0) {
    close(p[0]);
    int out = open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Exit code 120 marks a child that could not set up its streams, apart from a failure of the
    // body.
    if (out < 0 || dup2(out, 1) < 0 || dup2(p[1], 2) < 0) _exit(120);
    close(p[1]);
    body();
    // Ends the child here, so it does not return into the test runner. exit also flushes stdio,
    // which bodies that print without flushing count on.
    exit(0);
  }
  // While the parent holds a write end, read would not report the end of the pipe and the loop
  // below would hang.
  close(p[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(p[0], buffer, sizeof(buffer))) > 0) c.err.append(buffer, size_t(n));
  close(p[0]);
  // Waiting comes after reading: a child that fills the pipe blocks until somebody reads it and
  // would not end.
  waitpid(c.pid, &c.status, 0);
  return c;
}

// The folder needs its closing slash. The placeholder returned when nothing matches makes the
// callers' searches fail and shows up in their messages.
std::string log_of(const std::string& folder, pid_t pid) {
  for (const std::string& name : list(folder + "logs")) {
    unsigned long owner = 0;
    if (host_session_log_name(name.c_str(), &owner) && owner == (unsigned long)pid)
      return slurp(folder + "logs/" + name);
  }
  return "(no log)";
}

// Sets access and modification time alike. The function returns void because ASSERT_EQ leaves it
// with a plain return.
void age(const std::string& path, int days) {
  timeval t[2];
  gettimeofday(&t[0], nullptr);
  t[0].tv_sec -= days * 24 * 3600;
  t[1] = t[0];
  ASSERT_EQ(utimes(path.c_str(), t), 0);
}

TEST(SessionLog, NameRule) {
  struct Case {
    const char* name;
    bool ok;
    unsigned long pid;
  };
  // The pid may have 20 digits but not 21. The long accepted one, 12345678901234567890, still fits
  // a 64-bit unsigned long, whose largest value is 18446744073709551615.
  const Case cases[] = {
      {"session-20240131-235959-1.log", true, 1},
      {"session-20240131-235959-12345678901234567890.log", true, 12345678901234567890ul},
      {"session-20240131-235959-.log", false, 0},
      {"session-20240131-235959-123456789012345678901.log", false, 0},
      {"session-2024013-235959-17.log", false, 0},
      {"session-20240131_235959-17.log", false, 0},
      {"session-20240131-235959-1a.log", false, 0},
      {"session-20240131-235959-17.txt", false, 0},
  };
  for (const Case& c : cases) {
    unsigned long pid = 0;
    EXPECT_EQ(host_session_log_name(c.name, &pid), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(pid, c.pid) << c.name;
    }
  }
}

TEST(SessionLog, PipedErrorKeepsEverythingAndTheLogHoldsBoth) {
  std::string folder = scratch_folder("pipe");
  Child c = run_child([&] {
    host_session_logging_start_in(folder.c_str(), "varlune", nullptr);
    printf("to standard output\n");
    fprintf(stderr, "to standard error\n");
  });
  ASSERT_TRUE(WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0) << c.status;
  std::string session = "[varlune] session pid=" + std::to_string(c.pid) + "; console=off\n";
  // Standard error is compared whole, so one extra line fails the test. The log is searched piece
  // by piece, which leaves the order of the two streams open.
  EXPECT_EQ(c.err, session + "to standard error\n");
  std::string log = log_of(folder, c.pid);
  EXPECT_NE(log.find(session), std::string::npos) << log;
  EXPECT_NE(log.find("to standard error\n"), std::string::npos) << log;
  EXPECT_NE(log.find("to standard output\n"), std::string::npos)
      << "a stream nobody reads goes to the log alone\n" << log;
}

TEST(SessionLog, OldLogsGoOnlyOnceTheirProcessEnded) {
  std::string folder = scratch_folder("prune");
  std::string logs = folder + "logs/";
  ASSERT_EQ(mkdir(logs.c_str(), 0777), 0);
  // A pid whose process has ended. The waitpid matters, because a child not yet waited for still
  // holds its pid.
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  const std::string old_dead = "session-20200101-000000-" + std::to_string(dead) + ".log";
  // The test program's own pid, which is running for as long as the child prunes.
  const std::string old_alive = "session-20200101-000000-" + std::to_string(getpid()) + ".log";
  const std::string fresh_dead = "session-20200102-000000-" + std::to_string(dead) + ".log";
  const std::string other = "session-old.log";
  for (const std::string& name : {old_dead, old_alive, fresh_dead, other}) std::ofstream(logs + name) << "x";
  // The file time decides, not the date in the name: fresh_dead is named for 2020 but set to 6
  // days old, and it stays. At 8 days old_dead goes, old_alive stays for its running process, and
  // the last name does not follow the log name rule.
  for (const std::string& name : {old_dead, old_alive, other}) age(logs + name, 8);
  age(logs + fresh_dead, 6);

  Child c = run_child([&] { host_session_logging_start_in(folder.c_str(), "varlune", nullptr); });
  ASSERT_TRUE(WIFEXITED(c.status));
  std::vector<std::string> left = list(logs);
  EXPECT_EQ(std::count(left.begin(), left.end(), old_dead), 0);
  for (const std::string& name : {old_alive, fresh_dead, other})
    EXPECT_EQ(std::count(left.begin(), left.end(), name), 1) << name;
  EXPECT_EQ(left.size(), 4u) << "the three kept ones and this run's log";
}

TEST(SessionLog, ConsoleSettingAndItsOverrides) {
  struct Case {
    const char* ini;       // logging.ini text, or null for none
    const char* varlune;   // VARLUNE_LOG_CONSOLE, or null
    const char* prefixed;  // GORV_LOG_CONSOLE, or null
    bool console;
  };
  // An empty variable counts as not set, so the ini value holds. A set VARLUNE_LOG_CONSOLE
  // overrides the ini, and the prefixed variable overrides both: "0" with "1" gives enabled.
  // Console under another section has no effect.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, false},
      {"[Logging]\nConsole = 1\n", nullptr, nullptr, true},
      {"[Logging]\nConsole = 1\n", "", nullptr, true},
      {"[Logging]\nConsole = 1\n", "0", nullptr, false},
      {nullptr, "yes", nullptr, true},
      {nullptr, "0", "1", true},
      {"[Other]\nConsole = 1\n", nullptr, "", false},
  };
  int index = 0;
  for (const Case& k : cases) {
    std::string folder = scratch_folder("console" + std::to_string(index++));
    if (k.ini) std::ofstream(folder + "logging.ini") << k.ini;
    // The variables are changed in the child, so no case reaches the next one, and unsetenv hides
    // values from the shell that started the tests.
    Child c = run_child([&] {
      if (k.varlune) setenv("VARLUNE_LOG_CONSOLE", k.varlune, 1);
      else unsetenv("VARLUNE_LOG_CONSOLE");
      if (k.prefixed) setenv("GORV_LOG_CONSOLE", k.prefixed, 1);
      else unsetenv("GORV_LOG_CONSOLE");
      host_session_logging_start_in(folder.c_str(), "varlune", "GORV");
    });
    std::string expected = std::string("[varlune] session pid=") + std::to_string(c.pid) +
                           "; console=" + (k.console ? "enabled" : "off") + "\n";
    EXPECT_EQ(c.err, expected) << index;
    // With the console enabled no log file is written. list also answers 0 names if the logs
    // folder was not created.
    EXPECT_EQ(list(folder + "logs").size(), k.console ? 0u : 1u) << index;
  }
}

TEST(SessionLog, RefusedFolderFallsBackToTheTemporaryFolder) {
  std::string folder = scratch_folder("refused");
  // A plain file under the name logs blocks the folder even for root, whom permission bits would
  // not stop.
  std::ofstream(folder + "logs") << "a file where the folder would go";
  std::string temp = folder + "tmp";
  ASSERT_EQ(mkdir(temp.c_str(), 0777), 0);
  Child c = run_child([&] {
    setenv("TMPDIR", temp.c_str(), 1);
    host_session_logging_start_in(folder.c_str(), "varlune", nullptr);
    fprintf(stderr, "kept\n");
  });
  // The fallback log lies in varlune/logs/ under TMPDIR; log_of adds the logs/ part.
  EXPECT_NE(log_of(temp + "/varlune/", c.pid).find("kept\n"), std::string::npos);
}

// Crash handlers, each in a child with a session log.

void start_guarded(const std::string& folder) {
  // The post-mortem report goes to the working folder.
  if (chdir(folder.c_str()) != 0) _exit(121);
  // Working folder, streams and handlers belong to the whole process, so this is called in a
  // child.
  host_session_logging_start_in(folder.c_str(), "varlune", nullptr);
  host_crash_guard_install();
  // Buffered as the host runs; the report must not depend on it being flushed.
  static char buffer[4096];
  setvbuf(stderr, buffer, _IOFBF, sizeof(buffer));
  fprintf(stderr, "before the crash\n");
  // Puts this line ahead of the report. What a test prints afterwards stays in the buffer.
  fflush(stderr);
}

TEST(CrashGuard, AbortReportsIntoTheLogAndStandardError) {
  struct Case {
    const char* function;  // pushed as the guest function, or null
    const char* lines;
  };
  // Without a pushed function the report says (unknown) and 0 deep. A pushed name appears twice,
  // as the current function and as entry 0 of the stack.
  const Case cases[] = {
      {nullptr,
       "\n*** CRASH (signal 6) in ostrel func: (unknown) ***\n"
       "  CpuState: A=1234 X=0000 Y=00FF S=01FF D=0000 DB=7E PB=00 P=34 m=1 x=1 e=1\n"
       "Ostrel call stack (0 deep):\n"},
      {"Fn_80C0DE",
       "\n*** CRASH (signal 6) in ostrel func: Fn_80C0DE ***\n"
       "  CpuState: A=1234 X=0000 Y=00FF S=01FF D=0000 DB=7E PB=00 P=34 m=1 x=1 e=1\n"
       "Ostrel call stack (1 deep):\n  [0] Fn_80C0DE\n"},
  };
  int index = 0;
  for (const Case& k : cases) {
    std::string folder = scratch_folder("abort" + std::to_string(index++));
    Child c = run_child([&] {
      start_guarded(folder);
      g_cpu.A = 0x1234;
      g_cpu.X = 0;
      g_cpu.Y = 0xFF;
      g_cpu.S = 0x1FF;
      g_cpu.D = 0;
      g_cpu.DB = 0x7E;
      g_cpu.PB = 0;
      g_cpu.P = 0x34;
      g_cpu.m_flag = g_cpu.x_flag = g_cpu.emulation = 1;
      if (k.function) OstrelStackPush(k.function);
      // The expected text has the report directly after "before the crash", so this unflushed line
      // must not come between them.
      fprintf(stderr, "still in the stdio buffer\n");
      abort();
    });
    ASSERT_TRUE(WIFEXITED(c.status)) << c.status;
    // An abort ends in a normal exit with 128 plus the signal number: 128 + 6 = 134.
    EXPECT_EQ(WEXITSTATUS(c.status), 134);
    // The lines, then the post-mortem report's copy.
    std::string expected = std::string("before the crash\n") + k.lines + "[post_mortem] crash report preserved: crash_report_";
    EXPECT_NE(c.err.find(expected), std::string::npos) << c.err;
    EXPECT_NE(log_of(folder, c.pid).find(expected), std::string::npos) << log_of(folder, c.pid);
  }
}

TEST(CrashGuard, FaultIsReportedThenEndsTheProcessByItsSignal) {
  std::string folder = scratch_folder("fault");
  Child c = run_child([&] {
    start_guarded(folder);
    *reinterpret_cast<volatile int*>(uintptr_t(16)) = 1;
  });
  // Unlike an abort, a fault leaves the process ended by the signal itself, so the parent sees
  // WIFSIGNALED. The code 0x0000000B in the report is 11, SIGSEGV.
  ASSERT_TRUE(WIFSIGNALED(c.status)) << c.status;
  EXPECT_EQ(WTERMSIG(c.status), SIGSEGV);
  for (const std::string& text : {c.err, log_of(folder, c.pid)}) {
    // Two searches, because the code address between the two pieces differs from build to build.
    EXPECT_NE(text.find("\n*** SEH CRASH code=0x0000000B at "), std::string::npos) << text;
    EXPECT_NE(text.find(", last ostrel func: (unknown) ***\n    access violation: write at 0x0000000000000010\n"
                        "  CpuState: "),
              std::string::npos)
        << text;
  }
}

volatile bool g_deeper = true;

// The volatile frame makes each call use real stack, and adding frame[0] after the call keeps it
// from becoming a loop. Reading the volatile g_deeper stops the compiler from assuming how the
// recursion ends.
int recurse(int depth) {
  volatile char frame[512];
  frame[0] = char(depth);
  return g_deeper ? recurse(depth + 1) + frame[0] : 0;
}

TEST(CrashGuard, StackOverflowIsReportedFromTheAlternateStack) {
  std::string folder = scratch_folder("overflow");
  Child c = run_child([&] {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // A small stack overflows quickly: at 512 bytes or more per call, 256 KiB holds at most 512
    // calls.
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t t;
    pthread_create(
        &t, &attr,
        [](void* f) -> void* {
          // An alternate signal stack belongs to one thread, so the guard is installed on the
          // thread that will overflow.
          start_guarded(*static_cast<std::string*>(f));
          recurse(0);
          return nullptr;
        },
        &folder);
    pthread_join(t, nullptr);
  });
  ASSERT_TRUE(WIFSIGNALED(c.status)) << c.status;
  EXPECT_EQ(WTERMSIG(c.status), SIGSEGV);
  EXPECT_NE(log_of(folder, c.pid).find("*** SEH CRASH code=0x0000000B"), std::string::npos);
}

TEST(CrashGuard, FaultInsideTheHandlerEndsAtOnce) {
  std::string folder = scratch_folder("second");
  Child c = run_child([&] {
    start_guarded(folder);
    // The report prints this name, so reading it from an unmapped address faults while the abort
    // is being handled. The process then exits with 128 + 11 = 139, and nothing of the report has
    // reached standard error.
    g_last_ostrel_func = reinterpret_cast<const char*>(uintptr_t(16));
    abort();
  });
  ASSERT_TRUE(WIFEXITED(c.status)) << c.status;
  EXPECT_EQ(WEXITSTATUS(c.status), 128 + SIGSEGV);
  EXPECT_TRUE(c.err.ends_with("before the crash\n")) << c.err;
}

}  // namespace
