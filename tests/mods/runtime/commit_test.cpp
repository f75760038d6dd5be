// The commit before play: the image and the selection checked, state.toml
// written whole, the plan kept, an MSU-1 pack handed over through the
// environment; and the trusted plugins activated from the plan.
#include "mods/runtime/commit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "mods/mod_runtime.h"
#include "mods/runtime/catalog.h"
#include "mods/runtime/hooks.h"
#include "mods/runtime/state_file.h"
#include "platform/fs.h"
#include "support/sha_hex.h"

namespace {

using namespace Varlune;
namespace fs = std::filesystem;

// Gives the bytes unchanged. A missing file reads as an empty string, so tests for absence ask
// fs::exists instead.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Global because the callbacks take no argument through which they could find the fixture; SetUp
// empties it.
std::vector<std::string> calls;
void plugin_first() { calls.push_back("first"); }
void plugin_second() { calls.push_back("second"); }
void reset_hook() { calls.push_back("reset"); }
void frame_hook() {}

// Keeps a ROM image and a mods folder side by side under one root. Manifests made by install name
// the digest of that image, so their features support it, and each test changes the selection in
// the global runtime between start and commit.
class ModCommit : public testing::Test {
 protected:
  void SetUp() override {
    root_ = testing::TempDir() + "varlune_commit_" + std::to_string(getpid());
    fs::remove_all(root_);
    // Only the root is made here. The mods folder is left out so that a test can show that nothing
    // created it.
    fs::create_directories(root_);
    // The target: 64 KiB of a pattern.
    image_.resize(0x10000);
    // The bytes repeat every 256 positions, for instance 37 * 7 = 259, kept as 3. The size is an
    // exact multiple of 32 KiB, so no header is assumed.
    for (size_t i = 0; i < image_.size(); ++i) image_[i] = char(i * 7);
    target_ = sha_hex(image_);
    rom_ = write("game.sfc", image_);
    state() = Runtime();
    registered_plugins().clear();
    calls.clear();
  }
  void TearDown() override {
    // An assertion that ends a test early would skip the test's own reset and leave the fault in
    // place for the tests after it.
    platform_fs_set_fault_hook(nullptr);
    if (!HasFailure()) fs::remove_all(root_);
  }

  fs::path write(const std::string& relative, const std::string& text) {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  void install(const std::string& id, const std::string& body) {
    write("mods/packages/" + id + "/1.0.0/manifest.toml",
          "format_version = 1\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id +
              "\"\n[[target]]\ngame_id = \"gorvash-usa\"\nrom_sha256 = \"" + target_ + "\"\n" + body);
  }
  // Records the error text as a failure and also returns the result, so that a test can stop with
  // ASSERT_TRUE.
  bool start() {
    std::string error;
    const bool ok = mod_runtime_initialize(root_ / "mods", "gorvash-usa", target_, &error);
    EXPECT_TRUE(ok) << error;
    return ok;
  }
  std::string state_file() const { return slurp(root_ / "mods/state.toml"); }

  fs::path root_, rom_;
  std::string image_, target_;
};

TEST_F(ModCommit, NotStartedCommitsNothing) {
  EXPECT_TRUE(mod_runtime_commit(rom_.string(), nullptr));
  // The path names no file and the commit still succeeds, so before a start the image is not even
  // opened. Saving preferences, in contrast, reports failure.
  EXPECT_EQ(snes_mod_runtime_commit_c("/nowhere.sfc"), 1);
  EXPECT_FALSE(fs::exists(root_ / "mods"));
  EXPECT_EQ(snes_mod_runtime_save_preferences_c(), 0);
}

TEST_F(ModCommit, TheImageMustBeTheTarget) {
  install("demo.pkg", "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n");
  ASSERT_TRUE(start());
  // A copier header is dropped only when the size modulo 32 KiB is 512.
  const fs::path headered = write("headered.sfc", std::string(512, 'h') + image_);
  // 65536 + 256 leaves 256, so nothing is skipped and the added bytes change the digest.
  const fs::path odd = write("odd.sfc", std::string(256, 'h') + image_);
  const fs::path other = write("other.sfc", std::string(0x10000, 'x'));
  std::string digest;
  // The digest helper drops the header itself, which is why the commit accepts the same file
  // further down.
  ASSERT_TRUE(sha256_file(headered, digest, nullptr));
  EXPECT_EQ(digest, target_);
  const struct {
    fs::path rom;
    std::string message;
  } cases[] = {
      {other, "The selected ROM does not match this mod catalog target."},
      {odd, "The selected ROM does not match this mod catalog target."},
      {root_ / "missing.sfc", "cannot open " + (root_ / "missing.sfc").string()},
      {root_ / "mods", "cannot open " + (root_ / "mods").string()},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(mod_runtime_commit(c.rom.string(), &error)) << c.rom;
    EXPECT_EQ(error, c.message);
    EXPECT_EQ(state().last_error, c.message);
    // The image is checked before the file is written, so a wrong ROM cannot change the saved
    // selection.
    EXPECT_FALSE(fs::exists(root_ / "mods/state.toml")) << "nothing written";
  }
  EXPECT_TRUE(mod_runtime_commit(headered.string(), nullptr)) << state().last_error;
  EXPECT_TRUE(mod_runtime_commit("", nullptr)) << "no image: no image check";
  // A commit that succeeds also clears the text left by the failures before it.
  EXPECT_EQ(state().last_error, "");
}

TEST_F(ModCommit, FindingsBlockThePlan) {
  install("demo.pkg", "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\nrequires = \"demo.gone/x\"\n");
  ASSERT_TRUE(start());
  // The image matches here, so the refusal can come only from the unmet requirement, and it too
  // comes before the write.
  EXPECT_EQ(snes_mod_runtime_commit_c(rom_.c_str()), 0);
  EXPECT_STREQ(snes_mod_runtime_last_error_c(), "Resolve the highlighted mod conflicts before Play.");
  EXPECT_FALSE(fs::exists(root_ / "mods/state.toml"));
}

TEST_F(ModCommit, StateFileLayoutAndRoundTrip) {
  install("demo.pkg",
          "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n"
          "[[feature]]\nid = \"alt\"\nname = \"Alt\"\n"
          "[[option]]\nfeature = \"main\"\nid = \"text\"\nlabel = \"Text\"\ntype = \"choice\"\ndefault = \"a\"\n"
          "[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n"
          "[[resource]]\nfeature = \"alt\"\nid = \"rom\"\nlabel = \"ROM\"\nrequired = false\n");
  ASSERT_TRUE(start());
  Runtime& rt = state();
  rt.shared_resources["pack"] = "/packs/a b.msu";
  FeatureSelection& main = rt.selection["demo.pkg"].features["main"];
  // Holds a quote, a newline, a backslash and a tab, each of which has to be escaped to stay
  // inside one quoted line.
  main.values["text"] = "say \"hi\"\nback\\slash\ttab";
  rt.selection["demo.pkg"].features["alt"].resources["rom"] = "/roms/x.sfc";
  // An empty path counts as nothing selected and is left out of the file.
  rt.selection["demo.pkg"].features["alt"].resources["unset"] = "";
  ASSERT_TRUE(mod_runtime_commit(rom_.string(), nullptr)) << rt.last_error;
  // Features come in id order, so "alt" stands before "main" although the manifest has them the
  // other way round. Each is followed by its own resources and values, because a values table
  // belongs to the feature before it. Features without a choice are written with the default in
  // effect, the engine's own package included.
  const std::string expected =
      "format_version = 1\n"
      "\n[[shared_resource]]\nid = \"pack\"\npath = \"/packs/a b.msu\"\n"
      "\n[[package]]\nid = \"demo.pkg\"\nversion = \"1.0.0\"\n"
      "\n[[package]]\nid = \"varlune.diagnostics.coverage\"\nversion = \"1.0.0\"\n"
      "\n[[feature]]\npackage_id = \"demo.pkg\"\nid = \"alt\"\nenabled = false\n"
      "\n[[resource]]\npackage_id = \"demo.pkg\"\nfeature_id = \"alt\"\nid = \"rom\"\npath = \"/roms/x.sfc\"\n"
      "\n[[feature]]\npackage_id = \"demo.pkg\"\nid = \"main\"\nenabled = true\n"
      "\n[feature.values]\ntext = \"say \\\"hi\\\"\\nback\\\\slash\\ttab\"\n"
      "\n[[feature]]\npackage_id = \"varlune.diagnostics.coverage\"\nid = \"capture\"\nenabled = false\n";
  EXPECT_EQ(state_file(), expected);
  EXPECT_EQ(rt.committed.ok, true);
  // Read back, the defaults are explicit choices, and writing again gives
  // the same bytes.
  ASSERT_TRUE(start());
  EXPECT_TRUE(state().selection.at("demo.pkg").features.at("main").enabled_set);
  EXPECT_EQ(state().selection.at("demo.pkg").features.at("main").values.at("text"), "say \"hi\"\nback\\slash\ttab");
  ASSERT_EQ(snes_mod_runtime_save_preferences_c(), 1);
  EXPECT_EQ(state_file(), expected);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root_ / "mods")) names.push_back(entry.path().filename());
  // Folder listings have no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"packages", "state.toml"})) << "no temporary file stays";
}

TEST_F(ModCommit, AFailedSaveKeepsTheOldFile) {
  install("demo.pkg", "[[feature]]\nid = \"main\"\nname = \"Main\"\n");
  ASSERT_TRUE(start());
  // Makes a good file first, and the edit below then gives the next save different content;
  // otherwise an unchanged file would prove nothing.
  ASSERT_TRUE(save_state());
  const std::string before = state_file();
  state().selection["demo.pkg"].features["main"] = {true, true, {}, {}};
  // The hook's result is the error the operation fails with, and 0 lets it go ahead. Only the
  // rename fails, so the new text is already complete in the temporary file when the save gives
  // up.
  platform_fs_set_fault_hook([](PlatformFsOp op, const char*) { return op == kPlatformFsRename ? EXDEV : 0; });
  EXPECT_EQ(snes_mod_runtime_commit_c(rom_.c_str()), 0);
  EXPECT_EQ(std::string(snes_mod_runtime_last_error_c()), std::string("cannot publish mod state: ") + strerror(EXDEV));
  EXPECT_EQ(state_file(), before) << "the old selection stays whole";
  // The temporary file left behind is named with the process's tag: random
  // bits and the clock in hexadecimal.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(root_ / "mods"))
    if (entry.path().extension() == ".tmp") left.push_back(entry.path().filename());
  // One file has to be found before its name is read below.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(std::regex_match(left[0], std::regex("state\\.toml\\.[0-9a-f]{1,8}-[0-9a-f]+\\.tmp"))) << left[0];
  platform_fs_set_fault_hook(nullptr);
  EXPECT_EQ(snes_mod_runtime_commit_c(rom_.c_str()), 1) << "the next save reuses the temporary name";
  EXPECT_NE(state_file(), before);
  // A root that cannot hold files.
  state().root = root_ / "game.sfc";
  // The root is now a regular file, so not even the temporary file can be created; the message
  // differs from that of a failed rename.
  EXPECT_FALSE(save_state());
  EXPECT_EQ(state().last_error, "cannot write mod state");
}

// The commit sets VARLUNE_MSU1 to the selected pack and has to remember what was there, including
// that nothing was. Once no pack is selected, the next commit puts that back.
TEST_F(ModCommit, MsuPackMovesTheEnvironmentAndGivesItBack) {
  install("demo.msu",
          "[[feature]]\nid = \"music\"\nname = \"Music\"\ndefault_enabled = true\n"
          "[[resource]]\nfeature = \"music\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"file-or-directory\"\n"
          "identity = \"snes.msu1.pack\"\nrequired = false\n");
  ASSERT_TRUE(start());
  // The pack is empty: its name and its existence are enough for the commit.
  const std::string pack = write("music/game.msu", "").string();
  // The first round begins with the variable unset and the second with a value from elsewhere,
  // because giving back means removing it in one case and setting it in the other.
  for (const char* before : {static_cast<const char*>(nullptr), "/earlier/pack.msu"}) {
    if (before) {
      setenv("VARLUNE_MSU1", before, 1);
    } else {
      unsetenv("VARLUNE_MSU1");
    }
    state().selection["demo.msu"].features["music"].resources["pack"] = pack;
    ASSERT_TRUE(mod_runtime_commit(rom_.string(), nullptr)) << state().last_error;
    EXPECT_STREQ(getenv("VARLUNE_MSU1"), pack.c_str());
    // The variable already holds the pack at this point. A commit that saved it again would take
    // its own path for the earlier value and later give back the wrong one.
    ASSERT_TRUE(mod_runtime_commit(rom_.string(), nullptr)) << "a second commit with the pack";
    state().selection["demo.msu"].features["music"].resources.clear();
    ASSERT_TRUE(mod_runtime_commit(rom_.string(), nullptr)) << state().last_error;
    if (before) {
      EXPECT_STREQ(getenv("VARLUNE_MSU1"), before);
    } else {
      EXPECT_EQ(getenv("VARLUNE_MSU1"), nullptr);
    }
  }
  // A named pack that is not an .msu file refuses the commit.
  state().selection["demo.msu"].features["music"].resources["pack"] = write("music/game.pcm", "").string();
  // The file exists, so it is refused for its extension.
  EXPECT_FALSE(mod_runtime_commit(rom_.string(), nullptr));
  EXPECT_EQ(state().last_error, "Select an .msu file");
  // The environment belongs to the whole process, and the second round left its earlier value in
  // it.
  unsetenv("VARLUNE_MSU1");
}

TEST_F(ModCommit, RegistrationAndActivation) {
  EXPECT_EQ(snes_mod_register_activation_plugin("demo.second", plugin_second), 1);
  // An id stays with the function that took it first. Repeating the same pair is harmless, so
  // registration code may run twice.
  EXPECT_EQ(snes_mod_register_activation_plugin("demo.second", plugin_second), 1) << "the same function again";
  EXPECT_EQ(snes_mod_register_activation_plugin("demo.second", plugin_first), 0) << "another function";
  // The id has capitals and a space, and the next call has no function; both are refused, and
  // demo.first stays free for the registration that follows.
  EXPECT_EQ(snes_mod_register_activation_plugin("Bad Id", plugin_first), 0);
  EXPECT_EQ(snes_mod_register_activation_plugin("demo.first", nullptr), 0);
  EXPECT_EQ(snes_mod_register_presentation_plugin("demo.first", plugin_first), 1);
  EXPECT_TRUE(registered_plugins().at("demo.first").presentation);
  EXPECT_FALSE(registered_plugins().at("demo.second").presentation);
  EXPECT_EQ(snes_mod_register_reset_callback(reset_hook), 1);
  install("demo.pkg",
          "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n"
          "[[plugin]]\nfeature = \"main\"\nid = \"demo.second\"\n[[plugin]]\nfeature = \"main\"\nid = \"demo.first\"\n");
  snes_mod_runtime_activate_plugins_c();
  EXPECT_TRUE(calls.empty()) << "nothing before the start";
  ASSERT_TRUE(start());
  // This callback and the memory request are made before activation on purpose: activating has to
  // drop both, so that nothing from an earlier run stays on.
  snes_mod_register_frame_callback(frame_hook);
  ASSERT_EQ(snes_mod_request_synthetic_sram_c(2048), 1);
  snes_mod_runtime_activate_plugins_c();
  // The reset callback runs even without a plan, while the two plugins wait for a commit that
  // succeeds.
  EXPECT_EQ(calls, std::vector<std::string>{"reset"}) << "no plan before the first commit";
  EXPECT_TRUE(frame_callbacks().empty());
  EXPECT_EQ(snes_mod_runtime_synthetic_sram_size_c(), 0u);
  calls.clear();
  ASSERT_EQ(snes_mod_runtime_commit_c(rom_.c_str()), 1) << snes_mod_runtime_last_error_c();
  snes_mod_runtime_activate_plugins_c();
  // The manifest lists demo.second first; the plan is sorted by id, and the reset comes before
  // both plugins.
  EXPECT_EQ(calls, (std::vector<std::string>{"reset", "first", "second"})) << "plugins in id order";
  // SetUp does not empty this list, so the hook would otherwise stay registered for later tests in
  // the process.
  reset_callbacks().clear();
}

}  // namespace
