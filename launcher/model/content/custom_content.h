// Custom content: the host's importers of texture packs, music packs,
// extracted game data and the like. The player starts an import; the host
// runs it and reports its state, which the model polls once per frame: 1
// running, 2 done (the host's new game image adopted once), 3 failed, 4 waiting
// for the player to review details (loaded once), from which the player
// submits or cancels. While running or under review the model is busy. Every
// failure lands in the content message, the host's last error first; rows
// are zero-filled before the host fills them and terminated after.
#pragma once
#include <cstdint>

#include "launcher/model/launcher_model.h"

enum LauncherContentState : int32_t {
  kLauncherContentIdle = 0,
  kLauncherContentRunning = 1,
  kLauncherContentDoneWithImage = 2,
  kLauncherContentDone = 3,  // the earlier name of the failed state
  kLauncherContentFailed = 3,
  kLauncherContentReview = 4,
};

// A review holds at most this many items.
constexpr int32_t kLauncherReviewMax = 256;

// The table lists entries (the Custom Content view), runs imports, reviews.
bool launcher_model_custom_content_available(const LauncherModel* model);
bool launcher_model_custom_content_busy(const LauncherModel* model);
bool launcher_model_custom_content_review_available(const LauncherModel* model);

bool launcher_model_custom_content_type_get(const LauncherModel* model, int32_t index,
                                            OstrelLauncherCCustomContentType* type);
bool launcher_model_custom_content_entry_get(const LauncherModel* model, int32_t index,
                                             OstrelLauncherCCustomContentEntry* entry);
bool launcher_model_custom_content_option_get(const LauncherModel* model,
                                              const OstrelLauncherCCustomContentReviewItem* item, int32_t index,
                                              OstrelLauncherCCustomContentOption* option);
bool launcher_model_music_choice_get(const LauncherModel* model, int32_t index, OstrelLauncherCMusicChoice* choice);

// Starts an import of `type_id` from `path` (none for a type that needs no
// file), with the current game image and `extra` for the host.
bool launcher_model_custom_content_import(LauncherModel* model, const char* type_id, const char* path,
                                          const char* extra);
// Takes the host's status; a change of state frees the review, loads a new
// one, or adopts the imported image.
void launcher_model_custom_content_poll(LauncherModel* model);
bool launcher_model_custom_content_review_submit(LauncherModel* model);
bool launcher_model_custom_content_review_cancel(LauncherModel* model);
// Opens an entry's folder, or the content root for "".
bool launcher_model_custom_content_open_folder(LauncherModel* model, const char* entry_id);

// The content message: the host's last error when it gives one, else `fallback`.
void content_note_error(LauncherModel* model, const char* fallback);
// Reads the review the host asks for, whole or not at all.
void content_review_load(LauncherModel* model);
// Frees the review items and answers.
void lm_content_review_free(LauncherModel* model);
