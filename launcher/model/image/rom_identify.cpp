/*
 * Identifies a ROM image by its digests and puts the result into words. lm_identify_rom skips a
 * leading header, hashes the rest, compares the digests with the host's stated identity and its
 * catalogue, and leaves verdict, name and note in the model. The headline and the report format
 * that stored result without hashing anything, so they describe the last identification. The
 * wording of what the game needs is shared by the note and the report.
 */
#include "launcher/model/image/rom_identify.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/fixed_text.h"
#include "base/hashes.h"
#include "launcher/model/util/launcher_hashes.h"
#include "rom/rom_identity.h"

namespace {

constexpr size_t kInesHeaderSize = 16;

bool has_text(const char* text) { return text && *text; }

size_t header_size(const LauncherModel* m, const uint8_t* bytes, size_t count) {
  // Comes before the other tests, so such an image is hashed whole whatever its length or first
  // bytes.
  if (m->profile && strcmp(m->profile->id, "3ds") == 0) return 0;
  // The count has to exceed 16, which keeps memcmp inside the data and leaves at least one byte to
  // hash behind the header.
  if (count > kInesHeaderSize && memcmp(bytes, "NES\x1A", 4) == 0) return kInesHeaderSize;
  // Judged by the length alone; the bytes are not looked at.
  return snes_rom_copier_header_size(count);
}

bool states_identity(const OstrelLauncherCHost& h) {
  // Any one kind is enough for the host to have named a ROM; without one, a match cannot be
  // claimed from this side.
  return h.expected_crc32_valid || h.expected_sha256_count > 0 || h.accepted_sha1_count > 0;
}

bool requires_a_row(const OstrelLauncherCHost& h) {
  for (int32_t i = 0; i < h.rom_catalog_count; ++i)
    if (h.rom_catalog[i].required) return true;
  return false;
}

// The three texts; the CRC-32 and SHA-256 also as values for the matches.
uint32_t compute_digests(LauncherModel* m, const uint8_t* data, size_t size, uint8_t sha256[32]) {
  // The hex texts go into the model because the catalogue search and the report read them there,
  // while the raw SHA-256 and the CRC-32 go back to the caller for match_identity.
  ostrelui_sha256_compute(data, size, sha256);
  digest_hex(sha256, 32, m->image_sha256);
  uint8_t sha1[20];
  ostrelui_sha1_compute(data, size, sha1);
  ostrelui_sha1_hex(sha1, m->image_sha1);
  const uint32_t crc32 = ostrelui_crc32_compute(data, size);
  snprintf(m->image_crc32, sizeof(m->image_crc32), "%08X", crc32);
  return crc32;
}

void match_identity(LauncherModel* m, uint32_t crc32, const uint8_t sha256[32]) {
  const OstrelLauncherCHost& h = m->host;
  m->crc32_matched = h.expected_crc32_valid && crc32 == h.expected_crc32;
  // Reset before the loop, so a match of the previous image does not linger. One equal entry in
  // the list is enough.
  m->sha256_matched = 0;
  for (uint64_t i = 0; i < h.expected_sha256_count; ++i)
    if (memcmp(h.expected_sha256[i], sha256, 32) == 0) m->sha256_matched = 1;
  m->sha1_matched = 0;
  // This list holds hex text and not bytes, hence the comparison without letter case; null or
  // empty entries are passed over.
  for (uint64_t i = 0; i < h.accepted_sha1_count; ++i)
    if (has_text(h.accepted_sha1[i]) && strcasecmp(h.accepted_sha1[i], m->image_sha1) == 0) m->sha1_matched = 1;
}

bool identity_matched(const LauncherModel* m) {
  const OstrelLauncherCHost& h = m->host;
  // Needed because each test below passes when its kind is not stated, so a host that states
  // nothing would match any file.
  if (!states_identity(h)) return false;
  // Each kind the host states has to match. With a CRC-32 and two SHA-256 values given, the CRC-32
  // and one of the two SHA-256 values must agree.
  return (!h.expected_crc32_valid || m->crc32_matched) && (h.expected_sha256_count == 0 || m->sha256_matched) &&
         (h.accepted_sha1_count == 0 || m->sha1_matched);
}

// The first matching row, or a later required one in place of one that is not.
const OstrelLauncherCRomEntry* catalog_row(const LauncherModel* m) {
  const OstrelLauncherCHost& h = m->host;
  const OstrelLauncherCRomEntry* taken = nullptr;
  for (int32_t i = 0; i < h.rom_catalog_count; ++i) {
    const OstrelLauncherCRomEntry& row = h.rom_catalog[i];
    const SnesRomRevision revision{row.name, row.sha256, row.sha1, row.crc32, row.note};
    if (!snes_rom_revision_matches(&revision, m->image_sha256, m->image_sha1, m->image_crc32)) continue;
    // If rows A (not required), B (required) and C (required) all match, A is taken first, B
    // replaces it and C changes nothing. The result points into the host's catalogue.
    if (!taken || (row.required && !taken->required)) taken = &row;
  }
  return taken;
}

void explain(LauncherModel* m, const OstrelLauncherCRomEntry* row, const uint8_t* stripped, size_t size) {
  const OstrelLauncherCHost& h = m->host;
  char requirement[kLmRequirementSize];
  lm_rom_requirement(m, requirement);
  const char* game = has_text(h.game_name) ? h.game_name : "This game";
  char* note = m->identification_note;
  const size_t capacity = sizeof(m->identification_note);
  note[0] = 0;
  // A row that gets here is a known dump but not a required one, since lm_identify_rom has already
  // returned for those.
  if (row) {
    m->verdict = kLauncherVerdictWrongDump;
    lm_appendf(note, capacity, "This is %s. %s needs %s.", has_text(row->name) ? row->name : "a different ROM", game,
               requirement);
    if (has_text(row->note)) lm_appendf(note, capacity, " %s", row->note);
  } else {
    m->verdict = kLauncherVerdictNotRecognised;
    char description[256] = "";
    // The host sees the bytes behind the header, the same ones that were hashed. Its text is used
    // only if it reports success and wrote something.
    const bool described = h.describe_rom &&
                           h.describe_rom(h.describe_rom_user, stripped, size, description, sizeof(description)) != 0;
    fixed_text_end(description);
    if (described && description[0]) {
      lm_appendf(note, capacity, "This file matches no known dump. %s %s needs %s.", description, game, requirement);
    } else {
      lm_appendf(note, capacity,
                 "This file matches no known dump: it may be another revision or region, a hack, a translation or a "
                 "bad dump. %s needs %s.",
                 game, requirement);
    }
  }
  // Added behind either wording; whatever does not fit in the note is cut by lm_appendf.
  if (has_text(h.rom_hint)) lm_appendf(note, capacity, " %s", h.rom_hint);
}

}  // namespace

int lm_appendf(char* text, size_t capacity, const char* format, ...) {
  if (!text || capacity == 0) return 0;
  // The bounded search keeps a buffer without an end mark from being read past its capacity, and
  // the next line closes it.
  const size_t length = strnlen(text, capacity - 1);
  text[length] = 0;
  if (length + 1 >= capacity) return int(length);
  va_list args;
  va_start(args, format);
  // With "abc" in a buffer of 10, 7 bytes remain, which is six characters and the end mark.
  const int n = vsnprintf(text + length, capacity - length, format, args);
  va_end(args);
  // This is the length the new text wanted and can exceed what was stored, so it is no measure of
  // the buffer's content.
  return n;
}

void lm_identify_rom(LauncherModel* model, const uint8_t* bytes, size_t count) {
  if (!model) return;
  // Null bytes count as an empty image, so a wrong count beside them does no harm.
  if (!bytes) count = 0;
  const size_t skip = count ? header_size(model, bytes, count) : 0;
  const uint8_t* data = count ? bytes + skip : nullptr;
  const size_t size = count - skip;
  uint8_t sha256[32];
  // compute_digests fills sha256 and the model's hex texts before match_identity starts, because
  // arguments are evaluated before the call. catalog_row below needs those texts too.
  match_identity(model, compute_digests(model, data, size, sha256), sha256);
  const OstrelLauncherCRomEntry* row = catalog_row(model);
  fixed_text_copy(model->identified_as, row ? row->name : "");
  model->identification_note[0] = 0;
  // Two ways lead to a verified image: the stated identity matches, or a required catalogue row
  // does. A match on a row that is not required is not enough.
  if (identity_matched(model) || (row && row->required)) {
    model->verdict = kLauncherVerdictVerified;
    return;
  }
  if (!row) {
    // Tested only when no row matched, so a file the catalogue knows is not called an archive. It
    // looks at the bytes from the very start, header included.
    if (const char* archive = snes_rom_archive_kind(bytes, count)) {
      const char* noun = model->host.media_noun;
      model->verdict = kLauncherVerdictArchive;
      snprintf(model->identification_note, sizeof(model->identification_note),
               "This is a %s archive, not a %s. Extract it first, then select the %s file that was inside.", archive,
               noun, noun);
      return;
    }
  }
  // A host that names no needed ROM gives nothing to measure against, so the image is called not
  // verified instead of wrong. A name found in the catalogue stays in identified_as.
  if (!states_identity(model->host) && !requires_a_row(model->host)) {
    model->verdict = kLauncherVerdictNotVerified;
    return;
  }
  explain(model, row, data, size);
}

void lm_rom_requirement(const LauncherModel* model, char text[kLmRequirementSize]) {
  if (!text) return;
  text[0] = 0;
  if (!model) return;
  const OstrelLauncherCHost& h = model->host;
  bool any = false;
  for (int32_t i = 0; i < h.rom_catalog_count; ++i) {
    const OstrelLauncherCRomEntry& row = h.rom_catalog[i];
    if (!row.required) continue;
    // Rows are joined as alternatives, for example "A (SHA-1 ...) or B (CRC32 ...)".
    lm_appendf(text, kLmRequirementSize, "%s%s", any ? " or " : "", has_text(row.name) ? row.name : "the supported ROM");
    // One digest per row, the strongest the row has: SHA-256, then SHA-1, then CRC32.
    if (has_text(row.sha256)) {
      lm_appendf(text, kLmRequirementSize, " (SHA-256 %s)", row.sha256);
    } else if (has_text(row.sha1)) {
      lm_appendf(text, kLmRequirementSize, " (SHA-1 %s)", row.sha1);
    } else if (has_text(row.crc32)) {
      lm_appendf(text, kLmRequirementSize, " (CRC32 %s)", row.crc32);
    }
    any = true;
  }
  // The catalogue's required rows take precedence; the host's plain digests are worded only when
  // there are none.
  if (any) return;
  // Just the first listed digest is named, even when the host accepts several. The text stays
  // empty if nothing is stated.
  if (h.expected_sha256_count > 0) {
    char hex[65];
    digest_hex(h.expected_sha256[0], 32, hex);
    lm_appendf(text, kLmRequirementSize, "the ROM it was built from (SHA-256 %s)", hex);
  } else if (h.accepted_sha1_count > 0) {
    lm_appendf(text, kLmRequirementSize, "the ROM it was built from (SHA-1 %s)", h.accepted_sha1[0] ? h.accepted_sha1[0] : "");
  } else if (h.expected_crc32_valid) {
    lm_appendf(text, kLmRequirementSize, "the ROM it was built from (CRC32 %08X)", h.expected_crc32);
  }
}

int launcher_model_rom_headline(const LauncherModel* model, char* text, size_t capacity) {
  if (!text || capacity == 0) return 0;
  text[0] = 0;
  if (!model) return 0;
  const char* noun = has_text(model->host.media_noun) ? model->host.media_noun : "ROM";
  switch (model->verdict) {
    case kLauncherVerdictVerified: return snprintf(text, capacity, "%s verified", noun);
    case kLauncherVerdictNotVerified: return snprintf(text, capacity, "%s not verified", noun);
    case kLauncherVerdictWrongDump: return snprintf(text, capacity, "Wrong %s", noun);
    case kLauncherVerdictNotRecognised: return snprintf(text, capacity, "%s not recognized", noun);
    case kLauncherVerdictArchive: return snprintf(text, capacity, "Archive, not a %s", noun);
    case kLauncherVerdictUnreadable: return snprintf(text, capacity, "%s unreadable", noun);
    default:
      // Covers a verdict without a wording of its own: the adopted flag tells an unnamed result
      // from having no image at all.
      return model->image_adopted ? snprintf(text, capacity, "%s not recognized", noun)
                                  : snprintf(text, capacity, "No %s loaded", noun);
  }
}

size_t launcher_model_rom_report(const LauncherModel* model, char* text, size_t capacity) {
  if (!text || capacity == 0) return 0;
  text[0] = 0;
  if (!model) return 0;
  char headline[64];
  launcher_model_rom_headline(model, headline, sizeof(headline));
  lm_appendf(text, capacity, "%s: %s\n", model->host.game_name ? model->host.game_name : "", headline);
  lm_appendf(text, capacity, "File: %s\n", model->image_adopted ? model->image_path : "(none)");
  // The three digest texts are written together, so the first one stands for all of them.
  if (model->image_sha256[0]) {
    lm_appendf(text, capacity, "SHA-256: %s\n", model->image_sha256);
    lm_appendf(text, capacity, "SHA-1: %s\n", model->image_sha1);
    lm_appendf(text, capacity, "CRC32: %s\n", model->image_crc32);
  }
  if (model->identified_as[0]) lm_appendf(text, capacity, "Identified as: %s\n", model->identified_as);
  char requirement[kLmRequirementSize];
  lm_rom_requirement(model, requirement);
  if (requirement[0]) lm_appendf(text, capacity, "Required: %s\n", requirement);
  if (model->identification_note[0]) lm_appendf(text, capacity, "%s\n", model->identification_note);
  // Measured from the buffer, so a report cut to fit returns the length that is really there and
  // not the length it wanted.
  return strlen(text);
}
