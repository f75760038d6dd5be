// The game's widescreen work: one frame's policy over a level that passes
// the background checks (the audit of both layers, the shadow's frame, room
// edges and HUD), each pre-opcode hook as the bridge calls it, and the
// spawner (once a frame) with 0, 4 or 16 live enemies to keep track of.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "game/game_module.h"
#include "game/widescreen_hooks.h"
#include "game/widescreen_policy.h"
#include "host/render/presentation.h"
#include "ppu/widescreen/ppu_widescreen.h"
#include "ppu/widescreen/ws_shadow.h"
#include "runtime/bridge/bridge_hooks.h"
#include "runtime/machine/snes.h"
#include "runtime/rtl.h"
#include "support/game_level.h"

namespace {

using namespace game_test;

constexpr int kExtra = 43;  // 16:9

// A machine over the level image, the game registered; freed with its scope.
struct Machine {
  explicit Machine(const std::vector<uint8_t>& image) {
    RtlRegisterGame(&kGameInfo);
    snes = SnesInit(image.data(), image.size());
  }
  ~Machine() {
    GorvWidescreenPolicyReset();
    interp_bridge_set_pre_opcode_hook(0, nullptr);
    WsShadowReset();
    if (snes) snes_free(snes);
    RtlRegisterGame(nullptr);
  }
  Snes* snes;
};

void BM_FramePolicy(benchmark::State& state) {
  Machine m(level_image());
  LevelPicture level(0x210, 0x20);
  for (int column : {2, 3}) level.screen(0, 0, column, 1);
  level.screen(1, 0, 2, 3);
  level.draw(0);
  level.draw(1);
  g_ws_extra = kExtra;
  g_ws_active = true;
  GorvWidescreenApplyFramePolicy();  // installs the hooks
  if (!WsShadowLayerActive(0) || !WsShadowLayerActive(1)) state.SkipWithError("the level does not pass the checks");
  for (auto _ : state) {
    PpuSetExtraSpace(g_ppu, kExtra);
    GorvWidescreenApplyFramePolicy();
  }
  state.SetItemsProcessed(state.iterations());
  g_ws_active = false;
  g_ws_extra = 0;
}
BENCHMARK(BM_FramePolicy)->Unit(benchmark::kMicrosecond);

struct HookCase {
  const char* name;
  PreOpcodeHook hook;
  uint32_t pc;
  uint16_t a, d;
};
const HookCase kHooks[] = {
    {"piece", GorvPieceHook, 0xC03F6B, 300, 0x19C0},     {"visible", GorvVisibleHook, 0xC03CD1, 0x190, 0x19C0},
    {"visible-flag", GorvVisibleFlagHook, 0xC03CE7, 0, 0x19C0}, {"oam-write", GorvOamWriteHook, 0xC04106, 0, 0},
    {"shot", GorvShotHook, 0xC15027, 270, 0x0C80},       {"cull", GorvCullHook, 0xC100FC, 420, 0x19C0},
    {"delete-log", GorvDeleteLogHook, 0xC108DE, 0, 0x19C0},
};

// Live enemies the spawner placed, tracked while they stay off the game's
// own range.
void track_enemies(int count) {
  for (int c = 0; c <= 256; ++c) put16(0xF000 + 2 * c, 0x3000);
  put16(0x1DC5, 0x400);
  put16(0x1DC8, 0x40);
  put16(0x1DDF, 0x400);
  put16(0x1DE1, 0x40);
  GorvWsHooksNextFrame({kExtra, 64, kExtra, kExtra, 96});
  GorvSpawnerHook(&g_cpu, 0xC134AC);  // the first run respawns in full
  for (int i = 0; i < count; ++i) {
    const uint16_t at = uint16_t(0x3000 + 8 * i);
    g_ram[at] = 0;
    g_ram[at + 1] = 3;
    g_ram[at + 2] = uint8_t(i);
    put16(at + 4, uint16_t(1344 + 4 * i));
    put16(at + 6, 0x60);
    GorvSpawnEnemyRecord(at);
  }
}

void BM_PreOpcodeHook(benchmark::State& state) {
  const HookCase& c = kHooks[state.range(0)];
  state.SetLabel(c.name);
  Machine m(game_image());
  GorvWsHooksNextFrame({kExtra, 64, kExtra, kExtra, 96});
  g_ram[0xDC] = 7;
  CpuState cpu = g_cpu;
  for (auto _ : state) {
    cpu.A = c.a;
    cpu.D = c.d;
    cpu.X = 0x81;
    c.hook(&cpu, c.pc);
    benchmark::DoNotOptimize(cpu);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PreOpcodeHook)->DenseRange(0, int(sizeof(kHooks) / sizeof(kHooks[0])) - 1);

void BM_SpawnerHook(benchmark::State& state) {
  Machine m(game_image());
  track_enemies(int(state.range(0)));
  for (auto _ : state) {
    GorvSpawnerHook(&g_cpu, 0xC134AC);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpawnerHook)->Arg(0)->Arg(4)->Arg(16);

}  // namespace
