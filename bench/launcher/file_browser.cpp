// The built-in file browser as the player sees it: one frame of its modal
// (CPU side: new frame, the browser, render; fonts built, no back ends) over
// a folder of 5,000 ROM files and 100 subfolders, the listing kept while the
// folder is unchanged; and the same frame when the folder changes every
// frame, so that it is read and sorted anew. Target: under 8 ms a frame.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "launcher/ui/pickers/file_browser.h"
#include "support/imgui_headless.h"

namespace {

struct Folder {
  std::string path;
  Folder() {
    char tmpl[] = "/tmp/bench_browser_XXXXXX";
    path = mkdtemp(tmpl) ? tmpl : "/tmp";
    for (int i = 0; i < 5000; ++i) std::ofstream(path + "/Game " + std::to_string(i * 7919 % 5000) + ".sfc");
    for (int i = 0; i < 100; ++i) mkdir((path + "/Folder " + std::to_string(i)).c_str(), 0755);
  }
  ~Folder() { std::system(("rm -rf '" + path + "'").c_str()); }
};

void open_on(const Folder& folder) {
  PickRequest r;
  r.patterns = {"*.sfc", "*.smc"};
  r.start_path = folder.path;
  open_builtin_picker(nullptr, std::move(r));
}

void BM_BrowserFrame(benchmark::State& state) {
  Folder folder;
  imgui_test::Headless ui;
  open_on(folder);
  auto draw = [] { draw_builtin_picker_modal(nullptr, nullptr); };
  ui.frame(draw);
  for (auto _ : state) ui.frame(draw);
}
BENCHMARK(BM_BrowserFrame)->Unit(benchmark::kMillisecond);

void BM_BrowserFrameFolderChanging(benchmark::State& state) {
  Folder folder;
  imgui_test::Headless ui;
  open_on(folder);
  auto draw = [] { draw_builtin_picker_modal(nullptr, nullptr); };
  int64_t n = 0;
  for (auto _ : state) {
    // A new time: the listing must be read again.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000000 + ++n, 0}};
    utimensat(AT_FDCWD, folder.path.c_str(), times, 0);
    ui.frame(draw);
  }
}
BENCHMARK(BM_BrowserFrameFolderChanging)->Unit(benchmark::kMillisecond);

}  // namespace
