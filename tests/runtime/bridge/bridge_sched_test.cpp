/*
 * Tests the state kept around interpreter runs: the ring of resume-pc writes, the interrupt poll
 * sample, the APU flush threshold, the rollback record, the switch to a host context and the
 * deadline that ends a bounce. Most tests write g_bridge directly and then call one function. Its
 * cleared half goes back to zero on a machine reset and contains rb, the part stored in the
 * 600-byte rollback record; its kept half survives the reset. Settings that are read once per
 * process are tested in child processes, since a second value would have no effect in the same
 * one.
 */
#include "runtime/bridge/bridge_sched.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "audio/audio_output.h"
#include "runtime/dispatch/dispatch.h"
#include "runtime/state/guest_call.h"
#include "runtime/bridge/interp_bridge.h"
#include "runtime/machine/snes.h"
#include "support/fresh_process.h"

namespace {

// The tests set the bridge's kept state by hand; the next test, in this
// program run whole, must not find a run open or a deadline armed.
struct BridgeSched : ::testing::Test {
  // Resets the kept half piece by piece, because a machine reset deliberately leaves it alone. A
  // test that sets another kept field or a global outside g_bridge has to restore it itself.
  void TearDown() override {
    g_bridge.kept.nest = BridgeNest{};
    g_bridge.kept.deadline = BridgeDeadline{};
    g_bridge.kept.policy.scheduler_aot = -1;
    g_bridge.kept.policy.exclusion_count = 0;
    g_bridge.kept.quiescent_yield = 0;
    interp_bridge_set_master_deadline(0);
  }
};

// The buffer and its size are settled only by fclose, so the string is built after it. The buffer
// comes from malloc and is freed here.
std::string dump_ring(int n) {
  char* text = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&text, &size);
  interp_bridge_dump_resume_ring(n, f);
  fclose(f);
  std::string out(text, size);
  free(text);
  return out;
}

// Write number i stores i at index i - 1. After 1,500 writes the oldest index left is 476, which
// holds 477; index 475 has been overwritten and index 1500 is not written yet. A dump count of 0
// prints the whole ring.
TEST_F(BridgeSched, ResumeRingKeepsTheLast1024) {
  // The ring's total is not cleared by a reset or by TearDown, so an exact 1,500 needs a new
  // process.
  GORVASH_IN_FRESH_PROCESS({
    for (uint32_t i = 1; i <= 1500; ++i) lle_resume_set(i, kResumeDeadline, (uint16_t)i);
    uint64_t total = interp_bridge_resume_total();
    EXPECT_EQ(total, 1500u);
    ResumeRingEntry e;
    ASSERT_TRUE(interp_bridge_resume_get(total - 1024, &e));
    EXPECT_EQ(e.to, 1500u - 1023);
    EXPECT_FALSE(interp_bridge_resume_get(total - 1025, &e));
    EXPECT_FALSE(interp_bridge_resume_get(total, &e));
    EXPECT_FALSE(interp_bridge_resume_get(total - 1, nullptr));
    EXPECT_EQ(interp_bridge_lle_resume_pc(), 1500u);

    std::string text = dump_ring(0);
    EXPECT_EQ(text.rfind("[interp_resume] last 1024 resume-PC writes (of 1500 total):\n", 0), 0u);
    text = dump_ring(2);
    EXPECT_EQ(text,
              "[interp_resume] last 2 resume-PC writes (of 1500 total):\n"
              "  f0      deadline        set            $0005DA -> $0005DB sp=05DB depth=0 sched=0\n"
              "  f0      deadline        set            $0005DB -> $0005DC sp=05DC depth=0 sched=0\n");
    EXPECT_STREQ(interp_bridge_resume_site_name(16), "?");
    EXPECT_STREQ(interp_bridge_resume_kind_name(3), "restore");
  });
}

TEST_F(BridgeSched, IrqPollSampleHoldsUntilCyclesMove) {
  CpuState cpu{};
  cpu.cycles = 100;
  cpu.i_flag = 0;  // CLI already executed natively
  interp_bridge_irq_poll_sampled(&cpu, 1);
  EXPECT_EQ(interp_bridge_irq_poll_i(&cpu), 1);
  cpu.cycles = 102;
  EXPECT_EQ(interp_bridge_irq_poll_i(&cpu), 0);
  // Back at the sampled count, where the sample would still apply, to show that the reset really
  // dropped it.
  cpu.cycles = 100;
  interp_bridge_irq_poll_reset();
  EXPECT_EQ(interp_bridge_irq_poll_i(&cpu), 0);
}

TEST_F(BridgeSched, FlushThresholdSwitch) {
  // Read once per process: each value in a new run of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The text is read like a C literal: $400 in hex is 1,024 and 010 is octal 8. An empty string
  // acts as unset and a negative number becomes 0. The device affects the default alone; an
  // explicit 2,000 holds with or without one. The large default is 262 lines of 1,364 clocks.
  struct Case {
    const char* value;
    uint64_t expected;
    bool device;  // an output device reads the sample ring
  } cases[] = {{nullptr, 1024, true}, {"", 1024, true},  {"0", 0, true},        {"0x400", 1024, true},
               {"010", 8, true},      {"-7", 0, true},    {"2000", 2000, true},  {"2000", 2000, false},
               // By default, without a device, a field of clocks in master-clock mode.
               {nullptr, 357368, false}, {"", 357368, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value ? c.value : "(unset)") + (c.device ? " with a device" : " without"));
    // The child reports its comparison through the exit code, since a failed expectation inside it
    // would not reach this process. Environment and device are set before the threshold is first
    // asked for, because that first call fixes it.
    EXPECT_EXIT(
        {
          if (c.value)
            setenv("VARLUNE_LLE_APU_FLUSH_THRESH", c.value, 1);
          else
            unsetenv("VARLUNE_LLE_APU_FLUSH_THRESH");
          RtlAudioSetProducerWait(c.device ? +[] {} : nullptr);
          exit(bridge_bounce_flush_thresh() == c.expected ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// With threshold 0 the 44 clocks are thrown away rather than left pending, so they cannot pile up
// while flushing is off. No machine is needed for this.
TEST_F(BridgeSched, FlushDropsPendingClocksWithThresholdZero) {
  GORVASH_IN_FRESH_PROCESS({
    setenv("VARLUNE_LLE_APU_FLUSH_THRESH", "0", 1);
    CpuState cpu{};
    g_bridge.cleared.rb.apu_pending_master = 44;
    EXPECT_EQ(bridge_bounce_flush_thresh(), 0u);
    bridge_apu_flush(&cpu);
    EXPECT_EQ(g_bridge.cleared.rb.apu_pending_master, 0u);
  });
}

TEST_F(BridgeSched, RollbackRecordRoundTrip) {
  // Records are exchanged as raw buffers of this size, so the literal 600 here and in the arrays
  // below must change together with the format.
  ASSERT_EQ(interp_bridge_rb_state_size(), 600);
  g_bridge.cleared.rb.apu_pending_master = 77;
  g_bridge.cleared.rb.write_epoch = 5;
  g_bridge.cleared.rb.resume_pc24 = 0x808123;
  g_bridge.cleared.rb.master_deadline = 123456;
  g_bridge.cleared.rb.irq_poll_cycles = 99;
  g_bridge.cleared.rb.irq_poll_state = 2;
  g_bridge.cleared.rb.dynamic_values[3] = BridgeDynamicValue{0x004212, 0x81, 1};
  uint8_t record[600];
  interp_bridge_rb_state_save(record);
  EXPECT_EQ(memcmp(record, "SRBI", 4), 0);
  EXPECT_TRUE(interp_bridge_rb_state_valid(record, 600));
  // A record one byte short is refused even though its contents are good.
  EXPECT_FALSE(interp_bridge_rb_state_valid(record, 599));
  EXPECT_FALSE(interp_bridge_rb_state_valid(nullptr, 600));

  // Unchanged resume pc: no ring entry.
  uint64_t ring = interp_bridge_resume_total();
  // Spoils the live fields, so that the checks after the load cannot pass on values that were
  // simply never changed.
  g_bridge.cleared.rb.apu_pending_master = 0;
  g_bridge.cleared.rb.dynamic_values[3] = {};
  g_bridge.kept.nest.scope.aot_resume.n = 3;
  ASSERT_TRUE(interp_bridge_rb_state_load(record));
  EXPECT_EQ(interp_bridge_resume_total(), ring);
  EXPECT_EQ(g_bridge.cleared.rb.apu_pending_master, 77u);
  EXPECT_EQ(g_bridge.cleared.rb.dynamic_values[3].address, 0x004212u);
  EXPECT_EQ(g_bridge.cleared.rb.dynamic_values[3].value, 0x81);
  EXPECT_EQ(g_bridge.cleared.rb.irq_poll_state, 2);
  // The resume frames are not part of the record, but a load empties them: they belong to the run
  // that the load replaces.
  EXPECT_EQ(g_bridge.kept.nest.scope.aot_resume.n, 0);

  // Another resume pc: one "rollback"/"restore" entry with S 0.
  g_bridge.cleared.rb.resume_pc24 = 0x00C000;
  ASSERT_TRUE(interp_bridge_rb_state_load(record));
  ResumeRingEntry e;
  ASSERT_TRUE(interp_bridge_resume_get(interp_bridge_resume_total() - 1, &e));
  EXPECT_EQ(e.site, kResumeRollback);
  EXPECT_EQ(e.kind, kResumeRestore);
  EXPECT_EQ(e.S, 0);
  // The entry shows the pc that was live before the load and the one the record brought.
  EXPECT_EQ(e.from, 0x00C000u);
  EXPECT_EQ(e.to, 0x808123u);
}

// Every field of "SRBI" where stored records and snapshots have it: the
// bytes may not move.
struct RbField {
  // Named in the failure message, as the loops check many fields with the same line.
  const char* what;
  // Byte position in the record, written as a number rather than taken from the struct, so that a
  // moved member makes the test fail.
  size_t offset;
  // Bytes in the record, which may exceed the member's own size: the poll state is set through a
  // uint8_t but fills four bytes.
  int width;
  // Non-zero, so that a lost field shows, and inside the validator's limits, or the load would
  // refuse the record. The resume pc, for example, must fit 24 bits and the poll state may not
  // exceed 2.
  uint64_t value;
  // The value travels as 64 bits for every field, and the setter narrows it to the member's type.
  void (*set)(BridgeRbState& rb, uint64_t v);
  uint64_t (*get)(const BridgeRbState& rb);
};
// The first and last entries stand for the whole cache of 64. An entry takes 8 bytes: address,
// value, valid and two of padding. The last therefore starts at 72 + 63 * 8 = 576 and ends at 584,
// where the poll cycles begin. A new field in the record needs a row here, or its bytes are taken
// for a gap.
const RbField kRbFields[] = {
    {"pending APU clocks", 8, 8, 0x89ABCDEF, [](BridgeRbState& rb, uint64_t v) { rb.apu_pending_master = v; },
     [](const BridgeRbState& rb) -> uint64_t { return rb.apu_pending_master; }},
    {"write epoch", 16, 8, 0x1122334455667788, [](BridgeRbState& rb, uint64_t v) { rb.write_epoch = v; },
     [](const BridgeRbState& rb) -> uint64_t { return rb.write_epoch; }},
    {"continuous read epoch", 24, 8, 0x0102030405060708,
     [](BridgeRbState& rb, uint64_t v) { rb.continuous_read_epoch = v; },
     [](const BridgeRbState& rb) -> uint64_t { return rb.continuous_read_epoch; }},
    {"progress epoch", 32, 8, 0x1A2B3C4D5E6F7081, [](BridgeRbState& rb, uint64_t v) { rb.dynamic_progress_epoch = v; },
     [](const BridgeRbState& rb) -> uint64_t { return rb.dynamic_progress_epoch; }},
    {"bus clocks", 40, 8, 0x77, [](BridgeRbState& rb, uint64_t v) { rb.bus_master = v; },
     [](const BridgeRbState& rb) -> uint64_t { return rb.bus_master; }},
    {"bus access count", 48, 4, 0xBEEF, [](BridgeRbState& rb, uint64_t v) { rb.bus_cycles = (uint32_t)v; },
     [](const BridgeRbState& rb) -> uint64_t { return rb.bus_cycles; }},
    {"timing active", 52, 4, 1, [](BridgeRbState& rb, uint64_t v) { rb.bus_timing_active = (int)v; },
     [](const BridgeRbState& rb) -> uint64_t { return (uint64_t)rb.bus_timing_active; }},
    {"resume pc", 56, 4, 0xC0FFEE, [](BridgeRbState& rb, uint64_t v) { rb.resume_pc24 = (uint32_t)v; },
     [](const BridgeRbState& rb) -> uint64_t { return rb.resume_pc24; }},
    {"WAI yield", 60, 4, 1, [](BridgeRbState& rb, uint64_t v) { rb.wai_yield = (uint32_t)v; },
     [](const BridgeRbState& rb) -> uint64_t { return rb.wai_yield; }},
    {"master deadline", 64, 8, 0x0000123456789ABC, [](BridgeRbState& rb, uint64_t v) { rb.master_deadline = v; },
     [](const BridgeRbState& rb) -> uint64_t { return rb.master_deadline; }},
    {"first cached address", 72, 4, 0x7E1234,
     [](BridgeRbState& rb, uint64_t v) { rb.dynamic_values[0].address = (uint32_t)v; },
     [](const BridgeRbState& rb) -> uint64_t { return rb.dynamic_values[0].address; }},
    {"first cached value", 76, 1, 0x5A, [](BridgeRbState& rb, uint64_t v) { rb.dynamic_values[0].value = (uint8_t)v; },
     [](const BridgeRbState& rb) -> uint64_t { return rb.dynamic_values[0].value; }},
    {"first cache valid", 77, 1, 1, [](BridgeRbState& rb, uint64_t v) { rb.dynamic_values[0].valid = (uint8_t)v; },
     [](const BridgeRbState& rb) -> uint64_t { return rb.dynamic_values[0].valid; }},
    {"last cached address", 72 + 63 * 8, 4, 0x004212,
     [](BridgeRbState& rb, uint64_t v) { rb.dynamic_values[63].address = (uint32_t)v; },
     [](const BridgeRbState& rb) -> uint64_t { return rb.dynamic_values[63].address; }},
    {"last cached value", 72 + 63 * 8 + 4, 1, 0x81,
     [](BridgeRbState& rb, uint64_t v) { rb.dynamic_values[63].value = (uint8_t)v; },
     [](const BridgeRbState& rb) -> uint64_t { return rb.dynamic_values[63].value; }},
    {"last cache valid", 72 + 63 * 8 + 5, 1, 1,
     [](BridgeRbState& rb, uint64_t v) { rb.dynamic_values[63].valid = (uint8_t)v; },
     [](const BridgeRbState& rb) -> uint64_t { return rb.dynamic_values[63].valid; }},
    {"poll cycles", 584, 8, 0x0F0E0D0C0B0A0908, [](BridgeRbState& rb, uint64_t v) { rb.irq_poll_cycles = v; },
     [](const BridgeRbState& rb) -> uint64_t { return rb.irq_poll_cycles; }},
    {"poll state", 592, 4, 2, [](BridgeRbState& rb, uint64_t v) { rb.irq_poll_state = (uint8_t)v; },
     [](const BridgeRbState& rb) -> uint64_t { return rb.irq_poll_state; }},
};

TEST_F(BridgeSched, RollbackRecordKeepsEveryFieldInItsPlace) {
  interp_bridge_rb_state_reset();
  for (const RbField& f : kRbFields) f.set(g_bridge.cleared.rb, f.value);
  uint8_t record[600];
  // Fills the buffer with a pattern so that a byte the save does not write is noticed.
  memset(record, 0xEE, sizeof record);
  interp_bridge_rb_state_save(record);

  EXPECT_EQ(memcmp(record, "SRBI\0\0\0\0", 8), 0);
  bool field_byte[600] = {};
  for (const RbField& f : kRbFields) {
    // Compares the first bytes of a 64-bit value, which are its low ones on a little-endian host.
    // This also fixes the byte order of the record.
    EXPECT_EQ(memcmp(record + f.offset, &f.value, f.width), 0) << f.what;
    for (int i = 0; i < f.width; ++i) field_byte[f.offset + i] = true;
  }
  // Starts after the magic and its four zero bytes. Gaps must be zero so that equal states give
  // equal records; the cache entries between the first and the last are checked here too, as they
  // were reset.
  for (size_t at = 8; at < sizeof record; ++at)
    if (!field_byte[at]) EXPECT_EQ(record[at], 0) << "byte " << at << " between the fields";

  // Reset clears each field, and loading puts each back.
  interp_bridge_rb_state_reset();
  // Proves the fields are zero before the load, so that the values found after it can have come
  // from the record alone.
  for (const RbField& f : kRbFields) EXPECT_EQ(f.get(g_bridge.cleared.rb), 0u) << f.what;
  ASSERT_TRUE(interp_bridge_rb_state_load(record));
  for (const RbField& f : kRbFields) EXPECT_EQ(f.get(g_bridge.cleared.rb), f.value) << f.what;
}

// Marks fields in both halves and resets once. Whether a new field survives a reset is decided by
// the half it is placed in, so it should get a line in the matching group below.
TEST_F(BridgeSched, ResetClearsWhatTheMachineOwnsAndKeepsTheRest) {
  BridgeCleared& cleared = g_bridge.cleared;
  BridgeKept& kept = g_bridge.kept;
  cleared.rb.apu_pending_master = 5;
  cleared.rb.resume_pc24 = 0x808000;
  cleared.idle_live_epoch = 6;
  cleared.volatile_read_epoch = 7;
  kept.nest.scope.depth = 1;
  kept.nest.aot_resume_skip = 0x8000;
  kept.deadline.irq_hold = 1;
  kept.policy.scheduler_aot = 1;
  kept.quiescent_yield = 1;
  kept.native_host_resume_epoch = 9;
  // Gives the ring at least one entry, so that an unchanged total means history was kept and not
  // that there was none.
  lle_resume_ring_add(1, 2, 0, kResumeExternal, kResumeSet);
  const uint64_t ring = interp_bridge_resume_total();

  interp_bridge_rb_state_reset();
  EXPECT_EQ(cleared.rb.apu_pending_master, 0u);
  EXPECT_EQ(cleared.rb.resume_pc24, 0u);
  EXPECT_EQ(cleared.idle_live_epoch, 0u);
  EXPECT_EQ(cleared.volatile_read_epoch, 0u);
  // The run in progress, the switches' choices, the unread flags and the history stay.
  EXPECT_EQ(kept.nest.scope.depth, 1);
  EXPECT_EQ(kept.nest.aot_resume_skip, 0x8000);
  EXPECT_EQ(kept.deadline.irq_hold, 1);
  EXPECT_EQ(kept.policy.scheduler_aot, 1);
  EXPECT_EQ(kept.quiescent_yield, 1);
  EXPECT_EQ(kept.native_host_resume_epoch, 9u);
  EXPECT_EQ(interp_bridge_resume_total(), ring);
}

// Each case spoils one field of a good record, most with the first value past its limit: a bus
// access count of $10000, a resume pc of $1000000, a poll state of 3. One bad field must be enough
// to refuse the record.
TEST_F(BridgeSched, RollbackValidatorRefusesOutOfRangeFields) {
  uint8_t good[600];
  interp_bridge_rb_state_save(good);
  struct Case {
    const char* what;
    size_t offset;
    uint64_t value;
    int width;
  } cases[] = {
      {"magic", 0, 0x49425253 ^ 1, 4},        {"pending APU clocks", 8, 1ull << 32, 8},
      {"bus access count", 48, 0x10000, 4},    {"timing active", 52, 2, 4},
      {"resume pc", 56, 0x1000000, 4},          {"WAI yield", 60, 2, 4},
      {"poll state", 592, 3, 4},                {"cache valid", 72 + 5, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t bad[600];
    memcpy(bad, good, sizeof bad);
    // Copies the low bytes of the 64-bit value over the field, so the width has to match the
    // field's size in the record.
    memcpy(bad + c.offset, &c.value, c.width);
    EXPECT_FALSE(interp_bridge_rb_state_valid(bad, 600));
    // A refused record is not applied either.
    g_bridge.cleared.rb.resume_pc24 = 0x123456;
    EXPECT_FALSE(interp_bridge_rb_state_load(bad));
    // The live value is still there, so the check comes before the first field is written.
    EXPECT_EQ(g_bridge.cleared.rb.resume_pc24, 0x123456u);
  }
  uint8_t wide[600];
  memcpy(wide, good, sizeof wide);
  // Marks the first cache entry as in use, so that its address matters. $1000000 is one past the
  // 24-bit range.
  wide[72 + 5] = 1;
  uint32_t addr = 0x1000000;
  memcpy(wide + 72, &addr, 4);
  EXPECT_FALSE(interp_bridge_rb_state_valid(wide, 600));
}

// Breaks the rule for host callbacks, which must return with the bridge as idle as they found it.
void leave_bridge_nested(void*) { ++g_bridge.kept.nest.scope.depth; }
// A copy taken while the callback runs. The live state is swapped back before the caller can look
// at it.
struct HostView {
  BridgeNest nest;
  int apu_driving;
};
void note_state(void* out) { *static_cast<HostView*>(out) = HostView{g_bridge.kept.nest, g_interp_apu_driving}; }

TEST_F(BridgeSched, HostContextRunsIdleAndRestores) {
  CpuState cpu{};
  // Refers to the live state, so the checks after the call read what was put back, while seen
  // holds what the callback saw. The values below differ from the idle ones, so a field that is
  // not swapped shows up.
  BridgeNest& nest = g_bridge.kept.nest;
  nest.scope.depth = 2;
  nest.scope.sched_depth = 1;
  nest.scope.bounce.ostrel_base = 4;
  nest.scope.owner.yield_pc = 0x00C000;
  nest.scope.unwind.active = 1;
  nest.scope.aot_resume.n = 2;
  nest.scope.aot_resume.frames[1].resume_pc = 0x9000;
  nest.scope.wlog_pc24 = 0x808000;
  nest.redirect = BridgeRedirect{0x00A000, 1, 1};
  nest.aot_resume_skip = 0x8000;
  // This flag lies outside the nest, so the switch has to save and clear it separately.
  g_interp_apu_driving = 1;
  HostView seen{};
  uint64_t epoch = g_bridge.kept.native_host_resume_epoch;
  interp_bridge_with_host_context(&cpu, note_state, &seen);

  // The host saw an idle bridge.
  EXPECT_EQ(seen.nest.scope.depth, 0);
  EXPECT_EQ(seen.nest.scope.sched_depth, 0);
  // Idle is -1 here and for aot_resume_skip, while the other fields go to 0.
  EXPECT_EQ(seen.nest.scope.bounce.ostrel_base, -1);
  EXPECT_EQ(seen.nest.scope.owner.yield_pc, 0u);
  EXPECT_EQ(seen.nest.scope.unwind.active, 0);
  EXPECT_EQ(seen.nest.scope.aot_resume.n, 0);
  EXPECT_EQ(seen.nest.scope.wlog_pc24, 0u);
  EXPECT_EQ(seen.nest.redirect.valid, 0);
  EXPECT_EQ(seen.nest.aot_resume_skip, -1);
  EXPECT_EQ(seen.apu_driving, 0);

  // And the guest finds its bridge as it left it.
  EXPECT_EQ(nest.scope.depth, 2);
  EXPECT_EQ(nest.scope.sched_depth, 1);
  EXPECT_EQ(nest.scope.bounce.ostrel_base, 4);
  EXPECT_EQ(nest.scope.owner.yield_pc, 0x00C000u);
  EXPECT_EQ(nest.scope.unwind.active, 1);
  EXPECT_EQ(nest.scope.aot_resume.n, 2);
  EXPECT_EQ(nest.scope.aot_resume.frames[1].resume_pc, 0x9000u);
  EXPECT_EQ(nest.scope.wlog_pc24, 0x808000u);
  EXPECT_EQ(nest.redirect.pc24, 0x00A000u);
  EXPECT_EQ(nest.redirect.is_return, 1);
  EXPECT_EQ(nest.aot_resume_skip, 0x8000);
  EXPECT_EQ(g_interp_apu_driving, 1);
  // The epoch is not part of the saved nest, so it is not put back. It grows by one per host
  // context, which tells code holding an older value that one ran in between.
  EXPECT_EQ(g_bridge.kept.native_host_resume_epoch, epoch + 1);
  // The fixture's TearDown does not cover this global.
  g_interp_apu_driving = 0;
}

// The callback and the abort happen in the death test's child process, so the parent's depth stays
// as it was and no fixture is needed to clean up.
TEST(BridgeSchedDeathTest, HostContextLeavingTheBridgeNestedAborts) {
  CpuState cpu{};
  EXPECT_DEATH(interp_bridge_with_host_context(&cpu, leave_bridge_nested, nullptr),
               "\\[interp_bridge\\] host context returned with an unfinished guest bridge");
}

TEST_F(BridgeSched, BounceExclusionsKeepSixteen) {
  uint32_t pcs[20];
  for (int i = 0; i < 20; ++i) pcs[i] = 0xFF008000u + (uint32_t)i;
  // Of the 20 pcs, those with i from 0 to 15 are kept, $8000 to $800F. $8010 is the seventeenth
  // and is dropped without an error.
  interp_bridge_set_lle_bounce_exclusions(pcs, 20);
  EXPECT_TRUE(interp_bridge_lle_bounce_excluded(0x808000));  // 23-bit compare
  EXPECT_TRUE(interp_bridge_lle_bounce_excluded(0x00800F));
  EXPECT_FALSE(interp_bridge_lle_bounce_excluded(0x008010));
  // The setter returns the new policy after limiting it, not the one before: negative numbers
  // become -1 and positive ones 1.
  EXPECT_EQ(interp_bridge_set_scheduler_aot_policy(-9), -1);
  EXPECT_EQ(interp_bridge_set_scheduler_aot_policy(7), 1);
  EXPECT_EQ(interp_bridge_set_scheduler_aot_policy(0), 0);
}

// Covers one file with five kinds of line: a bare address, an overlong comment, an address with 0x
// and trailing text, a line that is no address, and one with leading zeros. The long line ends in
// ABCDEF, which would be denied by mistake if its tail were read as a new line. Unlike the hook
// and exclusion lists, this one compares bank bit 7 too, so $808000 does not match 008000.
TEST_F(BridgeSched, TargetFileDropsTheRestOfOverlongLines) {
  // The target file is read once per process.
  GORVASH_IN_FRESH_PROCESS({
    std::string name = ::testing::TempDir() + "interp_targets_XXXXXX";
    char* path = name.data();
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE* f = fdopen(fd, "w");
    // The tail of the long line starts with hex digits: it must not count as a line of its own.
    fprintf(f, "C0ABCD\n; %s ABCDEF\n0x7E1234 comment\nnot hex\n008000\n", std::string(60, 'x').c_str());
    fclose(f);
    setenv("VARLUNE_LLE_INTERP_TARGET_FILE", path, 1);
    EXPECT_EQ(rtl_aot_node_denied(0xC0ABCD), 1);
    EXPECT_EQ(rtl_aot_node_denied(0x7E1234), 1);
    EXPECT_EQ(rtl_aot_node_denied(0x008000), 1);
    EXPECT_EQ(rtl_aot_node_denied(0xABCDEF), 0);
    EXPECT_EQ(rtl_aot_node_denied(0x808000), 0);  // whole 24 bits
    unlink(path);
  });
}

TEST_F(BridgeSched, DeadlineOnlyInsideABounceAndMarksTheNextUnwind) {
  CpuState cpu{};
  cpu.master_clock = 1000;
  interp_bridge_set_master_deadline(900);
  // The clock of 1,000 is already past 900, but no bounce is open, so there is nothing the
  // deadline could end.
  EXPECT_FALSE(interp_bridge_lle_master_deadline_reached(&cpu));
  g_bridge.kept.nest.scope.sched_depth = 1;
  g_bridge.kept.nest.scope.bounce.owner_depth = 1;
  EXPECT_FALSE(interp_bridge_lle_master_deadline_reached(nullptr));
  // This positive answer also marks the next unwind as caused by the deadline. The yield call that
  // follows takes over the mark, which is why is_deadline ends at 1 and next_is_deadline at 0.
  EXPECT_TRUE(interp_bridge_lle_master_deadline_reached(&cpu));
  EXPECT_EQ(interp_bridge_lle_yield_unwind(&cpu, 0x80C123), kUnwindResult);
  EXPECT_TRUE(interp_bridge_lle_unwind_pending());
  EXPECT_EQ(g_bridge.kept.nest.scope.unwind.pc24, 0x80C123u);
  EXPECT_EQ(g_bridge.kept.nest.scope.unwind.owner_depth, 1);
  EXPECT_EQ(g_bridge.kept.nest.scope.unwind.is_deadline, 1);
  EXPECT_EQ(g_bridge.kept.nest.scope.unwind.next_is_deadline, 0);
  ResumeRingEntry e;
  ASSERT_TRUE(interp_bridge_resume_get(interp_bridge_resume_total() - 1, &e));
  EXPECT_EQ(e.site, kResumeYieldPrimitive);
  EXPECT_EQ(e.kind, kResumeUnwindArm);

  // Below the deadline, the predictor decides only at a marked boundary with I clear.
  interp_bridge_set_master_deadline(5000);
  interp_bridge_set_irq_deadline([](Snes*) -> uint64_t { return 500; });
  Snes snes{};
  g_snes = &snes;
  EXPECT_FALSE(interp_bridge_lle_master_deadline_reached(&cpu));
  g_bridge.kept.deadline.boundary_marked = 1;
  g_bridge.kept.deadline.boundary_master = 1000;
  EXPECT_TRUE(interp_bridge_lle_master_deadline_reached(&cpu));
  g_bridge.kept.deadline.boundary_marked = 1;
  cpu.i_flag = 1;
  EXPECT_FALSE(interp_bridge_lle_master_deadline_reached(&cpu));
  // The machine is a local object, so the global pointer must not outlive this test.
  g_snes = nullptr;
}

// Asking takes the answer away: the first call returns 1 and the second 0. A caller that needs the
// result twice has to store it. The WAI flag is part of the rollback record, while the quiescent
// flag is in the kept half.
TEST_F(BridgeSched, QueriesClearTheirFlags) {
  g_bridge.cleared.rb.wai_yield = 1;
  g_bridge.kept.quiescent_yield = 1;
  EXPECT_EQ(interp_bridge_lle_took_wai(), 1u);
  EXPECT_EQ(interp_bridge_lle_took_wai(), 0u);
  EXPECT_EQ(interp_bridge_lle_took_quiescent(), 1);
  EXPECT_EQ(interp_bridge_lle_took_quiescent(), 0);
}

}  // namespace
