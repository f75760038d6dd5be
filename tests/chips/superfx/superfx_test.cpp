/*
 * Drives the Super FX chip through its C interface and checks clocks, registers, memory, plotting
 * and snapshots against worked values. Most tests put a short GSU program in the ROM of a rig,
 * preset registers and mode fields, start the chip by writing R15, then step or sync it and read
 * the results from the chip's own fields. Time shows as a falling budget and a moving position, so
 * cost tests compare the budget around one step. Two tests boot a whole machine instead and reach
 * the chip through the cartridge. Whole-state comparisons go through the snapshot chunk, with RAM
 * and a few other fields compared beside it. The job log and the interpreter counters are shared
 * by all chips in the process, so tests read them as differences or from the newest end.
 */
#include "chips/superfx/superfx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "chips/superfx/superfx_rig.h"
#include "runtime/machine/cart.h"
#include "runtime/machine/snes.h"
#include "runtime/frame/frame.h"
#include "runtime/state/guest_call.h"
#include "runtime/state/snapshot.h"
#include "support/booted_machine.h"
#include "support/rom_builder.h"

namespace {

// The buffer has 16 bytes more than the expected chunk, and the result is cut to the stream's
// final position. A chunk that grew a little would therefore show up as a wrong size in the
// caller's checks instead of running out of room.
std::vector<uint8_t> save_chunk(SuperFx* s) {
  std::vector<uint8_t> out(kSuperFxChunkBytes + 16);
  RtlStateStream save = rtl_memory_stream(out.data(), out.size(), true);
  EXPECT_EQ(superfx_saveload(s, &save), 1);
  out.resize(save.position);
  return out;
}

// Takes the bytes by value because the stream wants a writable pointer. Success is judged by the
// stream's failed flag, not by what superfx_saveload returns.
bool load_chunk(SuperFx* s, std::vector<uint8_t> bytes) {
  RtlStateStream load = rtl_memory_stream(bytes.data(), bytes.size(), false);
  superfx_saveload(s, &load);
  return !load.failed;
}

}  // namespace

// ---------------------------------------------------------------------------
// Clock

TEST(SuperFxClock, CachedOpcodesCacheMissesAndRomFetchesCostByClockSpeed) {
  // Costs are in master clocks. At CLSR 0 a ROM byte takes 6 clocks, so a missed line costs 16 * 6
  // = 96, while at CLSR 1 it is 16 * 5 = 80. A fetch that hits the cache costs 2 or 1.
  struct Case {
    uint8_t clsr;
    int64_t miss, cached, uncached;
  } cases[] = {{0, 16 * 6, 2, 6}, {1, 16 * 5, 1, 5}};
  for (const Case& c : cases) {
    GsuRig g;
    GsuAsm code(0x8000);
    for (int i = 0; i < 8; ++i) code.nop();
    g.load(code);
    superfx_cpu_write_io(g.s, 0x3039, c.clsr);
    // Setting CBR directly puts $8000 inside the cache window without running a CACHE instruction,
    // whose own step would otherwise be the first one measured. The three steps then fetch $8000
    // (miss), $8001 (hit) and $8002 (outside the window).
    g.s->cbr = 0x8000;
    g.start(0x8000);
    EXPECT_EQ(g.step_cost(), c.miss) << "the first fetch fills a line of 16 ROM bytes";
    EXPECT_EQ(g.step_cost(), c.cached);
    g.s->cbr = 0;  // $8002 is now outside the cache window
    EXPECT_EQ(g.step_cost(), c.uncached);
  }
}

TEST(SuperFxClock, SyncsMovePositionAndBudget) {
  GsuRig g;
  // Idle time goes at once, leaving less than one idle step.
  superfx_sync(g.s, 1000003);
  // 1000003 is 166667 * 6 + 1, so whole idle steps of 6 clocks leave a budget of 1.
  EXPECT_EQ(g.s->position, 1000003u);
  EXPECT_EQ(g.s->budget, 1);

  // A running job: a sync to an earlier clock moves only the position.
  GsuAsm code(0x8000);
  // R1 counts the passes of an endless loop, so it tells whether the GSU ran at all during a sync.
  code.label("spin").inc(1).bra("spin").nop();
  g.load(code);
  g.start(0x8000);
  superfx_sync(g.s, 1000003 + 500);
  const uint64_t instructions = g.s->instructions;
  const uint16_t r1 = g.s->r[1], r15 = g.s->r[15];
  EXPECT_GT(r1, 0);
  // 600 lies far before the current 1000503. The budget drops to 0 and no instruction runs, and
  // the next sync measures from the new position: 605 - 600 gives a budget of 5.
  superfx_sync(g.s, 600);
  EXPECT_EQ(g.s->position, 600u);
  EXPECT_EQ(g.s->budget, 0);
  EXPECT_EQ(g.s->instructions, instructions);
  EXPECT_EQ(g.s->r[1], r1);
  EXPECT_EQ(g.s->r[15], r15);
  superfx_sync(g.s, 605);
  EXPECT_EQ(g.s->instructions, instructions) << "less than 6 clocks of budget runs nothing";
  EXPECT_EQ(g.s->budget, 5);
}

TEST(SuperFxClock, AJobThatNeverStopsRunsTwoMillionStepsPerSync) {
  GsuRig g;
  GsuAsm code(0x8000);
  // CACHE comes first so that the loop runs from the cache at 2 clocks a step. Two million steps
  // then spend about 4 million clocks, well below the 16 million that the budget check below
  // allows for.
  code.cache().label("spin").bra("spin").nop();
  g.load(code);
  g.start(0x8000);
  // The counter takes no chip argument and covers the whole process, so earlier tests have already
  // raised it. The difference is what belongs to this sync.
  const uint64_t before = superfx_interpreted_instructions();
  superfx_sync(g.s, 1000000000);
  EXPECT_EQ(g.s->instructions, 2000000u);
  EXPECT_EQ(superfx_interpreted_instructions() - before, 2000000u);
  EXPECT_TRUE(superfx_is_running(g.s));
  // The rest of the budget is kept for the next sync.
  EXPECT_GT(g.s->budget, 1000000000 - 2000000 * 8);
  EXPECT_EQ(g.s->position, 1000000000u);
}

// The machine clock runs on across an in-game reset; the chip starts from it,
// so the first job after the reset still takes S-CPU time.
TEST(SuperFxClock, AfterResetAtALateMachineClockAJobTakesItsNormalTime) {
  GsuAsm gsu(0x9000);
  // R12 holds the pass count and R13 the loop address that LOOP jumps to while R12 is not yet 0.
  // That makes 100 passes of three instructions, at least 600 clocks even at the cached rate, so
  // the floor of 400 tested below leaves some margin.
  gsu.ibt(12, 100).iwt(13, "loop").label("loop").inc(1).loop().nop().stop().nop();
  // The S-CPU program only branches to itself, so the GSU is started by nothing but the register
  // writes in this test.
  Asm spin(0x008000);
  spin.label("spin").bra("spin");
  std::vector<uint8_t> image = RomBuilder(RomMap::kLoRom, 0x20000)
                                   .title("SFX RESET")
                                   .chipset(0x13)
                                   .reset(0x8000)
                                   .code(spin)
                                   .put(0x009000, gsu.assemble())
                                   .build();
  // Capturing stdout keeps whatever booting prints out of the test's own output.
  testing::internal::CaptureStdout();
  BootedMachine m(image);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(m.snes);
  Cart* cart = m.cart();
  ASSERT_EQ(cart->type, kCartSuperFx);
  ASSERT_TRUE(cart->superfx);

  // S-CPU clocks from the start write until GO reads clear, synced in small slices.
  auto job_time = [&](uint64_t base) -> uint64_t {
    // The low byte goes first because the write to $301F is the one that starts the GSU, at $9000.
    // The base must equal the chip's position, otherwise the first sync would hand over extra
    // budget. Time is counted in slices of 24 clocks, so the result is a multiple of 24, and a job
    // still running after a million clocks returns 0.
    cart_write(cart, 0x00, 0x301E, 0x00);
    cart_write(cart, 0x00, 0x301F, 0x90);
    uint64_t clock = base;
    while (cart_read(cart, 0x00, 0x3030) & 0x20) {
      clock += 24;
      if (clock > base + 1000000) return 0;
      cart_sync_coprocessors(cart, clock);
    }
    return clock - base;
  };
  const uint64_t normal = job_time(cart->superfx->position);
  ASSERT_GT(normal, 100u * 4);

  // Both machine clocks are moved together before the reset. Had the chip restarted at position 0,
  // the first sync would grant it some 100000000000 clocks, and the job would end within the first
  // slice of 24 instead of taking its normal time.
  g_cpu.master_clock = m.snes->master_clock = 100000000000ull;
  RtlReset(1);
  EXPECT_EQ(cart->superfx->position, 100000000000ull);
  EXPECT_EQ(job_time(100000000000ull), normal);
}

// ---------------------------------------------------------------------------
// S-CPU side

TEST(SuperFxCpuSide, RomAndRamWhileTheGsuOwnsThem) {
  GsuRig g;
  // The fill value $EE occurs nowhere in the table of substitute bytes below, so a read shows at
  // once whether it came from the ROM.
  for (size_t i = 0; i < g.rom.size(); ++i) g.rom[i] = 0xEE;
  g.ram[5] = 0x77;
  EXPECT_EQ(superfx_cpu_read_rom(g.s, 0x7FFA), 0xEE);
  superfx_cpu_write_io(g.s, 0x303A, 0x18);  // ROM and RAM to the GSU
  EXPECT_EQ(superfx_cpu_read_rom(g.s, 0x7FFA), 0xEE) << "ownership counts only while GO is set";
  EXPECT_EQ(superfx_cpu_read_ram(g.s, 5, 0x5A), 0x77);
  // No step is ever taken in this test, so GO stays set from here to the end and the ownership
  // bits alone decide what each later read returns.
  g.start(0x8000);
  // While the GSU owns the ROM, the S-CPU gets a fixed byte chosen by the low four bits of the
  // offset. $7FFA ends in $A and gives $08, $7FEE ends in $E and gives $0C, and the odd offsets
  // give $01.
  const std::pair<uint32_t, uint8_t> owned[] = {{0x7FFA, 0x08}, {0x7FFB, 0x01}, {0x7FEE, 0x0C}, {0x7FE4, 0x04},
                                                {0x17FE0, 0x00}, {0x0001, 0x01}};
  for (const auto& [offset, value] : owned) EXPECT_EQ(superfx_cpu_read_rom(g.s, offset), value) << offset;
  EXPECT_EQ(superfx_cpu_read_ram(g.s, 5, 0x5A), 0x5A);
  superfx_cpu_write_ram(g.s, 5, 0x11);
  EXPECT_EQ(g.ram[5], 0x11) << "RAM writes always land";
  // $18 gave both memories to the GSU and $08 leaves it the RAM alone. ROM reads return real data
  // again, while RAM reads still give back the caller's third argument, $5A.
  superfx_cpu_write_io(g.s, 0x303A, 0x08);
  EXPECT_EQ(superfx_cpu_read_rom(g.s, 0x7FFA), 0xEE);
  EXPECT_EQ(superfx_cpu_read_ram(g.s, 5, 0x5A), 0x5A);
  superfx_cpu_write_io(g.s, 0x303A, 0x00);
  EXPECT_EQ(superfx_cpu_read_ram(g.s, 5, 0x5A), 0x11);
}

TEST(SuperFxCpuSide, RegisterWindow) {
  GsuRig g;
  SuperFx* s = g.s;
  superfx_cpu_write_io(s, 0x3000, 0x34);
  superfx_cpu_write_io(s, 0x3001, 0x12);
  EXPECT_EQ(s->r[0], 0x1234);
  EXPECT_EQ(s->written[0], 1);
  EXPECT_EQ(superfx_cpu_read_io(s, 0x3001), 0x12);
  // $301C is the low byte of R14, the ROM address register. Writing it sets bit $40 of the status
  // at $3030 and starts a countdown of 6 clocks.
  superfx_cpu_write_io(s, 0x301C, 0x10);
  EXPECT_EQ(superfx_cpu_read_io(s, 0x3030) & 0x40, 0x40) << "an R14 write starts the ROM buffer";
  EXPECT_EQ(s->rom_buffer_countdown, 6u);

  // All ones go into most registers to show which bits each one keeps: one for BRAMR and CLSR,
  // seven for PBR, six for SCMR, and bits 7 and 5 for CFGR. SCBR keeps all eight, so a mixed
  // pattern serves there.
  const std::pair<uint16_t, uint8_t> writes[] = {{0x3033, 0xFF}, {0x3034, 0xFF}, {0x3037, 0xFF},
                                                 {0x3038, 0x5A}, {0x3039, 0xFF}, {0x303A, 0xFF}};
  for (const auto& [address, value] : writes) superfx_cpu_write_io(s, address, value);
  EXPECT_EQ(s->bramr, 1);
  EXPECT_EQ(s->pbr, 0x7F);
  EXPECT_EQ(s->cfgr, 0xA0);
  EXPECT_EQ(s->scbr, 0x5A);
  EXPECT_EQ(s->clsr, 1);
  EXPECT_EQ(s->scmr, 0x3F);
  s->rombr = 0x21;
  s->rambr = 1;
  s->cbr = 0xABC0;
  // $3037 and $3038 read as 0 although CFGR and SCBR hold $A0 and $5A at this point, because the
  // S-CPU can write them but not read them back. CBR is split over $303E (low) and $303F (high).
  const std::pair<uint16_t, uint8_t> reads[] = {{0x3034, 0x7F}, {0x3036, 0x21}, {0x303B, 0x04}, {0x303C, 0x01},
                                                {0x303E, 0xC0}, {0x303F, 0xAB}, {0x3037, 0x00}, {0x3038, 0x00},
                                                {0x3035, 0x00}, {0x3040, 0x00}};
  for (const auto& [address, value] : reads) EXPECT_EQ(superfx_cpu_read_io(s, address), value) << address;
  // Unlisted addresses and a null chip do nothing.
  superfx_cpu_write_io(s, 0x3035, 0xFF);
  superfx_cpu_write_io(nullptr, 0x3030, 0x20);
  EXPECT_EQ(superfx_cpu_read_io(nullptr, 0x3030), 0);
  EXPECT_EQ(superfx_is_running(nullptr), 0);
  EXPECT_EQ(superfx_irq_line(nullptr), 0);
}

TEST(SuperFxCpuSide, StopRaisesTheIrqThatOneReadOf3031Clears) {
  for (uint8_t cfgr : {0x00, 0x80}) {
    GsuRig g;
    g.load(GsuAsm(0x8000).stop().nop());
    superfx_cpu_write_io(g.s, 0x3037, cfgr);
    g.start(0x8000);
    // The pipeline holds a NOP after creation. Step one runs it while fetching the STOP, and step
    // two runs the STOP.
    EXPECT_EQ(g.run(), 2);
    const bool masked = cfgr & 0x80;
    // CFGR bit 7 masks the interrupt. The line has to be looked at before $3031 is read, since
    // that read drops both the line and the flag.
    EXPECT_EQ(superfx_irq_line(g.s), masked ? 0 : 1);
    EXPECT_EQ(superfx_cpu_read_io(g.s, 0x3031) & 0x80, masked ? 0 : 0x80);
    EXPECT_EQ(superfx_irq_line(g.s), 0);
    EXPECT_EQ(superfx_cpu_read_io(g.s, 0x3031) & 0x80, 0);
  }
}

TEST(SuperFxCpuSide, ClearingGoStopsTheGsuAndLeavesTheJobOpen) {
  GsuRig g;
  GsuAsm code(0x8000);
  code.cache().label("spin").inc(1).bra("spin").nop();
  g.load(code);
  g.start(0x8000);
  // Twenty steps are enough to pass the CACHE instruction, so CBR holds $8000 and there is cache
  // state for the stop to clear.
  for (int i = 0; i < 20; ++i) superfx_run_one(g.s);
  EXPECT_EQ(g.s->cbr, 0x8000);
  // Reads the low status byte and writes it back without GO (bit $20), leaving the other flags as
  // they were. Besides halting the GSU this puts CBR back to 0 and makes all cache lines invalid.
  superfx_cpu_write_io(g.s, 0x3030, uint8_t(superfx_cpu_read_io(g.s, 0x3030) & ~0x20));
  EXPECT_FALSE(superfx_is_running(g.s));
  EXPECT_EQ(superfx_cpu_read_io(g.s, 0x303E) | superfx_cpu_read_io(g.s, 0x303F), 0);
  for (uint8_t valid : g.s->line_valid) EXPECT_EQ(valid, 0);
  SuperFxJob job;
  // A log of size 1 yields the newest job. Its stop clock stays 0 because the job was cut off by
  // the S-CPU and never reached a STOP.
  ASSERT_EQ(superfx_job_log(&job, 1), 1);
  EXPECT_EQ(job.start_address, 0x8000u);
  EXPECT_EQ(job.stop_clock, 0u);
  const uint16_t r1 = g.s->r[1];
  superfx_sync(g.s, 100000);
  EXPECT_EQ(g.s->r[1], r1);
}

TEST(SuperFxCpuSide, ACacheLineWrittenThroughTheWindowRunsWithoutRom) {
  // ROM holds STOP everywhere: a fetch from it would end the program early.
  for (int written : {15, 16}) {
    GsuRig g;
    GsuAsm code(0x0000);
    // The program is padded with NOPs to a full line of 16 bytes. With 15 bytes written the line
    // does not count as valid, so the GSU fetches from the zeroed ROM, meets opcode 0, which is
    // STOP, and R1 stays 0. With 16 it runs from the cache.
    code.ibt(1, 0x55).ibt(2, 0x66).stop();
    while (code.pc() < 16) code.nop();
    const std::vector<uint8_t> bytes = code.assemble();
    for (int i = 0; i < written; ++i) superfx_cpu_write_io(g.s, uint16_t(0x3100 + i), bytes[size_t(i)]);
    EXPECT_EQ(superfx_cpu_read_io(g.s, 0x3102), 0xA2);
    g.start(0x0000);
    // The six fetches are the first opcode, an operand and the next opcode for each of the two
    // IBTs, and the byte after STOP. At 2 clocks each they take 12.
    const int64_t budget = g.s->budget;
    g.run();
    if (written == 16) {
      EXPECT_EQ(g.s->r[1], 0x55);
      EXPECT_EQ(g.s->r[2], 0x66);
      EXPECT_EQ(budget - g.s->budget, 6 * 2) << "six fetches, all from the cache";
    } else {
      EXPECT_EQ(g.s->r[1], 0);
    }
  }
}

TEST(SuperFxCpuSide, JobLogKeepsTheLatestJobsOldestFirst) {
  SuperFxJob all[kSuperFxJobLogSize];
  // The log is not tied to a chip, so jobs from earlier tests may already be in it. The count is
  // kept to work out how many entries to expect after three more.
  const int before = superfx_job_log(all, int(kSuperFxJobLogSize));
  GsuRig g;
  g.load(GsuAsm(0x8000).stop().nop());
  g.load(GsuAsm(0x8100).nop().stop().nop());
  const uint16_t starts[] = {0x8000, 0x8100, 0x8000};
  for (uint16_t pc : starts) {
    // Idle time before and after each job makes the start clocks predictable: 600, 1800 and 3000.
    // The 600 clocks afterwards are ample for these programs, which stop in under 200.
    superfx_sync(g.s, g.s->position + 600);
    g.start(pc);
    superfx_sync(g.s, g.s->position + 600);
    EXPECT_FALSE(superfx_is_running(g.s));
  }
  SuperFxJob jobs[10];
  const int n = superfx_job_log(jobs, 10);
  EXPECT_EQ(n, std::min(10, before + 3));
  for (int i = 0; i < 3; ++i) {
    // Entries run from oldest to newest, so the three jobs of this test are the last three of the
    // n returned, however many came before.
    const SuperFxJob& job = jobs[n - 3 + i];
    EXPECT_EQ(job.start_address, starts[i]);
    EXPECT_EQ(job.start_clock, 600u + 1200u * unsigned(i));
    EXPECT_GT(job.stop_clock, job.start_clock);
    EXPECT_LT(job.stop_clock, job.start_clock + 200);
  }
  EXPECT_EQ(superfx_job_log(jobs, 0), 0);
  EXPECT_EQ(superfx_job_log(jobs, -1), 0);
}

namespace {

// What one hook saw and what it should do. A negative redirect_to means the hook just watches,
// since 0 is itself a valid GSU address.
struct HookLog {
  std::vector<uint32_t> calls;
  int redirect_to = -1;
};

// The user pointer must be a HookLog that lives as long as the hook can fire. The address is
// logged before any redirect, so a redirecting hook leaves a record too.
void record_hook(SuperFx* s, uint32_t address, void* user) {
  auto* log = static_cast<HookLog*>(user);
  log->calls.push_back(address);
  if (log->redirect_to >= 0) superfx_hook_redirect(s, uint16_t(log->redirect_to));
}

}  // namespace

TEST(SuperFxCpuSide, PcHooksWatchOrRedirectFreeOfGsuTime) {
  GsuRig g;
  GsuAsm code(0x8000);
  // INC R1 sits at $8000, INC R2 at $8001, INC R3 at $8002 and STOP at $8003, which puts the label
  // skip at $8005. The first hook watches INC R2 and the second jumps over INC R3.
  code.inc(1).inc(2).inc(3).stop().nop().label("skip").inc(4).stop().nop();
  g.load(code);
  HookLog watch, jump;
  jump.redirect_to = code.address_of("skip");
  ASSERT_TRUE(superfx_set_pc_hook(g.s, 0x008001, record_hook, &watch));
  ASSERT_TRUE(superfx_set_pc_hook(g.s, 0xFF008002, record_hook, &jump));  // taken as 24 bits
  g.start(0x8000);
  ASSERT_TRUE(g.run_until_next(0xD3));
  const uint64_t hooks = superfx_native_hook_entries(), instructions = g.s->instructions;
  EXPECT_EQ(g.step_cost(), 0) << "a redirect spends no GSU time";
  EXPECT_EQ(superfx_native_hook_entries() - hooks, 1u);
  EXPECT_EQ(g.s->instructions, instructions);
  // The redirect loads the opcode at $8005 (INC R4, $D4) into the pipeline, and R15 points one
  // byte past it, as it does after an ordinary fetch.
  EXPECT_EQ(g.s->r[15], 0x8006);
  EXPECT_EQ(g.s->pipeline, 0xD4);
  g.run();
  EXPECT_EQ(g.s->r[1], 1);
  EXPECT_EQ(g.s->r[2], 1) << "a watching hook lets its instruction run";
  EXPECT_EQ(g.s->r[3], 0);
  EXPECT_EQ(g.s->r[4], 1);
  EXPECT_EQ(watch.calls, std::vector<uint32_t>{0x008001});
  EXPECT_EQ(jump.calls, std::vector<uint32_t>{0x008002});

  // The table grows past its first 8 entries; removal moves the last hook in.
  for (uint32_t a = 0; a < 20; ++a) ASSERT_TRUE(superfx_set_pc_hook(g.s, 0x019000 + a, record_hook, &watch));
  // Two hooks plus twenty make 22. The last of them is $019000 + 19 = $019013, which takes over
  // slot 0 when the first hook is removed below. Order in the table therefore does not survive a
  // removal.
  EXPECT_EQ(g.s->hook_count, 22);
  EXPECT_EQ(g.s->hook_capacity, 32);
  ASSERT_TRUE(superfx_set_pc_hook(g.s, 0x008001, nullptr, nullptr));
  EXPECT_EQ(g.s->hook_count, 21);
  EXPECT_EQ(g.s->hooks[0].address, 0x019013u);
  // Setting a hook on an address that already has one replaces it in its slot, so the count stays
  // at 21 and slot 1 gets the new user data.
  ASSERT_TRUE(superfx_set_pc_hook(g.s, 0x008002, record_hook, &watch));
  EXPECT_EQ(g.s->hook_count, 21);
  EXPECT_EQ(g.s->hooks[1].user_data, &watch);
  superfx_clear_pc_hooks(g.s);
  EXPECT_EQ(g.s->hook_count, 0);
  EXPECT_FALSE(superfx_set_pc_hook(nullptr, 0x8000, record_hook, nullptr));
}

// ---------------------------------------------------------------------------
// Pipeline and prefixes

TEST(SuperFxPipeline, TakenBranchesAndIwtR15RunTheirDelaySlot) {
  GsuRig g;
  GsuAsm code(0x8000);
  // Two INCs follow each jump. The first is already in the pipeline when the jump is taken and so
  // still runs, and the second is skipped, which leaves R1 and R3 at 1 and R2 and R4 at 0.
  code.bra("next").inc(1).inc(2);
  code.label("next").iwt(15, "done").inc(3).inc(4);
  code.label("done").stop().nop();
  g.load(code);
  g.start(0x8000);
  g.run();
  EXPECT_EQ(g.s->r[1], 1);
  EXPECT_EQ(g.s->r[2], 0);
  EXPECT_EQ(g.s->r[3], 1);
  EXPECT_EQ(g.s->r[4], 0);
}

TEST(SuperFxPipeline, PrefixesPickRegistersAndAltModes) {
  struct Case {
    const char* name;
    std::vector<uint8_t> code;
    std::map<int, uint16_t> in;
    bool carry;
    std::map<int, uint16_t> out;
  } cases[] = {
      {"FROM R3, TO R4, ADD R5", {0xB3, 0x14, 0x55}, {{3, 10}, {5, 5}}, false, {{4, 15}, {0, 0}, {3, 10}}},
      {"WITH R3, TO R4 is MOVE", {0x23, 0x14}, {{3, 7}, {0, 1}}, false, {{4, 7}, {3, 7}, {0, 1}}},
      // The ADD after the MOVE uses R0 again: the MOVE ended the prefixes.
      {"WITH R3, TO R4, ADD R0", {0x23, 0x14, 0x50}, {{3, 7}, {0, 2}}, false, {{4, 7}, {0, 4}}},
      {"ALT1, BRA keeps ALT1: ADD in the delay slot is ADC", {0x3D, 0x05, 0x01, 0x51}, {{0, 1}, {1, 1}}, true,
       {{0, 3}}},
      {"ALT1 then ALT2 is ALT3: ADC #1", {0x3D, 0x3E, 0x51}, {{0, 5}}, true, {{0, 7}}},
      {"ALT1, NOP, ALT2: ADD #1", {0x3D, 0x01, 0x3E, 0x51}, {{0, 5}}, true, {{0, 6}}},
      {"MOVE R15 jumps after its delay slot", {0xF5, 0x07, 0x80, 0x25, 0x1F, 0xD2, 0xD1}, {}, false,
       {{1, 0}, {2, 1}}},
  };
  for (const Case& c : cases) {
    GsuRig g;
    std::vector<uint8_t> code = c.code;
    // Appends STOP and the NOP that is fetched behind it. The MOVE R15 case relies on this: its
    // seven bytes fill $8000-$8006, so the target $8007 is the appended STOP, with $D2 in the
    // delay slot and $D1 skipped.
    code.insert(code.end(), {0x00, 0x01});
    g.put(0, 0x8000, code);
    for (const auto& [n, v] : c.in) g.s->r[n] = v;
    if (c.carry) g.s->sfr |= kSfrCy;
    g.start(0x8000);
    ASSERT_GE(g.run(), 0) << c.name;
    for (const auto& [n, v] : c.out) EXPECT_EQ(g.s->r[n], v) << c.name << " R" << n;
    // STOP is the last instruction in all cases, so no prefix or ALT bit may be left over when the
    // GSU halts.
    EXPECT_EQ(g.s->sfr & (kSfrAlt1 | kSfrAlt2 | kSfrB), 0) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Arithmetic

TEST(SuperFxArithmetic, ResultsAndFlags) {
  constexpr uint16_t Z = kSfrZ, C = kSfrCy, S = kSfrS, V = kSfrOv;
  // Carry after a subtraction means no borrow, so SBC with carry clear gives 5 - 2 - 1 = 2. LMULT
  // puts the low word in R4 and its bit 15 in carry: -1 * 2 is $FFFFFFFE, so R0 gets $FFFF, R4
  // gets $FFFE and carry is set. MERGE does not use Z as a zero test, as the result $8000 sets it
  // and $0F0F does not. LINK adds to R15, which already points past the opcode at $8001.
  struct Case {
    const char* name;
    std::vector<uint8_t> code;
    std::map<int, uint16_t> in;
    uint16_t flags_in;
    std::map<int, uint16_t> out;
    uint16_t flags;  // Z, CY, S and OV after
  } cases[] = {
      {"SUB 0 - 1", {0x61}, {{0, 0}, {1, 1}}, 0, {{0, 0xFFFF}}, S},
      {"CMP 0 - 1 stores nothing", {0x3F, 0x61}, {{0, 0}, {1, 1}}, 0, {{0, 0}}, S},
      {"SBC with borrow", {0x3D, 0x61}, {{0, 5}, {1, 2}}, 0, {{0, 2}}, C},
      {"SUB #3 overflow", {0x3E, 0x63}, {{0, 0x8000}}, 0, {{0, 0x7FFD}}, C | V},
      {"ADD overflow", {0x51}, {{0, 0x7FFF}, {1, 1}}, 0, {{0, 0x8000}}, S | V},
      {"ADD carry", {0x51}, {{0, 0xFFFF}, {1, 1}}, 0, {{0, 0}}, Z | C},
      {"ADC #15", {0x3F, 0x5F}, {{0, 1}}, C, {{0, 17}}, 0},
      {"MERGE $8000 $0000", {0x70}, {{7, 0x8000}, {8, 0}}, 0, {{0, 0x8000}}, Z | C | S | V},
      {"MERGE $0F34 $0F78", {0x70}, {{7, 0x0F34}, {8, 0x0F78}}, 0, {{0, 0x0F0F}}, 0},
      {"DIV2 $FFFF", {0x3D, 0x96}, {{0, 0xFFFF}}, 0, {{0, 0}}, Z | C},
      {"ASR $FFFF", {0x96}, {{0, 0xFFFF}}, 0, {{0, 0xFFFF}}, C | S},
      {"DIV2 $FFFE", {0x3D, 0x96}, {{0, 0xFFFE}}, 0, {{0, 0xFFFF}}, S},
      {"LSR", {0x03}, {{0, 0x8001}}, S, {{0, 0x4000}}, C},
      {"ROL", {0x04}, {{0, 0x8000}}, C, {{0, 0x0001}}, C},
      {"ROR", {0x97}, {{0, 0x0001}}, C, {{0, 0x8000}}, C | S},
      {"MULT signed", {0x81}, {{0, 0x00FE}, {1, 0x0003}}, 0, {{0, 0xFFFA}}, S},
      {"UMULT", {0x3D, 0x81}, {{0, 0x00FE}, {1, 0x0003}}, 0, {{0, 0x02FA}}, 0},
      {"MULT #n", {0x3E, 0x85}, {{0, 0x0007}}, 0, {{0, 35}}, 0},
      {"FMULT", {0x9F}, {{0, 0x4000}, {6, 0x4000}}, 0, {{0, 0x1000}, {4, 0}}, 0},
      {"LMULT", {0x3D, 0x9F}, {{0, 0xFFFF}, {6, 2}}, 0, {{0, 0xFFFF}, {4, 0xFFFE}}, C | S},
      {"LMULT into R4 keeps the high word", {0x14, 0x3D, 0x9F}, {{0, 0x1234}, {6, 0x0100}}, 0, {{4, 0x0012}}, 0},
      {"SEX", {0x95}, {{0, 0x1280}}, 0, {{0, 0xFF80}}, S},
      {"LOB", {0x9E}, {{0, 0x1280}}, 0, {{0, 0x0080}}, S},
      {"HIB", {0xC0}, {{0, 0x8012}}, 0, {{0, 0x0080}}, S},
      {"SWAP", {0x4D}, {{0, 0x1234}}, 0, {{0, 0x3412}}, 0},
      {"NOT", {0x4F}, {{0, 0}}, 0, {{0, 0xFFFF}}, S},
      {"AND #3", {0x3E, 0x73}, {{0, 0x00FF}}, 0, {{0, 3}}, 0},
      {"BIC R1", {0x3D, 0x71}, {{0, 0x00FF}, {1, 0x000F}}, 0, {{0, 0x00F0}}, 0},
      {"OR R1", {0xC1}, {{0, 0x8000}, {1, 1}}, 0, {{0, 0x8001}}, S},
      {"XOR #5", {0x3F, 0xC5}, {{0, 5}}, 0, {{0, 0}}, Z},
      {"MOVES sets OV from bit 7", {0x22, 0xB1}, {{1, 0x0080}}, 0, {{2, 0x0080}}, V},
      {"INC R5", {0xD5}, {{5, 0xFFFF}}, 0, {{5, 0}}, Z},
      {"DEC R5", {0xE5}, {{5, 0}}, 0, {{5, 0xFFFF}}, S},
      {"IBT keeps the flags", {0xA3, 0x80}, {}, Z | C, {{3, 0xFF80}}, Z | C},
      {"LINK #4", {0x94}, {}, 0, {{11, 0x8001 + 4}}, 0},
  };
  for (const Case& c : cases) {
    GsuRig g;
    std::vector<uint8_t> code = c.code;
    code.insert(code.end(), {0x00, 0x01});
    g.put(0, 0x8000, code);
    for (const auto& [n, v] : c.in) g.s->r[n] = v;
    // The whole status word is replaced, so this has to come before the start. Afterwards it would
    // wipe the GO bit that the start has just set.
    g.s->sfr = c.flags_in;
    g.start(0x8000);
    ASSERT_GE(g.run(), 0) << c.name;
    for (const auto& [n, v] : c.out) EXPECT_EQ(g.s->r[n], v) << c.name << " R" << n;
    EXPECT_EQ(g.s->sfr & (Z | C | S | V), c.flags) << c.name;
  }
}

TEST(SuperFxArithmetic, MultipliesTakeExtraTimeUnlessFast) {
  struct Case {
    const char* name;
    std::vector<uint8_t> code;
    uint8_t op, cfgr, clsr;
    int64_t extra;
  } cases[] = {
      {"FMULT", {0x9F}, 0x9F, 0x00, 0, 14}, {"FMULT fast", {0x9F}, 0x9F, 0x20, 0, 6},
      {"LMULT", {0x3D, 0x9F}, 0x9F, 0x00, 1, 7}, {"LMULT fast", {0x3D, 0x9F}, 0x9F, 0x20, 1, 3},
      {"MULT", {0x81}, 0x81, 0x00, 1, 1},         {"MULT fast", {0x81}, 0x81, 0x20, 1, 0},
  };
  for (const Case& c : cases) {
    GsuRig g;
    // The leading NOPs and the direct CBR setting below let the first fetch fill the cache line,
    // so the multiply itself is measured with a cached fetch and no line fill in its step.
    std::vector<uint8_t> code = {0x01, 0x01};
    code.insert(code.end(), c.code.begin(), c.code.end());
    code.insert(code.end(), {0x00, 0x01});
    g.put(0, 0x8000, code);
    g.s->cbr = 0x8000;
    superfx_cpu_write_io(g.s, 0x3037, c.cfgr);
    superfx_cpu_write_io(g.s, 0x3039, c.clsr);
    g.start(0x8000);
    ASSERT_TRUE(g.run_until_next(c.op)) << c.name;
    // One step pays for the next fetch as well as the multiply. Taking off one cached fetch leaves
    // the extra time: FMULT costs 7 GSU clocks, which is 14 at 2 master clocks each, and in fast
    // mode 3, which is 6.
    const int64_t gsu_clock = c.clsr ? 1 : 2;
    EXPECT_EQ(g.step_cost() - gsu_clock, c.extra) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Memory

TEST(SuperFxMemory, RomBufferFeedsGetInstructionsAfterItsDelay) {
  GsuRig g;
  g.put(1, 0x8010, {0x81, 0x7F});
  GsuAsm code(0x8000);
  // CACHE keeps the steps at 2 clocks, so GETB arrives while the 6-clock ROM read started by IWT
  // R14 is still pending and has to wait for it. ROMB sets the data bank to 1, where the two test
  // bytes lie.
  code.cache().ibt(0, 1).romb();
  code.iwt(14, 0x8010);
  code.to(1).getb();
  // INC R14 starts a new ROM read too, of $7F at $8011. GETBH and GETBL each replace one half of
  // the source, so $1234 becomes $7F34 and $127F.
  code.inc(14).with(2).getbs();
  code.iwt(3, 0x1234).with(3).getbh();
  code.iwt(4, 0x1234).with(4).getbl();
  code.getc();
  code.stop().nop();
  g.load(code);
  g.start(0x8000);
  ASSERT_TRUE(g.run_until_next(0xEF));
  EXPECT_TRUE(g.s->sfr & kSfrR) << "the buffer still loads";
  g.run();
  EXPECT_EQ(g.s->rombr, 1);
  EXPECT_EQ(g.s->r[1], 0x0081);
  EXPECT_EQ(g.s->r[2], 0x007F);
  EXPECT_EQ(g.s->r[3], 0x7F34);
  EXPECT_EQ(g.s->r[4], 0x127F);
  EXPECT_EQ(g.s->colr, 0x7F);
  EXPECT_FALSE(g.s->sfr & kSfrR);

  // GETBS sign-extends; superfx_set_reg(14) starts the buffer as the S-CPU does.
  GsuRig h;
  h.put(0, 0x9000, {0x80});
  h.load(GsuAsm(0x8000).getbs().stop().nop());
  superfx_set_reg(h.s, 14, 0x9000);
  // No written mark is left for R14 and the countdown already stands at 6, so the ROM read is
  // under way before the first step.
  EXPECT_EQ(h.s->written[14], 0);
  EXPECT_EQ(h.s->rom_buffer_countdown, 6u);
  h.start(0x8000);
  h.run();
  EXPECT_EQ(superfx_reg(h.s, 0), 0xFF80);
}

TEST(SuperFxMemory, StoresGoThroughTheRamBufferAndLoadsWaitForIt) {
  // RAM is 128 KB so that RAMB can select a second bank, whose offset 0 is index $10000 in the
  // array.
  GsuRig g(0x20000, 0x20000);
  GsuAsm code(0x8000);
  code.iwt(1, 0x0101).iwt(0, 0xBEEF).stw(1).nop();
  code.to(2).ldw(1);
  // SM takes a full address and SMS a short one that counts words, so $20 there means byte address
  // $40. With RAMBR at 1 the two stores land at $10020 and $10040.
  code.iwt(0, 1).ramb().iwt(0, 0x4455).sm(0, 0x0020).iwt(0, 0x6677).sms(0, 0x20);
  code.lm(5, 0x0020).lms(6, 0x20);
  code.stop().nop();
  g.load(code);
  g.start(0x8000);
  ASSERT_TRUE(g.run_until_next(0x31));
  superfx_run_one(g.s);  // STW (R1): low byte landed, high byte pending
  EXPECT_EQ(g.ram[0x0101], 0xEF);
  EXPECT_EQ(g.ram[0x0100], 0x00);
  // The peek sees the byte that still waits in the RAM buffer, while the array below it still
  // holds 0.
  EXPECT_EQ(superfx_ram_peek(g.s, 0x0100), 0xBE) << "the word's high byte goes to address XOR 1";
  EXPECT_EQ(g.s->ram_address, 0x0101);
  g.run();
  EXPECT_EQ(g.ram[0x0100], 0xBE);
  EXPECT_EQ(g.s->r[2], 0xBEEF) << "low byte at the address, high byte at address XOR 1";
  EXPECT_EQ(g.s->rambr, 1);
  EXPECT_EQ(g.s->r[5], 0x4455);
  EXPECT_EQ(g.s->r[6], 0x6677);
  EXPECT_EQ(g.ram[0x10020], 0x55);
  EXPECT_EQ(g.ram[0x10021], 0x44);
  EXPECT_EQ(g.ram[0x10040], 0x77);
  EXPECT_EQ(g.ram[0x0020], 0);
  // The peek goes through the current RAM bank, so address $0020 gives the $55 at $10020 and not
  // the 0 in bank 0.
  EXPECT_EQ(superfx_ram_peek(g.s, 0x0020), 0x55);
}

TEST(SuperFxMemory, OddAndAbsentMemoriesStayInside) {
  // A size that is not a power of two wraps by modulo.
  GsuRig odd(3000, 3000);
  for (int i = 0; i < 3000; ++i) odd.rom[size_t(i)] = uint8_t(i);
  EXPECT_EQ(superfx_cpu_read_rom(odd.s, 3005), 5);
  superfx_cpu_write_ram(odd.s, 3001, 0x42);
  EXPECT_EQ(odd.ram[1], 0x42);
  EXPECT_EQ(superfx_cpu_read_ram(odd.s, 6001, 0), 0x42);
  odd.rom[0] = 0xF0;  // IWT R0, $FFFF ; STW (R0) ; STOP
  odd.rom[1] = 0xFF;
  odd.rom[2] = 0xFF;
  odd.rom[3] = 0x30;
  odd.rom[4] = 0x00;
  odd.start(0x0000);
  // The store to $FFFF wraps to 65535 - 21 * 3000 = 2535, and its high byte, at $FFFE, to 2534.
  // The step and the sync that follow run on a halted GSU.
  EXPECT_GE(odd.run(), 0);
  superfx_run_one(odd.s);
  superfx_sync(odd.s, 100);

  // Absent memories read 0 and drop writes; the GSU meets STOP at once.
  SuperFx* none = superfx_create(nullptr, 0x8000, nullptr, 0x8000);
  ASSERT_TRUE(none);
  EXPECT_EQ(superfx_cpu_read_rom(none, 0x1234), 0);
  superfx_cpu_write_ram(none, 5, 1);
  EXPECT_EQ(superfx_cpu_read_ram(none, 5, 0), 0);
  superfx_cpu_write_io(none, 0x301F, 0x80);
  superfx_sync(none, 1000);
  EXPECT_FALSE(superfx_is_running(none));
  EXPECT_EQ(superfx_ram_peek(none, 5), 0);
  superfx_destroy(none);
  superfx_destroy(nullptr);
  superfx_reset(nullptr);
  superfx_sync(nullptr, 5);
}

// ---------------------------------------------------------------------------
// Plotting

TEST(SuperFxPlot, PixelAddressesForEachHeightDepthAndSpriteLayout) {
  // The address is $700000 + SCBR * 1024 + tile * bytes per tile + (y & 7) * 2. For the first
  // case, column 1 and row 1 give tile 16 + 1 = 17, and $800 + 17 * 16 + 4 = $914. Taller screens
  // have 20 or 24 tiles per column, hence 21 and 25.
  struct Case {
    uint8_t scmr, por, x, y;
    uint32_t address;
  } cases[] = {
      {0x00, 0x00, 9, 10, 0x700914},    // 128 lines, 2 bpp: tile 17
      {0x01, 0x00, 9, 10, 0x700A24},    // 4 bpp
      {0x03, 0x00, 9, 10, 0x700C44},    // 8 bpp
      {0x05, 0x00, 9, 10, 0x700AA4},    // 160 lines: tile 21
      {0x21, 0x00, 9, 10, 0x700B24},    // 192 lines: tile 25
      {0x01, 0x10, 200, 150, 0x706D2C}, // sprite layout: tile 809
      {0x25, 0x00, 200, 150, 0x706D2C}, // both height bits also pick it
      {0x00, 0x10, 200, 150, 0x703A9C},
      {0x03, 0x10, 200, 150, 0x70D24C},
  };
  GsuRig g;
  g.s->scbr = 2;
  // The sprite layout splits the screen into four blocks of 128 by 128 pixels. For (200, 150) that
  // is 512 for the lower half, 256 for the right half, 2 * 16 for the row and 9 for the column, so
  // 809.
  for (const Case& c : cases) {
    g.s->scmr = c.scmr;
    g.s->por = c.por;
    EXPECT_EQ(superfx_pixel_address(g.s, c.x, c.y), c.address) << int(c.scmr) << " " << int(c.por);
  }
}

TEST(SuperFxPlot, FullSegmentsWriteWithoutReadingPartialOnesMerge) {
  // Eight or four pixels of colour 5 at row 0 over planes holding $FF, then
  // RPIX, which flushes both cache entries first.
  struct Case {
    int pixels;
    uint8_t planes[4];
  } cases[] = {{8, {0xFF, 0x00, 0xFF, 0x00}}, {4, {0xFF, 0x0F, 0xFF, 0x0F}}};
  int64_t rpix_cost[2];
  for (int k = 0; k < 2; ++k) {
    const Case& c = cases[k];
    GsuRig g;
    // Indexes 0, 1, 16 and 17 hold the four bit planes of row 0 in tile 0. Colour 5 is binary
    // 0101, so planes 0 and 2 become ones and planes 1 and 3 zeros. Four pixels touch just the
    // left half, which turns $FF into $0F in the cleared planes.
    for (uint32_t a : {0u, 1u, 16u, 17u}) g.ram[a] = 0xFF;
    GsuAsm code(0x8000);
    code.cache().ibt(0, 5).color();
    for (int i = 0; i < c.pixels; ++i) code.plot();
    code.rpix().stop().nop();
    g.load(code);
    superfx_cpu_write_io(g.s, 0x303A, 0x01);  // 4 bpp, 128 lines
    g.start(0x8000);
    ASSERT_TRUE(g.run_until_next(0x3D));
    for (uint32_t a : {0u, 1u, 16u, 17u}) EXPECT_EQ(g.ram[a], 0xFF) << "nothing written before the flush";
    superfx_run_one(g.s);  // ALT1
    // RPIX needs ALT1, so the prefix is stepped first and this step covers RPIX alone, with the
    // flush it forces. Both cases do the same work apart from the merge reads, which makes the
    // difference of the two costs exactly those reads.
    rpix_cost[k] = g.step_cost();
    g.run();
    EXPECT_EQ(g.ram[0], c.planes[0]);
    EXPECT_EQ(g.ram[1], c.planes[1]);
    EXPECT_EQ(g.ram[16], c.planes[2]);
    EXPECT_EQ(g.ram[17], c.planes[3]);
  }
  EXPECT_EQ(rpix_cost[1] - rpix_cost[0], 4 * 6) << "a partial segment reads each of its 4 plane bytes";
}

TEST(SuperFxPlot, TransparencyDitherAndColourFilter) {
  // R2 is 0, so x alone decides the dither parity. A transparent pixel leaves the planes as they
  // were, so the read returns all ones: $0F at 4 bpp and $FF at 8 bpp. With dither, colour $3C
  // gives $C at x 2 and $3 at x 3.
  struct Case {
    const char* name;
    uint8_t scmr, por, colr, x;
    uint8_t pixel;  // read back with RPIX; the planes start all ones
  } cases[] = {
      {"4 bpp, $F0 is transparent", 0x01, 0x00, 0xF0, 0, 0x0F},
      {"8 bpp, $F0 is drawn", 0x03, 0x00, 0xF0, 0, 0xF0},
      {"8 bpp with frozen high nibble tests the low one", 0x03, 0x08, 0xF0, 0, 0xFF},
      {"colour 0 drawn with POR bit 0", 0x01, 0x01, 0xF0, 0, 0x00},
      {"dither, even x ^ y: low nibble", 0x01, 0x02, 0x3C, 2, 0x0C},
      {"dither, odd x ^ y: high nibble", 0x01, 0x02, 0x3C, 3, 0x03},
      {"2 bpp keeps the low bits", 0x00, 0x00, 0x06, 1, 0x02},
  };
  for (const Case& c : cases) {
    GsuRig g;
    for (uint32_t a = 0; a < 64; ++a) g.ram[a] = 0xFF;
    GsuAsm code(0x8000);
    // PLOT moves R1 on by one, so DEC R1 brings it back for RPIX to read the pixel just drawn.
    code.ibt(1, c.x).plot().dec(1).rpix().stop().nop();
    g.load(code);
    g.s->scmr = c.scmr;
    g.s->por = c.por;
    g.s->colr = c.colr;
    g.start(0x8000);
    g.run();
    EXPECT_EQ(g.s->r[0], c.pixel) << c.name;
  }

  // COLOR and GETC take the colour through the POR filter.
  struct Filter {
    uint8_t por, colr, value, result;
  } filters[] = {{0x00, 0x12, 0xAB, 0xAB}, {0x04, 0x12, 0xAB, 0x1A}, {0x08, 0x12, 0xAB, 0x1B}, {0x0C, 0x12, 0xAB, 0x1A}};
  for (const Filter& f : filters) {
    GsuRig g;
    g.load(GsuAsm(0x8000).color().stop().nop());
    g.s->por = f.por;
    g.s->colr = f.colr;
    g.s->r[0] = f.value;
    g.start(0x8000);
    g.run();
    EXPECT_EQ(g.s->colr, f.result) << int(f.por);
  }
  GsuRig g;
  g.load(GsuAsm(0x8000).ibt(0, 0x7F).cmode().stop().nop());
  g.start(0x8000);
  g.run();
  // CMODE keeps the low five bits, so $7F becomes $1F.
  EXPECT_EQ(g.s->por, 0x1F);
}

TEST(SuperFxPlot, RpixFlushesBothEntriesAndReadsThePixel) {
  GsuRig g;
  GsuAsm code(0x8000);
  code.ibt(0, 3).color();
  for (int i = 0; i < 7; ++i) code.plot();  // x 0-6: the secondary entry once x 8 comes
  // R1 stands at 7 after seven plots, and INC skips that pixel. The first segment is thus never
  // full and waits as a partial one while x 8 opens a new segment.
  code.inc(1).plot();
  code.ibt(1, 8).to(6).rpix().stop().nop();
  g.load(code);
  g.s->scmr = 0x00;  // 2 bpp
  g.start(0x8000);
  ASSERT_TRUE(g.run_until_next(0x3D));
  EXPECT_EQ(g.ram[0], 0) << "both entries still in the cache";
  EXPECT_EQ(g.ram[256], 0);
  g.run();
  // Pixels 0-6 set the top seven bits and x 7 stays clear, so both planes read $FE. Tile 16 starts
  // at 16 * 16 = 256, where the single pixel at x 8 is bit 7.
  EXPECT_EQ(g.ram[0], 0xFE);
  EXPECT_EQ(g.ram[1], 0xFE);
  EXPECT_EQ(g.ram[256], 0x80) << "x 8 is the first pixel of tile 16";
  EXPECT_EQ(g.ram[257], 0x80);
  EXPECT_EQ(g.s->r[6], 3);
  EXPECT_EQ(g.s->sfr & (kSfrZ | kSfrS), 0);
}

// ---------------------------------------------------------------------------
// Stepping loop

// A sync without hooks runs the GSU in one loop that keeps its hot state out
// of the chip; with a hook installed the chip takes one step at a time, each
// written back in full. Random programs rich in prefixes, branches, LJMP,
// CACHE, plots, ROM-buffer reads and buffered stores, synced at random (often
// odd) clock counts with S-CPU writes in between, must leave both chips alike
// after every sync.
TEST(SuperFxStepping, TheRunLoopMatchesOneStepAtATime) {
  static const uint8_t kCommon[] = {0x3D, 0x3E, 0x3F, 0xDF, 0xEF, 0x4C, 0x4C, 0x30, 0x31, 0x40, 0x41, 0x90,
                                    0xA1, 0xF1, 0x1E, 0x2E, 0xBE, 0x9F, 0x80, 0x4E, 0xDE, 0xEE, 0x01, 0x02,
                                    0x05, 0x08, 0x3C, 0x98, 0x9D, 0xE0, 0x51, 0x62, 0xFE, 0x4D};
  // The fixed seed gives the same programs on each run, so a failing program and sync number can
  // be reproduced.
  std::mt19937 rng(30);
  auto inert = [](SuperFx*, uint32_t, void*) {};
  for (int program = 0; program < 400; ++program) {
    SCOPED_TRACE(program);
    std::vector<uint8_t> rom(0x4000), ram(0x2000);
    for (uint8_t& b : rom) {
      b = (rng() % 4) ? kCommon[rng() % sizeof(kCommon)] : uint8_t(rng());
      if (b == 0 && (rng() % 4)) b = 0x01;  // fewer STOPs
    }
    for (uint8_t& b : ram) b = uint8_t(rng());
    // Each chip needs its own copy, since stores and plots change the RAM and the two RAMs are
    // compared after the syncs.
    std::vector<uint8_t> rom_b = rom, ram_b = ram;
    SuperFx* a = superfx_create(rom.data(), uint32_t(rom.size()), ram.data(), uint32_t(ram.size()));
    SuperFx* b = superfx_create(rom_b.data(), uint32_t(rom_b.size()), ram_b.data(), uint32_t(ram_b.size()));
    // The hook does nothing when called. It is there because having a hook installed makes this
    // chip run one step at a time.
    ASSERT_TRUE(superfx_set_pc_hook(b, 0x7FFFFF, inert, nullptr));
    auto write = [&](uint16_t address, uint8_t value) {
      superfx_cpu_write_io(a, address, value);
      superfx_cpu_write_io(b, address, value);
    };
    // The loop ends at $301D, the high byte of R14. Going on to $301F would start the GSU before
    // its mode registers are set.
    for (uint16_t r = 0; r < 30; ++r) write(uint16_t(0x3000 + r), uint8_t(rng()));
    write(0x3034, uint8_t(rng() & 7));
    write(0x3037, uint8_t(rng()));
    write(0x3038, uint8_t(rng()));
    write(0x3039, uint8_t(rng()));
    write(0x303A, uint8_t(rng()));
    a->por = b->por = uint8_t(rng() & 0x1F);
    if (rng() & 1)
      for (uint16_t i = 0; i < 32; ++i) write(uint16_t(0x3100 + i), uint8_t(rng()));
    // The mask leaves out GO (bit $20), so this sets random flags without starting anything. The
    // R15 writes after it start the job, with bit 7 of the high byte forced so that it begins at
    // $8000 or above.
    write(0x3030, uint8_t(rng() & 0x1E));
    write(0x301E, uint8_t(rng()));
    write(0x301F, uint8_t(0x80 | rng()));
    uint64_t clock = 0;
    for (int sync = 0; sync < 40; ++sync) {
      // Three syncs in four are 1 to 60 clocks long, which often stops the loop between closely
      // spaced events, and the rest run up to 3000 clocks.
      clock += 1 + rng() % ((rng() % 4) ? 60 : 3000);
      superfx_sync(a, clock);
      superfx_sync(b, clock);
      ASSERT_EQ(save_chunk(a), save_chunk(b)) << "sync " << sync;
      ASSERT_EQ(ram, ram_b) << "sync " << sync;
      ASSERT_EQ(a->instructions, b->instructions);
      ASSERT_EQ(a->fetch_address, b->fetch_address);  // where hooks would be looked up
      // Reading $3031 clears a pending interrupt, so both chips must be read once here to stay
      // alike.
      ASSERT_EQ(superfx_cpu_read_io(a, 0x3031), superfx_cpu_read_io(b, 0x3031));
      if (rng() % 10 == 0) write(0x301C, uint8_t(rng()));  // R14: a ROM-buffer read
      if (rng() % 15 == 0) write(0x301F, uint8_t(rng()));  // a new job
    }
    superfx_destroy(a);
    superfx_destroy(b);
  }
}

// ---------------------------------------------------------------------------
// Snapshot chunk

TEST(SuperFxChunk, Is696BytesAndALoadedChipRunsOnAlike) {
  GsuRig a, b;
  GsuAsm code(0x8000);
  code.cache().iwt(1, 0x0100).ibt(12, 50).iwt(13, "loop");
  code.label("loop").inc(0).stw(1).inc(1).plot().loop().nop().stop().nop();
  a.load(code);
  b.load(code);
  a.s->scmr = 0x01;
  a.s->colr = 7;
  a.start(0x8000);
  // Forty steps stop the GSU inside its loop, where buffered stores, cached opcodes and plotted
  // pixels can be in progress. A halted chip would test far less of the chunk.
  for (int i = 0; i < 40; ++i) superfx_run_one(a.s);
  a.s->position = 123456789;
  std::vector<uint8_t> chunk = save_chunk(a.s);
  ASSERT_EQ(chunk.size(), 696u);
  EXPECT_EQ(chunk[68], a.s->rambr);
  uint64_t position;
  memcpy(&position, &chunk[672], 8);
  EXPECT_EQ(position, 123456789u);

  // The chunk does not contain the RAM, so the second rig needs a copy before both can run on to
  // the same end.
  std::copy(a.ram.begin(), a.ram.end(), b.ram.begin());
  // A leftover redirect is planted to show that loading clears it. The fetch address is worked out
  // anew from R15, one byte back, because R15 points past the opcode in the pipeline.
  b.s->redirect = 1;
  ASSERT_TRUE(load_chunk(b.s, chunk));
  EXPECT_EQ(save_chunk(b.s), chunk);
  EXPECT_EQ(b.s->fetch_address, uint32_t(a.s->r[15] - 1));
  EXPECT_EQ(b.s->redirect, 0);
  a.run();
  b.run();
  EXPECT_EQ(save_chunk(b.s), save_chunk(a.s));
  EXPECT_EQ(b.ram, a.ram);
}

TEST(SuperFxChunk, BadChunksAreRefusedWithTheChipUnchanged) {
  GsuRig g;
  g.load(GsuAsm(0x8000).inc(1).inc(1).stop().nop());
  g.start(0x8000);
  superfx_run_one(g.s);
  const std::vector<uint8_t> good = save_chunk(g.s);
  // Each pair puts an out-of-range value at one offset. R0 is altered in the same chunk, so a
  // loader that copied fields before checking all of them would be caught by the comparison with
  // the old state.
  const std::pair<size_t, uint8_t> bad[] = {{68, 2}, {88, 7}, {96, 7}, {84, 16}, {85, 0xFF}};
  for (const auto& [offset, value] : bad) {
    std::vector<uint8_t> chunk = good;
    chunk[offset] = value;
    chunk[0] = 0x99;  // R0 would change too
    EXPECT_FALSE(load_chunk(g.s, chunk)) << offset;
    EXPECT_EQ(save_chunk(g.s), good) << offset;
  }
  // The snapshot loader's dry run moves no bytes: bad ones are still seen,
  // good ones change nothing.
  auto dry_run = [&](std::vector<uint8_t> bytes) {
    RtlStateStream s = rtl_memory_stream(bytes.data(), bytes.size(), false);
    // The replaced callback moves the position without copying, so the loader's buffers get no
    // data through it.
    s.fn = [](RtlStateStream* stream, void*, size_t length) { stream->position += length; };
    superfx_saveload(g.s, &s);
    return !s.failed;
  };
  std::vector<uint8_t> other = good;
  other[0] = 0x99;
  // The redirect flag and the fetch address are things a real load changes, as the test above
  // shows. Setting and recording them here proves that a dry run leaves them alone even when the
  // chunk is good.
  g.s->redirect = 1;
  const uint32_t fetch = g.s->fetch_address;
  EXPECT_TRUE(dry_run(other));
  EXPECT_EQ(save_chunk(g.s), good);
  EXPECT_EQ(g.s->redirect, 1);
  EXPECT_EQ(g.s->fetch_address, fetch);
  other[68] = 2;
  EXPECT_FALSE(dry_run(other));
  // A short stream fails without a change.
  EXPECT_FALSE(load_chunk(g.s, std::vector<uint8_t>(good.begin(), good.begin() + 100)));
  EXPECT_EQ(save_chunk(g.s), good);
  EXPECT_EQ(superfx_saveload(nullptr, nullptr), 0);
}

TEST(SuperFxChunk, ResetKeepsMemoriesHooksAndEnhancementsOnly) {
  GsuRig g;
  ASSERT_TRUE(superfx_set_pc_hook(g.s, 0x8000, [](SuperFx*, uint32_t, void*) {}, nullptr));
  g.load(GsuAsm(0x8000).inc(1).stop().nop());
  g.start(0x8000);
  g.run();
  g.s->enhancement_mode = 1;
  g.s->ws.extra = 40;
  g.s->ws.trigger_pc = 0x8000;
  // Of the ws fields set above, the width setting survives and trigger_pc is cleared, since the
  // latter belongs to the running program.
  superfx_reset(g.s);
  EXPECT_EQ(g.s->r[1], 0);
  EXPECT_EQ(g.s->sfr, 0);
  EXPECT_EQ(g.s->irq_line, 0);
  EXPECT_EQ(g.s->vcr, 4);
  EXPECT_EQ(g.s->pipeline, 0x01);
  EXPECT_EQ(g.s->pixel_cache[0].offset, 0xFFFF);
  EXPECT_EQ(g.s->pixel_cache[1].offset, 0xFFFF);
  // No GSU address has this value, as hook addresses are 24 bits wide, so a hook cannot match
  // before the first fetch.
  EXPECT_EQ(g.s->fetch_address, 0xFFFFFFFFu);
  EXPECT_EQ(g.s->position, 0u);
  EXPECT_EQ(g.s->hook_count, 1);
  EXPECT_EQ(g.s->enhancement_mode, 1u);
  EXPECT_EQ(g.s->ws.extra, 40);
  EXPECT_EQ(g.s->ws.trigger_pc, 0);
  EXPECT_EQ(g.s->rom, g.rom.data());
  // Moves the position without granting budget, so the time up to 777 is not handed to the GSU as
  // work to catch up on.
  superfx_set_master_clock(g.s, 777);
  EXPECT_EQ(g.s->position, 777u);
  EXPECT_EQ(g.s->budget, 0);
}

// Through the machine snapshot: the chunk follows the battery RAM, a loaded
// snapshot puts the GSU back mid-job, and a bad chunk leaves the machine as it was.
TEST(SuperFxChunk, MachineSnapshotsCarryTheGsuAndRefuseABadChunk) {
  GsuAsm gsu(0x9000);
  gsu.cache().iwt(1, 0x0100).label("spin").inc(0).stw(1).inc(1).bra("spin").nop();
  Asm spin(0x008000);
  spin.label("spin").bra("spin");
  const std::vector<uint8_t> image = RomBuilder(RomMap::kLoRom, 0x20000)
                                         .title("SFX SNAPSHOT")
                                         .chipset(0x13)
                                         .reset(0x8000)
                                         .code(spin)
                                         .put(0x009000, gsu.assemble())
                                         .build();
  testing::internal::CaptureStdout();
  BootedMachine m(image);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(m.snes);
  Cart* cart = m.cart();
  ASSERT_TRUE(cart->superfx);
  SuperFx* s = cart->superfx;
  cart_write(cart, 0x00, 0x301E, 0x00);
  cart_write(cart, 0x00, 0x301F, 0x90);
  // 3000 clocks leave the GSU in the middle of its endless loop, so the snapshot is taken with a
  // job in progress.
  cart_sync_coprocessors(cart, s->position + 3000);

  const std::vector<uint8_t> chunk = save_chunk(s);
  const std::vector<uint8_t> ram(cart->ram, cart->ram + cart->ram_size);
  // A call with no buffer returns the size needed, and the second call then fills a vector of that
  // size.
  std::vector<uint8_t> snapshot(RtlSaveSnapshotToMemory(nullptr, 0));
  ASSERT_FALSE(snapshot.empty());
  ASSERT_EQ(RtlSaveSnapshotToMemory(snapshot.data(), snapshot.size()), snapshot.size());
  // The chunk is found by its content because its place in the snapshot is not otherwise known
  // here. The GSU has not run since the chunk was saved, so the bytes are the same, and the offset
  // also serves to damage the snapshot further down.
  auto at = std::search(snapshot.begin(), snapshot.end(), chunk.begin(), chunk.end());
  ASSERT_NE(at, snapshot.end());
  const size_t offset = size_t(at - snapshot.begin());
  EXPECT_TRUE(std::equal(ram.begin(), ram.end(), snapshot.begin() + ptrdiff_t(offset - ram.size())))
      << "the chunk follows the battery RAM";

  cart_sync_coprocessors(cart, s->position + 3000);
  // Confirms that the GSU really moved on, since otherwise the restore below would prove nothing.
  ASSERT_NE(save_chunk(s), chunk);
  ASSERT_TRUE(RtlLoadSnapshotFromMemory(snapshot.data(), snapshot.size()));
  EXPECT_EQ(save_chunk(s), chunk);
  EXPECT_TRUE(std::equal(ram.begin(), ram.end(), cart->ram));

  // The machine is run past the snapshot again before the bad load. A load that applied even part
  // of the snapshot would then differ from the running state saved here.
  cart_sync_coprocessors(cart, s->position + 3000);
  const std::vector<uint8_t> running = save_chunk(s);
  const std::vector<uint8_t> running_ram(cart->ram, cart->ram + cart->ram_size);
  std::vector<uint8_t> bad = snapshot;
  bad[offset + 68] = 2;  // RAMBR
  EXPECT_FALSE(RtlLoadSnapshotFromMemory(bad.data(), bad.size()));
  EXPECT_EQ(save_chunk(s), running);
  EXPECT_TRUE(std::equal(running_ram.begin(), running_ram.end(), cart->ram));
}
