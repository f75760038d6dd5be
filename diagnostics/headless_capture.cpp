/*
 * Records a run without a display: chosen frames become PNG files, sound goes to a WAV, and a text
 * script can supply pad input. HeadlessCapture_Configure resets the single static state and must
 * come first; after that, frames, samples and pad queries arrive by frame number, and
 * HeadlessCapture_Finish completes the WAV and frees the buffers. Presented pixels are scaled into
 * a canvas already laid out as PNG rows, then encoded and published. Errors are printed and
 * remembered until the next configuration.
 */
#include "diagnostics/headless_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdarg>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diagnostics/output_file.h"
#include "base/hashes.h"
#include "platform/file_access.h"
#include "platform/fs.h"
#include "runtime/frame/frame.h"

namespace {

constexpr int kDefaultWidth = 1920, kDefaultHeight = 1080;
constexpr size_t kFolderMax = 1023;
constexpr int kAudioRate = 48000;
constexpr double kFrameRate = 60.0988;
// 12 bytes of RIFF header, 24 of format chunk and 8 of data chunk header.
constexpr uint32_t kWavHeaderSize = 44;
// The RIFF size field holds 36 + data bytes in 32 bits.
constexpr uint64_t kWavDataMax = (0xFFFFFFFFull - 36) & ~3ull;
// A stored deflate block has a 16-bit length field.
constexpr size_t kStoredBlockMax = 65535;
constexpr size_t kScriptBytesMax = 16u << 20;

// The full button state of one port from this frame on; it holds until that port's next event.
struct InputEvent {
  int32_t frame;
  int32_t port;  // 0..3
  uint16_t buttons;
  uint16_t zero;
};

// Owns the canvas, PNG and event buffers and the WAV descriptor. A null canvas means no frames are
// captured, and a negative wav_fd means no sound is.
struct CaptureState {
  bool enabled;
  bool failed;
  char folder[kFolderMax + 1];
  bool has_folder;
  // The raw PNG image: each row a filter byte 0 followed by width x 3 bytes of
  // R, G, B, so the canvas needs no second copy before it is stored.
  uint8_t* canvas;
  int width, height;
  // -1 in first or last leaves that end open, step is at least 1, and exit_frame 0 means no exit
  // frame.
  int32_t first, last, step, exit_frame;
  uint8_t* png;
  size_t png_capacity;
  int wav_fd;
  bool wav_null;  // the null device: nothing to seek, size or cut
  // Stops further sound after a failed write, but the descriptor stays open so that finish_wav can
  // still trim the file.
  bool wav_broken;
  // Counts stereo pairs of 4 bytes each, not single 16-bit values.
  uint64_t samples;
  uint64_t frames_written;
  InputEvent* events;
  size_t event_count, event_capacity, next_event;
  uint16_t ports[4];
};

// Descriptor 0 is valid, so the closed state needs an explicit -1.
CaptureState s = {.wav_fd = -1};

void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
void fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  fputc('\n', stderr);
  fflush(stderr);
  s.failed = true;
}

// The option wins over the variable, and an empty string counts as missing in both.
const char* env_path(const char* option, const char* variable) {
  if (option && *option) return option;
  const char* value = getenv(variable);
  return value && *value ? value : nullptr;
}

// ---- Input script ----

const struct {
  const char* name;
  // Twelve bits per pad, which lets HeadlessCapture_InputWord pack two pads into one word.
  uint16_t bit;
} kButtons[] = {{"B", 0x001},  {"Y", 0x002},    {"SELECT", 0x004}, {"START", 0x008},
                {"UP", 0x010}, {"DOWN", 0x020}, {"LEFT", 0x040},   {"RIGHT", 0x080},
                {"A", 0x100},  {"X", 0x200},    {"L", 0x400},      {"R", 0x800}};

bool blank(char c) { return c == ' ' || c == '\t'; }
const char* skip_blanks(const char* p) {
  while (blank(*p)) ++p;
  return p;
}

// The length must match too, so "L" is not taken for "LEFT". Unknown or empty names give 0 and add
// no button.
uint16_t button_bit(const char* name, size_t length) {
  for (const auto& b : kButtons)
    if (strlen(b.name) == length && strncasecmp(b.name, name, length) == 0) return b.bit;
  return 0;
}

bool add_event(int32_t frame, int32_t port, uint16_t buttons) {
  if (s.event_count == s.event_capacity) {
    size_t capacity = s.event_capacity ? s.event_capacity * 2 : 64;
    // On failure the old block is still valid and stays in s.events, where free_buffers finds it.
    auto* grown = static_cast<InputEvent*>(realloc(s.events, capacity * sizeof(InputEvent)));
    if (!grown) return false;
    s.events = grown;
    s.event_capacity = capacity;
  }
  s.events[s.event_count++] = {frame, port, buttons, 0};
  return true;
}

// A "ports" line: two words, each "pad" or "none", for ports 1 and 2.
bool apply_ports_line(const char* p) {
  // Both words are checked before either pad is set, so a bad line changes neither.
  bool connected[2];
  for (bool& port : connected) {
    if (!blank(*p)) return false;
    p = skip_blanks(p);
    size_t length = 0;
    while (p[length] && !blank(p[length]) && p[length] != '\n' && p[length] != '\r') ++length;
    if (length == 3 && strncmp(p, "pad", 3) == 0) {
      port = true;
    } else if (length == 4 && strncmp(p, "none", 4) == 0) {
      port = false;
    } else {
      return false;
    }
    p += length;
  }
  p = skip_blanks(p);
  while (*p == '\r' || *p == '\n') ++p;
  if (*p) return false;
  RtlSetPadConnected(0, connected[0]);
  RtlSetPadConnected(1, connected[1]);
  return true;
}

// False for a bad "ports" line or a failed allocation; other lines that do
// not parse are skipped.
bool parse_line(char* line) {
  if (char* hash = strchr(line, '#')) *hash = 0;
  const char* p = skip_blanks(line);
  if (!*p || *p == '\n' || *p == '\r') return true;
  if (strncmp(p, "ports", 5) == 0 && (!p[5] || blank(p[5]) || p[5] == '\n' || p[5] == '\r'))
    return apply_ports_line(p + 5);
  if (!isdigit(static_cast<unsigned char>(*p))) return true;
  int64_t frame = 0;
  while (isdigit(static_cast<unsigned char>(*p))) {
    frame = frame * 10 + (*p++ - '0');
    // Checked after every digit, so the 64-bit value cannot overflow however long the number is.
    if (frame > INT32_MAX) return true;
  }
  p = skip_blanks(p);
  int32_t port = 0;
  // An optional port prefix, counted from 1 in the script and from 0 here: "120 2:A+START" becomes
  // frame 120, port 1, buttons 0x108. Without a prefix the event is for port 0.
  if (isdigit(static_cast<unsigned char>(p[0])) && p[1] == ':') {
    if (p[0] < '1' || p[0] > '4') return true;
    port = p[0] - '1';
    p = skip_blanks(p + 2);
  }
  uint16_t buttons = 0;
  // "-" stands for no buttons, which releases everything held on that port.
  if (*p != '-') {
    while (*p) {
      while (blank(*p) || *p == '+' || *p == '\r' || *p == '\n') ++p;
      size_t length = 0;
      while (p[length] && !blank(p[length]) && p[length] != '+' && p[length] != '\r' && p[length] != '\n') ++length;
      buttons |= button_bit(p, length);
      p += length;
    }
  }
  return add_event(int32_t(frame), port, buttons);
}

// apply_events stops at the first event that lies in the future, so the list must be ordered by
// frame.
int cmp_step(const void* a, const void* b) {
  const auto* x = static_cast<const InputEvent*>(a);
  const auto* y = static_cast<const InputEvent*>(b);
  if (x->frame != y->frame) return x->frame < y->frame ? -1 : 1;
  return x->port < y->port ? -1 : x->port > y->port ? 1 : 0;
}

// Only a regular file is read (a FIFO or a device would never end), whole
// lines at a time, so a long comment stays a comment.
bool load_script(const char* path) {
  size_t size = 0;
  char* text = platform_file_read_regular(path, kScriptBytesMax, &size);
  if (!text) return false;
  bool ok = true;
  for (char* line = text; ok && line < text + size;) {
    char* end = static_cast<char*>(memchr(line, '\n', size_t(text + size - line)));
    char* next = end ? end + 1 : text + size;
    if (end) *end = 0;
    ok = parse_line(line);
    line = next;
  }
  free(text);
  if (ok && s.event_count > 1) qsort(s.events, s.event_count, sizeof(InputEvent), cmp_step);
  return ok;
}

// The cursor only moves forward. Events on skipped frames are still applied, the last one per port
// winning: with events at 10 and 20, a first query for frame 25 applies both. Asking for an
// earlier frame afterwards returns the current state.
void apply_events(uint32_t frame) {
  while (s.next_event < s.event_count && int64_t(s.events[s.next_event].frame) <= int64_t(frame)) {
    const InputEvent& e = s.events[s.next_event++];
    s.ports[e.port] = e.buttons;
  }
}

// ---- WAV ----

void put_le16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
// WAV fields are little-endian and PNG fields big-endian; both are written byte by byte, whatever
// the host order.
void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void put_be32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}

void wav_header(uint8_t out[kWavHeaderSize], uint32_t data_bytes) {
  memcpy(out, "RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the data.
  put_le32(out + 4, 36 + data_bytes);
  memcpy(out + 8, "WAVEfmt ", 8);
  put_le32(out + 16, 16);
  // Format 1 is PCM, followed by 2 channels, the rate, 192,000 bytes per second, 4 bytes per
  // stereo pair and 16 bits per sample.
  put_le16(out + 20, 1);
  put_le16(out + 22, 2);
  put_le32(out + 24, kAudioRate);
  put_le32(out + 28, kAudioRate * 4);
  put_le16(out + 32, 4);
  put_le16(out + 34, 16);
  memcpy(out + 36, "data", 4);
  put_le32(out + 40, data_bytes);
}

// A regular file (created or emptied) or the null device; anything else at
// the path is refused before it is opened.
bool start_wav(const char* path, const char** reason) {
  s.wav_fd = output_file_open_stream(path, &s.wav_null);
  if (s.wav_fd < 0) {
    // Only these two errors get a specific text; for others `reason` stays null and the caller
    // prints the general message.
    if (errno == ENODEV || errno == EISDIR) *reason = platform_file_error_text(errno);
    return false;
  }
  uint8_t header[kWavHeaderSize];
  // An empty header first, so samples follow from byte 44 and the sizes can be filled in later.
  wav_header(header, 0);
  if (!platform_file_write(s.wav_fd, header, sizeof(header))) {
    close(s.wav_fd);
    s.wav_fd = -1;
    return false;
  }
  return true;
}

// The header with the sizes of the samples written so far, so that a run
// that is killed leaves a WAV that plays up to there.
bool update_wav_header() {
  if (s.wav_null) return true;
  uint8_t header[kWavHeaderSize];
  wav_header(header, uint32_t(s.samples * 4));
  // pwrite leaves the file position alone, so the next sample block still lands at the end.
  return pwrite(s.wav_fd, header, sizeof(header), 0) == ssize_t(sizeof(header));
}

// The header with the sizes of what the file really holds; a failed write
// may have left part of a block behind it, which is cut off.
bool finish_wav() {
  bool ok = s.wav_null || ftruncate(s.wav_fd, off_t(kWavHeaderSize + s.samples * 4)) == 0;
  // The call stands left of `&&` so that it runs even after a failed cut; the close below follows
  // the same pattern.
  ok = update_wav_header() && ok;
  ok = close(s.wav_fd) == 0 && ok;
  s.wav_fd = -1;
  return ok;
}

// ---- PNG ----

bool grow_png(size_t size) {
  // The buffer is kept between frames, so frames of one size allocate only once.
  if (size <= s.png_capacity) return true;
  auto* grown = static_cast<uint8_t*>(realloc(s.png, size));
  if (!grown) return false;
  s.png = grown;
  s.png_capacity = size;
  return true;
}

// The checksum that ends a zlib stream, taken over the uncompressed rows.
uint32_t adler32(const uint8_t* data, size_t length) {
  uint32_t a = 1, b = 0;
  while (length) {
    // 5,552 bytes is the most that cannot overflow b before the reduction.
    size_t n = length < 5552 ? length : 5552;
    length -= n;
    while (n--) {
      a += *data++;
      b += a;
    }
    a %= 65521;
    b %= 65521;
  }
  return b << 16 | a;
}

// Appends one chunk (length, type, data, CRC over type and data) at `out`.
uint8_t* write_chunk(uint8_t* out, const char* type, const uint8_t* data, size_t size) {
  put_be32(out, uint32_t(size));
  memcpy(out + 4, type, 4);
  // IDAT data is already in place and is not moved. The CRC has to come after this, since it reads
  // type and data from the output.
  if (size && data != out + 8) memmove(out + 8, data, size);
  put_be32(out + 8 + size, crc32_compute(out + 4, size + 4));
  return out + 12 + size;
}

// The canvas as an uncompressed PNG in the output buffer; its size, or 0.
size_t encode_png() {
  const size_t raw = size_t(s.height) * (size_t(s.width) * 3 + 1);
  const size_t blocks = raw ? (raw + kStoredBlockMax - 1) / kStoredBlockMax : 1;
  // Each stored block costs 5 bytes, and the zlib header and checksum take 2 + 4. At 1920x1080,
  // raw is 5,761 x 1,080 = 6,221,880 bytes in 95 blocks, which makes 6,222,361.
  const size_t idat = raw + 5 * blocks + 6;
  // Signature, IHDR, IDAT and IEND; each chunk adds 12 bytes for length, type and CRC. The buffer
  // is sized exactly, so a change to the layout below must change this sum too.
  const size_t total = 8 + (12 + 13) + (12 + idat) + 12;
  if (!grow_png(total)) return 0;
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  uint8_t* out = s.png;
  memcpy(out, kSignature, 8);
  out += 8;
  uint8_t ihdr[13];
  put_be32(ihdr, uint32_t(s.width));
  put_be32(ihdr + 4, uint32_t(s.height));
  ihdr[8] = 8;  // bit depth
  ihdr[9] = 2;  // RGB
  ihdr[10] = ihdr[11] = ihdr[12] = 0;
  out = write_chunk(out, "IHDR", ihdr, sizeof(ihdr));
  // The IDAT data is built in place after its length and type.
  uint8_t* data = out + 8;
  uint8_t* p = data;
  *p++ = 0x78;
  *p++ = 0x01;
  size_t done = 0;
  do {
    const size_t n = raw - done < kStoredBlockMax ? raw - done : kStoredBlockMax;
    *p++ = done + n == raw ? 1 : 0;
    put_le16(p, uint16_t(n));
    // The format requires the complement of the length next to it, and decoders reject a block
    // where the two disagree.
    put_le16(p + 2, uint16_t(~n));
    p += 4;
    memcpy(p, s.canvas + done, n);
    p += n;
    done += n;
  } while (done < raw);
  put_be32(p, adler32(s.canvas, raw));
  out = write_chunk(out, "IDAT", data, idat);
  out = write_chunk(out, "IEND", nullptr, 0);
  return size_t(out - s.png);
}

// Published whole under its name or not at all; a frame that cannot be
// written leaves no file of that name, not even one from an earlier run.
bool write_png(const char* path) {
  const size_t size = encode_png();
  if (size && output_file_write(path, s.png, size)) return true;
  if (platform_path_is_file(path)) platform_file_remove(path);
  return false;
}

// Clearing the pointers and counts is what switches frame capture and scripted input off
// afterwards.
void free_buffers() {
  free(s.canvas);
  free(s.png);
  free(s.events);
  s.canvas = nullptr;
  s.png = nullptr;
  s.events = nullptr;
  s.png_capacity = 0;
  s.event_count = s.event_capacity = s.next_event = 0;
}

}  // namespace

bool HeadlessCapture_Configure(const HeadlessCaptureOptions* args) {
  // Descriptor and buffers must go before the state is overwritten, or they would leak. The old
  // WAV needs no finishing for its sizes, as its header is refreshed after each block.
  if (s.wav_fd >= 0) close(s.wav_fd);
  free_buffers();
  s = CaptureState{.wav_fd = -1};
  s.first = args && args->capture_from >= 0 ? args->capture_from : -1;
  s.last = args && args->capture_to >= 0 ? args->capture_to : -1;
  // Anything below 2 means every frame, which also keeps the modulo in HeadlessCapture_FrameWanted
  // away from zero.
  s.step = args && args->capture_every >= 2 ? args->capture_every : 1;
  s.exit_frame = args && args->exit_at_frame > 0 ? args->exit_at_frame : 0;
  // Width and height are taken only as a pair; if either is missing, both defaults apply.
  s.width = args && args->capture_width > 0 && args->capture_height > 0 ? args->capture_width : kDefaultWidth;
  s.height = args && args->capture_width > 0 && args->capture_height > 0 ? args->capture_height : kDefaultHeight;
  // Loaded before the outputs are looked at, so a script also works in a run that captures
  // nothing. In that case the function returns false without marking a failure;
  // HeadlessCapture_Failed tells the two apart.
  if (args && args->input_script && !load_script(args->input_script)) {
    fail("capture: could not read input script '%s'", args->input_script);
    return false;
  }
  const char* folder = env_path(args ? args->capture_out : nullptr, "VARLUNE_CAPTURE_OUT");
  const char* wav = env_path(args ? args->capture_wav : nullptr, "VARLUNE_CAPTURE_WAV");
  if (!folder && !wav) return false;
  s.enabled = true;
  if (folder) {
    if (strlen(folder) > kFolderMax || !platform_dir_create(folder)) {
      fail("capture: cannot create frame directory '%s'", folder);
      return false;
    }
    snprintf(s.folder, sizeof(s.folder), "%s", folder);
    s.has_folder = true;
    const size_t row = size_t(s.width) * 3 + 1;
    s.canvas = static_cast<uint8_t*>(calloc(size_t(s.height), row));
    if (!s.canvas) {
      fail("capture: cannot allocate %dx%d frame canvas", s.width, s.height);
      return false;
    }
  }
  const char* reason = nullptr;
  if (wav && !start_wav(wav, &reason)) {
    if (reason)
      fail("capture: cannot start WAV '%s': %s", wav, reason);
    else
      fail("capture: cannot start WAV '%s'", wav);
    return false;
  }
  return true;
}

bool HeadlessCapture_Enabled() { return s.enabled; }
// True for a frames-only capture as well, not just when a WAV is open.
bool HeadlessCapture_AudioEnabled() { return s.enabled; }
bool HeadlessCapture_Failed() { return s.failed; }

// SDL reads this variable when its video part starts, so the call has to come before that.
void HeadlessCapture_SelectVideoDriver(bool visible) {
  if (!visible) setenv("SDL_VIDEODRIVER", "dummy", 1);
}

void HeadlessCapture_OutputSize(int* width, int* height) {
  if (width) *width = s.width ? s.width : kDefaultWidth;
  if (height) *height = s.height ? s.height : kDefaultHeight;
}

int HeadlessCapture_AudioRate() { return kAudioRate; }

bool HeadlessCapture_FrameWanted(uint32_t frame) {
  if (!s.canvas) return false;
  if (s.first >= 0 && int64_t(frame) < s.first) return false;
  if (s.last >= 0 && int64_t(frame) > s.last) return false;
  // Steps count from the first wanted frame, or from 1 without one: first 10 and step 3 give 10,
  // 13, 16.
  const int64_t base = s.first >= 0 ? s.first : 1;
  return (int64_t(frame) - base) % s.step == 0;
}

void HeadlessCapture_Present(const uint32_t* pixels, int pitch, int width, int height, int dest_x, int dest_y,
                             int dest_width, int dest_height, uint32_t frame) {
  if (!HeadlessCapture_FrameWanted(frame)) return;
  if (!pixels || width <= 0 || height <= 0) {
    fail("capture: no presented pixels for frame %u", frame);
    return;
  }
  // An empty destination means the picture fills the whole canvas.
  if (dest_width <= 0 || dest_height <= 0) {
    dest_x = dest_y = 0;
    dest_width = s.width;
    dest_height = s.height;
  }
  const size_t row = size_t(s.width) * 3 + 1;
  // Blackens what the picture does not cover and resets each row's leading filter byte to 0, which
  // encode_png relies on.
  memset(s.canvas, 0, row * size_t(s.height));
  // Only the drawn range is clipped. Source positions below are still measured from the unclipped
  // destination, so a picture partly off the canvas is cropped, not squeezed.
  const int x0 = dest_x < 0 ? 0 : dest_x, y0 = dest_y < 0 ? 0 : dest_y;
  const int64_t x_end = int64_t(dest_x) + dest_width, y_end = int64_t(dest_y) + dest_height;
  const int x1 = int(x_end < s.width ? x_end : s.width), y1 = int(y_end < s.height ? y_end : s.height);
  for (int y = y0; y < y1; ++y) {
    // Nearest-neighbour scaling: with 224 source rows on 1,080 output rows, row 540 reads source
    // row 112. The product is 64-bit to avoid overflow.
    const int sy = int(int64_t(y - dest_y) * height / dest_height);
    // A negative pitch walks rows upwards (a bottom-up read-back).
    const auto* src =
        reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(pixels) + ptrdiff_t(sy) * pitch);
    uint8_t* out = s.canvas + size_t(y) * row + 1 + size_t(x0) * 3;
    for (int x = x0; x < x1; ++x) {
      const uint32_t c = src[int64_t(x - dest_x) * width / dest_width];
      *out++ = uint8_t(c >> 16);
      *out++ = uint8_t(c >> 8);
      *out++ = uint8_t(c);
    }
  }
  char path[kFolderMax + 32];
  snprintf(path, sizeof(path), "%s/frame_%06u.png", s.folder, frame);
  if (!write_png(path)) {
    fail("capture: failed to write frame '%s'", path);
    return;
  }
  ++s.frames_written;
}

uint32_t HeadlessCapture_AudioFramesFor(uint32_t frame) {
  if (frame == 0) return 0;
  const double per_frame = kAudioRate / kFrameRate;
  // The difference of two rounded running totals, so rounding errors never add up. At about 798.68
  // per frame, frames 1 to 4 get 799, 798, 799 and 799.
  return uint32_t(uint64_t(double(frame) * per_frame + 0.5) - uint64_t(double(frame - 1) * per_frame + 0.5));
}

// `count` is in stereo pairs. The frame window applies as for pictures but the step does not, so
// the sound has no gaps between captured frames.
void HeadlessCapture_Audio(const int16_t* samples, uint32_t count, uint32_t frame) {
  if (s.wav_fd < 0 || s.wav_broken || !count) return;
  if (s.first >= 0 && int64_t(frame) < s.first) return;
  if (s.last >= 0 && int64_t(frame) > s.last) return;
  // The header's sizes are 32-bit: a run that would pass them stops here,
  // with every sample written so far described truly.
  if ((s.samples + count) * 4 > kWavDataMax || !platform_file_write(s.wav_fd, samples, size_t(count) * 4)) {
    s.wav_broken = true;
    fail("capture: WAV sample write failed");
    return;
  }
  // Counted only after the whole block is written; finish_wav cuts the file to this count.
  s.samples += count;
  if (!update_wav_header()) {
    s.wav_broken = true;
    fail("capture: WAV sample write failed");
  }
}

bool HeadlessCapture_HasInput() { return s.event_count > 0; }

uint16_t HeadlessCapture_Pad(int port, uint32_t frame) {
  apply_events(frame);
  return port >= 0 && port <= 3 ? s.ports[port] : 0;
}

uint32_t HeadlessCapture_InputWord(uint32_t frame) {
  apply_events(frame);
  // Port 0 takes bits 0 to 11 and port 1 bits 12 to 23: B on the first and A on the second give
  // 0x100001. The other two ports are reachable only through HeadlessCapture_Pad.
  return uint32_t(s.ports[0]) | uint32_t(s.ports[1]) << 12;
}

uint32_t HeadlessCapture_ExitFrame() { return s.exit_frame > 0 ? uint32_t(s.exit_frame) : 0; }

void HeadlessCapture_Finish() {
  if (s.wav_fd >= 0 && !finish_wav()) fail("capture: WAV finalization failed");
  free_buffers();
  if (s.enabled)
    fprintf(stderr, "capture: %llu frames written, %llu audio samples, present size %dx%d\n",
            (unsigned long long)s.frames_written, (unsigned long long)s.samples, s.width, s.height);
  // A second call prints no summary, while the failure flag and the totals stay until the next
  // configuration.
  s.enabled = false;
}

void headless_capture_skip_audio_for_test(uint64_t frames) {
  if (s.wav_fd < 0) return;
  // Moves count and file position together without writing, so the size limit can be reached
  // without producing the data.
  s.samples += frames;
  lseek(s.wav_fd, off_t(kWavHeaderSize + s.samples * 4), SEEK_SET);
}
