/*
 * Draws the display card in a headless ImGui, reads back what it rendered through ImGui's log and
 * checks which rows appear, in what order and with what values. Tests choose the rows by setting
 * host_ fields before init(), which snes() does for the full form. Combo choices are made by
 * opening the popup by its id, drawing again so it is laid out, and clicking at a computed height.
 * The preset tests build a shader tree in the test folder; the preset root and list are globals
 * that the fixture redirects and restores.
 */
#include "launcher/ui/pages/settings/display_settings.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/model/options/display_options.h"
#include "mods/mod_provider.h"
#include "support/imgui_headless.h"
#include "support/launcher_fixture.h"

namespace fs = std::filesystem;

namespace {

const LauncherTheme& theme() {
  static LauncherTheme th;
  // The comma expression builds the theme once, on the first call, and gives the static a value to
  // hold.
  static bool built = (launcher_theme_for_game(&th, "snes"), true);
  (void)built;
  return th;
}

// The text one frame of the card renders, in drawing order (ImGui's log).
std::string card_text(imgui_test::Headless& ui, LauncherModel& m, const std::function<void()>& before = {}) {
  std::string text;
  ui.frame([&] {
    if (before) before();
    ImGui::LogToBuffer();
    draw_display_controls(&m, theme());
    // Copied before LogFinish(), which empties the log buffer.
    text = GImGui->LogBuffer.c_str();
    ImGui::LogFinish();
  });
  return text;
}

void expect_in_order(const std::string& text, const std::vector<std::string>& labels) {
  long last = -1;
  for (const std::string& l : labels) {
    // Starts one past the beginning of the last match, so "Rewind" followed by "Rewind buffer"
    // needs two separate places in the text. The first search starts at -1 + 1 = 0.
    const size_t p = text.find(l, size_t(last + 1));
    ASSERT_NE(p, std::string::npos) << "missing or out of order: " << l << "\n" << text;
    last = long(p);
  }
}

// Gives the 24 characters behind the first occurrence of the label, enough to hold a row's value,
// or an empty string when the label is missing.
std::string after(const std::string& text, const std::string& label) {
  const size_t p = text.find(label);
  return p == std::string::npos ? "" : text.substr(p + label.size(), 24);
}

const char* kRenderers[] = {"Software", "OpenGL"};

class Display : public launcher_test::ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    // The preset root is process-wide, so it points into the test folder here and TearDown puts
    // the default back, dropping the cached presets with it.
    set_shader_preset_root(dir_ + "assets/shaders");
  }
  void TearDown() override {
    set_shader_preset_root("assets/shaders");
    g_shader_presets.clear();
    ModelFixture::TearDown();
  }
  // Leaves the aspect, shader, rewind and HD pack fields as they are, so a test can offer those
  // first and then call this.
  LauncherModel& snes() {
    host_.system_name = "SUPER NINTENDO";
    host_.renderer_offered = 1;
    host_.renderer_labels = kRenderers;
    host_.renderer_count = 2;
    host_.integer_scale_offered = 1;
    host_.frame_blend_offered = 1;
    host_.run_ahead_offered = 1;
    host_.vsync_offered = 1;
    return init();
  }
  void touch(const std::string& rel) {
    const fs::path p = fs::path(dir_) / "assets/shaders" / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  // Refreshes first, so the names reflect the files on disk at the time of the call.
  std::vector<std::string> names() {
    refresh_shader_presets();
    std::vector<std::string> out;
    for (const ShaderPresetEntry& e : g_shader_presets) out.push_back(e.name);
    return out;
  }
  imgui_test::Headless ui_{1000, 1400};
};

}  // namespace

TEST_F(Display, SnesGetsTheFullFormInItsOrder) {
  const std::string text = card_text(ui_, snes());
  expect_in_order(text, {"Window scale", "Integer scaling", "Renderer", "Fullscreen", "Linear filtering",
                         "Frame blending", "VSync", "Run-ahead"});
  // ImGui logs a combo's preview in braces, hence the " { " in front of the value.
  EXPECT_EQ(after(text, "Run-ahead").substr(0, 6), " { Off") << "the combo's preview";
  for (const char* absent : {"Aspect ratio", "Shader", "Rewind"}) EXPECT_EQ(text.find(absent), std::string::npos);
  // A checkbox would be logged with "[x]" when ticked, which tells the two kinds of VSync row
  // apart.
  EXPECT_EQ(after(text, "VSync").find("[x]"), std::string::npos) << "the full form's VSync is a combo";
  EXPECT_NE(after(text, "VSync").find("On"), std::string::npos);
}

TEST_F(Display, OfferedAspectShaderAndRewindTakeTheirPlaces) {
  const char* aspects[] = {"4:3 (CRT)", "16:9", "21:9"};
  // These have to be set before snes(), which runs init().
  host_.aspect_labels = aspects;
  host_.aspect_count = 3;
  host_.shader_offered = 1;
  host_.rewind_offered = 1;
  const std::string text = card_text(ui_, snes());
  expect_in_order(text, {"Window scale", "Integer scaling", "Renderer", "Fullscreen", "Aspect ratio", "4:3 (CRT)",
                         "Linear filtering", "Frame blending", "Shader", "None", "Browse", "Folder", "Clear", "VSync",
                         "Rewind", "Rewind buffer", "Rewind interval", "Run-ahead"});
}

TEST_F(Display, SimpleFormHasAVsyncCheckboxAndARendererAloneGivesTheCombo) {
  host_.vsync_offered = 1;
  host_.run_ahead_offered = 1;
  host_.hd_pack_offered = 1;
  LauncherModel& simple = init();
  std::string text = card_text(ui_, simple);
  expect_in_order(text, {"Window scale", "Fullscreen", "Linear filtering", "Run-ahead", "VSync", "[x]",
                         "HD texture pack", "(not set)", "Browse"});
  EXPECT_FALSE(video_card_grows(nullptr));

  // Offering a renderer is enough to switch to the full form: VSync turns from a checkbox into a
  // combo and the HD pack row gets another label and preview and loses Browse.
  host_.renderer_offered = 1;
  host_.run_ahead_offered = 0;
  text = card_text(ui_, init());
  expect_in_order(text, {"Renderer", "VSync", "HD textures", "(none selected)"});
  EXPECT_EQ(text.find("Browse"), std::string::npos) << "the full form has no Browse";
  EXPECT_EQ(after(text, "VSync").find("[x]"), std::string::npos);
}

TEST_F(Display, VsyncComboListsOffFirstWorthTwo) {
  // Starts at a value other than 2, so the 2 expected below can only come from the click.
  settings_.vsync = 1;
  LauncherModel& m = snes();
  auto draw = [&] { draw_display_controls(&m, theme()); };
  ui_.frame([&] {
    // BeginCombo() derives its popup id from this string seeded with the combo's own id, so the
    // same hash opens it without a click. It has to run inside the frame, where the id stack
    // matches that of the drawn row.
    ImGui::OpenPopupEx(ImHashStr("##ComboPopup", 0, ImGui::GetID("##vsync_mode")));
    draw();
  });
  // The popup is sized from its contents in its first frame, so a second one is drawn before its
  // position is used.
  ui_.frame(draw);
  // ImGui names combo popups by their depth in the popup stack; 00 is the outermost.
  ImGuiWindow* popup = ImGui::FindWindowByName("##Combo_00");
  ASSERT_NE(popup, nullptr);
  ASSERT_TRUE(popup->Active);
  const ImGuiStyle& style = ImGui::GetStyle();
  // Just below the top padding lies the first entry.
  ui_.click(ImVec2(popup->Pos.x + 20, popup->Pos.y + style.WindowPadding.y + 4), draw);
  EXPECT_EQ(m.settings.vsync, 2) << "the first entry is Off";
  EXPECT_EQ(kVsyncChoices[0].value, 2);
}

TEST_F(Display, RunAheadTwoFramesIsStored) {
  LauncherModel& m = snes();
  auto draw = [&] { draw_display_controls(&m, theme()); };
  ui_.frame([&] {
    ImGui::OpenPopupEx(ImHashStr("##ComboPopup", 0, ImGui::GetID("##run_ahead")));
    draw();
  });
  ui_.frame(draw);
  ImGuiWindow* popup = ImGui::FindWindowByName("##Combo_00");
  ASSERT_NE(popup, nullptr);
  const ImGuiStyle& style = ImGui::GetStyle();
  // The height of one entry: with a font of 13 and a spacing of 4 it is 17, so the third entry,
  // reached by skipping two, is clicked 2 * 17 + 4 = 38 below the padding.
  const float line = ImGui::GetFontSize() + style.ItemSpacing.y;
  ui_.click(ImVec2(popup->Pos.x + 20, popup->Pos.y + style.WindowPadding.y + 2 * line + 4), draw);
  EXPECT_EQ(m.settings.run_ahead, 2);
}

TEST_F(Display, OutOfRangeConfigValuesShowTheModelsClampedLabels) {
  // A scale of 0 shows as 1x and a VSync of 9 as On, while the fullscreen row must show the same
  // label as the model gives for 7.
  settings_.window_scale = 0;
  settings_.fullscreen = 7;
  settings_.vsync = 9;
  LauncherModel& m = snes();
  std::string text = card_text(ui_, m);
  EXPECT_NE(after(text, "Window scale").find("1x"), std::string::npos) << text;
  EXPECT_NE(after(text, "VSync").find("On"), std::string::npos);
  EXPECT_NE(after(text, "Fullscreen").find(launcher_model_fullscreen_label(&m)), std::string::npos);

  // Under fullscreen the scale combo is greyed.
  m.settings.fullscreen = 1;
  bool disabled = false;
  ui_.frame([&] {
    row_window_scale(&m, theme());
    // LastItemData describes only the latest item, so it is read right after the row and within
    // the same frame.
    disabled = (GImGui->LastItemData.InFlags & ImGuiItemFlags_Disabled) != 0;
  });
  EXPECT_TRUE(disabled);
  m.settings.fullscreen = 0;
  ui_.frame([&] {
    row_window_scale(&m, theme());
    disabled = (GImGui->LastItemData.InFlags & ImGuiItemFlags_Disabled) != 0;
  });
  EXPECT_FALSE(disabled);
}

namespace {
OstrelLauncherCModFeature s_feature{};
int one_feature(void*) { return 1; }
// The provider reports one feature, so an index other than 0 returns 0 and leaves the row
// untouched.
int get_feature(void*, int index, OstrelLauncherCModFeature* row) {
  if (index != 0) return 0;
  *row = s_feature;
  return 1;
}
}  // namespace

TEST_F(Display, AModForcingVsyncOffLocksTheRow) {
  s_feature = {};
  strcpy(s_feature.feature_id, "hd");
  strcpy(s_feature.feature_name, "HD Mode 7");
  s_feature.enabled = 1;
  s_feature.forces_vsync_off = 1;
  OstrelLauncherCModProvider provider{};
  provider.feature_count = one_feature;
  provider.feature_get = get_feature;
  host_.mod_provider = &provider;
  LauncherModel& m = snes();
  const std::string text = card_text(ui_, m);
  EXPECT_NE(text.find("Off while this mod is on: HD Mode 7"), std::string::npos) << text;
  // The search is case-sensitive, so the lower-case "on" in the lock text does not count as the
  // value On.
  EXPECT_EQ(after(text, "VSync").find("On"), std::string::npos);
}

TEST_F(Display, Ps2ShowsOnlyFullscreen) {
  LauncherModel& m = snes();
  // Swapped after init() with the host still offering renderer, VSync and run-ahead, so it is the
  // profile that hides them.
  m.profile = &kSystemProfilePs2;
  const std::string text = card_text(ui_, m);
  EXPECT_EQ(text.substr(0, 10), "Fullscreen") << text;
  for (const char* absent : {"Window scale", "Renderer", "VSync", "Run-ahead"})
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
}

TEST_F(Display, PresetsSkipHiddenAndPrivateAndNameByTheirPath) {
  EXPECT_TRUE(names().empty()) << "no root";
  touch("crt/crt-easy_mode.glslp");
  touch("_private/secret.glsl");
  touch("crt/.hidden.glsl");
  touch(".dot/x.glsl");
  touch("LOUD.GLSLP");
  touch("readme.txt");
  touch("scan_lines.glsl");
  // The folder becomes part of the name, "-" and "_" turn into spaces, words get a capital and the
  // extension goes: crt/crt-easy_mode.glslp reads "Crt Crt Easy Mode". The extension matches in
  // either case, and names already in capitals stay so.
  EXPECT_EQ(names(), (std::vector<std::string>{"Crt Crt Easy Mode", "LOUD", "Scan Lines"}));
  EXPECT_EQ(g_shader_presets[0].path, dir_ + "assets/shaders/crt/crt-easy_mode.glslp");

  // A stored path that names no preset previews "Custom"; one that does, its name.
  host_.shader_offered = 1;
  LauncherModel& m = snes();
  strcpy(m.settings.shader_path, "elsewhere/own.glsl");
  EXPECT_NE(after(card_text(ui_, m), "Shader").find("Custom"), std::string::npos);
  strcpy(m.settings.shader_path, (dir_ + "assets/shaders/LOUD.GLSLP").c_str());
  EXPECT_NE(after(card_text(ui_, m), "Shader").find("LOUD"), std::string::npos);
}

TEST_F(Display, ChoosingAPresetStoresItUnderAssetsShaders) {
  touch("crt/crt-easy_mode.glslp");
  host_.shader_offered = 1;
  LauncherModel& m = snes();
  auto draw = [&] { draw_display_controls(&m, theme()); };
  ui_.frame([&] {
    ImGui::OpenPopupEx(ImHashStr("##ComboPopup", 0, ImGui::GetID("##shader_preset")));
    draw();
  });
  ui_.frame(draw);
  ImGuiWindow* popup = ImGui::FindWindowByName("##Combo_00");
  ASSERT_NE(popup, nullptr);
  const ImGuiStyle& style = ImGui::GetStyle();
  const float line = ImGui::GetFontSize() + style.ItemSpacing.y;
  // One entry down, past the entry for no preset, sits the only preset in the tree.
  ui_.click(ImVec2(popup->Pos.x + 20, popup->Pos.y + style.WindowPadding.y + line + 4), draw);
  // The stored path starts at assets/shaders although the root in this test is an absolute path,
  // so the setting does not depend on where the tree lies.
  EXPECT_STREQ(m.settings.shader_path, "assets/shaders/crt/crt-easy_mode.glslp");
  EXPECT_NE(after(card_text(ui_, m), "Shader").find("Crt Crt Easy Mode"), std::string::npos)
      << "the stored form matches its preset";
}

TEST_F(Display, PresetCacheWalksAgainOnlyWhenAFolderChanged) {
  touch("a/one.glsl");
  // Old folder times make the later change certain to show: a file added within the same clock
  // tick as the first walk could otherwise leave the time equal.
  const timespec old[2] = {{1000000, 0}, {1000000, 0}};
  for (const char* d : {"assets/shaders", "assets/shaders/a"})
    ASSERT_EQ(utimensat(AT_FDCWD, (dir_ + d).c_str(), old, 0), 0);
  names();
  const int64_t walks = shader_preset_walks();
  EXPECT_EQ(names().size(), 1u);
  EXPECT_EQ(shader_preset_walks(), walks) << "nothing changed";
  // This changes the time of the folder "a" but not that of the root, so the cache has to watch
  // subfolders as well.
  touch("a/two.glsl");
  EXPECT_EQ(names().size(), 2u) << "a new file shows on the next refresh";
  EXPECT_GT(shader_preset_walks(), walks);
}

TEST_F(Display, BadPresetTreesEndTheWalkQuietly) {
  const std::string root = dir_ + "assets/shaders/";
  fs::create_directories(root + "many");
  // Odd numbers get .glsl, which gives 5000 presets among 10000 files.
  for (int i = 0; i < 10000; ++i) std::ofstream(root + "many/p" + std::to_string(i) + (i % 2 ? ".glsl" : ".bin"));
  // The link leads back to the preset root, so a walk that followed it would go round in circles.
  fs::create_directory_symlink("..", root + "many/loop");
  touch("\xff\xfe.glsl");
  fs::create_directories(root + "shut");
  touch("shut/inside.glsl");
  chmod((root + "shut").c_str(), 0);
  const std::vector<std::string> found = names();
  // Restored before the checks, so the folder can be entered again whatever they find.
  chmod((root + "shut").c_str(), 0755);
  EXPECT_GE(found.size(), 5000u);
  // The two above 5000 are the file with the non-UTF-8 name, which some file systems refuse, and
  // shut/inside.glsl, which a user such as root can read in spite of mode 0.
  EXPECT_LE(found.size(), 5002u);
  int odd = 0;
  for (const std::string& n : found) odd += n == "\xff\xfe";
  EXPECT_LE(odd, 1);
}
