/*
 * Runs once per drawn frame and turns the picture's extra columns into widened game tests, side
 * margins and HUD placement. One object, `s`, holds the settings, switches, install results and
 * current widening; the config bindings and mod callbacks work on it too.
 * `GorvWidescreenApplyFramePolicy` fills `s.w`, hands it to the hooks, and then sets the PPU's
 * side space; room edges and HUD follow only while shadow layer 0 is active. Frame sizing is a
 * separate path, which reads the settings and changes nothing in `s`.
 */
#include "game/widescreen_policy.h"

#include <cstdio>
#include <cstdlib>

#include "game/background_margins.h"
#include "game/widescreen_hooks.h"
#include "host/config/config.h"
#include "host/render/presentation.h"
#include "host/settings/desktop_widescreen.h"
#include "ppu/ppu.h"
#include "ppu/widescreen/ppu_widescreen.h"
#include "ppu/widescreen/ws_shadow.h"
#include "runtime/machine/snes.h"
#include "runtime/state/guest_call.h"

namespace {

constexpr int kNativeWidth = 256, kNativeHeight = 224, kMaxFrameWidth = 800;
constexpr int kHudLineLimit = 112, kHudLeft = 128, kHudRight = 129, kHudSprites = 24;
constexpr uint16_t kStageByte = 0x0B73;
constexpr uint8_t kGuardedStage = 4;

// Installation of a hook group: not tried yet, installed, refused for the run.
enum GroupState : int8_t { kUntried = 0, kInstalled = 1, kRefused = -1 };

struct Switches {
  bool sprites_off, shots_off, spawn_off, cull_off, objects_off, room_edges_off, stage_guard_off;
};

// Members without an initializer are zero in the static object and after `Policy{}`, so each group
// starts as `kUntried`. An `aspect` of -1 means that none was set.
struct Policy {
  int32_t aspect = -1;
  int32_t hud_anchored = 1;
  bool started;
  Switches off;
  GorvWsWidening w;
  GroupState sprites, shots, spawner, cull;
  FILE* object_log;
};
Policy s;

// Both rows point into the policy's state, which stays where it is for the run.
const ConfigBinding kBindings[] = {
    {"Gorvash", "WidescreenAspect", 3, &s.aspect, 0, nullptr, nullptr},
    {"Gorvash", "WidescreenHudAnchored", 3, &s.hud_anchored, 0, nullptr, nullptr},
};

bool switched_off(const char* name) {
  const char* v = getenv(name);
  return v && v[0] == '0';
}

void ws_get(void*, SnesWidescreenState* state) {
  if (!state) return;
  *state = {g_config.widescreen_enabled != 0 ? 1u : 0u, uint32_t(s.aspect), s.hud_anchored != 0 ? 1u : 0u};
}

int ws_apply(void*, const SnesWidescreenState* state) {
  if (!state) return 0;
  g_config.widescreen_enabled = state->enabled != 0;
  s.aspect = state->aspect < 4 ? int32_t(state->aspect) : 0;
  s.hud_anchored = state->hud_anchored != 0;
  return 1;
}

int ws_save(void*) {
  varlune_desktop_set_widescreen(g_config.widescreen_enabled != 0);
  return 1;
}

const SnesWidescreenModRecord kMod = {"gorvash.widescreen", "widescreen", nullptr, 1, ws_get, ws_apply, ws_save,
                                      nullptr};

// The switches and the object log, on the first frame.
void start() {
  s.off = {switched_off("VARLUNE_WS_SPRITES"),    switched_off("VARLUNE_WS_SHOTS"),
           switched_off("VARLUNE_WS_SPAWN"),      switched_off("VARLUNE_WS_CULL"),
           switched_off("VARLUNE_WS_SPAWN_OBJECTS"), switched_off("VARLUNE_WS_ROOM_EDGES"),
           switched_off("VARLUNE_WS_HUD_STAGE_GUARD")};
  GorvWsSetSpawnObjects(!s.off.objects_off);
  const char* path = getenv("VARLUNE_WS_OBJLOG");
  if (path && *path) s.object_log = fopen(path, "w");
  if (s.object_log) GorvWsInstallDeleteLogHook();
  GorvWsSetObjectLog(s.object_log);
  s.started = true;
}

// The sprite and projectile groups, tried on the first widened frame.
void widen_sprites(int m) {
  // One attempt decides for the run: a group that is switched off is marked `kRefused` too, and is
  // not tried again before a reset.
  if (s.sprites == kUntried) s.sprites = !s.off.sprites_off && GorvWsInstallSpriteHooks() ? kInstalled : kRefused;
  s.w.sprite_m = s.sprites == kInstalled ? m : 0;
  if (s.shots == kUntried) s.shots = !s.off.shots_off && GorvWsInstallShotHook() ? kInstalled : kRefused;
  // Follows `sprite_m`, not m, so a refused sprite group keeps the projectile test unwidened as
  // well.
  s.w.shot_m = s.shots == kInstalled ? s.w.sprite_m : 0;
  if (g_ppu) PpuWsEnableOamFullX(g_ppu, s.w.sprite_m > 0);
}

void widen_spawner(int m) {
  // Rounds up to a multiple of 32: m = 43 gives 74 & ~31 = 64.
  const int lead = m > 0 && !s.off.spawn_off ? (m + 31) & ~31 : 0;
  // Reported only on a change, because each call makes the next spawner run respawn fully.
  if (lead != s.w.spawn_lead) {
    GorvWsSpawnLeadChanged(lead);
    s.w.spawn_lead = lead;
  }
  if ((lead > 0 || s.object_log) && s.spawner == kUntried) s.spawner = GorvWsInstallSpawnerHook() ? kInstalled : kRefused;
  // Kept 32 above the spawn lead, 64 giving 96, so the despawn test widens further than the
  // spawner does.
  const int k = lead > 0 && !s.off.cull_off ? lead + 32 : 0;
  if (k > 0 && s.cull == kUntried) s.cull = GorvWsInstallCullHook() ? kInstalled : kRefused;
  s.w.cull_k = s.cull == kInstalled ? k : 0;
}

// A room's screens on one screen row of a layer's map.
struct RoomRow {
  uint16_t map;
  int row;
  // One byte per screen, 32 to a row, nonzero when present: row 2, column 3 reads offset 67.
  // Columns outside 0 to 31 count as absent, which ends the walks below. `row` must not be
  // negative; `room_edges` skips such positions.
  bool present(int column) const { return row <= 31 && column >= 0 && column <= 31 && g_ram[map + (row << 5 | column)]; }
};

// Where the level ends inside the widened view, the side columns of that
// band show the room's own edge instead of the neighbouring memory.
void room_edge_band(Ppu* ppu, int layer, int slot, int row, int wx, int wy, int hofs, int extra) {
  // The picture lines this screen row covers, end excluded: with wy = 100, row 0 covers 0 to 156
  // and row 1 covers 156 to 224.
  const int top = row * 256 - wy > 0 ? row * 256 - wy : 0;
  const int bottom = (row + 1) * 256 - wy < kNativeHeight ? (row + 1) * 256 - wy : kNativeHeight;
  if (bottom <= top) return;
  const RoomRow room{kGorvBackgroundProfile.layers[layer].screen_map, row};
  const int cl = wx / 256, cr = (wx + 255) / 256;
  const int view_left = wx - extra, view_end = wx + kNativeWidth + extra;
  const bool left = room.present(cl), right = room.present(cr);
  // Walks outwards over adjoining present screens until the view's edge is covered or a screen is
  // absent; x and r end as the run's two ends.
  int x = cl * 256;
  if (left)
    while (x > view_left && room.present(x / 256 - 1)) x -= 256;
  int r = (cr + 1) * 256;
  if (right)
    for (int c = cr + 1; c <= 31 && r < view_end && room.present(c); ++c) r += 256;
  const bool left_inside = left && x > view_left, right_inside = right && r < view_end;
  if (left && right) {
    if (!left_inside && !right_inside) return;
    // Converts world X to the layer's scroll coordinates. With wx = hofs = 276 and extra = 43 the
    // view starts at 233, so a room starting at 256 ends inside it and lo is 256. An end outside
    // the view leaves its bound open.
    const int lo = left_inside ? x - wx + hofs : 0;
    const int hi = right_inside ? r - wx + hofs : 0xFFFF;
    // The bounds are passed unsigned. With hofs = 20 and extra = 43 the side columns start at -23,
    // which an open bound of 0 would cut, so no band is set.
    if (lo < 0 || (extra > hofs && !left_inside)) return;
    PpuSetWidescreenLayerWorldMirrorBandSlot(ppu, slot, layer, uint8_t(top), uint8_t(bottom), uint16_t(lo), uint16_t(hi));
    if (layer == 0)
      PpuSetWidescreenLayerWorldClipBandSlot(ppu, slot, 4, uint8_t(top), uint8_t(bottom), 0, uint16_t(lo), uint16_t(hi));
    return;
  }
  // Here a screen under the native picture is absent. That side is clipped at the native edge,
  // hofs or hofs + 256; -1 again stands for a left bound that cannot be expressed.
  const int lo = !left ? hofs : left_inside ? x - wx + hofs : extra > hofs ? -1 : 0;
  if (lo < 0) return;
  const int hi = !right ? hofs + 256 : right_inside ? r - wx + hofs : 0xFFFF;
  PpuSetWidescreenLayerWorldClipBandSlot(ppu, slot, layer, uint8_t(top), uint8_t(bottom), layer, uint16_t(lo),
                                         uint16_t(hi));
}

void room_edges(Ppu* ppu, int extra) {
  for (int layer = 0; layer < 2; ++layer) {
    int wx, wy;
    const int hofs = ppu->regs.bg_hofs[layer];
    GorvBackgroundScreenPosition(kGorvBackgroundProfile.layers[layer], g_ram, uint16_t(hofs), ppu->regs.bg_vofs[layer],
                                 &wx, &wy);
    if (wx < 0 || wy < 0) continue;
    // The picture's 224 lines are fewer than a screen's 256, so at most two rows show, one per
    // slot.
    const int rt = wy / 256, rb = (wy + kNativeHeight - 1) / 256;
    room_edge_band(ppu, layer, 0, rt, wx, wy, hofs, extra);
    if (rb != rt) room_edge_band(ppu, layer, 1, rb, wx, wy, hofs, extra);
  }
}

void anchor_hud(Ppu* ppu) {
  const bool guarded = !s.off.stage_guard_off && g_ram[kStageByte] == kGuardedStage;
  if (s.hud_anchored && !guarded) {
    PpuSetWsHudOamBand(ppu, kHudLineLimit, kHudLeft, kHudRight);
    PpuSetWsHudOamShiftRange(ppu, 0, kHudSprites);
  } else {
    PpuSetWsHudOamBand(ppu, 0, 0, 0);
    PpuSetWsHudOamShiftRange(ppu, 0, 0);
  }
}

}  // namespace

void GorvWidescreenRegisterConfig() { ConfigSetBindings(kBindings, 2); }

void GorvWidescreenAfterConfig() {
  // Has to come before the -1 is replaced, as that value alone tells that the aspect is unset.
  if (!ConfigHasWidescreen() || s.aspect == -1) g_config.widescreen_enabled = 0;
  if (s.aspect == -1) s.aspect = 0;
}

void GorvWidescreenPrepareFrame(int output_width, int output_height, int* frame_width, int* frame_height) {
  if (!frame_width || !frame_height) return;
  const SnesWidescreenState state = {g_config.widescreen_enabled != 0 ? 1u : 0u, uint32_t(s.aspect),
                                     s.hud_anchored != 0 ? 1u : 0u};
  *frame_height = kNativeHeight;
  *frame_width = SnesWidescreenFrameWidth(&state, output_width, output_height, kNativeWidth, kNativeHeight,
                                          kMaxFrameWidth);
  const int override_extra = PpuWsExtraOverride();
  if (state.enabled && override_extra >= 0) *frame_width = kNativeWidth + 2 * override_extra;
}

const SnesWidescreenModRecord* GorvWidescreenMod() { return &kMod; }

void GorvWidescreenApplyFramePolicy() {
  const int m = g_ws_active ? g_ws_extra : 0;
  if (!s.started) start();
  // Installation waits for the first widened frame; later calls with m = 0 are needed to take the
  // widening back.
  if (m > 0 || s.sprites != kUntried) widen_sprites(m);
  s.w.view_margin = m;
  widen_spawner(m);
  GorvWsHooksNextFrame(s.w);

  Ppu* ppu = g_ppu;
  if (!ppu || !g_snes || !g_ws_active) return;
  GorvBackgroundConfigureMargins(g_snes, ppu, g_snes->wram, &kGorvBackgroundProfile);
  if (!WsShadowLayerActive(0)) {
    PpuSetExtraSideSpace(ppu, 0, 0, 0);
    return;
  }
  PpuSetExtraSideSpace(ppu, g_ws_extra, g_ws_extra, 0);
  if (!s.off.room_edges_off && g_ws_extra > 0) room_edges(ppu, g_ws_extra);
  anchor_hud(ppu);
}

int SnesWidescreenFrameWidth(const SnesWidescreenState* state, int window_width, int window_height, int native_width,
                             int native_height, int max_width) {
  if (!state || native_height <= 0 || !state->enabled) return native_width;
  static const double kRatios[4] = {0, 16.0 / 9, 21.0 / 9, 32.0 / 9};
  double ratio = state->aspect >= 1 && state->aspect <= 3 ? kRatios[state->aspect]
                 : window_width > 0 && window_height > 0 ? double(window_width) / window_height
                                                         : 4.0 / 3;
  if (ratio < 4.0 / 3) ratio = 4.0 / 3;
  if (ratio > 32.0 / 9) ratio = 32.0 / 9;
  // Rounding the half keeps the width even, so both sides get equal columns: 16:9 gives 341.33,
  // half 170.67, rounded 171, hence 342 and 43 per side.
  int width = int(native_width * ratio / (4.0 / 3) / 2 + 0.5) * 2;
  if (width < native_width) width = native_width;
  if (width > max_width) width = max_width;
  return width;
}

void GorvWidescreenPolicyReset() {
  if (s.object_log) fclose(s.object_log);
  GorvWsSetObjectLog(nullptr);
  // Assigned in place, so the pointers in `kBindings` stay valid; clearing `started` makes the
  // next frame read the environment again.
  s = Policy{};
  GorvWsHooksReset();
  GorvBackgroundReset();
}
