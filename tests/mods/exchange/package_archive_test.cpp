// Package versions as single files: the deterministic export and its digest,
// the staged install with its refusals, the blob install a netplay host's
// digest guards, and the launcher's install and remove slots.
#include "mods/exchange/package_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mods/runtime/catalog.h"
#include "mods/runtime/commit.h"
#include "base/zip.h"
#include "platform/fs.h"
#include "support/zip_builder.h"

namespace {

using namespace Varlune;
namespace fs = std::filesystem;

// Serves both as rom_sha256 in the generated manifests and as the hash given to
// mod_runtime_initialize, so the two agree. It has the length of a SHA-256 in hex, but no ROM is
// hashed here.
const std::string kTarget(64, 'a');

// `extra` lands after the [[feature]] table, so it has to open with a table header of its own;
// bare keys there would become keys of the feature "main".
std::string manifest(const std::string& id, const std::string& version, const std::string& extra = "") {
  return "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + id +
         "\"\n[[target]]\ngame_id = \"gorvash-usa\"\nrom_sha256 = \"" + kTarget +
         "\"\n[[feature]]\nid = \"main\"\nname = \"Main\"\n" + extra;
}

// A file that cannot be opened reads as an empty string, so a test that expects "" cannot tell a
// missing file from an empty one.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces an existing file. The stream is a temporary that closes at the end of the statement, so
// the bytes are written out before the next line looks at the file.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Every path below `root` with the contents of its files ("/" for folders).
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  // A missing root gives an empty map instead of the exception the iterator would throw. Folders
  // are recorded too, so a stray empty folder makes two snapshots differ.
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out[fs::relative(e.path(), root).string()] = e.is_directory() ? "/" : read(e.path());
  return out;
}

// The hook is a plain function pointer and can carry no state, so the armed fault lives in
// globals: the operation, a piece of its path, and how many matching calls are still to fail.
PlatformFsOp g_fault_op;
std::string g_fault_match;
int g_fault_count;
// Returns 0 to let an operation proceed, or an errno value to make it fail. With a count of 1 the
// first matching call gets EROFS and later ones pass, so recovery code that touches the same path
// can still work.
int fault(PlatformFsOp op, const char* path) {
  if (op != g_fault_op || g_fault_count == 0 || !path || !strstr(path, g_fault_match.c_str())) return 0;
  --g_fault_count;
  return EROFS;
}

// Gives each test a scratch folder with one installed package, demo.colors 1.0.0, and a runtime
// started on it. The runtime state is global, so the tests reach it through state() and not
// through a member.
class PackageArchive : public testing::Test {
 protected:
  // The package is written before start(), because the catalog is filled by initialization. The
  // process id in the path keeps test processes that run side by side out of each other's folders.
  void SetUp() override {
    base_ = testing::TempDir() + "varlune_archive_" + std::to_string(getpid());
    fs::remove_all(base_);
    root_ = base_ / "mods";
    // Drops the catalog, selection, digest memo and last error that an earlier test in this
    // process may have left.
    state() = Runtime();
    write(package("demo.colors", "1.0.0") / "manifest.toml", manifest("demo.colors", "1.0.0"));
    write(package("demo.colors", "1.0.0") / "palette.bin", std::string("\x01\x02\x03", 3));
    start();
  }
  // The hook goes first, since a test that stopped at a failed ASSERT may have left it set. After
  // a failure the folder stays on disk for inspection.
  void TearDown() override {
    platform_fs_set_fault_hook(nullptr);
    if (!HasFailure()) fs::remove_all(base_);
  }

  fs::path package(const std::string& id, const std::string& version) const {
    return root_ / "packages" / id / version;
  }
  // Tests call this again to play the next launch of the game: it reads the packages folder anew.
  // A failed ASSERT returns from this helper alone; the calling test carries on.
  void start() {
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(root_, "gorvash-usa", kTarget, &error)) << error;
  }
  // Exports through the flat entry: "ok" with the blob and digest, or the message.
  std::string do_export(const std::string& id, const std::string& version, std::string* blob,
                        std::string* digest = nullptr, uint32_t digest_capacity = 65) {
    // The outputs start with values no correct call leaves behind (pointer 1, size -1, text "x"),
    // so the checks below prove that a refusal resets them to null, 0 and "".
    uint8_t* data = reinterpret_cast<uint8_t*>(1);
    int32_t size = -1;
    char sum[80] = "x", error[200] = "x";
    // The default capacity of 65 is 64 hex digits plus the terminator.
    const int ok = snes_mod_runtime_export_package_c(id.c_str(), version.c_str(), &data, &size, sum, digest_capacity,
                                                     error, sizeof error);
    if (!ok) {
      EXPECT_EQ(data, nullptr);
      EXPECT_EQ(size, 0);
      EXPECT_STREQ(sum, "");
      return error;
    }
    EXPECT_STREQ(error, "");
    // The bytes are copied out before the free below, which ends the life of `data`.
    if (blob) blob->assign(reinterpret_cast<char*>(data), size_t(size));
    if (digest) *digest = sum;
    snes_mod_runtime_free_blob_c(data);
    return "ok";
  }
  // Returns the error text, or the id and version that the call wrote to its output buffers, so
  // one comparison covers both outcomes.
  std::string install_blob(const std::string& bytes, const std::string& digest) {
    char id[96] = "x", version[32] = "x", error[300] = "x";
    if (!snes_mod_runtime_install_blob_c(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()),
                                         digest.c_str(), id, sizeof id, version, sizeof version, error, sizeof error))
      return error;
    return std::string("installed ") + id + " " + version;
  }
  // Archives go into base_, beside the mods root, so they never show up in a snapshot of the root
  // or in the search for leftovers.
  fs::path archive_file(const std::string& name, const std::string& bytes) {
    const fs::path p = base_ / name;
    write(p, bytes);
    return p;
  }
  // The launcher's slot returns just success or failure, and its message is left in
  // state().last_error. An older message would be returned if a failure set none, so clear it
  // first where that matters.
  std::string provider_install_file(const fs::path& p) {
    if (provider_install(nullptr, p.c_str())) return "ok";
    return state().last_error;
  }
  // Nothing of an install is left in the root.
  void expect_no_leftovers() {
    // Looks at the direct children of the root, where the temporary names are made. rfind(prefix,
    // 0) can match at position 0 alone, which makes it a starts-with test.
    for (const auto& e : fs::directory_iterator(root_)) {
      const std::string name = e.path().filename().string();
      EXPECT_NE(name.rfind(".staging-", 0), 0u) << name;
      EXPECT_NE(name.rfind(".incoming-", 0), 0u) << name;
    }
  }

  fs::path base_, root_;
};

TEST_F(PackageArchive, ExportIsDeterministicAndLaidOutAsStoredZip) {
  const fs::path p = package("demo.colors", "1.0.0");
  // This pair pins the sort order. By bytes "a-b" comes before "a/b", as '-' is 0x2D and '/' is
  // 0x2F; compared folder by folder, "a" comes before "a-b". The list of names below expects the
  // second order.
  write(p / "a-b", "dash");
  write(p / "a" / "b", "nested");
  write(p / "sub" / "deep" / "empty", "");
  // Opening a FIFO for reading blocks while nobody writes to it, so an export that tried to read
  // it would hang here.
  ASSERT_EQ(mkfifo((p / "pipe").c_str(), 0600), 0);  // neither file nor folder: skipped
  std::string first, second, digest1, digest2;
  ASSERT_EQ(do_export("demo.colors", "1.0.0", &first, &digest1), "ok");
  ASSERT_EQ(do_export("demo.colors", "1.0.0", &second, &digest2), "ok");
  EXPECT_EQ(first, second);
  EXPECT_EQ(digest1, digest2);
  EXPECT_EQ(digest1, sha256_hex(first.data(), first.size()));
  EXPECT_EQ(digest1.size(), 64u);

  // A copy elsewhere with other file times packs to the same bytes.
  const fs::path copy = base_ / "copy";
  // fs::copy reports an error for a FIFO, so it has to go before the tree is copied. It was not in
  // the archive, so the expected bytes stay the same.
  fs::remove(p / "pipe");
  fs::copy(p, copy, fs::copy_options::recursive);
  for (const auto& e : fs::recursive_directory_iterator(copy))
    fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(1000));
  std::string copied, error;
  ASSERT_TRUE(zip_store_tree(copy, copied, &error)) << error;
  EXPECT_EQ(copied, first);

  std::vector<ostrel::mods::ZipEntry> entries;
  ASSERT_TRUE(ostrel::mods::parse_zip(first, entries, &error)) << error;
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  // Folders have no entries of their own: "sub/" and "sub/deep/" are missing, while the empty file
  // is listed.
  EXPECT_EQ(names, (std::vector<std::string>{"a/b", "a-b", "manifest.toml", "palette.bin", "sub/deep/empty"}));

  // Header fields: version 20, no flags, stored, no times, no attributes.
  const auto le16 = [&](size_t at) { return uint32_t(uint8_t(first[at]) | uint8_t(first[at + 1]) << 8); };
  const auto le32 = [&](size_t at) { return le16(at) | le16(at + 2) << 16; };
  EXPECT_EQ(le32(0), 0x04034B50u);
  EXPECT_EQ(le16(4), 20u);
  // Offsets 6, 8, 10, 12 and 28 hold flags, method, time, date and extra-field length. Joined with
  // OR, they give 0 only if all five are 0.
  EXPECT_EQ(le16(6) | le16(8) | le16(10) | le16(12) | le16(28), 0u);
  EXPECT_EQ(le32(14), uint32_t(zip_builder::crc("nested")));
  // Compressed and uncompressed size are both 6, the length of "nested", because the data is
  // stored. The fixed header takes 30 bytes and the name "a/b" 3 more, so the data begins at 33.
  EXPECT_EQ(le32(18), 6u);
  EXPECT_EQ(le32(22), 6u);
  EXPECT_EQ(first.substr(30, 3), "a/b");
  EXPECT_EQ(first.substr(33, 6), "nested");
  // The end record is 22 bytes long when it has no comment, so it can be found from the back of
  // the archive. Its field at offset 16 gives the start of the central directory.
  const size_t end = first.size() - 22;
  const size_t directory = le32(end + 16);
  EXPECT_EQ(le32(end), 0x06054B50u);
  EXPECT_EQ(le16(end + 8), 5u);
  EXPECT_EQ(le16(end + 10), 5u);
  // The directory's size reaches exactly to the end record, so nothing lies between them.
  EXPECT_EQ(le32(end + 12), end - directory);
  EXPECT_EQ(le16(end + 20), 0u);
  EXPECT_EQ(le32(directory), 0x02014B50u);
  EXPECT_EQ(le16(directory + 4), 20u);
  EXPECT_EQ(le16(directory + 6), 20u);
  // Offset 38 holds the external attributes, and offset 42 the position of the entry's local
  // header, which is 0 for the first file.
  EXPECT_EQ(le32(directory + 38), 0u);
  EXPECT_EQ(le32(directory + 42), 0u);
}

TEST_F(PackageArchive, ExportRefusals) {
  std::string blob;
  // One byte short: the 64 digits would fit, but not the terminator.
  EXPECT_EQ(do_export("demo.colors", "1.0.0", &blob, nullptr, 64), "digest buffer too small");
  EXPECT_EQ(do_export("demo.other", "1.0.0", &blob), "not installed: demo.other");
  EXPECT_EQ(do_export("demo.colors", "2.0.0", &blob), "demo.colors is not installed at version 2.0.0");
  char error[40];
  EXPECT_EQ(
      snes_mod_runtime_export_package_c("demo.colors", "1.0.0", nullptr, nullptr, nullptr, 0, error, sizeof error), 0);
  EXPECT_STREQ(error, "bad arguments");
  // No digest buffer at all is fine; the error buffer may be tiny.
  uint8_t* data = nullptr;
  int32_t size = 0;
  char tiny[4];
  EXPECT_EQ(snes_mod_runtime_export_package_c("demo.colors", "1.0.0", &data, &size, nullptr, 0, tiny, sizeof tiny), 1);
  EXPECT_GT(size, 0);
  snes_mod_runtime_free_blob_c(data);
  EXPECT_EQ(snes_mod_runtime_export_package_c("nope", "1", &data, &size, nullptr, 0, tiny, sizeof tiny), 0);
  // "not installed: nope" is cut to three characters and a terminator to fit the four bytes.
  EXPECT_STREQ(tiny, "not");
  // The catalog still holds demo.colors, so the refusal must come from this flag and not from a
  // failed lookup.
  state().initialized = false;
  EXPECT_EQ(do_export("demo.colors", "1.0.0", &blob), "mod runtime is not initialized");
}

TEST_F(PackageArchive, PackingRefusesLinksAndEmptyOrCrowdedFolders) {
  const fs::path folder = base_ / "pack";
  const auto pack = [&]() {
    std::string archive, error;
    return zip_store_tree(folder, archive, &error) ? "ok" : error;
  };
  fs::create_directories(folder);
  EXPECT_EQ(pack(), "package directory is empty");
  write(base_ / "secret.txt", "outside");
  fs::create_symlink(base_ / "secret.txt", folder / "link");
  EXPECT_EQ(pack(), "unsafe path in package: link");
  fs::remove(folder / "link");
  fs::create_directories(folder / "sub");
  // The link points at a folder above the one being packed. Following it would lead back through
  // pack/sub/up without end.
  fs::create_directory_symlink(base_, folder / "sub" / "up");
  EXPECT_EQ(pack(), "unsafe path in package: sub/up");
  fs::remove(folder / "sub" / "up");
  // On POSIX a backslash is an ordinary character, so this is one file named `..\x`. The message
  // shows "../x": the name is checked after its backslashes become slashes, as a reader on another
  // system might take them.
  write(folder / "..\\x", "backslash");
  EXPECT_EQ(pack(), "unsafe path in package: ../x");
  fs::remove(folder / "..\\x");
  // Each temporary stream creates an empty file and closes at once, so the loop does not hold
  // thousands of descriptors open.
  for (int i = 0; i < 4097; ++i) std::ofstream(folder / ("f" + std::to_string(i)));
  EXPECT_EQ(pack(), "package has too many files");
}

TEST_F(PackageArchive, ProviderInstallAndItsRefusals) {
  std::string blob;
  // This is a valid archive of the version already installed, so the rows that use it can fail
  // only for the file's extension or for the duplicate.
  ASSERT_EQ(do_export("demo.colors", "1.0.0", &blob), "ok");
  zip_builder::Archive other;
  other.entries = {zip_builder::deflated("manifest.toml", manifest("demo.other", "2.0"), 9),
                   zip_builder::stored("data/", ""), zip_builder::deflated("data/x.txt", "payload")};
  zip_builder::Archive coverage;
  coverage.entries = {zip_builder::stored("manifest.toml", manifest(kCoveragePackageId, "9.0.0"))};
  zip_builder::Archive no_manifest;
  no_manifest.entries = {zip_builder::stored("sub/manifest.toml", manifest("demo.other", "2.0"))};
  zip_builder::Archive bad_manifest;
  bad_manifest.entries = {zip_builder::stored("manifest.toml", "format_version = 2\n")};
  zip_builder::Archive hostile = other;
  // Entry 2 is data/x.txt. Flipping one bit of its compressed data leaves the names and the
  // manifest intact, so the error shows up when that file is unpacked.
  hostile.entries[2].payload[0] ^= 0x40;
  zip_builder::Archive escaping = other;
  escaping.entries[2].name = "../x.txt";

  const auto before = snapshot(root_ / "packages");
  const struct {
    const char* what;
    std::string file, bytes, expected;
  } refusals[] = {
      {"capital extension", "x.RIRUDUR", blob, "SNES mod archives must use the .rirudur extension"},
      {"installed already", "x.rirudur", blob, "demo.colors 1.0.0 is already installed"},
      {"engine-owned id", "c.rirudur", coverage.bytes(),
       "Coverage Capture is an engine-owned mod; it cannot be replaced by a package."},
      {"no root manifest", "n.rirudur", no_manifest.bytes(), "archive has no root manifest.toml"},
      {"bad manifest", "b.rirudur", bad_manifest.bytes(),
       "invalid or unsupported manifest field 'format_version' on line 1"},
      {"flipped deflate", "h.rirudur", hostile.bytes(), "*"},
      {"escaping name", "e.rirudur", escaping.bytes(), "unsafe ZIP path: ../x.txt"},
      {"not a ZIP", "z.rirudur", "plain text", "not a ZIP archive"},
  };
  for (const auto& c : refusals) {
    // Without this, a row whose refusal set no message would be compared with the text of the row
    // before.
    state().last_error.clear();
    const std::string message = provider_install_file(archive_file(c.file, c.bytes));
    // A flipped bit can break the deflate stream or still decode, but to other bytes. The first is
    // an inflate error, the second a checksum error, and either is accepted.
    if (c.expected == "*") {
      EXPECT_TRUE(message.rfind("cannot inflate ZIP entry: data/x.txt", 0) == 0 ||
                  message.rfind("ZIP entry checksum failed: data/x.txt", 0) == 0)
          << message;
    } else {
      EXPECT_EQ(message, c.expected) << c.what;
    }
    EXPECT_EQ(snapshot(root_ / "packages"), before) << c.what;
    expect_no_leftovers();
  }
  EXPECT_FALSE(fs::exists(base_ / "x.txt"));

  // The damaged and the escaping archive were copies of this one with a single change each, so its
  // success ties their refusals to that change.
  ASSERT_EQ(provider_install_file(archive_file("o.rirudur", other.bytes())), "ok");
  EXPECT_EQ(read(package("demo.other", "2.0") / "data" / "x.txt"), "payload");
  // Installing also selects the new version and adds it to the running catalog; no start() comes
  // in between.
  EXPECT_EQ(state().selection.at("demo.other").version, "2.0");
  EXPECT_TRUE(state().packages.at("demo.other").count("2.0"));
  expect_no_leftovers();
}

TEST_F(PackageArchive, BlobInstallChecksTheDigestAndKeepsTheReplacedCopy) {
  std::string blob, digest;
  ASSERT_EQ(do_export("demo.colors", "1.0.0", &blob, &digest), "ok");
  std::string old_digest;
  // Besides matching the export's digest, this call gives the memo a value for the old contents,
  // which the last check of the test needs.
  ASSERT_TRUE(package_digest("demo.colors", "1.0.0", old_digest));
  EXPECT_EQ(old_digest, digest);

  // The host's version of the package differs from the player's copy.
  zip_builder::Archive host;
  // Same id and version with another palette. The launcher's slot refuses an installed version,
  // but the blob install replaces it.
  host.entries = {zip_builder::stored("manifest.toml", manifest("demo.colors", "1.0.0")),
                  zip_builder::stored("palette.bin", "host colours")};
  const std::string host_bytes = host.bytes();
  const std::string host_digest = sha256_hex(host_bytes.data(), host_bytes.size());

  const struct {
    std::string bytes, digest, expected;
  } refusals[] = {
      {"", host_digest, "nothing was received"},
      {host_bytes, "", "refusing to install without a digest to check against"},
      {host_bytes, digest,
       "the package that arrived is not the one the host sent (digest mismatch); nothing was installed"},
  };
  for (const auto& c : refusals) EXPECT_EQ(install_blob(c.bytes, c.digest), c.expected);
  // Null data with a size of 5 is refused, and the null output buffers with capacity 0 must not be
  // written to.
  EXPECT_EQ(snes_mod_runtime_install_blob_c(nullptr, 5, host_digest.c_str(), nullptr, 0, nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(read(package("demo.colors", "1.0.0") / "palette.bin"), "\x01\x02\x03");

  // The digest in capitals must still match, so the comparison ignores case.
  std::string upper = host_digest;
  for (char& c : upper) c = char(toupper(c));
  testing::internal::CaptureStderr();
  EXPECT_EQ(install_blob(host_bytes, upper), "installed demo.colors 1.0.0");
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(read(package("demo.colors", "1.0.0") / "palette.bin"), "host colours");
  // The player's copy waits in replaced/, named in one line.
  std::vector<fs::path> kept;
  for (const auto& e : fs::directory_iterator(root_ / "replaced" / "demo.colors")) kept.push_back(e.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].filename().string().rfind("1.0.0-", 0), 0u);
  EXPECT_EQ(read(kept[0] / "palette.bin"), "\x01\x02\x03");
  EXPECT_NE(said.find("mods: kept the replaced copy of demo.colors 1.0.0 in " + kept[0].string() + "\n"),
            std::string::npos)
      << said;
  expect_no_leftovers();
  // The digest memo forgot the old contents.
  std::string new_digest;
  ASSERT_TRUE(package_digest("demo.colors", "1.0.0", new_digest));
  EXPECT_EQ(new_digest, host_digest);
}

TEST_F(PackageArchive, RefusedPublishKeepsTheOldVersion) {
  zip_builder::Archive host;
  host.entries = {zip_builder::stored("manifest.toml", manifest("demo.colors", "1.0.0")),
                  zip_builder::stored("palette.bin", "host colours")};
  const std::string bytes = host.bytes();
  const auto before = snapshot(root_ / "packages");
  g_fault_op = kPlatformFsRename;
  // The text matches the version's place under packages/, not a path under replaced/. One fault is
  // armed, so the publishing rename fails while a later rename to the same place, which puts the
  // old copy back, can succeed.
  g_fault_match = "packages/demo.colors/1.0.0";
  g_fault_count = 1;
  platform_fs_set_fault_hook(fault);
  EXPECT_EQ(install_blob(bytes, sha256_hex(bytes.data(), bytes.size())),
            "cannot publish installed package: Read-only file system");
  platform_fs_set_fault_hook(nullptr);
  EXPECT_EQ(snapshot(root_ / "packages"), before);
  // The folder for kept copies was created, but holds nothing: the old version is back under
  // packages/ and no second copy remains.
  EXPECT_TRUE(fs::is_empty(root_ / "replaced" / "demo.colors"));
  expect_no_leftovers();
}

TEST_F(PackageArchive, ReadOnlyRoot) {
  zip_builder::Archive a;
  a.entries = {zip_builder::stored("manifest.toml", manifest("demo.other", "1.0"))};
  const std::string bytes = a.bytes();
  platform_fs_set_fault_hook(fault);
  g_fault_op = kPlatformFsCreate;
  // The blob install first writes the received bytes to a file under this name, so its failure is
  // reported before any staging begins.
  g_fault_match = ".incoming-";
  g_fault_count = 1;
  EXPECT_EQ(install_blob(bytes, sha256_hex(bytes.data(), bytes.size())), "cannot write the incoming package");
  g_fault_op = kPlatformFsMkdir;
  g_fault_match = ".staging-";
  // The first fault used up its count, so it has to be armed again. The launcher's install already
  // has a file to read, and creating the staging folder is the step that fails.
  g_fault_count = 1;
  EXPECT_EQ(provider_install_file(archive_file("a.rirudur", bytes)),
            "cannot create staging directory: Read-only file system");
  platform_fs_set_fault_hook(nullptr);
  EXPECT_FALSE(fs::exists(package("demo.other", "1.0")));
  expect_no_leftovers();
}

TEST_F(PackageArchive, RemoveOnlyInstalledVersions) {
  // Both versions enable a feature by default, yet below 1.0.0 is refused and 0.9 removed: the
  // guard concerns the version in use, not what a manifest says.
  write(package("demo.colors", "0.9") / "manifest.toml",
        manifest("demo.colors", "0.9", "[[feature]]\nid = \"on\"\nname = \"On\"\ndefault_enabled = true\n"));
  write(package("demo.colors", "1.0.0") / "manifest.toml",
        manifest("demo.colors", "1.0.0", "[[feature]]\nid = \"on\"\nname = \"On\"\ndefault_enabled = true\n"));
  start();
  const auto before = snapshot(root_);
  // Joined to the packages path unchecked, the version ".." would name the whole packages folder,
  // "" the folder with all versions of demo.colors, and "..", "packages" the packages folder
  // again. The version must therefore be one the catalog knows.
  const struct {
    const char *id, *version, *expected;
  } refusals[] = {
      {"demo.colors", "..", "Cannot remove package version."},
      {"demo.colors", "", "Cannot remove package version."},
      {"demo.colors", "2.0", "Cannot remove package version."},
      {"..", "packages", "Cannot remove package version."},
      {"demo.colors", "1.0.0", "Disable this package's features before removing it."},
  };
  for (const auto& c : refusals) {
    state().last_error.clear();
    EXPECT_EQ(provider_remove(nullptr, c.id, c.version), 0) << c.version;
    EXPECT_EQ(state().last_error, c.expected) << c.version;
  }
  EXPECT_EQ(snapshot(root_), before);
  // The engine-owned package is refused without a message, so the earlier text must survive; the
  // successful removal further down clears it.
  state().last_error = "earlier";
  EXPECT_EQ(provider_remove(nullptr, kCoveragePackageId, "1.0.0"), 0);
  EXPECT_EQ(state().last_error, "earlier");
  EXPECT_EQ(provider_remove(nullptr, nullptr, "1.0.0"), 0);

  std::string digest;
  // Puts 0.9 into the digest memo, so that the check after the removal has an entry to miss.
  ASSERT_TRUE(package_digest("demo.colors", "0.9", digest));
  ASSERT_EQ(provider_remove(nullptr, "demo.colors", "0.9"), 1);
  EXPECT_FALSE(fs::exists(package("demo.colors", "0.9")));
  EXPECT_TRUE(fs::exists(package("demo.colors", "1.0.0")));
  EXPECT_EQ(state().packages.at("demo.colors").count("0.9"), 0u);
  EXPECT_EQ(state().digest_memo.count({"demo.colors", "0.9"}), 0u) << "the memo forgot the removed version";
  EXPECT_EQ(state().last_error, "");
}

// A kill of the tool or the game at a chosen point: the hook raises SIGKILL
// when the operation begins on a path holding the text.
PlatformFsOp g_kill_op;
const char* g_kill_match;
// SIGKILL cannot be caught, so no destructor or cleanup runs, as in a real kill. An empty match
// text fits any path.
int kill_at(PlatformFsOp op, const char* path) {
  if (op == g_kill_op && path && strstr(path, g_kill_match)) raise(SIGKILL);
  return 0;
}

template <typename Work>
void killed_child(PlatformFsOp op, const char* match, Work work) {
  // The child works on a copy of the memory: the hook and catalog changes stay there, and only its
  // file changes reach the parent. The parent's catalog is stale afterwards until start() runs.
  const pid_t child = fork();
  if (child == 0) {
    g_kill_op = op;
    g_kill_match = match;
    platform_fs_set_fault_hook(kill_at);
    work();
    // Reached if the kill point was never hit. The child then exits normally and the WIFSIGNALED
    // check fails the test; _exit also skips the exit handlers inherited from the test program.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

bool has_text(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> leftovers(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(".staging-", 0) == 0 || name.rfind(".removing-", 0) == 0) names.push_back(name);
  }
  return names;
}

// A removal killed once its deletion began leaves nothing in the catalog: the
// version folder moved out first. The next start removes what is left.
TEST_F(PackageArchive, AKilledRemovalLeavesNoHalfPackage) {
  for (int i = 0; i < 40; ++i) write(package("demo.colors", "1.0.0") / "data" / std::to_string(i), "x");
  start();
  // The empty text makes the first remove operation fatal, so the files are still there when the
  // process dies, but already under the new name.
  killed_child(kPlatformFsRemove, "", [] { provider_remove(nullptr, "demo.colors", "1.0.0"); });
  EXPECT_FALSE(fs::exists(package("demo.colors", "1.0.0")));
  ASSERT_EQ(leftovers(root_).size(), 1u);
  EXPECT_EQ(leftovers(root_)[0].rfind(".removing-", 0), 0u);

  testing::internal::CaptureStderr();
  start();
  // The whole output is compared, so the start may print this line and nothing else.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "mods: removed 1 folder left by an interrupted package install or removal in " + root_.string() + "\n");
  EXPECT_TRUE(leftovers(root_).empty());
  EXPECT_EQ(state().packages.count("demo.colors"), 0u);
  std::string blob;
  EXPECT_EQ(do_export("demo.colors", "1.0.0", &blob), "not installed: demo.colors");
}

// An install killed before it published leaves its staging folder; a later
// start removes it, but never one that a running install holds.
TEST_F(PackageArchive, AKilledInstallsStagingFolderGoesAtTheNextStart) {
  zip_builder::Archive other;
  other.entries = {zip_builder::stored("manifest.toml", manifest("demo.other", "2.0")),
                   zip_builder::stored("data/x.txt", "payload")};
  const fs::path file = archive_file("other.rirudur", other.bytes());
  // The staging folder's name does not contain the id, so the kill comes at the rename into
  // packages/demo.other, when all files are already unpacked.
  killed_child(kPlatformFsRename, "demo.other", [&] { provider_install_file(file); });
  ASSERT_EQ(leftovers(root_).size(), 1u);
  EXPECT_TRUE(fs::exists(root_ / leftovers(root_)[0] / "data" / "x.txt"));
  EXPECT_FALSE(fs::exists(package("demo.other", "2.0")));

  ASSERT_TRUE(fs::create_directory(root_ / ".staging-7"));
  // The lock plays the part of an install still running. The message below counts 1 folder
  // although two staging folders exist.
  const int held = platform_dir_lock((root_ / ".staging-7").c_str());
  ASSERT_GE(held, 0);
  testing::internal::CaptureStderr();
  start();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "mods: removed 1 folder left by an interrupted package install or removal in " + root_.string() + "\n");
  EXPECT_EQ(leftovers(root_), std::vector<std::string>{".staging-7"}) << "a running install keeps its folder";
  // Once unlocked, the folder counts as abandoned. The install beside it still works, and the next
  // start removes it.
  platform_dir_unlock(held);
  EXPECT_EQ(provider_install_file(file), "ok");
  EXPECT_TRUE(fs::exists(package("demo.other", "2.0") / "data" / "x.txt"));
  testing::internal::CaptureStderr();
  start();
  EXPECT_TRUE(leftovers(root_).empty());
  EXPECT_TRUE(has_text(testing::internal::GetCapturedStderr(), "removed 1 folder")) << "said once";
}

}  // namespace
