// The small, line-oriented TOML subset that both mod runtimes read their
// manifests and state files with: one implementation of each value rule,
// which each runtime's namespace names with using-declarations. No helper
// throws on bad input; a false result means the value does not have the form.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace toml_text {

// Space, tab, line feed, vertical tab, form feed and carriage return, off
// both ends.
std::string trim(std::string_view text);
// The same as a view into `text`, for readers that go through many lines.
std::string_view trimmed(std::string_view text);

// The line up to its first "#" outside double quotes; inside quotes a
// backslash keeps the next character from closing them or starting a comment.
std::string strip_comment(std::string_view line);
// The same as a view into `line`.
std::string_view without_comment(std::string_view line);

// A double-quoted value (trimmed first) with the escapes \" \\ \n \r \t; any
// other escape, or a backslash just before the closing quote, refuses it.
// On false `out` may hold part of the text.
bool parse_string(std::string_view value, std::string* out);

// A double-quoted string for a state file: line feed, carriage return and
// tab as \n, \r and \t, a double quote or backslash behind a backslash.
// Other control bytes stay raw: parse_string takes them back as they are and
// knows no \u escape.
std::string quote_toml(std::string_view text);

// A base-10 signed 64-bit integer (trimmed first), one optional sign, leading
// zeros allowed; nothing else, no overflow. On false `out` is untouched.
bool parse_int(std::string_view value, int64_t* out);

// Exactly "true" or "false" (trimmed first). On false `out` is untouched.
bool parse_bool(std::string_view value, bool* out);

// Comma-separated "package/feature" items, each trimmed of spaces and tabs
// only, each with exactly one slash and text on both sides. Replaces `list`;
// true when at least one item was read and none was malformed.
bool parse_requirements(std::string_view value, std::vector<std::string>* list);

// 64 digits 0-9 and a-f (upper case refused).
bool valid_sha256(std::string_view text);

// The integer rule of an option value: `value` reads with parse_int, lies in
// min..max, `step` is positive and value - min is a multiple of it.
bool integer_value_allowed(std::string_view value, int64_t min, int64_t max, int64_t step);

// What a manifest reader does with each table header and field line.
class LineSink {
 public:
  // A "[[name]]" header, its name trimmed. On false the sink has set the error.
  virtual bool table(const std::string& name) = 0;
  // A "key = value" line, its key trimmed. False when the table has no such
  // key or the value does not fit it.
  virtual bool field(const std::string& key, std::string_view value) = 0;

 protected:
  ~LineSink() = default;
};

// Feeds each line of a manifest's text, comments and blank lines dropped, to
// `sink`, and stops at the first false. A line that is neither a header nor a
// field, or a field the sink refuses, sets `*error` (when given) to a message
// with the line number.
bool read_lines(std::string_view text, LineSink& sink, std::string* error);

// An option's "type" value: "boolean", "choice" or "integer" as 0, 1 or 2.
// On false `type` is untouched.
bool parse_option_type(std::string_view value, int* type);

// An option's "default" value, a string, a boolean or an integer, as text.
// On false `out` is untouched.
bool parse_option_default(std::string_view value, std::string* out);

// Whether a choice option's choices are there and each has a value and a label.
template <class Option>
bool choices_usable(const Option& option) {
  bool usable = !option.choices.empty();
  for (const auto& choice : option.choices) usable = usable && !choice.value.empty() && !choice.label.empty();
  return usable;
}

// Whether `value` is acceptable for an option of either runtime. `Option` has
// `type` (0 boolean, 1 choice, 2 integer), `label`, `min`, `max`, `step` and
// `choices`, each with a `value`. On false the message, which begins with the
// label, replaces `*error` when given.
template <class Option>
bool validate_option_value(const Option& option, std::string_view value, std::string* error) {
  const char* fault;
  switch (static_cast<int>(option.type)) {
    case 1:
      for (const auto& choice : option.choices)
        if (choice.value == value) return true;
      fault = " has an unknown choice";
      break;
    case 2:
      if (integer_value_allowed(value, option.min, option.max, option.step)) return true;
      fault = " is outside its allowed range";
      break;
    default:
      if (value == "true" || value == "false") return true;
      fault = " must be true or false";
      break;
  }
  if (error) *error = option.label + fault;
  return false;
}

}  // namespace toml_text
