/*
 * Registers the game, builds the machine and turns guest addresses into host pointers. SnesInit
 * loads the ROM into a new machine, publishes it through the globals, then initialises g_cpu,
 * installs the interpreter's machine hooks and resets, in that order. The pointer helpers and the
 * hook installer look the machine up through the globals at each call, so they follow a
 * replacement.
 */
#include "runtime/rtl.h"

#include <cstdlib>

#include "audio/msu1.h"
#include "base/die.h"
#include "ppu/ppu.h"
#include "runtime/machine/cart.h"
#include "runtime/dispatch/dispatch.h"
#include "runtime/dispatch/execution_mode.h"
#include "runtime/frame/frame.h"
#include "runtime/state/guest_call.h"
#include "runtime/bridge/interp_bridge.h"
#include "runtime/dispatch/program_sources.h"
#include "runtime/machine/reg_bus.h"
#include "runtime/state/saves.h"
#include "runtime/state/snapshot.h"
#include "runtime/machine/snes.h"
#include "runtime/dispatch/tier2.h"

const SnesGameInfo* g_rtl_game_info = nullptr;

static bool s_exit_report_registered = false;

int RtlRegisterGame(const SnesGameInfo* info) {
  g_rtl_game_info = info;
  varlune_execution_mode();
  // A game may be registered again, but a second atexit entry would run the report twice.
  if (!s_exit_report_registered) {
    s_exit_report_registered = true;
    atexit(rtl_report_execution_at_exit);
  }
  RtlSetStateExtraBound(nullptr);
  tier2_capture_set_default_enabled(info && info->coverage_default);
  return msu1_init();
}

const char* rtl_game_title() {
  return g_rtl_game_info && g_rtl_game_info->name ? g_rtl_game_info->name : "unknown";
}

[[noreturn]] void rtl_setup_build_stop() {
  Die("This is a setup build with no recompiled game code.\n"
      "Start it with --launcher and use \"Generate & rebuild\" with your own ROM; "
      "the rebuilt executable in build/ is the playable one.");
}

Snes* SnesInit(const uint8_t* rom, size_t length) {
#if GORVASH_SETUP_BUILD
  rtl_setup_build_stop();
#else
  if (!rom || length == 0 || length > UINT32_MAX) return nullptr;
  // A second start replaces the machine; the old one must not stay reachable.
  if (g_snes) {
    g_sram = nullptr;
    g_sram_size = 0;
    snes_free(g_snes);
  }
  Snes* snes = snes_init(g_ram);
  if (!snes) return nullptr;
  if (!snes_loadRom(snes, rom, uint32_t(length))) {
    snes_free(snes);
    return nullptr;
  }
  g_snes = snes;
  g_ppu = snes->ppu;
  g_sram = snes->cart->ram;
  g_sram_size = snes->cart->ram ? snes->cart->ram_size : 0;
  cpu_state_init(&g_cpu, g_ram);
  interp_bridge_install_machine_hooks();
  RtlReset(1);
  return snes;
#endif
}

uint8_t* SnesRomPtr(uint32_t address) { return RomPtr(address); }

void SnesEnterNativeMode() {
  if (!g_snes || !g_snes->cpu) return;
  Cpu* cpu = g_snes->cpu;
  cpu->e = 0;
  cpu->m = 0;
  cpu->xf = 0;
  cpu->i = 1;
  cpu->d = 0;
  cpu->sp = 0x01FF;
  cpu->dp = 0x0000;
}

uint8_t* IndirPtrDB(uint8_t dp, uint16_t index) {
  uint16_t pointer = uint16_t(g_ram[dp] | g_ram[dp + 1] << 8);
  uint32_t bank = g_snes && g_snes->cpu ? g_snes->cpu->db : 0;
  // The sum is linear, so the index can carry into the next bank: bank $7E, pointer $FFF0 and
  // index $20 give $7F0010, which is g_ram + $10010. Without a machine the bank counts as 0.
  uint32_t address = ((bank << 16) + pointer + index) & 0xFFFFFF;
  if (address >= 0x7E0000 && address <= 0x7FFFFF) return g_ram + (address & 0x1FFFF);
  // Banks $00-$3F and $80-$BF have bit 22 clear; their first 8 KB mirror the start of work RAM.
  if (!(address & 0x400000) && (address & 0xFFFF) < 0x2000) return g_ram + (address & 0x1FFF);
  return RomPtr(address);
}

// A null hook is passed on and reported as success. When the opcode byte lies outside the loaded
// image there is no image offset to mark, so the interpreter-only request is made instead.
int snes_program_sources_require_hook(uint32_t pc, PreOpcodeHookFn hook, const char* reason) {
  pc &= 0xFFFFFF;
  interp_bridge_set_pre_opcode_hook(pc, hook);
  if (!hook) return 1;
  Cart* cart = g_snes ? g_snes->cart : nullptr;
  const uint8_t* byte = cart && cart->rom ? cart_getRomPtr(cart, uint8_t(pc >> 16), uint16_t(pc)) : nullptr;
  if (byte && byte >= cart->rom && byte < cart->rom + cart->rom_image_size)
    return snes_program_sources_require_interpreter(uint32_t(byte - cart->rom), reason);
  return snes_program_sources_interpreter_only("interpreter callback has no mapped image footprint");
}
