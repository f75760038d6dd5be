// The APU's bursts of whole SPC700 instructions (also while a port sync is
// armed) and its skipped wait-loop passes against the run that starts every
// instruction by its own step: two children forked from the same booted
// machine run the same frames, one each way, and must agree on every sample,
// every CPU port read, the whole APU, the instruction count and the audio
// trace after each frame. Workloads: boot-ROM uploads with their handshakes,
// the S-CPU polling and writing $2140-$2143 while the SPC700 writes its ports
// and plays a voice, wait loops of several forms left at random clocks, an
// echo buffer over a wait loop, and the public SPC700 suite, under both frame
// drivers.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "audio/apu/apu.h"
#include "audio/apu/apu_bridge.h"
#include "audio/apu/spc.h"
#include "audio/audio_trace.h"
#include "audio/dsp/dsp.h"
#include "runtime/frame/beam_frame_driver.h"
#include "runtime/frame/frame.h"
#include "runtime/frame/generic_frame_driver.h"
#include "runtime/rtl.h"
#include "runtime/machine/snes.h"
#include "runtime/state/guest_call.h"
#include "support/booted_machine.h"
#include "support/forked_pair.h"
#include "support/rom_builder.h"
#include "support/shared_data.h"
#include "support/spc_upload.h"

namespace {

enum Kind : uint32_t { kSample = 1, kFrame = 2 };

constexpr int kFields = 15;

struct Entry {
  uint32_t kind, frame;
  uint64_t v[kFields];
};

// How a child runs the APU.
enum class Run { kLiteral, kBursts, kSkips };

struct Log {
  uint32_t count, capacity, ok, overflow;
  Entry entries[1];
};

uint64_t fnv(uint64_t h, const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}

// Every CPU read of $2140-$2143 in order, folded into one hash per frame.
uint64_t s_reads_hash = 0;
uint64_t s_reads = 0;
int note_read(uint16_t address, uint8_t* value) {
  const uint64_t item[2] = {uint64_t(address) << 8 | *value, g_cpu.master_clock};
  s_reads_hash = fnv(s_reads_hash, item, sizeof item);
  ++s_reads;
  return 0;
}

// The audio trace's port statistics and every port event, folded per frame.
uint64_t s_events_hash = 0;
uint64_t s_events_next = 0;
uint64_t trace_hash() {
  AudioTracePortEvent events[256];
  uint64_t oldest = 0, next = 0;
  uint32_t n;
  while ((n = audio_trace_copy_port_events(s_events_next, 256, events, &oldest, &next)) > 0) {
    s_events_hash = fnv(s_events_hash, events, n * sizeof events[0]);
    s_events_next = next;
  }
  AudioTraceStats st;
  audio_trace_get_stats(&st);
  const uint64_t counts[] = {st.spc_port_reads, st.spc_fresh_reads, st.spc_port_writes, st.cpu_port_writes,
                             st.cpu_changed_reads, st.events,  st.lost_writes[0],   st.lost_writes[1],
                             st.lost_writes[2],  st.lost_writes[3], st.produced};
  return fnv(s_events_hash, counts, sizeof counts);
}

void add(Log* log, const Entry& e) {
  if (log->count < log->capacity)
    log->entries[log->count++] = e;
  else
    log->overflow = 1;
}

// The frame's samples one by one, then the whole APU.
void record_frame(Log* log, uint32_t frame) {
  Apu* apu = g_snes->apu;
  int16_t pcm[2 * 2048];
  uint32_t n;
  while ((n = dsp_getSamples(apu->dsp, pcm, 2048)) > 0)
    for (uint32_t i = 0; i < n; ++i)
      add(log, Entry{kSample, frame, {uint16_t(pcm[2 * i]) | uint64_t(uint16_t(pcm[2 * i + 1])) << 16}});
  const Spc* s = apu->spc;
  uint8_t dsp_regs[128];
  for (int r = 0; r < 128; ++r) dsp_regs[r] = dsp_read(apu->dsp, uint8_t(r));
  uint64_t timers = 0, ports = 0;
  timers = fnv(timers, apu->timer, sizeof apu->timer);
  timers = fnv(timers, apu->timer_lag, sizeof apu->timer_lag);
  memcpy(&ports, apu->in_ports, 6);
  Entry e{kFrame, frame, {}};
  e.v[0] = apu->spc_cycles;
  e.v[1] = uint64_t(apu->cycles) << 32 | uint32_t(apu->cpu_cycles_left) << 8 | apu->dsp_lag;
  e.v[2] = uint64_t(s->pc) << 48 | uint64_t(s->a) << 40 | uint64_t(s->x) << 32 | uint32_t(s->y) << 24 |
           uint32_t(s->sp) << 16 | uint32_t(spc_getFlags(s)) << 8 | s->stopped;
  e.v[3] = ports;
  e.v[4] = uint64_t(apu->out_ports[0]) | uint64_t(apu->out_ports[1]) << 8 | uint64_t(apu->out_ports[2]) << 16 |
           uint64_t(apu->out_ports[3]) << 24 | uint64_t(apu->rom_readable) << 32 | uint64_t(apu->dsp_adr) << 40;
  e.v[5] = timers;
  e.v[6] = fnv(0xCBF29CE484222325ull, apu->ram, sizeof apu->ram);
  e.v[7] = fnv(0xCBF29CE484222325ull, dsp_regs, sizeof dsp_regs);
  e.v[8] = uint64_t(apu->queue_read) << 32 | apu->queue_write;
  e.v[9] = s_reads_hash;
  e.v[10] = s_reads;
  e.v[11] = fnv(0xCBF29CE484222325ull, g_ram, 0x20000);
  e.v[12] = spc_interpreted_instructions();
  e.v[13] = trace_hash();
  e.v[14] = spc_interpreted_probe_instructions();
  add(log, e);
}

const char* const kFieldNames[kFields] = {
    "SPC cycle",       "cycle word",     "SPC700 registers", "CPU-to-APU ports",    "APU-to-CPU ports",
    "timers",          "APU RAM",        "S-DSP registers",  "port queue",          "CPU port reads",
    "CPU port read count", "work RAM",   "SPC700 instructions", "audio trace",      "probe count"};

Log* shared_log(uint32_t capacity) {
  Log* log = static_cast<Log*>(shared_memory(sizeof(Log) + sizeof(Entry) * capacity));
  if (!log) return nullptr;
  log->count = log->ok = log->overflow = 0;
  log->capacity = capacity;
  return log;
}

// Runs `frames` frames in two children forked from this state, the first
// the literal run unless said otherwise, and compares their logs entry by
// entry. Bursts stop for the probe less often than the literal run does, so
// the probe count is compared only between two runs with bursts.
// `out_ports` receives the first run's APU-to-CPU ports after the last frame.
void expect_same(uint32_t frames, uint32_t capacity, bool sound, Run first = Run::kLiteral,
                 Run second = Run::kSkips, uint64_t* out_ports = nullptr) {
  const Run runs[2] = {first, second};
  Log* logs[2] = {shared_log(capacity), shared_log(capacity)};
  ASSERT_TRUE(logs[0] && logs[1]);
  int status[2];
  run_forked_pair(
      [&](int k) {
        apu_use_reference(runs[k] == Run::kLiteral);
        apu_use_wait_loop_skip(runs[k] == Run::kSkips);
        RtlAddApuPortReadObserver(note_read);
        for (uint32_t f = 0; f < frames; ++f) {
          RtlRunFrame(0);
          record_frame(logs[k], f);
        }
        logs[k]->ok = 1;
      },
      status);
  for (int k = 0; k < 2; ++k) {
    ASSERT_TRUE(status[k] == 0 && logs[k]->ok) << (k ? "second" : "first") << " run crashed";
  }
  const Log& ref = *logs[0];
  const Log& fast = *logs[1];
  EXPECT_FALSE(ref.overflow);
  EXPECT_EQ(ref.count, fast.count);
  uint32_t samples = 0, nonzero = 0;
  bool same = true;
  for (uint32_t i = 0; i < std::min(ref.count, fast.count) && same; ++i) {
    const Entry& a = ref.entries[i];
    const Entry& b = fast.entries[i];
    if (a.kind != b.kind) {
      ADD_FAILURE() << "frame " << a.frame << ": sample count differs";
      break;
    }
    if (a.kind == kSample) {
      ++samples;
      nonzero += a.v[0] != 0;
      if (a.v[0] != b.v[0]) {
        ADD_FAILURE() << "frame " << a.frame << ": sample " << samples << " differs";
        same = false;
      }
      continue;
    }
    for (int f = 0; f < kFields; ++f) {
      if (a.v[f] == b.v[f] || (f == 14 && first == Run::kLiteral)) continue;
      ADD_FAILURE() << "frame " << a.frame << ": " << kFieldNames[f] << " differs (first run " << std::hex << a.v[f]
                    << ", second " << b.v[f] << ")";
      same = false;
    }
  }
  EXPECT_GT(samples, 500u * frames);
  if (sound) {
    EXPECT_GT(nonzero, samples / 2) << "the voice plays";
  }
  EXPECT_GT(ref.entries[ref.count - 1].v[10], 0u) << "the CPU read the ports";
  if (out_ports) *out_ports = ref.entries[ref.count - 1].v[4];
  for (Log* log : logs) munmap(log, sizeof(Log) + sizeof(Entry) * capacity);
}

// Each case boots its image under the generic (false) or beam (true) driver.
class ApuBurstDifferential : public testing::TestWithParam<bool> {
 protected:
  void boot(const std::vector<uint8_t>& image) {
    RtlRegisterGame(GetParam() ? snes_beam_frame_driver_game_info("apu-burst", "save")
                               : snes_generic_frame_driver_game_info(nullptr));
    machine_ = std::make_unique<BootedMachine>(image);
    ASSERT_NE(machine_->snes, nullptr);
    snes_beam_frame_driver_reset();
    snes_generic_frame_driver_reset();
  }
  void TearDown() override {
    g_rtl_game_info = nullptr;
    machine_.reset();
  }

 private:
  std::unique_ptr<BootedMachine> machine_;
};

// The tone image with its final spin replaced by a port loop at $0280: port 2
// counts, port 3 reports timer 0, port 1 echoes CPU port 0 (also kept in a
// 256-byte ring at $0400), port 0 echoes CPU port 2. Timer 0 is also read
// mid-instruction as a pointer's low byte and twice by TSET1.
std::vector<uint8_t> port_loop_image() {
  return spc_square_tone_then(0x0C00, {
      0x8F, 0x10, 0xFA,        // MOV $FA,#$10
      0x8F, 0x01, 0xF1,        // MOV $F1,#$01: timer 0 on
      0xCD, 0x00,              // MOV X,#0
      0xAB, 0x10,              // loop: INC $10
      0xE4, 0x10, 0xC4, 0xF6,  // MOV A,$10 / MOV $F6,A
      0xE4, 0xFD, 0xC4, 0xF7,  // MOV A,$FD / MOV $F7,A
      0x17, 0xFD, 0xC4, 0x11,  // OR A,[$FD]+Y / MOV $11,A
      0x0E, 0xFD, 0x00,        // TSET1 !$00FD
      0xE4, 0xF4, 0xC4, 0xF5,  // MOV A,$F4 / MOV $F5,A
      0xD5, 0x00, 0x04,        // MOV $0400+X,A
      0x3D,                    // INC X
      0xEB, 0xF6, 0xCB, 0xF4,  // MOV Y,$F6 / MOV $F4,Y
      0x2F, 0xE1,              // BRA loop
  });
}

TEST_P(ApuBurstDifferential, UploadThenBothSidesPollingAndWritingPorts) {
  using enum Am;
  const std::vector<uint8_t> program = port_loop_image();
  Asm code(0x008000);
  code.sei().clc().xce().sep(0x20).rep(0x10);
  spc_ipl_upload(code, 0xC000, uint16_t(program.size()), 0x0200, 0x0200);
  code.ldx(Imm, 0);
  code.label("poll").lda(Abs, 0x2140).sta(AbsX, 0x1000).lda(Abs, 0x2141).sta(AbsX, 0x1400);
  code.lda(Abs, 0x2142).sta(AbsX, 0x1800).lda(Abs, 0x2143).sta(AbsX, 0x1C00);
  code.txa().sta(Abs, 0x2140).eor(Imm, 0x5A).sta(Abs, 0x2142);
  code.inx().cpx(Imm, 0x400).bne("poll").ldx(Imm, 0).bra("poll");
  ASSERT_NO_FATAL_FAILURE(boot(RomBuilder().reset(0x8000).code(code).put(0x00C000, program).build()));
  expect_same(12, 12 * 600, true);
}

// The tone image, with echo into a buffer at $6000, then at $0280 a round of
// wait loops, each acknowledged on an APU-to-CPU port once the S-CPU lets it
// go: port 0 = 1 (MOV A,$F4 / CMP A,#imm / BNE), port 0 = 2 (CMP $F4,#imm /
// BNE), port 1 non-zero (MOV X,$F5 / BEQ), port 0 = 3 checked at each tick
// of timer 0 (MOV Y,$FD / BEQ), port 0 = 4 in a loop that writes RAM and port 2 (neither may be skipped),
// port 0 = 5 compared with a RAM byte; then the round again.
std::vector<uint8_t> wait_loops_image() {
  std::vector<uint8_t> code;
  const uint8_t regs[][2] = {
      {0x6D, 0x60}, {0x7D, 0x01},  // echo buffer $6000, 2 KiB
      {0x0F, 0x40}, {0x0D, 0x30},  // a tap and feedback
      {0x2C, 0x40}, {0x3C, 0x40},  // echo volume
      {0x4D, 0x01}, {0x6C, 0x00},  // voice 0 into the echo; echo writes on
  };
  for (const auto& r : regs) code.insert(code.end(), {0x8F, r[0], 0xF2, 0x8F, r[1], 0xF3});
  code.insert(code.end(), {0x8F, 0x10, 0xFA, 0x8F, 0x01, 0xF1,  // timer 0 on
                           0x8F, 0x05, 0x40});                  // MOV $40,#5
  const uint16_t top = uint16_t(0x0280 + code.size());
  code.insert(code.end(), {
                              0xE4, 0xF4, 0x68, 0x01, 0xD0, 0xFA, 0xC4, 0xF4,        // port 0 = 1
                              0x78, 0x02, 0xF4, 0xD0, 0xFB, 0x8F, 0x02, 0xF4,        // port 0 = 2
                              0xF8, 0xF5, 0xF0, 0xFC, 0xD8, 0xF5,                    // port 1 != 0
                              0xEB, 0xFD, 0xF0, 0xFC, 0x78, 0x03, 0xF4, 0xD0, 0xF7,  // timer tick, port 0 = 3
                              0x8F, 0x03, 0xF4,
                              0xC4, 0x30, 0xC4, 0xF6, 0x78, 0x04, 0xF4, 0xD0, 0xF7,  // RAM and port writes
                              0x8F, 0x04, 0xF4,
                              0xE4, 0xF4, 0x64, 0x40, 0xD0, 0xFA, 0xC4, 0xF4,        // port 0 = ($40)
                              0x5F, uint8_t(top), uint8_t(top >> 8),                 // JMP top
                          });
  EXPECT_LE(0x0280 + code.size(), 0x0300u);
  return spc_square_tone_then(0x0C00, code);
}

// S-CPU subroutines: `rand` steps an 8-bit LFSR at $00 into A; `delay` waits
// 1-256 rounds of a DEC loop chosen by it.
void random_delay_routines(Asm& code) {
  using enum Am;
  code.label("rand").lda(Dp, 0x00).asl(Acc).bcc("rand_keep").eor(Imm, 0x1D);
  code.label("rand_keep").sta(Dp, 0x00).rts();
  code.label("delay").jsr("rand").sta(Dp, 0x02);
  code.label("delay_loop").dec(Dp, 0x02).bne("delay_loop").rts();
}

TEST_P(ApuBurstDifferential, WaitLoopsLeftAtRandomClocks) {
  using enum Am;
  const std::vector<uint8_t> program = wait_loops_image();
  Asm code(0x008000);
  code.sei().clc().xce().sep(0x20).rep(0x10);
  code.lda(Imm, 0x5A).sta(Dp, 0x00);
  // The boot ROM's wait for $CC while port 0 takes other values at random clocks.
  code.ldy(Imm, 24);
  code.label("boot_wait").jsr("delay").jsr("rand").and_(Imm, 0x7F).sta(Abs, 0x2140).dey().bne("boot_wait");
  spc_ipl_upload(code, 0xC000, uint16_t(program.size()), 0x0200, 0x0200);
  code.label("round");
  for (uint8_t value : {1, 2, 0, 3, 4, 5}) {
    const std::string wait = "ack" + std::to_string(value);
    code.jsr("delay");
    if (value) {
      code.lda(Imm, value).sta(Abs, 0x2140).label(wait).cmp(Abs, 0x2140).bne(wait);
    } else {
      code.jsr("rand").ora(Imm, 0x01).sta(Abs, 0x2141).label(wait).cmp(Abs, 0x2141).bne(wait);
      code.stz(Abs, 0x2141);
    }
  }
  code.jmp("round");
  random_delay_routines(code);
  ASSERT_NO_FATAL_FAILURE(boot(RomBuilder().reset(0x8000).code(code).put(0x00C000, program).build()));
  expect_same(14, 14 * 600, true);
  // The same frames with and without the skip, bursts in both: the probe stops alike too.
  expect_same(14, 14 * 600, true, Run::kBursts, Run::kSkips);
}

// The S-DSP's echo writes, one frame of 4 bytes per sample from $0200 on,
// reach the wait loop at $0300 about 2,000 SPC cycles after it starts and end it.
TEST_P(ApuBurstDifferential, EchoWritesIntoAWaitLoop) {
  using enum Am;
  std::vector<uint8_t> image(0x112, 0);
  const uint8_t setup[] = {
      0x8F, 0x6D, 0xF2, 0x8F, 0x02, 0xF3,  // echo buffer $0200
      0x8F, 0x7D, 0xF2, 0x8F, 0x01, 0xF3,  // of 2 KiB
      0x8F, 0x6C, 0xF2, 0x8F, 0x00, 0xF3,  // echo writes on
      0x5F, 0x00, 0x03,                    // JMP $0300
  };
  memcpy(image.data(), setup, sizeof setup);
  const uint8_t loop[] = {
      0x78, 0x06, 0xF4, 0xD0, 0xFB,  // $0300: CMP $F4,#6 / BNE; zeroed, runs on into MOV Y,$00+X
      0x00,
      0x8F, 0x07, 0xF4,                    // MOV $F4,#7
      0x8F, 0x6C, 0xF2, 0x8F, 0x20, 0xF3,  // echo writes off
      0x2F, 0xFE,
  };
  memcpy(&image[0x100], loop, sizeof loop);
  Asm code(0x008000);
  code.sei().clc().xce().sep(0x20).rep(0x10);
  spc_ipl_upload(code, 0xC000, uint16_t(image.size()), 0x0200, 0x0200);
  // A read now and then: each read syncs the APU, and a sync every few cycles leaves no room for whole passes.
  code.lda(Imm, 0x5A).sta(Dp, 0x00);
  code.label("poll").jsr("delay").lda(Abs, 0x2140).sta(Dp, 0x10).bra("poll");
  random_delay_routines(code);
  ASSERT_NO_FATAL_FAILURE(boot(RomBuilder().reset(0x8000).code(code).put(0x00C000, image).build()));
  uint64_t ports = 0;
  expect_same(4, 4 * 600, false, Run::kLiteral, Run::kSkips, &ports);
  EXPECT_EQ(ports & 0xFF, 7u) << "the echo ended the loop";
}

// A music driver that waits for each tick of timer 0 on its counter: the
// passes that read 0 are skipped up to the one that sees the count, which
// must land on the same cycle. The S-CPU sends a command at random clocks and
// waits for its echo, so that syncs fall all over the driver's passes.
TEST_P(ApuBurstDifferential, TimerWaitLoopOfAMusicDriver) {
  using enum Am;
  const std::vector<uint8_t> program = spc_music_driver_image();
  Asm code(0x008000);
  code.sei().clc().xce().sep(0x20).rep(0x10);
  spc_ipl_upload(code, 0xC000, uint16_t(program.size()), 0x0200, 0x0200);
  code.lda(Imm, 0x5A).sta(Dp, 0x00);
  code.label("command").jsr("delay").jsr("delay").jsr("delay").jsr("delay").inc(Dp, 0x10).lda(Dp, 0x10).sta(Abs, 0x2140);
  code.label("echo").cmp(Abs, 0x2140).bne("echo").bra("command");
  random_delay_routines(code);
  ASSERT_NO_FATAL_FAILURE(boot(RomBuilder().reset(0x8000).code(code).put(0x00C000, program).build()));
  // The upload first, here; the two runs start with the driver playing.
  const Spc* spc = g_snes->apu->spc;
  for (int f = 0; f < 120 && !(spc->pc >= 0x0200 && spc->pc < 0x0500); ++f) RtlRunFrame(0);
  ASSERT_TRUE(spc->pc >= 0x0200 && spc->pc < 0x0500) << "the driver started";
  for (int f = 0; f < 2; ++f) RtlRunFrame(0);
  int16_t pcm[2 * 2048];
  while (dsp_getSamples(g_snes->apu->dsp, pcm, 2048) > 0) {
  }
  uint64_t ports = 0;
  expect_same(30, 30 * 600, true, Run::kLiteral, Run::kSkips, &ports);
  EXPECT_NE(ports & 0xFF, 0u) << "the driver echoed the commands";
  expect_same(12, 12 * 600, true, Run::kBursts, Run::kSkips);
}

TEST_P(ApuBurstDifferential, PublicSpc700Suite) {
  GORVASH_SHARED_OR_SKIP(path, "testroms/spctest.sfc");
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), {});
  ASSERT_FALSE(image.empty());
  ASSERT_NO_FATAL_FAILURE(boot(image));
  expect_same(40, 40 * 600, false);
}

INSTANTIATE_TEST_SUITE_P(Drivers, ApuBurstDifferential, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Beam" : "Generic"; });

}  // namespace
