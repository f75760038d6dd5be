#include "audio/audio_trace.h"

static uint64_t s_samples_produced = 0;
static uint64_t s_frames_consumed = 0;

void audio_trace_set_producer(int mark) {}
void audio_trace_on_guest_sync(int frame_boundary, uint64_t cycles) {}

void audio_trace_sample_clocks(uint64_t* produced, uint64_t* consumed) {
  if (produced) *produced = s_samples_produced;
  if (consumed) *consumed = s_frames_consumed;
}

uint32_t audio_trace_copy_pcm(uint64_t first, uint32_t count, int16_t* out, uint64_t* oldest, uint64_t* next) {
  if (oldest) *oldest = s_samples_produced;
  if (next) *next = s_samples_produced;
  return 0;
}
void audio_trace_on_cpu_port_read(uint8_t port, uint8_t value) {}
void audio_trace_on_sample(int16_t l, int16_t r, bool dropped, uint32_t fill) { ++s_samples_produced; }
void audio_trace_on_consume(uint32_t read, uint32_t n, uint32_t left) { s_frames_consumed += n; }
void audio_trace_on_reg_write(uint8_t reg, uint8_t value) {}
void audio_trace_on_output_underflow(uint32_t fill, uint32_t missing) {}
void audio_trace_on_output_priming(uint32_t fill) {}
void audio_trace_on_fast_forward_discard(uint32_t n, uint32_t left) {}
void audio_trace_on_pace(bool active, uint64_t bonus) {}
void audio_trace_on_cpu_port_write(uint8_t port, uint8_t value) {}
uint64_t audio_trace_wall_ms() { return 0; }
