// How every launcher page changes a mod: a feature switch with the prompt
// for its required files, one option row (boolean, choice, integer, text with
// a path picker, input binding), picking or importing a resource file, and
// the common error note. Each change goes to the provider at once. Also the
// provider's slots past 29 and its feature rows' tail, read in one place.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

#include "launcher/ui/pickers/file_browser.h"
#include "mods/mod_provider.h"

struct LauncherModel;

// Slot 30 (its first 32-bit half): conceal features marked hidden.
int launcher_mod_conceals_hidden(const OstrelLauncherCModProvider* provider);
using ModFeatureSetQuickFn = int (*)(void* user, const char* package_id, int feature_row, int on);
ModFeatureSetQuickFn launcher_mod_feature_set_quick(const OstrelLauncherCModProvider* provider);  // slot 33
bool launcher_mod_can_import(const OstrelLauncherCModProvider* provider);                         // slot 35

// The feature row's tail as the launcher reads it.
inline int32_t mod_feature_camera(const OstrelLauncherCModFeature& f) { return f.reserved; }
inline int32_t mod_feature_hidden(const OstrelLauncherCModFeature& f) { return f.coverage_not_exposed; }
inline int32_t mod_feature_tier(const OstrelLauncherCModFeature& f) { return f.experimental; }
inline int32_t mod_feature_quick(const OstrelLauncherCModFeature& f) { return f.quick_access; }

// Ends every text of a row a provider filled at its array's last byte.
void mod_row_terminate(OstrelLauncherCModPackage& row);
void mod_row_terminate(OstrelLauncherCModVersion& row);
void mod_row_terminate(OstrelLauncherCModFeature& row);
void mod_row_terminate(OstrelLauncherCModOption& row);
void mod_row_terminate(OstrelLauncherCModChoice& row);
void mod_row_terminate(OstrelLauncherCModResource& row);
void mod_row_terminate(OstrelLauncherCModDiagnostic& row);

// The model's mod message from the provider's last error, or "The mod
// operation failed."; cut at a character boundary.
void mod_note_error(LauncherModel* model);
// Re-checks the BIOS after a mod change when the console needs one.
void mod_bios_rule(LauncherModel* model);

void change_mod_feature(LauncherModel* model, const OstrelLauncherCModFeature& feature, bool on);
void draw_mod_feature_option(LauncherModel* model, const OstrelLauncherCModFeature& feature,
                             const OstrelLauncherCModOption& option);
void mod_option_control(const char* label);
bool draw_mod_integer_option(const OstrelLauncherCModOption& option, char (&value)[128], bool audio_slider);
bool draw_mod_text_option(LauncherModel* model, const char* package_id, const char* feature_id,
                          const OstrelLauncherCModOption& option, char (&value)[128]);
bool draw_mod_binding_option(const OstrelLauncherCModOption& option, char (&value)[128]);

// An integer option's text as shown: min for a text that is no whole
// base-10 number, else clamped to max, then to min.
int64_t mod_integer_value(const char* text, int64_t minimum, int64_t maximum);
// A committed value: clamped and snapped down to the step grid from min
// (a step below 1 counts as 1).
int64_t mod_integer_commit(int64_t value, int64_t minimum, int64_t maximum, int64_t step);

// Binding values: up to three entries joined with ",".
void mod_binding_split(const char* value, char (&slots)[3][128]);
// Joins with trailing "none" (or empty) slots dropped, the first kept.
void mod_binding_join(const char (&slots)[3][128], char (&value)[128]);
// A slot's button caption: "Add...", a wheel, mouse or key name, or the text.
void mod_binding_caption(const char* slot, char* out, size_t size);

// The capture of a binding option (the backend loop's raw capture fills it).
bool mod_binding_capture_active();
void mod_binding_capture_cancel();

bool mod_resource_is_directory(const OstrelLauncherCModResource& resource);
// The pattern list split at ",", empty pieces dropped, no trimming.
std::vector<std::string> mod_resource_patterns(const char* patterns);
using ModPickCompletion = std::function<void(const char* path, bool ok)>;
void pick_mod_feature_resource(LauncherModel* model, const char* package_id, const char* feature_id,
                               const OstrelLauncherCModResource& resource, ModPickCompletion done);
void prompt_missing_mod_resources(LauncherModel* model, const char* package_id, const char* feature_id, int first);

// Where the mods pages send their pick requests (ui_pick unless a test
// replaces it; null restores it).
using ModPickHook = void (*)(LauncherModel* model, PickRequest request);
void mod_pages_set_pick_hook(ModPickHook hook);
void mod_pages_pick(LauncherModel* model, PickRequest request);
