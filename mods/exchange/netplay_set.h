// What peers compare before playing together: the effective mod set (every
// enabled feature that can change the simulation, with its option values),
// which presentation-only features are exempt, the check and adoption of a
// host's set, a temporary selection that keeps the player's own, and the
// fixed rows a netplay screen lists.
#pragma once
#include <cstdint>
#include <string>

#include "mods/runtime/package.h"

namespace Varlune {

// Whether a feature's presentation-only claim holds: every plugin it claims is
// a registered presentation plugin and the package ships nothing but
// manifest files. A refusal prints its reason each time.
bool claim_admissible(const Package& package, const Feature& feature);
// Whether the package version is on the cosmetic allow-list (with a matching
// digest when the entry names one).
bool cosmetic_allowed(const Package& package);
// The effective-set text ("(none)\n" when nothing is in it).
std::string effective_set_text();

}  // namespace Varlune

// One row of a netplay screen's mod list; texts NUL-terminated, the rest of
// each field zero.
struct RiruDurSetRow {
  char package_id[96];
  char version[32];
  char name[64];
  char features[192];
};
static_assert(sizeof(RiruDurSetRow) == 384, "row layout is shared with the netplay side");

// Texts go out cut to capacity - 1 bytes and terminated (nothing into a null
// buffer or capacity 0); text results are the whole text's length.
void snes_mod_runtime_set_cosmetic_allow_c(const char* allow_list);
int32_t snes_mod_runtime_get_cosmetic_allow_c(char* buffer, uint32_t capacity);
int32_t snes_mod_runtime_package_digest_c(const char* package_id, const char* version, char* buffer, uint32_t capacity);
int32_t snes_mod_runtime_exempted_packages_c(char* buffer, uint32_t capacity);
int32_t snes_mod_runtime_unapproved_cosmetics_c(char* buffer, uint32_t capacity);

int32_t snes_mod_runtime_effective_set_c(char* buffer, uint32_t capacity);
int32_t snes_mod_runtime_network_local_option_c(const char* package_id, const char* feature_id, const char* option_id);
// 0 equal, 1 a package missing, 2 another version installed, 3 the sets
// differ, 4 the local set too large to compare; the message says which.
int32_t snes_mod_runtime_check_set_c(const char* host_set, char* message, uint32_t capacity);
// The check, then the host's features and values in place of this
// installation's; 0 once adopted and saved.
int32_t snes_mod_runtime_adopt_set_c(const char* host_set, char* message, uint32_t capacity);
int32_t snes_mod_runtime_begin_temporary_c();
void snes_mod_runtime_end_temporary_c();

int32_t snes_mod_runtime_plan_rows_c(RiruDurSetRow* rows, int32_t capacity);
int32_t snes_mod_runtime_installed_rows_c(RiruDurSetRow* rows, int32_t capacity);
// -1 for a package not installed; else 1 when `version` is null, empty or
// installed, 0 when not. The name of its first installed version (or the id)
// goes to `name`.
int32_t snes_mod_runtime_have_package_c(const char* package_id, const char* version, char* name, uint32_t capacity);
