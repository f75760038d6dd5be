/*
 * Runs the launcher's long work, such as preparing images, building, compiling a BIOS or importing
 * content, on a detached thread through callbacks of the host. A start function checks the model,
 * fills the single record g_prep_job and launches the worker, which uses that record and leaves
 * the model alone. The worker reports progress and completion under g_prep_lock. The launcher
 * calls launcher_model_poll_prepare_disc repeatedly; it copies progress into the model and, once
 * the job is done, moves the results out and applies them by kind. A mod import is set up first
 * and needs a second call to start its worker.
 */
#include "launcher/model/jobs/prepare_jobs.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <system_error>
#include <thread>

#include "base/fixed_text.h"
#include "launcher/model/game_image.h"
#include "launcher/model/image/discs.h"
#include "launcher/model/jobs/setup_gates.h"
#include "mods/mod_provider.h"

// The one job record. Its owner is set from set_up_job until collect takes the result or the
// thread fails to start; the poll and the cancel functions ignore a record owned by another model.
LauncherPrepJob g_prep_job;
std::mutex g_prep_lock;

namespace {

// Tells a waiting test that the worker set done.
std::condition_variable s_done_signal;

// Space reserved in the DLC report for each selected file.
constexpr size_t kDlcReportLine = 1056;
constexpr size_t kIdSize = 96;
constexpr size_t kLongPath = 1024;

// The provider's slot 35: the resource import the launcher's job runs.
using ResourceImportFn = int (*)(void* user, const char* package_id, const char* feature_id, const char* resource_id,
                                 const char* source_path, const char* media_path, OstrelLauncherCProgressFn progress,
                                 void* progress_user, char* error, int32_t error_size);
// Index 5 of the provider's preparation array, whose first element counts as slot 30.
constexpr int kResourceImportSlot = 35 - 30;

const char kRestarting[] = " \xE2\x80\x94 restarting\xE2\x80\xA6";

bool has_text(const char* text) { return text && *text; }

const char* pick(const char* value, const char* fallback) { return has_text(value) ? value : fallback; }

// Rests on the order of the kind values: whatever lies between kLauncherPrepPgo and
// kLauncherPrepDlc is not image work. A new kind placed outside that range is treated as an image
// job here.
bool image_kind(int32_t kind) { return kind != kLauncherPrepRebuild && (kind < kLauncherPrepPgo || kind > kLauncherPrepDlc); }

// Copies the callbacks into the job so that the worker need not read the model while the launcher
// goes on using it. Without a mod provider its two fields stay null.
LauncherPrepWork work_of(const LauncherModel* m) {
  const OstrelLauncherCHost& h = m->host;
  LauncherPrepWork w{};
  w.prepare_generate = h.prepare_generate;
  w.prepare_image = h.prepare_image;
  w.prepare_image_report = h.prepare_image_report;
  w.rebuild_game = h.rebuild_game;
  w.optimize_playback = h.optimize_playback;
  w.apply_playback_timing = h.apply_playback_timing;
  w.prepare_bios = h.prepare_bios;
  w.import_dlc = h.import_dlc;
  w.import_dlc_user = h.import_dlc_user;
  if (const OstrelLauncherCModProvider* p = h.mod_provider) {
    w.provider_user = p->user_data;
    w.resource_import = p->preparation[kResourceImportSlot];
  }
  return w;
}

// The job record and the model's job state before the worker starts.
void set_up_job(LauncherModel* m, int32_t kind, const char* input, const char* title, const char* status,
                bool clears_reveal) {
  LauncherPrepJob& j = g_prep_job;
  // Clears the flags, the texts and the DLC pointers of the last job. Fields special to one kind
  // must therefore be filled in after this function, and before the worker starts.
  memset(&j, 0, sizeof(j));
  j.owner = m;
  j.kind = kind;
  j.progress = -1.0f;
  fixed_text_copy(j.input_path, input);
  // Decided once at the start, so that the run, the cancel test and the finish agree on the mode.
  if (kind == kLauncherPrepImage) j.host_image_mode = lm_host_image_mode(m);
  j.work = work_of(m);
  m->job_running = 1;
  m->spinner = 0;
  m->progress = -1.0f;
  m->error_text[0] = 0;
  // A null title keeps the one on show, which a build started after image preparation relies on.
  if (title) fixed_text_copy(m->job_title, title);
  fixed_text_copy(m->status_text, status);
  if (clears_reveal) {
    m->error_revealed[0] = 0;
    m->error_reveals = 0;
  }
}

// Nulls the pointers as well, so that a later release of the same record frees nothing twice.
void free_dlc(LauncherPrepJob& j) {
  free(j.dlc_entries);
  free(j.dlc_report);
  j.dlc_entries = nullptr;
  j.dlc_report = nullptr;
}

void prep_thread_main(LauncherPrepJob* job);

// Starts the worker on the job set up; a refused thread leaves the model idle
// with the reason.
void launch_worker(LauncherModel* m) {
  LauncherPrepJob& j = g_prep_job;
  try {
    // Nothing joins this thread; its end is known only from the done flag. std::thread throws
    // std::system_error when no thread can be created, and the code below then undoes what
    // set_up_job did.
    std::thread(prep_thread_main, &j).detach();
    return;
  } catch (const std::system_error&) {
  }
  m->job_running = 0;
  fixed_text_copy(m->error_text, "Failed to start prepare thread.");
  m->status_text[0] = 0;
  if (j.kind == kLauncherPrepModImport) fixed_text_copy(m->mod_status, m->error_text);
  if (j.kind == kLauncherPrepDlc) {
    free_dlc(j);
    m->dlc_import_running = 0;
    m->dlc_error = 1;
    fixed_text_copy(m->dlc_status, m->error_text);
  }
  // Gives the record up, since no worker will ever set done for it.
  j.owner = nullptr;
}

// For kinds whose whole input is one path. Mod and DLC imports call the two halves themselves,
// because they have more fields to fill in between.
void start_job(LauncherModel* m, int32_t kind, const char* input, const char* title, const char* status,
               bool clears_reveal) {
  set_up_job(m, kind, input, title, status, clears_reveal);
  launch_worker(m);
}

const char* missing_text(int32_t kind) {
  switch (kind) {
    case kLauncherPrepRebuild: return "No rebuild callback.";
    case kLauncherPrepPgo: return "No PGO optimize callback.";
    case kLauncherPrepFmvTiming: return "No FMV timing optimize callback.";
    case kLauncherPrepBios: return "No BIOS prepare callback.";
    case kLauncherPrepDlc: return "No DLC import callback.";
    default: return "No prepare callback.";
  }
}

// -1 stands for a missing callback here and in the other run functions; prep_thread_main turns a
// negative result into the text from missing_text.
int32_t run_prepare(LauncherPrepJob& j, OstrelLauncherCPrepareFn fn) {
  if (!fn) return -1;
  return fn(j.input_path, j.result_path, int32_t(sizeof(j.result_path)), j.error_text, int32_t(sizeof(j.error_text)),
            prep_progress_cb, &j);
}

int32_t run_image(LauncherPrepJob& j) {
  const LauncherPrepWork& w = j.work;
  // Host image mode uses the reporting callback, which can be cancelled. Otherwise
  // prepare_generate, which reports progress, is preferred to prepare_image, which does not.
  if (j.host_image_mode) {
    if (!w.prepare_image_report) return -1;
    return w.prepare_image_report(j.input_path, j.result_path, int32_t(sizeof(j.result_path)), j.error_text,
                                  int32_t(sizeof(j.error_text)), prep_report_cb, &j);
  }
  if (w.prepare_generate) return run_prepare(j, w.prepare_generate);
  if (!w.prepare_image) return -1;
  return w.prepare_image(j.input_path, j.result_path, int32_t(sizeof(j.result_path)), j.error_text,
                         int32_t(sizeof(j.error_text)));
}

int32_t run_bios(LauncherPrepJob& j) {
  if (!j.work.prepare_bios) return -1;
  const int32_t ok = j.work.prepare_bios(j.input_path, j.error_text, int32_t(sizeof(j.error_text)), prep_progress_cb, &j);
  // This callback has no result path to fill, so success leaves a marker there.
  if (ok) fixed_text_copy(j.result_path, "ok");
  return ok;
}

int32_t run_mod_import(LauncherPrepJob& j) {
  if (!j.work.resource_import) return -1;
  // The slot holds a generic function pointer, which must be cast to the signature above before
  // the call. The game image travels in input_path and the file to import in resource_source_path.
  const auto fn = reinterpret_cast<ResourceImportFn>(j.work.resource_import);
  return fn(j.work.provider_user, j.mod_package_id, j.mod_feature_id, j.mod_resource_id, j.resource_source_path,
            j.input_path, prep_progress_cb, &j, j.error_text, int32_t(sizeof(j.error_text)));
}

void append_report_line(LauncherPrepJob& j, const LauncherDlcEntry& e) {
  const char* outcome = e.imported ? "Installed" : pick(e.message, "Import failed");
  char line[kDlcReportLine + 64];
  const int n = snprintf(line, sizeof(line), "%s: %s\n", lm_file_name_part(e.path), outcome);
  const size_t used = strlen(j.dlc_report);
  // Adds a line whole or leaves it out. The copy includes the terminator, from which the next
  // strlen finds the end; the buffer comes zeroed, so the first line lands at 0.
  if (n > 0 && used + size_t(n) < j.dlc_report_capacity) memcpy(j.dlc_report + used, line, size_t(n) + 1);
}

int32_t run_dlc(LauncherPrepJob& j) {
  if (!j.work.import_dlc) return -1;
  const uint64_t n = j.dlc_count;
  for (uint64_t i = 0; i < n; ++i) {
    LauncherDlcEntry& e = j.dlc_entries[i];
    char text[64];
    snprintf(text, sizeof(text), "Importing DLC %llu of %llu", (unsigned long long)(i + 1), (unsigned long long)n);
    {
      // The lock covers just the fields the poll reads. The import below runs without it, so the
      // launcher is not held up during a long file.
      std::lock_guard<std::mutex> lock(g_prep_lock);
      // The share of files already handled: with four files, the second starts at 1 / 4 = 0.25.
      j.progress = float(double(i) / double(n));
      fixed_text_copy(j.status_text, text);
      j.status_changed = 1;
    }
    // A message already present means launcher_model_import_dlcs refused the path. Such an entry
    // is not passed to the host but still gets its report line.
    if (!e.message[0]) {
      e.imported = j.work.import_dlc(j.work.import_dlc_user, e.path, e.message, int32_t(sizeof(e.message))) != 0;
      fixed_text_end(e.message);
    }
    if (e.imported) {
      ++j.dlc_installed;
      // After the loop this is the path of the last file that was installed, which finish_dlc
      // shows.
      fixed_text_copy(j.result_path, e.path);
    }
    append_report_line(j, e);
  }
  // Succeeds only when each selected file was installed. A partial import returns 0, but
  // dlc_installed still tells how many went in.
  return j.dlc_installed == n ? 1 : 0;
}

int32_t run_work(LauncherPrepJob& j) {
  switch (j.kind) {
    case kLauncherPrepRebuild: return run_prepare(j, j.work.rebuild_game);
    case kLauncherPrepPgo: return run_prepare(j, j.work.optimize_playback);
    case kLauncherPrepFmvTiming: return run_prepare(j, j.work.apply_playback_timing);
    case kLauncherPrepBios: return run_bios(j);
    case kLauncherPrepModImport: return run_mod_import(j);
    case kLauncherPrepDlc: return run_dlc(j);
    default: return run_image(j);
  }
}

// The worker's whole life. It writes the result and its texts without the lock, which works
// because collect reads them only after it has seen done, set under the lock at the end.
void prep_thread_main(LauncherPrepJob* job) {
  LauncherPrepJob& j = *job;
  j.result_path[0] = 0;
  j.error_text[0] = 0;
  j.result = 0;
  const int32_t result = run_work(j);
  // A host that overruns nothing but leaves its texts open is cut here.
  fixed_text_end(j.result_path);
  fixed_text_end(j.error_text);
  if (result < 0) {
    // The result stays 0, so a missing callback takes the same path through finish as a failed
    // job.
    fixed_text_copy(j.error_text, missing_text(j.kind));
  } else {
    j.result = result;
  }
  // Signalled under the lock: whoever sees done sees a worker that no longer
  // touches anything but the lock it releases.
  std::lock_guard<std::mutex> lock(g_prep_lock);
  j.done = 1;
  s_done_signal.notify_all();
}

// What the poll takes from a finished job.
struct Outcome {
  // Holds copies because finish may start a build that clears g_prep_job while the old result is
  // still in use. The two DLC pointers are owned here after collect. The arrays are copied by
  // their size here, so those of the job record must be at least as long.
  int32_t kind;
  int32_t result;
  bool cancelled;
  bool host_image_mode;
  char input_path[kLongPath];
  char result_path[kLongPath];
  char error[640];
  LauncherDlcEntry* dlc_entries;
  uint64_t dlc_count;
  uint64_t dlc_installed;
  char* dlc_report;
};

void clear_title(LauncherModel* m) { m->job_title[0] = 0; }

void set_error(LauncherModel* m, const char* job_error, const char* fallback) {
  fixed_text_copy(m->error_text, pick(job_error, fallback));
}

// Judges the image just adopted by the strictest test the model offers: the disc verdict, where 1
// and 2 pass, then the ROM fingerprint, and without either, an adopted image that is not a wrong
// dump or unreadable and has a known size.
bool prepared_image_accepted(const LauncherModel* m) {
  if (m->profile->verifies_discs) return m->disc_info.verdict == 1 || m->disc_info.verdict == 2;
  if (launcher_model_rom_has_fingerprint(m)) return launcher_model_rom_verified(m);
  return m->image_adopted && m->verdict != kLauncherVerdictWrongDump && m->verdict != kLauncherVerdictUnreadable &&
         strcmp(m->image_size_text, "--") != 0;
}

void adopt_host_prepared(LauncherModel* m, const Outcome& o) {
  char previous[kLauncherPathSize];
  fixed_text_copy(previous, m->image_path);
  // The checks read the model's state, so the new image has to be adopted before it can be judged.
  // If it fails, the previous one is adopted again.
  lm_adopt_rom(m, o.result_path);
  if (!prepared_image_accepted(m)) {
    char note[640];
    // The note is copied first, as adopting the previous image may replace the identification note
    // that explains the refusal.
    fixed_text_copy(note, pick(m->identification_note,
                               "The prepared game image could not be verified; previous selection retained."));
    lm_adopt_rom(m, previous);
    fixed_text_copy(m->error_text, note);
    m->status_text[0] = 0;
    return;
  }
  lm_persist_setup_sidecars(m);
  m->media_prepared = 1;
  const char* generated = m->host.codegen_status_generated;
  fixed_text_copy(m->status_text, generated ? generated : "Game image ready.");
}

void finish_host_image(LauncherModel* m, const Outcome& o) {
  // A cancel request outweighs the result: even if the host finished successfully, the prepared
  // image is not adopted.
  if (o.cancelled) {
    clear_title(m);
    fixed_text_copy(m->status_text, "Game image preparation canceled.");
    m->error_text[0] = 0;
    return;
  }
  // The host must hand back the very path it was given; a success with another path is reported as
  // an error and the selection stays.
  if (o.result && o.result_path[0] && strcmp(o.result_path, o.input_path) == 0) {
    adopt_host_prepared(m, o);
    return;
  }
  clear_title(m);
  m->status_text[0] = 0;
  set_error(m, o.error,
            o.result ? "The prepared game image did not retain its original source."
                     : "Game image preparation failed; previous selection retained.");
}

void finish_bios(LauncherModel* m, const Outcome& o) {
  clear_title(m);
  // The BIOS choice stays provisional until the host has prepared it: success commits the switch,
  // failure goes back to the earlier one.
  if (o.result) {
    lm_bios_commit_switch(m);
    lm_reopen_setup_wizard(m);
    fixed_text_copy(m->status_text, pick(m->host.bios_prepare_done, "BIOS ready."));
    m->error_text[0] = 0;
  } else {
    lm_bios_revert_uncommitted(m);
    lm_reopen_setup_wizard(m);
    m->status_text[0] = 0;
    set_error(m, o.error, "BIOS prepare failed.");
  }
}

void finish_dlc(LauncherModel* m, Outcome& o) {
  m->dlc_import_running = 0;
  m->dlc_error = !o.result;
  clear_title(m);
  m->status_text[0] = 0;
  m->error_text[0] = 0;
  free(m->dlc_report);
  // The model takes over the report and frees its old one. Nulling the pointers in the outcome
  // turns the final frees in finish into no-ops.
  m->dlc_report = o.dlc_report;
  o.dlc_report = nullptr;
  free(o.dlc_entries);
  o.dlc_entries = nullptr;
  // Also applies to a partly failed import. The host's own count is preferred, with a negative one
  // read as 0; without it, the number installed by this job is used.
  if (o.dlc_installed > 0) {
    fixed_text_copy(m->dlc_path, o.result_path);
    const int32_t* ref = m->host.dlc_count_ref;
    m->dlc_count = ref ? uint64_t(*ref < 0 ? 0 : *ref) : o.dlc_installed;
  }
  if (o.result) {
    snprintf(m->dlc_status, sizeof(m->dlc_status), "%llu installed%s", (unsigned long long)o.dlc_count,
             m->host.in_game ? "; restart to use" : "");
  } else {
    // With three files selected and two installed, this reads "2 installed, 1 failed".
    snprintf(m->dlc_status, sizeof(m->dlc_status), "%llu installed%s%llu failed",
             (unsigned long long)o.dlc_installed, ", ", (unsigned long long)(o.dlc_count - o.dlc_installed));
  }
}

// Both outcomes go to mod_status, the text of the mod page, and not to the general error text.
void finish_mod_import(LauncherModel* m, const Outcome& o) {
  clear_title(m);
  m->status_text[0] = 0;
  if (o.result) {
    fixed_text_copy(m->mod_status, "Content imported. Changes apply on PLAY.");
  } else {
    fixed_text_copy(m->mod_status, pick(o.error, "Content import failed; previous selection retained."));
  }
}

void finish_build(LauncherModel* m, const Outcome& o) {
  const int32_t kind = o.kind;
  // A build must also name the program it made, since that path is what gets relaunched; success
  // without a path counts as failure.
  if (!o.result || !o.result_path[0]) {
    lm_bios_revert_uncommitted(m);
    lm_reopen_setup_wizard(m);
    m->status_text[0] = 0;
    set_error(m, o.error,
              kind == kLauncherPrepPgo        ? "FMV optimize failed."
              : kind == kLauncherPrepFmvTiming ? "FMV timing apply failed."
                                               : "Rebuild failed.");
    return;
  }
  fixed_text_copy(m->relaunch_exe_path, o.result_path);
  lm_bios_commit_switch(m);
  m->setup_regen_running = 0;
  m->media_prepared = 1;
  const OstrelLauncherCHost& h = m->host;
  const char* done = kind == kLauncherPrepPgo        ? "FMV optimize complete"
                     : kind == kLauncherPrepFmvTiming ? "FMV timing applied"
                                                      : "Build complete";
  // With relaunching on, the exit action is set and the text says so, as in "Build complete"
  // followed by the restart note. Otherwise the host's own text is shown, or the same words with a
  // full stop.
  if (h.relaunch_after_rebuild) {
    snprintf(m->status_text, sizeof(m->status_text), "%s%s", done, kRestarting);
    m->exit_action = kLauncherExitRelaunch;
  } else {
    const char* host_text = kind == kLauncherPrepPgo        ? h.optimize_playback_done
                            : kind == kLauncherPrepFmvTiming ? h.apply_playback_timing_done
                                                             : h.rebuild_status_exiting;
    if (has_text(host_text)) {
      fixed_text_copy(m->status_text, host_text);
    } else {
      snprintf(m->status_text, sizeof(m->status_text), "%s.", done);
    }
  }
  m->error_text[0] = 0;
}

void refresh_from_host(LauncherModel* m, const char* result_path) {
  const OstrelLauncherCHost& h = m->host;
  // Called before the host's fields are read, so that changes it makes to them reach the model.
  // The caller has checked that the callback exists.
  h.system_media_prepared(result_path);
  fixed_text_copy(m->image_note, h.image_note);
  if (h.dlc_count_ref) {
    m->dlc_count = uint64_t(*h.dlc_count_ref < 0 ? 0 : *h.dlc_count_ref);
    fixed_text_copy(m->dlc_path, h.dlc_title);
  }
  // A status from the host replaces that of the last import, so the import's report and error mark
  // go with it.
  if (h.dlc_status) {
    fixed_text_copy(m->dlc_status, h.dlc_status);
    m->dlc_error = 0;
    free(m->dlc_report);
    m->dlc_report = nullptr;
  }
}

void finish_prepared_image(LauncherModel* m, const Outcome& o) {
  const OstrelLauncherCHost& h = m->host;
  if (h.system_media_prepared) refresh_from_host(m, o.result_path);
  launcher_model_set_rom(m, o.result_path);
  m->error_text[0] = 0;
  // The build starts within this same poll and makes the model busy again. Committing the BIOS and
  // marking the media prepared are then left to finish_build, so a failed build can still revert
  // the BIOS.
  if (h.rebuild_after_generate && h.rebuild_game) {
    launcher_model_begin_rebuild_locked(m);
    // The chained build's own start text would hide that the sources are
    // ready; it shows until the build reports.
    fixed_text_copy(m->status_text, pick(h.codegen_status_generated, "Sources ready \xE2\x80\x94 starting build\xE2\x80\xA6"));
    return;
  }
  lm_bios_commit_switch(m);
  m->setup_regen_running = 0;
  m->media_prepared = 1;
  fixed_text_copy(m->status_text, pick(h.codegen_status_generated, "Disc ready."));
}

// On failure the BIOS choice is reverted, the setup wizard reopened and the disc checked again, so
// that the page can tell whether setup has refused the disc itself.
void finish_image(LauncherModel* m, const Outcome& o) {
  if (o.result && o.result_path[0]) {
    finish_prepared_image(m, o);
    return;
  }
  lm_bios_revert_uncommitted(m);
  lm_reopen_setup_wizard(m);
  lm_recheck_disc_after_failed_prepare(m);
  m->status_text[0] = 0;
  set_error(m, o.error, "Disc prepare failed.");
}

void finish(LauncherModel* m, Outcome& o) {
  // Must come before the branches: finish_prepared_image may start a build that sets job_running
  // again, and clearing it afterwards would hide that build from the poll.
  m->job_running = 0;
  m->progress = -1.0f;
  // Tested before the kinds, because a job in host image mode has the image kind too but ends
  // differently.
  if (o.host_image_mode) {
    finish_host_image(m, o);
  } else if (o.kind == kLauncherPrepBios) {
    finish_bios(m, o);
  } else if (o.kind == kLauncherPrepDlc) {
    finish_dlc(m, o);
  } else if (o.kind == kLauncherPrepModImport) {
    finish_mod_import(m, o);
  } else if (image_kind(o.kind)) {
    finish_image(m, o);
  } else {
    finish_build(m, o);
  }
  // Releases what no branch has taken over; kinds without DLC data have null here.
  free(o.dlc_entries);
  free(o.dlc_report);
}

// Takes the finished job of `m` under the lock; false while it runs.
bool collect(LauncherModel* m, Outcome* o) {
  std::lock_guard<std::mutex> lock(g_prep_lock);
  LauncherPrepJob& j = g_prep_job;
  if (j.owner != m) return false;
  if (j.status_changed) {
    // Outside host image mode a negative progress leaves the last known value on show. In that
    // mode it passes through and means the share is unknown.
    if (j.host_image_mode || j.progress >= 0) m->progress = j.progress;
    if (j.status_text[0]) fixed_text_copy(m->status_text, j.status_text);
    j.status_changed = 0;
  }
  if (!j.done) return false;
  o->kind = j.kind;
  o->result = j.result;
  o->cancelled = j.cancel_requested != 0;
  o->host_image_mode = j.host_image_mode != 0;
  memcpy(o->input_path, j.input_path, sizeof(o->input_path));
  memcpy(o->result_path, j.result_path, sizeof(o->result_path));
  memcpy(o->error, j.error_text, sizeof(o->error));
  o->dlc_entries = j.dlc_entries;
  o->dlc_count = j.dlc_count;
  o->dlc_installed = j.dlc_installed;
  o->dlc_report = j.dlc_report;
  // Moves the buffers to the outcome and gives up the record, so a second poll cannot collect the
  // same job.
  j.dlc_entries = nullptr;
  j.dlc_report = nullptr;
  j.owner = nullptr;
  return true;
}

bool has_image_work(const LauncherModel* m) {
  return m->host.prepare_generate || m->host.prepare_image || (lm_host_image_mode(m) && m->host.prepare_image_report);
}

bool key_missing(const LauncherModel* m) { return m->host.system_key_required && !m->system_key_present; }

void refuse_dlc(LauncherModel* m, const char* text) {
  fixed_text_copy(m->dlc_status, text);
  m->dlc_error = 1;
}

// The two playback optimisations: asked for, confirmed, then run on the ROM.
struct Optimisation {
  // Pointers to members name the callback, the confirmation flag and the status text, so the three
  // functions below serve both optimisations with one body each.
  int32_t kind;
  OstrelLauncherCPrepareFn OstrelLauncherCHost::*work;
  uint8_t LauncherModel::*confirm;
  const char* title;
  const char* OstrelLauncherCHost::*status;
  const char* default_status;
  const char* no_rom;
};
const Optimisation kPgo = {kLauncherPrepPgo,
                           &OstrelLauncherCHost::optimize_playback,
                           &LauncherModel::pgo_confirm,
                           "Optimize FMV Playback",
                           &OstrelLauncherCHost::optimize_playback_status,
                           "Optimizing FMV (instrument \xE2\x86\x92 train \xE2\x86\x92 rebuild)\xE2\x80\xA6",
                           "Select a disc image before optimizing FMV."};
const Optimisation kFmvTiming = {kLauncherPrepFmvTiming,
                                 &OstrelLauncherCHost::apply_playback_timing,
                                 &LauncherModel::fmv_timing_confirm,
                                 "Apply FMV Timing Opt",
                                 &OstrelLauncherCHost::apply_playback_timing_status,
                                 "Regenerating sources and rebuilding\xE2\x80\xA6",
                                 "Select a disc image before applying FMV timing."};

void request_optimisation(LauncherModel* m, const Optimisation& o) {
  if (m && !m->job_running && m->host.*o.work) m->*o.confirm = 1;
}

void cancel_optimisation(LauncherModel* m, const Optimisation& o) {
  if (m) m->*o.confirm = 0;
}

void accept_optimisation(LauncherModel* m, const Optimisation& o) {
  // Checked again although the request checked the same, since a job may have started while the
  // question was open.
  if (!m || m->job_running || !(m->host.*o.work)) return;
  // Lowered before the ROM is checked, so the question closes even if the job cannot start.
  m->*o.confirm = 0;
  if (!m->image_path[0]) {
    fixed_text_copy(m->error_text, o.no_rom);
    return;
  }
  start_job(m, o.kind, m->image_path, o.title, pick(m->host.*o.status, o.default_status), false);
}

}  // namespace

bool lm_queue_pending_image(LauncherModel* model, const char* path) {
  if (!model || !path || !*path) return false;
  const size_t length = strlen(path);
  // A path that does not fit is refused instead of cut. An image queued earlier stays queued in
  // that case; a path that fits replaces it.
  if (length >= sizeof(model->pending_image_path)) {
    fixed_text_copy(model->error_text, "The game image path is too long.");
    return false;
  }
  memcpy(model->pending_image_path, path, length + 1);
  model->pending_image = 1;
  return true;
}

void lm_clear_pending_image(LauncherModel* model) {
  // Only the flag counts; the old path stays in its buffer until the next one is queued.
  if (model) model->pending_image = 0;
}

bool lm_pending_image(const LauncherModel* model) { return model && model->pending_image; }

bool lm_host_image_mode(const LauncherModel* model) {
  return model && model->host.prepares_images && model->host.prepare_image_report && !model->host.in_game;
}

void launcher_model_start_prepare_disc(LauncherModel* model, const char* path) {
  if (!model || model->job_running || !has_image_work(model) || !has_text(path)) return;
  // The job record holds a path of limited length, and a cut path would name another file.
  if (strlen(path) >= kLongPath) {
    fixed_text_copy(model->error_text, "The system source path is too long.");
    return;
  }
  // The path is parked until launcher_model_set_system_media_key_path finds a key present and
  // starts the preparation with it.
  if (key_missing(model)) {
    fixed_text_copy(model->image_waiting_key, path);
    return;
  }
  model->image_waiting_key[0] = 0;
  const bool host_mode = lm_host_image_mode(model);
  // Here the image becomes the selection before the job runs, unless it already is. In host image
  // mode the old selection is kept until adopt_host_prepared has judged the result.
  if (!host_mode && !model->host.system_media_title) {
    if (!model->image_adopted || strcmp(path, model->image_path) != 0) launcher_model_set_rom(model, path);
    lm_persist_setup_sidecars(model);
  }
  const OstrelLauncherCHost& h = model->host;
  start_job(model, kLauncherPrepImage, path, host_mode ? "Preparing game image" : "",
            pick(h.codegen_status_generating, "Preparing disc image\xE2\x80\xA6"), true);
}

void launcher_model_start_pending_prepare(LauncherModel* model) {
  if (!model || model->job_running || !model->pending_image) return;
  // Cleared before the start, so the request is used up even if the start function turns it down.
  model->pending_image = 0;
  char path[kLauncherPathSize];
  fixed_text_copy(path, model->pending_image_path);
  launcher_model_start_prepare_disc(model, path);
}

void launcher_model_begin_bios_prepare(LauncherModel* model) {
  if (!model || model->job_running || !model->host.prepare_bios || !model->settings.bios_path[0]) return;
  const OstrelLauncherCHost& h = model->host;
  start_job(model, kLauncherPrepBios, model->settings.bios_path, pick(h.bios_prepare_title, "Prepare this BIOS"),
            pick(h.bios_prepare_status, "Compiling your BIOS for this build\xE2\x80\xA6"), true);
}

void launcher_model_start_rebuild(LauncherModel* model) {
  if (!model || model->job_running || !model->host.rebuild_game) return;
  clear_title(model);
  if (!model->image_path[0]) {
    fixed_text_copy(model->error_text, "Select a ROM before rebuilding.");
    return;
  }
  launcher_model_begin_rebuild_locked(model);
}

// Takes no lock and checks neither job_running nor the callback. Callers must have made sure that
// no job is running and that the host can rebuild.
void launcher_model_begin_rebuild_locked(LauncherModel* model) {
  if (!model) return;
  start_job(model, kLauncherPrepRebuild, model->image_path, nullptr,
            pick(model->host.rebuild_status_scheduling, "Building game\xE2\x80\xA6"), false);
}

void launcher_model_request_pgo_optimize(LauncherModel* model) { request_optimisation(model, kPgo); }
void launcher_model_pgo_confirm_cancel(LauncherModel* model) { cancel_optimisation(model, kPgo); }
void launcher_model_pgo_confirm_accept(LauncherModel* model) { accept_optimisation(model, kPgo); }
void launcher_model_request_fmv_timing_optimize(LauncherModel* model) { request_optimisation(model, kFmvTiming); }
void launcher_model_fmv_timing_confirm_cancel(LauncherModel* model) { cancel_optimisation(model, kFmvTiming); }
void launcher_model_fmv_timing_confirm_accept(LauncherModel* model) { accept_optimisation(model, kFmvTiming); }

void launcher_model_import_mod_resource(LauncherModel* model, const char* package_id, const char* feature_id,
                                        const char* resource_id, const char* source_path) {
  if (!model || model->job_running) return;
  const OstrelLauncherCModProvider* provider = model->host.mod_provider;
  if (!provider || !provider->preparation[kResourceImportSlot]) return;
  const char* media = launcher_model_effective_rom_path(model);
  if (!media[0]) {
    fixed_text_copy(model->mod_status, "Select your game image before importing content.");
    return;
  }
  // Longer ids are refused because the job record would cut them, and a cut id could name a
  // different resource.
  const auto id_ok = [](const char* id) { return id && strlen(id) < kIdSize; };
  if (!id_ok(package_id) || !id_ok(feature_id) || !id_ok(resource_id) || !has_text(source_path) ||
      strlen(source_path) >= kLongPath || strlen(media) >= kLongPath) {
    fixed_text_copy(model->mod_status, "The selected resource path is too long or invalid.");
    return;
  }
  set_up_job(model, kLauncherPrepModImport, media, "Importing game content",
             "Checking your files and preparing content...", false);
  LauncherPrepJob& j = g_prep_job;
  fixed_text_copy(j.mod_package_id, package_id);
  fixed_text_copy(j.mod_feature_id, feature_id);
  fixed_text_copy(j.mod_resource_id, resource_id);
  fixed_text_copy(j.resource_source_path, source_path);
  // The model already counts as busy, which keeps other jobs from starting, but no thread runs
  // until launcher_model_start_pending_mod_import is called.
  j.start_pending = 1;
}

void launcher_model_start_pending_mod_import(LauncherModel* model) {
  LauncherPrepJob& j = g_prep_job;
  if (!model || !model->job_running || j.owner != model || !j.start_pending) return;
  // Cleared first, so that a repeated call cannot start a second worker on the same record.
  j.start_pending = 0;
  model->error_revealed[0] = 0;
  model->error_reveals = 0;
  launch_worker(model);
}

void launcher_model_import_dlcs(LauncherModel* model, const char* const* paths, size_t count) {
  if (!model || model->job_running || !model->host.import_dlc || !paths || count == 0) return;
  if (key_missing(model)) {
    refuse_dlc(model, "Common key required in Settings");
    return;
  }
  // Keeps count * 1056 + 1 from wrapping around. Three files, for example, need 3169 bytes.
  if (count > (std::numeric_limits<size_t>::max() - 1) / kDlcReportLine) {
    refuse_dlc(model, "Too many DLC files selected");
    return;
  }
  const size_t capacity = count * kDlcReportLine + 1;
  auto* entries = static_cast<LauncherDlcEntry*>(calloc(count, sizeof(LauncherDlcEntry)));
  // Allocated only if the entries were, so the one null test below covers both failures; free
  // accepts the null pointer when the first one failed.
  auto* report = entries ? static_cast<char*>(calloc(capacity, 1)) : nullptr;
  if (!report) {
    free(entries);
    refuse_dlc(model, "Not enough memory to import the selection");
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    const char* path = paths[i];
    if (!has_text(path) || strlen(path) >= sizeof(entries[i].path)) {
      // A bad path does not stop the others. Its message makes run_dlc skip the import and count
      // the file as failed.
      fixed_text_copy(entries[i].message, "Invalid or overlong DLC path");
      if (path) fixed_text_copy(entries[i].path, path);
    } else {
      fixed_text_copy(entries[i].path, path);
    }
  }
  set_up_job(model, kLauncherPrepDlc, "", "Importing DLC", "Importing DLC", true);
  LauncherPrepJob& j = g_prep_job;
  // Set after set_up_job, which clears the record. From here the job owns both buffers, until
  // collect hands them on or a failed thread start frees them.
  j.dlc_entries = entries;
  j.dlc_count = count;
  j.dlc_report = report;
  j.dlc_report_capacity = capacity;
  free(model->dlc_report);
  model->dlc_report = nullptr;
  model->dlc_import_running = 1;
  model->dlc_error = 0;
  launch_worker(model);
}

void launcher_model_import_dlc(LauncherModel* model, const char* path) {
  const char* paths[] = {path};
  launcher_model_import_dlcs(model, paths, 1);
}

bool launcher_model_set_system_media_key_path(LauncherModel* model, const char* key_path) {
  if (!model || model->job_running) return false;
  OstrelLauncherCHost& h = model->host;
  if (!h.system_media_key_path || h.system_media_key_path_size == 0) return false;
  const char* key = key_path ? key_path : "";
  model->system_key_message[0] = 0;
  // The host's setter decides if there is one; otherwise the path is copied into the host's buffer
  // if it fits. In both cases an empty path in that buffer afterwards means that no key is
  // present.
  if (h.set_system_key) {
    const int32_t ok = h.set_system_key(key, model->system_key_message, int32_t(sizeof(model->system_key_message)));
    fixed_text_end(model->system_key_message);
    if (!ok) return false;
  } else {
    if (strlen(key) >= h.system_media_key_path_size) return false;
    memcpy(h.system_media_key_path, key, strlen(key) + 1);
  }
  h.system_media_key_path[h.system_media_key_path_size - 1] = 0;
  model->system_key_present = h.system_media_key_path[0] != 0;
  if (model->system_key_present && model->image_waiting_key[0]) {
    // A copy is needed because launcher_model_start_prepare_disc empties image_waiting_key before
    // it uses its path argument.
    char waiting[sizeof(model->image_waiting_key)];
    fixed_text_copy(waiting, model->image_waiting_key);
    launcher_model_start_prepare_disc(model, waiting);
  }
  return true;
}

void launcher_model_poll_prepare_disc(LauncherModel* model) {
  if (!model || !model->job_running) return;
  // Advances by 0.02 with each poll and starts again after passing 1, so one turn takes about 50
  // polls.
  model->spinner += 0.02f;
  if (model->spinner > 1.0f) model->spinner = 0;
  Outcome o;
  if (!collect(model, &o)) return;
  // Runs with the lock released, on data that no longer belongs to the job record, so it may start
  // the next job.
  finish(model, o);
}

bool launcher_model_prepare_can_cancel(const LauncherModel* model) {
  if (!model || !model->job_running || !model->host.prepare_image_report) return false;
  std::lock_guard<std::mutex> lock(g_prep_lock);
  // Only a job in host image mode can be cancelled, because prep_report_cb is the one callback
  // with an answer that can tell the host to stop.
  return g_prep_job.owner == model && g_prep_job.host_image_mode;
}

void launcher_model_cancel_prepare(LauncherModel* model) {
  if (!launcher_model_prepare_can_cancel(model)) return;
  // The lock was released when the test above returned, so the owner is checked again. The request
  // takes effect at the host's next report, or when the finished job is collected.
  std::lock_guard<std::mutex> lock(g_prep_lock);
  if (g_prep_job.owner == model) g_prep_job.cancel_requested = 1;
}

bool launcher_model_prepare_cancel_requested(const LauncherModel* model) {
  std::lock_guard<std::mutex> lock(g_prep_lock);
  return model && g_prep_job.owner == model && g_prep_job.cancel_requested;
}

void lm_recheck_disc_after_failed_prepare(LauncherModel* model) {
  if (!model) return;
  const bool was_refused = model->disc_info.verdict == 3;
  run_verify(model);
  // Blames setup only if the verdict turns to 3 with this check or setup was blamed before. A disc
  // that was already at 3 without the mark stays unmarked, and any other verdict removes the mark.
  model->disc_refused_by_setup = (model->disc_refused_by_setup || !was_refused) && model->disc_info.verdict == 3;
}

bool launcher_model_disc_refused_by_setup(const LauncherModel* model) {
  return model && model->image_adopted && model->disc_refused_by_setup && model->disc_info.verdict == 3;
}

void prep_progress_cb(void* user, float progress, const char* text) {
  auto* j = static_cast<LauncherPrepJob*>(user);
  if (!j) return;
  std::lock_guard<std::mutex> lock(g_prep_lock);
  j->progress = progress;
  // Empty or null text keeps the last status while the progress still moves.
  if (has_text(text)) fixed_text_copy(j->status_text, text);
  j->status_changed = 1;
}

int32_t prep_report_cb(void* user, float progress, const char* text) {
  auto* j = static_cast<LauncherPrepJob*>(user);
  if (!j) return 0;
  std::lock_guard<std::mutex> lock(g_prep_lock);
  if (j->cancel_requested) return 0;
  // Values outside 0..1, and NaN, for which both comparisons fail, become -1 for unknown.
  j->progress = progress >= 0.0f && progress <= 1.0f ? progress : -1.0f;
  fixed_text_copy(j->status_text, text);
  j->status_changed = 1;
  return 1;
}

// Returns at once if no job is owned, if it is already done, or if a mod import waits for its
// start and so has no worker to wait for. False means the time ran out with the job still running.
bool lm_prep_wait_done(int timeout_ms) {
  std::unique_lock<std::mutex> lock(g_prep_lock);
  return s_done_signal.wait_for(lock, std::chrono::milliseconds(timeout_ms), [] {
    return !g_prep_job.owner || g_prep_job.done || g_prep_job.start_pending;
  });
}
