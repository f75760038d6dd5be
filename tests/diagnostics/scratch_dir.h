// A fresh folder per test under the build tree's scratch area, removed with
// everything in it afterwards; small file helpers for reading results back.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

class ScratchDir {
 public:
  // mkdtemp replaces the XXXXXX inside tmpl itself, so path_ is taken from tmpl after the call.
  // When no folder can be made, path_ stays empty.
  ScratchDir() {
    const char* base = getenv("TEST_TMPDIR");
    if (!base || !*base) base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/diag-XXXXXX";
    if (mkdtemp(tmpl.data())) path_ = tmpl;
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor. An empty
  // path_ means no folder was made.
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  // A copy would remove the same folder when it dies, while the other object still uses it.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// When the file cannot be opened, *out keeps its old contents.
inline bool ReadFile(const std::string& path, std::string* out) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  out->clear();
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  fclose(f);
  return true;
}

// A file that cannot be opened reads as an empty string.
inline std::string ReadAll(const std::string& path) {
  std::string s;
  ReadFile(path, &s);
  return s;
}

inline bool WriteAll(const std::string& path, const std::string& data) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
  // fclose comes first so that the file is closed even after a short write; it also reports a
  // failed flush.
  return fclose(f) == 0 && ok;
}

// symlink_status does not follow links, so a dangling link counts as existing.
inline bool Exists(const std::string& path) { return std::filesystem::exists(std::filesystem::symlink_status(path)); }

inline std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(path)) names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}
