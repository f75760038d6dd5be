/*
 * Plays the part of both the console program and the audio output: the tests write the MSU-1
 * registers at 0x2000-0x2007, then read status and data back or mix a block. They put track and
 * data files into a folder of their own and start the module through VARLUNE_MSU1, whose value
 * decides the base that file names are formed from. Track samples are ramps, so a mixed value
 * tells which frame was read: 120 on the left is frame 12 at full volume. The module keeps its
 * state from call to call, so TearDown has to switch it off before the next test.
 */
#include "audio/msu1.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/audio_output.h"

namespace {

// A pack folder of its own per test, and VARLUNE_MSU1 set for msu1_init.
struct Msu1Test : testing::Test {
  std::string dir;

  void SetUp() override {
    // The process id keeps test processes that run at the same time apart, and the test name
    // separates the tests within one process.
    dir = testing::TempDir() + "msu1_" + std::to_string(getpid()) + "_" +
          testing::UnitTest::GetInstance()->current_test_info()->name();
    mkdir(dir.c_str(), 0755);
    RtlSetAudioOutputRate(44100);  // one track frame per output frame
  }
  void TearDown() override {
    // With the variable unset, msu1_init leaves the module disabled. The resolver is cleared as
    // well, because its context may point to a string local to the test that has just ended.
    unsetenv("VARLUNE_MSU1");
    msu1_init();
    msu1_set_track_resolver(nullptr, nullptr);
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }

  std::string path(const std::string& name) const { return dir + "/" + name; }
  void file(const std::string& name, const std::vector<uint8_t>& bytes) const {
    FILE* f = fopen(path(name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  // A track whose frame i is (i * 10, -i * 10), optionally with the header.
  void track(const std::string& name, int frames, int64_t loop = -1) const {
    // A negative loop writes no header, so the samples start at byte 0. Otherwise eight bytes come
    // first: the magic and the loop frame as 32 bits, low byte first, so loop 4 is 04 00 00 00.
    std::vector<uint8_t> b;
    if (loop >= 0) {
      b = {'M', 'S', 'U', '1'};
      for (int i = 0; i < 4; ++i) b.push_back(uint8_t(uint64_t(loop) >> (8 * i)));
    }
    // Samples are 16-bit, low byte first, left before right: frame 1 is 0A 00 F6 FF. The ramp fits
    // int16_t up to frame 3276.
    for (int i = 0; i < frames; ++i)
      for (int16_t s : {int16_t(i * 10), int16_t(-i * 10)}) {
        b.push_back(uint8_t(s));
        b.push_back(uint8_t(uint16_t(s) >> 8));
      }
    file(name, b);
  }
  // Returns what msu1_init printed to stdout. Google Test allows one stdout capture at a time, so
  // this must not be called while another one is open.
  std::string init(const std::string& value) {
    setenv("VARLUNE_MSU1", value.c_str(), 1);
    testing::internal::CaptureStdout();
    msu1_init();
    return testing::internal::GetCapturedStdout();
  }
  // Enabled on `dir`/pack with tracks named pack-N.pcm.
  void pack() { init(path("pack")); }

  uint8_t status() { return msu1_read(0x2000); }
  // The control byte goes last because it acts on the track already requested. Bit 0 plays and bit
  // 1 repeats, so 0x03 does both.
  void play(uint16_t n, uint8_t control = 1) {
    msu1_write(0x2004, uint8_t(n));
    msu1_write(0x2005, uint8_t(n >> 8));
    msu1_write(0x2007, control);
  }
  // The mixer adds to what the buffer holds, so base stands for sound that is already there. Each
  // call also moves the track on by the frames it covers.
  std::vector<int16_t> mix(int frames, int16_t base = 0) {
    std::vector<int16_t> out(size_t(2 * frames), base);
    msu1_mix(out.data(), frames);
    return out;
  }
};

// Bits of the status byte. Its low bits hold the revision, 1, so a playing and repeating track
// reads 0x31.
constexpr uint8_t kPlaying = 0x10, kRepeat = 0x20, kMissing = 0x08;

TEST_F(Msu1Test, SwitchValues) {
  unsetenv("VARLUNE_MSU1");
  testing::internal::CaptureStdout();
  msu1_init();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(msu1_enabled());

  for (const char* off : {"", "0", "Off", "FALSE", "none", "No"}) {
    SCOPED_TRACE(off);
    EXPECT_EQ(init(off), "");
    EXPECT_FALSE(msu1_enabled());
    msu1_set_rom_path(path("game.sfc").c_str());
    EXPECT_FALSE(msu1_enabled()) << "an off word ignores the ROM path";
  }

  EXPECT_EQ(init("AUTO"), "[MSU-1] enabled: base='(awaiting ROM path)'\n");
  EXPECT_FALSE(msu1_enabled());
  EXPECT_EQ(msu1_read(0x2002), 0) << "nothing answers before the base is known";
  // Only the last extension is removed: game.v1.sfc gives the base game.v1 and track 3 is
  // game.v1-3.pcm.
  track("game.v1-3.pcm", 4);
  msu1_set_rom_path(path("game.v1.sfc").c_str());
  EXPECT_TRUE(msu1_enabled());
  play(3);
  EXPECT_EQ(status() & (kMissing | kPlaying), kPlaying) << "the base is the ROM path without its extension";
}

TEST_F(Msu1Test, PackFolderIsScannedForTheMostCommonBase) {
  // Base a has two tracks, the second with its extension in capitals, and b has one. The other
  // names lack a base, a dash, a number or the extension and must not change the outcome. Four
  // zero bytes make one silent frame, enough for a track to count as present.
  for (const char* name : {"a-1.pcm", "a-2.PCM", "b-1.pcm", "-1.pcm", "x1.pcm", "c-.pcm", "notes.txt"})
    file(name, {0, 0, 0, 0});
  // The slash at the end of the value must not appear twice in the base.
  EXPECT_EQ(init(dir + "/"), "[MSU-1] pack base auto-detected: " + dir + "/a (2 tracks)\n" +
                                 "[MSU-1] enabled: base='" + dir + "/a'\n");
  play(1);
  EXPECT_EQ(status() & kMissing, 0);

  const std::string empty = path("empty");
  mkdir(empty.c_str(), 0755);
  EXPECT_EQ(init(empty), "[MSU-1] enabled: base='" + empty + "'\n") << "no candidates: the folder is the base";
}

TEST_F(Msu1Test, RegistersAndMissingTracks) {
  pack();
  const char id[] = "S-MSU1";
  // Reads and writes at one address reach different registers: 0x2004 reads 'M' here, while a
  // write there sets the low byte of the track number.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(msu1_read(uint16_t(0x2002 + i)), uint8_t(id[i])) << i;
  EXPECT_EQ(status(), 0x01) << "revision 1, idle";

  msu1_write(0x2007, 0x03);
  EXPECT_EQ(status(), 0x01 | kRepeat) << "play before any request stays stopped";

  // The missing bit joins the repeat bit, and play has no effect: 0x01 | 0x20 | 0x08 = 0x29.
  play(7, 0x03);
  EXPECT_EQ(status(), 0x01 | kRepeat | kMissing) << "no file";

  file("pack-8.pcm", {'M', 'S', 'U', '1', 0, 0, 0, 0});
  play(8);
  EXPECT_EQ(status() & kMissing, kMissing) << "a header without samples";

  track("pack-9.pcm", 3);
  play(9, 0x03);
  EXPECT_EQ(status(), 0x01 | kPlaying | kRepeat);
  msu1_write(0x2007, 0x00);
  EXPECT_EQ(status(), 0x01);

  // A resolver names the files in its place.
  std::string named = path("pack-9.pcm");
  msu1_set_track_resolver(
      [](void* context, const char* base, unsigned n, char* name, size_t size) {
        // Track 2 has no file of its own in the pack, so finding it proves that the resolver's
        // name was used.
        if (n != 2) return false;
        snprintf(name, size, "%s", static_cast<std::string*>(context)->c_str());
        return true;
      },
      &named);
  play(2);
  EXPECT_EQ(status() & kMissing, 0);
  // pack-9.pcm exists, yet a resolver that returns false makes the track missing: there is no
  // fallback to the name formed from the base.
  play(9);
  EXPECT_EQ(status() & kMissing, kMissing);
}

TEST_F(Msu1Test, MixesWithVolumeAndSaturation) {
  pack();
  track("pack-1.pcm", 100, 0);
  // No volume has been written, so this also shows that a newly started pack plays at full level.
  // The ten frames mixed here leave the position at frame 10.
  play(1);
  std::vector<int16_t> out = mix(10);
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(out[2 * i], i * 10) << i;
    ASSERT_EQ(out[2 * i + 1], -i * 10) << i;
  }
  // Frame 10 is (100, -100): 32760 + 100 would be 32860 and is held at 32767, while the right side
  // gives 32660.
  out = mix(2, 32760);
  EXPECT_EQ(out[0], 32767) << "frame 10 saturates";
  EXPECT_EQ(out[1], 32760 - 100);

  // The position is now frame 12, and 120 * 128 / 255 is 60 after truncation toward zero, -60 on
  // the right.
  msu1_write(0x2006, 128);
  out = mix(1);
  EXPECT_EQ(out[0], 120 * 128 / 255);
  EXPECT_EQ(out[1], -120 * 128 / 255);

  // Muted frames are still consumed: 13 to 17 pass here, so the next sample heard is frame 18,
  // value 180.
  msu1_write(0x2006, 0);
  out = mix(5, 7);
  for (int16_t v : out) ASSERT_EQ(v, 7) << "volume 0 adds nothing";
  msu1_write(0x2006, 255);
  EXPECT_EQ(mix(1)[0], 180) << "but the position moved on";
}

TEST_F(Msu1Test, ResamplesToTheOutputRate) {
  pack();
  track("pack-1.pcm", 1000);
  play(1);
  RtlSetAudioOutputRate(22050);  // two track frames per output frame
  std::vector<int16_t> out = mix(100);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(out[2 * i], 20 * i) << i;
  // The first block used up 200 track frames, so this one starts at frame 200 with no fraction.
  // The step is 0.91875: output frame 1 lies between frames 200 and 201 and gives 2000 + 9.1875,
  // cut to 2009.
  RtlSetAudioOutputRate(48000);
  out = mix(10);
  const double step = 44100.0 / 48000.0;
  for (int i = 0; i < 10; ++i) {
    const double x = i * step;
    const int h = int(x);
    ASSERT_EQ(out[2 * i], int(10 * (200 + h) + 10 * (x - h))) << i;
  }
}

TEST_F(Msu1Test, RepeatLoopsAndTheEndStops) {
  pack();
  track("pack-1.pcm", 10, 4);
  play(1, 0x03);
  // A loop shorter than the block keeps looping: 0..9, 4..9, 4..9, ...
  std::vector<int16_t> out = mix(24);
  // The block crosses the end several times: 10 frames, then the six-frame loop twice, then two
  // frames of a third pass.
  const int expected[24] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 4, 5, 6, 7, 8, 9, 4, 5, 6, 7, 8, 9, 4, 5};
  for (int i = 0; i < 24; ++i) ASSERT_EQ(out[2 * i], expected[i] * 10) << i;
  EXPECT_EQ(status() & kPlaying, kPlaying);

  // Such a loop has no frames and could never fill the block, so playback stops at the end
  // although repeat is set.
  track("pack-2.pcm", 10, 10);  // loop point at the end
  play(2, 0x03);
  out = mix(16);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(out[2 * i], i * 10) << i;
  for (int i = 10; i < 16; ++i) ASSERT_EQ(out[2 * i], 0) << i;
  EXPECT_EQ(status() & kPlaying, 0);

  track("pack-3.pcm", 10);
  play(3, 0x01);
  mix(12);
  EXPECT_EQ(status() & kPlaying, 0) << "no repeat";
  EXPECT_EQ(mix(4)[0], 0) << "a stopped track adds nothing";
}

TEST_F(Msu1Test, DataFileReadsFromTheSeekPosition) {
  init(path("pack.msu"));  // does not exist: the base is the value itself
  EXPECT_EQ(msu1_read(0x2001), 0) << "no data file";
  // The file appears only after the first read has failed. The failure is remembered, so this read
  // still gives 0.
  file("pack.msu.msu", {1, 2, 3});
  EXPECT_EQ(msu1_read(0x2001), 0) << "a failed open is not tried again";

  file("data.msu", {10, 11, 12, 13, 14});
  track("data-1.pcm", 4);
  // This value names an existing file, so the base becomes data, which gives data-1.pcm for track
  // 1 and data.msu for the data file.
  init(path("data.msu"));
  play(1);
  EXPECT_EQ(status() & kMissing, 0) << "the base drops .msu";
  EXPECT_EQ(msu1_read(0x2001), 10);
  // The seek offset is 32 bits, low byte first, over 0x2000-0x2003. Offset 3 leads to the byte 13,
  // and each read then moves on by one.
  msu1_write(0x2000, 3);
  msu1_write(0x2001, 0);
  msu1_write(0x2002, 0);
  msu1_write(0x2003, 0);
  EXPECT_EQ(msu1_read(0x2001), 13);
  EXPECT_EQ(msu1_read(0x2001), 14);
  EXPECT_EQ(msu1_read(0x2001), 0) << "end of the file";
}

// A FIFO, folder or device under a pack file's name is no file: nothing waits
// for a writer on the emulation thread, and one line says why.
TEST_F(Msu1Test, PackFilesThatAreNotRegularFilesCountAsMissing) {
  alarm(10);  // a blocked open ends the test instead of the suite's time
  const std::string fifo_base = path("fifo");
  ASSERT_EQ(mkfifo((fifo_base + ".msu").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((fifo_base + "-1.pcm").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((fifo_base + "-2.pcm").c_str(), 0700), 0);
  // The check has to look at what the link leads to. Reading /dev/zero never reaches an end of
  // file.
  ASSERT_EQ(symlink("/dev/zero", (fifo_base + "-3.pcm").c_str()), 0);
  init(fifo_base);
  testing::internal::CaptureStderr();
  EXPECT_EQ(msu1_read(0x2001), 0) << "no data file";
  for (uint16_t n : {1, 2, 3}) {
    play(n);
    EXPECT_EQ(status() & (kMissing | kPlaying), kMissing) << n;
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[MSU-1] data file '" + fifo_base + ".msu': not a regular file; it is absent"),
            std::string::npos) << err;
  EXPECT_NE(err.find("[MSU-1] track 1 '" + fifo_base + "-1.pcm': not a regular file; the track is missing"),
            std::string::npos) << err;

  // The pack scan counts regular files only.
  const std::string scan = path("scan");
  mkdir(scan.c_str(), 0755);
  // If FIFOs were counted, f would win by three tracks to one.
  for (const char* name : {"f-1.pcm", "f-2.pcm", "f-3.pcm"}) ASSERT_EQ(mkfifo((scan + "/" + name).c_str(), 0600), 0);
  file("scan/real-1.pcm", {0, 0, 0, 0});
  EXPECT_EQ(init(scan), "[MSU-1] pack base auto-detected: " + scan + "/real (1 tracks)\n" +
                            "[MSU-1] enabled: base='" + scan + "/real'\n");
  // Cancels the pending alarm, which would otherwise kill the process during a later test.
  alarm(0);
}

TEST_F(Msu1Test, NamesFromATooLongBaseAreRefused) {
  const std::string long_base = dir + "/" + std::string(1100, 'a');
  init(long_base);
  ASSERT_TRUE(msu1_enabled());
  testing::internal::CaptureStderr();
  play(1);
  EXPECT_EQ(msu1_read(0x2001), 0);
  // A repeated read must not log again. The total below is two lines, one for the track and one
  // for the data file.
  msu1_read(0x2001);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status() & kMissing, kMissing);
  EXPECT_NE(err.find("track 1: the file name formed from the base is too long"), std::string::npos) << err;
  EXPECT_NE(err.find("data file: the file name formed from the base is too long; it is absent"), std::string::npos);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
}

TEST_F(Msu1Test, SnapshotRestoresInsideTheLoop) {
  pack();
  file("pack.msu", {5, 6, 7, 8, 9});
  track("pack-4.pcm", 10, 4);
  play(4, 0x03);
  // 200 is 0xC8 in the record. The two data reads below leave the file position at 2, and mix(3)
  // leaves three frames consumed.
  msu1_write(0x2006, 200);
  msu1_write(0x2003, 0);  // data file open at 0
  msu1_read(0x2001);
  msu1_read(0x2001);
  mix(3);
  uint8_t record[kMsu1SnapshotBytes];
  msu1_save_state(record);
  ASSERT_TRUE(msu1_state_valid(record, sizeof record));
  EXPECT_EQ(memcmp(record, "MSUS\x01\x00\x01\x00", 8), 0);
  EXPECT_EQ(record[16], 2) << "data file position";
  EXPECT_EQ(memcmp(record + 32, "MSUP\x01\x07\xC8\x04\x04\x00", 10), 0);  // loaded, playing, repeat; volume 200
  EXPECT_EQ(record[48], 3) << "frames consumed";

  // Consumed 23 of a 10-frame track looping from 4: frame 4 + 13 % 6 = 5.
  record[48] = 23;
  // Track 9 has no file, so the module is now in a different state with the missing bit set.
  // Loading must bring back track 4 and clear that bit.
  play(9);
  ASSERT_TRUE(msu1_load_state(record, sizeof record));
  EXPECT_EQ(status(), 0x01 | kPlaying | kRepeat);
  EXPECT_EQ(msu1_read(0x2001), 7) << "data position restored";
  // The record restored volume 200, at which frame 5 would come out as 39 instead of 50.
  msu1_write(0x2006, 255);
  EXPECT_EQ(mix(1)[0], 50);

  // Frame 3 lies before the loop point, and a seek may go there although repeat is on.
  ASSERT_TRUE(msu1_seek_playback(3));
  EXPECT_EQ(mix(1)[0], 30);

  msu1_state_absent();
  EXPECT_EQ(status(), 0x01 | kRepeat) << "stopped and unloaded";
  EXPECT_FALSE(msu1_seek_playback(0)) << "no track loaded";
}

TEST_F(Msu1Test, InvalidRecordsAreRefusedWithoutChange) {
  pack();
  track("pack-1.pcm", 10);
  play(1);
  uint8_t good[kMsu1SnapshotBytes];
  msu1_save_state(good);
  ASSERT_TRUE(msu1_state_valid(good, sizeof good));
  EXPECT_FALSE(msu1_state_valid(good, sizeof good - 1));
  const double one = 1.0, nan = std::nan("");
  // Each case overwrites one place in a fresh copy of a good record. In the playback flags 0x01 is
  // loaded, 0x02 playing, 0x04 repeat and 0x08 missing, so 0x0B claims to play a missing track.
  // The phase is a fraction of a frame, so 1.0 is already out of range.
  struct Case {
    const char* what;
    size_t at;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"magic", 0, {'M', 'S', 'U', 'X'}},
      {"version", 4, {2}},
      {"low flag bits", 5, {0x01}},
      {"data open flag", 6, {2}},
      {"byte 7", 7, {1}},
      {"bytes 12-15", 13, {1}},
      {"playback magic", 32, {'m'}},
      {"playback version", 36, {0}},
      {"playback flags", 37, {0x10}},
      {"playing while missing", 37, {0x0B}},
      {"playing without loaded", 37, {0x02}},
      {"missing without loaded", 37, {0x08}},
      {"playback bytes 10-15", 44, {1}},
      {"phase 1.0", 56, std::vector<uint8_t>((const uint8_t*)&one, (const uint8_t*)&one + 8)},
      {"phase NaN", 56, std::vector<uint8_t>((const uint8_t*)&nan, (const uint8_t*)&nan + 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t bad[kMsu1SnapshotBytes];
    memcpy(bad, good, sizeof bad);
    memcpy(bad + c.at, c.bytes.data(), c.bytes.size());
    EXPECT_FALSE(msu1_state_valid(bad, sizeof bad));
    // Loading has to refuse whatever the validity check refuses, and do so before it changes
    // anything: the track started above is still playing.
    EXPECT_FALSE(msu1_load_state(bad, sizeof bad));
    EXPECT_EQ(status(), 0x01 | kPlaying) << "unchanged";
  }
}

}  // namespace
