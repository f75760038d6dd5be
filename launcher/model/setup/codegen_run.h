// The generate-and-rebuild host's two working hooks and the generator log.
// `host_prepare_generate` runs the project's code generator on the chosen ROM
// and turns its progress lines into launcher progress; `host_rebuild_game`
// writes the deferred rebuild script that builds and restarts the game once
// this process has ended. Both run on the launcher's prepare worker and
// answer 1 on success or 0 with the player's message in `error`.
//
// The generator log echoes every generator line on standard error, appends it
// to varlune_rebuild.log in the build folder, and remembers the last error
// lines that a failure message quotes.
#pragma once
#include <cstdint>
#include <string>

#include "launcher/model/setup/codegen_state.h"

// Generates the sources from `rom_path`; on success the path is copied into `out`.
int32_t host_prepare_generate(const char* rom_path, char* out, int32_t out_size, char* error, int32_t error_size,
                              CodegenProgressFn progress, void* user);
// Makes sure a toolchain exists, then writes the rebuild script; on success
// its path is in `out` and the relaunch will start it. `input` is not used.
int32_t host_rebuild_game(const char* input, char* out, int32_t out_size, char* error, int32_t error_size,
                          CodegenProgressFn progress, void* user);

// One line of the generator's standard output: a JSON event ("phase", "log",
// "error") or a plain log line. Event lines are dropped without a hook.
void codegen_handle_progress_line(const char* line, CodegenProgressFn progress, void* user);
// Writes one line to the generator log.
void codegen_step_log_line(const char* line);

// The rebuild script for the host's current paths, waiting for `parent_pid`
// to end: a head that sets each value in single quotes, and a fixed body.
std::string codegen_rebuild_script(long parent_pid);
