// Throughput of the shared digests over ROM-sized and snapshot-sized inputs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "base/hashes.h"

namespace {

// Times three digests over the same reproducible bytes. Each benchmark builds its input once,
// before the timed loop, hashes the whole buffer every iteration and reports iterations times size
// as the bytes processed. The input takes the top byte of a 32-bit linear congruential step,
// because the low bits of such a sequence repeat with short periods.
std::vector<uint8_t> MakeInput(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t x = 0x12345678;
  for (auto& b : v) {
    x = x * 1664525u + 1013904223u;
    b = (uint8_t)(x >> 24);
  }
  return v;
}

void BM_Crc32(benchmark::State& state) {
  auto data = MakeInput((size_t)state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(crc32_compute(data.data(), data.size()));
  state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

void BM_Sha1(benchmark::State& state) {
  auto data = MakeInput((size_t)state.range(0));
  uint8_t out[20];
  for (auto _ : state) {
    snes_sha1_compute(data.data(), data.size(), out);
    // The digest lands in a buffer, not a return value, so the buffer itself is marked as used.
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

void BM_Sha256(benchmark::State& state) {
  auto data = MakeInput((size_t)state.range(0));
  uint8_t out[32];
  for (auto _ : state) {
    sha256_compute(data.data(), data.size(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

}  // namespace

// 64 bytes: per-call overhead; 256 KiB: a snapshot body; 4 MiB: a large ROM.
BENCHMARK(BM_Crc32)->Arg(64)->Arg(256 << 10)->Arg(4 << 20);
BENCHMARK(BM_Sha1)->Arg(64)->Arg(256 << 10)->Arg(4 << 20);
BENCHMARK(BM_Sha256)->Arg(64)->Arg(256 << 10)->Arg(4 << 20);
