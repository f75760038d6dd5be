// The modder's tool for generic mod packages.
//
//   omod check FILE   reads one manifest.toml with the mod core's own rules
//
// Exit codes: 0 accepted, 1 refused (the reason on standard error), 2 a bad
// command line.
#include <cstdio>
#include <cstring>
#include <string>

#include "modcore/manifest.h"

namespace {

int usage() {
  fputs("usage: omod check FILE\n", stderr);
  return 2;
}

int check(const char* path) {
  OstrelMod::Package package;
  std::string error;
  if (!OstrelMod::read_manifest(path, package, &error)) {
    // The reason may quote bytes of the file, NUL bytes included.
    const std::string line = "omod: " + error + "\n";
    fwrite(line.data(), 1, line.size(), stderr);
    return 1;
  }
  printf("ok %s %s: %zu features, %zu options, %zu resources\n", package.id.c_str(), package.version.c_str(),
         package.features.size(), package.options.size(), package.resources.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "check") == 0 && argv[2][0]) return check(argv[2]);
  return usage();
}
