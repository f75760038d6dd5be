/*
 * Checks that a machine survives a trip through its save-state body, that the body keeps a fixed
 * layout, and that reset and the CPU's flag packing give exact values. The body tests write a
 * machine out through a memory stream, then load the bytes into a second machine or walk them by
 * offset. The same snes_saveload call serves both directions, with the stream deciding which.
 */
#include "runtime/machine/snes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "audio/apu/apu.h"
#include "ppu/ppu.h"
#include "runtime/machine/beam.h"
#include "runtime/machine/cart.h"
#include "runtime/machine/dma.h"
#include "runtime/machine/joypad.h"

namespace {

// The order of the members matters: wram must exist before snes_init receives its address, and it
// is destroyed only after the destructor body has freed the machine.
struct Machine {
  std::vector<uint8_t> wram = std::vector<uint8_t>(kWramSize);
  Snes* snes = snes_init(wram.data());
  Machine() { snes_reset(snes, true); }
  ~Machine() { snes_free(snes); }
};

std::vector<uint8_t> save_body(Snes* snes) {
  // A saving stream with no buffer and zero size does not fail; it only advances its position,
  // which gives the size for the real pass.
  RtlStateStream count = rtl_memory_stream(nullptr, 0, true);
  snes_saveload(snes, &count);
  EXPECT_FALSE(count.failed);
  std::vector<uint8_t> body(count.position);
  RtlStateStream out = rtl_memory_stream(body.data(), body.size(), true);
  snes_saveload(snes, &out);
  EXPECT_FALSE(out.failed);
  EXPECT_EQ(out.position, body.size());
  return body;
}

// Succeeds only if the stream did not fail and the body was consumed to its last byte, so leftover
// bytes count as a failure too.
bool load_body(Snes* snes, std::vector<uint8_t>& body) {
  RtlStateStream in = rtl_memory_stream(body.data(), body.size(), false);
  snes_saveload(snes, &in);
  return !in.failed && in.position == body.size();
}

// Size of one component's chunk as it stands, so offsets hold whatever the component writes.
template <typename Fn>
uint64_t chunk_size(Fn fn) {
  RtlStateStream count = rtl_memory_stream(nullptr, 0, true);
  fn(&count);
  return count.position;
}

// Every field the body carries, set to values no reset produces.
void scribble(Snes* s) {
  *s->cpu = Cpu{0x1234, 0x2345, 0x3456, 0x01EF, 0x8123, 0x0300, 0x81, 0x7E, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0};
  // The i >> 9 term shifts the pattern every 512 bytes; without it the bytes would repeat every
  // 256. Index 0 gives 0 and index 512 gives 1, so misplaced pages show.
  for (uint32_t i = 0; i < kWramSize; ++i) s->wram[i] = uint8_t(i * 7 + (i >> 9));
  s->beam_h = 1111;
  s->beam_v = 222;
  s->apu_catchup_debt = 3.25;
  s->h_irq_enabled = 1;
  s->v_irq_enabled = 1;
  s->nmi_enabled = 1;
  s->htime = 0x155;
  s->vtime = 0x0E1;
  s->nmi_flag = 1;
  s->irq_flag = 1;
  s->irq_count = 0xA1B2C3D4;
  s->irq_missed_frames = 77;
  s->irq_missed_vtime = 0x111;
  s->irq_this_frame = 1;
  s->irq_late_count = 9;
  s->irq_late_key = 0x00C80044;
  s->irq_late_line = 200;
  s->irq_late_by = 68;
  s->vtime_behind_count = 3;
  s->vtime_behind_value = 10;
  s->vtime_behind_line = 20;
  s->in_vblank = 1;
  s->hdma_beam_off = 1;
  s->autojoy_enabled = 1;
  s->autojoy_busy = 4000;
  s->wrio_latch = 0;
  s->wrmpya = 0x12;
  s->rdmpy = 0x3456;
  s->wrdiv = 0x789A;
  s->rddiv = 0xBCDE;
  s->wram_port_addr = 0x1ABCD;
  s->joy_strobe = 1;
  s->joy_serial_count[0] = 5;
  s->joy_serial_count[1] = 16;
  s->joy_latched[0] = 0x0ABC;
  s->joy_latched[1] = 0x0DEF;
  s->rdnmi_beam_flag = 1;
  s->odd_field = 1;
  // Mode 2 with 11 steps lies within what loading accepts; a step count above 16 would be cut and
  // break the round trip.
  s->alu_mode = 2;
  s->alu_steps = 11;
  s->alu_work = 0x12340000;
  s->alu_clock = 0x1122334455667788ull;
  s->irq_raised_clock = 0x0102030405060708ull;
  s->autojoy_enable_clock = 0x0A0B0C0D0E0F1011ull;
  s->hdma_init_cost = 123;
  s->hdma_init_h = 456;
}

TEST(SnesBody, RoundTripsEveryFieldIntoAResetMachine) {
  Machine a, b;
  scribble(a.snes);
  // The emulation flag is the exception: the saved machine has it set, but the loaded one must
  // come back with it clear.
  a.snes->cpu->e = 1;
  std::vector<uint8_t> body = save_body(a.snes);
  EXPECT_EQ(a.snes->cpu->e, 1) << "saving must not change the live machine";

  ASSERT_TRUE(load_body(b.snes, body));
  Snes* s = b.snes;
  Cpu want = *a.snes->cpu;
  want.e = 0;
  EXPECT_EQ(memcmp(s->cpu, &want, sizeof(Cpu)), 0);
  EXPECT_EQ(memcmp(s->wram, a.snes->wram, kWramSize), 0);
  EXPECT_EQ(s->beam_h, 1111);
  EXPECT_EQ(s->beam_v, 222);
  EXPECT_EQ(s->apu_catchup_debt, 3.25);
  EXPECT_EQ(s->h_irq_enabled + s->v_irq_enabled + s->nmi_enabled, 3);
  EXPECT_EQ(s->htime, 0x155);
  EXPECT_EQ(s->vtime, 0x0E1);
  EXPECT_EQ(s->nmi_flag, 1);
  EXPECT_EQ(s->irq_flag, 1);
  EXPECT_EQ(s->irq_count, 0xA1B2C3D4u);
  EXPECT_EQ(s->irq_missed_frames, 77u);
  EXPECT_EQ(s->irq_missed_vtime, 0x111);
  EXPECT_EQ(s->irq_this_frame, 1);
  EXPECT_EQ(s->irq_late_count, 9u);
  EXPECT_EQ(s->irq_late_key, 0x00C80044u);
  EXPECT_EQ(s->irq_late_line, 200);
  EXPECT_EQ(s->irq_late_by, 68);
  EXPECT_EQ(s->vtime_behind_count, 3u);
  EXPECT_EQ(s->vtime_behind_value, 10);
  EXPECT_EQ(s->vtime_behind_line, 20);
  EXPECT_EQ(s->in_vblank, 1);
  EXPECT_EQ(s->hdma_beam_off, 1);
  EXPECT_EQ(s->autojoy_enabled, 1);
  EXPECT_EQ(s->autojoy_busy, 4000);
  EXPECT_EQ(s->wrio_latch, 0);
  EXPECT_EQ(s->wrmpya, 0x12);
  EXPECT_EQ(s->rdmpy, 0x3456);
  EXPECT_EQ(s->wrdiv, 0x789A);
  EXPECT_EQ(s->rddiv, 0xBCDE);
  EXPECT_EQ(s->wram_port_addr, 0x1ABCDu);
  EXPECT_EQ(s->joy_strobe, 1);
  EXPECT_EQ(s->joy_serial_count[0], 5);
  EXPECT_EQ(s->joy_serial_count[1], 16);
  EXPECT_EQ(s->joy_latched[0], 0x0ABC);
  EXPECT_EQ(s->joy_latched[1], 0x0DEF);
  EXPECT_EQ(s->rdnmi_beam_flag, 1);
  EXPECT_EQ(s->odd_field, 1);
  EXPECT_EQ(s->alu_mode, 2);
  EXPECT_EQ(s->alu_steps, 11);
  EXPECT_EQ(s->alu_work, 0x12340000u);
  EXPECT_EQ(s->alu_clock, 0x1122334455667788ull);
  EXPECT_EQ(s->irq_raised_clock, 0x0102030405060708ull);
  EXPECT_EQ(s->autojoy_enable_clock, 0x0A0B0C0D0E0F1011ull);
  EXPECT_EQ(s->hdma_init_cost, 123u);
  EXPECT_EQ(s->hdma_init_h, 456u);

  // Saving the loaded machine gives the same body, but for the emulation flag.
  std::vector<uint8_t> again = save_body(b.snes);
  ASSERT_EQ(again.size(), body.size());
  // The CPU is the first item and is stored as its struct image, so a field offset in Cpu is also
  // an offset into the body.
  body[offsetof(Cpu, e)] = 0;
  EXPECT_EQ(again, body);
}

TEST(SnesBody, ItemsSitAtTheirOrderAndWidths) {
  Machine m;
  Snes* s = m.snes;
  scribble(s);
  std::vector<uint8_t> body = save_body(s);

  // pos walks the body item by item. The component chunks are measured with counting streams,
  // while the machine's own items use fixed offsets and widths.
  uint64_t pos = 0;
  EXPECT_EQ(memcmp(body.data(), s->cpu, 24), 0);
  pos += 24;
  pos += chunk_size([&](RtlStateStream* st) { apu_saveload(s->apu, st); });
  pos += chunk_size([&](RtlStateStream* st) { dma_saveload(s->dma, st); });
  EXPECT_EQ(memcmp(body.data() + pos, "PPU0", 4), 0);
  pos += chunk_size([&](RtlStateStream* st) { ppu_saveload(s->ppu, st); });
  pos += chunk_size([&](RtlStateStream* st) { cart_saveload(s->cart, st); });

  const uint8_t* b = body.data() + pos;  // item 6
  auto u16 = [](const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); };
  auto u32 = [&](const uint8_t* p) { return uint32_t(u16(p) | uint32_t(u16(p + 2)) << 16); };
  EXPECT_EQ(u16(b + 0), 1111);
  EXPECT_EQ(u16(b + 2), 222);
  double debt;
  memcpy(&debt, b + 8, 8);
  EXPECT_EQ(debt, 3.25);
  EXPECT_EQ(u16(b + 20), 0x155);
  EXPECT_EQ(u32(b + 28), 0xA1B2C3D4u);
  EXPECT_EQ(u32(b + 44), 0x00C80044u);
  EXPECT_EQ(u16(b + 58), 20);
  EXPECT_EQ(b[80], 1);
  EXPECT_EQ(u16(b + 84), 4000);
  EXPECT_EQ(b[87], 0x12);
  EXPECT_EQ(u16(b + 92), 0xBCDE);
  // Reserved bytes have to be written as zero; leftover memory there could make two saves of the
  // same state differ.
  for (int r : {4, 5, 6, 7, 19, 26, 27, 39, 83, 94, 95}) EXPECT_EQ(b[r], 0) << "reserved byte " << r;
  for (int r = 60; r < 80; ++r) EXPECT_EQ(b[r], 0) << "reserved byte " << r;
  pos += 96;

  EXPECT_EQ(memcmp(body.data() + pos, s->wram, kWramSize), 0);
  pos += kWramSize;
  EXPECT_EQ(u32(body.data() + pos), 0x1ABCDu);
  pos += 4;
  EXPECT_EQ(body[pos], 1);
  EXPECT_EQ(body[pos + 1], 5);
  EXPECT_EQ(body[pos + 2], 16);
  EXPECT_EQ(u16(body.data() + pos + 3), 0x0ABC);
  EXPECT_EQ(u16(body.data() + pos + 5), 0x0DEF);
  pos += 7;
  EXPECT_EQ(chunk_size([](RtlStateStream* st) { joypad_saveload(st); }), 58u);
  pos += 58;
  EXPECT_EQ(body[pos + 2], 2);  // alu_mode
  EXPECT_EQ(body[pos + 3], 11);
  // These widths come to 40 bytes. The remainder must equal the PPU residue exactly, so a changed
  // width or an added item among the machine's own items makes this walk fail.
  pos += 4 + 4 + 8 + 16 + 8;
  EXPECT_EQ(body.size() - pos, kPpuRbResidueSize);
}

TEST(SnesBody, AluStateIsNormalisedOnLoad) {
  struct Case {
    // Modes 3 and 5 fall back to mode 0 with no steps, mode 0 drops its leftover steps, and mode 2
    // is kept while its 40 steps are cut to 16. Mode 1 with 8 steps passes unchanged.
    uint8_t mode, steps, want_mode, want_steps;
  } cases[] = {{5, 40, 0, 0}, {2, 40, 2, 16}, {0, 7, 0, 0}, {1, 8, 1, 8}, {3, 1, 0, 0}};
  for (const Case& c : cases) {
    Machine a, b;
    a.snes->alu_mode = 1;
    a.snes->alu_steps = 1;
    std::vector<uint8_t> body = save_body(a.snes);
    // Patch item 12 in the stored bytes, as a foreign body would carry it.
    size_t alu = body.size() - kPpuRbResidueSize - 8 - 16 - 8 - 4 - 4;
    // The group is located from the end of the body, so the sizes of the chunks before it do not
    // matter. Mode and steps are its third and fourth bytes.
    body[alu + 2] = c.mode;
    body[alu + 3] = c.steps;
    ASSERT_TRUE(load_body(b.snes, body));
    EXPECT_EQ(b.snes->alu_mode, c.want_mode) << int(c.mode) << "/" << int(c.steps);
    EXPECT_EQ(b.snes->alu_steps, c.want_steps) << int(c.mode) << "/" << int(c.steps);
  }
}

TEST(SnesBody, ShortBodyFailsTheStream) {
  Machine a, b;
  std::vector<uint8_t> body = save_body(a.snes);
  body.resize(body.size() - 1);
  EXPECT_FALSE(load_body(b.snes, body));
}

TEST(SnesBody, NoMachineRefusesInsteadOfCrashing) {
  std::vector<uint8_t> buf(64);
  RtlStateStream save = rtl_memory_stream(buf.data(), buf.size(), true);
  // A null machine marks the stream as failed and moves nothing, in both directions. With no
  // stream either, the call just returns.
  snes_saveload(nullptr, &save);
  EXPECT_TRUE(save.failed);
  EXPECT_EQ(save.position, 0u);
  RtlStateStream load = rtl_memory_stream(buf.data(), buf.size(), false);
  snes_saveload(nullptr, &load);
  EXPECT_TRUE(load.failed);
  snes_saveload(nullptr, nullptr);
  snes_reset(nullptr, true);
  snes_free(nullptr);
  EXPECT_EQ(snes_init(nullptr), nullptr);
}

TEST(SnesVersion, ZeroMeansCurrent) {
  snes_saveload_set_version(12);
  EXPECT_EQ(snes_saveload_get_version(), 12u);
  // Besides testing the default, this undoes the 12 set above, which is held outside any one
  // machine.
  snes_saveload_set_version(0);
  EXPECT_EQ(snes_saveload_get_version(), 16u);
}

TEST(SnesReset, SetsRegistersAndKeepsClocks) {
  Machine m;
  Snes* s = m.snes;
  scribble(s);
  // scribble covers only what the body carries, so the next three fields are set by hand. They
  // need nonzero values to show that reset leaves them alone.
  s->master_clock = 999;
  s->ppu_beam_enabled = 1;
  s->sync_busy = 1;
  s->alu_work = 77;
  s->alu_clock = 88;
  snes_reset(s, true);

  EXPECT_EQ(s->wram_port_addr, 0u);
  EXPECT_EQ(s->beam_h, 0);
  EXPECT_EQ(s->beam_v, 0);
  EXPECT_EQ(s->apu_catchup_debt, 0.0);
  EXPECT_EQ(s->h_irq_enabled | s->v_irq_enabled | s->nmi_enabled, 0);
  // 0x1FF is 511, beyond the last dot and the last line of a field, so the beam cannot reach
  // either timer position.
  EXPECT_EQ(s->htime, 0x1FF);
  EXPECT_EQ(s->vtime, 0x1FF);
  EXPECT_EQ(s->nmi_flag | s->irq_flag | s->rdnmi_beam_flag | s->paced_read | s->odd_field | s->in_vblank, 0);
  EXPECT_EQ(s->autojoy_enabled, 0);
  EXPECT_EQ(s->autojoy_busy, 0);
  EXPECT_EQ(s->joy_strobe | s->joy_serial_count[0] | s->joy_serial_count[1], 0);
  EXPECT_EQ(s->joy_latched[0] | s->joy_latched[1], 0);
  EXPECT_EQ(s->autojoy_enable_clock, 0u);
  EXPECT_EQ(s->hdma_init_cost | s->hdma_init_h, 0u);
  EXPECT_EQ(s->wrio_latch, 1);
  EXPECT_EQ(s->alu_mode | s->alu_steps, 0);
  // The results match all-ones operands: 0xFF * 0xFF = 0xFE01, and 0xFFFF / 0xFF = 0x0101.
  EXPECT_EQ(s->wrmpya, 0xFF);
  EXPECT_EQ(s->rdmpy, 0xFE01);
  EXPECT_EQ(s->wrdiv, 0xFFFF);
  EXPECT_EQ(s->rddiv, 0x0101);
  EXPECT_EQ(g_ppu_beam_hook, &snes_ppu_beam);
  EXPECT_EQ(g_ppu_latch_position_hook, &snes_latch_position);
  // Left alone: the caller rebases the clock; diagnostics keep counting.
  EXPECT_EQ(s->master_clock, 999u);
  EXPECT_EQ(s->ppu_beam_enabled, 1);
  EXPECT_EQ(s->sync_busy, 1);
  EXPECT_EQ(s->hdma_beam_off, 1);
  EXPECT_EQ(s->alu_work, 77u);
  EXPECT_EQ(s->alu_clock, 88u);
  EXPECT_EQ(s->irq_raised_clock, 0x0102030405060708ull);
  EXPECT_EQ(s->irq_count, 0xA1B2C3D4u);
  EXPECT_EQ(s->vtime_behind_line, 20);
  const Cpu want{0, 0, 0, 0x0100, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 0};
  EXPECT_EQ(memcmp(s->cpu, &want, sizeof(Cpu)), 0);
}

TEST(SnesReset, HardClearsWorkRamSoftKeepsIt) {
  Machine m;
  memset(m.snes->wram, 0x5A, kWramSize);
  snes_reset(m.snes, false);
  EXPECT_EQ(m.snes->wram[0], 0x5A);
  EXPECT_EQ(m.snes->wram[kWramSize - 1], 0x5A);
  snes_reset(m.snes, true);
  for (uint32_t i = 0; i < kWramSize; ++i) ASSERT_EQ(m.snes->wram[i], 0) << i;
}

TEST(Cpu, FlagsPackAndUnpack) {
  // Emulation mode is off in a zeroed Cpu. With it on, m and xf would be forced to 1, and values
  // of p lacking those bits would not come back.
  Cpu cpu{};
  for (int p = 0; p < 256; ++p) {
    cpu_setFlags(&cpu, uint8_t(p));
    ASSERT_EQ(cpu_getFlags(&cpu), p);
  }
  cpu = Cpu{};
  // A round trip would still pass with two bits swapped in both directions, so one fixed value
  // pins the positions: n 0x80, xf 0x10 and c 0x01 make 0x91.
  cpu.c = 1;
  cpu.n = 1;
  cpu.xf = 1;
  EXPECT_EQ(cpu_getFlags(&cpu), 0x91);
}

TEST(Cpu, EmulationAndIndexWidthConstrainRegisters) {
  // Some of these values clear the m and xf bits, yet emulation mode forces both to 1. It also
  // holds the stack in page 1 (0x1FAB becomes 0x01AB), and the index registers are cut to their
  // low bytes.
  for (int p : {0x00, 0xFF, 0x30, 0x10, 0x20, 0xC3}) {
    Cpu cpu{};
    cpu.e = 1;
    cpu.sp = 0x1FAB;
    cpu.x = 0x1234;
    cpu.y = 0xABCD;
    cpu_setFlags(&cpu, uint8_t(p));
    EXPECT_EQ(cpu.m, 1) << p;
    EXPECT_EQ(cpu.xf, 1) << p;
    EXPECT_EQ(cpu.sp, 0x01AB) << p;
    EXPECT_EQ(cpu.x, 0x34) << p;
    EXPECT_EQ(cpu.y, 0xCD) << p;
  }
  Cpu native{};
  native.sp = 0x1FAB;
  native.x = 0x1234;
  // In native mode the stack pointer stays whole, and x loses its high byte only once xf (0x10) is
  // set.
  cpu_setFlags(&native, 0x00);
  EXPECT_EQ(native.sp, 0x1FAB);
  EXPECT_EQ(native.x, 0x1234);
  cpu_setFlags(&native, 0x10);
  EXPECT_EQ(native.x, 0x34);
}

}  // namespace
