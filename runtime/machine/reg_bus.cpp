/*
 * Routes guest register accesses by address to the PPU, the APU ports, the DMA unit, the S-CPU
 * registers or a cartridge chip. WriteReg and ReadRegOpenBus first settle the refresh charge, then
 * bring the machine clock or the coprocessor up to the access where the target depends on time.
 * Word accesses become two byte accesses whose order and timing depend on the port. The B-bus
 * functions reach the PPU, the APU ports and the auto-incrementing work-RAM port, and the APU side
 * works under the APU lock. The ROM pointer functions turn guest addresses into host pointers, and
 * set g_fail when an address has nothing behind it.
 */
#include "runtime/machine/reg_bus.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/apu/apu.h"
#include "audio/apu/apu_bridge.h"
#include "audio/audio_trace.h"
#include "audio/msu1.h"
#include "chips/cx4/cx4.h"
#include "chips/sa1/sa1.h"
#include "chips/sdd1/sdd1.h"
#include "runtime/debug_hooks.h"
#include "audio/audio_lock.h"
#include "ppu/ppu.h"
#include "runtime/machine/beam.h"
#include "runtime/bridge/bridge_bus.h"
#include "runtime/machine/cart.h"
#include "runtime/machine/cpu_bus.h"
#include "runtime/machine/cpu_regs.h"
#include "runtime/machine/dma.h"
#include "runtime/state/guest_call.h"
#include "runtime/cpu/interp816.h"
#include "runtime/machine/joypad.h"
#include "runtime/machine/snes.h"
#include "runtime/service_hooks.h"

// Returning true swallows the write. WriteReg asks the filter only outside a guest scope; bytes
// arriving through snes_writeBBus go straight to RtlApuWrite and do not pass it.
static RtlApuWriteFilter s_apu_write_filter = nullptr;

void rtl_set_apu_write_filter(RtlApuWriteFilter filter) { s_apu_write_filter = filter; }

uint8_t g_memsel = 0;
bool g_fail = false;

static uint64_t s_catchup_calls = 0;
static uint64_t s_catchup_cycles_total = 0;

// Unset, empty and exactly "0" mean off; other text, "00" included, means on.
static bool env_on_not_zero(const char* name) {
  const char* v = getenv(name);
  return v && *v && strcmp(v, "0") != 0;
}
// The static local reads the environment on the first call only, so a later change of the variable
// has no effect. The two switches below work the same way, but there mere presence is enough.
static bool offrails_stderr_on() {
  static const bool on = env_on_not_zero("VARLUNE_OFFRAILS_STDERR");
  return on;
}
static bool ppu_read_log_on() {
  static const bool on = getenv("VARLUNE_PPU_READ_LOG") != nullptr;
  return on;
}
static bool port_log_on() {
  static const bool on = getenv("VARLUNE_PORT_LOG") != nullptr;
  return on;
}

static inline Cart* machine_cart() { return g_snes ? g_snes->cart : nullptr; }
static inline uint8_t cart_type() { return g_snes && g_snes->cart ? g_snes->cart->type : uint8_t(kCartNone); }

static inline bool sa1_register(uint16_t address) {
  return (address >= 0x2200 && address < 0x2400) || (address >= 0x3000 && address < 0x3800);
}

// A lead of -1 means the instruction's access was not timed, and the plain CPU clock is returned.
// Otherwise the access lies lead + extra clocks ahead, plus the refresh stall for that span: a
// lead of 12 with 4 extra gives clock + 16 + stall.
uint64_t reg_bus_access_clock(uint16_t address, uint32_t extra) {
  uint64_t clock = g_cpu.master_clock;
  int lead = interp_bridge_access_lead(address, -1);
  if (lead != -1) {
    uint32_t ahead = uint32_t(lead) + extra;
    clock += ahead + snes_refresh_stall(g_snes, g_cpu.master_clock, ahead);
  }
  return clock;
}

// Brings the SA-1 up to the moment of an access inside the current instruction.
static void sync_sa1_for_access(uint16_t address, uint32_t write_extra) {
  // Hybrid timing syncs to the CPU's clock as it stands; otherwise the SA-1 runs up to the
  // access's own moment. Writes pass 4 extra clocks, reads 0.
  uint64_t clock = sa1_timing_is_hybrid() ? g_cpu.master_clock : reg_bus_access_clock(address, write_extra);
  cart_sync_coprocessors(machine_cart(), clock);
  // An I-RAM access holds that memory against the SA-1 until the S-CPU's
  // bus goes elsewhere.
  if (address >= 0x3000) sa1_cpu_own_access(machine_cart()->sa1, address, clock, 6);
}

static void sync_coprocessors_now() { cart_sync_coprocessors(machine_cart(), g_cpu.master_clock); }

static inline void before_access() {
  // Accesses made inside a guest scope must not cost machine time, so they skip the refresh
  // charge.
  if (!g_snes || RtlGuestScopeActive()) return;
  // Nothing ran since the last charge: the run loop charged just before.
  if (g_cpu.master_clock == g_refresh_charged_upto && g_refresh_charged_upto != 0) return;
  snes_refresh_charge_inline(snes_refresh_at_beam());
}

// ---------------------------------------------------------------------------
// Bytes

void WriteReg(uint16_t address, uint8_t value) {
  // The refresh charge can move the CPU clock, so it has to come before the sync that copies this
  // clock into the machine. An address that no branch below claims is dropped silently, such as
  // $2200 on a cartridge without an SA-1.
  before_access();
  if (g_snes) snes_sync_master_clock(g_snes, g_cpu.master_clock);
  uint8_t type = cart_type();
  if (type == kCartSa1 && sa1_register(address)) {
    sync_sa1_for_access(address, 4);
    cart_write(machine_cart(), 0, address, value);
  } else if (address >= 0x2000 && address <= 0x2007) {
    if (!RtlGuestScopeActive() && msu1_enabled()) msu1_write(address, value);
  } else if (type == kCartSuperFx && address >= 0x3000 && address < 0x3300) {
    sync_coprocessors_now();
    cart_write(machine_cart(), 0, address, value);
  } else if (address >= 0x2140 && address < 0x2180) {
    // In a guest scope the filter is not consulted, and RtlApuWrite then discards the byte itself.
    if (RtlGuestScopeActive() || !s_apu_write_filter || !s_apu_write_filter(address, value)) RtlApuWrite(address, value);
  } else if (address >= 0x2100 && address < 0x2140) {
    ppu_write(g_ppu, uint8_t(address), value);
  } else if (address >= 0x2180 && address < 0x2184) {
    if (g_snes) snes_writeBBus(g_snes, uint8_t(address), value);
  } else if (address == 0x4016) {
    // Interpreted and translated code strobe the pads through here.
    if (g_snes) joypad_write_strobe(g_snes, value);
  } else if (address >= 0x4200 && address < 0x4220) {
    // These two registers are also mirrored in globals outside the machine record; the write still
    // goes on to the register itself. The mirrors are set even when there is no machine.
    if (address == 0x420D) g_memsel = value & 1;
    if (address == 0x420C) g_varlune_last_hdmaen = value;
    ostrel_write_internal_reg(address, value);
  } else if (address >= 0x4300 && address < 0x4380) {
    if (g_snes) {
      dma_write(g_snes->dma, address, value);
      // The S-DD1 keeps its own copy of the channel registers for CPU reads.
      if (type == kCartSdd1) sdd1_dma_channel_write(g_snes->cart->sdd1, address, value);
    }
  } else if (type == kCartSdd1 && address >= 0x4800 && address <= 0x4807) {
    sync_coprocessors_now();
    cart_write(machine_cart(), 0, address, value);
  }
}

// Returns open_bus for an address that nothing answers, and for machine registers while no machine
// exists. Unlike WriteReg, it syncs the machine clock only for the S-CPU and PPU ranges.
uint8_t ReadRegOpenBus(uint16_t address, uint8_t open_bus) {
  before_access();
  // The S-CPU's own registers first: status polling loops read them most.
  if (address == 0x4016 || address == 0x4017 || (address >= 0x4200 && address < 0x4220)) {
    if (!g_snes) return open_bus;
    snes_sync_master_clock(g_snes, g_cpu.master_clock);
    return snes_readRegOpenBus(g_snes, address, open_bus);
  }
  if (g_snes && address >= 0x2100 && address < 0x2140) snes_sync_master_clock(g_snes, g_cpu.master_clock);
  uint8_t type = cart_type();
  if (type == kCartSa1 && sa1_register(address)) {
    sync_sa1_for_access(address, 0);
    return sa1_cpu_read(g_snes->cart->sa1, 0, address, open_bus);
  }
  if (address >= 0x2000 && address <= 0x2007) {
    return (!RtlGuestScopeActive() && msu1_enabled()) ? msu1_read(address) : open_bus;
  }
  if (type == kCartSuperFx && address >= 0x3000 && address < 0x3300) {
    sync_coprocessors_now();
    return cart_read(machine_cart(), 0, address);
  }
  if (address >= 0x2140 && address < 0x2180) return g_snes ? snes_readBBus(g_snes, uint8_t(address)) : open_bus;
  if (address >= 0x2100 && address < 0x2140) {
    uint8_t reg = uint8_t(address);
    // The PPU read is carried out even for a register that does not drive the bus, so its effects
    // inside the PPU still happen; only the returned byte is replaced by open_bus.
    uint8_t value = ppu_read(g_ppu, reg);
    uint8_t result = ppu_reg_drives_bus(reg) ? value : open_bus;
    if (ppu_read_log_on()) {
      fprintf(stderr, "[ppur] %04X %02X %llu\n", address, result, (unsigned long long)g_cpu.master_clock);
    }
    return result;
  }
  if (address == 0x2180) return g_snes ? snes_readBBus(g_snes, 0x80) : open_bus;
  if (address >= 0x4300 && address < 0x4380) return g_snes ? dma_read(g_snes->dma, address) : open_bus;
  if (type == kCartSdd1 && address >= 0x4800 && address <= 0x4807) {
    sync_coprocessors_now();
    return cart_read(machine_cart(), 0, address);
  }
  return open_bus;
}

// Does not store the result in g_cpu.open_bus; ReadRegWord does that for its high byte.
uint8_t ReadReg(uint16_t address) { return ReadRegOpenBus(address, g_cpu.open_bus); }

// ---------------------------------------------------------------------------
// Words

void WriteRegWord(uint16_t address, uint16_t value) {
  uint8_t lo = uint8_t(value), hi = uint8_t(value >> 8);
  // The two VRAM data halves go straight to the PPU, low byte first. Each has its own refresh
  // charge and clock sync, so the second write sees the time of its own moment.
  if (address == 0x2118) {
    for (int i = 0; i < 2; ++i) {
      before_access();
      if (g_snes) snes_sync_master_clock(g_snes, g_cpu.master_clock);
      ppu_write(g_ppu, uint8_t(0x18 + i), i ? hi : lo);
    }
    return;
  }
  if (address >= 0x2140 && address < 0x2180) {
    // With the master-clock APU the bytes go out in bus order, low port first. Otherwise the high
    // port is written first, so the low byte lands when its partner is already in place: $BBAA to
    // $2140 puts $BB in $2141, then $AA in $2140.
    if (rtl_apu_master_clock()) {
      WriteReg(address, lo);
      // Places the second byte one access time of this region later. It must go back to 0
      // afterwards, or following APU accesses would be shifted too.
      s_apu_access_after = int32_t(cpu_region_speed(address));
      WriteReg(uint16_t(address + 1), hi);
      s_apu_access_after = 0;
    } else {
      WriteReg(uint16_t(address + 1), hi);
      WriteReg(address, lo);
    }
    return;
  }
  WriteReg(address, lo);
  WriteReg(uint16_t(address + 1), hi);
}

// The mask folds the mirrors onto four ports, so $2145 reads port 1. Without an APU the result is
// 0.
static uint8_t apu_out_port(unsigned port) {
  return g_snes && g_snes->apu ? g_snes->apu->out_ports[port & 3] : 0;
}

uint16_t ReadRegWord(uint16_t address) {
  uint8_t lo, hi;
  if (address >= 0x2140 && address < 0x2180) {
    uint16_t next = uint16_t(address + 1);
    // One lock spans both ports, so no other holder can move the APU between the two bytes. Only
    // the master-clock APU is synced again for the second port; otherwise both bytes come from the
    // same APU moment.
    RtlApuLock();
    rtl_sync_apu_for_access_locked(address);
    lo = apu_out_port(address);
    if (rtl_apu_master_clock()) rtl_sync_apu_for_access_locked(next);
    hi = apu_out_port(next);
    RtlApuUnlock();
    if (!RtlGuestScopeActive()) {
      lo = rtl_apu_port_observers_read(address, lo);
      hi = rtl_apu_port_observers_read(next, hi);
    }
    rtl_port_log_cpu(address, 'R', lo);
    rtl_port_log_cpu(next, 'R', hi);
  } else {
    lo = ReadRegOpenBus(address, g_cpu.open_bus);
    // The low byte was last on the bus, so it is the open-bus value for the high read. With $5A on
    // the bus, a word read of the unclaimed $2184 gives $5A5A.
    hi = ReadRegOpenBus(uint16_t(address + 1), lo);
  }
  g_cpu.open_bus = hi;
  return uint16_t(hi << 8 | lo);
}

// Neither charges refresh nor syncs the clock; WriteReg has done both before it calls here.
void ostrel_write_internal_reg(uint16_t address, uint8_t value) {
  if (g_snes) snes_writeReg(g_snes, address, value);
}
uint8_t ostrel_read_internal_reg(uint16_t address) { return g_snes ? snes_readReg(g_snes, address) : 0; }

// ---------------------------------------------------------------------------
// APU ports

void RtlApuWrite(uint16_t address, uint8_t value) {
  if (RtlGuestScopeActive()) return;
  // An observer may consume the write here, in which case the APU never sees it and nothing is
  // logged.
  if (rtl_apu_port_observers_filter(address, value)) return;
  RtlApuLock();
  rtl_apu_port_write_locked(address, value);
  // Logged after the write and still under the lock, so the APU cycle in the line belongs to this
  // write.
  rtl_port_log_cpu(address, 'W', value);
  RtlApuUnlock();
}

// The caller must hold the APU lock. The sync takes the port address from s_apu_access_adr, which
// is put back afterwards so that an enclosing access keeps its own.
void rtl_sync_apu_for_access_locked(uint16_t address) {
  uint16_t saved = s_apu_access_adr;
  s_apu_access_adr = address;
  rtl_sync_apu_to_cpu_locked();
  s_apu_access_adr = saved;
}

void rtl_port_log_cpu(uint16_t address, char kind, uint8_t value) {
  // The mask passes only the base ports: $2143 is logged, its mirror $2147 is not.
  if (!port_log_on() || (address & 0x3C)) return;
  const Apu* apu = g_snes ? g_snes->apu : nullptr;
  unsigned long long apu_cycle = 0;
  if (apu) {
    // When the APU follows a timeline, a read is stamped with the cycle the APU was run to and a
    // write with the cycle it was applied at. Otherwise the raw SPC cycle count serves for both.
    if (rtl_apu_master_clock() || rtl_apu_frame_timeline_active()) {
      apu_cycle = kind == 'R' ? apu->run_target : apu->last_apply;
    } else {
      apu_cycle = apu->spc_cycles;
    }
  }
  fprintf(stderr, "[pl] C%c %02X %llu %llu %u\n", kind, value, (unsigned long long)g_cpu.master_clock, apu_cycle,
          unsigned(address & 3));
}

// ---------------------------------------------------------------------------
// B bus

uint8_t snes_readBBus(Snes* snes, uint8_t a) {
  if (a < 0x40) {
    uint8_t value = ppu_read(g_ppu, a);
    return ppu_reg_drives_bus(a) ? value : rtl_cpu_open_bus();
  }
  if (a < 0x80) {
    // Rebuilds the CPU-side address from the B-bus byte, so $41 becomes $2141 for the sync, the
    // observers and the log.
    uint16_t port_address = uint16_t(0x2100 | a);
    RtlApuLock();
    rtl_sync_apu_for_access_locked(port_address);
    uint8_t value = apu_out_port(a);
    if (!RtlGuestScopeActive()) value = rtl_apu_port_observers_read(port_address, value);
    rtl_port_log_cpu(port_address, 'R', value);
    audio_trace_on_cpu_port_read(a & 3, value);
    RtlApuUnlock();
    return value;
  }
  if (a == 0x80) {
    uint32_t at = snes->wram_port_addr & 0x1FFFF;
    uint8_t value = snes->wram[at];
    // The port address steps after each access and wraps within 17 bits: after $1FFFF comes
    // $00000.
    snes->wram_port_addr = (at + 1) & 0x1FFFF;
    return value;
  }
  // Reached for the work-RAM address registers $81-$83 and for everything above them.
  return 0;
}

void snes_writeBBus(Snes* snes, uint8_t a, uint8_t value) {
  if (a < 0x40) {
    ppu_write(g_ppu, a, value);
  } else if (a < 0x80) {
    RtlApuWrite(uint16_t(0x2100 | a), value);
  } else if (a == 0x80) {
    uint32_t at = snes->wram_port_addr & 0x1FFFF;
    uint8_t old = snes->wram[at];
    snes->wram[at] = value;
    // Both hooks run after the store but before the address steps, so they see the offset just
    // written.
    if (s_wram_write_log_hook) s_wram_write_log_hook(at, value, "wmdata");
    debug_on_wram_write_byte(at, old, value);
    snes->wram_port_addr = (at + 1) & 0x1FFFF;
  } else if (a == 0x81) {
    // The three address registers each replace their own bits and keep the rest. Writing $34, $12
    // and $01 to $81, $82 and $83 gives $11234; of the last byte only bit 0 counts.
    snes->wram_port_addr = (snes->wram_port_addr & 0x1FF00) | value;
  } else if (a == 0x82) {
    snes->wram_port_addr = (snes->wram_port_addr & 0x100FF) | uint32_t(value) << 8;
  } else if (a == 0x83) {
    snes->wram_port_addr = (snes->wram_port_addr & 0x0FFFF) | uint32_t(value & 1) << 16;
  }
}

// ---------------------------------------------------------------------------
// Guest-clock APU catch-up

void snes_catchupApu(Snes* snes) {
  // The master-clock APU is driven elsewhere, so debt gathered for this path is discarded rather
  // than run a second time.
  if (rtl_apu_master_clock()) {
    snes->apu_catchup_debt = 0;
    return;
  }
  // Bounds the work of one call; cycles above the cap are lost. A debt of 10250.7 runs 10000 and
  // leaves 0, while 2.75 runs 2 and carries 0.75 to the next call.
  if (snes->apu_catchup_debt > 10000.0) snes->apu_catchup_debt = 10000.0;
  int64_t n = snes->apu_catchup_debt > 0 ? int64_t(snes->apu_catchup_debt) : 0;
  // Marks the audio trace events of this run with producer 1; it must return to 0 before other
  // code runs the APU.
  audio_trace_set_producer(1);
  apu_runCycles(snes->apu, uint32_t(n));
  audio_trace_set_producer(0);
  snes->apu_catchup_debt -= double(n);
  if (snes->apu_catchup_debt < 0) snes->apu_catchup_debt = 0;
  ++s_catchup_calls;
  s_catchup_cycles_total += uint64_t(n);
}

// Either pointer may be null when the caller wants only the other total.
void snes_catchup_stats(uint64_t* calls, uint64_t* cycles) {
  if (calls) *calls = s_catchup_calls;
  if (cycles) *cycles = s_catchup_cycles_total;
}

// ---------------------------------------------------------------------------
// ROM pointers

// Stands in for the ROM image when there is none, so the caller can still read.
static uint8_t s_no_rom[kCartRomGuardTail];

// Never returns null. Cx4 RAM at $6000-$7FFF in banks $00-$3F and $80-$BF is tried first, then the
// cartridge mapping. If both fail, the result is the start of the ROM or the blank buffer, which
// has no relation to the address asked for, so callers have to look at g_fail.
uint8_t* RomPtr(uint32_t address24) {
  Cart* cart = machine_cart();
  uint8_t bank = uint8_t(address24 >> 16);
  uint16_t address = uint16_t(address24);
  if (cart && cart->type == kCartCx4 && !(bank & 0x40) && address >= 0x6000 && address < 0x8000) {
    if (uint8_t* p = cx4_ram_ptr(cart->cx4, address)) return p;
  }
  if (uint8_t* p = cart_getRomPtr(cart, bank, address)) return p;
  // The flag is sticky, so only the failure that raises it is printed, not those that follow.
  if (!g_fail) {
    if (offrails_stderr_on()) {
      fprintf(stderr, "[off-rails-romptr] addr=$%06X PB=$%02X DB=$%02X S=$%04X func=%s interp=$%06X\n",
              address24 & 0xFFFFFF, g_cpu.PB, g_cpu.DB, g_cpu.S, g_last_ostrel_func ? g_last_ostrel_func : "<none>",
              g_interp816_cur_pc);
    }
    g_fail = true;
  }
  return cart && cart->rom ? cart->rom : s_no_rom;
}

uint8_t* IndirPtr_Slow(LongPtr pointer, uint32_t offset) {
  // The offset carries into the bank, as in a 24-bit pointer: $7E:FFFF plus 1 is $7F:0000.
  uint32_t a = ((uint32_t(pointer.bank) << 16 | pointer.addr) + offset) & 0xFFFFFF;
  uint8_t bank = uint8_t(a >> 16);
  // Bank $7E has bit 16 clear and $7F has it set, so the mask yields the work-RAM offset directly:
  // $7F:0010 becomes $10010. The next test handles the 8 KB mirror at the bottom of the system
  // banks.
  if (bank == 0x7E || bank == 0x7F) return g_ram + (a & 0x1FFFF);
  if (!(bank & 0x40) && (a & 0xFFFF) < 0x2000) return g_ram + (a & 0x1FFF);
  return RomPtr(a);
}

// Uses memmove, so the two ranges may overlap.
void MemCpy(void* destination, const void* source, size_t length) { memmove(destination, source, length); }

int Unreachable() {
  printf("Unreachable!\n");
  g_ram[0x1FFFF] = 1;
  return 0;
}
