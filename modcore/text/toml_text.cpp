/*
 * Reads and writes single values of a line-oriented TOML subset, and splits a whole manifest into
 * lines for a caller's sink. read_lines cuts comments and blank lines, then passes table names and
 * key/value pairs to the LineSink, which can give the raw value to the parsers here. These report
 * a bad form by returning false and keep no state between calls. quote_toml is the way back:
 * parse_string restores the text it was given.
 */
#include "modcore/text/toml_text.h"

#include <utility>

namespace toml_text {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

std::string_view trimmed(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && is_space(text[begin])) ++begin;
  while (end > begin && is_space(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::string trim(std::string_view text) { return std::string(trimmed(text)); }

// In "a\"#b" # c the backslash skips the inner quote, so the first # still counts as quoted and
// the cut falls at the second.
std::string_view without_comment(std::string_view line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted && c == '\\') {
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == '#' && !quoted) {
      return line.substr(0, i);
    }
  }
  return line;
}

std::string strip_comment(std::string_view line) { return std::string(without_comment(line)); }

bool parse_string(std::string_view value, std::string* out) {
  const std::string_view v = trimmed(value);
  out->clear();
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') return false;
  const size_t end = v.size() - 1;  // the closing quote
  for (size_t i = 1; i < end; ++i) {
    char c = v[i];
    if (c == '\\') {
      // For "a\" the index reaches the closing quote here: the backslash would escape it and leave
      // the string without an end.
      if (++i == end) return false;
      switch (v[i]) {
        case '"': c = '"'; break;
        case '\\': c = '\\'; break;
        case 'n': c = '\n'; break;
        case 'r': c = '\r'; break;
        case 't': c = '\t'; break;
        default: return false;
      }
    }
    out->push_back(c);
  }
  return true;
}

std::string quote_toml(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out + '"';
}

bool parse_int(std::string_view value, int64_t* out) {
  const std::string_view v = trimmed(value);
  size_t i = 0;
  const bool negative = !v.empty() && v[0] == '-';
  if (!v.empty() && (v[0] == '-' || v[0] == '+')) i = 1;
  if (i == v.size()) return false;
  // The magnitude in unsigned 64 bits, so that -2^63 reads without overflow.
  const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  uint64_t magnitude = 0;
  for (; i < v.size(); ++i) {
    if (v[i] < '0' || v[i] > '9') return false;
    const unsigned digit = unsigned(v[i] - '0');
    // Tested before multiplying, so the product cannot wrap. With the positive limit
    // 9223372036854775807, a magnitude of 922337203685477580 takes a further 7 but refuses 8,
    // since (limit - 8) / 10 is 922337203685477579.
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  *out = negative ? int64_t(0 - magnitude) : int64_t(magnitude);
  return true;
}

bool parse_bool(std::string_view value, bool* out) {
  const std::string_view v = trimmed(value);
  if (v != "true" && v != "false") return false;
  *out = v == "true";
  return true;
}

bool parse_requirements(std::string_view value, std::vector<std::string>* list) {
  list->clear();
  size_t start = 0;
  while (true) {
    const size_t comma = value.find(',', start);
    std::string_view item = value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    const size_t slash = item.find('/');
    // An empty item has no slash, so an empty value and a trailing comma, as in "a/b,", are
    // refused; "a/b" is already in the list by then.
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == item.size() ||
        item.find('/', slash + 1) != std::string_view::npos)
      return false;
    list->emplace_back(item);
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

bool valid_sha256(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool integer_value_allowed(std::string_view value, int64_t min, int64_t max, int64_t step) {
  int64_t n;
  // Once n >= min holds, the distance below cannot be negative, and a step of zero must not reach
  // the remainder. With min 1 and step 3, 7 passes (6 % 3 is 0) and 8 does not.
  if (!parse_int(value, &n) || n < min || n > max || step <= 0) return false;
  // The distance in unsigned 64 bits: min -2^63 to max 2^63-1 overflows a signed one.
  return (uint64_t(n) - uint64_t(min)) % uint64_t(step) == 0;
}

bool read_lines(std::string_view text, LineSink& sink, std::string* error) {
  size_t line_number = 0;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    // Counted before blank lines are skipped, so the number in an error matches the line in the
    // text.
    ++line_number;
    const std::string_view line = trimmed(without_comment(text.substr(start, end - start)));
    start = end + 1;
    if (line.empty()) continue;
    if (line.size() >= 4 && line.substr(0, 2) == "[[" && line.substr(line.size() - 2) == "]]") {
      if (!sink.table(trim(line.substr(2, line.size() - 4)))) return false;
      continue;
    }
    const size_t eq = line.find('=');
    // A single-bracket header such as [feature.values] has no equals sign, so it ends the read
    // here.
    if (eq == std::string_view::npos) {
      if (error) *error = "invalid manifest line " + std::to_string(line_number);
      return false;
    }
    // The first equals sign splits the line; later ones stay in the value, which goes to the sink
    // untrimmed.
    const std::string key = trim(line.substr(0, eq));
    if (!sink.field(key, line.substr(eq + 1))) {
      if (error) *error = "invalid or unsupported manifest field '" + key + "' on line " + std::to_string(line_number);
      return false;
    }
  }
  return true;
}

// The numbers match OptionType and the cases in validate_option_value, so all three must change
// together.
bool parse_option_type(std::string_view value, int* type) {
  std::string word;
  if (!parse_string(value, &word)) return false;
  if (word == "boolean") {
    *type = 0;
  } else if (word == "choice") {
    *type = 1;
  } else if (word == "integer") {
    *type = 2;
  } else {
    return false;
  }
  return true;
}

// Integers are rewritten in plain decimal, so +007 becomes 7, while a quoted "+007" keeps its
// text.
bool parse_option_default(std::string_view value, std::string* out) {
  std::string text;
  bool flag;
  int64_t n;
  if (parse_string(value, &text)) {
    *out = std::move(text);
  } else if (parse_bool(value, &flag)) {
    *out = flag ? "true" : "false";
  } else if (parse_int(value, &n)) {
    *out = std::to_string(n);
  } else {
    return false;
  }
  return true;
}

}  // namespace toml_text
