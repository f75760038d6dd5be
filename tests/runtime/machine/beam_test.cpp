#include "runtime/machine/beam.h"
#include "runtime/machine/beam_step.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "ppu/ppu.h"
#include "ppu/ppu_ports.h"
#include "runtime/machine/cpu_regs.h"
#include "runtime/machine/snes_fixture.h"
#include "support/fresh_process.h"

namespace {

constexpr uint64_t kM = 8ull * 1000000;  // a clock that is a multiple of 8 and 256

void expect_beam(const Snes* s, int h, int v) {
  EXPECT_EQ(s->beam_h, h);
  EXPECT_EQ(s->beam_v, v);
}

TEST(BeamField, FullLengthFieldsWithoutShortLineRule) {
  // The switches are read once per process.
  GORVASH_IN_FRESH_PROCESS({
    setenv("VARLUNE_SHORT_LINE", "0", 1);
    SnesFixture f;
    f.place(0, 0, 0, 0);
    for (int field = 0; field < 2; field++) {
      EXPECT_EQ(snes_advance_master_cycles(f.s, kFieldClocks - 1), kFieldClocks - 1);
      expect_beam(f.s, 1363, 261);
      EXPECT_TRUE(f.s->in_vblank);
      EXPECT_EQ(snes_advance_master_cycles(f.s, 1), 1u);
      expect_beam(f.s, 0, 0);
      EXPECT_EQ(f.s->odd_field, field == 0 ? 1 : 0);
      EXPECT_FALSE(f.s->in_vblank);
    }
    EXPECT_EQ(f.s->master_clock, 2ull * kFieldClocks);
  });
}

TEST(BeamField, OddFieldHasShortLine240WithRule) {
  setenv("VARLUNE_SHORT_LINE", "1", 1);
  SnesFixture f;
  EXPECT_EQ(snes_line_clocks(f.s, 240, 1), kShortLineClocks);
  EXPECT_EQ(snes_line_clocks(f.s, 240, 0), kLineClocks);
  EXPECT_EQ(snes_line_clocks(f.s, 239, 1), kLineClocks);

  f.place(0, 0, 0, 1);
  EXPECT_EQ(snes_advance_master_cycles(f.s, kFieldClocks - 5), kFieldClocks - 5);
  expect_beam(f.s, 1363, 261);
  snes_advance_master_cycles(f.s, 1);
  expect_beam(f.s, 0, 0);
  EXPECT_EQ(f.s->odd_field, 0);
  // The even field keeps its full length.
  snes_advance_master_cycles(f.s, kFieldClocks);
  expect_beam(f.s, 0, 0);
  EXPECT_EQ(f.s->odd_field, 1);
  // An interlacing PPU keeps every line full.
  f.s->ppu->regs.setini = 0x01;
  EXPECT_EQ(snes_line_clocks(f.s, 240, 1), kLineClocks);
  snes_advance_master_cycles(f.s, kFieldClocks);
  expect_beam(f.s, 0, 0);
}

// The closed-form position lookup must agree with stepping the beam, in both
// directions and across several fields.
TEST(BeamField, BeamAtClockMatchesAdvancing) {
  setenv("VARLUNE_SHORT_LINE", "1", 1);
  SnesFixture f;
  const uint64_t base = 50 * kFieldClocks;
  f.place(700, 239, base, 1);
  const int64_t deltas[] = {0,    1,    663,    664,     1360 + 664,  20000,  kFieldClocks - 1, kFieldClocks,
                            3 * kFieldClocks + 17, 7 * kFieldClocks + 123456, -1, -700, -701,  -5000,
                            -(int64_t)kFieldClocks, -(2 * (int64_t)kFieldClocks + 5), -(9 * (int64_t)kFieldClocks + 999)};
  for (int64_t d : deltas) {
    SCOPED_TRACE(d);
    uint16_t h, v;
    uint8_t is_short;
    snes_beam_at_clock(f.s, base + d, &h, &v, &is_short);
    // Reference: walk forward from whichever end is earlier.
    Snes ref = *f.s;
    const uint64_t left = d >= 0 ? (uint64_t)d : (uint64_t)-d;
    if (d < 0) {
      // Some parity at the looked-up position must lead back to the stored one.
      bool found = false;
      for (uint8_t odd = 0; odd < 2; odd++) {
        Snes walk = *f.s;
        walk.beam_h = h;
        walk.beam_v = v;
        walk.odd_field = odd;
        walk.master_clock = base + d;
        for (uint64_t l = left; l;)
          l -= snes_advance_beam(&walk, (uint32_t)std::min<uint64_t>(l, 1u << 30), false, nullptr);
        found |= walk.beam_h == 700 && walk.beam_v == 239 && walk.odd_field == 1;
      }
      EXPECT_TRUE(found);
    } else {
      for (uint64_t l = left; l;)
        l -= snes_advance_beam(&ref, (uint32_t)std::min<uint64_t>(l, 1u << 30), false, nullptr);
      EXPECT_EQ(ref.beam_h, h);
      EXPECT_EQ(ref.beam_v, v);
      EXPECT_EQ(is_short, v == 240 && ref.odd_field == 1);
    }
  }
}

TEST(BeamIrq, HTime339OnShortLineFiresAtStartOfLine241) {
  setenv("VARLUNE_SHORT_LINE", "1", 1);
  SnesFixture f;
  f.s->h_irq_enabled = 1;
  f.s->htime = 339;
  f.place(0, 240, kM, 1);
  uint64_t when = 0;
  ASSERT_TRUE(snes_next_irq_master(f.s, kM, &when));
  EXPECT_EQ(when, kM + 1360);

  snes_sync_master_clock(f.s, kM + 5000);
  EXPECT_EQ(f.s->irq_flag, 1);
  EXPECT_EQ(f.s->irq_raised_clock, kM + 1360);
  expect_beam(f.s, 1, 241);
  EXPECT_EQ(f.s->master_clock, kM + 1361);
  EXPECT_TRUE(snes_irq_condition(f.s, true, false, 339, 0, kM + 1360 + 10));
}

TEST(BeamIrq, HTime339NeverFiresOnLine261) {
  setenv("VARLUNE_SHORT_LINE", "1", 1);
  SnesFixture f;
  f.s->h_irq_enabled = 1;
  f.s->htime = 339;
  f.place(0, 261, kM, 1);
  snes_sync_master_clock(f.s, kM + 2 * kLineClocks);
  EXPECT_EQ(f.s->irq_count, 1u);
  EXPECT_EQ(f.s->irq_raised_clock, kM + kLineClocks + 1360);
  expect_beam(f.s, 1361, 0);
  EXPECT_FALSE(snes_irq_condition(f.s, true, false, 339, 0, kM + 1360 + 10));
}

TEST(BeamIrq, VIrqRaisesAtLineStartAndStopsUnlessDmaRuns) {
  SnesFixture f;
  f.s->v_irq_enabled = 1;
  f.s->vtime = 100;
  f.place(0, 99, kM);
  EXPECT_EQ(snes_master_clocks_until_irq(f.s), kLineClocks);
  EXPECT_EQ(snes_advance_beam(f.s, 5000, true, nullptr), kLineClocks + 1);
  EXPECT_EQ(f.s->irq_raised_clock, kM + kLineClocks);
  expect_beam(f.s, 1, 100);
  EXPECT_EQ(f.s->master_clock, kM) << "the advance leaves the clock to its caller";

  f.s->irq_flag = 0;
  f.place(0, 99, kM);
  f.s->dma->dma_active = 1;
  EXPECT_EQ(snes_advance_beam(f.s, 5000, true, nullptr), 5000u);
  EXPECT_EQ(f.s->irq_flag, 1);
  EXPECT_EQ(f.s->irq_raised_clock, kM + kLineClocks);
}

TEST(BeamIrq, RasterIrqOffRaisesNothing) {
  SnesFixture f;
  f.s->v_irq_enabled = 1;
  f.s->vtime = 100;
  f.place(0, 99, kM);
  snes_set_raster_irq_beam_enabled(false);
  EXPECT_EQ(snes_advance_beam(f.s, 5000, true, nullptr), 5000u);
  EXPECT_EQ(f.s->irq_flag, 0);
  snes_set_raster_irq_beam_enabled(true);
}

// The predictions must name the clock at which the advance really raises.
TEST(BeamIrq, PredictionsMatchTheAdvance) {
  setenv("VARLUNE_SHORT_LINE", "1", 1);
  struct Case {
    bool h_on, v_on;
    uint16_t htime, vtime;
    uint16_t h, v;
    uint8_t odd;
  };
  const Case cases[] = {
      {true, false, 100, 0, 10, 5, 0},     // later on this line
      {true, false, 100, 0, 500, 5, 0},    // next line
      {false, true, 0, 10, 500, 5, 1},     // line start a few lines on
      {false, true, 0, 3, 500, 5, 1},      // next field, over the short line
      {false, true, 0, 241, 500, 245, 0},  // the next field is odd and has the short line
      {true, true, 20, 230, 0, 229, 0},    // both
      {true, false, 339, 0, 0, 260, 0},    // even field: 1,360 fires on line 260
      {false, true, 0, 261, 1000, 100, 0}, // line 261 start
      {true, false, 338, 0, 1000, 261, 0}, // target 1,356 on line 261 is allowed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "htime " << c.htime << " vtime " << c.vtime << " at " << c.h << "," << c.v);
    SnesFixture f;
    f.s->h_irq_enabled = c.h_on;
    f.s->v_irq_enabled = c.v_on;
    f.s->htime = c.htime;
    f.s->vtime = c.vtime;
    f.place(c.h, c.v, kM, c.odd);
    uint64_t when = 0;
    ASSERT_TRUE(snes_next_irq_master(f.s, kM, &when));
    uint32_t until = snes_master_clocks_until_irq(f.s);
    snes_sync_master_clock(f.s, kM + 2 * kFieldClocks);
    ASSERT_EQ(f.s->irq_flag, 1);
    EXPECT_EQ(f.s->irq_raised_clock, when);
    EXPECT_EQ(kM + until, when);
    EXPECT_EQ(f.s->master_clock, when + 1);
  }
}

TEST(BeamIrq, UntilIrqIsZeroWhenNothingCanFire) {
  SnesFixture f;
  f.place(0, 10, kM);
  EXPECT_EQ(snes_master_clocks_until_irq(f.s), 0u);  // nothing enabled
  f.s->h_irq_enabled = 1;
  f.s->htime = 340;  // target 1,364
  EXPECT_EQ(snes_master_clocks_until_irq(f.s), 0u);
  f.s->htime = 10;
  f.s->irq_flag = 1;
  EXPECT_EQ(snes_master_clocks_until_irq(f.s), 0u);
  f.s->irq_flag = 0;
  f.s->v_irq_enabled = 1;
  f.s->vtime = 300;
  EXPECT_EQ(snes_master_clocks_until_irq(f.s), 0u);
  f.s->vtime = 261;
  f.s->htime = 339;
  EXPECT_EQ(snes_master_clocks_until_irq(f.s), 0u);
}

TEST(BeamIrq, IrqLineRisesTenClocksAfterRaise) {
  SnesFixture f;
  f.s->irq_flag = 1;
  f.s->irq_raised_clock = 1000;
  EXPECT_FALSE(snes_irq_line_up(f.s, 1009));
  EXPECT_TRUE(snes_irq_line_up(f.s, 1010));
  f.s->irq_raised_clock = 0;
  EXPECT_TRUE(snes_irq_line_up(f.s, 0));
  f.s->irq_flag = 0;
  EXPECT_FALSE(snes_irq_line_up(f.s, 5000));
}

TEST(BeamLines, ClocksUntilLine) {
  setenv("VARLUNE_SHORT_LINE", "1", 1);
  struct Case {
    uint16_t h, v;
    uint8_t odd;
    int line;
    uint32_t expected;
  };
  const Case cases[] = {
      {0, 50, 1, 50, 0},
      {1, 50, 1, 50, kFieldClocks - 1 - 4},   // crosses the short line of this field
      {1, 50, 0, 50, kFieldClocks - 1},
      {1, 250, 1, 250, kFieldClocks - 1},
      {1, 250, 0, 250, kFieldClocks - 1 - 4},  // the next field is odd
      {100, 239, 1, 241, 1364 - 100 + 1360},
      {100, 10, 0, 12, 2 * 1364 - 100},
      {0, 10, 0, 262, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.h << "," << c.v << " odd " << int(c.odd) << " to " << c.line);
    SnesFixture f;
    f.place(c.h, c.v, kM, c.odd);
    EXPECT_EQ(snes_master_clocks_until_line(f.s, c.line), c.expected);
  }
  EXPECT_EQ(snes_master_clocks_until_line(nullptr, 10), 0u);
}

TEST(BeamJoypad, AutoReadStartsAtLine225WithoutExactRule) {
  // The switches are read once per process.
  GORVASH_IN_FRESH_PROCESS({
    setenv("VARLUNE_HVBJOY_EXACT", "0", 1);
    SnesFixture f;
    f.s->autojoy_enabled = 1;
    f.s->pad1_word = 1;
    f.place(1363, 224, kM);
    snes_advance_master_cycles(f.s, 2);
    EXPECT_EQ(g_jp.auto_read_valid, 1);
    EXPECT_EQ(f.s->autojoy_busy, kAutoJoyBusyClocks - 1);
    snes_advance_master_cycles(f.s, kAutoJoyBusyClocks);
    EXPECT_EQ(f.s->autojoy_busy, 0);
  });
}

TEST(BeamJoypad, ExactAutoReadWaitsForTheNext256ClockBoundary) {
  setenv("VARLUNE_HVBJOY_EXACT", "1", 1);
  struct Case {
    uint32_t start_mod_256;
    uint32_t read_h;
  };
  for (Case c : {Case{0, 256}, Case{125, 131}, Case{126, 386}}) {
    SCOPED_TRACE(c.start_mod_256);
    SnesFixture f;
    f.s->autojoy_enabled = 1;
    f.s->pad1_word = 1;
    f.place(0, 225, 256 * 40000 + c.start_mod_256);
    snes_advance_master_cycles(f.s, c.read_h);
    EXPECT_EQ(f.s->autojoy_busy, kAutoJoyBusyClocks - c.read_h) << "busy from the line start";
    EXPECT_EQ(g_jp.auto_read_valid, 0);
    snes_advance_master_cycles(f.s, 1);
    EXPECT_EQ(g_jp.auto_read_valid, 1);
  }
  // A $4200 write after the read point does not read in this field.
  SnesFixture f;
  f.s->autojoy_enabled = 1;
  f.place(0, 225, 256 * 40000);
  f.s->autojoy_enable_clock = 256 * 40000 + 256;
  snes_advance_master_cycles(f.s, 1000);
  EXPECT_EQ(g_jp.auto_read_valid, 0);
}

TEST(BeamRefresh, StallWindowAndNextRefresh) {
  setenv("VARLUNE_REFRESH_AT_BEAM", "1", 1);
  SnesFixture f;
  f.place(0, 10, kM);
  EXPECT_TRUE(snes_refresh_at_beam());
  EXPECT_EQ(snes_refresh_stall(f.s, kM + 538, 0), kRefreshClocks);
  EXPECT_EQ(snes_refresh_stall(f.s, kM + 500, 38), kRefreshClocks);
  EXPECT_EQ(snes_refresh_stall(f.s, kM + 500, 37), 0u);
  // Past this line's refresh the next line's counts; its start is rounded
  // down to a multiple of 8.
  EXPECT_EQ(snes_refresh_stall(f.s, kM + 539, 1898 - 539), kRefreshClocks);
  EXPECT_EQ(snes_refresh_stall(f.s, kM + 539, 1898 - 540), 0u);
  EXPECT_EQ(snes_next_refresh(f.s, kM + 537), kM + 538);
  EXPECT_EQ(snes_next_refresh(f.s, kM + 538), kM + 1898);
}

// The one-walk lookup of an access's beam against the stall then the lookup,
// at random beam positions, near line and field edges, with and without the
// short line (interlace).
TEST(BeamRefresh, BeamAfterLeadMatchesStallThenLookup) {
  setenv("VARLUNE_SHORT_LINE", "1", 1);
  setenv("VARLUNE_REFRESH_AT_BEAM", "1", 1);
  SnesFixture f;
  srand(4321);
  const uint16_t lines[] = {0, 1, 10, 224, 225, 239, 240, 241, 260, 261};
  const int leads[] = {-1, 0, 1, 6, 7, 8, 20, 537, 538, 539, 1356, 1360, 1363, 1364, 1900, 5000};
  for (int round = 0; round < 600; round++) {
    const uint16_t v = round & 1 ? lines[rand() % 10] : uint16_t(rand() % kFieldLines);
    const uint8_t odd = uint8_t(rand() & 1);
    const uint16_t len = uint16_t(snes_line_clocks(f.s, v, odd));
    const uint16_t h = rand() % 3 ? uint16_t(rand() % len) : uint16_t(len - 1 - rand() % 3);
    const uint64_t base = 40 * kFieldClocks + uint64_t(rand() % 4096);
    f.s->ppu->regs.setini = rand() % 4 ? 0x00 : 0x01;
    f.place(h, v, base, odd);
    const int64_t off = rand() % 3 ? int64_t(rand() % 3000) - 1500 : int64_t(rand() % 20) - 10;
    const uint64_t now = base + off;
    // A third land just before, on or just after the line end, with or without a stall on the way.
    const int to_end = int(len) - int(h) - int(off);
    const int lead = round % 3 == 2 ? std::max(-1, to_end + rand() % 3 - 1 - (rand() % 2 ? int(kRefreshClocks) : 0))
                     : rand() % 2 ? leads[rand() % 16] : rand() % 2000;
    SCOPED_TRACE(testing::Message() << "h=" << h << " v=" << v << " odd=" << int(odd) << " off=" << off
                                    << " lead=" << lead << " setini=" << int(f.s->ppu->regs.setini));
    const uint64_t want_at = now + lead + snes_refresh_stall(f.s, now, lead);
    uint16_t want_h, want_v, got_h, got_v;
    snes_beam_at_clock(f.s, want_at, &want_h, &want_v, nullptr);
    EXPECT_EQ(snes_beam_after_lead(f.s, now, lead, &got_h, &got_v), want_at);
    EXPECT_EQ(got_h, want_h);
    EXPECT_EQ(got_v, want_v);
    EXPECT_EQ(snes_beam_after_lead_inline(f.s, now, lead, &got_h, &got_v), want_at);
    EXPECT_EQ(got_h, want_h);
    EXPECT_EQ(got_v, want_v);
  }
}

TEST(BeamRefresh, NoStallWithRuleOff) {
  // The switches are read once per process.
  GORVASH_IN_FRESH_PROCESS({
    setenv("VARLUNE_REFRESH_AT_BEAM", "0", 1);
    SnesFixture f;
    f.place(0, 10, kM);
    EXPECT_EQ(snes_refresh_stall(f.s, kM + 538, 100), 0u);
  });
}

TEST(BeamSync, TargetsHoldAndReentry) {
  SnesFixture f;
  f.place(100, 10, kM);
  snes_sync_master_clock(f.s, kM - 50);
  EXPECT_EQ(f.s->master_clock, kM - 50);
  expect_beam(f.s, 100, 10);

  f.place(100, 10, kM);
  snes_beam_hold(1);
  snes_sync_master_clock(f.s, kM + 500);
  EXPECT_EQ(snes_advance_master_cycles(f.s, 500), 0u);
  EXPECT_EQ(f.s->master_clock, kM);
  snes_beam_hold(0);

  f.s->sync_busy = 1;
  snes_sync_master_clock(f.s, kM + 500);
  EXPECT_EQ(f.s->master_clock, kM);
  f.s->sync_busy = 0;

  snes_sync_master_clock(f.s, kM + 500);
  EXPECT_EQ(f.s->master_clock, kM + 500);
  expect_beam(f.s, 600, 10);
  EXPECT_EQ(f.s->sync_busy, 0);
}

// Syncing a few clocks at a time, as the interpreter does, meets every line
// event where one long sync meets it: line ends, vertical blank, the
// auto-joypad line, V- and H-IRQs.
TEST(BeamSync, SmallStepsMeetTheEventsOfOneLongSync) {
  struct Case {
    bool h_on, v_on;
    uint16_t htime, vtime;
    uint16_t h, v;
  };
  const Case cases[] = {
      {false, false, 0, 0, 37, 3},     // no IRQ: two fields of line ends
      {false, true, 0, 100, 500, 5},   // V-IRQ at the start of line 100
      {true, false, 200, 0, 900, 20},  // H-IRQ on the next line
      {true, true, 77, 224, 10, 223},  // both, just before vertical blank
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "htime " << c.htime << " vtime " << c.vtime);
    SnesFixture small, big;
    for (Snes* s : {small.s, big.s}) {
      s->h_irq_enabled = c.h_on;
      s->v_irq_enabled = c.v_on;
      s->htime = c.htime;
      s->vtime = c.vtime;
      s->autojoy_enabled = 1;
    }
    small.place(c.h, c.v, kM);
    big.place(c.h, c.v, kM);
    const uint64_t end = kM + 2 * kFieldClocks;
    snes_sync_master_clock(big.s, end);
    uint64_t at = kM;
    while (at < end && !small.s->irq_flag) {
      at = std::min<uint64_t>(at + 14, end);
      snes_sync_master_clock(small.s, at);
    }
    EXPECT_EQ(small.s->irq_flag, big.s->irq_flag);
    if (big.s->irq_flag) {
      EXPECT_EQ(small.s->irq_raised_clock, big.s->irq_raised_clock);
      // The long sync stops one clock after the raise; the small step ends later on that line.
      EXPECT_EQ(small.s->beam_v, big.s->beam_v);
      EXPECT_EQ(small.s->beam_h - big.s->beam_h, small.s->master_clock - big.s->master_clock);
    } else {
      EXPECT_EQ(small.s->master_clock, big.s->master_clock);
      expect_beam(small.s, big.s->beam_h, big.s->beam_v);
      EXPECT_EQ(small.s->odd_field, big.s->odd_field);
      EXPECT_EQ(small.s->in_vblank, big.s->in_vblank);
      EXPECT_EQ(small.s->autojoy_busy, big.s->autojoy_busy);
      EXPECT_EQ(small.s->rdnmi_beam_flag, big.s->rdnmi_beam_flag);
    }
  }
}

std::vector<uint64_t> g_charged;
void record_charge(Snes*, uint64_t clocks) { g_charged.push_back(clocks); }

// A deferred field-start HDMA cost is stolen at its point in line 0 and moves
// the sync target on; the parked and boundary variants treat it as specified.
TEST(BeamSync, DeferredFieldStartCostIsStolenAtItsPoint) {
  struct Case {
    void (*sync)(Snes*, uint64_t);
    bool charged;
    bool pushed;
  };
  for (Case c : {Case{snes_sync_master_clock, true, true}, Case{snes_sync_master_clock_parked, false, false},
                 Case{snes_sync_master_clock_boundary, true, false}}) {
    SnesFixture f;
    g_charged.clear();
    snes_set_master_clock_charge_hook(record_charge);
    f.place(0, 0, kM);
    f.s->hdma_init_cost = 50;
    f.s->hdma_init_h = 14;
    EXPECT_EQ(snes_next_beam_stall(f.s), kM + 14);
    c.sync(f.s, kM + 100);
    EXPECT_EQ(g_charged, c.charged ? std::vector<uint64_t>{68} : std::vector<uint64_t>{});
    EXPECT_EQ(f.s->master_clock, kM + 100 + (c.pushed ? 68 : 0));
    EXPECT_EQ(f.s->hdma_init_cost, 0u);
    snes_set_master_clock_charge_hook(nullptr);
  }
  // Line 1 drops a cost that line 0 did not reach.
  SnesFixture f;
  f.place(1000, 0, kM);
  f.s->hdma_init_cost = 50;
  f.s->hdma_init_h = 14;
  snes_sync_master_clock(f.s, kM + 1000);
  EXPECT_EQ(f.s->hdma_init_cost, 0u);
}

// One HDMA channel that transfers on every line of the field: the beam runs
// it exactly at h = 1,104 of lines 0-224 and never in vertical blank.
TEST(BeamHdma, LineHdmaRunsAtItsPointOnVisibleLinesOnly) {
  SnesFixture f;
  // Table at $7E:1000: two runs of 127 repeated lines, then the end.
  uint8_t* table = f.wram.data() + 0x1000;
  table[0] = 0xFF;
  table[128] = 0xFF;
  table[256] = 0x00;
  Dma* dma = f.s->dma;
  dma_write(dma, 0x4300, 0x00);  // mode 0, direct
  dma_write(dma, 0x4301, 0xFF);  // $21FF: nothing there
  dma_write(dma, 0x4302, 0x00);
  dma_write(dma, 0x4303, 0x10);
  dma_write(dma, 0x4304, 0x7E);
  f.place(0, 0, kM);
  snes_writeReg(f.s, 0x420C, 0x01);
  for (int v = 0; v < (int)kFieldLines; v++) {
    SCOPED_TRACE(v);
    uint32_t extra = 0;
    snes_advance_beam(f.s, 1103, true, &extra);
    EXPECT_EQ(extra, 0u);
    snes_advance_beam(f.s, 1, true, &extra);
    EXPECT_EQ(extra != 0, v < (int)kVblankLine);
    snes_advance_beam(f.s, 1364 - 1104, true, &extra);
    EXPECT_EQ(extra != 0, v == (int)kFieldLines - 1) << "only the field start costs between the points";
  }
  expect_beam(f.s, 0, 0);
}

TEST(BeamPoints, NextBeamPointAndStall) {
  SnesFixture f;
  f.place(100, 10, kM);
  EXPECT_EQ(snes_next_beam_point(f.s), kM - 100 + kHdmaPoint);
  f.place(1200, 10, kM);
  EXPECT_EQ(snes_next_beam_point(f.s), kM - 1200 + kLineClocks);
  f.place(100, 230, kM);
  EXPECT_EQ(snes_next_beam_point(f.s), kM - 100 + kLineClocks);

  // No HDMA channel: no stall.
  f.place(100, 10, kM);
  EXPECT_EQ(snes_next_beam_stall(f.s), kNoClock);
  DmaChannel& ch = f.s->dma->channels[3];
  ch.hdma_enabled = 1;
  EXPECT_EQ(snes_next_beam_stall(f.s), kM - 100 + kHdmaPoint);
  f.place(1200, 10, kM);
  EXPECT_EQ(snes_next_beam_stall(f.s), kM - 1200 + kLineClocks + kHdmaPoint);
  f.place(1200, 224, kM);
  EXPECT_EQ(snes_next_beam_stall(f.s), kM - 1200 + 38ull * kLineClocks);
  // A terminated channel waits for the next field unless its start is pending.
  f.place(100, 10, kM);
  ch.terminated = 1;
  EXPECT_EQ(snes_next_beam_stall(f.s), kM - 100 + 252ull * kLineClocks);
  f.s->dma->hdma_init_pending = 1 << 3;
  EXPECT_EQ(snes_next_beam_stall(f.s), kM - 100 + kHdmaPoint);

  snes_set_hdma_beam_enabled(f.s, false);
  EXPECT_EQ(snes_next_beam_point(f.s), kNoClock);
  EXPECT_EQ(snes_next_beam_stall(f.s), kNoClock);
}

TEST(BeamPoints, DmaHaltClocks) {
  for (uint64_t clock = 8000; clock < 8008; clock++) {
    for (uint32_t period : {0u, 6u, 8u}) {
      SCOPED_TRACE(testing::Message() << clock << " period " << period);
      uint32_t align, tail;
      uint64_t total = snes_dma_halt_clocks(clock, 100, period, &align, &tail);
      EXPECT_EQ(align, 16 - clock % 8);
      EXPECT_EQ(total, 100 + align + tail);
      if (period) {
        EXPECT_EQ(total % period, 0u);
        EXPECT_GE(tail, 1u);
        EXPECT_LE(tail, period);
      } else {
        EXPECT_EQ(tail, 0u);
      }
    }
  }
}

TEST(BeamPpuHooks, LatchedDotHasTwoLongDots) {
  setenv("VARLUNE_SHORT_LINE", "1", 1);
  setenv("VARLUNE_REFRESH_AT_BEAM", "0", 1);
  struct Case {
    uint16_t h, v;
    uint8_t odd;
    uint16_t dot;
  };
  const Case cases[] = {{0, 5, 0, 0},       {1291, 5, 0, 322},  {1292, 5, 0, 323}, {1297, 5, 0, 323},
                        {1298, 5, 0, 324},  {1309, 5, 0, 326},  {1310, 5, 0, 327}, {1315, 5, 0, 327},
                        {1316, 5, 0, 328},  {1363, 5, 0, 339},  {1300, 240, 1, 325}, {1359, 240, 1, 339}};
  SnesFixture f;
  ASSERT_EQ(g_ppu_latch_position_hook, snes_latch_position);
  for (const Case& c : cases) {
    f.place(c.h, c.v, kM, c.odd);
    uint16_t dot = 0xFFFF, line = 0xFFFF;
    g_ppu_latch_position_hook(&dot, &line);
    EXPECT_EQ(dot, c.dot) << "h " << c.h;
    EXPECT_EQ(line, c.v);
  }
}

TEST(BeamPpuHooks, PpuBeamFollowsTheAccessOrTheRunningDma) {
  setenv("VARLUNE_REFRESH_AT_BEAM", "1", 1);
  setenv("VARLUNE_DMA_BEAM", "1", 1);
  SnesFixture f;
  ASSERT_EQ(g_ppu_beam_hook, snes_ppu_beam);
  uint16_t h = 0, v = 0;
  f.place(100, 10, kM);
  ASSERT_TRUE(g_ppu_beam_hook(0x2118, &h, &v));
  EXPECT_EQ(h, 100);
  EXPECT_EQ(v, 10);

  // Inside a sync the stored beam is the answer.
  f.s->sync_busy = 1;
  f.s->master_clock = kM + 300;
  ASSERT_TRUE(g_ppu_beam_hook(0x2118, &h, &v));
  EXPECT_EQ(h, 100);
  f.s->sync_busy = 0;

  // A DMA on the beam: its lead plus the refresh it ran into.
  f.place(500, 10, kM + 500);
  s_dma_beam = {1, kM + 500, 30, 0, 0};
  ASSERT_TRUE(g_ppu_beam_hook(0x2118, &h, &v));
  EXPECT_EQ(h, 500 + 30 + kRefreshClocks);
  EXPECT_EQ(s_dma_beam.refreshes, 1u);
  s_dma_beam = {};
}

}  // namespace
