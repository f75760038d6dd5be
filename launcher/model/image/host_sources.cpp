/*
 * Reads and changes the host's ROM sources and system files through its callback tables, testing
 * counts and rows before relying on them. Rows are fetched again for each question and not kept,
 * so an answer reflects the host's state at that moment. The primary source is tied to the model's
 * game image: choosing a file for it goes through launcher_model_set_rom, and
 * lm_offer_image_to_primary_source carries the image path back to the host.
 */
#include "launcher/model/image/host_sources.h"

#include <cstring>
#include <set>
#include <string>

#include "base/fixed_text.h"
#include "launcher/model/game_image.h"
#include "launcher/model/image/discs.h"

namespace {

enum SourceState : int32_t { kSourceEmpty = 0, kSourceAccepted = 1, kSourceRefused = 2 };

bool has_text(const char* text) { return text && *text; }

const OstrelLauncherCRomSources* source_table(const LauncherModel* m) {
  const OstrelLauncherCRomSources* t = m ? m->host.rom_sources : nullptr;
  // A table that lacks one of these three callbacks is treated as no table, so code behind this
  // test calls them without checking. last_error is optional and is tested where it is used.
  return t && t->count && t->get && t->set ? t : nullptr;
}

const OstrelLauncherCSystemFiles* file_table(const LauncherModel* m) {
  const OstrelLauncherCSystemFiles* t = m ? m->host.system_files : nullptr;
  return t && t->count && t->get && t->set ? t : nullptr;
}

// The host's reason for refusing a source, or the fallback.
void note_source_refusal(LauncherModel* m, const OstrelLauncherCRomSources* t) {
  const char* reason = t->last_error ? t->last_error(t->user) : nullptr;
  fixed_text_copy(m->error_text, has_text(reason) ? reason : "The game image was not accepted.");
}

}  // namespace

int32_t launcher_model_rom_source_count(const LauncherModel* model) {
  const OstrelLauncherCRomSources* t = source_table(model);
  if (!t) return 0;
  const int32_t count = t->count(t->user);
  // A count out of range is dropped, not clamped, so no row of such a table is read.
  return count >= 1 && count <= kLauncherRomSourceMax ? count : 0;
}

bool lm_rom_source_read(const LauncherModel* model, int32_t index, OstrelLauncherCRomSource* row) {
  // The index can only pass when the count is above 0, which proves that the table and its
  // callbacks exist; the lines below depend on that.
  if (!row || index < 0 || index >= launcher_model_rom_source_count(model)) return false;
  const OstrelLauncherCRomSources* t = model->host.rom_sources;
  // Zeroed first, so fields the host leaves alone read as 0 or empty.
  memset(row, 0, sizeof(*row));
  if (!t->get(t->user, index, row)) return false;
  fixed_text_end(row->label);
  fixed_text_end(row->path);
  fixed_text_end(row->status);
  fixed_text_end(row->details);
  return true;
}

bool launcher_model_rom_source_get(const LauncherModel* model, int32_t index, OstrelLauncherCRomSource* row) {
  if (!lm_rom_source_read(model, index, row)) return false;
  // The host may accept a file that the launcher's own identification does not confirm. The change
  // is made in the caller's copy, so the host's row and lm_rom_source_read still show the accepted
  // state.
  if (row->primary && row->state == kSourceAccepted && launcher_model_rom_has_fingerprint(model) &&
      !launcher_model_rom_verified(model)) {
    row->state = kSourceRefused;
    fixed_text_copy(row->status, model->identification_note[0] ? model->identification_note
                                                                : "The primary game image could not be verified.");
  }
  return row->state < 3;
}

bool launcher_model_rom_sources_ready(const LauncherModel* model) {
  if (!source_table(model)) return true;
  const int32_t count = launcher_model_rom_source_count(model);
  // A usable table whose count is out of range or 0 blocks the launch, while having no usable
  // table does not.
  if (count == 0) return false;
  int32_t primaries = 0;
  for (int32_t i = 0; i < count; ++i) {
    OstrelLauncherCRomSource row;
    if (!launcher_model_rom_source_get(model, i, &row)) return false;
    const bool chosen = row.path[0] && row.state == kSourceAccepted;
    // An optional source may stay empty, but a primary has to be chosen even when its row is not
    // marked required.
    if (row.required && !chosen) return false;
    if (row.primary) {
      if (!chosen) return false;
      ++primaries;
    }
  }
  // Two accepted primaries fail as well as none, since the game image could then not be told from
  // the other.
  return primaries == 1;
}

void launcher_model_set_rom_source(LauncherModel* model, int32_t index, const char* path) {
  OstrelLauncherCRomSource row;
  if (!path || !launcher_model_rom_source_get(model, index, &row)) return;
  if (row.primary) {
    launcher_model_set_rom(model, path);
    return;
  }
  const OstrelLauncherCRomSources* t = model->host.rom_sources;
  // Cleared before the call, so an older error is not taken for this answer.
  model->error_text[0] = 0;
  if (!t->set(t->user, index, path)) note_source_refusal(model, t);
}

void lm_offer_image_to_primary_source(LauncherModel* model) {
  const int32_t count = launcher_model_rom_source_count(model);
  for (int32_t i = 0; i < count; ++i) {
    OstrelLauncherCRomSource row;
    // Uses the host's own row and not the adjusted one, because the question is what the host
    // holds.
    if (!lm_rom_source_read(model, i, &row) || !row.primary) continue;
    // False when an adopted image has a fingerprint to meet and did not meet it. The path is then
    // handed over again even if the host already has the same one.
    const bool trusted = !model->image_adopted || !launcher_model_rom_has_fingerprint(model) ||
                         model->verdict == kLauncherVerdictVerified;
    if (strcmp(row.path, model->image_path) == 0 && row.state != kSourceRefused && trusted) return;
    const OstrelLauncherCRomSources* t = model->host.rom_sources;
    if (!t->set(t->user, i, model->image_path)) note_source_refusal(model, t);
    // Only the first primary row is offered the image.
    return;
  }
}

int32_t launcher_model_system_file_count(const LauncherModel* model) {
  if (!model || !model->host.system_files) return 0;
  const OstrelLauncherCSystemFiles* t = file_table(model);
  // A broken table gives -1 so that readiness fails, whereas a missing table gives 0 and passes.
  // In index tests and loops -1 acts like an empty list.
  if (!t) return -1;
  const int32_t count = t->count(t->user);
  return count >= 0 && count <= kLauncherSystemFileMax ? count : -1;
}

bool launcher_model_system_file_get(const LauncherModel* model, int32_t index, OstrelLauncherCSystemFile* row) {
  if (!row || index < 0 || index >= launcher_model_system_file_count(model)) return false;
  const OstrelLauncherCSystemFiles* t = model->host.system_files;
  memset(row, 0, sizeof(*row));
  if (!t->get(t->user, index, row)) return false;
  fixed_text_end(row->id);
  fixed_text_end(row->label);
  fixed_text_end(row->path);
  fixed_text_end(row->message);
  fixed_text_end(row->status);
  fixed_text_end(row->patterns);
  // The id is how a file is set later, so a row without one is unusable.
  return row->id[0] != 0;
}

bool launcher_model_system_files_ready(const LauncherModel* model) {
  const int32_t count = launcher_model_system_file_count(model);
  if (count < 0) return false;
  std::set<std::string> ids;
  for (int32_t i = 0; i < count; ++i) {
    OstrelLauncherCSystemFile row;
    // insert reports false for an id seen before, so a duplicate id makes the whole table not
    // ready.
    if (!launcher_model_system_file_get(model, i, &row) || !ids.insert(row.id).second) return false;
    if (row.required && (!row.path[0] || !row.ready)) return false;
  }
  return true;
}

bool launcher_model_set_system_file(LauncherModel* model, const char* id, const char* path) {
  if (!model || !id || !path || lm_choices_locked(model)) return false;
  const int32_t count = launcher_model_system_file_count(model);
  int32_t found = -1;
  // The loop runs on after a match in order to notice a second row with the same id.
  for (int32_t i = 0; i < count; ++i) {
    OstrelLauncherCSystemFile row;
    if (!launcher_model_system_file_get(model, i, &row) || strcmp(row.id, id) != 0) continue;
    if (found >= 0) return false;  // two rows claim the id: neither is known to be it
    found = i;
  }
  if (found < 0) return false;
  const OstrelLauncherCSystemFiles* t = model->host.system_files;
  const bool accepted = t->set(t->user, id, path) != 0;
  // Emptied after either answer, so success also removes the message of an earlier refusal.
  model->system_file_message[0] = 0;
  if (!accepted) {
    // The row as the host left it after the refusal says why.
    OstrelLauncherCSystemFile row;
    const bool read = launcher_model_system_file_get(model, found, &row);
    fixed_text_copy(model->system_file_message,
                    read && row.message[0] ? row.message : "This system file was not accepted.");
  }
  // Runs after a refusal too, so the disc check and the BIOS status are renewed whatever the host
  // answered.
  run_verify(model);
  if (model->host.bios_required) launcher_model_refresh_bios_status(model);
  return accepted;
}
