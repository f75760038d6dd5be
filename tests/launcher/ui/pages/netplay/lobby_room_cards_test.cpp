// The PlayStation room's memory cards and the display combo over the fake
// engine: the slot-1 card offered each frame, P2's card toggle with its two
// click paths, the P2 line, and "Your display" only for two sizes or more.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/ui/frame/frame_fixture.h"
#include "launcher/ui/pages/netplay/lobby_room.h"
#include "support/netplay_engine_fake.h"

namespace {

using netplay_fake::state;
using Offers = std::vector<std::pair<int32_t, int32_t>>;

class LobbyRoomCards : public frame_test::Frame {
 protected:
  void SetUp() override {
    Frame::SetUp();
    netplay_fake::reset();
    lobby_room_reset();
    table_ = netplay_fake::table();
    host_.netplay_offered = 1;
    host_.netplay = &table_;
    host_.system_name = "PLAYSTATION";
    state().in_lobby = true;
  }
  void TearDown() override {
    lobby_room_reset();
    Frame::TearDown();
  }
  // Host in P1, `guest` in P2; the local player is the host or the guest.
  LauncherModel& room(bool local_host, const OstrelLauncherCNetplayMember& guest) {
    state().is_host = local_host;
    state().members = {netplay_fake::member(0, "Hosty", -1, true, local_host), guest};
    state().members[1].local = !local_host;
    LauncherModel& model = init();
    model.view = kLauncherViewLobby;
    frames(2);
    later();
    return model;
  }
  static OstrelLauncherCNetplayMember guest(bool capable, bool has, bool offered) {
    OstrelLauncherCNetplayMember g = netplay_fake::member(1, "Guesto", 30);
    g.ready = 1;
    g.card_capable = capable, g.has_slot1_card = has, g.card_offered = offered;
    return g;
  }
  // The centre of the first glyph of `part` and the right edge of its last;
  // x -1 when the frame drew no such text.
  static std::pair<ImVec2, float> text_at(const std::string& part) {
    const ImFont* font = ImGui::GetFont();
    std::string text;
    std::vector<ImVec4> at;  // x0, y0, x1, y1
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; data && l < data->CmdListsCount; ++l) {
      const ImVector<ImDrawVert>& v = data->CmdLists[l]->VtxBuffer;
      for (int i = 0; i + 3 < v.Size; ++i) {
        const ImFontGlyph* g = glyph_at(font, v[i].uv, v[i + 2].uv);
        if (!g || g->Codepoint > 127) continue;
        text += char(g->Codepoint);
        at.push_back(ImVec4(v[i].pos.x, v[i].pos.y, v[i + 2].pos.x, v[i + 2].pos.y));
        i += 3;
      }
    }
    const size_t found = text.find(part);
    if (found == std::string::npos) return {ImVec2(-1, -1), -1};
    const ImVec4 a = at[found], b = at[found + part.size() - 1];
    return {ImVec2((a.x + a.z) / 2, (a.y + a.w) / 2), b.z};
  }
  // "Game ROM needed" opens for a player without a game: "Later" puts it away.
  void later() {
    const auto at = text_at("Later");
    if (at.first.x >= 0) click(at.first);
  }
  // P2's card toggle: 10 right of the name, 26 wide, on the name's line.
  ImVec2 toggle() {
    frame();
    const auto name = text_at("Guesto");
    EXPECT_GE(name.second, 0) << "P2's name is drawn";
    return ImVec2(name.second + 10 + 13, name.first.y);
  }
  void hover(ImVec2 at) {
    ui_.io().MousePos = at;
    frames(2);
  }
  OstrelLauncherCNetplayCallbacks table_{};
};

TEST_F(LobbyRoomCards, EveryFrameOffersTheSlotOneCardsUsabilityAndLeavesTheOfferAlone) {
  LauncherModel& m = room(false, guest(true, false, false));
  state().card_offers.clear();
  frame();
  ASSERT_FALSE(state().card_offers.empty());
  EXPECT_EQ(state().card_offers.back(), std::make_pair(0, -1)) << "no card in slot 1";

  std::strcpy(m.settings.memcard_path[0], "cards/one.mcd");
  m.settings.memcard_enabled[0] = 1;
  frame();
  EXPECT_EQ(state().card_offers.back(), std::make_pair(1, -1));
  m.settings.memcard_enabled[0] = 0;
  frame();
  EXPECT_EQ(state().card_offers.back(), std::make_pair(0, -1)) << "switched off";
}

TEST_F(LobbyRoomCards, TheP2LineShowsOnlyWhileTheCardIsIn) {
  struct Case {
    bool capable, has, offered;
    int32_t guest_cards;
    bool line;
  } cases[] = {
      {true, true, true, 1, true},    {true, true, false, 1, false}, {true, false, true, 1, false},
      {false, true, true, 1, false},  {true, true, true, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.capable << c.has << c.offered << c.guest_cards);
    state().guest_cards = c.guest_cards;
    room(true, guest(c.capable, c.has, c.offered));
    // The headless font has no dash: the line is read up to it.
    EXPECT_EQ(has(frame(), "P2 (Guesto) brings their memory card"), c.line);
  }
}

TEST_F(LobbyRoomCards, TheToggleOffersTheOwnCardOrSwitchesGuestCardsForTheHost) {
  struct Case {
    bool local_host, capable, has, offered;
    int32_t guest_cards;
    const char* tip;
    std::pair<int32_t, int32_t> offer;  // {-1, -1}: none sent by the click
    int32_t guest_set;                  // -1: none
  } cases[] = {
      {false, true, true, false, 1, "Click to turn it on.", {1, 1}, -1},
      {false, true, true, true, 1, "Guesto brings their slot-1 card and it becomes", {1, 0}, -1},
      {false, true, false, false, 1, "No memory card enabled in your slot 1.", {-1, -1}, -1},
      {true, true, true, true, 1, "Click to turn it off.", {-1, -1}, 0},
      {true, true, true, true, 0, "Click to allow P2's card.", {-1, -1}, 1},
      {true, true, true, false, 1, "Guesto has a memory card but has not offered it. Only Guesto can turn", {-1, -1}, -1},
      {true, false, false, false, 1, "Guesto's launcher cannot bring a memory card (older build).", {-1, -1}, -1},
      {true, true, false, false, 1, "Guesto has no slot-1 memory card to bring.", {-1, -1}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tip);
    state().guest_cards = c.guest_cards;
    state().guest_card_sets.clear();
    LauncherModel& model = room(c.local_host, guest(c.capable, c.has, c.offered));
    std::strcpy(model.settings.memcard_path[0], "cards/one.mcd");
    model.settings.memcard_enabled[0] = 1;
    const ImVec2 at = toggle();
    hover(at);
    EXPECT_TRUE(tooltip_shown());
    EXPECT_TRUE(has(drawn_text(), c.tip));
    state().card_offers.clear();
    click(at);
    Offers sent;
    for (const auto& o : state().card_offers)
      if (o.second != -1) sent.push_back(o);
    EXPECT_EQ(sent, c.offer.first < 0 ? Offers{} : Offers{c.offer});
    EXPECT_EQ(state().guest_card_sets, c.guest_set < 0 ? std::vector<int32_t>{} : std::vector<int32_t>{c.guest_set});
  }
}

TEST_F(LobbyRoomCards, TheRoomShowsTheDisplayComboOnlyForTwoSizesOrMore) {
  static const char* const sizes[] = {"1x", "2x"};
  host_.netplay_view_labels = sizes;
  for (int32_t count : {1, 2}) {
    host_.netplay_view_count = count;
    room(true, guest(true, true, true));
    EXPECT_EQ(has(frame(), "Your display"), count == 2) << count;
  }
}

}  // namespace
