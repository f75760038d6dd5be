// The launcher's font rebuild when the display scale changes: the base font
// with the symbols merged in, atlas built, style from the theme. Target:
// under 60 ms at densities 1 and 2 (release).
#include <benchmark/benchmark.h>
#include <imgui.h>

#include "launcher/ui/media/assets_fonts.h"
#include "launcher/ui/theme.h"

namespace {

constexpr const char kLato[] = "/usr/share/fonts/truetype/lato/Lato-Regular.ttf";
constexpr const char kSymbols[] = "/usr/share/fonts/truetype/noto/NotoSansSymbols2-Regular.ttf";

void BM_ApplyScale(benchmark::State& state) {
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  LauncherTheme theme;
  launcher_theme_for_game(&theme, "snes");
  const float density = float(state.range(0));
  for (auto _ : state) {
    apply_scale(&theme, density, kLato, "", kSymbols, "");
    benchmark::DoNotOptimize(ImGui::GetIO().Fonts->TexPixelsAlpha8);
  }
  ImGui::DestroyContext();
}
BENCHMARK(BM_ApplyScale)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
