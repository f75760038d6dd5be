// Writing the post-mortem report at exit with six threads in the process
// (the main thread and five waiting ones, as a running game has its tee and
// audio threads): a quit must stay instant.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/host_report.h"
#include "host/report/post_mortem.h"

namespace {

std::atomic<int> s_started{0};

void* wait_for_ever(void*) {
  s_started.fetch_add(1);
  for (;;) pause();
  return nullptr;
}

void BM_PostMortemReportSixThreads(benchmark::State& state) {
  const std::string folder = "/tmp/bench_post_mortem_" + std::to_string(getpid());
  std::string command = "mkdir -p '" + folder + "'";
  if (system(command.c_str()) != 0 || chdir(folder.c_str()) != 0) {
    state.SkipWithError("no scratch folder");
    return;
  }
  static bool threads_started = false;
  if (!threads_started) {
    threads_started = true;
    for (int i = 0; i < 5; ++i) {
      pthread_t t;
      pthread_create(&t, nullptr, wait_for_ever, nullptr);
      pthread_detach(t);
    }
    while (s_started.load() < 5) sched_yield();
  }
  host_report_init("Gorvash", "bench");
  for (int i = 0; i < 200; ++i) host_report_breadcrumb("a breadcrumb of a running game, number %d", i);
  host_post_mortem_prepare();
  for (auto _ : state) ostrel_post_mortem_dump("atexit", nullptr);
  command = "rm -rf '" + folder + "'";
  if (system(command.c_str()) != 0) state.SkipWithError("scratch folder left behind");
}
BENCHMARK(BM_PostMortemReportSixThreads)->Unit(benchmark::kMillisecond);

}  // namespace
