// Mod points that generated program modules declare in the game's code and
// mods switch on at run time: hooks (native functions run in place of guest
// code at declared sites, continuing at one of their declared targets) and
// operand overrides (a 16-bit immediate replaced without patching the ROM).
// Both work in native code (which calls snes_mod_hook_invoke and
// snes_mod_operand_lookup) and in interpreted code (pre-opcode hooks and the
// interpreter's operand callback). Main thread only.
#pragma once
#include <cstdint>

struct CpuState;

// Returns the 24-bit guest address to continue at (low 24 bits), or 0 to let
// the guest code at the site run.
using RiruDurHookFn = uint32_t (*)(CpuState* cpu, uint32_t address);

// One declared hook, read-only here.
struct RiruDurHook {
  RiruDurHookFn function;
  const char* name;
  uint32_t sites[4];  // 24-bit guest addresses
  uint32_t site_count;  // only the first four count
  const uint16_t* targets;  // addresses within a site's bank
  uint32_t target_count;
  uint32_t armed_index;  // into the program's armed flags
};

// 1 when registered (or already), 0 for null arguments or past 16 programs.
// `armed` is the program's own: one byte per flag, non-zero armed.
int snes_mod_hook_register_program(const RiruDurHook* hooks, uint32_t count, uint8_t* armed);
// Arms or disarms every hook listing the address as a site; 1 when any does.
int snes_mod_hook_arm(uint32_t address, int armed);
void snes_mod_hook_disarm_all();
// Disarms and forgets every program and the breaches reported: the registry
// of a new process.
void snes_mod_hook_forget_programs();
int snes_mod_hook_is_armed(uint32_t address);
uint32_t snes_mod_hook_count();
// Hooks in program order; null past the end.
const RiruDurHook* snes_mod_hook_at(uint32_t index);
// Runs the hook and holds it to its contract (M, X, E, S and PB unchanged, a
// declared target in a site's bank); the address to continue at, or 0.
uint32_t snes_mod_hook_invoke(CpuState* cpu, const RiruDurHook* hook, uint32_t address);
// The interpreter's pre-opcode callback of armed hooks.
void mod_hook_interp(CpuState* cpu, uint32_t address);

// Active overrides; generated code may test it before a lookup.
extern uint32_t g_snes_mod_operand_active;

// Declares sites by the ROM offset of the instruction the queries name and
// installs the interpreter's operand callback. Sites are never removed.
bool snes_mod_operand_register_sites(const uint32_t* rom_offsets, uint32_t count);
// True when the address maps to a declared site, which then holds `value`.
bool snes_mod_operand_set(uint32_t address, uint16_t value);
void snes_mod_operand_clear(uint32_t address);
void snes_mod_operand_clear_all();
bool snes_mod_operand_get(uint32_t address, uint16_t* value);
// The active override at the address, else `stock`.
uint16_t snes_mod_operand_lookup(uint32_t address, uint16_t stock);
uint32_t snes_mod_operand_active_count();
// The interpreter's operand callback: 1 with the value when an override is active.
int interp_override(uint32_t address, uint16_t* value);
