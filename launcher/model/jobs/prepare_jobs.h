// The preparation queue of game images: a chosen image that the host prepares
// before it is adopted waits here for the preparation worker, which polls
// the pending flag from its own thread.
#pragma once
#include "launcher/model/launcher_model.h"

// Queues `path` for preparation. A path of 1,024 characters or more is not
// queued and leaves "The game image path is too long." as the error text.
bool lm_queue_pending_image(LauncherModel* model, const char* path);
// Lets a waiting image go: the player chose another that needs no preparation.
void lm_clear_pending_image(LauncherModel* model);
// Whether an image waits, as the worker reads it.
bool lm_pending_image(const LauncherModel* model);
