// The package and feature tables of a state file, written the same way by
// both mod runtimes from their own selection records (a version and, per
// feature, enabled, option values and resource paths).
#pragma once
#include <string>

#include "modcore/text/toml_text.h"

namespace toml_text {

// Appends one [[package]] table per selection, then each feature's
// [[feature]] table, its values and its non-empty [[resource]] paths.
template <class Selections>
void append_selections(std::string& text, const Selections& selections) {
  for (const auto& [package_id, package] : selections)
    text += "\n[[package]]\nid = " + quote_toml(package_id) + "\nversion = " + quote_toml(package.version) + "\n";
  for (const auto& [package_id, package] : selections) {
    for (const auto& [feature_id, feature] : package.features) {
      text += "\n[[feature]]\npackage_id = " + quote_toml(package_id) + "\nid = " + quote_toml(feature_id) +
              "\nenabled = " + (feature.enabled ? "true" : "false") + "\n";
      if (!feature.values.empty()) {
        text += "\n[feature.values]\n";
        for (const auto& [option_id, value] : feature.values) text += option_id + " = " + quote_toml(value) + "\n";
      }
      for (const auto& [resource_id, path] : feature.resources) {
        if (path.empty()) continue;
        text += "\n[[resource]]\npackage_id = " + quote_toml(package_id) + "\nfeature_id = " + quote_toml(feature_id) +
                "\nid = " + quote_toml(resource_id) + "\npath = " + quote_toml(path) + "\n";
      }
    }
  }
}

}  // namespace toml_text
