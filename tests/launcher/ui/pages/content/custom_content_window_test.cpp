// The test host's importer (--content fake) and loading window (--loading N)
// as a player meets them on a 1,600 x 1,200 X server, driven by scripts;
// control positions were read off first shots.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/desktop_fixture.h"
#include "support/png_picture.h"

namespace {

class ContentWindow : public desktop_test::Desktop {
 protected:
  void SetUp() override {
    Desktop::SetUp();
    const std::string build = std::string(GORVASH_EXE_PATH).substr(0, std::string(GORVASH_EXE_PATH).rfind('/'));
    ASSERT_EQ(symlink((build + "/assets").c_str(), (exe_dir_ + "assets").c_str()), 0);
    unlink(exe_.c_str());
    place_program(GORVASH_LAUNCHER_TESTHOST_PATH);
  }
  desktop_test::Outcome run_host(const std::vector<std::string>& args, const char* script_variable,
                                 const std::string& script) {
    return run_on_x(args,
                    {{"SDL_VIDEODRIVER", kUnset},
                     {"VARLUNE_RUN_FRAMES", kUnset},
                     {script_variable, script},
                     {"HOME", cwd_},
                     {"PATH", "/usr/bin:/bin"},  // neither zenity nor kdialog: the built-in browser
                     {"ASAN_OPTIONS", "detect_leaks=0"},
                     {"LIBGL_ALWAYS_SOFTWARE", "1"}},
                    "-screen 0 1600x1200x24");
  }
  std::string shot(const char* name) { return root_ + name; }

  static int sum(uint32_t c) { return int(c >> 16 & 255) + int(c >> 8 & 255) + int(c & 255); }
  // Whether x, y stands out from the backdrop at the row's left edge.
  static bool drawn(const Picture& p, int x, int y) { return std::abs(sum(p.at(x, y)) - sum(p.at(2, y))) > 20; }
  // The first and last x of [x0, x1) that stand out.
  static std::pair<int, int> extent(const Picture& p, int y, int x0, int x1) {
    int first = -1, last = -1;
    for (int x = x0; x < x1; ++x)
      if (drawn(p, x, y)) {
        if (first < 0) first = x;
        last = x;
      }
    return {first, last};
  }
};

TEST_F(ContentWindow, AFakeImporterFromTheHeaderButtonToARemovedPack) {
  ASSERT_EQ(system(("touch '" + cwd_ + "foo.pack.zip'").c_str()), 0);
  const std::string script = "wait:5;shot:" + shot("home.png") +
                             ";click:998,47;wait:5;"          // Custom Content
                             "click:117,258;wait:5;text:" +   // Import...
                             cwd_ + "foo.pack.zip;wait:3;click:303,725;wait:5;shot:" +  // Use selected file
                             shot("name.png") +
                             ";click:373,529;wait:30;"           // the dialog's Import; the review at 40%
                             "click:137,635;wait:40;shot:" +     // the review's Import
                             shot("done.png") + ";click:96,500;wait:3;shot:" + shot("remove.png") +  // Remove...
                             ";click:480,483;wait:3;shot:" + shot("gone.png") + ";quit";  // the dialog's Remove
  const desktop_test::Outcome r = run_host({"--content", "fake"}, "KVQ_SCRIPT", script);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(desktop_test::has(r.out, "result=1 rom=\n")) << r.out;
  // The dialog suggested "foo.pack"; the review kept it.
  EXPECT_TRUE(desktop_test::has(r.err, "content: installed foo.pack (pack) from " + cwd_ + "foo.pack.zip\n")) << r.err;

  const Picture home = read_png(shot("home.png"));
  ASSERT_EQ(home.width, 1100) << r.err;
  // Settings, Mods, then Custom Content: 155 wide at the right edge.
  const auto button = extent(home, 33, 918, 1100);
  EXPECT_EQ(button.second - button.first + 1, 155) << button.first << ".." << button.second;
  EXPECT_FALSE(drawn(home, 917, 33)) << "the gap after Mods";

  const Picture name = read_png(shot("name.png"));
  ASSERT_EQ(name.width, 1100);
  const auto dialog = extent(name, 450, 200, 900);
  EXPECT_NEAR(dialog.second - dialog.first + 1, 520, 2) << dialog.first << ".." << dialog.second;
  EXPECT_NEAR((dialog.first + dialog.second) / 2, 550, 2) << "centred";

  EXPECT_TRUE(desktop_test::has(r.err, "content: removed entry-1\n")) << r.err;
  const Picture done = read_png(shot("done.png"));
  const Picture remove = read_png(shot("remove.png"));
  const Picture gone = read_png(shot("gone.png"));
  ASSERT_EQ(done.width, 1100);
  ASSERT_EQ(remove.width, 1100);
  ASSERT_EQ(gone.width, 1100);
  EXPECT_GT(sum(remove.at(1000, 700)), sum(done.at(1000, 700)) + 60) << "the removal's dialog veils the page";
  EXPECT_TRUE(drawn(done, 60, 500)) << "Remove... under the entry";
  EXPECT_FALSE(drawn(gone, 60, 500)) << "no entry once removed";
}

TEST_F(ContentWindow, TheLoadingWindowAnswersOnTheNthCallOrOneAfterTheScriptCancels) {
  desktop_test::Outcome r = run_host({"--loading", "3"}, "KVQ_LOADING_SCRIPT", "");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(desktop_test::has(r.out, "loading=7\n")) << r.out << r.err;

  r = run_host({"--loading", "200"}, "KVQ_LOADING_SCRIPT", "wait:5;shot:" + shot("l.png"));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(desktop_test::has(r.out, "loading=1\n")) << r.out << r.err;
  const Picture l = read_png(shot("l.png"));
  ASSERT_EQ(l.width, 760) << r.err;
  ASSERT_EQ(l.height, 540);
  const auto card = extent(l, 270, 3, 757);
  EXPECT_NEAR(card.second - card.first + 1, 560, 2) << card.first << ".." << card.second;
  EXPECT_NEAR((card.first + card.second) / 2, 380, 2) << "centred";
}

}  // namespace
