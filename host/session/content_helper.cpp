/*
 * Starts a helper process with its output sent to a log, waits for it to end and returns its exit
 * code. When the caller wants a start notice, the wait is cut into short slices and the growing
 * log is searched between them; otherwise one wait is enough.
 */
#include "host/session/content_helper.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

#include "platform/process.h"

namespace varlune {

namespace {

constexpr char kMarker[] = "[snes-content] work-started";
// Leaves out the terminating zero, which never appears in the log.
constexpr size_t kMarkerLength = sizeof(kMarker) - 1;
constexpr int kWaitMs = 100;

// Reads what the log gained since `offset`; true once the marker was seen,
// also when it spans two reads (`tail` keeps the last bytes of the previous one).
bool marker_seen(int fd, off_t* offset, std::string* tail) {
  char buffer[4096];
  for (;;) {
    ssize_t n = pread(fd, buffer, sizeof(buffer), *offset);
    // End of the present data and a read error both mean "not yet"; the offset stays put and the
    // next call resumes there.
    if (n <= 0) return false;
    *offset += n;
    // Joining the old tail finds a split marker: with 10 of its 27 bytes ending one read and 17
    // starting the next, the joined text holds all 27.
    std::string window = *tail + std::string(buffer, size_t(n));
    if (window.find(kMarker) != std::string::npos) return true;
    *tail = window.size() > kMarkerLength ? window.substr(window.size() - kMarkerLength) : window;
  }
}

}  // namespace

std::string Quote(const std::string& argument) {
  std::string out = "\"";
  for (size_t i = 0; i < argument.size();) {
    size_t slashes = 0;
    while (i + slashes < argument.size() && argument[i + slashes] == '\\') ++slashes;
    bool at_end = i + slashes == argument.size();
    bool before_quote = !at_end && argument[i + slashes] == '"';
    out.append((at_end || before_quote) ? slashes * 2 : slashes, '\\');
    i += slashes;
    if (at_end) break;
    if (before_quote) out += '\\';
    out += argument[i++];
  }
  return out + "\"";
}

int RunContentHelper(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& folder, const std::string& log_file, const std::function<void()>& on_started) {
  int log = open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log < 0) throw std::runtime_error("Cannot create the content preparation log.");
  // The pointers borrow from `program` and `arguments`, which must stay unchanged until the spawn
  // returns.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int err = platform_spawn(program.c_str(), argv.data(), folder.empty() ? nullptr : folder.c_str(), log, &pid);
  close(log);
  if (err) throw std::runtime_error("Cannot start content preparation. Extract the complete download and try again.");

  int code = 0;
  int ended = 0;
  if (on_started) {
    int reader = open(log_file.c_str(), O_RDONLY | O_CLOEXEC);
    off_t offset = 0;
    std::string tail;
    bool seen = false;
    for (;;) {
      ended = platform_wait(pid, kWaitMs, &code);
      if (ended < 0) break;
      // Searched after the wait but before the loop leaves, so a marker written just before the
      // helper ended still triggers the callback, on the calling thread.
      if (!seen && reader >= 0 && marker_seen(reader, &offset, &tail)) {
        seen = true;
        on_started();
      }
      if (ended == 1) break;
    }
    if (reader >= 0) close(reader);
  } else {
    ended = platform_wait(pid, -1, &code);
  }
  if (ended != 1) throw std::runtime_error("Unable to wait for content preparation.");
  return code;
}

}  // namespace varlune
