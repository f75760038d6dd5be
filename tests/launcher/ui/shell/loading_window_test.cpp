// The stand-alone loading window: a null callback, the blind wait without a
// window, then real windows on a fresh X server (the answer after three
// frames, the box art's size, a close that only tells the callback, a status
// without NUL, and a scripted shot of the backdrop read back).
#include "launcher/ui/shell/loading_window.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stb_image_write.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/ui/shell/frontend_host.h"
#include "launcher/ui/theme.h"
#include "support/config_files.h"
#include "support/png_picture.h"

namespace {

constexpr const char kInside[] = "LOADING_WINDOW_ON_X";

// True inside a run of this test on a fresh 1600x1200 X server; outside it
// starts that run, checks that it passed and answers false.
bool OnX() {
  if (std::getenv(kInside)) return true;
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  EXPECT_GT(n, 0);
  self[n > 0 ? n : 0] = 0;
  const pid_t pid = fork();
  if (pid == 0) {
    setenv(kInside, "1", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    unsetenv("SDL_VIDEODRIVER");
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // Mesa keeps what it never frees
    const std::string first = std::to_string(1000 + getpid() % 50000);
    execlp("xvfb-run", "xvfb-run", "-a", "-n", first.c_str(), "-s", "-screen 0 1600x1200x24", self, filter.c_str(),
           nullptr);
    _exit(127);
  }
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run on X failed (xvfb-run missing?)";
  return false;
}

// The host's side: what each call saw and how it answers.
struct Host {
  int calls = 0;
  int answer_on = 0;       // answer `answer` on this call
  int32_t answer = 7;
  int answer_after_cancel = 0;  // answer this once cancel arrives
  int close_on = 0;        // push a window close during this call
  bool fill_status = false;  // 256 bytes, no NUL
  std::vector<int> cancels;
  bool status_emptied = true;
  bool window_alive = true;
};
Host* s_host = nullptr;

int32_t poll(void* user, int32_t cancel, char* status, int32_t size) {
  Host& h = *static_cast<Host*>(user);
  ++h.calls;
  h.cancels.push_back(cancel);
  if (size != 256 || status[0] != 0) h.status_emptied = false;
  if (h.fill_status) std::memset(status, 'x', size_t(size));
  if (h.close_on == h.calls) {
    SDL_Window* w = SDL_GL_GetCurrentWindow();
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    e.window.windowID = w ? SDL_GetWindowID(w) : 0;
    SDL_PushEvent(&e);
  }
  if (h.close_on && h.calls > h.close_on && !SDL_GL_GetCurrentWindow()) h.window_alive = false;
  if (h.answer_after_cancel && cancel) return h.answer_after_cancel;
  return h.calls == h.answer_on ? h.answer : 0;
}

// What the drawn frames showed.
struct Seen {
  int frames = 0;
  float card_w = 0, card_cx = 0, card_cy = 0;
  float art_w = 0, art_h = 0;
  bool had_cancel_button = false;
};
Seen s_seen;

void seen_frame(void*, LauncherModel* model, LauncherPlatform*, int32_t phase) {
  if (phase != 1 || model) return;
  ++s_seen.frames;
  ImGuiWindow* w = ImGui::FindWindowByName("##game_startup");
  if (!w) return;
  s_seen.card_w = w->Size.x;
  s_seen.card_cx = w->Pos.x + w->Size.x / 2;
  s_seen.card_cy = w->Pos.y + w->Size.y / 2;
  // The box art is the one quad with the whole texture's corners.
  const ImVector<ImDrawVert>& v = w->DrawList->VtxBuffer;
  for (int i = 0; i + 2 < v.Size; ++i)
    if (v[i].uv.x == 0 && v[i].uv.y == 0 && v[i + 2].uv.x == 1 && v[i + 2].uv.y == 1) {
      s_seen.art_w = v[i + 2].pos.x - v[i].pos.x;
      s_seen.art_h = v[i + 2].pos.y - v[i].pos.y;
    }
}

class LoadingWindow : public config_test::Files {
 protected:
  void SetUp() override {
    Files::SetUp();
    unsetenv("KVQ_LOADING_SCRIPT");
    s_seen = Seen{};
    ostrel_launcher_set_host_frame_hook(seen_frame, nullptr);
  }
  void TearDown() override {
    ostrel_launcher_set_host_frame_hook(nullptr, nullptr);
    Files::TearDown();
  }
};

TEST_F(LoadingWindow, ANullCallbackAnswersMinusOneAtOnce) {
  EXPECT_EQ(ostrel_launcher_run_loading("Game", nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(s_seen.frames, 0);
}

TEST_F(LoadingWindow, WithoutAWindowTheCallbackIsPolledWithCancelAndMinusOneReturned) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);  // no OpenGL: the window cannot open
  Host h;
  h.answer_on = 4;
  h.answer = 9;
  testing::internal::CaptureStderr();
  const int32_t r = ostrel_launcher_run_loading("Game", nullptr, nullptr, poll, &h);
  const std::string err = testing::internal::GetCapturedStderr();
  unsetenv("SDL_VIDEODRIVER");
  EXPECT_EQ(r, -1);
  EXPECT_EQ(h.calls, 4);
  for (int c : h.cancels) EXPECT_EQ(c, 1);
  EXPECT_TRUE(h.status_emptied);
  EXPECT_NE(err.find("[launcher]"), std::string::npos) << err;
  EXPECT_EQ(s_seen.frames, 0);
}

TEST_F(LoadingWindow, EndsOnTheThirdCallsAnswerWithTheBoxArtFitted) {
  if (!OnX()) return;
  std::vector<unsigned char> rgba(600 * 300 * 4, 0xC0);
  const std::string art = dir_ + "art.png";
  ASSERT_TRUE(stbi_write_png(art.c_str(), 600, 300, 4, rgba.data(), 600 * 4));
  OstrelLauncherCHost host{};
  host.boxart_path = art.c_str();
  Host h;
  h.answer_on = 3;
  EXPECT_EQ(ostrel_launcher_run_loading("Some Game", &host, nullptr, poll, &h), 7);
  EXPECT_EQ(h.calls, 3);
  EXPECT_EQ(s_seen.frames, 2) << "the third call ends before its frame is drawn";
  EXPECT_EQ(h.cancels, (std::vector<int>{0, 0, 0}));
  EXPECT_TRUE(h.status_emptied);
  EXPECT_FLOAT_EQ(s_seen.card_w, 560);
  EXPECT_NEAR(s_seen.card_cx, 380, 1) << "centred in 760 x 540";
  EXPECT_FLOAT_EQ(s_seen.art_w, 220);
  EXPECT_FLOAT_EQ(s_seen.art_h, 110);
}

TEST_F(LoadingWindow, ACloseCancelsTheNextCallAndTheWindowStaysUntilTheAnswer) {
  if (!OnX()) return;
  Host h;
  h.close_on = 2;
  h.answer_on = 6;
  h.answer = 5;
  h.fill_status = true;  // every byte, no NUL: terminated before drawing
  EXPECT_EQ(ostrel_launcher_run_loading(nullptr, nullptr, nullptr, poll, &h), 5);
  EXPECT_EQ(h.cancels, (std::vector<int>{0, 0, 1, 1, 1, 1}));
  EXPECT_TRUE(h.window_alive);
  EXPECT_TRUE(h.status_emptied) << "emptied before each call";
  EXPECT_EQ(s_seen.frames, 5);
}

// Mean of a pixel's three channels.
float level(uint32_t rgb) { return float(((rgb >> 16) & 0xFF) + ((rgb >> 8) & 0xFF) + (rgb & 0xFF)) / 3; }

// The column scene and the glass octagon behind the card: beside the card
// the scene varies (lit columns between dark gaps, the vignette at the
// edge); above it the octagon's glass is lighter than the corner.
TEST_F(LoadingWindow, PlayStation2AndGameCubeBackdrops) {
  if (!OnX()) return;
  for (const char* id : {"ps2", "gamecube"}) {
    const std::string shot = dir_ + id + ".png";
    setenv("KVQ_LOADING_SCRIPT", ("wait:3;shot:" + shot).c_str(), 1);
    OstrelLauncherCHost host{};
    host.theme_id = id;
    Host h;
    h.answer_after_cancel = 1;
    EXPECT_EQ(ostrel_launcher_run_loading("Some Game", &host, nullptr, poll, &h), 1) << id;
    unsetenv("KVQ_LOADING_SCRIPT");
    const Picture pic = read_png(shot);
    ASSERT_EQ(pic.width, 760) << id;
    if (std::strcmp(id, "gamecube") == 0) {
      EXPECT_GT(level(pic.at(380, 90)), level(pic.at(4, 4)) + 15) << "the octagon above the card";
    } else {
      float lo = 255, hi = 0;
      for (int y = 120; y < 420; ++y)
        for (int x = 60; x < 96; ++x) {
          lo = std::min(lo, level(pic.at(x, y)));
          hi = std::max(hi, level(pic.at(x, y)));
        }
      EXPECT_GT(hi - lo, 25) << "columns beside the card";
      EXPECT_LT(level(pic.at(1, 270)), level(pic.at(90, 270))) << "the vignette darkens the edge";
    }
  }
}

TEST_F(LoadingWindow, TheScriptsShotShowsTheSnesBackdropAndItsEndCancels) {
  if (!OnX()) return;
  const std::string shot = dir_ + "l.png";
  setenv("KVQ_LOADING_SCRIPT", ("wait:5;shot:" + shot).c_str(), 1);
  OstrelLauncherCHost host{};
  host.theme_id = "snes";
  Host h;
  h.answer_after_cancel = 1;
  EXPECT_EQ(ostrel_launcher_run_loading("Some Game", &host, nullptr, poll, &h), 1);
  unsetenv("KVQ_LOADING_SCRIPT");
  ASSERT_GE(h.calls, 7);
  EXPECT_EQ(h.cancels.back(), 1);
  EXPECT_EQ(h.cancels[h.calls - 2], 0);
  const Picture pic = read_png(shot);
  ASSERT_EQ(pic.width, 760);
  ASSERT_EQ(pic.height, 540);
  // Beside the 560-wide card: every third row darker than its neighbours.
  int darker = 0, rows = 0;
  for (int y = 3; y + 1 < pic.height; y += 3)
    for (int x : {2, 50, 95, 665, 710, 757}) {
      ++rows;
      darker += level(pic.at(x, y)) < level(pic.at(x, y - 1)) && level(pic.at(x, y)) < level(pic.at(x, y + 1));
    }
  EXPECT_EQ(darker, rows);
  // The top 90 rows lean towards the accent, less and less.
  LauncherTheme th;
  launcher_theme_for_game(&th, "snes");
  auto tint = [&](int y) {
    const float k = (float(y) + 0.5f) / (0.42f * 540);
    const float base[3] = {th.background.r + (th.background2.r - th.background.r) * k,
                           th.background.g + (th.background2.g - th.background.g) * k,
                           th.background.b + (th.background2.b - th.background.b) * k};
    const float accent[3] = {th.accent.r, th.accent.g, th.accent.b};
    const uint32_t p = pic.at(20, y);
    const float got[3] = {float((p >> 16) & 0xFF) / 255, float((p >> 8) & 0xFF) / 255, float(p & 0xFF) / 255};
    float dot = 0, len = 0;
    for (int c = 0; c < 3; ++c) {
      dot += (got[c] - base[c]) * (accent[c] - base[c]);
      len += (accent[c] - base[c]) * (accent[c] - base[c]);
    }
    return dot / std::sqrt(len) * 255;  // how far towards the accent, in levels
  };
  EXPECT_GT(tint(1), 5);
  EXPECT_GT(tint(1), tint(31) + 1);
  EXPECT_GT(tint(31), tint(61) + 1);
  EXPECT_LT(std::fabs(tint(121)), 2.5f) << "below the haze";
}

}  // namespace
