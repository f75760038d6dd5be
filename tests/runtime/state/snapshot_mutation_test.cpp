// Mutated snapshots of a running machine are loaded and then run: a refused
// load leaves the machine exactly as it was, an accepted one runs on, and
// either way the next frames end.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "ppu/ppu.h"
#include "runtime/cpu/interp816.h"
#include "runtime/frame/frame.h"
#include "runtime/frame/generic_frame_driver.h"
#include "runtime/machine/snes.h"
#include "runtime/state/guest_call.h"
#include "runtime/state/snapshot.h"
#include "support/booted_machine.h"
#include "support/random_program.h"

namespace {

std::vector<uint8_t> save_image() {
  std::vector<uint8_t> image(RtlSaveSnapshotToMemory(nullptr, 0));
  EXPECT_FALSE(image.empty());
  EXPECT_EQ(RtlSaveSnapshotToMemory(image.data(), image.size()), image.size());
  return image;
}

// The parameter seeds both the random program and the mutations, so a failing seed can be
// replayed.
class SnapshotMutation : public testing::TestWithParam<uint32_t> {};

TEST_P(SnapshotMutation, LoadedThenRun) {
  BootedMachine machine(random_program_image(GetParam()));
  ASSERT_NE(machine.snes, nullptr);
  g_rtl_game_info = snes_generic_frame_driver_game_info(nullptr);
  snes_generic_frame_driver_reset();
  std::vector<uint32_t> pixels(256 * 240);
  // The instruction count is read before and after each frame, so the limit of 1,000,000 applies
  // per frame and not to the running total.
  auto run_frames = [&](int n, const char* what) {
    for (int frame = 0; frame < n; ++frame) {
      PpuBeginDrawing(g_ppu, pixels.data(), 256 * 4, 0);
      const uint64_t insns = interp816_domain_insns(0);
      RtlRunFrame(0);
      snes_generic_frame_driver_draw_ppu_frame();
      ASSERT_LT(interp816_domain_insns(0) - insns, 1000000u) << what << ", frame " << frame;
    }
  };
  run_frames(5, "before");
  const std::vector<uint8_t> good = save_image();
  int64_t wram_at = -1;
  ASSERT_GT(RtlSnapshotGuestLayout(nullptr, &wram_at), 0u);
  // Flips in the register and component heads, around the beam and register
  // block, after work RAM; and cuts.
  const size_t regions[3][2] = {{8, 4096}, {size_t(wram_at) - 96, size_t(wram_at)},
                                {size_t(wram_at) + kWramSize, good.size()}};
  std::mt19937 rng(GetParam());
  int accepted = 0, refused = 0;
  // Rounds 3, 7 and 11 cut the image; the other nine flip bits. Their round % 3 runs 0, 1, 2, 1,
  // 2, 0, 2, 0, 1, which gives each region three rounds.
  for (int round = 0; round < 12; ++round) {
    std::vector<uint8_t> mutated = good;
    if (round % 4 == 3) {
      // The remainder is below the full size, so a cut loses at least one byte and may leave
      // nothing at all.
      mutated.resize(rng() % good.size());
    } else {
      const size_t* r = regions[round % 3];
      for (int k = 0, n = 1 + int(rng() % 4); k < n; ++k)
        mutated[r[0] + rng() % (r[1] - r[0])] ^= uint8_t(1u << (rng() % 8));
    }
    const std::vector<uint8_t> before = save_image();
    if (RtlLoadSnapshotFromMemory(mutated.data(), mutated.size())) {
      ++accepted;
    } else {
      ++refused;
      ASSERT_EQ(save_image(), before) << "round " << round << ": a refused load changed the machine";
    }
    run_frames(3, "after a mutated load");
    // Going back to the good image keeps a state accepted in one round from leaking into the next.
    ASSERT_TRUE(RtlLoadSnapshotFromMemory(good.data(), good.size())) << "round " << round;
  }
  // Without both outcomes one of the two branches above would have gone untested for this seed.
  EXPECT_GT(refused, 0);
  EXPECT_GT(accepted, 0);
  g_rtl_game_info = nullptr;
}

// Range leaves out its end, so the seeds are 1 to 4.
INSTANTIATE_TEST_SUITE_P(Seeds, SnapshotMutation, testing::Range(1u, 5u));

}  // namespace
