// A mods root in a scratch folder for the mod core's tests, with a context
// active on the test's thread and small manifest builders.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "modcore/text/model.h"

namespace mod_root {

namespace fs = std::filesystem;

// Sixty-four lower-case hex digits; kOtherSha differs in its first digit alone, so it has the
// right form and still names another ROM.
inline const std::string kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
inline const std::string kOtherSha = "f123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Package head with one target (game "gorvash" and `sha`); `body` follows.
inline std::string manifest(const std::string& id, const std::string& version, const std::string& body,
                            const std::string& sha = kSha) {
  // The text ends inside the open [[target]] table, so `body` has to begin with a section header
  // or its keys would land in the target. Arguments are pasted in without escaping.
  return "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + id +
         "\"\n[[target]]\ngame_id = \"gorvash\"\nrom_sha256 = \"" + sha + "\"\n" + body;
}

inline std::string feature(const std::string& id, const std::string& keys = "default_enabled = true\n") {
  return "[[feature]]\nid = \"" + id + "\"\nname = \"" + id + "\"\n" + keys;
}

inline std::string plugin(const std::string& feature_id, const std::string& id) {
  return "[[plugin]]\nfeature = \"" + feature_id + "\"\nid = \"" + id + "\"\n";
}

class ModRoot : public testing::Test {
 protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::path(testing::TempDir()) /
            ("modcore_" + std::string(info->test_suite_name()) + "_" + info->name() + "_" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    // A failed test leaves its folder on disk; SetUp clears the path again if a later run gets the
    // same name and process id.
    if (!HasFailure()) fs::remove_all(root_);
  }

  fs::path write(const std::string& relative, const std::string& text) {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  fs::path install(const std::string& id, const std::string& version, const std::string& body,
                   const std::string& sha = kSha) {
    return write("packages/" + id + "/" + version + "/manifest.toml", manifest(id, version, body, sha))
        .parent_path();
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  fs::path root_;
  // `active_` points at `rt_` and must stay declared after it: members are destroyed in reverse,
  // so the scope ends while the runtime still exists.
  OstrelMod::Runtime rt_;
  OstrelMod::ActiveRuntimeScope active_{&rt_};
};

}  // namespace mod_root
