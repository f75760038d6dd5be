// An interpreter object stepped directly over the bridge callbacks, with
// fixture code in work RAM: the cycle records must account for the whole cost
// of the instruction.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

#include "runtime/bridge/bridge_bus.h"
#include "runtime/dispatch/dispatch.h"
#include "runtime/state/guest_call.h"
#include "runtime/cpu/interp816.h"
#include "runtime/machine/snes.h"

namespace {

struct BridgeInterp : ::testing::Test {
  Interp816* interp = nullptr;
  void SetUp() override {
    memset(g_ram, 0, kWramSize);
    cpu_state_init(&g_cpu, g_ram);
    g_snes = snes_init(g_ram);
    ASSERT_NE(g_snes, nullptr);
    interp = interp816_init(&g_cpu, bridge_bus_read, bridge_bus_write);
    interp->read16 = bridge_bus_read_word;
    interp->write16 = bridge_bus_write_word;
    interp->idle = bridge_idle;
    interp->e = 0;
    interp->m = 0;
    interp->x = 0;
    interp->i = 1;
  }
  void TearDown() override {
    interp816_free(interp);
    snes_free(g_snes);
    g_snes = nullptr;
  }
  // Runs one instruction at $7E:0200 and returns its cost in master clocks.
  uint64_t step(std::initializer_list<uint8_t> code, unsigned* cycles) {
    memcpy(g_ram + 0x200, code.begin(), code.size());
    interp->PB = 0x7E;
    interp->PC = 0x0200;
    bridge_bus_timing_begin();
    s_interp_running = interp;
    *cycles = interp816_runOpcode(interp);
    s_interp_running = nullptr;
    bridge_bus_timing_end();
    unsigned c = *cycles ? *cycles : 1;
    return 6ull * (c > g_bridge.cleared.rb.bus_cycles ? c - g_bridge.cleared.rb.bus_cycles : 0) +
           g_bridge.cleared.rb.bus_master;
  }
};

TEST_F(BridgeInterp, FourBusCyclesAndTwoInternalCost44) {
  // LDA $10,X with a 16-bit accumulator and D low byte non-zero: opcode,
  // operand, two internal cycles, two data bytes from the low work-RAM mirror.
  interp->D = 0x0001;
  interp->X = 0;
  g_ram[0x11] = 0x34;
  g_ram[0x12] = 0x12;
  unsigned cycles = 0;
  EXPECT_EQ(step({0xB5, 0x10}, &cycles), 44u);
  EXPECT_EQ(cycles, 6u);
  EXPECT_EQ(interp->A, 0x1234);
  ASSERT_EQ(s_ncycles, 6u);
  EXPECT_EQ(s_cycles[5].end, 44);
  EXPECT_EQ(g_bridge.cleared.rb.bus_cycles, 4u);
  EXPECT_EQ(s_interp_idle_master, 12);
}

TEST_F(BridgeInterp, RegisterPairIsReadAtOneInstant) {
  // LDA $4218 (16-bit): three fetches at 8, then both bytes of the pair as one word access.
  interp->DB = 0x00;
  unsigned cycles = 0;
  const uint64_t epoch = g_bridge.cleared.volatile_read_epoch;
  uint64_t cost = step({0xAD, 0x18, 0x42}, &cycles);
  EXPECT_EQ(cycles, 5u);
  EXPECT_EQ(cost, 36u);
  EXPECT_EQ(s_ncycles, 5u);
  EXPECT_EQ(s_cycles[4].end, 36);
  EXPECT_EQ(s_access_speed_hi, 6);
  EXPECT_EQ(g_bridge.cleared.volatile_read_epoch - epoch, 1u);
}

}  // namespace
