// The mod commit before Play over fake providers: direct commits, media jobs
// and their second check, early preparation by revision, cancel, abandon and
// callbacks that throw; the commit job's progress and results; Play's last
// step.
#include "launcher/model/mod_preparation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>

#include "launcher/model/game_image.h"
#include "launcher/model/launch_gates.h"
#include "mods/mod_provider.h"
#include "support/launcher_fixture.h"

namespace {

// Exercises the mod commit with C callbacks that count their calls and answer from one shared
// record, g, which every fixture here resets before a test. A launch either commits at once or
// queues a job, and a queued job needs start and then repeated calls of finish until the answer is
// nonzero. The job class is also driven on its own, without the preparation object around it. The
// last tests go through launch_play_now, which finds the preparation object through the
// s_launch_commit pointer.
struct Fake {
  int commits = 0, checks = 0, revisions = 0, works = 0;
  int commit_answer = 1;
  int check_answers[4] = {1, 1, 1, 1};
  uint64_t revision = 7;
  const char* error = nullptr;
  int throw_kind = 0;  // 1 std::exception, 2 an int, 3 an empty message
  bool throw_in_revision = false;
  // With this set, work loops until report returns 0, so a test that uses it has to cancel the job
  // or it never ends.
  bool wait_for_cancel = false;
  int work_answer = 1;
};
Fake g;

void maybe_throw() {
  if (g.throw_kind == 1) throw std::runtime_error("disk on fire");
  // An int is not a std::exception, so only a catch-all handler can turn this one into an error
  // text.
  if (g.throw_kind == 2) throw 42;
  if (g.throw_kind == 3) throw std::runtime_error("");
}
int commit(void*, const char*) {
  // Counted before the possible throw, so a commit that raises still shows as an attempt.
  ++g.commits;
  maybe_throw();
  return g.commit_answer;
}
const char* last_error(void*) { return g.error; }
int check(void*, const char*) {
  // The count is read before it goes up: the first call takes entry 0, the fourth and every later
  // one entry 3.
  const int answer = g.check_answers[std::min(g.checks, 3)];
  ++g.checks;
  return answer;
}
uint64_t revision(void*) {
  ++g.revisions;
  if (g.throw_in_revision) throw 1;
  return g.revision;
}
int work(void*, const char*, LauncherModCommitJob::ReportFn report, void* job) {
  ++g.works;
  if (g.wait_for_cancel)
    while (report(job, 0.5f, "working")) std::this_thread::yield();
  return g.work_answer;
}

// Stores a callback in entry index - 30 of the preparation table, so 31 lands in entry 1 and 36 in
// entry 6. An index below 30 would write in front of the array.
template <typename Fn>
void put(OstrelLauncherCModProvider& p, int index, Fn fn) {
  // Callbacks of different signatures share one table, so the bytes of the pointer are copied
  // instead of assigned. fn is a local copy, which makes &fn the address of the pointer and not of
  // the function.
  memcpy(&p.preparation[index - 30], &fn, sizeof(fn));
}
OstrelLauncherCModProvider simple() {
  // The empty braces null all slots that are not set below, including the whole preparation table.
  OstrelLauncherCModProvider p{};
  p.commit = commit;
  p.last_error = last_error;
  return p;
}
// A provider that prepares media in the background.
OstrelLauncherCModProvider with_media(bool revisioned = true) {
  OstrelLauncherCModProvider p = simple();
  put(p, 31, &check);
  if (revisioned) put(p, 32, &revision);
  put(p, 36, &work);
  return p;
}

// Runs the frame loop's start and finish until the job completes.
int run_job(LauncherModPreparation& prep) {
  prep.start();
  // 0 means the job is not finished yet. 2 reports a completed commit and 3 a failure with its
  // text in error_text, so any nonzero answer ends the wait.
  int answer = 0;
  while ((answer = prep.finish(false)) == 0) std::this_thread::yield();
  return answer;
}

class ModPrep : public ::testing::Test {
 protected:
  void SetUp() override { g = Fake{}; }
  LauncherModPreparation prep_;
};

TEST_F(ModPrep, WithoutPreparationSlotsPlayCommitsOnce) {
  const OstrelLauncherCModProvider p = simple();
  EXPECT_EQ(prep_.launch(&p, false, "game.sfc"), 1);
  EXPECT_EQ(g.commits, 1);
  EXPECT_EQ(prep_.launch(nullptr, false, "game.sfc"), 1) << "nothing to commit";

  // The provider's own text wins when there is one. A null or empty text falls back to the general
  // sentence, and so does an exception whose message is empty; a thrown value without a message
  // gets a sentence of its own.
  const struct {
    const char* error;
    int throw_kind;
    const char* text;
  } failures[] = {{"Resolve it.", 0, "Resolve it."},
                  {nullptr, 0, "The mod operation failed."},
                  {"", 0, "The mod operation failed."},
                  {nullptr, 1, "disk on fire"},
                  {nullptr, 2, "The mod commit callback raised an exception."},
                  {nullptr, 3, "The mod operation failed."}};
  for (const auto& f : failures) {
    // g is not reset between rows, so each row sets every field it depends on.
    g.commit_answer = 0;
    g.error = f.error;
    g.throw_kind = f.throw_kind;
    EXPECT_EQ(prep_.launch(&p, false, nullptr), 3) << f.text;
    EXPECT_STREQ(prep_.error_text(), f.text);
  }
}

TEST_F(ModPrep, InGameAlwaysCommitsDirectly) {
  const OstrelLauncherCModProvider p = with_media();
  EXPECT_EQ(prep_.launch(&p, true, "game.sfc"), 1);
  EXPECT_EQ(g.commits, 1);
  // Both counters only go up, so a sum of 0 proves that neither callback ran although the provider
  // offers both.
  EXPECT_EQ(g.checks + g.works, 0);
  EXPECT_EQ(prep_.prepare_if_changed(&p, true, "game.sfc"), 0);
}

TEST_F(ModPrep, AMediaJobChecksAgainBeforeItsCommit) {
  const OstrelLauncherCModProvider p = with_media();
  g.check_answers[0] = 0;  // needed
  g.check_answers[1] = 1;  // still ready afterwards
  EXPECT_EQ(prep_.launch(&p, false, "game.sfc"), 2);
  // Had this call asked check again, it would have read entry 1, found the media ready and
  // committed with answer 1. The 2 shows that the queued job is noticed first, which also leaves
  // entry 1 for the check after the work.
  EXPECT_EQ(prep_.launch(&p, false, "game.sfc"), 2) << "queued counts as busy";
  EXPECT_EQ(run_job(prep_), 2);
  EXPECT_EQ(g.works, 1);
  EXPECT_EQ(g.commits, 1);

  g = Fake{};
  g.check_answers[0] = 0;
  // The work itself still succeeds here; the second check alone turns the result into 3 and holds
  // back the commit.
  g.check_answers[1] = 0;  // the media changed meanwhile
  EXPECT_EQ(prep_.launch(&p, false, "game.sfc"), 2);
  EXPECT_EQ(run_job(prep_), 3);
  EXPECT_STREQ(prep_.error_text(), "Selected media changed. Choose Play to prepare it again.");
  EXPECT_EQ(g.commits, 0);

  g = Fake{};
  g.check_answers[0] = 0;
  EXPECT_EQ(prep_.launch(&p, false, "game.sfc"), 2);
  // The loop asks is_running first, so finish(true) is not called before the job is under way.
  // Since finish gets the decision to abandon only after start, the second check and the commit
  // cannot come before finish.
  prep_.start();
  while (!prep_.is_running() || !prep_.finish(true)) std::this_thread::yield();
  EXPECT_EQ(g.checks, 1) << "abandon: neither check nor commit";
  EXPECT_EQ(g.commits, 0);
}

TEST_F(ModPrep, EarlyPreparationRunsOncePerRevision) {
  const OstrelLauncherCModProvider p = with_media();
  EXPECT_EQ(prep_.prepare_if_changed(&p, false, "game.sfc"), 1);
  // Same revision and same path as the call before, so the answer is 0 and check is not asked
  // again.
  for (int frame = 0; frame < 3; ++frame) EXPECT_EQ(prep_.prepare_if_changed(&p, false, "game.sfc"), 0);
  EXPECT_EQ(g.checks, 1);
  // Going from 7 to 8 is enough to prepare the same path once more.
  g.revision = 8;
  EXPECT_EQ(prep_.prepare_if_changed(&p, false, "game.sfc"), 1);
  EXPECT_EQ(g.checks, 2);
  EXPECT_EQ(prep_.prepare_if_changed(&p, false, ""), 0);

  g.throw_in_revision = true;
  EXPECT_EQ(prep_.prepare_if_changed(&p, false, "other.sfc"), 3);
  EXPECT_STREQ(prep_.error_text(), "The mod preparation callback raised an exception.");
  // The count is saved after the failing call, so the next one can prove that the provider is not
  // even asked for its revision.
  const int asked = g.revisions;
  EXPECT_EQ(prep_.prepare_if_changed(&p, false, "other.sfc"), 0) << "not retried for that media";
  EXPECT_EQ(g.revisions, asked);
  g.throw_in_revision = false;
  EXPECT_EQ(prep_.prepare_if_changed(&p, false, "third.sfc"), 1) << "another media prepares";

  // The index is clamped the same way as in check, so the 5 lands in the entry the next call
  // reads. 5 is neither needed (0) nor ready (1) and has to count as a failure; the new revision
  // below makes the call happen for an unchanged path.
  g.check_answers[g.checks < 3 ? g.checks : 3] = 5;
  g.revision = 9;
  g.error = nullptr;
  EXPECT_EQ(prep_.prepare_if_changed(&p, false, "third.sfc"), 3);
  EXPECT_STREQ(prep_.error_text(), "The mod operation failed.");
}

TEST_F(ModPrep, CancelingAMediaJob) {
  const OstrelLauncherCModProvider p = with_media(false);
  g.wait_for_cancel = true;
  g.check_answers[0] = 0;
  ASSERT_EQ(prep_.launch(&p, false, "game.sfc"), 2);
  prep_.start();
  // The cancel may arrive before the worker's first report. Either order ends the loop in work,
  // because report answers 0 once a cancel was requested.
  prep_.request_cancel();
  int answer = 0;
  while ((answer = prep_.finish(false)) == 0) std::this_thread::yield();
  // work still returns 1 after its loop, so the cancel outranks a successful answer from the
  // provider.
  EXPECT_EQ(answer, 3);
  EXPECT_STREQ(prep_.error_text(), "Preparation canceled.");
}

// The job itself.

class Job : public ::testing::Test {
 protected:
  void SetUp() override { g = Fake{}; }
  LauncherModCommitJob job_;
};

TEST_F(Job, ReportKeepsProgressInRange) {
  ASSERT_TRUE(job_.queue(commit, nullptr, nullptr, "x", nullptr));
  char text[64];
  const float inf = std::numeric_limits<float>::infinity();
  // Values above 1, below 0, NaN and both infinities all read back as -1, while report still
  // returns 1 and lets the work go on.
  for (float bad : {1.5f, -0.5f, std::nanf(""), inf, -inf}) {
    EXPECT_EQ(LauncherModCommitJob::report(&job_, bad, "t"), 1);
    EXPECT_EQ(job_.read_progress(text, sizeof text), -1.0f) << bad;
  }
  // A null text is stored as an empty one and replaces the "t" of the loop above.
  EXPECT_EQ(LauncherModCommitJob::report(&job_, 0.25f, nullptr), 1);
  EXPECT_EQ(job_.read_progress(text, sizeof text), 0.25f);
  EXPECT_STREQ(text, "");
  job_.request_cancel();
  // After a cancel, report returns 0 and drops the update: progress stays at 0.25 and the text
  // stays empty.
  EXPECT_EQ(LauncherModCommitJob::report(&job_, 0.75f, "later"), 0);
  EXPECT_EQ(job_.read_progress(text, sizeof text), 0.25f);
  EXPECT_STREQ(text, "");
  // The job is still run and joined, so no worker is using job_ when the fixture is destroyed.
  job_.start();
  while (!job_.join_if_done()) std::this_thread::yield();
}

TEST_F(Job, FailuresAndRefusals) {
  const struct {
    int throw_kind;
    const char* text;
  } cases[] = {{0, "The mod operation failed."},
               {1, "disk on fire"},
               {2, "The mod operation raised an exception."},
               {3, "The mod operation failed."}};
  // The same job_ serves all four cases, which works because a joined job can be queued again.
  for (const auto& c : cases) {
    g.commit_answer = 0;
    g.throw_kind = c.throw_kind;
    ASSERT_TRUE(job_.queue(commit, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(job_.queue(commit, nullptr, nullptr, "other", nullptr)) << "one job at a time";
    job_.start();
    // The worker may already be done at this point; the refusal must hold all the same until
    // join_if_done has returned true.
    EXPECT_FALSE(job_.queue(commit, nullptr, nullptr, "other", nullptr));
    while (!job_.join_if_done()) std::this_thread::yield();
    EXPECT_FALSE(job_.succeeded());
    EXPECT_STREQ(job_.result(), c.text);
  }
  EXPECT_FALSE(job_.queue(nullptr, nullptr, nullptr, "x", nullptr));

  SaveImportState state;
  // A zeroed table has no callback that could supply an error text, so the default sentence is
  // expected.
  OstrelLauncherCSaveImports table{};
  state.table = &table;
  EXPECT_STREQ(SaveImportState::error(&state), "The save operation failed.");
}

// Play's last step.

class PlayNow : public launcher_test::ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    g = Fake{};
    s_launch_commit = &prep_;
  }
  void TearDown() override {
    // The global points at a member of this fixture, so it is cleared before that member is
    // destroyed.
    s_launch_commit = nullptr;
    ModelFixture::TearDown();
  }
  LauncherModel& ready() {
    image_ = write("game.sfc", launcher_test::pattern_bytes(4096));
    // The host keeps the address of provider_, and it is set before init builds the model from the
    // host.
    host_.mod_provider = &provider_;
    LauncherModel& model = init();
    lm_adopt_rom(&model, image_.c_str());
    return model;
  }
  OstrelLauncherCModProvider provider_ = simple();
  LauncherModPreparation prep_;
  std::string image_;
};

TEST_F(PlayNow, CommitsThenPlays) {
  LauncherModel& model = ready();
  ASSERT_TRUE(launch_play_now(&model));
  EXPECT_EQ(model.exit_action, kLauncherExitPlay);
  EXPECT_EQ(g.commits, 1);
}

TEST_F(PlayNow, ARefusedCommitShowsTheProviderOnTheModsView) {
  LauncherModel& model = ready();
  g.commit_answer = 0;
  g.error = "Resolve the highlighted mod conflicts before Play.";
  launcher_model_launch_request(&model);
  // A launch request is not due on the first poll, only on the second.
  EXPECT_FALSE(launcher_model_launch_due(&model));
  ASSERT_TRUE(launcher_model_launch_due(&model));
  // Read after the polls, so the comparison covers launch_play_now alone.
  const int32_t state = model.launch_announced;
  EXPECT_FALSE(launch_play_now(&model));
  EXPECT_EQ(model.launch_announced, state);
  EXPECT_STREQ(model.mod_status, g.error);
  EXPECT_EQ(model.view, kLauncherViewMods);
  EXPECT_EQ(model.exit_action, kLauncherExitStay);
}

TEST_F(PlayNow, ABlockingTransferPakStopsBeforeAnyCommit) {
  LauncherModel& model = ready();
  // These fields are set on the built model, after ready, because launch_play_now is called on
  // that model.
  model.host.pak_files_offered = 1;
  model.host.pak_port_count = 1;
  model.settings.pak_kind[0] = 1;
  EXPECT_FALSE(launch_play_now(&model));
  EXPECT_EQ(g.commits, 0);
}

TEST_F(PlayNow, ABackgroundJobKeepsTheLaunchPending) {
  provider_ = with_media(false);
  g.check_answers[0] = 0;
  LauncherModel& model = ready();
  // True does not mean that the launcher exits: the exit action stays at Stay while the job is
  // open, and run_job then finishes it with 2, a completed commit.
  EXPECT_TRUE(launch_play_now(&model)) << "the job runs";
  EXPECT_EQ(model.exit_action, kLauncherExitStay);
  EXPECT_EQ(run_job(prep_), 2);
}

}  // namespace
