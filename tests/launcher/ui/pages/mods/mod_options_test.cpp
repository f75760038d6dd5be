/*
 * Tests how a mod option's value travels from a widget, a key press or a file pick to the
 * provider. The helpers for integers, binding slots and file patterns are called with plain text;
 * the other tests draw an option in a headless ImGui context, click at computed positions and look
 * at the value or call the fake provider recorded. Input for a binding enters as SDL events and is
 * stored when the option is next drawn, so a test sends the event first and draws afterwards.
 * Picks are recorded and answered through on_pick, which may ask for the next file.
 */
#include "launcher/ui/pages/mods/mod_options.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <climits>
#include <string>
#include <vector>

#include "launcher/model/launcher_model.h"
#include "launcher/ui/pages/mods/mod_text_paths.h"
#include "launcher/ui/shell/binding_capture.h"
#include "support/imgui_headless.h"
#include "support/launcher_fixture.h"
#include "support/mod_provider_fake.h"

namespace {

std::vector<PickRequest> g_picks;

// Inputs as the backend loop hands them to the raw capture.
void key(int scancode, bool repeat) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.repeat = repeat;
  e.key.keysym.scancode = SDL_Scancode(scancode);
  // Only Escape gets a key symbol. Other keys arrive as SDLK_UNKNOWN, so a binding has to come
  // from the scancode.
  e.key.keysym.sym = scancode == SDL_SCANCODE_ESCAPE ? SDLK_ESCAPE : SDLK_UNKNOWN;
  raw_capture_event(e);
}
void mouse(int button) {
  SDL_Event e{};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.button = uint8_t(button);
  raw_capture_event(e);
}
void wheel(int y, bool flipped) {
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.y = y;
  // A flipped direction means SDL reports the wheel values the other way round, so y = 1 then
  // stands for down.
  e.wheel.direction = flipped ? SDL_MOUSEWHEEL_FLIPPED : SDL_MOUSEWHEEL_NORMAL;
  raw_capture_event(e);
}
void record_pick(LauncherModel*, PickRequest request) { g_picks.push_back(std::move(request)); }

class ModOptions : public launcher_test::ModelFixture {
 protected:
  void SetUp() override {
    launcher_test::ModelFixture::SetUp();
    g_picks.clear();
    mod_pages_set_pick_hook(record_pick);
    // The capture isn't part of the model, so one left active by an earlier test would take this
    // test's input.
    mod_binding_capture_cancel();
  }
  void TearDown() override {
    mod_pages_set_pick_hook(nullptr);
    mod_binding_capture_cancel();
    // Registry entries are keyed by the model's address, so they go while model_ still exists. A
    // later model at the same address would otherwise find them.
    ostrel_launcher_unregister_mod_text_paths(model_.get());
    launcher_test::ModelFixture::TearDown();
  }
  LauncherModel& start() {
    host_.mod_provider = fake.table();
    return init();
  }
  mod_fake::Provider fake;
};

// The shown value is the parsed text clamped to the range; the committed one is then rounded down
// to minimum + k * step. So 57 commits as 50, and 13 on a grid from 3 in steps of 5 stays 13,
// being 3 + 2 * 5. Text that doesn't parse completely, or overflows, gives the minimum. In the
// full-range rows the distance from the minimum needs unsigned arithmetic: INT64_MAX lies 2^64 - 1
// above INT64_MIN, which leaves 5 over at step 10.
TEST(ModInteger, ParsesClampsAndSnaps) {
  struct Case {
    const char* text;
    int64_t min, max, step, shown, committed;
  } cases[] = {
      {"57", 0, 100, 10, 57, 50},
      {"105", 0, 100, 10, 100, 100},
      {"-3", 0, 100, 10, 0, 0},
      {"12ab", 5, 100, 10, 5, 5},
      {"", 5, 100, 10, 5, 5},
      {" 7", 0, 100, 1, 7, 7},  // strtoll skips leading blanks
      {"99999999999999999999", 0, 100, 10, 0, 0},
      {"13", 3, 100, 5, 13, 13},
      {"17", 3, 100, 0, 17, 17},   // step 0 counts as 1
      {"17", 3, 100, -5, 17, 17},  // so does a negative step
      {"50", 100, 0, 10, 100, 100},  // min above max: min wins
      {"9223372036854775807", INT64_MIN, INT64_MAX, 10, INT64_MAX, INT64_MAX - 5},
      {"-9223372036854775808", INT64_MIN, INT64_MAX, 3, INT64_MIN, INT64_MIN},
      {"0", INT64_MIN, INT64_MAX, INT64_MAX, 0, -1},
  };
  for (const Case& c : cases) {
    const int64_t shown = mod_integer_value(c.text, c.min, c.max);
    EXPECT_EQ(shown, c.shown) << c.text;
    // Commits the shown value and not the text, so clamping comes before snapping: 105 becomes
    // 100, which is already on the grid.
    EXPECT_EQ(mod_integer_commit(shown, c.min, c.max, c.step), c.committed) << c.text;
  }
}

// A binding is a comma-separated list of up to three slots. Joining drops "none" at the end but
// keeps it in front of a used slot, since a slot is known by its position. With nothing bound the
// result is a single "none".
TEST(ModBinding, SlotsSplitJoinAndCaptions) {
  char slots[3][128];
  char value[128];
  mod_binding_split("key:4,none,mouse:1", slots);
  mod_binding_split("key:4,none,mouse:1", slots);
  strcpy(slots[2], "none");  // a right click on slot 3
  mod_binding_join(slots, value);
  EXPECT_STREQ(value, "key:4");
  mod_binding_split("key:4,none,mouse:1", slots);
  strcpy(slots[0], "none");  // on slot 1
  mod_binding_join(slots, value);
  EXPECT_STREQ(value, "none,none,mouse:1");
  mod_binding_split("", slots);
  mod_binding_join(slots, value);
  EXPECT_STREQ(value, "none");
  mod_binding_split("a,b,c,d,e", slots);  // five: three kept
  mod_binding_join(slots, value);
  EXPECT_STREQ(value, "a,b,c");

  // Slots that name no known input are shown as they are: key numbers 0 and 512, digits with a
  // tail, mouse buttons past 5, other wheel directions. Key numbers are SDL scancodes, so 4 is
  // "A".
  struct Case {
    const char* slot;
    const char* caption;
  } cases[] = {{"none", "Add..."},         {"", "Add..."},          {"key:0", "key:0"},
               {"key:512", "key:512"},     {"key:4", "A"},          {"key:04x", "key:04x"},
               {"mouse:1", "Left mouse"},  {"mouse:5", "Mouse X2"}, {"mouse:6", "mouse:6"},
               {"wheel:up", "Wheel up"},   {"wheel:down", "Wheel down"}, {"wheel:left", "wheel:left"}};
  for (const Case& c : cases) {
    char caption[128];
    mod_binding_caption(c.slot, caption, sizeof(caption));
    EXPECT_STREQ(caption, c.caption) << c.slot;
  }
}

// Only commas separate, so a leading blank stays in the pattern, and a list of nothing but commas
// gives no pattern at all. The folder format is compared with case, which is why "Directory"
// doesn't count.
TEST(ModResource, PatternsDropEmptyPieces) {
  EXPECT_EQ(mod_resource_patterns("*.a,,*.b"), (std::vector<std::string>{"*.a", "*.b"}));
  EXPECT_TRUE(mod_resource_patterns(",,,").empty());
  EXPECT_EQ(mod_resource_patterns(" *.a"), (std::vector<std::string>{" *.a"}));
  OstrelLauncherCModResource r{};
  strcpy(r.format, "folder");
  EXPECT_TRUE(mod_resource_is_directory(r));
  strcpy(r.format, "Directory");
  EXPECT_FALSE(mod_resource_is_directory(r));
}

// The status keeps 255 bytes. The two-byte é takes bytes 255 and 256, so a plain cut would keep
// half of it; the note drops it whole and ends after 254 letters. An empty error or a missing
// last_error callback gives the fixed text.
TEST_F(ModOptions, ErrorNoteCutsAtACharacter) {
  LauncherModel& m = start();
  fake.last_error = std::string(254, 'x') + "\xC3\xA9" + "tail";  // é across byte 255
  mod_note_error(&m);
  EXPECT_EQ(std::string(m.mod_status), std::string(254, 'x'));
  fake.last_error.clear();
  mod_note_error(&m);
  EXPECT_STREQ(m.mod_status, "The mod operation failed.");
  fake.mutable_table()->last_error = nullptr;
  mod_note_error(&m);
  EXPECT_STREQ(m.mod_status, "The mod operation failed.");
}

// Enabling happens first and the files are asked for afterwards, one at a time. Optional and
// managed resources are passed over, and storing "first" leads to the pick for "second".
TEST_F(ModOptions, EnablingPromptsForRequiredFilesInTurn) {
  mod_fake::Feature& f = fake.add_feature("pkg", "feat", "Feature");
  fake.add_resource(f, "optional", "Extra", false);
  fake.add_resource(f, "first", "Base file", true, "*.a,,*.b");
  fake.add_resource(f, "managed", "Managed", true, "", "managed");
  fake.add_resource(f, "second", "Track file", true, "*.pcm", "");
  LauncherModel& m = start();
  change_mod_feature(&m, f.row, true);
  EXPECT_EQ(f.row.enabled, 1);
  ASSERT_EQ(g_picks.size(), 1u);
  EXPECT_EQ(g_picks[0].title, "Base file");
  EXPECT_EQ(g_picks[0].patterns, (std::vector<std::string>{"*.a", "*.b"}));
  g_picks[0].on_pick("/tmp/base.bin");
  EXPECT_EQ(std::string(fake.features[0].resources[1].path), "/tmp/base.bin");
  ASSERT_EQ(g_picks.size(), 2u);
  EXPECT_EQ(g_picks[1].title, "Track file");
  // A null path means the pick was cancelled. The chain ends with a note, and no further pick
  // follows.
  g_picks[1].on_pick(nullptr);
  EXPECT_STREQ(m.mod_status, "Track file not selected. Select it under Files before PLAY.");
  EXPECT_EQ(g_picks.size(), 2u);
}

// When the provider refuses the first path, its message stays in the status and "Track file" is
// not asked for.
TEST_F(ModOptions, ARefusedResourceEndsTheChain) {
  mod_fake::Feature& f = fake.add_feature("pkg", "feat", "Feature");
  fake.add_resource(f, "first", "Base file", true);
  fake.add_resource(f, "second", "Track file", true);
  fake.refuse_resource = "first";
  LauncherModel& m = start();
  change_mod_feature(&m, f.row, true);
  ASSERT_EQ(g_picks.size(), 1u);
  g_picks[0].on_pick("/tmp/base.bin");
  EXPECT_STREQ(m.mod_status, "The file was refused.");
  EXPECT_EQ(g_picks.size(), 1u);
}

TEST_F(ModOptions, ASwitchRefusedOrUnlistedReportsTheProvider) {
  mod_fake::Feature& f = fake.add_feature("pkg", "feat", "Feature");
  f.refuse_enable = true;
  fake.add_feature("psx.runtime.settings", "x", "Settings");
  LauncherModel& m = start();
  change_mod_feature(&m, f.row, true);
  EXPECT_STREQ(m.mod_status, "Feature feat is locked.");
  // Counted first, because the refused switch above may have left a call of its own.
  const size_t calls = fake.calls.size();
  change_mod_feature(&m, fake.features[1].row, true);
  EXPECT_EQ(fake.calls.size(), calls);  // never asked
}

// An option marked read_only must ignore a click.
TEST_F(ModOptions, ReadOnlyOptionIsNeverCommitted) {
  mod_fake::Feature& f = fake.add_feature("pkg", "feat", "Feature");
  mod_fake::Option& o = fake.add_option(f, "flag", "Flag", 0, "false");
  o.row.read_only = 1;
  LauncherModel& m = start();
  imgui_test::Headless ui;
  const auto body = [&] { draw_mod_feature_option(&m, f.row, f.options[0].row); };
  ui.frame(body);
  ui.click(ImVec2(16, 16), body);
  EXPECT_TRUE(fake.calls.empty());
  o.row.read_only = 0;
  // The same click with the flag cleared shows that the position does hit the box, so the silence
  // before came from read_only.
  ui.click(ImVec2(16, 16), body);
  ASSERT_EQ(fake.calls.size(), 1u);
  EXPECT_EQ(fake.calls[0].value, "true");
}

// The Browse button depends on a registry entry for this model, package, feature and option. The
// title comes from the option's label, the filter from the registered record.
TEST_F(ModOptions, TextOptionBrowsesOnlyWithARegistryEntry) {
  mod_fake::Feature& f = fake.add_feature("pkg", "feat", "Feature");
  fake.add_option(f, "path", "Path", 3, "old");
  LauncherModel& m = start();
  imgui_test::Headless ui(1280, 200);
  char value[128] = "old";
  const auto body = [&] { draw_mod_text_option(&m, "pkg", "feat", f.options[0].row, value); };
  ui.frame(body);
  OstrelLauncherCModTextPath rec{};
  strcpy(rec.description, "Wave files");
  rec.pattern_count = 1;
  strcpy(rec.patterns[0], "*.wav");
  ASSERT_EQ(ostrel_launcher_register_mod_text_path_v1(&m, "pkg", "feat", "path", &rec), 1);
  // With one, Browse sits right of the field: find it by clicking along the row.
  for (float x = 300; x < 1280 && g_picks.empty(); x += 20) ui.click(ImVec2(x, 14), body);
  ASSERT_EQ(g_picks.size(), 1u);
  EXPECT_EQ(g_picks[0].title, "Path");
  EXPECT_EQ(g_picks[0].patterns, (std::vector<std::string>{"*.wav"}));
  EXPECT_EQ(g_picks[0].filter_description, "Wave files");
  // The chosen path goes through the provider into the option's value, as typed text would.
  g_picks[0].on_pick("/music/a.wav");
  EXPECT_EQ(std::string(f.options[0].row.value), "/music/a.wav");
  // A null record removes the entry. The same row of clicks that found Browse must now open
  // nothing.
  ostrel_launcher_register_mod_text_path_v1(&m, "pkg", "feat", "path", nullptr);
  g_picks.clear();
  for (float x = 300; x < 1280; x += 20) ui.click(ImVec2(x, 14), body);
  EXPECT_TRUE(g_picks.empty());
}

TEST_F(ModOptions, BindingCaptureTakesInputAndDropsWhenUndrawn) {
  mod_fake::Feature& f = fake.add_feature("pkg", "feat", "Feature");
  fake.add_option(f, "key", "Key", 4, "key:4,none,mouse:1");
  LauncherModel& m = start();
  imgui_test::Headless ui;
  bool draw = true;
  const auto body = [&] {
    // Reads the row from the fake in each frame, so a stored binding is what the next click starts
    // from. Clearing draw makes the option vanish, as when the user leaves the page.
    if (draw) draw_mod_feature_option(&m, fake.features[0].row, fake.features[0].options[0].row);
  };
  ui.frame(body);
  // The second slot's button: 260 from the content start, 120 wide.
  const ImVec2 slot2(8 + 260 + 120 + 8 + 60, 16);
  // x is 8 of window padding + 260 to the first slot + its 120 + 8 of spacing + 60 to the middle
  // of the second, so 456.
  ui.click(slot2, body);
  ASSERT_TRUE(mod_binding_capture_active());
  key(5, true);  // a repeat gives nothing
  key(5, false);
  // The key is stored when the option is next drawn. It replaces the "none" in the middle and
  // leaves the slots on either side as they were.
  ui.frame(body);
  EXPECT_FALSE(mod_binding_capture_active());
  EXPECT_EQ(std::string(fake.features[0].options[0].row.value), "key:4,key:5,mouse:1");

  ui.click(slot2, body);
  ASSERT_TRUE(mod_binding_capture_active());
  // A capture whose option is no longer drawn has to lapse. Otherwise the mouse press below would
  // be bound once the option comes back.
  draw = false;
  ui.frame(body);
  ui.frame(body);
  draw = true;
  mouse(2);
  ui.frame(body);
  EXPECT_FALSE(mod_binding_capture_active());
  EXPECT_EQ(std::string(fake.features[0].options[0].row.value), "key:4,key:5,mouse:1");

  // Wheel input only where allowed; Escape cancels.
  ui.click(slot2, body);
  // wheel_allowed is not set yet, so the wheel is ignored and the capture keeps waiting.
  wheel(1, false);
  ui.frame(body);
  EXPECT_TRUE(mod_binding_capture_active());
  // Escape ends the capture at once, with no frame in between, and is not stored as a binding.
  key(SDL_SCANCODE_ESCAPE, false);
  EXPECT_FALSE(mod_binding_capture_active());
  fake.features[0].options[0].row.wheel_allowed = 1;
  ui.click(slot2, body);
  wheel(1, true);  // flipped: down
  ui.frame(body);
  EXPECT_EQ(std::string(fake.features[0].options[0].row.value), "key:4,wheel:down,mouse:1");
}

// Typing 57, 105 and -3 on a grid of 0 to 100 in tens must give 50, 100 and 0. Comparing the
// complete list of calls also shows that nothing is committed before Enter.
TEST_F(ModOptions, AnEditedIntegerCommitsOnTheStepGrid) {
  mod_fake::Feature& f = fake.add_feature("pkg", "feat", "Feature");
  mod_fake::Option& o = fake.add_option(f, "level", "Level", 2, "");
  o.row.minimum = 0;
  o.row.maximum = 100;
  o.row.step = 10;
  LauncherModel& m = start();
  imgui_test::Headless ui;
  const auto body = [&] { draw_mod_feature_option(&m, f.row, f.options[0].row); };
  ui.frame(body);
  for (const char* typed : {"57", "105", "-3"}) {
    ui.click(ImVec2(8 + 260 + 10, 16), body);  // into the field, beside the label
    ui.io().AddInputCharactersUTF8(typed);
    ui.frame(body);

    ui.press(ImGuiKey_Enter, body);
  }
  std::vector<std::string> committed;
  for (const mod_fake::Call& c : fake.calls) committed.push_back(c.value);
  EXPECT_EQ(committed, (std::vector<std::string>{"50", "100", "0"}));
}

TEST_F(ModOptions, RightClickClearsABindingSlot) {
  mod_fake::Feature& f = fake.add_feature("pkg", "feat", "Feature");
  fake.add_option(f, "key", "Key", 4, "key:4,none,mouse:1");
  LauncherModel& m = start();
  imgui_test::Headless ui;
  const auto body = [&] { draw_mod_feature_option(&m, f.row, f.options[0].row); };
  // ImGui notices a press or release by comparing with the frame before, so moving, pressing and
  // releasing take a frame each.
  const auto right_click = [&](ImVec2 at) {
    ui.io().MousePos = at;
    ui.frame(body);
    ui.io().MouseDown[1] = true;
    ui.frame(body);
    ui.io().MouseDown[1] = false;
    ui.frame(body);
  };
  ui.frame(body);
  // Slots repeat every 128 (120 wide plus 8 of spacing), so the third one's middle is at 584. With
  // it cleared, the empty second slot ends the list too, and "key:4" remains.
  right_click(ImVec2(8 + 260 + 2 * 128 + 60, 16));
  EXPECT_EQ(std::string(f.options[0].row.value), "key:4");
  strcpy(f.options[0].row.value, "key:4,none,mouse:1");
  // The first slot is cleared but keeps its place, because mouse:1 must stay in slot three.
  right_click(ImVec2(8 + 260 + 60, 16));
  EXPECT_EQ(std::string(f.options[0].row.value), "none,none,mouse:1");
  EXPECT_FALSE(mod_binding_capture_active());
}

}  // namespace
