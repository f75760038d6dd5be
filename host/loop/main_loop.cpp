/*
 * Drives the game from the first frame to the exit reports. A pass of iterate handles events and
 * then takes one of several exits: it redraws a held or paused picture, waits for a deadline,
 * hands over to a modal overlay, or runs one guest frame and draws it if a picture is due. s_clock
 * makes the pacing decisions, and whatever stops the guest for a while resets it or leaves it to
 * drop the debt. ProfileStart and ProfileEnd bracket the stages and feed the totals, the timing
 * table and the game's observe hook. iterate needs g_game to be set.
 */
#include "host/loop/main_loop.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/apu/apu_bridge.h"
#include "audio/audio_output.h"
#include "diagnostics/headless_capture.h"
#include "base/hashes.h"
#include "host/audio/audio_device.h"
#include "audio/audio_lock.h"
#include "host/config/config.h"
#include "host/game_host.h"
#include "host/host_report.h"
#include "host/host_state.h"
#include "host/input/gamepads.h"
#include "host/input/input.h"
#include "host/input/input_script.h"
#include "host/input/pad_actions.h"
#include "host/input/selftest_pad.h"
#include "host/loop/battery_watch.h"
#include "host/loop/host_clock.h"
#include "host/loop/ingame_launcher.h"
#include "host/loop/modal_loops.h"
#include "host/render/gl/opengl_renderer.h"
#include "host/render/presentation.h"
#include "host/render/presentation_history.h"
#include "host/render/renderer.h"
#include "host/sdl/sdl_layer.h"
#include "base/paths.h"
#include "host/session/host_env.h"
#include "host/settings/live_settings.h"
#include "overlays/osd.h"
#include "overlays/replay.h"
#include "overlays/rewind.h"
#include "overlays/runahead.h"
#include "overlays/savestate_menu.h"
#include "platform/clock.h"
#include "ppu/ppu.h"
#include "runtime/frame/frame.h"
#include "runtime/machine/snes.h"
#include "runtime/state/guest_call.h"

// Number of the guest frame most recently run, counted from 1; it stays 0 until the first one has
// finished.
uint32_t g_present_frame = 0;

namespace {

// Further rows are dropped once the table is full, which takes 10 minutes at 60 presentations a
// second.
constexpr uint32_t kTimingRowsMax = 36000;
constexpr double kRateCheckSeconds = 0.25;
constexpr double kTurboPresentSeconds = 0.02;
// Indexed by stage id in the exit report, so the order has to match the stage constants.
const char* const kStageNames[kHostProfileStages] = {"guest",          "raster-capture", "surface-acquire",
                                                     "compose",        "upload-present", "state-trace",
                                                     "game-hook",      "event-pump",     "deadline-wait"};

// Times are in seconds; longest_frame is the frame number during which the longest span was
// measured.
struct StageTotal {
  double total, longest;
  uint32_t count, longest_frame;
};

// The stages hold running totals up to this presentation, not the time of one frame. The cost
// between two presentations is the difference of their rows.
struct TimingRow {
  uint32_t frame;
  double present_seconds;
  double guest_periods;
  double stages[kHostProfileStages];
};

// Profiling and the frame-timing table.
bool s_profiling_allowed = false;
bool s_profiling_on = false;
uint32_t s_profile_start_frame = 1;
uint32_t s_profiled_frame = 0;
double s_profile_window_start = 0;
StageTotal s_totals[kHostProfileStages];
TimingRow* s_timing = nullptr;
uint32_t s_timing_rows = 0;

// Pacing.
snes_host_clock s_clock;
// Set from outside the loop's own flow and taken up at the pacing step of iterate, so it stays
// pending through a pause.
bool s_clock_reset_requested = false;
bool s_deadline_wait_announced = false;
bool s_deadline_timer_failed = false;

// Observation stream.
uint64_t s_presentations = 0;
// Both pointers are set only between prepare and loop_end_reports; outside that span observations
// report 0 for these counters.
const snes_host_clock* s_observed_clock = nullptr;
const uint64_t* s_observed_presentations = nullptr;
int s_last_drawable_w = -1, s_last_drawable_h = -1;
uint32_t s_last_window_flags = 0;
int s_vsync_state = -2;

bool observer_allowed() {
  return g_game && g_game->observe && (!g_game->observe_enabled || g_game->observe_enabled());
}

// Kinds as sent here: 0 loop start, 1 a finished stage, 2 the interval between iterations, 3 a
// wait about to begin, 4 loop end. Only 1 to 3 obey the game's observe_enabled switch, so start
// and end are reported even when it is off.
void HostObserve(uint32_t kind, uint32_t detail, double time, double duration, double cpu, double extra,
                 const char* note) {
  if (!g_game || !g_game->observe) return;
  if (kind >= 1 && kind <= 3 && g_game->observe_enabled && !g_game->observe_enabled()) return;
  SnesHostObservation o{};
  o.kind = kind;
  o.detail = detail;
  // Most stages belong to the frame being worked on, but an upload shows a picture that is already
  // finished, so it carries the presented frame's number.
  o.frame = kind == 1 && detail != kStageUploadPresent ? s_profiled_frame : g_present_frame;
  o.presentations = s_observed_presentations ? *s_observed_presentations : 0;
  o.missed_presentation_periods = s_observed_clock ? s_observed_clock->missed_presentation_periods : 0;
  o.time = time;
  o.duration = duration;
  o.cpu_seconds = cpu;
  o.extra = extra;
  o.display_hz = DisplayRefresh();
  o.window = g_window;
  o.renderer = host_sdl_renderer_handle();
  // Size and flags are queried for these kinds only; the others report the last values seen.
  if (kind == 0 || kind == 2 || (kind == 1 && detail == kStageUploadPresent)) {
    int w = 0, h = 0;
    if (g_renderer_funcs.GetOutputSize) g_renderer_funcs.GetOutputSize(&w, &h);
    const uint32_t flags = host_sdl_window_flags_of(g_window);
    // The start observation sets the baseline, so it does not count as a window change.
    if (kind != 0 && (w != s_last_drawable_w || h != s_last_drawable_h || flags != s_last_window_flags))
      note = "window changed";
    s_last_drawable_w = w;
    s_last_drawable_h = h;
    s_last_window_flags = flags;
  }
  o.drawable_width = s_last_drawable_w;
  o.drawable_height = s_last_drawable_h;
  o.vsync = g_config.vsync;
  o.paused = g_paused;
  const GamepadSlot& pad = g_gamepad[0];
  o.pad_instance = pad.joystick_id;
  o.pad_left_x = pad.left_x;
  o.pad_left_y = pad.left_y;
  o.pad_connected = pad.joystick_id != -1;
  o.pad_buttons = int32_t(pad.buttons);
  const bool opengl = g_config.output_method == kConfigOutputOpenGL;
  o.shader_loaded = opengl ? varlune_opengl_shader_loaded() : 0;
  o.output_name = opengl ? "OpenGL" : g_config.output_method == kConfigOutputSdlSoftware ? "SDL software" : "SDL";
  if (opengl && kind == 0) varlune_opengl_video_info(&o.gl_info[0], &o.gl_info[1], &o.gl_info[2], nullptr);
  // The stats and the observation itself are locals, so the pointers handed to the hook hold only
  // until it returns.
  SnesHdGpuStats hd_stats{};
  if (opengl && kind == 1 && detail == kStageUploadPresent && varlune_opengl_hd_stats(&hd_stats))
    o.hd_stats = &hd_stats;
  o.note = note;
  g_game->observe(&o);
}

// A negative reading means the CPU time is unknown, and an unknown end makes the whole span -1.
double cpu_span(double start, double end) { return start >= 0 && end >= 0 ? end - start : -1; }

// ---- Switches ----

// A decimal switch; `fallback` when unset or not a number.
uint32_t decimal_switch(const char* name, uint32_t fallback) {
  const char* text = HostGetenv(name);
  if (!text) return fallback;
  char* end = nullptr;
  errno = 0;
  unsigned long v = strtoul(text, &end, 10);
  // Text after the digits is ignored, so "12abc" gives 12, while "abc" and values above 32 bits
  // give the fallback.
  return end == text || errno || v > 0xFFFFFFFFul ? fallback : uint32_t(v);
}

bool nonzero_switch(const char* name) {
  const char* text = HostGetenv(name);
  if (!text) return false;
  char* end = nullptr;
  // Base 0 reads "0x1" as on; a word such as "yes" has no digits and counts as off.
  long v = strtol(text, &end, 0);
  return end != text && v != 0;
}

// ---- Loop state ----

struct Loop {
  bool running = true;
  const char* reason = "loop ended";
  uint32_t frames = 0;
  // 0 means no limit.
  uint32_t run_limit = 0;
  double presentation_rate = 0;
  double next_rate_check = 0;
  double last_turbo_present = 0;
  bool last_turbo = false;
  int last_swap_interval = -2;
  double next_vsync_check = 0;
  // Starts as true so that the first unpaused iteration sees a difference and switches the audio
  // on.
  bool audio_paused = true;
  FILE* state_trace = nullptr;
  uint32_t state_trace_start = 1;
  const char* timing_path = nullptr;
  double start_time = 0;
  double start_cpu = -1;
  uint64_t generation = 0;
  double last_tick = -1, last_tick_cpu = -1;
  long volume_demo_at = -1;  // VOLUME_DEMO: lower the volume once on this frame
};

double presentation_rate_now() {
  double rate = 0;
  if (g_game && g_game->presentation_hz) rate = g_game->presentation_hz(DisplayRefresh());
  // Written as a negation so that a NaN is caught along with zero and negative rates; all of them
  // fall back to the simulation rate.
  if (!(rate > 0)) rate = 0;
  return rate == 0 ? g_simulation_hz : rate;
}

void SyncPresentationVSync(Loop& loop, double now) {
  if (HeadlessCapture_Enabled()) return;
  // A turbo change acts at once, since it can alter the swap interval. Otherwise the display is
  // asked again only every quarter of a second.
  const bool turbo_changed = g_turbo != loop.last_turbo;
  if (turbo_changed) {
    loop.last_turbo = g_turbo;
    // Zero lies far in the past, so the first turbo frame is drawn without waiting out the 20 ms.
    loop.last_turbo_present = 0;
  } else if (now < loop.next_vsync_check) {
    return;
  }
  loop.next_vsync_check = now + kRateCheckSeconds;
  const int interval = host_swap_interval(host_sdl_display_refresh(g_window));
  if (interval == loop.last_swap_interval && !turbo_changed) return;
  loop.last_swap_interval = interval;
  s_vsync_state = interval;
  varlune_opengl_set_vsync(interval);
  if (g_renderer_funcs.Reconfigure) g_renderer_funcs.Reconfigure();
}

void write_state_trace(Loop& loop) {
  // A row holds a checksum of work RAM and the CPU registers, so two runs can be compared for the
  // first frame where they part.
  if (!loop.state_trace || loop.frames < loop.state_trace_start) return;
  const CpuState& c = g_cpu;
  fprintf(loop.state_trace, "%u,%08x,%04x,%04x,%04x,%04x,%04x,%02x,%02x,%02x\n", loop.frames,
          crc32_compute(g_ram, kWramSize), c.A, c.X, c.Y, c.S, c.D, c.DB, c.PB, c.P);
}

void present_frame(bool decoupled, bool rates_differ) {
  const double now = MonotonicSeconds();
  // Blending between frames makes sense only when pictures and guest frames run at different
  // rates; 1 shows the newest frame as it is.
  g_present_alpha = decoupled && rates_differ ? snes_host_clock_alpha(&s_clock, now) : 1;
  DrawPpuFrameWithPerf();
  ++s_presentations;
  // The clock is read again after drawing, so periods lost while drawing are counted as missed.
  snes_host_clock_presentation_done(&s_clock, MonotonicSeconds());
}

void write_frame_timing(const char* path) {
  FILE* f = fopen(path, "w");
  if (!f) {
    host_report_breadcrumb("could not write frame timing file: %s", path);
    return;
  }
  fputs("frame,present_seconds,guest_periods,guest_ms,raster_ms,acquire_ms,compose_ms,present_ms,trace_ms,hook_ms,"
        "events_ms,wait_ms\n",
        f);
  for (uint32_t i = 0; i < s_timing_rows; ++i) {
    const TimingRow& r = s_timing[i];
    fprintf(f, "%u,%.9f,%.6f", r.frame, r.present_seconds, r.guest_periods);
    for (double stage : r.stages) fprintf(f, ",%.6f", stage * 1000);
    fputc('\n', f);
  }
  // Buffered output can fail as late as the close, so its result is checked too.
  if (fclose(f) != 0) host_report_breadcrumb("could not write frame timing file: %s", path);
}

void loop_end_reports(Loop& loop) {
  // The closing observation goes out before the observed pointers are cleared, so it still carries
  // the final counters.
  HostObserve(4, 0, MonotonicSeconds(), 0, -1, -1, nullptr);
  s_observed_clock = nullptr;
  s_observed_presentations = nullptr;
  // Taken before the files are written, so that writing them does not lower the reported frame
  // rate.
  const double end = MonotonicSeconds();
  const double end_cpu = ProcessCpuSeconds();
  if (loop.state_trace) fclose(loop.state_trace);
  loop.state_trace = nullptr;
  if (loop.timing_path) write_frame_timing(loop.timing_path);
  free(s_timing);
  s_timing = nullptr;
  HeadlessCapture_Finish();
  const double seconds = end - loop.start_time;
  host_report_breadcrumb("exit: %s after %u frames", loop.reason, loop.frames);
  host_report_breadcrumb("video totals: simulations=%u presentations=%llu seconds=%.3f", loop.frames,
                         (unsigned long long)s_presentations, seconds);
  // Stays -1 when the process CPU time could not be read or ran backwards.
  const double cpu = loop.start_cpu < 0 || loop.start_cpu > end_cpu ? -1 : end_cpu - loop.start_cpu;
  host_report_breadcrumb("frame service: implementation=%s seconds=%.9f fps=%.3f cpu_seconds=%.9f",
                         PpuSpanRendererEnabled() ? "span-ppu" : "reference", seconds,
                         seconds > 0 ? loop.frames / seconds : 0.0, cpu);
  if (!s_profiling_on) return;
  host_report_breadcrumb("video profile window: first=%u last=%u seconds=%.6f presentations=%u",
                         s_profile_start_frame, loop.frames, end - s_profile_window_start,
                         s_totals[kStageUploadPresent].count);
  for (int i = 0; i < kHostProfileStages; ++i) {
    const StageTotal& t = s_totals[i];
    host_report_breadcrumb("video profile: stage=%s count=%u total_ms=%.3f mean_ms=%.3f max_ms=%.3f max_frame=%u",
                           kStageNames[i], t.count, t.total * 1000, t.count ? t.total * 1000 / t.count : 0.0,
                           t.longest * 1000, t.longest_frame);
  }
}

void prepare(Loop& loop) {
  snes_runahead_set_capture([](void* frames, int shown) { RunaheadCapture(static_cast<uint32_t*>(frames), shown); },
                            &loop.frames);
  loop.run_limit = decimal_switch("RUN_FRAMES", 0);
  loop.volume_demo_at = HostFrameSwitch("VOLUME_DEMO");
  // The capture's own exit frame, when it has one, wins over RUN_FRAMES.
  if (HeadlessCapture_ExitFrame()) loop.run_limit = HeadlessCapture_ExitFrame();
  if (const char* path = HostGetenv("STATE_TRACE")) {
    loop.state_trace = fopen(path, "w");
    loop.state_trace_start = decimal_switch("STATE_TRACE_START_FRAME", 1);
  }
  loop.timing_path = HostGetenv("FRAME_TIMING");
  // If this allocation fails, no rows are recorded and the file ends up with its header alone.
  if (loop.timing_path) s_timing = static_cast<TimingRow*>(calloc(kTimingRowsMax, sizeof(TimingRow)));
  s_profiling_allowed = loop.timing_path != nullptr || nonzero_switch("HOST_PROFILE");
  s_profile_start_frame = decimal_switch("HOST_PROFILE_START_FRAME", 1);
  // Frames are numbered from 1, so a start of 0 means the first frame.
  if (s_profile_start_frame == 0) s_profile_start_frame = 1;
  loop.start_time = MonotonicSeconds();
  loop.start_cpu = ProcessCpuSeconds();
  s_observed_clock = &s_clock;
  s_observed_presentations = &s_presentations;
  loop.presentation_rate = presentation_rate_now();
  // Both deadlines fall on the present moment, so a paced loop runs its first frame without
  // waiting.
  snes_host_clock_reset(&s_clock, MonotonicSeconds(), g_simulation_hz, loop.presentation_rate);
  snes_rewind_configure();
  if (g_config.display_perf_in_title || nonzero_switch("OSD_FPS")) snes_osd_set_fps_visible(1);
  loop.generation = RtlStateGeneration();
  snes_savestate_menu_set_compose(ComposeStateThumbnail);
  host_report_breadcrumb("entering main loop");
  RefreshGameCursor(true);
  HostObserve(0, 0, MonotonicSeconds(), 0, -1, -1, nullptr);
}

// A picture the presentation history holds, presented in place of the live
// one; false when it holds none.
bool present_history_picture() {
  int width = 0, height = 0;
  const uint32_t* held = SnesPresentationHistoryPicture(&width, &height);
  if (!held || width < 1 || height < 1 || !g_renderer_funcs.BeginDraw) return false;
  uint32_t* surface = nullptr;
  int pitch = 0;
  g_renderer_funcs.BeginDraw(width, height, &surface, &pitch);
  // Rows are copied one by one because the surface's pitch may be wider than the picture. Without
  // a surface nothing is copied, but EndDraw still closes the BeginDraw.
  if (surface)
    for (int y = 0; y < height; ++y)
      memcpy(reinterpret_cast<uint8_t*>(surface) + size_t(y) * pitch, held + size_t(y) * width, size_t(width) * 4);
  g_renderer_funcs.EndDraw();
  return true;
}

// One iteration; false ends the loop.
void iterate(Loop& loop) {
  if (observer_allowed()) {
    const double now = MonotonicSeconds(), cpu = ThreadCpuSeconds();
    // Measures from the start of one iteration to the start of the next, so waits and modal
    // overlays are included; the first iteration has nothing to measure from.
    if (loop.last_tick >= 0) HostObserve(2, 0, now, now - loop.last_tick, cpu_span(loop.last_tick_cpu, cpu), -1, nullptr);
    loop.last_tick = now;
    loop.last_tick_cpu = cpu;
  }
  // The frame this iteration works towards; several iterations share the number when they only
  // wait or present.
  s_profiled_frame = loop.frames + 1;
  if (s_profiling_allowed && !s_profiling_on && s_profiled_frame >= s_profile_start_frame) {
    s_profiling_on = true;
    s_profile_window_start = MonotonicSeconds();
  }
  // A changed generation means the machine state was replaced from outside the normal run of
  // frames, so everything that assumes continuous time has to start afresh.
  if (RtlStateGeneration() != loop.generation) {
    host_hd_capture_reset();
    ResetAudioTimeline();
    // Snapshots from before a load or reset lead nowhere now.
    snes_rewind_shutdown();
    snes_rewind_configure();
    loop.generation = RtlStateGeneration();
  }
  host_report_crash_test_tick();

  HostProfileStage stage;
  ProfileStart(&stage);
  if (g_game->pause_toggle && g_game->pause_toggle(g_paused)) g_paused = !g_paused;
  if (host_sdl_loop_events()) {
    loop.running = false;
    loop.reason = "SDL_QUIT event";
    return;
  }
  OverlaySelftestPadMainTick(loop.frames);
  // Cleared before acting, because the frame count can stand still over several iterations and the
  // volume would drop repeatedly.
  if (long(loop.frames) == loop.volume_demo_at) {
    loop.volume_demo_at = -1;
    HandleVolumeAdjustment(-1);
  }
  ProfileEnd(kStageEventPump, &stage);

  double now = MonotonicSeconds();
  if (g_paused != loop.audio_paused) {
    SetAudioPaused(g_paused);
    loop.audio_paused = g_paused;
  }
  SyncPresentationVSync(loop, now);
  StateMenuPadPoll();
  // While a held picture is on screen the guest does not run. The clock is reset on each pass so
  // that no frames are owed afterwards, and the 16 ms delay keeps this to about 60 passes a
  // second.
  if (present_history_picture()) {
    snes_host_clock_reset(&s_clock, MonotonicSeconds(), g_simulation_hz, loop.presentation_rate);
    host_sdl_delay(16);
    return;
  }

  // A pending modal request gets past this exit so that its overlay can open during a pause; the
  // later g_paused test then keeps the guest from running.
  if (g_paused && !ModalRequestPending()) {
    g_present_alpha = 1;
    DrawPpuFrameWithPerf();
    snes_host_clock_reset(&s_clock, MonotonicSeconds(), g_simulation_hz, loop.presentation_rate);
    host_sdl_delay(16);
    return;
  }

  // A direction held on the keyboard wins over the stick of the same player.
  if (g_input_state & 0xF0) g_gamepad[0].stick_dirs = 0;
  // Player two's directions are player one's moved up 12 bits: 0xF0 << 12 is 0xF0000. The same
  // shift is used when the input word is put together.
  if (g_input_state & 0xF0000) g_gamepad[1].stick_dirs = 0;

  const bool unpaced = g_turbo || HeadlessCapture_Enabled() || g_config.disable_frame_delay;
  // The hook is asked with a display rate of 0, so pictures get their own schedule only if the
  // game names a positive rate without help from the display.
  const bool decoupled = !unpaced && g_game->presentation_hz && g_game->presentation_hz(0) > 0;
  if (now >= loop.next_rate_check) {
    loop.next_rate_check = now + kRateCheckSeconds;
    const double rate = presentation_rate_now();
    if (rate != loop.presentation_rate) {
      loop.presentation_rate = rate;
      // Only the presentation side is changed; a full reset would also move the simulation
      // deadline and clear the counters.
      s_clock.presentation_rate = rate;
      s_clock.presentation_deadline = now;
    }
  }
  if (s_clock_reset_requested) {
    s_clock_reset_requested = false;
    snes_host_clock_reset(&s_clock, now, g_simulation_hz, loop.presentation_rate);
  }
  const bool rates_differ = loop.presentation_rate != g_simulation_hz;
  // Too early for a guest frame. A picture may still be due, and the wait ends at the earlier
  // deadline, after which the next iteration polls events again.
  if (!unpaced && !snes_host_clock_simulation_due(&s_clock, now)) {
    if (decoupled && snes_host_clock_presentation_due(&s_clock, now)) present_frame(decoupled, rates_differ);
    WaitUntil(decoupled ? snes_host_clock_next_deadline(&s_clock) : s_clock.simulation_deadline);
    return;
  }

  // Input for the frame about to run.
  ProfileStart(&stage);
  PollLocalControls(host_sdl_keyboard_state());
  uint32_t input = snes_savestate_menu_filter_guest_input(g_pad_buttons | g_input_state | g_gamepad[0].stick_dirs);
  // A button held when an overlay closed stays hidden from the guest until it is let go. With mask
  // 0x30 and input 0x11 the mask shrinks to 0x10 and the guest sees 0x01.
  g_overlay_release_mask &= input;
  input &= ~g_overlay_release_mask;
  OverlaySelftestTick(loop.frames);
  IngameLauncherSelftestTick(loop.frames);
  // The modal overlays run while the guest is frozen; the next iteration goes on.
  const bool launcher_gesture = g_game->ingame_launcher && PadGesturePressed(&g_launcher_gesture);
  if (g_game->ingame_launcher && (g_open_launcher_hotkey || launcher_gesture) && !snes_rewind_is_open() &&
      !snes_savestate_menu_is_open()) {
    g_open_launcher_hotkey = false;
    RunInGameLauncher(&loop.running, &loop.reason);
    return;
  }
  // A request made while the rewind or the state menu is open is dropped here, so it does not open
  // the launcher later.
  g_open_launcher_hotkey = false;
  if (RunRewindRequest(&loop.running)) {
    // Adopting the generation here keeps the next iteration from treating the rewind's own state
    // change as a foreign one and throwing its snapshots away.
    loop.generation = RtlStateGeneration();
    if (!loop.running) loop.reason = "SDL_QUIT event";
    return;
  }
  StateMenuPollOpen(input);
  if (snes_savestate_menu_is_open()) {
    // The generation is not adopted here, unlike after a rewind, so a change made in the menu goes
    // through the check at the top of the next iteration.
    RunSavestateMenuLoop(&loop.running);
    GameReset();
    if (!loop.running) loop.reason = "SDL_QUIT event";
    return;
  }
  if (g_paused) return;
  // The number becomes loop.frames only after the frame has run, so an early return below leaves
  // the count unchanged.
  const uint32_t next = loop.frames + 1;
  const uint32_t actions = PollTitleActions();
  const uint32_t script_word = TickScript();
  const uint32_t capture_word = HeadlessCapture_InputWord(next);
  // Input has been polled since the first check, so a turbo key pressed just now takes effect
  // before this frame.
  SyncPresentationVSync(loop, MonotonicSeconds());
  if (g_script_quit) {
    loop.running = false;
    // Without a failure the script simply ended; with one, its own message is preferred to the
    // general timeout text.
    loop.reason = !g_script_failed ? "script quit" : g_script_failure ? g_script_failure : "script until timed out";
    return;
  }
  uint32_t word =
      uint32_t(g_gamepad[1].stick_dirs) << 12 | TitleActionsInputBits(actions) | input | script_word | capture_word;
  // The mods see all button sources merged, but not the controller bits, which are added
  // afterwards.
  word = ModTransformInputs(word);
  ProfileEnd(kStageInput, &stage);

  ProfileStart(&stage);
  const double frame_start = MonotonicSeconds();
  PushExtraSeats(next);
  if (g_game->before_frame) g_game->before_frame();
  const bool paced = !unpaced;
  // Marks this thread as the audio producer for paced frames only; the mark is removed after the
  // capture step below.
  if (paced && host_audio_device_open()) host_set_audio_producer_thread(true);
  word |= GetActiveControllers();
  // Run-ahead takes the place of the plain run. If it declines by returning false, the frame is
  // run normally, so the guest does not miss a frame.
  const bool ran_ahead = !g_turbo && snes_runahead_active() && snes_runahead_run_frame(word);
  if (!ran_ahead) RtlRunFrame(word);
  ApplyScriptForcePokes();
  snes_osd_note_frame();
  ProfileEnd(kStageGuest, &stage);

  loop.frames = next;
  g_present_frame = loop.frames;
  host_battery_watch_frame();
  if (g_config.output_method == kConfigOutputOpenGL && HeadlessCapture_Enabled())
    varlune_opengl_capture_frame(loop.frames);
  if (HeadlessCapture_Enabled()) host_audio_capture_frame(loop.frames);
  if (g_game->after_frame || g_game->replay_session) {
    ProfileStart(&stage);
    const bool audio = host_audio_device_open() || HeadlessCapture_Enabled();
    SnesHostFrameReport report{loop.frames, 0, MonotonicSeconds() - loop.start_time,
                               MonotonicSeconds() - frame_start, audio ? int32_t(RtlAudioOutputRate()) : 0, 0};
    HostAfterRunFrame(g_game, &report);
    ProfileEnd(kStageGameHook, &stage);
  }
  if (loop.frames == 1) host_report_breadcrumb("first frame simulated");
  if (loop.frames % 3600 == 0) host_report_breadcrumb("heartbeat: frame=%u", loop.frames);

  // Turbo shows a picture at most every 20 ms; the frames between are not drawn.
  bool skip_render = false;
  if (g_turbo) {
    const double t = MonotonicSeconds();
    skip_render = t - loop.last_turbo_present < kTurboPresentSeconds;
    if (!skip_render) loop.last_turbo_present = t;
  }
  if (g_snes) g_snes->hidden_frame = skip_render ? 1 : 0;
  snes_osd_set_turbo(g_turbo);
  ProfileStart(&stage);
  // With run-ahead the picture was already taken through the capture callback registered in
  // prepare; capturing here again would be a second time for the same frame.
  if (!ran_ahead) CaptureSimulationFrame(loop.frames);
  NoteStateFrame();
  host_set_audio_producer_thread(false);
  ProfileEnd(kStageRasterCapture, &stage);
  if (loop.state_trace) {
    ProfileStart(&stage);
    write_state_trace(loop);
    ProfileEnd(kStageStateTrace, &stage);
  }

  now = MonotonicSeconds();
  if (unpaced) {
    // An unpaced run keeps no schedule. Moving the deadlines along means that pacing resumes from
    // now when turbo ends, with nothing to catch up.
    snes_host_clock_reset(&s_clock, now, g_simulation_hz, loop.presentation_rate);
  } else {
    // A game that keeps its schedule lets late frames stay owed, so they run back to back until
    // the deadline is caught up.
    const bool keep = g_game->keep_schedule && g_game->keep_schedule();
    snes_host_clock_simulation_done_from_start(&s_clock, frame_start, now, keep, RtlLastFramePeriods());
  }
  const bool last_frame = loop.run_limit && loop.frames >= loop.run_limit;
  // Without decoupling each paced frame is shown; with it, only when a picture is due. The last
  // frame of a limited run is shown even before its time, unless turbo skips it.
  if (!skip_render && (!decoupled || snes_host_clock_presentation_due(&s_clock, now) || last_frame))
    present_frame(decoupled, rates_differ);
  if (last_frame) {
    loop.running = false;
    loop.reason = "RUN_FRAMES reached";
  }
}

}  // namespace

double MonotonicSeconds() { return double(platform_monotonic_ns()) * 1e-9; }
double ProcessCpuSeconds() { return platform_process_cpu_seconds_precise(); }
double ThreadCpuSeconds() { return platform_thread_cpu_seconds(); }

double DisplayRefresh() {
  const double hz = host_sdl_display_refresh(g_window);
  // 60 stands in when the display's rate is unknown.
  return hz > 0 ? hz : 60;
}

void WaitUntil(double deadline) {
  HostProfileStage stage;
  ProfileStart(&stage);
  // Reuses the profiling stamp when there is one, so the wait and its stage begin at the same
  // instant.
  const double start = stage.start > 0 ? stage.start : MonotonicSeconds();
  // Sent even when the deadline has already passed; the extra value is then negative and shows how
  // late the loop is.
  HostObserve(3, kStageDeadlineWait, start, 0, -1, deadline - start, "pacing request");
  if (deadline > MonotonicSeconds()) {
    if (!s_deadline_wait_announced) {
      s_deadline_wait_announced = true;
      host_report_breadcrumb("deadline wait: %s", "absolute monotonic timer");
    }
    // One failure switches to the fallback for the rest of the run, and the loop below also
    // finishes the wait that failed.
    if (!s_deadline_timer_failed && !platform_sleep_until_ns(uint64_t(deadline * 1e9))) {
      s_deadline_timer_failed = true;
      host_report_breadcrumb("deadline wait: timer failed; using portable SDL fallback");
    }
    if (s_deadline_timer_failed) {
      for (double now = MonotonicSeconds(); now < deadline; now = MonotonicSeconds()) {
        // Half a millisecond is held back because a delay may overshoot. With 10 ms left it sleeps
        // 9; with 1.9 ms left it passes 0 and goes round until the deadline.
        const double ms = (deadline - now) * 1000 - 0.5;
        host_sdl_delay(ms > 1.5 ? uint32_t(ms) : 0);
      }
    }
  }
  ProfileEnd(kStageDeadlineWait, &stage);
}

// A start of 0 marks a stage that is not measured, and ProfileEnd returns on it. CPU time is read
// only for an observer, as the totals do not use it.
void ProfileStart(HostProfileStage* stage) {
  const bool observe = observer_allowed();
  if (!s_profiling_on && !observe) {
    *stage = {0, -1};
    return;
  }
  stage->start = MonotonicSeconds();
  stage->cpu = observe ? ThreadCpuSeconds() : -1;
}

void ProfileEnd(int id, HostProfileStage* stage) {
  if (stage->start == 0) return;
  const double end = MonotonicSeconds();
  const double duration = end - stage->start;
  if (observer_allowed())
    HostObserve(1, uint32_t(id), end, duration, cpu_span(stage->cpu, ThreadCpuSeconds()), -1, nullptr);
  // Ids outside the table are still sent to the observer but have no total.
  if (s_profiling_on && id >= 0 && id < kHostProfileStages) {
    StageTotal& t = s_totals[id];
    t.total += duration;
    ++t.count;
    if (duration > t.longest) {
      t.longest = duration;
      t.longest_frame = s_profiled_frame;
    }
  }
}

void host_profile_note_presentation() {
  // Rows need the profiling window open, a table allocated and room left in it; otherwise the
  // presentation goes unrecorded.
  if (!s_profiling_on || !s_timing || s_timing_rows >= kTimingRowsMax) return;
  TimingRow& row = s_timing[s_timing_rows++];
  row.frame = g_present_frame;
  row.present_seconds = MonotonicSeconds() - s_profile_window_start;
  row.guest_periods = RtlLastFramePeriods();
  // Copies the totals as they stand, which is why the table's times keep growing.
  for (int i = 0; i < kHostProfileStages; ++i) row.stages[i] = s_totals[i].total;
}

void varlune_desktop_request_clock_reset() { s_clock_reset_requested = true; }

void HostAfterRunFrame(const SnesGameHost* game, const SnesHostFrameReport* report) {
  if (game->replay_session) {
    varlune_desktop_audio_diagnostics(SnesReplaySessionDiagnosticsEnabled(), report, false);
    // A finished or failed replay ends the program through a queued quit event, so the loop stops
    // by the same path as when the player closes the window.
    if (SnesReplaySessionPlaying() && (SnesReplaySessionFinished() || SnesReplaySessionFailed()))
      host_sdl_push_quit();
  }
  if (game->after_frame) game->after_frame(report);
}

// Prepares, iterates until a reason to stop or a capture failure appears, then reports. Both
// conditions are tested between iterations, so a frame that has begun is completed first.
HostLoopResult host_main_loop_run() {
  Loop loop;
  prepare(loop);
  while (loop.running && !HeadlessCapture_Failed()) iterate(loop);
  loop_end_reports(loop);
  // Finishing the WAV may fail too.
  return {loop.frames, HeadlessCapture_Failed()};
}
