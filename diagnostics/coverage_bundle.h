// Coverage proof bundle: one fresh folder per run,
// <root>/<save prefix>_<YYYYmmdd_HHMMSS>_p<pid>_<NN> (root: VARLUNE_COVERAGE_BUNDLE_DIR,
// else "coverage_bundles"), that collects the coverage capture's manifest and
// journal (its variables point there while the bundle is open), copies of the
// battery save and the save-state slots, and coverage_proof_summary.json.
#pragma once
#include <cstdint>

// False when a bundle is open, a text is null, empty or holds anything but
// letters, digits, '_' and '-', or the folder cannot be made; then nothing
// changed. Prints "[coverage] normal-play bundle: <folder>".
bool SnesCoverageBundleStart(const char* game_name, const char* save_prefix);
// Completes and closes the open bundle; does nothing without one.
void SnesCoverageBundleFinish(uint32_t frames);
