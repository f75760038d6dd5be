// Tables of host operations for whole areas of the launcher, each held by
// pointer in OstrelLauncherCHost. Every table opens with the user value that
// each of its operations takes first. A table counts only when its required
// operations (named per table) are all present; otherwise its area is not
// shown. The exchange rules of launcher_records.h hold: rows are zero-filled
// by the launcher before a host fills them and terminated at the last byte of
// every text after the call, and operations answer non-zero for success,
// except the host card slots, which answer 0 for success.
#pragma once
#include <cstdint>

#include "launcher/model/launcher_records.h"
#include "launcher/model/netplay/netplay_callbacks.h"

// Several game images, each chosen separately. Required: count, get, set.
struct OstrelLauncherCRomSource {
  char label[128];
  char path[1024];
  char status[256];
  char details[1024];
  int32_t required;
  int32_t primary;  // the game image the launcher identifies
  int32_t state;    // 0 nothing chosen, 1 accepted, 2 refused; above 2 rejects the row
  const char* const* patterns;
  int32_t pattern_count;
  const char* file_description;
};

struct OstrelLauncherCRomSources {
  void* user;
  int32_t (*count)(void* user);  // only 1..8 counts
  int32_t (*get)(void* user, int32_t index, OstrelLauncherCRomSource* row);
  int32_t (*set)(void* user, int32_t index, const char* path);
  const char* (*last_error)(void* user);
};
constexpr int32_t kLauncherRomSourceMax = 8;

// Battery-save imports into a ROM source. Required: get, preview_file,
// import_candidate.
struct OstrelLauncherCSaveCandidate {
  int32_t id;  // 1 or more, unique within the offer
  int32_t selectable;
  char name[128];
  char detail[256];
};

struct OstrelLauncherCSaveImport {
  uint32_t id;     // 0: no offer
  uint32_t state;  // 0 nothing chosen, 1 attention, 2 pick and confirm, 3 imported
  char path[1024];
  char detail[512];
  int32_t candidate_count;
  const OstrelLauncherCSaveCandidate* candidates;
  const char* const* patterns;
  int32_t pattern_count;
  const char* file_description;
};

struct OstrelLauncherCSaveImports {
  void* user;
  int32_t (*get)(void* user, int32_t source, OstrelLauncherCSaveImport* offer);
  int32_t (*preview_file)(void* user, int32_t source, const char* path);
  int32_t (*import_candidate)(void* user, int32_t source, int32_t candidate_id);
  const char* (*last_error)(void* user);
};

// BIOS-like files the console needs besides the game. Required: count, get, set.
struct OstrelLauncherCSystemFile {
  char id[64];  // non-empty and unique
  char label[128];
  char path[1024];
  char message[512];
  char status[256];
  int32_t required;
  int32_t ready;
  char patterns[1024];  // the picker's patterns, separated by ',' or ';'
};

struct OstrelLauncherCSystemFiles {
  void* user;
  int32_t (*count)(void* user);  // 0..16
  int32_t (*get)(void* user, int32_t index, OstrelLauncherCSystemFile* row);
  int32_t (*set)(void* user, const char* id, const char* path);
};
constexpr int32_t kLauncherSystemFileMax = 16;

// Host-side importers of custom content. The Custom Content view needs
// entry_count and entry_get; importing needs import_start and poll; reviewing
// needs review_count, review_get, review_submit and review_cancel. The rows'
// names are the model's; the page reads an entry's tag as its type label,
// active as its warning flag, note and details as its issue; a status's
// message as its title; a review item as a field (id the key, name the
// label, description the hint, summary the default text, value the default
// path, text_a and text_b the path patterns and their filter description);
// a selection as the value row (id the key, summary the text, value the path).
struct OstrelLauncherCCustomContentType {
  char id[96];
  char label[128];
  char description[512];
  char file_patterns[128];  // separated by commas
  char file_description[128];
  int32_t folder;
  int32_t no_file;
};

struct OstrelLauncherCCustomContentEntry {
  char id[96];
  char name[128];
  char tag[96];
  char description[512];
  char location[1024];
  char status[256];
  int32_t active;  // the status is a warning
  char note[128];
  char details[1024];
  int32_t removable;
};

struct OstrelLauncherCCustomContentStatus {
  int32_t state;     // 0 idle, 1 running, 2 done (its image adopted), 3 failed, 4 review; 5 and above are not taken
  int32_t progress;  // -1 unknown, else 0..100
  char message[256];
  char detail[1024];
};

struct OstrelLauncherCCustomContentReviewItem {
  char id[96];
  char name[128];
  char description[512];
  char summary[256];
  int32_t kind;  // 0 text, 1 choice, 2 path
  int32_t option_count;
  char value[1024];
  char text_a[128];
  char text_b[128];
};

struct OstrelLauncherCCustomContentSelection {
  char id[96];
  char summary[256];
  char value[1024];
};

struct OstrelLauncherCCustomContentOption {
  char value[256];
  char label[256];
};

struct OstrelLauncherCCustomContent {
  void* user;
  const char* intro;
  int32_t (*type_count)(void* user);
  int32_t (*type_get)(void* user, int32_t index, OstrelLauncherCCustomContentType* row);
  int32_t (*entry_count)(void* user);
  int32_t (*entry_get)(void* user, int32_t index, OstrelLauncherCCustomContentEntry* row);
  int32_t (*import_start)(void* user, const char* type_id, const char* path, const char* image_path,
                          const char* extra);
  int32_t (*poll)(void* user, OstrelLauncherCCustomContentStatus* status);
  int32_t (*open_folder)(void* user, const char* entry_id);  // "" for the content root
  const char* (*last_error)(void* user);
  int32_t (*review_count)(void* user);
  int32_t (*review_get)(void* user, int32_t index, OstrelLauncherCCustomContentReviewItem* row);
  int32_t (*option_get)(void* user, const OstrelLauncherCCustomContentReviewItem* item, int32_t index,
                        OstrelLauncherCCustomContentOption* row);
  int32_t (*review_submit)(void* user, const OstrelLauncherCCustomContentSelection* answers, int32_t count);
  int32_t (*review_cancel)(void* user);
  int32_t (*remove)(void* user, const OstrelLauncherCCustomContentEntry* entry);
  int32_t (*imported_image)(void* user, char* path, int32_t path_size);
};

// A managed music library. The audio page needs count and get.
struct OstrelLauncherCMusicChoice {
  char id[96];
  char label[128];
};

struct OstrelLauncherCMusicTable {
  void* user;
  int32_t (*count)(void* user);
  int32_t (*get)(void* user, int32_t index, OstrelLauncherCMusicChoice* row);
  const char* (*current)(void* user);        // empty: "Installed pack music"
  void (*select)(void* user, const char* id);  // empty: "Installed pack music"
  const char* note;
  const char* pack_type;
  const char* folder_type;
};

// Memory cards the host manages itself. Counts only with slots and assign
// and a slot count of 1 or 2; its operations answer 0 for success.
struct OstrelLauncherCHostCardSlot {
  const char* label;       // fallback "Card %d"
  const char* empty_text;  // fallback "No card"
  const char* const* patterns;
  int32_t pattern_count;
  const char* file_description;
};

struct OstrelLauncherCHostCardStatus {
  int32_t usable;  // 0 blocks Play
  int32_t capacity;
  int32_t used;
  char message[160];
};

struct OstrelLauncherCHostCardSlots {
  const OstrelLauncherCHostCardSlot* slots;
  uint32_t slot_count;
  void* user;
  int32_t (*assign)(void* user, int32_t slot, const char* path, char* message, int32_t message_size);
  int32_t (*create)(void* user, int32_t slot, const char* path, char* message, int32_t message_size);
  uint32_t has_switch;
  int32_t (*inspect)(void* user, int32_t slot, const char* path, OstrelLauncherCHostCardStatus* status);
  int32_t (*default_card)(void* user, int32_t slot, char* path, int32_t path_size, char* message,
                          int32_t message_size);
  int32_t (*import)(void* user, int32_t slot, const char* source, char* path, int32_t path_size, char* message,
                    int32_t message_size);
};

// The netplay room's cartridge library; the model reads only whether it is
// there and whether it follows the launcher's views.
struct OstrelLauncherCCartridgeLibrary {
  void* user;
  void (*view_hook)(void* user, int32_t view);
  int32_t (*ready)(void* user);  // nonzero: a lobby game may start
  // The room's cartridge panel and the Transfer Pak card. Any slot may be
  // null: without `entry` the library counts as absent there, any other
  // missing slot hides its control.
  int32_t entry_count;
  int32_t (*entry)(void* user, int32_t index, char* name, int32_t name_size, char* path, int32_t path_size,
                   int32_t* verified);                                   // non-zero when filled
  int32_t (*set_cartridge)(void* user, int32_t index, const char* path);  // non-zero: accepted
  int32_t (*current)(void* user);                                        // 0 none, else the 1-based entry
  void (*choose)(void* user, int32_t entry);                             // 0 none, else 1-based
  const char* (*save_text)(void* user);
  void (*set_save)(void* user, const char* path);
  const char* (*status_text)(void* user);
  int32_t (*busy)(void* user);
  const char* note;
  int32_t transfer_pak_mode;
  const char* (*game_and_save_text)(void* user);
};

// The memory-card service of disc-based consoles: carried for the card
// pages, never called by the model.
struct OstrelCardSnapshot;
struct OstrelCardCommand;
struct OstrelLauncherCCardService {
  int32_t version;  // 1
  void* (*create)();
  void (*destroy)(void* handle);
  const OstrelCardSnapshot* (*snapshot)(void* handle, int32_t card);
  int32_t (*command)(void* handle, const OstrelCardCommand* command, char* message, int32_t message_size);
  const char* (*backup_folder)(void* handle, int32_t index);
};
