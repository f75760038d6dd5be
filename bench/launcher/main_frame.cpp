// One frame of the SNES Home screen, CPU side: new frame, the main frame,
// render; fonts built, no back ends. Target: under 1 ms (release).
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <memory>

#include "launcher/model/launcher_model.h"
#include "launcher/ui/frame/main_frame.h"
#include "launcher/ui/theme.h"

namespace {

void BM_HomeFrame(benchmark::State& state) {
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(1100, 880);
  io.DeltaTime = 1.0f / 60;
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  LauncherTheme theme;
  launcher_theme_for_game(&theme, "snes");
  g_th = &theme;
  OstrelLauncherCHost host{};
  host.game_name = "Gorvash";
  host.image_locked = 1;  // no look into rom.cfg
  OstrelLauncherCSettings settings{};
  auto model = std::make_unique<LauncherModel>();
  launcher_model_init(model.get(), &settings, &host, nullptr);
  for (auto _ : state) {
    ImGui::NewFrame();
    draw_ui(model.get(), &theme, 1100, 880);
    ImGui::Render();
    benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
  }
  launcher_model_release(model.get());
  g_th = nullptr;
  ImGui::DestroyContext();
}
BENCHMARK(BM_HomeFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
