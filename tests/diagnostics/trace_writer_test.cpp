/*
 * Tests a trace writer that queues rows in a bounded ring while a thread of its own writes them to
 * numbered CSV segments. A typical test opens a writer on a stem in a fresh folder, queues rows,
 * closes it and reads the segments back; files are compared only after close, when the queued rows
 * are out. The first error sticks: later rows are refused and close returns it. Where timing
 * matters, a start callback holds the writer thread, so the test decides how full the ring gets or
 * what happens to the folder.
 */
#include "diagnostics/trace_writer.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "diagnostics/scratch_dir.h"

namespace {

constexpr const char* kFellBehind = "disk writer fell behind; bounded queue full";
constexpr const char* kOversized = "diagnostic row exceeds its bounded buffer";
constexpr const char* kCannotWrite = "cannot write diagnostic file";

// Holds the writer thread right after segment 1 opened until the test lets it go.
struct Gate {
  // A promise can be set only once, so one Gate serves a single writer start.
  std::promise<void> reached, open;
  // Must be declared after open: members are initialised in order of declaration, and this one
  // takes its future from that promise.
  std::shared_future<void> opened = open.get_future().share();
  static void wait(void* user) {
    Gate* g = static_cast<Gate*>(user);
    g->reached.set_value();
    g->opened.wait();
  }
};

OstrelTraceOptions Options(uint64_t segment_bytes, uint32_t kept) {
  OstrelTraceOptions o;
  ostrel_trace_options(&o, segment_bytes, kept);
  return o;
}

// Default options that live until the end of the full expression.
struct Opts {
  Opts(uint64_t segment_bytes, uint32_t kept) : o(Options(segment_bytes, kept)) {}
  operator const OstrelTraceOptions*() const { return &o; }
  OstrelTraceOptions o;
};

// Passes an explicit length, so the row needs no terminator and its line feed is the caller's
// business.
int Write(OstrelTraceWriter* t, const std::string& row) { return ostrel_trace_write(t, row.data(), row.size()); }

}  // namespace

TEST(TraceWriterTest, OpenRefusesBrokenOptions) {
  ScratchDir dir;
  const std::string stem = dir / "t";
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*edit)(OstrelTraceOptions*);
  };
  const Case cases[] = {
      {"ring not a power of two", [](OstrelTraceOptions* o) { o->ring_bytes = 4194305; }},
      {"ring 4", [](OstrelTraceOptions* o) { o->ring_bytes = 4; }},
      {"ring 2^31", [](OstrelTraceOptions* o) { o->ring_bytes = 1ull << 31; }},
      {"largest row ring - 4", [](OstrelTraceOptions* o) { o->largest_row = o->ring_bytes - 4; }},
      {"largest row 0", [](OstrelTraceOptions* o) { o->largest_row = 0; }},
      {"stream buffer 0", [](OstrelTraceOptions* o) { o->stream_buffer_bytes = 0; }},
      {"stream buffer above 1 MiB", [](OstrelTraceOptions* o) { o->stream_buffer_bytes = (1 << 20) + 1; }},
      {"segment bytes 0", [](OstrelTraceOptions* o) { o->segment_bytes = 0; }},
      {"segments kept 0", [](OstrelTraceOptions* o) { o->segments_kept = 0; }},
      {"record size", [](OstrelTraceOptions* o) { o->size = 87; }},
  };
  for (const Case& c : cases) {
    // Each case starts from valid options again, so the one edited field is the only reason for
    // the refusal.
    OstrelTraceOptions o = Options(1000, 2);
    c.edit(&o);
    EXPECT_EQ(ostrel_trace_open(stem.c_str(), "h\n", &o), nullptr) << c.name;
  }
  const OstrelTraceOptions o = Options(1000, 2);
  EXPECT_EQ(ostrel_trace_open(nullptr, "h\n", &o), nullptr);
  EXPECT_EQ(ostrel_trace_open(stem.c_str(), nullptr, &o), nullptr);
  EXPECT_EQ(ostrel_trace_open(stem.c_str(), "h\n", nullptr), nullptr);
  // The folder, the slash and the run of 's' add up to exactly 2048 characters, a stem length that
  // is refused.
  EXPECT_EQ(ostrel_trace_open((dir.path() + "/" + std::string(2048 - dir.path().size() - 1, 's')).c_str(), "h\n", &o),
            nullptr);
  // None of the refused opens may leave a file behind.
  EXPECT_EQ(ListDir(dir.path()).size(), 0u);
  // The calls also take a null writer and answer with null or 0.
  EXPECT_EQ(ostrel_trace_close(nullptr), nullptr);
  EXPECT_EQ(ostrel_trace_error(nullptr), nullptr);
  EXPECT_EQ(ostrel_trace_free_bytes(nullptr), 0u);
  EXPECT_EQ(ostrel_trace_write(nullptr, "x", 1), 0);
}

TEST(TraceWriterTest, LargestRowPassesOneMoreByteDoesNot) {
  ScratchDir dir;
  OstrelTraceOptions o = Options(1 << 20, 2);
  o.ring_bytes = 64;
  // A queued row costs 4 bytes beyond its text, so 59 + 4 = 63 bytes, all that a 64-byte ring can
  // hold.
  o.largest_row = 59;  // ring - 5
  OstrelTraceWriter* t = ostrel_trace_open((dir / "t").c_str(), "h\n", &o);
  ASSERT_NE(t, nullptr);
  const std::string row(59, 'r');
  // Waits for room: the writer empties the ring in its own time.
  while (!Write(t, row)) ASSERT_EQ(ostrel_trace_error(t), nullptr);
  EXPECT_EQ(Write(t, row + "x"), 0);
  EXPECT_STREQ(ostrel_trace_error(t), kOversized);
  // A row that would fit is refused as well once the error is set, yet the good row queued before
  // the error still reaches the file.
  EXPECT_EQ(Write(t, "later\n"), 0);
  EXPECT_STREQ(ostrel_trace_close(t), kOversized);
  EXPECT_EQ(ReadAll(dir / "t-001.csv"), "h\n" + row);

  for (const char* row : {static_cast<const char*>(nullptr), ""}) {
    OstrelTraceWriter* u = ostrel_trace_open((dir / "u").c_str(), "h\n", &o);
    // A null row is given length 5 and the empty string length 0, so either a missing pointer or a
    // missing length is enough for the refusal.
    EXPECT_EQ(ostrel_trace_write(u, row, row ? 0 : 5), 0);
    EXPECT_STREQ(ostrel_trace_close(u), kOversized);
  }
}

TEST(TraceWriterTest, SegmentsRollAndOnlyTheNewestStay) {
  ScratchDir dir;
  const std::string stem = dir / "sub/t";  // the writer makes the folder
  OstrelTraceWriter* t = ostrel_trace_open(stem.c_str(), "a,b\n", Opts(10, 2));
  ASSERT_NE(t, nullptr);
  // 10 bytes a segment: the header and one 6-byte row fill one.
  for (const char* row : {"1,aaa\n", "2,bbb\n", "3,ccc\n"}) ASSERT_EQ(Write(t, row), 1);
  EXPECT_EQ(ostrel_trace_close(t), nullptr);
  // The third row opens segment 3, and with two segments kept that removes segment 1.
  EXPECT_EQ(ListDir(dir / "sub"), (std::vector<std::string>{"t-002.csv", "t-003.csv"}));
  EXPECT_EQ(ReadAll(stem + "-002.csv"), "a,b\n2,bbb\n");
  EXPECT_EQ(ReadAll(stem + "-003.csv"), "a,b\n3,ccc\n");

  // Every row in a segment of its own: the thousandth has four digits.
  OstrelTraceWriter* u = ostrel_trace_open((dir / "u").c_str(), "h\n", Opts(1, 2));
  // The 2-byte header alone is past the 1-byte limit, so the first row already goes to segment 2
  // and row 999 lands in segment 1000. A refused write is retried as long as the writer reports no
  // error.
  for (int i = 0; i < 999; ++i)
    while (!Write(u, "r\n")) ASSERT_EQ(ostrel_trace_error(u), nullptr);
  EXPECT_EQ(ostrel_trace_close(u), nullptr);
  EXPECT_EQ(ReadAll(dir / "u-1000.csv"), "h\nr\n");
  EXPECT_EQ(ReadAll(dir / "u-999.csv"), "h\nr\n");
  EXPECT_FALSE(Exists(dir / "u-998.csv"));
}

TEST(TraceWriterTest, AnEmptyTraceLeavesTheHeader) {
  ScratchDir dir;
  OstrelTraceWriter* t = ostrel_trace_open((dir / "e").c_str(), "frame,wram_crc32\n", Opts(100, 3));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(ostrel_trace_close(t), nullptr);
  EXPECT_EQ(ReadAll(dir / "e-001.csv"), "frame,wram_crc32\n");
}

TEST(TraceWriterTest, OverflowKeepsTheRowsBeforeIt) {
  ScratchDir dir;
  Gate gate;
  OstrelTraceOptions o = Options(1 << 20, 2);
  o.ring_bytes = 64;
  o.largest_row = 16;
  o.user = &gate;
  o.start = Gate::wait;
  OstrelTraceWriter* t = ostrel_trace_open((dir / "o").c_str(), "h\n", &o);
  ASSERT_NE(t, nullptr);
  // The writer is held, so the ring (63 usable bytes) takes 6 rows of 4 + 6.
  int queued = 0;
  while (Write(t, "row" + std::to_string(queued) + ",\n")) ++queued;
  // Six rows take 60 of the 63 bytes, and the 3 left cannot hold another 10.
  EXPECT_EQ(queued, 6);
  EXPECT_STREQ(ostrel_trace_error(t), kFellBehind);
  // The gate opens before close because close waits for the writer to finish the queued rows. The
  // write that follows fails although room is being made again, since the error stays.
  gate.open.set_value();
  EXPECT_EQ(Write(t, "x\n"), 0);
  EXPECT_STREQ(ostrel_trace_close(t), kFellBehind);
  EXPECT_EQ(ReadAll(dir / "o-001.csv"), "h\nrow0,\nrow1,\nrow2,\nrow3,\nrow4,\nrow5,\n");
}

TEST(TraceWriterTest, FileFailuresEndTheTrace) {
  ScratchDir dir;
  // A full disk.
  ASSERT_EQ(symlink("/dev/full", (dir / "f-001.csv").c_str()), 0);
  // /dev/full can be opened but fails its writes for lack of space, so the open succeeds and the
  // failure shows at close.
  OstrelTraceWriter* t = ostrel_trace_open((dir / "f").c_str(), "h\n", Opts(100, 2));
  ASSERT_NE(t, nullptr);
  // The result is left unchecked: the writer thread may or may not have met the failure by now.
  Write(t, "1\n");
  EXPECT_STREQ(ostrel_trace_close(t), kCannotWrite);

  // The folder replaced by a file before the next segment.
  Gate gate;
  // The limit is checked before a row is added: the 2-byte header is below 4, so the first row
  // still joins it and brings the segment to 5 bytes. The second row then needs a new segment.
  OstrelTraceOptions o = Options(4, 3);
  o.user = &gate;
  o.start = Gate::wait;
  const std::string folder = dir / "gone";
  OstrelTraceWriter* u = ostrel_trace_open((folder + "/t").c_str(), "h\n", &o);
  ASSERT_NE(u, nullptr);
  ASSERT_EQ(Write(u, "12\n"), 1);  // fills segment 1
  ASSERT_EQ(Write(u, "34\n"), 1);  // needs segment 2
  // The writer holds segment 1 open; the folder moves away beneath it.
  gate.reached.get_future().wait();
  // Renaming the folder does not disturb the open file, so the first row still arrives in segment
  // 1 under its new path, while segment 2 can no longer be created at the old one.
  std::filesystem::rename(folder, dir / "moved");
  ASSERT_TRUE(WriteAll(folder, "a file now"));
  gate.open.set_value();
  EXPECT_STREQ(ostrel_trace_close(u), kCannotWrite);
  EXPECT_EQ(ReadAll(dir / "moved/t-001.csv"), "h\n12\n");
  EXPECT_EQ(ReadAll(folder), "a file now");

  // A stem that is not UTF-8.
  OstrelTraceWriter* v = ostrel_trace_open((dir / "bad\xff").c_str(), "h\n", Opts(100, 2));
  ASSERT_NE(v, nullptr);
  // The bad byte does not stop the open; the error comes back from close.
  EXPECT_STREQ(ostrel_trace_close(v), kCannotWrite);
}
