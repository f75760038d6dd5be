// The portable toolchain: finding and activating a pack, resolving the tools,
// installing a pack from a zip or a (stand-in) download, the update check, and
// the two text helpers.
#include "launcher/model/setup/toolchain.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "setup_tree.h"
#include "support/sha_hex.h"
#include "support/zip_builder.h"

namespace {

using setup_test::has;

TEST(JsonGetString, ReadsAndDecodesTheValue) {
  struct Case {
    const char* json;
    const char* key;
    size_t capacity;
    const char* value;
  } cases[] = {
      {R"({"tag_name":"v1.2"})", "tag_name", 64, "v1.2"},
      {R"({"a":{"version":"2.0"}})", "version", 64, "2.0"},  // a plain search finds nested keys
      {R"({"version": "2.0"})", "version", 64, ""},          // no blanks allowed
      {R"({"m":"a\nb\tc\\d\"e\/"})", "m", 64, "a\nb\tc\\d\"e/"},
      {R"({"m":"\u0041\u00e9\u001f"})", "m", 64, "A??"},
      {R"({"m":"x\u12)", "m", 64, "x?"},       // cut short at the end of the text
      {R"({"m":"x\u12zz"})", "m", 64, "x?zz"},  // reading goes on after the digits
      {"{\"m\":\"x\\", "m", 64, "x\\"},           // a backslash at the very end is copied
      {R"({"m":"abcdef"})", "m", 3, "ab"},
      {R"({"m":"abcdef"})", "m", 1, ""},
      {R"({"m":"open)", "m", 64, "open"},
  };
  // The buffer starts as "unchanged", so a row that expects an empty value also proves that the
  // function wrote to the buffer instead of leaving it alone.
  for (const Case& c : cases) {
    char out[64] = "unchanged";
    const int got = json_get_string(c.json, c.key, out, c.capacity);
    EXPECT_STREQ(out, c.value) << c.json;
    // The result tells whether the output is non-empty, not whether the key was found: "abcdef"
    // with a capacity of 1 leaves no room for a character and gives 0.
    EXPECT_EQ(got, c.value[0] ? 1 : 0) << c.json;
  }
  char out[8];
  EXPECT_EQ(json_get_string(R"({"k":"v"})", std::string(100, 'k').c_str(), out, sizeof(out)), 0)
      << "a key whose pattern does not fit is not searched";
}

// A leading v in either case is ignored, and 1.10 is newer than 1.9 because 10 is greater than 9.
// With equal numbers the version with more of them is newer, so 1.2.0 beats 1.2. Text without
// digits does not count, which makes 1.2-rc and 1.2 equal.
TEST(ToolchainVersions, ComponentsCompareAsNumbers) {
  struct Case {
    const char* installed;
    const char* latest;
    bool newer;
  } cases[] = {
      {"v1.2", "1.2.0", true},  {"1.2.0", "v1.2", false}, {"1.9", "1.10", true},    {"1.10", "1.9", false},
      {"1.2", "1.2", false},    {"V2", "v2", false},      {"1.2-rc1", "1.2-rc2", true}, {"", "1", true},
      {"1.2-rc", "1.2", false}, {"x.y", "x.z", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(codegen_version_is_newer(c.installed, c.latest), c.newer) << c.installed << " / " << c.latest;
}

using PackFiles = std::vector<std::pair<std::string, std::string>>;

// A pack's files, each a stub script; `prefix` puts them in a folder.
PackFiles pack_files(const std::string& version = "1.2") {
  // The version in the manifest is what the update check reports as installed, and the tests read
  // it back to tell which pack survived. The interpreter sits in its own python/bin folder, apart
  // from the compiler.
  return {{"bin/cmake", "#!/bin/sh\necho cmake\n"},
          {"bin/clang", "#!/bin/sh\n"},
          {"bin/clang++", "#!/bin/sh\n"},
          {"python/bin/python3", "#!/bin/sh\n"},
          {"fennick-toolchain.json", "{\"version\":\"" + version + "\"}"}};
}

// Every entry is a regular file with mode 0755, so the unpacked tools count as executable. The
// prefix is put before the name as it stands and must bring its own slash.
std::string zip_of(const PackFiles& files, const std::string& prefix = "") {
  zip_builder::Archive archive;
  for (const auto& [name, text] : files)
    archive.entries.push_back(zip_builder::unix_entry(prefix + name, text, 0100755));
  return archive.bytes();
}

// Each test runs against packs it writes itself, a scratch cache and a shell script in place of
// the downloader, so neither the machine's own tools nor the network can affect the result.
class Toolchain : public setup_test::Tree {
 protected:
  // The base class must run first: it creates the scratch folder and saves the real PATH, which
  // its TearDown puts back after this override.
  void SetUp() override {
    Tree::SetUp();
    // No tools on the PATH: only a pack can give them.
    make_file("empty-path/.keep", "");
    setenv("PATH", (dir_ + "empty-path").c_str(), 1);
    // This is the folder that Tree::SetUp names in FENNICK_TOOLCHAIN_CACHE, so
    // make_pack("cache/latest") writes a pack exactly where the code looks for an installed one.
    cache_ = dir_ + "cache";
  }

  // The folder is relative to the scratch folder, while the returned path is absolute and fits
  // straight into FENNICK_TOOLCHAIN_DIR.
  std::string make_pack(const std::string& folder, const PackFiles& files = pack_files()) {
    for (const auto& [name, text] : files) make_file(folder + "/" + name, text, 0755);
    return dir_ + folder;
  }

  std::string make_zip(const std::string& name, const std::string& bytes) { return make_file(name, bytes); }

  // Runs one installation and keeps its progress steps and error text. In these tests mode 0 works
  // without a download, mode 1 downloads when no pack is there, and mode 2 replaces a pack that is
  // already installed. An empty zip name is passed on as null, meaning that no zip was picked.
  int ensure(int mode, const std::string& zip, std::string* error) {
    char text[640] = "";
    // Steps of an earlier call in the same test would otherwise stay in front and spoil the checks
    // on the first step and on the count.
    progress_.clear();
    const int ok = host_ensure_toolchain_with_progress(mode, zip.empty() ? nullptr : zip.c_str(), text,
                                                       sizeof(text), record, this);
    *error = text;
    return ok;
  }

  // The callback is a plain function pointer, so the fixture travels through the user pointer. A
  // step at 0.05 is stored as "5 " and its text, and a null text as an empty one.
  static void record(void* user, float fraction, const char* text) {
    static_cast<Toolchain*>(user)->progress_.push_back(std::to_string(int(fraction * 100)) + " " + (text ? text : ""));
  }

  // A downloader that records its arguments, writes `source` to its -o file
  // and exits with `code`.
  std::string fake_curl(const std::string& source, int code) {
    // The script empties curl.args first, so the file holds the arguments of the last run only,
    // one per line. It remembers the previous argument to catch the name after -o. The copy
    // command needs its full path because PATH leads to an empty folder. With an empty source no
    // output file is written, as when a download fails.
    return make_file("fake-curl",
                     "#!/bin/sh\n: > '" + dir_ + "curl.args'\nout=; prev=\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                         dir_ + "curl.args'; [ \"$prev\" = -o ] && out=$a; prev=$a; done\n" +
                         (source.empty() ? "" : "/bin/cp '" + source + "' \"$out\"\n") + "exit " + std::to_string(code) +
                         "\n",
                     0755);
  }

  // The digest is the SHA-256 the downloaded zip must have, as hex text.
  void use_download(const std::string& curl, const std::string& digest) {
    curl_ = curl;
    digest_ = digest;
    // The settings hold bare pointers into curl_ and digest_, so both strings are assigned before
    // the pointers are taken and must not change while the settings are in use.
    settings_ = {"pack.zip", "https://example.invalid/rel", "https://example.invalid/latest", digest_.c_str(),
                 curl_.c_str(), "/usr/bin/unzip", "/usr/bin/zipinfo"};
    // Tree::TearDown sets the settings back to null while this fixture, which owns them, still
    // exists.
    codegen_toolchain_set_settings(&settings_);
  }

  std::string cache_;
  std::vector<std::string> progress_;
  std::string curl_;
  std::string digest_;
  CodegenToolchainSettings settings_ = {};
};

TEST_F(Toolchain, ActivationPutsThePackFirstOnThePath) {
  const std::string pack = make_pack("pack", {{"bin/cmake", ""}});
  setenv("FENNICK_TOOLCHAIN_DIR", pack.c_str(), 1);
  // With no PATH at all, the pack's folder has to become the whole value. An empty element in PATH
  // stands for the working folder.
  unsetenv("PATH");
  ASSERT_EQ(codegen_activate_toolchain(), 1);
  EXPECT_STREQ(getenv("PATH"), (pack + "/bin").c_str()) << "no trailing separator: that would search the working folder";
  // This pack holds no clang, so CC must stay unset instead of naming a file that does not exist.
  EXPECT_EQ(getenv("CC"), nullptr);
  EXPECT_STREQ(getenv("PYTHONNOUSERSITE"), "1");

  const std::string full = make_pack("full");
  // The zlib header is what makes activation point ZLIB_ROOT at the pack's deps folder.
  make_file("full/deps/include/zlib.h", "");
  setenv("FENNICK_TOOLCHAIN_DIR", full.c_str(), 1);
  setenv("PATH", "/usr/bin", 1);
  varlune_codegen_host_reset();  // the player's folder is read once per process
  ASSERT_EQ(codegen_activate_toolchain(), 1);
  // The second activation finds the pack's folders already on the PATH and must not add them
  // again.
  ASSERT_EQ(codegen_activate_toolchain(), 1);
  EXPECT_STREQ(getenv("PATH"), (full + "/python:" + full + "/python/bin:" + full + "/bin:/usr/bin").c_str())
      << "each folder once";
  EXPECT_STREQ(getenv("FENNICK_TOOLCHAIN_DIR"), full.c_str());
  EXPECT_STREQ(getenv("CC"), (full + "/bin/clang").c_str());
  EXPECT_STREQ(getenv("CXX"), (full + "/bin/clang++").c_str());
  EXPECT_STREQ(getenv("ZLIB_ROOT"), (full + "/deps").c_str());
}

// Each activation searches the cache anew, so a better placed pack that appears later replaces the
// current one. A folder with any other name serves only while neither latest nor offline holds a
// pack.
TEST_F(Toolchain, LatestBeforeOfflineBeforeOtherFolders) {
  make_pack("cache/other");
  EXPECT_EQ(codegen_activate_toolchain(), 1);
  EXPECT_EQ(std::string(g_codegen.toolchain_root), cache_ + "/other");
  make_pack("cache/offline");
  codegen_activate_toolchain();
  EXPECT_EQ(std::string(g_codegen.toolchain_root), cache_ + "/offline");
  make_pack("cache/latest");
  codegen_activate_toolchain();
  EXPECT_EQ(std::string(g_codegen.toolchain_root), cache_ + "/latest");
}

// The tools are resolved in the order cmake, python3, C compiler, and the error names the first
// one missing. The test supplies them one by one to move the error along.
TEST_F(Toolchain, ResolvesFromThePackOrThePath) {
  char error[128];
  EXPECT_EQ(codegen_resolve_tools(error, sizeof(error)), 0);
  EXPECT_STREQ(error, "cmake was not found (no toolchain pack, none on PATH).");

  const std::string cmake = make_file("tools/cmake", "", 0755);
  // CMAKE names the program directly, so it is found although PATH still leads to an empty folder.
  setenv("CMAKE", cmake.c_str(), 1);
  EXPECT_EQ(codegen_resolve_tools(error, sizeof(error)), 0);
  EXPECT_STREQ(error, "python3 was not found (no toolchain pack, none on PATH).");
  EXPECT_EQ(std::string(g_codegen.cmake), cmake);
  make_file("tools/python3", "", 0755);
  setenv("PATH", (dir_ + "tools").c_str(), 1);
  EXPECT_EQ(codegen_resolve_tools(error, sizeof(error)), 0);
  EXPECT_STREQ(error, "No C compiler found (toolchain pack incomplete?).");
  EXPECT_EQ(std::string(g_codegen.python), dir_ + "tools/python3");

  // A pack without an interpreter keeps naming the last candidate.
  make_pack("cache/latest", {{"bin/cmake", ""}, {"bin/clang", ""}});
  EXPECT_EQ(codegen_resolve_tools(error, sizeof(error)), 1);
  // The pack wins over the cmake that the test named in CMAKE, and below also over the python3
  // that is on the PATH.
  EXPECT_EQ(std::string(g_codegen.cmake), cache_ + "/latest/bin/cmake");
  EXPECT_EQ(std::string(g_codegen.python), cache_ + "/latest/python/python3");
}

TEST_F(Toolchain, InstallsFromAPickedZip) {
  const std::string zip = make_zip("pack.zip", zip_of(pack_files()));
  std::string error;
  // With no pack, no zip and no download allowed, the error from resolving the tools is carried
  // along in parentheses.
  EXPECT_EQ(ensure(0, "", &error), 0);
  EXPECT_EQ(error,
            "No portable toolchain found. Enable download, pick a cmake-clang-v1 zip, or set FENNICK_TOOLCHAIN_DIR. "
            "(cmake was not found (no toolchain pack, none on PATH).)");
  ASSERT_EQ(ensure(0, zip, &error), 1) << error;
  EXPECT_EQ(progress_, (std::vector<std::string>{"5 Installing toolchain from zip\xE2\x80\xA6",
                                                  "95 Checking toolchain\xE2\x80\xA6", "100 Toolchain ready"}));
  // A picked zip is unpacked to offline and a download to latest, so the two never overwrite each
  // other.
  EXPECT_EQ(std::string(g_codegen.toolchain_root), cache_ + "/offline");
  EXPECT_TRUE(platform_path_is_file((cache_ + "/offline/bin/cmake").c_str()));
}

// The zip has a bin/cmake, but one folder too deep. It unpacks, and the failure comes only from
// the check afterwards, hence a different message than for a zip without any cmake.
TEST_F(Toolchain, APackInATopLevelFolderIsNotFound) {
  const std::string zip = make_zip("pack.zip", zip_of(pack_files(), "cmake-clang-v1/"));
  std::string error;
  EXPECT_EQ(ensure(0, zip, &error), 0);
  EXPECT_EQ(error, "Toolchain installed but unusable: cmake was not found (no toolchain pack, none on PATH).");
}

// A pack of version 1.0 is installed first and every refused zip carries 2.0, so an unchanged
// manifest proves that the old pack was not touched.
TEST_F(Toolchain, UnsafeZipsAreRefusedAndTheInstalledPackStays) {
  std::string first;
  ASSERT_EQ(ensure(0, make_zip("good.zip", zip_of(pack_files("1.0"))), &first), 1) << first;
  const std::string version = read("cache/offline/fennick-toolchain.json");
  // The entry's text is the file's content, except for the link: mode 0120777 marks a symbolic
  // link and the text is its target.
  struct Case {
    const char* name;
    zip_builder::Entry entry;
  } cases[] = {
      {"absolute name", zip_builder::unix_entry(dir_ + "escaped", "x", 0100644)},
      {"parent part", zip_builder::unix_entry("../escaped", "x", 0100644)},
      {"parent part inside", zip_builder::unix_entry("bin/../../escaped", "x", 0100644)},
      {"backslash parent", zip_builder::unix_entry("bin\\..\\..\\escaped", "x", 0100644)},
      {"link", zip_builder::unix_entry("bin/python3", "/etc/passwd", 0120777)},
  };
  for (const Case& c : cases) {
    zip_builder::Archive archive;
    for (const auto& [name, text] : pack_files("2.0")) archive.entries.push_back(zip_builder::unix_entry(name, text, 0100755));
    // The bad entry comes after a complete good pack, so one entry must be enough to refuse the
    // whole zip.
    archive.entries.push_back(c.entry);
    std::string error;
    EXPECT_EQ(ensure(2, make_zip("bad.zip", archive.bytes()), &error), 0) << c.name;
    EXPECT_EQ(error, "Failed to extract the toolchain zip (tar/unzip).") << c.name;
    EXPECT_EQ(read("cache/offline/fennick-toolchain.json"), version) << c.name;
    EXPECT_FALSE(platform_path_exists((dir_ + "escaped").c_str())) << c.name;
  }
  std::string error;
  EXPECT_EQ(ensure(2, make_zip("none.zip", zip_of({{"readme.txt", "hi"}})), &error), 0);
  EXPECT_EQ(error, "The zip did not contain a cmake-clang-v1 pack (no bin/cmake).");
  // A refusal before unpacking must leave the installed pack alone as well, which the manifest
  // check below covers.
  EXPECT_EQ(ensure(2, dir_ + "missing.zip", &error), 0);
  EXPECT_EQ(error, "Toolchain zip not found: " + dir_ + "missing.zip");
  EXPECT_EQ(read("cache/offline/fennick-toolchain.json"), version);
  // Nothing half-unpacked is left beside the packs.
  std::vector<std::string> names;
  // The callback has no captures because the function takes a plain pointer, so the list is passed
  // as user data.
  platform_dir_for_each(
      cache_.c_str(), [](const char* name, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(name); },
      &names);
  EXPECT_EQ(names, std::vector<std::string>{"offline"});
}

// Tree::SetUp leaves the download settings null, which is the unconfigured case.
TEST_F(Toolchain, DownloadsOnlyWhenConfigured) {
  std::string error;
  EXPECT_EQ(ensure(1, "", &error), 0);
  EXPECT_EQ(error,
            "Toolchain download is not configured in this build; pick a cmake-clang-v1 zip or set "
            "FENNICK_TOOLCHAIN_DIR.");
}

TEST_F(Toolchain, ADownloadIsCheckedBeforeItIsUnpacked) {
  const std::string good = make_zip("served.zip", zip_of(pack_files("2.0")));
  // The digest is taken from the file that the script will serve, so this download matches.
  use_download(fake_curl(good, 0), sha_hex(read("served.zip")));
  std::string error;
  ASSERT_EQ(ensure(1, "", &error), 1) << error;
  EXPECT_EQ(progress_.size(), 4u);
  EXPECT_EQ(progress_.front(), "5 Downloading portable cmake/clang (this is large; one time per machine)\xE2\x80\xA6");
  // Only https is allowed, also after a redirect. There is no limit on the total time because the
  // pack is large; instead a transfer that stays below 1024 bytes a second for 60 seconds is given
  // up. The address is the release folder, a slash and the asset name.
  EXPECT_EQ(read("curl.args"),
            "-fsSL\n--proto\n=https\n--proto-redir\n=https\n--connect-timeout\n10\n--speed-limit\n1024\n--speed-time\n60\n"
            "--retry\n3\n--retry-delay\n2\n-o\n" +
                cache_ + "/dl/pack.zip\nhttps://example.invalid/rel/pack.zip\n");
  EXPECT_EQ(std::string(g_codegen.toolchain_root), cache_ + "/latest");
  // The downloaded zip is only a step on the way and is removed after unpacking.
  EXPECT_FALSE(platform_path_exists((cache_ + "/dl/pack.zip").c_str()));

  // Another asset under the same name: deleted, never unpacked, the pack stays.
  make_zip("served.zip", zip_of(pack_files("3.0")));
  EXPECT_EQ(ensure(2, "", &error), 0);
  EXPECT_TRUE(has(error, "could not be verified")) << error;
  EXPECT_EQ(progress_.front(), "5 Downloading toolchain update\xE2\x80\xA6");
  EXPECT_FALSE(platform_path_exists((cache_ + "/dl/pack.zip").c_str()));
  EXPECT_EQ(read("cache/latest/fennick-toolchain.json"), "{\"version\":\"2.0\"}");

  // 22 is curl's exit code for an HTTP error under -f. The message passes the number on, and no
  // file was written.
  use_download(fake_curl("", 22), digest_);
  EXPECT_EQ(ensure(2, "", &error), 0);
  EXPECT_EQ(error,
            "Toolchain download failed (curl exit 22). Check your network, or pick a cmake-clang-v1 zip you "
            "downloaded.");
}

TEST_F(Toolchain, ANewPackIsUsedAtOnce) {
  // Activation names the active pack in FENNICK_TOOLCHAIN_DIR for the
  // children; it must not pin this process to that pack.
  make_pack("cache/offline", pack_files("1.0"));
  ASSERT_EQ(codegen_activate_toolchain(), 1);
  const std::string served = make_zip("served.zip", zip_of(pack_files("2.0")));
  use_download(fake_curl(served, 0), sha_hex(read("served.zip")));
  std::string error;
  // The first activation left FENNICK_TOOLCHAIN_DIR naming the offline pack. If that were taken
  // for the player's choice, the new pack would be installed but not used.
  ASSERT_EQ(ensure(2, "", &error), 1) << error;
  EXPECT_EQ(std::string(g_codegen.toolchain_root), cache_ + "/latest");
  EXPECT_STREQ(getenv("FENNICK_TOOLCHAIN_DIR"), (cache_ + "/latest").c_str());

  // A folder the player named still comes first.
  const std::string own = make_pack("own");
  setenv("FENNICK_TOOLCHAIN_DIR", own.c_str(), 1);
  // The player's folder is remembered after the first look, so the new value counts only after
  // this reset.
  varlune_codegen_host_reset();
  ASSERT_EQ(codegen_activate_toolchain(), 1);
  EXPECT_EQ(std::string(g_codegen.toolchain_root), own);
  // The second call shows that the player's folder still wins once activation itself has written
  // the variable.
  ASSERT_EQ(codegen_activate_toolchain(), 1);
  EXPECT_EQ(std::string(g_codegen.toolchain_root), own);
}

// The installed version comes from the pack's manifest and the latest one from tag_name in the
// reply. As text 1.9 would sort after 1.10, so the result of 1 also shows that numbers are
// compared.
TEST_F(Toolchain, UpdateCheckComparesThePackWithTheLatestTag) {
  make_pack("cache/latest", pack_files("1.9"));
  const std::string reply = make_file("reply.json", R"({"url":"x","tag_name":"1.10","name":"y"})");
  use_download(fake_curl(reply, 0), std::string(64, '0'));
  char installed[16];
  char latest[16];
  EXPECT_EQ(host_toolchain_update_available(installed, sizeof(installed), latest, sizeof(latest)), 1);
  EXPECT_STREQ(installed, "1.9");
  EXPECT_STREQ(latest, "1.10");
  // The check is given 5 seconds to connect and 15 in all, far less than a pack download.
  EXPECT_TRUE(has(read("curl.args"), "--proto\n=https\n--proto-redir\n=https\n--connect-timeout\n5\n--max-time\n15\n"));
  EXPECT_FALSE(platform_path_exists((cache_ + "/dl/latest.json").c_str()));

  make_file("reply.json", R"({"tag_name":"v1.9"})");
  EXPECT_EQ(host_toolchain_update_available(installed, sizeof(installed), latest, sizeof(latest)), 0);
  // The tag is reported as written, with its v, although the comparison ignores it and finds both
  // versions equal.
  EXPECT_STREQ(latest, "v1.9");

  // Without settings nothing can be asked. The installed version is still reported, and the latest
  // one is cleared, so the "v1.9" from the previous call does not linger.
  codegen_toolchain_set_settings(nullptr);
  EXPECT_EQ(host_toolchain_update_available(installed, sizeof(installed), latest, sizeof(latest)), 0);
  EXPECT_STREQ(installed, "1.9");
  EXPECT_STREQ(latest, "");
}

}  // namespace
