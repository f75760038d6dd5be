// The artwork catalog over folders a test lays out, and the gallery, cover
// button, status line and cover drawn without back ends. Textures come from a
// fake loader that reads a picture's size from the file's text ("WxH"), so
// the gallery's steps, budget and frees show without a GL context.
#include "launcher/ui/pages/game/artwork.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <stb_image_write.h>

#include "launcher/model/cover_fetch.h"
#include "launcher/ui/backend_loop.h"
#include "tests/launcher/ui/frame/frame_fixture.h"

namespace fs = std::filesystem;

namespace {

struct FakeTextures {
  uint32_t next = 100;
  std::vector<std::string> loaded;
  std::vector<uint32_t> freed;
};
FakeTextures s_tex;

void fake_load(LauncherTexture* out, const char* path) {
  std::ifstream in(path);
  int w = 0, h = 0;
  char x = 0;
  if (!(in >> w >> x >> h) || x != 'x') {
    // A real picture (a fetched cover) gives its own size.
    unsigned char* rgba = launcher_image_load_rgba(path, &w, &h);
    if (!rgba) return;
    launcher_image_free(rgba);
  }
  *out = {s_tex.next++, w, h};
  s_tex.loaded.push_back(fs::path(path).filename().string());
}
void fake_free(LauncherTexture* t) {
  if (t->name) s_tex.freed.push_back(t->name);
}

std::vector<std::string> names(const launcher_artwork::Catalog& c) {
  std::vector<std::string> out;
  for (const fs::path& p : c) out.push_back(p.filename().string());
  return out;
}

class Artwork : public frame_test::Frame {
 protected:
  void SetUp() override {
    Frame::SetUp();
    s_tex = FakeTextures{};
    artwork_set_loader_for_test(fake_load, fake_free);
    g_artwork.clear();
    g_boxart = {};
    g_cover_path.clear();
    g_cover_line[0] = 0;
    g_cover_tool = -1;
    root_ = dir_ + "art";
    host_.system_name = "PLAYSTATION";
    host_.artwork_dir = root_.c_str();
  }
  void TearDown() override {
    g_artwork.clear();
    g_boxart = {};
    artwork_set_loader_for_test(nullptr, nullptr);
    Frame::TearDown();
  }
  // A picture file of the given size in the folder of `id`.
  void picture(const std::string& id, const std::string& name, int w = 64, int h = 64) {
    fs::create_directories(root_ + "/" + id);
    std::ofstream(root_ + "/" + id + "/" + name) << w << "x" << h;
  }
  LauncherModel& game(const char* serial) {
    init(nullptr);
    std::snprintf(m().disc_info.serial, sizeof(m().disc_info.serial), "%s", serial);
    return m();
  }
  // One frame of the gallery 300 x 200 at (20, 20); the text drawn.
  std::string gallery() {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ui_.io().DisplaySize);
    ImGui::Begin("art", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    ImGui::SetCursorPos(ImVec2(20, 20));
    draw_artwork_gallery(&m(), 200, 300);
    ImGui::End();
    ImGui::Render();
    return drawn_text();
  }
  void click_gallery(ImVec2 at) {
    ui_.io().MousePos = at;
    gallery();
    ui_.io().MouseDown[0] = true;
    gallery();
    ui_.io().MouseDown[0] = false;
    gallery();
  }
  // The arrows sit h / 2 below the top, at the left edge and w - frame height.
  ImVec2 previous_arrow() const { return ImVec2(20 + 5, 20 + 100 + 5); }
  ImVec2 next_arrow() const { return ImVec2(20 + 300 - ImGui::GetFrameHeight() + 5, 20 + 100 + 5); }
  std::string root_;
};

TEST_F(Artwork, TheCatalogRanksFrontBackDiscOtherAndTakesOnlyPlainPictureFiles) {
  for (const char* n : {"Back.png", "front.jpg", "disc1.png", "notes.tga"}) picture("SLUS-01234", n);
  EXPECT_EQ(names(launcher_artwork::scan(root_, "SLUS-01234")),
            (std::vector<std::string>{"front.jpg", "Back.png", "disc1.png", "notes.tga"}));

  const std::string id = "SCES-00001";
  for (const char* n : {"cover.PNG", "cover.webp", "cover.png.bak", "b.JPEG", "frontback.tga", "big.png"})
    picture(id, n);
  picture(id + "/sub", "inner.png");
  fs::create_directory(root_ + "/" + id + "/folder.png");
  fs::create_symlink(root_ + "/" + id + "/cover.PNG", root_ + "/" + id + "/link.png");
  // One byte over 32 MiB (sparse, so nothing is written) is left out; 32 MiB is kept.
  fs::resize_file(root_ + "/" + id + "/big.png", launcher_artwork::kFileMax + 1);
  picture(id, "edge.png");
  fs::resize_file(root_ + "/" + id + "/edge.png", launcher_artwork::kFileMax);
  EXPECT_EQ(names(launcher_artwork::scan(root_, id)),
            (std::vector<std::string>{"frontback.tga", "b.JPEG", "cover.PNG", "edge.png"}));

  // Bad ids list nothing, even where a folder of that name exists.
  picture("x", "front.png");
  picture(".hidden", "front.png");
  const std::string long_id(65, 'a');
  picture(long_id, "front.png");
  for (const std::string& bad : {std::string("../art/x"), std::string(".hidden"), long_id, std::string(""),
                                 std::string("a/b"), std::string("x y")})
    EXPECT_TRUE(launcher_artwork::scan(root_, bad).empty()) << bad;
  EXPECT_TRUE(launcher_artwork::folder(root_, long_id).empty());
  EXPECT_EQ(launcher_artwork::folder(root_, std::string(64, 'a')), fs::path(root_) / std::string(64, 'a'));
  EXPECT_TRUE(launcher_artwork::scan(root_, "MISSING").empty());

  EXPECT_EQ(launcher_artwork::root("/a/b/"), fs::path("/a/b/artwork"));
  EXPECT_EQ(launcher_artwork::root("/a/./b"), fs::path("/a/b/artwork"));
}

TEST_F(Artwork, AMissingFolderOrAFileInItsPlaceShowsThePlaceholderText) {
  game("SLUS-01234");
  EXPECT_TRUE(has(gallery(), "No readable cover images in this folder."));
  g_artwork.clear();
  std::ofstream(root_ + "/SLUS-01235") << "not a folder";
  EXPECT_TRUE(launcher_artwork::scan(root_, "SLUS-01235").empty());
  game("SLUS-01235");
  EXPECT_TRUE(has(gallery(), "No readable cover images in this folder."));
}

TEST_F(Artwork, AnUnreadableFolderShowsThePlaceholderText) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  picture("SLUS-01234", "front.png");
  fs::permissions(root_ + "/SLUS-01234", fs::perms::none);
  EXPECT_TRUE(launcher_artwork::scan(root_, "SLUS-01234").empty());
  game("SLUS-01234");
  EXPECT_TRUE(has(gallery(), "No readable cover images in this folder."));
  fs::permissions(root_ + "/SLUS-01234", fs::perms::owner_all);
}

TEST_F(Artwork, TheArrowsStepThroughThePicturesAndAClickOpensTheModal) {
  for (const char* n : {"Back.png", "front.jpg", "disc1.png", "notes.tga"}) picture("SLUS-01234", n);
  game("SLUS-01234");
  std::string text = gallery();
  EXPECT_EQ(s_tex.loaded, (std::vector<std::string>{"front.jpg", "Back.png", "disc1.png", "notes.tga"}));
  EXPECT_TRUE(has(text, "1 / 4")) << text;
  click_gallery(next_arrow());
  EXPECT_TRUE(has(gallery(), "2 / 4"));
  EXPECT_EQ(s_tex.loaded.size(), 4u) << "loaded once per serial, not per frame";

  click_gallery(ImVec2(20 + 150, 20 + 100));  // the picture
  ASSERT_TRUE(g_artwork.popup_open);
  EXPECT_TRUE(has(gallery(), "Close"));
  const ImGuiWindow* modal = window("Cover gallery");
  ASSERT_NE(modal, nullptr);
  EXPECT_FLOAT_EQ(modal->Size.x, 0.8f * ui_.io().DisplaySize.x);

  // Another serial clears the gallery (its textures freed) before the next one.
  g_artwork.popup_open = false;
  ImGui::ClosePopupsOverWindow(nullptr, false);
  picture("SCUS-00001", "only.png");
  std::snprintf(m().disc_info.serial, sizeof(m().disc_info.serial), "SCUS-00001");
  text = gallery();
  EXPECT_EQ(s_tex.freed, (std::vector<uint32_t>{100, 101, 102, 103}));
  EXPECT_EQ(g_artwork.index, 0);
  EXPECT_FALSE(has(text, "/")) << "one picture: no counter";
  ASSERT_EQ(g_artwork.textures.size(), 1u);
  click_gallery(next_arrow());
  EXPECT_EQ(g_artwork.index, 0) << "and no arrows";
}

TEST_F(Artwork, WithThreePicturesNextAndPreviousWrap) {
  for (const char* n : {"a.png", "b.png", "c.png"}) picture("SLUS-01234", n);
  game("SLUS-01234");
  gallery();
  click_gallery(next_arrow());
  EXPECT_TRUE(has(gallery(), "2 / 3"));
  click_gallery(previous_arrow());
  click_gallery(previous_arrow());
  EXPECT_TRUE(has(gallery(), "3 / 3")) << "previous from the first selects the last";
}

TEST_F(Artwork, ThePixelBudgetSkipsAPictureThatWouldPassItButTakesSmallerOnesAfter) {
  // Two 4,096² pictures fill the budget exactly; a third is freed, a small
  // one after it still fits nowhere, a broken file is skipped quietly.
  picture("SLUS-01234", "a.png", 4096, 4096);
  picture("SLUS-01234", "b.png", 4096, 4096);
  picture("SLUS-01234", "c.png", 4096, 4096);
  picture("SLUS-01234", "d.png", 1, 1);
  std::ofstream(root_ + "/SLUS-01234/broken.png") << "not a picture";
  game("SLUS-01234");
  gallery();
  ASSERT_EQ(g_artwork.textures.size(), 2u);
  EXPECT_EQ(s_tex.freed, (std::vector<uint32_t>{102, 103}));

  picture("SCUS-00001", "a.png", 4096, 4096);
  picture("SCUS-00001", "b.png", 4096, 4095);
  picture("SCUS-00001", "c.png", 4096, 4096);
  picture("SCUS-00001", "d.png", 64, 64);
  std::snprintf(m().disc_info.serial, sizeof(m().disc_info.serial), "SCUS-00001");
  gallery();
  ASSERT_EQ(g_artwork.textures.size(), 3u) << "a smaller picture later still fits";
  EXPECT_EQ(g_artwork.textures[2].width, 64);
}

// A cover source the fake fetch answers: a real PNG the cover checks accept.
struct CoverFetch {
  static int call(void*, const char*, const char* out) {
    std::vector<unsigned char> rgb(96 * 96 * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = (unsigned char)(i * 2654435761u >> 13);
    return stbi_write_png(out, 96, 96, 3, rgb.data(), 96 * 3) ? kLauncherCoverFetchDownloaded
                                                               : kLauncherCoverFetchFailed;
  }
};

TEST_F(Artwork, TheCoverButtonShowsOnlyWithoutAPictureAndASavedCoverReplacesTheBoxArtAtOnce) {
  host_.cover_url_template = "https://covers.example/{serial}.png";
  // Over the button's place (the art area's top-right corner) long enough
  // for its tooltip; the text drawn.
  auto hover_button = [&]() {
    ui_.io().MousePos = ImVec2(20 + 300 - 15, 20 + 15);
    std::string text;
    for (int i = 0; i < 40; ++i) {
      ImGui::NewFrame();
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ui_.io().DisplaySize);
      ImGui::Begin("art", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      ImGui::SetCursorPos(ImVec2(20, 20));
      const ImVec2 origin = ImGui::GetCursorPos();
      draw_artwork_gallery(&m(), 200, 300);
      draw_cover_buttons(&m(), theme_, origin, 300);
      ImGui::End();
      ImGui::Render();
      text = drawn_text();
    }
    return text;
  };
  game("SLUS-01234");
  EXPECT_TRUE(has(hover_button(), "The game folder is not known, so a cover cannot be saved."));

  const std::string config = dir_ + "config.ini";
  host_.config_path = config.c_str();
  game("SLUS-01234");
  g_cover_tool = 0;
  EXPECT_TRUE(has(hover_button(), "This system has no curl to fetch the cover with."));
  EXPECT_EQ(g_cover_path, dir_ + "launcher-cover.jpg");
  g_cover_tool = 1;
  EXPECT_TRUE(has(hover_button(), "game folder (launcher-cover.jpg)."));

  // A picture in the gallery: no button, so no tooltip.
  picture("SLUS-01234", "front.png");
  g_artwork.key = "stale";
  EXPECT_FALSE(has(hover_button(), "cover")) << "gone once a picture exists";

  // A finished fetch that saved: the cover replaces the box art on the frame
  // that takes the result, and the line says so.
  g_artwork.clear();
  g_artwork.key = "SLUS-01234";  // the gallery stays empty
  fs::remove_all(root_);
  g_boxart = {7, 64, 64};
  const char* serials[] = {"SLUS-01234"};
  launcher_cover_job_take_finished();
  ASSERT_TRUE(launcher_cover_job_start(host_.cover_url_template, serials, 1, g_cover_path.c_str(),
                                       CoverFetch::call, nullptr));
  while (launcher_cover_job_poll(nullptr) == kLauncherCoverFetching) std::this_thread::yield();
  ASSERT_EQ(launcher_cover_job_poll(nullptr), kLauncherCoverSaved);
  hover_button();
  EXPECT_EQ(s_tex.loaded.back(), "launcher-cover.jpg");
  EXPECT_NE(g_boxart.name, 7u) << "replaced";
  EXPECT_EQ(g_boxart.width, 96);
  EXPECT_EQ(s_tex.freed, (std::vector<uint32_t>{100, 7})) << "the gallery's picture, then the old art";
  EXPECT_STREQ(g_cover_line, "Cover saved.");
}

TEST_F(Artwork, TheStatusLineGoesAfterEightSeconds) {
  auto line = [&]() {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ui_.io().DisplaySize);
    ImGui::Begin("art", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    draw_cover_line(theme_, ImVec2(320, 220), 20, 320);
    ImGui::End();
    ImGui::Render();
    return drawn_text();
  };
  line();
  std::snprintf(g_cover_line, sizeof(g_cover_line), "Fetching the cover...");
  g_cover_line_until = ImGui::GetTime() + 8;
  EXPECT_TRUE(has(line(), "Fetching the cover..."));
  ui_.io().DeltaTime = 7.5f;
  EXPECT_TRUE(has(line(), "Fetching the cover..."));
  ui_.io().DeltaTime = 1.0f;
  EXPECT_FALSE(has(line(), "Fetching")) << "older than 8 s";
  ui_.io().DeltaTime = 1.0f / 60;
}

TEST_F(Artwork, ACoverThatFailsTheChecksNeverReplacesTheBoxArt) {
  init(nullptr);
  cover_show(&m());
  EXPECT_EQ(g_cover_path, "") << "no game folder, no cover path";

  const std::string config = dir_ + "config.ini";
  host_.config_path = config.c_str();
  init(nullptr);
  g_boxart = {7, 10, 10};
  const std::string cover = dir_ + "launcher-cover.jpg";
  std::ofstream(cover) << "64x64";  // the fake would load it, but it is no picture
  cover_show(&m());
  EXPECT_EQ(g_cover_path, cover);
  EXPECT_EQ(g_boxart.name, 7u);
  EXPECT_TRUE(s_tex.loaded.empty()) << "checked before any load";
}

}  // namespace
