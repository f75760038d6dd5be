/*
 * Emulates the PPU's bus ports, $2100-$213F, addressed by the low byte. ppu_write and ppu_read
 * first settle whether the beam blocks a VRAM access, offer the access to the raster log where it
 * applies, and then change the record's registers, latches and memories. Many ports take two
 * accesses and share latches, so the result depends on their order. During replay the busy state
 * comes from s_replay_vram_busy instead of the beam, and VRAM writes skip their hooks.
 * ppu_objTimeIndex works out the sprite fetch for $2138 reads made while drawing.
 */
#include "ppu/ppu_ports.h"

#include <cstdlib>

#include "ppu/ppu.h"
#include "ppu/ppu_raster.h"
#include "ppu/widescreen/ws_shadow.h"
#include "runtime/machine/snes.h"
#include "runtime/service_hooks.h"

static PpuVramWordHook s_vram_word_hook = nullptr;

void ppu_set_vram_word_hook(PpuVramWordHook written) { s_vram_word_hook = written; }

uint8_t g_ppu_wlog_src = 0;
PpuBeamHook g_ppu_beam_hook = nullptr;
PpuLatchPositionHook g_ppu_latch_position_hook = nullptr;
// Answers ppu_vramBusy during replay, so it must hold the wanted state before the replayed access
// is made.
uint8_t s_replay_vram_busy = 0;

namespace {

PpuVramWriteLogHook s_vram_write_log_hook = nullptr;

// An unset or empty variable means on; only a value starting with 0 turns the switch off.
bool switch_on_unless_zero(const char* name) {
  const char* v = getenv(name);
  return !v || v[0] != '0';
}

bool render_vram_writes_on() {
  static const bool on = switch_on_unless_zero("VARLUNE_PPU_RENDER_VRAM_WRITES");
  return on;
}

bool render_reads_on() {
  static const bool on = switch_on_unless_zero("VARLUNE_PPU_RENDER_READS");
  return on;
}

// Write-only registers that answer reads with the PPU1 open-bus value, and the
// readable ports $2134-$213F except $2137.
constexpr bool kDrivesBus[64] = {
    0, 0, 0, 0, 1, 1, 1, 0, 1, 1, 1, 0, 0, 0, 0, 0,  // $2100
    0, 0, 0, 0, 1, 1, 1, 0, 1, 1, 1, 0, 0, 0, 0, 0,  // $2110
    0, 0, 0, 0, 1, 1, 1, 0, 1, 1, 1, 0, 0, 0, 0, 0,  // $2120
    0, 0, 0, 0, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1,  // $2130
};
// $2104-$2106, $2108-$210A, $2114-$2116, $2118-$211A, $2124-$2126, $2128-$212A.
constexpr bool kOpenBusRead[64] = {
    0, 0, 0, 0, 1, 1, 1, 0, 1, 1, 1, 0, 0, 0, 0, 0,  //
    0, 0, 0, 0, 1, 1, 1, 0, 1, 1, 1, 0, 0, 0, 0, 0,  //
    0, 0, 0, 0, 1, 1, 1, 0, 1, 1, 1, 0, 0, 0, 0, 0,  //
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
};

constexpr uint8_t kVramSteps[4] = {1, 32, 128, 128};

// Sprite sizes by OBSEL bits 5-7: small w, small h, large w, large h.
constexpr uint8_t kObjSizes[8][4] = {
    {8, 8, 16, 16},   {8, 8, 32, 32},   {8, 8, 64, 64},   {16, 16, 32, 32},
    {16, 16, 64, 64}, {32, 32, 64, 64}, {16, 32, 32, 64}, {16, 32, 32, 32},
};

inline bool forced_blank(const Ppu* ppu) { return (ppu->regs.inidisp & 0x80) != 0; }
inline int visible_lines(const Ppu* ppu) { return (ppu->regs.setini & 0x04) ? 240 : 225; }

// Beam position for render-time port reads: only the main PPU, outside guest
// scope, with the reads switch on, a hook and no forced blank.
bool render_beam(const Ppu* ppu, uint8_t adr, uint16_t* h, uint16_t* line) {
  if (!render_reads_on() || !g_ppu_beam_hook || forced_blank(ppu) || s_guest_scope || !ppu_is_main(ppu))
    return false;
  return g_ppu_beam_hook(static_cast<uint16_t>(0x2100 | adr), h, line);
}

// Master clock to dot. Dots 323 and 327 last six clocks, not four, so clocks past them are pulled
// back: 1296 gives (1296 - 2) / 4 = 323 and 1314 gives (1314 - 4) / 4 = 327.
inline int dot_of(int h) {
  if (h < 1293) return h / 4;
  if (h <= 1310) return (h - 2) / 4;
  return (h - 4) / 4;
}

// First sprite in priority order, 0 unless OAMADDH bit 7 asks for rotation. The word address is
// turned into a byte address and divided by the four bytes of a sprite: word 10, phase 0 gives 20
// >> 2 = 5.
inline int rotation_base(const Ppu* ppu) {
  if (!(ppu->regs.oamaddh & 0x80)) return 0;
  const PpuPorts& p = ppu->ports;
  const int word = p.oam_high ? (p.oam_addr & 0x0F) : p.oam_addr;
  return (p.oam_phase + 2 * word) >> 2;
}

// Rotates the low 8, 9 or 10 bits left by three and keeps the bits above. In mode 1, 0x0021
// becomes (1 << 3) | 1 = 0x0009.
uint16_t remap(uint16_t a, uint8_t mode) {
  switch (mode & 3) {
    case 1: return (a & 0xFF00) | ((a & 0x1F) << 3) | ((a >> 5) & 7);
    case 2: return (a & 0xFE00) | ((a & 0x3F) << 3) | ((a >> 6) & 7);
    case 3: return (a & 0xFC00) | ((a & 0x7F) << 3) | ((a >> 7) & 7);
    default: return a;
  }
}

inline uint16_t vram_fetch(const Ppu* ppu, bool busy) {
  return busy ? 0 : ppu->vram[ppu_getVramRemap(ppu) & 0x7FFF];
}

// A busy write loses its data but still steps the address, so later writes land where they would
// have anyway.
void vram_data_write(Ppu* ppu, bool high, uint8_t val, bool busy) {
  PpuPorts& p = ppu->ports;
  if (!busy) {
    const uint16_t a = ppu_getVramRemap(ppu) & 0x7FFF;
    uint16_t& word = ppu->vram[a];
    word = high ? static_cast<uint16_t>((word & 0x00FF) | (val << 8)) : static_cast<uint16_t>((word & 0xFF00) | val);
    ppu->vram_generation++;
    if (g_ppu_wlog_src != kPpuSrcReplay) {
      if (s_vram_write_log_hook) s_vram_write_log_hook(static_cast<uint16_t>(a * 2 + (high ? 1 : 0)), val);
      if (s_vram_word_hook) s_vram_word_hook(a);
      WsShadowOnVramWrite(a, word);
    }
  }
  if (p.vram_inc_high == (high ? 1 : 0)) p.vram_addr = static_cast<uint16_t>(p.vram_addr + p.vram_step);
}

// The low table is written a word at a time: the first byte waits in oam_latch and the second
// stores both. The high table takes each byte at once. When the word address wraps from 255 to 0,
// writing moves on to the other table.
void oam_data_write(Ppu* ppu, uint8_t val) {
  PpuPorts& p = ppu->ports;
  if (p.oam_high) {
    ppu->oam_high[(p.oam_addr & 0x0F) * 2 + p.oam_phase] = val;
    ppu->oam_generation++;
    if (p.oam_phase) {
      p.oam_addr++;
      if (p.oam_addr == 0) p.oam_high = 0;
    }
    p.oam_phase ^= 1;
    return;
  }
  if (!p.oam_phase) {
    p.oam_latch = val;
    p.oam_phase = 1;
    return;
  }
  // The even word holds X and Y, so rewriting it makes the sprite's stored full X stale.
  if (!(p.oam_addr & 1) && g_ppu_wlog_src != kPpuSrcReplay) {
    const int sprite = p.oam_addr >> 1;
    ppu->ws.full_x_valid[sprite >> 3] &= static_cast<uint8_t>(~(1u << (sprite & 7)));
  }
  ppu->oam[p.oam_addr] = static_cast<uint16_t>(val << 8 | p.oam_latch);
  p.oam_addr++;
  ppu->oam_generation++;
  if (p.oam_addr == 0) p.oam_high = 1;
  p.oam_phase = 0;
}

// The port address advances as usual, but while the beam is drawing the value comes from the
// sprite the PPU is handling at that moment.
uint8_t oam_data_read(Ppu* ppu) {
  PpuPorts& p = ppu->ports;
  int render_index = -1;
  uint16_t h = 0, line = 0;
  if (render_beam(ppu, 0x38, &h, &line) && line < visible_lines(ppu)) {
    const int dot = dot_of(h);
    // Range evaluation takes two dots per sprite: h = 400 is dot 100, (100 + 1) >> 1 = 50, so
    // sprite 50 when there is no rotation.
    if (h < 1021) {
      render_index = (((dot + 1) >> 1) + rotation_base(ppu)) & 0x7F;
    } else {
      int index = 0;
      for (int l = 0; l < line; ++l) index = ppu_objTimeIndex(ppu, l, 69, index);
      const int adjusted = h < 1293 ? h : (h <= 1310 ? h - 2 : h - 4);
      // Fetching starts at dot 270, clock 1080; before that the previous line's result stands. Dot
      // 275 gives step 5.
      if (adjusted > 1079) index = ppu_objTimeIndex(ppu, line, (dot < 339 ? dot : 339) - 270, index);
      render_index = index;
    }
  }
  uint8_t result;
  if (p.oam_high) {
    result = ppu->oam_high[(p.oam_addr & 0x0F) * 2 + p.oam_phase];
    if (p.oam_phase) {
      p.oam_addr++;
      if (p.oam_addr == 0) p.oam_high = 0;
    }
  } else if (p.oam_phase) {
    result = static_cast<uint8_t>(ppu->oam[p.oam_addr] >> 8);
    p.oam_addr++;
    if (p.oam_addr == 0) p.oam_high = 1;
  } else {
    result = static_cast<uint8_t>(ppu->oam[p.oam_addr]);
  }
  p.oam_phase ^= 1;
  if (render_index >= 0) result = static_cast<uint8_t>(ppu->oam[render_index * 2]);
  return result;
}

uint8_t cgram_data_read(Ppu* ppu) {
  PpuPorts& p = ppu->ports;
  uint16_t entry = ppu->cgram[p.cgram_addr];
  uint16_t h = 0, line = 0;
  // With no layer on the sub screen, reads while the line is drawn see entry 0, whatever the
  // address.
  if (!(ppu->regs.ts & 0x1F) && render_beam(ppu, 0x3B, &h, &line) && line >= 1 &&
      line < visible_lines(ppu) && h >= 88 && h <= 1095)
    entry = ppu->cgram[0];
  uint8_t result;
  if (!p.cgram_phase) {
    result = static_cast<uint8_t>(entry);
  } else {
    result = static_cast<uint8_t>(((entry >> 8) & 0x7F) | (p.ppu2_open_bus & 0x80));
    p.cgram_addr++;
  }
  p.cgram_phase ^= 1;
  return result;
}

inline void raster_offer(const Ppu* ppu, uint16_t word, uint8_t val) {
  if (g_ppu_wlog_src == kPpuSrcReplay || s_guest_scope || !ppu_is_main(ppu)) return;
  ppu_rasterRecord(word, g_snes->beam_v, val);
}

}  // namespace

uint16_t ppu_getVramRemap(const Ppu* ppu) { return remap(ppu->ports.vram_addr, ppu->ports.vram_remap); }

// Decides whether the beam blocks a VRAM access. The writes switch only affects $2118 and $2119.
// The replay test precedes the beam tests, since the live beam says nothing about a recorded
// access. HDMA, guest scope, forced blank and records other than the machine's are not blocked.
bool ppu_vramBusy(const Ppu* ppu, uint8_t adr) {
  if ((adr == 0x18 || adr == 0x19) && !render_vram_writes_on()) return false;
  if (g_ppu_wlog_src == kPpuSrcReplay) return s_replay_vram_busy != 0;
  if (forced_blank(ppu) || !g_ppu_beam_hook || s_guest_scope || g_ppu_wlog_src == kPpuSrcHdma || !g_snes ||
      g_snes->ppu_beam_enabled != 1 || g_snes->ppu != ppu)
    return false;
  uint16_t h = 0, line = 0;
  if (!g_ppu_beam_hook(static_cast<uint16_t>(0x2100 | adr), &h, &line)) return false;
  return line < visible_lines(ppu);
}

bool ppu_cgram15On() {
  static const bool on = switch_on_unless_zero("VARLUNE_CGRAM_15BIT");
  return on;
}

void ppu_set_vram_write_log_hook(PpuVramWriteLogHook hook) { s_vram_write_log_hook = hook; }

bool ppu_reg_drives_bus(uint8_t adr) { return adr < 64 && kDrivesBus[adr]; }

void ppu_write(Ppu* ppu, uint8_t adr, uint8_t val) {
  if (!ppu || adr > 0x33) return;
  const bool main = ppu_is_main(ppu);
  if (main && adr != 0x04 && adr != 0x18 && adr != 0x19 && adr != 0x22)
    ppu_wlog_note_reg(static_cast<uint16_t>(0x2100 + adr), val);
  // Settled before the offer below, because a blocked access is offered under its port plus
  // 0x1000: $2118 becomes $3118.
  const bool busy = adr >= 0x16 && adr <= 0x19 && ppu_vramBusy(ppu, adr);
  if (main) raster_offer(ppu, static_cast<uint16_t>(0x2100 + adr + (busy ? 0x1000 : 0)), val);

  PpuRegisters& r = ppu->regs;
  PpuPorts& p = ppu->ports;
  switch (adr) {
    case 0x00: r.inidisp = val; break;
    case 0x01: r.obsel = val; break;
    case 0x02:
      r.oamaddl = val;
      p.oam_addr = val;
      p.oam_high = r.oamaddh & 1;
      p.oam_phase = 0;
      break;
    case 0x03:
      r.oamaddh = val;
      p.oam_high = val & 1;
      p.oam_addr = r.oamaddl;
      p.oam_phase = 0;
      break;
    case 0x04: oam_data_write(ppu, val); break;
    case 0x05: r.bgmode = val; break;
    case 0x06:
      r.mosaic = val;
      p.mosaic_restart = 0;
      break;
    case 0x07: case 0x08: case 0x09: case 0x0A: r.bgsc[adr - 0x07] = val; break;
    case 0x0B: r.bg12nba = val; break;
    case 0x0C: r.bg34nba = val; break;
    case 0x0D: case 0x0F: case 0x11: case 0x13: {
      if (adr == 0x0D) {
        r.m7hofs = static_cast<uint16_t>((val & 0x1F) << 8 | p.m7_latch);
        p.m7_latch = val;
      }
      const int layer = (adr - 0x0D) >> 1;
      // The fine three bits come from the latch that only horizontal writes set. Writing 0x34 and
      // then 0x01 gives (0x0134 & 0x3F8) | (0x34 & 7) = 0x134.
      r.bg_hofs[layer] = static_cast<uint16_t>((((val << 8) | p.scroll_latch) & 0x3F8) | (p.hscroll_latch & 7));
      p.scroll_latch = p.hscroll_latch = val;
      break;
    }
    case 0x0E: case 0x10: case 0x12: case 0x14: {
      if (adr == 0x0E) {
        r.m7vofs = static_cast<uint16_t>((val & 0x1F) << 8 | p.m7_latch);
        p.m7_latch = val;
      }
      const int layer = (adr - 0x0E) >> 1;
      r.bg_vofs[layer] = static_cast<uint16_t>(((val & 3) << 8) | p.scroll_latch);
      p.scroll_latch = val;
      break;
    }
    case 0x15:
      p.vram_step = kVramSteps[val & 3];
      p.vram_remap = (val >> 2) & 3;
      p.vram_inc_high = val >> 7;
      break;
    case 0x16:
      p.vram_addr = static_cast<uint16_t>((p.vram_addr & 0xFF00) | val);
      // Setting the address also prefetches, after the change, so the first data read already has
      // a word to return.
      p.vram_read_latch = vram_fetch(ppu, busy);
      break;
    case 0x17:
      p.vram_addr = static_cast<uint16_t>((p.vram_addr & 0x00FF) | (val << 8));
      p.vram_read_latch = vram_fetch(ppu, busy);
      break;
    case 0x18: vram_data_write(ppu, false, val, busy); break;
    case 0x19: vram_data_write(ppu, true, val, busy); break;
    case 0x1A: r.m7sel = val; break;
    case 0x1B: case 0x1C: case 0x1D: case 0x1E: {
      // Low byte first, as 8.8 fixed point: 0x80 then 0x01 gives 0x0180 = 1.5.
      const int16_t v = static_cast<int16_t>(val << 8 | p.m7_latch);
      if (adr == 0x1B) r.m7a = v;
      else if (adr == 0x1C) r.m7b = v;
      else if (adr == 0x1D) r.m7c = v;
      else r.m7d = v;
      p.m7_latch = val;
      break;
    }
    case 0x1F:
      r.m7x = static_cast<uint16_t>((val & 0x1F) << 8 | p.m7_latch);
      p.m7_latch = val;
      break;
    case 0x20:
      r.m7y = static_cast<uint16_t>((val & 0x1F) << 8 | p.m7_latch);
      p.m7_latch = val;
      break;
    case 0x21:
      p.cgram_addr = val;
      p.cgram_phase = 0;
      break;
    case 0x22:
      if (!p.cgram_phase) {
        p.cgram_latch = val;
      } else {
        const uint8_t high = ppu_cgram15On() ? (val & 0x7F) : val;
        ppu->cgram[p.cgram_addr] = static_cast<uint16_t>(high << 8 | p.cgram_latch);
        p.cgram_addr++;
      }
      p.cgram_phase ^= 1;
      break;
    case 0x23: r.w12sel = val; break;
    case 0x24: r.w34sel = val; break;
    case 0x25: r.wobjsel = val; break;
    case 0x26: case 0x27: case 0x28: case 0x29: r.wh[adr - 0x26] = val; break;
    case 0x2A: r.wbglog = val; break;
    case 0x2B: r.wobjlog = val; break;
    case 0x2C: r.tm = val; break;
    case 0x2D: r.ts = val; break;
    case 0x2E: r.tmw = val; break;
    case 0x2F: r.tsw = val; break;
    case 0x30: r.cgwsel = val; break;
    case 0x31: r.cgadsub = val; break;
    // Bits 7, 6 and 5 pick blue, green and red, and one write may set several: 0xE0 makes the
    // colour black, 0x9F sets blue to 31 and keeps the rest.
    case 0x32: {
      uint16_t c = r.fixed_color;
      const uint16_t v = val & 0x1F;
      if (val & 0x80) c = static_cast<uint16_t>((c & ~0x7C00) | v << 10);
      if (val & 0x40) c = static_cast<uint16_t>((c & ~0x03E0) | v << 5);
      if (val & 0x20) c = static_cast<uint16_t>((c & ~0x001F) | v);
      r.fixed_color = c;
      break;
    }
    case 0x33: r.setini = val; break;
    default: break;
  }
}

uint8_t ppu_read(Ppu* ppu, uint8_t adr) {
  if (!ppu || adr > 0x3F) return 0;
  PpuPorts& p = ppu->ports;
  if (adr < 0x34) return kOpenBusRead[adr] ? p.ppu1_open_bus : 0;

  bool busy = false;
  if (adr >= 0x38 && adr <= 0x3B) {
    if (adr == 0x39 || adr == 0x3A) busy = ppu_vramBusy(ppu, adr);
    if (ppu_is_main(ppu)) raster_offer(ppu, static_cast<uint16_t>(0xA100 + adr + (busy ? 0x1000 : 0)), 0);
  }

  uint8_t result = 0;
  switch (adr) {
    case 0x34: case 0x35: case 0x36: {
      // Signed 16 x 8 bit product of M7A and the last byte written to $211C. 256 x -1 = -256 reads
      // as 0x00, 0xFF, 0xFF from the three ports.
      const int32_t product = int32_t{ppu->regs.m7a} * int8_t(ppu->regs.m7b >> 8);
      result = static_cast<uint8_t>(product >> ((adr - 0x34) * 8));
      p.ppu1_open_bus = result;
      return result;
    }
    case 0x37:
      if (g_snes && g_snes->wrio_latch == 1) {
        if (g_ppu_latch_position_hook) {
          g_ppu_latch_position_hook(&p.hcount_latch, &p.vcount_latch);
        } else {
          p.hcount_latch = static_cast<uint16_t>(g_snes->beam_h / 4);
          p.vcount_latch = g_snes->beam_v;
        }
        p.counters_latched = 1;
      }
      return 0;
    case 0x38:
      result = oam_data_read(ppu);
      p.ppu1_open_bus = result;
      return result;
    case 0x39: case 0x3A: {
      const bool high = adr == 0x3A;
      // Returns the word fetched earlier, then refills from the address before stepping it. After
      // setting address 0x100 with step 1, reads of the stepping port therefore give word 0x100
      // twice and then 0x101.
      result = high ? static_cast<uint8_t>(p.vram_read_latch >> 8) : static_cast<uint8_t>(p.vram_read_latch);
      if (p.vram_inc_high == (high ? 1 : 0)) {
        p.vram_read_latch = vram_fetch(ppu, busy);
        p.vram_addr = static_cast<uint16_t>(p.vram_addr + p.vram_step);
      }
      p.ppu1_open_bus = result;
      return result;
    }
    case 0x3B:
      result = cgram_data_read(ppu);
      p.ppu2_open_bus = result;
      return result;
    case 0x3C: case 0x3D: {
      const bool v = adr == 0x3D;
      const uint16_t latch = v ? p.vcount_latch : p.hcount_latch;
      uint8_t& phase = v ? p.vcount_phase : p.hcount_phase;
      // Low eight bits first, then bit 8 among seven open-bus bits. The latch 0x0123 gives 0x23
      // and then 1 | (0x23 & 0xFE) = 0x23 when nothing else touches the bus.
      result = phase ? static_cast<uint8_t>(((latch >> 8) & 1) | (p.ppu2_open_bus & 0xFE)) : static_cast<uint8_t>(latch);
      phase ^= 1;
      p.ppu2_open_bus = result;
      return result;
    }
    case 0x3E:
      result = static_cast<uint8_t>(p.time_over << 7 | p.range_over << 6 | (p.ppu1_open_bus & 0x10) | 1);
      p.ppu1_open_bus = result;
      return result;
    case 0x3F:
      result = static_cast<uint8_t>(p.interlace_field << 7 | p.counters_latched << 6 | (p.ppu2_open_bus & 0x20) | 3);
      // Done after the result is built, so the read reports the flag it clears. Resetting the
      // phases makes the next $213C or $213D read give the low byte.
      p.counters_latched = 0;
      p.hcount_phase = p.vcount_phase = 0;
      p.ppu2_open_bus = result;
      return result;
    default: return 0;
  }
}

// Finds the sprite whose tiles are being fetched `steps` dots into the fetch of `line`. It first
// lists up to 32 sprites on the line in rotation order, then walks the list backwards, two steps
// per 8-pixel sliver. `previous` is returned when the list is empty.
int ppu_objTimeIndex(const Ppu* ppu, int line, int steps, int previous) {
  const uint8_t* size = kObjSizes[ppu->regs.obsel >> 5];
  const bool obj_interlace = (ppu->regs.setini & 0x02) != 0;
  int list[32];
  int listed = 0;
  const int base = rotation_base(ppu);
  for (int n = 0; n < 128 && listed < 32; ++n) {
    const int i = (base + n) & 0x7F;
    const int hi = ppu->oam_high[i >> 2] >> ((i & 3) * 2);
    const bool large = (hi & 2) != 0;
    const int width = size[large ? 2 : 0];
    int height = size[large ? 3 : 1];
    if (obj_interlace) height >>= 1;
    int x = (ppu->oam[i * 2] & 0xFF) | ((hi & 1) << 8);
    if (x >= 256) x -= 512;
    const int y = ppu->oam[i * 2] >> 8;
    // X = -256 stays listed although it is off screen; the fetch below spares it from clipping
    // too.
    if (x != -256 && x + width <= 0) continue;
    if (((line - y) & 0xFF) >= height) continue;
    list[listed++] = i;
  }
  if (!listed) return previous;

  int pos = listed - 1;
  int current = list[pos];
  int looked = -1;
  int slivers = 0;
  int next_x = 0;
  for (int it = 0; it <= steps; ++it) {
    const int i = list[pos];
    const int hi = ppu->oam_high[i >> 2] >> ((i & 3) * 2);
    if ((it & 1) == 0) {
      current = i;
      if (i != looked) {
        looked = i;
        int x = (ppu->oam[i * 2] & 0xFF) | ((hi & 1) << 8);
        if (x >= 256) x -= 512;
        slivers = size[(hi & 2) ? 2 : 0] / 8;
        next_x = x;
        // Slivers hidden at the left cost no time. For x = -20 and width 32, hidden is 2, leaving
        // 2 slivers from x = -4.
        if (x < -7 && x != -256) {
          const int hidden = -((x + 7) >> 3);  // slivers wholly left of x = 0
          slivers -= hidden;
          next_x = x + 8 * hidden;
        }
      }
    } else {
      slivers--;
      next_x += 8;
      // Slivers starting past the right edge are dropped too. When the list runs out, current
      // keeps the last sprite for the remaining steps.
      if (slivers <= 0 || next_x >= 256) {
        pos--;
        if (pos < 0) break;
      }
    }
  }
  return current;
}
