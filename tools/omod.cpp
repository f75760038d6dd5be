// The modder's tool for generic mod packages.
//
//   omod check FILE   reads one manifest.toml with the mod core's own rules
//   omod [--root DIR] --game ID --rom FILE COMMAND...
//                     starts a mod context on DIR (default "mods") for that
//                     game and ROM image, then runs the commands in order:
//                     list, install FILE (an .omod archive), commit
//
// Exit codes: 0 accepted, 1 refused (the reason on standard error), 2 a bad
// command line.
#include <cstdio>
#include <cstring>
#include <exception>
#include <set>
#include <string>
#include <vector>

#include "modcore/catalog.h"
#include "modcore/install.h"
#include "modcore/manifest.h"
#include "modcore/state.h"

namespace {

int usage() {
  fputs("usage: omod check FILE\n"
        "       omod [--root DIR] --game ID --rom FILE list|install FILE|commit...\n",
        stderr);
  return 2;
}

int refuse(const std::string& error) {
  // The reason may quote bytes of a file, NUL bytes included.
  const std::string line = "omod: " + error + "\n";
  fwrite(line.data(), 1, line.size(), stderr);
  return 1;
}

int check(const char* path) {
  OstrelMod::Package package;
  std::string error;
  if (!OstrelMod::read_manifest(path, package, &error)) return refuse(error);
  printf("ok %s %s: %zu features, %zu options, %zu resources\n", package.id.c_str(), package.version.c_str(),
         package.features.size(), package.options.size(), package.resources.size());
  return 0;
}

// Every package in force with its features and what validation found.
void list(OstrelMod::Runtime& rt) {
  if (rt.catalog.empty()) puts("no packages");
  for (const auto& [id, versions] : rt.catalog) {
    const OstrelMod::Package* package = OstrelMod::selected_package(rt, id);
    if (!package) continue;
    std::string installed;
    for (const auto& version : versions) installed += (installed.empty() ? "" : ", ") + version.first;
    printf("%s %s (installed: %s)\n", id.c_str(), package->version.c_str(), installed.c_str());
    for (const OstrelMod::Feature& feature : package->features) {
      const bool on = rt.selections[id].features[feature.id].enabled;
      printf("  %s %s\n", feature.id.c_str(), on ? "on" : "off");
      for (const OstrelMod::Diagnostic& d : rt.validation.diagnostics) {
        if (d.package_id != id || d.feature_id != feature.id) continue;
        std::string line = "    " + d.code + ": " + d.message;
        if (!d.other_package_id.empty()) line += " (with " + d.other_package_id + "/" + d.other_feature_id + ")";
        puts(line.c_str());
      }
    }
  }
}

int commit(OstrelMod::Runtime& rt, const char* rom) {
  std::string error;
  if (!OstrelMod::mod_runtime_commit(rom, &error)) return refuse(error);
  for (uint8_t b : rt.identity) printf("%02x", b);
  putchar('\n');
  return 0;
}

int install(OstrelMod::Runtime& rt, const char* archive) {
  std::set<std::pair<std::string, std::string>> before;
  for (const auto& [id, versions] : rt.catalog)
    for (const auto& version : versions) before.emplace(id, version.first);
  if (!internal_mod_install_archive(archive)) return refuse(rt.error);
  for (const auto& [id, versions] : rt.catalog)
    for (const auto& version : versions)
      if (!before.count({id, version.first})) printf("installed %s %s\n", id.c_str(), version.first.c_str());
  return 0;
}

int run(const char* root, const char* game, const char* rom, const std::vector<const char*>& commands) {
  OstrelMod::Runtime rt;
  OstrelMod::ActiveRuntimeScope active(&rt);
  std::string digest, error;
  if (!OstrelMod::sha256_file(rom, digest, &error)) return refuse(error);
  if (!OstrelMod::mod_runtime_initialize(root, game, digest, &error)) return refuse(error);
  for (size_t i = 0; i < commands.size(); ++i) {
    const std::string command = commands[i];
    int code = 0;
    if (command == "list") {
      list(rt);
    } else if (command == "install") {
      code = install(rt, commands[++i]);
    } else if (command == "commit") {
      code = commit(rt, rom);
    }
    if (code) return code;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "check") == 0 && argv[2][0]) return check(argv[2]);
  const char* root = "mods";
  const char* game = nullptr;
  const char* rom = nullptr;
  int i = 1;
  for (; i + 1 < argc && strncmp(argv[i], "--", 2) == 0; i += 2) {
    if (strcmp(argv[i], "--root") == 0) {
      root = argv[i + 1];
    } else if (strcmp(argv[i], "--game") == 0) {
      game = argv[i + 1];
    } else if (strcmp(argv[i], "--rom") == 0) {
      rom = argv[i + 1];
    } else {
      return usage();
    }
  }
  std::vector<const char*> commands;
  for (; i < argc; ++i) {
    const std::string command = argv[i];
    if (command == "install") {
      if (i + 1 == argc) return usage();
      commands.push_back(argv[i++]);  // the archive follows
    } else if (command != "list" && command != "commit") {
      return usage();
    }
    commands.push_back(argv[i]);
  }
  if (!game || !rom || !root[0] || !rom[0] || commands.empty()) return usage();
  try {
    return run(root, game, rom, commands);
  } catch (const std::exception& e) {
    return refuse(e.what());
  }
}
