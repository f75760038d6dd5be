// The bridge between S-CPU time and APU time: conversions far into a session,
// the re-anchoring window, guest-clock targets, catch-up accounting and the
// port observers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "audio/apu/apu.h"
#include "audio/apu/apu_bridge.h"
#include "audio/dsp/dsp.h"
#include "audio/audio_lock.h"
#include "runtime/frame/frame.h"
#include "runtime/machine/snes.h"
#include "runtime/state/guest_call.h"
#include "support/booted_machine.h"
#include "support/rom_builder.h"
#include "support/fresh_process.h"

namespace {

// The read target and write cycle by the stated formulas, in 128-bit arithmetic.
uint64_t exact_read(unsigned __int128 t) {
  const __int128 num = __int128(t) * 2050560 - 2 * __int128(21477272);
  if (num < 0) return 0;
  return uint64_t((num + 42954544 - 1) / 42954544 - 1);
}
uint64_t exact_write(unsigned __int128 t) {
  const __int128 num = __int128(t + 4) * 2050560 - 21477272;
  return num <= 0 ? 0 : uint64_t((num + 42954544 - 1) / 42954544);
}

struct Bridge : testing::Test {
  void SetUp() override {
    setenv("VARLUNE_REFRESH_AT_BEAM", "0", 1);  // no DRAM refresh stall in the access time
    machine = std::make_unique<BootedMachine>(RomBuilder().build());
    ASSERT_TRUE(machine->snes);
    apu = machine->snes->apu;
  }
  void TearDown() override { unsetenv("VARLUNE_REFRESH_AT_BEAM"); }

  // The apply cycle the write conversion gives a port write made now.
  uint64_t write_cycle_now() {
    RtlApuLock();
    rtl_apu_port_write_locked(0x2140, 0x11);
    RtlApuUnlock();
    const uint64_t at = apu->port_queue[(apu->queue_write - 1) & (kApuPortQueueSlots - 1)].cycle;
    apu_clearPortQueue(apu);
    return at;
  }

  std::unique_ptr<BootedMachine> machine;
  Apu* apu = nullptr;
};

TEST_F(Bridge, ConversionsHoldFarIntoASession) {
  ASSERT_TRUE(rtl_apu_master_clock());
  const uint64_t near_limit = (uint64_t(1) << 63) / 2050560;  // an unsplit product would overflow here
  for (uint64_t t : {uint64_t(1000000), uint64_t(21477272), near_limit - 7, near_limit, near_limit * 3 + 5,
                     uint64_t(1) << 62}) {
    SCOPED_TRACE(t);
    g_cpu.master_clock = t;
    const uint64_t r = exact_read(t), w = exact_write(t);
    apu->spc_cycles = r - 100;  // the APU just behind, inside the window
    EXPECT_EQ(rtl_apu_read_last(), r);
    EXPECT_EQ(write_cycle_now(), w);
  }
  g_cpu.master_clock = 0;
  apu->spc_cycles = 0;
  EXPECT_EQ(rtl_apu_read_last(), 0u) << "a negative target clamps to 0";
}

TEST_F(Bridge, TargetsOutsideTheWindowReanchor) {
  // Inside the window [-4,096, +4,194,304] around the APU the offset stays 0.
  g_cpu.master_clock = 1000000;
  apu->spc_cycles = 47736 + 4096;
  EXPECT_EQ(rtl_apu_read_last(), 47736u);
  const uint64_t t2 = 21477272ull * 10, c2 = exact_read(t2);
  g_cpu.master_clock = t2;
  apu->spc_cycles = c2 - 4194304;
  EXPECT_EQ(rtl_apu_read_last(), c2);

  // Just outside: the access is taken to happen now, and later accesses are
  // measured from the new offset.
  apu->spc_cycles = c2 - 4194305;
  const uint64_t n = apu->spc_cycles;
  EXPECT_EQ(rtl_apu_read_last(), n);
  g_cpu.master_clock = t2 + 21477272;
  EXPECT_EQ(rtl_apu_read_last(), n + 1025280);
  EXPECT_EQ(write_cycle_now(), n + 1025282) << "reads and writes share the offset";

  // A target 5,000 cycles behind the APU re-anchors too, and the sync runs
  // the APU neither back nor on.
  apu->spc_cycles = n + 1025280 + 5000;
  const uint64_t ahead = apu->spc_cycles;
  RtlApuLock();
  rtl_sync_apu_to_cpu_locked();
  RtlApuUnlock();
  EXPECT_EQ(apu->spc_cycles, ahead);
  EXPECT_EQ(apu->run_target, ahead);
  apu->spc_cycles = ahead + 4097;  // 4,097 behind: again
  EXPECT_EQ(rtl_apu_read_last(), ahead + 4097);
  apu->spc_cycles = ahead + 2 * 4097;  // and the frame boundary's sync re-anchors alike
  rtl_apu_frame_boundary(false);
  EXPECT_EQ(apu->spc_cycles, ahead + 2 * 4097);
}

TEST_F(Bridge, GuestClockTargetsStopAtTheFrameEnd) {
  RtlApuUseMasterClock(false, 0);
  snes_frame_counter = 7;
  rtl_apu_frame_start(5000000);
  const struct {
    uint64_t into_frame, guest;
  } cases[] = {{0, 7 * 17088}, {178684, 7 * 17088 + 8544}, {357367, 7 * 17088 + 17087}, {400000, 7 * 17088 + 17087}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.into_frame);
    g_cpu.master_clock = 5000000 + c.into_frame;
    RtlApuLock();
    rtl_apu_port_write_locked(0x2141, 0x22);
    RtlApuUnlock();
    EXPECT_EQ(apu->last_guest, c.guest) << "the guest time the write was scheduled at";
    apu_clearPortQueue(apu);
  }
  RtlApuUseMasterClock(true, 0);
}

TEST_F(Bridge, CatchUpTurnsCpuCyclesIntoSpcCycles) {
  GORVASH_IN_FRESH_PROCESS({
    setenv("VARLUNE_APU_TOUCH_CYCLES", "512", 1);  // scale 2
    RtlApuUseMasterClock(false, 0);
    rtl_apu_reset_pacing(g_cpu.master_clock);
    machine->snes->apu_catchup_debt = 0;
    g_apu_pace_cycles_estimate += 700;
    g_cpu.master_clock += 1234;
    rtl_accumulate_apu_catchup();
    EXPECT_DOUBLE_EQ(machine->snes->apu_catchup_debt, 400.0) << "700 CPU cycles x 2 x 2/7";
    EXPECT_EQ(g_apu_last_sync_cycles, g_apu_pace_cycles_estimate);
    EXPECT_EQ(g_apu_last_sync_master, g_cpu.master_clock);

    g_interp_apu_driving = 1;
    g_apu_pace_cycles_estimate += 700;
    rtl_accumulate_apu_catchup();
    EXPECT_DOUBLE_EQ(machine->snes->apu_catchup_debt, 400.0) << "nothing while the interpreter drives";
    g_interp_apu_driving = 0;

    // A port read in catch-up mode spends the whole cycles of the budget.
    const uint64_t before = apu->spc_cycles;
    RtlApuLock();
    rtl_sync_apu_to_cpu_locked();
    RtlApuUnlock();
    EXPECT_GE(apu->spc_cycles - before, 400u);
    EXPECT_LT(machine->snes->apu_catchup_debt, 1.0 + 1024 * 32);
    RtlApuUseMasterClock(true, 0);
    unsetenv("VARLUNE_APU_TOUCH_CYCLES");
  });
}

int g_log[16], g_log_count;
template <int Id, int Result>
int read_observer(uint16_t address, uint8_t* value) {
  g_log[g_log_count++] = Id;
  *value = uint8_t(*value + Id);
  return Result;
}
template <int Id, int Result>
int write_observer(uint16_t address, uint8_t value) {
  g_log[g_log_count++] = Id;
  return Result;
}

TEST_F(Bridge, ObserversChainAndAreBounded) {
  EXPECT_FALSE(RtlAddApuPortReadObserver(nullptr));
  EXPECT_TRUE(RtlAddApuPortReadObserver(read_observer<1, 0>));
  EXPECT_TRUE(RtlAddApuPortReadObserver(read_observer<1, 0>)) << "held once";
  EXPECT_TRUE(RtlAddApuPortReadObserver(read_observer<10, 1>));
  EXPECT_TRUE(RtlAddApuPortReadObserver(read_observer<100, 0>));
  g_log_count = 0;
  EXPECT_EQ(rtl_apu_port_observers_read(0x2140, 5), 5 + 1 + 10) << "the first non-zero result ends the chain";
  EXPECT_EQ(g_log_count, 2);
  RtlRemoveApuPortReadObserver(read_observer<10, 1>);
  g_log_count = 0;
  EXPECT_EQ(rtl_apu_port_observers_read(0x2140, 5), 5 + 1 + 100);
  EXPECT_EQ(g_log_count, 2) << "removal closed the gap";

  EXPECT_TRUE(RtlAddApuPortObserver(write_observer<1, 0>));
  EXPECT_TRUE(RtlAddApuPortObserver(write_observer<2, 1>));
  EXPECT_TRUE(RtlAddApuPortObserver(write_observer<3, 0>));
  g_log_count = 0;
  EXPECT_TRUE(rtl_apu_port_observers_filter(0x2141, 9));
  EXPECT_EQ(g_log_count, 3) << "every write observer runs";
  RtlRemoveApuPortObserver(write_observer<2, 1>);
  EXPECT_FALSE(rtl_apu_port_observers_filter(0x2141, 9));
  EXPECT_TRUE(RtlAddApuPortObserver(write_observer<4, 0>));
  EXPECT_TRUE(RtlAddApuPortObserver(write_observer<5, 0>));
  EXPECT_TRUE(RtlAddApuPortObserver(write_observer<6, 0>));
  EXPECT_TRUE(RtlAddApuPortObserver(write_observer<7, 0>));
  EXPECT_TRUE(RtlAddApuPortObserver(write_observer<8, 0>));
  EXPECT_TRUE(RtlAddApuPortObserver(write_observer<9, 0>));  // the eighth
  EXPECT_FALSE(RtlAddApuPortObserver(write_observer<10, 0>)) << "a ninth is refused";
  EXPECT_TRUE(RtlAddApuPortObserver(write_observer<9, 0>)) << "one already present still succeeds";

  // Inside a guest scope reads are not observed and every write is swallowed.
  struct Seen {
    uint8_t read;
    bool swallowed;
  } seen{};
  RtlRunFrame(0);  // marks this thread as the guest thread
  RtlGuestScopeRun(
      [](void* user) {
        auto* s = static_cast<Seen*>(user);
        s->read = rtl_apu_port_observers_read(0x2140, 5);
        s->swallowed = rtl_apu_port_observers_filter(0x2140, 5);
        return 0;
      },
      &seen, 1);
  EXPECT_EQ(seen.read, 5);
  EXPECT_TRUE(seen.swallowed);
  // Nothing of this test stays registered for the tests after it.
  for (RtlApuPortReadObserver r : {read_observer<1, 0>, read_observer<100, 0>}) RtlRemoveApuPortReadObserver(r);
  const RtlApuPortWriteObserver writes[] = {write_observer<1, 0>, write_observer<3, 0>, write_observer<4, 0>,
                                            write_observer<5, 0>, write_observer<6, 0>, write_observer<7, 0>,
                                            write_observer<8, 0>, write_observer<9, 0>};
  for (RtlApuPortWriteObserver w : writes) RtlRemoveApuPortObserver(w);
}

}  // namespace
