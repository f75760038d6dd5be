// What peers compare: the effective set, exemptions of presentation-only
// features, the check and adoption of a host's set, the temporary selection
// and the netplay rows.
#include "mods/exchange/netplay_set.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mods/exchange/package_archive.h"
#include "mods/mod_runtime.h"
#include "mods/runtime/catalog.h"
#include "mods/runtime/provider.h"
#include "mods/runtime/state_file.h"
#include "runtime/dispatch/program_sources.h"

namespace {

using namespace Varlune;
namespace fs = std::filesystem;

// Written into each manifest by install and passed to mod_runtime_initialize by start, so the
// packages match the running target. It has the form of a digest, 64 lower-case hex digits.
const std::string kTarget(64, 'a');

// The temporary stream closes at the end of the statement, so the text is on disk before the next
// step reads it.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A missing file reads as an empty string, not as an error.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Passing keys replaces the default text, so a caller that wants the feature on has to repeat
// default_enabled, as the skin feature does.
std::string feature(const std::string& id, const std::string& keys = "default_enabled = true\n") {
  return "[[feature]]\nid = \"" + id + "\"\nname = \"" + id + "\"\n" + keys;
}

std::string option(const std::string& feature_id, const std::string& id, const std::string& keys) {
  return "[[option]]\nfeature = \"" + feature_id + "\"\nid = \"" + id + "\"\nlabel = \"" + id + "\"\n" + keys;
}

std::string plugin(const std::string& feature_id, const std::string& id) {
  return "[[plugin]]\nfeature = \"" + feature_id + "\"\nid = \"" + id + "\"\n";
}

// The two bodies are empty because the tests depend on which kind a plugin id is registered as,
// not on what it runs.
void present() {}
void simulate() {}

// The call returns the length of the full text even when it is cut, so the comparison with strlen
// also fails if a set outgrows the 8192 bytes.
std::string effective() {
  char buffer[8192];
  const int32_t n = snes_mod_runtime_effective_set_c(buffer, sizeof buffer);
  EXPECT_EQ(size_t(n), strlen(buffer));
  return buffer;
}

// The "x" shows that the call always writes the message: an empty result means it was cleared, not
// skipped. Up to 199 characters fit before the terminator.
std::string check(const char* host, int32_t* code) {
  char message[200] = "x";
  *code = snes_mod_runtime_check_set_c(host, message, sizeof message);
  return message;
}

std::string adopt(const char* host, int32_t* code) {
  char message[200] = "x";
  *code = snes_mod_runtime_adopt_set_c(host, message, sizeof message);
  return message;
}

// The runtime, the plugin registry and the cosmetic allowlist are process-wide, so SetUp rebuilds
// the state before each test. start is left to the test, which may first install more packages or
// check the answers given before initialization.
class NetplaySet : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart. Clearing the folder first matters because TearDown
    // leaves it in place after a failure.
    base_ = testing::TempDir() + "varlune_netplay_" + std::to_string(getpid());
    fs::remove_all(base_);
    root_ = base_ / "mods";
    // Registered plugins live outside the Runtime object, so they need their own clearing. Plugins
    // have to be registered again afterwards.
    state() = Runtime();
    registered_plugins().clear();
    snes_mod_register_presentation_plugin("demo.present", present);
    snes_mod_register_activation_plugin("demo.simulate", simulate);
    // b.pkg is installed first but sorts after a.pkg.
    install("b.pkg", "1.0",
            feature("speed") + option("speed", "zeta", "type = \"boolean\"\ndefault = false\n") +
                option("speed", "level", "type = \"integer\"\ndefault = 2\nmin = 0\nmax = 5\n") + feature("extra") +
                feature("idle", "default_enabled = false\n"));
    // Version 2.0 is the one selected without a saved choice, and only it has the feature
    // "second", so a switch to 1.0 shows in the effective set.
    install("a.pkg", "2.0", feature("main") + feature("second"));
    install("a.pkg", "1.0", feature("main"));
    // Ships its manifest only and claims presentation.
    install("c.look", "1.0",
            feature("skin", "default_enabled = true\npresentation_only = true\n") + plugin("skin", "demo.present"));
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(base_);
  }

  // The body follows the [[target]] table and should therefore open with a table header of its
  // own; bare keys would land in the target. An empty name falls back to the id.
  void install(const std::string& id, const std::string& version, const std::string& body,
               const std::string& name = "") {
    write(root_ / "packages" / id / version / "manifest.toml",
          "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" +
              (name.empty() ? id : name) + "\"\n[[target]]\ngame_id = \"gorvash-usa\"\nrom_sha256 = \"" + kTarget +
              "\"\n" + body);
  }
  // A failed ASSERT here leaves this helper only, and the calling test goes on, so a failed start
  // can cause further failures below it.
  void start() {
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(root_, "gorvash-usa", kTarget, &error)) << error;
  }
  std::string digest_of(const char* id, const char* version) {
    char digest[65] = {};
    EXPECT_EQ(snes_mod_runtime_package_digest_c(id, version, digest, sizeof digest), 1);
    return digest;
  }

  fs::path base_, root_;
};

// Packages come in id order, features in manifest order and options sorted by id: zeta is declared
// before level but printed after it. The disabled feature idle does not appear.
TEST_F(NetplaySet, EffectiveSetText) {
  EXPECT_EQ(effective(), "(none)\n") << "before the start";
  start();
  const std::string with_skin =
      "a.pkg@2.0/main\na.pkg@2.0/second\nb.pkg@1.0/speed level=2 zeta=false\nb.pkg@1.0/extra\nc.look@1.0/skin\n";
  EXPECT_EQ(effective(), with_skin);
  // Allowed, the presentation-only feature leaves the set; taken off the
  // list, it comes back.
  snes_mod_runtime_set_cosmetic_allow_c("c.look@1.0");
  // Cutting at c.look works because its line is the last one in the set.
  const std::string without_skin = with_skin.substr(0, with_skin.find("c.look"));
  EXPECT_EQ(effective(), without_skin);
  snes_mod_runtime_set_cosmetic_allow_c("");
  EXPECT_EQ(effective(), with_skin);

  // A network-local option is left out of the compared text, so peers may differ in it. The result
  // is 1 when the option exists and 0 for an unknown or null name.
  EXPECT_EQ(snes_mod_runtime_network_local_option_c("b.pkg", "speed", "zeta"), 1);
  EXPECT_EQ(snes_mod_runtime_network_local_option_c("b.pkg", "speed", "level"), 1);
  EXPECT_EQ(snes_mod_runtime_network_local_option_c("b.pkg", "speed", "gone"), 0);
  EXPECT_EQ(snes_mod_runtime_network_local_option_c("b.pkg", nullptr, "level"), 0);
  EXPECT_EQ(snes_mod_runtime_network_local_option_c("x.pkg", "speed", "level"), 0);
  EXPECT_NE(effective().find("b.pkg@1.0/speed\n"), std::string::npos) << "the line stays without its options";

  char four[4] = "xyz";
  // The 19 characters are " level=2 zeta=false", 8 plus 11, gone since both options became local.
  // The return value is the full length whatever the buffer holds; four bytes take "a.p" and the
  // terminator, and a zero size writes nothing.
  EXPECT_EQ(snes_mod_runtime_effective_set_c(four, sizeof four), int32_t(with_skin.size() - 19));
  EXPECT_STREQ(four, "a.p");
  EXPECT_EQ(snes_mod_runtime_effective_set_c(nullptr, 100), int32_t(with_skin.size() - 19));
  EXPECT_EQ(snes_mod_runtime_effective_set_c(four, 0), int32_t(with_skin.size() - 19));
  EXPECT_STREQ(four, "a.p");

  snes_program_sources_interpreter_only("test");
  const std::string fingerprint = snes_program_sources_fingerprint();
  ASSERT_FALSE(fingerprint.empty());
  const std::string text = effective();
  // Taking everything from the marker to the end also proves that the fingerprint line comes last.
  EXPECT_EQ(text.substr(text.find("native-source=")), "native-source=" + fingerprint + "\n") << text;
  snes_program_sources_begin();  // no source selected, as the tests after this one expect
}

// The code names the kind of difference: 0 equal, 1 package not installed, 2 version not
// installed, 3 any other mismatch, with LocalSetTooLargeToCompare adding 4. The message names the
// culprit where one is found.
TEST_F(NetplaySet, CheckCodes) {
  start();
  const std::string local = effective();
  const std::string long_value(5000, '9');
  // Version 1.0 of a.pkg gives 3 and not 2, because it is installed and merely not selected. Lines
  // that do not parse and tokens without an equals sign are passed over, leaving the general
  // message. For the long value, "level=" and 193 digits fill the 199 characters that fit.
  const struct {
    const char* what;
    std::string host;
    int32_t code;
    std::string message;
  } cases[] = {
      {"equal", local, 0, ""},
      {"package missing", "x.pkg@1.0/main\n", 1, "missing mod: x.pkg"},
      {"other version", "b.pkg@9.0/speed\n", 2, "b.pkg needs version 9.0"},
      {"older version installed", "a.pkg@1.0/main\n", 3, "your selection differs; match the host's"},
      {"no feature", "a.pkg@2.0/third\n", 3, "a.pkg has no feature third"},
      {"no option", "b.pkg@1.0/speed turbo=1\n", 3, "b.pkg has no option turbo"},
      {"value out of range", "b.pkg@1.0/speed level=7\n", 3, "level=7 not available here"},
      {"value too long", "b.pkg@1.0/speed level=" + long_value, 3,
       std::string("level=") + long_value.substr(0, 200 - 7)},
      {"only the fingerprint differs", local + "native-source=abc\n", 3, "your selection differs; match the host's"},
      {"nothing usable", "no at sign\nx@y\n\n(none)\ntokens without equals\n", 3,
       "your selection differs; match the host's"},
      {"no line feed at all", "a.pkg@2.0/main a b c", 3, "your selection differs; match the host's"},
      {"empty package id", "@1.0/main\n", 1, "missing mod: "},
      {"empty text", "", 3, "your selection differs; match the host's"},
  };
  for (const auto& c : cases) {
    int32_t code = -1;
    const std::string message = check(c.host.c_str(), &code);
    EXPECT_EQ(code, c.code) << c.what;
    EXPECT_EQ(message, c.message.substr(0, 199)) << c.what;
  }
  int32_t null_code = -1;
  EXPECT_EQ(check(nullptr, &null_code), "no set supplied");
  EXPECT_EQ(null_code, 3);

  // 100,000 lines without a line to act on, and tiny or absent buffers.
  std::string many;
  // Each line names an installed feature and an allowed value, so the search for a culprit runs
  // through all of them and ends with the general message.
  for (int i = 0; i < 100000; ++i) many += "b.pkg@1.0/speed zeta=true\n";
  int32_t code = -1;
  EXPECT_EQ(check(many.c_str(), &code), "your selection differs; match the host's");
  // One byte has room for the terminator alone. The code still arrives, as it does with a null
  // buffer or a zero size.
  char one[1] = {'x'};
  EXPECT_EQ(snes_mod_runtime_check_set_c("x.pkg@1/m", one, sizeof one), 1);
  EXPECT_EQ(one[0], 0);
  EXPECT_EQ(snes_mod_runtime_check_set_c("x.pkg@1/m", nullptr, 50), 1);
  EXPECT_EQ(snes_mod_runtime_check_set_c(nullptr, one, 0), 3);
}

TEST_F(NetplaySet, LocalSetTooLargeToCompare) {
  std::string features;
  // The names add 5690 bytes to the 99 of the usual set, 5789 in all: above the 4096 asserted
  // below and still within the 8192 of effective().
  for (int i = 0; i < 200; ++i) features += feature("feature-number-" + std::to_string(i));
  install("z.pkg", "1.0", features);
  start();
  ASSERT_GE(effective().size(), 4096u);
  int32_t code = -1;
  // Even an empty host text gets this answer, so the size of the local set is judged before the
  // host's lines.
  EXPECT_EQ(check("", &code), "local mod set too large to compare");
  EXPECT_EQ(code, 4);
  EXPECT_EQ(adopt("(none)\n", &code), "local mod set too large to compare");
  EXPECT_EQ(code, 4);
}

// The steps build on one another: each adoption starts from the selection, allowlist and local
// options left by the one before, so they cannot be reordered.
TEST_F(NetplaySet, Adoption) {
  start();
  int32_t code = -1;
  EXPECT_EQ(adopt(effective().c_str(), &code), "");
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(fs::exists(root_ / "state.toml")) << "an equal set changes nothing";
  // Adoption gives the same code and message as the check and stops there when a package is
  // missing.
  EXPECT_EQ(adopt("x.pkg@1.0/main\n", &code), "missing mod: x.pkg");
  EXPECT_EQ(code, 1);

  // The host enables nothing: every feature but the exempt one goes off.
  snes_mod_runtime_set_cosmetic_allow_c("c.look@1.0");
  EXPECT_EQ(adopt("(none)\n", &code), "");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c("a.pkg", "main"), 0);
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c("b.pkg", "speed"), 0);
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c("c.look", "skin"), 1);
  EXPECT_TRUE(fs::exists(root_ / "state.toml"));
  // Null empties the allowlist just as "" does. The skin now counts as an ordinary feature, so the
  // next adoption switches it off because the host does not name it.
  snes_mod_runtime_set_cosmetic_allow_c(nullptr);

  // Host values land, a network-local option keeps its own, the host's
  // version becomes the selected one.
  ASSERT_EQ(snes_mod_runtime_network_local_option_c("b.pkg", "speed", "zeta"), 1);
  EXPECT_EQ(adopt("a.pkg@1.0/main\nb.pkg@1.0/speed level=4 zeta=true\n", &code), "");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(state().selection.at("a.pkg").version, "1.0");
  char value[16];
  ASSERT_EQ(snes_mod_runtime_feature_option_value_c("b.pkg", "speed", "level", value, sizeof value), 1);
  EXPECT_STREQ(value, "4");
  // The host sent zeta=true, yet the local false stays, since the option was marked network-local
  // above.
  ASSERT_EQ(snes_mod_runtime_feature_option_value_c("b.pkg", "speed", "zeta", value, sizeof value), 1);
  EXPECT_STREQ(value, "false");
  EXPECT_EQ(effective(), "a.pkg@1.0/main\nb.pkg@1.0/speed level=4\n") << "the skin is no longer exempt";

  // A missing feature stops the adoption unsaved, features already off.
  const std::string saved = read(root_ / "state.toml");
  EXPECT_EQ(adopt("a.pkg@1.0/main\nb.pkg@1.0/ghost\n", &code), "could not enable b.pkg/ghost");
  EXPECT_EQ(code, 3);
  // Memory and disk now differ: the enabled features were switched off before the failure, while
  // the file still holds the last successful adoption. A caller has to expect a changed selection
  // after code 3.
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c("b.pkg", "speed"), 0);
  EXPECT_EQ(read(root_ / "state.toml"), saved);
  // The token without an equals sign is skipped and level=5 is still in range, so the first
  // failure is level=1 on the feature extra, which declares no options.
  EXPECT_EQ(adopt("b.pkg@1.0/speed level=5 bogus\nb.pkg@1.0/extra level=1\n", &code), "could not set level=1");
  EXPECT_EQ(code, 3);
}

// Begin takes a snapshot, an adoption then changes the live selection, and end brings the snapshot
// back. Saving in between writes the snapshot, so a session cut short does not leave the host's
// set on disk.
TEST_F(NetplaySet, TemporarySelection) {
  start();
  EXPECT_EQ(snes_mod_runtime_begin_temporary_c(), 1);
  const std::string own = state_text();
  int32_t code = -1;
  ASSERT_EQ(adopt("b.pkg@1.0/speed level=3\n", &code), "");
  EXPECT_EQ(snes_mod_runtime_begin_temporary_c(), 1) << "a second beginning keeps the first snapshot";
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c("a.pkg", "main"), 0);
  EXPECT_EQ(read(root_ / "state.toml"), own) << "the player's own selection is what reaches the disk";
  // A resource path set during the temporary selection survives its end, as checked below, while
  // the option value returns to 2. The allowlist set on the next line is empty again afterwards.
  state().selection["b.pkg"].features["speed"].resources["pack"] = "/music/pack.msu";
  snes_mod_runtime_set_cosmetic_allow_c("c.look@1.0");
  snes_mod_runtime_end_temporary_c();
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c("a.pkg", "main"), 1);
  char value[16];
  ASSERT_EQ(snes_mod_runtime_feature_option_value_c("b.pkg", "speed", "level", value, sizeof value), 1);
  EXPECT_STREQ(value, "2");
  EXPECT_EQ(state().selection.at("b.pkg").features.at("speed").resources.at("pack"), "/music/pack.msu");
  char allow[8] = "x";
  EXPECT_EQ(snes_mod_runtime_get_cosmetic_allow_c(allow, sizeof allow), 0);
  EXPECT_STREQ(allow, "");
  EXPECT_FALSE(state().temporary_active);
  const std::string after = state_text();
  snes_mod_runtime_end_temporary_c();
  EXPECT_EQ(state_text(), after) << "ending without beginning does nothing";
  // Without an initialized runtime there is no selection to put aside, so beginning reports 0.
  state().initialized = false;
  EXPECT_EQ(snes_mod_runtime_begin_temporary_c(), 0);
}

TEST_F(NetplaySet, AllowListDigestsAndExemptions) {
  char text[256];
  EXPECT_EQ(snes_mod_runtime_exempted_packages_c(text, sizeof text), 0) << "before the start";
  EXPECT_EQ(snes_mod_runtime_package_digest_c("c.look", nullptr, text, sizeof text), 0);
  // Three calls give two lines: repeating the same list prints nothing, and emptying it counts as
  // a change.
  testing::internal::CaptureStderr();
  snes_mod_runtime_set_cosmetic_allow_c("x@1");
  snes_mod_runtime_set_cosmetic_allow_c("x@1");
  snes_mod_runtime_set_cosmetic_allow_c("");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "mods: cosmetic allowlist = x@1\nmods: cosmetic allowlist = (nothing exempt)\n");
  start();

  const std::string digest = digest_of("c.look", "");
  EXPECT_EQ(digest, digest_of("c.look", "1.0"));
  // The digest needs 65 bytes with its terminator, so 64 is refused instead of cut. A null buffer
  // of size 0 merely asks whether the package exists.
  EXPECT_EQ(snes_mod_runtime_package_digest_c("c.look", "1.0", text, 64), 0);
  EXPECT_EQ(snes_mod_runtime_package_digest_c("c.look", "1.0", nullptr, 0), 1);
  EXPECT_EQ(snes_mod_runtime_package_digest_c("c.look", "9.9", text, sizeof text), 0);
  EXPECT_EQ(snes_mod_runtime_package_digest_c("nope", nullptr, text, sizeof text), 0);
  EXPECT_EQ(snes_mod_runtime_package_digest_c(nullptr, nullptr, text, sizeof text), 0);

  std::string upper = digest;
  for (char& c : upper) c = char(toupper(c));
  // Entries are separated by semicolons, trimmed, and need id@version; a digest after # is
  // optional and compared without regard to case. Nothing after the # counts as no digest. A wrong
  // digest does not match, but it does not block a later entry that does.
  const struct {
    std::string list;
    bool exempt;
  } lists[] = {
      {"c.look@1.0", true},
      {" c.look@1.0 # " + upper + " ", true},
      {"c.look@1.0#", true},
      {"c.look@1.0#" + std::string(64, '0'), false},
      {"c.look@1.0#" + std::string(64, '0') + ";c.look@1.0", true},
      {"c.look@2.0", false},
      {"c.look", false},
      {";;", false},
  };
  for (const auto& c : lists) {
    snes_mod_runtime_set_cosmetic_allow_c(c.list.c_str());
    const int32_t n = snes_mod_runtime_exempted_packages_c(text, sizeof text);
    EXPECT_EQ(std::string(text, size_t(n)), c.exempt ? "c.look@1.0#" + digest + "\n" : "") << c.list;
    // The counterpart of the exempted list: a presentation-only feature that is not allowed
    // appears here, so the skin is in exactly one of the two texts.
    snes_mod_runtime_unapproved_cosmetics_c(text, sizeof text);
    EXPECT_STREQ(text, c.exempt ? "" : "c.look@1.0/skin\n") << c.list;
  }
}

TEST_F(NetplaySet, PresentationClaims) {
  // Three claims, one per outcome: no plugin at all is admitted, a plugin registered for
  // activation is refused, and so is an id that nobody registered.
  install("e.look", "1.0",
          feature("plain", "default_enabled = true\npresentation_only = true\n") +
              feature("sim", "default_enabled = true\npresentation_only = true\n") + plugin("sim", "demo.simulate") +
              feature("unknown", "default_enabled = true\npresentation_only = true\n") +
              plugin("unknown", "demo.none"));
  // The content is no valid manifest, so the file name alone decides that it does not count as an
  // extra file.
  write(root_ / "packages/c.look/1.0/nested/manifest.toml", "a manifest in a folder still counts");
  start();
  const Package& look = state().packages.at("c.look").at("1.0");
  const Package& e = state().packages.at("e.look").at("1.0");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(claim_admissible(look, look.features[0]));
  EXPECT_TRUE(claim_admissible(e, e.features[0]));
  EXPECT_FALSE(claim_admissible(e, e.features[1]));
  EXPECT_FALSE(claim_admissible(e, e.features[2]));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "mods: e.look/sim claims presentation_only, but this build does not classify plugin 'demo.simulate' as "
            "presentation -- the claim is refused and the feature is treated as simulation-affecting\n"
            "mods: e.look/unknown claims presentation_only, but this build does not classify plugin 'demo.none' as "
            "presentation -- the claim is refused and the feature is treated as simulation-affecting\n");

  // A readme refuses the claim; the folder is walked once, the line is
  // printed on every query.
  install("f.look", "1.0", feature("skin", "default_enabled = true\npresentation_only = true\n"));
  write(root_ / "packages/f.look/1.0/readme.txt", "hello");
  // The second start picks up f.look. Packages are looked up afresh from here on, since references
  // taken before a restart may no longer point at live entries.
  start();
  const Package& f = state().packages.at("f.look").at("1.0");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(claim_admissible(f, f.features[0]));
  fs::remove(root_ / "packages/f.look/1.0/readme.txt");
  // Still refused with the readme gone, because the result of the first walk is remembered; only
  // the message is repeated.
  EXPECT_FALSE(claim_admissible(f, f.features[0]));
  const std::string line =
      "mods: f.look claims presentation_only but ships files beyond its manifest -- the claim is refused\n";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), line + line);
  // A link to a folder is not entered.
  fs::create_directory_symlink(base_, root_ / "packages/c.look/1.0/elsewhere");
  // The link leads to base_, which holds other packages' files and the link itself. Following it
  // would find files beyond the manifest and lead back into the same folder.
  const Package& again = state().packages.at("c.look").at("1.0");
  EXPECT_TRUE(claim_admissible(again, again.features[0]));
}

TEST_F(NetplaySet, Rows) {
  // Values at the limits of a row: a 32-character version keeps g.long out of both listings, a
  // 64-character name leaves the name empty, and 30 features join to 319 characters, cut to 191.
  install("g.long", std::string(32, '1'), feature("main"));
  install("h.named", "1.0", feature("main"), std::string(64, 'N'));
  std::string many;
  for (int i = 0; i < 30; ++i) many += feature("feature-" + std::to_string(i));
  install("i.wide", "1.0", many);
  RiruDurSetRow rows[16];
  // The pattern marks bytes that no call has written, which shows below that empty requests and
  // rows past the given capacity are left alone.
  memset(rows, 0x5A, sizeof rows);
  EXPECT_EQ(snes_mod_runtime_plan_rows_c(rows, 16), 0) << "before the start";
  start();
  EXPECT_EQ(snes_mod_runtime_plan_rows_c(rows, 0), 0);
  EXPECT_EQ(snes_mod_runtime_plan_rows_c(nullptr, 4), 0);
  EXPECT_EQ(rows[0].package_id[0], 0x5A);
  ASSERT_EQ(snes_mod_runtime_plan_rows_c(rows, 1), 1);
  EXPECT_STREQ(rows[0].package_id, "a.pkg");
  EXPECT_EQ(rows[1].package_id[0], 0x5A);

  const int32_t plan = snes_mod_runtime_plan_rows_c(rows, 16);
  std::vector<std::string> ids;
  for (int i = 0; i < plan; ++i) ids.push_back(rows[i].package_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a.pkg", "b.pkg", "c.look", "h.named", "i.wide"}));
  EXPECT_STREQ(rows[0].version, "2.0");
  EXPECT_STREQ(rows[0].name, "a.pkg");
  EXPECT_STREQ(rows[0].features, "main,second");
  EXPECT_STREQ(rows[1].features, "speed,extra");
  EXPECT_STREQ(rows[3].name, "") << "a 64-byte name";
  EXPECT_EQ(strlen(rows[4].features), 191u);
  EXPECT_EQ(rows[4].features[191], 0);
  // The rest of the name field is zero, so nothing of the 0x5A pattern is left behind the text.
  for (size_t i = strlen(rows[0].name); i < sizeof rows[0].name; ++i) ASSERT_EQ(rows[0].name[i], 0);

  memset(rows, 0x5A, sizeof rows);
  // Lists both versions of a.pkg, where the plan has just the selected one, and leaves the
  // features empty.
  const int32_t installed = snes_mod_runtime_installed_rows_c(rows, 16);
  ids.clear();
  for (int i = 0; i < installed; ++i) ids.push_back(std::string(rows[i].package_id) + "@" + rows[i].version);
  EXPECT_EQ(ids, (std::vector<std::string>{"a.pkg@1.0", "a.pkg@2.0", "b.pkg@1.0", "c.look@1.0", "h.named@1.0",
                                           "i.wide@1.0"}));
  EXPECT_STREQ(rows[0].features, "");

  char name[8] = "x";
  // The answer is 1 for installed, 0 when the package exists without that version and -1 for an
  // unknown id; a null or empty version accepts any. The name is cut to the buffer, here seven
  // characters, and emptied for an unknown id.
  EXPECT_EQ(snes_mod_runtime_have_package_c("g.long", nullptr, name, sizeof name), 1);
  EXPECT_STREQ(name, "g.long");
  EXPECT_EQ(snes_mod_runtime_have_package_c("b.pkg", "", name, sizeof name), 1);
  EXPECT_EQ(snes_mod_runtime_have_package_c("a.pkg", "3.0", name, sizeof name), 0);
  EXPECT_EQ(snes_mod_runtime_have_package_c("h.named", "1.0", name, sizeof name), 1);
  EXPECT_STREQ(name, "NNNNNNN");
  EXPECT_EQ(snes_mod_runtime_have_package_c("x.pkg", "1.0", name, sizeof name), -1);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(snes_mod_runtime_have_package_c(nullptr, nullptr, nullptr, 0), -1);
  // This id counts as present although the fixture never installs it and neither listing above
  // shows it.
  EXPECT_EQ(snes_mod_runtime_have_package_c(kCoveragePackageId, nullptr, nullptr, 0), 1);
}

}  // namespace
