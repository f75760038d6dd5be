// A launcher operation that may take seconds (a mod provider's commit or
// preparation, a save import) on a worker thread of its own, so the window
// keeps drawing its progress and may ask it to stop; and Play's last step.
// The UI thread queues, starts, reads the progress under its lock, sets
// cancel and finishes; the worker writes ok and the result message, then
// done. ok and the result message are read only after done was seen and the
// worker joined.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "launcher/model/launcher_model.h"

class LauncherModCommitJob {
 public:
  using CommitFn = int (*)(void* user, const char* path);
  using LastErrorFn = const char* (*)(void* user);
  using ReportFn = int (*)(void* job, float progress, const char* text);
  using WorkFn = int (*)(void* user, const char* path, ReportFn report, void* report_user);

  LauncherModCommitJob() = default;
  LauncherModCommitJob(const LauncherModCommitJob&) = delete;
  LauncherModCommitJob& operator=(const LauncherModCommitJob&) = delete;
  // Asks a job with a work function to stop and waits for it.
  virtual ~LauncherModCommitJob();

  // False when commit is null or a job runs.
  bool queue(CommitFn commit, LastErrorFn last_error, void* user, const char* path, WorkFn work);
  // Starts the worker of a queued job.
  void start();
  // The report function the work gets (`job` is the job): stores the
  // progress (-1 outside 0..1) and the text; 0 asks the work to stop.
  static int report(void* job, float progress, const char* text);

  // The worker's done flag was seen: joins it and marks the job idle; true
  // when a job completed in this call.
  bool join_if_done();
  void request_cancel() { cancel.store(true, std::memory_order_release); }
  bool canceled() const { return cancel.load(std::memory_order_acquire); }
  bool is_running() const { return running; }
  bool start_is_pending() const { return start_pending; }
  bool succeeded() const { return ok; }
  bool has_work() const { return work != nullptr; }
  const char* result() const { return result_message; }
  // A copy of the progress and its message, under the lock.
  float read_progress(char* message, size_t size);

 protected:
  std::thread worker;
  std::atomic<bool> done{false};
  std::atomic<bool> cancel{false};
  std::mutex progress_lock;
  float progress = -1.0f;
  char progress_message[1024] = {};
  bool running = false;
  bool start_pending = false;
  bool ok = false;
  CommitFn commit = nullptr;
  WorkFn work = nullptr;
  LastErrorFn last_error = nullptr;
  void* user = nullptr;
  std::string path;
  char result_message[1024] = {};

 private:
  void body();
};

// The save-import job: its commit and last-error functions are these thunks
// with the state itself as user data.
struct SaveImportState : LauncherModCommitJob {
  const OstrelLauncherCSaveImports* table = nullptr;
  int32_t offer = 0;
  int32_t candidate = 0;
  bool import = false;  // a confirmed import, else a preview
  static int run(void* state, const char* path);
  static const char* error(void* state);
};

// Play's last step: the launch blockers, the ROM patch, the mod commit (in
// the background where the provider asks). True when the exit action is
// play, or while the mod preparation's job runs.
bool launch_play_now(LauncherModel* model);
