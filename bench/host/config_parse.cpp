// Reading a large config.ini: the built-in default text followed by player
// sections, comments and launcher keys up to 1 MiB, read from disk whole.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "host/config/config.h"
#include "host/input/command_maps.h"

namespace {

std::string MakeConfig(size_t size) {
  std::string text = DefaultConfigIni();
  for (int block = 0; text.size() < size; ++block) {
    text += "\n# Settings block " + std::to_string(block) + ", kept by the player\n";
    text += "[Graphics]\nWindowScale = 3\nVSync = adaptive\nRenderer = auto   # any renderer\nWindowSize = 640x480\n";
    text += "Mode7Scale = 8\nDisplayAspect = 8:7\nShader = shaders/crt-easymode.glslp\n";
    text += "[Sound]\nVolume = 80\nAudioFreq = 48000\n";
    text += "[Controller]\nSourceP1 = 1\nDeadzoneP1 = 12\nGuidP1 = 030000005e0400008e02000014010000 ; pad\n";
    text += "Action1Key = 40\nLauncherTheme = dark\n";
    text += "[Controller.1]\nName = Wireless pad\nMapping = a:b0,b:b1,x:b2,y:b3\n";
    text += "[Rewind]\nEnabled = 1\nDepth = 120\n";
  }
  return text;
}

void BM_ParseConfig1MiB(benchmark::State& state) {
  const std::string path = "/tmp/bench_config_" + std::to_string(getpid()) + ".ini";
  const std::string text = MakeConfig(size_t(1) << 20);
  std::ofstream(path, std::ios::binary) << text;
  for (auto _ : state) {
    // Each pass starts from empty maps, as one start-up does.
    KeyMapClear();
    GamepadMapClear();
    ParseConfigFile(path.c_str());
    benchmark::DoNotOptimize(g_config.volume);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  remove(path.c_str());
}
BENCHMARK(BM_ParseConfig1MiB)->Unit(benchmark::kMillisecond);

}  // namespace
