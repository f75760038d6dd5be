/*
 * Checks that a file is replaced as a whole or not at all. The tests store through the one-call
 * functions or step by step with begin, write, flush and commit, then compare the target's bytes
 * and the folder's list of names, where a leftover temporary would show up. Failures come from a
 * hook that is asked before file operations and can return an error or kill the process. The hook
 * and its settings are global, so a test installs it just around the calls it is meant for.
 */
#include "base/atomic_file.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/fs.h"

namespace {

// The hook is a plain function without a context argument, so the operation to fail and its errno
// are passed in these globals.
PlatformFsOp s_fail_op;
int s_fail_errno;

// A non-zero result makes the operation fail with that errno, and 0 lets it go ahead. The chosen
// operation fails every time until the hook is removed.
int FailOneOp(PlatformFsOp op, const char*) { return op == s_fail_op ? s_fail_errno : 0; }

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the six X in place, so dir_ can be taken
    // from the string only afterwards.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/atomic-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    target_ = dir_ + "/save.srm";
  }
  void TearDown() override {
    // A test that stops at a failed ASSERT may leave the hook installed or the folder read-only.
    // Both are undone first, since the removal below needs write permission on the folder.
    platform_fs_set_fault_hook(nullptr);
    chmod(dir_.c_str(), 0700);
    for (const std::string& name : List()) unlink((dir_ + "/" + name).c_str());
    rmdir(dir_.c_str());
  }

  // The names come in the order readdir gives them, so a caller expecting more than one has to
  // sort or search.
  std::vector<std::string> List() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir_.c_str())) {
      while (dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
      closedir(d);
    }
    return names;
  }

  // A file that cannot be opened gives an empty string, the same as an empty file. Where that
  // matters, the test has to use stat or List.
  std::string Read(const std::string& path) const {
    std::string s;
    if (FILE* f = fopen(path.c_str(), "rb")) {
      char buf[256];
      size_t n;
      while ((n = fread(buf, 1, sizeof(buf), f)) > 0) s.append(buf, n);
      fclose(f);
    }
    return s;
  }

  void WriteOld() {
    FILE* f = fopen(target_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("old battery", f);
    fclose(f);
  }

  // The old file is whole and nothing else was left in the folder.
  void ExpectUntouched() {
    EXPECT_EQ(Read(target_), "old battery");
    EXPECT_EQ(List(), std::vector<std::string>{"save.srm"});
  }

  std::string dir_, target_;
};

}  // namespace

TEST_F(AtomicFileTest, StoreCreatesReplacesAndEmpties) {
  ASSERT_EQ(ostrel_atomic_file_store(target_.c_str(), "first", 5), 1);
  EXPECT_EQ(Read(target_), "first");
  ASSERT_EQ(ostrel_atomic_file_store(target_.c_str(), "second!", 7), 1);
  EXPECT_EQ(Read(target_), "second!");
  // Null data is accepted when the length is 0 and leaves an empty file. stat proves that the file
  // still exists.
  ASSERT_EQ(ostrel_atomic_file_store(target_.c_str(), nullptr, 0), 1);
  struct stat st;
  ASSERT_EQ(stat(target_.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(List(), std::vector<std::string>{"save.srm"});
}

TEST_F(AtomicFileTest, RefusedArgumentsTouchNothing) {
  WriteOld();
  // Null data with a length above 0 is refused before the old file is touched.
  EXPECT_EQ(ostrel_atomic_file_store(target_.c_str(), nullptr, 4), 0);
  EXPECT_EQ(ostrel_atomic_file_store(nullptr, "x", 1), 0);
  EXPECT_EQ(ostrel_atomic_file_store("", "x", 1), 0);
  // 0xC3 starts a two-byte sequence, and '(' cannot continue it.
  const std::string bad = dir_ + "/bad\xC3(.srm";  // not UTF-8
  EXPECT_EQ(ostrel_atomic_file_begin(bad.c_str(), 1), nullptr);
  EXPECT_EQ(ostrel_atomic_file_store((dir_ + "/missing/save.srm").c_str(), "x", 1), 0);
  // The calls accept a null handle, so a caller may pass on a failed begin: the three with a
  // result return 0 and abort does nothing.
  EXPECT_EQ(ostrel_atomic_file_write(nullptr, "x", 1), 0);
  EXPECT_EQ(ostrel_atomic_file_flush(nullptr), 0);
  EXPECT_EQ(ostrel_atomic_file_commit(nullptr), 0);
  ostrel_atomic_file_abort(nullptr);
  ExpectUntouched();
}

TEST_F(AtomicFileTest, FailureAtAnyStepKeepsOldFileAndLeavesNoTemporary) {
  struct Case {
    PlatformFsOp op;
    int err;
    const char* what;
    int seen;  // errno after the failed store
  } cases[] = {
      {kPlatformFsCreate, EACCES, "folder refuses new files", EIO},  // all but an existing file are EIO
      {kPlatformFsWrite, ENOSPC, "disk full while writing", ENOSPC},
      {kPlatformFsSync, ENOSPC, "disk full on flush", ENOSPC},
      {kPlatformFsClose, EIO, "close reports an error", EIO},
      {kPlatformFsRename, EACCES, "folder refuses the move", EACCES},
  };
  WriteOld();
  const std::string big(100000, 'n');
  for (const Case& c : cases) {
    s_fail_op = c.op;
    s_fail_errno = c.err;
    platform_fs_set_fault_hook(FailOneOp);
    EXPECT_EQ(ostrel_atomic_file_store(target_.c_str(), big.data(), big.size()), 0) << c.what;
    // The store has already removed its temporary by now, and that must not have overwritten
    // errno. EACCES on create arrives as EIO, while EACCES on the move arrives unchanged.
    EXPECT_EQ(errno, c.seen) << c.what << ": the caller sees why";
    platform_fs_set_fault_hook(nullptr);
    SCOPED_TRACE(c.what);
    ExpectUntouched();
  }
}

TEST_F(AtomicFileTest, FolderFlushFailureAfterMoveIsReportedWithNewBytesWhole) {
  WriteOld();
  // The folder is flushed after the move, when the old file is already gone. A result of 0
  // therefore does not promise the old content: here the new bytes are in place.
  s_fail_op = kPlatformFsDirSync;
  s_fail_errno = EIO;
  platform_fs_set_fault_hook(FailOneOp);
  EXPECT_EQ(ostrel_atomic_file_store(target_.c_str(), "new", 3), 0);
  platform_fs_set_fault_hook(nullptr);
  EXPECT_EQ(Read(target_), "new");
  EXPECT_EQ(List(), std::vector<std::string>{"save.srm"});
}

TEST_F(AtomicFileTest, ReadOnlyFolderKeepsOldFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  WriteOld();
  // Without write permission on the folder no temporary can be created beside the target, although
  // the target itself is writable.
  ASSERT_EQ(chmod(dir_.c_str(), 0500), 0);
  EXPECT_EQ(ostrel_atomic_file_store(target_.c_str(), "new", 3), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
  ExpectUntouched();
}

TEST_F(AtomicFileTest, TemporaryLivesBesideTargetUntilCommit) {
  WriteOld();
  // The second argument is the most bytes the handle will accept. The two writes of four bytes
  // reach it exactly and must both succeed.
  OstrelAtomicFile* f = ostrel_atomic_file_begin(target_.c_str(), 8);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(ostrel_atomic_file_write(f, "new ", 4), 1);
  ASSERT_EQ(ostrel_atomic_file_write(f, "data", 4), 1);  // exactly the limit
  ASSERT_EQ(ostrel_atomic_file_flush(f), 1);
  std::vector<std::string> names = List();
  ASSERT_EQ(names.size(), 2u);
  const std::string prefix = "save.srm.tmp-" + std::to_string(getpid()) + "-";
  // The folder order is not fixed, so the temporary is whichever name is not the target.
  const std::string& temp = names[0] == "save.srm" ? names[1] : names[0];
  EXPECT_EQ(temp.compare(0, prefix.size(), prefix), 0) << temp;
  EXPECT_EQ(Read(target_), "old battery");  // readers still see the old file
  ASSERT_EQ(ostrel_atomic_file_commit(f), 1);
  EXPECT_EQ(Read(target_), "new data");
  EXPECT_EQ(List(), std::vector<std::string>{"save.srm"});

  // Abort drops the temporary as well.
  f = ostrel_atomic_file_begin(target_.c_str(), 8);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(ostrel_atomic_file_write(f, "x", 1), 1);
  // Abort or commit is the last call on a handle. After a commit, even a failed one, these tests
  // do not abort.
  ostrel_atomic_file_abort(f);
  EXPECT_EQ(Read(target_), "new data");
  EXPECT_EQ(List(), std::vector<std::string>{"save.srm"});
}

TEST_F(AtomicFileTest, WritePastLimitSpoilsTheHandle) {
  WriteOld();
  OstrelAtomicFile* f = ostrel_atomic_file_begin(target_.c_str(), 4);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ostrel_atomic_file_write(f, "12345", 5), 0);
  // This byte would fit within the limit of 4, but the refused write has spoiled the handle.
  // Accepting it would let a commit publish a file with a hole in its content.
  EXPECT_EQ(ostrel_atomic_file_write(f, "1", 1), 0);
  EXPECT_EQ(ostrel_atomic_file_flush(f), 0);
  EXPECT_EQ(ostrel_atomic_file_commit(f), 0);
  ExpectUntouched();

  f = ostrel_atomic_file_begin(target_.c_str(), 4);
  ASSERT_NE(f, nullptr);
  // Null data with a length spoils the handle in the same way as too many bytes.
  EXPECT_EQ(ostrel_atomic_file_write(f, nullptr, 1), 0);
  EXPECT_EQ(ostrel_atomic_file_write(f, "1", 1), 0);
  EXPECT_EQ(ostrel_atomic_file_commit(f), 0);
  ExpectUntouched();
}

TEST_F(AtomicFileTest, CreateModesNeverReplace) {
  WriteOld();
  // Both ways of creating refuse an existing target: the one that goes through a temporary and the
  // one that makes the file directly.
  EXPECT_EQ(ostrel_atomic_file_create(target_.c_str(), "new", 3), 0);
  ExpectUntouched();
  EXPECT_EQ(ostrel_file_create_exclusive(target_.c_str(), "new", 3), 0);
  ExpectUntouched();

  const std::string a = dir_ + "/a.bin", b = dir_ + "/b.bin";
  EXPECT_EQ(ostrel_atomic_file_create(a.c_str(), "aaa", 3), 1);
  EXPECT_EQ(ostrel_file_create_exclusive(b.c_str(), "bb", 2), 1);
  EXPECT_EQ(Read(a), "aaa");
  EXPECT_EQ(Read(b), "bb");
  EXPECT_EQ(List().size(), 3u);

  // The target appears while a create is being written: the commit loses.
  const std::string c = dir_ + "/c.bin";
  // The name is still free at this point, so begin succeeds. The check that counts is the one at
  // commit, which must not replace the file made in between.
  OstrelAtomicFile* f = ostrel_atomic_file_begin_create(c.c_str(), 3);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(ostrel_atomic_file_write(f, "new", 3), 1);
  ASSERT_EQ(ostrel_file_create_exclusive(c.c_str(), "won", 3), 1);
  EXPECT_EQ(ostrel_atomic_file_commit(f), 0);
  EXPECT_EQ(Read(c), "won");
  // save.srm, a.bin, b.bin and c.bin: the losing temporary has been removed.
  EXPECT_EQ(List().size(), 4u);
}

TEST_F(AtomicFileTest, ExclusiveCreateRemovesWhatItMadeWhenALaterStepFails) {
  // The steps after the file has been created. A failed folder flush also removes the file here,
  // whereas a replacing store keeps its new bytes in that case.
  const PlatformFsOp later[] = {kPlatformFsWrite, kPlatformFsSync, kPlatformFsClose, kPlatformFsDirSync};
  for (PlatformFsOp op : later) {
    s_fail_op = op;
    s_fail_errno = ENOSPC;
    platform_fs_set_fault_hook(FailOneOp);
    EXPECT_EQ(ostrel_file_create_exclusive(target_.c_str(), "half", 4), 0) << op;
    platform_fs_set_fault_hook(nullptr);
    EXPECT_TRUE(List().empty()) << op << ": nothing half written stays";
  }
  // The failed attempts must leave the name free, or this exclusive create would be refused.
  EXPECT_EQ(ostrel_file_create_exclusive(target_.c_str(), "whole", 5), 1);
  EXPECT_EQ(Read(target_), "whole");
}

TEST_F(AtomicFileTest, ExclusiveCreateTakesThePermissionsAsked) {
  // The umask belongs to the whole process, so a known value is set for the two creates and the
  // old one put back before any ASSERT can leave the test. With 022, 0666 becomes 0644 and 0600
  // stays as it is.
  const mode_t old_mask = umask(022);
  const std::string own = dir_ + "/own.bin", shared = dir_ + "/shared.bin";
  EXPECT_EQ(ostrel_file_create_exclusive(own.c_str(), "x", 1, 0600), 1);
  EXPECT_EQ(ostrel_file_create_exclusive(shared.c_str(), "x", 1), 1);
  umask(old_mask);
  struct stat st;
  ASSERT_EQ(stat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(shared.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u) << "0666 less the umask, as before";
}

TEST_F(AtomicFileTest, RelativePathResolvesAgainstWorkingFolder) {
  char* old = getcwd(nullptr, 0);
  ASSERT_NE(old, nullptr);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  int ok = ostrel_atomic_file_store("save.srm", "rel", 3);
  // The working folder is shared by the whole process. It is restored before the result is
  // checked, so a failed store cannot leave later tests in a folder that TearDown removes.
  ASSERT_EQ(chdir(old), 0);
  free(old);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(Read(target_), "rel");
}

namespace {

// A process id that no longer runs: a child that has exited and been reaped.
long dead_pid() {
  pid_t pid = fork();
  // _exit skips the exit handlers and buffered output that the child has copied from the test
  // process.
  if (pid == 0) _exit(0);
  // Until it is reaped, an exited child still holds its process id and would look like a running
  // writer.
  waitpid(pid, nullptr, 0);
  return long(pid);
}

void touch(const std::string& path) {
  if (FILE* f = fopen(path.c_str(), "wb")) {
    fputs("leftover", f);
    fclose(f);
  }
}

}  // namespace

TEST_F(AtomicFileTest, BeginRemovesTheTemporariesOfWritersThatNoLongerRun) {
  const std::string dead = std::to_string(dead_pid()), mine = std::to_string(getpid());
  // A temporary is removed only if every part matches: this target's name, the id of a process
  // that is gone, a hexadecimal number after 0x, a decimal counter and nothing behind it.
  const std::vector<std::string> kept = {
      "save.srm.tmp-" + mine + "-0x55aa-0",   // this process may still be writing it
      "save.srm.tmp-1-0x99-3",                // a running process
      "other.srm.tmp-" + dead + "-0x1-0",     // another target's
      "save.srm.tmp-" + dead + "-handle-0",   // not a name the store makes
      "save.srm.tmp-" + dead + "-0x1-0.txt",
  };
  const std::vector<std::string> stale = {"save.srm.tmp-" + dead + "-0x7ffd1234-0",
                                          "save.srm.tmp-" + dead + "-0xabc-15"};
  for (const std::string& name : kept) touch(dir_ + "/" + name);
  for (const std::string& name : stale) touch(dir_ + "/" + name);
  // The store does the clearing itself. Its own temporary has become save.srm, so just the kept
  // names and the target remain.
  ASSERT_EQ(ostrel_atomic_file_store(target_.c_str(), "new", 3), 1);
  std::vector<std::string> expected = kept;
  expected.push_back("save.srm");
  std::vector<std::string> names = List();
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

namespace {

int s_ops_left = 0;
// Counts operations down and kills the process when the count reaches 0, before that operation
// takes place. SIGKILL cannot be caught, so no cleanup runs, much as in a crash.
int DieAtOp(PlatformFsOp, const char*) {
  if (--s_ops_left == 0) raise(SIGKILL);
  return 0;
}

}  // namespace

TEST_F(AtomicFileTest, KilledWritersLeaveTheTargetWholeAndTheNextStoreClearsUp) {
  // A child stores 32 KiB images (every byte the image's number) in a loop
  // and reports each finished store; it is killed at a chosen file operation
  // (the first 24 rounds, covering every step of three stores) or as soon as
  // it reports (the rest). The target must hold the last reported image or
  // the one in flight, and the parent's next store leaves no temporary.
  constexpr size_t kSize = 32 * 1024;
  // The number of the image now in the target. Numbers are bytes and wrap from 255 to 0, hence the
  // casts around each + 1.
  uint8_t last = 0;
  ASSERT_EQ(ostrel_atomic_file_store(target_.c_str(), std::string(kSize, char(last)).data(), kSize), 1);
  for (int round = 0; round < 36; ++round) {
    int progress[2];
    ASSERT_EQ(pipe(progress), 0);
    const uint8_t first = uint8_t(last + 1);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(progress[0]);
      alarm(60);  // a child that is never killed fails the round instead of hanging
      if (round < 24) {
        // Round 0 dies at the first operation, round 23 at the twenty-fourth.
        s_ops_left = 1 + round;
        platform_fs_set_fault_hook(DieAtOp);
      }
      for (uint8_t n = first;; ++n) {
        const std::string image(kSize, char(n));
        // The exit codes 3 and 4 show up in the parent's status message and tell a failed store
        // from a failed report.
        if (ostrel_atomic_file_store(target_.c_str(), image.data(), kSize) != 1) _exit(3);
        if (write(progress[1], &n, 1) != 1) _exit(4);
      }
    }
    // The parent must give up its copy of the write end. Otherwise the reads below would never see
    // the end of the pipe after the child has died.
    close(progress[1]);
    uint8_t reported = last, n;
    // Later rounds wait for one finished store before the kill. Earlier rounds do not read yet,
    // since the child dies by itself and may have reported nothing.
    if (round >= 24 && read(progress[0], &n, 1) == 1) reported = n;
    if (round >= 24) kill(pid, SIGKILL);
    int status = 0;
    // Reaping also matters for the store at the end of the round: it removes the child's temporary
    // only once that process id no longer runs.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "round " << round << " status " << status;
    while (read(progress[0], &n, 1) == 1) reported = n;
    close(progress[0]);

    const std::string now = Read(target_);
    ASSERT_EQ(now.size(), kSize) << "round " << round;
    EXPECT_EQ(now, std::string(kSize, now[0])) << "round " << round << ": a whole image";
    // The child may die after the move but before its report. With 4 reported, the target may hold
    // 4 or 5.
    EXPECT_TRUE(uint8_t(now[0]) == reported || uint8_t(now[0]) == uint8_t(reported + 1))
        << "round " << round << ": " << int(uint8_t(now[0])) << " after " << int(reported);

    // Moves on to a number that differs from the image on disk, so the next round starts from
    // known content: after 5 the parent stores 6 and the next child begins with 7.
    last = uint8_t(uint8_t(now[0]) + 1);
    ASSERT_EQ(ostrel_atomic_file_store(target_.c_str(), std::string(kSize, char(last)).data(), kSize), 1);
    EXPECT_EQ(List(), std::vector<std::string>{"save.srm"}) << "round " << round;
  }
}
