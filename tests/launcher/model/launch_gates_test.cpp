// The gates before Play, the Mods page and a netplay match, and the launch
// state's frames.
#include "launcher/model/launch_gates.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "launcher/model/game_image.h"
#include "support/launcher_fixture.h"

namespace {

int32_t no_sources(void*) { return 0; }
int32_t no_row(void*, int32_t, OstrelLauncherCRomSource*) { return 0; }
// Present though there is no row to set: the model takes a source table without a set function for
// no table at all.
int32_t no_set(void*, int32_t, const char*) { return 0; }
int32_t broken_files(void*) { return -1; }
int32_t in_lobby(void*) { return 1; }
int32_t not_ready(void*) { return 0; }
int32_t assign_card(void*, int32_t, const char*, char*, int32_t) { return 1; }

class Gates : public launcher_test::ModelFixture {
 protected:
  // Gives the launchable starting point of the tests: a freshly initialised model that has adopted
  // an image. Changes made to model.host by a test do not reach host_, so the next call starts
  // without them.
  LauncherModel& ready() {
    image_ = write("game.sfc", launcher_test::pattern_bytes(4096));
    LauncherModel& model = init();
    lm_adopt_rom(&model, image_.c_str());
    return model;
  }
  std::string image_;
};

TEST_F(Gates, EachGateFailsPlayAlone) {
  // Static, because the spoilers are lambdas turned into plain function pointers: these may
  // capture nothing, yet can name objects of static storage.
  static OstrelLauncherCRomSources sources{nullptr, no_sources, no_row, no_set, nullptr};
  static OstrelLauncherCSystemFiles files{nullptr, broken_files, nullptr, nullptr};
  static OstrelLauncherCCustomContent content{};
  static OstrelLauncherCNetplayCallbacks net{};
  // The cartridge gate is tried with both tables in place: in_lobby answers yes while the library
  // answers not ready.
  net.in_lobby = in_lobby;
  static OstrelLauncherCCartridgeLibrary library{};
  library.ready = not_ready;
  static OstrelLauncherCHostCardSlot slot{};
  static OstrelLauncherCHostCardSlots cards{};
  cards.slots = &slot;
  cards.slot_count = 1;
  cards.assign = assign_card;
  static OstrelLauncherCPeripheral peripheral{};
  const struct {
    const char* name;
    void (*spoil)(LauncherModel&);
  } gates[] = {
      {"an image waits to be prepared", [](LauncherModel& m) { m.pending_image = 1; }},
      {"the system key is missing", [](LauncherModel& m) { m.host.system_key_required = 1; }},
      {"ROM sources", [](LauncherModel& m) { m.host.rom_sources = &sources; }},
      {"system files", [](LauncherModel& m) { m.host.system_files = &files; }},
      {"custom content busy",
       [](LauncherModel& m) {
         m.host.custom_content = &content;
         m.content_status.state = 1;
       }},
      {"no size measured", [](LauncherModel& m) { strcpy(m.image_size_text, "--"); }},
      {"a patch switched on without a file",
       [](LauncherModel& m) {
         // Set after the start, which would itself switch off a patch without a path.
         m.host.rom_patch_offered = 1;
         m.settings.rom_patch_enabled = 1;
       }},
      {"a fingerprint the image fails", [](LauncherModel& m) { m.host.accepted_sha1_count = 1; }},
      {"the BIOS",
       [](LauncherModel& m) {
         m.host.bios_required = 1;
         m.bios_ready = 0;
       }},
      {"a prepare job", [](LauncherModel& m) { m.job_running = 1; }},
      {"a lobby's cartridges",
       [](LauncherModel& m) {
         m.host.cartridge_library = &library;
         m.host.netplay = &net;
       }},
      {"a blocking Transfer Pak",
       [](LauncherModel& m) {
         // Port 0 holds a pak of kind 1 and its cartridge is absent; the offer and the port count
         // bring that port into play.
         m.host.pak_files_offered = 1;
         m.host.pak_port_count = 1;
         m.settings.pak_kind[0] = 1;
         m.pak_cartridge_present[0] = 0;
       }},
      {"a host memory card",
       [](LauncherModel& m) {
         m.host.host_card_slots = &cards;
         strcpy(m.settings.memcard_path[0], "card.mcd");
         // The card has been looked at and found unusable, which is a different state from one not
         // yet inspected.
         m.host_card_inspected[0] = 1;
         m.host_card_status[0].usable = 0;
       }},
      {"a peripheral not attached",
       [](LauncherModel& m) {
         m.host.peripherals = &peripheral;
         m.host.peripheral_count = 1;
       }},
  };
  // The control: the untouched model launches, so each refusal in the loop is the work of its one
  // spoiler.
  ASSERT_TRUE(launcher_model_can_launch(&ready()));
  for (const auto& gate : gates) {
    LauncherModel& model = ready();
    gate.spoil(model);
    EXPECT_FALSE(launcher_model_can_launch(&model)) << gate.name;
  }
  LauncherModel& model = ready();
  model.host.peripherals = &peripheral;
  // The list pointer is valid and the peripheral in it is the one that blocked above, so being
  // able to launch shows that a count below zero brings in no row.
  model.host.peripheral_count = -3;
  EXPECT_TRUE(launcher_model_can_launch(&model)) << "a negative count lists none";
  EXPECT_FALSE(launcher_model_can_launch(nullptr));
}

// Follows launch_announced: 0 at rest, 1 when requested, 2 once the request's frame has passed, 3
// after a launch that succeeded. A failed launch returns it to 0, from where the same path can be
// taken again.
TEST_F(Gates, TheLaunchWaitsOneFrameAndForNoExitAction) {
  LauncherModel& model = ready();
  launcher_model_launch_request(&model);
  EXPECT_EQ(model.launch_announced, 1);
  launcher_model_launch_request(&model);
  EXPECT_EQ(model.launch_announced, 1) << "a second request changes nothing";
  EXPECT_FALSE(launcher_model_launch_due(&model)) << "not on the request's frame";
  model.exit_action = kLauncherExitQuit;
  EXPECT_FALSE(launcher_model_launch_due(&model));
  EXPECT_EQ(model.launch_announced, 2);
  // A pending exit holds the launch back without cancelling it: as soon as the action is Stay
  // again, the request is due.
  model.exit_action = kLauncherExitStay;
  EXPECT_TRUE(launcher_model_launch_due(&model));
  EXPECT_FALSE(launcher_model_launch_due(&model)) << "once per request";
  launcher_model_launch_finish(&model, false);
  EXPECT_EQ(model.launch_announced, 0);
  launcher_model_launch_request(&model);
  EXPECT_EQ(model.launch_announced, 1) << "a failed launch starts over";
  EXPECT_FALSE(launcher_model_launch_due(&model));
  EXPECT_TRUE(launcher_model_launch_due(&model));
  launcher_model_launch_finish(&model, true);
  EXPECT_EQ(model.launch_announced, 3);
}

TEST_F(Gates, ModsAndNetplayWithoutDiscs) {
  static OstrelLauncherCNetplayCallbacks net{};
  LauncherModel& model = ready();
  EXPECT_TRUE(launcher_model_can_open_mods(&model));
  EXPECT_FALSE(launcher_model_netplay_disc_ok(&model));
  model.host.netplay_offered = 1;
  model.host.netplay = &net;
  // A table without a single callback is enough here; the gate wants the offer and the table, and
  // the model has no discs to object to.
  EXPECT_TRUE(launcher_model_netplay_disc_ok(&model));
  model.job_running = 1;
  EXPECT_FALSE(launcher_model_can_open_mods(&model));
  model.job_running = 0;
  model.restart_pending = 1;
  EXPECT_FALSE(launcher_model_can_open_mods(&model));
}

}  // namespace
