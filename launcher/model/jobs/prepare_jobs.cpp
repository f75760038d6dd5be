#include "launcher/model/jobs/prepare_jobs.h"

#include <atomic>
#include <cstring>

#include "base/fixed_text.h"

bool lm_queue_pending_image(LauncherModel* model, const char* path) {
  if (!model || !path || !*path) return false;
  const size_t length = strlen(path);
  if (length >= sizeof(model->pending_image_path)) {
    fixed_text_copy(model->error_text, "The game image path is too long.");
    return false;
  }
  memcpy(model->pending_image_path, path, length + 1);
  // The path is in place before the worker can see the flag.
  std::atomic_ref<uint8_t>(model->pending_image).store(1, std::memory_order_release);
  return true;
}

void lm_clear_pending_image(LauncherModel* model) {
  if (model) std::atomic_ref<uint8_t>(model->pending_image).store(0, std::memory_order_release);
}

bool lm_pending_image(const LauncherModel* model) {
  if (!model) return false;
  return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(model->pending_image)).load(std::memory_order_acquire) != 0;
}
