// Controller paks: the kind combo, the Transfer Pak card and the "tpak"
// panel's layout.
#include <gtest/gtest.h>

#include <cstring>

#include "cards_fixture.h"
#include "launcher/model/devices/cards_paks.h"
#include "launcher/model/launcher_model.h"
#include "launcher/ui/pages/cards/controller_paks.h"

namespace {

// A library of one cartridge whose name may fill its buffer to the end.
int32_t library_entry(void*, int32_t index, char* name, int32_t name_size, char* path, int32_t path_size,
                      int32_t* verified) {
  // Index 0 is the single entry, in step with the entry_count of 1 that the library test sets; any
  // other index returns 0 and leaves the outputs untouched.
  if (index != 0) return 0;
  std::snprintf(name, size_t(name_size), "POCKET QUEST RED");
  // The fill covers all of path_size, so code that took this buffer for a C string would read past
  // its end.
  std::memset(path, 'p', size_t(path_size));  // no NUL: the card ends it
  *verified = 1;
  return 1;
}

// Tests change host_ and settings_ first and then call init(); paths and inspections go into m()
// after it.
class Paks : public cards_test::Ui {
 protected:
  void SetUp() override {
    Ui::SetUp();
    host_.system_name = "NINTENDO 64";
    host_.pak_port_count = 1;
    // avail_tpak() is false while the player tabs are shown, so the panel's tests need them
    // hidden.
    host_.player_tabs_hidden = 1;
  }
  void TearDown() override {
    // The pak options are set by a free function, not through host_, so without this reset the
    // mask and the pointer to kinds_ would outlast the fixture and reach the next test.
    ostrel_launcher_set_n64_pak_options(0, nullptr);
    Ui::TearDown();
  }
  // The host's own kinds: every port a Rumble Pak, both paks offered.
  void rumble_paks() {
    for (int32_t& kind : kinds_) kind = 2;
    // These kinds win over settings_.pak_kind: a test that started with kind 1 on port 0 loses its
    // card after this call, without a new init().
    ostrel_launcher_set_n64_pak_options(3, kinds_);
  }
  // A member rather than a local, so the pointer handed over stays good until TearDown() replaces
  // it.
  int32_t kinds_[4] = {};
  void card(int32_t port, float width = 400) {
    // Port and width are captured by value, because the body runs in later frames, after card()
    // has returned.
    body_ = [this, port, width] { draw_pak_card(&m(), &theme_, port, width); };
  }
  // The host's inspection of port 0, as the card reads it.
  void inspected(const char* cartridge_title, int32_t colour) {
    OstrelLauncherCPakInfo& info = m().pak_info[0];
    // Clearing first drops an earlier inspection, and it also ends the title, which is copied
    // below without its NUL.
    std::memset(&info, 0, sizeof(info));
    // The record is packed: cartridge title in bytes 4 to 99, game title from 100 to 131, game ID
    // from 132 to 147, then the colour at 148. A title must stay under 96 bytes to keep a NUL
    // behind it.
    std::memcpy(info.host_data + 4, cartridge_title, std::strlen(cartridge_title));
    std::memcpy(info.host_data + 148, &colour, sizeof(colour));
    m().pak_inspected[0] = 1;
  }
};

TEST(PakPicture, TheColourIndexChoosesAPicture) {
  // Colour 7 comes out as picture 4 and -1 as 0, so an index out of range still gives a picture;
  // without an inspection colour 3 is ignored and gives 0.
  const struct {
    bool inspected;
    int32_t colour, picture;
  } cases[] = {{true, 7, 4}, {true, -1, 0}, {true, 2, 2}, {true, 0, 0}, {false, 3, 0}};
  for (const auto& c : cases) EXPECT_EQ(pak_picture_index(c.inspected, c.colour), c.picture) << c.colour;
}

TEST_F(Paks, TheKindComboOffersWhatTheHostOffers) {
  settings_.pak_kind[0] = 1;
  init();
  body_ = [this] { pak_kind_picker(&m(), 0, 200); };
  // The label of the current kind is what the closed combo shows, so clicking it opens the list;
  // the extra frame brings the list's texts into text_.
  ASSERT_TRUE(click_text("Transfer Pak"));
  draw();
  EXPECT_TRUE(shows("None"));
  EXPECT_FALSE(shows("Rumble Pak")) << "the default mask offers the Transfer Pak only";
  // ImGui puts "Combo" in the name of a combo's popup, which keeps the click inside the list.
  ASSERT_TRUE(click_text("None", "Combo"));
  EXPECT_EQ(launcher_model_n64_pak_kind(&m(), 0), 0);
  rumble_paks();
  ASSERT_TRUE(click_text("Rumble Pak"));
  draw();
  EXPECT_TRUE(shows("Transfer Pak")) << "a mask of both";
}

TEST_F(Paks, TheCardTitleNamesThePlayerAndThePak) {
  settings_.pak_kind[0] = 1;
  init();
  card(0);
  draw(4);
  EXPECT_TRUE(shows("PLAYER 1 - TRANSFER PAK"));
  EXPECT_TRUE(shows("No cartridge"));
  EXPECT_TRUE(shows("No save selected"));
  rumble_paks();
  draw(4);
  EXPECT_FALSE(shows("PLAYER 1")) << "a Rumble Pak has no card";
}

TEST_F(Paks, ClearIsLitWithOnlyASaveAndTheSaveBrowseWaitsForACartridge) {
  settings_.pak_kind[0] = 1;
  init();
  // Only the save path is set. The cartridge path stays empty, which is the state where Clear must
  // still work.
  std::snprintf(m().settings.pak_save_path[0], sizeof(m().settings.pak_save_path[0]), "/saves/red.sav");
  card(0);
  ASSERT_TRUE(click_text("Browse", "", -1));  // the battery save's
  EXPECT_FALSE(g_picker.open) << "greyed without a cartridge";
  ASSERT_TRUE(click_text("Clear"));  // the cartridge row's
  EXPECT_EQ(m().settings.pak_save_path[0][0], 0);
  EXPECT_EQ(launcher_model_n64_pak_kind(&m(), 0), 1) << "still a Transfer Pak";
  // Index 0 is the first Browse drawn, the cartridge's, which works without a cartridge.
  ASSERT_TRUE(click_text("Browse"));
  EXPECT_TRUE(g_picker.open);
  EXPECT_STREQ(g_picker.title, "Select Game Boy cartridge");
}

TEST_F(Paks, ACartridgeTheLibraryDoesNotKnowIsDropped) {
  static OstrelLauncherCCartridgeLibrary library{};
  library.entry_count = 1;
  library.entry = library_entry;
  host_.cartridge_library = &library;
  settings_.pak_kind[0] = 1;
  init();
  std::snprintf(m().settings.pak_rom_path[0], sizeof(m().settings.pak_rom_path[0]), "/gb/other.gb");
  inspected("BLOCK DROP", 2);
  card(0);
  draw(4);
  // Nothing was clicked: drawing the card is what emptied the path.
  EXPECT_EQ(m().settings.pak_rom_path[0][0], 0);
  EXPECT_EQ(launcher_model_n64_pak_kind(&m(), 0), 1);
  EXPECT_TRUE(shows("No Cartridge"));
  EXPECT_FALSE(shows("BLOCK DROP"));

  std::snprintf(m().settings.pak_rom_path[0], sizeof(m().settings.pak_rom_path[0]), "/gb/red.gb");
  // The entry's name POCKET QUEST RED begins with this title. Its own path is all p's and not
  // /gb/red.gb, so it is the title that matches.
  inspected("POCKET QUEST", 7);
  draw(4);
  EXPECT_STREQ(m().settings.pak_rom_path[0], "/gb/red.gb") << "a title the entry begins with matches";
  EXPECT_TRUE(shows("POCKET QUEST"));
  EXPECT_FALSE(shows("No Cartridge"));
}

TEST_F(Paks, TitlesThatFillTheirFieldsEndWithTheField) {
  settings_.pak_kind[0] = 1;
  init();
  std::snprintf(m().settings.pak_rom_path[0], sizeof(m().settings.pak_rom_path[0]), "/gb/red.gb");
  // This clears the whole record, so it has to run before the fills below.
  inspected("", 1);
  OstrelLauncherCPakInfo& info = m().pak_info[0];
  std::memset(info.host_data + 4, 'C', 96);   // cartridge title, no NUL
  // The C's run straight into the G's. The drawn text must read C's, then the next line's
  // ellipsis, then G's; a title read too far would put a G right after a C.
  std::memset(info.host_data + 100, 'G', 32);  // game title, no NUL
  std::memset(info.host_data + 132, '7', 16);  // game ID, no NUL
  std::memset(info.message, 'M', sizeof(info.message));
  info.save_refused = 1;
  card(0);
  draw(4);
  // Each line is cut from the left to the card (the test font draws the
  // ellipsis as "?"); what is left ends where its field ends (ASan watches
  // the reads).
  EXPECT_TRUE(shows(std::string(8, 'C') + "?" + std::string(8, 'G'))) << "the cartridge line ends with its title";
  EXPECT_TRUE(shows("ID " + std::string(16, '7')));
  EXPECT_FALSE(shows(std::string(17, '7')));
  EXPECT_TRUE(shows(std::string(40, 'M'))) << "the save's problem";
}

TEST_F(Paks, ThreeCardsIn700PixelsStandTwoThenOne) {
  host_.player_count = 3;
  host_.pak_port_count = 3;
  for (int port = 0; port < 3; ++port) settings_.pak_kind[port] = 1;
  init();
  ASSERT_TRUE(avail_tpak(&m()));
  // The positions below are worked out with this gap, so a changed theme stops the test here.
  ASSERT_EQ(theme_.spacing_md, 16);
  body_ = [this] {
    ImGui::BeginChild("host", ImVec2(700, 0), false);
    panel_tpak_draw(&m(), &theme_);
    ImGui::EndChild();
  };
  draw(4);
  ImGuiWindow* cards[3] = {};
  for (int port = 0; port < 3; ++port) {
    // ImGui names a child by its parent, a slash, the id and an underscore before a hash; the
    // closing underscore keeps the match to this port alone.
    const std::vector<ImGuiWindow*> found = windows(("/pk" + std::to_string(port) + "_").c_str());
    ASSERT_EQ(found.size(), 1u) << port;
    cards[port] = found[0];
    // Two cards and one gap fill the row: (700 - 16) / 2 = 342. The third card wraps.
    EXPECT_FLOAT_EQ(cards[port]->Size.x, 342) << port;
  }
  EXPECT_FLOAT_EQ(cards[1]->Pos.y, cards[0]->Pos.y);
  EXPECT_FLOAT_EQ(cards[1]->Pos.x, cards[0]->Pos.x + 342 + 16);
  EXPECT_FLOAT_EQ(cards[2]->Pos.x, cards[0]->Pos.x);
  EXPECT_GT(cards[2]->Pos.y, cards[0]->Pos.y);
  EXPECT_TRUE(shows("PLAYER 3 - TRANSFER PAK"));
}

TEST_F(Paks, ThePanelNeedsItsOwnPlaceAndAPakWithACard) {
  settings_.pak_kind[0] = 1;
  host_.player_tabs_hidden = 0;
  init();
  EXPECT_FALSE(avail_tpak(&m())) << "the devices panel shows the paks";
  host_.player_tabs_hidden = 1;
  // The changed flag is read from host_ by a new init(), whereas rumble_paks() below takes effect
  // without one.
  init();
  EXPECT_TRUE(avail_tpak(&m()));
  rumble_paks();
  EXPECT_FALSE(avail_tpak(&m())) << "a Rumble Pak has no card";
}

}  // namespace
