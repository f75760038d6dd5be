/*
 * Checks where save files are placed and how battery RAM is written, backed up, read back and
 * migrated, using real files. The fixture moves each test into its own temporary folder, so
 * relative paths such as saves/save.srm can be compared as they stand. Roots, the registered game
 * and battery RAM are process-wide state, so the fixture resets them around each test. Disk errors
 * come from fault hooks that return an errno value to fail an operation, or 0 to let it run. Many
 * checks compare stderr exactly, so rewording a message breaks them.
 */
#include "runtime/state/saves.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "runtime/rtl.h"

namespace {

// A file that cannot be opened yields a marker rather than an empty string, so a failed comparison
// tells a missing file from an empty one.
std::string read_file(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return "<missing>";
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

// ASSERT_NE needs a void function and returns only from this helper: after a failed open the
// calling test is marked as failed but runs on.
void write_file(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// True for folders as well as files, which the folder creation test relies on.
bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Either argument may be null; SlotFileNames uses that for games without a name or a prefix. The
// remaining fields are value-initialised.
SnesGameInfo MakeGame(const char* name, const char* prefix) {
  SnesGameInfo info{};
  info.name = name;
  info.save_prefix = prefix;
  return info;
}

// Each test runs in a fresh folder with the default roots and no game.
class Saves : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = getenv("TEST_TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp/") + "saves_test_XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so dir_ can take the real name only after this call.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    ASSERT_NE(getcwd(old_cwd_, sizeof(old_cwd_)), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    // The game goes first because roots are checked against the registered game's name when they
    // are set.
    RtlRegisterGame(nullptr);
    ASSERT_EQ(RtlSetSaveBaseRoot(nullptr), 1);
    g_sram = nullptr;
    g_sram_size = 0;
  }
  // Test bodies are over by now, and with them their local game structs; sram_ goes next, with the
  // fixture. The hook, the game and g_sram are therefore cleared here, before another test can
  // meet them.
  void TearDown() override {
    platform_fs_set_fault_hook(nullptr);
    RtlRegisterGame(nullptr);
    g_sram = nullptr;
    g_sram_size = 0;
    // Leave the folder before deleting it, or the next SetUp would call getcwd from a folder that
    // no longer exists.
    ASSERT_EQ(chdir(old_cwd_), 0);
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }

  // Sets g_sram after assign, which may move the buffer. Tests that later memset g_sram are
  // writing into sram_.
  void UseBattery(size_t size, uint8_t fill) {
    sram_.assign(size, fill);
    g_sram = sram_.data();
    g_sram_size = uint32_t(size);
  }

  std::string dir_;
  char old_cwd_[4096];
  std::vector<uint8_t> sram_;
};

// With a context set, a path under the application root has that part swapped for the context:
// saves/variants/x/p1 becomes replays/r1/variants/x/p1. A path already inside the context is kept,
// and others fall back to the context itself. The match respects folder boundaries, so replays/r10
// is not inside replays/r1. Paths with a ".." part are refused even without a context.
TEST_F(Saves, SaveRootStaysInsideTheContext) {
  struct Case {
    const char* context;  // null: the application root
    const char* path;
    const char* root;
    const char* message;  // expected on stderr, "" for none
  } cases[] = {
      {nullptr, "saves/variants/x/p1", "saves/variants/x/p1", ""},
      {"replays/r1", "saves/variants/x/p1", "replays/r1/variants/x/p1", ""},
      {"replays/r1", "replays/r1/p2", "replays/r1/p2", ""},
      {"replays/r1", "elsewhere", "replays/r1", "[saves] Save folder kept inside the protected session scope\n"},
      {nullptr, "elsewhere", "elsewhere", ""},
      {"replays/r1", "replays/r10", "replays/r1", "[saves] Save folder kept inside the protected session scope\n"},
      {nullptr, "a/../b", "saves", "[saves] Invalid save folder; retaining the application scope\n"},
      {"replays/r1", "..", "replays/r1", "[saves] Invalid save folder; retaining the application scope\n"},
      {nullptr, "saves/x//", "saves/x", ""},
      {"replays/r1", nullptr, "replays/r1", ""},
  };
  for (const Case& c : cases) {
    // The application root must be set before the context, because setting it also resets the
    // context root to the same folder.
    ASSERT_EQ(RtlSetSaveBaseRoot("saves"), 1);
    ASSERT_EQ(RtlSetSaveContextRoot(c.context), 1);
    // Capture starts after the setup calls, so only what RtlSetSaveRoot prints is compared.
    testing::internal::CaptureStderr();
    RtlSetSaveRoot(c.path);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(RtlSaveRoot(), c.root) << (c.path ? c.path : "(null)");
    EXPECT_EQ(err, c.message) << (c.path ? c.path : "(null)");
  }
}

TEST_F(Saves, ApplicationRootIsRewrittenIntoTheContext) {
  // The string is app/data followed by a backslash and a slash; both trailing separators are
  // stripped.
  ASSERT_EQ(RtlSetSaveBaseRoot("app/data\\/"), 1);
  EXPECT_STREQ(RtlSaveBaseRoot(), "app/data");
  EXPECT_STREQ(RtlSaveContextRoot(), "app/data");
  ASSERT_EQ(RtlSetSaveContextRoot("replays/r2"), 1);
  RtlSetSaveRoot("app/data/variants/v/p1");
  EXPECT_STREQ(RtlSaveRoot(), "replays/r2/variants/v/p1");
}

TEST_F(Saves, RefusedRootsKeepThePreviousOnes) {
  std::string long_path(300, 'a');
  ASSERT_EQ(RtlSetSaveBaseRoot("base"), 1);

  testing::internal::CaptureStderr();
  EXPECT_EQ(RtlSetSaveBaseRoot("x/../y"), 0);
  EXPECT_EQ(RtlSetSaveBaseRoot(long_path.c_str()), 0);
  EXPECT_EQ(RtlSetSaveContextRoot(long_path.c_str()), 0);
  // This setter's result is not checked; the refusal shows in the message and in the unchanged
  // root below.
  RtlSetSaveRoot(long_path.c_str());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_STREQ(RtlSaveBaseRoot(), "base");
  EXPECT_STREQ(RtlSaveContextRoot(), "base");
  EXPECT_STREQ(RtlSaveRoot(), "base");
  EXPECT_NE(err.find("[saves] Application save folder is too long (300 bytes); keeping the previous folder\n"),
            std::string::npos);
  EXPECT_NE(err.find("[saves] Session save folder is too long (300 bytes)"), std::string::npos);
  EXPECT_NE(err.find("[saves] Save folder is too long (300 bytes)"), std::string::npos);

  // A folder must leave room for the longest file name the game can build in it.
  std::string name(300, 'n');
  // Slot names would come from the short prefix here, yet the 300-character name still counts:
  // with a 200-byte folder it makes at least 500 bytes before separator and extension.
  SnesGameInfo game = MakeGame(name.c_str(), "save");
  RtlRegisterGame(&game);
  testing::internal::CaptureStderr();
  EXPECT_EQ(RtlSetSaveBaseRoot(std::string(200, 'b').c_str()), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_STREQ(RtlSaveBaseRoot(), "base");
}

// The quick root affects only the quick slot; slot 3 stays in the normal save root even while a
// quick root is set.
TEST_F(Saves, SettingTheApplicationOrContextRootClearsTheQuickRoot) {
  SnesGameInfo game = MakeGame("gorvash", "save");
  RtlRegisterGame(&game);
  char path[512];
  ASSERT_EQ(RtlSetQuickSaveRoot("saves/quick"), 1);
  ASSERT_TRUE(RtlSaveSlotPath(kQuickSaveSlot, path, sizeof(path)));
  EXPECT_STREQ(path, "saves/quick/savequick.sav");
  ASSERT_TRUE(RtlSaveSlotPath(3, path, sizeof(path)));
  EXPECT_STREQ(path, "saves/save3.sav");

  // A null context returns to the application root and drops saves/quick, so the quick slot lands
  // beside the numbered ones.
  RtlSetSaveContextRoot(nullptr);
  ASSERT_TRUE(RtlSaveSlotPath(kQuickSaveSlot, path, sizeof(path)));
  EXPECT_STREQ(path, "saves/savequick.sav");
}

// A prefix is used directly, as in save3 and savequick. Without one, the game's name and an
// underscore lead, as in gorvash_save3 and gorvash_quick. With neither, the names are plain save7
// and quick.
TEST_F(Saves, SlotFileNames) {
  struct Case {
    const char* name;
    const char* prefix;
    int slot;
    const char* path;
  } cases[] = {
      {"gorvash", "save", 3, "saves/save3.sav"},
      {"gorvash", "save", kQuickSaveSlot, "saves/savequick.sav"},
      {"gorvash", nullptr, 3, "saves/gorvash_save3.sav"},
      {"gorvash", nullptr, kQuickSaveSlot, "saves/gorvash_quick.sav"},
      {nullptr, nullptr, 7, "saves/save7.sav"},
      {nullptr, nullptr, kQuickSaveSlot, "saves/quick.sav"},
  };
  SnesGameInfo game{};
  for (const Case& c : cases) {
    game = MakeGame(c.name, c.prefix);
    RtlRegisterGame(&game);
    char path[512];
    ASSERT_TRUE(RtlSaveSlotPath(c.slot, path, sizeof(path)));
    EXPECT_STREQ(path, c.path);
  }

  // The last case is still registered, so the paths are saves/save3.sav and saves/quick.sav. Each
  // needs 15 characters and a terminator, 16 bytes against the 8 given. On failure the buffer
  // holds an empty string, not a cut-off path.
  char small[8] = "junk";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(RtlSaveSlotPath(3, small, sizeof(small)));
  EXPECT_FALSE(RtlSaveSlotPath(kQuickSaveSlot, small, sizeof(small)));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(small[0], 0);
  EXPECT_EQ(err,
            "[saves] Save slot path does not fit 8 bytes; save/load FAILED\n"
            "[saves] Quick save path does not fit 8 bytes; save/load FAILED\n");
}

TEST_F(Saves, SlotSaveWithAnOverlongNameFails) {
  // Roots are checked against the game's name when they are set, so a game
  // registered afterwards can still make the slot name too long.
  std::string name(600, 'n');
  SnesGameInfo game = MakeGame(name.c_str(), nullptr);
  RtlRegisterGame(&game);
  testing::internal::CaptureStderr();
  // The first argument 1 selects saving and 2 is the slot. With no prefix, the 600-character name
  // goes into the slot file name and the path cannot be built.
  EXPECT_FALSE(RtlSaveLoad(1, 2));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("*** Saving slot 2 FAILED: save path too long\n"), std::string::npos);
  EXPECT_NE(err.find("savestate save FAILED: path too long"), std::string::npos);
}

TEST_F(Saves, EnsureSaveDirCreatesEveryFolderOnTheWay) {
  // The test folder starts empty, so every level, saves included, has to be created, for both the
  // save root and the quick root.
  RtlSetSaveRoot("saves/variants/x/p1");
  RtlSetQuickSaveRoot("saves/q/r");
  RtlEnsureSaveDir();
  EXPECT_TRUE(exists("saves/variants/x/p1"));
  EXPECT_TRUE(exists("saves/q/r"));
}

TEST_F(Saves, BatteryWriteKeepsThePreviousFileAsBackup) {
  char path[512];
  ASSERT_TRUE(RtlSramFilePath(path, sizeof(path)));
  EXPECT_STREQ(path, "saves/save.srm");
  EXPECT_TRUE(RtlWriteSram());  // no battery RAM: nothing to do
  EXPECT_FALSE(exists("saves/save.srm"));

  // The first write has no earlier file to rotate, hence no backup yet.
  UseBattery(16, 0x11);
  ASSERT_TRUE(RtlWriteSram());
  EXPECT_EQ(read_file("saves/save.srm"), std::string(16, '\x11'));
  EXPECT_FALSE(exists("saves/save.srm.bak"));

  memset(g_sram, 0x22, 16);
  ASSERT_TRUE(RtlWriteSram());
  EXPECT_EQ(read_file("saves/save.srm"), std::string(16, '\x22'));
  EXPECT_EQ(read_file("saves/save.srm.bak"), std::string(16, '\x11'));
  EXPECT_FALSE(exists("saves/save.srm.tmp"));

  // Missing RAM counts as success in RtlWriteSram, but a null path or null data passed directly to
  // RtlWriteSramImage is a failure.
  EXPECT_FALSE(RtlWriteSramImage(nullptr, g_sram, 16));
  EXPECT_FALSE(RtlWriteSramImage("", g_sram, 16));
  EXPECT_FALSE(RtlWriteSramImage("saves/x.srm", nullptr, 16));
}

// Set both before installing FailRenameTo, which passes g_fail_rename_to to strcmp. The count
// falls with each failure, so the hook stops failing renames by itself.
int g_renames_to_fail = 0;
const char* g_fail_rename_to = nullptr;
// The path given for a rename is its destination, which tells the steps of a write apart:
// save.srm.bak means rotating the old save, save.srm means publishing the new one or putting the
// backup back.
int FailRenameTo(PlatformFsOp op, const char* path) {
  if (op == kPlatformFsRename && path && strcmp(path, g_fail_rename_to) == 0 && g_renames_to_fail > 0) {
    --g_renames_to_fail;
    return EIO;
  }
  return 0;
}

TEST_F(Saves, FailedPublishLeavesTheOldSaveInPlace) {
  UseBattery(8, 0x11);
  ASSERT_TRUE(RtlWriteSram());
  memset(g_sram, 0x22, 8);

  g_fail_rename_to = "saves/save.srm";
  g_renames_to_fail = 1;  // the publish only; putting the backup back must work
  platform_fs_set_fault_hook(FailRenameTo);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(RtlWriteSram());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Unable to publish saves/save.srm\n");
  // By the time publishing fails, the old save has already been rotated away; finding 0x11 here
  // proves it was moved back. A count of 2 would have failed that rename too, as it has the same
  // destination.
  EXPECT_EQ(read_file("saves/save.srm"), std::string(8, '\x11'));
  EXPECT_FALSE(exists("saves/save.srm.tmp"));

  // Now the earlier step fails, so the old save never moves and only the temporary file has to be
  // removed.
  g_fail_rename_to = "saves/save.srm.bak";
  g_renames_to_fail = 1;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(RtlWriteSram());
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Unable to rotate saves/save.srm to saves/save.srm.bak\n");
  EXPECT_EQ(read_file("saves/save.srm"), std::string(8, '\x11'));
  EXPECT_FALSE(exists("saves/save.srm.tmp"));
}

// A disk of g_disk_capacity bytes under the saves folder: a write fails with
// ENOSPC when the files already there and one more save would not fit.
size_t g_disk_capacity = 0;
size_t g_save_size = 0;

// Skips names starting with a dot, which covers the "." and ".." entries. A folder that cannot be
// opened gives an empty list.
std::vector<std::string> files_in(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* e = readdir(dir))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(dir);
  }
  return names;
}

// The hook is not told how much will be written, so it assumes one whole save of g_save_size
// bytes. An exact fit is allowed; only going over the capacity fails.
int SmallDisk(PlatformFsOp op, const char*) {
  if (op != kPlatformFsWrite) return 0;
  size_t used = 0;
  struct stat st;
  for (const std::string& name : files_in("saves"))
    if (stat(("saves/" + name).c_str(), &st) == 0) used += size_t(st.st_size);
  return used + g_save_size > g_disk_capacity ? ENOSPC : 0;
}

TEST_F(Saves, NearlyFullDiskDropsTheBackupAndNeverTheSave) {
  constexpr size_t kSize = 32 * 1024;
  UseBattery(kSize, 0x01);
  ASSERT_TRUE(RtlWriteSram());
  memset(g_sram, 0x02, kSize);
  ASSERT_TRUE(RtlWriteSram());  // save.srm and save.srm.bak now
  g_save_size = kSize;
  platform_fs_set_fault_hook(SmallDisk);

  struct Case {
    // Counted in half saves, so 5 means two and a half.
    size_t capacity;  // in saves
    uint8_t fill;
    bool saved;
    bool dropped;  // the one line about the backup
  };
  // Room for two saves and a half: without its backup the save fits. Room for
  // one and a half: it does not, and the last good save stays.
  for (const Case& c : {Case{5, 0x03, true, true}, Case{5, 0x04, true, true}, Case{3, 0x05, false, true}}) {
    // With 5 the capacity is 81920 bytes. Save, backup and a new save need 98304, which fails;
    // without the backup 65536 fits. With 3 the capacity is 49152, so the retry fails as well.
    g_disk_capacity = c.capacity * kSize / 2;
    const std::string before = read_file("saves/save.srm");
    memset(g_sram, c.fill, kSize);
    testing::internal::CaptureStderr();
    EXPECT_EQ(RtlWriteSram(), c.saved) << int(c.fill);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("[saves] disk full writing saves/save.srm.tmp; dropping the backup saves/save.srm.bak and "
                       "trying once more\n") == 0,
              c.dropped)
        << err;
    EXPECT_EQ(err.find("Unable to write") != std::string::npos, !c.saved) << err;
    EXPECT_EQ(read_file("saves/save.srm"), c.saved ? std::string(kSize, char(c.fill)) : before);
    // The old backup was dropped to make room, but a successful write then rotates the previous
    // save into its place. That is why the second round starts with two files again.
    if (c.saved) {
      EXPECT_EQ(read_file("saves/save.srm.bak"), before);
    }
    for (const std::string& name : files_in("saves"))
      EXPECT_TRUE(name == "save.srm" || name == "save.srm.bak") << "left behind: " << name;
  }

  // With no target, a backup may be the only copy: it is never dropped.
  ASSERT_EQ(rename("saves/save.srm", "saves/save.srm.bak"), 0);
  // The lone backup fills this capacity exactly, so the write cannot fit. The message is the plain
  // write error, with no line about dropping, and the 0x04 data from the last good round survives.
  g_disk_capacity = kSize;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(RtlWriteSram());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to write saves/save.srm.tmp\n");
  EXPECT_EQ(read_file("saves/save.srm.bak"), std::string(kSize, '\x04'));
}

TEST_F(Saves, ReadingTheBatterySave) {
  UseBattery(8, 0xEE);
  RtlReadSram();  // no file: the RAM stays as it is
  EXPECT_EQ(sram_, std::vector<uint8_t>(8, 0xEE));

  mkdir("saves", 0777);
  write_file("saves/save.srm", "ABCDEFGH");
  RtlReadSram();
  EXPECT_EQ(std::string(sram_.begin(), sram_.end()), "ABCDEFGH");

  // A short file is an error, but the bytes it does have already reached the RAM: xyz replaces
  // ABC, and DEFGH stays from the load before.
  write_file("saves/save.srm", "xyz");
  testing::internal::CaptureStderr();
  RtlReadSram();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error reading saves/save.srm\n");
  EXPECT_EQ(std::string(sram_.begin(), sram_.end()), "xyzDEFGH");
}

TEST_F(Saves, MissingBatterySaveFallsBackToItsBackup) {
  // What a crash between the two renames of a write leaves behind.
  mkdir("saves", 0777);
  write_file("saves/save.srm.bak", "backup!!");
  // Zeroed RAM makes the source plain: the bytes found after reading can only come from the
  // backup.
  UseBattery(8, 0);
  testing::internal::CaptureStderr();
  RtlReadSram();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::string(sram_.begin(), sram_.end()), "backup!!");
  EXPECT_NE(err.find("saves/save.srm.bak"), std::string::npos);

  // The next write publishes without dropping that backup first.
  ASSERT_TRUE(RtlWriteSram());
  EXPECT_EQ(read_file("saves/save.srm"), "backup!!");
}

TEST_F(Saves, LegacyBatterySaveIsMigratedOnce) {
  SnesGameInfo game = MakeGame("gorvash", "save");
  RtlRegisterGame(&game);
  mkdir("saves", 0777);
  std::string legacy(5000, 'L');  // more than one copy block
  write_file("saves/gorvash.srm", legacy);
  UseBattery(5000, 0);

  testing::internal::CaptureStderr();
  RtlReadSram();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[saves] migrated legacy saves/gorvash.srm -> saves/save.srm\n");
  EXPECT_EQ(read_file("saves/save.srm"), legacy);
  EXPECT_EQ(std::string(sram_.begin(), sram_.end()), legacy);

  // With different content in the legacy file, a second migration would show both in save.srm and
  // on stderr. The existing save.srm prevents it.
  write_file("saves/gorvash.srm", "changed");
  testing::internal::CaptureStderr();
  RtlReadSram();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(read_file("saves/save.srm"), legacy);

  // Only from the default root, and never a file onto itself.
  remove("saves/save.srm");
  // The legacy file is present and save.srm is gone, so only the non-default root holds the
  // migration back.
  RtlSetSaveRoot("saves/variants/a/p1");
  RtlMigrateLegacySram("gorvash");
  EXPECT_FALSE(exists("saves/save.srm"));
  RtlSetSaveRoot("saves");
  // Here the legacy name would be saves/save.srm, the same path as the target, so nothing may be
  // created.
  RtlMigrateLegacySram("save");
  EXPECT_FALSE(exists("saves/save.srm"));
}

}  // namespace
