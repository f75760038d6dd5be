/*
 * Runs the requests and answers of a two-card editor on top of a card session, without drawing
 * anything. Edits go through card_manager_command, which turns a refusal into the notice. Anything
 * that would lose a dirty draft goes through one shared guard: a request fills it,
 * card_manager_continue_guard carries it out or names the dirty card to ask about, and the answers
 * call card_manager_continue_guard again. File choices are two-step as well: card_manager_pick
 * stores a continuation, the page takes it, and card_manager_finish_pick runs it with the chosen
 * path. These continuations hold the raw manager pointer, so the manager must stay at its address
 * until they have run.
 */
#include "launcher/model/cards/card_manager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

constexpr char kCannotCreate[] = "Cannot create card service";
constexpr char kPickPending[] = "A file selection is already pending";
constexpr char kCopied[] = "Save copied to the other card draft. Use Save Card to write it.";
constexpr char kImported[] = "Save imported into the draft. Use Save Card to write changes.";
constexpr char kExported[] = "MCS exported. No card changed and no backup created.";
constexpr char kRemoved[] = "Save removed from the draft. Use Save Card to write changes.";
constexpr char kSaveStale[] = "Draft changed after confirmation was opened; review and save again.";
constexpr char kDeleteStale[] = "Save selection changed; select it again";
constexpr char kNotASave[] = "Only a save dragged from the other card can be dropped here.";
constexpr char kEllipsis[] = "...";

bool is_card(int32_t card) { return card == 0 || card == 1; }

// Tests the card number but not m, so callers check m first; the null result then covers both
// cases.
cardview::View* view_of(CardManager* m, int32_t card) { return is_card(card) ? &m->session.cards[card] : nullptr; }

// The folder part of a card path, without its last slash; empty for a bare
// file name.
std::string folder_of(const std::string& path) {
  // "cards/a.mcd" gives "cards", "a.mcd" gives an empty string, and "/a.mcd" keeps "/" because an
  // empty result would mean a bare name.
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string join(const std::string& folder, const std::string& name) {
  // The test for a trailing slash keeps the root folder right: "/" and "x.mcs" give "/x.mcs", not
  // "//x.mcs".
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// This also destroys the guard's path and continuation, so whoever still needs them must use or
// move them out first.
void clear_guard(CardManager* m) { m->guard = CardGuard{}; }

// The session is left running here; the next card_manager_open ends it through
// card_manager_shutdown. Assigning exit_ready also clears a leftover true when just the manager
// closes.
void close_manager(CardManager* m, bool launcher_too) {
  m->exit_ready = launcher_too;
  m->open = false;
  m->details = false;
  m->window_placed = false;
  clear_guard(m);
}

// The lower card number wins, so with both drafts dirty card 0 is asked about first; -1 means both
// are clean.
int32_t first_dirty(const CardManager* m) {
  for (int32_t card = 0; card < 2; ++card)
    if (m->session.cards[card].dirty) return card;
  return -1;
}

}  // namespace

bool card_manager_can_edit(const cardview::View& view) { return view.loaded && view.card.intact; }

bool card_manager_can_save(const cardview::View& view) {
  return view.dirty && card_manager_can_edit(view) && view.writable;
}

bool card_manager_has_selection(const cardview::View& view) {
  // An index past the end of the current list counts as no selection, so callers can index saves
  // directly after this check.
  return view.selected >= 0 && size_t(view.selected) < view.card.saves.size();
}

bool card_manager_open(CardManager* m, const OstrelLauncherCCardService* api, const char* card1_path,
                       const char* card2_path) {
  // Refusing while already open keeps a second press from throwing away the drafts being edited.
  if (!m || m->open) return false;
  // The shutdown resets the whole manager, notice included, so it has to come before anything
  // below sets a notice.
  card_manager_shutdown(m);
  if (!card_session_start(&m->session, api)) {
    m->notice = kCannotCreate;
    return false;
  }
  // The load results are not checked: the manager opens even when a card fails. If both fail, the
  // notice of card 1 replaces that of card 0.
  card_manager_load(m, 0, card1_path);
  card_manager_load(m, 1, card2_path);
  m->open = true;
  return true;
}

void card_manager_shutdown(CardManager* m) {
  if (!m) return;
  // The session must be ended before the assignment below overwrites it.
  card_session_shutdown(&m->session);
  *m = CardManager{};
}

bool card_manager_command(CardManager* m, uint32_t op, int32_t card, uint64_t value, int32_t index,
                          const char* path, uint32_t flag, uint64_t stamp) {
  if (!m) return false;
  std::string message;
  // On success the notice is left alone, so callers set their own success text afterwards.
  if (card_session_command(&m->session, op, card, value, index, path, flag, stamp, &message)) return true;
  m->notice = message;
  return false;
}

bool card_manager_load(CardManager* m, int32_t card, const char* path) {
  if (!m) return false;
  std::string message;
  if (card_session_load(&m->session, card, path, &message)) return true;
  m->notice = message;
  return false;
}

void card_manager_request_replace(CardManager* m, int32_t card, int32_t next, const std::string& path,
                                  std::function<void()> then) {
  cardview::View* view = m ? view_of(m, card) : nullptr;
  if (!view) return;
  // The new request replaces whatever the guard held. With a dirty card it just waits here, and
  // card_manager_guard_asks turns true.
  m->guard = CardGuard{next, card, path, std::move(then), false};
  if (!view->dirty) card_manager_continue_guard(m);
}

void card_manager_continue_guard(CardManager* m) {
  if (!m) return;
  CardGuard& g = m->guard;
  switch (g.next) {
    case kCardNextCloseManager:
    case kCardNextCloseLauncher: {
      // Closing needs both cards clean, so each pass looks again. With both dirty, the guard asks
      // about card 0, and once that is settled the next pass finds card 1; the pass after that
      // closes.
      const int32_t dirty = first_dirty(m);
      if (dirty < 0) {
        // g refers to the guard that close_manager clears, so the comparison is made as an
        // argument, before the call.
        close_manager(m, g.next == kCardNextCloseLauncher);
      } else {
        g.card = dirty;
      }
      return;
    }
    case kCardNextOpen:
    case kCardNextReload: {
      // A failed load ends the guard too: its question would be about a card
      // that has nothing to save.
      const bool loaded = card_manager_load(m, g.card, g.path.c_str());
      // The continuation is moved out before the guard is cleared and runs last, so a guard that
      // it sets up itself is not wiped.
      std::function<void()> then = std::move(g.then);
      clear_guard(m);
      if (loaded && then) then();
      return;
    }
    default:
      return;
  }
}

bool card_manager_guard_asks(const CardManager* m) {
  // A close request starts with card -1, so nothing is asked until card_manager_continue_guard has
  // filled in a dirty card.
  return m && m->guard.next != kCardNextNone && is_card(m->guard.card);
}

void card_manager_keep_editing(CardManager* m) {
  if (m) clear_guard(m);
}

void card_manager_discard_and_continue(CardManager* m) {
  if (!card_manager_guard_asks(m)) return;
  const int32_t card = m->guard.card;
  // A refused discard leaves the guard as it was, so the question stays up with the reason in the
  // notice.
  if (!card_manager_command(m, kCardOpDiscard, card, 0, 0, "", 1, kCardStampCurrent)) return;
  // The selected index belonged to the draft that was just discarded.
  m->session.cards[card].selected = -1;
  card_manager_continue_guard(m);
}

void card_manager_save_and_continue(CardManager* m) {
  if (!card_manager_guard_asks(m) || !card_manager_can_save(m->session.cards[m->guard.card])) return;
  if (card_manager_save_now(m, m->guard.card, "")) card_manager_continue_guard(m);
}

void card_manager_save_as_and_continue(CardManager* m) {
  if (!card_manager_guard_asks(m)) return;
  const int32_t card = m->guard.card;
  // The guard stays set while the dialog waits, so a cancelled dialog leaves the question
  // standing. If the guard was cleared meanwhile, the file is still saved and
  // card_manager_continue_guard then does nothing.
  card_manager_pick(m, kCardPickSaveAs, m->session.cards[card].path, [m, card](const std::string& path) {
    if (card_manager_save_now(m, card, path)) card_manager_continue_guard(m);
  });
}

void card_manager_request_close(CardManager* m) {
  if (!m) return;
  m->guard = CardGuard{kCardNextCloseManager, -1, "", nullptr, false};
  card_manager_continue_guard(m);
}

bool card_manager_hold_launcher_close(CardManager* m) {
  if (!m || first_dirty(m) < 0) return false;
  m->guard = CardGuard{kCardNextCloseLauncher, -1, "", nullptr, false};
  // A draft is known to be dirty at this point, so the call below picks the card to ask about and
  // does not close the manager again.
  m->open = true;
  card_manager_continue_guard(m);
  return true;
}

bool card_manager_take_exit_ready(CardManager* m) {
  if (!m || !m->exit_ready) return false;
  m->exit_ready = false;
  return true;
}

void card_manager_request_open(CardManager* m, int32_t card, std::function<void()> then) {
  cardview::View* view = m ? view_of(m, card) : nullptr;
  if (!view) return;
  // Unsaved changes are checked after a file is chosen, so cancelling the dialog sets no guard.
  card_manager_pick(m, kCardPickOpen, view->path, [m, card, then = std::move(then)](const std::string& path) {
    card_manager_request_replace(m, card, kCardNextOpen, path, then);
  });
}

void card_manager_refresh(CardManager* m, int32_t card) {
  if (cardview::View* view = m ? view_of(m, card) : nullptr)
    card_manager_request_replace(m, card, kCardNextReload, view->path, nullptr);
}

void card_manager_request_save(CardManager* m, int32_t card, bool save_as) {
  cardview::View* view = m ? view_of(m, card) : nullptr;
  if (!view) return;
  if (!save_as) {
    m->save_prompt = CardSavePrompt{true, card, view->stamp, "", false};
    return;
  }
  card_manager_pick(m, kCardPickSaveAs, view->path, [m, card](const std::string& path) {
    // The stamp is read when the dialog has answered, not when it was requested, so the
    // confirmation covers the draft as it stands then.
    m->save_prompt = CardSavePrompt{true, card, m->session.cards[card].stamp, path, false};
  });
}

bool card_manager_save_now(CardManager* m, int32_t card, const std::string& path) {
  if (!m || !is_card(card)) return false;
  // An empty path means the card's own file and selects the plain save command.
  const uint32_t op = path.empty() ? kCardOpSave : kCardOpSaveAs;
  if (!card_manager_command(m, op, card, 0, 0, path.c_str(), 1, kCardStampCurrent)) return false;
  m->notice = "Memory Card " + std::to_string(card + 1) + " saved. Backups verified.";
  return true;
}

void card_manager_request_import(CardManager* m, int32_t card) {
  cardview::View* view = m ? view_of(m, card) : nullptr;
  if (!view) return;
  card_manager_pick(m, kCardPickImport, folder_of(view->path), [m, card](const std::string& path) {
    if (card_manager_command(m, kCardOpImportSave, card, 0, 0, path.c_str(), 0, kCardStampCurrent))
      m->notice = kImported;
  });
}

void card_manager_request_export(CardManager* m, int32_t card) {
  cardview::View* view = m ? view_of(m, card) : nullptr;
  if (!view || !card_manager_has_selection(*view)) return;
  // Index and stamp are taken now and travel with the continuation, so the command names the save
  // selected at the request, not one selected while the dialog was open.
  const uint64_t index = uint64_t(view->selected);
  const uint64_t stamp = view->stamp;
  // A card at "/cards/a.mcd" and a save named "X" suggest "/cards/X.mcs".
  const std::string initial = join(folder_of(view->path), view->card.saves[index].file_name + ".mcs");
  card_manager_pick(m, kCardPickExport, initial, [m, card, index, stamp](const std::string& path) {
    if (card_manager_command(m, kCardOpExportSave, card, index, 0, path.c_str(), 0, stamp)) m->notice = kExported;
  });
}

void card_manager_request_delete(CardManager* m, int32_t card) {
  cardview::View* view = m ? view_of(m, card) : nullptr;
  if (!view || !card_manager_has_selection(*view)) return;
  const cardview::Save& save = view->card.saves[size_t(view->selected)];
  // Title and file name are copied, so the prompt's text does not depend on the list staying
  // unchanged.
  m->delete_prompt =
      CardDeletePrompt{true, card, uint64_t(view->selected), view->stamp, save.title, save.file_name, false};
}

void card_manager_copy_entry(CardManager* m, const cardview::Drag& drag, int32_t target) {
  if (!m) return;
  // For a copy, the value argument carries the index of the save and the index argument carries
  // the target card.
  if (card_manager_command(m, kCardOpCopy, drag.card, drag.index, target, "", 0, drag.stamp)) m->notice = kCopied;
}

void card_manager_copy_selected(CardManager* m, int32_t card) {
  cardview::View* view = m ? view_of(m, card) : nullptr;
  if (!view || !card_manager_has_selection(*view)) return;
  const cardview::Drag drag{card, uint64_t(view->selected), view->stamp};
  // view_of has already limited card to 0 or 1, so this gives the opposite one.
  const int32_t other = 1 - card;
  if (m->session.cards[other].loaded) {
    card_manager_copy_entry(m, drag, other);
    return;
  }
  // With no card on the other side, one is opened first. The copy runs after a successful load and
  // still carries the stamp from the time of the request.
  card_manager_request_open(m, other, [m, drag, other] { card_manager_copy_entry(m, drag, other); });
}

void card_manager_drop(CardManager* m, const void* payload, size_t size, int32_t target) {
  cardview::View* view = m ? view_of(m, target) : nullptr;
  if (!view || !card_manager_can_edit(*view)) return;
  // The size must match exactly before the bytes are copied into a Drag; memcpy also avoids
  // relying on the payload's alignment.
  if (!payload || size != sizeof(cardview::Drag)) {
    m->notice = kNotASave;
    return;
  }
  cardview::Drag drag;
  memcpy(&drag, payload, sizeof(drag));
  card_manager_copy_entry(m, drag, target);
}

void card_manager_set_backup_folder(CardManager* m, int32_t index, const std::string& folder) {
  if (!m || (index != 0 && index != 1)) return;
  // The index picks the command here, not a card; the card argument is 0 for both folders.
  const uint32_t op = index == 0 ? kCardOpSetPrimaryBackup : kCardOpSetSecondaryBackup;
  card_manager_command(m, op, 0, 0, 0, folder.c_str(), 0, kCardStampCurrent);
}

void card_manager_confirm_save(CardManager* m) {
  if (!m || !m->save_prompt.active) return;
  const CardSavePrompt prompt = std::move(m->save_prompt);
  // Moving the prompt leaves its active flag true, so it needs this reset. Doing it before the
  // checks ends the prompt on the stale path too.
  m->save_prompt = CardSavePrompt{};
  if (!is_card(prompt.card)) return;
  // If the prompt was opened at stamp 7 and the draft is now at 8, nothing is written and the
  // player has to ask again.
  if (m->session.cards[prompt.card].stamp != prompt.stamp) {
    m->notice = kSaveStale;
    return;
  }
  card_manager_save_now(m, prompt.card, prompt.path);
}

void card_manager_confirm_delete(CardManager* m) {
  if (!m || !m->delete_prompt.active) return;
  const CardDeletePrompt prompt = std::move(m->delete_prompt);
  m->delete_prompt = CardDeletePrompt{};
  if (!is_card(prompt.card)) return;
  // The stored index is meaningful just for the list the player saw; after a change it could point
  // at a different save.
  if (m->session.cards[prompt.card].stamp != prompt.stamp) {
    m->notice = kDeleteStale;
    return;
  }
  if (card_manager_command(m, kCardOpDelete, prompt.card, prompt.index, 0, "", 1, prompt.stamp)) m->notice = kRemoved;
}

void card_manager_cancel_prompts(CardManager* m) {
  if (!m) return;
  m->save_prompt = CardSavePrompt{};
  m->delete_prompt = CardDeletePrompt{};
}

bool card_manager_pick(CardManager* m, int32_t kind, const std::string& initial,
                       std::function<void(const std::string&)> then) {
  if (!m) return false;
  // The waiting request is kept and the new one dropped, along with its continuation.
  if (m->picker.pending) {
    m->notice = kPickPending;
    return false;
  }
  m->picker = CardPicker{true, kind, initial, std::move(then)};
  return true;
}

bool card_manager_take_pick(CardManager* m, CardPicker* out) {
  if (!m || !m->picker.pending || !out) return false;
  *out = std::move(m->picker);
  // The move leaves pending true, so the slot is reset by hand. It is free before the dialog's
  // answer arrives, which lets a continuation request another dialog.
  m->picker = CardPicker{};
  return true;
}

void card_manager_finish_pick(CardManager* m, CardPicker* request, const std::string& path, const std::string& error) {
  if (!m || !request) return;
  if (!error.empty()) {
    m->notice = error;
    return;
  }
  // An empty path without an error is a cancel.
  if (!path.empty() && request->then) request->then(path);
}

std::string card_text_fit(const std::string& text, float width, const std::function<float(const std::string&)>& measure) {
  if (measure(text) <= width) return text;
  size_t end = text.size();
  while (end > 0) {
    // Steps back over UTF-8 continuation bytes (10xxxxxx) to the start of a character. For "aé",
    // bytes 61 C3 A9, end goes from 3 past A9 to 1, and the cut is "a...".
    do {
      --end;
    } while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80);
    std::string cut = text.substr(0, end) + kEllipsis;
    if (measure(cut) <= width) return cut;
  }
  // Reached when even the bare dots are wider than the width; they are returned anyway.
  return kEllipsis;
}

int32_t card_icon_frame(size_t frames, double seconds) {
  // Without frames the fmod below would divide by zero.
  if (frames == 0) return 0;
  const double step = frames == 2 ? 0.32 : 0.22;
  const double ticks = std::floor(std::max(seconds, 0.0) / step);
  // Three frames at 1.0 s: 1.0 / 0.22 is 4.5, so 4 ticks, and 4 mod 3 shows frame 1. Negative
  // times count as 0 and show frame 0.
  return int32_t(std::fmod(ticks, double(frames)));
}
