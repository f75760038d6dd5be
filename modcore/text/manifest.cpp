/*
 * Turns a manifest's text into a filled Package, or reports the first problem met. read_manifest
 * loads the bytes and gives them to a reader that toml_text::read_lines calls back, with table()
 * for a header and field() for a key. table() appends an empty entry and notes its kind in table_;
 * field() then writes to the last entry of that list, so the order of headers decides where a
 * value lands. Plugin claims are gathered aside and handed over when their table ends. Rules that
 * need the whole file, such as duplicate ids, wait for final_checks().
 */
#include "modcore/text/manifest.h"

#include <cstdlib>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/text_helpers.h"
#include "modcore/text/ids.h"
#include "modcore/text/plugin_claim.h"

namespace OstrelMod {

namespace {

enum class Table { package, target, feature, option, choice, plugin, resource };

// Reads a manifest's text line by line into a package. Lookups by id go
// through hash tables so that a file of many tables reads in linear time.
class ManifestReader final : public toml_text::LineSink {
 public:
  ManifestReader(Package& package, std::string* error) : package_(package), error_(error) {}

  // The short circuit fixes the order: a [[plugin]] table at the end of the file has no later
  // header to close it, so it is completed here, and the final checks run only after every line
  // was accepted.
  bool read(std::string_view text) {
    return toml_text::read_lines(text, *this, error_) && complete_claim() && final_checks();
  }

 private:
  bool fail(std::string message) {
    if (error_) *error_ = std::move(message);
    return false;
  }

  bool table(const std::string& name) override {
    // Closes a pending [[plugin]] table before table_ moves on, so its claim is settled against
    // the features read up to this point and cannot mix with the fields of a later plugin.
    if (!complete_claim()) return false;
    if (name == "target") {
      package_.targets.emplace_back();
      table_ = Table::target;
    } else if (name == "feature") {
      package_.features.emplace_back();
      table_ = Table::feature;
    } else if (name == "option") {
      package_.options.emplace_back();
      table_ = Table::option;
    } else if (name == "option.choice") {
      // A choice joins the latest option even when other tables stand between them: option,
      // feature, option.choice still extends that option.
      if (package_.options.empty()) return fail("option.choice appears before option");
      package_.options.back().choices.emplace_back();
      table_ = Table::choice;
    } else if (name == "plugin") {
      // Nothing is appended here; plugin_ collects the fields until complete_claim() hands them
      // on.
      table_ = Table::plugin;
    } else if (name == "resource" || name == "external_rom") {
      // Both spellings give the same kind of entry, and nothing records which one was used.
      package_.resources.emplace_back();
      table_ = Table::resource;
    } else {
      return fail("unsupported manifest section [[" + name + "]]");
    }
    return true;
  }

  // A [[plugin]] table ends at the next header or at the end of the file; its
  // feature must already have been read.
  bool complete_claim() {
    // This runs at every header and once at the end, so also when no plugin table was open. The
    // commit has to succeed then, or the first header of a manifest would already fail.
    if (!plugin_.commit(package_.features, valid_id)) return fail("plugin has an invalid feature or id");
    return true;
  }

  // False for a key the current table does not have or a value that is not
  // of its form or breaks its rule.
  bool field(const std::string& key, std::string_view value) override {
    switch (table_) {
      case Table::package: return set_package_field(key, value);
      // back() has an entry in these cases because table() appends one, or for a choice has
      // checked for an option, before it sets table_.
      case Table::target: {
        Target& target = package_.targets.back();
        if (key == "game_id") return parse_string(value, &target.game_id);
        if (key == "rom_sha256") return parse_string(value, &target.rom_sha256);
        return false;
      }
      case Table::feature: return set_feature_field(package_.features.back(), key, value);
      case Table::option: return set_option_field(package_.options.back(), key, value);
      case Table::choice: {
        Choice& choice = package_.options.back().choices.back();
        if (key == "value") return parse_string(value, &choice.value);
        if (key == "label") return parse_string(value, &choice.label);
        return false;
      }
      case Table::plugin:
        if (key == "feature") return parse_string(value, &plugin_.feature);
        if (key == "id") return parse_string(value, &plugin_.id);
        return false;
      case Table::resource: return set_resource_field(package_.resources.back(), key, value);
    }
    return false;
  }

  bool set_package_field(const std::string& key, std::string_view value) {
    if (key == "format_version") {
      int64_t n;
      // Only 1 is accepted. The field starts at 0, so final_checks() also notices a manifest that
      // leaves the key out.
      if (!parse_int(value, &n) || n != 1) return false;
      package_.format_version = 1;
      return true;
    }
    // Null means the key is not one of the plain text fields; the two keys tested after it are
    // checked but their values are not kept.
    std::string* member = key == "id"            ? &package_.id
                          : key == "version"     ? &package_.version
                          : key == "name"        ? &package_.name
                          : key == "author"      ? &package_.author
                          : key == "description" ? &package_.description
                          : key == "license"     ? &package_.license
                                                 : nullptr;
    if (member) return parse_string(value, member);
    std::string text;
    if (key == "resolver") return parse_string(value, &text) && text == "declarative";
    if (key == "save_compatibility") return parse_string(value, &text);
    return false;
  }

  static bool set_feature_field(Feature& feature, const std::string& key, std::string_view value) {
    if (key == "id") return parse_string(value, &feature.id);
    if (key == "name") return parse_string(value, &feature.name);
    if (key == "description") return parse_string(value, &feature.description);
    if (key == "group") return parse_string(value, &feature.group);
    if (key == "default_enabled") return parse_bool(value, &feature.default_enabled);
    std::string text;
    // The value is first read as a string into a local, and only its content goes to the
    // requirement parser, which fills the list.
    if (key == "requires") return parse_string(value, &text) && parse_requirements(text, &feature.requires_);
    if (key == "channel") {
      if (!parse_string(value, &text) || (text != "stable" && text != "experimental" && text != "developer"))
        return false;
      feature.channel = std::move(text);
      return true;
    }
    return false;
  }

  // Stores each value as it comes, without comparing min, max, step and default, because the keys
  // may stand in any order. The default is judged in final_checks(), when the whole option is
  // known.
  static bool set_option_field(Option& option, const std::string& key, std::string_view value) {
    if (key == "feature") return parse_string(value, &option.feature);
    if (key == "id") return parse_string(value, &option.id);
    if (key == "label") return parse_string(value, &option.label);
    if (key == "description") return parse_string(value, &option.description);
    if (key == "group") return parse_string(value, &option.group);
    if (key == "min") return parse_int(value, &option.min);
    if (key == "max") return parse_int(value, &option.max);
    if (key == "step") return parse_int(value, &option.step);
    if (key == "type") {
      int type;
      if (!toml_text::parse_option_type(value, &type)) return false;
      option.type = OptionType(type);
      return true;
    }
    if (key == "default") return toml_text::parse_option_default(value, &option.default_value);
    return false;
  }

  static bool set_resource_field(Resource& resource, const std::string& key, std::string_view value) {
    if (key == "feature") return parse_string(value, &resource.feature);
    if (key == "id") return parse_string(value, &resource.id);
    if (key == "label") return parse_string(value, &resource.label);
    if (key == "description") return parse_string(value, &resource.description);
    if (key == "format") return parse_string(value, &resource.format);
    if (key == "sha256") return parse_string(value, &resource.sha256);
    if (key == "file_patterns") return parse_string(value, &resource.file_patterns);
    if (key == "file_description") return parse_string(value, &resource.file_description);
    if (key == "required") return parse_bool(value, &resource.required);
    if (key == "size") {
      int64_t n;
      // Zero means "any size" in the model, so a written size must be at least 1; leaving the key
      // out is the way to accept any size.
      if (!parse_int(value, &n) || n <= 0) return false;
      resource.size = n;
      return true;
    }
    return false;
  }

  bool final_checks() {
    Package& p = package_;
    if (p.format_version != 1 || !valid_id(p.id) || !valid_id(p.version) || p.name.empty() || p.targets.empty() ||
        p.features.empty())
      return fail("manifest is missing required package fields");
    for (const Target& target : p.targets)
      if (target.game_id.empty() || !valid_sha256(target.rom_sha256)) return fail("manifest has an invalid target");
    // The views point into the id strings of package_.features, so that list must not grow or
    // change its ids while this set is in use.
    std::unordered_set<std::string_view> features;
    for (const Feature& feature : p.features)
      if (!valid_id(feature.id) || feature.name.empty() || !features.insert(feature.id).second)
        return fail("manifest has an invalid or duplicate feature");
    // Valid ids hold no "/", so "feature/id" names a pair once.
    std::unordered_set<std::string> pairs;
    // Since this runs after the whole file is read, an option may stand before the feature it
    // names, which a plugin may not. Ids need to be unique only within a feature: "a/x" and "b/x"
    // both pass, a second "a/x" fails.
    for (const Option& option : p.options) {
      if (!features.count(option.feature) || !valid_id(option.id) || option.label.empty() ||
          !pairs.insert(option.feature + "/" + option.id).second)
        return fail("manifest has an invalid option");
      std::string message;
      if (!validate_option_value(option, option.default_value, &message)) return fail(message);
      if (option.type == OptionType::choice && !toml_text::choices_usable(option))
        return fail("choice option has no valid choices");
    }
    // Clearing the set gives resources their own ids, so an option and a resource of one feature
    // may share one.
    pairs.clear();
    for (Resource& resource : p.resources) {
      if (!features.count(resource.feature) || !valid_id(resource.id) || resource.label.empty() ||
          !pairs.insert(resource.feature + "/" + resource.id).second)
        return fail("manifest has an invalid resource");
      if (!resource.sha256.empty() && !valid_sha256(resource.sha256)) return fail("manifest has an invalid resource sha256");
      const std::string& format = resource.format;
      if (!format.empty() && format != "file" && format != "directory" && format != "folder")
        return fail("resource format must be file or directory");
      // An empty format counts as a file here, so such a resource may carry a digest and gets the
      // default pattern and description. This filling in is why the loop takes resources by
      // non-const reference.
      if (resource_is_directory(resource)) {
        if (!resource.sha256.empty()) return fail("directory resources cannot declare a file hash");
      } else {
        if (resource.file_patterns.empty()) resource.file_patterns = "*";
        if (resource.file_description.empty()) resource.file_description = "Owner resource";
      }
    }
    return true;
  }

  Package& package_;
  std::string* error_;
  Table table_ = Table::package;
  toml_text::PluginClaim<Feature> plugin_;
};

}  // namespace

bool read_manifest(const std::filesystem::path& path, Package& package, std::string* error) {
  size_t size = 0;
  // The buffer is released with free on every way out. The reader only borrows it through a
  // string_view, so whatever stays in the package has to be a copy.
  const std::unique_ptr<char, decltype(&free)> bytes(ReadWholeFile(path.c_str(), &size), &free);
  if (!bytes || size > kManifestMaxBytes) {
    if (error) *error = "cannot open manifest: " + path.string();
    return false;
  }
  return ManifestReader(package, error).read(std::string_view(bytes.get(), size));
}

bool resource_is_directory(const Resource& resource) {
  return resource.format == "directory" || resource.format == "folder";
}

}  // namespace OstrelMod
