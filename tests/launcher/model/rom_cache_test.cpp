// The image-path cache files and the model's use of them at start and at
// commit. Whatever looks beside the executable runs in a copy of this program
// in a folder of its own.
#include "launcher/model/rom_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "launcher/model/game_image.h"
#include "launcher/model/launcher_model.h"
#include "rom/rom_select.h"
#include "support/config_files.h"
#include "support/own_folder.h"

namespace {

using own_folder::InOwnFolder;
using own_folder::slurp;

// lstat does not follow links, so a symbolic link whose target is gone still counts as present.
bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The buffer starts as "stale" so that a call which reports success without writing is noticed.
// "(false)" marks a refusal and keeps it apart from an empty path. The capacity may not exceed the
// 64 bytes of the local buffer.
std::string candidate(const char* folder, const char* name, size_t capacity = 64) {
  char path[64] = "stale";
  return lm_cache_candidate_path(folder, name, path, capacity) ? std::string(path) : "(false)";
}

TEST(CacheCandidatePath, NamesThatStandAlone) {
  EXPECT_EQ(candidate("/games", "rom.cfg"), "/games/rom.cfg");
  EXPECT_EQ(candidate("/games/", "rom.cfg"), "/games/rom.cfg");
  // Three characters are enough for a drive path. "C:" alone has two and is joined to the folder
  // like a plain name.
  EXPECT_EQ(candidate("/games", "C:x"), "C:x") << "a drive path";
  EXPECT_EQ(candidate("/games", "C:"), "/games/C:") << "too short for one";
  EXPECT_EQ(candidate("/games", "a/b"), "a/b");
  EXPECT_EQ(candidate("/games", "a\\b"), "a\\b");
  // Without a folder the name is returned as it is, with no leading "/", which would have pointed
  // at the root.
  EXPECT_EQ(candidate(nullptr, "rom.cfg"), "rom.cfg");
  EXPECT_EQ(candidate("", "rom.cfg"), "rom.cfg");
  EXPECT_EQ(candidate("/games", ""), "(false)");
  EXPECT_EQ(candidate("/games", nullptr), "(false)");
  EXPECT_EQ(candidate("/games", "rom.cfg", 14), "(false)") << "14 characters need 15 bytes";
  EXPECT_EQ(candidate("/games", "rom.cfg", 15), "/games/rom.cfg");
}

class CacheFiles : public config_test::Files {};

TEST_F(CacheFiles, SidecarsAreWrittenWholeOrDeleted) {
  lm_write_sidecar_in_dir(dir_.c_str(), "rom.cfg", "/roms/a.sfc");
  EXPECT_EQ(read("rom.cfg"), "/roms/a.sfc\n");
  // The second write replaces the first and does not append to it.
  lm_write_sidecar_in_dir(dir_.c_str(), "rom.cfg", "/roms/b.sfc");
  EXPECT_EQ(read("rom.cfg"), "/roms/b.sfc\n");
  // A folder that ends in a backslash takes the name without a "/".
  const std::string odd = dir_ + "odd\\";
  // On this platform a backslash is an ordinary character in a name. With no "/" added, the file
  // lands beside this folder under the name odd\rom.cfg, and the folder itself stays empty.
  ASSERT_EQ(mkdir(odd.c_str(), 0777), 0);
  lm_write_sidecar_in_dir(odd.c_str(), "rom.cfg", "/roms/c.sfc");
  EXPECT_EQ(read("odd\\rom.cfg"), "/roms/c.sfc\n");
  EXPECT_FALSE(exists(odd + "/rom.cfg"));
  // An empty or null image path means there is nothing to remember, so the sidecar is deleted, not
  // written empty.
  lm_write_sidecar_in_dir(dir_.c_str(), "rom.cfg", "");
  EXPECT_FALSE(exists(dir_ + "rom.cfg"));
  lm_write_sidecar_in_dir(odd.c_str(), "rom.cfg", nullptr);
  EXPECT_FALSE(exists(odd + "rom.cfg"));
  // An empty or null name gives no file to write. The calls just have to return.
  lm_write_sidecar_in_dir(dir_.c_str(), "", "/roms/a.sfc");
  lm_write_sidecar_in_dir(dir_.c_str(), nullptr, "/roms/a.sfc");

  // A folder named like the file takes nothing and is left alone.
  ASSERT_EQ(mkdir((dir_ + "disc.cfg").c_str(), 0777), 0);
  // Both the write and the delete meet a folder here, and it has to survive both.
  lm_write_sidecar_in_dir(dir_.c_str(), "disc.cfg", "/roms/a.cue");
  lm_write_sidecar_in_dir(dir_.c_str(), "disc.cfg", "");
  struct stat st;
  ASSERT_EQ(stat((dir_ + "disc.cfg").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(CacheFiles, ASidecarPathOf1100CharactersWritesNothing) {
  // Folders deep enough that the file's path crosses the limit by one.
  const size_t length = 1099 - strlen("rom.cfg");
  // The loop adds parts of 200 characters until between 2 and 201 are left, and the last part
  // fills up exactly that rest. So there is at least one "g", and no part grows past the usual
  // limit of 255 characters for one name.
  std::string folder = dir_;
  while (length - folder.size() > 201) folder += std::string(199, 'f') + "/";
  folder += std::string(length - folder.size() - 1, 'g') + "/";
  ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
  // The test means something only if the path has exactly this length, so it is checked before the
  // limit is tried.
  ASSERT_EQ(folder.size() + strlen("rom.cfg"), 1099u);
  lm_write_sidecar_in_dir(folder.c_str(), "rom.cfg", "/roms/a.sfc");
  EXPECT_EQ(slurp(folder + "rom.cfg"), "/roms/a.sfc\n") << "1,099 characters still fit";
  // One more letter in the name makes 1,100 characters. The path is refused, not cut, since a cut
  // path would name some other file.
  lm_write_sidecar_in_dir(folder.c_str(), "rom.cfgx", "/roms/a.sfc");
  EXPECT_FALSE(exists(folder + "rom.cfgx"));
}

TEST_F(CacheFiles, FirstLinesThatAreNoCache) {
  char line[kLmCacheLineSize];
  // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here, so a
  // plain open would hang the test.
  const std::string fifo = dir_ + "fifo.cfg";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(mkdir((dir_ + "folder.cfg").c_str(), 0777), 0);
  EXPECT_FALSE(lm_read_first_line(fifo.c_str(), line)) << "a FIFO is refused without waiting for a writer";
  EXPECT_FALSE(lm_read_first_line((dir_ + "folder.cfg").c_str(), line));
  EXPECT_FALSE(lm_read_first_line((dir_ + "missing.cfg").c_str(), line));
  EXPECT_FALSE(lm_read_first_line(nullptr, line));
  const struct {
    std::string text;
    const char* line;
  } cases[] = {
      {"", nullptr},
      {"\r\n", nullptr},
      {std::string(5000, 'a') + "\n", nullptr},
      {std::string(1024, 'a'), nullptr},  // one past what the buffer holds with its NUL
      {"/roms/a.sfc\r\r\n/roms/b.sfc\n", "/roms/a.sfc"},
      {"/roms/no line end.sfc", "/roms/no line end.sfc"},
  };
  for (const auto& c : cases) {
    const std::string path = write("rom.cfg", c.text);
    // A null line in the table means the file is refused. Line ends are stripped first, so "\r\n"
    // leaves nothing and counts as empty, while "/roms/a.sfc\r\r\n" loses both returns and keeps
    // its path. Anything after the first line is ignored.
    EXPECT_EQ(lm_read_first_line(path.c_str(), line), c.line != nullptr) << c.text.substr(0, 40);
    if (c.line) {
      EXPECT_STREQ(line, c.line);
    }
  }
  // The longest line that is accepted, one character below the refused 1,024. The newline after it
  // does not count towards the length.
  const std::string longest(1023, 'a');
  EXPECT_TRUE(lm_read_first_line(write("rom.cfg", longest + "\n").c_str(), line));
  EXPECT_EQ(line, longest);
}

// The cache files of the working folder and of the executable's folder, as a
// launcher at start finds them. Inside the copy `dir` is both.
TEST(ModelCache, InitTriesTheCacheFilesInOrder) {
  std::string dir;
  // False means this process is not the copy in its own folder, so there is nothing more to do
  // here. The checks below run in the copy, where dir is set.
  if (!InOwnFolder(&dir)) return;
  const std::string a = dir + "a.sfc", b = dir + "b.sfc", c = dir + "c.sfc";
  // The temporary stream closes at the end of its statement, so each file is complete before the
  // next init looks for it.
  for (const std::string& image : {a, b, c}) std::ofstream(image) << "image";
  auto model = std::make_unique<LauncherModel>();
  OstrelLauncherCHost host{};
  // The same model is initialised over and over, so init also has to clear the path of the round
  // before; the later expectation of "" depends on it.
  auto image_at_start = [&](const char* given = nullptr) {
    launcher_model_init(model.get(), nullptr, &host, given);
    return std::string(model->image_path);
  };

  EXPECT_EQ(image_at_start(), "") << "no cache file";
  std::ofstream(dir + "disc.cfg") << c << "\n";
  EXPECT_EQ(image_at_start(), c);
  // rom.cfg comes before disc.cfg. When its path fails, the search goes on to disc.cfg and does
  // not give up.
  std::ofstream(dir + "rom.cfg") << dir << "missing.sfc\n";
  EXPECT_EQ(image_at_start(), c) << "a cached path that does not open is passed over";
  ASSERT_EQ(mkdir((dir + "folder.sfc").c_str(), 0777), 0);
  std::ofstream(dir + "rom.cfg") << dir << "folder.sfc\n";
  EXPECT_EQ(image_at_start(), c) << "so is a folder";
  unlink((dir + "rom.cfg").c_str());
  ASSERT_EQ(mkfifo((dir + "rom.cfg").c_str(), 0644), 0);
  EXPECT_EQ(image_at_start(), c) << "a FIFO as rom.cfg is passed over without waiting";
  // The FIFO has to go first: opening it for writing would wait for a reader.
  unlink((dir + "rom.cfg").c_str());
  std::ofstream(dir + "rom.cfg") << b << "\n";
  EXPECT_EQ(image_at_start(), b);
  EXPECT_EQ(image_at_start(a.c_str()), a) << "a given image that opens comes first";
  EXPECT_EQ(image_at_start("/nowhere/x.sfc"), b) << "one that does not open gives way to the cache";
  host.image_locked = 1;
  EXPECT_EQ(image_at_start("/nowhere/x.sfc"), "/nowhere/x.sfc") << "a locked image is not looked up";
  host.image_locked = 0;

  // The host's own name first, then rom.cfg, and disc.cfg only when the
  // host's name is not already it.
  host.rom_cache_name = "DISC.CFG";
  // Only disc.cfg, which still holds c, is left. The names are compared without regard to case, so
  // DISC.CFG counts as disc.cfg and the lower-case file is not tried, although on a case-sensitive
  // file system it is a different one.
  unlink((dir + "rom.cfg").c_str());
  EXPECT_EQ(image_at_start(), "") << "disc.cfg is not tried again under another spelling";
  std::ofstream(dir + "rom.cfg") << b << "\n";
  EXPECT_EQ(image_at_start(), b);
  std::ofstream(dir + "DISC.CFG") << a << "\n";
  EXPECT_EQ(image_at_start(), a);

  // From another working folder the copy beside the executable answers.
  host.rom_cache_name = nullptr;
  // The new working folder holds no cache files, so the answer can only come from beside the
  // executable. The cached path is absolute and still opens from here.
  ASSERT_EQ(mkdir((dir + "work").c_str(), 0777), 0);
  ASSERT_EQ(chdir((dir + "work").c_str()), 0);
  EXPECT_EQ(image_at_start(), b);
}

TEST(ModelCache, CommitCachesOnlyAnImageThatPassed) {
  std::string dir;
  if (!InOwnFolder(&dir)) return;
  // The working folder differs from the executable's folder here, so the two copies that a commit
  // writes can be checked one by one.
  const std::string work = dir + "work/";
  ASSERT_EQ(mkdir(work.c_str(), 0777), 0);
  ASSERT_EQ(chdir(work.c_str()), 0);
  std::ofstream(work + "game.sfc") << "image";
  auto model = std::make_unique<LauncherModel>();
  OstrelLauncherCSettings out{};
  auto commit = [&](const OstrelLauncherCHost& host, const char* image) {
    // Both files are removed first, so a true result means that this very commit wrote one. A
    // refusal has to leave neither behind.
    unlink((work + "rom.cfg").c_str());
    unlink((dir + "rom.cfg").c_str());
    OstrelLauncherCSettings settings{};
    settings.volume = 42;
    launcher_model_init(model.get(), &settings, &host, image);
    // Cleared so that the 42 checked below can only have come from this commit.
    out = OstrelLauncherCSettings{};
    launcher_model_commit(model.get(), &out);
    EXPECT_EQ(out.volume, 42) << "the settings go back whatever is cached";
    return exists(work + "rom.cfg") || exists(dir + "rom.cfg");
  };

  const OstrelLauncherCHost plain{};
  // The image is given as a relative name, but a relative path in the cache would break from any
  // other working folder, so it is stored in full.
  ASSERT_TRUE(commit(plain, "game.sfc"));
  EXPECT_EQ(slurp(work + "rom.cfg"), work + "game.sfc\n") << "absolute, in the working folder";
  EXPECT_EQ(slurp(dir + "rom.cfg"), work + "game.sfc\n") << "and beside the executable";

  const OstrelLauncherCDisc discs[] = {{1, "1", "/d/1.cue"}, {2, "2", "/d/2.cue"}};
  OstrelLauncherCHost two_discs{};
  two_discs.discs = discs, two_discs.disc_count = 2;
  OstrelLauncherCHost identity{};
  // The host expects a certain checksum, and nothing in this test verifies the image, so it must
  // not be cached.
  identity.expected_crc32_valid = 1;
  const OstrelLauncherCRomEntry catalog[] = {{"Gorvash", "", "", "01234567", 1, nullptr}};
  OstrelLauncherCHost required_row{};
  required_row.rom_catalog = catalog, required_row.rom_catalog_count = 1;
  OstrelLauncherCHost discs_profile{};
  discs_profile.system_name = "PLAYSTATION";
  OstrelLauncherCHost keeps_paths{};
  keeps_paths.host_keeps_setup_paths = 1;
  OstrelLauncherCHost workflow{};
  workflow.codegen_host_present = 1;
  const struct {
    const char* why;
    const OstrelLauncherCHost* host;
    const char* image;
  } refusals[] = {
      {"two discs", &two_discs, "game.sfc"},
      {"an identity without a verified image", &identity, "game.sfc"},
      {"a required catalog row without a verified image", &required_row, "game.sfc"},
      {"a console that verifies discs", &discs_profile, "game.sfc"},
      {"a host that keeps its setup paths", &keeps_paths, "game.sfc"},
      {"the generate-and-rebuild workflow", &workflow, "game.sfc"},
      {"a missing image", &plain, "missing.sfc"},
      {"no image", &plain, nullptr},
  };
  // The last two rows reuse the plain host that cached its image above, so there the image alone
  // is the reason for the refusal.
  for (const auto& r : refusals) EXPECT_FALSE(commit(*r.host, r.image)) << r.why;

  OstrelLauncherCHost named{};
  named.rom_cache_name = "DISC.CFG";
  // The result is not used, because commit() looks only for rom.cfg while this host's cache has
  // another name. The file keeps the host's own spelling.
  commit(named, "game.sfc");
  EXPECT_EQ(slurp(work + "DISC.CFG"), work + "game.sfc\n");
  EXPECT_EQ(slurp(dir + "DISC.CFG"), work + "game.sfc\n");
}

// The game's own rom.cfg reader and writer and the launcher's agree.
TEST(ModelCache, TheGameAndTheLauncherReadEachOthersRomCfg) {
  std::string dir;
  if (!InOwnFolder(&dir)) return;
  const std::string game = dir + "game.sfc";
  std::ofstream(game) << "image";
  char folder[kLmCacheLineSize];
  // The folder comes back with its trailing "/", as dir has it, so a name can be appended
  // directly.
  ASSERT_TRUE(lm_exe_folder(folder, sizeof(folder)));
  EXPECT_EQ(std::string(folder), dir);

  // First direction: the launcher writes and the game reads. The sidecar ends in a newline, which
  // the game's reader has to strip for the paths to match.
  lm_write_sidecar_in_dir(folder, "rom.cfg", game.c_str());
  char read_back[kLmCacheLineSize];
  ASSERT_EQ(varlune_rom_cache_read(read_back, sizeof(read_back)), 1);
  EXPECT_EQ(read_back, game);

  // Without this the second direction could pass on the file the launcher left behind, even if the
  // game wrote nothing.
  unlink((dir + "rom.cfg").c_str());
  ASSERT_EQ(varlune_rom_cache_write(game.c_str()), 1);
  ASSERT_TRUE(lm_try_cached_rom_name("rom.cfg", read_back));
  EXPECT_EQ(read_back, game);
}

}  // namespace
