#include "launcher/model/game_image.h"

#include <cstring>

#include "base/fixed_text.h"

namespace {

bool table_usable(const OstrelLauncherCRomSources* t) { return t && t->count && t->get && t->set; }

}  // namespace

const char* lm_file_name_part(const char* path) {
  if (!path) return "";
  const char* name = path;
  for (const char* c = path; *c; ++c)
    if (*c == '/' || *c == '\\') name = c + 1;
  return name;
}

void lm_adopt_rom(LauncherModel* model, const char* path) {
  if (!model) return;
  model->error_text[0] = 0;
  const bool adopted = path && *path;
  model->image_adopted = adopted;
  fixed_text_copy(model->image_path, adopted ? path : "");
  fixed_text_copy(model->image_file_name, adopted ? lm_file_name_part(path) : "(none)");
  fixed_text_copy(model->image_size_text, "--");
  model->image_sha1[0] = model->image_sha256[0] = model->image_crc32[0] = 0;
  model->crc32_matched = model->sha256_matched = model->sha1_matched = 0;
  model->verdict = kLauncherVerdictNone;
  model->identified_as[0] = model->identification_note[0] = 0;
  model->rom_patch_prepared_path[0] = 0;
}

bool launcher_model_rom_verified(const LauncherModel* model) {
  return model && model->image_adopted && model->verdict == kLauncherVerdictVerified;
}

bool launcher_model_rom_has_fingerprint(const LauncherModel* model) {
  if (!model) return false;
  const OstrelLauncherCHost& h = model->host;
  if (h.expected_crc32_valid || h.expected_sha256_count > 0 || h.accepted_sha1_count > 0) return true;
  for (int32_t i = 0; i < h.rom_catalog_count; ++i)
    if (h.rom_catalog[i].required) return true;
  return false;
}

int32_t launcher_model_rom_source_count(const LauncherModel* model) {
  if (!model || !table_usable(model->host.rom_sources)) return 0;
  const OstrelLauncherCRomSources* t = model->host.rom_sources;
  const int32_t count = t->count(t->user);
  return count >= 1 && count <= kLauncherRomSourceMax ? count : 0;
}

bool lm_rom_source_read(const LauncherModel* model, int32_t index, OstrelLauncherCRomSource* row) {
  if (!row || index < 0 || index >= launcher_model_rom_source_count(model)) return false;
  const OstrelLauncherCRomSources* t = model->host.rom_sources;
  memset(row, 0, sizeof(*row));
  if (!t->get(t->user, index, row)) return false;
  fixed_text_end(row->label);
  fixed_text_end(row->path);
  fixed_text_end(row->status);
  fixed_text_end(row->details);
  return true;
}

void launcher_model_select_disc(LauncherModel* model, int32_t index) {
  if (!model || index < 0 || index >= model->host.disc_count || index == model->disc_selected) return;
  model->disc_selected = index;
  const int32_t number = model->host.discs[index].number > 0 ? model->host.discs[index].number : index + 1;
  const int32_t s = model->start_selected;
  if (s >= 0 && s < model->start_count && model->start_entries[s].disc > 0 && model->start_entries[s].disc != number)
    model->start_selected = -1;
}

void launcher_model_refresh_bios_status(LauncherModel* model) {
  if (!model) return;
  model->bios_ready = model->bios_replacement = model->bios_needs_prepare = 0;
  model->bios_replacement_offered = model->bios_not_needed = 0;
  model->bios_message[0] = 0;
  if (!model->host.bios_required) model->bios_ready = 1;
}

void launcher_model_password_reload(LauncherModel* model) {
  if (model) model->password_text[0] = 0;
}

void lm_inspect_host_card(LauncherModel* model, int32_t slot) {
  if (!model || slot < 0 || slot > 1) return;
  memset(&model->host_card_status[slot], 0, sizeof(model->host_card_status[slot]));
  model->host_card_inspected[slot] = 0;
}
