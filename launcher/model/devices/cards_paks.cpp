/*
 * Keeps the launcher model's card slots, tabs, input switches and Transfer Pak ports. A path
 * setter checks the length, asks the host's callbacks, stores the path in the model's settings and
 * then refreshes the cached inspection. The two launch gates only read those settings and caches,
 * so an inspection or refresh has to run before their answers mean much. Profiles with host slots
 * go through launcher_model_select_card_path, the others through the card-file functions. The pak
 * options and the formatter are plain statics shared by every model; the cards-locked flag alone
 * is accessed atomically.
 */
#include "launcher/model/devices/cards_paks.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/fixed_text.h"
#include "platform/file_access.h"
#include "platform/fs.h"

namespace {

// Counts the NUL, so the longest accepted path has 511 bytes. launcher_model_select_card_path
// copies a whole buffer of this size into settings.memcard_path, so that field must not be
// smaller.
constexpr size_t kCardPathSize = 512;
// Bounds the index into the per-port pak arrays and the host's list, even if
// launcher_model_pak_ports answers more.
constexpr int32_t kPakPortMax = 4;
// 37 is 1 + 4 + 32, so bits 0, 2 and 5; 9 is 1 + 8, so bits 0 and 3.
constexpr uint16_t kSampleBlocks[2] = {37, 9};  // blocks 1, 3, 6 and 1, 4

// Only the pointer is kept: the host's array must stay valid until
// ostrel_launcher_set_n64_pak_options replaces it. While it is set, the kind is read from it and
// not from settings.pak_kind.
struct PakOptions {
  int32_t* choices = nullptr;  // the host's, one kind per port
  int32_t count = 1;
};
PakOptions s_pak_options;

// Answers 0 for success; lm_memcard_formatter_install keeps it from ever being null.
int (*s_format_card)(const char* path) = ostrelui_memcard_format_file;

bool is_psx(const LauncherModel* m) { return m->profile && strcmp(m->profile->id, "psx") == 0; }

// Null passes, because the setters take it as "no file".
bool fits_card_path(const char* path) { return !path || strlen(path) < kCardPathSize; }

// Entry i becomes bit i: entries 0, 2 and 5 set give 1 + 4 + 32 = 37. With 15 entries bit 15 stays
// clear.
uint16_t block_mask(const uint8_t used[15]) {
  uint16_t mask = 0;
  for (int i = 0; i < 15; ++i)
    if (used[i]) mask |= uint16_t(1u << i);
  return mask;
}

// The port test that comes before per-port indexing in the public pak functions. The model must
// not be null here; callers test it first.
bool pak_port(const LauncherModel* m, int32_t port) {
  return port >= 0 && port < kPakPortMax && port < launcher_model_pak_ports(m);
}

// Whether the port holds a Transfer Pak: the host's list says so, else the
// setting, where "not chosen" with a cartridge counts as one.
bool uses_tpak(const LauncherModel* m, int32_t port) {
  if (s_pak_options.choices) return s_pak_options.choices[port] == 1;
  // Three states: positive is on, 0 is not chosen, negative is off. A port at -1 stays without a
  // pak even when a cartridge path is stored.
  const int32_t kind = m->settings.pak_kind[port];
  return kind > 0 || (kind == 0 && m->settings.pak_rom_path[port][0]);
}

void set_pak_message(LauncherModel* m, int32_t port, const char* text) { fixed_text_copy(m->pak_message[port], text); }

// The host's check of a cartridge and save; false without inspect_pak or
// when it did not answer. The record is the host's, ended where it writes text.
bool check_pak(const LauncherModel* m, const char* cartridge, const char* save, OstrelLauncherCPakInfo* result) {
  // Zeroed before the early return, so a caller never sees leftovers when there was nothing to
  // ask.
  memset(result, 0, sizeof(*result));
  if (!m->host.inspect_pak || !cartridge || !cartridge[0]) return false;
  // An empty save path is handed over as null, so the host sees one form of "no save".
  const bool answered = m->host.inspect_pak(cartridge, save && save[0] ? save : nullptr, result) != 0;
  fixed_text_end(result->message);
  return answered;
}

bool pak_path_fits(LauncherModel* m, int32_t port, const char* path) {
  if (fits_card_path(path)) return true;
  set_pak_message(m, port, "The file path is too long.");
  return false;
}

void refuse_pak(LauncherModel* m, int32_t port, const OstrelLauncherCPakInfo& result) {
  set_pak_message(m, port, result.message[0] ? result.message : "This file cannot be used here.");
}

// Writes only when the host answered. Callers run forget_pak_check first, or the record of the
// previous files would stay and count for the new ones.
void recheck_pak(LauncherModel* m, int32_t port) {
  OstrelLauncherCPakInfo result;
  if (check_pak(m, m->settings.pak_rom_path[port], m->settings.pak_save_path[port], &result)) {
    m->pak_info[port] = result;
    m->pak_inspected[port] = 1;
  }
}

void forget_pak_check(LauncherModel* m, int32_t port) {
  memset(&m->pak_info[port], 0, sizeof(m->pak_info[port]));
  m->pak_inspected[port] = 0;
}

// The host's service if it can be used, else null. The limit of 2 matters:
// launcher_model_host_card_blocking_slot loops up to slot_count and indexes the model's two-slot
// arrays with no other bound.
const OstrelLauncherCHostCardSlots* card_service(const LauncherModel* m) {
  const OstrelLauncherCHostCardSlots* t = m->host.host_card_slots;
  return t && t->slots && t->assign && t->slot_count >= 1 && t->slot_count <= 2 ? t : nullptr;
}

bool hosts_cards(const LauncherModel* m) { return m->profile && m->profile->card_kind == kLauncherCardHostSlots; }

// A service without a switch has its slots on at all times; with one, only a positive setting is
// on, so 0 and negative are both off.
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
  // The path[0] test also ends the recursion: selecting a card inspects the slot again, and an
  // empty stored path would lead straight back here. With a path stored, that inner inspection
  // takes the ordinary route.
  if (failed == 0 && path[0] && launcher_model_select_card_path(m, slot, path, kLauncherCardAssign)) return true;
  // The selection inspected nothing when it refused: the slot starts over.
  memset(&m->host_card_status[slot], 0, sizeof(m->host_card_status[slot]));
  fixed_text_copy(m->host_card_status[slot].message, message[0] ? message : "The default memory card could not be prepared.");
  // Inspected with usable at 0 is what launcher_model_host_card_blocking_slot looks for, so a
  // default card that could not be prepared blocks the launch.
  m->host_card_inspected[slot] = 1;
  return false;
}

}  // namespace

void lm_inspect_memcard(LauncherModel* model, int32_t slot) {
  if (!model || slot < 0 || slot > 1) return;
  // Everything known about the old card goes first, so each early return below leaves the slot
  // uninspected. This also clears memcard_new, which launcher_model_new_memcard therefore sets
  // afterwards.
  memset(model->memcard_blocks[slot], 0, sizeof(model->memcard_blocks[slot]));
  model->memcard_formatted[slot] = 0;
  model->memcard_inspected[slot] = 0;
  model->memcard_new[slot] = 0;
  const char* path = model->settings.memcard_path[slot];
  if (!path[0] || !model->host.inspect_memcard) return;
  OstrelLauncherCMemcardInfo info;
  memset(&info, 0, sizeof(info));
  if (!model->host.inspect_memcard(path, &info)) return;
  memcpy(model->memcard_blocks[slot], info.block_used, sizeof(info.block_used));
  model->memcard_formatted[slot] = info.formatted != 0;
  model->memcard_inspected[slot] = 1;
}

// Runs in a fixed order: refusals, then import or create, then assign, then the settings. A
// failure at any step leaves the stored path as it was and a text in host_card_message.
bool launcher_model_select_card_path(LauncherModel* model, int32_t slot, const char* path, int32_t mode) {
  if (!model || slot < 0 || slot > 1) return false;
  char* message = model->host_card_message[slot];
  const int32_t capacity = int32_t(sizeof(model->host_card_message[slot]));
  message[0] = 0;
  const OstrelLauncherCHostCardSlots* t = card_service(model);
  // The service may have fewer slots than the model: with a slot_count of 1, slot 1 is refused
  // here.
  if (!hosts_cards(model) || !t || uint32_t(slot) >= t->slot_count) {
    fixed_text_copy(model->host_card_message[slot], "Host memory-card paths are unavailable.");
    return false;
  }
  if (model->host.in_game) {
    fixed_text_copy(model->host_card_message[slot], "Close the game before changing memory cards.");
    return false;
  }
  char chosen[kCardPathSize];
  if (path && strlen(path) >= sizeof(chosen)) {
    fixed_text_copy(model->host_card_message[slot], "The memory-card path is too long.");
    return false;
  }
  fixed_text_copy(chosen, path);
  bool ok = true;
  // Without an import operation, or with an empty path, an import falls through and the path is
  // assigned as given.
  if (mode == kLauncherCardImport && chosen[0] && t->import) {
    char imported[kCardPathSize] = "";
    ok = t->import(t->user, slot, chosen, imported, int32_t(sizeof(imported)), message, capacity) == 0;
    fixed_text_end(imported);
    // An import that reports success but names no file counts as failed.
    ok = ok && imported[0];
    // From here on the imported file is the card, not the one the player picked.
    if (ok) memcpy(chosen, imported, sizeof(chosen));
  } else if (mode == kLauncherCardCreate) {
    if (!t->create || !chosen[0]) {
      fixed_text_copy(model->host_card_message[slot], "Creating memory cards is unavailable.");
      return false;
    }
    ok = t->create(t->user, slot, chosen, message, capacity) == 0;
  }
  // The host writes straight into the model's message buffer, so its end is forced after the
  // calls.
  message[capacity - 1] = 0;
  if (ok) {
    // Reached with an empty path as well, so the service also hears of a slot being emptied.
    ok = t->assign(t->user, slot, chosen, message, capacity) == 0;
    message[capacity - 1] = 0;
  }
  if (!ok) {
    // A text from the host wins; this one only fills in when it gave none.
    if (!message[0]) fixed_text_copy(model->host_card_message[slot], "The host rejected this memory card.");
    return false;
  }
  memcpy(model->settings.memcard_path[slot], chosen, sizeof(chosen));
  // Drops any text the host left while succeeding, since a message here stands for a refusal.
  message[0] = 0;
  // After an emptied path this can put the host's default card into a switched-on slot, through a
  // second, nested selection.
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
  // A default card is stored through launcher_model_select_card_path, which refuses during a game
  // and without a usable service, so both are tested before the host is asked for one.
  if (!model->host.in_game && hosts_cards(model) && usable && t->default_card && !card[0] &&
      slot_switched_on(model, t, slot)) {
    take_default_card(model, t, slot);
    // Nothing is left to do: the selection has inspected the new card, or the failure has set the
    // slot's status.
    return;
  }
  if (!t->inspect || !card[0]) return;
  OstrelLauncherCHostCardStatus status;
  memset(&status, 0, sizeof(status));
  // A failed inspection leaves the slot uninspected, which the launch gate does not treat as
  // unusable.
  if (t->inspect(t->user, slot, card, &status) != 0) return;
  fixed_text_end(status.message);
  status.usable = status.usable != 0;
  status.capacity = std::max(status.capacity, 0);
  // Keeps 0 <= used <= capacity: a host's 20 of 15 becomes 15 of 15, and a capacity of -1 becomes
  // 0 with 0 used.
  status.used = status.capacity > 0 ? std::clamp(status.used, 0, status.capacity) : 0;
  model->host_card_status[slot] = status;
  model->host_card_inspected[slot] = 1;
}

void lm_set_cards_locked(LauncherModel* model, bool locked) {
  // The release store pairs with the acquire load in lm_cards_locked: a thread that reads the new
  // value also sees what was written before it.
  if (model) std::atomic_ref<uint8_t>(model->cards_locked).store(locked ? 1 : 0, std::memory_order_release);
}

bool lm_cards_locked(const LauncherModel* model) {
  if (!model) return false;
  // The const is cast away only to form the atomic_ref; the flag is loaded, never written.
  return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(model->cards_locked)).load(std::memory_order_acquire) != 0;
}

// Memory-card files.

void lm_memcard_formatter_install(int (*format)(const char* path)) {
  s_format_card = format ? format : ostrelui_memcard_format_file;
}

bool launcher_model_set_memcard_path(LauncherModel* model, int32_t slot, const char* path) {
  if (!model) return false;
  // The slot and the length are checked in there, with a message for the player; the card-file
  // route below refuses without one.
  if (hosts_cards(model)) return launcher_model_select_card_path(model, slot, path, kLauncherCardAssign);
  if (slot < 0 || slot > 1 || !fits_card_path(path)) return false;
  fixed_text_copy(model->settings.memcard_path[slot], path);
  // The result does not depend on this: true means the path was taken, not that the card could be
  // read.
  lm_inspect_memcard(model, slot);
  return true;
}

void launcher_model_new_memcard(LauncherModel* model, int32_t slot, const char* path) {
  if (!model) return;
  if (hosts_cards(model)) {
    launcher_model_select_card_path(model, slot, path, kLauncherCardCreate);
    return;
  }
  if (slot < 0 || slot > 1 || !path || !path[0] || !fits_card_path(path)) return;
  // A failed format returns before the slot is touched, so the previous card stays selected.
  if (s_format_card(path) != 0) return;
  // Set after the path, because the inspection inside launcher_model_set_memcard_path clears the
  // flag.
  if (launcher_model_set_memcard_path(model, slot, path)) model->memcard_new[slot] = 1;
}

// Takes the first source that applies: the host's inspection, then 0 for a new card or a host that
// can inspect but gave no result, then the profile's own reader, then the sample masks.
uint16_t launcher_model_memcard_blocks_used(const LauncherModel* model, int32_t slot) {
  if (!model || slot < 0 || slot > 1) return 0;
  if (model->memcard_inspected[slot]) return block_mask(model->memcard_blocks[slot]);
  if (model->memcard_new[slot] || model->host.inspect_memcard) return 0;
  uint8_t used[15] = {};
  if (model->profile && model->profile->memcard_blocks &&
      model->profile->memcard_blocks(model->settings.memcard_path[slot], used))
    return block_mask(used);
  return kSampleBlocks[slot];
}

int32_t launcher_model_memcard_slot_count(const LauncherModel* model, int32_t n) {
  if (!model) return n;
  const int32_t limit = model->host.memcard_slots;
  // The host's limit only lowers the count: a limit of 1 turns 2 into 1, while 0 or a limit of 5
  // leaves 2.
  return limit > 0 && limit < n ? limit : n;
}

void launcher_model_toggle_memcard(LauncherModel* model, int32_t slot) {
  if (!model || slot < 0 || slot > 1) return;
  model->settings.memcard_enabled[slot] = model->settings.memcard_enabled[slot] > 0 ? 0 : 1;
}

bool launcher_model_slot1_card_usable(const LauncherModel* model) {
  if (!model) return false;
  // A host-slot profile without a usable service gets null here and is judged by the card-file
  // rule at the end.
  const OstrelLauncherCHostCardSlots* t = hosts_cards(model) ? card_service(model) : nullptr;
  if (t) {
    if (!slot_switched_on(model, t, 0)) return false;
    if (!model->settings.memcard_path[0][0] && !t->default_card) return false;
    // A card not yet inspected gets the benefit of the doubt; only an inspection that found it
    // unusable answers false.
    return !model->host_card_inspected[0] || model->host_card_status[0].usable;
  }
  return model->settings.memcard_enabled[0] > 0 && model->settings.memcard_path[0][0];
}

// Host card slots.

bool launcher_model_import_card_path(LauncherModel* model, int32_t slot, const char* path) {
  return launcher_model_select_card_path(model, slot, path, kLauncherCardImport);
}

int32_t launcher_model_host_card_slot_count(const LauncherModel* model) {
  const OstrelLauncherCHostCardSlots* t = model ? card_service(model) : nullptr;
  return t ? int32_t(t->slot_count) : 0;
}

bool launcher_model_host_card_enabled(const LauncherModel* model, int32_t slot) {
  if (!model || slot < 0 || slot > 1) return false;
  const OstrelLauncherCHostCardSlots* t = card_service(model);
  // Without a usable service there is no switch to turn the slot off, so it counts as on.
  return !t || slot_switched_on(model, t, slot);
}

void launcher_model_toggle_host_card(LauncherModel* model, int32_t slot) {
  if (!model || slot < 0 || slot > 1 || model->host.in_game) return;
  const OstrelLauncherCHostCardSlots* t = card_service(model);
  if (!t || !t->has_switch || uint32_t(slot) >= t->slot_count) return;
  int32_t& enabled = model->settings.memcard_enabled[slot];
  enabled = enabled <= 0 ? 1 : 0;
  // Switching on an empty slot is the moment the host's default card can move in. A slot with a
  // path keeps its last inspection.
  if (enabled && !model->settings.memcard_path[slot][0]) lm_inspect_host_card(model, slot);
}

void launcher_model_refresh_host_cards(LauncherModel* model) {
  if (!model || model->host.in_game) return;
  lm_inspect_host_card(model, 0);
  // With a one-slot service this only clears slot 1, as the inspection stops at slot_count.
  lm_inspect_host_card(model, 1);
}

int32_t launcher_model_host_card_blocking_slot(const LauncherModel* model) {
  if (!model || model->host.in_game) return -1;
  const OstrelLauncherCHostCardSlots* t = card_service(model);
  if (!t) return -1;
  for (int32_t slot = 0; slot < int32_t(t->slot_count); ++slot) {
    // Slots that are switched off, or empty with no default card to expect, cannot hold up a
    // launch whatever their last status says.
    if (t->has_switch && model->settings.memcard_enabled[slot] <= 0) continue;
    if (!model->settings.memcard_path[slot][0] && !t->default_card) continue;
    if (model->host_card_inspected[slot] && !model->host_card_status[slot].usable) return slot;
  }
  return -1;
}

// Players and tabs.

int32_t launcher_model_visible_player_count(const LauncherModel* model) {
  if (!model) return 1;
  int32_t players = model->player_count;
  if (players < 2) players = model->host.psx_mouse_offered && model->settings.source[1] == 3 ? 2 : 1;
  players = std::min(players, 8);
  // Tests the host's player count, not the capped one: a four-player game without the multitap
  // shows 2, with it 4.
  if (is_psx(model) && model->player_count > 2 && !model->settings.multitap) players = std::min(players, 2);
  return players;
}

int32_t launcher_model_player_tabs(const LauncherModel* model) {
  if (!model || model->host.player_tabs_hidden) return 0;
  const uint8_t mask = model->host.controller_port_mask;
  // A port mask outranks the player count: mask 5 has ports 0 and 2, so 2 tabs. A single tab is
  // answered as 0, as there is nothing to switch between.
  const int32_t tabs = mask ? std::popcount(mask) : launcher_model_visible_player_count(model);
  return tabs < 2 ? 0 : tabs;
}

int32_t launcher_model_controller_port(const LauncherModel* model, int32_t n) {
  if (!model || n < 0) return -1;
  const uint8_t mask = model->host.controller_port_mask;
  if (!mask) return n < launcher_model_visible_player_count(model) ? n : -1;
  for (int32_t port = 0, seen = 0; port < 8; ++port) {
    if (!(mask & (1u << port))) continue;
    // Compares before counting. With mask 5 and n = 1, port 0 raises seen to 1 and port 2 then
    // matches; n = 2 runs out and gives -1.
    if (seen++ == n) return port;
  }
  return -1;
}

int32_t launcher_model_player_tab(const LauncherModel* model) {
  const int32_t tabs = launcher_model_player_tabs(model);
  // The stored tab may exceed the tabs shown now, so it is clamped on reading and left unchanged
  // in the model.
  return tabs > 0 ? std::clamp(model->player_tab, 0, tabs - 1) : 0;
}

void launcher_model_set_player_tab(LauncherModel* model, int32_t tab) {
  if (model) model->player_tab = std::clamp(tab, 0, 7);
}

const OstrelLauncherCFixedController* launcher_model_fixed_controller(const LauncherModel* model, int32_t port) {
  const OstrelLauncherCFixedController* fixed = model ? model->host.fixed_controller : nullptr;
  // The host describes one fixed controller at most, and it counts only for its own port and with
  // a name to show.
  return fixed && fixed->port == port && fixed->name && fixed->name[0] ? fixed : nullptr;
}

bool launcher_model_dashboard_tabbed(const LauncherModel* model) {
  return model && model->profile && model->profile->dashboard_tabbed;
}

int32_t launcher_model_card_tabs(const LauncherModel* model) {
  if (!launcher_model_dashboard_tabbed(model)) return 0;
  if (model->profile->card_kind == kLauncherCardFiles) {
    // Any card_slots value other than 1 is taken as two slots. Unlike the player tabs, a single
    // card tab is answered as 1.
    const int32_t slots = model->profile->card_slots == 1 ? 1 : 2;
    const int32_t limit = model->host.memcard_slots;
    return limit > 0 && limit < slots ? limit : slots;
  }
  if (model->profile->card_kind == kLauncherCardHostSlots) return launcher_model_host_card_slot_count(model);
  return 0;
}

int32_t launcher_model_card_tab(const LauncherModel* model) {
  const int32_t tabs = launcher_model_card_tabs(model);
  return tabs > 0 ? std::clamp(model->card_tab, 0, tabs - 1) : 0;
}

void launcher_model_set_card_tab(LauncherModel* model, int32_t tab) {
  if (model) model->card_tab = tab > 0 ? 1 : 0;
}

// Multitap, analog pads on it, and the virtual stylus.

bool launcher_model_multitap_available(const LauncherModel* model) {
  return model && is_psx(model) && model->player_count > 2;
}

bool launcher_model_multitap_enabled(const LauncherModel* model) {
  return launcher_model_multitap_available(model) && model->settings.multitap;
}

void launcher_model_toggle_multitap(LauncherModel* model) {
  if (!launcher_model_multitap_available(model)) return;
  model->settings.multitap = !model->settings.multitap;
  const int32_t visible = launcher_model_visible_player_count(model);
  // Switching the multitap off can hide the player being configured: with four players, index 3
  // becomes 1, the last one still visible.
  if (model->configured_player >= visible) model->configured_player = visible - 1;
}

bool launcher_model_multitap_analog_available(const LauncherModel* model) {
  if (!launcher_model_multitap_available(model)) return false;
  return model->host.port_type_choice || model->host.default_port_type != 2;
}

bool launcher_model_multitap_analog_enabled(const LauncherModel* model) {
  // The stored choice survives while the option is unavailable and takes effect again once it is
  // back.
  return launcher_model_multitap_analog_available(model) && model->settings.multitap_analog;
}

void launcher_model_toggle_multitap_analog(LauncherModel* model) {
  if (launcher_model_multitap_analog_available(model))
    model->settings.multitap_analog = !model->settings.multitap_analog;
}

bool launcher_model_virtual_stylus_available(const LauncherModel* model) {
  return model && model->host.virtual_stylus_offered;
}

bool launcher_model_virtual_stylus_enabled(const LauncherModel* model) {
  return launcher_model_virtual_stylus_available(model) && model->settings.virtual_stylus >= 0;
}

void launcher_model_toggle_virtual_stylus(LauncherModel* model) {
  if (!launcher_model_virtual_stylus_available(model)) return;
  // Zero counts as on, so the first toggle from 0 gives -1, and later ones alternate between 1 and
  // -1.
  model->settings.virtual_stylus = model->settings.virtual_stylus >= 0 ? -1 : 1;
}

// Transfer Paks.

int32_t ostrel_launcher_set_n64_pak_options(int32_t count, int32_t* choices) {
  s_pak_options.choices = choices;
  // The count is at least 1: without a list it is 1 whatever was passed, and a list with a count
  // of 0 also gives 1.
  s_pak_options.count = choices ? std::max(count, 1) : 1;
  return s_pak_options.count;
}

int32_t launcher_model_n64_pak_options() { return s_pak_options.count; }

int32_t launcher_model_n64_pak_kind(const LauncherModel* model, int32_t port) {
  if (!model || !pak_port(model, port)) return 0;
  if (s_pak_options.choices) return s_pak_options.choices[port];
  return uses_tpak(model, port) ? 1 : 0;
}

void launcher_model_set_n64_pak_kind(LauncherModel* model, int32_t port, int32_t kind) {
  // Choosing the kind already shown changes nothing, so a port that is on only because it has a
  // cartridge keeps its "not chosen" 0.
  if (!model || !pak_port(model, port) || kind == launcher_model_n64_pak_kind(model, port)) return;
  if (s_pak_options.choices)
    s_pak_options.choices[port] = kind;
  else
    model->settings.pak_kind[port] = kind ? 1 : -1;
  // Kind 1 is the Transfer Pak, the one kind whose files are looked at.
  if (kind == 1) lm_refresh_tpak_files(model, port);
}

bool launcher_model_tpak_enabled(const LauncherModel* model, int32_t port) {
  return model && pak_port(model, port) && uses_tpak(model, port);
}

void launcher_model_toggle_tpak(LauncherModel* model, int32_t port) {
  if (!model || !pak_port(model, port)) return;
  model->settings.pak_kind[port] = launcher_model_tpak_enabled(model, port) ? -1 : 1;
}

void launcher_model_set_tpak_rom(LauncherModel* model, int32_t port, const char* path) {
  if (!model || !pak_port(model, port) || !pak_path_fits(model, port, path)) return;
  OstrelLauncherCSettings& s = model->settings;
  if (path && path[0]) {
    model->pak_message[port][0] = 0;
    OstrelLauncherCPakInfo result;
    // Asks about the cartridge alone, before anything is stored: the old save may belong to
    // another cartridge, and a refusal must leave the settings alone. A host that gives no answer
    // does not refuse.
    if (check_pak(model, path, nullptr, &result) && result.cartridge_refused) {
      refuse_pak(model, port, result);
      return;
    }
  }
  const char* given = path ? path : "";
  // A save belongs to its cartridge: another cartridge drops it.
  if (model->host.pak_files_offered && s.pak_rom_path[port][0] && strcmp(s.pak_rom_path[port], given) != 0)
    s.pak_save_path[port][0] = 0;
  fixed_text_copy(s.pak_rom_path[port], given);
  // Picking a cartridge also switches the pak on, even after the player had turned it off; an
  // empty path leaves the kind alone.
  if (given[0]) s.pak_kind[port] = 1;
  forget_pak_check(model, port);
  lm_refresh_tpak_files(model, port);
  // Now checks the stored pair, including a save that was kept, so pak_info describes what a
  // launch would use.
  recheck_pak(model, port);
}

void launcher_model_set_tpak_save(LauncherModel* model, int32_t port, const char* path) {
  if (!model || !pak_port(model, port) || !pak_path_fits(model, port, path)) return;
  OstrelLauncherCSettings& s = model->settings;
  model->pak_message[port][0] = 0;
  if (path && path[0]) {
    OstrelLauncherCPakInfo result;
    // Here the pair counts, so a refused cartridge turns the save away too. Without a cartridge
    // there is nothing to check it against and the path is stored unchecked.
    if (check_pak(model, s.pak_rom_path[port], path, &result) && (result.cartridge_refused || result.save_refused)) {
      refuse_pak(model, port, result);
      return;
    }
  }
  fixed_text_copy(s.pak_save_path[port], path);
  forget_pak_check(model, port);
  lm_refresh_tpak_files(model, port);
  recheck_pak(model, port);
}

void launcher_model_clear_tpak(LauncherModel* model, int32_t port) {
  if (!model || !pak_port(model, port)) return;
  model->pak_message[port][0] = 0;
  model->settings.pak_rom_path[port][0] = 0;
  model->settings.pak_save_path[port][0] = 0;
  // Back to "not chosen" rather than off, so a cartridge path stored later counts as a pak again.
  model->settings.pak_kind[port] = 0;
  forget_pak_check(model, port);
  lm_refresh_tpak_files(model, port);
}

void launcher_model_refresh_tpak_files(LauncherModel* model) {
  if (!model || !model->host.pak_files_offered || model->host.in_game) return;
  const int32_t ports = std::min(launcher_model_pak_ports(model), kPakPortMax);
  for (int32_t port = 0; port < ports; ++port)
    if (uses_tpak(model, port)) lm_refresh_tpak_files(model, port);
}

void lm_refresh_tpak_files(LauncherModel* model, int32_t port) {
  // Without pak files offered the presence flags keep their old values; lm_refresh_pak clears them
  // itself for that reason.
  if (!model || port < 0 || port >= kPakPortMax || !model->host.pak_files_offered) return;
  model->pak_cartridge_present[port] = launcher_model_tpak_file_readable(model->settings.pak_rom_path[port]);
  model->pak_save_present[port] = launcher_model_tpak_file_readable(model->settings.pak_save_path[port]);
}

bool launcher_model_tpak_file_readable(const char* path) {
  if (!path || !path[0] || !platform_path_is_utf8(path)) return false;
  char byte;
  return platform_file_read_head(path, &byte, 1) == 1;
}

int32_t launcher_model_tpak_blocking_port(const LauncherModel* model) {
  if (!model || !model->host.pak_files_offered || model->host.in_game) return -1;
  const int32_t ports = std::min(launcher_model_pak_ports(model), kPakPortMax);
  for (int32_t port = 0; port < ports; ++port) {
    // With a cartridge library, a port that has no cartridge does not block, even if its pak is
    // switched on.
    if (model->host.cartridge_library && !model->settings.pak_rom_path[port][0]) continue;
    if (!uses_tpak(model, port)) continue;
    const OstrelLauncherCPakInfo& check = model->pak_info[port];
    // Both files must be readable, so a missing save blocks like a missing cartridge. A refusal
    // counts only if the host really answered.
    if (!model->pak_cartridge_present[port] || !model->pak_save_present[port] ||
        (model->pak_inspected[port] && (check.cartridge_refused || check.save_refused)))
      return port;
  }
  return -1;
}

void lm_refresh_pak(LauncherModel* model, int32_t port) {
  if (!model || port < 0 || port >= kPakPortMax) return;
  forget_pak_check(model, port);
  // Cleared here because the file check below returns without writing when the host offers no pak
  // files.
  model->pak_cartridge_present[port] = 0;
  model->pak_save_present[port] = 0;
  lm_refresh_tpak_files(model, port);
  recheck_pak(model, port);
}

// UTF-8 file helpers.

char* lm_native_save_path_wide(const char* path) {
  if (!path || !platform_path_is_utf8(path)) {
    errno = EINVAL;
    return nullptr;
  }
  // The caller owns the copy and releases it with free.
  char* copy = strdup(path);
  if (!copy) errno = ENOMEM;
  return copy;
}

FILE* lm_fopen_utf8(const char* path, const char* mode) {
  char* native = lm_native_save_path_wide(path);
  if (!native) return nullptr;
  FILE* file = nullptr;
  // A bad mode does not return at once but falls through to the shared free, so the path copy is
  // released either way.
  if (!mode || strlen(mode) > 3) {
    errno = EINVAL;
  } else {
    file = platform_file_open_stream(native, mode);
  }
  free(native);
  return file;
}
