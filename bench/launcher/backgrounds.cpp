// The launcher's backdrops at 1,920 x 1,080: the column scene (faces built,
// sorted and drawn into a draw list) under 2 ms, the gradient with its
// scanlines under 0.2 ms (release).
#include <benchmark/benchmark.h>
#include <imgui.h>

#include "launcher/ui/media/backgrounds.h"
#include "launcher/ui/theme.h"

namespace {

constexpr float kW = 1920, kH = 1080;

struct Context {
  Context() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(kW, kH);
    unsigned char* pixels;
    int w, h;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  ~Context() { ImGui::DestroyContext(); }
};

// What ImGui does to a viewport's list at a new frame.
void reset(ImDrawList* dl) {
  dl->_ResetForNewFrame();
  dl->Flags = ImDrawListFlags_AntiAliasedLines | ImDrawListFlags_AntiAliasedLinesUseTex | ImDrawListFlags_AntiAliasedFill;
  dl->PushTextureID(ImGui::GetIO().Fonts->TexID);
  dl->PushClipRect(ImVec2(0, 0), ImVec2(kW, kH), false);
}

void BM_ColumnScene(benchmark::State& state) {
  Context c;
  ImDrawList dl(ImGui::GetDrawListSharedData());
  double t = 3.0;
  for (auto _ : state) {
    reset(&dl);
    draw_ps2_startup_background(&dl, ImVec2(0, 0), ImVec2(kW, kH), t);
    t += 1.0 / 60;
    benchmark::DoNotOptimize(dl.VtxBuffer.Data);
  }
  state.counters["vertices"] = dl.VtxBuffer.Size;
}
BENCHMARK(BM_ColumnScene)->Unit(benchmark::kMicrosecond);

void BM_GradientWithScanlines(benchmark::State& state) {
  Context c;
  LauncherTheme theme;
  launcher_theme_for_game(&theme, "snes");
  theme.background_style = 0;
  theme.scanlines = 1;
  g_th = &theme;
  ImGui::NewFrame();
  ImDrawList* bg = ImGui::GetBackgroundDrawList();
  ImDrawList* fg = ImGui::GetForegroundDrawList();
  for (auto _ : state) {
    reset(bg);
    reset(fg);
    draw_crt_background(ImVec2(0, 0), ImVec2(kW, kH));
    benchmark::DoNotOptimize(fg->VtxBuffer.Data);
  }
  state.counters["scanline_vertices"] = fg->VtxBuffer.Size;
  ImGui::EndFrame();
  g_th = nullptr;
}
BENCHMARK(BM_GradientWithScanlines)->Unit(benchmark::kMicrosecond);

}  // namespace
