/*
 * Lets the launcher list, import and review custom content through a table the host may leave out.
 * Starting an import marks the status as running, and polling then copies the host's status into
 * the model. When that status turns to review, the items are loaded for the player to submit or
 * cancel; a submit returns to running, and the state for a finished import with an image makes
 * that image the current ROM. The status and the two review arrays live in the model, and refusals
 * leave their reason in its content message. Records filled by the host are zeroed beforehand and
 * have their texts ended before use.
 */
#include "launcher/model/content/custom_content.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/fixed_text.h"
#include "launcher/model/game_image.h"

namespace {

bool has_text(const char* text) { return text && *text; }

const OstrelLauncherCCustomContent* content(const LauncherModel* m) { return m ? m->host.custom_content : nullptr; }

bool reviewable(const OstrelLauncherCCustomContent* t) {
  // All four are needed together: with one absent, a review could be opened but not read,
  // submitted or cancelled.
  return t && t->review_count && t->review_get && t->review_submit && t->review_cancel;
}

void set_status(LauncherModel* m, int32_t state, const char* message) {
  // Clears the detail text as well, so nothing from an earlier import stays beside the new
  // message.
  memset(&m->content_status, 0, sizeof(m->content_status));
  m->content_status.state = state;
  m->content_status.progress = -1;
  fixed_text_copy(m->content_status.message, message);
}

// Has to run before an item's texts are compared or copied, as the host may have filled a field to
// its last byte.
void end_texts(OstrelLauncherCCustomContentReviewItem& item) {
  fixed_text_end(item.id);
  fixed_text_end(item.name);
  fixed_text_end(item.description);
  fixed_text_end(item.summary);
  fixed_text_end(item.value);
  fixed_text_end(item.text_a);
  fixed_text_end(item.text_b);
}

// An item the review can show: an id of its own, a known kind, and options
// for a choice.
bool item_usable(const OstrelLauncherCCustomContent* t, const OstrelLauncherCCustomContentReviewItem* items,
                 int32_t index) {
  const OstrelLauncherCCustomContentReviewItem& item = items[index];
  if (!item.id[0] || item.kind < 0 || item.kind > 2) return false;
  if (item.kind == 1 && (item.option_count < 1 || !t->option_get)) return false;
  // Just the earlier items are compared, since later ones are not read yet. With ids a, b, a the
  // third is refused, and content_review_load then gives up the whole review.
  for (int32_t i = 0; i < index; ++i)
    if (strcmp(items[i].id, item.id) == 0) return false;
  return true;
}

// Whether the type of `type_id` imports without a file.
bool needs_no_file(const LauncherModel* m, const char* type_id) {
  const OstrelLauncherCCustomContent* t = content(m);
  // The caller has already made sure that the table exists; the type functions are still optional.
  if (!t->type_count) return false;
  const int32_t count = t->type_count(t->user);
  for (int32_t i = 0; i < count; ++i) {
    OstrelLauncherCCustomContentType type;
    // An index the host cannot fill is passed over and the search goes on. An id found nowhere
    // answers false, so a file is then required.
    if (launcher_model_custom_content_type_get(m, i, &type) && strcmp(type.id, type_id) == 0) return type.no_file != 0;
  }
  return false;
}

// The game image a finished import produced, adopted even while the host
// locks the image: the host made it.
void adopt_imported_image(LauncherModel* m) {
  const OstrelLauncherCCustomContent* t = content(m);
  if (!t->imported_image) return;
  char path[kLauncherPathSize] = "";
  const int32_t ok = t->imported_image(t->user, path, int32_t(sizeof(path)));
  fixed_text_end(path);
  if (!ok || !path[0]) return;
  // The former value is put back afterwards, not a fixed 1, so an image that was not locked stays
  // that way.
  const uint8_t locked = m->image_locked;
  m->image_locked = 0;
  launcher_model_set_rom(m, path);
  m->image_locked = locked;
}

}  // namespace

bool launcher_model_custom_content_available(const LauncherModel* model) {
  const OstrelLauncherCCustomContent* t = content(model);
  return t && t->entry_count && t->entry_get;
}

bool launcher_model_custom_content_busy(const LauncherModel* model) {
  // Without a table the stored status is ignored and the model is not busy.
  if (!content(model)) return false;
  const int32_t state = model->content_status.state;
  return state == kLauncherContentRunning || state == kLauncherContentReview;
}

bool launcher_model_custom_content_review_available(const LauncherModel* model) {
  return reviewable(content(model));
}

bool launcher_model_custom_content_type_get(const LauncherModel* model, int32_t index,
                                            OstrelLauncherCCustomContentType* type) {
  const OstrelLauncherCCustomContent* t = content(model);
  if (!t || !t->type_get || !type) return false;
  // Whatever the host leaves unfilled reads as zero or empty. The texts are ended even when it
  // answers no, so the record is readable on either result.
  memset(type, 0, sizeof(*type));
  const bool ok = t->type_get(t->user, index, type) != 0;
  fixed_text_end(type->id);
  fixed_text_end(type->label);
  fixed_text_end(type->description);
  fixed_text_end(type->file_patterns);
  fixed_text_end(type->file_description);
  return ok;
}

bool launcher_model_custom_content_entry_get(const LauncherModel* model, int32_t index,
                                             OstrelLauncherCCustomContentEntry* entry) {
  const OstrelLauncherCCustomContent* t = content(model);
  if (!t || !t->entry_get || !entry) return false;
  memset(entry, 0, sizeof(*entry));
  const bool ok = t->entry_get(t->user, index, entry) != 0;
  fixed_text_end(entry->id);
  fixed_text_end(entry->name);
  fixed_text_end(entry->tag);
  fixed_text_end(entry->description);
  fixed_text_end(entry->location);
  fixed_text_end(entry->status);
  fixed_text_end(entry->note);
  fixed_text_end(entry->details);
  return ok;
}

bool launcher_model_custom_content_option_get(const LauncherModel* model,
                                              const OstrelLauncherCCustomContentReviewItem* item, int32_t index,
                                              OstrelLauncherCCustomContentOption* option) {
  const OstrelLauncherCCustomContent* t = content(model);
  // The item is passed on to the host, which picks the option by item and index together; a null
  // one is refused here.
  if (!t || !t->option_get || !item || !option) return false;
  memset(option, 0, sizeof(*option));
  const bool ok = t->option_get(t->user, item, index, option) != 0;
  fixed_text_end(option->value);
  fixed_text_end(option->label);
  return ok;
}

bool launcher_model_music_choice_get(const LauncherModel* model, int32_t index, OstrelLauncherCMusicChoice* choice) {
  const OstrelLauncherCMusicTable* t = model ? model->host.music : nullptr;
  if (!t || !t->get || !choice) return false;
  memset(choice, 0, sizeof(*choice));
  const bool ok = t->get(t->user, index, choice) != 0;
  fixed_text_end(choice->id);
  fixed_text_end(choice->label);
  return ok;
}

void content_note_error(LauncherModel* model, const char* fallback) {
  const OstrelLauncherCCustomContent* t = content(model);
  // The model must not be null: content() would accept that, but the copy below writes into it.
  const char* error = t && t->last_error ? t->last_error(t->user) : nullptr;
  fixed_text_copy(model->content_message, has_text(error) ? error : fallback);
}

void lm_content_review_free(LauncherModel* model) {
  if (!model) return;
  // Pairs with the calloc in content_review_load. Nulling the pointers lets this run again with no
  // review loaded, as several callers do.
  free(model->review_items);
  free(model->review_selections);
  model->review_items = nullptr;
  model->review_selections = nullptr;
  model->review_count = 0;
  model->review_loaded = 0;
}

void content_review_load(LauncherModel* model) {
  const OstrelLauncherCCustomContent* t = content(model);
  if (!model || !reviewable(t)) return;
  // The old review goes first, so a failure further down leaves none loaded and submit refuses.
  lm_content_review_free(model);
  // A negative count from the host is taken as an empty review.
  const int32_t count = std::max(t->review_count(t->user), 0);
  if (count > kLauncherReviewMax) {
    fixed_text_copy(model->content_message, "Too many import details to review. Cancel and try again.");
    return;
  }
  // calloc may return null for zero elements, which the check below would take for a failed
  // allocation. An empty review therefore gets one unused slot and still loads.
  const size_t slots = size_t(std::max(count, 1));
  auto* items = static_cast<OstrelLauncherCCustomContentReviewItem*>(
      calloc(slots, sizeof(OstrelLauncherCCustomContentReviewItem)));
  auto* selections = static_cast<OstrelLauncherCCustomContentSelection*>(
      calloc(slots, sizeof(OstrelLauncherCCustomContentSelection)));
  int32_t read = 0;
  while (items && selections && read < count) {
    if (!t->review_get(t->user, read, &items[read])) break;
    end_texts(items[read]);
    if (!item_usable(t, items, read)) break;
    // Each selection starts from the host's own values, so a review submitted untouched sends
    // those back.
    fixed_text_copy(selections[read].id, items[read].id);
    fixed_text_copy(selections[read].summary, items[read].summary);
    fixed_text_copy(selections[read].value, items[read].value);
    ++read;
  }
  // A review is loaded whole or not at all. With 5 items and an unusable third, read stops at 2
  // and both arrays are freed. If an allocation failed, the loop never ran, and free accepts the
  // null pointer.
  if (!items || !selections || read < count) {
    free(items);
    free(selections);
    fixed_text_copy(model->content_message, "Some import details could not be loaded. Cancel and try again.");
    return;
  }
  // From here the model owns both arrays, until lm_content_review_free releases them.
  model->review_items = items;
  model->review_selections = selections;
  model->review_count = count;
  model->review_loaded = 1;
}

void launcher_model_custom_content_poll(LauncherModel* model) {
  const OstrelLauncherCCustomContent* t = content(model);
  if (!t || !t->poll) return;
  OstrelLauncherCCustomContentStatus status;
  memset(&status, 0, sizeof(status));
  status.progress = -1;
  // On a failed poll the model keeps its previous status and any loaded review; only the message
  // changes.
  if (!t->poll(t->user, &status)) {
    content_note_error(model, "Could not read import status.");
    return;
  }
  fixed_text_end(status.message);
  fixed_text_end(status.detail);
  // The host's number is bounded on both sides: 250 becomes 100 and -7 becomes -1.
  status.progress = std::clamp(status.progress, -1, 100);
  // A state the model does not know is not taken; a negative one is none.
  if (status.state < kLauncherContentIdle || status.state > kLauncherContentReview) {
    content_note_error(model, "The importer returned an unknown status.");
    return;
  }
  const int32_t before = model->content_status.state;
  model->content_status = status;
  // The steps below run on a change of state only. Repeated polls during a review thus keep the
  // items and the selections made so far, and a finished image is adopted once and not on each
  // poll.
  if (status.state == before) return;
  lm_content_review_free(model);
  if (status.state == kLauncherContentReview) content_review_load(model);
  if (status.state == kLauncherContentDoneWithImage) adopt_imported_image(model);
}

bool launcher_model_custom_content_review_submit(LauncherModel* model) {
  const OstrelLauncherCCustomContent* t = content(model);
  // The loaded flag is tested because the state can be review while the items failed to load.
  if (!reviewable(t) || model->content_status.state != kLauncherContentReview || !model->review_loaded) return false;
  // A refusal returns with the items and selections still in place, so they can be corrected and
  // submitted again.
  if (!t->review_submit(t->user, model->review_selections, model->review_count)) {
    content_note_error(model, "Check the details below and try again.");
    return false;
  }
  model->content_message[0] = 0;
  lm_content_review_free(model);
  // Set at once, without waiting for a poll. If the next poll reports review again, that counts as
  // a change of state and the items are loaded afresh.
  set_status(model, kLauncherContentRunning, "Importing...");
  return true;
}

bool launcher_model_custom_content_review_cancel(LauncherModel* model) {
  const OstrelLauncherCCustomContent* t = content(model);
  // Unlike submit, this does not ask for loaded items, so a review that could not be loaded can
  // still be cancelled.
  if (!reviewable(t) || model->content_status.state != kLauncherContentReview) return false;
  if (!t->review_cancel(t->user)) {
    content_note_error(model, "This import could not be cancelled. Please try again.");
    return false;
  }
  lm_content_review_free(model);
  model->content_message[0] = 0;
  set_status(model, kLauncherContentIdle, "");
  return true;
}

bool launcher_model_custom_content_import(LauncherModel* model, const char* type_id, const char* path,
                                          const char* extra) {
  if (!launcher_model_custom_content_available(model)) return false;
  const OstrelLauncherCCustomContent* t = content(model);
  // The stored status may be old: an import that has finished since the last poll must not block a
  // new one.
  launcher_model_custom_content_poll(model);
  if (model->content_status.state == kLauncherContentReview) {
    fixed_text_copy(model->content_message, "Complete or cancel the content review first.");
    return false;
  }
  if (model->content_status.state == kLauncherContentRunning) {
    fixed_text_copy(model->content_message, "Wait for the current import to finish.");
    return false;
  }
  const bool file_given = has_text(path);
  // Polling is required as well as starting, because without it nothing here would take the model
  // out of the running state set below. A missing path is accepted only for a type that declares
  // it needs no file.
  if (!t->import_start || !t->poll || !has_text(type_id) || (!file_given && !needs_no_file(model, type_id))) {
    fixed_text_copy(model->content_message, "Choose a supported file or folder to import.");
    return false;
  }
  model->content_message[0] = 0;
  lm_content_review_free(model);
  if (!t->import_start(t->user, type_id, file_given ? path : "", model->image_path, extra ? extra : "")) {
    content_note_error(model, "The importer could not start.");
    return false;
  }
  // Makes the model busy straight away, so a second import is refused unless the poll at its start
  // reports that this one has ended.
  set_status(model, kLauncherContentRunning, "Importing custom content...");
  return true;
}

bool launcher_model_custom_content_open_folder(LauncherModel* model, const char* entry_id) {
  const OstrelLauncherCCustomContent* t = content(model);
  // The order matters: the availability check fails on a null table, so open_folder is read only
  // from one that exists.
  if (!launcher_model_custom_content_available(model) || !t->open_folder) return false;
  if (t->open_folder(t->user, entry_id ? entry_id : "")) {
    model->content_message[0] = 0;
    return true;
  }
  content_note_error(model, "The content folder could not be opened.");
  return false;
}
