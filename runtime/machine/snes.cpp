/*
 * Builds, resets, frees and snapshots the machine record and the CPU register record inside it.
 * snes_init allocates the parts around a work-RAM buffer owned by the caller, and snes_reset then
 * sets the power-on register values and installs the PPU's beam hooks, so a new machine needs a
 * reset before it runs. snes_saveload uses one sequence of calls for both saving and loading,
 * which makes the order of its lines the snapshot format. The flag functions convert between the
 * CPU's separate flag fields and the packed status byte.
 */
#include "runtime/machine/snes.h"

#include <bit>
#include <cstring>
#include <new>

#include "audio/apu/apu.h"
#include "ppu/ppu.h"
#include "runtime/machine/beam.h"
#include "runtime/machine/cart.h"
#include "runtime/machine/cpu_regs.h"
#include "runtime/machine/dma.h"
#include "runtime/machine/joypad.h"
#include "runtime/machine/reg_bus.h"

static_assert(std::endian::native == std::endian::little,
              "snapshot bodies are stored in host byte order, which must be little-endian");

Snes* g_snes = nullptr;
uint32_t snes_frame_counter = 0;

static uint32_t s_saveload_version = kSnapshotVersion;

// Returns null on a null buffer or when a part cannot be made. The buffer is borrowed: snes_free
// does not release it. Nothing here sets g_snes or resets the machine.
Snes* snes_init(uint8_t* wram) {
  if (!wram) return nullptr;
  Snes* snes = new (std::nothrow) Snes{};
  if (!snes) return nullptr;
  snes->wram = wram;
  snes->cpu = cpu_init();
  snes->apu = apu_init();
  snes->dma = dma_init(snes);
  snes->ppu = ppu_init();
  snes->cart = cart_init(snes);
  snes->pad1_word = 0;
  snes->pad2_word = 0;
  if (!snes->cpu || !snes->apu || !snes->dma || !snes->ppu || !snes->cart) {
    // Half a machine would crash the first caller that touches the missing part.
    snes_free(snes);
    return nullptr;
  }
  return snes;
}

void snes_free(Snes* snes) {
  if (!snes) return;
  // The globals are cleared before the parts go, and only if they point at this machine, so
  // freeing a spare one leaves the running one in place.
  if (g_ppu && g_ppu == snes->ppu) g_ppu = nullptr;
  if (g_snes == snes) g_snes = nullptr;
  cpu_free(snes->cpu);
  apu_free(snes->apu);
  dma_free(snes->dma);
  ppu_free(snes->ppu);
  cart_free(snes->cart);
  delete snes;
}

// Both kinds of reset restore the registers; only a hard one clears work RAM. The guard tail past
// kWramSize is not touched.
void snes_reset(Snes* snes, bool hard) {
  if (!snes) return;
  cart_reset(snes->cart);
  cpu_reset(snes->cpu);
  apu_reset(snes->apu);
  dma_reset(snes->dma);
  // $420D and $420C are kept outside the machine record; a reset clears them as
  // it clears the console's own, or a new machine inherits the last one's ROM
  // speed and starts its first frame's HDMA with the last one's channels.
  g_memsel = 0;
  g_varlune_last_hdmaen = 0;
  ppu_reset(snes->ppu);
  ppu_rasterReset();
  if (hard) memset(snes->wram, 0, kWramSize);
  snes->wram_port_addr = 0;
  snes->beam_h = 0;
  snes->beam_v = 0;
  snes->apu_catchup_debt = 0.0;
  snes->h_irq_enabled = 0;
  snes->v_irq_enabled = 0;
  snes->nmi_enabled = 0;
  // All nine timer bits set. $1FF as a line lies beyond the 262 lines of a field.
  snes->htime = 0x1FF;
  snes->vtime = 0x1FF;
  snes->nmi_flag = 0;
  snes->irq_flag = 0;
  snes->rdnmi_beam_flag = 0;
  snes->paced_read = 0;
  snes->odd_field = 0;
  snes->in_vblank = 0;
  snes->autojoy_enabled = 0;
  snes->autojoy_busy = 0;
  snes->joy_strobe = 0;
  snes->joy_serial_count[0] = 0;
  snes->joy_serial_count[1] = 0;
  snes->joy_latched[0] = 0;
  snes->joy_latched[1] = 0;
  snes->autojoy_enable_clock = 0;
  snes->hdma_init_cost = 0;
  snes->hdma_init_h = 0;
  joypad_reset_state();
  snes->wrio_latch = 1;
  snes_set_latch_snes(snes);
  // The PPU reaches the beam position through these hooks, so position latching depends on a reset
  // having run.
  g_ppu_latch_position_hook = snes_latch_position;
  g_ppu_beam_hook = snes_ppu_beam;
  snes->alu_mode = 0;
  snes->alu_steps = 0;
  // The multiply and divide results agree with all-ones inputs: $FF * $FF = $FE01, and $FFFF / $FF
  // = $0101.
  snes->wrmpya = 0xFF;
  snes->rdmpy = 0xFE01;
  snes->wrdiv = 0xFFFF;
  snes->rddiv = 0x0101;
}

namespace {

// The last field ends at byte 94; the rest is zero padding. Changing this size shifts everything
// after the block in a snapshot.
constexpr size_t kBeamBlockSize = 96;
constexpr uint16_t kBeamLineClocks = 1364;
constexpr uint16_t kBeamFieldLines = 262;

// Copies through memcpy because the block is a plain byte array with no alignment promise. The
// width comes from the field's type, so widening a field in Snes can overrun its neighbour's
// offset.
template <typename T>
void put(uint8_t* block, size_t offset, T value) {
  memcpy(block + offset, &value, sizeof(T));
}
template <typename T>
void get(const uint8_t* block, size_t offset, T& value) {
  memcpy(&value, block + offset, sizeof(T));
}

// The snapshot body's beam block: beam position, timer and interrupt registers, the
// diagnostic counters and the multiply/divide ports at fixed offsets.
void pack_beam_block(const Snes* s, uint8_t* b) {
  // Fields leave gaps, such as bytes 4-7 and 60-79. Clearing first keeps stray stack bytes out of
  // the snapshot and makes equal states give equal bytes.
  memset(b, 0, kBeamBlockSize);
  put(b, 0, s->beam_h);
  put(b, 2, s->beam_v);
  put(b, 8, s->apu_catchup_debt);
  put(b, 16, s->h_irq_enabled);
  put(b, 17, s->v_irq_enabled);
  put(b, 18, s->nmi_enabled);
  put(b, 20, s->htime);
  put(b, 22, s->vtime);
  put(b, 24, s->nmi_flag);
  put(b, 25, s->irq_flag);
  put(b, 28, s->irq_count);
  put(b, 32, s->irq_missed_frames);
  put(b, 36, s->irq_missed_vtime);
  put(b, 38, s->irq_this_frame);
  put(b, 40, s->irq_late_count);
  put(b, 44, s->irq_late_key);
  put(b, 48, s->irq_late_line);
  put(b, 50, s->irq_late_by);
  put(b, 52, s->vtime_behind_count);
  put(b, 56, s->vtime_behind_value);
  put(b, 58, s->vtime_behind_line);
  put(b, 80, s->in_vblank);
  put(b, 81, s->hdma_beam_off);
  put(b, 82, s->autojoy_enabled);
  put(b, 84, s->autojoy_busy);
  put(b, 86, s->wrio_latch);
  put(b, 87, s->wrmpya);
  put(b, 88, s->rdmpy);
  put(b, 90, s->wrdiv);
  put(b, 92, s->rddiv);
}

// The offsets must match pack_beam_block line for line; nothing checks that they do.
void unpack_beam_block(Snes* s, const uint8_t* b) {
  get(b, 0, s->beam_h);
  get(b, 2, s->beam_v);
  get(b, 8, s->apu_catchup_debt);
  get(b, 16, s->h_irq_enabled);
  get(b, 17, s->v_irq_enabled);
  get(b, 18, s->nmi_enabled);
  get(b, 20, s->htime);
  get(b, 22, s->vtime);
  get(b, 24, s->nmi_flag);
  get(b, 25, s->irq_flag);
  get(b, 28, s->irq_count);
  get(b, 32, s->irq_missed_frames);
  get(b, 36, s->irq_missed_vtime);
  get(b, 38, s->irq_this_frame);
  get(b, 40, s->irq_late_count);
  get(b, 44, s->irq_late_key);
  get(b, 48, s->irq_late_line);
  get(b, 50, s->irq_late_by);
  get(b, 52, s->vtime_behind_count);
  get(b, 56, s->vtime_behind_value);
  get(b, 58, s->vtime_behind_line);
  get(b, 80, s->in_vblank);
  get(b, 81, s->hdma_beam_off);
  get(b, 82, s->autojoy_enabled);
  get(b, 84, s->autojoy_busy);
  get(b, 86, s->wrio_latch);
  get(b, 87, s->wrmpya);
  get(b, 88, s->rdmpy);
  get(b, 90, s->wrdiv);
  get(b, 92, s->rddiv);
}

}  // namespace

void snes_saveload(Snes* snes, RtlStateStream* stream) {
  if (!stream) return;
  if (!snes || !snes->cpu || !snes->apu || !snes->dma || !snes->ppu || !snes->cart || !snes->wram) {
    // No machine to move: refuse instead of touching null, so the caller sees a failed stream.
    RtlStateStreamFail(stream);
    return;
  }
  const bool loading = !rtl_stream_saving(stream);

  // Parts carry no tags here, so a load finds them by position alone. Moving, adding or dropping a
  // call breaks existing snapshots.
  cpu_saveload(snes->cpu, stream);
  apu_saveload(snes->apu, stream);
  dma_saveload(snes->dma, stream);
  ppu_saveload(snes->ppu, stream);
  cart_saveload(snes->cart, stream);

  uint8_t block[kBeamBlockSize];
  // Packed when loading too; the stream then overwrites the block, and the machine's fields stay
  // as they are until the checks below have passed.
  pack_beam_block(snes, block);
  rtl_sl(stream, block, sizeof(block));
  if (loading) {
    // The beam position indexes line tables: a stored one outside the line or
    // the field is damage, not state.
    uint16_t h, v;
    get(block, 0, h);
    get(block, 2, v);
    // A stored h of 1364 or v of 262 fails the stream. The block is unpacked only if the stream is
    // still good, so a damaged or short one does not replace the live beam state.
    if (h >= kBeamLineClocks || v >= kBeamFieldLines) RtlStateStreamFail(stream);
    else if (!rtl_stream_failed(stream)) unpack_beam_block(snes, block);
  }

  rtl_sl(stream, snes->wram, kWramSize);
  rtl_sl(stream, &snes->wram_port_addr, 4);
  if (loading) snes->wram_port_addr &= kWramSize - 1;  // the port addresses 17 bits
  rtl_sl(stream, &snes->joy_strobe, 1);
  rtl_sl(stream, &snes->joy_serial_count[0], 1);
  rtl_sl(stream, &snes->joy_serial_count[1], 1);
  rtl_sl(stream, &snes->joy_latched[0], 2);
  rtl_sl(stream, &snes->joy_latched[1], 2);
  joypad_saveload(stream);
  rtl_sl(stream, &snes->rdnmi_beam_flag, 1);
  rtl_sl(stream, &snes->odd_field, 1);
  rtl_sl(stream, &snes->alu_mode, 1);
  rtl_sl(stream, &snes->alu_steps, 1);
  rtl_sl(stream, &snes->alu_work, 4);
  rtl_sl(stream, &snes->alu_clock, 8);

  // Brings the multiply/divide state into range: modes 0-2, at most 16 steps, and no steps when
  // idle. The mode goes first because a bad one turns into idle, which then clears the steps: mode
  // 7 with 40 steps ends as 0 and 0.
  if (snes->alu_mode >= 3) snes->alu_mode = 0;
  if (snes->alu_steps > 16) snes->alu_steps = 16;
  if (snes->alu_mode == 0) snes->alu_steps = 0;

  rtl_sl(stream, &snes->irq_raised_clock, 8);
  rtl_sl(stream, &snes->autojoy_enable_clock, 8);
  rtl_sl(stream, &snes->hdma_init_cost, 4);
  rtl_sl(stream, &snes->hdma_init_h, 4);

  uint8_t residue[kPpuRbResidueSize];
  // Read out first so that a save has live bytes to write, and set afterwards so that a load takes
  // effect. On a save the set puts back the bytes just fetched.
  ppu_rb_residue_get(snes->ppu, residue);
  rtl_sl(stream, residue, sizeof(residue));
  ppu_rb_residue_set(snes->ppu, residue);

  // A loaded machine resumes in native mode; saving must not change the live machine.
  if (loading) snes->cpu->e = 0;
}

// Zero selects the current version.
void snes_saveload_set_version(uint32_t v) { s_saveload_version = v ? v : kSnapshotVersion; }
uint32_t snes_saveload_get_version() { return s_saveload_version; }

Cpu* cpu_init() { return new (std::nothrow) Cpu{}; }
void cpu_free(Cpu* cpu) { delete cpu; }

// Leaves the CPU in emulation mode: stack in page 1, 8-bit accumulator and index registers,
// interrupts masked. The program counter is 0 here; the reset vector is not fetched.
void cpu_reset(Cpu* cpu) {
  if (!cpu) return;
  *cpu = Cpu{};
  cpu->sp = 0x0100;
  cpu->i = 1;
  cpu->xf = 1;
  cpu->m = 1;
  cpu->e = 1;
}

void cpu_saveload(Cpu* cpu, RtlStateStream* stream) {
  if (!cpu || !stream) return;
  // The record is moved as raw memory, so its field order and its spare byte belong to the format.
  rtl_sl(stream, cpu, sizeof(Cpu));
}

// Packs the flags in status-byte order N V M X D I Z C; with only n and c set the result is $81.
// The emulation flag e has no bit in it.
uint8_t cpu_getFlags(const Cpu* cpu) {
  if (!cpu) return 0;
  return uint8_t((cpu->n ? 0x80 : 0) | (cpu->v ? 0x40 : 0) | (cpu->m ? 0x20 : 0) | (cpu->xf ? 0x10 : 0) |
                 (cpu->d ? 0x08 : 0) | (cpu->i ? 0x04 : 0) | (cpu->z ? 0x02 : 0) | (cpu->c ? 0x01 : 0));
}

void cpu_setFlags(Cpu* cpu, uint8_t p) {
  if (!cpu) return;
  cpu->n = (p >> 7) & 1;
  cpu->v = (p >> 6) & 1;
  cpu->m = (p >> 5) & 1;
  cpu->xf = (p >> 4) & 1;
  cpu->d = (p >> 3) & 1;
  cpu->i = (p >> 2) & 1;
  cpu->z = (p >> 1) & 1;
  cpu->c = p & 1;
  // Emulation mode keeps m and xf at 1 and the stack in page 1, whatever p asks for: p = $00 still
  // leaves both set. The caller therefore has to set e before calling.
  if (cpu->e) {
    cpu->m = 1;
    cpu->xf = 1;
    cpu->sp = uint16_t((cpu->sp & 0xFF) | 0x100);
  }
  // 8-bit index registers have no high byte, so $1234 in x becomes $34. This follows the emulation
  // check because that may have just set xf.
  if (cpu->xf) {
    cpu->x &= 0xFF;
    cpu->y &= 0xFF;
  }
}
