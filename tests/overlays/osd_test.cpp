// The on-screen display on a clock the test turns: toasts and their expiry,
// the status line, the volume bar and the frame-rate mean.
#include "overlays/osd.h"

#include <gtest/gtest.h>

#include <string>

#include "overlays/overlay_clock.h"

namespace {

// Shared by all tests of this file and not set back in SetUp, so time only moves forward and a
// test must measure from its own start, not from an absolute value.
uint64_t g_now_ns = 1000000000;
uint64_t fake_clock() { return g_now_ns; }
void advance_ms(uint64_t ms) { g_now_ns += ms * 1000000; }

class Osd : public ::testing::Test {
 protected:
  void SetUp() override { snes_ovl_set_clock(fake_clock); }
  void TearDown() override { snes_ovl_set_clock(nullptr); }
};

// Borrows the pixels from the display; nothing here frees them.
struct Image {
  int shown, width, height;
  const uint32_t* pixels;
};
Image text_image() {
  Image i{};
  i.shown = snes_osd_image(&i.pixels, &i.width, &i.height);
  return i;
}
Image volume_image() {
  Image i{};
  i.shown = snes_osd_volume_image(&i.pixels, &i.width, &i.height);
  return i;
}

TEST_F(Osd, LongToastIsCutTo63Characters) {
  snes_osd_push(std::string(70, 'x').c_str(), 1000);
  EXPECT_EQ(std::string(snes_osd_toast()), std::string(63, 'x'));
  const Image i = text_image();
  EXPECT_EQ(i.shown, 1);
  // 63 characters of 16 pixels plus 8 of margin: 63 * 16 + 8 = 1016. One line is 24 high, and a
  // second adds 18, giving the 42 in the next test.
  EXPECT_EQ(i.width, 1016);
  EXPECT_EQ(i.height, 24);
  EXPECT_EQ(i.pixels[0], 0xFF202020u);
  // Null and empty texts are ignored: the toast already showing stays.
  snes_osd_push(nullptr, 0);
  snes_osd_push("", 0);
  EXPECT_EQ(std::string(snes_osd_toast()), std::string(63, 'x'));
}

TEST_F(Osd, StatusLineAndToastMakeTwoLines) {
  snes_osd_set_fps_visible(1);
  for (int i = 0; i < 65; ++i) {
    g_now_ns += 16666667;
    snes_osd_note_frame();
  }
  EXPECT_NEAR(snes_osd_fps(), 60.0, 0.01);
  snes_osd_push("Slot 3 saved", 0);
  Image i = text_image();
  EXPECT_EQ(i.height, 42);
  EXPECT_EQ(i.width, 16 * 12 + 8);  // the toast is longer than "60 FPS"
  snes_osd_set_turbo(1);
  EXPECT_EQ(text_image().width, 16 * 13 + 8);  // "60 FPS  TURBO"
  snes_osd_set_turbo(0);
  snes_osd_set_fps_visible(0);
  i = text_image();
  EXPECT_EQ(i.height, 24);
}

TEST_F(Osd, ToastOfDurationZeroLastsTwoSeconds) {
  snes_osd_push_slot_empty(3);
  EXPECT_EQ(std::string(snes_osd_toast()), "Slot 3 empty");
  // The end is exclusive: at 1999 ms the toast still shows, at 2000 ms it is gone and its text is
  // empty.
  advance_ms(1999);
  EXPECT_EQ(text_image().shown, 1);
  advance_ms(1);
  EXPECT_EQ(text_image().shown, 0);
  EXPECT_EQ(std::string(snes_osd_toast()), "");
}

TEST_F(Osd, ExpiredToastAsksForOnePresentation) {
  // Clears a request an earlier test may have left, so the 1 below comes from this toast.
  snes_osd_present_done();
  snes_osd_push("Quick state saved", 500);
  EXPECT_EQ(snes_osd_needs_present(), 1);
  advance_ms(500);
  EXPECT_EQ(text_image().shown, 0);
  // The picture without the toast still has to reach the screen once. Asking twice gives 1 both
  // times, because only snes_osd_present_done ends the request.
  EXPECT_EQ(snes_osd_needs_present(), 1);
  EXPECT_EQ(snes_osd_needs_present(), 1);
  snes_osd_present_done();
  EXPECT_EQ(snes_osd_needs_present(), 0);
}

TEST_F(Osd, VolumeBarShowsTheLevel) {
  // Looks at column 30, the middle of the 60-pixel picture.
  auto white_in_track_row = [](const Image& i, int row) {
    return i.pixels[row * 60 + 30] == 0xFFFFFFFFu;
  };
  auto white_in_text = [](const Image& i) {
    int n = 0;
    for (int y = 138; y < 154; ++y)
      for (int x = 0; x < 60; ++x) n += i.pixels[y * 60 + x] == 0xFFFFFFFFu;
    return n;
  };
  // A level above 100 is shown as 100%: the track is white at both row 4 and row 131.
  snes_osd_note_volume(150);
  Image full = volume_image();
  ASSERT_EQ(full.shown, 1);
  EXPECT_EQ(full.width, 60);
  EXPECT_EQ(full.height, 160);
  EXPECT_TRUE(white_in_track_row(full, 4));
  EXPECT_TRUE(white_in_track_row(full, 131));
  EXPECT_EQ(full.pixels[0], 0xC0202020u);
  EXPECT_EQ(full.pixels[36 * 60 + 20], 0xFFC0C0C0u);
  EXPECT_GT(white_in_text(full), 0);
  // "100%": its first character starts two columns left of the picture.
  EXPECT_EQ(full.pixels[138 * 60 + 1], 0xC0202020u);
  EXPECT_EQ(full.pixels[138 * 60 + 2], 0xFFFFFFFFu);  // '1' row 0 column 2 lands on x 2
  snes_osd_note_volume(0);
  Image empty = volume_image();
  EXPECT_FALSE(white_in_track_row(empty, 131));
  EXPECT_EQ(empty.pixels[131 * 60 + 30], 0xFF505050u);
  EXPECT_GT(white_in_text(empty), 0);
  EXPECT_EQ(empty.pixels[140 * 60 + 2], 0xC0202020u);  // "0%" starts at x 14
  // The time runs from the last volume note, and the bar is gone once 1500 ms have passed.
  advance_ms(1500);
  EXPECT_EQ(volume_image().shown, 0);
}

TEST_F(Osd, RateIsTheMeanOfTheNotedIntervals) {
  snes_osd_set_fps_visible(0);
  snes_osd_set_fps_visible(1);  // a fresh ring
  EXPECT_EQ(snes_osd_fps(), 0.0f);
  snes_osd_note_frame();  // the first note only starts the clock
  // The rates are 100, 50, 40, 25, 20, 10, 8 and 5, so their mean is 258 / 8 = 32.25. Dividing
  // eight frames by the whole 570 ms would give about 14 and fail.
  const int intervals_ms[8] = {10, 20, 25, 40, 50, 100, 125, 200};
  double sum = 0;
  for (int ms : intervals_ms) {
    advance_ms(ms);
    snes_osd_note_frame();
    sum += 1000.0 / ms;
  }
  EXPECT_NEAR(snes_osd_fps(), sum / 8, 0.01);
  snes_osd_set_fps_visible(0);
}

}  // namespace
