// The S-CPU side of the console: the machine record, its register record and
// the snapshot body order.
#pragma once
#include <cstdint>

#include "runtime/state/state_stream.h"

struct Apu;
struct Ppu;
struct Dma;
struct Cart;

// Hardware register record; opens every snapshot body (24 bytes).
struct Cpu {
  uint16_t a, x, y, sp, pc, dp;
  uint8_t pb, db;
  uint8_t c, z, v, n, i, d, xf, m, e;
  uint8_t spare;
};
static_assert(sizeof(Cpu) == 24);

struct Snes {
  Cpu* cpu;
  Apu* apu;
  Ppu* ppu;
  Dma* dma;
  Cart* cart;
  uint16_t pad1_word, pad2_word;
  uint8_t joy_strobe;
  uint8_t joy_serial_count[2];
  uint16_t joy_latched[2];
  uint8_t hidden_frame;
  uint32_t wram_port_addr;
  uint8_t* wram;
  uint8_t rdnmi_beam_flag;
  uint8_t paced_read;
  uint8_t sync_busy;
  uint8_t ppu_beam_enabled;
  uint8_t odd_field;
  uint8_t alu_mode;
  uint8_t alu_steps;
  uint32_t alu_work;
  uint64_t alu_clock;
  uint64_t master_clock;
  uint64_t irq_raised_clock;
  uint64_t autojoy_enable_clock;
  uint32_t hdma_init_cost;
  uint32_t hdma_init_h;
  // Beam and register block (snapshot item 6), beam_h through rddiv.
  uint16_t beam_h;
  uint16_t beam_v;
  double apu_catchup_debt;
  uint8_t h_irq_enabled, v_irq_enabled, nmi_enabled;
  uint16_t htime, vtime;
  uint8_t nmi_flag;
  uint8_t irq_flag;
  uint32_t irq_count;
  uint32_t irq_missed_frames;
  uint16_t irq_missed_vtime;
  uint8_t irq_this_frame;
  uint32_t irq_late_count;
  uint32_t irq_late_key;
  uint16_t irq_late_line, irq_late_by;
  uint32_t vtime_behind_count;
  uint16_t vtime_behind_value, vtime_behind_line;
  uint8_t in_vblank;
  uint8_t hdma_beam_off;
  uint8_t autojoy_enabled;
  uint16_t autojoy_busy;
  uint8_t wrio_latch;
  uint8_t wrmpya;
  uint16_t rdmpy;
  uint16_t wrdiv;
  uint16_t rddiv;
};

constexpr uint32_t kWramSize = 0x20000;
// The work-RAM buffer carries this many bytes past its end, so that a host
// pointer to its last byte can be read as a word or a long without leaving it.
constexpr uint32_t kWramGuardTail = 16;
constexpr uint32_t kSnapshotVersion = 16;

extern Snes* g_snes;
extern uint32_t snes_frame_counter;

Snes* snes_init(uint8_t* wram);
void snes_free(Snes* snes);
void snes_reset(Snes* snes, bool hard);
void snes_saveload(Snes* snes, RtlStateStream* stream);
void snes_saveload_set_version(uint32_t v);
uint32_t snes_saveload_get_version();

Cpu* cpu_init();
void cpu_free(Cpu* cpu);
void cpu_reset(Cpu* cpu);
void cpu_saveload(Cpu* cpu, RtlStateStream* stream);
uint8_t cpu_getFlags(const Cpu* cpu);
void cpu_setFlags(Cpu* cpu, uint8_t p);
