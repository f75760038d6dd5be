// The runtime settings menu's model: sections and folders from section paths,
// value changes of every kind (32-bit extremes included), moving with and
// without skipping disabled rows, the press-twice confirmation and its
// expiry, and the standard item set.
#include "overlays/runtime_ui.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "overlays/runtime_ui_state.h"

namespace {

// Plays the program behind the menu: every callback below receives it as `user`. `values` is keyed
// by item id, and an id missing from it counts as unreadable. `activated` and `notices` keep the
// order of calls, so a test can compare whole histories, and `changed` is a plain count. Each test
// puts it on its own stack before the menu, so it outlives the menu that points to it.
struct Host {
  std::map<std::string, int32_t> values;
  std::vector<std::string> activated;
  int changed = 0;
  std::vector<int> notices;
  bool all_disabled = false;
};

// Returns 0 and leaves `*value` alone for an id the map does not hold. Tests use this to make a
// value unreadable: once "range" is erased, its row text becomes "?".
int get_value(void* user, const OstrelRuntimeUiItem* item, int32_t* value) {
  auto& values = static_cast<Host*>(user)->values;
  const auto it = values.find(item->id);
  if (it == values.end()) return 0;
  *value = it->second;
  return 1;
}
// Stores whatever it is given without checking a range, so the clamping and wrapping the tests
// expect can come only from the menu.
int set_value(void* user, const OstrelRuntimeUiItem* item, int32_t value) {
  static_cast<Host*>(user)->values[item->id] = value;
  return 1;
}
int activate(void* user, const OstrelRuntimeUiItem* item) {
  static_cast<Host*>(user)->activated.push_back(item->id);
  return 1;
}
// Ignores the item, so rows are enabled or disabled together. A single row can therefore be
// disabled only by the menu's own rules, as window scale is in the quit test.
int enabled(void* user, const OstrelRuntimeUiItem*) { return !static_cast<Host*>(user)->all_disabled; }
void changed(void* user) { ++static_cast<Host*>(user)->changed; }
void open_notice(void* user, int32_t open) { static_cast<Host*>(user)->notices.push_back(open); }

// Zeroes the descriptor first, so anything not set here, such as `nav_flags`, starts at 0. `items`
// and `host` are passed as plain pointers and must stay alive as long as the menu made from them.
OstrelRuntimeUiDesc desc_for(Host* host, const OstrelRuntimeUiItem* items, uint64_t count) {
  OstrelRuntimeUiDesc d{};
  d.items = items;
  d.item_count = count;
  d.user = host;
  d.get_value = get_value;
  d.set_value = set_value;
  d.activate = activate;
  d.item_enabled = enabled;
  d.changed = changed;
  d.open_notice = open_notice;
  return d;
}

// The id doubles as the label. The choice table stays null with a count of 0, so a choice item
// built here has only its min and max; a test that wants labelled choices fills in the table
// afterwards.
OstrelRuntimeUiItem item(const char* id, const char* section, uint32_t kind, int32_t min = 0, int32_t max = 0,
                         int32_t step = 1) {
  return OstrelRuntimeUiItem{id, section, id, nullptr, kind, min, max, step, nullptr, 0, nullptr};
}

// Copies the text into a string because `r` ends with this function. It checks with EXPECT since
// gtest's ASSERT macros need a function that returns void.
std::string value_text(OstrelRuntimeUi* m, uint64_t row) {
  OstrelRuntimeUiRow r;
  EXPECT_EQ(ostrel_runtime_ui_view_row(m, row, &r), 1);
  return r.value;
}

TEST(RuntimeUi, SectionsAndFoldersComeFromThePaths) {
  Host host;
  const OstrelRuntimeUiItem items[] = {item("a", "Display", kRuntimeUiToggle, 0, 1),
                                       item("b", "Display/Advanced", kRuntimeUiToggle, 0, 1),
                                       item("c", "Display/Advanced", kRuntimeUiToggle, 0, 1),
                                       item("d", "/Broken", kRuntimeUiToggle, 0, 1)};
  const OstrelRuntimeUiDesc d = desc_for(&host, items, 4);
  OstrelRuntimeUi* m = ostrel_runtime_ui_create(&d);
  ASSERT_NE(m, nullptr);
  // Three of the four items share the section "Display". "/Broken" has nothing before its slash,
  // and it adds no section row.
  EXPECT_EQ(ostrel_runtime_ui_view_row_count(m), 1u);
  ASSERT_EQ(ostrel_runtime_ui_open_section(m, "Display"), 1);
  EXPECT_EQ(host.notices, std::vector<int>{1});
  // The two entries are item "a" and one folder: "b" and "c" name the same path, so they share a
  // single "Advanced" row.
  ASSERT_EQ(ostrel_runtime_ui_page_entry_count(m), 2u);
  char name[32];
  // The entry is compared by address: the menu returns the caller's own item, not a copy. A folder
  // row returns null instead and is known by the name written to the buffer.
  EXPECT_EQ(ostrel_runtime_ui_page_entry(m, 0, name, sizeof(name)), &items[0]);
  EXPECT_EQ(ostrel_runtime_ui_page_entry(m, 1, name, sizeof(name)), nullptr);
  EXPECT_STREQ(name, "Advanced");
  // Counts the items placed directly in the section. The two inside "Advanced" are left out, hence
  // 1 and not 3.
  EXPECT_EQ(ostrel_runtime_ui_section_item_count(m, 0), 1u);
  // Accepting the folder row enters it; back returns to it.
  ostrel_runtime_ui_handle_input(m, kRuntimeUiDown, 1, 0);
  // Opening the section selects row 0, so the Down before this brings the selection to the folder
  // on row 1.
  ostrel_runtime_ui_handle_input(m, kRuntimeUiAccept, 1, 0);
  EXPECT_EQ(ostrel_runtime_ui_page_entry_count(m), 2u);
  ostrel_runtime_ui_page_title(m, name, sizeof(name));
  EXPECT_STREQ(name, "Display > Advanced");
  ostrel_runtime_ui_handle_input(m, kRuntimeUiBack, 1, 0);
  EXPECT_EQ(ostrel_runtime_ui_view_selected_row(m), 1u);
  ostrel_runtime_ui_handle_input(m, kRuntimeUiBack, 1, 0);  // section list
  ostrel_runtime_ui_handle_input(m, kRuntimeUiBack, 1, 0);  // closed
  EXPECT_EQ(ostrel_runtime_ui_is_open(m), 0);
  // One notice for opening and one for closing. Entering and leaving the folder and going back to
  // the section list add none.
  EXPECT_EQ(host.notices, (std::vector<int>{1, 0}));
  EXPECT_EQ(ostrel_runtime_ui_create(nullptr), nullptr);
  // Copies the working descriptor and changes just the count, so the refusal can have no other
  // cause.
  OstrelRuntimeUiDesc empty = d;
  empty.item_count = 0;
  EXPECT_EQ(ostrel_runtime_ui_create(&empty), nullptr);
  ostrel_runtime_ui_destroy(m);
}

TEST(RuntimeUi, EveryKindMovesAsDocumented) {
  Host host;
  // The choice item keeps pointers to these two arrays, which run in parallel: value 20 at index 1
  // goes with "Mid".
  static const int32_t values[] = {10, 20, 30};
  static const char* const labels[] = {"Low", "Mid", "High"};
  OstrelRuntimeUiItem choice = item("choice", "S", kRuntimeUiChoice);
  choice.choice_labels = labels;
  choice.choice_values = values;
  choice.choice_count = 3;
  const OstrelRuntimeUiItem items[] = {
      choice,
      item("range", "S", kRuntimeUiRange, 0, 100, 5),
      item("toggle", "S", kRuntimeUiToggle, 0, 1),
      item("wide", "S", kRuntimeUiRange, INT32_MIN, INT32_MAX, INT32_MAX),
      item("huge", "S", kRuntimeUiChoice, INT32_MIN, INT32_MAX),
      item("zero-step", "S", kRuntimeUiRange, 0, 3, 0),
  };
  const OstrelRuntimeUiDesc d = desc_for(&host, items, 6);
  OstrelRuntimeUi* m = ostrel_runtime_ui_create(&d);
  ostrel_runtime_ui_open_section(m, "S");
  // Each case sets the item to `start`, sends one press of `action`, marked as a repeat or not,
  // and expects `want`. Choices wrap, so 30 moved right becomes 10, while ranges stop at their
  // ends, so 98 + 5 becomes 100. A repeat still moves a range but does not flip a toggle. "wide"
  // from INT32_MAX - 1 would overflow a 32-bit sum, and a step of 0 moves by 1.
  const struct {
    const char* id;
    int32_t start;
    uint32_t action;
    int32_t repeat;
    int32_t want;
  } cases[] = {
      {"choice", 30, kRuntimeUiRight, 0, 10},       {"choice", 30, kRuntimeUiLeft, 0, 20},
      {"choice", 15, kRuntimeUiRight, 0, 20},       {"range", 98, kRuntimeUiRight, 0, 100},
      {"range", 3, kRuntimeUiLeft, 1, 0},           {"toggle", 0, kRuntimeUiAccept, 0, 1},
      {"toggle", 1, kRuntimeUiLeft, 0, 0},          {"toggle", 0, kRuntimeUiRight, 1, 0},
      {"wide", INT32_MAX - 1, kRuntimeUiRight, 0, INT32_MAX}, {"wide", INT32_MIN + 1, kRuntimeUiLeft, 0, INT32_MIN},
      {"wide", 0, kRuntimeUiLeft, 0, -INT32_MAX},   {"huge", INT32_MAX, kRuntimeUiRight, 0, INT32_MIN},
      {"huge", INT32_MIN, kRuntimeUiLeft, 0, INT32_MAX}, {"zero-step", 1, kRuntimeUiRight, 0, 2},
  };
  for (const auto& c : cases) {
    // Finds the row by id, so the cases do not depend on the order of the items. The result is
    // dereferenced at once, which needs every entry to be an item: the section has no folders, and
    // each case must name one of the six ids.
    uint64_t row = 0;
    while (strcmp(ostrel_runtime_ui_page_entry(m, row, nullptr, 0)->id, c.id) != 0) ++row;
    // Sets the selection directly through the state header, which keeps the moving rules out of a
    // test about values.
    m->selected = row;
    // Writes behind the menu's back, so the press must read the current value from the host rather
    // than rely on one it remembers.
    host.values[c.id] = c.start;
    ostrel_runtime_ui_handle_input(m, c.action, 1, c.repeat);
    EXPECT_EQ(host.values[c.id], c.want) << c.id << " from " << c.start;
  }
  // Left by the last case, the zero-step change. No frames have elapsed since, so the count still
  // has its full 90.
  EXPECT_STREQ(m->status, "Saved");
  EXPECT_EQ(m->status_frames, 90u);
  // Value texts: a label, "?" for a value that matches none or cannot be read.
  host.values["choice"] = 20;
  EXPECT_EQ(value_text(m, 0), "Mid");
  host.values["choice"] = 15;
  EXPECT_EQ(value_text(m, 0), "?");
  // Relies on the last toggle case having left the value at 0.
  EXPECT_EQ(value_text(m, 2), "Off");
  host.values.erase("range");
  EXPECT_EQ(value_text(m, 1), "?");
  // This choice has no labels, so the row shows the number itself.
  host.values["huge"] = -7;
  EXPECT_EQ(value_text(m, 4), "-7");
  ostrel_runtime_ui_destroy(m);
}

TEST(RuntimeUi, MovingWrapsAndSkipsDisabledRows) {
  Host host;
  const OstrelRuntimeUiItem items[] = {item("a", "S", kRuntimeUiToggle, 0, 1), item("b", "S", kRuntimeUiToggle, 0, 1),
                                       item("c", "S", kRuntimeUiToggle, 0, 1)};
  OstrelRuntimeUiDesc d = desc_for(&host, items, 3);
  // Set on the descriptor before creation. The other tests leave it at 0, where a disabled row can
  // still be selected.
  d.nav_flags = kRuntimeUiSkipDisabled;
  OstrelRuntimeUi* m = ostrel_runtime_ui_create(&d);
  ostrel_runtime_ui_open_section(m, "S");
  ostrel_runtime_ui_handle_input(m, kRuntimeUiUp, 1, 0);
  EXPECT_EQ(ostrel_runtime_ui_view_selected_row(m), 2u) << "up from the first row wraps to the last";
  // With no enabled row to find, the search has to end by itself and leave the selection on row 2.
  host.all_disabled = true;
  ostrel_runtime_ui_handle_input(m, kRuntimeUiDown, 1, 0);
  EXPECT_EQ(ostrel_runtime_ui_view_selected_row(m), 2u) << "every row disabled: it stays";
  // Gives the toggle a readable value first. Otherwise the unchanged result could come from a
  // failed read instead of from the disabled state.
  host.values["c"] = 0;
  ostrel_runtime_ui_handle_input(m, kRuntimeUiAccept, 1, 0);
  EXPECT_EQ(host.values["c"], 0) << "a disabled item does not change";
  ostrel_runtime_ui_destroy(m);
}

TEST(RuntimeUi, FoldersNestEightDeep) {
  Host host;
  // The path holds nine folders below the section, one more than the menu enters. The ninth is
  // refused because of the depth limit, not because it is missing.
  const OstrelRuntimeUiItem items[] = {item("deep", "S/1/2/3/4/5/6/7/8/9", kRuntimeUiToggle, 0, 1)};
  const OstrelRuntimeUiDesc d = desc_for(&host, items, 1);
  OstrelRuntimeUi* m = ostrel_runtime_ui_create(&d);
  ostrel_runtime_ui_open_section(m, "S");
  for (int depth = 1; depth <= 8; ++depth) EXPECT_EQ(ostrel_runtime_ui_enter_folder(m, 0), 1) << depth;
  EXPECT_EQ(ostrel_runtime_ui_enter_folder(m, 0), 0) << "a ninth folder";
  // The stored path leaves out the section name, and the refused entry has not altered it.
  EXPECT_STREQ(m->folder, "1/2/3/4/5/6/7/8");
  EXPECT_EQ(ostrel_runtime_ui_leave_folder(m), 1);
  EXPECT_STREQ(m->folder, "1/2/3/4/5/6/7");
  ostrel_runtime_ui_destroy(m);
}

// Passes no items, since the standard set brings its own; the callbacks and the host still come
// from `desc_for`. Just bit 2 of `view_mode_flags` is set, yet the view mode item ends up with two
// choices, the second of value 2.
OstrelRuntimeUiStandardDesc standard(Host* host, uint64_t flags) {
  OstrelRuntimeUiStandardDesc sd{};
  sd.desc = desc_for(host, nullptr, 0);
  sd.flags = flags;
  sd.view_mode_flags = 4;  // native and adaptive
  return sd;
}

TEST(RuntimeUi, StandardSetFollowsTheFlags) {
  Host host;
  OstrelRuntimeUiStandardDesc sd = standard(&host, 0);
  EXPECT_EQ(ostrel_runtime_ui_create_standard(&sd), nullptr) << "no flags";
  // Sets bits 0 to 21, which is every flag of the set.
  sd = standard(&host, (1u << 22) - 1);
  OstrelRuntimeUi* m = ostrel_runtime_ui_create_standard(&sd);
  ASSERT_NE(m, nullptr);
  // Runs in parallel with `rows` below, entry by entry and in the order the menu lists the items.
  // An item added to the set needs its place in both arrays.
  const char* ids[] = {"display.fullscreen",       "display.window_scale",      "display.view_mode",
                       "display.widescreen_hud",   "display.menu_dim",          "display.menu_opacity",
                       "graphics.integer_scale",   "graphics.linear_filter",    "graphics.texture_filter",
                       "graphics.fmv_filter",      "graphics.resolution_scale", "graphics.color_correction",
                       "graphics.lcd_ghosting",    "audio.enabled",             "audio.volume",
                       "system.resume",            "system.state_slot",         "system.save_state",
                       "system.load_state",        "system.pause_in_menu",      "system.reset",
                       "system.return_to_launcher", "system.quit"};
  // The limits are those stored in the item, not a count of its choices: view mode keeps 0 to 2
  // although two choices are offered.
  const struct {
    const char* label;
    uint32_t kind;
    int32_t min, max, step;
  } rows[] = {
      {"Fullscreen", kRuntimeUiChoice, 0, 2, 1},        {"Window scale", kRuntimeUiRange, 1, 8, 1},
      {"View mode", kRuntimeUiChoice, 0, 2, 1},         {"Edge HUD", kRuntimeUiToggle, 0, 1, 1},
      {"Game dimming", kRuntimeUiRange, 0, 100, 10},    {"Menu opacity", kRuntimeUiRange, 0, 100, 10},
      {"Integer scaling", kRuntimeUiToggle, 0, 1, 1},   {"Linear filter", kRuntimeUiToggle, 0, 1, 1},
      {"Texture filtering", kRuntimeUiChoice, 0, 1, 1}, {"FMV filtering", kRuntimeUiChoice, 0, 3, 1},
      {"Resolution scale", kRuntimeUiRange, 1, 8, 1},   {"Color correction", kRuntimeUiToggle, 0, 1, 1},
      {"LCD ghosting", kRuntimeUiToggle, 0, 1, 1},      {"Audio", kRuntimeUiToggle, 0, 1, 1},
      {"Volume", kRuntimeUiRange, 0, 100, 5},           {"Resume game", kRuntimeUiAction, 0, 0, 0},
      {"State slot", kRuntimeUiRange, 1, 10, 1},        {"Save state", kRuntimeUiAction, 0, 0, 0},
      {"Load state", kRuntimeUiAction, 0, 0, 0},        {"Pause in menu", kRuntimeUiToggle, 0, 1, 1},
      {"Reset game", kRuntimeUiAction, 0, 0, 0},        {"Return to launcher", kRuntimeUiAction, 0, 0, 0},
      {"Quit game", kRuntimeUiAction, 0, 0, 0},
  };
  // An ASSERT, because the loop below reads 23 entries and must not run past a shorter list.
  ASSERT_EQ(m->desc.item_count, 23u) << "22 bits, bit 19 twice";
  for (size_t i = 0; i < 23; ++i) {
    const OstrelRuntimeUiItem& it = m->desc.items[i];
    EXPECT_STREQ(it.id, ids[i]);
    EXPECT_STREQ(it.label, rows[i].label) << ids[i];
    EXPECT_EQ(it.kind, rows[i].kind) << ids[i];
    // Compares the three limits as one vector, so a failure prints them together.
    EXPECT_EQ((std::vector<int32_t>{it.min, it.max, it.step}),
              (std::vector<int32_t>{rows[i].min, rows[i].max, rows[i].step}))
        << ids[i];
  }
  const OstrelRuntimeUiItem* items = m->desc.items;
  EXPECT_STREQ(items[1].label, "Window scale");
  EXPECT_EQ(items[1].max, 8);
  EXPECT_EQ(items[2].choice_count, 2u);
  EXPECT_STREQ(items[2].choice_labels[1], "Adaptive");
  EXPECT_EQ(items[2].choice_values[1], 2);
  EXPECT_EQ(items[4].step, 10);
  EXPECT_STREQ(items[9].choice_labels[3], "Bicubic");
  EXPECT_EQ(items[14].step, 5);
  EXPECT_EQ(items[16].max, 10);
  EXPECT_STREQ(items[22].help, "Close the game. Press twice.");
  ostrel_runtime_ui_destroy(m);

  // Bit 19 alone gives two items.
  sd = standard(&host, 1u << 19);
  m = ostrel_runtime_ui_create_standard(&sd);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->desc.item_count, 2u);
  ostrel_runtime_ui_destroy(m);
}

TEST(RuntimeUi, QuitAsksTwiceAndForgetsAfter180Frames) {
  Host host;
  // These bits give fullscreen, window scale and quit. Bit numbers do not follow the list order:
  // quit is bit 18 but comes last among the 23 items.
  OstrelRuntimeUiStandardDesc sd = standard(&host, 1u << 0 | 1u << 1 | 1u << 18);
  OstrelRuntimeUi* m = ostrel_runtime_ui_create_standard(&sd);
  ASSERT_EQ(ostrel_runtime_ui_open_section(m, "System"), 1);
  ostrel_runtime_ui_handle_input(m, kRuntimeUiAccept, 1, 0);
  EXPECT_STREQ(m->status, "Press again to quit");
  // Exactly 180 frames end the confirmation, so the next press counts as a first one and asks
  // again. After 179 frames the confirmation still holds, and the press after that quits.
  runtime_ui_elapse_status(m, 180);
  ostrel_runtime_ui_handle_input(m, kRuntimeUiAccept, 1, 0);
  EXPECT_TRUE(host.activated.empty()) << "the first press was forgotten";
  runtime_ui_elapse_status(m, 179);
  ostrel_runtime_ui_handle_input(m, kRuntimeUiAccept, 1, 0);
  EXPECT_EQ(host.activated, std::vector<std::string>{"system.quit"});

  // Window scale is disabled while fullscreen reads non-zero.
  ASSERT_EQ(ostrel_runtime_ui_open_section(m, "Display"), 1);
  host.values["display.fullscreen"] = 1;
  host.values["display.window_scale"] = 3;
  // The host's own callback still answers "enabled" here, so this 0 comes from the menu reading
  // the fullscreen value.
  EXPECT_EQ(ostrel_runtime_ui_item_enabled(m, &m->desc.items[1]), 0);
  // The skip flag is not set in this test, so Down lands on the disabled row and the following
  // Right is refused there, leaving 3.
  ostrel_runtime_ui_handle_input(m, kRuntimeUiDown, 1, 0);
  ostrel_runtime_ui_handle_input(m, kRuntimeUiRight, 1, 0);
  EXPECT_EQ(host.values["display.window_scale"], 3);
  host.values["display.fullscreen"] = 0;
  ostrel_runtime_ui_handle_input(m, kRuntimeUiRight, 1, 0);
  EXPECT_EQ(host.values["display.window_scale"], 4);
  // Only the step from 3 to 4 is reported. The refused press and the quit action do not count as
  // changes.
  EXPECT_EQ(host.changed, 1);
  ostrel_runtime_ui_destroy(m);
}

}  // namespace
