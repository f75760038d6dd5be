#include "host/desktop_main.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "audio/apu/apu_bridge.h"
#include "audio/audio_lock.h"
#include "audio/audio_output.h"
#include "base/fixed_text.h"
#include "base/die.h"
#include "base/hashes.h"
#include "base/paths.h"
#include "base/text_helpers.h"
#include "diagnostics/coverage_bundle.h"
#include "diagnostics/framedump.h"
#include "diagnostics/headless_capture.h"
#include "host/audio/audio_device.h"
#include "host/config/config.h"
#include "host/config/config_writer.h"
#include "host/config/keybinds.h"
#include "host/host_args.h"
#include "host/host_bridge.h"
#include "host/host_report.h"
#include "host/host_services.h"
#include "host/host_state.h"
#include "host/input/command_maps.h"
#include "host/input/gamepads.h"
#include "host/input/input_script.h"
#include "host/input/pad_actions.h"
#include "host/input/selftest_pad.h"
#include "host/loop/battery_watch.h"
#include "host/loop/main_loop.h"
#include "host/relaunch.h"
#include "host/render/frame_views.h"
#include "host/render/gl/gl_context.h"
#include "host/render/gl/opengl_renderer.h"
#include "host/render/presentation.h"
#include "host/render/presentation_history.h"
#include "host/render/renderer.h"
#include "host/render/secondary_views.h"
#include "host/report/post_mortem.h"
#include "host/sdl/sdl_layer.h"
#include "host/session/content_prep.h"
#include "host/session/crash_guard.h"
#include "host/session/host_env.h"
#include "host/session/session_log.h"
#include "host/settings/live_settings.h"
#include "launcher/model/input/input_names.h"
#include "launcher/model/setup/codegen_host.h"
#include "launcher/ui/launcher_entry.h"
#include "mods/hd_mode7_provider.h"
#include "mods/mod_provider.h"
#include "mods/mod_runtime.h"
#include "overlays/replay.h"
#include "overlays/rewind.h"
#include "overlays/runahead.h"
#include "overlays/savestate_menu.h"
#include "platform/file_access.h"
#include "platform/fs.h"
#include "rom/rom_identity.h"
#include "rom/rom_select.h"
#include "runtime/dispatch/program_sources.h"
#include "runtime/dispatch/tier2.h"
#include "runtime/machine/cart.h"
#include "runtime/machine/snes.h"
#include "runtime/rtl.h"
#include "runtime/service_hooks.h"
#include "runtime/state/saves.h"
#include "runtime/state/snapshot.h"

namespace {

constexpr double kDefaultSimulationHz = 60.098811862;
constexpr size_t kRomPathSize = 1024;
constexpr size_t kCwdMax = 4063;
const char kDefaultRomHint[] =
    "Headered (.smc) and headerless (.sfc) copies of the right dump both work; renaming a file does not change "
    "which dump it is.";

char s_rom_path[kRomPathSize];
varlune_host_args s_args;
char s_stdout_buffer[4096];
char s_stderr_buffer[4096];

bool has_text(const char* s) { return s && *s; }

std::string working_directory() {
  char buffer[kCwdMax + 1];
  return getcwd(buffer, sizeof(buffer)) ? std::string(buffer) : std::string();
}

// Looks for config.ini in the working directory and up to two parent folders;
// moves to the parent that holds it.
void search_config_upward() {
  std::string start = working_directory();
  if (start.empty()) return;
  std::string folder = start;
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string path = (folder == "/" ? std::string() : folder) + "/config.ini";
    // Looked at, not opened: a FIFO under the name would hold the start for good.
    if (platform_path_exists(path.c_str())) {
      if (folder != start) {
        fprintf(stderr, "Found config.ini in %s\n", folder.c_str());
        if (chdir(folder.c_str()) != 0) fprintf(stderr, "Warning: could not chdir to %s\n", folder.c_str());
      }
      return;
    }
    size_t slash = folder.find_last_of("/\\");
    if (slash == std::string::npos || folder == "/") return;
    folder = slash == 0 ? "/" : folder.substr(0, slash);
  }
}

// Writes the default text as a new file; a partial file is removed.
bool write_default_config(const char* path) {
  FILE* f = fopen(path, "wbx");
  if (!f) return false;
  const char* text = DefaultConfigIni();
  bool ok = fwrite(text, 1, strlen(text), f) == strlen(text);
  if (fclose(f) != 0) ok = false;
  if (!ok) remove(path);
  return ok;
}

void ensure_config_ini() {
  if (platform_path_exists("config.ini")) return;
  if (write_default_config("config.ini")) {
    fprintf(stderr, "[config.ini] Generated config.ini in the anchored directory\n");
    return;
  }
  // The executable's own full path: a relative program path no longer points
  // at it once the working directory moved.
  char folder[kHostExePathMax + 1];
  if (!varlune_exe_dir_path("", folder, sizeof(folder))) return;
  size_t length = strlen(folder);
  if (length > 1) folder[--length] = 0;  // without its trailing separator
  if (length > 1011) return;
  std::string path = std::string(folder) + "/config.ini";
  if (!write_default_config(path.c_str())) {
    fprintf(stderr, "Warning: could not write default config.ini to %s\n", path.c_str());
    return;
  }
  fprintf(stderr, "[config.ini] Generated %s\n", path.c_str());
  if (chdir(folder) != 0) fprintf(stderr, "Warning: could not chdir to %s\n", folder);
}

void set_save_roots() {
  char root[512] = "saves";
  if (has_text(g_game->save_root)) {
    fixed_text_copy_utf8(root, sizeof(root), g_game->save_root);
  } else if (const char* sram = g_game->sram_path) {
    const char* last = nullptr;
    for (const char* p = sram; *p; ++p)
      if (*p == '/' || *p == '\\') last = p;
    size_t length = last ? size_t(last - sram) : 0;
    if (length >= 1 && length <= 510) {
      memcpy(root, sram, length);
      root[length] = 0;
    }
  }
  if (!RtlSetSaveBaseRoot(root)) Die("Invalid application save folder");
  if (!g_game->replay_session || !SnesReplaySessionPlaying()) return;
  // A played-back run keeps its saves apart from the player's own.
  g_config.autosave = 0;
  const char* base = RtlSaveBaseRoot();
  const std::string context = std::string("replay-saves") + (strncmp(base, "saves", 5) == 0 ? base + 5 : "");
  if (!RtlSetSaveContextRoot(context.c_str())) Die("Invalid replay save folder");
}

// Starts the mod runtime on mods/preloaded (beside the executable, or in the
// working directory with --config) when the game names itself; without it
// play goes on unmodded.
bool start_mod_runtime(const SnesGameHost* game) {
  if (!has_text(game->game_id)) return false;
  char root[kHostExePathMax + 32] = "mods/preloaded";
  if (!s_args.config_path && !varlune_exe_dir_path("mods/preloaded", root, sizeof(root))) return false;
  if (!snes_mod_runtime_initialize_c(root, game->game_id, game->rom_sha256 ? game->rom_sha256 : "")) {
    fprintf(stderr, "mods: unavailable: %s\n", snes_mod_runtime_last_error_c());
    return false;
  }
  HostSetModStatePath((std::string(root) + "/state.toml").c_str());
  g_mods_ready = 1;
  return true;
}

// Whether the runtime's table lists each id among its packages; an empty
// list counts as missing.
bool required_mods_installed(const char* const* ids) {
  const OstrelLauncherCModProvider* provider = snes_mod_runtime_launcher_provider_c();
  if (!provider || !provider->package_count || !provider->package_get || !ids[0]) return false;
  const int count = provider->package_count(provider->user_data);
  for (; *ids; ++ids) {
    bool found = false;
    OstrelLauncherCModPackage row;
    for (int i = 0; i < count && !found; ++i)
      found = provider->package_get(provider->user_data, i, &row) && strcmp(row.id, *ids) == 0;
    if (!found) return false;
  }
  return true;
}

void check_debug_port() {
  const char* value = getenv("VARLUNE_DEBUG_PORT");
  if (!value) return;
  errno = 0;
  char* end = nullptr;
  long port = strtol(value, &end, 0);
  if (!*value || errno || *end || port < 1 || port > 65535)
    fprintf(stderr, "[main] Ignoring invalid VARLUNE_DEBUG_PORT='%s'\n", value);
}

bool nonzero_number(const char* text) {
  if (!text) return false;
  char* end = nullptr;
  long v = strtol(text, &end, 0);
  return end != text && v != 0;
}

enum class LauncherOutcome { kCheckRom, kRomChosen, kExit };

// Runs the launcher window. kRomChosen leaves the ROM in `s_rom_path`; kExit
// sets the exit code.
LauncherOutcome run_launcher(const char* initial_rom, int* exit_code) {
  host_report_breadcrumb("launcher: opening GUI");
  static OstrelLauncherCSettings settings;
  static OstrelLauncherCHost host;
  // Without --config the file is the working folder's config.ini, and the
  // launcher keeps its window size beside it.
  LauncherSeed(&settings, &host, g_active_config_file ? g_active_config_file : "config.ini", 0);
  if (varlune_codegen_host_handed_off()) {
    host_report_breadcrumb("exit: handed over to the rebuilt game");
    *exit_code = 0;
    return LauncherOutcome::kExit;
  }
  if (has_text(g_game->version)) ostrel_launcher_set_game_version(g_game->version);
  char assets[kHostExePathMax + 1];
  if (!varlune_install_dir_path("assets", assets, sizeof(assets))) snprintf(assets, sizeof(assets), "assets");
  int action = ostrel_launcher_run_window(g_launcher_title, &host, &settings, assets,
                                          has_text(initial_rom) ? initial_rom : nullptr, s_rom_path, kRomPathSize);
  if (g_game->launcher_returned) g_game->launcher_returned(&host);
  host_report_breadcrumb("launcher: action=%d rom=%s", action, s_rom_path[0] ? s_rom_path : "(none)");
  switch (action) {
    case kLauncherLaunch:
      LauncherCommit(&settings, g_active_config_file);
      if (!s_rom_path[0]) {
        fprintf(stderr, "launcher: LAUNCH returned without a ROM path%s; refusing to fall back to a file picker\n",
                launcher_settings_netplay_match(settings) ? " (netplay match)" : "");
        *exit_code = 1;
        return LauncherOutcome::kExit;
      }
      return LauncherOutcome::kRomChosen;
    case kLauncherQuit:
      LauncherCommit(&settings, g_active_config_file);
      host_report_breadcrumb("exit: player quit from the launcher");
      *exit_code = 0;
      return LauncherOutcome::kExit;
    case kLauncherNoWindow:
    case kLauncherClosed:  // handed back without commit
      return LauncherOutcome::kCheckRom;
    case kLauncherRebuild: {
      LauncherCommit(&settings, g_active_config_file);
      char recorded[512];
      if (!ostrel_launcher_relaunch_exe(recorded, sizeof(recorded))) recorded[0] = 0;
      *exit_code = varlune_codegen_host_relaunch_or_exit(s_rom_path, recorded);
      host_report_breadcrumb("exit: relaunch after a rebuild request (code %d)", *exit_code);
      return LauncherOutcome::kExit;
    }
    default:
      LauncherCommit(&settings, g_active_config_file);
      return LauncherOutcome::kCheckRom;
  }
}

uint32_t window_flags_from_config(bool headless) {
  uint32_t flags = kHostWindowResizable;
  if (headless) {
    g_config.fullscreen = 0;
    flags = kHostWindowHidden;
  } else if (g_config.fullscreen == 1 || g_config.fullscreen == 2) {
    flags |= kHostWindowFullscreen;
  }
  if (!headless && nonzero_number(HostGetenv("WINDOW_HIDDEN"))) {
    g_config.fullscreen = 0;
    flags = (flags & ~kHostWindowFullscreen) | kHostWindowHidden;
  }
  if (g_config.window_scale == 0) g_config.window_scale = 2;
  if (g_config.window_scale > 10) g_config.window_scale = 10;
  if (g_config.audio_freq < 11025 || g_config.audio_freq > 48000) g_config.audio_freq = 44100;
  if (g_config.audio_channels < 1 || g_config.audio_channels > 2) g_config.audio_channels = 2;
  uint16_t samples = g_config.audio_samples;
  if (samples == 0 || (samples & (samples - 1)) != 0) g_config.audio_samples = 2048;
  return flags;
}

void window_size(int* width, int* height) {
  if (g_config.windowed_width && g_config.windowed_height) {
    *width = g_config.windowed_width;
    *height = g_config.windowed_height;
    return;
  }
  int w = g_game->window_width ? g_game->window_width(g_snes_width) : (g_snes_width * 5 + 2) / 4;
  int h = g_game->window_height ? g_game->window_height() : 240;
  *width = w * g_config.window_scale;
  *height = h * g_config.window_scale;
}

// The ROM's bytes through the game's preparation; ends the program when either fails.
uint8_t* load_rom(uint32_t* size) {
  size_t length = 0;
  uint8_t* rom = reinterpret_cast<uint8_t*>(platform_file_read_regular(g_rom_path, 0xFFFFFFFFu, &length));
  if (!rom) Die("unable to load rom");
  host_report_breadcrumb("rom loaded: %u bytes", unsigned(length));
  *size = uint32_t(length);
  return rom;
}

// An image that is not the game's supported dump (its SHA-256 without a
// copier header differs) saves under saves/<first 16 hex digits of that
// digest>, so that its battery RAM never overwrites the game's own save.
void save_unverified_apart(const SnesGameHost* game, const uint8_t* rom, uint32_t size) {
  if (!game->rom_sha256 || strlen(game->rom_sha256) != 64) return;
  const size_t skip = snes_rom_copier_header_size(size);
  uint8_t digest[32];
  char hex[65];
  sha256_compute(rom + skip, size - skip, digest);
  digest_hex(digest, sizeof(digest), hex);
  if (strcasecmp(hex, game->rom_sha256) == 0) return;
  char root[512];
  snprintf(root, sizeof(root), "%s/%.16s", RtlSaveBaseRoot(), hex);
  RtlSetSaveRoot(root);
  fprintf(stderr, "[saves] unverified ROM: saves in %s\n", RtlSaveRoot());
}

// Presentation through SDL's renderer instead of OpenGL.
// Headless capture reads its pictures back from the software renderer.
void use_sdl_output(bool headless) {
  host_gl_reset_attributes();
  g_config.output_method = headless ? kConfigOutputSdlSoftware : kConfigOutputSdl;
  g_renderer_funcs = kSdlRendererFuncs;
}

// The teardown in a fixed order, the window and SDL last.
void shutdown_host(uint32_t frames) {
  if (g_config.autosave) snes_savestate_menu_write_slot(0);
  if (g_config_dirty) WriteConfigFile(g_active_config_file);
  if (g_game->shutdown) g_game->shutdown();
  if (!g_game->before_sram_write || g_game->before_sram_write()) RtlWriteSram();
  HostFrameOutputs o = host_frame_outputs();
  fprintf(stderr,
          "{\"varlune_frame_outputs\":{\"enhanced_fields_produced\":%llu,\"enhanced_compositions\":%llu,"
          "\"game_compositions\":%llu,\"ppu_compositions\":%llu,\"external_compositions\":%llu,"
          "\"hires_compositions\":%llu}}\n",
          (unsigned long long)o.enhanced_fields_produced, (unsigned long long)o.enhanced_compositions,
          (unsigned long long)o.game_compositions, (unsigned long long)o.ppu_compositions,
          (unsigned long long)o.external_compositions, (unsigned long long)o.hires_compositions);
  SnesCoverageBundleFinish(frames);
  host_frame_blend_shutdown();
  snes_rewind_shutdown();
  snes_runahead_shutdown();
  // The replay session's last report, the player views, the frame-view canvas, the session's files.
  if (g_game->replay_session) varlune_desktop_audio_diagnostics(SnesReplaySessionDiagnosticsEnabled(), nullptr, true);
  SnesSecondaryViewsDestroy();
  SnesFrameViewsReset();
  if (g_game->replay_session) SnesReplaySessionShutdown();
  host_presentation_shutdown();
  HostAudioClose();
  rtl_set_spc_player(nullptr, nullptr);
  if (g_renderer_funcs.Destroy) g_renderer_funcs.Destroy();
  g_renderer_funcs = RendererFuncs{};
  host_hd_shutdown();
  host_sdl_show_cursor();
  host_sdl_destroy_window(g_window);
  g_window = nullptr;
  host_sdl_quit();
  SnesPresentationHistoryClear();
}

// Starts the game again as the in-game launcher asked; 0 when the new process started, else 1.
int relaunch() {
  const char* args[7];
  int n = 0;
  args[n++] = g_relaunch.launcher ? "--launcher" : "--no-launcher";
  if (g_active_config_file) {
    args[n++] = "--config";
    args[n++] = g_active_config_file;
  }
  if (g_relaunch.resume_state) {
    args[n++] = "--resume-state";
    args[n++] = g_relaunch.resume_path;
  }
  args[n++] = "--rom";
  args[n++] = g_relaunch.rom_path;
  SnesDesktopFinishLogging();
  if (varlune_host_relaunch(n, args)) {
    host_report_breadcrumb("in-game launcher: restarted");
    return 0;
  }
  host_report_breadcrumb("in-game launcher: restart FAILED; start the game again");
  return 1;
}

// What the start-up's phases leave for the ones after them.
struct Startup {
  const SnesGameHost* game;
  bool headless;
  bool mods_running;
  const char* rom_arg;           // the ROM the command line names, or null
  char candidate[kRomPathSize];  // the default ROM beside the executable, or empty
  bool rom_chosen;               // s_rom_path holds the ROM
  uint32_t window_flags;
  int width, height;
  Snes* snes;
};

// An exit code ends the start-up; empty goes on.
using StartEnd = std::optional<int>;

// The descriptor's title when it has one, else the display name and `suffix`.
void set_title(char* dest, size_t size, const char* given, const char* display_name, const char* suffix) {
  if (has_text(given)) {
    fixed_text_copy_utf8(dest, size, given);
  } else {
    std::string title = std::string(display_name) + suffix;
    fixed_text_copy_utf8(dest, size, title.c_str());
  }
}

// The descriptor, its titles, rate and frame size; 2 when it lacks display_name or game_info.
StartEnd take_descriptor(const SnesGameHost* game) {
  if (!game || !has_text(game->display_name) || !game->game_info) {
    fprintf(stderr, "varlune_desktop_main: descriptor needs display_name and game_info\n");
    return 2;
  }
  g_game = game;
  varlune_opengl_set_hd_surface(reinterpret_cast<VarluneOpenGLHdSurface>(game->gl_hd_surface));
  varlune_opengl_set_hd_observer(reinterpret_cast<VarluneOpenGLHdObserver>(game->gl_hd_observer));
  varlune_opengl_set_viewport(game->viewport);
  snes_runahead_set_supported(!game->no_run_ahead);
  ConfigEnableInputActions(game->title_action_count);
  set_title(g_window_title, sizeof(g_window_title), game->window_title, game->display_name, " (Varlune)");
  set_title(g_launcher_title, sizeof(g_launcher_title), game->launcher_title, game->display_name,
            " \xE2\x80\x94 Launcher");
  g_simulation_hz = game->simulation_hz > 0 ? game->simulation_hz : kDefaultSimulationHz;
  g_snes_width = game->frame_width >= 1 ? game->frame_width : 256;
  g_snes_height = game->frame_height >= 1 ? game->frame_height : 224;
  return {};
}

// Crash safety, buffered standard streams and the host report.
void install_crash_safety(const SnesGameHost* game) {
  host_crash_guard_install();
  host_post_mortem_install_atexit();
  host_sdl_note_report();
  host_sdl_install_fatal_dialog();
  setvbuf(stdout, s_stdout_buffer, _IOFBF, sizeof(s_stdout_buffer));
  setvbuf(stderr, s_stderr_buffer, _IOFBF, sizeof(s_stderr_buffer));
  host_services_install();
  host_report_init(game->display_name, has_text(game->version) ? game->version : "dev");
}

// The command line into s_args; 0 after the help, 2 for a bad one, 3 when the capture cannot start.
StartEnd read_command_line(Startup* s, int argc, char** argv) {
  g_program_path = argc > 0 ? argv[0] : nullptr;
  if (s->game->replay_session) {
    SnesReplaySessionRegister(s->game->replay_session);
    if (!SnesReplaySessionParseArgs(&argc, argv)) return 2;
  }
  if (!varlune_host_args_parse(&argc, &argv, &s_args)) return 2;
  if (s_args.help) {
    varlune_host_args_usage(g_program_path, nullptr);
    return 0;
  }
  if (!varlune_host_args_reject_unknown(argc, argv, g_program_path, nullptr)) return 2;
  const HeadlessCaptureOptions capture = varlune_host_args_capture(&s_args);
  s->headless = HeadlessCapture_Configure(&capture);
  if (HeadlessCapture_Failed()) {
    HeadlessCapture_Finish();
    return 3;
  }
  return {};
}

// The working directory: beside the executable or where config.ini is, with
// a default config.ini; left alone when --config names the file.
void anchor_working_directory() {
  if (s_args.config_path) return;
  bool anchored = varlune_anchor_to_exe_dir();
  if (!anchored) search_config_upward();
  ensure_config_ini();
  std::string cwd = working_directory();
  host_report_breadcrumb("config dir anchored: %s (exe-dir anchor: %s)", cwd.empty() ? "(unknown)" : cwd.c_str(),
                         anchored ? "ok" : "declined");
}

// Configuration: the descriptor's choices, then config.ini (or --config) and config.local.ini.
void read_configuration(const SnesGameHost* game) {
  if (game->state_menu_pad) ConfigEnableStateMenuPadBinding();
  if (game->alt_hotkeys) ConfigUseStateMenuDefaults();
  ConfigUsePresentationDebugDefaults();
  if (game->ingame_launcher) ConfigUseInGameLauncherDefaults();
  ConfigSetPadSeats(game->players);
  g_active_config_file = s_args.config_path;
  ParseConfigFile(s_args.config_path);
  // Checked without opening: a FIFO of that name would wait for a writer.
  if (access("config.local.ini", R_OK) == 0) ParseConfigFile("config.local.ini");
  if (game->state_menu_pad && g_config.save_state_menu_pad == 0) g_config.save_state_menu_pad = 1384;
  if (game->widescreen && !ConfigHasWidescreen()) g_config.widescreen_enabled = 1;
  if (game->rewind) ConfigEnableRewindKeys();
}

// Save roots and the game's own settings, then the mixer volume they may change.
void apply_saves_and_game_settings(const SnesGameHost* game) {
  set_save_roots();
  if (game->after_config) game->after_config();
  if (g_config.volume < 0) g_config.volume = 0;
  if (g_config.volume > 100) g_config.volume = 100;
  g_sdl_audio_mixer_volume = (g_config.volume * 128 + 48) / 100;
}

// The key map on request, the one-time migrations (each rewrites config.ini).
void probe_and_migrate_key_map() {
  if (has_text(HostGetenv("KEYMAP_DUMP"))) KeyMapPrintProbe();
  if (ConfigKeyMapMigrated()) {
    host_report_breadcrumb(
        "config: VolumeUp/VolumeDown moved from Shift+= / Shift+- to Keypad + / Keypad - (rewriting config.ini)");
    WriteConfigFile(g_active_config_file);
  }
  if (ConfigDeadzoneMigrated()) {
    host_report_breadcrumb(
        "config: GamepadDeadzone moved from the former default 10000 (30%%) to %d (10%%) (rewriting config.ini)", 3277);
    WriteConfigFile(g_active_config_file);
  }
}

// What the configuration says, in the host report.
void report_configuration() {
  host_report_breadcrumb("config parsed: output=%d new_renderer=%d scale=%d fullscreen=%d audio=%d freq=%d samples=%d",
                         int(g_config.output_method), g_config.new_renderer, g_config.window_scale, g_config.fullscreen,
                         g_config.enable_audio, g_config.audio_freq, g_config.audio_samples);
}

// The pad gestures.
void configure_pad_gestures(const SnesGameHost* game) {
  PadGestureConfigure(&g_rewind_gesture, g_config.rewind_gesture, "Select+R3", "rewind", "RewindGesture");
  if (game->ingame_launcher)
    PadGestureConfigure(&g_launcher_gesture, g_config.launcher_gesture, "Select+L3", "launcher", "LauncherGesture");
}

// Coverage capture and the ROM catalog, which the mod runtime sees.
void prepare_coverage_and_rom_catalog() {
  tier2_capture_configure(s_args.expose_coverage_mod || g_config.expose_coverage_mod, g_config.coverage_capture,
                          s_args.coverage_capture);
  HostBuildRomCatalog();
  snes_mod_runtime_set_rom_catalog_c(g_rom_catalog, g_rom_catalog_count);
}

// The mod runtime; every required package must be installed, else the program ends.
void start_mods(Startup* s) {
  // The built-in Mode 7 package shows and changes the [Graphics] settings.
  const SnesHdMode7Settings mode7 = {&g_config.mode7_enabled, &g_config.mode7_scale, &g_config.mode7_supersample,
                                     &g_config_dirty};
  SnesHdMode7BindSettings(&mode7);
  s->mods_running = start_mod_runtime(s->game);
  if (!s->game->required_mods) return;
  if (!s->mods_running) {
    std::string message = std::string("Unable to start Mods: ") + snes_mod_runtime_last_error_c();
    Die(message.c_str());
  }
  if (!required_mods_installed(s->game->required_mods))
    Die("Required mod files are missing. Extract the complete download into a new folder and try again. Keep "
        "your existing saves and settings.");
}

// The expected identity and the ROM candidates.
void find_rom_candidates(Startup* s) {
  if (s->game->before_rom_identity) s->game->before_rom_identity();
  g_rom_identity_ok = uint8_t(DecodeRomIdentity());
  s->rom_arg = has_text(s_args.rom_path) ? s_args.rom_path : nullptr;
  if (!s->rom_arg) FindRomBesideExe(s->candidate, sizeof(s->candidate));
}

// The launcher, or the cached ROM in its place; the launcher's exit code when
// the player leaves there. Paused, scripted and frame-dump runs never see it.
StartEnd offer_launcher(Startup* s) {
  if (s_args.paused || s_args.script_path || s_args.framedump_dir) return {};
  const char* video = getenv("SDL_VIDEODRIVER");
  const char* no_launcher = getenv("VARLUNE_NO_LAUNCHER");
  bool suppressed =
      s_args.no_launcher || s->headless || (video && strcmp(video, "dummy") == 0) || has_text(no_launcher);
  bool open = !suppressed && (!s->rom_arg || s_args.launcher);
  if (open && !s_args.launcher && g_config.skip_launcher) {
    char cached[kRomPathSize];
    if (varlune_rom_cache_read(cached, sizeof(cached)) && varlune_rom_is_readable(cached)) {
      fixed_text_copy_utf8(s_rom_path, sizeof(s_rom_path), cached);
      host_report_breadcrumb("launcher skipped (SkipLauncher=1, cached rom)");
      open = false;
      s->rom_chosen = true;
    }
  }
  if (!open) return {};
  int code = 0;
  LauncherOutcome outcome = run_launcher(s->rom_arg ? s->rom_arg : s->candidate, &code);
  if (outcome == LauncherOutcome::kExit) return code;
  s->rom_chosen = outcome == LauncherOutcome::kRomChosen;
  return {};
}

// The ROM's identity, then the mod plan for it; 1 without a usable ROM or when the plan is refused.
StartEnd resolve_rom(const Startup& s) {
  if (!s.rom_chosen) {
    const char* path = s.rom_arg ? s.rom_arg : s.candidate;
    const char* identity_argv[2] = {g_program_path, path};
    SnesRomIdentity identity = {g_rom_identity_ok ? s.game->rom_sha256 : nullptr, g_rom_catalog, g_rom_catalog_count,
                                s.game->display_name, has_text(s.game->rom_hint) ? s.game->rom_hint : kDefaultRomHint};
    if (!varlune_launcher_resolve_rom_identity(path[0] ? 2 : 1, identity_argv, &identity, s_rom_path,
                                               sizeof(s_rom_path))) {
      varlune_host_args_usage(g_program_path, nullptr);
      fprintf(stderr, "\nYou must legally own a copy of %s.\n", s.game->display_name);
      return 1;
    }
  }
  host_report_breadcrumb("rom resolved: %s", s_rom_path);
  g_rom_path = s_rom_path;
  if (s.mods_running && !snes_mod_runtime_commit_c(s_rom_path)) {
    fprintf(stderr, "mods: plan rejected: %s\n", snes_mod_runtime_last_error_c());
    return 1;
  }
  return {};
}

// Switches, pause, picture and window settings.
void apply_switches_and_window_settings(Startup* s) {
  check_debug_port();
  g_paused = s_args.paused != 0;
  GamepadSlotsReset();
  g_ws_extra = s->game->widescreen ? (g_snes_width - 256) / 2 : 0;
  g_ws_active = g_ws_extra != 0;
  g_ppu_render_flags = (g_config.new_renderer ? 1 : 0) + (g_config.no_sprite_limits ? 8 : 0);
  s->window_flags = window_flags_from_config(s->headless);
}

// SDL, key bindings, the window size; 1 when SDL does not start. Headless
// capture draws into a window no one sees: OpenGL keeps the real video
// driver (and falls back to the software renderer as a window run falls
// back to SDL), every other output the software renderer.
StartEnd start_sdl(Startup* s) {
  if (s->headless) {
    RendererApplyConfigured();
    const bool opengl = g_config.output_method == kConfigOutputOpenGL;
    HeadlessCapture_SelectVideoDriver(opengl);
    if (!opengl) g_config.output_method = kConfigOutputSdlSoftware;
  }
  bool started = host_sdl_init(s->headless);
  if (!started && s->headless && g_config.output_method == kConfigOutputOpenGL) {
    host_report_breadcrumb("SDL_Init FAILED: %s", host_sdl_error());
    host_report_breadcrumb("desktop GL unavailable; native SDL presentation");
    HeadlessCapture_SelectVideoDriver(false);
    g_config.output_method = kConfigOutputSdlSoftware;
    started = host_sdl_init(s->headless);
  }
  if (!started) {
    host_report_breadcrumb("SDL_Init FAILED: %s", host_sdl_error());
    fprintf(stderr, "Failed to init SDL: %s\n", host_sdl_error());
    return 1;
  }
  const char* video_driver = host_sdl_video_driver();
  const char* audio_driver = host_sdl_audio_driver();
  host_report_breadcrumb("SDL init ok: video=%s audio=%s", video_driver ? video_driver : "(none)",
                         audio_driver ? audio_driver : "(none)");
  host_sdl_note_report();
  char exe[kHostExePathMax + 1];
  keybinds_init(varlune_exe_path(exe, sizeof(exe)) ? exe : g_program_path);
  window_size(&s->width, &s->height);
  if (s->headless) {
    HeadlessCapture_OutputSize(&s->width, &s->height);
  } else {
    RendererApplyConfigured();
  }
  return {};
}

// The renderer table: OpenGL's, with its window flag, or SDL's.
void choose_renderer(Startup* s) {
  if (g_config.output_method == kConfigOutputOpenGL) {
    s->window_flags |= kHostWindowOpenGL;
    varlune_opengl_set_vsync(s->headless ? 0 : host_swap_interval(host_sdl_display_refresh(g_window)));
    OpenGLRenderer_Create(&g_renderer_funcs);
  } else {
    g_renderer_funcs = kSdlRendererFuncs;
  }
}

// The ROM, its preparation, the machine; 0 when the game's content
// preparation ends the run, the program's end when the machine cannot start.
StartEnd create_machine(Startup* s) {
  const SnesGameHost* game = s->game;
  uint32_t rom_size = 0;
  uint8_t* rom = load_rom(&rom_size);
  if (game->prepare_content &&
      !SnesHostPrepareContent(game->prepare_title, g_rom_path, game->prepare_content, game->prepare_wait)) {
    free(rom);
    return 0;
  }
  save_unverified_apart(game, rom, rom_size);
  if (game->rom_loaded) game->rom_loaded(rom, rom_size);
  if (game->prepare_cartridge) {
    if (!game->prepare_cartridge(&rom, &rom_size, g_rom_path) || !rom || rom_size < 1 || rom_size > 2147483646u)
      Die("Unable to prepare the selected cartridge content");
  }
  RtlRegisterGame(game->game_info_override ? game->game_info_override() : game->game_info);
  s->snes = SnesInit(rom, rom_size);
  host_report_breadcrumb("SnesInit: %s", s->snes ? "ok" : "FAILED");
  if (!s->snes) Die("unable to load rom");
  free(rom);
  return {};
}

// The mod plan's plugins, program sources, the game's video set-up, frame
// blend and run-ahead.
void prepare_video(const Startup& s) {
  if (s.mods_running) snes_mod_runtime_activate_plugins_c();
  snes_program_sources_apply(snes_program_module_active(), s.snes->cart->rom, s.snes->cart->rom_size);
  if (s.game->coverage_bundle && s.game->coverage_bundle() &&
      !SnesCoverageBundleStart(g_rtl_game_info ? g_rtl_game_info->name : nullptr,
                               g_rtl_game_info ? g_rtl_game_info->save_prefix : nullptr))
    Die("Unable to create the coverage capture folder");
  if (s.game->video_setup) s.game->video_setup();
  FrameBlendConfigure();
  snes_runahead_set_frames(s.game->no_run_ahead ? 0 : g_config.run_ahead);
  snes_runahead_configure();
}

// Reports a window that did not open; the start-up's exit code.
int window_failed(const char* error) {
  host_report_breadcrumb("SDL_CreateWindow FAILED: %s", error);
  fprintf(stderr, "Failed to create window: %s\n", error);
  return 1;
}

// Tells the game of a new window and lets it be dragged and resized.
void announce_window(const SnesGameHost* game) {
  if (game->window_created) game->window_created(g_window);
  host_sdl_install_hit_test(g_window);
}

// The window, without OpenGL when it cannot have it; 1 when none opens or none can be seen.
StartEnd open_window(Startup* s) {
  g_window = host_sdl_create_window(g_window_title, s->width, s->height, s->window_flags);
  if (!g_window && (s->window_flags & kHostWindowOpenGL)) {
    host_report_breadcrumb("desktop GL unavailable; native SDL presentation");
    s->window_flags &= ~kHostWindowOpenGL;
    use_sdl_output(s->headless);
    g_window = host_sdl_create_window(g_window_title, s->width, s->height, s->window_flags);
  }
  // Without a display SDL picks a driver whose windows nobody can see; a
  // player would wait for a window that never comes.
  const char* window_error = host_sdl_error();
  if (g_window && !s->headless && host_sdl_window_unseen()) {
    host_sdl_destroy_window(g_window);
    g_window = nullptr;
    window_error = "no display found (set DISPLAY, or SDL_VIDEODRIVER=dummy to run without one)";
  }
  if (!g_window) return window_failed(window_error);
  announce_window(s->game);
  host_report_breadcrumb("window created: %dx%d flags=0x%x", s->width, s->height,
                         host_sdl_window_flags(s->window_flags));
  return {};
}

// Reports a renderer that did not start; the start-up's exit code.
int renderer_failed() {
  host_report_breadcrumb("renderer init FAILED (output_method=%d)", int(g_config.output_method));
  return 1;
}

// The renderer. When OpenGL fails in a window someone sees: once more, with
// SDL's renderer on a window without OpenGL; the game hears of the new window
// as of the first. 1 when no renderer starts.
StartEnd start_renderer(Startup* s) {
  if (!g_renderer_funcs.Init(g_window)) {
    if (g_config.output_method != kConfigOutputOpenGL) return renderer_failed();
    host_report_breadcrumb("desktop GL unavailable; native SDL presentation");
    host_sdl_destroy_window(g_window);
    s->window_flags &= ~kHostWindowOpenGL;
    use_sdl_output(s->headless);
    g_window = host_sdl_create_window(g_window_title, s->width, s->height, s->window_flags);
    if (!g_window) return window_failed(host_sdl_error());
    announce_window(s->game);
    if (!g_renderer_funcs.Init(g_window)) return renderer_failed();
  }
  host_report_breadcrumb("renderer initialized: %s", g_config.output_method == kConfigOutputOpenGL ? "opengl"
                                                     : g_config.output_method == kConfigOutputSdlSoftware
                                                         ? "sdl-software"
                                                         : "sdl");
  return {};
}

// The game's SPC player: the third pointer-sized member of its object is its
// reset, run once now and at every machine reset under the audio lock.
void start_spc_player(const SnesGameHost* game) {
  void* player = game->spc_player ? game->spc_player() : nullptr;
  if (!player) return;
  RtlSpcPlayerReset reset = nullptr;
  memcpy(&reset, static_cast<const char*>(player) + 2 * sizeof(void*), sizeof(reset));
  if (reset) {
    RtlApuLock();
    reset(player);
    RtlApuUnlock();
  }
  rtl_set_spc_player(player, reset);
  host_report_breadcrumb("SPC player initialized");
}

// The audio output: capture mixes per frame, else the device unless the
// configuration turns audio off; 1 when the device does not open. The audio
// lock needs nothing here: it is a process-wide recursive mutex that exists
// from the start.
StartEnd open_audio(const Startup& s) {
  start_spc_player(s.game);
  if (s.headless) {
    RtlSetAudioOutputRate(uint32_t(HeadlessCapture_AudioRate()));
    host_report_breadcrumb("capture mode: audio mixed per frame at %d Hz", HeadlessCapture_AudioRate());
  } else if (g_config.enable_audio) {
    char error[256] = "";
    if (!HostAudioOpen(error, sizeof(error))) {
      host_report_breadcrumb("audio device open FAILED: %s", error);
      fprintf(stderr, "Failed to open audio device: %s\n", error);
      return 1;
    }
  } else {
    host_report_breadcrumb("audio disabled in config");
  }
  return {};
}

// Saves before the first frame: the picture's first set-up, the cartridge's
// battery memory, the pads and the battery watch.
void load_saves(const Startup& s) {
  PreparePpuFrame();
  MkDir("saves");
  if (!s.game->before_sram_load || s.game->before_sram_load()) RtlReadSram();
  OverlaySelftestPadAttach();
  OpenAllGamepads();
  host_battery_watch_start(g_simulation_hz);
}

// States before the first frame: the autosave, then --resume-state (removed
// once loaded) and --load-state; 3 when a headless run cannot load the last.
StartEnd load_states(const Startup& s) {
  if (g_config.autosave) {
    RtlSaveLoad(2, 0);
    GameReset();
  }
  if (s_args.resume_state_path) {
    bool loaded = RtlLoadSnapshot(s_args.resume_state_path);
    if (loaded) {
      GameReset();
      remove(s_args.resume_state_path);
    }
    host_report_breadcrumb("resume state %s: %s", s_args.resume_state_path,
                           loaded ? "loaded" : "FAILED to load (kept)");
  }
  if (s_args.load_state_path) {
    bool loaded = RtlLoadSnapshot(s_args.load_state_path);
    if (loaded) GameReset();
    host_report_breadcrumb("load state %s: %s", s_args.load_state_path, loaded ? "loaded" : "FAILED to load");
    if (!loaded && s.headless) {
      HeadlessCapture_Finish();
      return 3;
    }
  }
  return {};
}

// The input script, frame dumps, rewind and the extended frame timing; 1
// when local scripting control is asked for, which this build lacks.
StartEnd start_scripts_and_dumps(const Startup& s) {
  if (has_text(HostGetenv("LUA_PORT"))) {
    fprintf(stderr, "[lua] This build does not include local scripting control\n");
    return 1;
  }
  if (s_args.script_path) LoadScript(s_args.script_path, s_args.script_arg);
  if (s_args.framedump_dir) FrameDump_Init(s_args.framedump_dir, s.game->env_prefix);
  if (s.game->rewind)
    snes_rewind_set_defaults(g_config.rewind_enabled, g_config.rewind_depth, g_config.rewind_interval);
  RtlEnableExtendedFrameTiming();
  return {};
}

// The main loop, the teardown and a restart the in-game launcher asked for; the run's exit code.
int run_until_exit() {
  const HostLoopResult result = host_main_loop_run();
  shutdown_host(result.frames);
  if (g_relaunch.requested) return relaunch();
  return result.capture_failed || g_script_failed ? 3 : OverlaySelftestPadFailed() ? 4 : 0;
}

}  // namespace

int varlune_desktop_main(const SnesGameHost* game, int argc, char** argv) {
  SnesDesktopStartupLogging("varlune", game ? game->env_prefix : nullptr);
  const int code = desktop_main(game, argc, argv);
  if (!game || !game->replay_session) return code;
  SnesReplaySessionShutdown();
  return SnesReplaySessionExitCode(code);
}

int desktop_main(const SnesGameHost* game, int argc, char** argv) {
  if (StartEnd end = take_descriptor(game)) return *end;
  install_crash_safety(game);
  // The launchers' binding stores name keys and pad buttons as SDL does.
  launcher_input_names_install(launcher_input_names_sdl());
  Startup s = {};
  s.game = game;
  if (StartEnd end = read_command_line(&s, argc, argv)) return *end;
  anchor_working_directory();
  read_configuration(game);
  apply_saves_and_game_settings(game);
  probe_and_migrate_key_map();
  report_configuration();
  configure_pad_gestures(game);
  prepare_coverage_and_rom_catalog();
  start_mods(&s);
  find_rom_candidates(&s);
  if (StartEnd end = offer_launcher(&s)) return *end;
  if (StartEnd end = resolve_rom(s)) return *end;
  apply_switches_and_window_settings(&s);
  if (StartEnd end = start_sdl(&s)) return *end;
  choose_renderer(&s);
  if (StartEnd end = create_machine(&s)) return *end;
  prepare_video(s);
  if (StartEnd end = open_window(&s)) return *end;
  if (StartEnd end = start_renderer(&s)) return *end;
  if (StartEnd end = open_audio(s)) return *end;
  load_saves(s);
  if (StartEnd end = load_states(s)) return *end;
  if (StartEnd end = start_scripts_and_dumps(s)) return *end;
  return run_until_exit();
}
