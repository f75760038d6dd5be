/*
 * Fetches a disc cover by trying serials one after another in a URL template until a download
 * proves to be a usable picture, which then replaces the cover file. The synchronous fetch does
 * the work: it normalises the serials, builds each URL, downloads into a working file beside the
 * output, checks that file and moves it into place. The job functions run the same fetch on a
 * detached thread, one at a time, and share its state under a mutex with the caller that polls.
 * The downloader is a replaceable callback, by default one that runs curl as a child process.
 */
#include "launcher/model/cover_fetch.h"

#include <stb_image.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/fixed_text.h"
#include "platform/file_access.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace {

constexpr char kCurlPath[] = "/usr/bin/curl";
constexpr int kRunWaitMs = 30000;
constexpr int kKillWaitMs = 5000;
constexpr char kHttps[] = "https://";
constexpr size_t kHttpsLength = sizeof(kHttps) - 1;
constexpr char kMarker[] = "{serial}";
constexpr size_t kMarkerLength = sizeof(kMarker) - 1;
// Counts the characters after the scheme, so a whole URL has at most 8 + 439 = 447.
constexpr size_t kUrlRestMax = 439;
constexpr size_t kOutputPathLimit = 1040;
constexpr size_t kStatusBytes = 16;
// Bounds the marker walk, fill bytes included, whatever the file holds.
constexpr int kJpegMarkerMax = 4096;
// Limits the background job, whose serials live in fixed slots; the synchronous fetch takes as
// many as it is given.
constexpr int kJobSerialMax = 4;

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_url_char(char c) { return is_letter(c) || is_digit(c) || c == '-' || c == '.' || c == '/' || c == '_'; }

// The program and waits the download uses; tests swap in a stub.
struct ToolSeam {
  std::mutex lock;
  std::string path;
  int run_wait_ms = 0;
  int kill_wait_ms = 0;
};
ToolSeam s_tool;

struct Tool {
  std::string path = kCurlPath;
  int run_wait_ms = kRunWaitMs;
  int kill_wait_ms = kKillWaitMs;
};

// Returns a copy taken under the lock, so one download keeps the same program and waits even if
// the seam changes meanwhile. An empty path or a wait of 0 or less keeps the default.
Tool current_tool() {
  std::lock_guard<std::mutex> hold(s_tool.lock);
  Tool tool;
  if (!s_tool.path.empty()) tool.path = s_tool.path;
  if (s_tool.run_wait_ms > 0) tool.run_wait_ms = s_tool.run_wait_ms;
  if (s_tool.kill_wait_ms > 0) tool.kill_wait_ms = s_tool.kill_wait_ms;
  return tool;
}

bool program_usable(const char* path) {
  struct stat st;
  // Directories can pass the X_OK test too, so the file must also be a regular one. stat follows
  // symbolic links, so a link to a program is accepted.
  return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

// What the download handed over: "https://" and up to 439 characters of the
// same set a template may use, so no option, port or query reaches curl.
bool fetch_url_ok(const char* url) {
  if (!url || strncmp(url, kHttps, kHttpsLength) != 0) return false;
  const char* rest = url + kHttpsLength;
  // Stops one character past the limit, which is enough to tell 439 from too long. A marker left
  // in the URL fails below, as braces are not in the character set.
  const size_t length = strnlen(rest, kUrlRestMax + 1);
  if (length < 1 || length > kUrlRestMax) return false;
  for (size_t i = 0; i < length; ++i)
    if (!is_url_char(rest[i])) return false;
  return true;
}

// The HTTP status curl wrote: its first three characters when they are
// digits and no fourth digit follows, else 0. Only the first bytes are read,
// whatever the file's size.
int read_status(const char* path) {
  char bytes[kStatusBytes];
  const long have = platform_file_read_head(path, bytes, sizeof(bytes));
  // The text 404 gives 4 * 100 + 0 * 10 + 4 = 404, while 4040 or a file of two bytes gives 0.
  if (have < 3 || !is_digit(bytes[0]) || !is_digit(bytes[1]) || !is_digit(bytes[2])) return 0;
  if (have > 3 && is_digit(bytes[3])) return 0;
  return (bytes[0] - '0') * 100 + (bytes[1] - '0') * 10 + (bytes[2] - '0');
}

// Each byte is widened before the shift; a promoted int could overflow when a byte of 0x80 or more
// moves up by 24.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

bool png_size(const uint8_t* data, size_t size, uint32_t* width, uint32_t* height) {
  // The PNG signature, then the length 13 and type of the IHDR chunk, which must come first. Width
  // and height follow as big-endian values at offsets 16 and 20, hence the minimum of 24 bytes.
  static const uint8_t kHead[16] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  if (size < 24 || memcmp(data, kHead, sizeof(kHead)) != 0) return false;
  *width = be32(data + 16);
  *height = be32(data + 20);
  return true;
}

// Baseline, extended sequential and progressive frames. The other frame types end the walk as a
// failure.
bool is_frame_header(uint8_t code) { return code == 0xC0 || code == 0xC1 || code == 0xC2; }

// Walks the markers to the first frame header, never reading past the file.
bool cover_jpeg_size(const uint8_t* data, size_t size, uint32_t* width, uint32_t* height) {
  // Starts behind the two-byte start marker, which the caller has already matched. From here pos
  // stays at or below size, so size - pos cannot wrap around.
  size_t pos = 2;
  for (int markers = 0; markers < kJpegMarkerMax; ++markers) {
    if (size - pos < 2 || data[pos] != 0xFF) return false;
    const uint8_t code = data[pos + 1];
    // Fill bytes may precede a marker code. One step forward lets the last 0xFF of a run act as
    // the marker's first byte.
    if (code == 0xFF) {
      pos += 1;
      continue;
    }
    // These markers stand alone and have no length field, so reading one would take the following
    // marker for a length.
    if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {
      pos += 2;
      continue;
    }
    // A scan, an image start or an end before any frame header.
    if (code == 0x00 || code == 0xD8 || code == 0xD9 || code == 0xDA) return false;
    if (size - pos < 4) return false;
    const size_t length = be16(data + pos + 2);
    // The length counts its own two bytes but not the marker's two. A length of 17 at pos
    // therefore needs 19 bytes from pos on.
    if (length < 2 || length > size - pos - 2) return false;
    if (is_frame_header(code)) {
      if (length < 8) return false;
      const uint8_t components = data[pos + 9];
      // A frame segment holds 8 bytes plus 3 for each component: 11 for grey, 17 for three
      // colours. The length of at least 8 keeps the reads up to pos + 9 inside the segment.
      if (components < 1 || components > 4 || length != 8 + 3 * size_t(components)) return false;
      *height = be16(data + pos + 5);
      *width = be16(data + pos + 7);
      return true;
    }
    // 0xC4, 0xC8 and 0xCC lie in the frame range without being frame headers, so they are skipped
    // like other segments.
    const bool other_frame = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
    if (other_frame) return false;
    pos += 2 + length;
  }
  return false;
}

bool side_ok(uint32_t side) { return side >= uint32_t(kLauncherCoverSideMin) && side <= uint32_t(kLauncherCoverSideMax); }

// A header can claim anything: the picture must also decode whole, at the
// size it claims.
bool decodes_at(const uint8_t* data, size_t size, uint32_t width, uint32_t height) {
  int w = 0, h = 0, channels = 0;
  // The last argument 0 keeps the file's own channel count. The pixels are freed at once, as just
  // the decoded size is compared.
  stbi_uc* pixels = stbi_load_from_memory(data, int(size), &w, &h, &channels, 0);
  if (!pixels) return false;
  stbi_image_free(pixels);
  return uint32_t(w) == width && uint32_t(h) == height;
}

// Callback for the file read: sizes the caller's vector and hands back its storage to be filled.
// The vector keeps ownership.
void* reserve_vector(size_t size, void* user) {
  auto* bytes = static_cast<std::vector<uint8_t>*>(user);
  bytes->resize(size);
  return bytes->data();
}

// A picture already checked is flushed before it replaces a cover, so a
// power loss leaves the old cover or the new one.
void flush_file(const char* path) {
  const int fd = platform_file_open_regular(path);
  // Flushing is best effort; a file that cannot be opened here still goes on to the rename.
  if (fd < 0) return;
  platform_file_sync(fd);
  close(fd);
}

// Moves a checked download over the cover; false when it could not.
bool place_cover(const char* working, const char* output_path) {
  flush_file(working);
  // The direct rename comes first because it needs no moment without a cover. The old file is
  // removed just when that rename is refused, for a second try.
  if (platform_file_rename(working, output_path, true)) return true;
  platform_file_remove(output_path);
  return platform_file_rename(working, output_path, true);
}

// Normalised serials in the given order without the invalid ones and repeats.
std::vector<std::string> usable_serials(const char* const* serials, int32_t count, size_t most) {
  std::vector<std::string> kept;
  // The limit counts kept serials, not inputs. With a limit of 4, two invalid entries and a repeat
  // do not use up places, and a null list gives an empty result.
  for (int32_t i = 0; serials && i < count && kept.size() < most; ++i) {
    char serial[kLauncherCoverSerialSize];
    if (!launcher_cover_serial(serials[i], serial)) continue;
    bool repeat = false;
    // Compared after normalising, so slus_012.34 and SLUS-01234 count as one serial and cause one
    // download.
    for (const std::string& earlier : kept) repeat = repeat || earlier == serial;
    if (!repeat) kept.emplace_back(serial);
  }
  return kept;
}

// The one job. Its inputs are written before its thread starts and only read
// by it; `g_cover_lock` guards the rest.
struct CoverJob {
  char url_template[kLauncherCoverTemplateMax];
  char serials[kJobSerialMax][kLauncherCoverSerialSlot];
  int32_t serial_count;
  char output_path[kLauncherCoverPathMax + 1];
  LauncherCoverFetchFn fetch;
  void* fetch_user;
  char found[kLauncherCoverSerialSlot];
  LauncherCoverResult result;
  int32_t state;  // 0 idle, 1 running, 2 done
  // Set together with the done state, but cleared by the first take, while the state and result
  // stay readable until the next start.
  bool finished;
};
CoverJob g_cover_job;
std::mutex g_cover_lock;

constexpr int32_t kJobIdle = 0;
constexpr int32_t kJobRunning = 1;
constexpr int32_t kJobDone = 2;

void cover_thread_main(CoverJob* job) {
  const char* serials[kJobSerialMax];
  for (int i = 0; i < kJobSerialMax; ++i) serials[i] = job->serials[i];
  char found[kLauncherCoverSerialSlot];
  // Runs without the lock, so polling does not wait for the network. The inputs stay put because a
  // start is refused while the state is running.
  const LauncherCoverResult result = launcher_cover_fetch_sync(job->url_template, serials, job->serial_count,
                                                               job->output_path, job->fetch, job->fetch_user, found);
  std::lock_guard<std::mutex> hold(g_cover_lock);
  job->result = result;
  memcpy(job->found, found, sizeof(found));
  // Result, serial and state change under one lock, so a poll that sees done also sees the
  // matching result.
  job->state = kJobDone;
  job->finished = true;
}

}  // namespace

// Turns four letters and five digits into the form ABCD-12345, ignoring letter case, one optional
// dash or underscore, and one dot after the third digit. Thus slus_012.34 becomes SLUS-01234,
// while slus_01.234 fails at its dot. On failure out is an empty string. A short text stops at its
// terminator, which is neither letter nor digit.
bool launcher_cover_serial(const char* text, char out[kLauncherCoverSerialSize]) {
  out[0] = 0;
  if (!text) return false;
  char serial[kLauncherCoverSerialSize];
  for (int i = 0; i < 4; ++i) {
    if (!is_letter(text[i])) return false;
    // Clearing bit 0x20 turns an ASCII lower-case letter into upper case and leaves an upper-case
    // one as it is.
    serial[i] = char(text[i] & ~0x20);
  }
  serial[4] = '-';
  const char* p = text + 4;
  if (*p == '-' || *p == '_') ++p;
  int digits = 0;
  bool dot = false;
  while (digits < 5) {
    if (is_digit(*p)) {
      serial[5 + digits++] = *p++;
    } else if (*p == '.' && digits == 3 && !dot) {
      dot = true;
      ++p;
    } else {
      return false;
    }
  }
  // Anything after the fifth digit, a sixth digit included, refuses the text.
  if (*p) return false;
  serial[10] = 0;
  memcpy(out, serial, sizeof(serial));
  return true;
}

bool launcher_cover_template_ok(const char* url_template) {
  if (!url_template || strncmp(url_template, kHttps, kHttpsLength) != 0) return false;
  if (strnlen(url_template, kLauncherCoverTemplateMax) >= kLauncherCoverTemplateMax) return false;
  const char* p = url_template + kHttpsLength;
  // The host must start with a letter or digit, so a template cannot open with the marker, a dot
  // or a slash.
  if (!is_letter(*p) && !is_digit(*p)) return false;
  bool marker = false;
  while (*p) {
    // The marker is tested before single characters because its braces would fail the character
    // test. It may occur more than once, but must occur at least once.
    if (strncmp(p, kMarker, kMarkerLength) == 0) {
      marker = true;
      p += kMarkerLength;
    } else if (is_url_char(*p)) {
      ++p;
    } else {
      return false;
    }
  }
  return marker;
}

// Copies the template and puts the normalised serial in place of each marker. Failure leaves an
// empty string in a usable buffer, not a half-built URL.
bool launcher_cover_url(const char* url_template, const char* serial, char* buffer, size_t size) {
  if (!buffer || size == 0) return false;
  buffer[0] = 0;
  char normal[kLauncherCoverSerialSize];
  if (!launcher_cover_template_ok(url_template) || !launcher_cover_serial(serial, normal)) return false;
  const size_t serial_length = strlen(normal);
  size_t used = 0;
  for (const char* p = url_template; *p;) {
    const bool at_marker = strncmp(p, kMarker, kMarkerLength) == 0;
    const size_t piece = at_marker ? serial_length : 1;
    // The extra 1 keeps room for the terminator: a ten-character serial at position 30 needs a
    // buffer of at least 41.
    if (used + piece + 1 > size) {
      buffer[0] = 0;
      return false;
    }
    memcpy(buffer + used, at_marker ? normal : p, piece);
    used += piece;
    p += at_marker ? kMarkerLength : 1;
  }
  buffer[used] = 0;
  return true;
}

// Judges the template and the suppress flag alone; whether a download program exists is a separate
// question for the tool check.
bool launcher_cover_fetch_offered(const char* url_template, int suppress) {
  return !suppress && launcher_cover_template_ok(url_template);
}

bool launcher_cover_tool_available() { return program_usable(current_tool().path.c_str()); }

// Reads the size from the PNG or JPEG header and tests it against the side limits before decoding,
// so a header claiming a huge picture is turned away without the cost of decoding it. Width and
// height are written on success and may be null.
bool launcher_cover_check_file(const char* path, int* width, int* height) {
  if (!path) return false;
  std::vector<uint8_t> bytes;
  size_t size = 0;
  if (!platform_file_read_regular_to(path, kLauncherCoverFileMax, reserve_vector, &bytes, &size)) return false;
  if (size < kLauncherCoverFileMin) return false;
  const uint8_t* data = bytes.data();
  uint32_t w = 0, h = 0;
  const bool sized = data[0] == 0x89 ? png_size(data, size, &w, &h)
                                     : data[0] == 0xFF && data[1] == 0xD8 && cover_jpeg_size(data, size, &w, &h);
  if (!sized || !side_ok(w) || !side_ok(h) || !decodes_at(data, size, w, h)) return false;
  if (width) *width = int(w);
  if (height) *height = int(h);
  return true;
}

// Runs the download program on one URL and judges it by exit code and HTTP status together. The
// body goes to output_path, while the status text goes through standard output into a file beside
// it. Unless the result is a download, nothing is meant to remain at output_path.
int launcher_cover_fetch_curl(void* user, const char* url, const char* output_path) {
  const Tool tool = current_tool();
  if (!program_usable(tool.path.c_str())) return kLauncherCoverFetchNoTool;
  if (!fetch_url_ok(url) || !output_path || !*output_path || strnlen(output_path, kOutputPathLimit) >= kOutputPathLimit)
    return kLauncherCoverFetchFailed;
  const std::string status_path = std::string(output_path) + ".code";
  // Leftovers go first: an old body could pass for a new download, and an old status file would
  // block the exclusive create.
  platform_file_remove(output_path);
  platform_file_remove(status_path.c_str());
  const int status_fd = platform_file_create_exclusive(status_path.c_str());
  if (status_fd < 0) return kLauncherCoverFetchFailed;

  // The arguments go straight to the program, without a shell. Redirects are followed, but both
  // protocol options hold them to https. curl's own limit of 20 seconds ends before the default
  // wait of 30, so the kill below is for a child that hangs.
  const char* args[] = {tool.path.c_str(), "-s", "-S", "-L", "--max-time", "20", "--proto", "=https", "--proto-redir",
                        "=https", "-o", output_path, "-w", "%{http_code}", url, nullptr};
  PlatformSpawnOptions options;
  options.streams[0].kind = kPlatformStreamNull;
  options.streams[1] = {kPlatformStreamDescriptor, nullptr, false, status_fd};
  options.streams[2].kind = kPlatformStreamNull;
  PlatformChild child;
  const int spawn_error = platform_spawn_with(tool.path.c_str(), const_cast<char* const*>(args), options, &child);
  // The child has its own copy of the descriptor, so the parent's can go whether or not the spawn
  // worked.
  close(status_fd);

  bool ran = false;
  if (!spawn_error) {
    int exit_code = -1;
    const int waited = platform_wait(child.pid, tool.run_wait_ms, &exit_code);
    if (waited == 0) {
      platform_kill(child.pid, false);
      // This wait collects the killed child. Its return value is not stored, so waited stays 0 and
      // the run counts as failed even if the child left with code 0.
      platform_wait(child.pid, tool.kill_wait_ms, &exit_code);
    }
    ran = waited == 1 && exit_code == 0;
  }
  const int status = read_status(status_path.c_str());
  platform_file_remove(status_path.c_str());
  if (ran && status == 200) return kLauncherCoverFetchDownloaded;
  platform_file_remove(output_path);
  // Without a fail option curl exits with 0 on a 404 and stores the error page, so the status has
  // to decide and the stored page is removed above.
  return ran && status == 404 ? int(kLauncherCoverFetchNotFound) : int(kLauncherCoverFetchFailed);
}

// Tries the serials in order and stops at the first saved cover, whose serial goes to found; found
// is empty on other results. Path and template are checked before the serials, so a bad template
// is reported even when there is no serial. A null fetch means the curl downloader.
LauncherCoverResult launcher_cover_fetch_sync(const char* url_template, const char* const* serials,
                                              int32_t serial_count, const char* output_path,
                                              LauncherCoverFetchFn fetch, void* user,
                                              char found[kLauncherCoverSerialSlot]) {
  if (found) found[0] = 0;
  if (!output_path || !*output_path || strnlen(output_path, kLauncherCoverPathMax + 1) > kLauncherCoverPathMax)
    return kLauncherCoverCannotSave;
  if (!launcher_cover_template_ok(url_template)) return kLauncherCoverNoSource;
  // The working file sits in the output's folder, so the final rename stays within one directory
  // and the old cover is untouched until the new one has passed its check.
  const std::string working = std::string(output_path) + ".part";
  if (!serials || serial_count <= 0) return kLauncherCoverNoSerial;
  if (!fetch) fetch = launcher_cover_fetch_curl;

  int attempts = 0;
  bool bad_picture = false, fetch_failed = false, no_tool = false;
  for (const std::string& serial : usable_serials(serials, serial_count, size_t(serial_count))) {
    char url[kLauncherCoverUrlSize];
    if (!launcher_cover_url(url_template, serial.c_str(), url, sizeof(url))) continue;
    ++attempts;
    platform_file_remove(working.c_str());
    const int fetched = fetch(user, url, working.c_str());
    if (fetched == kLauncherCoverFetchNoTool) {
      platform_file_remove(working.c_str());
      no_tool = true;
      // A missing program would fail the remaining serials as well, so there is no point in trying
      // them.
      break;
    }
    // A missing cover is not an error yet, as a later serial of the same disc may have one.
    if (fetched == kLauncherCoverFetchNotFound) continue;
    if (fetched != kLauncherCoverFetchDownloaded) {
      fetch_failed = true;
      continue;
    }
    if (!launcher_cover_check_file(working.c_str(), nullptr, nullptr)) {
      bad_picture = true;
      platform_file_remove(working.c_str());
      continue;
    }
    if (!place_cover(working.c_str(), output_path)) {
      platform_file_remove(working.c_str());
      // A cover that cannot be stored ends the search, since the next serial would go to the same
      // place.
      return kLauncherCoverCannotSave;
    }
    if (found) memcpy(found, serial.c_str(), serial.size() + 1);
    return kLauncherCoverSaved;
  }
  if (!attempts) return kLauncherCoverNoSerial;
  // When several serials fail in different ways, the most telling reason wins. A 404 followed by a
  // failed transfer gives not fetched; not found is left for the case where each attempt ended in
  // a 404.
  if (bad_picture) return kLauncherCoverNotPicture;
  if (fetch_failed) return kLauncherCoverNotFetched;
  if (no_tool) return kLauncherCoverNoCurl;
  return kLauncherCoverNotFound;
}

// Copies all text inputs before returning, so the caller may free them. fetch_user is kept as a
// bare pointer and must outlive the job. False means a bad output path, a job still running or a
// thread that could not start.
bool launcher_cover_job_start(const char* url_template, const char* const* serials, int32_t serial_count,
                              const char* output_path, LauncherCoverFetchFn fetch, void* user) {
  if (!output_path || !*output_path || strnlen(output_path, kLauncherCoverPathMax + 1) > kLauncherCoverPathMax)
    return false;
  {
    std::lock_guard<std::mutex> hold(g_cover_lock);
    if (g_cover_job.state == kJobRunning) return false;
    CoverJob& job = g_cover_job;
    const std::vector<std::string> kept = usable_serials(serials, serial_count, kJobSerialMax);
    for (size_t i = 0; i < kept.size(); ++i) fixed_text_copy(job.serials[i], kept[i].c_str());
    job.serial_count = int32_t(kept.size());
    const bool template_fits =
        url_template && strnlen(url_template, kLauncherCoverTemplateMax) < kLauncherCoverTemplateMax;
    // A null or overlong template is stored as an empty string instead of being cut, so the job
    // ends with the no-source result. Missing serials likewise show up as a result of the job.
    fixed_text_copy(job.url_template, template_fits ? url_template : "");
    fixed_text_copy(job.output_path, output_path);
    job.fetch = fetch ? fetch : launcher_cover_fetch_curl;
    job.fetch_user = user;
    job.found[0] = 0;
    job.result = kLauncherCoverFetching;
    job.finished = false;
    // Set before the lock is released, so a second start is refused even before the thread exists.
    job.state = kJobRunning;
  }
  try {
    // The thread is detached and works on a global, which outlives the caller's stack frame.
    std::thread(cover_thread_main, &g_cover_job).detach();
  } catch (...) {
    std::lock_guard<std::mutex> hold(g_cover_lock);
    // Without this reset the job would read as running for good and later starts would be refused.
    g_cover_job.state = kJobIdle;
    return false;
  }
  return true;
}

// May be called repeatedly: the result of a finished job stays until the next start. found is
// written just when the job is done, and holds an empty string if no cover was saved.
int32_t launcher_cover_job_poll(char found[kLauncherCoverSerialSlot]) {
  std::lock_guard<std::mutex> hold(g_cover_lock);
  if (g_cover_job.state == kJobIdle) return kLauncherCoverNone;
  if (g_cover_job.state == kJobRunning) return kLauncherCoverFetching;
  if (found) memcpy(found, g_cover_job.found, kLauncherCoverSerialSlot);
  return g_cover_job.result;
}

// Returns true once per finished job, so a caller can react to the end a single time while still
// polling the result for display.
bool launcher_cover_job_take_finished() {
  std::lock_guard<std::mutex> hold(g_cover_lock);
  const bool finished = g_cover_job.finished;
  g_cover_job.finished = false;
  return finished;
}

const char* launcher_cover_state_text(int32_t code) {
  switch (code) {
    case kLauncherCoverFetching:
      return "Fetching the cover...";
    case kLauncherCoverSaved:
      return "Cover saved.";
    case kLauncherCoverNotFound:
      return "No cover for this disc at the source.";
    case kLauncherCoverNotFetched:
      return "The cover could not be fetched (no network?).";
    case kLauncherCoverNotPicture:
      return "The file that came back is not a picture.";
    case kLauncherCoverNoSerial:
      return "This disc has no serial to look up.";
    case kLauncherCoverNoCurl:
      return "This system has no curl to fetch the cover with.";
    case kLauncherCoverCannotSave:
      return "The cover could not be saved in the game folder.";
    case kLauncherCoverNoSource:
      return "This game does not name a place to fetch covers from.";
    // A code without its own text, such as the one for no job, gives an empty string rather than
    // null.
    default:
      return "";
  }
}

// Null or an empty path, and waits of 0 or less, bring back the defaults. A download already under
// way keeps the copy it took at its start.
void launcher_cover_set_tool_for_test(const char* path, int run_wait_ms, int kill_wait_ms) {
  std::lock_guard<std::mutex> hold(s_tool.lock);
  s_tool.path = path ? path : "";
  s_tool.run_wait_ms = run_wait_ms;
  s_tool.kill_wait_ms = kill_wait_ms;
}
