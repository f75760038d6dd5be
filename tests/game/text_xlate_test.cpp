/*
 * Drives the text translation module through its C functions on a booted machine. Typically a test
 * places source bytes in work RAM or VRAM, loads a small table for one language, runs the frame
 * hook and reads back the memory, the stats line or the last error. The loaded table, the language
 * and the counters live in the module and not in the fixture, so every test has to end with a
 * shutdown. Writes that a test makes straight into VRAM are not reported to the module; the test
 * does that itself where it matters.
 */
#include "game/text_xlate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "ppu/ppu.h"
#include "runtime/machine/cart.h"
#include "runtime/machine/snes.h"
#include "support/booted_machine.h"
#include "support/config_files.h"
#include "support/rom_builder.h"

namespace {

// Also the index of the byte just past the image, which the guard tail test reads.
constexpr uint32_t kRomSize = 0x8000;

// VRAM is held as 16-bit words while the tables use byte addresses: the even byte is the low half,
// so byte 0x41 is the high half of word 0x20.
uint8_t vram_byte(uint32_t address) {
  const uint16_t word = g_ppu->vram[address >> 1];
  return uint8_t(address & 1 ? word >> 8 : word);
}
// Changes one half of a word at a time and keeps the other. "AB" at 0x41 puts A in the high half
// of word 0x20 and B in the low half of word 0x21.
void set_vram(uint32_t address, const std::string& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    uint16_t& word = g_ppu->vram[(address + i) >> 1];
    const uint8_t b = uint8_t(bytes[i]);
    word = (address + i) & 1 ? uint16_t((word & 0xFF) | b << 8) : uint16_t((word & 0xFF00) | b);
  }
}
std::string vram(uint32_t address, size_t size) {
  std::string out;
  for (size_t i = 0; i < size; ++i) out.push_back(char(vram_byte(uint32_t(address + i))));
  return out;
}

// A booted machine whose ROM holds "AB" at $0100 and at its last two bytes,
// and a table written for each test.
class TextXlate : public config_test::Files {
 protected:
  void SetUp() override {
    Files::SetUp();
    machine_ = std::make_unique<BootedMachine>(RomBuilder()
                                                   .reset(0x8000)
                                                   .put_offset(0x0100, {'A', 'B'})
                                                   .put_offset(kRomSize - 2, {'A', 'B'})
                                                   .build());
    ASSERT_TRUE(machine_->snes);
  }
  // The module is shut down while the machine still exists, and the files go last.
  void TearDown() override {
    snes_text_xlate_shutdown_c();
    machine_.reset();
    Files::TearDown();
  }
  // Returns the module's answer, 1 for a loaded table and 0 for a failure. A second load in the
  // same test overwrites the file and replaces the table.
  int load(const std::string& table, const char* language) {
    return snes_text_xlate_init_c(write("t.tbl", table).c_str(), language);
  }
  std::string stats() {
    char line[1024];
    snes_text_xlate_debug_json_c("stats", line, sizeof line);
    return line;
  }
  uint8_t* rom() { return machine_->cart()->rom; }
  uint8_t* wram() { return machine_->snes->wram; }
  std::unique_ptr<BootedMachine> machine_;
};

TEST_F(TextXlate, FallbackLanguagesAndTheirLoops) {
  memcpy(wram() + 0x10, "hi", 2);
  // The two fallback lines use both accepted spellings of the key. The patch has no fr text, and
  // 0x7E0010 is work RAM offset 0x10, where "hi" (68 69) stands.
  ASSERT_EQ(load("fallback_fr = \"en\"\nen_fallback = \"fr\"\n"
                 "[[ram_patch]]\naddress = 0x7E0010\nsource_hex = \"6869\"\nen = \"yo\"\n",
                 "fr"),
            1);
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(wram() + 0x10), 2), "yo") << "fr falls back to en";
  EXPECT_NE(stats().find(R"("language":"fr","effective_language":"en")"), std::string::npos) << stats();
  // Loops end where a language comes round again: fr, en; es, pt, gl.
  ASSERT_EQ(load("fallback_fr = \"en\"\nen_fallback = \"fr\"\n"
                 "fallback_es = \"pt\"\nfallback_pt = \"gl\"\nfallback_gl = \"pt\"\n",
                 "es"),
            1);
  // es leads to pt, pt to gl, and gl back to pt, which was already visited, so gl is the last new
  // language.
  EXPECT_NE(stats().find(R"("effective_language":"gl")"), std::string::npos) << stats();
}

TEST_F(TextXlate, OffRestoresOnlyTheRom) {
  memcpy(wram() + 0x20, "AB", 2);
  set_vram(0x40, "AB");
  ASSERT_EQ(load("[[rom_patch]]\naddress = 0x100\nsource_hex = \"4142\"\nfr = \"XY\"\n"
                 "[[ram_patch]]\naddress = 0x20\nsource_hex = \"4142\"\nfr = \"XY\"\n"
                 "[[vram_patch]]\naddress = 0x40\nsource_hex = \"4142\"\nfr = \"XY\"\n",
                 "fr"),
            1);
  // VRAM is patched here without a reported write: the first frame after a load looks at it
  // anyway.
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(memcmp(rom() + 0x100, "XY", 2), 0);
  EXPECT_EQ(memcmp(wram() + 0x20, "XY", 2), 0);
  EXPECT_EQ(vram(0x40, 2), "XY");
  EXPECT_NE(stats().find(R"("rom_applies":1,"ram_applies":1,"vram_applies":1)"), std::string::npos) << stats();

  snes_text_xlate_set_language_c("off");
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(memcmp(rom() + 0x100, "AB", 2), 0) << "the ROM gets its own bytes back";
  EXPECT_EQ(memcmp(wram() + 0x20, "XY", 2), 0);
  EXPECT_EQ(vram(0x40, 2), "XY");
  // Called while the language is already "off". The identity's return value is its length without
  // the terminator.
  snes_text_xlate_set_language_c(nullptr);
  char identity[8];
  EXPECT_EQ(snes_text_xlate_identity_c(identity, sizeof identity), 3);
  EXPECT_STREQ(identity, "off");
}

TEST_F(TextXlate, RamPatchesEveryFrameVramAfterAWrite) {
  ASSERT_EQ(load("[[ram_patch]]\naddress = 0x7F0000\nsource_hex = \"4142\"\nfr_hex = \"5859\"\n"
                 "[[vram_patch]]\naddress = 0x41\nsource_hex = \"4142\"\nfr_hex = \"5859\"\n",
                 "fr"),
            1);
  // This frame uses up the look at VRAM that follows a load, so the VRAM patch then depends on a
  // reported write.
  snes_text_xlate_on_frame_c();  // nothing there yet
  memcpy(wram() + 0x10000, "AB", 2);
  set_vram(0x41, "AB");
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(memcmp(wram() + 0x10000, "XY", 2), 0) << "$7F:0000 is offset 0x10000";
  EXPECT_EQ(vram(0x41, 2), "AB") << "video memory waits for the game to write there";
  // The hook is given the word address: 0x41 >> 1 = 0x20.
  snes_text_xlate_on_vram_write_c(0x20);
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(vram(0x41, 2), "XY") << "an odd address starts in a word's high byte";
}

TEST_F(TextXlate, GuardedVramPatch) {
  // "zz" differs from the patch's source "AB", so a later change here can only come from a patch
  // that does not compare its source.
  set_vram(0x100, "zz");
  ASSERT_EQ(load("[[vram_patch]]\naddress = 0x100\nsource_hex = \"4142\"\nfr_hex = \"5859\"\n"
                 "guard_address = 0x200\nguard_hex = \"CAFE\"\n",
                 "fr"),
            1);
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(vram(0x100, 2), "zz") << "no guard, no patch";
  set_vram(0x200, "\xCA\xFE");
  // 0x100 is the word address of the guard at byte 0x200; the patch itself is at word 0x80.
  snes_text_xlate_on_vram_write_c(0x100);
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(vram(0x100, 2), "XY") << "with its guard it applies whatever is at its own address";
}

TEST_F(TextXlate, TextsThroughGlyphs) {
  memcpy(wram() + 0x30, "\x01\x02\x03", 3);
  // C3 A9 is one character in UTF-8, so the text encodes to the three bytes E9, 74, E9, the same
  // length as the source.
  ASSERT_EQ(load("[[glyph]]\nchar = \"\xC3\xA9\"\nhex = \"E9\"\n"
                 "[[glyph]]\nchar = \"\xC3\xA9\"\nhex = \"FF\"\n"
                 "[[ram_patch]]\naddress = 0x30\nsource_hex = \"010203\"\nfr = \"\xC3\xA9t\xC3\xA9\"\n",
                 "fr"),
            1);
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(memcmp(wram() + 0x30, "\xE9t\xE9", 3), 0) << "the first glyph of a character wins; ASCII stands";
  EXPECT_STREQ(snes_text_xlate_last_error_c(), "");

  memcpy(wram() + 0x40, "\x01\x02", 2);
  ASSERT_EQ(load("fallback_de = \"en\"\n[[ram_patch]]\naddress = 0x40\nsource_hex = \"0102\"\n"
                 "de = \"\xC3\xBC\"\nen = \"ue\"\n",
                 "de"),
            1);
  snes_text_xlate_on_frame_c();
  // The error stays readable although the English text was then applied.
  EXPECT_STREQ(snes_text_xlate_last_error_c(), "missing glyph mapping for '\xC3\xBC'");
  EXPECT_EQ(memcmp(wram() + 0x40, "ue", 2), 0) << "a text that does not encode falls back";

  // E2 82 is the start of a three-byte character whose last byte is missing. The load still
  // succeeds, and the error is there to read after the frame.
  ASSERT_EQ(load("[[ram_patch]]\naddress = 0x50\nsource_hex = \"01\"\nfr = \"\xE2\x82\"\n", "fr"), 1);
  snes_text_xlate_on_frame_c();
  EXPECT_STREQ(snes_text_xlate_last_error_c(), "missing glyph mapping for '\xE2'") << "a cut character is its lead byte";
}

TEST_F(TextXlate, PatchesAtTheEndOfEachMemory) {
  memcpy(wram() + 0x1FFFE, "AB", 2);
  set_vram(0xFFFE, "AB");
  // Each memory gets a patch that ends exactly at its limit and one that starts a byte later and
  // would cross it. For work RAM, 0x1FFFE + 2 = 0x20000 fits and 0x1FFFF + 2 does not. The last
  // patch has a valid address and a matching source, so only its guard address can hold it back.
  ASSERT_EQ(load("[[rom_patch]]\naddress = 0x7FFE\nsource_hex = \"4142\"\nfr = \"XY\"\n"
                 "[[rom_patch]]\naddress = 0x7FFF\nsource_hex = \"4142\"\nfr = \"XY\"\n"
                 "[[ram_patch]]\naddress = 0x1FFFE\nsource_hex = \"4142\"\nfr = \"XY\"\n"
                 "[[ram_patch]]\naddress = 0x1FFFF\nsource_hex = \"4142\"\nfr = \"XY\"\n"
                 "[[vram_patch]]\naddress = 0xFFFE\nsource_hex = \"4142\"\nfr = \"XY\"\n"
                 "[[vram_patch]]\naddress = 0xFFFF\nsource_hex = \"4142\"\nfr = \"XY\"\n"
                 // Sums that wrap in 32 bits land at 0 and 1.
                 "[[vram_patch]]\naddress = 0xFFFFFFFF\nsource_hex = \"0000\"\nfr = \"QQ\"\n"
                 "[[vram_patch]]\naddress = 0\nsource_hex = \"0000\"\nfr = \"RR\"\n"
                 "guard_address = 0xFFFFFFFF\nguard_hex = \"0000\"\n",
                 "fr"),
            1);
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(memcmp(rom() + kRomSize - 2, "XY", 2), 0);
  EXPECT_EQ(memcmp(wram() + 0x1FFFE, "XY", 2), 0);
  EXPECT_EQ(vram(0xFFFE, 2), "XY");
  EXPECT_EQ(vram(0, 2), std::string(2, '\0')) << "nothing wrapped round to the start of video memory";
  // One apply per memory confirms that the crossing patches were not counted either.
  EXPECT_NE(stats().find(R"("rom_applies":1,"ram_applies":1,"vram_applies":1)"), std::string::npos) << stats();
}

TEST_F(TextXlate, EditsOfTheRomKeepItsGuardTail) {
  // Offset 0 is chosen because its byte is stored twice, at 0 and at 0x8000, and an edit has to
  // reach both.
  ASSERT_EQ(load("[[rom_patch]]\naddress = 0\nsource_hex = \"00\"\nfr_hex = \"5A\"\n", "fr"), 1);
  ASSERT_EQ(rom()[0], 0);
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(rom()[0], 0x5A);
  EXPECT_EQ(rom()[kRomSize], 0x5A) << "the byte past the end repeats the first";
}

TEST_F(TextXlate, FailuresAndQueries) {
  EXPECT_EQ(snes_text_xlate_init_c(nullptr, "fr"), 0);
  EXPECT_STREQ(snes_text_xlate_last_error_c(), "missing translation table path");
  EXPECT_EQ(snes_text_xlate_init_c("", "fr"), 0);
  // The first four lines are a complete patch that would set byte 0 to 1, so the zero checked
  // below shows that nothing of a failed table is kept.
  EXPECT_EQ(load("[[ram_patch]]\naddress = 0\nsource_hex = \"00\"\nfr_hex = \"01\"\noops\n", "fr"), 0);
  EXPECT_STREQ(snes_text_xlate_last_error_c(), "invalid translation line 5");
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(wram()[0], 0) << "a table that did not load does nothing";

  char identity[4] = "xyz";
  // One byte has room for the terminator only.
  EXPECT_EQ(snes_text_xlate_identity_c(identity, 1), 0);
  EXPECT_STREQ(identity, "");
  EXPECT_EQ(snes_text_xlate_identity_c(nullptr, 8), 0);
  ASSERT_EQ(load("", "french"), 1);
  // The identity call returns what it copied: "french" is cut to 3 characters plus the terminator,
  // and the answer is 3, not 6.
  EXPECT_EQ(snes_text_xlate_identity_c(identity, sizeof identity), 3);
  EXPECT_STREQ(identity, "fre");

  char line[16];
  // Unlike the identity call, this returns the full length, 48, although only 15 characters and
  // the terminator fit.
  EXPECT_EQ(snes_text_xlate_debug_json_c("reload", line, sizeof line), 48);
  EXPECT_STREQ(line, "{\"ok\":false,\"er");
  EXPECT_EQ(snes_text_xlate_debug_json_c(nullptr, nullptr, 8), 0);
  EXPECT_EQ(snes_text_xlate_debug_json_c(nullptr, line, 0), 0);
  // A null command is answered like "stats", with a length that does not depend on the buffer's
  // size.
  EXPECT_EQ(size_t(snes_text_xlate_debug_json_c(nullptr, line, sizeof line)), stats().size()) << "the length it needs";
}

TEST_F(TextXlate, TheStatsLineIsJson) {
  // The name holds a quote, a tab, two control characters and a backslash, all of which JSON
  // requires to be escaped.
  const std::string name = std::string("odd \"name\"\t\x01\x1F\\ ") + "t.tbl";
  write(name, "fallback_fr = \"en\"\n[[glyph]]\nchar = \"a\"\nhex = \"01\"\n");
  ASSERT_EQ(snes_text_xlate_init_c((dir_ + name).c_str(), "fr\n"), 1);
  const std::string line = stats();
  // Passing the line in a file spares it the shell's quoting.
  write("stats.json", line);
  // The eight backslashes become four in the C++ string, two after the shell's double quotes and
  // one in Python. In the same way \\n reaches Python as \n, the newline at the end of the
  // language. The test needs python3 on the path.
  const std::string check = "python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); "
                            "sys.exit(0 if d['ok'] and d['glyphs']==1 and d['language_fallbacks']==1 and "
                            "d['language']=='fr\\n' and d['table'].endswith('\\x01\\x1f\\\\\\\\ t.tbl') else 1)\" '" +
                            dir_ + "stats.json'";
  EXPECT_EQ(system(check.c_str()), 0) << line;
}

}  // namespace
