// One Mods-page frame of rows from the runtime's table: 50 packages, each
// with 10 features, 5 options and 3 ROM resources whose digests are kept
// (target under 2 ms); and one resource row of a 64 MiB ROM hashed once
// (target under 10 us a row).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/hashes.h"
#include "mods/mod_provider.h"
#include "mods/runtime/catalog.h"
#include "mods/runtime/provider.h"

namespace {

// Writes a catalog under /tmp, starts the mod runtime on it, gives the features in its selection a
// ROM path, and then times calls made through the provider table. The catalog must be built before
// the first provider call, because both benchmarks read the runtime state it sets up. Writing,
// starting and the first validation happen outside the timed loops. The same target digest goes
// into each manifest and into the initialize call, so the two agree.
const char kTarget[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::string hex(const uint8_t sum[32]) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  // The high digit comes first: a byte 0xA5 gives kHex[10] and kHex[5], "a5". The 32 bytes make 64
  // lowercase characters.
  for (int i = 0; i < 32; ++i) text += std::string{kHex[sum[i] >> 4], kHex[sum[i] & 15]};
  return text;
}

// A catalog of `packages` packages, each with `features` features, 5 choice
// options and `resources` ROM resources (on its first features) on one file
// of `rom_size` bytes.
std::filesystem::path make_catalog(const char* name, int packages, int features, int resources, size_t rom_size,
                                   benchmark::State& state) {
  // The process id keeps two runs at the same time out of each other's folder.
  const std::filesystem::path root = std::string("/tmp/bench_") + name + "_" + std::to_string(getpid());
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  const std::string rom(rom_size, 'r');
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // runtime reads it.
  std::ofstream(root / "rom.sfc", std::ios::binary) << rom;
  uint8_t sum[32];
  sha256_compute(rom.data(), rom.size(), sum);
  const std::string digest = hex(sum);
  for (int p = 0; p < packages; ++p) {
    const std::string id = "bench.p" + std::to_string(p);
    std::string text = "format_version = 1\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"Package\"\n" +
                       "[[target]]\ngame_id = \"g\"\nrom_sha256 = \"" + kTarget + "\"\n";
    for (int f = 0; f < features; ++f) {
      const std::string feature = "f" + std::to_string(f);
      text += "[[feature]]\nid = \"" + feature + "\"\nname = \"Feature\"\ndefault_enabled = true\n";
      // f0 stands alone and each later feature needs f0 of its own package, such as bench.p3/f0.
      if (f) text += "requires = \"" + id + "/f0\"\n";
    }
    // The remainder spreads the options: with 10 features, o0 to o4 go to f0 to f4 and the rest
    // have none; with one feature all five go to f0. `features` must not be 0, as it is the
    // divisor.
    for (int o = 0; o < 5; ++o)
      text += "[[option]]\nfeature = \"f" + std::to_string(o % features) + "\"\nid = \"o" + std::to_string(o) +
              "\"\nlabel = \"O\"\ntype = \"choice\"\ndefault = \"a\"\n" +
              "[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n[[option.choice]]\nvalue = \"b\"\nlabel = \"B\"\n";
    for (int r = 0; r < resources; ++r)
      text += "[[resource]]\nfeature = \"f" + std::to_string(r % features) + "\"\nid = \"r" + std::to_string(r) +
              "\"\nlabel = \"R\"\nnormalized_sha256 = \"" + digest + "\"\n";
    const std::filesystem::path folder = root / "packages" / id / "1.0.0";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "manifest.toml") << text;
  }
  std::string error;
  if (!Varlune::mod_runtime_initialize(root, "g", kTarget, &error)) state.SkipWithError(error.c_str());
  // The references change the runtime's own selection. Only features already in it are visited, so
  // this follows the start, and it comes before the refresh, which needs the paths. Every feature
  // gets all the names, even those whose resource belongs to another feature.
  for (auto& [id, selection] : Varlune::state().selection)
    for (auto& [feature, chosen] : selection.features)
      for (int r = 0; r < resources; ++r) chosen.resources["r" + std::to_string(r)] = (root / "rom.sfc").string();
  Varlune::refresh_validation();  // the digest is kept from here on
  if (!Varlune::state().validation.ok) state.SkipWithError(Varlune::state().validation.diagnostics[0].message.c_str());
  return root;
}

// Every row the Mods page asks for in one frame, as many as the counts say.
void mods_page_frame(const OstrelLauncherCModProvider& p) {
  // These rows are reused: each call overwrites the last result, and the ids in a row are the
  // arguments of the calls nested below it.
  OstrelLauncherCModPackage package;
  OstrelLauncherCModVersion version;
  OstrelLauncherCModFeature feature;
  OstrelLauncherCModOption option;
  OstrelLauncherCModChoice choice;
  OstrelLauncherCModResource resource;
  OstrelLauncherCModDiagnostic diagnostic;
  const int packages = p.package_count(p.user_data);
  for (int i = 0; i < packages; ++i) {
    p.package_get(p.user_data, i, &package);
    const int versions = p.version_count(p.user_data, package.id);
    for (int v = 0; v < versions; ++v) p.version_get(p.user_data, package.id, v, &version);
  }
  const int features = p.feature_count(p.user_data);
  for (int i = 0; i < features; ++i) {
    p.feature_get(p.user_data, i, &feature);
    // option_count and both ids come from the feature_get above, so that call has to stay first.
    for (int o = 0; o < feature.option_count; ++o) {
      p.feature_option_get(p.user_data, feature.package_id, feature.feature_id, o, &option);
      for (int c = 0; c < option.choice_count; ++c)
        p.feature_choice_get(p.user_data, feature.package_id, feature.feature_id, option.id, c, &choice);
    }
    const int resources = p.resource_count(p.user_data, feature.package_id, feature.feature_id);
    for (int r = 0; r < resources; ++r)
      p.resource_get(p.user_data, feature.package_id, feature.feature_id, r, &resource);
    const int diagnostics = p.diagnostic_count(p.user_data, feature.package_id, feature.feature_id);
    for (int d = 0; d < diagnostics; ++d)
      p.diagnostic_get(p.user_data, feature.package_id, feature.feature_id, d, &diagnostic);
  }
  benchmark::DoNotOptimize(resource);
}

// The manifests hold 500 features, 250 options with two choices each, and 150 resources, which all
// share one 32 KiB ROM.
void BM_ModsPageFrame50x10(benchmark::State& state) {
  const std::filesystem::path root = make_catalog("mods_page", 50, 10, 3, 0x8000, state);
  mods_page_frame(Varlune::provider);  // warm
  for (auto _ : state) mods_page_frame(Varlune::provider);
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_ModsPageFrame50x10)->Unit(benchmark::kMillisecond);

void BM_RomResourceRow64MiB(benchmark::State& state) {
  const std::filesystem::path root = make_catalog("rom_row", 1, 1, 1, size_t(64) << 20, state);
  const OstrelLauncherCModProvider& p = Varlune::provider;
  OstrelLauncherCModResource row;
  for (auto _ : state) {
    // The names are those make_catalog writes for its first package and feature, and index 0 is
    // the only resource there.
    p.resource_get(p.user_data, "bench.p0", "f0", 0, &row);
    benchmark::DoNotOptimize(row);
  }
  // Only the loop fills the row, so this judges the last one read. The std::string makes it a
  // comparison of text and not of addresses.
  if (std::string(row.status) != "ROM verified") state.SkipWithError(row.status);
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_RomResourceRow64MiB)->Unit(benchmark::kMicrosecond);

}  // namespace
