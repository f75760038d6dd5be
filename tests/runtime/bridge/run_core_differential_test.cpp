// The fast run core against the literal one. Each pass runs in a child process
// forked from the same state, one on each run core, and records after every
// frame (or run) the guest's registers and clocks, work RAM, the beam and
// register state, the PPU's ports, the bridge's record, epochs, rings and
// counters; the two records must agree entry by entry.
//
// Workloads: the benchmark fixtures, the random programs, the game's wait
// loops, the public instruction test ROM, and 10,240 seeded random
// instruction streams (work-RAM stores, reads of $4210/$4212/$2137, loops
// with and without progress, WAI, calls, mode changes, timer IRQs and NMIs at
// random positions), run through the generic frame driver and as plain runs.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "audio/apu/apu.h"
#include "audio/apu/apu_bridge.h"
#include "ppu/ppu.h"
#include "runtime/bridge/bridge_bus.h"
#include "runtime/bridge/bridge_hooks.h"
#include "runtime/bridge/bridge_sched.h"
#include "runtime/bridge/bridge_trace.h"
#include "runtime/bridge/interp_bridge.h"
#include "runtime/bridge/interp_run.h"
#include "runtime/cpu/interp816.h"
#include "runtime/frame/beam_frame_driver.h"
#include "runtime/frame/frame.h"
#include "runtime/frame/generic_frame_driver.h"
#include "runtime/machine/cart.h"
#include "runtime/machine/cpu_regs.h"
#include "runtime/machine/dma.h"
#include "runtime/machine/snes.h"
#include "runtime/state/guest_call.h"
#include "support/booted_machine.h"
#include "support/forked_pair.h"
#include "support/random_program.h"
#include "support/rom_builder.h"
#include "support/shared_data.h"

namespace {

using enum Am;

// ---- What a pass records ----

enum Field {
  kRegs, kFlags, kCycles, kMasterClock, kFrameEnd, kOpenBus, kResumePc, kSteps, kBounces, kReplayed,
  kDomainInsns, kDomainCycles, kInsnsTotal, kCyclesTotal, kRingTotal, kRingTail, kEdges, kEdgeTail,
  kRecent, kRecentTail, kBridgeRecord, kIdleLive, kVolatile, kLastInsn, kRefresh, kSnes, kDma, kPpuPorts,
  kPpuResidue, kWorkRam, kApu, kFieldCount,
};
const char* const kFieldNames[kFieldCount] = {
    "registers", "flags", "cycles", "master clock", "frame-end clock", "open bus", "resume pc", "steps",
    "bounces", "replayed cycles", "S-CPU instructions", "S-CPU cycles", "instructions", "cycles",
    "resume ring count", "resume ring tail", "edge count", "edge tail", "recent count", "recent tail",
    "bridge record", "idle-live epoch", "volatile epoch", "last instruction", "refresh", "Snes record",
    "DMA record", "PPU ports", "PPU residue", "work RAM", "APU",
};

struct Digest {
  uint32_t item, frame;
  uint64_t v[kFieldCount];
};

uint64_t hash_bytes(const void* data, size_t n, uint64_t h = 0x243F6A8885A308D3ull) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    memcpy(&w, p + i, 8);
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
  }
  for (; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}

// `all_ram`: all 128 KiB of work RAM, else the low 8 KiB.
Digest digest(uint32_t item, uint32_t frame, bool all_ram) {
  Digest d{};
  d.item = item;
  d.frame = frame;
  const CpuState& c = g_cpu;
  d.v[kRegs] = uint64_t(c.A) | uint64_t(c.X) << 16 | uint64_t(c.Y) << 32 | uint64_t(c.S) << 48;
  d.v[kFlags] = uint64_t(c.D) | uint64_t(c.DB) << 16 | uint64_t(c.PB) << 24 | uint64_t(c.P) << 32 |
                uint64_t(c.m_flag) << 40 | uint64_t(c.x_flag) << 41 | uint64_t(c.emulation) << 42 |
                uint64_t(c.n_flag) << 43 | uint64_t(c.v_flag) << 44 | uint64_t(c.z_flag) << 45 |
                uint64_t(c.c_flag) << 46 | uint64_t(c.i_flag) << 47 | uint64_t(c.d_flag) << 48;
  d.v[kCycles] = c.cycles;
  d.v[kMasterClock] = c.master_clock;
  d.v[kFrameEnd] = c.frame_end_clock;
  d.v[kOpenBus] = c.open_bus;
  d.v[kResumePc] = interp_bridge_lle_resume_pc();
  d.v[kSteps] = g_interp_bridge_steps;
  d.v[kBounces] = g_interp_bridge_bounces;
  d.v[kReplayed] = s_scpu_replayed_cycles;
  d.v[kDomainInsns] = interp816_domain_insns(0);
  d.v[kDomainCycles] = interp816_domain_cycles(0);
  d.v[kInsnsTotal] = interp816_insns_total();
  d.v[kCyclesTotal] = interp816_cycles_total();
  const uint64_t ring = interp_bridge_resume_total();
  d.v[kRingTotal] = ring;
  uint64_t h = 0;
  for (uint64_t i = ring > 8 ? ring - 8 : 0; i < ring; ++i) {
    ResumeRingEntry e{};
    interp_bridge_resume_get(i, &e);
    const uint64_t fields[] = {e.from, e.to, e.frame, e.S, e.site, e.kind, e.depth, e.sched};
    h = hash_bytes(fields, sizeof fields, h);
  }
  d.v[kRingTail] = h;
  d.v[kEdges] = g_interp_edges_n;
  h = 0;
  for (uint64_t i = g_interp_edges_n > 8 ? g_interp_edges_n - 8 : 0; i < g_interp_edges_n; ++i)
    h = hash_bytes(&g_interp_edges[i % kInterpEdgeSize], sizeof(InterpEdge), h);
  d.v[kEdgeTail] = h;
  d.v[kRecent] = g_itrace_recent_n;
  h = 0;
  for (uint64_t i = g_itrace_recent_n > 16 ? g_itrace_recent_n - 16 : 0; i < g_itrace_recent_n; ++i)
    h = hash_bytes(&g_itrace_recent[i % kItraceRecentSize], sizeof(ItraceRecent), h);
  d.v[kRecentTail] = h;
  std::vector<uint8_t> record(static_cast<size_t>(interp_bridge_rb_state_size()));
  interp_bridge_rb_state_save(record.data());
  d.v[kBridgeRecord] = hash_bytes(record.data(), record.size());
  d.v[kIdleLive] = g_bridge.cleared.idle_live_epoch;
  d.v[kVolatile] = g_bridge.cleared.volatile_read_epoch;
  if (s_last_insn.valid) {
    bridge_last_insn_settle();
    h = hash_bytes(&s_last_insn.start, 8);
    h = hash_bytes(&s_last_insn.pc, 4, h);
    h = hash_bytes(s_last_insn.cycles, sizeof(BridgeCycle) * std::min<uint32_t>(s_last_insn.count, 24), h);
    d.v[kLastInsn] = h ^ s_last_insn.count;
  }
  uint64_t phase = 0, upto = 0;
  snes_refresh_state_get(&phase, &upto);
  d.v[kRefresh] = phase * 0x9E3779B97F4A7C15ull ^ upto;
  if (Snes* snes = g_snes) {
    d.v[kSnes] = hash_bytes(snes, sizeof *snes);
    if (snes->dma) d.v[kDma] = hash_bytes(snes->dma, sizeof *snes->dma);
    if (Ppu* ppu = snes->ppu) {
      d.v[kPpuPorts] = hash_bytes(&ppu->regs, sizeof ppu->regs, hash_bytes(&ppu->ports, sizeof ppu->ports));
      uint8_t residue[kPpuRbResidueSize];
      ppu_rb_residue_get(ppu, residue);
      d.v[kPpuResidue] = hash_bytes(residue, sizeof residue);
    }
    if (snes->apu) d.v[kApu] = snes->apu->spc_cycles ^ g_apu_last_sync_master << 20;
  }
  if (c.ram) d.v[kWorkRam] = hash_bytes(c.ram, all_ram ? 0x20000 : 0x2000);
  return d;
}

// ---- Two passes in two children ----

struct Log {
  uint32_t count;
  uint32_t capacity;
  int ok;
  Digest entries[1];
};

class Recorder {
 public:
  explicit Recorder(Log* log) : log_(log) {}
  void note(uint32_t item, uint32_t frame, bool all_ram = true) {
    if (log_->count < log_->capacity) log_->entries[log_->count++] = digest(item, frame, all_ram);
  }

 private:
  Log* log_;
};

Log* shared_log(uint32_t capacity) {
  Log* log = static_cast<Log*>(shared_memory(sizeof(Log) + sizeof(Digest) * capacity));
  if (!log) return nullptr;
  log->count = 0;
  log->capacity = capacity;
  log->ok = 0;
  return log;
}

// Runs `pass` in two children forked from this state, on the literal and on
// the fast run core, and compares their records.
void expect_same(uint32_t capacity, const std::function<bool(Recorder&)>& pass) {
  Log* logs[2] = {shared_log(capacity), shared_log(capacity)};
  ASSERT_TRUE(logs[0] && logs[1]);
  int status[2];
  run_forked_pair(
      [&](int k) {
        interp_run_use_reference(k == 0);
        Recorder recorder(logs[k]);
        logs[k]->ok = pass(recorder) ? 1 : 0;
      },
      status);
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(status[k], 0) << (k ? "fast" : "literal") << " pass crashed";
    ASSERT_EQ(logs[k]->ok, 1) << (k ? "fast" : "literal") << " pass could not set up its machine";
  }
  const Log& ref = *logs[0];
  const Log& fast = *logs[1];
  EXPECT_GT(ref.count, 0u);
  EXPECT_EQ(ref.count, fast.count);
  bool same = true;
  for (uint32_t i = 0; i < std::min(ref.count, fast.count) && same; ++i) {
    const Digest& a = ref.entries[i];
    const Digest& b = fast.entries[i];
    for (int f = 0; f < kFieldCount; ++f) {
      if (a.v[f] == b.v[f]) continue;
      ADD_FAILURE() << "item " << a.item << " frame " << a.frame << ": " << kFieldNames[f] << " differs (literal "
                    << std::hex << a.v[f] << ", fast " << b.v[f] << ")";
      same = false;
    }
  }
  for (Log* log : logs) munmap(log, sizeof(Log) + sizeof(Digest) * capacity);
}

// The generic frame driver on the machine that is up.
void use_generic_driver() {
  g_rtl_game_info = snes_generic_frame_driver_game_info(nullptr);
  snes_generic_frame_driver_set_boot_policy(nullptr);
  snes_generic_frame_driver_reset();
}

// ---- The fixtures ----

// The run-core benchmark's loop: 40 rounds of work-RAM loads and stores, a
// subroutine and branches, as a plain run and under a deadline.
std::vector<uint8_t> bench_loop_image(uint32_t* caller) {
  Asm code(0x008000);
  code.rep(0x30).ldx(Imm, 0).ldy(Imm, 40);
  code.label("loop").lda(Dp, 0x10).clc().adc(Imm, 1).sta(Dp, 0x10).lda(LongX, 0x7E2000).sta(Dp, 0x12).inx().inx();
  code.cpx(Imm, 0x100).bne("skip").ldx(Imm, 0).label("skip").jsr("sub").dey().bne("loop").rts();
  code.label("sub").lda(Dp, 0x14).eor(Imm, 0xFFFF).sta(Dp, 0x14).rts();
  code.label("caller").jsr(0x8000).bra("caller");
  *caller = code.address_of("caller");
  return RomBuilder().title("RUN CORE").reset(0x8000).code(code).build();
}

TEST(RunCoreDifferential, BenchmarkLoopAsPlainAndDeadlineRuns) {
  uint32_t caller = 0;
  BootedMachine machine(bench_loop_image(&caller));
  ASSERT_NE(machine.snes, nullptr);
  expect_same(16, [&](Recorder& rec) {
    g_cpu.emulation = 0;
    for (uint32_t run = 0; run < 3; ++run) {
      g_cpu.S = 0x1FEE;
      g_ram[0x1FEF] = 0x02;
      g_ram[0x1FF0] = 0x90;
      interp_bridge_run(&g_cpu, 0x008000);
      rec.note(0, run);
    }
    g_cpu.S = 0x1FF0;
    for (uint32_t run = 0; run < 4; ++run) {
      interp_bridge_set_master_deadline(g_cpu.master_clock + 20000 + run * 7001);
      interp_bridge_run_until_quiescent(&g_cpu, caller);
      interp_bridge_set_master_deadline(0);
      rec.note(1, run);
    }
    return true;
  });
}

// The busy-frame benchmark's cartridge and the random programs (register
// traffic of every kind), frame by frame with the picture drawn, under each
// frame driver: the beam driver's slices end at beam events and IRQ latches
// and record every pc, so its runs start and stop where the generic one's do not.
TEST(RunCoreDifferential, BusyFramesAndRandomPrograms) {
  std::vector<std::vector<uint8_t>> images;
  {
    Asm code(0x008000);
    code.sei().clc().xce().rep(0x30).ldx(Imm, 0x1FFF).txs();
    code.label("outer").ldx(Imm, 0x0100);
    code.label("inner").lda(Abs, 0x0010).clc().adc(Imm, 3).sta(Abs, 0x0010).sta(LongX, 0x7E2000).dex().bne("inner");
    code.bra("outer");
    images.push_back(RomBuilder().title("BUSY").reset(0x8000).code(code).build());
  }
  for (uint32_t seed : {3u, 11u, 19u, 27u}) images.push_back(random_program_image(seed));
  for (const bool beam : {false, true}) {
    for (uint32_t i = 0; i < images.size(); ++i) {
      SCOPED_TRACE(beam ? "beam driver" : "generic driver");
      BootedMachine machine(images[i]);
      ASSERT_NE(machine.snes, nullptr);
      if (beam) {
        g_rtl_game_info = snes_beam_frame_driver_game_info("run core", nullptr);
        snes_beam_frame_driver_reset();
      } else {
        use_generic_driver();
      }
      std::vector<uint32_t> pixels(256 * 240);
      expect_same(8, [&](Recorder& rec) {
        for (uint32_t frame = 0; frame < 6; ++frame) {
          PpuBeginDrawing(g_ppu, pixels.data(), 256 * 4, 0);
          RtlRunFrame(frame * 0x123 & 0xFFF);
          if (beam)
            snes_beam_frame_driver_draw_ppu_frame();
          else
            snes_generic_frame_driver_draw_ppu_frame();
          rec.note(i, frame);
        }
        return true;
      });
    }
  }
  g_rtl_game_info = nullptr;
}

// The game's own wait loops (the D9 flag wait and a vertical-blank wait) and
// an idle-poll loop that is replayed, each reached in until-quiescent runs.
TEST(RunCoreDifferential, WaitLoopsAndIdleReplay) {
  RomBuilder rom(RomMap::kHiRom, 0x100000);
  Asm d9(0xC084B2);
  d9.lda(Dp, 0xD9).beq("self").label("after").stz(Dp, 0xD9).bra("after");
  d9.label("self");  // unused: the branch at $84B4 is $F0 $FC
  std::vector<uint8_t> d9_bytes = {0xA5, 0xD9, 0xF0, 0xFC, 0x64, 0xD9, 0x80, 0xFC};
  rom.put(0xC084B2, d9_bytes);
  // $C0:849E: LDA $4212; BPL $849E; then spin on an unchanging long read.
  rom.put(0xC0849E, {0xAD, 0x12, 0x42, 0x10, 0xFB, 0xAF, 0x00, 0x20, 0x7E, 0x80, 0xFA});
  Asm poll(0x008000);
  poll.sep(0x30).label("poll").lda(Dp, 0x40).beq("poll").stp();
  rom.code(poll).reset(0x8000);
  BootedMachine machine(rom.build());
  ASSERT_NE(machine.snes, nullptr);
  expect_same(64, [&](Recorder& rec) {
    g_cpu.emulation = 0;
    g_cpu.m_flag = g_cpu.x_flag = 1;
    g_cpu.D = 0;
    g_cpu.S = 0x1FF;
    g_cpu.i_flag = 0;
    snes_frame_counter = 20;
    snes_write(g_snes, 0x4209, 216);
    snes_write(g_snes, 0x420A, 0);
    uint32_t n = 0;
    for (uint32_t pc : {0xC084B2u, 0xC084B4u, 0xC0849Eu}) {
      for (uint32_t run = 0; run < 4; ++run) {
        snes_write(g_snes, 0x4200, run & 1 ? 0x20 : 0x00);
        g_ram[0xD9] = uint8_t(run == 3);
        // The vertical-blank wait is skipped only without a deadline.
        const bool deadline = pc != 0xC0849E || run == 0;
        if (deadline) interp_bridge_set_master_deadline(g_cpu.master_clock + 30000 + run * 9000);
        g_cpu.i_flag = run == 1;
        interp_bridge_run_until_quiescent(&g_cpu, pc);
        interp_bridge_set_master_deadline(0);
        interp_bridge_lle_took_quiescent();
        interp_bridge_lle_took_wai();
        rec.note(n, run);
        g_snes->irq_flag = 0;
      }
      ++n;
    }
    snes_write(g_snes, 0x4200, 0);
    interp_bridge_set_idle_poll(0x008002);
    for (uint32_t run = 0; run < 4; ++run) {
      g_cpu.i_flag = 1;
      interp_bridge_set_master_deadline(g_cpu.master_clock + 50000);
      interp_bridge_run_until_quiescent(&g_cpu, 0x008002);
      interp_bridge_set_master_deadline(0);
      interp_bridge_lle_took_quiescent();
      rec.note(n, run);
    }
    interp_bridge_clear_idle_polls();
    return true;
  });
}

// Loops whose state comes round only every `period` passes, found in
// until-quiescent runs: the fast history must reach the same third sighting
// as the full one, also past its first few passes over one pc with other
// states, and must never match across a read of live work RAM or past the
// 64-step window (period 12 of a six-step pass).
TEST(RunCoreDifferential, LoopsWhoseStateComesRoundLate) {
  struct Case {
    uint8_t period;
    int read;  // 0 none, 1 a bank $7E byte, 2 a low work-RAM byte
  };
  const Case cases[] = {{1, 0}, {2, 0}, {5, 0}, {9, 0}, {12, 0}, {5, 1}, {9, 1}, {3, 2}};
  Asm code(0x008000);
  std::vector<uint32_t> entries;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string n = std::to_string(i);
    entries.push_back(code.pc());
    code.sep(0x30).ldx(Imm, 0).label("loop" + n).inx().cpx(Imm, cases[i].period).bne("skip" + n).ldx(Imm, 0);
    code.label("skip" + n);
    if (cases[i].read == 1) code.lda(Long, 0x7E2040);
    if (cases[i].read == 2) code.lda(Dp, 0x40);
    code.bra("loop" + n);
  }
  BootedMachine machine(RomBuilder().title("LATE LOOPS").reset(0x8000).code(code).build());
  ASSERT_NE(machine.snes, nullptr);
  expect_same(32, [&](Recorder& rec) {
    g_cpu.emulation = 0;
    g_cpu.S = 0x1FF0;
    g_cpu.D = 0;
    g_cpu.i_flag = 1;
    for (uint32_t i = 0; i < entries.size(); ++i) {
      interp_bridge_set_master_deadline(g_cpu.master_clock + 40000);
      interp_bridge_run_until_quiescent(&g_cpu, entries[i]);
      interp_bridge_set_master_deadline(0);
      interp_bridge_lle_took_quiescent();
      rec.note(i, 0);
    }
    return true;
  });
}

// Scheduler runs (the yield flag, stable polls and joypad waits of the poll
// gate) and pre-opcode hooks that change registers or move execution.
uint32_t g_hook_skip_to = 0;
void hook_sets_a(CpuState* cpu, uint32_t) { cpu->A = uint16_t(cpu->A + 0x21); }
void hook_skips(CpuState*, uint32_t) { interp_bridge_pre_opcode_redirect(g_hook_skip_to); }

TEST(RunCoreDifferential, SchedulerRunsAndPreOpcodeHooks) {
  Asm code(0x008000);
  code.label("start").sep(0x30).ldx(Imm, 0x10);
  code.label("count").inc(Abs, 0x0220).dex().bne("count").jsr("hooked");
  code.label("stable").lda(Long, 0x7E2010).beq("stable");
  code.label("joy").lda(Abs, 0x4218).bne("pressed").lda(Abs, 0x4219).beq("joy");
  code.label("pressed").label("yield").lda(Abs, 0x0310).bne("yield").bra("start");
  code.label("hooked").lda(Imm, 0x00).label("skipped").sta(Abs, 0x0221).inc(Abs, 0x0222).rts();
  const uint32_t start = code.address_of("start"), yield = code.address_of("yield");
  const uint32_t hooked = code.address_of("hooked"), skipped = code.address_of("skipped");
  g_hook_skip_to = code.address_of("skipped") + 3;  // past the store
  BootedMachine machine(RomBuilder().title("SCHEDULER").reset(0x8000).code(code).build());
  ASSERT_NE(machine.snes, nullptr);
  expect_same(32, [&](Recorder& rec) {
    g_cpu.emulation = 0;
    g_cpu.S = 0x1FF0;
    uint32_t n = 0;
    // The stable poll, then the joypad wait, then the yield flag both ways.
    g_ram[0x310] = 1;
    for (uint8_t ready : {0, 1, 1, 0}) {
      g_ram[0x12010] = 0;
      g_ram[0x2010] = ready;
      const uint32_t from = interp_bridge_lle_resume_pc() ? interp_bridge_lle_resume_pc() : start;
      interp_bridge_run_loop(&g_cpu, from, int(yield), 0x0310, ready ? 1 : 0);
      rec.note(0, n++);
    }
    interp_bridge_run_loop(&g_cpu, yield, int(yield), 0x0310, 0);
    rec.note(0, n++);
    // Hooks in the subroutine: one adds to A before it is stored, then one
    // skips the store.
    interp_bridge_add_pre_opcode_hook(skipped, hook_sets_a);
    g_cpu.S = 0x1FEE;
    interp_bridge_run(&g_cpu, hooked);
    rec.note(1, 0);
    interp_bridge_add_pre_opcode_hook(hooked, hook_skips);
    g_cpu.S = 0x1FEE;
    interp_bridge_run(&g_cpu, hooked);
    rec.note(1, 1);
    interp_bridge_remove_pre_opcode_hook(skipped, hook_sets_a);
    interp_bridge_remove_pre_opcode_hook(hooked, hook_skips);
    return true;
  });
}

TEST(RunCoreDifferential, InstructionTestRom) {
  GORVASH_SHARED_OR_SKIP(path, "testroms/cputest-basic.sfc");
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), {});
  ASSERT_FALSE(image.empty());
  BootedMachine machine(image);
  ASSERT_NE(machine.snes, nullptr);
  use_generic_driver();
  expect_same(128, [&](Recorder& rec) {
    for (uint32_t frame = 0; frame < 113; ++frame) {
      RtlRunFrame(0);
      rec.note(0, frame);
    }
    return true;
  });
  g_rtl_game_info = nullptr;
}

// ---- Random instruction streams ----

constexpr uint32_t kStreamShards = 32;
constexpr uint32_t kStreamsPerShard = 320;
// Frames per stream: every third stream runs a second frame, which opens
// with the NMI when the stream enabled it.
constexpr uint32_t kFramesPerStream = 2;
inline uint32_t frames_of_stream(uint32_t i) { return i % 3 == 0 ? 2 : 1; }

constexpr uint32_t kIrqCount = 0x0300, kNmiCount = 0x0301;

// Writes one random stream at `origin` (ROM or work RAM); returns its bytes
// and where its plain-run subroutine starts.
class StreamWriter {
 public:
  StreamWriter(uint32_t seed, uint32_t origin) : rng_(seed), code_(origin) {}

  std::vector<uint8_t> write(uint32_t* sub, uint32_t* idle_poll) {
    // Native mode, a known stack and data bank, random widths and values.
    code_.clc().xce().rep(0x30).ldx(Imm, 0x1FEF).txs();
    code_.widths(false, false);
    a8_ = x8_ = false;
    if (below(4) == 0) code_.pea(0x0100).pld();
    else code_.pea(0).pld();
    code_.sep(0x20).lda(Imm, below(3) == 0 ? 0x7E : 0).pha().plb().rep(0x20);
    widths(below(2), below(2));
    code_.lda(Imm, value_a()).ldx(Imm, value_x()).ldy(Imm, value_x());
    if (below(2)) code_.cli();
    else code_.sei();
    const int items = 12 + int(below(40));
    for (int i = 0; i < items; ++i) item();
    terminator(idle_poll);
    *sub = code_.pc();
    widths(true, true);
    code_.widths(true, true);
    for (int i = 0, n = 3 + int(below(8)); i < n; ++i) item(kStay);
    code_.rts();
    return code_.assemble();
  }

 private:
  uint32_t below(uint32_t n) { return uint32_t(rng_() % n); }
  uint32_t value_a() { return below(4) == 0 ? 0 : rng_() & (a8_ ? 0xFF : 0xFFFF); }
  uint32_t value_x() { return below(4) == 0 ? below(8) : rng_() & (x8_ ? 0xFF : 0xFFFF); }
  std::string fresh() { return "l" + std::to_string(labels_++); }

  void widths(bool a8, bool x8) {
    uint8_t rep = 0, sep = 0;
    (a8 ? sep : rep) |= 0x20;
    (x8 ? sep : rep) |= 0x10;
    if (rep) code_.rep(rep);
    if (sep) code_.sep(sep);
    a8_ = a8;
    x8_ = x8;
  }

  // A direct-page, absolute or long work-RAM operand inside the writable window.
  void ram_operand(Am* mode, uint32_t* at) {
    switch (below(4)) {
      case 0: *mode = Dp; *at = 0x20 + below(0xC0); break;
      case 1: *mode = Abs; *at = 0x0200 + below(0xF0); break;
      case 2: *mode = Long; *at = 0x7E2000 + below(0x100); break;
      default: *mode = Long; *at = 0x7F0000 + below(0x100); break;
    }
  }

  // Items that leave the straight path (calls, waits, emulation mode, polls
  // and spins) and items that change the register widths can be left out.
  enum : int { kAny = 0, kStay = 1, kKeepWidths = 2 };

  void item(int limits = kAny) {
    Am mode;
    uint32_t at;
    uint32_t pick = below(limits & kStay ? 16 : 24);
    if ((limits & kKeepWidths) && (pick == 8 || pick == 14 || pick == 19)) pick = 7;
    switch (pick) {
      case 0: case 1: {  // arithmetic on an immediate
        const uint32_t v = value_a();
        switch (below(7)) {
          case 0: code_.lda(Imm, v); break;
          case 1: code_.adc(Imm, v); break;
          case 2: code_.sbc(Imm, v); break;
          case 3: code_.and_(Imm, v); break;
          case 4: code_.ora(Imm, v); break;
          case 5: code_.eor(Imm, v); break;
          default: code_.cmp(Imm, v); break;
        }
        break;
      }
      case 2: case 3:  // work-RAM loads
        ram_operand(&mode, &at);
        switch (below(4)) {
          case 0: code_.lda(mode, at); break;
          case 1: code_.adc(mode, at); break;
          case 2: code_.cmp(mode, at); break;
          default: mode == Long ? code_.lda(mode, at) : code_.ldx(mode, at); break;
        }
        break;
      case 4: case 5:  // work-RAM stores
        ram_operand(&mode, &at);
        switch (below(4)) {
          case 0: code_.sta(mode, at); break;
          case 1: code_.stz(mode == Long ? Abs : mode, mode == Long ? 0x0200 + below(0xF0) : at); break;
          case 2: mode == Long ? code_.sta(mode, at) : code_.sty(mode, at); break;
          default: code_.sta(LongX, 0x7F0000 + below(0x100)); break;
        }
        break;
      case 6:  // read-modify-write
        ram_operand(&mode, &at);
        if (mode == Long) mode = Abs, at = 0x0200 + below(0xF0);
        switch (below(4)) {
          case 0: code_.inc(mode, at); break;
          case 1: code_.dec(mode, at); break;
          case 2: code_.asl(Acc); break;
          default: code_.ror(mode, at); break;
        }
        break;
      case 7:  // registers
        switch (below(10)) {
          case 0: code_.tax(); break;
          case 1: code_.tay(); break;
          case 2: code_.txa(); break;
          case 3: code_.tya(); break;
          case 4: code_.xba(); break;
          case 5: code_.inx(); break;
          case 6: code_.dey(); break;
          case 7: code_.inc(Acc); break;
          case 8: code_.clc(); break;
          default: code_.sec(); break;
        }
        break;
      case 8:  // widths, decimal mode
        switch (below(4)) {
          case 0: code_.sed(); break;
          case 1: code_.cld(); break;
          default: widths(below(2), below(2)); break;
        }
        break;
      case 9:  // the stack
        switch (below(3)) {
          case 0: code_.pha().lda(Imm, value_a()).pla(); break;
          case 1: code_.php().sep(0x01).plp(); break;
          default: code_.phx().inx().plx(); break;
        }
        break;
      case 10:  // status and counters: continuous and volatile reads
        switch (below(6)) {
          case 0: code_.lda(Abs, 0x4212); break;
          case 1: code_.lda(Abs, 0x4210); break;
          case 2: code_.lda(Abs, 0x2137).lda(Abs, 0x213C).lda(Abs, 0x213D); break;
          case 3: code_.bit(Abs, 0x4212); break;
          case 4: code_.lda(Abs, 0x4211); break;
          default: code_.lda(Abs, 0x213F); break;
        }
        break;
      case 11: {  // a skip over the next item
        const std::string l = fresh();
        static const int kBranches = 6;
        switch (below(kBranches)) {
          case 0: code_.beq(l); break;
          case 1: code_.bne(l); break;
          case 2: code_.bcc(l); break;
          case 3: code_.bmi(l); break;
          case 4: code_.bvs(l); break;
          default: code_.bra(l); break;
        }
        item(limits | kStay | kKeepWidths);
        code_.label(l);
        break;
      }
      case 12: case 13: {  // a counted loop, with or without stores and reads
        const std::string l = fresh();
        code_.ldx(Imm, 1 + below(x8_ ? 20 : 60));
        code_.label(l);
        switch (below(4)) {
          case 0: break;
          case 1: code_.lda(Abs, 0x4212); break;
          case 2: ram_operand(&mode, &at), code_.lda(mode, at); break;
          default: ram_operand(&mode, &at), code_.sta(mode, at); break;
        }
        if (below(2)) code_.nop();
        code_.dex().bne(l);
        break;
      }
      case 14:  // a block move inside bank $7F
        if (a8_) code_.rep(0x20).widths(false, x8_);
        code_.lda(Imm, below(24)).ldx(Imm, below(0x80)).ldy(Imm, 0x100 + below(0x80));
        code_.mvn(0x7F, 0x7F);
        if (a8_) code_.sep(0x20).widths(true, x8_);
        break;
      case 15:  // interrupts on and off
        if (below(2)) code_.cli();
        else code_.sei();
        break;
      case 16: case 17: {  // a call to a subroutine placed after the stream
        const std::string l = fresh();
        const bool long_call = below(3) == 0;
        subs_.push_back({l, long_call});
        if (long_call) code_.jsl(l);
        else code_.jsr(l);
        break;
      }
      case 18:  // wait for an interrupt
        code_.wai();
        break;
      case 19: {  // emulation mode for a moment
        const bool a8 = a8_, x8 = x8_;
        code_.sec().xce().widths(true, true);
        a8_ = x8_ = true;
        for (int i = 0, n = 1 + int(below(3)); i < n; ++i) item(kStay | kKeepWidths);
        code_.clc().xce().widths(true, true);
        widths(a8, x8);
        break;
      }
      case 22:  // a DMA of a few bytes from work RAM to VRAM, on channel 0
        code_.php().sep(0x20).widths(true, x8_);
        code_.lda(Imm, 0x01).sta(Abs, 0x4300).lda(Imm, 0x18).sta(Abs, 0x4301);
        code_.lda(Imm, below(0x100)).sta(Abs, 0x4302).lda(Imm, 0x20).sta(Abs, 0x4303).lda(Imm, 0x7E).sta(Abs, 0x4304);
        code_.lda(Imm, 2 + below(30)).sta(Abs, 0x4305).stz(Abs, 0x4306).lda(Imm, 0x01).sta(Abs, 0x420B);
        code_.plp().widths(a8_, x8_);
        break;
      case 20: {  // a bounded poll of a status register
        const std::string l = fresh();
        code_.ldy(Imm, 1 + below(12)).label(l).lda(Abs, below(2) ? 0x4212 : 0x2137).dey().bne(l);
        break;
      }
      default: {  // a loop that spins without progress a few times
        const std::string l = fresh();
        code_.ldx(Imm, 2 + below(6)).label(l).lda(Long, 0x7E2000 + below(0x100)).dex().bne(l);
        break;
      }
    }
  }

  void terminator(uint32_t* idle_poll) {
    const std::string l = fresh();
    *idle_poll = 0;
    switch (below(5)) {
      case 0:  // wait for interrupts forever
        code_.label(l).wai().bra(l);
        break;
      case 1:  // spin on an unchanging long read: quiescent on the third sighting
        code_.label(l).lda(Long, 0x7E2000 + below(0x100)).bra(l);
        break;
      case 2:  // poll the status a while, then spin
        code_.ldy(Imm, 1 + below(30)).label(l).lda(Abs, 0x4212).dey().bne(l);
        code_.label(l + "s").bra(l + "s");
        break;
      case 3:  // an idle-poll loop on a low work-RAM flag
        code_.label(l);
        *idle_poll = code_.pc();
        code_.lda(Dp, 0x30).beq(l).label(l + "s").bra(l + "s");
        break;
      default:  // a counter in work RAM keeps making progress until the deadline
        code_.label(l).inc(Abs, 0x0210).bra(l);
        break;
    }
    // The subroutines the stream called: a few items each, at widths of their own.
    for (const Sub& sub : subs_) {
      code_.label(sub.label).php();
      widths(true, true);
      code_.widths(true, true);
      for (int i = 0, n = 1 + int(below(4)); i < n; ++i) item(kStay);
      code_.plp();
      if (sub.long_call) code_.rtl();
      else code_.rts();
    }
  }

  std::mt19937 rng_;
  Asm code_;
  bool a8_ = false, x8_ = false;
  int labels_ = 0;
  struct Sub {
    std::string label;
    bool long_call;
  };
  std::vector<Sub> subs_;
};

// The interrupt handlers: acknowledge, count, return.
Asm handlers() {
  Asm code(0x008000);
  code.label("irq").php().sep(0x20).pha().lda(Abs, 0x4211).inc(Abs, kIrqCount).pla().plp().rti();
  code.label("nmi").php().sep(0x20).pha().lda(Abs, 0x4210).inc(Abs, kNmiCount).pla().plp().rti();
  code.label("other").rti();
  return code;
}

struct Stream {
  uint32_t entry, sub, idle_poll;
  bool in_ram;
  std::vector<uint8_t> ram_code;  // for a stream in work RAM
  uint8_t nmitimen, htime, vtime;
  bool hdma;  // a line table on channel 7 from work RAM
  uint16_t pad;
};

class RandomStreams : public testing::TestWithParam<uint32_t> {};

TEST_P(RandomStreams, FastAndLiteralRunCoresAgree) {
  const uint32_t shard = GetParam();
  RomBuilder rom(RomMap::kLoRom, 0x80000);
  const Asm h = handlers();
  rom.code(h).reset(0x8000);
  rom.nmi(uint16_t(h.address_of("nmi"))).irq(uint16_t(h.address_of("irq")));
  rom.emu_nmi(uint16_t(h.address_of("nmi"))).emu_irq(uint16_t(h.address_of("irq")));
  rom.brk(uint16_t(h.address_of("other"))).cop(uint16_t(h.address_of("other")));

  std::vector<Stream> streams(kStreamsPerShard);
  uint32_t bank = 1, offset = 0x8000;
  for (uint32_t i = 0; i < kStreamsPerShard; ++i) {
    const uint32_t seed = shard * kStreamsPerShard + i + 1;
    Stream& s = streams[i];
    std::mt19937 setup(seed ^ 0x5EED);
    s.in_ram = setup() % 5 == 0;
    const uint32_t origin = s.in_ram ? (setup() % 2 ? 0x7E8000u : 0x001000u) : (bank << 16 | offset);
    StreamWriter writer(seed, origin);
    std::vector<uint8_t> bytes = writer.write(&s.sub, &s.idle_poll);
    ASSERT_LT(bytes.size(), 0x800u);
    s.entry = origin;
    if (s.in_ram) {
      s.ram_code = bytes;
    } else {
      rom.put(origin, bytes);
      offset += uint32_t(bytes.size());
      if (offset > 0xF800) ++bank, offset = 0x8000;
    }
    static const uint8_t kNmitimen[] = {0x00, 0x80, 0x20, 0xA0, 0x10, 0x30, 0xB1, 0x81};
    s.nmitimen = kNmitimen[setup() % 8];
    s.hdma = setup() % 3 == 0;
    s.htime = uint8_t(setup());
    s.vtime = uint8_t(setup() % 240);
    s.pad = uint16_t(setup() & 0xFFF);
  }
  ASSERT_LT(bank, 16u);

  BootedMachine machine(rom.build());
  ASSERT_NE(machine.snes, nullptr);
  use_generic_driver();
  expect_same(kStreamsPerShard * (kFramesPerStream + 1), [&](Recorder& rec) {
    for (uint32_t i = 0; i < kStreamsPerShard; ++i) {
      const Stream& s = streams[i];
      if (s.in_ram) {
        memcpy(g_ram + (s.entry & 0xFFFF), s.ram_code.data(), s.ram_code.size());
      }
      snes_write(g_snes, 0x4207, s.htime);
      snes_write(g_snes, 0x4208, 0);
      snes_write(g_snes, 0x4209, s.vtime);
      snes_write(g_snes, 0x420A, 0);
      snes_write(g_snes, 0x4200, s.nmitimen);
      if (s.hdma) {
        // Channel 7, one register ($2126, window 1 left), lines of 3 from $7E:3000.
        static const uint8_t kTable[] = {0x03, 0x10, 0x03, 0x20, 0x83, 0x30, 0x40, 0x50, 0x10, 0x60, 0x00};
        memcpy(g_ram + 0x3000, kTable, sizeof kTable);
        snes_write(g_snes, 0x4370, 0x00);
        snes_write(g_snes, 0x4371, 0x26);
        snes_write(g_snes, 0x4372, 0x00);
        snes_write(g_snes, 0x4373, 0x30);
        snes_write(g_snes, 0x4374, 0x7E);
      }
      snes_write(g_snes, 0x420C, s.hdma ? 0x80 : 0x00);
      if (s.idle_poll) interp_bridge_set_idle_poll(s.idle_poll);
      SnesGenericBootPolicy boot{};
      boot.entry = s.entry;
      snes_generic_frame_driver_set_boot_policy(&boot);
      snes_generic_frame_driver_reset();
      for (uint32_t frame = 0; frame < frames_of_stream(i); ++frame) {
        RtlSetPadState(0, frame ? s.pad : 0);
        snes_generic_frame_driver_run_frame();
        rec.note(i, frame, false);
      }
      // The stream's subroutine as a plain run returning past its entry.
      g_cpu.emulation = 0;
      g_cpu.S = 0x1FE0;
      g_ram[0x1FE1] = 0xFF;
      g_ram[0x1FE2] = 0xFF;
      g_cpu.m_flag = g_cpu.x_flag = 1;
      interp_bridge_run(&g_cpu, s.sub);
      rec.note(i, kFramesPerStream);
      interp_bridge_clear_idle_polls();
    }
    return true;
  });
  snes_generic_frame_driver_set_boot_policy(nullptr);
  g_rtl_game_info = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Shards, RandomStreams, testing::Range(0u, kStreamShards));

}  // namespace
