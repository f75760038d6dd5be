// A scratch folder first on PATH, in which a test places stand-ins for the
// desktop's dialog helpers (zenity, kdialog): small scripts that write their
// arguments one a line to "args" and then answer as the test says. A display
// is named so that the dialogs are asked for; the real PATH and display come
// back afterwards.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace fake_dialog {

class Helpers : public testing::Test {
 protected:
  void SetUp() override {
    const char* path = getenv("PATH");
    path_ = path ? path : "/usr/bin:/bin";
    const char* display = getenv("DISPLAY");
    display_ = display ? display : "";
    dir_ = testing::TempDir() + "fake_dialog_" + std::to_string(getpid()) + "/";
    ASSERT_EQ(system(("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'").c_str()), 0);
    // Only the stand-ins: a helper installed on the machine never answers.
    setenv("PATH", dir_.c_str(), 1);
    setenv("DISPLAY", ":77", 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
  }
  void TearDown() override {
    setenv("PATH", path_.c_str(), 1);
    if (display_.empty())
      unsetenv("DISPLAY");
    else
      setenv("DISPLAY", display_.c_str(), 1);
    if (!HasFailure()) system(("rm -rf '" + dir_ + "'").c_str());
  }

  // `name` on the PATH: records its arguments, then runs the shell `body`
  // (with the system's own PATH).
  void fake(const std::string& name, const std::string& body) {
    const std::string path = dir_ + name;
    std::ofstream(path) << "#!/bin/sh\nPATH=/usr/bin:/bin\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << dir_ << "args'\n"
                        << body << "\n";
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  }
  std::string args() {
    std::ifstream in(dir_ + "args");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool started() {
    struct stat st;
    return stat((dir_ + "args").c_str(), &st) == 0;
  }

  std::string dir_, path_, display_;
};

}  // namespace fake_dialog
