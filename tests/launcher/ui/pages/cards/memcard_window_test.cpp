// The Memory Card Manager window over the in-memory card service: its size,
// the two panes, the close rule and the dialogs it raises.
#include <gtest/gtest.h>

#include "cards_fixture.h"
#include "launcher/model/launcher_model.h"
#include "launcher/ui/pages/cards/memcard_window.h"

namespace {

// The manager window is drawn frame by frame and worked through its labels and close box, and the
// tests compare what it shows with the manager's state. The fixture opens a sample card beside an
// empty one, so a test starts with nothing unsaved. Copying a save into the second card's draft
// makes it dirty, and from then on closing the window or the launcher raises a question first. The
// copy goes straight to the manager, with no mouse involved.
constexpr char kCard1[] = "cards/one.mcd";
constexpr char kCard2[] = "cards/two.mcd";

class MemcardWindow : public cards_test::Ui {
 protected:
  void SetUp() override {
    Ui::SetUp();
    card_fake::put_card(kCard1, card_fake::sample_card());
    card_fake::put_card(kCard2, card_fake::CardFile{});
    host_.system_name = "PLAYSTATION";
    init();
    // The cards must be stored before this call, which loads them into the session.
    ASSERT_TRUE(card_manager_ui::open(card_fake::service(), kCard1, kCard2));
    body_ = [this] { draw_memcard_window(&m(), &theme_); };
  }
  CardManager& manager() { return card_manager_ui::state(); }
  // The lookup matches part of a name, and a child's name starts with its parent's, so the exact
  // compare keeps the children out. Null means that the window was not active in the last frame.
  ImGuiWindow* popup(const char* title) {
    for (ImGuiWindow* w : windows(title))
      if (std::strcmp(w->Name, title) == 0) return w;
    return nullptr;
  }
  void copy_first_save() {
    card_manager_copy_entry(&manager(), cardview::Drag{0, 0, manager().session.cards[0].stamp}, 1);
  }
  // The close box at the title bar's right end.
  void close_box() {
    draw(4);  // a popup settles its place in its second frame
    ImGuiWindow* w = popup("Memory Card Manager");
    // A failed assertion leaves only close_box(); the calling test runs on.
    ASSERT_NE(w, nullptr);
    const ImRect bar = w->TitleBarRect();
    const float font = ImGui::GetFontSize();
    const ImVec2 pad = style().FramePadding;
    // The point is the middle of the box, counted from the bar's corner. With a padding of 4 by 3
    // and a 13 pixel font it lies 14.5 pixels in from the right and 8 below the top.
    ui_.click(ImVec2(bar.Max.x - 2 * pad.x - font * 0.5f, bar.Min.y + (font + pad.y) * 0.5f), body_);
    draw();
  }
};

TEST_F(MemcardWindow, OpensAtItsSizeWithTheTwoPanesSideBySide) {
  resize(1280, 720);
  ui_.io().FontGlobalScale = 18.0f / 13.0f;  // the default font is 13 pixels
  draw(4);
  ImGuiWindow* w = popup("Memory Card Manager");
  ASSERT_NE(w, nullptr);
  // The window leaves 24 pixels of the display free each way: 1280 - 24 = 1256 and 720 - 24 = 696.
  EXPECT_FLOAT_EQ(w->Size.x, 1256);
  EXPECT_FLOAT_EQ(w->Size.y, 696);
  const std::vector<ImGuiWindow*> panes = windows("/card_pane_");
  ASSERT_EQ(panes.size(), 2u);
  EXPECT_FLOAT_EQ(panes[0]->Pos.y, panes[1]->Pos.y);
  EXPECT_FLOAT_EQ(panes[1]->Pos.x, panes[0]->Pos.x + panes[0]->Size.x + style().ItemSpacing.x);
  EXPECT_FLOAT_EQ(panes[0]->Size.x, panes[1]->Size.x);
  // The sample card's two saves take 3 blocks and 1 block, which leaves 11 of 15.
  for (const char* part : {"Backup locations (required before Save)", "Memory Card 1", "Memory Card 2",
                           "Valid card | 11 / 15 blocks free", "Valid card | 15 / 15 blocks free", "Icon",
                           "Save / PS1 file", "Blocks", "QUEST OF THE NORTH", "BASLUS-00002RACE"})
    EXPECT_TRUE(shows(part)) << part;
}

TEST_F(MemcardWindow, ACleanCloseEndsAtOnceADirtyOneAsksAndKeepEditingStays) {
  close_box();
  EXPECT_FALSE(manager().open);
  EXPECT_EQ(popup("Memory Card Manager"), nullptr);

  // The clean close ended the session, so the dirty half needs the cards opened again.
  ASSERT_TRUE(card_manager_ui::open(card_fake::service(), kCard1, kCard2));
  copy_first_save();
  close_box();
  draw();
  EXPECT_TRUE(manager().open);
  ASSERT_TRUE(shows("Unsaved card changes"));
  EXPECT_TRUE(shows("Memory Card 2 has unsaved changes."));
  // The manager is still drawn behind the question, so the search is kept to windows with
  // "Unsaved" in their name.
  ASSERT_TRUE(click_text("Keep Editing", "Unsaved"));
  draw();
  EXPECT_TRUE(manager().open);
  EXPECT_FALSE(card_manager_guard_asks(&manager()));
  EXPECT_FALSE(shows("Unsaved card changes"));
  EXPECT_NE(popup("Memory Card Manager"), nullptr);
}

TEST_F(MemcardWindow, ALauncherCloseWaitsForTheAnswerAndDiscardLetsItGo) {
  EXPECT_FALSE(memcard_window_hold_close()) << "nothing to save";
  copy_first_save();
  // True means that the close is held back; the same call raised the question answered below.
  ASSERT_TRUE(memcard_window_hold_close());
  draw(4);
  ASSERT_TRUE(click_text("Discard Changes", "Unsaved"));
  // Reading the flag clears it, so one answer lets the launcher go once.
  EXPECT_TRUE(memcard_window_take_exit_ready());
  EXPECT_FALSE(memcard_window_take_exit_ready()) << "once";
  EXPECT_FALSE(manager().open);
}

TEST_F(MemcardWindow, SaveAfterTheDraftChangedWritesNothing) {
  // The window asks for backup locations before a save, so both are set for the confirmation to
  // come up.
  card_manager_set_backup_folder(&manager(), 0, "/backup/a");
  card_manager_set_backup_folder(&manager(), 1, "/backup/b");
  copy_first_save();
  card_manager_request_save(&manager(), 1, false);
  draw(4);
  ASSERT_TRUE(shows("Save Memory Card 2?"));
  EXPECT_TRUE(shows(kCard2));
  // A second save enters the draft while the confirmation for the first is still open, so the
  // draft no longer matches what was confirmed.
  card_manager_copy_entry(&manager(), cardview::Drag{0, 1, manager().session.cards[0].stamp}, 1);
  ASSERT_TRUE(click_text("Save", "Save Card", -1));
  EXPECT_EQ(manager().notice, "Draft changed after confirmation was opened; review and save again.");
  card_fake::CardFile disk;
  // card_at() gives the stored card and not the draft, so an empty list shows that neither copy
  // was written.
  ASSERT_TRUE(card_fake::card_at(kCard2, &disk));
  EXPECT_TRUE(disk.saves.empty());
  draw();
  EXPECT_FALSE(shows("Save Memory Card 2?"));
  EXPECT_TRUE(shows("Draft changed after confirmation"));
}

TEST_F(MemcardWindow, DetailsShowTheSelectedSave) {
  manager().session.cards[0].selected = 0;
  manager().details = true;
  // Slots count from 0 in the state and from 1 on screen, hence "Memory Card: 1" below.
  manager().details_slot = 0;
  draw(4);
  // A block is 8,192 bytes, so 3 blocks make the 24,576 shown.
  for (const char* part : {"Memory Card: 1", "Path: cards/one.mcd", "PS1 file: BASLUS-00001RPG", "Game ID: SLUS-00001",
                           "Size: 24576 bytes | 3 blocks | 3 icon frames", "Structure: Valid chain and directory"})
    EXPECT_TRUE(shows(part)) << part;
  ASSERT_TRUE(click_text("Close", "Save details", -1));
  EXPECT_FALSE(manager().details);
}

}  // namespace
