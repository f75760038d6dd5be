// The host's memory-card service as the launcher talks to it: the records
// that cross the table (OstrelLauncherCCardService, host_tables.h), and one
// session that holds the service instance with its two card drafts
// (Memory Card 1 and 2) and the launcher's copy of each.
//
// The service owns its snapshots and may reuse them on its next call, so a
// session copies everything it shows, clamped to what a card can hold: 15
// saves of at most 15 blocks, 3 icon frames, 0..15 free blocks, a 15-bit
// block mask; null texts read as empty. A refused call answers false with
// the service's explanation, ended inside its 1,024-byte buffer at a
// character boundary. All calls run on the launcher's main thread.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "launcher/model/host_tables.h"

constexpr uint32_t kCardServiceVersion = 1;
constexpr int32_t kCardMessageSize = 1024;
constexpr int32_t kCardBlocks = 15;
constexpr int32_t kCardIconFrames = 3;
constexpr int32_t kCardIconPixels = 16 * 16;
// A stamp asking for the card's current one, as its last snapshot gave it.
constexpr uint64_t kCardStampCurrent = ~uint64_t(0);

enum OstrelCardOp : uint32_t {
  kCardOpOpen = 0,
  kCardOpDiscard = 1,
  kCardOpCopy = 2,  // card: the source, index: the target card, value: the save
  kCardOpDelete = 3,
  kCardOpImportSave = 4,  // a single ".mcs" save into the draft
  kCardOpExportSave = 5,
  kCardOpSave = 6,
  kCardOpSaveAs = 7,
  kCardOpSetPrimaryBackup = 8,
  kCardOpSetSecondaryBackup = 9,
};

struct OstrelCardCommand {
  uint32_t op;  // an OstrelCardOp
  int32_t card;
  int32_t index;
  uint32_t flag;  // 1 for what the player confirmed in a dialog
  uint64_t value;
  uint64_t stamp;  // the draft's stamp the request was made against
  const char* path;  // UTF-8, empty when the operation takes none
};
static_assert(sizeof(OstrelCardCommand) == 40);

struct OstrelCardSave {
  const char* file_name;  // in the card's directory
  const char* title;      // UTF-8
  const char* region;
  const char* game_id;
  const char* raw_title;  // Shift-JIS as stored
  uint64_t size;          // bytes
  uint32_t blocks;
  uint32_t icon_frames;
  // 16 x 16 pixels a frame, red in the low byte, alpha in the high one.
  uint32_t icons[kCardIconFrames][kCardIconPixels];
};
static_assert(sizeof(OstrelCardSave) == 3128);

struct OstrelCardSnapshot {
  const char* path;
  const char* problem;  // non-empty: the card cannot be shown
  const char* note;
  int32_t loaded;
  int32_t valid;     // formatted and readable
  int32_t intact;    // directory and block chains consistent: edits allowed
  int32_t writable;  // the file may be written in place
  int32_t dirty;
  int32_t free_blocks;
  uint16_t used_mask;  // bit i: block i + 1
  uint64_t stamp;
  uint64_t save_count;
  const OstrelCardSave* saves;
};
static_assert(sizeof(OstrelCardSnapshot) == 80);

// One card draft as the service last reported it.
namespace cardview {

using Icon = std::array<uint32_t, kCardIconPixels>;

struct Save {
  std::string file_name, title, region, game_id, raw_title;
  uint64_t size = 0;
  uint32_t blocks = 0;
  std::vector<Icon> icons;
};

struct Card {
  std::vector<Save> saves;
  std::vector<std::string> notes;
  std::vector<std::string> messages;
  std::array<bool, kCardBlocks> used{};
  int32_t free_blocks = 0;
  bool valid = false;
  bool intact = false;
};

struct View {
  std::string path;
  bool read_only = false;
  Card card;
  std::string problem;
  int32_t selected = -1;
  uint64_t stamp = 0;
  bool loaded = false;
  bool dirty = false;
  bool writable = false;
};

// The payload of a save dragged or copied between the panes.
struct Drag {
  int32_t card;
  uint64_t index;
  uint64_t stamp;
};
static_assert(sizeof(Drag) == 24);

}  // namespace cardview

struct CardSession {
  const OstrelLauncherCCardService* api = nullptr;
  void* service = nullptr;  // the instance handle; null when none lives
  cardview::View cards[2];
};

// Whether the host's table can be used: version 1 with every operation.
bool card_service_offered(const OstrelLauncherCCardService* api);

// Ends any earlier instance and creates one on `api`; false (and no
// instance) when the table is not offered or create gives no handle.
bool card_session_start(CardSession* session, const OstrelLauncherCCardService* api);
// Destroys the instance, forgets the table and empties both views.
void card_session_shutdown(CardSession* session);
bool card_session_active(const CardSession* session);

// Sends one command for card 0 or 1; kCardStampCurrent stands for the
// card's stamp. On success both views are read again (a card without a
// snapshot keeps its view); on failure `message` gets the reason.
bool card_session_command(CardSession* session, uint32_t op, int32_t card, uint64_t value, int32_t index,
                          const char* path, uint32_t flag, uint64_t stamp, std::string* message);
// Opens a card file into the card's draft and clears its selection. When it
// fails and the draft was not loaded, the view keeps the reason as its
// problem and the path that was tried.
bool card_session_load(CardSession* session, int32_t card, const char* path, std::string* message);
// The folder of backup location 0 (primary) or 1 (secondary); empty when
// none is set or no instance lives.
std::string card_session_backup_folder(const CardSession* session, int32_t index);

// The view of a snapshot, copied and clamped; the selection survives while
// it still names a save.
void card_view_read(cardview::View* view, const OstrelCardSnapshot* snapshot);
