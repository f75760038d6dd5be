// The chat panel over a scripted lobby channel: what a send carries, what a
// refused send keeps, which lines are drawn, and a long history of full,
// unterminated lines.
#include "launcher/ui/pages/netplay/lobby_chat.h"

#include <gtest/gtest.h>

#include <cstring>

#include "launcher/model/netplay/moderation.h"
#include "launcher/model/netplay/room_engine_script.h"
#include "launcher/ui/frame/frame_fixture.h"

namespace {

using room_test::line;

class LobbyChat : public frame_test::Frame {
 protected:
  void SetUp() override {
    Frame::SetUp();
    // Moderation entries are kept outside the fixture, so they are dropped both before and after a
    // test.
    ostrel_moderation_reset();
    net_ = room_test::table(&engine_);
    host_.netplay_offered = 1;
    host_.netplay = &net_;
    init();
  }
  void TearDown() override {
    ostrel_moderation_reset();
    Frame::TearDown();
  }
  std::string draw() {
    ui_.frame([&] { draw_lobby_chat(&m(), &theme_, false); });
    return drawn_text();
  }
  // Types nothing: the buffer holds the text; the input takes the focus and
  // Enter sends.
  void send(const char* typed) {
    std::snprintf(m().np_lobby_chat_input, sizeof(m().np_lobby_chat_input), "%s", typed);
    // The focus request takes effect through drawing, hence two frames before Enter; a key pressed
    // earlier would not reach the input.
    m().np_lobby_chat_keep_focus = 1;
    draw();
    draw();
    ui_.press(ImGuiKey_Enter, [&] { draw_lobby_chat(&m(), &theme_, false); });
  }
  room_test::Engine engine_;
  OstrelLauncherCNetplayCallbacks net_{};
};

TEST_F(LobbyChat, SendsTrimmedTextAndNothingForBlanks) {
  send("    ");
  EXPECT_TRUE(engine_.sent.empty());
  send("  hi there  ");
  ASSERT_EQ(engine_.sent.size(), 1u);
  EXPECT_EQ(engine_.sent[0], "hi there");
  EXPECT_STREQ(m().np_lobby_chat_input, "");

  // A result other than 0 is a refusal. The typed text then stays for another try, while the
  // accepted send above emptied the buffer.
  engine_.chat_result = 1;
  send("kept");
  EXPECT_STREQ(m().np_lobby_chat_input, "kept");
  EXPECT_STREQ(m().np_status, "Chat is not available in this room.");
}

TEST_F(LobbyChat, IgnoredSendersHiddenOwnAndSystemLinesStay) {
  ostrel_moderation_load(dir_.c_str());
  ostrel_moderation_set("acct-troll", "Troll", kModerationIgnored);
  // The player's own account is blocked here and the notice carries the ignored sender's id. Both
  // lines must still show, because own and system lines are exempt from the filter.
  ostrel_moderation_set("acct-me", "Me", kModerationBlocked);
  engine_.chat = {line("Troll", "hidden words", 1, "acct-troll"), line("Me", "my own line", 2, "acct-me", true),
                  line("", "room notice", 3, "acct-troll", false, true), line("Pal", "hello", 4, "acct-pal")};
  const std::string text = draw();
  EXPECT_FALSE(has(text, "hidden words"));
  EXPECT_TRUE(has(text, "my own line"));
  EXPECT_TRUE(has(text, "room notice"));
  EXPECT_TRUE(has(text, "Pal"));
  EXPECT_EQ(m().np_lobby_chat_shown_seq, 4);
}

TEST_F(LobbyChat, LongHistoryOfFullLines) {
  OstrelLauncherCChatLine full;
  std::memset(&full, 'x', sizeof(full));  // every text full to its last byte, no NUL
  // The memset made both flags nonzero; set to 0, the lines are drawn as other players' messages.
  full.own = 0;
  full.system = 0;
  for (int i = 0; i < 10000; ++i) {
    full.sequence = i;
    engine_.chat.push_back(full);
  }
  // Comes after 10,000 lines, so a shown sequence of 10000 proves that the panel got to the end of
  // the history.
  engine_.chat.push_back(line("Last", "the end", 10000, "acct-last"));
  EXPECT_TRUE(has(draw(), "CHAT"));
  EXPECT_EQ(m().np_lobby_chat_shown_seq, 10000);
}

TEST_F(LobbyChat, WithoutTheChatSlots) {
  // The host points at net_ itself, so a second init() builds the model over the table without
  // this slot.
  net_.chat_send = nullptr;
  init();
  const std::string text = draw();
  EXPECT_TRUE(has(text, "This build does not have lobby chat."));
}

}  // namespace
