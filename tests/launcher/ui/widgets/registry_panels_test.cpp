/*
 * Draws the hotkey and solar panels in a headless ImGui window and checks the words, colours and
 * positions that come out. The fixture sets up a model, a theme and the SDL input names, and its
 * draw() runs a panel for a few frames and hands back the drawn text. Tests change the model or
 * the mouse between draws, then look for names in order, or for single text runs when colour or
 * place matters. One test also follows a captured key from the event to the config file.
 */
#include "launcher/ui/widgets/registry_panels.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "base/fixed_text.h"
#include "launcher/model/capture.h"
#include "launcher/model/input/binds_dispatch.h"
#include "launcher/model/input/input_names.h"
#include "launcher/model/media_options.h"
#include "launcher/ui/shell/binding_capture.h"
#include "launcher/ui/theme.h"
#include "support/drawn_text.h"
#include "support/imgui_headless.h"
#include "support/launcher_fixture.h"

namespace {

// Names are compared with their spaces removed, the form in which the drawn text is searched:
// "Solar level up" becomes "Solarlevelup".
std::string bare(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != ' ') out += c;
  return out;
}

class Panels : public launcher_test::ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    launcher_theme_for_game(&theme_, "snes");
    g_th = &theme_;
    launcher_input_names_install(launcher_input_names_sdl());
  }
  void TearDown() override {
    launcher_input_names_install(nullptr);
    // g_th points into this fixture, so it must be cleared before theme_ goes away with the test.
    g_th = nullptr;
    ModelFixture::TearDown();
  }
  LauncherModel& snes() {
    host_.system_name = "SUPER NINTENDO";
    LauncherModel& m = init();
    // The stores keep both paths for the rest of the process.
    static std::string config, binds;
    config = config_ = write("config.ini", "[KeyMap]\n");
    // The binds file is just named here, not written, while config.ini starts with an empty
    // [KeyMap] section.
    binds = dir_ + "keybinds.ini";
    launcher_binds_load(&m, config.c_str(), binds.c_str());
    return m;
  }
  // Frames of `draw` in a window `width` wide; the text of the last.
  std::string draw(void (*panel)(LauncherModel*, const LauncherTheme*), float width = 1000, int frames = 2) {
    ui_.io().DisplaySize = ImVec2(width, 900);
    // ImGui settles some sizes from the frame before, so a single frame may not show the final
    // layout.
    for (int i = 0; i < frames; ++i) ui_.frame([&] { panel(&m(), &theme_); });
    return drawn_text::all();
  }
  // Returns the names that could not be found in the given order. Each search starts after the
  // previous hit, so "Pause" and "Pause (dimmed)" need two places in the text. A missing name
  // leaves the position where it was, and the names after it are still checked: the text "AB"
  // searched for B, then A, returns A.
  static std::vector<std::string> in_order(const std::string& text, const std::vector<std::string>& names) {
    std::vector<std::string> missing;
    size_t at = 0;
    for (const std::string& n : names) {
      const size_t p = text.find(bare(n), at);
      if (p == std::string::npos)
        missing.push_back(n);
      else
        at = p + bare(n).size();
    }
    return missing;
  }
  // ImGui keeps the tables of earlier frames in its pool, so a table counts here when it was
  // active in the current frame. Gives null if there is none.
  static ImGuiTable* only_table() {
    ImGuiContext& g = *GImGui;
    for (int n = 0; n < g.Tables.GetMapSize(); ++n)
      if (ImGuiTable* t = g.Tables.TryGetMapData(n))
        if (t->LastFrameActive == g.FrameCount) return t;
    return nullptr;
  }

  LauncherTheme theme_;
  std::string config_;
  imgui_test::Headless ui_{1000, 900};
};

// The order is the order on the panel, and a name's index is also its slot in hotkey_labels: 1 is
// Reset and 9 is FPS readout.
const std::vector<std::string> kSnesHotkeys = {
    "Fullscreen",   "Reset",       "Pause",       "Pause (dimmed)", "Fast-forward",    "Window bigger", "Window smaller",
    "Volume up",    "Volume down", "FPS readout", "Toggle renderer", "Rewind",         "Save states menu"};

TEST_F(Panels, SnesHotkeysAreTheProfilesThirteenPlusWhatTheHostOffers) {
  LauncherModel& m = snes();
  std::string text = draw(panel_hotkeys_draw);
  EXPECT_TRUE(in_order(text, kSnesHotkeys).empty()) << text;
  // These go straight to find(), so they are spelled without spaces; "Solar level up" would be
  // absent even when drawn.
  for (const char* absent : {"Solarlevelup", "Openlauncher", "Screenshot", "Quicksave"})
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  EXPECT_EQ(__builtin_popcount(hotkeys_visible_mask(&m)), 13);

  // With these three set, the solar rows must come between Toggle renderer and Rewind, and the
  // launcher and screenshot rows after Save states menu.
  m.host.solar_sensor_offered = 1;
  m.host.in_game_launcher_allowed = 1;
  m.host.opengl_output = 1;
  text = draw(panel_hotkeys_draw);
  EXPECT_TRUE(in_order(text, {"Toggle renderer", "Solar level up", "Solar level down", "Resume live solar", "Rewind",
                              "Save states menu", "Open launcher", "Screenshot"})
                  .empty())
      << text;
}

TEST_F(Panels, OneKeyOnTwoHotkeysWarnsOnBothEachNamingTheOther) {
  LauncherModel& m = snes();
  fixed_text_copy(m.hotkey_labels[1], "F9");
  fixed_text_copy(m.hotkey_labels[9], "F9");
  // Two unbound slots carry equal text as well, so comparing labels alone would mark them as a
  // clash.
  fixed_text_copy(m.hotkey_labels[2], "(unbound)");
  fixed_text_copy(m.hotkey_labels[3], "(unbound)");
  draw(panel_hotkeys_draw);
  const std::vector<drawn_text::Run> twins = drawn_text::find("F9");
  // The hover step below indexes both runs, so the test has to stop here if one is missing.
  ASSERT_EQ(twins.size(), 2u);
  for (const drawn_text::Run& r : twins) EXPECT_EQ(r.colour, drawn_text::packed(ImVec4(theme_.warn.r, theme_.warn.g, theme_.warn.b, theme_.warn.a)));
  const std::vector<drawn_text::Run> unbound = drawn_text::find("(unbound)");
  ASSERT_GE(unbound.size(), 2u);
  for (const drawn_text::Run& r : unbound) EXPECT_NE(r.colour, twins[0].colour) << "(unbound) is never a twin";

  // Hovering each names the other.
  const struct {
    size_t run;
    const char* other;
  } tips[] = {{0, "Also assigned to FPS readout"}, {1, "Also assigned to Reset"}};
  for (const auto& t : tips) {
    // The run positions come from the earlier draw and still hold because the width is the same.
    // The small offset puts the pointer inside the text, and the third frame gives the hover time
    // to take effect.
    ui_.io().MousePos = ImVec2(twins[t.run].pos.x + 2, twins[t.run].pos.y + 4);
    const std::string text = draw(panel_hotkeys_draw, 1000, 3);
    EXPECT_NE(text.find(bare(t.other)), std::string::npos) << text;
  }
}

TEST_F(Panels, HotkeyColumnsFollowThePanelWidth) {
  snes();
  // The cases fit one column for each 280 of width, held between 1 and 3: 559 gives 1, 560 gives
  // 2, 840 gives 3, 2000 stays at 3 and 10 is raised to 1.
  const struct {
    float width;
    int columns;
  } cases[] = {{559, 1}, {560, 2}, {839, 2}, {840, 3}, {2000, 3}, {10, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(hotkeys_columns(c.width), c.columns) << c.width;
    // The window's padding takes 16 of its width from the panel.
    draw(panel_hotkeys_draw, c.width + 2 * ImGui::GetStyle().WindowPadding.x);
    // The drawn table is checked as well as the helper, so the panel cannot pick a column count of
    // its own.
    const ImGuiTable* table = only_table();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->ColumnsCount, c.columns) << c.width;
  }
}

TEST_F(Panels, CapturedHotkeyShowsItsKeyAndLandsInKeyMap) {
  LauncherModel& m = snes();
  // Slot 0 is Fullscreen; while it waits for a key the panel shows the prompt.
  launcher_model_begin_hk_capture(&m, 0);
  EXPECT_NE(draw(panel_hotkeys_draw).find("[press...]"), std::string::npos);
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = SDLK_F11;
  e.key.keysym.scancode = SDL_SCANCODE_F11;
  // The key press ends the capture and the new bind reaches config.ini with no separate save call.
  try_capture(&m, e, CaptureInputs{});
  EXPECT_FALSE(m.hk_capture_active);
  const std::string text = draw(panel_hotkeys_draw);
  EXPECT_FALSE(drawn_text::find("F11").empty()) << text;
  EXPECT_TRUE(config_test::has(read("config.ini"), "Fullscreen = F11")) << read("config.ini");
}

TEST_F(Panels, SolarFixedShowsOnlyTheLevelAndLiveShowsThePlaceholderMuted) {
  // Set on the host before init(), and without the snes() helper, so this model has no binds
  // loaded.
  host_.solar_sensor_offered = 1;
  LauncherModel& m = init();
  std::string text = draw(panel_solar_draw);
  EXPECT_TRUE(in_order(text, {"SOLAR SENSOR", "Light source", "Live", "Fixed", "Postal code", "(not set",
                              "sensor stays dark)", "Edit", "Country", "us", "Full sun", "900 W/m"})
                  .empty())
      << text;
  const std::vector<drawn_text::Run> placeholder = drawn_text::find("(not set");
  // Exactly one run, so the colour checked next belongs to the placeholder.
  ASSERT_EQ(placeholder.size(), 1u);
  EXPECT_EQ(placeholder[0].colour,
            drawn_text::packed(ImVec4(theme_.text_muted.r, theme_.text_muted.g, theme_.text_muted.b, theme_.text_muted.a)));

  // Source 1 is the fixed level: the place and sunlight rows go and the level out of 8 takes over.
  launcher_model_set_solar_source(&m, 1);
  text = draw(panel_solar_draw);
  EXPECT_TRUE(in_order(text, {"Live", "Fixed", "Level", "/ 8"}).empty()) << text;
  for (const char* gone : {"Postal", "Country", "Fullsun"}) EXPECT_EQ(text.find(gone), std::string::npos) << gone;
}

}  // namespace
