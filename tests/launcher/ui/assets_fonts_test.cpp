// The asset path rule, the font atlas at the display's density and the
// theme as ImGui's style, in a headless ImGui context.
#include "launcher/ui/media/assets_fonts.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "launcher/ui/media/emoji.h"
#include "launcher/ui/theme.h"
#include "support/config_files.h"

namespace {

// The font tests read these files from the system, so both fonts must be installed at these paths.
constexpr const char kLato[] = "/usr/share/fonts/truetype/lato/Lato-Regular.ttf";
constexpr const char kSymbols[] = "/usr/share/fonts/truetype/noto/NotoSansSymbols2-Regular.ttf";

// The assets folder is a setting of the whole process. TearDown takes it back before the base
// class cleans up, so no later test resolves paths against this test's folder.
class AssetPaths : public config_test::Files {
 protected:
  void TearDown() override {
    launcher_backend_set_assets_directory(nullptr);
    config_test::Files::TearDown();
  }
  std::string folder(const std::string& name) {
    const std::string path = dir_ + name;
    // -p also makes parents and accepts a folder that exists. The single quotes allow spaces in
    // the path, but a name must not contain a single quote itself.
    EXPECT_EQ(system(("mkdir -p '" + path + "'").c_str()), 0);
    return path;
  }
  std::string resolve(const std::string& in, size_t size = 4096) {
    // Starting from "junk" shows that the function writes its answer even when that is empty: an
    // untouched buffer would have length 4 against a returned 0.
    char out[4096] = "junk";
    const size_t n = launcher_assets_dir_resolve(in.c_str(), out, size);
    EXPECT_EQ(n, std::strlen(out));
    return out;
  }
};

TEST_F(AssetPaths, ResolveTakesTheAssetsSubfolderAndKeepsARoot) {
  const std::string x = folder("x");
  folder("x/assets");
  folder("bare");
  EXPECT_EQ(resolve(x + "/"), x + "/assets") << "no doubled slash";
  // The literal holds two backslashes, and both are trimmed like slashes.
  EXPECT_EQ(resolve(x + "\\\\"), x + "/assets");
  // This folder has no assets subfolder, so the answer is the folder itself without its trailing
  // slashes.
  EXPECT_EQ(resolve(dir_ + "bare//"), dir_ + "bare");
  EXPECT_EQ(resolve("/"), "/") << "the last character is never trimmed";
  EXPECT_EQ(resolve(""), "");
  EXPECT_EQ(resolve(std::string(4096, 'a')), "") << "longer than 4,095 characters";
  char small[4] = "abc";
  // An answer that does not fit is not cut short: the size is 0 and the old "abc" is replaced by
  // an empty string.
  EXPECT_EQ(launcher_assets_dir_resolve(x.c_str(), small, sizeof(small)), 0u) << "the answer does not fit";
  EXPECT_STREQ(small, "");
  EXPECT_EQ(launcher_assets_dir_resolve(x.c_str(), nullptr, 10), 0u);
}

TEST_F(AssetPaths, AssetsLandInsideTheFolderOthersBesideIt) {
  const std::string install = folder("install");
  folder("install/assets");
  launcher_backend_set_assets_directory((install + "/assets").c_str());
  EXPECT_EQ(asset("assets/fonts/LatoLatin-Regular.ttf"), install + "/assets/fonts/LatoLatin-Regular.ttf");
  // Backslashes are turned into slashes before the path is joined, and the leading "assets" is not
  // doubled.
  EXPECT_EQ(asset("assets\\img\\pad.tga"), install + "/assets/img/pad.tga");
  EXPECT_EQ(asset("moderation.ini"), install + "/moderation.ini");
  EXPECT_EQ(asset(""), install + "/") << "the install folder itself";
  EXPECT_EQ(asset("C:\\Games\\pad.tga"), "C:/Games/pad.tga") << "a drive path is absolute";
  EXPECT_EQ(asset("/abs/pad.tga"), "/abs/pad.tga");
}

TEST_F(AssetPaths, WithoutAFolderAssetsSitUnderTheProgramsFolder) {
  launcher_backend_set_assets_directory(nullptr);
  char* base = SDL_GetBasePath();
  ASSERT_NE(base, nullptr);
  std::string b = base;
  // SDL allocated this string, so it is copied first and then given back through SDL_free.
  SDL_free(base);
  if (b.back() != '/') b += '/';
  EXPECT_EQ(asset("assets/fonts/a.ttf"), b + "assets/fonts/a.ttf") << "exactly one slash between";
}

class Fonts : public testing::Test {
 protected:
  void SetUp() override {
    ImGui::CreateContext();
    // Without a name ImGui neither reads nor writes its settings file, so no saved layout reaches
    // the tests.
    ImGui::GetIO().IniFilename = nullptr;
    launcher_theme_for_game(&theme_, "snes");
  }
  void TearDown() override { ImGui::DestroyContext(); }
  ImFontAtlas* atlas() { return ImGui::GetIO().Fonts; }
  LauncherTheme theme_{};
};

TEST_F(Fonts, AtlasIsBuiltAtSizeTimesDensityAndDrawnBackAtSize) {
  // Zero and negative scales must behave like 1. At scale 2 the font is built at twice its size
  // and shown at a global scale of 0.5, so its size on screen stays the same.
  for (const float scale : {1.0f, 2.0f, 0.0f, -3.0f}) {
    apply_scale(&theme_, scale, kLato, "", kSymbols, "");
    const float density = scale > 0 ? scale : 1.0f;
    ImFont* base = atlas()->Fonts[0];
    EXPECT_FLOAT_EQ(base->FontSize, theme_.font_size * density) << scale;
    EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, 1.0f / density) << scale;
    EXPECT_NE(std::strstr(atlas()->ConfigData[0].Name, "Lato-Regular.ttf"), nullptr);
    // The loop rebuilds in one context, so a count of 2 on later rounds also shows that the
    // earlier fonts were cleared.
    EXPECT_EQ(atlas()->ConfigData.Size, 2) << "base and symbols";
    // The NoFallback lookup returns null for a missing glyph, where the plain one would return a
    // substitute and hide the gap.
    EXPECT_NE(base->FindGlyphNoFallback(0x2605), nullptr) << "a symbol glyph is merged in";
    EXPECT_NE(base->FindGlyphNoFallback(0x2014), nullptr) << "dashes come with the base ranges";
    EXPECT_TRUE(atlas()->IsBuilt());
  }
}

TEST_F(Fonts, MissingFilesFallBackSilently) {
  apply_scale(&theme_, 1, kLato, "", kSymbols, "");
  // Kept from a build with no missing file, as the measure for the next one: an extra font would
  // change the count and could change the texture's height.
  const int height = atlas()->TexHeight, configs = atlas()->ConfigData.Size;
  apply_scale(&theme_, 1, kLato, "/nonexistent/NotoSansJP-Subset.ttf", kSymbols, "/nonexistent/OpenMoji.ttf");
  EXPECT_EQ(atlas()->TexHeight, height) << "a missing JP font changes nothing";
  EXPECT_EQ(atlas()->ConfigData.Size, configs);
  // With no usable file at all, one font must remain, since ImGui cannot draw text without any.
  apply_scale(&theme_, 1, "/nonexistent/Lato.ttf", nullptr, nullptr, nullptr);
  ASSERT_EQ(atlas()->ConfigData.Size, 1);
  EXPECT_NE(std::strstr(atlas()->ConfigData[0].Name, "ProggyClean"), nullptr) << "the built-in font";
  EXPECT_FLOAT_EQ(atlas()->Fonts[0]->FontSize, theme_.font_size);
}

TEST_F(Fonts, AFlagSpriteBecomesAGlyphAtTheAtlasDensity) {
  // Sprite state lives outside the ImGui context, so the fixture does not renew it. The reset here
  // and the one at the end keep this test apart from its neighbours.
  emoji_reset();
  ASSERT_TRUE(ostrel_emoji_flags_load(GORVASH_LAUNCHER_IMG_DIR "/flags.png"));
  apply_scale(&theme_, 2, kLato, "", "", "");  // the sprites' size is known from now on
  char shown[64];
  // The bytes are the two regional indicators J and P. Asking for the flag gives it a private-use
  // character and marks the atlas dirty; the apply_scale that follows puts the sprite in and
  // clears the mark.
  emoji_display("\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5", shown, sizeof(shown));  // JP
  EXPECT_STREQ(shown, "\xEE\x80\x80") << "U+E000, the first sprite";
  EXPECT_TRUE(emoji_atlas_dirty());
  apply_scale(&theme_, 2, kLato, "", "", "");
  EXPECT_FALSE(emoji_atlas_dirty());
  const ImFontGlyph* g = atlas()->Fonts[0]->FindGlyphNoFallback(0xE000);
  ASSERT_NE(g, nullptr);
  const float px = theme_.font_size * 2;
  EXPECT_FLOAT_EQ(g->Y1 - g->Y0, px) << "drawn at the atlas's pixels, shown at the font's size";
  // Adding 0.5 before the cut rounds to the nearest pixel. With px at 40, 40 * 20 / 19 is 42.1, so
  // the sprite is 42 wide and advances by 43, one pixel of gap.
  const int width = int(px * 20 / 19 + 0.5f);  // the sheet's cells are 20 x 19
  EXPECT_FLOAT_EQ(g->X1 - g->X0, float(width));
  EXPECT_FLOAT_EQ(g->AdvanceX, float(width + 1));
  emoji_reset();
}

TEST_F(Fonts, ThemeBecomesTheStyle) {
  apply_scale(&theme_, 1, kLato, "", "", "");
  const ImGuiStyle& s = ImGui::GetStyle();
  // Exact float comparison is right here because the colours should be carried over without any
  // arithmetic.
  auto same = [](const ImVec4& a, const KvqColor& b) { return a.x == b.r && a.y == b.g && a.z == b.b && a.w == b.a; };
  EXPECT_TRUE(same(s.Colors[ImGuiCol_Text], theme_.text));
  EXPECT_TRUE(same(s.Colors[ImGuiCol_WindowBg], theme_.background));
  EXPECT_TRUE(same(s.Colors[ImGuiCol_PopupBg], theme_.panel));
  EXPECT_TRUE(same(s.Colors[ImGuiCol_ButtonActive], theme_.accent));
  EXPECT_TRUE(same(s.Colors[ImGuiCol_NavHighlight], theme_.focus_ring));
  EXPECT_FLOAT_EQ(s.WindowPadding.x, theme_.window_padding);
  EXPECT_FLOAT_EQ(s.FramePadding.y, theme_.spacing_sm);
  EXPECT_FLOAT_EQ(s.ItemSpacing.x, theme_.spacing_md);
  EXPECT_FLOAT_EQ(s.FrameBorderSize, 1.0f);
  ImGuiStyle dark;
  // Writes the dark colours into a separate style, so the current one under test is not
  // overwritten.
  ImGui::StyleColorsDark(&dark);
  const ImVec4 &a = s.Colors[ImGuiCol_PlotLines], &b = dark.Colors[ImGuiCol_PlotLines];
  EXPECT_TRUE(a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w) << "other colours keep the dark defaults";
}

}  // namespace
