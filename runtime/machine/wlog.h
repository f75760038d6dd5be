// Debugging write logger of the CPU bus: per guest-call scopes of writes
// (VARLUNE_WLOG) and a watch over a work-RAM address range with an optional
// halt at a chosen write (VARLUNE_WLOG_ADDR, VARLUNE_WLOG_ADDR_HALT).
#pragma once
#include <cstdint>
#include <cstdio>

struct CpuState;

// Non-zero while some write may have to be logged (and before the first write,
// which reads the switches): the bus tests it before calling in.
extern uint8_t g_wlog_gate;

// Writes `count` entries of the interpreter's recent history; installed by the
// interpreter, called before a halt exits.
using WlogHistoryDumpHook = void (*)(FILE* out, int count);
void wlog_set_history_dump_hook(WlogHistoryDumpHook hook);

bool wlog_scope_available();
void wlog_scope_enter(const char* tag);
void wlog_scope_exit();
void wlog_addr_note_via(uint8_t bank, uint16_t address, uint16_t value, int size, const char* via);
void wlog_addr_note_direct(uint32_t offset, uint8_t value, const char* via);
void wlog_addr_lazy();

// A byte (size 1) or word (size 2) write on the CPU bus.
void wlog_see_write(CpuState* cpu, uint8_t bank, uint16_t address, uint16_t value, int size);
