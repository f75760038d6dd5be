// The output ring, the snapshot chunk, the service report and the process
// switches of the S-DSP.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audio/audio_trace.h"
#include "audio/dsp/dsp.h"
#include "audio/dsp/dsp_tables.h"
#include "dsp_fixture.h"
#include "support/shared_data.h"
#include "support/fresh_process.h"

namespace {

// Reads a running total that outlives a single test, so callers compare two readings instead of
// expecting an absolute number.
uint64_t produced() {
  uint64_t n = 0;
  audio_trace_sample_clocks(&n, nullptr);
  return n;
}

// The memory stream sets text and size reliably only once it is flushed or closed, so fclose comes
// before the string is built. The buffer belongs to the caller and is freed here. The 7 comes back
// as reference_clocks in the report.
std::string report() {
  char* text = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&text, &size);
  dsp_reportServices(f, 7);
  fclose(f);
  std::string s(text, size);
  free(text);
  return s;
}

}  // namespace

TEST_F(DspTest, FullRingDropsSamplesButCountsThem) {
  const uint64_t before = produced();
  // Eight samples more than the ring holds: the queue stops at its capacity, while the produced
  // total still takes in the eight that were dropped.
  run(kDspRingFrames + 8);
  EXPECT_EQ(dsp_available(dsp), kDspRingFrames);
  EXPECT_EQ(produced() - before, kDspRingFrames + 8);

  // The argument is the number of frames to keep and the result the number discarded, so a target
  // above the queue length, such as 4000 against 2136, discards nothing.
  EXPECT_EQ(dsp_trimSamples(dsp, 2136), kDspRingFrames - 2136);
  EXPECT_EQ(dsp_available(dsp), 2136u);
  EXPECT_EQ(dsp_trimSamples(dsp, 4000), 0u);

  // Suppressed samples are mixed but neither stored nor counted.
  dsp_set_output_suppressed(dsp, true);
  // The mixer's own clock must go on under suppression, so sample_index still moves by 4 while the
  // queue and the produced total stand still.
  const uint64_t index = dsp->sample_index;
  run(4);
  EXPECT_EQ(dsp->sample_index, index + 4);
  EXPECT_EQ(dsp_available(dsp), 2136u);
  EXPECT_EQ(produced() - before, kDspRingFrames + 8);
}

TEST_F(DspTest, RingReadsAcrossTheCursorWrap) {
  // The cursors are free-running 32-bit counters, masked only when they index the ring. Four
  // frames from 0xFFFFFFFE take positions FFFFFFFE, FFFFFFFF, 0 and 1, so the write cursor ends at
  // 2, and 2 - 0xFFFFFFFE is 4 in unsigned arithmetic.
  dsp->ring_read = dsp->ring_write = 0xFFFFFFFEu;
  for (uint32_t k = 0; k < 4; ++k) {
    dsp->ring[(dsp->ring_write + k) & (kDspRingFrames - 1)][0] = int16_t(100 + k);
    dsp->ring[(dsp->ring_write + k) & (kDspRingFrames - 1)][1] = int16_t(-100 - int(k));
  }
  // The frames were put into the ring by hand; moving the write cursor is what makes them
  // readable.
  dsp_output_ring_set_write(dsp, 0x00000002u);
  EXPECT_EQ(dsp_available(dsp), 4u);
  EXPECT_EQ(dsp_output_ring_write(dsp), 2u);

  int16_t l = 1, r = 1;
  EXPECT_TRUE(dsp_peek(dsp, 3, &l, &r));
  EXPECT_EQ(l, 103);
  EXPECT_EQ(r, -103);
  EXPECT_FALSE(dsp_peek(dsp, 4, &l, &r));  // beyond the queue: silence
  EXPECT_EQ(l, 0);

  // Peeking consumed nothing, so this skips frame 100 and leaves 101 to 103. Output is interleaved
  // left and right, which puts the right value of the third frame at out[5].
  EXPECT_EQ(dsp_advance(dsp, 1), 1u);
  int16_t out[8] = {};
  EXPECT_EQ(dsp_getSamples(dsp, out, 8), 3u);
  EXPECT_EQ(out[0], 101);
  EXPECT_EQ(out[5], -103);
  EXPECT_EQ(dsp_available(dsp), 0u);
  EXPECT_EQ(dsp_advance(dsp, 5), 0u);

  // The producer cannot be rewound behind what the consumer took.
  dsp_output_ring_set_write(dsp, 0xFFFFFFF0u);
  // The read cursor stands at 2, and 0xFFFFFFF0 lies behind it. The write cursor is held at the
  // read cursor, otherwise the unsigned difference would look like a huge queue.
  EXPECT_EQ(dsp->ring_write, dsp->ring_read);
}

TEST_F(DspTest, RingCopyRestoresFramesAndCursors) {
  w(0x6C, 0x00);
  dsp->ring[5][0] = 1234;
  dsp->ring_write = 40;
  dsp->ring_read = 7;
  std::vector<uint8_t> copy(kDspRingCopyBytes);
  dsp_output_ring_save(dsp, copy.data());
  dsp->ring[5][0] = 0;
  dsp->ring_write = dsp->ring_read = 0;
  dsp_output_ring_restore(dsp, copy.data());
  EXPECT_EQ(dsp->ring[5][0], 1234);
  EXPECT_EQ(dsp->ring_write, 40u);
  EXPECT_EQ(dsp->ring_read, 7u);
  // A null mixer or a null buffer makes the call do nothing, so the cursors restored above stay.
  dsp_output_ring_save(nullptr, copy.data());
  dsp_output_ring_restore(dsp, nullptr);
  EXPECT_EQ(dsp->ring_write, 40u);
}

namespace {

// Blocks add up across calls and nothing empties the list, so an exact comparison holds for a
// single recorded save.
std::vector<size_t> g_blocks;
void record_block(RtlStateStream*, void*, size_t length) { g_blocks.push_back(length); }

// The sum of the six block lengths, 34416 bytes.
constexpr size_t kChunk = 33680 + 8 + 4 + 8 + 588 + 128;

std::vector<uint8_t> save(Dsp* d) {
  std::vector<uint8_t> image(kChunk);
  RtlStateStream s = rtl_memory_stream(image.data(), image.size(), true);
  dsp_saveload(d, &s);
  EXPECT_FALSE(s.failed);
  // The image is exactly one chunk long, so ending at kChunk shows that the save filled all of it.
  EXPECT_EQ(s.position, kChunk);
  return image;
}

void load(Dsp* d, std::vector<uint8_t> image) {
  RtlStateStream s = rtl_memory_stream(image.data(), image.size(), false);
  dsp_saveload(d, &s);
  EXPECT_FALSE(s.failed);
}

}  // namespace

TEST_F(DspTest, SnapshotChunkHasSixBlocksInTheStatedLayout) {
  // The replaced callback only notes lengths and never touches the data, so a null buffer of size
  // 0 will do.
  RtlStateStream counting = rtl_memory_stream(nullptr, 0, true);
  counting.fn = record_block;
  dsp_saveload(dsp, &counting);
  EXPECT_EQ(g_blocks, (std::vector<size_t>{33680, 8, 4, 8, 588, 128}));

  w(0x14, 0x3F);  // voice 1 SRCN
  w(0x11, 0x9C);  // voice 1 VOL(R)
  w(0x5D, 0x12);  // DIR
  w(0x6D, 0x34);  // ESA
  w(0x3F, 0x56);  // C3
  w(0x27, 0x7F);  // voice 2 direct GAIN
  w(0x25, 0x00);
  dsp->ring_write = 0x01020304;
  dsp->sample_index = 0x1122334455667788ull;
  dsp->kon_delay[3] = 3;
  const std::vector<uint8_t> image = save(dsp);
  // The chunk opens with the 128 registers, followed by eight voices of 88 bytes, so voice 1
  // starts at 216 and the globals at 832.
  const size_t voice1 = 128 + 88, globals = 128 + 8 * 88;
  EXPECT_EQ(image[0x14], 0x3F);
  EXPECT_EQ(image[voice1 + 46], 0x3F);
  EXPECT_EQ(image[voice1 + 85], 0x9C);
  EXPECT_EQ(image[globals + 1], 0x12);
  EXPECT_EQ(image[globals + 3], 1);  // mute after reset
  EXPECT_EQ(image[globals + 19], 0x34);
  EXPECT_EQ(image[globals + 27 + 3], 0x56);
  EXPECT_EQ(image[globals + 20], 1);  // one-frame echo buffer
  // ring_write is stored low byte first: 0x04 at 12 bytes before the end of the first block and
  // 0x01 three bytes later.
  EXPECT_EQ(image[33680 - 12], 0x04);
  EXPECT_EQ(image[33680 - 9], 0x01);
  EXPECT_EQ(image[33680 + 3], 3);
  // Skips the blocks of 8, 4 and 8 bytes after the first one to reach the 588-byte block.
  const size_t engine = 33680 + 20;
  EXPECT_EQ(image[engine + 0x6C], 0xE0);
  EXPECT_EQ(image[engine + 133], 0x40);
  EXPECT_EQ(image[engine + 167], 1);
  EXPECT_EQ(image[engine + 236 + 16], 1);
  EXPECT_EQ(image[kChunk - 128 + 80], 0x88);

  w(0x6C, 0x20);
  run(1);  // the direct GAIN takes effect
  const std::vector<uint8_t> after = save(dsp);
  // 0x7F * 16 is 2032, stored as two bytes, low byte first.
  EXPECT_EQ(after[128 + 2 * 88 + 78] | after[128 + 2 * 88 + 79] << 8, 0x7F * 16);
}

TEST_F(DspTest, SnapshotRoundTripContinuesIdentically) {
  std::vector<uint8_t> ram_b(0x10000);
  Dsp* b = dsp_init(ram_b.data());
  dsp_reset(b);

  // Runs one sample while FLG still has its reset value, which puts every voice into release
  // before the setup below.
  run(1);
  dir_entry(0x02, 0, 0x0300, 0x0300);
  // Voice 1 starts in the block at $0312 but loops back to $0300, so it goes on through the blocks
  // voice 0 plays.
  dir_entry(0x02, 1, 0x0312, 0x0300);
  block(0x0300, 0xB0, 0x5A);
  block(0x0309, 0xB7, 0x1F);
  block(0x0312, 0x7B, 0xE3);
  w(0x6C, 0x1E);
  w(0x0C, 127);
  w(0x1C, 100);
  voice_setup(0, 0x0D00, 0);
  voice_setup(1, 0x1700, 1);
  w(0x3D, 0x04);
  w(0x2D, 0x02);
  w(0x4D, 0x03);
  w(0x2C, 0x50);
  w(0x6D, 0x60);
  w(0x7D, 0x02);
  w(0x7F, 0x30);
  w(0x0D, 0x40);
  w(0x4C, 0x03);
  run(500);

  std::vector<uint8_t> image = save(dsp);
  image[128 + 6] = 7;  // a flag byte from a foreign file
  load(b, image);
  // RAM is not part of the chunk. Without this copy the second mixer would decode other sample
  // data and the two would drift apart.
  std::copy(ram.begin(), ram.end(), ram_b.begin());
  EXPECT_TRUE(b->voice[0].pmon);
  // Any nonzero flag byte loads as true and is saved as 1, so the 7 must come back normalised.
  image[128 + 6] = 1;
  EXPECT_EQ(save(b), image);

  // The second mixer took this flag from the edited image; the first needs it too, or the final
  // images would differ.
  dsp->voice[0].pmon = true;
  for (int i = 0; i < 700; ++i) {
    dsp_cycle(dsp);
    dsp_cycle(b);
  }
  EXPECT_EQ(save(b), save(dsp));
  // Echo writes go to RAM, which the saved images do not cover.
  EXPECT_EQ(ram_b, ram);
  dsp_free(b);
}

TEST_F(DspTest, ServiceReportLineAndCoverageMiss) {
  // The report holds process-wide totals, and the exact sample_calls of 3 needs them to start from
  // zero.
  GORVASH_IN_FRESH_PROCESS({
    run(3);
    EXPECT_EQ(report(),
              "{\"varlune_audio_services\":{\"provider\":\"native-sample-mixer\",\"sample_calls\":3,"
              "\"reference_clocks\":7,\"transitions\":0,\"fallbacks\":{\"native_coverage_miss\":0},"
              "\"silent_brr_refreshes\":0,\"live_brr_refreshes\":0,\"live_brr_records\":[],\"miss_records\":[]}}\n");

    // Nothing is reported while the mixer runs alone.
    dsp_commitFallback(dsp);
    EXPECT_NE(report().find("\"transitions\":0"), std::string::npos);

    dsp->clock_mode = 1;
    dsp->miss_record.sample_index = 42;
    dsp->miss_record.voice = 3;
    dsp->miss_record.old_bytes[0] = 0xAB;
    dsp->pending_miss = dsp->miss_record;
    dsp->pending_miss_frame = 9;
    testing::internal::CaptureStderr();
    dsp_commitFallback(dsp);
    dsp_commitFallback(dsp);  // once per stretch
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string record =
        "{\"sample_index\":42,\"frame\":9,\"voice\":3,\"block\":0,\"groups_read\":0,\"mode\":0,\"envelope\":0,"
        "\"flags_before\":0,\"flags_after\":0,\"old_bytes\":\"ab0000000000000000\",\"new_bytes\":\"000000000000000000\"}";
    EXPECT_NE(log.find("[dsp] coverage miss " + record + "\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("coverage miss", log.find("coverage miss") + 1), std::string::npos);
    const std::string line = report();
    EXPECT_NE(line.find("\"transitions\":1,\"fallbacks\":{\"native_coverage_miss\":1}"), std::string::npos);
    EXPECT_NE(line.find("\"miss_records\":[" + record + "]}}\n"), std::string::npos) << line;
  });
}

TEST_F(DspTest, ProviderLineIsPrintedOnce) {
  // Whether the line has been printed is remembered for the whole process, so an earlier test
  // could have used it up.
  GORVASH_IN_FRESH_PROCESS({
    testing::internal::CaptureStderr();
    EXPECT_FALSE(dsp_usesClock(dsp));
    EXPECT_FALSE(dsp_usesClock(dsp));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[dsp] provider=native-sample-mixer\n");
  });
}

TEST_F(DspTest, RetiredPerClockSwitchEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a new process reads the switch afresh
  // The switch is set inside the child process, so the environment of the other tests is
  // unchanged. The message is matched as a regular expression, hence the escaped brackets.
  EXPECT_EXIT(
      {
        setenv("VARLUNE_DSP_PER_CLOCK", "1", 1);
        dsp_usesClock(dsp);
      },
      testing::ExitedWithCode(2), "\\[dsp\\] VARLUNE_DSP_PER_CLOCK is retired; select the named hle or lle build");
}

// The due table against the rule it is built from, for every counter and rate.
TEST(DspTables, DueTableFollowsPeriodsAndOffsets) {
  const DspRates& rates = dsp_rates();
  for (int32_t c = 0; c < kDspCounterStates; ++c) {
    // A period of 0 stands for a rate that never steps. Rate 0 is left out of the loop below,
    // which takes a remainder by the period.
    ASSERT_FALSE(rates.fires(rates.due[c], 0)) << c;
    for (int rate = 1; rate < 32; ++rate) {
      // With a period of 1536 and an offset of 1040, for example, counter 496 is due because the
      // sum is exactly 1536.
      const bool due = (c + kDspRateOffsets[rate]) % kDspRatePeriods[rate] == 0;
      ASSERT_EQ(rates.fires(rates.due[c], kDspRatePeriods[rate]), due) << "counter " << c << ", rate " << rate;
    }
  }
}

TEST(DspTables, MatchThePublishedTables) {
  GORVASH_SHARED_OR_SKIP(gauss_path, "hwdata/sdsp-gauss.txt");
  GORVASH_SHARED_OR_SKIP(rates_path, "hwdata/sdsp-rates.tsv");
  std::ifstream gauss(gauss_path);
  std::vector<int> values;
  for (std::string line; std::getline(gauss, line);) {
    // Drops everything from a # on. Without one, find returns npos and substr keeps the whole
    // line.
    std::istringstream fields(line.substr(0, line.find('#')));
    for (int v; fields >> v;) values.push_back(v);
  }
  // Has to stop the test on a mismatch, because the loop below indexes values up to 511.
  ASSERT_EQ(values.size(), 512u);
  for (int i = 0; i < 512; ++i) EXPECT_EQ(kDspGauss[i], values[i]) << i;

  std::ifstream rates(rates_path);
  std::string header;
  // The heading must be consumed first, or reading it as a number would fail and end the loop at
  // once.
  std::getline(rates, header);
  int rate, period, offset, count = 0;
  while (rates >> rate >> period >> offset) {
    ASSERT_LT(rate, 32);
    EXPECT_EQ(kDspRatePeriods[rate], period) << rate;
    EXPECT_EQ(kDspRateOffsets[rate], offset) << rate;
    ++count;
  }
  // The loop also ends quietly at a malformed or missing row; the count turns that into a failure.
  EXPECT_EQ(count, 32);
}
