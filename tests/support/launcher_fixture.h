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
  // Builds the model from the host and settings as they stand, on `image` as
  // it stands: the start's look into rom.cfg (in the working folder and beside
  // this program, where the game's own tests leave one) is kept out by the
  // host's image lock, which the model then holds as the host gave it.
  LauncherModel& init(const char* image = nullptr) {
    launcher_model_release(model_.get());
    OstrelLauncherCHost host = host_;
    host.image_locked = 1;
    launcher_model_init(model_.get(), &settings_, &host, image);
    model_->host.image_locked = host_.image_locked != 0;
    model_->image_locked = host_.image_locked != 0;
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
