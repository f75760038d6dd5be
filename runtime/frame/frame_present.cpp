/*
 * Copies a finished picture row by row to the host's surface, then writes the same source pixels
 * to BMP files if the environment asks for them. RtlWidescreenPresent checks pointers, size and
 * pitch first, and the copy and the dumps rely on those limits. The dump switches are read once,
 * on the first accepted present, and the same static record then holds the progress of both dump
 * modes.
 */
#include "runtime/frame/frame_present.h"

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/machine/snes.h"

namespace {

struct DumpSwitches {
  const char* single_path = nullptr;
  long long single_frame = -1;
  bool single_done = false;
  uint64_t presents = 0;
  const char* dir = nullptr;
  long long next = -1;  // next numbered frame; negative: off
  long long end = INT_MAX;
  long long step = 60;
};

long long env_int(const char* name, long long fallback) {
  const char* text = getenv(name);
  if (!text || !text[0]) return fallback;
  return strtoll(text, nullptr, 10);
}

DumpSwitches& switches() {
  static DumpSwitches s = [] {
    DumpSwitches d;
    const char* single = getenv("VARLUNE_FRAME_BMP");
    if (single && single[0]) d.single_path = single;
    d.single_frame = env_int("VARLUNE_FRAME_BMP_FRAME", -1);
    const char* dir = getenv("VARLUNE_FRAME_BMP_DIR");
    if (dir && dir[0]) {
      d.dir = dir;
      d.next = env_int("VARLUNE_FRAME_BMP_START", 0);
      d.end = env_int("VARLUNE_FRAME_BMP_END", INT_MAX);
      d.step = env_int("VARLUNE_FRAME_BMP_STEP", 60);
      // A step of 0 or less would keep the loop in dump() from ever passing the current frame.
      if (d.step <= 0) d.step = 60;
      if (d.step > INT_MAX) d.step = INT_MAX;  // keeps next + step far from overflow
      if (d.next > INT_MAX) d.next = -1;
    }
    return d;
  }();
  return s;
}

void put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Top-down 32-bit BMP; a file that cannot be opened is skipped.
void write_bmp(const char* path, const uint32_t* source, int width, int height) {
  const uint32_t image = uint32_t(width) * uint32_t(height) * 4;
  uint8_t header[54] = {'B', 'M'};
  put32(header + 2, 54 + image);
  put32(header + 10, 54);
  put32(header + 14, 40);
  put32(header + 18, uint32_t(width));
  // A negative height marks the rows as top-down, so 224 is stored as 0xFFFFFF20.
  put32(header + 22, uint32_t(-height));
  put16(header + 26, 1);
  put16(header + 28, 32);
  put32(header + 34, image);
  FILE* file = fopen(path, "wb");
  if (!file) return;
  fwrite(header, 1, sizeof(header), file);
  // One write is enough because rows are packed and 32-bit rows need no BMP padding.
  fwrite(source, 1, image, file);
  fclose(file);
}

void dump(const uint32_t* source, int width, int height) {
  DumpSwitches& s = switches();
  const long long frame = snes_frame_counter;
  if (s.single_path) {
    if (s.single_frame >= 0) {
      // Tests >= because the exact frame may never be presented; single_done then limits it to one
      // file, even after the counter restarts.
      if (!s.single_done && frame >= s.single_frame) {
        s.single_done = true;
        write_bmp(s.single_path, source, width, height);
      }
    } else if (s.presents % 60 == 0) {
      write_bmp(s.single_path, source, width, height);
    }
    ++s.presents;
  }
  if (s.dir && s.next >= 0) {
    // Catches up on numbers passed since the last present, using the same picture: with next 0,
    // step 60 and frame 130 it writes 0, 60 and 120.
    while (s.next <= frame && s.next <= s.end) {
      char path[4096];
      snprintf(path, sizeof(path), "%s/frame_%06lld.bmp", s.dir, s.next);
      write_bmp(path, source, width, height);
      s.next += s.step;
    }
  }
}

}  // namespace

int RtlWidescreenPresent(void* destination, int pitch, const uint32_t* source, int width, int height) {
  // Frames are at most a few thousand pixels each way; anything else is a
  // caller's mistake and must not turn into a huge copy or file.
  if (!destination || !source || width <= 0 || height <= 0 || width > 8192 || height > 8192) return 0;
  const size_t row = size_t(width) * 4;
  // The pitch may be negative; `destination` is then still the first row, and later rows lie at
  // lower addresses.
  if (size_t(pitch < 0 ? -ptrdiff_t(pitch) : pitch) < row) return 0;  // rows would overlap
  uint8_t* out = static_cast<uint8_t*>(destination);
  for (int y = 0; y < height; ++y) memcpy(out + ptrdiff_t(y) * pitch, source + size_t(y) * width, row);
  dump(source, width, height);
  return 0;
}
