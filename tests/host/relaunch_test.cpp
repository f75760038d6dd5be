/*
 * Checks the quoting of command-line arguments and the length limit of a joined line. One table of
 * cases runs through both Quote and AppendQuoted, so the two have to agree. AppendQuoted adds to
 * the caller's buffer and updates the caller's length, and both must be carried from call to call.
 */
#include "host/relaunch.h"

#include <gtest/gtest.h>

#include <string>

#include "host/session/content_helper.h"

namespace {

TEST(Relaunch, ArgumentsQuotedByTheWindowsRules) {
  struct Case {
    const char* argument;
    const char* quoted;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"with blank", "\"with blank\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\dir\\", "\"C:\\dir\\\\\""},
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
      {"a\\b", "\"a\\b\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(varlune::Quote(c.argument), c.quoted) << c.argument;
    char line[kCommandLineMax + 1] = "";
    size_t length = 0;
    ASSERT_EQ(AppendQuoted(line, &length, c.argument), 1);
    EXPECT_STREQ(line, c.quoted);
    ASSERT_EQ(AppendQuoted(line, &length, "x"), 1);
    EXPECT_EQ(std::string(line), std::string(c.quoted) + " \"x\"") << "a blank before every later argument";
    EXPECT_EQ(length, strlen(line));
  }
}

TEST(Relaunch, CommandLineStopsAt8191Characters) {
  char line[kCommandLineMax + 1] = "";
  size_t length = 0;
  // The two quotes count: kCommandLineMax - 2 letters fill the line to its last character, and one
  // letter more is refused.
  ASSERT_EQ(AppendQuoted(line, &length, std::string(kCommandLineMax - 2, 'a').c_str()), 1);
  EXPECT_EQ(length, kCommandLineMax);
  EXPECT_EQ(AppendQuoted(line, &length, ""), 0);
  EXPECT_EQ(length, kCommandLineMax) << "a refused argument leaves the line as it was";
  EXPECT_EQ(line[length], 0);
  length = 0;
  EXPECT_EQ(AppendQuoted(line, &length, std::string(kCommandLineMax - 1, 'a').c_str()), 0);
}

}  // namespace
