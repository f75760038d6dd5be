// The backend loop: its progress window headless, then whole runs in a real
// window on a fresh X server (labels, smoke frames, a close while the mods
// are prepared, the in-game close, and the first screen a new user sees).
#include "launcher/ui/backend_loop.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "launcher/model/commit_job.h"
#include "launcher/model/game_image.h"
#include "launcher/model/host_tables.h"
#include "launcher/model/input/input_names.h"
#include "launcher/model/launcher_model.h"
#include "launcher/ui/launcher_entry.h"
#include "launcher/ui/launcher_platform_sdl.h"
#include "launcher/ui/media/assets_fonts.h"
#include "launcher/ui/shell/frontend_host.h"
#include "launcher/ui/theme.h"
#include "mods/mod_provider.h"
#include "host/desktop_fixture.h"
#include "support/launcher_fixture.h"
#include "support/png_picture.h"

namespace {

using config_test::has;
using desktop_test::Desktop;

// Runs without a window or renderer: the frame is built in a bare ImGui context and then read back
// from ImGui's own window record and draw data.
TEST(BackendProgress, ACenteredWindowWithTheLineOfAClose) {
  EXPECT_STREQ(provider_job_wait_line(true), "Closing when preparation finishes.");
  EXPECT_STREQ(provider_job_wait_line(false), "Please wait for this operation to finish.");
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(1100, 880);
  unsigned char* pixels;
  int w, h;
  // Fetching the pixels builds the atlas. With no renderer to do so, NewFrame would stop on an
  // assertion without this call.
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  LauncherTheme theme;
  launcher_theme_for_game(&theme, nullptr);
  // The window fits itself on its first frame: the second one is read.
  for (int frame = 0; frame < 2; ++frame) {
    ImGui::NewFrame();
    draw_provider_job_progress(&theme, "Preparing game##launch_commit", "Preparing your game...", nullptr, true);
    ImGui::Render();
  }
  // The part after ## is not displayed but belongs to the window's identity, so the lookup needs
  // the full string.
  ImGuiWindow* window = ImGui::FindWindowByName("Preparing game##launch_commit");
  ASSERT_NE(window, nullptr);
  EXPECT_FLOAT_EQ(window->Size.x, 420);
  // The expected centre is half the display size: 1100 / 2 = 550 across and 880 / 2 = 440 down.
  // One pixel of slack allows for rounding.
  EXPECT_NEAR(window->Pos.x + window->Size.x / 2, 550, 1) << "centred";
  EXPECT_NEAR(window->Pos.y + window->Size.y / 2, 440, 1);
  EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 0);
  ImGui::DestroyContext();
}

// Set in the started run alone; its presence is what tells OnX which side it is on.
constexpr const char kInside[] = "BACKEND_LOOP_ON_X";

// True inside a run of this test on a fresh 1600x1200 X server; outside it
// starts that run, checks that it passed and answers false.
bool OnX() {
  if (std::getenv(kInside)) return true;
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  // Limits the started run to the current test, so its exit status speaks for this test and no
  // other.
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  char self[4096];
  // readlink does not terminate what it writes, so one byte is held back for the zero. On failure
  // n is -1 and the path becomes empty.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  EXPECT_GT(n, 0);
  self[n > 0 ? n : 0] = 0;
  const pid_t pid = fork();
  // The child changes its own environment and then replaces itself, so none of these settings
  // reach the parent or the tests after this one.
  if (pid == 0) {
    setenv(kInside, "1", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    // Lets SDL choose its video driver by itself, so a headless driver named by the caller is not
    // carried into the X run.
    unsetenv("SDL_VIDEODRIVER");
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // Mesa keeps what it never frees
    // Spreads runs that go on side by side over different first display numbers; -a then looks for
    // a free one. Process 61234 starts at 1000 + 11234 = 12234.
    const std::string first = std::to_string(1000 + getpid() % 50000);
    execlp("xvfb-run", "xvfb-run", "-a", "-n", first.c_str(), "-s", "-screen 0 1600x1200x24", self, filter.c_str(),
           nullptr);
    // Reached when xvfb-run cannot be started. _exit leaves without running the parent's exit
    // handlers or flushing its copied buffers a second time.
    _exit(127);
  }
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  // A failed expectation in the started run makes its exit status non-zero, which is how it
  // becomes a failure here. A death by signal fails the first half of the condition.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run on X failed (xvfb-run missing?)";
  return false;
}

// The provider's fake: a commit that answers as told, a media job that
// waits until the test lets it go.
struct Fake {
  int commits = 0, works = 0;
  int commit_answer = 1;
  const char* error = nullptr;
  // Atomic because the frame hook sets it while work is still spinning on it.
  std::atomic<bool> release{false};
};
// The callbacks get no useful user pointer, so they find the fake here. The fixture sets it for
// the length of a test; the provider callbacks use it without a null check, and count_frames tests
// it first.
Fake* g = nullptr;
int commit(void*, const char*) {
  ++g->commits;
  return g->commit_answer;
}
const char* last_error(void*) { return g->error; }
int needs_media(void*, const char*) { return 0; }
// Ends only once release is set, so a test that starts it needs count_frames as its hook or the
// job never finishes. Reporting on every turn keeps progress arriving while the window is up.
int work(void*, const char*, LauncherModCommitJob::ReportFn report, void* job) {
  ++g->works;
  while (!g->release) {
    report(job, -1.0f, "working");
    std::this_thread::yield();
  }
  return 1;
}
template <typename Fn>
void put(OstrelLauncherCModProvider& p, int index, Fn fn) {
  // The table's numbering starts at 30 for this array, so slot 31 is element 1 and slot 36 is
  // element 6. Copying the bytes stores a function of any signature without a cast, so the caller
  // must match slot and signature.
  memcpy(&p.preparation[index - 30], &fn, sizeof(fn));
}

struct Seen {
  int frames = 0;
  std::string font;  // the base font's file, as the atlas names it
  bool nav_hidden = false;  // the navigation cursor was hidden in some frame
  int closing_frames = 0;  // the commit's window shown while a close waits
};
// Written by the hook during a run and read by the test afterwards; SetUp starts it afresh.
Seen s_seen;

void count_frames(void*, LauncherModel*, LauncherPlatform*, int32_t phase) {
  // The hook is called in more than one phase. Counting in phase 1 alone makes frames the number
  // of frames and not of calls.
  if (phase != 1) return;
  ++s_seen.frames;
  s_seen.font = ImGui::GetIO().Fonts->ConfigData[0].Name;
  // Or-ing keeps the mark once it is set, so a single frame with a hidden cursor is enough to fail
  // the check.
  s_seen.nav_hidden |= GImGui->NavDisableHighlight;
  ImGuiWindow* w = ImGui::FindWindowByName("Preparing game##launch_commit");
  // ImGui still finds a window by name after it has stopped being drawn; Active says that it was
  // submitted in this frame. At five such frames the job is released, which proves that the loop
  // kept drawing while it waited.
  if (w && w->Active) ++s_seen.closing_frames;
  // Let the job go some frames after the close arrived.
  if (g && s_seen.closing_frames >= 5) g->release = true;
}

class BackendLoop : public launcher_test::ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    // Clears settings a caller's environment may hold, so each test's run is steered by what the
    // test sets itself.
    for (const char* v : {"KVQ_SCRIPT", "KVQ_SMOKE_FRAMES", "KVQ_FORCE_SCALE", "KVQ_TEST_HIDDEN",
                          "KVQ_FORCE_USABLE_BOUNDS"})
      unsetenv(v);
    s_seen = Seen{};
    // The fake is in place before the hook that reads it. TearDown goes the other way round and
    // removes the hook first.
    g = &fake_;
    ostrel_launcher_set_host_frame_hook(count_frames, nullptr);
  }
  void TearDown() override {
    ostrel_launcher_set_host_frame_hook(nullptr, nullptr);
    g = nullptr;
    ModelFixture::TearDown();
  }
  // One run in a window; what it printed on standard error.
  std::string run(LauncherModel& model, int32_t* action) {
    // The window is opened before the capture starts and closed after it ends, so the returned
    // text is what the loop printed. The caller gets the loop's answer through action.
    LauncherPlatform p{};
    EXPECT_TRUE(launcher_platform_open(&p, "t", 1100, 880));
    LauncherTheme theme;
    launcher_theme_for_game(&theme, nullptr);
    testing::internal::CaptureStderr();
    *action = launcher_backend_run(&p, &model, &theme);
    const std::string err = testing::internal::GetCapturedStderr();
    launcher_platform_close(&p);
    return err;
  }
  Fake fake_;
  OstrelLauncherCModProvider provider_{};
};

TEST_F(BackendLoop, SmokeFramesCloseAfterThreeWithTheLabelsInOrder) {
  // Outside the X run this returns after the started run has been judged; the rest of the body
  // executes in that run.
  if (!OnX()) return;
  setenv("KVQ_SMOKE_FRAMES", "3", 1);
  setenv("KVQ_BOOT_TIMING", "1", 1);
  setenv("KVQ_NAV_ALWAYS", "1", 1);
  LauncherModel& model = init();
  int32_t action = -1;
  const std::string err = run(model, &action);
  EXPECT_EQ(action, kLauncherBackendClosed);
  EXPECT_EQ(s_seen.frames, 3);
  EXPECT_FALSE(s_seen.nav_hidden) << "KVQ_NAV_ALWAYS keeps the cursor shown";
  EXPECT_TRUE(has(s_seen.font, "LatoLatin-Regular.ttf")) << "the build's copy beside the program: " << s_seen.font;
  // Each search starts where the last label was found, so a label that appears only earlier in the
  // output counts as missing. After a miss the position stays, and the remaining labels are still
  // checked.
  size_t at = 0;
  for (const char* label : {"ovu:backend_run:begin", "ovu:imgui_gl_ready", "ovu:textures_loaded", "ovu:fonts_built",
                            "ovu:first_swap", "ovu:action_requested", "ovu:input_closed", "ovu:backend_closed"}) {
    const size_t next = err.find(label, at);
    EXPECT_NE(next, std::string::npos) << label << " in order";
    if (next != std::string::npos) at = next;
  }
  EXPECT_TRUE(has(err, "[ovu] color emoji backend: none; flags: bundled sheet\n")) << "the build's flag sheet";
  EXPECT_FALSE(has(err, "no flag sheet"));
}

TEST_F(BackendLoop, WithoutTheFlagSheetFlagsFallBackToTheProvider) {
  if (!OnX()) return;
  setenv("KVQ_SMOKE_FRAMES", "1", 1);
  // The fixture's folder holds neither fonts nor a flag sheet, so one run covers both fallbacks.
  launcher_backend_set_assets_directory(dir_.c_str());  // no assets in it
  LauncherModel& model = init();
  int32_t action = -1;
  const std::string err = run(model, &action);
  launcher_backend_set_assets_directory(nullptr);
  EXPECT_EQ(action, kLauncherBackendClosed);
  EXPECT_TRUE(has(err, "[ovu] no flag sheet at assets/img/flags.png; flags fall back to the emoji provider\n"));
  EXPECT_TRUE(has(err, "[ovu] color emoji backend: none; flags: provider\n"));
  EXPECT_TRUE(has(s_seen.font, "ProggyClean")) << "no fonts either: the built-in one";
}

TEST_F(BackendLoop, ACloseWhilePreparingWaitsForTheJobAndNeverLaunches) {
  if (!OnX()) return;
  provider_.commit = commit;
  provider_.last_error = last_error;
  // With the answer 0 no media is asked for, so preparation goes straight to the job in slot 36.
  put(provider_, 31, &needs_media);
  put(provider_, 36, &work);
  const std::string image = write("game.sfc", launcher_test::pattern_bytes(4096));
  host_.mod_provider = &provider_;
  LauncherModel& model = init();
  // Play needs a chosen game; the image is 4096 bytes of pattern written just for this.
  lm_adopt_rom(&model, image.c_str());
  // The quit follows while the job still spins. A loop that left at once would show fewer than
  // five closing frames, and one that waited without drawing would never have the job released.
  setenv("KVQ_SCRIPT", "play;quit", 1);
  int32_t action = -1;
  const std::string err = run(model, &action);
  EXPECT_TRUE(has(err, "[dbg] Play requested through the normal button action"));
  EXPECT_EQ(fake_.works, 1);
  EXPECT_GE(s_seen.closing_frames, 5) << "the window stayed while the job ran";
  EXPECT_EQ(action, kLauncherBackendClosed);
  // Preparation ends in success, yet the earlier close must win: the finished job must not turn
  // into a launch.
  EXPECT_NE(model.exit_action, kLauncherExitPlay);
}

TEST_F(BackendLoop, InGameACloseCommitsTheModsAndPlaysWhateverTheAnswer) {
  if (!OnX()) return;
  provider_.commit = commit;
  provider_.last_error = last_error;
  // The refusal is the point of the test: in the game a close still has to lead back to playing.
  fake_.commit_answer = 0;
  fake_.error = "the pack is gone";
  host_.mod_provider = &provider_;
  host_.in_game = 1;
  LauncherModel& model = init();
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  LauncherPlatform p{};
  ASSERT_TRUE(launcher_platform_open(&p, "t", 1100, 880));
  // The event has to be queued after SDL is up and before the loop starts. run() leaves no place
  // between the two, so this test opens the window itself.
  SDL_PushEvent(&quit);
  LauncherTheme theme;
  launcher_theme_for_game(&theme, nullptr);
  testing::internal::CaptureStderr();
  const int32_t action = launcher_backend_run(&p, &model, &theme);
  const std::string err = testing::internal::GetCapturedStderr();
  launcher_platform_close(&p);
  EXPECT_EQ(action, kLauncherBackendPlay);
  // Exactly one commit: the refusal is reported and not tried again.
  EXPECT_EQ(fake_.commits, 1);
  EXPECT_TRUE(has(err, "[launcher] mod commit failed: the pack is gone\n"));
  EXPECT_STREQ(model.mod_status, "the pack is gone") << "the mod message is kept";
}

struct Input {
  int frames = 0;
  bool clicked = false;
  bool clicked_in_window = false;  // the click came with a pointer position
  ImVec2 clicked_at;
  std::string typed;
  float sizes[64] = {};
};
Input s_input;

void watch_input(void*, LauncherModel*, LauncherPlatform*, int32_t phase) {
  ImGuiIO& io = ImGui::GetIO();
  if (phase == 0) {
    // ImGui empties this queue when the frame ends, so it is read in the early phase. The cast to
    // char is enough for the plain ASCII the script types.
    for (ImWchar c : io.InputQueueCharacters) s_input.typed += char(c);
    return;
  }
  // Keeps the first click and ignores later ones, so the position belongs to the click that the
  // test asked for.
  if (io.MouseClicked[0] && !s_input.clicked) {
    s_input.clicked = true;
    s_input.clicked_at = io.MousePos;
    s_input.clicked_in_window = ImGui::IsMousePosValid();
  }
  // Sizes are kept for the first 64 frames while the counter goes on, so a script must stay under
  // that for the last size to be found at frames - 1.
  if (s_input.frames < 64) s_input.sizes[s_input.frames] = io.Fonts->Fonts[0]->FontSize;
  // The window moves to a display of another scale.
  if (++s_input.frames == 3) setenv("KVQ_FORCE_SCALE", "2", 1);
}

TEST_F(BackendLoop, AClickLandsThroughTheWarpAndAScaleChangeRebuildsTheFontsOnce) {
  if (!OnX()) return;
  s_input = Input{};
  ostrel_launcher_set_host_frame_hook(watch_input, nullptr);
  // Waiting four frames puts the click after the hook's change of scale at the end of frame 3, so
  // the click is converted at the new scale.
  setenv("KVQ_SCRIPT", "wait:4;click:300,200;wait:3;quit", 1);
  LauncherModel& model = init();
  int32_t action = -1;
  run(model, &action);
  EXPECT_EQ(action, kLauncherBackendClosed);
  ASSERT_TRUE(s_input.clicked);
  EXPECT_TRUE(s_input.clicked_in_window);
  // From frame 3 on the window is measured at scale 2: logical units are halved.
  EXPECT_NEAR(s_input.clicked_at.x, 150, 1.5);
  EXPECT_NEAR(s_input.clicked_at.y, 100, 1.5);
  int changes = 0;
  // Compares neighbouring frames, so one change means a single jump from the old size to the new.
  // A rebuild that passed through another size, or back again, would count more.
  for (int i = 1; i < s_input.frames && i < 64; ++i) changes += s_input.sizes[i] != s_input.sizes[i - 1];
  EXPECT_EQ(changes, 1);
  EXPECT_FLOAT_EQ(s_input.sizes[s_input.frames - 1], 2 * s_input.sizes[0]);
}

TEST_F(BackendLoop, AHiddenWindowTakesKeysTextAndModelCommands) {
  if (!OnX()) return;
  s_input = Input{};
  ostrel_launcher_set_host_frame_hook(watch_input, nullptr);
  // The value is empty on purpose: being set is enough to hide the window.
  setenv("KVQ_TEST_HIDDEN", "", 1);
  setenv("KVQ_SCRIPT", "view:mods;key:escape;text:hi;click:10,10;quit", 1);
  LauncherModel& model = init();
  int32_t action = -1;
  const std::string err = run(model, &action);
  EXPECT_EQ(action, kLauncherBackendClosed);
  EXPECT_EQ(model.view, kLauncherViewMods);
  // The characters come from the hook's early phase, which shows that the script's text reached
  // ImGui's input although the window is hidden.
  EXPECT_EQ(s_input.typed, "hi");
  EXPECT_FALSE(s_input.clicked_in_window) << "no pointer position reaches a hidden window";
  EXPECT_FALSE(has(err, "[dbg] unknown"));
}

TEST_F(BackendLoop, ARunningCaptureTakesTheKeyInsteadOfImGui) {
  if (!OnX()) return;
  setenv("KVQ_TEST_HIDDEN", "", 1);
  // The script starts a capture for hotkey 0 and then sends F11, which must end the capture and
  // become the hotkey's label.
  setenv("KVQ_SCRIPT", "caphk:0;key:F11;quit", 1);
  // The label comes from the installed key names, so SDL's are put in before the run. They are a
  // setting of the process and are taken out again afterwards.
  launcher_input_names_install(launcher_input_names_sdl());
  LauncherModel& model = init();
  int32_t action = -1;
  run(model, &action);
  launcher_input_names_install(nullptr);
  EXPECT_EQ(action, kLauncherBackendClosed);
  EXPECT_FALSE(model.hk_capture_active);
  EXPECT_STREQ(model.hotkey_labels[0], "F11");
}

// A host whose one ROM source takes a save file.
struct SaveHost {
  int32_t preview_answer = 1;
  int previews = 0;
};
// The callbacks are given a null user pointer, so the answer and the count are kept here.
SaveHost s_save;
int32_t one_source(void*) { return 1; }
int32_t get_source(void*, int32_t, OstrelLauncherCRomSource* row) {
  row->primary = 1;
  row->state = 1;
  return 1;
}
int32_t set_source(void*, int32_t, const char*) { return 1; }
int32_t get_offer(void*, int32_t, OstrelLauncherCSaveImport* offer) {
  *offer = {};
  // The record was cleared just above, so the offer has no candidates and no path, whatever the
  // caller left in it.
  offer->id = 7;
  offer->state = 1;
  return 1;
}
int32_t preview_file(void*, int32_t, const char*) {
  // Counts the call before it answers, so a refused preview is counted too.
  ++s_save.previews;
  return s_save.preview_answer;
}
int32_t import_candidate(void*, int32_t, int32_t) { return 1; }
const char* save_error(void*) { return "not a save of this game"; }

TEST_F(BackendLoop, ASaveImportRunsOnItsWorkerAndAQuitWaitsForIt) {
  if (!OnX()) return;
  // The host keeps the addresses of these two locals, so they must stay in scope for both runs
  // below. The null at the end means this source table has no error text to give.
  OstrelLauncherCRomSources sources{nullptr, one_source, get_source, set_source, nullptr};
  OstrelLauncherCSaveImports imports{nullptr, get_offer, preview_file, import_candidate, save_error};
  host_.rom_sources = &sources;
  host_.save_imports = &imports;
  // The content does not matter: preview_file ignores the path and answers from s_save.
  const std::string file = write("old.srm", std::string(8192, '\0'));
  const struct {
    int32_t answer;
    const char* line;
    const char* status;
  } cases[] = {{1, "[dbg] Save preview completed\n", ""},
               {0, "[dbg] Save preview failed: not a save of this game\n", "not a save of this game"}};
  for (const auto& c : cases) {
    // Starting from zero makes the count of one preview hold for each run by itself.
    s_save = SaveHost{};
    s_save.preview_answer = c.answer;
    // The quit comes right behind the import. The completed or failed line can be in the output
    // only if the loop waited for the preview before it closed.
    setenv("KVQ_SCRIPT", ("import-save:" + file + ";quit").c_str(), 1);
    LauncherModel& model = init();
    int32_t action = -1;
    const std::string err = run(model, &action);
    EXPECT_EQ(s_save.previews, 1);
    EXPECT_TRUE(has(err, c.line)) << err;
    EXPECT_STREQ(model.status_text, c.status);
    EXPECT_EQ(action, kLauncherBackendClosed);
  }
}

// The height of the rows holding text-coloured pixels in the top-left corner.
int text_rows(const Picture& pic, uint32_t colour, int* hits) {
  // -1 stands for no matching row yet, since 0 is a valid row.
  int top = -1, bottom = -1;
  *hits = 0;
  // The shift binds tighter than the mask, so each channel is moved down and then cut to a byte:
  // 0x0A0D16 gives 10, 13 and 22.
  const int r = colour >> 16 & 255, gr = colour >> 8 & 255, b = colour & 255;
  // Looks at the top eighth and the left quarter, so text elsewhere on the screen does not count.
  // For 1100 x 880 that is rows 0 to 109 and columns 0 to 274.
  for (int y = 0; y < pic.height / 8; ++y)
    for (int x = 0; x < pic.width / 4; ++x) {
      const uint32_t c = pic.at(x, y);
      // A channel may be off by up to 11, which lets in slightly blended pixels but not text in a
      // clearly different colour.
      if (std::abs(int(c >> 16 & 255) - r) < 12 && std::abs(int(c >> 8 & 255) - gr) < 12 &&
          std::abs(int(c & 255) - b) < 12) {
        ++*hits;
        if (top < 0) top = y;
        bottom = y;
      }
    }
  // Both ends belong to the text, hence the + 1: rows 20 to 39 make 20. Without a match the height
  // is 0.
  return top < 0 ? 0 : bottom - top + 1;
}

// The game's program as a new user tries it: `gorvash --launcher demo.sfc`
// in its folder, with the build's assets beside it.
class NewUser : public Desktop {};

TEST_F(NewUser, TheFirstScreenShowsTheNameInTheThemesTextColourAtEitherScale) {
  // Takes the folder of the demo ROM with its final slash, so "assets" can be appended directly.
  const std::string build = std::string(GORVASH_DEMO_ROM).substr(0, std::string(GORVASH_DEMO_ROM).rfind('/') + 1);
  ASSERT_EQ(symlink((build + "assets").c_str(), (exe_dir_ + "assets").c_str()), 0);
  LauncherTheme theme;
  launcher_theme_for_game(&theme, nullptr);  // the host names no theme
  auto hex = [](const KvqColor& c) {
    // Adding 0.5 rounds to the nearest byte. Without it a channel stored as 10 / 255 could come
    // back as 9.99 and be cut to 9.
    return uint32_t(c.r * 255 + 0.5f) << 16 | uint32_t(c.g * 255 + 0.5f) << 8 | uint32_t(c.b * 255 + 0.5f);
  };
  // The pixel checks below use this constant, so a changed theme stops the test here and not with
  // puzzling pixel differences.
  ASSERT_EQ(hex(theme.background), 0x0A0D16u);
  int heights[2] = {};
  const struct {
    const char* scale;
    const char* size;
  } runs[] = {{kUnset, "(1100x880)"}, {"2", "(1536x1136)"}};
  // Scale 2 does not double the picture: 1536 x 1136 is what is left of the 1600 x 1200 screen
  // with 64 pixels off each side. The text does double, which the last check measures.
  for (int i = 0; i < 2; ++i) {
    // The program works in its own folder, as it does in build/.
    unlink((exe_dir_ + "l.png").c_str());
    // With the old picture removed, the one read below can only come from this run. The variables
    // given as kUnset are taken out, so the caller's settings do not steer the program.
    const desktop_test::Outcome r = run_on_x({"--launcher", GORVASH_DEMO_ROM},
                                             {{"SDL_VIDEODRIVER", kUnset},
                                              {"KVQ_SCRIPT", "wait:20;shot:l.png;quit"},
                                              {"KVQ_FORCE_SCALE", runs[i].scale},
                                              {"VARLUNE_RUN_FRAMES", kUnset},
                                              {"ASAN_OPTIONS", "detect_leaks=0"},
                                              {"LIBGL_ALWAYS_SOFTWARE", "1"}},
                                             "-screen 0 1600x1200x24");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(has(r.err, "[dbg] script: 3 commands\n")) << r.err;
    const std::string note = "[ovu] color emoji backend: none; flags: bundled sheet\n";
    EXPECT_NE(r.err.find(note), std::string::npos) << r.err;
    // The first and the last occurrence are the same place, so the note was printed exactly once.
    EXPECT_EQ(r.err.find(note), r.err.rfind(note)) << "once";
    EXPECT_TRUE(has(r.err, std::string("[dbg] shot -> l.png ") + runs[i].size + "\n")) << r.err;
    const Picture pic = read_png(exe_dir_ + "l.png");
    ASSERT_GT(pic.width, 0);
    // The backdrop's gradient ends in the background at the bottom: the
    // brightest of the last rows is off the scanlines.
    for (int x : {0, pic.width - 1})
      for (int shift : {0, 8, 16}) {
        int top = 0;
        // Takes the brightest value of the last seven rows for one channel at a time. Shift 0 is
        // blue with 22 expected, 8 is green with 13 and 16 is red with 10.
        for (int y = pic.height - 7; y < pic.height; ++y) top = std::max(top, int((pic.at(x, y) >> shift) & 0xFF));
        EXPECT_NEAR(top, int((0x0A0D16u >> shift) & 0xFF), 2) << x;
      }
    int hits = 0;
    heights[i] = text_rows(pic, hex(theme.text), &hits);
    EXPECT_GT(hits, 10) << "the name in the text colour (the version is muted)";
  }
  // The slack allows a ratio from 1.75 to 2.25, since edge pixels can add or drop a row at either
  // size.
  EXPECT_NEAR(double(heights[1]) / heights[0], 2.0, 0.25) << "twice as tall: " << heights[0] << " " << heights[1];
}

}  // namespace
