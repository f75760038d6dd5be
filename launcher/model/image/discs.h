// The discs of a multi-disc game and the disc check. The host lists at most
// eight discs, each with a suggested path; the player may set another path
// per disc, and the chosen disc's path is the game image. The disc check
// asks the host (or the console's own verifier) what the image is; its
// refusal note is revealed to the player on exactly two calls.
#pragma once
#include <cstddef>
#include <cstdint>

#include "launcher/model/launcher_model.h"

// The host's disc count, 0..8.
int32_t launcher_model_disc_count(const LauncherModel* model);
// -1 without discs, else the chosen disc within the list.
int32_t launcher_model_disc_selected(const LauncherModel* model);
// The row's number, or index + 1 when it gives none; 0 for an invalid index.
int32_t launcher_model_disc_number(const LauncherModel* model, int32_t index);
// The row's label, or "Disc %d"; the empty text for an invalid index.
const char* launcher_model_disc_label(LauncherModel* model, int32_t index);
// The path set for the disc, else its suggested path, else the empty text.
const char* launcher_model_disc_path(const LauncherModel* model, int32_t index);
// The file name of the suggested path; the empty text without one.
const char* launcher_model_disc_suggested_name(const LauncherModel* model, int32_t index);
// The disc's path names a regular file that opens for reading.
bool launcher_model_disc_ready(const LauncherModel* model, int32_t index);
int32_t launcher_model_discs_ready_count(const LauncherModel* model);

// Chooses the disc at `index` and takes its path as the game image (under the
// rules of launcher_model_set_rom); an index outside the list or the current
// one changes nothing. A chosen start entry of another disc is let go.
void launcher_model_select_disc(LauncherModel* model, int32_t index);
// Sets the path of one disc (null: back to the suggested one); a ".sbi" path
// is merged into the disc's current path by the host. A path too long for
// the model is refused with the error text. The chosen disc's new path is
// taken as the game image.
void launcher_model_set_disc_path(LauncherModel* model, int32_t index, const char* path);
// Fills the discs that do not open from the first one that does, by its
// "Disc N" / "CD N" naming: the number of discs filled.
int32_t launcher_model_autofill_sibling_discs(LauncherModel* model);

// The disc check of the adopted image, for consoles whose profile verifies
// discs; the result replaces the last one.
void run_verify(LauncherModel* model);
// The check found a serial and did not refuse the disc.
bool launcher_model_disc_serial_ok(const LauncherModel* model);
// The check refused the adopted image: it is not the disc this build needs.
bool launcher_model_disc_serial_refused(const LauncherModel* model);
// Why the disc cannot be used (a refusal sets `*refused`), cut to
// `capacity`; the empty text when there is nothing to say.
const char* launcher_model_disc_note(const LauncherModel* model, char* text, size_t capacity, int32_t* refused);
// True on the first two calls after a new refusal note comes up.
bool launcher_model_disc_note_reveal(LauncherModel* model);

// A subchannel file for a disc rather than an image: ".sbi" in any case.
bool lm_path_is_sbi(const char* path);
// Merges the subchannel file into `disc_path` through the host: false with
// the error text set when there is no disc path, no merge, the host
// refuses or hands back a subchannel file; true with the merged image path.
bool lm_merge_sbi(LauncherModel* model, const char* disc_path, const char* sbi_path, char merged[kLauncherPathSize]);

// The disc the image at `path` belongs to (same path or, failing that, the
// one disc with the same file name, both without extension and letter case);
// -1 when none.
int32_t lm_disc_for_image(const LauncherModel* model, const char* path);
