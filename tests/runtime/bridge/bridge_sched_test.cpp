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

namespace {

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

TEST(BridgeSched, ResumeRingKeepsTheLast1024) {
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
}

TEST(BridgeSched, IrqPollSampleHoldsUntilCyclesMove) {
  CpuState cpu{};
  cpu.cycles = 100;
  cpu.i_flag = 0;  // CLI already executed natively
  interp_bridge_irq_poll_sampled(&cpu, 1);
  EXPECT_EQ(interp_bridge_irq_poll_i(&cpu), 1);
  cpu.cycles = 102;
  EXPECT_EQ(interp_bridge_irq_poll_i(&cpu), 0);
  cpu.cycles = 100;
  interp_bridge_irq_poll_reset();
  EXPECT_EQ(interp_bridge_irq_poll_i(&cpu), 0);
}

TEST(BridgeSched, FlushThresholdSwitch) {
  // Read once per process: each value in a child of its own.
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

TEST(BridgeSched, FlushDropsPendingClocksWithThresholdZero) {
  setenv("VARLUNE_LLE_APU_FLUSH_THRESH", "0", 1);
  CpuState cpu{};
  s_apu_pending_master = 44;
  EXPECT_EQ(bridge_bounce_flush_thresh(), 0u);
  bridge_apu_flush(&cpu);
  EXPECT_EQ(s_apu_pending_master, 0u);
}

TEST(BridgeSched, RollbackRecordRoundTrip) {
  ASSERT_EQ(interp_bridge_rb_state_size(), 600);
  s_apu_pending_master = 77;
  g_interp_bridge_write_epoch = 5;
  s_lle_resume_pc24 = 0x808123;
  s_lle_master_deadline = 123456;
  s_irq_poll_cycles = 99;
  s_irq_poll_state = 2;
  s_bridge_dynamic_values[3] = BridgeDynamicValue{0x004212, 0x81, 1};
  uint8_t record[600];
  interp_bridge_rb_state_save(record);
  EXPECT_EQ(memcmp(record, "SRBI", 4), 0);
  EXPECT_TRUE(interp_bridge_rb_state_valid(record, 600));
  EXPECT_FALSE(interp_bridge_rb_state_valid(record, 599));
  EXPECT_FALSE(interp_bridge_rb_state_valid(nullptr, 600));

  // Unchanged resume pc: no ring entry.
  uint64_t ring = interp_bridge_resume_total();
  s_apu_pending_master = 0;
  s_bridge_dynamic_values[3] = {};
  s_aot_resume_n = 3;
  ASSERT_TRUE(interp_bridge_rb_state_load(record));
  EXPECT_EQ(interp_bridge_resume_total(), ring);
  EXPECT_EQ(s_apu_pending_master, 77u);
  EXPECT_EQ(s_bridge_dynamic_values[3].address, 0x004212u);
  EXPECT_EQ(s_bridge_dynamic_values[3].value, 0x81);
  EXPECT_EQ(s_irq_poll_state, 2);
  EXPECT_EQ(s_aot_resume_n, 0);

  // Another resume pc: one "rollback"/"restore" entry with S 0.
  s_lle_resume_pc24 = 0x00C000;
  ASSERT_TRUE(interp_bridge_rb_state_load(record));
  ResumeRingEntry e;
  ASSERT_TRUE(interp_bridge_resume_get(interp_bridge_resume_total() - 1, &e));
  EXPECT_EQ(e.site, kResumeRollback);
  EXPECT_EQ(e.kind, kResumeRestore);
  EXPECT_EQ(e.S, 0);
  EXPECT_EQ(e.from, 0x00C000u);
  EXPECT_EQ(e.to, 0x808123u);
}

TEST(BridgeSched, RollbackValidatorRefusesOutOfRangeFields) {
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
    memcpy(bad + c.offset, &c.value, c.width);
    EXPECT_FALSE(interp_bridge_rb_state_valid(bad, 600));
    // A refused record is not applied either.
    s_lle_resume_pc24 = 0x123456;
    EXPECT_FALSE(interp_bridge_rb_state_load(bad));
    EXPECT_EQ(s_lle_resume_pc24, 0x123456u);
  }
  uint8_t wide[600];
  memcpy(wide, good, sizeof wide);
  wide[72 + 5] = 1;
  uint32_t addr = 0x1000000;
  memcpy(wide + 72, &addr, 4);
  EXPECT_FALSE(interp_bridge_rb_state_valid(wide, 600));
}

void leave_bridge_nested(void*) { ++s_interp_bridge_depth; }
void note_state(void* out) {
  *static_cast<int*>(out) = s_interp_bridge_depth * 100 + s_interp_bounce_ostrel_base * 10 + s_aot_resume_skip;
}

TEST(BridgeSched, HostContextRunsIdleAndRestores) {
  CpuState cpu{};
  s_interp_bridge_depth = 2;
  s_lle_sched_depth = 1;
  s_interp_bounce_ostrel_base = 4;
  s_aot_resume_skip = 0x8000;
  s_lle_unwind_active = 1;
  s_aot_resume_n = 2;
  s_aot_resume[1].resume_pc = 0x9000;
  int seen = 0;
  uint64_t epoch = s_native_host_resume_epoch;
  interp_bridge_with_host_context(&cpu, note_state, &seen);
  EXPECT_EQ(seen, 0 * 100 + -1 * 10 + -1);
  EXPECT_EQ(s_interp_bridge_depth, 2);
  EXPECT_EQ(s_lle_sched_depth, 1);
  EXPECT_EQ(s_interp_bounce_ostrel_base, 4);
  EXPECT_EQ(s_aot_resume_skip, 0x8000);
  EXPECT_EQ(s_lle_unwind_active, 1);
  EXPECT_EQ(s_aot_resume_n, 2);
  EXPECT_EQ(s_aot_resume[1].resume_pc, 0x9000u);
  EXPECT_EQ(s_native_host_resume_epoch, epoch + 1);
}

TEST(BridgeSchedDeathTest, HostContextLeavingTheBridgeNestedAborts) {
  CpuState cpu{};
  EXPECT_DEATH(interp_bridge_with_host_context(&cpu, leave_bridge_nested, nullptr),
               "\\[interp_bridge\\] host context returned with an unfinished guest bridge");
}

TEST(BridgeSched, BounceExclusionsKeepSixteen) {
  uint32_t pcs[20];
  for (int i = 0; i < 20; ++i) pcs[i] = 0xFF008000u + (uint32_t)i;
  interp_bridge_set_lle_bounce_exclusions(pcs, 20);
  EXPECT_TRUE(interp_bridge_lle_bounce_excluded(0x808000));  // 23-bit compare
  EXPECT_TRUE(interp_bridge_lle_bounce_excluded(0x00800F));
  EXPECT_FALSE(interp_bridge_lle_bounce_excluded(0x008010));
  EXPECT_EQ(interp_bridge_set_scheduler_aot_policy(-9), -1);
  EXPECT_EQ(interp_bridge_set_scheduler_aot_policy(7), 1);
  EXPECT_EQ(interp_bridge_set_scheduler_aot_policy(0), 0);
}

TEST(BridgeSched, TargetFileDropsTheRestOfOverlongLines) {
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
}

TEST(BridgeSched, DeadlineOnlyInsideABounceAndMarksTheNextUnwind) {
  CpuState cpu{};
  cpu.master_clock = 1000;
  interp_bridge_set_master_deadline(900);
  EXPECT_FALSE(interp_bridge_lle_master_deadline_reached(&cpu));
  s_lle_sched_depth = 1;
  s_interp_bounce_owner_depth = 1;
  EXPECT_FALSE(interp_bridge_lle_master_deadline_reached(nullptr));
  EXPECT_TRUE(interp_bridge_lle_master_deadline_reached(&cpu));
  EXPECT_EQ(interp_bridge_lle_yield_unwind(&cpu, 0x80C123), kUnwindResult);
  EXPECT_TRUE(interp_bridge_lle_unwind_pending());
  EXPECT_EQ(s_lle_unwind_pc24, 0x80C123u);
  EXPECT_EQ(s_lle_unwind_owner_depth, 1);
  EXPECT_EQ(s_lle_unwind_is_deadline, 1);
  EXPECT_EQ(s_lle_next_unwind_is_deadline, 0);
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
  s_aot_boundary_marked = 1;
  s_aot_boundary_master = 1000;
  EXPECT_TRUE(interp_bridge_lle_master_deadline_reached(&cpu));
  s_aot_boundary_marked = 1;
  cpu.i_flag = 1;
  EXPECT_FALSE(interp_bridge_lle_master_deadline_reached(&cpu));
  g_snes = nullptr;
}

TEST(BridgeSched, QueriesClearTheirFlags) {
  s_lle_wai_yield = 1;
  s_lle_quiescent_yield = 1;
  EXPECT_EQ(interp_bridge_lle_took_wai(), 1u);
  EXPECT_EQ(interp_bridge_lle_took_wai(), 0u);
  EXPECT_EQ(interp_bridge_lle_took_quiescent(), 1);
  EXPECT_EQ(interp_bridge_lle_took_quiescent(), 0);
}

}  // namespace
