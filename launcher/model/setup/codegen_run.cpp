/*
 * Carries out the launcher's generate and rebuild hooks. Generating runs the SDK's script as a
 * child process and reads its output line by line: lines that begin with a brace become progress
 * calls, the others go to standard error and the step log, and the latest that look like errors
 * are kept for the failure text. Rebuilding compiles nothing here; it writes a shell script that
 * waits for this process to end and sets the flag by which the relaunch starts it. Both hooks need
 * a successful apply first and share `g_codegen` with it.
 */
#include "launcher/model/setup/codegen_run.h"

#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "launcher/model/setup/toolchain.h"
#include "platform/process.h"

namespace {

constexpr size_t kLineMax = 1023;
constexpr int kErrorsKept = 6;
constexpr const char* kGenerate = "varlune generate";

// Matched as case-sensitive parts of a line, so a harmless "0 errors" is kept as well.
const char* const kErrorMarks[] = {"error",    "Error", "ERROR",        "FAILED", "undefined reference",
                                   "fatal",    "No such file", "ninja: build stopped"};

// The number after "pct": passed on unchanged, except that what is no
// finite float (nan, inf, 1e999) counts as no fraction.
float pct_of(const char* line) {
  const char* p = strstr(line, "\"pct\":");
  if (!p) return -1.0f;
  p += 6;
  while (*p == ' ' || *p == '\t') ++p;
  char* end = nullptr;
  const double value = strtod(p, &end);
  // The size is tested before the conversion: 1e39 is a finite double but lies beyond the range of
  // a float.
  if (end == p || !std::isfinite(value) || std::fabs(value) > double(FLT_MAX)) return -1.0f;
  return float(value);
}

void open_step_log() {
  CodegenHostState& g = g_codegen;
  // The log is opened once and stays open across runs, with a heading for each run. Without a
  // build folder there is none, and lines go to standard error alone.
  if (!g.step_log && g.build_dir[0]) {
    codegen_make_dirs(g.build_dir);
    if (codegen_join(g.build_dir, "varlune_rebuild.log", g.step_log_path, sizeof(g.step_log_path)))
      g.step_log = fopen(g.step_log_path, "ae");
  }
  if (g.step_log) {
    fprintf(g.step_log, "\n==== %s ====\n", kGenerate);
    fflush(g.step_log);
  }
}

// The result borrows its texts from `g_codegen`, `rom_path` and the two strings, so the caller
// must keep these alive and unchanged until the child has started.
std::vector<const char*> generator_argv(const char* rom_path, std::string* crc, std::string* sha) {
  CodegenHostState& g = g_codegen;
  std::vector<const char*> argv = {g.python,   g.cli_path, "generate",      "--project-root", g.project_root,
                                   "--rom",    rom_path,   "--cfg-dir",     g.cfg_dir,        "--out-dir",
                                   g.out_dir};
  if (g.has_funcs_h) {
    argv.push_back("--funcs-h");
    argv.push_back(g.funcs_h);
  }
  if (g.cfg_roots) argv.push_back("--cfg-roots");
  if (g.cfg && codegen_has_text(g.cfg->expected_crc32)) {
    *crc = g.cfg->expected_crc32;
    argv.push_back("--expected-crc32");
    argv.push_back(crc->c_str());
  }
  if (g.cfg && codegen_has_text(g.cfg->expected_sha256)) {
    *sha = g.cfg->expected_sha256;
    argv.push_back("--expected-sha256");
    argv.push_back(sha->c_str());
  }
  argv.push_back("--json-progress");
  // The null pointer marks the end of the list for the spawn.
  argv.push_back(nullptr);
  return argv;
}

// Reads the generator's output to its end: carriage returns dropped, a line
// kept to its first 1,023 characters, a last line without a line feed
// handled when the output ends.
void read_progress_lines(int fd, CodegenProgressFn progress, void* user) {
  char line[kLineMax + 1];
  // Lives outside the loop, so a line split between two reads is put together again.
  size_t length = 0;
  for (;;) {
    char chunk[512];
    const ssize_t n = read(fd, chunk, sizeof(chunk));
    // A signal can interrupt the read without the output having ended. Other errors are treated as
    // its end.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      const char c = chunk[i];
      if (c == '\r') continue;
      if (c == '\n') {
        line[length] = 0;
        codegen_handle_progress_line(line, progress, user);
        length = 0;
      } else if (length < kLineMax) {
        line[length++] = c;
      }
    }
  }
  if (length) {
    line[length] = 0;
    codegen_handle_progress_line(line, progress, user);
  }
}

// Builds the launcher's message from the exit code, the hint, the newest errors and the log's
// path, as far as the buffer allows, then prints the fuller account to standard error.
void report_failure(int code, char* error, int32_t size) {
  const CodegenHostState& g = g_codegen;
  codegen_set_error(error, size, "%s failed (exit %d).", kGenerate, code);
  if (error && size > 0) {
    auto append = [&](const char* format, const char* text) {
      const size_t used = strlen(error);
      snprintf(error + used, size_t(size) - used, format, text);
    };
    // The margin skips a part that would have room for just a few characters. With a buffer of 256
    // and 250 in use, 258 is not below 256 and the hint is left out; a part that starts but does
    // not fit is cut.
    if (g.step_hint[0] && strlen(error) + 8 < size_t(size)) append("\n%s", g.step_hint);
    // Newest first and at most two: with six lines kept, these are numbers 5 and 4.
    for (int i = g.step_err_n - 1; i >= 0 && i >= g.step_err_n - 2; --i)
      if (strlen(error) + 8 < size_t(size)) append("\n%.120s", g.step_errs[i]);
    if (g.step_log_path[0] && strlen(error) + 12 < size_t(size)) append("\nLog: %s", g.step_log_path);
  }
  fprintf(stderr, "varlune-codegen: %s failed (exit %d)\n", kGenerate, code);
  if (g.step_hint[0]) fprintf(stderr, "varlune-codegen: %s\n", g.step_hint);
  for (int i = 0; i < g.step_err_n; ++i) fprintf(stderr, "varlune-codegen:   %s\n", g.step_errs[i]);
  if (g.step_log_path[0]) fprintf(stderr, "varlune-codegen: full log: %s\n", g.step_log_path);
}

// A value in single quotes, each quote in it closed, escaped and reopened:
// the shell takes every other byte, line feeds included, as it is.
std::string shell_quoted(const char* value) {
  std::string out = "'";
  for (const char* p = value ? value : ""; *p; ++p) {
    if (*p == '\'') {
      // For example, it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += *p;
    }
  }
  return out + "'";
}

// What the script does once this process has gone: the pack's environment,
// a first configure (after putting files dated in the future back to now),
// the build, and only when that succeeded the rebuilt program. Each step
// tests the command's own status.
const char kScriptBody[] = R"(echo "Waiting for $GAME_NAME to exit..."
while kill -0 "$PARENT_PID" 2>/dev/null; do
  sleep 1
done
if [ -n "$PACK" ] && [ -f "$PACK/env.sh" ]; then
  . "$PACK/env.sh"
fi
cd "$ROOT" || exit 1
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  find . -name build -prune -o -type f -newermt now -exec touch -c {} +
  echo "Configuring..."
  if ! "$CMAKE" -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release; then
    echo
    echo "Configure failed. Fix the errors above, then retry."
    exit 1
  fi
fi
echo "Building..."
if ! "$CMAKE" --build "$BUILD_DIR" --parallel --target "$TARGET"; then
  echo
  echo "Build failed. Fix the errors above, then rebuild manually."
  exit 1
fi
echo "Starting $GAME_NAME..."
exec "$EXE" --launcher </dev/null >/dev/null 2>&1
)";

}  // namespace

void codegen_step_log_line(const char* line) {
  CodegenHostState& g = g_codegen;
  fprintf(stderr, "  %s\n", line);
  if (g.step_log) {
    fprintf(g.step_log, "%s\n", line);
    // Flushed line by line, so the log is complete up to here even if the process ends abruptly.
    fflush(g.step_log);
  }
  // The first hint of a run stays; the generate hook clears it before the next.
  if (strstr(line, "still dirty after 100 tries") && !g.step_hint[0])
    snprintf(g.step_hint, sizeof(g.step_hint), "%s",
             "Files in this folder are dated in the future (zip from another time zone). In this folder run: find . "
             "-exec touch {} +");
  for (const char* mark : kErrorMarks) {
    if (!strstr(line, mark)) continue;
    if (g.step_err_n == kErrorsKept) {
      // The list is full, so the oldest line falls out: entries 1 to 5 move to 0 to 4 and the new
      // one takes place 5. The ranges overlap, which memmove allows and memcpy does not.
      memmove(g.step_errs[0], g.step_errs[1], sizeof(g.step_errs[0]) * (kErrorsKept - 1));
      --g.step_err_n;
    }
    snprintf(g.step_errs[g.step_err_n++], sizeof(g.step_errs[0]), "%s", line);
    // One mark is enough; going on would store a line with both "error" and "fatal" twice.
    break;
  }
}

void codegen_handle_progress_line(const char* line, CodegenProgressFn progress, void* user) {
  if (!codegen_has_text(line)) return;
  if (line[0] != '{') {
    codegen_step_log_line(line);
    return;
  }
  if (!progress) return;
  char event[64];
  json_get_string(line, "event", event, sizeof(event));
  if (strcmp(event, "phase") == 0) {
    char message[4096];
    char phase[64];
    json_get_string(line, "message", message, sizeof(message));
    json_get_string(line, "phase", phase, sizeof(phase));
    // The message is preferred, then the phase's name; null says there is no text.
    progress(user, pct_of(line), message[0] ? message : phase[0] ? phase : nullptr);
  } else if (strcmp(event, "log") == 0 || strcmp(event, "error") == 0) {
    char message[4096];
    if (json_get_string(line, "message", message, sizeof(message))) {
      codegen_step_log_line(message);
      // The -1 stands for no fraction, as it does in `pct_of`.
      progress(user, -1.0f, message);
    }
  }
}

int32_t host_prepare_generate(const char* rom_path, char* out, int32_t out_size, char* error, int32_t error_size,
                              CodegenProgressFn progress, void* user) {
  CodegenHostState& g = g_codegen;
  if (error && error_size > 0) error[0] = 0;
  if (!g.ready) {
    codegen_set_error(error, error_size, "Local codegen tools are not available.");
    return 0;
  }
  if (!codegen_has_text(rom_path)) {
    codegen_set_error(error, error_size, "No ROM selected.");
    return 0;
  }
  char why[256];
  // Resolved again on each run, because the tools may have been installed or removed since apply.
  if (!codegen_resolve_tools(why, sizeof(why))) {
    codegen_set_error(error, error_size, "%s", why);
    return 0;
  }
  // Errors and hint of an earlier run are dropped, so that a failure text describes this run.
  g.step_err_n = 0;
  g.step_hint[0] = 0;
  open_step_log();
  fprintf(stderr, "varlune-codegen: ==== %s ====\n", kGenerate);
  codegen_report(progress, user, 0.02f, "Starting varlune generate\xE2\x80\xA6");

  // Declared here because `argv` points into them until the spawn.
  std::string crc;
  std::string sha;
  const std::vector<const char*> argv = generator_argv(rom_path, &crc, &sha);
  // Only the pipe and this process's standard input and error reach it.
  PlatformSpawnOptions options;
  options.folder = g.project_root;
  options.streams[1].kind = kPlatformStreamPipe;
  PlatformChild child;
  if (platform_spawn_with(g.python, const_cast<char* const*>(argv.data()), options, &child) != 0) {
    codegen_set_error(error, error_size, "Failed to spawn %s.", kGenerate);
    return 0;
  }
  // The output is read to its end before the wait: with nobody reading, a child that fills the
  // pipe would block and never exit.
  read_progress_lines(child.pipe[1], progress, user);
  close(child.pipe[1]);
  int code = 1;
  if (platform_wait(child.pid, -1, &code) != 1) code = 1;
  if (code == 0) {
    if (out && out_size > 0) snprintf(out, size_t(out_size), "%s", rom_path);
    codegen_report(progress, user, 1.0f, "Generate complete");
    return 1;
  }
  // This exit code has its own short message, without the collected errors or the log's path.
  if (code == 3) {
    codegen_set_error(error, error_size, "ROM verification failed (wrong dump).");
    return 0;
  }
  report_failure(code, error, error_size);
  return 0;
}

// Puts the values of the moment in front of the fixed body as quoted assignments, such as
// ROOT='/g', so the script needs nothing from this process once it has ended. An empty PACK makes
// it skip the environment file.
std::string codegen_rebuild_script(long parent_pid) {
  const CodegenHostState& g = g_codegen;
  std::string script = "#!/bin/sh\n";
  const struct {
    const char* name;
    std::string value;
  } head[] = {
      {"PARENT_PID", std::to_string(parent_pid)}, {"CMAKE", g.cmake},        {"BUILD_DIR", g.build_dir},
      {"EXE", g.exe_path},                        {"ROOT", g.project_root},  {"TARGET", g.cmake_target},
      {"GAME_NAME", g.display},                   {"PACK", g.toolchain_root},
  };
  for (const auto& line : head) script += std::string(line.name) + "=" + shell_quoted(line.value.c_str()) + "\n";
  return script + kScriptBody;
}

int32_t host_rebuild_game(const char*, char* out, int32_t out_size, char* error, int32_t error_size,
                          CodegenProgressFn progress, void* user) {
  CodegenHostState& g = g_codegen;
  if (error && error_size > 0) error[0] = 0;
  // Cleared first, so that a failure below does not leave the relaunch set to start a script from
  // an earlier request.
  g.relaunch_is_helper = false;
  if (!g.ready || !g.build_dir[0]) {
    codegen_set_error(error, error_size, "Project tree is not available.");
    return 0;
  }
  char why[256];
  if (!codegen_resolve_tools(why, sizeof(why))) {
    codegen_report(progress, user, 0.02f, "Toolchain missing \xE2\x80\x94 fetching\xE2\x80\xA6");
    // The fetch gets the same error buffer, so its own message reaches the launcher.
    if (!host_ensure_toolchain_with_progress(1, nullptr, error, error_size, progress, user)) return 0;
  }
  // Tested separately, since the script would otherwise be written with an empty command for
  // configure and build.
  if (!g.cmake[0]) {
    codegen_set_error(error, error_size, "CMake build environment is not available.");
    return 0;
  }
  codegen_report(progress, user, 0.40f, "Scheduling rebuild after exit\xE2\x80\xA6");
  if (!codegen_join(g.build_dir, "ostrel_deferred_rebuild.sh", g.helper_path, sizeof(g.helper_path))) {
    codegen_set_error(error, error_size, "Failed to form helper path.");
    return 0;
  }
  codegen_make_dirs(g.build_dir);
  // The script polls this process id and starts building once the process is gone.
  const std::string script = codegen_rebuild_script(platform_process_id());
  if (!ostrel_atomic_file_store(g.helper_path, script.data(), script.size())) {
    codegen_set_error(error, error_size, "Failed to write rebuild helper: %s", g.helper_path);
    return 0;
  }
  // Set after the script is stored, so the flag implies that there is a file to run. The path
  // returned in `out` is the one the relaunch must receive.
  g.relaunch_is_helper = true;
  if (out && out_size > 0) snprintf(out, size_t(out_size), "%s", g.helper_path);
  codegen_report(progress, user, 1.0f, "Exiting so the rebuild can run safely\xE2\x80\xA6");
  return 1;
}
