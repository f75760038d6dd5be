/*
 * Runs the launcher window while the guest stands still, then acts on how it was closed.
 * RunInGameLauncher copies g_config and reads the mod file first, because both are compared with
 * their later contents. A difference that restart_reason names goes to restart, which fills
 * g_relaunch and ends the loop through *running; otherwise ApplyLiveSettings uses the same copy to
 * bring the running program in line. The self-test tick only raises the hotkey flag that the main
 * loop looks at.
 */
#include "host/loop/ingame_launcher.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/config/config.h"
#include "host/config/keybinds.h"
#include "host/game_host.h"
#include "host/host_report.h"
#include "host/host_state.h"
#include "host/input/gamepads.h"
#include "host/input/input.h"
#include "host/input/pad_actions.h"
#include "host/loop/modal_loops.h"
#include "host/render/gl/opengl_renderer.h"
#include "host/render/presentation.h"
#include "host/render/renderer.h"
#include "host/sdl/sdl_layer.h"
#include "base/paths.h"
#include "host/session/host_env.h"
#include "host/settings/live_settings.h"
#include "host/host_bridge.h"
#include "launcher/ui/launcher_entry.h"
#include "overlays/osd.h"
#include "overlays/rewind.h"
#include "overlays/runahead.h"
#include "platform/file_access.h"
#include "runtime/state/snapshot.h"

namespace {

constexpr size_t kRomPathSize = 1024;
constexpr size_t kWholeFileLimit = size_t(1) << 30;
const char kResumeName[] = "saves/resume.sav";

// A file's bytes, or none (a missing file and an unreadable one alike).
struct FileBytes {
  // Owned by this object and released with free; null stands for "no file", which is different
  // from a file of size 0 that was read.
  char* data = nullptr;
  size_t size = 0;
  FileBytes() = default;
  explicit FileBytes(const char* path) {
    if (path && *path) data = platform_file_read_regular(path, kWholeFileLimit, &size);
  }
  ~FileBytes() { free(data); }
  // A copy would free the same buffer a second time.
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  bool same_as(const FileBytes& other) const {
    // Two absent files count as equal, while one absent and one present count as a change.
    if (!data || !other.data) return !data && !other.data;
    return size == other.size && memcmp(data, other.data, size) == 0;
  }
};

// A switch set to empty text counts as not set.
bool switch_set(const char* name) {
  const char* text = HostGetenv(name);
  return text && *text;
}

void clear_switch(const char* name) {
  // Both spellings are removed, the fixed prefix and the game's own, so that neither is left in
  // the environment for a restarted program to inherit.
  unsetenv((std::string("VARLUNE_") + name).c_str());
  if (g_game && g_game->env_prefix && *g_game->env_prefix)
    unsetenv((std::string(g_game->env_prefix) + "_" + name).c_str());
}

// What changed that a running game cannot take; null when nothing did.
const char* restart_reason(const Config& before, const char* new_rom, const FileBytes& mods_before,
                           const char* mods_path) {
  // The tests run in order and the first match names the reason. An empty new path means the ROM
  // was left as it was, so nothing is read.
  if (new_rom && *new_rom && !SameRomImage(new_rom, g_rom_path)) return "a different ROM";
  if (before.enable_audio != g_config.enable_audio) return "audio output";
  if (before.output_method != g_config.output_method || strcmp(before.renderer, g_config.renderer) != 0)
    return "the renderer";
  if (before.audio_freq != g_config.audio_freq) return "the audio rate";
  if (mods_path) {
    // The mod file is compared by content, so a rewrite with the same bytes does not force a
    // restart.
    FileBytes after(mods_path);
    if (!mods_before.same_as(after)) return "the mods";
  }
  // Reached only when no real change was found. Both switches are cleared first, otherwise the
  // restarted program would find them set and restart again.
  if (switch_set("INGAME_LAUNCHER_SELFTEST_RESTART")) {
    clear_switch("INGAME_LAUNCHER_SELFTEST");
    clear_switch("INGAME_LAUNCHER_SELFTEST_RESTART");
    return "the self-test";
  }
  return nullptr;
}

// Fills g_relaunch and stops the loop, or leaves both requested and *running untouched when the
// state could not be saved. The caller tells the two apart by g_relaunch.requested.
void restart(const char* what, const char* new_rom, bool* running, const char** reason) {
  const bool same_image = !(new_rom && *new_rom) || SameRomImage(new_rom, g_rom_path);
  snprintf(g_relaunch.rom_path, sizeof(g_relaunch.rom_path), "%s", new_rom && *new_rom ? new_rom : g_rom_path);
  g_relaunch.resume_state = 0;
  // A state is saved only for the same image, since a saved moment of one game means nothing to
  // another.
  if (same_image && varlune_abspath(kResumeName, g_relaunch.resume_path, sizeof(g_relaunch.resume_path)))
    g_relaunch.resume_state = RtlSaveSnapshot(g_relaunch.resume_path) ? 1 : 0;
  // A different ROM restarts without a state. The same ROM restarts only if the snapshot was
  // written, because otherwise the player would lose the current moment.
  if (!same_image || g_relaunch.resume_state) {
    g_relaunch.requested = 1;
    *running = false;
    *reason = "in-game launcher: restarting to apply a setting";
    host_report_breadcrumb("in-game launcher: %s changed, which a running game cannot take; restarting%s", what,
                           g_relaunch.resume_state ? " from this moment" : "");
    return;
  }
  host_report_breadcrumb(
      "in-game launcher: %s changed but the game could not be saved to restart; it applies next time the game starts",
      what);
}

bool gamepads_changed(const Config& before) {
  for (int i = 0; i < 8; ++i) {
    if (before.source[i] != g_config.source[i] || before.enable_gamepad[i] != g_config.enable_gamepad[i]) return true;
    // The stored pad identity matters only for an enabled seat, so a changed guid on a disabled
    // one is ignored.
    if (g_config.enable_gamepad[i] && strcmp(before.guid[i], g_config.guid[i]) != 0) return true;
  }
  // The launcher chose a pad that another seat holds now.
  return GamepadChoicesNeedReseating();
}

}  // namespace

bool SameRomImage(const char* a, const char* b) {
  if (!a || !*a || !b || !*b || strcmp(a, b) == 0) return true;
  FileBytes first(a), second(b);
  // Paths with different text must both be readable to count as the same image, so an unreadable
  // file leads to a restart, not to a silent match.
  return first.data && second.data && first.same_as(second);
}

// Expects g_config to hold the new values already; previous is the copy taken before the launcher
// ran.
void ApplyLiveSettings(const Config& previous) {
  const Config& now = g_config;
  if (previous.fullscreen != now.fullscreen) {
    if (g_window) host_sdl_set_window_fullscreen(g_window, now.fullscreen != 0);
    RefreshGameCursor(true);
  }
  // A windowed size counts as fixed only when width and height are both non-zero; then scale and
  // aspect changes leave the window alone.
  const bool fixed_size = now.windowed_width && now.windowed_height;
  // A fullscreen change is in this list so that returning to a window also recomputes its size.
  if (!fixed_size && !now.fullscreen &&
      (previous.window_scale != now.window_scale || previous.display_aspect != now.display_aspect ||
       previous.fullscreen != now.fullscreen)) {
    // A scale of 0 keeps the current one, and a value such as 12 is held to 10.
    if (now.window_scale) WindowScaleSetCurrent(now.window_scale > 10 ? 10 : now.window_scale);
    ChangeWindowScale(0);
  }
  // Vsync and the renderer are set again without comparing.
  varlune_opengl_set_vsync(host_swap_interval(host_sdl_display_refresh(g_window)));
  if (g_renderer_funcs.Reconfigure) g_renderer_funcs.Reconfigure();
  if (previous.frame_blend != now.frame_blend) FrameBlendConfigure();
  if (previous.display_perf_in_title != now.display_perf_in_title) snes_osd_set_fps_visible(now.display_perf_in_title);
  // A game that forbids run-ahead gets 0 frames whatever the setting says.
  if (previous.run_ahead != now.run_ahead) snes_runahead_set_frames(g_game && g_game->no_run_ahead ? 0 : now.run_ahead);
  if (g_game && g_game->rewind &&
      (previous.rewind_enabled != now.rewind_enabled || previous.rewind_depth != now.rewind_depth ||
       previous.rewind_interval != now.rewind_interval)) {
    // The new defaults go in before the shutdown and configure pair, so the rewind is set up again
    // with them.
    snes_rewind_set_defaults(now.rewind_enabled, now.rewind_depth, now.rewind_interval);
    snes_rewind_shutdown();
    snes_rewind_configure();
  }
  char exe[kHostExePathMax + 1];
  keybinds_init(varlune_exe_path(exe, sizeof(exe)) ? exe : g_program_path);
  if (gamepads_changed(previous)) {
    // The devices are closed and gesture state is dropped before reopening, so that no
    // half-finished gesture carries over to a pad that may now sit in another seat.
    host_sdl_close_all_gamepads();
    PadGesturesReset();
    OpenAllGamepads();
  }
}

void RunInGameLauncher(bool* running, const char** reason) {
  host_report_breadcrumb("in-game launcher OPEN - guest frozen until RESUME (or closing the launcher window)");
  // Must be copied before the window runs and the settings are committed, or there would be
  // nothing to compare the new values with.
  const Config before = g_config;
  // Cleared so that the game does not resume in turbo or with a mouse button still marked as held.
  g_turbo = false;
  g_mouse_buttons = 0;
  const char* mods_path = HostModStatePath();
  FileBytes mods_before(mods_path);

  ModalBegin();
  host_sdl_hide_main_window();
  ostrel_launcher_set_preserve_sdl(1);
  if (g_game->version && *g_game->version) ostrel_launcher_set_game_version(g_game->version);
  static OstrelLauncherCSettings settings;
  static OstrelLauncherCHost host;
  LauncherSeed(&settings, &host, g_active_config_file, 1);
  char assets[kHostExePathMax + 1];
  if (!varlune_install_dir_path("assets", assets, sizeof(assets))) snprintf(assets, sizeof(assets), "assets");
  char new_rom[kRomPathSize] = "";
  const int action =
      ostrel_launcher_run_window(g_launcher_title, &host, &settings, assets, g_rom_path, new_rom, sizeof(new_rom));
  if (g_game->launcher_returned) g_game->launcher_returned(&host);
  ostrel_launcher_set_preserve_sdl(0);
  host_report_breadcrumb("in-game launcher: action=%d rom=%s", action, new_rom[0] ? new_rom : "(unchanged)");
  // Without a window the player chose nothing, so the settings are not committed.
  if (action != kLauncherNoWindow) LauncherCommit(&settings, g_active_config_file);

  host_sdl_show_main_window();
  RefreshGameCursor(true);
  if (g_renderer_funcs.Reconfigure) g_renderer_funcs.Reconfigure();

  if (action == kLauncherLaunch) {
    if (const char* what = restart_reason(before, new_rom, mods_before, mods_path)) {
      restart(what, new_rom, running, reason);
      // The restart was given up because no state could be saved. What can change in a running
      // game is still applied now.
      if (!g_relaunch.requested) ApplyLiveSettings(before);
    } else {
      ApplyLiveSettings(before);
      host_report_breadcrumb("in-game launcher CLOSED - settings applied, guest resuming");
      if (switch_set("INGAME_LAUNCHER_SELFTEST")) RequestScreenshot();
    }
  } else if (action == kLauncherQuit) {
    *running = false;
    *reason = "player quit from the in-game launcher";
  }
  // Keys held as the window closed stay away from the guest until released.
  PollLocalControls(host_sdl_keyboard_state());
  ModalEnd();
}

void IngameLauncherSelftestTick(unsigned frame) {
  static long s_at = -2;
  // -2 means the switch has not been read yet, -1 means off or already used, and other values are
  // the frame to act on.
  if (s_at == -2) {
    const char* text = HostGetenv("INGAME_LAUNCHER_SELFTEST");
    char* end = nullptr;
    errno = 0;
    // Base 0 accepts hexadecimal too, so "0x10" means frame 16.
    const long v = text ? strtol(text, &end, 0) : -1;
    s_at = text && end != text && !errno ? v : -1;
  }
  if (s_at < 0 || long(frame) != s_at || !g_game || !g_game->ingame_launcher) return;
  fprintf(stderr, "[ingame_launcher_selftest] opening the launcher at frame %ld\n", s_at);
  s_at = -1;  // once: the frame count stands still while the launcher runs
  // The main loop tests this flag later in the same iteration, so the launcher opens before that
  // frame runs.
  g_open_launcher_hotkey = true;
}
