// Links the machine with the empty native tables and the ground floor alone:
// nothing above the machine is needed to run a program, and a run gives the
// same work RAM as the romrun tool, which links everything.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ppu/ppu.h"
#include "runtime/frame/beam_frame_driver.h"
#include "runtime/frame/frame.h"
#include "runtime/machine/snes.h"
#include "runtime/rtl.h"
#include "runtime/state/guest_call.h"

namespace {

constexpr int kFrameWidth = 256;
constexpr int kFrameHeight = 224;

std::vector<uint8_t> slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(MachineAlone, DemoImageRunsSixtyFramesAsRomrunDoes) {
  const std::vector<uint8_t> rom = slurp(GORVASH_DEMO_ROM);
  ASSERT_FALSE(rom.empty()) << GORVASH_DEMO_ROM;
  const SnesGameInfo* info = snes_beam_frame_driver_game_info("variant", "save");
  RtlRegisterGame(info);
  ASSERT_TRUE(SnesInit(rom.data(), rom.size()));
  snes_beam_frame_driver_reset();
  PpuSetPixelsRequested(1);
  std::vector<uint32_t> frame(size_t(kFrameWidth) * kFrameHeight);
  for (int n = 0; n < 60; ++n) {
    PpuBeginDrawing(g_ppu, frame.data(), uint32_t(kFrameWidth * 4), 0);
    RtlRunFrame(0);
    if (info->draw_ppu_frame) info->draw_ppu_frame();
  }
  const std::vector<uint8_t> ours(g_ram, g_ram + kWramSize);

  const std::string out = testing::TempDir() + "machine_alone_" + std::to_string(getpid()) + ".wram";
  const std::string command = std::string("'") + GORVASH_ROMRUN_PATH + "' --frames 60 --wram-out '" + out + "' '" +
                              GORVASH_DEMO_ROM + "' > /dev/null 2>&1";
  ASSERT_EQ(system(command.c_str()), 0) << command;
  const std::vector<uint8_t> theirs = slurp(out);
  remove(out.c_str());
  ASSERT_EQ(theirs.size(), ours.size());
  EXPECT_TRUE(theirs == ours) << "work RAM differs from romrun's after 60 frames";
  size_t touched = 0;
  for (uint8_t b : ours) touched += b != 0;
  EXPECT_GT(touched, 0u) << "the program ran";
}

}  // namespace
