// The room's windows and panels drawn headless: the settings window's room
// address and a guest's read-back of the host's values, the cartridge panel
// over libraries with missing slots, and the Report Message dialog's reason.
#include "launcher/ui/pages/netplay/lobby_settings.h"

#include <gtest/gtest.h>

#include <cstring>

#include "launcher/model/netplay/match_settings.h"
#include "launcher/model/netplay/room_engine_script.h"
#include "launcher/ui/frame/frame_fixture.h"
#include "launcher/ui/pages/netplay/netplay_dialogs.h"
#include "mods/mod_provider.h"
#include "support/netplay_engine_fake.h"

namespace {

// Draws a single window or panel at a time by calling its draw function inside a frame, without
// the lobby page around it. A test fills host_ and the engine, calls init() for the model, sets
// the model's fields and passes the draw call to draw(), then checks the text and what the window
// wrote back into the model. The scripted engine from SetUp serves by default; the mod plan test
// puts the fake engine in its place before init().
class LobbyWindows : public frame_test::Frame {
 protected:
  void SetUp() override {
    Frame::SetUp();
    lobby_settings_reset();
    np_lobby_settings_forget();
    net_ = room_test::table(&engine_);
    host_.netplay_offered = 1;
    host_.netplay = &net_;
  }
  void TearDown() override {
    lobby_settings_reset();
    np_lobby_settings_forget();
    Frame::TearDown();
  }
  // The body runs twice and only the second frame's text is returned, so it must bear being
  // repeated.
  std::string draw(const std::function<void()>& body) {
    ui_.frame(body);
    ui_.frame(body);
    return drawn_text();
  }
  room_test::Engine engine_;
  OstrelLauncherCNetplayCallbacks net_{};
};

TEST_F(LobbyWindows, LanRoomAddressAndGuestFollowsTheHost) {
  engine_.is_host = 0;
  // For a guest the window copies these into the model within limits: delay 7 fits and stays,
  // prediction 30 is cut to 16, and the later delay of 1 is raised to 2.
  engine_.delay = 7;
  engine_.prediction = 30;
  LauncherModel& m = init();
  m.np_lan_lobby = 1;
  // The address has no port, so the 7777 expected below does not come from this string.
  std::strcpy(m.np_lobby_endpoint, "192.168.1.9");
  m.np_dialogs.lobby_settings = 1;
  const auto body = [&] { draw_lobby_settings_window(&m, &theme_); };
  const std::string text = draw(body);
  for (const char* part : {"ROOM", "LAN IP Address", "192.168.1.9", "7777", "Public IP Address", "Unavailable",
                           "MATCH SETTINGS", "(set by the host)"})
    EXPECT_TRUE(has(text, part)) << part;
  EXPECT_EQ(m.np_input_delay, 7);
  EXPECT_EQ(m.np_prediction, 16);
  engine_.delay = 1;
  draw(body);
  EXPECT_EQ(m.np_input_delay, 2) << "a guest reads every frame, clamped";
}

TEST_F(LobbyWindows, CartridgePanelOverMissingSlots) {
  static OstrelLauncherCCartridgeLibrary library{};
  // The library is static, so it is emptied here in case the test runs more than once in a
  // process.
  library = OstrelLauncherCCartridgeLibrary{};
  library.entry_count = 2;
  // Only entry 0 reports itself verified, which decides between "Verified" and "Select cartridge"
  // in the panel.
  library.entry = [](void*, int32_t i, char* name, int32_t size, char*, int32_t, int32_t* verified) {
    std::snprintf(name, size_t(size), i == 0 ? "Red Cart" : "Blue Cart");
    *verified = i == 0;
    return 1;
  };
  host_.cartridge_library = &library;
  LauncherModel& m = init();
  std::string text = draw([&] { draw_cartridge_library(&m, true); });
  EXPECT_TRUE(has(text, "Red Cart: Verified"));
  EXPECT_TRUE(has(text, "Blue Cart: Select cartridge"));
  EXPECT_FALSE(has(text, "Browse")) << "no set_cartridge, no Browse";
  EXPECT_FALSE(has(text, "My game")) << "no choose, no combo";

  // entry_count is still 2, but without the entry callback the whole panel is left out, heading
  // included.
  library.entry = nullptr;
  LauncherModel& absent = init();
  text = draw([&] { draw_cartridge_library(&absent, true); });
  EXPECT_FALSE(has(text, "Cartridge saves"));
}

TEST_F(LobbyWindows, ReportReasonOutOfRangeShowsTheFirst) {
  LauncherModel& m = init();
  std::strcpy(m.np_report_message_id, "m1");
  std::strcpy(m.np_report_sender, "Pal");
  // Drawing also puts the stored index back to 0, so the model agrees with the reason on screen.
  m.np_report_reason = 9;
  m.np_dialogs.report_message = 1;
  const std::string text = draw([&] { draw_report_message_dialog(&m, &theme_); });
  EXPECT_TRUE(has(text, "Reporting a message from"));
  EXPECT_TRUE(has(text, "Harassment"));
  EXPECT_EQ(m.np_report_reason, 0);
}

// A guest's view of the plan over the fake engine: what is missing, the
// download offer, and the plan complete once the downloads settle.
TEST_F(LobbyWindows, GuestPlanOffersTheMissingModAndSettles) {
  // The fake's state is shared by the whole process, so it is reset both here and at the end.
  netplay_fake::reset();
  netplay_fake::State& st = netplay_fake::state();
  st.in_lobby = true;
  st.plan = {netplay_fake::offered_mod("pack.a", "Faster Menus", true),
             netplay_fake::offered_mod("pack.b", "New Tracks", false)};
  // Set by hand to match the one mod above offered as not installed; "1 mod(s) unavailable."
  // depends on it.
  st.missing_mods = 1;
  st.downloads_supported = true;
  static OstrelLauncherCNetplayCallbacks fake{};
  fake = netplay_fake::table();
  static OstrelLauncherCModProvider provider{};
  host_.netplay = &fake;
  host_.mod_provider = &provider;
  LauncherModel& m = init();
  m.np_dialogs.lobby_mods = 1;
  const auto body = [&] { draw_lobby_mods_window(&m, &theme_); };
  std::string text = draw(body);
  for (const char* part : {"The host picks this lobby's mods.", "OK", "Faster Menus", "--", "New Tracks",
                           "not installed", "1 mod(s) unavailable.", "Download"})
    EXPECT_TRUE(has(text, part)) << part;

  // The download is started through the table, not by clicking, and draw() runs just the window's
  // body, so the test pumps the engine itself until the plan is complete.
  ASSERT_EQ(fake.download_all(fake.user), 0);
  fake.pump(fake.user);
  fake.pump(fake.user);
  text = draw(body);
  EXPECT_TRUE(has(text, "You have every mod this lobby needs.")) << text;
  netplay_fake::reset();
}

}  // namespace
