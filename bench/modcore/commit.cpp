// Commit of a mod context whose one enabled package holds 1,000 files of
// 64 MiB together (target under 0.5 s): ROM digest, validation, the folder
// walk and the digest of every file, and state.toml written and flushed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "modcore/store/state.h"

namespace {

namespace fs = std::filesystem;

void BM_Commit1000Files64MiB(benchmark::State& state) {
  const fs::path root = "/tmp/bench_modcore_commit_" + std::to_string(getpid());
  fs::remove_all(root);
  const fs::path package = root / "packages/bench.big/1.0.0";
  fs::create_directories(package / "data");
  const fs::path rom = root / "game.sfc";
  std::ofstream(rom, std::ios::binary) << std::string(4 << 20, 'r');  // a 4 MiB image
  std::string rom_sha;
  OstrelMod::sha256_file(rom, rom_sha, nullptr);
  std::ofstream(package / "manifest.toml", std::ios::binary)
      << "format_version = 1\nid = \"bench.big\"\nversion = \"1.0.0\"\nname = \"Big\"\n"
         "[[target]]\ngame_id = \"gorvash\"\nrom_sha256 = \"" + rom_sha + "\"\n"
         "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n";
  std::string block((64 << 20) / 999, '\0');
  for (int i = 0; i < 999; ++i) {
    for (size_t j = 0; j < block.size(); j += 64) block[j] = static_cast<char>(i + j);
    std::ofstream(package / "data" / (std::to_string(i) + ".bin"), std::ios::binary) << block;
  }
  sync();  // the commit's own flush should not pay for writing the package
  OstrelMod::Runtime rt;
  OstrelMod::ActiveRuntimeScope active(&rt);
  std::string error;
  if (!OstrelMod::mod_runtime_initialize(root, "gorvash", rom_sha, &error)) state.SkipWithError(error.c_str());
  for (auto _ : state) {
    if (!OstrelMod::mod_runtime_commit(rom, &error)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(rt.identity[0]);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * (999 * int64_t(block.size()) + (4 << 20)));
  fs::remove_all(root);
}
BENCHMARK(BM_Commit1000Files64MiB)->Unit(benchmark::kMillisecond);

}  // namespace
