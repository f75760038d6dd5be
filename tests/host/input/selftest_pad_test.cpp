// The self-test pad in the game's program: a virtual gamepad opens and
// closes the save-state browser and rewind from the pad; without the rewind
// gesture the run fails with exit code 4.
#include "host/desktop_fixture.h"

namespace {

using namespace desktop_test;

using SelftestPad = Desktop;

TEST_F(SelftestPad, OpensAndClosesBothOverlaysFromThePad) {
  const std::vector<std::pair<std::string, std::string>> env = {{"VARLUNE_OVERLAY_SELFTEST_PAD", "0x78"},
                                                                {"VARLUNE_RUN_FRAMES", "400"}};
  Outcome r = run({GORVASH_DEMO_ROM}, env);
  EXPECT_EQ(r.code, 0) << r.err;
  for (const char* line : {"[overlay_selftest_pad] virtual gamepad attached\n",
                           "[overlay_selftest_pad] frame 120: holding Select+R on the pad\n",
                           "save-state browser CLOSED after 16 pumps",
                           "[overlay_selftest_pad] frame 180: holding Select+R3 on the pad\n",
                           "rewind filmstrip CLOSED after 16 pumps",
                           "[overlay_selftest_pad] ok: browser and rewind both opened and closed from the pad\n"})
    EXPECT_TRUE(has(r.err, line)) << line << "\n" << r.err;

  std::ofstream(exe_dir_ + "config.ini", std::ios::app) << "[Controller]\nRewindGesture = none\n";
  r = run({GORVASH_DEMO_ROM}, env);
  EXPECT_EQ(r.code, 4) << r.err;
  EXPECT_TRUE(has(r.err, "[rewind] pad gesture disabled ([Controller] RewindGesture = none)\n")) << r.err;
  EXPECT_TRUE(has(r.err, "[overlay_selftest_pad] FAIL: rewind never opened from the pad gesture\n")) << r.err;
  EXPECT_TRUE(has(r.err, "[overlay_selftest_pad] FAIL\n")) << r.err;
}

}  // namespace
