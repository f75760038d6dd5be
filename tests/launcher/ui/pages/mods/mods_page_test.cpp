/*
 * Checks the mods page by drawing it headlessly over a provider table and reading back two things:
 * the text a frame logs and the fields of the launcher model. Most tests fill the fake provider
 * first and then call start(), which puts the table into the host before init() builds the model.
 * Drawing is not passive here: it can move mod_package_index to a listed row, so selection is
 * compared after text() has run. Requests for a file picker go through a hook into g_picks, where
 * a test can answer them itself. The last test replaces the fake with plain callbacks that return
 * overfull rows.
 */
#include "launcher/ui/pages/mods/mods_page.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/model/launcher_model.h"
#include "launcher/model/media_options.h"
#include "launcher/ui/pages/mods/mod_features.h"
#include "launcher/ui/pages/mods/mod_options.h"
#include "launcher/ui/theme.h"
#include "support/imgui_headless.h"
#include "support/launcher_fixture.h"
#include "support/mod_provider_fake.h"

namespace {

// A global because the hook is a plain function without captures and cannot reach the fixture.
// SetUp empties it, so requests from an earlier test are not counted.
std::vector<PickRequest> g_picks;
void record_pick(LauncherModel*, PickRequest request) { g_picks.push_back(std::move(request)); }

class ModsPage : public launcher_test::ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    g_picks.clear();
    // The hook is set outside the fixture object, so it would outlast the test; TearDown puts
    // nullptr back for that reason.
    mod_pages_set_pick_hook(record_pick);
  }
  void TearDown() override {
    mod_pages_set_pick_hook(nullptr);
    ModelFixture::TearDown();
  }
  // Without an argument the model runs over the fake's table, so a null here does not mean "no
  // provider"; the ROM patch test sets the host field itself for that case. The host stores the
  // pointer, so a provider passed in has to outlive the use of the model.
  LauncherModel& start(const OstrelLauncherCModProvider* provider = nullptr) {
    host_.mod_provider = provider ? provider : fake.table();
    return init();
  }
  // The text one frame of the view renders, in drawing order.
  std::string text(LauncherModel& m) {
    // Assigned in both passes, so the caller gets the second frame's text.
    std::string out;
    for (int i = 0; i < 2; ++i)  // fitted children settle in a frame
      ui.frame([&] {
        ImGui::LogToBuffer();
        draw_mods_view(&m, &theme);
        // Copied before LogFinish(), which clears ImGui's log buffer.
        out = GImGui->LogBuffer.c_str();
        ImGui::LogFinish();
      });
    return out;
  }
  static bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

  // GoogleTest builds a new fixture object for each test, so packages, features and presets start
  // afresh.
  mod_fake::Provider fake;
  imgui_test::Headless ui{1280, 800};
  LauncherTheme theme{};
};

TEST_F(ModsPage, SearchIsOneCaseBlindSubstringOfNameIdAuthorAndDescription) {
  OstrelLauncherCModPackage p{};
  strcpy(p.name, "Colour Pack");
  strcpy(p.id, "demo.colors");
  strcpy(p.author, "Ann");
  strcpy(p.description, "warm palette for the demo");
  // The cases fit one text with the fields joined by single spaces: "Colour Pack demo.colors Ann
  // warm palette for the demo". So "ann warm" matches across author and description, and "pack
  // demo" across name and id. Word order, a doubled space and a tab all count: "palette warm",
  // "warm  palette" and "Ann\tWarm" find nothing.
  const struct {
    const char* search;
    bool match;
  } cases[] = {{"", true},           {"WARM PALETTE", true}, {"palette warm", false}, {"warm  palette", false},
               {"ann warm", true},   {"demo.colors", true},  {"pack demo", true},     {"Ann\tWarm", false}};
  for (const auto& c : cases) EXPECT_EQ(mod_text_matches(c.search, p), c.match) << c.search;
  // A null search behaves like the empty one and matches.
  EXPECT_TRUE(mod_text_matches(nullptr, p));
}

TEST_F(ModsPage, APackageGoesWhenEveryFeatureOfItIsConcealed) {
  mod_fake::Feature& shown = fake.add_feature("mixed", "a", "A");
  // In "mixed" the flag is set on "a" alone, so "b" keeps the package listed. In "hidden" both
  // features carry it.
  shown.row.coverage_not_exposed = 1;
  fake.add_feature("mixed", "b", "B");
  fake.add_feature("hidden", "a", "A").row.coverage_not_exposed = 1;
  fake.add_feature("hidden", "b", "B").row.coverage_not_exposed = 1;
  const OstrelLauncherCModProvider* p = fake.table();
  EXPECT_EQ(launcher_mod_package_listed(p, "hidden"), 1) << "not concealed: every package shows";
  // The flags have no effect until the provider conceals; the same "hidden" package was listed one
  // check earlier.
  fake.set_conceal_hidden(true);
  EXPECT_EQ(launcher_mod_package_listed(p, "hidden"), 0);
  EXPECT_EQ(launcher_mod_package_listed(p, "mixed"), 1);
  // When there is nothing to judge by, the answer is "listed": a package without features, a null
  // id, a null provider, or a table that cannot return its features.
  EXPECT_EQ(launcher_mod_package_listed(p, "no-features"), 1);
  EXPECT_EQ(launcher_mod_package_listed(p, nullptr), 1);
  EXPECT_EQ(launcher_mod_package_listed(nullptr, "hidden"), 1);
  OstrelLauncherCModProvider without = *p;
  without.feature_get = nullptr;
  EXPECT_EQ(launcher_mod_package_listed(&without, "hidden"), 1);

  // The list and the detail pane drop it.
  fake.add_package("mixed", "Mixed pack");
  fake.add_package("hidden", "Hidden pack");
  LauncherModel& m = start();
  m.mod_show_packages = 1;
  // Selects "Hidden pack", the row about to vanish, so that drawing has to move the selection to
  // row 0.
  m.mod_package_index = 1;
  const std::string t = text(m);
  EXPECT_FALSE(has(t, "Hidden pack")) << t;
  EXPECT_EQ(m.mod_package_index, 0) << "the first listed row";
}

TEST_F(ModsPage, PackagesListKeepsTheSelectionThroughASearchThatMatchesNothing) {
  fake.add_package("psx.runtime.settings", "PlayStation settings");
  fake.add_package("a", "Alpha##1");
  // The row shows the first version of this list, hence "Beta\n2.0.0" below.
  fake.add_package("b", "Beta", {"2.0.0", "1.0.0"});
  strcpy(fake.packages[2].row.description, "lower case words");
  LauncherModel& m = start();
  m.mod_show_packages = 1;
  m.mod_package_index = 0;  // an excluded row: the first listed takes its place
  std::string t = text(m);
  EXPECT_EQ(m.mod_package_index, 1);
  EXPECT_FALSE(has(t, "PlayStation settings"));
  // ImGui normally hides a label from "##" on, so a name passed as a plain label would show as
  // "Alpha".
  EXPECT_TRUE(has(t, "Alpha##1\n1.0.0")) << "the whole name, then the version\n" << t;

  // Matches Beta through its description, in the other case. Alpha is now filtered out of the list
  // but is still an installed, listed package, which is what lets the selection stay at 1.
  snprintf(m.mod_search, sizeof(m.mod_search), "LOWER CASE");
  t = text(m);
  EXPECT_TRUE(has(t, "Beta\n2.0.0")) << t;
  EXPECT_EQ(m.mod_package_index, 1) << "filtered out but listed: kept";

  snprintf(m.mod_search, sizeof(m.mod_search), "nothing like it");
  t = text(m);
  EXPECT_TRUE(has(t, "No matching packages.")) << t;
  EXPECT_TRUE(has(t, "Alpha##1")) << "the detail pane still shows it";
}

TEST_F(ModsPage, RemovingARowSelectsTheOneAboveExceptAtTheTop) {
  for (const char* id : {"p0", "p1", "p2", "p3"}) fake.add_package(id, id);
  LauncherModel& m = start();
  m.mod_package_index = 0;
  // The list becomes p1, p2, p3. Index 0 has no row above it, so it stays and now means p1.
  EXPECT_TRUE(mod_package_remove(&m, "p0", "1.0.0"));
  EXPECT_EQ(m.mod_package_index, 0);
  // Index 2 is p3, the last row. Removing it moves the selection to 1, which is p2; keeping 2
  // would point past the end.
  m.mod_package_index = 2;
  EXPECT_TRUE(mod_package_remove(&m, "p3", "1.0.0"));
  EXPECT_EQ(m.mod_package_index, 1);
  // With p0 gone, packages[0] is p1, the package the next call tries to remove. A refusal leaves
  // the selection alone and shows the provider's text.
  fake.packages[0].refuse_remove = true;
  EXPECT_FALSE(mod_package_remove(&m, "p1", "1.0.0"));
  EXPECT_EQ(m.mod_package_index, 1);
  EXPECT_STREQ(m.mod_status, "Disable this package's features before removing it.");
  fake.mutable_table()->remove_package = nullptr;
  EXPECT_FALSE(mod_package_remove(&m, "p1", "1.0.0"));
  EXPECT_STREQ(m.mod_status, "Disable this package's features before removing it.") << "the provider's last text";
}

TEST_F(ModsPage, WithoutFeaturesPackagesCarryTheirStateAndOptionsInGroups) {
  mod_fake::Package& k = fake.add_package("look", "Look pack");
  // Three runs of options: one without a group, two under "Colour", then one without a group
  // again. The expected order is Plain option, Colour, Tint, General, Speed.
  fake.add_package_option(k, "plain", "Plain option", 0, "true");
  fake.add_package_option(k, "tint", "Tint", 2, "5", "Colour");
  fake.add_package_option(k, "hue", "Hue", 2, "6", "Colour");
  fake.add_package_option(k, "speed", "Speed", 2, "7");
  OstrelLauncherCModProvider packages_only = *fake.table();
  // A copy of the table with this one slot emptied; the fake's own table keeps it.
  packages_only.feature_count = nullptr;
  LauncherModel& m = start(&packages_only);
  std::string t = text(m);
  EXPECT_FALSE(has(t, "Installed packages")) << "no switch: the packages list is forced";
  EXPECT_TRUE(has(t, "Look pack\n1.0.0  [disabled]")) << t;
  EXPECT_TRUE(has(t, "Enabled"));
  // No heading before a leading option without a group; "General" when
  // the group falls back to none.
  const size_t plain = t.find("Plain option"), colour = t.find("Colour"), tint = t.find("Tint"),
               general = t.find("General"), speed = t.find("Speed");
  // npos is the largest size_t, so a missing "General" would still satisfy tint < general below.
  // The assert stops the test first.
  ASSERT_NE(general, std::string::npos) << t;
  EXPECT_LT(plain, colour);
  EXPECT_LT(colour, tint);
  EXPECT_LT(tint, general);
  EXPECT_LT(general, speed);

  // Neither "Tint" nor "Hue" contains the word, so they can match through their group alone.
  snprintf(m.mod_search, sizeof(m.mod_search), "colour");
  t = text(m);
  EXPECT_TRUE(has(t, "Tint") && has(t, "Hue")) << "the group is searched";
  EXPECT_FALSE(has(t, "Speed") || has(t, "Plain option")) << t;
  fake.packages[0].row.any_feature_enabled = 1;
  m.mod_search[0] = 0;
  EXPECT_TRUE(has(text(m), "Look pack\n1.0.0  [enabled]"));
}

TEST_F(ModsPage, LoadFailuresPresetsAndTheModeSwitch) {
  fake.add_feature("p", "f", "Feature");
  OstrelLauncherCModDiagnostic d{};
  strcpy(d.message, "invalid manifest field 'version' on line 3");
  strcpy(d.key, "packages/broken/1.0/manifest.toml");
  fake.catalog_failures.push_back(d);
  fake.presets.push_back({"faithful", "Faithful", "Native look."});
  fake.presets.push_back({"best", "Best", ""});
  LauncherModel& m = start();
  std::string t = text(m);
  EXPECT_TRUE(has(t, "1 mod package could not be loaded")) << t;
  EXPECT_TRUE(has(t, "invalid manifest field 'version' on line 3"));
  EXPECT_TRUE(has(t, "Faithful")) << "the first preset matches the settings";
  EXPECT_TRUE(has(t, "Individual options remain editable."));
  EXPECT_TRUE(has(t, "Features") && has(t, "Installed packages"));
  EXPECT_TRUE(has(t, "Search features, groups, packages...")) << "the feature list first";

  // The second failure turns the message from singular to plural.
  fake.catalog_failures.push_back(d);
  // An id that is not among the presets, so the page falls back to "Custom".
  fake.current_preset = "gone";
  t = text(m);
  EXPECT_TRUE(has(t, "2 mod packages could not be loaded")) << t;
  EXPECT_TRUE(has(t, "Custom"));

  // A preset that refuses, one that is not counted.
  fake.refuse_preset = true;
  // "best" exists but the provider refuses it, which writes a status. The unknown id further down
  // also returns false yet leaves the status alone.
  EXPECT_FALSE(launcher_model_apply_preset(&m, "best"));
  EXPECT_STREQ(m.mod_status, "Unable to apply preset");
  // Emptied so that an untouched status can be told from the text the refusal left.
  m.mod_status[0] = 0;
  EXPECT_FALSE(launcher_model_apply_preset(&m, "gone"));
  EXPECT_STREQ(m.mod_status, "") << "an unknown id writes nothing";

  // "ps2" has no switch and lists features.
  host_.system_name = "PLAYSTATION 2";
  LauncherModel& other = start();
  ASSERT_STREQ(other.profile->id, "ps2");
  // Asks for the packages list on purpose; the profile has no switch, so the request must not take
  // effect.
  other.mod_show_packages = 1;
  t = text(other);
  EXPECT_FALSE(has(t, "Installed packages")) << t;
  EXPECT_TRUE(has(t, "Search mods...")) << t;
}

TEST_F(ModsPage, RomPatchAloneWithoutAProviderAndItsPicker) {
  host_.rom_patch_offered = 1;
  // Set by hand instead of through start(), which would put the fake's table in place of the null.
  host_.mod_provider = nullptr;
  LauncherModel& m = init();
  std::string t = text(m);
  EXPECT_TRUE(has(t, "Enable ROM patch"));
  EXPECT_TRUE(has(t, "No patch selected"));
  EXPECT_FALSE(has(t, "Preset") || has(t, "Features"));
  // Browse hands over the patch request; a picked path becomes the patch.
  ImVec2 browse{};
  const auto body = [&] {
    draw_mods_view(&m, &theme);
  };
  ui.frame(body);
  ImGuiWindow* w = nullptr;
  // A child window's name in ImGui contains its parent's name and a suffix, so the test looks for
  // the part it knows.
  for (ImGuiWindow* candidate : GImGui->Windows)
    if (strstr(candidate->Name, "##rom_patch")) w = candidate;
  ASSERT_NE(w, nullptr);
  // Aims x 125 pixels left of the inner right edge: 70 + 8 + 47, as 95 / 2 is an integer division.
  // The height is not computed; the loop below finds it.
  browse = ImVec2(w->Pos.x + w->Size.x - w->WindowPadding.x - 70 - 8 - 95 / 2, 0);
  // Clicks downwards in steps of 4 pixels, at most 20 times, and stops at the first recorded
  // request. That keeps the count at exactly one.
  for (float y = w->Pos.y; y < w->Pos.y + 80 && g_picks.empty(); y += 4) ui.click(ImVec2(browse.x, y), body);
  ASSERT_EQ(g_picks.size(), 1u);
  EXPECT_EQ(g_picks[0].title, "Select ROM patch");
  EXPECT_EQ(g_picks[0].patterns, (std::vector<std::string>{"*.ips", "*.ips32", "*.bps"}));
  EXPECT_EQ(g_picks[0].filter_description, "ROM patches");
  // A null path stands for a picker closed without a choice and must leave the settings as they
  // are.
  g_picks[0].on_pick(nullptr);
  EXPECT_STREQ(m.settings.rom_patch_path, "");
  // A real path is stored and also switches the patch on.
  g_picks[0].on_pick("/tmp/fix.ips");
  EXPECT_STREQ(m.settings.rom_patch_path, "/tmp/fix.ips");
  EXPECT_EQ(m.settings.rom_patch_enabled, 1);
}

// Rows every text field of which is full and unterminated, counts out of
// range and numbers at the ends of their types: the page reads no byte past
// a row, overflows nothing and shows the texts cut.
char g_junk_error[300];
// Far more than junk_package() delivers: it answers for indexes up to 3 and returns 0 beyond, so
// the page must cope with a count that promises too much.
int junk_count(void*) { return 100000; }
int junk_package(void*, int i, OstrelLauncherCModPackage* row) {
  if (i > 3) return 0;
  // Fills the numbers as well as the texts, so the counts and flags have to be written after it.
  memset(row, 'x', sizeof(*row));
  // Row 0 gets a negative link count and the others an excessive one; the option count is
  // excessive for row 1 and negative for the rest.
  row->author_link_count = i == 0 ? -1 : 100000;
  row->option_count = i == 1 ? 1000 : -1;
  row->needs_attention = 1;
  row->removable = 1;
  return 1;
}
int junk_versions(void*, const char*) { return 1000; }
int junk_version(void*, const char*, int, OstrelLauncherCModVersion* row) {
  memset(row, 'v', sizeof(*row));
  return 1;
}
// Returns 0, as junk_set() does, so clicks on the page change no version and no option.
int junk_select(void*, const char*, const char*) { return 0; }
int junk_option(void*, const char*, int i, OstrelLauncherCModOption* row) {
  memset(row, 'o', sizeof(*row));
  row->type = i % 7 - 1;  // -1 .. 5
  // The four values rotate with i. Option 0 has minimum INT64_MIN, maximum INT64_MAX, step 0 and
  // scale -5; option 1 has minimum INT64_MAX, maximum 0, step -5 and scale INT64_MIN. So there are
  // zero and negative steps, and ranges that run backwards.
  const int64_t ends[] = {INT64_MIN, INT64_MAX, 0, -5};
  row->minimum = ends[i % 4];
  row->maximum = ends[(i + 1) % 4];
  row->step = ends[(i + 2) % 4];
  row->scale = ends[(i + 3) % 4];
  row->choice_count = i % 2 ? 1000 : -1;
  row->slider = i % 3 == 0;
  return 1;
}
int junk_choice(void*, const char*, const char*, int, OstrelLauncherCModChoice* row) {
  memset(row, 'c', sizeof(*row));
  return 1;
}
int junk_set(void*, const char*, const char*, const char*) { return 0; }
int junk_catalog_count(void*) { return -1; }
const char* junk_error(void*) { return g_junk_error; }

TEST_F(ModsPage, JunkRowsAreReadWithinTheirBounds) {
  OstrelLauncherCModProvider junk{};
  junk.package_count = junk_count;
  junk.package_get = junk_package;
  junk.version_count = junk_versions;
  junk.version_get = junk_version;
  junk.select_version = junk_select;
  junk.option_get = junk_option;
  junk.choice_get = junk_choice;
  junk.set_option = junk_set;
  junk.catalog_diagnostic_count = junk_catalog_count;
  junk.catalog_diagnostic_get = [](void*, int, OstrelLauncherCModDiagnostic*) { return 0; };
  junk.last_error = junk_error;
  memset(g_junk_error, 'e', sizeof(g_junk_error));
  LauncherModel& m = start(&junk);
  // Draws the detail pane for the four rows that exist, indexes 0 to 3.
  for (int i = 0; i < 4; ++i) {
    m.mod_package_index = i;
    text(m);
  }
  // Ninety-five characters and the NUL. The rows' texts are all "x", so this long search still
  // matches them and the list is not empty.
  memset(m.mod_search, 'x', 95);
  m.mod_search[95] = 0;
  const std::string t = text(m);
  EXPECT_TRUE(has(t, std::string(127, 'x'))) << "the name cut at its field";
  // Clicks down the page at 22 heights, 0 to 777, to operate whatever widgets lie there on junk
  // ranges. Nothing is compared afterwards; getting through the loop is the test.
  for (float y = 0; y < 800; y += 37) ui.click(ImVec2(700, y), [&] { draw_mods_view(&m, &theme); });
}

}  // namespace
