// Runs the game's executable from a folder of its own (a hard link), so that
// its config.ini, logs and saves stay there. Every run stops after one frame
// unless the test says otherwise.
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace desktop_test {

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

inline std::vector<std::string> list(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct Outcome {
  pid_t pid = 0;
  int code = -1;
  std::string out, err;
};

// A folder with exe/ (the program) and cwd/ (where it is started).
class Desktop : public testing::Test {
 protected:
  void SetUp() override {
    root_ = testing::TempDir() + "desktop_" + std::to_string(getpid()) + "/";
    ASSERT_EQ(system(("rm -rf '" + root_ + "'").c_str()), 0);
    exe_dir_ = root_ + "exe/";
    cwd_ = root_ + "cwd/";
    ASSERT_EQ(mkdir(root_.c_str(), 0777), 0);
    ASSERT_EQ(mkdir(exe_dir_.c_str(), 0777), 0);
    ASSERT_EQ(mkdir(cwd_.c_str(), 0777), 0);
    exe_ = exe_dir_ + "gorvash";
    place_program(GORVASH_EXE_PATH);
  }

  // For a test of images other than the game's: the game without mods under
  // the same name (with mods the commit refuses every image but the target).
  void use_game_without_mods() {
    unlink(exe_.c_str());
    place_program(GORVASH_WITHOUT_MODS_EXE_PATH);
  }

  void place_program(const std::string& program) {
    if (link(program.c_str(), exe_.c_str()) != 0) {
      ASSERT_EQ(system(("cp '" + program + "' '" + exe_ + "'").c_str()), 0);
    }
  }
  void TearDown() override {
    if (!HasFailure()) system(("rm -rf '" + root_ + "'").c_str());
  }

  // An environment value of kUnset removes the variable; `child` runs in the
  // child just before the program starts.
  static constexpr const char* kUnset = "\x01unset";
  // A non-empty `wrapper` starts the program through it (wrapper..., the
  // program's full path, args...).
  Outcome run(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env = {},
              const std::string& program = "", const std::function<void()>& child = {},
              const std::vector<std::string>& wrapper = {}) {
    const std::string out = root_ + "stdout", err = root_ + "stderr";
    Outcome r;
    r.pid = fork();
    if (r.pid == 0) {
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(cwd_.c_str()) != 0) _exit(120);
      setenv("SDL_VIDEODRIVER", "dummy", 1);
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      unsetenv("VARLUNE_LOG_CONSOLE");
      unsetenv("VARLUNE_NO_LAUNCHER");
      unsetenv("VARLUNE_CAPTURE_OUT");
      unsetenv("VARLUNE_CAPTURE_WAV");
      // No dialog or message box may wait for a click.
      unsetenv("DISPLAY");
      unsetenv("WAYLAND_DISPLAY");
      setenv("VARLUNE_RUN_FRAMES", "1", 1);
      for (const auto& [key, value] : env) {
        if (value == kUnset) {
          unsetenv(key.c_str());
        } else {
          setenv(key.c_str(), value.c_str(), 1);
        }
      }
      if (child) child();
      std::vector<char*> argv;
      for (const std::string& w : wrapper) argv.push_back(const_cast<char*>(w.c_str()));
      if (!wrapper.empty()) argv.push_back(const_cast<char*>(exe_.c_str()));
      if (wrapper.empty()) argv.push_back(const_cast<char*>(program.empty() ? "../exe/gorvash" : program.c_str()));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      if (wrapper.empty()) {
        execv(exe_.c_str(), argv.data());
      } else {
        execvp(argv[0], argv.data());
      }
      _exit(127);
    }
    int status = 0;
    if (r.pid > 0 && waitpid(r.pid, &status, 0) == r.pid && WIFEXITED(status)) r.code = WEXITSTATUS(status);
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
  }

  // The program on a new X server (xvfb-run -a, `server_args` for Xvfb). The
  // code is the program's own: xvfb-run sometimes fails to clean up its
  // folder after a short run and then ends with 5.
  Outcome run_on_x(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env,
                   const std::string& server_args) {
    const std::string code_file = root_ + "x_exit_code";
    unlink(code_file.c_str());
    Outcome r = run(args, env, "", {},
                    {"xvfb-run", "-a", "-s", server_args, "sh", "-c",
                     "\"$0\" \"$@\"; c=$?; echo $c > '" + code_file + "'; exit $c"});
    const std::string code = slurp(code_file);
    if (!code.empty()) r.code = atoi(code.c_str());
    return r;
  }

  std::string log_of(const std::string& folder, pid_t pid) {
    std::string suffix = "-" + std::to_string(pid) + ".log";
    for (const std::string& name : list(folder))
      if (name.ends_with(suffix)) return slurp(folder + name);
    return "(no log in " + folder + ")";
  }

  std::string root_, exe_dir_, cwd_, exe_;
};

inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace desktop_test
