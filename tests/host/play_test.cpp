// Playing the demo image through the game's executable: the frame loop, its
// pacing, headless capture, screenshots and the failures that end a run.
#include <cmath>

#include "host/desktop_fixture.h"
#include "support/png_picture.h"
#include "support/raster_images.h"
#include "support/rom_builder.h"

namespace {

using namespace desktop_test;

// The runner's picture after `frames` frames.
Picture romrun_frame(const std::string& folder, int frames, const std::string& rom = GORVASH_DEMO_ROM) {
  // The name holds only the frame count, so a second image at the same count overwrites the first;
  // the picture is read back before the function returns.
  const std::string png = folder + "romrun_" + std::to_string(frames) + ".png";
  const std::string command = std::string("'" GORVASH_ROMRUN_PATH "' --frames ") + std::to_string(frames) +
                              " --frame-out '" + png + "' '" + rom + "' >/dev/null 2>&1";
  // A runner that fails gives an empty picture. Callers assert a width of 256 before they compare,
  // so this shows up as a failure there.
  if (system(command.c_str()) != 0) return {};
  return read_png(png);
}

// "" when the pictures are equal, else where they first differ.
std::string first_difference(const Picture& a, const Picture& b) {
  // Sizes come first because the loop below uses the same coordinates in both pictures.
  if (a.width != b.width || a.height != b.height)
    return "sizes " + std::to_string(a.width) + "x" + std::to_string(a.height) + " and " + std::to_string(b.width) +
           "x" + std::to_string(b.height);
  // Row by row, so the position reported is the topmost difference and the leftmost one in that
  // row.
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      if (a.at(x, y) != b.at(x, y)) {
        char text[96];
        snprintf(text, sizeof(text), "at %d,%d: %06X and %06X", x, y, a.at(x, y), b.at(x, y));
        return text;
      }
  return "";
}

// Each byte passes through uint8_t because a plain char may be signed, and 0x80 would otherwise
// spread ones over the upper bits. The bytes 80 BB 00 00 give 0xBB80 = 48000. The caller makes
// sure that at + 3 is inside the string.
uint32_t le32(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
         uint32_t(uint8_t(s[at + 3])) << 24;
}

// An image with a battery save whose program idles.
std::string battery_rom(const std::string& folder) {
  // The code sits at the address given to reset() below, so it runs from power-on. It sleeps until
  // an interrupt and branches back, which leaves little work in each frame.
  Asm code(0x008000);
  code.label("idle").wai().bra("idle");
  // RAM size code 1 goes with the 2048 bytes that the full-disk test expects in save.srm.
  std::vector<uint8_t> image =
      RomBuilder(RomMap::kLoRom).title("BATTERY").chipset(0x02).ram_size_code(1).reset(0x8000).code(code).build();
  const std::string path = folder + "battery.sfc";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
  return path;
}

using Play = Desktop;

TEST_F(Play, RunFramesEndsAfterThatManyFrames) {
  Outcome r = run({GORVASH_DEMO_ROM});
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* line : {"] renderer initialized: sdl\n", "] entering main loop\n", "] first frame simulated\n",
                           "] exit: RUN_FRAMES reached after 1 frames\n",
                           "] video totals: simulations=1 presentations=1 seconds="})
    EXPECT_TRUE(has(r.err, line)) << line << "\n---\n" << r.err;
  EXPECT_FALSE(has(r.err, "video profile")) << "profiling is off without its switches";
}

TEST_F(Play, HeadlessCaptureWritesTheChosenFrames) {
  Outcome r = run({"--no-launcher", "--capture-out", "o", "--capture-wav", "o/a.wav", "--capture-every", "5",
                   "--exit-at-frame", "30", GORVASH_DEMO_ROM},
                  {{"SDL_VIDEODRIVER", kUnset}, {"DISPLAY", kUnset}, {"WAYLAND_DISPLAY", kUnset},
                   {"VARLUNE_RUN_FRAMES", kUnset}});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.err, "] capture mode: audio mixed per frame at 48000 Hz\n")) << r.err;
  EXPECT_TRUE(has(r.err, "] window created: 1920x1080 flags=0x8\n")) << r.err;
  EXPECT_TRUE(has(r.err, "] exit: RUN_FRAMES reached after 30 frames\n")) << r.err;
  // Frames 1, 6, 11, 16, 21 and 26 are written, but sound is mixed for all 30: 30 x 48000 /
  // 60.0988 is about 23960.5 samples, and 23961 are counted.
  EXPECT_TRUE(has(r.err, "capture: 6 frames written, 23961 audio samples, present size 1920x1080\n")) << r.err;
  const std::vector<std::string> files = {"a.wav",            "frame_000001.png", "frame_000006.png",
                                          "frame_000011.png", "frame_000016.png", "frame_000021.png",
                                          "frame_000026.png"};
  EXPECT_EQ(list(cwd_ + "o"), files);
  // Each frame is the runner's picture of that frame, 4:3 in the middle of the
  // 1920 x 1080 output.
  for (const std::string& name : files) {
    if (name == "a.wav") continue;
    // Characters 6 to 11 of the name are the frame number; stoi reads base 10, so the leading
    // zeros do no harm ("000006" is 6).
    const Picture native = romrun_frame(root_, std::stoi(name.substr(6, 6)));
    ASSERT_EQ(native.width, 256) << name;
    const Picture p = read_png(cwd_ + "o/" + name);
    ASSERT_EQ(p.width, 1920) << name;
    ASSERT_EQ(p.height, 1080) << name;
    // The first and last rows, and columns on either side of both picture edges: 239 and 240 on
    // the left, 1679 and 1680 on the right.
    for (int y : {0, 400, 540, 1079})
      for (int x : {0, 239, 240, 700, 960, 1679, 1680, 1919}) {
        // The bars are decided first, so native.at() never gets a column outside 0 to 255. Inside,
        // the division rounds down to the source pixel: x = 700 is column 460 x 256 / 1440 = 81, x
        // = 1679 is column 255, and y = 1079 is row 223.
        const uint32_t want = x < 240 || x >= 1680 ? 0 : native.at((x - 240) * 256 / 1440, y * 224 / 1080);
        EXPECT_EQ(p.at(x, y), want) << name << " at " << x << "," << y;
      }
  }
  const std::string wav = slurp(cwd_ + "o/a.wav");
  // A 44-byte header, then four bytes per sample: 16 bits for each of two channels. Offset 40
  // holds the length of the data, offset 24 the sample rate.
  ASSERT_EQ(wav.size(), 44u + 23961 * 4);
  EXPECT_EQ(le32(wav, 40), 23961u * 4);
  EXPECT_EQ(le32(wav, 24), 48000u);
}

TEST_F(Play, AFullDiskEndsTheCaptureWithATrueWav) {
  use_game_without_mods();
  const std::string rom = battery_rom(cwd_);
  // Files may not grow past 64 KiB: the WAV reaches that after about 20 frames.
  Outcome r = run({"--capture-wav", "w.wav", "--exit-at-frame", "300", rom}, {{"VARLUNE_RUN_FRAMES", kUnset}}, "", [] {
    // By default SIGXFSZ ends the process at the first write past the limit. With it ignored the
    // write fails with an error instead, as on a full disk, and the program can go on to close its
    // files.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{65536, 65536};
    setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_TRUE(has(r.err, "capture: WAV sample write failed\n")) << r.err;
  EXPECT_TRUE(has(r.err, "] exit: loop ended after ")) << r.err;
  // The limit has to stop the run early; a capture that lost its sound but played to frame 300
  // would fail here.
  EXPECT_FALSE(has(r.err, "after 300 frames")) << r.err;
  const std::string wav = slurp(cwd_ + "w.wav");
  ASSERT_GE(wav.size(), 44u);
  EXPECT_LE(wav.size(), 65536u);
  // Both lengths in the header must match the shortened file. The one at offset 4 leaves out the
  // first 8 bytes, the one at 40 the whole header: a file of 65536 bytes would hold 65528 and
  // 65492.
  EXPECT_EQ(le32(wav, 40), wav.size() - 44) << "the header describes what the file holds";
  EXPECT_EQ(le32(wav, 4), wav.size() - 8);
  // The test does not know the name of the save folder, so it takes the only one there.
  std::vector<std::string> roots = list(exe_dir_ + "saves");
  ASSERT_EQ(roots.size(), 1u);
  // The size limit counts for each file by itself, so 2048 bytes still fit after the WAV has hit
  // it.
  EXPECT_EQ(slurp(exe_dir_ + "saves/" + roots[0] + "/save.srm").size(), 2048u) << "the save is still written";
}

TEST_F(Play, WithoutAnAudioDeviceNothingStarts) {
  use_game_without_mods();
  // SDL's disk driver plays into a file. The folder "none" is not made here, so opening the device
  // fails on any machine, with or without sound hardware.
  Outcome r = run({battery_rom(cwd_)}, {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", cwd_ + "none/sound.raw"}});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_TRUE(has(r.err, "] audio device open FAILED: ")) << r.err;
  EXPECT_TRUE(has(r.err, "\nFailed to open audio device: ")) << r.err;
  EXPECT_FALSE(exists(exe_dir_ + "saves")) << "the save is not read";
}

TEST_F(Play, DemoPlaysItsTone) {
  Outcome r = run({"--capture-wav", "tone.wav", "--exit-at-frame", "40", GORVASH_DEMO_ROM},
                  {{"VARLUNE_RUN_FRAMES", kUnset}});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string wav = slurp(cwd_ + "tone.wav");
  ASSERT_GT(wav.size(), 44u);
  // Past the 44-byte header the samples alternate left and right, so sample i has its left value
  // at 2 * i and its right one at 2 * i + 1.
  const auto* samples = reinterpret_cast<const int16_t*>(wav.data() + 44);
  const size_t frames = (wav.size() - 44) / 4;
  // From frame 20 on the program has long been uploaded and its voice keyed on.
  const size_t from = 20 * 799;
  // Requires more than a tenth of a second of tone; the 40 frames leave about a third of a second.
  ASSERT_GT(frames, from + 4800);
  int crossings = 0, peak = 0;
  for (size_t i = from + 1; i < frames; ++i) {
    const int a = samples[2 * (i - 1)], b = samples[2 * i];
    // Zero counts as positive, so a wave that touches zero on its way through is still one
    // crossing.
    if ((a < 0) != (b < 0)) ++crossings;
    peak = std::max(peak, std::abs(b));
    EXPECT_EQ(samples[2 * i + 1], b) << "the same on both channels";
  }
  // A wave crosses zero twice in a period. Over the 0.33 seconds here 440 Hz gives about 293
  // crossings, and one more or less moves the result by 1.5 Hz, well inside the 10 allowed.
  const double hz = crossings / 2.0 / (double(frames - from - 1) / 48000);
  EXPECT_NEAR(hz, 440, 10);
  // Rules out faint noise that happens to cross zero at the right rate.
  EXPECT_GT(peak, 2000);
}

TEST_F(Play, ScreenshotIsTheRunnersFrame) {
  // The limit is one frame past the screenshot's, so frame 30 is reached before the run ends.
  Outcome r = run({GORVASH_DEMO_ROM}, {{"VARLUNE_RUN_FRAMES", "31"},
                                       {"VARLUNE_SCREENSHOT", cwd_ + "shot.ppm"},
                                       {"VARLUNE_SCREENSHOT_FRAME", "30"}});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.err, "] screenshot: wrote " + cwd_ + "shot.ppm (256x224) at frame 30\n")) << r.err;
  // The picture must be the only file left in the working folder. The runner's PNG goes to root_,
  // so it does not get in the way.
  EXPECT_EQ(list(cwd_), std::vector<std::string>{"shot.ppm"});
  const std::string ppm = slurp(cwd_ + "shot.ppm");
  const std::string header = "P6\n256 224\n255\n";
  // The header is 15 bytes, then three per pixel: 15 + 172032 = 172047.
  ASSERT_EQ(ppm.size(), header.size() + 256 * 224 * 3);
  ASSERT_EQ(ppm.substr(0, header.size()), header);
  const Picture native = romrun_frame(root_, 30);
  ASSERT_EQ(native.width, 256);
  Picture shot{256, 224, std::vector<uint32_t>(256 * 224)};
  for (size_t i = 0; i < shot.pixels.size(); ++i) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(ppm.data()) + header.size() + i * 3;
    // Packs the bytes with red on top, the layout that the runner's picture is compared in.
    shot.pixels[i] = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  }
  EXPECT_TRUE(shot == native);
}

// Pictures that change while they are drawn (raster IRQs, HDMA) come out of
// the game's program exactly as the runner draws them: with square pixels a
// 256 x 224 capture holds the frame one to one.
TEST_F(Play, CapturedRasterEffectsAreTheRunnersFrames) {
  use_game_without_mods();
  std::ofstream(exe_dir_ + "config.ini") << "[Graphics]\nDisplayAspect = 8:7\n";
  const struct {
    const char* name;
    std::vector<uint8_t> image;
  } cases[] = {{"hirq_bars", raster_image_hirq_bars()},
               {"hdma_gradient", raster_image_hdma_gradient()},
               {"hicolour", raster_image_hicolour_tiles()}};
  for (const auto& c : cases) {
    const std::string rom = cwd_ + c.name + ".sfc", out = std::string("o_") + c.name;
    std::ofstream(rom, std::ios::binary).write(reinterpret_cast<const char*>(c.image.data()), c.image.size());
    // Capture starts and ends at frame 5, so one picture is written, and the runner is asked for
    // the same frame below.
    Outcome r = run({"--capture-out", out, "--capture-size", "256x224", "--capture-from", "5", "--exit-at-frame", "5",
                     rom},
                    {{"VARLUNE_RUN_FRAMES", kUnset}});
    ASSERT_EQ(r.code, 0) << c.name << "\n" << r.err;
    const Picture native = romrun_frame(root_, 5, rom);
    ASSERT_EQ(native.width, 256) << c.name;
    // Comparing the text with "" makes a failure print the first differing pixel and both its
    // colours.
    EXPECT_EQ(first_difference(read_png(cwd_ + out + "/frame_000005.png"), native), "") << c.name;
  }
}

TEST_F(Play, CaptureScriptChangesThePictureFromItsFrame) {
  std::ofstream(cwd_ + "input.txt") << "# press A and Start from frame 60\n60 1:A+START\n";
  Outcome r = run({"--capture-out", "o", "--capture-size", "64x56", "--capture-from", "57", "--exit-at-frame", "62",
                   "--input-script", "input.txt", GORVASH_DEMO_ROM},
                  {{"VARLUNE_RUN_FRAMES", kUnset}});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<Picture> frames;
  // Index 0 is frame 57, so index 3 is frame 60, where the script presses the buttons.
  for (int f = 57; f <= 62; ++f) {
    char name[32];
    snprintf(name, sizeof(name), "o/frame_%06d.png", f);
    frames.push_back(read_png(cwd_ + name));
    ASSERT_EQ(frames.back().width, 64) << name;
  }
  EXPECT_TRUE(frames[1] == frames[0]) << "frame 58";
  EXPECT_TRUE(frames[2] == frames[0]) << "frame 59: nothing pressed yet";
  EXPECT_FALSE(frames[5] == frames[0]) << "frame 62 shows the pressed buttons";
  // The test leaves open how soon the press shows: frames 60 to 62 may each be the old picture or
  // the new one, but nothing else, and frame 62 must be new.
  for (int i = 3; i <= 5; ++i) EXPECT_TRUE(frames[i] == frames[5] || frames[i] == frames[0]) << 57 + i;
}

TEST_F(Play, PacedFramesFollowTheSimulationRate) {
  use_game_without_mods();
  // A program that only waits for interrupts, so that frames are short.
  Outcome r = run({battery_rom(cwd_)}, {{"VARLUNE_RUN_FRAMES", "30"}, {"VARLUNE_FRAME_TIMING", cwd_ + "timing.csv"}});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.out, "Renderer: ")) << r.out;
  std::istringstream csv(slurp(cwd_ + "timing.csv"));
  std::string line;
  std::getline(csv, line);
  EXPECT_EQ(line,
            "frame,present_seconds,guest_periods,guest_ms,raster_ms,acquire_ms,compose_ms,present_ms,trace_ms,hook_ms,"
            "events_ms,wait_ms");
  std::vector<double> times;
  uint32_t expect_frame = 1;
  while (std::getline(csv, line)) {
    unsigned frame = 0;
    double seconds = 0, periods = 0;
    ASSERT_EQ(sscanf(line.c_str(), "%u,%lf,%lf", &frame, &seconds, &periods), 3) << line;
    // The rows must count up from 1 without gaps or repeats.
    EXPECT_EQ(frame, expect_frame++);
    // Twelve columns have eleven commas; sscanf above reads only the first three.
    EXPECT_EQ(std::count(line.begin(), line.end(), ','), 11) << line;
    times.push_back(seconds);
  }
  ASSERT_EQ(times.size(), 30u);
  // Frames are never early: each deadline is a period after the one before
  // or, for a late frame, after its own start. A busy machine (a 2-core CI
  // runner with other tests beside) wakes the loop late, so the upper bound
  // only catches a period of the wrong unit or scale.
  const double want = 29 / 60.098811862;
  EXPECT_GE(times.back() - times.front(), want * 0.97);
  EXPECT_LT(times.back() - times.front(), want * 10);
  for (const char* stage : {"guest", "raster-capture", "surface-acquire", "compose", "upload-present",
                            "state-trace", "game-hook", "event-pump", "deadline-wait"})
    EXPECT_TRUE(has(r.err, std::string("] video profile: stage=") + stage + " count=")) << stage;
  EXPECT_TRUE(has(r.err, "] video profile window: first=1 last=30 ")) << r.err;
  EXPECT_TRUE(has(r.err, "] deadline wait: absolute monotonic timer\n")) << r.err;
}

TEST_F(Play, UnusableCaptureInputsEndBeforeTheFirstFrame) {
  // A plain file in the middle of a path makes creation fail even for root, whom folder
  // permissions would not stop.
  std::ofstream(cwd_ + "blocked") << "a file where the folder would go";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--capture-out", "blocked/frames"}, "capture: cannot create frame directory '" + cwd_ + "blocked/frames'\n"},
      {{"--capture-wav", "blocked/a.wav"}, "capture: cannot start WAV '" + cwd_ + "blocked/a.wav'\n"},
      {{"--capture-wav", "a.wav", "--input-script", "missing.txt"},
       "capture: could not read input script '" + cwd_ + "missing.txt'\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back(GORVASH_DEMO_ROM);
    // These failures give code 3, like a WAV write that fails during a run; a missing audio device
    // or display gives 1.
    Outcome r = run(args);
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_TRUE(has(r.err, c.message)) << r.err;
    EXPECT_FALSE(has(r.err, "first frame simulated")) << r.err;
  }
  EXPECT_FALSE(exists(exe_dir_ + "saves")) << "nothing started";
}

TEST_F(Play, WindowOnAnXServer) {
  if (access("/usr/bin/xvfb-run", X_OK) != 0) GTEST_SKIP() << "xvfb-run is not installed";
  // X11 client libraries keep allocations until exit; only this run ignores leaks.
  Outcome r = run_on_x({GORVASH_DEMO_ROM},
                       {{"SDL_VIDEODRIVER", kUnset}, {"VARLUNE_RUN_FRAMES", "3"}, {"ASAN_OPTIONS", "detect_leaks=0"}},
                       "-screen 0 1024x768x24");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.err, "] SDL init ok: video=x11 ")) << r.err;
  EXPECT_TRUE(has(r.err, "] window created: 960x720 flags=0x20\n")) << r.err;
  EXPECT_TRUE(has(r.err, "] renderer initialized: sdl\n")) << r.err;
  EXPECT_TRUE(has(r.err, "] exit: RUN_FRAMES reached after 3 frames\n")) << r.err;
}

TEST_F(Play, WithoutADisplayNoUnseenWindowOpens) {
  // HeadlessCaptureWritesTheChosenFrames removes the same three variables and succeeds. Without a
  // capture option the run has to end with an error instead of playing where nobody can see it.
  Outcome r = run({GORVASH_DEMO_ROM}, {{"SDL_VIDEODRIVER", kUnset}, {"DISPLAY", kUnset}, {"WAYLAND_DISPLAY", kUnset}});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_TRUE(has(r.err, "Failed to create window: no display found")) << r.err;
  EXPECT_FALSE(has(r.err, "first frame simulated")) << r.err;
}

}  // namespace
