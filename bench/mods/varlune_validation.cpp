// Checking a selection again after a change in the launcher: 50 packages of
// 10 enabled features, each with a requirement, two distinct choice options
// and a required ROM whose digest is already kept (target under 2 ms).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/hashes.h"
#include "mods/runtime/catalog.h"

namespace {

// Writes 50 packages, starts the runtime on them, points each selected feature's ROM resource at
// one 32 KiB file, and times refresh_validation alone. The manifests and paths are made to pass
// the check, and a diagnostic after the first refresh marks the run as failed. The paths must be
// set between the start and that refresh.
const char kTarget[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::string hex(const uint8_t sum[32]) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  // The shift gives the high digit and the mask the low one, so 0x0F becomes "0f" with its zero
  // kept.
  for (int i = 0; i < 32; ++i) text += std::string{kHex[sum[i] >> 4], kHex[sum[i] & 15]};
  return text;
}

void BM_VarluneRefreshValidation50x10(benchmark::State& state) {
  const std::filesystem::path root = "/tmp/bench_varlune_validation_" + std::to_string(getpid());
  std::filesystem::create_directories(root);
  const std::string rom(0x8000, 'r');
  std::ofstream(root / "rom.sfc", std::ios::binary) << rom;
  uint8_t sum[32];
  sha256_compute(rom.data(), rom.size(), sum);
  const std::string digest = hex(sum);
  for (int p = 0; p < 50; ++p) {
    const std::string id = "bench.p" + std::to_string(p);
    std::string text = "format_version = 1\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"P\"\n" +
                       "[[target]]\ngame_id = \"g\"\nrom_sha256 = \"" + kTarget + "\"\n";
    // The requirements form a chain, f9 on f8 down to f1 on f0. f0 names itself, so that every
    // feature has one to look up.
    for (int f = 0; f < 10; ++f) {
      const std::string feature = "f" + std::to_string(f);
      text += "[[feature]]\nid = \"" + feature + "\"\nname = \"F\"\ndefault_enabled = true\n" +
              "requires = \"" + id + "/f" + std::to_string(f ? f - 1 : 0) + "\"\ndistinct_options = \"a, b\"\n";
      // Each option's default is its own id, so a starts at "a" and b at "b". A shared default
      // would break the distinct_options rule written above.
      for (const char* option : {"a", "b"})
        text += "[[option]]\nfeature = \"" + feature + "\"\nid = \"" + option +
                "\"\nlabel = \"O\"\ntype = \"choice\"\ndefault = \"" + option + "\"\n" +
                "[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n[[option.choice]]\nvalue = \"b\"\nlabel = \"B\"\n";
      text += "[[resource]]\nfeature = \"" + feature + "\"\nid = \"rom\"\nlabel = \"R\"\nnormalized_sha256 = \"" +
              digest + "\"\n";
    }
    const std::filesystem::path folder = root / "packages" / id / "1.0.0";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "manifest.toml") << text;
  }
  std::string error;
  if (!Varlune::mod_runtime_initialize(root, "g", kTarget, &error)) state.SkipWithError(error.c_str());
  // The key must be the resource id written in the manifests, "rom". The 500 features all get the
  // same path.
  for (auto& [id, selection] : Varlune::state().selection)
    for (auto& [feature, chosen] : selection.features) chosen.resources["rom"] = (root / "rom.sfc").string();
  Varlune::refresh_validation();  // the digest is kept from here on
  if (!Varlune::state().validation.ok) state.SkipWithError(Varlune::state().validation.diagnostics[0].message.c_str());
  for (auto _ : state) Varlune::refresh_validation();
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_VarluneRefreshValidation50x10)->Unit(benchmark::kMicrosecond);

}  // namespace
