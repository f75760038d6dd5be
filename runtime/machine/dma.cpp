/*
 * Moves bytes between the CPU's address space and the B bus for eight channels, either as a block
 * or a few bytes per scan line. Register writes fill a DmaChannel and dma_startDma arms it. A
 * block then runs to its end in dma_runDmaTimed or in small steps through dma_cycle; both serve
 * one byte at a time with dma_transferNextByte. For HDMA, dma_initHdmaWork must load each table's
 * first entry before dma_doHdmaWork handles lines. Both kinds share the channel's registers, so
 * HDMA ends a block transfer on a channel it needs.
 */
#include "runtime/machine/dma.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "chips/sdd1/sdd1.h"
#include "ppu/ppu.h"
#include "runtime/machine/cart.h"
#include "runtime/machine/cpu_regs.h"
#include "runtime/machine/reg_bus.h"
#include "runtime/machine/snes.h"

static DmaVramNotifyHook g_vram_notify_hook = nullptr;
static DmaOamXyNotifyHook g_oam_xy_notify_hook = nullptr;

void dma_set_vram_notify_hook(DmaVramNotifyHook hook) { g_vram_notify_hook = hook; }
void dma_set_oam_xy_notify_hook(DmaOamXyNotifyHook hook) { g_oam_xy_notify_hook = hook; }

// Bytes per transfer unit and the B-bus offset of each byte, by mode.
static const uint8_t kTransferLength[8] = {1, 2, 2, 4, 4, 4, 2, 4};
// Units shorter than four bytes repeat across the row, so a block transfer can step its index
// through 0-3 in every mode.
static const uint8_t kBAdrOffsets[8][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1},
                                           {0, 1, 2, 3}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1}};

// VARLUNE_DMA_DEBUG: each kind of line has its own budget.
struct DmaDebug {
  // The variable's presence alone turns logging on; it is looked up once, at the first call of
  // debug().
  bool on = getenv("VARLUNE_DMA_DEBUG") != nullptr;
  int cfg[3] = {40, 40, 40};
  int sdd1_arm = 20;
  int channel = 50;
  int sdd1_byte = 30;
  int cgram = 30;
};
static DmaDebug& debug() {
  static DmaDebug d;
  return d;
}

static inline Cart* dma_cart(const Dma* dma) { return dma->snes ? dma->snes->cart : nullptr; }
// A machine without a cartridge reports kCartNone, so callers can compare types without testing
// for null.
static inline uint8_t dma_cart_type(const Dma* dma) {
  const Cart* cart = dma_cart(dma);
  return cart ? cart->type : uint8_t(kCartNone);
}

Dma* dma_init(Snes* snes) {
  // The channels start zeroed here; the all-ones register values come only from dma_reset. Returns
  // null when memory runs out.
  Dma* dma = new (std::nothrow) Dma{};
  if (dma) dma->snes = snes;
  return dma;
}

void dma_free(Dma* dma) { delete dma; }

void dma_reset(Dma* dma) {
  if (!dma) return;
  dma->hdma_init_pending = 0;
  dma->dma_wait = 0;
  dma->dma_active = 0;
  for (DmaChannel& c : dma->channels) {
    // Clearing the whole record first also drops both enable flags and the progress fields. The
    // assignments below then make the channel's registers read $FF: mode 7 plus the five flag bits
    // gives $FF at $43x0.
    c = DmaChannel{};
    c.b_address = 0xFF;
    c.a_address = 0xFFFF;
    c.a_bank = 0xFF;
    c.size = 0xFFFF;
    c.indirect_bank = 0xFF;
    c.table_address = 0xFFFF;
    c.line_counter = 0xFF;
    c.spare_byte = 0xFF;
    c.mode = 7;
    c.fixed = 1;
    c.decrement = 1;
    c.indirect = 1;
    c.from_b = 1;
    c.spare_bit = 1;
  }
}

// ---------------------------------------------------------------------------
// Registers

uint8_t dma_read(Dma* dma, uint16_t address) {
  // Bits 4-6 pick the channel and bits 0-3 the register: $4325 is register 5 of channel 2, the low
  // byte of its size.
  const DmaChannel& c = dma->channels[(address >> 4) & 7];
  switch (address & 0xF) {
    case 0x0:
      return uint8_t(c.mode | c.fixed << 3 | c.decrement << 4 | c.spare_bit << 5 | c.indirect << 6 | c.from_b << 7);
    case 0x1:
      return c.b_address;
    case 0x2:
      return uint8_t(c.a_address);
    case 0x3:
      return uint8_t(c.a_address >> 8);
    case 0x4:
      return c.a_bank;
    case 0x5:
      return uint8_t(c.size);
    case 0x6:
      return uint8_t(c.size >> 8);
    case 0x7:
      return c.indirect_bank;
    case 0x8:
      return uint8_t(c.table_address);
    case 0x9:
      return uint8_t(c.table_address >> 8);
    case 0xA:
      return c.line_counter;
    case 0xB:
    case 0xF:
      return c.spare_byte;
    default:
      return 0;
  }
}

void dma_write(Dma* dma, uint16_t address, uint8_t value) {
  int ch = (address >> 4) & 7;
  int reg = address & 0xF;
  DmaChannel& c = dma->channels[ch];
  DmaDebug& dbg = debug();
  // Registers 2, 3 and 4 each use their own entry of cfg, so a flood of writes to one doesn't
  // silence the others.
  if (dbg.on && reg >= 2 && reg <= 4 && dbg.cfg[reg - 2] > 0) {
    --dbg.cfg[reg - 2];
    if (reg == 2) {
      fprintf(stderr, "[DMA_CFG] ch%d $43%01X(aAdr_lo)=$%02X -> aAdr=$%04X\n", ch, address & 0xFF, value,
              (c.a_address & 0xFF00) | value);
    } else if (reg == 3) {
      fprintf(stderr, "[DMA_CFG] ch%d $43%01X(aAdr_hi)=$%02X -> aAdr=$%04X\n", ch, address & 0xFF, value,
              (c.a_address & 0x00FF) | value << 8);
    } else {
      fprintf(stderr, "[DMA_CFG] ch%d $43%01X(bank)=$%02X (was $%02X) src=$%02X:%04X\n", ch, address & 0xFF, value,
              c.a_bank, value, c.a_address);
    }
  }
  switch (reg) {
    case 0x0:
      c.mode = value & 7;
      c.fixed = (value >> 3) & 1;
      c.decrement = (value >> 4) & 1;
      c.spare_bit = (value >> 5) & 1;
      c.indirect = (value >> 6) & 1;
      c.from_b = value >> 7;
      break;
    case 0x1:
      c.b_address = value;
      break;
    case 0x2:
      c.a_address = uint16_t((c.a_address & 0xFF00) | value);
      break;
    case 0x3:
      c.a_address = uint16_t((c.a_address & 0x00FF) | value << 8);
      break;
    case 0x4:
      c.a_bank = value;
      break;
    case 0x5:
      // Each half is replaced alone, as HDMA uses the same field as its running indirect address.
      c.size = uint16_t((c.size & 0xFF00) | value);
      break;
    case 0x6:
      c.size = uint16_t((c.size & 0x00FF) | value << 8);
      break;
    case 0x7:
      c.indirect_bank = value;
      break;
    case 0x8:
      c.table_address = uint16_t((c.table_address & 0xFF00) | value);
      break;
    case 0x9:
      c.table_address = uint16_t((c.table_address & 0x00FF) | value << 8);
      break;
    case 0xA:
      c.line_counter = value;
      break;
    case 0xB:
    case 0xF:
      c.spare_byte = value;
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------
// General-purpose DMA

bool dma_source_is_offmap(uint8_t cart_type, bool from_b, uint8_t bank, uint16_t address) {
  // On these two cartridge types, the lower half of banks $80 and up holds no ROM. Transfers
  // towards the A bus are left out, since there the address is a destination.
  return (cart_type == kCartLoRom || cart_type == kCartDsp1LoRom) && !from_b && bank >= 0x80 && address < 0x8000;
}

void dma_startDma(Dma* dma, uint8_t value, bool hdma) {
  if (hdma) {
    for (int n = 0; n < 8; ++n) {
      DmaChannel& c = dma->channels[n];
      uint8_t bit = uint8_t(1 << n);
      if (value & bit) {
        // Only a channel that was off needs its table loaded. Writing the same bit again leaves a
        // running channel's position alone.
        if (!c.hdma_enabled) dma->hdma_init_pending |= bit;
        c.hdma_enabled = 1;
      } else {
        c.hdma_enabled = 0;
        // A channel switched off before its table was loaded must not keep a stale request.
        dma->hdma_init_pending &= uint8_t(~bit);
      }
    }
    return;
  }
  Cart* cart = dma_cart(dma);
  uint8_t type = dma_cart_type(dma);
  DmaDebug& dbg = debug();
  // Static, so one run of the program prints this notice at most once, whatever the channel.
  static bool s_offmap_reported = false;
  bool sdd1_arm_logged = false;
  for (int n = 0; n < 8; ++n) {
    DmaChannel& c = dma->channels[n];
    bool selected = (value >> n) & 1;
    if (selected && !s_offmap_reported && dma_source_is_offmap(type, c.from_b, c.a_bank, c.a_address)) {
      s_offmap_reported = true;
      fprintf(stderr, "[dma] channel %d armed from $%02X:%04X, which is not ROM on this cartridge (%u bytes to $21%02X)\n",
              n, c.a_bank, c.a_address, c.size ? unsigned(c.size) : 0x10000u, c.b_address);
    }
    if (selected && dbg.on && type == kCartSdd1 && dbg.sdd1_arm > 0) {
      fprintf(stderr, "[DMA_SDD1_ARM] ch%d mode=%d bAdr=$%02X src=%02X:%04X size=$%04X r4800=$%02X r4801=$%02X\n", n,
              c.mode, c.b_address, c.a_bank, c.a_address, c.size, sdd1_read(cart->sdd1, 0x4800),
              sdd1_read(cart->sdd1, 0x4801));
      sdd1_arm_logged = true;
    }
    if (selected && dbg.on && dbg.channel > 0 &&
        (c.b_address == 0x18 || c.b_address == 0x19 || c.b_address == 0x21 || c.b_address == 0x22)) {
      --dbg.channel;
      fprintf(stderr, "[DMA_CH%d] mode=%d bAdr=$%02X src=%02X:%04X size=$%04X vmadd=$%04X fixed=%d dec=%d fromB=%d\n", n,
              c.mode, c.b_address, c.a_bank, c.a_address, c.size, g_ppu ? g_ppu->ports.vram_addr : 0, c.fixed,
              c.decrement, c.from_b);
    }
    // The write replaces the whole selection: a channel whose bit is 0 is disarmed even if it was
    // still moving bytes.
    c.dma_enabled = selected;
  }
  // Charged once per write, after the loop, so that all channels armed together are logged under
  // one unit of the budget.
  if (sdd1_arm_logged) --dbg.sdd1_arm;
  dma->dma_active = value != 0;
  // This delay is felt only when dma_cycle drives the transfer; dma_runDmaTimed clears it and
  // charges clocks instead.
  if (value) dma->dma_wait += 16;
  if (type == kCartSdd1 && cart->sdd1) {
    for (int n = 0; n < 8; ++n) {
      const DmaChannel& c = dma->channels[n];
      // The chip is told the start address and size before the first byte is asked for. Only
      // transfers from banks $C0 and up towards the B bus qualify.
      if (((value >> n) & 1) && !c.from_b && c.a_bank >= 0xC0) {
        sdd1_dma_init(cart->sdd1, n, uint32_t(c.a_bank) << 16 | c.a_address, c.size);
      }
    }
  }
  // Called before any byte moves, so the hook sees the VRAM address at the start. The size is
  // passed raw: 0 stands for 65,536 bytes.
  if (value && g_ppu && g_vram_notify_hook) {
    for (int n = 0; n < 8; ++n) {
      const DmaChannel& c = dma->channels[n];
      if (((value >> n) & 1) && (c.b_address == 0x18 || c.b_address == 0x19)) {
        g_vram_notify_hook(c.a_bank, c.a_address, g_ppu->ports.vram_addr, c.size);
      }
    }
  }
}

void dma_transferByte(Dma* dma, uint16_t address, uint8_t bank, uint8_t b_address, bool from_b, int channel) {
  Snes* snes = dma->snes;
  uint32_t a = uint32_t(bank) << 16 | address;
  if (from_b) {
    snes_write(snes, a, snes_readBBus(snes, b_address));
    return;
  }
  Cart* cart = dma_cart(dma);
  uint8_t value;
  // The chip supplies the byte only while it is active for this channel; otherwise the same
  // address is read from the bus.
  if (cart && cart->type == kCartSdd1 && sdd1_dma_active(cart->sdd1, channel)) {
    value = sdd1_dma_get_byte(cart->sdd1, channel);
    DmaDebug& dbg = debug();
    if (dbg.on && dbg.sdd1_byte > 0) {
      --dbg.sdd1_byte;
      fprintf(stderr, "[SDD1_DMA] ch%d bAdr=$%02X val=$%02X\n", channel, b_address, value);
    }
  } else {
    value = snes_read(snes, a);
  }
  DmaDebug& dbg = debug();
  if (dbg.on && (b_address == 0x21 || b_address == 0x22) && dbg.cgram > 0) {
    --dbg.cgram;
    fprintf(stderr, "[DMA_CGRAM] ch%d bAdr=$%02X val=$%02X src=%02X:%04X fullAddr=%06X\n", channel, b_address, value,
            bank, address, a);
  }
  // A byte that completes the X/Y word of a sprite in OAM's low table.
  int sprite = -1;
  // The port state must be sampled before the write, while it still describes the incoming byte.
  // Each sprite takes two words and X/Y is the even one, so the second byte of word 6 completes
  // sprite 3.
  if (b_address == 0x04 && g_oam_xy_notify_hook && g_ppu) {
    const PpuPorts& p = g_ppu->ports;
    if (!p.oam_high && p.oam_phase == 1 && !(p.oam_addr & 1)) sprite = p.oam_addr / 2;
  }
  snes_writeBBus(snes, b_address, value);
  // Runs after the write, so OAM already holds the new position. The address passed is that of the
  // completing byte, not of the word's first byte.
  if (sprite >= 0) g_oam_xy_notify_hook(bank, address, uint8_t(sprite));
}

void dma_transferNextByte(Dma* dma, DmaChargeFn charge, int* last_channel) {
  int ch = 0;
  while (ch < 8 && !dma->channels[ch].dma_enabled) ++ch;
  // The active flag falls only on this extra call after the last byte, which moves nothing and
  // charges nothing.
  if (ch == 8) {
    dma->dma_active = 0;
    return;
  }
  if (charge) {
    // Switching to a channel costs 8 clocks on top of 8 for each byte. Three bytes on one channel
    // after a start therefore charge 32.
    if (!last_channel || *last_channel != ch) charge(dma->snes, 8);
    charge(dma->snes, 8);
  }
  if (last_channel) *last_channel = ch;
  DmaChannel& c = dma->channels[ch];
  // The sum wraps within the B bus's 256 addresses. Mode 1 at $18 gives $18, $19, $18, $19.
  uint8_t b = uint8_t(c.b_address + kBAdrOffsets[c.mode & 7][c.unit_index & 3]);
  // Tags PPU writes made during this byte as DMA; the tag goes back to the CPU right after.
  g_ppu_wlog_src = kPpuSrcDma;
  dma_transferByte(dma, c.a_address, c.a_bank, b, c.from_b, ch);
  g_ppu_wlog_src = kPpuSrcCpu;
  c.unit_index = (c.unit_index + 1) & 3;
  dma->dma_wait += 6;
  // Only the 16-bit offset moves: $FFFF steps up to $0000 in the same bank.
  if (!c.fixed) c.a_address = uint16_t(c.a_address + (c.decrement ? -1 : 1));
  // Decrementing before the test makes a size of 0 wrap to $FFFF and run for 65,536 bytes.
  --c.size;
  if (c.size == 0) {
    c.unit_index = 0;
    c.dma_enabled = 0;
    dma->dma_wait += 8;
  }
}

void dma_runDmaTimed(Dma* dma, DmaChargeFn charge) {
  int last = -1;
  // One start moves at most 65,536 bytes a channel, even when HDMA rewrites
  // the shared size register on the way.
  uint32_t moved[8] = {};
  dma->dma_wait = 0;
  while (dma->dma_active) {
    // Found before the transfer, because the byte may be the channel's last and clear its enable
    // flag.
    int ch = 0;
    while (ch < 8 && !dma->channels[ch].dma_enabled) ++ch;
    dma_transferNextByte(dma, charge, &last);
    // Time has already gone through `charge`, so the stepping delay must not build up.
    dma->dma_wait = 0;
    // A channel that started at size 0 disables itself on this same byte, so the cap acts only
    // when the size was changed on the way.
    if (ch < 8 && ++moved[ch] >= 0x10000 && dma->channels[ch].dma_enabled) {
      dma->channels[ch].dma_enabled = 0;
      dma->channels[ch].unit_index = 0;
    }
  }
}

void dma_cycle(Dma* dma) {
  if (dma->dma_wait) {
    // Each call uses up two units of the wait. The 6 left by a byte takes three calls, and the
    // fourth moves the next byte.
    dma->dma_wait = dma->dma_wait > 2 ? dma->dma_wait - 2 : 0;
    return;
  }
  dma_transferNextByte(dma, nullptr, nullptr);
}

void dma_doDma(Dma* dma) {
  if (dma->dma_active) dma_cycle(dma);
}

// ---------------------------------------------------------------------------
// HDMA

static uint8_t hdma_read(Dma* dma, uint8_t bank, uint16_t address) {
  return snes_read(dma->snes, uint32_t(bank) << 16 | address);
}

uint32_t dma_hdmaLoadDescriptor(Dma* dma, int channel, bool at_init) {
  DmaChannel& c = dma->channels[channel];
  c.line_counter = hdma_read(dma, c.a_bank, c.table_address++);
  // A zero count ends the table. The channel then stays idle until its table is initialised again.
  c.terminated = c.line_counter == 0;
  uint32_t cost = 8;
  if (c.indirect) {
    bool two_bytes = c.line_counter != 0;
    if (!two_bytes) {
      // A channel that ends its table reads both address bytes only while a
      // later channel still runs HDMA.
      for (int later = channel + 1; later < 8; ++later) {
        const DmaChannel& l = dma->channels[later];
        // At initialisation the later channels still carry `terminated` from their previous
        // tables, so being enabled is enough. A pending channel is counted for the same reason.
        if (l.hdma_enabled && (at_init || !l.terminated || ((dma->hdma_init_pending >> later) & 1))) {
          two_bytes = true;
          break;
        }
      }
    }
    if (two_bytes) {
      uint8_t lo = hdma_read(dma, c.a_bank, c.table_address++);
      uint8_t hi = hdma_read(dma, c.a_bank, c.table_address++);
      c.size = uint16_t(hi << 8 | lo);
      cost = 24;
    } else {
      // The single byte becomes the high half and the low half is 0: reading $12 gives $1200.
      c.size = uint16_t(hdma_read(dma, c.a_bank, c.table_address++) << 8);
      cost = 16;
    }
  }
  // The first line of an entry transfers whether or not its repeat bit is set.
  c.do_transfer = !c.terminated;
  return cost;
}

// HDMA taking a channel ends a general-purpose transfer running on it.
static inline void hdma_take_channel(DmaChannel& c) {
  if (!c.dma_enabled) return;
  // The general-purpose side may still be marked active; its next step finds no enabled channel
  // and clears that.
  c.dma_enabled = 0;
  c.unit_index = 0;
}

uint32_t dma_initHdmaWork(Dma* dma) {
  uint32_t cost = 0;
  for (int n = 0; n < 8; ++n) {
    DmaChannel& c = dma->channels[n];
    if (!c.hdma_enabled) continue;
    hdma_take_channel(c);
    dma->hdma_init_pending &= uint8_t(~(1 << n));
    // The table is walked on a copy, so $43x2-$43x4 keep the start address for the next field.
    c.table_address = c.a_address;
    cost += dma_hdmaLoadDescriptor(dma, n, true);
    c.unit_index = 0;
  }
  return cost;
}

void dma_initHdma(Dma* dma) { dma_initHdmaWork(dma); }

uint32_t dma_initHdmaWithClocks(Dma* dma) {
  uint32_t cost = dma_initHdmaWork(dma);
  // The 18 clocks are added once for the whole pass, and only when some channel did work.
  return cost ? cost + 18 : 0;
}

// The bytes of one HDMA line for one channel, always towards the B bus.
static void hdma_transfer_line(Dma* dma, DmaChannel& c) {
  uint8_t mode = c.mode & 7;
  for (int k = 0; k < kTransferLength[mode]; ++k) {
    // The source pointer advances in the channel itself, so the next line carries on where this
    // one stopped.
    uint8_t value = c.indirect ? hdma_read(dma, c.indirect_bank, c.size++) : hdma_read(dma, c.a_bank, c.table_address++);
    g_ppu_wlog_src = kPpuSrcHdma;
    snes_writeBBus(dma->snes, uint8_t(c.b_address + kBAdrOffsets[mode][k]), value);
    g_ppu_wlog_src = kPpuSrcCpu;
  }
}

uint32_t dma_doHdmaWork(Dma* dma) {
  uint32_t cost = 0;
  for (int n = 0; n < 8; ++n) {
    DmaChannel& c = dma->channels[n];
    if (!c.hdma_enabled) continue;
    // A channel enabled after initialisation spends this line loading its first entry; its first
    // transfer comes on the next line.
    if ((dma->hdma_init_pending >> n) & 1) {
      hdma_take_channel(c);
      dma->hdma_init_pending &= uint8_t(~(1 << n));
      c.table_address = c.a_address;
      cost += dma_hdmaLoadDescriptor(dma, n, false);
      c.unit_index = 0;
      continue;
    }
    if (c.terminated) continue;
    hdma_take_channel(c);
    cost += 8;
    if (c.do_transfer) {
      cost += 8 * kTransferLength[c.mode & 7];
      hdma_transfer_line(dma, c);
    }
    --c.line_counter;
    // Bit 7 asks for a transfer on each line of the entry. Count $83 transfers on three lines;
    // count $03 transfers on the first and then waits two.
    c.do_transfer = (c.line_counter >> 7) & 1;
    // The load reports its full cost, but its first 8 clocks are already in this channel's 8
    // above. A direct reload thus adds 0 and a full indirect one 16.
    if ((c.line_counter & 0x7F) == 0) cost += dma_hdmaLoadDescriptor(dma, n, false) - 8;
  }
  return cost;
}

void dma_doHdma(Dma* dma) { dma_doHdmaWork(dma); }

uint32_t dma_doHdmaWithClocks(Dma* dma) {
  uint32_t cost = dma_doHdmaWork(dma);
  return cost ? cost + 18 : 0;
}

void dma_primeHdmaFirstLine(Dma* dma) {
  // The bus writes take effect but the channels are put back, so the regular pass for the first
  // line sends the same bytes again.
  DmaChannel saved[8];
  memcpy(saved, dma->channels, sizeof(saved));
  for (int n = 0; n < 8; ++n) {
    DmaChannel& c = dma->channels[n];
    if (c.hdma_enabled && !((dma->hdma_init_pending >> n) & 1) && !c.terminated && c.do_transfer) {
      hdma_transfer_line(dma, c);
    }
  }
  memcpy(dma->channels, saved, sizeof(saved));
}

uint32_t dma_hdmaMasterEstimate(const Dma* dma) {
  uint32_t per_line = 0;
  bool any = false;
  for (const DmaChannel& c : dma->channels) {
    if (!c.hdma_enabled) continue;
    any = true;
    // One direct channel in mode 1 counts 8 + 16 = 24 clocks a line, which makes 24 * 224 + 4160 =
    // 9536 in all.
    per_line += 8 + 8 * kTransferLength[c.mode & 7] + (c.indirect ? 16 : 0);
  }
  return any ? per_line * 224 + 4160 : 0;
}

// These bits are not part of the chunk written by dma_saveload, so they have to be carried over
// through this pair.
uint8_t dma_hdma_pending_init_get(const Dma* dma) { return dma ? dma->hdma_init_pending : 0; }
void dma_hdma_pending_init_set(Dma* dma, uint8_t bits) {
  if (dma) dma->hdma_init_pending = bits;
}

// ---------------------------------------------------------------------------
// Snapshot chunk

constexpr uint32_t kDmaChunk = 222;
constexpr uint32_t kDmaChunkOld = 216;

void dma_saveload(Dma* dma, RtlStateStream* stream) {
  // The older 216-byte form is recognised by the PPU chunk header right after it.
  bool old_form = false;
  // Looking ahead consumes nothing. If the peek fails or is unavailable, the 222-byte form is
  // assumed.
  if (!rtl_stream_saving(stream) && stream->peek) {
    uint8_t head[8];
    if (stream->peek(stream, kDmaChunkOld, head, sizeof(head))) {
      uint32_t length;
      memcpy(&length, head + 4, 4);
      old_form = memcmp(head, "PPU0", 4) == 0 && length == kPpuChunkPayload;
    }
  }
  uint8_t chunk[kDmaChunk] = {};
  // The channels fill 8 * 26 = 208 bytes. The older form puts the wait right after them, the
  // current one two bytes later; memcpy is used because 210 is not aligned for a 32-bit value.
  uint32_t wait_at = old_form ? 208 : 210;
  uint32_t active_at = old_form ? 212 : 214;
  if (rtl_stream_saving(stream)) {
    memcpy(chunk, dma->channels, sizeof(dma->channels));
    memcpy(chunk + wait_at, &dma->dma_wait, 4);
    chunk[active_at] = dma->dma_active;
    rtl_sl(stream, chunk, kDmaChunk);
    return;
  }
  rtl_sl(stream, chunk, old_form ? kDmaChunkOld : kDmaChunk);
  // Leaves the unit as it was when the stream fell short.
  if (rtl_stream_failed(stream)) return;
  memcpy(dma->channels, chunk, sizeof(dma->channels));
  for (DmaChannel& c : dma->channels) {
    // Stored bytes index tables: keep them in range whatever the file holds.
    c.mode &= 7;
    c.unit_index &= 3;
    c.reserved1 = c.reserved5 = c.reserved9 = c.reserved25 = 0;
  }
  memcpy(&dma->dma_wait, chunk + wait_at, 4);
  dma->dma_active = chunk[active_at];
}
