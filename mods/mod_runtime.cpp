#include "mods/mod_runtime.h"

#include <cstdio>
#include <exception>
#include <string>

#include "mods/runtime/catalog.h"
#include "mods/runtime/runtime_state.h"

namespace {

// Runs `body` inside the runtime's exception boundary; `failure` is what the
// entry returns when it throws.
template <class Result, class Body>
Result guarded(const char* entry, Result failure, Body body) {
  try {
    return body();
  } catch (const std::exception& e) {
    Varlune::mod_boundary_exception(entry, e.what());
  } catch (...) {
    Varlune::mod_boundary_exception(entry, "unknown exception");
  }
  return failure;
}

}  // namespace

int snes_mod_runtime_initialize_c(const char* root, const char* game_id, const char* target_sha256) {
  return guarded("snes_mod_runtime_initialize_c", 0, [&] {
    Varlune::Runtime& rt = Varlune::state();
    return Varlune::mod_runtime_initialize(root ? root : "mods", game_id ? game_id : "",
                                           target_sha256 ? target_sha256 : "", &rt.last_error)
               ? 1
               : 0;
  });
}

const char* snes_mod_runtime_last_error_c() { return Varlune::state().last_error.c_str(); }

void snes_mod_runtime_set_rom_catalog_c(const SnesRomRevision* rows, int count) {
  Varlune::g_rom_catalog = count > 0 ? rows : nullptr;
  Varlune::g_rom_catalog_count = count > 0 && rows ? count : 0;
  ++Varlune::g_rom_catalog_generation;
}

int snes_mod_runtime_feature_enabled_c(const char* package_id, const char* feature_id) {
  return guarded("snes_mod_runtime_feature_enabled_c", 0, [&] {
    if (!package_id || !feature_id || !Varlune::state().initialized) return 0;
    const Varlune::Package* package = Varlune::selected_package(package_id);
    const Varlune::Feature* feature = package ? Varlune::find_feature(*package, feature_id) : nullptr;
    return feature && Varlune::feature_enabled(*package, *feature) ? 1 : 0;
  });
}

int snes_mod_runtime_feature_option_value_c(const char* package_id, const char* feature_id, const char* option_id,
                                            char* buffer, size_t size) {
  return guarded("snes_mod_runtime_feature_option_value_c", 0, [&] {
    if (!package_id || !feature_id || !option_id || !buffer || size == 0 || !Varlune::state().initialized) return 0;
    const Varlune::Package* package = Varlune::selected_package(package_id);
    const Varlune::Feature* feature = package ? Varlune::find_feature(*package, feature_id) : nullptr;
    const Varlune::Option* option = feature ? Varlune::find_option(*package, feature_id, option_id) : nullptr;
    if (!option) return 0;
    const std::string value = Varlune::option_value(*package, *feature, *option);
    snprintf(buffer, size, "%s", value.c_str());
    return 1;
  });
}

void snes_mod_runtime_frame_tick_c() {}
int snes_mod_runtime_filter_apu_write_c(uint16_t address, uint8_t value) { return 0; }
uint32_t snes_mod_runtime_synthetic_sram_size_c() { return 0; }
uint16_t snes_mod_runtime_transform_input_c(uint16_t word, const RiruDurInputContext* context) { return word; }
