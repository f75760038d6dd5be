// Plugin and callback registration, activation with the queries that only
// work inside it, and the user's edits, on the thread's active context.
#include "modcore/interface/internal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "modcore/interface/omod_context.h"

namespace {

using namespace OstrelMod;
using namespace omod_context;

// Plugin callbacks take no arguments, so the contexts, the ROM path and the log reach them through
// globals.
OmodContext* g_ctx;
OmodContext* g_other;
std::string g_rom;
std::vector<std::string> g_log;

void first() { g_log.push_back("first"); }
void second() { g_log.push_back("second"); }

TEST(ModRegistration, PluginsKeepTheirFirstCallbackAndExclusiveName) {
  // Argument checks come before the context is looked at.
  EXPECT_EQ(internal_mod_register_activation_plugin(nullptr, first), 0);
  EXPECT_EQ(internal_mod_register_activation_plugin("p", nullptr), 0);
  EXPECT_EQ(internal_mod_register_activation_plugin("Bad", first), 0);
  EXPECT_EQ(internal_mod_register_exclusive_plugin("p", ".x", first), 0);
  EXPECT_EQ(internal_mod_register_reset_callback(nullptr), 0);
  EXPECT_EQ(internal_mod_register_frame_callback(nullptr), 0);
  // Returns quietly on null, even with no context active.
  internal_mod_runtime_identity_c(nullptr);
  EXPECT_EQ(internal_mod_enable(nullptr, "f", 1), 0);
  // With valid arguments the missing context is reached and throws, so the zeros above came from
  // the argument checks.
  EXPECT_THROW(internal_mod_register_activation_plugin("p", first), std::logic_error);

  Runtime rt;
  // Makes rt the thread's active context, which the registration calls below work on.
  ActiveRuntimeScope active(&rt);
  EXPECT_EQ(internal_mod_register_activation_plugin("p", first), 1);
  EXPECT_EQ(internal_mod_register_activation_plugin("p", first), 1) << "the same again";
  // A second callback under a known name is refused and the first one stays.
  EXPECT_EQ(internal_mod_register_activation_plugin("p", second), 0);
  EXPECT_EQ(rt.registered_plugins["p"].activate, first);
  EXPECT_EQ(internal_mod_register_exclusive_plugin("v", "screen", first), 1);
  // The callback is the same, but a different exclusive name is a conflict.
  EXPECT_EQ(internal_mod_register_exclusive_plugin("v", "audio", first), 0);
  EXPECT_EQ(rt.registered_plugins["v"].exclusive, "screen");
  EXPECT_EQ(internal_mod_register_exclusive_plugin("w", ".x", first), 0);
  EXPECT_EQ(rt.registered_plugins.count("w"), 0u) << "nothing registered";
  EXPECT_EQ(internal_mod_register_activation_plugin("v", first), 1);
  EXPECT_EQ(rt.registered_plugins["v"].exclusive, "screen") << "an existing exclusive name stays";
  EXPECT_EQ(internal_mod_register_reset_callback(first), 1);
  // Registering a callback again succeeds without adding it twice.
  EXPECT_EQ(internal_mod_register_reset_callback(first), 1);
  EXPECT_EQ(rt.reset_callbacks.size(), 1u);
  EXPECT_EQ(internal_mod_register_frame_callback(second), 1);
  EXPECT_EQ(internal_mod_register_frame_callback(second), 1);
  EXPECT_EQ(rt.frame_callbacks.size(), 1u);
}

// Walks see the lists as they were when they began.
void frame_adds() {
  g_log.push_back("frame");
  internal_mod_register_frame_callback(second);
}

TEST(ModRegistration, ATickRunsWhatWasRegisteredBeforeIt) {
  Runtime rt;
  ActiveRuntimeScope active(&rt);
  g_log.clear();
  internal_mod_register_frame_callback(frame_adds);
  internal_mod_runtime_frame_tick_c();
  EXPECT_EQ(g_log, (std::vector<std::string>{"frame"}));
  // The second tick runs frame_adds and then second, which the first tick added. Registering
  // second once more changes nothing, so the log gains one entry from each.
  internal_mod_runtime_frame_tick_c();
  EXPECT_EQ(g_log, (std::vector<std::string>{"frame", "frame", "second"}));
}

struct Seen {
  int32_t ok;
  std::string text;
};
std::vector<Seen> g_seen;

// The buffer has one byte more than the query is told and starts full of '#'. After a refusal the
// told part is kept as it is, which shows whether the query wrote to it. Capacity 0 passes a null
// buffer.
void record_query(int32_t (*query)(const char*, char*, uint32_t), const char* id, uint32_t capacity) {
  std::vector<char> buffer(capacity + 1, '#');
  const int32_t ok = query(id, capacity ? buffer.data() : nullptr, capacity);
  g_seen.push_back({ok, ok ? std::string(buffer.data()) : std::string(buffer.data(), capacity)});
}

void print_plugin() {
  record_query(internal_mod_option, "speed", 1);  // "3" needs 2 bytes
  record_query(internal_mod_option, "speed", 2);
  record_query(internal_mod_option, "speed", 0);
  record_query(internal_mod_option, "missing", 64);
  record_query(internal_mod_resource, "music", 256);  // never selected
  // In order: a plain file, a path that climbs out and back to the same file, an absolute path, a
  // link leading outside the package, a directory, and a name that does not exist. Just the first
  // is answered.
  for (const char* name : {"data/file.bin", "../demo/1.0/data/file.bin", "/etc/hostname", "out", "data", "nothing"})
    record_query(internal_mod_asset, name, 4096);
  internal_mod_register_frame_callback(first);
}

TEST_F(OmodContextTest, QueriesWorkOnlyForTheActivatingPlugin) {
  write("packages/demo/1.0/data/file.bin", "x");
  write("secret", "outside");
  // The plugin is registered before start() and the commit, so it is known when the plan is made.
  ASSERT_EQ(omod_register_plugin(ctx_, "print", nullptr, print_plugin), 1);
  ASSERT_EQ(start(), 1) << omod_error(ctx_);
  ASSERT_EQ(omod_commit(ctx_, rom_.c_str()), 1) << omod_error(ctx_);
  fs::create_symlink(root_ / "secret", dir_ / "out");  // after the commit, which refuses links
  g_seen.clear();
  ASSERT_EQ(omod_activate(ctx_), 1);
  // The answer is a full path with links resolved, so the expected one is made canonical too.
  const std::string file = fs::canonical(dir_ / "data/file.bin").string();
  // Four option queries, one resource and six assets, in the order print_plugin makes them.
  ASSERT_EQ(g_seen.size(), 11u);
  EXPECT_EQ(g_seen[0].ok, 0) << "capacity equal to the length";
  EXPECT_EQ(g_seen[0].text, "#");
  EXPECT_EQ(g_seen[1].ok, 1);
  EXPECT_EQ(g_seen[1].text, "3");
  EXPECT_EQ(g_seen[2].ok, 0);
  EXPECT_EQ(g_seen[3].ok, 0);
  EXPECT_EQ(g_seen[4].ok, 0) << "a resource never selected";
  EXPECT_EQ(g_seen[5].ok, 1);
  EXPECT_EQ(g_seen[5].text, file);
  for (size_t i = 6; i < 11; ++i) EXPECT_EQ(g_seen[i].ok, 0) << i;

  // Outside an activation nothing answers, the frame callback included.
  ActiveRuntimeScope none(nullptr);
  Runtime& rt = *runtime_of(ctx_);
  // Scopes nest: the context is active again here, but no plugin is activating, so the option
  // query still answers 0.
  ActiveRuntimeScope active(&rt);
  EXPECT_EQ(rt.activating, nullptr);
  EXPECT_EQ(rt.frame_callbacks.size(), 1u) << "registered by the plugin";
  char buffer[16];
  EXPECT_EQ(internal_mod_option("speed", buffer, sizeof buffer), 0);
}

void throwing_plugin() { throw std::runtime_error("plugin broke"); }

// Calls into two contexts from inside an activation. Each call makes its own context active for a
// while and must put the activating one back, or the query that follows would find no plugin.
void plugin_using_another_context() {
  g_log.push_back("enable other: " + std::to_string(omod_enable(g_other, "demo", "extra", 1)));
  char value[8];
  g_log.push_back("own option: " + std::to_string(omod_option_get(g_ctx, "speed", value, sizeof value)) + " " + value);
  // Back in this context: the query still reaches the activating plugin.
  g_log.push_back("after: " + std::to_string(internal_mod_option("speed", value, sizeof value)));
  // Starting over while the plan is walked is safe.
  g_log.push_back("commit: " + std::to_string(internal_mod_runtime_commit_c(g_rom.c_str())));
}

TEST_F(OmodContextTest, ActivationSurvivesThrowsNestedContextsAndRecommits) {
  ASSERT_EQ(omod_register_plugin(ctx_, "print", nullptr, throwing_plugin), 1);
  ASSERT_EQ(start(), 1);
  // Activating without a plan returns 0 and leaves no error text.
  EXPECT_EQ(omod_activate(ctx_), 0) << "no plan yet";
  EXPECT_EQ(std::string(omod_error(ctx_)), "");
  ASSERT_EQ(omod_commit(ctx_, rom_.c_str()), 1);
  // Stands for a caller that already had a context active; activation has to hand it back after a
  // throw as well as after success.
  Runtime outer;
  ActiveRuntimeScope caller(&outer);
  EXPECT_EQ(omod_activate(ctx_), 0);
  EXPECT_EQ(std::string(omod_error(ctx_)), "plugin broke");
  EXPECT_EQ(active_runtime, &outer) << "the caller's context is back";
  EXPECT_EQ(runtime_of(ctx_)->activating, nullptr);

  OmodContext* other = omod_create();
  // This context gets no commit: enabling a feature in it works without a plan.
  ASSERT_EQ(omod_initialize(other, root_.c_str(), "gorvash", rom_sha_.c_str()), 1);
  OmodContext* fresh = omod_create();
  ASSERT_EQ(omod_register_plugin(fresh, "print", nullptr, plugin_using_another_context), 1);
  ASSERT_EQ(omod_initialize(fresh, root_.c_str(), "gorvash", rom_sha_.c_str()), 1);
  ASSERT_EQ(omod_commit(fresh, rom_.c_str()), 1);
  g_ctx = fresh;
  g_other = other;
  g_rom = rom_;
  g_log.clear();
  // The plugin commits this same context again while its activation is running, and the activation
  // still ends with 1.
  EXPECT_EQ(omod_activate(fresh), 1) << omod_error(fresh);
  EXPECT_EQ(g_log, (std::vector<std::string>{"enable other: 1", "own option: 1 3", "after: 1", "commit: 1"}));
  EXPECT_EQ(runtime_of(fresh)->activating, nullptr);
  EXPECT_EQ(active_runtime, &outer);
  omod_destroy(fresh);
  omod_destroy(other);
}

TEST_F(OmodContextTest, EditsCheckWhatTheyChange) {
  ASSERT_EQ(start(), 1);
  Runtime& rt = *runtime_of(ctx_);
  EXPECT_EQ(omod_option_set(ctx_, "demo", "main", "speed", "7"), 1);
  // A value that is no number gets the same text as one out of range. The option "mode" belongs to
  // "extra", so asking for it under "main" is an unknown option.
  const struct {
    const char *package, *feature, *option, *value, *error;
  } refused[] = {
      {"demo", "main", "speed", "11", "Speed is outside its allowed range"},
      {"demo", "main", "speed", "x", "Speed is outside its allowed range"},
      {"demo", "extra", "mode", "c", "Mode has an unknown choice"},
      {"demo", "main", "mode", "a", "Unknown feature option."},
      {"none", "main", "speed", "1", "Unknown feature option."},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(omod_option_set(ctx_, c.package, c.feature, c.option, c.value), 0) << c.value;
    EXPECT_EQ(std::string(omod_error(ctx_)), c.error);
  }
  EXPECT_EQ(rt.selections["demo"].features["main"].values["speed"], "7") << "the old value stays";
  // Setting a value does not mark the feature as chosen by the user; omod_enable does, as the next
  // checks show.
  EXPECT_FALSE(rt.selections["demo"].features["main"].explicit_) << "an option leaves the switch alone";

  // A value other than 0 switches the feature on; 2 is stored as true.
  EXPECT_EQ(omod_enable(ctx_, "demo", "extra", 2), 1);
  EXPECT_TRUE(rt.selections["demo"].features["extra"].enabled);
  EXPECT_TRUE(rt.selections["demo"].features["extra"].explicit_);
  EXPECT_EQ(omod_enable(ctx_, "demo", "main", 0), 1);
  EXPECT_FALSE(rt.selections["demo"].features["main"].enabled);
  EXPECT_EQ(omod_enable(ctx_, "demo", "nothing", 1), 0);
  EXPECT_EQ(std::string(omod_error(ctx_)), "Unknown package feature.");
  EXPECT_EQ(omod_enable(ctx_, "nothing", "main", 1), 0);
  EXPECT_EQ(std::string(omod_error(ctx_)), "Unknown package feature.");
  EXPECT_EQ(omod_enable(ctx_, nullptr, "main", 1), 0);
  EXPECT_EQ(std::string(omod_error(ctx_)), "Unknown package feature.") << "a null id stores nothing";
}

}  // namespace
