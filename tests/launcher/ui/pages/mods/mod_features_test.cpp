/*
 * Drives the mod feature list, its detail pane and the Quick Mods list against a fake provider,
 * checking both the list logic and what gets drawn. A test fills the fake, calls start() to put
 * the provider's table into the host and build the model, then calls the list functions directly
 * or draws the page frame by frame in a headless ImGui context. Widgets are found by recomputing
 * their ImGui ids, by sweeping the mouse, or by capturing the drawn text. File picks and opened
 * urls go to recording hooks, so a test answers a pick by calling its on_pick. One test replaces
 * the fake with a hand-built table that returns junk rows.
 */
#include "launcher/ui/pages/mods/mod_features.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <set>
#include <string>
#include <vector>

#include "launcher/model/launcher_model.h"
#include "launcher/model/options/display_options.h"
#include "launcher/ui/pages/mods/mod_options.h"
#include "launcher/ui/theme.h"
#include "support/imgui_headless.h"
#include "support/launcher_fixture.h"
#include "support/mod_provider_fake.h"

namespace {

// Kept at file level because record_pick gets the model and the request but no pointer to the
// fixture. SetUp empties it, so a count in a test covers that test alone.
std::vector<PickRequest> g_picks;
void record_pick(LauncherModel*, PickRequest request) { g_picks.push_back(std::move(request)); }
std::vector<std::string> g_opened;
// Stands in for the real opener. The text is copied, so the tests don't depend on the pointer
// after the call returns.
int record_url(const char* url) {
  g_opened.emplace_back(url);
  return 0;
}

class ModFeatures : public launcher_test::ModelFixture {
 protected:
  void SetUp() override {
    launcher_test::ModelFixture::SetUp();
    g_picks.clear();
    g_opened.clear();
    mod_pages_set_pick_hook(record_pick);
    mod_pages_set_url_opener(record_url);
  }
  void TearDown() override {
    // Takes the recording hooks out again, so tests from other suites in the same binary don't end
    // up writing to these vectors.
    mod_pages_set_pick_hook(nullptr);
    mod_pages_set_url_opener(nullptr);
    launcher_test::ModelFixture::TearDown();
  }
  // The table must be in host_ before init() builds the model from it. Rows edited in the fake
  // afterwards still count, as the tests that change fake.features after start() rely on.
  LauncherModel& start() {
    host_.mod_provider = fake.table();
    return init();
  }
  // Turns the built list into "package/feature" names in display order. Building the list also
  // repairs m.mod_feature_index, so some tests call this for that effect and drop the result.
  std::vector<std::string> listed(LauncherModel& m) {
    std::vector<ModFeatureListItem> items;
    mod_feature_list_build(&m, &items);
    std::vector<std::string> out;
    for (const ModFeatureListItem& i : items) out.push_back(std::string(i.feature.package_id) + "/" + i.feature.feature_id);
    return out;
  }
  mod_fake::Provider fake;
};

using Names = std::vector<std::string>;

// The empty group comes first, then Audio and Video, with Advanced at the end although its name
// sorts before Audio. Inside Audio, "Aaa debug" would lead by name, but the feature id
// debug-server puts it behind both Reverbs.
TEST_F(ModFeatures, SortsByGroupThenNameWithAdvancedAndDebugServerLast) {
  fake.add_feature("b", "v1", "Zoom", "Video");
  fake.add_feature("b", "adv", "Aaa", "Advanced");
  fake.add_feature("b", "debug-server", "Aaa debug", "Audio");
  fake.add_feature("b", "a1", "Reverb", "Audio");
  fake.add_feature("a", "a2", "Reverb", "Audio");  // same name: package id decides
  fake.add_feature("b", "g", "General one", "");
  LauncherModel& m = start();
  EXPECT_EQ(listed(m), (Names{"b/g", "a/a2", "b/a1", "b/debug-server", "b/v1", "b/adv"}));
}

// A package with both "osd" and "inputs" lists just the inputs row, which then carries the switch
// for the other one. "other" has no inputs feature, so its osd row stays in the list.
TEST_F(ModFeatures, InputsCarryTheirOsdSwitch) {
  fake.add_feature("hud", "osd", "On-screen display", "Video").row.enabled = 0;
  fake.add_feature("hud", "inputs", "Inputs", "Video");
  fake.add_feature("other", "osd", "Lone display", "Video");
  LauncherModel& m = start();
  EXPECT_EQ(listed(m), (Names{"hud/inputs", "other/osd"}));
  imgui_test::Headless ui;
  ImVec2 combo;
  const auto body = [&] {
    // The inputs row is passed in, yet the enable call expected below names the osd feature of the
    // same package.
    draw_input_display(&m, fake.features[1].row);
    // Reads the rectangle of the last item submitted, so the combo has to be the last thing
    // draw_input_display draws. The position is known after one frame, which is why a frame comes
    // before the first click.
    combo = ImGui::GetItemRectMin();
  };
  ui.frame(body);
  ui.click(ImVec2(combo.x + 20, combo.y + 5), body);
  // The entries drop below: "Off" then "On".
  const float line = ImGui::GetFrameHeightWithSpacing();
  // One line height below the combo is "Off", two is "On". The osd feature starts disabled, so
  // picking "On" is a real change and must reach the provider.
  ui.click(ImVec2(combo.x + 20, combo.y + 5 + line * 2), body);
  ASSERT_FALSE(fake.calls.empty());
  EXPECT_EQ(fake.calls.back().what, "enable");
  EXPECT_EQ(fake.calls.back().package_id, "hud");
  EXPECT_EQ(fake.calls.back().feature_id, "osd");
}

// The search ignores case and matches a feature's name, its group or the word "experimental" on a
// flagged row. A group match keeps the whole group: "VIDEO" keeps Alpha and Gamma.
TEST_F(ModFeatures, SearchKeepsAWholeGroupAndTheSelectionWhileListed) {
  fake.add_feature("p", "a", "Alpha", "Video");
  fake.add_feature("p", "b", "Beta", "Audio");
  fake.add_feature("p", "c", "Gamma", "Video").row.experimental = 1;
  mod_fake::Feature& hidden = fake.add_feature("p", "h", "Hidden", "Audio");
  hidden.row.coverage_not_exposed = 1;
  hidden.row.enabled = 1;
  LauncherModel& m = start();
  snprintf(m.mod_search, sizeof(m.mod_search), "VIDEO");
  EXPECT_EQ(listed(m), (Names{"p/a", "p/c"}));
  snprintf(m.mod_search, sizeof(m.mod_search), "experimental");
  EXPECT_EQ(listed(m), (Names{"p/c"}));
  snprintf(m.mod_search, sizeof(m.mod_search), "alpha video");  // one substring, not words
  EXPECT_TRUE(listed(m).empty());

  // mod_feature_index counts in the provider's order, not in the sorted list: 1 is Beta, although
  // Beta sorts first.
  m.mod_feature_index = 1;  // Beta: filtered out but listed, so kept
  snprintf(m.mod_search, sizeof(m.mod_search), "video");
  listed(m);
  EXPECT_EQ(m.mod_feature_index, 1);
  m.mod_feature_index = 3;  // the hidden one is listed while enabled
  m.mod_search[0] = 0;
  listed(m);
  EXPECT_EQ(m.mod_feature_index, 3);
  // Once disabled, the hidden feature drops out of the listing, so index 3 no longer names a
  // listed row and the selection must move.
  fake.features[3].row.enabled = 0;
  listed(m);
  EXPECT_EQ(m.mod_feature_index, 1);  // the first sorted: Audio's Beta
  fake.features[3].row.enabled = 1;
  // Concealing is stronger than being enabled: "p/h" is on again here and still stays out of the
  // list.
  fake.set_conceal_hidden(true);
  EXPECT_EQ(listed(m), (Names{"p/b", "p/a", "p/c"}));
  // With four features 99 is out of range, and it falls back in the same way as an index whose
  // feature is no longer listed.
  m.mod_feature_index = 99;
  listed(m);
  EXPECT_EQ(m.mod_feature_index, 1);
}

// Walks one row through the listing rules. A feature whose coverage is not exposed is listed only
// while enabled, and not even then once the provider conceals hidden ones. A null provider
// conceals nothing; a null feature is not listed.
TEST_F(ModFeatures, ListingFilters) {
  OstrelLauncherCModFeature f{};
  strcpy(f.package_id, "p");
  EXPECT_EQ(launcher_mod_feature_listed(nullptr, &f), 1);
  EXPECT_EQ(launcher_mod_feature_listed(nullptr, nullptr), 0);
  f.coverage_not_exposed = 1;  // hidden
  EXPECT_EQ(launcher_mod_feature_listed(fake.table(), &f), 0);
  f.enabled = 1;
  EXPECT_EQ(launcher_mod_feature_listed(fake.table(), &f), 1);
  EXPECT_EQ(launcher_mod_feature_concealed(fake.table(), &f), 0);
  fake.set_conceal_hidden(true);
  EXPECT_EQ(launcher_mod_feature_listed(fake.table(), &f), 0);
  EXPECT_EQ(launcher_mod_feature_concealed(fake.table(), &f), 1);
  // The row is still enabled and its coverage is exposed again below, so the package id alone is
  // what keeps it out.
  strcpy(f.package_id, "psx.runtime.settings");
  f.coverage_not_exposed = 0;
  EXPECT_EQ(launcher_mod_feature_listed(fake.table(), &f), 0);
}

// The refusing feature sits in the middle, so a neighbour may already be off when "two" refuses,
// whichever way the loop runs. It must then be switched on again, which the loop over the rows
// checks.
TEST_F(ModFeatures, DisableAllIsAllOrNothing) {
  for (const char* id : {"one", "two", "three"}) fake.add_feature("p", id, id, "G").row.enabled = 1;
  fake.features[1].refuse_enable = true;
  LauncherModel& m = start();
  EXPECT_FALSE(mod_features_disable_all(&m));
  for (const mod_fake::Feature& f : fake.features) EXPECT_EQ(f.row.enabled, 1) << f.row.feature_id;
  // The provider's refusal has to be what the status shows at the end, even if other features were
  // switched back on after it.
  EXPECT_STREQ(m.mod_status, "Feature two is locked.");
  fake.features[1].refuse_enable = false;
  EXPECT_TRUE(mod_features_disable_all(&m));
  for (const mod_fake::Feature& f : fake.features) EXPECT_EQ(f.row.enabled, 0);
  EXPECT_STREQ(m.mod_status, "All mod features disabled. Changes apply on PLAY.");
}

TEST(ModLinks, OnlyPlainWebUrlsOpen) {
  struct Case {
    const char* url;
    bool link;
  } cases[] = {{"https://example.org/a", true}, {"http://x", true},       {"javascript:alert(1)", false},
               {"file:///etc", false},          {"https://a b", false},   {"https://a\tb", false},
               {"https://a\x7f", false},        {"HTTPS://x", false},     {"", false},
               {nullptr, false},                {"ftp://x", false}};
  for (const Case& c : cases) EXPECT_EQ(mod_url_is_link(c.url), c.link) << (c.url ? c.url : "(null)");
}

// The ids the detail pane's widgets have, to find which were drawn.
ImGuiID detail_id(const char* resource_id, const char* label) {
  // An ImGui id is a hash seeded with the id of its parent scope, so the nesting must mirror the
  // page: window, then resource id, then label. A child window's full name also holds its parent's
  // name and a number, hence the substring match.
  for (ImGuiWindow* w : GImGui->Windows)
    if (strstr(w->Name, "##mod_feature_detail")) return ImHashStr(label, 0, ImHashStr(resource_id, 0, w->ID));
  // Zero is ImGui's "no item" and hovered_along doesn't record it, so a lookup before the pane was
  // ever drawn finds nothing.
  return 0;
}
std::set<ImGuiID> hovered_along(imgui_test::Headless& ui, const std::function<void()>& body, float x0, float x1,
                                float y0, float y1) {
  // Draws one frame per grid point, 40 apart across and 6 down, so a widget smaller than that can
  // slip through.
  std::set<ImGuiID> seen;
  for (float y = y0; y < y1; y += 6)
    for (float x = x0; x < x1; x += 40) {
      ui.io().MousePos = ImVec2(x, y);
      ui.frame(body);
      // NewFrame fills this field from the frame before, so an id turns up one point after the
      // mouse reached it. In a dense sweep that doesn't matter.
      if (GImGui->HoveredIdPreviousFrame) seen.insert(GImGui->HoveredIdPreviousFrame);
    }
  return seen;
}

// Covers four kinds of resource. An optional file with a path can be cleared, a required one
// can't. The format "file-or-directory" offers both pickers, and a "managed" resource offers none
// even though it is required.
TEST_F(ModFeatures, FilesOfferTheirButtons) {
  mod_fake::Feature& f = fake.add_feature("p", "f", "Files", "G");
  OstrelLauncherCModResource& opt = fake.add_resource(f, "opt", "Extra", false);
  strcpy(opt.path, "/tmp/extra.bin");
  OstrelLauncherCModResource& req = fake.add_resource(f, "req", "Base", true);
  strcpy(req.path, "/tmp/base.bin");
  fake.add_resource(f, "both", "Either", true, "*.x", "file-or-directory");
  fake.add_resource(f, "hidden", "Managed", true, "", "managed");
  LauncherModel& m = start();
  // The window is tall so that the buttons of several resources can be reached without scrolling.
  imgui_test::Headless ui(1280, 1200);
  LauncherTheme theme{};
  const auto body = [&] { draw_mod_features(&m, &theme); };
  ui.frame(body);
  // ImGui decides what is hovered from the windows of earlier frames, so the page is drawn twice
  // before the sweep begins.
  ui.frame(body);
  const std::set<ImGuiID> seen = hovered_along(ui, body, 350, 700, 0, 1200);
  EXPECT_TRUE(seen.count(detail_id("opt", "Clear selection")));
  EXPECT_FALSE(seen.count(detail_id("req", "Clear selection")));
  EXPECT_TRUE(seen.count(detail_id("both", "Select file")));
  EXPECT_TRUE(seen.count(detail_id("both", "Select folder")));
  EXPECT_FALSE(seen.count(detail_id("hidden", "Select file")));
}

// Mirrors the id scopes of a row: package id, then feature id, then label. ImGui restarts the hash
// at "###", so "###row" gives the same id whatever name the page writes in front of it.
ImGuiID list_row_id(const char* package_id, const char* feature_id, const char* label) {
  for (ImGuiWindow* w : GImGui->Windows)
    if (strstr(w->Name, "##mod_feature_list"))
      return ImHashStr(label, 0, ImHashStr(feature_id, 0, ImHashStr(package_id, 0, w->ID)));
  return 0;
}

// Both features share name and group, so nothing but the package and feature ids can keep their
// rows apart.
TEST_F(ModFeatures, RowsKeepFixedIdsAndASearchOpensTheirHeaders) {
  // Names holding "##" neither hide their end nor change the row's id.
  fake.add_feature("p", "one", "Same##x", "Video");
  fake.add_feature("p", "two", "Same##x", "Video");
  LauncherModel& m = start();
  imgui_test::Headless ui;
  LauncherTheme theme{};
  const auto body = [&] { draw_mod_features(&m, &theme); };
  ui.frame(body);
  ui.frame(body);
  std::set<ImGuiID> seen = hovered_along(ui, body, 20, 330, 0, 200);
  const ImGuiID row_one = list_row_id("p", "one", "###row"), row_two = list_row_id("p", "two", "###row");
  ASSERT_TRUE(seen.count(row_one));
  ASSERT_TRUE(seen.count(row_two));
  // Clicking the second row selects it.
  for (float y = 0; y < 200 && m.mod_feature_index != 1; y += 6) {
    ui.io().MousePos = ImVec2(200, y);
    ui.frame(body);
    // The hovered id belongs to the frame before, so near an edge the click may miss the row. The
    // loop goes on until the index has changed.
    if (GImGui->HoveredIdPreviousFrame == row_two) ui.click(ImVec2(200, y), body);
  }
  EXPECT_EQ(m.mod_feature_index, 1);
  // Collapse the header: the rows go; a search brings them back open.
  ImGuiWindow* list = nullptr;
  for (ImGuiWindow* w : GImGui->Windows)
    if (strstr(w->Name, "##mod_feature_list")) list = w;
  ASSERT_NE(list, nullptr);
  // ImGui keeps a header's open state in its window's storage under the header's id. Writing 0
  // there collapses it without a click.
  const ImGuiID header = ImHashStr("Video###Video", 0, list->ID);
  list->DC.StateStorage->SetInt(header, 0);
  ui.frame(body);
  seen = hovered_along(ui, body, 20, 330, 0, 200);
  EXPECT_FALSE(seen.count(row_one));
  // The stored state is still 0 here, so the rows can come back only because a search opens the
  // headers.
  snprintf(m.mod_search, sizeof(m.mod_search), "video");
  ui.frame(body);
  seen = hovered_along(ui, body, 20, 330, 0, 200);
  EXPECT_TRUE(seen.count(row_one));
}

// The same recorded request is answered twice, first while the fake refuses and then after the
// refusal is cleared.
TEST_F(ModFeatures, InstallReportsTheProvider) {
  fake.add_feature("p", "f", "Feature", "G");
  fake.install_refusal = "Not a mod package.";
  LauncherModel& m = start();
  imgui_test::Headless ui;
  LauncherTheme theme{};
  const auto body = [&] { draw_mod_features(&m, &theme); };
  ui.frame(body);
  ui.click(ImVec2(20, 14), body);  // the toolbar's first button
  ASSERT_EQ(g_picks.size(), 1u);
  EXPECT_EQ(g_picks[0].title, "Install Mod Package");
  EXPECT_EQ(g_picks[0].patterns, (std::vector<std::string>{"*.rirudur"}));
  EXPECT_EQ(g_picks[0].filter_description, "Varlune mod package (.rirudur)");
  g_picks[0].on_pick("/tmp/bad.rirudur");
  EXPECT_STREQ(m.mod_status, "Not a mod package.");
  // A refused package must not add a feature.
  EXPECT_EQ(fake.features.size(), 1u);
  fake.install_refusal.clear();
  g_picks[0].on_pick("/tmp/good.rirudur");
  EXPECT_STREQ(m.mod_status, "Package installed. Changes apply when you press PLAY.");
}

// Rows with every text full and unterminated, silly counts and ranges: the
// page draws them without reading past a row or overflowing.
int junk_count(void*) { return 3; }
// Gives two rows although junk_count says three, so the page also meets a row that can't be
// fetched. The memset leaves no terminator in any text field; the link counts are then far too
// large for row 0 and negative for row 1.
int junk_get(void*, int i, OstrelLauncherCModFeature* row) {
  if (i > 1) return 0;
  memset(row, 'A' + i, sizeof(*row));
  row->author_link_count = i ? -1 : 100000;
  row->option_count = 100000;
  row->enabled = 1;
  row->reserved = 1;
  row->coverage_not_exposed = 0;
  row->experimental = 7;
  return 1;
}
// Types 0 to 4 plus an unknown 99. Even rows span the full int64 range, where maximum minus
// minimum overflows; odd rows have the two swapped. The step is -5 for rows 0 and 3 and 0 for the
// others, so none is usable as it stands.
int junk_option(void*, const char*, const char*, int i, OstrelLauncherCModOption* row) {
  if (i > 5) return 0;
  memset(row, 'o', sizeof(*row));
  row->type = i == 5 ? 99 : i;
  row->minimum = i % 2 ? INT64_MAX : INT64_MIN;
  row->maximum = i % 2 ? INT64_MIN : INT64_MAX;
  row->step = i % 3 ? 0 : -5;
  row->choice_count = 1000;
  row->slider = 1;
  row->scale = 0;
  return 1;
}
// Answers for any index, so nothing but the caller's own limits bounds the 1000 choices claimed
// above.
int junk_choice(void*, const char*, const char*, const char*, int, OstrelLauncherCModChoice* row) {
  memset(row, 'c', sizeof(*row));
  return 1;
}
// Reports success without changing anything, so the rows stay enabled after a click.
int junk_enable(void*, const char*, const char*, int) { return 1; }
int junk_resource_count(void*, const char*, const char*) { return 2; }
int junk_resource(void*, const char*, const char*, int, OstrelLauncherCModResource* row) {
  memset(row, 'r', sizeof(*row));
  return 1;
}
int junk_set_path(void*, const char*, const char*, const char*, const char*) { return 1; }
// Claims far more diagnostics than the four junk_diag hands out.
int junk_diag_count(void*, const char*, const char*) { return 100000; }
int junk_diag(void*, const char*, const char*, int i, OstrelLauncherCModDiagnostic* row) {
  if (i > 3) return 0;
  memset(row, 'd', sizeof(*row));
  return 1;
}
char g_error[300];
const char* junk_error(void*) { return g_error; }

// Apart from the status length nothing is compared: the test passes if drawing and clicking get
// through the junk without a crash.
TEST_F(ModFeatures, BadRowsDrawSafely) {
  OstrelLauncherCModProvider junk{};
  junk.feature_count = junk_count;
  junk.feature_get = junk_get;
  junk.feature_option_get = junk_option;
  junk.feature_choice_get = junk_choice;
  junk.feature_enable = junk_enable;
  // Refuses any value, so changing an option leads to the unterminated error text.
  junk.feature_set_option = [](void*, const char*, const char*, const char*, const char*) { return 0; };
  junk.resource_count = junk_resource_count;
  junk.resource_get = junk_resource;
  junk.resource_set_path = junk_set_path;
  junk.diagnostic_count = junk_diag_count;
  junk.diagnostic_get = junk_diag;
  memset(g_error, 'e', sizeof(g_error));  // unterminated
  junk.last_error = junk_error;
  // Set directly instead of through start(), which would put the fake's table in.
  host_.mod_provider = &junk;
  LauncherModel& m = init();
  imgui_test::Headless ui(1600, 1200);
  LauncherTheme theme{};
  const auto body = [&] {
    draw_mod_features(&m, &theme);
  };
  for (int i = 0; i < 3; ++i) ui.frame(body);
  // Fills the search field to its limit, sparing the last byte for the terminator.
  memset(m.mod_search, 'A', sizeof(m.mod_search) - 1);
  ui.frame(body);
  m.mod_search[0] = 0;
  mod_note_error(&m);
  // Of the 300 bytes without an end, 255 are kept and terminated.
  EXPECT_EQ(strlen(m.mod_status), 255u);
  for (int y = 0; y < 1200; y += 40) ui.click(ImVec2(800, float(y)), body);
  const auto quick = [&] { draw_quick_mods(&m, &theme); };
  ui.frame(quick);
}

// The text names Ann before Bob while the link array holds Bob first, so links must be placed by
// where their name occurs. The "%s" and "##x" must come out as plain text, neither formatted nor
// cut off.
TEST_F(ModFeatures, AuthorLinksInTextOrderAndSourceLinksOpenSafely) {
  mod_fake::Feature& f = fake.add_feature("p", "f", "Feature", "G");
  strcpy(f.row.author, "By Ann %s and Bob##x");
  f.row.author_link_count = 2;
  strcpy(f.row.author_links[0].name, "Bob##x");
  strcpy(f.row.author_links[0].url, "https://bob.example");
  strcpy(f.row.author_links[1].name, "Ann");
  // Ann's url is no web link and the source url holds a blank, so clicking on them must open
  // nothing.
  strcpy(f.row.author_links[1].url, "javascript:alert(1)");
  strcpy(f.row.source_url, "https://a b");
  LauncherModel& m = start();
  imgui_test::Headless ui;
  LauncherTheme theme{};
  const auto body = [&] { draw_mod_features(&m, &theme); };
  ui.frame(body);
  for (float y = 0; y < 200; y += 6)
    for (float x = 350; x < 900; x += 10) ui.click(ImVec2(x, y), body);
  // Compared as a set, since the sweep can hit Bob's link at several points.
  EXPECT_EQ(std::set<std::string>(g_opened.begin(), g_opened.end()), std::set<std::string>{"https://bob.example"});
}

// Only an enabled feature with forces_vsync_off may lock vsync; quick_access merely puts a feature
// into Quick Mods. Each of the two features has one of these flags, so a mix-up shows.
TEST_F(ModFeatures, TheQuickMarkListsAFeatureAndNeverLocksVsync) {
  mod_fake::Feature& marked = fake.add_feature("p", "quick", "Marked for Quick Mods");
  marked.row.quick_access = 1;
  marked.row.enabled = 1;
  mod_fake::Feature& locking = fake.add_feature("p", "gpu", "Locks vsync");
  locking.row.forces_vsync_off = 1;
  LauncherModel& m = start();
  imgui_test::Headless ui;
  LauncherTheme theme{};
  std::string text;
  ui.frame([&] {
    ImGui::LogToBuffer();
    draw_quick_mods(&m, &theme);
    // LogFinish empties the buffer, so the text is copied out before it.
    text = GImGui->LogBuffer.c_str();
    ImGui::LogFinish();
  });
  EXPECT_NE(text.find("Marked for Quick Mods"), std::string::npos) << text;
  EXPECT_EQ(text.find("Locks vsync"), std::string::npos);
  EXPECT_EQ(launcher_model_vsync_forced_off_by(&m), nullptr) << "an enabled, marked feature forces nothing";
  fake.features[1].row.enabled = 1;
  EXPECT_STREQ(launcher_model_vsync_forced_off_by(&m), "Locks vsync");
  fake.features[1].row.enabled = 0;

  // The detail's switch, when the host offers the list and the provider the
  // mark: it clears the mark and still locks nothing.
  const auto body = [&] { draw_mod_features(&m, &theme); };
  const auto logged = [&] {
    std::string out;
    ui.frame([&] {
      ImGui::LogToBuffer();
      body();
      out = GImGui->LogBuffer.c_str();
      ImGui::LogFinish();
    });
    return out;
  };
  fake.offer_quick(true);
  EXPECT_EQ(logged().find("Show in Quick Mods"), std::string::npos) << "the host offers no Quick Mods";
  host_.quick_mods_offered = 1;
  // The host's flag reaches the model through init(), so start() runs again after it was set.
  LauncherModel& offered = start();
  ASSERT_EQ(offered.quick_mods_offered, 1);
  EXPECT_NE(logged().find("Show in Quick Mods"), std::string::npos);
  // Stops as soon as the mark is gone, since another click on the switch would set it again.
  for (float y = 0; y < 160 && fake.features[0].row.quick_access; y += 3) ui.click(ImVec2(362, y), body);
  EXPECT_EQ(fake.features[0].row.quick_access, 0);
  EXPECT_EQ(launcher_model_vsync_forced_off_by(&offered), nullptr);
}

}  // namespace
