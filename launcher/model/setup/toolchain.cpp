/*
 * Finds a pack of build tools or installs one, and edits this process's environment so that the
 * programs it starts use that pack. Activation picks one pack root among several folders;
 * resolving builds on it, falls back to variables and the PATH, and leaves the tool paths in
 * `g_codegen`. The ensure hook resolves first, then unpacks a given zip or downloads one, and
 * resolves again, because only that second pass switches to what was installed. Both ways of
 * installing end in `codegen_extract_zip`. The update check activates a pack, reads its version
 * and compares it with a fetched tag.
 */
#include "launcher/model/setup/toolchain.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "platform/dialog.h"
#include "platform/file_access.h"
#include "platform/fs.h"
#include "platform/process.h"

#ifndef GORVASH_TOOLCHAIN_ASSET
#define GORVASH_TOOLCHAIN_ASSET ""
#endif
#ifndef GORVASH_TOOLCHAIN_DOWNLOAD_ENDPOINT
#define GORVASH_TOOLCHAIN_DOWNLOAD_ENDPOINT ""
#endif
#ifndef GORVASH_TOOLCHAIN_LATEST_ENDPOINT
#define GORVASH_TOOLCHAIN_LATEST_ENDPOINT ""
#endif
#ifndef GORVASH_TOOLCHAIN_SHA256
#define GORVASH_TOOLCHAIN_SHA256 ""
#endif

namespace {

// Counts the terminating zero, so the longest path `joined` can give is 1,399 characters, which is
// also the most `codegen_make_dirs` takes.
constexpr size_t kCachePathMax = 1400;
constexpr size_t kUrlMax = 512;
// 8 MiB for one zip listing. A longer one is reported as cut, and the zip is then refused instead
// of being checked in part.
constexpr size_t kListingMax = size_t(8) << 20;

// Filled by position, so the order must follow the fields of the struct. The tools are full paths
// because `codegen_run_wait` does no PATH search.
const CodegenToolchainSettings kBuildSettings = {
    GORVASH_TOOLCHAIN_ASSET,  GORVASH_TOOLCHAIN_DOWNLOAD_ENDPOINT, GORVASH_TOOLCHAIN_LATEST_ENDPOINT,
    GORVASH_TOOLCHAIN_SHA256, "/usr/bin/curl",                     "/usr/bin/unzip",
    "/usr/bin/zipinfo",
};
const CodegenToolchainSettings* s_settings = &kBuildSettings;

// Relative to the pack root and tried in this order; the order also decides which path remains
// when none of them exists.
const char* const kPythonCandidates[] = {"python/bin/python3", "python/python", "python/python3"};
const char* const kExtractFailed = "Failed to extract the toolchain zip (tar/unzip).";

// An empty result stands for a path that did not fit, so callers test for it before they use the
// path.
std::string joined(const std::string& base, const char* rel) {
  char out[kCachePathMax];
  return codegen_join(base.c_str(), rel, out, sizeof(out)) ? std::string(out) : std::string();
}

// This one file is what makes a folder a pack. A compiler or Python may still be absent, which
// `codegen_resolve_tools` deals with.
bool pack_root_has_cmake(const std::string& folder) {
  if (folder.empty()) return false;
  const std::string cmake = joined(folder, "bin/cmake");
  return !cmake.empty() && codegen_is_file(cmake.c_str());
}

// The cache folders in the order they are preferred; each variable counts
// only when set and non-empty, and a folder that does not fit is dropped.
std::vector<std::string> cache_bases() {
  struct Source {
    const char* variable;
    const char* rel;
  };
  // An empty `rel` means the variable names the cache folder itself. With only HOME=/home/u set,
  // the one base is /home/u/.local/share/fennick/toolchains/cmake-clang-v1.
  static const Source kSources[] = {
      {"FENNICK_TOOLCHAIN_CACHE", ""},
      {"FENNICK_DATA_HOME", "toolchains/cmake-clang-v1"},
      {"LOCALAPPDATA", "fennick/toolchains/cmake-clang-v1"},
      {"XDG_DATA_HOME", "fennick/toolchains/cmake-clang-v1"},
      {"HOME", ".local/share/fennick/toolchains/cmake-clang-v1"},
  };
  std::vector<std::string> bases;
  for (const Source& source : kSources) {
    const char* value = getenv(source.variable);
    if (!codegen_has_text(value)) continue;
    const std::string base = *source.rel ? joined(value, source.rel) : std::string(value);
    // A value used as it stands has not been through `joined`, so its length is checked here.
    if (!base.empty() && base.size() < kCachePathMax) bases.push_back(base);
  }
  return bases;
}

// Only the first base is tried; the next ones are not a fallback when it cannot be created.
// `codegen_make_dirs` reports no failure, so the folder test afterwards is what decides.
bool preferred_cache_root(std::string* out) {
  const std::vector<std::string> bases = cache_bases();
  if (bases.empty()) return false;
  codegen_make_dirs(bases[0].c_str());
  *out = bases[0];
  return codegen_is_dir(out->c_str());
}

// Compares whole entries, so "/opt/a" is not found in "/opt/ab:/bin". The match is by exact text,
// and a null path has no entries.
bool path_has_entry(const char* path, const std::string& folder) {
  for (const char* p = path; p && *p;) {
    const char* end = strchr(p, ':');
    const size_t n = end ? size_t(end - p) : strlen(p);
    if (n == folder.size() && memcmp(p, folder.data(), n) == 0) return true;
    if (!end) break;
    p = end + 1;
  }
  return false;
}

// An unset or empty PATH becomes the folder alone: a trailing ":" would
// search the working folder.
void path_prepend(const std::string& folder) {
  const char* old = getenv("PATH");
  // Activation runs many times in one process; without this test each run would make the PATH
  // longer.
  if (path_has_entry(old, folder)) return;
  const std::string value = codegen_has_text(old) ? folder + ":" + old : folder;
  setenv("PATH", value.c_str(), 1);
}

// Does nothing when the file is missing, so a pack without a compiler leaves the CC and CXX that
// were already set.
void set_if_file(const char* variable, const std::string& path) {
  if (!path.empty() && codegen_is_file(path.c_str())) setenv(variable, path.c_str(), 1);
}

void set_if_dir(const char* variable, const std::string& path) {
  if (!path.empty() && codegen_is_dir(path.c_str())) setenv(variable, path.c_str(), 1);
}

// The first tool of `names` on the PATH, into `out`.
bool find_on_path(const char* const* names, size_t count, char* out, size_t size) {
  for (size_t i = 0; i < count; ++i)
    if (platform_find_program(names[i], out, size)) return true;
  return false;
}

// The value of `variable` when it names an existing file that fits.
bool tool_from_variable(const char* variable, char* out, size_t size) {
  const char* value = getenv(variable);
  // The copy comes last: `out` is touched only for an existing file, and a path that does not fit
  // leaves it empty, which sends the caller on to the PATH.
  return codegen_has_text(value) && codegen_is_file(value) && codegen_copy(out, size, value);
}

// Up to `limit` bytes of a regular file; empty when it cannot be read.
std::string read_prefix(const std::string& path, size_t limit) {
  const int fd = platform_file_open_regular(path.c_str());
  if (fd < 0) return {};
  std::string text(limit, '\0');
  size_t have = 0;
  // One read may return fewer bytes than asked for, hence the loop. An error midway ends it and
  // keeps the bytes read so far.
  while (have < limit) {
    const ssize_t n = read(fd, &text[have], limit - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += size_t(n);
  }
  close(fd);
  text.resize(have);
  return text;
}

// A name that is to land at `dir`: the zip tools take a leading "-" as an option.
std::string as_operand(const char* path) { return path[0] == '-' ? std::string("./") + path : std::string(path); }

// Splits at both kinds of slash and refuses only a whole ".." part: "a/../b" fails, "a..b" passes.
// An empty name comes from a blank line and passes.
bool name_is_safe(const std::string& name) {
  if (name.empty()) return true;
  if (name[0] == '/' || name[0] == '\\') return false;
  size_t start = 0;
  // Runs one step past the last character so that the final part is checked too: in "a/.." the
  // part starting at 2 is closed at i = 4.
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      if (name.compare(start, i - start, "..") == 0 && i - start == 2) return false;
      start = i + 1;
    }
  }
  return true;
}

// `argv` must end with a null pointer. `out` is written only when the program ran, its output
// fitted and it exited with 0.
bool capture(const std::vector<const char*>& argv, std::string* out) {
  std::vector<char> buffer(kListingMax);
  size_t length = 0;
  bool cut = false;
  int code = -1;
  if (!platform_run_capture(argv[0], const_cast<char* const*>(argv.data()), buffer.data(), buffer.size(), &length,
                            &cut, &code) ||
      cut || code != 0)
    return false;
  out->assign(buffer.data(), length);
  return true;
}

// The zip's listing before anything of it is written: every name relative
// and without "..", no entry a link.
bool listing_is_safe(const std::string& zip) {
  std::string names;
  std::string entries;
  // Two listings are needed: "-1" prints bare names, one per line, while the entry type appears
  // only in the "-s" form.
  if (!capture({s_settings->zipinfo, "-1", zip.c_str(), nullptr}, &names)) return false;
  if (!capture({s_settings->zipinfo, "-s", zip.c_str(), nullptr}, &entries)) return false;
  size_t start = 0;
  while (start < names.size()) {
    size_t end = names.find('\n', start);
    // A last line without a line break runs to the end of the text; `start` then lands beyond the
    // size and ends the loop.
    if (end == std::string::npos) end = names.size();
    if (!name_is_safe(names.substr(start, end - start))) return false;
    start = end + 1;
  }
  // The long listing opens each entry's line with its type; "l" is a link.
  for (size_t line = 0; line < entries.size();) {
    if (entries[line] == 'l') return false;
    const size_t end = entries.find('\n', line);
    if (end == std::string::npos) break;
    line = end + 1;
  }
  return true;
}

struct LinkSearch {
  std::string folder;
  bool found = false;
};

bool tree_has_link(const std::string& folder);

void visit_for_links(const char* name, void* user) {
  LinkSearch* search = static_cast<LinkSearch*>(user);
  // The callback has no way to stop the walk, so once a link is found the remaining names are
  // passed over here.
  if (search->found) return;
  const std::string path = search->folder + "/" + name;
  struct stat st;
  // `lstat` looks at the entry itself, so a link to a folder is reported and not followed. An
  // entry that cannot be examined counts as a link, which makes the caller refuse the tree.
  if (lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || (S_ISDIR(st.st_mode) && tree_has_link(path)))
    search->found = true;
}

// Calls itself through `visit_for_links` for each subfolder. A folder that cannot be listed
// answers true, for the same reason as an entry that cannot be examined.
bool tree_has_link(const std::string& folder) {
  LinkSearch search{folder};
  if (!platform_dir_for_each(folder.c_str(), visit_for_links, &search)) return true;
  return search.found;
}

struct SubfolderList {
  std::string folder;
  std::vector<std::string> names;
};

// Names are kept in the order the walk gives them, unsorted, and `codegen_resolve_pack_under`
// takes the first that fits.
void collect_subfolder(const char* name, void* user) {
  SubfolderList* list = static_cast<SubfolderList*>(user);
  if (name[0] == '.') return;
  if (codegen_is_dir((list->folder + "/" + name).c_str())) list->names.push_back(name);
}

// Works on the text alone: "/a/b/" gives "/a", "/b" gives "/", and a bare "b" gives ".". Trailing
// slashes are dropped first, otherwise "/a/b/" would give itself back.
std::string folder_of(const std::string& path) {
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  const size_t slash = path.rfind('/', end ? end - 1 : 0);
  if (slash == std::string::npos || end == 0) return ".";
  size_t keep = slash;
  while (keep > 0 && path[keep - 1] == '/') --keep;
  return keep ? path.substr(0, keep) : std::string("/");
}

bool download_configured() {
  const CodegenToolchainSettings& s = *s_settings;
  // The asset becomes one file name inside the cache's "dl" folder, so anything that could name
  // another folder is refused.
  if (!codegen_has_text(s.asset) || strchr(s.asset, '/') || strcmp(s.asset, ".") == 0 || strcmp(s.asset, "..") == 0)
    return false;
  if (!codegen_has_text(s.download_endpoint) || strncmp(s.download_endpoint, "https://", 8) != 0) return false;
  // SHA-256 is 32 bytes, written as 64 hex digits.
  if (!s.sha256 || strlen(s.sha256) != 64) return false;
  for (const char* p = s.sha256; *p; ++p)
    if (!strchr("0123456789abcdefABCDEF", *p)) return false;
  return true;
}

std::string download_url() {
  std::string url = s_settings->download_endpoint;
  // `back` needs a non-empty string, so `download_configured` must have passed before this is
  // called.
  if (url.back() != '/') url += '/';
  return url + s_settings->asset;
}

// Whether the file's SHA-256 is the pinned one.
bool digest_matches(const std::string& path, const char* expected) {
  const int fd = platform_file_open_regular(path.c_str());
  if (fd < 0) return false;
  OmodSha256Context ctx;
  omod_sha256_init(&ctx);
  std::vector<uint8_t> chunk(1 << 16);
  bool ok = true;
  for (;;) {
    const ssize_t n = read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    // A read error still runs through the final step, but `ok` makes the answer false, so a digest
    // of part of the file cannot match.
    if (n < 0) ok = false;
    if (n <= 0) break;
    omod_sha256_update(&ctx, chunk.data(), uint64_t(n));
  }
  close(fd);
  uint8_t digest[32];
  omod_sha256_final(&ctx, digest);
  char hex[65];
  // Each call writes two digits and a zero, and the next call overwrites that zero. The last one
  // starts at 62 and puts its zero at 64, the end of `hex`.
  for (int i = 0; i < 32; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  // Case is ignored because `download_configured` accepts capital digits, while the text built
  // here is lower case.
  return ok && strcasecmp(hex, expected) == 0;
}

// curl restricted to https, redirects included, giving up on a stalled link.
std::vector<const char*> curl_argv(const std::string& output, const std::string& url, bool quick) {
  // The vector borrows the text of `output`, `url` and the settings, so these must outlive the
  // run. "-f" turns an HTTP error into a non-zero exit, so that an error page is not taken for the
  // file.
  std::vector<const char*> argv = {s_settings->curl, "-fsSL", "--proto", "=https", "--proto-redir", "=https"};
  if (quick) {
    // The version check gets at most 15 seconds in all.
    for (const char* a : {"--connect-timeout", "5", "--max-time", "15"}) argv.push_back(a);
  } else {
    // A pack is large, so there is no limit on the total time; curl gives up when it stays below
    // 1,024 bytes a second for 60 seconds.
    for (const char* a : {"--connect-timeout", "10", "--speed-limit", "1024", "--speed-time", "60", "--retry", "3",
                          "--retry-delay", "2"})
      argv.push_back(a);
  }
  argv.push_back("-o");
  argv.push_back(output.c_str());
  argv.push_back(url.c_str());
  argv.push_back(nullptr);
  return argv;
}

int download_pack(int32_t mode, const std::string& cache, char* error, size_t size, CodegenProgressFn progress,
                  void* user) {
  if (!download_configured()) {
    codegen_set_error(error, size,
              "Toolchain download is not configured in this build; pick a cmake-clang-v1 zip or set "
              "FENNICK_TOOLCHAIN_DIR.");
    return 0;
  }
  codegen_report(progress, user, 0.05f,
         mode == 2 ? "Downloading toolchain update\xE2\x80\xA6"
                   : "Downloading portable cmake/clang (this is large; one time per machine)\xE2\x80\xA6");
  const std::string folder = joined(cache, "dl");
  const std::string file = folder.empty() ? std::string() : joined(folder, s_settings->asset);
  const std::string url = download_url();
  if (file.empty() || file.size() >= kCachePathMax || url.size() >= kUrlMax) {
    codegen_set_error(error, size, "Bad download destination.");
    return 0;
  }
  codegen_make_dirs(folder.c_str());
  // Clears what an earlier run left, so that a file found after curl is from this run.
  unlink(file.c_str());
  int code = 1;
  // A curl that could not be started is reported as exit 1.
  if (!codegen_run_wait(curl_argv(file, url, false).data(), &code)) code = 1;
  if (code != 0) {
    unlink(file.c_str());
    codegen_set_error(error, size,
              "Toolchain download failed (curl exit %lu). Check your network, or pick a cmake-clang-v1 zip you "
              "downloaded.",
              (unsigned long)code);
    return 0;
  }
  if (!codegen_is_file(file.c_str())) {
    codegen_set_error(error, size, "The toolchain download left no file. Pick a cmake-clang-v1 zip you downloaded.");
    return 0;
  }
  // Must come before unpacking: until the digest matches, no zip tool opens the file.
  if (!digest_matches(file, s_settings->sha256)) {
    unlink(file.c_str());
    codegen_set_error(error, size,
              "The toolchain download could not be verified (its SHA-256 is not the one this build expects) and "
              "was deleted.");
    return 0;
  }
  codegen_report(progress, user, 0.70f, "Unpacking toolchain\xE2\x80\xA6");
  // Downloads go to "latest" and the player's own zips to "offline", so neither replaces the
  // other; "latest" is looked at first.
  const std::string latest = joined(cache, "latest");
  const int ok = !latest.empty() && codegen_extract_zip(file.c_str(), latest.c_str(), error, size);
  // The zip goes whether or not unpacking worked; on failure `codegen_extract_zip` has already set
  // the message.
  unlink(file.c_str());
  return ok;
}

}  // namespace

// Keeps the pointer and copies nothing, so the settings must live as long as they are in use. Null
// goes back to the build's own.
void codegen_toolchain_set_settings(const CodegenToolchainSettings* settings) {
  s_settings = settings ? settings : &kBuildSettings;
}

// Tries the folder itself, then "latest", then "offline", then each direct subfolder. With
// /c/latest/bin/cmake present, "/c" gives "/c/latest". Answers 0 also when the path found does not
// fit `out`.
int codegen_resolve_pack_under(const char* folder, char* out, size_t size) {
  if (!codegen_has_text(folder) || !codegen_is_dir(folder)) return 0;
  std::string found;
  for (const char* rel : {"", "latest", "offline"}) {
    const std::string candidate = *rel ? joined(folder, rel) : std::string(folder);
    if (pack_root_has_cmake(candidate)) {
      found = candidate;
      break;
    }
  }
  if (found.empty()) {
    SubfolderList list{folder};
    platform_dir_for_each(folder, collect_subfolder, &list);
    for (const std::string& name : list.names) {
      const std::string candidate = joined(folder, name.c_str());
      if (pack_root_has_cmake(candidate)) {
        found = candidate;
        break;
      }
    }
  }
  return !found.empty() && codegen_copy(out, size, found.c_str());
}

int codegen_activate_toolchain() {
  CodegenHostState& g = g_codegen;
  // Cleared first, so that a search without result leaves no root from an earlier call.
  g.toolchain_root[0] = 0;
  if (!g.player_pack_dir_read) {
    g.player_pack_dir_read = true;
    const char* named = getenv("FENNICK_TOOLCHAIN_DIR");
    // A value too long for the buffer leaves it empty and is then treated like an unset variable.
    codegen_copy(g.player_pack_dir, sizeof(g.player_pack_dir), named ? named : "");
  }
  std::vector<std::string> sources;
  // The order is the preference: the player's folder, the one beside the program, the project's,
  // then the caches.
  if (g.player_pack_dir[0]) sources.push_back(g.player_pack_dir);
  if (g.exe_dir[0]) sources.push_back(joined(g.exe_dir, "toolchain"));
  if (g.project_root[0]) sources.push_back(joined(g.project_root, "toolchain"));
  for (const std::string& base : cache_bases()) sources.push_back(base);
  // The resolver writes straight into `toolchain_root`. A path that does not fit leaves it empty
  // and the search goes on with the next source.
  for (const std::string& source : sources)
    if (!source.empty() && codegen_resolve_pack_under(source.c_str(), g.toolchain_root, sizeof(g.toolchain_root)))
      break;
  if (!g.toolchain_root[0]) return 0;
  const std::string root = g.toolchain_root;
  // Each call puts its folder in front, so new entries end up in reverse order: python,
  // python/bin, bin, then the old PATH.
  path_prepend(joined(root, "bin"));
  if (codegen_is_dir(joined(root, "python/bin").c_str())) path_prepend(joined(root, "python/bin"));
  if (codegen_is_dir(joined(root, "python").c_str())) path_prepend(joined(root, "python"));
  setenv("FENNICK_TOOLCHAIN_DIR", root.c_str(), 1);
  set_if_file("CC", joined(root, "bin/clang"));
  set_if_file("CXX", joined(root, "bin/clang++"));
  // CMake's find_package reads `<name>_DIR` variables as the folder that holds the package's
  // config file.
  set_if_dir("SDL3_DIR", joined(root, "deps/lib/cmake/SDL3"));
  set_if_dir("SDL2_DIR", joined(root, "deps/lib/cmake/SDL2"));
  if (codegen_is_file(joined(root, "deps/include/zlib.h").c_str())) setenv("ZLIB_ROOT", joined(root, "deps").c_str(), 1);
  // Keeps packages installed in the user's own Python folder out of the pack's interpreter.
  setenv("PYTHONNOUSERSITE", "1", 1);
  return 1;
}

int codegen_resolve_tools(char* error, size_t size) {
  CodegenHostState& g = g_codegen;
  const bool pack = codegen_activate_toolchain();
  g.cmake[0] = 0;
  g.python[0] = 0;
  const std::string root = g.toolchain_root;
  if (pack) {
    // The root may be longer than the 512 bytes of `cmake`. The copy then leaves it empty, and the
    // variable and the PATH are tried below.
    codegen_copy(g.cmake, sizeof(g.cmake), joined(root, "bin/cmake").c_str());
    // Without any interpreter the last candidate stays: the generator then
    // fails to start, which says what is missing.
    for (const char* candidate : kPythonCandidates) {
      const std::string path = joined(root, candidate);
      codegen_copy(g.python, sizeof(g.python), path.c_str());
      if (codegen_is_file(path.c_str())) break;
    }
  }
  static const char* const kCmake[] = {"cmake"};
  if (!g.cmake[0] && !tool_from_variable("CMAKE", g.cmake, sizeof(g.cmake)) &&
      !find_on_path(kCmake, 1, g.cmake, sizeof(g.cmake))) {
    codegen_set_error(error, size, "cmake was not found (no toolchain pack, none on PATH).");
    return 0;
  }
  static const char* const kPython[] = {"python3", "python"};
  // With a pack the field is normally filled by now, so the PYTHON variable and the PATH count
  // only without a pack or when its path did not fit.
  if (!g.python[0] && !tool_from_variable("PYTHON", g.python, sizeof(g.python)) &&
      !find_on_path(kPython, 2, g.python, sizeof(g.python))) {
    codegen_set_error(error, size, "python3 was not found (no toolchain pack, none on PATH).");
    return 0;
  }
  // The compiler is not remembered: CMake finds it again through CC or the PATH.
  static const char* const kCompilers[] = {"cc", "clang", "gcc"};
  char compiler[1024];
  if (!(pack && codegen_is_file(joined(root, "bin/clang").c_str())) &&
      !find_on_path(kCompilers, 3, compiler, sizeof(compiler))) {
    codegen_set_error(error, size, "No C compiler found (toolchain pack incomplete?).");
    return 0;
  }
  return 1;
}

// More than a question: it changes the environment and the tool paths in `g_codegen` like any
// other resolve. The reason for a failure is dropped.
int32_t host_toolchain_is_ready() {
  char scratch[256];
  return codegen_resolve_tools(scratch, sizeof(scratch));
}

int codegen_extract_zip(const char* zip, const char* dest, char* error, size_t size) {
  if (!codegen_has_text(zip) || !codegen_is_file(zip)) {
    codegen_set_error(error, size, "Toolchain zip not found: %s", zip ? zip : "");
    return 0;
  }
  if (!codegen_has_text(dest) || !listing_is_safe(as_operand(zip))) {
    codegen_set_error(error, size, "%s", kExtractFailed);
    return 0;
  }
  // Unpacked beside the destination in a folder only this user can enter,
  // which activation skips (its name begins with "."), and moved into place
  // only once it holds a pack: a bad zip leaves the pack in use alone.
  const std::string parent = folder_of(dest);
  codegen_make_dirs(parent.c_str());
  std::string fresh = parent + "/.unpack-XXXXXX";
  // `mkdtemp` writes the chosen name over the six X characters, so it needs the string's own
  // buffer. From here on each failure removes the folder, since every run picks a new name and
  // leftovers would pile up.
  if (!mkdtemp(&fresh[0])) {
    codegen_set_error(error, size, "%s", kExtractFailed);
    return 0;
  }
  const std::string zip_operand = as_operand(zip);
  // "-n" never overwrites, so a name that occurs twice in the zip keeps its first copy and raises
  // no question.
  const char* argv[] = {s_settings->unzip, "-q", "-n", zip_operand.c_str(), "-d", fresh.c_str(), nullptr};
  int code = 1;
  if (!codegen_run_wait(argv, &code) || code != 0 || tree_has_link(fresh)) {
    platform_tree_remove(fresh.c_str());
    codegen_set_error(error, size, "%s", kExtractFailed);
    return 0;
  }
  char pack[kCachePathMax];
  if (!codegen_resolve_pack_under(fresh.c_str(), pack, sizeof(pack))) {
    platform_tree_remove(fresh.c_str());
    codegen_set_error(error, size, "The zip did not contain a cmake-clang-v1 pack (no bin/cmake).");
    return 0;
  }
  // `rename` cannot replace a folder that has something in it, so the old pack is removed first.
  if (platform_path_exists(dest) && !platform_tree_remove(dest)) {
    platform_tree_remove(fresh.c_str());
    codegen_set_error(error, size, "%s", kExtractFailed);
    return 0;
  }
  if (rename(fresh.c_str(), dest) != 0) {
    platform_tree_remove(fresh.c_str());
    codegen_set_error(error, size, "%s", kExtractFailed);
    return 0;
  }
  return 1;
}

int32_t host_ensure_toolchain_with_progress(int32_t mode, const char* zip_path, char* error, int32_t error_size,
                                            CodegenProgressFn progress, void* user) {
  const size_t size = error_size > 0 ? size_t(error_size) : 0;
  if (error && size) error[0] = 0;
  char why[256] = "";
  // Mode 2 asks for an update and so skips the early answer. `why` is kept apart from `error`, so
  // a failed first look leaves no message when the install then works.
  if (mode != 2 && codegen_resolve_tools(why, sizeof(why))) return 1;
  std::string cache;
  if (!preferred_cache_root(&cache)) {
    codegen_set_error(error, size, "No writable toolchain cache (set FENNICK_TOOLCHAIN_CACHE).");
    return 0;
  }
  // A given zip is used in every mode. Without one, mode 0 only reports what is missing, and other
  // modes download.
  if (codegen_has_text(zip_path)) {
    codegen_report(progress, user, 0.05f, "Installing toolchain from zip\xE2\x80\xA6");
    const std::string offline = joined(cache, "offline");
    if (offline.empty()) {
      codegen_set_error(error, size, "Bad toolchain cache folder.");
      return 0;
    }
    if (!codegen_extract_zip(zip_path, offline.c_str(), error, size)) return 0;
  } else if (mode == 0) {
    codegen_set_error(error, size,
              "No portable toolchain found. Enable download, pick a cmake-clang-v1 zip, or set FENNICK_TOOLCHAIN_DIR. "
              "(%s)",
              why);
    return 0;
  } else if (!download_pack(mode, cache, error, size, progress, user)) {
    return 0;
  }
  codegen_report(progress, user, 0.95f, "Checking toolchain\xE2\x80\xA6");
  // Needed even after a good install, since it sets the paths and the environment. The usual
  // search order applies, so a pack beside the program or in the project still comes before the
  // cache.
  if (!codegen_resolve_tools(why, sizeof(why))) {
    codegen_set_error(error, size, "Toolchain installed but unusable: %s", why);
    return 0;
  }
  codegen_report(progress, user, 1.0f, "Toolchain ready");
  return 1;
}

// 0 means no newer version or any failure on the way. `installed` may be filled while `latest`
// stays empty, for instance when the fetch fails.
int32_t host_toolchain_update_available(char* installed, int32_t installed_size, char* latest,
                                        int32_t latest_size) {
  if (installed && installed_size > 0) installed[0] = 0;
  if (latest && latest_size > 0) latest[0] = 0;
  if (!codegen_activate_toolchain()) return 0;
  const std::string version_file = joined(g_codegen.toolchain_root, "fennick-toolchain.json");
  const std::string pack_json = read_prefix(version_file, 4095);
  char have[128];
  if (!json_get_string(pack_json.c_str(), "version", have, sizeof(have))) return 0;
  if (installed && installed_size > 0) snprintf(installed, size_t(installed_size), "%s", have);
  std::string cache;
  if (!preferred_cache_root(&cache)) return 0;
  const std::string folder = joined(cache, "dl");
  const std::string reply = folder.empty() ? std::string() : joined(folder, "latest.json");
  const char* endpoint = s_settings->latest_endpoint;
  if (reply.empty() || !codegen_has_text(endpoint) || strncmp(endpoint, "https://", 8) != 0 || strlen(endpoint) >= kUrlMax)
    return 0;
  codegen_make_dirs(folder.c_str());
  const std::string url = endpoint;
  int code = 1;
  if (!codegen_run_wait(curl_argv(reply, url, true).data(), &code) || code != 0) {
    // A failed transfer can leave part of a reply behind.
    unlink(reply.c_str());
    return 0;
  }
  const std::string answer = read_prefix(reply, 8191);
  unlink(reply.c_str());
  char tag[128];
  if (!json_get_string(answer.c_str(), "tag_name", tag, sizeof(tag))) return 0;
  if (latest && latest_size > 0) snprintf(latest, size_t(latest_size), "%s", tag);
  return codegen_version_is_newer(have, tag) ? 1 : 0;
}

// A text search, not a parser: it takes the first `"key":"` at any depth, with no blanks around
// the colon. An empty value answers 0, like a missing key.
int json_get_string(const char* json, const char* key, char* out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = 0;
  if (!json || !key) return 0;
  char pattern[96];
  const int n = snprintf(pattern, sizeof(pattern), "\"%s\":\"", key);
  if (n < 0 || size_t(n) >= sizeof(pattern)) return 0;
  const char* p = strstr(json, pattern);
  if (!p) return 0;
  p += n;
  size_t length = 0;
  // Leaves room for the terminating zero. A longer value is cut and still answers 1: with a size
  // of 4, "1.2.3" gives "1.2".
  while (*p && *p != '"' && length + 1 < size) {
    if (*p != '\\') {
      out[length++] = *p++;
      continue;
    }
    ++p;
    if (!*p) {
      out[length++] = '\\';
      break;
    }
    const char c = *p++;
    switch (c) {
      case 'b': out[length++] = '\b'; break;
      case 'f': out[length++] = '\f'; break;
      case 'n': out[length++] = '\n'; break;
      case 'r': out[length++] = '\r'; break;
      case 't': out[length++] = '\t'; break;
      case 'u': {
        unsigned value = 0;
        int digits = 0;
        // `strchr` also finds the terminating zero, so `*p` is tested first to stay inside the
        // text.
        for (; digits < 4 && *p && strchr("0123456789abcdefABCDEF", *p); ++digits, ++p) {
          const char d = *p;
          // Setting bit 0x20 turns a capital into a small letter, so "F" and "f" both give 15.
          value = value * 16 + unsigned(d <= '9' ? d - '0' : (d | 0x20) - 'a' + 10);
        }
        out[length++] = digits == 4 && value >= 32 && value <= 126 ? char(value) : '?';
        break;
      }
      default: out[length++] = c; break;
    }
  }
  out[length] = 0;
  return length > 0;
}

// Compares number by number, so 1.10 is newer than 1.9 because 10 > 9. A leading "v" is ignored on
// either side, and null counts as empty text.
bool codegen_version_is_newer(const char* installed, const char* latest) {
  const char* a = installed ? installed : "";
  const char* b = latest ? latest : "";
  if (*a == 'v' || *a == 'V') ++a;
  if (*b == 'v' || *b == 'V') ++b;
  auto number = [](const char** p) {
    unsigned long long value = 0;
    // Stops growing once past 10^12, so a long run of digits cannot overflow; all its digits are
    // still passed over.
    for (; **p >= '0' && **p <= '9'; ++*p) value = value > 1000000000000ULL ? value : value * 10 + unsigned(**p - '0');
    return value;
  };
  while (*a || *b) {
    const char* a_start = a;
    const char* b_start = b;
    const unsigned long long x = number(&a);
    const unsigned long long y = number(&b);
    if (x != y) return y > x;
    if (*a == '.') ++a;
    if (*b == '.') ++b;
    // When all numbers so far are equal, the version with text left counts as the newer one: "1.2"
    // against "1.2.1" gives true.
    if (!*a && !*b) return false;
    if (!*a) return true;
    if (!*b) return false;
    // Characters that are neither digits nor "." (a suffix) are passed one
    // at a time, so that the comparison always ends.
    if (a == a_start) ++a;
    if (b == b_start) ++b;
  }
  // Reached when both texts end together after a passed character, as with "1.0a" and "1.0b": the
  // letters themselves are not compared.
  return false;
}
