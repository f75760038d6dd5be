// The first-run setup wizard of this game's setup build, drawn by the main
// frame without back ends: its texts, the Generate button that waits for an
// identified ROM, the progress modal over a stand-in generator that runs on
// the prepare worker until the test lets it finish, Quit, and the status
// line cut to two lines.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "launcher/model/game_image.h"
#include "launcher/model/jobs/prepare_jobs.h"
#include "launcher/ui/pages/game/setup_wizard.h"
#include "launcher/ui/pickers/file_browser.h"
#include "tests/launcher/ui/frame/frame_fixture.h"

namespace {

// The generator: reports nothing of its own and fails once released.
struct Generator {
  // Runs on the worker thread and holds it until release(). The wait tests the flag, so a release
  // that comes before the wait is not lost. Returning 0 with a text in error is how the failure
  // reaches the wizard.
  static int32_t run(const char*, char*, int32_t, char* error, int32_t error_size, OstrelLauncherCProgressFn, void*) {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [] { return released; });
    std::snprintf(error, size_t(error_size), "The generator stopped.");
    return 0;
  }
  static void release() {
    // The flag changes under the same mutex that the waiting side holds while testing it, so the
    // wake-up cannot slip between its test and its sleep.
    std::lock_guard<std::mutex> lock(mu);
    released = true;
    cv.notify_all();
  }
  static int32_t rebuild(const char*, char*, int32_t, char*, int32_t, OstrelLauncherCProgressFn, void*) { return 0; }
  static inline std::mutex mu;
  static inline std::condition_variable cv;
  static inline bool released = false;
};

// Fixture for the wizard as the main frame draws it, with a host that requires setup and offers a
// generate step. Tests adjust host_, call init, draw frames and click points found by sweeping the
// mouse, then check the drawn text, the window sizes and the model. A generate job blocks in
// Generator::run on the worker thread, which lets a test look at the progress modal for as long as
// it needs. Generator::release ends that wait, and TearDown calls it too, so no job outlives its
// test.
class SetupWizard : public frame_test::Frame {
 protected:
  void SetUp() override {
    Frame::SetUp();
    const char* display = getenv("DISPLAY");
    display_ = display ? display : "";
    unsetenv("DISPLAY");
    g_picker = BuiltinPickerState{};
    g_native_picker_failed = false;
    // TearDown of the test before leaves this true, and then a new job would fail at once instead
    // of waiting.
    Generator::released = false;
    host_.system_name = "SUPER NINTENDO";
    host_.game_name = "Gorvash";
    host_.media_noun = "ROM";
    host_.codegen_host_present = 1;
    host_.setup_required = 1;
    host_.setup_gate = 1;
    host_.prepare_generate = Generator::run;
    host_.rebuild_game = Generator::rebuild;
    host_.rebuild_after_generate = 1;
    host_.codegen_step_offered = 1;
    host_.codegen_step_title = "2. Generate C sources & rebuild";
    host_.codegen_action_label = "Generate & rebuild\xE2\x80\xA6";
    host_.codegen_action_help = "Regenerates sources with the local SDK.";
    host_.codegen_status_generating = "Generating sources\xE2\x80\xA6";
    host_.host_keeps_setup_paths = 1;
  }
  void TearDown() override {
    // The order matters: a worker still blocked in run must be let go before it can be waited for,
    // and its result is polled into the model before the base class tears down.
    Generator::release();
    lm_prep_wait_done(10000);
    launcher_model_poll_prepare_disc(&m());
    g_picker = BuiltinPickerState{};
    g_native_picker_failed = false;
    if (!display_.empty()) setenv("DISPLAY", display_.c_str(), 1);
    Frame::TearDown();
  }
  ImGuiWindow* wizard() { return window("First-run setup"); }
  // The first point down the wizard's left side whose hover shows `tip`.
  bool find_tip(const char* tip, ImVec2* at) {
    const ImGuiWindow* w = wizard();
    if (!w) return false;
    // Each point takes two frames, one for ImGui to register the hover and one whose text is read.
    // On success the mouse stays there and `at` holds the point; on failure `at` is left as it
    // was.
    for (float y = w->Pos.y; y < w->Pos.y + w->Size.y; y += 4) {
      ui_.io().MousePos = ImVec2(w->Pos.x + 60, y);
      frame();
      const std::string text = frame();
      if (tooltip_shown() && has(text, tip)) {
        *at = ui_.io().MousePos;
        return true;
      }
    }
    return false;
  }
  // The colour of the first glyph of `part` in the last frame.
  static ImU32 colour_of(const std::string& part) {
    const ImFont* font = ImGui::GetFont();
    std::string text;
    std::vector<ImU32> colours;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; data && l < data->CmdListsCount; ++l) {
      // A glyph is drawn as four vertices, and the texture corners of the first and third identify
      // it. A match skips the whole quad; anything else moves on by one vertex, so the scan finds
      // its place again after shapes that are not text.
      const ImVector<ImDrawVert>& v = data->CmdLists[l]->VtxBuffer;
      for (int i = 0; i + 3 < v.Size; ++i) {
        const ImFontGlyph* g = glyph_at(font, v[i].uv, v[i + 2].uv);
        // Characters beyond ASCII are left out of both lists, so text and colours keep the same
        // index.
        if (!g || g->Codepoint > 127) continue;
        text += char(g->Codepoint);
        colours.push_back(v[i].col);
        i += 3;
      }
    }
    // Spaces leave no glyph to find, so they are dropped from the wanted text as well: "Generating
    // sources" is looked up as "Generatingsources".
    std::string bare;
    for (char c : part)
      if (c != ' ') bare += c;
    const size_t at = text.find(bare);
    // 0 stands for text that was not found; an opaque colour is never 0. If the text occurs twice,
    // the first one counts.
    return at == std::string::npos ? 0 : colours[at];
  }
  // Packs a theme colour the way ImGui packs vertex colours, so the two can be compared exactly.
  ImU32 packed(const KvqColor& c) { return ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, c.a)); }

  std::string display_;
};

TEST_F(SetupWizard, TheSnesSetupBuildAsksForTheRomThenGeneratesAndShowsItsProgress) {
  init(nullptr);
  ASSERT_EQ(m().setup_open, 1);
  frame();
  std::string text = frame();
  for (const char* line :
       {"First-run setup", "Setup required",
        "Gorvash needs a playable Super Nintendo ROM before you can launch. Pick your file below (you must legally "
        "own this dump).",
        "1. ROM image", "Select your Super Nintendo ROM (.sfc / .smc).", "Needed", "(none selected)",
        "2. 2. Generate C sources & rebuild", "Regenerates sources with the local SDK.", "Generate & rebuild",
        "Quit"})
    EXPECT_TRUE(has(text, line)) << line;
  EXPECT_FALSE(has(text, "Continue to launcher")) << "the build cannot finish setup without the rebuild";
  ASSERT_NE(wizard(), nullptr);
  EXPECT_FLOAT_EQ(wizard()->Size.x, 640);

  // Greyed until the ROM is identified, and says why.
  ImVec2 generate;
  // The tooltip serves two ends: it is the reason shown to the user, and it tells where the greyed
  // button stands.
  ASSERT_TRUE(find_tip("Select a verified ROM first", &generate));
  click(generate);
  EXPECT_EQ(m().job_running, 0);

  const std::string rom = write("game.sfc", launcher_test::pattern_bytes(0x8000));
  launcher_model_set_rom(&m(), rom.c_str());
  text = frame();
  EXPECT_TRUE(has(text, "OK"));
  EXPECT_TRUE(has(text, "game.sfc"));
  // Clicks the point found while the button was greyed, so the button must still cover it after
  // the ROM line has changed.
  click(generate);
  ASSERT_EQ(m().job_running, 1) << "Generate started the job";
  text = frame();
  EXPECT_TRUE(has(text, "Setup progress")) << text;
  EXPECT_TRUE(has(text, "Generating sources"));
  EXPECT_TRUE(has(text, "Please wait"));
  EXPECT_FALSE(has(text, "Setup required")) << "the progress modal takes the wizard's place";
  EXPECT_EQ(colour_of("Generating sources"), packed(theme_.accent));

  // The test reports progress itself, since the worker sits in Generator::run and says nothing.
  // Text with a warning in it must switch the status from the accent to the warning colour.
  prep_progress_cb(&g_prep_job, -1, "WARNING: the build folder is shared");
  text = frame();
  EXPECT_EQ(colour_of("WARNING:"), packed(theme_.warn));
  // The phrase has 16 characters, so the loop stops after 16 rounds with 256, more than two lines
  // of the modal can show.
  std::string long_status;
  while (long_status.size() < 250) long_status += "building module ";
  prep_progress_cb(&g_prep_job, 0.5f, long_status.c_str());
  frame();
  const ImGuiWindow* progress = window("Setup progress");
  ASSERT_NE(progress, nullptr);
  // Taken after a frame with the long status, then compared with the next one: the modal must not
  // keep growing while the text stays the same.
  const float height = progress->Size.y;
  text = frame();
  EXPECT_FALSE(has(text, long_status)) << "cut to two lines";
  EXPECT_TRUE(has(text, "building module building"));
  EXPECT_FLOAT_EQ(window("Setup progress")->Size.y, height);

  // The generator fails: the wizard is back with the error.
  Generator::release();
  ASSERT_TRUE(lm_prep_wait_done(10000));
  // The worker has finished, but the model learns of it only when the main thread draws its next
  // frames.
  frame();
  text = frame();
  EXPECT_EQ(m().job_running, 0);
  EXPECT_TRUE(has(text, "Setup required"));
  EXPECT_TRUE(has(text, m().error_text)) << m().error_text;
  EXPECT_NE(m().error_text[0], 0);

  // It cannot be dismissed while setup is required: closed, it opens again.
  ImGui::GetCurrentContext()->OpenPopupStack.clear();
  // Emptying ImGui's popup stack closes the modal behind the wizard's back while setup_open stays
  // set, so the next frame has to open it again.
  frame();
  EXPECT_TRUE(has(frame(), "Setup required"));
  EXPECT_NE(wizard(), nullptr);
}

TEST_F(SetupWizard, BrowseShowsTheBuiltInBrowserInsideTheWizardAndQuitEnds) {
  init(nullptr);
  frame();
  frame();
  const ImGuiWindow* w = wizard();
  ASSERT_NE(w, nullptr);
  // "Browse ROM" follows "Needed" and "(none selected)" on the file line.
  const float x = w->Pos.x + ImGui::GetStyle().WindowPadding.x + ImGui::CalcTextSize("Needed (none selected)").x + 70;
  // The column passes through the Browse button just right of the measured text, and the sweep
  // ends as soon as the picker opens.
  for (float y = w->Pos.y; y < w->Pos.y + w->Size.y && !g_picker.open; y += 6) click(ImVec2(x, y));
  ASSERT_TRUE(g_picker.open);
  // Embedded means that the wizard's own window shows the browser and widens from 640 to 720,
  // instead of a second modal being stacked on it.
  EXPECT_TRUE(g_picker.embedded);
  EXPECT_STREQ(g_picker.title, "Select ROM");
  frame();
  const std::string text = frame();
  EXPECT_TRUE(has(text, "Built-in browser (no desktop file-picker service required)"));
  EXPECT_TRUE(has(text, "Showing: SNES ROM (.sfc .smc .fig .swc) (.sfc, .smc, .fig, .swc)"));
  EXPECT_FALSE(has(text, "Setup required")) << "only the browser";
  EXPECT_FLOAT_EQ(wizard()->Size.x, 720);
  EXPECT_EQ(window("##builtin_picker_modal"), nullptr) << "no second modal";
  builtin_picker_finish(nullptr);
  frame();
  EXPECT_TRUE(has(frame(), "Setup required"));
  EXPECT_FLOAT_EQ(wizard()->Size.x, 640);

  // Quit: the bottom-left button.
  w = wizard();
  // Going from the bottom upwards reaches Quit before any other control on the left side, and the
  // loop ends once an exit is asked for.
  for (float y = w->Pos.y + w->Size.y - 8; y > w->Pos.y && !m().exit_action; y -= 6) click(ImVec2(w->Pos.x + 40, y));
  EXPECT_EQ(m().exit_action, kLauncherExitQuit);
}

TEST_F(SetupWizard, AWizardThatIsNotNeededDrawsNothing) {
  host_.codegen_host_present = 0;
  init(nullptr);
  // Forced open, so that only the absent setup workflow can keep the wizard away. The second half
  // turns this round: the workflow is there, but the wizard is not open.
  m().setup_open = 1;
  frame();
  EXPECT_FALSE(has(frame(), "Setup required")) << "no setup workflow";
  host_.codegen_host_present = 1;
  init(nullptr);
  m().setup_open = 0;
  frame();
  EXPECT_EQ(wizard(), nullptr);
}

TEST_F(SetupWizard, TheStatusIsCutToTwoLinesAtACharacterBoundary) {
  init(nullptr);
  frame();
  const float width = 460;
  // Two lines of text plus one pixel of slack for rounding.
  const float limit = 2 * ImGui::GetTextLineHeight() + 1;
  // One round is 2 + 1 + 3 + 1 = 7 bytes, so the text ends at 10003 bytes, with cuts possible
  // inside two- and three-byte characters.
  std::string multibyte;
  while (multibyte.size() < 10000) multibyte += "\xC3\xA9t\xE2\x82\xAC ";
  // The second and third cases have no space to wrap at, so the cut must also work inside one
  // endless word.
  const std::string cases[] = {multibyte, std::string(10000, 'x'), std::string(255, 'w')};
  char out[300];
  for (const std::string& status : cases) {
    setup_status_cut(status.c_str(), width, out, sizeof(out));
    const std::string s = out;
    ASSERT_GE(s.size(), 3u);
    EXPECT_EQ(s.substr(s.size() - 3), "\xE2\x80\xA6");
    // At most 259 bytes of the status are kept, whatever the width, and the ellipsis adds 3. That
    // makes 262, which fits in the 300 bytes of out, so the buffer is not what limits the text.
    EXPECT_LE(s.size(), 259u + 3);
    EXPECT_LE(ImGui::CalcTextSize(out, nullptr, false, width).y, limit);
    const size_t kept = s.size() - 3;
    EXPECT_EQ(status.compare(0, kept, s, 0, kept), 0);
    // The first byte left out must start a character: a cut inside C3 A9 would leave A9 here, and
    // A9 & C0 is 80.
    EXPECT_NE(static_cast<unsigned char>(status[kept]) & 0xC0, 0x80) << "cut inside a character";
  }
  setup_status_cut("Generating sources", width, out, sizeof(out));
  EXPECT_STREQ(out, "Generating sources") << "two lines or fewer stay whole";

  // The rows fix how letter case counts: "Do not" and "DO NOT" both mark a warning, lower-case
  // "warning" does not, and a null status is no warning.
  const struct {
    const char* status;
    bool warning;
  } warnings[] = {{"WARNING: low disk", true}, {"Please Do not close this", true}, {"DO NOT unplug", true},
                  {"warning: lower case", false}, {"Building", false}, {nullptr, false}};
  for (const auto& w : warnings)
    EXPECT_EQ(setup_status_is_warning(w.status), w.warning) << (w.status ? w.status : "(null)");
}

}  // namespace
