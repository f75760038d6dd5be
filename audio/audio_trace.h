// Running statistics of the whole audio path and a ring of the last 65,536
// port events between the S-CPU and the SPC700. Every hook is cheap and never
// fails; all run under the audio lock (the copies take it themselves).
#pragma once
#include <cstdint>

struct AudioTraceStats {
  uint64_t produced;             // samples mixed and not suppressed
  uint64_t produced_sync;        // of those, while the producer mark was 1
  uint64_t produced_audio;       // of those, while the producer mark was 2
  uint64_t dropped;              // the S-DSP ring was full
  uint64_t drop_runs;
  uint64_t dropped_audible;      // a channel outside [-256, 256]
  uint64_t consumed;             // frames read from the ring
  uint64_t ff_discarded;         // frames dropped by the fast-forward trim
  uint64_t underflows;
  uint64_t priming;
  uint64_t missing_frames;
  uint64_t consume_calls;
  uint64_t reg_writes;           // S-DSP register writes
  uint64_t kon_writes;           // KON writes with a non-zero value
  uint32_t fill_high_water;
  uint32_t fill_last;
  uint64_t events;               // sequence number of counted events
  uint64_t snaps;                // no writer
  uint64_t pace_bonus_cycles;
  uint64_t pace_calls;
  uint32_t consumer_active;
  uint32_t reserved0;
  uint64_t boundary_sync_cycles;  // SPC cycles run by frame-boundary syncs
  uint64_t port_sync_cycles;      // SPC cycles run by port syncs
  uint64_t cpu_port_writes;
  uint64_t spc_port_reads;
  uint64_t spc_fresh_reads;
  uint64_t spc_port_writes;
  uint64_t cpu_changed_reads;
  uint64_t lost_writes[4];        // applied over a non-zero value the SPC700 never read
  uint64_t shadow_count;
  double shadow_sum, shadow_max;
  uint64_t faithful_count;
  double faithful_sum, faithful_max;
  uint64_t brr_count;
  double brr_sum, brr_max;
  uint32_t brr_first_flag;
  int16_t brr_first_value;
  uint8_t brr_first_voice;
  uint8_t brr_first_index;
  int32_t brr_first_words[4];
  uint64_t echo_count;
  double echo_sum, echo_max;
};
static_assert(sizeof(AudioTraceStats) == 368);

enum AudioTraceEventKind : uint8_t {
  kAudioEventCpuWrite = 4,     // CPU write issued
  kAudioEventSpcRead = 5,      // SPC700 read of a fresh value
  kAudioEventSpcWrite = 6,     // SPC700 write of a changed value
  kAudioEventCpuRead = 7,      // CPU read of a changed value
  kAudioEventCpuApply = 8,     // CPU write applied to the APU latch
};

struct AudioTracePortEvent {
  uint64_t samples;  // samples produced at the event
  uint32_t frame;    // snes_frame_counter
  uint16_t beam_a, beam_b;
  uint8_t kind, port, value, zero;
  uint8_t unused[4];
};
static_assert(sizeof(AudioTracePortEvent) == 24);

constexpr uint32_t kAudioPortRingSlots = 65536;

// Fills the two beam words of each event.
using AudioTraceBeamProbe = void (*)(uint16_t* a, uint16_t* b);

// 1 while a sync runs the APU, 2 for the audio thread, 0 otherwise.
void audio_trace_set_producer(int mark);
void audio_trace_on_sample(int16_t l, int16_t r, bool dropped, uint32_t fill);
void audio_trace_on_consume(uint32_t read, uint32_t n, uint32_t left);
void audio_trace_on_output_underflow(uint32_t fill, uint32_t missing);
void audio_trace_on_output_priming(uint32_t fill);
void audio_trace_on_fast_forward_discard(uint32_t n, uint32_t left);
void audio_trace_on_reg_write(uint8_t reg, uint8_t value);
void audio_trace_on_pace(bool active, uint64_t bonus);
void audio_trace_on_guest_sync(int frame_boundary, uint64_t cycles);

void audio_trace_on_cpu_port_write(uint8_t port, uint8_t value);
void audio_trace_on_cpu_port_apply(uint8_t port, uint8_t value);
void audio_trace_on_cpu_port_read(uint8_t port, uint8_t value);
void audio_trace_on_spc_port_read(uint8_t port, uint8_t value);
void audio_trace_on_spc_port_write(uint8_t port, uint8_t value);
// True when an SPC700 read of `value` at `port` would only be counted (no
// event, no change of the port's state); such reads may then be counted in bulk.
bool audio_trace_spc_port_read_repeats(uint8_t port, uint8_t value);
void audio_trace_count_spc_port_reads(uint64_t n);

// Divergence sinks for checkers.
void audio_trace_on_shadow_div(double l, double r);
void audio_trace_on_faithful_div(double x);
// Compares a and b (in units of 1/32,768); the first mismatch keeps all seven values.
void audio_trace_on_brr_compare(int16_t value, uint8_t voice, uint8_t index, int32_t block, int32_t position,
                                int32_t a, int32_t b);
void audio_trace_on_echo_div(double x);

void audio_trace_set_beam_probe(AudioTraceBeamProbe hook);
void audio_trace_get_stats(AudioTraceStats* out);
// Copies events from number `from` (at least the oldest kept) up to `max`
// entries; returns how many were copied.
uint32_t audio_trace_copy_port_events(uint64_t from, uint32_t max, AudioTracePortEvent* out, uint64_t* oldest,
                                      uint64_t* next);
// Samples produced and frames consumed (either may be null).
void audio_trace_sample_clocks(uint64_t* produced, uint64_t* consumed);
// The largest single consume seen, at least one frame's 534 samples.
uint32_t audio_trace_consume_quantum();
uint64_t audio_trace_wall_ms();
uint64_t audio_trace_wall_ns();

// This build keeps no PCM, event or snapshot capture: the copies move nothing
// and report where the counters stand.
uint32_t audio_trace_copy_pcm(uint64_t first, uint32_t count, int16_t* out, uint64_t* oldest, uint64_t* next);
uint32_t audio_trace_copy_events(uint64_t first, uint32_t count, void* out, uint64_t* next);
uint32_t audio_trace_copy_snaps(uint64_t first, uint32_t count, void* out, uint64_t* next);
uint32_t audio_trace_dump_wav(const char* path, uint64_t first, uint64_t* written, uint64_t* next);

// Test seam: the millisecond clock of the once-a-second statistics line (null
// restores the real one).
void audio_trace_set_clock_hook(uint64_t (*now_ms)());
