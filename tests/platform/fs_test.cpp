#include "platform/fs.h"

#include <gtest/gtest.h>

TEST(PlatformFs, StrictUtf8Paths) {
  struct Case {
    const char* path;
    bool ok;
  } cases[] = {
      {"saves/save.srm", true},
      {"saves/\xC3\xA9t\xC3\xA9.srm", true},       // U+00E9
      {"\xE2\x82\xAC", true},                       // U+20AC
      {"\xF0\x9F\x8E\xAE", true},                   // U+1F3AE
      {"\xF4\x8F\xBF\xBF", true},                   // U+10FFFF
      {"\xC3", false},                              // cut short at the end
      {"\xC3(", false},                             // bad continuation
      {"\x80", false},                              // lone continuation
      {"\xC0\xAF", false},                          // overlong '/'
      {"\xE0\x80\xAF", false},                      // overlong '/'
      {"\xF0\x80\x80\xAF", false},                  // overlong '/'
      {"\xED\xA0\x80", false},                      // surrogate half
      {"\xF4\x90\x80\x80", false},                  // above U+10FFFF
      {"\xFF", false},
  };
  for (const Case& c : cases) EXPECT_EQ(platform_path_is_utf8(c.path), c.ok) << c.path;
}
