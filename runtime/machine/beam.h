// Beam timing: the master clock, the beam position that belongs to it, and
// everything that happens at fixed beam points (timer IRQ, HDMA, auto-joypad
// start, PPU line state, vertical blank).
#pragma once
#include <cstdint>

struct Snes;

constexpr uint32_t kLineClocks = 1364;
constexpr uint32_t kShortLineClocks = 1360;
constexpr uint32_t kFieldLines = 262;
constexpr uint32_t kFieldClocks = kLineClocks * kFieldLines;  // 357,368
constexpr uint32_t kVblankLine = 225;
constexpr uint32_t kShortLine = 240;
constexpr uint32_t kHdmaPoint = 1104;
constexpr uint32_t kRefreshStart = 538;
constexpr uint32_t kRefreshClocks = 40;
constexpr uint32_t kAutoJoyBusyClocks = 4224;
constexpr uint64_t kNoClock = ~0ull;

// Receives master clocks stolen from the CPU (HDMA, general-purpose DMA).
using SnesChargeHook = void (*)(Snes* snes, uint64_t clocks);
// Told of every work-RAM write: offset, value and where it came from.
using SnesWramWriteLogHook = void (*)(uint32_t offset, uint8_t value, const char* tag);
// Where the CPU cycle in progress at `clock` ends, and the period of the
// cycles after it; false when unknown.
using SnesHdmaEdgeHook = bool (*)(uint64_t clock, uint64_t* aligned_start, uint32_t* period);

// A general-purpose DMA running on the beam ($420B).
struct SnesDmaBeam {
  uint8_t active;
  uint64_t start;
  uint64_t lead;
  uint32_t refreshes;
  uint64_t next_refresh;  // 0: not yet looked up
};

extern int s_beam_hold;
extern uint8_t s_rdnmi_beam_off;
extern uint8_t s_raster_irq_beam_off;
extern SnesChargeHook s_master_clock_charge_hook;
extern SnesWramWriteLogHook s_wram_write_log_hook;
extern SnesHdmaEdgeHook g_snes_hdma_edge_hook;
extern SnesDmaBeam s_dma_beam;

// Beam position at any master clock; `is_short` (may be null) tells whether
// that line is the short line.
void snes_beam_at_clock(const Snes* snes, uint64_t clock, uint16_t* h, uint16_t* v, uint8_t* is_short);
uint32_t snes_line_clocks(const Snes* snes, int line, int odd);

bool snes_refresh_at_beam();
uint64_t snes_next_refresh(const Snes* snes, uint64_t clock);
uint32_t snes_refresh_stall(const Snes* snes, uint64_t clock, int64_t duration);
// The beam where an access `lead` clocks after `now` lands, a refresh in
// between included: as snes_refresh_stall then snes_beam_at_clock, with one
// walk of the lines. Returns the clock of the access.
uint64_t snes_beam_after_lead(const Snes* snes, uint64_t now, int lead, uint16_t* h, uint16_t* v);

// Moves the beam only; returns the clocks consumed (fewer when an IRQ stops
// it). `extra` (may be null) receives the clocks HDMA stole on the way.
uint32_t snes_advance_beam(Snes* snes, uint32_t clocks, bool full, uint32_t* extra);
uint32_t snes_advance_master_cycles(Snes* snes, uint32_t clocks);
void snes_rebase_master_clock(Snes* snes, uint64_t clock);
void snes_sync_master_clock(Snes* snes, uint64_t target);
void snes_sync_master_clock_parked(Snes* snes, uint64_t target);
void snes_sync_master_clock_boundary(Snes* snes, uint64_t target);

uint32_t snes_master_clocks_until_line(const Snes* snes, int line);
int64_t snes_clocks_to_line_ahead(const Snes* snes, uint32_t lines);

uint32_t snes_master_clocks_until_irq(const Snes* snes);
bool snes_irq_match_at_beam(const Snes* snes);
bool snes_next_irq_master(const Snes* snes, uint64_t clock, uint64_t* when);
bool snes_irq_line_up(const Snes* snes, uint64_t clock);
bool snes_irq_condition(const Snes* snes, bool h_on, bool v_on, uint16_t htime, uint16_t vtime, uint64_t clock);

uint64_t snes_next_beam_point(const Snes* snes);
uint64_t snes_next_beam_stall(const Snes* snes);
uint64_t snes_dma_halt_clocks(uint64_t clock, uint64_t body, uint32_t period, uint32_t* align, uint32_t* tail);

void snes_set_hdma_beam_enabled(Snes* snes, bool on);
void snes_set_ppu_beam_enabled(Snes* snes, bool on);
void snes_set_rdnmi_beam_enabled(bool on);
void snes_set_raster_irq_beam_enabled(bool on);
void snes_set_master_clock_charge_hook(SnesChargeHook fn);
void snes_set_wram_write_log_hook(SnesWramWriteLogHook fn);
void snes_beam_hold(int hold);

// PPU hooks. `snes_reset` makes them read its machine's beam
// (`snes_set_latch_snes`) and installs them into the PPU.
void snes_set_latch_snes(Snes* snes);
void snes_latch_position(uint16_t* dot, uint16_t* line);
bool snes_ppu_beam(uint16_t address, uint16_t* h, uint16_t* v);
