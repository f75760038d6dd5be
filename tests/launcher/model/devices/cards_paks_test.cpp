// Host-managed memory cards: the default card of an empty slot, the
// inspection as the model keeps it, and choosing, creating or importing a
// card through the host's service (whose operations answer 0 for success).
#include "launcher/model/devices/cards_paks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/launcher_fixture.h"

namespace {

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

int32_t assign(void*, int32_t slot, const char* path, char* message, int32_t capacity) {
  s_cards.calls += "assign " + std::to_string(slot) + " " + path + ";";
  snprintf(message, size_t(capacity), "%s", s_cards.message);
  return s_cards.assign_result;
}
int32_t create(void*, int32_t, const char* path, char*, int32_t) {
  s_cards.calls += std::string("create ") + path + ";";
  return 0;
}
int32_t inspect(void*, int32_t slot, const char* path, OstrelLauncherCHostCardStatus* status) {
  s_cards.calls += "inspect " + std::to_string(slot) + " " + path + ";";
  *status = s_cards.status;
  return s_cards.inspect_result;
}
int32_t default_card(void*, int32_t, char* path, int32_t capacity, char* message, int32_t message_size) {
  s_cards.calls += "default;";
  snprintf(path, size_t(capacity), "%s", s_cards.default_path);
  snprintf(message, size_t(message_size), "%s", s_cards.message);
  return s_cards.default_result;
}
int32_t import(void*, int32_t, const char* source, char* path, int32_t capacity, char*, int32_t) {
  s_cards.calls += std::string("import ") + source + ";";
  snprintf(path, size_t(capacity), "%s", s_cards.imported);
  return 0;
}

class HostCards : public launcher_test::ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    s_cards = CardCalls{};
    host_.system_name = "NINTENDO GAMECUBE";
    host_.host_card_slots = &service_;
  }
  OstrelLauncherCHostCardSlot slots_[2] = {};
  OstrelLauncherCHostCardSlots service_{slots_, 2, nullptr, assign, create, 0, inspect, default_card, import};
};

TEST_F(HostCards, AnEmptySlotGetsTheDefaultCard) {
  s_cards.status = {5, -3, 7, ""};
  const LauncherModel& model = init();
  EXPECT_STREQ(model.settings.memcard_path[0], "/cards/default.raw");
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
  EXPECT_TRUE(model.host_card_inspected[0]);
  EXPECT_STREQ(model.host_card_status[0].message, "The default memory card could not be prepared.");
  s_cards.message = "The card folder is read only.";
  EXPECT_STREQ(init().host_card_status[1].message, "The card folder is read only.");
  s_cards.default_result = 0;
  s_cards.assign_result = 1;
  EXPECT_STREQ(init().host_card_status[0].message, "The card folder is read only.") << "assign refused it";
  EXPECT_STREQ(m().settings.memcard_path[0], "");
}

TEST_F(HostCards, TheInspectionIsKeptInRange) {
  strcpy(settings_.memcard_path[0], "/cards/a.raw");
  s_cards.status = {1, 59, 80, ""};
  memset(s_cards.status.message, 'm', sizeof(s_cards.status.message));
  const LauncherModel& model = init();
  EXPECT_EQ(model.host_card_status[0].used, 59) << "at most the capacity";
  EXPECT_EQ(strlen(model.host_card_status[0].message), 159u);
  s_cards.inspect_result = 1;
  EXPECT_FALSE(init().host_card_inspected[0]) << "an inspection that failed";
}

TEST_F(HostCards, CardsAreChosenThroughTheService) {
  LauncherModel& model = init();
  s_cards.calls.clear();
  EXPECT_TRUE(launcher_model_select_card_path(&model, 1, "/cards/new.raw", kLauncherCardCreate));
  EXPECT_EQ(s_cards.calls, "create /cards/new.raw;assign 1 /cards/new.raw;inspect 1 /cards/new.raw;");
  EXPECT_FALSE(launcher_model_select_card_path(&model, 1, "/cards/old.mcr", kLauncherCardImport));
  EXPECT_STREQ(model.host_card_message[1], "The host rejected this memory card.") << "no path came back";
  s_cards.imported = "/cards/old.raw";
  EXPECT_TRUE(launcher_model_select_card_path(&model, 1, "/cards/old.mcr", kLauncherCardImport));
  EXPECT_STREQ(model.settings.memcard_path[1], "/cards/old.raw");
  EXPECT_FALSE(launcher_model_select_card_path(&model, 1, std::string(512, 'p').c_str(), kLauncherCardAssign));
  EXPECT_STREQ(model.host_card_message[1], "The memory-card path is too long.");
  EXPECT_FALSE(launcher_model_select_card_path(&model, 2, "/cards/x.raw", kLauncherCardAssign));
  model.host.in_game = 1;
  EXPECT_FALSE(launcher_model_select_card_path(&model, 0, "/cards/x.raw", kLauncherCardAssign));
  EXPECT_STREQ(model.host_card_message[0], "Close the game before changing memory cards.");
  host_.system_name = "SUPER NINTENDO";
  EXPECT_FALSE(launcher_model_select_card_path(&init(), 0, "/cards/x.raw", kLauncherCardAssign));
  EXPECT_STREQ(m().host_card_message[0], "Host memory-card paths are unavailable.");
}

}  // namespace
