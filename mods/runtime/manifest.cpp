/*
 * Turns a manifest's text into a filled package, or refuses it with a message. The line reader
 * calls back for each header and each key: a header appends an empty row and sets the current
 * section, and a key then writes into the last row of that section. Plugin claims are the
 * exception, held aside until their section ends. Once the text is read, a final pass checks the
 * rules that span sections and fills in defaults. A refused manifest can leave the package partly
 * filled, so its contents count only after success.
 */
#include "mods/runtime/manifest.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "modcore/text/plugin_claim.h"
#include "mods/runtime/mod_paths.h"
#include "platform/file_access.h"

namespace Varlune {

namespace {

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
// pass for a control byte. Tab and newline count as control bytes too.
bool has_control_byte(const Option& option) {
  for (const Choice& choice : option.choices)
    for (char c : choice.value)
      if (uint8_t(c) < 0x20 || c == 0x7F) return true;
  return false;
}

// No header leads to the package section, so the package's own keys must stand above the first
// header of the file.
enum class Section { package, target, feature, option, choice, plugin, resource, variant, patch };

// "feature/id": valid ids hold no "/", so the text names one pair.
std::string pair_key(const std::string& feature, const std::string& id) { return feature + "/" + id; }

// Reads a manifest's text line by line into a package. Lookups by id go
// through hash tables, so a file of many sections reads in linear time.
class ManifestReader final : public toml_text::LineSink {
 public:
  ManifestReader(Package& package, std::string* error) : package_(package), error_(error) {}

  // The order counts: the last plugin claim has no header after it to end it, so it is committed
  // here, before the whole package is checked. Each step runs only if the one before succeeded.
  bool read(std::string_view text) {
    return toml_text::read_lines(text, *this, error_) && commit_plugin() && check_package();
  }

 private:
  bool fail(std::string message) {
    if (error_) *error_ = std::move(message);
    return false;
  }

  bool table(const std::string& name) override {
    // Must come before section_ changes, since section_ is the only sign that a claim is pending.
    // Two plugin sections in a row also pass through here, so the second does not overwrite the
    // first.
    if (section_ == Section::plugin && !commit_plugin()) return false;
    if (name == "target") {
      package_.targets.emplace_back();
      section_ = Section::target;
    } else if (name == "feature") {
      package_.features.emplace_back();
      section_ = Section::feature;
    } else if (name == "option") {
      package_.options.emplace_back();
      section_ = Section::option;
    } else if (name == "option.choice") {
      // A choice belongs to the option declared last above it, and back() on an empty list would
      // be undefined.
      if (package_.options.empty()) return fail("option.choice appears before option");
      package_.options.back().choices.emplace_back();
      section_ = Section::choice;
    } else if (name == "plugin") {
      // Appends no row: the claim gathers in plugin_ until commit_plugin hands it to the features.
      section_ = Section::plugin;
    } else if (name == "resource" || name == "external_rom") {
      // Both headers fill one list, so a resource and an external_rom of the same feature cannot
      // share an id.
      package_.resources.emplace_back();
      section_ = Section::resource;
    } else if (name == "variant") {
      package_.variants.emplace_back();
      section_ = Section::variant;
    } else if (name == "patch") {
      package_.patches.emplace_back();
      section_ = Section::patch;
    } else {
      return fail("unsupported manifest section [[" + name + "]]");
    }
    return true;
  }

  // A [[plugin]] section ends at the next header or at the end of the file;
  // its feature must have been declared above it.
  bool commit_plugin() {
    if (!plugin_.commit(package_.features, valid_id)) return fail("plugin has an invalid feature or id");
    return true;
  }

  // False for a key the current section does not have, or a value that is
  // not of its form or breaks a rule checked at once.
  bool field(const std::string& key, std::string_view value) override {
    switch (section_) {
      case Section::package: return set_package_field(key, value);
      case Section::target: {
        // back() is valid in these cases because table() appends a row before it selects the
        // section.
        Target& target = package_.targets.back();
        if (key == "game_id") return parse_string(value, &target.game_id);
        if (key == "rom_sha256") return parse_string(value, &target.rom_sha256);
        return false;
      }
      case Section::feature: return set_feature_field(package_.features.back(), key, value);
      case Section::option: return set_option_field(package_.options.back(), key, value);
      case Section::choice: {
        Choice& choice = package_.options.back().choices.back();
        if (key == "value") return parse_string(value, &choice.value);
        if (key == "label") return parse_string(value, &choice.label);
        return false;
      }
      case Section::plugin:
        if (key == "feature") return parse_string(value, &plugin_.feature);
        if (key == "id") return parse_string(value, &plugin_.id);
        return false;
      case Section::resource: return set_resource_field(package_.resources.back(), key, value);
      case Section::variant: return set_variant_field(package_.variants.back(), key, value);
      case Section::patch: {
        PatchRow& patch = package_.patches.back();
        if (key == "feature") return parse_string(value, &patch.feature);
        if (key == "id") return parse_string(value, &patch.id);
        if (key == "file") return parse_string(value, &patch.file);
        if (key == "target_sha256") return parse_string(value, &patch.target_sha256);
        return false;
      }
    }
    return false;
  }

  bool set_package_field(const std::string& key, std::string_view value) {
    if (key == "format_version") {
      int64_t n;
      // Other format versions are refused at once; check_package also requires the value 1, which
      // catches a manifest that omits the key.
      if (!parse_int(value, &n) || n != 1) return false;
      package_.format_version = 1;
      return true;
    }
    // The version names the folder that install writes and removal deletes.
    if (key == "version") return parse_string(value, &package_.version) && version_names_folder(package_.version);
    // Plain text keys map to their member here, and a null pointer passes the key on to the
    // special cases below. A new text field needs just one more row in this chain.
    std::string* text = key == "id"            ? &package_.id
                        : key == "name"        ? &package_.name
                        : key == "author"      ? &package_.author
                        : key == "source_name" ? &package_.source_name
                        : key == "source_url"  ? &package_.source_url
                        : key == "description" ? &package_.description
                        : key == "license"     ? &package_.license
                                               : nullptr;
    if (text) return parse_string(value, text);
    // These two keys are read but not kept: resolver must say "declarative", while
    // save_compatibility may hold whatever string parses.
    std::string ignored;
    if (key == "resolver") return parse_string(value, &ignored) && ignored == "declarative";
    if (key == "save_compatibility") return parse_string(value, &ignored);
    return false;
  }

  static bool set_feature_field(Feature& feature, const std::string& key, std::string_view value) {
    std::string* text = key == "id"            ? &feature.id
                        : key == "name"        ? &feature.name
                        : key == "author"      ? &feature.author
                        : key == "source_name" ? &feature.source_name
                        : key == "source_url"  ? &feature.source_url
                        : key == "description" ? &feature.description
                        : key == "group"       ? &feature.group
                                               : nullptr;
    if (text) return parse_string(value, text);
    if (key == "default_enabled") return parse_bool(value, &feature.default_enabled);
    if (key == "experimental") return parse_bool(value, &feature.experimental);
    if (key == "presentation_only") return parse_bool(value, &feature.presentation_only);
    std::string list;
    // Both lists arrive as a single string that is split by its own parser. The option ids are
    // compared with real options only in check_package, because those options may be declared
    // further down.
    if (key == "requires") return parse_string(value, &list) && parse_requirements(list, &feature.requires_);
    if (key == "distinct_options")
      return parse_string(value, &list) && parse_option_ids(list, &feature.distinct_options);
    return false;
  }

  static bool set_option_field(Option& option, const std::string& key, std::string_view value) {
    std::string* text = key == "feature"       ? &option.feature
                        : key == "id"          ? &option.id
                        : key == "label"       ? &option.label
                        : key == "description" ? &option.description
                        : key == "group"       ? &option.group
                                               : nullptr;
    if (text) return parse_string(value, text);
    // Bounds, type and default may come in whatever order, so the default is not held against them
    // here but in check_package, once the section is complete.
    if (key == "min") return parse_int(value, &option.min);
    if (key == "max") return parse_int(value, &option.max);
    if (key == "step") return parse_int(value, &option.step);
    if (key == "type") {
      int type;
      if (!toml_text::parse_option_type(value, &type)) return false;
      // The cast relies on parse_option_type numbering the types as OptionType does; a change to
      // one must be made in the other.
      option.type = OptionType(type);
      return true;
    }
    if (key == "default") return toml_text::parse_option_default(value, &option.default_value);
    return false;
  }

  static bool set_resource_field(Resource& resource, const std::string& key, std::string_view value) {
    std::string* text = key == "feature"             ? &resource.feature
                        : key == "id"                ? &resource.id
                        : key == "label"             ? &resource.label
                        : key == "description"       ? &resource.description
                        : key == "format"            ? &resource.format
                        : key == "identity"          ? &resource.identity
                        : key == "normalized_sha1"   ? &resource.normalized_sha1
                        : key == "normalized_sha256" ? &resource.normalized_sha256
                        : key == "sha256"            ? &resource.sha256
                        : key == "shared_key"        ? &resource.shared_key
                        : key == "file_patterns"     ? &resource.file_patterns
                        : key == "file_description"  ? &resource.file_description
                                                     : nullptr;
    if (text) return parse_string(value, text);
    if (key == "required") return parse_bool(value, &resource.required);
    if (key == "size") {
      int64_t n;
      // Zero and negative sizes are refused, so a size that was written in the manifest is always
      // positive.
      if (!parse_int(value, &n) || n <= 0) return false;
      resource.size = n;
      return true;
    }
    return false;
  }

  static bool set_variant_field(VariantRow& variant, const std::string& key, std::string_view value) {
    std::string* text = key == "feature"          ? &variant.feature
                        : key == "id"             ? &variant.id
                        : key == "display_name"   ? &variant.display_name
                        : key == "module"         ? &variant.module
                        : key == "save_namespace" ? &variant.save_namespace
                        : key == "selector_group" ? &variant.selector_group
                        : key == "source_rom"     ? &variant.source_rom
                        : key == "patch"          ? &variant.patch
                                                  : nullptr;
    if (text) return parse_string(value, text);
    if (key == "selector_order") return parse_int(value, &variant.selector_order);
    std::string list;
    if (key == "selector_wram") {
      if (!parse_string(value, &list) ||
          !parse_wram_predicate(list, &variant.selector_wram_address, &variant.selector_wram_value))
        return false;
      // Set only after both address and value have parsed, so a row with this flag has a complete
      // predicate.
      variant.has_selector_wram = true;
      return true;
    }
    if (key == "boot_pokes") return parse_string(value, &list) && parse_boot_pokes(list, &variant.boot_pokes);
    if (key == "boot_entry") {
      uint32_t entry;
      // An entry point has to fit in 24 bits: 0xFFFFFF is the highest accepted and 0x1000000 the
      // first refused.
      if (!parse_hex_u32(value, &entry) || entry >= 0x1000000) return false;
      variant.boot_entry = entry;
      return true;
    }
    return false;
  }

  // Accepts a relative name such as "hacks/a.ips". Two dots in a row are refused wherever they
  // stand, so "a..b.ips" fails as well, and a colon rules out drive letters. The emptiness test
  // comes first because file[0] is read later.
  static bool safe_patch_file(const std::string& file) {
    return !file.empty() && file.find("..") == std::string::npos && file.find(':') == std::string::npos &&
           file[0] != '/' && file[0] != '\\';
  }

  // Runs after the whole text is read, so options, resources, patches and variants may name a
  // feature declared below them. The first broken rule ends the check with its message. Defaults
  // are written into the rows along the way, which is why some loops take them by mutable
  // reference.
  bool check_package() {
    Package& p = package_;
    if (p.format_version != 1 || !valid_id(p.id) || p.version.empty() || p.name.empty() || p.targets.empty() ||
        p.features.empty())
      return fail("manifest is missing required package fields");
    for (const Target& target : p.targets)
      if (target.game_id.empty() || !valid_sha256(target.rom_sha256)) return fail("manifest has an invalid target");
    // The set holds views into the ids of p.features, so that list must not grow or have its ids
    // changed while the set is in use.
    std::unordered_set<std::string_view> features;
    for (const Feature& feature : p.features)
      if (!valid_id(feature.id) || feature.name.empty() || !features.insert(feature.id).second)
        return fail("manifest has an invalid or duplicate feature");

    // Option pairs and whether each is a choice, for distinct_options.
    std::unordered_map<std::string, bool> options;
    // Option ids need to be unique only within their feature: "a/speed" and "b/speed" can stand
    // side by side, while a second "a/speed" makes emplace report false.
    for (const Option& option : p.options) {
      if (!features.count(option.feature) || !valid_id(option.id) || option.label.empty() ||
          !options.emplace(pair_key(option.feature, option.id), option.type == OptionType::choice).second)
        return fail("manifest has an invalid option");
      std::string message;
      // The default must be a value the option itself would accept; the validator's own message
      // becomes the error.
      if (!validate_option_value(option, option.default_value, &message)) return fail(message);
      // Choice values go into the effective mod set as they are, one line per
      // feature and one blank between values: no control byte may split them.
      if (option.type == OptionType::choice && (!toml_text::choices_usable(option) || has_control_byte(option)))
        return fail("choice option has no valid choices");
    }
    for (const Feature& feature : p.features)
      for (const std::string& id : feature.distinct_options) {
        // Needs the complete option map from the loop above. An id fails when the feature has no
        // such option, and also when the option exists but is not a choice, stored as false.
        const auto found = options.find(pair_key(feature.id, id));
        if (found == options.end() || !found->second)
          return fail("distinct_options must name choice options in the same feature: " + id);
      }

    std::unordered_set<std::string> resources;
    for (Resource& resource : p.resources) {
      // Hashes and the shared key are optional: an empty one is skipped, but one that is given
      // must be well formed.
      if ((!resource.shared_key.empty() && !valid_id(resource.shared_key)) ||
          (!resource.normalized_sha256.empty() && !valid_sha256(resource.normalized_sha256)))
        return fail("manifest has an invalid shared resource key or sha256");
      if (!features.count(resource.feature) || !valid_id(resource.id) || resource.label.empty() ||
          !resources.insert(pair_key(resource.feature, resource.id)).second)
        return fail("manifest has an invalid resource");
      if (!resource.normalized_sha1.empty() && !valid_sha1(resource.normalized_sha1))
        return fail("manifest has an invalid resource sha1");
      if (!resource.sha256.empty() && !valid_sha256(resource.sha256))
        return fail("manifest has an invalid resource sha256");
      // Has to precede the general defaults. An n64 resource without patterns gets the three ROM
      // patterns here, and the next block then finds the field filled; in the other order "*"
      // would win.
      if (resource.format == "n64") {
        if (resource.file_patterns.empty()) resource.file_patterns = "*.z64,*.v64,*.n64";
        if (resource.file_description.empty()) resource.file_description = "Nintendo 64 ROM";
      }
      // Patterns and their description concern picking a file, so this block leaves directory
      // resources as they were written.
      if (!resource_is_directory(resource)) {
        if (resource.file_patterns.empty()) resource.file_patterns = "*";
        if (resource.file_description.empty()) resource.file_description = "Owner resource";
      }
    }

    std::unordered_set<std::string> patches;
    for (const PatchRow& patch : p.patches) {
      // Patch ids, like option and resource ids, are unique per feature. The collected pairs are
      // looked up again when a variant names its patch.
      if (!safe_patch_file(patch.file) || !features.count(patch.feature) || !valid_id(patch.id) ||
          !patches.insert(pair_key(patch.feature, patch.id)).second)
        return fail("manifest has an invalid patch");
      if (!patch.target_sha256.empty() && !valid_sha256(patch.target_sha256))
        return fail("manifest has an invalid patch target_sha256");
    }

    // Variant ids are unique across the whole package, not per feature, so the id alone is the
    // key. The views stay valid because the loop changes other fields of a variant but not its id.
    std::unordered_set<std::string_view> variants;
    for (VariantRow& variant : p.variants) {
      // The save namespace names the variant's save folders.
      if (!features.count(variant.feature) || !valid_id(variant.id) || variant.module.empty() ||
          (!variant.save_namespace.empty() && !valid_id(variant.save_namespace)) || !variants.insert(variant.id).second)
        return fail("manifest has an invalid or duplicate variant");
      // A variant "hard" that gives neither name is shown as "hard" and saves under "hard". The id
      // was already checked above, so the namespace taken from it is a valid id too.
      if (variant.display_name.empty()) variant.display_name = variant.id;
      if (variant.save_namespace.empty()) variant.save_namespace = variant.id;
      // The key is built with the variant's own feature, so a ROM declared by another feature of
      // the package does not count. The patch below follows the same rule.
      if (!variant.source_rom.empty() && !resources.count(pair_key(variant.feature, variant.source_rom)))
        return fail("variant '" + variant.id + "' names a source_rom that is not an external_rom of its feature");
      if (!variant.patch.empty() && !patches.count(pair_key(variant.feature, variant.patch)))
        return fail("variant '" + variant.id + "' names a patch that is not declared by its feature");
    }

    // Only a notice, printed once per accepted manifest however many patches it has; a manifest
    // refused above does not reach it.
    if (!p.patches.empty())
      fprintf(stderr,
              "varlune: package '%s': [[patch]] tables are deprecated; remake ROM-hack behaviour as stock-ROM mods. "
              "The legacy manifest is accepted for compatibility.\n",
              p.id.c_str());
    return true;
  }

  // Held by reference and filled in place, so the caller's package must outlive the reader.
  Package& package_;
  // May be null, in which case fail() still refuses the manifest but drops the message.
  std::string* error_;
  Section section_ = Section::package;
  toml_text::PluginClaim<Feature> plugin_;
};

}  // namespace

// An empty version passes here and is refused by check_package instead. "." and ".." would name
// the packages' own folder or its parent, while dots inside a version such as "1.0.2" are fine.
bool version_names_folder(std::string_view version) {
  if (version == "." || version == "..") return false;
  for (char c : version)
    if (c == '/' || c == '\\' || c == ':' || uint8_t(c) < 0x20 || c == 0x7F) return false;
  return true;
}

bool read_manifest(const std::filesystem::path& path, Package& package, std::string* error) {
  size_t size = 0;
  // The buffer is released with free, not delete, on every return path.
  const std::unique_ptr<char, decltype(&free)> bytes(
      platform_file_read_regular(ModPaths::for_io(path).c_str(), kManifestMaxBytes, &size), &free);
  // Each null result gives this one message, whatever the cause.
  if (!bytes) {
    if (error) *error = "cannot open manifest: " + path.string();
    return false;
  }
  // The reader works on a view of the buffer, so parsing has to finish before bytes goes out of
  // scope, as it does within this statement.
  return ManifestReader(package, error).read(std::string_view(bytes.get(), size));
}

}  // namespace Varlune
