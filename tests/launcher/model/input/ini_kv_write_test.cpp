/*
 * Checks the writer that sets one key in an INI file, and its variant that sets several in a
 * single rewrite. Tests put a file into the fixture's folder, call the writer and mostly compare
 * the whole text, so damage to a neighbouring line shows as well. Others make reads fail, put
 * folders, pipes or links in the file's place, or kill a process in the middle of writing, and
 * check what is left on disk. The two fault hooks act on the whole process, so one is cleared
 * right after its call and the other is set only in a forked child.
 */
#include "launcher/model/input/ini_kv_write.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "launcher/model/input/bind_fixture.h"
#include "launcher/model/input/bind_file.h"
#include "platform/fs.h"

namespace {

using bind_test::Files;
using namespace std::string_literals;
using IniKvWrite = Files;

// The first header of the name counts, in any letter case. In its section the first live line of
// the key is replaced, otherwise a commented one, otherwise the key goes in after the last line
// that is not blank. A missing section is added at the end after one blank line.
TEST_F(IniKvWrite, KeepsEveryOtherLine) {
  // Only LF ends a line. In the CR-only case the whole text is therefore one header line: its
  // inner CR stays, its last one is dropped and the key is added below.
  const struct {
    const char* what;
    std::string before;  // empty: no file
    std::string after;
  } cases[] = {
      {"missing file", "", "[KeyMap]\nPause = P\n"},
      {"one line without newline", "Volume = 3", "Volume = 3\n\n[KeyMap]\nPause = P\n"},
      {"file ending in an empty line", "x\n\n", "x\n\n[KeyMap]\nPause = P\n"},
      {"commented key revives", "[KeyMap]\n# Pause = Q\nMenu = M\n", "[KeyMap]\nPause = P\nMenu = M\n"},
      {"uncommented key below wins, first match only", "[KeyMap]\n#Pause=Q\n  pause\t= R\nPause = S\n",
       "[KeyMap]\n#Pause=Q\nPause = P\nPause = S\n"},
      {"lower-case header, longer key kept", "[keymap]\nPauseDimmed = 1\n[Other]\nPause = 2\n",
       "[keymap]\nPauseDimmed = 1\nPause = P\n[Other]\nPause = 2\n"},
      {"CRLF becomes LF", "# mine\r\n\r\n[KeyMap]\r\nPause = Q\r\n; kept\r\n", "# mine\n\n[KeyMap]\nPause = P\n; kept\n"},
      {"new key before the trailing blank lines", "[KeyMap]\nMenu = M\n\n\n[Next]\nB = 2\n",
       "[KeyMap]\nMenu = M\nPause = P\n\n\n[Next]\nB = 2\n"},
      {"blank body: right after the header", "[KeyMap]\n \n[X]\n", "[KeyMap]\nPause = P\n \n[X]\n"},
      {"a later header of the name is not looked at", "[KeyMap]\nA=1\n[KEYMAP]\nPause = Q\n",
       "[KeyMap]\nA=1\nPause = P\n[KEYMAP]\nPause = Q\n"},
      {"header without its bracket", "  [KeyMap\nPause=1", "  [KeyMap\nPause = P\n"},
      {"CR-only line ends are one line", "[KeyMap]\rPause = Q\r", "[KeyMap]\rPause = Q\nPause = P\n"},
      {"NUL bytes kept", "[KeyMap]\nA\0B = 1\n"s, "[KeyMap]\nA\0B = 1\nPause = P\n"s},
  };
  for (const auto& c : cases) {
    const std::string file = path("config.ini");
    // The file of the previous case would otherwise stand in for the missing one.
    unlink(file.c_str());
    if (!c.before.empty()) write("config.ini", c.before);
    launcher_ini_kv_write(file.c_str(), "KeyMap", "Pause", "P");
    EXPECT_EQ(read("config.ini"), c.after) << c.what;
  }
}

TEST_F(IniKvWrite, ValuesCannotAddLinesAndBadNamesWriteNothing) {
  const std::string file = path("config.ini");
  // Each control byte becomes one space, 0x7f too, which is why the expected value ends in a
  // space.
  launcher_ini_kv_write(file.c_str(), "GamepadMap", "Name", "Pad\nX = 1\r[Evil]\x7f");
  // A null value is written as an empty one; a null name, further down, is refused.
  launcher_ini_kv_write(file.c_str(), "GamepadMap", "Empty", nullptr);
  launcher_ini_kv_write(file.c_str(), "GamepadMap", "Long", std::string(1000, 'v').c_str());
  const std::string good = "[GamepadMap]\nName = Pad X = 1 [Evil] \nEmpty = \nLong = " + std::string(760, 'v') + "\n";
  EXPECT_EQ(read("config.ini"), good);

  // Names are refused, not repaired as values are: a changed name would address another section or
  // key.
  const struct {
    const char* section;
    const char* key;
  } refused[] = {{"Key]Map", "A"}, {"Key\nMap", "A"}, {"", "A"},   {nullptr, "A"},
                 {"KeyMap", "A=B"}, {"KeyMap", "A\tB"}, {"KeyMap", ""}, {"KeyMap", nullptr}};
  for (const auto& r : refused) launcher_ini_kv_write(file.c_str(), r.section, r.key, "1");
  EXPECT_EQ(read("config.ini"), good);
  // The names are checked before a file is created.
  launcher_ini_kv_write(path("absent.ini").c_str(), "KeyMap", "A=B", "1");
  EXPECT_FALSE(exists("absent.ini"));
}

int fail_reads(const char*) { return EIO; }

TEST_F(IniKvWrite, OnlyAMissingFileStartsEmpty) {
  // Any rewrite would turn these CRLF ends into LF, so equal bytes prove that nothing was written.
  const std::string kept = "[KeyMap]\r\nPause = Q\r\n";
  const std::string file = write("config.ini", kept);
  bind_file_set_read_fault_hook(fail_reads);
  launcher_ini_kv_write(file.c_str(), "KeyMap", "Pause", "P");
  bind_file_set_read_fault_hook(nullptr);
  EXPECT_EQ(read("config.ini"), kept) << "a read that fails leaves the file byte for byte";

  ASSERT_EQ(mkdir(path("folder.ini").c_str(), 0755), 0);
  // Opening a FIFO that has no other end can wait forever, so the writer has to notice the file
  // type without hanging.
  ASSERT_EQ(mkfifo(path("fifo.ini").c_str(), 0644), 0);
  for (const char* name : {"folder.ini", "fifo.ini"}) {
    launcher_ini_kv_write(path(name).c_str(), "KeyMap", "Pause", "P");  // must not block
    struct stat st;
    ASSERT_EQ(lstat(path(name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode)) << name;
  }
  // Opening a dangling link reports the same error as a missing file, so the error alone cannot
  // tell the two apart.
  ASSERT_EQ(symlink("nowhere.ini", path("dangling.ini").c_str()), 0);
  launcher_ini_kv_write(path("dangling.ini").c_str(), "KeyMap", "Pause", "P");
  EXPECT_FALSE(exists("nowhere.ini")) << "a dangling link is not a missing file";
}

TEST_F(IniKvWrite, ALinkKeepsPointingAtTheRewrittenFile) {
  write("real.ini", "[KeyMap]\nPause = Q\n");
  ASSERT_EQ(symlink("real.ini", path("config.ini").c_str()), 0);
  launcher_ini_kv_write(path("config.ini").c_str(), "KeyMap", "Pause", "P");
  EXPECT_EQ(read("real.ini"), "[KeyMap]\nPause = P\n");
  struct stat st;
  // lstat looks at the link itself. Renaming a new file over config.ini would have left a regular
  // file here and the old text in real.ini.
  ASSERT_EQ(lstat(path("config.ini").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(IniKvWrite, SeveralKeysInOneRewriteMatchKeyByKey) {
  const std::string base = "# top\r\n[b]\r\nk1=0\r\n\r\n[a]\n#k2 = x\n\n\n[c]\nz = 1";
  // The list mixes a commented key, a new section, a refused name and [b] spelled B. The refused
  // key is skipped, and the call still reports success for the rest.
  const std::vector<LauncherIniKey> keys = {
      {"a", "k2", "2"}, {"b", "k1", "1"}, {"new", "k", "n"}, {"a", "k3", "3"}, {"b", "k=", "refused"}, {"B", "k4", "4"}};
  write("one.ini", base);
  write("many.ini", base);
  for (const LauncherIniKey& k : keys) launcher_ini_kv_write(path("one.ini").c_str(), k.section, k.key, k.value);
  EXPECT_TRUE(launcher_ini_kv_write_keys(path("many.ini").c_str(), keys.data(), keys.size()));
  EXPECT_EQ(read("many.ini"), read("one.ini"));
  EXPECT_EQ(read("one.ini"), "# top\n[b]\nk1 = 1\nk4 = 4\n\n[a]\nk2 = 2\nk3 = 3\n\n\n[c]\nz = 1\n\n[new]\nk = n\n");
}

// A child sets out to rewrite one key 1,000 times and reports each finished
// write; it is killed at a chosen file operation: at each step of one store
// early on, and once some 500 writes in. The file holds the last reported
// value or the one in flight, whole.
int s_ops_left = 0;
// Starting from 40, the fortieth operation kills the process. SIGKILL cannot be caught, so no
// cleanup runs; returning 0 lets the other operations go ahead.
int kill_at_op(PlatformFsOp, const char*) {
  if (--s_ops_left == 0) raise(SIGKILL);
  return 0;
}

TEST_F(IniKvWrite, AKillDuringAThousandWritesLeavesTheOldOrTheNewFile) {
  const std::string file = path("config.ini");
  for (int round = 0; round < 7; ++round) {
    write("config.ini", "# mine\n[S]\nk = v0\n");
    int progress[2];
    ASSERT_EQ(pipe(progress), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(progress[0]);
      // Rounds 0 to 5 stop at operations 40 to 45, one step further each time; round 6 stops at
      // 3001.
      s_ops_left = round < 6 ? 40 + round : 3001;
      // Set after the fork, so the parent's own file operations are neither counted nor killed.
      platform_fs_set_fault_hook(kill_at_op);
      for (int n = 1; n <= 1000; ++n) {
        launcher_ini_kv_write(file.c_str(), "S", "k", ("v" + std::to_string(n)).c_str());
        // Sent only once the store has returned. A thousand ints fit into an ordinary pipe buffer,
        // so the child does not block although the parent reads only after waiting for it.
        if (::write(progress[1], &n, sizeof n) != sizeof n) _exit(4);
      }
      // Leaves without running the test framework's or the fixture's cleanup a second time in the
      // child.
      _exit(0);
    }
    // With this end still open in the parent, the read loop below would never see the end of the
    // pipe.
    close(progress[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "round " << round << " status " << status;
    int reported = 0, n = 0;
    while (::read(progress[0], &n, sizeof n) == sizeof n) reported = n;
    close(progress[0]);
    // Makes sure the kill came after several finished writes and not before the first.
    ASSERT_GT(reported, round < 6 ? 3 : 300) << "round " << round;
    const std::string now = read("config.ini");
    // If 6 was the last report, the file may hold v6 or v7, since the kill can fall on either side
    // of the replacement.
    EXPECT_TRUE(now == "# mine\n[S]\nk = v" + std::to_string(reported) + "\n" ||
                now == "# mine\n[S]\nk = v" + std::to_string(reported + 1) + "\n")
        << "round " << round << " after " << reported << ": " << now;
  }
}

}  // namespace
