/*
 * Runs a guest by interpretation, one field of master clocks per call, and draws the picture in a
 * separate pass. The run side keeps a resume pc between frames: boot() sets it, and each slice or
 * interrupt handler starts from it and updates it through take_resume_pc. Within a frame, slices
 * alternate with IRQ handlers and with jumps of the clock over idle polling, until the deadline, a
 * WAI or the round limit. The draw side steps eight HDMA channels line by line, and may itself
 * enter the IRQ handler at the programmed line.
 */
#include "runtime/frame/generic_frame_driver.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "chips/cx4/cx4.h"
#include "chips/sa1/sa1.h"
#include "chips/superfx/superfx.h"
#include "ppu/ppu.h"
#include "runtime/machine/beam.h"
#include "runtime/machine/cart.h"
#include "runtime/machine/cpu_bus.h"
#include "runtime/machine/cpu_regs.h"
#include "runtime/machine/dma.h"
#include "runtime/state/guest_call.h"
#include "runtime/bridge/interp_bridge.h"
#include "runtime/frame/frame.h"
#include "runtime/machine/reg_bus.h"
#include "runtime/machine/snes.h"

namespace {

constexpr uint64_t kFrameClocks = 357368;
// Bounds the slices in one frame, so the loop ends even if the guest's clock stops moving.
constexpr int kSliceRounds = 64;
constexpr int kLastDrawnLine = 224;
constexpr int kVblankLine = 225;

SnesGenericBootPolicy s_boot;
uint32_t s_resume_pc = 0;
// The guest has booted: its resume pc may be $000000, code in work RAM.
bool s_booted = false;
SnesGameInfo s_game_info;
char s_title[64] = "variant";

uint16_t read_vector(uint32_t address) {
  return uint16_t(snes_read(g_snes, address) | snes_read(g_snes, address + 1) << 8);
}

uint16_t nmi_vector() { return read_vector(g_cpu.emulation ? 0x00FFFA : 0x00FFEA); }
uint16_t irq_vector() { return read_vector(g_cpu.emulation ? 0x00FFFE : 0x00FFEE); }

// Coprocessor IRQ lines are polled, not pushed: the run core stops when one is
// raised, and the driver takes it as it takes the timer IRQ.
bool irq_raised() {
  if (g_snes->irq_flag == 1) return true;
  const Cart* cart = g_snes->cart;
  return cart && ((cart->sa1 && sa1_cpu_irq_pending(cart->sa1)) || (cart->cx4 && cx4_irq_pending(cart->cx4)) ||
                  (cart->superfx && superfx_irq_line(cart->superfx)));
}

// The result can be ignored: when the run set no pc, s_resume_pc stays as it was and the next
// slice starts there again.
void take_resume_pc(uint64_t mark) { rtl_run_resume_pc(mark, &s_resume_pc); }

// Enters the handler at `vector` as if the interrupt had hit at s_resume_pc.
// A handler still running at the deadline resumes in the next frame.
void run_interrupt(uint16_t vector, uint64_t deadline) {
  interp_bridge_irq_poll_reset();
  // The return address must be on the guest stack before the handler runs, since the handler's RTI
  // takes it from there to get back to the interrupted code.
  cpu_push_interrupt_frame_at(&g_cpu, s_resume_pc);
  interp_bridge_set_master_deadline(deadline);
  const uint64_t mark = interp_bridge_resume_total();
  interp_bridge_run_interrupt(&g_cpu, vector);
  interp_bridge_set_master_deadline(0);
  take_resume_pc(mark);
}

// The guest only polls something that nothing but the beam can change: the
// clock moves to the next beam event that can change what it reads (start or
// end of vertical blank, the timer IRQ, the end of the auto-joypad read),
// never past the deadline. Refresh is exempt, as for a halted CPU.
void idle_forward(uint64_t deadline) {
  Snes* snes = g_snes;
  if (g_cpu.master_clock >= deadline) return;
  snes_sync_master_clock(snes, g_cpu.master_clock);
  // Distances count from the machine's clock, which may differ from the CPU's. With base 1000, now
  // 1010, deadline 5000 and the nearest event 700 away, the target is 1700 and the CPU is credited
  // 690 clocks.
  const uint64_t now = g_cpu.master_clock, base = snes->master_clock;
  uint64_t step = deadline > base ? deadline - base : 0;
  auto sooner = [&step](uint64_t d) {
    // A distance of 0 means there is no such event, so it must not win as the nearest.
    if (d && d < step) step = d;
  };
  sooner(snes_master_clocks_until_line(snes, kVblankLine));
  sooner(snes_master_clocks_until_line(snes, 0));
  // The beam raises the IRQ when it passes the target.
  if (const uint32_t u = snes_master_clocks_until_irq(snes)) sooner(uint64_t(u) + 1);
  sooner(snes->autojoy_busy);
  const uint64_t target = base + step;
  if (target <= now) return;
  run_idle_credit_wait(&g_cpu, target - now);
  g_cpu.master_clock = target;
  g_cpu.frame_end_clock = target;
  snes_refresh_exempt();
  snes_sync_master_clock_parked(snes, target);
  // The coprocessors are brought up to the same target, so they do not lag behind the time that
  // was skipped.
  cart_sync_coprocessors(snes->cart, target);
}

void boot() {
  s_booted = true;
  // Read before the pokes are written, so they cannot change the vector; a non-zero policy entry
  // replaces it below.
  s_resume_pc = read_vector(0x00FFFC);
  for (uint32_t i = 0; i < s_boot.poke_count; ++i)
    snes_write(g_snes, s_boot.pokes[i].address & 0xFFFFFF, s_boot.pokes[i].value);
  if (s_boot.entry) s_resume_pc = s_boot.entry & 0xFFFFFF;
  if (s_boot.poke_count || s_boot.entry)
    fprintf(stderr, "[frame-driver] boot policy: %u poke(s), entry $%06X\n", s_boot.poke_count, s_resume_pc);
}

uint8_t* machine_wram() { return g_snes && g_snes->wram ? g_snes->wram : g_ram; }

// Only bytes inside work RAM or the ROM image may be read by the engine.
bool inside(const uint8_t* p, size_t n, const uint8_t* base, size_t size) {
  const uintptr_t at = uintptr_t(p), start = uintptr_t(base);
  // Written with subtractions so that no sum can overflow. For a size of 100, an offset of 98
  // leaves 2 bytes, so a read of 4 is refused.
  return at >= start && at - start <= size && size - (at - start) >= n;
}

bool readable(const uint8_t* p, size_t n) {
  if (inside(p, n, machine_wram(), kWramSize)) return true;
  const Cart* cart = g_snes ? g_snes->cart : nullptr;
  return cart && cart->rom && inside(p, n, cart->rom, cart->rom_size);
}

constexpr uint8_t kBytesPerLine[8] = {1, 2, 2, 4, 4, 4, 2, 4};
// Offsets from the channel's B register for each byte of a line: mode 3 writes b, b, b+1, b+1.
// Entries past the count in kBytesPerLine are filler.
constexpr uint8_t kRegisterOffsets[8][4] = {
    {0, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 0}, {0, 0, 1, 1}, {0, 1, 2, 3}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1},
};

}  // namespace

void snes_generic_frame_driver_set_boot_policy(const SnesGenericBootPolicy* policy) {
  if (!policy) {
    s_boot = SnesGenericBootPolicy{};
    return;
  }
  s_boot = *policy;
  if (s_boot.poke_count > kGenericBootPokeMax) s_boot.poke_count = kGenericBootPokeMax;
}

const SnesGenericBootPolicy* snes_generic_frame_driver_boot_policy() { return &s_boot; }

void snes_generic_frame_driver_reset() {
  s_resume_pc = 0;
  s_booted = false;
}

const SnesGameInfo* snes_generic_frame_driver_game_info(const char* name) {
  s_game_info = SnesGameInfo{};
  if (name && name[0]) snprintf(s_title, sizeof(s_title), "%s", name);
  s_game_info.name = s_title;
  s_game_info.run_frame = snes_generic_frame_driver_run_frame;
  s_game_info.draw_ppu_frame = snes_generic_frame_driver_draw_ppu_frame;
  s_game_info.save_prefix = "save";
  s_game_info.aux_reset_hook = snes_generic_frame_driver_reset;
  return &s_game_info;
}

void cpu_push_interrupt_frame_at(CpuState* cpu, uint32_t return_address) {
  auto push = [cpu](uint8_t value) {
    cpu_write8(cpu, 0, cpu->S, value);
    --cpu->S;
  };
  // For a return to $018034, native mode pushes $01, $80, $34 and then P; emulation mode leaves
  // out the bank.
  if (!cpu->emulation) push(uint8_t(return_address >> 16));
  push(uint8_t(return_address >> 8));
  push(uint8_t(return_address));
  uint8_t p = uint8_t((cpu->n_flag ? 0x80 : 0) | (cpu->v_flag ? 0x40 : 0) | (cpu->m_flag ? 0x20 : 0) |
                      (cpu->x_flag ? 0x10 : 0) | (cpu->d_flag ? 0x08 : 0) | (cpu->i_flag ? 0x04 : 0) |
                      (cpu->z_flag ? 0x02 : 0) | (cpu->c_flag ? 0x01 : 0));
  push(p);
  cpu->i_flag = 1;
  cpu->d_flag = 0;
  // The packed P has to follow the two flags just changed, or the two forms of the status would
  // disagree.
  cpu->P = uint8_t((p | 0x04) & ~0x08);
}

void snes_generic_frame_driver_run_frame() {
  if (!g_snes) return;
  const uint64_t deadline = g_cpu.master_clock + kFrameClocks;
  if (!s_booted) {
    boot();
  } else if (g_snes->nmi_enabled == 1) {
    // The flag is up only while the handler runs. The boot frame takes no NMI, as there is no
    // guest code to interrupt yet.
    g_snes->nmi_flag = 1;
    run_interrupt(nmi_vector(), deadline);
    g_snes->nmi_flag = 0;
  }
  for (int round = 0; round < kSliceRounds && g_cpu.master_clock < deadline; ++round) {
    interp_bridge_set_master_deadline(deadline);
    const uint64_t mark = interp_bridge_resume_total();
    interp_bridge_run_until_quiescent(&g_cpu, s_resume_pc);
    interp_bridge_set_master_deadline(0);
    take_resume_pc(mark);
    const bool quiescent = interp_bridge_lle_took_quiescent();
    // An unmasked IRQ is looked at first, because it can wake a guest that stopped at WAI. Without
    // one, a waiting guest has nothing more to do this frame, and a polling guest has its clock
    // moved on.
    if (irq_raised() && !interp_bridge_irq_poll_i(&g_cpu)) {
      run_interrupt(irq_vector(), deadline);
    } else if (interp_bridge_lle_took_wai()) {
      break;
    } else if (quiescent) {
      idle_forward(deadline);
    }
  }
}

uint8_t snes_generic_frame_driver_draw_ppu_frame() {
  if (!g_snes) return 0;
  Dma* dma = g_snes->dma;
  SimpleHdmaState channels[8] = {};
  if (dma) {
    dma_startDma(dma, g_varlune_last_hdmaen, true);
    for (int i = 0; i < 8; ++i) SimpleHdma_Init(&channels[i], &dma->channels[i]);
  }
  // With the vertical IRQ off this gives -1, which matches no line of the loop.
  auto irq_line = [] { return g_snes->v_irq_enabled == 1 ? int(g_snes->vtime) : -1; };
  int irq = irq_line();
  // The handlers taken here share one frame of master clocks.
  const uint64_t deadline = g_cpu.master_clock + kFrameClocks;
  for (int line = 0; line <= kLastDrawnLine; ++line) {
    // HDMA and the IRQ handler both come before ppu_runLine, so their register writes already show
    // on this line.
    for (SimpleHdmaState& channel : channels) SimpleHdma_DoLine(&channel);
    // Nothing to return to before the guest has booted; a masked IRQ waits
    // for the guest, as on the console.
    if (line == irq && s_booted && !interp_bridge_irq_poll_i(&g_cpu) && g_cpu.master_clock < deadline) {
      g_snes->irq_flag = 1;
      run_interrupt(irq_vector(), deadline);
      g_snes->irq_flag = 0;
      // The handler may have set a new target; one further down the picture fires again in this
      // same pass.
      irq = irq_line();
    }
    ppu_runLine(g_snes->ppu, line);
  }
  return 1;
}

// ---- Simple HDMA ----

const uint8_t* SimpleHdma_GetPtr(uint32_t address) {
  const uint8_t bank = uint8_t(address >> 16);
  const uint16_t offset = uint16_t(address);
  uint8_t* wram = machine_wram();
  // The second 64 KiB of work RAM: $7F1234 is byte 0x11234.
  if (bank == 0x7F) return wram + 0x10000 + offset;
  if (bank == 0x7E || (bank < 0x40 && offset < 0x2000) || (bank >= 0x80 && bank <= 0xBF && offset < 0x2000))
    return wram + offset;
  return RomPtr(address & 0xFFFFFF);
}

void SimpleHdma_Init(SimpleHdmaState* state, const DmaChannel* channel) {
  if (g_snes) snes_set_hdma_beam_enabled(g_snes, false);
  *state = SimpleHdmaState{};
  if (!channel || !channel->hdma_enabled) return;
  state->table = SimpleHdma_GetPtr(uint32_t(channel->a_bank) << 16 | channel->a_address);
  state->control = uint8_t((channel->indirect ? 0x40 : 0) | (channel->mode & 7));
  state->b_register = channel->b_address;
  state->indirect_bank = channel->indirect_bank;
}

void SimpleHdma_DoLine(SimpleHdmaState* state) {
  if (!state->table) return;
  // Without the repeat bit, data goes out on the entry's first line only. Head $03 transfers once
  // and covers three lines; head $83 transfers on all three. Head $80 transfers once, steps down
  // to $7F and so covers 128 lines.
  if ((state->line_counter & 0x7F) != 0 && !(state->line_counter & 0x80)) {
    --state->line_counter;
    return;
  }
  const bool indirect = state->control & 0x40;
  if ((state->line_counter & 0x7F) == 0) {
    // Checked before each read, because the guest chooses the address; a table that leaves work
    // RAM or ROM switches the channel off for the rest of the picture.
    if (!readable(state->table, 1)) {
      state->table = nullptr;
      return;
    }
    const uint8_t head = *state->table++;
    if (head == 0) {
      state->table = nullptr;
      return;
    }
    state->line_counter = head;
    if (indirect) {
      if (!readable(state->table, 2)) {
        state->table = nullptr;
        return;
      }
      const uint16_t address = uint16_t(state->table[0] | state->table[1] << 8);
      state->table += 2;
      state->indirect = SimpleHdma_GetPtr(uint32_t(state->indirect_bank) << 16 | address);
    }
  }
  const int mode = state->control & 7;
  // A reference, so reading advances the real pointer: in direct mode the data lies in the table,
  // and passing over it leads to the next head byte.
  const uint8_t*& source = indirect ? state->indirect : state->table;
  Ppu* ppu = g_snes ? g_snes->ppu : nullptr;
  for (int i = 0; i < kBytesPerLine[mode]; ++i) {
    if (!readable(source, 1)) {
      state->table = nullptr;
      return;
    }
    const uint8_t value = *source++;
    // The write-log source is shared, so it is put back after the write to keep later writes from
    // being logged as HDMA.
    const uint8_t saved = g_ppu_wlog_src;
    g_ppu_wlog_src = kPpuSrcHdma;
    ppu_write(ppu, uint8_t(state->b_register + kRegisterOffsets[mode][i]), value);
    g_ppu_wlog_src = saved;
  }
  --state->line_counter;
}
