/*
 * Tests the main frame around the views: the Play button with its label and reason, the header's
 * navigation and the footer's controls. Some tests call the main_frame_play_* functions directly
 * on a model; the others draw frames, move or click the mouse at places worked out from the
 * layout, and read back the text and the model. The place helpers measure the windows of the last
 * frame, so frames must be drawn before they are used. Values in host_ are set before init(),
 * while later changes go to the model's own host.
 */
#include "launcher/ui/frame/main_frame.h"

#include <gtest/gtest.h>

#include "launcher/model/image/rom_identify.h"
#include "launcher/model/launcher_model.h"
#include "launcher/ui/launcher_entry.h"
#include "launcher/ui/widgets/common_widgets.h"
#include "mods/mod_provider.h"
#include "frame_fixture.h"

namespace {

using MainFrame = frame_test::Frame;

int no_rows(void*) { return 0; }
// Announces one entry while no_entry below delivers none; the announced count is enough to bring
// up the Custom Content button.
int32_t one_entry(void*) { return 1; }
int32_t no_entry(void*, int32_t, OstrelLauncherCCustomContentEntry*) { return 0; }

// A model with an image the host states nothing about, on a console that
// uses a BIOS: only the BIOS keeps Play from launching.
void bios_only_blocker(LauncherModel& m) {
  m.host.bios_required = 1;
  m.image_adopted = 1;
  std::strcpy(m.image_path, "/x/game.sfc");
  // Any size other than "--" stands for an image that has been read; the next test puts "--" back
  // to block the launch.
  std::strcpy(m.image_size_text, "1 KiB");
  m.verdict = kLauncherVerdictNotVerified;
  std::strcpy(m.settings.bios_path, "/x/bios.bin");
  // A path is set, yet the BIOS is not ready, so it remains the one thing missing.
  m.bios_ready = 0;
}

TEST_F(MainFrame, PlayLabelAndTheReasonItIsGreyed) {
  // The setters are lambdas without captures, so they fit a plain function pointer beside
  // bios_only_blocker.
  struct Case {
    const char* what;
    void (*set)(LauncherModel&);
    const char* label;
    bool enabled;
    const char* reason;  // null: none
  } cases[] = {
      {"no ROM", [](LauncherModel&) {}, "PLAY", false, "Select a valid ROM first"},
      {"the host's media noun", [](LauncherModel& m) { m.host.media_noun = "cartridge"; }, "PLAY", false,
       "Select a valid cartridge first"},
      {"in game", [](LauncherModel& m) { m.host.in_game = 1; }, "RESUME", false, "Select a valid ROM first"},
      {"announced", [](LauncherModel& m) { m.launch_announced = 1; }, "Launching...", false, nullptr},
      {"a title without the key", [](LauncherModel& m) { m.host.system_media_title = "Menu"; }, "LAUNCH", false,
       "Select a valid ROM first"},
      {"a title that needs the key",
       [](LauncherModel& m) {
         m.host.system_media_title = "Menu";
         // The required key changes both label and reason: the same title without it reads LAUNCH
         // and asks for a ROM.
         m.host.system_key_required = 1;
       },
       "PLAY", false, "Select the common key in Settings first."},
      {"a setup job", [](LauncherModel& m) { m.job_running = 1; }, "PLAY", false, "Select a valid ROM first"},
      {"only the BIOS", bios_only_blocker, "PLAY", true, nullptr},
  };
  for (const Case& c : cases) {
    // A new model for each case, so no setting carries over to the next.
    LauncherModel& m = init();
    c.set(m);
    EXPECT_STREQ(main_frame_play_label(&m), c.label) << c.what;
    EXPECT_EQ(main_frame_play_enabled(&m), c.enabled) << c.what;
    // A null reason does not mean that Play is enabled: an announced launch is greyed without one.
    const char* reason = main_frame_play_blocker(&m);
    if (c.reason)
      EXPECT_STREQ(reason, c.reason) << c.what;
    else
      EXPECT_EQ(reason, nullptr) << c.what;
  }
}

TEST_F(MainFrame, AStatusDetailTellsTheHeadlineAndTheDetailWrapped) {
  LauncherModel& m = init();
  bios_only_blocker(m);
  // Takes the BIOS out of the way, which leaves the unread image as the cause.
  m.host.bios_required = 0;
  std::strcpy(m.image_size_text, "--");  // not read yet: no launch
  std::strcpy(m.identification_note, "The header names another game.");
  char headline[64];
  launcher_model_rom_headline(&m, headline, sizeof(headline));
  ASSERT_FALSE(main_frame_play_enabled(&m));
  // Compared with the model's own headline instead of a fixed text, so a change of wording there
  // does not break this test.
  EXPECT_STREQ(main_frame_play_blocker(&m), headline);
  frames(2);
  // Hovering is what brings up the tooltip, where the detail follows the headline.
  ui_.io().MousePos = play_centre();
  const std::string text = frame() + frame();
  EXPECT_TRUE(has(text, headline)) << text;
  EXPECT_TRUE(has(text, "The header names another game."));
}

TEST_F(MainFrame, TheGreyedPlayTellsWhyOnlyWhileHoveredAndNotWhileLaunching) {
  init();
  frames(2);
  ui_.io().MousePos = play_centre();
  std::string text = frame() + frame();
  EXPECT_TRUE(tooltip_shown());
  EXPECT_TRUE(has(text, "Select a valid ROM first")) << text;
  // A spot at the left edge, over neither Play nor another control with a tooltip.
  ui_.io().MousePos = ImVec2(5, 400);
  text = frame();
  EXPECT_FALSE(tooltip_shown());
  EXPECT_FALSE(has(text, "Select a valid ROM first"));

  // The same model goes on, now with a launch announced. Play stays greyed but has no reason to
  // give, so hovering shows no tooltip.
  m().launch_announced = 1;
  ui_.io().MousePos = play_centre();
  text = frame() + frame();
  EXPECT_TRUE(has(text, "Launching...")) << text;
  EXPECT_FALSE(tooltip_shown());
}

TEST_F(MainFrame, ModsIsGreyedWithoutAValidDiscAndTellsWhyOnlyWhileHovered) {
  host_.system_name = "saturn";  // a console that checks its discs
  OstrelLauncherCModProvider provider{};
  // The other callbacks stay null; a provider that counts no packages is enough for the Mods
  // button to appear.
  provider.package_count = no_rows;
  host_.mod_provider = &provider;
  LauncherModel& m = init();
  frames(2);
  // Settings and Mods: 2 x 110 and one gap of 6 to the right edge.
  const ImVec2 mods(R() - 55, header_y() + 17);
  ui_.io().MousePos = ImVec2(5, 400);
  std::string text = frame();
  EXPECT_TRUE(has(text, "Mods")) << text;
  EXPECT_FALSE(has(text, "Please select a valid game disc first."));
  // click() leaves the pointer on the button, so the next frame also shows the tooltip.
  click(mods);
  EXPECT_EQ(m.view, kLauncherViewDashboard) << "greyed";
  text = frame();
  EXPECT_TRUE(tooltip_shown());
  EXPECT_TRUE(has(text, "Please select a valid game disc first.")) << text;
  ui_.io().MousePos = ImVec2(5, 400);
  text = frame();
  EXPECT_FALSE(has(text, "Please select a valid game disc first."));

  host_.system_name = nullptr;  // the SNES: no disc to check, Mods opens
  // The point computed above still fits, because both consoles have the same two buttons at the
  // right edge.
  LauncherModel& snes = init();
  frames(2);
  click(mods);
  EXPECT_EQ(snes.view, kLauncherViewMods);
}

TEST_F(MainFrame, BackLeadsToTheNetplayModeFromSignInAndTheLobbyBrowserElseHome) {
  const struct {
    int32_t from, to;
  } cases[] = {{1, 0}, {2, 0}, {3, 8}, {4, 0}, {5, 0}, {6, 0}, {8, 0}, {9, 8}, {10, 0}, {11, 0}};
  LauncherModel& m = init();
  for (const auto& c : cases) {
    // Set directly, without navigating there, so the target of Back depends on the current view
    // and not on a history.
    m.view = c.from;
    frames(2);
    const std::string text = frame();
    EXPECT_TRUE(has(text, "< Back")) << c.from;
    // The middle of a button 110 wide that ends at the right edge.
    click(ImVec2(R() - 55, header_y() + 17));
    EXPECT_EQ(m.view, c.to) << "from " << c.from;
  }
  m.view = kLauncherViewLobby;
  EXPECT_FALSE(has(frame(), "< Back")) << "the lobby shows its mod summary instead";
  m.view = kLauncherViewDashboard;
  EXPECT_FALSE(has(frame(), "< Back"));
}

TEST_F(MainFrame, InGameQuitGameReplacesNetplayAndCloses) {
  host_.in_game = 1;
  LauncherModel& m = init();
  frames(2);
  const std::string text = frame();
  EXPECT_TRUE(has(text, "RESUME")) << text;
  EXPECT_TRUE(has(text, "QUIT GAME"));
  EXPECT_FALSE(has(text, "NETPLAY"));
  // From the right edge: Play is 210 wide, then a gap of 12, then 85 to the middle of Quit Game,
  // 307 in all.
  click(ImVec2(R() - 210 - 12 - 85, footer_y() + 23));
  EXPECT_EQ(m.exit_action, kLauncherExitQuit);
}

TEST_F(MainFrame, ABiosOnlyBlockerLeavesPlayLitAndItsPressAsksAboutTheBios) {
  LauncherModel& m = init();
  bios_only_blocker(m);
  frames(2);
  // The press is accepted because a BIOS that is not ready gives no blocker; the question comes
  // only now, after the click.
  click(play_centre());
  EXPECT_TRUE(m.bios_play_prompt) << "press_play reached the BIOS prompt";
  const std::string text = frame() + frame();
  EXPECT_TRUE(has(text, "BIOS not ready to Play")) << text;
}

TEST_F(MainFrame, CustomContentMovesTheNavigationRow45Left) {
  OstrelLauncherCCustomContent content{};
  content.entry_count = one_entry;
  content.entry_get = no_entry;
  for (bool with : {false, true}) {
    host_.custom_content = with ? &content : nullptr;
    init();
    frames(2);
    const int n = with ? 2 : 1;  // Settings, and Custom Content
    // The row's left edge. One button starts 110 from the right edge; two with the extra shift
    // start 45 + 6 + 220 = 271 from it.
    const float start = R() - (with ? 45.0f : 0.0f) - (float(n - 1) * 6 + float(n) * 110);
    // The id Dear ImGui gives an item labelled "Settings" directly in the main window. It would no
    // longer match if the button moved into a child window or under a pushed id.
    const ImGuiID settings = ImHashStr("Settings", 0, main_window()->ID);
    // Two pixels inside the edge and, further down, two outside it, which pins the row's start
    // closely.
    ui_.io().MousePos = ImVec2(start + 2, header_y() + 17);
    frames(2);
    EXPECT_EQ(ImGui::GetCurrentContext()->HoveredId, settings) << with;
    ui_.io().MousePos = ImVec2(start - 2, header_y() + 17);
    frames(2);
    EXPECT_NE(ImGui::GetCurrentContext()->HoveredId, settings) << with;
  }
}

TEST_F(MainFrame, SkipLauncherAsksFirstAndRecordReplayIsOnlyOffered) {
  LauncherModel& m = init();
  frames(2);
  std::string text = frame();
  EXPECT_TRUE(has(text, "Skip launcher on boot"));
  // The host offers no replay recording here, so the option is not drawn.
  EXPECT_FALSE(has(text, "Record replay"));
  // 8 from the left edge falls on the checkbox itself.
  click(ImVec2(footer_left() + 8, footer_y() + 23));
  EXPECT_TRUE(m.skip_confirm_open);
  EXPECT_EQ(m.settings.skip_launcher, 0) << "turning it on asks first";
  // Closes the dialog by its flag, as an open one would keep the next click from reaching the
  // footer.
  m.skip_confirm_open = 0;
  m.settings.skip_launcher = 1;
  frames(2);
  click(ImVec2(footer_left() + 8, footer_y() + 23));
  EXPECT_EQ(m.settings.skip_launcher, 0) << "turning it off does not ask";
  EXPECT_FALSE(m.skip_confirm_open);
}

TEST_F(MainFrame, AssistToolsAndCreditsPages) {
  host_.assist_tools_offered = 1;
  host_.credits_text = "Made by the team.";
  host_.fast_forward_min = 2;
  host_.fast_forward_max = 8;
  LauncherModel& m = init();
  std::string text = frame();
  EXPECT_TRUE(has(text, "Assist Tools"));
  EXPECT_TRUE(has(text, "Credits"));
  m.view = kLauncherViewAssistTools;
  frame();  // the fitted page settles in one frame
  text = frame();
  EXPECT_TRUE(has(text, "Enable Assist Tools / Cheats")) << text;
  EXPECT_TRUE(has(text, "This optional host mode enables game-specific convenience features."));
  EXPECT_TRUE(has(text, "FAST-FORWARD SPEED"));
  m.view = kLauncherViewCredits;
  frame();
  text = frame();
  EXPECT_TRUE(has(text, "Made by the team.")) << text;
  // Changed on the model, which is already built. Without a text the page has to show its fallback
  // line.
  m.host.credits_text = nullptr;
  frame();
  EXPECT_TRUE(has(frame(), "Credits have not been supplied for this title."));
}

TEST_F(MainFrame, TheHeaderShowsNameAndVersionAndANullNameAsNull) {
  host_.game_name = "Gorvash";
  LauncherModel& m = init();
  // The version is set by a call that takes no model, so it outlives this one; the null below also
  // clears it for tests that run later.
  ostrel_launcher_set_game_version("1.2.3");
  std::string text = frame();
  EXPECT_TRUE(has(text, "Gorvash"));
  EXPECT_TRUE(has(text, "Version 1.2.3"));
  ostrel_launcher_set_game_version(nullptr);
  m.host.game_name = nullptr;
  text = frame();
  // Pins how a missing name is drawn: as the text "(null)", not as a blank or a crash.
  EXPECT_TRUE(has(text, "(null)"));
  // Without a version the whole line goes, including the word itself.
  EXPECT_FALSE(has(text, "Version"));
}

}  // namespace
