// The hooks in the game's code: what each does to the guest registers at its
// widening, the OAM upload through the real DMA unit into the PPU's full-X
// overrides, a hook seen by the real bridge, and the spawner over level
// records written by hand, hostile ones included.
#include "game/widescreen_hooks.h"

#include <cstdio>
#include <string>

#include "game_machine.h"
#include "runtime/bridge/interp_bridge.h"
#include "runtime/machine/reg_bus.h"
#include "runtime/state/snapshot.h"

namespace {

using namespace game_test;

constexpr int kClass3Pool = 0x19C0, kClass3End = 0x1DC0;

// Level records and the column and row indexes that list them.
struct Level {
  Level() {
    for (int c = 0; c <= 256; ++c) put16(0xF000 + 2 * c, 0x2000);
  }
  // Column `c` lists the records [first, next).
  void column(int c, uint16_t first, uint16_t next) {
    put16(0xF000 + 2 * c, first);
    put16(0xF000 + 2 * (c + 1), next);
  }
  static void record(uint16_t at, uint8_t object_class, uint8_t type, uint16_t x, uint16_t y, uint8_t spawned = 0) {
    g_ram[at] = spawned;
    g_ram[at + 1] = object_class;
    g_ram[at + 2] = type;
    g_ram[at + 3] = 0x5A;
    put16(at + 4, x);
    put16(at + 6, y);
  }
  static void camera(uint16_t x, uint16_t y, uint16_t bg1_x, uint16_t bg1_y) {
    put16(0x1DC5, x);
    put16(0x1DC8, y);
    put16(0x1DDF, bg1_x);
    put16(0x1DE1, bg1_y);
  }
};

class Hooks : public GameMachine {
 protected:
  // The next frame at widening m, as the policy sets it.
  static void frame(int m, int lead = -1) {
    const int l = lead >= 0 ? lead : m > 0 ? (m + 31) & ~31 : 0;
    GorvWsHooksNextFrame({m, l, m, m, l > 0 ? l + 32 : 0});
  }
  static void spawner() { GorvSpawnerHook(&g_cpu, 0xC134AC); }
  static int live_class3() {
    int n = 0;
    for (int slot = kClass3Pool; slot < kClass3End; slot += 0x40) n += get16(slot) != 0;
    return n;
  }
};

TEST_F(Hooks, SpritePiecesPassWithinTheWidenedRange) {
  frame(64);
  const struct {
    uint16_t a, out;
  } cases[] = {{uint16_t(-64), 0}, {uint16_t(-65), 0xFFFF}, {334, 0}, {335, 0xFFFF}};
  for (const auto& c : cases) {
    CpuState cpu = registers(c.a);
    GorvPieceHook(&cpu, 0xC03F6B);
    EXPECT_EQ(cpu.A, c.out) << int16_t(c.a);
  }
  frame(0);
  CpuState cpu = registers(335);
  GorvPieceHook(&cpu, 0xC03F6B);
  EXPECT_EQ(cpu.A, 335) << "inert in 4:3";
}

TEST_F(Hooks, VisibilityThroughTheWideningAloneKeepsTheFlagByteClear) {
  frame(32);
  const struct {
    uint16_t a, out, x_stored;
  } cases[] = {
      {0x0140, 0, 0},          // visible only through the widening: the flag byte gets 0
      {0x0160, 0xFFFF, 0x81},  // outside even the widened range
      {0xFFE0, 0, 0},          // -32 compares as 0xFFE0, above 320
      {0x0100, 0, 0x81},       // visible in 4:3: the game's own flag
  };
  for (const auto& c : cases) {
    CpuState cpu = registers(c.a, 0x19C0, 0x81);
    GorvVisibleHook(&cpu, 0xC03CAB);
    EXPECT_EQ(cpu.A, c.out) << std::hex << c.a;
    GorvVisibleFlagHook(&cpu, 0xC03CE7);
    EXPECT_EQ(cpu.X, c.x_stored) << std::hex << c.a;
  }
  CpuState cpu = registers(0x0140, 0x19C0, 0x81);
  GorvVisibleHook(&cpu, 0xC03CAB);
  CpuState other = registers(0, 0x1A00, 0x81);
  GorvVisibleFlagHook(&other, 0xC03CE7);
  EXPECT_EQ(other.X, 0x81) << "another object's flag";
  GorvVisibleFlagHook(&cpu, 0xC03CE7);
  EXPECT_EQ(cpu.X, 0x81) << "remembered for one flag store only";
  cpu = registers(0x0140);
  GorvVisibleHook(&cpu, 0xC03CAC);
  EXPECT_EQ(cpu.A, 0x0140) << "no compare of the table there";
}

TEST_F(Hooks, ProjectileAndDespawnTestsWidenOnlyForTheirObjects) {
  frame(32);  // shots 32; lead 32, despawn 64
  const struct {
    void (*hook)(CpuState*, uint32_t);
    uint16_t d, a, out;
  } cases[] = {
      {GorvShotHook, 0x0C40, uint16_t(-32), 0},     {GorvShotHook, 0x0C40, uint16_t(-33), 0xFF00},
      {GorvShotHook, 0x10BF, 287, 0},               {GorvShotHook, 0x10BF, 288, 0xFF00},
      {GorvShotHook, 0x10C0, 0x1000, 0x1000},       {GorvShotHook, 0x0C3F, 0x1000, 0x1000},
      {GorvCullHook, 0x19C0, 463, 0},               {GorvCullHook, 0x19C0, 464, 0xFFFF},
      {GorvCullHook, 0x0C00, uint16_t(-64), 0},     {GorvCullHook, 0x1DBF, uint16_t(-65), 0xFFFF},
      {GorvCullHook, 0x1DC0, 0x1000, 0x1000},       {GorvCullHook, 0x0BFF, 0x1000, 0x1000},
  };
  for (const auto& c : cases) {
    CpuState cpu = registers(c.a, c.d);
    c.hook(&cpu, 0);
    EXPECT_EQ(cpu.A, c.out) << std::hex << "D " << c.d << " A " << c.a;
  }
}

TEST_F(Hooks, SpriteXReachesThePpuFromTheGamesOamUploadOnly) {
  ASSERT_TRUE(GorvWsInstallSpriteHooks());
  frame(64);
  Ppu* ppu = g_ppu;
  auto upload = [](uint8_t bank) {
    WriteReg(0x2102, 0);
    WriteReg(0x2103, 0);
    const uint8_t regs[] = {0x00, 0x04, 0x00, 0x07, bank, 0x20, 0x02};  // $0700, 544 bytes, to OAM data
    for (int i = 0; i < 7; ++i) WriteReg(uint16_t(0x4300 + i), regs[i]);
    dma_startDma(g_snes->dma, 0x01, false);
    dma_runDmaTimed(g_snes->dma, [](Snes*, uint32_t) {});
  };
  auto valid = [ppu](int i) { return (ppu->ws.full_x_valid[i >> 3] >> (i & 7)) & 1; };
  g_ram[0xDC] = 5;
  put16(0x0004, 0x0150);
  GorvOamWriteHook(&g_cpu, 0xC04106);
  g_ram[0xDC] = 0x86;  // a negative slot is no slot
  put16(0x0004, 0x0170);
  GorvOamWriteHook(&g_cpu, 0xC04106);

  upload(0x7F);
  EXPECT_FALSE(valid(5)) << "not the game's OAM buffer";
  upload(0x7E);
  EXPECT_TRUE(valid(5));
  EXPECT_EQ(ppu->ws.full_x[5], 0x0150);
  for (int i : {4, 6, 127}) EXPECT_FALSE(valid(i)) << "never recorded: " << i;
}

TEST_F(Hooks, TheBridgeRunsAHookBeforeItsInstruction) {
  ASSERT_TRUE(GorvWsInstallSpriteHooks());
  frame(64);
  g_cpu.emulation = 0;
  g_cpu.m_flag = 0;
  g_cpu.x_flag = 1;
  g_cpu.D = 0;
  g_cpu.S = 0x1FF0;
  g_ram[0x1FF0] = 0x90;  // a JSR's return to $9003
  g_ram[0x1FEF] = 0x02;
  g_cpu.S = 0x1FEE;
  put16(0x30, 0x1234);
  EXPECT_EQ(interp_bridge_run(&g_cpu, kPieceProbe), 1);
  EXPECT_EQ(get16(0x30), 0) << "-64 lies inside the picture widened by 64";
}

TEST_F(Hooks, AnEnemyGoneAtOnceLeavesItsKindToTheGame) {
  Level level;
  Level::camera(0x400, 0x40, 0x400, 0x40);
  Level::record(0x3000, 3, 0x21, 1350, 0x60);  // right column at step + 320
  Level::record(0x3008, 3, 0x21, 1380, 0x60);  // the next column
  level.column(42, 0x3000, 0x3008);
  put16(0xF000 + 2 * 44, 0x3010);
  frame(32);
  spawner();
  ASSERT_EQ(g_ram[0x3000], 1) << "spawned by the full respawn";
  EXPECT_EQ(get16(kClass3Pool), 1);
  EXPECT_EQ(g_ram[kClass3Pool + 0x0A], 0x21);
  EXPECT_EQ(g_ram[kClass3Pool + 0x0B], 0x5A);
  EXPECT_EQ(get16(kClass3Pool + 5), 1350);
  EXPECT_EQ(get16(kClass3Pool + 8), 0x60);
  EXPECT_EQ(get16(kClass3Pool + 0x0C), 0x3000);

  put16(kClass3Pool, 0);  // the game removed it
  frame(32);
  spawner();
  EXPECT_TRUE(GorvWsNativeOnly(3, 0x21));
  EXPECT_EQ(g_ram[0x3000], 0) << "the record is the game's again";

  Level::camera(0x420, 0x40, 0x400, 0x40);  // one step right: the column at step + 320 comes in
  frame(32);
  spawner();
  EXPECT_EQ(g_ram[0x3008], 0) << "that kind is no longer spawned";
  EXPECT_EQ(live_class3(), 0);
}

TEST_F(Hooks, AnEnemyKilledInViewIsHeldUntilTheGameCoversItsColumn) {
  Level level;
  Level::camera(0x400, 0x40, 0x400, 0x40);
  Level::record(0x3000, 3, 0x22, 1350, 0x60);
  level.column(42, 0x3000, 0x3008);
  frame(96);
  spawner();
  ASSERT_EQ(g_ram[0x3000], 1);
  for (int i = 0; i < 9; ++i) {
    frame(96);
    spawner();
  }
  put16(kClass3Pool, 0);  // killed: the game clears the record's flag
  g_ram[0x3000] = 0;
  frame(96);
  spawner();
  EXPECT_EQ(g_ram[0x3000], 1) << "held while its place is in view";
  EXPECT_FALSE(GorvWsNativeOnly(3, 0x22));

  GorvWsSpawnLeadChanged(0);
  EXPECT_EQ(g_ram[0x3000], 0) << "given back when spawning stops";
}

TEST_F(Hooks, AFullRespawnFollowsAGapOrAJump) {
  const struct {
    const char* name;
    int gap;       // frames since the spawner last ran
    int move;      // camera pixels
    bool full;
  } cases[] = {{"next frame", 1, 0, false}, {"3-frame gap", 3, 0, true}, {"64 pixels", 1, 64, false},
               {"96 pixels", 1, 96, true}, {"96 back", 1, -96, true}};
  for (const auto& c : cases) {
    boot();
    Level level;
    Level::camera(0x400, 0x40, 0x400, 0x40);
    frame(32);
    spawner();  // the first run respawns fully: nothing listed yet
    const int x = 0x400 + c.move;
    Level::camera(uint16_t(x), 0x40, uint16_t(x), 0x40);
    const int column = ((x & ~31) - 64) / 32;  // the left column of a full respawn
    Level::record(0x3000, 3, 0x30, uint16_t(column * 32), 0x60);
    level.column(column, 0x3000, 0x3008);
    for (int i = 0; i < c.gap; ++i) frame(32);
    spawner();
    EXPECT_EQ(g_ram[0x3000], c.full ? 1 : 0) << c.name;
  }
}

TEST_F(Hooks, TheRowListWrapsAndRowsOutsideTheWorldSpawnNothing) {
  Level level;
  // The object camera one row below BG1's: the row 256 below it comes in.
  Level::camera(0x400, 0x100, 0x400, 0xE0);
  frame(32);
  spawner();  // full respawn first
  // 32 entries: 0xF0..0xFF, then 0x00..0x0F. The list's upper half shares
  // its bytes with the row index, so the index bytes go in last.
  for (int i = 0; i <= 0x10; ++i) put16(0xF200 + 2 * i, 0x1000);  // 0x1000 + 0xF500 wraps to 0x0500: refused
  for (int i = 0xF0; i <= 0xFF; ++i) put16(0xF200 + 2 * i, 0x1000);
  put16(0xF200 + 2 * 0xF0, uint16_t(0x3000 - 0xF500));
  put16(0xF200 + 2 * 0x05, uint16_t(0x3008 - 0xF500));
  put16(0xF200 + 2 * 0x10, uint16_t(0x3010 - 0xF500));  // past the list
  g_ram[0xF300 + 0x200 / 32] = 0xF0;
  g_ram[0xF300 + 0x200 / 32 + 1] = 0x10;
  const int right = 0x400 - 32 + 32 + 320;  // lx + e + 320
  Level::record(0x3000, 3, 0x40, uint16_t(right), 0x220);
  Level::record(0x3008, 3, 0x41, uint16_t(right + 31), 0x220);
  Level::record(0x3010, 3, 0x42, uint16_t(right), 0x220);
  g_ram[0x0500] = 0xEE;
  frame(32);
  spawner();
  EXPECT_EQ(g_ram[0x3000], 1);
  EXPECT_EQ(g_ram[0x3008], 1) << "listed after the wrap";
  EXPECT_EQ(g_ram[0x3010], 0);
  EXPECT_EQ(g_ram[0x0500], 0xEE) << "below the records' range";

  boot();
  Level outside;
  Level::camera(0x400, 0x1FF0, 0x400, 0x1FC0);  // the row would be 0x20E0
  frame(32);
  spawner();
  g_ram[0xF300 + 0x20E0 / 32] = 0;  // what its index bytes would list
  g_ram[0xF300 + 0x20E0 / 32 + 1] = 1;
  put16(0xF200, uint16_t(0x3000 - 0xF500));
  Level::record(0x3000, 3, 0x40, uint16_t(right), 0x220);
  frame(32);
  spawner();
  EXPECT_EQ(g_ram[0x3000], 0);
}

TEST_F(Hooks, HostileColumnsAndFullPoolsStayInsideTheirLimits) {
  // Column 42 (the right full-respawn column) with a first entry below the
  // records' range, then above it.
  for (uint16_t first : {uint16_t(0x1FF8), uint16_t(0xFFF9)}) {
    boot();
    Level level;
    Level::camera(0x400, 0x40, 0x400, 0x40);
    level.column(42, first, 0xFFFF);
    g_ram[first] = 0;
    g_ram[first + 1] = 3;
    frame(32);
    spawner();
    EXPECT_EQ(live_class3(), 0) << std::hex << first;
    EXPECT_EQ(g_ram[first], 0) << std::hex << first;
  }

  // Column 30 (the left full-respawn column): 300 records, only the 256th
  // and the 257th spawnable.
  boot();
  Level level;
  Level::camera(0x400, 0x40, 0x400, 0x40);
  level.column(30, 0x4000, uint16_t(0x4000 + 300 * 8));
  for (int i = 0; i < 300; ++i) Level::record(uint16_t(0x4000 + 8 * i), 3, 0x51, 970, 0x60, 1);
  g_ram[0x4000 + 255 * 8] = 0;
  g_ram[0x4000 + 256 * 8] = 0;
  frame(32);
  spawner();
  EXPECT_EQ(g_ram[0x4000 + 255 * 8], 1) << "the 256th record is visited";
  EXPECT_EQ(g_ram[0x4000 + 256 * 8], 0) << "the 257th is not";

  // Full pools: nothing changes.
  boot();
  Level full;
  Level::camera(0x400, 0x40, 0x400, 0x40);
  for (int slot = kClass3Pool; slot < kClass3End; slot += 0x40) put16(slot, 0x0101);
  std::vector<uint8_t> pools(g_ram + 0x16C0, g_ram + 0x1DC0);
  Level::record(0x3000, 3, 0x52, 1350, 0x60);
  full.column(42, 0x3000, 0x3008);
  frame(32);
  spawner();
  EXPECT_EQ(g_ram[0x3000], 0);
  EXPECT_EQ(std::vector<uint8_t>(g_ram + 0x16C0, g_ram + 0x1DC0), pools);

  // A record at the very end of bank $7E is read and written inside it.
  boot();
  Level last;
  Level::camera(0x400, 0x40, 0x400, 0x40);
  last.column(42, 0xFFF8, 0xFFFF);
  Level::record(0xFFF8, 3, 0x53, 1350, 0x60);
  g_ram[0x10000] = 0xEE;
  frame(32);
  spawner();
  EXPECT_EQ(g_ram[0xFFF8], 1);
  EXPECT_EQ(g_ram[0x10000], 0xEE);
}

TEST_F(Hooks, NinetySixEntriesAreTrackedAndNoMore) {
  Level level;
  Level::camera(0x400, 0x40, 0x400, 0x40);
  frame(32);
  spawner();
  for (int i = 0; i < 100; ++i) {
    const uint16_t at = uint16_t(0x3000 + 8 * i);
    Level::record(at, 3, uint8_t(i), 1350, 0x60);
    GorvSpawnEnemyRecord(at);
    put16(kClass3Pool, 0);  // gone again, so the next takes the same slot
  }
  frame(32);
  spawner();
  EXPECT_TRUE(GorvWsNativeOnly(3, 0));
  EXPECT_TRUE(GorvWsNativeOnly(3, 95));
  EXPECT_FALSE(GorvWsNativeOnly(3, 96)) << "never tracked";
  EXPECT_FALSE(GorvWsNativeOnly(4, 0));
}

TEST_F(Hooks, TheObjectLogWritesItsLines) {
  FILE* log = tmpfile();
  ASSERT_NE(log, nullptr);
  GorvWsSetObjectLog(log);
  memset(g_ram + 0x10C0, 0, 0x1DC0 - 0x10C0);  // no object of any pool live
  Level level;
  Level::camera(0x400, 0x40, 0x400, 0x40);
  Level::record(0xF600, 3, 0x21, 1350, 0x60);
  level.column(42, 0xF600, 0xF608);
  frame(32);
  spawner();  // spawned after this run's log pass
  frame(32);
  spawner();  // logged as live; still there
  put16(kClass3Pool, 0);
  frame(32);
  spawner();  // logged as gone, then marked native-only
  CpuState cpu = registers(0, 0x19C0);
  cpu.S = 0x1F00;
  g_ram[0x1F01] = 0x34;
  g_ram[0x1F02] = 0x12;
  g_ram[0x1F03] = 0xC1;
  put16(0x19C5, 0x03F0);
  GorvDeleteLogHook(&cpu, 0xC108DE);
  cpu.D = 0x10BF;
  GorvDeleteLogHook(&cpu, 0xC108DE);  // not an object of the logged pools
  GorvWsSetObjectLog(nullptr);

  rewind(log);
  std::string text;
  for (int c; (c = fgetc(log)) != EOF;) text += char(c);
  fclose(log);
  EXPECT_EQ(text,
            "2 + c3 s19c0 t21.5a x326 y32 cam1024,64 recf600\n"
            "3 - c3 s19c0 t21.5a x326 y32 cam1024,64 rec0000 gone\n"
            "native-only class 3 type 21 (rec f600)\n"
            "3 del s19c0 t21.5a x-16 from C1:1234\n");
}

TEST_F(Hooks, ALoadedStateStartsTheSpawnerAfresh) {
  RtlRunFrame(0);
  Level level;
  Level::camera(0x400, 0x40, 0x400, 0x40);
  Level::record(0x3000, 3, 0x21, 1350, 0x60);
  level.column(42, 0x3000, 0x3008);
  std::vector<uint8_t> before(RtlSaveSnapshotToMemory(nullptr, 0));
  ASSERT_EQ(RtlSaveSnapshotToMemory(before.data(), before.size()), before.size());
  frame(32);
  spawner();
  ASSERT_EQ(g_ram[0x3000], 1);
  ASSERT_TRUE(RtlLoadSnapshotFromMemory(before.data(), before.size()));
  ASSERT_EQ(g_ram[0x3000], 0) << "a world where it was never spawned";
  frame(32);
  spawner();
  EXPECT_FALSE(GorvWsNativeOnly(3, 0x21)) << "the loaded world is not the one it was tracked in";
  EXPECT_EQ(g_ram[0x3000], 1) << "respawned in full";
}

TEST_F(Hooks, RollbackImagesCarryTheSpawnerExactly) {
  Level level;
  Level::camera(0x400, 0x40, 0x400, 0x40);
  Level::record(0x3000, 3, 0x21, 1350, 0x60);
  level.column(42, 0x3000, 0x3008);
  frame(32);
  std::vector<uint8_t> image(GorvWsHooksRollbackBytes());
  ASSERT_EQ(GorvWsHooksRollbackSave(image.data(), image.size()), image.size());
  EXPECT_EQ(GorvWsHooksRollbackSave(image.data(), image.size() - 1), 0u);
  spawner();
  ASSERT_EQ(g_ram[0x3000], 1);
  put16(kClass3Pool, 0);
  g_ram[0x3000] = 0;  // the work RAM as it was when the image was taken
  EXPECT_FALSE(GorvWsHooksRollbackLoad(image.data(), image.size() - 1));
  ASSERT_TRUE(GorvWsHooksRollbackLoad(image.data(), image.size()));
  EXPECT_EQ(GorvWsFrameCounter(), 1u);
  spawner();
  EXPECT_EQ(g_ram[0x3000], 1) << "spawned again, as the first time";
  EXPECT_FALSE(GorvWsNativeOnly(3, 0x21));
  std::vector<uint8_t> bad = image;
  bad[96 * 20] = 97;  // the tracked count
  EXPECT_FALSE(GorvWsHooksRollbackLoad(bad.data(), bad.size()));
}

}  // namespace
