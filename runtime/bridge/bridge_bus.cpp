/*
 * Carries the interpreter's memory accesses to the CPU bus and keeps their timing. An access first
 * adds its clocks and bumps the epoch counters, then calls bridge_apu_flush if it touches an APU
 * port, and only then reads or writes; a port write is followed by an APU sync. The s_access_*
 * values describe the latest timed access for the DMA edge, and the cycles of the last instruction
 * serve the HDMA edge. The shared counters live in g_bridge.cleared.
 */
#include "runtime/bridge/bridge_bus.h"

#include <cstdio>
#include <cstdlib>

#include "audio/audio_lock.h"
#include "audio/apu/apu_bridge.h"
#include "runtime/machine/beam.h"
#include "runtime/bridge/bridge_hooks.h"
#include "runtime/bridge/bridge_sched.h"
#include "runtime/machine/cart.h"
#include "runtime/machine/cpu_bus.h"
#include "runtime/machine/cpu_regs.h"
#include "runtime/machine/dma.h"
#include "runtime/state/guest_call.h"
#include "runtime/machine/reg_bus.h"
#include "runtime/cpu/interp816.h"
#include "runtime/machine/snes.h"

// Clocks of idle cycles, kept apart from bus_master. A cycle's time stamp is the sum of the two.
int s_interp_idle_master = 0;
BridgeCycle s_cycles[kBridgeCycleRecords];
// Goes on counting when s_cycles is full, so it can exceed kBridgeCycleRecords and must be clamped
// before it is used as a bound.
uint32_t s_ncycles = 0;
// 0 means that no timed access is on record; the lead and edge queries then give no answer of
// their own.
uint16_t s_access_adr = 0;
int s_access_lead_lo = 0;
int s_access_lead_hi = 0;
int s_access_idle = 0;
int s_access_speed_lo = 0;
// Nonzero only for a word access; bridge_dma_edge uses it to tell a word from a byte.
int s_access_speed_hi = 0;
BridgeLastInsn s_last_insn;
uint8_t s_cycle_log_buffers[2][kBridgeCycleRecords];
uint8_t* s_cycle_log = s_cycle_log_buffers[0];
Interp816* s_interp_running = nullptr;
bool g_bridge_fast_slow_access = false;
Cart* g_bridge_fast_cart = nullptr;
Cart* g_bridge_fast_plain_cart = nullptr;

namespace {

constexpr uint32_t kApuPortDiagWrites = 131072;
constexpr uint32_t kApuPortDiagReads = 256;

// Switches read once; -1 = not read yet.
int s_regwrite_diag = -1;
int s_apu_port_diag = -1;
uint32_t s_apu_port_writes_reported = 0;
uint32_t s_apu_port_reads_reported = 0;
// No 16-bit value equals -1, so the first read is reported.
int s_apu_port_last_read = -1;

inline bool env_set_cached(int& cache, const char* name) {
  // Only the presence of the variable counts: setting it to 0 also turns the switch on. Later
  // changes are not noticed.
  if (cache < 0) cache = getenv(name) ? 1 : 0;
  return cache != 0;
}

// Bit 6 clear means banks 00-3F and 80-BF, where the registers and the low work RAM mirror appear.
inline bool system_bank(uint8_t bank) { return !(bank & 0x40); }
inline bool apu_port(uint8_t bank, uint16_t off) { return system_bank(bank) && off >= 0x2140 && off <= 0x217F; }

inline bool cart_is_sdd1() { return g_snes && g_snes->cart && g_snes->cart->type == kCartSdd1; }

// Selects the reads that advance continuous_read_epoch and whose values go to bridge_note_dynamic.
// Outside the system banks that is every read with an S-DD1 cart and none with any other.
inline bool continuous_read(uint8_t bank, uint16_t off) {
  if (!system_bank(bank)) return cart_is_sdd1();
  return off < 0x2000 || (off >= 0x2134 && off <= 0x217F) || (off >= 0x3000 && off <= 0x32FF) || off == 0x4016 ||
         off == 0x4017 || off == 0x4212;
}

// Selects the reads that advance volatile_read_epoch. 7E:0000 and 00:1000 are not volatile,
// 00:2140 is, and 00:8000 is only when the cart has no ROM pointer for it.
inline bool volatile_read(uint8_t bank, uint16_t off) {
  if (bank == 0x7E || bank == 0x7F) return false;
  if (system_bank(bank) && off < 0x8000) return off >= 0x2000;
  Cart* cart = g_snes ? g_snes->cart : nullptr;
  if (!cart) return true;
  // Tested before the ROM lookup, so these banks count as volatile even where a ROM pointer
  // exists.
  if (cart->type == kCartSdd1 && bank >= 0xC0) return true;
  return cart_getRomPtr(cart, bank, off) == nullptr;
}

// Stamps the end of a cycle, so callers must add its clocks first. The stamp keeps only the low 16
// bits.
inline void record_cycle(uint32_t speed, uint8_t is_read) {
  if (s_ncycles < kBridgeCycleRecords)
    s_cycles[s_ncycles] = BridgeCycle{(uint16_t)(g_bridge.cleared.rb.bus_master + (uint64_t)s_interp_idle_master),
                                      (uint8_t)speed, is_read};
  ++s_ncycles;
}

inline void time_byte(uint32_t address, uint32_t v, uint8_t is_read) { bridge_time_byte(address, v, is_read); }

inline void time_word(uint32_t address, uint32_t u, uint32_t w, uint8_t is_read) {
  BridgeRbState& rb = g_bridge.cleared.rb;
  if (!rb.bus_timing_active) {
    // Forgets the previous access, so the lead and edge queries cannot answer from old numbers.
    s_access_adr = 0;
    return;
  }
  rb.bus_cycles += 2;
  rb.bus_master += u;
  record_cycle(u, is_read);
  rb.bus_master += w;
  record_cycle(w, is_read);
  s_access_adr = (uint16_t)address;
  // The clock at which each of the two cycles began, plus 2. With bus_master at 16 and two cycles
  // of 6, the leads are 18 and 24.
  s_access_lead_lo = (int)(rb.bus_master - u - w) + 2;
  s_access_lead_hi = (int)(rb.bus_master - w) + 2;
  s_access_idle = s_interp_idle_master;
  s_access_speed_lo = (int)u;
  s_access_speed_hi = (int)w;
}

// Called after the write has been made, so the APU catches up with the new port value in place.
// The sync needs the APU lock held.
void apu_sync_after_port_write() {
  if (!g_snes || !g_snes->apu) return;
  RtlApuLock();
  rtl_sync_apu_to_cpu_locked();
  RtlApuUnlock();
}

inline uint32_t interp_pc(const Interp816* p) { return (uint32_t)p->PB << 16 | p->PC; }

}  // namespace



// Every other read: timing, classification for the epochs, APU ports.
__attribute__((noinline)) uint8_t bridge_bus_read_full(CpuState* cpu, uint32_t address) {
  uint8_t bank = (uint8_t)(address >> 16);
  uint16_t off = (uint16_t)address;
  time_byte(address, cpu_region_speed(address & 0xFFFFFF), 1);
  uint8_t value = 0;
  // Plain ROM is tried first, and only where ROM can appear. A hit is not volatile and needs no
  // cpu_read8.
  bool answered = (!system_bank(bank) || off >= 0x8000) && cpu_read8_plain_rom(cpu, bank, off, &value);
  if (!answered && volatile_read(bank, off)) ++g_bridge.cleared.volatile_read_epoch;
  bool continuous = continuous_read(bank, off);
  if (continuous) {
    ++g_bridge.cleared.rb.continuous_read_epoch;
    // A read made while s_idle_poll_now is set does not count as live.
    if (!s_idle_poll_now) ++g_bridge.cleared.idle_live_epoch;
  }
  // Must come after the access is timed and before the port is read.
  if (apu_port(bank, off)) bridge_apu_flush(cpu);
  if (!answered) value = cpu_read8(cpu, bank, off);
  if (continuous) bridge_note_dynamic(address & 0xFFFFFF, value);
  return value;
}

__attribute__((noinline)) uint8_t bridge_bus_read_other(CpuState* cpu, uint32_t address) {
  // Work RAM through the low mirror: never volatile, always continuous.
  const uint16_t off = (uint16_t)address;
  // Bit 22 of the address is bit 6 of the bank, so this is the system_bank test.
  if (!(address & 0x400000) && off < 0x2000) {
    time_byte(address, 8, 1);
    ++g_bridge.cleared.rb.continuous_read_epoch;
    if (!s_idle_poll_now) ++g_bridge.cleared.idle_live_epoch;
    const uint8_t value = cpu->ram[off];
    // This path bypasses cpu_read8, so the open bus value and the cart's bus address are updated
    // by hand.
    cpu->open_bus = value;
    if (Cart* cart = g_snes ? g_snes->cart : nullptr) cart->cpu_bus_address = address & 0xFFFFFF;
    bridge_note_dynamic(address & 0xFFFFFF, value);
    return value;
  }
  return bridge_bus_read_full(cpu, address);
}

uint8_t bridge_bus_read(void* user, uint32_t address) {
  return bridge_bus_read_inline(static_cast<CpuState*>(user), address);
}

// `user` must be the CpuState. The steps run in order: time the access, flush the APU for a port,
// write, then sync.
void bridge_bus_write(void* user, uint32_t address, uint8_t value) {
  CpuState* cpu = static_cast<CpuState*>(user);
  uint8_t bank = (uint8_t)(address >> 16);
  uint16_t off = (uint16_t)address;
  // Work RAM through the low mirror: no register, no port.
  if (!(bank & 0x40) && off < 0x2000) {
    time_byte(address, 8, 0);
    ++g_bridge.cleared.rb.write_epoch;
    cpu_write8(cpu, bank, off, value);
    return;
  }
  bool regwrite_diag = env_set_cached(s_regwrite_diag, "VARLUNE_REGWRITE_DIAG") && off >= 0x2100 && off <= 0x43FF;
  // One line before the write and one after, so whatever the write itself prints falls between
  // them.
  if (regwrite_diag) fprintf(stderr, "[regwrite] -> $%04X = %02X\n", off, value);
  time_byte(address, cpu_region_speed(address & 0xFFFFFF), 0);
  ++g_bridge.cleared.rb.write_epoch;
  bool port = apu_port(bank, off);
  if (port) {
    if (env_set_cached(s_apu_port_diag, "VARLUNE_APU_PORT_DIAG") && s_apu_port_writes_reported < kApuPortDiagWrites) {
      ++s_apu_port_writes_reported;
      fprintf(stderr, "[apu_port] write $%04X=%02X master=%llu\n", off & 0x217F, value,
              (unsigned long long)cpu->master_clock);
    }
    bridge_apu_flush(cpu);
  }
  cpu_write8(cpu, bank, off, value);
  if (port) apu_sync_after_port_write();
  if (regwrite_diag) fprintf(stderr, "[regwrite]    $%04X done\n", off);
}

bool bridge_bus_read_word(void* user, uint32_t address, uint32_t address2, uint16_t* out) {
  CpuState* cpu = static_cast<CpuState*>(user);
  uint8_t bank = (uint8_t)(address >> 16);
  uint16_t off = (uint16_t)address;
  // Refusing comes before any timing or access, so the caller can still do the two bytes one by
  // one. The upper bound 0x5FFE keeps the second byte at or below 0x5FFF.
  if (address2 != address + 1 || !system_bank(bank) || off < 0x2000 || off > 0x5FFE) return false;
  time_word(address, cpu_region_speed(address & 0xFFFFFF), cpu_region_speed(address2 & 0xFFFFFF), 1);
  // Unconditional, because volatile_read is true for every system-bank offset in this range.
  ++g_bridge.cleared.volatile_read_epoch;
  bool continuous = continuous_read(bank, off) || continuous_read(bank, (uint16_t)(off + 1));
  if (continuous) ++g_bridge.cleared.rb.continuous_read_epoch;
  if (apu_port(bank, off) || apu_port(bank, (uint16_t)(off + 1))) bridge_apu_flush(cpu);
  uint16_t value = cpu_read16(cpu, bank, off);
  *out = value;
  // Reports only values that differ from the last one reported, so a loop polling the port does
  // not use up the allowance.
  if (off == 0x2140 && env_set_cached(s_apu_port_diag, "VARLUNE_APU_PORT_DIAG") && value != s_apu_port_last_read &&
      s_apu_port_reads_reported < kApuPortDiagReads) {
    ++s_apu_port_reads_reported;
    s_apu_port_last_read = value;
    fprintf(stderr, "[apu_port] read $2140=%04X pc-master=%llu pending=%llu\n", value,
            (unsigned long long)cpu->master_clock, (unsigned long long)g_bridge.cleared.rb.apu_pending_master);
  }
  if (continuous) {
    bridge_note_dynamic(address & 0xFFFFFF, (uint8_t)value);
    bridge_note_dynamic(address2 & 0xFFFFFF, (uint8_t)(value >> 8));
  }
  return true;
}

bool bridge_bus_write_word(void* user, uint32_t address, uint32_t address2, uint16_t value, bool rmw) {
  CpuState* cpu = static_cast<CpuState*>(user);
  uint8_t bank = (uint8_t)(address >> 16);
  uint16_t off = (uint16_t)address;
  // As for word reads, a refusal has no side effects; a write with `rmw` set is refused too.
  if (rmw || address2 != address + 1 || !system_bank(bank) || off < 0x2000 || off > 0x5FFE) return false;
  time_word(address, cpu_region_speed(address & 0xFFFFFF), cpu_region_speed(address2 & 0xFFFFFF), 0);
  ++g_bridge.cleared.rb.write_epoch;
  // Either byte is enough: a word written to 0x213F reaches port 0x2140 with its high byte.
  bool port = apu_port(bank, off) || apu_port(bank, (uint16_t)(off + 1));
  if (port) {
    if (env_set_cached(s_apu_port_diag, "VARLUNE_APU_PORT_DIAG") && s_apu_port_writes_reported < kApuPortDiagWrites) {
      ++s_apu_port_writes_reported;
      fprintf(stderr, "[apu_port] writew $%04X=%04X master=%llu\n", off, value,
              (unsigned long long)cpu->master_clock);
    }
    bridge_apu_flush(cpu);
  }
  cpu_write16(cpu, bank, off, value);
  if (port) apu_sync_after_port_write();
  return true;
}

void bridge_idle(void* user) {
  if (!g_bridge.cleared.rb.bus_timing_active) return;
  // An idle cycle takes 6 clocks. They go here and not into bus_master, but the recorded stamp
  // includes them.
  s_interp_idle_master += 6;
  record_cycle(6, 0);
}

// Compares only the low 16 bits, so the bank does not matter. Any address other than the two bytes
// of the latest access gets the fallback.
int interp_bridge_access_lead(uint32_t address, int fallback) {
  if (!g_bridge.cleared.rb.bus_timing_active || !s_access_adr) return fallback;
  uint16_t low = (uint16_t)address;
  if (low == s_access_adr) return s_access_lead_lo;
  if (low == (uint16_t)(s_access_adr + 1)) return s_access_lead_hi;
  return fallback;
}

// Fills the edge from the access that triggered the DMA: lead_a is the clock at which that cycle
// ends, lead_b the length of the next cycle, and period the length of the one after. False leaves
// the edge untouched.
bool bridge_dma_edge(uint16_t address, SnesDmaEdge* edge) {
  if (!s_interp_running || !g_bridge.cleared.rb.bus_timing_active || !s_access_adr || !edge) return false;
  uint32_t next = interp_pc(s_interp_running);
  if (address == s_access_adr) {
    // The -2 takes back the 2 built into the lead. With a start at 16, a speed of 6 and no idle
    // clocks, 18 + 6 + 0 - 2 = 22.
    edge->lead_a = s_access_lead_lo + s_access_speed_lo + s_access_idle - 2;
    if (s_access_speed_hi) {
      // For a word, the next cycle is its second byte, followed by the opcode fetch at PC. For a
      // single byte, the fetch comes next.
      edge->lead_b = s_access_speed_hi;
      edge->period = (int)cpu_region_speed(next);
    } else {
      edge->lead_b = (int)cpu_region_speed(next);
      edge->period = (int)bridge_second_cycle_speed(next);
    }
    return true;
  }
  // Without the speed test, the address after a single-byte access would match as well.
  if (address == (uint16_t)(s_access_adr + 1) && s_access_speed_hi) {
    edge->lead_a = s_access_idle + s_access_speed_hi + s_access_lead_hi - 2;
    edge->lead_b = (int)cpu_region_speed(next);
    edge->period = (int)bridge_second_cycle_speed(next);
    return true;
  }
  return false;
}

// Unpacks the packed log of the last instruction into cycles with running end times, and only when
// someone asks. Clearing `lazy` makes a second call do nothing.
void bridge_last_insn_settle() {
  if (!s_last_insn.lazy) return;
  s_last_insn.lazy = 0;
  const uint32_t count = s_last_insn.count < kBridgeCycleRecords ? s_last_insn.count : kBridgeCycleRecords;
  uint32_t end = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // Bit 7 marks a read and the low 7 bits hold the clocks. The entries 0x88 and 0x06 become a
    // read ending at 8 and a non-read ending at 14.
    const uint8_t entry = s_last_insn.log[i];
    end += entry & 0x7F;
    s_last_insn.cycles[i] = BridgeCycle{uint16_t(end), uint8_t(entry & 0x7F), uint8_t(entry >> 7)};
  }
}

// Finds the first cycle of the last instruction that reaches `clock` and reports the end of the
// cycle after it. With start 1000, three reads of 8, 6 and 8 clocks, no refresh and clock 1010,
// the second cycle reaches it at 1000 + 14 - 4, so the aligned start is 1022.
bool bridge_hdma_edge(uint64_t clock, uint64_t* aligned_start, uint32_t* period) {
  if (!s_last_insn.valid || !g_snes || clock <= s_last_insn.start) return false;
  bridge_last_insn_settle();
  const uint64_t start = s_last_insn.start;
  const uint32_t pc = s_last_insn.pc;
  const uint32_t count = s_last_insn.count < kBridgeCycleRecords ? s_last_insn.count : kBridgeCycleRecords;
  // UINT64_MAX means no refresh, as no point gets that far.
  const uint64_t refresh = snes_refresh_at_beam() ? snes_next_refresh(g_snes, start - 1) : UINT64_MAX;
  uint64_t shift = 0;
  // A point at or after the refresh start moves 40 clocks later, once.
  auto reaches = [&](uint64_t point) {
    if (shift == 0 && point >= refresh) {
      point += 40;
      shift = 40;
    }
    return point >= clock;
  };
  uint32_t i = 0;
  for (; i < count; ++i) {
    const BridgeCycle& c = s_last_insn.cycles[i];
    // A read of 5 clocks or more already counts 4 clocks before its end. This test must run first,
    // because it may set the shift that the next line adds.
    if (c.is_read && c.speed >= 5 && reaches(start + shift + c.end - 4)) break;
    if (reaches(start + shift + c.end)) break;
  }
  // The clock lies beyond the whole instruction, so there is nothing to align to.
  if (i == count) return false;
  // After the last recorded cycle comes the opcode fetch at pc, so its speed stands in for the
  // missing entry.
  uint64_t at = i + 1 < count ? start + shift + s_last_insn.cycles[i + 1].end
                              : start + shift + s_last_insn.cycles[i].end + cpu_region_speed(pc);
  // The refresh starts after the matching point but no later than the aligned start. Testing shift
  // keeps the 40 clocks from being added twice.
  if (shift == 0 && refresh <= at) at += 40;
  uint32_t p;
  // The length of the cycle after the aligned start: a recorded one, then the opcode fetch at pc,
  // then that instruction's second cycle.
  if (i + 2 < count)
    p = s_last_insn.cycles[i + 2].speed;
  else if (i + 2 == count)
    p = cpu_region_speed(pc);
  else
    p = bridge_second_cycle_speed(pc);
  if (aligned_start) *aligned_start = at;
  if (period) *period = p;
  return true;
}

// Looks at the opcode directly in work RAM or ROM, so the peek causes no bus access and no timing.
uint32_t bridge_second_cycle_speed(uint32_t pc) {
  uint8_t bank = (uint8_t)(pc >> 16);
  uint16_t off = (uint16_t)pc;
  const uint8_t* byte = nullptr;
  if (g_snes) {
    if (bank == 0x7E || bank == 0x7F || (system_bank(bank) && off < 0x2000)) {
      // Bank 7F is the upper 64 KiB of work RAM. Bank 7E and the low mirror use the offset as it
      // stands.
      if (g_snes->wram) byte = g_snes->wram + (bank == 0x7F ? 0x10000u + off : (uint32_t)off);
    } else if (g_snes->cart) {
      byte = cart_getRomPtr(g_snes->cart, bank, off);
    }
  }
  if (byte) {
    uint8_t op = *byte;
    // These opcodes spend their second cycle internally, at 6 clocks. 0xEA (NOP) matches the
    // middle test, since 0xEA & 0x0D is 0x08; 0xA9 (LDA immediate) matches none and fetches its
    // operand.
    if ((op & 0xDF) == 0x40 || (op & 0x0D) == 0x08 || (op & 0x0F) == 0x0B) return 6;
  }
  // Also taken when the opcode cannot be seen. The offset wraps within the bank, so FFFF is
  // followed by 0000.
  return cpu_region_speed((uint32_t)bank << 16 | (uint16_t)(off + 1));
}

void interp_bridge_reset_dynamic_cache() {
  BridgeCleared& cleared = g_bridge.cleared;
  for (BridgeDynamicValue& e : cleared.rb.dynamic_values) e = BridgeDynamicValue{};
  cleared.rb.continuous_read_epoch = 0;
  cleared.idle_live_epoch = 0;
  cleared.rb.dynamic_progress_epoch = 0;
  cleared.volatile_read_epoch = 0;
  cleared.rb.write_epoch = 0;
}

// Returns the earlier of the next beam stall and one clock past the next timer IRQ. With an IRQ at
// 500 the answer is 501, unless the stall comes sooner. `t` is read only when the IRQ query
// succeeded.
uint64_t idle_beam_event(Snes* snes) {
  uint64_t stall = snes_next_beam_stall(snes);
  uint64_t t;
  if ((snes->h_irq_enabled || snes->v_irq_enabled == 1) && snes_next_irq_master(snes, snes->master_clock, &t))
    return t + 1 < stall ? t + 1 : stall;
  return stall;
}

// Refuses a replay wherever something besides the loop itself could change what it sees; `n` must
// be 1 to 32.
bool bridge_idle_replay_allowed(const Interp816* interpreter, int n) {
  if (n < 1 || n > 32 || !g_snes || !interpreter) return false;
  // With the interrupt mask clear, an enabled H or V timer could break into the loop.
  if (!interpreter->i && (g_snes->h_irq_enabled || g_snes->v_irq_enabled)) return false;
  Cart* cart = g_snes->cart;
  // These coprocessors run alongside the CPU and can change memory during the loop.
  if (cart && (cart->superfx || cart->cx4 || cart->sa1)) return false;
  // B-bus 80-83 are the work RAM data and address ports. An HDMA unit spans up to four registers,
  // so one that starts at 7D can still reach 80 and change the RAM the loop reads.
  if (Dma* dma = g_snes->dma) {
    for (const auto& ch : dma->channels)
      if (ch.hdma_enabled == 1 && ch.terminated == 0 && ch.b_address >= 0x7D && ch.b_address <= 0x83) return false;
  }
  return true;
}
