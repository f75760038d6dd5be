/*
 * These tests check the replay hash and the files that the queued recorder leaves on disk. Calls
 * place commands in a bounded ring and answer whether they were accepted; a writer carries them
 * out later in order, so tests drain, shut down or post a function before reading results. Status
 * 0 means no error, and 1 means the ring had no room, which a later accepted command clears.
 * Status 2 marks a refused call and 3 a failed write, and both keep refusing what follows. The
 * three formats differ in hash width, line layout, snapshot file suffix and whether older
 * recordings are rotated.
 */
#include "diagnostics/replay_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "diagnostics/scratch_dir.h"

using ostrel::diagnostics::replay_fnv1a;
using ostrel::diagnostics::replay_hash;
using ostrel::diagnostics::ReplayHash;
using ostrel::diagnostics::ReplayWriter;
using Format = ReplayWriter::Format;

namespace {

// These are three of the 64-bit primes known from xxHash. The start value and the tail steps below
// differ from XXH64, so its published test values do not apply.
constexpr uint64_t kP1 = 0x9E3779B185EBCA87ull, kP2 = 0xC2B2AE3D27D4EB4Full, kP3 = 0x165667B19E3779F9ull;
constexpr const char* kFellBehind = "replay disk writer fell behind; bounded queue full";
constexpr const char* kInvalid = "invalid or oversized replay write";
constexpr const char* kWriteFailed = "replay file write failed";

// The count r must lie between 1 and 63, because a shift by 64 is undefined.
uint64_t rotl(uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }

// The hash as described, a byte at a time, to hold the word-at-a-time one to.
uint64_t ReferenceHash(const std::vector<uint8_t>& bytes) {
  uint64_t acc = kP1;
  size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t w = 0;
    // Starting from the highest index puts bytes[i] in the lowest place. The bytes 01 00 00 00 00
    // 00 00 00 thus give w = 1 on a host of either byte order.
    for (int k = 7; k >= 0; --k) w = w << 8 | bytes[i + k];
    acc = rotl(acc + w * kP2, 31) * kP1;
  }
  // Multiplication binds tighter than XOR, so this is (size * kP1) ^ acc. The length enters before
  // the tail bytes do.
  uint64_t h = uint64_t(bytes.size()) * kP1 ^ acc;
  // The loop goes on where the word loop stopped and takes the remaining 0 to 7 bytes one at a
  // time.
  for (; i < bytes.size(); ++i) h = rotl(h ^ (bytes[i] * kP3), 11) * kP1;
  h ^= h >> 33;
  h *= kP2;
  h ^= h >> 29;
  h *= kP3;
  h ^= h >> 32;
  return h;
}

// The standard fixes the output of mt19937 for a given seed, so a seed gives the same bytes on
// each run and platform.
std::vector<uint8_t> Bytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  std::mt19937 rng(seed);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

std::string Hex64(uint64_t v) {
  char s[24];
  // The cast is needed because uint64_t may be unsigned long, which does not match %llx.
  snprintf(s, sizeof s, "%016llx", (unsigned long long)v);
  return s;
}
std::string Hex32(uint32_t v) {
  char s[12];
  snprintf(s, sizeof s, "%08x", v);
  return s;
}

// replay_fnv1a takes the running hash first, so a fresh hash must be given the FNV start value.
uint32_t Fnv(const std::vector<uint8_t>& v) { return replay_fnv1a(0x811C9DC5u, v.data(), v.size()); }

// The variable stays set for the lifetime of the object. The destructor unsets it and does not
// restore an earlier value, and the name is kept as a pointer, so it must outlive the object.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
  ~EnvVar() { unsetenv(name_); }

 private:
  const char* name_;
};

}  // namespace

TEST(ReplayHashTest, EmptyIsAFreshFinishAndMatchesTheDescription) {
  ReplayHash fresh;
  EXPECT_EQ(replay_hash(nullptr, 0), fresh.finish());
  uint64_t h = kP1;  // length 0 times P1 is 0; 0 XOR P1
  h ^= h >> 33;
  h *= kP2;
  h ^= h >> 29;
  h *= kP3;
  h ^= h >> 32;
  EXPECT_EQ(fresh.finish(), h);
  // The lengths sit around the 8-byte word: 7 has a tail alone, 8 is one whole word, 9 is a word
  // and a tail, and 1,000 is 125 words without a tail.
  for (size_t n : {1u, 7u, 8u, 9u, 15u, 16u, 63u, 1000u}) {
    const auto v = Bytes(n, uint32_t(n));
    EXPECT_EQ(replay_hash(v.data(), v.size()), ReferenceHash(v)) << n;
  }
}

TEST(ReplayHashTest, RandomSplitsEqualTheOneShotValue) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    // The length runs from 0 to 299, so empty input can occur too.
    const auto v = Bytes(rng() % 300, uint32_t(round));
    ReplayHash h;
    size_t at = 0;
    while (at < v.size()) {
      // Pieces are 0 to 19 bytes long. They leave partial words between updates, and an empty
      // update must change nothing.
      const size_t n = std::min<size_t>(rng() % 20, v.size() - at);
      h.update(v.data() + at, n);
      at += n;
    }
    const uint64_t before = h.finish();
    EXPECT_EQ(before, replay_hash(v.data(), v.size()));
    EXPECT_EQ(h.finish(), before);  // finish leaves the state alone
  }
}

TEST(ReplayWriterTest, CapacityBounds) {
  EXPECT_EQ(ReplayWriter::create_with_capacity(Format::kGame, 136), nullptr);
  EXPECT_EQ(ReplayWriter::create_with_capacity(Format::kGame, 33554433), nullptr);
  // The largest capacity is 33,554,432 bytes, or 32 MiB, and one byte more is refused above.
  EXPECT_NE(ReplayWriter::create_with_capacity(Format::kGame, 33554432), nullptr);
  EXPECT_EQ(ReplayWriter::create_with_capacity(Format(3), 0), nullptr);

  // 137 bytes hold a header and nothing more: every payload is oversized.
  auto w = ReplayWriter::create_with_capacity(Format::kGame, 137);
  ASSERT_NE(w, nullptr);
  // An empty ring offers one byte less than its capacity. With 137 bytes that leaves exactly the
  // 136 of a header.
  EXPECT_EQ(w->free_bytes(), 136u);
  EXPECT_FALSE(w->begin("x", "", {}, {}));
  // Waiting could never make room for this command, so it gets the final status 2 and not the
  // passing status 1.
  EXPECT_EQ(w->status(), 2);
  EXPECT_STREQ(w->error(), kInvalid);
  auto w2 = ReplayWriter::create_with_capacity(Format::kGame, 137);
  EXPECT_FALSE(w2->remove("x"));
  EXPECT_EQ(w2->status(), 2);
}

TEST(ReplayWriterTest, FullRingRefusesUntilTheWriterCatchesUp) {
  ScratchDir dir;
  // This must come before the creation so that the new writer runs slowly enough for the ring to
  // fill.
  EnvVar slow("OSTREL_DIAGNOSTICS_TEST_WRITER_DELAY_US", "20000");
  auto w = ReplayWriter::create_with_capacity(Format::kGame, 4096);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(w->begin(dir / "r.replay", "HDR\n", {}, {}));
  const auto part = Bytes(1000, 1);
  // The fields are the data, its size and a flag that marks the part as unchanged since the last
  // frame.
  const ReplayWriter::Part parts[1] = {{part.data(), part.size(), 0}};
  uint64_t frame = 0;
  while (w->frame(frame, parts, 1)) ++frame;
  // Each frame takes 136 bytes of header and 1,000 of data, so a fourth would need 4,544 bytes in
  // a ring of 4,096.
  ASSERT_LT(frame, 4u);
  EXPECT_EQ(w->status(), 1);
  EXPECT_STREQ(w->error(), kFellBehind);
  w->drain();
  // The refused frame is sent again under the same number, so the recording has no gap. Its
  // acceptance is what clears the status and the error.
  EXPECT_TRUE(w->frame(frame, parts, 1));
  EXPECT_EQ(w->status(), 0);
  EXPECT_EQ(w->error(), nullptr);
  EXPECT_TRUE(w->end());
  EXPECT_EQ(w->shutdown(), nullptr);
  std::string text = ReadAll(dir / "r.replay");
  // The accepted frames are numbered 0 to frame, which makes frame + 1 lines, and the header adds
  // one. If the fourth was refused first, frame is 3 and the file has 5 lines.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), long(frame) + 2);  // header and every frame
}

TEST(ReplayWriterTest, ProducerMisuseIsRefusedAndSticks) {
  ScratchDir dir;
  const uint8_t byte = 0;
  const ReplayWriter::Part thirteen[13] = {};
  // The second part has a size but no data and is not flagged unchanged. The valid part before it
  // shows that the check goes past the first.
  const ReplayWriter::Part null_data[2] = {{&byte, 1, 0}, {nullptr, 5, 0}};
  // The ring can take at most 4,096 - 1 - 136 = 3,959 bytes of payload. Neither part exceeds that,
  // but together they make 3,960, so the sum has to be checked and not just each size.
  const ReplayWriter::Part too_big[2] = {{&byte, 1, 0}, {&byte, 4096 - 137, 0}};
  struct Case {
    const char* name;
    bool (*act)(ReplayWriter&, const std::string&);
    int status;
  };
  // Static pointers let the lambdas below reach the arrays without a capture, which their
  // conversion to function pointers forbids.
  static const ReplayWriter::Part* s_thirteen = thirteen;
  static const ReplayWriter::Part* s_null = null_data;
  static const ReplayWriter::Part* s_big = too_big;
  const Case cases[] = {
      {"snapshot before begin", [](ReplayWriter& w, const std::string&) { return w.snapshot("a", 1, 'K'); }, 2},
      {"line before begin", [](ReplayWriter& w, const std::string&) { return w.line("x\n"); }, 2},
      {"end before begin", [](ReplayWriter& w, const std::string&) { return w.end(); }, 2},
      {"null parts", [](ReplayWriter& w, const std::string& p) { return w.begin(p, "", {}, {}) && w.frame(1, nullptr, 2); }, 2},
      {"13 parts", [](ReplayWriter& w, const std::string& p) { return w.begin(p, "", {}, {}) && w.frame(1, s_thirteen, 13); }, 2},
      {"part without data", [](ReplayWriter& w, const std::string& p) { return w.begin(p, "", {}, {}) && w.frame(1, s_null, 2); }, 2},
      {"parts past the ring", [](ReplayWriter& w, const std::string& p) { return w.begin(p, "", {}, {}) && w.frame(1, s_big, 2); }, 2},
      {"snapshot without data", [](ReplayWriter& w, const std::string& p) { return w.begin(p, "", {}, {}) && w.snapshot(nullptr, 3, 'K'); }, 2},
      // An empty function or a reserve that can never fit reads as "fell behind".
      {"reserve above the capacity", [](ReplayWriter& w, const std::string&) { return w.post([] {}, 4096); }, 1},
      {"empty posted function", [](ReplayWriter& w, const std::string&) { return w.post(nullptr, 0); }, 1},
  };
  for (const Case& c : cases) {
    // Each case gets its own writer, since status 2 would otherwise carry over into the next one.
    auto w = ReplayWriter::create_with_capacity(Format::kGame, 4096);
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(c.act(*w, dir / "r.replay")) << c.name;
    EXPECT_EQ(w->status(), c.status) << c.name;
    if (c.status == 2) {
      EXPECT_FALSE(w->begin(dir / "r2.replay", "", {}, {})) << c.name << ": status 2 is for good";
      EXPECT_STREQ(w->shutdown(), kInvalid) << c.name;
    } else {
      EXPECT_TRUE(w->remove(dir / "none")) << c.name << ": a later command clears status 1";
      EXPECT_EQ(w->status(), 0);
    }
  }
}

TEST(ReplayWriterTest, GameFormatFilesReadBackByteForByte) {
  ScratchDir dir;
  WriteAll(dir / "config.src", "[General]\nX=1\n");
  const auto snap = Bytes(5000, 2);
  const auto a = Bytes(100, 3), b = Bytes(33, 4);
  auto w = ReplayWriter::create(Format::kGame);
  ASSERT_NE(w, nullptr);
  const std::string path = dir / "r.replay";
  // The second source is missing. That skips the copy without failing the recording, and the
  // target is not created.
  ASSERT_TRUE(w->begin(path, "GAME 1\n", {{dir / "config.src", path + ".config.ini"}, {dir / "missing", path + ".mods.toml"}},
                       {{"(none)\n", path + ".mods.txt"}}));
  ASSERT_TRUE(w->snapshot(snap.data(), snap.size(), 'K'));
  ASSERT_TRUE(w->line("I 0 00000001\n"));
  // The first frame marks part 1 unchanged: it has no hash yet, so zeros.
  const ReplayWriter::Part first[2] = {{a.data(), a.size(), 0}, {nullptr, 0, 1}};
  ASSERT_TRUE(w->frame(1, first, 2));
  // Part 0 is unchanged here, so its hash from frame 1 is repeated in the line of frame 2.
  const ReplayWriter::Part second[2] = {{nullptr, 0, 1}, {b.data(), b.size(), 0}};
  ASSERT_TRUE(w->frame(2, second, 2));
  // Raw bytes go into the snapshot file without a line of their own but still move the offset. The
  // next snapshot therefore starts at 5,000 + 100 = 5,100.
  ASSERT_TRUE(w->snapshot_raw(a.data(), a.size()));
  ASSERT_TRUE(w->snapshot(b.data(), b.size(), 'K'));
  ASSERT_TRUE(w->end());
  EXPECT_EQ(w->shutdown(), nullptr);

  // This format writes 32-bit FNV hashes and leaves out the 'K' given with the snapshots.
  const std::string want = "GAME 1\nS 0 5000 " + Hex32(Fnv(snap)) + "\nI 0 00000001\nH 1 " + Hex32(Fnv(a)) +
                           " 00000000\nH 2 " + Hex32(Fnv(a)) + " " + Hex32(Fnv(b)) + "\nS 5100 33 " + Hex32(Fnv(b)) +
                           "\n";
  EXPECT_EQ(ReadAll(path), want);
  std::string sav(snap.begin(), snap.end());
  sav.append(a.begin(), a.end());
  sav.append(b.begin(), b.end());
  EXPECT_EQ(ReadAll(path + ".sav"), sav);
  EXPECT_EQ(ReadAll(path + ".config.ini"), "[General]\nX=1\n");
  EXPECT_EQ(ReadAll(path + ".mods.txt"), "(none)\n");
  EXPECT_FALSE(Exists(path + ".mods.toml"));
}

TEST(ReplayWriterTest, StateFormatHashesAcrossTheRingsEnd) {
  ScratchDir dir;
  // A small ring, so that parts and snapshots wrap around its end.
  auto w = ReplayWriter::create_with_capacity(Format::kState, 1000);
  ASSERT_NE(w, nullptr);
  const std::string path = dir / "s.replay";
  ASSERT_TRUE(w->begin(path, "", {}, {}));
  std::string want;
  uint64_t offset = 0;
  std::string sav;
  for (uint32_t i = 0; i < 40; ++i) {
    // The remainder is taken before the addition, so sizes run from 100 to 299. For example, i =
    // 16 gives 100 + 208 % 200 = 108.
    const auto v = Bytes(100 + i * 13 % 200, i);
    const ReplayWriter::Part part{v.data(), v.size(), 0};
    while (!w->frame(i, &part, 1)) {
      // Only a full ring may be retried. With a final status the loop would never end, so the test
      // stops here instead.
      ASSERT_EQ(w->status(), 1);
      w->drain();
    }
    // The expected hash is computed over the unbroken bytes, so it matches only if a part split at
    // the ring's end is joined correctly.
    want += "H " + std::to_string(i) + " " + Hex64(ReferenceHash(v)) + "\n";
    if (i % 7 == 0) {
      while (!w->snapshot(v.data(), v.size(), 'Q')) w->drain();
      // Unlike the game format, this one ends the line with the tag and uses the 64-bit hash. The
      // offset counts snapshot bytes alone, so the frames in between do not move it.
      want += "S " + std::to_string(offset) + " " + std::to_string(v.size()) + " " + Hex64(ReferenceHash(v)) + " Q\n";
      offset += v.size();
      sav.append(v.begin(), v.end());
    }
  }
  while (!w->end()) w->drain();
  EXPECT_EQ(w->shutdown(), nullptr);
  EXPECT_EQ(ReadAll(path), want);
  EXPECT_EQ(ReadAll(path + ".state"), sav);
}

TEST(ReplayWriterTest, ContainerRotationMovesGenerationsDown) {
  ScratchDir dir;
  const std::string p = dir / "c.replay";
  const char* magic = "VAVAZIRREPLAY 1\n";
  // Three earlier recordings; generation 1 lacks its sidecars but ".sav".
  for (const char* suffix : {"", ".sav", ".config.ini", ".mods.toml", ".mods.txt"}) {
    // Only the recording itself starts with the magic line. The sidecars get their generation and
    // suffix as contents, which shows later where each one went.
    WriteAll(p + suffix, std::string(*suffix ? "" : magic) + "g0" + suffix);
    WriteAll(p + ".previous-2" + suffix, std::string(*suffix ? "" : magic) + "g2" + suffix);
  }
  WriteAll(p + ".previous-1", std::string(magic) + "g1");
  WriteAll(p + ".previous-1.sav", "g1.sav");
  auto w = ReplayWriter::create(Format::kContainer);
  ASSERT_NE(w, nullptr);
  // The caller supplies the magic line as part of the header, and it is what lets a later begin
  // recognize the file as a recording.
  ASSERT_TRUE(w->begin(p, std::string(magic) + "new\n", {}, {}));
  const auto v = Bytes(64, 9);
  const ReplayWriter::Part part{v.data(), v.size(), 0};
  ASSERT_TRUE(w->frame(5, &part, 1));
  ASSERT_TRUE(w->end());
  EXPECT_EQ(w->shutdown(), nullptr);

  EXPECT_EQ(ReadAll(p), std::string(magic) + "new\nH 5 " + Hex64(ReferenceHash(v)) + "\n");
  EXPECT_EQ(ReadAll(p + ".previous-1"), std::string(magic) + "g0");
  EXPECT_EQ(ReadAll(p + ".previous-1.mods.txt"), "g0.mods.txt");
  EXPECT_EQ(ReadAll(p + ".previous-2"), std::string(magic) + "g1");
  EXPECT_EQ(ReadAll(p + ".previous-2.sav"), "g1.sav");
  // Generation 2's files are gone, also those generation 1 had nothing for.
  EXPECT_FALSE(Exists(p + ".previous-2.config.ini"));
  EXPECT_FALSE(Exists(p + ".previous-2.mods.txt"));
  // Nine files remain: two for the new recording, the full five of the former current one, and the
  // two that generation 1 had.
  EXPECT_EQ(ListDir(dir.path()).size(), 2u + 5u + 2u);
}

TEST(ReplayWriterTest, ContainerBeginStopsAtAForeignFileOrALongName) {
  ScratchDir dir;
  const char* magic = "VAVAZIRREPLAY 1\n";
  struct Case {
    const char* name;
    std::string first_line;  // of the file at the path
    std::string previous;    // of generation 1, empty: none
  };
  // Since "keep" is appended when the file is written, the "empty" case really holds "keep", and
  // the third holds "VAVAZIRREPLAY 1keep". The last case has a valid current file, so generation 1
  // must be checked before anything moves.
  const Case cases[] = {{"foreign", "notes\n", ""},
                        {"empty", "", ""},
                        {"magic without its line feed", "VAVAZIRREPLAY 1", ""},
                        {"foreign generation 1", magic, "other\n"}};
  for (const Case& c : cases) {
    const std::string p = dir / "f.replay";
    WriteAll(p, c.first_line + "keep");
    if (!c.previous.empty()) WriteAll(p + ".previous-1", c.previous);
    auto w = ReplayWriter::create(Format::kContainer);
    ASSERT_NE(w, nullptr);
    // The begin is merely queued and answers true. The file is examined by the writer, so the
    // refusal shows up at shutdown.
    EXPECT_TRUE(w->begin(p, magic, {}, {}));
    EXPECT_STREQ(w->shutdown(), kWriteFailed) << c.name;
    EXPECT_EQ(ReadAll(p), c.first_line + "keep") << c.name;
    EXPECT_FALSE(Exists(p + ".previous-2")) << c.name;
    EXPECT_FALSE(Exists(p + ".sav")) << c.name;
    // Without this, the foreign generation of one case would still be there for any case added
    // after it.
    std::filesystem::remove(p + ".previous-1");
  }

  // A path whose generation names need more than 1,499 characters fails
  // before anything moves.
  std::string deep = dir.path();
  while (deep.size() < 1460) {
    // The path grows by folders of at most 200 characters, because common file systems limit a
    // single name to 255 bytes. It ends at exactly 1,460.
    deep += "/" + std::string(std::min<size_t>(200, 1460 - deep.size() - 1), 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  }
  // The path comes to 1,477 characters. The longest suffix adds 22, which gives 1,499 and just
  // fits; one more character makes it 1,500.
  const std::string p = deep + "/" + std::string(1477 - deep.size() - 1, 'n');
  ASSERT_EQ(p.size() + strlen(".previous-2.config.ini"), 1499u);  // the longest name
  const std::string longer = p + "x";
  for (const std::string& path : {p, longer}) {
    WriteAll(path, std::string(magic) + "old");
    auto w = ReplayWriter::create(Format::kContainer);
    EXPECT_TRUE(w->begin(path, magic, {}, {}));
    if (path == p) {
      EXPECT_EQ(w->shutdown(), nullptr);
      EXPECT_EQ(ReadAll(path + ".previous-1"), std::string(magic) + "old");
    } else {
      EXPECT_STREQ(w->shutdown(), kWriteFailed);
      EXPECT_EQ(ReadAll(path), std::string(magic) + "old");
      EXPECT_FALSE(Exists(path + ".previous-1"));
    }
  }
}

TEST(ReplayWriterTest, CopySourcesThatAreNoRegularFileCopyNothing) {
  ScratchDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading can block when nobody writes to it, and /dev/zero never ends. A
  // copy that did not check the file type could hang the writer here or fill the disk.
  const std::string sources[] = {fifo, "/dev/zero", dir.path(), dir / "missing", ""};
  auto w = ReplayWriter::create(Format::kGame);
  ASSERT_NE(w, nullptr);
  std::vector<ReplayWriter::Sidecar> copies;
  for (size_t i = 0; i < std::size(sources); ++i) copies.emplace_back(sources[i], dir / ("copy" + std::to_string(i)));
  ASSERT_TRUE(w->begin(dir / "r.replay", "", copies, {}));
  ASSERT_TRUE(w->end());
  EXPECT_EQ(w->shutdown(), nullptr);
  for (size_t i = 0; i < std::size(sources); ++i) EXPECT_FALSE(Exists(dir / ("copy" + std::to_string(i)))) << sources[i];
}

TEST(ReplayWriterTest, WriteFailuresStopTheRecording) {
  ScratchDir dir;
  // A full disk: the text file is /dev/full.
  const std::string full = dir / "full.replay";
  // On Linux, writes to /dev/full fail as if no space were left, so the link simulates a full disk
  // without filling one.
  ASSERT_EQ(symlink("/dev/full", full.c_str()), 0);
  auto w = ReplayWriter::create(Format::kGame);
  ASSERT_TRUE(w->begin(full, "HEADER\n", {}, {}));
  ASSERT_TRUE(w->line("I 0 00000000\n"));
  ASSERT_TRUE(w->end());
  EXPECT_STREQ(w->shutdown(), kWriteFailed);
  EXPECT_FALSE(w->line("x"));

  // A folder that does not exist, a path that is not UTF-8, a text sidecar
  // into a missing folder.
  const std::string bad[][2] = {{dir / "no/such.replay", ""},
                                {dir / "bad\xff.replay", ""},
                                {dir / "ok.replay", dir / "no/such.txt"}};
  for (const auto& b : bad) {
    auto v = ReplayWriter::create(Format::kGame);
    std::vector<ReplayWriter::Sidecar> texts;
    if (!b[1].empty()) texts.emplace_back("text", b[1]);
    ASSERT_TRUE(v->begin(b[0], "", {}, texts));
    // The begin was accepted before the file was opened. Status 3 can be relied on only once the
    // writer has worked through the queue.
    v->drain();
    EXPECT_EQ(v->status(), 3) << b[0];
    EXPECT_FALSE(v->line("late\n"));
    EXPECT_STREQ(v->shutdown(), kWriteFailed);
  }
}

TEST(ReplayWriterTest, RemoveAndPostedFunctionsRunInOrder) {
  ScratchDir dir;
  WriteAll(dir / "old", "x");
  auto w = ReplayWriter::create(Format::kGame);
  const std::string path = dir / "r.replay";
  ASSERT_TRUE(w->remove(dir / "old"));
  // Removing a missing file is no failure, otherwise the begin that follows could not go ahead.
  ASSERT_TRUE(w->remove(dir / "never-there"));
  ASSERT_TRUE(w->begin(path, "HEAD\n", {}, {}));
  ASSERT_TRUE(w->line("L\n"));
  std::string seen;
  bool old_gone = false;
  // Everything queued before the function has reached the system when it runs.
  ASSERT_TRUE(w->post([&] { seen = ReadAll(path); old_gone = !Exists(dir / "old"); }, 100));
  ASSERT_TRUE(w->end());
  EXPECT_EQ(w->shutdown(), nullptr);
  EXPECT_EQ(seen, "HEAD\nL\n");
  EXPECT_TRUE(old_gone);

  auto v = ReplayWriter::create(Format::kGame);
  int runs = 0;
  // The exception must not escape from the writer. It is turned into the same lasting error as a
  // failed write.
  ASSERT_TRUE(v->post([] { throw std::runtime_error("no"); }, 0));
  // The result is not checked, because the first function may or may not have failed by the time
  // of this call.
  v->post([&] { ++runs; }, 0);  // discarded unrun once the first one failed
  EXPECT_STREQ(v->shutdown(), kWriteFailed);
  EXPECT_EQ(runs, 0);
}
