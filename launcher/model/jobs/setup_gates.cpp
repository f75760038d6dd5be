/*
 * Decides when setup may finish, when a BIOS blocks play or generation, and how a new BIOS path
 * replaces the current one. A requested path is put to the host's check and is then refused,
 * committed at once, or held as an uncommitted switch that remembers the previous path. Accepting
 * a held switch or starting a regeneration goes through lm_bios_kick_generate, which hands over to
 * a prepare job or reverts the switch. Committing and reverting both end by refreshing the BIOS
 * status and then persisting the paths to the sidecar files and the host. The query functions
 * change nothing, except the error reveal, which counts down its own state.
 */
#include "launcher/model/jobs/setup_gates.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/fixed_text.h"
#include "launcher/model/game_image.h"
#include "launcher/model/image/discs.h"
#include "launcher/model/jobs/prepare_jobs.h"
#include "launcher/model/rom_cache.h"
#include "platform/fs.h"

namespace {

constexpr size_t kAbsoluteMax = 259;
constexpr size_t kDiscListMax = 4158;

bool has_text(const char* text) { return text && *text; }

const char* pick(const char* value, const char* fallback) { return has_text(value) ? value : fallback; }

bool workflow_offered(const LauncherModel* m) { return m->host.codegen_host_present; }

bool uses_bios(const LauncherModel* m) { return m->host.bios_required; }

// A size text of "--" counts as no image even when a path is adopted.
bool no_image(const LauncherModel* m) {
  return !m->image_adopted || !m->image_path[0] || strcmp(m->image_size_text, "--") == 0;
}

bool disc_verdict_refused(const LauncherModel* m) {
  return m->disc_info.verdict == 0 || m->disc_info.verdict == 3;
}

bool netplay_enabled(const LauncherModel* m) { return m->host.netplay_offered && m->host.netplay; }

// The path made absolute when that fits 259 characters, else as given; cut
// to the BIOS field. Null or empty: none.
void bios_candidate(const char* path, char (&out)[512]) {
  out[0] = 0;
  if (!has_text(path)) return;
  char* full = platform_full_path(path);
  fixed_text_copy(out, full && *full && strlen(full) <= kAbsoluteMax ? full : path);
  free(full);
}

// The loop stops at the shorter text, so the final comparison is what tells "abc" from "abcd". The
// casts are needed because tolower is undefined for negative char values.
bool same_ignoring_case(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b))) return false;
  return *a == *b;
}

void clear_switch(LauncherModel* m) {
  m->bios_switch_uncommitted = 0;
  m->bios_previous_path[0] = 0;
  m->bios_chosen_path[0] = 0;
}

// 0 when the host has no check; 1 when it answered (a refusal reads as a
// BIOS that needs preparing); the status is terminated.
int ask_host(LauncherModel* m, const char* bios, OstrelLauncherCBiosStatus* status) {
  // Zeroed first so that fields the host leaves alone read as 0 and the message as empty.
  memset(status, 0, sizeof(*status));
  const OstrelLauncherCHost& h = m->host;
  int32_t answered;
  if (h.check_bios_ex) {
    // The extended check wins when both exist. It also gets the image path, or an empty text while
    // no image is adopted.
    answered = h.check_bios_ex(h.check_bios_user, bios, m->image_adopted ? m->image_path : "", status);
  } else if (h.check_bios) {
    answered = h.check_bios(bios, status);
  } else {
    return 0;
  }
  fixed_text_end(status->message);
  if (!answered) {
    // Drops whatever a failed check had partly filled in. An empty path is not marked as needing
    // preparation, since there is nothing to prepare.
    memset(status, 0, sizeof(*status));
    fixed_text_copy(status->message, "BIOS verification failed.");
    status->needs_prepare = *bios != 0;
  }
  return 1;
}

// With setup closed, only the chosen path and the message are stored and the player is asked;
// settings.bios_path stays as it was. With setup open, the path is switched at once but stays
// revertible.
void take_needs_prepare(LauncherModel* m, const char (&path)[512], const OstrelLauncherCBiosStatus& status) {
  fixed_text_copy(m->bios_chosen_path, path);
  const char* message = pick(status.message,
                             "This retail BIOS is not compiled into the current build. Generate & rebuild to add it "
                             "(or Use OpenBIOS).");
  char kept[256];
  fixed_text_copy(kept, message);
  fixed_text_copy(m->bios_message, kept);
  if (!m->setup_open) {
    m->bios_confirm_pending = 1;
    return;
  }
  // Only the first uncommitted switch records the previous path. With A committed, choosing B and
  // then C keeps A here, so a revert returns to A and not to B.
  if (!m->bios_switch_uncommitted) fixed_text_copy(m->bios_previous_path, m->settings.bios_path);
  fixed_text_copy(m->settings.bios_path, path);
  m->bios_switch_uncommitted = 1;
  launcher_model_refresh_bios_status(m);
  // The refresh may leave the message empty; the host's reason is then put back so the player
  // still sees why preparation is needed.
  if (!m->bios_message[0]) fixed_text_copy(m->bios_message, kept);
}

const char* disc_path(const LauncherModel* m, int32_t index) { return launcher_model_disc_path(m, index); }

// disc.cfg's value: the disc paths of a set when one of them exists and the
// list fits, else the game image.
std::string disc_sidecar_value(const LauncherModel* m) {
  const int32_t discs = launcher_model_disc_count(m);
  if (discs >= 2) {
    std::string joined;
    bool any = false;
    for (int32_t i = 0; i < discs; ++i) {
      if (i) joined += '\n';
      joined += disc_path(m, i);
      any = any || platform_path_is_file(disc_path(m, i));
    }
    // One existing file is enough, so missing discs are listed too. A list over the limit is
    // dropped whole rather than cut, which would leave a broken last path.
    if (any && joined.size() <= kDiscListMax) return joined;
  }
  return m->image_path;
}

void write_sidecars(const char* folder, const std::string& rom, const std::string& disc, const std::string& bios) {
  lm_write_sidecar_in_dir(folder, "rom.cfg", rom.c_str());
  lm_write_sidecar_in_dir(folder, "disc.cfg", disc.c_str());
  lm_write_sidecar_in_dir(folder, "bios.cfg", bios.c_str());
}

void tell_host_paths(LauncherModel* m, const char* bios) {
  const OstrelLauncherCHost& h = m->host;
  const int32_t discs = launcher_model_disc_count(m);
  // A set of two or more discs goes out as a list only if the host takes lists; otherwise the host
  // gets just the current image path.
  if (discs >= 2 && h.setup_paths_discs) {
    const char* paths[kLauncherDiscMax];
    // The array has kLauncherDiscMax slots, so a larger count must be capped before the fill.
    const int32_t count = std::min(discs, kLauncherDiscMax);
    for (int32_t i = 0; i < count; ++i) paths[i] = disc_path(m, i);
    h.setup_paths_discs(h.setup_paths_user, paths, count, bios);
  } else if (h.setup_paths_single) {
    h.setup_paths_single(h.setup_paths_user, m->image_path, bios);
  }
}

}  // namespace

bool launcher_model_bios_applies(const LauncherModel* model) {
  return model && uses_bios(model) && !model->bios_not_needed;
}

bool launcher_model_bundled_bios_offered(const LauncherModel* model) {
  return model && model->bios_replacement_offered;
}

bool launcher_model_bios_missing(const LauncherModel* model) {
  return launcher_model_bios_applies(model) && !model->bios_ready;
}

// A BIOS that merely needs preparing does not block here, because generating is what prepares it.
bool launcher_model_setup_bios_blocks_generate(const LauncherModel* model) {
  return model && uses_bios(model) && !model->bios_replacement_offered && !model->bios_ready &&
         !model->bios_needs_prepare;
}

bool launcher_model_bios_blocks_play(const LauncherModel* model) {
  if (!model || !uses_bios(model) || model->job_running || no_image(model)) return false;
  if (model->profile->verifies_discs && disc_verdict_refused(model)) return false;
  if (!model->settings.bios_path[0]) return false;
  // For a host with a BIOS label, being not ready is not enough to block: ready 0 with
  // needs-prepare 0 lets play go on, while needs-prepare 1 blocks.
  if (has_text(model->host.bios_label) && !model->bios_needs_prepare) return false;
  return model->bios_needs_prepare || !model->bios_ready;
}

bool launcher_model_setup_media_confirm_only(const LauncherModel* model) {
  return model && workflow_offered(model) && !model->host.setup_gate &&
         (model->host.prepare_generate || model->host.prepare_image);
}

bool launcher_model_setup_needs_bios_regen(const LauncherModel* model) {
  return model && workflow_offered(model) && uses_bios(model) && model->settings.bios_path[0] &&
         model->bios_needs_prepare;
}

bool launcher_model_bios_prepare_available(const LauncherModel* model) {
  return model && workflow_offered(model) && model->host.prepare_bios;
}

const char* launcher_model_bios_prepare_title(const LauncherModel* model) {
  return pick(model ? model->host.bios_prepare_title : nullptr, "Prepare this BIOS");
}

const char* launcher_model_bios_prepare_note(const LauncherModel* model) {
  return pick(model ? model->host.bios_prepare_note : nullptr,
              "This BIOS is not part of the build yet. Preparing it compiles a backend from your own image on this "
              "machine, once; no disc or rebuild is needed. Or switch back to OpenBIOS to play now.");
}

const char* launcher_model_bios_prepare_button(const LauncherModel* model) {
  return pick(model ? model->host.bios_prepare_button : nullptr, "Prepare BIOS");
}

// Returns the first reason that stops a regeneration. Null means either that nothing blocks it or
// that none is needed, so callers must also test launcher_model_setup_needs_bios_regen, as
// launcher_model_can_start_bios_regen does.
const char* launcher_model_setup_bios_regen_blocker(const LauncherModel* model) {
  if (!launcher_model_setup_needs_bios_regen(model)) return nullptr;
  const OstrelLauncherCHost& h = model->host;
  if (model->job_running) return "Wait for the current job to finish";
  // A host that prepares the BIOS by itself needs no disc, so this comes before the image and disc
  // checks.
  if (h.prepare_bios) return nullptr;
  if (!h.prepare_generate && !h.prepare_image) return "Generate is unavailable (project/SDK not found)";
  if (no_image(model)) return "Select a disc image first";
  const int32_t discs = launcher_model_disc_count(model);
  // With 2 of 3 discs ready, this text is returned.
  if (discs >= 2 && launcher_model_discs_ready_count(model) < discs) return "Locate every disc of the set first";
  if (model->profile->verifies_discs && disc_verdict_refused(model)) return "Disc image not accepted";
  return nullptr;
}

bool launcher_model_can_start_bios_regen(const LauncherModel* model) {
  return launcher_model_setup_needs_bios_regen(model) && !launcher_model_setup_bios_regen_blocker(model);
}

// Every disc of a set must exist as a file, unlike the sidecar list, which needs just one. A host
// with a setup gate also needs prepared media. The tracks matter only with netplay on, and only
// for profiles that verify discs.
bool launcher_model_can_finish_setup(const LauncherModel* model) {
  if (!model || model->job_running || !model->image_adopted || !model->image_path[0]) return false;
  if (uses_bios(model) && !model->bios_ready) return false;
  const int32_t discs = launcher_model_disc_count(model);
  if (discs >= 2)
    for (int32_t i = 0; i < discs; ++i)
      if (!platform_path_is_file(disc_path(model, i))) return false;
  if (model->host.setup_gate && !model->media_prepared) return false;
  if (!model->profile->verifies_discs) return true;
  if (disc_verdict_refused(model)) return false;
  return !netplay_enabled(model) || model->disc_info.tracks_ok;
}

// Returns true on two calls for each new error text, then false: a new "X" gives true, true,
// false. Clearing the error resets the memory, so the same text can be revealed again later.
bool launcher_model_setup_error_reveal(LauncherModel* model) {
  if (!model) return false;
  if (!model->error_text[0]) {
    model->error_revealed[0] = 0;
    model->error_reveals = 0;
    return false;
  }
  if (strcmp(model->error_text, model->error_revealed) != 0) {
    fixed_text_copy(model->error_revealed, model->error_text);
    model->error_reveals = 2;
  }
  if (model->error_reveals <= 0) return false;
  --model->error_reveals;
  return true;
}

// Takes the path without asking the host and drops any pending switch, so a later revert has
// nothing to undo.
void launcher_model_set_bios_path(LauncherModel* model, const char* path) {
  if (!model) return;
  char bios[512];
  bios_candidate(path, bios);
  fixed_text_copy(model->settings.bios_path, bios);
  clear_switch(model);
  launcher_model_refresh_bios_status(model);
  lm_persist_setup_sidecars(model);
}

void launcher_model_request_bios_path(LauncherModel* model, const char* path) {
  if (!model) return;
  char bios[512];
  bios_candidate(path, bios);
  // Choosing the current path again ends here: no host check, no commit, no message.
  if (same_ignoring_case(bios, model->settings.bios_path)) return;
  OstrelLauncherCBiosStatus status;
  // ask_host must come first, as it fills the status used below. Without a host check, or with an
  // empty path, the choice is committed directly.
  if (!ask_host(model, bios, &status) || !bios[0]) {
    fixed_text_copy(model->settings.bios_path, bios);
    lm_bios_commit_switch(model);
    return;
  }
  // The settings keep the old path; only the message and the rejected flag change.
  if (!status.usable && !status.needs_prepare) {
    fixed_text_copy(model->bios_message, pick(status.message, "That file is not a usable BIOS."));
    model->bios_choice_rejected = 1;
    return;
  }
  if (status.usable && !status.needs_prepare) {
    fixed_text_copy(model->settings.bios_path, bios);
    lm_bios_commit_switch(model);
    return;
  }
  take_needs_prepare(model, bios, status);
}

void launcher_model_bios_confirm_accept(LauncherModel* model) {
  if (!model || model->job_running) return;
  model->bios_confirm_pending = 0;
  // The old path must be saved before the next line overwrites it, or the revert in
  // lm_bios_kick_generate could not restore it.
  fixed_text_copy(model->bios_previous_path, model->settings.bios_path);
  fixed_text_copy(model->settings.bios_path, model->bios_chosen_path);
  model->bios_switch_uncommitted = 1;
  launcher_model_refresh_bios_status(model);
  lm_bios_kick_generate(model);
}

// The settings were not touched while the question was open, so there is no path to restore. The
// refresh replaces the status text set for the question.
void launcher_model_bios_confirm_cancel(LauncherModel* model) {
  if (!model) return;
  model->bios_confirm_pending = 0;
  model->bios_chosen_path[0] = 0;
  if (model->setup_regen_running) {
    model->setup_regen_running = 0;
    model->setup_open = 1;
  }
  launcher_model_refresh_bios_status(model);
}

// Prefers the host's own BIOS preparation, then a full prepare of the adopted image. With neither
// possible, the switch is undone and setup reopens at step 1.
void lm_bios_kick_generate(LauncherModel* model) {
  if (!model || model->job_running) return;
  const OstrelLauncherCHost& h = model->host;
  if (!workflow_offered(model)) {
    lm_bios_revert_uncommitted(model);
    model->setup_regen_running = 0;
    return;
  }
  model->setup_open = 0;
  model->bios_confirm_pending = 0;
  model->bios_play_prompt = 0;
  if (h.prepare_bios && model->settings.bios_path[0]) {
    launcher_model_begin_bios_prepare(model);
  } else if (model->image_adopted && (h.prepare_generate || h.prepare_image)) {
    // Persisted before the job starts, so the sidecars and the host already name the new BIOS when
    // it runs.
    lm_persist_setup_sidecars(model);
    char image[kLauncherPathSize];
    // A local copy keeps the argument intact even if the starter rewrites the model's image path.
    fixed_text_copy(image, model->image_path);
    launcher_model_start_prepare_disc(model, image);
  } else {
    lm_bios_revert_uncommitted(model);
    model->setup_open = 1;
    model->setup_step = 1;
    model->setup_regen_running = 0;
  }
}

// Makes the current settings.bios_path final; callers set it beforehand. The previous path is
// erased, so no revert is possible afterwards.
void lm_bios_commit_switch(LauncherModel* model) {
  if (!model) return;
  clear_switch(model);
  launcher_model_refresh_bios_status(model);
  lm_persist_setup_sidecars(model);
}

void lm_bios_revert_uncommitted(LauncherModel* model) {
  if (!model || !model->bios_switch_uncommitted) return;
  // The restore must precede the commit, which empties bios_previous_path. Committing also
  // rewrites the sidecars that may already name the abandoned BIOS.
  fixed_text_copy(model->settings.bios_path, model->bios_previous_path);
  lm_bios_commit_switch(model);
}

void launcher_model_bios_play_prompt(LauncherModel* model) {
  if (model) model->bios_play_prompt = 1;
}

void launcher_model_bios_play_use_openbios(LauncherModel* model) {
  if (!model) return;
  model->bios_play_prompt = 0;
  launcher_model_request_bios_path(model, "");
}

void launcher_model_bios_play_generate(LauncherModel* model) {
  if (!model || model->job_running) return;
  model->bios_play_prompt = 0;
  lm_bios_kick_generate(model);
}

void launcher_model_bios_play_cancel(LauncherModel* model) {
  if (model) model->bios_play_prompt = 0;
}

void launcher_model_setup_start_bios_regen(LauncherModel* model) {
  if (!launcher_model_can_start_bios_regen(model)) return;
  // Set before the kick, which closes setup; the flag is what lets lm_reopen_setup_wizard bring
  // the player back.
  if (model->setup_open) model->setup_regen_running = 1;
  lm_bios_kick_generate(model);
}

void launcher_model_finish_setup(LauncherModel* model) {
  if (!launcher_model_can_finish_setup(model)) return;
  lm_persist_setup_sidecars(model);
  model->setup_open = 0;
  model->status_text[0] = 0;
  model->error_text[0] = 0;
}

// Setup reopens only if the regeneration began there or the host has a setup gate; otherwise only
// the flag is cleared.
void lm_reopen_setup_wizard(LauncherModel* model) {
  if (!model) return;
  if (model->setup_regen_running || model->host.setup_gate) {
    model->setup_open = 1;
    model->setup_step = 1;
  }
  model->setup_regen_running = 0;
}

void lm_persist_setup_sidecars(LauncherModel* model) {
  if (!model) return;
  const std::string rom = model->image_path;
  const std::string disc = disc_sidecar_value(model);
  const std::string bios = uses_bios(model) ? model->settings.bios_path : "";
  // A host that keeps the paths itself gets no files, but is still told the paths at the end.
  if (!model->host.host_keeps_setup_paths) {
    write_sidecars(nullptr, rom, disc, bios);
    char folder[kLauncherPathSize];
    if (lm_exe_folder(folder, sizeof(folder))) write_sidecars(folder, rom, disc, bios);
    const char* built = model->relaunch_exe_path;
    // The length of the path up to the file name: "out/game" gives 4, so the folder is "out/". A
    // bare "game" gives 0 and is skipped.
    const size_t folder_length = size_t(lm_file_name_part(built) - built);
    if (built[0] && folder_length > 0 && folder_length < kLauncherPathSize) {
      const std::string built_folder(built, folder_length);
      write_sidecars(built_folder.c_str(), rom, disc, bios);
    }
  }
  tell_host_paths(model, bios.c_str());
}
