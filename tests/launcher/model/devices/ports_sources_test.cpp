// Players' input sources and port types: one pad per SNES player, saved pads
// matched to the connected ones, the keyboard's pad modes, the PlayStation's
// pointer devices and mouse pairing, and peripherals through the host.
#include "launcher/model/devices/ports_sources.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/model/devices/cards_paks.h"

#include "support/launcher_fixture.h"

namespace {

// Builds pads with a chosen id, name, GUID and identity, and checks how the model ties them to
// players, ports and port types. A test fills host_ and settings_ and calls init(), then either
// picks a source by hand or passes a list of connected pads to the sync call. The fixture helpers
// read labels back from the current model, so they need init() first. The last test sends
// peripheral settings through a callback that counts its calls, to show what the host gets to see.
LauncherGamepadInfo pad(uint32_t id, const char* name, const char* guid, const char* identity = "") {
  LauncherGamepadInfo info{};
  info.instance_id = id;
  snprintf(info.name, sizeof(info.name), "%s", name);
  snprintf(info.guid, sizeof(info.guid), "%s", guid);
  snprintf(info.identity, sizeof(info.identity), "%s", identity);
  return info;
}

// Pads with the same GUID count as the same model. The identity, where there is one, is what tells
// two of them apart.
constexpr char kGuid[] = "03000000aaaa0000bbbb000000000000";
constexpr char kOtherGuid[] = "03000000cccc0000dddd000000000000";

class PortsSources : public launcher_test::ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    host_.system_name = "SUPER NINTENDO";
    host_.player_count = 3;
  }
  std::string label(int32_t player) { return launcher_model_player_src_label(&m(), player); }
  // Returns the labels in the order offered, so a position in this vector is also the index the
  // port type calls expect.
  std::vector<std::string> type_labels() {
    LauncherPortType types[12];
    const int32_t n = launcher_model_port_types(&m(), types, 12);
    std::vector<std::string> labels;
    for (int32_t i = 0; i < n && i < 12; ++i) labels.push_back(types[i].label);
    return labels;
  }
};

TEST_F(PortsSources, OnTheSnesOnePadServesOnePlayer) {
  LauncherModel& model = init();
  const LauncherGamepadInfo first = pad(4, "SNES Pad", kGuid, "aa");
  launcher_model_set_physical_source(&model, 0, &first);
  EXPECT_EQ(label(0), "SNES Pad");
  // The stored seat is the instance id plus 1, here 4 + 1 = 5, which leaves 0 free to mean that no
  // pad is bound.
  EXPECT_EQ(model.settings.pad_instance[0], 5);
  // Giving the same pad to player 1 takes it away from player 0, whose source, label and seat are
  // all cleared.
  launcher_model_set_physical_source(&model, 1, &first);
  EXPECT_EQ(model.settings.source[0], kLauncherSourceNone);
  EXPECT_EQ(label(0), "None");
  EXPECT_EQ(model.settings.pad_instance[0], 0);
  EXPECT_STREQ(model.settings.pad_identity[1], "aa");
  const LauncherGamepadInfo plain = pad(6, "", kGuid);
  launcher_model_set_physical_source(&model, 2, &plain);
  EXPECT_STREQ(model.settings.pad_identity[2], "manual") << "a pad without identity, chosen by hand";
  EXPECT_EQ(label(2), kGuid) << "an unnamed pad shows its GUID";
  // These three calls must change nothing. Player 0 lost its pad above, so a source still at none
  // shows that the null pad was refused.
  launcher_model_set_physical_source(&model, 8, &first);
  launcher_model_set_physical_source(&model, -1, &first);
  launcher_model_set_physical_source(&model, 0, nullptr);
  EXPECT_EQ(model.settings.source[0], kLauncherSourceNone) << "players outside 0..7 and no pad are refused";
  // Adding 1 to this id wraps round to 0, the value for no seat. Two players holding 0 must not be
  // taken for two players on one pad, so player 1 keeps its gamepad.
  const LauncherGamepadInfo odd = pad(0xFFFFFFFFu, "Odd", kGuid);
  launcher_model_set_physical_source(&model, 1, &odd);
  launcher_model_set_physical_source(&model, 0, &odd);
  EXPECT_EQ(model.settings.pad_instance[0], 0) << "an id without a seat";
  EXPECT_EQ(model.settings.source[1], kLauncherSourceGamepad) << "no seat is no shared pad";
}

TEST_F(PortsSources, SyncMatchesSavedPadsToConnectedOnes) {
  struct Player {
    int32_t seat;
    const char* guid;
    const char* identity;
    const char* name;
  };
  // Each case pairs what a player saved with the pads now connected. In the first, seat 3 stands
  // for id 2, which is present with the right GUID, so the match is 3 and the label is the
  // connected pad's name. In the second that seat is gone and the identity finds id 9, giving 10.
  // A lone pad of the right GUID is taken when no seat was saved, but not when the saved seat has
  // gone and there is no identity to confirm it.
  struct Case {
    const char* why;
    Player player;
    std::vector<LauncherGamepadInfo> pads;
    int32_t matched;  // instance id + 1, 0 none
    const char* label;
  } cases[] = {
      {"the seat and GUID still agree", {3, kGuid, "", "Old"}, {pad(1, "A", kGuid), pad(2, "B", kGuid)}, 3, "B"},
      {"plugged in again under another id", {3, kGuid, "id-b", "B"},
       {pad(7, "A", kGuid, "id-a"), pad(9, "B", kGuid, "id-b")}, 10, "B"},
      {"two of one model, neither seat nor identity", {0, kGuid, "", ""},
       {pad(1, "Pad", kGuid), pad(2, "Pad", kGuid)}, 0, "Gamepad (choose device)"},
      {"the one pad of its GUID", {0, kGuid, "", ""}, {pad(1, "Pad", kOtherGuid), pad(2, "Mine", kGuid)}, 3, "Mine"},
      {"a seat of a pad now gone, no identity", {5, kGuid, "", "Saved"}, {pad(1, "Pad", kGuid)}, 0, "Saved"},
      {"chosen by hand: only its seat counts", {5, kGuid, "manual", "Saved"}, {pad(1, "Pad", kGuid)}, 0, "Saved"},
      {"no pads at all", {1, kGuid, "id", "Saved"}, {}, 0, "Saved"},
  };
  for (const Case& c : cases) {
    // Clears what the previous case saved, so that no old seat, GUID or identity can produce a
    // match.
    settings_ = {};
    settings_.source[0] = kLauncherSourceGamepad;
    settings_.pad_instance[0] = c.player.seat;
    strcpy(settings_.pad_guid[0], c.player.guid);
    strcpy(settings_.pad_identity[0], c.player.identity);
    strcpy(settings_.pad_name[0], c.player.name);
    LauncherModel& model = init();
    const LauncherGamepadInfo none{};
    // An empty vector may return a null pointer, and the sync call ignores a null list. Passing a
    // real address with a count of 0 makes it run and find no pads.
    launcher_model_sync_physical_sources(&model, c.pads.empty() ? &none : c.pads.data(), int32_t(c.pads.size()));
    EXPECT_EQ(model.pad_matched[0], c.matched) << c.why;
    EXPECT_EQ(label(0), c.label) << c.why;
  }
}

TEST_F(PortsSources, SameNamedPadsAreNumberedInListOrder) {
  settings_.source[0] = settings_.source[1] = settings_.source[2] = kLauncherSourceGamepad;
  const LauncherGamepadInfo pads[] = {pad(10, "Twin", kGuid, "i0"), pad(11, "Twin", kGuid, "i1"),
                                      pad(12, "Twin", kGuid, "i2")};
  // Player 0 saved the identity of the third pad in the list, so its label gets the number 3 and
  // its seat becomes 12 + 1 = 13. The numbers follow the list and not the order of the players.
  const int32_t order[] = {2, 0, 1};  // player p saved pad order[p]
  for (int32_t p = 0; p < 3; ++p) strcpy(settings_.pad_identity[p], pads[order[p]].identity);
  LauncherModel& model = init();
  launcher_model_sync_physical_sources(&model, pads, 3);
  EXPECT_EQ(label(0), "Twin (3)");
  EXPECT_EQ(label(1), "Twin (1)");
  EXPECT_EQ(label(2), "Twin (2)");
  EXPECT_EQ(model.settings.pad_instance[0], 13);
  // The number belongs to the label alone. If it were saved with the name, it would go stale as
  // soon as the list changed.
  EXPECT_STREQ(model.settings.pad_name[1], "Twin");
  // A long name gives way to the number.
  LauncherGamepadInfo long_pads[2] = {pad(1, "", kGuid, "i0"), pad(2, "", kGuid, "i1")};
  // Writes 63 letters into a name that was zeroed before, so the byte after them still ends the
  // string.
  memset(long_pads[0].name, 'n', 63);
  memset(long_pads[1].name, 'n', 63);
  launcher_model_sync_physical_sources(&model, long_pads, 2);
  EXPECT_EQ(label(0), "Twin") << "its pad is gone: the saved name";
  // The number takes four characters, so 59 letters remain and the label is again 63 characters
  // long. Cutting the end instead would lose the part that tells the two pads apart.
  EXPECT_EQ(label(1), std::string(59, 'n') + " (1)");
}

TEST_F(PortsSources, PlayersOfOneModelWithoutSeatsWaitForAChoice) {
  for (int32_t p = 0; p < 2; ++p) {
    settings_.source[p] = kLauncherSourceGamepad;
    strcpy(settings_.pad_guid[p], kGuid);
  }
  LauncherModel& model = init();
  const LauncherGamepadInfo only = pad(1, "Pad", kGuid);
  // Both players saved this GUID and neither has a seat or identity, so giving the pad to the
  // first in line would be a guess. When player 1 moves to the keyboard one claimant is left, and
  // the match is 1 + 1 = 2.
  launcher_model_sync_physical_sources(&model, &only, 1);
  EXPECT_EQ(model.pad_matched[0], 0) << "either player could own it";
  EXPECT_EQ(model.pad_matched[1], 0);
  model.settings.source[1] = kLauncherSourceKeyboard;
  launcher_model_sync_physical_sources(&model, &only, 1);
  EXPECT_EQ(model.pad_matched[0], 2);
  EXPECT_STREQ(model.settings.pad_identity[0], "manual") << "a pad without identity";
}

TEST_F(PortsSources, SyncRefusesWhatItCannotHold) {
  settings_.source[0] = kLauncherSourceGamepad;
  strcpy(settings_.pad_name[0], "Saved");
  LauncherModel& model = init();
  // Nine pads are more than the sync call accepts. It ignores the whole list and does not use the
  // first ones.
  std::vector<LauncherGamepadInfo> nine(9, pad(1, "Pad", kGuid));
  launcher_model_sync_physical_sources(&model, nine.data(), 9);
  launcher_model_sync_physical_sources(&model, nullptr, 0);
  launcher_model_sync_physical_sources(&model, nine.data(), -1);
  // A sync that ran would have set this label, at least to the saved name, so an empty label
  // proves that the calls returned early.
  EXPECT_STREQ(model.pad_label[0], "") << "nothing was synced";
  launcher_model_sync_physical_sources(nullptr, nine.data(), 1);
}

TEST_F(PortsSources, KeyboardsPlayTheDPad) {
  host_.port_types_offered = 1;
  host_.port_type_choice = 1;
  LauncherModel& model = init();
  EXPECT_EQ(type_labels(), (std::vector<std::string>{"Analog", "D-Pad"}));
  // Choosing the keyboard also changes the port type, because it has no sticks to play an analog
  // pad with.
  launcher_model_set_source(&model, 0, kLauncherSourceKeyboard, 0, nullptr, nullptr);
  EXPECT_EQ(model.settings.port_type[0], kLauncherPadDigital);
  // The call returns the reason as text, or null if the type can be chosen. Index 2 lies past the
  // two types offered and gets a reason of its own.
  EXPECT_STREQ(launcher_model_port_type_unavailable(&model, 0, 0), "A keyboard has no analog sticks.");
  EXPECT_EQ(launcher_model_port_type_unavailable(&model, 0, 1), nullptr);
  EXPECT_STREQ(launcher_model_port_type_unavailable(&model, 0, 2), "Not offered for this game.");
  // Goes through the same rule as the text above, so the analog type is refused and the port stays
  // as it was.
  launcher_model_set_port_type(&model, 0, 0);
  EXPECT_EQ(model.settings.port_type[0], kLauncherPadDigital) << "refused";
  launcher_model_set_source(&model, 1, kLauncherSourceGamepad, 3, "Pad", kGuid);
  EXPECT_EQ(model.settings.port_type[1], kLauncherPadAnalog);
  launcher_model_set_port_type(&model, 1, 1);
  EXPECT_EQ(model.settings.port_type[1], kLauncherPadDigital);
  EXPECT_STREQ(launcher_model_port_type_label(&model, 1), "D-Pad");
  launcher_model_set_pad_mode(&model, 1, kLauncherPadNegcon);
  EXPECT_EQ(model.settings.port_type[1], kLauncherPadDigital) << "NeGcon is the PlayStation's";
  // Saved settings can hold anything, so start-up has to repair them. The keyboard ends up on the
  // D-Pad, 7 also becomes the D-Pad and -3 becomes analog.
  settings_.source[0] = kLauncherSourceKeyboard;
  settings_.port_type[0] = 1;
  settings_.port_type[1] = 7;
  settings_.port_type[2] = -3;
  init();
  EXPECT_EQ(m().settings.port_type[0], kLauncherPadDigital) << "brought into line at start";
  EXPECT_EQ(m().settings.port_type[1], kLauncherPadDigital);
  EXPECT_EQ(m().settings.port_type[2], kLauncherPadAnalog);
  // Without a choice the host's default applies to all players and is the single type listed. The
  // D-Pad was at index 1 before and is now at index 0, so an index must not be kept when the offer
  // changes.
  host_.port_type_choice = 0;
  host_.default_port_type = 2;
  init();
  EXPECT_EQ(m().settings.port_type[1], kLauncherPadDigital) << "the host's fixed mode";
  EXPECT_EQ(type_labels(), (std::vector<std::string>{"D-Pad"}));
  EXPECT_EQ(launcher_model_port_type_index(&m(), 0), 0);
}

TEST_F(PortsSources, MouseOptionsAndDeadzones) {
  LauncherModel& model = init();
  model.settings.mouse_button_bind[0] = 1;
  // Buttons 3 and -1 lie outside the array and must be ignored. A bad value for a valid button is
  // treated differently: -7 is stored as -1.
  launcher_model_set_mouse_bind(&model, 3, 5);
  launcher_model_set_mouse_bind(&model, -1, 5);
  EXPECT_EQ(model.settings.mouse_button_bind[0], 1) << "buttons 0 to 2 only";
  launcher_model_set_mouse_bind(&model, 0, -7);
  EXPECT_EQ(model.settings.mouse_button_bind[0], -1);
  launcher_model_set_mouse_sensitivity(&model, 9.0f);
  EXPECT_EQ(model.settings.mouse_sensitivity, 0.5f);
  // Both arguments are pulled into range: player 1000 becomes 7 and 150 percent becomes 100.
  launcher_model_set_deadzone(&model, 1000, 150);
  EXPECT_EQ(model.settings.deadzone_pct[7], 100) << "players clamp into 0..7";
  // The call returns the new deadzone. Going down stops at 0, and the largest 32-bit step has to
  // stop at 100 without the sum wrapping round.
  EXPECT_EQ(launcher_model_deadzone_delta(&model, -1, -30), 0);
  EXPECT_EQ(launcher_model_deadzone_delta(&model, 0, 2147483647), 100);
  model.settings.gyro_sensitivity = 1.0f;
  launcher_model_set_gyro_sensitivity(&model, 8.0f);
  EXPECT_EQ(model.settings.gyro_sensitivity, 1.0f) << "without gyro offered";
}

TEST_F(PortsSources, CyclingBindsNoPad) {
  LauncherModel& model = init();
  const LauncherGamepadInfo first = pad(4, "SNES Pad", kGuid, "aa");
  launcher_model_set_physical_source(&model, 0, &first);
  // Two steps take player 1 to the gamepad and the third wraps round to none. Cycling picks a kind
  // of source and no particular pad, so the rule of one pad per player does not take player 0's
  // pad away.
  launcher_model_cycle_player_src(&model, 1);
  launcher_model_cycle_player_src(&model, 1);
  EXPECT_EQ(model.settings.source[1], kLauncherSourceGamepad);
  EXPECT_EQ(model.settings.source[0], kLauncherSourceGamepad) << "player 1 keeps its pad";
  launcher_model_cycle_player_src(&model, 1);
  EXPECT_EQ(model.settings.source[1], kLauncherSourceNone);
}

// A one-player PlayStation game with its mouse and GunCon.
class PsxPointers : public launcher_test::ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    host_.system_name = "PLAYSTATION";
    host_.player_count = 1;
    host_.psx_mouse_offered = 1;
    host_.guncon_offered = 1;
    host_.port_types_offered = 1;
    host_.port_type_choice = 1;
  }
  // The index of a type depends on what the host offers, so tests look it up by label in the
  // current model. -1 means that the type is not offered.
  int32_t index_of(const char* label) {
    LauncherPortType types[12];
    const int32_t n = launcher_model_port_types(&m(), types, 12);
    for (int32_t i = 0; i < n; ++i)
      if (strcmp(types[i].label, label) == 0) return i;
    return -1;
  }
};

TEST_F(PsxPointers, MousePairingSwapsThePorts) {
  LauncherModel& model = init();
  ASSERT_TRUE(launcher_model_mouse_pair_available(&model));
  // Instance id 2 is saved as seat 3, the number that is followed through the swap below.
  launcher_model_set_primary_source(&model, kLauncherSourceGamepad, 2, "DualShock", kGuid);
  // Puts a marker into player 1's saved name, to show later that the swap moves the source and the
  // label but not the saved names.
  strcpy(model.settings.pad_name[1], "kept");
  launcher_model_set_primary_source(&model, kLauncherSourceMouse, 0, nullptr, nullptr);
  // The port number counts from 1 while the pad's seat is a player index from 0. Mouse in port 1
  // and pad at index 1 therefore means the pad is in the second port.
  EXPECT_EQ(launcher_model_mouse_pair_port(&model), 1);
  EXPECT_EQ(launcher_model_mouse_pair_pad_seat(&model), 1);
  EXPECT_EQ(model.settings.source[1], kLauncherSourceGamepad) << "the pad moved to port 2";
  EXPECT_EQ(model.settings.pad_instance[1], 3);
  EXPECT_STREQ(model.pad_label[1], "DualShock");
  EXPECT_STREQ(model.settings.pad_name[1], "kept") << "saved names stay with their players";
  // The pad in port 2 still belongs to the single player, so no second player appears. That
  // changes once the mouse itself sits in port 2.
  EXPECT_EQ(launcher_model_visible_player_count(&model), 1);
  launcher_model_set_mouse_pair_port(&model, 2);
  EXPECT_EQ(launcher_model_mouse_pair_port(&model), 2);
  EXPECT_EQ(model.settings.source[0], kLauncherSourceGamepad);
  EXPECT_EQ(launcher_model_visible_player_count(&model), 2) << "the mouse shows port 2";
  EXPECT_EQ(launcher_model_mouse_pair_pad_seat(&model), 0);
  // There are two ports, so 3 is refused and the mouse stays where it was.
  launcher_model_set_mouse_pair_port(&model, 3);
  EXPECT_EQ(launcher_model_mouse_pair_port(&model), 2);
  launcher_model_set_primary_source(&model, kLauncherSourceKeyboard, 0, nullptr, nullptr);
  EXPECT_EQ(model.settings.source[1], kLauncherSourceNone) << "any other source takes the mouse away";
  // Port 2 has no source any more but still knows that its pointer type was the mouse, which is
  // kept apart from the source.
  EXPECT_EQ(launcher_model_port_type_pointer(&model, 1), kLauncherSourceMouse) << "port 2 remembers it";
}

TEST_F(PsxPointers, OnePointerDevicePerGame) {
  host_.player_count = 2;
  LauncherModel& model = init();
  // Choosing a pointer type sets the source as well, here to the light gun.
  launcher_model_set_port_type(&model, 0, index_of("GunCon"));
  EXPECT_EQ(model.settings.source[0], kLauncherSourceLightGun);
  // The GunCon and the PS1 Mouse are both played with the one real mouse, so a device in one port
  // rules out either of them in the other.
  EXPECT_FALSE(launcher_model_pointer_free_for(&model, 1));
  EXPECT_STREQ(launcher_model_port_type_unavailable(&model, 1, index_of("PS1 Mouse")),
               "Player 1's GunCon already uses the mouse.");
  launcher_model_set_port_type(&model, 1, index_of("PS1 Mouse"));
  EXPECT_EQ(model.settings.source[1], kLauncherSourceNone) << "refused";
  // The rule applies between players and not within a port, so player 0 may change from one
  // pointer device to the other.
  launcher_model_set_port_type(&model, 0, index_of("PS1 Mouse"));
  EXPECT_STREQ(launcher_model_port_type_unavailable(&model, 1, index_of("GunCon")),
               "Player 1's PS1 Mouse already uses the mouse.");
  EXPECT_STREQ(launcher_model_port_type_label(&model, 0), "PS1 Mouse");
  // Index 0 is an ordinary pad type, which a mouse cannot play. The port falls back to the
  // keyboard, and that frees the pointer for the other player.
  launcher_model_set_port_type(&model, 0, 0);
  EXPECT_EQ(model.settings.source[0], kLauncherSourceKeyboard) << "a pad type makes the pointer port a keyboard";
  EXPECT_TRUE(launcher_model_pointer_free_for(&model, 1));
  host_.psx_mouse_offered = 0;
  init();
  launcher_model_set_source(&m(), 0, kLauncherSourceMouse, 0, nullptr, nullptr);
  EXPECT_EQ(m().settings.source[0], kLauncherSourceNone) << "a mouse the host does not offer";
}

// The host's peripheral rows.
struct PeripheralHost {
  // Here 1 means success, unlike the memory card callbacks, where 0 does.
  int32_t result = 1;
  const char* error = "";
  int32_t calls = 0;
};
PeripheralHost s_host;

// Counts its calls so a test can prove that the host was not asked. The error text is written on
// success too, and the result decides whether the device was attached.
int32_t set_peripheral(void*, int32_t, const OstrelLauncherCPeripheralConfig*, char* error, int32_t size) {
  ++s_host.calls;
  snprintf(error, size_t(size), "%s", s_host.error);
  return s_host.result;
}

TEST_F(PortsSources, PeripheralsAreCheckedBeforeTheHostSeesThem) {
  s_host = PeripheralHost{};
  const OstrelLauncherCPeripheralChoice choices[] = {{"None", 0}, {"Disk drive", 1}};
  // The model writes errors and the applied settings into this array, which belongs to the host,
  // so it must stay alive while the model is in use.
  OstrelLauncherCPeripheral rows[1] = {};
  rows[0].choices = choices;
  rows[0].choice_count = 2;
  host_.peripherals = rows;
  host_.peripheral_count = 1;
  host_.set_peripheral = set_peripheral;
  LauncherModel& model = init();
  OstrelLauncherCPeripheralConfig config{};
  config.choice = 1;
  struct Case {
    const char* why;
    int32_t choice;
    const char* image;
    bool unterminated;
  } invalid[] = {
      {"an image is needed", 1, "", false},
      {"a choice beyond the list", 2, "disk.img", false},
      {"a negative choice", -1, "disk.img", false},
      {"a path without its end", 1, "", true},
  };
  for (const Case& c : invalid) {
    config = {};
    config.choice = c.choice;
    snprintf(config.image_path, sizeof(config.image_path), "%s", c.image);
    // Overwrites the whole field and leaves no terminator, so a plain strlen or strcpy on it would
    // run past the end. The model has to find that out before using the path.
    if (c.unterminated) memset(config.image_path, 'p', sizeof(config.image_path));
    EXPECT_FALSE(launcher_model_set_peripheral(&model, 0, &config)) << c.why;
    EXPECT_STREQ(rows[0].error, "Select a valid device and image first.") << c.why;
  }
  // All four were refused by the model itself; the count shows that the host was not bothered with
  // any of them.
  EXPECT_EQ(s_host.calls, 0);
  config = {};
  config.choice = 1;
  strcpy(config.image_path, "disk.img");
  // A host that refuses without giving a reason leads to the stock sentence, and one that gives a
  // reason has its own text shown.
  s_host.result = 0;
  EXPECT_FALSE(launcher_model_set_peripheral(&model, 0, &config));
  EXPECT_STREQ(rows[0].error, "The device could not be attached.");
  s_host.error = "The drive is busy.";
  EXPECT_FALSE(launcher_model_set_peripheral(&model, 0, &config));
  EXPECT_STREQ(rows[0].error, "The drive is busy.");
  // Back to success and no error text. The row must then lose its old error, be marked as applied
  // and keep a copy of the accepted settings.
  s_host = PeripheralHost{};
  EXPECT_TRUE(launcher_model_set_peripheral(&model, 0, &config));
  EXPECT_STREQ(rows[0].error, "");
  EXPECT_EQ(rows[0].applied_ok, 1);
  EXPECT_STREQ(rows[0].applied.image_path, "disk.img");
  // The host has one row, so row 1 is out of range. It and a missing config are both refused.
  EXPECT_FALSE(launcher_model_set_peripheral(&model, 1, &config));
  EXPECT_FALSE(launcher_model_set_peripheral(&model, 0, nullptr));
}

}  // namespace
