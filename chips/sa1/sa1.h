// SA-1 coprocessor: a second 65816 on the cartridge at two master clocks per
// cycle, with 2 KiB of I-RAM, the cartridge RAM as BW-RAM, a ROM block mapper
// and message and interrupt registers between the two processors.
//
// The S-CPU reaches it through sa1_cpu_read/sa1_cpu_write after the cartridge
// has synced it (sa1_sync) to the access time. In the exact and fast timing
// modes every SA-1 bus access is an event with its own duration; an
// instruction that would cross the sync target stops and is resumed at the
// next sync, replaying the events it already performed.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/cpu/interp816.h"
#include "runtime/state/state_stream.h"

// The register file: exactly the 128-byte block of the snapshot chunk
// (little-endian host); bytes not named are reserved and hold 0.
struct Sa1Regs {
  uint8_t scpu_irq_request;       // $2200 bit 7 as last written
  uint8_t wait_line;              // $2200 bit 6
  uint8_t reset_line;             // $2200 bit 5
  uint8_t scpu_nmi_request;       // $2200 bit 4 as last written
  uint8_t message_to_sa1;         // $2200 bits 0-3
  uint8_t scpu_enable_sa1_irq;    // $2201 bit 7
  uint8_t scpu_enable_cc_irq;     // $2201 bit 5
  // 1 once the SA-1 has entered its NMI for the current rise of the NMI
  // line (enable and flag); the line must fall before it is taken again.
  uint8_t nmi_taken;
  uint16_t reset_vector;          // $2203/$2204
  uint16_t nmi_vector;            // $2205/$2206
  uint16_t irq_vector;            // $2207/$2208
  uint8_t irq_to_scpu;            // $2209 bit 7 as last written
  uint8_t scpu_irq_vector_switch; // $2209 bit 6
  uint8_t scpu_nmi_vector_switch; // $2209 bit 4
  uint8_t message_to_scpu;        // $2209 bits 0-3
  uint8_t enable_scpu_irq;        // $220A bit 7
  uint8_t enable_timer_irq;       // $220A bit 6
  uint8_t enable_dma_irq;         // $220A bit 5
  uint8_t enable_nmi;             // $220A bit 4
  uint16_t scpu_nmi_vector;       // $220C/$220D
  uint16_t scpu_irq_vector;       // $220E/$220F
  uint8_t timer_linear;           // $2210 bit 7
  uint8_t timer_v_enable;         // $2210 bit 1
  uint8_t timer_h_enable;         // $2210 bit 0
  uint8_t reserved29;
  uint16_t timer_h_compare;       // $2212/$2213, dots
  uint16_t timer_v_compare;       // $2214/$2215, lines
  uint8_t block_follow[4];        // $2220-$2223 bit 7
  uint8_t block_select[4];        // $2220-$2223 bits 0-2
  uint8_t scpu_bwram_block;       // $2224, 5 bits
  uint8_t bitmap_view;            // $2225 bit 7
  uint8_t sa1_bwram_block;        // $2225 bits 0-6
  uint8_t scpu_bwram_write_enable;  // $2226 bit 7
  uint8_t sa1_bwram_write_enable;   // $2227 bit 7
  uint8_t bwram_protect_code;       // $2228 bits 0-3
  uint8_t scpu_iram_write_enable;   // $2229
  uint8_t sa1_iram_write_enable;    // $222A
  uint8_t dma_enable;             // $2230 bit 7
  uint8_t dma_priority;           // $2230 bit 6 (stored only)
  uint8_t cc_enable;              // $2230 bit 5
  uint8_t cc_type1;               // $2230 bit 4: 1 type 1, 0 type 2
  uint8_t dma_dest_bwram;         // $2230 bit 2
  uint8_t dma_source;             // $2230 bits 0-1: ROM, BW-RAM, I-RAM, none
  uint8_t cc_end;                 // $2231 bit 7
  uint8_t cc_width;               // $2231 bits 2-4, 0 to 5
  uint8_t cc_depth;               // $2231 bits 0-1: 0 8 bpp, 1 4 bpp, 2 2 bpp
  uint8_t reserved59;
  uint32_t dma_src;               // $2232-$2234, 24 bits
  uint32_t dma_dst;               // $2235-$2237, 24 bits
  uint16_t dma_count;             // $2238/$2239
  uint8_t bitmap_2bpp;            // $223F bit 7
  uint8_t bitmap_regs[16];        // $2240-$224F: two 8-byte line buffers
  uint8_t arith_cumulative;       // $2250 bit 1
  uint8_t arith_divide;           // $2250 bit 0
  uint8_t reserved89;
  int16_t arith_a;                // $2251/$2252
  int16_t arith_b;                // $2253/$2254
  uint8_t reserved94[2];
  uint64_t arith_result;          // 40 bits used
  uint8_t arith_overflow;
  uint8_t bitread_auto;           // $2258 bit 7
  uint8_t bitread_length;         // 1 to 16
  uint8_t bitread_offset;         // 0 to 7
  uint32_t bitread_address;       // $2259-$225B, 24 bits
  uint8_t flag_sa1_irq;           // to the S-CPU, raised by $2209 bit 7
  uint8_t flag_cc_irq;            // to the S-CPU, raised by a type-1 start
  uint8_t flag_scpu_irq;          // to the SA-1, raised by $2200 bit 7
  uint8_t flag_timer;
  uint8_t flag_dma;
  uint8_t flag_nmi;               // to the SA-1, raised by $2200 bit 4
  uint16_t latched_h;             // dots, latched by a $2302 read
  uint16_t latched_v;
  uint8_t reserved122[6];
};
static_assert(sizeof(Sa1Regs) == 128, "the register file is a 128-byte block");
static_assert(offsetof(Sa1Regs, enable_nmi) == offsetof(Sa1Regs, enable_scpu_irq) + 3, "the enables are adjacent");

// What the PC observer is told when the SA-1 reaches a watched address.
struct Sa1PcEvent {
  uint32_t address;       // PB << 16 | PC of the instruction
  uint32_t reserved0;
  uint64_t master_clock;  // start of the instruction
  uint8_t* iram;
  uint8_t* bwram;
  uint64_t iram_size;
  uint64_t bwram_size;
  uint16_t x;
  uint16_t reserved1;
  uint32_t reserved2;
};
using Sa1PcObserver = void (*)(void* user_data, const Sa1PcEvent* event);

constexpr uint32_t kSa1IramSize = 2048;
constexpr size_t kSa1ChunkSize = 2329;
constexpr unsigned kSa1MaxEvents = 16;
// S-CPU ROM accesses whose sync may wait (sa1_cpu_access), at most.
constexpr unsigned kSa1DeferredMax = 64;

struct Sa1DeferredAccess {
  uint64_t master_clock;
  uint32_t address;
  uint32_t clocks;
  uint8_t queued;
  uint64_t rom_held;  // the ROM hold once this one is applied (inside the run of holds without a gap)
};

// 2 KiB pages of the SA-1's 24-bit address space, for its bus fast path.
constexpr uint32_t kSa1PageShift = 11;
constexpr uint32_t kSa1Pages = 1u << (24 - kSa1PageShift);

struct Sa1 {
  uint8_t* rom;
  uint32_t rom_size;
  uint8_t* bwram;
  uint32_t bwram_size;
  uint8_t iram[kSa1IramSize];
  uint8_t iram_tail[8];  // zeroed: a 16-bit read through a pointer at the last byte stays inside
  Interp816* cpu;
  Sa1Regs regs;

  uint64_t position;  // master clock
  uint64_t instructions;
  uint32_t timer_h;   // master clocks into the timer line
  uint16_t timer_v;
  uint8_t cc2_line;   // type-2 conversion line counter, 0 to 15
  uint8_t cc1_active;
  uint8_t open_bus;
  uint8_t interrupt_kind;  // of the current step: 0 none, 1 NMI, 2 IRQ
  uint32_t wait_cycles;
  uint32_t cpu_bus_address;

  // Instruction record of the exact and fast modes.
  uint8_t resume_pending;
  uint8_t interrupt_entry;
  uint8_t skip;
  uint8_t saved_kind;
  uint8_t events_recorded;
  uint64_t start_clock;
  uint16_t event_offsets[kSa1MaxEvents];
  uint8_t cached_reads[kSa1MaxEvents];
  uint8_t decision;  // for the next instruction: 0 none, 1 NMI, 2 IRQ
  uint8_t decision_taken;
  uint8_t copy[kInterp816RegisterBlockSize];  // the interpreter before the instruction

  // Scratch of one run.
  uint32_t events_run;
  uint64_t event_clock;
  uint64_t deadline;
  uint8_t stopped;
  uint64_t prev_event_clock;
  uint8_t first_byte;
  uint8_t first_byte_seen;
  uint8_t near;  // the run may stop: events are timed and recorded
  uint8_t timing;  // the process's timing mode, kept here for the sync's first test
  uint8_t may_wait;  // ROM accesses may wait: not hybrid timing, no cycle check, no observer

  // PC observer.
  Sa1PcObserver observer;
  void* observer_data;
  uint32_t observer_addresses[4];
  uint32_t observer_count;

  // Bus fast path, rebuilt from the registers whenever the map changes: the
  // byte at each page's start for reads and for writes (null: full decode),
  // and the page's memory class (Sa1Class).
  uint8_t page_class[kSa1Pages];
  uint8_t* read_page[kSa1Pages];
  uint8_t* write_page[kSa1Pages];
  // Master clocks of one access by class, alone and while the S-CPU holds
  // the same memory (exact timing), and the wait cycles it adds (hybrid
  // timing) against the S-CPU's current bus address.
  uint8_t access_clocks[4];
  uint8_t conflict_clocks[4];
  uint8_t access_wait[4];
  uint8_t access_extra[4];  // clocks beyond the 2 of a cycle, alone
  uint8_t cpu_conflict;     // memory class of the S-CPU's address, plus 1 (0: none)
  uint32_t extra_clocks;    // summed over a run without events
  // The S-CPU (or its DMA) holds ROM, BW-RAM or I-RAM until these master
  // clocks (index: class; never for other addresses); the latest of them.
  uint64_t hold_until[4];
  uint64_t hold_end;
  // The memory the S-CPU's own accesses last went to, plus 1 (0: none or
  // elsewhere since): its bus stays there between accesses, so that hold is
  // open (UINT64_MAX) and falls back to `persist_end` once the bus moves.
  uint8_t persist;
  uint64_t persist_end;
  // Until this clock the S-CPU's ROM holds, applied and waiting, leave no
  // gap: every SA-1 ROM access that begins before it meets a hold. Set when
  // a sync begins.
  uint64_t rom_held_until;
  uint64_t rom_held_clock;   // of the last access in that run of holds
  uint8_t rom_held_open;     // that run reaches the last waiting access: a new one may extend it
  // Master clocks of one access by class while ROM is held and the other
  // memories are not; the end of the last access of an instruction.
  uint8_t rom_held_clocks[4];
  uint64_t access_end;

  // S-CPU ROM accesses not yet run up to, in order (a sync to each clock,
  // then its hold); the one being run is `deferred_next`.
  Sa1DeferredAccess deferred[kSa1DeferredMax];
  uint32_t deferred_count;
  uint32_t deferred_next;
};

// Memory classes of the SA-1's map (also index the access tables).
enum Sa1Class : uint8_t { kSa1ClassRom = 0, kSa1ClassBwram = 1, kSa1ClassIram = 2, kSa1ClassOther = 3 };

Sa1* sa1_create(uint8_t* rom, uint32_t rom_size, uint8_t* bwram, uint32_t bwram_size);
void sa1_reset(Sa1* sa1);
// Puts the chip's master-clock position at `master_clock` without running it.
void sa1_set_master_clock(Sa1* sa1, uint64_t master_clock);
void sa1_destroy(Sa1* sa1);
// The 2,329-byte chunk. Returns whether the stream is intact (1 for a null
// object, 0 for a null stream); a chunk holding values the chip cannot
// produce fails the stream and changes nothing.
int sa1_saveload(Sa1* sa1, RtlStateStream* stream);
void sa1_sync(Sa1* sa1, uint64_t master_clock);

// The S-CPU's side. `open_bus` is returned where nothing answers.
uint8_t sa1_cpu_read(Sa1* sa1, uint8_t bank, uint16_t address, uint8_t open_bus);
void sa1_cpu_write(Sa1* sa1, uint8_t bank, uint16_t address, uint8_t value);
uint8_t* sa1_cpu_memory_ptr(Sa1* sa1, uint8_t bank, uint16_t address);
int sa1_cpu_irq_pending(Sa1* sa1);
void sa1_set_cpu_bus_address(Sa1* sa1, uint32_t address);
// The S-CPU or its DMA accesses `address` at `master_clock` (the SA-1 is
// synced there) and holds that memory for `clocks` from then, or, `queued`,
// from the end of the hold of it still running (transfers whose bytes come
// at one clock): in exact timing, SA-1 accesses of the same memory that
// begin meanwhile take their conflict durations (other modes keep no
// holds). A queued hold reaches at most one line (1,364 clocks) past the access.
void sa1_note_cpu_access(Sa1* sa1, uint32_t address, uint64_t master_clock, uint32_t clocks, bool queued);
// An access of the S-CPU itself (not its DMA) at `master_clock`, as
// sa1_cpu_access: in exact timing its bus then stays in that memory, held
// against the SA-1 through internal cycles and waits, until
// sa1_set_cpu_bus_address moves it to another memory (the hold then ends
// with the last access there).
void sa1_cpu_own_access(Sa1* sa1, uint32_t address, uint64_t master_clock, uint32_t clocks);
// Both of the above for one access. Where it is a ROM access (which neither
// processor can change) the SA-1's run may wait until anything can observe
// it (any other call here), with every result as if it had run then; the
// run then goes on through the waiting syncs without stopping at each.
void sa1_cpu_access(Sa1* sa1, uint32_t address, uint64_t master_clock, uint32_t clocks, bool queued);

// The SA-1's own bus, as its interpreter sees it (timing included).
uint8_t sa1_bus_read(Sa1* sa1, uint32_t address24);
void sa1_bus_write(Sa1* sa1, uint32_t address24, uint8_t value);
void sa1_idle(Sa1* sa1);

// Refuses (false, nothing changed) more than 4 addresses, a callback without
// addresses and addresses above $FFFFFF; a null callback removes the observer.
bool sa1_set_observer(Sa1* sa1, const uint32_t* addresses, uint32_t count, Sa1PcObserver callback,
                      void* user_data);

// VARLUNE_SA1_TIMING: "hybrid" (whole instructions), "fast" (events without
// S-CPU conflicts), anything else exact. Read once per process.
bool sa1_timing_is_hybrid();
uint64_t sa1_instructions_executed(Sa1* sa1);
uint64_t sa1_master_clock(Sa1* sa1);
