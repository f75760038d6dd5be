// The modder's tool for this game's mod packages.
//
//   modpkg [--root DIR] export ID VERSION FILE   packs an installed version into
//                                                FILE and prints its digest
//   modpkg [--root DIR] install FILE             installs a .rirudur archive
//   modpkg [--root DIR] remove ID VERSION        removes an installed version
//   modpkg [--root DIR] set                      prints the effective mod set
//   modpkg [--root DIR] STEP...                  runs the steps in order:
//     rows                      prints the rows the Mods page gets
//     enable ID FEATURE on|off  switches a feature (with what it requires)
//     commit ROM                commits the selection for play with ROM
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
#include "mods/mod_provider.h"
#include "mods/mod_runtime.h"
#include "mods/runtime/provider.h"
#include "platform/fs.h"

namespace {

// Runs one package command, or a series of steps on the mod selection, against a mods directory.
// main takes off --root and checks the shape of the whole command line before it initialises the
// mod runtime, so a mistyped line ends in the usage text and exit code 2 with the runtime
// untouched. The steps go through the provider's table of functions and share one initialisation,
// so a commit follows the enables given before it. export, install, remove and set each stand
// alone in a run. The functions that do the work return the exit code, which main passes on.
int usage() {
  fputs("usage: modpkg [--root DIR] export ID VERSION FILE | install FILE | remove ID VERSION | set\n"
        "       modpkg [--root DIR] (rows | enable ID FEATURE on|off | commit ROM)...\n",
        stderr);
  return 2;
}

// Returns the exit code too, so a caller can report and leave in one statement.
int refused(const char* message) {
  fprintf(stderr, "%s\n", message);
  return 1;
}

std::string default_root() {
  char* exe = platform_executable_path();
  // Stays relative to the working directory when the tool's own path is unknown or has no slash.
  std::string root = "mods/preloaded";
  if (exe) {
    std::string path = exe;
    free(exe);
    const size_t slash = path.rfind('/');
    // Keeps the slash: /games/modpkg gives /games/mods/preloaded.
    if (slash != std::string::npos) root = path.substr(0, slash + 1) + root;
  }
  return root;
}

int export_package(const char* id, const char* version, const char* file) {
  uint8_t* blob = nullptr;
  int32_t size = 0;
  // The digest has room for 64 characters and the ending NUL.
  char digest[65], error[512];
  if (!snes_mod_runtime_export_package_c(id, version, &blob, &size, digest, sizeof digest, error, sizeof error))
    return refused(error);
  const int stored = ostrel_atomic_file_store(file, blob, size_t(size));
  // Saved at once, since freeing the blob may change errno before the message is made.
  const int err = errno;
  snes_mod_runtime_free_blob_c(blob);
  if (!stored) {
    fprintf(stderr, "cannot write %s: %s\n", file, strerror(err));
    return 1;
  }
  // Comes after the store, so a digest on standard output means that the file was written.
  printf("%s\n", digest);
  return 0;
}

int install(const char* file) {
  std::string id, version, error;
  // id and version come back from the call, which is why the command line gives just the file.
  if (!Varlune::install_archive(file, id, version, &error, false)) return refused(error.c_str());
  printf("installed %s %s\n", id.c_str(), version.c_str());
  return 0;
}

// The steps that work on the selection, run in order in one call.

bool is_step(const char* word) {
  // main asks this of the first word alone. Later words are judged by steps_well_formed, so steps
  // and package commands cannot be mixed in one run.
  return strcmp(word, "rows") == 0 || strcmp(word, "enable") == 0 || strcmp(word, "commit") == 0;
}

// The whole list of steps, or false for a bad one.
bool steps_well_formed(const std::vector<const char*>& args) {
  // i jumps by the length of each step, so that arguments are not taken for step names. "enable a
  // b on rows" goes 0, 4, 5 and passes; "enable a b" fails at once because 0 + 4 is more than 3.
  // That size test has to come before args[i + 3] is read. An empty list would pass, but main has
  // ruled it out.
  for (size_t i = 0; i < args.size();) {
    const std::string step = args[i];
    if (step == "rows") {
      i += 1;
    } else if (step == "enable" && i + 4 <= args.size() &&
               (strcmp(args[i + 3], "on") == 0 || strcmp(args[i + 3], "off") == 0)) {
      i += 4;
    } else if (step == "commit" && i + 2 <= args.size()) {
      // Whatever follows is the ROM, even the word "rows".
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

// Goes through the packages with their versions, then the features with their options, resources
// and diagnostics. Where the provider gives a count, an entry that cannot be fetched is skipped
// and the loop goes on; options and resources have no count, so their first failed fetch ends the
// list.
void print_rows(const OstrelLauncherCModProvider& p) {
  const int packages = p.package_count(p.user_data);
  for (int i = 0; i < packages; ++i) {
    OstrelLauncherCModPackage package;
    if (!p.package_get(p.user_data, i, &package)) continue;
    printf("package %s %s \"%s\": %s\n", package.id, package.version, package.name, package.status);
    const int versions = p.version_count(p.user_data, package.id);
    for (int v = 0; v < versions; ++v) {
      OstrelLauncherCModVersion version;
      if (!p.version_get(p.user_data, package.id, v, &version)) continue;
      printf("  version %s%s%s\n", version.version, version.selected ? ", selected" : "",
             version.removable ? ", removable" : "");
    }
  }
  const int features = p.feature_count(p.user_data);
  for (int i = 0; i < features; ++i) {
    OstrelLauncherCModFeature f;
    if (!p.feature_get(p.user_data, i, &f)) continue;
    printf("feature %s/%s \"%s\": %s\n", f.package_id, f.feature_id, f.feature_name, f.status);
    if (f.description[0]) printf("  description: %s\n", f.description);
    for (int o = 0;; ++o) {
      OstrelLauncherCModOption option;
      if (!p.feature_option_get(p.user_data, f.package_id, f.feature_id, o, &option)) break;
      static const char* const kTypes[] = {"boolean", "choice", "integer"};
      // An unknown type falls back to the last name, which keeps the index inside kTypes. Type 7
      // would print "integer", but without the range, since that tests for exactly 2.
      printf("  option %s = \"%s\" (%s, default \"%s\"", option.id, option.value,
             kTypes[option.type >= 0 && option.type <= 2 ? option.type : 2], option.default_value);
      if (option.type == 2)
        printf(", %lld to %lld step %lld", static_cast<long long>(option.minimum),
               static_cast<long long>(option.maximum), static_cast<long long>(option.step));
      printf(")");
      for (int c = 0; c < option.choice_count; ++c) {
        OstrelLauncherCModChoice choice;
        // Choice 0 follows a colon and the others a comma, as in : a "A", b "B".
        if (p.feature_choice_get(p.user_data, f.package_id, f.feature_id, option.id, c, &choice))
          printf("%s %s \"%s\"", c ? "," : ":", choice.value, choice.label);
      }
      printf("\n");
    }
    for (int r = 0;; ++r) {
      OstrelLauncherCModResource resource;
      if (!p.resource_get(p.user_data, f.package_id, f.feature_id, r, &resource)) break;
      printf("  resource %s \"%s\" = \"%s\": %s (%s, %s)\n", resource.id, resource.label, resource.path,
             resource.status, resource.required ? "required" : "optional", resource.ready ? "ready" : "not ready");
    }
    const int diagnostics = p.diagnostic_count(p.user_data, f.package_id, f.feature_id);
    for (int d = 0; d < diagnostics; ++d) {
      OstrelLauncherCModDiagnostic diagnostic;
      if (p.diagnostic_get(p.user_data, f.package_id, f.feature_id, d, &diagnostic))
        printf("  diagnostic %s: %s\n", diagnostic.key, diagnostic.message);
    }
  }
}

// Expects args that passed steps_well_formed, and reads the words after a step without checking
// that they exist. The first refusal ends the run; steps already done are not undone here.
int run_steps(const std::vector<const char*>& args) {
  const OstrelLauncherCModProvider& p = Varlune::provider;
  for (size_t i = 0; i < args.size();) {
    const std::string step = args[i];
    if (step == "rows") {
      print_rows(p);
      // Pushes the rows out before a later step can write its refusal to standard error, so the
      // two keep their order when both go to one place.
      fflush(stdout);
      i += 1;
    } else if (step == "enable") {
      const char *id = args[i + 1], *feature = args[i + 2];
      // Anything but "on" switches off; the check beforehand has let through just "on" and "off".
      if (!p.feature_enable(p.user_data, id, feature, strcmp(args[i + 3], "on") == 0)) {
        const char* error = p.last_error(p.user_data);
        // A refusal without a text is reported as a package or feature that is not installed.
        if (*error) return refused(error);
        fprintf(stderr, "no installed package %s has a feature %s\n", id, feature);
        return 1;
      }
      i += 4;
    } else {
      // The remaining step is commit, with the ROM in the next word.
      if (!p.commit(p.user_data, args[i + 1])) {
        const char* error = p.last_error(p.user_data);
        return refused(*error ? error : "The mod operation failed.");
      }
      printf("committed\n");
      i += 2;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const char*> args(argv + 1, argv + argc);
  std::string root = default_root();
  // Recognised as the first word and with a directory after it. A lone --root goes on to the
  // command test and ends in the usage text.
  if (args.size() >= 2 && strcmp(args[0], "--root") == 0) {
    // An empty directory is a bad command line and does not mean the default.
    if (!*args[1]) return usage();
    root = args[1];
    // From here args[0] is the command or first step, whether or not --root was given.
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return usage();
  if (is_step(args[0])) {
    if (!steps_well_formed(args)) return usage();
    if (!snes_mod_runtime_initialize_c(root.c_str(), kGameHost.game_id, kGameHost.rom_sha256))
      return refused(snes_mod_runtime_last_error_c());
    return run_steps(args);
  }
  const std::string command = args[0];
  // Exact word counts refuse surplus words as well, and they guarantee that the arguments read
  // below exist.
  const bool known = (command == "export" && args.size() == 4) || (command == "install" && args.size() == 2) ||
                     (command == "remove" && args.size() == 3) || (command == "set" && args.size() == 1);
  if (!known) return usage();
  if (!snes_mod_runtime_initialize_c(root.c_str(), kGameHost.game_id, kGameHost.rom_sha256))
    return refused(snes_mod_runtime_last_error_c());
  if (command == "export") return export_package(args[1], args[2], args[3]);
  if (command == "install") return install(args[1]);
  if (command == "remove") {
    if (!Varlune::provider_remove(nullptr, args[1], args[2])) {
      // The runtime's own reason comes first; the fixed text stands in when it is empty.
      const char* error = snes_mod_runtime_last_error_c();
      return refused(*error ? error : "Cannot remove package version.");
    }
    printf("removed %s %s\n", args[1], args[2]);
    return 0;
  }
  // "set" is what remains of the known commands. Its text goes out as it is, with no newline
  // added.
  fputs(Varlune::effective_set_text().c_str(), stdout);
  return 0;
}
