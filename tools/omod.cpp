// The modder's tool for generic mod packages, and the first embedder of the
// mod core's flat interface (it reaches a context through omod_* only).
//
//   omod check FILE   reads one manifest.toml with the mod core's own rules
//   omod [--root DIR] --game ID --rom FILE [--show OPTION]... COMMAND...
//       starts a mod context on DIR (default "mods") for that game and ROM
//       image, then runs the commands in order:
//         list                          features, their state and findings
//         install ARCHIVE               an .omod archive
//         enable PKG FEATURE 0|1
//         option PKG FEATURE OPTION VALUE
//         resource PKG FEATURE RESOURCE PATH
//         commit                        prints the identity of the contents
//         activate                      runs the committed plugins
//         apply FILE OFFSET EXPECTED REPLACEMENT
//                                       patches FILE (hex offset and bytes)
//                                       and prints the activation identity
//       The executable provides one plugin, "print-options", which prints
//       each option named by --show when it is activated.
//
// Exit codes: 0 accepted, 1 refused (the reason on standard error), 2 a bad
// command line.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "base/atomic_file.h"
#include "modcore/interface/omod.h"
#include "modcore/text/manifest.h"
#include "platform/file_access.h"

namespace {

namespace fs = std::filesystem;

OmodContext* g_context;
std::vector<std::string> g_show;

int usage() {
  fputs("usage: omod check FILE\n"
        "       omod [--root DIR] --game ID --rom FILE [--show OPTION]... COMMAND...\n"
        "       commands: list, install ARCHIVE, enable PKG FEATURE 0|1, option PKG FEATURE OPTION VALUE,\n"
        "       resource PKG FEATURE RESOURCE PATH, commit, activate, apply FILE OFFSET EXPECTED REPLACEMENT\n",
        stderr);
  return 2;
}

int refuse(const std::string& error) {
  // The reason may quote bytes of a file, NUL bytes included.
  const std::string line = "omod: " + error + "\n";
  fwrite(line.data(), 1, line.size(), stderr);
  return 1;
}

int refused(OmodContext* context) { return refuse(omod_error(context)); }

int check(const char* path) {
  OstrelMod::Package package;
  std::string error;
  if (!OstrelMod::read_manifest(path, package, &error)) return refuse(error);
  printf("ok %s %s: %zu features, %zu options, %zu resources\n", package.id.c_str(), package.version.c_str(),
         package.features.size(), package.options.size(), package.resources.size());
  return 0;
}

void print_hex(const uint8_t* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) printf("%02x", bytes[i]);
  putchar('\n');
}

// A whole regular file; never waits on a FIFO or device.
bool read_file(const char* path, std::string& bytes) {
  size_t size = 0;
  const std::unique_ptr<char, decltype(&free)> data(platform_file_read_regular(path, size_t(1) << 30, &size), &free);
  if (!data) return false;
  bytes.assign(data.get(), size);
  return true;
}

bool parse_hex_bytes(const std::string& text, std::vector<uint8_t>& out) {
  if (text.empty() || text.size() % 2) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    char* end = nullptr;
    const std::string pair = text.substr(i, 2);
    const unsigned long value = strtoul(pair.c_str(), &end, 16);
    if (*end || !isxdigit(static_cast<unsigned char>(pair[0]))) return false;
    out.push_back(static_cast<uint8_t>(value));
  }
  return true;
}

// The plugin this executable provides.
void print_options() {
  for (const std::string& id : g_show) {
    char value[4096];
    if (omod_option_get(g_context, id.c_str(), value, sizeof value)) printf("print-options: %s = %s\n", id.c_str(), value);
  }
}

// Every package version folder under the root.
std::set<std::string> installed_versions(const std::string& root) {
  std::set<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator p(fs::path(root) / "packages", ec), end; !ec && p != end; p.increment(ec)) {
    std::error_code inner;
    for (fs::directory_iterator v(p->path(), inner); !inner && v != end; v.increment(inner))
      out.insert(p->path().filename().string() + " " + v->path().filename().string());
  }
  return out;
}

void list(OmodContext* context) {
  const uint64_t count = omod_feature_count(context);
  if (count == 0) puts("no packages");
  for (uint64_t i = 0; i < count; ++i) {
    OmodFeatureInfo feature;
    if (!omod_feature_at(context, i, &feature)) continue;
    printf("%s %s %s\n", feature.package_id, feature.feature_id, feature.enabled ? "on" : "off");
    for (uint64_t d = 0; d < omod_diagnostic_count(context); ++d) {
      OmodDiagnosticInfo info;
      if (!omod_diagnostic_at(context, d, &info) || strcmp(info.package_id, feature.package_id) != 0 ||
          strcmp(info.feature_id, feature.feature_id) != 0)
        continue;
      std::string line = std::string("    ") + info.code + ": " + info.message;
      if (info.other_package_id[0])
        line += std::string(" (with ") + info.other_package_id + "/" + info.other_feature_id + ")";
      puts(line.c_str());
    }
  }
}

// The engine of `apply`: one file's bytes as the region "image".
struct FileEngine {
  std::string path;
  std::string bytes;
  bool stored = false;

  static FileEngine& of(void* user) { return *static_cast<FileEngine*>(user); }
  static int32_t begin(void*) { return 1; }
  static int32_t read(void* user, const char* target, uint64_t offset, uint8_t* out, uint64_t length) {
    const std::string& bytes = of(user).bytes;
    if (strcmp(target, "image") != 0 || offset > bytes.size() || length > bytes.size() - offset) return 0;
    memcpy(out, bytes.data() + offset, length);
    return 1;
  }
  static int32_t write(void* user, const char* target, uint64_t offset, const uint8_t* data, uint64_t length) {
    std::string& bytes = of(user).bytes;
    if (strcmp(target, "image") != 0 || offset > bytes.size() || length > bytes.size() - offset) return 0;
    memcpy(bytes.data() + offset, data, length);
    return 1;
  }
  static void end(void* user, int32_t commit) {
    FileEngine& engine = of(user);
    if (commit) engine.stored = ostrel_atomic_file_store(engine.path.c_str(), engine.bytes.data(), engine.bytes.size());
  }
};

int apply(OmodContext* context, const std::string& game, const std::string& rom_sha, char** args) {
  FileEngine file;
  file.path = args[0];
  char* end = nullptr;
  errno = 0;
  const unsigned long long offset = strtoull(args[1], &end, 16);
  std::vector<uint8_t> expected, replacement;
  if (*end || errno || !isxdigit(static_cast<unsigned char>(args[1][0])) || !parse_hex_bytes(args[2], expected) ||
      !parse_hex_bytes(args[3], replacement) || expected.size() != replacement.size())
    return refuse("apply needs a hex offset and two hex byte strings of one length");
  if (!read_file(args[0], file.bytes)) return refuse(std::string("cannot read ") + args[0]);
  const OmodPatch patch{"image", offset, expected.data(), replacement.data(), expected.size()};
  const OmodEngine engine{&file,          game.c_str(),     rom_sha.c_str(), FileEngine::begin,
                          FileEngine::read, FileEngine::write, nullptr,         FileEngine::end};
  uint8_t identity[32];
  if (omod_apply(context, &patch, 1, nullptr, 0, &engine, identity) != 1) return refused(context);
  if (!file.stored) return refuse(std::string("cannot write ") + args[0]);
  print_hex(identity, sizeof identity);
  return 0;
}

struct Command {
  const char* name;
  int arguments;
};
const Command kCommands[] = {{"list", 0},   {"install", 1}, {"enable", 3},   {"option", 4},
                             {"resource", 4}, {"commit", 0},  {"activate", 0}, {"apply", 4}};

const Command* find_command(const char* name) {
  for (const Command& c : kCommands)
    if (strcmp(c.name, name) == 0) return &c;
  return nullptr;
}

int run_command(OmodContext* context, const std::string& root, const std::string& game, const std::string& rom,
                const std::string& rom_sha, const std::string& name, char** args) {
  if (name == "list") {
    list(context);
  } else if (name == "install") {
    const std::set<std::string> before = installed_versions(root);
    if (!omod_install(context, args[0])) return refused(context);
    for (const std::string& version : installed_versions(root))
      if (!before.count(version)) printf("installed %s\n", version.c_str());
  } else if (name == "enable") {
    if (strcmp(args[2], "0") != 0 && strcmp(args[2], "1") != 0) return refuse("enable takes 0 or 1");
    if (!omod_enable(context, args[0], args[1], args[2][0] == '1')) return refused(context);
  } else if (name == "option") {
    if (!omod_option_set(context, args[0], args[1], args[2], args[3])) return refused(context);
  } else if (name == "resource") {
    if (!omod_resource_set(context, args[0], args[1], args[2], args[3])) return refused(context);
  } else if (name == "commit") {
    if (!omod_commit(context, rom.c_str())) return refused(context);
    uint8_t identity[32];
    omod_identity(context, identity);
    print_hex(identity, sizeof identity);
  } else if (name == "activate") {
    // 0 with a text when a plugin failed, without one when nothing is committed.
    if (!omod_activate(context)) return omod_error(context)[0] ? refused(context) : refuse("nothing committed to activate");
  } else if (name == "apply") {
    return apply(context, game, rom_sha, args);
  }
  return 0;
}

int run(const std::string& root, const std::string& game, const std::string& rom, int first, int argc, char** argv) {
  std::string image;
  if (!read_file(rom.c_str(), image)) return refuse("Cannot read original image or resource");
  uint8_t digest[32];
  omod_sha256_bytes(image.data(), image.size(), digest);
  std::string rom_sha;
  char two[3];
  for (uint8_t b : digest) {
    snprintf(two, sizeof two, "%02x", b);
    rom_sha += two;
  }
  OmodContext* context = omod_create();
  if (!context) return refuse("out of memory");
  g_context = context;
  int code = 0;
  if (!omod_register_plugin(context, "print-options", nullptr, print_options) ||
      !omod_initialize(context, root.c_str(), game.c_str(), rom_sha.c_str())) {
    code = refused(context);
  }
  for (int i = first; code == 0 && i < argc;) {
    const Command* command = find_command(argv[i]);
    code = run_command(context, root, game, rom, rom_sha, command->name, argv + i + 1);
    i += 1 + command->arguments;
  }
  fflush(stdout);
  omod_destroy(context);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "check") == 0 && argv[2][0]) return check(argv[2]);
  std::string root = "mods", game, rom;
  bool have_game = false;
  int i = 1;
  for (; i + 1 < argc && strncmp(argv[i], "--", 2) == 0; i += 2) {
    if (strcmp(argv[i], "--root") == 0) {
      root = argv[i + 1];
    } else if (strcmp(argv[i], "--game") == 0) {
      game = argv[i + 1];
      have_game = true;
    } else if (strcmp(argv[i], "--rom") == 0) {
      rom = argv[i + 1];
    } else if (strcmp(argv[i], "--show") == 0) {
      g_show.push_back(argv[i + 1]);
    } else {
      return usage();
    }
  }
  // Every command is known and has its arguments before anything runs.
  int commands = 0;
  for (int j = i; j < argc; ++commands) {
    const Command* command = find_command(argv[j]);
    if (!command || j + command->arguments >= argc) return usage();
    j += 1 + command->arguments;
  }
  if (!have_game || rom.empty() || root.empty() || commands == 0) return usage();
  return run(root, game, rom, i, argc, argv);
}
