// Mod package archives at full size: exporting a 64 MiB package of 1,000
// files with its digest (target under 0.5 s), our inflater on zlib's default
// stream (target 150 MB/s or more) and listing an archive of 4,096 entries
// (target under 2 ms).
#include "mods/exchange/package_archive.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mods/runtime/catalog.h"
#include "base/zip.h"
#include "support/zip_builder.h"

namespace {

namespace fs = std::filesystem;

// Text and binary runs of the kind packages carry: repeats near and far,
// and noise that does not compress.
std::string PackageBytes(size_t size, uint32_t seed) {
  std::string s;
  // The last append can run past size by less than one text line, at most 25 bytes, so the spare
  // 64 avoid a reallocation before the resize trims the excess.
  s.reserve(size + 64);
  uint32_t x = seed;
  while (s.size() < size) {
    x = x * 1103515245u + 12345u;
    // Three of four values of these two bits give a text line, the fourth 16 bytes of noise.
    // Higher bits are used because the lowest bits of such a generator repeat after a few steps.
    if ((x >> 16) % 4 != 0) {
      s += "palette entry " + std::to_string((x >> 8) % 251) + " = " + std::to_string(x % 4093) + "\n";
    } else {
      for (int i = 0; i < 16; ++i) {
        x = x * 1103515245u + 12345u;
        s.push_back(char(x >> 24));
      }
    }
  }
  s.resize(size);
  return s;
}

void BM_ExportAndDigest64MiBIn1000Files(benchmark::State& state) {
  // The process id keeps runs at the same time out of each other's folder.
  const fs::path root = fs::temp_directory_path() / ("bench_package_archive_" + std::to_string(getpid()));
  fs::remove_all(root);
  const fs::path folder = root / "packages" / "bench.big" / "1.0.0";
  fs::create_directories(folder);
  std::ofstream(folder / "manifest.toml")
      << "format_version = 1\nid = \"bench.big\"\nversion = \"1.0.0\"\nname = \"Big\"\n[[target]]\n"
         "game_id = \"gorvash-usa\"\nrom_sha256 = \""
      << std::string(64, 'a') << "\"\n[[feature]]\nid = \"main\"\nname = \"Main\"\n";
  // 67,176 bytes each, 40 short of 64 MiB over the 999 files; the manifest is the thousandth file.
  const size_t each = (size_t(64) << 20) / 999;
  for (int i = 0; i < 999; ++i) {
    const fs::path file = folder / ("dir" + std::to_string(i % 10)) / ("f" + std::to_string(i) + ".bin");
    fs::create_directories(file.parent_path());
    // A seed for each file keeps the contents different. The temporary stream closes at the end of
    // the statement, so the file is written out before the export reads it.
    std::ofstream(file, std::ios::binary) << PackageBytes(each, uint32_t(i + 1));
  }
  std::string error;
  // Has to come before the export, with the same game id and ROM digest as the manifest's target.
  if (!Varlune::mod_runtime_initialize(root, "gorvash-usa", std::string(64, 'a'), &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  int64_t bytes = 0;
  for (auto _ : state) {
    uint8_t* blob = nullptr;
    int32_t size = 0;
    char digest[65], message[256];
    if (!snes_mod_runtime_export_package_c("bench.big", "1.0.0", &blob, &size, digest, sizeof digest, message,
                                           sizeof message)) {
      state.SkipWithError(message);
      // SkipWithError does not leave a loop that is already running, hence the break.
      break;
    }
    benchmark::DoNotOptimize(digest);
    // Adds up the size of the exported archive, so the reported rate is in archive bytes, not in
    // bytes read from the package.
    bytes += size;
    snes_mod_runtime_free_blob_c(blob);
  }
  state.SetBytesProcessed(bytes);
  fs::remove_all(root);
}
// Wall-clock time, so that waiting for the disk counts as well.
BENCHMARK(BM_ExportAndDigest64MiBIn1000Files)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Inflate(benchmark::State& state) {
  const std::string data = PackageBytes(size_t(16) << 20, 7);
  const std::string packed = zip_builder::deflate_raw(data, 6);
  // Exactly the unpacked size; the check on produced below catches a stream that ends early.
  std::vector<uint8_t> out(data.size());
  for (auto _ : state) {
    size_t produced = 0;
    if (!ostrel::mods::inflate(reinterpret_cast<const uint8_t*>(packed.data()), packed.size(), out.data(), out.size(),
                               &produced) ||
        produced != data.size()) {
      state.SkipWithError("inflate failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  // The rate counts unpacked bytes, 16 MiB for each iteration.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_Inflate)->Unit(benchmark::kMillisecond);

void BM_ParseZip4096Entries(benchmark::State& state) {
  zip_builder::Archive archive;
  // 64 folders of 64 entries each, with only 32 stored bytes apiece, so the listing outweighs the
  // contents.
  for (int i = 0; i < 4096; ++i)
    archive.entries.push_back(zip_builder::stored(
        "assets/set" + std::to_string(i % 64) + "/Sprite_" + std::to_string(i) + ".bin", std::string(32, char(i))));
  const std::string bytes = archive.bytes();
  for (auto _ : state) {
    std::vector<ostrel::mods::ZipEntry> entries;
    if (!ostrel::mods::parse_zip(bytes, entries)) {
      state.SkipWithError("parse failed");
      break;
    }
    benchmark::DoNotOptimize(entries.data());
  }
}
BENCHMARK(BM_ParseZip4096Entries)->Unit(benchmark::kMicrosecond);

}  // namespace
