/*
 * Mixes eight voices into one stereo frame per dsp_cycle call and queues it in a ring that the
 * host drains. dsp_write decodes each register at once into voice and global fields, and dsp_cycle
 * reads those fields rather than the register bytes. For each voice it runs pitch, block decoding,
 * keys, envelope and interpolation in that order, then applies master volume, echo and mute to the
 * sum. dsp_init has to come first because it sets the rate table that dsp_cycle uses. A nonzero
 * clock_mode sends dsp_cycle to the per-clock engine instead. Snapshots copy raw byte ranges of
 * the object, so its field order is part of the saved format.
 */
#include "audio/dsp/dsp.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include "audio/audio_trace.h"
#include "audio/dsp/dsp_shadow.h"
#include "audio/dsp/dsp_tables.h"
#include "runtime/dispatch/execution_mode.h"
#include "runtime/machine/snes.h"

static_assert(std::endian::native == std::endian::little, "S-DSP state is saved in host byte order");

// Snapshot layout of the voice record and the state blocks.
static_assert(offsetof(DspVoice, samples) == 8 && offsetof(DspVoice, decode_addr) == 48 &&
              offsetof(DspVoice, rates) == 58 && offsetof(DspVoice, envelope) == 78 && offsetof(DspVoice, out) == 82 &&
              offsetof(DspVoice, vol_l) == 84 && offsetof(DspVoice, vol_r) == 85 && offsetof(DspVoice, echo_on) == 86);
static_assert(offsetof(Dsp, noise) - offsetof(Dsp, dir) == 8 && offsetof(Dsp, echo_write) - offsetof(Dsp, dir) == 14 &&
              offsetof(Dsp, esa) - offsetof(Dsp, dir) == 18 && offsetof(Dsp, echo_offset) - offsetof(Dsp, dir) == 24 &&
              offsetof(Dsp, fir) - offsetof(Dsp, dir) == 27 && offsetof(Dsp, fir_hist_l) - offsetof(Dsp, dir) == 36);
static_assert(offsetof(Dsp, dir) - offsetof(Dsp, regs) == 128 + 8 * sizeof(DspVoice));
// dsp_reset and dsp_saveload handle this range as kBlock1Bytes raw bytes, so a field added inside
// it has to stop the build rather than shift the saved state.
static_assert(offsetof(Dsp, ring_pad) + 4 - offsetof(Dsp, regs) == 33680);
static_assert(offsetof(Dsp, sample_index) - offsetof(Dsp, brr_copy) == 80);
static_assert(offsetof(Dsp, miss_record) + sizeof(BrrRecord) - offsetof(Dsp, brr_copy) == 128);

namespace {

constexpr size_t kBlock1Bytes = 33680;
constexpr size_t kBlock6Bytes = 128;
// Masking stands in for a modulo only while the frame count is a power of two. The free-running
// cursors can then wrap past 32 bits without a jump in slot order.
constexpr uint32_t kRingMask = kDspRingFrames - 1;
constexpr uint8_t kEndx = 0x7C;

struct DspSettings {
  // Sample position within a block, 0 to 15, at which a pending ENDX bit is raised. A negative
  // value skips the pending step: decode_brr then sets the bit when the voice leaves the end
  // block.
  int endx_at;
  int kon_delay;
  // True takes envelope and noise timing from one countdown shared by all voices; false gives each
  // voice and the noise a counter of their own.
  bool global_counter;
};

// An unset or empty variable, or one with no leading number, gives the fallback. Text after a
// number is ignored, so "4x" gives 4. The clamp keeps the long within int before the cast.
int env_int(const char* name, int fallback) {
  const char* text = getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  long value = strtol(text, &end, 10);
  if (end == text) return fallback;
  return int(std::clamp(value, -65536L, 65536L));
}

// The environment is read once, on the first call; changes made later in the run have no effect.
const DspSettings& settings() {
  static const DspSettings s = [] {
    DspSettings r;
    r.endx_at = env_int("VARLUNE_DSP_ENDX_AT", 4);
    // Held to 0-255 because key_on stores it in one byte per voice.
    r.kon_delay = std::clamp(env_int("VARLUNE_DSP_KON_DELAY", 5), 0, 255);
    const char* gc = getenv("VARLUNE_DSP_GLOBAL_COUNTER");
    r.global_counter = !gc || gc[0] != '0';
    return r;
  }();
  return s;
}

// These totals and record lists belong to the process, not to a Dsp: all objects add to them and
// dsp_reset leaves them alone.
uint64_t s_sample_calls = 0;
const DspRates* s_rates = nullptr;  // the rate table, built by the first dsp_init
bool s_reference = false;  // no mixer shortcuts
uint64_t s_silent_refreshes = 0;
uint64_t s_live_refreshes = 0;
uint64_t s_fallbacks = 0;
BrrRecord s_live_records[kDspMaxRecords];
int s_live_record_count = 0;
BrrRecord s_miss_records[kDspMaxRecords];
int s_miss_record_count = 0;

// The two contiguous snapshot blocks, addressed from the object so that they
// may span several fields.
uint8_t* block1(Dsp* d) { return reinterpret_cast<uint8_t*>(d) + offsetof(Dsp, regs); }
uint8_t* block6(Dsp* d) { return reinterpret_cast<uint8_t*>(d) + offsetof(Dsp, brr_copy); }

inline int clamp16(int v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }

// Every byte address wraps at 16 bits, as on the chip.
inline uint16_t ram16(const uint8_t* ram, uint16_t address) {
  return uint16_t(ram[address] | ram[uint16_t(address + 1)] << 8);
}

inline void read_block(const uint8_t* ram, uint16_t address, uint8_t out[9]) {
  // The last address with nine bytes ahead of it is 0xFFF7. From 0xFFFC, for example, the loop
  // reads four bytes up to 0xFFFF and then five from 0x0000.
  if (address <= 0x10000 - 9) {
    memcpy(out, ram + address, 9);
  } else {
    for (int i = 0; i < 9; ++i) out[i] = ram[uint16_t(address + i)];
  }
}

// Moves voice v on to the block at decode_addr.
void decode_brr(Dsp* d, int v, const DspSettings& cfg) {
  DspVoice& x = d->voice[v];
  // interpolate reads four samples starting at index 0 to 15, so the last three of the old block
  // are kept in front of the sixteen new ones in samples[3] to samples[18].
  x.samples[0] = x.samples[16];
  x.samples[1] = x.samples[17];
  x.samples[2] = x.samples[18];
  // These are still the flags of the block just played. A directory entry is four bytes with the
  // loop address in its second half: dir 0x0200 and srcn 3 read it at 0x020E. Without the loop bit
  // the voice is silenced, yet the block at the loop address is decoded all the same.
  if (x.block_flags & 1) {
    x.decode_addr = ram16(d->ram, uint16_t(d->dir + x.srcn * 4 + 2));
    if (!(x.block_flags & 2)) {
      x.env_state = kDspRelease;
      x.envelope = 0;
    }
    if (cfg.endx_at < 0) d->regs[kEndx] |= uint8_t(1 << v);
  }
  uint8_t* copy = d->brr_copy[v];
  read_block(d->ram, x.decode_addr, copy);
  // From here on brr_copy holds what the voice was decoded from, so dsp_cycle may compare it with
  // RAM.
  d->brr_watch |= uint8_t(1 << v);
  x.block_flags = copy[0] & 3;
  if ((copy[0] & 1) && cfg.endx_at >= 0) d->endx_pending[v] = true;
  dsp_decodeBrrTail(&x, copy, 0);
  // decode_addr now points past the block being played, which is why other code finds that block
  // at decode_addr - 9.
  x.decode_addr = uint16_t(x.decode_addr + 9);
}

void print_record(FILE* file, const BrrRecord& r) {
  char old_hex[19], new_hex[19];
  for (int i = 0; i < 9; ++i) {
    snprintf(old_hex + 2 * i, 3, "%02x", r.old_bytes[i]);
    snprintf(new_hex + 2 * i, 3, "%02x", r.new_bytes[i]);
  }
  fprintf(file,
          "{\"sample_index\":%llu,\"frame\":%d,\"voice\":%u,\"block\":%u,\"groups_read\":%u,\"mode\":%u,"
          "\"envelope\":%u,\"flags_before\":%u,\"flags_after\":%u,\"old_bytes\":\"%s\",\"new_bytes\":\"%s\"}",
          (unsigned long long)r.sample_index, r.frame, unsigned(r.voice), unsigned(r.block), unsigned(r.groups_read),
          unsigned(r.mode), unsigned(r.envelope), unsigned(r.flags_before), unsigned(r.flags_after), old_hex, new_hex);
}

void log_record(const char* what, const BrrRecord& r) {
  fprintf(stderr, "[dsp] %s ", what);
  print_record(stderr, r);
  fputc('\n', stderr);
}

// A game rewrote the block under voice v. The chip reads each 4-sample group
// three groups ahead of playback: groups not read yet are heard with the new
// bytes in this pass.
void refresh_block(Dsp* d, int v, const uint8_t* now, const DspSettings& cfg) {
  DspVoice& x = d->voice[v];
  const int q = int16_t(uint16_t(x.pitch_counter - x.last_pitch));
  const int groups = std::min(std::max(0, (q >> 12) + 12) / 4, 4);
  const bool audible = !(x.env_state == kDspRelease && x.envelope == 0);

  BrrRecord r{};
  r.sample_index = d->sample_index;
  r.frame = int32_t(snes_frame_counter);
  r.block = uint16_t(x.decode_addr - 9);
  r.envelope = x.envelope;
  r.voice = uint8_t(v);
  r.groups_read = uint8_t(groups);
  r.mode = x.env_state;
  r.flags_before = x.block_flags;
  r.flags_after = now[0] & 3;
  memcpy(r.old_bytes, d->brr_copy[v], 9);
  memcpy(r.new_bytes, now, 9);

  // Groups already read keep their old samples and decoding resumes at the first unread one. A
  // voice with all four groups read changes nothing but its copy.
  if (audible && groups < 4) {
    dsp_decodeBrrTail(&x, now, groups * 4);
    const uint8_t before = x.block_flags;
    x.block_flags = now[0] & 3;
    // The end bit changed under the voice, so the pending ENDX is armed or withdrawn to match the
    // new header.
    if (((before ^ x.block_flags) & 1) && cfg.endx_at >= 0) d->endx_pending[v] = x.block_flags & 1;
    ++s_live_refreshes;
    if (!d->output_suppressed && s_live_record_count < kDspMaxRecords) {
      s_live_records[s_live_record_count++] = r;
      log_record("live BRR refresh", r);
    }
  } else if (!audible && !d->output_suppressed) {
    ++s_silent_refreshes;
  }
  // Done in every case, or the same rewrite would be found and handled again on the next sample.
  memcpy(d->brr_copy[v], now, 9);
}

inline int interpolate(const DspVoice& x) {
  // Bits 12-15 of the counter pick the first sample and bits 4-11 the fraction: 0x2340 starts at
  // samples[2] with f = 0x34. The first three products wrap at 16 bits and only the sum with the
  // fourth is clamped, so the order of the terms matters.
  const int f = (x.pitch_counter >> 4) & 0xFF;
  const int16_t* s = x.samples + (x.pitch_counter >> 12);
  int out = (kDspGauss[255 - f] * s[0]) >> 10;
  out += (kDspGauss[511 - f] * s[1]) >> 10;
  out += (kDspGauss[256 + f] * s[2]) >> 10;
  out = int16_t(out);
  out += (kDspGauss[f] * s[3]) >> 10;
  return clamp16(out) >> 1;
}

// The step grows with the level: 2047 loses 8 and becomes 2039, while 1 becomes 0. At 0 the shift
// gives -1, the step is 0 and the level stays there.
inline int exp_decrease(int e) { return e - (((e - 1) >> 8) + 1); }

// True when the voice sits out the rest of this sample (the key-on delay).
bool key_on(Dsp* d, int v, const DspSettings& cfg) {
  DspVoice& x = d->voice[v];
  const uint8_t bit = uint8_t(1 << v);
  x.key_on = false;
  // An end flag left from the old block would make the first decode_brr jump to the loop address
  // instead of the start address read below.
  x.block_flags = 0;
  // brr_copy still holds the previous sound's block, so it must not be compared with RAM until the
  // new one is decoded.
  d->brr_watch &= uint8_t(~bit);
  x.decode_addr = ram16(d->ram, uint16_t(d->dir + x.srcn * 4));
  memset(x.samples, 0, sizeof x.samples);
  x.envelope = 0;
  x.env_state = kDspAttack;
  if (cfg.kon_delay > 0) {
    d->kon_delay[v] = uint8_t(cfg.kon_delay);
    d->regs[kEndx] &= uint8_t(~bit);
    d->endx_pending[v] = false;
    x.out = 0;
    return true;
  }
  // Without a delay the first block plays at once and this sample runs on.
  x.pitch_counter = 0;
  decode_brr(d, v, cfg);
  return false;
}

// True when the block under a voice no longer holds what was decoded from it.
inline bool block_changed(const uint8_t* ram, uint16_t address, const uint8_t copy[9]) {
  if (address <= 0x10000 - 9) {
    // Eight bytes are compared in one load and the ninth on its own; memcpy makes the load valid
    // at any alignment.
    uint64_t now, was;
    memcpy(&now, ram + address, 8);
    memcpy(&was, copy, 8);
    return now != was || ram[address + 8] != copy[8];
  }
  uint8_t now[9];
  read_block(ram, address, now);
  return memcmp(now, copy, 9) != 0;
}

// Every voice released and silent with no block, flag, delay or key to see to
// this sample: each only moves its pitch counter (a modulating neighbour's
// output is 0, so the modulated pitch is the pitch itself).
inline bool voices_quiet(const Dsp* d) {
  uint64_t delay, pending;
  memcpy(&delay, d->kon_delay, sizeof delay);
  memcpy(&pending, d->endx_pending, sizeof pending);
  if (d->brr_watch | delay | pending) return false;
  for (const DspVoice& x : d->voice)
    if (x.envelope | (x.env_state ^ kDspRelease) | (d->even_sample & x.key_on) || x.pitch_counter + x.pitch > 0xFFFF)
      return false;
  return true;
}

inline void step_noise(Dsp* d) {
  // A 15-bit shift register: the XOR of the two lowest bits enters at bit 14, and the shift up and
  // back extends the sign. The reset value -16384 steps to 8192. A value of 0 would stay 0, which
  // is why dsp_reset seeds it.
  const int n = d->noise;
  const int feedback = (n ^ (n >> 1)) & 1;
  d->noise = int16_t(uint16_t((((n >> 1) & 0x3FFF) | feedback << 14) << 1)) >> 1;
}

bool filter_active(const Dsp* d) { return d->voice_filter && d->output_mask != 0xFF && !d->filter_suspended; }

void clear_echo(Dsp* d) {
  d->echo_offset = 0;
  // The length must be at least 1, since dsp_handleEcho loads it into echo_remaining and
  // decrements before testing. With 1 the buffer is a single frame that restarts on every sample.
  d->echo_length = 1;
  d->echo_remaining = 1;
  d->fir_pos = 0;
  memset(d->fir_hist_l, 0, sizeof d->fir_hist_l);
  memset(d->fir_hist_r, 0, sizeof d->fir_hist_r);
}

// The voice filter hears only its voices, with its own echo buffer.
void filter_echo(Dsp* d, int el, int er, int* l, int* r) {
  Dsp* f = d->voice_filter;
  // Register writes reach only the main object, so the echo settings are copied over on each call.
  // Offset, FIR history and RAM stay the filter's own.
  f->esa = d->esa;
  f->echo_length = d->echo_length;
  f->echo_write = d->echo_write;
  f->evol_l = d->evol_l;
  f->evol_r = d->evol_r;
  f->efb = d->efb;
  memcpy(f->fir, d->fir, sizeof f->fir);
  dsp_handleEcho(f, el, er, l, r);
}

// Bytes loaded from a file become valid flags.
void normalize(bool& flag) {
  // Works on the byte because a bool holding anything but 0 or 1 may not be read as a bool.
  unsigned char* byte = reinterpret_cast<unsigned char*>(&flag);
  *byte = *byte != 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Steps of one sample

void dsp_decodeBrrTail(DspVoice* x, const uint8_t* block, int k) {
  const int header = block[0];
  const int shift = header >> 4;
  const int filter = (header >> 2) & 3;
  // The filters need the two samples before the first one decoded. A full block takes them from
  // the end of the last block; a tail takes them from this one, so k = 8 uses samples[10] and
  // samples[9].
  int p1 = k == 0 ? x->prev1 : x->samples[3 + k - 1];
  int p2 = k == 0 ? x->prev2 : x->samples[3 + k - 2];
  for (int i = k; i < 16; ++i) {
    const int byte = block[1 + (i >> 1)];
    // The high half of each byte comes first. The XOR and subtraction extend the sign: 9 becomes
    // -7 and 7 stays 7.
    const int nibble = ((((i & 1) ? byte : byte >> 4) & 15) ^ 8) - 8;
    int s = shift <= 12 ? (nibble << shift) >> 1 : (nibble < 0 ? -2048 : 0);
    switch (filter) {
      case 1: s += p1 + (-p1 >> 4); break;
      case 2: s += 2 * p1 + ((-3 * p1) >> 5) - p2 + (p2 >> 4); break;
      case 3: s += 2 * p1 + ((-13 * p1) >> 6) - p2 + ((3 * p2) >> 4); break;
      default: break;
    }
    // Clamping to 16 bits and then dropping the top bit lets large values wrap: 20000 becomes
    // -12768. The wrapped value is also what the filter sees for the next sample.
    s = int16_t(uint16_t(clamp16(s) << 1)) >> 1;  // kept as 15 bits
    x->samples[3 + i] = int16_t(s);
    p2 = p1;
    p1 = s;
  }
  x->prev1 = int16_t(p1);
  x->prev2 = int16_t(p2);
}

void dsp_decodeBrr(Dsp* dsp, int v) {
  if (dsp && v >= 0 && v < 8) decode_brr(dsp, v, settings());
}

// Performs one envelope step within 0-2047; dsp_cycle decides on which samples a step is due. A
// direct GAIN value is not handled here, as dsp_cycle writes that one itself.
void dsp_handleGain(DspVoice* voice) {
  DspVoice& x = *voice;
  int e = x.envelope;
  if (x.env_state == kDspRelease) {
    x.envelope = uint16_t(std::max(e - 8, 0));
    return;
  }
  bool floored = false;  // the step left 0-2,047 at the bottom
  if (x.use_gain) {
    switch (x.gain_mode & 3) {
      case 0:
        floored = e < 32;
        e = std::max(e - 32, 0);
        break;
      case 1: e = exp_decrease(e); break;
      case 2: e = std::min(e + 32, 2047); break;
      // The bent rise: steps of 32 below 1536, then steps of 8.
      default: e = std::min(e + (e < 1536 ? 32 : 8), 2047); break;
    }
  } else if (x.env_state == kDspAttack) {
    // A period of 1 climbs by 1024, so an attack from 0 reaches 1024 and then the cap of 2047 in
    // two steps.
    e = std::min(e + (x.rates[0] == 1 ? 1024 : 32), 2047);
  } else {
    e = exp_decrease(e);
  }
  // A GAIN step clamped at either end ends the attack as an ADSR one does.
  if (x.env_state == kDspAttack && (e >= 2016 || floored))
    x.env_state = kDspDecay;
  else if (x.env_state == kDspDecay && e < x.sustain_bound)
    x.env_state = kDspSustain;
  x.envelope = uint16_t(e);
}

// Reads the oldest frame of the echo buffer, filters it, adds it to the main output and writes the
// new frame over the same address. The read has to come before the write: that is what delays the
// sound by one pass of the buffer.
void dsp_handleEcho(Dsp* d, int el, int er, int* main_l, int* main_r) {
  uint8_t* ram = d->ram;
  const uint16_t a = uint16_t(d->esa + d->echo_offset * 4);
  const int pos = d->fir_pos & 7;
  d->fir_hist_l[pos] = int16_t(ram16(ram, a)) >> 1;
  d->fir_hist_r[pos] = int16_t(ram16(ram, uint16_t(a + 2))) >> 1;

  int eo_l = 0, eo_r = 0;
  uint64_t taps;
  memcpy(&taps, d->fir, sizeof taps);
  if (taps || s_reference) {  // all-zero taps give a zero echo
    for (int i = 0; i < 7; ++i) {
      // The slot after pos is the oldest of the eight, so tap 0 meets the oldest sample and tap 7
      // the newest.
      const int h = (pos + 1 + i) & 7;
      eo_l += (d->fir_hist_l[h] * d->fir[i]) >> 6;
      eo_r += (d->fir_hist_r[h] * d->fir[i]) >> 6;
    }
    // The sum of the first seven taps wraps at 16 bits; only adding the last one is clamped.
    eo_l = clamp16(int16_t(eo_l) + ((d->fir_hist_l[pos] * d->fir[7]) >> 6)) & ~1;
    eo_r = clamp16(int16_t(eo_r) + ((d->fir_hist_r[pos] * d->fir[7]) >> 6)) & ~1;
  }

  *main_l = clamp16(*main_l + ((eo_l * d->evol_l) >> 7));
  *main_r = clamp16(*main_r + ((eo_r * d->evol_r) >> 7));

  if (d->echo_write) {
    const int wl = clamp16(el + ((eo_l * d->efb) >> 7));
    const int wr = clamp16(er + ((eo_r * d->efb) >> 7));
    ram[a] = uint8_t(wl & 0xFE);
    ram[uint16_t(a + 1)] = uint8_t(wl >> 8);
    ram[uint16_t(a + 2)] = uint8_t(wr & 0xFE);
    ram[uint16_t(a + 3)] = uint8_t(wr >> 8);
  }

  d->fir_pos = uint8_t((pos + 1) & 7);
  // The chip takes EDL on the first frame of each pass, after that frame.
  if (d->echo_offset == 0) d->echo_remaining = d->echo_length;
  ++d->echo_offset;
  // With a length of 512 the offset runs from 0 to 511, which covers 2048 bytes. A length written
  // in mid-pass waits until the current pass has ended.
  if (--d->echo_remaining == 0) d->echo_offset = 0;
}

// ---------------------------------------------------------------------------
// Life cycle and registers

int dsp_perClock() {
  const char* value = getenv("VARLUNE_DSP_PER_CLOCK");
  // Any non-empty value ends the process with status 2, even "0".
  if (value && value[0]) {
    fputs("[dsp] VARLUNE_DSP_PER_CLOCK is retired; select the named hle or lle build\n", stderr);
    fflush(stderr);
    exit(2);
  }
  return 0;
}

// Returns null if the object can't be allocated. apu_ram is borrowed: dsp_free does not release
// it. The echo length and noise seed get their start values in dsp_reset, not here.
Dsp* dsp_init(uint8_t* apu_ram) {
  Dsp* dsp = new (std::nothrow) Dsp{};
  if (!dsp) return nullptr;
  dsp->ram = apu_ram;
  dsp->output_mask = 0xFF;
  dsp->shadow = dsp_shadow_create();
  s_rates = &dsp_rates();
  return dsp;
}

void dsp_free(Dsp* dsp) {
  if (!dsp) return;
  dsp_shadow_free(dsp->shadow);
  // The filter's RAM was allocated by dsp_set_output_voices, unlike the main object's, so it is
  // deleted here along with the filter.
  if (dsp->voice_filter) {
    delete[] dsp->voice_filter->ram;
    delete dsp->voice_filter;
  }
  delete dsp;
}

void dsp_reset(Dsp* d) {
  if (!d) return;
  d->output_suppressed = false;
  d->fallback_committed = false;
  d->pending_miss = BrrRecord{};
  d->pending_miss_frame = 0;
  if (Dsp* f = d->voice_filter) {
    clear_echo(f);
    memset(f->ram, 0, 0x10000);
  }
  memset(d->kon_delay, 0, sizeof d->kon_delay);
  d->global_counter = 0;
  memset(d->endx_pending, 0, sizeof d->endx_pending);
  dsp_clockReset(d);
  // The index lies inside block 6, so it is saved around the clearing.
  const uint64_t samples = d->sample_index;  // counts since creation
  memset(block6(d), 0, kBlock6Bytes);
  d->sample_index = samples;

  // Block 1: everything from the register file to the ring cursors.
  memset(block1(d), 0, kBlock1Bytes);
  // The start values from here on have to follow the memset, which covers these fields. Output
  // stays muted and the voices are held in release until a write to register 0x6C clears both
  // flags.
  d->regs[kEndx] = 0xFF;
  d->mute = true;
  d->reset = true;
  d->noise = int16_t(0xC000);
  clear_echo(d);
}

// Reads ignore bit 7, so 0xFC returns register 0x7C, while dsp_write drops addresses from 0x80 up.
uint8_t dsp_read(const Dsp* d, uint8_t reg) { return d ? d->regs[reg & 0x7F] : 0; }

void dsp_write(Dsp* d, uint8_t reg, uint8_t value) {
  if (!d || reg >= 0x80) return;
  audio_trace_on_reg_write(reg, value);
  d->regs[reg] = value;
  // The high digit picks the voice for low digits 0 to 7, the FIR tap for 0xF and the global
  // register for 0xC and 0xD.
  const int v = reg >> 4;
  DspVoice& x = d->voice[v];
  switch (reg & 0xF) {
    case 0x0: x.vol_l = int8_t(value); break;
    case 0x1: x.vol_r = int8_t(value); break;
    case 0x2: x.pitch = uint16_t((x.pitch & 0x3F00) | value); break;
    case 0x3: x.pitch = uint16_t((x.pitch & 0xFF) | (value & 0x3F) << 8); break;
    case 0x4: x.srcn = value; break;
    case 0x5:
      x.rates[0] = kDspRatePeriods[(value & 15) * 2 + 1];
      x.rates[1] = kDspRatePeriods[((value >> 4) & 7) * 2 + 16];
      x.use_gain = !(value & 0x80);
      break;
    case 0x6:
      x.rates[2] = kDspRatePeriods[value & 31];
      // The level at which decay gives way to sustain: 0x40 gives (2 + 1) * 256 = 768. The top
      // setting gives 2048, above any envelope, so the first decay step already ends in sustain.
      x.sustain_bound = uint16_t(((value >> 5) + 1) * 256);
      break;
    case 0x7:
      if (value & 0x80) {
        x.gain_mode = (value >> 5) & 3;
        x.rates[3] = kDspRatePeriods[value & 31];
        x.direct_gain = false;
      } else {
        x.direct_gain = true;
        x.direct_value = uint16_t(value * 16);
      }
      break;
    case 0xF: d->fir[v] = int8_t(value); break;
    case 0xC:
      switch (v) {
        case 0: d->mvol_l = int8_t(value); break;
        case 1: d->mvol_r = int8_t(value); break;
        case 2: d->evol_l = int8_t(value); break;
        case 3: d->evol_r = int8_t(value); break;
        case 4:
          // The flags wait for the next even sample in dsp_cycle. A second write before that
          // replaces all eight.
          for (int i = 0; i < 8; ++i) d->voice[i].key_on = (value >> i) & 1;
          break;
        case 5:
          for (int i = 0; i < 8; ++i) d->voice[i].key_off = (value >> i) & 1;
          break;
        case 6:
          d->reset = value & 0x80;
          d->mute = value & 0x40;
          d->echo_write = !(value & 0x20);
          d->noise_rate = kDspRatePeriods[value & 31];
          break;
        // Only row 7 gets here. Whatever value was written, all ENDX bits are cleared, undoing the
        // store made above.
        default: d->regs[kEndx] = 0; break;
      }
      break;
    case 0xD:
      switch (v) {
        case 0: d->efb = int8_t(value); break;
        case 2:
          for (int i = 0; i < 8; ++i) d->voice[i].pmon = (value >> i) & 1;
          break;
        case 3:
          for (int i = 0; i < 8; ++i) d->voice[i].noise_on = (value >> i) & 1;
          break;
        case 4:
          for (int i = 0; i < 8; ++i) d->voice[i].echo_on = (value >> i) & 1;
          break;
        case 5: d->dir = uint16_t(value << 8); break;
        case 6: d->esa = uint16_t(value << 8); break;
        // Counted in frames: 15 gives 7680 frames, or 30720 bytes, and 0 gives the single-frame
        // buffer.
        case 7: d->echo_length = (value & 15) ? uint16_t((value & 15) * 512) : 1; break;
        default: break;
      }
      break;
    default: break;
  }
  if (d->clock_mode > 0) dsp_clockWrite(d, reg, value);
}

bool dsp_usesClock(const Dsp* dsp) {
  // The initializer runs once, on the first call, and does so even for a null object.
  static const bool announced = [] {
    dsp_perClock();
    fprintf(stderr, "[dsp] provider=%s\n", "native-sample-mixer");
    return true;
  }();
  (void)announced;
  return dsp && dsp->clock_mode > 0;
}

void dsp_use_reference(bool on) { s_reference = on; }

void dsp_cycle(Dsp* d) {
  if (!d) return;
  if (d->clock_mode != 0) {
    if (d->clock_mode < 0) {
      // Handover: from here on the APU clocks the engine once per SPC cycle,
      // and this call stands for the clock of the cycle it runs in.
      dsp_clockImportNative(d);
      // The sign marks a requested handover and the positive value an active one. -128 is treated
      // apart because 128 doesn't fit in int8_t.
      d->clock_mode = int8_t(d->clock_mode == -128 ? 127 : -d->clock_mode);
      dsp_clock(d);
      return;
    }
    dsp_commitFallback(d);
    for (int i = 0; i < 32; ++i) dsp_clock(d);
    return;
  }
  const DspSettings& cfg = settings();
  const DspRates& rates = *s_rates;

  // A native sample that is heard re-arms dsp_commitFallback, so a later switch to the engine is
  // counted again.
  if (!d->output_suppressed) d->fallback_committed = false;
  ++d->sample_index;
  ++s_sample_calls;
  int32_t counter = d->global_counter;
  // Counts down and wraps to the highest state. The range test also keeps a value loaded from a
  // snapshot from indexing outside the table.
  counter = (counter <= 0 || counter > kDspCounterStates) ? kDspCounterStates - 1 : counter - 1;
  d->global_counter = counter;
  const uint32_t due = cfg.global_counter ? rates.due[counter] : 0;

  const bool filtered = filter_active(d);
  const uint8_t keep = d->output_mask;
  int main_l = 0, main_r = 0, echo_l = 0, echo_r = 0;
  int fmain_l = 0, fmain_r = 0, fecho_l = 0, fecho_r = 0;

  // Only the voice loop is skipped. Echo, noise and output still run, since an echo tail can sound
  // after every voice has gone silent.
  const bool quiet = !s_reference && voices_quiet(d);
  if (quiet) {
    for (int v = 0; v < 8; ++v) {
      DspVoice& x = d->voice[v];
      x.last_pitch = x.pitch;
      x.pitch_counter = uint16_t(x.pitch_counter + x.pitch);
      d->regs[v << 4 | 8] = 0;
      d->regs[v << 4 | 9] = 0;
      x.out = 0;
    }
  }
  for (int v = 0; v < 8 && !quiet; ++v) {
    DspVoice& x = d->voice[v];
    const uint8_t bit = uint8_t(1 << v);

    if (d->kon_delay[v] > 0) {
      x.out = 0;
      x.envelope = 0;
      x.last_pitch = 0;
      // With the default delay of 5, samples 1 to 5 after the key-on count down, the fifth decodes
      // the first block, and the voice is first heard from on sample 6.
      if (--d->kon_delay[v] == 0) {
        x.pitch_counter = 0;
        decode_brr(d, v, cfg);
      }
      continue;
    }

    int p = x.pitch;
    if (v > 0 && x.pmon) {
      // Voice v - 1 has already run, so this uses its output of the same sample. An output of 8192
      // gives (512 + 1024) / 1024, raising a pitch of 0x1000 to 0x1800. Results above 14 bits
      // become 0x3FFF.
      const int t = ((d->voice[v - 1].out >> 4) + 1024) * p;
      p = (t & 0x3000000) ? 0x3FFF : t >> 10;
    }

    // A released, silent voice with no block, flag or key to see to this
    // sample only moves its pitch counter: the steps below would leave the
    // rest as it is.
    if (!s_reference && x.envelope == 0 && x.env_state == kDspRelease && !(d->brr_watch & bit) && !d->endx_pending[v] &&
        !(d->even_sample && x.key_on) && x.pitch_counter + p <= 0xFFFF) {
      x.last_pitch = uint16_t(p);
      x.pitch_counter = uint16_t(x.pitch_counter + p);
      d->regs[v << 4 | 8] = 0;
      d->regs[v << 4 | 9] = 0;
      x.out = 0;
      continue;
    }

    if ((d->brr_watch & bit) && block_changed(d->ram, uint16_t(x.decode_addr - 9), d->brr_copy[v])) {
      uint8_t now[9];
      read_block(d->ram, uint16_t(x.decode_addr - 9), now);
      refresh_block(d, v, now, cfg);
    }

    // Replaced only now because refresh_block above needs the step of the sample before.
    x.last_pitch = uint16_t(p);
    // The 16-bit counter spans the 16 samples of a block, so a carry out of it means the next
    // block is due. A pitch of 0x1000 gets there every 16 output samples.
    if (x.pitch_counter + p > 0xFFFF) decode_brr(d, v, cfg);
    x.pitch_counter = uint16_t(x.pitch_counter + p);

    if (d->endx_pending[v] && (x.pitch_counter >> 12) >= cfg.endx_at) {
      d->endx_pending[v] = false;
      d->regs[kEndx] |= bit;
    }

    if (d->even_sample) {
      if (x.key_off) {
        x.env_state = kDspRelease;
      } else if (x.key_on && key_on(d, v, cfg)) {
        continue;
      }
    }
    if (d->reset) {
      x.env_state = kDspRelease;
      x.envelope = 0;
    }

    const bool release = x.env_state == kDspRelease;
    const bool direct = x.use_gain && x.direct_gain;
    // Attack, decay and sustain use periods 0 to 2, and GAIN uses period 3. A period of 0 means
    // that no step comes due.
    const uint16_t r = (release || direct) ? 0 : x.use_gain ? x.rates[3] : x.rates[std::min<int>(x.env_state, 2)];
    bool step;
    if (cfg.global_counter) {
      step = release || (r != 0 && rates.fires(due, r));
    } else {
      step = release;
      if (!release && r != 0) {
        ++x.rate_counter;
        if (r - 1 < x.rate_counter) {
          step = true;
          x.rate_counter = 0;
        }
      }
    }
    if (release)
      x.envelope = uint16_t(std::max(x.envelope - 8, 0));  // the release step, without the call
    else if (step)
      dsp_handleGain(&x);
    if (direct && !release) x.envelope = x.direct_value;
    if (x.envelope == 0) {
      // Silent: a zero level, and adding zeros leaves every mix as it was.
      d->regs[v << 4 | 8] = 0;
      d->regs[v << 4 | 9] = 0;
      x.out = 0;
      continue;
    }

    const int s = x.noise_on ? d->noise : interpolate(x);
    const int level = s * x.envelope;
    // The two readable levels: the top 7 bits of the envelope and the top 8 of the output. A
    // sample of 16000 at envelope 2047 gives 127 and 124, with x.out at 15992.
    d->regs[v << 4 | 8] = uint8_t(x.envelope >> 4);
    d->regs[v << 4 | 9] = uint8_t(level >> 18);
    x.out = int16_t(level >> 11);

    const int l = (x.out * x.vol_l) >> 6;
    const int rr = (x.out * x.vol_r) >> 6;
    // Clamped after each voice rather than once at the end, so the voice order can affect a loud
    // mix.
    main_l = clamp16(main_l + l);
    main_r = clamp16(main_r + rr);
    if (x.echo_on) {
      echo_l = clamp16(echo_l + l);
      echo_r = clamp16(echo_r + rr);
    }
    if (filtered && (keep & bit)) {
      fmain_l = clamp16(fmain_l + l);
      fmain_r = clamp16(fmain_r + rr);
      if (x.echo_on) {
        fecho_l = clamp16(fecho_l + l);
        fecho_r = clamp16(fecho_r + rr);
      }
    }
  }

  int out_l = clamp16((main_l * d->mvol_l) >> 7);
  int out_r = clamp16((main_r * d->mvol_r) >> 7);
  if (d->shadow) dsp_shadow_process(d->shadow, d, out_l, out_r, &out_l, &out_r);
  // Runs even when the filtered mix replaces its output below, because it writes the echo into the
  // APU RAM that the game shares.
  dsp_handleEcho(d, echo_l, echo_r, &out_l, &out_r);
  if (filtered) {
    out_l = clamp16((fmain_l * d->mvol_l) >> 7);
    out_r = clamp16((fmain_r * d->mvol_r) >> 7);
    filter_echo(d, fecho_l, fecho_r, &out_l, &out_r);
  }
  // Muting comes after the echo step, so the echo buffer keeps moving while nothing is heard.
  if (d->mute) out_l = out_r = 0;

  if (cfg.global_counter) {
    // The noise moves after the voices, so all of them hear the same value within a sample.
    if (d->noise_rate != 0 && rates.fires(due, d->noise_rate)) step_noise(d);
  } else if (d->noise_rate != 0) {
    ++d->noise_counter;
    if (d->noise_rate - 1 < d->noise_counter) {
      step_noise(d);
      d->noise_counter = 0;
    }
  }

  dsp_output_frame(d, out_l, out_r);
  d->even_sample = !d->even_sample;
}

void dsp_output_frame(Dsp* d, int l, int r) {
  if (d->output_suppressed) return;
  uint32_t fill = d->ring_write - d->ring_read;
  // When the ring is full the new frame is dropped and the queued ones are kept. The trace is
  // still told of it.
  const bool dropped = fill >= kDspRingFrames;
  if (!dropped) {
    int16_t* frame = d->ring[d->ring_write & kRingMask];
    frame[0] = int16_t(l);
    frame[1] = int16_t(r);
    ++d->ring_write;
    ++fill;
  }
  audio_trace_on_sample(int16_t(l), int16_t(r), dropped, fill);
}

void dsp_commitFallback(Dsp* d) {
  if (!d || d->clock_mode <= 0 || d->output_suppressed || d->fallback_committed) return;
  d->fallback_committed = true;
  ++s_fallbacks;
  varlune_execution_note_fallback("dsp.native_coverage_miss");
  BrrRecord r = d->miss_record;
  // The frame number is known only if the miss is the one noted as pending; otherwise -1 is
  // reported.
  r.frame = memcmp(&d->pending_miss, &d->miss_record, sizeof r) == 0 ? d->pending_miss_frame : -1;
  if (s_miss_record_count < kDspMaxRecords) s_miss_records[s_miss_record_count++] = r;
  log_record("coverage miss", r);
}

// ---------------------------------------------------------------------------
// Output ring

uint32_t dsp_available(const Dsp* d) { return d ? d->ring_write - d->ring_read : 0; }

// Looks k frames past the read cursor without consuming. If no such frame is queued, both outputs
// are set to 0 and the result is false.
bool dsp_peek(const Dsp* d, uint32_t k, int16_t* l, int16_t* r) {
  int16_t fl = 0, fr = 0;
  const bool queued = d && k < d->ring_write - d->ring_read;
  if (queued) {
    const int16_t* frame = d->ring[(d->ring_read + k) & kRingMask];
    fl = frame[0];
    fr = frame[1];
  }
  if (l) *l = fl;
  if (r) *r = fr;
  return queued;
}

uint32_t dsp_advance(Dsp* d, uint32_t n) {
  if (!d) return 0;
  const uint32_t fill = d->ring_write - d->ring_read;
  if (n > fill) n = fill;
  const uint32_t read = d->ring_read;
  d->ring_read += n;
  audio_trace_on_consume(read, n, fill - n);
  return n;
}

// Copies up to n interleaved stereo frames, so out needs room for 2 * n values, and consumes them
// through dsp_advance. Returns the number of frames copied.
uint32_t dsp_getSamples(Dsp* d, int16_t* out, uint32_t n) {
  if (!d || !out) return 0;
  const uint32_t fill = d->ring_write - d->ring_read;
  if (n > fill) n = fill;
  for (uint32_t i = 0; i < n; ++i) {
    const int16_t* frame = d->ring[(d->ring_read + i) & kRingMask];
    out[2 * i] = frame[0];
    out[2 * i + 1] = frame[1];
  }
  return dsp_advance(d, n);
}

uint32_t dsp_trimSamples(Dsp* d, uint32_t keep) {
  if (!d) return 0;
  const uint32_t fill = d->ring_write - d->ring_read;
  if (fill <= keep) return 0;
  // The oldest frames go: with 3000 queued and keep at 1000, the read cursor moves on by 2000.
  // Unlike dsp_advance, this reports nothing to the trace.
  d->ring_read = d->ring_write - keep;
  return fill - keep;
}

uint32_t dsp_output_ring_write(const Dsp* d) { return d ? d->ring_write : 0; }

void dsp_output_ring_set_write(Dsp* d, uint32_t cursor) {
  if (!d) return;
  // A cursor behind the read position would make the fill wrap to a huge number, so it is raised
  // to the read cursor and the ring becomes empty. The signed difference stays right when the
  // cursors wrap.
  d->ring_write = int32_t(cursor - d->ring_read) < 0 ? d->ring_read : cursor;
}

void dsp_set_output_suppressed(Dsp* d, bool suppressed) {
  if (d) d->output_suppressed = suppressed;
}

void dsp_output_ring_save(const Dsp* d, uint8_t* record) {
  if (!d || !record) return;
  memcpy(record, d->ring, sizeof d->ring);
  memcpy(record + 32768, &d->ring_write, 4);
  memcpy(record + 32772, &d->ring_read, 4);
}

void dsp_output_ring_restore(Dsp* d, const uint8_t* record) {
  if (!d || !record) return;
  memcpy(d->ring, record, sizeof d->ring);
  memcpy(&d->ring_write, record + 32768, 4);
  memcpy(&d->ring_read, record + 32772, 4);
}

// ---------------------------------------------------------------------------
// Snapshot, voice filter, counters and report

void dsp_saveload(Dsp* d, RtlStateStream* stream) {
  if (!d || !stream) return;
  // The same calls serve saving and loading, so their order and sizes are the saved format. Only a
  // load goes on to repair the flags.
  rtl_sl(stream, block1(d), kBlock1Bytes);
  rtl_sl(stream, d->kon_delay, sizeof d->kon_delay);
  rtl_sl(stream, &d->global_counter, sizeof d->global_counter);
  rtl_sl(stream, d->endx_pending, sizeof d->endx_pending);
  rtl_sl(stream, &d->clock_state, kDspClockStateBytes);
  rtl_sl(stream, block6(d), kBlock6Bytes);
  if (rtl_stream_saving(stream)) return;
  for (DspVoice& x : d->voice) {
    normalize(x.pmon);
    normalize(x.noise_on);
    normalize(x.use_gain);
    normalize(x.direct_gain);
    normalize(x.key_on);
    normalize(x.key_off);
    normalize(x.echo_on);
  }
  for (bool& pending : d->endx_pending) normalize(pending);
  normalize(d->even_sample);
  normalize(d->mute);
  normalize(d->reset);
  normalize(d->echo_write);
  dsp_clockSanitize(&d->clock_state);
}

void dsp_set_output_voices(Dsp* d, uint8_t mask) {
  if (!d) return;
  // Without a filter the mask is still 0xFF, so there is nothing to change. The filter and its 64
  // KiB of RAM are made on the first narrower mask, and a failed allocation leaves the old mask in
  // force.
  if (mask == 0xFF && !d->voice_filter) return;
  if (!d->voice_filter) {
    Dsp* f = new (std::nothrow) Dsp{};
    uint8_t* ram = f ? new (std::nothrow) uint8_t[0x10000]() : nullptr;
    if (!ram) {
      delete f;
      return;
    }
    f->ram = ram;
    clear_echo(f);
    d->voice_filter = f;
  }
  d->output_mask = mask;
}

void dsp_suspend_output_filter(Dsp* d, bool suspended) {
  if (d) d->filter_suspended = suspended;
}

uint64_t dsp_silentRefreshes() { return s_silent_refreshes; }
uint64_t dsp_liveRefreshes() { return s_live_refreshes; }

// Prints one line of JSON, with the record arrays added one element at a time. The same counter
// fills both the transitions and the fallback field.
void dsp_reportServices(FILE* file, uint64_t reference_clocks) {
  if (!file) return;
  using ull = unsigned long long;
  fprintf(file,
          "{\"varlune_audio_services\":{\"provider\":\"%s\",\"sample_calls\":%llu,\"reference_clocks\":%llu,"
          "\"transitions\":%llu,\"fallbacks\":{\"native_coverage_miss\":%llu},\"silent_brr_refreshes\":%llu,"
          "\"live_brr_refreshes\":%llu,\"live_brr_records\":[",
          "native-sample-mixer", ull(s_sample_calls), ull(reference_clocks), ull(s_fallbacks), ull(s_fallbacks),
          ull(s_silent_refreshes), ull(s_live_refreshes));
  for (int i = 0; i < s_live_record_count; ++i) {
    if (i) fputc(',', file);
    print_record(file, s_live_records[i]);
  }
  fputs("],\"miss_records\":[", file);
  for (int i = 0; i < s_miss_record_count; ++i) {
    if (i) fputc(',', file);
    print_record(file, s_miss_records[i]);
  }
  fputs("]}}\n", file);
}
