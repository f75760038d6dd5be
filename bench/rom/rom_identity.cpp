// Identity of a 4 MiB image: its SHA-256, SHA-1 and CRC-32, the catalog walk,
// the header description and the message, as the start-up checks a ROM.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/hirom_image.h"
#include "rom/rom_identity.h"

namespace {

void BM_IdentityOf4MiB(benchmark::State& state) {
  const std::vector<uint8_t> image = bench_hirom_image(size_t(4) << 20);
  const char expected[] = "0000000000000000000000000000000000000000000000000000000000000000";
  const SnesRomRevision rows[] = {{"Gorvash (USA)", expected, nullptr, "00000000", nullptr}};
  SnesRomIdentityResult result;
  char message[1536];
  for (auto _ : state) {
    const uint32_t status = snes_rom_identity_check_image(image.data(), image.size(), rows, 1, expected, "Gorvash",
                                                          "A hint.", &result, message, sizeof(message));
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(message);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.size()));
}

}  // namespace

BENCHMARK(BM_IdentityOf4MiB)->Unit(benchmark::kMillisecond);
