/*
 * Starts this executable again as a new process. One pass over the arguments builds both the argv
 * array that is spawned and the quoted line, so an argument too long for the line stops the
 * relaunch before anything is spawned.
 */
#include "host/relaunch.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/paths.h"
#include "platform/process.h"

int AppendQuoted(char* buffer, size_t* length, const char* argument) {
  if (!buffer || !length || !argument) return 0;
  char out[kCommandLineMax + 1];
  size_t n = 0;
  auto put = [&](char c) {
    if (n >= sizeof(out)) return false;
    out[n++] = c;
    return true;
  };
  bool ok = (*length == 0 || put(' ')) && put('"');
  for (const char* p = argument; ok && *p;) {
    size_t slashes = 0;
    while (p[slashes] == '\\') ++slashes;
    char next = p[slashes];
    size_t copies = (next == '"' || next == 0) ? slashes * 2 : slashes;
    for (size_t i = 0; ok && i < copies; ++i) ok = put('\\');
    p += slashes;
    if (!ok || next == 0) break;
    if (next == '"') ok = put('\\');
    ok = ok && put(next);
    ++p;
  }
  ok = ok && put('"');
  // The text was built aside, so a failure leaves the caller's line untouched.
  if (!ok || *length + n > kCommandLineMax) return 0;
  memcpy(buffer + *length, out, n);
  *length += n;
  buffer[*length] = 0;
  return 1;
}

int varlune_host_relaunch(int argc, const char* const* args) {
  char exe[kHostExePathMax + 1];
  if (!varlune_exe_path(exe, sizeof(exe))) {
    fprintf(stderr, "[relaunch] cannot determine this executable's path\n");
    return 0;
  }
  char line[kCommandLineMax + 1] = "";
  size_t length = 0;
  if (!AppendQuoted(line, &length, exe)) return 0;
  std::vector<char*> argv{exe};
  for (int i = 0; i < argc; ++i) {
    if (!AppendQuoted(line, &length, args[i])) return 0;
    argv.push_back(const_cast<char*>(args[i]));
  }
  // The spawned program finds the end of its arguments by this null.
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (int err = platform_spawn(exe, argv.data(), nullptr, -1, &pid)) {
    fprintf(stderr, "[relaunch] posix_spawn failed (%d): %s\n", err, line);
    return 0;
  }
  return 1;
}
