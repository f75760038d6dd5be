// romrun: runs a ROM image headless through the runtime's own entry points,
// for tests and for developers chasing a fault. No window; the sound can be
// written to a WAV file.
//
//   romrun [options] ROM
//
// Prints one JSON line on standard output at the end; everything the runtime
// prints goes to standard error. Exit 0 on success, 1 when the image cannot be
// loaded or an output cannot be written, 2 on bad arguments.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <stb_image_write.h>
#include <unistd.h>

#include "audio/apu/apu.h"
#include "audio/audio_output.h"
#include "audio/dsp/dsp.h"
#include "audio/msu1.h"
#include "audio/resampler.h"
#include "diagnostics/output_file.h"
#include "diagnostics/replay_flat.h"
#include "game/text_xlate.h"
#include "base/hashes.h"
#include "host/render/hires_compose.h"
#include "platform/clock.h"
#include "platform/file_access.h"
#include "platform/fs.h"
#include "ppu/hd/hd_capture.h"
#include "ppu/hd/hd_region.h"
#include "ppu/ppu.h"
#include "ppu/ppu_targets.h"
#include "runtime/machine/cart.h"
#include "runtime/frame/beam_frame_driver.h"
#include "runtime/frame/frame.h"
#include "runtime/frame/frame_present.h"
#include "runtime/frame/generic_frame_driver.h"
#include "runtime/state/guest_call.h"
#include "runtime/cpu/interp816.h"
#include "runtime/rtl.h"
#include "runtime/state/saves.h"
#include "runtime/state/snapshot.h"
#include "runtime/machine/snes.h"
#include "runtime/service_hooks.h"

namespace {

constexpr int kFrameWidth = 256;
constexpr int kFrameHeight = 224;
constexpr uint32_t kMaxFrames = 100000000;
constexpr long kMaxRomFileSize = 64l << 20;

const char kUsage[] =
    "usage: romrun [--frames N] [--input F:WORD[,F:WORD...]] [--frame-out FILE.png]\n"
    "              [--frames-dir DIR [--every K]] [--wram-out FILE] [--sram-out FILE]\n"
    "              [--hd-out FILE.png [--hd-scale N]] [--wav-out FILE.wav [--wav-rate HZ]]\n"
    "              [--replay-out FILE] [--trace-out STEM] [--driver beam|generic]\n"
    "              [--xlate TABLE [--xlate-lang LANG]] ROM\n";

const char kHelp[] =
    "Runs a ROM image headless and prints {\"frames\",\"wall_seconds\",\"fps\",\"guest_instructions\"}.\n"
    "  --frames N        frames to run (default 60)\n"
    "  --input F:WORD    from frame F on (the first frame is 0), player 1 holds WORD (hex, 12 bits)\n"
    "  --frame-out FILE  the last frame as PNG\n"
    "  --frames-dir DIR  frames 0, K, 2K, ... as DIR/frame_%06u.png (--every K, default 1)\n"
    "  --hd-out FILE     the last sealed HD Mode 7 frame redrawn at --hd-scale N (1..64, default 2) as PNG\n"
    "  --wram-out FILE   the 128 KiB of work RAM after the last frame\n"
    "  --sram-out FILE   the battery RAM after the last frame (empty without one)\n"
    "  --wav-out FILE    the sound of the frames run, as 16-bit stereo WAV at --wav-rate HZ\n"
    "                    (8000..192000, default 48000) through the host's resampler\n"
    "  --replay-out FILE a replay of the run: a checkpoint, then per frame its input and the hashes\n"
    "                    of WRAM, VRAM, CGRAM and OAM after it (FILE.sav holds the checkpoint)\n"
    "  --trace-out STEM  rows frame,wram_crc32 in STEM-001.csv, ... (64 KiB each, the newest 3 kept)\n"
    "  --driver NAME     frame driver: beam (default, exact beam timing) or generic (coarse)\n"
    "  --xlate TABLE     applies the translation table after each frame (--xlate-lang LANG, default\n"
    "                    \"off\"); the result line gains \"xlate\", the translation's statistics\n";

struct InputChange {
  uint32_t frame;
  uint32_t word;
};

struct Options {
  uint32_t frames = 60;
  std::vector<InputChange> input;
  std::string frame_out, frames_dir, wram_out, sram_out, hd_out, wav_out, rom;
  std::string replay_out, trace_out;
  std::string xlate, xlate_lang;
  uint32_t wav_rate = 0;  // 0: not given
  uint32_t every = 0;     // 0: not given
  uint32_t hd_scale = 0;  // 0: not given
  std::string driver = "beam";
};

[[noreturn]] void bad_arguments(const char* what, const char* value = nullptr) {
  if (value)
    fprintf(stderr, "romrun: %s: %s\n", what, value);
  else
    fprintf(stderr, "romrun: %s\n", what);
  fputs(kUsage, stderr);
  exit(2);
}

bool parse_number(const char* text, int base, uint32_t max, uint32_t* out) {
  if (!text || !*text || *text == '-' || *text == '+' || isspace(uint8_t(*text))) return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = strtoull(text, &end, base);
  if (errno || *end || v > max) return false;
  *out = uint32_t(v);
  return true;
}

void parse_input(const char* text, std::vector<InputChange>* out) {
  std::string list(text);
  size_t start = 0;
  while (true) {
    size_t comma = list.find(',', start);
    std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    size_t colon = item.find(':');
    InputChange change{};
    if (colon == std::string::npos ||
        !parse_number(item.substr(0, colon).c_str(), 10, kMaxFrames, &change.frame) ||
        !parse_number(item.substr(colon + 1).c_str(), 16, 0xFFF, &change.word))
      bad_arguments("bad --input item (want F:WORD, WORD hex up to FFF)", item.c_str());
    out->push_back(change);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  std::stable_sort(out->begin(), out->end(), [](const InputChange& a, const InputChange& b) { return a.frame < b.frame; });
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc || !argv[i + 1][0]) bad_arguments("missing value for", a.c_str());
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      fputs(kUsage, stdout);
      fputs(kHelp, stdout);
      exit(0);
    } else if (a == "--frames") {
      const char* v = value();
      if (!parse_number(v, 10, kMaxFrames, &o.frames)) bad_arguments("bad --frames", v);
    } else if (a == "--input") {
      parse_input(value(), &o.input);
    } else if (a == "--frame-out") {
      o.frame_out = value();
    } else if (a == "--frames-dir") {
      o.frames_dir = value();
    } else if (a == "--every") {
      const char* v = value();
      if (!parse_number(v, 10, kMaxFrames, &o.every) || o.every == 0) bad_arguments("bad --every", v);
    } else if (a == "--hd-out") {
      o.hd_out = value();
    } else if (a == "--hd-scale") {
      const char* v = value();
      if (!parse_number(v, 10, 64, &o.hd_scale) || o.hd_scale == 0) bad_arguments("bad --hd-scale (want 1..64)", v);
    } else if (a == "--wram-out") {
      o.wram_out = value();
    } else if (a == "--sram-out") {
      o.sram_out = value();
    } else if (a == "--wav-out") {
      o.wav_out = value();
    } else if (a == "--wav-rate") {
      const char* v = value();
      if (!parse_number(v, 10, kAudioOutputRateMax, &o.wav_rate) || o.wav_rate < kAudioOutputRateMin)
        bad_arguments("bad --wav-rate (want 8000..192000)", v);
    } else if (a == "--replay-out") {
      o.replay_out = value();
    } else if (a == "--trace-out") {
      o.trace_out = value();
    } else if (a == "--xlate") {
      o.xlate = value();
    } else if (a == "--xlate-lang") {
      o.xlate_lang = value();
    } else if (a == "--driver") {
      o.driver = value();
      if (o.driver != "generic" && o.driver != "beam") bad_arguments("unknown --driver", o.driver.c_str());
    } else if (a.size() > 1 && a[0] == '-') {
      bad_arguments("unknown option", a.c_str());
    } else if (o.rom.empty()) {
      o.rom = a;
    } else {
      bad_arguments("more than one ROM given", a.c_str());
    }
  }
  if (o.rom.empty()) bad_arguments("no ROM given");
  if (o.every && o.frames_dir.empty()) bad_arguments("--every needs --frames-dir");
  if (o.every == 0) o.every = 1;
  if (o.hd_scale && o.hd_out.empty()) bad_arguments("--hd-scale needs --hd-out");
  if (o.hd_scale == 0) o.hd_scale = 2;
  if (o.wav_rate && o.wav_out.empty()) bad_arguments("--wav-rate needs --wav-out");
  if (o.wav_rate == 0) o.wav_rate = 48000;
  if (!o.xlate_lang.empty() && o.xlate.empty()) bad_arguments("--xlate-lang needs --xlate");
  return o;
}

// Reads a regular file only: a FIFO would block, a folder or a device has no
// image to offer.
bool read_file(const std::string& path, std::vector<uint8_t>* out) {
  size_t size = 0;
  char* bytes = platform_file_read_regular(path.c_str(), size_t(kMaxRomFileSize), &size);
  if (!bytes) {
    if (errno == EFBIG)
      fprintf(stderr, "romrun: ROM %s is too large (more than %ld bytes)\n", path.c_str(), kMaxRomFileSize);
    else
      fprintf(stderr, "romrun: cannot read ROM %s: %s\n", path.c_str(), platform_file_error_text(errno));
    return false;
  }
  if (size == 0) {
    fprintf(stderr, "romrun: cannot load ROM %s: the file is empty\n", path.c_str());
    free(bytes);
    return false;
  }
  out->assign(bytes, bytes + size);
  free(bytes);
  return true;
}

// Every output is written whole or not at all, and only a complete write
// counts as done.
bool write_file(const std::string& path, const uint8_t* data, size_t size) {
  if (output_file_write(path.c_str(), data, size)) return true;
  fprintf(stderr, "romrun: cannot write %s: %s\n", path.c_str(), platform_file_error_text(errno));
  return false;
}

// 0x00RRGGBB pixels to an RGB PNG.
bool write_png(const std::string& path, const uint32_t* pixels, int width, int height) {
  std::vector<uint8_t> rgb(size_t(width) * height * 3);
  for (size_t i = 0; i < size_t(width) * height; ++i) {
    rgb[i * 3 + 0] = uint8_t(pixels[i] >> 16);
    rgb[i * 3 + 1] = uint8_t(pixels[i] >> 8);
    rgb[i * 3 + 2] = uint8_t(pixels[i]);
  }
  // Encoded in memory: the library's own file writing checks no write.
  std::vector<uint8_t> png;
  auto append = [](void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
  };
  if (!stbi_write_png_to_func(append, &png, width, height, 3, rgb.data(), width * 3) || png.empty()) {
    fprintf(stderr, "romrun: cannot write %s: the PNG cannot be encoded\n", path.c_str());
    return false;
  }
  return write_file(path, png.data(), png.size());
}

// A frame at its true size: twice as wide when a line was hi-res (composed as
// the host presents it), twice as high when interlaced (woven with the field
// before it); otherwise the plain 256 x 224 picture.
class TruePicture {
 public:
  void take(const uint32_t* plain, const uint32_t* main, const uint32_t* companion) {
    const Ppu* ppu = g_ppu;
    const bool hires = PpuHiresFrame(ppu);
    const int rows = PpuInterlaceRows(ppu);
    width_ = hires ? 2 * kFrameWidth : kFrameWidth;
    height_ = rows ? 2 * kFrameHeight : kFrameHeight;
    pixels_ = plain;
    if (hires) {
      const SnesHostHiresSources sources{main, companion, ppu->hires.line_flags, kFrameWidth * 4, kFrameWidth * 4,
                                         kFrameWidth, kFrameHeight};
      host_compose_hires(field_.data(), width_ * 4, &sources, kFrameWidth, kFrameHeight);
      pixels_ = field_.data();
    }
    if (!rows) {
      woven_width_ = 0;
      return;
    }
    // The first field after a picture of another kind fills both rows.
    const bool first = woven_width_ != width_;
    for (int y = 0; y < kFrameHeight; ++y) {
      const uint32_t* line = pixels_ + size_t(y) * width_;
      const int at = 2 * y + (rows == 2);
      std::copy(line, line + width_, woven_.begin() + ptrdiff_t(at) * width_);
      if (first) std::copy(line, line + width_, woven_.begin() + ptrdiff_t(at ^ 1) * width_);
    }
    woven_width_ = width_;
    pixels_ = woven_.data();
  }
  const uint32_t* pixels() const { return pixels_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  std::vector<uint32_t> field_ = std::vector<uint32_t>(size_t(2 * kFrameWidth) * kFrameHeight);
  std::vector<uint32_t> woven_ = std::vector<uint32_t>(size_t(4 * kFrameWidth) * kFrameHeight);
  int woven_width_ = 0;  // width of the fields being woven; 0 after a frame that was not interlaced
  const uint32_t* pixels_ = nullptr;
  int width_ = kFrameWidth, height_ = kFrameHeight;
};

// The capture's last sealed frame drawn by the region renderer at `scale`.
bool write_hd_png(const std::string& path, SnesHdCapture* capture, uint32_t scale) {
  const SnesHdFrame* hd = SnesHdCaptureFrame(capture);
  if (!hd) {
    fprintf(stderr, "romrun: cannot write %s: the last frame had no Mode 7 line to capture\n", path.c_str());
    return false;
  }
  const uint32_t width = hd->width * scale, height = hd->line_count * scale;
  try {
    std::vector<uint32_t> pixels(size_t(width) * height);
    if (!SnesHdFrameRenderRegion(hd, scale, 0, 0, width, height, pixels.data(), size_t(width) * 4)) {
      fprintf(stderr, "romrun: cannot write %s: the HD frame cannot be drawn\n", path.c_str());
      return false;
    }
    return write_png(path, pixels.data(), int(width), int(height));
  } catch (const std::bad_alloc&) {
    fprintf(stderr, "romrun: cannot write %s: out of memory for %u x %u pixels\n", path.c_str(), width, height);
    return false;
  }
}

// The machine's sound as a 16-bit stereo WAV file, pulled through the host's
// resampler after each frame as an audio device would: as many output frames
// as the S-DSP produced samples, at the output rate.
class WavOut {
 public:
  bool open(const std::string& path, uint32_t rate) {
    path_ = path;
    rate_ = rate;
    bool null_device = false;
    const int fd = output_file_open_stream(path.c_str(), &null_device);
    if (fd >= 0 && !(file_ = fdopen(fd, "wb"))) ::close(fd);
    if (!file_ || !header(0)) return fail();
    RtlSetAudioOutputRate(rate);
    produced_at_ = RtlAudioProducerCursor();
    return true;
  }
  // After each frame: the output frames matching the samples produced since.
  bool frame() {
    const uint32_t cursor = RtlAudioProducerCursor();
    const uint32_t produced = cursor - produced_at_;
    pending_ += uint64_t(produced) * rate_;
    produced_at_ = cursor;
    const uint64_t frames = pending_ / kDspRate;
    pending_ %= kDspRate;
    if (!render(frames)) return false;
    // The resampler starts once a frame pushes the ring past its target fill,
    // by up to a frame's samples. Left queued, that backlog holds the rate
    // control at its bound (0.5% sharp) for seconds; played out at once, the
    // fill seen by this frame's blocks averages the target and the ratio stays
    // near 1.
    const uint32_t keep = kResamplerTargetFill - std::min(produced / 2, kResamplerTargetFill);
    for (uint32_t q = dsp_queued(); q > keep + kCatchUpBlock;) {
      if (!render(kCatchUpBlock)) return false;
      const uint32_t left = dsp_queued();
      if (left >= q) break;  // not primed: nothing is consumed yet
      q = left;
    }
    return true;
  }
  // At the end: what is still queued, so the last frames are heard too.
  bool close() {
    if (!file_ || !render(uint64_t(dsp_queued()) * rate_ / kDspRate)) return false;
    if (fseek(file_, 0, SEEK_SET) != 0 || !header(data_bytes_)) return fail();
    FILE* f = file_;
    file_ = nullptr;
    if (fclose(f) == 0) return true;
    return fail();
  }

 private:
  static constexpr uint64_t kDspRate = 32040;
  static constexpr uint64_t kMaxData = 0xFFFFFFFFull - 36;  // the RIFF size is 32-bit
  static constexpr uint32_t kBlock = 256, kCatchUpBlock = 64;

  static uint32_t dsp_queued() {
    return g_snes && g_snes->apu && g_snes->apu->dsp ? dsp_available(g_snes->apu->dsp) : 0;
  }
  bool fail() {
    fprintf(stderr, "romrun: cannot write %s: %s\n", path_.c_str(), platform_file_error_text(errno));
    if (file_) fclose(file_);
    file_ = nullptr;
    return false;
  }
  bool header(uint64_t data) {
    uint8_t h[44];
    auto put = [&](int at, uint32_t v, int size) {
      for (int i = 0; i < size; ++i) h[at + i] = uint8_t(v >> (8 * i));
    };
    memcpy(h, "RIFF", 4);
    put(4, uint32_t(36 + data), 4);
    memcpy(h + 8, "WAVEfmt ", 8);
    put(16, 16, 4);
    put(20, 1, 2);  // PCM
    put(22, 2, 2);  // stereo
    put(24, rate_, 4);
    put(28, rate_ * 4, 4);
    put(32, 4, 2);
    put(34, 16, 2);
    memcpy(h + 36, "data", 4);
    put(40, uint32_t(data), 4);
    return fwrite(h, 1, sizeof h, file_) == sizeof h;
  }
  bool render(uint64_t frames) {
    int16_t block[2 * kBlock];
    while (frames > 0) {
      const int32_t n = int32_t(std::min<uint64_t>(frames, kBlock));
      frames -= uint64_t(n);
      RtlRenderAudio(block, n, 2);
      if (data_bytes_ + uint64_t(n) * 4 > kMaxData) {
        if (!full_) fprintf(stderr, "romrun: %s reached the WAV size limit; later sound is left out\n", path_.c_str());
        full_ = true;
        continue;
      }
      if (fwrite(block, 4, size_t(n), file_) != size_t(n)) return fail();
      data_bytes_ += uint64_t(n) * 4;
    }
    return true;
  }

  std::string path_;
  FILE* file_ = nullptr;
  uint32_t rate_ = 0;
  uint32_t produced_at_ = 0;
  uint64_t pending_ = 0;  // output frames x 32,040 not yet rendered
  uint64_t data_bytes_ = 0;
  bool full_ = false;
};

// The run as a replay through the game-side writer: header "ROMRUN 1", one
// checkpoint before the first frame, then per frame "I <frame> <input>" and
// the writer's "H <frame + 1> ..." line of WRAM, VRAM, CGRAM and OAM. Two
// runs of the same image and input give the same files.
class ReplayOut {
 public:
  bool open(const std::string& path) {
    path_ = path;
    writer_ = SnesReplayWriterCreate();
    if (!writer_) {
      fprintf(stderr, "romrun: cannot write %s: the replay writer cannot start\n", path.c_str());
      return false;
    }
    if (!SnesReplayWriterBegin(writer_, path.c_str(), "ROMRUN 1\n", "", "", "(none)\n")) return fail();
    const size_t size = RtlSaveSnapshotToMemory(nullptr, 0);
    std::vector<uint8_t> image(size);
    if (size == 0 || RtlSaveSnapshotToMemory(image.data(), size) != size) {
      fprintf(stderr, "romrun: cannot write %s: the machine cannot be saved\n", path.c_str());
      failed_ = true;
      return false;
    }
    return (wait_for_room(size) && SnesReplayWriterSnapshot(writer_, image.data(), size)) || fail();
  }
  bool before(uint32_t frame, uint32_t word) {
    char line[32];
    snprintf(line, sizeof line, "I %u %08x\n", frame, word);
    return SnesReplayWriterLine(writer_, line) || fail();
  }
  bool after(uint32_t frame) {
    static_assert(sizeof g_ppu->cgram == 512 && sizeof g_ppu->oam + sizeof g_ppu->oam_high == 544);
    return (wait_for_room(kWramSize + sizeof g_ppu->vram + 512 + 544) &&
            SnesReplayWriterFrame(writer_, frame + 1, g_ram, kWramSize, g_ppu->vram, sizeof g_ppu->vram, g_ppu->cgram,
                                  sizeof g_ppu->cgram, g_ppu->oam, 544)) ||
           fail();
  }
  // Waits for the writer to finish the files.
  bool close() {
    if (failed_) SnesReplayWriterDestroy(writer_);
    if (failed_ || !writer_) return false;
    SnesReplayWriterEnd(writer_);
    const char* message = SnesReplayWriterDestroy(writer_);
    if (message) fprintf(stderr, "romrun: cannot write %s: %s\n", path_.c_str(), message);
    return !message;
  }

 private:
  // Frames run many times faster than real time here and hashing them is
  // slower, so romrun waits for the writer instead of losing the recording
  // at the first full ring.
  bool wait_for_room(size_t payload) {
    const uint64_t need = payload + 4096;  // the command header and some slack
    while (SnesReplayWriterFreeBytes(writer_) < need) {
      if (SnesReplayWriterError(writer_)) return false;
      platform_sleep_ms(1);
    }
    return true;
  }
  bool fail() {
    const char* message = SnesReplayWriterError(writer_);
    fprintf(stderr, "romrun: cannot write %s: %s\n", path_.c_str(), message ? message : "refused");
    failed_ = true;
    return false;
  }

  std::string path_;
  SnesReplayWriter* writer_ = nullptr;
  bool failed_ = false;
};

// Rows "frame,wram_crc32" after each frame, in 64 KiB segments of which the
// newest three stay.
class TraceOut {
 public:
  bool open(const std::string& stem) {
    stem_ = stem;
    writer_ = SnesTraceWriterOpen(stem.c_str(), "frame,wram_crc32\n", 64 << 10, 3);
    if (!writer_) fprintf(stderr, "romrun: cannot write %s: the trace writer cannot start\n", stem.c_str());
    return writer_ != nullptr;
  }
  bool frame(uint32_t frame) {
    char row[32];
    const int n = snprintf(row, sizeof row, "%u,%08x\n", frame, crc32_compute(g_ram, kWramSize));
    return SnesTraceWriterWrite(writer_, row, size_t(n));
  }
  bool close() {
    const char* message = SnesTraceWriterClose(writer_);
    if (message) fprintf(stderr, "romrun: cannot write %s: %s\n", stem_.c_str(), message);
    return !message;
  }

 private:
  std::string stem_;
  OstrelTraceWriter* writer_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);

  // Standard output carries the result line only; the runtime's own prints
  // go to standard error.
  fflush(stdout);
  int result_fd = dup(STDOUT_FILENO);
  FILE* result = result_fd >= 0 ? fdopen(result_fd, "w") : nullptr;
  if (!result || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    fprintf(stderr, "romrun: cannot set up standard output\n");
    return 1;
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);

  // Outputs that cannot be files are refused before anything runs.
  for (const std::string* out : {&o.frame_out, &o.hd_out, &o.wram_out, &o.sram_out, &o.wav_out}) {
    if (!out->empty() && !output_file_usable(out->c_str())) {
      fprintf(stderr, "romrun: cannot write %s: %s\n", out->c_str(), platform_file_error_text(errno));
      return 1;
    }
  }

  std::vector<uint8_t> rom;
  if (!read_file(o.rom, &rom)) return 1;
  if (!o.frames_dir.empty() && !platform_dir_create(o.frames_dir.c_str())) {
    fprintf(stderr, "romrun: cannot create %s: %s\n", o.frames_dir.c_str(), strerror(errno));
    return 1;
  }

  const bool beam = o.driver == "beam";
  const SnesGameInfo* info =
      beam ? snes_beam_frame_driver_game_info("variant", "save") : snes_generic_frame_driver_game_info(nullptr);
  RtlRegisterGame(info);
  if (!SnesInit(rom.data(), rom.size())) {
    fprintf(stderr, "romrun: cannot load ROM %s\n", o.rom.c_str());
    return 1;
  }
  if (beam) snes_beam_frame_driver_reset();
  else snes_generic_frame_driver_reset();
  msu1_set_rom_path(o.rom.c_str());
  PpuSetPixelsRequested(1);
  // Translation is this runtime's first caller: the game's module offers none.
  if (!o.xlate.empty()) {
    if (!snes_text_xlate_init_c(o.xlate.c_str(), o.xlate_lang.c_str())) {
      fprintf(stderr, "romrun: cannot load translation table %s: %s\n", o.xlate.c_str(), snes_text_xlate_last_error_c());
      return 1;
    }
    ppu_set_vram_word_hook(snes_text_xlate_on_vram_write_c);
  }
  SnesHdCapture* hd_capture = nullptr;
  if (!o.hd_out.empty()) {
    hd_capture = SnesHdCaptureCreate();
    if (!hd_capture || !SnesHdCaptureBind(hd_capture, g_snes->ppu, kFrameHeight)) {
      fprintf(stderr, "romrun: cannot set up the HD Mode 7 capture\n");
      return 1;
    }
    SnesHdCaptureSetSampling(hd_capture, 1);
  }

  std::vector<uint32_t> frame(size_t(kFrameWidth) * kFrameHeight);
  std::vector<uint32_t> surface(frame.size()), companion(frame.size());
  const int pitch = kFrameWidth * 4;
  PpuBindHiresSurface(g_ppu, companion.data(), uint32_t(pitch));
  TruePicture picture;
  bool outputs_ok = true;
  uint32_t word = 0;
  size_t next_input = 0;
  WavOut wav;
  bool wav_on = !o.wav_out.empty();
  if (wav_on && !wav.open(o.wav_out, o.wav_rate)) wav_on = outputs_ok = false;
  ReplayOut replay;
  bool replay_on = !o.replay_out.empty();
  if (replay_on && !replay.open(o.replay_out)) replay_on = outputs_ok = false;
  TraceOut trace;
  bool trace_on = !o.trace_out.empty();
  if (trace_on && !trace.open(o.trace_out)) trace_on = outputs_ok = false;
  const uint64_t insns_before = interp816_domain_insns(0);
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t n = 0; n < o.frames; ++n) {
    while (next_input < o.input.size() && o.input[next_input].frame <= n) word = o.input[next_input++].word;
    PpuBeginDrawing(g_ppu, frame.data(), uint32_t(pitch), 0);
    if (replay_on && !replay.before(n, word)) replay_on = outputs_ok = false;
    RtlRunFrame(word);
    if (!o.xlate.empty()) snes_text_xlate_on_frame_c();
    if (replay_on && !replay.after(n)) replay_on = outputs_ok = false;
    if (trace_on) trace.frame(n);  // a refusal sticks and is reported at the end
    if (info->draw_ppu_frame) info->draw_ppu_frame();
    RtlWidescreenPresent(surface.data(), pitch, frame.data(), kFrameWidth, kFrameHeight);
    picture.take(surface.data(), frame.data(), companion.data());
    if (wav_on && !wav.frame()) wav_on = outputs_ok = false;
    // After a failed write the frames keep running but no further files are tried.
    if (!o.frames_dir.empty() && outputs_ok && n % o.every == 0) {
      char name[32];
      snprintf(name, sizeof(name), "/frame_%06u.png", n);
      outputs_ok = write_png(o.frames_dir + name, picture.pixels(), picture.width(), picture.height());
    }
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const uint64_t insns = interp816_domain_insns(0) - insns_before;

  if (!o.frame_out.empty()) {
    outputs_ok &= picture.pixels() ? write_png(o.frame_out, picture.pixels(), picture.width(), picture.height())
                                   : write_png(o.frame_out, surface.data(), kFrameWidth, kFrameHeight);
  }
  if (!o.hd_out.empty()) outputs_ok &= write_hd_png(o.hd_out, hd_capture, o.hd_scale);
  if (!o.wram_out.empty()) outputs_ok &= write_file(o.wram_out, g_ram, kWramSize);
  if (!o.sram_out.empty()) outputs_ok &= write_file(o.sram_out, g_sram, g_sram ? g_sram_size : 0);
  if (wav_on) outputs_ok &= wav.close();
  if (!o.replay_out.empty()) outputs_ok &= replay.close();
  if (trace_on) outputs_ok &= trace.close();

  std::string xlate_stats;
  if (!o.xlate.empty()) {
    char probe[1];
    const int need = snes_text_xlate_debug_json_c("stats", probe, sizeof probe);
    std::string line(size_t(need) + 1, '\0');
    snes_text_xlate_debug_json_c("stats", line.data(), line.size());
    line.resize(size_t(need));
    xlate_stats = ",\"xlate\":" + line;
  }
  fprintf(result, "{\"frames\":%u,\"wall_seconds\":%.6f,\"fps\":%.1f,\"guest_instructions\":%llu%s}\n", o.frames,
          wall, wall > 0 ? o.frames / wall : 0.0, (unsigned long long)insns, xlate_stats.c_str());
  fclose(result);

  g_sram = nullptr;
  g_sram_size = 0;
  SnesHdCaptureDestroy(hd_capture);
  snes_text_xlate_shutdown_c();
  snes_free(g_snes);
  return outputs_ok ? 0 : 1;
}
