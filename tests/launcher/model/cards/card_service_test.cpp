/*
 * Drives the card session calls through two test services and compares the views in session_.cards
 * with what the service reported. The in-memory fake holds named card files, so its tests follow a
 * draft from opening through copy, delete and import to save or discard. The scripted table
 * answers from one global record, which lets a test hand the session oversized counts,
 * unterminated text and pointers that are freed later. Both fixtures reset their service before a
 * session starts, because its state outlives a single test.
 */
#include "launcher/model/cards/card_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "support/card_service_fake.h"

namespace {

// The manager's calls through the in-memory service.
class CardSessionFake : public testing::Test {
 protected:
  void SetUp() override {
    card_fake::reset();
    card_fake::put_card("/cards/one.mcd", card_fake::sample_card());
    card_fake::put_card("/cards/two.mcd", card_fake::CardFile{});
    ASSERT_TRUE(card_session_start(&session_, card_fake::service()));
  }
  void TearDown() override {
    card_session_shutdown(&session_);
    // A start without its matching destroy shows up here. One test has already shut the session
    // down by this point, so a second shutdown must do no harm.
    EXPECT_EQ(card_fake::live_instances(), 0);
  }
  // With kCardStampCurrent the session fills in the stamp of the card's last snapshot. For a copy,
  // value picks the save and index the target card; for a delete, value picks the save.
  bool send(uint32_t op, int32_t card, uint64_t value = 0, int32_t index = 0, const char* path = "",
            uint32_t flag = 0, uint64_t stamp = kCardStampCurrent) {
    return card_session_command(&session_, op, card, value, index, path, flag, stamp, &message_);
  }
  bool open_both() {
    return card_session_load(&session_, 0, "/cards/one.mcd", &message_) &&
           card_session_load(&session_, 1, "/cards/two.mcd", &message_);
  }
  const cardview::View& view(int card) const { return session_.cards[card]; }

  CardSession session_;
  std::string message_;
};

TEST_F(CardSessionFake, OpeningACardCopiesItsDraft) {
  ASSERT_TRUE(open_both()) << message_;
  const cardview::View& one = view(0);
  EXPECT_EQ(one.path, "/cards/one.mcd");
  EXPECT_TRUE(one.loaded && one.writable && !one.read_only && !one.dirty);
  EXPECT_TRUE(one.card.valid && one.card.intact);
  // An empty card reports 15 free blocks, so 11 free means 4 used: three for the first save below
  // and one for the second.
  EXPECT_EQ(one.card.free_blocks, 11);
  EXPECT_TRUE(one.card.used[0] && one.card.used[3] && !one.card.used[4]);
  ASSERT_EQ(one.card.saves.size(), 2u);
  const cardview::Save& rpg = one.card.saves[0];
  EXPECT_EQ(rpg.file_name, "BASLUS-00001RPG");
  EXPECT_EQ(rpg.title, "QUEST OF THE NORTH  SLOT 1");
  EXPECT_EQ(rpg.raw_title, "\x82\x71\x82\x74\x82\x64\x82\x72\x82\x73");
  EXPECT_EQ(rpg.blocks, 3u);
  EXPECT_EQ(rpg.size, 3u * 8192);
  ASSERT_EQ(rpg.icons.size(), 3u);
  EXPECT_EQ(rpg.icons[1][1], 0xFF2E8AD8u + 0x100);
  EXPECT_EQ(rpg.icons[1][16], 0u) << "a clear pixel stays clear";
  EXPECT_TRUE(view(1).loaded);
  EXPECT_TRUE(view(1).card.saves.empty());
  EXPECT_EQ(view(1).card.free_blocks, 15);
}

TEST_F(CardSessionFake, AFailedOpenNamesTheCardItTried) {
  EXPECT_FALSE(card_session_load(&session_, 1, "/cards/gone.mcd", &message_));
  EXPECT_EQ(message_, "Cannot open /cards/gone.mcd.");
  EXPECT_EQ(view(1).problem, message_);
  EXPECT_EQ(view(1).path, "/cards/gone.mcd");
  // A load on one card refreshes the views of both, which gives card 1's recorded failure a chance
  // to be wiped.
  ASSERT_TRUE(card_session_load(&session_, 0, "/cards/one.mcd", &message_));
  EXPECT_EQ(view(1).problem, "Cannot open /cards/gone.mcd.") << "a card without a snapshot keeps its view";

  // A loaded draft keeps showing its card when another file fails to open.
  EXPECT_FALSE(card_session_load(&session_, 0, "/cards/gone.mcd", &message_));
  EXPECT_EQ(view(0).path, "/cards/one.mcd");
  EXPECT_TRUE(view(0).problem.empty());
}

TEST_F(CardSessionFake, CopiesChangeOnlyTheDraftUntilSaved) {
  ASSERT_TRUE(open_both());
  const uint64_t before = view(1).stamp;
  // Sends save 1 to card 1 with the stamp of card 0: the stamp belongs to the card the command
  // names, not to the target.
  ASSERT_TRUE(send(kCardOpCopy, 0, 1, 1, "", 0, view(0).stamp)) << message_;
  EXPECT_TRUE(view(1).dirty);
  EXPECT_NE(view(1).stamp, before);
  ASSERT_EQ(view(1).card.saves.size(), 1u);
  EXPECT_EQ(view(1).card.saves[0].title, "RALLY LEGENDS");
  card_fake::CardFile disk;
  ASSERT_TRUE(card_fake::card_at("/cards/two.mcd", &disk));
  EXPECT_TRUE(disk.saves.empty());

  // A save is refused until both folders are set. They are not tied to a card: they are set below
  // through card 0 and serve the save of card 1.
  EXPECT_FALSE(send(kCardOpSave, 1, 0, 0, "", 1));
  EXPECT_EQ(message_, "Choose both backup folders before saving.");
  ASSERT_TRUE(send(kCardOpSetPrimaryBackup, 0, 0, 0, "/backups/a"));
  ASSERT_TRUE(send(kCardOpSetSecondaryBackup, 0, 0, 0, "/backups/b"));
  EXPECT_EQ(card_session_backup_folder(&session_, 0), "/backups/a");
  EXPECT_EQ(card_session_backup_folder(&session_, 1), "/backups/b");
  ASSERT_TRUE(send(kCardOpSave, 1, 0, 0, "", 1)) << message_;
  EXPECT_FALSE(view(1).dirty);
  ASSERT_TRUE(card_fake::card_at("/cards/two.mcd", &disk));
  EXPECT_EQ(disk.saves.size(), 1u);
}

TEST_F(CardSessionFake, RequestsMadeAgainstAnOlderDraftAreRefused) {
  ASSERT_TRUE(open_both());
  // Taken before the delete. The delete carries this stamp and passes, since nothing has changed
  // yet; it moves the draft to a new stamp, so the copy sent with the same value no longer
  // matches.
  const uint64_t asked = view(0).stamp;
  ASSERT_TRUE(send(kCardOpDelete, 0, 0, 0, "", 1, asked));
  EXPECT_EQ(view(0).card.saves.size(), 1u);
  EXPECT_FALSE(send(kCardOpCopy, 0, 0, 1, "", 0, asked)) << "the drag began before the delete";
  EXPECT_EQ(message_, "Memory Card 1 changed since this was asked; try again.");
  EXPECT_TRUE(view(1).card.saves.empty());
  EXPECT_TRUE(send(kCardOpCopy, 0, 0, 1)) << "the current stamp is the last snapshot's";
}

TEST_F(CardSessionFake, ARefusalLeavesTheDraftsAsTheyWere) {
  ASSERT_TRUE(open_both());
  session_.cards[0].selected = 1;
  card_fake::refuse("The service is busy.");
  EXPECT_FALSE(send(kCardOpDelete, 0, 1, 0, "", 1));
  EXPECT_EQ(message_, "The service is busy.");
  EXPECT_EQ(view(0).card.saves.size(), 2u);
  EXPECT_EQ(view(0).selected, 1);
  card_fake::refuse(nullptr);
  ASSERT_TRUE(send(kCardOpDelete, 0, 0, 0, "", 1));
  EXPECT_EQ(view(0).selected, -1) << "index 1 is past the one save left";
}

TEST_F(CardSessionFake, SinglesGoInAndOutOfTheDraft) {
  ASSERT_TRUE(open_both());
  // The fake keeps the exported save under this path, and the import below reads it back. The
  // three-block save then leaves 15 - 3 = 12 blocks free on card 1.
  ASSERT_TRUE(send(kCardOpExportSave, 0, 0, 0, "/saves/rpg.mcs", 0, view(0).stamp)) << message_;
  EXPECT_FALSE(view(0).dirty) << "an export changes no card";
  ASSERT_TRUE(send(kCardOpImportSave, 1, 0, 0, "/saves/rpg.mcs"));
  EXPECT_EQ(view(1).card.saves.at(0).file_name, "BASLUS-00001RPG");
  EXPECT_EQ(view(1).card.free_blocks, 12);
  ASSERT_TRUE(send(kCardOpDiscard, 1, 0, 0, "", 1));
  EXPECT_TRUE(view(1).card.saves.empty());
  EXPECT_FALSE(view(1).dirty);
}

TEST_F(CardSessionFake, AStartEndsTheEarlierInstance) {
  ASSERT_TRUE(open_both());
  // The first instance is still alive here. A start that merely overwrote the session would leave
  // two live instances.
  ASSERT_TRUE(card_session_start(&session_, card_fake::service()));
  EXPECT_EQ(card_fake::live_instances(), 1);
  EXPECT_FALSE(view(0).loaded) << "the views start empty";
  EXPECT_EQ(view(0).selected, -1);
  card_session_shutdown(&session_);
  EXPECT_EQ(card_fake::live_instances(), 0);
  EXPECT_FALSE(send(kCardOpOpen, 0, 0, 0, "/cards/one.mcd"));
  EXPECT_EQ(message_, "No card service");
  EXPECT_EQ(card_session_backup_folder(&session_, 0), "");
}

// A hand-made service that answers whatever a test puts in it.
struct Scripted {
  int32_t result = 1;
  std::string message;  // copied into the buffer; may fill it whole
  OstrelCardSnapshot snapshot{};
  bool has_snapshot = true;
  OstrelCardCommand last{};
  int destroyed = 0;
  const char* backup = nullptr;
  // Freed and made again by every snapshot call, as a service may.
  std::unique_ptr<std::string> path;
};
Scripted s_scripted;

// The address just has to be a handle that is not null. The other callbacks ignore the handle and
// work on the global record.
void* scripted_create() { return &s_scripted; }
void scripted_destroy(void*) { ++s_scripted.destroyed; }
// Ignores the card index and adds one to the stamp on each look, so cards read one after the other
// get consecutive stamps. The numbers show in which order the cards were read.
const OstrelCardSnapshot* scripted_snapshot(void*, int32_t) {
  if (!s_scripted.has_snapshot) return nullptr;
  s_scripted.path = std::make_unique<std::string>("/cards/stamp-" + std::to_string(++s_scripted.snapshot.stamp));
  s_scripted.snapshot.path = s_scripted.path->c_str();
  return &s_scripted.snapshot;
}
int32_t scripted_command(void*, const OstrelCardCommand* c, char* message, int32_t size) {
  s_scripted.last = *c;
  // Copies no terminator and stops at the buffer's size, so a long message leaves no zero byte in
  // it, and an empty one writes nothing. Ending the text is left to the caller.
  memcpy(message, s_scripted.message.data(), std::min<size_t>(s_scripted.message.size(), size_t(size)));
  return s_scripted.result;
}
const char* scripted_backup(void*, int32_t) { return s_scripted.backup; }

const OstrelLauncherCCardService kScripted = {1, scripted_create, scripted_destroy, scripted_snapshot,
                                              scripted_command, scripted_backup};

class CardSessionScripted : public testing::Test {
 protected:
  void SetUp() override {
    s_scripted = Scripted{};
    ASSERT_TRUE(card_session_start(&session_, &kScripted));
  }
  void TearDown() override { card_session_shutdown(&session_); }
  bool send(uint32_t op, uint64_t stamp = kCardStampCurrent) {
    return card_session_command(&session_, op, 0, 0, 0, nullptr, 0, stamp, &message_);
  }
  CardSession session_;
  std::string message_;
};

TEST(CardService, OnlyACompleteFirstVersionIsOffered) {
  OstrelLauncherCCardService table = kScripted;
  EXPECT_TRUE(card_service_offered(&table));
  table.version = 2;
  EXPECT_FALSE(card_service_offered(&table));
  table = kScripted;
  table.backup_folder = nullptr;
  EXPECT_FALSE(card_service_offered(&table));
  EXPECT_FALSE(card_service_offered(nullptr));
  CardSession session;
  EXPECT_FALSE(card_session_start(&session, &table));
  EXPECT_FALSE(card_session_active(&session));

  table = kScripted;
  // This table is complete, so the failure comes from start itself, and the session must not keep
  // the table.
  table.create = [] { return static_cast<void*>(nullptr); };
  EXPECT_FALSE(card_session_start(&session, &table)) << "create gave no handle";
  EXPECT_EQ(session.api, nullptr);
}

TEST_F(CardSessionScripted, TheCommandRecordCarriesTheRequest) {
  // Set by hand, without a snapshot, so that 77 in the command record can only have come from this
  // view.
  session_.cards[1].stamp = 77;
  ASSERT_TRUE(card_session_command(&session_, kCardOpCopy, 1, 4, 0, nullptr, 0, kCardStampCurrent, &message_));
  EXPECT_EQ(s_scripted.last.op, uint32_t(kCardOpCopy));
  EXPECT_EQ(s_scripted.last.card, 1);
  EXPECT_EQ(s_scripted.last.index, 0);
  EXPECT_EQ(s_scripted.last.value, 4u);
  EXPECT_EQ(s_scripted.last.stamp, 77u) << "all-ones stands for the card's stamp";
  EXPECT_STREQ(s_scripted.last.path, "") << "no path is an empty one";
  ASSERT_TRUE(card_session_command(&session_, kCardOpSaveAs, 0, 0, 0, "/c.mcd", 1, 5, &message_));
  EXPECT_EQ(s_scripted.last.stamp, 5u);
  EXPECT_EQ(s_scripted.last.flag, 1u);
  // Cards are 0 and 1. The script accepts and gives no message, so both the refusal and its text
  // come from the session.
  EXPECT_FALSE(card_session_command(&session_, kCardOpOpen, 2, 0, 0, "/c.mcd", 0, 0, &message_));
  EXPECT_EQ(message_, "No such memory card.");
}

TEST_F(CardSessionScripted, AReasonThatFillsTheBufferIsCutOnACharacter) {
  s_scripted.result = 0;
  // 1,022 bytes, then a two-byte character across the last byte.
  s_scripted.message = std::string(1022, 'x') + "\xC3\xA9" + "tail";
  EXPECT_FALSE(send(kCardOpSave));
  // The message buffer holds 1,024 bytes, the last kept for the ending zero. That leaves 1,022 x's
  // and the first half of the character, and the stray half is dropped too.
  EXPECT_EQ(message_, std::string(1022, 'x'));
  s_scripted.message = std::string(1023, 'y') + "z";
  EXPECT_FALSE(send(kCardOpSave));
  EXPECT_EQ(message_, std::string(1023, 'y'));
  s_scripted.message.clear();
  EXPECT_FALSE(send(kCardOpSave));
  EXPECT_EQ(message_, "The card operation failed.") << "a refusal never looks like nothing happened";
}

TEST_F(CardSessionScripted, SnapshotsAreClampedToWhatACardHolds) {
  // Exactly 15 records behind a count of 2^40: a read past them is caught.
  auto saves = std::make_unique<OstrelCardSave[]>(15);
  // A card has 15 blocks and an icon at most three frames, so 99 becomes 15 and 7 becomes 3. The
  // array is zeroed by make_unique, which leaves this record's title null.
  saves[0].blocks = 99;
  saves[0].icon_frames = 7;
  saves[0].icons[2][255] = 0xFF0000FF;
  saves[1].title = "\xE3\x83\x86";
  OstrelCardSnapshot& s = s_scripted.snapshot;
  s.loaded = 1;
  s.free_blocks = -3;
  // Sets bits 0 and 15. Blocks are bits 0 to 14, so one block counts as used.
  s.used_mask = 0x8001;
  s.save_count = uint64_t(1) << 40;
  s.saves = saves.get();
  ASSERT_TRUE(send(kCardOpOpen)) << message_;
  const cardview::View& v = session_.cards[0];
  EXPECT_EQ(v.card.saves.size(), 15u);
  EXPECT_EQ(v.card.saves[0].blocks, 15u);
  ASSERT_EQ(v.card.saves[0].icons.size(), 3u);
  EXPECT_EQ(v.card.saves[0].icons[2][255], 0xFF0000FFu);
  EXPECT_EQ(v.card.saves[0].title, "") << "null texts read as empty";
  EXPECT_EQ(v.card.saves[1].title, "\xE3\x83\x86");
  EXPECT_EQ(v.card.free_blocks, 0);
  EXPECT_TRUE(v.card.used[0]);
  EXPECT_EQ(std::count(v.card.used.begin(), v.card.used.end(), true), 1) << "bit 15 names no block";
  EXPECT_TRUE(v.problem.empty() && v.card.notes.empty());

  s.free_blocks = 16;
  s.save_count = 2;
  s.note = "Block 4 is linked twice.";
  ASSERT_TRUE(send(kCardOpOpen));
  EXPECT_EQ(v.card.free_blocks, 15);
  EXPECT_EQ(v.card.saves.size(), 2u);
  EXPECT_EQ(v.card.notes, std::vector<std::string>{"Block 4 is linked twice."});

  s.saves = nullptr;
  ASSERT_TRUE(send(kCardOpOpen));
  EXPECT_TRUE(v.card.saves.empty()) << "a count without records";
}

TEST_F(CardSessionScripted, TheViewOwnsWhatItShows) {
  ASSERT_TRUE(send(kCardOpOpen));
  // Open reads card 0 and then card 1, so card 1 holds the newest stamp and card 0 the one before
  // it, stamp - 1.
  const uint64_t stamp = session_.cards[1].stamp;
  EXPECT_EQ(session_.cards[1].path, "/cards/stamp-" + std::to_string(stamp));
  // The service frees the text and moves the stamp on behind the view's back.
  s_scripted.path.reset();
  s_scripted.snapshot.stamp += 10;
  s_scripted.snapshot.path = nullptr;
  EXPECT_EQ(session_.cards[1].path, "/cards/stamp-" + std::to_string(stamp));
  EXPECT_EQ(session_.cards[1].stamp, stamp);

  ASSERT_TRUE(send(kCardOpOpen));
  // The stamp was moved on by 10, then the refresh read card 0 at +11 and card 1 at +12. The
  // command went out before that refresh, so it still carried card 0's old stamp.
  EXPECT_EQ(session_.cards[1].stamp, stamp + 12) << "each card its own look";
  EXPECT_EQ(session_.cards[0].stamp, stamp + 11);
  EXPECT_EQ(s_scripted.last.stamp, stamp - 1) << "the stamp card 0 last reported";

  s_scripted.has_snapshot = false;
  ASSERT_TRUE(send(kCardOpOpen));
  EXPECT_EQ(session_.cards[0].stamp, stamp + 11) << "no snapshot: the view stays";
}

TEST_F(CardSessionScripted, TheInstanceIsDestroyedOnce) {
  s_scripted.backup = "/backups";
  EXPECT_EQ(card_session_backup_folder(&session_, 0), "/backups");
  // The script would answer /backups for index 2 as well, so the empty text comes from the
  // session's own range check.
  EXPECT_EQ(card_session_backup_folder(&session_, 2), "");
  s_scripted.backup = nullptr;
  EXPECT_EQ(card_session_backup_folder(&session_, 1), "");
  card_session_shutdown(&session_);
  card_session_shutdown(&session_);
  EXPECT_EQ(s_scripted.destroyed, 1);
}

}  // namespace
