// Presentation settings offered as mods: a declaration turned into a
// provider, and the widescreen declaration over a game's record.
#include "mods/settings_provider.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Puts a small fake game behind the widescreen record and works the resulting provider the way a
// launcher would. The game's callbacks get the fake back through the user pointer, and its
// counters show which calls really arrived. Reads go through the provider's get entries to
// game_get; changes go through feature_set_option and feature_enable to game_apply. A test that
// alters the record builds the provider again before using it. The last test skips the fake game's
// state and checks which records and declarations are refused, and what an almost empty
// declaration falls back to.
struct Game {
  SnesWidescreenState state = {1, 0, 1};
  int applies = 0, saves = 0;
  int apply_result = 1;
};

void game_get(void* user, SnesWidescreenState* state) { *state = static_cast<Game*>(user)->state; }
// The call is counted before its outcome is decided, so a refused change still shows in applies
// while the state stays as it was.
int game_apply(void* user, const SnesWidescreenState* state) {
  Game& g = *static_cast<Game*>(user);
  ++g.applies;
  if (g.apply_result) g.state = *state;
  return g.apply_result;
}
int game_save(void* user) { return ++static_cast<Game*>(user)->saves, 1; }

class WidescreenProvider : public testing::Test {
 protected:
  // The record points at game_, a member of the same fixture, so both live equally long. It starts
  // with the HUD offered and without a save callback.
  void SetUp() override { record_ = {"gorvash.widescreen", "widescreen", &game_, 1, game_get, game_apply, nullptr, nullptr}; }
  const OstrelLauncherCModProvider* build() { return SnesWidescreenModProvider(&record_); }
  Game game_;
  SnesWidescreenMod record_;
};

TEST_F(WidescreenProvider, RowsOptionsAndChoices) {
  const OstrelLauncherCModProvider* p = build();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->package_count(p->user_data), 1);
  EXPECT_EQ(p->feature_count(p->user_data), 1);
  // Entries this provider does not offer are null pointers, so a caller has to test them before
  // calling.
  EXPECT_EQ(p->version_count, nullptr);
  EXPECT_EQ(p->install_archive, nullptr);
  EXPECT_EQ(p->diagnostic_count, nullptr);
  EXPECT_STREQ(p->archive_extension, ".rirudur");
  OstrelLauncherCModFeature f;
  ASSERT_EQ(p->feature_get(p->user_data, 0, &f), 1);
  EXPECT_STREQ(f.feature_id, "widescreen");
  EXPECT_STREQ(f.package_id, "gorvash.widescreen");
  EXPECT_STREQ(f.feature_name, "Widescreen");
  EXPECT_STREQ(f.package_name, "Widescreen");
  EXPECT_STREQ(f.version, "2");
  EXPECT_STREQ(f.author, "Varlune contributors");
  EXPECT_STREQ(f.source_name, "Built-in presentation");
  EXPECT_STREQ(f.source_url, "") << "until the owner supplies the address";
  EXPECT_STREQ(f.group, "Presentation");
  EXPECT_STREQ(f.status, "Enabled");
  EXPECT_EQ(f.option_count, 2);
  EXPECT_EQ(p->feature_get(p->user_data, 1, &f), 0);
  EXPECT_EQ(p->feature_get(p->user_data, -1, &f), 0);
  OstrelLauncherCModPackage package;
  ASSERT_EQ(p->package_get(p->user_data, 0, &package), 1);
  EXPECT_STREQ(package.id, "gorvash.widescreen");
  EXPECT_EQ(package.any_feature_enabled, 1);
  EXPECT_STREQ(package.status, "");
  OstrelLauncherCModOption o;
  game_.state.aspect = 7;  // out of range reads as Fit
  ASSERT_EQ(p->feature_option_get(p->user_data, "gorvash.widescreen", "widescreen", 0, &o), 1);
  EXPECT_STREQ(o.id, "aspect");
  EXPECT_STREQ(o.value, "Fit");
  EXPECT_STREQ(o.default_value, "Fit");
  EXPECT_EQ(o.type, 1);
  EXPECT_EQ(o.choice_count, 4);
  // The provider is not built again after this change: values are read from the game at the time
  // of the call.
  game_.state.hud_anchored = 0;
  ASSERT_EQ(p->feature_option_get(p->user_data, "gorvash.widescreen", "widescreen", 1, &o), 1);
  EXPECT_STREQ(o.id, "hud");
  EXPECT_STREQ(o.value, "Center");
  EXPECT_EQ(p->feature_option_get(p->user_data, "gorvash.widescreen", "widescreen", 2, &o), 0);
  EXPECT_EQ(p->feature_option_get(p->user_data, "gorvash.widescreen", "other", 0, &o), 0);
  EXPECT_EQ(p->feature_option_get(p->user_data, nullptr, "widescreen", 0, &o), 0);
  OstrelLauncherCModChoice c;
  ASSERT_EQ(p->feature_choice_get(p->user_data, "gorvash.widescreen", "widescreen", "aspect", 0, &c), 1);
  EXPECT_STREQ(c.value, "Fit");
  // The value is what feature_set_option takes; the label is for display only and is refused as a
  // value further down.
  EXPECT_STREQ(c.label, "Fit to screen");
  EXPECT_EQ(p->feature_choice_get(p->user_data, "gorvash.widescreen", "widescreen", "aspect", 4, &c), 0);
  EXPECT_EQ(p->feature_choice_get(p->user_data, "gorvash.widescreen", "widescreen", "hud", 2, &c), 0);
  // Without the HUD offer only the aspect is shown.
  record_.hud_option = 0;
  p = build();
  ASSERT_EQ(p->feature_get(p->user_data, 0, &f), 1);
  EXPECT_EQ(f.option_count, 1);
  EXPECT_EQ(p->feature_option_get(p->user_data, "gorvash.widescreen", "widescreen", 1, &o), 0);
}

TEST_F(WidescreenProvider, ChangesGoToTheGameAndRefusalsChangeNothing) {
  const OstrelLauncherCModProvider* p = build();
  ASSERT_EQ(p->feature_set_option(p->user_data, "gorvash.widescreen", "widescreen", "aspect", "21:9"), 1);
  EXPECT_EQ(game_.state.aspect, 2u);
  ASSERT_EQ(p->feature_set_option(p->user_data, "gorvash.widescreen", "widescreen", "hud", "Center"), 1);
  EXPECT_EQ(game_.state.hud_anchored, 0u);
  const int applies = game_.applies;
  // A value must match a choice exactly: "fit" fails on letter case, and "Fit to screen" is a
  // label.
  for (const char* bad : {"21:10", "", "fit", "Fit to screen"})
    EXPECT_EQ(p->feature_set_option(p->user_data, "gorvash.widescreen", "widescreen", "aspect", bad), 0) << bad;
  EXPECT_EQ(p->feature_set_option(p->user_data, "gorvash.widescreen", "widescreen", "aspect", nullptr), 0);
  EXPECT_EQ(p->feature_set_option(p->user_data, "gorvash.widescreen", "widescreen", "size", "Fit"), 0);
  EXPECT_EQ(game_.applies, applies) << "a refused value never reaches the game";
  EXPECT_EQ(game_.state.aspect, 2u);
  // The callback itself keeps the aspect but still hands the state on.
  auto* declaration = static_cast<SnesSettingsModDeclaration*>(p->user_data);
  // Calling the callback directly goes round the check in feature_set_option. An aspect it does
  // not know leaves 2 in place, yet it returns 1 and applies rises by one, so the refusal of bad
  // values rests on the provider's check.
  EXPECT_EQ(declaration->write_option(declaration->user, 0, "aspect", "4:3"), 1);
  EXPECT_EQ(game_.applies, applies + 1);
  EXPECT_EQ(game_.state.aspect, 2u);
  ASSERT_EQ(p->feature_enable(p->user_data, "gorvash.widescreen", "widescreen", 0), 1);
  EXPECT_EQ(game_.state.enabled, 0u);
  OstrelLauncherCModFeature f;
  ASSERT_EQ(p->feature_get(p->user_data, 0, &f), 1);
  EXPECT_STREQ(f.status, "Disabled");
  EXPECT_EQ(p->feature_enable(p->user_data, "gorvash.widescreen", "other", 1), 0);
  // From here the game turns changes down; the provider has to pass the 0 on and have a message
  // ready.
  game_.apply_result = 0;
  EXPECT_EQ(p->feature_enable(p->user_data, "gorvash.widescreen", "widescreen", 1), 0);
  EXPECT_STREQ(p->last_error(p->user_data), "Unable to apply the widescreen setting");
  // Commit saves when the game can.
  EXPECT_EQ(p->commit(p->user_data, nullptr), 1);
  // The commit above succeeded with no save callback: having nothing to save is not an error.
  record_.save = game_save;
  p = build();
  EXPECT_EQ(p->commit(p->user_data, "x.sfc"), 1);
  EXPECT_EQ(game_.saves, 1);
}

TEST(SettingsProvider, DeclarationsThatCannotServe) {
  // The user pointer is null, so game_get or game_apply would crash if called; an incomplete
  // record has to be refused before either runs.
  SnesWidescreenMod record = {"p", "f", nullptr, 0, game_get, game_apply, nullptr, nullptr};
  EXPECT_EQ(SnesWidescreenModProvider(nullptr), nullptr);
  for (int missing = 0; missing < 4; ++missing) {
    SnesWidescreenMod r = record;
    if (missing == 0) r.get = nullptr;
    if (missing == 1) r.apply = nullptr;
    if (missing == 2) r.package_id = nullptr;
    if (missing == 3) r.feature_id = nullptr;
    EXPECT_EQ(SnesWidescreenModProvider(&r), nullptr) << missing;
  }
  static const SnesSettingsModFeature features[] = {
      {"demo.sharp", "sharp", "Sharp", "1", "Crisper pixels.", nullptr, 0, 0, ""},
  };
  SnesSettingsModDeclaration d{};
  d.features = features;
  d.count = 1;
  EXPECT_EQ(SnesSettingsModProvider(&d), nullptr) << "no enabled or enable callback";
  d.enabled = [](void*, int) { return 0; };
  d.enable = [](void*, int, int) { return 1; };
  // Both callbacks are set by now, so the zero count alone causes this refusal.
  d.count = 0;
  EXPECT_EQ(SnesSettingsModProvider(&d), nullptr);
  EXPECT_EQ(SnesSettingsModProvider(nullptr), nullptr);
  d.count = 1;
  const OstrelLauncherCModProvider* p = SnesSettingsModProvider(&d);
  // The provider is a part of the declaration itself, so the pointer is good only as long as d
  // lives, and there is nothing to free.
  ASSERT_EQ(p, &d.provider);
  OstrelLauncherCModFeature f;
  ASSERT_EQ(p->feature_get(p->user_data, 0, &f), 1);
  EXPECT_STREQ(f.group, "Presentation") << "no group declared";
  EXPECT_STREQ(f.author, "") << "a null text is an empty one";
  // The declaration has no error text of its own, so the general message answers.
  EXPECT_STREQ(p->last_error(p->user_data), "Unable to save the setting");
  EXPECT_EQ(p->resource_count(p->user_data, "demo.sharp", "sharp"), 0);
  OstrelLauncherCModOption o;
  EXPECT_EQ(p->feature_option_get(p->user_data, "demo.sharp", "sharp", 0, &o), 0);
}

}  // namespace
