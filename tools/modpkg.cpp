// The modder's tool for this game's mod packages.
//
//   modpkg [--root DIR] export ID VERSION FILE   packs an installed version into
//                                                FILE and prints its digest
//   modpkg [--root DIR] install FILE             installs a .rirudur archive
//   modpkg [--root DIR] remove ID VERSION        removes an installed version
//   modpkg [--root DIR] set                      prints the effective mod set
//
// The root is mods/preloaded beside the tool unless --root names another.
// Exit codes: 0 done, 1 refused (the reason on standard error), 2 a bad
// command line.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "game/game_module.h"
#include "mods/exchange/netplay_set.h"
#include "mods/exchange/package_archive.h"
#include "mods/mod_runtime.h"
#include "platform/fs.h"

namespace {

int usage() {
  fputs("usage: modpkg [--root DIR] export ID VERSION FILE | install FILE | remove ID VERSION | set\n", stderr);
  return 2;
}

int refused(const char* message) {
  fprintf(stderr, "%s\n", message);
  return 1;
}

std::string default_root() {
  char* exe = platform_executable_path();
  std::string root = "mods/preloaded";
  if (exe) {
    std::string path = exe;
    free(exe);
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos) root = path.substr(0, slash + 1) + root;
  }
  return root;
}

int export_package(const char* id, const char* version, const char* file) {
  uint8_t* blob = nullptr;
  int32_t size = 0;
  char digest[65], error[512];
  if (!snes_mod_runtime_export_package_c(id, version, &blob, &size, digest, sizeof digest, error, sizeof error))
    return refused(error);
  const int stored = ostrel_atomic_file_store(file, blob, size_t(size));
  const int err = errno;
  snes_mod_runtime_free_blob_c(blob);
  if (!stored) {
    fprintf(stderr, "cannot write %s: %s\n", file, strerror(err));
    return 1;
  }
  printf("%s\n", digest);
  return 0;
}

int install(const char* file) {
  std::string id, version, error;
  if (!Varlune::install_archive(file, id, version, &error, false)) return refused(error.c_str());
  printf("installed %s %s\n", id.c_str(), version.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const char*> args(argv + 1, argv + argc);
  std::string root = default_root();
  if (args.size() >= 2 && strcmp(args[0], "--root") == 0) {
    if (!*args[1]) return usage();
    root = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return usage();
  const std::string command = args[0];
  const bool known = (command == "export" && args.size() == 4) || (command == "install" && args.size() == 2) ||
                     (command == "remove" && args.size() == 3) || (command == "set" && args.size() == 1);
  if (!known) return usage();
  if (!snes_mod_runtime_initialize_c(root.c_str(), kGameHost.game_id, kGameHost.rom_sha256))
    return refused(snes_mod_runtime_last_error_c());
  if (command == "export") return export_package(args[1], args[2], args[3]);
  if (command == "install") return install(args[1]);
  if (command == "remove") {
    if (!Varlune::provider_remove(nullptr, args[1], args[2])) {
      const char* error = snes_mod_runtime_last_error_c();
      return refused(*error ? error : "Cannot remove package version.");
    }
    printf("removed %s %s\n", args[1], args[2]);
    return 0;
  }
  fputs(Varlune::effective_set_text().c_str(), stdout);
  return 0;
}
