// A launcher model built from a host record and settings that a test fills,
// in a scratch folder of its own for the game images it writes.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "launcher/model/launcher_model.h"
#include "support/config_files.h"

namespace launcher_test {

class ModelFixture : public config_test::Files {
 protected:
  void TearDown() override {
    launcher_model_release(model_.get());
    config_test::Files::TearDown();
  }
  // Builds the model from the host and settings as they stand.
  LauncherModel& init(const char* image = nullptr) {
    launcher_model_release(model_.get());
    launcher_model_init(model_.get(), &settings_, &host_, image);
    return *model_;
  }
  LauncherModel& m() { return *model_; }

  std::unique_ptr<LauncherModel> model_ = std::make_unique<LauncherModel>();
  OstrelLauncherCHost host_{};
  OstrelLauncherCSettings settings_{};
};

// `size` bytes of a repeatable pattern.
inline std::string pattern_bytes(size_t size, uint32_t seed = 1) {
  std::string bytes(size, '\0');
  uint32_t x = seed;
  for (char& c : bytes) {
    x = x * 1664525u + 1013904223u;
    c = char(x >> 24);
  }
  return bytes;
}

}  // namespace launcher_test
