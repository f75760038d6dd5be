/*
 * Carries a host through one launcher session and turns its ending into an exit code. Both window
 * entry points meet in run(), which first looks for a netplay hand-off and, if one was asked for,
 * answers it without opening a window. Otherwise it opens or attaches the platform, loads the
 * settings, builds the model and runs the backend loop, then tears down and commits before it
 * saves. The relaunch path, game version and boot timing live in file statics that outlast a run.
 */
#include "launcher/ui/launcher_entry.h"

#include <SDL.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/atomic_file.h"
#include "launcher/model/host_tables.h"
#include "launcher/model/input/binds_dispatch.h"
#include "launcher/model/jobs/prepare_jobs.h"
#include "launcher/model/launcher_model.h"
#include "launcher/ui/backend_loop.h"
#include "launcher/ui/host_settings.h"
#include "launcher/ui/launcher_platform_sdl.h"
#include "launcher/ui/media/assets_fonts.h"
#include "launcher/ui/pickers/native_pickers.h"
#include "launcher/ui/theme.h"
#include "mods/mod_provider.h"

namespace {

// Emptied at the start of each run and filled only when one ends in a rebuild, so it speaks for
// the latest run alone.
char g_last_relaunch_exe[512];
char s_game_version[128];

struct BootTiming {
  int decided;
  int on;
  uint64_t frequency, start, previous;
};
BootTiming s_timing;

constexpr int kDefaultWidth = 1100, kDefaultHeight = 880;
constexpr int kSizeMin = 200, kSizeMax = 16384;
constexpr size_t kRecordPathMax = 1023;
constexpr size_t kRecordMax = 4194304;  // 4 MiB
constexpr size_t kStatusPathMax = 1099;

// Truncates to size and always terminates; null text gives an empty string, and a null or
// zero-sized buffer is left alone, so run() can pass rom_out on unchecked.
void copy_text(char* out, size_t size, const char* text) {
  if (!out || !size) return;
  std::snprintf(out, size, "%s", text ? text : "");
}

// The reason as a JSON string body: quotes and backslashes escaped, control
// bytes and spaces as spaces, malformed UTF-8 as U+FFFD.
std::string json_reason(const std::string& reason) {
  std::string out;
  const auto* s = reinterpret_cast<const unsigned char*>(reason.data());
  const size_t n = reason.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      if (c == '\\' || c == '"') out += '\\';
      out += c < 0x21 ? ' ' : char(c);
      ++i;
      continue;
    }
    size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    bool ok = len && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) ok = (s[i + k] & 0xC0) == 0x80;
    // The second byte settles what the lead cannot: E0 below A0 and F0 below 90 are overlong, ED
    // above 9F is a surrogate, F4 above 8F passes U+10FFFF.
    if (ok && len == 3) ok = !(c == 0xE0 && s[i + 1] < 0xA0) && !(c == 0xED && s[i + 1] > 0x9F);
    if (ok && len == 4) ok = !(c == 0xF0 && s[i + 1] < 0x90) && !(c == 0xF4 && s[i + 1] > 0x8F);
    if (!ok) {
      // Only one byte is skipped, so decoding resumes at the next: a text ending in E2 82 yields
      // two replacement characters.
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(reason, i, len);
    i += len;
  }
  return out;
}

void write_status(const std::string& record_path, bool ok, const std::string& reason) {
  if (record_path.empty()) return;
  const std::string path = (record_path + ".status").substr(0, kStatusPathMax);
  const std::string line = ok ? std::string("{\"ok\":true}\n") : "{\"ok\":false,\"why\":\"" + json_reason(reason) + "\"}\n";
  ostrel_atomic_file_store(path.c_str(), line.data(), line.size());
}

// Regular files only, opened without blocking; at most one byte past the
// limit is read, so a growing file is judged on what was read.
bool read_record(const std::string& path, std::string* text, std::string* reason) {
  // O_NONBLOCK keeps a FIFO without a writer from stalling the open, and fstat asks the descriptor
  // rather than the path, so the file checked is the file read.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) close(fd);
    *reason = "cannot read the launch record " + path;
    return false;
  }
  // The spare byte tells a full record from an oversized one: 4,194,304 bytes pass, 4,194,305 do
  // not.
  text->assign(kRecordMax + 1, '\0');
  size_t got = 0;
  while (got < kRecordMax + 1) {
    const ssize_t n = read(fd, text->data() + got, kRecordMax + 1 - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      *reason = "cannot read the launch record " + path;
      return false;
    }
    if (n == 0) break;
    got += size_t(n);
  }
  close(fd);
  text->resize(got);
  if (got == 0 || got > kRecordMax) {
    *reason = "the launch record " + path + " is empty or too large";
    return false;
  }
  return true;
}

// Every refusal fills reason and returns before settings or rom_out is written, so the host sees
// either a whole match or none. The game accepts the record, then yields the launch, then the mods
// are cleared, and only then is the launch reported consumed.
bool hand_off(const std::string& path, OstrelLauncherCHost* host, OstrelLauncherCSettings* settings,
              const char* initial_rom, char* rom_out, size_t rom_size, std::string* reason) {
  const OstrelLauncherCNetplayCallbacks* net = host ? host->netplay : nullptr;
  // Passing this test also proves host is not null, which the mod_provider access below relies on.
  if (!net || !net->accept_launch_record || !net->launch_record) {
    *reason = "this build of the game cannot start a match it did not negotiate itself; update the game";
    return false;
  }
  std::string text;
  if (!read_record(path, &text, reason)) return false;
  char why[512] = {};
  const int32_t refused = net->accept_launch_record(net->user, text.c_str(), why, sizeof(why));
  why[sizeof(why) - 1] = 0;
  std::string().swap(text);
  if (refused) {
    *reason = why[0] ? why : "the game refused the launch record";
    return false;
  }
  OstrelLauncherCNetplayLaunch launch{};
  if (!net->launch_record(net->user, &launch) || !launch.valid) {
    *reason = "the game could not settle the match";
    const char* err = net->last_error ? net->last_error(net->user) : nullptr;
    if (err && *err) *reason += std::string(": ") + err;
    return false;
  }
  const OstrelLauncherCModProvider* mods = host->mod_provider;
  if (mods && mods->commit_netplay && !mods->commit_netplay(mods->user_data, initial_rom ? initial_rom : "")) {
    *reason = "the game's mods could not be cleared for the match";
    return false;
  }
  if (net->launch_consumed) net->launch_consumed(net->user);
  // The launch travels as raw bytes, so the field in the settings record must have exactly its
  // size; sizeof does not evaluate settings, which may be null.
  static_assert(sizeof(launch) == sizeof(settings->netplay_launch));
  if (settings) std::memcpy(settings->netplay_launch, &launch, sizeof(launch));
  copy_text(rom_out, rom_size, initial_rom);
  std::fprintf(stderr, "netplay handoff: %s -> session %u, slot %d\n", path.c_str(), unsigned(launch.session_id),
               int(launch.local_slot));
  return true;
}

// -1 when no hand-off was asked for, else the run's result.
int netplay_hand_off(OstrelLauncherCHost* host, OstrelLauncherCSettings* settings, const char* initial_rom,
                     char* rom_out, size_t rom_size) {
  const char* value = std::getenv("OSTREL_NETPLAY_LAUNCH");
  if (!value || !*value) return -1;
  // Copied before unsetenv, because getenv's pointer refers to the environment itself. Removing
  // the variable keeps a later run in this process, or a child that inherits its environment, from
  // taking up the same record again.
  const std::string path = value;
  unsetenv("OSTREL_NETPLAY_LAUNCH");
  // A cut path would name another file.
  if (path.size() > kRecordPathMax) {
    std::fprintf(stderr, "netplay handoff: the launch record path is too long\n");
    return kLauncherQuit;
  }
  std::string reason;
  if (hand_off(path, host, settings, initial_rom, rom_out, rom_size, &reason)) {
    write_status(path, true, "");
    return kLauncherLaunch;
  }
  std::fprintf(stderr, "netplay handoff: %s\n", reason.c_str());
  write_status(path, false, reason);
  return kLauncherQuit;
}

// launcher-window.ini beside the host's configuration file; empty when the
// folder leaves no room for the name.
std::string window_file(const char* config_path) {
  static const char kName[] = "launcher-window.ini";
  const char* slash = nullptr;
  for (const char* p = config_path; *p; ++p)
    if (*p == '/' || *p == '\\') slash = p;
  const size_t folder = slash ? size_t(slash - config_path) + 1 : 0;
  // sizeof counts the terminator, so it is 20 here: a folder of 1,004 bytes is the longest that
  // fits.
  if (folder + sizeof(kName) > 1024) return "";
  return std::string(config_path, folder) + kName;
}

// 200..16,384 followed by blanks only, else 0.
int size_value(const char* v) {
  // The digit loop stops once n exceeds 16,384, so a long run of digits cannot overflow; any digit
  // left over then fails the blank check. "1100" before a newline gives 1100, while "199", "800px"
  // and an empty value give 0.
  int64_t n = 0;
  const char* p = v;
  while (*p >= '0' && *p <= '9' && n <= kSizeMax) n = n * 10 + (*p++ - '0');
  if (p == v) return 0;
  for (; *p; ++p)
    if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return 0;
  return n >= kSizeMin && n <= kSizeMax ? int(n) : 0;
}

}  // namespace

void launcher_window_size_read(const char* path, int* width, int* height) {
  FILE* f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) return;
  int w = 0, h = 0;
  char line[256];
  bool continuation = false;
  while (std::fgets(line, sizeof(line), f)) {
    const size_t n = std::strlen(line);
    // A line is whole if the buffer had room to spare or it ends in a newline. The length is
    // tested first, so a line starting with a zero byte (n = 0) never reaches line[n - 1].
    const bool whole = n + 1 < sizeof(line) || line[n - 1] == '\n';
    // The rest of an over-long line is no line of its own.
    if (!continuation) {
      if (std::strncmp(line, "logical_width=", 14) == 0) w = size_value(line + 14);
      if (std::strncmp(line, "logical_height=", 15) == 0) h = size_value(line + 15);
    }
    continuation = !whole && !std::feof(f);
  }
  std::fclose(f);
  if (w && h) *width = w, *height = h;
}

void launcher_window_size_write(const char* path, int width, int height) {
  if (!path) return;
  char text[128];
  const int n = std::snprintf(text, sizeof(text),
                              "# Launcher dimensions in logical UI units.\nlogical_width=%d\nlogical_height=%d\n",
                              width, height);
  ostrel_atomic_file_store(path, text, size_t(n));
}

void launcher_wait_dlc_import(LauncherModel* model) {
  // The import reports to this model: it is collected before the model goes.
  while (model && model->dlc_import_running && model->job_running) {
    launcher_model_poll_prepare_disc(model);
    if (model->dlc_import_running && model->job_running) SDL_Delay(10);
  }
}

namespace {

void load_theme_overrides(const char* assets_dir) {
  if (launcher_theme_game_overrides_loaded() || !assets_dir) return;
  char folder[4096], path[4200];
  if (!launcher_assets_dir_resolve(assets_dir, folder, sizeof(folder))) return;
  const int n = std::snprintf(path, sizeof(path), "%s/theme_game.ini", folder);
  if (n > 0 && size_t(n) < sizeof(path)) launcher_theme_load_game_overrides(path);
}

int run(SDL_Window* host_window, const char* title, OstrelLauncherCHost* host, OstrelLauncherCSettings* settings,
        const char* assets_dir, const char* initial_rom, char* rom_out, size_t rom_size) {
  g_last_relaunch_exe[0] = 0;
  if (launcher_file_picker_selftest()) return kLauncherNoWindow;
  const int handed = netplay_hand_off(host, settings, initial_rom, rom_out, rom_size);
  // kLauncherLaunch is 0, so only the negative answer means that no hand-off was asked for.
  if (handed >= 0) return handed;
  launcher_boot_timing_mark("ovu:run_window:enter");
  const bool own = host_window == nullptr;
  std::string size_file;
  int width = kDefaultWidth, height = kDefaultHeight;
  if (own && host && host->config_path && *host->config_path) {
    // size_file stays empty for a host-owned window or a host without a configuration path, which
    // turns off both the reading here and the writing at the end.
    size_file = window_file(host->config_path);
    if (!size_file.empty()) launcher_window_size_read(size_file.c_str(), &width, &height);
  }
  LauncherPlatform platform;
  if (own ? !launcher_platform_open(&platform, title, width, height)
          : !launcher_platform_open_on_window(&platform, host_window))
    return kLauncherNoWindow;
  if (own && host) launcher_platform_set_icon(&platform, host->window_icon);
  // The file's values go into settings before launcher_model_init receives it; with in_game set,
  // the values the host passed in stand.
  if (settings && host && !host->in_game) launcher_settings_load(settings, host);
  auto model = std::make_unique<LauncherModel>();
  launcher_model_init(model.get(), settings, host, initial_rom);
  model->host_settings_supported = launcher_settings_supported(host);
  launcher_binds_load(model.get(), host ? host->config_path : nullptr, host ? host->bindings_path : nullptr);
  // Taken after the settings and bindings are loaded, so the save at the end compares against the
  // starting state and treats only what changed since as the run's doing.
  const OstrelLauncherCSettings before = model->settings;
  launcher_boot_timing_mark("ovu:model+binds_ready");
  load_theme_overrides(assets_dir);
  LauncherTheme theme;
  launcher_theme_for_game(&theme, host ? host->theme_id : nullptr);
  launcher_backend_set_assets_directory(assets_dir);
  const int32_t result = launcher_backend_run(&platform, model.get(), &theme);
  launcher_backend_set_assets_directory(nullptr);
  launcher_wait_dlc_import(model.get());
  // The model object itself lives until run() returns. Its restart flag, settings, image path and
  // relaunch path are still read below, so the release must leave them readable.
  launcher_model_release(model.get());
  // The range matches size_value, so a stored size is one the next start will accept.
  if (own && !size_file.empty() && platform.logical_width >= kSizeMin && platform.logical_width <= kSizeMax &&
      platform.logical_height >= kSizeMin && platform.logical_height <= kSizeMax)
    launcher_window_size_write(size_file.c_str(), platform.logical_width, platform.logical_height);
  launcher_platform_close(&platform);
  launcher_boot_timing_mark("ovu:platform_closed");
  // Leaves before the commit and the save, so rom_out stays untouched and launcher_settings_save
  // never sees this run's changes.
  if (model->restart_pending) return kLauncherClosed;
  launcher_model_commit(model.get(), settings);
  launcher_settings_save(&model->settings, &before, host);
  // Quitting still keeps the settings committed above; only the netplay launch bytes are zeroed,
  // so no match is left for the host to find.
  if (result != kLauncherBackendPlay && result != kLauncherBackendRebuild) {
    if (settings) std::memset(settings->netplay_launch, 0, sizeof(settings->netplay_launch));
    return kLauncherQuit;
  }
  const char* image = launcher_model_effective_rom_path(model.get());
  copy_text(rom_out, rom_size, image && *image ? image : initial_rom);
  if (result == kLauncherBackendPlay) return kLauncherLaunch;
  if (model->relaunch_exe_path[0]) copy_text(g_last_relaunch_exe, sizeof(g_last_relaunch_exe), model->relaunch_exe_path);
  return kLauncherRebuild;
}

}  // namespace

int ostrel_launcher_run_window(const char* title, OstrelLauncherCHost* host, OstrelLauncherCSettings* settings,
                               const char* assets_dir, const char* initial_rom, char* rom_out, size_t rom_size) {
  return run(nullptr, title, host, settings, assets_dir, initial_rom, rom_out, rom_size);
}

int ostrel_launcher_run_on_window(SDL_Window* window, const char* title, OstrelLauncherCHost* host,
                                  OstrelLauncherCSettings* settings, const char* assets_dir, const char* initial_rom,
                                  char* rom_out, size_t rom_size) {
  // run() takes a null window as a request to open its own, so it is turned away here.
  if (!window) return kLauncherNoWindow;
  return run(window, title, host, settings, assets_dir, initial_rom, rom_out, rom_size);
}

const char* ostrel_launcher_set_game_version(const char* version) {
  copy_text(s_game_version, sizeof(s_game_version), version);
  return s_game_version;
}

const char* ostrel_launcher_get_game_version() { return s_game_version; }

void ostrel_launcher_set_preserve_sdl(int preserve) { launcher_platform_set_quit_sdl(preserve ? 0 : 1); }
void ostrel_launcher_set_window_hidden(int hidden) { launcher_platform_set_hidden_window(hidden); }

int ostrel_launcher_relaunch_exe(char* out, size_t size) {
  if (!out || !size || !g_last_relaunch_exe[0]) return 0;
  copy_text(out, size, g_last_relaunch_exe);
  return 1;
}

void launcher_boot_timing_mark(const char* label) {
  BootTiming& t = s_timing;
  if (!t.decided) {
    t.decided = 1;
    const char* v = std::getenv("PSX_LAUNCHER_BOOT_TIMING");
    // A value starting with 0 in the first variable turns timing off and is not passed over for
    // the second; only unset or empty is.
    if (!v || !*v) v = std::getenv("KVQ_BOOT_TIMING");
    t.frequency = SDL_GetPerformanceFrequency();
    t.on = v && *v && *v != '0' && t.frequency != 0;
    t.start = t.previous = SDL_GetPerformanceCounter();
  }
  if (!t.on) return;
  const uint64_t now = SDL_GetPerformanceCounter();
  const double step = double(now - t.previous) * 1000.0 / double(t.frequency);
  const double total = double(now - t.start) * 1000.0 / double(t.frequency);
  // Set before printing, so time spent writing to standard error counts towards the next step.
  t.previous = now;
  std::fprintf(stderr, "[boot-timing] +%7.1f ms  total %7.1f ms  %s\n", step, total, label && *label ? label : "?");
  std::fflush(stderr);
}
