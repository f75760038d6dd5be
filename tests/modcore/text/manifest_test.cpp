/*
 * Gives manifest texts to `read_manifest` and checks either the package it fills or the exact
 * message it returns. Most tests are tables of cases, whose texts are largely made by appending to
 * or editing one valid head and are read back from a scratch file. Line numbers in the expected
 * messages follow from the head's ten lines, so a change to the shared builders shifts them
 * throughout the tables. The remaining tests read one full manifest, odd paths and sizes, and a
 * text with thousands of tables.
 */
#include "modcore/text/manifest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "support/manifest_text.h"

namespace {

using namespace OstrelMod;
using namespace std::string_literals;
using manifest_text::kSha;
using manifest_text::option;
using manifest_text::replaced;
using manifest_text::resource;

// The process id keeps parallel runs apart. Within a run the same name gives the same path, so
// `read_text` reuses one file for its calls.
std::string scratch(const std::string& name) {
  return testing::TempDir() + "modcore_" + std::to_string(getpid()) + "_" + name;
}

// Reads `text` as a manifest; "ok" or the reader's message.
std::string read_text(const std::string& text, Package* out = nullptr) {
  return manifest_text::read_text(scratch("manifest.toml"), text, out,
                                  [](const std::string& path, Package& package, std::string* error) {
                                    return read_manifest(path, package, error);
                                  });
}

const std::string kHead = manifest_text::head("gorvash");

// Cuts the first occurrence. The line has to be present: find would otherwise give npos, and erase
// throws std::out_of_range for it.
std::string without(std::string text, const std::string& line) {
  text.erase(text.find(line), line.size());
  return text;
}

using Case = manifest_text::Case<Package>;

void run_cases(const std::vector<Case>& cases) { manifest_text::run_cases(cases, read_text); }

TEST(ModManifest, ReadsEveryTableAndKey) {
  // The feature `main` requires `base`, which is declared after it, and the two plugins give their
  // keys in opposite orders; both forms have to read. The [[external_rom]] table ends up in
  // `resources`.
  const std::string text = kHead +
                           "description = \"d\"\n"
                           "group = \"Look\"\n"
                           "channel = \"experimental\"\n"
                           "default_enabled = true\n"
                           "requires = \"demo.pkg/base\"\n"
                           "[[feature]]\nid = \"base\"\nname = \"Base\"\n"
                           "[[plugin]]\nfeature = \"main\"\nid = \"draw\"\n"
                           "[[plugin]]\nid = \"tick\"\nfeature = \"main\"\n" +
                           option("type = \"choice\"\ndefault = \"b\"\ngroup = \"G\"\ndescription = \"D\"\n") +
                           "[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n"
                           "[[option.choice]]\nvalue = \"b\"\nlabel = \"B\"\n" +
                           "[[external_rom]]\nfeature = \"base\"\nid = \"rom\"\nlabel = \"ROM\"\nsha256 = \"" + kSha +
                           "\"\nsize = 1048576\nrequired = false\nfile_patterns = \"*.sfc\"\n"
                           "file_description = \"SNES image\"\ndescription = \"r\"\nformat = \"file\"\n";
  Package p;
  ASSERT_EQ(read_text(text, &p), "ok");
  EXPECT_EQ(p.format_version, 1);
  EXPECT_EQ(p.id, "demo.pkg");
  EXPECT_EQ(p.version, "1.0.0");
  EXPECT_TRUE(p.directory.empty());
  ASSERT_EQ(p.targets.size(), 1u);
  EXPECT_EQ(p.targets[0].rom_sha256, kSha);
  ASSERT_EQ(p.features.size(), 2u);
  const Feature& f = p.features[0];
  EXPECT_EQ(f.group, "Look");
  EXPECT_EQ(f.channel, "experimental");
  EXPECT_TRUE(f.default_enabled);
  EXPECT_EQ(f.requires_, std::vector<std::string>{"demo.pkg/base"});
  EXPECT_EQ(f.plugins, (std::vector<std::string>{"draw", "tick"}));
  // `base` sets neither key, so these are the defaults.
  EXPECT_EQ(p.features[1].group, "General");
  EXPECT_EQ(p.features[1].channel, "stable");
  ASSERT_EQ(p.options.size(), 1u);
  const Option& o = p.options[0];
  EXPECT_EQ(o.type, OptionType::choice);
  EXPECT_EQ(o.default_value, "b");
  ASSERT_EQ(o.choices.size(), 2u);
  EXPECT_EQ(o.choices[1].label, "B");
  ASSERT_EQ(p.resources.size(), 1u);
  const Resource& r = p.resources[0];
  EXPECT_EQ(r.feature, "base");
  EXPECT_EQ(r.size, 1048576);
  EXPECT_FALSE(r.required);
  EXPECT_EQ(r.file_patterns, "*.sfc");
  EXPECT_EQ(r.file_description, "SNES image");

  // Line feeds and carriage-return line feeds read alike.
  std::string crlf;
  // Each line feed becomes two characters, so a reader that kept the carriage return would find it
  // at the end of headers and values.
  for (char c : text) crlf += c == '\n' ? "\r\n" : std::string(1, c);
  Package q;
  ASSERT_EQ(read_text(crlf, &q), "ok");
  EXPECT_EQ(q.name, "Demo");
  EXPECT_EQ(q.options[0].choices[1].label, "B");
  EXPECT_EQ(q.resources[0].file_description, "SNES image");
  // The replacement adds one blank line before [[target]], which moves the appended bad line from
  // 11 to 12: a line counts once whichever way it ends, even with both endings in one file.
  EXPECT_EQ(read_text(replaced(kHead, "\n[[target]]", "\r\n\r\n[[target]]") + "speed 3\r\n"),
            "invalid manifest line 12");
}

TEST(ModManifest, CasesOfTheFileForm) {
  // Three kinds of failure are told apart: a bad key or value names its field and line, an absent
  // or malformed package field gives the one message for required fields, and a broken target has
  // its own. A repeated key is no error, and the later value wins.
  run_cases({
      {"quoted #", replaced(kHead, "name = \"Demo\"", "name = \"A # B\" # note"), "ok",
       [](const Package& p) { EXPECT_EQ(p.name, "A # B"); }},
      {"blanks in the brackets", kHead + "[[ target ]]\ngame_id = \"x\"\nrom_sha256 = \"" + kSha + "\"\n", "ok",
       [](const Package& p) { EXPECT_EQ(p.targets.size(), 2u); }},
      {"comments and blank lines count", "# top\n\n" + kHead + "\n  # x\n[target]\n", "invalid manifest line 15"},
      {"single brackets", kHead + "[target]\n", "invalid manifest line 11"},
      {"two and one brackets", kHead + "[[target]\n", "invalid manifest line 11"},
      {"no =", kHead + "speed 3\n", "invalid manifest line 11"},
      {"[[ alone", kHead + "[[\n", "invalid manifest line 11"},
      {"[[]]", kHead + "[[]]\n", "unsupported manifest section [[]]"},
      {"[[x]]", kHead + "[[x]]\n", "unsupported manifest section [[x]]"},
      {"byte-order mark", "\xEF\xBB\xBF" + kHead, "invalid or unsupported manifest field '\xEF\xBB\xBF" "format_version' on line 1"},
      {"quoted format_version", replaced(kHead, "= 1", "= \"1\""),
       "invalid or unsupported manifest field 'format_version' on line 1"},
      {"format_version 2", replaced(kHead, "= 1", "= 2"),
       "invalid or unsupported manifest field 'format_version' on line 1"},
      {"no format_version", without(kHead, "format_version = 1\n"), "manifest is missing required package fields"},
      {"no name", without(kHead, "name = \"Demo\"\n"), "manifest is missing required package fields"},
      {"empty name", replaced(kHead, "\"Demo\"", "\"\""), "manifest is missing required package fields"},
      {"bad id", replaced(kHead, "demo.pkg", "Demo"), "manifest is missing required package fields"},
      {"bad version", replaced(kHead, "1.0.0", "1.0."), "manifest is missing required package fields"},
      {"no target", replaced(kHead, "[[target]]\ngame_id = \"gorvash\"\nrom_sha256 = \"" + kSha + "\"\n", ""),
       "manifest is missing required package fields"},
      {"no feature", without(kHead, "[[feature]]\nid = \"main\"\nname = \"Main\"\n"),
       "manifest is missing required package fields"},
      {"resolver declarative", "resolver = \"declarative\"\n" + kHead, "ok"},
      {"resolver x", "resolver = \"x\"\n" + kHead, "invalid or unsupported manifest field 'resolver' on line 1"},
      {"save_compatibility", "save_compatibility = \"anything\"\n" + kHead, "ok"},
      {"package key after a table", kHead + "license = \"MIT\"\n",
       "invalid or unsupported manifest field 'license' on line 11"},
      {"unknown key", "homepage = \"x\"\n" + kHead, "invalid or unsupported manifest field 'homepage' on line 1"},
      {"last value kept", kHead + "name = \"First\"\nname = \"Second\"\n", "ok",
       [](const Package& p) { EXPECT_EQ(p.features[0].name, "Second"); }},
      {"empty target game", replaced(kHead, "\"gorvash\"", "\"\""), "manifest has an invalid target"},
      {"upper-case target digest", replaced(kHead, kSha, std::string(64, 'A')), "manifest has an invalid target"},
      {"short target digest", replaced(kHead, kSha, kSha.substr(1)), "manifest has an invalid target"},
  });
}

// Entries of `requires` are separated by commas, trimmed, and need exactly one slash with text on
// both sides: "pkg/feat, other/x" gives two, while "a/b," fails on the empty piece after the
// comma.
TEST(ModManifest, CasesOfFeaturesAndPlugins) {
  // A plugin can name only a feature already declared above it. An entry with a feature but no id
  // is refused, yet one with neither is dropped without an error, so two empty [[plugin]] headers
  // in a row leave the feature's list empty.
  run_cases({
      {"two requirements", kHead + "requires = \"pkg/feat, other/x\"\n", "ok",
       [](const Package& p) { EXPECT_EQ(p.features[0].requires_, (std::vector<std::string>{"pkg/feat", "other/x"})); }},
      {"no slash", kHead + "requires = \"a\"\n", "invalid or unsupported manifest field 'requires' on line 11"},
      {"slash first", kHead + "requires = \"/a\"\n", "invalid or unsupported manifest field 'requires' on line 11"},
      {"slash last", kHead + "requires = \"a/\"\n", "invalid or unsupported manifest field 'requires' on line 11"},
      {"two slashes", kHead + "requires = \"a/b/c\"\n", "invalid or unsupported manifest field 'requires' on line 11"},
      {"trailing comma", kHead + "requires = \"a/b,\"\n",
       "invalid or unsupported manifest field 'requires' on line 11"},
      {"channel beta", kHead + "channel = \"beta\"\n", "invalid or unsupported manifest field 'channel' on line 11"},
      {"default_enabled yes", kHead + "default_enabled = \"true\"\n",
       "invalid or unsupported manifest field 'default_enabled' on line 11"},
      {"bad feature id", replaced(kHead, "\"main\"", "\"Main\""), "manifest has an invalid or duplicate feature"},
      {"feature without name", without(kHead, "name = \"Main\"\n"), "manifest has an invalid or duplicate feature"},
      {"duplicate feature", kHead + "[[feature]]\nid = \"main\"\nname = \"Again\"\n",
       "manifest has an invalid or duplicate feature"},
      {"plugin before its feature",
       replaced(kHead, "[[feature]]", "[[plugin]]\nfeature = \"main\"\nid = \"draw\"\n[[feature]]"),
       "plugin has an invalid feature or id"},
      {"plugin of no feature", kHead + "[[plugin]]\nfeature = \"none\"\nid = \"draw\"\n",
       "plugin has an invalid feature or id"},
      {"plugin with a bad id", kHead + "[[plugin]]\nfeature = \"main\"\nid = \"Draw\"\n",
       "plugin has an invalid feature or id"},
      {"plugin without id", kHead + "[[plugin]]\nfeature = \"main\"\n[[feature]]\nid = \"b\"\nname = \"B\"\n",
       "plugin has an invalid feature or id"},
      {"empty plugin", kHead + "[[plugin]]\n[[plugin]]\n", "ok",
       [](const Package& p) { EXPECT_TRUE(p.features[0].plugins.empty()); }},
      {"plugin key", kHead + "[[plugin]]\nname = \"x\"\n", "invalid or unsupported manifest field 'name' on line 12"},
  });
}

TEST(ModManifest, CasesOfOptions) {
  const auto stores = [](const char* value) {
    return [value](const Package& p) { EXPECT_EQ(p.options[0].default_value, value); };
  };
  // Defaults are stored as normalised text: -007 becomes "-7", and `5` and `"5"` come out the
  // same. With max 10 and step 5, the values 0, 5 and 10 pass and 3 does not. The whole signed
  // range spans 2^64 - 1, which does not fit a signed 64-bit difference, so a range or step check
  // must not compute it as one. A `min` one below that range is refused at its line. Without a
  // default a boolean is false, but an integer is refused.
  run_cases({
      {"integer default 5", kHead + option("type = \"integer\"\nmax = 9\ndefault = 5\n"), "ok", stores("5")},
      {"string default 5", kHead + option("type = \"integer\"\nmax = 9\ndefault = \"5\"\n"), "ok", stores("5")},
      {"signed default", kHead + option("type = \"integer\"\nmin = -9\ndefault = -007\n"), "ok", stores("-7")},
      {"boolean default", kHead + option("default = true\n"), "ok", stores("true")},
      {"no default", kHead + option(""), "ok", stores("false")},
      {"default 1.5", kHead + option("default = 1.5\n"), "invalid or unsupported manifest field 'default' on line 15"},
      {"integer without default", kHead + option("type = \"integer\"\n"), "Speed is outside its allowed range"},
      {"step 5 takes 0", kHead + option("type = \"integer\"\nmax = 10\nstep = 5\ndefault = 0\n"), "ok"},
      {"step 5 takes 5", kHead + option("type = \"integer\"\nmax = 10\nstep = 5\ndefault = 5\n"), "ok"},
      {"step 5 takes 10", kHead + option("type = \"integer\"\nmax = 10\nstep = 5\ndefault = 10\n"), "ok"},
      {"step 5 refuses 3", kHead + option("type = \"integer\"\nmax = 10\nstep = 5\ndefault = 3\n"),
       "Speed is outside its allowed range"},
      {"the whole signed range",
       kHead + option("type = \"integer\"\nmin = -9223372036854775808\nmax = 9223372036854775807\n"
                      "default = 9223372036854775807\n"),
       "ok"},
      {"min past 64 bits", kHead + option("min = -9223372036854775809\n"),
       "invalid or unsupported manifest field 'min' on line 15"},
      {"quoted step", kHead + option("step = \"1\"\n"), "invalid or unsupported manifest field 'step' on line 15"},
      {"type float", kHead + option("type = \"float\"\n"), "invalid or unsupported manifest field 'type' on line 15"},
      {"boolean default yes", kHead + option("default = \"yes\"\n"), "Speed must be true or false"},
      {"choice default unknown",
       kHead + option("type = \"choice\"\ndefault = \"c\"\n") + "[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n",
       "Speed has an unknown choice"},
      {"choice with an empty label",
       kHead + option("type = \"choice\"\ndefault = \"a\"\n") +
           "[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n[[option.choice]]\nvalue = \"b\"\nlabel = \"\"\n",
       "choice option has no valid choices"},
      {"choice with an empty value",
       kHead + option("type = \"choice\"\ndefault = \"\"\n") + "[[option.choice]]\nvalue = \"\"\nlabel = \"None\"\n",
       "choice option has no valid choices"},
      {"choice before option", kHead + "[[option.choice]]\n", "option.choice appears before option"},
      {"choice key", kHead + option("") + "[[option.choice]]\nid = \"x\"\n",
       "invalid or unsupported manifest field 'id' on line 16"},
      {"option of no feature", kHead + replaced(option(""), "\"main\"", "\"none\""), "manifest has an invalid option"},
      {"option with a bad id", kHead + replaced(option(""), "\"speed\"", "\"Speed\""),
       "manifest has an invalid option"},
      {"option without label", kHead + without(option(""), "label = \"Speed\"\n"), "manifest has an invalid option"},
      {"duplicate option", kHead + option("") + option(""), "manifest has an invalid option"},
      {"same option id, other feature",
       kHead + option("") + "[[feature]]\nid = \"b\"\nname = \"B\"\n" + replaced(option(""), "\"main\"", "\"b\""),
       "ok"},
  });
}

TEST(ModManifest, CasesOfResources) {
  run_cases({
      {"file without patterns", kHead + resource(""), "ok",
       [](const Package& p) {
         // A file resource with neither key gets these two texts as defaults.
         EXPECT_EQ(p.resources[0].file_patterns, "*");
         EXPECT_EQ(p.resources[0].file_description, "Owner resource");
         EXPECT_TRUE(p.resources[0].required);
       }},
      {"folder keeps empty patterns", kHead + resource("format = \"directory\"\n"), "ok",
       [](const Package& p) {
         // A folder gets no such defaults, so the fields stay empty.
         EXPECT_EQ(p.resources[0].file_patterns, "");
         EXPECT_EQ(p.resources[0].file_description, "");
         EXPECT_TRUE(resource_is_directory(p.resources[0]));
       }},
      {"folder with sha256", kHead + resource("format = \"folder\"\nsha256 = \"" + kSha + "\"\n"),
       "directory resources cannot declare a file hash"},
      {"format zip", kHead + resource("format = \"zip\"\n"), "resource format must be file or directory"},
      {"bad sha256", kHead + resource("sha256 = \"" + kSha.substr(1) + "\"\n"), "manifest has an invalid resource sha256"},
      {"size 0", kHead + resource("size = 0\n"), "invalid or unsupported manifest field 'size' on line 15"},
      {"size -1", kHead + resource("size = -1\n"), "invalid or unsupported manifest field 'size' on line 15"},
      {"required 1", kHead + resource("required = 1\n"), "invalid or unsupported manifest field 'required' on line 15"},
      {"resource of no feature", kHead + replaced(resource(""), "\"main\"", "\"none\""),
       "manifest has an invalid resource"},
      {"resource with a bad id", kHead + replaced(resource(""), "\"rom\"", "\"r/m\""),
       "manifest has an invalid resource"},
      {"resource without label", kHead + without(resource(""), "label = \"ROM\"\n"),
       "manifest has an invalid resource"},
      {"duplicate resource", kHead + resource("") + "[[external_rom]]\nfeature = \"main\"\nid = \"rom\"\nlabel = \"X\"\n",
       "manifest has an invalid resource"},
  });
}

// The "s" suffix is needed on literals with a NUL: it builds a std::string from the full length,
// where a conversion from a C string would stop at the first NUL and drop the rest of the text.
TEST(ModManifest, HostileBytesGiveAMessage) {
  const std::string long_line(10000, 'k');
  // A key of 10,000 characters comes back whole in its message, and a value of that length is
  // stored uncut. A backslash before the closing quote escapes it, which leaves the string open.
  // Lone carriage returns do not end a line: name, header and game_id become one line, the fourth,
  // no target is opened, and rom_sha256 on the fifth is met as a package key and refused.
  run_cases({
      {"NUL in a key", kHead + "na\0me = \"x\"\n"s, "invalid or unsupported manifest field 'na\0me' on line 11"s},
      {"NUL in a value", replaced(kHead, "\"Demo\"", "\"De\0mo\""s), "ok",
       [](const Package& p) { EXPECT_EQ(p.name, "De\0mo"s); }},
      {"NUL alone", kHead + "\0\n"s, "invalid manifest line 11"},
      {"long key", kHead + long_line + " = 1\n", "invalid or unsupported manifest field '" + long_line + "' on line 11"},
      {"long line", kHead + long_line + "\n", "invalid manifest line 11"},
      {"long value", kHead + "description = \"" + long_line + "\"\n", "ok",
       [](const Package& p) { EXPECT_EQ(p.features[0].description.size(), 10000u); }},
      {"open quote", kHead + "description = \"abc\n", "invalid or unsupported manifest field 'description' on line 11"},
      {"quote alone", kHead + "description = \"\n", "invalid or unsupported manifest field 'description' on line 11"},
      {"backslash before the closing quote", kHead + "description = \"abc\\\"\n",
       "invalid or unsupported manifest field 'description' on line 11"},
      {"unknown escape", kHead + "description = \"\\q\"\n",
       "invalid or unsupported manifest field 'description' on line 11"},
      {"empty file", "", "manifest is missing required package fields"},
      {"no final line feed", kHead.substr(0, kHead.size() - 1), "ok"},
      {"lone carriage returns", replaced(kHead, "\n[[target]]\n", "\r[[target]]\r"),
       "invalid or unsupported manifest field 'rom_sha256' on line 5"},  // the name swallowed the header
  });
}

TEST(ModManifest, OnlyRegularFilesOfAtMostFourMebibytesAreOpened) {
  const std::string dir = scratch("folder.toml");
  std::filesystem::create_directories(dir);
  const std::string fifo = scratch("fifo.toml");
  unlink(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string missing = scratch("missing.toml");
  const std::string big = scratch("big.toml");
  {
    std::ofstream out(big, std::ios::binary);
    // Head and filler come to kManifestMaxBytes + 1. The filler is line feeds, so once the file is
    // cut back it is still a valid manifest followed by blank lines. The enclosing block closes
    // the stream, so the bytes are in the file before it is read.
    out << kHead << std::string(kManifestMaxBytes - kHead.size() + 1, '\n');
  }
  for (const std::string& path : {dir, fifo, missing, big, std::string()}) {
    Package p;
    std::string error;
    EXPECT_FALSE(read_manifest(path, p, &error)) << path;
    EXPECT_EQ(error, "cannot open manifest: " + path);
    EXPECT_FALSE(read_manifest(path, p, nullptr));
  }
  // One byte less is a manifest.
  ASSERT_EQ(truncate(big.c_str(), off_t(kManifestMaxBytes)), 0);
  Package p;
  std::string error;
  EXPECT_TRUE(read_manifest(big, p, &error)) << error;
  struct stat st;
  ASSERT_EQ(stat(big.c_str(), &st), 0);
  EXPECT_EQ(uint64_t(st.st_size), kManifestMaxBytes) << "the reader writes nothing";
  std::filesystem::remove(dir);
  unlink(fifo.c_str());
  unlink(big.c_str());
}

TEST(ModManifest, ManyTablesReadWithTheirLookups) {
  // Plugins claim features far back and options name every feature: the
  // reader's lookups must stay right at size, not only fast.
  std::string text = kHead;
  const int n = 2000;
  for (int i = 0; i < n; ++i) text += "[[feature]]\nid=\"f" + std::to_string(i) + "\"\nname=\"x\"\n";
  for (int i = 0; i < n; ++i) {
    // 7 and 2,000 share no factor, so i * 7 % n visits each feature exactly once: one plugin and
    // one option apiece. i = 1 goes to f7, and i = 286 wraps round to f2 (2,002 % 2,000).
    const std::string f = "f" + std::to_string(i * 7 % n);
    text += "[[plugin]]\nfeature=\"" + f + "\"\nid=\"p" + std::to_string(i) + "\"\n";
    text += "[[option]]\nfeature=\"" + f + "\"\nid=\"o\"\nlabel=\"x\"\n";
  }
  Package p;
  ASSERT_EQ(read_text(text, &p), "ok");
  EXPECT_EQ(p.features.size(), size_t(n) + 1);
  // Index 0 is the head's own `main`, so f7 is at 1 + 7. It was claimed by i = 1.
  EXPECT_EQ(p.features[1 + 7].plugins, std::vector<std::string>{"p1"});
  // f3 received its option "o" at i = 1429 (10,003 % 2,000 = 3), so the same id again is a
  // duplicate, to be found among 2,000 options.
  EXPECT_EQ(read_text(text + "[[option]]\nfeature=\"f3\"\nid=\"o\"\nlabel=\"x\"\n"), "manifest has an invalid option");
}

}  // namespace
