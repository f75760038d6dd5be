// The binding dispatcher and the keyboard profiles as the controller page
// drives them: the labels of 8 SNES players refilled against a 64 KiB
// config.ini (its [GamepadMap] read once per player), and the profile in use
// found among 128 profiles, cold (every file read) and cached.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "launcher/model/input/binds_dispatch.h"
#include "launcher/model/input/input_names.h"
#include "launcher/model/input/kb_profiles.h"
#include "launcher/model/input/keybinds_store.h"

namespace {

const char* name_of(int32_t code) {
  static char names[512][8];
  if (code < 1 || code > 511) return "";
  snprintf(names[code], sizeof(names[code]), "K%d", code);
  return names[code];
}
int32_t code_of(const char* name) { return name[0] == 'K' ? atoi(name + 1) : 0; }
const LauncherInputNames kNames = {name_of, code_of, nullptr, nullptr, nullptr};

// A scratch folder with config.ini, keybinds.ini and a profile folder.
struct Scratch {
  Scratch() {
    char pattern[] = "/tmp/gorvash_binds_XXXXXX";
    dir = mkdtemp(pattern);
    config = dir + "/config.ini";
    keybinds = dir + "/keybinds.ini";
    std::ofstream out(config);
    out << "[General]\n";
    for (int i = 0; out.tellp() < 64 * 1024 - 200; ++i) out << "Key" << i << " = some value of a setting " << i << "\n";
    out << "[GamepadMap]\nControls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n";
  }
  ~Scratch() { system(("rm -rf '" + dir + "'").c_str()); }
  std::string dir, config, keybinds;
};

struct Loaded {
  Loaded() {
    launcher_input_names_install(&kNames);
    setenv("OSTREL_UI_KEYBOARD_PROFILES_DIR", (files.dir + "/profiles").c_str(), 1);
    launcher_model_init(model.get(), nullptr, nullptr, nullptr);
    launcher_binds_load(model.get(), files.config.c_str(), files.keybinds.c_str());
  }
  ~Loaded() {
    launcher_binds_load(nullptr, nullptr, nullptr);
    launcher_input_names_install(nullptr);
  }
  Scratch files;
  std::unique_ptr<LauncherModel> model = std::make_unique<LauncherModel>();
};

void BM_RefillEightSnesPlayers(benchmark::State& state) {
  Loaded l;
  for (auto _ : state) {
    launcher_binds_refresh(l.model.get());
    benchmark::DoNotOptimize(l.model->pad_labels[7][11][0]);
  }
}

// 128 profiles, none of them the player's keys: every file is read.
void BM_ProfileInUse(benchmark::State& state) {
  Loaded l;
  for (int i = 0; i < kKbpListMax; ++i) {
    ostrelui_keybinds_set_button(1, 0, 100 + i);
    launcher_binds_kb_profile_save_as(l.model.get(), 1, ("profile " + std::to_string(i)).c_str(), 0);
  }
  ostrelui_keybinds_set_button(1, 0, 99);
  const bool cold = state.range(0) == 0;
  char name[kKbpNameSize];
  for (auto _ : state) {
    if (cold) ovu_kbp_invalidate();
    benchmark::DoNotOptimize(launcher_binds_kb_profile_in_use(l.model.get(), 1, name, sizeof(name)));
  }
  state.SetLabel(cold ? "cold" : "cached");
}

}  // namespace

BENCHMARK(BM_RefillEightSnesPlayers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProfileInUse)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProfileInUse)->Arg(1)->Unit(benchmark::kNanosecond);
