/*
 * Decides whether a mod provider's work for the chosen media must run before a launch, and runs it
 * directly or as a background job. A launch or a change of media asks the provider's check: 0
 * queues a job, 1 means ready, anything else is a failure with its text in the shared error field.
 * The last provider, media and revision are remembered so that unchanged media is not checked
 * again. The caller then polls finish, which joins the job and, for a media job begun by a launch,
 * does the commit itself.
 */
#include "launcher/model/mod_preparation.h"

#include <cstring>
#include <exception>

#include "base/fixed_text.h"
#include "mods/mod_provider.h"

LauncherModPreparation* s_launch_commit = nullptr;

namespace {

constexpr const char* kFailed = "The mod operation failed.";
constexpr const char* kPrepareThrew = "The mod preparation callback raised an exception.";
constexpr const char* kCommitThrew = "The mod commit callback raised an exception.";

// The preparation slots 30..40 of the provider record.
template <typename Fn>
Fn slot(const OstrelLauncherCModProvider* p, int index) {
  Fn fn = nullptr;
  static_assert(sizeof(Fn) == sizeof(void*));
  // Slot 34, for example, is read from preparation[4]. An empty slot comes back null, which the
  // callers treat as an operation the provider lacks.
  memcpy(&fn, &p->preparation[index - 30], sizeof(fn));
  return fn;
}
// Slot 30's second 32-bit half.
bool in_background(const OstrelLauncherCModProvider* p) {
  uint32_t halves[2];
  // Reading the slot as two halves only works where a pointer has 64 bits.
  static_assert(sizeof(halves) == sizeof(void*));
  memcpy(halves, &p->preparation[0], sizeof(halves));
  return halves[1] != 0;
}
using Check = LauncherModPreparation::CheckFn;
using Revision = LauncherModPreparation::RevisionFn;
using Work = LauncherModCommitJob::WorkFn;
Check check_of(const OstrelLauncherCModProvider* p) { return slot<Check>(p, 31); }
Revision revision_of(const OstrelLauncherCModProvider* p) { return slot<Revision>(p, 32); }
Work commit_progress_of(const OstrelLauncherCModProvider* p) { return slot<Work>(p, 34); }
Work media_of(const OstrelLauncherCModProvider* p) { return slot<Work>(p, 36); }

const char* text_or_empty(const char* s) { return s ? s : ""; }

}  // namespace

void LauncherModPreparation::fail(LastErrorFn last_error_fn, void* user_data) {
  const char* text = nullptr;
  try {
    // The provider's own error callback may throw too; that, a null and an empty text all end in
    // the general message.
    text = last_error_fn ? last_error_fn(user_data) : nullptr;
  } catch (...) {
    text = nullptr;
  }
  fixed_text_copy(error, text && text[0] ? text : kFailed);
}

bool LauncherModPreparation::commit_on_ui(CommitFn commit_fn, LastErrorFn last_error_fn, void* user_data,
                                          const char* media) {
  try {
    if (commit_fn(user_data, text_or_empty(media))) return true;
  } catch (const std::exception& e) {
    fixed_text_copy(error, e.what()[0] ? e.what() : kFailed);
    return false;
  } catch (...) {
    fixed_text_copy(error, kCommitThrew);
    return false;
  }
  fail(last_error_fn, user_data);
  return false;
}

// The check's answer (0 needed, 1 ready); -1 after a failure, -2 after an
// exception, its text set.
int LauncherModPreparation::media_ready_on_ui(CheckFn check, LastErrorFn last_error_fn, void* user_data,
                                              const char* media) {
  int answer;
  try {
    answer = check(user_data, text_or_empty(media));
  } catch (const std::exception& e) {
    fixed_text_copy(error, e.what()[0] ? e.what() : kFailed);
    return -2;
  } catch (...) {
    fixed_text_copy(error, kPrepareThrew);
    return -2;
  }
  // An answer outside 0 and 1, such as 2, counts as a refusal, so the provider is asked for its
  // error text.
  if (answer == 0 || answer == 1) return answer;
  fail(last_error_fn, user_data);
  return -1;
}

bool LauncherModPreparation::read_revision(const OstrelLauncherCModProvider* p, uint64_t* revision) {
  try {
    *revision = revision_of(p)(p->user_data);
    return true;
  } catch (const std::exception& e) {
    fixed_text_copy(error, e.what()[0] ? e.what() : kFailed);
  } catch (...) {
    fixed_text_copy(error, kPrepareThrew);
  }
  failed = true;
  return false;
}

bool LauncherModPreparation::observe(const OstrelLauncherCModProvider* p, const char* media, uint64_t revision) {
  try {
    // The copy can throw, so it comes first: on failure the provider, revision and flags keep
    // their earlier values.
    observed_media = text_or_empty(media);
  } catch (const std::exception& e) {
    fixed_text_copy(error, e.what()[0] ? e.what() : kFailed);
    return false;
  }
  observed_provider = p;
  observed_revision = revision;
  observed = true;
  failed = false;
  return true;
}

int LauncherModPreparation::request(const OstrelLauncherCModProvider* p, const char* media, bool after) {
  error[0] = 0;
  const int answer = media_ready_on_ui(check_of(p), p->last_error, p->user_data, media);
  if (answer == 0) return queue(p, media, after);
  if (answer < 0) {
    // Only an exception (-2) marks the media as failed, which stops prepare_if_changed from trying
    // it again. After a plain refusal (-1) a new revision still leads to another check.
    failed = answer == -2;
    return 3;
  }
  if (after && media_of(p)) return commit_on_ui(p->commit, p->last_error, p->user_data, media) ? 1 : 3;
  return 1;
}

int LauncherModPreparation::queue(const OstrelLauncherCModProvider* p, const char* media, bool after) {
  media_job = media_of(p) != nullptr;
  if (media_job) {
    try {
      queued_media = text_or_empty(media);
    } catch (const std::exception& e) {
      fixed_text_copy(error, e.what()[0] ? e.what() : kFailed);
      return 3;
    }
    // Kept for finish, which runs after this call has returned and reads them only when media_job
    // is set.
    saved_commit = p->commit;
    saved_check = check_of(p);
    saved_last_error = p->last_error;
    saved_user = p->user_data;
  }
  launch_after = after;
  const Work fn = media_job ? media_of(p) : commit_progress_of(p);
  return LauncherModCommitJob::queue(p->commit, p->last_error, p->user_data, media, fn) ? 2 : 3;
}

int LauncherModPreparation::launch(const OstrelLauncherCModProvider* p, bool in_game, const char* media) {
  // Results: 1 go on with the launch, 2 a job is running or queued, 3 failed with the text in
  // error.
  if (is_running()) return 2;
  error[0] = 0;
  failed = false;
  if (!p || !p->commit) return 1;
  const bool has_media = media_of(p) != nullptr;
  const bool background = in_background(p);
  // In a game, or without media work or the background flag, the commit runs at once on the
  // calling thread.
  if (in_game || (!has_media && !background))
    return commit_on_ui(p->commit, p->last_error, p->user_data, media) ? 1 : 3;
  const bool has_check = check_of(p) != nullptr, has_revision = revision_of(p) != nullptr;
  if (has_media) {
    // Without a check nothing can tell that the media is ready, so the job is queued each time.
    if (!has_check) return queue(p, media, true);
    if (has_revision) {
      uint64_t revision = 0;
      if (!read_revision(p, &revision) || !observe(p, media, revision)) return 3;
    }
    return request(p, media, true);
  }
  if (has_check && has_revision) {
    uint64_t revision = 0;
    if (!read_revision(p, &revision) || !observe(p, media, revision)) return 3;
    return request(p, media, true);
  }
  return queue(p, media, true);
}

int LauncherModPreparation::prepare_if_changed(const OstrelLauncherCModProvider* p, bool in_game, const char* media) {
  if (is_running()) return 0;
  if (!p || in_game || !(media_of(p) || in_background(p)) || !p->commit || !check_of(p) || !revision_of(p)) return 0;
  if (!media || !media[0]) return 0;
  // Worked out before observe overwrites the remembered values.
  const bool same = observed && observed_provider == p && observed_media == media;
  if (failed && same) return 0;
  uint64_t revision = 0;
  if (!read_revision(p, &revision)) {
    observe(p, media, 0);
    // Set again because observe clears it; otherwise each later call would repeat the failing
    // revision read.
    failed = true;
    return 3;
  }
  if (same && observed_revision == revision) return 0;
  if (!observe(p, media, revision)) return 3;
  return request(p, media, false);
}

int LauncherModPreparation::finish(bool abandon) {
  // Results differ from those of launch: 0 not done, 1 prepared only, 2 launch now, 3 failed, 4
  // abandoned.
  if (!join_if_done()) return 0;
  if (abandon) return 4;
  if (canceled()) {
    fixed_text_copy(error, "Preparation canceled.");
    return 3;
  }
  if (!succeeded()) return 3;  // the job's own message tells why
  if (launch_after && media_job) {
    // The media may have changed while the job ran, so it is checked once more before the commit.
    // A 0 asks the user to start again; a negative answer has already set its error text.
    if (saved_check) {
      const int answer = media_ready_on_ui(saved_check, saved_last_error, saved_user, queued_media.c_str());
      if (answer == 0) fixed_text_copy(error, "Selected media changed. Choose Play to prepare it again.");
      if (answer != 1) return 3;
    }
    if (!commit_on_ui(saved_commit, saved_last_error, saved_user, queued_media.c_str())) return 3;
  }
  return launch_after ? 2 : 1;
}
