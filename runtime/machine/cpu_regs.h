// The S-CPU's own registers ($4016-$4017, $4200-$421F): interrupt and timer
// control, the multiply/divide unit, DMA triggers, status and auto-joypad
// results; and the 24-bit bus that DMA and the frame drivers use.
#pragma once
#include <cstdint>

struct Snes;

// Where a general-purpose DMA starts relative to the CPU's bus cycles.
struct SnesDmaEdge {
  int lead_a;
  int lead_b;
  int period;
};
using SnesDmaEdgeHook = bool (*)(uint16_t address, SnesDmaEdge* edge);

extern uint8_t g_varlune_last_hdmaen;
extern uint64_t g_snes_dma_charged;
extern SnesDmaEdgeHook g_snes_dma_edge_hook;

// Whether $4212's H-blank bit follows the beam after the access lead (on)
// or the beam's last position.
bool snes_hblank_exact();
uint8_t snes_reg_driven_bits(uint16_t address);
uint8_t snes_readReg(Snes* snes, uint16_t address);
void snes_writeReg(Snes* snes, uint16_t address, uint8_t value);
uint8_t snes_readRegOpenBus(Snes* snes, uint16_t address, uint8_t open_bus);
uint16_t snes_regOpenBus(uint16_t address, uint16_t value, uint8_t open_bus);

enum : uint8_t { kAluIdle = 0, kAluMultiply = 1, kAluDivide = 2 };
void snes_alu_start(Snes* snes, uint16_t reg, uint8_t mode, uint8_t steps);
void snes_alu_sync(Snes* snes, uint16_t reg, bool for_write);

void snes_charge_dma_slot(Snes* snes, uint32_t clocks);
// Whether the last $420B write that started a DMA was its instruction's last
// bus cycle (then the CPU's clock at that write goes to `at`); clears the note.
bool snes_take_final_cycle_dma(uint64_t* at);

uint8_t snes_read(Snes* snes, uint32_t address);
void snes_write(Snes* snes, uint32_t address, uint8_t value);
