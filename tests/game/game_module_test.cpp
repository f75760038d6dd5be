// The game module's records as the runtime meets them: the work-RAM reader,
// the supported dump's digests, snapshots through the beam driver's preflight
// inside the guard, and run-ahead's rolled-back frames against the spawner.
#include "game/game_module.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "base/hashes.h"
#include "game_machine.h"
#include "overlays/runahead.h"
#include "runtime/state/snapshot.h"

namespace {

using namespace game_test;

TEST(ReadRam, CopiesOnlyWhatLiesInWorkRam) {
  for (uint32_t i = 0; i < kWramSize; ++i) g_ram[i] = uint8_t(i * 7);
  const struct {
    uint32_t address, length, answer;
  } cases[] = {
      {0x1FFFF, 1, 1},        {0x1FFFF, 2, 0},      {0x20000, 0, 0},          {0x10, 0xFFFFFFF8u, 0},
      {0xFFFFFFF0u, 0x20, 0}, {0xFFFFFFFFu, 1, 0}, {0, kWramSize, kWramSize}, {0x1FFF0, 16, 16},
  };
  static uint8_t buffer[kWramSize + 1];
  for (const auto& c : cases) {
    memset(buffer, 0xEE, sizeof(buffer));
    EXPECT_EQ(ReadRam(c.address, buffer, c.length, nullptr), c.answer) << std::hex << c.address << "+" << c.length;
    if (c.answer) {
      EXPECT_EQ(memcmp(buffer, g_ram + c.address, c.answer), 0);
    }
    EXPECT_EQ(buffer[c.answer], 0xEE) << "nothing copied past the answer";
  }
  EXPECT_EQ(ReadRam(0, nullptr, 4, nullptr), 0u);
}

TEST(GameModule, TheDemoImageIsTheSupportedDump) {
  std::ifstream in(GORVASH_DEMO_ROM, std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(in)), {});
  ASSERT_FALSE(image.empty());
  uint8_t digest[32];
  char hex[65], crc[9];
  sha256_compute(image.data(), image.size(), digest);
  digest_hex(digest, 32, hex);
  snprintf(crc, sizeof(crc), "%08x", crc32_compute(image.data(), image.size()));
  EXPECT_STREQ(hex, kGameHost.rom_sha256)
      << "the demo generator changed: the build settings GORVASH_ROM_SHA256 and GORVASH_ROM_CRC32 must follow";
  EXPECT_STREQ(crc, kGameHost.rom_crc32);
}

using Snapshots = GameMachine;

TEST_F(Snapshots, LoadsPassTheBeamDriversPreflightInsideTheGuard) {
  for (int i = 0; i < 3; ++i) RtlRunFrame(0);
  const size_t size = RtlSaveSnapshotToMemory(nullptr, 0);
  ASSERT_GT(size, 64u);
  std::vector<uint8_t> image(size);
  ASSERT_EQ(RtlSaveSnapshotToMemory(image.data(), size), size);
  const char* identity = snes_beam_frame_driver_state_identity();
  ASSERT_EQ(memcmp(image.data(), "RSGUARD", 7), 0);
  EXPECT_EQ(memcmp(image.data() + 16, identity, strlen(identity)), 0);

  g_ram[0x0100] ^= 0xFF;
  const uint8_t changed = g_ram[0x0100];
  ASSERT_TRUE(RtlLoadSnapshotFromMemory(image.data(), size));
  EXPECT_NE(g_ram[0x0100], changed);

  // A BFS2 record the driver refuses, in an intact guard: nothing loads.
  uint64_t body_length;
  memcpy(&body_length, image.data() + 8, 8);
  uint8_t* record = static_cast<uint8_t*>(memmem(image.data() + 48, size_t(body_length), "BFS2", 4));
  ASSERT_NE(record, nullptr);
  record[12] = 2;  // the halted flag
  ASSERT_EQ(snes_snapshot_guard_finish(image.data(), size, body_length, identity), size);
  g_ram[0x0100] = changed;
  EXPECT_FALSE(RtlLoadSnapshotFromMemory(image.data(), size));
  EXPECT_EQ(g_ram[0x0100], changed);
}

// Enemies stand in the columns the game machine's scrolling camera reaches,
// so the spawner places them into the right-hand side columns as it moves.
class RunAhead : public GameMachine {
 protected:
  static constexpr int kFrames = 64, kRecords = 10;
  void TearDown() override {
    snes_runahead_set_frames(0);
    snes_runahead_shutdown();
    GameMachine::TearDown();
  }
  static void level() {
    for (int c = 0; c <= 256; ++c) {
      const int n = c < 48 ? 0 : c > 48 + kRecords ? kRecords : c - 48;
      put16(0xF000 + 2 * c, uint16_t(0x3000 + 8 * n));
    }
    for (int j = 0; j < kRecords; ++j) {
      const uint16_t at = uint16_t(0x3000 + 8 * j);
      g_ram[at] = 0;
      g_ram[at + 1] = 3;
      g_ram[at + 2] = 0x21;
      put16(at + 4, uint16_t(32 * (48 + j) + 8));
      put16(at + 6, 0x60);
    }
    memset(g_ram + 0x19C0, 0, 0x400);
    put16(0x1DC5, 0x400);
    put16(0x1DC8, 0x40);
    put16(0x1DDF, 0x400);
    put16(0x1DE1, 0x40);
    widen(43);
  }
  static void draw(void*, int) { kGameInfo.draw_ppu_frame(); }
  // The work RAM after the frames, played plainly or with run-ahead.
  std::vector<uint8_t> play(int run_ahead, const SnesGameInfo* info = &kGameInfo) {
    boot({}, info);
    level();
    testing::internal::CaptureStderr();
    snes_runahead_set_capture(draw, nullptr);
    snes_runahead_set_frames(run_ahead);
    for (int i = 0; i < kFrames; ++i) {
      if (run_ahead) {
        snes_runahead_run_frame(0);
      } else {
        RtlRunFrame(0);
        draw(nullptr, 1);
      }
    }
    snes_runahead_set_frames(0);
    errors = testing::internal::GetCapturedStderr();
    return std::vector<uint8_t>(g_ram, g_ram + kWramSize);
  }
  static int spawned() {
    int n = 0;
    for (int j = 0; j < kRecords; ++j) n += g_ram[0x3000 + 8 * j];
    return n;
  }
  std::string errors;
};

TEST_F(RunAhead, RolledBackFramesLeaveTheSpawnerAsItWas) {
  const std::vector<uint8_t> plain = play(0);
  const int plain_spawned = spawned();
  ASSERT_GE(plain_spawned, 5) << errors;
  EXPECT_FALSE(GorvWsNativeOnly(3, 0x21));

  const std::vector<uint8_t> ahead = play(2);
  EXPECT_EQ(errors.find("disabling"), std::string::npos) << errors;
  EXPECT_FALSE(GorvWsNativeOnly(3, 0x21));
  EXPECT_EQ(spawned(), plain_spawned);
  EXPECT_TRUE(ahead == plain) << "real frames end as they do without run-ahead";

  // Without the spawner in rollback images every object placed in a frame
  // run ahead is gone once it is rolled back, and its kind is given up.
  static SnesGameInfo forgetful;
  forgetful = kGameInfo;
  forgetful.rollback_bound = snes_beam_frame_driver_state_size;
  forgetful.rollback_save = nullptr;
  forgetful.rollback_load = nullptr;
  play(2, &forgetful);
  EXPECT_TRUE(GorvWsNativeOnly(3, 0x21));
  EXPECT_LT(spawned(), plain_spawned);
}

}  // namespace
