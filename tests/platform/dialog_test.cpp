// The zenity dialogs, with a stand-in zenity on the PATH that answers as told
// and writes its arguments to a file.
#include "platform/dialog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Fixture that puts a folder of its own at the front of the PATH, so a script written there is
// found before an installed helper. The script leaves its arguments in a file called args inside
// that folder, and this is how a test learns what was started and with which words.
class Dialog : public testing::Test {
 protected:
  void SetUp() override {
    const char* path = getenv("PATH");
    // The fallback covers a PATH that is unset, as the PlatformFindProgram test leaves it when
    // later tests run in the same process.
    path_ = path ? path : "/usr/bin:/bin";
    // The name ends in a slash, so file names are appended to it directly. As a PATH entry it
    // therefore yields results with a double slash, such as dir_ + "/tool".
    dir_ = testing::TempDir() + "dialog_" + std::to_string(getpid()) + "/";
    ASSERT_EQ(system(("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'").c_str()), 0);
    // The old PATH stays behind the new folder because some script bodies call outside programs
    // such as yes, head and tr.
    setenv("PATH", (dir_ + ":" + path_).c_str(), 1);
    setenv("DISPLAY", ":77", 1);
    // Both variables take part in deciding whether a display exists. A value inherited from the
    // developer's session would blur the tests that remove DISPLAY or set a driver.
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
  }
  void TearDown() override {
    // The PATH goes back before the cleanup, since a test may have left it at a folder that
    // doesn't exist and the shell has to find rm.
    setenv("PATH", path_.c_str(), 1);
    // After a failure the folder stays, with the script and its recorded arguments, so they can be
    // looked at.
    if (!HasFailure()) system(("rm -rf '" + dir_ + "'").c_str());
  }

  // A zenity that records its arguments one a line and then runs `body`.
  void fake_zenity(const std::string& body) {
    const std::string path = dir_ + "zenity";
    // The stream is a temporary, so the script is closed at the end of this statement. It must be
    // closed before it is started, because Linux refuses to execute a file that is still open for
    // writing. The "noise" line goes to standard error, and the tests pass only if that text stays
    // out of the answer.
    std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << dir_
                        << "args'\necho noise >&2\n"
                        << body << "\n";
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  }
  std::string args() {
    // When no script has run there is no file and the result is an empty string, which the tests
    // read as "nothing was started". An argument that itself holds line feeds covers several
    // lines.
    std::ifstream in(dir_ + "args");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  int pick(char* buffer, size_t size) {
    // Patterns are separated by semicolons here, while zenity expects spaces. "*.*" has to reach
    // it as "*", since as a glob "*.*" would miss names without a dot.
    const PlatformFileFilter filters[] = {{"SNES ROMs (*.sfc;*.smc)", "*.sfc;*.smc"}, {"All Files (*.*)", "*.*"}};
    return platform_pick_file("Select SNES ROM", filters, 2, buffer, size);
  }

  std::string dir_, path_;
};

}  // namespace

TEST_F(Dialog, OnePathIsTheChoice) {
  fake_zenity("printf '/roms/My Game.sfc\\n'");
  // The old text shows that the call really writes the buffer.
  char buffer[64] = "old";
  ASSERT_EQ(pick(buffer, sizeof(buffer)), 1);
  EXPECT_STREQ(buffer, "/roms/My Game.sfc");
  EXPECT_EQ(args(),
            "--file-selection\n--title=Select SNES ROM\n--file-filter=SNES ROMs (*.sfc;*.smc) | *.sfc *.smc\n"
            "--file-filter=All Files (*.*) | *\n");
}

// Each answer must give 0 and also clear the buffer, so a caller that ignores the result doesn't
// pick up an earlier path.
TEST_F(Dialog, AnythingElseIsACancel) {
  const char* answers[] = {
      "exit 0",                                 // no path
      "printf '\\n'",                           // an empty line
      "printf '/a.sfc\\n/b.sfc\\n'",            // two lines
      "printf '/a.sfc\\n'; exit 1",             // the player cancelled
      "printf '/a/very/long/path/to/a/rom.sfc'",  // does not fit the buffer
      "yes /a.sfc",                             // a flood: the closed pipe ends it
  };
  for (const char* answer : answers) {
    fake_zenity(answer);
    // Twenty bytes hold the two-line answer, which is 14 bytes long, so that one is refused for
    // its second line and not for its size. The long path has 30 characters and fails on size
    // alone.
    char buffer[20] = "old";
    EXPECT_EQ(pick(buffer, sizeof(buffer)), 0) << answer;
    EXPECT_STREQ(buffer, "") << answer;
  }
}

TEST_F(Dialog, NothingRunsWithoutADisplayOrZenity) {
  fake_zenity("printf '/a.sfc\\n'");
  char buffer[64];
  // DISPLAY is still set in this loop, so it is the driver name alone that turns the dialogs off.
  for (const char* driver : {"dummy", "offscreen"}) {
    setenv("SDL_VIDEODRIVER", driver, 1);
    EXPECT_FALSE(platform_display_available());
    EXPECT_EQ(pick(buffer, sizeof(buffer)), 0);
    EXPECT_FALSE(platform_message_box(kPlatformBoxWarning, "t", "x"));
  }
  unsetenv("SDL_VIDEODRIVER");
  unsetenv("DISPLAY");
  EXPECT_FALSE(platform_display_available());
  EXPECT_EQ(pick(buffer, sizeof(buffer)), 0);
  // DISPLAY is unset by now, so this shows that a Wayland display is enough without an X one.
  setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  EXPECT_TRUE(platform_display_available());
  EXPECT_EQ(args(), "") << "zenity never started";

  // The display counts as available again at this point, so the two failures below come from the
  // missing program.
  setenv("PATH", "/nonexistent", 1);
  EXPECT_EQ(pick(buffer, sizeof(buffer)), 0);
  EXPECT_FALSE(platform_message_box(kPlatformBoxWarning, "t", "x"));
}

// The text travels as one argument with its line feeds kept, and --no-markup makes zenity show the
// tags as plain characters.
TEST_F(Dialog, MessageBoxesShowTheTextAsIs) {
  fake_zenity("exit 0");
  EXPECT_TRUE(platform_message_box(kPlatformBoxWarning, "Wrong ROM", "This is <b>it</b>.\n\nPick again."));
  EXPECT_EQ(args(), "--warning\n--no-markup\n--title=Wrong ROM\n--text=This is <b>it</b>.\n\nPick again.\n");
  EXPECT_TRUE(platform_message_box(kPlatformBoxError, "E", "x"));
  // The first eight characters are "--error" and its line feed, enough to tell the two kinds of
  // box apart.
  EXPECT_EQ(args().substr(0, 8), "--error\n");
}

TEST(PlatformFindProgram, SearchesEachFolderOfThePath) {
  char buffer[256];
  // The missing folder and the empty entry are passed over, and the search goes on to /bin.
  setenv("PATH", "/nonexistent::/bin", 1);
  ASSERT_TRUE(platform_find_program("sh", buffer, sizeof(buffer)));
  EXPECT_STREQ(buffer, "/bin/sh");
  // "/bin/sh" takes eight bytes with its terminator. With room for four the call fails instead of
  // handing back a shortened path.
  EXPECT_FALSE(platform_find_program("sh", buffer, 4)) << "does not fit";
  EXPECT_FALSE(platform_find_program("no-such-program-here", buffer, sizeof(buffer)));
  unsetenv("PATH");
  EXPECT_FALSE(platform_find_program("sh", buffer, sizeof(buffer)));
}

TEST_F(Dialog, FindProgramSkipsEmptyAndRelativeEntries) {
  // A program in the working folder, reachable only through "", "." or a
  // relative name; then the same name in an absolute folder after them.
  ASSERT_EQ(system(("mkdir -p '" + dir_ + "rel' && printf '#!/bin/sh\n' > '" + dir_ + "rel/tool' && chmod +x '" +
                    dir_ + "rel/tool' && cp '" + dir_ + "rel/tool' '" + dir_ + "tool'")
                       .c_str()),
            0);
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof(cwd)));
  // From inside rel, the empty entry, "." and "../rel" would all reach an executable tool, so a
  // false result below means the entries were skipped and not that nothing was there.
  ASSERT_EQ(chdir((dir_ + "rel").c_str()), 0);
  char buffer[4096];
  setenv("PATH", ":.:../rel", 1);
  EXPECT_FALSE(platform_find_program("tool", buffer, sizeof(buffer)));
  setenv("PATH", (":.:" + dir_).c_str(), 1);
  EXPECT_TRUE(platform_find_program("tool", buffer, sizeof(buffer)));
  EXPECT_EQ(std::string(buffer), dir_ + "/tool");
  // The working folder is put back before TearDown deletes the folder the process is standing in,
  // and so that later tests start where this one did.
  ASSERT_EQ(chdir(cwd), 0);
}

namespace {

// The same stand-in under any helper's name: records its arguments, then runs `body`.
class PickDialog : public Dialog {
 protected:
  void fake(const std::string& name, const std::string& body) {
    const std::string path = dir_ + name;
    // The first printf writes the script's own path with ">", which empties the record of an
    // earlier helper, and the loop then appends the arguments. After several helpers have run, the
    // file describes the last one.
    std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$0\" > '" << dir_ << "args'\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '"
                        << dir_ << "args'\n"
                        << body << "\n";
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  }
  // The arguments without the program's own path.
  std::string given() {
    const std::string all = args();
    const size_t eol = all.find('\n');
    return eol == std::string::npos ? "" : all.substr(eol + 1);
  }
  // The name of the helper that ran last.
  std::string program() {
    // With no record, find and rfind both return npos. The first then takes the whole empty string
    // and the second becomes 0 after adding one, so the result is an empty name.
    const std::string first = args().substr(0, args().find('\n'));
    return first.substr(first.rfind('/') + 1);
  }
};

}  // namespace

// The folder row gets a filter too but expects none among the arguments, as filters apply to
// files. The start path is joined to its option with "=", so a name like "-rf" can't be taken for
// options. For several files the separator is a line feed, which shows up as an empty line in the
// record.
TEST_F(PickDialog, EachKindAsksZenityForItsDialog) {
  const PlatformFileFilter filter{"SNES ROM (.sfc)", "*.sfc"};
  struct Row {
    PlatformPickKind kind;
    const char* start;
    const char* expected;
  } rows[] = {
      {kPlatformPickOpen, nullptr, "--file-selection\n--title=T\n--file-filter=SNES ROM (.sfc) | *.sfc\n"},
      {kPlatformPickSave, "/saves/a b.srm", "--file-selection\n--title=T\n--save\n--confirm-overwrite\n--filename=/saves/a b.srm\n"
                                             "--file-filter=SNES ROM (.sfc) | *.sfc\n"},
      {kPlatformPickFolder, "-rf", "--file-selection\n--title=T\n--directory\n--filename=-rf\n"},
      {kPlatformPickMany, nullptr, "--file-selection\n--title=T\n--multiple\n--separator=\n\n"
                                   "--file-filter=SNES ROM (.sfc) | *.sfc\n"},
  };
  fake_zenity("printf '/x\\n'");
  for (const Row& row : rows) {
    char buffer[64];
    EXPECT_EQ(platform_pick(row.kind, "T", &filter, 1, row.start, buffer, sizeof(buffer)), 1) << row.expected;
    EXPECT_STREQ(buffer, "/x");
    EXPECT_EQ(args(), row.expected);
  }
}

// Titles, filters and paths reach the helper as arguments: nothing in them is run.
TEST_F(PickDialog, OutsideTextsAreArgumentsOnly) {
  fake("zenity", "printf '%s\\n' \"-- $(echo) '\\\"quoted\\\"' name.sfc\"");
  // This file would appear if a shell evaluated the title in any of the three forms tried: $(...),
  // backticks or a command after a semicolon.
  const std::string touched = dir_ + "x";
  const std::string title = "$(touch " + touched + ") `touch " + touched + "`; touch " + touched;
  const PlatformFileFilter filter{"; touch x |", "*.sfc;$(touch x)"};
  char buffer[128];
  ASSERT_EQ(platform_pick(kPlatformPickOpen, title.c_str(), &filter, 1, nullptr, buffer, sizeof(buffer)), 1);
  EXPECT_STREQ(buffer, "--  '\"quoted\"' name.sfc") << "spaces, quotes and a leading dash come back as they are";
  EXPECT_NE(given().find("--title=" + title + "\n"), std::string::npos) << given();
  // The semicolon in the filter's name stays, while the one between the patterns becomes a space.
  EXPECT_NE(given().find("--file-filter=; touch x | | *.sfc $(touch x)\n"), std::string::npos) << given();
  struct stat st;
  EXPECT_NE(stat(touched.c_str(), &st), 0) << "no shell ran the title";
}

// Results of platform_pick: 1 for a choice, 0 for a cancel or a refused answer, -2 for a failure
// and -1 for arguments that can't be used. It is finer than platform_pick_file, which answers 0 to
// a two-line reply where this gives -2.
TEST_F(PickDialog, AnswersAreChoicesCancelsRefusalsOrFailures) {
  struct Row {
    const char* body;
    int expected;
    const char* stored;
  } rows[] = {
      {"printf '/roms/a b.sfc\\n'", 1, "/roms/a b.sfc"},
      {"printf '/roms/-x.sfc'", 1, "/roms/-x.sfc"},
      {"exit 1", 0, ""},                                   // cancelled
      {"printf '/roms/a.sfc\\n'; exit 1", 0, ""},          // cancelled whatever it printed
      {"exit 0", 0, ""},                                   // no answer counts as a cancel
      {"head -c 2000 /dev/zero | tr '\\0' a", 0, ""},    // longer than the buffer: refused, not cut
      {"exit 5", -2, ""},                                  // a helper that failed
      {"printf '/roms/a\\nb.sfc\\n'", -2, ""},             // a name with a line feed: which file is unknown
      {"printf '/roms/a\\0b\\n'", -2, ""},                 // not a path
  };
  for (const Row& row : rows) {
    fake("zenity", row.body);
    // The 2000 letters of the flood row exceed these 1024 bytes, while the other answers fit.
    char buffer[1024] = "old";
    EXPECT_EQ(platform_pick(kPlatformPickOpen, "T", nullptr, 0, nullptr, buffer, sizeof(buffer)), row.expected)
        << row.body;
    EXPECT_STREQ(buffer, row.stored) << row.body;
  }
  EXPECT_EQ(platform_pick(kPlatformPickOpen, "T", nullptr, 0, nullptr, nullptr, 10), -1);
  char one[1];
  EXPECT_EQ(platform_pick(kPlatformPickOpen, "T", nullptr, 0, nullptr, one, 0), -1);
}

TEST_F(PickDialog, SeveralFilesComeOneALine) {
  fake("zenity", "printf '/a b.sfc\\n/c.sfc\\n'");
  char buffer[64];
  ASSERT_EQ(platform_pick(kPlatformPickMany, "T", nullptr, 0, nullptr, buffer, sizeof(buffer)), 1);
  // The line feed between the paths stays as their separator, and the one at the end is dropped.
  EXPECT_STREQ(buffer, "/a b.sfc\n/c.sfc");
  // The second line, "b.sfc", doesn't start with a slash, so the whole answer is refused and the
  // valid first line isn't returned alone.
  fake("zenity", "printf '/a\\nb.sfc\\n'");
  EXPECT_EQ(platform_pick(kPlatformPickMany, "T", nullptr, 0, nullptr, buffer, sizeof(buffer)), -2)
      << "a line that is no path";
}

TEST_F(PickDialog, KdialogStandsInForZenity) {
  fake("kdialog", "printf '/k.sfc\\n'");
  const PlatformFileFilter filters[] = {{"SNES", "*.sfc;*.smc"}, {"All", "*.*"}};
  char buffer[64];
  ASSERT_EQ(platform_pick(kPlatformPickOpen, "-T", filters, 2, "-rf", buffer, sizeof(buffer)), 1);
  EXPECT_STREQ(buffer, "/k.sfc");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  // A relative start is made absolute from the working folder and placed after "--", so it can't
  // be read as an option. In kdialog's filter format the patterns come before the name, the
  // reverse of zenity's, with one filter a line.
  EXPECT_EQ(given(), "--title=-T\n--getopenfilename\n--\n" + std::string(cwd) + "/-rf\n*.sfc *.smc|SNES\n*|All\n");
  ASSERT_EQ(platform_pick(kPlatformPickFolder, "T", filters, 2, "/saves", buffer, sizeof(buffer)), 1);
  EXPECT_EQ(given(), "--title=T\n--getexistingdirectory\n--\n/saves\n");
  ASSERT_EQ(platform_pick(kPlatformPickSave, "T", nullptr, 0, "/s/a.srm", buffer, sizeof(buffer)), 1);
  EXPECT_EQ(given(), "--title=T\n--getsavefilename\n--\n/s/a.srm\n");

  // A zenity that fails hands over to kdialog; one that was cancelled does not.
  fake("zenity", "exit 5");
  ASSERT_EQ(platform_pick(kPlatformPickOpen, "T", nullptr, 0, nullptr, buffer, sizeof(buffer)), 1);
  EXPECT_EQ(program(), "kdialog");
  fake("zenity", "exit 1");
  EXPECT_EQ(platform_pick(kPlatformPickOpen, "T", nullptr, 0, nullptr, buffer, sizeof(buffer)), 0);
  // The record is rewritten by each helper that runs, so finding zenity here shows that kdialog
  // wasn't started after the cancel.
  EXPECT_EQ(program(), "zenity");
}

TEST_F(PickDialog, WithoutDisplayOrHelperNoDialogIsShown) {
  char buffer[64];
  // Leaving out the old PATH keeps an installed zenity or kdialog from being found.
  setenv("PATH", dir_.c_str(), 1);
  EXPECT_EQ(platform_pick(kPlatformPickSave, "T", nullptr, 0, nullptr, buffer, sizeof(buffer)), -2) << "no helper";
  fake("zenity", "printf '/a.sfc\\n'");
  unsetenv("DISPLAY");
  // This is -2 and not 0, so a caller can tell that no dialog was possible from a player who
  // cancelled one.
  EXPECT_EQ(platform_pick(kPlatformPickOpen, "T", nullptr, 0, nullptr, buffer, sizeof(buffer)), -2) << "no display";
  EXPECT_EQ(args(), "") << "nothing started";
}
