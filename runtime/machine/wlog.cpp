/*
 * Logs guest memory writes for diagnosis. wlog_see_write receives a write and passes it to two
 * independent outputs: a log of the writes made inside a tagged scope, and an address-window log
 * that can also stop the process when a chosen work-RAM byte reaches a value. Settings come from
 * environment variables, read once on first use. g_wlog_gate sums up whether any of this is
 * wanted, and update_gate must run after each change to the state it is built from.
 */
#include "runtime/machine/wlog.h"

#include <cstdlib>
#include <cstring>

#include "runtime/machine/cart.h"
#include "runtime/machine/cpu_bus.h"
#include "runtime/state/guest_call.h"
#include "runtime/cpu/interp816.h"
#include "runtime/machine/snes.h"

// Starts at 1 because the address settings are not read yet: a first write has to get through to
// wlog_addr_lazy, which then lowers the gate if nothing is configured.
uint8_t g_wlog_gate = 1;

static FILE* g_wlog_fp = nullptr;
static int g_wlog_max_calls = 3;
static int g_wlog_calls = 0;
static bool g_wlog_configured = false;
static bool g_wlog_active = false;
static bool g_wlog_scope_open = false;
static bool g_wlog_scope_wrote = false;
static char g_wlog_tag[80];
// CPU state at scope entry, held until the first write prints it.
static CpuState g_wlog_entry;

static bool g_wlog_addr_ready = false;
static FILE* g_wlog_addr_fp = nullptr;
static uint16_t g_wlog_addr_lo = 1, g_wlog_addr_hi = 0;  // empty until configured
static uint64_t g_wlog_addr_lines = 0;
static uint64_t g_wlog_addr_cap = 2000000;
static bool g_wlog_addr_state = false;
// Negative means no halt is set.
static int64_t g_wlog_halt_off = -1;
static uint32_t g_wlog_halt_min = 0;
static WlogHistoryDumpHook g_wlog_history_dump_hook = nullptr;

static void update_gate() {
  g_wlog_gate = !g_wlog_addr_ready || g_wlog_active || g_wlog_addr_fp || g_wlog_halt_off >= 0;
}

void wlog_set_history_dump_hook(WlogHistoryDumpHook hook) { g_wlog_history_dump_hook = hook; }

static void configure() {
  if (g_wlog_configured) return;
  // Set before the file is opened, so a failed open is not tried again. A maximum that atoi reads
  // as 0 turns the scope log off.
  g_wlog_configured = true;
  const char* path = getenv("VARLUNE_WLOG");
  if (path && *path) g_wlog_fp = fopen(path, "w");
  const char* max = getenv("VARLUNE_WLOG_MAXCALLS");
  if (max && *max) g_wlog_max_calls = atoi(max);
}

bool wlog_scope_available() {
  configure();
  return g_wlog_fp && g_wlog_calls < g_wlog_max_calls;
}

// Prints nothing yet: the header waits for the first write, so a scope without writes leaves no
// trace. Scopes do not stack; a second enter replaces the tag and entry state, and the first exit
// closes the log. Tags are cut at 79 characters.
void wlog_scope_enter(const char* tag) {
  if (!wlog_scope_available()) return;
  snprintf(g_wlog_tag, sizeof(g_wlog_tag), "%s", tag ? tag : "?");
  g_wlog_entry = g_cpu;
  g_wlog_scope_open = true;
  g_wlog_scope_wrote = false;
  g_wlog_active = true;
  update_gate();
}

void wlog_scope_exit() {
  if (!g_wlog_scope_open) return;
  g_wlog_scope_open = false;
  g_wlog_active = false;
  // Only scopes that wrote something count towards the maximum. The flush keeps finished calls in
  // the file if the process dies later.
  if (g_wlog_scope_wrote) {
    fprintf(g_wlog_fp, "# EXIT %d A=%04X X=%04X Y=%04X M=%d Xf=%d DB=%02X\n", g_wlog_calls, g_cpu.A, g_cpu.X,
            g_cpu.Y, g_cpu.m_flag, g_cpu.x_flag, g_cpu.DB);
    ++g_wlog_calls;
    fflush(g_wlog_fp);
  }
  update_gate();
}

void wlog_addr_lazy() {
  if (g_wlog_addr_ready) return;
  g_wlog_addr_ready = true;
  const char* spec = getenv("VARLUNE_WLOG_ADDR");
  unsigned lo = 0, hi = 0;
  char path[512];
  // Hexadecimal bounds, then a path: "0100:01FF:out.txt" logs addresses $0100-$01FF. The window
  // holds no bank, so it matches in every bank.
  if (spec && sscanf(spec, "%x:%x:%511[^\n]", &lo, &hi, path) == 3) {
    g_wlog_addr_fp = fopen(path, "w");
    if (g_wlog_addr_fp) {
      // Unbuffered, so the last line before a crash is already in the file.
      setvbuf(g_wlog_addr_fp, nullptr, _IONBF, 0);
      g_wlog_addr_lo = uint16_t(lo);
      g_wlog_addr_hi = uint16_t(hi);
    }
  }
  if (const char* cap = getenv("VARLUNE_WLOG_ADDR_CAP")) g_wlog_addr_cap = strtoull(cap, nullptr, 0);
  g_wlog_addr_state = getenv("VARLUNE_WLOG_STATE") != nullptr;
  unsigned off = 0, min = 0;
  const char* halt = getenv("VARLUNE_WLOG_ADDR_HALT");
  // Hexadecimal offset and minimum: "1F0:80" halts when work-RAM offset $1F0 receives $80 or more.
  // If either part is missing the setting is ignored.
  if (halt && sscanf(halt, "%x:%x", &off, &min) == 2) {
    g_wlog_halt_off = off;
    g_wlog_halt_min = min;
  }
  update_gate();
}

// Gives the offset into the 128 KB work RAM, or -1 for an address outside it. $80:0010 maps to $10
// through the low mirror, $7F:0000 to $10000, and $00:2000 to -1.
static int32_t wram_offset_of(uint8_t bank, uint16_t address) {
  if (bank == 0x7E) return address;
  if (bank == 0x7F) return 0x10000 + address;
  if (!(bank & 0x40) && address < 0x2000) return address;
  return -1;
}

// Direct-page reads for the state suffix; the bus's visible state is kept.
static uint8_t dp8(uint16_t offset) {
  uint8_t open_bus = g_cpu.open_bus;
  uint32_t bus = g_snes && g_snes->cart ? g_snes->cart->cpu_bus_address : 0;
  uint8_t gate = g_wlog_gate;
  // The read goes through the normal bus, so the gate is held down to keep the logger from feeding
  // itself, then restored along with the open-bus value and bus address.
  g_wlog_gate = 0;
  uint8_t value = cpu_read8(&g_cpu, 0, uint16_t(g_cpu.D + offset));
  g_wlog_gate = gate;
  g_cpu.open_bus = open_bus;
  if (g_snes && g_snes->cart) g_snes->cart->cpu_bus_address = bus;
  return value;
}
static uint16_t dp16(uint16_t offset) { return uint16_t(dp8(offset) | dp8(uint16_t(offset + 1)) << 8); }

static void halt_check(uint8_t bank, uint16_t address, uint16_t value, int size) {
  int32_t offset = wram_offset_of(bank, address);
  if (offset < 0 || g_wlog_halt_off < 0) return;
  uint8_t hit_value;
  uint32_t hit_offset;
  if (offset == g_wlog_halt_off && uint8_t(value) >= g_wlog_halt_min) {
    hit_value = uint8_t(value);
    hit_offset = uint32_t(offset);
  } else if (size == 2 && wram_offset_of(bank, uint16_t(address + 1)) == g_wlog_halt_off &&
             uint8_t(value >> 8) >= g_wlog_halt_min) {
    hit_value = uint8_t(value >> 8);
    hit_offset = uint32_t(g_wlog_halt_off);
  } else {
    return;
  }
  fprintf(stderr, "[wlog_addr] HALT: write of %02X to g_ram[%04lX] at frame=%d func=%s IPC=%06X -- exiting for post-mortem\n",
          hit_value, long(hit_offset), int(snes_frame_counter), g_last_ostrel_func ? g_last_ostrel_func : "?",
          g_interp816_cur_pc);
  // The history goes out before exit, since this call does not return; the process ends with
  // status 42.
  if (g_wlog_history_dump_hook) g_wlog_history_dump_hook(stderr, 512);
  fflush(nullptr);
  exit(42);
}

void wlog_addr_note_via(uint8_t bank, uint16_t address, uint16_t value, int size, const char* via) {
  wlog_addr_lazy();
  // Compares the 16-bit address only. Once the cap is reached lines stop, but the halt check below
  // still runs.
  if (g_wlog_addr_fp && address >= g_wlog_addr_lo && address <= g_wlog_addr_hi && g_wlog_addr_lines < g_wlog_addr_cap) {
    ++g_wlog_addr_lines;
    fprintf(g_wlog_addr_fp, "f%-6d %02X:%04X=%0*X w%d %s%s%s", int(snes_frame_counter), bank, address, size * 2,
            unsigned(value), size, g_last_ostrel_func ? g_last_ostrel_func : "?", via ? " via=" : "", via ? via : "");
    if (g_wlog_addr_state) {
      // p34 is a 24-bit pointer, printed with its bank byte from $36 ahead of the word at $34:
      // bytes $56, $34, $12 show as 123456.
      fprintf(g_wlog_addr_fp,
              " A=%04X X=%04X Y=%04X S=%04X D=%04X DB=%02X M=%u Xf=%u IPC=%06X p34=%02X%04X p38=%04X p3C=%04X "
              "p3E=%04X p42=%02X p46=%02X p4A=%02X p4E=%02X p52=%02X p53=%02X p54=%04X p56=%02X p57=%02X",
              g_cpu.A, g_cpu.X, g_cpu.Y, g_cpu.S, g_cpu.D, g_cpu.DB, g_cpu.m_flag, g_cpu.x_flag, g_interp816_cur_pc,
              dp8(0x36), dp16(0x34), dp16(0x38), dp16(0x3C), dp16(0x3E), dp8(0x42), dp8(0x46), dp8(0x4A), dp8(0x4E),
              dp8(0x52), dp8(0x53), dp16(0x54), dp8(0x56), dp8(0x57));
    }
    fputc('\n', g_wlog_addr_fp);
  }
  // Comes after the log line, so the write that stops the process is in the file.
  halt_check(bank, address, value, size);
}

void wlog_addr_note_direct(uint32_t offset, uint8_t value, const char* via) {
  // Turns a work-RAM offset back into a bus address: $12345 becomes $7F:2345.
  wlog_addr_note_via(offset > 0xFFFF ? 0x7F : 0x7E, uint16_t(offset), value, 1, via);
}

void wlog_see_write(CpuState* cpu, uint8_t bank, uint16_t address, uint16_t value, int size) {
  if (g_wlog_active) {
    // The first write of a scope prints the header from the saved entry state, because the live
    // registers may have changed since.
    if (!g_wlog_scope_wrote) {
      g_wlog_scope_wrote = true;
      fprintf(g_wlog_fp, "# CALL %d %s A=%04X X=%04X Y=%04X M=%d Xf=%d DB=%02X PB=%02X\n", g_wlog_calls, g_wlog_tag,
              g_wlog_entry.A, g_wlog_entry.X, g_wlog_entry.Y, g_wlog_entry.m_flag, g_wlog_entry.x_flag,
              g_wlog_entry.DB, g_wlog_entry.PB);
    }
    fprintf(g_wlog_fp, "%02X:%04X=%0*X w%d\n", bank, address, size * 2, unsigned(value), size);
  }
  wlog_addr_note_via(bank, address, value, size, nullptr);
}
