// Providers joined into one chain, with fake providers that note which of
// them each call reaches.
#include "mods/mod_provider.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Backs one provider table, whose user_data is the address of this struct. The log is a pointer
// because several fakes append to the same one, which keeps the order of calls across providers.
// Slots that wire does not fill stay null through table{}.
struct Fake {
  std::string name;
  std::vector<std::string> packages, features;
  int commit_result = 1;
  std::string error;
  std::vector<std::string>* log;
  OstrelLauncherCModProvider table{};
};

// The cast holds only while user_data is the address of a Fake, as wire sets it.
Fake& fake(void* user) { return *static_cast<Fake*>(user); }

int package_count(void* user) { return int(fake(user).packages.size()); }
int package_get(void* user, int index, OstrelLauncherCModPackage* row) {
  memset(row, 0, sizeof(*row));
  // An index outside the list makes at() throw, so a chain that passed an index on without mapping
  // it would be noticed here.
  snprintf(row->id, sizeof(row->id), "%s", fake(user).packages.at(size_t(index)).c_str());
  fake(user).log->push_back(fake(user).name + " get " + std::to_string(index));
  return 1;
}
int feature_count(void* user) { return int(fake(user).features.size()); }
int feature_get(void* user, int index, OstrelLauncherCModFeature* row) {
  memset(row, 0, sizeof(*row));
  snprintf(row->feature_id, sizeof(row->feature_id), "%s", fake(user).features.at(size_t(index)).c_str());
  return 1;
}
int feature_enable(void* user, const char* package_id, const char* feature_id, int enabled) {
  fake(user).log->push_back(fake(user).name + " enable " + package_id + "/" + feature_id);
  return enabled;
}
int commit(void* user, const char*) {
  fake(user).log->push_back(fake(user).name + " commit");
  return fake(user).commit_result;
}
int install(void* user, const char*) {
  fake(user).log->push_back(fake(user).name + " install");
  return 1;
}
const char* last_error(void* user) { return fake(user).error.c_str(); }

class ModProvider : public testing::Test {
 protected:
  // Leaves user_data unset, because the Fake is returned by value and its final address is the
  // caller's variable; wire has to follow on that variable.
  Fake make(const std::string& name, std::vector<std::string> packages, std::vector<std::string> features = {}) {
    Fake f;
    f.name = name;
    f.packages = std::move(packages);
    f.features = std::move(features);
    f.error = name + " failed";
    f.log = &log_;
    return f;
  }
  // The table points back into f, so f must not be copied or moved afterwards and has to outlive
  // the chain.
  static void wire(Fake& f) {
    f.table.user_data = &f;
    f.table.package_count = package_count;
    f.table.package_get = package_get;
    f.table.feature_count = feature_count;
    f.table.feature_get = feature_get;
    f.table.feature_enable = feature_enable;
    f.table.commit = commit;
    f.table.last_error = last_error;
    f.table.archive_extension = ".a";
  }
  std::vector<std::string> log_;
};

TEST_F(ModProvider, IndexesRunThroughBothSides) {
  Fake a = make("A", {"a.one", "a.two"}), b = make("B", {"b.one", "b.two", "b.three"});
  wire(a);
  wire(b);
  EXPECT_EQ(snes_mod_provider_compose(&a.table, nullptr), &a.table) << "null: the provider itself";
  EXPECT_EQ(snes_mod_provider_compose(nullptr, &b.table), &b.table);
  const OstrelLauncherCModProvider* chain = snes_mod_provider_compose(&a.table, &b.table);
  EXPECT_EQ(chain->package_count(chain->user_data), 5);
  OstrelLauncherCModPackage row;
  // A holds indexes 0 and 1, so 3 becomes 3 - 2 = 1 on B, its second package.
  ASSERT_EQ(chain->package_get(chain->user_data, 3, &row), 1);
  EXPECT_STREQ(row.id, "b.two");
  // 5 is one past the last row. Both this and -1 must be refused before a fake sees them, or its
  // at() would throw.
  EXPECT_EQ(chain->package_get(chain->user_data, 5, &row), 0);
  EXPECT_EQ(chain->package_get(chain->user_data, -1, &row), 0);
  EXPECT_EQ(chain->catalog_diagnostic_count(chain->user_data), 0) << "no side has the slot";
  EXPECT_EQ(chain->commit_netplay, nullptr);
  EXPECT_EQ(chain->preparation[0], nullptr);
}

TEST_F(ModProvider, IdsGoToTheFirstSideThatListsThem) {
  Fake a = make("A", {"shared"}), b = make("B", {"shared", "b.only"}, {"b.feature"});
  wire(a);
  wire(b);
  const OstrelLauncherCModProvider* chain = snes_mod_provider_compose(&a.table, &b.table);
  log_.clear();
  EXPECT_EQ(chain->feature_enable(chain->user_data, "shared", "f", 1), 1);
  EXPECT_EQ(chain->feature_enable(chain->user_data, "b.feature", "f", 1), 1) << "a feature id B lists";
  EXPECT_EQ(chain->feature_enable(chain->user_data, "nobody", "f", 1), 0);
  std::vector<std::string> calls;
  // Finding the side that lists an id may read package rows, and each read is logged as a get;
  // only the enable calls are compared.
  for (const std::string& line : log_)
    if (line.find(" get ") == std::string::npos) calls.push_back(line);
  EXPECT_EQ(calls, (std::vector<std::string>{"A enable shared/f", "B enable b.feature/f"}));
  EXPECT_EQ(chain->set_enabled(chain->user_data, "shared", 1), 0) << "A lists it but has no slot";
}

TEST_F(ModProvider, CommitsRunOnBothAndTheFailureIsNamed) {
  Fake a = make("A", {"a"}), b = make("B", {"b"});
  wire(a);
  wire(b);
  const OstrelLauncherCModProvider* chain = snes_mod_provider_compose(&a.table, &b.table);
  // Both fakes carry an error text from the start, so the empty string shows that the chain names
  // a side only after a failure.
  EXPECT_STREQ(chain->last_error(chain->user_data), "");
  a.commit_result = 0;
  log_.clear();
  EXPECT_EQ(chain->commit(chain->user_data, "rom.sfc"), 0);
  EXPECT_EQ(log_, (std::vector<std::string>{"A commit", "B commit"}));
  EXPECT_STREQ(chain->last_error(chain->user_data), "A failed");
  // When both fail, the text is that of the side that ran last.
  b.commit_result = 0;
  EXPECT_EQ(chain->commit(chain->user_data, "rom.sfc"), 0);
  EXPECT_STREQ(chain->last_error(chain->user_data), "B failed");
  a.commit_result = b.commit_result = 1;
  EXPECT_EQ(chain->commit(chain->user_data, "rom.sfc"), 1);
  // Installing goes to the second side, or to the first when it cannot.
  a.table.install_archive = install;
  log_.clear();
  // The slot on A was filled after composing, so this works only because the chain reads the
  // side's table at the time of the call.
  EXPECT_EQ(chain->install_archive(chain->user_data, "x.rirudur"), 1);
  EXPECT_EQ(log_, std::vector<std::string>{"A install"});
}

TEST_F(ModProvider, NestingForwardsThroughEveryLevel) {
  Fake a = make("A", {"a"}), b = make("B", {"b"}), c = make("C", {"c"});
  wire(a);
  wire(b);
  wire(c);
  c.table.archive_extension = ".c";
  const OstrelLauncherCModProvider* chain =
      snes_mod_provider_compose(snes_mod_provider_compose(&a.table, &b.table), &c.table);
  EXPECT_EQ(chain->package_count(chain->user_data), 3);
  OstrelLauncherCModPackage row;
  // The inner composition counts two rows, so index 1 stays on the outer chain's first side and
  // becomes 1 - 1 = 0 on B.
  ASSERT_EQ(chain->package_get(chain->user_data, 1, &row), 1);
  EXPECT_STREQ(row.id, "b");
  EXPECT_STREQ(chain->archive_extension, ".c");
}

TEST_F(ModProvider, SeventeenCompositionsInOneChainAbort) {
  Fake a = make("A", {"a"});
  wire(a);
  // The statement runs in a child process, so its abort leaves the test process and its own
  // compositions untouched.
  EXPECT_DEATH(
      {
        const OstrelLauncherCModProvider* chain = &a.table;
        for (int i = 0; i < 17; ++i) chain = snes_mod_provider_compose(chain, &a.table);
      },
      "Too many composed Mods providers");
  // Sixteen fit, and two plain providers start a new chain.
  const OstrelLauncherCModProvider* chain = &a.table;
  // Each step adds one more row of the same table: the plain provider and sixteen compositions
  // give 1 + 16 = 17.
  for (int i = 0; i < 16; ++i) chain = snes_mod_provider_compose(chain, &a.table);
  EXPECT_EQ(chain->package_count(chain->user_data), 17);
  chain = snes_mod_provider_compose(&a.table, &a.table);
  EXPECT_EQ(chain->package_count(chain->user_data), 2);
}

}  // namespace
