/*
 * Keeps the model's view of two memory-card slots in step with the host. Choosing a card runs
 * create or import when asked, then the host's assign, and the path enters the settings after
 * assign succeeds; an inspection follows. Inspecting an empty, switched-on slot can fetch a
 * default card, which goes back through the same selection, so the two functions call each other.
 * Results are cleared before each host query, so a refusal leaves no stale data. The cards-locked
 * flag is read and written through atomics because another thread polls it.
 */
#include "launcher/model/devices/memory_cards.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/fixed_text.h"

namespace {

constexpr size_t kCardPathSize = 512;

// Gives back the host's table when slots and assign are set and it reports one or two slots;
// otherwise null, which callers treat as no card service.
const OstrelLauncherCHostCardSlots* card_service(const LauncherModel* m) {
  const OstrelLauncherCHostCardSlots* t = m->host.host_card_slots;
  return t && t->slots && t->assign && t->slot_count >= 1 && t->slot_count <= 2 ? t : nullptr;
}

bool hosts_cards(const LauncherModel* m) { return m->profile && m->profile->card_kind == kLauncherCardHostSlots; }

bool slot_switched_on(const LauncherModel* m, const OstrelLauncherCHostCardSlots* t, int32_t slot) {
  return !t->has_switch || m->settings.memcard_enabled[slot] > 0;
}

// The host's default card for an empty slot, put in place; false with the
// slot's status message when there is none.
bool take_default_card(LauncherModel* m, const OstrelLauncherCHostCardSlots* t, int32_t slot) {
  char path[kCardPathSize] = "";
  char message[256] = "";
  const int32_t failed = t->default_card(t->user, slot, path, int32_t(sizeof(path)), message, int32_t(sizeof(message)));
  fixed_text_end(path);
  fixed_text_end(message);
  // A successful selection has already inspected the slot, so nothing more is done here. The path
  // must be non-empty, which also keeps the nested lm_inspect_host_card from asking for a default
  // again.
  if (failed == 0 && path[0] && launcher_model_select_card_path(m, slot, path, kLauncherCardAssign)) return true;
  // The selection inspected nothing when it refused: the slot starts over.
  memset(&m->host_card_status[slot], 0, sizeof(m->host_card_status[slot]));
  fixed_text_copy(m->host_card_status[slot].message, message[0] ? message : "The default memory card could not be prepared.");
  // Marked inspected although the status is zeroed, so the slot shows an unusable card with its
  // message.
  m->host_card_inspected[slot] = 1;
  return false;
}

}  // namespace

void lm_inspect_memcard(LauncherModel* model, int32_t slot) {
  if (!model || slot < 0 || slot > 1) return;
  // Old results go first: each early return below then leaves the slot empty, unformatted and
  // uninspected.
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

bool launcher_model_select_card_path(LauncherModel* model, int32_t slot, const char* path, int32_t mode) {
  if (!model || slot < 0 || slot > 1) return false;
  // The host callbacks write their reasons straight into the model's message buffer for this slot.
  char* message = model->host_card_message[slot];
  const int32_t capacity = int32_t(sizeof(model->host_card_message[slot]));
  message[0] = 0;
  const OstrelLauncherCHostCardSlots* t = card_service(model);
  if (!hosts_cards(model) || !t || uint32_t(slot) >= t->slot_count) {
    fixed_text_copy(model->host_card_message[slot], "Host memory-card paths are unavailable.");
    return false;
  }
  if (model->host.in_game) {
    fixed_text_copy(model->host_card_message[slot], "Close the game before changing memory cards.");
    return false;
  }
  char chosen[kCardPathSize];
  // The terminator needs a byte too: 511 characters fit, 512 are refused.
  if (path && strlen(path) >= sizeof(chosen)) {
    fixed_text_copy(model->host_card_message[slot], "The memory-card path is too long.");
    return false;
  }
  fixed_text_copy(chosen, path);
  bool ok = true;
  // An import with an empty path, or with a host that has no import operation, skips both branches
  // and assigns the path as given.
  if (mode == kLauncherCardImport && chosen[0] && t->import) {
    char imported[kCardPathSize] = "";
    ok = t->import(t->user, slot, chosen, imported, int32_t(sizeof(imported)), message, capacity) == 0;
    fixed_text_end(imported);
    // An import that reports success but names no file counts as a failure.
    ok = ok && imported[0];
    if (ok) memcpy(chosen, imported, sizeof(chosen));
  } else if (mode == kLauncherCardCreate) {
    if (!t->create || !chosen[0]) {
      fixed_text_copy(model->host_card_message[slot], "Creating memory cards is unavailable.");
      return false;
    }
    ok = t->create(t->user, slot, chosen, message, capacity) == 0;
  }
  // Terminated again after each callback, since the host may have filled the buffer to its last
  // byte.
  message[capacity - 1] = 0;
  if (ok) {
    ok = t->assign(t->user, slot, chosen, message, capacity) == 0;
    message[capacity - 1] = 0;
  }
  if (!ok) {
    if (!message[0]) fixed_text_copy(model->host_card_message[slot], "The host rejected this memory card.");
    return false;
  }
  // Reached after assign has accepted the card, so a refusal keeps the previous path in the
  // settings.
  memcpy(model->settings.memcard_path[slot], chosen, sizeof(chosen));
  message[0] = 0;
  lm_inspect_host_card(model, slot);
  return true;
}

void lm_inspect_host_card(LauncherModel* model, int32_t slot) {
  if (!model || slot < 0 || slot > 1) return;
  memset(&model->host_card_status[slot], 0, sizeof(model->host_card_status[slot]));
  model->host_card_inspected[slot] = 0;
  const OstrelLauncherCHostCardSlots* t = model->host.host_card_slots;
  if (!t || uint32_t(slot) >= t->slot_count) return;
  const char* card = model->settings.memcard_path[slot];
  const OstrelLauncherCHostCardSlots* usable = card_service(model);
  // With a default card in place the nested selection calls this function again, now with a path,
  // and that call does the inspection. This is skipped during a game, when cards may not change.
  if (!model->host.in_game && hosts_cards(model) && usable && t->default_card && !card[0] &&
      slot_switched_on(model, t, slot)) {
    take_default_card(model, t, slot);
    return;
  }
  if (!t->inspect || !card[0]) return;
  OstrelLauncherCHostCardStatus status;
  memset(&status, 0, sizeof(status));
  if (t->inspect(t->user, slot, card, &status) != 0) return;
  fixed_text_end(status.message);
  status.usable = status.usable != 0;
  // Host numbers are forced into range: capacity 15 with used 20 is stored as 15 of 15, and a
  // capacity of -1 as 0 of 0.
  status.capacity = std::max(status.capacity, 0);
  status.used = status.capacity > 0 ? std::clamp(status.used, 0, status.capacity) : 0;
  model->host_card_status[slot] = status;
  model->host_card_inspected[slot] = 1;
}

void lm_set_cards_locked(LauncherModel* model, bool locked) {
  // The release store pairs with the acquire load in lm_cards_locked, so a thread that sees the
  // new value also sees what was written before it.
  if (model) std::atomic_ref<uint8_t>(model->cards_locked).store(locked ? 1 : 0, std::memory_order_release);
}

bool lm_cards_locked(const LauncherModel* model) {
  if (!model) return false;
  // The const_cast is there because atomic_ref is made over a non-const byte; the load changes
  // nothing.
  return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(model->cards_locked)).load(std::memory_order_acquire) != 0;
}
