// The replay hash's throughput, and what queuing one frame of the game side's
// four checkpoint parts costs the game thread.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "diagnostics/replay_flat.h"
#include "diagnostics/replay_writer.h"

namespace {

std::vector<uint8_t> MakeInput(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t x = 0x12345678;
  for (auto& b : v) {
    x = x * 1664525u + 1013904223u;
    b = uint8_t(x >> 24);
  }
  return v;
}

void BM_ReplayHash(benchmark::State& state) {
  const auto data = MakeInput(size_t(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(ostrel::diagnostics::replay_hash(data.data(), data.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// FNV-1a 32, the game side's hash: the writer thread's work per frame part.
void BM_SnesReplayHash(benchmark::State& state) {
  const auto data = MakeInput(size_t(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(SnesReplayHash(data.data(), data.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// WRAM, VRAM, CGRAM and OAM. A fresh writer every 64 frames (outside the
// timing), so the ring never fills whatever the writer thread's pace.
void BM_SnesReplayWriterFrame(benchmark::State& state) {
  const auto wram = MakeInput(128 << 10), vram = MakeInput(64 << 10), cgram = MakeInput(512), oam = MakeInput(544);
  std::string dir = (std::filesystem::temp_directory_path() / "bench-replay-XXXXXX").string();
  if (!mkdtemp(dir.data())) {
    state.SkipWithError("no scratch folder");
    return;
  }
  const std::string path = dir + "/b.replay";
  SnesReplayWriter* w = nullptr;
  int queued = 0;
  auto fresh = [&] {
    if (w) SnesReplayWriterDestroy(w);
    w = SnesReplayWriterCreate();
    queued = 0;
    return w && SnesReplayWriterBegin(w, path.c_str(), "BENCH 1\n", "", "", "");
  };
  if (!fresh()) state.SkipWithError("cannot start the writer");
  uint32_t frame = 0;
  for (auto _ : state) {
    if (queued == 64) {
      state.PauseTiming();
      const bool ok = fresh();
      state.ResumeTiming();
      if (!ok) {
        state.SkipWithError("cannot start the writer");
        break;
      }
    }
    if (!SnesReplayWriterFrame(w, ++frame, wram.data(), wram.size(), vram.data(), vram.size(), cgram.data(),
                               cgram.size(), oam.data(), oam.size())) {
      state.SkipWithError(SnesReplayWriterError(w));
      break;
    }
    ++queued;
  }
  SnesReplayWriterDestroy(w);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace

BENCHMARK(BM_ReplayHash)->Arg(544)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_SnesReplayHash)->Arg(128 << 10);
BENCHMARK(BM_SnesReplayWriterFrame);
