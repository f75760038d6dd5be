// Audio statistics: the record layouts, the port-event ring, lost writes, drop
// runs, the consume quantum and the once-a-second statistics line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/audio_trace.h"
#include "support/fresh_process.h"

namespace {

AudioTraceStats stats() {
  AudioTraceStats s{};
  audio_trace_get_stats(&s);
  return s;
}

uint64_t event_count() {
  // With room for no events and no buffer, the call only reports the number the next event will
  // get.
  uint64_t next = 0;
  audio_trace_copy_port_events(0, 0, nullptr, nullptr, &next);
  return next;
}

TEST(AudioTrace, RecordLayouts) {
  EXPECT_EQ(sizeof(AudioTraceStats), 368u);
  // Each pair is the offset the compiler gives and the one the layout fixes, so moving, adding or
  // resizing a field ahead of a listed one fails here.
  const std::pair<size_t, size_t> offsets[] = {
      {offsetof(AudioTraceStats, kon_writes), 104},      {offsetof(AudioTraceStats, fill_high_water), 112},
      {offsetof(AudioTraceStats, fill_last), 116},       {offsetof(AudioTraceStats, events), 120},
      {offsetof(AudioTraceStats, pace_bonus_cycles), 136}, {offsetof(AudioTraceStats, consumer_active), 152},
      {offsetof(AudioTraceStats, boundary_sync_cycles), 160}, {offsetof(AudioTraceStats, cpu_port_writes), 176},
      {offsetof(AudioTraceStats, cpu_changed_reads), 208}, {offsetof(AudioTraceStats, lost_writes), 216},
      {offsetof(AudioTraceStats, shadow_count), 248},    {offsetof(AudioTraceStats, faithful_count), 272},
      {offsetof(AudioTraceStats, brr_count), 296},       {offsetof(AudioTraceStats, brr_first_flag), 320},
      {offsetof(AudioTraceStats, brr_first_value), 324}, {offsetof(AudioTraceStats, brr_first_words), 328},
      {offsetof(AudioTraceStats, echo_count), 344},
  };
  for (const auto& [got, want] : offsets) EXPECT_EQ(got, want);
  EXPECT_EQ(sizeof(AudioTracePortEvent), 24u);
  EXPECT_EQ(offsetof(AudioTracePortEvent, kind), 16u);
}

TEST(AudioTrace, PortEventRingKeepsTheLast65536) {
  // Other tests in the same process may have recorded events already, so the numbers below count
  // from here.
  const uint64_t start = event_count();
  for (uint32_t i = 0; i < 70000; ++i) audio_trace_on_cpu_port_write(uint8_t(i >> 8), uint8_t(i));
  std::vector<AudioTracePortEvent> out(8);
  uint64_t oldest = 0, next = 0;
  // Event 0 has been overwritten, so the copy starts at the oldest one still held.
  EXPECT_EQ(audio_trace_copy_port_events(0, 8, out.data(), &oldest, &next), 8u);
  EXPECT_EQ(next, start + 70000);
  EXPECT_EQ(oldest, next - 65536);
  if (start == 0) {
    EXPECT_EQ(oldest, 4464u);
  }
  // This is 70,000 - 65,536 = 4,464 whatever the start was. Write 4,464 is $1170: value $70, and
  // port $11 & 3 = 1.
  const uint32_t first = uint32_t(oldest - start);  // our write number
  EXPECT_EQ(out[0].kind, kAudioEventCpuWrite);
  EXPECT_EQ(out[0].value, uint8_t(first));
  EXPECT_EQ(out[0].port, (first >> 8) & 3);
  EXPECT_EQ(out[7].value, uint8_t(first + 7));

  // Only writes 69,997 to 69,999 are left from this point, so three of the eight places are
  // filled; a start past the end gives none.
  EXPECT_EQ(audio_trace_copy_port_events(next - 3, 8, out.data(), nullptr, nullptr), 3u);
  EXPECT_EQ(out[2].value, uint8_t(69999));
  EXPECT_EQ(audio_trace_copy_port_events(next + 5, 8, out.data(), nullptr, nullptr), 0u);
}

TEST(AudioTrace, LostWritesAndFreshReads) {
  struct Case {
    uint8_t first;
    bool read_between;
    uint64_t lost;
  };
  // A $12 replaced by $34 before the SPC700 reads it is lost. A replaced 0 does not count, and
  // neither does a value that was read in between.
  const Case cases[] = {{0x12, false, 1}, {0x00, false, 0}, {0x12, true, 0}};
  for (const Case& c : cases) {
    const AudioTraceStats before = stats();
    // Each case leaves its $34 unread; without this read, the next case's first apply would count
    // that as a lost write too.
    audio_trace_on_spc_port_read(3, 0x77);  // settle the pending flag
    audio_trace_on_cpu_port_apply(3, c.first);
    if (c.read_between) audio_trace_on_spc_port_read(3, c.first);
    audio_trace_on_cpu_port_apply(3, 0x34);
    EXPECT_EQ(stats().lost_writes[3] - before.lost_writes[3], c.lost) << int(c.first) << c.read_between;
  }

  // An SPC700 read is an event only when the value is fresh or changed.
  audio_trace_on_cpu_port_apply(2, 0x40);
  // Port 2 holds an unread $40 here. Of the three reads below, the first is fresh and the third
  // sees another value, so two count as fresh.
  const AudioTraceStats before = stats();
  audio_trace_on_spc_port_read(2, 0x40);  // fresh
  audio_trace_on_spc_port_read(2, 0x40);  // same again
  audio_trace_on_spc_port_read(2, 0x41);  // changed
  AudioTraceStats after = stats();
  EXPECT_EQ(after.spc_port_reads - before.spc_port_reads, 3u);
  EXPECT_EQ(after.spc_fresh_reads - before.spc_fresh_reads, 2u);

  // SPC700 writes of an unchanged value are counted but not recorded; the CPU
  // side then sees the port as fresh once.
  audio_trace_on_spc_port_write(1, 0x55);
  // Taken after the first write of $55, so that the second must add no event and the two CPU reads
  // together exactly one.
  const uint64_t events = event_count();
  audio_trace_on_spc_port_write(1, 0x55);
  EXPECT_EQ(event_count(), events);
  audio_trace_on_cpu_port_read(1, 0x55);
  audio_trace_on_cpu_port_read(1, 0x55);
  after = stats();
  // The snapshot was taken before both writes of $55, so both are in the difference.
  EXPECT_EQ(after.spc_port_writes - before.spc_port_writes, 2u);
  EXPECT_EQ(event_count(), events + 1);
}

TEST(AudioTrace, DropRunsAndProducers) {
  const AudioTraceStats before = stats();
  // Producer 1 is counted as sync and producer 2 as audio: four samples here and one after the
  // switch.
  audio_trace_set_producer(1);
  audio_trace_on_sample(0, 0, false, 10);
  audio_trace_on_sample(300, 0, true, 8192);   // opens a run, audible
  audio_trace_on_sample(0, -256, true, 8192);  // same run, quiet
  audio_trace_on_sample(0, 0, false, 8000);    // closes it
  audio_trace_set_producer(2);
  // A dropped sample is audible when either channel's magnitude is above 256: 300 and -257 count,
  // -256 does not. That gives three dropped, two of them audible.
  audio_trace_on_sample(0, -257, true, 8192);  // a second run
  // Goes back to producer 0, so that samples of later tests are not counted as sync or audio.
  audio_trace_set_producer(0);
  const AudioTraceStats after = stats();
  EXPECT_EQ(after.produced - before.produced, 5u);
  EXPECT_EQ(after.produced_sync - before.produced_sync, 4u);
  EXPECT_EQ(after.produced_audio - before.produced_audio, 1u);
  EXPECT_EQ(after.dropped - before.dropped, 3u);
  EXPECT_EQ(after.dropped_audible - before.dropped_audible, 2u);
  EXPECT_EQ(after.drop_runs - before.drop_runs, 2u);
  EXPECT_EQ(after.fill_last, 8192u);
  // The high-water mark covers the whole process, so an earlier test may have left it higher.
  EXPECT_GE(after.fill_high_water, 8192u);
}

TEST(AudioTrace, ConsumeQuantumIsAtLeastOneFrame) {
  // 534 is the floor: consuming 100 frames leaves it there and consuming 800 goes above it. This
  // first check needs a process in which no larger amount has been consumed before.
  EXPECT_EQ(audio_trace_consume_quantum(), 534u);
  audio_trace_on_consume(0, 100, 50);
  EXPECT_EQ(audio_trace_consume_quantum(), 534u);
  audio_trace_on_consume(100, 800, 0);
  EXPECT_EQ(audio_trace_consume_quantum(), 800u);
  uint64_t produced = 0, consumed = 0;
  audio_trace_sample_clocks(&produced, &consumed);
  // The two calls add 100 + 800 frames to a running total. Null pointers are accepted for clocks
  // the caller does not want.
  EXPECT_GE(consumed, 900u);
  audio_trace_sample_clocks(nullptr, nullptr);
}

TEST(AudioTrace, CountersAndSinks) {
  const AudioTraceStats before = stats();
  // Of the two writes to $4C only the one with a bit set counts as a key-on; all three count as
  // register writes.
  audio_trace_on_reg_write(0x4C, 0x01);
  audio_trace_on_reg_write(0x4C, 0x00);
  audio_trace_on_reg_write(0x5C, 0x01);
  // A first argument of 1 books the cycles as boundary sync, 0 as port sync.
  audio_trace_on_guest_sync(1, 100);
  audio_trace_on_guest_sync(0, 7);
  audio_trace_on_pace(true, 2048);
  audio_trace_on_output_underflow(0, 12);
  audio_trace_on_output_priming(0);
  audio_trace_on_fast_forward_discard(2864, 1000);
  audio_trace_on_echo_div(-3.0);
  audio_trace_on_echo_div(2.0);
  audio_trace_on_brr_compare(5, 2, 3, 0x1000, 7, 100, 100);
  audio_trace_on_brr_compare(6, 4, 1, 0x2000, 9, 32768, 0);
  const AudioTraceStats after = stats();
  EXPECT_EQ(after.reg_writes - before.reg_writes, 3u);
  EXPECT_EQ(after.kon_writes - before.kon_writes, 1u);
  EXPECT_EQ(after.boundary_sync_cycles - before.boundary_sync_cycles, 100u);
  EXPECT_EQ(after.port_sync_cycles - before.port_sync_cycles, 7u);
  EXPECT_EQ(after.pace_bonus_cycles - before.pace_bonus_cycles, 2048u);
  EXPECT_EQ(after.consumer_active, 1u);
  EXPECT_EQ(after.missing_frames - before.missing_frames, 12u);
  EXPECT_EQ(after.ff_discarded - before.ff_discarded, 2864u);
  EXPECT_EQ(after.echo_count - before.echo_count, 2u);
  // The sum is of squares, 9 + 4 = 13, while the maximum is of magnitudes, so -3.0 gives 3.0.
  EXPECT_DOUBLE_EQ(after.echo_sum - before.echo_sum, 13.0);
  EXPECT_DOUBLE_EQ(after.echo_max, 3.0);
  // The first comparison had equal values, 100 and 100. The second, 32,768 against 0, gives the
  // maximum of 1.0 and is the one the first-mismatch fields keep.
  EXPECT_DOUBLE_EQ(after.brr_max, 1.0);
  EXPECT_EQ(after.brr_first_flag, 1u);
  EXPECT_EQ(after.brr_first_value, 6);
  EXPECT_EQ(after.brr_first_voice, 4);
  EXPECT_EQ(after.brr_first_words[0], 0x2000);
  EXPECT_EQ(after.brr_first_words[2], 32768);

  // Both start at 1, so that the zeros checked below must have been written by the calls.
  uint64_t a = 1, b = 1;
  EXPECT_EQ(audio_trace_dump_wav("x.wav", 0, &a, &b), 0xFFFFFFFFu);
  EXPECT_EQ(a | b, 0u);
  EXPECT_EQ(audio_trace_copy_snaps(0, 1, nullptr, &a), 0u);
  EXPECT_EQ(a, 0u);
}

// The time the trace sees while fake_clock is hooked in, in milliseconds. Tests move it by
// assignment and never have to sleep.
uint64_t s_fake_ms = 0;
uint64_t fake_clock() { return s_fake_ms; }

TEST(AudioTraceStatsLine, GoesToStandardErrorOnceASecond) {
  // Needs its own process because the switch is read with the first sample, and the expected
  // totals start from 0. 5999 is 999 ms after the start and prints nothing; 6000 prints three
  // samples with a fill of 5; 6500 is only halfway to the next line.
  GORVASH_IN_FRESH_PROCESS({
    setenv("VARLUNE_AUDIO_STATS", "1", 1);
    audio_trace_set_clock_hook(fake_clock);
    testing::internal::CaptureStderr();
    s_fake_ms = 5000;
    audio_trace_on_sample(0, 0, false, 3);  // reads the switch; the second starts here
    s_fake_ms = 5999;
    audio_trace_on_sample(0, 0, false, 4);
    s_fake_ms = 6000;
    audio_trace_on_sample(0, 0, false, 5);
    s_fake_ms = 6500;
    audio_trace_on_sample(0, 0, false, 6);
    const std::string err = testing::internal::GetCapturedStderr();
    audio_trace_set_clock_hook(nullptr);
    unsetenv("VARLUNE_AUDIO_STATS");
    EXPECT_EQ(err,
              "# ms produced consumed dropped dropped_audible drop_runs underflows consume_calls occupancy hiwater "
              "prod_cpu prod_audio missing_frames priming\n"
              "6000 3 0 0 0 0 0 0 5 5 0 0 0 0\n");
  });
}

TEST(AudioTraceStatsLine, AppendsToANamedFile) {
  // The file exists before the trace opens it, and its text must still come first, ahead of the
  // header. The line at 1100 ms counts both samples. The process id in the name keeps parallel
  // runs apart.
  GORVASH_IN_FRESH_PROCESS({
    const std::string path = testing::TempDir() + "audio_stats_" + std::to_string(getpid()) + ".txt";
    { std::ofstream(path) << "earlier\n"; }
    setenv("VARLUNE_AUDIO_STATS", path.c_str(), 1);
    audio_trace_set_clock_hook(fake_clock);
    s_fake_ms = 100;
    audio_trace_on_sample(0, 0, false, 1);
    s_fake_ms = 1100;
    audio_trace_on_sample(0, 0, false, 1);
    audio_trace_set_clock_hook(nullptr);
    unsetenv("VARLUNE_AUDIO_STATS");
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text.rfind("earlier\n# ms produced", 0), 0u) << text;
    EXPECT_NE(text.find("\n1100 2 "), std::string::npos) << text;
    unlink(path.c_str());
  });
}

}  // namespace
