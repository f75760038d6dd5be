// Save import: the offer as the model checks it, the preview and the
// confirmation, and what a finished worker step opens by itself.
#include "launcher/model/content/save_import.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/launcher_fixture.h"

namespace {

// The script for the fake host. get_offer copies from the one instance below on every call, so a
// test steers the model by editing it between calls and never touches the host table.
struct Offers {
  OstrelLauncherCSaveImport offer{};
  std::vector<OstrelLauncherCSaveCandidate> candidates;
  // Makes get_offer hand out a null array and leave the count as the test set it, so that the two
  // can contradict each other.
  bool null_candidates = false;
  int32_t answer = 1;
};
Offers s_offers;

// There is a single source, so index 0 is the only one that can be asked for.
int32_t one_source(void*) { return 1; }
int32_t get_source(void*, int32_t, OstrelLauncherCRomSource* row) {
  row->primary = 1;
  row->state = 1;
  return 1;
}
int32_t set_source(void*, int32_t, const char*) { return 1; }
int32_t get_offer(void*, int32_t, OstrelLauncherCSaveImport* offer) {
  *offer = s_offers.offer;
  // The pointer leads into the vector itself, so it goes stale as soon as a test assigns new
  // candidates; an offer has to be read again after that.
  offer->candidates = s_offers.null_candidates ? nullptr : s_offers.candidates.data();
  // The count follows the vector, except where a test needs a wrong one to reach the model: with
  // two candidates a count of 0 becomes 2, while -1 stays -1.
  if (!s_offers.null_candidates && offer->candidate_count >= 0) offer->candidate_count = int32_t(s_offers.candidates.size());
  return s_offers.answer;
}
// The preview and import callbacks accept everything and record nothing; the tests look at the
// model's own fields instead.
int32_t preview(void*, int32_t, const char*) { return 1; }
int32_t import(void*, int32_t, int32_t) { return 1; }

OstrelLauncherCSaveCandidate candidate(int32_t id, bool selectable) {
  OstrelLauncherCSaveCandidate c{};
  c.id = id;
  c.selectable = selectable;
  snprintf(c.name, sizeof(c.name), "Slot %d", id);
  return c;
}

class SaveImport : public launcher_test::ModelFixture {
 protected:
  // s_offers outlives each test, so it is rebuilt here. The base offer has an id, state 2 and a
  // path but no candidates; it breaks no rule by itself, and tests add candidates as they need
  // them.
  void SetUp() override {
    ModelFixture::SetUp();
    s_offers = Offers{};
    s_offers.offer.id = 7;
    s_offers.offer.state = 2;
    strcpy(s_offers.offer.path, "/saves/old.srm");
    host_.rom_sources = &sources_;
    host_.save_imports = &imports_;
  }
  bool offer_reads() {
    // Not initialised, because only the returned verdict counts here.
    OstrelLauncherCSaveImport offer;
    return launcher_model_save_import_get(&init(), 0, &offer);
  }
  OstrelLauncherCRomSources sources_{nullptr, one_source, get_source, set_source, nullptr};
  OstrelLauncherCSaveImports imports_{nullptr, get_offer, preview, import, nullptr};
};

TEST_F(SaveImport, OffersThatBreakTheRulesReadAsNone) {
  s_offers.candidates = {candidate(1, true), candidate(2, false)};
  // The untouched offer has to pass first; otherwise the refusals below could have some other
  // cause than the one thing each case spoils.
  EXPECT_TRUE(offer_reads());
  const struct {
    const char* name;
    void (*spoil)(Offers&);
  } cases[] = {
      {"id 0", [](Offers& o) { o.offer.id = 0; }},
      {"state 4", [](Offers& o) { o.offer.state = 4; }},
      {"state 2 without a path", [](Offers& o) { o.offer.path[0] = 0; }},
      {"a negative candidate count", [](Offers& o) { o.offer.candidate_count = -1; }},
      {"candidates without an array",
       [](Offers& o) {
         o.null_candidates = true;
         // Set by hand because the base count is 0, and a null array with no candidates would be
         // no contradiction.
         o.offer.candidate_count = 2;
       }},
      {"a candidate id 0", [](Offers& o) { o.candidates[1].id = 0; }},
      {"a repeated candidate id", [](Offers& o) { o.candidates[1].id = 1; }},
      {"a name without its NUL", [](Offers& o) { memset(o.candidates[0].name, 'n', sizeof(o.candidates[0].name)); }},
      {"the host answers 0", [](Offers& o) { o.answer = 0; }},
  };
  for (const auto& c : cases) {
    // Each case works on a full copy that is put back afterwards, so exactly one rule is broken at
    // a time.
    const Offers kept = s_offers;
    c.spoil(s_offers);
    EXPECT_FALSE(offer_reads()) << c.name;
    s_offers = kept;
  }
  host_.save_imports = nullptr;
  EXPECT_FALSE(offer_reads()) << "no table";

  // The offer's own texts are ended by the model.
  host_.save_imports = &imports_;
  // No NUL is left in the field. Unlike a candidate's name, which makes the offer unreadable, this
  // text is cut: the last byte becomes the NUL and the length is one below the field's size.
  memset(s_offers.offer.detail, 'd', sizeof(s_offers.offer.detail));
  OstrelLauncherCSaveImport offer;
  ASSERT_TRUE(launcher_model_save_import_get(&init(), 0, &offer));
  EXPECT_EQ(strlen(offer.detail), sizeof(offer.detail) - 1);
  // Index 1 is past the end, since one_source reports a single source.
  EXPECT_FALSE(launcher_model_save_import_get(&m(), 1, &offer)) << "no second source";
}

TEST_F(SaveImport, APreviewPathMustFit) {
  s_offers.offer.state = 0;
  LauncherModel& model = init();
  // One slash and 1,022 letters make 1,023 characters, or 1,024 bytes with the NUL. That is the
  // longest path taken; the one with another letter further down is refused with a message.
  const std::string fits = "/" + std::string(1022, 's');
  launcher_model_save_import_preview(&model, 0, fits.c_str());
  EXPECT_EQ(model.save_operation, kLauncherSavePreview);
  EXPECT_EQ(std::string(model.save_pending_path), fits);
  EXPECT_TRUE(model.save_file_chosen);
  // The first preview is still pending, so this call must leave its path alone.
  launcher_model_save_import_preview(&model, 0, "/saves/other.srm");
  EXPECT_EQ(std::string(model.save_pending_path), fits) << "one operation at a time";

  // Back to idle by hand, so that the refusal that follows comes from the length and not from an
  // operation still waiting.
  model.save_operation = kLauncherSaveIdle;
  launcher_model_save_import_preview(&model, 0, (fits + "s").c_str());
  EXPECT_STREQ(model.save_message, "The save path is too long.");
  EXPECT_EQ(model.save_operation, kLauncherSaveIdle);

  model.host.in_game = 1;
  launcher_model_save_import_preview(&model, 0, "/saves/a.srm");
  EXPECT_EQ(model.save_operation, kLauncherSaveIdle) << "locked inside a running game";
}

TEST_F(SaveImport, AFinishedPreviewChoosesAnOnlyCandidateAndOpensTheConfirmation) {
  s_offers.candidates = {candidate(1, true), candidate(2, true)};
  LauncherModel& model = init();
  launcher_model_save_import_preview(&model, 0, "/saves/old.srm");
  model.save_operation = kLauncherSaveIdle;  // the shell took it
  launcher_model_save_import_finished(&model, 0, true);
  // 0 can stand for no choice because an offer with a candidate id of 0 is never read.
  EXPECT_EQ(model.save_candidate[0], 0) << "two selectable candidates: the player chooses";
  EXPECT_TRUE(model.save_confirm_requested) << "the file was chosen here";
  EXPECT_FALSE(launcher_model_save_import_confirm(&model, 0)) << "nothing chosen yet";
  // A choice made while the confirmation is open must also reach the pending candidate, or the
  // import would go ahead with the earlier one.
  EXPECT_TRUE(launcher_model_save_import_select_file(&model, 0, 2));
  EXPECT_EQ(model.save_pending_candidate, 2) << "chosen while the confirmation shows";
  EXPECT_TRUE(launcher_model_save_import_confirm(&model, 0));
  EXPECT_EQ(model.save_operation, kLauncherSaveImport);
  EXPECT_FALSE(model.save_confirm_requested);

  // The selectable candidate is second in the list but has id 4, so the check below also shows
  // that the id is stored and not the position.
  s_offers.candidates = {candidate(1, false), candidate(4, true)};
  LauncherModel& again = init();
  launcher_model_save_import_preview(&again, 0, "/saves/old.srm");
  again.save_operation = kLauncherSaveIdle;
  launcher_model_save_import_finished(&again, 0, true);
  EXPECT_EQ(again.save_candidate[0], 4) << "the one selectable candidate chooses itself";
  EXPECT_TRUE(again.save_confirm_requested);
  EXPECT_EQ(again.save_pending_candidate, 4);
  EXPECT_EQ(std::string(again.save_pending_path), "/saves/old.srm");
}

TEST_F(SaveImport, TheConfirmationNeedsASelectableCandidate) {
  LauncherModel& model = init();
  EXPECT_FALSE(launcher_model_save_import_request_confirm(&model, 0)) << "an offer without candidates";
  s_offers.candidates = {candidate(1, false)};
  EXPECT_FALSE(launcher_model_save_import_request_confirm(&model, 0)) << "none selectable";
  // The return value says only that the call was accepted; whether something was chosen shows in
  // save_candidate, which stays 0 here.
  EXPECT_TRUE(launcher_model_save_import_select_file(&model, 0, 1)) << "the call is taken";
  EXPECT_EQ(model.save_candidate[0], 0) << "but nothing is chosen";

  s_offers.candidates = {candidate(1, false), candidate(3, true)};
  // Written straight into the model, because select_file does not store a candidate that is not
  // selectable. It stands for a choice that the host's offer no longer allows.
  model.save_candidate[0] = 1;
  EXPECT_FALSE(launcher_model_save_import_request_confirm(&model, 0)) << "the chosen one is not selectable";
  model.save_candidate[0] = 3;
  EXPECT_TRUE(launcher_model_save_import_request_confirm(&model, 0));
  // The confirmation was opened for /saves/old.srm. Confirming has to compare that with the offer
  // as it is now, or the player would agree to one file and get another.
  strcpy(s_offers.offer.path, "/saves/changed.srm");
  EXPECT_FALSE(launcher_model_save_import_confirm(&model, 0)) << "the offer now names another file";
  launcher_model_save_import_cancel(&model);
  EXPECT_FALSE(model.save_confirm_requested);
}

}  // namespace
