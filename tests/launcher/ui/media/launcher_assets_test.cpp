// The pictures the build draws into assets/img/ load as the launcher loads them.
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "launcher/ui/media/emoji.h"
#include "launcher/ui/media/images.h"

namespace {

// Checks the finished picture files on disk, in the directory named by a macro that must be a
// string literal. The small pictures are each read twice, once raw for the header and once through
// the launcher's loader for the pixels. The flag sheet goes through the image loader for its size
// and through the emoji code for its cells. That code keeps the loaded sheet between calls, so the
// flag test resets it at both ends.
const std::string kImg = GORVASH_LAUNCHER_IMG_DIR "/";

TEST(LauncherAssets, EveryPictureIsA32BitTgaWithATransparentGround) {
  for (const char* name : {"pad.tga", "verdict_ok.tga", "verdict_warn.tga", "verdict_bad.tga", "verdict_none.tga",
                           "memcard.tga", "cart_empty.tga", "cart_red.tga", "cart_blue.tga", "cart_yellow.tga",
                           "cart_green.tga", "brand_mark.tga"}) {
    const std::string path = kImg + name;
    std::ifstream in(path, std::ios::binary);
    char header[18] = {};
    ASSERT_TRUE(in.read(header, sizeof header)) << name;
    // Byte 16 of a TGA header is the number of bits per pixel; 32 leaves room for alpha.
    EXPECT_EQ(header[16], 32) << name << ": loads without the colour key";
    int w = 0, h = 0;
    unsigned char* rgba = launcher_image_load_rgba(path.c_str(), &w, &h);
    ASSERT_NE(rgba, nullptr) << name;
    EXPECT_EQ(rgba[3], 0) << name << ": the top-left corner is clear";
    // Row h / 2, column w / 2, four bytes per pixel: a 5 x 3 picture would give (1 * 5 + 2) * 4 =
    // 28.
    const unsigned char* middle = rgba + (size_t(h / 2) * w + w / 2) * 4;
    EXPECT_GT(middle[3], 0) << name << ": something is drawn";
    launcher_image_free(rgba);
  }
  struct stat st;
  EXPECT_NE(stat((kImg + "boxart.tga").c_str(), &st), 0) << "the drawn cartridge stands in for box art";
}

TEST(LauncherAssets, TheFlagSheetHasCellsOf20By19AndSomeFlags) {
  emoji_reset();
  ASSERT_TRUE(ostrel_emoji_flags_load((kImg + "flags.png").c_str()));
  int w = 0, h = 0;
  unsigned char* rgba = launcher_image_load_rgba((kImg + "flags.png").c_str(), &w, &h);
  launcher_image_free(rgba);
  // 520 / 20 and 494 / 19 are both 26, enough cells for every pair of letters from AA to ZZ.
  EXPECT_EQ(w, 520);
  EXPECT_EQ(h, 494);
  for (const char* code : {"DE", "FR", "IT", "JP", "SE", "CH", "UA"})
    EXPECT_TRUE(ostrel_emoji_flags_has(code[0], code[1])) << code;
  EXPECT_FALSE(ostrel_emoji_flags_has('Z', 'Z'));
  OstrelEmojiImage img{};
  ASSERT_TRUE(ostrel_emoji_flags_render('J', 'P', 19, &img));
  EXPECT_EQ(img.width, 20);
  // Row 9 of 19 and column 10 of 20, at byte (9 * 20 + 10) * 4 = 760.
  const unsigned char* centre = img.rgba + (size_t(9) * img.width + 10) * 4;
  EXPECT_GT(centre[0], 150);
  // Green must be low too, since a white ground would pass on red alone.
  EXPECT_LT(centre[1], 80) << "Japan's red disc in the middle";
  ostrel_emoji_free(&img);
  emoji_reset();
}

}  // namespace
