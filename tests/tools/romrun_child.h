// Runs the built romrun program as a child process, with scratch files in the
// test's temporary folder.
#pragma once
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace romrun_child {

struct Outcome {
  int code = -1;  // exit code; -1 when the child did not exit normally
  std::string out, err;
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string scratch(const std::string& name) {
  return testing::TempDir() + "romrun_" + std::to_string(getpid()) + "_" + name;
}

// Runs `program` (a built tool) with `args`; a run still going after
// `seconds` is ended and fails.
inline Outcome run_program(const char* program, const std::vector<std::string>& args, unsigned seconds = 120) {
  const std::string out = scratch("stdout"), err = scratch("stderr");
  pid_t pid = fork();
  if (pid == 0) {
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(127);
    alarm(seconds);  // a run that hangs fails instead of holding up the suite
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  Outcome r;
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.code = WEXITSTATUS(status);
  r.out = slurp(out);
  r.err = slurp(err);
  unlink(out.c_str());
  unlink(err.c_str());
  return r;
}

inline Outcome run(const std::vector<std::string>& args, unsigned seconds = 120) {
  return run_program(GORVASH_ROMRUN_PATH, args, seconds);
}

inline std::string write_image(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = scratch(name);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return path;
}

// Runs `image` for `frames` frames and returns its 128 KiB of work RAM (empty
// when the run failed).
// `driver` empty: romrun's default.
inline std::string work_ram_after(const std::vector<uint8_t>& image, int frames, const std::string& name,
                                  const std::string& driver = "") {
  const std::string rom = write_image(name + ".sfc", image), wram = scratch(name + "_wram.bin");
  std::vector<std::string> args{"--frames", std::to_string(frames), "--wram-out", wram, rom};
  if (!driver.empty()) args.insert(args.begin(), {"--driver", driver});
  Outcome r = run(args);
  EXPECT_EQ(r.code, 0) << r.err;
  std::string bytes = slurp(wram);
  unlink(rom.c_str());
  unlink(wram.c_str());
  return bytes.size() == 128u * 1024 ? bytes : std::string();
}

}  // namespace romrun_child
