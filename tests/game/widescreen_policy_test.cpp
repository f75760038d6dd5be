// The game's widescreen settings and frame policy: which configuration turns
// widescreen on, the frame width, the widenings per extra width, the hook
// groups' messages and switches, the side space, room-edge bands and HUD
// anchoring read back from the PPU.
#include "game/widescreen_policy.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "host/config/config.h"
#include "host/host_state.h"
#include "game_machine.h"
#include "ppu/widescreen/ppu_widescreen.h"
#include "support/config_files.h"

namespace {

using namespace game_test;

// Compared as a whole, newline included. When both groups fail in one frame this line is expected
// first and the despawn line after it.
constexpr char kSpriteLine[] = "[gorv-ws] sprite drawing code not as expected; sprites stay inside the 4:3 picture\n";
constexpr char kCullLine[] =
    "[gorv-ws] off-screen test at $C100FC not as expected; widescreen despawn widening disabled\n";

// Starts from a zeroed record and asks the mod record anew at each call, so a test sees what the
// policy holds at that moment and not a copy taken earlier.
SnesWidescreenState state() {
  SnesWidescreenState s{};
  GorvWidescreenMod()->get(nullptr, &s);
  return s;
}

class Settings : public config_test::Files {
 protected:
  // The save case points g_active_config_file at the characters of a string local to the test
  // body. That string is gone by the time this runs, so the pointer is cleared here before
  // anything can read through it.
  void TearDown() override {
    GorvWidescreenPolicyReset();
    g_active_config_file = nullptr;
    Files::TearDown();
  }
  // Overwrites the same config.ini each time, and expects the parser to print nothing, so a
  // complaint about a key fails the test at the parse itself.
  void parse(const std::string& text) {
    testing::internal::CaptureStderr();
    ParseConfigFile(write("config.ini", text).c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
};

// Every configuration file this test binary reads is read here, in order:
// the host remembers for the process whether any named [Graphics] Widescreen.
TEST_F(Settings, WidescreenStartsOnlyWhenAFileNamedTheSwitchAndTheAspect) {
  GorvWidescreenRegisterConfig();
  parse("[Graphics]\nWindowScale = 2\n");
  EXPECT_EQ(state().aspect, uint32_t(-1)) << "unset until the configuration is complete";
  // The host's flag is set by hand, yet the state must still come out disabled, because no file
  // has named the switch so far.
  g_config.widescreen_enabled = 1;  // what the host assumes for a widescreen game
  GorvWidescreenAfterConfig();
  EXPECT_EQ(state().enabled, 0u);
  EXPECT_EQ(state().aspect, 0u) << "Fit";
  EXPECT_EQ(state().hud_anchored, 1u);

  GorvWidescreenPolicyReset();
  parse("[Graphics]\nWidescreen = 1\n");
  ASSERT_TRUE(ConfigHasWidescreen());
  GorvWidescreenAfterConfig();
  EXPECT_EQ(state().enabled, 0u) << "the switch alone";
  EXPECT_EQ(state().aspect, 0u);

  GorvWidescreenPolicyReset();
  parse("[Graphics]\nWidescreen = 1\n[Gorvash]\nWidescreenAspect = 2\nWidescreenHudAnchored = 0\n");
  GorvWidescreenAfterConfig();
  EXPECT_EQ(state().enabled, 1u);
  EXPECT_EQ(state().aspect, 2u);
  EXPECT_EQ(state().hud_anchored, 0u);

  // Saving rewrites the active file with the switch and both keys.
  const SnesWidescreenState off = {0, 3, 1};
  // Each of the three values differs from what the file holds (1, 2, 0), so the text checked below
  // can only come from the save and not from lines left over.
  ASSERT_EQ(GorvWidescreenMod()->apply(nullptr, &off), 1);
  const std::string path = dir_ + "config.ini";
  g_active_config_file = path.c_str();
  ASSERT_EQ(GorvWidescreenMod()->save(nullptr), 1);
  const std::string text = read("config.ini");
  EXPECT_TRUE(config_test::has(text, "Widescreen = 0\n")) << text;
  EXPECT_TRUE(config_test::has(text, "[Gorvash]\nWidescreenAspect = 3\nWidescreenHudAnchored = 1\n")) << text;
}

TEST(WidescreenMod, TheRecordAndItsStateTakeOver) {
  const SnesWidescreenModRecord* mod = GorvWidescreenMod();
  EXPECT_STREQ(mod->package_id, "gorvash.widescreen");
  EXPECT_STREQ(mod->feature_id, "widescreen");
  EXPECT_EQ(mod->hud_option, 1u);
  EXPECT_EQ(mod->error, nullptr);
  // Aspects 0 to 3 are the choices: 3 is kept, while 4, the first past them, falls back to 0. An
  // enabled value of 2 reads back as 1.
  const struct {
    SnesWidescreenState in, out;
  } cases[] = {
      {{1, 7, 5}, {1, 0, 1}},  // an aspect past the choices is Fit; any HUD value anchors
      {{0, 3, 0}, {0, 3, 0}},
      {{2, 4, 1}, {1, 0, 1}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(mod->apply(nullptr, &c.in), 1);
    const SnesWidescreenState s = state();
    EXPECT_EQ(s.enabled, c.out.enabled);
    EXPECT_EQ(s.aspect, c.out.aspect) << c.in.aspect;
    EXPECT_EQ(s.hud_anchored, c.out.hud_anchored) << c.in.hud_anchored;
  }
  EXPECT_EQ(mod->apply(nullptr, nullptr), 0);
  // The policy and the host's configuration are process-wide, so both are put back to off before
  // the next test.
  GorvWidescreenPolicyReset();
  g_config.widescreen_enabled = 0;
}

TEST(WidescreenWidth, TheAspectWidensTheNativeWidth) {
  // The widths scale 256 and land on even numbers, which leaves whole columns per side: 256 * 4/3
  // = 341.3 gives 342, 256 * 7/4 gives 448, 256 * 8/3 = 682.7 gives 682. Aspect 0 follows the
  // window but stays between 256 and 682: a 6400x900 window would ask for 1365. A maximum of 200
  // wins even over the native width, and a zero window or native height falls back to 256.
  const struct {
    SnesWidescreenState state;
    int window_w, window_h, native_w, native_h, max_w, width;
  } cases[] = {
      {{1, 1, 1}, 0, 0, 256, 224, 800, 342},        {{1, 2, 1}, 0, 0, 256, 224, 800, 448},
      {{1, 3, 1}, 0, 0, 256, 224, 800, 682},        {{1, 0, 1}, 640, 480, 256, 224, 800, 256},
      {{1, 0, 1}, 6400, 900, 256, 224, 800, 682},   {{1, 0, 1}, 300, 900, 256, 224, 800, 256},
      {{1, 0, 1}, 0, 900, 256, 224, 800, 256},      {{1, 9, 1}, 1600, 900, 256, 224, 800, 342},
      {{1, 1, 1}, 0, 0, 256, 224, 200, 200},        {{0, 3, 1}, 0, 0, 256, 224, 800, 256},
      {{1, 3, 1}, 0, 0, 256, 0, 800, 256},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SnesWidescreenFrameWidth(&c.state, c.window_w, c.window_h, c.native_w, c.native_h, c.max_w), c.width)
        << "aspect " << c.state.aspect << " window " << c.window_w << "x" << c.window_h << " max " << c.max_w;
  EXPECT_EQ(SnesWidescreenFrameWidth(nullptr, 0, 0, 256, 224, 800), 256);
}

TEST(WidescreenWidth, TheFrameFollowsTheSwitchOrTheExtraWidthSwitch) {
  const SnesWidescreenState wide = {1, 1, 1};
  ASSERT_EQ(GorvWidescreenMod()->apply(nullptr, &wide), 1);
  int width = 0, height = 0;
  // First, before this process reads the switch: a new one reads it afresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The threadsafe style starts the binary again for the child, which runs this test from its top,
  // so the aspect is applied there too. Its setenv never reaches the parent. 32 columns per side
  // make 256 + 2 * 32 = 320, not the 342 the aspect alone would give.
  EXPECT_EXIT(
      {
        setenv("VARLUNE_WS_EXTRA", "32", 1);
        GorvWidescreenPrepareFrame(1920, 1080, &width, &height);
        exit(width == 320 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  GorvWidescreenPrepareFrame(1920, 1080, &width, &height);
  EXPECT_EQ(width, 342);
  EXPECT_EQ(height, 224);
  const SnesWidescreenState narrow = {0, 1, 1};
  GorvWidescreenMod()->apply(nullptr, &narrow);
  GorvWidescreenPrepareFrame(1920, 1080, &width, &height);
  EXPECT_EQ(width, 256);
  GorvWidescreenPolicyReset();
}

class Policy : public GameMachine {
 protected:
  // A frame at `extra` columns per side, after the host's PPU set-up.
  static std::string frame(int extra) {
    // The order matters: the extra space is set on the PPU before the policy runs, since the
    // policy then decides how much of it to keep as side space. The result is the text the policy
    // printed, empty when there was nothing to report.
    widen(extra);
    PpuSetExtraSpace(g_ppu, uint16_t(extra));
    return policy_frame();
  }
  static const GorvWsWidening& widening() { return GorvWsHooksWidening(); }
};

TEST_F(Policy, WideningsFollowTheExtraWidth) {
  // The spawn lead is the extra width rounded up to a multiple of 32, and the despawn widening is
  // 32 more: 33 gives (33 + 31) & ~31 = 64, then 96. Zero is the exception, where the despawn
  // widening is 0 and not 32.
  const struct {
    int m, lead, despawn;
  } cases[] = {{1, 32, 64}, {32, 32, 64}, {33, 64, 96}, {0, 0, 0}, {96, 96, 128}};
  // All rows share one boot, and the zero row stands before the last, so the widenings must close
  // and then open again.
  for (const auto& c : cases) {
    EXPECT_EQ(frame(c.m), "") << c.m;
    EXPECT_EQ(widening().spawn_lead, c.lead) << c.m;
    EXPECT_EQ(widening().cull_k, c.despawn) << c.m;
    EXPECT_EQ(widening().sprite_m, c.m) << c.m;
    EXPECT_EQ(widening().shot_m, c.m) << c.m;
    EXPECT_EQ(g_ppu->ws.full_x_on, c.m > 0 ? 1 : 0) << c.m;
  }
  // One hook per address after five frames shows that the hooks are installed once and not again
  // with each frame.
  for (int pc : {0xC03F6B, 0xC03FDF, 0xC0404D, 0xC040C7, 0xC03C7F, 0xC03CAB, 0xC03CD1, 0xC04106, 0xC03CE7, 0xC15027,
                 0xC134AC, 0xC100FC})
    EXPECT_EQ(hooks_at(pc), 1) << std::hex << pc;
}

TEST_F(Policy, AGroupWhoseCodeDiffersStaysOffWithOneLine) {
  std::vector<uint8_t> image = game_image();
  // Image offsets are the guest address less $C00000, so this byte is the one at $C03F6B. It is
  // the only sprite site changed, yet $C03CAB must stay without a hook too: the group goes in
  // whole or not at all.
  image[0x3F6B] = 0xEA;
  image[kCullSite] = 0xEA;
  boot_image(image);
  EXPECT_EQ(frame(43), std::string(kSpriteLine) + kCullLine);
  EXPECT_EQ(widening().sprite_m, 0);
  EXPECT_EQ(widening().shot_m, 0) << "projectiles follow the sprites";
  EXPECT_EQ(widening().cull_k, 0);
  // 43 rounds up to 64, although the despawn widening that normally follows from it is 0 here.
  EXPECT_EQ(widening().spawn_lead, 64) << "the spawner has no check";
  // A 4:3 frame in between must not clear the memory of the failure, or the next wide frame would
  // print both lines again.
  EXPECT_EQ(frame(0), "");
  EXPECT_EQ(frame(43), "") << "never tried again";
  for (int pc : {0xC03F6B, 0xC03CAB, 0xC100FC}) EXPECT_EQ(hooks_at(pc), 0) << std::hex << pc;
  // The projectile hook is installed even so; it is the zero widening that keeps it from acting.
  EXPECT_EQ(hooks_at(0xC15027), 1);
  EXPECT_EQ(hooks_at(0xC134AC), 1);
}

TEST_F(Policy, AFourByThreePictureTriesNothing) {
  // The sprite code is absent from this image, so a single attempt at the checks would print a
  // line. Silence shows that none was made.
  boot(ImageCode{false, false, false});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(frame(0), "");
  EXPECT_EQ(hooks_at(0xC134AC), 0);
  EXPECT_EQ(hooks_at(0xC03F6B), 0);
}

TEST_F(Policy, SwitchesCountWhenTheirValueStartsWithZero) {
  // With nothing switched off, 43 columns give 43, 43, 64 and 96. Sprites off takes the
  // projectiles with it, and spawning off takes the despawn widening, but neither holds the other
  // way round. An empty value counts as unset. A group switched off is not checked either, so the
  // image without the sprite code prints its line only when the switch is on.
  const struct {
    const char* name;
    const char* value;
    ImageCode code;
    const char* printed;
    int sprite_m, shot_m, lead, despawn;
  } cases[] = {
      {"VARLUNE_WS_SPRITES", "", {}, "", 43, 43, 64, 96},
      {"VARLUNE_WS_SPRITES", "1", {}, "", 43, 43, 64, 96},
      {"VARLUNE_WS_SPRITES", "0", {}, "", 0, 0, 64, 96},
      {"VARLUNE_WS_SPRITES", "00", {}, "", 0, 0, 64, 96},
      {"VARLUNE_WS_SPRITES", "0", {false, true, true}, "", 0, 0, 64, 96},
      {"VARLUNE_WS_SPRITES", "1", {false, true, true}, kSpriteLine, 0, 0, 64, 96},
      {"VARLUNE_WS_SHOTS", "0", {}, "", 43, 0, 64, 96},
      {"VARLUNE_WS_SPAWN", "0", {}, "", 43, 43, 0, 0},
      {"VARLUNE_WS_SPAWN", "", {}, "", 43, 43, 64, 96},
      {"VARLUNE_WS_CULL", "00", {}, "", 43, 43, 64, 0},
  };
  for (const auto& c : cases) {
    // The variable has to be set before the boot and stay until the first frame has run. Each row
    // boots again, so no earlier row's switch is carried over.
    setenv(c.name, c.value, 1);
    boot(c.code);
    EXPECT_EQ(frame(43), c.printed) << c.name << "=" << c.value;
    unsetenv(c.name);
    EXPECT_EQ(widening().sprite_m, c.sprite_m) << c.name << "=" << c.value;
    EXPECT_EQ(widening().shot_m, c.shot_m) << c.name << "=" << c.value;
    EXPECT_EQ(widening().spawn_lead, c.lead) << c.name << "=" << c.value;
    EXPECT_EQ(widening().cull_k, c.despawn) << c.name << "=" << c.value;
  }
}

TEST_F(Policy, TheObjectLogOpensOrPlayGoesOnWithoutIt) {
  // The process id keeps two runs of this binary at the same time from deleting each other's
  // folder.
  const std::string folder = testing::TempDir() + "objlog_" + std::to_string(getpid());
  const std::string file = folder + "/objects.log";
  ASSERT_EQ(system(("rm -rf '" + folder + "' && mkdir -p '" + folder + "'").c_str()), 0);
  const struct {
    std::string value;
    bool logged;
  } cases[] = {{"", false}, {folder, false}, {file, true}};
  for (const auto& c : cases) {
    setenv("VARLUNE_WS_OBJLOG", c.value.c_str(), 1);
    boot();
    EXPECT_EQ(frame(0), "") << c.value;
    unsetenv("VARLUNE_WS_OBJLOG");
    EXPECT_EQ(hooks_at(0xC108DE), c.logged ? 1 : 0) << c.value;
    EXPECT_EQ(hooks_at(0xC134AC), c.logged ? 1 : 0) << "the spawner writes the log: " << c.value;
    EXPECT_EQ(frame(43), "") << c.value;
  }
  struct stat st;
  EXPECT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode)) << "a folder named as the log stays";
  reset_game_module();
  system(("rm -rf '" + folder + "'").c_str());
}

class PolicyOverLevel : public Policy {
 protected:
  void SetUp() override { boot_image(level_image()); }
  // One frame with BG1 and BG2 at (x, y), VRAM drawn as the game would.
  std::string level_frame(LevelPicture& level, int x, int y, int extra = 43) {
    // Both layers are moved and drawn before the policy runs, because it judges the side columns
    // by the picture it finds.
    for (int layer = 0; layer < 2; ++layer) {
      level.camera(layer, x, y);
      level.draw(layer);
    }
    return frame(extra);
  }
  static const PpuWsBands& bands() { return g_ppu->ws.bands; }
};

TEST_F(PolicyOverLevel, SidesAndTheHudNeedBackgroundForTheSideColumns) {
  LevelPicture level(0x200, 0);
  EXPECT_EQ(level_frame(level, 0x200, 0), "");
  ASSERT_TRUE(WsShadowLayerActive(0));
  EXPECT_EQ(g_ppu->ws.left_space, 43);
  EXPECT_EQ(g_ppu->ws.right_space, 43);
  EXPECT_EQ(g_ppu->ws.hud_oam_line_limit, 112);
  EXPECT_EQ(g_ppu->ws.hud_left, 128);
  EXPECT_EQ(g_ppu->ws.hud_right, 129);
  EXPECT_EQ(g_ppu->ws.hud_oam1_first, 0);
  EXPECT_EQ(g_ppu->ws.hud_oam1_count, 24);

  // Going to stage 4 and back to 3 within one boot shows that the guard is decided anew for each
  // frame and does not latch.
  g_ram[0x0B73] = 4;  // the guarded stage
  level_frame(level, 0x200, 0);
  EXPECT_EQ(g_ppu->ws.hud_oam_line_limit, 0);
  EXPECT_EQ(g_ppu->ws.hud_left, 0);
  EXPECT_EQ(g_ppu->ws.hud_oam1_count, 0);
  g_ram[0x0B73] = 3;
  level_frame(level, 0x200, 0);
  EXPECT_EQ(g_ppu->ws.hud_oam1_count, 24);

  const SnesWidescreenState centred = {1, 1, 0};
  GorvWidescreenMod()->apply(nullptr, &centred);
  level_frame(level, 0x200, 0);
  EXPECT_EQ(g_ppu->ws.hud_left, 0);
  EXPECT_EQ(g_ppu->ws.hud_oam1_count, 0);

  // A picture the margins do not accept: no side space and the HUD untouched.
  const SnesWidescreenState anchored = {1, 1, 1};
  GorvWidescreenMod()->apply(nullptr, &anchored);
  // The steps of frame() are written out here so that the band of 10 and 20 can be set after the
  // host's set-up and before the policy. Finding those values afterwards shows that the policy
  // left them alone; a reset would have made them 0.
  g_ppu->regs.bgmode = 0x11;
  widen(43);
  PpuSetExtraSpace(g_ppu, 43);
  PpuSetWsHudOamBand(g_ppu, 99, 10, 20);
  EXPECT_EQ(policy_frame(), "");
  EXPECT_FALSE(WsShadowLayerActive(0));
  EXPECT_EQ(g_ppu->ws.left_space, 0);
  EXPECT_EQ(g_ppu->ws.right_space, 0);
  EXPECT_EQ(g_ppu->ws.hud_left, 10);
  EXPECT_EQ(g_ppu->ws.hud_right, 20);
}

TEST_F(PolicyOverLevel, TheStageGuardCanBeSwitchedOff) {
  setenv("VARLUNE_WS_HUD_STAGE_GUARD", "0", 1);
  // SetUp has already booted without the variable, so the machine is booted again for the switch
  // to count.
  boot_image(level_image());
  LevelPicture level(0x200, 0);
  g_ram[0x0B73] = 4;
  level_frame(level, 0x200, 0);
  unsetenv("VARLUNE_WS_HUD_STAGE_GUARD");
  EXPECT_EQ(g_ppu->ws.hud_oam1_count, 24);
}

TEST_F(PolicyOverLevel, RoomEdgesKeepTheSideColumnsInsideTheRoom) {
  // BG1's room: screens 2 and 3 of screen row 0, screen 3 of row 1.
  constexpr int kOpen = 0xFFFF, kNone = -1;
  // Screens are 256 wide, so row 0 of the room spans 512 to 1023. At x 520 the left side starts at
  // 477 and is stopped at 512, while the right side ends at 819 and stays open. At 760 the right
  // side would reach 1059 and is stopped at 1024. At 490 the native picture itself straddles the
  // room's end, so the limit is its own left edge, 490, and the side is clipped.
  const struct {
    const char* name;
    int x, y;
    bool mirror;   // one room under the native picture: mirrored, sprites clipped alike
    int lo, hi;    // slot 0 of BG1; lo kNone: no band
    int lo1, hi1;  // slot 1 (the second screen row), a clip band
  } cases[] = {
      {"left edge in view", 520, 0, true, 512, kOpen, kNone, 0},
      {"right edge in view", 760, 0, true, 0, 1024, kNone, 0},
      {"no edge in view", 600, 0, true, kNone, 0, kNone, 0},
      {"across the room's left end", 490, 0, false, 490, kOpen, kNone, 0},
      {"two screen rows", 520, 100, true, 512, kOpen, 520, kOpen},
  };
  for (const auto& c : cases) {
    boot_image(level_image());
    LevelPicture level(c.x, c.y);
    for (int column : {2, 3}) level.screen(0, 0, column, 1);
    level.screen(0, 1, 3, 2);
    ASSERT_EQ(level_frame(level, c.x, c.y), "") << c.name;
    ASSERT_TRUE(WsShadowLayerActive(0)) << c.name;
    const PpuWsBands& b = bands();
    // The scanline where the second screen row begins: 256 - 100 = 156. With y at 0 that row lies
    // below the picture, so the band ends with the 224 visible lines.
    const int split = c.y ? 256 - c.y : 224;
    if (c.lo == kNone) {
      // An end of 0 is how an unused band slot reads; its other fields are not looked at.
      EXPECT_EQ(b.world_end[0][0], 0) << c.name;
    } else {
      EXPECT_EQ(b.world_start[0][0], 0) << c.name;
      EXPECT_EQ(b.world_end[0][0], split) << c.name;
      EXPECT_EQ(b.world_x_start[0][0], c.lo) << c.name;
      EXPECT_EQ(b.world_x_end[0][0], c.hi) << c.name;
      EXPECT_EQ((b.world_clip_bits[0] & 1) != 0, !c.mirror) << c.name;
      // Index 4 holds the sprites' limits. They share the background's when it is mirrored and
      // stay 0 when it is clipped.
      EXPECT_EQ(b.world_x_start[0][4], c.mirror ? c.lo : 0) << c.name;
      EXPECT_EQ(b.world_x_end[0][4], c.mirror ? c.hi : 0) << c.name;
    }
    if (c.lo1 == kNone) {
      EXPECT_EQ(b.world_end[1][0], 0) << c.name;
    } else {
      // Row 1 has only screen 3, from 768 on, while the native picture covers 520 to 775. It
      // straddles that end, so the limit is 520 and the band clips.
      EXPECT_EQ(b.world_start[1][0], split) << c.name;
      EXPECT_EQ(b.world_end[1][0], 224) << c.name;
      EXPECT_EQ(b.world_x_start[1][0], c.lo1) << c.name;
      EXPECT_EQ(b.world_x_end[1][0], c.hi1) << c.name;
      EXPECT_NE(b.world_clip_bits[1] & 1, 0) << c.name;
    }
  }
}

TEST_F(PolicyOverLevel, RoomEdgesCanBeSwitchedOff) {
  setenv("VARLUNE_WS_ROOM_EDGES", "0", 1);
  boot_image(level_image());
  // The same position gives a band at 512 with the switch on. Here the band is gone but the side
  // space stays at 43, so the switch touches the bands alone.
  LevelPicture level(520, 0);
  for (int column : {2, 3}) level.screen(0, 0, column, 1);
  level_frame(level, 520, 0);
  unsetenv("VARLUNE_WS_ROOM_EDGES");
  EXPECT_EQ(bands().world_end[0][0], 0);
  EXPECT_EQ(g_ppu->ws.left_space, 43);
}

}  // namespace
