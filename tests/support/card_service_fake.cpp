/*
 * Carries out card commands on per-instance drafts and copies results to and from s_disk, the
 * table that stands for the disk. A command passes the refusal, card and stamp checks in command()
 * before run() acts on it. Edits stay in the draft until Save or Save As writes it back, while an
 * export goes to the table at once. snapshot() rebuilds the caller's view of a draft, including
 * the stamp that the next command must carry. The test-side functions at the end work on s_disk
 * directly and do not touch open drafts.
 */
#include "support/card_service_fake.h"

#include <cstdio>
#include <map>
#include <memory>

namespace card_fake {
namespace {

// The working copy of one card. The snapshot points into path, file and records, so those must
// outlive every use of it.
struct Draft {
  bool loaded = false;
  std::string path;
  CardFile file;
  bool dirty = false;
  // Zero until the first open, so the command that opens a fresh draft must carry stamp 0.
  uint64_t stamp = 0;
  // What the last snapshot handed out; kept until the next one.
  OstrelCardSnapshot snapshot{};
  std::vector<OstrelCardSave> records;
};

struct Instance {
  Draft drafts[2];
  // Index 0 is the primary folder and 1 the secondary; an empty string means not chosen.
  std::string backups[2];
};

struct Disk {
  std::map<std::string, CardFile> cards;
  std::map<std::string, Save> singles;
  bool refusing = false;
  std::string refusal;
  int live = 0;
  // One counter serves both cards of every instance, so a stamp taken from one draft cannot match
  // another draft that has been stamped.
  uint64_t last_stamp = 0;
};
Disk s_disk;

uint32_t used_blocks(const CardFile& card) {
  uint32_t used = 0;
  for (const Save& save : card.saves) used += save.blocks;
  return used;
}

// Text longer than the caller's buffer is cut off and still terminated.
void fail(char* message, int32_t size, const std::string& text) { snprintf(message, size_t(size), "%s", text.c_str()); }

std::string card_name(int32_t card) { return "Memory Card " + std::to_string(card + 1); }

// Every edit of a draft's saves must end here, or commands based on the older snapshot would still
// be accepted.
void changed(Draft& draft) {
  draft.dirty = true;
  draft.stamp = ++s_disk.last_stamp;
}

void fill_icons(const Save& save, OstrelCardSave* record) {
  // Each frame adds its number to the second-lowest colour byte so that frames can be told apart:
  // 0xFF2E8AD8 becomes 0xFF2E8BD8 in frame 1.
  for (uint32_t f = 0; f < record->icon_frames; ++f)
    for (int p = 0; p < kCardIconPixels; ++p)
      record->icons[f][p] = p % 16 == 0 ? 0 : save.colour + (f << 8);  // a clear left column
}

// The result borrows the draft's strings and records, so a caller must finish with it before the
// next snapshot or command on that card. An unopened draft gives null.
const OstrelCardSnapshot* snapshot(void* handle, int32_t card) {
  if (card != 0 && card != 1) return nullptr;
  Draft& d = static_cast<Instance*>(handle)->drafts[card];
  if (!d.loaded) return nullptr;
  d.records.assign(d.file.saves.size(), OstrelCardSave{});
  for (size_t i = 0; i < d.file.saves.size(); ++i) {
    const Save& save = d.file.saves[i];
    OstrelCardSave& r = d.records[i];
    // The values follow the field order of OstrelCardSave. A block counts as 8192 bytes, so a save
    // of 3 blocks reports 24576.
    r = {save.file_name.c_str(), save.title.c_str(), save.region.c_str(), save.game_id.c_str(),
         save.raw_title.c_str(), uint64_t(save.blocks) * 8192, save.blocks, save.icon_frames, {}};
    fill_icons(save, &r);
  }
  const uint32_t used = used_blocks(d.file);
  d.snapshot = OstrelCardSnapshot{};
  d.snapshot.path = d.path.c_str();
  d.snapshot.problem = "";
  d.snapshot.note = d.file.intact ? nullptr : "Directory chains are broken; the card is read-only here.";
  d.snapshot.loaded = 1;
  d.snapshot.valid = d.file.valid;
  d.snapshot.intact = d.file.intact;
  d.snapshot.writable = d.file.writable;
  d.snapshot.dirty = d.dirty;
  d.snapshot.free_blocks = int32_t(kCardBlocks - used);
  // Shows the used blocks as if packed from the lowest bit: 4 used blocks give (1 << 4) - 1 =
  // 0x000F, wherever the saves would really lie.
  d.snapshot.used_mask = uint16_t((1u << used) - 1);
  d.snapshot.stamp = d.stamp;
  d.snapshot.save_count = d.records.size();
  d.snapshot.saves = d.records.data();
  return &d.snapshot;
}

// The checks shared by Save and Save As. The writable flag is left to Save, because Save As is the
// way to keep changes to a read-only card file.
bool writes_allowed(const Instance& in, const Draft& d, int32_t card, char* message, int32_t size) {
  if (!d.loaded || !d.file.intact) {
    fail(message, size, card_name(card) + " cannot be written.");
    return false;
  }
  if (in.backups[0].empty() || in.backups[1].empty()) {
    fail(message, size, "Choose both backup folders before saving.");
    return false;
  }
  return true;
}

// A save that fills the card exactly still fits.
bool has_room(const CardFile& card, const Save& save, int32_t target, char* message, int32_t size) {
  if (used_blocks(card) + save.blocks <= uint32_t(kCardBlocks)) return true;
  fail(message, size, "Not enough free blocks on " + card_name(target) + ".");
  return false;
}

// Relies on command() having checked that c.card is 0 or 1. Each failing case writes its message
// and returns before changing anything.
bool run(Instance& in, const OstrelCardCommand& c, char* message, int32_t size) {
  Draft& d = in.drafts[c.card];
  const std::string path = c.path ? c.path : "";
  // A card with broken chains can still be viewed and exported from, but not edited.
  const bool editable = d.loaded && d.file.intact;
  switch (c.op) {
    case kCardOpOpen: {
      auto found = s_disk.cards.find(path);
      if (found == s_disk.cards.end()) {
        fail(message, size, path.empty() ? "No card file was chosen." : "Cannot open " + path + ".");
        return false;
      }
      // Opening replaces the draft even when it has unsaved changes; a failed open above leaves it
      // as it was.
      d.loaded = true;
      d.path = path;
      d.file = found->second;
      d.dirty = false;
      d.stamp = ++s_disk.last_stamp;
      return true;
    }
    case kCardOpDiscard: {
      auto found = s_disk.cards.find(d.path);
      if (!d.loaded || found == s_disk.cards.end()) {
        fail(message, size, card_name(c.card) + " has no draft.");
        return false;
      }
      // Goes back to what the table holds now, which may differ from what was opened if the entry
      // has been replaced since.
      d.file = found->second;
      d.dirty = false;
      d.stamp = ++s_disk.last_stamp;
      return true;
    }
    case kCardOpCopy: {
      if (c.index != 0 && c.index != 1) {
        fail(message, size, "No such target card.");
        return false;
      }
      Draft& target = in.drafts[c.index];
      if (!editable || c.value >= d.file.saves.size()) {
        fail(message, size, "That save is no longer on " + card_name(c.card) + ".");
        return false;
      }
      if (!target.loaded || !target.file.intact) {
        fail(message, size, card_name(c.index) + " has no card to copy to.");
        return false;
      }
      // Source and target may be the same card, which then gets a second copy of the save.
      // Otherwise only the target gets a new stamp.
      const Save save = d.file.saves[c.value];
      if (!has_room(target.file, save, c.index, message, size)) return false;
      target.file.saves.push_back(save);
      changed(target);
      return true;
    }
    case kCardOpDelete:
      if (!editable || c.value >= d.file.saves.size()) {
        fail(message, size, "That save is no longer on " + card_name(c.card) + ".");
        return false;
      }
      // Later saves move down one index, so an index is only good together with the stamp it was
      // read under.
      d.file.saves.erase(d.file.saves.begin() + ptrdiff_t(c.value));
      changed(d);
      return true;
    case kCardOpImportSave: {
      auto found = s_disk.singles.find(path);
      if (!editable || found == s_disk.singles.end()) {
        fail(message, size, "Cannot import " + path + ".");
        return false;
      }
      if (!has_room(d.file, found->second, c.card, message, size)) return false;
      d.file.saves.push_back(found->second);
      changed(d);
      return true;
    }
    case kCardOpExportSave:
      // Exporting needs neither an intact card nor backup folders, and it leaves the draft and its
      // stamp alone. An existing file is never replaced.
      if (!d.loaded || c.value >= d.file.saves.size() || path.empty() || s_disk.singles.count(path)) {
        fail(message, size, "Cannot export to " + path + ".");
        return false;
      }
      s_disk.singles[path] = d.file.saves[c.value];
      return true;
    case kCardOpSave:
      if (!writes_allowed(in, d, c.card, message, size)) return false;
      if (!d.file.writable) {
        fail(message, size, "The card file is read-only.");
        return false;
      }
      s_disk.cards[d.path] = d.file;
      d.dirty = false;
      // The saves are unchanged, but the new stamp still makes callers take a fresh snapshot
      // before their next command on this card.
      d.stamp = ++s_disk.last_stamp;
      return true;
    case kCardOpSaveAs:
      if (!writes_allowed(in, d, c.card, message, size)) return false;
      if (path.empty() || s_disk.cards.count(path)) {
        fail(message, size, "Save As never replaces an existing file.");
        return false;
      }
      // The new file is writable even when the draft came from a read-only one, so a plain Save
      // works from here on.
      d.file.writable = true;
      s_disk.cards[path] = d.file;
      d.path = path;
      d.dirty = false;
      d.stamp = ++s_disk.last_stamp;
      return true;
    case kCardOpSetPrimaryBackup:
    case kCardOpSetSecondaryBackup:
      // The subtraction needs the two operation values to be consecutive, giving 0 for primary and
      // 1 for secondary. An empty path clears the choice.
      in.backups[c.op - kCardOpSetPrimaryBackup] = path;
      return true;
    default:
      fail(message, size, "Unknown card operation.");
      return false;
  }
}

int32_t command(void* handle, const OstrelCardCommand* c, char* message, int32_t size) {
  Instance& in = *static_cast<Instance*>(handle);
  if (s_disk.refusing) {
    fail(message, size, s_disk.refusal);
    return 0;
  }
  // Must come before the stamp check, which uses the card number as an index into drafts.
  if (c->card != 0 && c->card != 1) {
    fail(message, size, "No such card.");
    return 0;
  }
  // Backup folders belong to the instance and not to a draft, so setting one is accepted with any
  // stamp.
  const bool keeps_stamp = c->op == kCardOpSetPrimaryBackup || c->op == kCardOpSetSecondaryBackup;
  if (!keeps_stamp && c->stamp != in.drafts[c->card].stamp) {
    fail(message, size, card_name(c->card) + " changed since this was asked; try again.");
    return 0;
  }
  return run(in, *c, message, size) ? 1 : 0;
}

void* create() {
  ++s_disk.live;
  return new Instance;
}

void destroy(void* handle) {
  --s_disk.live;
  delete static_cast<Instance*>(handle);
}

// The pointer lasts until that folder is set again or the instance is destroyed; index must be 0
// or 1.
const char* backup_folder(void* handle, int32_t index) {
  const std::string& folder = static_cast<Instance*>(handle)->backups[index];
  return folder.empty() ? nullptr : folder.c_str();
}

const OstrelLauncherCCardService kService = {1, create, destroy, snapshot, command, backup_folder};

}  // namespace

const OstrelLauncherCCardService* service() { return &kService; }

// Drafts live in their instances and survive this, but a Discard then fails until their path is
// put back.
void reset() {
  const int live = s_disk.live;
  const uint64_t stamp = s_disk.last_stamp;  // stamps never repeat in a process
  s_disk = Disk{};
  s_disk.live = live;
  s_disk.last_stamp = stamp;
}

void put_card(const std::string& path, CardFile card) { s_disk.cards[path] = std::move(card); }

bool card_at(const std::string& path, CardFile* out) {
  auto found = s_disk.cards.find(path);
  if (found == s_disk.cards.end()) return false;
  if (out) *out = found->second;
  return true;
}

void put_save(const std::string& path, Save save) { s_disk.singles[path] = std::move(save); }

bool save_at(const std::string& path, Save* out) {
  auto found = s_disk.singles.find(path);
  if (found == s_disk.singles.end()) return false;
  if (out) *out = found->second;
  return true;
}

void refuse(const char* message) {
  // An empty message still refuses; only null switches refusal off.
  s_disk.refusing = message != nullptr;
  s_disk.refusal = message ? message : "";
}

int live_instances() { return s_disk.live; }

CardFile sample_card() {
  CardFile card;
  Save rpg;
  rpg.file_name = "BASLUS-00001RPG";
  rpg.title = "QUEST OF THE NORTH  SLOT 1";
  rpg.game_id = "SLUS-00001";
  rpg.raw_title = "\x82\x71\x82\x74\x82\x64\x82\x72\x82\x73";
  rpg.blocks = 3;
  rpg.icon_frames = 3;
  // Blocks stay at the default of 1, so the sample card uses 3 + 1 = 4 blocks.
  Save race;
  race.file_name = "BASLUS-00002RACE";
  race.title = "RALLY LEGENDS";
  race.game_id = "SLUS-00002";
  race.raw_title = "\x82\x71\x82\x60\x82\x6B";
  race.icon_frames = 2;
  race.colour = 0xFF40C060;
  card.saves = {rpg, race};
  return card;
}

}  // namespace card_fake
