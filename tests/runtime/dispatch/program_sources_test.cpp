/*
 * Checks which native bodies survive when a program runs over an image that may differ from the
 * one it was generated from, and what the module and metadata registries refuse. Many tests build
 * a Program, apply it over its own image or an edited copy, then compare the selected entries,
 * resume rows, fingerprint, stderr text and exit report with expected values. Registries, labels,
 * requirements and the selected tables are process-wide, so the fixtures clear them after each
 * test. Labels have to be described before the report that should quote them.
 */
#include "runtime/dispatch/program_sources.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "runtime/dispatch/program_fixture.h"

namespace {

using namespace program_fixture;

// Closing the stream flushes the report into the zeroed buffer, so it must happen before the text
// is read. The text has to fit in the 4096 bytes.
std::string report_text() {
  char buffer[4096] = {};
  FILE* f = fmemopen(buffer, sizeof buffer, "w");
  snes_program_sources_report(f);
  fclose(f);
  return buffer;
}

// The registries keep pointers to the test's records, which are gone after it.
struct ProgramSources : ::testing::Test {
  // This runs after the test body has returned, so a local Program is already destroyed. Both the
  // registries and the CPU's selected tables must let go of it, or the next test would look up
  // entries through dead pointers.
  void TearDown() override {
    snes_program_registries_reset_for_tests();
    cpu_select_program(nullptr, 0, nullptr, 0);
  }
};
// These empty fixtures only give the registry tests their own suite names; the cleanup is
// inherited.
struct ProgramModules : ProgramSources {};
struct ProgramSourcesRegistry : ProgramSources {};

TEST_F(ProgramSources, GeneratingImageKeepsEveryBodyNative) {
  Program p(true);
  testing::internal::CaptureStderr();
  p.apply();
  // One zero flag for each of the five bodies, the whole-image one included: nothing is excluded.
  const std::string fp = p.fingerprint(p.image.data(), p.image.size(), std::vector<uint8_t>(5, 0));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[program-sources] main excluded=0/5 fingerprint=" + fp + "\n");
  EXPECT_EQ(snes_program_sources_fingerprint(), fp);
  EXPECT_EQ(snes_program_sources_invalidated(), 0u);
  EXPECT_EQ(snes_program_sources_last_span_checks(), 5u);
  EXPECT_EQ(snes_program_sources_last_image_hashes(), 1u);
  // The generation stays at 0 because the full tables remain in force; the next test, which
  // excludes bodies, expects 1.
  EXPECT_EQ(snes_program_sources_generation(), 0u);
  // Walking the whole array works only because the whole-image body was requested; otherwise its
  // last element would be blank.
  for (const SnesProgramBody& body : p.bodies) EXPECT_TRUE(native_at(body.pc)) << body.label;
  EXPECT_EQ(cpu_aot_resume_count(), 2u);
  EXPECT_EQ(report_text(), "[program-sources] exit excluded=0 fingerprint=" + fp +
                               "\n[program-sources] native-depth selection-flipping commits=0 dropped-labels=0\n");
}

TEST_F(ProgramSources, ChangedSpanExcludesItsBodiesAndDependents) {
  Program p(false);
  std::vector<uint8_t> image = p.image;
  // The helper's span covers 0x200 to 0x27F. Entry_b falls with it through its dependency, while
  // entry_a and entry_c cover other bytes and stay native.
  image[0x0230] ^= 0xFF;  // inside the helper's span
  // The label covers 0x220 to 0x22F and so misses the changed byte at 0x230. It still appears in
  // the report below, because it overlaps the span that differs.
  snes_program_sources_describe_range(0x0220, 0x10, "menu text");
  snes_program_sources_describe_range(0x0000, 0, "ignored, zero length");
  testing::internal::CaptureStderr();
  p.apply(image.data(), image.size());
  testing::internal::GetCapturedStderr();

  EXPECT_EQ(snes_program_sources_invalidated(), 1u);  // entry_b only; the helper is no entry
  EXPECT_EQ(snes_program_sources_generation(), 1u);
  EXPECT_TRUE(native_at(0x008000));
  EXPECT_FALSE(native_at(0x008200));
  EXPECT_FALSE(native_at(0x008400));
  EXPECT_TRUE(native_at(0x008600));
  EXPECT_EQ(cpu_aot_resume_count(), 1u);  // the helper's resume row is left out
  CpuState cpu{};
  cpu.m_flag = cpu.x_flag = 1;
  EXPECT_NE(cpu_aot_resume_fn(&cpu, 0x008010), nullptr);
  EXPECT_EQ(cpu_aot_resume_fn(&cpu, 0x008210), nullptr);
  // Flags follow body order, so both the helper and its dependent entry_b are marked, although
  // only entry_b counts as invalidated.
  EXPECT_EQ(snes_program_sources_fingerprint(), p.fingerprint(image.data(), image.size(), {0, 1, 1, 0}));
  EXPECT_EQ(report_text(),
            "[program-sources] exit excluded=1 fingerprint=" + p.fingerprint(image.data(), image.size(), {0, 1, 1, 0}) +
                "\n[program-sources] native-depth selection-flipping commits=0 dropped-labels=0\n"
                "[program-sources] invalidated entry_b: span 0x200+0x80 differs: menu text via helper\n");

  // The capture writes the image in force and a one-line JSON record.
  const char* tmp = getenv("TEST_TMPDIR");
  std::string dir_template = std::string(tmp && tmp[0] ? tmp : "/tmp/") + "progsrcXXXXXX";
  // mkdtemp replaces the X characters in place, so this points into dir_template, which must stay
  // alive and unchanged while dir is used.
  char* dir = dir_template.data();
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string stem = std::string(dir) + "/cap";
  // 0x0605 lies in entry_c's footprint, 0x600 to 0x61F, so entry_c joins the invalidated list of
  // the capture.
  snes_program_sources_require_interpreter(0x0605, "hook");
  // No body covers this offset, yet it is still listed among the required offsets.
  snes_program_sources_require_interpreter(0x7000, "data");
  ASSERT_EQ(snes_program_sources_capture(stem.c_str()), 1);
  std::ifstream rom(stem + ".rom", std::ios::binary);
  EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(rom), {}), image);
  std::ifstream json_file(stem + ".json", std::ios::binary);
  const std::string json((std::istreambuf_iterator<char>(json_file)), {});
  ASSERT_FALSE(json.empty());
  // The first newline is also the last byte, so the record is exactly one line.
  EXPECT_EQ(json.find('\n'), json.size() - 1);
  cJSON* root = cJSON_Parse(json.c_str());
  ASSERT_NE(root, nullptr);
  char* printed = cJSON_PrintUnformatted(root);
  // Parsing and printing again gives the same bytes, so the record is valid JSON without extra
  // spacing.
  EXPECT_EQ(std::string(printed) + "\n", json);
  // Offsets are written in decimal: 0x0605 is 1541 and 0x7000 is 28672. M1X1 is the fixture's
  // variant 3.
  EXPECT_EQ(json, "{\"module\":\"main\",\"image_size\":32768,\"fingerprint\":\"" +
                      std::string(snes_program_sources_fingerprint()) +
                      "\",\"required_offsets\":[1541,28672],\"invalidated\":[\"008400:M1X1\",\"008600:M1X1\"]}\n");
  cJSON_free(printed);
  cJSON_Delete(root);
  // An empty stem, a folder that does not exist and a stem of 1100 characters each make the
  // capture return 0.
  EXPECT_EQ(snes_program_sources_capture(""), 0);
  EXPECT_EQ(snes_program_sources_capture((std::string(dir) + "/missing/cap").c_str()), 0);
  EXPECT_EQ(snes_program_sources_capture(std::string(1100, 'x').c_str()), 0);
  // rmdir removes only an empty folder, so both files have to go first.
  unlink((stem + ".rom").c_str());
  unlink((stem + ".json").c_str());
  rmdir(dir);
}

TEST_F(ProgramSources, BadBodyWithoutEntryStillLosesItsNativeCode) {
  Program p(false);
  // Cutting the dependency before the apply leaves the helper as the only body affected by its
  // changed span.
  p.bodies[kEntryB].dep_count = 0;
  std::vector<uint8_t> image = p.image;
  image[0x0201] ^= 1;
  testing::internal::CaptureStderr();
  p.apply(image.data(), image.size());
  testing::internal::GetCapturedStderr();
  // The count covers entries only. The helper is none, so it stays at 0 even though the helper's
  // native code, resume row and fingerprint flag all change.
  EXPECT_EQ(snes_program_sources_invalidated(), 0u);
  EXPECT_FALSE(native_at(0x008200));
  EXPECT_TRUE(native_at(0x008400));
  EXPECT_EQ(cpu_aot_resume_count(), 1u);
  EXPECT_EQ(snes_program_sources_fingerprint(), p.fingerprint(image.data(), image.size(), {0, 1, 0, 0}));
}

TEST_F(ProgramSources, ShorterImageFlipsABoundAndWholeImageBodiesFollowAnyChange) {
  Program p(true);
  // The image becomes 0x7FFF bytes long. Every span ends well before the missing byte, so only the
  // bound at 0x8000 and the whole-image rule can react.
  std::vector<uint8_t> image(p.image.begin(), p.image.end() - 1);
  testing::internal::CaptureStderr();
  p.apply(image.data(), image.size());
  testing::internal::GetCapturedStderr();
  // These are entry_c, through its bound, and the whole-image body, which follows any change.
  EXPECT_EQ(snes_program_sources_invalidated(), 2u);
  EXPECT_TRUE(native_at(0x008000));
  EXPECT_FALSE(native_at(0x008600));
  EXPECT_FALSE(native_at(0x008800));
  const std::string report = report_text();
  EXPECT_NE(report.find("invalidated entry_c: image bound 0x8000 changed (present -> absent)\n"), std::string::npos);
  EXPECT_NE(report.find("invalidated whole: whole-image dependency: uncertified body; image changed\n"),
            std::string::npos);
}

TEST_F(ProgramSources, RequirementsExcludeCoveringBodiesUpToTheirCapacity) {
  Program p(false);
  testing::internal::CaptureStderr();
  p.apply();
  testing::internal::GetCapturedStderr();
  // 0x0010 lies in entry_a's footprint, 0x000 to 0x0FF.
  snes_program_sources_require_interpreter(0x0010, "pad hook");
  // A new requirement redoes the selection without checking spans or hashing the image again, so
  // the counters for the latest selection read 0.
  EXPECT_EQ(snes_program_sources_last_span_checks(), 0u);
  EXPECT_EQ(snes_program_sources_last_image_hashes(), 0u);
  EXPECT_FALSE(native_at(0x008000));
  EXPECT_TRUE(native_at(0x008400));
  EXPECT_NE(report_text().find("invalidated entry_a: interpreter instruction callback: pad hook\n"), std::string::npos);
  const uint32_t generation = snes_program_sources_generation();
  // An offset already required causes no new selection, whatever its reason text.
  snes_program_sources_require_interpreter(0x0010, "again");
  EXPECT_EQ(snes_program_sources_generation(), generation);

  // Offsets outside every footprint change nothing until the 257th.
  for (uint32_t i = 1; i < 256; i++) snes_program_sources_require_interpreter(0x7000 + i, "x");
  // 256 distinct offsets are now held: 0x0010 and 0x7001 to 0x70FF. The repeated 0x0010 took no
  // second place.
  EXPECT_TRUE(native_at(0x008400));
  EXPECT_FALSE(snes_program_sources_forced());
  testing::internal::CaptureStderr();
  // The 257th distinct offset does not fit. Dropping it could leave native code where the
  // interpreter is required, so the whole program falls back instead.
  snes_program_sources_require_interpreter(0x7F00, "one too many");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[program-sources] interpreter requirement capacity exceeded; using counted interpreter fallback\n");
  EXPECT_TRUE(snes_program_sources_forced());
  EXPECT_FALSE(native_at(0x008400));
  EXPECT_EQ(snes_program_sources_fingerprint(), p.interpreter_fingerprint(p.image.data(), p.image.size()));
}

TEST_F(ProgramSources, ChangedResetVectorInterpretsEverythingWithoutForcing) {
  Program p(false);
  std::vector<uint8_t> image = p.image;
  // This is the high byte of the reset vector, so the word at 0x7FFC goes from 0x8000 to 0x9000.
  image[0x7FFD] = 0x90;
  testing::internal::CaptureStderr();
  p.apply(image.data(), image.size());
  // Three of four, because the numerator counts entries and the helper is not one; all native code
  // is out nevertheless.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[program-sources] program vector/root at 0x7ffc changed (8000 -> 9000); using counted interpreter "
            "fallback\n[program-sources] main excluded=3/4 fingerprint=" +
                p.interpreter_fingerprint(image.data(), image.size()) + "\n");
  // Forced is reserved for fallbacks such as exceeded capacity or a second image. A program root
  // that no longer matches interprets everything without setting it.
  EXPECT_FALSE(snes_program_sources_forced());
  EXPECT_FALSE(native_at(0x008000));
  EXPECT_NE(report_text().find("invalidated entry_c: program vector/root at 0x7ffc changed (8000 -> 9000)\n"),
            std::string::npos);
}

TEST_F(ProgramSources, MappingDetectionFollowsTheHeader) {
  // A HiROM-looking header in a 64 KiB image changes the mapping.
  Program p(false);
  std::vector<uint8_t> image = p.image;
  // The added half is all zeros, so the header fields written below are the only evidence for
  // HiROM there.
  image.resize(0x10000, 0);
  image[0xFFD5] = 0x21;
  // A reset vector of 0x8000, low byte first, followed by a checksum pair of 0x0000 and 0xFFFF
  // that adds up to 0xFFFF.
  image[0xFFFC] = 0x00;
  image[0xFFFD] = 0x80;
  image[0xFFDC] = 0x00;
  image[0xFFDD] = 0x00;
  image[0xFFDE] = 0xFF;
  image[0xFFDF] = 0xFF;
  image[0x7FD5] = 0x21;  // LoROM nibble lost: 4 against 8
  testing::internal::CaptureStderr();
  p.apply(image.data(), image.size());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("program mapping changed (0 -> 1)"), std::string::npos);
  // All three entries go, since a different mapping puts other bytes behind their addresses.
  EXPECT_EQ(snes_program_sources_invalidated(), 3u);
}

TEST_F(ProgramSources, SecondApplyWithAnotherImageForcesTheFallback) {
  Program p(false);
  testing::internal::CaptureStderr();
  p.apply();
  // The bytes are identical and only the address differs, which shows that the pointer is
  // compared, not the content.
  std::vector<uint8_t> copy = p.image;
  p.apply(copy.data(), copy.size());
  // A search is used because the captured text also holds the line printed by the first apply.
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "[program-sources] program/image pointer or size changed after selection; using counted interpreter "
                "fallback\n"),
            std::string::npos);
  EXPECT_TRUE(snes_program_sources_forced());
  EXPECT_EQ(snes_program_sources_invalidated(), 3u);
  EXPECT_FALSE(native_at(0x008000));
  // Later reasons do not replace the first, and the warning is printed once.
  testing::internal::CaptureStderr();
  snes_program_sources_interpreter_only(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_NE(report_text().find("invalidated entry_a: program/image pointer or size changed after selection\n"),
            std::string::npos);

  // Starting over reselects the module's full tables.
  snes_program_sources_begin();
  // Native code returns without another apply, and the fingerprint becomes an empty string rather
  // than null.
  EXPECT_TRUE(native_at(0x008000));
  EXPECT_FALSE(snes_program_sources_forced());
  EXPECT_STREQ(snes_program_sources_fingerprint(), "");
}

TEST_F(ProgramSources, WithoutMetadataTheProgramIsInterpreted) {
  const uint8_t image[4] = {1, 2, 3, 4};
  testing::internal::CaptureStderr();
  snes_program_sources_apply(nullptr, image, sizeof image);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[program-sources] no complete metadata for selected program; using counted interpreter fallback\n");
  // With no metadata there is no identity to copy, so the first 32 bytes stay zero; the image hash
  // and the marker hash fill the rest.
  std::vector<uint8_t> block(96, 0);
  sha256_compute(image, sizeof image, block.data() + 32);
  sha256_compute("interpreter-only", 16, block.data() + 64);
  EXPECT_EQ(snes_program_sources_fingerprint(), Program::hex(block));
  EXPECT_EQ(report_text(), "[program-sources] interpreter-only: no complete metadata for selected program\n");
  EXPECT_EQ(snes_program_sources_capture("/tmp/never"), 0);
  uint64_t found0, missed0, found1, missed1;
  // The totals may already hold counts from earlier tests, so only the difference is checked.
  cpu_dispatch_found_totals(&found0, &missed0);
  CpuState cpu{};
  // No table is selected, so this lookup adds exactly one miss.
  cpu_dispatch_pc(&cpu, 0x008000, 0x1FF);
  cpu_dispatch_found_totals(&found1, &missed1);
  EXPECT_EQ(missed1, missed0 + 1);
}

TEST_F(ProgramSources, OriginLabelsAreCappedAndDeduplicated) {
  // Static storage keeps the texts valid until the cleanup. The longest, l1024, needs 6 of the 8
  // bytes.
  static char texts[1030][8];
  // 1025 different labels are offered and one is reported as dropped, so 1024 fit.
  for (int i = 0; i < 1025; i++) {
    snprintf(texts[i], sizeof texts[i], "l%d", i);
    snes_program_sources_describe_range(0x7000 + i, 1, texts[i]);
  }
  // The table is full by now. Counting this repeat as a drop would make the total 2.
  snes_program_sources_describe_range(0x7000, 1, "l0");  // same text again
  // Offset plus length passes the 32-bit limit. The range is ignored and not counted as dropped
  // either.
  snes_program_sources_describe_range(0xFFFFFFFF, 1, "overflows");
  Program p(false);
  testing::internal::CaptureStderr();
  p.apply();
  testing::internal::GetCapturedStderr();
  EXPECT_NE(report_text().find("dropped-labels=1\n"), std::string::npos);
}

TEST_F(ProgramModules, RegistryRefusalsAndLookups) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(snes_program_module_register(nullptr), 0);
  SnesProgramModule unnamed{};
  unnamed.id = "";
  EXPECT_EQ(snes_program_module_register(&unnamed), 0);
  // Static, because the registry keeps the pointers until the cleanup, which runs after this
  // function's locals are gone.
  static SnesProgramModule modules[17];
  static char ids[17][8];
  for (int i = 0; i < 17; i++) {
    snprintf(ids[i], sizeof ids[i], "m%d", i);
    modules[i].id = ids[i];
  }
  for (int i = 0; i < 16; i++) EXPECT_EQ(snes_program_module_register(&modules[i]), 1);
  // A different object with the same id text is refused, so ids are compared as strings. The
  // registry is already full here, yet the duplicate message appears, so that check comes first.
  SnesProgramModule twin{};
  twin.id = "m3";
  EXPECT_EQ(snes_program_module_register(&twin), 0);
  EXPECT_EQ(snes_program_module_register(&modules[16]), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[program-module] refusing a module with no id\n"
            "[program-module] refusing a module with no id\n"
            "[program-module] duplicate module id 'm3' -- two generated trees claim the same identity; the second is "
            "ignored\n"
            "[program-module] registry full (16); module 'm16' dropped\n");
  EXPECT_EQ(snes_program_module_count(), 16u);
  EXPECT_EQ(snes_program_module_find("m3"), &modules[3]);
  // "m" begins every registered id, so this shows that a lookup needs the full id.
  EXPECT_EQ(snes_program_module_find("m"), nullptr);
  EXPECT_EQ(snes_program_module_find(nullptr), nullptr);
  EXPECT_EQ(snes_program_module_at(15), &modules[15]);
  EXPECT_EQ(snes_program_module_at(16), nullptr);

  static const CpuDispatchEntry table[] = {{0x008000, {nullptr, nullptr, nullptr, native<1>}, 0}};
  modules[2].dispatch = table;
  modules[2].dispatch_count = 1;
  // Selecting a module installs its dispatch table at once, and selecting null below removes it.
  snes_program_module_select(&modules[2]);
  EXPECT_EQ(snes_program_module_active(), &modules[2]);
  EXPECT_TRUE(native_at(0x008000));
  snes_program_module_select(nullptr);
  EXPECT_FALSE(native_at(0x008000));

  const uint8_t image[3] = {'a', 'b', 'c'};
  sha256_compute(image, 3, modules[1].rom_sha256);
  // rom_size is still 0 here, so no size is compared and the digest alone decides.
  EXPECT_EQ(snes_program_module_rom_matches(&modules[1], image, 3), 1);
  modules[1].rom_size = 3;
  EXPECT_EQ(snes_program_module_rom_matches(&modules[1], image, 3), 1);
  // Once rom_size is set to 3, the length has to agree as well.
  EXPECT_EQ(snes_program_module_rom_matches(&modules[1], image, 2), 0);
  EXPECT_EQ(snes_program_module_rom_matches(&modules[1], nullptr, 3), 0);
  EXPECT_EQ(snes_program_module_rom_matches(&modules[0], image, 3), 0);
}

TEST_F(ProgramSourcesRegistry, Refusals) {
  static SnesProgramModule modules[17];
  // Record 17 serves twice: first without a program, later as a second record for module 0.
  static SnesProgramSources records[18];
  testing::internal::CaptureStderr();
  EXPECT_EQ(snes_program_sources_register(nullptr), 0);
  EXPECT_EQ(snes_program_sources_register(&records[17]), 0);  // no program
  for (int i = 0; i < 16; i++) {
    records[i].program = &modules[i];
    EXPECT_EQ(snes_program_sources_register(&records[i]), 1);
  }
  records[16].program = &modules[16];
  EXPECT_EQ(snes_program_sources_register(&records[16]), 0);
  records[17].program = &modules[0];
  // The registry is full, yet the message names a duplicate, so that check precedes the capacity
  // check.
  EXPECT_EQ(snes_program_sources_register(&records[17]), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[program-sources] refusing metadata without a program\n"
            "[program-sources] refusing metadata without a program\n"
            "[program-sources] registry is full\n"
            "[program-sources] duplicate program metadata\n");
  // Records are found by the module's address; these modules have no ids.
  EXPECT_EQ(snes_program_sources_find(&modules[5]), &records[5]);
  EXPECT_EQ(snes_program_sources_find(&modules[16]), nullptr);
}

}  // namespace
