// S-DD1 decompression speed: 64 KiB blocks of each plane type, compressed
// from sprite art drawn here, random input (runs as short as they come) and a
// blank block (runs as long as they come). The chip itself delivers about
// 2.68 MB/s by DMA.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "chips/sdd1/sdd1.h"
#include "support/sdd1_encoder.h"

namespace {

constexpr size_t kBlock = 65536;

// Sprite-sheet art: filled and outlined shapes on a clear background, a few
// colours each, with the dithered shading that game art uses.
struct Picture {
  struct Shape {
    int x, y, rx, ry;
    unsigned fill, outline;
  };
  std::vector<Shape> shapes;
  explicit Picture(unsigned colours, unsigned seed) {
    std::mt19937 rng(seed);
    for (int i = 0; i < 900; ++i) {
      Shape s{int(rng() % 512), int(rng() % 1024), 3 + int(rng() % 14), 3 + int(rng() % 14), 0, 0};
      s.fill = 1 + rng() % (colours - 1);
      s.outline = 1 + rng() % (colours - 1);
      shapes.push_back(s);
    }
  }
  unsigned at(int x, int y) const {
    unsigned v = 0;
    for (const Shape& s : shapes) {
      const int dx = x - s.x, dy = y - s.y;
      if (dx < -s.rx || dx > s.rx || dy < -s.ry || dy > s.ry) continue;
      const int d = dx * dx * s.ry * s.ry + dy * dy * s.rx * s.rx, r = s.rx * s.rx * s.ry * s.ry;
      if (d > r) continue;
      const bool edge = d * 10 > r * 8;
      const bool shade = dx + dy > 0 && ((x ^ y) & 1);  // dithered shadow on one side
      v = edge ? s.outline : shade ? s.outline : s.fill;
    }
    return v;
  }
};

// The picture in the planar tile format of a plane type: 2, 4 or 8 planes in
// pairs of rows, or (type $C0) one byte per pixel.
std::vector<uint8_t> tiles(uint8_t type) {
  std::vector<uint8_t> out;
  out.reserve(kBlock);
  if (type == 0xC0) {
    const Picture picture(256, 4);
    for (unsigned i = 0; out.size() < kBlock; ++i) out.push_back(uint8_t(picture.at(int(i % 256), int(i / 256))));
    return out;
  }
  const unsigned planes = type == 0x00 ? 2 : type == 0x80 ? 4 : 8;
  const Picture picture(1u << planes, planes);
  for (unsigned t = 0; out.size() < kBlock; ++t) {
    const int tx = int(t % 64) * 8, ty = int(t / 64) * 8;
    unsigned px[8][8];
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) px[y][x] = picture.at(tx + x, ty + y);
    for (unsigned pair = 0; pair < planes / 2; ++pair) {
      for (int y = 0; y < 8; ++y) {
        for (unsigned plane = 2 * pair; plane < 2 * pair + 2; ++plane) {
          uint8_t byte = 0;
          for (int x = 0; x < 8; ++x) byte |= uint8_t((px[y][x] >> plane & 1) << (7 - x));
          out.push_back(byte);
        }
      }
    }
  }
  out.resize(kBlock);
  return out;
}

void decode_block(benchmark::State& state, const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out(kBlock);
  for (auto _ : state) {
    sdd1_decompress(out.data(), in.data(), in.size(), 0);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBlock));
  state.counters["ratio"] = double(kBlock) / double(in.size());
}

void BM_Sdd1DecodeTiles(benchmark::State& state) {
  const uint8_t type = uint8_t(state.range(0));
  decode_block(state, sdd1_encode(type, 0x10, tiles(type)));
}
BENCHMARK(BM_Sdd1DecodeTiles)->Arg(0x00)->Arg(0x40)->Arg(0x80)->Arg(0xC0)->Unit(benchmark::kMicrosecond);

void BM_Sdd1DecodeRandomInput(benchmark::State& state) {
  std::mt19937 rng(3);
  std::vector<uint8_t> in(kBlock);
  for (uint8_t& b : in) b = uint8_t(rng());
  in[0] = uint8_t(state.range(0));
  decode_block(state, in);
}
BENCHMARK(BM_Sdd1DecodeRandomInput)->Arg(0x00)->Arg(0xC0)->Unit(benchmark::kMicrosecond);

// A blank block: every run as long as its code allows.
void BM_Sdd1DecodeBlank(benchmark::State& state) {
  const uint8_t type = uint8_t(state.range(0));
  decode_block(state, sdd1_encode(type, 0x10, std::vector<uint8_t>(kBlock)));
}
BENCHMARK(BM_Sdd1DecodeBlank)->Arg(0x00)->Arg(0xC0)->Unit(benchmark::kMicrosecond);

}  // namespace
