// Interpreter bridge bus callbacks: every interpreted bus access goes through
// the CPU bus of translated code while its exact timing is recorded (for access
// leads and DMA/HDMA edges), the APU is brought up to time around port
// accesses, and reads are classified so that the run core can tell a guest that
// makes progress from one that spins.
#pragma once
#include <cstdint>

#include "runtime/bridge/bridge_state.h"
#include "runtime/machine/cart.h"
#include "runtime/state/guest_call.h"
#include "runtime/machine/reg_bus.h"
#include "runtime/machine/snes.h"

struct Interp816;
struct SnesDmaEdge;

struct BridgeCycle {
  uint16_t end;  // master clocks from the instruction start to the end of this cycle
  uint8_t speed;
  uint8_t is_read;
};

struct BridgeLastInsn {
  uint8_t valid;
  uint64_t start;
  uint32_t pc;
  uint32_t count;
  BridgeCycle cycles[24];
  // The fast run core leaves the cycles as a log (bridge_last_insn_settle):
  // the one of its two log buffers the instruction was logged in.
  uint8_t lazy;
  const uint8_t* log;
};

constexpr int kBridgeCycleRecords = 24;

// Bus timing of the current instruction; its clocks and accesses so far are
// in g_bridge.cleared.rb.
extern int s_interp_idle_master;
extern BridgeCycle s_cycles[kBridgeCycleRecords];
extern uint32_t s_ncycles;
extern uint16_t s_access_adr;
extern int s_access_lead_lo;
extern int s_access_lead_hi;
extern int s_access_idle;
extern int s_access_speed_lo;
extern int s_access_speed_hi;
extern BridgeLastInsn s_last_insn;
// The fast run core's record of the instruction in flight: one byte per
// cycle, its speed and (bit 7) whether it read; the cycle records' ends are
// the running sums of the speeds. Two buffers take turns: the last
// instruction keeps its own and the next one logs into the other (copying
// the bytes just stored one by one would stall on the load).
extern uint8_t s_cycle_log_buffers[2][kBridgeCycleRecords];
extern uint8_t* s_cycle_log;
// Hands the log of the instruction just run to s_last_insn.
inline void bridge_cycle_log_keep() {
  s_last_insn.log = s_cycle_log;
  s_cycle_log = s_cycle_log == s_cycle_log_buffers[0] ? s_cycle_log_buffers[1] : s_cycle_log_buffers[0];
}
// Fills s_last_insn.cycles from its log when the fast run core left one.
void bridge_last_insn_settle();
extern Interp816* s_interp_running;

// Resets the per-instruction timing and switches it on (the run core calls it
// before each instruction); `end` switches it off after the instruction.
inline void bridge_bus_timing_begin() {
  BridgeRbState& rb = g_bridge.cleared.rb;
  rb.bus_timing_active = 1;
  rb.bus_master = 0;
  rb.bus_cycles = 0;
  s_interp_idle_master = 0;
  s_ncycles = 0;
  s_last_insn.valid = 0;
  s_access_adr = 0;
}
inline void bridge_bus_timing_end() { g_bridge.cleared.rb.bus_timing_active = 0; }

// Interpreter callbacks; `user` is the CpuState.
uint8_t bridge_bus_read(void* user, uint32_t address);
// The read for every address that is not plain ROM of a plain board.
uint8_t bridge_bus_read_other(CpuState* cpu, uint32_t address);
// The read for every address that is neither plain ROM nor low work RAM.
uint8_t bridge_bus_read_full(CpuState* cpu, uint32_t address);
void bridge_bus_write(void* user, uint32_t address, uint8_t value);
bool bridge_bus_read_word(void* user, uint32_t address, uint32_t address2, uint16_t* out);
bool bridge_bus_write_word(void* user, uint32_t address, uint32_t address2, uint16_t value, bool rmw);
void bridge_idle(void* user);

// Master clocks from the start of the current instruction to its access of
// `address`, or `fallback` when no timed access matches.
int interp_bridge_access_lead(uint32_t address, int fallback);
bool bridge_dma_edge(uint16_t address, SnesDmaEdge* edge);
bool bridge_hdma_edge(uint64_t clock, uint64_t* aligned_start, uint32_t* period);
uint32_t bridge_second_cycle_speed(uint32_t pc);
void interp_bridge_reset_dynamic_cache();

// Idle replay support.
uint64_t idle_beam_event(Snes* snes);
bool bridge_idle_replay_allowed(const Interp816* interpreter, int n);

// A continuous read's value against the one remembered for its address.
inline void bridge_note_dynamic(uint32_t address, uint8_t value) {
  BridgeRbState& rb = g_bridge.cleared.rb;
  BridgeDynamicValue& e = rb.dynamic_values[((address >> 16) ^ (address >> 8) ^ address) & 63];
  if (e.valid && e.address == address && e.value == value) return;
  e = BridgeDynamicValue{address, value, 1};
  ++rb.dynamic_progress_epoch;
}

// Timing of one byte access while an instruction runs.
inline void bridge_time_byte(uint32_t address, uint32_t speed, uint8_t is_read) {
  BridgeRbState& rb = g_bridge.cleared.rb;
  if (!rb.bus_timing_active) {
    s_access_adr = 0;
    return;
  }
  ++rb.bus_cycles;
  rb.bus_master += speed;
  if (s_ncycles < kBridgeCycleRecords)
    s_cycles[s_ncycles] =
        BridgeCycle{(uint16_t)(rb.bus_master + (uint64_t)s_interp_idle_master), (uint8_t)speed, is_read};
  ++s_ncycles;
  s_access_adr = (uint16_t)address;
  s_access_lead_lo = (int)(rb.bus_master - speed) + 2;
  s_access_lead_hi = (int)rb.bus_master + 2;
  s_access_idle = s_interp_idle_master;
  s_access_speed_lo = (int)speed;
  s_access_speed_hi = 0;
}

// The bus read, inline for the run core's own fetches. Plain ROM of a plain
// board is neither volatile nor continuous and holds no port; the
// instruction stream mostly comes from there.
inline uint8_t bridge_bus_read_inline(CpuState* cpu, uint32_t address) {
  Cart* cart = g_snes ? g_snes->cart : nullptr;
  if (cart && (cart->type == kCartLoRom || cart->type == kCartHiRom)) {
    const uint8_t bank = (uint8_t)(address >> 16);
    const uint16_t off = (uint16_t)address;
    if (const uint8_t* page = cart->rom_pages[(uint32_t)bank << 3 | off >> 13]) {
      bridge_time_byte(address, (bank & 0x80) && g_memsel ? 6 : 8, 1);
      const uint8_t value = page[off & 0x1FFF];
      cpu->open_bus = value;
      cart->cpu_bus_address = (uint32_t)bank << 16 | off;
      return value;
    }
  }
  return bridge_bus_read_other(cpu, address);
}
