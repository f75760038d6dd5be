/*
 * Tests the reader of translation tables at two levels: the parsers for single values, called
 * directly, and whole tables read from a scratch file. The value tests check the returned bool
 * and, where it is true, the result. The table tests mostly go through the fixture's parse(),
 * which starts each time from a fresh Table, and then look at the glyph and patch lists, the
 * fallback map or last_error.
 */
#include "game/xlate_table.h"

#include <gtest/gtest.h>

#include <string>

#include "support/config_files.h"

namespace {

using xlate::Table;

// Each value is given as it stands in a table, quotes and backslashes included. In "ab\" the
// backslash takes the last quote as an escaped one, so the string has no end.
TEST(XlateValues, Strings) {
  struct Case {
    const char* why;
    const char* value;
    const char* text;  // null: invalid
  } cases[] = {
      {"plain", R"("abc")", "abc"},
      {"empty", R"("")", ""},
      {"the five escapes", R"("\"\\\n\r\t")", "\"\\\n\r\t"},
      {"white space around", " \t\"x\" ", "x"},
      {"another escape", R"("a\qb")", nullptr},
      {"a backslash before the closing quote", R"("ab\")", nullptr},
      {"one quote", R"(")", nullptr},
      {"not quoted", "abc", nullptr},
      {"quoted at one end", R"("abc)", nullptr},
  };
  for (const Case& c : cases) {
    std::string text;
    EXPECT_EQ(xlate::parse_string(c.value, &text), c.text != nullptr) << c.why;
    if (c.text) {
      EXPECT_EQ(text, c.text) << c.why;
    }
  }
}

TEST(XlateValues, HexAndNumbers) {
  std::string bytes;
  // Blanks, hyphens, colons and underscores between digits are skipped and either letter case
  // counts: the eight digits left here make four bytes.
  EXPECT_TRUE(xlate::parse_hex(R"("DE AD-be:ef")", &bytes));
  EXPECT_EQ(bytes, "\xDE\xAD\xBE\xEF");
  // A separator may even split a pair: 0 and 1 still join to the one byte 0x01.
  EXPECT_TRUE(xlate::parse_hex(R"("0_1 ")", &bytes));
  EXPECT_EQ(bytes, std::string(1, '\x01'));
  // bytes still holds 0x01 from the call before, so this also shows that an empty string clears
  // the output.
  EXPECT_TRUE(xlate::parse_hex(R"("")", &bytes));
  EXPECT_EQ(bytes, "");
  // In turn: an odd number of digits, letters that are not hex digits, a 0x prefix (x is no digit)
  // and missing quotes.
  for (const char* bad : {R"("ABC")", R"("zz")", R"("0x12")", "DEAD"}) EXPECT_FALSE(xlate::parse_hex(bad, &bytes)) << bad;

  struct Case {
    const char* value;
    bool ok;
    uint32_t number;
  } numbers[] = {
      {"0x40", true, 64},         {"0X40", true, 64},   {"64", true, 64},   {"4294967295", true, 0xFFFFFFFF},
      {"0xFFFFFFFF", true, 0xFFFFFFFF}, {"4294967296", false, 0}, {"0x100000000", false, 0},
      {"40h", false, 0},          {"0x", false, 0},     {"", false, 0},     {"-1", false, 0},
      {"+1", false, 0},           {"\"64\"", false, 0}, {"6 4", false, 0},  {"0x1g", false, 0},
  };
  // 4294967295 is the largest 32-bit value; one more must be refused, not wrapped round to 0.
  // Signs, suffixes, quotes and inner blanks are refused too.
  for (const Case& c : numbers) {
    uint32_t n = 0;
    EXPECT_EQ(xlate::parse_u32(c.value, &n), c.ok) << c.value;
    if (c.ok) {
      EXPECT_EQ(n, c.number) << c.value;
    }
  }
}

class XlateTable : public config_test::Files {
 protected:
  bool parse(const std::string& text) {
    // A test may parse several texts; without this reset, entries of an earlier one could be
    // counted with the later ones.
    table_ = Table{};
    return xlate::parse_table(write("t.tbl", text).c_str(), &table_);
  }
  Table table_;
};

TEST_F(XlateTable, SectionsAndKeys) {
  ASSERT_TRUE(parse(
      "schema = 1\n"
      "default_lang = \"de\"\n"
      "fallback_fr = \"en\"\n"
      "it_fallback = \"fr\"\n"
      "fallback_ = \"xx\"   # too short to name a language\n"
      "fallback_fr = \"de\"  # a later line wins\n"
      "[[ glyph ]]\n"
      "char = \"\xC3\xA9\"\n"
      "hex = \"DE AD-be:ef\"\n"
      "hex = \"ABC\"  # three digits: the bytes stay\n"
      "[[rom_patch]]\n"
      "address = 0x40\n"
      "source_hex = \"01 02\"\n"
      "[[ram_patch]]\n"
      "addr = 64\n"
      "address = 40h  # falls through to a text, unquoted: nothing\n"
      "fr = \"a#b\" # the comment starts after the string\n"
      "fr_hex = \"0A0B\"\n"
      "en = \"say \\\"hi\\\" # still the string\"\n"
      "[[entry]]\n"
      "[[glyph_label]]\n"
      "[[vram_patch]]\n"
      "guard_address = 0x10\n"
      "guard_hex = \"FF\"\n"
      "[[unknown]]\n"
      "address = 5\n"));
  EXPECT_EQ(table_.default_language, "de");
  // Both spellings, fallback_fr and it_fallback, fill the same map. Comparing the whole map also
  // shows that the bare "fallback_" added no entry.
  EXPECT_EQ(table_.fallbacks, (std::map<std::string, std::string>{{"fr", "de"}, {"it", "fr"}}));
  ASSERT_EQ(table_.glyphs.size(), 1u);
  EXPECT_EQ(table_.glyphs[0].character, "\xC3\xA9");
  EXPECT_EQ(table_.glyphs[0].bytes, "\xDE\xAD\xBE\xEF");
  ASSERT_EQ(table_.rom_patches.size(), 1u);
  EXPECT_EQ(table_.rom_patches[0].address, 64u);
  EXPECT_EQ(table_.rom_patches[0].source, "\x01\x02");
  // ram_patch, entry and glyph_label sections share this list in file order; kind tells them
  // apart.
  ASSERT_EQ(table_.ram_patches.size(), 3u);
  const xlate::Patch& ram = table_.ram_patches[0];
  EXPECT_EQ(ram.kind, "ram_patch");
  // Set through the short key addr. The later "address = 40h" is no number and must not reset it.
  EXPECT_EQ(ram.address, 64u);
  EXPECT_EQ(ram.replacement_texts.at("fr"), "a#b");
  // The suffix _hex sends the value to the bytes of language fr, beside its text and not in place
  // of it.
  EXPECT_EQ(ram.replacement_bytes.at("fr"), "\x0A\x0B");
  EXPECT_EQ(ram.replacement_texts.at("en"), "say \"hi\" # still the string");
  EXPECT_EQ(ram.replacement_texts.count("address"), 0u);
  EXPECT_EQ(table_.ram_patches[1].kind, "entry");
  EXPECT_EQ(table_.ram_patches[2].kind, "glyph_label");
  ASSERT_EQ(table_.vram_patches.size(), 1u);
  EXPECT_EQ(table_.vram_patches[0].guard_address, 0x10u);
  EXPECT_EQ(table_.vram_patches[0].guard, "\xFF");
}

TEST_F(XlateTable, ValuesThatDoNotParseHaveNoEffect) {
  ASSERT_TRUE(parse(
      "[[ram_patch]]\n"
      "address = 7\n"
      "address = 4294967296\n"
      "source_hex = \"12\"\n"
      "source_hex = \"123\"       # odd: on to the later rules, where it is a text\n"
      "en = \"open                # a string without its end\n"
      "de = \"closed too early\\\"\n"
      "es = \"a\\qb\"\n"));
  const xlate::Patch& p = table_.ram_patches[0];
  // 4294967296 is one past the 32-bit range, so the earlier 7 stays.
  EXPECT_EQ(p.address, 7u);
  EXPECT_EQ(p.source, "\x12");
  // The whole map is compared so that the en, de and es lines are shown to add nothing, not even
  // an empty text.
  EXPECT_EQ(p.replacement_texts, (std::map<std::string, std::string>{{"source_hex", "123"}}));
}

TEST_F(XlateTable, LinesThatStopTheParse) {
  struct Case {
    const char* why;
    std::string text;
    const char* error;
  } cases[] = {
      {"a bare word, counted with empty and comment lines", "[[glyph]]\n\n# note\nword\n", "invalid translation line 4"},
      {"a header without its end", "[[glyph\n", "invalid translation line 1"},
      {"a header too short", "[[]\n", "invalid translation line 1"},
      {"a last line without a line feed", "a = \"1\"\nstop", "invalid translation line 2"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(parse(c.text)) << c.why;
    EXPECT_EQ(table_.last_error, c.error) << c.why;
  }
  // The second header comes after the broken line, so a count of one also proves that reading
  // stops there.
  EXPECT_FALSE(parse("[[rom_patch]]\naddress = 3\nbroken\n[[rom_patch]]\n"));
  ASSERT_EQ(table_.rom_patches.size(), 1u) << "what was read before stays";
  EXPECT_EQ(table_.rom_patches[0].address, 3u);

  table_ = Table{};
  EXPECT_FALSE(xlate::parse_table((dir_ + "missing.tbl").c_str(), &table_));
  EXPECT_EQ(table_.last_error, "cannot open translation table: " + dir_ + "missing.tbl");
  table_ = Table{};
  // On Linux a folder can be opened for reading and fails only when read, so a successful open
  // alone does not prove a usable file.
  EXPECT_FALSE(xlate::parse_table(dir_.c_str(), &table_)) << "a folder";
  EXPECT_EQ(table_.last_error, "cannot open translation table: " + dir_);
}

TEST_F(XlateTable, GlyphsWithoutBothPartsGo) {
  // The first glyph has only bytes and is dropped although another section follows it; the second
  // is complete, with bytes_hex as another name for hex.
  ASSERT_TRUE(parse("[[glyph]]\nhex = \"01\"\n[[glyph]]\nchar = \"a\"\nbytes_hex = \"02\"\n[[glyph]]\nutf8 = \"b\"\n"));
  ASSERT_EQ(table_.glyphs.size(), 1u) << "the file ends inside a glyph with only its character";
  EXPECT_EQ(table_.glyphs[0].character, "a");
}

TEST_F(XlateTable, LongLinesAndBytesPastAText) {
  // 10 << 20 is 10,485,760 bytes, far beyond what a fixed line buffer would hold.
  const std::string big(10 << 20, 'x');
  ASSERT_TRUE(parse("[[ram_patch]]\nen = \"" + big + "\"\n"));
  EXPECT_EQ(table_.ram_patches[0].replacement_texts.at("en").size(), big.size());
  // A NUL inside a line is a byte of it, not its end; a cut UTF-8 character
  // is kept as written.
  ASSERT_TRUE(parse(std::string("[[ram_patch]]\nen = \"a") + '\0' + "b\"\n[[glyph]]\nchar = \"\xE2\x82\"\nhex = \"01\"\n"));
  // The length 3 is given because a plain literal would end at the NUL and compare as "a".
  EXPECT_EQ(table_.ram_patches[0].replacement_texts.at("en"), std::string("a\0b", 3));
  EXPECT_EQ(table_.glyphs[0].character, "\xE2\x82");
}

}  // namespace
