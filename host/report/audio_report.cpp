/*
 * Turns per-frame records and running audio counters into breadcrumb lines. snes_audio_report_note
 * gathers a time window from the records and its result says when a report is due;
 * snes_audio_report_emit prints it, keeps the counters as the next baseline and restarts the
 * window. Both work on one shared state, whose epoch number rises whenever continuity breaks.
 */
#include "host/report/audio_report.h"

#include <cmath>
#include <cstring>

#include "audio/audio_trace.h"
#include "host/host_report.h"
#include "host/loop/main_loop.h"

namespace {

struct Report {
  bool started = false;
  bool finished = false;
  bool baseline_valid = false;
  uint32_t epoch = 0;
  uint32_t frames = 0;
  uint64_t generation = 0;
  double window_start = 0;
  double max_frame_ms = 0;
  double max_gap_ms = 0;
  const char* reason = "start";
  SnesHostFrameReport last{};
  AudioTraceStats baseline{};
} s_report;

bool finite_positive(double v) { return std::isfinite(v) && v > 0; }

// The new window begins at the last record's time, not at the current clock.
void restart_window() {
  s_report.window_start = s_report.last.seconds_since_start;
  s_report.frames = 0;
  s_report.max_frame_ms = s_report.max_gap_ms = 0;
}

// Copies at most `limit` bytes of `text` without splitting a UTF-8 character.
void cut(char* out, size_t limit, const char* text) {
  if (!text) text = "unavailable";
  size_t n = strlen(text);
  // If a two-byte character occupies bytes 23 and 24 and the limit is 24, the cut moves back to 23
  // and drops it whole. The buffer needs limit + 1 bytes for the terminator.
  if (n > limit) {
    n = limit;
    while (n > 0 && (uint8_t(text[n]) & 0xC0) == 0x80) --n;
  }
  memcpy(out, text, n);
  out[n] = 0;
}

}  // namespace

// Returns 0 when nothing is due, 1 when a window has elapsed, and 3 at a start, a reset or the
// end.
int snes_audio_report_note(bool enabled, const SnesHostFrameReport* record, uint64_t generation, bool final) {
  Report& r = s_report;
  // Disabling keeps the epoch, so enabling again continues the numbering.
  if (!enabled) {
    r.started = r.finished = r.baseline_valid = false;
    return 0;
  }
  if (r.finished || (record && !(std::isfinite(record->seconds_since_start) && record->seconds_since_start >= 0)))
    return 0;
  // A new generation, or a frame number or time running backwards, starts a new epoch; equal
  // values do not.
  if (!r.started || (record && (generation != r.generation || record->frame < r.last.frame ||
                                record->seconds_since_start < r.last.seconds_since_start))) {
    ++r.epoch;
    r.baseline_valid = false;
    r.last = record ? *record : SnesHostFrameReport{};
    restart_window();
    r.max_frame_ms = finite_positive(r.last.frame_seconds) ? r.last.frame_seconds * 1000 : 0;
    // Must be read before started is set below, or a first start would be reported as a reset.
    r.reason = r.started ? "state-reset" : "start";
    r.started = true;
    r.generation = generation;
    return 3;
  }
  int result = 0;
  if (record) {
    const double gap = (record->seconds_since_start - r.last.seconds_since_start) * 1000;
    const double frame_ms = record->frame_seconds * 1000;
    if (gap > r.max_gap_ms) r.max_gap_ms = gap;
    if (std::isfinite(frame_ms) && frame_ms > r.max_frame_ms) r.max_frame_ms = frame_ms;
    // Counts frame numbers, not calls: going from 100 to 103 adds 3.
    r.frames += record->frame - r.last.frame;
    r.last = *record;
  }
  if (final) {
    r.finished = true;
    r.reason = "final";
    return 3;
  }
  // Only emitting or a new epoch moves the window start, so this stays due until then.
  if (r.last.seconds_since_start - r.window_start >= 2) {
    r.reason = "window";
    result |= 1;
  }
  return result;
}

void snes_audio_report_emit(const AudioTraceStats* stats, const SnesAudioBackendInfo* backend) {
  Report& r = s_report;
  if (!r.started || !stats) return;
  const AudioTraceStats& b = r.baseline;
  // Within an epoch the counters only grow. A smaller value means they restarted, and the unsigned
  // subtractions below would wrap to huge numbers.
  if (r.baseline_valid && (stats->produced < b.produced || stats->consumed < b.consumed ||
                           stats->underflows < b.underflows || stats->missing_frames < b.missing_frames ||
                           stats->dropped < b.dropped)) {
    ++r.epoch;
    r.baseline_valid = false;
    r.reason = "counter-reset";
    restart_window();
  }
  using ull = unsigned long long;
  host_report_breadcrumb("audio totals e=%u f=%u p=%llu c=%llu fill=%u hz=%d", r.epoch, r.last.frame,
                         ull(stats->produced), ull(stats->consumed), stats->fill_last, r.last.audio_rate);
  host_report_breadcrumb("audio losses e=%u uf=%llu miss=%llu drop=%llu", r.epoch, ull(stats->underflows),
                         ull(stats->missing_frames), ull(stats->dropped));
  const double seconds = r.last.seconds_since_start - r.window_start;
  // 120 frames over 2 seconds give 60; an empty window gives 0 without dividing.
  const double fps = r.frames && seconds > 0 ? r.frames / seconds : 0;
  host_report_breadcrumb(
      "audio window e=%u reason=%s seconds=%.6g frames=%u fps=%.6g guest_ms=%.6g gap_ms=%.6g (includes pauses)",
      r.epoch, r.reason, seconds, r.frames, fps, r.max_frame_ms, r.max_gap_ms);
  // valid=0 marks the zeros in this line as not measured.
  const bool valid = r.baseline_valid;
  host_report_breadcrumb("audio delta e=%u valid=%u uf=%llu miss=%llu drop=%llu", r.epoch, valid ? 1u : 0u,
                         valid ? ull(stats->underflows - b.underflows) : 0ull,
                         valid ? ull(stats->missing_frames - b.missing_frames) : 0ull,
                         valid ? ull(stats->dropped - b.dropped) : 0ull);
  if (backend) {
    char requested[25], actual[25], video[17], audio[17], device[97];
    cut(requested, 24, backend->requested_renderer);
    cut(actual, 24, backend->actual_renderer);
    cut(video, 16, backend->video_driver);
    cut(audio, 16, backend->audio_driver);
    cut(device, 96, backend->output_device);
    host_report_breadcrumb("audio backend requested=%s actual=%s video=%s audio=%s", requested, actual, video, audio);
    host_report_breadcrumb("audio output device=%s rate=%d", device, backend->rate);
  }
  // Replaced only after the deltas are printed, because b refers to this same object. Restarting
  // the window with it makes the next deltas and times cover one span.
  r.baseline = *stats;
  r.baseline_valid = true;
  restart_window();
}

// Unlike disabling, this also returns the epoch to 0.
void snes_audio_report_reset() { s_report = Report{}; }
