// The game's hook into the achievements client, on the game module's frames:
// the switch that keeps it off, the reader it hands over and the state loads
// it reports.
#include "game/achievements_hook.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "game/achievements.h"
#include "game_machine.h"
#include "runtime/state/snapshot.h"

namespace {

using namespace game_test;

// Test mode without a list: every message the hook causes becomes a line on
// standard error.
class AchievementsHook : public GameMachine {
 protected:
  void SetUp() override {
    GameMachine::SetUp();
    GorvAchievementsHookReset();
    unsetenv("ZL_SESSION");
    setenv("ZL_ACH_TEST", "1", 1);
    setenv("ZL_ACH_TEST_LOG", "/dev/null", 1);
  }
  void TearDown() override {
    GorvAchievementsHookReset();
    unsetenv("GORV_ACHIEVEMENTS");
    unsetenv("ZL_ACH_TEST");
    unsetenv("ZL_ACH_TEST_LOG");
    GameMachine::TearDown();
  }
  static std::string frames(int n) {
    testing::internal::CaptureStderr();
    for (int i = 0; i < n; ++i) RtlRunFrame(0);
    return testing::internal::GetCapturedStderr();
  }
  static bool has(const std::string& text, const std::string& line) {
    return text.find("[Ostrel Achievements] " + line + "\n") != std::string::npos;
  }
};

TEST_F(AchievementsHook, StartsOnTheFirstFrameUnlessSwitchedOff) {
  struct Case {
    const char* value;  // null: unset
    bool on;
  } cases[] = {{nullptr, true}, {"1", true}, {"off", true}, {"0", false}, {"0ff", false}};
  for (const Case& c : cases) {
    GorvAchievementsHookReset();
    if (c.value) setenv("GORV_ACHIEVEMENTS", c.value, 1);
    else unsetenv("GORV_ACHIEVEMENTS");
    const std::string said = frames(2);
    EXPECT_EQ(has(said, "Test Mode: no launcher, every unlock is written here (console \"snes\", reads memory)"), c.on)
        << (c.value ? c.value : "(unset)") << ": " << said;
  }
}

TEST_F(AchievementsHook, RulesReadTheGamesWorkRam) {
  frames(1);
  ASSERT_EQ(zl_ach_load_list(R"({"achievements":[{"id":9,"trigger":"0xH1f000=171"}]})"), 1);
  g_ram[0x1F000] = 0;
  frames(1);
  g_ram[0x1F000] = 171;
  EXPECT_TRUE(has(frames(1), "Unlocked #9 \"\" from a memory rule"));
}

TEST_F(AchievementsHook, AStateLoadMakesUnlocksCasual) {
  frames(2);
  const size_t size = RtlSaveSnapshotToMemory(nullptr, 0);
  std::vector<uint8_t> image(size);
  ASSERT_EQ(RtlSaveSnapshotToMemory(image.data(), size), size);
  ASSERT_TRUE(RtlLoadSnapshotFromMemory(image.data(), size));
  const std::string said = frames(1);
  const size_t loaded = said.find("Save loaded: unlocks in the next few seconds count as Casual");
  ASSERT_NE(loaded, std::string::npos) << said;
  EXPECT_NE(said.find("From now on unlocks count as Casual (save_state)", loaded), std::string::npos) << said;
  EXPECT_EQ(frames(3), "") << "once";

  // A load that left the state generation alone (a run-ahead rollback) is no load.
  GorvAchievementsStateLoaded(kSnapshotVersion);
  EXPECT_EQ(frames(1), "");
}

}  // namespace
