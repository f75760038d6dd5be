/*
 * Checks how launcher settings travel between OstrelLauncherCSettings and config.ini. A test
 * writes a text, loads it over a copy of the seed, and may then change the result and save it
 * against the earlier copy. The flags in host_ choose which optional rows take part, so they are
 * set before loading. The last test gives the saved file to ParseConfigFile and compares g_config,
 * which the whole process shares and which is therefore reset around its use.
 */
#include "launcher/ui/host_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "host/config/config.h"
#include "support/config_files.h"

namespace {

class HostSettings : public config_test::Files {
 protected:
  void SetUp() override {
    config_test::Files::SetUp();
    path_ = dir_ + "config.ini";
    host_.system_name = "SUPER NINTENDO";
    // This is a bare pointer into path_, so path_ must not be reassigned after this line.
    host_.config_path = path_.c_str();
    seed_.audio_freq = 32000;
    seed_.vsync = 1;
    seed_.window_scale = 3;
    std::strcpy(seed_.shader_path, "seed.glsl");
  }
  // Starts from a fresh copy of the seed, so nothing carries over from an earlier load, and
  // whatever the text does not set keeps its seed value.
  OstrelLauncherCSettings load(const std::string& text) {
    write("config.ini", text);
    OstrelLauncherCSettings s = seed_;
    launcher_settings_load(&s, &host_);
    return s;
  }
  std::string path_;
  OstrelLauncherCHost host_{};
  OstrelLauncherCSettings seed_{};
};

TEST_F(HostSettings, TableHas450RowsOnePerKey) {
  const LauncherSettingDef* t = launcher_settings_table();
  // A key name may recur in another section, as Key0 does in BindingsP1 and HostShortcuts, so a
  // duplicate needs both strings to match.
  for (size_t i = 0; i < kLauncherSettingCount; ++i)
    for (size_t j = i + 1; j < kLauncherSettingCount; ++j)
      ASSERT_FALSE(std::strcmp(t[i].section, t[j].section) == 0 && std::strcmp(t[i].key, t[j].key) == 0)
          << t[i].section << " " << t[i].key;
  EXPECT_STREQ(t[0].section, "BindingsP1");
  EXPECT_STREQ(t[383].key, "Pad23");
  EXPECT_STREQ(t[449].key, "DeadzoneP8");
  // field is a byte offset into the settings struct; a row ending past the struct would reach into
  // foreign memory.
  for (size_t i = 0; i < kLauncherSettingCount; ++i)
    EXPECT_LE(t[i].field + size_t(t[i].size), sizeof(OstrelLauncherCSettings)) << t[i].key;
}

TEST_F(HostSettings, LoadReadsOfferedKeysOverTheSeed) {
  host_.shader_offered = 1;
  host_.vsync_offered = 1;
  struct Case {
    const char* why;
    std::string text;
    int32_t audio_freq;
  };
  // A result of 32000 is the seed, meaning the line was refused. In the two length cases AudioFreq
  // = 44100 is 17 characters, so 2047 - 17 = 2030 blanks make a line of exactly 2,047, the longest
  // that is read, and one more blank loses it.
  const Case cases[] = {
      {"lower-case key and section, a comment", "[sound]\naudiofreq = 44100 ; x\n", 44100},
      {"above the range", "[Sound]\nAudioFreq = 100000\n", 32000},
      {"a plus sign", "[Sound]\nAudioFreq = +44100\n", 32000},
      {"too large for any field", "[Sound]\nAudioFreq = 99999999999\n", 32000},
      {"trailing letters", "[Sound]\nAudioFreq = 44100abc\n", 32000},
      {"an unclosed header", "[Sound\nAudioFreq = 44100\n", 32000},
      {"the wrong section", "[Graphics]\nAudioFreq = 44100\n", 32000},
      {"a later line wins", "[Sound]\nAudioFreq = 22050\nAudioFreq = 48000\n", 48000},
      {"a commented line", "[Sound]\n;AudioFreq = 44100\n#AudioFreq = 44100\n", 32000},
      {"CR LF lines", "[Sound]\r\nAudioFreq = 44100\r\n", 44100},
      {"a 2,047-character line is read",
       ("[Sound]\nAudioFreq = 44100" + std::string(2047 - 17, ' ') + "\n"), 44100},
      {"a 2,048-character line is skipped",
       ("[Sound]\nAudioFreq = 44100" + std::string(2048 - 17, ' ') + "\nVolume = 5\n"), 32000},
  };
  for (const Case& c : cases) EXPECT_EQ(load(c.text).audio_freq, c.audio_freq) << c.why;
  // Texts are not cut at comments; other types are.
  OstrelLauncherCSettings s = load("[Graphics]\nShader = a;b #c.glsl\nVSync = Adaptive ; x\nWindowScale = 9\n");
  EXPECT_STREQ(s.shader_path, "a;b #c.glsl");
  EXPECT_EQ(s.vsync, 3);
  // 9 is out of range, so this 3 is the seed; the 3 for vsync above comes from Adaptive.
  EXPECT_EQ(s.window_scale, 3);
  EXPECT_EQ(load("[Graphics]\nShader = " + std::string(511, 'x') + "\n").shader_path[0], 'x');
  // One character more than fits refuses the whole text; a cut path would name a different shader.
  EXPECT_STREQ(load("[Graphics]\nShader = " + std::string(512, 'x') + "\n").shader_path, "seed.glsl");
  EXPECT_EQ(load("[Graphics]\nOutputMethod = opengl\nFullscreen = 2\n").output_method, 2);
  EXPECT_EQ(load("[Graphics]\nIgnoreAspectRatio = TRUE\n").ignore_aspect_ratio, 1);
  EXPECT_EQ(load("[Graphics]\nIgnoreAspectRatio = 2\n").ignore_aspect_ratio, 0);
}

TEST_F(HostSettings, UnofferedRowsAreNeitherReadNorWritten) {
  // No offered flag is set in host_, so these values must be ignored, except GuidP1 and the plain
  // Deadzone, which load anyway.
  const std::string text =
      "[BindingsP1]\nKey0 = 7\n[HostShortcuts]\nKey0 = 7\n[Graphics]\nViewMode = 1\nShader = x\nVSync = 3\n"
      "[Rewind]\nDepth = 9\n[Sound]\nMsu1Dir = m\n[Controller]\nSourceP3 = 2\nGuidP1 = abc\n"
      "[GamepadMap]\nDeadzone = 30\nDeadzoneP3 = 40\n";
  const OstrelLauncherCSettings s = load(text);
  EXPECT_EQ(s.key_binding[0][0], 0);
  EXPECT_EQ(s.title_action_key[0], 0);
  EXPECT_EQ(s.display_layout, 0);
  EXPECT_STREQ(s.shader_path, "seed.glsl");
  EXPECT_EQ(s.vsync, 1);
  EXPECT_EQ(s.rewind_depth, 0);
  EXPECT_EQ(s.msu1_dir[0], 0);
  EXPECT_EQ(s.source[2], 0);
  EXPECT_STREQ(s.pad_guid[0], "abc");
  EXPECT_EQ(s.deadzone_pct[0], 30) << "read when present";
  EXPECT_EQ(s.deadzone_pct[2], 0);

  // Changes rows that save must skip. Deadzone is the odd one: it loads as 30, yet changing it to
  // 10 leaves the file's 30 in place.
  OstrelLauncherCSettings after = s;
  after.key_binding[0][0] = 9;
  after.title_action_key[0] = 9;
  after.display_layout = 1;
  after.vsync = 3;
  after.source[3] = 2;
  after.deadzone_pct[0] = 10;
  after.deadzone_pct[1] = 10;
  std::strcpy(after.pad_name[0], "pad");
  launcher_settings_save(&after, &s, &host_);
  EXPECT_EQ(read("config.ini"), text);

  // Hosts other than the two do nothing at all.
  host_.system_name = "PLAYSTATION";
  EXPECT_EQ(load("[Sound]\nAudioFreq = 44100\n").audio_freq, 32000);
}

TEST_F(HostSettings, SaveWritesOnlyChangedKeys) {
  host_.vsync_offered = 1;
  host_.shader_offered = 1;
  const std::string text = "; mine\n[Graphics]\nVSync = Adaptive\nShader = a;b\n[Sound]\nAudioFreq = 44100\n";
  const OstrelLauncherCSettings before = load(text);
  ASSERT_EQ(before.vsync, 3);
  struct stat was {};
  ASSERT_EQ(stat(path_.c_str(), &was), 0);
  // With no difference the file must be left alone. Equal contents do not prove that: the inode
  // would change if a new file took its place, and the time stamp if it were rewritten.
  launcher_settings_save(&before, &before, &host_);
  struct stat now {};
  ASSERT_EQ(stat(path_.c_str(), &now), 0);
  EXPECT_EQ(read("config.ini"), text);
  EXPECT_EQ(now.st_mtim.tv_nsec, was.st_mtim.tv_nsec);
  EXPECT_EQ(now.st_ino, was.st_ino);

  // A text with a line break is never written; the rest is.
  OstrelLauncherCSettings after = before;
  std::strcpy(after.shader_path, "evil\n[Sound]");
  after.audio_freq = 200000;  // out of range: not written
  after.volume = 40;
  launcher_settings_save(&after, &before, &host_);
  EXPECT_EQ(read("config.ini"), "; mine\n[Graphics]\nVSync = Adaptive\nShader = a;b\n[Sound]\nAudioFreq = 44100\nVolume = 40\n");

  OstrelLauncherCSettings back = load(read("config.ini"));
  // The file already holds 3 for vsync, so the earlier state is set to 2 by hand; otherwise 3
  // would be no change and the line would keep its capital A.
  back.vsync = 2;
  after = back;
  after.vsync = 3;
  after.output_method = 1;
  // For the first two players source is stored as a switch: 2 becomes true and 1 becomes false.
  after.source[0] = 2;
  after.source[1] = 1;
  launcher_settings_save(&after, &back, &host_);
  const std::string out = read("config.ini");
  EXPECT_TRUE(config_test::has(out, "VSync = adaptive\n")) << out;
  EXPECT_TRUE(config_test::has(out, "OutputMethod = SDL-Software\n")) << out;
  EXPECT_TRUE(config_test::has(out, "[GamepadMap]\nEnableGamepad1 = true\nEnableGamepad2 = false\n")) << out;
  const OstrelLauncherCSettings reread = load(out);
  EXPECT_EQ(reread.vsync, 3);
  EXPECT_EQ(reread.output_method, 1);
}

}  // namespace

namespace {

// What the launcher writes, the host's own reader reads back to the same value.
TEST_F(HostSettings, WrittenTextsReadBackThroughTheHostsReader) {
  // Without these flags save would skip the optional rows, and the reader would show its own
  // defaults.
  host_.shader_offered = host_.vsync_offered = host_.frame_blend_offered = host_.rewind_offered = 1;
  host_.run_ahead_offered = host_.renderer_offered = 1;
  const OstrelLauncherCSettings before = load("");
  // before holds the seed's 1, so the first pass has no vsync change to save and relies on the
  // reader's default.
  for (int32_t vsync : {1, 2, 3}) {
    OstrelLauncherCSettings after = before;
    after.window_scale = 5;
    after.fullscreen = 2;
    after.ignore_aspect_ratio = 1;
    after.linear_filtering = 1;
    after.output_method = 2;
    std::strcpy(after.shader_path, "shaders/a b;c.glslp");
    after.frame_blend = 1;
    after.vsync = vsync;
    std::strcpy(after.renderer_id, "gl");
    after.audio_enabled = 1;
    after.audio_freq = 48000;
    after.volume = 70;
    after.skip_launcher = 1;
    after.run_ahead = 3;
    after.rewind_enabled = 1;
    after.rewind_depth = 600;
    after.rewind_interval = 60;
    after.source[0] = 2;
    after.source[1] = 1;
    std::strcpy(after.pad_guid[0], "030000005e0400008e02000014010000");
    // Emptied for each pass, so a key left by the pass before cannot hide one that save failed to
    // write.
    write("config.ini", "");
    launcher_settings_save(&after, &before, &host_);
    // g_config survives between passes; without a reset an old value could satisfy the checks.
    ConfigResetForTests();
    testing::internal::CaptureStderr();
    ParseConfigFile(path_.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(config_test::has(err, "Can't parse")) << err;
    const Config& c = g_config;
    EXPECT_EQ(c.window_scale, 5);
    EXPECT_EQ(c.fullscreen, 2);
    EXPECT_EQ(c.ignore_aspect_ratio, 1);
    EXPECT_EQ(c.linear_filtering, 1);
    EXPECT_EQ(c.output_method, kConfigOutputOpenGL);
    ASSERT_NE(c.shader, nullptr);
    EXPECT_STREQ(c.shader, "shaders/a b;c.glslp");
    EXPECT_EQ(c.frame_blend, 1);
    // The two sides number vsync differently: the launcher's 1, 2 and 3 arrive as 1, 0 and 2.
    EXPECT_EQ(c.vsync, vsync == 3 ? 2 : vsync == 2 ? 0 : 1);
    EXPECT_STREQ(c.renderer, "gl");
    EXPECT_EQ(c.audio_freq, 48000);
    EXPECT_EQ(c.volume, 70);
    EXPECT_EQ(c.skip_launcher, 1);
    EXPECT_EQ(c.run_ahead, 3);
    EXPECT_EQ(c.rewind_enabled, 1);
    EXPECT_EQ(c.rewind_depth, 600);
    EXPECT_EQ(c.rewind_interval, 60);
    EXPECT_EQ(c.source[0], 2);
    EXPECT_EQ(c.source[1], 1);
    EXPECT_EQ(c.enable_gamepad[0], 1);
    EXPECT_EQ(c.enable_gamepad[1], 0);
    EXPECT_STREQ(c.guid[0], "030000005e0400008e02000014010000");
  }
  ConfigResetForTests();
}

}  // namespace
