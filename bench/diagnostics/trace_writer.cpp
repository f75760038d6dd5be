// What one trace row costs the thread that produces it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "diagnostics/trace_writer.h"

namespace {

// 100-byte rows; every 20,000 rows (2 MB, half the ring) the loop waits
// outside the timing until the writer thread has emptied the ring.
void BM_OstrelTraceWrite(benchmark::State& state) {
  std::string dir = (std::filesystem::temp_directory_path() / "bench-trace-XXXXXX").string();
  if (!mkdtemp(dir.data())) {
    state.SkipWithError("no scratch folder");
    return;
  }
  OstrelTraceOptions options;
  ostrel_trace_options(&options, 8u << 20, 2);
  OstrelTraceWriter* t = ostrel_trace_open((dir + "/t").c_str(), "frame,a,b,c\n", &options);
  if (!t) {
    state.SkipWithError("cannot open the trace");
    return;
  }
  std::string row(99, 'x');
  row += '\n';
  const uint64_t empty = ostrel_trace_free_bytes(t);
  int since = 0;
  for (auto _ : state) {
    if (since == 20000) {
      state.PauseTiming();
      while (ostrel_trace_free_bytes(t) != empty) std::this_thread::yield();
      since = 0;
      state.ResumeTiming();
    }
    if (!ostrel_trace_write(t, row.data(), row.size())) {
      state.SkipWithError(ostrel_trace_error(t));
      break;
    }
    ++since;
  }
  ostrel_trace_close(t);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace

BENCHMARK(BM_OstrelTraceWrite);
