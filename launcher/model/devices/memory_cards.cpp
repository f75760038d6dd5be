#include "launcher/model/devices/memory_cards.h"

#include <atomic>
#include <cstring>

void lm_inspect_memcard(LauncherModel* model, int32_t slot) {
  if (!model || slot < 0 || slot > 1) return;
  memset(model->memcard_blocks[slot], 0, sizeof(model->memcard_blocks[slot]));
  model->memcard_formatted[slot] = 0;
  model->memcard_inspected[slot] = 0;
  const char* path = model->settings.memcard_path[slot];
  if (!path[0] || !model->host.inspect_memcard) return;
  OstrelLauncherCMemcardInfo info;
  memset(&info, 0, sizeof(info));
  if (!model->host.inspect_memcard(path, &info)) return;
  memcpy(model->memcard_blocks[slot], info.block_used, sizeof(info.block_used));
  model->memcard_formatted[slot] = info.formatted != 0;
  model->memcard_inspected[slot] = 1;
}

void lm_refresh_pak(LauncherModel* model, int32_t port) {
  if (!model || port < 0 || port > 3) return;
  memset(&model->pak_info[port], 0, sizeof(model->pak_info[port]));
  model->pak_inspected[port] = 0;
  model->pak_cartridge_present[port] = 0;
  model->pak_save_present[port] = 0;
}

void lm_set_cards_locked(LauncherModel* model, bool locked) {
  if (model) std::atomic_ref<uint8_t>(model->cards_locked).store(locked ? 1 : 0, std::memory_order_release);
}

bool lm_cards_locked(const LauncherModel* model) {
  if (!model) return false;
  return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(model->cards_locked)).load(std::memory_order_acquire) != 0;
}
