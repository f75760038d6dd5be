// The Cx4 as the S-CPU and the cartridge see it: register file, program
// starts, the clock, cache loads, DMA, the chip's bus with and without
// cartridge RAM, and the snapshot chunk.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "chips/cx4/cx4_fixture.h"
#include "runtime/machine/cart.h"
#include "runtime/machine/snes.h"
#include "runtime/state/snapshot.h"
#include "support/booted_machine.h"
#include "support/rom_builder.h"
#include "support/fresh_process.h"

namespace {

using cx4_test::Chip;
using cx4_test::kProgram;

constexpr size_t kBudgetAt = kCx4ChunkBytes - 12;
constexpr size_t kRemainderAt = kCx4ChunkBytes - 4;
constexpr size_t kControlAt = 1024 + 3072 + 112;

// ---------------------------------------------------------------------------
// Register file

TEST(Cx4Registers, StartsRecordEveryRunAndARunningChipOnlyTakesTheCachePc) {
  Chip chip;
  chip.write24(0x7F49, 0x028000);
  cx4_write(chip.c, 0x7F4D, 0x34);
  cx4_write(chip.c, 0x7F4E, 0xF2);  // 15 bits
  EXPECT_EQ(cx4_read(chip.c, 0x7F4E), 0x72);
  cx4_write(chip.c, 0x7F4F, 0x10);
  EXPECT_FALSE(chip.c->halt);
  EXPECT_EQ(chip.c->pb, 0x7234);
  EXPECT_EQ(chip.c->pc, 0x10);
  EXPECT_EQ(cx4_run_ring_count(chip.c), 1u);

  cx4_write(chip.c, 0x7F4F, 0x20);  // running: only the cache PC
  EXPECT_EQ(cx4_read(chip.c, 0x7F4F), 0x20);
  EXPECT_EQ(chip.c->pc, 0x10);
  EXPECT_EQ(cx4_run_ring_count(chip.c), 1u);

  cx4_write(chip.c, 0x7F53, 0);  // halt, then start again
  chip.write24(0x7F49, 0x038000);
  cx4_write(chip.c, 0x7F4F, 0x30);
  EXPECT_EQ(cx4_run_ring_count(chip.c), 2u);
  Cx4RunRingEntry ring[4] = {};
  ASSERT_EQ(cx4_run_ring_copy(chip.c, ring, 4), 2u);
  EXPECT_EQ(ring[0].sequence, 0u);
  EXPECT_EQ(ring[0].program_bank, 0x7234);
  EXPECT_EQ(ring[0].pc, 0x10);
  EXPECT_EQ(ring[0].cache_base, 0x028000u);
  EXPECT_EQ(ring[1].sequence, 1u);
  EXPECT_EQ(ring[1].pc, 0x30);
  EXPECT_EQ(ring[1].cache_base, 0x038000u);
  ASSERT_EQ(cx4_run_ring_copy(chip.c, ring, 1), 1u);  // the most recent
  EXPECT_EQ(ring[0].sequence, 1u);

  // The ring keeps the last 4,096 starts and survives a reset.
  for (int k = 0; k < 4200; ++k) {
    cx4_write(chip.c, 0x7F53, 0);
    cx4_write(chip.c, 0x7F4F, uint8_t(k));
  }
  cx4_reset(chip.c);
  std::vector<Cx4RunRingEntry> all(5000);
  ASSERT_EQ(cx4_run_ring_copy(chip.c, all.data(), 5000), 4096u);
  EXPECT_EQ(all[0].sequence, 4202u - 4096);
  EXPECT_EQ(all[4095].sequence, 4201u);
  EXPECT_EQ(all[4095].pc, uint8_t(4199));
}

TEST(Cx4Registers, StatusInterruptAndControlBytes) {
  Chip chip;
  // Unlisted and reserved addresses.
  EXPECT_EQ(cx4_read(chip.c, 0x7F58), 0);
  EXPECT_EQ(cx4_read(chip.c, 0x7F5A), 0);
  EXPECT_EQ(cx4_read(chip.c, 0x7F3F), 0);
  EXPECT_EQ(cx4_read(chip.c, 0x7FB0), 0);
  EXPECT_EQ(cx4_read(chip.c, 0x5FFF), 0);
  // The registers at $7F80-$7FAF answer again at $7FC0-$7FEF, both ways; the
  // 16 bytes after each copy read 0 and take no writes.
  cx4_write(chip.c, 0x7F80, 0x12);
  cx4_write(chip.c, 0x7FEF, 0x34);
  EXPECT_EQ(cx4_read(chip.c, 0x7FC0), 0x12);
  EXPECT_EQ(cx4_read(chip.c, 0x7FAF), 0x34);
  EXPECT_EQ(chip.c->gpr[15], 0x340000u);
  for (uint16_t a : {0x7FB0, 0x7FBF, 0x7FF0, 0x7FFF}) {
    cx4_write(chip.c, a, 0x56);
    EXPECT_EQ(cx4_read(chip.c, a), 0) << std::hex << a;
  }
  for (uint32_t g : chip.c->gpr) EXPECT_EQ(g & ~0x340012u, 0u);
  cx4_write(chip.c, 0x7F80, 0);
  cx4_write(chip.c, 0x7FAF, 0);
  EXPECT_EQ(cx4_read(chip.c, 0x7F52), 1);     // ROM configuration after reset
  EXPECT_EQ(cx4_read(chip.c, 0x7F50), 0x33);  // both waits 3
  cx4_write(chip.c, 0x7F50, 0xF9);
  EXPECT_EQ(cx4_read(chip.c, 0x7F50), 0x71);
  cx4_write(chip.c, 0x7F4C, 0x03);
  EXPECT_EQ(cx4_read(chip.c, 0x7F4C), 0x03);
  cx4_write(chip.c, 0x7F43, 0x34);
  cx4_write(chip.c, 0x7F44, 0x12);
  EXPECT_EQ(cx4_read(chip.c, 0x7F44), 0x12);
  EXPECT_EQ(chip.c->dma_length, 0x1234);
  cx4_write(chip.c, 0x7F4C, 0x00);
  cx4_write(chip.c, 0x7F50, 0x33);

  // The status byte: suspended, I flag, running, busy.
  EXPECT_EQ(cx4_read(chip.c, 0x7F5F), 0x00);
  chip.start({0, 0, 0xFC00});
  EXPECT_EQ(cx4_read(chip.c, 0x7F5F), 0x40);
  cx4_write(chip.c, 0x7F57, 0);  // suspend for 64 clocks
  EXPECT_EQ(cx4_read(chip.c, 0x7F53), 0x41);
  chip.run(10);  // the whole suspend passes at once
  EXPECT_EQ(chip.c->budget, 10 - 64);
  EXPECT_FALSE(chip.c->suspend_enable);
  cx4_write(chip.c, 0x7F55, 0);  // until resumed
  chip.run(100);
  EXPECT_EQ(cx4_instructions_executed(chip.c), 0u);
  cx4_write(chip.c, 0x7F5D, 0);
  chip.run(10);
  EXPECT_TRUE(chip.c->halt);
  EXPECT_EQ(cx4_instructions_executed(chip.c), 3u);
  EXPECT_EQ(cx4_read(chip.c, 0x7F5F), 0x02);

  // $7F5E clears the flag but leaves the line; $7F51 = 1 clears both.
  ASSERT_TRUE(cx4_irq_pending(chip.c));
  cx4_write(chip.c, 0x7F5E, 0);
  EXPECT_EQ(cx4_read(chip.c, 0x7F5F) & 0x02, 0);
  EXPECT_TRUE(cx4_irq_pending(chip.c));
  chip.c->i = 1;
  cx4_write(chip.c, 0x7F51, 1);
  EXPECT_FALSE(cx4_irq_pending(chip.c));
  EXPECT_EQ(chip.c->i, 0);
  EXPECT_EQ(cx4_read(chip.c, 0x7F51), 1);
  chip.c->irq_line = 1;
  cx4_irq_acknowledge(chip.c);
  EXPECT_FALSE(cx4_irq_pending(chip.c));
}

TEST(Cx4Registers, DataRamWindowsVectorsAndTheBusOverride) {
  Chip chip;
  cx4_write(chip.c, 0x6BFF, 0x11);
  EXPECT_EQ(cx4_read(chip.c, 0x7BFF), 0x11);
  EXPECT_EQ(cx4_ram_ptr(chip.c, 0x7BFF), &chip.c->data_ram[0xBFF]);
  EXPECT_EQ(cx4_ram_ptr(chip.c, 0x6C00), nullptr);  // register file
  EXPECT_EQ(cx4_ram_ptr(chip.c, 0x5000), nullptr);
  cx4_write(chip.c, 0x7F60, 0xAA);  // vector bytes are also seen at $6F60
  cx4_write(chip.c, 0x6F7F, 0xBB);
  EXPECT_EQ(cx4_read(chip.c, 0x6F60), 0xAA);
  EXPECT_EQ(cx4_read_vector_override(chip.c, 0xFFE0), 0xAA);
  EXPECT_EQ(cx4_read_vector_override(chip.c, 0xFFFF), 0xBB);
  EXPECT_EQ(cx4_read_vector_override(chip.c, 0xFFD0), 0x33);  // $7F50
  EXPECT_EQ(cx4_read(chip.c, 0x8000), 0);
  cx4_write(chip.c, 0x5FFF, 1);

  // A cache load requested while halted owns the bus until it has run.
  chip.write24(0x7F49, kProgram);
  cx4_write(chip.c, 0x7F48, 1);
  EXPECT_TRUE(cx4_owns_bus(chip.c));
  EXPECT_EQ(cx4_read(chip.c, 0x7F5F), 0xC0);
  chip.run(1);
  EXPECT_FALSE(cx4_owns_bus(chip.c));
  EXPECT_EQ(chip.c->budget, 1 - 256 * 4);
  EXPECT_EQ(chip.c->cache_page, 0);  // page 1 was asked for; the other page took the load
  EXPECT_EQ(chip.c->page_address[0], kProgram);

  // Null objects do nothing.
  EXPECT_EQ(cx4_read(nullptr, 0x6000), 0);
  cx4_write(nullptr, 0x6000, 1);
  cx4_sync(nullptr, 5);
  EXPECT_FALSE(cx4_owns_bus(nullptr));
  EXPECT_EQ(cx4_load_firmware(nullptr, nullptr), 0);
  EXPECT_EQ(cx4_saveload(nullptr, nullptr), 1);
}

// ---------------------------------------------------------------------------
// Clock

TEST(Cx4Clock, ConvertsByQuotientAndRemainder) {
  Chip chip;
  cx4_set_master_clock(chip.c, 1000);
  chip.c->budget = -100;  // keeps the loop from running, so the budget shows
  cx4_sync(chip.c, 1001);
  EXPECT_EQ(chip.c->remainder, 20000000u);
  EXPECT_EQ(chip.c->budget, -100);
  cx4_sync(chip.c, 1002);
  EXPECT_EQ(chip.c->remainder, 40000000u - 21477272u);
  EXPECT_EQ(chip.c->budget, -99);
  EXPECT_EQ(chip.c->position, 1002u);

  // At or before the position: the position follows, nothing runs.
  cx4_sync(chip.c, 900);
  EXPECT_EQ(chip.c->position, 900u);
  EXPECT_EQ(chip.c->budget, -99);

  // Thirteen hours from a chip left at 0: no overflow.
  Chip late;
  const uint64_t t = 21477272ull * 3600 * 13 + 12345;
  late.c->budget = -1000000000000000ll;
  cx4_sync(late.c, t);
  const unsigned __int128 product = (unsigned __int128)t * 20000000u;
  EXPECT_EQ(late.c->budget, -1000000000000000ll + int64_t(product / 21477272u));
  EXPECT_EQ(late.c->remainder, uint64_t(product % 21477272u));
}

TEST(Cx4Clock, IdleChipDropsItsBudgetAndARunningOneSpendsIt) {
  Chip chip;
  cx4_sync(chip.c, 357368);  // one field, halted and idle
  EXPECT_EQ(chip.c->budget, 0);
  EXPECT_EQ(chip.c->remainder, 357368ull * 20000000 % 21477272);
  EXPECT_EQ(cx4_instructions_executed(chip.c), 0u);

  // A busy loop: A += 1 and JMP back (1 + 3 clocks) for a field's clocks.
  chip.start({0x8401, 0x0800});
  cx4_set_master_clock(chip.c, 0);
  chip.c->remainder = 0;
  const uint64_t before = cx4_interpreted_instructions();
  cx4_sync(chip.c, 357368);
  const int64_t clocks = 357368ll * 20000000 / 21477272;
  EXPECT_LE(chip.c->budget, 0);
  EXPECT_GT(chip.c->budget, -3);
  EXPECT_EQ(cx4_instructions_executed(chip.c), uint64_t((clocks + 3) / 4 * 2 - ((clocks % 4) == 1 ? 1 : 0)));
  EXPECT_EQ(cx4_interpreted_instructions() - before, cx4_instructions_executed(chip.c));
  EXPECT_EQ(chip.c->in_sync, 0u);
}

TEST(Cx4Clock, SyncGuardReportsOncePerProcess) {
  GORVASH_IN_FRESH_PROCESS({
    Chip chip;
    chip.start({0x0800});
    chip.c->budget = 1000;
    testing::internal::CaptureStderr();
    cx4_run(chip.c, 10);
    EXPECT_EQ(chip.c->budget, 0);
    chip.c->budget = 1000;
    cx4_run(chip.c, 10);
    EXPECT_EQ(chip.c->budget, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[cx4] sync guard tripped — DSP is not converging\n");
  });
}

TEST(Cx4Clock, ObserverCannotReenterTheLoop) {
  Chip chip;
  struct Ctx {
    Cx4* c;
    int calls;
  } ctx{chip.c, 0};
  cx4_set_ram_write_observer(
      chip.c,
      [](void* user, uint32_t, uint32_t, uint8_t, uint32_t) {
        auto* x = static_cast<Ctx*>(user);
        x->calls++;
        cx4_sync(x->c, x->c->position + 1000000);  // ignored inside the loop
      },
      &ctx);
  chip.start({0xEC00, 0xFC00});
  cx4_sync(chip.c, 100);
  EXPECT_EQ(ctx.calls, 1);
  EXPECT_TRUE(chip.c->halt);
  EXPECT_EQ(chip.c->position, 100u);
}

// ---------------------------------------------------------------------------
// Cache loads, DMA and the chip's bus

TEST(Cx4Dma, CopiesWithAccessTimesAndLocksBetweenTwoExternalAreas) {
  Chip chip(0x10000, 0x800);
  for (int k = 0; k < 4; ++k) chip.rom[cx4_test::rom_offset(0x009000) + k] = uint8_t(0xA0 + k);
  chip.write24(0x7F40, 0x009000);
  cx4_write(chip.c, 0x7F43, 4);
  chip.write24(0x7F45, 0x006100);
  EXPECT_TRUE(cx4_owns_bus(chip.c));
  chip.run(1);
  EXPECT_EQ(chip.c->budget, 1 - 4 * (4 + 1));  // ROM 1 + 3, data RAM 1
  EXPECT_EQ(cx4_read(chip.c, 0x6103), 0xA3);
  EXPECT_FALSE(cx4_owns_bus(chip.c));

  // Data RAM to cartridge RAM, wrapping at the RAM size.
  chip.c->budget = 0;
  cx4_write(chip.c, 0x7F50, 0x05);  // RAM wait 5
  chip.write24(0x7F40, 0x006101);
  cx4_write(chip.c, 0x7F43, 2);
  chip.write24(0x7F45, 0x7007FF);
  chip.run(1);
  EXPECT_EQ(chip.c->budget, 1 - 2 * (1 + 6));
  EXPECT_EQ(chip.ram[0x7FF], 0xA1);
  EXPECT_EQ(chip.ram[0x000], 0xA2);

  // ROM to ROM: the chip locks, keeps the bus, and only $7F53 frees it.
  chip.write24(0x7F40, 0x009000);
  chip.write24(0x7F45, 0xC08000);
  chip.run(1000);
  EXPECT_TRUE(cx4_locked(chip.c));
  EXPECT_TRUE(cx4_owns_bus(chip.c));
  EXPECT_LE(chip.c->budget, 0);
  cx4_write(chip.c, 0x7F53, 0);
  EXPECT_FALSE(cx4_locked(chip.c));
  chip.run(1000);
  EXPECT_FALSE(cx4_locked(chip.c));
  EXPECT_FALSE(cx4_owns_bus(chip.c));

  // RAM to RAM locks too.
  chip.write24(0x7F40, 0x700000);
  chip.write24(0x7F45, 0x710000);
  chip.run(10);
  EXPECT_TRUE(cx4_locked(chip.c));
}

// A cartridge without RAM: banks $70-$77 read 0 and drop writes, at the
// same access times.
TEST(Cx4Bus, BanksWithoutCartridgeRamReadZerosAtTheSameCost) {
  Chip chip(0x10000, 0);
  memset(chip.c->data_ram, 0x5A, 16);
  chip.write24(0x7F40, 0x700010);
  cx4_write(chip.c, 0x7F43, 8);
  chip.write24(0x7F45, 0x006000);
  chip.run(1);
  EXPECT_EQ(chip.c->budget, 1 - 8 * (4 + 1));
  for (int k = 0; k < 8; ++k) EXPECT_EQ(chip.c->data_ram[k], 0) << k;
  EXPECT_EQ(chip.c->data_ram[8], 0x5A);

  // Writes drop.
  chip.c->budget = 0;
  chip.write24(0x7F40, 0x006008);
  chip.write24(0x7F45, 0x777FF8);
  chip.run(1);
  EXPECT_EQ(chip.c->budget, 1 - 8 * (1 + 4));

  // A cache load from there: a page of zeros.
  chip.c->budget = 0;
  chip.write24(0x7F49, 0x708000 - 0x200);
  cx4_write(chip.c, 0x7F48, 0);
  chip.run(1);
  EXPECT_EQ(chip.c->budget, 1 - 256 * 4);
  EXPECT_EQ(chip.c->page_address[1], 0x707E00u);
  for (uint16_t w : chip.c->cache[1]) ASSERT_EQ(w, 0);

  // A background bus read: MDR gets 0.
  chip.start({0x6260, 0x602F, 0x1C00});
  chip.c->gpr[0] = 0x750000;
  chip.c->mdr = 0x77;
  chip.steps(3);
  EXPECT_EQ(chip.c->mdr, 0u);
}

TEST(Cx4Bus, MapAndSmallRomWrap) {
  Chip chip(3000, 0x1000);  // not a power of two
  chip.rom[0] = 0x11;
  chip.rom[2999] = 0x22;
  chip.ram[5] = 0x33;
  struct Case {
    uint32_t address;
    uint8_t value;
    uint32_t time;
  };
  const Case cases[] = {
      {0x008000, 0x11, 4},       {0x008BB7, 0x22, 4},  // 2999
      {0x008BB8, 0x11, 4},                              // 3000 wraps to 0
      {0x808000, 0x11, 4},       {0xC00000, 0x11, 4},   // banks $80 and $C0
      {0x400000, 0x00, 1},       {0x004000, 0x00, 1},   // nothing there
      {0x701005, 0x33, 4},       {0x770005, 0x33, 4},   // RAM wraps at its size
      {0x780005, 0x00, 1},       {0x707FFF, 0x00, 4},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(cx4_bus_read(chip.c, k.address), k.value) << std::hex << k.address;
    EXPECT_EQ(cx4_access_time(chip.c, k.address), k.time) << std::hex << k.address;
  }
  cx4_bus_write(chip.c, 0x008000, 0x99);  // ROM is never written
  EXPECT_EQ(chip.rom[0], 0x11);
  cx4_bus_write(chip.c, 0x806001, 0x44);  // data RAM through a high system bank
  EXPECT_EQ(chip.c->data_ram[1], 0x44);

  Chip empty(0, 0);
  EXPECT_EQ(cx4_bus_read(empty.c, 0x008000), 0);
}

// ---------------------------------------------------------------------------
// Snapshot chunk

TEST(Cx4Snapshot, RoundTripsAndRefusesDamagedChunksUnchanged) {
  Chip chip;
  chip.start({0x8401, 0x6260, 0x612E, 0x0800});
  chip.c->gpr[0] = 0x00A000;
  chip.steps(3);
  chip.c->budget = -7;
  chip.c->remainder = 12345;
  cx4_write(chip.c, 0x7F60, 0x5C);
  std::vector<uint8_t> saved = chip.chunk();
  EXPECT_EQ(saved[kBudgetAt], uint8_t(-7));
  EXPECT_EQ(saved[kRemainderAt], 12345 & 0xFF);

  // Into another chip.
  Chip other;
  RtlStateStream load = rtl_memory_stream(saved.data(), saved.size(), false);
  EXPECT_EQ(cx4_saveload(other.c, &load), 1);
  EXPECT_EQ(load.position, kCx4ChunkBytes);
  EXPECT_EQ(other.chunk(), saved);
  EXPECT_EQ(other.c->a, 1u);
  EXPECT_TRUE(other.c->bus_enable);

  struct Bad {
    const char* name;
    size_t at;
    std::vector<uint8_t> bytes;
    bool accepted;
  };
  const Bad cases[] = {
      {"cache page 2", kControlAt + 41, {2}, false},
      {"ROM wait 8", kControlAt + 36, {8}, false},
      {"RAM wait 8", kControlAt + 37, {8}, false},
      {"bus countdown 9", kControlAt + 79, {9}, false},
      {"bus countdown 8", kControlAt + 79, {8}, true},
      {"remainder 21,477,272", kRemainderAt, {0x98, 0xB7, 0x47, 0x01}, false},
      {"remainder 21,477,271", kRemainderAt, {0x97, 0xB7, 0x47, 0x01}, true},
      {"budget 332,789", kBudgetAt, {0xF5, 0x13, 0x05, 0, 0, 0, 0, 0}, false},
      {"budget 332,788", kBudgetAt, {0xF4, 0x13, 0x05, 0, 0, 0, 0, 0}, true},
      {"budget -1,048,561", kBudgetAt, {0x0F, 0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, false},
      {"budget -1,048,560", kBudgetAt, {0x10, 0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true},
  };
  for (const Bad& k : cases) {
    std::vector<uint8_t> damaged = saved;
    memcpy(damaged.data() + k.at, k.bytes.data(), k.bytes.size());
    Chip target;
    target.c->gpr[5] = 0x424242;
    const std::vector<uint8_t> before = target.chunk();
    RtlStateStream s = rtl_memory_stream(damaged.data(), damaged.size(), false);
    EXPECT_EQ(cx4_saveload(target.c, &s), k.accepted ? 1 : 0) << k.name;
    EXPECT_EQ(s.failed != 0, !k.accepted) << k.name;
    EXPECT_EQ(target.chunk(), k.accepted ? damaged : before) << k.name;

    // The same through a stream without look-ahead (a file).
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    fwrite(damaged.data(), 1, damaged.size(), f);
    rewind(f);
    Chip file_target;
    const std::vector<uint8_t> file_before = file_target.chunk();
    RtlFileStateStream fs = rtl_file_stream(f, false);
    EXPECT_EQ(cx4_saveload(file_target.c, reinterpret_cast<RtlStateStream*>(&fs)), k.accepted ? 1 : 0) << k.name;
    EXPECT_EQ(file_target.chunk(), k.accepted ? damaged : file_before) << k.name;
    fclose(f);
  }

  // Short input fails and leaves the chip.
  Chip cut;
  const std::vector<uint8_t> cut_before = cut.chunk();
  RtlStateStream s = rtl_memory_stream(saved.data(), saved.size() - 1, false);
  EXPECT_EQ(cx4_saveload(cut.c, &s), 0);
  EXPECT_EQ(cut.chunk(), cut_before);

  // The clock travels on its own: 8 bytes.
  cx4_set_master_clock(chip.c, 0x0102030405060708ull);
  uint8_t clock[8];
  RtlStateStream cs = rtl_memory_stream(clock, 8, true);
  EXPECT_EQ(cx4_saveload_clock(chip.c, &cs), 1);
  EXPECT_EQ(cs.position, 8u);
  EXPECT_EQ(clock[0], 0x08);
}

// One DMA step can leave the budget far below one field's worth: a save
// taken right after it loads (a rewind step or a run-ahead rollback there).
TEST(Cx4Snapshot, StateRightAfterALongSlowDmaLoads) {
  struct Case {
    uint32_t target;
    uint16_t length;
    int64_t clocks;
  };
  const Case cases[] = {
      {0x400000, 40000, 40000 * (8 + 1)},  // ROM (wait 7) to unmapped space
      // ROM to cartridge RAM at both waits 7: 16 clocks a byte while the
      // target is in RAM ($70:0000-$7FFF), 9 after it.
      {0x700000, 0xFFFF, 0x8000 * 16 + 0x7FFF * 9},
  };
  for (const Case& k : cases) {
    Chip chip(0x10000, 0x800);
    cx4_write(chip.c, 0x7F50, 0x77);
    chip.write24(0x7F40, 0xC00000);
    cx4_write(chip.c, 0x7F43, uint8_t(k.length));
    cx4_write(chip.c, 0x7F44, uint8_t(k.length >> 8));
    chip.write24(0x7F45, k.target);
    chip.run(1);
    ASSERT_EQ(chip.c->budget, 1 - k.clocks);
    std::vector<uint8_t> saved = chip.chunk();
    Chip other(0x10000, 0x800);
    RtlStateStream load = rtl_memory_stream(saved.data(), saved.size(), false);
    EXPECT_EQ(cx4_saveload(other.c, &load), 1) << k.length;
    EXPECT_EQ(other.chunk(), saved) << k.length;
  }
}

// In a whole-machine snapshot: a damaged chunk is refused before anything of
// the machine changes; a sound one loads.
TEST(Cx4Snapshot, MachineLoadRefusesADamagedChunkUnchanged) {
  BootedMachine m(RomBuilder().chipset(0xF3).sub_type(0x10).reset(0x8000).build());
  ASSERT_TRUE(m.snes);
  Cx4* cx4 = m.cart()->cx4;
  ASSERT_NE(cx4, nullptr);
  auto machine = [&] {
    RtlStateStream count = rtl_memory_stream(nullptr, 0, true);
    snes_saveload(m.snes, &count);
    std::vector<uint8_t> bytes(count.position);
    RtlStateStream out = rtl_memory_stream(bytes.data(), bytes.size(), true);
    snes_saveload(m.snes, &out);
    return bytes;
  };
  cx4->gpr[2] = 0xABCDEF;
  std::vector<uint8_t> image(RtlSaveSnapshotToMemory(nullptr, 0));
  ASSERT_FALSE(image.empty());
  ASSERT_EQ(RtlSaveSnapshotToMemory(image.data(), image.size()), image.size());
  std::vector<uint8_t> chunk(kCx4ChunkBytes);
  RtlStateStream s = rtl_memory_stream(chunk.data(), chunk.size(), true);
  cx4_saveload(cx4, &s);
  const void* at = memmem(image.data(), image.size(), chunk.data(), chunk.size());
  ASSERT_NE(at, nullptr);
  std::vector<uint8_t> damaged = image;
  damaged[size_t(static_cast<const uint8_t*>(at) - image.data()) + kControlAt + 41] = 2;  // cache page

  cx4->gpr[2] = 0x111111;
  m.snes->wram[5] ^= 0xFF;
  const std::vector<uint8_t> before = machine();
  EXPECT_FALSE(RtlLoadSnapshotFromMemory(damaged.data(), damaged.size()));
  EXPECT_EQ(machine(), before);
  EXPECT_TRUE(RtlLoadSnapshotFromMemory(image.data(), image.size()));
  EXPECT_EQ(cx4->gpr[2], 0xABCDEFu);
}

TEST(Cx4Life, ResetKeepsDataRomRingAndDiagnostics) {
  Chip chip;
  chip.start({0x7501, 0xFC00});
  chip.steps(2);
  cx4_write(chip.c, 0x6000, 9);
  chip.c->budget = 50;
  chip.c->remainder = 3;
  cx4_set_master_clock(chip.c, 77);
  cx4_reset(chip.c);
  EXPECT_TRUE(chip.c->halt);
  EXPECT_EQ(chip.c->rom_config, 1);
  EXPECT_EQ(chip.c->rom_wait, 3);
  EXPECT_EQ(chip.c->ram_wait, 3);
  EXPECT_FALSE(cx4_irq_pending(chip.c));
  EXPECT_EQ(chip.c->position, 0u);
  EXPECT_EQ(chip.c->remainder, 0u);
  EXPECT_EQ(cx4_read(chip.c, 0x6000), 0);
  EXPECT_EQ(chip.c->rom_reg, 0u);
  EXPECT_EQ(chip.c->data_rom[257], 0x100000u);
  EXPECT_TRUE(cx4_firmware_loaded(chip.c));
  EXPECT_EQ(cx4_run_ring_count(chip.c), 1u);
  EXPECT_EQ(cx4_instructions_executed(chip.c), 2u);
  EXPECT_EQ(cx4_rdrom_hits(chip.c), 1u);
}

}  // namespace
