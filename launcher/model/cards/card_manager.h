// The Memory Card Manager without its drawing: the two card drafts in the
// host's card service, every request the panes and dialogs make, the
// unsaved-changes guard, the pending file dialog and the status notice.
// A page draws from this state and answers through these calls.
//
// Nothing reaches the disk without the save confirmation or an answer of the
// unsaved-changes guard. Every refused card command leaves the service's
// reason in `notice` and the drafts as the service reports them. File
// dialogs never run inside a call: a request waits in `picker` until the
// page takes it after the frame, runs the dialog and hands back the answer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "launcher/model/cards/card_service.h"

// What the unsaved-changes guard does once the card it asks about is clean.
enum CardManagerNext : int32_t {
  kCardNextNone = 0,
  kCardNextOpen = 1,    // open another card file into the card
  kCardNextReload = 2,  // read the card again
  kCardNextCloseManager = 3,
  kCardNextCloseLauncher = 4,
};

// The card file dialogs, with their titles.
enum CardPickKind : int32_t {
  kCardPickOpen = 0,    // "Open Card"
  kCardPickSaveAs = 1,  // "Save Card As"
  kCardPickExport = 2,  // "Export PS1 save"
  kCardPickImport = 3,  // "Import PS1 save"
};

struct CardPicker {
  bool pending = false;
  int32_t kind = kCardPickOpen;
  std::string initial;  // path or folder the dialog starts at
  std::function<void(const std::string& path)> then;
};

struct CardGuard {
  int32_t next = kCardNextNone;
  int32_t card = -1;  // the card it asks about; -1 while it asks nothing
  std::string path;   // for kCardNextOpen and kCardNextReload
  std::function<void()> then;
  bool dialog_open = false;  // kept for the page
};

struct CardSavePrompt {
  bool active = false;
  int32_t card = 0;
  uint64_t stamp = 0;  // the draft's when it was asked
  std::string path;    // empty: the card's own file
  bool shown = false;  // kept for the page: its dialog was opened
};

struct CardDeletePrompt {
  bool active = false;
  int32_t card = -1;
  uint64_t index = 0;
  uint64_t stamp = 0;
  std::string title, file_name;
  bool shown = false;  // kept for the page
};

struct CardManager {
  CardSession session;
  bool open = false;
  bool details = false;
  int32_t details_slot = 0;
  bool exit_ready = false;  // the guard let a launcher close go ahead
  std::string notice;
  CardPicker picker;
  CardGuard guard;
  CardSavePrompt save_prompt;
  CardDeletePrompt delete_prompt;
  bool window_placed = false;  // kept for the page: sized for this opening
};

// Pane rules.
bool card_manager_can_edit(const cardview::View& view);  // loaded and intact
bool card_manager_can_save(const cardview::View& view);  // also dirty and writable
bool card_manager_has_selection(const cardview::View& view);

// The save panel's button: ends any earlier instance, starts one on `api`
// and opens card 0 and 1 from the slots' paths; false (closed, with
// "Cannot create card service") when no instance could be made.
bool card_manager_open(CardManager* manager, const OstrelLauncherCCardService* api, const char* card1_path,
                       const char* card2_path);
void card_manager_shutdown(CardManager* manager);

// One command; false with the reason in the notice.
bool card_manager_command(CardManager* manager, uint32_t op, int32_t card, uint64_t value, int32_t index,
                          const char* path, uint32_t flag, uint64_t stamp);
// Opens a card file into the draft; a failure is the notice, and the pane's
// problem while the card had no draft.
bool card_manager_load(CardManager* manager, int32_t card, const char* path);

// The guard: asks first when the card has unsaved changes, else goes on.
void card_manager_request_replace(CardManager* manager, int32_t card, int32_t next, const std::string& path,
                                  std::function<void()> then);
void card_manager_continue_guard(CardManager* manager);
// Whether the "Unsaved card changes" dialog is due.
bool card_manager_guard_asks(const CardManager* manager);
// The dialog's answers.
void card_manager_keep_editing(CardManager* manager);
void card_manager_discard_and_continue(CardManager* manager);
void card_manager_save_and_continue(CardManager* manager);
void card_manager_save_as_and_continue(CardManager* manager);
// The window's close box.
void card_manager_request_close(CardManager* manager);
// The launcher is asked to close: true when a draft has unsaved changes, so
// the close is withheld and the guard asks (the window opens for it).
bool card_manager_hold_launcher_close(CardManager* manager);
// True once after the guard let a held launcher close go ahead.
bool card_manager_take_exit_ready(CardManager* manager);

// Requests of the panes.
void card_manager_request_open(CardManager* manager, int32_t card, std::function<void()> then);
void card_manager_refresh(CardManager* manager, int32_t card);
void card_manager_request_save(CardManager* manager, int32_t card, bool save_as);
bool card_manager_save_now(CardManager* manager, int32_t card, const std::string& path);
void card_manager_request_import(CardManager* manager, int32_t card);
void card_manager_request_export(CardManager* manager, int32_t card);
void card_manager_request_delete(CardManager* manager, int32_t card);
void card_manager_copy_entry(CardManager* manager, const cardview::Drag& drag, int32_t target);
void card_manager_copy_selected(CardManager* manager, int32_t card);
// A drop on a pane: only a whole payload of a save counts.
void card_manager_drop(CardManager* manager, const void* payload, size_t size, int32_t target);
void card_manager_set_backup_folder(CardManager* manager, int32_t index, const std::string& folder);

// The two confirmations: each goes ahead only while the draft's stamp is
// the one the player saw, and ends either way.
void card_manager_confirm_save(CardManager* manager);
void card_manager_confirm_delete(CardManager* manager);
void card_manager_cancel_prompts(CardManager* manager);

// File dialogs: one at a time; a second is refused with a notice.
bool card_manager_pick(CardManager* manager, int32_t kind, const std::string& initial,
                       std::function<void(const std::string&)> then);
// Takes the waiting request out (false when none waits).
bool card_manager_take_pick(CardManager* manager, CardPicker* out);
// The dialog's answer: an error becomes the notice, a chosen path goes to
// the continuation, a cancel does nothing.
void card_manager_finish_pick(CardManager* manager, CardPicker* request, const std::string& path,
                              const std::string& error);

// Shortens `text` to `width` as `measure` counts it: whole UTF-8 characters
// come off the end until the rest with "..." fits.
std::string card_text_fit(const std::string& text, float width, const std::function<float(const std::string&)>& measure);
// The icon frame shown at `seconds`: two frames alternate every 0.32 s,
// others step every 0.22 s.
int32_t card_icon_frame(size_t frames, double seconds);
