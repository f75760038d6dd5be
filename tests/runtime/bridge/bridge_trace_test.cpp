// The bridge's rings of recent steps and control transfers, and their dumps.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "runtime/state/guest_call.h"
#include "runtime/bridge/interp_bridge.h"
#include "runtime/machine/snes.h"
#include "support/booted_machine.h"
#include "support/rom_builder.h"
#include "support/fresh_process.h"

namespace {

using enum Am;

struct BridgeTrace : ::testing::Test {
  std::unique_ptr<BootedMachine> machine;

  void TearDown() override {
    machine.reset();
    g_snes = nullptr;
  }

  // Runs `code` (at $00:8000) in a plain run that returns past its entry level.
  void run(const Asm& code) {
    machine = std::make_unique<BootedMachine>(RomBuilder().code(code).build());
    ASSERT_NE(machine->snes, nullptr);
    g_cpu.emulation = 0;
    g_cpu.m_flag = g_cpu.x_flag = 1;
    g_cpu.S = 0x1FF0;
    ASSERT_EQ(interp_bridge_run(&g_cpu, 0x008000), 1);
  }

  // Lines of what `dump` writes into a temporary file.
  static std::string capture(void (*dump)(int, FILE*), int n) {
    FILE* f = tmpfile();
    dump(n, f);
    rewind(f);
    std::string text;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, f)) text += buffer;
    fclose(f);
    return text;
  }
  // Dump lines by kind: steps show an opcode without an arrow, edges both.
  enum Kind { kStep, kEdge };
  static int lines(const std::string& text, Kind kind) {
    int n = 0;
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(at, end - at);
      const bool entry = line.rfind("  f", 0) == 0;
      const bool op = line.find(" op=") != std::string::npos;
      const bool arrow = line.find(" -> ") != std::string::npos;
      if (entry && op && (kind == kEdge) == arrow) ++n;
      at = end + 1;
    }
    return n;
  }
};

TEST_F(BridgeTrace, RepeatedBranchMergesIntoOneEdge) {
  GORVASH_IN_FRESH_PROCESS({
    // X from 1,001 down to 0: the BNE back to DEX is taken 1,000 times.
    Asm code(0x008000);
    code.rep(0x10).widths(true, false).ldx(Imm, 1001).label("loop").dex().bne("loop").rts();
    run(code);
    const uint32_t bne = code.address_of("loop") + 1;
    int found = 0;
    for (uint64_t i = 0; i < interp_bridge_edge_total(); ++i) {
      InterpEdge e;
      ASSERT_EQ(interp_bridge_edge_get(i, &e), 1);
      if (e.kind != kEdgeBranch) continue;
      ++found;
      EXPECT_EQ(e.from, bne);
      EXPECT_EQ(e.to, code.address_of("loop"));
      EXPECT_EQ(e.count, 1000u);
      EXPECT_EQ(e.opcode, 0xD0);
    }
    EXPECT_EQ(found, 1);
    // The run's entry is an edge of its own; the return leaves no edge inside the run.
    InterpEdge first;
    ASSERT_EQ(interp_bridge_edge_get(0, &first), 1);
    EXPECT_STREQ(interp_bridge_edge_kind_name(first.kind), "entry");
    EXPECT_EQ(first.to, 0x008000u);
    EXPECT_EQ(first.from, 0u);
    EXPECT_EQ(g_itrace_recent_n, 2u + 2 * 1001 + 1);
  });
}

TEST_F(BridgeTrace, EdgeRingBoundsAndNames) {
  GORVASH_IN_FRESH_PROCESS({
    for (uint32_t i = 0; i < kInterpEdgeSize + 5; ++i) interp_edge_record(i, i + 1, kEdgeJump, 0x4C, 0);
    const uint64_t total = interp_bridge_edge_total();
    ASSERT_EQ(total, uint64_t(kInterpEdgeSize + 5));
    InterpEdge e;
    EXPECT_EQ(interp_bridge_edge_get(total - kInterpEdgeSize, &e), 1);
    EXPECT_EQ(e.from, 5u);
    EXPECT_EQ(interp_bridge_edge_get(total - kInterpEdgeSize - 1, &e), 0);
    EXPECT_EQ(interp_bridge_edge_get(total, &e), 0);
    EXPECT_EQ(interp_bridge_edge_get(total - 1, nullptr), 0);
    EXPECT_EQ(interp_bridge_edge_capacity(), kInterpEdgeSize);
    EXPECT_STREQ(interp_bridge_edge_kind_name(0), "?");
    EXPECT_STREQ(interp_bridge_edge_kind_name(7), "aot_call");
    EXPECT_STREQ(interp_bridge_edge_kind_name(9), "?");
    // An edge within the last 8 merges; one further back does not.
    interp_edge_record(kInterpEdgeSize, kInterpEdgeSize + 1, kEdgeJump, 0x4C, 0);
    EXPECT_EQ(interp_bridge_edge_total(), total);
    interp_edge_record(100, 101, kEdgeJump, 0x4C, 0);
    EXPECT_EQ(interp_bridge_edge_total(), total + 1);
  });
}

TEST_F(BridgeTrace, RecentDumpPrintsTheRequestedCounts) {
  GORVASH_IN_FRESH_PROCESS({
    Asm code(0x008000);
    code.rep(0x10).ldx(Imm, 300).label("loop").dex().bne("loop").rts();
    run(code);
    for (uint32_t i = 0; i < 200; ++i) interp_edge_record(0x9000 + i, 0xA000 + i, kEdgeCall, 0x20, 0x1FF0);
    ASSERT_GT(g_itrace_recent_n, 400u);

    std::string two = capture(interp_bridge_dump_recent, 2);
    EXPECT_NE(two.find("[interp_recent] last 2 interp steps (of "), std::string::npos) << two;
    EXPECT_NE(two.find("[interp_edges] last 2 control transfers (of "), std::string::npos) << two;
    EXPECT_NE(two.find("[interp_resume] last "), std::string::npos) << two;
    EXPECT_EQ(lines(two, kStep), 2);
    EXPECT_EQ(lines(two, kEdge), 2);
    // The newest step is the RTS, with the stack pointer before it.
    char rts[64];
    snprintf(rts, sizeof rts, "$%06X op=60 sp=1FF0\n", code.pc() - 1);
    EXPECT_NE(two.find(rts), std::string::npos) << two;
    EXPECT_NE(two.find("call     $0090C7 -> $00A0C7 op=20 sp=1FF0 x1\n"), std::string::npos) << two;

    std::string many = capture(interp_bridge_dump_recent, 400);
    EXPECT_NE(many.find("last 400 interp steps"), std::string::npos);
    EXPECT_NE(many.find("last 100 control transfers"), std::string::npos);
    EXPECT_EQ(lines(many, kStep), 400);
    EXPECT_EQ(lines(many, kEdge), 100);

    // Asking past the ring prints what the ring holds.
    std::string all = capture(interp_bridge_dump_recent_steps, 1 << 20);
    EXPECT_EQ(lines(all, kStep), int(g_itrace_recent_n));
  });
}

}  // namespace
