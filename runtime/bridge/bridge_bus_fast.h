// The bridge's bus as an interpreter bus policy (interp816_internal.h), for
// the fast run core: the frequent accesses (plain ROM, work RAM through the
// low mirror and in banks $7E-$7F, idle cycles) inline, with exactly the
// effects of the bridge's callbacks; everything else goes to the callbacks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/debug_hooks.h"
#include "runtime/bridge/bridge_bus.h"
#include "runtime/bridge/bridge_hooks.h"
#include "runtime/cpu/interp816_internal.h"
#include "runtime/force_inline.h"
#include "runtime/machine/cpu_bus.h"
#include "runtime/machine/wlog.h"

#define BRIDGE_FAST_INLINE GORVASH_FORCE_INLINE

// Set when an access left the inline paths (registers, ports, coprocessors,
// a store hook): the run core then takes the beam's full step.
extern bool g_bridge_fast_slow_access;
// The machine's cartridge, and the same when it is a plain LoROM or HiROM
// board (else null), as the fast run core found them at its entry.
extern Cart* g_bridge_fast_cart;
extern Cart* g_bridge_fast_plain_cart;

struct BridgeFastBus {
  static CpuState* cpu_of(Interp816* p) { return static_cast<CpuState*>(p->user_data); }
  static Cart* cart() { return g_bridge_fast_cart; }

  // The timing of one byte access. An interpreted instruction is in flight,
  // so timing is on. The access lead (s_access_*) is only ever asked for by
  // register handlers, which only I/O accesses reach, and those go through
  // the bridge's callbacks, which set it; ROM and work RAM leave it alone.
  BRIDGE_FAST_INLINE static void time(uint32_t speed, uint8_t is_read) {
    BridgeRbState& rb = g_bridge.cleared.rb;
    ++rb.bus_cycles;
    const uint64_t bus = rb.bus_master + speed;
    rb.bus_master = bus;
    log(speed | is_read << 7);
  }

  // The cycle goes to the log (s_cycle_log), not to the records.
  BRIDGE_FAST_INLINE static void log(uint32_t entry) {
    const uint32_t n = s_ncycles;
    if (n < uint32_t(kBridgeCycleRecords)) s_cycle_log[n] = uint8_t(entry);
    s_ncycles = n + 1;
  }

  // After the bridge's own callbacks: the cycles they recorded go to the log.
  BRIDGE_FAST_INLINE static void log_records_from(uint32_t n) {
    for (; n < s_ncycles && n < uint32_t(kBridgeCycleRecords); ++n)
      s_cycle_log[n] = uint8_t(s_cycles[n].speed | s_cycles[n].is_read << 7);
  }

  BRIDGE_FAST_INLINE static uint32_t rom_speed(uint8_t bank) { return (bank & 0x80) && g_memsel ? 6 : 8; }

  // The effects of reading `value` from plain ROM at `a`.
  BRIDGE_FAST_INLINE static void rom_read(CpuState* cpu, Cart* c, uint32_t a, uint8_t value) {
    time(rom_speed(uint8_t(a >> 16)), 1);
    cpu->open_bus = value;
    c->cpu_bus_address = a & 0xFFFFFF;
  }

  // Work RAM through the low mirror: continuous, never volatile.
  BRIDGE_FAST_INLINE static uint8_t low_read(CpuState* cpu, Cart* c, uint32_t a) {
    time(8, 1);
    ++g_bridge.cleared.rb.continuous_read_epoch;
    if (!s_idle_poll_now) ++g_bridge.cleared.idle_live_epoch;
    const uint8_t value = cpu->ram[a & 0x1FFF];
    cpu->open_bus = value;
    if (c) c->cpu_bus_address = a & 0xFFFFFF;
    bridge_note_dynamic(a & 0xFFFFFF, value);
    return value;
  }

  // Banks $7E-$7F (not on an S-DD1 board): neither continuous nor volatile.
  BRIDGE_FAST_INLINE static uint8_t high_read(CpuState* cpu, Cart* c, uint32_t a) {
    time(8, 1);
    const uint8_t value = cpu->ram[a & 0x1FFFF];
    cpu->open_bus = value;
    if (c) c->cpu_bus_address = a & 0xFFFFFF;
    return value;
  }

  BRIDGE_FAST_INLINE static bool high_ram(const Cart* c, uint8_t bank) {
    return (bank & 0xFE) == 0x7E && !(c && c->type == kCartSdd1);
  }

  BRIDGE_FAST_INLINE static uint8_t read8(Interp816* p, uint32_t a) {
    CpuState* cpu = cpu_of(p);
    Cart* c = cart();
    const uint8_t bank = uint8_t(a >> 16);
    const uint16_t off = uint16_t(a);
    if (!(bank & 0x40) && off < 0x2000) return low_read(cpu, c, a);
    if (Cart* plain = g_bridge_fast_plain_cart) {
      if (const uint8_t* page = plain->rom_pages[(a & 0xFFFFFF) >> 13]) {  // bank << 3 | off >> 13
        const uint8_t value = page[off & 0x1FFF];
        rom_read(cpu, plain, a, value);
        return value;
      }
    }
    if (high_ram(c, bank)) return high_read(cpu, c, a);
    g_bridge_fast_slow_access = true;
    const uint32_t n = s_ncycles;
    const uint8_t value = bridge_bus_read_full(cpu, a);
    log_records_from(n);
    return value;
  }

  // The opcode fetch of an instruction whose opcode the run core already
  // peeked from plain ROM.
  BRIDGE_FAST_INLINE static void fetched(Interp816* p, uint32_t a, uint8_t value) {
    rom_read(cpu_of(p), g_bridge_fast_plain_cart, a, value);
  }

  // A byte of plain ROM without any bus effect; false for any other address.
  BRIDGE_FAST_INLINE static bool peek(uint32_t a, uint8_t* out) {
    const Cart* plain = g_bridge_fast_plain_cart;
    if (!plain) return false;
    const uint8_t* page = plain->rom_pages[(a & 0xFFFFFF) >> 13];  // bank << 3 | offset >> 13
    if (!page) return false;
    *out = page[a & 0x1FFF];
    return true;
  }

  // A store to work RAM at `offset`, as cpu_write8 makes it.
  BRIDGE_FAST_INLINE static void store_wram(CpuState* cpu, uint8_t bank, uint16_t off, uint32_t offset, uint8_t value) {
    if (g_wlog_gate) wlog_see_write(cpu, bank, off, value, 1);
    if (Cart* c = cart()) c->cpu_bus_address = uint32_t(bank) << 16 | off;
    cpu->open_bus = value;
    const uint8_t old = cpu->ram[offset];
    cpu->ram[offset] = value;
    if (g_cpu_stage_window_store_hook && offset >= 0x1E72 && offset <= 0x1E79) {
      g_bridge_fast_slow_access = true;
      const uint32_t n = s_ncycles;
      g_cpu_stage_window_store_hook(offset, g_interp816_cur_pc);
      log_records_from(n);
    }
    debug_on_wram_write_byte(offset, old, value);
  }

  BRIDGE_FAST_INLINE static void write8(Interp816* p, uint32_t a, uint8_t value) {
    CpuState* cpu = cpu_of(p);
    const uint8_t bank = uint8_t(a >> 16);
    const uint16_t off = uint16_t(a);
    if (!(bank & 0x40) && off < 0x2000) return low_write(cpu, a, value);
    // Banks $7E-$7F; the register-write report also covers these offsets.
    if ((bank & 0xFE) == 0x7E && (off < 0x2100 || off > 0x43FF)) return high_write(cpu, a, value);
    g_bridge_fast_slow_access = true;
    const uint32_t n = s_ncycles;
    bridge_bus_write(cpu, a, value);
    log_records_from(n);
  }

  // Words: the bridge takes them whole only in the I/O range of a system
  // bank; work RAM is two byte accesses in a row, done here in one go.
  BRIDGE_FAST_INLINE static bool read16(Interp816* p, uint32_t lo, uint32_t hi, uint16_t* v) {
    const uint8_t bank = uint8_t(lo >> 16);
    const uint16_t off = uint16_t(lo);
    if (hi == lo + 1) {
      if (!(bank & 0x40) && off < 0x1FFF) {
        CpuState* cpu = cpu_of(p);
        Cart* c = cart();
        const uint8_t l = low_read(cpu, c, lo);
        *v = uint16_t(l | low_read(cpu, c, hi) << 8);
        return true;
      }
      if (off != 0xFFFF && high_ram(cart(), bank)) {
        CpuState* cpu = cpu_of(p);
        Cart* c = cart();
        const uint8_t l = high_read(cpu, c, lo);
        *v = uint16_t(l | high_read(cpu, c, hi) << 8);
        return true;
      }
    }
    if ((bank & 0x40) || off < 0x2000 || off > 0x5FFE) return false;
    g_bridge_fast_slow_access = true;
    const uint32_t n = s_ncycles;
    const bool done = bridge_bus_read_word(p->user_data, lo, hi, v);
    log_records_from(n);
    return done;
  }

  BRIDGE_FAST_INLINE static void low_write(CpuState* cpu, uint32_t a, uint8_t value) {
    time(8, 0);
    ++g_bridge.cleared.rb.write_epoch;
    store_wram(cpu, uint8_t(a >> 16), uint16_t(a), a & 0x1FFF, value);
  }

  BRIDGE_FAST_INLINE static void high_write(CpuState* cpu, uint32_t a, uint8_t value) {
    time(8, 0);
    ++g_bridge.cleared.rb.write_epoch;
    store_wram(cpu, uint8_t(a >> 16), uint16_t(a), a & 0x1FFFF, value);
  }

  BRIDGE_FAST_INLINE static bool write16(Interp816* p, uint32_t lo, uint32_t hi, uint16_t v, bool rmw) {
    const uint8_t bank = uint8_t(lo >> 16);
    const uint16_t off = uint16_t(lo);
    if (hi == lo + 1) {
      // A read-modify-write stores the high byte first.
      if (!(bank & 0x40) && off < 0x1FFF) {
        CpuState* cpu = cpu_of(p);
        if (rmw) {
          low_write(cpu, hi, uint8_t(v >> 8));
          low_write(cpu, lo, uint8_t(v));
        } else {
          low_write(cpu, lo, uint8_t(v));
          low_write(cpu, hi, uint8_t(v >> 8));
        }
        return true;
      }
      // The register-write report also covers these offsets of banks $7E-$7F.
      if ((bank & 0xFE) == 0x7E && off != 0xFFFF && (off < 0x20FF || off > 0x43FF)) {
        CpuState* cpu = cpu_of(p);
        if (rmw) {
          high_write(cpu, hi, uint8_t(v >> 8));
          high_write(cpu, lo, uint8_t(v));
        } else {
          high_write(cpu, lo, uint8_t(v));
          high_write(cpu, hi, uint8_t(v >> 8));
        }
        return true;
      }
    }
    if (rmw || (bank & 0x40) || off < 0x2000 || off > 0x5FFE) return false;
    g_bridge_fast_slow_access = true;
    const uint32_t n = s_ncycles;
    const bool done = bridge_bus_write_word(p->user_data, lo, hi, v, rmw);
    log_records_from(n);
    return done;
  }

  BRIDGE_FAST_INLINE static void idle(Interp816*) {
    s_interp_idle_master += 6;
    log(6);
  }
};

#undef BRIDGE_FAST_INLINE
