// Manifest texts and a case runner shared by the tests of both mod runtimes'
// manifest readers, which read the same TOML subset.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace manifest_text {

inline const std::string kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Ten lines; a case's own lines start on line 11.
inline std::string head(const std::string& game_id) {
  return "format_version = 1\n"
         "id = \"demo.pkg\"\n"
         "version = \"1.0.0\"\n"
         "name = \"Demo\"\n"
         "[[target]]\n"
         "game_id = \"" + game_id + "\"\n"
         "rom_sha256 = \"" + kSha + "\"\n"
         "[[feature]]\n"
         "id = \"main\"\n"
         "name = \"Main\"\n";
}

inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

inline std::string option(const std::string& keys) {
  return "[[option]]\nfeature = \"main\"\nid = \"speed\"\nlabel = \"Speed\"\n" + keys;
}

inline std::string resource(const std::string& keys) {
  return "[[resource]]\nfeature = \"main\"\nid = \"rom\"\nlabel = \"ROM\"\n" + keys;
}

// Writes `text` to `path`, reads it with `read(path, package, &error)` and
// removes the file; "ok" or the reader's message.
template <class Package, class Read>
std::string read_text(const std::string& path, const std::string& text, Package* out, Read read) {
  std::ofstream(path, std::ios::binary) << text;
  Package package;
  std::string error;
  const bool ok = read(path, package, &error);
  unlink(path.c_str());
  if (ok && out) *out = std::move(package);
  EXPECT_EQ(ok, error.empty()) << error;
  return ok ? "ok" : error;
}

template <class Package>
struct Case {
  const char* what;
  std::string text;
  std::string result;  // "ok" or the message
  std::function<void(const Package&)> check{};  // none when empty
};

// `read_text(text, &package)` gives "ok" or the reader's message.
template <class Package, class ReadText>
void run_cases(const std::vector<Case<Package>>& cases, ReadText read_text) {
  for (const Case<Package>& c : cases) {
    Package p;
    EXPECT_EQ(read_text(c.text, &p), c.result) << c.what;
    if (c.check && c.result == "ok") c.check(p);
  }
}

}  // namespace manifest_text
