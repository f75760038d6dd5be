// The start-from list: which save states and replays of the runner are
// listed, in which order and with which marks, and the hand-over variables.
#include "launcher/model/start_from.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/config_files.h"

namespace {

using Bytes = std::string;

// The conversion to char keeps the low byte of each shifted value, so 0x1234ABCD becomes CD AB 34
// 12 whatever the byte order of the machine.
Bytes le32(uint32_t v) { return Bytes{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
Bytes le16(uint32_t v) { return Bytes{char(v), char(v >> 8)}; }

// The code hash that states carry unless a test gives another one; the codegen tests put the same
// number into the build's header.
constexpr uint32_t kHash = 0x1234ABCD;
constexpr int64_t kSecond = 1000000000;
// File times are given in nanoseconds, about 1.7e18 here, which needs 64 bits. The list reports
// whole seconds.
constexpr int64_t kBaseTime = int64_t(1700000000) * kSecond;

// A state header is 36 bytes: the magic, 12 bytes, the hash at offset 16 and 16 more bytes. The
// zero runs are built by length because a literal would end at its first zero.
Bytes state_bytes(uint32_t hash) { return "BXSP" + Bytes(12, '\0') + le32(hash) + Bytes(16, '\0') + "body"; }

// A thumbnail file is a 12-byte header, the magic, width and height, followed by 4 bytes per
// pixel. A picture of 2 x 3 has 24 pixel bytes and 36 in all; a delta of -1 leaves it one byte
// short.
Bytes thumb_bytes(uint32_t w, uint32_t h, int64_t pixel_bytes_delta = 0) {
  return "PSTH" + le32(w) + le32(h) + Bytes(size_t(int64_t(w) * h * 4 + pixel_bytes_delta), '\x7F');
}

// The serial is written as eight hex digits, and disc 0 leaves the disc part out. Slots in file
// names count from 0.
std::string state_name(uint32_t serial, int disc, int slot) {
  char name[64];
  if (disc > 0)
    snprintf(name, sizeof(name), "state_%08X_disc%d_slot%02d.pst", serial, disc, slot);
  else
    snprintf(name, sizeof(name), "state_%08X_slot%02d.pst", serial, slot);
  return name;
}

// A replay container: the header, the chunks and zeroed input records.
struct Replay {
  // The length field normally follows from the payload. A declared value replaces only that field,
  // so the bytes in the file stay as they are.
  struct Chunk {
    uint32_t type;
    Bytes payload;
    int64_t declared = -1;  // the length field, when it lies
  };
  // The defaults describe a container that is accepted, so a test row names just the fields it
  // wants to differ.
  uint32_t version = 3, record_size = 12, records = 1, reserved = 0;
  std::vector<Chunk> chunks = {{0x306, "boot"}};
  size_t area_pad = 0;     // zero bytes after the last chunk, counted in chunk bytes
  int64_t size_delta = 0;  // bytes added to or cut from the right size
  // Header and chunks; the records are added by extending the file.
  Bytes head() const {
    Bytes area;
    for (const Chunk& c : chunks) {
      // The length field holds the size without padding. The area is then filled up to a multiple
      // of 4: a payload of 1 byte takes 8 + 1 bytes and is padded to 12.
      area += le32(c.type) + le32(uint32_t(c.declared >= 0 ? c.declared : int64_t(c.payload.size()))) + c.payload;
      area.resize((area.size() + 3) & ~size_t(3), '\0');
    }
    area.resize(area.size() + area_pad, '\0');
    // The magic is given with its length because its eighth byte is a zero, which would otherwise
    // be lost. With the five numbers after it the header is 28 bytes.
    return Bytes("PSXRTI3\0", 8) + le32(version) + le32(record_size) + le32(records) + le32(reserved) +
           le32(uint32_t(area.size())) + area;
  }
  // The default replay is 28 bytes of header, 12 for the boot chunk and 12 for one record, 52 in
  // all. The delta makes a file whose size disagrees with its own header.
  int64_t size() const { return int64_t(head().size()) + int64_t(records) * 12 + size_delta; }
};

constexpr const char kReplayName[] = "run_1-boot-20240101-120000Z.psxrpl";

// The scratch tree has two BIOS folders for states, one folder for replays, and a project root
// with both places where the build's hash may be found.
class StartFrom : public config_test::Files {
 protected:
  void SetUp() override {
    config_test::Files::SetUp();
    saves_ = dir_ + "saves";
    root_ = dir_ + "root";
    // Parents come before their children, since mkdir makes one level at a time.
    for (const std::string& d : {saves_, saves_ + "/scph1001", saves_ + "/openbios", saves_ + "/replays", root_,
                                 root_ + "/overlay_toolchain", root_ + "/overlay_toolchain/include"})
      ASSERT_EQ(mkdir(d.c_str(), 0755), 0) << d;
  }
  void TearDown() override {
    // The variables belong to the whole process, so a hand-over left behind would reach the next
    // test.
    unsetenv(kPsxLoadSlotVariable);
    unsetenv(kPsxReplayFileVariable);
    config_test::Files::TearDown();
  }
  std::string put(const std::string& path, const Bytes& bytes, int64_t mtime_ns = kBaseTime) {
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    // The time is set after the file is closed, because writing would move it to the present.
    stamp(path, mtime_ns);
    return path;
  }
  // The time is split into seconds and the rest in nanoseconds, and is set for both access and
  // modification.
  static void stamp(const std::string& path, int64_t mtime_ns) {
    const timespec times[2] = {{mtime_ns / kSecond, long(mtime_ns % kSecond)}, {mtime_ns / kSecond, long(mtime_ns % kSecond)}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  std::string put_state(const std::string& bios, const std::string& name, uint32_t hash = kHash,
                        int64_t mtime_ns = kBaseTime) {
    return put(saves_ + "/" + bios + "/" + name, state_bytes(hash), mtime_ns);
  }
  // Only the header and chunks are written. Truncating to the full size adds the records as zeros,
  // so a million of them cost no 12 MB write, and it also cuts the file for a negative delta.
  std::string put_replay(const Replay& replay, const std::string& name = kReplayName, int64_t mtime_ns = kBaseTime) {
    const std::string path = put(saves_ + "/replays/" + name, replay.head());
    // A fatal assertion cannot be used here, as it needs a function that returns nothing.
    EXPECT_EQ(truncate(path.c_str(), off_t(replay.size())), 0);
    // Changing the size also changed the modification time, so the one set by put has to be set
    // again.
    stamp(path, mtime_ns);
    return path;
  }
  // The header goes into the toolchain's include folder or, as the second place, straight into the
  // project root.
  void put_codegen_header(const std::string& text, bool in_toolchain = true) {
    put(root_ + (in_toolchain ? "/overlay_toolchain/include" : "") + "/overlay_codegen_hash.h", text);
  }
  // The list is cut to the count the scan returns, while summary_ keeps the numbers of the last
  // scan for the test to check.
  std::vector<LauncherStartEntry> scan(int32_t capacity = kLauncherStartEntryMax) {
    // At least one entry is allocated, so the scan still gets a usable pointer when the capacity
    // is 0.
    std::vector<LauncherStartEntry> entries(size_t(capacity > 0 ? capacity : 1));
    const int32_t n = psx_start_scan(saves_.c_str(), root_.c_str(), entries.data(), capacity, &summary_);
    entries.resize(size_t(n));
    return entries;
  }
  std::string saves_, root_;
  LauncherStartSummary summary_{};
};

// All three discs share one serial and thus count as one game. The states are one second apart, so
// the six oldest, disc 1 slots 0 to 5, are dropped.
TEST_F(StartFrom, ThirtyStatesOfOneGameGiveTheNewestTwentyFour) {
  int i = 0;
  for (int disc = 1; disc <= 3; ++disc)
    for (int slot = 0; slot < 10; ++slot, ++i) put_state("scph1001", state_name(0xC0FFEE, disc, slot), kHash, kBaseTime + i * kSecond);
  const std::vector<LauncherStartEntry> entries = scan();
  ASSERT_EQ(entries.size(), 24u);
  EXPECT_EQ(summary_.states_dropped, 6);
  EXPECT_EQ(summary_.foreign_states_skipped, 0);
  // Newest first: disc 3 slot 9 was written last.
  EXPECT_EQ(entries[0].kind, 1);
  EXPECT_EQ(entries[0].disc, 3);
  EXPECT_EQ(entries[0].slot, 9);
  // The label counts from 1 for the player, while the slot field keeps the number from the file
  // name.
  EXPECT_STREQ(entries[0].label, "Slot 10");
  // The last of the 30 files has i = 29, and the entry holds its time in seconds.
  EXPECT_EQ(entries[0].mtime, kBaseTime / kSecond + 29);
  EXPECT_EQ(entries[0].path, saves_ + "/scph1001/" + state_name(0xC0FFEE, 3, 9));
  for (size_t k = 1; k < entries.size(); ++k) EXPECT_GT(entries[k - 1].mtime, entries[k].mtime);
}

// A game is the BIOS folder together with the serial, and the disc is not part of it. The newest
// state, slot 4, picks the game. Two states with another serial and one in the other BIOS folder
// make the 3 that are skipped.
TEST_F(StartFrom, OnlyTheGameOfTheNewestStateIsListed) {
  put_state("scph1001", state_name(0xAAAA0001, 0, 1), kHash, kBaseTime + 1);
  put_state("scph1001", state_name(0xAAAA0001, 0, 2), kHash, kBaseTime + 2);
  put_state("openbios", state_name(0xBBBB0002, 0, 3), kHash, kBaseTime + 3);  // same game, other BIOS
  put_state("scph1001", state_name(0xBBBB0002, 0, 4), kHash, kBaseTime + 9);
  put_state("scph1001", state_name(0xBBBB0002, 1, 5), kHash, kBaseTime + 5);
  const std::vector<LauncherStartEntry> entries = scan();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].slot, 4);
  EXPECT_EQ(entries[1].slot, 5);
  EXPECT_EQ(entries[1].disc, 1);
  EXPECT_EQ(summary_.foreign_states_skipped, 3);
}

// All four times lie within the same second, so comparing seconds would be too coarse. Slot 4 is
// written before slot 3 with an equal time, so the order of the tied pair can come only from the
// path.
TEST_F(StartFrom, TimesCountInNanosecondsAndEqualTimesGoByPath) {
  put_state("scph1001", state_name(1, 0, 1), kHash, kBaseTime + 200);
  put_state("scph1001", state_name(1, 0, 2), kHash, kBaseTime + 100);
  put_state("scph1001", state_name(1, 0, 4), kHash, kBaseTime + 300);
  put_state("scph1001", state_name(1, 0, 3), kHash, kBaseTime + 300);
  const std::vector<LauncherStartEntry> entries = scan();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].slot, 3);
  EXPECT_EQ(entries[1].slot, 4);
  EXPECT_EQ(entries[2].slot, 1);
  EXPECT_EQ(entries[3].slot, 2);
}

// Slots run up to 11, with one or two digits, and the serial needs exactly eight hex digits in
// either case. A disc part must not say 0, and nothing may follow the ending. The header has to be
// there in full: 35 of its 36 bytes are not enough.
TEST_F(StartFrom, StatesNeedTheirWholeNameAndHeader) {
  struct Row {
    const char* why;
    std::string name;
    Bytes bytes;
    bool listed;
  } rows[] = {
      {"slot 11", "state_0000ABCD_slot11.pst", state_bytes(kHash), true},
      {"a disc and one slot digit", "state_0000abcd_disc2_slot7.pst", state_bytes(kHash), true},
      {"empty", "state_0000ABCD_slot01.pst", "", false},
      {"a header one byte short", "state_0000ABCD_slot01.pst", state_bytes(kHash).substr(0, 35), false},
      {"another magic", "state_0000ABCD_slot01.pst", "BXSQ" + state_bytes(kHash).substr(4), false},
      {"disc 0 in the name", "state_0000ABCD_disc0_slot01.pst", state_bytes(kHash), false},
      {"slot 12", "state_0000ABCD_slot12.pst", state_bytes(kHash), false},
      {"a negative slot", "state_0000ABCD_slot-1.pst", state_bytes(kHash), false},
      {"three slot digits", "state_0000ABCD_slot011.pst", state_bytes(kHash), false},
      {"seven serial digits", "state_000ABCD_slot01.pst", state_bytes(kHash), false},
      {"something after the name", "state_0000ABCD_slot01.pst.bak", state_bytes(kHash), false},
  };
  for (const Row& row : rows) {
    const std::string path = put(saves_ + "/scph1001/" + row.name, row.bytes);
    EXPECT_EQ(scan().size(), row.listed ? 1u : 0u) << row.why;
    // Each row's file is removed again, so the count in the next row speaks for that row alone.
    unlink(path.c_str());
  }
  // A folder can carry a perfect state name and still must not be listed.
  ASSERT_EQ(mkdir((saves_ + "/scph1001/state_0000ABCD_slot01.pst").c_str(), 0755), 0);
  EXPECT_TRUE(scan().empty());
}

// A thumbnail counts only with the right magic, sides that are not zero, a width of at most 512
// and all its pixels. A bad one costs the entry its picture but not its place in the list.
TEST_F(StartFrom, AStateKeepsItsThumbnailOnlyWhenItIsWhole) {
  struct Row {
    const char* why;
    Bytes bytes;
    int width;  // 0: none kept
  } rows[] = {
      {"2 x 3", thumb_bytes(2, 3), 2},
      {"512 wide", thumb_bytes(512, 1), 512},
      {"513 wide", thumb_bytes(513, 1), 0},
      {"a byte short", thumb_bytes(2, 3, -1), 0},
      {"no height", thumb_bytes(2, 0), 0},
      {"another magic", "PSTX" + thumb_bytes(2, 3).substr(4), 0},
  };
  const std::string state = put_state("scph1001", state_name(7, 0, 0));
  // The thumbnail lies beside its state under the same name with another ending.
  const std::string thumb = saves_ + "/scph1001/" + "state_00000007_slot00.thumb";
  for (const Row& row : rows) {
    put(thumb, row.bytes);
    const std::vector<LauncherStartEntry> entries = scan();
    ASSERT_EQ(entries.size(), 1u) << row.why;
    EXPECT_EQ(entries[0].thumb_width, row.width) << row.why;
    EXPECT_EQ(entries[0].thumb_path, row.width ? thumb : std::string()) << row.why;
    // The pixels begin after the 12-byte header, and without a thumbnail the offset is 0 as well.
    EXPECT_EQ(entries[0].thumb_offset, row.width ? 12 : 0) << row.why;
  }
}

// A file is listed only if its header, its chunks and its exact size agree. It needs one boot
// chunk, 0x306 or 0x301, and 1 to 1,000,000 records. Some unknown chunks are skipped, but 0x304
// and 0x80000106 rule the file out.
TEST_F(StartFrom, ReplaysNeedAWholeContainer) {
  const Bytes tab_title = "My\trun";
  // The label is the title from chunk 0x80000305 if it is usable. With a control character or 97
  // bytes it falls back to the text for the boot chunk. The length 0xFFFFFFFF matters because
  // rounding it up to a multiple of 4 in 32 bits would wrap to 0 and look harmless.
  struct Row {
    const char* why;
    Replay replay;
    bool listed;
    const char* label;
  } rows[] = {
      {"from power-on", Replay{}, true, "Replay from power-on"},
      {"from a state", Replay{.chunks = {{0x301, ""}}}, true, "Replay"},
      {"a title", Replay{.chunks = {{0x306, ""}, {0x80000305, "Boss rush \xC3\xA9"}}}, true, "Boss rush \xC3\xA9"},
      {"a title with a tab", Replay{.chunks = {{0x301, ""}, {0x80000305, tab_title}}}, true, "Replay"},
      {"a title with 0x7F", Replay{.chunks = {{0x306, ""}, {0x80000305, "a\x7F"}}}, true, "Replay from power-on"},
      {"a title of 97 bytes", Replay{.chunks = {{0x306, ""}, {0x80000305, Bytes(97, 'a')}}}, true, "Replay from power-on"},
      {"skipped chunks", Replay{.chunks = {{0x302, "x"}, {0x306, ""}, {0x80000110, ""}, {0x80000400, "y"}}}, true, "Replay from power-on"},
      {"1,000,000 records", Replay{.records = 1000000}, true, "Replay from power-on"},
      {"two boot chunks", Replay{.chunks = {{0x306, ""}, {0x301, ""}}}, false, ""},
      {"no boot chunk", Replay{.chunks = {{0x302, ""}}}, false, ""},
      {"a 0x304 chunk", Replay{.chunks = {{0x306, ""}, {0x304, ""}}}, false, ""},
      {"an unknown chunk in the launcher's range", Replay{.chunks = {{0x306, ""}, {0x80000106, ""}}}, false, ""},
      {"0 records", Replay{.records = 0}, false, ""},
      {"1,000,001 records", Replay{.records = 1000001}, false, ""},
      {"version 2", Replay{.version = 2}, false, ""},
      {"record size 8", Replay{.record_size = 8}, false, ""},
      {"reserved set", Replay{.reserved = 1}, false, ""},
      {"chunk bytes not a multiple of 4", Replay{.area_pad = 2}, false, ""},
      {"room for no chunk header", Replay{.area_pad = 4}, false, ""},
      {"a chunk past the area", Replay{.chunks = {{0x306, "", 40}}}, false, ""},
      {"a chunk length near 4 GiB", Replay{.chunks = {{0x306, "", 0xFFFFFFFF}}}, false, ""},
      {"a byte too long", Replay{.size_delta = 1}, false, ""},
      {"a byte too short", Replay{.size_delta = -1}, false, ""},
  };
  for (const Row& row : rows) {
    const std::string path = put_replay(row.replay);
    const std::vector<LauncherStartEntry> entries = scan();
    ASSERT_EQ(entries.size(), row.listed ? 1u : 0u) << row.why;
    if (row.listed) {
      EXPECT_EQ(entries[0].kind, 2) << row.why;
      // A replay has no save slot, and -1 keeps it apart from slot 0.
      EXPECT_EQ(entries[0].slot, -1) << row.why;
      EXPECT_STREQ(entries[0].label, row.label) << row.why;
      // The frame count is the number of input records in the header.
      EXPECT_EQ(entries[0].frames, int32_t(row.replay.records)) << row.why;
      EXPECT_EQ(entries[0].path, path) << row.why;
    }
    unlink(path.c_str());
  }
}

// The part before -boot- must not be empty or contain a dash. Date and time need 8 and 6 digits
// and the Z. A number may follow, with one or two digits and no leading zero, so -7 and -12 pass
// while -0, -07 and -123 do not.
TEST_F(StartFrom, ReplayNamesFollowTheRunnersPattern) {
  struct Row {
    const char* name;
    bool listed;
  } rows[] = {
      {"run_1-boot-20240101-120000Z.psxrpl", true},  {"A-boot-20240101-120000Z-7.psxrpl", true},
      {"a-boot-20240101-120000Z-12.psxrpl", true},   {"-boot-20240101-120000Z.psxrpl", false},
      {"run-1-boot-20240101-120000Z.psxrpl", false}, {"a-boot-20240101-120000Z-0.psxrpl", false},
      {"a-boot-20240101-120000Z-07.psxrpl", false},  {"a-boot-20240101-120000Z-123.psxrpl", false},
      {"a-boot-2024011-120000Z.psxrpl", false},      {"a-boot-20240101-120000.psxrpl", false},
      {"a-boot-20240101-120000Z.psxrpl.bak", false},
  };
  for (const Row& row : rows) {
    const std::string path = put_replay(Replay{}, row.name);
    EXPECT_EQ(scan().size(), row.listed ? 1u : 0u) << row.name;
    unlink(path.c_str());
  }
}

TEST_F(StartFrom, AReplayThumbnailIsKeptWhenItsLengthIsExact) {
  const Bytes pixels(2 * 3 * 4, '\x11');
  // The metadata chunk in front has a payload of 1 byte, so the offset comes out right only if
  // padding is counted. The thumbnail chunk holds two 16-bit sides and then 4 bytes per pixel.
  Replay good{.chunks = {{0x306, ""}, {0x80000308, "x"}, {0x80000304, le16(2) + le16(3) + pixels}}};
  const std::string path = put_replay(good);
  std::vector<LauncherStartEntry> entries = scan();
  ASSERT_EQ(entries.size(), 1u);
  // The picture is inside the replay, so the thumbnail path is the replay file itself.
  EXPECT_EQ(entries[0].thumb_path, path);
  EXPECT_EQ(entries[0].thumb_width, 2);
  EXPECT_EQ(entries[0].thumb_height, 3);
  // Header, the boot chunk, the metadata chunk rounded up, then the thumbnail's own 8 + 4 bytes.
  EXPECT_EQ(entries[0].thumb_offset, 28 + 8 + (8 + 4) + 12);
  FILE* f = fopen(path.c_str(), "rb");
  // Reading from the reported offset proves that it leads to the first pixel, independently of the
  // sum above.
  fseek(f, entries[0].thumb_offset, SEEK_SET);
  char first[4];
  ASSERT_EQ(fread(first, 1, 4, f), 4u);
  fclose(f);
  EXPECT_EQ(Bytes(first, 4), pixels.substr(0, 4));

  // Four bytes more than 2 x 3 pixels need make the picture unusable, yet the replay stays in the
  // list. The file has the same name as before and replaces it.
  Replay wrong{.chunks = {{0x306, ""}, {0x80000304, le16(2) + le16(3) + pixels + "xxxx"}}};
  put_replay(wrong);
  entries = scan();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_STREQ(entries[0].thumb_path, "");
  EXPECT_EQ(entries[0].thumb_width, 0);
}

// A mark is 1 when the entry's hash equals the build's, 2 when it differs, and 0 when either of
// the two is unknown. States carry the hash in their header, replays in a codegen= line of chunk
// 0x80000308, in hex without 0x.
TEST_F(StartFrom, CodegenMarksNeedTheBuildsHash) {
  put_state("scph1001", state_name(1, 0, 1), kHash, kBaseTime + 2);
  put_state("scph1001", state_name(1, 0, 2), kHash + 1, kBaseTime + 1);
  put_replay(Replay{.chunks = {{0x306, ""}, {0x80000308, "title=x\ncodegen=1234abcd\n"}}}, "a-boot-20240101-120000Z.psxrpl", kBaseTime + 3);
  put_replay(Replay{.chunks = {{0x306, ""}, {0x80000308, "codegen=99\n"}}}, "b-boot-20240101-120000Z.psxrpl", kBaseTime + 2);
  put_replay(Replay{}, "c-boot-20240101-120000Z.psxrpl", kBaseTime + 1);

  std::vector<LauncherStartEntry> entries = scan();
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(summary_.codegen_hash_known, 0);
  // No header exists yet, so even the entry with the right hash gets no mark.
  for (const LauncherStartEntry& e : entries) EXPECT_EQ(e.codegen_match, 0) << e.path;

  // The number may end in a u, as a C constant does.
  put_codegen_header("#pragma once\n#define PSX_OVERLAY_CODEGEN_HASH 0x1234ABCDu\n");
  entries = scan();
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(summary_.codegen_hash_known, 1);
  // The last replay has no metadata and stays at 0 even though the build's hash is now known.
  const int32_t expected[] = {1, 2, 1, 2, 0};  // two states, then three replays, newest first
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(entries[i].codegen_match, expected[i]) << entries[i].path;
}

// The name must end where the match ends, so HASH_V2 is passed over and the search goes on. A
// value without digits or above 32 bits counts as not found. In the last row 2040 blanks push the
// definition beyond the part of the file that is read.
TEST_F(StartFrom, TheCodegenHashIsTheFirstUsableDefinition) {
  struct Row {
    const char* why;
    Bytes text;
    bool in_toolchain;
    int found;
    uint32_t hash;
  } rows[] = {
      {"hex with 0x", "#define PSX_OVERLAY_CODEGEN_HASH 0x1234abcd\n", true, 1, 0x1234ABCD},
      {"after a tab, no 0x", "#define PSX_OVERLAY_CODEGEN_HASH\tBEEF\n", true, 1, 0xBEEF},
      {"in the root", "#define PSX_OVERLAY_CODEGEN_HASH 0x42\n", false, 1, 0x42},
      {"a longer name first", "#define PSX_OVERLAY_CODEGEN_HASH_V2 5\n#define PSX_OVERLAY_CODEGEN_HASH 7\n", true, 1, 7},
      {"no number", "#define PSX_OVERLAY_CODEGEN_HASH zz\n", true, 0, 0},
      {"more than 32 bits", "#define PSX_OVERLAY_CODEGEN_HASH 0x123456789\n", true, 0, 0},
      {"past the bytes read", Bytes(2040, ' ') + "PSX_OVERLAY_CODEGEN_HASH 0x1\n", true, 0, 0},
  };
  for (const Row& row : rows) {
    // Rows write to either place, so both files are removed first; one left over could answer for
    // the next row.
    unlink((root_ + "/overlay_toolchain/include/overlay_codegen_hash.h").c_str());
    unlink((root_ + "/overlay_codegen_hash.h").c_str());
    put_codegen_header(row.text, row.in_toolchain);
    uint32_t hash = 0;
    EXPECT_EQ(psx_start_codegen_hash(root_.c_str(), &hash), row.found) << row.why;
    if (row.found) {
      EXPECT_EQ(hash, row.hash) << row.why;
    }
  }
  // With a header in both places the toolchain's 0x10 wins over the root's 0x20.
  put_codegen_header("#define PSX_OVERLAY_CODEGEN_HASH 0x10\n", true);
  put_codegen_header("#define PSX_OVERLAY_CODEGEN_HASH 0x20\n", false);
  uint32_t hash = 0;
  ASSERT_EQ(psx_start_codegen_hash(root_.c_str(), &hash), 1);
  EXPECT_EQ(hash, 0x10u);
}

// The state has the same time as the oldest replay and is still listed first, so the kind counts
// before the time. Of the 25 replays r0 is dropped, and the state does not use up any of their 24
// places.
TEST_F(StartFrom, StatesComeFirstAndEachKindKeepsTwentyFour) {
  for (int i = 0; i < 25; ++i)
    put_replay(Replay{}, "r" + std::to_string(i) + "-boot-20240101-120000Z.psxrpl", kBaseTime + i * kSecond);
  put_state("openbios", state_name(5, 0, 0), kHash, kBaseTime);
  std::vector<LauncherStartEntry> entries = scan();
  ASSERT_EQ(entries.size(), 25u);
  EXPECT_EQ(summary_.replays_dropped, 1);
  EXPECT_EQ(entries[0].kind, 1);
  EXPECT_EQ(entries[1].kind, 2);
  EXPECT_EQ(entries[1].path, saves_ + "/replays/r24-boot-20240101-120000Z.psxrpl");

  EXPECT_EQ(scan(3).size(), 3u);
  // Only the limit of 24 is counted as dropping. Entries cut off by the caller's capacity of 3 are
  // not added.
  EXPECT_EQ(summary_.replays_dropped, 1);
  LauncherStartEntry one;
  // No room, an empty save folder or a null list each give 0 entries, and the summary may be null.
  EXPECT_EQ(psx_start_scan(saves_.c_str(), root_.c_str(), &one, 0, nullptr), 0);
  EXPECT_EQ(psx_start_scan("", root_.c_str(), &one, 1, nullptr), 0);
  EXPECT_EQ(psx_start_scan(saves_.c_str(), root_.c_str(), nullptr, 1, nullptr), 0);
}

// A model whose console offers the list, as the PSX host's would.
class StartFromModel : public StartFrom {
 protected:
  void SetUp() override {
    StartFrom::SetUp();
    launcher_model_init(model_.get(), nullptr, nullptr, nullptr);
    // The profile is copied before the flag is set, so the shared constant stays as it is for
    // other tests. The model keeps a pointer to the copy, which lives as long as the fixture.
    profile_ = kSystemProfilePsx;
    profile_.start_from_offered = 1;
    model_->profile = &profile_;
  }
  void TearDown() override {
    launcher_model_release(model_.get());
    StartFrom::TearDown();
  }
  std::unique_ptr<LauncherModel> model_ = std::make_unique<LauncherModel>();
  LauncherSystemProfile profile_{};
};

TEST_F(StartFromModel, LoadingFillsTheModelOnlyWhereTheListIsOffered) {
  put_state("scph1001", state_name(5, 0, 2));
  put_state("scph1001", state_name(6, 0, 2), kHash, kBaseTime - 1);
  psx_start_from_load(model_.get(), root_.c_str(), saves_.c_str());
  EXPECT_EQ(launcher_model_start_count(model_.get()), 1);
  // The state of the other serial is one nanosecond older, which is enough to make it the foreign
  // one.
  EXPECT_EQ(model_->start_summary.foreign_states_skipped, 1);

  // Without a save folder the project root's "saves" is scanned.
  ASSERT_EQ(rename(saves_.c_str(), (root_ + "/saves").c_str()), 0);
  // The list is emptied first, so the count below can come only from the new scan.
  launcher_model_set_start_entries(model_.get(), nullptr, 0, nullptr);
  psx_start_from_load(model_.get(), root_.c_str(), nullptr);
  EXPECT_EQ(launcher_model_start_count(model_.get()), 1);

  // With this profile the same call must leave the emptied list alone, although root/saves still
  // holds the states.
  model_->profile = &kSystemProfileSnes;
  launcher_model_set_start_entries(model_.get(), nullptr, 0, nullptr);
  psx_start_from_load(model_.get(), root_.c_str(), nullptr);
  EXPECT_EQ(model_->start_count, 0);
}

// The choice is handed over in one of two variables, and each call to apply must also take back
// what an earlier call set.
TEST_F(StartFromModel, TheChoiceReachesTheEnvironmentAndLeavesItAgain) {
  put_state("scph1001", state_name(5, 0, 3), kHash, kBaseTime + 1);
  const std::string replay = put_replay(Replay{});
  psx_start_from_load(model_.get(), root_.c_str(), saves_.c_str());
  ASSERT_EQ(launcher_model_start_count(model_.get()), 2);

  ASSERT_EQ(launcher_model_select_start(model_.get(), 0), 0);
  psx_start_from_apply(model_.get(), 0);
  ASSERT_NE(getenv(kPsxLoadSlotVariable), nullptr);
  // The variable carries the slot number from the file name, which counts from 0, and not the
  // label's "Slot 4".
  EXPECT_STREQ(getenv(kPsxLoadSlotVariable), "3");
  EXPECT_EQ(getenv(kPsxReplayFileVariable), nullptr);

  // An index of -1 means that nothing is chosen, so apply has to remove the slot it set before.
  launcher_model_select_start(model_.get(), -1);
  psx_start_from_apply(model_.get(), 0);
  EXPECT_EQ(getenv(kPsxLoadSlotVariable), nullptr);

  ASSERT_EQ(launcher_model_select_start(model_.get(), 1), 1);
  psx_start_from_apply(model_.get(), 0);
  ASSERT_NE(getenv(kPsxReplayFileVariable), nullptr);
  EXPECT_EQ(std::string(getenv(kPsxReplayFileVariable)), replay);
  // The replay is still selected, but a 1 as the second argument keeps it from being handed over.
  psx_start_from_apply(model_.get(), 1);  // skipped: what this process set goes
  EXPECT_EQ(getenv(kPsxReplayFileVariable), nullptr);

  // A variable someone else set is not this process's to remove.
  setenv(kPsxLoadSlotVariable, "7", 1);
  psx_start_from_apply(model_.get(), 1);
  EXPECT_STREQ(getenv(kPsxLoadSlotVariable), "7");
}

}  // namespace
