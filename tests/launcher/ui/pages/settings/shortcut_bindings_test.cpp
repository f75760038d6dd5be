// Host shortcuts: the fast-forward speed's range and presets, the controller
// column on the PlayStation, pad cell texts, captures started from the cells
// and the editor's reset.
#include "launcher/ui/pages/settings/shortcut_bindings.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "launcher/model/capture.h"
#include "launcher/model/devices/ports_sources.h"
#include "launcher/model/input/binds_dispatch.h"
#include "launcher/ui/backend_loop.h"
#include "settings_page_fixture.h"

namespace {

using settings_test::has;

// The tests give the host three named actions, build a model from it and check how shortcuts and
// the fast-forward speed are stored, shown, captured and reset. Host fields must be set before
// with_actions(), which runs init(); a test that changes them later calls it again. Most checks
// draw the card or the editor for a frame, read its text and sometimes click on a glyph found
// there, then look at the model's settings. Key and pad bindings are plain integers indexed by
// action, so the order of these labels fixes which index a test uses.
const char* const kActions[] = {"Turbo", "Slow", "Rewind"};

class Shortcuts : public settings_test::Page {
 protected:
  // The pad count is global and would leave a connected pad to the next test. It and the loaded
  // bindings are cleared before the base fixture takes the model down.
  void TearDown() override {
    g_pad_count = 0;
    launcher_binds_load(nullptr, nullptr, nullptr);
    Page::TearDown();
  }
  // The scale is the number of stored units in 1x, and both limits are in stored units. The
  // default scale of 1 leaves out the fast-forward section; a limit of 0 means none was given.
  LauncherModel& with_actions(int32_t scale = 1, int32_t lo = 0, int32_t hi = 0) {
    host_.title_action_labels = kActions;
    host_.title_action_count = 3;
    host_.fast_forward_preset = scale;
    host_.fast_forward_min = lo;
    host_.fast_forward_max = hi;
    init();
    // Keys the reset writes back go to the scratch folder.
    config_ = dir_ + "config.ini";
    binds_ = dir_ + "keybinds.ini";
    launcher_binds_load(&m(), config_.c_str(), binds_.c_str());
    return m();
  }
  std::string config_, binds_;
  void card() { draw_assist_binds_card(&m(), settings_test::theme()); }
  void editor() { draw_assist_binding_editor(&m(), settings_test::theme(), "assist_binds"); }
};

TEST_F(Shortcuts, FastForwardSpeedIsClampedAndStoredInUnitsOfTheScale) {
  with_actions(10, 10, 50);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    double typed;
    // With scale 10 and limits 10 to 50, typing 2.34 gives 23.4 and stores 23, 7 gives 70 and
    // stores 50, and 0.2 gives 2 and stores 10. Values that are not finite are ignored, while
    // 1e300 is finite and must be clamped before it becomes an integer.
    int32_t stored;  // -1: unchanged
  } cases[] = {{7, 50}, {2.34, 23}, {0.2, 10}, {nan, -1}, {inf, -1}, {-inf, -1}, {1e300, 50}, {3, 30}};
  for (const Case& c : cases) {
    // 17 lies inside the limits and matches no expected result, so an ignored value can be told
    // from a clamped one.
    m().settings.fast_forward_speed = 17;
    assist_fast_forward_store(&m(), c.typed);
    EXPECT_EQ(m().settings.fast_forward_speed, c.stored < 0 ? 17 : c.stored) << c.typed;
  }
  // Scale 1,000 with the default minimum of 2 and no maximum: 0.002x only.
  with_actions(1000, 0, 0);
  // 4 times 1,000 would be 4,000, yet 2 is stored: without a maximum the minimum is the upper
  // limit as well.
  assist_fast_forward_store(&m(), 4);
  EXPECT_EQ(m().settings.fast_forward_speed, 2);

  with_actions(10, 10, 50);
  const std::string t = text([&] { card(); });
  EXPECT_TRUE(has(t, "FAST FORWARD")) << t;
  EXPECT_TRUE(has(t, "Speed")) << t;
  ASSERT_TRUE(click_on("3x", [&] { card(); }));
  EXPECT_EQ(m().settings.fast_forward_speed, 30);
  ASSERT_TRUE(click_on("5x", [&] { card(); }));
  EXPECT_EQ(m().settings.fast_forward_speed, 50);
  EXPECT_TRUE(frame_drawn([&] { card(); }).has("5.0x")) << "the slider shows the speed";

  with_actions(1, 2, 8);
  EXPECT_FALSE(has(text([&] { card(); }), "FAST FORWARD")) << "only with a scale above 1";
}

TEST_F(Shortcuts, PlayStationHidesTheControllerColumnWithoutAConnectedPad) {
  host_.system_name = "PLAYSTATION";
  with_actions();
  m().settings.source[0] = kLauncherSourceKeyboard;
  std::string t = text([&] { card(); });
  EXPECT_TRUE(has(t, "Controller shortcuts hidden: set Player 1's input source to a gamepad.")) << t;
  // The first "Controller" in the text is the one that opens the message, so no column heading
  // came before it.
  EXPECT_EQ(t.find("Controller"), t.find("Controller shortcuts hidden")) << "no column heading";

  m().settings.source[0] = kLauncherSourceGamepad;
  // The source is a gamepad now, but no connected pad has this id, which calls for a different
  // message than a keyboard source.
  std::snprintf(m().settings.pad_guid[0], sizeof(m().settings.pad_guid[0]), "%s", "030000004c050000");
  t = text([&] { editor(); });
  EXPECT_TRUE(has(t, "Controller shortcuts hidden: Player 1's gamepad is not connected.")) << t;

  g_pad_count = 1;
  g_pads[0] = LauncherGamepadInfo{};
  std::snprintf(g_pads[0].guid, sizeof(g_pads[0].guid), "%s", "030000004c050000");
  m().settings.title_action_pad[1] = 1 + 4;  // back
  // A chord is 1,000 plus one bit for each button: bits 4 and 9 make 1,528, select and l1. It
  // already holds Select, so the prefix for single buttons must stay off.
  m().settings.title_action_pad[2] = 1000 + (1 << 4) + (1 << 9);
  t = text([&] { card(); });
  EXPECT_TRUE(has(t, "Controller")) << t;
  EXPECT_FALSE(has(t, "hidden"));
  EXPECT_TRUE(has(t, "Single-button shortcuts fire with Select held")) << t;
  EXPECT_TRUE(has(t, "select + select"));
  EXPECT_TRUE(has(t, "select + l1")) << "a chord is never prefixed";
  EXPECT_FALSE(has(t, "select + select + l1"));
}

TEST_F(Shortcuts, PadCellTexts) {
  host_.system_name = "PLAYSTATION";
  with_actions();
  // A copy that differs only in its profile, so any difference between the two texts comes from
  // the console.
  LauncherModel snes = m();
  snes.profile = &kSystemProfileSnes;
  struct Case {
    // Zero and below is unbound. A button is its index plus 1, so r1, index 10, is 11. An axis is
    // 100 plus twice its index, plus 1 for the positive side: lefty+ is 103 and lefttrigger- is
    // 108. A chord is 1,000 plus its button bits, so a + b is 1,003.
    int32_t code;
    const char* psx;
    const char* snes;
  } cases[] = {
      {0, "(unbound)", "(unbound)"},
      {-1, "(unbound)", "(unbound)"},
      {1, "select + a", "a"},
      {1 + 10, "select + r1", "r1"},
      {100 + 2 * 1 + 1, "select + lefty+", "lefty+"},
      {100 + 2 * 4, "select + lefttrigger-", "lefttrigger-"},
      {1000 + (1 << 0) + (1 << 1), "a + b", "a + b"},
  };
  for (const Case& c : cases) {
    char out[128];
    assist_pad_cell_text(&m(), c.code, out, sizeof(out));
    EXPECT_STREQ(out, c.psx) << c.code;
    assist_pad_cell_text(&snes, c.code, out, sizeof(out));
    EXPECT_STREQ(out, c.snes) << c.code;
  }
}

TEST_F(Shortcuts, CellsStartCapturesAndShowThem) {
  with_actions();
  auto draw_card = [&] { card(); };
  frame_drawn(draw_card);  // the table settles its widths
  const Drawn d = frame_drawn(draw_card);
  ASSERT_TRUE(d.has("Slow"));
  // The Keyboard cell of "Slow": the first "(unbound)" after its name.
  const size_t cell = d.text.find("Slow(unbound)") + 4;
  ui_.click(d.at[cell], draw_card);
  EXPECT_TRUE(m().capture_active && m().capture_title_action);
  EXPECT_EQ(m().capture_row, 1);
  EXPECT_FALSE(m().capture_pad);
  Drawn after = frame_drawn(draw_card);
  EXPECT_TRUE(after.has("[ key... ]")) << after.text;
  EXPECT_TRUE(after.has("Listening... (Esc cancels, Backspace unbinds)"));
  after = frame_drawn([&] { editor(); });
  EXPECT_TRUE(after.has("[ press a key... ]"));
  launcher_model_set_captured_key(&m(), 4);
  // Ends the capture so that the next frame shows the bound key's name instead of the prompt.
  launcher_model_cancel_capture(&m());
  EXPECT_EQ(m().settings.title_action_key[1], 4);
  EXPECT_TRUE(frame_drawn(draw_card).has("A")) << "the key's name";
}

TEST_F(Shortcuts, HotkeyMaskedActionsGoToTheEditorAndResetKeepsTheirKeys) {
  static const int32_t kKeys[] = {4, 5, 6}, kPads[] = {1, 2, 3};
  host_.title_action_default_keys = kKeys;
  host_.title_action_default_pads = kPads;
  // One bit for each action: bit 0 marks "Turbo" as having its key fixed by a hotkey. Reset must
  // skip that key but restore the others, so both keys start at 9, which is no default.
  host_.title_action_fixed_keys = 1u << 0;
  with_actions();
  m().settings.title_action_key[0] = 9;
  m().settings.title_action_key[1] = 9;
  m().settings.title_action_pad[2] = 0;
  const Drawn d = frame_drawn([&] { card(); });
  EXPECT_TRUE(d.has("HOST SHORTCUTS")) << d.text;
  EXPECT_TRUE(d.has("See Hotkeys"));
  EXPECT_TRUE(d.has("Press a controller button or chord."));
  EXPECT_FALSE(d.has("(keyboard and controller)")) << "the editor, not the card's heading";
  ASSERT_TRUE(click_on("Reset Host Shortcuts", [&] { card(); }));
  EXPECT_EQ(m().settings.title_action_key[0], 9) << "the hotkey's own key stays";
  EXPECT_EQ(m().settings.title_action_key[1], 5);
  EXPECT_EQ(m().settings.title_action_pad[2], 3);

  host_.assist_tools_offered = 1;
  // Builds the model again so that it takes up the host field changed just above; the editor then
  // carries the assist wording.
  with_actions();
  const Drawn g = frame_drawn([&] { editor(); });
  EXPECT_TRUE(g.has("ASSIST CONTROLS"));
  EXPECT_TRUE(g.has("Global controls; they only operate while Assist Tools is enabled."));
  EXPECT_TRUE(g.has("Reset Assist Controls"));
}

TEST_F(Shortcuts, NoActionsNoCard) {
  init();
  EXPECT_FALSE(assist_actions_offered(&m()));
  // Without actions the card must draw no text at all, not even an empty heading.
  EXPECT_EQ(frame_drawn([&] { card(); }).text, "");
}

}  // namespace
