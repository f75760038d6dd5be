/*
 * Calls the bridge's bus callbacks directly, with no interpreter running, and checks the counters
 * and cycle records they leave behind. The fixture starts from zeroed work RAM, a fresh machine
 * with a tiny LoROM cartridge and reset bridge caches, so some tests can expect small absolute
 * counts. Accesses made between a timing begin and end are recorded in s_cycles; the lead and
 * DMA-edge queries are answered from the open instruction, the HDMA edge from s_last_insn, which
 * is filled in by hand. This state is global, so a test that swaps one of its pointers puts it
 * back before it ends.
 */
#include "runtime/bridge/bridge_bus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/rom_builder.h"
#include "runtime/machine/beam.h"
#include "runtime/bridge/bridge_hooks.h"
#include "runtime/bridge/bridge_sched.h"
#include "runtime/machine/cart.h"
#include "runtime/machine/cpu_bus.h"
#include "runtime/machine/cpu_regs.h"
#include "runtime/dispatch/dispatch.h"
#include "runtime/machine/dma.h"
#include "runtime/state/guest_call.h"
#include "runtime/cpu/interp816.h"
#include "runtime/machine/snes.h"

namespace {

// The cartridge holds PHA at $8000, LDA $1234 at $8001 and RTS at $8004. The edge and cycle-speed
// tests depend on these opcodes and addresses, so changing the program changes their expected
// numbers.
struct BridgeBus : ::testing::Test {
  void SetUp() override {
    memset(g_ram, 0, kWramSize);
    cpu_state_init(&g_cpu, g_ram);
    g_snes = snes_init(g_ram);
    ASSERT_NE(g_snes, nullptr);
    Asm code(0x008000);
    code.pha().lda(Am::Abs, 0x1234).rts();
    std::vector<uint8_t> rom = RomBuilder(RomMap::kLoRom).title("BRIDGE").reset(0x8000).code(code).build();
    ASSERT_TRUE(snes_loadRom(g_snes, rom.data(), uint32_t(rom.size())));
    // Epochs and cached values outlive the machine. Without this reset, WordRules could not expect
    // a count of exactly 1.
    interp_bridge_reset_dynamic_cache();
    bridge_bus_timing_end();
    // ReadClassification leaves this flag at 1, which would keep the next test's reads from
    // counting as live.
    s_idle_poll_now = 0;
  }
  void TearDown() override {
    snes_free(g_snes);
    g_snes = nullptr;
  }
};

TEST_F(BridgeBus, ReadClassification) {
  struct Case {
    uint32_t address;
    bool continuous;
    bool volatile_read;
  } cases[] = {
      {0x000123, true, false},   // low work-RAM mirror: can change under DMA, but plain memory
      {0x7E0123, false, false},  // work RAM proper
      {0x004212, true, true},    // status register
      {0x002140, true, true},    // APU port
      {0x004300, false, true},   // DMA register: not polled, but not memory either
      {0x008000, false, false},  // ROM
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    // The counters run on through the loop, so a case is judged by its difference from the values
    // taken here, not by totals.
    uint64_t cont = g_bridge.cleared.rb.continuous_read_epoch, live = g_bridge.cleared.idle_live_epoch;
    uint64_t vol = g_bridge.cleared.volatile_read_epoch;
    bridge_bus_read(&g_cpu, c.address);
    EXPECT_EQ(g_bridge.cleared.rb.continuous_read_epoch - cont, c.continuous ? 1u : 0u);
    EXPECT_EQ(g_bridge.cleared.idle_live_epoch - live, c.continuous ? 1u : 0u);
    EXPECT_EQ(g_bridge.cleared.volatile_read_epoch - vol, c.volatile_read ? 1u : 0u);
  }
  // At a registered idle-poll pc the read is continuous but not live.
  s_idle_poll_now = 1;
  // The same $4212 read raised the live count in the loop above; the flag alone makes the
  // difference.
  uint64_t live = g_bridge.cleared.idle_live_epoch;
  bridge_bus_read(&g_cpu, 0x004212);
  EXPECT_EQ(g_bridge.cleared.idle_live_epoch, live);
}

// Offset $2140 is an APU port in bank $80 but plain memory in bank $7E, so the first read leaves
// the 500 pending clocks alone. The write goes to $217F, the last mirror of the ports, to show
// that the whole $2140-$217F range flushes.
TEST_F(BridgeBus, ApuPortAccessFlushesFirst) {
  g_bridge.cleared.rb.apu_pending_master = 500;
  bridge_bus_read(&g_cpu, 0x7E2140);
  EXPECT_EQ(g_bridge.cleared.rb.apu_pending_master, 500u);
  bridge_bus_read(&g_cpu, 0x802140);
  EXPECT_EQ(g_bridge.cleared.rb.apu_pending_master, 0u);
  g_bridge.cleared.rb.apu_pending_master = 500;
  bridge_bus_write(&g_cpu, 0x00217F, 1);
  EXPECT_EQ(g_bridge.cleared.rb.apu_pending_master, 0u);
}

// Progress counts news, not reads. The pair of $4212 reads gives 1, the first read of $0123 gives
// 2, its change to the value 2 gives 3, and the last read finds nothing new.
TEST_F(BridgeBus, RepeatedStatusReadsAdvanceProgressAtMostOnce) {
  bridge_bus_read(&g_cpu, 0x004212);
  bridge_bus_read(&g_cpu, 0x004212);
  EXPECT_EQ(g_bridge.cleared.rb.continuous_read_epoch, 2u);
  EXPECT_EQ(g_bridge.cleared.rb.dynamic_progress_epoch, 1u);
  // A changed value is progress again.
  g_ram[0x0123] = 1;
  bridge_bus_read(&g_cpu, 0x000123);
  g_ram[0x0123] = 2;
  bridge_bus_read(&g_cpu, 0x000123);
  bridge_bus_read(&g_cpu, 0x000123);
  EXPECT_EQ(g_bridge.cleared.rb.dynamic_progress_epoch, 3u);
}

TEST_F(BridgeBus, WordRules) {
  uint16_t value = 0;
  // False means the pair was not taken as one word access. Refused here are work RAM, two
  // addresses that are not neighbours, and a pair that straddles $6000.
  EXPECT_FALSE(bridge_bus_read_word(&g_cpu, 0x7E1000, 0x7E1001, &value));
  EXPECT_FALSE(bridge_bus_read_word(&g_cpu, 0x004218, 0x004220, &value));
  EXPECT_FALSE(bridge_bus_read_word(&g_cpu, 0x005FFF, 0x006000, &value));
  uint64_t live = g_bridge.cleared.idle_live_epoch;
  // A joypad pair is continuous and volatile like a status byte, but it does not raise the live
  // count as the single $4212 read does.
  EXPECT_TRUE(bridge_bus_read_word(&g_cpu, 0x004016, 0x004017, &value));
  EXPECT_EQ(g_bridge.cleared.rb.continuous_read_epoch, 1u);  // once for the pair
  EXPECT_EQ(g_bridge.cleared.idle_live_epoch, live);
  EXPECT_EQ(g_bridge.cleared.volatile_read_epoch, 1u);

  EXPECT_FALSE(bridge_bus_write_word(&g_cpu, 0x002100, 0x002101, 0x1234, true));
  EXPECT_FALSE(bridge_bus_write_word(&g_cpu, 0x7E0000, 0x7E0001, 0x1234, false));
  EXPECT_FALSE(bridge_bus_write_word(&g_cpu, 0x402100, 0x402101, 0x1234, false));
  uint64_t writes = g_bridge.cleared.rb.write_epoch;
  // One word store is one write to the epoch, not two.
  EXPECT_TRUE(bridge_bus_write_word(&g_cpu, 0x002116, 0x002117, 0x1234, false));
  EXPECT_EQ(g_bridge.cleared.rb.write_epoch, writes + 1);
}

TEST_F(BridgeBus, AccessTimingAndLead) {
  EXPECT_EQ(interp_bridge_access_lead(0x4200, 20), 20);  // outside an instruction
  bridge_bus_timing_begin();
  bridge_bus_read(&g_cpu, 0x008000);   // opcode, 8
  bridge_bus_read(&g_cpu, 0x008001);   // operand, 8
  bridge_idle(&g_cpu);                 // 6
  bridge_bus_read(&g_cpu, 0x004212);   // 6
  EXPECT_EQ(interp_bridge_access_lead(0x4212, 20), 18);  // bus clocks before it + 2; internal cycles left out
  // $4213 is answered as the byte that would follow the access just made: 8 + 8 + 6 bus clocks,
  // plus 2, is 24. $4200 matches neither address, so the caller's default of 20 comes back.
  EXPECT_EQ(interp_bridge_access_lead(0x4213, 20), 24);
  EXPECT_EQ(interp_bridge_access_lead(0x4200, 20), 20);
  uint16_t value;
  ASSERT_TRUE(bridge_bus_read_word(&g_cpu, 0x004218, 0x004219, &value));
  // 22 bus clocks precede the low byte, giving 24, and 28 precede the high byte, giving 30.
  EXPECT_EQ(interp_bridge_access_lead(0x4218, -1), 24);
  EXPECT_EQ(interp_bridge_access_lead(0x4219, -1), 30);
  ASSERT_EQ(s_ncycles, 6u);
  // Unlike the leads, the end times include the internal cycle: it moves the total from 16 to 22.
  const uint16_t ends[] = {8, 16, 22, 28, 34, 40};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(s_cycles[i].end, ends[i]) << i;
  EXPECT_EQ(s_cycles[2].is_read, 0);
  // The internal cycle is recorded in s_cycles but is no bus access: 5 of the 6 cycles, and 40 - 6
  // = 34 clocks.
  EXPECT_EQ(g_bridge.cleared.rb.bus_cycles, 5u);
  EXPECT_EQ(g_bridge.cleared.rb.bus_master, 34u);
  bridge_bus_timing_end();
  EXPECT_EQ(interp_bridge_access_lead(0x4218, -1), -1);
}

TEST_F(BridgeBus, DmaEdgeFollowsTheTriggeringAccess) {
  Interp816 interp{};
  interp.PB = 0x00;
  interp.PC = 0x8000;  // next instruction: PHA, its second cycle is internal
  SnesDmaEdge edge{24, 6, 6};
  // With no instruction being timed there is no access to measure from, so the call refuses.
  EXPECT_FALSE(bridge_dma_edge(0x420B, &edge));
  s_interp_running = &interp;
  bridge_bus_timing_begin();
  bridge_bus_read(&g_cpu, 0x008010);
  bridge_bus_read(&g_cpu, 0x008011);
  bridge_bus_read(&g_cpu, 0x008012);
  bridge_idle(&g_cpu);
  bridge_bus_write(&g_cpu, 0x00420B, 1);
  ASSERT_TRUE(bridge_dma_edge(0x420B, &edge));
  // Three ROM reads of 8, the internal 6 and the register write of 6 make 36.
  EXPECT_EQ(edge.lead_a, 36);  // end of the write, internal cycle included
  EXPECT_EQ(edge.lead_b, 8);
  EXPECT_EQ(edge.period, 6);
  // The last access was to $420B, so asking about another register is refused.
  EXPECT_FALSE(bridge_dma_edge(0x420C, &edge));
  bridge_bus_timing_end();
  s_interp_running = nullptr;
}

TEST_F(BridgeBus, SecondCycleSpeed) {
  g_ram[0x0300] = 0x48;  // PHA
  EXPECT_EQ(bridge_second_cycle_speed(0x7E0300), 6u);
  EXPECT_EQ(bridge_second_cycle_speed(0x000300), 6u);
  g_ram[0x0300] = 0x60;  // RTS
  EXPECT_EQ(bridge_second_cycle_speed(0x800300), 6u);
  g_ram[0x0300] = 0xFB;  // XCE, column B
  EXPECT_EQ(bridge_second_cycle_speed(0x000300), 6u);
  // LDA absolute in ROM: the operand fetch.
  EXPECT_EQ(bridge_second_cycle_speed(0x808001), cpu_region_speed(0x808002));
  // The operand of an instruction at $80:FFFF comes from $80:0000, not from bank $81.
  EXPECT_EQ(bridge_second_cycle_speed(0x80FFFF), cpu_region_speed(0x800000));  // wraps in the bank
  Snes* machine = g_snes;
  g_snes = nullptr;
  // Without a machine the opcode is not looked at: $0300 still holds XCE, yet the speed of the
  // next byte is returned.
  EXPECT_EQ(bridge_second_cycle_speed(0x000300), cpu_region_speed(0x000301));
  g_snes = machine;
}

TEST_F(BridgeBus, IdleReplayRefusals) {
  Interp816 interp{};
  interp.i = 1;
  EXPECT_TRUE(bridge_idle_replay_allowed(&interp, 1));
  EXPECT_TRUE(bridge_idle_replay_allowed(&interp, 32));
  EXPECT_FALSE(bridge_idle_replay_allowed(&interp, 0));
  EXPECT_FALSE(bridge_idle_replay_allowed(&interp, 33));

  interp.i = 0;
  g_snes->h_irq_enabled = 1;
  EXPECT_FALSE(bridge_idle_replay_allowed(&interp, 4));
  interp.i = 1;  // masked: the timer IRQ cannot interrupt the loop
  EXPECT_TRUE(bridge_idle_replay_allowed(&interp, 4));
  g_snes->h_irq_enabled = 0;

  DmaChannel& ch = g_snes->dma->channels[5];
  ch.hdma_enabled = 1;
  ch.terminated = 0;
  // HDMA into $2180 can change the very work RAM the loop polls, so its passes cannot be replayed.
  // A terminated channel, or one aimed at $2118, cannot do that.
  ch.b_address = 0x80;  // work-RAM port
  EXPECT_FALSE(bridge_idle_replay_allowed(&interp, 4));
  ch.terminated = 1;
  EXPECT_TRUE(bridge_idle_replay_allowed(&interp, 4));
  ch.terminated = 0;
  ch.b_address = 0x18;
  EXPECT_TRUE(bridge_idle_replay_allowed(&interp, 4));

  Sa1* sa1 = g_snes->cart->sa1;
  g_snes->cart->sa1 = reinterpret_cast<Sa1*>(&interp);  // only its presence counts
  EXPECT_FALSE(bridge_idle_replay_allowed(&interp, 4));
  g_snes->cart->sa1 = sa1;

  Snes* machine = g_snes;
  g_snes = nullptr;
  EXPECT_FALSE(bridge_idle_replay_allowed(&interp, 4));
  g_snes = machine;
}

// The refresh switch is read once: set before the machine is built.
struct BridgeBusNoRefresh : BridgeBus {
  void SetUp() override {
    setenv("VARLUNE_REFRESH_AT_BEAM", "0", 1);
    BridgeBus::SetUp();
  }
};
struct BridgeBusRefresh : BridgeBus {
  void SetUp() override {
    setenv("VARLUNE_REFRESH_AT_BEAM", "1", 1);
    BridgeBus::SetUp();
  }
};

TEST_F(BridgeBusNoRefresh, HdmaEdge) {
  uint64_t at = 0;
  uint32_t period = 0;
  EXPECT_FALSE(bridge_hdma_edge(1013, &at, &period));  // no instruction recorded
  // A cycle is {end, length, is read}, so from clock 1000 the four end at 1008, 1016, 1022 and
  // 1030.
  s_last_insn = BridgeLastInsn{1, 1000, 0x008000, 4, {{8, 8, 1}, {16, 8, 1}, {22, 6, 0}, {30, 8, 0}}};
  EXPECT_FALSE(bridge_hdma_edge(1000, &at, &period));
  // The second read's data point (1012) is before the clock, its end (1016) is not.
  ASSERT_TRUE(bridge_hdma_edge(1013, &at, &period));
  // Clock 1013 falls in the second cycle, so the edge is the end of the third, 1000 + 22, and the
  // period is the length of the fourth.
  EXPECT_EQ(at, 1022u);
  EXPECT_EQ(period, 8u);
  // Inside the last cycle: the next instruction's fetch follows.
  ASSERT_TRUE(bridge_hdma_edge(1025, &at, &period));
  EXPECT_EQ(at, 1030u + cpu_region_speed(0x008000));
  EXPECT_EQ(period, bridge_second_cycle_speed(0x008000));
  EXPECT_FALSE(bridge_hdma_edge(1031, &at, &period));
}

TEST_F(BridgeBusRefresh, HdmaEdgeMovesPastTheRefresh) {
  ASSERT_TRUE(snes_refresh_at_beam());
  uint64_t start = 20000;
  uint64_t refresh = snes_next_refresh(g_snes, start - 1);
  start = refresh - 18;
  // Moving the start back by 18 must not let an earlier refresh in; the sums below need this one
  // to be the next.
  ASSERT_EQ(snes_next_refresh(g_snes, start - 1), refresh);
  s_last_insn = BridgeLastInsn{1, start, 0x008000, 3, {{8, 8, 1}, {16, 8, 1}, {24, 8, 1}}};
  uint64_t at = 0;
  uint32_t period = 0;
  // The third read's data point lies past the refresh start, so it moves 40 later.
  ASSERT_TRUE(bridge_hdma_edge(refresh + 1, &at, &period));
  // The third read runs from 2 clocks before the refresh to 6 after it, with its data point 4
  // before its end. It is the last cycle, so the edge is the following opcode fetch, 40 late.
  EXPECT_EQ(at, start + 40 + 24 + cpu_region_speed(0x008000));
  EXPECT_EQ(period, bridge_second_cycle_speed(0x008000));
}

TEST_F(BridgeBus, ResetClearsCacheAndEpochs) {
  bridge_bus_read(&g_cpu, 0x004212);
  bridge_bus_write(&g_cpu, 0x7E0000, 1);
  interp_bridge_reset_dynamic_cache();
  EXPECT_EQ(g_bridge.cleared.rb.continuous_read_epoch + g_bridge.cleared.idle_live_epoch +
                g_bridge.cleared.rb.dynamic_progress_epoch + g_bridge.cleared.volatile_read_epoch +
                g_bridge.cleared.rb.write_epoch,
            0u);
  // An entry left valid would hide the first read of an unchanged value from the progress count.
  for (const BridgeDynamicValue& e : g_bridge.cleared.rb.dynamic_values) EXPECT_EQ(e.valid, 0);
}

}  // namespace
