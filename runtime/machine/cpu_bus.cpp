/*
 * Carries out byte and word accesses of the emulated CPU. A constant table sorts each 8 KiB page
 * into work RAM, I/O or cartridge; cartridge reads without a direct ROM pointer then go through a
 * fixed order of further tests. Reads and writes leave the last byte moved in `open_bus`, which
 * later reads of undriven addresses return. The paced functions charge the clocks of an access
 * first and then call the plain ones. Cartridge, battery RAM and hooks are globals, so a null
 * `g_snes` means running without a cartridge.
 */
#include "runtime/machine/cpu_bus.h"

#include <cstdio>
#include <cstdlib>

#include "audio/apu/apu_bridge.h"
#include "runtime/debug_hooks.h"
#include "runtime/machine/cart.h"
#include "runtime/state/guest_call.h"
#include "runtime/cpu/interp816.h"
#include "runtime/machine/reg_bus.h"
#include "runtime/state/saves.h"
#include "runtime/machine/snes.h"
#include "runtime/machine/wlog.h"

CpuAotInstructionBoundaryHook g_cpu_aot_instruction_boundary_hook = nullptr;
CpuAotMasterCreditHook g_cpu_aot_master_credit_hook = nullptr;
CpuStageWindowStoreHook g_cpu_stage_window_store_hook = nullptr;

// ---------------------------------------------------------------------------
// Decode table: one kind per 8 KiB page of the 24-bit space.

enum PageKind : uint8_t {
  kPageCart,     // cartridge: plain ROM page or the full decode
  kPageWramLow,  // $0000-$1FFF of a system bank: offset = address
  kPageWramHigh, // banks $7E-$7F: offset = (bank & 1) << 16 | address
  kPageIo,       // $2000-$5FFF of a system bank
};

// Built at compile time and indexed by `page_of`. A clear bank bit 6 selects the system banks
// $00-$3F and $80-$BF. Their slot 3, $6000-$7FFF, stays with the cartridge, because battery RAM or
// a coprocessor may answer there.
struct PageTable {
  uint8_t kind[2048];
  constexpr PageTable() : kind() {
    for (int page = 0; page < 2048; ++page) {
      int bank = page >> 3, slot = page & 7;
      if (bank == 0x7E || bank == 0x7F) {
        kind[page] = kPageWramHigh;
      } else if (!(bank & 0x40) && slot == 0) {
        kind[page] = kPageWramLow;
      } else if (!(bank & 0x40) && (slot == 1 || slot == 2)) {
        kind[page] = kPageIo;
      } else {
        kind[page] = kPageCart;
      }
    }
  }
};
static constexpr PageTable kPages;

// Eight pages to a bank: $80:4212 gives $80 << 3 | 2 = $402, an I/O page.
static inline unsigned page_of(uint8_t bank, uint16_t address) { return unsigned(bank) << 3 | address >> 13; }

// Work-RAM offset of an address, or -1.
static inline int32_t wram_offset(uint8_t bank, uint16_t address) {
  // The low pages mirror the start of bank $7E, so $00:0010 and $7E:0010 both give $10, while
  // $7F:0010 gives $10010.
  switch (kPages.kind[page_of(bank, address)]) {
    case kPageWramLow:
      return address;
    case kPageWramHigh:
      return int32_t(bank & 1) << 16 | address;
    default:
      return -1;
  }
}

static inline Cart* machine_cart() { return g_snes ? g_snes->cart : nullptr; }

static inline void note_io_access(uint16_t address) {
  g_main_cpu_cycles_estimate += 256;
  // Matches $2140-$217F, the APU ports and their repeats.
  if ((address & 0x7FC0) == 0x2140) g_apu_pace_cycles_estimate += 256;
}

// Coprocessor windows that the bus hands to the cartridge as a whole.
static inline bool coproc_window(const Cart* cart, uint8_t bank, uint16_t address) {
  // Super FX and SA-1 boards answer true for any address, so callers must have ruled out work RAM
  // and I/O first.
  if (!cart) return false;
  switch (cart->type) {
    case kCartSuperFx:
    case kCartSa1:
      return true;
    case kCartCx4:
      return !(bank & 0x40) && address >= 0x6000 && address < 0x8000;
    case kCartDsp1LoRom:
    case kCartDsp1HiRom:
      return cart_is_dsp1_window(cart, bank, address);
    default:
      return false;
  }
}

static inline bool plain_board(const Cart* cart) {
  return cart && (cart->type == kCartLoRom || cart->type == kCartHiRom);
}

// Battery RAM may sit in this same range on HiROM, so the test has to come after
// `cpu_sram_offset`.
static inline bool plain_board_open_bus(const Cart* cart, uint8_t bank, uint16_t address) {
  return plain_board(cart) && !(bank & 0x40) && address >= 0x6000 && address < 0x8000;
}

// Battery RAM repeats through its window by masking, which needs `g_sram_size` to be a power of
// two. With 8 KiB the mask is $1FFF: on LoROM $70:2005 gives $2005 & $1FFF = 5, and on HiROM
// $21:6010 gives $42010 & $1FFF = $10.
int32_t cpu_sram_offset(uint8_t bank, uint16_t address) {
  const Cart* cart = machine_cart();
  if (!cart || !g_sram || !g_sram_size) return -1;
  uint32_t mask = g_sram_size - 1;
  switch (cart->type) {
    case kCartLoRom:
    case kCartDsp1LoRom:
      if (address < 0x8000 && ((bank >= 0x70 && bank <= 0x7D) || bank >= 0xF0)) {
        return int32_t((uint32_t(bank & 0xF) << 15 | address) & mask);
      }
      return -1;
    case kCartDsp1HiRom:
      if ((bank & 0x60) == 0x20 && address >= 0x6000 && address < 0x8000) return int32_t(address & 0x1FFF & mask);
      return -1;
    case kCartHiRom:
      if (!(bank & 0x40) && address >= 0x6000 && address < 0x8000) {
        return int32_t((uint32_t(bank & 0x3F) << 13 | (address & 0x1FFF)) & mask);
      }
      return -1;
    default:
      return -1;
  }
}

// Steps after work RAM and I/O: coprocessor, battery RAM, open-bus gap, ROM.
static uint8_t read_cart_slow(CpuState* cpu, Cart* cart, uint8_t bank, uint16_t address) {
  if (coproc_window(cart, bank, address)) return cart_read(cart, bank, address);
  int32_t sram = cpu_sram_offset(bank, address);
  if (sram >= 0) return g_sram[sram];
  if (plain_board_open_bus(cart, bank, address)) return cpu->open_bus;
  return *RomPtr(uint32_t(bank) << 16 | address);
}

uint8_t cpu_read8(CpuState* cpu, uint8_t bank, uint16_t address) {
  Cart* cart = machine_cart();
  cart_note_cpu_bus(cart, bank, address);
  unsigned page = page_of(bank, address);
  uint8_t value;
  switch (kPages.kind[page]) {
    case kPageWramLow:
      value = cpu->ram[address];
      break;
    case kPageWramHigh:
      value = cpu->ram[uint32_t(bank & 1) << 16 | address];
      break;
    case kPageIo:
      note_io_access(address);
      // The previous open bus is an input here, so `open_bus` must not be overwritten until the
      // read is done.
      value = ReadRegOpenBus(address, cpu->open_bus);
      break;
    default: {
      const uint8_t* rom = cart ? cart->rom_pages[page] : nullptr;
      value = rom ? rom[address & 0x1FFF] : read_cart_slow(cpu, cart, bank, address);
      break;
    }
  }
  cpu->open_bus = value;
  return value;
}

// The low byte's page picks the path, and each path decides how to fetch the high byte. `next`
// wraps inside the bank, so $FFFF is followed by $0000 of the same bank, except where ROM is read
// through a pointer.
uint16_t cpu_read16(CpuState* cpu, uint8_t bank, uint16_t address) {
  Cart* cart = machine_cart();
  cart_note_cpu_bus(cart, bank, address);
  unsigned page = page_of(bank, address);
  uint16_t next = uint16_t(address + 1);
  uint8_t lo, hi;
  switch (kPages.kind[page]) {
    case kPageWramLow:
    case kPageWramHigh: {
      lo = cpu->ram[wram_offset(bank, address)];
      // At $00:1FFF the high byte is I/O address $2000 and takes the full byte path; at $7E:FFFF
      // it wraps to offset 0.
      int32_t second = wram_offset(bank, next);
      hi = second >= 0 ? cpu->ram[second] : cpu_read8(cpu, bank, next);
      break;
    }
    case kPageIo:
      note_io_access(address);
      if ((address & 0x7FC0) == 0x2140) {
        const uint16_t word = ReadRegWord(address);
        lo = uint8_t(word);
        hi = uint8_t(word >> 8);
        break;
      }
      lo = ReadRegOpenBus(address, cpu->open_bus);
      // The low byte was the last one on the bus, so it serves as open bus for the high one.
      hi = ReadRegOpenBus(next, lo);
      break;
    default: {
      const uint8_t* rom = cart ? cart->rom_pages[page] : nullptr;
      if (rom) {
        // The next byte of the image, also across the page or bank end.
        lo = rom[address & 0x1FFF];
        hi = rom[(address & 0x1FFF) + 1];
        break;
      }
      if (cart && (cart->type == kCartSuperFx || cart->type == kCartSa1)) {
        lo = cart_read(cart, bank, address);
        hi = cart_read(cart, bank, next);
      } else if (coproc_window(cart, bank, address)) {
        lo = cart_read(cart, bank, address);
        // On a Cx4 board a word at $7FFF has its high byte at $8000, outside the window, so that
        // byte is decoded anew.
        hi = coproc_window(cart, bank, next) ? cart_read(cart, bank, next) : cpu_read8(cpu, bank, next);
      } else if (int32_t sram = cpu_sram_offset(bank, address); sram >= 0) {
        lo = g_sram[sram];
        int32_t second = cpu_sram_offset(bank, next);
        hi = second >= 0 ? g_sram[second] : cpu_read8(cpu, bank, next);
      } else if (plain_board_open_bus(cart, bank, address)) {
        // The low byte returns the current open bus and leaves it unchanged. The high byte does
        // the same, except that for $7FFF it comes from ROM at $8000.
        lo = cpu_read8(cpu, bank, address);
        hi = cpu_read8(cpu, bank, next);
      } else {
        const uint8_t* p = RomPtr(uint32_t(bank) << 16 | address);
        lo = p[0];
        hi = p[1];
      }
      break;
    }
  }
  cpu->open_bus = hi;
  return uint16_t(hi << 8 | lo);
}

static inline void store_wram(CpuState* cpu, int32_t offset, uint8_t value) {
  uint8_t old = cpu->ram[offset];
  cpu->ram[offset] = value;
  // RAM already holds the new byte when the hooks run; the old one survives only in `old`.
  if (g_cpu_stage_window_store_hook && offset >= 0x1E72 && offset <= 0x1E79) {
    g_cpu_stage_window_store_hook(uint32_t(offset), g_interp816_cur_pc);
  }
  debug_on_wram_write_byte(uint32_t(offset), old, value);
}

// A byte write without the write logger (word writes are logged once).
static void write8_body(CpuState* cpu, Cart* cart, uint8_t bank, uint16_t address, uint8_t value) {
  cart_note_cpu_bus(cart, bank, address);
  // Set even when no device takes the byte: a write to plain ROM falls through to the end and
  // stores nothing.
  cpu->open_bus = value;
  switch (kPages.kind[page_of(bank, address)]) {
    case kPageWramLow:
    case kPageWramHigh:
      store_wram(cpu, wram_offset(bank, address), value);
      return;
    case kPageIo:
      note_io_access(address);
      WriteReg(address, value);
      return;
    default:
      break;
  }
  if (coproc_window(cart, bank, address)) {
    cart_write(cart, bank, address, value);
    return;
  }
  int32_t sram = cpu_sram_offset(bank, address);
  if (sram >= 0) g_sram[sram] = value;
}

void cpu_write8(CpuState* cpu, uint8_t bank, uint16_t address, uint8_t value) {
  if (g_wlog_gate) wlog_see_write(cpu, bank, address, value, 1);
  write8_body(cpu, machine_cart(), bank, address, value);
}

void cpu_write16(CpuState* cpu, uint8_t bank, uint16_t address, uint16_t value) {
  if (g_wlog_gate) wlog_see_write(cpu, bank, address, value, 2);
  Cart* cart = machine_cart();
  uint16_t next = uint16_t(address + 1);
  uint8_t lo = uint8_t(value), hi = uint8_t(value >> 8);
  int32_t first = wram_offset(bank, address);
  // True only when both bytes lie side by side in work RAM. It fails at $00:1FFF, whose next byte
  // is I/O, and at $7E:FFFF, whose next byte is offset 0.
  if (first >= 0 && wram_offset(bank, next) == first + 1) {
    cart_note_cpu_bus(cart, bank, address);
    uint16_t old = uint16_t(cpu->ram[first] | cpu->ram[first + 1] << 8);
    cpu->ram[first] = lo;
    cpu->ram[first + 1] = hi;
    cpu->open_bus = hi;
    // The range starts one lower than in `store_wram`, because a word at $1E71 puts its high byte
    // at $1E72. The hook runs once per word.
    if (g_cpu_stage_window_store_hook && first >= 0x1E71 && first <= 0x1E79) {
      // The hook watches the high halves of the window's words.
      int32_t at = (first == 0x1E74 || first == 0x1E78) ? first + 1 : first;
      g_cpu_stage_window_store_hook(uint32_t(at), g_interp816_cur_pc);
    }
    debug_on_wram_write_word(uint32_t(first), old, value);
    return;
  }
  if (first >= 0) {
    // Low half first, so that open bus ends with the high byte.
    write8_body(cpu, cart, bank, address, lo);
    write8_body(cpu, cart, bank, next, hi);
    return;
  }
  cart_note_cpu_bus(cart, bank, address);
  if (kPages.kind[page_of(bank, address)] == kPageIo) {
    note_io_access(address);
    WriteRegWord(address, value);
  } else if (coproc_window(cart, bank, address)) {
    cart_write(cart, bank, address, lo);
    if (coproc_window(cart, bank, next)) {
      cart_note_cpu_bus(cart, bank, next);
      cart_write(cart, bank, next, hi);
    } else {
      write8_body(cpu, cart, bank, next, hi);
    }
  } else if (int32_t sram = cpu_sram_offset(bank, address); sram >= 0) {
    g_sram[sram] = lo;
    int32_t second = cpu_sram_offset(bank, next);
    if (second >= 0) {
      g_sram[second] = hi;
    } else {
      write8_body(cpu, cart, bank, next, hi);
    }
  }
  cpu->open_bus = hi;
}

// ---------------------------------------------------------------------------
// Timing

uint32_t cpu_region_speed(uint32_t address24) {
  uint8_t bank = uint8_t(address24 >> 16);
  uint16_t address = uint16_t(address24);
  // Only banks $80 and up get this rate. With `g_memsel` set, $80:8000 costs 6 and $00:8000 still
  // 8.
  uint32_t fast = g_memsel ? 6 : 8;
  if (bank & 0x40) return (bank & 0x80) ? fast : 8;
  if (address >= 0x8000) return (bank & 0x80) ? fast : 8;
  if (address < 0x2000) return 8;
  if (address < 0x4000) return 6;
  if (address < 0x4200) return 12;
  if (address < 0x6000) return 6;
  return 8;
}

void cpu_aot_instruction_boundary(CpuState* cpu) {
  if (g_cpu_aot_instruction_boundary_hook) g_cpu_aot_instruction_boundary_hook(cpu);
}

void cpu_add_aot_master_cycles(CpuState* cpu, uint32_t clocks, uint32_t address, uint32_t extra) {
  // Advanced before the hook runs, so the hook sees the new time.
  cpu->master_clock += clocks;
  if (g_cpu_aot_master_credit_hook) g_cpu_aot_master_credit_hook(cpu, clocks, address, extra);
}

void cpu_set_stage_window_store_hook(CpuStageWindowStoreHook fn) { g_cpu_stage_window_store_hook = fn; }
void cpu_dbg_funcname() {}

static bool pace_log_on() {
  static const bool on = getenv("VARLUNE_PACELOG") != nullptr;
  return on;
}

// Charges an access before it takes place. A word pays for each byte by its own address: at
// $00:41FF that is 12 for $41FF plus 6 for $4200, 18 in all.
static void pace(CpuState* cpu, uint8_t bank, uint16_t address, uint32_t extra, bool word, const char* kind) {
  uint32_t cost = cpu_region_speed(uint32_t(bank) << 16 | address);
  if (word) cost += cpu_region_speed(uint32_t(bank) << 16 | uint16_t(address + 1));
  cpu_add_aot_master_cycles(cpu, cost, uint32_t(bank) << 16 | address, extra);
  if (pace_log_on()) {
    fprintf(stderr, "[pace] f=%d %s b=$%02X a=$%04X sp=%u\n", int(snes_frame_counter), kind, bank, address, cost);
  }
}

static inline bool io_address(uint8_t bank, uint16_t address) {
  return kPages.kind[page_of(bank, address)] == kPageIo;
}

// I/O reads see `paced_read` set for their duration; other reads go straight through.
template <typename T, T (*Read)(CpuState*, uint8_t, uint16_t)>
static inline T paced_read(CpuState* cpu, uint8_t bank, uint16_t address) {
  if (!g_snes || !io_address(bank, address)) return Read(cpu, bank, address);
  // `read_4212` skips its own beam advance while this flag is set. The old value is put back
  // rather than zero, so a nested read does not clear the flag for the outer one.
  uint8_t saved = g_snes->paced_read;
  g_snes->paced_read = 1;
  T value = Read(cpu, bank, address);
  g_snes->paced_read = saved;
  return value;
}

uint8_t cpu_read8_paced(CpuState* cpu, uint8_t bank, uint16_t address, uint32_t extra) {
  pace(cpu, bank, address, extra, false, "r8");
  return paced_read<uint8_t, cpu_read8>(cpu, bank, address);
}

uint16_t cpu_read16_paced(CpuState* cpu, uint8_t bank, uint16_t address, uint32_t extra) {
  pace(cpu, bank, address, extra, true, "r16");
  return paced_read<uint16_t, cpu_read16>(cpu, bank, address);
}

void cpu_write8_paced(CpuState* cpu, uint8_t bank, uint16_t address, uint8_t value, uint32_t extra) {
  pace(cpu, bank, address, extra, false, "w8");
  cpu_write8(cpu, bank, address, value);
}

void cpu_write16_paced(CpuState* cpu, uint8_t bank, uint16_t address, uint16_t value, uint32_t extra) {
  pace(cpu, bank, address, extra, true, "w16");
  cpu_write16(cpu, bank, address, value);
}

bool cpu_read8_plain_rom(CpuState* cpu, uint8_t bank, uint16_t address, uint8_t* out) {
  Cart* cart = machine_cart();
  if (!plain_board(cart) || bank == 0x7E || bank == 0x7F) return false;
  // Refuses the lower half of system banks and, in the other banks, battery RAM. $70:0000 on LoROM
  // with save RAM is refused; $C0:1234 on HiROM goes on to the pointer lookup.
  if (address < 0x8000 && (!(bank & 0x40) || cpu_sram_offset(bank, address) >= 0)) return false;
  const uint8_t* p = cart_getRomPtr(cart, bank, address);
  if (!p) return false;
  *out = *p;
  cpu->open_bus = *p;
  // Noted only on success: after a false return nothing has changed, and the caller's full read
  // makes its own note.
  cart_note_cpu_bus(cart, bank, address);
  return true;
}
