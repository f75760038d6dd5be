// The "save" panel: launcher memory-card slots, host card slots and the
// Memory Card Manager's button.
#include <gtest/gtest.h>

#include <fstream>

#include "cards_fixture.h"
#include "launcher/model/devices/cards_paks.h"
#include "launcher/model/launcher_model.h"
#include "launcher/ui/frame/dashboard_views.h"
#include "launcher/ui/pages/cards/save_panel.h"

namespace {

// The save panel is drawn in a child of fixed width, and the tests check where its cells land,
// what empty and new slots show, and where its buttons lead. This stub returns 0 and fills nothing
// in, so launcher slots get no details from the host. Host and settings are filled in before
// init() builds the model, while the grid layout and the quick mods are set on the model
// afterwards. A fake card service brings up the manager's button, and the last test moves on to a
// host with card slots of its own.
int32_t cannot_inspect(const char*, OstrelLauncherCMemcardInfo*) { return 0; }

class SavePanel : public cards_test::Ui {
 protected:
  void SetUp() override {
    Ui::SetUp();
    host_.system_name = "PLAYSTATION";
    host_.inspect_memcard = cannot_inspect;  // no sample blocks
  }
  // The panel in a child `width` wide.
  void panel(float width) {
    // The width is captured by value because the body runs after panel() has returned.
    body_ = [this, width] {
      ImGui::BeginChild("host", ImVec2(width, 0), false);
      panel_save_draw(&m(), &theme_);
      ImGui::EndChild();
    };
  }
  // The "psx" profile laid out as a grid, without card tabs.
  void grid() {
    // The profile is copied and the model pointed at the copy, so the original stays as it was.
    // The copy is a member because the model keeps its address. Call this after init(), which sets
    // the profile read here.
    untabbed_ = *m().profile;
    untabbed_.dashboard_tabbed = 0;
    m().profile = &untabbed_;
  }
  LauncherSystemProfile untabbed_{};
};

TEST_F(SavePanel, TwoSlotCellsARowAndQuickModsOnTheNext) {
  init();
  grid();
  m().quick_mods_offered = 1;
  ASSERT_EQ(theme_.spacing_sm, 8);
  // Two cells and a gap need 300 + 8 + 300 = 608 pixels; a third would need 916, so it wraps.
  panel(700);
  draw(4);
  ImGuiWindow* cell[3] = {};
  for (int i = 0; i < 3; ++i) {
    const std::vector<ImGuiWindow*> found = windows(("/mcc" + std::to_string(i) + "_").c_str());
    ASSERT_EQ(found.size(), 1u) << i;
    cell[i] = found[0];
    EXPECT_FLOAT_EQ(cell[i]->Size.x, 300) << i;
  }
  EXPECT_FLOAT_EQ(cell[1]->Pos.y, cell[0]->Pos.y);
  // One cell and one spacing_sm: 300 + 8 = 308.
  EXPECT_FLOAT_EQ(cell[1]->Pos.x, cell[0]->Pos.x + 308);
  EXPECT_FLOAT_EQ(cell[2]->Pos.x, cell[0]->Pos.x);
  // The third cell must start below the first one's bottom edge, not merely lower than its top.
  EXPECT_GT(cell[2]->Pos.y, cell[0]->Pos.y + cell[0]->Size.y);
  EXPECT_FLOAT_EQ(cell[2]->Size.y, 250);
}

TEST_F(SavePanel, AnEmptySlotNamesItselfWithNoBlockUsed) {
  init();
  grid();
  panel(700);
  draw(4);
  EXPECT_TRUE(shows("Memory Card 1"));
  EXPECT_TRUE(shows("Memory Card 2"));
  EXPECT_TRUE(shows("0 / 15"));
  EXPECT_FALSE(shows("Open Memory Card Manager")) << "no card service";
}

TEST_F(SavePanel, NewCreatesAFormattedCardThatTheSlotNames) {
  init();
  panel(700);
  ASSERT_TRUE(click_text("New"));
  ASSERT_TRUE(g_picker.open) << "no desktop dialog: the built-in browser";
  EXPECT_EQ(g_picker.kind, kPickSave);
  EXPECT_STREQ(g_picker.title, "Create new memory card");
  const std::string card = dir_ + "fresh.mcd";
  // This stands for the user's choice, and the card file is already on disk when the call returns.
  builtin_picker_finish(card.c_str());
  std::ifstream in(card, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // A card is 16 blocks of 8,192 bytes, 131,072 in all. The first block holds the header and
  // directory, which leaves the 15 the slot counts.
  ASSERT_EQ(bytes.size(), 131072u);
  EXPECT_EQ(bytes.substr(0, 2), "MC");
  draw(4);
  EXPECT_TRUE(shows("fresh.mcd"));
  EXPECT_TRUE(shows("0 / 15"));
}

TEST_F(SavePanel, TheManagerButtonOpensBothSlotCards) {
  card_fake::put_card("cards/a.mcd", card_fake::sample_card());
  card_fake::put_card("cards/b.mcd", card_fake::CardFile{});
  host_.card_service = card_fake::service();
  // The slot paths go into the settings before init(), and the button then opens the manager on
  // both.
  std::snprintf(settings_.memcard_path[0], sizeof(settings_.memcard_path[0]), "cards/a.mcd");
  std::snprintf(settings_.memcard_path[1], sizeof(settings_.memcard_path[1]), "cards/b.mcd");
  init();
  panel(700);
  ASSERT_TRUE(click_text("Open Memory Card Manager"));
  const CardManager& manager = card_manager_ui::state();
  ASSERT_TRUE(manager.open);
  EXPECT_EQ(manager.session.cards[0].card.saves.size(), 2u);
  EXPECT_TRUE(manager.session.cards[1].loaded);
}

TEST_F(SavePanel, AServiceThatCannotStartLeavesTheManagerClosed) {
  // A copy of the fake service is changed, so other tests still get the working one; it is static
  // because host_ holds only its address.
  static OstrelLauncherCCardService broken = *card_fake::service();
  // A null from create is the failure: the manager stays closed and leaves a notice.
  broken.create = [] { return static_cast<void*>(nullptr); };
  host_.card_service = &broken;
  init();
  panel(700);
  ASSERT_TRUE(click_text("Open Memory Card Manager"));
  EXPECT_FALSE(card_manager_ui::state().open);
  EXPECT_EQ(card_manager_ui::state().notice, "Cannot create card service");
  static OstrelLauncherCCardService later = *card_fake::service();
  later.version = 2;
  // The service is swapped in the model itself, so the next frame sees it without a new init().
  m().host.card_service = &later;
  draw();
  EXPECT_FALSE(shows("Open Memory Card Manager")) << "only version 1";
}

// Host card slots for the "gamecube" profile.
int32_t assign(void*, int32_t, const char*, char*, int32_t) { return 0; }
// The panel's figures come from this status: 40 used of 251 is drawn as "40 / 251".
int32_t inspect(void*, int32_t, const char*, OstrelLauncherCHostCardStatus* status) {
  status->usable = 1;
  status->capacity = 251;
  status->used = 40;
  return 0;
}

TEST_F(SavePanel, ARunningGameGreysTheManagerAndTheHostSlots) {
  // The launcher cards: the manager's button, greyed with its reason.
  host_.card_service = card_fake::service();
  host_.in_game = 1;
  init();
  panel(700);
  // The click goes by the drawn label, so it succeeds on a greyed button too; that nothing
  // happened is checked by the manager staying closed.
  ASSERT_TRUE(click_text("Open Memory Card Manager"));
  EXPECT_FALSE(card_manager_ui::state().open);
  EXPECT_TRUE(tooltip_shown());
  EXPECT_TRUE(shows("Close the game before editing memory cards."));

  // Host slots: their switch and buttons.
  static const OstrelLauncherCHostCardSlot slots[] = {{"Slot A", nullptr, nullptr, 0, nullptr},
                                                      {"Slot B", nullptr, nullptr, 0, nullptr}};
  // The table and its slots are static because host_ refers to them by address, and fields not set
  // below stay zero.
  static OstrelLauncherCHostCardSlots table{};
  table.slots = slots;
  table.slot_count = 2;
  table.assign = assign;
  table.inspect = inspect;
  table.has_switch = 1;
  host_.system_name = "NINTENDO GAMECUBE";
  host_.host_card_slots = &table;
  std::snprintf(settings_.memcard_path[0], sizeof(settings_.memcard_path[0]), "/cards/a.raw");
  // The model is built again for the other console, with in_game still 1 from the first half.
  init();
  ASSERT_EQ(launcher_model_host_card_slot_count(&m()), 2);
  // The state before the click is kept, so the check holds whichever way the switch starts.
  const bool enabled = launcher_model_host_card_enabled(&m(), 0);
  ASSERT_TRUE(click_text("Enabled"));
  EXPECT_EQ(launcher_model_host_card_enabled(&m(), 0), enabled) << "the switch is greyed";
  ASSERT_TRUE(click_text("Browse"));
  EXPECT_FALSE(g_picker.open) << "Browse is greyed";
  EXPECT_TRUE(shows("Close the game before changing memory cards."));
  EXPECT_TRUE(shows("Slot A"));
  EXPECT_TRUE(shows("40 / 251"));
}

}  // namespace
