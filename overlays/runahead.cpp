/*
 * Shows a picture from a few frames ahead by running them speculatively and then taking the
 * machine back. Each call runs the real frame, saves the machine, repeats the same input for the
 * configured number of frames, hands over the last picture and loads the save. Values such as the
 * frame counter and audio cursor are noted before speculation and put back by hand. Failures that
 * would recur switch the feature off through the shared frame count.
 */
#include "overlays/runahead.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "audio/audio_output.h"
#include "ppu/ppu.h"
#include "runtime/frame/frame.h"
#include "runtime/machine/snes.h"
#include "runtime/rtl.h"
#include "runtime/service_hooks.h"
#include "runtime/state/rollback.h"

namespace {

constexpr int kRefusalLimit = 120;

struct RunAhead {
  int frames;
  int supported = 1;
  SnesRunAheadCapture capture;
  void* context;
  uint8_t* buffer;
  size_t capacity;
  int warned;
  // Frames in a row on which the game reported no rollback bound; any other answer sets it back to
  // 0.
  int refusals;
} s;

void print_frames() { fprintf(stderr, "[runahead] %d frame(s)%s\n", s.frames, s.frames > 0 ? "" : " (off)"); }

void warn_once(const char* line) {
  if (s.warned) return;
  s.warned = 1;
  fputs(line, stderr);
}

// The buffer only grows and is reused between frames; on failure the old one stays valid.
bool reserve(uint64_t bound) {
  if (bound <= s.capacity) return true;
  if (bound > SIZE_MAX) return false;
  auto* grown = static_cast<uint8_t*>(realloc(s.buffer, size_t(bound)));
  if (!grown) return false;
  s.buffer = grown;
  s.capacity = size_t(bound);
  fprintf(stderr, "[runahead] snapshot buffer is %zu bytes\n", s.capacity);
  return true;
}

// The machine learns of every change: it stops pacing the APU while run-ahead is on.
void set_frames(int frames) {
  s.frames = frames;
  rtl_set_runahead_configured(frames > 0);
}

}  // namespace

// Withdrawing support sets the count to 0; restoring it does not bring the earlier count back.
void snes_runahead_set_supported(int supported) {
  s.supported = supported != 0;
  if (!s.supported && s.frames > 0) {
    set_frames(0);
    print_frames();
  }
}

void snes_runahead_set_frames(int n) {
  int value = n <= 0 ? 0 : n > kRunAheadMaxFrames ? kRunAheadMaxFrames : n;
  if (!s.supported) value = 0;
  if (value == s.frames) return;
  set_frames(value);
  print_frames();
}

int snes_runahead_frames() { return s.frames; }

void snes_runahead_set_capture(SnesRunAheadCapture capture, void* context) {
  s.capture = capture;
  s.context = context;
}

void snes_runahead_configure() {
  const char* text = getenv("VARLUNE_RUNAHEAD");
  if (!text || !*text) return;
  errno = 0;
  long long value = strtoll(text, nullptr, 10);
  // Text that is not a number parses as 0, so it turns run-ahead off, while an unset variable
  // leaves the count alone.
  if (value < 1) value = 0;
  snes_runahead_set_frames(value > INT_MAX ? INT_MAX : int(value));
}

int snes_runahead_active() { return s.frames > 0 && g_snes ? 1 : 0; }

void snes_runahead_shutdown() {
  free(s.buffer);
  s.buffer = nullptr;
  s.capacity = 0;
}

// Returns 0 only when no frame has been run here; every exit after the real frame returns 1, even
// if speculation was given up.
int snes_runahead_run_frame(uint32_t input) {
  Snes* snes = g_snes;
  if (s.frames <= 0 || !snes) return 0;
  if (!s.capture) {
    warn_once("[runahead] host provided no frame capture; disabling run-ahead\n");
    set_frames(0);
    return 0;
  }
  RtlRunFrame(input);
  const SnesGameInfo* game = g_rtl_game_info;
  if (game && game->rollback_bound && game->rollback_bound() == 0) {
    if (++s.refusals >= kRefusalLimit) {
      fputs("[runahead] this build cannot rewind the game's execution position; disabling run-ahead\n", stderr);
      set_frames(0);
      s.refusals = 0;
    }
    s.capture(s.context, 1);
    return 1;
  }
  s.refusals = 0;
  const uint64_t bound = RtlRollbackSnapshotBound();
  if (bound == 0 || !reserve(bound)) {
    warn_once("[runahead] no snapshot buffer; running normally\n");
    s.capture(s.context, 1);
    return 1;
  }
  s.capture(s.context, 0);
  const size_t length = RtlRollbackSaveToMemory(s.buffer, s.capacity);
  if (length == 0) {
    fputs("[runahead] snapshot failed; disabling speculation\n", stderr);
    set_frames(0);
    return 1;
  }
  // Read after the real frame and before the first speculative one, so these are the values to
  // return to.
  const uint8_t skip = snes->hidden_frame;
  const uint32_t counter = snes_frame_counter;
  const uint32_t cursor = RtlAudioProducerCursor();
  const bool pixels = PpuPixelsRequested();
  RtlSetSpeculativeFrame(true);
  // A local copy keeps the loop length fixed even if the capture callback changes the setting.
  const int frames = s.frames;
  for (int i = 1; i <= frames; ++i) {
    const bool last = i == frames;
    snes->hidden_frame = last ? 0 : 1;
    // Only the last speculative frame draws, and only if pixels were wanted. With two frames ahead
    // the captures get 0, 0 and 1.
    PpuSetPixelsRequested(last && pixels ? 1 : 0);
    RtlRunFrame(input);
    if (!last) s.capture(s.context, 0);
  }
  PpuSetPixelsRequested(pixels ? 1 : 0);
  snes->hidden_frame = skip;
  s.capture(s.context, 1);
  // Moves the audio producer back to where the real frame left it, before the machine state is
  // restored.
  RtlAudioRewindProducer(cursor);
  if (!RtlRollbackLoadFromMemory(s.buffer, length)) {
    fprintf(stderr,
            "[runahead] rollback load FAILED; disabling run-ahead (the guest has advanced %d extra frame(s))\n",
            frames);
    set_frames(0);
  }
  // Restored even after a failed load, as is the speculative flag, so later frames run as ordinary
  // ones.
  snes_frame_counter = counter;
  snes->hidden_frame = skip;
  RtlSetSpeculativeFrame(false);
  return 1;
}
