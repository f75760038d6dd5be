// Identification of a 4 MiB game image as the launcher adopts it: the
// SHA-256, SHA-1 and CRC-32 without the copier header, the catalog, and the
// SNES header description of an image that matches nothing.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "bench/hirom_image.h"
#include "launcher/model/image/rom_identify.h"
#include "rom/rom_identity.h"

namespace {

int32_t describe(void*, const uint8_t* bytes, uint64_t size, char* text, int32_t capacity) {
  return snes_rom_describe_header(bytes, size_t(size), text, size_t(capacity));
}

void BM_IdentifyRom4MiB(benchmark::State& state) {
  const std::vector<uint8_t> image = bench_hirom_image((size_t(4) << 20) + 512, 512);
  static const uint8_t expected[1][32] = {};
  const OstrelLauncherCRomEntry catalog[] = {
      {"Gorvash (USA)", "0000000000000000000000000000000000000000000000000000000000000000", nullptr, "00000000", 1,
       nullptr}};
  OstrelLauncherCHost host{};
  host.game_name = "Gorvash";
  host.expected_sha256 = expected;
  host.expected_sha256_count = 1;
  host.expected_crc32_valid = 1;
  host.rom_catalog = catalog;
  host.rom_catalog_count = 1;
  host.describe_rom = describe;
  auto model = std::make_unique<LauncherModel>();
  launcher_model_init(model.get(), nullptr, &host, nullptr);
  for (auto _ : state) {
    lm_identify_rom(model.get(), image.data(), image.size());
    benchmark::DoNotOptimize(model->verdict);
  }
  launcher_model_release(model.get());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.size()));
}

}  // namespace

BENCHMARK(BM_IdentifyRom4MiB)->Unit(benchmark::kMillisecond);
