// The audio report: when it asks to be written, and what its lines say.
#include "host/report/audio_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "audio/audio_trace.h"
#include "host/host_report.h"
#include "host/loop/main_loop.h"

namespace {

// A frame record with only the fields these tests vary; the rest stays zero.
SnesHostFrameReport frame(uint32_t number, double seconds, double frame_seconds = 0.016) {
  SnesHostFrameReport r{};
  r.frame = number;
  r.seconds_since_start = seconds;
  r.frame_seconds = frame_seconds;
  r.audio_rate = 48000;
  return r;
}

// The breadcrumb `back` places before the newest, or an empty text when there are not that many.
// Counting from the end keeps the checks independent of breadcrumbs written earlier.
std::string last_crumb(size_t back = 0) {
  const size_t count = host_report_breadcrumb_count();
  char text[kHostBreadcrumbTextMax + 1] = "";
  if (count > back) host_report_breadcrumb_get(count - 1 - back, nullptr, text);
  return text;
}

// The steps share the report's state, so their order matters. The window opened at 1.0 s is due at
// 3.0 s and gives 1. A new generation, or a frame number or time that falls, gives 3 at once.
// After the final call the report stays quiet until it has been switched off and on again.
TEST(AudioReport, WindowsStartReportAndFinish) {
  struct Step {
    const char* what;
    bool enabled;
    bool with_record;
    uint32_t frame;
    double seconds;
    uint64_t generation;
    bool final;
    int result;
  } steps[] = {
      {"first record starts", true, true, 10, 1.0, 5, false, 3},
      {"a frame later", true, true, 11, 1.5, 5, false, 0},
      {"not finite", true, true, 12, NAN, 5, false, 0},
      {"negative time", true, true, 12, -1, 5, false, 0},
      {"2 s into the window", true, true, 130, 3.0, 5, false, 1},
      {"loaded state", true, true, 131, 3.1, 6, false, 3},
      {"frame went back", true, true, 20, 3.2, 6, false, 3},
      {"time went back", true, true, 21, 0.5, 6, false, 3},
      {"no record", true, false, 0, 0, 6, false, 0},
      {"final", true, false, 0, 0, 6, true, 3},
      {"after final", true, true, 30, 9.0, 6, false, 0},
      {"switched off", false, true, 31, 9.1, 6, false, 0},
      {"on again starts", true, true, 32, 9.2, 6, false, 3},
  };
  for (const Step& s : steps) {
    const SnesHostFrameReport r = frame(s.frame, s.seconds);
    EXPECT_EQ(snes_audio_report_note(s.enabled, s.with_record ? &r : nullptr, s.generation, s.final), s.result)
        << s.what;
  }
}

TEST(AudioReport, LinesSayTheWindowAndFallingCountersStartAnEpoch) {
  SnesHostFrameReport r = frame(100, 10.0, 0.020);
  // Gives 3 whether or not another test ran first: either no window is open yet, or the generation
  // and the window differ.
  ASSERT_EQ(snes_audio_report_note(true, &r, 1, false), 3);
  AudioTraceStats stats{};
  stats.produced = 1000;
  stats.consumed = 900;
  stats.underflows = 2;
  stats.missing_frames = 3;
  stats.dropped = 4;
  stats.fill_last = 77;
  // The requested name is longer than its field and is cut to 24 characters; the null name is
  // written as \"unavailable\".
  SnesAudioBackendInfo backend{"opengl-with-a-very-long-name", nullptr, "x11", "pulseaudio", "Speakers \xe2\x82\xac",
                               48000};
  // With a backend the report is six lines, so the totals are five places back. Without one it is
  // four lines, and the totals are three back.
  snes_audio_report_emit(&stats, &backend);
  EXPECT_EQ(last_crumb(5), "audio totals e=1 f=100 p=1000 c=900 fill=77 hz=48000");
  EXPECT_EQ(last_crumb(4), "audio losses e=1 uf=2 miss=3 drop=4");
  EXPECT_EQ(last_crumb(3),
            "audio window e=1 reason=start seconds=0 frames=0 fps=0 guest_ms=20 gap_ms=0 (includes pauses)");
  EXPECT_EQ(last_crumb(2), "audio delta e=1 valid=0 uf=0 miss=0 drop=0");
  EXPECT_EQ(last_crumb(1), "audio backend requested=opengl-with-a-very-long- actual=unavailable video=x11 audio=pulseaudio");
  EXPECT_EQ(last_crumb(0), "audio output device=Speakers \xe2\x82\xac rate=48000");

  // 120 frames over 2 s, one of them 40 ms long after a 100 ms gap.
  for (uint32_t f = 101; f <= 220; ++f) {
    // Frames come every 1/60 s, and those after 150 are 0.1 s late. The window therefore lasts 2 +
    // 0.1 = 2.1 s, which makes 120 / 2.1 = 57.1 frames a second, and the longest gap is 16.667 +
    // 100 = 116.667 ms.
    r = frame(f, 10.0 + (f - 100) / 60.0 + (f > 150 ? 0.1 : 0), f == 151 ? 0.040 : 0.016);
    snes_audio_report_note(true, &r, 1, false);
  }
  stats.underflows = 5;
  snes_audio_report_emit(&stats, nullptr);
  // The first 60 characters end with \"fps=57\", which leaves the decimals out of the comparison.
  EXPECT_EQ(last_crumb(1).substr(0, 60), "audio window e=1 reason=window seconds=2.1 frames=120 fps=57");
  EXPECT_NE(last_crumb(1).find("guest_ms=40 gap_ms=116.667"), std::string::npos) << last_crumb(1);
  // The start report serves as the baseline: 5 underflows now less 2 then gives uf=3.
  EXPECT_EQ(last_crumb(0), "audio delta e=1 valid=1 uf=3 miss=0 drop=0");

  // 10 is below the 1000 reported before. A difference would mean nothing, so the epoch goes to 2
  // and the delta is marked as not valid.
  stats.produced = 10;  // the counters were reset under the report
  snes_audio_report_emit(&stats, nullptr);
  EXPECT_EQ(last_crumb(3), "audio totals e=2 f=220 p=10 c=900 fill=77 hz=48000");
  EXPECT_NE(last_crumb(1).find("reason=counter-reset"), std::string::npos) << last_crumb(1);
  EXPECT_EQ(last_crumb(0), "audio delta e=2 valid=0 uf=0 miss=0 drop=0");
}

TEST(AudioReport, NothingIsWrittenBeforeAWindowStarts) {
  AudioTraceStats stats{};
  // The count is compared with its own earlier value, as the process may already hold breadcrumbs.
  const size_t before = host_report_breadcrumb_count();
  snes_audio_report_emit(&stats, nullptr);
  EXPECT_EQ(host_report_breadcrumb_count(), before);
}

}  // namespace
