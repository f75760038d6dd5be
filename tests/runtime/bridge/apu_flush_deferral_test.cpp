// With no output device reading the sample ring, the fast run core brings the
// APU up to the CPU only where something can see it (a port access, a yield,
// the end of a run) instead of every 1,024 master clocks. Two children forked
// from the same booted machine run the same frames, one with a device attached
// (threshold flushes), one without; they must agree on every sample, every CPU
// port read with its clock and the whole APU after each frame, while the APU
// seen in the middle of a long port-free stretch lags only in the second.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/apu/apu.h"
#include "audio/apu/apu_bridge.h"
#include "audio/apu/spc.h"
#include "audio/audio_output.h"
#include "audio/dsp/dsp.h"
#include "runtime/bridge/bridge_hooks.h"
#include "runtime/frame/beam_frame_driver.h"
#include "runtime/frame/frame.h"
#include "runtime/frame/generic_frame_driver.h"
#include "runtime/machine/snes.h"
#include "runtime/rtl.h"
#include "runtime/state/guest_call.h"
#include "support/booted_machine.h"
#include "support/forked_pair.h"
#include "support/fresh_process.h"
#include "support/rom_builder.h"
#include "support/spc_upload.h"

namespace {

constexpr uint32_t kFrames = 10;
constexpr uint32_t kMaxSamples = 1200;

struct FrameRecord {
  uint32_t samples;
  uint32_t pcm[kMaxSamples];
  uint64_t state[8];
  uint64_t mid_lag_max;  // CPU clock minus the APU's, in SPC cycles, at the hook
};

struct Log {
  uint32_t ok;
  FrameRecord frames[kFrames];
};

uint64_t fnv(uint64_t h, const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}

uint64_t s_reads_hash = 0xCBF29CE484222325ull;
int note_read(uint16_t address, uint8_t* value) {
  const uint64_t item[2] = {uint64_t(address) << 8 | *value, g_cpu.master_clock};
  s_reads_hash = fnv(s_reads_hash, item, sizeof item);
  return 0;
}

uint64_t s_lag_max = 0;
void watch_lag(CpuState* cpu, uint32_t) {
  // 1,024 master clocks are about 49 SPC cycles.
  const uint64_t cpu_spc = cpu->master_clock * 17088 / 357368;
  const uint64_t apu_spc = g_snes->apu->spc_cycles;
  const uint64_t lag = cpu_spc > apu_spc ? cpu_spc - apu_spc : 0;
  if (lag > s_lag_max) s_lag_max = lag;
}

void record_frame(FrameRecord* r) {
  Apu* apu = g_snes->apu;
  int16_t pcm[2 * 256];
  uint32_t n;
  r->samples = 0;
  while ((n = dsp_getSamples(apu->dsp, pcm, 256)) > 0)
    for (uint32_t i = 0; i < n; ++i)
      if (r->samples < kMaxSamples) r->pcm[r->samples++] = uint16_t(pcm[2 * i]) | uint32_t(uint16_t(pcm[2 * i + 1])) << 16;
  const Spc* s = apu->spc;
  uint8_t dsp_regs[128];
  for (int k = 0; k < 128; ++k) dsp_regs[k] = dsp_read(apu->dsp, uint8_t(k));
  r->state[0] = apu->spc_cycles;
  r->state[1] = uint64_t(s->pc) << 48 | uint64_t(s->a) << 40 | uint64_t(s->x) << 32 | uint32_t(s->y) << 24 |
                uint32_t(s->sp) << 16 | uint32_t(spc_getFlags(s)) << 8 | s->stopped;
  r->state[2] = fnv(0xCBF29CE484222325ull, apu->ram, sizeof apu->ram);
  r->state[3] = fnv(0xCBF29CE484222325ull, dsp_regs, sizeof dsp_regs);
  r->state[4] = fnv(fnv(0xCBF29CE484222325ull, apu->timer, sizeof apu->timer), apu->out_ports, 4);
  r->state[5] = s_reads_hash;
  r->state[6] = fnv(0xCBF29CE484222325ull, g_ram, 0x20000);
  r->state[7] = g_cpu.master_clock;
  r->mid_lag_max = s_lag_max;
  s_lag_max = 0;
}

void no_wait() {}

class ApuFlushDeferral : public testing::TestWithParam<bool> {};

// The tone image with its final spin replaced by a loop that counts in port
// 2, reports timer 0 in port 3 and echoes CPU port 0 to port 1.
std::vector<uint8_t> echo_image() {
  return spc_square_tone_then(0x0C00, {
      0x8F, 0x10, 0xFA,        // MOV $FA,#$10
      0x8F, 0x01, 0xF1,        // MOV $F1,#$01: timer 0 on
      0xAB, 0x10,              // loop: INC $10
      0xE4, 0x10, 0xC4, 0xF6,  // MOV A,$10 / MOV $F6,A
      0xE4, 0xFD, 0xC4, 0xF7,  // MOV A,$FD / MOV $F7,A
      0xE4, 0xF4, 0xC4, 0xF5,  // MOV A,$F4 / MOV $F5,A
      0x2F, 0xF0,              // BRA loop
  });
}

TEST_P(ApuFlushDeferral, SameMachineWithAndWithoutAnOutputDevice) {
  // The lag it measures follows the process's APU timeline, which a padded frame of an earlier test leaves behind.
  GORVASH_IN_FRESH_PROCESS({
    using enum Am;
    const bool beam = GetParam();
    const std::vector<uint8_t> program = echo_image();
    Asm code(0x008000);
    code.sei().clc().xce().sep(0x20).rep(0x10);
    spc_ipl_upload(code, 0xC000, uint16_t(program.size()), 0x0200, 0x0200);
    // Port traffic, then about 2,000 instructions that touch no port.
    code.label("top").lda(Abs, 0x2142).sta(Abs, 0x0100).inc(Abs, 0x0101).lda(Abs, 0x0101).sta(Abs, 0x2140);
    code.lda(Abs, 0x2141).sta(Abs, 0x0102).lda(Abs, 0x2143).sta(Abs, 0x0103);
    code.ldy(Imm, 400).label("quiet").lda(Abs, 0x0104).clc().adc(Imm, 3).sta(Abs, 0x0104);
    const uint32_t watched = code.pc();
    code.dey().bne("quiet").bra("top");
    RtlRegisterGame(beam ? snes_beam_frame_driver_game_info("apu-deferral", "save")
                         : snes_generic_frame_driver_game_info(nullptr));
    BootedMachine machine(RomBuilder().reset(0x8000).code(code).put(0x00C000, program).build());
    ASSERT_NE(machine.snes, nullptr);
    snes_beam_frame_driver_reset();
    snes_generic_frame_driver_reset();

    Log* logs[2] = {static_cast<Log*>(shared_memory(sizeof(Log))), static_cast<Log*>(shared_memory(sizeof(Log)))};
    ASSERT_TRUE(logs[0] && logs[1]);
    int status[2];
    run_forked_pair(
        [&](int k) {
          if (k == 0) RtlAudioSetProducerWait(no_wait);
          RtlAddApuPortReadObserver(note_read);
          interp_bridge_add_pre_opcode_hook(watched, watch_lag);
          for (uint32_t f = 0; f < kFrames; ++f) {
            RtlRunFrame(0);
            record_frame(&logs[k]->frames[f]);
          }
          logs[k]->ok = 1;
        },
        status);
    for (int k = 0; k < 2; ++k) {
      ASSERT_TRUE(status[k] == 0 && logs[k]->ok) << (k ? "deferred" : "device") << " pass crashed";
    }
    uint64_t lag_device = 0, lag_deferred = 0, nonzero = 0;
    for (uint32_t f = 0; f < kFrames; ++f) {
      const FrameRecord& a = logs[0]->frames[f];
      const FrameRecord& b = logs[1]->frames[f];
      ASSERT_EQ(a.samples, b.samples) << "frame " << f;
      EXPECT_GT(a.samples, 400u);
      for (uint32_t i = 0; i < a.samples; ++i) {
        nonzero += a.pcm[i] != 0;
        ASSERT_EQ(a.pcm[i], b.pcm[i]) << "frame " << f << " sample " << i;
      }
      for (int k = 0; k < 8; ++k) EXPECT_EQ(a.state[k], b.state[k]) << "frame " << f << " field " << k;
      lag_device = std::max(lag_device, a.mid_lag_max);
      lag_deferred = std::max(lag_deferred, b.mid_lag_max);
    }
    EXPECT_GT(nonzero, kFrames * 250) << "the voice plays";
    // 2,000 instructions are about 1,300 SPC cycles; threshold flushes keep the
    // APU within about 49 of the CPU. (The beam driver moves the CPU's clock
    // base at each frame, so the lag is only read under the generic driver.)
    if (!beam) {
      EXPECT_GT(lag_deferred, lag_device + 1000) << "no threshold flushes without a device";
    }
    for (Log* log : logs) munmap(log, sizeof(Log));
    g_rtl_game_info = nullptr;
  });
}

INSTANTIATE_TEST_SUITE_P(Drivers, ApuFlushDeferral, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Beam" : "Generic"; });

}  // namespace
