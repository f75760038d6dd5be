// Display, video and audio options: each cycle walked through the labels it
// shows, the edge values of the family, the renderer choice and the mod
// feature that forces vsync off.
#include "launcher/model/options/display_options.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mods/mod_provider.h"
#include "support/launcher_fixture.h"

namespace {

using HostSetup = std::function<void(OstrelLauncherCHost&)>;
using Start = std::function<void(OstrelLauncherCSettings&)>;

// The host struct takes label, id and value lists by pointer, so these arrays sit at namespace
// scope and outlive the lambdas that install them.
const char* const kAutoOpenGl[] = {"auto", "opengl"};
const char* const kLayouts[] = {"Single", "Split"};
const char* const kLanguages[] = {"English", "Deutsch", "Français"};
const char* const kFilterLabels[] = {"Point", "Smooth", "Smoother"};
// Parallel to kFilterLabels. The values are deliberately not the indexes: value 3 belongs to index
// 1, "Smooth", so code that mixes up the two shows a wrong label.
const uint32_t kFilterValues[] = {0, 3, 7};

// Tests fill host_ first, then call init(), and reach the model through m(). Whatever a host
// offers has to be in host_ by the time init() runs.
class Options : public launcher_test::ModelFixture {
 protected:
  // The distinct labels `cycle` shows from the start settings, in order.
  std::vector<std::string> labels(LauncherCycleFn cycle, LauncherLabelFn label) {
    std::vector<std::string> seen;
    // The callback captures nothing, so the vector travels through the user pointer and is cast
    // back inside.
    const int32_t n = launcher_model_each_cycle_label(
        &m(), cycle, label, [](const char* text, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(text); },
        &seen);
    // The returned count has to equal the number of callbacks made, or a caller that sizes
    // something by it would go wrong.
    EXPECT_EQ(n, int32_t(seen.size()));
    return seen;
  }
};

TEST_F(Options, EveryCycleShowsItsLabelsInOrder) {
  using L = std::vector<std::string>;
  // Each row's expected list begins with the label of the start setting, not with the first entry
  // of the family, and follows the cycle until it would repeat. A start in the middle of the
  // family therefore also shows the wrap to the beginning.
  const struct {
    const char* name;
    // A nullptr here or in start makes an empty std::function, which the loop skips.
    HostSetup host;
    Start start;
    LauncherCycleFn cycle;
    LauncherLabelFn label;
    L expected;
  } cases[] = {
      {"fullscreen", nullptr, nullptr, launcher_model_cycle_fullscreen, launcher_model_fullscreen_label,
       L{"Off", "Borderless", "Exclusive"}},
      {"sample rate", nullptr, [](auto& s) { s.audio_freq = 32040; }, launcher_model_cycle_freq,
       launcher_model_freq_label, L{"32040 Hz", "32000 Hz", "44100 Hz", "48000 Hz"}},
      {"window size, 16:9", nullptr,
       [](auto& s) {
         // The height follows from width and aspect: 960 * 9 / 16 = 540. Aspect 1 is 16:9.
         s.window_width = 960;
         s.aspect = 1;
       },
       launcher_model_cycle_window_size, launcher_model_window_size_label,
       L{"960 × 540", "1280 × 720", "1600 × 900", "1920 × 1080"}},
      {"window size, 21:9", nullptr,
       [](auto& s) {
         // Heights are cut, not rounded: 1280 * 9 / 21 is 548.57 and shows as 548, and 1600 gives
         // 685.7, shown as 685. Starting on 1280 puts 960 last, after the wrap from 1920.
         s.window_width = 1280;
         s.aspect = 2;
       },
       launcher_model_cycle_window_size, launcher_model_window_size_label,
       L{"1280 × 548", "1600 × 685", "1920 × 822", "960 × 411"}},
      {"antialiasing", nullptr, [](auto& s) { s.antialiasing = 3; }, launcher_model_cycle_aa, launcher_model_aa_label,
       L{"On", "Off", "2x", "4x", "8x"}},
      {"supersampling", nullptr, nullptr, launcher_model_cycle_supersampling, launcher_model_supersampling_label,
       L{"1x", "2x", "3x", "4x"}},
      {"scaling filter", [](auto& h) { h.sharp_filter_offered = 1; }, nullptr, launcher_model_cycle_scaling_filter,
       launcher_model_scaling_filter_label, L{"Nearest", "Linear", "Sharp fractional"}},
      {"scaling filter not offered", nullptr, nullptr, launcher_model_cycle_scaling_filter,
       launcher_model_scaling_filter_label, L{"Nearest"}},
      {"video filter", [](auto& h) { h.fmv_filter_offered = 1; }, [](auto& s) { s.fmv_filter = 9; },
       launcher_model_cycle_fmv_filter, launcher_model_fmv_filter_label, L{"Bicubic", "Nearest", "Bilinear", "Sharp"}},
      {"rewind depth", [](auto& h) { h.rewind_offered = 1; }, [](auto& s) { s.rewind_depth = 70; },
       launcher_model_cycle_rewind_depth, launcher_model_rewind_depth_label, L{"50", "100", "150", "200"}},
      {"rewind interval", [](auto& h) { h.rewind_offered = 1; }, [](auto& s) { s.rewind_interval = 1; },
       launcher_model_cycle_rewind_interval, launcher_model_rewind_interval_label,
       L{"1", "4", "8", "12", "15", "30"}},
      {"vsync", [](auto& h) { h.vsync_offered = 1; }, [](auto& s) { s.vsync = 1; }, launcher_model_cycle_vsync,
       launcher_model_vsync_label, L{"On", "Off", "Adaptive"}},
      {"vsync with VRR",
       [](auto& h) {
         // The same start as the row above. The extra host flag alone appends "VRR" as the fourth
         // stop.
         h.vsync_offered = 1;
         h.vrr_offered = 1;
       },
       [](auto& s) { s.vsync = 1; }, launcher_model_cycle_vsync, launcher_model_vsync_label,
       L{"On", "Off", "Adaptive", "VRR"}},
      {"interpolation at 144 Hz",
       [](auto& h) {
         // The fixed rates go up to the display's own: 90, 120 and 144 all fit a 144 Hz display.
         h.frame_interp_offered = 1;
         h.display_refresh_hz = 144;
       },
       nullptr, launcher_model_cycle_interp_fps, launcher_model_interp_fps_label,
       L{"Display refresh", "90 fps", "120 fps", "144 fps"}},
      {"interpolation at 60 Hz",
       [](auto& h) {
         // At 60 Hz no fixed rate fits, so the cycle comes straight back to its start and the walk
         // has to end after one label.
         h.frame_interp_offered = 1;
         h.display_refresh_hz = 60;
       },
       nullptr, launcher_model_cycle_interp_fps, launcher_model_interp_fps_label, L{"Display refresh"}},
      {"deadzone", nullptr, [](auto& s) { s.deadzone_pct[0] = 37; }, launcher_model_cycle_deadzone_pct,
       launcher_model_deadzone_pct_label,
       L{"37%", "40%", "45%", "50%", "0%", "5%", "10%", "15%", "20%", "25%", "30%", "35%"}},
      {"screen kinds", nullptr, [](auto& s) { s.screen_kind = 7; }, launcher_model_cycle_screen_kind,
       launcher_model_screen_kind_label, L{"Trinitron", "Raw", "CRT", "Composite"}},
      {"display layouts",
       [](auto& h) {
         // Labels and count go together: the array is passed as a bare pointer, so the count is
         // what tells the model where it ends.
         h.display_layout_labels = kLayouts;
         h.display_layout_count = 2;
       },
       nullptr, launcher_model_cycle_display_layout, launcher_model_display_layout_label, L{"Single", "Split"}},
      {"languages",
       [](auto& h) {
         h.language_labels = kLanguages;
         h.language_count = 3;
       },
       nullptr, launcher_model_cycle_language, launcher_model_language_label, L{"English", "Deutsch", "Français"}},
      {"texture filter by the host's values",
       [](auto& h) {
         // The setting stores a value from the host's list, not an index. Start value 3 is found
         // at index 1, "Smooth"; the steps then store 7, "Smoother", and 0, "Point". Read as an
         // index, 3 would lie past the end of the three entries.
         h.texture_filter_labels = kFilterLabels;
         h.texture_filter_values = kFilterValues;
         h.texture_filter_count = 3;
       },
       [](auto& s) { s.texture_filter = 3; },
       launcher_model_toggle_texture_filter, launcher_model_texture_filter_label,
       L{"Smooth", "Smoother", "Point"}},
      {"view mode, plain",
       [](auto& h) {
         // With no aspect_mask the wide mode is the single "16:9 fixed". The rows below set the
         // mask and get one label per aspect instead.
         h.widescreen_offered = 1;
         h.adaptive_view_offered = 1;
       },
       nullptr, launcher_model_cycle_view_mode, launcher_model_view_mode_label, L{"Native", "16:9 fixed", "Adaptive"}},
      {"view mode, by aspect",
       [](auto& h) {
         // The mask has one bit per aspect number: 6 is binary 110, bit 1 for 16:9 and bit 2 for
         // 21:9. The 4:3 entry shows although bit 0 is clear, so native is there whatever the mask
         // says. The two rows after this one use mask 4, which leaves 21:9 alone beside it.
         h.aspect_mask = 6;
         h.adaptive_view_offered = 1;
       },
       nullptr, launcher_model_cycle_view_mode, launcher_model_view_mode_label,
       L{"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)", "Adaptive"}},
      {"view mode, 21:9 only", [](auto& h) { h.aspect_mask = 4; }, nullptr, launcher_model_cycle_view_mode,
       launcher_model_view_mode_label, L{"4:3 (Native)", "21:9 (Ultrawide)"}},
      {"aspect", [](auto& h) { h.aspect_mask = 4; }, nullptr, launcher_model_cycle_aspect,
       launcher_model_aspect_label, L{"4:3 (Native)", "21:9 (Ultrawide)"}},
      {"renderer ids",
       [](auto& h) {
         // Only ids are given here, no labels, so the ids themselves serve as the text shown.
         h.renderer_offered = 1;
         h.renderer_ids = kAutoOpenGl;
         h.renderer_count = 2;
       },
       nullptr, launcher_model_toggle_renderer, launcher_model_renderer_label, L{"auto", "opengl"}},
      {"renderer without a list", [](auto& h) { h.renderer_offered = 1; }, nullptr, launcher_model_toggle_renderer,
       launcher_model_renderer_label, L{"Software", "OpenGL"}},
  };
  for (const auto& c : cases) {
    // Start from an empty host, or the offers and lists of the previous row would leak into this
    // one.
    host_ = {};
    if (c.host) c.host(host_);
    init();
    // The start values are written after init(), so they reach the cycle exactly as the row gives
    // them, even those outside the family such as rewind_depth 70.
    if (c.start) c.start(m().settings);
    const OstrelLauncherCSettings before = m().settings;
    EXPECT_EQ(labels(c.cycle, c.label), c.expected) << c.name;
    // Walking a cycle steps the setting again and again. Comparing the whole struct catches a walk
    // that leaves its last step behind, and also one that disturbs a setting other than its own.
    EXPECT_EQ(memcmp(&before, &m().settings, sizeof(before)), 0) << c.name << ": the model itself is not changed";
  }
}

// Here each row carries its own expectations. The steps inside a row build on the settings the
// earlier steps left, so their order matters.
TEST_F(Options, EdgeValues) {
  const struct {
    const char* name;
    HostSetup host;
    std::function<void(LauncherModel&)> run;
  } cases[] = {
      {"sample rates off the table", nullptr,
       [](LauncherModel& m) {
         // An unknown rate steps as if it stood on the first entry. The order is 32040, 32000,
         // 44100, 48000, so 22050 goes to 32000, the second entry. From 48000 the cycle wraps to
         // 32040.
         m.settings.audio_freq = 22050;
         launcher_model_cycle_freq(&m);
         EXPECT_EQ(m.settings.audio_freq, 32000);
         m.settings.audio_freq = 48000;
         launcher_model_cycle_freq(&m);
         EXPECT_EQ(m.settings.audio_freq, 32040);
       }},
      {"a window width off the table", nullptr,
       [](LauncherModel& m) {
         // The same rule for widths: 1366 counts as the first entry, 960, and steps to 1280.
         m.settings.window_width = 1366;
         launcher_model_cycle_window_size(&m);
         EXPECT_EQ(m.settings.window_width, 1280);
         m.settings.aspect = 1;
         EXPECT_STREQ(launcher_model_window_size_label(&m), "1280 × 720");
         m.settings.aspect = 2;
         EXPECT_STREQ(launcher_model_window_size_label(&m), "1280 × 548");
         // A width of 0 is labelled as 960, and aspect 0 is 4:3: 960 * 3 / 4 = 720.
         m.settings.window_width = 0;
         m.settings.aspect = 0;
         EXPECT_STREQ(launcher_model_window_size_label(&m), "960 × 720");
       }},
      {"rewind intervals", [](auto& h) { h.rewind_offered = 1; },
       [](LauncherModel& m) {
         m.settings.rewind_interval = 30;
         launcher_model_cycle_rewind_interval(&m);
         EXPECT_EQ(m.settings.rewind_interval, 1);
         // Unlike rates and widths, an unknown interval does not count as the first entry. 7 is
         // shown as "15", and the cycle agrees with that label by stepping to 30, the entry after
         // 15.
         m.settings.rewind_interval = 7;
         EXPECT_STREQ(launcher_model_rewind_interval_label(&m), "15");
         launcher_model_cycle_rewind_interval(&m);
         EXPECT_EQ(m.settings.rewind_interval, 30);
       }},
      {"rewind not offered", nullptr,
       [](LauncherModel& m) {
         // Without the host's offer the cycle leaves the setting alone. Had it stepped, 30 would
         // have wrapped to 1 as in the row above.
         m.settings.rewind_interval = 30;
         launcher_model_cycle_rewind_interval(&m);
         EXPECT_EQ(m.settings.rewind_interval, 30);
       }},
      {"deadzones for both players", nullptr,
       [](LauncherModel& m) {
         // 47 moves up to the next multiple of five, not by five to 52. The result is stored for
         // both players, although only player 0's value was set, and 50 is the top, followed by 0.
         m.settings.deadzone_pct[0] = 47;
         launcher_model_cycle_deadzone_pct(&m);
         EXPECT_EQ(m.settings.deadzone_pct[0], 50);
         EXPECT_EQ(m.settings.deadzone_pct[1], 50);
         launcher_model_cycle_deadzone_pct(&m);
         EXPECT_EQ(m.settings.deadzone_pct[1], 0);
       }},
      {"vsync off the range", [](auto& h) { h.vsync_offered = 1; },
       [](LauncherModel& m) {
         // 0 lies below the range and counts as 1, "On", so one step gives 2, "Off".
         m.settings.vsync = 0;
         launcher_model_cycle_vsync(&m);
         EXPECT_EQ(m.settings.vsync, 2);
         // Without VRR, 3 is the last value and wraps to 1.
         m.settings.vsync = 3;
         launcher_model_cycle_vsync(&m);
         EXPECT_EQ(m.settings.vsync, 1);
         launcher_model_set_vsync(&m, 4);
         EXPECT_EQ(m.settings.vsync, 1) << "VRR is not offered";
         launcher_model_toggle_vsync(&m);
         EXPECT_EQ(m.settings.vsync, 2);
       }},
      {"VRR",
       [](auto& h) {
         h.vsync_offered = 1;
         h.vrr_offered = 1;
       },
       [](LauncherModel& m) {
         // With VRR offered, the wrap moves from 3 to 4.
         m.settings.vsync = 3;
         launcher_model_cycle_vsync(&m);
         EXPECT_EQ(m.settings.vsync, 4);
         launcher_model_cycle_vsync(&m);
         EXPECT_EQ(m.settings.vsync, 1);
       }},
      {"scale under fullscreen", nullptr,
       [](LauncherModel& m) {
         // Both fullscreen modes, borderless and exclusive, freeze the window scale: neither the
         // cycle nor a direct set may change it.
         m.settings.window_scale = 3;
         for (int32_t mode : {1, 2}) {
           m.settings.fullscreen = mode;
           launcher_model_cycle_scale(&m);
           launcher_model_set_scale(&m, 5);
           EXPECT_EQ(m.settings.window_scale, 3);
         }
         m.settings.fullscreen = 0;
         // Back in a window the scale runs from 1 to 6. The cycle wraps at the top, while a direct
         // set clamps: 40 becomes 6.
         m.settings.window_scale = 6;
         launcher_model_cycle_scale(&m);
         EXPECT_EQ(m.settings.window_scale, 1);
         launcher_model_set_scale(&m, 40);
         EXPECT_EQ(m.settings.window_scale, 6);
       }},
      {"an unknown renderer id starts on the first entry",
       [](auto& h) {
         h.renderer_offered = 1;
         h.renderer_ids = kAutoOpenGl;
         h.renderer_count = 2;
       },
       [](LauncherModel& m) {
         // The id and the index disagree on purpose. Index 1 would be valid by itself, but the id
         // decides: "vulkan" is not in the list, so both fields go back to entry 0.
         strcpy(m.settings.renderer_id, "vulkan");
         m.settings.renderer = 1;
         launcher_model_apply_renderer_settings(&m);
         EXPECT_EQ(m.settings.renderer, 0);
         EXPECT_STREQ(m.settings.renderer_id, "auto");
         // Setting an id that is not in the list changes nothing, while a listed one moves the
         // index along with it.
         launcher_model_set_renderer_id(&m, "none");
         EXPECT_EQ(m.settings.renderer, 0);
         launcher_model_set_renderer_id(&m, "opengl");
         EXPECT_EQ(m.settings.renderer, 1);
       }},
      {"a shader path selects the OpenGL renderer",
       [](auto& h) {
         h.shader_offered = 1;
         h.renderer_offered = 1;
         h.renderer_ids = kAutoOpenGl;
         h.renderer_count = 2;
       },
       [](LauncherModel& m) {
         // One call changes several settings: choosing a shader also moves the renderer index, its
         // id and the output method, which have to stay in step.
         launcher_model_set_shader_path(&m, "/shaders/crt.glslp");
         EXPECT_EQ(m.settings.renderer, 1);
         EXPECT_STREQ(m.settings.renderer_id, "opengl");
         EXPECT_EQ(m.settings.output_method, 2);
         // Clearing empties the path but does not bring the earlier renderer back.
         launcher_model_clear_shader_path(&m);
         EXPECT_STREQ(m.settings.shader_path, "");
         EXPECT_EQ(m.settings.renderer, 1);
       }},
      {"renderer labels prefer OpenGL",
       [](auto& h) {
         // Static, because the host keeps the pointer after this lambda has returned.
         static const char* const labels[] = {"Direct3D", "OpenGL 3.3", "Software"};
         h.renderer_offered = 1;
         h.renderer_labels = labels;
         h.renderer_count = 3;
       },
       [](LauncherModel& m) {
         // Index 5 is past the three entries. With labels and no ids, the fallback is the entry
         // whose label names OpenGL, here index 1, and not simply entry 0.
         m.settings.renderer = 5;
         launcher_model_apply_renderer_settings(&m);
         EXPECT_EQ(m.settings.renderer, 1);
         // Index 3 is one past the end and gives an empty string, not a null pointer.
         EXPECT_STREQ(launcher_model_renderer_label_at(&m, 3), "");
       }},
      {"volume and cells in range", [](auto&) {},
       [](LauncherModel& m) {
         m.settings.volume = 90;
         // 90 + INT32_MAX does not fit in 32 bits, so the sum must not be formed in int32_t before
         // it is clamped to 0..100. The INT32_MIN step covers the lower end.
         launcher_model_volume_delta(&m, INT32_MAX);
         EXPECT_EQ(m.settings.volume, 100);
         launcher_model_volume_delta(&m, INT32_MIN);
         EXPECT_EQ(m.settings.volume, 0);
         EXPECT_STREQ(launcher_model_ws_cells_label(&m), "8 cells");
       }},
      {"scanlines start at half strength", [](auto& h) { h.scanlines_offered = 1; },
       [](LauncherModel& m) {
         // A stored 0 is reported as 50, and the toggle then stores that same 50. Setting 0
         // percent stores 1, so an explicit strength cannot be mistaken for the unset 0.
         m.settings.scanline_strength = 0;
         EXPECT_EQ(launcher_model_scanline_strength_pct(&m), 50);
         launcher_model_toggle_scanlines(&m);
         EXPECT_EQ(m.settings.scanline_strength, 50);
         launcher_model_set_scanline_strength_pct(&m, 0);
         EXPECT_EQ(m.settings.scanline_strength, 1);
       }},
      {"internal resolution",
       [](auto& h) {
         static const char* const labels[] = {"1x", "2x"};
         static const int32_t values[] = {1, 2};
         h.internal_resolution_offered = 1;
         h.internal_resolution_labels = labels;
         h.internal_resolution_values = values;
         h.internal_resolution_count = 2;
       },
       [](LauncherModel& m) {
         // 9 is not among the host's values, so there is no index for it. Applying the settings
         // repairs that by moving to the first entry.
         m.settings.internal_resolution = 9;
         EXPECT_EQ(launcher_model_internal_resolution_index(&m), -1);
         launcher_model_apply_internal_resolution_settings(&m);
         EXPECT_STREQ(launcher_model_internal_resolution_label(&m), "1x");
         // The setter takes an index and stores the value found there: index 1 stores 2. Index 2
         // is past the end and leaves the setting as it was.
         launcher_model_set_internal_resolution(&m, 1);
         EXPECT_EQ(m.settings.internal_resolution, 2);
         launcher_model_set_internal_resolution(&m, 2);
         EXPECT_EQ(m.settings.internal_resolution, 2);
       }},
      {"replay recording outside a game", [](auto& h) { h.record_replay_offered = 1; },
       [](LauncherModel& m) {
         launcher_model_toggle_record_replay(&m);
         EXPECT_EQ(m.settings.record_replay, 1);
         EXPECT_EQ(launcher_model_record_replay_tooltip(&m), nullptr);
         // The flag is set on the model's own host, after init(). From then on the toggle does
         // nothing, so recording stays on.
         m.host.in_game = 1;
         launcher_model_toggle_record_replay(&m);
         EXPECT_EQ(m.settings.record_replay, 1);
       }},
  };
  for (const auto& c : cases) {
    // The expectations sit inside the lambdas, so the trace is what names the row in a failure
    // message.
    SCOPED_TRACE(c.name);
    host_ = {};
    if (c.host) c.host(host_);
    c.run(init());
  }
}

// A null model is allowed throughout: cycles and setters return without effect, labels give the
// text of the plain default, and the walk reports 0 labels without calling back.
TEST(OptionsNullModel, ChangesNothingAndGivesNeutralLabels) {
  launcher_model_cycle_freq(nullptr);
  launcher_model_set_shader_path(nullptr, "/x");
  EXPECT_STREQ(launcher_model_view_mode_label(nullptr), "Native");
  EXPECT_STREQ(launcher_model_fullscreen_label(nullptr), "Off");
  EXPECT_EQ(launcher_model_vsync_forced_off_by(nullptr), nullptr);
  EXPECT_EQ(launcher_model_each_cycle_label(nullptr, launcher_model_cycle_freq, launcher_model_freq_label,
                                            [](const char*, void*) {}, nullptr),
            0);
}

struct Features {
  std::vector<OstrelLauncherCModFeature> rows;
};
// The provider callbacks below ignore their context pointer and read these rows, so a test fills
// them before it asks the model.
Features s_features;

int feature_count(void*) { return int(s_features.rows.size()); }
int feature_get(void*, int index, OstrelLauncherCModFeature* row) {
  // The cast also covers a negative index: it becomes a huge size_t and fails the same check.
  if (size_t(index) >= s_features.rows.size()) return 0;
  *row = s_features.rows[size_t(index)];
  return 1;
}

OstrelLauncherCModFeature feature(const char* id, const char* name, bool enabled, bool forces) {
  OstrelLauncherCModFeature row{};
  strcpy(row.feature_id, id);
  strcpy(row.feature_name, name);
  strcpy(row.package_id, "snes-hd-mode7");
  row.enabled = enabled;
  row.forces_vsync_off = forces;
  return row;
}

// The model asks the provider anew on each call, so the test can edit rows and even the provider
// itself after init() and see the answer change.
TEST_F(Options, AnEnabledFeatureThatForcesVsyncOffIsNamed) {
  OstrelLauncherCModProvider provider{};
  provider.feature_count = feature_count;
  provider.feature_get = feature_get;
  host_.mod_provider = &provider;
  // Each row has one of the two conditions: the first is enabled but forces nothing, the second
  // forces vsync off but is not enabled. Only a row with both may be named.
  s_features.rows = {feature("widescreen", "Widescreen", true, false), feature("gpu-mode7", "", false, true)};
  EXPECT_EQ(launcher_model_vsync_forced_off_by(&init()), nullptr) << "not enabled";
  s_features.rows[1].enabled = 1;
  EXPECT_STREQ(launcher_model_vsync_forced_off_by(&m()), "gpu-mode7") << "the id when the name is empty";
  strcpy(s_features.rows[1].feature_name, "HD Mode 7");
  EXPECT_STREQ(launcher_model_vsync_forced_off_by(&m()), "HD Mode 7");
  // A provider without the getter counts as having no features; the null callback must not be
  // called.
  provider.feature_get = nullptr;
  EXPECT_EQ(launcher_model_vsync_forced_off_by(&m()), nullptr);
}

}  // namespace
