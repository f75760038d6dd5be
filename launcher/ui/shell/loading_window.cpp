/*
 * Shows a card with art, status and a Cancel button while the host's poll function reports on
 * startup, and returns the first non-zero answer. Each pass handles events, polls, draws and
 * presents, then sleeps 16 ms. Cancelling just sets a flag that is passed to the poll; the loop
 * runs on until the host answers. The window, the ImGui context and the global theme pointer
 * belong to this one run and are taken down at its end.
 */
#include "launcher/ui/shell/loading_window.h"

#include <SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <glad/gl.h>
#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "launcher/ui/backend_loop.h"
#include "launcher/ui/launcher_platform_sdl.h"
#include "launcher/ui/media/assets_fonts.h"
#include "launcher/ui/media/backgrounds.h"
#include "launcher/ui/media/images.h"
#include "launcher/ui/shell/frontend_host.h"
#include "launcher/ui/shell/test_driver.h"
#include "launcher/ui/theme.h"

namespace {

constexpr const char* kNoTitle = "Nintendo 64";

int32_t poll_once(OstrelLauncherLoadingPollFn poll, void* user, bool cancel, char (&status)[kLauncherLoadingStatusSize]) {
  // Emptied before each poll, so a host that writes nothing gets the default text and not the last
  // status.
  status[0] = 0;
  const int32_t answer = poll(user, cancel ? 1 : 0, status, kLauncherLoadingStatusSize);
  // The host may fill every byte.
  status[kLauncherLoadingStatusSize - 1] = 0;
  return answer;
}

void draw_card(const char* title, const char* status, const LauncherTexture& art, bool* cancel) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  // Leaves a margin in narrow windows: 760 wide gives 560, 500 gives 468. A height of 0 lets ImGui
  // fit the content.
  ImGui::SetNextWindowSize(ImVec2(std::min(vp->Size.x - 32, 560.0f), 0));
  const ImGuiWindowFlags flags =
      ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings;
  if (ImGui::Begin("##game_startup", nullptr, flags)) {
    if (art.name && art.width > 0 && art.height > 0) {
      // Fits the art into 220 by 240 and keeps its shape: 440 by 480 is halved. Smaller art is
      // enlarged.
      const float k = std::min(220.0f / float(art.width), 240.0f / float(art.height));
      ImGui::Image(reinterpret_cast<ImTextureID>(uintptr_t(art.name)), ImVec2(float(art.width) * k, float(art.height) * k));
    }
    ImGui::TextUnformatted(launcher_i18n_text(title ? title : kNoTitle));
    ImGui::Spacing();
    // The status goes through "%s", so a percent sign in the host's text is not read as a format.
    ImGui::TextWrapped("%s", status[0] ? status : launcher_i18n_text("Starting game\xE2\x80\xA6"));
    progress_bar(-1.0f, ImGui::GetContentRegionAvail().x, 12);
    // The button gives way to a text once cancelling is set, and nothing here takes it back.
    if (*cancel)
      ImGui::TextUnformatted(launcher_i18n_text("Canceling startup\xE2\x80\xA6"));
    else if (ImGui::Button(launcher_i18n_text("Cancel")))
      *cancel = true;
  }
  // ImGui needs End even when Begin returned false.
  ImGui::End();
}

}  // namespace

int32_t ostrel_launcher_run_loading(const char* title, const OstrelLauncherCHost* host, const char* assets_dir,
                                    OstrelLauncherLoadingPollFn poll, void* user) {
  if (!poll) return -1;
  char status[kLauncherLoadingStatusSize];
  LauncherPlatform p{};
  if (!launcher_platform_open(&p, title ? title : kNoTitle, 760, 540)) {
    while (!poll_once(poll, user, true, status)) SDL_Delay(16);
    return -1;
  }
  if (host && host->window_icon) launcher_platform_set_icon(&p, host->window_icon);
  launcher_backend_set_assets_directory(assets_dir);
  LauncherTheme theme;
  launcher_theme_for_game(&theme, host ? host->theme_id : nullptr);
  // The global points at a local, so it must be reset before this function returns.
  g_th = &theme;

  // The GL functions have to be loaded before the first gl call, and the window's GL context has
  // to exist by then.
  gladLoadGL(reinterpret_cast<GLADloadfunc>(SDL_GL_GetProcAddress));
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  ImGui_ImplSDL2_InitForOpenGL(p.window, p.gl_context);
  ImGui_ImplOpenGL3_Init("#version 330");

  LauncherTexture art{};
  launcher_texture_load(&art, asset(host && host->boxart_path && *host->boxart_path ? host->boxart_path
                                                                                     : "assets/img/boxart.tga")
                                  .c_str());
  const char* font_files[4] = {"assets/fonts/LatoLatin-Regular.ttf", "assets/fonts/NotoSansJP-Subset.ttf",
                               "assets/fonts/NotoSansSymbols2-Regular.ttf", "assets/fonts/OpenMoji-black-glyf.ttf"};
  // Keeps the paths alive for the whole loop, as the fonts are set up again whenever the display
  // scale changes.
  std::string fonts[4];
  for (int i = 0; i < 4; ++i) fonts[i] = asset(font_files[i]);
  const char* script = std::getenv("KVQ_LOADING_SCRIPT");
  const bool scripted = script && *script;
  if (scripted) launcher_debug_init_script(script);

  bool cancel = false;
  // No real scale is 0, so the first pass sets up the fonts.
  float fonts_scale = 0;
  int32_t answer = 0;
  for (;;) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      ImGui_ImplSDL2_ProcessEvent(&e);
      if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE &&
                                 e.window.windowID == SDL_GetWindowID(p.window)))
        cancel = true;
    }
    // Polled after the events, so closing the window reaches the host in the same pass. A click on
    // Cancel comes later in the pass and reaches it in the next one.
    answer = poll_once(poll, user, cancel, status);
    if (answer) break;
    launcher_platform_refresh_metrics(&p);
    const float scale = p.display_scale > 0 ? p.display_scale : 1.0f;
    // Done before the ImGui frame starts, because fonts must not change in the middle of one.
    if (scale != fonts_scale) {
      apply_scale(&theme, scale, fonts[0].c_str(), fonts[1].c_str(), fonts[2].c_str(), fonts[3].c_str());
      fonts_scale = scale;
    }
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    // Placed between the two calls because the SDL back end sets the display size and NewFrame
    // then reads it.
    apply_logical_display(&p);
    ImGui::NewFrame();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    draw_crt_background(vp->Pos, vp->Size);
    draw_card(title, status, art, &cancel);
    ImGui::Render();
    glViewport(0, 0, p.pixel_width, p.pixel_height);
    glClearColor(theme.background.r, theme.background.g, theme.background.b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    launcher_host_frame(nullptr, &p, kLauncherFrameDrawn);
    // Asks to cancel instead of leaving the loop, so a scripted run also ends through the host's
    // answer.
    if (scripted && launcher_debug_step_pending(&p)) cancel = true;
    launcher_platform_present(&p);
    SDL_Delay(16);
  }

  // The texture and the back ends are released while the GL context still exists; closing the
  // platform comes last.
  launcher_texture_free(&art);
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
  g_th = nullptr;
  launcher_backend_set_assets_directory(nullptr);
  launcher_platform_close(&p);
  return answer;
}
