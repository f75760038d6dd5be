// The game with a replay session, tried as a player would: a recording of
// 600 frames with input plays back clean, an edited one names its first
// divergence, and playing back leaves the player's saves alone.
#include <filesystem>
#include <map>

#include "desktop_fixture.h"

namespace {

using namespace desktop_test;
namespace fs = std::filesystem;

// Every file below `folder` with its bytes.
std::map<std::string, std::string> tree(const std::string& folder) {
  // A folder that does not exist gives an empty map, so a before-and-after comparison also notices
  // a folder that playback creates.
  std::map<std::string, std::string> files;
  if (fs::exists(folder))
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      if (entry.is_regular_file()) files[entry.path().string()] = slurp(entry.path().string());
  return files;
}

class ReplayDemo : public Desktop {
 protected:
  // Whatever stands at exe_ after the base set-up is removed, and the program with replay support
  // takes its place.
  void SetUp() override {
    Desktop::SetUp();
    unlink(exe_.c_str());
    place_program(GORVASH_REPLAY_DEMO_PATH);
  }
  // Plays `replay` back with captures going to `out` below the working folder. The ROM goes last,
  // after the options in `more`. VARLUNE_RUN_FRAMES is unset so that no frame limit from the
  // environment ends playback before the recording does.
  Outcome play(const std::string& replay, const std::string& out, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--replay-diagnostic", replay, "--capture-out", cwd_ + out, "--capture-size",
                                     "64x56"};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(GORVASH_DEMO_ROM);
    return run(args, {{"VARLUNE_RUN_FRAMES", kUnset}});
  }
};

TEST_F(ReplayDemo, RecordPlayBackAndFindTheDivergence) {
  std::ofstream(cwd_ + "in.txt") << "60 1:A+START\n";
  Outcome r = run({"--no-launcher", "--capture-out", cwd_ + "o", "--capture-size", "64x56", "--input-script",
                   cwd_ + "in.txt", "--exit-at-frame", "600", GORVASH_DEMO_ROM},
                  {{"VARLUNE_REPLAY_RECORD", "1"}, {"VARLUNE_RUN_FRAMES", kUnset}});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string logs = exe_dir_ + "logs/";
  std::vector<std::string> names;
  for (const std::string& name : list(logs))
    if (name.find("-replay-") != std::string::npos) names.push_back(name);
  // Checked before names[0] is read. That entry is the segment itself: its companions append to
  // the same name, so they sort after it.
  ASSERT_GE(names.size(), 4u) << r.err;
  const std::string segment = logs + names[0];
  EXPECT_TRUE(segment.ends_with("-" + std::to_string(r.pid) + "-000001.replay")) << segment;
  std::vector<std::string> expected = {names[0], names[0] + ".config.ini", names[0] + ".mods.txt", names[0] + ".sav"};
  // The list is in sorted order, and \".mods.toml\" comes between \".config.ini\" and
  // \".mods.txt\", hence position 2.
  if (exists(exe_dir_ + "mods/preloaded/state.toml")) expected.insert(expected.begin() + 2, names[0] + ".mods.toml");
  EXPECT_EQ(names, expected);
  EXPECT_TRUE(has(r.err, "[demo-replay] recording " + segment + " (Gameplay Diagnostics; background writer; up to "
                                                                "one hour / 256 MiB checkpoints;"))
      << r.err;
  EXPECT_TRUE(has(r.err, "audio totals e=1 ")) << "the audio report runs while recording";
  const std::string text = slurp(segment);
  EXPECT_TRUE(text.starts_with("DEMOREPLAY 1\nBUILD dev\nROM ")) << text.substr(0, 80);
  // Frames count from 0, so a recording of 600 ends with the line for 599.
  EXPECT_TRUE(has(text, "\nI 599 "));
  EXPECT_FALSE(has(text, "\nI 600 "));

  // With autosave on, a normal run would load and write save-state slot 0.
  std::string config = slurp(exe_dir_ + "config.ini");
  // The replacement below relies on this text being there; its 13 characters include the line end.
  ASSERT_TRUE(has(config, "Autosave = 0\n"));
  config.replace(config.find("Autosave = 0\n"), 13, "Autosave = 1\n");
  std::ofstream(exe_dir_ + "config.ini") << config;
  // Taken after the recording and before the first playback, so that both playbacks are held
  // against the same state.
  const auto saves = tree(exe_dir_ + "saves");
  r = play(segment, "o2");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.err, "[demo-replay] all recorded checkpoints matched (600 executions)\n")) << r.err;
  EXPECT_EQ(tree(exe_dir_ + "saves"), saves);

  // One digit of one frame line changed.
  std::string edited = text;
  // The search text is 7 characters long, line break included, so `at` is the first digit of the
  // value. A '0' becomes '1' and anything else becomes '0', which is a change in every case.
  const size_t at = edited.find("\nH 300 ") + 7;
  edited[at] = edited[at] == '0' ? '1' : '0';
  std::ofstream(cwd_ + "edited.replay", std::ios::binary) << edited;
  // The recording has its .sav beside it under the replay's full name, so the edited replay needs
  // a copy under its own name.
  fs::copy_file(segment + ".sav", cwd_ + "edited.replay.sav");
  r = play(cwd_ + "edited.replay", "o3");
  // Exit code 2 stands for a divergence here and for refused options below, so the message has to
  // be matched as well. The edited H 300 line is named as execution 299.
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_TRUE(has(r.err, "[demo-replay] FIRST DIVERGENCE execution=299 frame=299 WRAM=")) << r.err;
  EXPECT_TRUE(has(r.err, "[demo-replay] saved replay-divergence.sav\n")) << r.err;
  EXPECT_EQ(tree(exe_dir_ + "saves"), saves);

  // The same segment played back cleanly above, so the added --script alone causes the refusal.
  r = play(segment, "o4", {"--script", cwd_ + "in.txt"});
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(has(r.err, "Replay playback cannot be combined with --resume-state or --script.\n")) << r.err;
}

}  // namespace
