/*
 * Plays the audio tracks and serves the data file of an MSU-1 pack through eight registers.
 * msu1_init and msu1_set_rom_path settle the base path from which file names are formed; until
 * there is one, reads give 0 and writes are ignored. Register writes choose a track, which
 * load_track opens, and start it; msu1_mix then resamples its frames into the output block. The
 * register state is in s_msu and the play position in the s_mix variables, and the APU lock guards
 * them in the register and state calls. Playback records carry both, and restoring one reopens the
 * track and seeks.
 */
#include "audio/msu1.h"

#include <sys/types.h>

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/audio_output.h"
#include "audio/audio_lock.h"
#include "platform/file_access.h"
#include "platform/fs.h"

static_assert(sizeof(off_t) == 8, "track and data offsets are 64-bit");
static_assert(std::endian::native == std::endian::little, "track frames are read as little-endian words");

namespace {

constexpr size_t kPathBytes = 1024;
constexpr char kMsuId[6] = {'S', '-', 'M', 'S', 'U', '1'};
constexpr int kCarryMax = 8;
constexpr double kTrackRate = 44100.0;

// Owns both open files, so they have to be closed before the struct is overwritten. data_offset is
// 8 or 0 bytes, for a track with or without a header, and loop_frame counts stereo frames from
// there.
struct Msu1State {
  uint8_t enabled;
  uint8_t off;
  uint8_t auto_base;
  uint8_t has_base;
  char base_path[kPathBytes];
  char data_path[kPathBytes];
  FILE* track_file;
  uint32_t loop_frame;
  uint32_t data_offset;
  uint8_t playing;
  uint8_t repeat;
  uint8_t missing;
  uint8_t volume;
  uint16_t track_latch;
  uint16_t track;
  uint8_t loaded;
  // Both busy flags are reported in the status register, but register writes do not change them;
  // they come from a loaded state.
  uint8_t audio_busy;
  uint8_t data_busy;
  FILE* data_file;
  uint8_t data_open_tried;
  uint32_t data_seek;
};

Msu1State s_msu;
// The base came from a path longer than base_path holds: no file name formed
// from it could be the one meant, so none is opened.
bool s_base_too_long = false;

// s_mix_consumed counts the frames the play position has passed, not those read from the file, and
// runs on through loops without wrapping. s_mix_phase is the distance beyond it in frames, and the
// carry holds frames already read but not yet passed.
double s_mix_phase = 0.0;
uint64_t s_mix_consumed = 0;
int32_t s_mix_carry_count = 0;
int16_t s_mix_carry[kCarryMax][2];
int16_t* s_mix_buf = nullptr;
size_t s_mix_buf_cap = 0;  // stereo frames

Msu1TrackResolver s_track_resolver = nullptr;
void* s_track_context = nullptr;

struct Lock {
  Lock() { RtlApuLock(); }
  ~Lock() { RtlApuUnlock(); }
};

bool ci_eq(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  // Equal only when both texts ended together, so a mere prefix does not match. Case folding
  // covers A to Z only, whatever the locale.
  return *a == *b;
}

bool ends_with_ci(const std::string& s, const char* tail) {
  const size_t n = strlen(tail);
  return s.size() >= n && ci_eq(s.c_str() + s.size() - n, tail);
}

// Copies `text` as the base; a text that does not fit marks the base unusable.
void set_base(const char* text, size_t length) {
  // The terminator needs a byte, so 1,023 characters is the longest base that fits.
  s_base_too_long = length >= kPathBytes;
  const size_t n = std::min(length, kPathBytes - 1);
  memcpy(s_msu.base_path, text, n);
  s_msu.base_path[n] = 0;
  s_msu.has_base = 1;
}

void close_file(FILE** f) {
  if (*f) fclose(*f);
  *f = nullptr;
}

// Has to go with any change of track or position, or carried frames of the old place would be
// heard at the start of the new one.
void reset_mix_position() {
  s_mix_phase = 0.0;
  s_mix_consumed = 0;
  s_mix_carry_count = 0;
}

bool active() { return s_msu.enabled && s_msu.has_base; }

// Pack scan: the base named by most "<base>-<digits>.pcm" files in the folder.
void resolve_base_if_dir(const char* value) {
  std::string dir = value;
  while (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  std::vector<std::string> names;
  auto collect = [](const char* name, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(name); };
  // The root folder loses its only slash above, so it is listed as "/" again.
  if (!platform_dir_for_each(dir.empty() ? "/" : dir.c_str(), collect, &names)) return;
  // The listing order of a folder is not stable across file systems; sorted
  // names make the choice between equal counts repeatable.
  std::sort(names.begin(), names.end());
  struct Candidate {
    std::string name;
    int count;
  };
  std::vector<Candidate> candidates;
  for (const std::string& name : names) {
    // Seven characters is the shortest possible name, as in "a-1.pcm".
    if (name.size() < 7 || !ends_with_ci(name, ".pcm")) continue;
    // For "game-12.pcm" digits_end is 7 and at stops at 5, just behind the hyphen, which leaves
    // the base "game". An at below 2 would mean an empty base.
    size_t digits_end = name.size() - 4, at = digits_end;
    while (at > 0 && name[at - 1] >= '0' && name[at - 1] <= '9') --at;
    if (at == digits_end || at < 2 || name[at - 1] != '-') continue;
    // A FIFO or a folder under a track's name is no track.
    if (!platform_path_is_file((dir + "/" + name).c_str())) continue;
    const std::string base = name.substr(0, at - 1);
    auto known = std::find_if(candidates.begin(), candidates.end(), [&](const Candidate& c) { return c.name == base; });
    // At most 16 different bases are followed; later new ones are dropped, while known ones go on
    // counting.
    if (known != candidates.end())
      ++known->count;
    else if (candidates.size() < 16)
      candidates.push_back({base, 1});
  }
  // Without a match the base stays the folder's own path, as msu1_init set it.
  if (candidates.empty()) return;
  // Only a higher count replaces the choice, so a tie goes to the first name in sorted order.
  const Candidate* best = &candidates[0];
  for (const Candidate& c : candidates)
    if (c.count > best->count) best = &c;
  const std::string base = dir + "/" + best->name;
  set_base(base.c_str(), base.size());
  printf("[MSU-1] pack base auto-detected: %s (%d tracks)\n", s_msu.base_path, best->count);
  fflush(stdout);
}

// "<base><suffix>" into `name`; false with one line when it does not fit.
bool base_name(char* name, size_t size, const char* what, const char* format, unsigned n) {
  // snprintf returns the length the full name would have, so a value of size or more means the
  // name was cut. The data file format has no place for n, which is then ignored.
  const int length = s_base_too_long ? -1 : snprintf(name, size, format, s_msu.base_path, n);
  if (length >= 0 && size_t(length) < size) return true;
  fprintf(stderr, "[MSU-1] %s: the file name formed from the base is too long; %s\n", what,
          strcmp(what, "data file") == 0 ? "it is absent" : "the track is missing");
  return false;
}

// Opens a pack file; only a regular file counts, so nothing here can wait
// on a FIFO or a device while the audio lock is held. A file that is there
// but cannot be used gets one line; a missing one is normal and silent.
FILE* open_pack_file(const char* path, const char* what) {
  const int fd = platform_file_open_regular(path);
  if (fd < 0) {
    if (errno != ENOENT && errno != ENOTDIR)
      fprintf(stderr, "[MSU-1] %s '%s': %s; %s\n", what, path, platform_file_error_text(errno),
              strcmp(what, "data file") == 0 ? "it is absent" : "the track is missing");
    return nullptr;
  }
  // From here the stream owns the descriptor; only when fdopen fails must it be closed by hand.
  FILE* f = fdopen(fd, "rb");
  if (!f) close(fd);
  return f;
}

void open_data_file() {
  // One attempt is made, so a missing file is not looked up again on each data read. msu1_init and
  // msu1_load_state allow a new attempt.
  if (s_msu.data_file || s_msu.data_open_tried) return;
  s_msu.data_open_tried = 1;
  char name[kMsu1ResolverNameBytes];
  if (s_msu.data_path[0]) {
    s_msu.data_file = open_pack_file(s_msu.data_path, "data file");
  } else if (base_name(name, sizeof name, "data file", "%s.msu", 0)) {
    s_msu.data_file = open_pack_file(name, "data file");
  }
}

// Leaves the track stopped at its first frame, so playback needs a write to register 7 afterwards.
// On failure track_file is null and missing is set, while loaded and track still record the
// request. The repeat flag and the volume are kept.
void load_track(uint16_t n) {
  close_file(&s_msu.track_file);
  s_msu.playing = 0;
  s_msu.missing = 0;
  s_msu.loaded = 1;
  s_msu.track = n;
  reset_mix_position();

  char name[kMsu1ResolverNameBytes] = {};
  char what[32];
  snprintf(what, sizeof what, "track %u", unsigned(n));
  if (s_track_resolver) {
    // The resolver's answer counts only if it is not empty and ends within the buffer.
    if (!s_track_resolver(s_track_context, s_msu.base_path, n, name, sizeof name) || !name[0] ||
        !memchr(name, 0, sizeof name)) {
      s_msu.missing = 1;
      return;
    }
  } else {
    if (!base_name(name, sizeof name, what, "%s-%u.pcm", n)) {
      s_msu.missing = 1;
      return;
    }
  }

  FILE* f = open_pack_file(name, what);
  if (!f) {
    s_msu.missing = 1;
    return;
  }
  uint8_t head[8];
  // A header is "MSU1" and a little-endian loop frame. Without it the file is taken as bare
  // samples from byte 0, looping to its start.
  if (fread(head, 1, 8, f) == 8 && memcmp(head, "MSU1", 4) == 0) {
    s_msu.loop_frame = uint32_t(head[4]) | uint32_t(head[5]) << 8 | uint32_t(head[6]) << 16 | uint32_t(head[7]) << 24;
    s_msu.data_offset = 8;
  } else {
    s_msu.loop_frame = 0;
    s_msu.data_offset = 0;
    rewind(f);
  }
  uint8_t probe[4];
  // The track must hold at least one stereo frame of 4 bytes. The seek then undoes the probe, so
  // that playback starts with that frame.
  if (fread(probe, 1, 4, f) != 4 || fseeko(f, off_t(s_msu.data_offset), SEEK_SET) != 0) {
    fclose(f);
    s_msu.missing = 1;
    return;
  }
  s_msu.track_file = f;
}

uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t get64(const uint8_t* p) { return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32; }
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void put64(uint8_t* p, uint64_t v) {
  put32(p, uint32_t(v));
  put32(p + 4, uint32_t(v >> 32));
}

bool all_zero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

// The position comes in as arguments so that msu1_seek_playback can write a record for another
// place than the current one. Byte 5 packs loaded, playing, repeat and missing from bit 0 up, and
// bytes 10 to 15 stay zero, as the validity check demands.
void fill_playback(uint8_t* r, uint64_t consumed, double phase) {
  memset(r, 0, kMsu1PlaybackBytes);
  memcpy(r, "MSUP", 4);
  r[4] = 1;
  r[5] = uint8_t(s_msu.loaded | s_msu.playing << 1 | s_msu.repeat << 2 | s_msu.missing << 3);
  r[6] = s_msu.volume;
  r[7] = uint8_t(s_msu.track_latch);
  r[8] = uint8_t(s_msu.track);
  r[9] = uint8_t(s_msu.track >> 8);
  put64(r + 16, consumed);
  memcpy(r + 24, &phase, 8);
}

// Byte length of the samples of the open track, in frames.
uint64_t track_frames() {
  // Leaves the file at its end, so the caller has to seek before reading samples. An incomplete
  // last frame is not counted.
  FILE* f = s_msu.track_file;
  if (!f || fseeko(f, 0, SEEK_END) != 0) return 0;
  const off_t length = ftello(f);
  if (length < 0 || uint64_t(length) < s_msu.data_offset) return 0;
  return (uint64_t(length) - s_msu.data_offset) / 4;
}

// Expects the lock to be held and the record to have passed msu1_playback_state_valid. Returns
// false only when a track recorded as present cannot be opened or positioned; it is then closed
// and marked missing.
bool restore_playback_locked(const uint8_t* r) {
  close_file(&s_msu.track_file);
  s_msu.loaded = 0;
  s_msu.track = 0;
  s_msu.playing = 0;
  s_msu.missing = 0;
  reset_mix_position();
  s_msu.repeat = (r[5] >> 2) & 1;
  s_msu.volume = r[6];
  const uint8_t latch = r[7];
  if (!(r[5] & 1)) {
    s_msu.track_latch = latch;
    return true;
  }
  load_track(uint16_t(r[8] | r[9] << 8));
  // A track recorded as missing stays so even if its file can be opened now, which keeps the
  // status the game had seen.
  if (r[5] & 8) {
    close_file(&s_msu.track_file);
    s_msu.missing = 1;
    s_msu.track_latch = latch;
    return true;
  }
  const uint64_t frames = track_frames();
  const uint64_t p = get64(r + 16);
  // Maps the running frame count to a place in the file. With 1,000 frames, a loop at 200 and p =
  // 2,500, the target is 200 + 1,500 % 800 = 900. Without repeat, or with a loop point at or past
  // the end, the target stays at the end and playback stops.
  uint64_t target = frames;
  if (p < frames)
    target = p;
  else if (s_msu.repeat && s_msu.loop_frame < frames)
    target = s_msu.loop_frame + (p - frames) % (frames - s_msu.loop_frame);
  const bool fits = target <= (uint64_t(INT64_MAX) - s_msu.data_offset) / 4;
  s_msu.track_latch = latch;
  if (frames == 0 || !fits || fseeko(s_msu.track_file, off_t(s_msu.data_offset + 4 * target), SEEK_SET) != 0) {
    close_file(&s_msu.track_file);
    s_msu.playing = 0;
    s_msu.missing = 1;
    return false;
  }
  memcpy(&s_mix_phase, r + 24, 8);
  // The unwrapped count is kept, not the target, so the next capture carries on from the same
  // number.
  s_mix_consumed = p;
  s_msu.playing = (r[5] & 2) && target < frames;
  return true;
}

}  // namespace

int msu1_init() {
  // The files must be closed before the state is cleared, or their handles would be lost.
  close_file(&s_msu.track_file);
  close_file(&s_msu.data_file);
  s_msu = Msu1State{};
  s_base_too_long = false;
  reset_mix_position();
  s_msu.volume = 255;

  const char* value = getenv("VARLUNE_MSU1");
  if (!value || !value[0]) return 0;
  // These words, like an unset or empty variable, leave enabled at 0.
  for (const char* word : {"0", "off", "false", "none", "no"})
    if (ci_eq(value, word)) {
      s_msu.off = 1;
      return 0;
    }
  s_msu.enabled = 1;
  bool automatic = false;
  for (const char* word : {"1", "on", "auto", "true"})
    if (ci_eq(value, word)) automatic = true;
  if (automatic) {
    // The base is left open here and comes from the first path given to msu1_set_rom_path.
    s_msu.auto_base = 1;
  } else {
    const size_t length = strlen(value);
    // A value that is neither a .msu file nor a folder serves as the base as it stands.
    set_base(value, length);
    if (!s_base_too_long) {
      if (length >= 5 && strcmp(value + length - 4, ".msu") == 0 && platform_path_is_file(value)) {
        // The named file becomes the data file, and its name without the extension the base:
        // "/x/game.msu" gives tracks such as "/x/game-1.pcm".
        memcpy(s_msu.data_path, value, length + 1);
        s_msu.base_path[length - 4] = 0;
      } else if (platform_path_is_dir(value)) {
        resolve_base_if_dir(value);
      }
    }
  }
  printf("[MSU-1] enabled: base='%s'\n", s_msu.has_base ? s_msu.base_path : "(awaiting ROM path)");
  fflush(stdout);
  return 0;
}

void msu1_set_rom_path(const char* path) {
  // Works only in automatic mode and only once, because has_base then blocks later paths.
  if (!s_msu.enabled || s_msu.off || !s_msu.auto_base || s_msu.has_base || !path || !path[0]) return;
  size_t length = strlen(path);
  const char* slash = strrchr(path, '/');
  const char* backslash = strrchr(path, '\\');
  const char* dot = strrchr(path, '.');
  // The extension goes only if the dot is in the last path component: "/a.b/rom.sfc" gives
  // "/a.b/rom", while "/a.b/rom" stays whole.
  if (dot && (!slash || dot > slash) && (!backslash || dot > backslash)) length = size_t(dot - path);
  set_base(path, length);
}

bool msu1_enabled() { return active(); }

void msu1_set_track_resolver(Msu1TrackResolver fn, void* context) {
  Lock lock;
  // Takes effect at the next track load; a track already open goes on playing.
  s_track_resolver = fn;
  s_track_context = context;
}

uint8_t msu1_read(uint16_t address) {
  Lock lock;
  if (!active()) return 0;
  const unsigned reg = address & 7;
  if (reg == 0)
    return uint8_t(s_msu.data_busy << 7 | s_msu.audio_busy << 6 | s_msu.repeat << 5 | s_msu.playing << 4 |
                   s_msu.missing << 3 | 1);
  if (reg == 1) {
    open_data_file();
    if (!s_msu.data_file) return 0;
    // Each read moves the data file on by one byte, and reads past its end give 0.
    const int c = fgetc(s_msu.data_file);
    return c == EOF ? 0 : uint8_t(c);
  }
  // Registers 2 to 7 spell out the six identification bytes.
  return uint8_t(kMsuId[reg - 2]);
}

void msu1_write(uint16_t address, uint8_t value) {
  Lock lock;
  if (!active()) return;
  switch (address & 7) {
    case 0:
    case 1:
    case 2:
    case 3: {
      const unsigned shift = 8 * (address & 3);
      // Each write replaces one byte of the offset, lowest first, and only the write to register 3
      // moves the file. The other three bytes must therefore be in place before it.
      s_msu.data_seek = (s_msu.data_seek & ~(0xFFu << shift)) | uint32_t(value) << shift;
      if ((address & 7) == 3) {
        open_data_file();
        if (s_msu.data_file) fseeko(s_msu.data_file, off_t(s_msu.data_seek), SEEK_SET);
      }
      break;
    }
    case 4:
      s_msu.track_latch = value;
      break;
    case 5:
      // The high byte triggers the load, so the low byte must be latched first: 2 to register 4,
      // then 1 to register 5, loads track 258.
      load_track(uint16_t(value << 8 | (s_msu.track_latch & 0xFF)));
      break;
    case 6:
      s_msu.volume = value;
      break;
    case 7:
      s_msu.repeat = (value >> 1) & 1;
      // A start without a usable track leaves playing at 0. Stopping touches neither the file
      // position nor the carry, so a later start resumes where it stopped.
      s_msu.playing = (value & 1) && s_msu.track_file && !s_msu.missing;
      break;
  }
}

void msu1_mix(int16_t* out, int32_t n) {
  // Takes no lock itself, so the caller has to keep out register writes and state loads, which may
  // close the track file meanwhile.
  if (n <= 0 || !out || !active() || !s_msu.playing || !s_msu.track_file) return;
  const double rate = RtlAudioOutputRate();
  const double step = rate < 1.0 ? 1.0 : kTrackRate / rate;
  const double phase = s_mix_phase;
  // The last output sample falls on or after frame last, and interpolation also needs the frame
  // behind it, hence last + 2 frames.
  const int64_t last = std::max<int64_t>(0, int64_t(double(n - 1) * step + phase));
  const size_t need = size_t(last) + 2;
  if (need > s_mix_buf_cap) {
    void* grown = realloc(s_mix_buf, need * 4);
    // Without memory the block is left unmixed and the position does not move; the old buffer
    // stays valid.
    if (!grown) return;
    s_mix_buf = static_cast<int16_t*>(grown);
    s_mix_buf_cap = need;
  }

  // Read-ahead frames carried from the last block come first, then the file.
  const size_t carried = std::min<size_t>(size_t(s_mix_carry_count), need);
  memcpy(s_mix_buf, s_mix_carry, carried * 4);
  int16_t extra[kCarryMax][2];  // carried frames that this block does not reach
  const size_t extra_count = size_t(s_mix_carry_count) - carried;
  memcpy(extra, s_mix_carry[carried], extra_count * 4);
  size_t have = carried;
  // Starts true so that the first end of the track may jump. If a jump is followed by no frame, as
  // with a loop point at or past the end, playback stops instead of seeking forever.
  bool yielded_since_jump = true;
  while (have < need) {
    const size_t got = fread(s_mix_buf + 2 * have, 4, need - have, s_msu.track_file);
    have += got;
    if (got) yielded_since_jump = true;
    if (have == need) break;
    // End of the track: back to the loop point while the loop yields samples.
    if (s_msu.repeat && yielded_since_jump &&
        fseeko(s_msu.track_file, off_t(s_msu.data_offset) + off_t(s_msu.loop_frame) * 4, SEEK_SET) == 0) {
      yielded_since_jump = false;
      continue;
    }
    s_msu.playing = 0;
    break;
  }
  if (have < need) memset(s_mix_buf + 2 * have, 0, (need - have) * 4);

  // At volume 0 nothing is added, but the position below still advances, so the track keeps its
  // time.
  if (s_msu.volume > 0) {
    const int32_t volume = s_msu.volume;
    // The last index in the buffer, need - 1; neither neighbour is read beyond it.
    const size_t top = size_t(last) + 1;
    for (int32_t i = 0; i < n; ++i) {
      const double x = double(i) * step + phase;
      const size_t h = size_t(x);
      const double f = x - double(h);
      const int16_t* a = s_mix_buf + 2 * std::min(h, top);
      const int16_t* b = s_mix_buf + 2 * std::min(h + 1, top);
      for (int c = 0; c < 2; ++c) {
        // Linear between neighbours: 1,000 and 2,000 at f = 0.25 give 1,250, and volume 128 turns
        // that into 1,250 * 128 / 255 = 627.
        const int32_t s = int32_t(a[c] + (b[c] - a[c]) * f);
        const int32_t mixed = out[2 * i + c] + s * volume / 255;
        out[2 * i + c] = int16_t(std::clamp(mixed, -32768, 32767));
      }
    }
  }

  const double end = double(n) * step + phase;
  // With step 0.5, five samples and phase 0, four frames are read and the end is 2.5. Two frames
  // are used, two carried, and the phase becomes 0.5.
  const size_t used = std::min(need, size_t(end));
  size_t carry = std::min<size_t>(need - used, kCarryMax);
  memmove(s_mix_carry, s_mix_buf + 2 * used, carry * 4);
  // Frames this block did not reach follow the new carry in order, because the file has already
  // moved past them.
  const size_t more = std::min(extra_count, size_t(kCarryMax) - carry);
  memcpy(s_mix_carry[carry], extra, more * 4);
  s_mix_carry_count = int32_t(carry + more);
  s_mix_phase = end - double(used);
  s_mix_consumed += used;
}

void msu1_capture_playback(uint8_t* record) {
  if (!record) return;
  Lock lock;
  fill_playback(record, s_mix_consumed, s_mix_phase);
}

void msu1_save_state(uint8_t* record) {
  if (!record) return;
  Lock lock;
  memset(record, 0, kMsu1SnapshotBytes);
  memcpy(record, "MSUS", 4);
  record[4] = 1;
  record[5] = uint8_t(s_msu.data_busy << 7 | s_msu.audio_busy << 6);
  record[6] = s_msu.data_file ? 1 : 0;
  put32(record + 8, s_msu.data_seek);
  if (s_msu.data_file) {
    const off_t at = ftello(s_msu.data_file);
    put64(record + 16, at > 0 ? uint64_t(at) : 0);
  }
  // Takes the lock again while it is held here, so this relies on RtlApuLock nesting within a
  // thread.
  msu1_capture_playback(record + 32);
}

bool msu1_playback_state_valid(const uint8_t* r) {
  if (!r || memcmp(r, "MSUP", 4) != 0 || r[4] != 1 || r[5] >= 16 || !all_zero(r + 10, 6)) return false;
  const bool loaded = r[5] & 1, playing = r[5] & 2, missing = r[5] & 8;
  // Playing needs a loaded track that is not missing, and missing needs a track request. Restoring
  // relies on this.
  if (playing && (!loaded || missing)) return false;
  if (missing && !loaded) return false;
  double phase;
  memcpy(&phase, r + 24, 8);
  // NaN, infinity and anything outside 0 to below 1 are refused, since msu1_mix turns the phase
  // into a buffer index.
  return std::isfinite(phase) && phase >= 0.0 && phase < 1.0;
}

bool msu1_state_valid(const uint8_t* r, size_t size) {
  return r && size >= kMsu1SnapshotBytes && memcmp(r, "MSUS", 4) == 0 && r[4] == 1 && (r[5] & 0x3F) == 0 &&
         r[6] <= 1 && r[7] == 0 && all_zero(r + 12, 4) && msu1_playback_state_valid(r + 32);
}

bool msu1_restore_playback(const uint8_t* record) {
  if (!msu1_playback_state_valid(record)) return false;
  Lock lock;
  if (!active()) return false;
  return restore_playback_locked(record);
}

// A track that cannot be placed stays missing, as the game then sees in
// $2000, so the record counts as applied.
bool msu1_load_state(const uint8_t* r, size_t size) {
  if (!msu1_state_valid(r, size)) return false;
  Lock lock;
  if (!active()) return false;
  s_msu.data_busy = r[5] >> 7;
  s_msu.audio_busy = (r[5] >> 6) & 1;
  s_msu.data_seek = get32(r + 8);
  close_file(&s_msu.data_file);
  // Lets the file be opened afresh, either just below or at the next data access.
  s_msu.data_open_tried = 0;
  if (r[6]) {
    open_data_file();
    const uint64_t at = get64(r + 16);
    // A position that cannot be reached closes the file, and as the attempt is spent, data reads
    // then give 0.
    if (s_msu.data_file && (at > uint64_t(INT64_MAX) || fseeko(s_msu.data_file, off_t(at), SEEK_SET) != 0))
      close_file(&s_msu.data_file);
  }
  restore_playback_locked(r + 32);
  return true;
}

bool msu1_seek_playback(uint64_t frame) {
  Lock lock;
  if (!active() || !s_msu.loaded) return false;
  uint8_t record[kMsu1PlaybackBytes];
  // Keeps the current flags and changes only the position, so a playing track plays on from the
  // new frame. A frame past the end wraps into the loop or stops playback, as in a restore.
  fill_playback(record, frame, 0.0);
  return msu1_playback_state_valid(record) && restore_playback_locked(record);
}

void msu1_state_absent() {
  Lock lock;
  if (!active()) return;
  // Forgets the track and its position, but keeps the volume, repeat flag, track latch and data
  // file with its seek offset.
  close_file(&s_msu.track_file);
  s_msu.playing = 0;
  s_msu.missing = 0;
  s_msu.track = 0;
  s_msu.loaded = 0;
  s_msu.audio_busy = 0;
  s_msu.data_busy = 0;
  reset_mix_position();
}
