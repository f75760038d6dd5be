// The generate-and-rebuild host's one state, shared by its three units (the
// host, the toolchain, the generator run), and the small path helpers they
// all use. Capacities include the terminating zero; a path that does not fit
// its buffer is refused, never cut.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdio>

#include "launcher/model/setup/codegen_host.h"
#include "platform/process.h"

struct CodegenHostState {
  const VarluneCodegenHostConfig* cfg;
  bool ready;  // apply found the project root and the generator script
  char project_root[1024];
  bool relaunch_is_helper;  // the rebuild hook wrote the deferred rebuild script
  char cli_path[1100];
  char python[512];
  char cmake[512];
  char build_dir[1100];
  char exe_path[1100];  // the rebuilt program
  char helper_path[1100];
  char display[128];
  char cfg_dir[256];
  char out_dir[256];
  bool has_funcs_h;
  char funcs_h[256];
  char cmake_target[256];
  int cfg_roots;
  char exe_dir[1100];  // the running program's folder followed by "."
  char toolchain_root[1100];
  // FENNICK_TOOLCHAIN_DIR as the player set it, read once: activation sets
  // the variable itself for the children.
  bool player_pack_dir_read;
  char player_pack_dir[1100];

  // The generator log.
  FILE* step_log;
  char step_log_path[1400];
  char step_errs[6][200];  // the last error lines, oldest first
  int step_err_n;
  char step_hint[240];

  // What this process started: the rebuilt program it handed over to, and
  // the relaunched script or program.
  bool handed_off;
  pid_t handoff_pid;
  pid_t relaunch_pid;
  char exe_override[1100];  // test seam: the running program's path
};

// What a program that outlives this process gets as standard output and error.
void codegen_outliving_streams(PlatformSpawnOptions* options);

extern CodegenHostState g_codegen;

// The progress hook of the long operations (user value, fraction or -1, text).
using CodegenProgressFn = OstrelLauncherCProgressFn;

bool codegen_has_text(const char* text);
// A message into the caller's error text, cut to its capacity (a size of 0
// or less writes nothing).
void codegen_set_error(char* error, long size, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Calls the progress hook when there is one.
void codegen_report(CodegenProgressFn progress, void* user, float fraction, const char* text);
// `base` and `rel` joined by one "/" (none when the base is empty or ends in
// a separator) into `out`; false when the result is empty or does not fit.
bool codegen_join(const char* base, const char* rel, char* out, size_t size);
// `text` into `out`; false (with `out` empty) when it does not fit.
bool codegen_copy(char* out, size_t size, const char* text);
// An existing file that is not a folder (links followed).
bool codegen_is_file(const char* path);
bool codegen_is_dir(const char* path);
// A variable counts as set when its first character is neither missing nor "0".
bool codegen_env_set(const char* name);
// Creates `path` (1 to 1,399 characters) and each folder above it; failures
// are left to the caller's next step to find.
void codegen_make_dirs(const char* path);
// Runs `argv` (argv[0] a full path) with standard input on the null device,
// the other streams inherited, and waits for it. 1 when it started, with
// *exit_code; 0 when it could not start.
int codegen_run_wait(const char* const* argv, int* exit_code);
// The running program's path (or the test seam's).
bool codegen_exe_path(char* out, size_t size);
