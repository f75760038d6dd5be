// The post-mortem report: its members and texts, the crash paths that write
// it from a signal handler, the crash copy and the crash drill. Each case
// runs in a child process of its own, in a folder of its own.
#include "host/report/post_mortem.h"

#include <cjson/cJSON.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "host/host_report.h"
#include "host/report/report_out.h"
#include "host/session/crash_guard.h"
#include "runtime/state/guest_call.h"
#include "host/host_services.h"

namespace {

// A file that cannot be opened gives an empty text, which then fails to parse as JSON or to match.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The process id and the case's name keep folders of parallel runs apart, and leftovers are
// removed first. The path ends in a slash, so callers append file names directly.
std::string scratch_folder(const std::string& name) {
  std::string folder = testing::TempDir() + "post_mortem_" + std::to_string(getpid()) + "_" + name + "/";
  EXPECT_EQ(system(("rm -rf '" + folder + "'").c_str()), 0);
  EXPECT_EQ(mkdir(folder.c_str(), 0777), 0);
  return folder;
}

// The list comes from `ls`, so it is sorted. The shell creates the listing file inside the folder
// before `ls` runs, which is why that name is skipped. It stays there afterwards.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  const std::string listing = folder + "listing";
  if (system(("ls '" + folder + "' > '" + listing + "'").c_str()) != 0) return names;
  std::istringstream in(slurp(listing));
  for (std::string line; std::getline(in, line);)
    if (line != "listing") names.push_back(line);
  return names;
}

// `status` is the raw value from waitpid: take it apart with WIFEXITED, WIFSIGNALED and their
// companions before comparing. `pid` also serves to find the main thread in a report.
struct Child {
  pid_t pid = 0;
  int status = 0;
  std::string err;
};

// Runs `body` in a child whose working folder is `folder`; standard error is
// collected (standard output is dropped).
Child run_child(const std::string& folder, const std::function<void()>& body) {
  int p[2];
  EXPECT_EQ(pipe(p), 0);
  // Anything still buffered would be copied by fork and written a second time when the child
  // exits.
  fflush(nullptr);
  Child c;
  const pid_t pid = c.pid = fork();
  if (pid == 0) {
    close(p[0]);
    int null = open("/dev/null", O_WRONLY);
    // A set-up failure leaves with 120 through _exit, so no exit handler runs and the status
    // cannot be taken for one a test expects.
    if (null < 0 || dup2(null, 1) < 0 || dup2(p[1], 2) < 0 || chdir(folder.c_str()) != 0) _exit(120);
    close(p[1]);
    body();
    // A body that returns ends through exit, not _exit, so that handlers registered with atexit
    // run and buffered output is flushed.
    exit(0);
  }
  // The parent must give up its own write end, or the read below would never see the end of the
  // pipe. Reading to the end comes before waitpid: a child with more output than the pipe holds
  // would otherwise block while the parent waits for it.
  close(p[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(p[0], buffer, sizeof(buffer))) > 0) c.err.append(buffer, size_t(n));
  close(p[0]);
  waitpid(pid, &c.status, 0);
  return c;
}

// Owns the parsed tree; root is null for text that does not parse, and lookups then give null. Not
// to be copied, since each copy would free the same tree.
struct Json {
  explicit Json(const std::string& text) : root(cJSON_Parse(text.c_str())) {}
  ~Json() { cJSON_Delete(root); }
  cJSON* operator[](const char* name) const { return cJSON_GetObjectItemCaseSensitive(root, name); }
  // The top-level names in the order they stand in the text, which lookups by name would not
  // reveal.
  std::vector<std::string> members() const {
    std::vector<std::string> out;
    for (cJSON* c = root ? root->child : nullptr; c; c = c->next) out.push_back(c->string);
    return out;
  }
  cJSON* root;
};

// Gives a placeholder for a missing or non-string item, so a comparison fails instead of reading
// through null.
std::string text_of(const cJSON* item) { return cJSON_IsString(item) ? item->valuestring : "(not a string)"; }

const std::vector<std::string> kRuntimeAndTail = {
    "stack_balance", "stack_balance_disabled", "unresolved_abandons", "dispatch_log", "ppu_frames",
    "wram_probes",   "dma_events",             "execution_share",     "execution_physical", "trace_recent",
    "dbpb_recent",   "scoped_tripwire",        "px_tripwire",         "threads"};

// The order is part of what is checked. Only \"fatal\" is optional: it stands between the
// breadcrumbs and \"seh\", and only when a fatal message was given.
std::vector<std::string> expected_members(bool fatal) {
  std::vector<std::string> m = {"reason", "timestamp", "build", "os", "sdl", "modules", "breadcrumbs"};
  if (fatal) m.push_back("fatal");
  for (const char* name : {"seh", "status", "cpu", "wram", "ostrel_stack"}) m.push_back(name);
  m.insert(m.end(), kRuntimeAndTail.begin(), kRuntimeAndTail.end());
  return m;
}

// The child's main thread (its id is the process id) is named and has frames.
bool main_thread_has_frames(const Json& report, pid_t pid) {
  cJSON* thread = nullptr;
  cJSON_ArrayForEach(thread, report["threads"]) {
    if (cJSON_GetObjectItem(thread, "tid")->valuedouble == double(pid) &&
        cJSON_GetArraySize(cJSON_GetObjectItem(thread, "frames")) > 0 &&
        !text_of(cJSON_GetObjectItem(thread, "name")).empty())
      return true;
  }
  return false;
}

TEST(JsonEscape, EscapesControlQuotesAndBrokenUtf8) {
  struct Case {
    const char* text;
    const char* escaped;
  } cases[] = {
      {"say \"hi\"", "say \\\"hi\\\""},
      {"a\\b", "a\\\\b"},
      {"t\tn\nr\r", "t\\tn\\nr\\r"},
      {"\x01\x1f", "\\u0001\\u001f"},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
      {"cut \xe2\x82", "cut \\ufffd\\ufffd"},  // a character cut in half
      {"\xc0\xaf \xed\xa0\x80", "\\ufffd\\ufffd \\ufffd\\ufffd\\ufffd"},  // overlong form, surrogate
      {nullptr, ""},
  };
  char buffer[128];
  for (const Case& c : cases) {
    EXPECT_EQ(json_escape(c.text, buffer, sizeof(buffer)), strlen(c.escaped)) << c.escaped;
    EXPECT_STREQ(buffer, c.escaped);
  }
}

TEST(JsonEscape, ACutTextEndsOnAWholeElement) {
  // For every buffer size, a text of escapes or wide characters is cut only
  // between whole elements, is terminated, and stops no earlier than an
  // element plus the 6 bytes kept free require.
  const std::pair<std::string, std::string> texts[] = {
      {std::string(40, '"'), "\\\""}, {std::string(20, '\x01'), "\\u0001"}, {"\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac", "\xe2\x82\xac"}};
  for (const auto& [text, unit] : texts) {
    // With a size of 20 and a text of quotes, the result must have an even length, from 14 up to
    // 18: at most 6 bytes may be given away, and no escape may be split.
    for (size_t size = 1; size <= 40; ++size) {
      char buffer[64];
      // Filled with a visible character, so a missing terminator cannot pass as one that happened
      // to be there.
      memset(buffer, 'x', sizeof(buffer));
      const size_t n = json_escape(text.c_str(), buffer, size);
      ASSERT_LT(n, size);
      ASSERT_EQ(buffer[n], 0);
      ASSERT_EQ(n % unit.size(), 0u) << size << ": " << std::string(buffer, n);
      // The length of the complete result: 40 quotes make 80 bytes, 20 control characters make
      // 120, and the three euro signs pass unchanged as 9. Only a result shorter than this was
      // cut, and only then does the lower bound apply.
      const size_t whole = text.size() / (unit == "\\\"" ? 1 : unit == "\\u0001" ? 1 : 3) * unit.size();
      if (n < whole) {
        EXPECT_GE(n + 6, size) << size;
      }
    }
  }
}

// The child fills the breadcrumbs, the processor state, the memory and the call stack with known
// values and writes the report directly. The parent then looks for those values in the file.
TEST(PostMortem, NormalExitReportHoldsEveryMemberInOrder) {
  const std::string folder = scratch_folder("normal");
  Child c = run_child(folder, [] {
    // A mapped data file is no module.
    std::ofstream("data.bin") << std::string(8192, 'd');
    const int data = open("data.bin", O_RDONLY);
    if (data < 0 || mmap(nullptr, 8192, PROT_READ, MAP_PRIVATE, data, 0) == MAP_FAILED) _exit(121);
    host_report_init("Gorvash", "1.2");
    for (int i = 0; i < 200; ++i) host_report_breadcrumb("crumb %d", i);
    g_cpu.A = 0x1234;
    g_ram[0x0100] = 7;
    // Offset 0x18003 in the 128 KiB of work memory is address 7F8003, so the 9 must appear as
    // element 3 of the array for 7F8000.
    g_ram[0x18003] = 9;
    OstrelStackPush("Fn_808000");
    OstrelStackPush("Fn_80C0DE");
    ostrel_post_mortem_dump("atexit", nullptr);
  });
  ASSERT_TRUE(WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0) << c.status << c.err;
  const std::string text = slurp(folder + "last_run_report.json");
  Json report(text);
  ASSERT_NE(report.root, nullptr) << text;
  EXPECT_EQ(report.members(), expected_members(false));
  EXPECT_EQ(text_of(report["reason"]), "atexit");
  EXPECT_TRUE(std::regex_match(text_of(report["timestamp"]), std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ")));
  EXPECT_EQ(text_of(cJSON_GetObjectItem(report["build"], "game")), "Gorvash");
  EXPECT_GT(cJSON_GetObjectItem(report["build"], "pe_timestamp")->valuedouble, 0);
  EXPECT_EQ(text_of(cJSON_GetObjectItem(report["os"], "platform")), "linux");
  EXPECT_EQ(cJSON_GetObjectItem(report["os"], "arch")->valueint, 9);
  char exe[4096] = {};
  // readlink adds no terminator; the zeroed array and the byte held back provide it.
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
  bool has_exe = false, has_libc = false;
  cJSON* module = nullptr;
  cJSON_ArrayForEach(module, report["modules"]) {
    const std::string path = text_of(cJSON_GetObjectItem(module, "path"));
    has_exe = has_exe || path == exe;
    has_libc = has_libc || path.find("/libc.so") != std::string::npos;
    EXPECT_FALSE(path.ends_with("data.bin")) << path;
  }
  EXPECT_TRUE(has_exe && has_libc) << text;
  EXPECT_TRUE(cJSON_IsNull(report["seh"]));

  cJSON* crumbs = report["breadcrumbs"];
  EXPECT_EQ(cJSON_GetObjectItem(crumbs, "write_idx")->valueint, 201);  // with host_report_init's own
  cJSON* events = cJSON_GetObjectItem(crumbs, "events");
  // Only the newest 160 of the 201 breadcrumbs remain. The 41 lost ones are the one from
  // host_report_init and crumbs 0 to 39, so the list starts at 40, while write_idx goes on
  // counting all of them.
  ASSERT_EQ(cJSON_GetArraySize(events), 160);
  EXPECT_EQ(text_of(cJSON_GetObjectItem(cJSON_GetArrayItem(events, 0), "msg")), "crumb 40");
  EXPECT_EQ(text_of(cJSON_GetObjectItem(cJSON_GetArrayItem(events, 159), "msg")), "crumb 199");

  EXPECT_EQ(cJSON_GetObjectItem(report["cpu"], "A")->valueint, 0x1234);
  const std::pair<const char*, int> arrays[] = {{"GameMode_0100", 16},      {"DP_0080", 32},
                                                {"DP_low_0000", 32},        {"sprite_type_009E", 12},
                                                {"sprite_status_14C8", 12}, {"player_state_1925", 32},
                                                {"init_sig_7F8000", 4}};
  EXPECT_EQ(cJSON_GetArraySize(report["wram"]), 7);
  for (const auto& [name, size] : arrays) EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(report["wram"], name)), size);
  EXPECT_EQ(cJSON_GetArrayItem(cJSON_GetObjectItem(report["wram"], "GameMode_0100"), 0)->valueint, 7);
  EXPECT_EQ(cJSON_GetArrayItem(cJSON_GetObjectItem(report["wram"], "init_sig_7F8000"), 3)->valueint, 9);
  cJSON* stack = report["ostrel_stack"];
  EXPECT_EQ(cJSON_GetObjectItem(stack, "top")->valueint, 2);
  // The newest entry comes first, so the function pushed last is element 0.
  EXPECT_EQ(text_of(cJSON_GetArrayItem(cJSON_GetObjectItem(stack, "frames"), 0)), "Fn_80C0DE");
  EXPECT_TRUE(main_thread_has_frames(report, c.pid)) << text;
  // No fatal message and no crash: no copy.
  for (const std::string& name : names_in(folder)) EXPECT_EQ(name.find("crash_"), std::string::npos) << name;
}

// Feeds quotes, control characters, broken UTF-8 and overlong texts through every text the caller
// controls here: breadcrumbs, the fatal message and the reason. The report must still parse and
// keep all its members.
TEST(PostMortem, HostileTextsStayValidJson) {
  const std::string folder = scratch_folder("hostile");
  Child c = run_child(folder, [] {
    host_report_breadcrumb("quote \" backslash \\ control \x01 tab\t");
    host_report_breadcrumb("%s", (std::string(189, 'a') + "\xe2\x82\xac tail").c_str());  // cut inside the euro sign
    host_report_breadcrumb("%s", std::string(300, '"').c_str());
    host_report_breadcrumb("cut \xe2\x82");
    // The backslashes alone overfill the space for the message, so none of the control characters
    // behind them may show up in the report.
    host_report_fatal((std::string(1000, '\\') + std::string(1000, '\x02')).c_str());
    ostrel_post_mortem_dump("reason \x01 \"quoted\" \xff", nullptr);
  });
  ASSERT_TRUE(WIFEXITED(c.status)) << c.err;
  const std::string text = slurp(folder + "last_run_report.json");
  Json report(text);
  ASSERT_NE(report.root, nullptr) << text;
  EXPECT_EQ(report.members(), expected_members(true));
  // Looked up in the raw text, because parsing would turn the escapes back into characters.
  EXPECT_NE(text.find("\"reason\": \"reason \\u0001 \\\"quoted\\\" \\ufffd\""), std::string::npos);
  cJSON* events = cJSON_GetObjectItem(report["breadcrumbs"], "events");
  EXPECT_EQ(text_of(cJSON_GetObjectItem(cJSON_GetArrayItem(events, 0), "msg")),
            "quote \" backslash \\ control \x01 tab\t");
  // The euro sign did not fit whole, so its bytes are dropped and the text ends after the 189
  // letters.
  EXPECT_EQ(text_of(cJSON_GetObjectItem(cJSON_GetArrayItem(events, 1), "msg")), std::string(189, 'a'));
  const std::string quotes = text_of(cJSON_GetObjectItem(cJSON_GetArrayItem(events, 2), "msg"));
  // Compared with quotes of its own length: how many fit is left open, but half an escape at the
  // cut would show as another character or break the parse.
  EXPECT_EQ(quotes, std::string(quotes.size(), '"'));
  EXPECT_GT(quotes.size(), 150u);
  const std::string fatal = text_of(report["fatal"]);
  EXPECT_EQ(fatal.find_first_not_of('\\'), std::string::npos) << "only whole escapes of the backslashes fit";
  EXPECT_GT(fatal.size(), 400u);
  // A fatal message: a copy, and it is said where.
  std::string copy;
  for (const std::string& name : names_in(folder))
    if (name.starts_with("crash_report_")) copy = name;
  EXPECT_TRUE(std::regex_match(copy, std::regex("crash_report_\\d{8}_\\d{6}\\.json"))) << copy;
  // The copy must match the report byte for byte, so it can only have been made after the report
  // was complete.
  EXPECT_EQ(slurp(folder + copy), text);
  EXPECT_NE(c.err.find("[post_mortem] crash report preserved: " + copy + "\n"), std::string::npos) << c.err;
}

TEST(PostMortem, AnUnwritableReportIsOnlyReported) {
  const std::string folder = scratch_folder("unwritable");
  ASSERT_EQ(mkdir((folder + "last_run_report.json").c_str(), 0777), 0);
  Child c = run_child(folder, [] {
    // A fatal message normally leads to a dated copy. With no report written there is nothing to
    // copy, so the folder must hold only the obstacle.
    host_report_fatal("broken");
    ostrel_post_mortem_dump("atexit", nullptr);
    // The unusual code shows that the failed dump returned to its caller and did not end the
    // process itself.
    exit(5);
  });
  ASSERT_TRUE(WIFEXITED(c.status));
  EXPECT_EQ(WEXITSTATUS(c.status), 5);
  EXPECT_NE(c.err.find("[post_mortem] cannot write last_run_report.json: Is a directory\n"), std::string::npos)
      << c.err;
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"last_run_report.json"});
}

// ---- The crash paths ----

void start_guarded() {
  // The guard goes in before anything can crash; without it the signals would take their default
  // course and leave no report.
  host_crash_guard_install();
  host_report_breadcrumb("before the crash");
}

// Takes the copy's file name from the line on standard error, or gives an empty text when no such
// line was written.
std::string preserved_copy(const std::string& err) {
  std::smatch m;
  return std::regex_search(err, m, std::regex("\\[post_mortem\\] crash report preserved: (crash_report_\\d{8}_\\d{6}\\.json)\n"))
             ? m[1].str()
             : "";
}

TEST(PostMortem, AbortWritesTheSignalReport) {
  const std::string folder = scratch_folder("abort");
  Child c = run_child(folder, [] {
    start_guarded();
    abort();
  });
  ASSERT_TRUE(WIFEXITED(c.status)) << c.status;
  // An abort ends as an ordinary exit with 128 + 6 = 134, whereas a memory fault, tested below,
  // ends by the signal itself.
  EXPECT_EQ(WEXITSTATUS(c.status), 128 + SIGABRT);
  const std::string text = slurp(folder + "last_run_report.json");
  Json report(text);
  ASSERT_NE(report.root, nullptr) << text;
  EXPECT_EQ(report.members(), expected_members(false));
  EXPECT_EQ(text_of(report["reason"]), "signal");
  EXPECT_TRUE(cJSON_IsNull(report["seh"]));
  EXPECT_TRUE(main_thread_has_frames(report, c.pid)) << text;
  const std::string copy = preserved_copy(c.err);
  ASSERT_FALSE(copy.empty()) << c.err;
  EXPECT_EQ(slurp(folder + copy), text);
  // The crash lines come first.
  EXPECT_LT(c.err.find("*** CRASH (signal 6)"), c.err.find("[post_mortem]"));
}

// Each child gets its own copy from fork, so the count starts at 0 in every case that uses it.
std::atomic<int> s_waiting{0};

// Counts itself first and then sleeps for good, so a caller that sees the count knows that the
// thread is running.
void* wait_for_ever(void*) {
  s_waiting.fetch_add(1);
  for (;;) pause();
  return nullptr;
}

TEST(PostMortem, FaultWritesTheSehReportWithEveryThread) {
  const std::string folder = scratch_folder("fault");
  Child c = run_child(folder, [] {
    start_guarded();
    pthread_t threads[5];
    // Five threads that sleep for good. The wait that follows makes sure that all of them run
    // before the fault; otherwise the report could catch one that has not reached its function
    // yet.
    for (pthread_t& t : threads) pthread_create(&t, nullptr, wait_for_ever, nullptr);
    while (s_waiting.load() < 5) sched_yield();
    OstrelStackPush("Fn_81A000");
    *reinterpret_cast<volatile int*>(uintptr_t(16)) = 1;
  });
  // After writing the report the handler lets the fault end the process, so the parent sees the
  // signal and not an exit code.
  ASSERT_TRUE(WIFSIGNALED(c.status)) << c.status;
  EXPECT_EQ(WTERMSIG(c.status), SIGSEGV);
  const std::string text = slurp(folder + "last_run_report.json");
  Json report(text);
  ASSERT_NE(report.root, nullptr) << text;
  EXPECT_EQ(report.members(), expected_members(false));
  EXPECT_EQ(text_of(report["reason"]), "seh");
  cJSON* seh = report["seh"];
  EXPECT_EQ(cJSON_GetObjectItem(seh, "code")->valueint, SIGSEGV);
  EXPECT_EQ(text_of(cJSON_GetObjectItem(seh, "last_ostrel_func")), "Fn_81A000");
  EXPECT_EQ(text_of(cJSON_GetObjectItem(seh, "access")), "write");
  // Address 16, the target of the child's write, in hexadecimal. The line on standard error shows
  // the same address padded to 16 digits.
  EXPECT_EQ(text_of(cJSON_GetObjectItem(seh, "fault_addr")), "0x10");
  // Six threads, each with its stack; the faulting thread's starts where it faulted.
  ASSERT_EQ(cJSON_GetArraySize(report["threads"]), 6) << text;
  cJSON* thread = nullptr;
  cJSON_ArrayForEach(thread, report["threads"]) {
    EXPECT_GT(cJSON_GetArraySize(cJSON_GetObjectItem(thread, "frames")), 0) << cJSON_Print(thread);
  }
  EXPECT_TRUE(main_thread_has_frames(report, c.pid));
  EXPECT_FALSE(preserved_copy(c.err).empty()) << c.err;
  EXPECT_NE(c.err.find("    access violation: write at 0x0000000000000010\n"), std::string::npos) << c.err;
}

// Stands in for a game's section of the report and faults while that report is being written.
void fault_in_section(FILE*) { *reinterpret_cast<volatile int*>(uintptr_t(32)) = 1; }

TEST(PostMortem, AFaultWhileWritingTheCrashReportEndsAtOnce) {
  const std::string folder = scratch_folder("second");
  Child c = run_child(folder, [] {
    start_guarded();
    ostrel_post_mortem_set_game_section(fault_in_section);
    // The abort starts the report, which calls the section, which faults. The exit code is that of
    // the second signal, 128 + 11 = 139: the process neither hangs nor starts the report over.
    abort();
  });
  ASSERT_TRUE(WIFEXITED(c.status)) << c.status;
  EXPECT_EQ(WEXITSTATUS(c.status), 128 + SIGSEGV);
}

TEST(PostMortem, AThreadThatCannotAnswerIsListedWithoutFrames) {
  const std::string folder = scratch_folder("blocked");
  Child c = run_child(folder, [] {
    // Prepares the stack collection without the crash guard, since this case dumps directly and
    // has no crash.
    host_post_mortem_prepare();
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);  // the thread inherits the mask
    pthread_t t;
    pthread_create(&t, nullptr, wait_for_ever, nullptr);
    while (s_waiting.load() < 1) sched_yield();
    // Only the calling thread gets its signals back. The new thread keeps them blocked, so the
    // request for its stack never reaches it, and the dump has to go on without an answer.
    pthread_sigmask(SIG_UNBLOCK, &all, nullptr);
    ostrel_post_mortem_dump("atexit", nullptr);
  });
  ASSERT_TRUE(WIFEXITED(c.status)) << c.err;
  Json report(slurp(folder + "last_run_report.json"));
  ASSERT_EQ(cJSON_GetArraySize(report["threads"]), 2);
  int without = 0;
  cJSON* thread = nullptr;
  // Adds 1 for each thread with an empty or missing list of frames. One of two is expected: the
  // blocked thread is still listed, and the main thread still has its stack.
  cJSON_ArrayForEach(thread, report["threads"]) without += cJSON_GetArraySize(cJSON_GetObjectItem(thread, "frames")) == 0;
  EXPECT_EQ(without, 1);
  EXPECT_TRUE(main_thread_has_frames(report, c.pid));
}

// ---- The crash drill ----

TEST(CrashDrill, DieFiresOnThe120thTick) {
  const std::string folder = scratch_folder("drill_die");
  Child c = run_child(folder, [] {
    setenv("VARLUNE_CRASH_TEST", "die", 1);
    host_services_install();
    // The drill ends the process through a fatal error, so it is this exit handler that writes the
    // report; its reason is therefore \"atexit\".
    host_post_mortem_install_atexit();
    for (int i = 0; i < 119; ++i) host_report_crash_test_tick();
    // Marks the moment before the 120th tick. Finding this line but not \"survived\" pins the
    // drill to exactly that tick.
    fprintf(stderr, "119 ticks\n");
    host_report_crash_test_tick();
    fprintf(stderr, "survived\n");
  });
  ASSERT_TRUE(WIFEXITED(c.status));
  EXPECT_EQ(WEXITSTATUS(c.status), 1);
  EXPECT_NE(c.err.find("119 ticks\n"), std::string::npos);
  EXPECT_NE(c.err.find("VARLUNE_CRASH_TEST firing (mode=die)\n"), std::string::npos) << c.err;
  EXPECT_NE(c.err.find("Error: VARLUNE_CRASH_TEST=die drill\n"), std::string::npos) << c.err;
  EXPECT_EQ(c.err.find("survived"), std::string::npos);
  Json report(slurp(folder + "last_run_report.json"));
  EXPECT_EQ(text_of(report["reason"]), "atexit");
  EXPECT_EQ(text_of(report["fatal"]), "VARLUNE_CRASH_TEST=die drill");
  EXPECT_FALSE(preserved_copy(c.err).empty()) << c.err;
  for (const std::string& name : names_in(folder)) EXPECT_EQ(name.find(".dmp"), std::string::npos) << "no minidump";
}

TEST(CrashDrill, AnyOtherValueWritesToAddressZero) {
  const std::string folder = scratch_folder("drill_fault");
  Child c = run_child(folder, [] {
    setenv("VARLUNE_CRASH_TEST", "1", 1);
    start_guarded();
    // 130 ticks go past the 120th, where the write to address zero must end the child; a loop that
    // ran through would exit normally and fail the check for a signal.
    for (int i = 0; i < 130; ++i) host_report_crash_test_tick();
  });
  ASSERT_TRUE(WIFSIGNALED(c.status)) << c.status;
  EXPECT_EQ(WTERMSIG(c.status), SIGSEGV);
  EXPECT_NE(c.err.find("    access violation: write at 0x0000000000000000\n"), std::string::npos) << c.err;
  Json report(slurp(folder + "last_run_report.json"));
  EXPECT_EQ(text_of(report["reason"]), "seh");
  EXPECT_EQ(text_of(cJSON_GetObjectItem(report["seh"], "fault_addr")), "0x0");
}

TEST(CrashDrill, UnsetDoesNothing) {
  const std::string folder = scratch_folder("drill_off");
  Child c = run_child(folder, [] {
    // The variable could be set in the environment that starts the tests.
    unsetenv("VARLUNE_CRASH_TEST");
    // 300 ticks are well beyond the 120 at which a drill fires, and not a single line may reach
    // standard error.
    for (int i = 0; i < 300; ++i) host_report_crash_test_tick();
  });
  EXPECT_TRUE(WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0);
  EXPECT_EQ(c.err, "");
}

}  // namespace
