// Super FX (GSU): the chip object, the S-CPU's registers, ROM and RAM access,
// the clock model with its ROM and RAM buffers and instruction cache, the
// interrupt line, the snapshot chunk, the job log and native PC hooks. The
// widescreen and presentation replays are in superfx_replay.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/state/state_stream.h"

struct SuperFx;
struct SuperFxPresentationReplay;

using SuperFxPcHookFn = void (*)(SuperFx* sfx, uint32_t address, void* user_data);

// One PC hook (24 bytes): called before the instruction at `address`
// (program bank << 16 | address) runs.
struct SuperFxPcHook {
  uint32_t address;
  uint32_t reserved;
  SuperFxPcHookFn callback;
  void* user_data;
};

// One entry of the process-wide job log.
struct SuperFxJob {
  uint64_t start_clock;    // master clock when the S-CPU started the GSU
  uint64_t stop_clock;     // master clock of its STOP; 0 while running
  uint32_t start_address;  // PBR << 16 | R15
  uint32_t reserved;
};
static_assert(sizeof(SuperFxJob) == 24);

// Two row segments of 8 pixels waiting to be written as planar tile bytes.
struct SuperFxPixelCache {
  uint64_t pixels;  // pixel j in bits 8j..8j+7, j = 7 - (x & 7)
  uint16_t offset;  // y * 32 + x / 8; 0xFFFF = none
  uint8_t mask;     // bit j per pixel plotted
};

// Widescreen state (enhancement mode 1).
struct SuperFxWidescreen {
  uint8_t* pixels;            // working frame, 800 x 192
  uint8_t* coverage;          // working coverage
  uint8_t* shown_pixels;      // presented frame
  uint8_t* shown_coverage;    // presented coverage
  SuperFx* chip_copy;         // the chip at the trigger
  uint8_t* ram_copy;          // its RAM at the trigger
  uint16_t width;             // frame width of the armed job
  uint16_t extra;             // extra columns per side, at most 288
  uint8_t height;             // at most 192
  uint8_t armed, pending, replay_active, frame_valid, replay_completed;
  uint16_t zero_words[8];     // RAM words cleared in the replay
  uint16_t zero_word_count;
  uint16_t left, right;       // bounds read from game RAM at the trigger
  uint16_t start_r15;         // R15 of the last job start
  uint16_t trigger_pc;
  uint16_t left_offset, right_offset;
  uint8_t trigger_bank;
  // Each frame keeps the size it was drawn at, even when a later job is
  // armed with other bounds before the host latches or reads it.
  uint16_t drawn_width, shown_width;
  uint8_t drawn_height, shown_height;
};

struct SuperFx {
  // Memories (not owned). Offsets wrap by the mask for power-of-two sizes,
  // by modulo otherwise; an absent memory reads 0 and drops writes.
  uint8_t* rom;
  uint32_t rom_size, rom_mask;
  uint8_t* ram;
  uint32_t ram_size, ram_mask;

  uint16_t r[16];
  uint8_t written[16];
  uint16_t sfr;
  uint8_t pbr, rombr, rambr;
  uint16_t cbr;
  uint8_t scbr, scmr, colr, por, bramr, vcr, cfgr, clsr;
  uint8_t pipeline;      // prefetched next opcode
  uint16_t ram_address;  // last RAM word address of a load or store
  // The prefix state, cleared together after each instruction: ALT1, ALT2
  // and B as bits 0-2 while the GSU steps (SFR holds them between steps),
  // then the source and destination register numbers.
  uint8_t prefix;
  uint8_t sreg, dreg;
  uint8_t prefix_pad;

  // ROM and RAM buffers: countdowns in master clocks.
  uint32_t rom_buffer_countdown;
  uint32_t ram_buffer_countdown;
  uint8_t rom_buffer_byte;
  uint8_t ram_buffer_byte;
  uint16_t ram_buffer_address;

  uint8_t cache[512];
  uint8_t line_valid[32];
  SuperFxPixelCache pixel_cache[2];  // primary, secondary

  uint64_t position;  // master clock
  int64_t budget;     // master clocks the chip may still spend
  uint8_t irq_line;

  uint64_t instructions;
  uint32_t fetch_address;  // PBR << 16 | address of the next opcode, or 0xFFFFFFFF

  // Derived state for the stepping loop.
  uint8_t cost_gsu_clock, cost_memory;  // master clocks, from CLSR
  uint32_t program_base;                // PBR << 16
  // While the GSU steps, a running buffer is the budget value at which it
  // lands (active set, countdown 0); between steps, its countdown.
  uint8_t rom_buffer_active, ram_buffer_active;
  int64_t rom_buffer_due, ram_buffer_due;
  // While the GSU steps: the address of the last opcode fetch, and what ended
  // the run early (1 STOP, 2 LJMP, which leaves that fetch in ljmp_bank).
  uint16_t fetch_pc;
  uint8_t run_break;
  uint8_t ljmp_bank;

  SuperFxPcHook* hooks;
  uint16_t hook_count, hook_capacity;
  uint8_t redirect;
  uint16_t redirect_target;

  uint32_t enhancement_mode;  // 0 off, 1 widescreen, 2 presentation replay
  SuperFxWidescreen ws;
  SuperFxPresentationReplay* replay;
};

// SFR bits.
enum : uint16_t {
  kSfrZ = 1 << 1,
  kSfrCy = 1 << 2,
  kSfrS = 1 << 3,
  kSfrOv = 1 << 4,
  kSfrGo = 1 << 5,
  kSfrR = 1 << 6,
  kSfrAlt1 = 1 << 8,
  kSfrAlt2 = 1 << 9,
  kSfrB = 1 << 12,
  kSfrIrq = 1 << 15,
};

constexpr uint32_t kSuperFxJobLogSize = 4096;
constexpr uint32_t kSuperFxChunkBytes = 696;

SuperFx* superfx_create(uint8_t* rom, uint32_t rom_size, uint8_t* ram, uint32_t ram_size);
void superfx_reset(SuperFx* sfx);
// Puts the chip's master-clock position at `master_clock` without running it.
void superfx_set_master_clock(SuperFx* sfx, uint64_t master_clock);
void superfx_destroy(SuperFx* sfx);
// The 696-byte chunk; a load with RAMBR above 1, a buffer countdown above 6
// or a register number above 15 fails the stream and changes nothing.
int superfx_saveload(SuperFx* sfx, RtlStateStream* stream);
void superfx_sync(SuperFx* sfx, uint64_t master_clock);
uint8_t superfx_cpu_read_io(SuperFx* sfx, uint16_t address);
void superfx_cpu_write_io(SuperFx* sfx, uint16_t address, uint8_t value);
uint8_t superfx_cpu_read_rom(SuperFx* sfx, uint32_t offset);
uint8_t superfx_cpu_read_ram(SuperFx* sfx, uint32_t offset, uint8_t open_bus);
void superfx_cpu_write_ram(SuperFx* sfx, uint32_t offset, uint8_t value);
int superfx_is_running(SuperFx* sfx);
// The IRQ line to the S-CPU (SFR bit 15 raised by STOP); 0 for null.
int superfx_irq_line(const SuperFx* sfx);

uint16_t superfx_reg(const SuperFx* sfx, int n);
// R14 also starts the ROM buffer as an S-CPU write does; the written flag is
// left alone.
void superfx_set_reg(SuperFx* sfx, int n, uint16_t value);
// RAM byte at RAMBR * 65536 + address, or the byte of a buffered write to it
// that has not landed yet.
uint8_t superfx_ram_peek(const SuperFx* sfx, uint16_t address);

// Null callback removes the hook for the address. False for a null object or
// when the table cannot grow.
bool superfx_set_pc_hook(SuperFx* sfx, uint32_t address24, SuperFxPcHookFn callback, void* user_data);
void superfx_clear_pc_hooks(SuperFx* sfx);
// From inside a hook: skip the hooked instruction, continue at `target` in
// the same program bank.
void superfx_hook_redirect(SuperFx* sfx, uint16_t target);

// The most recent min(max, jobs started, 4096) jobs, oldest first.
int superfx_job_log(SuperFxJob* out, int max);

// Process-wide counts reported at exit: GSU instructions run and native PC-hook entries.
uint64_t superfx_interpreted_instructions();
uint64_t superfx_native_hook_entries();

// One GSU step: an instruction, or 6 idle master clocks while GO is clear.
void superfx_run_one(SuperFx* sfx);
// Writes a pixel-cache entry (0 primary, 1 secondary) out to RAM.
void superfx_flush_pixel(SuperFx* sfx, int entry);
// GSU address of the first plane byte of pixel row (x, y) in the screen layout.
uint32_t superfx_pixel_address(const SuperFx* sfx, uint8_t x, uint8_t y);
// Colour of pixel (x, y) as stored in RAM, without spending time.
uint8_t superfx_peek_pixel(const SuperFx* sfx, uint8_t x, uint8_t y);
// Byte at a 24-bit GSU address through the GSU memory map, without spending time.
uint8_t superfx_bus_peek(const SuperFx* sfx, uint32_t address24);
