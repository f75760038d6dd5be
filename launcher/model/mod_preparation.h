// The mod selection's commit before Play: on the UI thread for a simple
// provider, or as a background job where the provider's preparation slots
// ask for one (started early once the media is chosen, cancellable). It
// remembers the media and provider revision it last prepared, so the frame
// loop's early preparation runs once per change and a failure is not
// retried every frame. Everything here runs on the launcher's UI thread;
// only the job's work function runs on the worker.
#pragma once
#include <cstdint>
#include <string>

#include "launcher/model/commit_job.h"

struct OstrelLauncherCModProvider;

class LauncherModPreparation : public LauncherModCommitJob {
 public:
  using CheckFn = int (*)(void* user, const char* path);
  using RevisionFn = uint64_t (*)(void* user);

  // 1 ready to launch now, 2 busy (a job runs or was queued), 3 failed.
  int launch(const OstrelLauncherCModProvider* provider, bool in_game, const char* media);
  // 0 nothing to do, 1 ready, 2 queued, 3 failed.
  int prepare_if_changed(const OstrelLauncherCModProvider* provider, bool in_game, const char* media);
  // 0 no finished job, 1 prepared, 2 prepared and launch now, 3 failed or
  // canceled, 4 finished while abandoning.
  int finish(bool abandon);
  // This class's failure text; empty when the job's own message tells why.
  const char* error_text() const { return error; }

 private:
  int request(const OstrelLauncherCModProvider* provider, const char* media, bool launch_after);
  int queue(const OstrelLauncherCModProvider* provider, const char* media, bool launch_after);
  bool read_revision(const OstrelLauncherCModProvider* provider, uint64_t* revision);
  bool observe(const OstrelLauncherCModProvider* provider, const char* media, uint64_t revision);
  bool commit_on_ui(CommitFn commit_fn, LastErrorFn last_error_fn, void* user_data, const char* media);
  int media_ready_on_ui(CheckFn check, LastErrorFn last_error_fn, void* user_data, const char* media);
  void fail(LastErrorFn last_error_fn, void* user_data);

  const OstrelLauncherCModProvider* observed_provider = nullptr;
  std::string observed_media;
  uint64_t observed_revision = 0;
  bool observed = false;
  bool launch_after = false;
  bool failed = false;
  bool media_job = false;
  CommitFn saved_commit = nullptr;
  CheckFn saved_check = nullptr;
  LastErrorFn saved_last_error = nullptr;
  void* saved_user = nullptr;
  std::string queued_media;
  char error[1024] = {};
};

// The shell's mod preparation while its window runs; null without one.
extern LauncherModPreparation* s_launch_commit;
