// romrun's outputs: refused before the run when the path cannot be a file,
// written whole or not at all, and a failed write is never reported as done.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/rom_builder.h"
#include "tools/romrun_child.h"

namespace {

using romrun_child::Outcome;

// romrun with files capped at `limit` bytes (writes past it fail with
// EFBIG, as on a full disk); its output comes through pipes, which the cap
// does not touch.
Outcome run_capped(const std::vector<std::string>& args, rlim_t limit) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    signal(SIGXFSZ, SIG_IGN);
    const rlimit cap{limit, limit};
    setrlimit(RLIMIT_FSIZE, &cap);
    alarm(60);
    std::vector<char*> argv{const_cast<char*>(GORVASH_ROMRUN_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  Outcome r;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* into[2] = {&r.out, &r.err};
  for (int open = 2; open > 0;) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        into[i]->append(buffer, size_t(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.code = WEXITSTATUS(status);
  return r;
}

class RomrunOutputs : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = romrun_child::scratch("outputs") + "/";
    ASSERT_EQ(system(("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'").c_str()), 0);
    using enum Am;
    Asm code(0x008000);
    code.label("spin").bra("spin");
    rom_ = dir_ + "rom.sfc";
    const std::vector<uint8_t> image = RomBuilder().chipset(0x02).ram_size_code(1).reset(0x8000).code(code).build();
    FILE* f = fopen(rom_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(image.data(), 1, image.size(), f);
    fclose(f);
  }
  void TearDown() override {
    if (!HasFailure()) system(("rm -rf '" + dir_ + "'").c_str());
  }
  // The names in the folder, sorted, one a line.
  std::string names() const {
    // Beside the folder, not in it, and named for this process: tests run side by side.
    const std::string list = romrun_child::scratch("outputs.list");
    if (system(("ls -A '" + dir_ + "' > '" + list + "'").c_str()) != 0) return "<ls failed>";
    std::string text = romrun_child::slurp(list);
    unlink(list.c_str());
    return text;
  }
  std::string dir_, rom_;
};

const char* const kOutputs[] = {"--frame-out", "--hd-out", "--wram-out", "--sram-out", "--wav-out"};

// Nothing runs and nothing is written when a target cannot be a file; the
// null device takes whatever is written to it.
TEST_F(RomrunOutputs, TargetsThatAreNotFilesAreRefusedBeforeTheRun) {
  const std::string fifo = dir_ + "fifo", folder = dir_ + "folder", dangling = dir_ + "dangling";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(symlink((dir_ + "nowhere").c_str(), dangling.c_str()), 0);
  const std::string before = names();
  for (const char* option : kOutputs) {
    for (const std::string& target : {fifo, folder, dangling, std::string("/dev/full"), std::string("/dev/zero")}) {
      Outcome r = romrun_child::run({"--frames", "2", "--wram-out", dir_ + "wram.bin", option, target, rom_});
      EXPECT_EQ(r.code, 1) << option << " " << target << ": " << r.err;
      EXPECT_NE(r.err.find("romrun: cannot write " + target + ": not a regular file"), std::string::npos)
          << option << " " << target << ": " << r.err;
      EXPECT_EQ(r.out, "") << "no run";
    }
  }
  EXPECT_EQ(names(), before) << "nothing written, the targets left as they were";

  Outcome null = romrun_child::run({"--frames", "2", "--frame-out", "/dev/null", "--wram-out", "/dev/null",
                                    "--wav-out", "/dev/null", rom_});
  EXPECT_EQ(null.code, 0) << null.err;
  struct stat st;
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// With files capped at 100 bytes every output fails to be written: exit 1
// with the reason, and no output, whole or torn, under its name.
TEST_F(RomrunOutputs, FailedWritesExitOneAndLeaveNoFile) {
  const std::string before = names();
  struct Case {
    std::vector<std::string> args;
    std::string path;
  };
  const Case cases[] = {
      {{"--frame-out", dir_ + "last.png"}, dir_ + "last.png"},
      {{"--frames-dir", dir_ + "frames"}, dir_ + "frames/frame_000000.png"},
      {{"--wram-out", dir_ + "wram.bin"}, dir_ + "wram.bin"},
      {{"--sram-out", dir_ + "sram.bin"}, dir_ + "sram.bin"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"--frames", "2"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(rom_);
    Outcome r = run_capped(args, 100);
    EXPECT_EQ(r.code, 1) << c.path << ": " << r.err;
    EXPECT_NE(r.err.find("romrun: cannot write " + c.path + ": File too large"), std::string::npos) << r.err;
    EXPECT_NE(access(c.path.c_str(), F_OK), 0) << c.path;
  }
  system(("rmdir '" + dir_ + "frames'").c_str());
  EXPECT_EQ(names(), before) << "no temporary left behind";
}

}  // namespace
