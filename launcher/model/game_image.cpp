/*
 * Turns a chosen path into the launcher's game image and derives from it everything the model
 * shows about that image. A choice is either queued, for a host that prepares images, or adopted
 * at once. Adoption runs as a fixed chain over the shared model: reset the old facts, read and
 * identify, match to a disc, verify, then inform the host and update the offers, BIOS state and
 * primary source. Later steps read the verdict and match flags left by earlier ones, so the order
 * matters. BIOS status can also be refreshed separately, and is rebuilt from nothing each time.
 */
#include "launcher/model/game_image.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/fixed_text.h"
#include "launcher/model/image/discs.h"
#include "launcher/model/image/host_sources.h"
#include "launcher/model/jobs/prepare_jobs.h"
#include "launcher/model/util/rom_patch.h"
#include "platform/file_access.h"
#include "rom/rom_select.h"

namespace {

bool has_text(const char* text) { return text && *text; }

void set_unreadable(LauncherModel* m, const char* note) {
  m->verdict = kLauncherVerdictUnreadable;
  fixed_text_copy(m->identification_note, note);
}

// The Mbit figure divides by 131072 bytes and drops the remainder: 3145728 bytes reads "3.00 MB
// (24 Mbit)", while anything under 131072 bytes shows 0 Mbit.
void set_size_text(LauncherModel* m, uint64_t bytes) {
  snprintf(m->image_size_text, sizeof(m->image_size_text), "%.2f MB (%llu Mbit)", double(bytes) / 1048576.0,
           static_cast<unsigned long long>(bytes / 131072));
}

// The path, its file name and nothing known about it yet. A path that does
// not fit is not cut (a cut path could name another file): no image.
void take_path(LauncherModel* m, const char* path) {
  // The strict comparison leaves room for the terminator. A null path counts as fitting, so
  // clearing the image raises no error text.
  const bool fits = !path || strlen(path) < sizeof(m->image_path);
  const bool adopted = fits && has_text(path);
  m->image_adopted = adopted;
  fixed_text_copy(m->image_path, adopted ? path : "");
  fixed_text_copy(m->image_file_name, adopted ? lm_file_name_part(path) : "(none)");
  m->image_size_text[0] = 0;
  m->image_sha1[0] = m->image_sha256[0] = m->image_crc32[0] = 0;
  m->crc32_matched = m->sha256_matched = m->sha1_matched = 0;
  m->verdict = kLauncherVerdictNone;
  m->identified_as[0] = m->identification_note[0] = 0;
  m->rom_patch_prepared_path[0] = m->rom_patch_prepared_sha1[0] = 0;
  if (!fits) fixed_text_copy(m->error_text, "The game image path is too long.");
}

// The host owns the buffer it returns. Identification must finish before the buffer goes back, and
// it goes back even when the host reported failure but still set the pointer.
void read_through_host(LauncherModel* m) {
  const OstrelLauncherCHost& h = m->host;
  uint8_t* data = nullptr;
  uint64_t size = 0;
  char error[1024] = "";
  const int32_t ok = h.read_image(h.read_image_user, m->image_path, &data, &size, error, int32_t(sizeof(error)));
  fixed_text_end(error);
  if (ok && data && size > 0) {
    set_size_text(m, size);
    lm_identify_rom(m, data, size_t(size));
  } else {
    set_unreadable(m, error[0] ? error : "This file could not be read.");
  }
  if (data && h.free_image) h.free_image(h.read_image_user, data);
}

// Carries the reader's allocation out of the callback: the buffer, which read_file must free, and
// the size requested, against which the bytes received are checked.
struct Reserved {
  uint8_t* data = nullptr;
  size_t wanted = 0;
};

// Opens the file without waiting on whatever sits at the path, measures it
// and, unless reading is skipped, reads and identifies it. Past the read
// limit nothing is read: a multi-gigabyte pick must answer at once, not
// exhaust memory.
void read_file(LauncherModel* m, bool skip_reading) {
  const int fd = platform_file_open_regular(m->image_path);
  if (fd < 0) {
    if (!skip_reading) set_unreadable(m, "This file could not be opened. It may have been moved or deleted.");
    return;
  }
  struct stat st;
  const bool measured = fstat(fd, &st) == 0 && st.st_size >= 0;
  close(fd);
  const uint64_t size = measured ? uint64_t(st.st_size) : 0;
  // Set before the skip and the limit test, so images that are not read here still show their
  // size.
  if (size > 0) set_size_text(m, size);
  if (skip_reading) return;
  if (measured && size == 0) {
    set_unreadable(m, "This file is empty.");
    return;
  }
  Reserved r;
  const auto reserve = [](size_t want, void* user) -> void* {
    Reserved& r = *static_cast<Reserved*>(user);
    r.wanted = want;
    // malloc(0) may return null, which would look like a failed allocation, so an empty file still
    // gets one byte. `wanted` stays 0 and lets the caller tell empty from unreadable.
    r.data = static_cast<uint8_t*>(malloc(want ? want : 1));
    return r.data;
  };
  size_t got = 0;
  const bool read = measured && size <= kRomPatchResultLimit &&
                    platform_file_read_regular_to(m->image_path, kRomPatchResultLimit, reserve, &r, &got);
  // A short read is refused rather than identified, since digests of part of a file would describe
  // some other image.
  if (read && got == r.wanted && got > 0) {
    lm_identify_rom(m, r.data, got);
  } else if (read && r.wanted == 0) {
    set_unreadable(m, "This file is empty.");
  } else {
    set_unreadable(m, "This file could not be read.");
  }
  free(r.data);
}

void read_and_identify(LauncherModel* m) {
  if (m->image_adopted) {
    // Skipping wins over the host's reader: for these profiles only the size is measured, and no
    // verdict comes from this step.
    const bool skip = m->profile && (m->profile->verifies_discs || strcmp(m->profile->id, "ps2") == 0);
    if (!skip && m->host.read_image) {
      read_through_host(m);
    } else {
      read_file(m, skip);
    }
  }
  if (!m->image_size_text[0]) fixed_text_copy(m->image_size_text, "--");
}

// The disc the image belongs to becomes the chosen one, else the image is
// the chosen disc's. Either way the disc's path is the image: a disc known
// by its file name may sit in another folder than the host suggests, and its
// siblings are looked for beside it.
void place_among_discs(LauncherModel* m) {
  const int32_t count = m->host.disc_count;
  if (count <= 0) return;
  // The selection indexes disc_path below, so it must be in range even when the image matches no
  // disc.
  if (m->disc_selected < 0 || m->disc_selected >= count) m->disc_selected = 0;
  if (m->image_adopted) {
    const int32_t disc = lm_disc_for_image(m, m->image_path);
    if (disc >= 0) m->disc_selected = disc;
    if (strcmp(launcher_model_disc_path(m, m->disc_selected), m->image_path) != 0)
      fixed_text_copy(m->disc_path[m->disc_selected], m->image_path);
  }
  m->settings.disc_number = launcher_model_disc_number(m, m->disc_selected);
}

// The host hears of every adoption; a verified image it cannot take is
// unreadable after all.
void tell_host(LauncherModel* m) {
  // An unverified image is announced as null and the answer is ignored. A verified one is
  // announced by path; if the host refuses it, the verdict drops to unreadable and a second call
  // with null withdraws it.
  const auto changed = m->host.image_changed;
  if (!changed) return;
  const bool verified = launcher_model_rom_verified(m);
  if (changed(verified ? m->image_path : nullptr) || !verified) return;
  set_unreadable(m, "The selected file could not be read again.");
  changed(nullptr);
}

void offer_msu1_patch(LauncherModel* m) {
  const OstrelLauncherCHost& h = m->host;
  m->msu1_patch_offer_shown = h.msu1_offered && has_text(h.msu1_patch_path) && m->image_adopted &&
                              m->crc32_matched && !m->msu1_patch_offer_done;
}

// Asks the host's check about `bios` (empty: none chosen).
bool check_bios(const LauncherModel* m, const char* bios, OstrelLauncherCBiosStatus* status) {
  memset(status, 0, sizeof(*status));
  const OstrelLauncherCHost& h = m->host;
  int32_t answered = 0;
  // The extended check is preferred because it also receives the image path. With neither check
  // the status stays zeroed and the result is false.
  if (h.check_bios_ex) {
    answered = h.check_bios_ex(h.check_bios_user, bios, m->image_path, status);
  } else if (h.check_bios) {
    answered = h.check_bios(bios, status);
  }
  fixed_text_end(status->message);
  return answered != 0;
}

void take_bios_status(LauncherModel* m, const OstrelLauncherCBiosStatus& s) {
  m->bios_not_needed = s.not_needed != 0;
  // A BIOS that is not needed counts as ready, so usable 0 with not_needed 1 still gives ready 1.
  m->bios_ready = s.usable || s.not_needed;
  m->bios_replacement = s.replacement != 0;
  fixed_text_copy(m->bios_message, s.message);
}

}  // namespace

// Returns a pointer into `path`, valid only as long as that text. A path ending in a separator
// gives an empty name.
const char* lm_file_name_part(const char* path) {
  if (!path) return "";
  const char* name = path;
  for (const char* c = path; *c; ++c)
    if (*c == '/' || *c == '\\') name = c + 1;
  return name;
}

void launcher_model_set_rom(LauncherModel* model, const char* path) {
  if (!model) return;
  // Choosing the same path again passes the lock, so a locked image can still be read afresh;
  // clearing it cannot.
  if (model->image_locked && (!path || strcmp(path, model->image_path) != 0)) return;
  const bool prepares = model->host.prepares_images;
  if (prepares && model->job_running) return;
  if (prepares && has_text(path)) {
    model->error_text[0] = 0;
    model->status_text[0] = 0;
    lm_queue_pending_image(model, path);
    return;
  }
  // Reached by direct adoption and by clearing, so a path queued earlier does not outlive the
  // newer choice.
  lm_clear_pending_image(model);
  lm_adopt_rom(model, path);
}

void lm_adopt_rom(LauncherModel* model, const char* path) {
  if (!model) return;
  if (lm_path_is_sbi(path)) {
    model->error_text[0] = 0;
    char merged[kLauncherPathSize];
    if (lm_merge_sbi(model, model->image_adopted ? model->image_path : "", path, merged))
      launcher_model_set_rom(model, merged);
    return;
  }
  model->error_text[0] = 0;
  model->disc_note_revealed[0] = 0;
  model->disc_note_reveals = 0;
  // Must be worked out before take_path overwrites the old path and the new check replaces the
  // disc information.
  const bool refused_again = model->disc_info.setup_status == 2 && path && strcmp(path, model->image_path) == 0;
  take_path(model, path);
  read_and_identify(model);
  place_among_discs(model);
  run_verify(model);
  model->disc_refused_by_setup = refused_again && model->disc_info.verdict == 3;
  tell_host(model);
  offer_msu1_patch(model);
  // Only the extended check is given the image, so only its answer can change with a new one.
  if (model->host.bios_required && model->host.check_bios_ex) launcher_model_refresh_bios_status(model);
  lm_offer_image_to_primary_source(model);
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

void launcher_model_refresh_bios_status(LauncherModel* model) {
  if (!model) return;
  // Cleared first so that no early return below leaves an answer about the previous BIOS or image.
  model->bios_ready = model->bios_replacement = model->bios_needs_prepare = 0;
  model->bios_replacement_offered = model->bios_not_needed = 0;
  model->bios_message[0] = 0;
  const OstrelLauncherCHost& h = model->host;
  if (!h.bios_required) {
    model->bios_ready = 1;
    return;
  }
  const bool can_check = h.check_bios_ex || h.check_bios;
  OstrelLauncherCBiosStatus probe;
  // The check runs with an empty path even when a BIOS is chosen, because it decides whether a
  // replacement can be offered. `probe` is filled only when `probed` is true.
  const bool probed = can_check && check_bios(model, "", &probe);
  if (probed) model->bios_replacement_offered = probe.usable || probe.not_needed;
  const char* bios = model->settings.bios_path;
  if (bios[0]) {
    OstrelLauncherCBiosStatus status;
    if (!can_check) {
      // Without a host check, being readable is the only test a chosen file has to pass.
      model->bios_ready = varlune_rom_is_readable(bios) != 0;
      if (!model->bios_ready) fixed_text_copy(model->bios_message, "BIOS file not found.");
    } else if (check_bios(model, bios, &status)) {
      take_bios_status(model, status);
      model->bios_needs_prepare = status.needs_prepare != 0;
    } else {
      fixed_text_copy(model->bios_message, "BIOS verification failed.");
    }
    return;
  }
  if (!can_check) {
    model->bios_ready = 1;
    fixed_text_copy(model->bios_message, "Using OpenBIOS.");
  } else if (probed) {
    take_bios_status(model, probe);
    // The default text appears only if the host gave no message of its own and has no BIOS label.
    if (!model->bios_message[0] && model->bios_ready && !has_text(h.bios_label))
      fixed_text_copy(model->bios_message, "Using OpenBIOS.");
  } else {
    fixed_text_copy(model->bios_message, "BIOS verification failed.");
  }
}
