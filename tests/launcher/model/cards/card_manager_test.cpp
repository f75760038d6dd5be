/*
 * Drives the memory card manager as its page would, on top of a fake card service that holds the
 * card files. A request either acts at once or leaves something waiting in the manager: a file
 * dialog, a save or delete prompt, or a question about unsaved changes. The tests answer it and
 * then read the outcome from m_.notice. Edits gather in the drafts of the two open cards and reach
 * a card file only through a save, so tests compare card(n) with what card_fake::card_at returns.
 * A draft's stamp ties a waiting action to the state it was asked for.
 */
#include "launcher/model/cards/card_manager.h"

#include <gtest/gtest.h>

#include <string>

#include "support/card_service_fake.h"

namespace {

// SetUp puts a sample card with two saves in the first file and empty cards in the other two.
constexpr char kOne[] = "/cards/one.mcd";
constexpr char kTwo[] = "/cards/two.mcd";
constexpr char kThree[] = "/cards/three.mcd";

class CardManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    card_fake::reset();
    card_fake::put_card(kOne, card_fake::sample_card());
    card_fake::put_card(kTwo, card_fake::CardFile{});
    card_fake::put_card(kThree, card_fake::CardFile{});
  }
  void TearDown() override {
    // Shutdown must also work after a test has shut the manager down itself or a later open has
    // failed. The count then shows that no service instance was left behind.
    card_manager_shutdown(&m_);
    EXPECT_EQ(card_fake::live_instances(), 0);
  }
  void open(const char* second = kTwo) {
    ASSERT_TRUE(card_manager_open(&m_, card_fake::service(), kOne, second));
    ASSERT_TRUE(m_.open);
  }
  // Counts from 0, while the notices count from 1: card(1) is "Memory Card 2".
  cardview::View& card(int n) { return m_.session.cards[n]; }
  // Runs the waiting file dialog as the page would after the frame.
  CardPicker answer(const std::string& path, const std::string& error = "") {
    // Taking the request clears the pending flag before the result is handed back. An empty path
    // stands for a cancelled dialog, and a non-empty error for one that failed.
    CardPicker request;
    EXPECT_TRUE(card_manager_take_pick(&m_, &request));
    EXPECT_FALSE(m_.picker.pending);
    card_manager_finish_pick(&m_, &request, path, error);
    return request;
  }
  // Card 2 holds a copy of the first save that is not on its disk file yet.
  void dirty_card_two() {
    // Copying goes to the other card, so selecting save 1 on the first card changes the second
    // card's draft.
    card(0).selected = 1;
    card_manager_copy_selected(&m_, 0);
    ASSERT_TRUE(card(1).dirty) << m_.notice;
  }
  // Tests that expect a save to succeed call this first; the notice they look for includes the
  // backups.
  void choose_backups() {
    card_manager_set_backup_folder(&m_, 0, "/backups/a");
    card_manager_set_backup_folder(&m_, 1, "/backups/b");
  }

  CardManager m_;
};

TEST_F(CardManagerTest, OpeningLoadsBothSlotCards) {
  open();
  EXPECT_TRUE(card(0).loaded && card(1).loaded);
  EXPECT_EQ(card(0).card.saves.size(), 2u);
  EXPECT_TRUE(m_.notice.empty());
  // The refused second open must not create another service instance, which the next check counts.
  EXPECT_FALSE(card_manager_open(&m_, card_fake::service(), kOne, kTwo)) << "already open";
  EXPECT_EQ(card_fake::live_instances(), 1);

  card_manager_shutdown(&m_);
  // A copy of the service table, so the fake's own create function stays as it is for other tests.
  OstrelLauncherCCardService failing = *card_fake::service();
  failing.create = [] { return static_cast<void*>(nullptr); };
  EXPECT_FALSE(card_manager_open(&m_, &failing, kOne, kTwo));
  EXPECT_FALSE(m_.open);
  EXPECT_EQ(m_.notice, "Cannot create card service");
}

// An empty path does not stop the window from opening. The reason is kept with the slot and also
// shown as the notice.
TEST_F(CardManagerTest, AnEmptySlotShowsWhyItIsUnavailable) {
  open("");
  EXPECT_FALSE(card(1).loaded);
  EXPECT_EQ(card(1).problem, "No card file was chosen.");
  EXPECT_EQ(m_.notice, "No card file was chosen.");
}

TEST_F(CardManagerTest, ACleanCardOpensWithoutAQuestion) {
  open();
  card_manager_request_open(&m_, 1, nullptr);
  ASSERT_TRUE(m_.picker.pending);
  EXPECT_EQ(m_.picker.kind, kCardPickOpen);
  // The dialog starts from the file the slot holds now.
  EXPECT_EQ(m_.picker.initial, kTwo);
  answer(kThree);
  EXPECT_FALSE(card_manager_guard_asks(&m_));
  EXPECT_EQ(card(1).path, kThree);
}

TEST_F(CardManagerTest, UnsavedChangesAreAskedAboutFirst) {
  open();
  dirty_card_two();
  card_manager_request_open(&m_, 1, nullptr);
  answer(kThree);
  ASSERT_TRUE(card_manager_guard_asks(&m_));
  EXPECT_EQ(m_.guard.card, 1);
  // Keeping the draft also drops the replacement that was waiting, so the chosen third card is not
  // loaded.
  card_manager_keep_editing(&m_);
  EXPECT_FALSE(card_manager_guard_asks(&m_));
  EXPECT_EQ(card(1).path, kTwo) << "the old draft stays";
  EXPECT_TRUE(card(1).dirty);

  // Reading the same file again would lose the draft too, so it asks the same question. Discarding
  // then brings back the empty card from the file.
  card_manager_refresh(&m_, 1);
  ASSERT_TRUE(card_manager_guard_asks(&m_));
  card_manager_discard_and_continue(&m_);
  EXPECT_FALSE(card_manager_guard_asks(&m_));
  EXPECT_FALSE(card(1).dirty);
  EXPECT_TRUE(card(1).card.saves.empty());
}

TEST_F(CardManagerTest, AFailedLoadEndsTheGuard) {
  open();
  bool ran = false;
  // The callback stands for what should follow a successful load, so a file that cannot be opened
  // must not run it.
  card_manager_request_replace(&m_, 1, kCardNextOpen, "/cards/gone.mcd", [&] { ran = true; });
  EXPECT_FALSE(card_manager_guard_asks(&m_)) << "no question about a clean card";
  EXPECT_EQ(m_.notice, "Cannot open /cards/gone.mcd.");
  EXPECT_FALSE(ran);

  dirty_card_two();
  card_manager_request_replace(&m_, 1, kCardNextOpen, "/cards/gone.mcd", [&] { ran = true; });
  // With a draft the question comes first and the load fails only after the answer. The guard must
  // still end, and the slot keeps its old path.
  card_manager_discard_and_continue(&m_);
  EXPECT_FALSE(card_manager_guard_asks(&m_));
  EXPECT_EQ(m_.notice, "Cannot open /cards/gone.mcd.");
  EXPECT_EQ(card(1).path, kTwo);
}

TEST_F(CardManagerTest, ClosingTheWindow) {
  open();
  card_manager_request_close(&m_);
  EXPECT_FALSE(m_.open) << "nothing unsaved: at once";
  // Closing the card window is not leaving the launcher, so no exit is signalled.
  EXPECT_FALSE(m_.exit_ready);

  card_manager_shutdown(&m_);
  open();
  dirty_card_two();
  card_manager_request_close(&m_);
  EXPECT_TRUE(m_.open);
  ASSERT_TRUE(card_manager_guard_asks(&m_));
  EXPECT_EQ(m_.guard.card, 1);
  card_manager_keep_editing(&m_);
  EXPECT_TRUE(m_.open);
}

TEST_F(CardManagerTest, ClosingTheLauncherWaitsForTheDrafts) {
  open();
  EXPECT_FALSE(card_manager_hold_launcher_close(&m_));
  dirty_card_two();
  // Stands for a window that is closed while a draft remains. Holding the launcher must open it
  // again.
  m_.open = false;
  ASSERT_TRUE(card_manager_hold_launcher_close(&m_));
  EXPECT_TRUE(m_.open) << "the question needs the window";
  EXPECT_EQ(m_.guard.next, kCardNextCloseLauncher);
  // Keeping the draft withdraws the launcher's exit, so the close has to be asked for again below.
  card_manager_keep_editing(&m_);
  EXPECT_FALSE(card_manager_take_exit_ready(&m_));

  ASSERT_TRUE(card_manager_hold_launcher_close(&m_));
  choose_backups();
  card_manager_save_and_continue(&m_);
  EXPECT_EQ(m_.notice, "Memory Card 2 saved. Backups verified.");
  EXPECT_FALSE(m_.open);
  // Taking the signal clears it, so one close request leads to one exit.
  EXPECT_TRUE(card_manager_take_exit_ready(&m_));
  EXPECT_FALSE(card_manager_take_exit_ready(&m_)) << "once";
  card_fake::CardFile disk;
  ASSERT_TRUE(card_fake::card_at(kTwo, &disk));
  EXPECT_EQ(disk.saves.size(), 1u);
}

TEST_F(CardManagerTest, SaveAsAndContinueWritesANewFile) {
  open();
  dirty_card_two();
  choose_backups();
  ASSERT_TRUE(card_manager_hold_launcher_close(&m_));
  // Ends in a file dialog first. The waiting exit goes ahead once the new file has been written.
  card_manager_save_as_and_continue(&m_);
  EXPECT_EQ(m_.picker.kind, kCardPickSaveAs);
  EXPECT_EQ(m_.picker.initial, kTwo);
  answer("/cards/copy.mcd");
  EXPECT_TRUE(card_fake::card_at("/cards/copy.mcd", nullptr));
  EXPECT_TRUE(card_manager_take_exit_ready(&m_));
}

TEST_F(CardManagerTest, ASaveConfirmedAfterTheDraftChangedWritesNothing) {
  open();
  dirty_card_two();
  choose_backups();
  card_manager_request_save(&m_, 1, false);
  ASSERT_TRUE(m_.save_prompt.active);
  // The other save, so the draft grows from one save to two while the prompt is open. Confirming
  // must not write a draft the user was not asked about.
  card(0).selected = 0;
  card_manager_copy_selected(&m_, 0);  // behind the confirmation
  card_manager_confirm_save(&m_);
  EXPECT_EQ(m_.notice, "Draft changed after confirmation was opened; review and save again.");
  EXPECT_FALSE(m_.save_prompt.active);
  card_fake::CardFile disk;
  ASSERT_TRUE(card_fake::card_at(kTwo, &disk));
  EXPECT_TRUE(disk.saves.empty());

  // Asking again takes in the present draft, and this time both saves reach the file.
  card_manager_request_save(&m_, 1, false);
  card_manager_confirm_save(&m_);
  EXPECT_EQ(m_.notice, "Memory Card 2 saved. Backups verified.");
  ASSERT_TRUE(card_fake::card_at(kTwo, &disk));
  EXPECT_EQ(disk.saves.size(), 2u);
}

TEST_F(CardManagerTest, DeletingNeedsTheSelectionItWasAskedFor) {
  open();
  card(0).selected = 0;
  card_manager_request_delete(&m_, 0);
  ASSERT_TRUE(m_.delete_prompt.active);
  EXPECT_EQ(m_.delete_prompt.title, "QUEST OF THE NORTH  SLOT 1");
  EXPECT_EQ(m_.delete_prompt.file_name, "BASLUS-00001RPG");
  // The contents come back the same, but the stamp differs, and that alone makes the open prompt
  // out of date.
  card_manager_refresh(&m_, 0);  // a new draft, a new stamp
  card_manager_confirm_delete(&m_);
  EXPECT_EQ(m_.notice, "Save selection changed; select it again");
  EXPECT_EQ(card(0).card.saves.size(), 2u);

  card(0).selected = 0;
  card_manager_request_delete(&m_, 0);
  card_manager_confirm_delete(&m_);
  EXPECT_EQ(m_.notice, "Save removed from the draft. Use Save Card to write changes.");
  EXPECT_EQ(card(0).card.saves.size(), 1u);
  EXPECT_TRUE(card(0).dirty);
}

TEST_F(CardManagerTest, CopyingToACardNotYetOpenAsksForOneFirst) {
  open("");
  card(0).selected = 0;
  // The copy is remembered while the dialog is open and finishes by itself once the chosen card
  // has loaded.
  card_manager_copy_selected(&m_, 0);
  ASSERT_TRUE(m_.picker.pending);
  EXPECT_EQ(m_.picker.kind, kCardPickOpen);
  answer(kThree);
  EXPECT_TRUE(card(1).loaded);
  ASSERT_EQ(card(1).card.saves.size(), 1u);
  EXPECT_EQ(card(1).card.saves[0].file_name, "BASLUS-00001RPG");
  EXPECT_EQ(m_.notice, "Save copied to the other card draft. Use Save Card to write it.");
}

TEST_F(CardManagerTest, SinglesGoThroughTheCardsFolder) {
  open();
  card(0).selected = 1;
  card_manager_request_export(&m_, 0);
  EXPECT_EQ(m_.picker.kind, kCardPickExport);
  // The suggested name is the card's folder plus the save's file name with .mcs added. The import
  // dialog below starts from the folder alone.
  EXPECT_EQ(m_.picker.initial, "/cards/BASLUS-00002RACE.mcs");
  answer("/cards/race.mcs");
  EXPECT_EQ(m_.notice, "MCS exported. No card changed and no backup created.");
  EXPECT_TRUE(card_fake::save_at("/cards/race.mcs", nullptr));

  card_manager_request_import(&m_, 1);
  EXPECT_EQ(m_.picker.kind, kCardPickImport);
  EXPECT_EQ(m_.picker.initial, "/cards");
  answer("/cards/race.mcs");
  EXPECT_EQ(m_.notice, "Save imported into the draft. Use Save Card to write changes.");
  EXPECT_EQ(card(1).card.saves.size(), 1u);

  // An export asked before the draft changed carries the old stamp.
  card(0).selected = 0;
  // answer() would finish the dialog at once, so the request is taken by hand to leave room for
  // the deletion in between. Finishing it afterwards must write no file.
  card_manager_request_export(&m_, 0);
  CardPicker request;
  ASSERT_TRUE(card_manager_take_pick(&m_, &request));
  card(0).selected = 1;
  card_manager_request_delete(&m_, 0);
  card_manager_confirm_delete(&m_);
  card_manager_finish_pick(&m_, &request, "/cards/late.mcs", "");
  EXPECT_EQ(m_.notice, "Memory Card 1 changed since this was asked; try again.");
  EXPECT_FALSE(card_fake::save_at("/cards/late.mcs", nullptr));
}

TEST_F(CardManagerTest, OneFileDialogAtATime) {
  open();
  card_manager_request_open(&m_, 0, nullptr);
  // The second request is refused rather than queued, and it must not overwrite the first.
  card_manager_request_import(&m_, 1);
  EXPECT_EQ(m_.notice, "A file selection is already pending");
  EXPECT_EQ(m_.picker.kind, kCardPickOpen) << "the first one waits on";
  answer("", "The file dialog failed (code 3). No card was changed.");
  EXPECT_EQ(m_.notice, "The file dialog failed (code 3). No card was changed.");
  EXPECT_EQ(card(0).path, kOne);
  card_manager_request_open(&m_, 0, nullptr);
  answer("");  // cancelled
  EXPECT_EQ(card(0).path, kOne);
}

TEST_F(CardManagerTest, DropsAndRefusals) {
  open();
  // The stamp is copied now, as at the start of a drag, and does not follow later changes to the
  // card.
  const cardview::Drag drag{0, 0, card(0).stamp};
  // A payload of the wrong size is refused before its contents count for anything.
  card_manager_drop(&m_, &drag, sizeof(drag) - 8, 1);
  EXPECT_EQ(m_.notice, "Only a save dragged from the other card can be dropped here.");
  EXPECT_TRUE(card(1).card.saves.empty());
  // The drop changes the second card's draft and not the first's, so the drag's stamp still
  // matches afterwards.
  card_manager_drop(&m_, &drag, sizeof(drag), 1);
  EXPECT_EQ(card(1).card.saves.size(), 1u);
  // Deletes save 1, not the dragged save 0. The drag is refused all the same, because the stamp
  // covers the whole card.
  card(0).selected = 1;
  card_manager_request_delete(&m_, 0);
  card_manager_confirm_delete(&m_);
  card_manager_drop(&m_, &drag, sizeof(drag), 1);
  EXPECT_EQ(m_.notice, "Memory Card 1 changed since this was asked; try again.") << "a stale drag";

  // From here the fake turns requests down with this text, which must reach the notice unchanged.
  // Passing null ends that.
  card_fake::refuse("The service is busy.");
  card(1).selected = 0;
  card_manager_copy_selected(&m_, 1);
  EXPECT_EQ(m_.notice, "The service is busy.");
  card_manager_set_backup_folder(&m_, 0, "/backups/a");
  EXPECT_EQ(m_.notice, "The service is busy.");
  card_fake::refuse(nullptr);
  card_manager_set_backup_folder(&m_, 0, "/backups/a");
  EXPECT_EQ(card_session_backup_folder(&m_.session, 0), "/backups/a");
}

TEST(CardText, ACutEndsOnACharacterWithDots) {
  // One unit per character, whatever its bytes.
  auto measure = [](const std::string& s) {
    float n = 0;
    // In UTF-8 the bytes after a character's first have the form 10xxxxxx, so leaving them out
    // counts characters.
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  };
  // The dots take three units of the width: 8 leaves five letters, and 5 leaves two of the
  // two-byte characters, cut between characters and not inside one. A width of 2 is too narrow
  // even for the dots, which are returned anyway.
  struct Case {
    const char* text;
    float width;
    const char* fitted;
  } cases[] = {
      {"RALLY", 5, "RALLY"},
      {"RALLY LEGENDS", 8, "RALLY..."},
      {"\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89", 5, "\xC3\x89\xC3\x89..."},
      {"\xE3\x83\x86\xE3\x83\x86\xE3\x83\x86\xE3\x83\x86\xE3\x83\x86", 4, "\xE3\x83\x86..."},
      {"LONG TITLE", 2, "..."},
  };
  for (const Case& c : cases) EXPECT_EQ(card_text_fit(c.text, c.width, measure), c.fitted) << c.text;
}

// With two frames the picture changes between 0.31 and 0.33 seconds and is back at the first by
// 0.65. With three it changes sooner, between 0.21 and 0.23, and is back by 0.67. One frame or
// none gives frame 0 at whatever time.
TEST(CardText, IconsAnimateAtTheirFrameRate) {
  struct Case {
    size_t frames;
    double seconds;
    int32_t frame;
  } cases[] = {
      {2, 0.31, 0}, {2, 0.33, 1}, {2, 0.65, 0}, {3, 0.21, 0}, {3, 0.23, 1},
      {3, 0.45, 2}, {3, 0.67, 0}, {1, 5.0, 0},  {0, 1.0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(card_icon_frame(c.frames, c.seconds), c.frame) << c.frames << " @ " << c.seconds;
}

}  // namespace
