// The discs of a multi-disc game: the accessors, choosing a disc and its
// path, filling the siblings of a found disc, the disc check and its note.
#include "launcher/model/image/discs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "launcher/model/game_image.h"
#include "support/launcher_fixture.h"

namespace {

struct DiscCalls {
  // Returned as a whole by verify_disc. Tests change it between adoptions to alter what the next
  // check reports.
  OstrelLauncherCDiscInfo answer{};
  int32_t answers = 1;
  std::string asked;
};
// Global because verify_disc gets no context pointer; SetUp resets it for each test.
DiscCalls s_disc;

int32_t verify_disc(const char* path, OstrelLauncherCDiscInfo* info) {
  s_disc.asked = path;
  *info = s_disc.answer;
  return s_disc.answers;
}

class Discs : public launcher_test::ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    s_disc = DiscCalls{};
  }
  // Call before init(). host_ points at discs_, whose entries point into suggested_, so both are
  // fixture members and stay alive for the whole test. The numbers stay 0, which makes a disc's
  // position its number.
  void three_discs(const char* folder = "/suggested/") {
    for (int i = 0; i < 3; ++i) suggested_[i] = std::string(folder) + "Game (Disc " + std::to_string(i + 1) + ").cue";
    for (int i = 0; i < 3; ++i) discs_[i] = {0, nullptr, suggested_[i].c_str()};
    host_.discs = discs_;
    host_.disc_count = 3;
  }
  std::string suggested_[3];
  OstrelLauncherCDisc discs_[8] = {};
};

TEST_F(Discs, Accessors) {
  EXPECT_EQ(launcher_model_disc_selected(&init()), -1) << "no discs";
  EXPECT_STREQ(launcher_model_disc_label(&m(), 0), "");
  three_discs();
  // Still reaches the host, since host_ holds a pointer to this array and init() has not run yet.
  discs_[1].number = 5;
  discs_[2].label = "Bonus";
  LauncherModel& model = init();
  EXPECT_EQ(launcher_model_disc_count(&model), 3);
  EXPECT_EQ(launcher_model_disc_number(&model, 0), 1);
  EXPECT_EQ(launcher_model_disc_number(&model, 1), 5);
  EXPECT_EQ(launcher_model_disc_number(&model, 3), 0) << "outside the list";
  EXPECT_STREQ(launcher_model_disc_label(&model, 1), "Disc 5");
  EXPECT_STREQ(launcher_model_disc_label(&model, 2), "Bonus");
  EXPECT_STREQ(launcher_model_disc_suggested_name(&model, 0), "Game (Disc 1).cue");
  // With no path chosen the accessor gives the suggested one. That does not make a disc ready: no
  // file exists under /suggested/, so the ready count is 0.
  EXPECT_EQ(launcher_model_disc_path(&model, 2), suggested_[2]);
  EXPECT_STREQ(launcher_model_disc_path(&model, -1), "");
  EXPECT_EQ(launcher_model_discs_ready_count(&model), 0);
  // Written past the setter to get a value no list of three allows. The accessor brings 9 down to
  // the last index, 2.
  model.disc_selected = 9;
  EXPECT_EQ(launcher_model_disc_selected(&model), 2) << "clamped to the list";
}

TEST_F(Discs, ChoosingADiscTakesItsPath) {
  // The suggested paths lie in the test's own folder, so disc 2 has a real file there once it is
  // written.
  three_discs(dir_.c_str());
  const std::string two = write("Game (Disc 2).cue", "two");
  LauncherModel& model = init();
  launcher_model_select_disc(&model, 1);
  EXPECT_EQ(model.disc_selected, 1);
  EXPECT_EQ(std::string(model.image_path), two);
  EXPECT_EQ(model.settings.disc_number, 2);
  // Index 3 is one past the end; the selection must stay where it was.
  launcher_model_select_disc(&model, 3);
  EXPECT_EQ(model.disc_selected, 1) << "outside the list";

  // A path of 1,023 characters fits; 1,024 do not and are refused whole.
  const std::string fits = "/" + std::string(1022, 'f');
  // Disc 0 is not the selected one, so only its stored path is at stake and the image is left
  // alone.
  launcher_model_set_disc_path(&model, 0, fits.c_str());
  EXPECT_EQ(std::string(model.disc_path[0]), fits);
  launcher_model_set_disc_path(&model, 0, (fits + "x").c_str());
  EXPECT_EQ(std::string(model.disc_path[0]), fits);
  EXPECT_STREQ(model.error_text, "The game image path is too long.");

  const std::string other = write("mine.cue", "mine");
  launcher_model_set_disc_path(&model, 1, other.c_str());
  EXPECT_EQ(std::string(model.image_path), other) << "the chosen disc's path is the image";
  // An .sbi file is never stored as a disc's path. It goes the way of the merge, and without the
  // host's callback that ends in an error.
  launcher_model_set_disc_path(&model, 1, "/x/track.sbi");
  EXPECT_STREQ(model.error_text, "Select a supported disc first, then select its matching SBI file.");
  EXPECT_EQ(std::string(model.disc_path[1]), other) << "without the host's merge nothing changes";
  // Null drops the player's path, and the accessor falls back to the suggestion.
  launcher_model_set_disc_path(&model, 1, nullptr);
  EXPECT_EQ(std::string(launcher_model_disc_path(&model, 1)), two) << "back to the suggested path";
}

TEST_F(Discs, AFoundDiscFillsItsSiblings) {
  three_discs();
  // The suggestions lie in another folder, so the siblings can only be found next to the disc that
  // the player picked.
  const std::string mine = dir_ + "mine/";
  ASSERT_EQ(mkdir(mine.c_str(), 0700), 0);
  const std::string one = write("mine/GAME (DISC 1).cue", "1");
  const std::string two = write("mine/GAME (DISC 2).cue", "2");
  const std::string three = write("mine/GAME (DISC 3).cue", "3");
  LauncherModel& model = init();
  launcher_model_set_rom(&model, one.c_str());
  EXPECT_EQ(model.disc_selected, 0) << "disc 1's file name, in another folder and case";
  // Both names come from the found one by swapping the number: "GAME (DISC 1).cue" leads to "GAME
  // (DISC 2).cue" and "GAME (DISC 3).cue". The return value counts the discs filled, not those
  // ready.
  EXPECT_EQ(launcher_model_autofill_sibling_discs(&model), 2);
  EXPECT_EQ(std::string(model.disc_path[1]), two);
  EXPECT_EQ(std::string(model.disc_path[2]), three);
  EXPECT_EQ(launcher_model_discs_ready_count(&model), 3);
  EXPECT_EQ(launcher_model_autofill_sibling_discs(&model), 0) << "nothing left to fill";
  EXPECT_EQ(model.disc_selected, 0);
}

TEST_F(Discs, SiblingsNeedTheExactNumber) {
  // "Disc 12" is no "Disc 1": the number may not run on into more digits.
  const std::string twelve = write("Game Disc 12.cue", "12");
  // Bait: swapping just the first digit of "Disc 12" would give "Disc 22", and this file would
  // wrongly be taken for disc 2. "Game Disc 2.cue" tempts a search that drops the whole number.
  write("Game Disc 22.cue", "22");
  write("Game Disc 2.cue", "2");
  const OstrelLauncherCDisc discs[] = {{0, nullptr, twelve.c_str()}, {0, nullptr, "/none/Game Disc 2.cue"}};
  host_.discs = discs;
  host_.disc_count = 2;
  EXPECT_EQ(launcher_model_autofill_sibling_discs(&init()), 0);

  // "cd" without a separator, and every place of the number is renumbered.
  const std::string cd = write("cd1-Game-CD1.bin", "1");
  const std::string cd2 = write("cd2-Game-CD2.bin", "2");
  const OstrelLauncherCDisc cds[] = {{0, nullptr, cd.c_str()}, {0, nullptr, "/none/x.bin"}};
  host_.discs = cds;
  EXPECT_EQ(launcher_model_autofill_sibling_discs(&init()), 1);
  EXPECT_EQ(std::string(m().disc_path[1]), cd2);
}

TEST_F(Discs, LongPathsAndEightDiscsStayInTheirBuffers) {
  std::string paths[8];
  for (int i = 0; i < 8; ++i) {
    paths[i] = "/" + std::string(1010, 'p') + "Disc " + std::to_string(i + 1) + ".cue";
    // The name so far has 1 + 1,010 + 6 + 4 = 1,021 characters. Two more bring it to 1,023, the
    // longest path that fits.
    paths[i].resize(1023, 'q');
    discs_[i] = {0, nullptr, paths[i].c_str()};
  }
  host_.discs = discs_;
  host_.disc_count = 8;
  LauncherModel& model = init();
  for (int i = 0; i < 8; ++i) launcher_model_set_disc_path(&model, i, paths[i].c_str());
  EXPECT_EQ(launcher_model_autofill_sibling_discs(&model), 0);
  // The eight paths differ in a single digit near the end, so a comparison that stopped early
  // would pick the wrong disc.
  launcher_model_set_rom(&model, paths[7].c_str());
  EXPECT_EQ(model.disc_selected, 7);
  EXPECT_EQ(strlen(model.disc_path[7]), 1023u);
}

TEST_F(Discs, TheHostsDiscCheckIsCopiedWithinItsLimits) {
  host_.system_name = "PLAYSTATION";
  host_.verify_disc = verify_disc;
  OstrelLauncherCDiscInfo& a = s_disc.answer;
  // This also fills the number fields with junk, so those that matter are set one by one below.
  memset(&a, 'z', sizeof(a));  // every text fills its buffer without a NUL
  a.header_ok = 1;
  a.verdict = 3;
  a.track_count = 2;
  a.tracks_ok = 0;
  a.sbi_state = 1;
  a.quit_requested = 0;
  a.setup_status = 2;
  LauncherModel& model = init();
  lm_adopt_rom(&model, "/discs/game.cue");
  EXPECT_EQ(s_disc.asked, "/discs/game.cue");
  // Each length is one less than its buffer: the model must end the copied text itself, since the
  // host's has no terminator.
  EXPECT_EQ(strlen(model.disc_info.serial), 15u);
  EXPECT_EQ(strlen(model.disc_info.region), 7u);
  EXPECT_EQ(strlen(model.disc_info.toc_id), 64u);
  EXPECT_EQ(strlen(model.disc_info.netplay_note), 159u);
  EXPECT_EQ(strlen(model.disc_info.expected_serial), 95u);
  EXPECT_EQ(model.disc_info.verdict, 3);
  EXPECT_TRUE(launcher_model_disc_serial_refused(&model));
  EXPECT_FALSE(launcher_model_disc_serial_ok(&model));
  EXPECT_FALSE(model.disc_refused_by_setup) << "a first pick";
  // The refusal flag depends on the pick before: the first refusal of a path leaves it unset, the
  // same path refused again sets it.
  lm_adopt_rom(&model, "/discs/game.cue");
  EXPECT_TRUE(model.disc_refused_by_setup) << "the same refused disc again";
  EXPECT_EQ(model.exit_action, kLauncherExitStay);

  // a refers to s_disc.answer, so this changes what the next check returns. A quit request must
  // set the exit action and mark a restart as pending.
  a.quit_requested = 1;
  lm_adopt_rom(&model, "/discs/other.cue");
  EXPECT_EQ(model.exit_action, kLauncherExitQuit);
  EXPECT_TRUE(model.restart_pending);

  s_disc.answers = 0;
  lm_adopt_rom(&model, "/discs/other.cue");
  EXPECT_STREQ(model.disc_info.serial, "GORV-00001") << "no answer: the build's own disc";
  EXPECT_STREQ(model.disc_info.region, "NTSC-U");
}

TEST_F(Discs, TheRefusalNoteIsRevealedTwice) {
  host_.system_name = "PLAYSTATION";
  host_.verify_disc = verify_disc;
  s_disc.answer.setup_status = 2;
  s_disc.answer.verdict = 3;
  strcpy(s_disc.answer.serial, "SLUS-01234");
  strcpy(s_disc.answer.expected_serial, "SLUS-00001");
  LauncherModel& model = init();
  lm_adopt_rom(&model, "/discs/game.cue");
  char note[256];
  int32_t refused = 0;
  launcher_model_disc_note(&model, note, sizeof(note), &refused);
  EXPECT_STREQ(note, "This disc is SLUS-01234. This build needs SLUS-00001.");
  EXPECT_EQ(refused, 1);
  // Each note allows two reveals. The count belongs to the note, so a third call fails until
  // another adoption brings a new one.
  EXPECT_TRUE(launcher_model_disc_note_reveal(&model));
  EXPECT_TRUE(launcher_model_disc_note_reveal(&model));
  EXPECT_FALSE(launcher_model_disc_note_reveal(&model)) << "a third call";

  // The note is built from whichever serials are known. Without an expected one it cannot name the
  // disc needed and says so in general terms.
  s_disc.answer.expected_serial[0] = 0;
  lm_adopt_rom(&model, "/discs/game.cue");
  launcher_model_disc_note(&model, note, sizeof(note), nullptr);
  EXPECT_STREQ(note, "This disc is SLUS-01234. This build is made for another disc.");
  EXPECT_TRUE(launcher_model_disc_note_reveal(&model)) << "a new note comes up";
  s_disc.answer.serial[0] = 0;
  strcpy(s_disc.answer.expected_serial, "SLUS-00001");
  lm_adopt_rom(&model, "/discs/game.cue");
  launcher_model_disc_note(&model, note, sizeof(note), nullptr);
  EXPECT_STREQ(note, "No serial was found on this disc. This build needs SLUS-00001.");

  // Without a refusal the note is netplay's, and nothing is revealed.
  s_disc.answer = {};
  strcpy(s_disc.answer.netplay_note, "The audio tracks differ.");
  lm_adopt_rom(&model, "/discs/game.cue");
  EXPECT_FALSE(launcher_model_disc_note_reveal(&model));
  // refused still holds 1 from the first note, so the check for 0 shows that the call writes it
  // even when there is no refusal.
  launcher_model_disc_note(&model, note, 10, &refused);
  EXPECT_STREQ(note, "") << "netplay is not offered";
  EXPECT_EQ(refused, 0);
  // A null buffer of size 0 is allowed: the call still returns an empty string, not null.
  EXPECT_STREQ(launcher_model_disc_note(&model, nullptr, 0, nullptr), "");
}

}  // namespace
