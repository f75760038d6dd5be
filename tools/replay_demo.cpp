// Development program: the game with a replay session of its own, so that
// recording and playing back gameplay diagnostics can be tried on any image
// the game accepts. Options as the game's, plus "--replay-diagnostic FILE".
#include "game/game_module.h"
#include "host/desktop_main.h"
#include "overlays/replay.h"
#include "ppu/ppu.h"
#include "runtime/rtl.h"
#include "runtime/state/guest_call.h"

namespace {

void demo_parts(SnesReplayPart parts[4]) {
  parts[0] = {g_ram, 0x20000};
  parts[1] = {g_ppu->cgram, sizeof g_ppu->cgram};
  // The sprite table with its 32-byte high part, which follows it.
  parts[2] = {g_ppu->oam, sizeof g_ppu->oam + sizeof g_ppu->oam_high};
  parts[3] = {g_ppu->vram, sizeof g_ppu->vram};
}

const SnesReplaySessionInfo kDemoSession = {
    .short_name = "demo",
    .header_magic = "DEMOREPLAY",
    .header_version = 1,
    .checkpoint_parts = demo_parts,
};

bool demo_pre_frame(uint32_t* input) { return SnesReplaySessionBegin(input); }
void demo_post_frame() { SnesReplaySessionEnd(); }

void demo_rom_loaded(const uint8_t* rom, uint32_t size) {
  SnesReplaySessionRomLoaded(rom, size);
  if (kGameHost.rom_loaded) kGameHost.rom_loaded(rom, size);
}

SnesGameInfo s_info;

}  // namespace

int main(int argc, char** argv) {
  s_info = *kGameHost.game_info;
  s_info.pre_frame = demo_pre_frame;
  s_info.post_frame = demo_post_frame;
  SnesGameHost game = kGameHost;
  game.game_info = &s_info;
  game.replay_session = &kDemoSession;
  game.rom_loaded = demo_rom_loaded;
  return varlune_desktop_main(&game, argc, argv);
}
