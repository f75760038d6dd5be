/*
 * These tests drive the plain C functions over the replay and trace writers, where a handle is a
 * raw pointer, a refused call answers false and the error is a C string or null. Two replay
 * handles are covered: SnesReplayWriter reports refused sizes with one general message, while
 * OstrelReplay mostly says which argument was wrong. A test creates a handle, begins a recording,
 * queues data and destroys the handle, which returns the error that stuck. Files that a handle
 * wrote are read back after it is destroyed or closed, since the disk work runs behind the calls.
 */
#include "diagnostics/replay_flat.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "diagnostics/scratch_dir.h"

using ostrel::diagnostics::ReplayWriter;

namespace {
// The tests compare these messages as text, so rewording either one in the writer breaks them.
constexpr const char* kGuard = "invalid or oversized replay write";
constexpr const char* kFellBehind = "replay disk writer fell behind; bounded queue full";
}  // namespace

// These are values of 32-bit FNV-1a. For the single byte 0x61 the start value 0x811C9DC5 becomes
// 0x811C9DA4 after the XOR, and multiplying by 0x01000193 modulo 2^32 gives 0xE40C292C. Null with
// length 0 must return the start value without reading anything.
TEST(SnesReplayHashTest, KnownValues) {
  const uint8_t a = 0x61;
  EXPECT_EQ(SnesReplayHash(&a, 1), 0xE40C292Cu);
  EXPECT_EQ(SnesReplayHash(nullptr, 0), 0x811C9DC5u);
  EXPECT_EQ(SnesReplayHash("foobar", 6), 0xBF9CF968u);
}

TEST(SnesReplayWriterTest, RecordsThroughTheGameSide) {
  ScratchDir dir;
  WriteAll(dir / "config.ini", "[General]\n");
  SnesReplayWriter* w = SnesReplayWriterCreate();
  ASSERT_NE(w, nullptr);
  const std::string path = dir / "g.replay";
  // The config argument is the path of a file to copy, while the last argument is the text itself.
  // The empty manifest path stands for no manifest, which is why no ".mods.toml" appears at the
  // end.
  ASSERT_TRUE(SnesReplayWriterBegin(w, path.c_str(), "G 1\n", (dir / "config.ini").c_str(), "", "(none)\n"));
  const uint8_t snap[3] = {1, 2, 3};
  ASSERT_TRUE(SnesReplayWriterSnapshot(w, snap, 3));
  ASSERT_TRUE(SnesReplayWriterLine(w, "I 0 00000000\n"));
  const uint8_t a = 0x61;
  // The second of the four parts is null with length 0. That is allowed and hashes to the FNV
  // start value, so the expected line shows 811c9dc5 in second place.
  ASSERT_TRUE(SnesReplayWriterFrame(w, 1, &a, 1, nullptr, 0, &a, 1, snap, 3));
  ASSERT_TRUE(SnesReplayWriterEnd(w));
  // Removing a file that does not exist counts as success, so the destroy below still returns
  // null.
  ASSERT_TRUE(SnesReplayWriterRemove(w, (dir / "none").c_str()));
  EXPECT_EQ(SnesReplayWriterDestroy(w), nullptr);
  // The fields are the offset in the snapshot file, the size and the hash. The first snapshot
  // therefore starts at 0 with 3 bytes.
  const std::string s3 = "S 0 3 " + [&] {
    char h[9];
    // Nine characters hold eight hex digits and the terminating zero.
    snprintf(h, sizeof h, "%08x", SnesReplayHash(snap, 3));
    return std::string(h);
  }();
  char frame[64];
  snprintf(frame, sizeof frame, "H 1 e40c292c 811c9dc5 e40c292c %08x\n", SnesReplayHash(snap, 3));
  EXPECT_EQ(ReadAll(path), "G 1\n" + s3 + "\nI 0 00000000\n" + frame);
  EXPECT_EQ(ReadAll(path + ".config.ini"), "[General]\n");
  EXPECT_EQ(ReadAll(path + ".mods.txt"), "(none)\n");
  EXPECT_FALSE(Exists(path + ".mods.toml"));
}

TEST(SnesReplayWriterTest, SizeGuards) {
  ScratchDir dir;
  // The limits are tested from both sides: 1,279 characters of path pass and 1,280 fail, as do 511
  // and 512 of header. The longer strings below are used for refusals alone.
  const std::string p1279(1279, 'p'), p1280(1280, 'p');
  const std::string h511(511, 'h'), h512(512, 'h');
  const std::string c1200(1200, 'c'), m16384(16384, 'm'), r1400(1400, 'r');
  const std::vector<uint8_t> big(16u << 20);
  const uint8_t b = 0;
  struct Case {
    const char* name;
    bool (*call)(SnesReplayWriter*, const void*);
    bool passes;
  };
  const std::string x = dir / "x";
  // The struct holds references to the locals above, so it is valid only while this test body
  // runs.
  struct Texts {
    const std::string &p1279, &p1280, &h511, &h512, &c1200, &m16384, &r1400, &x;
    const std::vector<uint8_t>& big;
    const uint8_t* b;
  } t{p1279, p1280, h511, h512, c1200, m16384, r1400, x, big, &b};
  // A lambda converts to a plain function pointer only if it captures nothing. The static pointer
  // lets the cases reach the local strings without a capture.
  static const Texts* s;
  s = &t;
  const Case cases[] = {
      {"path 1,279", [](SnesReplayWriter* w, const void*) { return SnesReplayWriterBegin(w, s->p1279.c_str(), "", "", "", ""); }, true},
      {"path 1,280", [](SnesReplayWriter* w, const void*) { return SnesReplayWriterBegin(w, s->p1280.c_str(), "", "", "", ""); }, false},
      {"header 511", [](SnesReplayWriter* w, const void*) { return SnesReplayWriterBegin(w, s->x.c_str(), s->h511.c_str(), "", "", ""); }, true},
      {"header 512", [](SnesReplayWriter* w, const void*) { return SnesReplayWriterBegin(w, s->x.c_str(), s->h512.c_str(), "", "", ""); }, false},
      {"config 1,200", [](SnesReplayWriter* w, const void*) { return SnesReplayWriterBegin(w, s->x.c_str(), "", s->c1200.c_str(), "", ""); }, false},
      {"manifest 1,200", [](SnesReplayWriter* w, const void*) { return SnesReplayWriterBegin(w, s->x.c_str(), "", "", s->c1200.c_str(), ""); }, false},
      {"mods text 16,384", [](SnesReplayWriter* w, const void*) { return SnesReplayWriterBegin(w, s->x.c_str(), "", "", "", s->m16384.c_str()); }, false},
      {"null mods text", [](SnesReplayWriter* w, const void*) { return SnesReplayWriterBegin(w, s->x.c_str(), "", "", "", nullptr); }, false},
      {"snapshot 16 MiB", [](SnesReplayWriter* w, const void*) { return SnesReplayWriterSnapshot(w, s->big.data(), s->big.size()); }, false},
      {"line 16 MiB", [](SnesReplayWriter* w, const void*) {
         // No length is passed for a line, so the text has to be built here with 16,777,216
         // characters before its terminating zero.
         std::string line(16u << 20, 'l');
         return SnesReplayWriterLine(w, line.c_str());
       }, false},
      {"frame part 16 MiB", [](SnesReplayWriter* w, const void*) { return SnesReplayWriterFrame(w, 0, s->b, 1, s->b, 1, s->b, 1, s->big.data(), s->big.size()); }, false},
      {"frame part without data", [](SnesReplayWriter* w, const void*) { return SnesReplayWriterFrame(w, 0, nullptr, 4, s->b, 1, s->b, 1, s->b, 1); }, false},
      {"remove 1,400", [](SnesReplayWriter* w, const void*) { return SnesReplayWriterRemove(w, s->r1400.c_str()); }, false},
      {"remove null", [](SnesReplayWriter* w, const void*) { return SnesReplayWriterRemove(w, nullptr); }, false},
  };
  for (const Case& c : cases) {
    // Each case needs a new writer, because a refusal sticks and would make later cases fail for
    // the wrong reason.
    SnesReplayWriter* w = SnesReplayWriterCreate();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(c.call(w, nullptr), c.passes) << c.name;
    if (!c.passes) {
      EXPECT_STREQ(SnesReplayWriterError(w), kGuard) << c.name;
      EXPECT_FALSE(SnesReplayWriterEnd(w)) << c.name << ": refused from then on";
      EXPECT_STREQ(SnesReplayWriterDestroy(w), kGuard) << c.name;
    } else {
      SnesReplayWriterDestroy(w);  // the writer may fail to open such a name
    }
  }
  // A null line is refused without an error; null handles answer null.
  SnesReplayWriter* w = SnesReplayWriterCreate();
  EXPECT_FALSE(SnesReplayWriterLine(w, nullptr));
  // OstrelReplay differs here: there a null line sticks as "invalid replay line".
  EXPECT_EQ(SnesReplayWriterError(w), nullptr);
  EXPECT_EQ(SnesReplayWriterDestroy(w), nullptr);
  EXPECT_EQ(SnesReplayWriterError(nullptr), nullptr);
  EXPECT_EQ(SnesReplayWriterDestroy(nullptr), nullptr);
  EXPECT_FALSE(SnesReplayWriterEnd(nullptr));
}

TEST(OstrelReplayTest, FlatMessagesStick) {
  ScratchDir dir;
  const std::string path = dir / "f.replay";
  // The pair serves both as a copy and as an inline text. Its second entry is null, so the check
  // must look past the first.
  const char* const pair[1][2] = {{"a", nullptr}};
  struct Case {
    const char* name;
    bool (*call)(OstrelReplay*, const char*);
    const char* message;
  };
  static const char* const (*s_pair)[2] = pair;
  const Case cases[] = {
      {"null header", [](OstrelReplay* r, const char* p) { return ostrel_replay_begin(r, p, nullptr, "", "", ""); }, "invalid replay begin"},
      {"null mods text", [](OstrelReplay* r, const char* p) { return ostrel_replay_begin_files(r, p, "", "", "", nullptr); }, "invalid replay begin"},
      {"65 copies", [](OstrelReplay* r, const char* p) {
         static const char* copies[65][2];
         // All 65 pairs are filled with non-null strings, so the count is the only thing wrong.
         // The next test shows that 64 are accepted.
         for (auto& c : copies) c[0] = "", c[1] = "x";
         return ostrel_replay_begin_with_sidecars(r, p, "", copies, 65, nullptr, 0);
       }, "invalid replay begin"},
      {"copies without an array", [](OstrelReplay* r, const char* p) { return ostrel_replay_begin_with_sidecars(r, p, "", nullptr, 1, nullptr, 0); }, "invalid replay begin"},
      {"copy pair with null", [](OstrelReplay* r, const char* p) { return ostrel_replay_begin_with_sidecars(r, p, "", s_pair, 1, nullptr, 0); }, "invalid replay sidecar"},
      {"text pair with null", [](OstrelReplay* r, const char* p) { return ostrel_replay_begin_with_sidecars(r, p, "", nullptr, 0, s_pair, 1); }, "invalid replay inline text"},
      {"13 frame parts", [](OstrelReplay* r, const char* p) {
         // The begin has to succeed, otherwise && would skip the frame call and the expected
         // message would never be set.
         ReplayWriter::Part parts[13] = {};
         return ostrel_replay_begin(r, p, "", "", "", "") && ostrel_replay_frame_parts(r, 0, parts, 13);
       }, "invalid replay frame parts"},
      {"null frame parts", [](OstrelReplay* r, const char* p) { return ostrel_replay_begin(r, p, "", "", "", "") && ostrel_replay_frame_parts(r, 0, nullptr, 1); }, "invalid replay frame parts"},
      {"null line", [](OstrelReplay* r, const char* p) { return ostrel_replay_begin(r, p, "", "", "", "") && ostrel_replay_line(r, nullptr); }, "invalid replay line"},
      {"null hashes", [](OstrelReplay* r, const char* p) { return ostrel_replay_begin(r, p, "", "", "", "") && ostrel_replay_hashes(r, 0, nullptr); }, "invalid replay hashes"},
      {"null path", [](OstrelReplay* r, const char*) { return ostrel_replay_remove(r, nullptr); }, "invalid replay path"},
      {"line before begin", [](OstrelReplay* r, const char*) { return ostrel_replay_line(r, "x"); }, "invalid or oversized replay write"},
  };
  for (const Case& c : cases) {
    // Capacity 0 is accepted although 136 is refused below, so 0 is not taken as a literal size.
    OstrelReplay* r = ostrel_replay_create_profile(2, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(c.call(r, path.c_str())) << c.name;
    EXPECT_STREQ(ostrel_replay_error(r), c.message) << c.name;
    EXPECT_FALSE(ostrel_replay_end(r)) << c.name;
    // The text is compared after the handle is gone, so the returned message must outlive it.
    EXPECT_STREQ(ostrel_replay_destroy(r), c.message) << c.name;
  }
  EXPECT_EQ(ostrel_replay_create_profile(3, 0), nullptr);
  EXPECT_EQ(ostrel_replay_create_profile(2, 136), nullptr);
  EXPECT_EQ(ostrel_replay_error(nullptr), nullptr);
  EXPECT_EQ(ostrel_replay_destroy(nullptr), nullptr);
}

TEST(OstrelReplayTest, SixtyFourSidecarsAndTheHashLine) {
  ScratchDir dir;
  const std::string path = dir / "s.replay";
  std::vector<std::string> names;
  for (int i = 0; i < 64; ++i) names.push_back(dir / ("t" + std::to_string(i)));
  const char* copies[64][2];
  const char* texts[64][2];
  for (int i = 0; i < 64; ++i) {
    // An empty source names no file, so these 64 pairs put the count to the test and not the
    // copying.
    copies[i][0] = "";
    copies[i][1] = "unused";
    texts[i][0] = "body";
    // The pointers are taken after the vector is complete. Taken while it was still growing, they
    // could dangle once a reallocation moved the strings.
    texts[i][1] = names[i].c_str();
  }
  OstrelReplay* r = ostrel_replay_create();
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(ostrel_replay_begin_with_sidecars(r, path.c_str(), "VAVAZIRREPLAY 1\n",
                                                copies, 64, texts, 64));
  // The values check zero padding, lower case and order: 1 becomes 00000001 and 0xABCDEF12 becomes
  // abcdef12.
  const uint32_t hashes[4] = {1, 0xABCDEF12, 0, 0xFFFFFFFF};
  ASSERT_TRUE(ostrel_replay_hashes(r, 7, hashes));
  ASSERT_TRUE(ostrel_replay_end(r));
  EXPECT_EQ(ostrel_replay_destroy(r), nullptr);
  EXPECT_EQ(ReadAll(path), "VAVAZIRREPLAY 1\nH 7 00000001 abcdef12 00000000 ffffffff\n");
  for (const std::string& n : names) EXPECT_EQ(ReadAll(n), "body");

  // The text form of the configuration.
  OstrelReplay* q = ostrel_replay_create_profile(0, 0);
  const std::string qpath = dir / "q.replay";
  // Here the config argument is the text itself, unlike in SnesReplayWriterBegin. The manifest is
  // still a path, and it names the file "t0" that the first half of this test filled with "body".
  ASSERT_TRUE(ostrel_replay_begin(q, qpath.c_str(), "", "[Cfg]\n", (dir / "t0").c_str(), "mods\n"));
  // There is no end call before this, so destroying the handle must itself finish the queued work.
  EXPECT_EQ(ostrel_replay_destroy(q), nullptr);
  EXPECT_EQ(ReadAll(qpath + ".config.ini"), "[Cfg]\n");
  EXPECT_EQ(ReadAll(qpath + ".mods.toml"), "body");
  EXPECT_EQ(ReadAll(qpath + ".mods.txt"), "mods\n");
  EXPECT_TRUE(Exists(qpath + ".state"));
}

TEST(OstrelReplayTest, FellBehindStaysAfterTheWriterRecovers) {
  ScratchDir dir;
  // The variable is set just around the creation, so the delay has to be picked up there.
  setenv("OSTREL_DIAGNOSTICS_TEST_WRITER_DELAY_US", "20000", 1);
  OstrelReplay* r = ostrel_replay_create_profile(2, 4096);
  unsetenv("OSTREL_DIAGNOSTICS_TEST_WRITER_DELAY_US");
  ASSERT_NE(r, nullptr);
  const std::string path = dir / "b.replay";
  ASSERT_TRUE(ostrel_replay_begin(r, path.c_str(), "", "", "", ""));
  std::vector<uint8_t> part(1000);
  const ReplayWriter::Part p{part.data(), part.size(), 0};
  int queued = 0;
  while (ostrel_replay_frame_parts(r, queued, &p, 1)) ++queued;
  // A record takes a 136-byte header besides its data. Three frames need 3 * 1,136 = 3,408 bytes,
  // but four need 4,544 and exceed the 4,096-byte ring.
  EXPECT_LT(queued, 4);
  EXPECT_STREQ(ostrel_replay_error(r), kFellBehind);
  // One short line might fit by now, but this layer keeps refusing after its first error. The
  // ReplayWriter itself would clear the condition with the next accepted command.
  EXPECT_FALSE(ostrel_replay_line(r, "x"));
  // Shutting down lets the writer finish; its own status is 0 by then.
  EXPECT_STREQ(ostrel_replay_destroy(r), kFellBehind);
  std::string text = ReadAll(path);
  // The header is empty, so each line feed belongs to one accepted frame, and the refused frame
  // must have left nothing.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), queued);
}

TEST(SnesTraceWriterTest, OpensWithTheHostClock) {
  ScratchDir dir;
  // The folder "sub" does not exist yet, so opening the trace has to create it.
  const std::string stem = dir / "sub/t";
  EXPECT_EQ(SnesTraceWriterOpen(stem.c_str(), "h\n", 0, 3), nullptr);
  OstrelTraceWriter* t = SnesTraceWriterOpen(stem.c_str(), "frame,x\n", 1 << 16, 3);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(SnesTraceWriterWrite(t, "1,2\n", 4));
  // An empty row is refused with the same message as one that is too long, and that error stays
  // until the close.
  EXPECT_FALSE(SnesTraceWriterWrite(t, "", 0));
  EXPECT_STREQ(SnesTraceWriterError(t), "diagnostic row exceeds its bounded buffer");
  EXPECT_STREQ(SnesTraceWriterClose(t), "diagnostic row exceeds its bounded buffer");
  EXPECT_EQ(ReadAll(stem + "-001.csv"), "frame,x\n1,2\n");
}
