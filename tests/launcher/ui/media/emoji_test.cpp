// Emoji elements in UTF-8 text, the flag sheet, the sprites' display and plain
// forms, and their glyphs in ImGui's font atlas.
#include "launcher/ui/media/emoji.h"

#include <imgui.h>
#include <stb_image_write.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/config_files.h"

namespace {

// Encodes code points as UTF-8 in one to four bytes: 0x23 stays one byte, 0x2764 becomes E2 9D A4
// and 0x1F600 becomes F0 9F 98 80. Values are not checked, so the caller passes valid ones.
std::string u8(std::initializer_list<uint32_t> cps) {
  std::string s;
  for (uint32_t cp : cps) {
    if (cp < 0x80) {
      s += char(cp);
    } else if (cp < 0x800) {
      s += char(0xC0 | (cp >> 6)), s += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      s += char(0xE0 | (cp >> 12)), s += char(0x80 | ((cp >> 6) & 0x3F)), s += char(0x80 | (cp & 0x3F));
    } else {
      s += char(0xF0 | (cp >> 18)), s += char(0x80 | ((cp >> 12) & 0x3F));
      s += char(0x80 | ((cp >> 6) & 0x3F)), s += char(0x80 | (cp & 0x3F));
    }
  }
  return s;
}

// Two regional indicators of four bytes each, for capital letters: D is 0x1F1E6 + 3 = 0x1F1E9.
std::string flag(char a, char b) { return u8({0x1F1E6u + uint32_t(a - 'A'), 0x1F1E6u + uint32_t(b - 'A')}); }

// Every element of the text, as its bytes; the text lives in a buffer of
// exactly its size, so a read past the end is the address sanitizer's.
std::vector<std::string> elements(const std::string& text) {
  // A string would keep a readable zero after its text and hide a read that goes one byte too far.
  std::vector<char> exact(text.begin(), text.end());
  std::vector<std::string> found;
  size_t pos = 0, off = 0, len = 0;
  while (ostrel_emoji_scan(exact.data(), exact.size(), pos, &off, &len)) {
    EXPECT_GE(off, pos);
    // An element without length would leave pos where it is and the loop would not end.
    EXPECT_GT(len, 0u);
    EXPECT_LE(off + len, exact.size());
    found.emplace_back(exact.data() + off, len);
    pos = off + len;
  }
  return found;
}

TEST(EmojiScan, ElementsOfTheSequencesThatMatter) {
  // Left without its closing tag, so that the cases can use the run both ended and unended. Six
  // characters of 4 bytes and the 4 of the closing tag make 28.
  const std::string tags = u8({0x1F3F4, 0xE0067, 0xE0062, 0xE0065, 0xE006E, 0xE0067});
  // Three people of 4 bytes and two joiners of 3 bytes: 18.
  const std::string family = u8({0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467});
  struct Case {
    const char* why;
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"keycap", u8({0x23, 0x20E3}), {u8({0x23, 0x20E3})}},
      {"keycap with FE0F", u8({0x23, 0xFE0F, 0x20E3}), {u8({0x23, 0xFE0F, 0x20E3})}},
      {"a keycap base alone", u8({0x23}), {}},
      {"a keycap base with FE0F only", u8({0x23, 0xFE0F}), {}},
      {"two FE0F before the keycap", u8({0x31, 0xFE0F, 0xFE0F, 0x20E3}), {}},
      {"plain digits and text", "score 10 * 2 # go", {}},
      {"2764 alone is text", u8({0x2764}), {}},
      {"2764 FE0F, 6 bytes", u8({0x2764, 0xFE0F}), {u8({0x2764, 0xFE0F})}},
      {"261D FE0F with a tone, 10 bytes", u8({0x261D, 0xFE0F, 0x1F3FB}), {u8({0x261D, 0xFE0F, 0x1F3FB})}},
      {"261D with a tone but no FE0F: the tone alone", u8({0x261D, 0x1F3FB}), {u8({0x1F3FB})}},
      {"a tone after an emoji", u8({0x1F44D, 0x1F3FB}), {u8({0x1F44D, 0x1F3FB})}},
      {"FE0F then a tone", u8({0x1F44D, 0xFE0F, 0x1F3FB}), {u8({0x1F44D, 0xFE0F, 0x1F3FB})}},
      {"FE0F after the tone is left out", u8({0x1F44D, 0x1F3FB, 0xFE0F}), {u8({0x1F44D, 0x1F3FB})}},
      {"two tones are two elements", u8({0x1F3FB, 0x1F3FC}), {u8({0x1F3FB}), u8({0x1F3FC})}},
      {"a tag run of 28 bytes", tags + u8({0xE007F}), {tags + u8({0xE007F})}},
      {"an unended tag run is not taken", tags, {u8({0x1F3F4})}},
      {"a lone cancel tag is no run", u8({0x1F3F4, 0xE007F}), {u8({0x1F3F4})}},
      {"three indicators: a pair and a single", flag('D', 'E') + u8({0x1F1E6}), {flag('D', 'E'), u8({0x1F1E6})}},
      {"an indicator leaves FE0F out", u8({0x1F1E6, 0xFE0F}), {u8({0x1F1E6})}},
      {"the family of 18 bytes", family, {family}},
      {"a joiner before a letter", u8({0x1F468, 0x200D, 'a'}), {u8({0x1F468})}},
      {"a joiner at the end", u8({0x1F468, 0x200D}), {u8({0x1F468})}},
      {"two joiners", u8({0x1F468, 0x200D, 0x200D, 0x1F469}), {u8({0x1F468}), u8({0x1F469})}},
      {"2764 FE0F joined to fire", u8({0x2764, 0xFE0F, 0x200D, 0x1F525}), {u8({0x2764, 0xFE0F, 0x200D, 0x1F525})}},
      {"2764 without FE0F joined: fire alone", u8({0x2764, 0x200D, 0x1F525}), {u8({0x1F525})}},
      {"FF FE skipped a byte at a time", std::string("\xFF\xFE") + u8({0x1F600}), {u8({0x1F600})}},
  };
  for (const Case& c : cases) EXPECT_EQ(elements(c.text), c.want) << c.why;
  EXPECT_EQ(tags.size() + 4, 28u);
  EXPECT_EQ(family.size(), 18u);

  // Filled with 9 beforehand, so the 2 expected below must have been written by the scan: it skips
  // the two bad bytes and reports the offset from the start of the text.
  size_t off = 9, len = 9;
  const std::string ff = std::string("\xFF\xFE") + u8({0x1F600});
  ASSERT_TRUE(ostrel_emoji_scan(ff.data(), ff.size(), 0, &off, &len));
  EXPECT_EQ(off, 2u);
  // A missing text, a missing output pointer and a start at the end are all answered with false.
  EXPECT_FALSE(ostrel_emoji_scan(nullptr, 4, 0, &off, &len));
  EXPECT_FALSE(ostrel_emoji_scan(ff.data(), ff.size(), 0, nullptr, &len));
  EXPECT_FALSE(ostrel_emoji_scan(ff.data(), ff.size(), ff.size(), &off, &len)) << "a start at the end";
}

TEST(EmojiScan, NoReadPastTheLengthOnHostileText) {
  // A fixed seed, so that a text which fails comes back on the next run.
  std::mt19937 rng(90);
  for (int i = 0; i < 2000; ++i) {
    std::string text(rng() % 40, '\0');
    // Three bytes in four lie between E0 and FF, which mostly announce longer characters that the
    // following bytes do not complete; the others can be anything.
    for (char& c : text) c = char(rng() % 4 ? 0xE0 + rng() % 32 : rng());
    // The result is not looked at: the checks inside elements() and the address sanitizer decide.
    elements(text);
  }
  std::string joiners = u8({0x1F468});
  for (int i = 0; i < 1000; ++i) joiners += u8({0x200D});
  // A joiner with no emoji after it does not extend the element, however many follow.
  EXPECT_EQ(elements(joiners), std::vector<std::string>{u8({0x1F468})});
  std::string chain = u8({0x1F468});
  for (int i = 0; i < 1000; ++i) chain += u8({0x200D, 0x1F469});
  EXPECT_EQ(elements(chain), std::vector<std::string>{chain}) << "1,000 joined parts are one element";
  std::string tags = u8({0x1F3F4});
  for (int i = 0; i < 300; ++i) tags += u8({0xE0061});
  // Cut at every byte, so the text also ends inside a character and inside a tag run that is never
  // closed.
  for (size_t cut = 0; cut <= tags.size(); ++cut) elements(tags.substr(0, cut));
  for (const std::string& whole : {u8({0x23, 0xFE0F, 0x20E3}), u8({0x261D, 0xFE0F, 0x1F3FB}), flag('D', 'E')})
    for (size_t cut = 0; cut < whole.size(); ++cut) elements(whole.substr(0, cut));
}

TEST(EmojiClasses, TextDefaultAndFlagCodes) {
  EXPECT_TRUE(is_emoji_text_default(0x2764));
  EXPECT_TRUE(is_emoji_text_default(0x00A9));
  EXPECT_TRUE(is_emoji_text_default(0x1F237));
  EXPECT_FALSE(is_emoji_text_default(0x1F600));
  EXPECT_FALSE(is_emoji_text_default('a'));
  char a = 0, b = 0;
  const std::string de = flag('D', 'E');
  EXPECT_TRUE(ostrel_emoji_flags_code(de.data(), de.size(), &a, &b));
  EXPECT_EQ(a, 'D');
  EXPECT_EQ(b, 'E');
  // Both letter pointers may be null when only the yes or no matters.
  EXPECT_TRUE(ostrel_emoji_flags_code(de.data(), de.size(), nullptr, nullptr));
  // One text has a flag at its front but 12 bytes; the other has the right 8 bytes, but its second
  // character is no indicator.
  const std::string three = de + u8({0x1F1E6}), other = u8({0x1F1E6, 0x1F600});
  EXPECT_FALSE(ostrel_emoji_flags_code(three.data(), three.size(), &a, &b)) << "exactly eight bytes";
  EXPECT_FALSE(ostrel_emoji_flags_code(other.data(), other.size(), &a, &b));
  EXPECT_FALSE(ostrel_emoji_flags_code(de.data(), 4, &a, &b));
}

// A sheet of 26 x 26 cells of cw x ch where the listed cells are filled.
struct Cell {
  // The first letter picks the row of the sheet and the second the column.
  char a, b;
  uint8_t r, g, bl, alpha;
};

// The sheet and the sprites live in the emoji module beyond a single test, so they are reset
// before and after each one; otherwise sprite numbers would go on from the test before.
class Emoji : public config_test::Files {
 protected:
  void SetUp() override {
    config_test::Files::SetUp();
    emoji_reset();
  }
  void TearDown() override {
    emoji_reset();
    config_test::Files::TearDown();
  }
  std::string sheet(const std::string& name, int w, int h, std::initializer_list<Cell> cells) {
    // Zeros throughout, so a cell that is not listed stays fully transparent and counts as absent.
    std::vector<uint8_t> px(size_t(w) * h * 4, 0);
    const int cw = w / 26, ch = h / 26;
    for (const Cell& c : cells)
      for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
          // With cells of 20 x 19 the flag DE is row 3, column 4: pixels 80 to 99 across and 57 to
          // 75 down.
          uint8_t* p = &px[(size_t((c.a - 'A') * ch + y) * w + (c.b - 'A') * cw + x) * 4];
          p[0] = c.r, p[1] = c.g, p[2] = c.bl, p[3] = c.alpha;
        }
    const std::string path = dir_ + name;
    EXPECT_TRUE(stbi_write_png(path.c_str(), w, h, 4, px.data(), w * 4));
    return path;
  }
  std::string standard_sheet() {
    // 520 / 26 = 20 and 494 / 26 = 19. Cells that are not square show whether a flag keeps its
    // shape.
    return sheet("flags.png", 520, 494, {{'D', 'E', 200, 10, 20, 255}, {'F', 'R', 0, 0, 255, 255}});
  }
  static std::string display(const std::string& text, size_t size = 1024) {
    // The buffer has exactly the size passed on and no zero in it beforehand, so the end of the
    // returned text must come from emoji_display.
    std::vector<char> out(size, '\x7F');
    emoji_display(text.c_str(), out.data(), size);
    return out.data();
  }
  static std::string restore(const std::string& text) {
    char out[1024];
    emoji_restore(text.c_str(), out, sizeof out);
    return out;
  }
};

TEST_F(Emoji, TheFlagSheetLoadsOnlyIn26By26CellsAndAFailureKeepsTheOldOne) {
  EXPECT_FALSE(ostrel_emoji_flags_available());
  EXPECT_FALSE(ostrel_emoji_flags_has('D', 'E'));
  ASSERT_TRUE(ostrel_emoji_flags_load(standard_sheet().c_str())) << "520 x 494: cells of 20 x 19";
  EXPECT_TRUE(ostrel_emoji_flags_available());
  EXPECT_TRUE(ostrel_emoji_flags_has('D', 'E'));
  EXPECT_TRUE(ostrel_emoji_flags_has('f', 'r')) << "letters fold";
  EXPECT_FALSE(ostrel_emoji_flags_has('A', 'A')) << "an empty cell";
  EXPECT_FALSE(ostrel_emoji_flags_has('1', 'E'));

  // 500 / 26 is not whole. The cell AA is filled here and in the picture below but not in the
  // standard sheet, so it would give away a sheet that had wrongly been replaced.
  EXPECT_FALSE(ostrel_emoji_flags_load(sheet("odd.png", 520, 500, {{'A', 'A', 1, 1, 1, 255}}).c_str()));
  const std::string tga = dir_ + "flags.tga";
  // The size would be accepted and every cell is filled, which leaves the file format as the only
  // reason to refuse it.
  std::vector<uint8_t> px(520 * 520 * 4, 255);
  ASSERT_TRUE(stbi_write_tga(tga.c_str(), 520, 520, 4, px.data()));
  EXPECT_FALSE(ostrel_emoji_flags_load(tga.c_str())) << "PNG only";
  EXPECT_FALSE(ostrel_emoji_flags_load(write("empty.png", "").c_str()));
  EXPECT_FALSE(ostrel_emoji_flags_load((dir_ + "missing.png").c_str()));
  EXPECT_FALSE(ostrel_emoji_flags_load(""));
  EXPECT_FALSE(ostrel_emoji_flags_load(nullptr));
  EXPECT_TRUE(ostrel_emoji_flags_has('D', 'E')) << "the earlier sheet is kept";
  EXPECT_FALSE(ostrel_emoji_flags_has('A', 'A'));
}

TEST_F(Emoji, AFlagKeepsItsCellsShapeAndAveragesByAlpha) {
  ASSERT_TRUE(ostrel_emoji_flags_load(standard_sheet().c_str()));
  OstrelEmojiImage img{};
  ASSERT_TRUE(ostrel_emoji_flags_render('d', 'e', 18, &img));
  // The height is as asked and the width follows the cell: 20 * 18 / 19 = 18.9, rounded to 19.
  EXPECT_EQ(img.width, 19);
  EXPECT_EQ(img.height, 18);
  EXPECT_EQ(img.rgba[0], 200);
  EXPECT_EQ(img.rgba[2], 20);
  EXPECT_EQ(img.rgba[3], 255);
  ostrel_emoji_free(&img);
  // Freeing also clears the record, so img can be used for the next render; a null record is
  // accepted too.
  EXPECT_EQ(img.rgba, nullptr);
  EXPECT_EQ(img.width, 0);
  ostrel_emoji_free(nullptr);
  EXPECT_FALSE(ostrel_emoji_flags_render('A', 'A', 18, &img)) << "absent cell";
  EXPECT_FALSE(ostrel_emoji_flags_render('D', 'E', 0, &img));
  EXPECT_FALSE(ostrel_emoji_flags_render('D', '!', 18, &img));

  // Cells of 20 x 20 in red columns between transparent blue ones: halved,
  // each pixel is red at half alpha; the blue counts for nothing.
  std::vector<uint8_t> px(520 * 520 * 4, 0);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      uint8_t* p = &px[(size_t(y) * 520 + x) * 4];
      // Even columns are opaque red and odd ones are blue with alpha 0.
      p[0] = x % 2 ? 0 : 255, p[2] = x % 2 ? 255 : 0, p[3] = x % 2 ? 0 : 255;
    }
  const std::string stripes = dir_ + "stripes.png";
  ASSERT_TRUE(stbi_write_png(stripes.c_str(), 520, 520, 4, px.data(), 520 * 4));
  ASSERT_TRUE(ostrel_emoji_flags_load(stripes.c_str()));
  ASSERT_TRUE(ostrel_emoji_flags_render('A', 'A', 10, &img));
  EXPECT_EQ(img.width, 10);
  for (int i = 0; i < 100; ++i) {
    // Each result pixel covers one red and one blue column. Weighted by alpha, red is (255 * 255 +
    // 0 * 0) / 255 = 255 and blue is 0; a plain average would give 128 of each. Alpha itself is
    // 255 / 2, rounded up to 128.
    ASSERT_EQ(img.rgba[i * 4], 255);
    ASSERT_EQ(img.rgba[i * 4 + 2], 0);
    ASSERT_EQ(img.rgba[i * 4 + 3], 128);
  }
  ostrel_emoji_free(&img);
}

TEST_F(Emoji, RenderTakesFlagsFromTheSheetAndHasNoOtherBackEnd) {
  EXPECT_STREQ(ostrel_emoji_backend_name(), "none");
  EXPECT_FALSE(ostrel_emoji_backend_available());
  EXPECT_STREQ(ostrel_emoji_freetype_name(), "none");
  ASSERT_TRUE(ostrel_emoji_flags_load(standard_sheet().c_str()));
  OstrelEmojiImage img{};
  const std::string de = flag('D', 'E'), us = flag('U', 'S'), grin = u8({0x1F600});
  ASSERT_TRUE(ostrel_emoji_render(de.data(), de.size(), 38, &img));
  EXPECT_EQ(img.height, 38);
  // Twice the cell height of 19 gives twice the width of 20.
  EXPECT_EQ(img.width, 40);
  ostrel_emoji_free(&img);
  EXPECT_FALSE(ostrel_emoji_render(us.data(), us.size(), 18, &img)) << "a flag the sheet lacks";
  EXPECT_FALSE(ostrel_emoji_render(grin.data(), grin.size(), 18, &img));
  // The failed calls leave the freed record empty, so there is nothing to free after them.
  EXPECT_EQ(img.rgba, nullptr);
  EXPECT_FALSE(ostrel_emoji_render(de.data(), 0, 18, &img));
  EXPECT_FALSE(ostrel_emoji_render(de.data(), de.size(), 0, &img));
  EXPECT_FALSE(ostrel_emoji_render(nullptr, 8, 18, &img));
}

TEST_F(Emoji, DisplayGivesFlagsTheirSpritesAndRestoreTurnsThemBack) {
  ASSERT_TRUE(ostrel_emoji_flags_load(standard_sheet().c_str()));
  const std::string de = flag('D', 'E'), fr = flag('F', 'R'), grin = u8({0x1F600});
  // The size set by the next line is what lets sprites be made; until then a flag stays text.
  EXPECT_EQ(display("hi " + de), "hi " + de) << "no sprites before the first atlas build";
  emoji_sprites_render_at(18);
  const std::string text = "hi " + de + " & " + fr + grin + " " + de + "!";
  const std::string shown = display(text);
  // Sprites are numbered from E000 in the order in which flags first appear, and the second DE
  // takes the number of the first.
  EXPECT_EQ(shown, "hi " + u8({0xE000}) + " & " + u8({0xE001}) + grin + " " + u8({0xE000}) + "!")
      << "a flag not in the sheet would stay text, as the grin does";
  // New sprites are not in the font texture yet, and this flag says that the atlas has to be built
  // again.
  EXPECT_TRUE(emoji_atlas_dirty());
  EXPECT_EQ(restore(shown), text);
  EXPECT_EQ(restore(u8({0xE005}) + "x"), u8({0xE005}) + "x") << "a code point with no sprite stays";
  EXPECT_EQ(display(""), "");
  // Holds text beforehand, to show that a null input still writes an empty string.
  char out[8] = "zz";
  emoji_display(nullptr, out, sizeof out);
  EXPECT_STREQ(out, "");
  emoji_restore(nullptr, out, sizeof out);
  EXPECT_STREQ(out, "");
}

TEST_F(Emoji, ThirtyTwoBytesHoldAtMost31AndNeverHalfACharacter) {
  ASSERT_TRUE(ostrel_emoji_flags_load(standard_sheet().c_str()));
  emoji_sprites_render_at(18);
  const std::string de = flag('D', 'E');
  // Gives DE its number before the cases, so each of them expects the same sprite.
  ASSERT_EQ(display(de), u8({0xE000}));
  struct Case {
    const char* why;
    std::string text, want;
  } cases[] = {
      {"plain text is cut at 31", std::string(40, 'a'), std::string(31, 'a')},
      {"a two-byte letter across the end", std::string(30, 'a') + "é", std::string(30, 'a')},
      {"an emoji without picture across the end", std::string(29, 'a') + u8({0x1F600}), std::string(29, 'a')},
      {"an element cut between its characters", std::string(26, 'a') + u8({0x2764, 0xFE0F}),
       std::string(26, 'a') + u8({0x2764})},
      {"a sprite that would not fit stops the copy", std::string(29, 'a') + de + "b", std::string(29, 'a')},
      {"a sprite that fits exactly", std::string(28, 'a') + de + "b", std::string(28, 'a') + u8({0xE000})},
      {"nothing after a cut", std::string(30, 'a') + "é" + "b", std::string(30, 'a')},
  };
  // The room is 31 bytes and the closing zero. After 28 letters a 3-byte sprite just fits; after
  // 29 it does not, and then neither the flag's own bytes nor the b behind it are copied. Text
  // without a picture may be cut inside an element, but only between whole characters: 26 + 3
  // bytes stay and FE0F is dropped.
  for (const Case& c : cases) {
    const std::string got = display(c.text, 32);
    EXPECT_EQ(got, c.want) << c.why;
    EXPECT_LE(got.size(), 31u) << c.why;
  }
  // A single byte has room for the closing zero only.
  EXPECT_EQ(display("abc", 1), "");
}

TEST_F(Emoji, The1024thSpriteIsE3FFAndTheNextElementStaysText) {
  ASSERT_TRUE(ostrel_emoji_flags_load(standard_sheet().c_str()));
  emoji_sprites_render_at(18);
  // 1,023 elements without pictures still take their sprites.
  std::string many;
  for (uint32_t cp = 0x1F300; cp <= 0x1F64F; ++cp)
    if (cp < 0x1F3FB || cp > 0x1F3FF) many += u8({cp});  // tones would join the one before
  // 848 code points less the 5 tones, plus these 180, make 1,023.
  for (uint32_t cp = 0x1F900; cp < 0x1F900 + 180; ++cp) many += u8({cp});
  ASSERT_EQ(elements(many).size(), 1023u);
  std::vector<char> out(many.size() + 1);
  emoji_display(many.c_str(), out.data(), out.size());
  // The text comes back unchanged, as none of the elements has a picture, yet each has used up a
  // number from E000 to E3FE.
  EXPECT_EQ(std::string(out.data()), many);
  // Number 1,024, the last one. The flag after it finds no number left and stays text, though the
  // sheet has its picture.
  EXPECT_EQ(display(flag('D', 'E')), u8({0xE3FF}));
  EXPECT_EQ(display(flag('F', 'R')), flag('F', 'R'));
  EXPECT_EQ(display(flag('D', 'E')), u8({0xE3FF})) << "known sprites still answer";
  EXPECT_EQ(restore(u8({0xE3FF})), flag('D', 'E'));
}

TEST_F(Emoji, NoNewSpriteOnceTheirPixelsPassEightMebibytes) {
  ASSERT_TRUE(ostrel_emoji_flags_load(
      sheet("flags.png", 520, 520, {{'D', 'E', 1, 2, 3, 255}, {'F', 'R', 4, 5, 6, 255}, {'I', 'T', 7, 8, 9, 255}})
          .c_str()));
  // One sprite takes 4,840,000 bytes and the limit is 8,388,608. After the first there is still
  // room, so the second is made and takes the total to 9,680,000; the third is refused.
  emoji_sprites_render_at(1100);  // 1,100 x 1,100 x 4 bytes each
  EXPECT_EQ(display(flag('D', 'E') + flag('F', 'R') + flag('I', 'T')),
            u8({0xE000, 0xE001}) + flag('I', 'T'));
  emoji_sprites_render_at(18);
  // The refused flag used up no number, so it now gets the next one, E002.
  EXPECT_EQ(display(flag('I', 'T')), u8({0xE002})) << "smaller sprites leave room again";
}

TEST_F(Emoji, TheInputCallbackKeepsTheDisplayForm) {
  ASSERT_TRUE(ostrel_emoji_flags_load(standard_sheet().c_str()));
  emoji_sprites_render_at(18);
  char buf[64];
  const std::string typed = "go " + flag('D', 'E') + "x";
  strcpy(buf, typed.c_str());
  ImGuiInputTextCallbackData data;
  data.EventFlag = ImGuiInputTextFlags_CallbackEdit;
  data.Buf = buf;
  data.BufSize = sizeof buf;
  data.BufTextLen = int(typed.size());
  // 3 letters, 8 bytes of flag and the x make 12, so the cursor stands at 11.
  data.CursorPos = int(typed.size()) - 1;  // before the x
  EXPECT_EQ(emoji_input_callback(&data), 0);
  EXPECT_EQ(std::string(buf), "go " + u8({0xE000}) + "x");
  // The flag shrinks from 8 bytes to 3: the length goes from 12 to 7 and the cursor from 11 to 6,
  // still before the x. The selection collapses to the cursor.
  EXPECT_EQ(data.BufTextLen, 7);
  EXPECT_EQ(data.CursorPos, 6);
  EXPECT_EQ(data.SelectionStart, 6);
  EXPECT_EQ(data.SelectionEnd, 6);
  data.CursorPos = 2;
  EXPECT_EQ(emoji_input_callback(&data), 0);
  EXPECT_EQ(data.CursorPos, 2) << "already in display form: nothing changes";
  // The same text under another event must stay as typed.
  data.EventFlag = ImGuiInputTextFlags_CallbackAlways;
  strcpy(buf, typed.c_str());
  data.BufTextLen = int(typed.size());
  emoji_input_callback(&data);
  EXPECT_EQ(std::string(buf), typed) << "only edits count";
}

TEST_F(Emoji, SpritesBecomeGlyphsOfTheFontAtlas) {
  ASSERT_TRUE(ostrel_emoji_flags_load(standard_sheet().c_str()));
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  ImFont* font = io.Fonts->AddFontDefault();
  emoji_sprites_render_at(13);
  // Called only for its side effect of making the two sprites, so FR becomes E001.
  display(flag('D', 'E') + flag('F', 'R'));
  EXPECT_TRUE(emoji_atlas_dirty());
  // The order matters: glyphs are added before the atlas is built, their pixels are copied in
  // after it, once the places in the texture are known, and the dirty flag is cleared last.
  emoji_atlas_add_glyphs(font, 19.0f, 19);  // another size: the sprites are drawn again
  ASSERT_TRUE(io.Fonts->Build());
  emoji_atlas_upload(io.Fonts);
  emoji_atlas_clear_dirty();
  EXPECT_FALSE(emoji_atlas_dirty());
  // Looked up without the fallback glyph, which would otherwise hide a missing sprite.
  const ImFontGlyph* g = font->FindGlyphNoFallback(ImWchar(0xE001));
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->AdvanceX, 21.0f) << "20 x 19 at 19 px, advance width + 1";
  EXPECT_EQ(g->X1 - g->X0, 20.0f);
  unsigned char* tex = nullptr;
  int tw = 0, th = 0;
  io.Fonts->GetTexDataAsRGBA32(&tex, &tw, &th);
  // Texture coordinates run from 0 to 1; times the texture size and rounded, they give the glyph's
  // top left pixel. The sample is taken 5 pixels inside, away from the edges.
  const int x = int(g->U0 * tw + 0.5f), y = int(g->V0 * th + 0.5f);
  const unsigned char* p = tex + (size_t(y + 5) * tw + x + 5) * 4;
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[2], 255) << "the blue flag's pixels in the atlas";
  EXPECT_EQ(p[3], 255);
  ImGui::DestroyContext();
}

}  // namespace
