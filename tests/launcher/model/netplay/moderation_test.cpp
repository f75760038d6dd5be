// The moderation list: its file, what the load skips, the id and label rules,
// the blocked list, and that a crash or a failed store never loses the file.
#include "launcher/model/netplay/moderation.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/config_files.h"

namespace {

using namespace std::string_literals;

// Tests the list of ignored and blocked players through its C functions and by comparing
// moderation.ini byte for byte. The list is one table for the whole process: a load fills it and
// fixes the folder, and a change that is accepted is written out at once. Because of that shared
// table the fixture resets it before and after each test. This text is the exact start of every
// file the list writes, so the expected files are built as this header plus their sections. The
// last two tests make a store fail and kill a process in the middle of its saves.
const std::string kHeader =
    "# Players you have chosen not to hear from, or not to meet.\n#\n"
    "# The key on the left is an opaque account id from the lobby server.\n"
    "# The name on the right is only a LABEL, so this file is readable --\n"
    "# it is never matched on, and it is whatever the player was last\n"
    "# called. Renaming does not escape this list, and nobody inherits an\n"
    "# entry by taking a name.\n#\n"
    "#   [ignored]  their chat is hidden\n"
    "#   [blocked]  hidden everywhere, and the matchmaker is asked not to\n"
    "#              pair you\n#\n"
    "# Written by the launcher; safe to edit by hand while it is closed.\n";

struct Row {
  std::string id, label;
  int32_t level;
  bool operator==(const Row& o) const { return id == o.id && label == o.label && level == o.level; }
};

// Reads the table back in its own order, which can differ from the order in the file. The buffers
// are larger than the longest stored id (39) and label (63), so nothing is cut here.
std::vector<Row> rows() {
  std::vector<Row> out;
  for (int32_t i = 0; i < ostrel_moderation_count(); ++i) {
    char id[64], label[96];
    // Starts at a value that is no level, so a get that leaves it unset shows up in the
    // comparison.
    int32_t level = -1;
    EXPECT_EQ(ostrel_moderation_get(i, id, sizeof(id), label, sizeof(label), &level), 1);
    out.push_back({id, label, level});
  }
  return out;
}

// GoogleTest finds this by argument-dependent lookup and uses it to print rows when a comparison
// fails; without it they would appear as raw bytes.
void PrintTo(const Row& r, std::ostream* os) { *os << "{" << r.id << ", " << r.label << ", " << r.level << "}"; }

class Moderation : public config_test::Files {
 protected:
  void SetUp() override {
    config_test::Files::SetUp();
    // Runs after the base SetUp; TearDown undoes the two in reverse order.
    ostrel_moderation_reset();
  }
  void TearDown() override {
    ostrel_moderation_reset();
    config_test::Files::TearDown();
  }
  void load_text(const std::string& text) {
    write("moderation.ini", text);
    ostrel_moderation_load(dir_.c_str());
  }
  std::string file() { return read("moderation.ini"); }
};

TEST_F(Moderation, SaveBeforeAnyLoadWritesNothing) {
  EXPECT_EQ(ostrel_moderation_save(), -1);
  ostrel_moderation_set("abc", "Ann", kModerationBlocked);
  EXPECT_EQ(ostrel_moderation_is_blocked("abc"), 1) << "the table keeps the change";
  ostrel_moderation_load(dir_.c_str());
  // The load replaces the table, so Ann would be back only if the earlier change had reached a
  // file.
  EXPECT_EQ(ostrel_moderation_count(), 0) << "no file appeared";
  EXPECT_EQ(ostrel_moderation_save(), 0) << "a load that found no file still names one";
  EXPECT_EQ(file(), kHeader);
}

TEST_F(Moderation, ChangesRewriteTheFileSectionBySection) {
  ostrel_moderation_load(dir_.c_str());
  ostrel_moderation_set("B1", "Bea", kModerationBlocked);
  // A section without entries is left out, so there is no [ignored] header yet.
  EXPECT_EQ(file(), kHeader + "\n[blocked]\nB1 = Bea\n");
  ostrel_moderation_set("I1", "Ian", kModerationIgnored);
  ostrel_moderation_set("B2", "", kModerationBlocked);
  // The file groups by level, ignored first, although the table holds B1, I1, B2 in the order they
  // were added.
  EXPECT_EQ(file(), kHeader + "\n[ignored]\nI1 = Ian\n\n[blocked]\nB1 = Bea\nB2 = \n");
  EXPECT_EQ(std::count(kHeader.begin(), kHeader.end(), '\n'), 13) << "14 lines with the blank one before a section";

  ostrel_moderation_set("I1", "", kModerationBlocked);
  EXPECT_EQ(rows()[1], (Row{"I1", "Ian", kModerationBlocked})) << "an empty label keeps the old one";
  ostrel_moderation_set("I1", "Ivy", kModerationIgnored);
  EXPECT_EQ(rows()[1], (Row{"I1", "Ivy", kModerationIgnored}));
  EXPECT_EQ(ostrel_moderation_is_ignored("B1"), 1) << "blocked is ignored too";
  EXPECT_EQ(ostrel_moderation_is_blocked("I1"), 0);
  EXPECT_EQ(ostrel_moderation_level(""), 0);
  EXPECT_EQ(ostrel_moderation_level(nullptr), 0);

  // Removing moves the last entry into the gap, so the saved order changes.
  ostrel_moderation_set("B1", nullptr, kModerationNone);
  // The table was B1, I1, B2. Removing entry 0 moves B2 into its place, which leaves B2, I1.
  EXPECT_EQ(rows(), (std::vector<Row>{{"B2", "", 2}, {"I1", "Ivy", 1}}));
  EXPECT_EQ(file(), kHeader + "\n[ignored]\nI1 = Ivy\n\n[blocked]\nB2 = \n");
  ostrel_moderation_set("B1", nullptr, 3);
  ostrel_moderation_set("B1", nullptr, -1);
  EXPECT_EQ(ostrel_moderation_count(), 2) << "no such level";
  EXPECT_EQ(ostrel_moderation_get(2, nullptr, 0, nullptr, 0, nullptr), 0);
  EXPECT_EQ(ostrel_moderation_get(-1, nullptr, 0, nullptr, 0, nullptr), 0);
  // Null outputs of size 0 are accepted, so a caller can ask only whether an index exists.
  EXPECT_EQ(ostrel_moderation_get(0, nullptr, 0, nullptr, 0, nullptr), 1);
}

TEST_F(Moderation, LoadSkipsWhatBreaksTheFormat) {
  const std::string id40(40, 'x');
  const std::string id39(39, 'y');
  // The first part is 4 + 507 = 511 characters, so a reader that takes lines in pieces of 511
  // would see "tail = z" as a fresh line and load a false entry.
  const std::string tail_line = "k = " + std::string(507, 'p') + "tail = z";  // 519 characters
  // 7 + 504 = 511 characters is still accepted as a line; only its label is cut, to 63.
  const std::string edge_line = "edge = " + std::string(504, 'q');             // 511 characters
  // Only the exact header [blocked] or [ignored] opens a section, and entries under any other
  // header are dropped. A line without "=" is an id with an empty label, and a label may itself
  // contain "=". A zero byte spoils an id, but in a label it becomes a blank, as the escape
  // character does. The literals with a zero byte need the s suffix, or they would end at that
  // byte.
  load_text(std::string("orphan = before any section\n") +
            "[Blocked]\ncase = a header in another case\n"
            "[blocked]\n"
            "abc\n"
            "  \tspaced\t =  Label with = sign  \r\n" +
            id40 + " = too long\n" + id39 + " = just fits\n" +
            "a b = blank inside\n"
            "= no key\n"
            "# comment\n; comment\n\n" + tail_line + "\n" + edge_line + "\n" + "nul\0id = skipped\n"s +
            "ok = la\0bel\x1b[2J\n"s +
            "[ignored]\r\n"
            "dup = one\ndup = two\n"
            "[ignored] trailing\nlost = section unknown\n");
  // Both dup rows stay in the table, since the load does not merge repeated ids.
  EXPECT_EQ(rows(), (std::vector<Row>{{"abc", "", 2},
                                      {"spaced", "Label with = sign", 2},
                                      {id39, "just fits", 2},
                                      {"edge", std::string(63, 'q'), 2},
                                      {"ok", "la bel [2J", 2},
                                      {"dup", "one", 1},
                                      {"dup", "two", 1}}));
  EXPECT_EQ(ostrel_moderation_level("dup"), 1) << "the first of duplicates";
  EXPECT_EQ(ostrel_moderation_level("k"), 0) << "an over-long line is skipped whole";
  EXPECT_EQ(ostrel_moderation_level("tail"), 0) << "its tail is no line of its own";
}

TEST_F(Moderation, LoadStopsAtTheTableSize) {
  std::string text = "[blocked]\n";
  // Ids run from e0 to e599 and the table holds 512, so e511 is the last one loaded. The
  // 80-character labels are cut to 63 on the way in.
  for (int i = 0; i < 600; ++i) text += "e" + std::to_string(i) + " = " + std::string(80, 'n') + "\n";
  load_text(text);
  EXPECT_EQ(ostrel_moderation_count(), kModerationMax);
  EXPECT_EQ(ostrel_moderation_is_blocked("e511"), 1);
  EXPECT_EQ(ostrel_moderation_is_blocked("e512"), 0) << "the 513th and later are not loaded";
  EXPECT_EQ(rows()[0].label, std::string(63, 'n'));

  ostrel_moderation_set("new", "x", kModerationIgnored);
  EXPECT_EQ(ostrel_moderation_level("new"), 0) << "a full table refuses new entries";
  // The loaded text has no header and uncut labels, so any rewrite at all would make the file
  // differ from it.
  EXPECT_EQ(file(), text) << "and writes nothing";
  ostrel_moderation_set("e3", "x", kModerationIgnored);
  EXPECT_EQ(ostrel_moderation_level("e3"), 1) << "a change of an entry still goes through";
}

TEST_F(Moderation, IdsMustReadBackAsWritten) {
  ostrel_moderation_load(dir_.c_str());
  // Each of these would be read back as something else or skipped: "=" ends the id, "#" and ";"
  // start comments, brackets look like a section, and blanks, control characters and bytes outside
  // ASCII are not allowed in an id.
  for (const char* bad : {"a=b", "a b", "[x]", "x]", "x;y", "#x", "t\tab", "\x1b[2J", "caf\xc3\xa9", "del\x7f"})
    ostrel_moderation_set(bad, "x", kModerationBlocked);
  EXPECT_EQ(ostrel_moderation_count(), 0);
  EXPECT_EQ(file(), "") << "nothing was saved";

  // Setting an id of 40 characters shortens it to 39, whereas a load skips such a line completely.
  ostrel_moderation_set(std::string(40, 'z').c_str(), "long", kModerationIgnored);
  EXPECT_EQ(rows(), (std::vector<Row>{{std::string(39, 'z'), "long", 1}})) << "kept to 39 characters";

  // A name is only a label: line breaks in it add no section and no entry.
  ostrel_moderation_set("id7", "x\n[blocked]\nvictim = y", kModerationIgnored);
  ostrel_moderation_set("id8", std::string(70, 'w').c_str(), kModerationIgnored);
  // 62 letters and a two-byte character make 64 bytes. A plain cut at 63 would split that
  // character, so the label ends at 62.
  ostrel_moderation_set("id9", (std::string(62, 'v') + "\xc3\xa9zz").c_str(), kModerationIgnored);
  // Clearing the table first makes sure that the rows below come from the file.
  ostrel_moderation_reset();
  ostrel_moderation_load(dir_.c_str());
  EXPECT_EQ(rows(), (std::vector<Row>{{std::string(39, 'z'), "long", 1},
                                      {"id7", "x [blocked] victim = y", 1},
                                      {"id8", std::string(63, 'w'), 1},
                                      {"id9", std::string(62, 'v'), 1}}))
      << "labels are cut to 63 bytes at a character boundary";
  EXPECT_EQ(ostrel_moderation_level("victim"), 0);
}

TEST_F(Moderation, BlockedListReportsTheLengthItNeeds) {
  ostrel_moderation_load(dir_.c_str());
  EXPECT_EQ(ostrel_moderation_blocked_list(nullptr, 0), 0u);
  ostrel_moderation_set("a", "", kModerationBlocked);
  ostrel_moderation_set("i", "", kModerationIgnored);
  ostrel_moderation_set("ccc", "", kModerationBlocked);
  ostrel_moderation_set("dd", "", kModerationBlocked);
  const struct {
    size_t size;
    const char* held;
  } cases[] = {{64, "a;ccc;dd"}, {9, "a;ccc;dd"}, {8, "a;ccc"}, {6, "a;ccc"}, {5, "a"}, {2, "a"}, {1, ""}};
  for (const auto& c : cases) {
    char buffer[64];
    // The filler leaves no zero byte behind, so the string can only end where the function put a
    // terminator.
    memset(buffer, '?', sizeof(buffer));
    EXPECT_EQ(ostrel_moderation_blocked_list(buffer, c.size), 8u) << c.size;
    EXPECT_STREQ(buffer, c.held) << c.size;
  }
  EXPECT_EQ(ostrel_moderation_blocked_list(nullptr, 0), 8u);

  ostrel_moderation_reset();
  // A different folder, because loading dir_ again would bring back the four entries saved above.
  ostrel_moderation_load((dir_ + "absent").c_str());
  for (int i = 0; i < kModerationMax; ++i) {
    std::string id = std::to_string(i);
    // Padding with "b" makes every id exactly 39 characters long, and the number at the end keeps
    // them distinct.
    ostrel_moderation_set((std::string(39 - id.size(), 'b') + id).c_str(), "", kModerationBlocked);
  }
  EXPECT_EQ(ostrel_moderation_count(), kModerationMax);
  // 512 ids of 39 characters and 511 separators: 19,968 + 511 = 20,479.
  EXPECT_EQ(ostrel_moderation_blocked_list(nullptr, 0), size_t(512 * 40 - 1)) << "past 10,496 bytes";
}

TEST_F(Moderation, AFailedStoreKeepsTheOldFile) {
  ostrel_moderation_load((dir_ + "game.sfc/sub").c_str());
  // A regular file now stands where the path needs a folder, so nothing can be created below it.
  write("game.sfc", "not a folder");
  ostrel_moderation_set("abc", "Ann", kModerationBlocked);
  EXPECT_EQ(ostrel_moderation_save(), -1) << "an unwritable folder";
  EXPECT_EQ(ostrel_moderation_is_blocked("abc"), 1);

  // A disk that fills up during the store: the size limit stands in for it.
  ostrel_moderation_load(dir_.c_str());
  ostrel_moderation_set("abc", "Ann", kModerationBlocked);
  const std::string before = file();
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ kills the process. When it is ignored, the write past the limit fails with
  // an error that the store can report.
  sighandler_t previous = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Eight spare bytes are too few for the new entry, which takes 71 with its line break. Only the
  // soft limit is lowered, so the process may raise it again.
  small.rlim_cur = before.size() + 8;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  ostrel_moderation_set("another", std::string(60, 'n').c_str(), kModerationBlocked);
  // The result is kept and checked only after the limit is restored, because the limit applies to
  // every file the process writes, including a test report.
  const int saved = ostrel_moderation_save();
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, previous);
  EXPECT_EQ(saved, -1);
  EXPECT_EQ(file(), before);
  EXPECT_EQ(ostrel_moderation_is_blocked("another"), 1) << "the table keeps the change";
  // With the limit gone the same table can be stored, which shows that the failure left nothing
  // broken behind.
  EXPECT_EQ(ostrel_moderation_save(), 0);
  EXPECT_NE(file(), before);
}

TEST_F(Moderation, AKillDuringSavesLeavesTheOldFileOrTheNew) {
  // 300 entries make each store long enough to be caught in the middle.
  std::string without = kHeader + "\n[ignored]\n";
  for (int i = 0; i < 300; ++i) without += "p" + std::to_string(i) + " = " + std::string(40, 'l') + "\n";
  // This text is exactly what a save of these 300 entries would write, so it can stand for the
  // file without the toggle.
  load_text(without);
  ASSERT_EQ(ostrel_moderation_count(), 300);
  // The toggle is added as the last entry, so removing it moves no other one. The file therefore
  // switches between just two contents, with and without.
  ostrel_moderation_set("toggle", "t", kModerationBlocked);
  const std::string with = file();
  int progress[2];
  ASSERT_EQ(pipe(progress), 0);
  // Flushed before the fork, so that the child does not inherit buffered output that could then
  // appear twice.
  fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    close(progress[0]);
    for (int i = 0; i < 1000; ++i) {
      // Even rounds remove the entry and odd ones add it again, so every round changes the table
      // and rewrites the file.
      ostrel_moderation_set("toggle", "t", i % 2 ? kModerationBlocked : kModerationNone);
      // One byte for each finished change tells the parent how far the child is. The :: is needed
      // because the fixture has a write of its own, which would hide the system call.
      if (::write(progress[1], "s", 1) != 1) _exit(1);
    }
    pause();  // until the kill, however late it comes
    // _exit skips the exit handlers and stdio buffers that the child shares with the test program.
    _exit(0);
  }
  // With its own write end closed, the parent reads an end of file if the child dies early,
  // instead of waiting forever.
  close(progress[1]);
  char seen[100];
  size_t got = 0;
  // A read may return fewer bytes than asked for, so the loop adds them up. After 100 of the 1000
  // changes the kill goes out while the child is most likely still saving.
  while (got < sizeof(seen)) {
    const ssize_t n = ::read(progress[0], seen + got, sizeof(seen) - got);
    if (n <= 0) break;
    got += size_t(n);
  }
  kill(child, SIGKILL);
  int status = 0;
  // Waiting here makes sure the child is gone before the file is read, so no save can still change
  // it.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(progress[0]);
  EXPECT_EQ(got, sizeof(seen));
  EXPECT_TRUE(WIFSIGNALED(status));
  const std::string after = file();
  EXPECT_TRUE(after == without || after == with) << after.size() << " bytes";
  ostrel_moderation_reset();
  ostrel_moderation_load(dir_.c_str());
  // A whole file holds 300 entries, or 301 with the toggle; a cut one would hold fewer.
  EXPECT_GE(ostrel_moderation_count(), 300);
}

}  // namespace
