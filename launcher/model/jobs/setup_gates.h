// The first-run setup: choosing and switching a console BIOS (confirmation,
// revert, the prompt before Play), the gates the setup wizard asks before it
// offers to generate, to regenerate the BIOS backend or to finish, the error
// reveal, and the sidecar files (rom.cfg, disc.cfg, bios.cfg) through which a
// rebuilt program finds the player's image, discs and BIOS again. A console
// without a BIOS answers every BIOS gate with false. Sidecar writes that fail
// are ignored.
#pragma once
#include "launcher/model/launcher_model.h"

bool launcher_model_bios_applies(const LauncherModel* model);
bool launcher_model_bundled_bios_offered(const LauncherModel* model);
// The console uses a BIOS, this game does not waive it and it is not ready.
bool launcher_model_bios_missing(const LauncherModel* model);
bool launcher_model_setup_bios_blocks_generate(const LauncherModel* model);
bool launcher_model_bios_blocks_play(const LauncherModel* model);
bool launcher_model_setup_media_confirm_only(const LauncherModel* model);
bool launcher_model_setup_needs_bios_regen(const LauncherModel* model);
bool launcher_model_bios_prepare_available(const LauncherModel* model);
const char* launcher_model_bios_prepare_title(const LauncherModel* model);
const char* launcher_model_bios_prepare_note(const LauncherModel* model);
const char* launcher_model_bios_prepare_button(const LauncherModel* model);
// Why a BIOS regeneration cannot start, or null.
const char* launcher_model_setup_bios_regen_blocker(const LauncherModel* model);
bool launcher_model_can_start_bios_regen(const LauncherModel* model);
bool launcher_model_can_finish_setup(const LauncherModel* model);
// True on the two calls after the error text changed.
bool launcher_model_setup_error_reveal(LauncherModel* model);

void launcher_model_set_bios_path(LauncherModel* model, const char* path);
void launcher_model_request_bios_path(LauncherModel* model, const char* path);
void launcher_model_bios_confirm_accept(LauncherModel* model);
void launcher_model_bios_confirm_cancel(LauncherModel* model);
void lm_bios_kick_generate(LauncherModel* model);
// Clears the switch state, refreshes the BIOS status and writes the sidecars.
void lm_bios_commit_switch(LauncherModel* model);
void lm_bios_revert_uncommitted(LauncherModel* model);
void launcher_model_bios_play_prompt(LauncherModel* model);
void launcher_model_bios_play_use_openbios(LauncherModel* model);
void launcher_model_bios_play_generate(LauncherModel* model);
void launcher_model_bios_play_cancel(LauncherModel* model);
void launcher_model_setup_start_bios_regen(LauncherModel* model);
void launcher_model_finish_setup(LauncherModel* model);
// Opens the wizard at step 1 after a job when a regeneration ran or the host
// gates setup; the regeneration flag is cleared either way.
void lm_reopen_setup_wizard(LauncherModel* model);
// Writes the three sidecars (unless the host keeps them) and tells the host.
void lm_persist_setup_sidecars(LauncherModel* model);
