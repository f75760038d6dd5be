/*
 * Works out when the next guest frame and the next picture are due, as seconds in doubles. Time is
 * always passed in by the caller. Reset must come first, because it makes both rates finite and
 * positive and later calls divide by them. The two "done" calls for frames share one deadline and
 * differ in where a late schedule restarts.
 */
#include "host/loop/host_clock.h"

#include <cmath>

namespace {
constexpr double kDefaultSimulationHz = 60.098811862;
constexpr double kDefaultPresentationHz = 60;
}  // namespace

void snes_host_clock_reset(snes_host_clock* c, double now, double simulation_rate, double presentation_rate) {
  c->simulation_deadline = now;
  c->presentation_deadline = now;
  c->simulation_rate =
      std::isfinite(simulation_rate) && simulation_rate > 0 ? simulation_rate : kDefaultSimulationHz;
  c->presentation_rate =
      std::isfinite(presentation_rate) && presentation_rate > 0 ? presentation_rate : kDefaultPresentationHz;
  c->simulated_frames = 0;
  c->presentations = 0;
  c->missed_presentation_periods = 0;
}

bool snes_host_clock_simulation_due(const snes_host_clock* c, double now) { return now >= c->simulation_deadline; }

void snes_host_clock_simulation_done(snes_host_clock* c, double now, bool keep, double periods) {
  double next = c->simulation_deadline + periods / c->simulation_rate;
  // At 60 Hz with the deadline at 1.000 and now at 1.050, the next deadline of 1.017 has passed,
  // so it becomes 1.067.
  if (!keep && next < now) next = now + 1 / c->simulation_rate;
  c->simulation_deadline = next;
  ++c->simulated_frames;
}

void snes_host_clock_simulation_done_from_start(snes_host_clock* c, double start, double end, bool keep,
                                                double periods) {
  const double e = periods / c->simulation_rate;
  double next = c->simulation_deadline + e;
  // With a deadline of 1.000, start 1.010 and end 1.030 at 60 Hz, this gives 1.027. That is still
  // before the end, so one frame is due at once, but older debt is dropped.
  if (!keep && end > next) next = start + e;
  c->simulation_deadline = next;
  ++c->simulated_frames;
}

bool snes_host_clock_presentation_due(const snes_host_clock* c, double now) {
  return now >= c->presentation_deadline;
}

uint64_t snes_host_clock_presentation_done(snes_host_clock* c, double now) {
  const double period = 1 / c->presentation_rate;
  const double late = now - c->presentation_deadline;
  // At 60 Hz, 40 ms late is 2.4 periods: 2 are skipped and the deadline moves 3 periods, landing
  // 10 ms ahead with its phase kept.
  const uint64_t skipped = late > 0 ? uint64_t(std::floor(late / period)) : 0;
  c->missed_presentation_periods += skipped;
  c->presentation_deadline += double(skipped + 1) * period;
  ++c->presentations;
  return skipped;
}

double snes_host_clock_alpha(const snes_host_clock* c, double now) {
  // The deadline marks the end of the current frame, so 5 ms before it at 60 Hz gives 1 - 0.005 *
  // 60 = 0.7.
  const double a = 1 - (c->simulation_deadline - now) * c->simulation_rate;
  return a < 0 ? 0 : a > 1 ? 1 : a;
}

double snes_host_clock_next_deadline(const snes_host_clock* c) {
  // Comparisons with a NaN are false, so without the explicit test a NaN deadline would be
  // returned.
  if (std::isnan(c->simulation_deadline) || c->simulation_deadline > c->presentation_deadline)
    return c->presentation_deadline;
  return c->simulation_deadline;
}

bool snes_host_valid_fps(int fps) {
  switch (fps) {
    case 0: case 60: case 90: case 120: case 144: case 165: case 240: case 360:
      return true;
    default:
      return false;
  }
}

double snes_host_presentation_hz(int configured, double display_hz) {
  // Zero passes the validity check as a setting, so it is excluded here to reach the display's
  // rate.
  if (configured != 0 && snes_host_valid_fps(configured)) return configured;
  if (std::isfinite(display_hz) && display_hz >= 1) return display_hz > 360 ? 360 : display_hz;
  return 60;
}
