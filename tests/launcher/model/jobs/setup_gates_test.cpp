// The setup gates, the error reveal, the sidecars and the generate road with
// the generate-and-rebuild host over a stand-in generator. Tests that write
// sidecars run in a copy of this program in a folder of its own, since they
// also land beside the program.
#include "launcher/model/jobs/setup_gates.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "launcher/model/game_image.h"
#include "launcher/model/jobs/prepare_jobs.h"
#include "launcher/model/setup/setup_tree.h"
#include "support/launcher_fixture.h"
#include "support/own_folder.h"

namespace {

using own_folder::InOwnFolder;
using own_folder::slurp;

// Stands in for the host's generator: it hands the input path back as the result and reports
// success with 1, so a job built on it ends almost at once. snprintf cuts a path longer than size
// and still ends it with a NUL.
int32_t instant_prepare(const char* input, char* result, int32_t size, char*, int32_t, OstrelLauncherCProgressFn,
                        void*) {
  snprintf(result, size_t(size), "%s", input);
  return 1;
}

class SetupGates : public launcher_test::ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    host_.host_keeps_setup_paths = 1;
    rom_ = write("game.sfc", launcher_test::pattern_bytes(0x8000));
  }
  std::string rom_;
};

// A generator is on offer and the BIOS path is empty, so none of the answers below can come from a
// BIOS already chosen or from a host that cannot prepare one.
TEST_F(SetupGates, TheSnesProfileAnswersEveryBiosQueryWithNo) {
  host_.system_name = "SUPER NINTENDO";
  host_.codegen_host_present = 1;
  host_.prepare_generate = instant_prepare;
  settings_.bios_path[0] = 0;
  LauncherModel& model = init(rom_.c_str());
  ASSERT_STREQ(model.profile->id, "snes");
  EXPECT_FALSE(launcher_model_bios_applies(&model));
  EXPECT_FALSE(launcher_model_bundled_bios_offered(&model));
  EXPECT_FALSE(launcher_model_bios_missing(&model));
  EXPECT_FALSE(launcher_model_setup_bios_blocks_generate(&model));
  EXPECT_FALSE(launcher_model_bios_blocks_play(&model));
  EXPECT_FALSE(launcher_model_setup_needs_bios_regen(&model));
  EXPECT_FALSE(launcher_model_bios_prepare_available(&model));
  EXPECT_FALSE(launcher_model_can_start_bios_regen(&model));
  // Null means there is no reason to show: the regeneration cannot start, yet nothing is reported
  // as blocking it.
  EXPECT_EQ(launcher_model_setup_bios_regen_blocker(&model), nullptr);
  EXPECT_STREQ(launcher_model_bios_prepare_button(&model), "Prepare BIOS");
  EXPECT_STREQ(launcher_model_bios_prepare_button(nullptr), "Prepare BIOS");
  EXPECT_TRUE(launcher_model_setup_media_confirm_only(&model)) << "no setup gate: the wizard only confirms";
}

// The messages share one buffer, so the model has to tell new text from old by its content. Each
// text gets the answers yes, yes, no, no, and the change to the second text starts the count
// again.
TEST_F(SetupGates, ErrorRevealAnswersTwicePerNewText) {
  LauncherModel& model = init();
  EXPECT_FALSE(launcher_model_setup_error_reveal(&model));
  for (const char* text : {"First error", "Second error"}) {
    snprintf(model.error_text, sizeof(model.error_text), "%s", text);
    EXPECT_TRUE(launcher_model_setup_error_reveal(&model)) << text;
    EXPECT_TRUE(launcher_model_setup_error_reveal(&model)) << text;
    EXPECT_FALSE(launcher_model_setup_error_reveal(&model)) << text;
    EXPECT_FALSE(launcher_model_setup_error_reveal(&model)) << text;
  }
  model.error_text[0] = 0;
  // This call is where the model sees the empty text. Without it, two successive calls would find
  // the same words, and the text would count as already shown.
  EXPECT_FALSE(launcher_model_setup_error_reveal(&model));
  snprintf(model.error_text, sizeof(model.error_text), "Second error");
  EXPECT_TRUE(launcher_model_setup_error_reveal(&model)) << "cleared in between: the same text is new again";
}

// Walks the gate through its states: no image, an image without a prepare, a job under way, and a
// finished job whose result the poll has taken over.
TEST_F(SetupGates, FinishingWaitsForAPrepareUnderTheSetupGate) {
  host_.codegen_host_present = 1;
  host_.setup_gate = 1;
  host_.prepare_generate = instant_prepare;
  LauncherModel& model = init();
  EXPECT_FALSE(launcher_model_can_finish_setup(&model)) << "no image";
  launcher_model_set_rom(&model, rom_.c_str());
  ASSERT_EQ(model.image_adopted, 1);
  EXPECT_FALSE(launcher_model_can_finish_setup(&model)) << "chosen but not prepared";
  launcher_model_start_prepare_disc(&model, rom_.c_str());
  EXPECT_FALSE(launcher_model_can_finish_setup(&model)) << "a job runs";
  ASSERT_TRUE(lm_prep_wait_done(10000));
  launcher_model_poll_prepare_disc(&model);
  EXPECT_TRUE(launcher_model_can_finish_setup(&model));
  model.setup_open = 1;
  snprintf(model.error_text, sizeof(model.error_text), "stale");
  launcher_model_finish_setup(&model);
  EXPECT_EQ(model.setup_open, 0);
  EXPECT_STREQ(model.error_text, "");
  EXPECT_STREQ(model.status_text, "");
}

TEST_F(SetupGates, ABiosChoiceThatNeedsPreparingWaitsForConfirmation) {
  host_.bios_required = 1;
  // The verdict comes from words in the path alone: junk is neither usable nor in need of a
  // prepare, good is usable at once, and retail needs a prepare first.
  host_.check_bios = [](const char* path, OstrelLauncherCBiosStatus* status) -> int32_t {
    status->usable = strstr(path, "good") != nullptr;
    status->needs_prepare = strstr(path, "retail") != nullptr;
    return 1;
  };
  LauncherModel& model = init(rom_.c_str());
  launcher_model_request_bios_path(&model, "/bios/junk.bin");
  EXPECT_EQ(model.bios_choice_rejected, 1);
  EXPECT_STREQ(model.bios_message, "That file is not a usable BIOS.");
  EXPECT_STREQ(model.settings.bios_path, "");
  launcher_model_request_bios_path(&model, "/bios/good.bin");
  EXPECT_STREQ(model.settings.bios_path, "/bios/good.bin");
  launcher_model_request_bios_path(&model, "/bios/retail.bin");
  EXPECT_EQ(model.bios_confirm_pending, 1);
  EXPECT_STREQ(model.bios_chosen_path, "/bios/retail.bin");
  EXPECT_STREQ(model.settings.bios_path, "/bios/good.bin") << "unchanged until confirmed";
  launcher_model_bios_confirm_accept(&model);
  // Without the workflow the switch is taken back at once.
  EXPECT_STREQ(model.settings.bios_path, "/bios/good.bin");
  EXPECT_EQ(model.bios_switch_uncommitted, 0);
}

// The sidecars of a set of three discs of which none exists.
TEST(SetupSidecars, DiscSetWithoutFilesNamesTheGameImage) {
  std::string dir;
  // False in the process that is not the copy in its own folder; going on there would write the
  // sidecars beside the real program.
  if (!InOwnFolder(&dir)) return;
  const OstrelLauncherCDisc discs[] = {
      {1, "Disc 1", "/nowhere/d1.cue"}, {2, "Disc 2", "/nowhere/d2.cue"}, {3, "Disc 3", "/nowhere/d3.cue"}};
  OstrelLauncherCHost host{};
  host.discs = discs;
  host.disc_count = 3;
  // Keeps a rom.cfg left by another run from taking the place of the path handed to init.
  host.image_locked = 1;
  auto model = std::make_unique<LauncherModel>();
  launcher_model_init(model.get(), nullptr, &host, "/nowhere/d1.cue");
  ASSERT_STREQ(model->image_path, "/nowhere/d1.cue");
  // dir ends in a slash. The program named here need not exist, only its folder must, since the
  // sidecars are written beside it.
  snprintf(model->relaunch_exe_path, sizeof(model->relaunch_exe_path), "%sbuilt/gorvash", dir.c_str());
  ASSERT_EQ(mkdir((dir + "built").c_str(), 0777), 0);
  ASSERT_EQ(mkdir((dir + "work").c_str(), 0777), 0);
  // Three distinct folders are now in play: the current one, the program's own and that of the
  // program to relaunch. The loop below expects the sidecars in each.
  ASSERT_EQ(chdir((dir + "work").c_str()), 0);
  lm_persist_setup_sidecars(model.get());
  for (const std::string& folder : {dir + "work/", dir, dir + "built/"}) {
    EXPECT_EQ(slurp(folder + "rom.cfg"), "/nowhere/d1.cue\n") << folder;
    EXPECT_EQ(slurp(folder + "disc.cfg"), "/nowhere/d1.cue\n") << folder;
    EXPECT_FALSE(std::ifstream(folder + "bios.cfg").good()) << "no BIOS: no bios.cfg in " << folder;
  }
  // One disc that exists: the set is listed.
  std::ofstream(dir + "d2.cue") << "FILE";
  // Index 1 is disc number 2. One file found is enough to list the whole set in order, the two
  // missing paths included.
  snprintf(model->disc_path[1], sizeof(model->disc_path[1]), "%sd2.cue", dir.c_str());
  lm_persist_setup_sidecars(model.get());
  EXPECT_EQ(slurp(dir + "disc.cfg"), "/nowhere/d1.cue\n" + dir + "d2.cue\n/nowhere/d3.cue\n");
}

// The generator prints two phases and exits with the code in stub_exit.
const char kGenerator[] = R"(import os, sys
root = sys.argv[sys.argv.index('--project-root') + 1]
print('{"event":"phase","phase":"scan","message":"Scanning banks","pct":0.25}', flush=True)
print('{"event":"phase","phase":"emit","message":"Emitting C","pct":0.75}', flush=True)
sys.exit(int(open(os.path.join(root, 'stub_exit')).read()))
)";

class GenerateRoad : public setup_test::Tree {
 protected:
  bool start(int exit_code) {
    if (!InOwnFolder(&own_)) return false;
    Tree::SetUp();
    make_file("t/varlune/varlune_cli.py", kGenerator);
    make_file("t/stub_exit", std::to_string(exit_code));
    rom_ = make_file("rom.sfc", launcher_test::pattern_bytes(0x8000));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    varlune_codegen_host_apply(&host_, &cfg_);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(host_.setup_gate, 1);
    launcher_model_init(model_.get(), nullptr, &host_, rom_.c_str());
    // Closed here so that a wizard reopened by a failed job can be told apart.
    model_->setup_open = 0;
    launcher_model_start_prepare_disc(model_.get(), rom_.c_str());
    EXPECT_STREQ(model_->status_text, "Generating sources\xE2\x80\xA6");
    testing::internal::CaptureStderr();
    const bool done = lm_prep_wait_done(30000);
    launcher_model_poll_prepare_disc(model_.get());
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(done);
    return true;
  }
  // Empty so that the base does not build its tree by itself: start() does that, once it knows
  // that this process is the copy.
  void SetUp() override {}
  void TearDown() override {
    // own_ is empty when start() stopped early; there is then neither a started model nor a tree
    // to take down.
    if (!own_.empty()) {
      launcher_model_release(model_.get());
      Tree::TearDown();
    }
  }
  std::string own_;
  std::string rom_;
  std::unique_ptr<LauncherModel> model_ = std::make_unique<LauncherModel>();
};

TEST_F(GenerateRoad, SourcesThenTheChainedBuildThenRelaunch) {
  if (!start(0)) return;
  LauncherModel& m = *model_;
  EXPECT_EQ(m.job_running, 1);
  // The poll inside start() has already taken the generator's success and begun the build, so the
  // end of one job shows up as another one running. That build needs a wait and a poll of its own.
  EXPECT_EQ(g_prep_job.kind, kLauncherPrepRebuild);
  EXPECT_STREQ(m.status_text, "Sources ready \xE2\x80\x94 building\xE2\x80\xA6");
  ASSERT_TRUE(lm_prep_wait_done(30000));
  launcher_model_poll_prepare_disc(&m);
  EXPECT_EQ(m.job_running, 0);
  EXPECT_STREQ(m.error_text, "");
  EXPECT_EQ(m.exit_action, kLauncherExitRelaunch);
  EXPECT_STREQ(m.status_text, "Build complete \xE2\x80\x94 restarting\xE2\x80\xA6");
  EXPECT_EQ(std::string(m.relaunch_exe_path), root_ + "/build/ostrel_deferred_rebuild.sh");
  EXPECT_EQ(slurp(own_ + "rom.cfg"), rom_ + "\n") << "the rebuilt program finds the ROM again";
  EXPECT_EQ(slurp(root_ + "/build/rom.cfg"), rom_ + "\n") << "beside the built program too";
}

// Exit code 3 is reported as a wrong dump. No build is chained, and the wizard opens again with
// the image path still in place.
TEST_F(GenerateRoad, AWrongDumpReopensTheWizardAndKeepsTheImage) {
  if (!start(3)) return;
  LauncherModel& m = *model_;
  EXPECT_EQ(m.job_running, 0);
  EXPECT_STREQ(m.error_text, "ROM verification failed (wrong dump).");
  EXPECT_EQ(m.setup_open, 1);
  EXPECT_EQ(m.setup_step, 1);
  EXPECT_EQ(std::string(m.image_path), rom_);
  EXPECT_EQ(m.exit_action, kLauncherExitStay);
}

}  // namespace
