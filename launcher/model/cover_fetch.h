// Cover pictures of disc games, fetched from a web source the host names by a
// URL template in which every "{serial}" stands for the disc's serial. Only
// https is ever asked for, redirects included; the download runs /usr/bin/curl
// from an argument vector (no shell) and lands in "<cover>.part", which
// reaches the cover's path only by a rename after it passed the picture check:
// a partial download or a page that is no picture never replaces a cover.
// Every failure is a result code with its text; nothing is logged.
//
// One job at a time runs on its own detached thread; the launcher starts it
// and polls it each frame, never waiting for it. Everything else here runs on
// any thread.
#pragma once
#include <cstddef>
#include <cstdint>

enum LauncherCoverResult : int32_t {
  kLauncherCoverNone = 0,
  kLauncherCoverFetching = 1,
  kLauncherCoverSaved = 2,
  kLauncherCoverNotFound = 3,
  kLauncherCoverNotFetched = 4,
  kLauncherCoverNotPicture = 5,
  kLauncherCoverNoSerial = 6,
  kLauncherCoverNoCurl = 7,
  kLauncherCoverCannotSave = 8,
  kLauncherCoverNoSource = 9,
};

// What a fetch function answers.
enum LauncherCoverFetch : int {
  kLauncherCoverFetchDownloaded = 0,
  kLauncherCoverFetchNotFound = 1,
  kLauncherCoverFetchFailed = 2,
  kLauncherCoverFetchNoTool = 3,
};

// Downloads `url` to `output_path`: a LauncherCoverFetch value.
using LauncherCoverFetchFn = int (*)(void* user, const char* url, const char* output_path);

// A serial is four letters, an optional '-' or '_', and five digits of which
// the last two may follow a '.' ("slus_012.34"). Normalised: upper-case
// letters, '-', the digits ("SLUS-01234"), 10 characters.
constexpr size_t kLauncherCoverSerialSize = 11;
constexpr size_t kLauncherCoverSerialSlot = 16;
// Templates are shorter than this; URLs fit 448 bytes with their NUL.
constexpr size_t kLauncherCoverTemplateMax = 400;
constexpr size_t kLauncherCoverUrlSize = 448;
constexpr size_t kLauncherCoverPathMax = 1024;
// A cover file holds 1,024 bytes to 8 MiB, 64 to 4,096 pixels each way.
constexpr size_t kLauncherCoverFileMin = 1024;
constexpr size_t kLauncherCoverFileMax = size_t(8) << 20;
constexpr int kLauncherCoverSideMin = 64;
constexpr int kLauncherCoverSideMax = 4096;

// The normalised serial in `out` and true, or false (out emptied).
bool launcher_cover_serial(const char* text, char out[kLauncherCoverSerialSize]);

// "https://", then a letter or digit, then only letters, digits, '-', '.',
// '/', '_' and "{serial}" markers, at least one marker, under 400 characters.
// No port, query or escape can appear.
bool launcher_cover_template_ok(const char* url_template);

// The template with each marker replaced by the normalised serial. The buffer
// is emptied first and holds the URL only on success.
bool launcher_cover_url(const char* url_template, const char* serial, char* buffer, size_t size);

// Whether the launcher offers the fetch at all.
bool launcher_cover_fetch_offered(const char* url_template, int suppress);

// Whether /usr/bin/curl is an executable file.
bool launcher_cover_tool_available();

// Whether the file is a picture a cover may be: a regular file of the sizes
// above holding a PNG or a baseline or progressive JPEG whose header gives
// both sides in range and which decodes whole to that size. Width and height
// are set on success.
bool launcher_cover_check_file(const char* path, int* width, int* height);

// The default fetch function: curl to `output_path`, at most 30 s (then it is
// killed), kept only for HTTP status 200; 404 answers not found.
int launcher_cover_fetch_curl(void* user, const char* url, const char* output_path);

// Tries the serials in order (duplicates and ones that do not normalise are
// skipped) until one gives a picture, saved at `output_path`. `fetch` null
// means launcher_cover_fetch_curl. Answers 2..9; `found` gets the serial of
// the saved cover, else the empty text.
LauncherCoverResult launcher_cover_fetch_sync(const char* url_template, const char* const* serials,
                                              int32_t serial_count, const char* output_path,
                                              LauncherCoverFetchFn fetch, void* user,
                                              char found[kLauncherCoverSerialSlot]);

// Starts the job on its thread with the first four usable serials; false when
// a job runs, the output path is empty or longer than 1,024 characters, or no
// thread could start.
bool launcher_cover_job_start(const char* url_template, const char* const* serials, int32_t serial_count,
                              const char* output_path, LauncherCoverFetchFn fetch, void* user);
// 0 idle, 1 fetching, else the finished job's result, which stays until the
// next start; `found` (may be null) is set only for a finished job.
int32_t launcher_cover_job_poll(char found[kLauncherCoverSerialSlot]);
// True once per finished job.
bool launcher_cover_job_take_finished();

// The player's text of a result code; "" for 0 and unknown codes.
const char* launcher_cover_state_text(int32_t code);

// Test seam: the curl program to run (null: /usr/bin/curl) and the waits for
// it to end and, once killed, to be gone (0 or less: 30,000 and 5,000 ms).
void launcher_cover_set_tool_for_test(const char* path, int run_wait_ms, int kill_wait_ms);
