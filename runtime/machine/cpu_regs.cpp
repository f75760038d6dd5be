/*
 * Implements the CPU's own registers ($4016, $4017 and $4200-$421F) and a 24-bit bus that routes
 * to them, to work RAM, the B bus, the DMA channels and the cartridge. Much of the behaviour
 * depends on when an access lands, taken as the CPU clock plus a lead from the interpreter bridge.
 * The multiplier and divider catch up lazily when their registers are touched, while a $420B write
 * runs its whole DMA and charges the time before returning. Reads can change state, such as
 * acknowledging an interrupt.
 */
#include "runtime/machine/cpu_regs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "audio/apu/apu_bridge.h"
#include "chips/sdd1/sdd1.h"
#include "runtime/debug_hooks.h"
#include "ppu/ppu.h"
#include "ppu/ppu_ports.h"
#include "ppu/ppu_raster.h"
#include "ppu/ppu_targets.h"
#include "runtime/machine/beam.h"
#include "runtime/bridge/bridge_bus.h"
#include "runtime/machine/cart.h"
#include "runtime/machine/dma.h"
#include "runtime/machine/beam_step.h"
#include "runtime/machine/joypad.h"
#include "runtime/machine/ppudma.h"
#include "runtime/machine/reg_bus.h"
#include "runtime/machine/snes.h"

uint8_t g_varlune_last_hdmaen = 0;
uint64_t g_snes_dma_charged = 0;
SnesDmaEdgeHook g_snes_dma_edge_hook = nullptr;

// --- Switches, read once ---

static int env_on_unless_zero(const char* name, int unset) {
  // A negative `unset` makes an absent variable follow `rtl_apu_master_clock`. Any value that does
  // not begin with 0 turns the switch on.
  const char* v = getenv(name);
  if (!v) return unset < 0 ? rtl_apu_master_clock() : unset;
  return v[0] != '0';
}

static bool reg_trace() {
  static int on = -1;
  if (on < 0) {
    const char* v = getenv("VARLUNE_REG_TRACE");
    on = v && v[0] && v[0] != '0';
  }
  return on;
}

static bool hblank_exact() {
  static int on = -1;
  if (on < 0) on = env_on_unless_zero("VARLUNE_HBLANK_EXACT", -1);
  return on;
}

bool snes_hblank_exact() { return hblank_exact(); }

static bool hvbjoy_exact() {
  static int on = -1;
  if (on < 0) on = env_on_unless_zero("VARLUNE_HVBJOY_EXACT", -1);
  return on;
}

// Overrides for the DMA timing in `dma_trigger`. A `lead` of 0 is a real override, but an
// `end_speed` of 0 is ignored like -1.
struct DmaAlignSwitches {
  int on;
  int lead;       // -1: not used
  int end_speed;  // -1: not used
};

static const DmaAlignSwitches& dma_align() {
  static DmaAlignSwitches sw = {-1, -1, -1};
  if (sw.on < 0) {
    sw.on = env_on_unless_zero("VARLUNE_DMA_ALIGN", 1);
    const char* lead = getenv("VARLUNE_DMA_LEAD");
    const char* speed = getenv("VARLUNE_DMA_END_SPEED");
    sw.lead = lead ? atoi(lead) : -1;
    sw.end_speed = speed ? atoi(speed) : -1;
  }
  return sw;
}

static bool dma_log() {
  static int on = -1;
  if (on < 0) on = getenv("VARLUNE_DMA_LOG") != nullptr;
  return on;
}

// --- Multiply / divide ---

static void alu_run(Snes* s, unsigned n) {
  n = std::min<unsigned>(n, s->alu_steps);
  for (unsigned i = 0; i < n; i++) {
    if (s->alu_mode == kAluMultiply) {
      if (s->rddiv & 1) s->rdmpy += (uint16_t)s->alu_work;
      s->rddiv >>= 1;
      s->alu_work <<= 1;
    } else if (s->alu_mode == kAluDivide) {
      s->rddiv <<= 1;
      s->alu_work >>= 1;
      if (s->alu_work <= s->rdmpy) {
        s->rdmpy -= (uint16_t)s->alu_work;
        s->rddiv |= 1;
      }
    }
  }
  s->alu_steps -= n;
  if (!s->alu_steps) s->alu_mode = kAluIdle;
}

void snes_alu_start(Snes* snes, uint16_t reg, uint8_t mode, uint8_t steps) {
  snes->alu_mode = mode;
  snes->alu_steps = steps;
  int lead = interp_bridge_access_lead(reg, -1);
  // Without a known lead there is no time to count steps from, so the whole operation finishes at
  // once.
  if (lead >= 0) snes->alu_clock = rtl_cpu_master_now() + lead;
  else alu_run(snes, steps);
}

void snes_alu_sync(Snes* snes, uint16_t reg, bool for_write) {
  if (!snes->alu_steps) return;
  int lead = interp_bridge_access_lead(reg, -1);
  uint64_t at = rtl_cpu_master_now() + (lead > 0 ? lead : 0);
  if (lead < 0 || at < snes->alu_clock) {
    alu_run(snes, snes->alu_steps);
    return;
  }
  // One step per 6 clocks; a read sees the step in progress not yet done.
  uint64_t e = at - snes->alu_clock;
  // A read 20 clocks after the start gets 20 / 6 - 1 = 2 steps, a write 3. A multiply therefore
  // reads as complete from clock 54 on.
  uint64_t n = for_write ? e / 6 : (e < 6 ? 0 : e / 6 - 1);
  n = std::min<uint64_t>(n, snes->alu_steps);
  alu_run(snes, (unsigned)n);
  // Moves on by whole steps only, so leftover clocks count towards the next sync.
  snes->alu_clock += 6 * n;
}

// --- Interrupts and timers ---

// A timer write may raise the IRQ at once when its condition starts to hold.
static void irq_after_timer_write(Snes* s, uint16_t address, bool h_on, bool v_on, uint16_t htime, uint16_t vtime) {
  if (s->irq_flag || s_raster_irq_beam_off) return;
  uint64_t t = s->master_clock;
  if (address == 0x4200) {
    // Always a later clock: `beam_h` 100 gives 2 more clocks, and 102 gives 4 rather than 0.
    uint32_t k = (2u - s->beam_h) & 3u;  // to the next h = 2 mod 4
    t += k ? k : 4;
  }
  // Only a change from not met to met raises the IRQ. If the old settings already met the
  // condition at this time, the write adds nothing.
  if (snes_irq_condition(s, h_on, v_on, htime, vtime, t)) return;
  if (!snes_irq_condition(s, s->h_irq_enabled, s->v_irq_enabled, s->htime, s->vtime, t)) return;
  // The $4211 read accepts the flag 10 clocks after this time, hence exactly from `t` on.
  s->irq_raised_clock = t - 10;
  s->irq_flag = 1;
  s->irq_count++;
  s->irq_this_frame = 1;
}

static void write_4200(Snes* s, uint8_t value) {
  if (value & 1) {
    // The time is kept only on a change from off to on, so rewriting $4200 with bit 0 still set
    // does not move it. `read_4212` compares it with the start of the pad read.
    if (!s->autojoy_enabled) s->autojoy_enable_clock = rtl_cpu_master_now() + interp_bridge_access_lead(0x4200, 20);
    s->autojoy_enabled = 1;
  } else {
    s->autojoy_enabled = 0;
    s->autojoy_busy = 0;
  }
  s->h_irq_enabled = (value >> 4) & 1;
  s->v_irq_enabled = (value >> 5) & 1;
  static int traces = 0;
  if (reg_trace() && traces < 20) {
    traces++;
    fprintf(stderr, "[CPU_W] $4200=$%02X (NMI=%d IRQ_h=%d IRQ_v=%d AJR=%d)\n", value, value >> 7, (value >> 4) & 1,
            (value >> 5) & 1, value & 1);
  }
  s->nmi_enabled = value >> 7;
  // Turning both timer enables off also drops an IRQ that is still pending.
  if (!s->h_irq_enabled && !s->v_irq_enabled) s->irq_flag = 0;
}

// --- General-purpose DMA ---

// A DMA started by the last bus cycle of an instruction (a byte write to
// $420B, or the high byte of a word written at $420A): the CPU's clock at
// that write, until the frame driver takes it.
static bool s_final_cycle_dma = false;
static uint64_t s_final_cycle_dma_at = 0;

static bool write_ends_instruction(uint16_t address) {
  if (!g_bridge.cleared.rb.bus_timing_active) return false;
  // A word written at $420B itself fails both tests, since its last cycle falls on $420C.
  return (s_access_adr == address && !s_access_speed_hi) ||
         (s_access_adr == uint16_t(address - 1) && s_access_speed_hi);
}

// Hands over the recorded time once; a second call returns false until another such DMA.
bool snes_take_final_cycle_dma(uint64_t* at) {
  if (!s_final_cycle_dma) return false;
  s_final_cycle_dma = false;
  if (at) *at = s_final_cycle_dma_at;
  return true;
}

static void dma_trigger(Snes* s, uint8_t value) {
  Dma* dma = s->dma;
  static int traces = 0;
  bool trace = reg_trace() && value && traces < 30;
  if (trace) traces++;
  uint64_t body = 0;
  for (int ch = 0; ch < 8 && dma; ch++) {
    if (!(value >> ch & 1)) continue;
    const DmaChannel& c = dma->channels[ch];
    if (trace)
      fprintf(stderr, "[DMA_TRIG] ch%d bAdr=$%02X src=%02X:%04X size=$%04X\n", ch, c.b_address, c.a_bank, c.a_address,
              c.size);
    ppudma_record_dma(ch, c.from_b, c.a_bank, c.a_address, c.b_address, c.size);
    // Eight clocks per byte plus eight per channel, with size 0 standing for 65536 bytes. A size
    // of $0800 costs 2048 * 8 + 8 = 16392.
    body += (c.size ? c.size : 0x10000u) * 8ull + 8;
  }

  uint64_t now = rtl_cpu_master_now();
  s_final_cycle_dma = value && write_ends_instruction(0x420B);
  if (s_final_cycle_dma) s_final_cycle_dma_at = now + uint64_t(interp_bridge_access_lead(0x420B, 0));
  uint64_t lead = 0, charge;
  uint32_t align = 0, tail = 0;
  const DmaAlignSwitches& sw = dma_align();
  if (!sw.on) {
    align = 12;
    charge = body + 12;
  } else if (!value) {
    charge = 0;
  } else {
    SnesDmaEdge edge = {24, 6, 6};
    // Refilled when the hook declines, in case it has already altered the fields.
    if (!g_snes_dma_edge_hook || !g_snes_dma_edge_hook(0x420B, &edge)) edge = {24, 6, 6};
    int64_t lead_clocks = sw.lead >= 0 ? sw.lead : (int64_t)edge.lead_a + edge.lead_b;
    int64_t period = sw.end_speed > 0 ? sw.end_speed : edge.period;
    int64_t start = (int64_t)now + lead_clocks;
    if (s->beam_v == kFieldLines - 1 || s->beam_v == 0) {
      // Keep clear of the field-start HDMA point.
      int64_t f = (int64_t)(s->master_clock - s->beam_h) + (s->beam_v == 0 ? 0 : kLineClocks);
      int64_t i = f + f % 8 + 12;
      int64_t b = edge.lead_b;
      if (start - b - 12 < i && i <= start - b) start += 6;
      else if (start - b < i && i <= start) start += 12;
    }
    // Brings the transfer to a multiple of 8 clocks, 9 to 16 after `start`: 1003 gives 13 and so
    // 1016.
    align = 16 - (uint32_t)(start % 8);
    charge = align + body;
    // Rounds the total up to a multiple of `period`. With 13 + 16392 = 16405 and a period of 6 the
    // tail is 5, making 16410. An exact multiple still gets one full period.
    tail = period > 0 ? (uint32_t)(period - (int64_t)(charge % period)) : 0;
    charge += tail;
    lead = (uint64_t)(start - (int64_t)now);
  }
  if (dma_log())
    fprintf(stderr, "[dma] now=%llu ch=%02X body=%llu charge=%llu\n", (unsigned long long)now, value,
            (unsigned long long)body, (unsigned long long)charge);

  // With HDMA on the beam, time is charged slot by slot as the bytes move. Otherwise the whole
  // charge is spent first and the transfer runs afterwards with no callback, so nothing is charged
  // twice.
  if (value && !s->hdma_beam_off) {
    if (dma) dma_startDma(dma, value, false);
    s_dma_beam = {1, now, lead, 0, 0};
    snes_charge_dma_slot(s, align);
    if (dma) dma_runDmaTimed(dma, snes_charge_dma_slot);
    s_dma_beam.active = 0;
    snes_charge_dma_slot(s, tail);
    return;
  }
  g_snes_dma_charged += charge;
  if (s_master_clock_charge_hook) {
    s_master_clock_charge_hook(s, charge);
  } else if (!s_beam_hold) {
    uint8_t busy = s->sync_busy;
    // Keeps `snes_charge_dma_slot` from starting another sync while the beam is being moved here.
    s->sync_busy = 1;
    for (uint64_t left = charge; left;) {
      uint32_t got = snes_advance_beam(s, (uint32_t)std::min<uint64_t>(left, 0xFFFFFFFFu), true, nullptr);
      s->master_clock += got;
      left -= got;
    }
    s->sync_busy = busy;
  }
  if (dma) {
    dma_startDma(dma, value, false);
    dma_runDmaTimed(dma, nullptr);
  }
}

void snes_charge_dma_slot(Snes* snes, uint32_t clocks) {
  if (!clocks) return;
  // Counted even when the beam is held or a sync is under way and the clock does not move here.
  g_snes_dma_charged += clocks;
  if (s_master_clock_charge_hook) s_master_clock_charge_hook(snes, clocks);
  else if (!s_beam_hold && !snes->sync_busy) snes_sync_master_clock(snes, snes->master_clock + clocks);
}

// --- Status ---

static uint8_t read_4212(Snes* s) {
  // An unpaced read brings no time of its own, so the beam is moved here; a loop polling this
  // register would otherwise see it stand still.
  if (!g_interp_apu_driving && !s->paced_read && !s_beam_hold) snes_advance_beam(s, 64, false, nullptr);
  bool hblank = hblank_exact(), joy = hvbjoy_exact();
  if (hblank || joy) {
    uint64_t now = rtl_cpu_master_now();
    int lead = interp_bridge_access_lead(0x4212, 20);
    uint16_t h, v;
    uint64_t at = snes_beam_after_lead_inline(s, now, lead, &h, &v);
    uint8_t r = 0;
    // The exact test uses the beam position at the moment of the access; the other uses the stored
    // position and a single threshold.
    if (hblank ? (h < 4 || h >= 1096) : s->beam_h >= 1024) r |= 0x40;
    if (v >= kVblankLine) r |= 0x80;
    if (joy) {
      if (s->autojoy_enabled && v >= kVblankLine && v <= kVblankLine + 5) {
        uint64_t line225 = at - h - (uint64_t)(v - kVblankLine) * kLineClocks;
        // The pad read starts on a multiple of 256 clocks, at least 131 after the line begins. For
        // a line start of 1000 this is 1000 + 149 + 131 = 1280. The busy bit shows from 128 clocks
        // earlier, and only if auto-read was enabled before the start.
        uint64_t start = line225 + ((125 - line225) & 255) + 131;
        if (at + 128 >= start && at < start + kAutoJoyBusyClocks && s->autojoy_enable_clock < start) r |= 0x01;
      }
    } else if (s->autojoy_busy) {
      r |= 0x01;
    }
    return r;
  }
  uint8_t r = s->autojoy_busy ? 0x01 : 0;
  if (s->beam_h >= 1024) r |= 0x40;
  if (s->in_vblank || s->beam_v >= kVblankLine) r |= 0x80;
  return r;
}

// --- Register table ---

uint8_t snes_reg_driven_bits(uint16_t address) {
  switch (address) {
    case 0x4016: return 0x03;
    case 0x4017: return 0x1F;
    case 0x4210: return 0x8F;
    case 0x4211: return 0x80;
    case 0x4212: return 0xC1;
    default: return (address >= 0x4213 && address <= 0x421F) ? 0xFF : 0x00;
  }
}

uint8_t snes_readReg(Snes* snes, uint16_t address) {
  switch (address) {
    case 0x4016: return joypad_read_port(snes, 0);
    case 0x4017: return joypad_read_port(snes, 1) | 0x1C;
    case 0x4210: {
      // Either flag sets bit 7. The read clears both, so reading again gives $02 until the next
      // NMI.
      uint8_t r = (!s_rdnmi_beam_off && snes->rdnmi_beam_flag) ? 0x82 : (uint8_t)(snes->nmi_flag << 7 | 0x02);
      snes->rdnmi_beam_flag = 0;
      snes->nmi_flag = 0;
      return r;
    }
    case 0x4211:
      // A read that comes too early returns 0 and leaves the flag set for a later one. A raise
      // time of 0 means no delay applies.
      if (snes->irq_flag && (snes->irq_raised_clock == 0 || rtl_cpu_master_now() >= snes->irq_raised_clock + 10)) {
        snes->irq_flag = 0;
        return 0x80;
      }
      return 0;
    case 0x4212: return read_4212(snes);
    case 0x4213: return joypad_read_iobit();
    case 0x4214:
    case 0x4215:
    case 0x4216:
    case 0x4217: {
      snes_alu_sync(snes, address, false);
      uint16_t word = address < 0x4216 ? snes->rddiv : snes->rdmpy;
      return (uint8_t)(address & 1 ? word >> 8 : word);
    }
    default:
      if (address >= 0x4218 && address <= 0x421F) return joypad_auto_read_reg_addr(snes, address);
      return 0;
  }
}

void snes_writeReg(Snes* snes, uint16_t address, uint8_t value) {
  // The settings before the write, for `irq_after_timer_write`. Cases that end in `break` reach
  // that call; those that return cannot raise an IRQ.
  bool h_on = snes->h_irq_enabled, v_on = snes->v_irq_enabled;
  uint16_t htime = snes->htime, vtime = snes->vtime;
  switch (address) {
    case 0x4016: joypad_write_strobe(snes, value); return;
    case 0x4200: write_4200(snes, value); break;
    case 0x4201:
      // A falling bit 7 latches the counters as a $2137 read does.
      if (!(value & 0x80) && snes->wrio_latch && snes->ppu) ppu_read(snes->ppu, 0x37);
      snes->wrio_latch = value >> 7;
      joypad_write_iobit(snes, value);
      return;
    case 0x4202: snes->wrmpya = value; return;
    case 0x4203:
      snes_alu_sync(snes, address, true);
      snes->rdmpy = 0;
      // While steps remain, the write clears the result register but starts no new run.
      if (snes->alu_steps) return;
      // The eight steps shift the low factor out, leaving `value` in `rddiv`.
      snes->rddiv = (uint16_t)(value << 8 | snes->wrmpya);
      snes->alu_work = value;
      snes_alu_start(snes, address, kAluMultiply, 8);
      return;
    case 0x4204: snes->wrdiv = (snes->wrdiv & 0xFF00) | value; return;
    case 0x4205: snes->wrdiv = (uint16_t)((snes->wrdiv & 0x00FF) | value << 8); return;
    case 0x4206:
      snes_alu_sync(snes, address, true);
      snes->rdmpy = snes->wrdiv;
      if (snes->alu_steps) return;
      // Sixteen places up, because `alu_run` halves the divisor before each comparison and so ends
      // on its true value.
      snes->alu_work = (uint32_t)value << 16;
      snes_alu_start(snes, address, kAluDivide, 16);
      return;
    case 0x4207: snes->htime = (snes->htime & 0x100) | value; break;
    case 0x4208: snes->htime = (uint16_t)((snes->htime & 0xFF) | (value & 1) << 8); break;
    case 0x4209:
      snes->vtime = (snes->vtime & 0x100) | value;
      if (snes->v_irq_enabled && snes->vtime < snes->beam_v && snes->beam_v < kVblankLine) {
        snes->vtime_behind_count++;
        snes->vtime_behind_value = snes->vtime;
        snes->vtime_behind_line = snes->beam_v;
      }
      break;
    case 0x420A: snes->vtime = (uint16_t)((snes->vtime & 0xFF) | (value & 1) << 8); break;
    case 0x420B: dma_trigger(snes, value); return;
    case 0x420C:
      g_varlune_last_hdmaen = value;
      ppu_wlog_note_reg(0x420C, value);
      ppu_rasterRecord(0x420C, snes->beam_v, value);
      if (snes->dma) dma_startDma(snes->dma, value, true);
      return;
    default: return;
  }
  irq_after_timer_write(snes, address, h_on, v_on, htime, vtime);
}

uint8_t snes_readRegOpenBus(Snes* snes, uint16_t address, uint8_t open_bus) {
  // The two that status and pad polling loops read, without the general tables.
  if (address == 0x4212) return (read_4212(snes) & 0xC1) | (open_bus & 0x3E);
  if (address >= 0x4218 && address <= 0x421F) return joypad_auto_read_reg_addr(snes, address);
  // With open bus $42 and an accepted IRQ, $4211 gives $80 | $42 = $C2. A mask of 0 returns the
  // open bus whole.
  uint8_t driven = snes_reg_driven_bits(address);
  return (snes_readReg(snes, address) & driven) | (open_bus & ~driven);
}

uint16_t snes_regOpenBus(uint16_t address, uint16_t value, uint8_t open_bus) {
  uint8_t driven = snes_reg_driven_bits(address);
  return (value & 0xFF00) | (value & driven) | (open_bus & ~driven & 0xFF);
}

// --- 24-bit bus ---

static inline void wram_store(Snes* s, uint32_t offset, uint8_t value, const char* tag) {
  uint8_t old = s->wram[offset];
  s->wram[offset] = value;
  if (s_wram_write_log_hook) s_wram_write_log_hook(offset, value, tag);
  debug_on_wram_write_byte(offset, old, value);
}

// Returns register values without merging open bus, but with the same side effects: reading $4210
// here clears the NMI flags too.
uint8_t snes_read(Snes* snes, uint32_t address) {
  uint8_t bank = (address >> 16) & 0xFF;
  uint16_t off = address & 0xFFFF;
  if (bank == 0x7E || bank == 0x7F) return snes->wram[address & 0x1FFFF];
  if (!(bank & 0x40)) {
    if (off < 0x2000) return snes->wram[off];
    if (off >= 0x2100 && off < 0x2200) return snes_readBBus(snes, (uint8_t)off);
    if (off == 0x4016 || off == 0x4017 || (off >= 0x4200 && off < 0x4220)) return snes_readReg(snes, off);
    if (off >= 0x4300 && off < 0x4380) return snes->dma ? dma_read(snes->dma, off) : 0;
  }
  return cart_read(snes->cart, bank, off);
}

void snes_write(Snes* snes, uint32_t address, uint8_t value) {
  uint8_t bank = (address >> 16) & 0xFF;
  uint16_t off = address & 0xFFFF;
  if (bank == 0x7E || bank == 0x7F) {
    wram_store(snes, address & 0x1FFFF, value, "snes_write");
  } else if (!(bank & 0x40)) {
    if (off < 0x2000) {
      wram_store(snes, off, value, "snes_write_mirror");
    } else if (off >= 0x2100 && off < 0x2200) {
      snes_writeBBus(snes, (uint8_t)off, value);
    } else if (off >= 0x4200 && off < 0x4220) {
      snes_writeReg(snes, off, value);
    } else if (off == 0x4016) {
      joypad_write_strobe(snes, value);
    } else if (off >= 0x4300 && off < 0x4380) {
      if (snes->dma) dma_write(snes->dma, off, value);
      if (snes->cart && snes->cart->type == 8 && snes->cart->sdd1) sdd1_dma_channel_write(snes->cart->sdd1, off, value);
    }
  }
  // No branch above returns, so the cartridge is also passed writes that work RAM or a register
  // has already taken.
  cart_write(snes->cart, bank, off, value);
}
