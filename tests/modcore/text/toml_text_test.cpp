// The value helpers both mod runtimes read their TOML subset with, run
// through one table of cases per helper.
#include "modcore/text/toml_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "modcore/text/model.h"
#include "mods/runtime/package.h"

namespace {

using namespace std::string_literals;

// trim removes the six ASCII blanks at both ends and keeps inner ones. strip_comment cuts at the
// first # outside double quotes and does not trim, which is why "key = 1 " keeps its last blank;
// an unclosed quote protects the rest of the line.
TEST(TomlText, TrimAndStripComment) {
  EXPECT_EQ(toml_text::trim(" \t\n\v\f\r a b \r\n"), "a b");
  EXPECT_EQ(toml_text::trim(" \t "), "");
  EXPECT_EQ(toml_text::trim("\xA0x\xA0"), "\xA0x\xA0") << "8-bit blanks stay";
  const struct {
    std::string line, kept;
  } cases[] = {
      {"key = 1 # note", "key = 1 "},
      {"name = \"a # b\" # note", "name = \"a # b\" "},
      {"name = \"a \\\" # b\" # note", "name = \"a \\\" # b\" "},  // an escaped quote does not close
      {"name = \"a \\\\\" # note", "name = \"a \\\\\" "},          // an escaped backslash does
      {"open = \"a # b", "open = \"a # b"},
      {"'a # b'", "'a "},  // single quotes mean nothing
      {"# all", ""},
      {"none", "none"},
      {"nul\0# x"s, "nul\0"s},
  };
  for (const auto& c : cases) EXPECT_EQ(toml_text::strip_comment(c.line), c.kept) << c.line;
}

// Surrounding blanks go first, then the value must start and end with two separate double quotes,
// so a lone quote fails. Only the escapes for quote, backslash, n, r and t appear as accepted; \q
// refuses the whole value.
TEST(TomlText, ParseString) {
  const struct {
    std::string value;
    bool ok;
    std::string text;
  } cases[] = {
      {"\"\"", true, ""},
      {"  \"a b\"\t", true, "a b"},
      {"\"q\\\"x\\\\y\\nz\\r\\t\"", true, "q\"x\\y\nz\r\t"},
      {"\"in\"side\"", true, "in\"side"},  // an unescaped inner quote is an ordinary byte
      {"\"nul\0\""s, true, "nul\0"s},
      {"\"", false, ""},
      {"\"open", false, ""},
      {"open\"", false, ""},
      {"\"a\\\"", false, ""},  // the backslash just before the closing quote
      {"\"\\q\"", false, ""},
      {"'single'", false, ""},
      {"bare", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    // On refusal the content of out is not checked, so callers should not count on "old"
    // surviving, unlike with parse_int and parse_bool.
    std::string out = "old";
    EXPECT_EQ(toml_text::parse_string(c.value, &out), c.ok) << c.value;
    if (c.ok) {
      EXPECT_EQ(out, c.text) << c.value;
    }
  }
}

// One sign at most, then decimal digits: leading zeros do not mean octal, so "-0012" is -12. Both
// ends of the 64-bit range parse, and one step beyond either end is refused instead of wrapping.
TEST(TomlText, ParseIntAndBool) {
  const struct {
    const char* value;
    bool ok;
    int64_t n;
  } ints[] = {
      {"0", true, 0},
      {" +7 ", true, 7},
      {"-0012", true, -12},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"99999999999999999999", false, 0},
      {"+-1", false, 0},
      {"-", false, 0},
      {"", false, 0},
      {"0x10", false, 0},
      {"4_0", false, 0},
      {"1.5", false, 0},
      {"\"5\"", false, 0},
      {"5 5", false, 0},
  };
  for (const auto& c : ints) {
    int64_t out = 42;
    EXPECT_EQ(toml_text::parse_int(c.value, &out), c.ok) << c.value;
    EXPECT_EQ(out, c.ok ? c.n : 42) << c.value << ": untouched on failure";
  }
  const struct {
    const char* value;
    bool ok, flag;
  } bools[] = {{"true", true, true}, {" false ", true, false}, {"True", false, false},
               {"\"true\"", false, false}, {"1", false, false}, {"", false, false}};
  // Starting from true makes both outcomes visible: " false " has to overwrite it, and a refused
  // value has to leave it alone.
  for (const auto& c : bools) {
    bool out = true;
    EXPECT_EQ(toml_text::parse_bool(c.value, &out), c.ok) << c.value;
    EXPECT_EQ(out, c.ok ? c.flag : true) << c.value;
  }
}

// The list is split at commas, and an item needs exactly one slash with text on both sides. One
// bad or empty item refuses the whole list, so "a/b," fails because of the empty item after the
// comma.
TEST(TomlText, ParseRequirements) {
  const struct {
    const char* value;
    std::vector<std::string> items;  // empty: refused
  } cases[] = {
      {"pkg/feat, other/x", {"pkg/feat", "other/x"}},
      {" \ta/b\t ", {"a/b"}},
      {"a/b\n", {"a/b\n"}},  // only blanks and tabs are trimmed
      {"a", {}},
      {"/a", {}},
      {"a/", {}},
      {"a/b/c", {}},
      {"a/b,", {}},
      {"a/b,,c/d", {}},
      {"", {}},
      {" , ", {}},
  };
  for (const auto& c : cases) {
    // The old entry shows that success replaces the list: after "a/b" it must hold that one item,
    // not two.
    std::vector<std::string> list = {"old/one"};
    EXPECT_EQ(toml_text::parse_requirements(c.value, &list), !c.items.empty()) << c.value;
    if (!c.items.empty()) {
      EXPECT_EQ(list, c.items) << c.value;
    }
  }
}

TEST(TomlText, ValidSha256) {
  const std::string digits = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  EXPECT_TRUE(toml_text::valid_sha256(digits));
  EXPECT_FALSE(toml_text::valid_sha256(digits.substr(1)));
  EXPECT_FALSE(toml_text::valid_sha256(digits + "0"));
  std::string upper = digits;
  upper[10] = 'A';
  EXPECT_FALSE(toml_text::valid_sha256(upper));
  // 'g' is the first letter past the hex digits, so this catches a check that takes any lower-case
  // letter.
  upper[10] = 'g';
  EXPECT_FALSE(toml_text::valid_sha256(upper));
}

// The option-value rule over each runtime's option record.
template <class T>
class OptionValueRule : public testing::Test {};
using OptionRecords = testing::Types<OstrelMod::Option, Varlune::Option>;
// Runs the body below once per record type, so the shared template has to give the same verdicts
// and messages for both runtimes.
TYPED_TEST_SUITE(OptionValueRule, OptionRecords);

TYPED_TEST(OptionValueRule, EachTypeAndItsMessage) {
  using Option = TypeParam;
  // The number is cast to whichever enum the record uses. The rows take 0 as true/false, 1 as
  // choice and 2 as integer, so both enums have to keep that order.
  const auto make = [](int type, int64_t min, int64_t max, int64_t step) {
    Option o;
    o.label = "Speed";
    o.type = decltype(o.type)(type);
    o.min = min;
    o.max = max;
    o.step = step;
    o.choices.resize(2);
    o.choices[0].value = "fast";
    o.choices[1].value = "slow";
    return o;
  };
  // An integer passes when it lies within min and max, step is positive, and value minus min is a
  // multiple of step: with 0 to 10 by 5, 3 fails on the step and 15 on the range. Over the full
  // signed range the distance from min to max is 2^64-1, which is odd, so step 2 refuses the
  // maximum. One below the maximum lies 2^64-2 away, exactly twice INT64_MAX, so that step accepts
  // it.
  const struct {
    Option option;
    const char* value;
    const char* message;  // null: accepted
  } cases[] = {
      {make(0, 0, 1, 1), "true", nullptr},
      {make(0, 0, 1, 1), "false", nullptr},
      {make(0, 0, 1, 1), " true", "Speed must be true or false"},  // not trimmed
      {make(0, 0, 1, 1), "1", "Speed must be true or false"},
      {make(1, 0, 1, 1), "slow", nullptr},
      {make(1, 0, 1, 1), "Slow", "Speed has an unknown choice"},
      {make(1, 0, 1, 1), "", "Speed has an unknown choice"},
      {make(2, 0, 10, 5), "0", nullptr},
      {make(2, 0, 10, 5), "5", nullptr},
      {make(2, 0, 10, 5), "10", nullptr},
      {make(2, 0, 10, 5), "3", "Speed is outside its allowed range"},
      {make(2, 0, 10, 5), "15", "Speed is outside its allowed range"},
      {make(2, 0, 10, 5), "-5", "Speed is outside its allowed range"},
      {make(2, 0, 10, 2), "4", nullptr},
      {make(2, 0, 10, 0), "4", "Speed is outside its allowed range"},
      {make(2, 0, 10, -2), "4", "Speed is outside its allowed range"},
      {make(2, 0, 10, 1), "false", "Speed is outside its allowed range"},
      // The whole signed range: the distance from min only fits unsigned.
      {make(2, INT64_MIN, INT64_MAX, 1), "9223372036854775807", nullptr},
      {make(2, INT64_MIN, INT64_MAX, 2), "9223372036854775807", "Speed is outside its allowed range"},
      {make(2, INT64_MIN, INT64_MAX, INT64_MAX), "9223372036854775806", nullptr},
      {make(2, INT64_MIN, INT64_MAX, 3), "-9223372036854775808", nullptr},
      {make(2, -10, INT64_MAX, 7), "-11", "Speed is outside its allowed range"},
  };
  for (const auto& c : cases) {
    // An accepted value must leave the message alone, hence "old". The null call further down
    // shows that the message is optional and does not affect the verdict.
    std::string error = "old";
    EXPECT_EQ(toml_text::validate_option_value(c.option, c.value, &error), c.message == nullptr) << c.value;
    EXPECT_EQ(error, c.message ? c.message : "old") << c.value;
    EXPECT_EQ(toml_text::validate_option_value(c.option, c.value, nullptr), c.message == nullptr) << c.value;
  }
}

}  // namespace
