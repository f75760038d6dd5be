/*
 * Interprets GSU programs against a budget of master clocks. superfx_sync adds the elapsed time to
 * the budget, then spends it on instructions, on single steps where hooks or pending buffers need
 * them, or on idle time. Stepping works on a Run: enter_steps loads it from the chip and
 * leave_steps writes it back, so flags sit in SFR and buffer delays are plain countdowns whenever
 * the S-CPU side or a snapshot looks at the chip. An S-CPU write to the high byte of R15 starts a
 * job, and STOP ends it and may raise the IRQ line. The job log and the counters are shared by
 * every chip in the process.
 */
#include "chips/superfx/superfx.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "chips/superfx/superfx_replay.h"
#include "runtime/force_inline.h"

namespace {

// A ring: s_job_head counts the jobs ever started, and its remainder by the ring size is the next
// slot to fill.
SuperFxJob s_jobs[kSuperFxJobLogSize];
uint32_t s_job_head;
// The chip that started the newest job, so that a STOP on another chip does not stamp that entry.
const SuperFx* s_job_owner;
uint64_t s_superfx_instructions;
uint64_t s_superfx_native_hooks;

// Bit planes per pixel, indexed by SCMR bits 0-1; values 1 and 2 both give 4.
constexpr uint8_t kBpp[4] = {2, 4, 4, 8};
// What the S-CPU reads from ROM while the GSU owns it: the interrupt vectors
// land on fixed work-RAM handlers.
constexpr uint8_t kRomWhileOwned[16] = {0x00, 0x01, 0x00, 0x01, 0x04, 0x01, 0x00, 0x01,
                                        0x00, 0x01, 0x08, 0x01, 0x00, 0x01, 0x0C, 0x01};
// Bounds the work of one superfx_sync call. Budget left over at the limit stays for the next call.
constexpr uint32_t kStepLimit = 2000000;
// Hook addresses are masked to 24 bits, so none can equal this value.
constexpr uint32_t kNoFetch = 0xFFFFFFFF;

#define SFX_INLINE GORVASH_FORCE_INLINE

// What the stepping code works on: the chip, and the state every instruction
// touches kept out of it. Stores into ROM, RAM or cache bytes may alias any
// field of the chip, so that state there would be reloaded and stored around
// every instruction. The budget lives only here while stepping (calls that
// are not inlined take the chip with the budget written back, see
// out_of_line()); R15 and CBR are mirrored to the chip, where instructions
// and cache fills read them; the pipeline and the last fetch address go back
// to the chip when the steps end.
struct Run {
  SuperFx* s;
  // Master clocks still to spend. It falls as time passes, so a later moment has a smaller value,
  // and a buffer's due time, kept as a budget value, is reached once the budget is at or below it.
  int64_t budget;
  // The run goes on while the budget is at least this; STOP and LJMP end it.
  int64_t floor = 0;
  // pc is the address of the next byte to fetch and fetch_pc that of the byte waiting in the
  // pipeline. In straight code they differ by 1; after a jump pc is the target while the pipeline
  // still holds the delay slot.
  uint16_t pc = 0, cbr = 0, fetch_pc = 0;
  uint8_t pipeline = 0;
  // Z, CY, S and OV in working form: Z is set when flag_z is 0, S is bit 15
  // of flag_s. SFR holds them between steps.
  uint16_t flag_z = 0, flag_s = 0;
  uint8_t flag_cy = 0, flag_ov = 0;
};
template <typename F>
SFX_INLINE auto out_of_line(Run& c, F f) {
  c.s->budget = c.budget;
  if constexpr (std::is_void_v<decltype(f())>) {
    f();
    c.budget = c.s->budget;
  } else {
    // The result is held in a local because the budget must be taken back after f has run and
    // before returning.
    const auto value = f();
    c.budget = c.s->budget;
    return value;
  }
}

// The mask is size - 1, so size & mask is 0 for a power of two and a single AND does the wrapping.
// Other sizes take the remainder: offset 0x1A0000 in 0x180000 bytes gives 0x20000. A size of 0
// goes with a null buffer, which the callers test first.
SFX_INLINE uint32_t wrap(uint32_t offset, uint32_t size, uint32_t mask) {
  return (size & mask) == 0 ? offset & mask : offset % size;
}
SFX_INLINE uint8_t rom_at(const SuperFx* s, uint32_t offset) {
  return s->rom ? s->rom[wrap(offset, s->rom_size, s->rom_mask)] : 0;
}
SFX_INLINE uint8_t ram_at(const SuperFx* s, uint32_t offset) {
  return s->ram ? s->ram[wrap(offset, s->ram_size, s->ram_mask)] : 0;
}
SFX_INLINE void ram_put(SuperFx* s, uint32_t offset, uint8_t value) {
  if (s->ram) s->ram[wrap(offset, s->ram_size, s->ram_mask)] = value;
}

// GSU memory map: banks $00-$3F ROM in 32 KiB pages, $40-$5F ROM, $70-$71 RAM.
SFX_INLINE uint8_t bus_read(const SuperFx* s, uint32_t address) {
  const uint32_t bank = (address >> 16) & 0xFF;
  // Address bit 15 is dropped, so both halves of a bank show the same page: $02:0010 and $02:8010
  // both read ROM offset 0x10010.
  if (bank < 0x40) return rom_at(s, bank << 15 | (address & 0x7FFF));
  // These banks are linear: $41:2345 is ROM offset 0x12345.
  if (bank < 0x60) return rom_at(s, (address & 0xFFFFFF) - 0x400000);
  if (bank == 0x70 || bank == 0x71) return ram_at(s, (address & 0xFFFFFF) - 0x700000);
  return 0;
}
SFX_INLINE bool in_ram_banks(uint32_t address) {
  const uint32_t bank = (address >> 16) & 0xFF;
  return bank == 0x70 || bank == 0x71;
}

SFX_INLINE uint32_t memory_cost(const SuperFx* s) { return s->cost_memory; }
SFX_INLINE uint32_t gsu_clock(const SuperFx* s) { return s->cost_gsu_clock; }
// Keeps the two costs, in master clocks, in step with CLSR bit 0: set gives 1 per GSU clock and 5
// per memory access, clear gives 2 and 6. Writing clsr directly would leave the old costs in
// force.
void set_clock_speed(SuperFx* s, uint8_t clsr) {
  s->clsr = clsr & 1;
  s->cost_gsu_clock = s->clsr ? 1 : 2;
  s->cost_memory = s->clsr ? 5 : 6;
}
// Fetches use program_base and not pbr, so both have to change together.
void set_program_bank(SuperFx* s, uint8_t pbr) {
  s->pbr = pbr;
  s->program_base = uint32_t(pbr) << 16;
}

// While stepping, the buffers land when something could tell: a wait, an
// access to RAM, or the end of the steps. Of two landings due in the same
// span, the earlier one goes first (the ROM buffer on a tie).
SFX_INLINE bool in_ram_bank(uint8_t bank) { return bank == 0x70 || bank == 0x71; }
void ram_buffer_land(SuperFx* s);

// The ROM buffer lands: its byte is read at ROMBR:R14 and SFR.R clears.
SFX_INLINE void rom_buffer_land(SuperFx* s) {
  // Cleared before anything else, because the two landings can call each other and the cleared
  // flag is what ends the recursion.
  s->rom_buffer_active = 0;
  s->sfr &= uint16_t(~kSfrR);
  // A larger due value is an earlier moment. With the RAM write due at 90 and this read at 84, the
  // write goes first, since it may change the very byte read here. With ROMBR outside the RAM
  // banks the order makes no difference.
  if (in_ram_bank(s->rombr) && s->ram_buffer_active && s->ram_buffer_due > s->rom_buffer_due) ram_buffer_land(s);
  s->rom_buffer_byte = bus_read(s, uint32_t(s->rombr) << 16 | s->r[14]);
}
// The RAM buffer lands: its byte is written.
__attribute__((noinline)) void ram_buffer_land(SuperFx* s) {
  s->ram_buffer_active = 0;
  if (s->rambr > 1) return;
  // The >= gives a tie to the ROM buffer: its byte is read before this write can change it.
  if (in_ram_bank(s->rombr) && s->rom_buffer_active && s->rom_buffer_due >= s->ram_buffer_due) rom_buffer_land(s);
  ram_put(s, uint32_t(s->rambr) << 16 | s->ram_buffer_address, s->ram_buffer_byte);
}
// Before RAM is read or written: a buffer due by now lands first.
SFX_INLINE void settle_buffers(Run& c) {
  SuperFx* const s = c.s;
  if (s->ram_buffer_active && c.budget <= s->ram_buffer_due) [[unlikely]]
    ram_buffer_land(s);
  // A read from true ROM may land late without changing its result: set_r lands a due buffer
  // before R14 changes, and ROMB waits for it before ROMBR changes. Just a read from a RAM bank
  // has to be ordered against RAM accesses.
  if (s->rom_buffer_active && c.budget <= s->rom_buffer_due && in_ram_bank(s->rombr)) [[unlikely]]
    rom_buffer_land(s);
}
// A GSU read through the memory map while stepping.
SFX_INLINE uint8_t bus_read_step(Run& c, uint32_t address) {
  SuperFx* const s = c.s;
  if (in_ram_bank(uint8_t(address >> 16))) settle_buffers(c);
  return bus_read(s, address);
}

SFX_INLINE void step_clocks(Run& c, uint32_t n) { c.budget -= n; }
SFX_INLINE void wait_rom_buffer(Run& c) {
  SuperFx* const s = c.s;
  if (!s->rom_buffer_active) return;
  // Stalls by lowering the budget to the due value, unless that moment has passed. With the buffer
  // due at 96, a budget of 100 loses 4 clocks and a budget of 90 loses none.
  if (c.budget > s->rom_buffer_due) c.budget = s->rom_buffer_due;
  rom_buffer_land(s);
}
SFX_INLINE void wait_ram_buffer(Run& c) {
  SuperFx* const s = c.s;
  if (!s->ram_buffer_active) return;
  if (c.budget > s->ram_buffer_due) c.budget = s->ram_buffer_due;
  ram_buffer_land(s);
}
// A write of R14 restarts the ROM buffer: from a step, and from outside.
SFX_INLINE void start_rom_buffer(Run& c) {
  SuperFx* const s = c.s;
  if (s->rom_buffer_active && c.budget <= s->rom_buffer_due) rom_buffer_land(s);
  s->sfr |= kSfrR;
  s->rom_buffer_active = 1;
  // One memory access from now: at 5 clocks per access, a start at budget 100 is due at 95.
  s->rom_buffer_due = c.budget - memory_cost(s);
}
// Between steps there is no Run to measure against, so the delay is kept as clocks remaining, and
// enter_steps turns it into a due value.
void start_rom_buffer_countdown(SuperFx* s) {
  s->sfr |= kSfrR;
  s->rom_buffer_countdown = memory_cost(s);
}

// Clears just the line marks; the cached bytes stay and can still be read by the S-CPU.
SFX_INLINE void invalidate_cache(SuperFx* s) { memset(s->line_valid, 0, sizeof(s->line_valid)); }

__attribute__((noinline)) uint8_t fetch_uncached(SuperFx* s, uint16_t address) {
  Run c{s, s->budget};
  // The fetch first waits for the buffer that works on the same memory: the RAM buffer for program
  // banks from $60 up, the ROM buffer below.
  if (s->pbr >= 0x60) wait_ram_buffer(c);
  else wait_rom_buffer(c);
  step_clocks(c, memory_cost(s));
  const uint8_t value = bus_read_step(c, s->program_base | address);
  s->budget = c.budget;
  return value;
}

__attribute__((noinline)) uint8_t fill_line(SuperFx* s, uint32_t d) {
  Run c{s, s->budget};
  // Rounds the offset from CBR down to its 16-byte line: 0x123 gives 0x120, marked in
  // line_valid[0x12]. The whole line is loaded at one memory access per byte, 96 clocks at the
  // slow speed and 80 at the fast one, even if a single byte is wanted.
  const uint32_t line = d & 0x1F0;
  // The sum wraps at 16 bits, so a cache window that starts near the end of the bank continues at
  // its beginning.
  const uint16_t base = uint16_t((s->cbr + line) & 0xFFF0);
  for (uint32_t i = 0; i < 16; ++i) {
    step_clocks(c, memory_cost(s));
    s->cache[line + i] = bus_read_step(c, s->program_base | uint16_t(base + i));
  }
  s->line_valid[line >> 4] = 1;
  s->budget = c.budget;
  return s->cache[d];
}

SFX_INLINE uint8_t read_opcode(Run& c, uint16_t address) {
  SuperFx* const s = c.s;
  // The subtraction wraps at 16 bits, so one comparison tests both ends of the window. With CBR at
  // 0x8000, 0x81FF gives 0x1FF, the last cached byte, and 0x7FFF gives 0xFFFF, which is outside.
  const uint32_t d = uint16_t(address - c.cbr);
  if (d < 512) {
    if (s->line_valid[d >> 4]) [[likely]] {
      step_clocks(c, gsu_clock(s));
      return s->cache[d];
    }
    return out_of_line(c, [&] { return fill_line(s, d); });
  }
  return out_of_line(c, [&] { return fetch_uncached(s, address); });
}

// The byte at a program address as the pipeline would get it, without time.
uint8_t peek_opcode(const SuperFx* s, uint16_t address) {
  const uint32_t d = uint16_t(address - s->cbr);
  if (d < 512 && s->line_valid[d >> 4]) return s->cache[d];
  return bus_read(s, s->program_base | address);
}

// Takes an operand byte out of the pipeline and refills it from the byte after. For an opcode at
// 0x8000 the first call finds pc at 0x8001, returns the byte from there and fetches 0x8002. The
// call must be made even when the operand goes unused, or the operand would run as the next
// opcode.
SFX_INLINE uint8_t pipe(Run& c) {
  SuperFx* const s = c.s;
  s->r[15] = ++c.pc;
  c.fetch_pc = c.pc;
  const uint8_t value = c.pipeline;
  c.pipeline = read_opcode(c, c.pc);
  return value;
}

// Instructions write registers through here because step_instruction learns of a jump or a new R14
// from the written marks alone. A direct store would lose the jump or the start of the ROM buffer.
SFX_INLINE void set_r(Run& c, uint32_t n, uint16_t value) {
  SuperFx* const s = c.s;
  // A ROM buffer due by now read its byte at the R14 of that time.
  if (n == 14 && s->rom_buffer_active && c.budget <= s->rom_buffer_due) [[unlikely]]
    rom_buffer_land(s);
  s->r[n] = value;
  s->written[n] = 1;
}

// Flags while stepping (see Run::flag_z).
SFX_INLINE void set_sz(Run& c, uint16_t v) { c.flag_z = c.flag_s = v; }
// The working value is inverted, 0 meaning Z set, so that set_sz and set_arith can store a result
// as it is.
SFX_INLINE void set_z(Run& c, bool on) { c.flag_z = on ? 0 : 1; }
SFX_INLINE void set_s(Run& c, bool on) { c.flag_s = on ? 0x8000 : 0; }
SFX_INLINE void set_cy(Run& c, bool on) { c.flag_cy = on; }
SFX_INLINE void set_ov(Run& c, bool on) { c.flag_ov = on; }
SFX_INLINE bool carry(const Run& c) { return c.flag_cy; }
SFX_INLINE void set_arith(Run& c, uint16_t result, bool cy, bool ov) {
  c.flag_z = c.flag_s = result;
  c.flag_cy = cy;
  c.flag_ov = ov;
}
SFX_INLINE void flags_from_sfr(Run& c) {
  SuperFx* const s = c.s;
  const uint16_t f = s->sfr;
  c.flag_z = (f & kSfrZ) ? 0 : 1;
  c.flag_s = (f & kSfrS) ? 0x8000 : 0;
  c.flag_cy = (f & kSfrCy) ? 1 : 0;
  c.flag_ov = (f & kSfrOv) ? 1 : 0;
}
SFX_INLINE void flags_to_sfr(Run& c) {
  SuperFx* const s = c.s;
  // Replaces just the four arithmetic flags. GO, R and IRQ are changed in SFR itself during a step
  // and must survive this.
  s->sfr = uint16_t((s->sfr & ~(kSfrZ | kSfrCy | kSfrS | kSfrOv)) | (c.flag_z ? 0 : kSfrZ) |
                    (c.flag_cy ? kSfrCy : 0) | ((c.flag_s & 0x8000) ? kSfrS : 0) | (c.flag_ov ? kSfrOv : 0));
}
SFX_INLINE void enter_steps(Run& c) {
  SuperFx* const s = c.s;
  c.pc = s->r[15];
  c.cbr = s->cbr;
  c.fetch_pc = s->fetch_pc;
  c.pipeline = s->pipeline;
  flags_from_sfr(c);
  // Gathers SFR bits 8-9 (ALT1, ALT2) and the B flag into bits 0-2, the form execute tests.
  // leave_steps spreads them out again, so a prefix survives the end of a run.
  s->prefix = uint8_t(((s->sfr >> 8) & 3) | ((s->sfr & kSfrB) ? 4 : 0));
  s->run_break = 0;
  if (s->rom_buffer_countdown) {
    s->rom_buffer_active = 1;
    // Turns clocks remaining into a budget value: at budget 50 with 6 clocks left, the buffer is
    // due at 44. After that no step has to count it down.
    s->rom_buffer_due = c.budget - s->rom_buffer_countdown;
    s->rom_buffer_countdown = 0;
  }
  if (s->ram_buffer_countdown) {
    s->ram_buffer_active = 1;
    s->ram_buffer_due = c.budget - s->ram_buffer_countdown;
    s->ram_buffer_countdown = 0;
  }
}
SFX_INLINE void leave_steps(Run& c) {
  SuperFx* const s = c.s;
  s->pipeline = c.pipeline;
  s->fetch_pc = c.fetch_pc;
  flags_to_sfr(c);
  s->sfr = uint16_t((s->sfr & ~(kSfrAlt1 | kSfrAlt2 | kSfrB)) | (s->prefix & 3) << 8 | ((s->prefix & 4) ? kSfrB : 0));
  // Lands what is due before anything is turned back into a countdown, because a countdown of 0
  // would mean that no buffer is pending.
  settle_buffers(c);
  if (s->rom_buffer_active) {
    // settle_buffers leaves a due read from true ROM alone, so it has to be tested again here.
    if (c.budget <= s->rom_buffer_due) {
      rom_buffer_land(s);
    } else {
      s->rom_buffer_countdown = uint32_t(c.budget - s->rom_buffer_due);
      s->rom_buffer_active = 0;
    }
  }
  if (s->ram_buffer_active) {
    // A write already due has landed above, so this difference is at least 1.
    s->ram_buffer_countdown = uint32_t(c.budget - s->ram_buffer_due);
    s->ram_buffer_active = 0;
  }
}
// After instructions ran: the fetch address of the opcode in the pipeline.
SFX_INLINE void settle_fetch_address(SuperFx* s) {
  // After STOP (1) no opcode is waiting for a hook. After LJMP (2) program_base already names the
  // new bank, but the delay slot in the pipeline was fetched from the old one, which ljmp_bank
  // kept.
  if (s->run_break == 1) s->fetch_address = kNoFetch;
  else if (s->run_break == 2) s->fetch_address = uint32_t(s->ljmp_bank) << 16 | s->fetch_pc;
  else s->fetch_address = s->program_base | s->fetch_pc;
}

// RAM traffic: loads read directly once the pending write has landed; stores
// go through the one-byte RAM buffer.
SFX_INLINE uint32_t ram_offset(const SuperFx* s, uint16_t address) { return uint32_t(s->rambr) << 16 | address; }
SFX_INLINE uint8_t load_byte(Run& c, uint16_t address) {
  SuperFx* const s = c.s;
  // Waits for any pending write, whatever its address, so a load sees the stores made before it.
  wait_ram_buffer(c);
  step_clocks(c, memory_cost(s));
  return ram_at(s, ram_offset(s, address));
}
SFX_INLINE uint16_t load_word(Run& c, uint16_t address) {
  SuperFx* const s = c.s;
  wait_ram_buffer(c);
  step_clocks(c, memory_cost(s));
  const uint8_t low = ram_at(s, ram_offset(s, address));
  step_clocks(c, memory_cost(s));
  // The second byte is the other one of the even/odd pair, not the next address: a word at 0x0101
  // has its low byte there and its high byte at 0x0100.
  return uint16_t(low | ram_at(s, ram_offset(s, address ^ 1)) << 8);
}
SFX_INLINE void store_byte(Run& c, uint16_t address, uint8_t value) {
  SuperFx* const s = c.s;
  // The buffer holds one byte, so a second store stalls until the first has landed.
  wait_ram_buffer(c);
  s->ram_buffer_active = 1;
  s->ram_buffer_due = c.budget - memory_cost(s);
  // The bank is not kept: ram_buffer_land uses the RAMBR of its own time, which is why RAMB waits
  // for this buffer before changing it.
  s->ram_buffer_address = address;
  s->ram_buffer_byte = value;
}
SFX_INLINE void store_word(Run& c, uint16_t address, uint16_t value) {
  // The high byte's store waits for the low byte to land, so the word costs up to one memory
  // access here and leaves its high byte pending.
  store_byte(c, address, uint8_t(value));
  store_byte(c, address ^ 1, uint8_t(value >> 8));
}

SFX_INLINE uint8_t filter_colour(const SuperFx* s, uint8_t value) {
  // Both modes keep the high nibble of COLR, and POR bit 2 wins if both bits are set. With COLR
  // 0x50 and value 0xA7, bit 2 gives 0x5A and bit 3 gives 0x57.
  if (s->por & 0x04) return uint8_t((s->colr & 0xF0) | value >> 4);
  if (s->por & 0x08) return uint8_t((s->colr & 0xF0) | (value & 0x0F));
  return value;
}

// ---------------------------------------------------------------------------
// Plotting

SFX_INLINE uint32_t pixel_address(const SuperFx* s, uint32_t x, uint32_t y) {
  // The layout number comes from SCMR bit 2 (low) and bit 5 (high), unless POR bit 4 forces layout
  // 3.
  const uint32_t h = (s->por & 0x10) ? 3 : ((s->scmr >> 2) & 1) | ((s->scmr >> 4) & 2);
  uint32_t t;
  switch (h) {
    // Layouts 0 to 2 number the tiles down each column, 16, 20 or 24 to a column: the pixel at x
    // 16, y 8 lies in tile 1 + 2 * 16 = 33 of layout 0.
    case 0: t = (y >> 3) + (x >> 3) * 16; break;
    case 1: t = (y >> 3) + (x >> 3) * 20; break;
    case 2: t = (y >> 3) + (x >> 3) * 24; break;
    // Layout 3 is made of 128 by 128 pixel blocks of 16 by 16 tiles, numbered along the rows: x
    // 130, y 5 is the first tile of the second block, number 256.
    default: t = ((y >> 3) & 0xF) * 16 + ((x >> 3) & 0xF) + (x >> 7) * 256 + (y >> 7) * 512; break;
  }
  // A tile takes 8 bytes per plane. Tile 33 with 4 planes starts 1056 bytes in, so with SCBR 1 it
  // is at 0x700000 + 1024 + 1056 = 0x700820; each row within the tile adds 2.
  return 0x700000u + uint32_t(s->scbr) * 1024 + t * (kBpp[s->scmr & 3] * 8u) + (y & 7) * 2;
}
// Planes are stored in pairs: the two planes of a pair share adjacent bytes, and the pairs are 16
// bytes apart. Plane 5 is at +33, and plane 7 at +49 is the furthest, the bound that flush_entry
// checks.
SFX_INLINE uint32_t plane_address(uint32_t address, uint32_t plane) { return address + (plane & 1) + (plane >> 1) * 16; }

// Plane `plane` of eight pixels: bit j is bit `plane` of pixel j.
SFX_INLINE uint8_t plane_byte(uint64_t pixels, uint32_t plane) {
  // The mask leaves the wanted bit of pixel j at position 8j, and the multiplication moves it to
  // position 56 + j. No two partial products meet in one bit, so nothing carries into the top
  // byte. Pixels 0 and 7 set give 0x81.
  const uint64_t p = (pixels >> plane) & 0x0101010101010101ull;
  return uint8_t((p * 0x0102040810204080ull) >> 56);
}

void flush_entry(Run& c, SuperFxPixelCache& e) {
  SuperFx* const s = c.s;
  if (!e.mask) return;
  // Undoes the offset made in plot, y * 32 + x / 8: offset 0x105 is x 40, y 8.
  const uint32_t x = (e.offset & 31u) * 8, y = (e.offset >> 5) & 0xFF;
  const uint32_t address = pixel_address(s, x, y);
  const uint32_t planes = kBpp[s->scmr & 3];
  const uint32_t cost = memory_cost(s);
  // A partly filled entry has to read each plane first to keep the pixels it does not cover, which
  // doubles the cost.
  const bool merge = e.mask != 0xFF;
  // With no buffer that could land on RAM meanwhile, the planes go in one pass.
  if (!s->ram_buffer_active && !(s->rom_buffer_active && in_ram_bank(s->rombr)) && s->ram &&
      in_ram_banks(address) && in_ram_banks(address + 49)) {
    for (uint32_t i = 0; i < planes; ++i) {
      uint8_t& target = s->ram[wrap(plane_address(address, i) - 0x700000, s->ram_size, s->ram_mask)];
      const uint8_t byte = plane_byte(e.pixels, i);
      target = merge ? uint8_t((byte & e.mask) | (target & ~e.mask)) : byte;
    }
    // Must equal what the loop below charges: four planes at 6 clocks with merging are 48 either
    // way.
    c.budget -= int64_t(cost * planes * (merge ? 2 : 1));
    e.mask = 0;
    return;
  }
  for (uint32_t i = 0; i < planes; ++i) {
    const uint32_t at = plane_address(address, i);
    uint8_t byte = plane_byte(e.pixels, i);
    if (merge) {
      step_clocks(c, cost);
      byte = uint8_t((byte & e.mask) | (bus_read_step(c, at) & ~e.mask));
    }
    step_clocks(c, cost);
    // A buffered write due by now is older than this plane byte and must not land on top of it.
    settle_buffers(c);
    // Outside the RAM banks the byte is dropped, but its time has been spent.
    if (in_ram_banks(at)) ram_put(s, (at & 0xFFFFFF) - 0x700000, byte);
  }
  e.mask = 0;
}

SFX_INLINE bool transparent(const SuperFx* s, uint32_t bpp) {
  if (s->por & 0x01) return false;
  // With 8 planes the whole of COLR must be 0, unless POR bit 3 is set; otherwise its low nibble
  // decides. COLR 0x30 is drawn with 8 planes and skipped with 4.
  const uint8_t tested = (bpp == 8 && !(s->por & 0x08)) ? s->colr : (s->colr & 0x0F);
  return tested == 0;
}

// A plot at a new row segment, or one that filled the primary entry: the
// secondary entry is written out and takes the primary's place.
__attribute__((noinline)) void rotate_entries(SuperFx* s) {
  Run c{s, s->budget};
  flush_entry(c, s->pixel_cache[1]);
  s->budget = c.budget;
  // Field by field: the pixels were just stored as one word.
  s->pixel_cache[1].pixels = s->pixel_cache[0].pixels;
  s->pixel_cache[1].offset = s->pixel_cache[0].offset;
  s->pixel_cache[1].mask = s->pixel_cache[0].mask;
  // An empty mask with the offset kept: further plots to the same eight pixels carry on here
  // without another rotation.
  s->pixel_cache[0].mask = 0;
}

SFX_INLINE void plot(Run& c, uint32_t x, uint32_t y) {
  SuperFx* const s = c.s;
  const uint32_t bpp = kBpp[s->scmr & 3];
  if (transparent(s, bpp)) return;
  uint8_t colour = s->colr;
  // Dithering picks a nibble of COLR in a checkerboard: 0x21 draws 1 at (0,0) and 2 at (1,0).
  if ((s->por & 0x02) && bpp < 8) colour = ((x ^ y) & 1) ? uint8_t(colour >> 4) : uint8_t(colour & 0x0F);
  SuperFxPixelCache& primary = s->pixel_cache[0];
  // Names a run of eight pixels in a row. With x and y below 256 it is at most 0x1FFF.
  const uint16_t offset = uint16_t(y * 32 + x / 8);
  if (offset != primary.offset) [[unlikely]] {
    out_of_line(c, [&] { rotate_entries(s); });
    primary.offset = offset;
  }
  // The leftmost pixel goes to the top byte and to mask bit 7, matching the bit order of a
  // bitplane byte.
  const uint32_t bit = 7 - (x & 7);
  primary.pixels = (primary.pixels & ~(0xFFull << (8 * bit))) | uint64_t(colour) << (8 * bit);
  primary.mask = uint8_t(primary.mask | 1u << bit);
  if (primary.mask == 0xFF) [[unlikely]]
    out_of_line(c, [&] { rotate_entries(s); });
}

__attribute__((noinline)) uint8_t rpix(SuperFx* s, uint32_t x, uint32_t y) {
  Run c{s, s->budget};
  // Both entries must reach RAM before it is read. The secondary goes first because it is older:
  // where both cover the same pixels, the primary's must win.
  flush_entry(c, s->pixel_cache[1]);
  flush_entry(c, s->pixel_cache[0]);
  const uint32_t address = pixel_address(s, x, y);
  const uint32_t planes = kBpp[s->scmr & 3];
  uint8_t value = 0;
  for (uint32_t i = 0; i < planes; ++i) {
    step_clocks(c, memory_cost(s));
    value = uint8_t(value | ((bus_read_step(c, plane_address(address, i)) >> (7 - (x & 7))) & 1) << i);
  }
  s->budget = c.budget;
  return value;
}

// ---------------------------------------------------------------------------
// Instructions

__attribute__((noinline)) void stop(SuperFx* s) {
  s->sfr &= uint16_t(~kSfrGo);
  s->prefix = 0;
  s->run_break = 1;
  // CFGR bit 7 masks the interrupt, both the SFR flag and the line.
  if (!(s->cfgr & 0x80)) {
    s->sfr |= kSfrIrq;
    s->irq_line = 1;
  }
  if (s_job_owner == s && s_job_head) {
    SuperFxJob& job = s_jobs[(s_job_head - 1) % kSuperFxJobLogSize];
    // position is the end of the synced span, so the unspent budget is taken off: position 1000
    // with 40 left means the job stopped at 960. An entry already stamped keeps its first value.
    if (!job.stop_clock) job.stop_clock = s->position - uint64_t(s->budget > 0 ? s->budget : 0);
  }
  // 0x01 is NOP, so the next job begins with a harmless opcode while the byte at its start address
  // is fetched.
  s->pipeline = 0x01;
  superfx_replay_job_stopped(s);
}

// Runs the first hook at the fetch address; true when it redirected.
__attribute__((noinline)) bool run_hooks(SuperFx* s) {
  const uint32_t address = s->fetch_address;
  for (uint32_t i = 0; i < s->hook_count; ++i) {
    if (s->hooks[i].address != address) continue;
    // Copied out first, since a callback that sets or removes hooks can move or reorder the array.
    const SuperFxPcHookFn callback = s->hooks[i].callback;
    void* user_data = s->hooks[i].user_data;
    // Drops a request left from outside a callback, so that just this callback can redirect.
    s->redirect = 0;
    callback(s, address, user_data);
    if (!s->redirect) return false;
    s->redirect = 0;
    const uint16_t target = s->redirect_target;
    s->fetch_address = s->program_base | target;
    // Puts the chip in the state it would have after fetching the target: the opcode in the
    // pipeline and R15 one past it, so target 0x8100 gives R15 0x8101. No clocks are charged.
    s->pipeline = peek_opcode(s, target);
    s->r[15] = uint16_t(target + 1);
    ++s_superfx_native_hooks;
    return true;
  }
  return false;
}

SFX_INLINE bool branch_taken(const Run& c, uint8_t op) {
  const bool z = c.flag_z == 0, cy = c.flag_cy, sn = c.flag_s & 0x8000, ov = c.flag_ov;
  switch (op) {
    case 0x05: return true;
    // S equal to OV means greater or equal in signed terms, even after an overflow: 0x7FFF -
    // 0xFFFF gives 0x8000 with both set.
    case 0x06: return sn == ov;
    case 0x07: return sn != ov;
    case 0x08: return !z;
    case 0x09: return z;
    case 0x0A: return !sn;
    case 0x0B: return sn;
    case 0x0C: return !cy;
    case 0x0D: return cy;
    case 0x0E: return !ov;
    default: return ov;
  }
}

// Executes one opcode; true for the prefixes and branches, which keep the
// prefix state for the next instruction.
SFX_INLINE bool execute(Run& c, uint8_t op) {
  SuperFx* const s = c.s;
  // Operands are read only where an opcode needs them.
#define ALT (s->prefix & 3u)  // bit 0 ALT1, bit 1 ALT2
#define RS (s->r[s->sreg])
// The source is read before anything is written, so an instruction whose destination is also its
// source works from the old value.
#define OPERANDS                \
  const uint32_t n = op & 15u;  \
  const uint32_t alt = ALT;     \
  const uint32_t d = s->dreg;   \
  const uint16_t rs = RS;       \
  (void)n, (void)alt, (void)d, (void)rs
  switch (op) {
    case 0x00:
      out_of_line(c, [&] { stop(s); });
      // stop() changed the chip's pipeline, and leave_steps would overwrite that with the Run's
      // copy.
      c.pipeline = s->pipeline;
      // No budget reaches this floor, so the loop in run_without_hooks ends after this step.
      c.floor = INT64_MAX;
      return false;
    case 0x01:
      return false;
    case 0x02: {
      OPERANDS;
      const uint16_t base = c.pc & 0xFFF0;
      // CACHE at an unchanged base keeps the filled lines, so a loop containing it does not reload
      // them on every pass.
      if (base != c.cbr) {
        s->cbr = c.cbr = base;
        invalidate_cache(s);
      }
      return false;
    }
    case 0x03: {
      OPERANDS;
      const uint16_t v = uint16_t(rs >> 1);
      set_r(c, d, v);
      set_cy(c, rs & 1);
      set_sz(c, v);
      return false;
    }
    case 0x04: {
      OPERANDS;
      const uint16_t v = uint16_t(rs << 1 | (carry(c) ? 1 : 0));
      set_r(c, d, v);
      set_cy(c, rs & 0x8000);
      set_sz(c, v);
      return false;
    }
    case 0x05: case 0x06: case 0x07: case 0x08: case 0x09: case 0x0A: case 0x0B:
    case 0x0C: case 0x0D: case 0x0E: case 0x0F: {
      OPERANDS;
      // The displacement is consumed even if the branch is not taken. It counts from the delay
      // slot: a branch at 0x8000 with displacement 0x10 goes to 0x8012, after the opcode at 0x8002
      // has run.
      const int8_t displacement = int8_t(pipe(c));
      if (branch_taken(c, op)) set_r(c, 15, uint16_t(c.pc + displacement));
      return true;
    }
    case 0x10: case 0x11: case 0x12: case 0x13: case 0x14: case 0x15: case 0x16: case 0x17:
    case 0x18: case 0x19: case 0x1A: case 0x1B: case 0x1C: case 0x1D: case 0x1E: case 0x1F: {
      OPERANDS;
      // After WITH (B set) this is MOVE, a complete instruction. Otherwise it is TO, a prefix that
      // picks the destination for the next one.
      if (s->prefix & 4) {
        set_r(c, n, rs);
        return false;
      }
      s->dreg = uint8_t(n);
      return true;
    }
    case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26: case 0x27:
    case 0x28: case 0x29: case 0x2A: case 0x2B: case 0x2C: case 0x2D: case 0x2E: case 0x2F:
      s->sreg = s->dreg = uint8_t(op & 15);
      s->prefix |= 4;
      return true;
    case 0x30: case 0x31: case 0x32: case 0x33: case 0x34: case 0x35:
    case 0x36: case 0x37: case 0x38: case 0x39: case 0x3A: case 0x3B: {
      OPERANDS;
      const uint16_t address = s->r[n];
      // Remembered for SBK (0x90), which stores back to the last address used.
      s->ram_address = address;
      if (alt & 1) store_byte(c, address, uint8_t(rs));
      else store_word(c, address, rs);
      return false;
    }
    case 0x3C: {
      OPERANDS;
      const uint16_t v = uint16_t(s->r[12] - 1);
      set_r(c, 12, v);
      set_sz(c, v);
      // The decrement comes before the test, so a count of 1 falls through, while 0 wraps to
      // 0xFFFF and loops.
      if (v) set_r(c, 15, s->r[13]);
      return false;
    }
    case 0x3D:
      // Drops B but keeps the other ALT bit, so ALT1 followed by ALT2 acts as ALT3.
      s->prefix = uint8_t((s->prefix & 3) | 1);
      return true;
    case 0x3E:
      s->prefix = uint8_t((s->prefix & 3) | 2);
      return true;
    case 0x3F:
      s->prefix = 3;
      return true;
    case 0x40: case 0x41: case 0x42: case 0x43: case 0x44: case 0x45:
    case 0x46: case 0x47: case 0x48: case 0x49: case 0x4A: case 0x4B: {
      OPERANDS;
      const uint16_t address = s->r[n];
      s->ram_address = address;
      set_r(c, d, (alt & 1) ? load_byte(c, address) : load_word(c, address));
      return false;
    }
    case 0x4C: {
      OPERANDS;
      if (alt & 1) {
        const uint8_t v = s->ws.replay_active ? superfx_replay_rpix(s, s->r[1], uint8_t(s->r[2]))
                                              : out_of_line(c, [&] { return rpix(s, s->r[1] & 0xFF, s->r[2] & 0xFF); });
        set_r(c, d, v);
        set_s(c, false);
        set_z(c, v == 0);
      } else {
        if (s->ws.replay_active) [[unlikely]]
          superfx_replay_plot(s, s->r[1], uint8_t(s->r[2]));
        else
          plot(c, s->r[1] & 0xFF, s->r[2] & 0xFF);
        // R1 moves on even if the pixel was transparent and nothing was drawn.
        set_r(c, 1, uint16_t(s->r[1] + 1));
      }
      return false;
    }
    case 0x4D: {
      OPERANDS;
      const uint16_t v = uint16_t(rs << 8 | rs >> 8);
      set_r(c, d, v);
      set_sz(c, v);
      return false;
    }
    case 0x4E: {
      OPERANDS;
      if (alt & 1) s->por = rs & 0x1F;
      else s->colr = filter_colour(s, uint8_t(rs));
      return false;
    }
    case 0x4F: {
      OPERANDS;
      const uint16_t v = uint16_t(~rs);
      set_r(c, d, v);
      set_sz(c, v);
      return false;
    }
    case 0x50: case 0x51: case 0x52: case 0x53: case 0x54: case 0x55: case 0x56: case 0x57:
    case 0x58: case 0x59: case 0x5A: case 0x5B: case 0x5C: case 0x5D: case 0x5E: case 0x5F: {
      OPERANDS;
      const uint16_t operand = (alt & 2) ? uint16_t(n) : s->r[n];
      const uint32_t sum = uint32_t(rs) + operand + ((alt & 1) && carry(c) ? 1 : 0);
      const uint16_t v = uint16_t(sum);
      set_r(c, d, v);
      // Signed overflow: both operands have the same sign and the result has the other. 0x7FFF + 1
      // sets OV but not CY.
      set_arith(c, v, sum > 0xFFFF, (~(rs ^ operand) & (operand ^ v)) & 0x8000);
      return false;
    }
    case 0x60: case 0x61: case 0x62: case 0x63: case 0x64: case 0x65: case 0x66: case 0x67:
    case 0x68: case 0x69: case 0x6A: case 0x6B: case 0x6C: case 0x6D: case 0x6E: case 0x6F: {
      OPERANDS;
      // ALT3 is CMP with a register, not an immediate.
      const uint16_t operand = alt == 2 ? uint16_t(n) : s->r[n];
      // Carry works as "no borrow", so SBC takes one more off when it is clear.
      const int32_t borrow = (alt == 1 && !carry(c)) ? 1 : 0;
      const int32_t diff = int32_t(rs) - int32_t(operand) - borrow;
      const uint16_t v = uint16_t(diff);
      if (alt != 3) set_r(c, d, v);
      // CY is set when no borrow was needed: 5 - 7 gives 0xFFFE with CY clear.
      set_arith(c, v, diff >= 0, ((rs ^ v) & (rs ^ operand)) & 0x8000);
      return false;
    }
    case 0x70: {
      OPERANDS;
      const uint16_t v = uint16_t((s->r[7] & 0xFF00) | s->r[8] >> 8);
      set_r(c, d, v);
      // MERGE tests the top bits of both bytes in widening groups, and here Z is set when a tested
      // bit is 1, the reverse of its usual sense. A result of 0x1000 sets Z alone.
      set_s(c, v & 0x8080);
      set_ov(c, v & 0xC0C0);
      set_cy(c, v & 0xE0E0);
      set_z(c, v & 0xF0F0);
      return false;
    }
    case 0x71: case 0x72: case 0x73: case 0x74: case 0x75: case 0x76: case 0x77:
    case 0x78: case 0x79: case 0x7A: case 0x7B: case 0x7C: case 0x7D: case 0x7E: case 0x7F: {
      OPERANDS;
      const uint16_t operand = (alt & 2) ? uint16_t(n) : s->r[n];
      const uint16_t v = (alt & 1) ? uint16_t(rs & ~operand) : uint16_t(rs & operand);
      set_r(c, d, v);
      set_sz(c, v);
      return false;
    }
    case 0x80: case 0x81: case 0x82: case 0x83: case 0x84: case 0x85: case 0x86: case 0x87:
    case 0x88: case 0x89: case 0x8A: case 0x8B: case 0x8C: case 0x8D: case 0x8E: case 0x8F: {
      OPERANDS;
      const uint16_t operand = (alt & 2) ? uint16_t(n) : s->r[n];
      // Just the low bytes are multiplied. 0xFF by 2 is 0x01FE unsigned (ALT1) and 0xFFFE signed.
      const uint16_t v = (alt & 1) ? uint16_t((rs & 0xFF) * (operand & 0xFF))
                                   : uint16_t(int32_t(int8_t(rs)) * int32_t(int8_t(operand)));
      set_r(c, d, v);
      set_sz(c, v);
      // CFGR bit 5 selects the fast multiplier, which saves this extra GSU clock.
      if (!(s->cfgr & 0x20)) step_clocks(c, gsu_clock(s));
      return false;
    }
    case 0x90: {
      OPERANDS;
      store_word(c, s->ram_address, rs);
      return false;
    }
    case 0x91: case 0x92: case 0x93: case 0x94:
      // pc is one past this opcode, so LINK #4 at 0x8000 puts 0x8005 in R11: past a three-byte IWT
      // R15 and its delay slot.
      set_r(c, 11, uint16_t(c.pc + (op & 15)));
      return false;
    case 0x95: {
      OPERANDS;
      const uint16_t v = uint16_t(int16_t(int8_t(rs)));
      set_r(c, d, v);
      set_s(c, rs & 0x80);
      set_z(c, (rs & 0xFF) == 0);
      return false;
    }
    case 0x96: {
      OPERANDS;
      uint16_t v = uint16_t(int16_t(rs) >> 1);
      // DIV2 rounds -1 to 0, where the plain shift would give -1 again. CY still takes the bit
      // shifted out.
      if ((alt & 1) && rs == 0xFFFF) v = 0;
      set_r(c, d, v);
      set_cy(c, rs & 1);
      set_sz(c, v);
      return false;
    }
    case 0x97: {
      OPERANDS;
      const uint16_t v = uint16_t((carry(c) ? 0x8000 : 0) | rs >> 1);
      set_r(c, d, v);
      set_cy(c, rs & 1);
      set_sz(c, v);
      return false;
    }
    case 0x98: case 0x99: case 0x9A: case 0x9B: case 0x9C: case 0x9D: {
      OPERANDS;
      if (alt & 1) {
        // Saved before the bank changes: settle_fetch_address needs it to place the delay slot.
        s->ljmp_bank = s->pbr;
        s->run_break = 2;
        c.floor = INT64_MAX;
        set_program_bank(s, s->r[n] & 0x7F);
        set_r(c, 15, rs);
        s->cbr = c.cbr = rs & 0xFFF0;
        // The cached bytes belong to the old bank and the old CBR.
        invalidate_cache(s);
      } else {
        set_r(c, 15, s->r[n]);
      }
      return false;
    }
    case 0x9E: {
      OPERANDS;
      const uint16_t v = rs & 0xFF;
      set_r(c, d, v);
      set_s(c, rs & 0x80);
      set_z(c, v == 0);
      return false;
    }
    case 0x9F: {
      OPERANDS;
      const uint32_t product = uint32_t(int32_t(int16_t(rs)) * int32_t(int16_t(s->r[6])));
      const uint16_t v = uint16_t(product >> 16);
      // The low word goes to R4 first: LMULT into R4 leaves the high word.
      if (alt & 1) set_r(c, 4, uint16_t(product));
      set_r(c, d, v);
      c.flag_s = uint16_t(product >> 16);
      c.flag_z = v;
      set_cy(c, product & 0x8000);
      // On top of the fetch, FMULT and LMULT take 7 GSU clocks, or 3 with the fast multiplier: 14
      // or 6 master clocks at the slow speed.
      step_clocks(c, gsu_clock(s) * ((s->cfgr & 0x20) ? 3 : 7));
      return false;
    }
    case 0xA0: case 0xA1: case 0xA2: case 0xA3: case 0xA4: case 0xA5: case 0xA6: case 0xA7:
    case 0xA8: case 0xA9: case 0xAA: case 0xAB: case 0xAC: case 0xAD: case 0xAE: case 0xAF: {
      OPERANDS;
      const uint8_t b = pipe(c);
      if (alt == 0) {
        set_r(c, n, uint16_t(int16_t(int8_t(b))));
      } else {
        // The short address is a word number: 0x41 means RAM address 0x82, and the reach is 0 to
        // 0x1FE.
        const uint16_t address = uint16_t(b << 1);
        s->ram_address = address;
        if (alt == 2) store_word(c, address, s->r[n]);
        else set_r(c, n, load_word(c, address));
      }
      return false;
    }
    case 0xB0: case 0xB1: case 0xB2: case 0xB3: case 0xB4: case 0xB5: case 0xB6: case 0xB7:
    case 0xB8: case 0xB9: case 0xBA: case 0xBB: case 0xBC: case 0xBD: case 0xBE: case 0xBF: {
      OPERANDS;
      if (s->prefix & 4) {
        const uint16_t v = s->r[n];
        set_r(c, d, v);
        // MOVES copies bit 7 into OV, so a following branch can test the sign of the low byte.
        set_ov(c, v & 0x80);
        set_sz(c, v);
        return false;
      }
      s->sreg = uint8_t(n);
      return true;
    }
    case 0xC0: {
      OPERANDS;
      const uint16_t v = rs >> 8;
      set_r(c, d, v);
      set_s(c, rs & 0x8000);
      set_z(c, rs < 0x100);
      return false;
    }
    case 0xC1: case 0xC2: case 0xC3: case 0xC4: case 0xC5: case 0xC6: case 0xC7:
    case 0xC8: case 0xC9: case 0xCA: case 0xCB: case 0xCC: case 0xCD: case 0xCE: case 0xCF: {
      OPERANDS;
      const uint16_t operand = (alt & 2) ? uint16_t(n) : s->r[n];
      const uint16_t v = (alt & 1) ? uint16_t(rs ^ operand) : uint16_t(rs | operand);
      set_r(c, d, v);
      set_sz(c, v);
      return false;
    }
    case 0xD0: case 0xD1: case 0xD2: case 0xD3: case 0xD4: case 0xD5: case 0xD6: case 0xD7:
    case 0xD8: case 0xD9: case 0xDA: case 0xDB: case 0xDC: case 0xDD: case 0xDE: {
      OPERANDS;
      const uint16_t v = uint16_t(s->r[n] + 1);
      // INC R14 restarts the ROM buffer through set_r, which is how a program steps through ROM
      // data.
      set_r(c, n, v);
      set_sz(c, v);
      return false;
    }
    case 0xDF: {
      OPERANDS;
      if (alt == 2) {
        // The pending byte belongs to the old bank, so it must land before RAMBR changes.
        wait_ram_buffer(c);
        s->rambr = rs & 1;
      } else if (alt == 3) {
        // Likewise the byte being read must come from the old ROMBR.
        wait_rom_buffer(c);
        s->rombr = rs & 0x7F;
      } else {
        wait_rom_buffer(c);
        s->colr = filter_colour(s, s->rom_buffer_byte);
      }
      return false;
    }
    case 0xE0: case 0xE1: case 0xE2: case 0xE3: case 0xE4: case 0xE5: case 0xE6: case 0xE7:
    case 0xE8: case 0xE9: case 0xEA: case 0xEB: case 0xEC: case 0xED: case 0xEE: {
      OPERANDS;
      const uint16_t v = uint16_t(s->r[n] - 1);
      set_r(c, n, v);
      set_sz(c, v);
      return false;
    }
    case 0xEF: {
      OPERANDS;
      wait_rom_buffer(c);
      const uint8_t b = s->rom_buffer_byte;
      uint16_t v;
      // With a ROM byte of 0x80 and a source of 0x1234 the four forms give 0x0080, 0x8034, 0x1280
      // and 0xFF80.
      switch (alt) {
        case 0: v = b; break;
        case 1: v = uint16_t(b << 8 | (rs & 0xFF)); break;
        case 2: v = uint16_t((rs & 0xFF00) | b); break;
        default: v = uint16_t(int16_t(int8_t(b))); break;
      }
      set_r(c, d, v);
      return false;
    }
    case 0xF0: case 0xF1: case 0xF2: case 0xF3: case 0xF4: case 0xF5: case 0xF6: case 0xF7:
    case 0xF8: case 0xF9: case 0xFA: case 0xFB: case 0xFC: case 0xFD: case 0xFE: case 0xFF: {
      OPERANDS;
      // A separate statement fixes the order: the low byte has to leave the pipeline before the
      // high one.
      const uint8_t low = pipe(c);
      const uint16_t w = uint16_t(low | pipe(c) << 8);
      if (alt == 0) {
        set_r(c, n, w);
      } else {
        s->ram_address = w;
        if (alt == 2) store_word(c, w, s->r[n]);
        else set_r(c, n, load_word(c, w));
      }
      return false;
    }
    default:
      // The cases above cover all 256 opcodes.
      __builtin_unreachable();
  }
#undef ALT
#undef RS
#undef OPERANDS
}

// One instruction with GO set and the hooks already served; the caller counts it.
SFX_INLINE void step_instruction(Run& c) {
  SuperFx* const s = c.s;
  const uint8_t op = c.pipeline;
  c.fetch_pc = c.pc;
  // The next byte is fetched before the current opcode runs. This is what gives jumps their delay
  // slot: the byte is already in the pipeline when R15 changes.
  c.pipeline = read_opcode(c, c.pc);
  if (!execute(c, op)) {
    static_assert(offsetof(SuperFx, prefix_pad) == offsetof(SuperFx, prefix) + 3);
    // Clears prefix and the three bytes behind it with one store; the assertion keeps the field
    // layout this depends on.
    memset(&s->prefix, 0, 4);
  }
  // R14 or R15 written. (Byte loads: a wider load over a just-stored flag
  // byte would stall.)
  if (s->written[14] | s->written[15]) [[unlikely]] {
    if (s->written[14]) start_rom_buffer(c);
    // A written R15 is itself the next address to fetch, so it is not advanced; without a write,
    // pc moves on by one.
    c.pc = s->written[15] ? s->r[15] : uint16_t(c.pc + 1);
    s->r[15] = c.pc;
    s->written[14] = s->written[15] = 0;
  } else {
    s->r[15] = ++c.pc;
  }
}

__attribute__((noinline)) void step(SuperFx* s) {
  Run c{s, s->budget};
  if (!(s->sfr & kSfrGo)) {
    enter_steps(c);
    // An idle step lasts 6 clocks, the longest memory access, so a pending buffer lands within it.
    step_clocks(c, 6);
    leave_steps(c);
    s->budget = c.budget;
    return;
  }
  if (s->hook_count && s->fetch_address != kNoFetch) {
    // The redirect has used up this step without spending clocks. A hook that keeps redirecting to
    // itself is stopped by the step limit in superfx_sync.
    if (run_hooks(s)) return;
  }
  ++s_superfx_instructions;
  ++s->instructions;
  // An S-CPU write of R15 leaves this mark set. Kept, it would pass for a jump made by the first
  // instruction, pc would not advance, and the byte at the start address would be fetched twice.
  s->written[15] = 0;
  enter_steps(c);
  step_instruction(c);
  leave_steps(c);
  s->budget = c.budget;
  settle_fetch_address(s);
}

// Steps a running chip without hooks until it stops, the budget runs out or
// `max` steps were taken; returns the steps taken (at least one).
uint32_t run_without_hooks(SuperFx* s, uint32_t max) {
  Run c{s, s->budget};
  // Every step spends at least one master clock, so stopping the budget at
  // the floor also keeps the count within `max`. STOP, and LJMP which moves
  // the fetch address to another bank, raise the floor to end the run.
  c.floor = std::max<int64_t>(6, c.budget - int64_t(max) + 1);
  uint32_t n = 0;
  s->written[15] = 0;  // each step leaves it clear
  enter_steps(c);
  do {
    // The first instruction runs without a test of the budget, so the caller must have checked
    // that there is enough.
    step_instruction(c);
    ++n;
  } while (c.budget >= c.floor);
  leave_steps(c);
  s->budget = c.budget;
  settle_fetch_address(s);
  s_superfx_instructions += n;
  s->instructions += n;
  return n;
}

SFX_INLINE bool replay_pending(const SuperFx* s) { return s->ws.pending || (s->replay && s->replay->pending); }

SFX_INLINE bool busy(const SuperFx* s) {
  // A stopped chip counts as busy until both buffers have landed, so superfx_sync steps it instead
  // of skipping time.
  return (s->sfr & kSfrGo) || s->rom_buffer_countdown || s->ram_buffer_countdown || replay_pending(s);
}

void start_job(SuperFx* s) {
  s->ws.start_r15 = s->r[15];
  s->sfr |= kSfrGo;
  s_job_owner = s;
  // The entry starts with a stop clock of 0, which stop() takes as not yet stamped.
  s_jobs[s_job_head % kSuperFxJobLogSize] = SuperFxJob{s->position, 0, s->program_base | s->r[15], 0};
  ++s_job_head;
  superfx_replay_job_started(s);
}

void reset_state(SuperFx* s) {
  // Everything is cleared except what is copied back below: memory, hooks, replay buffers and
  // settings. A new field that owns memory or outlives a reset must join that list.
  const SuperFx keep = *s;
  *s = SuperFx{};
  s->rom = keep.rom;
  s->rom_size = keep.rom_size;
  s->rom_mask = keep.rom_mask;
  s->ram = keep.ram;
  s->ram_size = keep.ram_size;
  s->ram_mask = keep.ram_mask;
  s->hooks = keep.hooks;
  s->hook_count = keep.hook_count;
  s->hook_capacity = keep.hook_capacity;
  s->enhancement_mode = keep.enhancement_mode;
  s->ws.pixels = keep.ws.pixels;
  s->ws.coverage = keep.ws.coverage;
  s->ws.shown_pixels = keep.ws.shown_pixels;
  s->ws.shown_coverage = keep.ws.shown_coverage;
  s->ws.chip_copy = keep.ws.chip_copy;
  s->ws.ram_copy = keep.ws.ram_copy;
  s->ws.extra = keep.ws.extra;
  s->replay = keep.replay;
  if (s->replay) s->replay->result = 0;
  s->vcr = 4;
  set_clock_speed(s, 0);
  s->pipeline = 0x01;
  // No plot can produce this offset, so the first one after a reset rotates the entries and claims
  // the primary.
  s->pixel_cache[0].offset = s->pixel_cache[1].offset = 0xFFFF;
  s->fetch_address = kNoFetch;
}

// ---------------------------------------------------------------------------
// Snapshot chunk

template <typename T>
void put(uint8_t* b, size_t at, T v) {
  // memcpy allows unaligned offsets and keeps the host's byte order.
  memcpy(b + at, &v, sizeof(T));
}
template <typename T>
T get(const uint8_t* b, size_t at) {
  T v;
  memcpy(&v, b + at, sizeof(T));
  return v;
}

void pack(const SuperFx* s, uint8_t* b) {
  // Gaps between fields stay 0, so equal states pack to equal bytes, which superfx_saveload relies
  // on when it compares.
  memset(b, 0, kSuperFxChunkBytes);
  for (int i = 0; i < 16; ++i) {
    put<uint16_t>(b, 4 * i, s->r[i]);
    b[4 * i + 2] = s->written[i];
  }
  put<uint16_t>(b, 64, s->sfr);
  b[66] = s->pbr;
  b[67] = s->rombr;
  b[68] = s->rambr;
  put<uint16_t>(b, 70, s->cbr);
  const uint8_t bytes[8] = {s->scbr, s->scmr, s->colr, s->por, s->bramr, s->vcr, s->cfgr, s->clsr};
  memcpy(b + 72, bytes, 8);
  b[80] = s->pipeline;
  put<uint16_t>(b, 82, s->ram_address);
  b[84] = s->sreg;
  b[85] = s->dreg;
  put<uint32_t>(b, 88, s->rom_buffer_countdown);
  b[92] = s->rom_buffer_byte;
  put<uint32_t>(b, 96, s->ram_buffer_countdown);
  put<uint16_t>(b, 100, s->ram_buffer_address);
  b[102] = s->ram_buffer_byte;
  memcpy(b + 103, s->cache, 512);
  memcpy(b + 615, s->line_valid, 32);
  for (int e = 0; e < 2; ++e) {
    const size_t at = 648 + 12 * size_t(e);
    put<uint16_t>(b, at, s->pixel_cache[e].offset);
    b[at + 2] = s->pixel_cache[e].mask;
    for (int j = 0; j < 8; ++j) b[at + 3 + size_t(j)] = uint8_t(s->pixel_cache[e].pixels >> (8 * j));
  }
  put<uint64_t>(b, 672, s->position);
  put<int64_t>(b, 680, s->budget);
  b[688] = s->irq_line;
}

void unpack(const uint8_t* b, SuperFx* s) {
  for (int i = 0; i < 16; ++i) {
    s->r[i] = get<uint16_t>(b, 4 * i);
    s->written[i] = b[4 * i + 2];
  }
  s->sfr = get<uint16_t>(b, 64);
  // The setters are used here and for CLSR because program_base and the costs are not in the chunk
  // and must be rebuilt.
  set_program_bank(s, b[66]);
  s->rombr = b[67];
  s->rambr = b[68];
  s->cbr = get<uint16_t>(b, 70);
  s->scbr = b[72];
  s->scmr = b[73];
  s->colr = b[74];
  s->por = b[75];
  s->bramr = b[76];
  s->vcr = b[77];
  s->cfgr = b[78];
  set_clock_speed(s, b[79]);
  s->pipeline = b[80];
  s->ram_address = get<uint16_t>(b, 82);
  s->sreg = b[84];
  s->dreg = b[85];
  s->rom_buffer_countdown = get<uint32_t>(b, 88);
  s->rom_buffer_byte = b[92];
  s->ram_buffer_countdown = get<uint32_t>(b, 96);
  s->ram_buffer_address = get<uint16_t>(b, 100);
  s->ram_buffer_byte = b[102];
  memcpy(s->cache, b + 103, 512);
  memcpy(s->line_valid, b + 615, 32);
  for (int e = 0; e < 2; ++e) {
    const size_t at = 648 + 12 * size_t(e);
    s->pixel_cache[e].offset = get<uint16_t>(b, at);
    s->pixel_cache[e].mask = b[at + 2];
    s->pixel_cache[e].pixels = 0;
    for (int j = 0; j < 8; ++j) s->pixel_cache[e].pixels |= uint64_t(b[at + 3 + size_t(j)]) << (8 * j);
  }
  s->position = get<uint64_t>(b, 672);
  s->budget = get<int64_t>(b, 680);
  s->irq_line = b[688];
}

// Register numbers index the register file, and a buffer never waits longer
// than one memory access.
bool chunk_ok(const uint8_t* b) {
  return b[68] <= 1 && get<uint32_t>(b, 88) <= 6 && get<uint32_t>(b, 96) <= 6 && b[84] <= 15 && b[85] <= 15;
}

}  // namespace

// ---------------------------------------------------------------------------
// Life cycle

SuperFx* superfx_create(uint8_t* rom, uint32_t rom_size, uint8_t* ram, uint32_t ram_size) {
  SuperFx* sfx = new (std::nothrow) SuperFx{};
  if (!sfx) return nullptr;
  // A missing buffer becomes null with size 0, so the access helpers need to test just the
  // pointer.
  if (!rom || !rom_size) rom = nullptr, rom_size = 0;
  if (!ram || !ram_size) ram = nullptr, ram_size = 0;
  sfx->rom = rom;
  sfx->rom_size = rom_size;
  sfx->rom_mask = rom_size - 1;
  sfx->ram = ram;
  sfx->ram_size = ram_size;
  sfx->ram_mask = ram_size - 1;
  reset_state(sfx);
  return sfx;
}

void superfx_reset(SuperFx* sfx) {
  if (sfx) reset_state(sfx);
}

void superfx_set_master_clock(SuperFx* sfx, uint64_t master_clock) {
  if (sfx) sfx->position = master_clock;
}

void superfx_destroy(SuperFx* sfx) {
  if (!sfx) return;
  // A later chip could be allocated at this address and be mistaken for the owner of the job.
  if (s_job_owner == sfx) s_job_owner = nullptr;
  superfx_replay_free(sfx);
  // The hook array comes from realloc, so it is released with free; the chip itself came from new.
  free(sfx->hooks);
  delete sfx;
}

int superfx_saveload(SuperFx* sfx, RtlStateStream* stream) {
  if (!stream) return 0;
  if (!sfx) return 1;
  uint8_t before[kSuperFxChunkBytes];
  pack(sfx, before);
  if (rtl_stream_saving(stream)) {
    rtl_sl(stream, before, sizeof(before));
    return !rtl_stream_failed(stream);
  }
  uint8_t chunk[kSuperFxChunkBytes];
  // A dry run moves no bytes but can show them: refuse bad ones there too.
  if (stream->peek && stream->peek(stream, 0, chunk, sizeof(chunk)) && !chunk_ok(chunk)) {
    RtlStateStreamFail(stream);
    return 0;
  }
  // Starts from the present state, so if the stream moves no bytes, as in a dry run, the chunk
  // still decodes to what the chip holds and nothing changes below.
  memcpy(chunk, before, sizeof(chunk));
  rtl_sl(stream, chunk, sizeof(chunk));
  if (rtl_stream_failed(stream)) return 0;
  if (!chunk_ok(chunk)) {
    RtlStateStreamFail(stream);
    return 0;
  }
  SuperFx loaded = *sfx;
  // Unpacking into a scratch copy and packing again brings the chunk to the chip's own form: gap
  // bytes become 0 and CLSR keeps one bit. Comparing the raw chunk could report a difference where
  // there is none.
  unpack(chunk, &loaded);
  uint8_t after[kSuperFxChunkBytes];
  pack(&loaded, after);
  if (memcmp(after, before, sizeof(after)) != 0) {
    unpack(chunk, sfx);
    sfx->fetch_address = (sfx->sfr & kSfrGo) ? uint32_t(sfx->pbr) << 16 | uint16_t(sfx->r[15] - 1) : kNoFetch;
    sfx->redirect = 0;
  }
  return 1;
}

void superfx_sync(SuperFx* sfx, uint64_t master_clock) {
  if (!sfx) return;
  // Time went backwards: take the new position and drop the budget. The unsigned subtraction below
  // would otherwise wrap to a huge span.
  if (master_clock < sfx->position) {
    sfx->position = master_clock;
    sfx->budget = 0;
    return;
  }
  sfx->budget += int64_t(master_clock - sfx->position);
  sfx->position = master_clock;
  // Less than one slow memory access is left over for the next call.
  if (sfx->budget < 6) return;
  uint32_t steps = 0;
  while (steps < kStepLimit) {
    // The fast run does not look at hooks. With one or more set, the chip goes through step(),
    // which checks the fetch address before each instruction.
    if ((sfx->sfr & kSfrGo) && !sfx->hook_count) {
      // A replay can only become pending at STOP, which ends this run.
      steps += run_without_hooks(sfx, kStepLimit - steps);
      if (replay_pending(sfx)) [[unlikely]]
        superfx_replay_serve(sfx);
    } else if (busy(sfx)) {
      step(sfx);
      if (replay_pending(sfx)) [[unlikely]]
        superfx_replay_serve(sfx);
      ++steps;
    } else {
      // Idle time goes in one subtraction.
      const uint64_t k = std::min<uint64_t>(uint64_t(sfx->budget / 6), kStepLimit - steps);
      // Uses the same 6-clock units as an idle step, so the remainder comes out equal: a budget of
      // 100 gives 16 units and leaves 4.
      sfx->budget -= int64_t(6 * k);
      steps += uint32_t(k);
    }
    if (sfx->budget < 6) break;
  }
}

void superfx_run_one(SuperFx* sfx) {
  if (sfx) step(sfx);
}

// ---------------------------------------------------------------------------
// S-CPU side

uint8_t superfx_cpu_read_io(SuperFx* sfx, uint16_t address) {
  if (!sfx) return 0;
  if (address >= 0x3100 && address < 0x3300) return sfx->cache[(sfx->cbr + address - 0x3100) & 0x1FF];
  if (address >= 0x3000 && address < 0x3020) {
    const uint16_t r = sfx->r[(address - 0x3000) >> 1];
    return uint8_t(address & 1 ? r >> 8 : r);
  }
  switch (address) {
    case 0x3030: return uint8_t(sfx->sfr);
    case 0x3031: {
      // Taken before the clear below: reading this byte acknowledges the interrupt, and the reader
      // still sees the IRQ bit it is clearing.
      const uint8_t value = uint8_t(sfx->sfr >> 8);
      sfx->sfr &= uint16_t(~kSfrIrq);
      sfx->irq_line = 0;
      return value;
    }
    case 0x3034: return sfx->pbr;
    case 0x3036: return sfx->rombr;
    case 0x303B: return sfx->vcr;
    case 0x303C: return sfx->rambr;
    case 0x303E: return uint8_t(sfx->cbr);
    case 0x303F: return uint8_t(sfx->cbr >> 8);
    default: return 0;
  }
}

void superfx_cpu_write_io(SuperFx* sfx, uint16_t address, uint8_t value) {
  if (!sfx) return;
  if (address >= 0x3100 && address < 0x3300) {
    const uint32_t index = (sfx->cbr + address - 0x3100) & 0x1FF;
    sfx->cache[index] = value;
    // A line becomes valid with its last byte, so a program uploaded by the S-CPU must write byte
    // 15 of each line after the rest.
    if ((index & 15) == 15) sfx->line_valid[index >> 4] = 1;
    return;
  }
  if (address >= 0x3000 && address < 0x3020) {
    const uint32_t n = (address - 0x3000) >> 1;
    uint16_t& r = sfx->r[n];
    r = (address & 1) ? uint16_t((r & 0x00FF) | value << 8) : uint16_t((r & 0xFF00) | value);
    sfx->written[n] = 1;
    if (n == 14) start_rom_buffer_countdown(sfx);
    // The high byte of R15 starts the GSU, so the low byte has to be written before it.
    if (address == 0x301F) start_job(sfx);
    return;
  }
  switch (address) {
    case 0x3030: {
      const bool was_running = sfx->sfr & kSfrGo;
      sfx->sfr = uint16_t((sfx->sfr & 0xFF00) | value);
      // Clearing GO by hand aborts the program, and with it go CBR and the cached lines.
      if (was_running && !(sfx->sfr & kSfrGo)) {
        sfx->cbr = 0;
        invalidate_cache(sfx);
      }
      break;
    }
    case 0x3031: sfx->sfr = uint16_t((sfx->sfr & 0x00FF) | value << 8); break;
    case 0x3033: sfx->bramr = value & 1; break;
    case 0x3034:
      set_program_bank(sfx, value & 0x7F);
      // Cached bytes from the old bank must not run as code of the new one.
      invalidate_cache(sfx);
      break;
    // Keeps the IRQ mask (bit 7) and the multiplier speed (bit 5), the two bits tested in this
    // code.
    case 0x3037: sfx->cfgr = value & 0xA0; break;
    case 0x3038: sfx->scbr = value; break;
    case 0x3039: set_clock_speed(sfx, value); break;
    case 0x303A: sfx->scmr = value & 0x3F; break;
    default: break;
  }
}

uint8_t superfx_cpu_read_rom(SuperFx* sfx, uint32_t offset) {
  if (!sfx) return 0;
  // SCMR bit 4 hands the ROM to the GSU, but that matters to the S-CPU just while GO is set.
  if ((sfx->sfr & kSfrGo) && (sfx->scmr & 0x10)) return kRomWhileOwned[offset & 15];
  return rom_at(sfx, offset);
}

uint8_t superfx_cpu_read_ram(SuperFx* sfx, uint32_t offset, uint8_t open_bus) {
  if (!sfx) return open_bus;
  // SCMR bit 3 does the same for RAM, where the S-CPU then reads open bus.
  if ((sfx->sfr & kSfrGo) && (sfx->scmr & 0x08)) return open_bus;
  return ram_at(sfx, offset);
}

void superfx_cpu_write_ram(SuperFx* sfx, uint32_t offset, uint8_t value) {
  if (sfx) ram_put(sfx, offset, value);
}

int superfx_is_running(SuperFx* sfx) { return sfx && (sfx->sfr & kSfrGo) ? 1 : 0; }
int superfx_irq_line(const SuperFx* sfx) { return sfx ? sfx->irq_line : 0; }

uint16_t superfx_reg(const SuperFx* sfx, int n) { return sfx ? sfx->r[n & 15] : 0; }

void superfx_set_reg(SuperFx* sfx, int n, uint16_t value) {
  if (!sfx) return;
  sfx->r[n & 15] = value;
  // Unlike a write to $301F, setting R15 here does not start a job.
  if ((n & 15) == 14) start_rom_buffer_countdown(sfx);
}

uint8_t superfx_ram_peek(const SuperFx* sfx, uint16_t address) {
  if (!sfx) return 0;
  // A byte still waiting in the RAM buffer counts as written, so the caller sees what the program
  // stored.
  if (sfx->ram_buffer_countdown && sfx->ram_buffer_address == address) return sfx->ram_buffer_byte;
  return ram_at(sfx, ram_offset(sfx, address));
}

// ---------------------------------------------------------------------------
// Hooks, job log, counters

bool superfx_set_pc_hook(SuperFx* sfx, uint32_t address24, SuperFxPcHookFn callback, void* user_data) {
  if (!sfx) return false;
  address24 &= 0xFFFFFF;
  for (uint32_t i = 0; i < sfx->hook_count; ++i) {
    if (sfx->hooks[i].address != address24) continue;
    if (callback) {
      sfx->hooks[i].callback = callback;
      sfx->hooks[i].user_data = user_data;
    } else {
      // The last hook fills the gap, so the array stays dense but does not keep its order.
      sfx->hooks[i] = sfx->hooks[--sfx->hook_count];
    }
    return true;
  }
  // Removing a hook that is not there counts as success.
  if (!callback) return true;
  if (sfx->hook_count == sfx->hook_capacity) {
    if (sfx->hook_capacity == 0xFFFF) return false;
    // Grows 8, 16, 32 and so on; doubling 32768 would overflow the 16-bit capacity, so it is
    // capped at 65535.
    const uint32_t capacity = sfx->hook_capacity ? std::min<uint32_t>(sfx->hook_capacity * 2u, 0xFFFF) : 8;
    auto* grown = static_cast<SuperFxPcHook*>(realloc(sfx->hooks, capacity * sizeof(SuperFxPcHook)));
    // After a failed realloc the old array is still valid and still owned by the chip.
    if (!grown) return false;
    sfx->hooks = grown;
    sfx->hook_capacity = uint16_t(capacity);
  }
  sfx->hooks[sfx->hook_count++] = SuperFxPcHook{address24, 0, callback, user_data};
  return true;
}

void superfx_clear_pc_hooks(SuperFx* sfx) {
  if (sfx) sfx->hook_count = 0;
}

void superfx_hook_redirect(SuperFx* sfx, uint16_t target) {
  if (!sfx) return;
  // Takes effect when called from within a hook callback; run_hooks clears the flag before each
  // one. The target lies in the current program bank.
  sfx->redirect = 1;
  sfx->redirect_target = target;
}

int superfx_job_log(SuperFxJob* out, int max) {
  if (!out || max <= 0) return 0;
  uint32_t n = std::min<uint32_t>(uint32_t(max), std::min<uint32_t>(s_job_head, kSuperFxJobLogSize));
  // Copies the newest n entries, oldest first: with 5 jobs started and n 2, these are jobs 3 and
  // 4, counted from 0.
  for (uint32_t i = 0; i < n; ++i) out[i] = s_jobs[(s_job_head - n + i) % kSuperFxJobLogSize];
  return int(n);
}

uint64_t superfx_interpreted_instructions() { return s_superfx_instructions; }
uint64_t superfx_native_hook_entries() { return s_superfx_native_hooks; }

// ---------------------------------------------------------------------------
// Plotting helpers for the replays

void superfx_flush_pixel(SuperFx* sfx, int entry) {
  if (!sfx) return;
  Run c{sfx, sfx->budget};
  // flush_entry compares due values, so countdowns left from the last step must be converted first
  // and back afterwards. The time of the flush is charged to the budget.
  enter_steps(c);
  flush_entry(c, sfx->pixel_cache[entry & 1]);
  leave_steps(c);
  sfx->budget = c.budget;
}

uint32_t superfx_pixel_address(const SuperFx* sfx, uint8_t x, uint8_t y) {
  return sfx ? pixel_address(sfx, x, y) : 0;
}

uint8_t superfx_peek_pixel(const SuperFx* sfx, uint8_t x, uint8_t y) {
  if (!sfx) return 0;
  // Reads memory alone: pixels still held in the two cache entries do not show until they are
  // flushed.
  const uint32_t address = pixel_address(sfx, x, y);
  const uint32_t planes = kBpp[sfx->scmr & 3];
  uint8_t value = 0;
  for (uint32_t i = 0; i < planes; ++i)
    value = uint8_t(value | ((bus_read(sfx, plane_address(address, i)) >> (7 - (x & 7))) & 1) << i);
  return value;
}

uint8_t superfx_bus_peek(const SuperFx* sfx, uint32_t address24) { return sfx ? bus_read(sfx, address24) : 0; }
