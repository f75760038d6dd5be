// The [[plugin]] table of both mod runtimes' manifests: a feature id and a
// plugin id, added to that feature's plugins when the table ends.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace toml_text {

template <class Feature>
class PluginClaim {
 public:
  std::string feature, id;

  // Adds a pending claim to the first feature of its id in `features` (every
  // one of them read to the end). False when there is no such feature or
  // `valid_id` refuses the plugin id; true when nothing is pending.
  bool commit(std::vector<Feature>& features, bool (*valid_id)(std::string_view)) {
    if (feature.empty() && id.empty()) return true;
    // Lookups through a hash table, so a file of many tables reads in linear time.
    for (; indexed_ < features.size(); ++indexed_) index_.emplace(features[indexed_].id, indexed_);
    const auto found = index_.find(feature);
    if (found == index_.end() || !valid_id(id)) return false;
    features[found->second].plugins.push_back(id);
    feature.clear();
    id.clear();
    return true;
  }

 private:
  std::unordered_map<std::string, size_t> index_;  // first feature of each id read so far
  size_t indexed_ = 0;
};

}  // namespace toml_text
