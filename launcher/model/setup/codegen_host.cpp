/*
 * Finds the project tree a setup build belongs to, derives the generator's, the build folder's and
 * the rebuilt program's paths from it, and fills the launcher's slots with the hooks that use
 * them. Autowire builds a configuration from the running program's name and passes it to apply,
 * which clears the old paths, runs discovery and may then hand over to the rebuilt program. Hooks
 * and relaunch read the same `g_codegen` later, so apply has to come first. The relaunch chooses
 * between script and program by the flag the rebuild hook leaves in that state.
 */
#include "launcher/model/setup/codegen_host.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/atomic_file.h"
#include "base/paths.h"
#include "launcher/model/setup/codegen_run.h"
#include "launcher/model/setup/codegen_state.h"
#include "launcher/model/setup/toolchain.h"
#include "platform/fs.h"
#include "platform/process.h"

CodegenHostState g_codegen;

namespace {

// A root of 1,023 characters still leaves 75 for a relative path after the separator (1,099 -
// 1,023 - 1); a longer result makes the join fail instead of being cut.
constexpr size_t kPathMax = 1100;
constexpr size_t kRootMax = 1024;
constexpr size_t kExeNameMax = 300;
// The executable's own folder is the first candidate, so the walk tests at most seven folders
// above it.
constexpr int kWalkCandidates = 8;

const char* const kStepTitle = "2. Generate C sources & rebuild";
const char* const kStatusGenerating = "Generating sources\xE2\x80\xA6";
const char* const kStatusGenerated = "Sources ready \xE2\x80\x94 building\xE2\x80\xA6";
const char* const kStatusGeneratedOnly = "Sources generated. Rebuild manually, then relaunch.";
const char* const kLabelRebuild = "Generate & rebuild\xE2\x80\xA6";
const char* const kLabelGenerateOnly = "Generate sources\xE2\x80\xA6";
const char* const kHelpRebuild =
    "Regenerates sources with the local varlune SDK, then quits and rebuilds via a helper so the running .exe is "
    "not locked. You must legally own this ROM.";
const char* const kHelpGenerateOnly =
    "Regenerates sources with the local varlune SDK. CMake/build dir not found \xE2\x80\x94 rebuild manually with "
    "cmake --build, then relaunch.";
const char* const kStatusScheduling = "Scheduling rebuild\xE2\x80\xA6";
const char* const kStatusExiting = "Exiting to rebuild \xE2\x80\x94 see varlune_rebuild.log\xE2\x80\xA6";

// Static because apply keeps a pointer to the configuration in `g_codegen`, which is still read
// after autowire has returned.
VarluneCodegenHostConfig s_auto_cfg;
char s_auto_basename[256];
int (*s_stream_target)(int fd) = nullptr;

bool has_text(const char* s) { return codegen_has_text(s); }
const char* pick(const char* value, const char* fallback) { return has_text(value) ? value : fallback; }

bool is_sep(char c) { return c == '/' || c == '\\'; }

// The folder above `path`. Without a separator the parent is "."; an
// absolute path climbs to "/", whose parent is itself, so that the walk never
// turns into a search of the working folder.
std::string parent_of(const std::string& path) {
  // Trailing separators go first, so "/a/b/" gives "/a" and not "/a/b".
  size_t end = path.size();
  while (end > 0 && is_sep(path[end - 1])) --end;
  if (end == 0) return path.empty() ? std::string(".") : std::string("/");
  size_t sep = end;
  while (sep > 0 && !is_sep(path[sep - 1])) --sep;
  if (sep == 0) return ".";
  // A run of separators counts as one: "/a//b" has its last component at 4, `keep` drops from 3 to
  // 2, and the result is "/a". For "/a" it reaches 0, which stands for "/".
  size_t keep = sep - 1;
  while (keep > 0 && is_sep(path[keep - 1])) --keep;
  return keep ? path.substr(0, keep) : std::string("/");
}

// Both the generator script and the marker file must exist, so a folder with one of them does not
// count. The names come from `g_codegen.cfg`, which has to be set before discovery starts.
bool looks_like_project_root(const char* dir) {
  const VarluneCodegenHostConfig& cfg = *g_codegen.cfg;
  char cli[kPathMax];
  char marker[kPathMax];
  return codegen_join(dir, pick(cfg.cli_relpath, "varlune/varlune_cli.py"), cli, sizeof(cli)) &&
         codegen_join(dir, pick(cfg.root_marker_relpath, "ostrel/bank00.cfg"), marker, sizeof(marker)) &&
         codegen_is_file(cli) && codegen_is_file(marker);
}

// The project root comes from the variable that names it or from the
// program's own folder and those above it: never from the working folder,
// which is wherever the player started the program from.
bool discover_project_root() {
  CodegenHostState& g = g_codegen;
  const char* named = getenv(pick(g.cfg->project_root_env, "VARLUNE_PROJECT_ROOT"));
  // A named folder that is too long or fails the test is no error: the search goes on from the
  // program's folder.
  if (has_text(named) && strlen(named) < kRootMax && looks_like_project_root(named)) {
    // The generator runs inside the tree: a relative root would name the
    // tree's paths twice.
    char* full = platform_full_path(named);
    const bool taken = full && *full && codegen_copy(g.project_root, sizeof(g.project_root), full);
    free(full);
    // When no full path can be had, or it does not fit, the name is kept as it was given.
    return taken || codegen_copy(g.project_root, sizeof(g.project_root), named);
  }
  if (!g.exe_dir[0]) return false;
  std::string candidate = g.exe_dir;
  for (int i = 0; i < kWalkCandidates; ++i) {
    if (looks_like_project_root(candidate.c_str()))
      return codegen_copy(g.project_root, sizeof(g.project_root), candidate.c_str());
    const std::string parent = parent_of(candidate);
    // "/" and "." are their own parents, so an unchanged path means there is nothing further up to
    // test.
    if (parent.size() >= kRootMax || parent == candidate) break;
    candidate = parent;
  }
  return false;
}

// An empty folder afterwards means unknown: discovery then has the environment variable alone to
// go by, and the hand-off skips its comparisons with the running program.
void compute_exe_dir() {
  CodegenHostState& g = g_codegen;
  char exe[kHostExePathMax + 1];
  if (!codegen_exe_path(exe, sizeof(exe)) || !host_path_dir_join(exe, ".", true, g.exe_dir, sizeof(g.exe_dir)))
    g.exe_dir[0] = 0;
}

// Device and inode are compared, not names, so two spellings of a path or a symbolic link to the
// file still match. A file that cannot be examined matches nothing.
bool same_file(const char* a, const char* b) {
  struct stat sa, sb;
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Only what this user (or the system) owns and nobody else may change is
// started in this user's name.
bool trusted(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) return false;
  // Mode 0755 passes, 0775 does not because the group may write. The mode is that of a link's
  // target, since stat follows links.
  return (st.st_uid == getuid() || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The rebuilt program starts in this one's place unless told not to, unless
// it is this program, unless this program is newer, and only when nobody but
// this user can have changed it. True when it started.
bool hand_off(const char* exe_name) {
  CodegenHostState& g = g_codegen;
  // The second variable is the one set below for the started program: it keeps that program, which
  // may run this same code, from handing over again in an endless chain.
  if (codegen_env_set("VARLUNE_NO_HANDOFF") || codegen_env_set("VARLUNE_SETUP_HANDOFF")) return false;
  if (!g.exe_path[0] || !codegen_is_file(g.exe_path)) return false;
  char running[kPathMax];
  const bool compare = g.exe_dir[0] && codegen_join(g.exe_dir, exe_name, running, sizeof(running));
  if (compare && same_file(running, g.exe_path)) return false;
  // The folders are tested as well as the file, because whoever can write to a folder can put
  // another file under the same name.
  for (const char* path : {static_cast<const char*>(g.project_root), static_cast<const char*>(g.build_dir),
                           static_cast<const char*>(g.exe_path)}) {
    if (!trusted(path)) {
      fprintf(stderr, "varlune-codegen: %s is writable by others; not starting it\n", path);
      return false;
    }
  }
  int64_t size = 0, running_time = 0, rebuilt_time = 0;
  // Equal times still hand over; the running program has to be strictly newer to stay. If either
  // time cannot be read, this test is skipped.
  if (compare && platform_file_info(running, &size, &running_time) &&
      platform_file_info(g.exe_path, &size, &rebuilt_time) && running_time > rebuilt_time) {
    char shown[kHostExePathMax + 1];
    fprintf(stderr,
            "varlune-codegen: %s is newer than the rebuilt game in build/ \xE2\x80\x94 rebuild before playing, or the "
            "update does nothing\n",
            codegen_exe_path(shown, sizeof(shown)) ? shown : running);
    return false;
  }
  printf("varlune-codegen: this is the setup build; the rebuilt game is %s \xE2\x80\x94 starting it instead\n",
         g.exe_path);
  // Brings the notice out before the new program can print to the same stream.
  fflush(stdout);
  // The variable can exist here although the test above let it through, as "" or "0". Its text is
  // copied because setenv may invalidate the pointer getenv gave.
  const char* before = getenv("VARLUNE_SETUP_HANDOFF");
  const std::string previous = before ? before : "";
  setenv("VARLUNE_SETUP_HANDOFF", "1", 1);
  const char* argv[] = {g.exe_path, "--launcher", nullptr};
  PlatformSpawnOptions options;
  options.folder = g.project_root[0] ? g.project_root : nullptr;
  codegen_outliving_streams(&options);
  PlatformChild child;
  if (int err = platform_spawn_with(g.exe_path, const_cast<char**>(argv), options, &child)) {
    fprintf(stderr, "varlune-codegen: could not start it (%lu) \xE2\x80\x94 staying in the setup host\n",
            (unsigned long)err);
    // The start failed and this process goes on, so the variable returns to its former state, with
    // unset kept apart from empty; otherwise a later attempt would be refused at the top.
    if (before) {
      setenv("VARLUNE_SETUP_HANDOFF", previous.c_str(), 1);
    } else {
      unsetenv("VARLUNE_SETUP_HANDOFF");
    }
    return false;
  }
  g.handed_off = true;
  g.handoff_pid = child.pid;
  return true;
}

// Fills what both modes share. Apply adds the rebuild slots when the build paths can be named, and
// replaces the generated status text when they cannot.
void fill_codegen_slots(OstrelLauncherCHost* host) {
  host->codegen_host_present = 1;
  host->toolchain_offered = 1;
  host->toolchain_is_ready = host_toolchain_is_ready;
  host->ensure_toolchain = host_ensure_toolchain_with_progress;
  host->toolchain_update_available = host_toolchain_update_available;
  host->prepare_generate = host_prepare_generate;
  host->codegen_step_offered = 1;
  host->codegen_step_title = kStepTitle;
  host->codegen_status_generating = kStatusGenerating;
  host->codegen_status_generated = kStatusGenerated;
}

// The build folder and the rebuilt program; false (generate-only mode) when
// either cannot be named in full.
bool name_build_paths(char* exe_name, size_t exe_name_size) {
  CodegenHostState& g = g_codegen;
  const VarluneCodegenHostConfig& cfg = *g.cfg;
  const char* named = getenv(pick(cfg.build_dir_env, "VARLUNE_BUILD_DIR"));
  // A folder from the environment is taken as given, not joined to the root; otherwise root "/g"
  // with the default gives "/g/build".
  bool ok = has_text(named) ? codegen_copy(g.build_dir, sizeof(g.build_dir), named)
                            : codegen_join(g.project_root, pick(cfg.build_relpath, "build"), g.build_dir,
                                           sizeof(g.build_dir));
  ok = ok && codegen_copy(exe_name, exe_name_size, cfg.exe_basename);
  if (ok) ok = codegen_join(g.build_dir, exe_name, g.exe_path, sizeof(g.exe_path));
  // `build_dir` may stay filled even so, and the generator step can then still keep its log there.
  if (!ok) g.exe_path[0] = 0;
  return ok;
}

}  // namespace

bool codegen_has_text(const char* text) { return text && *text; }

// Does nothing without a buffer, so hooks can pass the launcher's pointer and size on unchecked. A
// text that is too long is cut and still terminated.
void codegen_set_error(char* error, long size, const char* format, ...) {
  if (!error || size <= 0) return;
  va_list args;
  va_start(args, format);
  vsnprintf(error, size_t(size), format, args);
  va_end(args);
}

void codegen_report(CodegenProgressFn progress, void* user, float fraction, const char* text) {
  if (progress) progress(user, fraction, text);
}

// Joins with one "/" unless the base is empty or already ends in a separator: "/g" and "/g/" with
// "build" both give "/g/build". On failure `out` becomes empty, which is why other code can test
// the first byte of a stored path to see whether it is set.
bool codegen_join(const char* base, const char* rel, char* out, size_t size) {
  if (!out || size == 0) return false;
  out[0] = 0;
  const char* b = base ? base : "";
  const char* r = rel ? rel : "";
  const size_t bl = strlen(b);
  const char* sep = (bl == 0 || is_sep(b[bl - 1])) ? "" : "/";
  const int n = snprintf(out, size, "%s%s%s", b, sep, r);
  // snprintf returns the length the whole text needs, so a value of `size` or more means it was
  // cut. Two empty parts give 0 and count as failure too.
  if (n < 1 || size_t(n) >= size) {
    out[0] = 0;
    return false;
  }
  return true;
}

// Copies whole or not at all: a buffer of 4 takes "abc" but refuses "abcd" and is left empty.
// Unlike a join, a null or empty text succeeds and gives an empty result.
bool codegen_copy(char* out, size_t size, const char* text) {
  if (!out || size == 0) return false;
  const size_t n = text ? strlen(text) : 0;
  if (n >= size) {
    out[0] = 0;
    return false;
  }
  memcpy(out, text ? text : "", n + 1);
  return true;
}

bool codegen_is_file(const char* path) { return has_text(path) && platform_path_is_file(path); }
bool codegen_is_dir(const char* path) { return has_text(path) && platform_path_is_dir(path); }

// The first character decides: unset, "" and whatever begins with "0" are off, while "1" and even
// "no" are on.
bool codegen_env_set(const char* name) {
  const char* value = name ? getenv(name) : nullptr;
  return value && value[0] && value[0] != '0';
}

// Creates the folders from the top down: "/a/b" makes "/a" and then "/a/b". Results are ignored,
// so a caller learns of a failure when it opens or writes its file there.
void codegen_make_dirs(const char* path) {
  const size_t n = path ? strlen(path) : 0;
  if (n == 0 || n > 1399) return;
  std::string prefix(path);
  // Starts at 1 because the separator that begins an absolute path has an empty prefix.
  for (size_t i = 1; i < n; ++i) {
    if (!is_sep(prefix[i])) continue;
    platform_dir_create(prefix.substr(0, i).c_str());
  }
  platform_dir_create(path);
}

// The return value tells whether the program started, `exit_code` how it ended: a tool that runs
// and fails gives 1 with a non-zero code. Its standard input is the null stream, so it cannot wait
// for typing.
int codegen_run_wait(const char* const* argv, int* exit_code) {
  PlatformSpawnOptions options;
  options.streams[0].kind = kPlatformStreamNull;
  PlatformChild child;
  if (platform_spawn_with(argv[0], const_cast<char* const*>(argv), options, &child) != 0) return 0;
  int code = 1;
  // A wait that brings no exit code counts as a failed run.
  if (platform_wait(child.pid, -1, &code) != 1) code = 1;
  if (exit_code) *exit_code = code;
  return 1;
}

bool codegen_exe_path(char* out, size_t size) {
  if (g_codegen.exe_override[0]) return codegen_copy(out, size, g_codegen.exe_override);
  return varlune_exe_path(out, size) != 0;
}

int varlune_codegen_host_autowire(OstrelLauncherCHost* host, const char* display_name) {
  char exe[kHostExePathMax + 1];
  if (!host || !codegen_exe_path(exe, sizeof(exe)) || !host_path_basename(exe, s_auto_basename, sizeof(s_auto_basename)))
    return 0;
  // Cleared first, so that the fields not set below are null and take their defaults in apply.
  s_auto_cfg = {};
  s_auto_cfg.display_name = display_name;
  s_auto_cfg.cmake_target = s_auto_basename;
  s_auto_cfg.exe_basename = s_auto_basename;
  s_auto_cfg.cfg_roots = 1;
  return varlune_codegen_host_apply(host, &s_auto_cfg);
}

// The order matters: the configuration is stored before discovery reads it, the paths are cleared
// so that nothing from an earlier call survives, and `ready` turns true after the tree and the
// generator script are found. Until then the generate and rebuild hooks refuse to work, and a
// return before that point leaves `host` untouched.
int varlune_codegen_host_apply(OstrelLauncherCHost* host, const VarluneCodegenHostConfig* cfg) {
  if (!host || !cfg || !has_text(cfg->cmake_target) || !has_text(cfg->exe_basename)) return 0;
  CodegenHostState& g = g_codegen;
  g.cfg = cfg;
  g.ready = false;
  g.relaunch_is_helper = false;
  g.project_root[0] = g.cli_path[0] = g.python[0] = g.cmake[0] = 0;
  g.build_dir[0] = g.exe_path[0] = g.helper_path[0] = 0;
  snprintf(g.display, sizeof(g.display), "%s", pick(cfg->display_name, "Game"));
  snprintf(g.cfg_dir, sizeof(g.cfg_dir), "%s", pick(cfg->cfg_dir, "ostrel"));
  snprintf(g.out_dir, sizeof(g.out_dir), "%s", pick(cfg->out_dir, "src/gen"));
  snprintf(g.cmake_target, sizeof(g.cmake_target), "%s", cfg->cmake_target);
  // Null and empty differ here: null takes the default header, empty drops the option from the
  // generator's command line.
  g.has_funcs_h = !cfg->funcs_h || cfg->funcs_h[0];
  snprintf(g.funcs_h, sizeof(g.funcs_h), "%s", cfg->funcs_h ? cfg->funcs_h : "ostrel/funcs.h");
  g.cfg_roots = cfg->cfg_roots ? 1 : 0;
  compute_exe_dir();

  if (!discover_project_root()) return 0;
  if (!codegen_join(g.project_root, pick(cfg->cli_relpath, "varlune/varlune_cli.py"), g.cli_path,
                    sizeof(g.cli_path)) ||
      !codegen_is_file(g.cli_path)) {
    g.cli_path[0] = 0;
    return 0;
  }
  char ignored[256];
  // The result is ignored on purpose: missing tools do not hide the step, since the generate and
  // rebuild hooks resolve them again when they run.
  codegen_resolve_tools(ignored, sizeof(ignored));
  g.ready = true;
  fill_codegen_slots(host);

  char exe_name[kExeNameMax];
  if (!name_build_paths(exe_name, sizeof(exe_name))) {
    host->codegen_action_label = kLabelGenerateOnly;
    host->codegen_action_help = pick(cfg->help_generate_only, kHelpGenerateOnly);
    host->codegen_status_generated = kStatusGeneratedOnly;
  } else {
    host->codegen_action_label = kLabelRebuild;
    host->codegen_action_help = pick(cfg->help_rebuild, kHelpRebuild);
    host->rebuild_game = host_rebuild_game;
    host->rebuild_after_generate = 1;
    host->relaunch_after_rebuild = 1;
    host->rebuild_status_scheduling = kStatusScheduling;
    host->rebuild_status_exiting = kStatusExiting;
    // After a hand-off the setup flags below stay as they were, since the caller ends this
    // process.
    if (hand_off(exe_name)) return 1;
  }
  // The launcher opens in its setup state whatever the generated sources or
  // the force-setup variable say.
  host->setup_required = 1;
  host->setup_gate = 1;
  return 0;
}

bool varlune_codegen_host_handed_off() { return g_codegen.handed_off; }

int varlune_codegen_host_sources_missing(const VarluneCodegenHostConfig* cfg) {
  if (!cfg || !has_text(cfg->cmake_target) || !has_text(cfg->exe_basename)) return 0;
  CodegenHostState& g = g_codegen;
  g.cfg = cfg;
  // After a successful apply its root is reused; otherwise discovery runs here, without making the
  // hooks ready.
  if (!g.ready) {
    if (!g.exe_dir[0]) compute_exe_dir();
    if (!discover_project_root()) return 0;
  }
  char dispatch[kPathMax];
  // A path too long to form counts as missing, just like a file that is not there.
  if (!codegen_join(g.project_root, pick(cfg->dispatch_relpath, "src/gen/dispatch_v2.c"), dispatch,
                    sizeof(dispatch)))
    return 1;
  return codegen_is_file(dispatch) ? 0 : 1;
}

int varlune_codegen_host_relaunch_or_exit(const char* rom_path, const char* recorded_path) {
  CodegenHostState& g = g_codegen;
  if (!has_text(recorded_path)) {
    fprintf(stderr, "varlune-codegen: relaunch requested but no path\n");
    return 1;
  }
  // The name is relative, so the file lands in the working folder. Without a game path the old
  // file stays as it is.
  if (has_text(rom_path)) {
    const std::string line = std::string(rom_path) + "\n";
    ostrel_atomic_file_store("rom.cfg", line.data(), line.size());
  }
  PlatformSpawnOptions options;
  options.folder = g.project_root[0] ? g.project_root : nullptr;
  // Declared outside the branch because the stream options borrow its characters until the spawn
  // below.
  std::string log;
  // The script is an argument of the shell, so it needs no execute permission.
  const char* argv_helper[] = {"/bin/sh", recorded_path, nullptr};
  const char* argv_program[] = {recorded_path, "--launcher", nullptr};
  const char* const* argv = argv_program;
  if (g.relaunch_is_helper) {
    // The script outlives this process: its own session, nothing to read,
    // and what it prints goes to the rebuild log.
    fprintf(stderr, "varlune-codegen: starting deferred rebuild helper\n");
    argv = argv_helper;
    options.new_session = true;
    options.streams[0].kind = kPlatformStreamNull;
    char path[1400];
    if (codegen_join(g.build_dir, "varlune_rebuild.log", path, sizeof(path))) log = path;
    for (int i = 1; i < 3; ++i)
      options.streams[i] = log.empty() ? PlatformStreamTarget{kPlatformStreamNull}
                                       : PlatformStreamTarget{kPlatformStreamFile, log.c_str(), true};
  } else {
    fprintf(stderr, "varlune-codegen: relaunching %s\n", recorded_path);
    codegen_outliving_streams(&options);
  }
  fflush(stderr);
  PlatformChild child;
  if (platform_spawn_with(argv[0], const_cast<char* const*>(argv), options, &child) != 0) {
    fprintf(stderr, "varlune-codegen: CreateProcess failed\n");
    return 1;
  }
  g.relaunch_pid = child.pid;
  return 0;
}

// Redirects output and error where the hook names another descriptor: 7 for stream 1 makes the
// child write to 7. A negative answer or the same number leaves that stream alone.
void codegen_outliving_streams(PlatformSpawnOptions* options) {
  if (!s_stream_target) return;
  for (int fd = 1; fd <= 2; ++fd) {
    const int target = s_stream_target(fd);
    if (target >= 0 && target != fd) options->streams[fd] = {kPlatformStreamDescriptor, nullptr, false, target};
  }
}

void varlune_codegen_host_set_stream_target(int (*target)(int fd)) { s_stream_target = target; }

void varlune_codegen_host_reset() {
  // Closed first, since overwriting the state would lose the handle.
  if (g_codegen.step_log) fclose(g_codegen.step_log);
  g_codegen = CodegenHostState{};
}

// Null, or a path that does not fit, leaves the override empty, which means the real path. Set it
// after a reset, which clears it, and before apply, which derives the folder from it.
void varlune_codegen_host_set_exe_path(const char* path) {
  codegen_copy(g_codegen.exe_override, sizeof(g_codegen.exe_override), path ? path : "");
}
