// The prepare jobs: every long setup operation (preparing a game image,
// rebuilding the program, the two playback optimisations, preparing a BIOS,
// importing a mod resource, importing DLC files) runs as the one job of
// g_prep_job on a detached worker. The launcher thread starts a job and
// polls it once per frame; the poll turns the outcome into model state and
// texts. Refusals the player must see land in the model's texts, never
// raised; other refusals change nothing.
//
// Threads: the starters and the poll run on the launcher thread; the worker
// runs the host's work, which gets only the job's buffers and the two
// progress hooks, never the model. Under g_prep_lock: progress, status,
// status-changed, cancel and done. The worker writes the outcome without the
// lock and sets done last; the poll reads the outcome only after it saw done.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "launcher/model/launcher_model.h"

enum LauncherPrepKind : int32_t {
  kLauncherPrepImage = 0,
  kLauncherPrepRebuild = 1,
  kLauncherPrepImageAgain = 2,  // started by nothing; taken as kLauncherPrepImage
  kLauncherPrepPgo = 3,
  kLauncherPrepFmvTiming = 4,
  kLauncherPrepBios = 5,
  kLauncherPrepModImport = 6,
  kLauncherPrepDlc = 7,
};

struct LauncherDlcEntry {
  char path[512];
  char message[512];  // set before the import: the entry is not handed over
  int32_t imported;
};

// What the worker calls, copied from the host record at the start: the host
// work never reaches the model.
struct LauncherPrepWork {
  OstrelLauncherCPrepareFn prepare_generate;
  int32_t (*prepare_image)(const char* input_path, char* result_path, int32_t result_size, char* error,
                           int32_t error_size);
  int32_t (*prepare_image_report)(const char* input_path, char* result_path, int32_t result_size, char* error,
                                  int32_t error_size, OstrelLauncherCReportFn report, void* context);
  OstrelLauncherCPrepareFn rebuild_game;
  OstrelLauncherCPrepareFn optimize_playback;
  OstrelLauncherCPrepareFn apply_playback_timing;
  int32_t (*prepare_bios)(const char* bios_path, char* error, int32_t error_size, OstrelLauncherCProgressFn progress,
                          void* context);
  int32_t (*import_dlc)(void* user, const char* path, char* message, int32_t message_size);
  void* import_dlc_user;
  void* provider_user;
  void* resource_import;  // the provider's slot 35
};

struct LauncherPrepJob {
  LauncherModel* owner;  // null once the poll collected it
  char input_path[1024];
  char result_path[1024];
  char error_text[640];
  char status_text[256];
  char mod_package_id[96];
  char mod_feature_id[96];
  char mod_resource_id[96];
  char resource_source_path[1024];
  float progress;  // -1 unknown
  int32_t kind;    // LauncherPrepKind
  int32_t result;  // non-zero success
  int32_t host_image_mode;
  int32_t cancel_requested;
  int32_t start_pending;
  LauncherDlcEntry* dlc_entries;
  uint64_t dlc_count;
  uint64_t dlc_installed;
  char* dlc_report;
  uint64_t dlc_report_capacity;
  int32_t done;
  int32_t status_changed;
  LauncherPrepWork work;
};

extern LauncherPrepJob g_prep_job;
extern std::mutex g_prep_lock;

// The pending game image of a host that prepares images: set by the image
// choice, started by launcher_model_start_pending_prepare. A path of 1,024
// characters or more is not queued and says so in the error text.
bool lm_queue_pending_image(LauncherModel* model, const char* path);
void lm_clear_pending_image(LauncherModel* model);
bool lm_pending_image(const LauncherModel* model);

// The host prepares the images itself and reports with cancel (never inside
// a running game).
bool lm_host_image_mode(const LauncherModel* model);

// Starters; each does nothing while a job runs.
void launcher_model_start_prepare_disc(LauncherModel* model, const char* path);
void launcher_model_start_pending_prepare(LauncherModel* model);
void launcher_model_begin_bios_prepare(LauncherModel* model);
void launcher_model_start_rebuild(LauncherModel* model);
// The rebuild of the ROM path without the starter's checks.
void launcher_model_begin_rebuild_locked(LauncherModel* model);
void launcher_model_request_pgo_optimize(LauncherModel* model);
void launcher_model_pgo_confirm_cancel(LauncherModel* model);
void launcher_model_pgo_confirm_accept(LauncherModel* model);
void launcher_model_request_fmv_timing_optimize(LauncherModel* model);
void launcher_model_fmv_timing_confirm_cancel(LauncherModel* model);
void launcher_model_fmv_timing_confirm_accept(LauncherModel* model);
// Sets up the import; its worker starts with launcher_model_start_pending_mod_import.
void launcher_model_import_mod_resource(LauncherModel* model, const char* package_id, const char* feature_id,
                                        const char* resource_id, const char* source_path);
void launcher_model_start_pending_mod_import(LauncherModel* model);
void launcher_model_import_dlcs(LauncherModel* model, const char* const* paths, size_t count);
void launcher_model_import_dlc(LauncherModel* model, const char* path);
// Hands the key to the host; then starts the image that waited for it.
bool launcher_model_set_system_media_key_path(LauncherModel* model, const char* key_path);

// Once per frame: progress, status and, when the worker is done, the outcome.
void launcher_model_poll_prepare_disc(LauncherModel* model);
bool launcher_model_prepare_can_cancel(const LauncherModel* model);
void launcher_model_cancel_prepare(LauncherModel* model);
// The one operation meant for the worker's side while the job runs.
bool launcher_model_prepare_cancel_requested(const LauncherModel* model);
void lm_recheck_disc_after_failed_prepare(LauncherModel* model);
bool launcher_model_disc_refused_by_setup(const LauncherModel* model);

// The hooks handed to host work; `user` is &g_prep_job.
void prep_progress_cb(void* user, float progress, const char* text);
int32_t prep_report_cb(void* user, float progress, const char* text);

// Test seam: waits until the running worker has set done (at most
// `timeout_ms`); true when no worker runs any more.
bool lm_prep_wait_done(int timeout_ms);
