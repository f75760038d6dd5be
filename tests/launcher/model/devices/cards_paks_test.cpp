// Memory cards (files the player chooses, and host-managed slots whose
// operations answer 0 for success), player and card tabs, the multitap,
// Transfer Paks with their launch gate, and the UTF-8 file helpers.
#include "launcher/model/devices/cards_paks.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/launcher_fixture.h"

namespace {

// Runs the launcher model against fake host callbacks that log their calls and return whatever the
// current test has put in a global record such as s_cards. Each fixture's SetUp resets its own
// record and fills in host_; a test then edits host_ or settings_ and calls init() to build a
// model from them. Changes made later to a callback's record reach the model when it next calls
// that callback. The last test needs no model and calls the file helpers directly.
struct CardCalls {
  std::string calls;
  int32_t assign_result = 0;
  int32_t default_result = 0;
  const char* default_path = "/cards/default.raw";
  const char* message = "";
  int32_t inspect_result = 0;
  OstrelLauncherCHostCardStatus status{};
  const char* imported = "";
};
CardCalls s_cards;

// Logs the slot as well as the path, so a test can tell from one string which slot was served and
// in which order. The message is copied out even when the result is 0, so a test that wants a
// refusal has to set assign_result too.
int32_t assign(void*, int32_t slot, const char* path, char* message, int32_t capacity) {
  s_cards.calls += "assign " + std::to_string(slot) + " " + path + ";";
  snprintf(message, size_t(capacity), "%s", s_cards.message);
  return s_cards.assign_result;
}
int32_t create(void*, int32_t, const char* path, char*, int32_t) {
  s_cards.calls += std::string("create ") + path + ";";
  return 0;
}
// Hands the prepared status over unchanged, out-of-range numbers included. Any correction a test
// then sees in host_card_status was made by the model.
int32_t inspect(void*, int32_t slot, const char* path, OstrelLauncherCHostCardStatus* status) {
  s_cards.calls += "inspect " + std::to_string(slot) + " " + path + ";";
  *status = s_cards.status;
  return s_cards.inspect_result;
}
// Fills in both the path and the message whatever it returns. A failing call therefore still
// yields a usable-looking path, and the model has to go by the result.
int32_t default_card(void*, int32_t, char* path, int32_t capacity, char* message, int32_t message_size) {
  s_cards.calls += "default;";
  snprintf(path, size_t(capacity), "%s", s_cards.default_path);
  snprintf(message, size_t(message_size), "%s", s_cards.message);
  return s_cards.default_result;
}
// Answers 0 for success even while s_cards.imported holds no path, so a test can show the model
// checking the returned path as well as the result.
int32_t import(void*, int32_t, const char* source, char* path, int32_t capacity, char*, int32_t) {
  s_cards.calls += std::string("import ") + source + ";";
  snprintf(path, size_t(capacity), "%s", s_cards.imported);
  return 0;
}

class HostCards : public launcher_test::ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    // The record is global and outlives a test, so without this reset the call log and forced
    // results of one test would leak into the next.
    s_cards = CardCalls{};
    host_.system_name = "NINTENDO GAMECUBE";
    // The host refers to the fixture's service_ by pointer, so a test can edit service_ without
    // setting this field again.
    host_.host_card_slots = &service_;
  }
  OstrelLauncherCHostCardSlot slots_[2] = {};
  // Filled in by position, so the values must follow the field order of the struct. A field
  // inserted in the middle there would shift all those after it.
  OstrelLauncherCHostCardSlots service_{slots_, 2, nullptr, assign, create, 0, inspect, default_card, import};
};

TEST_F(HostCards, AnEmptySlotGetsTheDefaultCard) {
  // The values are usable 5, capacity -3 and used 7. The model turns them into 1, 0 and 0: usable
  // becomes a plain flag, the negative capacity becomes 0, and used may not exceed that.
  s_cards.status = {5, -3, 7, ""};
  const LauncherModel& model = init();
  EXPECT_STREQ(model.settings.memcard_path[0], "/cards/default.raw");
  // Compares just the start of the log, because the second slot is empty as well and adds its own
  // calls after these. The order matters: the default path must exist before it can be assigned,
  // and the card is inspected last.
  EXPECT_EQ(s_cards.calls.find("default;assign 0 /cards/default.raw;inspect 0 /cards/default.raw;"), 0u)
      << s_cards.calls;
  EXPECT_TRUE(model.host_card_inspected[0]);
  EXPECT_EQ(model.host_card_status[0].usable, 1);
  EXPECT_EQ(model.host_card_status[0].capacity, 0) << "a negative capacity is none";
  EXPECT_EQ(model.host_card_status[0].used, 0);
}

TEST_F(HostCards, ADefaultCardThatFailsSaysWhy) {
  s_cards.default_result = 1;
  const LauncherModel& model = init();
  // A failed default still counts as inspected, so that the status, and with it the reason, is
  // there to be shown.
  EXPECT_TRUE(model.host_card_inspected[0]);
  EXPECT_STREQ(model.host_card_status[0].message, "The default memory card could not be prepared.");
  // With a message from the host, its text replaces the stock sentence. Slot 1 is checked this
  // time, which shows that both empty slots go through the same steps.
  s_cards.message = "The card folder is read only.";
  EXPECT_STREQ(init().host_card_status[1].message, "The card folder is read only.");
  s_cards.default_result = 0;
  // Now the default card is prepared but assigning it fails. The reason lands in the same status
  // message, and the path stays empty because a refused card is not chosen.
  s_cards.assign_result = 1;
  EXPECT_STREQ(init().host_card_status[0].message, "The card folder is read only.") << "assign refused it";
  EXPECT_STREQ(m().settings.memcard_path[0], "");
}

TEST_F(HostCards, TheInspectionIsKeptInRange) {
  strcpy(settings_.memcard_path[0], "/cards/a.raw");
  // Used is 80 on a card with a capacity of 59, so the model must show 59.
  s_cards.status = {1, 59, 80, ""};
  // Fills the whole field and leaves no terminator. The expected length of 159 means the model
  // ends the text itself, in the last byte of a 160-byte field.
  memset(s_cards.status.message, 'm', sizeof(s_cards.status.message));
  const LauncherModel& model = init();
  EXPECT_EQ(model.host_card_status[0].used, 59) << "at most the capacity";
  EXPECT_EQ(strlen(model.host_card_status[0].message), 159u);
  s_cards.inspect_result = 1;
  EXPECT_FALSE(init().host_card_inspected[0]) << "an inspection that failed";
}

TEST_F(HostCards, CardsAreChosenThroughTheService) {
  LauncherModel& model = init();
  // init() has already logged calls for both slots; clearing them lets the next check compare the
  // whole log.
  s_cards.calls.clear();
  EXPECT_TRUE(launcher_model_select_card_path(&model, 1, "/cards/new.raw", kLauncherCardCreate));
  // A new card is created first, then assigned, then inspected. Assigning before the file exists
  // would hand the host a path to nothing.
  EXPECT_EQ(s_cards.calls, "create /cards/new.raw;assign 1 /cards/new.raw;inspect 1 /cards/new.raw;");
  // The import callback returns 0 here but gives no path, which the model treats as a rejection.
  // Once a path comes back, that one is stored in the settings and not the source the player
  // picked.
  EXPECT_FALSE(launcher_model_select_card_path(&model, 1, "/cards/old.mcr", kLauncherCardImport));
  EXPECT_STREQ(model.host_card_message[1], "The host rejected this memory card.") << "no path came back";
  s_cards.imported = "/cards/old.raw";
  EXPECT_TRUE(launcher_model_select_card_path(&model, 1, "/cards/old.mcr", kLauncherCardImport));
  EXPECT_STREQ(model.settings.memcard_path[1], "/cards/old.raw");
  // 512 characters leave no room for the terminator in a path field that holds at most 511.
  EXPECT_FALSE(launcher_model_select_card_path(&model, 1, std::string(512, 'p').c_str(), kLauncherCardAssign));
  EXPECT_STREQ(model.host_card_message[1], "The memory-card path is too long.");
  // The service has two slots, so index 2 is the first one outside the range.
  EXPECT_FALSE(launcher_model_select_card_path(&model, 2, "/cards/x.raw", kLauncherCardAssign));
  // Sets the flag in the model's own host data, so it takes effect at once without another init().
  model.host.in_game = 1;
  EXPECT_FALSE(launcher_model_select_card_path(&model, 0, "/cards/x.raw", kLauncherCardAssign));
  EXPECT_STREQ(model.host_card_message[0], "Close the game before changing memory cards.");
  // The service is still installed, but this system does not use host card slots, so the answer is
  // the same as with no service.
  host_.system_name = "SUPER NINTENDO";
  EXPECT_FALSE(launcher_model_select_card_path(&init(), 0, "/cards/x.raw", kLauncherCardAssign));
  EXPECT_STREQ(m().host_card_message[0], "Host memory-card paths are unavailable.");
}

TEST_F(HostCards, ServicesThatDoNotCount) {
  // Tries no slots, one more than the two supported, and 4294967295, which would turn into -1 if
  // read as a signed number. A count out of range is not cut down to 2: the whole service is
  // ignored.
  for (uint32_t count : {0u, 3u, uint32_t(-1)}) {
    service_.slot_count = count;
    LauncherModel& model = init();
    EXPECT_EQ(launcher_model_host_card_slot_count(&model), 0) << count;
    EXPECT_FALSE(launcher_model_select_card_path(&model, 0, "/cards/a.raw", kLauncherCardAssign));
    EXPECT_STREQ(model.host_card_message[0], "Host memory-card paths are unavailable.");
    // -1 means that no slot blocks, so a service that does not count cannot keep the player from
    // starting the game.
    EXPECT_EQ(launcher_model_host_card_blocking_slot(&model), -1);
  }
  service_.slot_count = 1;
  EXPECT_EQ(launcher_model_host_card_slot_count(&init()), 1);
}

TEST_F(HostCards, AMessageLeftUnterminatedIsCutAtItsLastByte) {
  LauncherModel& model = init();
  // Swapped in after init(), so that start-up still runs with the ordinary callback. The model
  // must reach the new function through the host's pointer to service_, and a lambda without
  // captures converts to the plain function pointer needed.
  service_.assign = [](void*, int32_t, const char*, char* message, int32_t capacity) {
    memset(message, 'x', size_t(capacity));  // no terminator at all
    return 1;
  };
  EXPECT_FALSE(launcher_model_select_card_path(&model, 0, "/cards/a.raw", kLauncherCardAssign));
  // 255 characters plus the terminator fill 256 bytes, so one byte of the message is lost and
  // nothing past the buffer is read.
  EXPECT_EQ(strlen(model.host_card_message[0]), 255u);
}

TEST_F(HostCards, AnUnusableInspectedCardBlocksPlay) {
  strcpy(settings_.memcard_path[0], "/cards/a.raw");
  strcpy(settings_.memcard_path[1], "/cards/b.raw");
  // Usable is 0, and both slots report the same damaged card. The answer is then the lowest
  // blocking slot, which is 0.
  s_cards.status = {0, 10, 1, "The card is damaged."};
  EXPECT_EQ(launcher_model_host_card_blocking_slot(&init()), 0);
  // With has_switch set, the saved on/off values count. A saved -1 means off, while slot 1, whose
  // value is left alone, still counts as on and becomes the blocking slot.
  service_.has_switch = 1;
  settings_.memcard_enabled[0] = -1;
  LauncherModel& model = init();
  EXPECT_EQ(launcher_model_host_card_blocking_slot(&model), 1) << "a slot switched off is skipped";
  EXPECT_FALSE(launcher_model_host_card_enabled(&model, 0));
  EXPECT_TRUE(launcher_model_host_card_enabled(&model, 1));
  model.host.in_game = 1;
  EXPECT_EQ(launcher_model_host_card_blocking_slot(&model), -1) << "in game";
  model.host.in_game = 0;
  // Changing what the callback reports is not enough, since the model works from its last
  // inspection. The refresh is what lifts the block.
  s_cards.status.usable = 1;
  launcher_model_refresh_host_cards(&model);
  EXPECT_EQ(launcher_model_host_card_blocking_slot(&model), -1);
}

TEST_F(HostCards, SwitchingOnAnEmptySlotTakesTheDefaultCard) {
  service_.has_switch = 1;
  settings_.memcard_enabled[1] = -1;
  LauncherModel& model = init();
  // Start-up gives an empty slot the default card, but not when the slot is switched off. That
  // step is put off until the player switches it on.
  EXPECT_STREQ(model.settings.memcard_path[1], "");
  launcher_model_toggle_host_card(&model, 1);
  EXPECT_EQ(model.settings.memcard_enabled[1], 1);
  EXPECT_STREQ(model.settings.memcard_path[1], "/cards/default.raw");
  // Switching off by hand stores 0, unlike the -1 used above for a slot saved as off, so code that
  // reads this value has to treat both as off.
  launcher_model_toggle_host_card(&model, 1);
  EXPECT_EQ(model.settings.memcard_enabled[1], 0);
  model.host.in_game = 1;
  launcher_model_toggle_host_card(&model, 1);
  EXPECT_EQ(model.settings.memcard_enabled[1], 0) << "not while the game runs";
}

// Card files of a console whose cards the launcher keeps.
struct CardFiles {
  // For this callback 0 means the inspection failed, the opposite of the host card slots. The
  // formatter's 0, below, does mean success.
  int32_t inspect_result = 0;
  int32_t format_result = 0;
  std::string formatted;
};
CardFiles s_files;

// Marks the first and fifteenth block as used even when it then reports failure. A model that
// ignored the result would show those blocks, so the test can tell the difference.
int32_t inspect_file(const char*, OstrelLauncherCMemcardInfo* info) {
  info->formatted = 1;
  info->block_used[0] = info->block_used[14] = 1;
  return s_files.inspect_result;
}

int format_file(const char* path) {
  s_files.formatted = path;
  return s_files.format_result;
}

class MemcardFiles : public launcher_test::ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    s_files = CardFiles{};
    host_.system_name = "PLAYSTATION";
    // The formatter is installed for the whole process and not per model, which is why TearDown
    // has to take it out again. Passing null brings the real formatter back.
    lm_memcard_formatter_install(format_file);
  }
  void TearDown() override {
    lm_memcard_formatter_install(nullptr);
    ModelFixture::TearDown();
  }
};

TEST_F(MemcardFiles, UsedBlocksFromTheInspectionOrTheSamples) {
  LauncherModel& model = init();
  // Without an inspection callback the model shows sample data as a bit mask, with block 1 in bit
  // 0. Blocks 1, 3 and 6 give 1 + 4 + 32 = 37, and blocks 1 and 4 give 1 + 8 = 9.
  EXPECT_EQ(launcher_model_memcard_blocks_used(&model, 0), 37) << "never inspected: blocks 1, 3 and 6";
  EXPECT_EQ(launcher_model_memcard_blocks_used(&model, 1), 9) << "blocks 1 and 4";
  EXPECT_EQ(launcher_model_memcard_blocks_used(&model, 2), 0);
  // Once the host can inspect cards the samples are no longer shown, not even for slot 1, which
  // has no path.
  host_.inspect_memcard = inspect_file;
  strcpy(settings_.memcard_path[0], "/cards/a.mcr");
  init();
  EXPECT_EQ(launcher_model_memcard_blocks_used(&m(), 0), 0) << "an inspection that failed shows empty";
  EXPECT_EQ(launcher_model_memcard_blocks_used(&m(), 1), 0);
  s_files.inspect_result = 1;
  // Choosing a path inspects the card at once, without another init(). Blocks 1 and 15 are bits 0
  // and 14, so the mask is 0x1 + 0x4000 = 0x4001.
  EXPECT_TRUE(launcher_model_set_memcard_path(&m(), 1, "/cards/b.mcr"));
  EXPECT_EQ(launcher_model_memcard_blocks_used(&m(), 1), 0x4001);
  EXPECT_TRUE(m().memcard_formatted[1]);
}

TEST_F(MemcardFiles, ANewCardShowsEmptyUntilInspected) {
  LauncherModel& model = init();
  // Formats the file first and chooses it only if that worked. The new card reads as 0 blocks and
  // not as the sample mask 37 that slot 0 would otherwise show.
  launcher_model_new_memcard(&model, 0, "/cards/new.mcr");
  EXPECT_EQ(s_files.formatted, "/cards/new.mcr");
  EXPECT_STREQ(model.settings.memcard_path[0], "/cards/new.mcr");
  EXPECT_TRUE(model.memcard_new[0]);
  EXPECT_EQ(launcher_model_memcard_blocks_used(&model, 0), 0);
  s_files.format_result = -1;
  launcher_model_new_memcard(&model, 1, "/cards/other.mcr");
  EXPECT_STREQ(model.settings.memcard_path[1], "") << "a card that was not made is not chosen";
  lm_memcard_formatter_install(nullptr);
  const std::string made = dir_ + "made.mcr";
  // This time a real file is written in the test's own directory, so its size can be checked
  // against a full card image.
  launcher_model_new_memcard(&model, 1, made.c_str());
  EXPECT_EQ(model.settings.memcard_path[1], made) << "the real formatter made it";
  EXPECT_EQ(read("made.mcr").size(), kMemcardImageSize);
  EXPECT_EQ(launcher_model_memcard_blocks_used(&model, 1), 0);
}

TEST_F(MemcardFiles, PathsThatDoNotFitAreRefusedWhole) {
  LauncherModel& model = init();
  // The two lengths sit on either side of the limit: 511 characters and a terminator fill 512
  // bytes, and one more character does not fit.
  const std::string fits(511, 'p'), over(512, 'p');
  EXPECT_TRUE(launcher_model_set_memcard_path(&model, 0, fits.c_str()));
  EXPECT_EQ(model.settings.memcard_path[0], fits);
  EXPECT_FALSE(launcher_model_set_memcard_path(&model, 0, over.c_str()));
  EXPECT_EQ(model.settings.memcard_path[0], fits) << "never cut to another file's name";
  // Null is a valid request that clears the path, whereas a slot of -1 is refused.
  EXPECT_TRUE(launcher_model_set_memcard_path(&model, 0, nullptr));
  EXPECT_STREQ(model.settings.memcard_path[0], "");
  EXPECT_FALSE(launcher_model_set_memcard_path(&model, -1, "/cards/a.mcr"));
  launcher_model_toggle_memcard(&model, 0);
  EXPECT_EQ(model.settings.memcard_enabled[0], 0);
  launcher_model_toggle_memcard(&model, 0);
  EXPECT_EQ(model.settings.memcard_enabled[0], 1);
  // The host offers one slot and the caller passes 2; the smaller number wins.
  host_.memcard_slots = 1;
  EXPECT_EQ(launcher_model_memcard_slot_count(&init(), 2), 1);
}

// Players, ports and tabs.
class PlayersAndTabs : public launcher_test::ModelFixture {};

TEST_F(PlayersAndTabs, PortsFollowTheMask) {
  host_.player_count = 2;
  // Bits 2 and 4 are set, so player 0 gets port 2 and player 1 gets port 4. The other player
  // numbers, negative or far too large, must give -1 and not be used as an index or a shift.
  host_.controller_port_mask = 0b10100;
  LauncherModel& model = init();
  struct Case {
    int32_t n, port;
  } cases[] = {{0, 2}, {1, 4}, {2, -1}, {-1, -1}, {8, -1}, {1000, -1}};
  for (const Case& c : cases) EXPECT_EQ(launcher_model_controller_port(&model, c.n), c.port) << c.n;
  EXPECT_EQ(launcher_model_player_tabs(&model), 2);
  // An empty mask means no special wiring: each visible player uses the port of the same number.
  host_.controller_port_mask = 0;
  init();
  EXPECT_EQ(launcher_model_controller_port(&m(), 1), 1);
  EXPECT_EQ(launcher_model_controller_port(&m(), 2), -1) << "beyond the visible players";
  host_.player_count = 1;
  EXPECT_EQ(launcher_model_player_tabs(&init()), 0) << "one tab is none";
  // The stored tab is held within 0 to 7, while the tab read back also has to belong to a visible
  // player. With one player that leaves tab 0.
  launcher_model_set_player_tab(&m(), 1000);
  EXPECT_EQ(m().player_tab, 7);
  EXPECT_EQ(launcher_model_player_tab(&m()), 0);
}

TEST_F(PlayersAndTabs, TheMultitapShowsMorePlayers) {
  host_.system_name = "PLAYSTATION";
  host_.player_count = 4;
  LauncherModel& model = init();
  EXPECT_TRUE(launcher_model_multitap_available(&model));
  EXPECT_EQ(launcher_model_visible_player_count(&model), 2);
  launcher_model_toggle_multitap(&model);
  EXPECT_EQ(launcher_model_visible_player_count(&model), 4);
  // Player 3 is visible only while the multitap is on. Switching it off leaves players 0 and 1, so
  // the player being configured must move back to 1 and not point at a hidden one.
  model.configured_player = 3;
  launcher_model_toggle_multitap(&model);
  EXPECT_EQ(model.configured_player, 1) << "the last visible player";
  EXPECT_TRUE(launcher_model_multitap_analog_available(&model));
  // The host now fixes the port type to the D-Pad, which rules out the multitap's analog option.
  host_.port_type_choice = 0;
  host_.default_port_type = 2;
  EXPECT_FALSE(launcher_model_multitap_analog_available(&init()));
  host_.system_name = "SUPER NINTENDO";
  EXPECT_FALSE(launcher_model_multitap_available(&init()));
  // The limit of two players without a multitap belongs to the PlayStation; here all four show at
  // once.
  EXPECT_EQ(launcher_model_visible_player_count(&m()), 4);
  EXPECT_EQ(launcher_model_visible_player_count(nullptr), 1);
}

// Transfer Paks of a Nintendo 64 host that offers pak files.
struct PakCalls {
  std::string calls;
  std::string refuse_cartridge;
  std::string refuse_save;
  const char* message = "";
};
PakCalls s_paks;

// Logs each check as cartridge, bar, save, with a dash when no save was passed. The null test has
// to come before the comparison, because a null pointer cannot be compared with a std::string.
int32_t inspect_pak(const char* cartridge, const char* save, OstrelLauncherCPakInfo* info) {
  s_paks.calls += std::string(cartridge) + "|" + (save ? save : "-") + ";";
  info->cartridge_refused = s_paks.refuse_cartridge == cartridge;
  info->save_refused = save && s_paks.refuse_save == save;
  snprintf(info->message, sizeof(info->message), "%s", s_paks.message);
  return 1;
}

class TransferPaks : public launcher_test::ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    s_paks = PakCalls{};
    // The pak options are global too, so each test starts from a single option and no list.
    ostrel_launcher_set_n64_pak_options(1, nullptr);
    host_.system_name = "NINTENDO 64";
    host_.player_count = 4;
    host_.pak_port_count = 4;
    host_.pak_files_offered = 1;
    cartridge_ = write("game.gb", "GB");
    save_ = write("game.sav", "S");
  }
  void TearDown() override {
    // One test hands over a pointer to an array on its own stack. The pointer has to be dropped
    // here, or the next test would read and write memory that is gone.
    ostrel_launcher_set_n64_pak_options(1, nullptr);
    ModelFixture::TearDown();
  }
  std::string cartridge_, save_;
};

TEST_F(TransferPaks, ASaveMustBeReadableToPlay) {
  LauncherModel& model = init();
  EXPECT_EQ(launcher_model_pak_ports(&model), 4);
  EXPECT_EQ(launcher_model_tpak_blocking_port(&model), -1) << "no Transfer Pak chosen";
  // Choosing a cartridge also turns the port into a Transfer Pak, so no separate toggle is needed.
  // From then on the port blocks play until it has a readable save.
  launcher_model_set_tpak_rom(&model, 1, cartridge_.c_str());
  EXPECT_TRUE(launcher_model_tpak_enabled(&model, 1));
  EXPECT_EQ(launcher_model_tpak_blocking_port(&model), 1) << "no save yet";
  launcher_model_set_tpak_save(&model, 1, save_.c_str());
  EXPECT_EQ(launcher_model_tpak_blocking_port(&model), -1);
  const std::string empty = write("empty.sav", "");
  launcher_model_set_tpak_save(&model, 1, empty.c_str());
  EXPECT_EQ(launcher_model_tpak_blocking_port(&model), 1) << "a save of zero bytes";
  model.host.in_game = 1;
  EXPECT_EQ(launcher_model_tpak_blocking_port(&model), -1) << "in game";
  model.host.in_game = 0;
  // The save is still the empty one, so the block goes away just because the pak is switched off.
  // Clearing then removes the cartridge path and sets the kind back to 0.
  launcher_model_toggle_tpak(&model, 1);
  EXPECT_FALSE(launcher_model_tpak_enabled(&model, 1));
  EXPECT_EQ(launcher_model_tpak_blocking_port(&model), -1);
  launcher_model_clear_tpak(&model, 1);
  EXPECT_STREQ(model.settings.pak_rom_path[1], "");
  EXPECT_EQ(model.settings.pak_kind[1], 0);
}

TEST_F(TransferPaks, FilesThatAreNotRegularAreNeverReadable) {
  // Opening a FIFO for reading normally waits for a writer, so a check that simply opened the file
  // would hang this test. The device file is a similar trap, as reading it never reaches an end.
  ASSERT_EQ(mkfifo((dir_ + "fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    bool readable;
  } cases[] = {
      {save_, true},          {dir_ + "fifo", false},        {dir_, false},   {"/dev/zero", false},
      {dir_ + "none", false}, {dir_ + "bad\xff.sav", false}, {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(launcher_model_tpak_file_readable(c.path.c_str()), c.readable) << c.path;
  EXPECT_FALSE(launcher_model_tpak_file_readable(nullptr));
  LauncherModel& model = init();
  launcher_model_set_tpak_rom(&model, 0, cartridge_.c_str());
  // The save is accepted as a path, and the launch gate is what catches that it cannot be read.
  launcher_model_set_tpak_save(&model, 0, (dir_ + "fifo").c_str());
  EXPECT_EQ(launcher_model_tpak_blocking_port(&model), 0);
}

TEST_F(TransferPaks, AnotherCartridgeDropsTheSave) {
  LauncherModel& model = init();
  launcher_model_set_tpak_rom(&model, 0, cartridge_.c_str());
  launcher_model_set_tpak_save(&model, 0, save_.c_str());
  // Choosing the same path again must not count as a change, or the player would lose the save by
  // confirming the same file.
  launcher_model_set_tpak_rom(&model, 0, cartridge_.c_str());
  EXPECT_EQ(model.settings.pak_save_path[0], save_) << "the same cartridge keeps it";
  const std::string other = write("other.gb", "GB");
  launcher_model_set_tpak_rom(&model, 0, other.c_str());
  EXPECT_STREQ(model.settings.pak_save_path[0], "");
  const std::string over(512, 'p');
  launcher_model_set_tpak_rom(&model, 0, over.c_str());
  EXPECT_EQ(model.settings.pak_rom_path[0], other) << "a path that does not fit is refused";
  EXPECT_STREQ(model.pak_message[0], "The file path is too long.");
  // These ports lie outside 0 to 3. No result is checked; the calls must simply not write outside
  // the arrays.
  launcher_model_set_tpak_rom(&model, 4, cartridge_.c_str());
  launcher_model_set_tpak_rom(&model, -1, cartridge_.c_str());
}

TEST_F(TransferPaks, TheHostsCheckRefusesAndBlocks) {
  host_.inspect_pak = inspect_pak;
  LauncherModel& model = init();
  // The callback gives no reason at this point, so the stock sentence is shown. When it has one,
  // as for the save below, its own text is used.
  s_paks.refuse_cartridge = cartridge_;
  launcher_model_set_tpak_rom(&model, 2, cartridge_.c_str());
  EXPECT_STREQ(model.pak_message[2], "This file cannot be used here.");
  EXPECT_STREQ(model.settings.pak_rom_path[2], "") << "nothing changes";
  s_paks.refuse_cartridge.clear();
  s_paks.calls.clear();
  launcher_model_set_tpak_rom(&model, 2, cartridge_.c_str());
  // Choosing a cartridge asks the host twice, both times without a save. A change that adds or
  // drops a check shows up here.
  EXPECT_EQ(s_paks.calls, cartridge_ + "|-;" + cartridge_ + "|-;");
  EXPECT_TRUE(model.pak_inspected[2]);
  s_paks.refuse_save = save_;
  s_paks.message = "The save belongs to another game.";
  launcher_model_set_tpak_save(&model, 2, save_.c_str());
  EXPECT_STREQ(model.pak_message[2], "The save belongs to another game.");
  EXPECT_STREQ(model.settings.pak_save_path[2], "");
  // A refusal the check finds later (the host's mind changed) blocks too.
  s_paks.refuse_save.clear();
  launcher_model_set_tpak_save(&model, 2, save_.c_str());
  EXPECT_EQ(launcher_model_tpak_blocking_port(&model), -1);
  model.pak_info[2].save_refused = 1;
  EXPECT_EQ(launcher_model_tpak_blocking_port(&model), 2);
}

TEST_F(TransferPaks, TheHostsPakKindList) {
  EXPECT_EQ(ostrel_launcher_set_n64_pak_options(5, nullptr), 1) << "a null list leaves 1 option";
  EXPECT_EQ(launcher_model_n64_pak_options(), 1);
  LauncherModel& model = init();
  EXPECT_EQ(launcher_model_n64_pak_kind(&model, 0), 0);
  launcher_model_set_n64_pak_kind(&model, 0, 2);
  EXPECT_EQ(model.settings.pak_kind[0], 1) << "without a list any kind is a Transfer Pak";
  // With a list installed, the kinds come from this array and no longer from the settings. That is
  // why port 0 is now off although its setting was just made 1.
  int32_t kinds[4] = {0, 1, 2, 0};
  EXPECT_EQ(ostrel_launcher_set_n64_pak_options(3, kinds), 3);
  EXPECT_EQ(launcher_model_n64_pak_kind(&model, 2), 2);
  EXPECT_FALSE(launcher_model_tpak_enabled(&model, 0));
  EXPECT_TRUE(launcher_model_tpak_enabled(&model, 1));
  launcher_model_set_n64_pak_kind(&model, 3, 1);
  // The model writes the new kind straight into the caller's array, so the array must stay alive
  // for as long as it is installed.
  EXPECT_EQ(kinds[3], 1);
  EXPECT_EQ(launcher_model_n64_pak_kind(&model, 4), 0) << "not a pak port";
}

TEST(LauncherUtf8Files, StrictPathsAndCloseOnExec) {
  errno = 0;
  // The bytes C0 AF are a two-byte spelling of the slash, which strict UTF-8 forbids. Accepting it
  // would let a separator slip into a name unnoticed.
  EXPECT_EQ(lm_native_save_path_wide("bad\xc0\xaf"), nullptr) << "an overlong form";
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(lm_native_save_path_wide(nullptr), nullptr);
  // The result is a new string that the caller must release with free().
  char* copy = lm_native_save_path_wide("caf\xc3\xa9.sav");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "caf\xc3\xa9.sav");
  free(copy);
  // The process id keeps test runs that go on at the same time from using the same file.
  const std::string path = testing::TempDir() + "utf8_" + std::to_string(getpid()) + ".sav";
  // errno is cleared before each failing call, since an EINVAL left by an earlier check would
  // otherwise let this one pass.
  errno = 0;
  EXPECT_EQ(lm_fopen_utf8(path.c_str(), "wb+x"), nullptr) << "a mode of 4 characters";
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(lm_fopen_utf8("bad\xff", "rb"), nullptr);
  EXPECT_EQ(errno, EINVAL);
  FILE* file = lm_fopen_utf8(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  // The flag closes the file in a program started with exec, so a child process does not inherit
  // an open save.
  EXPECT_TRUE(fcntl(fileno(file), F_GETFD) & FD_CLOEXEC);
  fclose(file);
  remove(path.c_str());
}

}  // namespace
