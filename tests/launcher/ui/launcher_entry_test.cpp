/*
 * Exercises launcher entry points without opening a window. For a match hand-off, a test writes a
 * launch record, names it in OSTREL_NETPLAY_LAUNCH and calls ostrel_launcher_run_window; the
 * answer shows in the return value, standard error, a .status file beside the record and the calls
 * FakeEngine noted. Other tests cover the saved window size, the wait for a DLC import held at a
 * gate, and the version string. The boot timing cases run in forked children that send standard
 * error back through a pipe.
 */
#include "launcher/ui/launcher_entry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "launcher/model/host_tables.h"
#include "launcher/model/jobs/prepare_jobs.h"
#include "support/config_files.h"
#include "support/fresh_process.h"
#include "support/launcher_fixture.h"

namespace {

// A netplay engine whose answers each case chooses.
struct FakeEngine {
  int32_t accept_answer = 0;
  std::string reason;
  // fill is what launch_record returns, while valid goes into the record itself; a zero in either
  // means the match was not settled.
  int32_t fill = 1;
  int32_t valid = 1;
  const char* error = nullptr;
  std::string accepted;
  int consumed = 0;

  static FakeEngine& of(void* user) { return *static_cast<FakeEngine*>(user); }
  // The lambdas capture nothing, so they convert to plain function pointers and find their engine
  // through user. The table holds this engine's address and must not outlive it.
  OstrelLauncherCNetplayCallbacks table() {
    OstrelLauncherCNetplayCallbacks t{};
    t.user = this;
    t.accept_launch_record = [](void* u, const char* text, char* error, int32_t size) {
      FakeEngine& e = of(u);
      e.accepted = text;
      std::snprintf(error, size_t(size), "%s", e.reason.c_str());
      return e.accept_answer;
    };
    t.launch_record = [](void* u, OstrelLauncherCNetplayLaunch* out) {
      FakeEngine& e = of(u);
      // Byte i gets i + 1, so single bytes tell how far a copy went. The named fields are
      // overwritten afterwards, so the pattern must come first.
      for (size_t i = 0; i < sizeof(*out); ++i) reinterpret_cast<uint8_t*>(out)[i] = uint8_t(i + 1);
      out->valid = e.valid;
      out->local_slot = -2;
      out->session_id = 3000000000u;
      return e.fill;
    };
    t.last_error = [](void* u) { return of(u).error; };
    t.launch_consumed = [](void* u) { ++of(u).consumed; };
    return t;
  }
};

class LauncherHandOff : public config_test::Files {
 protected:
  void TearDown() override {
    unsetenv("OSTREL_NETPLAY_LAUNCH");
    config_test::Files::TearDown();
  }
  // Returns 0 when the game should start and 1 when the hand-off was refused. The 0xEE fill makes
  // bytes that the launcher did not copy stand out.
  int run(const std::string& record) {
    setenv("OSTREL_NETPLAY_LAUNCH", record.c_str(), 1);
    std::memset(settings_.netplay_launch, 0xEE, sizeof(settings_.netplay_launch));
    testing::internal::CaptureStderr();
    const int r = ostrel_launcher_run_window("t", &host_, &settings_, nullptr, "/games/x.sfc", out_, sizeof(out_));
    err_ = testing::internal::GetCapturedStderr();
    EXPECT_EQ(getenv("OSTREL_NETPLAY_LAUNCH"), nullptr) << "the variable is gone";
    return r;
  }
  std::string status(const std::string& record) { return read(record.substr(dir_.size()) + ".status"); }
  FakeEngine engine_;
  OstrelLauncherCNetplayCallbacks table_ = engine_.table();
  OstrelLauncherCHost host_{};
  OstrelLauncherCSettings settings_{};
  char out_[1024] = "junk";
  std::string err_;
};

TEST_F(LauncherHandOff, AcceptedRecordPlaysWithoutAWindow) {
  host_.netplay = &table_;
  const std::string record = write("match.json", "{\"match\":1}");
  EXPECT_EQ(run(record), 0);
  EXPECT_EQ(engine_.accepted, "{\"match\":1}");
  EXPECT_EQ(engine_.consumed, 1);
  // 3000000000 is above the signed 32-bit limit of 2,147,483,647 and the slot is negative, so this
  // line shows that the id is printed unsigned and the slot signed.
  EXPECT_EQ(err_, "netplay handoff: " + record + " -> session 3000000000, slot -2\n");
  EXPECT_EQ(status(record), "{\"ok\":true}\n");
  EXPECT_STREQ(out_, "/games/x.sfc");
  OstrelLauncherCNetplayLaunch copied;
  std::memcpy(&copied, settings_.netplay_launch, sizeof(copied));
  EXPECT_EQ(copied.valid, 1);
  EXPECT_EQ(copied.session_id, 3000000000u);
  EXPECT_EQ(settings_.netplay_launch[8], 9) << "all 248 bytes are copied";
  EXPECT_EQ(settings_.netplay_launch[247], 248);
}

TEST_F(LauncherHandOff, FailuresAnswerInTheStatusFile) {
  const std::string big = dir_ + "big.json";
  {
    std::string text(4194305, 'x');
    write("big.json", text);
  }
  const std::string fifo = dir_ + "fifo";
  // Nobody writes to this FIFO; a plain blocking open for reading would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* why;
    std::string record;
    bool with_table;
    std::function<void(FakeEngine&)> engine;
    std::string reason;  // as written in the status file
  };
  const std::string empty = write("empty.json", "");
  const std::string good = write("good.json", "{}");
  const Case cases[] = {
      {"no engine table", good, false, {}, "this build of the game cannot start a match it did not negotiate itself; update the game"},
      {"an empty record", empty, true, {}, "the launch record " + empty + " is empty or too large"},
      {"4 MiB + 1", big, true, {}, "the launch record " + big + " is empty or too large"},
      {"a missing record", dir_ + "none.json", true, {}, "cannot read the launch record " + dir_ + "none.json"},
      {"a FIFO, at once", fifo, true, {}, "cannot read the launch record " + fifo},
      {"a folder", dir_, true, {}, "cannot read the launch record " + dir_},
      {"the endless /dev/zero", "/dev/zero", true, {}, ""},
      {"a refusal without words", good, true, [](FakeEngine& e) { e.accept_answer = 1; },
       "the game refused the launch record"},
      {"a refusal with quote, tab and bad UTF-8", good, true,
       [](FakeEngine& e) {
         e.accept_answer = 7;
         // In the answer the quotes and the backslash are escaped and the tab becomes a blank. C3
         // A9 is whole UTF-8 and stays, while FF and the lone C3 at the end each turn into EF BF
         // BD, the replacement character.
         e.reason = "bad \"x\"\tq\\ \xC3\xA9 \xFF\xC3";
       },
       "bad \\\"x\\\" q\\\\ \xC3\xA9 \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"not settled", good, true,
       [](FakeEngine& e) {
         e.valid = 0;
         e.error = "E42";
       },
       "the game could not settle the match: E42"},
      {"not filled", good, true, [](FakeEngine& e) { e.fill = 0; }, "the game could not settle the match"},
  };
  for (const Case& c : cases) {
    // Assigned in place, so the pointer to engine_ in table_ stays good for the next case.
    engine_ = FakeEngine{};
    if (c.engine) c.engine(engine_);
    host_.netplay = c.with_table ? &table_ : nullptr;
    std::strcpy(out_, "junk");
    EXPECT_EQ(run(c.record), 1) << c.why;
    if (c.record == "/dev/zero") continue;  // no status file beside a device
    const std::string want = "{\"ok\":false,\"why\":\"" + c.reason + "\"}\n";
    std::string got;
    {
      std::ifstream in(c.record + ".status", std::ios::binary);
      got.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_EQ(got, want) << c.why;
    EXPECT_TRUE(config_test::has(err_, "netplay handoff: ")) << c.why;
    EXPECT_EQ(engine_.consumed, 0) << c.why;
  }
}

TEST_F(LauncherHandOff, OverlongPathIsRefusedWhole) {
  host_.netplay = &table_;
  const std::string record = dir_ + std::string(1100 - dir_.size(), 'r');
  EXPECT_EQ(run(record), 1);
  EXPECT_EQ(err_, "netplay handoff: the launch record path is too long\n");
  EXPECT_TRUE(engine_.accepted.empty());
  struct stat st;
  EXPECT_NE(stat((record.substr(0, 1023) + ".status").c_str(), &st), 0);
}

TEST_F(LauncherHandOff, StatusFileReplacesALinkInsteadOfFollowingIt) {
  host_.netplay = &table_;
  const std::string record = write("m.json", "{}");
  const std::string victim = write("victim", "keep");
  // The status name is already taken by a link to victim; opening it for writing would follow the
  // link and overwrite victim.
  ASSERT_EQ(symlink(victim.c_str(), (record + ".status").c_str()), 0);
  EXPECT_EQ(run(record), 0);
  EXPECT_EQ(read("victim"), "keep");
  EXPECT_EQ(read("m.json.status"), "{\"ok\":true}\n");
}

class LauncherWindowFile : public config_test::Files {};

TEST_F(LauncherWindowFile, SizesCountOnlyWhenBothAreValid) {
  struct Case {
    const char* why;
    std::string text;
    int width, height;
  };
  const std::string head = "# Launcher dimensions in logical UI units.\n";
  // 1100 x 880 are the values passed in and mean the file was ignored. Both sizes must lie in 200
  // to 16384, and one bad size drops the good one too, as 199 does to 1200. In the over-long case
  // the second logical_width= sits 300 letters into the same line and must not pass for a new
  // line.
  const Case cases[] = {
      {"both valid", head + "logical_width=1200\nlogical_height=900\n", 1200, 900},
      {"199 makes both default", "logical_width=1200\nlogical_height=199\n", 1100, 880},
      {"letters after the number", "logical_width=1200abc\nlogical_height=900\n", 1100, 880},
      {"16,385", "logical_width=16385\nlogical_height=900\n", 1100, 880},
      {"16,384 and blanks", "logical_width=16384 \t\r\nlogical_height=200\n", 16384, 200},
      {"a later key wins", "logical_width=300\nlogical_height=900\nlogical_width=400\n", 400, 900},
      {"a NUL byte", std::string("logical_width=12\0" "00\nlogical_height=900\n", 36), 1100, 880},
      {"a leading blank", " logical_width=1200\nlogical_height=900\n", 1100, 880},
      {"an over-long line hides no key",
       "logical_width=" + std::string(300, 'x') + "logical_width=1200\nlogical_height=900\n", 1100, 880},
      {"a 10,000-character line", std::string(10000, 'z') + "\nlogical_width=1200\nlogical_height=900\n", 1200, 900},
      {"a sign", "logical_width=+1200\nlogical_height=900\n", 1100, 880},
  };
  for (const Case& c : cases) {
    int w = 1100, h = 880;
    launcher_window_size_read(write("launcher-window.ini", c.text).c_str(), &w, &h);
    EXPECT_EQ(w, c.width) << c.why;
    EXPECT_EQ(h, c.height) << c.why;
  }
  int w = 1100, h = 880;
  launcher_window_size_read(dir_.c_str(), &w, &h);
  EXPECT_EQ(w, 1100) << "a folder";
  launcher_window_size_write((dir_ + "launcher-window.ini").c_str(), 1234, 777);
  EXPECT_EQ(read("launcher-window.ini"), head + "logical_width=1234\nlogical_height=777\n");
  // w and h still hold 1100 and 880 here, so 1234 and 777 can only come from the file.
  launcher_window_size_read((dir_ + "launcher-window.ini").c_str(), &w, &h);
  EXPECT_EQ(w, 1234);
  EXPECT_EQ(h, 777);
}

// DLC work that waits until the test lets it finish.
struct DlcGate {
  std::mutex lock;
  std::condition_variable opened;
  bool open = false;
  int imported = 0;
};
// Nothing closes the gate again, so a later import in the same process would not wait.
DlcGate s_gate;

int32_t gated_dlc(void*, const char*, char*, int32_t) {
  std::unique_lock<std::mutex> hold(s_gate.lock);
  // The condition is tested before sleeping and after each wake-up, so a gate opened early is not
  // missed and a false wake-up does not pass.
  s_gate.opened.wait(hold, [] { return s_gate.open; });
  ++s_gate.imported;
  return 1;
}

class LauncherDlcWait : public launcher_test::ModelFixture {};

TEST_F(LauncherDlcWait, ARunningImportIsCollectedBeforeTheModelGoes) {
  host_.import_dlc = gated_dlc;
  LauncherModel& model = init();
  launcher_wait_dlc_import(&model);  // nothing runs: back at once
  launcher_model_import_dlc(&model, "/dlc/a.dlc");
  // Still running for certain, since the gate is shut; had the import run on the calling thread,
  // the line above would never have returned.
  ASSERT_EQ(model.dlc_import_running, 1);
  // The opening needs its own thread, because the test's thread is held in
  // launcher_wait_dlc_import until the import ends.
  std::thread opener([] {
    {
      std::lock_guard<std::mutex> hold(s_gate.lock);
      s_gate.open = true;
    }
    s_gate.opened.notify_all();
  });
  launcher_wait_dlc_import(&model);
  opener.join();
  EXPECT_EQ(s_gate.imported, 1);
  // Outlasting the work is not enough: its result must also have reached the model, which clears
  // both flags and sets the status.
  EXPECT_EQ(model.dlc_import_running, 0);
  EXPECT_EQ(model.job_running, 0);
  EXPECT_STREQ(model.dlc_status, "1 installed");
}

TEST(LauncherEntry, VersionAndRelaunch) {
  const std::string long_version(200, 'v');
  // Of 200 letters 127 are kept, which with the terminator makes 128 bytes.
  EXPECT_EQ(std::string(ostrel_launcher_set_game_version(long_version.c_str())), std::string(127, 'v'));
  EXPECT_STREQ(ostrel_launcher_get_game_version(), std::string(127, 'v').c_str());
  EXPECT_STREQ(ostrel_launcher_set_game_version(nullptr), "");
  char out[16] = "junk";
  EXPECT_EQ(ostrel_launcher_relaunch_exe(out, sizeof(out)), 0);
  EXPECT_EQ(ostrel_launcher_relaunch_exe(nullptr, 4), 0);
}

// The switch and the clock are decided once per process: each case runs in
// a child of a fresh run of this program.
TEST(LauncherEntry, BootTimingSwitch) {
  GORVASH_IN_FRESH_PROCESS({
  struct Case {
    // Null leaves a variable unset. PSX_LAUNCHER_BOOT_TIMING wins when it is set and not empty:
    // its 0 beats a 1 in KVQ_BOOT_TIMING, whereas an empty one lets that 1 count.
    const char* psx;
    const char* kvq;
    bool on;
  };
  const Case cases[] = {
      {"0", "1", false}, {nullptr, "1", true}, {"", "1", true}, {"1", nullptr, true}, {nullptr, "0", false},
      {nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(pipefd[1], 2);
      close(pipefd[0]);
      c.psx ? setenv("PSX_LAUNCHER_BOOT_TIMING", c.psx, 1) : unsetenv("PSX_LAUNCHER_BOOT_TIMING");
      c.kvq ? setenv("KVQ_BOOT_TIMING", c.kvq, 1) : unsetenv("KVQ_BOOT_TIMING");
      launcher_boot_timing_mark("first");
      launcher_boot_timing_mark(nullptr);
      // Skips exit handlers and the flushing of buffers copied from the parent, which could
      // otherwise run or print twice.
      _exit(0);
    }
    // While the parent holds a write end, the read loop below would never see the end of the pipe.
    close(pipefd[1]);
    std::string got;
    char buf[256];
    // Read to the end before waitpid: a child blocked on a full pipe would never exit.
    for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof(buf))) > 0;) got.append(buf, size_t(n));
    close(pipefd[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    if (c.on) {
      // The first mark starts the clock, so both times are 0.0; the null name of the second prints
      // as a question mark.
      EXPECT_TRUE(config_test::has(got, "[boot-timing] +    0.0 ms  total     0.0 ms  first\n")) << got;
      EXPECT_TRUE(config_test::has(got, " ms  ?\n")) << got;
    } else {
      EXPECT_EQ(got, "") << (c.psx ? c.psx : "-") << " " << (c.kvq ? c.kvq : "-");
    }
  }
  });
}

}  // namespace
