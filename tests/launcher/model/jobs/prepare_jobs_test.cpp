// The prepare jobs with fake host work: starting, refusing, polling, the
// outcome texts of each kind, cancellation and the DLC list.
#include "launcher/model/jobs/prepare_jobs.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>

#include "launcher/model/jobs/setup_gates.h"
#include "mods/mod_provider.h"
#include "support/launcher_fixture.h"

namespace {

// Host work that waits until the test opens the gate, then answers as the
// test set it up.
struct FakeHost {
  // Guards the two gates, which the worker waits on while the test thread opens them.
  std::mutex lock;
  std::condition_variable opened;
  bool gated = false;
  // A gate of its own, so that a prepare can run through while the rebuild chained to it is held.
  bool rebuild_gated = false;
  // What the fakes return: 1 for success, 0 for failure.
  int32_t result = 1;
  std::string result_path;  // empty: the input path
  bool fill_texts = false;  // leave both texts full and unterminated
  int calls = 0;

  // Returns at once when the chosen gate isn't set. The condition is checked again on each wakeup,
  // because open() wakes every waiter whichever gate it needs.
  void wait(bool FakeHost::*gate = &FakeHost::gated) {
    std::unique_lock<std::mutex> hold(lock);
    opened.wait(hold, [this, gate] { return !(this->*gate); });
  }
  void open() {
    {
      // The flags change under the lock so that a worker can't check its gate, miss the
      // notification and then sleep for good.
      std::lock_guard<std::mutex> hold(lock);
      gated = false;
      rebuild_gated = false;
    }
    opened.notify_all();
  }
};
// Shared by every test, because the host callbacks are plain functions. Tests set it up before
// they start a job; from then on the worker reads it.
FakeHost s_fake;

// Reports progress before the gate, then answers with the input path unless the test gave another
// one. With fill_texts it writes every byte of both buffers and no terminator, which leaves ending
// the strings to the model.
int32_t fake_prepare(const char* input, char* result, int32_t result_size, char* error, int32_t error_size,
                     OstrelLauncherCProgressFn progress, void* context) {
  ++s_fake.calls;
  progress(context, 0.25f, "Reading banks");
  s_fake.wait();
  if (s_fake.fill_texts) {
    memset(result, 'r', size_t(result_size));
    memset(error, 'e', size_t(error_size));
    return s_fake.result;
  }
  snprintf(result, size_t(result_size), "%s", s_fake.result_path.empty() ? input : s_fake.result_path.c_str());
  return s_fake.result;
}

// Reports only after the gate opens, so while it is held the job sees no progress but what the
// test feeds in.
int32_t fake_report(const char* input, char* result, int32_t result_size, char* error, int32_t error_size,
                    OstrelLauncherCReportFn report, void* context) {
  s_fake.wait();
  report(context, -3.0f, "Unpacking");
  snprintf(result, size_t(result_size), "%s", s_fake.result_path.empty() ? input : s_fake.result_path.c_str());
  return s_fake.result;
}

// Its result is a script path, which the model takes as the program to relaunch.
int32_t fake_rebuild(const char*, char* result, int32_t result_size, char*, int32_t, OstrelLauncherCProgressFn,
                     void*) {
  s_fake.wait(&FakeHost::rebuild_gated);
  snprintf(result, size_t(result_size), "/build/ostrel_deferred_rebuild.sh");
  return 1;
}

int32_t fake_dlc(void*, const char* path, char* message, int32_t size) {
  if (strstr(path, "bad")) {
    snprintf(message, size_t(size), "Not a DLC package");
    return 0;
  }
  return 1;
}

// Gives each test a model with a fake prepare callback and a small ROM, and makes sure that no
// worker outlives the test.
class PrepareJobs : public launcher_test::ModelFixture {
 protected:
  void SetUp() override {
    // Runs first because host_ and dir_, used below, belong to the base fixture.
    ModelFixture::SetUp();
    s_fake.gated = false;
    s_fake.rebuild_gated = false;
    s_fake.result = 1;
    s_fake.result_path.clear();
    s_fake.fill_texts = false;
    s_fake.calls = 0;
    host_.prepare_generate = fake_prepare;
    // No rom.cfg beside the test program: the sidecars have tests of their own.
    host_.host_keeps_setup_paths = 1;
    rom_ = dir_ + "game.sfc";
    write("game.sfc", launcher_test::pattern_bytes(0x8000));
  }
  void TearDown() override {
    // A worker still held at a gate would never finish, so the gates open before anything waits
    // for it. The base fixture is torn down only once the job has been collected.
    s_fake.open();
    settle();
    ModelFixture::TearDown();
  }
  // Lets the running job end and collects it.
  void settle() {
    // Collecting a prepare can start a rebuild in the same poll, so one round may not be enough.
    // The bound keeps a job that never ends from hanging the whole run.
    for (int i = 0; i < 4 && m().job_running; ++i) {
      s_fake.open();
      ASSERT_TRUE(lm_prep_wait_done(10000));
      launcher_model_poll_prepare_disc(&m());
    }
  }
  // Waits for the worker, then polls once.
  void finish() {
    ASSERT_TRUE(lm_prep_wait_done(10000));
    launcher_model_poll_prepare_disc(&m());
  }
  std::string rom_;
};

TEST_F(PrepareJobs, AnIdlePollChangesNothing) {
  init(rom_.c_str());
  launcher_model_poll_prepare_disc(&m());
  EXPECT_EQ(m().spinner, 0.0f);
  EXPECT_EQ(m().job_running, 0);
}

// 1023 characters fit, 1024 don't. The refusal leaves a message and starts nothing; the accepted
// start clears that message. The gate keeps the second job running so that its state can be
// checked, and TearDown lets it go.
TEST_F(PrepareJobs, PathLengthGuard) {
  init();
  const std::string longest(1023, 'a');
  launcher_model_start_prepare_disc(&m(), (longest + "b").c_str());
  EXPECT_EQ(m().job_running, 0);
  EXPECT_STREQ(m().error_text, "The system source path is too long.");
  s_fake.gated = true;
  launcher_model_start_prepare_disc(&m(), longest.c_str());
  EXPECT_EQ(m().job_running, 1);
  EXPECT_STREQ(m().error_text, "");
  EXPECT_EQ(std::string(g_prep_job.input_path), longest);
}

// While one job runs, another prepare, a DLC import and a rebuild are all dropped without touching
// the job's path or kind. The single call counted at the end shows that nothing was run later
// either.
TEST_F(PrepareJobs, AStartDuringAJobChangesNothing) {
  init(rom_.c_str());
  s_fake.gated = true;
  launcher_model_start_prepare_disc(&m(), rom_.c_str());
  ASSERT_EQ(m().job_running, 1);
  EXPECT_STREQ(m().status_text, "Preparing disc image\xE2\x80\xA6");
  const std::string other = dir_ + "other.sfc";
  launcher_model_start_prepare_disc(&m(), other.c_str());
  launcher_model_import_dlc(&m(), other.c_str());
  launcher_model_start_rebuild(&m());
  EXPECT_EQ(std::string(g_prep_job.input_path), rom_);
  EXPECT_EQ(g_prep_job.kind, kLauncherPrepImage);
  EXPECT_FALSE(lm_pending_image(&m())) << "the other path is not queued either";
  s_fake.open();
  finish();
  EXPECT_EQ(m().job_running, 0);
  EXPECT_STREQ(m().status_text, "Disc ready.");
  EXPECT_EQ(m().media_prepared, 1);
  EXPECT_EQ(s_fake.calls, 1);
}

// With a key required and none set, the start only parks the path in image_waiting_key. Setting
// the key copies it into the host's buffer and starts the parked path by itself. The gate holds
// that job so that a second key change can be seen to be refused.
TEST_F(PrepareJobs, AMissingKeyKeepsThePathUntilTheKeyIsSet) {
  char key[64] = "";
  host_.system_key_required = 1;
  host_.system_media_key_path = key;
  host_.system_media_key_path_size = sizeof(key);
  init(rom_.c_str());
  launcher_model_start_prepare_disc(&m(), rom_.c_str());
  EXPECT_EQ(m().job_running, 0);
  EXPECT_EQ(std::string(m().image_waiting_key), rom_);
  s_fake.gated = true;
  ASSERT_TRUE(launcher_model_set_system_media_key_path(&m(), "/keys/common.key"));
  EXPECT_STREQ(key, "/keys/common.key");
  EXPECT_EQ(m().job_running, 1);
  EXPECT_EQ(std::string(g_prep_job.input_path), rom_);
  EXPECT_FALSE(launcher_model_set_system_media_key_path(&m(), "")) << "refused while the job runs";
}

TEST_F(PrepareJobs, DlcImportOutcomes) {
  host_.import_dlc = fake_dlc;
  init(rom_.c_str());
  // A null entry counts as a failure of its own and doesn't stop the list. It has no file name, so
  // its report line starts with the colon.
  const char* mixed[] = {nullptr, "/dlc/b.dlc"};
  launcher_model_import_dlcs(&m(), mixed, 2);
  ASSERT_EQ(m().dlc_import_running, 1);
  finish();
  EXPECT_STREQ(m().dlc_status, "1 installed, 1 failed");
  EXPECT_EQ(m().dlc_error, 1);
  EXPECT_STREQ(m().dlc_report, ": Invalid or overlong DLC path\nb.dlc: Installed\n");
  EXPECT_STREQ(m().dlc_path, "/dlc/b.dlc");
  EXPECT_EQ(m().dlc_count, 1u);

  // Report lines show only the last part of the path, with either kind of separator.
  const char* good[] = {"/dlc/a.dlc", "C:\\dlc\\c.dlc"};
  launcher_model_import_dlcs(&m(), good, 2);
  finish();
  EXPECT_STREQ(m().dlc_status, "2 installed");
  EXPECT_EQ(m().dlc_error, 0);
  EXPECT_STREQ(m().dlc_report, "a.dlc: Installed\nc.dlc: Installed\n");

  const char* bad[] = {"/dlc/bad.dlc"};
  launcher_model_import_dlcs(&m(), bad, 1);
  finish();
  EXPECT_STREQ(m().dlc_status, "0 installed, 1 failed");
  EXPECT_STREQ(m().dlc_report, "bad.dlc: Not a DLC package\n");

  // Packages installed while the game runs need a restart, and the status then says so.
  host_.in_game = 1;
  init(rom_.c_str());
  launcher_model_import_dlcs(&m(), good, 2);
  finish();
  EXPECT_STREQ(m().dlc_status, "2 installed; restart to use");
}

TEST_F(PrepareJobs, DlcListsThatNeverStart) {
  host_.import_dlc = fake_dlc;
  init(rom_.c_str());
  const char* one[] = {"/dlc/a.dlc"};
  launcher_model_import_dlcs(&m(), one, 0);
  EXPECT_EQ(m().job_running, 0);
  EXPECT_STREQ(m().dlc_status, "");
  // Never read: the count is refused before anything is allocated.
  launcher_model_import_dlcs(&m(), one, std::numeric_limits<size_t>::max());
  EXPECT_EQ(m().job_running, 0);
  EXPECT_STREQ(m().dlc_status, "Too many DLC files selected");
  EXPECT_EQ(m().dlc_error, 1);
  // The smallest count whose product with 1056 no longer fits below the largest size_t value: the
  // quotient times 1056 still does, one more doesn't. Without the guard such a count could wrap to
  // a small allocation.
  launcher_model_import_dlcs(&m(), one, (std::numeric_limits<size_t>::max() - 1) / 1056 + 1);
  EXPECT_STREQ(m().dlc_status, "Too many DLC files selected");
}

// The same fixture with the host preparing images itself. prepare_generate is cleared so that the
// start goes through prepare_image_report, the kind of job that can be canceled.
class HostImages : public PrepareJobs {
 protected:
  void SetUp() override {
    PrepareJobs::SetUp();
    host_.prepare_generate = nullptr;
    host_.prepares_images = 1;
    host_.prepare_image_report = fake_report;
  }
};

// The fake still returns 1 with the right path, since nothing in it looks at the cancel request.
// The model must let the request win: no error, no adopted image, only the canceled text.
TEST_F(HostImages, ACancelledPreparationSaysSoWhateverTheHostAnswered) {
  init();
  s_fake.gated = true;
  launcher_model_start_prepare_disc(&m(), rom_.c_str());
  EXPECT_STREQ(m().job_title, "Preparing game image");
  ASSERT_TRUE(launcher_model_prepare_can_cancel(&m()));
  launcher_model_cancel_prepare(&m());
  EXPECT_TRUE(launcher_model_prepare_cancel_requested(&m()));
  s_fake.open();
  finish();
  EXPECT_STREQ(m().status_text, "Game image preparation canceled.");
  EXPECT_STREQ(m().error_text, "");
  EXPECT_STREQ(m().job_title, "");
  EXPECT_EQ(m().image_adopted, 0);
}

// Adopting an image takes both a success and a result equal to the input path. A success that
// names another file is turned into an error.
TEST_F(HostImages, OutcomeTexts) {
  struct Row {
    const char* why;
    int32_t result;
    const char* result_path;  // null: the input path
    const char* status;
    const char* error;
  };
  const Row rows[] = {
      {"success on the input path adopts it", 1, nullptr, "Game image ready.", ""},
      {"another path", 1, "/elsewhere.sfc", "", "The prepared game image did not retain its original source."},
      {"a failure", 0, nullptr, "", "Game image preparation failed; previous selection retained."},
  };
  for (const Row& row : rows) {
    // A fresh model for each row, so that texts and image_adopted can't carry over from the row
    // before.
    init();
    s_fake.result = row.result;
    s_fake.result_path = row.result_path ? row.result_path : "";
    launcher_model_start_prepare_disc(&m(), rom_.c_str());
    finish();
    EXPECT_STREQ(m().status_text, row.status) << row.why;
    EXPECT_STREQ(m().error_text, row.error) << row.why;
    EXPECT_EQ(m().image_adopted, row.result_path == nullptr && row.result) << row.why;
  }
}

// The callbacks are called straight from the test while the worker waits at the gate. Values from
// 0 up pass through, and any negative one becomes -1: -2 is shown as -1 here.
TEST_F(HostImages, NegativeProgressShowsAsIndeterminate) {
  init();
  s_fake.gated = true;
  launcher_model_start_prepare_disc(&m(), rom_.c_str());
  prep_report_cb(&g_prep_job, 0.5f, "Half");
  launcher_model_poll_prepare_disc(&m());
  EXPECT_EQ(m().progress, 0.5f);
  prep_report_cb(&g_prep_job, -2.0f, "Unknown");
  launcher_model_poll_prepare_disc(&m());
  EXPECT_EQ(m().progress, -1.0f);
  EXPECT_STREQ(m().status_text, "Unknown");
}

// Unlike a host image job, a negative value here means nothing new: 0.5 stays, and a null text
// leaves "Half" in place.
TEST_F(PrepareJobs, OutsideHostImagesTheLastKnownProgressStays) {
  init(rom_.c_str());
  s_fake.gated = true;
  launcher_model_start_prepare_disc(&m(), rom_.c_str());
  prep_progress_cb(&g_prep_job, 0.5f, "Half");
  launcher_model_poll_prepare_disc(&m());
  prep_progress_cb(&g_prep_job, -1.0f, nullptr);
  launcher_model_poll_prepare_disc(&m());
  EXPECT_EQ(m().progress, 0.5f);
  EXPECT_STREQ(m().status_text, "Half");
  EXPECT_FALSE(launcher_model_prepare_can_cancel(&m())) << "only host-side image preparation cancels";
}

TEST_F(PrepareJobs, APrepareWithRebuildAfterChainsTheBuild) {
  host_.rebuild_game = fake_rebuild;
  host_.rebuild_after_generate = 1;
  host_.relaunch_after_rebuild = 1;
  init(rom_.c_str());
  // Set before the start, because the first poll collects the prepare and launches the rebuild at
  // once. Held here, the rebuild can be looked at while it runs.
  s_fake.rebuild_gated = true;
  launcher_model_start_prepare_disc(&m(), rom_.c_str());
  ASSERT_TRUE(lm_prep_wait_done(10000));
  launcher_model_poll_prepare_disc(&m());
  EXPECT_EQ(m().job_running, 1) << "the rebuild has started";
  EXPECT_EQ(g_prep_job.kind, kLauncherPrepRebuild);
  EXPECT_STREQ(m().status_text, "Sources ready \xE2\x80\x94 starting build\xE2\x80\xA6");
  s_fake.open();
  finish();
  EXPECT_EQ(m().exit_action, kLauncherExitRelaunch);
  EXPECT_STREQ(m().status_text, "Build complete \xE2\x80\x94 restarting\xE2\x80\xA6");
  EXPECT_STREQ(m().relaunch_exe_path, "/build/ostrel_deferred_rebuild.sh");
  EXPECT_EQ(m().media_prepared, 1);
}

// The fake fills each buffer to its last byte, so the lengths checked are the buffer sizes less
// one for the terminator: 1023 for the path and 639 for the error.
TEST_F(PrepareJobs, HostTextsAreCutAndAnEmptyResultIsAFailure) {
  host_.setup_gate = 1;
  init(rom_.c_str());
  s_fake.fill_texts = true;
  launcher_model_start_prepare_disc(&m(), rom_.c_str());
  finish();
  EXPECT_EQ(std::string(m().image_path), std::string(1023, 'r')) << "a full result path is cut, then taken";
  EXPECT_STREQ(m().status_text, "Disc ready.");

  s_fake.fill_texts = true;
  s_fake.result = 0;
  launcher_model_start_prepare_disc(&m(), rom_.c_str());
  finish();
  EXPECT_EQ(std::string(m().error_text), std::string(639, 'e'));
  EXPECT_EQ(m().setup_open, 1) << "the host gates setup: the wizard reopens";

  s_fake.fill_texts = false;
  s_fake.result = 1;
  s_fake.result_path = "";
  // An empty result_path makes the usual fake echo the input, so a callback of its own is needed
  // to report success with an empty result. That counts as a failure, and with no error text from
  // the host the general message is used.
  host_.prepare_generate = [](const char*, char* result, int32_t, char*, int32_t, OstrelLauncherCProgressFn,
                              void*) -> int32_t {
    result[0] = 0;
    return 1;
  };
  // The first run left the path of r characters as the selection; starting over puts rom_ back for
  // the last check.
  init(rom_.c_str());
  launcher_model_start_prepare_disc(&m(), rom_.c_str());
  finish();
  EXPECT_STREQ(m().error_text, "Disc prepare failed.");
  EXPECT_EQ(m().media_prepared, 0);
  EXPECT_EQ(std::string(m().image_path), rom_) << "the selection stays";
}

TEST_F(PrepareJobs, MissingCallbacksSayWhich) {
  host_.prepare_generate = nullptr;
  host_.rebuild_game = nullptr;
  host_.prepare_bios = nullptr;
  init(rom_.c_str());
  // Starters guard their callbacks; the worker still names a missing one.
  EXPECT_FALSE(launcher_model_bios_prepare_available(&m()));
  launcher_model_start_rebuild(&m());
  launcher_model_begin_bios_prepare(&m());
  launcher_model_start_prepare_disc(&m(), rom_.c_str());
  EXPECT_EQ(m().job_running, 0);
  // Goes past the check that launcher_model_start_rebuild makes, so the job starts without a
  // callback and the worker has to report it.
  launcher_model_begin_rebuild_locked(&m());
  finish();
  EXPECT_STREQ(m().error_text, "No rebuild callback.");
}

int32_t fake_bios(const char*, char* error, int32_t size, OstrelLauncherCProgressFn, void*) {
  snprintf(error, size_t(size), "%s", s_fake.result ? "" : "Not a retail BIOS");
  return s_fake.result;
}

// Succeeds only when the package, the source path and a non-empty media path arrive in their
// proper places, so swapped arguments would turn up as a failed import.
int fake_resource_import(void*, const char* package, const char*, const char*, const char* source, const char* media,
                         OstrelLauncherCProgressFn progress, void* context, char* error, int32_t size) {
  progress(context, 0.5f, "Copying");
  snprintf(error, size_t(size), "%s", s_fake.result ? "" : "The file is not the expected one");
  return strcmp(package, "pkg") == 0 && strstr(source, "music") && *media ? s_fake.result : 0;
}

// A request only raises the question; accepting it clears the flag and starts the job. Without a
// disc image the accept ends in an error text instead of a job.
TEST_F(PrepareJobs, OptimisationsAskFirstThenRunOnTheRom) {
  host_.optimize_playback = fake_rebuild;
  host_.apply_playback_timing = fake_rebuild;
  host_.apply_playback_timing_done = "Timing in place.";
  init();
  launcher_model_request_pgo_optimize(&m());
  EXPECT_EQ(m().pgo_confirm, 1);
  launcher_model_pgo_confirm_accept(&m());
  EXPECT_EQ(m().pgo_confirm, 0);
  EXPECT_STREQ(m().error_text, "Select a disc image before optimizing FMV.");
  init(rom_.c_str());
  launcher_model_pgo_confirm_accept(&m());
  EXPECT_STREQ(m().job_title, "Optimize FMV Playback");
  finish();
  EXPECT_STREQ(m().status_text, "FMV optimize complete.");
  launcher_model_request_fmv_timing_optimize(&m());
  launcher_model_fmv_timing_confirm_cancel(&m());
  EXPECT_EQ(m().fmv_timing_confirm, 0);
  // Accepting works without an open question: the cancel before it only cleared the flag. This job
  // ends with the host's own text, while the FMV job above falls back on a built-in one.
  launcher_model_fmv_timing_confirm_accept(&m());
  finish();
  EXPECT_STREQ(m().status_text, "Timing in place.");
  EXPECT_EQ(m().exit_action, kLauncherExitStay) << "no relaunch asked for";
}

TEST_F(PrepareJobs, BiosAndModImportOutcomes) {
  host_.bios_required = 1;
  host_.prepare_bios = fake_bios;
  OstrelLauncherCModProvider provider{};
  // The provider keeps its callbacks as untyped pointers, so the compiler can't check this one.
  // The fake's signature has to match what the model calls through slot 5.
  provider.preparation[5] = reinterpret_cast<void*>(fake_resource_import);
  host_.mod_provider = &provider;
  snprintf(settings_.bios_path, sizeof(settings_.bios_path), "/bios/retail.bin");
  init(rom_.c_str());
  launcher_model_begin_bios_prepare(&m());
  EXPECT_STREQ(m().status_text, "Compiling your BIOS for this build\xE2\x80\xA6");
  finish();
  EXPECT_STREQ(m().status_text, "BIOS ready.");
  s_fake.result = 0;
  launcher_model_begin_bios_prepare(&m());
  finish();
  EXPECT_STREQ(m().error_text, "Not a retail BIOS");

  s_fake.result = 1;
  launcher_model_import_mod_resource(&m(), "pkg", "feature", "res", "/media/music.zip");
  EXPECT_EQ(m().job_running, 1);
  // An import is claimed first and run later: job_running is already 1, but the worker waits for
  // launcher_model_start_pending_mod_import. Calling finish() before that would wait for work that
  // hasn't begun.
  EXPECT_EQ(g_prep_job.start_pending, 1) << "nothing runs before the loop starts it";
  launcher_model_start_pending_mod_import(&m());
  finish();
  EXPECT_STREQ(m().mod_status, "Content imported. Changes apply on PLAY.");
  s_fake.result = 0;
  launcher_model_import_mod_resource(&m(), "pkg", "feature", "res", "/media/music.zip");
  launcher_model_start_pending_mod_import(&m());
  finish();
  EXPECT_STREQ(m().mod_status, "The file is not the expected one");
  // A feature name of 96 characters is refused before the job is claimed, so job_running stays 0
  // and nothing is left pending.
  launcher_model_import_mod_resource(&m(), "pkg", std::string(96, 'f').c_str(), "res", "/media/music.zip");
  EXPECT_STREQ(m().mod_status, "The selected resource path is too long or invalid.");
  EXPECT_EQ(m().job_running, 0);
}

}  // namespace
