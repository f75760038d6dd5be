// Native save import and clear, the game password writer, the MSU-1 patch
// and the patched-ROM cache.
#include "launcher/model/media_options.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/fixed_text.h"
#include "base/sha256.h"
#include "launcher/model/game_image.h"
#include "platform/fs.h"
#include "support/launcher_fixture.h"

namespace {

using launcher_test::pattern_bytes;

// An IPS patch that writes `bytes` at `offset`.
std::string ips(uint32_t offset, const std::string& bytes) {
  // An IPS record is a 3-byte big-endian offset, a 2-byte big-endian length and the data, so
  // ips(16, "HELLO") yields 00 00 10, 00 05, HELLO between the PATCH and EOF marks. Keep `bytes`
  // non-empty: in IPS a zero length announces a run-length record instead.
  std::string p = "PATCH";
  p += char(offset >> 16);
  p += char(offset >> 8);
  p += char(offset);
  p += char(bytes.size() >> 8);
  p += char(bytes.size());
  return p + bytes + "EOF";
}

// The fault hook is a plain function that gets just the operation and the path, so the failure to
// inject is passed to it through these globals.
PlatformFsOp g_fail_op;
std::string g_fail_part;
int fail_matching(PlatformFsOp op, const char* path) {
  // Zero lets the operation go ahead; a nonzero return is the errno to report for it.
  if (op != g_fail_op) return 0;
  // An empty part matches whatever the path is, while a call without a path cannot match a named
  // part.
  if (!g_fail_part.empty() && (!path || !strstr(path, g_fail_part.c_str()))) return 0;
  return EIO;
}
// Injects a fault for the length of a scope. The destructor clears the hook instead of restoring
// an earlier one, so two of these must not overlap. The tests close the scope before they read
// files back, which keeps the fault away from their own checks.
struct FsFault {
  FsFault(PlatformFsOp op, const char* part = "") {
    g_fail_op = op;
    g_fail_part = part;
    // The hook goes in last, once both globals describe the new fault.
    platform_fs_set_fault_hook(fail_matching);
  }
  ~FsFault() { platform_fs_set_fault_hook(nullptr); }
};

class Media : public launcher_test::ModelFixture {
 protected:
  bool exists(const std::string& name) { return platform_path_exists((dir_ + name).c_str()); }
  long size_of(const std::string& name) { return launcher_native_save_size((dir_ + name).c_str()); }
};

// Native save.

class NativeSave : public Media {
 protected:
  // Builds a model whose host names `path` as the native save. The host keeps a raw pointer, so
  // the text is held in save_, and a later call in the same test changes the string behind it. A
  // size of 0 means the host fixes no length.
  LauncherModel& with_save(const std::string& path, uint64_t size = 8192) {
    save_ = path;
    host_.native_save_path = save_.c_str();
    host_.native_save_size = size;
    return init();
  }
  std::string save_;
};

TEST_F(NativeSave, AnImportKeepsTheOldSaveAsBackup) {
  // Different seeds give the two saves different contents, so a mix-up between the save and its
  // backup shows.
  const std::string old_save = pattern_bytes(8192, 1), fresh = pattern_bytes(8192, 2);
  const std::string source = write("x.srm", fresh);
  mkdir((dir_ + "saves").c_str(), 0755);
  write("saves/save.srm", old_save);
  LauncherModel& model = with_save(dir_ + "saves/save.srm");
  launcher_model_import_sram(&model, source.c_str());
  EXPECT_STREQ(model.native_save_message, "Imported 8192 native save bytes.");
  EXPECT_EQ(read("saves/save.srm"), fresh);
  EXPECT_EQ(read("saves/save.srm.bak"), old_save);
  EXPECT_FALSE(exists("saves/save.srm.import.tmp"));

  // Importing the save onto itself is refused with its own message, before the 8192-byte match
  // could count as a normal import.
  launcher_model_import_sram(&model, save_.c_str());
  EXPECT_STREQ(model.native_save_message, "That file is already the current save.");
}

// Without a fixed size the host answers for the chosen image.
uint64_t declared_by_image(const char* image) { return strstr(image, "battery") ? 8192 : 0; }

TEST_F(NativeSave, TheChosenImageGivesTheSizeWhenTheHostFixesNone) {
  const std::string source = write("x.srm", pattern_bytes(2048));
  // The callback goes by the path text alone, so neither image has to exist on disk. For
  // battery.sfc it answers 8192 and the 2048-byte source is refused; for other.sfc it answers 0,
  // which leaves the length open, and the same source is accepted.
  host_.native_save_size_of = declared_by_image;
  LauncherModel& model = with_save(dir_ + "saves/save.srm", 0);
  fixed_text_copy(model.image_path, (dir_ + "battery.sfc").c_str());
  launcher_model_import_sram(&model, source.c_str());
  EXPECT_STREQ(model.native_save_message, "Save import rejected: 2048 bytes; expected 8192 native save bytes.");
  fixed_text_copy(model.image_path, (dir_ + "other.sfc").c_str());
  launcher_model_import_sram(&model, source.c_str());
  EXPECT_STREQ(model.native_save_message, "Imported 2048 native save bytes.");
}

TEST_F(NativeSave, MissingFoldersAreMadeAndRefusalsKeepTheSave) {
  const std::string source = write("x.srm", pattern_bytes(8192));
  // Neither a nor a/b exists yet; the import has to create both levels.
  LauncherModel& model = with_save(dir_ + "a/b/save.srm");
  launcher_model_import_sram(&model, source.c_str());
  EXPECT_STREQ(model.native_save_message, "Imported 8192 native save bytes.");
  EXPECT_EQ(read("a/b/save.srm"), pattern_bytes(8192));

  const std::string old_save = pattern_bytes(8192, 9);
  write("a/b/save.srm", old_save);
  const std::string small = write("small.srm", "abc");
  launcher_model_import_sram(&model, small.c_str());
  EXPECT_STREQ(model.native_save_message, "Save import rejected: 3 bytes; expected 8192 native save bytes.");
  // Opening a FIFO for reading normally blocks until a writer appears, so an import that simply
  // opened its source would hang here.
  mkfifo((dir_ + "fifo").c_str(), 0600);
  // A pipe, a folder, an endless device and a missing path all have no usable file size, and each
  // is reported as -1 bytes.
  for (const std::string& odd : {dir_ + "fifo", dir_, std::string("/dev/zero"), dir_ + "missing"}) {
    // The message is emptied first so that each pass proves its own refusal and not the one left
    // by the pass before.
    model.native_save_message[0] = 0;
    launcher_model_import_sram(&model, odd.c_str());
    EXPECT_STREQ(model.native_save_message, "Save import rejected: -1 bytes; expected 8192 native save bytes.") << odd;
  }
  EXPECT_EQ(read("a/b/save.srm"), old_save);

  // With no expected size there is no length to compare against, so an empty source needs a
  // separate check and message.
  LauncherModel& any = with_save(dir_ + "a/b/save.srm", 0);
  const std::string empty = write("empty.srm", "");
  launcher_model_import_sram(&any, empty.c_str());
  EXPECT_STREQ(any.native_save_message, "Save import rejected: the file is empty or unreadable.");

  // A file stands where a folder would have to be made.
  write("plain", "x");
  // `plain` is a regular file, so the folder plain/sub cannot be made and the import must stop
  // without touching it.
  LauncherModel& blocked = with_save(dir_ + "plain/sub/save.srm");
  launcher_model_import_sram(&blocked, source.c_str());
  EXPECT_STREQ(blocked.native_save_message, "Could not import the save; the existing save was kept.");
  EXPECT_EQ(read("plain"), "x");
}

TEST_F(NativeSave, AFailedStepLeavesTheSaveAndNoTemporary) {
  const std::string source = write("x.srm", pattern_bytes(8192, 2));
  const std::string old_save = pattern_bytes(8192, 1);
  write("save.srm", old_save);
  LauncherModel& model = with_save(dir_ + "save.srm");
  // One pass for each step of writing a file: create, write, sync and rename. Whichever fails, the
  // user sees the same message, the old save is intact and the temporary is gone.
  for (PlatformFsOp op : {kPlatformFsCreate, kPlatformFsWrite, kPlatformFsSync, kPlatformFsRename}) {
    model.native_save_message[0] = 0;
    {
      FsFault fault(op);
      launcher_model_import_sram(&model, source.c_str());
    }
    EXPECT_STREQ(model.native_save_message, "Could not import the save; the existing save was kept.") << op;
    EXPECT_EQ(read("save.srm"), old_save) << op;
    EXPECT_FALSE(exists("save.srm.import.tmp")) << op;
  }
  {
    // The part limits the fault to paths containing .bak, so the import's own temporary can still
    // be created. The save must survive all the same, because replacing it without a backup would
    // lose the old data.
    FsFault fault(kPlatformFsCreate, ".bak");  // the backup cannot be written
    launcher_model_import_sram(&model, source.c_str());
  }
  EXPECT_STREQ(model.native_save_message, "Could not import the save; the existing save was kept.");
  EXPECT_EQ(read("save.srm"), old_save);

  // Paths the side files no longer fit beside.
  const std::string source_ok = write("y.srm", pattern_bytes(8192, 3));
  // These are lengths of the whole path, folder included. Adding .bak to 599 characters already
  // makes 603, and .import.tmp makes 610. The subtraction is unsigned, so dir_ must not be longer
  // than 599 characters.
  for (size_t length : {599u, 600u}) {
    const std::string path = dir_ + std::string(length - dir_.size(), 's');
    LauncherModel& lng = with_save(path);
    launcher_model_import_sram(&lng, source_ok.c_str());
    EXPECT_STREQ(lng.native_save_message, "Could not import the save; the existing save was kept.") << length;
  }
}

TEST_F(NativeSave, ClearDeletesOnlyAfterTheBackup) {
  const std::string old_save = pattern_bytes(8192, 1);
  write("save.srm", old_save);
  LauncherModel& model = with_save(dir_ + "save.srm");
  {
    // With the backup blocked, clearing must give up before the delete. The second call runs
    // without the fault and does both steps.
    FsFault fault(kPlatformFsCreate, ".bak");
    launcher_model_clear_sram(&model);
  }
  EXPECT_EQ(read("save.srm"), old_save);
  launcher_model_clear_sram(&model);
  EXPECT_FALSE(exists("save.srm"));
  EXPECT_EQ(read("save.srm.bak"), old_save);
}

// Game password.

TEST_F(Media, APasswordIsWrittenOnlyWhenItHasTwelveDigitsOneToEight) {
  const std::string save = dir_ + "game.sav";
  host_.password_record_path = save.c_str();
  LauncherModel& model = init();
  // Twelve valid digits followed by a two-byte UTF-8 letter: the digit count is right, so the
  // stray character alone must cause the refusal.
  const std::string utf8 = "1234-5678-8765-\xC3\xA9";
  const std::string long_text(10000, '1');
  // The cases sit just outside each limit: digits 0 and 9, then eleven and thirteen digits, then
  // overlong, non-ASCII, empty and null input.
  const char* const bads[] = {
      "1234-5678-8760", "1234-5678-8769", "1234-5678-876", "1234-5678-87654", long_text.c_str(), utf8.c_str(), "",
      nullptr};
  for (const char* bad : bads) {
    launcher_model_password_commit(&model, bad);
    // The save does not exist beforehand, so its absence after each try proves that nothing was
    // written. The label is cut to 20 characters to keep the long case readable, and null is named
    // by hand.
    EXPECT_FALSE(exists("game.sav")) << (bad ? std::string(bad).substr(0, 20) : "null");
  }
  // Spaces, dashes and the line ending are dropped, and the twelve digits left are regrouped in
  // fours.
  launcher_model_password_commit(&model, " 1234-5678 8765\r\n");
  EXPECT_STREQ(model.password_text, "1234-5678-8765");
  EXPECT_EQ(size_of("game.sav"), 2048) << "offset 0 into a missing file";

  write("game.sav", std::string(1024, '\x7F'));
  // The record lies beyond the end of the 1024-byte file, so the write has to extend it: old bytes
  // 0 to 1023 stay, 1024 to 4095 become zeros, and the 22-byte record ends at 4118.
  host_.password_record_offset = 4096;
  LauncherModel& at = init();
  launcher_model_password_commit(&at, "888877776666");
  const std::string file = read("game.sav");
  // This has to be an ASSERT, since substr throws when its start lies past the end of a shorter
  // file.
  ASSERT_EQ(file.size(), 4118u);
  EXPECT_EQ(file.substr(0, 1024), std::string(1024, '\x7F'));
  EXPECT_EQ(file.substr(1024, 4096 - 1024), std::string(4096 - 1024, '\0'));
  // The length is given because the literal holds a zero byte; without it the string would end
  // after KZJPASS.
  EXPECT_EQ(file.substr(4096, 9), std::string("KZJPASS\0\1", 9));
  EXPECT_STREQ(at.password_text, "8888-7777-6666");
}

TEST_F(Media, WithoutARecordFileThePasswordTextIsWrittenAsALine) {
  const std::string text = dir_ + "password.txt";
  // With just a text path set, the digit rule does not apply and free text is kept as typed.
  // Overlong and non-ASCII input is still refused, and the earlier line stays.
  host_.password_text_path = text.c_str();
  LauncherModel& model = init();
  launcher_model_password_commit(&model, "SECRET 42");
  EXPECT_EQ(read("password.txt"), "SECRET 42\n");
  EXPECT_STREQ(model.password_text, "SECRET 42");
  launcher_model_password_commit(&model, std::string(10000, 'a').c_str());
  launcher_model_password_commit(&model, "caf\xC3\xA9");
  EXPECT_EQ(read("password.txt"), "SECRET 42\n");
}

// Names.

TEST(MediaNames, ExtensionsAndTheMsu1Name) {
  // A dot counts only in the last path component, with either slash as separator, and the last dot
  // wins. An extension may have 12 characters including its dot; at 13 the .rom fallback is used,
  // as it is when there is none.
  const struct {
    const char* path;
    const char* ext;
  } cases[] = {{"/g/game.sfc", ".sfc"},
               {"/g.d/game", ".rom"},
               {"C:\\a.b\\game", ".rom"},
               {"game.abcdefghijkl", ".rom"},
               {"game.abcdefghijk", ".abcdefghijk"},
               {"", ".rom"},
               {"a.b.smc", ".smc"}};
  for (const auto& c : cases) EXPECT_STREQ(lm_path_extension(c.path), c.ext) << c.path;
  char out[600];
  // The return value is the length of the name without its terminator: 10 characters for
  // /roms/game, 5 for .msu1 and 4 for .sfc.
  EXPECT_EQ(lm_msu1_target_path("/roms/game.sfc", out), 19);
  EXPECT_STREQ(out, "/roms/game.msu1.sfc");
  // The dot in the folder name is ignored, and a name without an extension gets .msu1 alone, not
  // the .rom fallback.
  lm_msu1_target_path("/r.d/game", out);
  EXPECT_STREQ(out, "/r.d/game.msu1");
}

// ROM patch.

class PatchedRom : public Media {
 protected:
  // Sets up a ROM that verifies by making its own SHA-256 the expected one. The host fields come
  // before init() and the ROM is adopted after it. A test may call this again after changing
  // host_; mkdir then finds the folder already there, and its result is not checked.
  LauncherModel& verified(const std::string& rom) {
    omod_sha256_compute(rom.data(), rom.size(), expected_[0]);
    host_.expected_sha256 = expected_;
    host_.expected_sha256_count = 1;
    host_.rom_patch_offered = 1;
    cache_ = dir_ + "cache";
    mkdir(cache_.c_str(), 0755);
    host_.rom_patch_cache_dir = cache_.c_str();
    image_ = write("game.sfc", rom);
    LauncherModel& model = init();
    lm_adopt_rom(&model, image_.c_str());
    return model;
  }
  // The host keeps pointers to these members, so they live in the fixture and not in verified().
  uint8_t expected_[1][32] = {};
  std::string cache_, image_;
};

TEST_F(PatchedRom, ThePatchedImageIsCachedByContent) {
  const std::string rom = pattern_bytes(64 * 1024);
  LauncherModel& model = verified(rom);
  ASSERT_TRUE(launcher_model_rom_verified(&model));
  // Without a patch, preparing succeeds and the output is the source image itself.
  EXPECT_TRUE(launcher_model_prepare_rom_patch(&model)) << "nothing to prepare";
  EXPECT_STREQ(model.settings.rom_patch_output, image_.c_str());

  const std::string patch = write("fix.ips", ips(16, "HELLO"));
  launcher_model_set_rom_patch(&model, patch.c_str());
  ASSERT_TRUE(launcher_model_prepare_rom_patch(&model)) << model.rom_patch_message;
  EXPECT_STREQ(model.rom_patch_message, "Patch prepared and checksum-verified.");
  const std::string first = model.rom_patch_prepared_path;
  // rfind with position 0 is a starts-with test: the cache name begins with the SHA-1 of the
  // source image.
  EXPECT_EQ(first.rfind(cache_ + "/" + model.image_sha1 + "-", 0), 0u) << first;
  EXPECT_EQ(first.substr(first.size() - 4), ".sfc");
  std::string expected = rom;
  expected.replace(16, 5, "HELLO");
  // read() takes names relative to the test folder, so the cache folder and its slash are cut off
  // and "cache/" is put in front.
  EXPECT_EQ(read("cache/" + first.substr(cache_.size() + 1)), expected);
  EXPECT_STREQ(launcher_model_effective_rom_path(&model), first.c_str());
  EXPECT_EQ(strlen(model.settings.rom_patch_crc), 8u);
  EXPECT_STREQ(model.settings.rom_patch_status, model.rom_patch_prepared_sha1);

  ASSERT_TRUE(launcher_model_prepare_rom_patch(&model));
  EXPECT_EQ(first, model.rom_patch_prepared_path) << "the same pair, the same name";
  const std::string other = write("other.ips", ips(16, "WORLD"));
  launcher_model_set_rom_patch(&model, other.c_str());
  ASSERT_TRUE(launcher_model_prepare_rom_patch(&model));
  EXPECT_NE(first, model.rom_patch_prepared_path);

  // A publish that fails leaves the earlier cache file whole.
  launcher_model_set_rom_patch(&model, patch.c_str());
  {
    // The new image is written beside the target as .tmp and renamed over it, so a failed rename
    // leaves the earlier file as it was.
    FsFault fault(kPlatformFsRename);
    EXPECT_FALSE(launcher_model_prepare_rom_patch(&model));
  }
  EXPECT_STREQ(model.rom_patch_message, "Could not publish the patched-ROM cache.");
  EXPECT_EQ(read("cache/" + first.substr(cache_.size() + 1)), expected);
  EXPECT_FALSE(platform_path_exists((first + ".tmp").c_str()));
  {
    // The cache file for this pair already exists, yet a write fault still fails the call:
    // preparing writes the image again instead of reusing the file.
    FsFault fault(kPlatformFsWrite);
    EXPECT_FALSE(launcher_model_prepare_rom_patch(&model));
  }
  EXPECT_STREQ(model.rom_patch_message, "Could not write the patched-ROM cache.");
  EXPECT_FALSE(platform_path_exists((first + ".tmp").c_str()));
}

TEST_F(PatchedRom, RefusalsSayWhy) {
  const std::string rom = pattern_bytes(4096);
  LauncherModel& model = verified(rom);
  const std::string good = write("fix.ips", ips(0, "AB"));
  // The record claims 65535 bytes at offset 0xFFFFFF, but the file ends right after its header.
  const std::string hostile_ips = write("bad.ips", "PATCH\xFF\xFF\xFF\xFF\xFF");
  // In BPS the byte 0x80 encodes the number 0, so this header declares empty source, target and
  // metadata, which cannot fit a 4096-byte ROM.
  const std::string hostile_bps = write("bad.bps", std::string("BPS1\x80\x80\x80", 7) + std::string(20, '\xFF'));
  for (const std::string& p : {hostile_ips, hostile_bps}) {
    launcher_model_set_rom_patch(&model, p.c_str());
    EXPECT_FALSE(launcher_model_prepare_rom_patch(&model)) << p;
    EXPECT_STREQ(model.rom_patch_message, "Patch rejected: wrong source, invalid data, or checksum failure.");
  }
  launcher_model_set_rom_patch(&model, (dir_ + "missing.ips").c_str());
  EXPECT_FALSE(launcher_model_prepare_rom_patch(&model));
  EXPECT_STREQ(model.rom_patch_message, "Could not read the source ROM or patch file.");

  launcher_model_set_rom_patch(&model, good.c_str());
  host_.rom_patch_result_sha1 = "0000000000000000000000000000000000000000";
  // The model is built again so that it starts from the changed host settings. A result that
  // differs from the pinned SHA-1 is refused, and no prepared path is left behind.
  LauncherModel& pinned = verified(rom);
  launcher_model_set_rom_patch(&pinned, good.c_str());
  EXPECT_FALSE(launcher_model_prepare_rom_patch(&pinned));
  EXPECT_STREQ(pinned.rom_patch_message, "This executable was built for a different patch release.");
  EXPECT_STREQ(pinned.rom_patch_prepared_path, "");

  host_.rom_patch_result_sha1 = nullptr;
  LauncherModel& unverified = verified(rom);
  // The expected hash is withdrawn after verified() has used it, so the ROM adopted next has
  // nothing to verify against.
  host_.expected_sha256_count = 0;
  host_.expected_sha256 = nullptr;
  lm_adopt_rom(&unverified, write("other.sfc", "x").c_str());
  launcher_model_set_rom_patch(&unverified, good.c_str());
  EXPECT_FALSE(launcher_model_prepare_rom_patch(&unverified));
  EXPECT_STREQ(unverified.rom_patch_message, "The source ROM must verify before applying a patch.");

  launcher_model_clear_rom_patch(&unverified);
  // After the clear there is no patch to switch on, so the toggle explains itself and leaves the
  // setting at 0.
  launcher_model_toggle_rom_patch(&unverified);
  EXPECT_STREQ(unverified.rom_patch_message, "Select a patch file first.");
  EXPECT_EQ(unverified.settings.rom_patch_enabled, 0);
}

TEST_F(PatchedRom, TheMsu1PatchReplacesAnEarlierFileOnlyWhenWhole) {
  const std::string rom = pattern_bytes(4096);
  const std::string patch = write("msu1.ips", ips(8, "MSU"));
  host_.msu1_offered = 1;
  host_.msu1_patch_path = patch.c_str();
  host_.expected_crc32_valid = 0;
  LauncherModel& model = verified(rom);
  model.msu1_patch_offer_shown = 1;
  // This is the name derived from game.sfc, so the patch has to deal with a file already in its
  // place.
  write("game.msu1.sfc", "earlier");
  {
    FsFault fault(kPlatformFsWrite);
    launcher_model_apply_msu1_patch(&model);
  }
  EXPECT_EQ(read("game.msu1.sfc"), "earlier");
  EXPECT_FALSE(exists("game.msu1.sfc.tmp"));
  // A failed attempt does not use up the offer; the next call on the same model can still apply
  // it.
  EXPECT_EQ(model.msu1_patch_offer_done, 0);

  launcher_model_apply_msu1_patch(&model);
  std::string expected = rom;
  expected.replace(8, 3, "MSU");
  EXPECT_EQ(read("game.msu1.sfc"), expected);
  EXPECT_EQ(model.msu1_patch_offer_done, 1);
  // On success the model moves on to the patched file as its chosen image.
  EXPECT_STREQ(model.image_path, (dir_ + "game.msu1.sfc").c_str());
}

}  // namespace
