// romrun with a translation table: applied after each frame, its statistics
// in the result line.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/png_picture.h"
#include "tools/romrun_child.h"

namespace {

using romrun_child::Outcome;
using romrun_child::scratch;

// The demo's title frame: its top row of blocks is tile row 10 of the BG1
// map at word $0400, columns 7 to 24, each entry $0001.
std::string title_table() {
  std::string source, blank;
  for (int i = 0; i < 18; ++i) {
    // Tile map words are little-endian, so the bytes 01 00 are the entry $0001.
    source += "0100 ";
    blank += "0000 ";
  }
  const std::string path = scratch("title.tbl");
  // Word $0400 is byte 0x0800; row 10, column 7 is entry 10 * 32 + 7 = 327, or 654 bytes (0x028E)
  // further, giving 0x0A8E. The temporary stream closes at the end of this statement, so the file
  // is complete before romrun reads it.
  std::ofstream(path) << "[[vram_patch]]\naddress = 0x0A8E\nsource_hex = \"" << source << "\"\nfr_hex = \"" << blank
                      << "\"\n";
  return path;
}

TEST(RomrunXlate, BlanksTheTitlesTopRowInTheLanguageOnly) {
  const std::string table = title_table(), png = scratch("xlate.png");
  uint32_t top_row[2] = {}, below[2] = {}, corner[2] = {};
  const char* languages[2] = {"fr", "off"};
  // Both runs get the same table and differ only in the language, and both write the same PNG
  // path, so each picture has to be read before the next run.
  for (int k = 0; k < 2; ++k) {
    Outcome r = romrun_child::run({"--xlate", table, "--xlate-lang", languages[k], "--frame-out", png, GORVASH_DEMO_ROM});
    ASSERT_EQ(r.code, 0) << r.err;
    cJSON* json = cJSON_Parse(r.out.c_str());
    ASSERT_NE(json, nullptr) << r.out;
    const cJSON* stats = cJSON_GetObjectItem(json, "xlate");
    ASSERT_TRUE(cJSON_IsObject(stats)) << r.out;
    EXPECT_STREQ(cJSON_GetObjectItem(stats, "language")->valuestring, languages[k]);
    EXPECT_EQ(cJSON_GetObjectItem(stats, "vram_applies")->valueint, k == 0 ? 1 : 0) << r.out;
    cJSON_Delete(json);
    const Picture picture = read_png(png);
    ASSERT_EQ(picture.width, 256);
    // Samples the middle of a tile: column 16 lies within the patched columns 7 to 24, while the
    // next sample is one row below the patch.
    top_row[k] = picture.at(16 * 8 + 4, 10 * 8 + 4);
    below[k] = picture.at(7 * 8 + 4, 11 * 8 + 4);
    corner[k] = picture.at(4, 4);
  }
  EXPECT_NE(top_row[0], top_row[1]) << "the row is gone in fr and there when off";
  EXPECT_EQ(below[0], below[1]) << "the frame's sides stay";
  EXPECT_EQ(top_row[0], corner[0]) << "only the backdrop is left";
  unlink(table.c_str());
  unlink(png.c_str());
}

TEST(RomrunXlate, BadTablesAndArguments) {
  Outcome lone = romrun_child::run({"--xlate-lang", "fr", GORVASH_DEMO_ROM});
  EXPECT_EQ(lone.code, 2);
  EXPECT_NE(lone.err.find("--xlate-lang needs --xlate"), std::string::npos) << lone.err;
  const std::string bad = scratch("bad.tbl");
  std::ofstream(bad) << "[[glyph\n";
  Outcome r = romrun_child::run({"--xlate", bad, GORVASH_DEMO_ROM});
  // A table that fails to load exits with 1, unlike the misused option above, which exits with 2.
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("cannot load translation table " + bad + ": invalid translation line 1"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "");
  unlink(bad.c_str());
}

}  // namespace
