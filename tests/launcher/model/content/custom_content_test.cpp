// Custom content: starting an import, the host's status as the model takes
// it, the review loaded whole or not at all, submit and cancel, and the game
// image an import produces.
#include "launcher/model/content/custom_content.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/launcher_fixture.h"

namespace {

// What the host's importer answers and what it was last told. The callbacks below ignore their
// first argument and share the global s_imp, so a test scripts an answer by setting a field before
// the call.
struct Importer {
  OstrelLauncherCCustomContentStatus status{};
  int32_t poll_answer = 1;
  std::vector<OstrelLauncherCCustomContentReviewItem> items;
  // Using -100 rather than -1 for the unset case lets a test report a negative count such as -4
  // and have it passed on.
  int32_t review_count = -100;  // the item count unless set
  std::string started;
  int32_t start_answer = 1;
  int32_t submit_answer = 1;
  int32_t submitted = -1;
  std::string first_answer;
  int32_t cancel_answer = 1;
  const char* last_error = nullptr;
  const char* image = "";
  std::vector<OstrelLauncherCCustomContentType> types;
};
Importer s_imp;

int32_t type_count(void*) { return int32_t(s_imp.types.size()); }
int32_t type_get(void*, int32_t index, OstrelLauncherCCustomContentType* row) {
  // A negative index turns into a huge size_t, so this one comparison refuses both ends of the
  // range.
  if (size_t(index) >= s_imp.types.size()) return 0;
  *row = s_imp.types[size_t(index)];
  return 1;
}
int32_t entry_count(void*) { return 0; }
int32_t entry_get(void*, int32_t, OstrelLauncherCCustomContentEntry*) { return 0; }
int32_t import_start(void*, const char* type, const char* path, const char* image, const char* extra) {
  // Building a std::string from a null pointer is undefined, so the model has to pass empty texts
  // for a missing path or extra.
  s_imp.started = std::string(type) + "|" + path + "|" + image + "|" + extra;
  return s_imp.start_answer;
}
int32_t poll(void*, OstrelLauncherCCustomContentStatus* status) {
  // Looked at before the record is overwritten: if a host leaves progress alone, the value the
  // model put there is what remains.
  EXPECT_EQ(status->progress, -1) << "the record starts with progress unknown";
  *status = s_imp.status;
  return s_imp.poll_answer;
}
const char* last_error(void*) { return s_imp.last_error; }
int32_t review_count(void*) { return s_imp.review_count != -100 ? s_imp.review_count : int32_t(s_imp.items.size()); }
int32_t review_get(void*, int32_t index, OstrelLauncherCCustomContentReviewItem* row) {
  if (size_t(index) >= s_imp.items.size()) return 0;
  *row = s_imp.items[size_t(index)];
  return 1;
}
// Accepts any option without filling it in, so whether a choice loads here depends on its item's
// option count.
int32_t option_get(void*, const OstrelLauncherCCustomContentReviewItem*, int32_t, OstrelLauncherCCustomContentOption*) {
  return 1;
}
int32_t review_submit(void*, const OstrelLauncherCCustomContentSelection* answers, int32_t count) {
  s_imp.submitted = count;
  if (count > 0) s_imp.first_answer = std::string(answers[0].id) + "=" + answers[0].value;
  return s_imp.submit_answer;
}
int32_t review_cancel(void*) { return s_imp.cancel_answer; }
int32_t imported_image(void*, char* path, int32_t capacity) {
  snprintf(path, size_t(capacity), "%s", s_imp.image);
  return 1;
}

// The zeroed row leaves the remaining fields empty. The value is built from the id, so a test can
// tell which item an answer came from.
OstrelLauncherCCustomContentReviewItem item(const std::string& id, int32_t kind = 0, int32_t options = 0) {
  OstrelLauncherCCustomContentReviewItem row{};
  snprintf(row.id, sizeof(row.id), "%s", id.c_str());
  snprintf(row.value, sizeof(row.value), "value of %s", id.c_str());
  row.kind = kind;
  row.option_count = options;
  return row;
}

class Content : public launcher_test::ModelFixture {
 protected:
  // Prepares the host without creating the model: each test calls init() itself, after setting
  // what it needs in host_.
  void SetUp() override {
    ModelFixture::SetUp();
    s_imp = Importer{};
    host_.custom_content = &table_;
  }
  // The host's import moves to `state`, and the model polls it.
  LauncherModel& moves_to(int32_t state) {
    s_imp.status.state = state;
    launcher_model_custom_content_poll(&m());
    return m();
  }
  // Filled by position. Two operations are left null; the folder operation is one of them, and a
  // call for it must fail rather than follow the pointer.
  OstrelLauncherCCustomContent table_{nullptr,      "Bring your own packs.", type_count,   type_get,      entry_count,
                                      entry_get,    import_start,            poll,         nullptr,       last_error,
                                      review_count, review_get,              option_get,   review_submit, review_cancel,
                                      nullptr,      imported_image};
};

TEST_F(Content, ImportsStartWithWhatTheTypeNeeds) {
  OstrelLauncherCCustomContentType textures{};
  strcpy(textures.id, "textures");
  OstrelLauncherCCustomContentType scan{};
  strcpy(scan.id, "scan");
  // This lifts the need for a path: textures is refused without one, while scan starts and passes
  // an empty path. The image comes from init(), since the caller gave none.
  scan.no_file = 1;
  s_imp.types = {textures, scan};
  LauncherModel& model = init("/roms/game.sfc");
  EXPECT_FALSE(launcher_model_custom_content_import(&model, "textures", nullptr, nullptr));
  EXPECT_STREQ(model.content_message, "Choose a supported file or folder to import.");
  EXPECT_TRUE(launcher_model_custom_content_import(&model, "scan", nullptr, nullptr)) << "no file needed";
  EXPECT_EQ(s_imp.started, "scan||/roms/game.sfc|");
  EXPECT_EQ(model.content_status.state, kLauncherContentRunning);
  EXPECT_STREQ(model.content_status.message, "Importing custom content...");
  EXPECT_TRUE(launcher_model_custom_content_busy(&model));

  s_imp.status.state = kLauncherContentRunning;
  EXPECT_FALSE(launcher_model_custom_content_import(&model, "textures", "/packs/hd.zip", "x"));
  EXPECT_STREQ(model.content_message, "Wait for the current import to finish.");
  // No poll is made here, and the model last knew the import as running. The next import can start
  // because the import call asks the host for its status first.
  s_imp.status.state = kLauncherContentDone;
  EXPECT_TRUE(launcher_model_custom_content_import(&model, "textures", "/packs/hd.zip", "x"));
  EXPECT_EQ(s_imp.started, "textures|/packs/hd.zip|/roms/game.sfc|x");

  s_imp.status.state = kLauncherContentDone;
  s_imp.start_answer = 0;
  EXPECT_FALSE(launcher_model_custom_content_import(&model, "textures", "/packs/hd.zip", nullptr));
  EXPECT_STREQ(model.content_message, "The importer could not start.");
  // A reason from the host replaces the model's general text.
  s_imp.last_error = "The pack is damaged.";
  EXPECT_FALSE(launcher_model_custom_content_import(&model, "textures", "/packs/hd.zip", nullptr));
  EXPECT_STREQ(model.content_message, "The pack is damaged.");
}

TEST_F(Content, TheStatusIsTakenInRange) {
  LauncherModel& model = init();
  s_imp.status.progress = 1000;
  // Fills the text to its last byte with no terminator, so the model has to end it: 255 characters
  // remain.
  memset(s_imp.status.message, 'm', sizeof(s_imp.status.message));
  moves_to(kLauncherContentRunning);
  EXPECT_EQ(model.content_status.progress, 100);
  EXPECT_EQ(strlen(model.content_status.message), 255u);
  s_imp.status.progress = -50;
  moves_to(kLauncherContentRunning);
  EXPECT_EQ(model.content_status.progress, -1);

  moves_to(5);
  EXPECT_EQ(model.content_status.state, kLauncherContentRunning) << "an unknown state keeps the last status";
  EXPECT_STREQ(model.content_message, "The importer returned an unknown status.");
  s_imp.last_error = "Importer crashed.";
  moves_to(-2);
  EXPECT_STREQ(model.content_message, "Importer crashed.");
  s_imp.poll_answer = 0;
  s_imp.last_error = nullptr;
  moves_to(kLauncherContentDone);
  EXPECT_STREQ(model.content_message, "Could not read import status.");
}

TEST_F(Content, AReviewIsLoadedWholeOrNotAtAll) {
  LauncherModel& model = init();
  // Kinds run 0, 1, 2 in turn, the whole valid range, and two options each satisfy the kinds that
  // need them.
  for (int i = 0; i < kLauncherReviewMax; ++i) s_imp.items.push_back(item("item" + std::to_string(i), i % 3, 2));
  moves_to(kLauncherContentReview);
  EXPECT_TRUE(model.review_loaded) << "256 items load";
  ASSERT_EQ(model.review_count, kLauncherReviewMax);
  EXPECT_STREQ(model.review_selections[255].id, "item255");
  EXPECT_STREQ(model.review_selections[255].value, "value of item255");

  // A review is loaded on entering the review state, so the test has to leave that state before
  // new items are seen.
  moves_to(kLauncherContentRunning);
  EXPECT_EQ(model.review_items, nullptr) << "a change of state frees the review";
  // The 257th item. Nothing is kept of an oversized list, not even its first 256.
  s_imp.items.push_back(item("one too many"));
  moves_to(kLauncherContentReview);
  EXPECT_STREQ(model.content_message, "Too many import details to review. Cancel and try again.");
  EXPECT_EQ(model.review_items, nullptr);
  EXPECT_EQ(model.review_selections, nullptr);

  // One fault per row: ids must be distinct and not empty, kind lies in 0 to 2, and a kind 1 item
  // needs options.
  const struct {
    const char* name;
    std::vector<OstrelLauncherCCustomContentReviewItem> items;
  } broken[] = {
      {"a repeated id", {item("a"), item("b"), item("a")}},
      {"an empty id", {item("a"), item("")}},
      {"kind 3", {item("a", 3)}},
      {"a choice without options", {item("a", 1, 0)}},
  };
  for (const auto& c : broken) {
    // Cleared so that the text of the previous row cannot satisfy this one's check.
    model.content_message[0] = 0;
    moves_to(kLauncherContentRunning);
    s_imp.items = c.items;
    moves_to(kLauncherContentReview);
    EXPECT_STREQ(model.content_message, "Some import details could not be loaded. Cancel and try again.") << c.name;
    EXPECT_FALSE(model.review_loaded) << c.name;
    EXPECT_EQ(model.review_items, nullptr) << c.name;
  }

  moves_to(kLauncherContentRunning);
  s_imp.items = {item("a")};
  s_imp.review_count = -4;
  moves_to(kLauncherContentReview);
  EXPECT_TRUE(model.review_loaded) << "a negative count is no items";
  EXPECT_EQ(model.review_count, 0);
}

TEST_F(Content, SubmitAndCancelEndTheReview) {
  LauncherModel& model = init();
  s_imp.items = {item("name"), item("kind", 1, 3)};
  moves_to(kLauncherContentReview);
  ASSERT_TRUE(model.review_loaded);
  EXPECT_FALSE(launcher_model_custom_content_import(&model, "x", "/y", nullptr));
  EXPECT_STREQ(model.content_message, "Complete or cancel the content review first.");

  s_imp.submit_answer = 0;
  EXPECT_FALSE(launcher_model_custom_content_review_submit(&model));
  EXPECT_STREQ(model.content_message, "Check the details below and try again.");
  EXPECT_TRUE(model.review_loaded) << "the player may try again";
  s_imp.submit_answer = 1;
  EXPECT_TRUE(launcher_model_custom_content_review_submit(&model));
  EXPECT_EQ(s_imp.submitted, 2);
  EXPECT_EQ(s_imp.first_answer, "name=value of name");
  // Set by the submit itself, with no poll in between; the host still reports a review.
  EXPECT_EQ(model.content_status.state, kLauncherContentRunning);
  EXPECT_STREQ(model.content_status.message, "Importing...");
  EXPECT_EQ(model.review_items, nullptr);

  // The model now counts as running, so this poll is a change of state and loads the same review
  // again for the cancel half.
  moves_to(kLauncherContentReview);
  s_imp.cancel_answer = 0;
  EXPECT_FALSE(launcher_model_custom_content_review_cancel(&model));
  EXPECT_STREQ(model.content_message, "This import could not be cancelled. Please try again.");
  s_imp.cancel_answer = 1;
  EXPECT_TRUE(launcher_model_custom_content_review_cancel(&model));
  EXPECT_EQ(model.content_status.state, kLauncherContentIdle);
  EXPECT_EQ(model.content_status.progress, -1);
  EXPECT_FALSE(launcher_model_custom_content_busy(&model));
  EXPECT_FALSE(launcher_model_custom_content_review_cancel(&model)) << "no review any more";
}

TEST_F(Content, AnImportedImageIsAdoptedThroughTheLock) {
  const std::string mine = write("mine.sfc", "mine");
  const std::string made = write("made.sfc", "made");
  host_.image_locked = 1;
  LauncherModel& model = init(mine.c_str());
  s_imp.image = made.c_str();
  // The model asks the host for the image path and takes it despite image_locked, which was set
  // before init().
  moves_to(kLauncherContentDoneWithImage);
  EXPECT_EQ(std::string(model.image_path), made);
  EXPECT_TRUE(model.image_locked) << "the lock stays for the player";
  // The same state is polled again with a different path. The state does not change, so the second
  // path is not taken.
  s_imp.image = mine.c_str();
  moves_to(kLauncherContentDoneWithImage);
  EXPECT_EQ(std::string(model.image_path), made) << "adopted once, when the state changes";
}

TEST_F(Content, RowsAreEndedInTheirBuffers) {
  OstrelLauncherCCustomContentType type{};
  // Leaves no zero byte in the row's texts, so the getter has to cut them to one less than their
  // buffer's size.
  memset(&type, 't', sizeof(type));
  s_imp.types = {type};
  OstrelLauncherCCustomContentType row;
  ASSERT_TRUE(launcher_model_custom_content_type_get(&init(), 0, &row));
  EXPECT_EQ(strlen(row.id), sizeof(row.id) - 1);
  EXPECT_EQ(strlen(row.file_description), sizeof(row.file_description) - 1);
  EXPECT_FALSE(launcher_model_custom_content_type_get(&m(), 1, &row));
  EXPECT_FALSE(launcher_model_custom_content_open_folder(&m(), "x")) << "no folder operation";
  // Without a table the questions about imports answer no instead of reading through null.
  host_.custom_content = nullptr;
  EXPECT_FALSE(launcher_model_custom_content_available(&init()));
  EXPECT_FALSE(launcher_model_custom_content_busy(&m()));
}

}  // namespace
