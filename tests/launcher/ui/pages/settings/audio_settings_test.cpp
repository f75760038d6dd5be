/*
 * Draws the launcher's audio card in a headless ImGui and checks which rows appear, what a click
 * stores and what a picker is asked for. The tests fill host_ and settings_ before init() builds
 * the model, then read the card's text back from ImGui's log. Clicks go to computed places or
 * sweep over the card until their effect shows, so most rows need no fixed height. Picker hooks
 * record each request in place of a dialog, and a test plays the user's answer by calling on_pick.
 * The callback tables are plain function pointers, so the data behind them lives in globals that
 * each test must fill again.
 */
#include "launcher/ui/pages/settings/audio_settings.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/model/launcher_model.h"
#include "launcher/ui/pages/content/custom_content.h"
#include "launcher/ui/pages/mods/mod_options.h"
#include "launcher/ui/shell/frontend_host.h"
#include "launcher/ui/theme.h"
#include "support/imgui_headless.h"
#include "support/launcher_fixture.h"
#include "support/mod_provider_fake.h"

namespace {

// The hook takes no user pointer, so the requests land in a global, which SetUp empties before
// each test.
std::vector<PickRequest> g_picks;
void record_pick(LauncherModel*, PickRequest request) { g_picks.push_back(std::move(request)); }

const LauncherTheme& theme() {
  static LauncherTheme th;
  // The comma expression builds the theme and yields true, so it runs once, on the first call;
  // later calls return the same object.
  static bool built = (launcher_theme_for_game(&th, "snes"), true);
  (void)built;
  return th;
}

class Audio : public launcher_test::ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    g_picks.clear();
    mod_pages_set_pick_hook(record_pick);
    settings_.audio_freq = 32040;
    settings_.volume = 100;
  }
  void TearDown() override {
    mod_pages_set_pick_hook(nullptr);
    // The controls are installed for the whole process. Without this reset, "Enable sound" would
    // turn up in a later test that expects it absent.
    ostrel_launcher_set_host_controls(nullptr);
    ModelFixture::TearDown();
  }
  std::string card(LauncherModel& m) {
    std::string out;
    ui.frame([&] {
      // Logging turns whatever the card draws into plain text. The buffer is copied before
      // LogFinish, which empties it.
      ImGui::LogToBuffer();
      draw_audio_controls(&m, theme());
      out = GImGui->LogBuffer.c_str();
      ImGui::LogFinish();
    });
    return out;
  }
  static bool has(const std::string& text, const char* what) { return text.find(what) != std::string::npos; }
  // Opens the combo `id` of the card for the next frame.
  void open_combo(LauncherModel& m, const char* id) {
    ui.frame([&] {
      // ImGui derives a combo's popup id from the combo's own id in this way, so the list opens
      // without a click. GetID has to run in the same window and id scope as the card.
      ImGui::OpenPopupEx(ImHashStr("##ComboPopup", 0, ImGui::GetID(id)));
      draw_audio_controls(&m, theme());
    });
  }
  // Clicks up the open combo list from its bottom until `done`.
  void click_combo_from_bottom(LauncherModel& m, const std::function<bool()>& done) {
    const auto body = [&] { draw_audio_controls(&m, theme()); };
    // The popup gets its window and size by being drawn, so one frame runs before it is looked up.
    // ImGui names a first-level combo list "##Combo_00".
    ui.frame(body);
    ImGuiWindow* popup = ImGui::FindWindowByName("##Combo_00");
    ASSERT_NE(popup, nullptr);
    const ImVec2 at = popup->Pos, size = popup->Size;
    // The sweep starts 4 pixels above the bottom edge and climbs by 3, so the last entry is tried
    // first.
    for (float y = at.y + size.y - 4; y > at.y && !done(); y -= 3) {
      ui.click(ImVec2(at.x + size.x / 2, y), body);
      // Picking an entry closes the list, so it is opened again before the next click. The id is
      // fixed here, which ties this helper to the soundtrack combo.
      if (!done() && !ImGui::FindWindowByName("##Combo_00")->Active) open_combo(m, "##msu_soundtrack");
    }
  }
  // The width of 560 matters: tests below work out x positions from the right edge with it.
  imgui_test::Headless ui{560, 800};
};

TEST(AudioBuffer, PositionAndCaptionFollowTheStoredValue) {
  // Positions count steps of 5 from 20 up to 180: 65 gives (65 - 20) / 5 = 9, and 73 gives 10
  // after rounding down. 17 and 200 are held at the ends, 0 and 32, while the caption still shows
  // the stored number.
  const struct {
    int value, position;
    const char* caption;
  } cases[] = {{17, 0, "17 ms - Experimental"},  {20, 0, "20 ms - Experimental / Unstable"},
               {65, 9, "65 ms - Experimental"},  {70, 10, "70 ms - Recommended"},
               {73, 10, "73 ms - More reserve"}, {180, 32, "180 ms - More reserve"},
               {200, 32, "200 ms - More reserve"}};
  for (const auto& c : cases) {
    char caption[96];
    audio_buffer_caption(c.value, caption, sizeof(caption));
    EXPECT_EQ(audio_buffer_position(c.value), c.position) << c.value;
    EXPECT_STREQ(caption, c.caption);
  }
}

TEST(AudioBuffer, TouchingSnapsOntoTheGridAndResetGivesSeventy) {
  imgui_test::Headless ui;
  // 17 lies below the grid. Drawing alone must leave it as it is; only a touch may replace it.
  int value = 17;
  ImVec2 slider, reset;
  bool changed = false;
  const auto body = [&] {
    slider = ImGui::GetCursorScreenPos();
    ImGui::SetNextItemWidth(150);
    changed |= draw_audio_buffer_slider("##buffer", &value);
    // The last item the slider draws is its reset control, so the centre of that item is where to
    // click for it.
    reset = ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) / 2,
                   (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2);
  };
  ui.frame(body);
  EXPECT_FALSE(changed);
  // Three pixels in from the left end is position 0, which stores 20 + 0 * 5 = 20.
  ui.click(ImVec2(slider.x + 3, slider.y + 5), body);
  EXPECT_TRUE(changed);
  EXPECT_EQ(value, 20);
  changed = false;
  ui.click(reset, body);
  EXPECT_TRUE(changed);
  EXPECT_EQ(value, 70);
}

TEST_F(Audio, RowsFollowWhatTheHostOffers) {
  LauncherModel& m = init();
  std::string t = card(m);
  EXPECT_TRUE(has(t, "Sample rate") && has(t, "32040 Hz")) << t;
  EXPECT_TRUE(has(t, "Volume") && has(t, "100%"));
  for (const char* absent : {"Enable sound", "Output device", "High-quality SPU", "MSU-1", "Language", "(?)",
                             "Audio Buffer"})
    EXPECT_FALSE(has(t, absent)) << absent;

  EXPECT_FALSE(audio_card_has_optional_rows(&m));
  // These tables are static because host_ and the installed controls still point at them after the
  // test body ends, until TearDown. ImGui hides what follows "##" in a label.
  static const char* const kDevices[] = {"Speakers##2", ""};
  static const char* const kLanguages[] = {"English", "Deutsch"};
  static OstrelLauncherCHostControls controls{};
  controls.enable_sound = 1;
  ostrel_launcher_set_host_controls(&controls);
  settings_.audio_freq = 0;
  host_.audio_device_labels = kDevices;
  host_.audio_device_count = 2;
  host_.spu_hq_offered = 1;
  host_.language_labels = kLanguages;
  host_.language_count = 2;
  host_.msu1_offered = 1;
  host_.msu1_help = "Put the .msu and .pcm files in one folder.";
  // The host's offers changed after the first model was made, so a second init() is needed to take
  // them up.
  LauncherModel& full = init();
  t = card(full);
  EXPECT_FALSE(has(t, "Sample rate")) << "no rate offered";
  for (const char* shown : {"Enable sound", "Output device", "(system default)", "High-quality SPU",
                            "Enable MSU-1 music", "(?)", "(not set)", "Browse", "Language", "English"})
    EXPECT_TRUE(has(t, shown)) << shown << "\n" << t;
  EXPECT_TRUE(audio_card_has_optional_rows(&full));
}

TEST_F(Audio, AListedPackHidesTheFolderRowAndCustomOpensTheFilePicker) {
  // The second pack has an empty id, the same value that stands for the custom choice in the
  // settings.
  static const OstrelLauncherCMsu1Pack kPacks[] = {{"orchestral", "Orchestral"}, {"", "Coming soon"}};
  host_.msu1_offered = 1;
  host_.msu1_packs = kPacks;
  host_.msu1_pack_count = 2;
  LauncherModel& m = init();
  snprintf(m.settings.msu1_pack, sizeof(m.settings.msu1_pack), "orchestral");
  std::string t = card(m);
  EXPECT_TRUE(has(t, "Orchestral")) << t;
  EXPECT_FALSE(has(t, "(not set)") || has(t, "Browse")) << t;

  open_combo(m, "##msu_soundtrack");
  click_combo_from_bottom(m, [] { return !g_picks.empty(); });
  ASSERT_EQ(g_picks.size(), 1u);
  // Custom empties the stored pack id at once, before the picker has answered; the path follows
  // only with on_pick.
  EXPECT_STREQ(m.settings.msu1_pack, "");
  EXPECT_EQ(g_picks[0].title, "Select MSU-1 music file");
  EXPECT_EQ(g_picks[0].patterns, std::vector<std::string>{"*.msu"});
  EXPECT_EQ(g_picks[0].filter_description, "MSU-1 music");
  g_picks[0].on_pick("/music/pack.msu");
  EXPECT_STREQ(m.settings.msu1_dir, "/music/pack.msu");
  t = card(m);
  EXPECT_TRUE(has(t, "Custom...") && has(t, "/music/pack.msu") && has(t, "Browse")) << t;
}

TEST_F(Audio, WithoutAPackListBrowseAsksForAFolder) {
  host_.msu1_offered = 1;
  LauncherModel& m = init();
  const auto body = [&] { draw_audio_controls(&m, theme()); };
  ui.frame(body);
  // x is 522, 38 pixels in from the right edge, where Browse stands. The sweep stops at the first
  // request, so there is exactly one.
  for (float y = 0; y < 400 && g_picks.empty(); y += 4) ui.click(ImVec2(560 - 8 - 30, y), body);
  ASSERT_EQ(g_picks.size(), 1u);
  EXPECT_EQ(g_picks[0].kind, kPickFolder);
  EXPECT_EQ(g_picks[0].title, "Select MSU-1 music folder");
  // A null path is how the picker reports a cancel.
  g_picks[0].on_pick(nullptr);
  EXPECT_STREQ(m.settings.msu1_dir, "") << "a cancelled pick changes nothing";
}

struct Music {
  std::string current;
  std::vector<OstrelLauncherCMusicChoice> choices;
};
Music g_music;
// The lambdas capture nothing, so they convert to the plain function pointers of the table and
// reach the choices through g_music. An index outside the list returns 0 and leaves the row
// untouched.
OstrelLauncherCMusicTable music_table() {
  OstrelLauncherCMusicTable t{};
  t.count = [](void*) { return int32_t(g_music.choices.size()); };
  t.get = [](void*, int32_t i, OstrelLauncherCMusicChoice* row) {
    if (i < 0 || size_t(i) >= g_music.choices.size()) return 0;
    *row = g_music.choices[size_t(i)];
    return 1;
  };
  // The pointer stays valid only until the current id is assigned again.
  t.current = [](void*) { return g_music.current.c_str(); };
  t.select = [](void*, const char* id) { g_music.current = id; };
  t.note = "Packs you import show up here.";
  return t;
}

TEST_F(Audio, TheManagedSoundtrackNamesTheChoiceOrSaysItIsGone) {
  g_music = {};
  g_music.choices.push_back({"rock", "Rock mix"});
  static OstrelLauncherCMusicTable table;
  table = music_table();
  host_.msu1_offered = 1;
  host_.music = &table;
  host_.msu1_help = "never shown with a music provider";
  LauncherModel& m = init();
  const struct {
    const char* current;
    const char* preview;
  } cases[] = {{"", "Installed pack music"},
               {"rock", "Rock mix"},
               {"jazz", "Previously selected soundtrack (not installed)"}};
  for (const auto& c : cases) {
    // One model serves all three cases: the card asks the table on each draw, so changing the
    // current id is enough. "jazz" matches no choice and gets the not installed text.
    g_music.current = c.current;
    const std::string t = card(m);
    EXPECT_TRUE(has(t, c.preview)) << c.current << "\n" << t;
    EXPECT_TRUE(has(t, "Soundtrack") && has(t, "Packs you import show up here."));
    EXPECT_FALSE(has(t, "(?)"));
  }
}

std::vector<OstrelLauncherCCustomContentType> g_types;
std::vector<PickRequest> g_content_picks;
void record_content_pick(LauncherModel*, PickRequest request) { g_content_picks.push_back(std::move(request)); }

TEST_F(Audio, MusicImportButtonsStartTheirTypesImport) {
  g_music = {};
  static OstrelLauncherCMusicTable table;
  table = music_table();
  table.pack_type = "music.pack";
  table.folder_type = "music.folder";
  // The music types are matched by id, not by place: "levels" comes first and belongs to neither
  // button.
  g_types.assign(3, OstrelLauncherCCustomContentType{});
  strcpy(g_types[0].id, "levels");
  strcpy(g_types[1].id, "music.folder");
  g_types[1].folder = 1;
  strcpy(g_types[2].id, "music.pack");
  strcpy(g_types[2].file_patterns, "*.zip, *.7z");
  static OstrelLauncherCCustomContent content{};
  content.type_count = [](void*) { return int32_t(g_types.size()); };
  content.type_get = [](void*, int32_t i, OstrelLauncherCCustomContentType* row) {
    if (i < 0 || size_t(i) >= g_types.size()) return 0;
    *row = g_types[size_t(i)];
    return 1;
  };
  host_.msu1_offered = 1;
  host_.music = &table;
  host_.custom_content = &content;
  // This flag takes away the manual folder row, so "(not set)" must be gone although MSU-1 is
  // offered.
  host_.msu1_pack_list_hidden = 1;
  LauncherModel& m = init();
  const std::string t = card(m);
  EXPECT_TRUE(has(t, "Import music folder...") && has(t, "Import music pack...")) << t;
  EXPECT_FALSE(has(t, "(not set)")) << "the manual rows are hidden";

  g_content_picks.clear();
  content_pages_set_pick_hook(record_content_pick);
  const auto body = [&] { draw_audio_controls(&m, theme()); };
  // The sweep runs downwards near the left edge and stops at the first request, so it finds the
  // upper of the two buttons.
  for (float y = 0; y < 400 && g_content_picks.empty(); y += 4) ui.click(ImVec2(24, y), body);
  // The hook is removed before the assertions, since a failing ASSERT leaves the test at once and
  // would skip it.
  content_pages_set_pick_hook(nullptr);
  ASSERT_EQ(g_content_picks.size(), 1u);
  EXPECT_EQ(g_content_picks[0].title, "Import music folder") << "the first button: the folder type's";
}

TEST_F(Audio, TheModsAudioBufferWritesItsValueThroughTheProvider) {
  mod_fake::Provider fake;
  mod_fake::Feature& f = fake.add_feature("psx.audio.low-latency", "low-latency-audio", "Low latency");
  f.row.enabled = 1;
  // The stored 17 is below the minimum of 20 set next; the card must show it unchanged until the
  // slider is touched.
  mod_fake::Option& target = fake.add_option(f, "target_ms", "Target", 2, "17");
  target.row.minimum = 20;
  target.row.maximum = 180;
  target.row.step = 5;
  fake.add_option(f, "diagnostics", "Show buffer diagnostics", 0, "false");
  fake.add_option(f, "other", "Never drawn here", 0, "false");
  host_.mod_provider = fake.table();
  LauncherModel& m = init();
  std::string t = card(m);
  for (const char* shown : {"Audio Buffer", "17 ms - Experimental", "Show buffer diagnostics", "Applies at next game start."})
    EXPECT_TRUE(has(t, shown)) << shown << "\n" << t;
  EXPECT_FALSE(has(t, "Never drawn here"));

  // Touching the slider's left end stores the grid's first value.
  const auto body = [&] { draw_audio_controls(&m, theme()); };
  const auto stored = [&] {
    for (const mod_fake::Call& c : fake.calls)
      if (c.what == "option" && c.key == "target_ms") return true;
    return false;
  };
  // With ImGui's usual padding of 8 this is 560 - 8 - 146 = 406, near the left end of the slider.
  const float x = 560 - ImGui::GetStyle().WindowPadding.x - 146;
  for (float y = 0; y < 600 && !stored(); y += 4) ui.click(ImVec2(x, y), body);
  ASSERT_TRUE(stored());
  // The sweep ends with the click that stored the value, so that write is the last call recorded.
  EXPECT_EQ(fake.calls.back().value, "20");

  // A locked option is shown but never written; a disabled feature greys all.
  fake.calls.clear();
  // The lock is set in the provider's own row after init(), and the next draw has to respect it.
  // This sweep covers the full height, since no write may end it early.
  fake.features[0].options[0].row.read_only = 1;
  for (float y = 0; y < 600; y += 4) ui.click(ImVec2(x, y), body);
  EXPECT_FALSE(stored());
}

}  // namespace
