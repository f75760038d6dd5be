// The fast step against the general step: random programs over every
// instruction, run through the same syncs on two chips, must leave the same
// chip behind (registers, flags, caches, data RAM, stack, bus state, clock,
// IRQ line, diagnostics and the cartridge RAM the bus wrote).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "chips/cx4/cx4_fixture.h"

namespace {

using cx4_test::Chip;

// A random instruction word, weighted so that programs run on through their
// pages: halts and jumps are rare, bus accesses and WAIT common, register
// operands favour the ones with side effects (bus accesses, PC, P).
uint16_t random_word(std::mt19937& rng) {
  static const uint8_t kRegisters[] = {0x00, 0x01, 0x02, 0x03, 0x08, 0x0C, 0x13, 0x1C, 0x20, 0x28,
                                       0x2E, 0x2F, 0x2E, 0x2F, 0x50, 0x5F, 0x60, 0x61, 0x67, 0x6F};
  static const uint16_t kBus[] = {0x612E, 0x612F, 0x602E, 0xE02E, 0xE12F, 0x1C00, 0x1C00, 0x6260, 0x6261};
  if (rng() % 6 == 0) return kBus[rng() % (sizeof(kBus) / sizeof(kBus[0]))];
  uint32_t op = rng() % 64;
  const bool flow = (op >= 2 && op <= 6) || (op >= 10 && op <= 15);
  if ((op == 63 && rng() % 8) || (flow && rng() % 6)) op = 32 + rng() % 24;
  uint32_t w = op << 10 | (rng() & 0x3FF);
  if (flow && (w & 0x200) && rng() % 4) w &= ~0x200u;  // far jumps and calls
  if (rng() % 2) w = (w & ~0x7Fu) | kRegisters[rng() % sizeof(kRegisters)];
  return uint16_t(w);
}

struct Pair {
  Chip fast{0x20000, 0x2000}, general{0x20000, 0x2000};

  explicit Pair(uint32_t seed) {
    std::mt19937 rng(seed);
    for (size_t i = 0; i < fast.rom.size(); i += 2) {
      // Often a SKIP on the last but one word of a page, to skip past its end.
      const uint16_t w = i % 512 == 508 && rng() % 2 ? uint16_t(0x2400 | (rng() & 0x301)) : random_word(rng);
      fast.rom[i] = general.rom[i] = uint8_t(w);
      fast.rom[i + 1] = general.rom[i + 1] = uint8_t(w >> 8);
    }
    for (size_t i = 0; i < fast.ram.size(); ++i) fast.ram[i] = general.ram[i] = uint8_t(rng());
    general.c->general_step_only = 1;
    std::vector<std::pair<uint16_t, uint8_t>> writes = {{0x7F49, 0x00}, {0x7F4A, 0x80}, {0x7F4B, 0x00},
                                                        {0x7F4D, 0x00}, {0x7F4E, 0x00}, {0x7F50, uint8_t(rng())}};
    for (uint16_t reg = 0x7F80; reg < 0x7FB0; ++reg) writes.push_back({reg, uint8_t(rng())});
    for (uint16_t at = 0x6000; at < 0x6C00; ++at) writes.push_back({at, uint8_t(rng())});
    for (const auto& [address, value] : writes) both_write(address, value);
  }
  void both_write(uint16_t address, uint8_t value) {
    cx4_write(fast.c, address, value);
    cx4_write(general.c, address, value);
  }
  // Empty when both chips are alike, else what differs.
  std::string difference() {
    const std::vector<uint8_t> a = fast.chunk(), b = general.chunk();
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i] != b[i]) return "chunk byte " + std::to_string(i);
    if (fast.ram != general.ram) return "cartridge RAM";
    const Cx4 &x = *fast.c, &y = *general.c;
    if (x.instructions != y.instructions) return "instructions";
    if (x.position != y.position || x.lock != y.lock || x.run_ring_count != y.run_ring_count) return "clock or control";
    if (x.rdrom_reads != y.rdrom_reads || memcmp(x.rdrom_seen, y.rdrom_seen, sizeof(x.rdrom_seen)) ||
        memcmp(x.rdrom_block, y.rdrom_block, sizeof(x.rdrom_block)) || x.rdrom_lowest != y.rdrom_lowest ||
        x.rdrom_highest != y.rdrom_highest)
      return "data-ROM diagnostics";
    return "";
  }
};

TEST(Cx4FastStep, MatchesTheGeneralStepOnRandomPrograms) {
  testing::internal::CaptureStderr();  // the sync guard speaks once
  uint64_t instructions = 0, halts = 0;
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    Pair pair(seed);
    std::mt19937 rng(seed * 7919);
    uint64_t clock = 0;
    pair.both_write(0x7F4F, uint8_t(rng()));
    for (int round = 0; round < 400; ++round) {
      const uint32_t kind = rng() % 16;
      if (kind == 0) {
        // A bounded loop straight away, its guard included.
        const int64_t budget = rng() % 600;
        const uint64_t bound = rng() % 300;
        for (Cx4* c : {pair.fast.c, pair.general.c}) {
          c->budget += budget;
          c->in_sync = 1;
          cx4_run(c, bound);
          c->in_sync = 0;
        }
      } else {
        clock += kind < 10 ? rng() % 40 : kind < 15 ? rng() % 1500 : rng() % 20000;
        cx4_sync(pair.fast.c, clock);
        cx4_sync(pair.general.c, clock);
      }
      const std::string difference = pair.difference();
      ASSERT_EQ(difference, "") << "seed " << seed << ", round " << round;
      if (rng() % 64 == 0) pair.both_write(0x7F53, 0);  // stop it, to start elsewhere
      if (pair.fast.c->halt && !pair.fast.c->lock) {
        ++halts;
        pair.both_write(0x7F4D, uint8_t(rng() % 4));  // a program bank in the ROM
        pair.both_write(0x7F4F, uint8_t(rng()));
      } else if (pair.fast.c->lock && rng() % 4 == 0) {
        pair.both_write(0x7F53, 0);
      }
    }
    instructions += pair.fast.c->instructions;
  }
  testing::internal::GetCapturedStderr();
  // The programs did run, and halted now and then.
  EXPECT_GT(instructions, 200000u);
  EXPECT_GT(halts, 50u);
}

}  // namespace
