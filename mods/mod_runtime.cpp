/*
 * Wraps the runtime in flat functions: null arguments are sorted out, C strings become C++ ones,
 * and the work goes to guarded_entry as a lambda with the entry's name and 0 as the result on
 * failure. Queries resolve ids from package to feature to option or resource and give 0 at the
 * first one not found; texts found this way are copied into the caller's buffer. Plugins and
 * callbacks are registered into shared lists, which the frame, APU and input entries then walk.
 */
#include "mods/mod_runtime.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "mods/runtime/catalog.h"
#include "mods/runtime/commit.h"
#include "mods/runtime/hooks.h"
#include "mods/runtime/provider.h"
#include "mods/runtime/resources.h"
#include "mods/runtime/runtime_state.h"
#include "mods/runtime/state_file.h"

using Varlune::guarded_entry;

int snes_mod_runtime_initialize_c(const char* root, const char* game_id, const char* target_sha256) {
  return guarded_entry("snes_mod_runtime_initialize_c", 0, [&] {
    Varlune::Runtime& rt = Varlune::state();
    // Null texts are replaced first because a path or std::string cannot be built from a null
    // pointer; an empty game id or digest is then refused by the initializer. The error pointer
    // leads into the runtime object that the call resets, which works because the reset assigns to
    // the same object.
    return Varlune::mod_runtime_initialize(root ? root : "mods", game_id ? game_id : "",
                                           target_sha256 ? target_sha256 : "", &rt.last_error)
               ? 1
               : 0;
  });
}

const char* snes_mod_runtime_last_error_c() { return Varlune::state().last_error.c_str(); }

void snes_mod_runtime_set_rom_catalog_c(const SnesRomRevision* rows, int count) {
  // The rows are kept by pointer. A count of 0 or less clears the pointer and null rows give a
  // count of 0, so a loop up to the count reads nothing through null.
  Varlune::g_rom_catalog = count > 0 ? rows : nullptr;
  Varlune::g_rom_catalog_count = count > 0 && rows ? count : 0;
  // Goes up on each call, even for the same rows, so that results derived from earlier rows can be
  // told apart.
  ++Varlune::g_rom_catalog_generation;
}

const OstrelLauncherCModProvider* snes_mod_runtime_launcher_provider_c() {
  return Varlune::state().initialized ? &Varlune::provider : nullptr;
}

int snes_mod_runtime_feature_enabled_c(const char* package_id, const char* feature_id) {
  return guarded_entry("snes_mod_runtime_feature_enabled_c", 0, [&] {
    if (!package_id || !feature_id || !Varlune::state().initialized) return 0;
    const Varlune::Package* package = Varlune::selected_package(package_id);
    const Varlune::Feature* feature = package ? Varlune::find_feature(*package, feature_id) : nullptr;
    // The feature is non-null only when the package was found, so this one test covers both
    // dereferences.
    return feature && Varlune::feature_enabled(*package, *feature) ? 1 : 0;
  });
}

int snes_mod_runtime_feature_option_value_c(const char* package_id, const char* feature_id, const char* option_id,
                                            char* buffer, size_t size) {
  return guarded_entry("snes_mod_runtime_feature_option_value_c", 0, [&] {
    if (!package_id || !feature_id || !option_id || !buffer || size == 0 || !Varlune::state().initialized) return 0;
    const Varlune::Package* package = Varlune::selected_package(package_id);
    const Varlune::Feature* feature = package ? Varlune::find_feature(*package, feature_id) : nullptr;
    const Varlune::Option* option = feature ? Varlune::find_option(*package, feature_id, option_id) : nullptr;
    if (!option) return 0;
    const std::string value = Varlune::option_value(*package, *feature, *option);
    // A value that is too long is cut and still ends in a zero, and the result is 1 either way:
    // with size 4, "12345" arrives as "123".
    snprintf(buffer, size, "%s", value.c_str());
    return 1;
  });
}

int snes_mod_runtime_commit_c(const char* rom_path) {
  return guarded_entry("snes_mod_runtime_commit_c", 0,
                 [&] { return Varlune::mod_runtime_commit(rom_path ? rom_path : "", nullptr) ? 1 : 0; });
}

void snes_mod_runtime_activate_plugins_c() {
  guarded_entry("snes_mod_runtime_activate_plugins_c", 0, [] {
    Varlune::mod_runtime_activate_plugins();
    return 0;
  });
}

int snes_mod_runtime_save_preferences_c() {
  // The order of the test matters: before the start save_state is not called, so an empty runtime
  // does not write a state file.
  return guarded_entry("snes_mod_runtime_save_preferences_c", 0,
                 [] { return Varlune::state().initialized && Varlune::save_state() ? 1 : 0; });
}

int snes_mod_register_activation_plugin(const char* plugin_id, void (*activate)()) {
  return guarded_entry("snes_mod_register_activation_plugin", 0,
                 [&] { return Varlune::register_activation_plugin(plugin_id, activate) ? 1 : 0; });
}

int snes_mod_register_presentation_plugin(const char* plugin_id, void (*activate)()) {
  return guarded_entry("snes_mod_register_presentation_plugin", 0, [&] {
    // Registration has to succeed first; looking up a refused id with operator[] could add an
    // entry for it or mark another function's plugin.
    if (!Varlune::register_activation_plugin(plugin_id, activate)) return 0;
    Varlune::registered_plugins()[plugin_id].presentation = true;
    return 1;
  });
}

// The four callback entries share register_callback and differ in the list they pass, which
// decides when the function runs.
int snes_mod_register_reset_callback(void (*callback)()) {
  return guarded_entry("snes_mod_register_reset_callback", 0,
                 [&] { return Varlune::register_callback(Varlune::reset_callbacks(), callback) ? 1 : 0; });
}

int snes_mod_register_frame_callback(void (*callback)()) {
  return guarded_entry("snes_mod_register_frame_callback", 0,
                 [&] { return Varlune::register_callback(Varlune::frame_callbacks(), callback) ? 1 : 0; });
}

int snes_mod_register_apu_write_callback(int (*filter)(uint16_t address, uint8_t value)) {
  return guarded_entry("snes_mod_register_apu_write_callback", 0,
                 [&] { return Varlune::register_callback(Varlune::apu_write_callbacks(), filter) ? 1 : 0; });
}

int snes_mod_register_input_transform(uint16_t (*transform)(uint16_t word, const RiruDurInputContext* context)) {
  return guarded_entry("snes_mod_register_input_transform", 0,
                 [&] { return Varlune::register_callback(Varlune::input_transforms(), transform) ? 1 : 0; });
}

// A failing callback ends its pass; the frame goes on.
void snes_mod_runtime_frame_tick_c() {
  // Tested outside the guard, so a frame without callbacks costs little more than this check.
  const std::vector<Varlune::FrameCallback>& callbacks = Varlune::frame_callbacks();
  if (callbacks.empty()) return;
  guarded_entry("snes_mod_runtime_frame_tick_c", 0, [&] {
    // Walks by index because a callback that registers another one may make the vector move its
    // storage, which would break an iterator. The size is read anew on each step, so a function
    // added during the pass still runs in it.
    for (size_t i = 0; i < callbacks.size(); ++i) callbacks[i]();
    return 0;
  });
}

int snes_mod_runtime_filter_apu_write_c(uint16_t address, uint8_t value) {
  const std::vector<Varlune::ApuWriteFilter>& filters = Varlune::apu_write_callbacks();
  if (filters.empty()) return 0;
  return guarded_entry("snes_mod_runtime_filter_apu_write_c", 0, [&] {
    // The first filter that returns non-zero ends the walk, so the filters after it do not see a
    // consumed write.
    for (size_t i = 0; i < filters.size(); ++i)
      if (filters[i](address, value)) return 1;
    return 0;
  });
}

uint16_t snes_mod_runtime_transform_input_c(uint16_t word, const RiruDurInputContext* context) {
  const std::vector<Varlune::InputTransform>& transforms = Varlune::input_transforms();
  // Lives outside the lambda so that a failing transform does not lose the input: the caller gets
  // the word as far as the earlier transforms brought it, not the guard's 0.
  uint16_t reached = word;
  guarded_entry("snes_mod_runtime_transform_input_c", 0, [&] {
    // Each transform works on the output of the one before, cut to 12 bits: 0x1234 goes on as
    // 0x234. Without transforms the word is returned as it came.
    for (size_t i = 0; i < transforms.size(); ++i) reached = uint16_t(transforms[i](reached, context) & 0xFFF);
    return 0;
  });
  return reached;
}

int snes_mod_request_synthetic_sram_c(uint32_t size) { return Varlune::request_synthetic_sram(size) ? 1 : 0; }

uint32_t snes_mod_runtime_synthetic_sram_size_c() { return Varlune::synthetic_sram_size(); }

namespace {

// Copies `text` whole with its zero into `buffer`, or leaves it empty.
int copy_whole(const std::string& text, char* buffer, size_t size) {
  // Writes nothing when it fails; the buffer is empty then because the caller has already zeroed
  // its first byte. The zero needs room too, so a text of 8 bytes takes a size of 9.
  if (text.empty() || text.size() >= size) return 0;
  memcpy(buffer, text.c_str(), text.size() + 1);
  return 1;
}

}  // namespace

int snes_mod_runtime_resource_path_c(const char* package_id, const char* feature_id, const char* resource_id,
                                     char* buffer, size_t size) {
  // Done before the guard, so the buffer holds an empty text on the failing ways out, an exception
  // included.
  if (buffer && size) buffer[0] = 0;
  return guarded_entry("snes_mod_runtime_resource_path_c", 0, [&] {
    if (!package_id || !feature_id || !resource_id || !buffer || !size || !Varlune::state().initialized) return 0;
    const Varlune::Package* package = Varlune::selected_package(package_id);
    const Varlune::Feature* feature = package ? Varlune::find_feature(*package, feature_id) : nullptr;
    const Varlune::Resource* resource = feature ? Varlune::find_resource(*package, feature_id, resource_id) : nullptr;
    if (!resource) return 0;
    return copy_whole(Varlune::resource_path(*package, *feature, *resource), buffer, size);
  });
}

int snes_mod_runtime_missing_files_c(const char* package_id, char* buffer, size_t size) {
  if (buffer && size) buffer[0] = 0;
  return guarded_entry("snes_mod_runtime_missing_files_c", 0, [&] {
    const Varlune::Package* package = package_id ? Varlune::selected_package(package_id) : nullptr;
    if (!package) return 0;
    int count = 0;
    size_t used = 0;
    for (const Varlune::Feature& feature : package->features) {
      bool missing = false;
      for (const Varlune::Resource& resource : package->resources) {
        if (resource.feature != feature.id || !resource.required) continue;
        if (!Varlune::validate_resource_file(resource, Varlune::resource_path(*package, feature, resource), nullptr)) {
          // One missing file settles it: a feature is counted once, however many of its files are
          // missing.
          missing = true;
          break;
        }
      }
      if (!missing) continue;
      // Counted before the fit test, so the result is the full number even with a null or short
      // buffer.
      ++count;
      const size_t comma = used ? 1 : 0;
      // The sum covers the comma, the id and the zero. With size 6, "ab" needs 3 and fits; "cde"
      // would need 2 + 1 + 3 + 1 = 7 and is left out, while a later "de" needs 6 and still goes
      // in.
      if (buffer && used + comma + feature.id.size() + 1 <= size) {
        if (comma) buffer[used++] = ',';
        memcpy(buffer + used, feature.id.data(), feature.id.size());
        used += feature.id.size();
        buffer[used] = 0;
      }
    }
    return count;
  });
}

int snes_mod_runtime_package_root_c(const char* package_id, const char* version, char* buffer, size_t size) {
  if (buffer && size) buffer[0] = 0;
  return guarded_entry("snes_mod_runtime_package_root_c", 0, [&] {
    const Varlune::Runtime& rt = Varlune::state();
    if (!package_id || !buffer || !size || !rt.initialized) return 0;
    const Varlune::Package* package = nullptr;
    // A named version need not be the selected one. When it is not installed the result is 0, with
    // no fallback to the selected version.
    if (version && version[0]) {
      const auto versions = rt.packages.find(package_id);
      if (versions != rt.packages.end()) {
        const auto found = versions->second.find(version);
        if (found != versions->second.end()) package = &found->second;
      }
    } else {
      package = Varlune::selected_package(package_id);
    }
    if (!package) return 0;
    const std::string root = package->root.string();
    // A cut path would name another folder, so a root that does not fit is refused whole.
    if (root.size() >= size) return 0;
    memcpy(buffer, root.c_str(), root.size() + 1);
    return 1;
  });
}
