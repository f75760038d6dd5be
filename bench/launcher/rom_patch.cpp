// Applying ROM patches at the sizes the launcher meets: a BPS patch over a
// 32 MiB image and an IPS patch of 100,000 records on a 4 MiB image.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/hashes.h"
#include "launcher/model/util/rom_patch.h"

namespace {

std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) {
    seed = seed * 1664525u + 1013904223u;
    b = uint8_t(seed >> 24);
  }
  return v;
}

void PutNumber(std::vector<uint8_t>* out, uint64_t n) {
  for (;;) {
    const uint8_t low = n & 0x7F;
    n >>= 7;
    if (n == 0) {
      out->push_back(0x80 | low);
      return;
    }
    out->push_back(low);
    --n;
  }
}

void PutLe32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(uint8_t(v >> (8 * i)));
}

struct BpsCase {
  std::vector<uint8_t> source, patch;
};

// 32 MiB to 32 MiB: every 64 KiB, 60 KiB read from the source in place, then
// 4 KiB copied from the target a few bytes back (overlapping, so a pattern
// repeats) or from further back.
BpsCase MakeBps() {
  const size_t size = size_t(32) << 20;
  BpsCase c;
  c.source = Noise(size, 1);
  std::vector<uint8_t> target(size), actions;
  size_t out = 0;
  int64_t cursor = 0;
  for (int block = 0; out < size; ++block) {
    const size_t read = 60 << 10, copy = 4 << 10;
    PutNumber(&actions, (read - 1) << 2 | 0);
    memcpy(target.data() + out, c.source.data() + out, read);
    out += read;
    const size_t distance = block % 4 == 3 ? 32768 : size_t(1 + block % 7);
    const int64_t at = int64_t(out - distance), step = at - cursor;
    PutNumber(&actions, (copy - 1) << 2 | 3);
    PutNumber(&actions, uint64_t(step < 0 ? -step : step) << 1 | (step < 0));
    for (size_t i = 0; i < copy; ++i) target[out + i] = target[size_t(at) + i];
    cursor = at + int64_t(copy);
    out += copy;
  }
  c.patch = {'B', 'P', 'S', '1'};
  PutNumber(&c.patch, size);
  PutNumber(&c.patch, size);
  PutNumber(&c.patch, 0);
  c.patch.insert(c.patch.end(), actions.begin(), actions.end());
  PutLe32(&c.patch, crc32_compute(c.source.data(), size));
  PutLe32(&c.patch, crc32_compute(target.data(), size));
  PutLe32(&c.patch, crc32_compute(c.patch.data(), c.patch.size()));
  return c;
}

void BM_Bps32MiB(benchmark::State& state) {
  static const BpsCase c = MakeBps();
  for (auto _ : state) {
    uint8_t* out = nullptr;
    size_t size = 0;
    if (!bps_apply(c.source.data(), c.source.size(), c.patch.data(), c.patch.size(), &out, &size))
      state.SkipWithError("patch refused");
    benchmark::DoNotOptimize(out);
    free(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.source.size()));
}

// 100,000 records spread over 4 MiB: data records of 1 to 16 bytes, every
// eighth a run of up to 64 bytes.
void BM_Ips100kRecords(benchmark::State& state) {
  static const std::vector<uint8_t> source = Noise(size_t(4) << 20, 2);
  static const std::vector<uint8_t> patch = [] {
    std::vector<uint8_t> p = {'P', 'A', 'T', 'C', 'H'};
    uint32_t seed = 3;
    for (uint32_t i = 0; i < 100000; ++i) {
      seed = seed * 1664525u + 1013904223u;
      const uint32_t offset = i * 41 + (seed >> 29);
      p.insert(p.end(), {uint8_t(offset >> 16), uint8_t(offset >> 8), uint8_t(offset)});
      if (i % 8 == 7) {
        p.insert(p.end(), {0, 0, 0, uint8_t(1 + (seed >> 26)), uint8_t(seed)});
      } else {
        const uint8_t n = uint8_t(1 + (seed >> 28));
        p.insert(p.end(), {0, n});
        for (uint8_t k = 0; k < n; ++k) p.push_back(uint8_t(seed >> k));
      }
    }
    p.insert(p.end(), {'E', 'O', 'F'});
    return p;
  }();
  for (auto _ : state) {
    uint8_t* out = nullptr;
    size_t size = 0;
    if (!ips_apply(source.data(), source.size(), patch.data(), patch.size(), &out, &size))
      state.SkipWithError("patch refused");
    benchmark::DoNotOptimize(out);
    free(out);
  }
}

}  // namespace

BENCHMARK(BM_Bps32MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ips100kRecords)->Unit(benchmark::kMillisecond);
