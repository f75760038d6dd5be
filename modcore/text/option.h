// The option record both mod runtimes read from their manifests: one type,
// which each runtime's namespace names with using-declarations.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace toml_text {

enum class OptionType : int32_t { boolean = 0, choice = 1, integer = 2 };

struct Choice {
  std::string value;
  std::string label;
};

struct Option {
  std::string feature;
  std::string id;
  std::string label;  // also the start of every value message
  std::string description;
  std::string group;
  OptionType type = OptionType::boolean;
  std::string default_value = "false";  // integers as decimal text, booleans as "true"/"false"
  int64_t min = 0;
  int64_t max = 1;
  int64_t step = 1;
  std::vector<Choice> choices;
};

}  // namespace toml_text
