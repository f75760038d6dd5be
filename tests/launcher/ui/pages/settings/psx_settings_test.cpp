// The PlayStation Settings tabs: options sorted onto cards by their id, own
// groups as cards of their own, the table's columns, and the two picture
// presets with what makes a row count, what stops them and what reads Custom.
#include "launcher/ui/pages/settings/psx_settings.h"

#include <cstring>
#include <string>
#include <vector>

#include "launcher/ui/pages/settings/display_settings.h"
#include "settings_page_fixture.h"
#include "support/mod_provider_fake.h"

namespace {

using settings_test::has;

// These tests fill a fake mod provider with runtime features and options, give its table to the
// launcher's host, and then ask the page code which card an option lands on, what a preset writes
// and what a frame draws. Tests usually add options through the two feature pointers taken in
// SetUp and then call start(), which sets the host fields, runs init() and only afterwards puts
// the profile and renderer on the model. Written values are read back from the fake itself, so
// they show what reached the provider. Drawing tests compare glyphs or ImGui window positions
// after one or more frames.
class PsxPage : public settings_test::Page {
 protected:
  void SetUp() override {
    Page::SetUp();
    // The PlayStation's profile without its disc check: mods may be changed.
    profile_ = kSystemProfilePsx;
    // The profile is a copy held by the fixture, so this change does not reach the shared
    // constant, and the model's pointer to it stays good for the whole test.
    profile_.verifies_discs = 0;
    runtime_general_ = &fake_.add_feature(kPsxRuntimePackage, "general", "General", "Runtime");
    runtime_display_ = &fake_.add_feature(kPsxRuntimePackage, "display", "Display", "Runtime");
  }
  LauncherModel& start() {
    host_.system_name = "PLAYSTATION";
    host_.renderer_offered = 1;
    host_.mod_provider = fake_.table();
    init();
    m().profile = &profile_;
    m().settings.renderer = 1;
    return m();
  }
  // The id doubles as the label, so a test can look for an option in the drawn text by its id. A
  // group is optional; one that differs from the feature's own group gives the option a card of
  // its own.
  mod_fake::Option& option(mod_fake::Feature* f, const char* id, int32_t type, const char* value,
                           const char* group = "") {
    mod_fake::Option& o = fake_.add_option(*f, id, id, type, value);
    std::snprintf(o.row.group, sizeof(o.row.group), "%s", group);
    return o;
  }
  // Values are appended and the row's count is taken from the vector at the end, so both agree. A
  // second call on the same option would add to its choices rather than replace them.
  static void choices(mod_fake::Option& o, std::initializer_list<const char*> values) {
    for (const char* v : values) {
      OstrelLauncherCModChoice c{};
      std::snprintf(c.value, sizeof(c.value), "%s", v);
      std::snprintf(c.label, sizeof(c.label), "%s", v);
      o.choices.push_back(c);
    }
    o.row.choice_count = int32_t(o.choices.size());
  }
  // Every preset row offered, as booleans, choices and integers, at `best`.
  void offer_preset(bool best) {
    for (const PsxPresetValue& row : kPsxPreset) {
      const char* v = best ? row.best : row.faithful;
      // The spelling of the value decides the type: "true" or "false" makes a type 0 row without
      // choices, anything else a type 1 row that offers both the faithful and the best value.
      const bool boolean = !std::strcmp(v, "true") || !std::strcmp(v, "false");
      mod_fake::Option& o = option(runtime_display_, row.option_id, boolean ? 0 : 1, v);
      if (!boolean) choices(o, {row.faithful, row.best});
    }
    // The resolution is added by hand, apart from the table's rows. Its middle choice, 2x, belongs
    // to neither starting state: the faithful one is 1x and the best one 4x.
    mod_fake::Option& res = option(runtime_display_, "video.internal_resolution", 1, best ? "4x" : "1x");
    choices(res, {"1x", "2x", "4x"});
  }
  // Searches the display feature only. An option that is not there gives "?", which cannot be
  // mistaken for one of the values the tests expect.
  std::string value_of(const char* option_id) {
    for (const mod_fake::Option& o : runtime_display_->options)
      if (!std::strcmp(o.row.id, option_id)) return o.row.value;
    return "?";
  }

  mod_fake::Provider fake_;
  mod_fake::Feature* runtime_general_ = nullptr;
  mod_fake::Feature* runtime_display_ = nullptr;
  LauncherSystemProfile profile_{};
};

TEST_F(PsxPage, OptionsGoToTheCardTheirIdNames) {
  start();
  // The feature decides first for pgxp, where even "video.anything" goes to the PGXP card.
  // Otherwise the id decides, and an id that matches nothing falls to Effects. "video.pgxp_depth"
  // stays on Display here because no pgxp feature is listed yet.
  struct Case {
    const char* feature;
    const char* id;
    const char* section;
  } cases[] = {
      {"pgxp", "video.anything", "PGXP"},
      {"display", "video.pgxp_depth", "Display"},
      {"general", "audio.reverb", "Audio"},
      {"general", "controller.rumble", "Input"},
      {"display", "video.geometry_correction", "Picture"},
      {"display", "video.perspective_texturing", "Picture"},
      {"general", "video.fast_boot", "System"},
      {"general", "video.bios_hle", "System"},
      {"general", "memcard.slot1", "System"},
      {"general", "runtime.threads", "System"},
      {"general", "video.low_latency_input", "System"},
      {"display", "video.dithering", "Image"},
      {"display", "video.fov_scale", "Image"},
      {"display", "video.bloom", "Effects"},
      {"general", "unmatched", "Effects"},
  };
  for (const Case& c : cases) EXPECT_STREQ(psx_option_section(&m(), c.feature, c.id), c.section) << c.id;
  // Added after start() on purpose: the same model must notice the new feature at the next
  // question, so the answer may not be fixed at init().
  fake_.add_feature(kPsxRuntimePackage, "pgxp", "PGXP", "Runtime");
  EXPECT_STREQ(psx_option_section(&m(), "display", "video.pgxp_depth"), "PGXP tuning")
      << "once the provider lists the pgxp feature";
}

TEST_F(PsxPage, GeneralOptionsLandOnAudioSystemAndEffectsAndOwnGroupsGetTheirCard) {
  option(runtime_general_, "audio.reverb", 0, "true");
  option(runtime_general_, "memcard.autoformat", 0, "false");
  option(runtime_general_, "mystery.knob", 0, "true");
  option(runtime_general_, "runtime.threads", 2, "2", "Runtime");   // the feature's own group: no own group
  option(runtime_general_, "cheats.infinite", 0, "false", "Cheats");
  option(runtime_general_, "cheats.moon", 0, "false", "Cheats");
  start();
  EXPECT_EQ(psx_runtime_rows(&m(), "general", "Audio", nullptr, false), 1);
  // The two are memcard.autoformat and runtime.threads. The second counts because its group,
  // "Runtime", is the feature's own and so does not move it to a separate card.
  EXPECT_EQ(psx_runtime_rows(&m(), "general", "System", nullptr, false), 2);
  // Only mystery.knob. The two cheats ids match no card either, but their own group keeps them out
  // of the Effects count.
  EXPECT_EQ(psx_runtime_rows(&m(), "general", "Effects", nullptr, false), 1);
  EXPECT_EQ(psx_runtime_rows(&m(), "general", nullptr, "Cheats", false), 2);
  EXPECT_EQ(psx_runtime_rows(&m(), "nothing", "Audio", nullptr, false), 0);

  auto page = [&] { draw_psx_settings_page(&m(), settings_test::theme(), 0); };
  // The first frame lets ImGui settle its layout; the second one is read.
  frame_drawn(page);
  const Drawn d = frame_drawn(page);
  EXPECT_TRUE(d.has("CHEATS")) << d.text;
  EXPECT_TRUE(d.has("cheats.infinite"));
  // The first and last position being equal means the id was drawn exactly once.
  EXPECT_EQ(d.text.find("cheats.infinite"), d.text.rfind("cheats.infinite")) << "on its own card only";
  EXPECT_TRUE(d.has("audio.reverb"));
  EXPECT_EQ(g_psx_compact_settings, 0) << "set only while the table is drawn";
}

TEST_F(PsxPage, AThousandPixelPageSharesTheSecondColumn) {
  start();
  // The padding on both sides is added to the display width so that 1,000 pixels are left for the
  // page's content.
  ui_.io().DisplaySize = ImVec2(1000 + 2 * ImGui::GetStyle().WindowPadding.x, 900);
  auto page = [&] { draw_psx_settings_page(&m(), settings_test::theme(), 0); };
  frame_drawn(page);
  frame_drawn(page);
  auto child = [](const char* name) -> ImGuiWindow* {
    // ImGui names a child window after its parent, a slash, its own name, an underscore and an id,
    // hence the search for "/System_" and the like. Windows stay in this list when they are no
    // longer drawn, so inactive ones are passed over.
    for (ImGuiWindow* w : GImGui->Windows)
      if (w->Active && std::strstr(w->Name, (std::string("/") + name + "_").c_str())) return w;
    return nullptr;
  };
  ImGuiWindow *system = child("System"), *audio = child("Audio"), *input = child("Input");
  ASSERT_TRUE(system && audio && input);
  EXPECT_LT(system->Pos.x + system->Size.x, audio->Pos.x) << "card 2 in the second column";
  EXPECT_FLOAT_EQ(audio->Pos.x, input->Pos.x) << "card 3 under it";
  EXPECT_GT(input->Pos.y, audio->Pos.y);
  EXPECT_FLOAT_EQ(system->Pos.y, audio->Pos.y);
}

TEST_F(PsxPage, PresetsWriteTheOfferedRowsAndReadBack) {
  offer_preset(false);
  start();
  ASSERT_TRUE(psx_preset_available(&m()));
  EXPECT_STREQ(psx_current_preset(&m()), "Faithful");
  psx_apply_preset(&m(), true);
  EXPECT_EQ(value_of("video.texture_filtering"), "bilinear");
  EXPECT_EQ(value_of("video.internal_resolution"), "4x") << "the runtime resolution without the host's";
  EXPECT_STREQ(psx_current_preset(&m()), "Best");
  EXPECT_EQ(m().settings.renderer, 1);

  // Widescreen is a host setting outside the option rows, yet it takes part in the match: one such
  // difference is enough for Custom.
  m().settings.widescreen = 1;
  EXPECT_STREQ(psx_current_preset(&m()), "Custom") << "widescreen on, every value matching";
  m().settings.widescreen = 0;
  psx_apply_preset(&m(), false);
  EXPECT_EQ(m().settings.widescreen, 0);
  EXPECT_STREQ(psx_current_preset(&m()), "Faithful");
}

TEST_F(PsxPage, APostShaderChoiceWithoutAnEmptyValueIsSkipped) {
  mod_fake::Option& shader = option(runtime_display_, "video.post_shader", 1, "crt-royale");
  // Neither choice is the value the preset wants for this row, so the row does not count as
  // offered and the preset passes over it without stopping.
  choices(shader, {"crt-royale", "lottes"});
  mod_fake::Option& filter = option(runtime_display_, "video.texture_filtering", 1, "nearest");
  choices(filter, {"nearest", "bilinear"});
  start();
  OstrelLauncherCModFeature f;
  OstrelLauncherCModOption o;
  // The indexes follow the order of the preset table, the shader at 12 and the texture filter at
  // 1. Inserting a row ahead of them means changing the numbers here.
  EXPECT_FALSE(psx_preset_entry(&m(), kPsxPreset[12], &f, &o)) << kPsxPreset[12].option_id;
  EXPECT_TRUE(psx_preset_entry(&m(), kPsxPreset[1], &f, &o));
  psx_apply_preset(&m(), true);
  EXPECT_EQ(value_of("video.post_shader"), "crt-royale") << "not written";
  EXPECT_EQ(value_of("video.texture_filtering"), "bilinear");
}

TEST_F(PsxPage, APresetStopsAtTheFirstRefusalKeepingTheRowsBeforeIt) {
  offer_preset(false);
  // Rows are written in table order, so this refusal falls between antialiasing, which is already
  // written, and perspective_texturing, which is not reached.
  fake_.refuse_option = "video.geometry_correction";
  start();
  // start() leaves the renderer at 1; with 0 here, a write by the stopped preset would show.
  m().settings.renderer = 0;
  psx_apply_preset(&m(), true);
  EXPECT_EQ(value_of("video.antialiasing"), "true") << "written before the refusal";
  EXPECT_EQ(value_of("video.perspective_texturing"), "false") << "after it: untouched";
  EXPECT_EQ(value_of("video.internal_resolution"), "1x");
  EXPECT_EQ(m().settings.renderer, 0) << "the renderer is not changed";
  EXPECT_STREQ(m().mod_status, "The option was refused.") << "the provider's own text";

  // Without an error text from the provider the page falls back to its own sentence. The changed
  // table is given to the model's host, which is the one the preset code uses after init().
  fake_.mutable_table()->last_error = nullptr;
  m().host.mod_provider = fake_.table();
  psx_apply_preset(&m(), true);
  EXPECT_STREQ(m().mod_status, "The mod operation failed.");
}

TEST_F(PsxPage, TheCompactDisplayCardOpensWithTheRuntimeRows) {
  fake_.add_feature("psx.enhancement.internal-resolution", "upscale", "Upscaling");
  fake_.add_feature("psx.enhancement.pgxp", "pgxp-cpu", "PGXP add-on");
  option(runtime_display_, "video.geometry_correction", 0, "false");
  option(runtime_display_, "video.bloom", 0, "false");
  start();
  // Stands in for the settings table, which raises this global around its cards. It is lowered
  // again so that the plain frame further down is drawn in the normal layout.
  auto card = [&] {
    g_psx_compact_settings = 1;
    draw_display_controls(&m(), settings_test::theme());
    g_psx_compact_settings = 0;
  };
  Drawn d = frame_drawn(card);
  EXPECT_TRUE(d.has("Upscaling")) << d.text;
  EXPECT_TRUE(d.has("video.geometry_correction")) << "the Picture rows";
  EXPECT_FALSE(d.has("video.bloom")) << "an Effects row";
  EXPECT_TRUE(d.has("PGXP add-on"));
  EXPECT_FALSE(frame_drawn([&] { draw_display_controls(&m(), settings_test::theme()); }).has("Upscaling"))
      << "only in the compact layout";

  // Both features offer PGXP, so once the runtime lists its own, the add-on's row must go from the
  // compact card.
  fake_.add_feature(kPsxRuntimePackage, "pgxp", "PGXP", "Runtime");
  d = frame_drawn(card);
  EXPECT_FALSE(d.has("PGXP add-on")) << "the runtime's own pgxp feature replaces the add-on here";
}

// start() is not used because it would install the fake provider. The preset row and its buttons
// must still be drawn on tab 1, so a player sees that presets exist even when none can be applied.
TEST_F(PsxPage, WithoutAProviderThePresetIsCustomAndGreyed) {
  host_.system_name = "PLAYSTATION";
  host_.renderer_offered = 1;
  init();
  m().profile = &profile_;
  EXPECT_FALSE(psx_preset_available(&m()));
  EXPECT_STREQ(psx_current_preset(&m()), "Custom");
  const Drawn d = frame_drawn([&] { draw_psx_settings_page(&m(), settings_test::theme(), 1); });
  EXPECT_TRUE(d.has("Picture preset")) << d.text;
  EXPECT_TRUE(d.has("Faithful"));
  EXPECT_TRUE(d.has("Best"));
  EXPECT_TRUE(d.has("Custom"));
}

}  // namespace
