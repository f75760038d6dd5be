// The variant registry: registration rules, the check of declared variants,
// activation with per-variant save folders, the last selection and the
// selector. The registry lives for the process, so each test registers its
// own ids (ctest runs every test in a process of its own).
#include "mods/variant_registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/hashes.h"
#include "rom/rom_patch.h"
#include "mods/mod_runtime.h"
#include "mods/runtime/runtime_state.h"
#include "overlays/variant_selector.h"
#include "runtime/dispatch/program_sources.h"
#include "runtime/rtl.h"
#include "runtime/state/saves.h"
#include "support/manifest_text.h"

namespace {

namespace fs = std::filesystem;

// Takes variants from registration through checking to activation, on a made-up 2048-byte ROM and
// a BPS patch built by the helpers here. Built-in entries are ready at once; declared ones depend
// on an enabled mod feature, a source ROM and a patch, which snes_variant_refresh or
// snes_variant_prepare checks. A successful prepare hands out the image and switches the active
// variant, program module and save root together, and a refused one leaves the active variant and
// save root alone. The selector tests feed pad words and work RAM to the filter and collect the
// chosen switch afterwards. Registry, mod state and save root are process-wide, so the fixture
// resets them.
std::vector<uint8_t> source_image() {
  std::vector<uint8_t> image(2048);
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7 + 3);
  return image;
}

// Two bytes differ from the source and the size stays the same: byte 10 goes from 0x49 to 0xB6 and
// byte 2000 from 0xB3 to 0x42.
std::vector<uint8_t> target_image() {
  std::vector<uint8_t> image = source_image();
  image[10] ^= 0xFF;
  image[2000] = 0x42;
  return image;
}

// Writes a number in the BPS form: seven bits per byte, lowest first, with the high bit set on the
// last byte. For 2048 the low bits are 0 and 16 remains, so 0x00 goes out; 16 less one is 15,
// which ends the number as 0x8F.
void bps_number(std::vector<uint8_t>& out, uint64_t value) {
  for (;;) {
    const uint8_t bits = value & 0x7F;
    value >>= 7;
    if (!value) {
      out.push_back(0x80 | bits);
      return;
    }
    out.push_back(bits);
    // A further byte already implies at least one more unit, so that unit is taken off here and
    // the reader adds it back. Without this step numbers from 128 up would decode too large.
    --value;
  }
}

void put32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

uint32_t crc(const std::vector<uint8_t>& data) { return uint32_t(crc32(0, data.data(), uInt(data.size()))); }

// A BPS patch that writes the whole target from its own bytes.
std::vector<uint8_t> bps_patch(const std::vector<uint8_t>& source, const std::vector<uint8_t>& target) {
  std::vector<uint8_t> patch = {'B', 'P', 'S', '1'};
  bps_number(patch, source.size());
  bps_number(patch, target.size());
  // No metadata follows the two sizes.
  bps_number(patch, 0);
  // One action covers the whole target: the low two bits hold the kind, 1 for bytes read from the
  // patch, and the rest holds the length less one. For 2048 bytes that is 2047 << 2 | 1 = 8189. An
  // empty target would wrap the subtraction.
  bps_number(patch, (target.size() - 1) << 2 | 1);
  patch.insert(patch.end(), target.begin(), target.end());
  put32(patch, crc(source));
  put32(patch, crc(target));
  // This checksum covers everything before it, the other two checksums included, so it has to come
  // last.
  put32(patch, crc(patch));
  return patch;
}

// The module's digest is that of the patched image, so alt.mod accepts the target and not the
// plain source. The object is static because the registry gives back this very address as the
// active module, and the lookup keeps a second call in the same process from registering it twice.
const SnesProgramModule* alt_module() {
  static SnesProgramModule module = [] {
    SnesProgramModule m{};
    m.id = "alt.mod";
    const std::vector<uint8_t> target = target_image();
    sha256_compute(target.data(), target.size(), m.rom_sha256);
    return m;
  }();
  if (!snes_program_module_find(module.id)) snes_program_module_register(&module);
  return &module;
}

// Nothing sets this back to zero, so the count expected below runs from the start of the process.
int g_resets = 0;
const SnesGameInfo kAltInfo = [] {
  SnesGameInfo info{};
  info.name = "alt";
  info.reset = [] { ++g_resets; };
  return info;
}();

// Taking the array by reference gives the field's own size, so a longer text is cut and still ends
// in a zero. A plain pointer would not compile here.
template <size_t N>
void set(char (&field)[N], const std::string& text) {
  snprintf(field, N, "%s", text.c_str());
}

struct Variants : testing::Test {
  fs::path root;

  void SetUp() override {
    // Other tests of this program may have registered variants or left mods on.
    snes_variant_registry_reset();
    Varlune::state() = Varlune::Runtime();
    root = fs::path(testing::TempDir()) / ("variants_" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    // The base root has to be in place before a test first prepares a variant, because that
    // preparation fixes it.
    ASSERT_EQ(RtlSetSaveBaseRoot(saves().c_str()), 1);
    alt_module();
  }
  void TearDown() override {
    snes_variant_clear_declared();
    // A test may have pointed g_sram at an array on its own stack, which is gone by now.
    g_sram = nullptr;
    g_sram_size = 0;
    RtlSetSaveBaseRoot(nullptr);
    if (!HasFailure()) fs::remove_all(root);
  }

  std::string saves() const { return (root / "saves").string(); }

  fs::path write(const std::string& relative, const std::vector<uint8_t>& bytes) {
    const fs::path path = root / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
  }

  // The package demo.pkg with the feature "main" on and "off" off, and an external ROM "src" of "main".
  void start_mods() {
    // In TOML a key belongs to the table opened last, so default_enabled has to follow the head
    // directly; after the next [[feature]] line it would switch on "off" instead.
    const std::string manifest = manifest_text::head("gorvash-usa") + "default_enabled = true\n" +
                                 "[[feature]]\nid = \"off\"\nname = \"Off\"\n" +
                                 "[[external_rom]]\nfeature = \"main\"\nid = \"src\"\nlabel = \"Source\"\n";
    write("mods/packages/demo.pkg/1.0.0/manifest.toml", std::vector<uint8_t>(manifest.begin(), manifest.end()));
    ASSERT_EQ(snes_mod_runtime_initialize_c((root / "mods").c_str(), "gorvash-usa", manifest_text::kSha.c_str()), 1)
        << snes_mod_runtime_last_error_c();
  }
  // Static, so that the captureless lambdas in the table of checks can call it.
  static void select_source(const std::string& path) {
    Varlune::state().selection["demo.pkg"].features["main"].resources["src"] = path;
  }

  // A declared variant of demo.pkg/main running alt.mod from the BPS patch, with both digests.
  SnesVariant patched(const std::string& id) {
    SnesVariant v;
    memset(&v, 0, sizeof(v));
    set(v.id, id);
    set(v.module, "alt.mod");
    set(v.package_id, "demo.pkg");
    set(v.feature_id, "main");
    set(v.patch_path, write("fix.bps", bps_patch(source_image(), target_image())).string());
    const std::vector<uint8_t> target = target_image(), source = source_image();
    // patch_sha256 holds the digest of the image after patching, not of the patch file, while
    // source_sha256 belongs to the image before it. Swapping them would fail both checks.
    sha256_compute(target.data(), target.size(), v.patch_sha256);
    v.has_patch_digest = 1;
    sha256_compute(source.data(), source.size(), v.source_sha256);
    v.has_source_digest = 1;
    return v;
  }
};

TEST_F(Variants, RegistrationRules) {
  EXPECT_EQ(snes_variant_register_builtin(nullptr, "", "", "", 0, 0, 0, 0), nullptr);
  EXPECT_EQ(snes_variant_register_builtin("", "", "", "", 0, 0, 0, 0), nullptr);
  // Empty texts get defaults: the id becomes the display name, the module is "main" and the group
  // "default".
  SnesVariant* title = snes_variant_register_builtin("title", "", "", "", 0, 0, 0, 0);
  ASSERT_NE(title, nullptr);
  EXPECT_STREQ(title->display_name, "title");
  EXPECT_STREQ(title->module, "main");
  EXPECT_STREQ(title->selector_group, "default");
  EXPECT_EQ(title->ready, 1);
  EXPECT_EQ(snes_variant_active(), title) << "the first builtin";
  testing::internal::CaptureStderr();
  EXPECT_EQ(snes_variant_register_builtin("title", "", "", "", 0, 0, 0, 0), nullptr);
  // A package cannot take over the id of a built-in variant, though it may replace its own earlier
  // entry, as "b" does below.
  SnesVariant clash = patched("title");
  EXPECT_EQ(snes_variant_register_declared(&clash), nullptr);
  SnesVariant bad_ns = patched("sneaky");
  set(bad_ns.save_namespace, "../up");
  EXPECT_EQ(snes_variant_register_declared(&bad_ns), nullptr);
  SnesVariant dotted = patched("..");
  EXPECT_EQ(snes_variant_register_declared(&dotted), nullptr) << "the id stands in for an empty namespace";
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[variant] duplicate builtin id 'title'\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[variant] package variant 'title' collides with the title's builtin variant; ignored\n"),
            std::string::npos);
  EXPECT_NE(err.find("[variant] package variant 'sneaky' has an unusable save namespace; ignored\n"),
            std::string::npos);
  EXPECT_NE(err.find("[variant] package variant '..' has an unusable save namespace; ignored\n"), std::string::npos);

  // Texts that run to the end of their fields, and 200 pokes.
  SnesVariant raw = patched("");
  // Filling the whole field leaves no terminating zero. Registration has to cut the text to 63
  // characters, or strlen would run on into the next field; the poke count is likewise held to 8.
  memset(raw.id, 'v', sizeof(raw.id));
  memset(raw.selector_group, 'g', sizeof(raw.selector_group));
  raw.boot.poke_count = 200;
  SnesVariant* a = snes_variant_register_declared(&raw);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(strlen(a->id), 63u);
  EXPECT_STREQ(a->save_namespace, a->id);
  EXPECT_EQ(strlen(a->selector_group), 63u);
  EXPECT_EQ(a->boot.poke_count, 8u);
  EXPECT_EQ(a->ready, 0);
  EXPECT_STREQ(a->status, "not yet checked");

  SnesVariant b = patched("b");
  ASSERT_NE(snes_variant_register_declared(&b), nullptr);
  set(b.display_name, "Bee");
  SnesVariant* again = snes_variant_register_declared(&b);
  EXPECT_EQ(again, snes_variant_at(2)) << "replaced in place";
  EXPECT_STREQ(again->display_name, "Bee");
  EXPECT_EQ(snes_variant_count(), 3u);
  EXPECT_EQ(snes_variant_find("b"), again);
  EXPECT_EQ(snes_variant_find(nullptr), nullptr);
  EXPECT_EQ(snes_variant_at(3), nullptr);

  SnesVariant* second = snes_variant_register_builtin("second", "", "", "", 0, 0, 0, 0);
  ASSERT_NE(second, nullptr);
  // Clearing drops the two declared entries and closes the gaps, so "second" moves from index 3 to
  // index 1. The entries are therefore looked up again here instead of being reached through the
  // earlier pointer.
  snes_variant_clear_declared();
  ASSERT_EQ(snes_variant_count(), 2u);
  EXPECT_STREQ(snes_variant_at(0)->id, "title");
  EXPECT_STREQ(snes_variant_at(1)->id, "second");
  EXPECT_STREQ(snes_variant_active()->id, "title");
}

TEST_F(Variants, SaveRootsPerVariantAndProfile) {
  SnesVariant* title = snes_variant_register_builtin("title", "", "", "", 0, 0, 0, 0);
  SnesVariant mod = patched("alt");
  set(mod.save_namespace, "alt-ns");
  SnesVariant* alt = snes_variant_register_declared(&mod);
  // Profiles are held to 1 through 3, so 7 becomes p3 and -4 becomes 1. A built-in variant uses
  // the base root itself for profile 1, while a declared one gets a folder of its own even then. A
  // null or empty base means "saves", and no entry at all gives the plain base.
  struct Case {
    const SnesVariant* entry;
    int profile;
    const char* base;
    const char* want;
  } cases[] = {
      {title, 1, "base", "base"},  {title, 2, "base", "base/variants/title/p2"}, {title, 7, "base", "base/variants/title/p3"},
      {title, -4, "", "saves"},    {alt, 1, nullptr, "saves/variants/alt-ns/p1"}, {nullptr, 3, "base", "base"},
  };
  for (const Case& c : cases) {
    char buffer[128];
    const int n = snes_variant_save_root(c.entry, c.profile, c.base, buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, c.want);
    EXPECT_EQ(n, int(strlen(c.want)));
  }
}

TEST_F(Variants, LastSelectionFile) {
  snes_variant_register_builtin("title", "", "", "", 0, 0, 0, 0);
  SnesVariant* two = snes_variant_register_builtin("two", "", "", "", 0, 0, 0, 0);
  ASSERT_EQ(snes_variant_store_last_selection(saves().c_str(), two, 3), 1);
  std::ifstream stored(saves() + "/variants/last-selection.txt", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), "two\n3\n");

  // The result is 1 only for a registered id, yet "nine" still fills both outputs. A missing
  // profile or one outside 1 to 3 becomes 1, and the carriage return of a CRLF line is dropped.
  // With an empty first line the outputs keep what they held before the call.
  struct Case {
    const char* what;
    std::string text;
    int want;
    const char* id;
    int profile;
  } cases[] = {
      {"stored", "two\n3\n", 1, "two", 3},
      {"profile 0", "two\n0\n", 1, "two", 1},
      {"profile 4", "two\n4\n", 1, "two", 1},
      {"no second line", "two", 1, "two", 1},
      {"CRLF", "two\r\n2\r\n", 1, "two", 2},
      {"unregistered", "nine\n2\n", 0, "nine", 2},
      {"empty", "", 0, "", 0},
      {"empty line", "\n2\n", 0, "", 0},
      {"10,000 characters", std::string(10000, 't'), 0, nullptr, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The temporary stream closes at the end of this statement, so the loader finds the whole text
    // on disk.
    std::ofstream(saves() + "/variants/last-selection.txt", std::ios::binary) << c.text;
    char id[128] = "";
    int profile = 0;
    EXPECT_EQ(snes_variant_load_last_selection(saves().c_str(), id, sizeof(id), &profile), c.want);
    // The overlong id is cut to the 128-byte buffer: 127 characters and the zero.
    if (c.id) EXPECT_STREQ(id, c.id);
    else EXPECT_EQ(strlen(id), 127u);
    EXPECT_EQ(profile, c.profile);
  }
  fs::remove(saves() + "/variants/last-selection.txt");
  // With a folder under the file's name, neither reading nor storing can work, and both must say
  // so with 0.
  fs::create_directory(saves() + "/variants/last-selection.txt");
  char id[64];
  int profile = 0;
  EXPECT_EQ(snes_variant_load_last_selection(saves().c_str(), id, sizeof(id), &profile), 0) << "a folder";
  EXPECT_EQ(snes_variant_store_last_selection(saves().c_str(), two, 1), 0);
}

TEST_F(Variants, DeclaredChecksGiveTheirStatus) {
  start_mods();
  const std::vector<uint8_t> source = source_image(), target = target_image();
  // With 512 bytes in front the file is 2560 bytes long; they have to be dropped before the digest
  // and the patch can fit.
  std::vector<uint8_t> headered(512, 0xEE);
  headered.insert(headered.end(), source.begin(), source.end());
  const std::string headered_path = write("roms/headered.sfc", headered).string();
  // The magic is right, but eight bytes cannot even hold the twelve bytes of checksums that end a
  // BPS patch.
  const std::string garbage = write("bad.bps", {'B', 'P', 'S', '1', 0, 0, 0, 0}).string();
  const std::string fifo = (root / "roms/fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(root / "roms/folder");

  // The changes are plain function pointers, so a path made at run time reaches them through arg.
  // The row with the copier header passes no launched ROM, so its success has to come from the
  // selected file. The row without a patch keeps a correct source, which then fails against
  // alt.mod because the module expects the patched image.
  struct Case {
    const char* what;
    void (*change)(SnesVariant& v, const std::string& arg);
    std::string arg;
    bool launched;
    const char* want;  // "" ready
  } cases[] = {
      {"patched", [](SnesVariant&, const std::string&) {}, "", true, ""},
      {"feature off", [](SnesVariant& v, const std::string&) { set(v.feature_id, "off"); }, "", true,
       "enable it in Mods"},
      {"unknown module", [](SnesVariant& v, const std::string&) { set(v.module, "nope"); }, "", true,
       "module 'nope' is not part of this build"},
      {"no ROM selected", [](SnesVariant& v, const std::string&) { set(v.source_rom_resource, "src"); }, "", true,
       "select the required ROM in Mods"},
      {"ROM missing", [](SnesVariant& v, const std::string& a) { set(v.source_rom_resource, "src"), select_source(a); },
       (root / "roms/none.sfc").string(), true, "ROM file not found"},
      {"ROM a folder", [](SnesVariant& v, const std::string& a) { set(v.source_rom_resource, "src"), select_source(a); },
       (root / "roms/folder").string(), true, "ROM file not found"},
      {"ROM a FIFO", [](SnesVariant& v, const std::string& a) { set(v.source_rom_resource, "src"), select_source(a); },
       fifo, true, "ROM file not found"},
      {"ROM with a copier header", [](SnesVariant& v, const std::string& a) {
         set(v.source_rom_resource, "src"), select_source(a);
       }, headered_path, false, ""},
      {"no source", [](SnesVariant&, const std::string&) {}, "", false, "no source ROM"},
      {"other source", [](SnesVariant& v, const std::string&) { v.source_sha256[0] ^= 1; }, "", true,
       "ROM does not match the required image"},
      {"patch missing", [](SnesVariant& v, const std::string&) { set(v.patch_path, "/nonexistent/fix.bps"); }, "",
       true, "patch file missing"},
      {"patch refused", [](SnesVariant& v, const std::string& a) { set(v.patch_path, a); }, garbage, true,
       snes_rom_patch_status_text(kSnesPatchInvalid)},
      {"other result", [](SnesVariant& v, const std::string&) { v.patch_sha256[5] ^= 1; }, "", true,
       "patched ROM does not match its declared digest"},
      {"no patch", [](SnesVariant& v, const std::string&) { v.patch_path[0] = 0; }, "", true,
       "image does not match module 'alt.mod'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The selection is process-wide and would carry over from the row before. Registering "alt"
    // again then replaces the entry, so each row is checked from a fresh declaration.
    select_source("");
    SnesVariant v = patched("alt");
    c.change(v, c.arg);
    SnesVariant* entry = snes_variant_register_declared(&v);
    ASSERT_NE(entry, nullptr);
    snes_variant_refresh(c.launched ? source.data() : nullptr, source.size());
    EXPECT_STREQ(entry->status, c.want);
    EXPECT_EQ(entry->ready, c.want[0] == 0);
  }
}

TEST_F(Variants, PreparedVariantRunsThePatchedImageWithItsOwnSaves) {
  start_mods();
  SnesVariant* title = snes_variant_register_builtin("title", "", "", "", 0, 0, 0, 0);
  snes_variant_bind_game_info("alt.mod", &kAltInfo);
  SnesVariant v = patched("alt");
  set(v.save_namespace, "alt-saves");
  ASSERT_NE(snes_variant_register_declared(&v), nullptr);
  const std::vector<uint8_t> source = source_image();

  const uint8_t* image = nullptr;
  size_t size = 0;
  // Both outputs start with values a success never leaves, so the checks below show that the call
  // wrote them.
  int owned = -1;
  char error[160] = "x";
  testing::internal::CaptureStderr();
  ASSERT_EQ(snes_variant_prepare("alt", 2, source.data(), source.size(), &image, &size, &owned, error, sizeof(error)),
            1);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string folder = saves() + "/variants/alt-saves/p2";
  EXPECT_NE(err.find("[variant] active 'alt' (module alt.mod) profile 2 saves=" + folder + "\n"), std::string::npos)
      << err;
  EXPECT_STREQ(error, "");
  ASSERT_EQ(owned, 1);
  EXPECT_EQ(std::vector<uint8_t>(image, image + size), target_image());
  // An owned image came from malloc and is the caller's to free, which must wait until the
  // comparison above has copied it.
  free(const_cast<uint8_t*>(image));
  EXPECT_EQ(snes_variant_active(), snes_variant_find("alt"));
  EXPECT_EQ(snes_variant_active_profile(), 2);
  EXPECT_EQ(g_rtl_game_info, &kAltInfo);
  EXPECT_EQ(g_resets, 1);
  EXPECT_EQ(snes_program_module_active(), alt_module());
  EXPECT_STREQ(RtlSaveRoot(), folder.c_str());

  uint8_t battery[1024] = {1, 2, 3};
  g_sram = battery;
  g_sram_size = sizeof(battery);
  // The battery write takes no path: it follows the save root that the preparation switched.
  ASSERT_TRUE(RtlWriteSram());
  EXPECT_TRUE(fs::is_regular_file(folder + "/save.srm"));
  EXPECT_FALSE(fs::exists(saves() + "/save.srm")) << "the title's battery save is untouched";
  char id[64];
  int profile = 0;
  // A successful preparation also stores the selection, and it does so under the base root, not in
  // the variant's own folder.
  EXPECT_EQ(snes_variant_load_last_selection(saves().c_str(), id, sizeof(id), &profile), 1);
  EXPECT_STREQ(id, "alt");
  EXPECT_EQ(profile, 2);

  // Back to the title: its profile 1 is the base root, the launched image as it is.
  ASSERT_EQ(snes_variant_prepare("title", 1, source.data(), source.size(), &image, &size, &owned, error, sizeof(error)),
            1);
  // Without a patch the launched buffer itself comes back. It is not owned, so freeing it would be
  // wrong.
  EXPECT_EQ(image, source.data());
  EXPECT_EQ(owned, 0);
  EXPECT_EQ(snes_variant_active(), title);
  EXPECT_STREQ(RtlSaveRoot(), saves().c_str());
}

TEST_F(Variants, RefusedRequestsKeepTheActiveVariantAndSaveRoot) {
  snes_variant_register_builtin("title", "", "", "", 0, 0, 0, 0);
  // Registration takes this id from a built-in variant, although it refuses it from a package, so
  // the unusable folder has to be caught at activation.
  SnesVariant* parent = snes_variant_register_builtin("..", "", "", "", 0, 0, 0, 0);
  ASSERT_NE(parent, nullptr);
  SnesVariant declared = patched("alt");
  // No mods are started in this test, so the feature behind "alt" cannot be enabled.
  snes_variant_register_declared(&declared);
  const std::vector<uint8_t> source = source_image();
  const uint8_t* image = nullptr;
  size_t size = 0;
  int owned = 0;
  ASSERT_EQ(snes_variant_prepare("title", 2, source.data(), source.size(), &image, &size, &owned, nullptr, 0), 1);
  // A copy, because the pointer RtlSaveRoot returns may show a different text after a later call.
  const std::string before = RtlSaveRoot();

  struct Case {
    const char* what;
    const char* id;
    const uint8_t* launched;
    bool outputs;
    const char* want;
  } cases[] = {
      {"no id", nullptr, source.data(), true, "invalid variant request"},
      {"no outputs", "title", source.data(), false, "invalid variant request"},
      {"unknown", "nine", source.data(), true, "unknown variant"},
      {"no launched ROM", "title", nullptr, true, "no launched ROM"},
      {"not enabled", "alt", source.data(), true, "enable it in Mods"},
      {"parent folder", "..", source.data(), true, "variant save folder is not usable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char error[160] = "x";
    testing::internal::CaptureStderr();
    EXPECT_EQ(snes_variant_prepare(c.id, 2, c.launched, source.size(), c.outputs ? &image : nullptr, &size, &owned,
                                   error, sizeof(error)),
              0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(error, c.want);
    EXPECT_STREQ(snes_variant_active()->id, "title");
    EXPECT_EQ(snes_variant_active_profile(), 2);
    EXPECT_EQ(RtlSaveRoot(), before);
    if (std::string(c.what) == "parent folder") {
      EXPECT_NE(err.find("[variant] save folder for '..' is not usable; not activated\n"), std::string::npos) << err;
    }
  }
  EXPECT_EQ(snes_variant_find("alt")->ready, 0);
  EXPECT_FALSE(fs::exists(saves() + "/variants/p2"));
  EXPECT_FALSE(fs::exists(saves() + "/save.srm"));
}

TEST_F(Variants, TooLongSaveFolderIsNotActivated) {
  // The base root is fixed at the first preparation, so this test makes it long at once.
  const std::string base = saves() + "/" + std::string(240 - saves().size(), 'b');
  // The base is 241 characters long, which the title's profile 1 uses as it is. The other variant
  // adds "/variants/", 40 letters and "/p2" and reaches 294, which is too long. The temporary path
  // itself must stay within 240 characters, or the subtraction above wraps.
  ASSERT_EQ(RtlSetSaveBaseRoot(base.c_str()), 1);
  snes_variant_register_builtin("title", "", "", "", 0, 0, 0, 0);
  snes_variant_register_builtin(std::string(40, 'n').c_str(), "", "", "", 0, 0, 0, 0);
  const std::vector<uint8_t> source = source_image();
  const uint8_t* image = nullptr;
  size_t size = 0;
  int owned = 0;
  char error[160];
  ASSERT_EQ(snes_variant_prepare("title", 1, source.data(), source.size(), &image, &size, &owned, error, sizeof(error)),
            1);
  // Capturing starts after the first preparation, whose own line would otherwise spoil the exact
  // comparison.
  testing::internal::CaptureStderr();
  EXPECT_EQ(snes_variant_prepare(std::string(40, 'n').c_str(), 2, source.data(), source.size(), &image, &size, &owned,
                                 error, sizeof(error)),
            0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[variant] save folder for '" + std::string(40, 'n') + "' is too long; not activated\n");
  EXPECT_STREQ(error, "variant save folder is too long");
  EXPECT_STREQ(snes_variant_active()->id, "title");
  EXPECT_STREQ(RtlSaveRoot(), base.c_str());
}

// The selector over a group of three: the active title (predicate $7E0100 = 5),
// "ready" and "broken" (not ready), ordered 0, 1, 2.
TEST_F(Variants, SelectorTable) {
  snes_variant_register_builtin("title", "Title", "", "g", 0, 1, 0x100, 5);
  // "lone" shares the title's predicate but not its group, so it never becomes a row. Sorted by
  // order and then by registration, the rows are title 0, later 1, ready 2 and broken 3, which are
  // the highlight numbers in the steps.
  snes_variant_register_builtin("lone", "", "", "solo", 0, 1, 0x100, 5);
  SnesVariant* ready = snes_variant_register_builtin("ready", "Ready", "", "g", 1, 0, 0, 0);
  SnesVariant b = patched("broken");
  set(b.selector_group, "g");
  b.selector_order = 2;
  SnesVariant* broken = snes_variant_register_declared(&b);
  snes_variant_register_builtin("later", "", "", "g", 0, 0, 0, 0);  // order 0 after title: registry order holds
  ASSERT_EQ(snes_variant_selector_sync(), 1);

  std::vector<uint8_t> wram(0x20000);
  enum : uint16_t { B = 1, Y = 2, Sel = 4, St = 8, Up = 16, Dn = 32, L = 64, R = 128, A = 256, X = 512, LS = 1024 };
  // The steps build on each other. A button acts when it goes down, so using the same one twice
  // needs a step with it released, while Up followed by Down does not. On the active entry Up
  // passes to the game; on another it changes the profile and is withheld. Buttons the selector
  // does not use pass through, and B stays withheld while it is held after going back.
  struct Step {
    const char* what;
    uint16_t pad;
    uint8_t flag;  // work RAM $0100
    int visible, highlight, profile;
    uint16_t game;  // what the game gets
  } steps[] = {
      {"predicate off", R, 0, 0, 0, 1, R},
      {"released", 0, 5, 1, 0, 1, 0},
      {"Up on the active entry", Up, 5, 1, 0, 1, Up},
      {"Right", R, 5, 1, 1, 1, 0},
      {"held Right is taken once", R | LS, 5, 1, 1, 1, LS},
      {"released again", 0, 5, 1, 1, 1, 0},
      {"to ready", R, 5, 1, 2, 1, 0},
      {"Up wraps to 3", Up, 5, 1, 2, 3, 0},
      {"Down wraps to 1", Dn, 5, 1, 2, 1, 0},
      {"Down", 0, 5, 1, 2, 1, 0},
      {"Down to 2", Dn, 5, 1, 2, 2, 0},
      {"B goes back", B | Sel, 5, 1, 0, 1, Sel},
      {"B still held", B, 5, 1, 0, 1, 0},
      {"Left wraps to the last", L, 5, 1, 3, 1, 0},
      {"A on broken: no switch", A, 5, 1, 3, 1, 0},
      {"hidden again", 0, 4, 0, 0, 1, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    wram[0x100] = s.flag;
    EXPECT_EQ(snes_variant_selector_filter_input(s.pad, wram.data()), s.game);
    EXPECT_EQ(snes_variant_selector_visible(), s.visible);
    EXPECT_EQ(snes_variant_selector_highlight_index(), s.highlight);
    EXPECT_EQ(snes_variant_selector_highlight_profile(), s.profile);
    // Asking without a pending switch is allowed with null outputs and must not invent one.
    EXPECT_EQ(snes_variant_selector_take_switch(nullptr, nullptr), 0);
  }

  // A not-ready entry's status shows in capitals in the status colour.
  wram[0x100] = 5;
  snes_variant_selector_filter_input(0, wram.data());
  // One step back from the title wraps to row 3, the broken entry.
  snes_variant_selector_filter_input(L, wram.data());
  ASSERT_EQ(snes_variant_selector_highlight_index(), 3);
  std::vector<uint32_t> picture(256 * 224, 0);
  // The pitch is given in bytes, four for each pixel, while the size is in pixels.
  snes_variant_selector_draw(picture.data(), 256 * 4, 256, 224);
  EXPECT_EQ(picture[4 * 256 + 0], 0xC0101018u) << "the band";
  int status_dots = 0;
  for (int y = 17; y < 25; ++y)
    for (int x = 0; x < 256; ++x) status_dots += picture[y * 256 + x] == 0xFFFF8A6Bu;
  EXPECT_GT(status_dots, 0);
  EXPECT_STREQ(broken->status, "not yet checked");

  // A and Start on a ready entry: one switch, taken once, with the shown profile.
  snes_variant_selector_filter_input(0, wram.data());
  // From row 3 this moves back to row 2, and Up then wraps the profile from 1 to 3. The empty pads
  // in between release the buttons, without which the next press would not count.
  snes_variant_selector_filter_input(L, wram.data());  // ready
  snes_variant_selector_filter_input(0, wram.data());
  snes_variant_selector_filter_input(Up, wram.data());  // profile 3
  snes_variant_selector_filter_input(0, wram.data());
  // Both confirming buttons go down at once. The game gets neither, and together they make one
  // switch, not two.
  EXPECT_EQ(snes_variant_selector_filter_input(A | St, wram.data()), 0);
  SnesVariant* to = nullptr;
  int profile = 0;
  EXPECT_EQ(snes_variant_selector_take_switch(&to, &profile), 1);
  EXPECT_EQ(to, ready);
  EXPECT_EQ(profile, 3);
  EXPECT_EQ(snes_variant_selector_take_switch(&to, &profile), 0);
}

TEST_F(Variants, SingleEntryGroupKeepsTheSelectorHidden) {
  snes_variant_register_builtin("title", "", "", "alone", 0, 1, 0x100, 5);
  snes_variant_register_builtin("other", "", "", "elsewhere", 0, 0, 0, 0);
  // The title is active and its predicate holds, but its group has no other entry to offer, so the
  // pad word goes to the game unchanged.
  snes_variant_selector_sync();
  std::vector<uint8_t> wram(0x20000);
  wram[0x100] = 5;
  EXPECT_EQ(snes_variant_selector_filter_input(0x0080, wram.data()), 0x0080);
  EXPECT_EQ(snes_variant_selector_visible(), 0);
  // The pixels start at 7 so that even a write of zero would show.
  std::vector<uint32_t> picture(64 * 64, 7);
  snes_variant_selector_draw(picture.data(), 64 * 4, 64, 64);
  EXPECT_EQ(picture, std::vector<uint32_t>(64 * 64, 7)) << "nothing drawn while hidden";
}

// Last in this file: it fills the registry for the rest of its process.
TEST_F(Variants, ThirtyThirdVariantIsDropped) {
  snes_variant_register_builtin("title", "", "", "", 0, 0, 0, 0);
  // The title and v2 to v32 make exactly 32 entries, so the next new id of either kind finds no
  // room.
  for (int i = 2; i <= 32; ++i) {
    SnesVariant v = patched("v" + std::to_string(i));
    ASSERT_NE(snes_variant_register_declared(&v), nullptr) << i;
  }
  testing::internal::CaptureStderr();
  SnesVariant v = patched("v33");
  EXPECT_EQ(snes_variant_register_declared(&v), nullptr);
  EXPECT_EQ(snes_variant_register_builtin("b33", "", "", "", 0, 0, 0, 0), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[variant] registry full (32); 'v33' dropped\n[variant] registry full (32); 'b33' dropped\n");
  // Replacing needs no free place. The title has index 0 and v2 index 1, so v7 stands at index 6.
  SnesVariant again = patched("v7");
  EXPECT_EQ(snes_variant_register_declared(&again), snes_variant_at(6)) << "a known id is still replaced";
}

}  // namespace
