// A project tree for the generate-and-rebuild host's tests: t/ with the
// generator script and the root marker, the running program taken to be
// t/dist/gorvash, and every variable the host or the toolchain reads or sets
// put back after each test.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/model/setup/codegen_host.h"
#include "launcher/model/setup/codegen_state.h"
#include "launcher/model/setup/toolchain.h"
#include "platform/process.h"
#include "support/config_files.h"

namespace setup_test {

using config_test::has;

class Tree : public config_test::Files {
 protected:
  void SetUp() override {
    Files::SetUp();
    static const char* const kVariables[] = {
        "PATH", "HOME", "XDG_DATA_HOME", "LOCALAPPDATA", "FENNICK_TOOLCHAIN_CACHE", "FENNICK_DATA_HOME",
        "FENNICK_TOOLCHAIN_DIR", "CMAKE", "PYTHON", "CC", "CXX", "SDL3_DIR", "SDL2_DIR", "ZLIB_ROOT",
        "PYTHONNOUSERSITE", "VARLUNE_PROJECT_ROOT", "VARLUNE_BUILD_DIR", "VARLUNE_NO_HANDOFF",
        "VARLUNE_SETUP_HANDOFF", "VARLUNE_FORCE_SETUP"};
    for (const char* name : kVariables) {
      const char* value = getenv(name);
      saved_.push_back({name, value ? value : "", value != nullptr});
      unsetenv(name);
    }
    setenv("PATH", "/usr/bin:/bin", 1);
    setenv("HOME", (dir_ + "home").c_str(), 1);
    setenv("FENNICK_TOOLCHAIN_CACHE", (dir_ + "cache").c_str(), 1);
    varlune_codegen_host_reset();
    codegen_toolchain_set_settings(nullptr);
    root_ = dir_ + "t";
    make_file("t/varlune/varlune_cli.py", "print('stub')\n");
    make_file("t/ostrel/bank00.cfg", "bank 0\n");
    make_file("t/dist/gorvash", "#!/bin/sh\n", 0755);
    varlune_codegen_host_set_exe_path((root_ + "/dist/gorvash").c_str());
    cfg_.display_name = "Gorvash";
    cfg_.cmake_target = "gorvash";
    cfg_.exe_basename = "gorvash";
  }

  void TearDown() override {
    varlune_codegen_host_reset();
    codegen_toolchain_set_settings(nullptr);
    for (const Saved& s : saved_) {
      if (s.present) {
        setenv(s.name.c_str(), s.value.c_str(), 1);
      } else {
        unsetenv(s.name.c_str());
      }
    }
    Files::TearDown();
  }

  // Writes `rel` below the scratch folder, making the folders above it.
  std::string make_file(const std::string& rel, const std::string& text, mode_t mode = 0644) {
    const std::string path = dir_ + rel;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    write(rel, text);
    chmod(path.c_str(), mode);
    return path;
  }

  // Waits for a child this process started and gives its exit code.
  static int wait_for(pid_t pid) {
    int code = -1;
    EXPECT_EQ(platform_wait(pid, -1, &code), 1);
    return code;
  }

  struct Saved {
    std::string name;
    std::string value;
    bool present;
  };
  std::vector<Saved> saved_;
  std::string root_;
  VarluneCodegenHostConfig cfg_ = {};
  OstrelLauncherCHost host_ = {};
};

}  // namespace setup_test
