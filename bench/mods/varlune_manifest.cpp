// Judging a manifest of 100,000 sections within the 4 MiB limit (target under
// 1 s): plugin claims on features far back, options, resources, patches and
// variants spread over all features, so every id lookup and duplicate check
// runs at full size.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "mods/runtime/catalog.h"
#include "mods/runtime/manifest.h"

namespace {

// With `enabled`, every feature is on and needs the one before it, so that
// the start's check looks up a requirement, options and resources for each.
std::string MakeManifest(int features, int each, bool enabled) {
  std::string text =
      "format_version = 1\nid = \"bench.many\"\nversion = \"1.0.0\"\nname = \"Many\"\n"
      "[[target]]\ngame_id = \"gorvash-usa\"\n"
      "rom_sha256 = \"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\"\n";
  for (int i = 0; i < features; ++i) {
    text += "[[feature]]\nid=\"f" + std::to_string(i) + "\"\nname=\"x\"\n";
    if (enabled) text += "default_enabled=true\nrequires=\"bench.many/f" + std::to_string(i ? i - 1 : 0) + "\"\n";
  }
  for (int i = 0; i < each; ++i) {
    const std::string f = "feature=\"f" + std::to_string(i * 7919 % features) + "\"\n";
    const std::string n = std::to_string(i);
    text += "[[plugin]]\n" + f + "id=\"p" + n + "\"\n";
    text += "[[option]]\n" + f + "id=\"o" + n + "\"\nlabel=\"x\"\n";
    text += "[[resource]]\n" + f + "id=\"r" + n + "\"\nlabel=\"x\"\n" + (enabled ? "required=false\n" : "");
    text += "[[patch]]\n" + f + "id=\"q" + n + "\"\nfile=\"x\"\n";
    text += "[[variant]]\n" + f + "id=\"v" + n + "\"\nmodule=\"m\"\nsource_rom=\"r" + n + "\"\npatch=\"q" + n + "\"\n";
  }
  return text;
}

void BM_VarluneManifest100kSections(benchmark::State& state) {
  const std::string path = "/tmp/bench_varlune_manifest_" + std::to_string(getpid()) + ".toml";
  const std::string text = MakeManifest(60000, 8000, false);  // 60,000 + 5 x 8,000 sections
  if (text.size() > Varlune::kManifestMaxBytes) state.SkipWithError("the manifest grew past 4 MiB");
  std::ofstream(path, std::ios::binary) << text;
  // The deprecation line of [[patch]] goes to standard error once per read.
  for (auto _ : state) {
    Varlune::Package package;
    std::string error;
    if (!Varlune::read_manifest(path, package, &error)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(package.variants.size());
  }
  state.counters["bytes"] = double(text.size());
  unlink(path.c_str());
}
BENCHMARK(BM_VarluneManifest100kSections)->Unit(benchmark::kMillisecond);

// The start on a root holding a package of 55,000 sections with every
// feature on: the scan, the check of 30,000 enabled features (each with a
// requirement, options and resources to look up) and the published variants.
void BM_VarluneStart55kSections(benchmark::State& state) {
  const std::filesystem::path root = "/tmp/bench_varlune_root_" + std::to_string(getpid());
  const std::filesystem::path folder = root / "packages/bench.many/1.0.0";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "manifest.toml", std::ios::binary) << MakeManifest(30000, 5000, true);
  for (int i = 0; i < 5000; ++i) Varlune::registered_plugins()["p" + std::to_string(i)] = {[] {}, false};
  for (auto _ : state) {
    std::string error;
    if (!Varlune::mod_runtime_initialize(root, "gorvash-usa",
                                         "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", &error))
      state.SkipWithError(error.c_str());
    if (!Varlune::state().validation.ok) state.SkipWithError("the check found something");
  }
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_VarluneStart55kSections)->Unit(benchmark::kMillisecond);

// The start on one enabled feature with 60,000 required resources that share
// one key no selection has a path for: each is found unselected.
void BM_VarluneStartSharedKeyUnset(benchmark::State& state) {
  const std::filesystem::path root = "/tmp/bench_varlune_shared_" + std::to_string(getpid());
  const std::filesystem::path folder = root / "packages/bench.many/1.0.0";
  std::filesystem::create_directories(folder);
  std::string text = MakeManifest(1, 0, true);
  for (int i = 0; i < 60000; ++i)
    text += "[[resource]]\nfeature=\"f0\"\nid=\"r" + std::to_string(i) + "\"\nlabel=\"x\"\nshared_key=\"k\"\n";
  std::ofstream(folder / "manifest.toml", std::ios::binary) << text;
  for (auto _ : state) {
    std::string error;
    if (!Varlune::mod_runtime_initialize(root, "gorvash-usa",
                                         "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", &error))
      state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(Varlune::state().validation.diagnostics.size());
  }
  state.counters["bytes"] = double(text.size());
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_VarluneStartSharedKeyUnset)->Unit(benchmark::kMillisecond);

}  // namespace
