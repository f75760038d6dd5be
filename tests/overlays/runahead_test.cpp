#include "overlays/runahead.h"

#include <gtest/gtest.h>

#include "runtime/state/guest_call.h"
#include "runtime/rtl.h"
#include "runtime/machine/snes.h"

namespace {

uint8_t g_hidden_seen = 9;

TEST(RunAhead, ShowsTheFrameAndRestoresTheHiddenMark) {
  EXPECT_EQ(snes_runahead_active(), 0);
  g_snes = snes_init(g_ram);
  ASSERT_NE(g_snes, nullptr);
  SnesGameInfo info{};
  info.run_frame = [] { g_hidden_seen = g_snes->hidden_frame; };
  g_rtl_game_info = &info;
  g_snes->hidden_frame = 1;
  EXPECT_EQ(snes_runahead_run_frame(0), 0);
  EXPECT_EQ(g_hidden_seen, 0);
  EXPECT_EQ(g_snes->hidden_frame, 1);
  g_rtl_game_info = nullptr;
  snes_free(g_snes);
}

}  // namespace
