// Reading a manifest of 100,000 tables (target under 1 s): features, plugin
// claims on features far back, options and resources spread over all
// features, so every id lookup and duplicate check runs at full size.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "modcore/text/manifest.h"

namespace {

std::string MakeManifest() {
  std::string text =
      "format_version = 1\nid = \"bench.many\"\nversion = \"1.0.0\"\nname = \"Many\"\n"
      "[[target]]\ngame_id = \"gorvash\"\n"
      "rom_sha256 = \"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\"\n";
  const int features = 40000, others = 20000;
  for (int i = 0; i < features; ++i) text += "[[feature]]\nid=\"f" + std::to_string(i) + "\"\nname=\"x\"\n";
  for (int i = 0; i < others; ++i) {
    const std::string f = "\"f" + std::to_string(i * 7919 % features) + "\"\n";
    const std::string id = "\"" + std::to_string(i) + "\"\n";
    text += "[[plugin]]\nfeature=" + f + "id=\"p" + std::to_string(i) + "\"\n";
    text += "[[option]]\nfeature=" + f + "id=" + id + "label=\"x\"\n";
    text += "[[resource]]\nfeature=" + f + "id=" + id + "label=\"x\"\n";
  }
  return text;
}

void BM_ReadManifest100kTables(benchmark::State& state) {
  const std::string path = "/tmp/bench_manifest_" + std::to_string(getpid()) + ".toml";
  const std::string text = MakeManifest();
  std::ofstream(path, std::ios::binary) << text;
  for (auto _ : state) {
    OstrelMod::Package package;
    std::string error;
    if (!OstrelMod::read_manifest(path, package, &error)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(package.features.size());
  }
  state.counters["bytes"] = double(text.size());
  remove(path.c_str());
}
BENCHMARK(BM_ReadManifest100kTables)->Unit(benchmark::kMillisecond);

}  // namespace
