// Identity of a 4 MiB image: its SHA-256, SHA-1 and CRC-32, the catalog walk,
// the header description and the message, as the start-up checks a ROM.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "rom/rom_identity.h"

namespace {

std::vector<uint8_t> MakeImage(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t x = 0x2468ACE1;
  for (auto& b : v) {
    x = x * 1664525u + 1013904223u;
    b = uint8_t(x >> 24);
  }
  // A HiROM header that scores, so that the description and checksum run too.
  uint8_t* h = v.data() + 0xFFC0;
  for (int i = 0; i < 21; ++i) h[i] = 'A' + i;
  h[21] = 0x21;
  h[28] = 0x34;
  h[29] = 0x12;
  h[30] = 0xCB;
  h[31] = 0xED;
  h[61] = 0x80;
  return v;
}

void BM_IdentityOf4MiB(benchmark::State& state) {
  const std::vector<uint8_t> image = MakeImage(size_t(4) << 20);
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
