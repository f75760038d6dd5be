/*
 * Writes manifest texts to a scratch file, runs read_manifest on them and compares the outcome,
 * either "ok" or the exact message, with a fixed string. Texts are put together from a valid head
 * and small section builders, so a case differs from a good manifest in just the part it is about.
 * One test reads a long valid manifest and checks the resulting Package field by field; the others
 * cover the deprecation line, the broken rules, the texts that name folders, and the kinds and
 * sizes of file that are accepted. The expected messages contain line numbers, so they depend on
 * how many lines the head and the builders produce.
 */
#include "mods/runtime/manifest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/manifest_text.h"

namespace {

using namespace Varlune;
using namespace std::string_literals;
using manifest_text::kSha;
using manifest_text::option;
using manifest_text::replaced;
using manifest_text::resource;

// The process id keeps test processes that run at the same time out of each other's files. Within
// one process the same name gives the same path again.
std::string scratch(const std::string& name) {
  return testing::TempDir() + "varlune_manifest_" + std::to_string(getpid()) + "_" + name;
}

// Reads `text` as a manifest; "ok" or the reader's message.
std::string read_text(const std::string& text, Package* out = nullptr) {
  // Each call uses the same scratch path, so texts are read one after another and never side by
  // side. The lambda fits read_manifest to the callback the shared helper expects; `out` may stay
  // null when only the message matters.
  return manifest_text::read_text(scratch("manifest.toml"), text, out,
                                  [](const std::string& path, Package& package, std::string* error) {
                                    return read_manifest(path, package, error);
                                  });
}

const std::string kHead = manifest_text::head("gorvash-usa");

std::string variant(const std::string& keys) { return "[[variant]]\nfeature = \"main\"\nid = \"alt\"\n" + keys; }
// Built like variant(), with the id "fix" that a variant's patch key can refer to.
std::string patch(const std::string& keys) { return "[[patch]]\nfeature = \"main\"\nid = \"fix\"\n" + keys; }
// Has to follow an [[option]] directly, because a choice belongs to the option before it and is
// refused when there is none. The values "l" and "r" are what a default can name.
const std::string kChoices =
    "[[option.choice]]\nvalue = \"l\"\nlabel = \"L\"\n[[option.choice]]\nvalue = \"r\"\nlabel = \"R\"\n";

using Case = manifest_text::Case<Package>;

void run_cases(const std::vector<Case>& cases) { manifest_text::run_cases(cases, read_text); }

TEST(VarluneManifest, KeysAndDefaults) {
  // The feature keys come first because kHead leaves its feature section open. Each choice option
  // is followed by its own copy of kChoices, and "a" and "b" must both be choice options for
  // distinct_options to be accepted.
  const std::string text =
      kHead +
      "group = \"Look\"\nrequires = \"other.pkg/base, demo.pkg/main\"\n"
      "distinct_options = \"a, b\"\nexperimental = true\n"
      "[[option]]\nfeature = \"main\"\nid = \"a\"\nlabel = \"A\"\ntype = \"choice\"\ndefault = \"l\"\n" +
      kChoices + "[[option]]\nfeature = \"main\"\nid = \"b\"\nlabel = \"B\"\ntype = \"choice\"\ndefault = \"r\"\n" +
      kChoices + option("type = \"integer\"\nmin = -4\nmax = 4\nstep = 2\ndefault = -2\n") +
      "[[external_rom]]\nfeature = \"main\"\nid = \"n64\"\nlabel = \"N64\"\nformat = \"n64\"\n" +
      resource("format = \"folder\"\n") +
      "[[resource]]\nfeature = \"main\"\nid = \"plain\"\nlabel = \"P\"\nrequired = false\n" +
      patch("file = \"patches/fix.bps\"\n") +
      variant(
          "module = \"m\"\nsource_rom = \"n64\"\npatch = \"fix\"\nselector_wram = \"0x10=2\"\n"
          "boot_pokes = \"0x7E0000=1\"\nboot_entry = \"0x8000\"\nselector_order = -3\n") +
      "[[plugin]]\n[[plugin]]\nfeature = \"main\"\nid = \"demo.plugin\"\n";
  // The text declares a patch, which makes the reader print a deprecation line. Capturing it keeps
  // the test output quiet and lets the prefix with the package id be checked.
  testing::internal::CaptureStderr();
  Package p;
  // ASSERT, not EXPECT: the checks below index into lists that a failed read may have left empty.
  ASSERT_EQ(read_text(text, &p), "ok");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("varlune: package 'demo.pkg': "), std::string::npos);
  const Feature& f = p.features[0];
  EXPECT_EQ(f.group, "Look");
  // The list is split at the comma and the blank after it is dropped. The first entry names
  // another package, which reading a single manifest does not object to.
  EXPECT_EQ(f.requires_, (std::vector<std::string>{"other.pkg/base", "demo.pkg/main"}));
  EXPECT_EQ(f.distinct_options, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(f.plugins, std::vector<std::string>{"demo.plugin"}) << "the empty [[plugin]] adds nothing";
  EXPECT_TRUE(f.experimental);
  EXPECT_FALSE(f.default_enabled);
  ASSERT_EQ(p.options.size(), 3u);
  // The default is kept as text even for an integer option. -2 passes because it lies within -4 to
  // 4 and on a step of 2 counted from -4.
  EXPECT_EQ(p.options[2].default_value, "-2");
  // [[external_rom]] and [[resource]] sections go into one list in file order: the ROM is 0, the
  // folder 1 and "plain" 2.
  ASSERT_EQ(p.resources.size(), 3u);
  // The text gives no patterns or description; both are derived from the format "n64".
  EXPECT_EQ(p.resources[0].file_patterns, "*.z64,*.v64,*.n64");
  EXPECT_EQ(p.resources[0].file_description, "Nintendo 64 ROM");
  EXPECT_EQ(p.resources[1].file_patterns, "") << "a folder has no picker texts";
  EXPECT_EQ(p.resources[1].file_description, "");
  // Without a format the patterns fall back to any file, and the description to a general one.
  EXPECT_EQ(p.resources[2].file_patterns, "*");
  EXPECT_EQ(p.resources[2].file_description, "Owner resource");
  EXPECT_FALSE(p.resources[2].required);
  ASSERT_EQ(p.variants.size(), 1u);
  const VariantRow& v = p.variants[0];
  // Neither key is in the text, so both the display name and the save namespace are taken from the
  // variant's id.
  EXPECT_EQ(v.display_name, "alt");
  EXPECT_EQ(v.save_namespace, "alt");
  // "0x10=2" is split at the equals sign into an address and a value. The flag tells a variant
  // with a selector from one without, since address 0 could not serve as that sign.
  EXPECT_TRUE(v.has_selector_wram);
  EXPECT_EQ(v.selector_wram_address, 0x10u);
  EXPECT_EQ(v.selector_wram_value, 2);
  // Boot pokes use the same address=value form, separated by commas. This address is above the
  // limit that selector_wram has, so the two keys are checked against different ranges.
  ASSERT_EQ(v.boot_pokes.size(), 1u);
  EXPECT_EQ(v.boot_pokes[0].address, 0x7E0000u);
  // The address is written as a quoted string here, while a case below gives boot_entry as a bare
  // number.
  EXPECT_EQ(v.boot_entry, 0x8000u);
  EXPECT_EQ(v.selector_order, -3);
  // Reading the text sets neither the root folder nor the ownership flag, although the path of the
  // file is known at that point.
  EXPECT_TRUE(p.root.empty());
  EXPECT_FALSE(p.engine_owned);
}

// The notice is only a warning: the manifest with a patch still has to read as "ok".
TEST(VarluneManifest, DeprecationLineOnlyWithPatches) {
  for (const bool with_patch : {false, true}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_text(kHead + (with_patch ? patch("file = \"a.ips\"\n") : "")), "ok");
    const std::string err = testing::internal::GetCapturedStderr();
    size_t lines = 0;
    // Searching on from at + 1 steps past the match just counted. Exactly one hit is wanted for
    // the one patch, so a notice printed twice would fail as well.
    for (size_t at = err.find("deprecated"); at != std::string::npos; at = err.find("deprecated", at + 1)) ++lines;
    EXPECT_EQ(lines, with_patch ? 1u : 0u) << err;
  }
}

// Every rule broken once, and hostile text, with the message the player reads.
TEST(VarluneManifest, EachRuleBrokenOnce) {
  run_cases({
      {"comments only", "# a\n\n   # b\n", "manifest is missing required package fields"},
      {"format_version 2 after blank and comment lines", "# c\n\n  \nformat_version = 2\n",
       "invalid or unsupported manifest field 'format_version' on line 4"},
      {"single brackets", kHead + "[package]\n", "invalid manifest line 11"},
      {"[[ alone", kHead + "[[\n", "invalid manifest line 11"},
      {"empty section", kHead + "[[]]\n", "unsupported manifest section [[]]"},
      {"blanks inside a header", replaced(kHead, "[[target]]", "[[ target ]]"), "ok"},
      {"unknown section", kHead + "[[feature.values]]\n", "unsupported manifest section [[feature.values]]"},
      {"unknown package key", "colour = \"red\"\n", "invalid or unsupported manifest field 'colour' on line 1"},
      {"key of another section", kHead + "module = \"m\"\n",
       "invalid or unsupported manifest field 'module' on line 11"},
      {"resolver", "format_version = 1\nresolver = \"magic\"\n",
       "invalid or unsupported manifest field 'resolver' on line 2"},
      {"resolver declarative", "resolver = \"declarative\"\nsave_compatibility = \"any\"\n" + kHead, "ok"},
      {"unquoted string", kHead + "description = plain\n",
       "invalid or unsupported manifest field 'description' on line 11"},
      {"open quote", kHead + "description = \"open\n",
       "invalid or unsupported manifest field 'description' on line 11"},
      {"quoted boolean", kHead + "default_enabled = \"true\"\n",
       "invalid or unsupported manifest field 'default_enabled' on line 11"},
      {"bad requires", kHead + "requires = \"a/b/c\"\n", "invalid or unsupported manifest field 'requires' on line 11"},
      {"one distinct option", kHead + "distinct_options = \"a\"\n",
       "invalid or unsupported manifest field 'distinct_options' on line 11"},
      {"option type", kHead + option("type = \"float\"\n"), "invalid or unsupported manifest field 'type' on line 15"},
      {"size 0", kHead + resource("size = 0\n"), "invalid or unsupported manifest field 'size' on line 15"},
      {"selector_wram out of work RAM", kHead + variant("selector_wram = \"0x20000=1\"\n"),
       "invalid or unsupported manifest field 'selector_wram' on line 14"},
      {"nine boot pokes", kHead + variant("boot_pokes = \"1=1,2=2,3=3,4=4,5=5,6=6,7=7,8=8,9=9\"\n"),
       "invalid or unsupported manifest field 'boot_pokes' on line 14"},
      {"boot_entry past 24 bits", kHead + variant("boot_entry = 0x1000000\n"),
       "invalid or unsupported manifest field 'boot_entry' on line 14"},
      {"choice first", kHead + "[[option.choice]]\n", "option.choice appears before option"},
      {"plugin before its feature",
       kHead + "[[plugin]]\nfeature = \"later\"\nid = \"p\"\n[[feature]]\nid = \"later\"\nname = \"L\"\n",
       "plugin has an invalid feature or id"},
      {"plugin id", kHead + "[[plugin]]\nfeature = \"main\"\nid = \"Bad\"\n", "plugin has an invalid feature or id"},
      {"option naming a later feature",
       kHead + option("feature = \"later\"\n") + "[[feature]]\nid = \"later\"\nname = \"L\"\n", "ok"},
      {"no target",
       "format_version = 1\nid = \"a\"\nversion = \"1\"\nname = \"A\"\n[[feature]]\nid = \"m\"\nname = \"M\"\n",
       "manifest is missing required package fields"},
      {"empty version", replaced(kHead, "\"1.0.0\"", "\"\""), "manifest is missing required package fields"},
      {"bad package id", replaced(kHead, "demo.pkg", "Demo"), "manifest is missing required package fields"},
      {"bad target", replaced(kHead, kSha, "ABC"), "manifest has an invalid target"},
      {"feature twice", kHead + "[[feature]]\nid = \"main\"\nname = \"Again\"\n",
       "manifest has an invalid or duplicate feature"},
      {"feature without name", kHead + "[[feature]]\nid = \"other\"\n", "manifest has an invalid or duplicate feature"},
      {"option of no feature", kHead + option("feature = \"none\"\ndefault = false\n"),
       "manifest has an invalid option"},
      {"option twice in one feature", kHead + option("") + option(""), "manifest has an invalid option"},
      {"same option id in two features",
       kHead + "[[feature]]\nid = \"two\"\nname = \"T\"\n" + option("") + option("feature = \"two\"\n"), "ok"},
      {"boolean default", kHead + option("default = 1\n"), "Speed must be true or false"},
      {"choice without default", kHead + option("type = \"choice\"\n") + kChoices, "Speed has an unknown choice"},
      {"choice without choices", kHead + option("type = \"choice\"\ndefault = \"\"\n"), "Speed has an unknown choice"},
      {"choice with an empty label",
       kHead + option("type = \"choice\"\ndefault = \"x\"\n") + "[[option.choice]]\nvalue = \"x\"\n",
       "choice option has no valid choices"},
      // Values go into the effective mod set unescaped: a control byte would
      // split its line or its tokens; a blank is kept.
      {"choice value with a line feed",
       kHead + option("type = \"choice\"\ndefault = \"a\\nb\"\n") +
           "[[option.choice]]\nvalue = \"a\\nb\"\nlabel = \"A\"\n",
       "choice option has no valid choices"},
      {"choice value with a tab",
       kHead + option("type = \"choice\"\ndefault = \"l\"\n") + kChoices +
           "[[option.choice]]\nvalue = \"a\\tb\"\nlabel = \"T\"\n",
       "choice option has no valid choices"},
      {"choice value with a blank",
       kHead + option("type = \"choice\"\ndefault = \"a b\"\n") + "[[option.choice]]\nvalue = \"a b\"\nlabel = \"A\"\n",
       "ok"},
      {"integer without default", kHead + option("type = \"integer\"\n"), "Speed is outside its allowed range"},
      {"distinct boolean options",
       kHead + "distinct_options = \"a, b\"\n" + option("id = \"a\"\n") + option("id = \"b\"\n"),
       "distinct_options must name choice options in the same feature: a"},
      {"distinct option missing",
       kHead + "distinct_options = \"speed, gone\"\n" + option("type = \"choice\"\ndefault = \"l\"\n") + kChoices,
       "distinct_options must name choice options in the same feature: gone"},
      {"shared key", kHead + resource("shared_key = \"Bad Key\"\n"),
       "manifest has an invalid shared resource key or sha256"},
      {"normalized sha256", kHead + resource("normalized_sha256 = \"abc\"\n"),
       "manifest has an invalid shared resource key or sha256"},
      {"resource twice", kHead + resource("") + resource(""), "manifest has an invalid resource"},
      {"resource without label", kHead + "[[resource]]\nfeature = \"main\"\nid = \"r\"\n",
       "manifest has an invalid resource"},
      {"resource sha1", kHead + resource("normalized_sha1 = \"" + kSha + "\"\n"),
       "manifest has an invalid resource sha1"},
      {"resource sha256", kHead + resource("sha256 = \"" + kSha.substr(1) + "\"\n"),
       "manifest has an invalid resource sha256"},
      {"patch with a drive", kHead + patch("file = \"C:fix.bps\"\n"), "manifest has an invalid patch"},
      {"patch going up", kHead + patch("file = \"a/../../fix.bps\"\n"), "manifest has an invalid patch"},
      {"patch from the root", kHead + patch("file = \"/fix.bps\"\n"), "manifest has an invalid patch"},
      {"patch from a backslash", kHead + patch("file = \"\\\\fix.bps\"\n"), "manifest has an invalid patch"},
      {"patch without file", kHead + patch(""), "manifest has an invalid patch"},
      {"patch target", kHead + patch("file = \"f.bps\"\ntarget_sha256 = \"x\"\n"),
       "manifest has an invalid patch target_sha256"},
      {"variant without module", kHead + variant(""), "manifest has an invalid or duplicate variant"},
      {"variant id twice across features",
       kHead + "[[feature]]\nid = \"two\"\nname = \"T\"\n" + variant("module = \"m\"\n") +
           variant("feature = \"two\"\nmodule = \"m\"\n"),
       "manifest has an invalid or duplicate variant"},
      {"variant source of another feature",
       kHead + "[[feature]]\nid = \"two\"\nname = \"T\"\n" + resource("") +
           variant("feature = \"two\"\nmodule = \"m\"\nsource_rom = \"rom\"\n"),
       "variant 'alt' names a source_rom that is not an external_rom of its feature"},
      {"variant patch undeclared", kHead + variant("module = \"m\"\npatch = \"fix\"\n"),
       "variant 'alt' names a patch that is not declared by its feature"},
      // Hostile text ends in a message, never a crash or a hang.
      {"NUL inside a value", kHead + "description = \"a\0b\"\n"s, "ok",
       [](const Package& p) { EXPECT_EQ(p.features[0].description, "a\0b"s); }},
      {"NUL as a line", kHead + "\0\n"s, "invalid manifest line 11"},
      {"NUL in a key", kHead + "na\0me = \"x\"\n"s, "invalid or unsupported manifest field 'na\0me' on line 11"s},
      {"10,000-character value", kHead + "description = \"" + std::string(10000, 'x') + "\"\n", "ok"},
      {"10,000-character line without =", kHead + std::string(10000, 'x') + "\n", "invalid manifest line 11"},
      {"[[ without its end", kHead + "[[feature\n", "invalid manifest line 11"},
      {"open quote hides the comment", kHead + "description = \"a # b\n",
       "invalid or unsupported manifest field 'description' on line 11"},
      {"carriage returns", replaced(kHead, "\n", "\r\n"), "ok"},
      {"no final line feed", kHead.substr(0, kHead.size() - 1), "ok"},
  });
}

// Folder names and save folders come from these texts.
TEST(VarluneManifest, VersionAndSaveNamespaceNameFolders) {
  // Refused are path separators, a colon, control characters including 0x7F, and the names "." and
  // "..", each of which would break or redirect a folder name. The s suffix makes the elements
  // std::string, as the loop variable needs.
  for (const std::string& version : {"/"s, "a/b"s, "a\\b"s, "C:"s, "."s, ".."s, "../x"s, "a\tb"s, "a\nb"s, "x\x7F"s}) {
    std::string escaped;
    // Writes the backslash, tab and line feed as escapes, so that the reader turns them back into
    // the character under test. A raw line feed would break the line and fail for another reason.
    // 0x7F is passed through as it is.
    for (char c : version) escaped += c == '\\' ? "\\\\"s : c == '\t' ? "\\t"s : c == '\n' ? "\\n"s : std::string(1, c);
    EXPECT_EQ(read_text(replaced(kHead, "\"1.0.0\"", "\"" + escaped + "\"")),
              "invalid or unsupported manifest field 'version' on line 3")
        << escaped;
  }
  // Dots are refused only when they are the whole name: "...x" passes, as do a blank, a hyphen and
  // an underscore.
  for (const std::string& version : {"1.0.0"s, "1.0 beta"s, "2024-01-01"s, "...x"s, "v1_2"s})
    EXPECT_EQ(read_text(replaced(kHead, "\"1.0.0\"", "\"" + version + "\"")), "ok") << version;
  // Unlike the version, the namespace is judged with the finished variant, so the message carries
  // no line number.
  EXPECT_EQ(read_text(kHead + variant("module = \"m\"\nsave_namespace = \"../saves\"\n")),
            "manifest has an invalid or duplicate variant");
  // An upper-case letter is enough to refuse it; the same word in lower case, with a dot, is
  // accepted below.
  EXPECT_EQ(read_text(kHead + variant("module = \"m\"\nsave_namespace = \"Shared\"\n")),
            "manifest has an invalid or duplicate variant");
  Package p;
  ASSERT_EQ(read_text(kHead + variant("module = \"m\"\nsave_namespace = \"shared.saves\"\n"), &p), "ok");
  // A namespace that is given wins over the fallback to the variant's id.
  EXPECT_EQ(p.variants[0].save_namespace, "shared.saves");
}

TEST(VarluneManifest, OnlyRegularFilesUpTo4MiB) {
  const std::string folder = scratch("folder.toml");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  // A blocking open of a FIFO that has no writer waits for one, so a reader that simply opened
  // this path would hang the test instead of failing it.
  const std::string fifo = scratch("fifo.toml");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string big = scratch("big.toml");
  {
    // A valid head padded with comments: at the limit it reads, one byte more does not.
    std::ofstream out(big, std::ios::binary);
    // The sizes add up to exactly kManifestMaxBytes: the head, the padding and one line feed. As
    // kHead ends its last line, the padding starts a new one and is a single long comment. The
    // enclosing block closes the stream, so all bytes are in the file before it is read.
    out << kHead << std::string(kManifestMaxBytes - kHead.size() - 1, '#') << '\n';
  }
  Package p;
  std::string error;
  EXPECT_TRUE(read_manifest(big, p, &error)) << error;
  { std::ofstream(big, std::ios::app | std::ios::binary) << '\n'; }
  // By now `big` has one line feed more than the limit. All four paths give the same message, so
  // the text does not tell a missing file from one of the wrong kind or size.
  for (const std::string& path : {folder, fifo, big, scratch("missing.toml")}) {
    Package package;
    EXPECT_FALSE(read_manifest(path, package, &error)) << path;
    EXPECT_EQ(error, "cannot open manifest: " + path);
  }
  EXPECT_FALSE(read_manifest(fifo, p, nullptr)) << "the message is optional";
  // scratch() returns these names again within the process, and mkdir and mkfifo fail on a path
  // that exists, so a repeated run needs them gone.
  rmdir(folder.c_str());
  unlink(fifo.c_str());
  unlink(big.c_str());
}

}  // namespace
