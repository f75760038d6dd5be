/*
 * Checks the host clock by handing it made-up times in seconds and reading the deadlines back, so
 * no test sleeps or reads a real clock. One struct holds two schedules, one for simulated frames
 * and one for presented pictures; reset starts both at the given time, and each done call moves
 * its own deadline on. The last test covers how a requested rate and a display rate become the
 * rate to present at.
 */
#include "host/loop/host_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr double kHz = 60.098811862;

TEST(HostClock, ResetTakesDefaultsForBadRates) {
  snes_host_clock c{};
  c.presentations = 5;
  // The two rates are replaced separately, infinity by 60.098811862 and -1 by 60, and the count of
  // 5 set above shows that reset also clears old counters.
  snes_host_clock_reset(&c, 10, std::numeric_limits<double>::infinity(), -1);
  EXPECT_EQ(c.simulation_rate, kHz);
  EXPECT_EQ(c.presentation_rate, 60);
  EXPECT_EQ(c.simulation_deadline, 10);
  EXPECT_EQ(c.presentation_deadline, 10);
  EXPECT_EQ(c.presentations, 0u);
  snes_host_clock_reset(&c, 0, std::nan(""), 120);
  EXPECT_EQ(c.simulation_rate, kHz);
  EXPECT_EQ(c.presentation_rate, 120);
}

TEST(HostClock, LateFramesRestartFromTheirStartUnlessKept) {
  snes_host_clock c{};
  snes_host_clock_reset(&c, 100, kHz, kHz);
  const double period = 1 / kHz;
  // On time: the schedule advances by whole periods.
  snes_host_clock_simulation_done_from_start(&c, 100, 100.001, false, 1.0);
  EXPECT_DOUBLE_EQ(c.simulation_deadline, 100 + period);
  // A frame that ends after its next deadline: no catch-up burst.
  const double start = c.simulation_deadline;
  snes_host_clock_simulation_done_from_start(&c, start, start + 0.1, false, 1.0);
  EXPECT_DOUBLE_EQ(c.simulation_deadline, start + period);
  // keep_schedule keeps it even though it is far behind.
  const double kept_from = c.simulation_deadline;
  snes_host_clock_simulation_done_from_start(&c, kept_from, kept_from + 0.5, true, 1.0);
  EXPECT_DOUBLE_EQ(c.simulation_deadline, kept_from + period);
  // A long frame of 1.5 periods moves the deadline by that much.
  snes_host_clock_simulation_done_from_start(&c, c.simulation_deadline, c.simulation_deadline, false, 1.5);
  EXPECT_DOUBLE_EQ(c.simulation_deadline, kept_from + 2.5 * period);
  EXPECT_EQ(c.simulated_frames, 4u);
  // The plain form restarts a passed deadline from now.
  snes_host_clock_simulation_done(&c, 200, false, 1.0);
  EXPECT_DOUBLE_EQ(c.simulation_deadline, 200 + period);
}

TEST(HostClock, PresentationSkipsMissedPeriods) {
  snes_host_clock c{};
  snes_host_clock_reset(&c, 0, kHz, 100);
  EXPECT_EQ(snes_host_clock_presentation_done(&c, 0.001), 0u);
  EXPECT_DOUBLE_EQ(c.presentation_deadline, 0.01);
  EXPECT_TRUE(snes_host_clock_presentation_due(&c, 0.01));
  // At 100 Hz the deadlines 0.02 and 0.03 have passed as well by 0.0351, so two periods count as
  // missed and the next deadline stays on the grid at 0.04.
  EXPECT_EQ(snes_host_clock_presentation_done(&c, 0.0351), 2u);  // 0.01 late by 2.5 periods
  EXPECT_DOUBLE_EQ(c.presentation_deadline, 0.04);
  EXPECT_EQ(c.missed_presentation_periods, 2u);
  EXPECT_EQ(c.presentations, 2u);
}

TEST(HostClock, AlphaClampsAndNextDeadline) {
  snes_host_clock c{};
  snes_host_clock_reset(&c, 0, 50, 120);
  c.simulation_deadline = 1.0;
  // The factor is how far time has come through the period that ends at the simulation deadline: 1
  // - (1.0 - 0.99) / 0.02 = 0.5.
  EXPECT_NEAR(snes_host_clock_alpha(&c, 0.99), 0.5, 1e-9);
  EXPECT_EQ(snes_host_clock_alpha(&c, 0.5), 0);
  EXPECT_EQ(snes_host_clock_alpha(&c, 1.5), 1);
  c.presentation_deadline = 0.8;
  EXPECT_EQ(snes_host_clock_next_deadline(&c), 0.8);
  c.presentation_deadline = 1.2;
  EXPECT_EQ(snes_host_clock_next_deadline(&c), 1.0);
  c.simulation_deadline = std::nan("");
  // A NaN deadline is passed over, so the other one decides.
  EXPECT_EQ(snes_host_clock_next_deadline(&c), 1.2);
}

TEST(HostClock, PresentationRates) {
  for (int fps : {0, 60, 90, 120, 144, 165, 240, 360}) EXPECT_TRUE(snes_host_valid_fps(fps)) << fps;
  for (int fps : {30, 59, 75, 480, -60}) EXPECT_FALSE(snes_host_valid_fps(fps)) << fps;
  EXPECT_EQ(snes_host_presentation_hz(144, 60), 144);
  // 75 is not an accepted choice, so the display's rate is used, as it is for 0. That rate is
  // capped at 360, and 0.5 or NaN gives 60.
  EXPECT_EQ(snes_host_presentation_hz(75, 59.94), 59.94);
  EXPECT_EQ(snes_host_presentation_hz(0, 500), 360);
  EXPECT_EQ(snes_host_presentation_hz(0, 0.5), 60);
  EXPECT_EQ(snes_host_presentation_hz(0, std::nan("")), 60);
}

}  // namespace
