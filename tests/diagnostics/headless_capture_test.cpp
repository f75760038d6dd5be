/*
 * Drives the headless capture through whole runs and checks what it leaves behind: pad words from
 * an input script, PNG frames, a WAV file, and the messages on stderr. A test fills in the
 * options, calls HeadlessCapture_Configure, feeds pictures or samples by frame number, and reads
 * the files back, in some tests after HeadlessCapture_Finish. The capture's state is process-wide,
 * so each configuration has to replace the one before it, including its failure flag. Expected
 * sizes and samples are worked out independently in the tests, and the PNG files are decoded with
 * stb_image.
 */
#include "diagnostics/headless_capture.h"

#include <gtest/gtest.h>
#include <stb_image.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "runtime/frame/frame.h"

namespace {

// A file that cannot be opened gives an empty string rather than an error, so callers check the
// size or the full content.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Little-endian read of four bytes; at + 3 must lie inside the string. The casts keep a byte of
// 0x80 or more from being sign-extended over the higher ones.
uint32_t le32(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
         uint32_t(uint8_t(s[at + 3])) << 24;
}

// Gives each test its own folder and a set of options in which nothing is captured. The options
// hold plain C pointers, so the strings they point to live in the fixture.
class Capture : public testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep test processes running at the same time out of each
    // other's folders.
    dir_ = testing::TempDir() + "capture_" + std::to_string(getpid()) + "_" +
           testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    ASSERT_EQ(system(("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'").c_str()), 0);
    args_ = HeadlessCaptureOptions{};
    // A bound of -1 means no bound. Zero would be a real frame number, so a value-initialized
    // struct is not enough.
    args_.capture_from = args_.capture_to = -1;
    args_.capture_every = 1;
    args_.exit_at_frame = -1;
    unsetenv("VARLUNE_CAPTURE_OUT");
    unsetenv("VARLUNE_CAPTURE_WAV");
  }
  void TearDown() override {
    // The capture is finished before its folder goes, because a WAV may still be open in it. After
    // a failure the folder stays for inspection.
    HeadlessCapture_Finish();
    if (!HasFailure()) system(("rm -rf '" + dir_ + "'").c_str());
  }
  // Writes the script and points the options at it. The temporary stream is closed at the end of
  // its statement, so the text is on disk before Configure reads it. The options keep a pointer
  // into script_, so it must not change until Configure has run.
  std::string script(const std::string& text) {
    script_ = dir_ + "input.txt";
    std::ofstream(script_) << text;
    args_.input_script = script_.c_str();
    return script_;
  }

  std::string dir_, script_, out_, wav_;
  HeadlessCaptureOptions args_;
};

// The lines are deliberately out of order, and each event replaces the whole word of one port
// until that port's next event. "10 B Y" gives bits 0 and 1, 0x003. "50 1: x + bogus+R" skips the
// unknown name and gives X (0x200) and R (0x800), 0xA00. "200 -" clears port 1 while port 2 keeps
// A and Start, 0x108. Port 7 and the line that does not start with a frame number change nothing.
TEST_F(Capture, InputScriptSetsWholePadWordsFromTheirFrame) {
  script(
      "# a comment line\n"
      "   \t \n"
      "200 -\n"
      "120 2:a+start   # port 2, names in any case\n"
      "10 B Y\n"
      "30 7:A\n"
      "start 40\n"
      "50 1: x + bogus+R\n"
      "ports pad none\n");
  EXPECT_FALSE(HeadlessCapture_Configure(&args_)) << "no folder and no WAV: capture stays off";
  EXPECT_FALSE(HeadlessCapture_Failed());
  EXPECT_FALSE(HeadlessCapture_Enabled());
  EXPECT_TRUE(HeadlessCapture_HasInput());
  EXPECT_TRUE(RtlGetPadConnected(0));
  EXPECT_FALSE(RtlGetPadConnected(1)) << "ports pad none";
  struct Step {
    uint32_t frame;
    uint16_t port1, port2;
  };
  // The frames come in pairs around each event, so a change one frame early or late shows up.
  const Step steps[] = {{9, 0, 0},        {10, 0x003, 0}, {49, 0x003, 0},     {50, 0xA00, 0},
                        {119, 0xA00, 0},  {120, 0xA00, 0x108}, {199, 0xA00, 0x108}, {200, 0, 0x108}};
  for (const Step& s : steps) {
    EXPECT_EQ(HeadlessCapture_Pad(0, s.frame), s.port1) << s.frame;
    // The combined word has port 1 in the low 12 bits and port 2 above it: at frame 120, 0x108 <<
    // 12 | 0xA00 is 0x108A00.
    EXPECT_EQ(HeadlessCapture_InputWord(s.frame), uint32_t(s.port1) | uint32_t(s.port2) << 12) << s.frame;
  }
  EXPECT_EQ(HeadlessCapture_Pad(4, 200), 0);
}

// Each case makes one input unusable, and Configure must report it right away instead of capturing
// part of a run. Pipes, devices, folders and dangling links are included because opening or
// reading them may block, go on without end, or create a file somewhere else.
TEST_F(Capture, UnusableInputsFailBeforeAnyFrame) {
  struct Case {
    std::string script_text;  // empty: no script, or the file at script_path
    std::string folder, wav;
    std::string message;
    std::string script_path = "";
  };
  alarm(10);  // a read or open that waits ends the test instead of the suite's time
  const std::string long_folder = dir_ + std::string(1100, 'f');
  const std::string fifo = dir_ + "fifo", dangling = dir_ + "dangling", big = dir_ + "big.txt";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(symlink((dir_ + "nowhere").c_str(), dangling.c_str()), 0);
  // One byte over the 16 MiB a script may hold (a sparse file).
  std::ofstream(big.c_str()) << "1 A\n";
  // Lengthening the file adds zero bytes that take up no disk space, so the script reaches
  // 16777217 bytes cheaply.
  ASSERT_EQ(truncate(big.c_str(), (16 << 20) + 1), 0);
  const std::string no_script = "capture: could not read input script '";
  const Case cases[] = {
      {"10 A\nports pad maybe\n", "", "", no_script},
      {"ports pad\n", "", "", no_script},
      {"", "", "", no_script + fifo + "'", fifo},
      {"", "", "", no_script + "/dev/zero'", "/dev/zero"},
      {"", "", "", no_script + dir_ + "'", dir_},
      {"", "", "", no_script + dangling + "'", dangling},
      {"", "", "", no_script + big + "'", big},
      {"", dir_ + "file/frames", "", "capture: cannot create frame directory '" + dir_ + "file/frames'"},
      {"", long_folder, "", "capture: cannot create frame directory '" + long_folder + "'"},
      {"", fifo, "", "capture: cannot create frame directory '" + fifo + "'"},
      {"", "", dir_ + "missing/a.wav", "capture: cannot start WAV '" + dir_ + "missing/a.wav'"},
      {"", "", "/dev/full", "capture: cannot start WAV '/dev/full': not a regular file"},
      {"", "", fifo, "capture: cannot start WAV '" + fifo + "': not a regular file"},
      {"", "", dangling, "capture: cannot start WAV '" + dangling + "': not a regular file"},
      {"", "", dir_, "capture: cannot start WAV '" + dir_ + "': not a regular file"},
  };
  // The cases name "file/frames", so "file" has to be a regular file before the loop runs; the
  // folder below it then cannot be made.
  std::ofstream(dir_ + "file") << "x";
  for (const Case& c : cases) {
    // Starting from fresh options drops the script pointer of the case before, which would
    // otherwise fail again and hide the message expected here.
    args_ = HeadlessCaptureOptions{};
    args_.capture_every = 1;
    args_.capture_from = args_.capture_to = args_.exit_at_frame = -1;
    if (!c.script_text.empty()) script(c.script_text);
    if (!c.script_path.empty()) args_.input_script = c.script_path.c_str();
    args_.capture_out = c.folder.empty() ? nullptr : c.folder.c_str();
    args_.capture_wav = c.wav.empty() ? nullptr : c.wav.c_str();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(HeadlessCapture_Configure(&args_)) << c.message;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(HeadlessCapture_Failed()) << c.message;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
  struct stat st;
  // lstat looks at the entry itself and not at what a link leads to, so it shows that neither the
  // pipe nor the link was replaced by a WAV.
  EXPECT_TRUE(lstat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << "left as it was";
  EXPECT_TRUE(lstat(dangling.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) << "left as it was";
  EXPECT_NE(stat((dir_ + "nowhere").c_str(), &st), 0) << "nothing made behind the link";
  // Cancels the timer, which would otherwise end whichever test is running when the ten seconds
  // are up.
  alarm(0);
  script("ports none pad\n");
  args_.capture_out = args_.capture_wav = nullptr;
  // False here means there is nothing to capture, not an error; HeadlessCapture_Failed tells the
  // two apart.
  EXPECT_FALSE(HeadlessCapture_Configure(&args_));
  EXPECT_FALSE(HeadlessCapture_Failed()) << "a new configuration starts clean";
}

// Lines are read whole: a long comment presses nothing, and a long event line
// keeps its buttons.
TEST_F(Capture, LongScriptLinesStayWhole) {
  // The "#" and 510 letters make 511 characters, just what a 512-byte line buffer holds with its
  // terminator. A reader working in such pieces would see "7 START" as a line of its own, and
  // would part the 9 from its B in the next line.
  script("#" + std::string(510, 'x') + "7 START\n" + "9" + std::string(600, ' ') + "B\n" + "11 A");
  EXPECT_FALSE(HeadlessCapture_Configure(&args_));
  EXPECT_FALSE(HeadlessCapture_Failed());
  EXPECT_EQ(HeadlessCapture_Pad(0, 7), 0) << "the comment's tail is no event";
  EXPECT_EQ(HeadlessCapture_Pad(0, 9), 0x001);
  EXPECT_EQ(HeadlessCapture_Pad(0, 11), 0x100) << "a last line without a line feed";
}

TEST_F(Capture, FrameWindowAndStep) {
  struct Case {
    int from, to, every;
    // An empty list stands for all 25 frames, which the loop below checks by count.
    std::vector<uint32_t> wanted;  // among frames 1..25
  };
  // The step counts from the start of the window: from 10 by 5 gives 10, 15, 20, 25. With no start
  // it counts from frame 1, so a step of 3 gives 1, 4, 7 and so on. A step of 0 behaves like 1.
  const Case cases[] = {
      {-1, -1, 1, {}},  // every frame: checked below
      {-1, -1, 0, {}},
      {10, -1, 5, {10, 15, 20, 25}},
      {-1, -1, 3, {1, 4, 7, 10, 13, 16, 19, 22, 25}},
      {5, 8, 1, {5, 6, 7, 8}},
  };
  out_ = dir_ + "frames";
  for (const Case& c : cases) {
    args_.capture_out = out_.c_str();
    args_.capture_from = c.from;
    args_.capture_to = c.to;
    args_.capture_every = c.every;
    ASSERT_TRUE(HeadlessCapture_Configure(&args_));
    std::vector<uint32_t> got;
    for (uint32_t f = 1; f <= 25; ++f)
      if (HeadlessCapture_FrameWanted(f)) got.push_back(f);
    if (c.wanted.empty()) {
      EXPECT_EQ(got.size(), 25u) << "every " << c.every;
    } else {
      EXPECT_EQ(got, c.wanted) << c.from << " every " << c.every;
    }
  }
  args_.capture_out = nullptr;
  // The path is stored in wav_ first, so the pointer taken from it outlives this statement.
  args_.capture_wav = (wav_ = dir_ + "only.wav").c_str();
  ASSERT_TRUE(HeadlessCapture_Configure(&args_));
  EXPECT_FALSE(HeadlessCapture_FrameWanted(1)) << "a WAV alone writes no pictures";
}

TEST_F(Capture, PresentedPicturesBecomePngFiles) {
  out_ = dir_ + "frames";
  args_.capture_out = out_.c_str();
  args_.capture_width = 8;
  args_.capture_height = 6;
  ASSERT_TRUE(HeadlessCapture_Configure(&args_));
  // A 4 x 3 picture with a padded pitch, drawn at (2, 1) doubled in width.
  const uint32_t pixels[3][5] = {{0x102030, 0x405060, 0x708090, 0xA0B0C0, 0xDEAD},
                                 {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0xDEAD},
                                 {0x010203, 0x040506, 0x070809, 0x0A0B0C, 0xDEAD}};
  // The rectangle is 8 wide from x = 2, so it reaches past the 8-pixel canvas and is cut at the
  // right edge: columns 2 to 7 show source columns 0, 0, 1, 1, 2, 2, and the fourth is never seen.
  HeadlessCapture_Present(&pixels[0][0], sizeof(pixels[0]), 4, 3, 2, 1, 8, 3, 1);
  int w = 0, h = 0, n = 0;
  stbi_uc* png = stbi_load((out_ + "/frame_000001.png").c_str(), &w, &h, &n, 3);
  ASSERT_NE(png, nullptr) << stbi_failure_reason();
  ASSERT_EQ(w, 8);
  ASSERT_EQ(h, 6);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) {
      uint32_t want = 0;
      // Canvas outside the rectangle stays black. Inside, x = 7 maps to source column (7 - 2) / 2
      // = 2.
      if (y >= 1 && y < 4 && x >= 2) want = pixels[y - 1][(x - 2) / 2];
      const stbi_uc* p = png + (y * 8 + x) * 3;
      EXPECT_EQ(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2], want) << x << "," << y;
    }
  stbi_image_free(png);

  // No rectangle: the whole canvas; no pixels: the capture fails for that frame.
  HeadlessCapture_Present(&pixels[0][0], sizeof(pixels[0]), 4, 3, 0, 0, 0, 0, 2);
  png = stbi_load((out_ + "/frame_000002.png").c_str(), &w, &h, &n, 3);
  ASSERT_NE(png, nullptr);
  // Canvas pixel (7, 5) maps to column 7 * 4 / 8 = 3 and row 5 * 3 / 6 = 2, which is 0x0A0B0C,
  // with 0x0A as its red byte.
  EXPECT_EQ(png[(5 * 8 + 7) * 3], 0x0A) << "bottom right takes the last source pixel";
  stbi_image_free(png);
  EXPECT_FALSE(HeadlessCapture_Failed());
  testing::internal::CaptureStderr();
  HeadlessCapture_Present(nullptr, 0, 0, 0, 0, 0, 0, 0, 3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "capture: no presented pixels for frame 3\n");
  EXPECT_TRUE(HeadlessCapture_Failed());
  EXPECT_FALSE(std::ifstream(out_ + "/frame_000003.png").good());
}

TEST_F(Capture, FullHdPngUsesStoredBlocks) {
  out_ = dir_ + "frames";
  args_.capture_out = out_.c_str();
  ASSERT_TRUE(HeadlessCapture_Configure(&args_));
  int w = 0, h = 0;
  // No size was set in the options, so the default canvas applies.
  HeadlessCapture_OutputSize(&w, &h);
  ASSERT_EQ(w, 1920);
  ASSERT_EQ(h, 1080);
  std::vector<uint32_t> picture(256 * 224);
  // The multiplier is odd, so the low 24 bits differ for each of the 57344 pixels, and sampling a
  // wrong one cannot go unnoticed.
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint32_t(i * 2654435761u) & 0xFFFFFF;
  HeadlessCapture_Present(picture.data(), 256 * 4, 256, 224, 240, 0, 1440, 1080, 7);
  const std::string file = slurp(out_ + "/frame_000007.png");
  // Each PNG row carries one filter byte before its pixels: 1080 * (5760 + 1).
  const size_t raw = 1080 * (1920 * 3 + 1);
  ASSERT_EQ(raw, 6221880u);
  // Signature 8, header chunk 25, 12 bytes around the data chunk, and 12 for the end chunk. A
  // stored block holds at most 65535 bytes, so 6221880 bytes need 95 blocks with 5 bytes of header
  // each; the 6 are the zlib header and checksum.
  EXPECT_EQ(file.size(), 8 + 25 + 12 + (raw + 5 * 95 + 6) + 12) << "95 stored blocks";
  int n = 0;
  stbi_uc* png = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(file.data()), int(file.size()), &w, &h, &n, 3);
  ASSERT_NE(png, nullptr) << stbi_failure_reason();
  for (int y : {0, 539, 1079})
    for (int x : {0, 239, 240, 1000, 1679, 1680}) {
      uint32_t want = x < 240 || x >= 1680 ? 0 : picture[(y * 224 / 1080) * 256 + (x - 240) * 256 / 1440];
      const stbi_uc* p = png + (size_t(y) * 1920 + x) * 3;
      EXPECT_EQ(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2], want) << x << "," << y;
    }
  stbi_image_free(png);
}

TEST_F(Capture, AudioFramesPerVideoFrame) {
  // A video frame lasts about 798.68 samples. Rounding the running total gives 799, 1597, 2396, so
  // the single frames get 799, 798 and 799. Rounding each frame alone would give 799 every time
  // and let the sound drift.
  EXPECT_EQ(HeadlessCapture_AudioFramesFor(1), 799u);
  EXPECT_EQ(HeadlessCapture_AudioFramesFor(2), 798u);
  EXPECT_EQ(HeadlessCapture_AudioFramesFor(3), 799u);
  uint64_t total = 0;
  for (uint32_t n = 1; n <= 216000; ++n) {  // one hour
    total += HeadlessCapture_AudioFramesFor(n);
    // Comparing the sum with the formula along the way limits the search for an error to a stretch
    // of at most 997 frames.
    if (n % 997 == 0 || n == 30 || n == 216000) {
      ASSERT_EQ(total, uint64_t(std::floor(n * 48000.0 / 60.0988 + 0.5))) << n;
    }
  }
  EXPECT_EQ(total, 172515924u);
}

TEST_F(Capture, WavHoldsTheWindowsSamplesWithATrueHeader) {
  wav_ = dir_ + "a.wav";
  args_.capture_wav = wav_.c_str();
  args_.capture_from = 2;
  ASSERT_TRUE(HeadlessCapture_Configure(&args_));
  // The values include both ends of the 16-bit range, so clipping or a wrong sign would show.
  const int16_t samples[6] = {1, -1, 2, -2, 32767, -32768};
  HeadlessCapture_Audio(samples, 3, 1);  // before the window
  HeadlessCapture_Audio(samples, 3, 2);
  HeadlessCapture_Audio(samples, 2, 3);
  testing::internal::CaptureStderr();
  HeadlessCapture_Finish();
  // A stereo pair counts as one sample here: frame 1 lies before the window, so 3 + 2 = 5 pairs
  // remain, and at 4 bytes each they make the 20 bytes checked below.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "capture: 0 frames written, 5 audio samples, present size 1920x1080\n");
  const std::string file = slurp(wav_);
  ASSERT_EQ(file.size(), 44u + 20);
  EXPECT_EQ(file.substr(0, 4), "RIFF");
  EXPECT_EQ(le32(file, 4), 36u + 20);
  EXPECT_EQ(file.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(le32(file, 16), 16u);
  // Two 16-bit fields are read at once: format 1 in the low half and the channel count 2 in the
  // high half. The check at offset 32 does the same with 4 bytes per pair and 16 bits per sample.
  EXPECT_EQ(le32(file, 20), 1u | 2u << 16) << "PCM, two channels";
  EXPECT_EQ(le32(file, 24), 48000u);
  EXPECT_EQ(le32(file, 28), 192000u);
  EXPECT_EQ(le32(file, 32), 4u | 16u << 16);
  EXPECT_EQ(file.substr(36, 4), "data");
  EXPECT_EQ(le32(file, 40), 20u);
  EXPECT_EQ(file.substr(44, 12), std::string(reinterpret_cast<const char*>(samples), 12));
  EXPECT_FALSE(HeadlessCapture_Failed());
}

// A run that is killed leaves a WAV whose header tells the samples written so
// far; the null device takes the sound without being sized or cut.
TEST_F(Capture, WavHeaderFollowsTheSamplesAndTheNullDeviceWorks) {
  wav_ = dir_ + "live.wav";
  args_.capture_wav = wav_.c_str();
  ASSERT_TRUE(HeadlessCapture_Configure(&args_));
  const int16_t samples[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  HeadlessCapture_Audio(samples, 4, 1);
  HeadlessCapture_Audio(samples, 3, 2);
  // Read before HeadlessCapture_Finish, so the sizes in the header must have been updated as the
  // samples came in: 4 + 3 pairs make 28 bytes.
  std::string file = slurp(wav_);
  ASSERT_EQ(file.size(), 44u + 28);
  EXPECT_EQ(le32(file, 40), 28u);
  EXPECT_EQ(le32(file, 4), 36u + 28);

  args_.capture_wav = "/dev/null";
  ASSERT_TRUE(HeadlessCapture_Configure(&args_));
  HeadlessCapture_Audio(samples, 4, 1);
  testing::internal::CaptureStderr();
  HeadlessCapture_Finish();
  // Four samples and not eleven: the new configuration starts the count again.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "capture: 0 frames written, 4 audio samples, present size 1920x1080\n");
  EXPECT_FALSE(HeadlessCapture_Failed());
  struct stat st;
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode)) << "still the device";
}

// A frame is published whole under its name or not at all: a write that
// fails leaves no file of that name (an older one included) and no
// temporary beside it.
TEST_F(Capture, AFrameThatCannotBeWrittenLeavesNoFile) {
  out_ = dir_ + "frames";
  args_.capture_out = out_.c_str();
  args_.capture_width = 4;
  args_.capture_height = 2;
  ASSERT_TRUE(HeadlessCapture_Configure(&args_));
  const uint32_t pixels[2] = {0xFFFFFF, 0x123456};
  HeadlessCapture_Present(pixels, 8, 2, 1, 0, 0, 0, 0, 1);
  ASSERT_TRUE(std::ifstream(out_ + "/frame_000001.png").good());
  // Something other than a PNG already has the name of frame 2, to show that a failed write does
  // not leave an old file to be taken for a new frame.
  std::ofstream(out_ + "/frame_000002.png") << "from an earlier run";
  // Makes each write report a full disk while other file operations go ahead, so the temporary can
  // still be created and removed. The hook is global and has to be cleared before anything else
  // writes through the platform layer.
  platform_fs_set_fault_hook([](PlatformFsOp op, const char*) { return op == kPlatformFsWrite ? ENOSPC : 0; });
  testing::internal::CaptureStderr();
  HeadlessCapture_Present(pixels, 8, 2, 1, 0, 0, 0, 0, 2);
  platform_fs_set_fault_hook(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "capture: failed to write frame '" + out_ + "/frame_000002.png'\n");
  EXPECT_TRUE(HeadlessCapture_Failed());
  struct stat st;
  std::vector<std::string> names;
  for (const std::string& name : {std::string("frame_000001.png"), std::string("frame_000002.png")})
    if (stat((out_ + "/" + name).c_str(), &st) == 0) names.push_back(name);
  EXPECT_EQ(names, std::vector<std::string>{"frame_000001.png"});
  // The listing is written outside the frames folder so that it does not list itself, and -A
  // includes dot files, so a hidden temporary would be seen.
  const std::string listing = dir_ + "listing";
  ASSERT_EQ(system(("ls -A '" + out_ + "' > '" + listing + "'").c_str()), 0);
  EXPECT_EQ(slurp(listing), "frame_000001.png\n") << "no temporary left";
}

TEST_F(Capture, WavStopsBeforeItsSizesWrap) {
  wav_ = dir_ + "long.wav";
  args_.capture_wav = wav_.c_str();
  ASSERT_TRUE(HeadlessCapture_Configure(&args_));
  // Six hours and a bit at 48 kHz: the next frame's samples would pass 4 GiB.
  const uint64_t limit = (0xFFFFFFFFull - 36) / 4;
  // Leaves room for 500 pairs. The first block of 400 fits, leaving 100. The block of 799 does
  // not, and is refused whole instead of being cut. The last pair would still fit but is dropped
  // too, because the sound has already failed.
  headless_capture_skip_audio_for_test(limit - 500);
  std::vector<int16_t> block(799 * 2, 7);
  testing::internal::CaptureStderr();
  HeadlessCapture_Audio(block.data(), 400, 1);
  EXPECT_FALSE(HeadlessCapture_Failed());
  HeadlessCapture_Audio(block.data(), 799, 2);
  HeadlessCapture_Audio(block.data(), 1, 3);
  EXPECT_TRUE(HeadlessCapture_Failed());
  HeadlessCapture_Finish();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("capture: WAV sample write failed\n"), std::string::npos) << err;
  // The failure text must not follow itself, so the third call stays silent.
  EXPECT_EQ(err.find("failed\ncapture: WAV sample write failed"), std::string::npos) << "said once";
  struct stat st;
  ASSERT_EQ(stat(wav_.c_str(), &st), 0);
  // The 100 pairs of room are left unused, which shows that no part of the refused block was
  // written.
  const uint64_t data = (limit - 100) * 4;
  EXPECT_EQ(uint64_t(st.st_size), 44 + data);
  FILE* f = fopen(wav_.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  uint8_t header[44];
  // Just the header is read; loading the whole file with slurp would take about 4 GiB of memory.
  ASSERT_EQ(fread(header, 1, 44, f), 44u);
  fclose(f);
  const std::string h(reinterpret_cast<char*>(header), 44);
  EXPECT_EQ(le32(h, 40), uint32_t(data));
  EXPECT_EQ(le32(h, 4), uint32_t(data + 36));
  // Removed here because TearDown keeps the folder after a failure, and a file of this size should
  // not stay behind.
  unlink(wav_.c_str());
}

}  // namespace
