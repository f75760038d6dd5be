// romrun --wav-out: the machine's sound through the host resampler as WAV.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/rom_builder.h"
#include "support/spc_upload.h"
#include "tools/romrun_child.h"

namespace {

// Runs the romrun tool as a child process and checks the WAV file it writes with --wav-out. Two
// tests build a small ROM, run it for a fixed number of frames, parse the file and compare its
// rate and length with the emulated run. One then measures the pitch of a tone, the other expects
// pure silence. The last test passes bad arguments and looks only at the exit code and the error
// text. Only the left channel is kept for measuring.
struct Wav {
  uint32_t rate = 0;
  std::vector<int16_t> left;
};

// A 44-byte-header 16-bit stereo PCM file, as romrun writes it.
bool parse_wav(const std::string& bytes, Wav* wav) {
  auto u32 = [&](size_t at) {
    return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
           uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
  };
  auto u16 = [&](size_t at) { return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8; };
  // The size test comes first, so the header reads below stay inside the string.
  if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") || bytes.compare(8, 8, "WAVEfmt ") ||
      bytes.compare(36, 4, "data"))
    return false;
  const uint32_t data = u32(40);
  // The size is widened to size_t so that a huge data field cannot wrap the sum. A stereo frame
  // takes 4 bytes, hence the last test.
  if (u32(4) != 36 + data || bytes.size() != 44 + size_t(data) || data % 4) return false;
  if (u32(16) != 16 || u16(20) != 1 || u16(22) != 2 || u16(34) != 16 || u16(32) != 4) return false;
  wav->rate = u32(24);
  if (u32(28) != wav->rate * 4) return false;
  // Each step skips the right sample. The cast restores the sign: bytes FF FF give -1.
  for (size_t at = 44; at < bytes.size(); at += 4) wav->left.push_back(int16_t(u16(at)));
  return true;
}

// Power of `x` at frequency f (Hz) under a Hann window.
double power_at(const std::vector<double>& x, double rate, double f) {
  // This is the Goertzel recurrence: two running states per frequency instead of a full transform.
  // The caller has already applied the window.
  const double w = 2.0 * M_PI * f / rate, coeff = 2.0 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (double v : x) {
    const double s0 = v + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

// The strongest frequency between 50 Hz and 8 kHz: a scan in 1% steps, then
// a finer one in 0.02% steps around the best.
double dominant_frequency(const std::vector<int16_t>& samples, double rate) {
  std::vector<double> x(samples.size());
  for (size_t i = 0; i < x.size(); ++i)
    x[i] = samples[i] * (0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(x.size() - 1)));
  double best = 0, best_power = -1;
  for (double f = 50; f < 8000; f *= 1.01)
    if (double p = power_at(x, rate, f); p > best_power) best_power = p, best = f;
  const double coarse = best;
  // The range reaches 1.5% to either side, more than one coarse step, so a peak between two coarse
  // steps is still covered.
  for (double f = coarse * 0.985; f < coarse * 1.015; f *= 1.0002)
    if (double p = power_at(x, rate, f); p > best_power) best_power = p, best = f;
  return best;
}

// The frames' 534 samples each at the WAV's rate, and at most the S-DSP ring's
// backlog more: romrun plays what is still queued at the end.
void expect_run_length(const Wav& wav, int frames) {
  // For 40 frames at 48000 Hz this is 21360 / 32040 s, or 32000 samples; the accepted range is
  // then 31950 to about 44272.
  const double run = frames * 534.0 * wav.rate / 32040.0;
  EXPECT_GE(double(wav.left.size()), run - 50);
  EXPECT_LE(double(wav.left.size()), run + 8192.0 * wav.rate / 32040.0);
}

std::vector<uint8_t> tone_rom(uint16_t pitch) {
  using enum Am;
  const std::vector<uint8_t> image = spc_square_tone_image(pitch);
  Asm code(0x008000);
  // Switches the 65816 to native mode with an 8-bit accumulator and 16-bit index registers.
  code.sei().clc().xce().sep(0x20).rep(0x10);
  spc_ipl_upload(code, 0xC000, uint16_t(image.size()), 0x0200, 0x0200);
  code.label("spin").bra("spin");
  return RomBuilder().reset(0x8000).code(code).put(0x00C000, image).build();
}

TEST(RomrunWav, OneBrrVoicePlaysAtItsPitch) {
  const uint16_t pitch = 0x0C00;
  // Pitch 4096 plays at the native rate, so 0x0C00 gives 24030 samples a second, and one cycle of
  // the wave takes 16 of them.
  const double expected = 32040.0 * pitch / 4096.0 / 16.0;  // 1,501.9 Hz
  const std::string rom = romrun_child::write_image("tone.sfc", tone_rom(pitch));
  const std::string wav_path = romrun_child::scratch("tone.wav");
  romrun_child::Outcome r = romrun_child::run({"--frames", "40", "--wav-out", wav_path, rom});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.find("timed out"), std::string::npos) << r.err;
  Wav wav;
  ASSERT_TRUE(parse_wav(romrun_child::slurp(wav_path), &wav));
  EXPECT_EQ(wav.rate, 48000u);
  expect_run_length(wav, 40);
  // Without this check the tail's start iterator could fall before the beginning of the vector.
  ASSERT_GT(wav.left.size(), 16384u + 512u);
  const std::vector<int16_t> tail(wav.left.end() - 16384 - 512, wav.left.end() - 512);
  int peak = 0;
  for (int16_t v : tail) peak = std::max(peak, std::abs(int(v)));
  // Silence would leave the frequency scan at its first step, 50 Hz, so loudness is checked before
  // pitch.
  EXPECT_GT(peak, 4000) << "the voice is loud";
  const double f = dominant_frequency(tail, wav.rate);
  EXPECT_NEAR(f, expected, expected * 0.01);
  unlink(rom.c_str());
  unlink(wav_path.c_str());
}

TEST(RomrunWav, NoSoundProgramGivesSilenceAtTheAskedRate) {
  using enum Am;
  Asm code(0x008000);
  code.sei().label("spin").bra("spin");
  const std::string rom = romrun_child::write_image("quiet.sfc", RomBuilder().reset(0x8000).code(code).build());
  const std::string wav_path = romrun_child::scratch("quiet.wav");
  romrun_child::Outcome r = romrun_child::run({"--frames", "10", "--wav-out", wav_path, "--wav-rate", "44100", rom});
  ASSERT_EQ(r.code, 0) << r.err;
  Wav wav;
  ASSERT_TRUE(parse_wav(romrun_child::slurp(wav_path), &wav));
  EXPECT_EQ(wav.rate, 44100u);
  expect_run_length(wav, 10);
  for (int16_t v : wav.left) ASSERT_EQ(v, 0);
  unlink(rom.c_str());
  unlink(wav_path.c_str());
}

TEST(RomrunWav, BadRatesAndMisuseAreRefused) {
  // In the last case --wav-out takes "rom.sfc" as its value, which leaves no ROM argument.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--wav-out", "x.wav", "--wav-rate", "7999", "rom.sfc"}, "bad --wav-rate"},
      {{"--wav-out", "x.wav", "--wav-rate", "192001", "rom.sfc"}, "bad --wav-rate"},
      {{"--wav-out", "x.wav", "--wav-rate", "48k", "rom.sfc"}, "bad --wav-rate"},
      {{"--wav-rate", "48000", "rom.sfc"}, "--wav-rate needs --wav-out"},
      {{"--wav-out", "rom.sfc"}, "no ROM given"},
  };
  for (const auto& c : cases) {
    romrun_child::Outcome r = romrun_child::run(c.args);
    EXPECT_EQ(r.code, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

}  // namespace
