// Every path the two programs open, with each kind of thing that is not a
// usable file at it: a folder, a FIFO, /dev/zero, /dev/full, a dangling link
// and an unreadable file. Each run ends by itself (an alarm guards against a
// wait that never ends) with one message and its exit code, and the thing at
// the path is left as it was.
#include <poll.h>

#include "host/desktop_fixture.h"
#include "support/rom_builder.h"

namespace {

using namespace desktop_test;

enum Bad { kFolder, kFifo, kZero, kFull, kDangling, kUnreadable };
const Bad kAll[] = {kFolder, kFifo, kZero, kFull, kDangling, kUnreadable};
const char* name(Bad b) {
  static const char* const kNames[] = {"folder", "FIFO", "/dev/zero", "/dev/full", "dangling link", "unreadable file"};
  return kNames[b];
}

// The kind of thing at `path`, for the check that it was left alone.
std::string shape(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "absent";
  if (S_ISLNK(st.st_mode)) {
    char target[512] = {};
    return "link to " + std::string(target, size_t(std::max<ssize_t>(0, readlink(path.c_str(), target, 511))));
  }
  return S_ISDIR(st.st_mode) ? "folder" : S_ISFIFO(st.st_mode) ? "fifo" : "file " + std::to_string(st.st_mode & 0777);
}

void make(Bad bad, const std::string& path) {
  switch (bad) {
    case kFolder:
      ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
      break;
    case kFifo:
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
      break;
    case kZero:
      ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0) << path;
      break;
    case kFull:
      ASSERT_EQ(symlink("/dev/full", path.c_str()), 0) << path;
      break;
    case kDangling:
      ASSERT_EQ(symlink((path + ".nowhere").c_str(), path.c_str()), 0) << path;
      break;
    case kUnreadable:
      std::ofstream(path) << "[Logging]\nConsole=1\n";
      ASSERT_EQ(chmod(path.c_str(), 0), 0) << path;
      break;
  }
}

// What a row expects of a run: its exit code, and a line that holds `fixed`
// or, when that is empty, `prefix` followed by the reason for the kind.
struct Row {
  const char* what;
  std::string path;                // where the bad thing goes
  std::vector<std::string> args;   // the program's arguments
  int code;
  std::string fixed, prefix;
  std::vector<std::pair<std::string, std::string>> env = {};
  std::vector<Bad> skip = {};      // kinds that are fine at this path
  int missing_code = -2;           // the code for a dangling link when it differs
  std::string missing_text = "";   // the message then
};

std::string reason(Bad bad) {
  if (bad == kDangling) return "No such file or directory";
  if (bad == kUnreadable) return "Permission denied";
  return "not a regular file";
}

// An image that reads the MSU-1 data file and plays track 1, then idles.
std::string msu_rom(const std::string& folder) {
  using enum Am;
  Asm code(0x008000);
  code.sep(0x20).stz(Abs, 0x2000).stz(Abs, 0x2001).stz(Abs, 0x2002).stz(Abs, 0x2003).lda(Abs, 0x2001);
  code.lda(Imm, 1).sta(Abs, 0x2004).stz(Abs, 0x2005).sta(Abs, 0x2007);
  code.label("idle").wai().bra("idle");
  std::vector<uint8_t> image = RomBuilder(RomMap::kLoRom).title("MSU").reset(0x8000).code(code).build();
  const std::string path = folder + "msu.sfc";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
  return path;
}

class BadPaths : public Desktop {
 protected:
  // romrun with an alarm; its output through files in the root.
  Outcome romrun(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env) {
    const std::string out = root_ + "romrun.out", err = root_ + "romrun.err";
    Outcome r;
    r.pid = fork();
    if (r.pid == 0) {
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(cwd_.c_str()) != 0) _exit(120);
      for (const auto& [key, value] : env) setenv(key.c_str(), value.c_str(), 1);
      alarm(10);
      std::vector<char*> argv{const_cast<char*>(GORVASH_ROMRUN_PATH)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    int status = 0;
    if (r.pid > 0 && waitpid(r.pid, &status, 0) == r.pid && WIFEXITED(status)) r.code = WEXITSTATUS(status);
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
  }

  // Runs the row once for every kind of bad thing.
  void check(bool gorvash, const Row& row) {
    const bool root = geteuid() == 0;
    for (Bad bad : kAll) {
      if (std::find(row.skip.begin(), row.skip.end(), bad) != row.skip.end()) continue;
      // Root reads whatever it likes: an unreadable file cannot be made.
      if (bad == kUnreadable && root) continue;
      SCOPED_TRACE(std::string(row.what) + " as a " + name(bad) + " at " + row.path);
      ASSERT_EQ(system(("rm -rf '" + row.path + "'").c_str()), 0);  // an earlier run may have made it
      make(bad, row.path);
      const std::string before = shape(row.path);
      Outcome r = gorvash ? run(row.args, row.env, "", [] { alarm(10); }) : romrun(row.args, row.env);
      const bool missing = bad == kDangling && row.missing_code != -2;
      EXPECT_EQ(r.code, missing ? row.missing_code : row.code) << "-1: it did not end by itself\n" << r.err;
      const std::string want = missing ? row.missing_text : !row.fixed.empty() ? row.fixed : row.prefix + reason(bad);
      if (!want.empty()) EXPECT_TRUE(has(r.err, want)) << want << "\n---\n" << r.err;
      EXPECT_EQ(shape(row.path), before) << "left as it was";
      ASSERT_EQ(system(("rm -rf '" + row.path + "'").c_str()), 0);
    }
  }
};

TEST_F(BadPaths, GorvashRomStatesAndScript) {
  const std::string demo = GORVASH_DEMO_ROM, bad = cwd_ + "bad";
  check(true, {"ROM", bad, {"bad"}, 1, "[Launcher] ROM unreadable: '" + bad + "'"});
  check(true, {"input script", bad, {"--input-script", "bad", demo}, 3,
               "capture: could not read input script '" + bad + "'"});
  check(true, {"script", bad, {"--script", "bad", demo}, 3, "", "script: cannot open 'bad': "});
  check(true, {"load state", bad, {"--load-state", "bad", demo}, 0, "load state " + bad + ": FAILED to load"});
  check(true, {"resume state", bad, {"--resume-state", "bad", demo}, 0, "resume state " + bad + ": FAILED to load (kept)"});
  // Headless, a state that does not load ends the run.
  check(true, {"load state (capture)", bad, {"--load-state", "bad", "--capture-wav", "a.wav", demo}, 3,
               "load state " + bad + ": FAILED to load"});
}

TEST_F(BadPaths, GorvashCaptureOutputs) {
  const std::string demo = GORVASH_DEMO_ROM, bad = cwd_ + "bad";
  // (An unreadable file is refused without a reason: the open says no.)
  check(true, {"capture WAV", bad, {"--capture-wav", "bad", demo}, 3,
               "capture: cannot start WAV '" + bad + "': not a regular file", "", {}, {kUnreadable}});
  check(true, {"capture folder", bad, {"--capture-out", "bad", demo}, 3,
               "capture: cannot create frame directory '" + bad + "'", "", {}, {kFolder, kUnreadable}});
}

TEST_F(BadPaths, GorvashFilesBesideTheExecutable) {
  const std::string demo = GORVASH_DEMO_ROM;
  // Read by the configuration and key-binding readers, or only looked at
  // for now: the run goes on with the defaults.
  for (const char* file : {"config.ini", "config.local.ini", "keybinds.ini", "logging.ini"})
    check(true, {file, exe_dir_ + file, {demo}, 0, "] entering main loop"});
  // The log folder: the log goes to the fallback folder.
  check(true, {"log folder", exe_dir_ + "logs", {demo}, 0, "] entering main loop", "", {}, {kFolder}});
}

TEST_F(BadPaths, MsuPackFilesInBothPrograms) {
  use_game_without_mods();
  const std::string rom = msu_rom(cwd_), base = cwd_ + "pack";
  const std::vector<std::pair<std::string, std::string>> env = {{"VARLUNE_MSU1", base}};
  for (const bool gorvash : {true, false}) {
    check(gorvash, {"MSU-1 data file", base + ".msu", {rom}, 0, "",
                    "[MSU-1] data file '" + base + ".msu': ", env, {}, 0, ""});
    check(gorvash, {"MSU-1 track", base + "-1.pcm", {rom}, 0, "",
                    "[MSU-1] track 1 '" + base + "-1.pcm': ", env, {}, 0, ""});
  }
}

TEST_F(BadPaths, RomrunImageAndOutputs) {
  const std::string demo = GORVASH_DEMO_ROM, bad = cwd_ + "bad";
  check(false, {"ROM", bad, {"bad"}, 1, "", "romrun: cannot read ROM bad: "});
  for (const char* option : {"--frame-out", "--hd-out", "--wram-out", "--sram-out", "--wav-out"})
    check(false, {option, bad, {"--frames", "2", option, "bad", demo}, 1, "romrun: cannot write bad: not a regular file",
                  "", {}, {kUnreadable}});
  check(false, {"--frames-dir", bad, {"--frames", "2", "--frames-dir", "bad", demo}, 1,
                "romrun: cannot create bad: Not a directory", "", {}, {kFolder, kUnreadable}});
}

}  // namespace
