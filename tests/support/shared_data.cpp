#include "support/shared_data.h"

#include <sys/stat.h>

#include <cstdlib>

std::string shared_path(const std::string& rel) {
  // The tree sits beside the source tree; a worktree nested deeper finds it
  // further up.
  std::string base = GORVASH_SHARED_DIR;
  std::string parent = base.substr(0, base.rfind('/'));
  for (std::string dir = parent; !dir.empty(); dir = dir.substr(0, dir.rfind('/'))) {
    struct stat st;
    std::string candidate = dir + "/shared/" + rel;
    if (stat(candidate.c_str(), &st) == 0) return candidate;
  }
  return {};
}

bool shared_required() {
  const char* v = getenv("GORVASH_REQUIRE_SHARED");
  return v && *v;
}
