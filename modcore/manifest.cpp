/*
 * Reads a mod package's manifest, written in a small TOML-like form, into a Package and checks it.
 * A line is either a [[table]] header, which selects the current table, or a key = value pair,
 * which set_field stores in the latest entry of that table. Plugin tables are held back as a
 * pending claim until the next header or the end of the text, and final_checks then tests what can
 * only be judged with the whole package read. The first failure ends the read and can leave the
 * package partly filled.
 */
#include "modcore/manifest.h"

#include <cstdlib>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "host/config/text_helpers.h"
#include "modcore/ids.h"

namespace OstrelMod {

namespace {

// Which kind of entry a key = value line goes to. No header leads back to package, so package keys
// have to come before the first one.
enum class Table { package, target, feature, option, choice, plugin, resource };

// Reads a manifest's text line by line into a package. Lookups by id go
// through hash tables so that a file of many tables reads in linear time.
class ManifestReader {
 public:
  ManifestReader(Package& package, std::string* error) : package_(package), error_(error) {}

  bool read(std::string_view text) {
    size_t line_number = 0;
    size_t start = 0;
    // With <= a text that ends in a newline yields one more, empty line, which read_line accepts;
    // the step past the end then stops the loop. For one character and a newline, start goes 0, 2,
    // 3.
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      ++line_number;
      if (!read_line(text.substr(start, end - start), line_number)) return false;
      start = end + 1;
    }
    // The last plugin table has no header after it to close it, so its claim is completed here,
    // before the final checks.
    return complete_claim() && final_checks();
  }

 private:
  bool fail(std::string message) {
    if (error_) *error_ = std::move(message);
    return false;
  }

  bool read_line(std::string_view raw, size_t line_number) {
    const std::string_view line = toml_text::trimmed(toml_text::without_comment(raw));
    if (line.empty()) return true;
    // The length test keeps size() - 4 from wrapping. A header in single brackets, such as
    // [feature], doesn't match, holds no = and so is refused as an invalid line.
    if (line.size() >= 4 && line.substr(0, 2) == "[[" && line.substr(line.size() - 2) == "]]")
      return start_table(trim(line.substr(2, line.size() - 4)));
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return fail("invalid manifest line " + std::to_string(line_number));
    const std::string key = trim(line.substr(0, eq));
    if (!set_field(key, line.substr(eq + 1)))
      return fail("invalid or unsupported manifest field '" + key + "' on line " + std::to_string(line_number));
    return true;
  }

  bool start_table(const std::string& name) {
    // Closes a plugin table before a new feature can be appended, which complete_claim relies on
    // when it indexes the features.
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
      // A choice joins the latest option, even when other tables came between. Keys after this
      // header go to the choice, so the option's own keys must precede its choices.
      if (package_.options.empty()) return fail("option.choice appears before option");
      package_.options.back().choices.emplace_back();
      table_ = Table::choice;
    } else if (name == "plugin") {
      // Adds no entry: its two keys are collected in pending_feature_ and pending_plugin_, since a
      // plugin ends up as an id in its feature's list.
      table_ = Table::plugin;
    } else if (name == "resource" || name == "external_rom") {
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
    if (pending_feature_.empty() && pending_plugin_.empty()) return true;
    // Every feature table is closed while a claim is pending.
    for (; indexed_features_ < package_.features.size(); ++indexed_features_)
      feature_index_.emplace(package_.features[indexed_features_].id, indexed_features_);
    // Indexing resumed where the last claim stopped, so each feature is entered once: after a
    // claim with 2 features, the next pass starts at 2. emplace keeps the first of two equal ids;
    // final_checks refuses the duplicate later.
    const auto found = feature_index_.find(pending_feature_);
    if (found == feature_index_.end() || !valid_id(pending_plugin_))
      return fail("plugin has an invalid feature or id");
    package_.features[found->second].plugins.push_back(pending_plugin_);
    // Without this the next header would add the same plugin a second time.
    pending_feature_.clear();
    pending_plugin_.clear();
    return true;
  }

  // False for a key the current table does not have or a value that is not
  // of its form or breaks its rule.
  bool set_field(const std::string& key, std::string_view value) {
    // back() needs a non-empty list, which start_table ensures by appending the entry before it
    // sets table_.
    switch (table_) {
      case Table::package: return set_package_field(key, value);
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
        if (key == "feature") return parse_string(value, &pending_feature_);
        if (key == "id") return parse_string(value, &pending_plugin_);
        return false;
      case Table::resource: return set_resource_field(package_.resources.back(), key, value);
    }
    return false;
  }

  bool set_package_field(const std::string& key, std::string_view value) {
    if (key == "format_version") {
      int64_t n;
      if (!parse_int(value, &n) || n != 1) return false;
      package_.format_version = 1;
      return true;
    }
    std::string* member = key == "id"            ? &package_.id
                          : key == "version"     ? &package_.version
                          : key == "name"        ? &package_.name
                          : key == "author"      ? &package_.author
                          : key == "description" ? &package_.description
                          : key == "license"     ? &package_.license
                                                 : nullptr;
    if (member) return parse_string(value, member);
    std::string text;
    // Neither of these two keys is stored: the resolver must be "declarative", and
    // save_compatibility only has to be a well-formed string.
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
    if (key == "requires") return parse_string(value, &text) && parse_requirements(text, &feature.requires_);
    if (key == "channel") {
      if (!parse_string(value, &text) || (text != "stable" && text != "experimental" && text != "developer"))
        return false;
      feature.channel = std::move(text);
      return true;
    }
    return false;
  }

  static bool set_option_field(Option& option, const std::string& key, std::string_view value) {
    if (key == "feature") return parse_string(value, &option.feature);
    if (key == "id") return parse_string(value, &option.id);
    if (key == "label") return parse_string(value, &option.label);
    if (key == "description") return parse_string(value, &option.description);
    if (key == "group") return parse_string(value, &option.group);
    if (key == "min") return parse_int(value, &option.min);
    if (key == "max") return parse_int(value, &option.max);
    if (key == "step") return parse_int(value, &option.step);
    std::string text;
    if (key == "type") {
      if (!parse_string(value, &text)) return false;
      if (text == "boolean") {
        option.type = OptionType::boolean;
      } else if (text == "choice") {
        option.type = OptionType::choice;
      } else if (text == "integer") {
        option.type = OptionType::integer;
      } else {
        return false;
      }
      return true;
    }
    // A default may be a string, boolean or integer and is kept as text: true becomes "true" and 5
    // becomes "5". Whether it suits the option is tested in final_checks, so default may stand
    // before type, min or max.
    if (key == "default") {
      bool flag;
      int64_t n;
      if (parse_string(value, &text)) {
        option.default_value = std::move(text);
      } else if (parse_bool(value, &flag)) {
        option.default_value = flag ? "true" : "false";
      } else if (parse_int(value, &n)) {
        option.default_value = std::to_string(n);
      } else {
        return false;
      }
      return true;
    }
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
    // The views point into the features' own id strings, so the feature list must not change while
    // this set is in use.
    std::unordered_set<std::string_view> features;
    for (const Feature& feature : p.features)
      if (!valid_id(feature.id) || feature.name.empty() || !features.insert(feature.id).second)
        return fail("manifest has an invalid or duplicate feature");
    // Valid ids hold no "/", so "feature/id" names a pair once.
    std::unordered_set<std::string> pairs;
    // Two features may each have an option of the same id, as a/speed and b/speed differ; the same
    // pair twice is refused because insert reports it as present.
    for (const Option& option : p.options) {
      if (!features.count(option.feature) || !valid_id(option.id) || option.label.empty() ||
          !pairs.insert(option.feature + "/" + option.id).second)
        return fail("manifest has an invalid option");
      std::string message;
      if (!validate_option_value(option, option.default_value, &message)) return fail(message);
      if (option.type == OptionType::choice) {
        bool usable = !option.choices.empty();
        for (const Choice& choice : option.choices) usable = usable && !choice.value.empty() && !choice.label.empty();
        if (!usable) return fail("choice option has no valid choices");
      }
    }
    // Resources are paired afresh, so one may share its id with an option of the same feature.
    pairs.clear();
    // Not const, because file resources get their default pattern and description here.
    for (Resource& resource : p.resources) {
      if (!features.count(resource.feature) || !valid_id(resource.id) || resource.label.empty() ||
          !pairs.insert(resource.feature + "/" + resource.id).second)
        return fail("manifest has an invalid resource");
      if (!resource.sha256.empty() && !valid_sha256(resource.sha256)) return fail("manifest has an invalid resource sha256");
      const std::string& format = resource.format;
      if (!format.empty() && format != "file" && format != "directory" && format != "folder")
        return fail("resource format must be file or directory");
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
  // May be null; fail then returns false without a message.
  std::string* error_;
  Table table_ = Table::package;
  std::string pending_feature_, pending_plugin_;
  std::unordered_map<std::string, size_t> feature_index_;  // first feature of each id
  size_t indexed_features_ = 0;
};

}  // namespace

bool read_manifest(const std::filesystem::path& path, Package& package, std::string* error) {
  size_t size = 0;
  // The buffer is released with free on each way out; the lines the reader handles are views into
  // it, so it has to outlive the read.
  const std::unique_ptr<char, decltype(&free)> bytes(ReadWholeFile(path.c_str(), &size), &free);
  // A file over the limit gets the same message as one that can't be read.
  if (!bytes || size > kManifestMaxBytes) {
    if (error) *error = "cannot open manifest: " + path.string();
    return false;
  }
  return ManifestReader(package, error).read(std::string_view(bytes.get(), size));
}

// Both words mean the same; any other format counts as a file, the empty one included, which
// final_checks lets through.
bool resource_is_directory(const Resource& resource) {
  return resource.format == "directory" || resource.format == "folder";
}

}  // namespace OstrelMod
