/*
 * Exercises the bookkeeping that guest calls share with the runtime: the native call stack and its
 * entry records, tail-call and resume hand-offs, interrupt depth, stack-pointer matching, refresh
 * charging, and scopes that run a callback and then undo its effects. This state lives in
 * process-wide globals, so the base fixture unwinds it before and after a test. The scope tests
 * add a reset machine, run one frame to claim the guest thread, and compare saved state from
 * before and after the callback. Several tests run in a fresh process because their switches or
 * tallies last as long as the process.
 */
#include "runtime/state/guest_call.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_output.h"
#include "ppu/ppu.h"
#include "runtime/bridge/bridge_sched.h"
#include "runtime/machine/dma.h"
#include "runtime/frame/frame.h"
#include "runtime/rtl.h"
#include "runtime/machine/snes.h"
#include "runtime/machine/wlog.h"
#include "support/fresh_process.h"

namespace {

// One name more than the 64 levels the call stack holds, so pushing them all overruns the cap by
// exactly one. The entries are null until the first SetUp fills them.
const char* kNames[65] = {};

std::string read_all(FILE* f) {
  std::string s;
  // The writer leaves the position at the end of the file, and a stream needs a reposition between
  // writing and reading, so the rewind serves both.
  rewind(f);
  char buf[1024];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) s.append(buf, n);
  return s;
}

class GuestCall : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::vector<std::string> storage;
    if (storage.empty()) {
      for (int i = 0; i < 65; ++i) storage.push_back("fn_" + std::to_string(i));
      // The pointers are taken in a second loop, after storage has stopped growing. A push_back
      // that reallocates moves the strings, and a short string keeps its characters inside the
      // object, so earlier c_str() pointers would dangle.
      for (int i = 0; i < 65; ++i) kNames[i] = storage[i].c_str();
    }
    cpu_guest_scope_unwind();
    uint16_t s;
    uint8_t h;
    // Taking a resume disarms it, so one left armed by an earlier test cannot show up in this one.
    // The values themselves are thrown away.
    cpu_take_aot_resume(&s, &h);
    g_cpu = CpuState{};
  }
  void TearDown() override { cpu_guest_scope_unwind(); }

  // Pushes a native level entered with the given S and return-frame size.
  void Push(const char* name, uint16_t s, uint8_t hrv) {
    // The push records S and the return-frame size from g_cpu, so both have to be in place before
    // it is called.
    g_cpu.S = s;
    g_cpu.host_return_valid = hrv;
    OstrelStackPush(name);
  }
};

TEST_F(GuestCall, PushBeyondTheCapIsDroppedButNamed) {
  unsetenv("VARLUNE_STACK_CAP_ABORT");
  for (int i = 0; i < 65; ++i) OstrelStackPush(kNames[i]);
  EXPECT_EQ(g_ostrel_stack_top, 64);
  EXPECT_STREQ(g_last_ostrel_func, "fn_64");
  EXPECT_EQ(g_ostrel_yield_popped_top, -1);
  // The 65th push took no slot, so a single pop goes from 64 levels to 63. The current name then
  // falls back from fn_64 to fn_62, which is the new innermost level.
  EXPECT_EQ(OstrelStackPop(), 63);
  EXPECT_STREQ(g_last_ostrel_func, "fn_62");
  EXPECT_EQ(g_ostrel_yield_popped_top, 63);
  while (g_ostrel_stack_top) OstrelStackPopYield();
  EXPECT_STREQ(g_last_ostrel_func, "(none)");
  EXPECT_EQ(OstrelStackPop(), 0);  // popping an empty stack is harmless
}

TEST_F(GuestCall, PushBeyondTheCapAbortsWhenAsked) {
  // The variable is set inside the death statement, which runs in a child process, so the abort
  // switch does not leak into later tests.
  EXPECT_DEATH(
      {
        setenv("VARLUNE_STACK_CAP_ABORT", "", 1);
        for (int i = 0; i < 65; ++i) OstrelStackPush(kNames[i]);
      },
      "\\[ostrel-stack-cap\\] next=fn_64 depth=64\nOstrel call stack \\(64 deep\\):\n  \\[0\\] fn_63\n");
}

TEST_F(GuestCall, EntryRecordsAndTailCalls) {
  Push("outer", 0x1FF0, 3);
  Push("mid", 0x1FEC, 1);
  OstrelStackPushInterpreter("interp");
  uint16_t s = 0;
  // The tail flag starts at 9, which is neither of its two results, so reading 0 below proves that
  // the call stored it.
  uint8_t hrv = 0, tail = 9;
  ASSERT_TRUE(cpu_entry_frame(0, &s, &hrv, &tail));
  EXPECT_EQ(s, 0x1FF0);
  EXPECT_EQ(hrv, 3);
  EXPECT_EQ(tail, 0);
  EXPECT_FALSE(cpu_entry_frame(2, &s, &hrv, &tail));  // interpreter levels have no entry S
  EXPECT_FALSE(cpu_entry_frame(64, &s, &hrv, &tail));
  EXPECT_EQ(cpu_entry_frame_fn(0), nullptr);

  // Nothing armed: a take without an S destination still invalidates the top.
  OstrelStackPop();
  EXPECT_FALSE(cpu_take_tailcall_return_context(nullptr, &hrv));
  EXPECT_FALSE(cpu_entry_frame(1, &s, &hrv, &tail));

  cpu_tailcall_inherit_return_context(0x1FE0, 2);
  CpuTailcallContext saved{};
  // The context is saved while a hand-off is armed. The take below uses that hand-off up, and
  // restoring the copy arms it again, which the last take of this group confirms.
  cpu_tailcall_context_save(&saved);
  ASSERT_TRUE(cpu_take_tailcall_return_context(&s, &hrv));
  EXPECT_EQ(s, 0x1FE0);
  EXPECT_EQ(hrv, 2);
  EXPECT_FALSE(cpu_take_tailcall_return_context(&s, &hrv));  // disarmed
  cpu_tailcall_context_restore(&saved);
  EXPECT_TRUE(cpu_take_tailcall_return_context(nullptr, nullptr));

  // The top level becomes a tail call carrying the handed-out frame size.
  Push("tail", 0x1FD0, 0);
  cpu_tailcall_inherit_return_context(0x1FE0, 3);
  ASSERT_TRUE(cpu_take_tailcall_return_context(&s, nullptr));
  // The interpreter level was popped, so "tail" sits at index 2 above "outer" and "mid". It keeps
  // its own entry S of $1FD0, while its frame size changes from the pushed 0 to the handed-over 3.
  ASSERT_TRUE(cpu_entry_frame(2, &s, &hrv, &tail));
  EXPECT_EQ(s, 0x1FD0);
  EXPECT_EQ(hrv, 3);
  EXPECT_EQ(tail, 1);
}

TEST_F(GuestCall, AheadOfTimeResumeHandOff) {
  EXPECT_EQ(cpu_take_aot_resume(nullptr, nullptr), 0u);
  Push("fn", 0x1F00, 0);
  cpu_arm_aot_resume(0xAB808123, 0x1EFE, 3);
  uint16_t s = 0;
  uint8_t hrv = 0;
  // The address is cut to 24 bits, so 0xAB808123 comes back as 0x808123. Zero is the answer when
  // nothing is armed, as the calls before and after show.
  EXPECT_EQ(cpu_take_aot_resume(&s, &hrv), 0x808123u);
  EXPECT_EQ(s, 0x1EFE);
  EXPECT_EQ(hrv, 3);
  EXPECT_EQ(cpu_take_aot_resume(&s, &hrv), 0u);
  uint8_t tail;
  ASSERT_TRUE(cpu_entry_frame(0, &s, &hrv, &tail));
  // The level was pushed with a frame size of 0, so this 3 shows that the hand-off also updated
  // its entry record.
  EXPECT_EQ(hrv, 3);
}

TEST_F(GuestCall, InterruptDepthAndScopeUnwind) {
  EXPECT_EQ(cpu_interrupt_context_leave(), 0u);
  cpu_interrupt_context_enter();
  cpu_interrupt_context_enter();
  EXPECT_TRUE(cpu_interrupt_context_active());
  // Leaving returns the depth that remains, here 2 - 1 = 1. At depth zero it stays at zero, so an
  // unmatched leave does no harm.
  EXPECT_EQ(cpu_interrupt_context_leave(), 1u);
  Push("a", 0x1FF0, 0);
  cpu_tailcall_inherit_return_context(1, 2);
  cpu_guest_scope_unwind();
  EXPECT_EQ(g_ostrel_stack_top, 0);
  EXPECT_FALSE(cpu_interrupt_context_active());
  EXPECT_FALSE(cpu_take_tailcall_return_context(nullptr, nullptr));
}

TEST_F(GuestCall, AncestorAndPostReturnSkips) {
  EXPECT_EQ(cpu_resolve_ancestor_skip(0x1FF0), -1);  // empty
  Push("l0", 0x1FF0, 3);
  EXPECT_EQ(cpu_resolve_ancestor_skip(0x1FF0), -1);  // depth 1
  Push("l1", 0x1FE0, 2);
  Push("l2", 0x1FD0, 2);
  Push("l3", 0x1FC0, 0);
  Push("l4", 0x1FB0, 0);
  // Level 0 matches: levels 2, 3 and 4 are native frames to unwind besides the current one.
  EXPECT_EQ(cpu_resolve_ancestor_skip(0x1FF0), 4);
  // The skip is the distance from the top level to the level whose entry S matches. With five
  // levels the top index is 4, so $1FD0 at level 2 gives 4 - 2 = 2, and a value that matches no
  // ancestor gives -1.
  EXPECT_EQ(cpu_resolve_ancestor_skip(0x1FD0), 2);
  EXPECT_EQ(cpu_resolve_ancestor_skip(0x1FB0), -1);  // the top level is not an ancestor
  EXPECT_EQ(cpu_resolve_ancestor_skip(0x1234), -1);
  // Post-return: entry S plus the return-frame size.
  EXPECT_EQ(cpu_resolve_post_return_skip(0x1FF3), 4);
  // Level 1 was entered at $1FE0 with a two-byte frame, so S after its return is $1FE2 and the
  // skip is 4 - 1 = 3. The bare $1FF0 is no level's sum, hence the -1 below.
  EXPECT_EQ(cpu_resolve_post_return_skip(0x1FE2), 3);
  EXPECT_EQ(cpu_resolve_post_return_skip(0x1FF0), -1);

  // Tail-call levels share their caller's frame.
  cpu_tailcall_inherit_return_context(0, 0);
  uint16_t s;
  cpu_take_tailcall_return_context(&s, nullptr);  // marks l4
  // The same lookup gave 4 before l4 was marked as a tail call. A marked level has no frame of its
  // own to unwind, so it drops out of the count.
  EXPECT_EQ(cpu_resolve_ancestor_skip(0x1FF0), 3);
}

// The switch is read once per process; each test runs in its own process.
TEST_F(GuestCall, AncestorTrapReportsMatchingStacks) {
  // The switches are read once per process.
  GORVASH_IN_FRESH_PROCESS({
    setenv("VARLUNE_TRAP_ANCESTOR", "nomatch,handler_", 1);
    setenv("VARLUNE_TRAP_ANCESTOR_FRAMES", "0-5", 1);
    Push("main_loop", 0x1FF0, 3);
    Push("vram_handler_2", 0x1FE0, 2);
    testing::internal::CaptureStderr();
    EXPECT_EQ(cpu_resolve_ancestor_skip(0x1FF0), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "[trap-anc] f0 ret_s=$1FF0 top=2 -> skip=1\n"
              "    [ 1] entry_s=$1FE0 hrv=2 vram_handler_2   <- innermost\n"
              "    [ 0] entry_s=$1FF0 hrv=3 main_loop   <== MATCH\n");
    OstrelStackPop();
    OstrelStackPop();
    Push("other", 0x1FF0, 3);
    testing::internal::CaptureStderr();
    cpu_resolve_ancestor_skip(0x1FF0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  });
}

// Both switches are read once per process; each test runs in its own process.
TEST_F(GuestCall, WriteLogScopeOpensAtTheFirstMatchingLevel) {
  // The switches are read once per process.
  GORVASH_IN_FRESH_PROCESS({
    const char* tmp = getenv("TEST_TMPDIR");
    std::string log = std::string(tmp && *tmp ? tmp : "/tmp/") + "guest_call_wlog_" + std::to_string(getpid());
    setenv("VARLUNE_WLOG", log.c_str(), 1);
    setenv("VARLUNE_WLOG_FUNC_PREFIX", "vram_", 1);
    ASSERT_TRUE(wlog_scope_available());
    Push("main_loop", 0x1FF0, 3);
    EXPECT_EQ(g_wlog_aot_slot, -1);
    Push("vram_upload", 0x1FE0, 2);
    EXPECT_EQ(g_wlog_aot_slot, 1);
    Push("vram_inner", 0x1FD0, 2);  // a scope is already open
    EXPECT_EQ(g_wlog_aot_slot, 1);
    OstrelStackPop();
    EXPECT_EQ(g_wlog_aot_slot, 1);
    OstrelStackPop();
    EXPECT_EQ(g_wlog_aot_slot, -1);
    remove(log.c_str());
  });
}

TEST_F(GuestCall, FrameArrayDump) {
  Push("outer", 0x1FF0, 3);
  Push(nullptr, 0x1FE0, 1);
  cpu_tailcall_inherit_return_context(0, 0);
  uint16_t s;
  cpu_take_tailcall_return_context(&s, nullptr);
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  ostrel_dump_frame_array(f, 0x1FF0);
  // Levels are printed from the innermost outwards, and a null name becomes "?". Level 1 was
  // pushed with a frame size of 1 but shows 0, because the tail hand-off replaced it.
  EXPECT_EQ(read_all(f),
            "    [ 1] entry_s=$1FE0 hrv=0 ? (tail)   <- innermost\n"
            "    [ 0] entry_s=$1FF0 hrv=3 outer   <== MATCH\n");
  fclose(f);
}

// Abandoning a call sets S to the entry S plus the frame size, so $1FF0 with 3 gives $1FF3. A size
// of 1 counts as 0, which is why the JSON gives last_hrv 0 for a site last called with 1. The
// total is 4 calls plus 256 from the loop, 260, and it includes the two hits that found the table
// full.
TEST_F(GuestCall, AbandonRestoresTheStackAndCountsSites) {
  // The abandon tally and its warning are kept per process.
  GORVASH_IN_FRESH_PROCESS({
    CpuState cpu{};
    cpu.S = 0x1F00;
    testing::internal::CaptureStderr();
    EXPECT_EQ(cpu_unresolved_abandon_balanced(&cpu, 0x808000, 0x1FF0, 3), 0);
    EXPECT_EQ(cpu.S, 0x1FF3);
    cpu_unresolved_abandon_balanced(&cpu, 0x808000, 0x1FF0, 1);  // legacy form: no frame size
    EXPECT_EQ(cpu.S, 0x1FF0);
    cpu_unresolved_abandon_balanced(&cpu, 0x808001, 0xFFFF, 2);  // wraps in 16 bits
    EXPECT_EQ(cpu.S, 0x0001);
    cpu_unresolved_abandon_balanced(&cpu, 0x808000, 0x1FF0, 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[unresolved-abandon] first hit site=$808000 frame=0 entry_s=$1FF0 hrv=3"), std::string::npos);
    size_t legacy = err.find("[abandon_balanced] LEGACY hrv==1 seen at $808000");
    EXPECT_NE(legacy, std::string::npos);
    EXPECT_EQ(err.find("[abandon_balanced]", legacy + 1), std::string::npos);  // printed once

    testing::internal::CaptureStderr();
    for (uint32_t site = 0; site < 256; ++site) cpu_unresolved_abandon_balanced(&cpu, 0x900000 + site, 0x100, 0);
    testing::internal::GetCapturedStderr();
    FILE* f = tmpfile();
    CpuUnresolvedAbandonDumpJson(f);
    std::string json = read_all(f);
    fclose(f);
    // 2 sites before + 254 new fill the table; the last two only count as overflow.
    EXPECT_NE(json.find("\"total_hits\": 260,\n    \"distinct_sites\": 256,\n    \"overflowed_hits\": 2,"),
              std::string::npos);
    EXPECT_NE(json.find("{\"site\": \"0x808000\", \"hits\": 3, \"first_frame\": 0, \"last_frame\": 0, \"last_hrv\": 0},"),
              std::string::npos);
    EXPECT_EQ(json.substr(json.size() - 12), "\n    ]\n  },\n");
  });
}

TEST_F(GuestCall, HostContextRestoresTheGuestCallContext) {
  Push("guest", 0x1FF0, 3);
  cpu_interrupt_context_enter();
  cpu_tailcall_inherit_return_context(0x1234, 2);
  g_cpu.host_return_valid = 3;
  struct Seen {
    int top;
    std::string last;
    uint8_t hrv;
    bool interrupt;
  } seen{};
  // The callback must see an empty guest context: no levels, frame size 0 and no interrupt. The
  // return value is the frame size that was live before, here 3.
  uint8_t hrv = cpu_with_host_context(
      &g_cpu,
      [](void* user) {
        auto* s = static_cast<Seen*>(user);
        s->top = g_ostrel_stack_top;
        s->last = g_last_ostrel_func;
        s->hrv = g_cpu.host_return_valid;
        s->interrupt = cpu_interrupt_context_active();
        OstrelStackPush("host-side");  // balanced calls are fine
        OstrelStackPop();
      },
      &seen);
  EXPECT_EQ(seen.top, 0);
  EXPECT_EQ(seen.last, "(host)");
  EXPECT_EQ(seen.hrv, 0);
  EXPECT_FALSE(seen.interrupt);
  EXPECT_EQ(hrv, 3);
  EXPECT_EQ(g_cpu.host_return_valid, 3);
  EXPECT_EQ(g_ostrel_stack_top, 1);
  EXPECT_STREQ(g_last_ostrel_func, "guest");
  EXPECT_TRUE(cpu_interrupt_context_active());
  uint16_t s;
  // The hand-off armed before the callback is still there to be taken, so host code cannot use up
  // a tail call that the guest has prepared.
  EXPECT_TRUE(cpu_take_tailcall_return_context(&s, nullptr));
  EXPECT_EQ(s, 0x1234);
}

TEST_F(GuestCall, HostContextLeftUnfinishedAborts) {
  EXPECT_DEATH(cpu_with_host_context(&g_cpu, [](void*) { OstrelStackPush("left open"); }, nullptr),
               "\\[cpu\\] host context returned with an unfinished guest call");
}

TEST_F(GuestCall, RefreshChargeInPhaseMode) {
  g_cpu.master_clock = 1000;
  snes_refresh_state_set(0, 0);
  snes_refresh_charge();  // nothing charged yet: only starts counting
  EXPECT_EQ(g_cpu.master_clock, 1000u);
  EXPECT_EQ(g_refresh_charged_upto, 1000u);

  // A line is 1364 master clocks and costs 40, so 2 * 1364 = 2728 clocks add 80. The charge moves
  // the clock itself, and the marker has to follow it, or the next call would count the added
  // clocks as elapsed time.
  g_cpu.master_clock += 2728;  // two lines
  snes_refresh_charge();
  EXPECT_EQ(g_cpu.master_clock, 1000u + 2728 + 80);
  uint64_t phase, upto;
  snes_refresh_state_get(&phase, &upto);
  EXPECT_EQ(phase, 0u);
  EXPECT_EQ(upto, g_cpu.master_clock);

  g_cpu.master_clock += 1000;  // carried as phase
  snes_refresh_charge();
  // The 1000 clocks carried over and these 364 make one full line of 1364, which adds a single
  // charge of 40.
  g_cpu.master_clock += 364;
  snes_refresh_charge();
  EXPECT_EQ(g_cpu.master_clock, 1000u + 2728 + 80 + 1364 + 40);

  // A long gap is discarded, and a clock that went back restarts the count.
  uint64_t before = g_cpu.master_clock + 5588308;
  g_cpu.master_clock = before;
  snes_refresh_charge();
  EXPECT_EQ(g_cpu.master_clock, before);
  g_cpu.master_clock = 10;
  snes_refresh_charge();
  EXPECT_EQ(g_cpu.master_clock, 10u);
  EXPECT_EQ(g_refresh_charged_upto, 10u);

  g_cpu.master_clock = 50000;
  // The exemption moves the marker up to the present, so the clocks between 10 and 50000 are not
  // charged by the call that follows.
  snes_refresh_exempt();
  snes_refresh_charge();
  EXPECT_EQ(g_cpu.master_clock, 50000u);
}

TEST_F(GuestCall, StackBalanceReports) {
  testing::internal::CaptureStderr();
  OstrelStackBalDumpStderr();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "=== stack-balance auditor: disabled ===\n");
  FILE* f = tmpfile();
  OstrelStackBalDumpJson(f);
  EXPECT_EQ(read_all(f), "  \"stack_balance\": [],\n  \"stack_balance_disabled\": true,\n");
  fclose(f);
}

// Guest scopes run on a machine, from the thread that runs frames.
class GuestScope : public GuestCall {
 protected:
  void SetUp() override {
    GuestCall::SetUp();
    RtlRegisterGame(nullptr);
    g_snes = snes_init(g_ram);
    ASSERT_NE(g_snes, nullptr);
    snes_reset(g_snes, true);
    g_ppu = g_snes->ppu;
    // A scope is refused on a thread that does not run frames, so this must come before the tests.
    // The RAM pattern and the beam values are set after it, where the frame cannot change them.
    RtlRunFrame(0);  // marks this thread as the guest thread
    for (uint32_t i = 0; i < kWramSize; i += 31) g_ram[i] = uint8_t(i);
    g_snes->beam_v = 100;
    g_snes->master_clock = 777;
  }
  void TearDown() override {
    snes_free(g_snes);
    g_snes = nullptr;
    GuestCall::TearDown();
  }

  static std::vector<uint8_t> Body() {
    // The first pass has no buffer and just advances the position, which gives the size for the
    // second pass that really writes.
    RtlStateStream count = rtl_memory_stream(nullptr, 0, true);
    snes_saveload(g_snes, &count);
    std::vector<uint8_t> body(count.position);
    RtlStateStream out = rtl_memory_stream(body.data(), body.size(), true);
    snes_saveload(g_snes, &out);
    return body;
  }
};

struct ScopeProbe {
  int checkpoints = 0;
  uint8_t ppu_scope = 0;
  uint8_t speculative = 0;
  int result = 0;
};

// Changes everything it can reach, then runs until the budget ends it.
int Meddle(void* user) {
  auto* probe = static_cast<ScopeProbe*>(user);
  probe->ppu_scope = s_guest_scope;
  probe->speculative = g_rtl_speculative_frame;
  memset(g_ram, 0xA5, kWramSize);
  g_snes->beam_v = 200;
  g_snes->master_clock = 999999;
  g_snes->hidden_frame = 1;
  g_snes->ppu->vram[5] = 0x1234;
  g_snes->ppu->regs.inidisp = 0x0F;
  g_snes->cpu->a = 0x4242;
  // The execution residue: the guest CPU, refresh and the bridge's record.
  g_cpu.A = 0x5151;
  g_cpu.S = 0x0123;
  g_cpu.P = 0xFF;
  g_cpu.master_clock += 12345;
  g_cpu.cycles += 77;
  snes_refresh_state_set(999, 888);
  interp_bridge_set_lle_resume_pc(0x7E4242);
  g_bridge.cleared.rb.apu_pending_master += 500;
  OstrelStackPush("inside");
  cpu_interrupt_context_enter();
  // With a zero result nothing in this loop ends it, so the checkpoint that spends the budget must
  // leave the function without returning here. With a non-zero result the callback finishes after
  // its first checkpoint.
  for (;;) {
    ++probe->checkpoints;
    RtlGuestScopeCheckpoint();
    if (probe->result) return probe->result;
  }
}

// The execution residue a scope must put back byte for byte.
struct Residue {
  CpuState cpu;
  uint64_t refresh_phase, refresh_upto;
  uint8_t bridge[kBridgeRbStateSize];
  bool operator==(const Residue& o) const {
    return memcmp(&cpu, &o.cpu, sizeof(cpu)) == 0 && refresh_phase == o.refresh_phase &&
           refresh_upto == o.refresh_upto && memcmp(bridge, o.bridge, sizeof(bridge)) == 0;
  }
};

Residue ResidueNow() {
  Residue r;
  r.cpu = g_cpu;
  snes_refresh_state_get(&r.refresh_phase, &r.refresh_upto);
  interp_bridge_rb_state_save(r.bridge);
  return r;
}

TEST_F(GuestScope, BudgetRunOutLeavesTheMachineAsItWas) {
  // The state before the scope is given values of its own, so a scope that cleared it instead of
  // restoring it would fail the comparison.
  g_cpu.A = 0x1111;
  g_cpu.master_clock = 4000;
  snes_refresh_state_set(3, 4000);
  interp_bridge_set_lle_resume_pc(0x008123);
  const Residue residue = ResidueNow();
  std::vector<uint8_t> body = Body();
  Ppu ppu_before;
  // The raw copy covers the whole PPU record, so a change would be caught even in a field that the
  // saved body does not carry.
  memcpy(static_cast<void*>(&ppu_before), g_snes->ppu, sizeof(Ppu));
  g_last_ostrel_func = "outside";
  g_rtl_speculative_frame = 0;

  ScopeProbe probe;
  EXPECT_EQ(RtlGuestScopeRun(Meddle, &probe, 5), 0);
  EXPECT_EQ(probe.checkpoints, 5);
  EXPECT_EQ(probe.ppu_scope, 1);
  EXPECT_EQ(probe.speculative, 1);

  EXPECT_EQ(Body(), body);
  EXPECT_TRUE(ResidueNow() == residue) << "CPU record, refresh state and the bridge's record";
  EXPECT_EQ(memcmp(g_snes->ppu, &ppu_before, sizeof(Ppu)), 0);
  EXPECT_EQ(g_snes->master_clock, 777u);
  EXPECT_EQ(g_snes->hidden_frame, 0);
  EXPECT_EQ(s_guest_scope, 0);
  EXPECT_EQ(g_rtl_speculative_frame, 0);
  EXPECT_FALSE(RtlGuestScopeActive());
  EXPECT_EQ(g_ostrel_stack_top, 0);
  EXPECT_FALSE(cpu_interrupt_context_active());
  EXPECT_STREQ(g_last_ostrel_func, "outside");
  EXPECT_EQ(snes_saveload_get_version(), 16u);
}

TEST_F(GuestScope, FinishedCallGivesTheLowByteAndIsStillUndone) {
  std::vector<uint8_t> body = Body();
  ScopeProbe probe;
  probe.result = 0x1234;
  // The result is cut to eight bits, so 0x1234 comes back as 0x34. A callback result such as 0x100
  // would read as 0 and look the same as a refusal.
  EXPECT_EQ(RtlGuestScopeRun(Meddle, &probe, 1000), 0x34);
  EXPECT_EQ(probe.checkpoints, 1);
  EXPECT_EQ(Body(), body);
}

// The switch is read once per process; each test runs in its own process.
TEST_F(GuestScope, RefreshChargeFollowsTheBeam) {
  setenv("VARLUNE_REFRESH_AT_BEAM", "1", 1);
  g_snes->beam_h = 0;
  g_snes->beam_v = 0;
  g_snes->odd_field = 0;
  g_snes->master_clock = 0;
  // The marker is set to 1 because a marker of 0 stands for nothing charged yet, and the first
  // call would then merely start the count.
  snes_refresh_state_set(0, 1);
  g_cpu.master_clock = 2738;  // passes the refreshes at 538 and 1898
  snes_refresh_charge();
  EXPECT_EQ(g_cpu.master_clock, 2738u + 80);
  EXPECT_EQ(g_refresh_charged_upto, 2738u + 80);
  g_cpu.master_clock += 5586945;  // too long a gap to be real time
  uint64_t now = g_cpu.master_clock;
  snes_refresh_charge();
  EXPECT_EQ(g_cpu.master_clock, now);
  EXPECT_EQ(g_refresh_charged_upto, now);
}

TEST_F(GuestScope, Refusals) {
  ScopeProbe probe;
  // A non-zero result lets Meddle return after one checkpoint if a refusal fails. The check near
  // the end that `checkpoints` is still 0 shows that the callback was not entered.
  probe.result = 1;
  EXPECT_EQ(RtlGuestScopeRun(nullptr, &probe, 5), 0);
  EXPECT_EQ(RtlGuestScopeRun(Meddle, &probe, 0), 0);

  OstrelStackPush("busy");
  EXPECT_EQ(RtlGuestScopeRun(Meddle, &probe, 5), 0);
  OstrelStackPop();
  cpu_interrupt_context_enter();
  EXPECT_EQ(RtlGuestScopeRun(Meddle, &probe, 5), 0);
  cpu_interrupt_context_leave();

  uint8_t other_thread = 9;
  std::thread([&] { other_thread = RtlGuestScopeRun(Meddle, &probe, 5); }).join();
  EXPECT_EQ(other_thread, 0);

  // No nesting: the inner call is refused, the outer one finishes.
  struct Nest {
    // The 9 is a value that neither a refusal nor the callback would give, so a 0 afterwards comes
    // from the inner call.
    uint8_t inner = 9;
  } nest;
  EXPECT_EQ(RtlGuestScopeRun(
                [](void* user) {
                  ScopeProbe p;
                  p.result = 1;
                  static_cast<Nest*>(user)->inner = RtlGuestScopeRun(Meddle, &p, 5);
                  return 7;
                },
                &nest, 5),
            7);
  EXPECT_EQ(nest.inner, 0);
  EXPECT_EQ(probe.checkpoints, 0);

  Snes* machine = g_snes;
  g_snes = nullptr;
  EXPECT_EQ(RtlGuestScopeRun(Meddle, &probe, 5), 0);
  // The pointer is put back because TearDown frees the machine through g_snes.
  g_snes = machine;
}

}  // namespace
