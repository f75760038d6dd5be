// The card panes and the card file dialogs over the in-memory service.
#include <gtest/gtest.h>

#include "cards_fixture.h"
#include "launcher/model/launcher_model.h"
#include "launcher/ui/pages/cards/memcard_window.h"
#include "support/fake_dialog.h"

namespace {

// Drawn frames, clicks and direct calls put the card manager through copying, dropping and picking
// files. The fixture stores a sample card at the first path and makes the manager window the body
// of each frame; a test that needs a second card stores it before opening the manager. A file pick
// runs in steps: a request leaves it pending, a dialog or the built-in browser answers it, and
// finishing it hands the path or the error back to the manager. The tests of the picker alone draw
// nothing and answer it with a lambda or a fake zenity command.
constexpr char kCard1[] = "cards/one.mcd";
constexpr char kCard2[] = "cards/two.mcd";

class MemcardPanes : public cards_test::Ui {
 protected:
  void SetUp() override {
    Ui::SetUp();
    card_fake::put_card(kCard1, card_fake::sample_card());
    host_.system_name = "PLAYSTATION";
    init();
    body_ = [this] { draw_memcard_window(&m(), &theme_); };
  }
  // The manager is one shared state, not a member; the base fixture shuts it down before and after
  // each test.
  CardManager& manager() { return card_manager_ui::state(); }
};

TEST_F(MemcardPanes, TheEmptyCardNoteOnlyOnAValidCard) {
  for (const bool valid : {true, false}) {
    card_fake::CardFile empty;
    empty.valid = valid;
    card_fake::put_card(kCard2, empty);
    ASSERT_TRUE(card_manager_ui::open(card_fake::service(), kCard1, kCard2));
    draw(4);
    EXPECT_EQ(shows("No saves. Drop a save from the other card here."), valid) << valid;
    // The free count is drawn for a damaged card too; only the word in front of it changes.
    EXPECT_TRUE(shows(valid ? "Valid card | 15 / 15" : "Damaged card | 15 / 15")) << valid;
    // Ending the session here makes the next round's open() start afresh with the replaced card.
    card_manager_ui::shutdown();
  }
}

TEST_F(MemcardPanes, ALongTitleIsCutOnACharacterWithDots) {
  card_fake::CardFile card;
  card_fake::Save save;
  save.file_name = "BESLES-01234LONG";
  // The literal is split after the first \x89 because a hex escape takes in every hex digit that
  // follows, and the C of CRIN is one. The accented letter is two bytes and the dash three, so a
  // cut that counted bytes could land inside a character.
  save.title = "\xC3\x89" "CRIN DES \xC3\x89TOILES \xE2\x80\x94 " "CHAPITRE DEUX ET LA SUITE QUI NE TIENT PAS";
  card.saves = {save};
  card_fake::put_card(kCard2, card);
  // The smaller window leaves the title too little room, which forces the cut.
  resize(800, 600);
  ASSERT_TRUE(card_manager_ui::open(card_fake::service(), kCard1, kCard2));
  draw(4);
  // This is where the title starts, not where its dots are. The drawn text holds no spaces, hence
  // CRINDES in one word.
  const size_t dots = text_.find("\xC3\x89" "CRINDES");
  ASSERT_NE(dots, std::string::npos) << text_;
  // Searching from the title's start passes over any dots drawn before it.
  const size_t end = text_.find("...", dots);
  ASSERT_NE(end, std::string::npos) << "cut with dots";
  EXPECT_LT(end - dots, save.title.size());
  // EF BF BD is U+FFFD in UTF-8, the character that stands for a sequence cut in the middle.
  EXPECT_EQ(text_.find("\xEF\xBF\xBD"), std::string::npos) << "no broken character";
}

TEST_F(MemcardPanes, CopyingToAnEmptyCard2AsksForACardThroughTheBrowserInsideTheWindow) {
  card_fake::put_card(kCard2, card_fake::CardFile{});
  // An empty path leaves the second pane without a card, so the copy below has no target yet.
  ASSERT_TRUE(card_manager_ui::open(card_fake::service(), kCard1, ""));
  EXPECT_FALSE(manager().session.cards[1].loaded);
  ASSERT_TRUE(click_text("QUEST OF THE NORTH", "card_pane"));
  EXPECT_EQ(manager().session.cards[0].selected, 0);
  ASSERT_TRUE(click_text("Copy to Card 2", "card_pane", -1));
  // The click has only left a pick pending; no browser opens until run_pending_pick() takes it.
  EXPECT_TRUE(manager().picker.pending);
  card_manager_ui::run_pending_pick(&m());  // no desktop dialog here
  EXPECT_FALSE(manager().picker.pending);
  ASSERT_TRUE(g_picker.open);
  EXPECT_TRUE(g_picker.embedded);
  EXPECT_STREQ(g_picker.title, "Open Card");
  draw(4);
  EXPECT_TRUE(shows("Showing: PS1 memory cards"));
  EXPECT_TRUE(manager().open) << "the browser stands inside the manager";
  // This plays the user's choice. The one call loads the card into the second pane and completes
  // the copy that was waiting for it.
  builtin_picker_finish(kCard2);
  EXPECT_TRUE(manager().session.cards[1].loaded);
  ASSERT_EQ(manager().session.cards[1].card.saves.size(), 1u);
  EXPECT_EQ(manager().notice, "Save copied to the other card draft. Use Save Card to write it.");
}

TEST_F(MemcardPanes, ADropOfASaveCopiesItAndTheRowsFollowTheDraft) {
  card_fake::put_card(kCard2, card_fake::CardFile{});
  ASSERT_TRUE(card_manager_ui::open(card_fake::service(), kCard1, kCard2));
  // A drag names the source card, the save's index on it and the stamp of that card as it is now.
  const cardview::Drag drag{0, 1, manager().session.cards[0].stamp};
  // The drop is passed as payload bytes with their size, as a drag and drop would deliver it, and
  // 1 is the target card's index.
  card_manager_drop(&manager(), &drag, sizeof(drag), 1);
  draw(4);
  EXPECT_TRUE(shows("Memory Card 2  * Unsaved changes")) << text_;
  // The dropped save takes one block: 15 - 1 = 14.
  EXPECT_TRUE(shows("Valid card | 14 / 15 blocks free"));
  EXPECT_FALSE(shows("No saves."));
}

TEST(CardPicker, TheDialogsAnswer) {
  // Code 1 brings an answer, 0 is a cancel that leaves path and error empty, and -2 reports that
  // there is no dialog, without an error text. Another negative code such as -7 becomes an error
  // that quotes it.
  const struct {
    int32_t kind;
    int code;
    const char* answer;
    const char* path;
    const char* error;
    bool unavailable;
  } cases[] = {
      {kCardPickSaveAs, 1, "/home/p/cards/new", "/home/p/cards/new.mcd", "", false},
      {kCardPickExport, 1, "/home/p/v1.2/RPG", "/home/p/v1.2/RPG.mcs", "", false},  // the dot of a folder
      {kCardPickExport, 1, "/home/p/RPG.mcs", "/home/p/RPG.mcs", "", false},
      {kCardPickOpen, 1, "/home/p/card", "/home/p/card", "", false},  // opening keeps the name
      {kCardPickImport, 0, "", "", "", false},
      {kCardPickOpen, -2, "", "", "", true},
      {kCardPickSaveAs, -7, "", "", "The file dialog failed (code -7). No card was changed.", false},
  };
  for (const auto& c : cases) {
    const cardpicker::Result r =
        cardpicker::choose(cardpicker::Request{c.kind, "/home/p/cards/x.mcd"}, [&](const cardpicker::Request& q,
                                                                                    char* buffer, size_t size) {
          EXPECT_EQ(q.kind, c.kind);
          // The lambda fills the caller's buffer as a dialog would, and size bounds the write.
          std::snprintf(buffer, size, "%s", c.answer);
          return c.code;
        });
    EXPECT_EQ(r.path, c.path) << c.kind << " " << c.code;
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.unavailable, c.unavailable);
  }
  EXPECT_STREQ(cardpicker::title(kCardPickExport), "Export PS1 save");
  EXPECT_STREQ(cardpicker::title(kCardPickImport), "Import PS1 save");
}

TEST_F(MemcardPanes, AFailedDialogChangesNothingAndSaysSo) {
  ASSERT_TRUE(card_manager_ui::open(card_fake::service(), kCard1, ""));
  card_manager_request_open(&manager(), 0, nullptr);
  CardPicker waiting;
  // Taking the pick by hand lets the test answer it with a failing dialog instead of the browser.
  ASSERT_TRUE(card_manager_take_pick(&manager(), &waiting));
  const cardpicker::Result r = cardpicker::choose(cardpicker::Request{waiting.kind, waiting.initial},
                                                  [](const cardpicker::Request&, char*, size_t) { return -3; });
  // The path is empty here, so the error becomes the notice and card 1 keeps its path.
  card_manager_finish_pick(&manager(), &waiting, r.path, r.error);
  EXPECT_EQ(manager().notice, "The file dialog failed (code -3). No card was changed.");
  EXPECT_EQ(manager().session.cards[0].path, kCard1);
}

}  // namespace

namespace {

class CardDesktopDialog : public fake_dialog::Helpers {};

TEST_F(CardDesktopDialog, TheDesktopDialogOffersTheCardFiltersAndAllFiles) {
  // The command ends its answer with a newline, which must not end up in the path.
  fake("zenity", "printf '/cards/new\\n'");
  const cardpicker::Result saved = cardpicker::choose(cardpicker::Request{kCardPickSaveAs, dir_});
  EXPECT_EQ(saved.path, "/cards/new.mcd") << "the default extension";
  // Arguments come back one to a line, so their order is checked along with their text.
  EXPECT_EQ(args(), "--file-selection\n--title=Save Card As\n--save\n--confirm-overwrite\n--filename=" + dir_ +
                        "\n--file-filter=PS1 memory cards | *.mcd *.mcr *.mc *.srm\n--file-filter=All files | *\n");
  // The same answer now comes back without an extension, since an import names an existing file;
  // the overwrite flags are gone too.
  const cardpicker::Result opened = cardpicker::choose(cardpicker::Request{kCardPickImport, dir_ + "a.mcd"});
  EXPECT_EQ(opened.path, "/cards/new");
  EXPECT_EQ(args(), "--file-selection\n--title=Import PS1 save\n--filename=" + dir_ +
                        "a.mcd\n--file-filter=PS1 single saves | *.mcs\n--file-filter=All files | *\n");
  // Zenity exits with 1 when the user cancels, which must count neither as an error nor as a
  // missing dialog.
  fake("zenity", "exit 1");
  const cardpicker::Result cancelled = cardpicker::choose(cardpicker::Request{kCardPickOpen, ""});
  EXPECT_TRUE(cancelled.path.empty());
  EXPECT_TRUE(cancelled.error.empty());
  EXPECT_FALSE(cancelled.unavailable);
}

}  // namespace
