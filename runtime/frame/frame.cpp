/*
 * Runs the machine one frame at a time and does the host work that goes with it. RtlRunFrame
 * cleans the pad word, runs the game's frame under the watchdog, then records traces, pads the
 * clock to a full field, counts the frame and closes the audio side. RtlReset puts the machine,
 * pacing and audio back to their start. Both rely on a state generation: it moves on at each
 * reset, and the DSP capture compares it to tell when its sample position no longer holds.
 * Speculative frames skip the capture, the audio boundary and the tick hook.
 */
#include "runtime/frame/frame.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/apu/apu.h"
#include "audio/apu/apu_bridge.h"
#include "audio/audio_output.h"
#include "audio/audio_trace.h"
#include "audio/dsp/dsp.h"
#include "audio/audio_lock.h"
#include "platform/clock.h"
#include "ppu/ppu.h"
#include "runtime/bridge/bridge_sched.h"
#include "runtime/machine/beam.h"
#include "runtime/state/guest_call.h"
#include "runtime/machine/joypad.h"
#include "runtime/machine/ppudma.h"
#include "runtime/rtl.h"
#include "runtime/state/saves.h"
#include "runtime/machine/snes.h"
#include "runtime/dispatch/tier2.h"
#include "runtime/service_hooks.h"

static RtlFrameTickHook s_frame_tick_hook = nullptr;
static RtlFrameDumpHook s_frame_dump_hook = nullptr;
static void* s_spc_player = nullptr;
static RtlSpcPlayerReset s_spc_player_reset = nullptr;
static RtlAudioStopHook s_extra_audio_stop = nullptr;

void rtl_set_frame_tick_hook(RtlFrameTickHook tick) { s_frame_tick_hook = tick; }
void rtl_set_frame_dump_hook(RtlFrameDumpHook dump) { s_frame_dump_hook = dump; }
void rtl_set_spc_player(void* player, RtlSpcPlayerReset reset) {
  s_spc_player = player;
  // A null player also drops the callback, so RtlReset needs to test only the callback before it
  // passes the player on.
  s_spc_player_reset = player ? reset : nullptr;
}
void rtl_set_extra_audio_stop_hook(RtlAudioStopHook stop_all) { s_extra_audio_stop = stop_all; }
void rtl_extra_audio_stop_all() {
  if (s_extra_audio_stop) s_extra_audio_stop();
}

static uint64_t s_state_generation = 0;
// One copy per thread: RtlRunFrame sets it on the thread that calls it and nothing here clears it,
// so that thread keeps answering true between frames.
static thread_local uint8_t s_guest_main_thread = 0;

uint64_t RtlStateGeneration() { return s_state_generation; }
void rtl_state_generation_advance() { ++s_state_generation; }
void rtl_state_generation_set(uint64_t generation) { s_state_generation = generation; }
bool rtl_is_guest_thread() { return s_guest_main_thread != 0; }

namespace {

constexpr uint32_t kPadUp = 1u << 4, kPadDown = 1u << 5, kPadLeft = 1u << 6, kPadRight = 1u << 7;

// Opposite directions held together cancel out, as a real pad cannot send them.
uint32_t clean_pad(uint32_t word) {
  // Both bits of a pair must be set: up with down (0x030) becomes 0, while up with left (0x050)
  // passes unchanged.
  if ((word & (kPadUp | kPadDown)) == (kPadUp | kPadDown)) word &= ~(kPadUp | kPadDown);
  if ((word & (kPadLeft | kPadRight)) == (kPadLeft | kPadRight)) word &= ~(kPadLeft | kPadRight);
  return word;
}

// A watchdog trip jumps back here from deep inside the game's frame. This frame
// holds only trivial locals, so the jump skips no destructor of ours.
__attribute__((noinline)) void run_frame_guarded(void (*run_frame)()) {
  WatchdogFrameStart();
  // setjmp gives 0 on the direct call and non-zero when the watchdog jumps back, so an aborted
  // frame is not run again. The function then returns as usual and RtlRunFrame still does its work
  // after the frame.
  if (setjmp(g_watchdog_jmp) == 0) {
    if (run_frame) run_frame();
  }
}

// One JSON line per byte the first time, then one per changed byte.
struct ByteTrace {
  const char* env;
  uint32_t size;
  bool resolved = false;
  FILE* file = nullptr;
  uint8_t* last = nullptr;
  uint32_t frames = 0;

  ByteTrace(const char* e, uint32_t s) : env(e), size(s) {}

  void record(const uint8_t* bytes) {
    if (!resolved) {
      // Set before the lookup, so an unset variable or a file that fails to open is not tried
      // again on the next frame.
      resolved = true;
      const char* path = getenv(env);
      if (!path || !path[0]) return;
      last = static_cast<uint8_t*>(malloc(size));
      file = last ? fopen(path, "a") : nullptr;
      if (!file) {
        free(last);
        last = nullptr;
        return;
      }
    }
    if (!file) return;
    for (uint32_t i = 0; i < size; ++i) {
      if (frames == 0)
        fprintf(file, "{\"f\":%u,\"adr\":\"0x%05x\",\"old\":\"0x00\",\"val\":\"0x%02x\"}\n", frames, i, bytes[i]);
      else if (bytes[i] != last[i])
        fprintf(file, "{\"f\":%u,\"adr\":\"0x%05x\",\"old\":\"0x%02x\",\"val\":\"0x%02x\"}\n", frames, i, last[i],
                bytes[i]);
    }
    // Copied only after the loop, which still needs the previous values for `old`.
    memcpy(last, bytes, size);
    // The flush comes after records 30, 60 and so on, so up to 29 records can wait in the stdio
    // buffer.
    if (++frames % 30 == 0) fflush(file);
  }
};

ByteTrace s_wram_trace("VARLUNE_WRAM_TRACE_FILE", 8192);
ByteTrace s_apuram_trace("VARLUNE_APURAM_TRACE_FILE", 0x10000);
ByteTrace s_dspreg_trace("VARLUNE_DSPREG_TRACE_FILE", 128);

void record_traces() {
  s_wram_trace.record(g_ram);
  Apu* apu = g_snes ? g_snes->apu : nullptr;
  if (apu) s_apuram_trace.record(apu->ram);
  if (apu && apu->dsp) s_dspreg_trace.record(apu->dsp->regs);
}

// Raw S-DSP output capture (VARLUNE_DSPOUT): every sample the frame produced,
// as interleaved signed 16-bit stereo.
struct DspCapture {
  bool resolved = false;
  const char* path = nullptr;
  FILE* file = nullptr;
  bool primed = false;
  uint64_t first = 0;
  uint64_t generation = 0;
} s_dspout;

[[noreturn]] void dspout_fail(const char* message) {
  fputs(message, stderr);
  fflush(stderr);
  exit(1);
}

bool dspout_requested() {
  if (!s_dspout.resolved) {
    s_dspout.resolved = true;
    const char* path = getenv("VARLUNE_DSPOUT");
    if (path && path[0]) s_dspout.path = path;
  }
  return s_dspout.path != nullptr;
}

void dspout_prime() {
  if (!dspout_requested()) return;
  if (!s_dspout.file) {
    s_dspout.file = fopen(s_dspout.path, "wb");
    if (!s_dspout.file) dspout_fail("[dsp_capture] cannot open requested output\n");
  }
  // A new generation means the sample clock may have jumped, so the span restarts at the current
  // clock while the file stays open. This has to happen before the guest runs, or the frame's own
  // samples would be missed.
  if (!s_dspout.primed || s_dspout.generation != s_state_generation) {
    audio_trace_sample_clocks(&s_dspout.first, nullptr);
    s_dspout.generation = s_state_generation;
    s_dspout.primed = true;
  }
}

void dspout_write() {
  if (!dspout_requested() || !g_snes || !g_snes->apu || !g_snes->apu->dsp) return;
  uint64_t total = 0;
  audio_trace_sample_clocks(&total, nullptr);
  // The process ends if the generation changed since priming, the clock is behind `first`, or the
  // span exceeds 65536 samples. Testing total < first before subtracting keeps the unsigned
  // difference from wrapping.
  if (!s_dspout.primed || s_dspout.generation != s_state_generation || total < s_dspout.first ||
      total - s_dspout.first > 65536)
    dspout_fail("[dsp_capture] invalid epoch or overwritten sample span\n");
  int16_t chunk[512 * 2];
  while (s_dspout.first < total) {
    // At most one chunk per pass: 1100 samples go out as 512, 512 and 76.
    uint32_t want = uint32_t(total - s_dspout.first < 512 ? total - s_dspout.first : 512);
    uint64_t oldest = 0, next = 0;
    if (audio_trace_copy_pcm(s_dspout.first, want, chunk, &oldest, &next) != want)
      dspout_fail("[dsp_capture] unavailable or overwritten sample span\n");
    if (fwrite(chunk, sizeof(int16_t) * 2, want, s_dspout.file) != want)
      dspout_fail("[dsp_capture] sample write failed\n");
    s_dspout.first += want;
  }
  if (fflush(s_dspout.file) != 0) dspout_fail("[dsp_capture] sample flush failed\n");
}

void count_fps() {
  static const bool on = getenv("VARLUNE_FPS") != nullptr;
  static int64_t second = -1;
  static int count = 0;
  if (!on) return;
  ++count;
  int64_t now = platform_calendar_seconds();
  if (second < 0) {
    second = now;
  } else if (now != second) {
    // The frame that first sees the new second is already counted, so it belongs to the number
    // printed and the next count starts from 0.
    fprintf(stderr, "[fps] %d fps (frame=%d)\n", count, int(snes_frame_counter));
    count = 0;
    second = now;
  }
}

// Frames of fixed length are padded to a full field so the APU sees real time.
void pad_frame(const SnesGameInfo* info) {
  if (!rtl_apu_master_clock() || !g_snes || g_snes->ppu_beam_enabled) return;
  if (info && info->variable_frame == 1) return;
  if (!g_apu_frame_time_valid) return;
  uint64_t start = g_apu_frame_start_master;
  uint64_t now = g_cpu.master_clock;
  // The first test keeps the unsigned subtraction from wrapping; the second leaves a frame alone
  // that has already used a full field.
  if (now < start || now - start >= kFrameMasterClocks) return;
  uint64_t end = start + kFrameMasterClocks;
  // The CPU clock, the frame end and the machine's clock must all land on the same `end`, or the
  // next frame would start with them apart.
  g_cpu.master_clock = end;
  g_cpu.frame_end_clock = end;
  snes_refresh_exempt();
  snes_rebase_master_clock(g_snes, end);
}

}  // namespace

void RtlApplyMultitapEnv() {
  static bool applied = false;
  if (applied) return;
  // RtlRunFrame calls this on each frame, so the flag is set before any early return; a value that
  // is not understood is reported once.
  applied = true;
  const char* value = getenv("SNES_MULTITAP");
  if (!value || !value[0]) return;
  auto is = [&](const char* a, const char* b) { return !strcmp(value, a) || !strcmp(value, b); };
  bool port1, port2;
  if (!strcmp(value, "off") || !strcmp(value, "none") || !strcmp(value, "0")) {
    port1 = false, port2 = false;
  } else if (is("port1", "1")) {
    port1 = true, port2 = false;
  } else if (is("port2", "2")) {
    port1 = false, port2 = true;
  } else if (is("both", "8")) {
    port1 = true, port2 = true;
  } else {
    fprintf(stderr, "SNES_MULTITAP=%s not understood (expected port1, port2, both, or off) \u2014 ignoring\n",
            value);
    return;
  }
  joypad_set_multitap(0, port1);
  joypad_set_multitap(1, port2);
  fprintf(stderr, "varlune: multitap port1=%d port2=%d (%d seats)\n", int(port1), int(port2),
          joypad_player_count());
}

int RtlRunFrame(uint32_t input) {
  s_guest_main_thread = 1;
  const SnesGameInfo* info = g_rtl_game_info;
  // The hook may change the input through the pointer. If it returns false the frame does not
  // happen: run_frame is not called and the counter stays.
  if (info && info->pre_frame && !info->pre_frame(&input)) return 0;
  if (!g_rtl_speculative_frame) dspout_prime();

  // An input of 0x030001 splits into 0x001 for pad 1 and 0x030 for pad 2, which clean_pad turns
  // into 0.
  uint32_t pad1 = clean_pad(input & 0xFFF);
  uint32_t pad2 = clean_pad((input >> 12) & 0xFFF);
  RtlApplyMultitapEnv();
  joypad_set_pad(0, uint16_t(pad1));
  joypad_set_pad(1, uint16_t(pad2));
  if (g_snes) {
    g_snes->pad1_word = uint16_t(pad1);
    g_snes->pad2_word = uint16_t(pad2);
    joypad_input_updated(g_snes);
  }

  rtl_apu_frame_start(g_cpu.master_clock);
  run_frame_guarded(info ? info->run_frame : nullptr);

  // The hook gets the number before the increment, so the first frame after a reset is frame 0.
  if (s_frame_dump_hook) s_frame_dump_hook(snes_frame_counter, g_ram);
  ppudma_frame_snapshot();
  record_traces();
  // Padding comes before the audio boundary, so that where it applies the boundary finds the clock
  // already at the field's end.
  pad_frame(info);

  ++snes_frame_counter;
  Tier2CoverageTick();
  if (!g_rtl_speculative_frame) rtl_apu_frame_boundary(info && info->variable_frame);
  if (!g_rtl_speculative_frame) dspout_write();
  if (!g_rtl_speculative_frame && s_frame_tick_hook) s_frame_tick_hook();
  count_fps();
  if (info && info->post_frame) info->post_frame();
  return 0;
}

void rtl_reset_host_pacing() {
  snes_frame_counter = 0;
  // The master clock is not set back to 0 here; pacing and refresh start again from its present
  // value.
  rtl_apu_reset_pacing(g_cpu.master_clock);
  rtl_extra_audio_stop_all();
  snes_refresh_state_set(0, g_cpu.master_clock);
}

void RtlReset(int flags) {
  ++s_state_generation;
  rtl_reset_host_pacing();
  if (g_snes) {
    snes_reset(g_snes, true);
    snes_rebase_master_clock(g_snes, g_cpu.master_clock);
    // The bridge's record belongs to the machine: APU time the old machine
    // still owed would otherwise be charged to the new one's APU.
    interp_bridge_rb_state_reset();
  }
  SnesEnterNativeMode();
  if (g_snes) ppu_reset(g_snes->ppu);
  if (!(flags & 1) && g_sram && g_sram_size) memset(g_sram, 0, g_sram_size);
  // Held across both calls, so the audio output and the player are reset as one step for whoever
  // else takes this lock.
  RtlApuLock();
  rtl_audio_output_reset_locked();
  if (s_spc_player_reset) s_spc_player_reset(s_spc_player);
  RtlApuUnlock();
  const SnesGameInfo* info = g_rtl_game_info;
  if (info && info->reset) info->reset();
}

// Bits above 0xFFF are dropped. The joypad module is given any pad number, while the machine's own
// words are set only for pads 0 and 1.
void RtlSetPadState(int pad, uint16_t word) {
  uint16_t clean = uint16_t(clean_pad(word) & 0xFFF);
  joypad_set_pad(unsigned(pad), clean);
  if (!g_snes) return;
  if (pad == 0) g_snes->pad1_word = clean;
  if (pad == 1) g_snes->pad2_word = clean;
}

uint16_t RtlGetPadState(int pad) { return joypad_get_pad(unsigned(pad)); }
void RtlSetPadConnected(int pad, bool connected) { joypad_set_connected(unsigned(pad), connected); }
bool RtlGetPadConnected(int pad) { return joypad_get_connected(unsigned(pad)); }
void RtlSetMultitap(int port, bool on) { joypad_set_multitap(unsigned(port), on); }
bool RtlGetMultitap(int port) { return joypad_get_multitap(unsigned(port)); }
int RtlPlayerCount() { return joypad_player_count(); }

bool rtl_run_resume_pc(uint64_t mark, uint32_t* pc) {
  // Newest first: with mark 10 and a total of 13 it looks at entries 12, 11 and 10. A failed read
  // ends the search, and the last resume pc decides instead.
  for (uint64_t i = interp_bridge_resume_total(); i > mark; --i) {
    ResumeRingEntry entry;
    if (!interp_bridge_resume_get(i - 1, &entry)) break;
    if (entry.kind == kResumeSet) {
      *pc = entry.to;
      return true;
    }
  }
  const uint32_t last = interp_bridge_lle_resume_pc();
  if (last) *pc = last;
  return last != 0;
}
