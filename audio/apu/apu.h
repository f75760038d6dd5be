// Audio processing unit: the SPC700, the S-DSP, 64 KiB of APU RAM, the
// registers at $F0-$FF with the three timers, the port latches, and a queue of
// CPU port writes applied at exact SPC cycles.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/state/state_stream.h"

struct Spc;
struct Dsp;
struct ApuIdle;

// Timers 0 and 1 tick every 128 SPC cycles, timer 2 every 16.
struct ApuTimer {
  uint8_t cycles;   // SPC cycles to the next divider tick
  uint8_t divider;
  uint8_t target;   // $FA-$FC; 0 divides by 256
  uint8_t counter;  // 4 bits, read and cleared at $FD-$FF
  uint8_t enabled;
};

struct ApuPortWrite {
  uint64_t cycle;  // SPC cycle from which the SPC700 sees the value
  uint8_t port;
  uint8_t value;
  uint8_t unused[6];
};

constexpr uint32_t kApuPortQueueSlots = 1024;
constexpr size_t kApuStateBlockBytes = 65576;  // RAM through cpu_cycles_left, as saved

struct Apu {
  Spc* spc;
  Dsp* dsp;
  // From `ram` to the end of `reserved1` the layout is the snapshot's block.
  uint8_t ram[0x10000];
  uint8_t rom_readable;  // boot ROM mapped at $FFC0-$FFFF for reads
  uint8_t dsp_adr;
  uint8_t reserved0[2];
  uint32_t cycles;       // low-order SPC cycles; & 31 is the place in the DSP sample
  uint8_t in_ports[6];   // CPU-to-APU ports 0-3 as read at $F4-$F7, then $F8, $F9
  uint8_t out_ports[4];  // APU-to-CPU ports 0-3 as written at $F4-$F7
  ApuTimer timer[3];
  uint8_t cpu_cycles_left;  // of the instruction in progress
  uint8_t reserved1[6];
  ApuPortWrite port_queue[kApuPortQueueSlots];
  uint32_t queue_read, queue_write;  // free-running; slot = cursor & 1023
  uint64_t spc_cycles;               // the APU's time axis; survives reset
  uint64_t guest_base, apu_base;     // guest time -> SPC cycle anchor
  uint64_t last_guest;               // guest time of the last scheduled write
  uint64_t last_apply;               // largest apply cycle queued
  uint8_t anchored;
  uint8_t probe_armed;      // runs may stop before a port access after run_target
  uint8_t stopped_at_port;  // a run stopped for that reason
  uint64_t run_target;
  uint8_t timer_lag[3];     // cycles already advanced inside the current instruction
  uint8_t dsp_lag;
  uint8_t dsp_per_clock;    // cached: the per-clock S-DSP engine runs
  uint64_t timer_pos[3];    // inside a run: the cycle each timer has reached
  // Test seams. flat_memory: all 64 KiB are plain RAM (no registers at
  // $F0-$FF, no boot ROM), for the processor vectors. register_file_only: the
  // S-DSP is its registers alone, no samples are mixed, for measuring the
  // SPC700 and the timers on their own. With flat memory and `flat_log` set,
  // every access that takes the APU's path is reported with its cycle offset.
  uint8_t flat_memory;
  uint8_t register_file_only;
  ApuIdle* idle;  // the SPC700 wait loop last found, skipped whole (apu.cpp)
  void (*flat_log)(void* ctx, uint8_t cycle, uint16_t address, uint8_t value, bool write);
  void* flat_log_ctx;
};

// Incremented whenever timer 0's counter advances.
extern uint64_t g_apu_timer0_total_ticks;

// The 64-byte IPL boot ROM at $FFC0-$FFFF.
extern const uint8_t kApuBootRom[64];

Apu* apu_init();
void apu_free(Apu* apu);
void apu_reset(Apu* apu);

void apu_cycle(Apu* apu);
// Exactly `n` calls of apu_cycle, in batched steps (stops early only at an
// armed port probe).
void apu_runCycles(Apu* apu, uint64_t n);
// Runs until spc_cycles > target or stopped before a port access; false when
// the budget ran out first.
bool apu_runThroughCycle(Apu* apu, uint64_t target, uint64_t budget);
// Runs to the SPC cycle of a guest time; false when the budget ran out.
bool apu_runToGuestCycle(Apu* apu, uint64_t guest, uint64_t budget);
// Runs until every queued write is applied; false when the budget ran out.
bool apu_runUntilPortQueueEmpty(Apu* apu, uint64_t budget);

// Appends a write at a guest time; false when the queue is full.
bool apu_schedulePortWrite(Apu* apu, uint8_t port, uint8_t value, uint64_t guest);
// Inserts a write at an SPC cycle (not before now); false when the queue is full.
bool apu_enqueuePortWriteAt(Apu* apu, uint8_t port, uint8_t value, uint64_t cycle);
void apu_writePortNow(Apu* apu, uint8_t port, uint8_t value);
uint32_t apu_portQueueDepth(const Apu* apu);
// Empties the queue and forgets the anchor and last-write words.
void apu_clearPortQueue(Apu* apu);

// Steps single cycles, holding CPU-to-APU port (port & 3) at `value`, until
// APU-to-CPU ports 0 and 1 read $AA and $BB.
bool apu_waitForTransferReady(Apu* apu, uint8_t port, uint8_t value, uint64_t budget);
// Hands `address` to a running loader with $CC and waits for the echo; the four
// CPU-to-APU latches are cleared after it.
bool apu_finishHleTransfer(Apu* apu, uint16_t address, uint64_t budget);

// The SPC700's memory accesses (at the SPC700's current access offset).
uint8_t apu_cpuRead(Apu* apu, uint16_t address);
void apu_cpuWrite(Apu* apu, uint16_t address, uint8_t value);
// What a read would return, with no side effect at all.
uint8_t apu_peek(const Apu* apu, uint16_t address);

// VARLUNE_SPC_ACCESS_CYCLES (and the two biases, read with it).
bool apu_accessCycles();
// Runs without bursts of whole instructions (every instruction started by its
// own step): the literal path, for differential tests and benchmarks.
void apu_use_reference(bool on);
bool apu_reference();
// Skips whole passes of SPC700 wait loops (on by default; the literal run
// never does): off, for differential tests and benchmarks.
void apu_use_wait_loop_skip(bool on);
// VARLUNE_APU_REFERENCE is "mesen".
bool apu_reference_mesen();

// The queue and its anchor, as kept in the rollback residue (16,440 bytes).
struct ApuPortSchedule {
  ApuPortWrite slots[kApuPortQueueSlots];
  uint32_t queue_read, queue_write;
  uint64_t spc_cycles;
  uint64_t guest_base, apu_base;
  uint64_t last_guest, last_apply;
  uint8_t anchored;
  uint8_t unused[7];
};
void apu_port_sched_save(const Apu* apu, ApuPortSchedule* record);
void apu_port_sched_restore(Apu* apu, const ApuPortSchedule* record);

// Snapshot chunk: the state block, the lags, then the S-DSP and SPC700 chunks.
void apu_saveload(Apu* apu, RtlStateStream* stream);

const char* apu_time_implementation();
