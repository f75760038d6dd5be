/*
 * Opens one folder per run, points three environment variables into it and switches tier-2 capture
 * on; finishing writes the manifest, copies the saves, adds a summary and puts the variables and
 * the capture selection back. The state is static, so one bundle can be open at a time, and a
 * non-null s_title is what marks it open. Start sets that mark only once each step that can fail
 * is behind it, and Finish does nothing without it.
 */
#include "diagnostics/coverage_bundle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/file_access.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "runtime/dispatch/tier2.h"
#include "runtime/state/saves.h"

namespace {

constexpr size_t kDirectoryMax = 1023;
constexpr size_t kPathMax = 1199;
// The index is shared with s_previous_env and the setenv calls in the start function: 0 manifest,
// 1 journal, 2 folder.
const char* const s_env_names[3] = {"VARLUNE_TIER2_MANIFEST", "VARLUNE_TIER2_JOURNAL", "VARLUNE_COVERAGE_PROOF_DIR"};

char* s_title = nullptr;
char s_directory[kDirectoryMax + 1];
char s_manifest[kPathMax + 1];
char s_journal[kPathMax + 1];
// Own copies, because setenv may invalidate what getenv returned; null records that the variable
// was unset.
char* s_previous_env[3];
bool s_previous_capture = false;

// The names go into paths and unescaped into JSON, so separators, dots, quotes and spaces are all
// refused: "my_game-2" passes, "a/b" does not.
bool valid_name(const char* text) {
  if (!text || !*text) return false;
  for (const char* p = text; *p; ++p) {
    const char c = *p;
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  }
  return true;
}

void free_previous() {
  for (char*& value : s_previous_env) {
    free(value);
    value = nullptr;
  }
}

// Puts the saved values back; a variable that was unset is removed.
void restore_environment() {
  for (int i = 0; i < 3; ++i) {
    if (s_previous_env[i]) {
      setenv(s_env_names[i], s_previous_env[i], 1);
    } else {
      unsetenv(s_env_names[i]);
    }
  }
  free_previous();
}

// Copies `source` into `folder` under its base name in blocks of 16 KiB.
bool copy_save(const char* source, const char* folder) {
  if (!source || !*source) return false;
  // A slot name that holds a FIFO or a folder is no save: skipped, never waited on.
  const int in = platform_file_open_regular(source);
  if (in < 0) return false;
  const char* base = source;
  // Leaves `base` after the last separator: "dir/sub/a.srm" gives "a.srm".
  for (const char* p = source; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  char target[kPathMax + 1];
  const int n = snprintf(target, sizeof(target), "%s/%s", folder, base);
  // Exclusive creation means a second source with the same base name fails instead of replacing
  // the first copy; a cut-off path is never opened.
  const int out = n > 0 && size_t(n) < sizeof(target) ? platform_file_create_exclusive(target) : -1;
  bool ok = out >= 0;
  char block[16384];
  while (ok) {
    const ssize_t got = read(in, block, sizeof(block));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    ok = platform_file_write(out, block, size_t(got));
  }
  close(in);
  if (out >= 0 && !platform_file_close(out)) ok = false;
  // A partial copy is deleted, but only when this call created the target.
  if (!ok && out >= 0) platform_file_remove(target);
  return ok;
}

}  // namespace

bool SnesCoverageBundleStart(const char* game_name, const char* save_prefix) {
  if (s_title || !valid_name(game_name) || !valid_name(save_prefix)) return false;
  const char* root = getenv("VARLUNE_COVERAGE_BUNDLE_DIR");
  if (!root || !*root) root = "coverage_bundles";
  if (!platform_dir_create(root)) return false;

  char when[32];
  const time_t now = time(nullptr);
  struct tm local;
  if (!localtime_r(&now, &local) || strftime(when, sizeof(when), "%Y%m%d_%H%M%S", &local) == 0) return false;
  bool made = false;
  // mkdir itself is the test for a free name, so there is no gap between checking and taking it. A
  // second start by the same process within one second finds _00 taken and gets _01; errors other
  // than EEXIST end the search.
  for (unsigned attempt = 0; attempt < 100 && !made; ++attempt) {
    const int n = snprintf(s_directory, sizeof(s_directory), "%s/%s_%s_p%lu_%02u", root, save_prefix, when,
                           (unsigned long)platform_process_id(), attempt);
    if (n < 0 || size_t(n) >= sizeof(s_directory)) return false;
    if (mkdir(s_directory, 0777) == 0) {
      made = true;
    } else if (errno != EEXIST) {
      return false;
    }
  }
  if (!made) return false;

  snprintf(s_manifest, sizeof(s_manifest), "%s/tier2_%s.json", s_directory, game_name);
  snprintf(s_journal, sizeof(s_journal), "%s/tier2_%s.jsonl", s_directory, game_name);
  // All three values are saved before the first one is changed, so a failed copy needs no
  // restoring.
  for (int i = 0; i < 3; ++i) {
    const char* value = getenv(s_env_names[i]);
    s_previous_env[i] = nullptr;
    if (value && !(s_previous_env[i] = strdup(value))) {
      free_previous();
      rmdir(s_directory);
      return false;
    }
  }
  s_previous_capture = tier2_capture_enabled();
  // An earlier setenv may already have taken effect when a later one fails, hence the full
  // restore.
  if (setenv(s_env_names[0], s_manifest, 1) != 0 || setenv(s_env_names[1], s_journal, 1) != 0 ||
      setenv(s_env_names[2], s_directory, 1) != 0) {
    restore_environment();
    rmdir(s_directory);
    return false;
  }
  s_title = strdup(game_name);
  if (!s_title) {
    restore_environment();
    rmdir(s_directory);
    return false;
  }
  tier2_capture_set_selection(true);
  fprintf(stderr, "[coverage] normal-play bundle: %s\n", s_directory);
  return true;
}

void SnesCoverageBundleFinish(uint32_t frames) {
  if (!s_title) return;
  // Manifest and journal are completed while the variables still point into the folder; restoring
  // them has to wait until after this.
  Tier2CoverageWriteDefaultManifest(s_title);
  tier2_capture_close();

  int copied = 0;
  char saves[kPathMax + 1];
  const int n = snprintf(saves, sizeof(saves), "%s/saves", s_directory);
  // Without the subfolder no save is copied, yet the summary is still written with a count of 0.
  if (n > 0 && size_t(n) < sizeof(saves) && mkdir(saves, 0777) == 0) {
    char path[1024];
    if (RtlSramFilePath(path, sizeof(path)) && copy_save(path, saves)) ++copied;
    for (int slot = 0; slot < 12; ++slot)
      if (RtlSaveSlotPath(slot, path, sizeof(path)) && copy_save(path, saves)) ++copied;
  }

  char summary[kPathMax + 64];
  snprintf(summary, sizeof(summary), "%s/coverage_proof_summary.json", s_directory);
  char text[4096];
  const int length =
      snprintf(text, sizeof(text),
               "{\"schema\":\"SNES coverage proof bundle v1\",\"proof_level\":\"coverage_bundle_v1\",\"frames\":%u,"
               "\"saves_copied\":%d,\"manifest\":\"tier2_%s.json\",\"journal\":\"tier2_%s.jsonl\"}\n",
               frames, copied, s_title, s_title);
  bool written = false;
  if (length > 0 && size_t(length) < sizeof(text)) {
    if (FILE* f = fopen(summary, "wb")) {
      written = fwrite(text, 1, size_t(length), f) == size_t(length);
      // Buffered bytes may reach the disk only here, so a failing close counts as a failed write.
      if (fclose(f) != 0) written = false;
    }
  }
  if (!written) fprintf(stderr, "[coverage] unable to write summary: %s\n", summary);
  restore_environment();
  tier2_capture_set_selection(s_previous_capture);
  free(s_title);
  s_title = nullptr;
  s_directory[0] = 0;
}
