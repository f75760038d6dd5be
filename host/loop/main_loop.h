// The main loop between start-up and shutdown: events, the input word, one
// guest frame when it is due, its capture and presentation, and the waits
// in between; with its per-stage profile, frame-timing and state-trace files
// and the observation stream the game module may ask for.
#pragma once
#include <cstdint>

struct SDL_Window;

// Profiling stages; 9 and up are only observed (the renderer's own steps 10-14, input 15).
enum HostProfileStageId {
  kStageGuest = 0,
  kStageRasterCapture = 1,
  kStageSurfaceAcquire = 2,
  kStageCompose = 3,
  kStageUploadPresent = 4,
  kStageStateTrace = 5,
  kStageGameHook = 6,
  kStageEventPump = 7,
  kStageDeadlineWait = 8,
  kStageTextureLock = 10,
  kStageTextureUnlock = 11,
  kStageClear = 12,
  kStageTextureCopy = 13,
  kStagePresent = 14,
  kStageInput = 15,
};
constexpr int kHostProfileStages = 9;

struct HostProfileStage {
  double start;  // 0 when nothing measures
  double cpu;    // thread CPU seconds at the start; -1 when not taken
};

// Handed to the after_frame hook after every guest frame.
struct SnesHostFrameReport {
  uint32_t frame;
  uint32_t zero;
  double seconds_since_start;
  double frame_seconds;
  int32_t audio_rate;  // 0 when audio is off
  int32_t zero2;
};

// One record of the observation stream (the descriptor's `observe` hook).
struct SnesHostObservation {
  uint32_t kind;    // 0 loop start, 1 stage done, 2 loop tick, 3 pacing request, 4 loop end
  uint32_t detail;  // the stage for kind 1, 8 for kind 3
  uint32_t frame;
  uint32_t zero;
  uint64_t presentations;
  uint64_t missed_presentation_periods;
  double time;
  double duration;
  double cpu_seconds;  // -1 unknown
  double extra;        // kind 3: seconds until the deadline; else -1
  double display_hz;
  SDL_Window* window;
  void* renderer;  // the SDL renderer or null
  int32_t drawable_width, drawable_height;
  int32_t vsync;
  int32_t paused;
  int32_t shader_loaded;
  int32_t pad_instance;  // first gamepad slot, -1 when none
  int32_t pad_left_x, pad_left_y;
  int32_t pad_connected;
  int32_t pad_buttons;
  const char* output_name;
  const char* note;
  const char* gl_info[3];
  const void* hd_stats;
};

// Number of the frame being presented (frames simulated so far).
extern uint32_t g_present_frame;

double MonotonicSeconds();
double ProcessCpuSeconds();
double ThreadCpuSeconds();
// Refresh rate of the game window's display; 60 without a window or mode.
double DisplayRefresh();
// Sleeps until the monotonic clock reaches `deadline` (seconds).
void WaitUntil(double deadline);

void ProfileStart(HostProfileStage* stage);
void ProfileEnd(int stage, HostProfileStage* record);
// Appends this presentation's row to the frame-timing table while profiling is on.
void host_profile_note_presentation();

// A clock reset before the next frame (after a reset or a state load).
void varlune_desktop_request_clock_reset();

struct HostLoopResult {
  uint32_t frames;
  bool capture_failed;
};
// Runs the loop until a quit event, the run limit, a failed capture or a
// script's end; writes the loop's exit reports.
HostLoopResult host_main_loop_run();

struct SnesGameHost;
// After every guest frame: the replay session's audio report and the end of
// a finished or failed playback, then the game's after_frame hook.
void HostAfterRunFrame(const SnesGameHost* game, const SnesHostFrameReport* report);
