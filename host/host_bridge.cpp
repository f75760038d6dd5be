#include "host/host_bridge.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rom/rom_identity.h"
#include "rom/rom_select.h"
#include "host/game_host.h"
#include "base/paths.h"
#include "host/session/session_log.h"
#include "launcher/model/setup/codegen_host.h"

uint8_t g_rom_sha256[32];
uint32_t g_rom_crc32 = 0;
uint8_t g_rom_identity_ok = 0;
SnesRomRevision* g_rom_catalog = nullptr;
int32_t g_rom_catalog_count = 0;

namespace {

char g_rom_fallback_label[160];

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool all_hex(const char* text, size_t length) {
  if (!text || strlen(text) != length) return false;
  for (size_t i = 0; i < length; ++i)
    if (hex_value(text[i]) < 0) return false;
  return true;
}

}  // namespace

void LauncherSeed(OstrelLauncherCSettings* settings, OstrelLauncherCHost* host, const char*, int in_game) {
  if (settings) memset(settings, 0, sizeof(*settings));
  if (host) {
    memset(host, 0, sizeof(*host));
    host->in_game = in_game;
    if (!in_game) {
      varlune_codegen_host_set_stream_target(host_session_stream_target);
      varlune_codegen_host_autowire(host, g_game ? g_game->display_name : nullptr);
    }
  }
}

void LauncherCommit(OstrelLauncherCSettings*, const char*) {}

void HostBuildRomCatalog() {
  free(g_rom_catalog);
  g_rom_catalog_count = 0;
  int given = g_game && g_game->rom_revisions ? g_game->rom_revision_count : 0;
  if (given < 0) given = 0;
  g_rom_catalog = static_cast<SnesRomRevision*>(calloc(size_t(given) + 1, sizeof(SnesRomRevision)));
  if (!g_rom_catalog) return;
  if (given) memcpy(g_rom_catalog, g_game->rom_revisions, size_t(given) * sizeof(SnesRomRevision));
  g_rom_catalog_count = given;
  const char* sha = g_game ? g_game->rom_sha256 : nullptr;
  if (sha && strlen(sha) == 64 && snes_rom_revision_find_sha256(g_rom_catalog, given, sha) < 0) {
    const char* region = g_game->region;
    if (region && *region)
      snprintf(g_rom_fallback_label, sizeof(g_rom_fallback_label), "%s (%s)", g_game->display_name, region);
    else
      snprintf(g_rom_fallback_label, sizeof(g_rom_fallback_label), "%s", g_game->display_name);
    SnesRomRevision& row = g_rom_catalog[g_rom_catalog_count++];
    row.name = g_rom_fallback_label;
    row.sha256 = sha;
    row.crc32 = g_game->rom_crc32;
  }
}

int DecodeRomIdentity() {
  const char* sha = g_game ? g_game->rom_sha256 : nullptr;
  const char* crc = g_game ? g_game->rom_crc32 : nullptr;
  if (!all_hex(sha, 64) || !all_hex(crc, 8)) return 0;
  for (int i = 0; i < 32; ++i) g_rom_sha256[i] = uint8_t(hex_value(sha[2 * i]) << 4 | hex_value(sha[2 * i + 1]));
  g_rom_crc32 = 0;
  for (int i = 0; i < 8; ++i) g_rom_crc32 = g_rom_crc32 << 4 | uint32_t(hex_value(crc[i]));
  return 1;
}

void FindRomBesideExe(char* out, size_t size) {
  if (!out || size == 0) return;
  out[0] = 0;
  const char* name = g_game ? g_game->default_rom_name : nullptr;
  if (!name || !*name) return;
  char beside[kHostExePathMax + 1];
  if (varlune_exe_dir_path(name, beside, sizeof(beside)) && varlune_rom_is_readable(beside)) {
    snprintf(out, size, "%s", beside);
  } else if (varlune_rom_is_readable(name)) {
    snprintf(out, size, "%s", name);
  }
}

int32_t RendererChoice() { return 0; }
void RendererApply(int32_t) {}
