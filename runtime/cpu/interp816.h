// 65816 interpreter: one processor's registers, reaching memory only through
// its owner's callbacks (the S-CPU bridge and the SA-1 each own instances).
#pragma once
#include <cstdint>

#include "runtime/state/state_stream.h"

using Interp816Read8 = uint8_t (*)(void* user, uint32_t address);
using Interp816Write8 = void (*)(void* user, uint32_t address, uint8_t value);
// Optional word accessors: return false to have the interpreter fall back to bytes.
using Interp816Read16 = bool (*)(void* user, uint32_t address, uint32_t address_high, uint16_t* out);
using Interp816Write16 = bool (*)(void* user, uint32_t address, uint32_t address_high, uint16_t value,
                                  bool read_modify_write);
using Interp816Idle = void (*)(void* user);
// Mod operand override: asked with the 24-bit address of an instruction's opcode;
// a non-zero low byte of the result means `*value` holds the replacement operand.
using Interp816OperandOverride = int (*)(uint32_t instruction_address, uint16_t* value);

struct Interp816 {
  void* user_data;
  Interp816Read8 read8;
  Interp816Write8 write8;
  Interp816Read16 read16;
  Interp816Write16 write16;
  Interp816Idle idle;
  // Register block: persisted as these 28 bytes, in this order.
  uint16_t A, X, Y, S, PC, D;
  uint8_t PB, DB;
  uint8_t c, z, v, n, i, d, x, m, e;
  uint8_t irq_pending;
  uint8_t nmi_pending;
  uint8_t waiting;
  uint8_t stopped;
  uint8_t brk_report;
  // End of the register block.
  uint8_t cycles;
};

constexpr unsigned kInterp816RegisterBlockSize = 28;

// 24-bit address of the opcode executed by the most recent step of any object.
extern uint32_t g_interp816_cur_pc;

Interp816* interp816_init(void* user_data, Interp816Read8 read8, Interp816Write8 write8);
void interp816_free(Interp816* p);
uint16_t interp816_reset(Interp816* p);
uint8_t interp816_read(Interp816* p, uint32_t address);
void interp816_set_idle_handler(Interp816* p, Interp816Idle fn);
void interp816_set_brk_hook_enabled(Interp816* p, bool on);
void interp816_set_operand_override(Interp816OperandOverride fn);
void interp816_saveload(Interp816* p, RtlStateStream* stream);

// One step: an interrupt entry, a halted cycle or one instruction; returns its cycles.
unsigned interp816_runOpcode(Interp816* p);

uint8_t interp816_getFlags(const Interp816* p);
void interp816_setFlags(Interp816* p, uint8_t flags);

// Accounting of interpreted work, process-wide. Domain 0 is the S-CPU, 1 the SA-1.
void interp816_account(unsigned domain, uint64_t cycles);
uint64_t interp816_domain_cycles(unsigned domain);
uint64_t interp816_domain_insns(unsigned domain);
uint64_t interp816_insns_total();
uint64_t interp816_cycles_total();
uint64_t interp816_page_cycles(uint32_t page);
uint64_t interp816_page_insns(uint32_t page);
uint32_t interp816_page_count();

// Diagnostic dumps on standard error; both clear what they print.
void interp816_perf_dump();
void interp816_opcode_hist_dump();

uint64_t varlune_host_now_ns();
