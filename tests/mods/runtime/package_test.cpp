// The value helpers of the SNES mod runtime's manifest and state files, one
// table for all of them.
#include "mods/runtime/package.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace Varlune;

// Feeds text to the manifest and state parsers and compares what comes back, with one table row
// for each input. Every parser is wrapped in a lambda of the same shape: it returns whether the
// input was accepted and writes the result as text, so numbers, flags, lists and address/value
// pairs all compare as strings. Lists are flattened with "|" between the items. The loop gives
// each row a fresh output string, checks the verdict first and then the text.
std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : "|") + item;
  return text;
}

// Bounds and choices are both filled whatever the type, so one builder serves integer, choice and
// boolean rows. The label turns up at the start of the expected messages, and a choice matches on
// "slow", not on its label "Slow".
Option option(OptionType type, int64_t min, int64_t max, int64_t step) {
  Option o;
  o.label = "Speed";
  o.type = type;
  o.min = min;
  o.max = max;
  o.step = step;
  o.choices = {{"slow", "Slow"}, {"fast", "Fast"}};
  return o;
}

// Runs one helper on `input`; the output as text.
using Helper = std::function<bool(const std::string& input, std::string* out)>;

// The conversion sits behind &&, so n, which starts uninitialised, is read only after a successful
// parse and a refused input leaves *out empty.
const Helper kInt = [](const std::string& in, std::string* out) {
  int64_t n;
  return parse_int(in, &n) && (*out = std::to_string(n), true);
};
const Helper kBool = [](const std::string& in, std::string* out) {
  bool b;
  return parse_bool(in, &b) && (*out = b ? "true" : "false", true);
};
const Helper kString = [](const std::string& in, std::string* out) { return parse_string(in, out); };
// Stripping cannot fail, hence the constant true. A # inside quotes survives, and so does the
// blank in front of the removed comment.
const Helper kComment = [](const std::string& in, std::string* out) { return *out = strip_comment(in), true; };
// The prefix picks the base: "0x7E" gives 126, "126" stays 126 and "010" is octal 8, which is why
// "08" is refused.
const Helper kHex = [](const std::string& in, std::string* out) {
  uint32_t n;
  return parse_hex_u32(in, &n) && (*out = std::to_string(n), true);
};
const Helper kRequires = [](const std::string& in, std::string* out) {
  std::vector<std::string> list;
  return parse_requirements(in, &list) && (*out = joined(list), true);
};
// One id alone is refused and so is a repeated one; "left, right ,up" passes with the blanks
// trimmed.
const Helper kOptionIds = [](const std::string& in, std::string* out) {
  std::vector<std::string> list;
  return parse_option_ids(in, &list) && (*out = joined(list), true);
};
const Helper kWram = [](const std::string& in, std::string* out) {
  // Both start at 7 so that a refused input must show "7=7"; a parser that wrote the address
  // before it rejected the value would be caught.
  uint32_t address = 7;
  uint8_t value = 7;
  const bool ok = parse_wram_predicate(in, &address, &value);
  *out = std::to_string(address) + "=" + std::to_string(value);  // untouched on failure
  return ok;
};
const Helper kPokes = [](const std::string& in, std::string* out) {
  std::vector<BootPoke> list;
  // Returns before anything is written, whereas an empty input is accepted and yields an empty
  // list.
  if (!parse_boot_pokes(in, &list)) return false;
  for (const BootPoke& p : list)
    *out += (out->empty() ? "" : ",") + std::to_string(p.address) + "=" + std::to_string(p.value);
  return true;
};
const Helper kId = [](const std::string& in, std::string*) { return valid_id(in); };
const Helper kSha1 = [](const std::string& in, std::string*) { return valid_sha1(in); };
// The option is captured by value because the rows pass temporaries that are gone by the time the
// loop calls the helper.
Helper value_of(Option o) {
  return [o](const std::string& in, std::string* out) { return validate_option_value(o, in, out); };
}

TEST(ModPackageValues, EveryHelperOneTable) {
  // Eight pokes are accepted; the row that appends ",9=9" makes nine and is refused.
  const std::string pokes8 = "1=1,2=2,3=3,4=4,5=5,6=6,7=7,0x7E0000=0xFF";
  const std::string sha1 = "0123456789abcdef0123456789abcdef01234567";
  // Allows 0, 2, 4, 6, 8 and 10: 5 fails on the step, while 12 is on the step but above the
  // maximum.
  const Option range = option(OptionType::integer, 0, 10, 2);
  const struct {
    const char* helper_name;
    Helper helper;
    std::string input;
    bool ok;
    std::string out;  // the output, or on failure the message where there is one
  } cases[] = {
      {"int", kInt, "+7", true, "7"},
      {"int", kInt, " 12 ", true, "12"},
      {"int", kInt, "0x10", false, ""},
      {"int", kInt, "4_0", false, ""},
      {"int", kInt, "", false, ""},
      {"int", kInt, "9223372036854775808", false, ""},  // 2^63
      {"bool", kBool, "false", true, "false"},
      {"bool", kBool, "True", false, ""},
      {"bool", kBool, "\"true\"", false, ""},
      {"string", kString, "\"a\\\"b\"", true, "a\"b"},
      {"string", kString, "\"\"", true, ""},
      {"string", kString, "\"a\\qb\"", false, ""},
      {"string", kString, "\"a\\\"", false, ""},
      {"comment", kComment, "name = \"a # b\" # note", true, "name = \"a # b\" "},
      {"hex", kHex, "0x7E", true, "126"},
      {"hex", kHex, "126", true, "126"},
      {"hex", kHex, "010", true, "8"},
      {"hex", kHex, "0", true, "0"},
      {"hex", kHex, " \"0x10\" ", true, "16"},
      {"hex", kHex, "\" 0x10 \"", true, "16"},
      {"hex", kHex, "0xFFFFFFFF", true, "4294967295"},
      {"hex", kHex, "'0x10'", false, ""},
      {"hex", kHex, "0x100000000", false, ""},
      {"hex", kHex, "08", false, ""},
      {"hex", kHex, "0x", false, ""},
      {"hex", kHex, "\"\"", false, ""},
      {"hex", kHex, "-1", false, ""},
      {"requires", kRequires, " a/b ,\tc.d/e ", true, "a/b|c.d/e"},
      {"requires", kRequires, "a/b/c", false, ""},
      {"requires", kRequires, "/b", false, ""},
      {"requires", kRequires, "a/", false, ""},
      {"requires", kRequires, "a/b,,c/d", false, ""},
      {"requires", kRequires, "", false, ""},
      {"option ids", kOptionIds, "left, right ,up", true, "left|right|up"},
      {"option ids", kOptionIds, "left", false, ""},
      {"option ids", kOptionIds, "left,left", false, ""},
      {"option ids", kOptionIds, "left,Right", false, ""},
      {"wram", kWram, "0x1F00=0x10", true, "7936=16"},
      {"wram", kWram, "0x1FFFF=255", true, "131071=255"},
      {"wram", kWram, "0x20000=1", false, "7=7"},
      {"wram", kWram, "1=0x100", false, "7=7"},
      {"wram", kWram, "1", false, "7=7"},
      {"pokes", kPokes, pokes8, true, "1=1,2=2,3=3,4=4,5=5,6=6,7=7,8257536=255"},
      {"pokes", kPokes, pokes8 + ",9=9", false, ""},
      {"pokes", kPokes, "1=2, ,", true, "1=2"},
      {"pokes", kPokes, "", true, ""},
      {"pokes", kPokes, "0x1000000=1", false, ""},
      {"pokes", kPokes, "1=2=3", false, ""},
      {"id", kId, "a.b-c_9", true, ""},
      {"id", kId, "con", true, ""},  // device names only matter to the generic core
      {"id", kId, std::string(96, 'a'), true, ""},
      {"id", kId, std::string(97, 'a'), false, ""},
      {"id", kId, ".a", false, ""},
      {"id", kId, "a.", false, ""},
      {"id", kId, "aB", false, ""},
      {"id", kId, "", false, ""},
      {"sha1", kSha1, sha1, true, ""},
      {"sha1", kSha1, sha1.substr(1), false, ""},
      {"sha1", kSha1, "A" + sha1.substr(1), false, ""},
      {"value", value_of(range), "4", true, ""},
      {"value", value_of(range), "5", false, "Speed is outside its allowed range"},
      {"value", value_of(range), "12", false, "Speed is outside its allowed range"},
      {"value", value_of(option(OptionType::integer, 0, 10, 0)), "4", false, "Speed is outside its allowed range"},
      {"value", value_of(option(OptionType::choice, 0, 1, 1)), "Slow", false, "Speed has an unknown choice"},
      {"value", value_of(option(OptionType::boolean, 0, 1, 1)), "true", true, ""},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(c.helper(c.input, &out), c.ok) << c.helper_name << " " << c.input;
    // A failing row with an empty expected text skips the comparison, so only the verdict counts
    // there.
    if (c.ok || !c.out.empty()) {
      EXPECT_EQ(out, c.out) << c.helper_name << " " << c.input;
    }
  }
}

}  // namespace
