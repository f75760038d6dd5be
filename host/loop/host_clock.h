// The main loop's two deadlines: guest frames at the game's rate and
// presentations at their own rate, with the interpolation factor between
// frames. Plain arithmetic on seconds of the monotonic clock.
#pragma once
#include <cstdint>

struct snes_host_clock {
  double simulation_deadline;
  double presentation_deadline;
  double simulation_rate;    // Hz
  double presentation_rate;  // Hz
  uint64_t simulated_frames;
  uint64_t presentations;
  uint64_t missed_presentation_periods;
};

// Both deadlines at `now`; a rate that is not finite and above 0 becomes
// 60.098811862 (simulation) or 60 (presentation); counters 0.
void snes_host_clock_reset(snes_host_clock* clock, double now, double simulation_rate, double presentation_rate);
bool snes_host_clock_simulation_due(const snes_host_clock* clock, double now);
// Next deadline one frame of `periods` on; without `keep` a deadline already
// passed restarts from now.
void snes_host_clock_simulation_done(snes_host_clock* clock, double now, bool keep, double periods);
// Next deadline one frame of `periods` on; without `keep` a frame that ended
// after it restarts the schedule from the frame's own start (no catch-up burst).
void snes_host_clock_simulation_done_from_start(snes_host_clock* clock, double start, double end, bool keep,
                                                double periods);
bool snes_host_clock_presentation_due(const snes_host_clock* clock, double now);
// Counts a presentation, skips the periods that passed; returns how many.
uint64_t snes_host_clock_presentation_done(snes_host_clock* clock, double now);
// How far `now` is into the current guest frame, 0..1.
double snes_host_clock_alpha(const snes_host_clock* clock, double now);
// The earlier of the two deadlines (the presentation one when the simulation
// one is not a number).
double snes_host_clock_next_deadline(const snes_host_clock* clock);

// 0, 60, 90, 120, 144, 165, 240 and 360.
bool snes_host_valid_fps(int fps);
// A valid non-zero configured rate, else the display's (at least 1, at most
// 360), else 60.
double snes_host_presentation_hz(int configured, double display_hz);
