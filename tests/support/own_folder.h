// Runs a test again in a copy of its own test program placed in a fresh
// folder, for code that reads or writes files beside the executable (rom.cfg):
// the copy's folder is both its executable's folder and its working folder,
// so nothing lands beside the real test program.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace own_folder {

constexpr const char kFolderVariable[] = "GORVASH_OWN_FOLDER";

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// True inside the copy, with `folder` its folder (ending in '/'); in the test
// program itself it runs the current test in the copy, checks that it passed
// and answers false.
inline bool InOwnFolder(std::string* folder) {
  if (const char* inside = getenv(kFolderVariable)) {
    *folder = inside;
    return true;
  }
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  const std::string dir = testing::TempDir() + "own_" + info->test_suite_name() + "_" + std::to_string(getpid()) + "/";
  EXPECT_EQ(system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()), 0);
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  EXPECT_GT(n, 0);
  self[n > 0 ? n : 0] = 0;
  const std::string exe = dir + "test_copy";
  if (link(self, exe.c_str()) != 0) {
    EXPECT_EQ(system(("cp '" + std::string(self) + "' '" + exe + "'").c_str()), 0);
  }
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  const std::string log = dir + "log";
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0 || chdir(dir.c_str()) != 0) _exit(120);
    setenv(kFolderVariable, dir.c_str(), 1);
    alarm(60);  // a wait that never ends fails the test instead of holding it up
    execl(exe.c_str(), exe.c_str(), filter.c_str(), (char*)nullptr);
    _exit(127);
  }
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << slurp(log);
  if (!testing::Test::HasFailure()) system(("rm -rf '" + dir + "'").c_str());
  return false;
}

}  // namespace own_folder
