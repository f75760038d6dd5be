/*
 * Runs slow mod and save operations on a worker thread and takes a Play request through its last
 * checks. A job passes through queue(), start(), body() on the worker and join_if_done() on the UI
 * thread; it counts as running until that last call, so a second queue() is refused before then.
 * The done flag publishes the outcome, while progress has a lock because both threads use it
 * during the work. Play goes through the mod preparation when there is one, and otherwise commits
 * on the calling thread.
 */
#include "launcher/model/commit_job.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <system_error>

#include "base/fixed_text.h"
#include "launcher/model/devices/cards_paks.h"
#include "launcher/model/media_options.h"
#include "launcher/model/mod_preparation.h"
#include "mods/mod_provider.h"

namespace {
constexpr const char* kFailed = "The mod operation failed.";

void set_text(char (&out)[1024], const char* text) { fixed_text_copy(out, text && text[0] ? text : kFailed); }
}  // namespace

LauncherModCommitJob::~LauncherModCommitJob() {
  // Only a work function gets the report callback that passes the cancel on; a plain commit is
  // waited for to its end. The join is required, since destroying a joinable std::thread
  // terminates the program.
  if (work) cancel.store(true, std::memory_order_release);
  if (worker.joinable()) worker.join();
}

bool LauncherModCommitJob::queue(CommitFn commit_fn, LastErrorFn last_error_fn, void* user_data, const char* text,
                                 WorkFn work_fn) {
  // A commit function is required even when a work function is given and will run in its place.
  if (!commit_fn || running) return false;
  try {
    // Copied before the job's state changes, so a failed allocation leaves it idle with just the
    // result message replaced.
    path = text ? text : "";
  } catch (const std::exception& e) {
    set_text(result_message, e.what());
    return false;
  }
  commit = commit_fn;
  last_error = last_error_fn;
  user = user_data;
  work = work_fn;
  // Cleared here and not in start(), so a cancel requested between the two still reaches the work.
  cancel.store(false, std::memory_order_release);
  {
    std::lock_guard<std::mutex> lock(progress_lock);
    progress = -1.0f;
    progress_message[0] = 0;
  }
  result_message[0] = 0;
  ok = false;
  done.store(false, std::memory_order_release);
  running = true;
  start_pending = true;
  return true;
}

void LauncherModCommitJob::start() {
  // A second call, or one with nothing queued, does nothing.
  if (!start_pending) return;
  start_pending = false;
  // The previous worker was joined by join_if_done: never replaced while
  // joinable.
  if (worker.joinable()) worker.join();
  try {
    worker = std::thread([this] { body(); });
  } catch (const std::exception& e) {
    set_text(result_message, e.what());
    ok = false;
    // No worker exists to set the flag, so it is set here: join_if_done() then completes the job
    // as a failed one and finds nothing to join.
    done.store(true, std::memory_order_release);
  }
}

void LauncherModCommitJob::body() {
  bool success = false;
  // An exception that left the thread's function would terminate the program, so each one becomes
  // a failed result.
  try {
    const int result =
        work ? work(user, path.c_str(), &LauncherModCommitJob::report, this) : commit(user, path.c_str());
    success = result != 0;
    // The error text is asked for on the worker thread, so the callback and its user data have to
    // allow use from there.
    if (!success) set_text(result_message, last_error ? last_error(user) : nullptr);
  } catch (const std::exception& e) {
    success = false;
    set_text(result_message, e.what());
  } catch (...) {
    success = false;
    fixed_text_copy(result_message, "The mod operation raised an exception.");
  }
  ok = success;
  // Must be the last write. The release pairs with the acquire in join_if_done(), so a thread that
  // sees done also sees ok and the message.
  done.store(true, std::memory_order_release);
}

int LauncherModCommitJob::report(void* job_ptr, float value, const char* text) {
  auto* job = static_cast<LauncherModCommitJob*>(job_ptr);
  if (!job || job->canceled()) return 0;
  std::lock_guard<std::mutex> lock(job->progress_lock);
  job->progress = value >= 0.0f && value <= 1.0f ? value : -1.0f;  // NaN fails both
  fixed_text_copy(job->progress_message, text);
  // Asked again because a cancel may have come in while this call waited for the lock or copied
  // the text.
  return job->canceled() ? 0 : 1;
}

bool LauncherModCommitJob::join_if_done() {
  if (!running || start_pending || !done.load(std::memory_order_acquire)) return false;
  if (worker.joinable()) worker.join();
  running = false;
  return true;
}

float LauncherModCommitJob::read_progress(char* message, size_t size) {
  std::lock_guard<std::mutex> lock(progress_lock);
  if (message && size) {
    // A 16-byte buffer takes at most 15 bytes of text, which leaves room for the ending zero.
    const size_t n = strnlen(progress_message, size - 1);
    memcpy(message, progress_message, n);
    message[n] = 0;
  }
  return progress;
}

int SaveImportState::run(void* state_ptr, const char* path) {
  auto* state = static_cast<SaveImportState*>(state_ptr);
  const OstrelLauncherCSaveImports* t = state ? state->table : nullptr;
  if (!t) return 0;
  // A confirmed import goes by the candidate number and ignores the path, which only the preview
  // uses. A function absent from the table counts as a failure.
  if (state->import) return t->import_candidate ? t->import_candidate(t->user, state->offer, state->candidate) : 0;
  return t->preview_file ? t->preview_file(t->user, state->offer, path ? path : "") : 0;
}

const char* SaveImportState::error(void* state_ptr) {
  auto* state = static_cast<SaveImportState*>(state_ptr);
  const OstrelLauncherCSaveImports* t = state ? state->table : nullptr;
  const char* text = t && t->last_error ? t->last_error(t->user) : nullptr;
  return text && text[0] ? text : "The save operation failed.";
}

namespace {
// Without the mod preparation: one commit through the provider.
bool commit_directly(LauncherModel* model, const char* media) {
  const OstrelLauncherCModProvider* p = model->host.mod_provider;
  // Without a provider or its commit function there is nothing to commit, and Play goes ahead.
  if (!p || !p->commit) return true;
  const char* error = nullptr;
  try {
    if (p->commit(p->user_data, media)) return true;
    error = p->last_error ? p->last_error(p->user_data) : nullptr;
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "The mod commit callback raised an exception.";
  }
  fixed_text_copy(model->mod_status, error && error[0] ? error : kFailed);
  launcher_model_set_view(model, kLauncherViewMods);
  return false;
}
}  // namespace

bool launch_play_now(LauncherModel* model) {
  if (!model) return false;
  launcher_model_refresh_tpak_files(model);
  // The first check that blocks ends the attempt, so nothing is patched or committed while a port
  // or slot still stands in the way.
  if (launcher_model_tpak_blocking_port(model) >= 0) return false;
  launcher_model_refresh_host_cards(model);
  if (launcher_model_host_card_blocking_slot(model) >= 0) return false;
  if (!launcher_model_prepare_rom_patch(model)) {
    if (model->host.rom_patch_offered && model->settings.rom_patch_path[0])
      launcher_model_set_view(model, kLauncherViewMods);
    return false;
  }
  const char* media = launcher_model_effective_rom_path(model);
  LauncherModPreparation* prep = s_launch_commit;
  if (prep) {
    // An answer of 1 plays at once and 3 shows the error; any other leaves the result to
    // is_running() at the end.
    const int answer = prep->launch(model->host.mod_provider, model->host.in_game != 0, media);
    if (answer == 3) {
      fixed_text_copy(model->mod_status, prep->error_text()[0] ? prep->error_text() : prep->result());
      launcher_model_set_view(model, kLauncherViewMods);
    } else if (answer == 1) {
      model->mod_status[0] = 0;
      model->exit_action = kLauncherExitPlay;
    }
  } else if (commit_directly(model, media)) {
    model->mod_status[0] = 0;
    model->exit_action = kLauncherExitPlay;
  }
  if (model->exit_action == kLauncherExitPlay) return true;
  return prep && prep->is_running();
}
