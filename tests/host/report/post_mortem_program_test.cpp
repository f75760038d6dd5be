// The game's executable and its post-mortem reports, crash drills, frame
// dumps and script dumps.
#include <cjson/cJSON.h>

#include <regex>

#include "base/hashes.h"
#include "host/desktop_fixture.h"

namespace {

using namespace desktop_test;

// Owns the parsed tree and frees it at the end of the scope, so items taken from it must not
// outlive it. Text that does not parse leaves root null, and a lookup then gives null as well.
// Pass it by reference: a copy would free the same tree again.
struct Json {
  explicit Json(const std::string& text) : root(cJSON_Parse(text.c_str())) {}
  ~Json() { cJSON_Delete(root); }
  cJSON* operator[](const char* name) const { return cJSON_GetObjectItemCaseSensitive(root, name); }
  cJSON* root;
};

// A missing or non-string item gives a placeholder, so a comparison fails with a readable text
// instead of reading through null.
std::string text_of(const cJSON* item) { return cJSON_IsString(item) ? item->valuestring : "(not a string)"; }

// The whole message must match. A report without breadcrumbs runs the loop zero times and gives
// false.
bool has_breadcrumb(const Json& report, const std::string& text) {
  cJSON* event = nullptr;
  cJSON_ArrayForEach(event, cJSON_GetObjectItem(report["breadcrumbs"], "events")) {
    if (text_of(cJSON_GetObjectItem(event, "msg")) == text) return true;
  }
  return false;
}

// The exit status as a shell reports it (128 + signal for a signal).
const std::vector<std::string> kStatusWrapper = {"sh", "-c", "\"$0\" \"$@\"; echo \"status=$?\" >&2"};

using PostMortemProgram = Desktop;

TEST_F(PostMortemProgram, EveryRunLeavesItsReport) {
  // No frame count is passed: the run ends after one frame, as the breadcrumb below confirms.
  Outcome r = run({GORVASH_DEMO_ROM});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string text = slurp(exe_dir_ + "last_run_report.json");
  Json report(text);
  ASSERT_NE(report.root, nullptr) << text;
  EXPECT_EQ(text_of(report["reason"]), "atexit");
  EXPECT_TRUE(has_breadcrumb(report, "exit: RUN_FRAMES reached after 1 frames")) << text;
  EXPECT_TRUE(std::regex_match(text_of(cJSON_GetObjectItem(report["sdl"], "compiled")), std::regex("2\\.\\d+\\.\\d+")));
  EXPECT_EQ(text_of(cJSON_GetObjectItem(report["sdl"], "video_driver")), "dummy") << "as the start-up saw it";
  // An ordinary end leaves the member out altogether, so the lookup gives null rather than an item
  // holding null.
  EXPECT_EQ(report["fatal"], nullptr);
  bool main_named = false;
  cJSON* thread = nullptr;
  cJSON_ArrayForEach(thread, report["threads"]) {
    // On Linux the main thread's id equals the process id, which picks it out among the listed
    // threads. It must carry the program's name and at least one stack frame.
    if (cJSON_GetObjectItem(thread, "tid")->valuedouble == double(r.pid))
      main_named = text_of(cJSON_GetObjectItem(thread, "name")) == "gorvash" &&
                   cJSON_GetArraySize(cJSON_GetObjectItem(thread, "frames")) > 0;
  }
  EXPECT_TRUE(main_named) << text;
  EXPECT_EQ(r.err.find("crash report preserved"), std::string::npos);
}

TEST_F(PostMortemProgram, AnUnwritableReportCostsOnlyTheReport) {
  // A folder in the report's place makes opening it for writing fail, whatever the user's
  // permissions are.
  ASSERT_EQ(mkdir((exe_dir_ + "last_run_report.json").c_str(), 0777), 0);
  Outcome r = run({GORVASH_DEMO_ROM});
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(has(r.err, "[post_mortem] cannot write last_run_report.json: Is a directory\n")) << r.err;
}

// Runs with the crash drill switched on through VARLUNE_CRASH_TEST, which fires after a number of
// loop iterations.
class Drill : public Desktop {
 protected:
  void SetUp() override {
    Desktop::SetUp();
    // Frames back to back, so that 120 loop iterations pass at once.
    std::ofstream(exe_dir_ + "config.ini") << "[General]\nDisableFrameDelay = 1\n";
  }
};

TEST_F(Drill, DieEndsTheRunWithItsCopy) {
  // The limit of 400 frames lies well beyond the drill's 120 iterations, so the drill ends the run
  // and not the limit.
  Outcome r = run({GORVASH_DEMO_ROM}, {{"VARLUNE_CRASH_TEST", "die"}, {"VARLUNE_RUN_FRAMES", "400"}});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(has(r.err, "VARLUNE_CRASH_TEST firing (mode=die)\n")) << r.err;
  EXPECT_TRUE(has(r.err, "Error: VARLUNE_CRASH_TEST=die drill\n")) << r.err;
  Json report(slurp(exe_dir_ + "last_run_report.json"));
  EXPECT_EQ(text_of(report["fatal"]), "VARLUNE_CRASH_TEST=die drill");
  // Exactly one dated copy must lie beside the program, and no .dmp file.
  int copies = 0;
  for (const std::string& name : list(exe_dir_)) {
    copies += std::regex_match(name, std::regex("crash_report_\\d{8}_\\d{6}\\.json"));
    EXPECT_FALSE(name.ends_with(".dmp")) << name;
  }
  EXPECT_EQ(copies, 1);
}

TEST_F(Drill, AWriteToAddressZeroEndsBySegmentationFault) {
  // The program runs under a shell, which turns death by signal 11 into the status 128 + 11 = 139
  // and prints it where the test can read it.
  Outcome r = run({GORVASH_DEMO_ROM}, {{"VARLUNE_CRASH_TEST", "1"}, {"VARLUNE_RUN_FRAMES", "400"}}, "", {},
                  kStatusWrapper);
  EXPECT_TRUE(has(r.err, "status=139\n")) << r.err;
  EXPECT_TRUE(has(r.err, "    access violation: write at 0x0000000000000000\n")) << r.err;
  Json report(slurp(exe_dir_ + "last_run_report.json"));
  EXPECT_EQ(text_of(report["reason"]), "seh");
  EXPECT_TRUE(has_breadcrumb(report, "VARLUNE_CRASH_TEST firing (mode=1)"));
  EXPECT_TRUE(has(r.err, "[post_mortem] crash report preserved: crash_report_")) << r.err;
}

// Reads four bytes, lowest first. Each goes through uint8_t because a signed char of 0x80 or more
// would otherwise spread its sign over the upper bits. Bytes 00 01 00 00 give 256.
uint32_t le32(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
         uint32_t(uint8_t(s[at + 3])) << 24;
}

TEST_F(PostMortemProgram, FrameDumpsCountFromZero) {
  Outcome r = run({"--framedump", "d", GORVASH_DEMO_ROM}, {{"VARLUNE_RUN_FRAMES", "2"}, {"VARLUNE_FRAMEDUMP_PIXELS", "1"}});
  ASSERT_EQ(r.code, 0) << r.err;
  // With no range given, the dump covers every 32-bit frame number; the run's own limit of 2
  // decides how many are written.
  EXPECT_TRUE(has(r.err, "framedump: writing to '" + cwd_ + "d' frames 0..4294967295\n")) << r.err;
  EXPECT_EQ(list(cwd_ + "d"), (std::vector<std::string>{"frame_000000.bmp", "frame_000000.json", "frame_000000_wram.bin",
                                                         "frame_000001.bmp", "frame_000001.json", "frame_000001_wram.bin"}));
  const std::string wram = slurp(cwd_ + "d/frame_000000_wram.bin");
  ASSERT_EQ(wram.size(), 131072u);
  char expected[128];
  // The checksum is computed again from the dumped memory, so the JSON is checked against the file
  // next to it and not against a fixed number.
  snprintf(expected, sizeof(expected), "{\n  \"frame\": 0,\n  \"wram_size\": 131072,\n  \"crc32_wram\": \"0x%08X\"\n}\n",
           crc32_compute(wram.data(), wram.size()));
  EXPECT_EQ(slurp(cwd_ + "d/frame_000000.json"), expected);
  const std::string bmp = slurp(cwd_ + "d/frame_000001.bmp");
  // A BMP begins with a 14-byte and a 40-byte header, then 4 bytes for each pixel follow.
  ASSERT_EQ(bmp.size(), 54u + 256 * 224 * 4);
  EXPECT_EQ(le32(bmp, 18), 256u);
  // A negative height in a BMP means that the rows are stored from the top down.
  EXPECT_EQ(int32_t(le32(bmp, 22)), -224);

  // \"true\" does not switch the pictures on, while \"1\" did above: only the memory and its JSON
  // appear.
  r = run({"--framedump", "e", GORVASH_DEMO_ROM}, {{"VARLUNE_FRAMEDUMP_PIXELS", "true"}});
  EXPECT_EQ(list(cwd_ + "e"), (std::vector<std::string>{"frame_000000.json", "frame_000000_wram.bin"}));
}

TEST_F(PostMortemProgram, AFrameDumpFolderThatCannotBeMadeCostsOnlyTheDumps) {
  // A regular file cannot be a parent folder, so making frames below it fails with \"Not a
  // directory\".
  std::ofstream(cwd_ + "a-file") << "x";
  Outcome r = run({"--framedump", "a-file/frames", GORVASH_DEMO_ROM});
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(has(r.err, "framedump: cannot create '" + cwd_ + "a-file/frames': Not a directory; no frame dumps\n"))
      << r.err;
  EXPECT_TRUE(exists(exe_dir_ + "last_run_report.json"));
}

TEST_F(PostMortemProgram, ScriptDumpWritesTheMachineState) {
  ASSERT_EQ(mkdir((cwd_ + "dumps").c_str(), 0777), 0);
  // The script's quit ends the run; the 50 frames are the limit should it not.
  std::ofstream(cwd_ + "s.txt") << "wait 2\ndump snap\nquit\n";
  Outcome r = run({"--script", "s.txt", GORVASH_DEMO_ROM},
                  {{"VARLUNE_RUN_FRAMES", "50"}, {"VARLUNE_DUMP_DIR", cwd_ + "dumps"}});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(std::regex_search(r.err, std::regex("script f=\\d+ dump snap ok\n"))) << r.err;
  std::vector<std::string> expected = {"snap.apu.tsv",  "snap.cgram.bin", "snap.dma.tsv",  "snap.fb.bgrx",
                                       "snap.fb.bmp",   "snap.info.json", "snap.oam.bin",  "snap.ppuw.tsv",
                                       "snap.regs.json", "snap.vram.bin", "snap.wram.bin"};
  EXPECT_EQ(list(cwd_ + "dumps"), expected);
  // 224 lines of 256 pixels at 4 bytes each, which is 1024 bytes a line.
  EXPECT_EQ(slurp(cwd_ + "dumps/snap.fb.bgrx").size(), 224u * 1024);
  // The sprite memory is a 512-byte table and a 32-byte one.
  EXPECT_EQ(slurp(cwd_ + "dumps/snap.oam.bin").size(), 544u);
  const std::string regs = slurp(cwd_ + "dumps/snap.regs.json");
  Json parsed(regs);
  ASSERT_NE(parsed.root, nullptr) << regs;
  EXPECT_EQ(cJSON_GetArraySize(parsed["dma"]), 8);
  // Matches the raw text, since a parsed tree cannot show line breaks, indentation or the missing
  // comma after channel 7.
  EXPECT_TRUE(std::regex_search(regs, std::regex("\\{\"ch\": 6, [^\n]*\\},\n    \\{\"ch\": 7, [^\n]*\\}\n  \\]\n\\}\n$")))
      << regs;
  Json info(slurp(cwd_ + "dumps/snap.info.json"));
  EXPECT_EQ(cJSON_GetObjectItem(info.root, "fb_height")->valueint, 224);
}

}  // namespace
