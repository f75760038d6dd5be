// The public 65816 suite with the emulation-mode wrapping cases
// (../shared/testroms/cputest-full.sfc) under each frame driver. On a
// failure the suite shows "Failed" and waits for button A; the test keeps
// pressing it and collects every case that stopped. Each one must be explained by a
// documented departure of the interpreter from the published processor.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ppu/ppu.h"
#include "runtime/frame/beam_frame_driver.h"
#include "runtime/frame/frame.h"
#include "runtime/frame/generic_frame_driver.h"
#include "runtime/state/guest_call.h"
#include "support/booted_machine.h"
#include "support/shared_data.h"

namespace {

constexpr uint32_t kButtonA = 0x100;
constexpr int kFrameCap = 800;  // about 410 are needed under the generic driver, 545 under the beam driver

// Emulation mode with the direct page at a page boundary: the interpreter
// never wraps inside the direct page (departure 2), the console does.
const std::vector<uint16_t> kDirectPageWraps = {
    0x0024, 0x0025, 0x0027, 0x003F, 0x0071, 0x0072, 0x0074, 0x008C, 0x00B0, 0x00BC, 0x00D7, 0x00E2,
    0x015C, 0x015D, 0x015F, 0x0177, 0x0192, 0x0194, 0x01AC, 0x01DD, 0x01EB, 0x0213, 0x0214, 0x0216,
    0x022E, 0x0256, 0x0264, 0x02C9, 0x02CA, 0x02CC, 0x02E4, 0x02F8, 0x0302, 0x035A, 0x0366, 0x0394,
    0x0395, 0x0397, 0x03AF, 0x040D, 0x0419, 0x0433, 0x043F, 0x046C, 0x046D, 0x046F, 0x0487, 0x04DD,
    0x04DE, 0x04E0, 0x04F8, 0x050B, 0x0512, 0x0516, 0x0518, 0x0530, 0x0543, 0x054A, 0x055C,
};
// Emulation mode, S at the edge of page 1: JSL, JSR (a,X), PEA, PEI, PER,
// PLB, PLD, PHD and RTL keep the stack inside page 1 in the interpreter
// (departure 3); the console lets these cross it.
const std::vector<uint16_t> kStackPageWraps = {0x0274, 0x0277, 0x03C2, 0x03C4, 0x03C7, 0x03D9, 0x03DC, 0x03ED, 0x0446};
// TXS in emulation mode copies all 16 bits of X (departure 4): with X = $00FF
// the suite's own stack leaves page 1 and it cannot go on.
constexpr uint16_t kLastCase = 0x059C;

uint16_t current_case() { return uint16_t(g_ram[0x10] | g_ram[0x11] << 8); }

// Text of BG1's tile map (32 columns, tile number = ASCII code).
std::string text_at(int row, int column, int length) {
  const uint16_t base = uint16_t((g_ppu->regs.bgsc[0] & 0xFC) << 8);
  std::string s;
  for (int i = 0; i < length; ++i) s += char(g_ppu->vram[(base + row * 32 + column + i) & 0x7FFF] & 0x7F);
  return s;
}

class CputestFull : public testing::TestWithParam<bool> {};

TEST_P(CputestFull, StopsOnlyWhereADocumentedDepartureSaysSo) {
  GORVASH_SHARED_OR_SKIP(path, "testroms/cputest-full.sfc");
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), {});
  const bool beam = GetParam();
  RtlRegisterGame(beam ? snes_beam_frame_driver_game_info("cputest", "save") : snes_generic_frame_driver_game_info(nullptr));
  BootedMachine machine(image);
  ASSERT_NE(machine.snes, nullptr);
  snes_beam_frame_driver_reset();
  snes_generic_frame_driver_reset();

  // A goes down and up every other frame: each wait for a press and release
  // ends within a few frames.
  std::vector<uint16_t> stopped;
  int frame = 0;
  for (; frame < kFrameCap && current_case() < kLastCase; ++frame) {
    RtlRunFrame(frame & 1 ? kButtonA : 0);
    const std::string verdict = text_at(1, 18, 7);
    ASSERT_NE(verdict, "Success") << "past case $059C";
    if (verdict.compare(0, 6, "Failed") == 0 && (stopped.empty() || stopped.back() != current_case()))
      stopped.push_back(current_case());
  }
  ASSERT_EQ(current_case(), kLastCase) << "after " << frame << " frames";
  std::vector<uint16_t> expected = kDirectPageWraps;
  expected.insert(expected.end(), kStackPageWraps.begin(), kStackPageWraps.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(stopped, expected);
  // It goes no further, whatever the pad does. Where its broken stack leads
  // it is the departure's doing: the generic driver's timing leaves it at its
  // last case, the beam driver's lets it run into work RAM.
  for (int n = 0; n < 20; ++n) {
    RtlRunFrame(n & 1 ? kButtonA : 0);
    EXPECT_NE(text_at(1, 18, 7), "Success");
    EXPECT_LE(current_case(), kLastCase);
  }
  if (!beam) EXPECT_EQ(current_case(), kLastCase);
  RtlRegisterGame(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Drivers, CputestFull, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Beam" : "Generic"; });

}  // namespace
