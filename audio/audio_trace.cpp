/*
 * Counts what passes through the audio path and logs port traffic between the two processors.
 * Hooks called by the mixer, the output and the port code update one shared statistics block, and
 * the port hooks also append to a ring of events. Per-port flags separate new values from repeated
 * polling, so the ring is not flooded by wait loops. The hooks take no lock and rely on the caller
 * holding the audio lock; the statistics and port-event copies take it themselves. Sample hooks
 * also drive the optional once-a-second text line.
 */
#include "audio/audio_trace.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/audio_lock.h"
#include "platform/clock.h"
#include "runtime/machine/snes.h"

// Pins the layout at chosen fields: inserting or resizing a member before one of them fails the
// build instead of silently shifting what readers of the raw block see.
static_assert(offsetof(AudioTraceStats, fill_high_water) == 112 && offsetof(AudioTraceStats, events) == 120 &&
              offsetof(AudioTraceStats, snaps) == 128 && offsetof(AudioTraceStats, consumer_active) == 152 &&
              offsetof(AudioTraceStats, boundary_sync_cycles) == 160 && offsetof(AudioTraceStats, lost_writes) == 216 &&
              offsetof(AudioTraceStats, shadow_count) == 248 && offsetof(AudioTraceStats, faithful_count) == 272 &&
              offsetof(AudioTraceStats, brr_count) == 296 && offsetof(AudioTraceStats, brr_first_flag) == 320 &&
              offsetof(AudioTraceStats, brr_first_words) == 328 && offsetof(AudioTraceStats, echo_count) == 344);

namespace {

constexpr uint32_t kMinConsumeQuantum = 534;  // samples in one frame
constexpr uint64_t kDropRunSpan = 524288;     // events after which a drop starts a new run

AudioTraceStats s_stats = {};
AudioTracePortEvent s_port_ring[kAudioPortRingSlots];
// Total events ever recorded, not the number kept; its low bits select the ring slot.
uint64_t s_port_count = 0;

int s_producer = 0;
AudioTraceBeamProbe s_beam_probe = nullptr;

// Tracking for one port in both directions. The "fresh" flags let a repeated value count as new
// when it was written again, and the "last" values catch changes without such a write.
struct PortState {
  bool cpu_wr_pending;  // a non-zero value was applied and not yet read by the SPC700
  bool spc_rd_fresh;    // the SPC side has a newly applied value
  uint8_t spc_rd_last;
  bool cpu_rd_fresh;    // the CPU side has a newly written value
  uint8_t cpu_rd_last;
  uint8_t spc_wr_last;
};
PortState s_ports[4] = {};

uint32_t s_max_consume_chunk = 0;
bool s_drop_run_open = false;
uint64_t s_drop_run_event = 0;

// Once-a-second statistics line (VARLUNE_AUDIO_STATS).
enum StatsMode { kStatsUnread, kStatsOff, kStatsStderr, kStatsFile };
StatsMode s_stats_mode = kStatsUnread;
FILE* s_stats_out = nullptr;
bool s_stats_header_written = false;
uint64_t s_last_snap_ms = 0;
uint64_t (*s_clock_hook)() = nullptr;

uint64_t now_ms() { return s_clock_hook ? s_clock_hook() : audio_trace_wall_ms(); }

void open_stats() {
  const char* v = getenv("VARLUNE_AUDIO_STATS");
  // Off unless a sink is found, so a file that cannot be opened simply disables the line.
  s_stats_mode = kStatsOff;
  if (!v || !*v || strcmp(v, "0") == 0) return;
  if (strcmp(v, "1") == 0) {
    s_stats_out = stderr;
    s_stats_mode = kStatsStderr;
  } else if ((s_stats_out = fopen(v, "a")) != nullptr) {
    s_stats_mode = kStatsFile;
  }
  // Starting the interval here puts the first line at least a second after opening.
  s_last_snap_ms = now_ms();
}

void write_stats_line(uint32_t fill) {
  const uint64_t now = now_ms();
  // Checked only when a sample arrives, so a silent producer writes no lines and a long gap yields
  // one line, not several.
  if (now - s_last_snap_ms < 1000) return;
  s_last_snap_ms = now;
  if (!s_stats_header_written) {
    fputs("# ms produced consumed dropped dropped_audible drop_runs underflows consume_calls occupancy hiwater "
          "prod_cpu prod_audio missing_frames priming\n",
          s_stats_out);
    s_stats_header_written = true;
  }
  typedef unsigned long long ull;
  const AudioTraceStats& s = s_stats;
  fprintf(s_stats_out, "%llu %llu %llu %llu %llu %llu %llu %llu %u %u %llu %llu %llu %llu\n", ull(now),
          ull(s.produced), ull(s.consumed), ull(s.dropped), ull(s.dropped_audible), ull(s.drop_runs),
          ull(s.underflows), ull(s.consume_calls), fill, s.fill_high_water, ull(s.produced_sync),
          ull(s.produced_audio), ull(s.missing_frames), ull(s.priming));
  fflush(s_stats_out);
}

void record(uint8_t kind, uint8_t port, uint8_t value) {
  // The mask works because the slot count is a power of two: event number 65,536 overwrites slot
  // 0.
  AudioTracePortEvent& e = s_port_ring[s_port_count & (kAudioPortRingSlots - 1)];
  e = AudioTracePortEvent{};
  e.samples = s_stats.produced;
  e.frame = snes_frame_counter;
  if (s_beam_probe) s_beam_probe(&e.beam_a, &e.beam_b);
  e.kind = kind;
  e.port = port & 3;
  e.value = value;
  ++s_port_count;
  ++s_stats.events;
}

inline void close_drop_run() { s_drop_run_open = false; }

// Keeps the count, the sum of squares and the largest magnitude, enough for a reader to derive the
// root mean square as sqrt(sum / count).
void add_divergence(uint64_t& count, double& sum, double& largest, double square, double magnitude) {
  ++count;
  sum += square;
  if (magnitude > largest) largest = magnitude;
}

}  // namespace

// The mark stays in force until it is changed, so whoever sets it must put it back to 0.
void audio_trace_set_producer(int mark) { s_producer = mark; }

void audio_trace_on_sample(int16_t l, int16_t r, bool dropped, uint32_t fill) {
  if (s_stats_mode == kStatsUnread) open_stats();
  if (dropped) {
    // Consecutive drops share one run. A run opened at event 100 still covers a drop at event
    // 524,388; from 524,389 on a drop opens a new one.
    if (!s_drop_run_open || s_stats.events - s_drop_run_event > kDropRunSpan) {
      s_drop_run_open = true;
      s_drop_run_event = s_stats.events;
      ++s_stats.events;
      ++s_stats.drop_runs;
    }
    ++s_stats.dropped;
    // A sample of exactly 256 or -256 still counts as inaudible; 257 does not.
    if (l < -256 || l > 256 || r < -256 || r > 256) ++s_stats.dropped_audible;
  } else {
    close_drop_run();
  }
  // Dropped samples are counted here too, so this total is the running sample clock, not the
  // number that entered the ring.
  ++s_stats.produced;
  if (s_producer == 1) ++s_stats.produced_sync;
  if (s_producer == 2) ++s_stats.produced_audio;
  if (fill > s_stats.fill_high_water) s_stats.fill_high_water = fill;
  s_stats.fill_last = fill;
  if (s_stats_mode == kStatsStderr || s_stats_mode == kStatsFile) write_stats_line(fill);
}

void audio_trace_on_consume(uint32_t read, uint32_t n, uint32_t left) {
  ++s_stats.events;
  s_stats.consumed += n;
  ++s_stats.consume_calls;
  s_stats.fill_last = left;
  if (n > s_max_consume_chunk) s_max_consume_chunk = n;
  // A read from the ring ends the run, so the next drop counts as a new one.
  close_drop_run();
}

void audio_trace_on_output_underflow(uint32_t fill, uint32_t missing) {
  ++s_stats.underflows;
  s_stats.missing_frames += missing;
}

void audio_trace_on_output_priming(uint32_t fill) { ++s_stats.priming; }

void audio_trace_on_fast_forward_discard(uint32_t n, uint32_t left) { s_stats.ff_discarded += n; }

void audio_trace_on_reg_write(uint8_t reg, uint8_t value) {
  ++s_stats.events;
  ++s_stats.reg_writes;
  // 0x4C is the S-DSP's KON register; writing 0 starts no voice and is left out.
  if (reg == 0x4C && value) ++s_stats.kon_writes;
  close_drop_run();
}

void audio_trace_on_pace(bool active, uint64_t bonus) {
  s_stats.pace_bonus_cycles += bonus;
  ++s_stats.pace_calls;
  s_stats.consumer_active = active ? 1 : 0;
}

// A non-zero `frame_boundary` picks the boundary total, zero the port total.
void audio_trace_on_guest_sync(int frame_boundary, uint64_t cycles) {
  (frame_boundary ? s_stats.boundary_sync_cycles : s_stats.port_sync_cycles) += cycles;
}

void audio_trace_on_cpu_port_write(uint8_t port, uint8_t value) {
  ++s_stats.cpu_port_writes;
  record(kAudioEventCpuWrite, port, value);
}

void audio_trace_on_cpu_port_apply(uint8_t port, uint8_t value) {
  PortState& p = s_ports[port & 3];
  record(kAudioEventCpuApply, port, value);
  // Tested before the flag is replaced. Applying 5 and then 7 with no read between counts one
  // loss; applying 0 over an unread 5 also counts, but leaves nothing pending.
  if (p.cpu_wr_pending) ++s_stats.lost_writes[port & 3];
  p.cpu_wr_pending = value != 0;
  // Set even when the value is unchanged, so the next read of a resent value is recorded as a new
  // one.
  p.spc_rd_fresh = true;
}

void audio_trace_on_spc_port_read(uint8_t port, uint8_t value) {
  PortState& p = s_ports[port & 3];
  ++s_stats.spc_port_reads;
  // Cleared before the early return, because a repeated read still consumes the pending write.
  p.cpu_wr_pending = false;
  // Drops polling: a loop reading the same value a thousand times adds a thousand to the read
  // count but at most one event.
  if (!p.spc_rd_fresh && value == p.spc_rd_last) return;
  ++s_stats.spc_fresh_reads;
  record(kAudioEventSpcRead, port, value);
  p.spc_rd_last = value;
  p.spc_rd_fresh = false;
}

// Must stay in step with the early return of audio_trace_on_spc_port_read. It also requires that
// no write is pending, since a real read would clear that flag and a bulk count would not.
bool audio_trace_spc_port_read_repeats(uint8_t port, uint8_t value) {
  const PortState& p = s_ports[port & 3];
  return !p.spc_rd_fresh && !p.cpu_wr_pending && p.spc_rd_last == value;
}

void audio_trace_count_spc_port_reads(uint64_t n) { s_stats.spc_port_reads += n; }

void audio_trace_on_spc_port_write(uint8_t port, uint8_t value) {
  PortState& p = s_ports[port & 3];
  ++s_stats.spc_port_writes;
  // Marked before the unchanged-value return, so a CPU read after a rewrite of the same value is
  // still recorded.
  p.cpu_rd_fresh = true;
  if (value == p.spc_wr_last) return;
  p.spc_wr_last = value;
  record(kAudioEventSpcWrite, port, value);
}

void audio_trace_on_cpu_port_read(uint8_t port, uint8_t value) {
  PortState& p = s_ports[port & 3];
  // Unlike SPC700 reads, repeated CPU reads are not counted at all.
  if (!p.cpu_rd_fresh && value == p.cpu_rd_last) return;
  ++s_stats.cpu_changed_reads;
  record(kAudioEventCpuRead, port, value);
  p.cpu_rd_last = value;
  p.cpu_rd_fresh = false;
}

void audio_trace_on_shadow_div(double l, double r) {
  // The square is the mean over both channels, the magnitude the louder one: 3 and 4 add 12.5 and
  // compare 4 with the maximum.
  add_divergence(s_stats.shadow_count, s_stats.shadow_sum, s_stats.shadow_max, (l * l + r * r) / 2,
                 fmax(fabs(l), fabs(r)));
}

void audio_trace_on_faithful_div(double x) {
  add_divergence(s_stats.faithful_count, s_stats.faithful_sum, s_stats.faithful_max, x * x, fabs(x));
}

void audio_trace_on_brr_compare(int16_t value, uint8_t voice, uint8_t index, int32_t block, int32_t position,
                                int32_t a, int32_t b) {
  // A difference of 16,384 becomes 0.5 and adds 0.25 to the sum.
  const double d = double(a - b) / 32768.0;
  add_divergence(s_stats.brr_count, s_stats.brr_sum, s_stats.brr_max, d * d, fabs(d));
  // The flag latches, so later mismatches change only the totals.
  if (a != b && !s_stats.brr_first_flag) {
    s_stats.brr_first_flag = 1;
    s_stats.brr_first_value = value;
    s_stats.brr_first_voice = voice;
    s_stats.brr_first_index = index;
    const int32_t words[4] = {block, position, a, b};
    memcpy(s_stats.brr_first_words, words, sizeof words);
  }
}

void audio_trace_on_echo_div(double x) {
  add_divergence(s_stats.echo_count, s_stats.echo_sum, s_stats.echo_max, x * x, fabs(x));
}

void audio_trace_set_beam_probe(AudioTraceBeamProbe hook) { s_beam_probe = hook; }

void audio_trace_get_stats(AudioTraceStats* out) {
  if (!out) return;
  // The whole block is copied under one lock hold, so its counters belong to the same moment.
  RtlApuLock();
  *out = s_stats;
  RtlApuUnlock();
}

uint32_t audio_trace_copy_port_events(uint64_t from, uint32_t max, AudioTracePortEvent* out, uint64_t* oldest,
                                      uint64_t* next) {
  RtlApuLock();
  const uint64_t end = s_port_count;
  // Number of the oldest event still in the ring: with 70,000 recorded it is 4,464.
  const uint64_t first = end > kAudioPortRingSlots ? end - kAudioPortRingSlots : 0;
  if (oldest) *oldest = first;
  // This is the end of the log, not the resume point. When `max` cuts the copy short, the caller
  // continues from the first number copied plus the count returned.
  if (next) *next = end;
  uint32_t copied = 0;
  // A null `out` only asks for the range; a `from` at or past the end copies nothing.
  if (out)
    for (uint64_t n = from > first ? from : first; n < end && copied < max; ++n)
      out[copied++] = s_port_ring[n & (kAudioPortRingSlots - 1)];
  RtlApuUnlock();
  return copied;
}

void audio_trace_sample_clocks(uint64_t* produced, uint64_t* consumed) {
  // Takes no lock, unlike the copies above, so the caller must hold it to get a matching pair.
  if (produced) *produced = s_stats.produced;
  if (consumed) *consumed = s_stats.consumed;
}

uint32_t audio_trace_consume_quantum() {
  // The floor also gives a usable answer before anything has been consumed.
  return s_max_consume_chunk > kMinConsumeQuantum ? s_max_consume_chunk : kMinConsumeQuantum;
}

uint64_t audio_trace_wall_ms() { return platform_monotonic_ms(); }
uint64_t audio_trace_wall_ns() { return platform_monotonic_ns(); }

uint32_t audio_trace_copy_pcm(uint64_t first, uint32_t count, int16_t* out, uint64_t* oldest, uint64_t* next) {
  // Oldest and next are equal, which tells the caller that the range is empty.
  if (oldest) *oldest = s_stats.produced;
  if (next) *next = s_stats.produced;
  return 0;
}

uint32_t audio_trace_copy_events(uint64_t first, uint32_t count, void* out, uint64_t* next) {
  if (next) *next = s_stats.events;
  return 0;
}

uint32_t audio_trace_copy_snaps(uint64_t first, uint32_t count, void* out, uint64_t* next) {
  if (next) *next = s_stats.snaps;
  return 0;
}

uint32_t audio_trace_dump_wav(const char* path, uint64_t first, uint64_t* written, uint64_t* next) {
  // No file is opened; the all-ones result sets this apart from a dump of zero samples.
  if (written) *written = 0;
  if (next) *next = 0;
  return 0xFFFFFFFFu;
}

// Affects only the statistics line; audio_trace_wall_ms keeps returning the real clock.
void audio_trace_set_clock_hook(uint64_t (*now_ms_hook)()) { s_clock_hook = now_ms_hook; }
