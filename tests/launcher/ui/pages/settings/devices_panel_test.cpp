/*
 * Runs the controller and peripheral parts of the settings page inside a headless ImGui and judges
 * them by the text they draw, its colour and the settings a click leaves in the model. A test
 * fills host_ and settings_, calls init(), often through snes(), and then draws frames. The pads
 * the panel lists come from the globals g_pads and g_pad_count, filled either from SDL virtual
 * pads or by hand. Clicks are aimed at text found in the last drawn frame, so a list must be drawn
 * before click_text() can hit anything in it.
 */
#include "launcher/ui/pages/settings/devices_panel.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/fixed_text.h"
#include "launcher/model/devices/ports_sources.h"
#include "launcher/model/input/launcher_gamepads.h"
#include "launcher/ui/backend_loop.h"
#include "support/drawn_text.h"
#include "support/imgui_headless.h"
#include "support/launcher_fixture.h"

namespace {

// The collected text of a frame comes without spaces, so expected strings lose theirs too: "PLAYER
// 1" is looked for as "PLAYER1".
std::string bare(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != ' ') out += c;
  return out;
}

ImU32 packed(const KvqColor& c) { return drawn_text::packed(ImVec4(c.r, c.g, c.b, c.a)); }

class Devices : public launcher_test::ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    launcher_theme_for_game(&theme_, "snes");
    // The global points into this fixture, so TearDown clears it before theme_ is destroyed with
    // the fixture.
    g_th = &theme_;
    // Pads are process-wide state; without this a test could list the pads of the one before it.
    g_pad_count = 0;
  }
  void TearDown() override {
    g_pad_count = 0;
    // Only tests that called plug_pads() have SDL to undo. The input layer goes down first, then
    // its pad source is taken out, and SDL stops last, as the source depends on it.
    if (sdl_) {
      launcher_input_shutdown();
      launcher_gamepads_install(nullptr);
      launcher_gamepads_sdl_stop();
    }
    g_th = nullptr;
    ModelFixture::TearDown();
  }
  // Host fields and settings must be in place before init(), so a test that needs further host
  // options sets them before calling this.
  LauncherModel& snes(int32_t players = 2) {
    host_.system_name = "SUPER NINTENDO";
    host_.player_count = players;
    settings_.source[0] = kLauncherSourceKeyboard;  // as the game seeds a new player's
    return init();
  }
  // `n` virtual pads of one model, polled into g_pads as the backend does.
  void plug_pads(int32_t n) {
    ASSERT_TRUE(launcher_gamepads_sdl_start(n));
    // Set as soon as SDL has started, so that TearDown still stops it when the pad count check
    // below fails.
    sdl_ = true;
    launcher_gamepads_install(launcher_gamepads_source_sdl());
    SDL_GameControllerUpdate();
    g_pad_count = launcher_input_poll(g_pads, kLauncherGamepadMax, 0);
    ASSERT_EQ(g_pad_count, n);
  }
  // The source list of `player` drawn as a plain list; its text.
  std::string sources(int32_t player, int frames = 2) {
    // The returned text is that of a single frame, however many are drawn: the exact comparison in
    // the first test finds the list once after two frames.
    for (int i = 0; i < frames; ++i) ui_.frame([&] { draw_source_selectables(&m(), player); });
    return drawn_text::all();
  }
  void click_text(const std::string& text, int32_t player) {
    // When the text occurs more than once the last run is taken. The click lands 2 right of and 4
    // below that run's top left corner, which is inside its row.
    const std::vector<drawn_text::Run> at = drawn_text::find(text);
    ASSERT_FALSE(at.empty()) << text;
    ui_.click(ImVec2(at.back().pos.x + 2, at.back().pos.y + 4), [&] { draw_source_selectables(&m(), player); });
  }

  LauncherTheme theme_;
  bool sdl_ = false;
  imgui_test::Headless ui_{800, 600};
};

TEST_F(Devices, WithoutPadsTheListOffersNoneKeyboardAndAGreyedNote) {
  snes();
  const std::string text = sources(0);
  EXPECT_EQ(text, bare("None") + bare("Keyboard") + bare("(no gamepad connected)")) << text;
  const std::vector<drawn_text::Run> note = drawn_text::find("(no gamepad connected)");
  const std::vector<drawn_text::Run> keyboard = drawn_text::find("Keyboard");
  ASSERT_EQ(note.size(), 1u);
  // Compares only the alpha byte of the packed colours, as ImGui draws disabled items with reduced
  // alpha.
  EXPECT_LT(note[0].colour >> IM_COL32_A_SHIFT, keyboard[0].colour >> IM_COL32_A_SHIFT) << "drawn disabled";
}

TEST_F(Devices, TwoPadsOfOneModelAreNumberedAndTakingOneMovesIt) {
  LauncherModel& m = snes();
  plug_pads(2);
  ASSERT_STREQ(g_pads[0].guid, g_pads[1].guid) << "one model";
  const std::string name = g_pads[0].name;
  // Player 2 (index 1) holds the second pad first, so that choosing it for player 1 has an owner
  // to take it from.
  launcher_model_set_source(&m, 1, kLauncherSourceGamepad, int32_t(g_pads[1].instance_id), g_pads[1].name,
                            g_pads[1].guid);
  const std::string text = sources(0);
  EXPECT_NE(text.find(bare(name) + bare(name + " (2)")), std::string::npos) << text;
  ui_.io().MousePos = ImVec2(-100, -100);
  click_text(name + " (2)", 0);
  EXPECT_EQ(m.settings.source[0], kLauncherSourceGamepad);
  // The model stores the instance id plus one, so a pad with id 11 is kept as 12.
  EXPECT_EQ(m.settings.pad_instance[0], int32_t(g_pads[1].instance_id) + 1);
  EXPECT_EQ(m.settings.source[1], kLauncherSourceNone) << "player 2 gave up the pad";
}

TEST_F(Devices, PadNamesAreShownWholeOneRowEach) {
  snes();
  // Names that would go wrong if used directly as ImGui labels or format strings: ImGui hides what
  // follows "##", "###" restarts the id, "%s" and "%n" are printf conversions, and the last one
  // holds control bytes.
  const char* names[] = {"Pad##hidden", "Pad###same", "%s%s%n", "Pad\x01\x1b[2J"};
  for (int i = 0; i < 4; ++i) {
    g_pads[i] = {};
    g_pads[i].instance_id = uint32_t(10 + i);
    fixed_text_copy(g_pads[i].name, names[i]);
    // Eight fixed digits and 24 padded ones make a 32-character guid that differs for each pad, so
    // no two count as one model.
    std::snprintf(g_pads[i].guid, sizeof(g_pads[i].guid), "03000000%024d", i);
  }
  g_pad_count = 4;
  DevicePadRow rows[32];
  ASSERT_EQ(device_pad_rows(&m(), 0, rows, 32), 4);
  const std::string text = sources(0);
  for (const char* whole : {"Pad##hidden", "Pad###same", "%s%s%n"})
    EXPECT_NE(text.find(whole), std::string::npos) << whole << " in " << text;
  // A name's "###" changes no id: its own row takes the click.
  click_text("Pad###same", 0);
  // "Pad###same" is pad 1 with instance id 11, stored as 11 + 1.
  EXPECT_EQ(m().settings.pad_instance[0], 12);
  // Long names with control bytes stay within the label and one row.
  std::string long_name(200, 'x');
  long_name[3] = '\x07';
  fixed_text_copy(g_pads[0].name, long_name.c_str());
  ASSERT_EQ(device_pad_rows(&m(), 0, rows, 32), 4);
  // The 200 characters come out as a label of 63, and the row count above is still 4, so the cut
  // name neither spills over nor adds a row.
  EXPECT_EQ(std::strlen(rows[0].label), 63u);
}

TEST_F(Devices, SnesCardShowsThePlayerItsSourceAndConnectedInGood) {
  snes(1);
  for (int i = 0; i < 3; ++i) ui_.frame([&] { panel_controller_draw(&m(), &theme_); });
  const std::string text = drawn_text::all();
  size_t at = 0;
  for (const char* part : {"PLAYER1", "Keyboard", "Configure", "connected"}) {
    // Searching on from the previous match makes the loop check the order as well as the presence
    // of the parts.
    at = text.find(part, at);
    ASSERT_NE(at, std::string::npos) << part << " in order in " << text;
  }
  const std::vector<drawn_text::Run> live = drawn_text::find("connected");
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].colour, packed(theme_.good));

  // Without a source the card swaps the "connected" line for a muted "not assigned".
  m().settings.source[0] = kLauncherSourceNone;
  for (int i = 0; i < 2; ++i) ui_.frame([&] { panel_controller_draw(&m(), &theme_); });
  const std::vector<drawn_text::Run> idle = drawn_text::find("not assigned");
  ASSERT_EQ(idle.size(), 1u);
  EXPECT_EQ(idle[0].colour, packed(theme_.text_muted));
}

// A host with one storage peripheral whose image it takes as given.
OstrelLauncherCPeripheralChoice kChoices[] = {{"Nothing", 0}, {"SD card", 1}};
int32_t s_applied = 0;
// Returns 1 for accepted and leaves the error buffer alone, so an error in the row has to come
// from the launcher's own checks.
int32_t accept(void*, int32_t, const OstrelLauncherCPeripheralConfig*, char*, int32_t) {
  ++s_applied;
  return 1;
}

TEST_F(Devices, StorageImagePathsOf1023AreTakenAnd1024AreTooLong) {
  // Static because host_ keeps its address and TearDown runs after this body has returned; the
  // assignment below clears what an earlier run left.
  static OstrelLauncherCPeripheral row{};
  row = {};
  row.label = "Slot";
  row.choices = kChoices;
  row.choice_count = 2;
  host_.peripherals = &row;
  host_.peripheral_count = 1;
  host_.set_peripheral = accept;
  LauncherModel& m = snes();
  s_applied = 0;
  const std::string image = write("card.img", "x");
  OstrelLauncherCPeripheralConfig config{};
  config.choice = 1;
  std::string path = image;
  // Extra leading slashes still name the same existing file, so only the length changes: a path of
  // 40 characters gets 983 slashes to reach 1023.
  path.insert(0, 1023 - path.size(), '/');
  ASSERT_EQ(path.size(), 1023u);
  peripheral_image_picked(&m, 0, config, path.c_str());
  EXPECT_EQ(s_applied, 1) << row.error;
  EXPECT_STREQ(row.applied.image_path, path.c_str());
  const std::string longer = "/" + path;
  // One character more is refused before the host is asked, which is why the counter stays at 1.
  peripheral_image_picked(&m, 0, config, longer.c_str());
  EXPECT_EQ(s_applied, 1);
  EXPECT_STREQ(row.error, "The image path is too long.");
  peripheral_image_picked(&m, 0, config, nullptr);
  EXPECT_EQ(s_applied, 1) << "a cancelled pick changes nothing";
}

TEST_F(Devices, OneControllerTypeGreysTheComboAndItsHelpShows) {
  host_.system_name = "PLAYSTATION";
  host_.port_types_offered = 1;
  host_.port_type_choice = 1;
  LauncherModel& m = init();
  LauncherPortType types[12];
  ASSERT_EQ(launcher_model_port_types(&m, types, 12), 1);
  // The mouse rests on the combo before the first frame, since the help appears on hover, and here
  // over a disabled item.
  ui_.io().MousePos = ImVec2(40, 16);
  for (int i = 0; i < 3; ++i) ui_.frame([&] { pad_mode_combo(&m, 0, 200); });
  const std::string text = drawn_text::all();
  EXPECT_NE(text.find(bare(types[0].help)), std::string::npos) << text;
  const std::vector<drawn_text::Run> label = drawn_text::find(types[0].label);
  ASSERT_FALSE(label.empty());
  EXPECT_LT(label[0].colour >> IM_COL32_A_SHIFT, 255u) << "greyed";
}

}  // namespace
