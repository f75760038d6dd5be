// The runtime interface that the host, the game module and translated code call.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/state/state_stream.h"

struct RtlPresentSurface;

// Read-only record owned by its provider; every callback may be null.
struct SnesGameInfo {
  const char* name;
  void (*spare_hook)();
  void (*run_frame)();
  uint8_t (*draw_ppu_frame)();
  int (*present)(const RtlPresentSurface* surface);
  const char* save_prefix;
  void (*state_save)(RtlStateStream* stream);
  void (*state_load)(RtlStateStream* stream, int version);
  void (*state_loaded)(int version);
  void (*aux_reset_hook)();
  void (*reset)();
  uint32_t coverage_default;
  uint32_t min_state_version;
  size_t (*rollback_bound)();
  size_t (*rollback_save)(uint8_t* buffer, size_t room);
  bool (*rollback_load)(const uint8_t* buffer, size_t length);
  const char* (*state_identity)();
  bool (*state_validate)(const uint8_t* body, size_t length);
  bool (*allow_state_io)();
  bool (*pre_frame)(uint32_t* input);
  void (*post_frame)();
  uint8_t variable_frame;
};

extern const SnesGameInfo* g_rtl_game_info;

struct Snes;
struct CpuState;

// Stores `info` (replacing an earlier record), resolves the execution mode,
// arranges the exit report once, and returns the MSU-1 reset's result.
int RtlRegisterGame(const SnesGameInfo* info);
// The registered name, or "unknown".
const char* rtl_game_title();

// Builds the machine from a ROM image: the machine over the work RAM in
// g_snes, g_ppu and the battery-RAM description set, reset as RtlReset leaves
// it. Null when the image cannot be loaded. The setup build has no translated
// game code and stops here with an explanation.
Snes* SnesInit(const uint8_t* rom, size_t length);
// What SnesInit of the setup build does: explains and ends the process (exit 1).
[[noreturn]] void rtl_setup_build_stop();

uint8_t* SnesRomPtr(uint32_t address);
// Native mode on the hardware model's register record.
void SnesEnterNativeMode();
// Host pointer for a (dp),Y-style access: pointer at work RAM `dp`, data bank
// of the register record, plus `index`.
uint8_t* IndirPtrDB(uint8_t dp, uint16_t index);

using PreOpcodeHookFn = void (*)(CpuState* cpu, uint32_t pc);
// Installs `hook` at `pc` and keeps the image bytes under it interpreted.
int snes_program_sources_require_hook(uint32_t pc, PreOpcodeHookFn hook, const char* reason);

// The process-exit report of where guest work ran.
void rtl_report_execution_at_exit();
