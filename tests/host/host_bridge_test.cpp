#include "host/host_bridge.h"

#include <gtest/gtest.h>

#include "rom/rom_identity.h"
#include "host/game_host.h"

namespace {

const char kSha[] = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";

TEST(HostBridge, DecodesAWellFormedIdentityOnly) {
  SnesGameHost game{};
  game.rom_sha256 = kSha;
  game.rom_crc32 = "DEADbeef";
  g_game = &game;
  ASSERT_EQ(DecodeRomIdentity(), 1);
  EXPECT_EQ(g_rom_sha256[0], 0x00);
  EXPECT_EQ(g_rom_sha256[1], 0x11);
  EXPECT_EQ(g_rom_sha256[31], 0xFF);
  EXPECT_EQ(g_rom_crc32, 0xDEADBEEFu);
  for (const char* crc : {"DEADBEE", "DEADBEEF0", "DEADBEEG", ""}) {
    game.rom_crc32 = crc;
    EXPECT_EQ(DecodeRomIdentity(), 0) << crc;
  }
  game.rom_crc32 = "DEADBEEF";
  game.rom_sha256 = "0011";
  EXPECT_EQ(DecodeRomIdentity(), 0);
  game.rom_sha256 = nullptr;
  EXPECT_EQ(DecodeRomIdentity(), 0);
  g_game = nullptr;
}

TEST(HostBridge, CatalogGainsARowForTheExpectedDump) {
  const SnesRomRevision rows[] = {{"Gorvash (USA) Rev 1", "aa", nullptr, nullptr, "A later revision."}};
  SnesGameHost game{};
  game.display_name = "Gorvash";
  game.region = "USA";
  game.rom_sha256 = kSha;
  game.rom_crc32 = "01234567";
  game.rom_revisions = rows;
  game.rom_revision_count = 1;
  g_game = &game;
  HostBuildRomCatalog();
  ASSERT_EQ(g_rom_catalog_count, 2);
  EXPECT_STREQ(g_rom_catalog[0].name, "Gorvash (USA) Rev 1");
  EXPECT_STREQ(g_rom_catalog[1].name, "Gorvash (USA)");
  EXPECT_STREQ(g_rom_catalog[1].sha256, kSha);
  EXPECT_STREQ(g_rom_catalog[1].crc32, "01234567");

  // Already listed (case aside): no extra row; no region: the name alone.
  const SnesRomRevision listed[] = {{"Known", "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff"}};
  game.rom_revisions = listed;
  HostBuildRomCatalog();
  EXPECT_EQ(g_rom_catalog_count, 1);
  game.rom_revisions = nullptr;
  game.region = nullptr;
  HostBuildRomCatalog();
  ASSERT_EQ(g_rom_catalog_count, 1);
  EXPECT_STREQ(g_rom_catalog[0].name, "Gorvash");
  game.rom_sha256 = "short";
  HostBuildRomCatalog();
  EXPECT_EQ(g_rom_catalog_count, 0);
  g_game = nullptr;
}

}  // namespace
