// One SNES Settings frame's DISPLAY card as the player sees it (CPU side: new
// frame, the card, render; fonts built, no back ends) with 200 shader presets
// under assets/shaders in 10 folders, the preset listing kept while the tree
// is unchanged; and the same frame when the tree changes every frame, so it
// is walked anew. Target: under 4 ms a frame (release).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "launcher/model/launcher_model.h"
#include "launcher/ui/pages/settings/display_settings.h"
#include "support/imgui_headless.h"

namespace {

const char* kRenderers[] = {"Software", "OpenGL"};
const char* kAspects[] = {"4:3 (CRT)", "16:9", "21:9"};

struct Tree {
  std::string root;
  Tree() {
    char tmpl[] = "/tmp/bench_shaders_XXXXXX";
    const std::string base = mkdtemp(tmpl) ? tmpl : "/tmp";
    root = base + "/assets/shaders";
    const timespec old[2] = {{1000000, 0}, {1000000, 0}};
    for (int d = 0; d < 10; ++d) {
      const std::string folder = root + "/pack-" + std::to_string(d);
      std::filesystem::create_directories(folder);
      for (int i = 0; i < 20; ++i) std::ofstream(folder + "/crt_look-" + std::to_string(i) + ".glslp") << "x";
      utimensat(AT_FDCWD, folder.c_str(), old, 0);
    }
    utimensat(AT_FDCWD, root.c_str(), old, 0);
    set_shader_preset_root(root);
  }
  ~Tree() { std::system(("rm -rf '" + root.substr(0, root.size() - 15) + "'").c_str()); }
};

void snes_model(LauncherModel* m, const Tree& tree) {
  OstrelLauncherCHost host{};
  host.system_name = "SUPER NINTENDO";
  host.renderer_offered = 1;
  host.renderer_labels = kRenderers;
  host.renderer_count = 2;
  host.integer_scale_offered = 1;
  host.frame_blend_offered = 1;
  host.run_ahead_offered = 1;
  host.vsync_offered = 1;
  host.shader_offered = 1;
  host.rewind_offered = 1;
  host.aspect_labels = kAspects;
  host.aspect_count = 3;
  host.image_locked = 1;
  OstrelLauncherCSettings settings{};
  launcher_model_init(m, &settings, &host, nullptr);
  const std::string stored = tree.root + "/pack-9/crt_look-19.glslp";
  snprintf(m->settings.shader_path, sizeof(m->settings.shader_path), "%s", stored.c_str());
}

LauncherTheme bench_theme() {
  LauncherTheme th;
  launcher_theme_for_game(&th, "snes");
  return th;
}

void BM_SettingsFrame(benchmark::State& state) {
  Tree tree;
  auto model = std::make_unique<LauncherModel>();
  snes_model(model.get(), tree);
  const LauncherTheme th = bench_theme();
  imgui_test::Headless ui(1600, 1200);
  for (auto _ : state) ui.frame([&] { draw_display_controls(model.get(), th); });
  state.counters["presets"] = double(g_shader_presets.size());
  launcher_model_release(model.get());
}
BENCHMARK(BM_SettingsFrame)->Unit(benchmark::kMillisecond);

void BM_SettingsFrameTreeChanging(benchmark::State& state) {
  Tree tree;
  auto model = std::make_unique<LauncherModel>();
  snes_model(model.get(), tree);
  const LauncherTheme th = bench_theme();
  imgui_test::Headless ui(1600, 1200);
  for (auto _ : state) {
    set_shader_preset_root(tree.root);  // drops the cached listing
    ui.frame([&] { draw_display_controls(model.get(), th); });
  }
  launcher_model_release(model.get());
}
BENCHMARK(BM_SettingsFrameTreeChanging)->Unit(benchmark::kMillisecond);

}  // namespace
