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

class Dialog : public testing::Test {
 protected:
  void SetUp() override {
    const char* path = getenv("PATH");
    path_ = path ? path : "/usr/bin:/bin";
    dir_ = testing::TempDir() + "dialog_" + std::to_string(getpid()) + "/";
    ASSERT_EQ(system(("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'").c_str()), 0);
    setenv("PATH", (dir_ + ":" + path_).c_str(), 1);
    setenv("DISPLAY", ":77", 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
  }
  void TearDown() override {
    setenv("PATH", path_.c_str(), 1);
    if (!HasFailure()) system(("rm -rf '" + dir_ + "'").c_str());
  }

  // A zenity that records its arguments one a line and then runs `body`.
  void fake_zenity(const std::string& body) {
    const std::string path = dir_ + "zenity";
    std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << dir_
                        << "args'\necho noise >&2\n"
                        << body << "\n";
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  }
  std::string args() {
    std::ifstream in(dir_ + "args");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  int pick(char* buffer, size_t size) {
    const PlatformFileFilter filters[] = {{"SNES ROMs (*.sfc;*.smc)", "*.sfc;*.smc"}, {"All Files (*.*)", "*.*"}};
    return platform_pick_file("Select SNES ROM", filters, 2, buffer, size);
  }

  std::string dir_, path_;
};

}  // namespace

TEST_F(Dialog, OnePathIsTheChoice) {
  fake_zenity("printf '/roms/My Game.sfc\\n'");
  char buffer[64] = "old";
  ASSERT_EQ(pick(buffer, sizeof(buffer)), 1);
  EXPECT_STREQ(buffer, "/roms/My Game.sfc");
  EXPECT_EQ(args(),
            "--file-selection\n--title=Select SNES ROM\n--file-filter=SNES ROMs (*.sfc;*.smc) | *.sfc *.smc\n"
            "--file-filter=All Files (*.*) | *\n");
}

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
    char buffer[20] = "old";
    EXPECT_EQ(pick(buffer, sizeof(buffer)), 0) << answer;
    EXPECT_STREQ(buffer, "") << answer;
  }
}

TEST_F(Dialog, NothingRunsWithoutADisplayOrZenity) {
  fake_zenity("printf '/a.sfc\\n'");
  char buffer[64];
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
  setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  EXPECT_TRUE(platform_display_available());
  EXPECT_EQ(args(), "") << "zenity never started";

  setenv("PATH", "/nonexistent", 1);
  EXPECT_EQ(pick(buffer, sizeof(buffer)), 0);
  EXPECT_FALSE(platform_message_box(kPlatformBoxWarning, "t", "x"));
}

TEST_F(Dialog, MessageBoxesShowTheTextAsIs) {
  fake_zenity("exit 0");
  EXPECT_TRUE(platform_message_box(kPlatformBoxWarning, "Wrong ROM", "This is <b>it</b>.\n\nPick again."));
  EXPECT_EQ(args(), "--warning\n--no-markup\n--title=Wrong ROM\n--text=This is <b>it</b>.\n\nPick again.\n");
  EXPECT_TRUE(platform_message_box(kPlatformBoxError, "E", "x"));
  EXPECT_EQ(args().substr(0, 8), "--error\n");
}

TEST(PlatformFindProgram, SearchesEachFolderOfThePath) {
  char buffer[256];
  setenv("PATH", "/nonexistent::/bin", 1);
  ASSERT_TRUE(platform_find_program("sh", buffer, sizeof(buffer)));
  EXPECT_STREQ(buffer, "/bin/sh");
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
  ASSERT_EQ(chdir((dir_ + "rel").c_str()), 0);
  char buffer[4096];
  setenv("PATH", ":.:../rel", 1);
  EXPECT_FALSE(platform_find_program("tool", buffer, sizeof(buffer)));
  setenv("PATH", (":.:" + dir_).c_str(), 1);
  EXPECT_TRUE(platform_find_program("tool", buffer, sizeof(buffer)));
  EXPECT_EQ(std::string(buffer), dir_ + "/tool");
  ASSERT_EQ(chdir(cwd), 0);
}
