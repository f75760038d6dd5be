/*
 * Carries a save import from a picked file to a confirmed candidate by changing fields of the
 * model; the save itself is not touched here. Each step fetches the host's offer afresh and judges
 * the choice against that checked copy. A preview sets the pending operation, a successful finish
 * may choose a candidate and open the confirmation, and confirming sets the import operation. New
 * previews, choices and confirmations are refused until the operation is idle again.
 */
#include "launcher/model/content/save_import.h"

#include <cstring>
#include <unordered_set>

#include "base/fixed_text.h"
#include "launcher/model/image/host_sources.h"

namespace {

enum OfferState : uint32_t { kOfferPick = 2, kOfferLast = 3 };

// A table counts when get, preview_file and import_candidate are all set, so a partly filled one
// reads as no save import at all.
const OstrelLauncherCSaveImports* table(const LauncherModel* m) {
  const OstrelLauncherCSaveImports* t = m ? m->host.save_imports : nullptr;
  return t && t->get && t->preview_file && t->import_candidate ? t : nullptr;
}

template <size_t N>
bool ends_inside(const char (&text)[N]) {
  // The search stays within the N bytes, where strlen would run past a full buffer.
  return memchr(text, 0, N) != nullptr;
}

bool candidates_well_formed(const OstrelLauncherCSaveImport& offer) {
  std::unordered_set<int32_t> ids;
  for (int32_t i = 0; i < offer.candidate_count; ++i) {
    const OstrelLauncherCSaveCandidate& c = offer.candidates[i];
    // insert reports false for an id already seen, so ids 1, 2, 2 fail at the third candidate. Ids
    // from 1 leave 0 free to mean that nothing is chosen.
    if (c.id < 1 || !ends_inside(c.name) || !ends_inside(c.detail) || !ids.insert(c.id).second) return false;
  }
  return true;
}

const OstrelLauncherCSaveCandidate* selectable(const OstrelLauncherCSaveImport& offer, int32_t id) {
  for (int32_t i = 0; i < offer.candidate_count; ++i)
    if (offer.candidates[i].id == id && offer.candidates[i].selectable) return &offer.candidates[i];
  return nullptr;
}

// last_id names the sole candidate when the count is 1, and stays untouched when the count is 0.
int32_t selectable_count(const OstrelLauncherCSaveImport& offer, int32_t* last_id) {
  int32_t count = 0;
  for (int32_t i = 0; i < offer.candidate_count; ++i) {
    if (!offer.candidates[i].selectable) continue;
    ++count;
    *last_id = offer.candidates[i].id;
  }
  return count;
}

// The source's chosen candidate, and the pending one while the confirmation
// is shown.
void choose(LauncherModel* m, int32_t source, int32_t id) {
  m->save_candidate[source] = id;
  // Confirming requires both values to be equal, so a new choice under an open confirmation must
  // move both.
  if (m->save_confirm_requested) m->save_pending_candidate = id;
}

}  // namespace

bool launcher_model_save_import_get(const LauncherModel* model, int32_t source, OstrelLauncherCSaveImport* offer) {
  const OstrelLauncherCSaveImports* t = table(model);
  if (!t || !offer || source < 0 || source >= launcher_model_rom_source_count(model)) return false;
  // Zeroed first, so a field the host leaves alone reads as 0.
  memset(offer, 0, sizeof(*offer));
  if (!t->get(t->user, source, offer) || offer->id == 0) return false;
  // Count and pointer are checked before candidates_well_formed walks the array; a count of 0
  // passes with a null pointer.
  if (offer->candidate_count < 0 || (offer->candidate_count > 0 && !offer->candidates) || offer->state > kOfferLast)
    return false;
  fixed_text_end(offer->path);
  fixed_text_end(offer->detail);
  if (offer->state == kOfferPick && !offer->path[0]) return false;
  return candidates_well_formed(*offer);
}

void launcher_model_save_import_preview(LauncherModel* model, int32_t source, const char* path) {
  OstrelLauncherCSaveImport offer;
  if (!model || !path || lm_choices_locked(model) || model->save_operation != kLauncherSaveIdle ||
      !launcher_model_save_import_get(model, source, &offer))
    return;
  model->save_pending_source = source;
  if (strlen(path) >= sizeof(model->save_pending_path)) {
    fixed_text_copy(model->save_message, "The save path is too long.");
    return;
  }
  fixed_text_copy(model->save_pending_path, path);
  model->save_candidate[source] = 0;
  model->save_confirm_requested = 0;
  // An empty path still starts a preview but counts as no chosen file, so its finish does not open
  // the confirmation.
  model->save_file_chosen = path[0] != 0;
  model->save_message[0] = 0;
  model->save_operation = kLauncherSavePreview;
  model->save_scroll_requested = 1;
}

bool launcher_model_save_import_select_file(LauncherModel* model, int32_t source, int32_t candidate_id) {
  OstrelLauncherCSaveImport offer;
  if (!model || model->save_operation != kLauncherSaveIdle || !launcher_model_save_import_get(model, source, &offer) ||
      offer.state != kOfferPick || offer.candidate_count == 0)
    return false;
  // An id that cannot be selected leaves the earlier choice in place, yet the call returns true
  // because the offer does list candidates.
  if (selectable(offer, candidate_id)) choose(model, source, candidate_id);
  return true;
}

bool launcher_model_save_import_request_confirm(LauncherModel* model, int32_t source) {
  OstrelLauncherCSaveImport offer;
  if (!model || lm_choices_locked(model) || model->save_operation != kLauncherSaveIdle ||
      !launcher_model_save_import_get(model, source, &offer) || offer.state != kOfferPick)
    return false;
  const int32_t chosen = model->save_candidate[source];
  int32_t any = 0;
  // With nothing chosen yet, the confirmation may open if some candidate can still be picked; an
  // earlier choice must still be selectable in the present offer.
  const bool ok = chosen == 0 ? selectable_count(offer, &any) > 0 : selectable(offer, chosen) != nullptr;
  if (!ok) return false;
  model->save_pending_source = source;
  model->save_pending_candidate = chosen;
  fixed_text_copy(model->save_pending_path, offer.path);
  model->save_confirm_requested = 1;
  model->save_message[0] = 0;
  return true;
}

bool launcher_model_save_import_confirm(LauncherModel* model, int32_t source) {
  // The source range is tested before save_candidate is indexed, since the offer check that also
  // tests it comes later.
  if (!model || !model->save_confirm_requested || model->save_pending_candidate == 0 || source < 0 ||
      source >= kLauncherRomSourceMax || source != model->save_pending_source ||
      model->save_pending_candidate != model->save_candidate[source])
    return false;
  OstrelLauncherCSaveImport offer;
  // The offer may have changed while the confirmation was open, so its path must match the one
  // stored then, and request_confirm repeats the lock, state and candidate checks. That call sets
  // the confirm flag again, which is why the flag is cleared after it.
  if (!launcher_model_save_import_get(model, source, &offer) || strcmp(offer.path, model->save_pending_path) != 0 ||
      !launcher_model_save_import_request_confirm(model, source))
    return false;
  model->save_confirm_requested = 0;
  model->save_file_chosen = 1;
  model->save_operation = kLauncherSaveImport;
  return true;
}

void launcher_model_save_import_finished(LauncherModel* model, int32_t source, bool ok) {
  OstrelLauncherCSaveImport offer;
  if (!model || !ok || !launcher_model_save_import_get(model, source, &offer) || offer.state != kOfferPick) return;
  int32_t only = 0;
  // Two or more selectable candidates leave the choice to the player.
  if (selectable_count(offer, &only) == 1 && model->save_operation == kLauncherSaveIdle) choose(model, source, only);
  if (model->save_file_chosen && source == model->save_pending_source)
    launcher_model_save_import_request_confirm(model, source);
}

void launcher_model_save_import_cancel(LauncherModel* model) {
  if (model) model->save_confirm_requested = 0;
}
