/*
 * Exercises the helpers that split, join and resolve host paths. Each writes into a caller's
 * buffer of a given size and returns 1, or returns 0 when the input is refused or the result does
 * not fit. Both slash and backslash count as separators in the basename and join cases. The last
 * test depends on the test program itself being named test_base.
 */
#include "base/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>


namespace {

TEST(HostPaths, BasenameDropsFolderAndExeSuffix) {
  struct Case {
    const char* path;
    const char* name;
  };
  // The suffix is dropped in any letter case but only at the very end, and a name that is nothing
  // but .exe stays whole. A path ending in a separator succeeds with an empty name.
  const Case cases[] = {
      {"C:\\games\\GAME.EXE", "GAME"}, {"/opt/gorvash/gorvash", "gorvash"}, {"/opt/x/.exe", ".exe"},
      {"run.Exe", "run"},              {"dir/a.exe.bak", "a.exe.bak"},      {"/opt/x/", ""},
  };
  for (const Case& c : cases) {
    char out[64];
    ASSERT_EQ(host_path_basename(c.path, out, sizeof(out)), 1) << c.path;
    EXPECT_STREQ(out, c.name) << c.path;
  }
  char small[4];
  EXPECT_EQ(host_path_basename("/a/gorvash", small, sizeof(small)), 0) << "does not fit";
}

TEST(HostPaths, DirJoinKeepsTheSeparatorAndRefusesADotFolder) {
  char out[64];
  ASSERT_EQ(host_path_dir_join("/opt/g/gorvash", "assets", false, out, sizeof(out)), 1);
  EXPECT_STREQ(out, "/opt/g/assets");
  ASSERT_EQ(host_path_dir_join("C:\\g\\game.exe", "", true, out, sizeof(out)), 1);
  EXPECT_STREQ(out, "C:\\g\\");
  EXPECT_EQ(host_path_dir_join("gorvash", "x", false, out, sizeof(out)), 0) << "no separator";
  // The flag refuses a folder part of exactly one dot; without it, or with two dots as below, the
  // join goes through.
  EXPECT_EQ(host_path_dir_join("./gorvash", "x", true, out, sizeof(out)), 0);
  EXPECT_EQ(host_path_dir_join(".\\gorvash", "x", true, out, sizeof(out)), 0);
  ASSERT_EQ(host_path_dir_join("./gorvash", "x", false, out, sizeof(out)), 1);
  EXPECT_STREQ(out, "./x");
  ASSERT_EQ(host_path_dir_join("../gorvash", "x", true, out, sizeof(out)), 1);
  EXPECT_EQ(host_path_dir_join("/opt/g/gorvash", "a-much-longer-name", false, out, 16), 0) << "does not fit";
}

TEST(HostPaths, AbsolutePathsFromTheWorkingDirectory) {
  char cwd[1024];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  char out[1025];
  ASSERT_EQ(varlune_abspath("a/./b/../c.sfc", out, sizeof(out)), 1);
  // A working directory of / is replaced by nothing, since joining it with /a would give two
  // slashes.
  EXPECT_EQ(std::string(out), std::string(cwd == std::string("/") ? "" : cwd) + "/a/c.sfc");
  // Going up from the root stays at the root, runs of slashes collapse, and a trailing slash is
  // kept.
  ASSERT_EQ(varlune_abspath("/x/../../y//z/", out, sizeof(out)), 1);
  EXPECT_STREQ(out, "/y/z/");
  EXPECT_EQ(varlune_abspath("", out, sizeof(out)), 0);
  EXPECT_EQ(varlune_abspath(nullptr, out, sizeof(out)), 0);
  EXPECT_EQ(varlune_abspath("/a", nullptr, 8), 0);
  EXPECT_EQ(varlune_abspath("/a", out, 0), 0);
  EXPECT_EQ(varlune_abspath("/abcdef", out, 4), 0);
}

TEST(HostPaths, ExecutablePathsNameThisProgram) {
  char exe[1024], name[256], dir[1100];
  ASSERT_EQ(varlune_exe_path(exe, sizeof(exe)), 1);
  ASSERT_EQ(varlune_exe_basename(name, sizeof(name)), 1);
  EXPECT_STREQ(name, "test_base");
  ASSERT_EQ(varlune_exe_dir_path("assets", dir, sizeof(dir)), 1);
  // Cutting the nine characters of test_base off the full path leaves the folder with its
  // separator.
  EXPECT_EQ(std::string(dir), std::string(exe, strlen(exe) - strlen("test_base")) + "assets");
  // Eight bytes hold the name, its terminator and one character of folder, so an install path
  // below the root cannot fit.
  EXPECT_EQ(varlune_install_dir_path("assets", dir, 8), 0);
}

}  // namespace
