// A new user's first sound-driver check: the S-CPU waits for the boot ROM's
// $AA/$BB ready bytes on the APU ports; the sound CPU must answer in the first frame.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/rom_builder.h"

namespace {

std::string scratch(const std::string& name) {
  return testing::TempDir() + "romrun_apu_" + std::to_string(getpid()) + "_" + name;
}

// Runs romrun with both output streams in `log`; the exit code, or -1.
int romrun(const std::vector<std::string>& args, std::string* log) {
  const std::string log_path = scratch("log");
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(127);
    std::vector<char*> argv{const_cast<char*>(GORVASH_ROMRUN_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  const bool ended = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status);
  std::ifstream in(log_path);
  *log = std::string(std::istreambuf_iterator<char>(in), {});
  unlink(log_path.c_str());
  return ended ? WEXITSTATUS(status) : -1;
}

TEST(RomrunApu, BootRomReadyBytesArriveInTheFirstFrame) {
  using enum Am;
  Asm code(0x008000);
  code.sei().clc().xce().sep(0x30);
  code.label("wait_aa").lda(Abs, 0x2140).cmp(Imm, 0xAA).bne("wait_aa");
  code.label("wait_bb").lda(Abs, 0x2141).cmp(Imm, 0xBB).bne("wait_bb");
  code.lda(Imm, 0x01).sta(Abs, 0x0010);  // then uploads nothing
  code.label("spin").bra("spin");
  const std::vector<uint8_t> rom = RomBuilder().reset(0x8000).code(code).build();
  const std::string rom_path = scratch("ready.sfc"), wram = scratch("wram.bin");
  std::ofstream(rom_path, std::ios::binary).write(reinterpret_cast<const char*>(rom.data()), rom.size());

  std::string log;
  ASSERT_EQ(romrun({"--frames", "1", "--wram-out", wram, rom_path}, &log), 0) << log;
  std::ifstream in(wram, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(bytes.size(), 128u * 1024);
  EXPECT_EQ(bytes[0x10], 1) << "the S-CPU got past the wait";
  EXPECT_EQ(log.find("timed out"), std::string::npos) << log;
  unlink(rom_path.c_str());
  unlink(wram.c_str());
}

}  // namespace
