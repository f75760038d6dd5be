// The master-clock placement of CPU port accesses on the APU's cycle axis.
#include <gtest/gtest.h>

#include <cstdlib>

#include "audio/apu/apu.h"
#include "audio/apu/apu_bridge.h"
#include "audio/audio_lock.h"
#include "runtime/machine/snes.h"
#include "runtime/state/guest_call.h"
#include "support/booted_machine.h"
#include "support/rom_builder.h"
#include "support/fresh_process.h"

namespace {

TEST(ApuSync, PortAccessesLandOnTheirSpcCycles) {
  GORVASH_IN_FRESH_PROCESS({
    setenv("VARLUNE_REFRESH_AT_BEAM", "0", 1);  // no DRAM refresh stall in the access time
    BootedMachine m(RomBuilder().build());
    ASSERT_TRUE(m.snes);
    Apu* apu = m.snes->apu;
    ASSERT_TRUE(rtl_apu_master_clock());
    struct Case {
      uint64_t master;
      uint64_t read;   // ceil(t) - 2
      uint64_t write;  // ceil(u - 1/2), u the conversion of master + 4
    };
    const Case cases[] = {{1000000, 47736, 47738}, {21477272, 1025278, 1025280}, {0, 0, 0}};
    for (const Case& c : cases) {
      g_cpu.master_clock = c.master;
      EXPECT_EQ(rtl_apu_read_last(), c.read) << c.master;
      RtlApuLock();
      rtl_apu_port_write_locked(0x2141, 0x5A);
      RtlApuUnlock();
      const ApuPortWrite& w = apu->port_queue[(apu->queue_write - 1) & (kApuPortQueueSlots - 1)];
      EXPECT_EQ(w.cycle, std::max(c.write, apu->spc_cycles)) << c.master;
      EXPECT_EQ(w.port, 1);
      apu_clearPortQueue(apu);
    }

    // A port read runs the APU through the read target.
    g_cpu.master_clock = 1000000;
    RtlApuLock();
    rtl_sync_apu_to_cpu_locked();
    RtlApuUnlock();
    // Through the target, or stopped just before a port access beyond it.
    EXPECT_GT(apu->spc_cycles + 16, 47736u);
    EXPECT_LT(apu->spc_cycles, 47736u + 16);
    EXPECT_EQ(apu->out_ports[0], 0xAA) << "the boot ROM is long ready";

    // Far from the APU's present the conversion re-anchors: the access is now.
    g_cpu.master_clock = 1000000000000ull;
    const uint64_t now = apu->spc_cycles;
    EXPECT_EQ(rtl_apu_read_last(), now);
    unsetenv("VARLUNE_REFRESH_AT_BEAM");
  });
}

}  // namespace
