// Child processes: where their three streams go, what else they inherit,
// their own session, and ending them.
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "support/config_files.h"

namespace {

// Adds a shell runner to the config_test::Files fixture, whose dir_, write and read serve the
// tests that aim streams at real files. Tests that need the child's pipe ends or the error number
// of a failed start call platform_spawn_with themselves.
class PlatformProcess : public config_test::Files {
 protected:
  // Runs `sh -c script` with the given options and returns its standard
  // output, which goes into a pipe unless the options aim it elsewhere.
  std::string run(const std::string& script, PlatformSpawnOptions options, int* code) {
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    // An inherited stream becomes a pipe, while a file or null target is kept, so such a run
    // returns an empty string. options is a copy, and the caller's settings stay as they were for
    // the next run.
    if (options.streams[1].kind == kPlatformStreamInherit) options.streams[1].kind = kPlatformStreamPipe;
    PlatformChild child;
    EXPECT_EQ(platform_spawn_with("/bin/sh", const_cast<char**>(argv), options, &child), 0);
    std::string out;
    // The pipe is read to end of file before the wait. A child that fills the pipe blocks in its
    // write, so waiting first could hang both sides.
    if (child.pipe[1] >= 0) {
      char chunk[256];
      ssize_t n;
      while ((n = ::read(child.pipe[1], chunk, sizeof(chunk))) > 0) out.append(chunk, size_t(n));
      close(child.pipe[1]);
    }
    EXPECT_EQ(platform_wait(child.pid, -1, code), 1);
    return out;
  }
};

// Counts the entries of this process's descriptor directory, leaving out "." and "..". The
// descriptor opendir itself holds is counted too: with just 0, 1 and 2 open the result is 4.
// Compare two results with each other rather than with an absolute number.
int open_descriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (dirent* e = readdir(dir)) count += e->d_name[0] != '.';
  closedir(dir);
  return count;
}

TEST_F(PlatformProcess, StandardInputFromEachKindOfTarget) {
  int code = -1;
  PlatformSpawnOptions options;
  options.streams[0].kind = kPlatformStreamNull;
  EXPECT_EQ(run("cat; echo end", options, &code), "end\n") << "the null device ends at once";

  const std::string input = write("input.txt", "from a file\n");
  options.streams[0] = {kPlatformStreamFile, input.c_str()};
  EXPECT_EQ(run("cat", options, &code), "from a file\n");

  // cat is started directly because run keeps the child record to itself, and this case has to
  // write into pipe[0].
  options.streams[0] = {kPlatformStreamPipe};
  options.streams[1] = {kPlatformStreamPipe};
  const char* argv[] = {"/bin/cat", nullptr};
  PlatformChild child;
  ASSERT_EQ(platform_spawn_with("/bin/cat", const_cast<char**>(argv), options, &child), 0);
  ASSERT_GE(child.pipe[0], 0);
  // Standard error was not asked to be a pipe, so there is no parent end for it and -1 marks that.
  EXPECT_EQ(child.pipe[2], -1);
  ASSERT_EQ(::write(child.pipe[0], "piped", 5), 5);
  // Closing the write end gives cat its end of file. Left open, cat would go on reading and
  // platform_wait below would not see it end.
  close(child.pipe[0]);
  // Zero filled and longer than the five bytes read, so the text is terminated for EXPECT_STREQ.
  char buffer[16] = {};
  EXPECT_EQ(::read(child.pipe[1], buffer, sizeof(buffer)), 5);
  close(child.pipe[1]);
  EXPECT_EQ(platform_wait(child.pid, -1, &code), 1);
  EXPECT_STREQ(buffer, "piped");
}

TEST_F(PlatformProcess, OutputFilesAppendOrReplaceAndNeverFollowALink) {
  const std::string log = dir_ + "run.log";
  PlatformSpawnOptions options;
  // Both streams name one file. Appending puts "two" after "one" instead of over it, and lets the
  // second run add to what the first left.
  options.streams[1] = {kPlatformStreamFile, log.c_str(), true};
  options.streams[2] = {kPlatformStreamFile, log.c_str(), true};
  int code = -1;
  run("echo one; echo two >&2", options, &code);
  run("echo three", options, &code);
  EXPECT_EQ(read("run.log"), "one\ntwo\nthree\n");
  options.streams[1].append = false;
  run("echo four", options, &code);
  EXPECT_EQ(read("run.log"), "four\n");

  const std::string victim = write("victim.txt", "keep");
  ASSERT_EQ(symlink(victim.c_str(), (dir_ + "link.log").c_str()), 0);
  const std::string link = dir_ + "link.log";
  options.streams[1] = {kPlatformStreamFile, link.c_str(), true};
  const char* argv[] = {"/bin/echo", "x", nullptr};
  PlatformChild child;
  // The link leads to an existing writable file, so following it would succeed and add to the
  // victim. The error number comes back as the result itself.
  EXPECT_EQ(platform_spawn_with("/bin/echo", const_cast<char**>(argv), options, &child), ELOOP);
  EXPECT_EQ(read("victim.txt"), "keep");
}

TEST_F(PlatformProcess, OnlyTheStandardStreamsReachTheChild) {
  const int loose = open("/dev/null", O_RDONLY);  // no close-on-exec
  // Numbers 0 to 2 are the child's own streams and would be open there in any case.
  ASSERT_GE(loose, 3);
  int code = -1;
  const std::string script = "if [ -e /proc/self/fd/" + std::to_string(loose) + " ]; then echo open; else echo closed; fi";
  EXPECT_EQ(run(script, {}, &code), "closed\n");
  close(loose);

  const int before = open_descriptors();
  const char* argv[] = {"/no/such/program", nullptr};
  PlatformSpawnOptions options;
  // Two pipes and the null device give the failing start descriptors that it could leave behind.
  options.streams[0].kind = kPlatformStreamPipe;
  options.streams[1].kind = kPlatformStreamPipe;
  options.streams[2].kind = kPlatformStreamNull;
  PlatformChild child;
  EXPECT_EQ(platform_spawn_with("/no/such/program", const_cast<char**>(argv), options, &child), ENOENT);
  EXPECT_EQ(open_descriptors(), before) << "a failed start leaves nothing open";
}

TEST_F(PlatformProcess, NewSessionAndKill) {
  PlatformSpawnOptions options;
  options.streams[0].kind = kPlatformStreamPipe;  // cat waits on it until it is killed
  options.new_session = true;
  const char* argv[] = {"/bin/cat", nullptr};
  PlatformChild child;
  ASSERT_EQ(platform_spawn_with("/bin/cat", const_cast<char**>(argv), options, &child), 0);
  std::ifstream stat("/proc/" + std::to_string(child.pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // pid (comm) state ppid pgrp session ...
  const size_t after_name = text.rfind(')');
  // The command name may itself hold spaces or a ')', so the fields are split only after the last
  // one.
  ASSERT_NE(after_name, std::string::npos);
  char state = 0;
  long ppid = 0, pgrp = 0, session = 0;
  ASSERT_EQ(sscanf(text.c_str() + after_name + 1, " %c %ld %ld %ld", &state, &ppid, &pgrp, &session), 4);
  // A process that starts a session leads both the session and its process group, so both ids
  // equal its own.
  EXPECT_EQ(session, long(child.pid));
  EXPECT_EQ(pgrp, long(child.pid));

  EXPECT_TRUE(platform_kill(child.pid, true));
  int code = -1;
  EXPECT_EQ(platform_wait(child.pid, -1, &code), 1);
  // A child ended by a signal reports 128 plus the signal number; SIGKILL is 9, giving 137.
  EXPECT_EQ(code, 128 + 9);
  // Kept open until now: closing it earlier would let cat reach end of file and exit by itself
  // before the kill.
  close(child.pipe[0]);
  // To the system's kill call, process id 0 means the caller's whole process group, which here
  // includes the test.
  EXPECT_FALSE(platform_kill(0, false));
}

}  // namespace
