// The generate-and-rebuild host: what turns a setup build, which carries no
// translated game code, into a playable program. It finds the project tree
// the program belongs to, fills the launcher's generate-and-rebuild slots,
// hands over at start-up to a program that was already rebuilt, and after a
// rebuild request starts the deferred rebuild script.
//
// One state per process, written by apply and read by the hooks it installs.
// Nothing here ends the process: where the workflow hands over to another
// program, the caller (the desktop host) ends it.
#pragma once
#include <cstdint>

#include "launcher/model/launcher_records.h"

// What a host gives the generate-and-rebuild host. Texts are borrowed and
// must outlive it; a null or empty text takes its default unless noted.
struct VarluneCodegenHostConfig {
  const char* display_name;        // "Game"
  const char* project_root_env;    // "VARLUNE_PROJECT_ROOT"
  const char* build_dir_env;       // "VARLUNE_BUILD_DIR"
  const char* force_setup_env;     // "VARLUNE_FORCE_SETUP"
  const char* cli_relpath;         // "varlune/varlune_cli.py"
  const char* root_marker_relpath; // "ostrel/bank00.cfg"
  const char* cfg_dir;             // "ostrel", passed as --cfg-dir
  const char* out_dir;             // "src/gen", passed as --out-dir
  const char* funcs_h;             // null: "ostrel/funcs.h"; empty: no --funcs-h
  const char* dispatch_relpath;    // "src/gen/dispatch_v2.c"
  const char* build_relpath;       // "build"
  const char* cmake_target;        // required
  const char* exe_basename;        // required: the rebuilt program's file name
  const char* expected_crc32;      // handed to the generator when set
  const char* expected_sha256;     // handed to the generator when set
  int32_t cfg_roots;               // non-zero adds --cfg-roots
  const char* help_rebuild;
  const char* help_generate_only;
};

// Start-up entry of the launcher's seeding (never for the in-game launcher):
// the running program's base name becomes both the CMake target and the
// rebuilt program's name, then apply runs. Returns what apply returns.
int varlune_codegen_host_autowire(OstrelLauncherCHost* host, const char* display_name);

// Installs the host into `host` when a project tree is found. Returns 1 when
// it handed over to the rebuilt program, which now runs: the caller ends this
// process at once with exit code 0. Otherwise 0, with or without slots filled.
int varlune_codegen_host_apply(OstrelLauncherCHost* host, const VarluneCodegenHostConfig* cfg);

// Whether a hand-off happened in this process (see apply).
bool varlune_codegen_host_handed_off();

// 1 when a project tree is found but its generated dispatch file is missing;
// 0 when it exists, or when no tree or no usable configuration is given.
int varlune_codegen_host_sources_missing(const VarluneCodegenHostConfig* cfg);

// After the launcher ended with its relaunch action and the settings were
// committed: writes rom.cfg, then starts the deferred rebuild script that the
// rebuild hook wrote (or the recorded program with "--launcher").
// `recorded_path` is what the launcher recorded with the action. Returns the
// exit code the caller ends the process with at once: 0 when it started, 1
// when nothing was recorded or the start failed.
int varlune_codegen_host_relaunch_or_exit(const char* rom_path, const char* recorded_path);

// Where a program that outlives this process writes: the host's hook gives
// the descriptor behind standard output and error (1, 2) that stays valid
// once this process has ended. Null (the default): the streams as they are.
void varlune_codegen_host_set_stream_target(int (*target)(int fd));

// Test seams: forget everything (closes the generator log); and take `path`
// as the running program's path (null: the real one).
void varlune_codegen_host_reset();
void varlune_codegen_host_set_exe_path(const char* path);
