// A mod context's start and commit: state.toml read and written, the
// identity of the active contents, and the refusals that keep the previous
// commit in force.
#include "modcore/store/state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "modcore/store/catalog.h"
#include "modcore/store/mod_root.h"
#include "support/sha_hex.h"

namespace {

using namespace OstrelMod;
using namespace mod_root;

// The records a commit hashes, written out independently of the code.
std::string records(const std::vector<std::string>& texts) {
  // Each text is preceded by its length as eight bytes, lowest byte first: "abc" gives 03, seven
  // zero bytes, then the three letters. The prefix keeps {"ab", "c"} and {"a", "bc"} from hashing
  // alike.
  std::string out;
  for (const std::string& t : texts) {
    for (int i = 0; i < 8; ++i) out += static_cast<char>((uint64_t(t.size()) >> (8 * i)) & 0xFF);
    out += t;
  }
  return out;
}

std::string identity_hex(const Runtime& rt) {
  std::string text;
  char two[3];
  for (uint8_t b : rt.identity) {
    snprintf(two, sizeof two, "%02x", b);
    text += two;
  }
  return text;
}

class ModState : public ModRoot {
 protected:
  void SetUp() override {
    ModRoot::SetUp();
    rom_ = write("game.sfc", "a stock image");
    rom_sha_ = sha_hex("a stock image");
  }
  // Manifest targets name the test ROM's digest.
  fs::path add(const std::string& id, const std::string& version, const std::string& body) {
    return install(id, version, body, rom_sha_);
  }
  std::string start() {
    std::string error;
    const bool ok = mod_runtime_initialize(root_, "gorvash", rom_sha_, &error);
    // The result and the message must agree: success leaves the message empty, failure fills it.
    // The next check wants the same text in the runtime, so each call of this helper tests both
    // ways of reporting, as commit() below does too.
    EXPECT_EQ(ok, error.empty()) << error;
    EXPECT_EQ(error, rt_.error);
    return ok ? "ok" : error;
  }
  std::string commit(const fs::path& rom) {
    std::string error;
    const bool ok = mod_runtime_commit(rom, &error);
    EXPECT_EQ(ok, error.empty()) << error;
    EXPECT_EQ(error, rt_.error);
    return ok ? "ok" : error;
  }
  std::string commit() { return commit(rom_); }

  fs::path rom_;
  std::string rom_sha_;
};

// Each reset callback stores its turn, taken from one shared counter, so a test can read the order
// of calls. The counter outlives a test and has to be set to 0 before the calls are counted.
int g_resets[4];
int g_reset_order;
void reset_first() { g_resets[0] = ++g_reset_order; }
void reset_second() { g_resets[1] = ++g_reset_order; }
void frame() {}
void plugin_fn() {}

TEST_F(ModState, InitializeStartsOverButKeepsRegistrations) {
  rt_.registered_plugins["p"] = {plugin_fn, ""};
  rt_.reset_callbacks = {reset_first, nullptr, reset_second};
  rt_.frame_callbacks = {frame};
  rt_.plan_bound = true;
  rt_.identity[0] = 1;
  g_reset_order = 0;
  ASSERT_EQ(start(), "ok");
  EXPECT_EQ(g_resets[0], 1) << "reset callbacks run in order, a null one skipped";
  EXPECT_EQ(g_resets[1], 2);
  EXPECT_TRUE(rt_.initialized);
  EXPECT_FALSE(rt_.plan_bound);
  EXPECT_EQ(rt_.identity, (std::array<uint8_t, 32>{}));
  EXPECT_TRUE(rt_.frame_callbacks.empty());
  EXPECT_EQ(rt_.registered_plugins.size(), 1u);
  EXPECT_EQ(rt_.reset_callbacks.size(), 3u);

  std::string upper = rom_sha_;
  // Subtracting 32 turns a lower-case ASCII letter into its capital, 'a' (97) into 'A' (65). The
  // digest keeps its length and value, so case alone is the reason for the refusal.
  upper[upper.find_first_of("abcdef")] -= 32;
  for (const auto& [game, sha] : std::vector<std::pair<std::string, std::string>>{
           {"gorvash", upper}, {"", rom_sha_}, {"gorvash", rom_sha_.substr(1)}}) {
    // The three cases are a capital in the digest, an empty game and a digest of 63 digits.
    // `error` starts empty each time, so a message from the case before cannot satisfy the check.
    std::string error;
    EXPECT_FALSE(mod_runtime_initialize(root_, game, sha, &error)) << sha;
    EXPECT_EQ(error, "Invalid mod target identity");
    EXPECT_FALSE(rt_.initialized);
    EXPECT_EQ(rt_.rom_sha256, sha) << "the target is stored before it is checked";
  }
  // From here to the end of the test no runtime is active on the thread. The entry points must
  // then throw std::logic_error, even with a null error pointer, and not return false.
  ActiveRuntimeScope none(nullptr);
  EXPECT_THROW(mod_runtime_initialize(root_, "gorvash", rom_sha_, nullptr), std::logic_error);
  EXPECT_THROW(mod_runtime_commit(rom_, nullptr), std::logic_error);
  EXPECT_THROW(internal_mod_runtime_deactivate(), std::logic_error);
}

TEST_F(ModState, DeactivateEndsAnActivation) {
  ResolvedPlugin running;
  rt_.activating = &running;
  rt_.frame_callbacks = {frame};
  rt_.reset_callbacks = {reset_second, reset_first};
  g_reset_order = 0;
  internal_mod_runtime_deactivate();
  EXPECT_EQ(rt_.activating, nullptr);
  EXPECT_TRUE(rt_.frame_callbacks.empty());
  EXPECT_EQ(g_resets[1], 1);
  EXPECT_EQ(g_resets[0], 2);
}

TEST_F(ModState, StateFileIsOptionalButMustBeReadable) {
  ASSERT_EQ(start(), "ok");
  EXPECT_TRUE(rt_.selections.empty());
  write("state.toml", "format_version = 1\n");
  ASSERT_EQ(start(), "ok");
  EXPECT_TRUE(rt_.selections.empty());
  fs::remove(root_ / "state.toml");
  // A folder exists under the right name but cannot be read as a file, so it must give an error
  // and not pass for an absent state. The earlier starts succeeded, which gives the check of
  // `initialized` its point: the failed start has to take it back.
  fs::create_directory(root_ / "state.toml");
  EXPECT_EQ(start(), "cannot read mod state");
  EXPECT_FALSE(rt_.initialized);
  fs::remove(root_ / "state.toml");
  // Opening a FIFO for reading normally blocks until a writer appears; a reader that did so would
  // hang this test.
  ASSERT_EQ(mkfifo((root_ / "state.toml").c_str(), 0600), 0);
  EXPECT_EQ(start(), "cannot read mod state") << "a FIFO is refused, never waited on";
}

// Feeds state texts to the reader and compares what the writer makes of the result, so a skipped
// key shows as a missing or default value in the output. Keys act in file order: `enabled` counts
// once both `package_id` and `id` have been read, in whichever order those two came.
TEST_F(ModState, ReaderFollowsTheOrderOfKeysAndSkipsWhatItCannotUse) {
  // Neither feature is on by default, so an `enabled = true` in the output can come from the state
  // text alone. `extra` declares the resource "rom", which is where the case without a
  // `feature_id` gets its expected owner.
  add("demo", "1.0",
      feature("main", "") + feature("extra", "") +
          "[[resource]]\nfeature = \"extra\"\nid = \"rom\"\nlabel = \"ROM\"\n");
  ASSERT_EQ(start(), "ok");
  const std::string head = "format_version = 1\n";
  // In the cut case `version = 2` lacks quotes, `version = "1.0` lacks its closing quote and the
  // last path is open too, so none of them is stored; `speed = 5` goes the same way while the
  // quoted `mode` stays. The resource still leaves an entry for `extra`, as its id was readable.
  // In the last case `[other]` does not end the package section, so version "9" lands on demo.
  const struct {
    const char* what;
    std::string text, expected;
  } cases[] = {
      {"enabled before package_id is skipped",
       "[[feature]]\nenabled = true\npackage_id = \"demo\"\nid = \"main\"\n",
       "\n[[package]]\nid = \"demo\"\nversion = \"\"\n"
       "\n[[feature]]\npackage_id = \"demo\"\nid = \"main\"\nenabled = false\n"},
      {"enabled before id is skipped", "[[feature]]\npackage_id = \"demo\"\nenabled = true\nid = \"main\"\n",
       "\n[[package]]\nid = \"demo\"\nversion = \"\"\n"
       "\n[[feature]]\npackage_id = \"demo\"\nid = \"main\"\nenabled = false\n"},
      {"id before package_id counts", "[[feature]]\nid = \"main\"\npackage_id = \"demo\"\nenabled = true\n",
       "\n[[package]]\nid = \"demo\"\nversion = \"\"\n"
       "\n[[feature]]\npackage_id = \"demo\"\nid = \"main\"\nenabled = true\n"},
      {"a resource without feature_id attaches to the feature declaring it",
       "[[resource]]\npackage_id = \"demo\"\nid = \"rom\"\npath = \"/x.sfc\"\n",
       "\n[[package]]\nid = \"demo\"\nversion = \"\"\n"
       "\n[[feature]]\npackage_id = \"demo\"\nid = \"extra\"\nenabled = false\n"
       "\n[[resource]]\npackage_id = \"demo\"\nfeature_id = \"extra\"\nid = \"rom\"\npath = \"/x.sfc\"\n"},
      {"keys before a section, bad values, a cut last line",
       "id = \"early\"\n[[package]]\nid = \"demo\"\nversion = 2\nversion = \"1.0\n"
       "[[feature]]\npackage_id = \"demo\"\nid = \"main\"\nenabled = \"true\"\nenabled = yes\n"
       "[feature.values]\nspeed = 5\nmode = \"fast\"\n[[resource]]\npackage_id = \"demo\"\nid = \"rom\"\npath = \"/cut",
       "\n[[package]]\nid = \"demo\"\nversion = \"\"\n"
       "\n[[feature]]\npackage_id = \"demo\"\nid = \"extra\"\nenabled = false\n"
       "\n[[feature]]\npackage_id = \"demo\"\nid = \"main\"\nenabled = false\n"
       "\n[feature.values]\nmode = \"fast\"\n"},
      {"an unknown section leaves the mode in force",
       "[[package]]\nid = \"demo\"\n[[other]]\n[other]\nversion = \"9\"\n# comment\nbogus = \"x\"\n",
       "\n[[package]]\nid = \"demo\"\nversion = \"9\"\n"},
  };
  for (const auto& c : cases) {
    rt_.selections.clear();
    read_state_text(rt_, c.text);
    EXPECT_EQ(state_text(rt_), head + c.expected) << c.what;
  }
}

TEST_F(ModState, StateFileIsWrittenByteForByte) {
  add("demo", "1.0", feature("main") + feature("off", ""));
  ASSERT_EQ(start(), "ok");
  FeatureSelection& main = rt_.selections["demo"].features["main"];
  main.values["mode"] = "say \"hi\"\\";
  main.values["speed"] = "5";
  main.resources["rom"] = "/tmp/a\nb\tc.sfc";
  // An empty path is no choice: the expected text has no [[resource]] entry for it.
  main.resources["empty"] = "";
  rt_.selections["ghost"].version = "2.0";  // a package no longer installed keeps its line
  ASSERT_EQ(commit(), "ok");
  // Order is part of the format: packages first, then each feature followed directly by its values
  // and resources. [feature.values] has to follow its feature because TOML attaches it to the
  // latest [[feature]] entry. Inside strings a quote, backslash, line feed and tab are escaped.
  const std::string expected =
      "format_version = 1\n"
      "\n[[package]]\nid = \"demo\"\nversion = \"1.0\"\n"
      "\n[[package]]\nid = \"ghost\"\nversion = \"2.0\"\n"
      "\n[[feature]]\npackage_id = \"demo\"\nid = \"main\"\nenabled = true\n"
      "\n[feature.values]\nmode = \"say \\\"hi\\\"\\\\\"\nspeed = \"5\"\n"
      "\n[[resource]]\npackage_id = \"demo\"\nfeature_id = \"main\"\nid = \"rom\"\npath = \"/tmp/a\\nb\\tc.sfc\"\n"
      "\n[[feature]]\npackage_id = \"demo\"\nid = \"off\"\nenabled = false\n";
  EXPECT_EQ(read(root_ / "state.toml"), expected);
  EXPECT_FALSE(fs::exists(root_ / "state.toml.tmp"));

  // Read back, the same choices; every listed feature is now explicit.
  ASSERT_EQ(start(), "ok");
  EXPECT_TRUE(rt_.selections["demo"].features["main"].explicit_);
  EXPECT_TRUE(rt_.selections["demo"].features["off"].explicit_);
  EXPECT_EQ(rt_.selections["demo"].features["main"].resources["rom"], "/tmp/a\nb\tc.sfc");
  EXPECT_EQ(state_text(rt_), expected);

  // Standard TOML reads the same structure (ids without ".", which it would
  // take for a dotted key).
  const std::string script =
      "import json,sys,tomllib\n"
      "print(json.dumps(tomllib.load(open(sys.argv[1],'rb')),sort_keys=True,separators=(',',':')))";
  // The script stands in double quotes for the shell and therefore uses single quotes inside. The
  // test needs a python3 with tomllib on the path.
  const std::string command = "python3 -c \"" + script + "\" " + (root_ / "state.toml").string();
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ASSERT_EQ(pclose(pipe), 0) << out;
  EXPECT_EQ(out,
            "{\"feature\":[{\"enabled\":true,\"id\":\"main\",\"package_id\":\"demo\","
            "\"values\":{\"mode\":\"say \\\"hi\\\"\\\\\",\"speed\":\"5\"}},"
            "{\"enabled\":false,\"id\":\"off\",\"package_id\":\"demo\"}],\"format_version\":1,"
            "\"package\":[{\"id\":\"demo\",\"version\":\"1.0\"},{\"id\":\"ghost\",\"version\":\"2.0\"}],"
            "\"resource\":[{\"feature_id\":\"main\",\"id\":\"rom\",\"package_id\":\"demo\","
            "\"path\":\"/tmp/a\\nb\\tc.sfc\"}]}\n");
}

TEST_F(ModState, QuotingRoundTripsEveryByte) {
  EXPECT_EQ(quote_toml("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(quote_toml("\n\r\t\x01"), "\"\\n\\r\\t\x01\"") << "other control bytes stay raw";
  std::string every;
  // Zero is left out; the string holds the other 255 byte values, including the quote, the
  // backslash, raw control bytes and bytes above 127 that do not form valid UTF-8 in this
  // sequence.
  for (int b = 1; b < 256; ++b) every += static_cast<char>(b);
  std::string back;
  ASSERT_TRUE(toml_text::parse_string(quote_toml(every), &back));
  EXPECT_EQ(back, every);
}

TEST_F(ModState, IdentityIsTheHashOfTheRecords) {
  // Nothing enabled: the three target records alone.
  add("demo", "1.0", feature("main", ""));
  ASSERT_EQ(start(), "ok");
  ASSERT_EQ(commit(), "ok");
  EXPECT_EQ(identity_hex(rt_), sha_hex(records({"vb-active-mods-v1", "gorvash", rom_sha_})));
  EXPECT_TRUE(rt_.plan_bound);
  EXPECT_NE(read(root_ / "state.toml").find("enabled = false"), std::string::npos);

  // One enabled feature with an option, a folder resource and an unselected one.
  fs::remove_all(root_ / "packages");
  const std::string manifest_body =
      feature("main") +
      "[[option]]\nfeature = \"main\"\nid = \"speed\"\nlabel = \"Speed\"\ntype = \"integer\"\nmax = 9\ndefault = 4\n"
      "[[resource]]\nfeature = \"main\"\nid = \"dir\"\nlabel = \"D\"\nformat = \"directory\"\n"
      "[[resource]]\nfeature = \"main\"\nid = \"opt\"\nlabel = \"O\"\nrequired = false\n";
  const fs::path dir = add("demo", "1.0", manifest_body);
  write("packages/demo/1.0/data/b.bin", "bb");
  write("picked/z/a.txt", "a");
  fs::create_directories(root_ / "picked/empty");
  // The commit above saved `enabled = false` for main. Read back, that would be an explicit choice
  // and would outweigh the new manifest's default, leaving main out of the hash.
  fs::remove(root_ / "state.toml");
  ASSERT_EQ(start(), "ok");
  rt_.selections["demo"].features["main"].resources["dir"] = (root_ / "picked").string();
  ASSERT_EQ(commit(), "ok");
  const std::string manifest_text = read(dir / "manifest.toml");
  // A folder is recorded as "directory", the number of files, then a path and content digest for
  // each file in path order. The package holds two files. The picked folder counts one, z/a.txt,
  // as its empty subfolder adds nothing. The option contributes its default 4, and the optional
  // resource without a path is recorded as "unselected".
  EXPECT_EQ(identity_hex(rt_),
            sha_hex(records({"vb-active-mods-v1", "gorvash", rom_sha_, "package", "demo", "1.0", "directory", "2",
                             "data/b.bin", sha_hex("bb"), "manifest.toml", sha_hex(manifest_text), "feature",
                             "main", "option", "speed", "4", "resource", "dir", "directory", "1", "z/a.txt",
                             sha_hex("a"), "resource", "opt", "unselected"})));
  EXPECT_EQ(rt_.committed.plugins.size(), rt_.validation.plugins.size());
}

TEST_F(ModState, IdentityFollowsEveryByteOptionAndFeature) {
  add("demo", "1.0",
      feature("main") + feature("more", "") +
          "[[option]]\nfeature = \"main\"\nid = \"on\"\nlabel = \"On\"\n"
          "[[resource]]\nfeature = \"main\"\nid = \"file\"\nlabel = \"F\"\n");
  write("data.bin", "0123");
  ASSERT_EQ(start(), "ok");
  FeatureSelection& main = rt_.selections["demo"].features["main"];
  main.resources["file"] = (root_ / "data.bin").string();
  ASSERT_EQ(commit(), "ok");
  const std::string first = identity_hex(rt_);
  ASSERT_EQ(commit(), "ok");
  EXPECT_EQ(identity_hex(rt_), first) << "same contents, same identity";
  std::vector<std::string> seen{first};
  // Each change is applied on top of those before it, so the contents differ by one thing from
  // commit to commit. "0123" becomes "0124", the same length, so the bytes and not just the size
  // must reach the hash. The option goes from its default to "true".
  const struct {
    const char* what;
    void (*change)(Runtime& rt, const fs::path& root);
  } changes[] = {
      {"a byte of the resource", [](Runtime&, const fs::path& root) { std::ofstream(root / "data.bin") << "0124"; }},
      {"an option value", [](Runtime& rt, const fs::path&) { rt.selections["demo"].features["main"].values["on"] = "true"; }},
      {"one more feature",
       [](Runtime& rt, const fs::path&) {
         rt.selections["demo"].features["more"].enabled = true;
         rt.selections["demo"].features["more"].explicit_ = true;
       }},
      {"a byte of the package", [](Runtime&, const fs::path& root) { std::ofstream(root / "packages/demo/1.0/x") << "x"; }},
  };
  for (const auto& c : changes) {
    c.change(rt_, root_);
    ASSERT_EQ(commit(), "ok") << c.what;
    for (const std::string& earlier : seen) EXPECT_NE(identity_hex(rt_), earlier) << c.what;
    seen.push_back(identity_hex(rt_));
  }
}

TEST_F(ModState, FolderWalkStopsAtItsLimits) {
  const std::string limits = "Active mod contents are linked, unsupported, unreadable or exceed package limits";
  const fs::path dir = add("demo", "1.0", feature("main"));
  std::vector<uint8_t> buffer;
  std::string error;
  // The manifest, the folder "many" and 4,094 files in it: 4,096 entries.
  fs::create_directories(dir / "many");
  for (int i = 0; i < 4094; ++i) std::ofstream(dir / "many" / std::to_string(i));
  EXPECT_TRUE(identity_content(dir, buffer, nullptr)) << "4,096 entries";
  std::ofstream(dir / "many/extra");
  EXPECT_FALSE(identity_content(dir, buffer, &error)) << "4,097 entries";
  EXPECT_EQ(error, limits);
  fs::remove_all(dir / "many");

  fs::path deep = dir;
  // Files directly in `dir` have depth 0, so a file below sixteen folders has depth 16. `e` itself
  // also lies at depth 16 and passes; the file inside it is the first at 17.
  for (int level = 0; level < 16; ++level) deep /= "d";
  fs::create_directories(deep / "e");
  std::ofstream(deep / "at16");  // below 16 folders: depth 16
  EXPECT_TRUE(identity_content(dir, buffer, nullptr)) << "depth 16";
  std::ofstream(deep / "e/at17");
  // `error` still holds the same message from the entry check; uncleared, it could hide a refusal
  // that sets none.
  error.clear();
  EXPECT_FALSE(identity_content(dir, buffer, &error)) << "depth 17";
  EXPECT_EQ(error, limits);

  ASSERT_EQ(start(), "ok");
  EXPECT_EQ(commit(), limits);
  EXPECT_FALSE(rt_.plan_bound);
}

TEST_F(ModState, LinkedOrStrangeContentsAreRefused) {
  const std::string limits = "Active mod contents are linked, unsupported, unreadable or exceed package limits";
  write("real/file", "x");
  fs::create_symlink(root_ / "real/file", root_ / "link");
  fs::create_directories(root_ / "walk");
  fs::create_symlink(root_ / "real", root_ / "walk/inner");
  fs::create_directories(root_ / "fifo");
  ASSERT_EQ(mkfifo((root_ / "fifo/pipe").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((root_ / "pipe").c_str(), 0600), 0);
  const struct {
    fs::path path;
    std::string error;
  } cases[] = {
      {"", limits},
      {root_ / "link", limits},
      {root_ / "walk", limits},
      {root_ / "fifo", limits},
      {root_ / "pipe", limits},
      {"/", limits},
      {root_ / "missing", limits},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> buffer;
    std::string error;
    EXPECT_FALSE(identity_content(c.path, buffer, &error)) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
  }
}

TEST_F(ModState, Sha256OfFilesReadsInPiecesAndRefusesNonFiles) {
  // 131,079 bytes: two stretches of 64 KiB and 7 bytes. The 'z' at offset 70,000 lies 4,464 bytes
  // into the second stretch, so a digest that swapped stretches or read the first one twice would
  // come out different.
  std::string big(65536 * 2 + 7, 'q');
  big[70000] = 'z';
  const struct {
    std::string bytes;
  } files[] = {{""}, {"abc"}, {big}};
  for (const auto& f : files) {
    const fs::path path = write("f.bin", f.bytes);
    std::string digest;
    ASSERT_TRUE(sha256_file(path, digest, nullptr));
    EXPECT_EQ(digest, sha_hex(f.bytes)) << f.bytes.size();
  }
  ASSERT_EQ(mkfifo((root_ / "pipe").c_str(), 0600), 0);
  for (const fs::path& path : {root_ / "pipe", root_, root_ / "missing", fs::path("/dev/zero")}) {
    // The digest is filled beforehand to show that a refusal does not touch it. /dev/zero is among
    // the paths because reading it never ends.
    std::string digest = "untouched", error;
    EXPECT_FALSE(sha256_file(path, digest, &error)) << path;
    EXPECT_EQ(error, "Cannot read original image or resource") << path;
    EXPECT_EQ(digest, "untouched");
  }
}

TEST_F(ModState, CommitRefusalsKeepThePreviousCommit) {
  rt_.registered_plugins["x"] = {plugin_fn, ""};
  EXPECT_EQ(commit(), "A verified original ROM is required before activating mods.") << "not initialised";
  add("demo", "1.0", feature("main") + plugin("main", "x"));
  ASSERT_EQ(start(), "ok");
  ASSERT_EQ(commit(), "ok");
  const auto identity = rt_.identity;
  const std::string saved = read(root_ / "state.toml");
  ASSERT_EQ(mkfifo((root_ / "pipe.sfc").c_str(), 0600), 0);
  write("other.sfc", "another image");
  write("victim.toml", "victim");

  const struct {
    const char* what;
    // A null `arrange` means that a bad ROM path is the whole case. The other cases pass the right
    // ROM and disturb the state paths instead.
    void (*arrange)(const fs::path& root);
    fs::path rom;
    std::string error;
  } cases[] = {
      {"no ROM path", nullptr, "", "A verified original ROM is required before activating mods."},
      {"missing ROM", nullptr, root_ / "none.sfc", "Cannot read original image or resource"},
      {"a FIFO as ROM", nullptr, root_ / "pipe.sfc", "Cannot read original image or resource"},
      {"another ROM", nullptr, root_ / "other.sfc", "The selected ROM does not match this mod catalog target."},
      {"state.toml.tmp a link",
       [](const fs::path& root) { fs::create_symlink(root / "victim.toml", root / "state.toml.tmp"); }, rom_,
       "Mod state paths cannot be links"},
      {"state.toml.tmp a folder", [](const fs::path& root) { fs::create_directories(root / "state.toml.tmp/x"); },
       rom_, "cannot write mod state"},
      {"state.toml a link",
       [](const fs::path& root) {
         // The real file is moved aside and linked to, so a write through the link would show in
         // saved.toml. This case has to come last, because state.toml stays a link after it.
         fs::rename(root / "state.toml", root / "saved.toml");
         fs::create_symlink(root / "saved.toml", root / "state.toml");
       },
       rom_, "Mod state paths cannot be links"},
  };
  for (const auto& c : cases) {
    // Clears what the case before left under the temporary's name. For a symbolic link this
    // removes the link and not victim.toml, which is compared at the end.
    fs::remove_all(root_ / "state.toml.tmp");
    if (c.arrange) c.arrange(root_);
    EXPECT_EQ(commit(c.rom), c.error) << c.what;
    EXPECT_EQ(rt_.identity, identity) << c.what;
    EXPECT_TRUE(rt_.plan_bound) << c.what;
    EXPECT_EQ(rt_.committed.plugins.size(), 1u) << c.what;
  }
  EXPECT_EQ(read(root_ / "saved.toml"), saved) << "nothing written through a link";
  EXPECT_EQ(read(root_ / "victim.toml"), "victim");
  fs::remove(root_ / "state.toml");

  // A leftover regular temporary is replaced.
  write("state.toml.tmp", "left over");
  ASSERT_EQ(commit(), "ok");
  EXPECT_EQ(read(root_ / "state.toml"), saved);
  EXPECT_FALSE(fs::exists(root_ / "state.toml.tmp"));

  // Conflicts found at commit are refused too.
  rt_.registered_plugins.clear();
  // Without its registered function, plugin "x" cannot be resolved. The validation now holds the
  // failed result while the committed plan keeps its one plugin, so the two must stay separate.
  EXPECT_EQ(commit(), "Resolve the highlighted mod conflicts before Play.");
  EXPECT_EQ(rt_.identity, identity);
  EXPECT_EQ(rt_.committed.plugins.size(), 1u);
  EXPECT_FALSE(rt_.validation.ok);
}

}  // namespace
