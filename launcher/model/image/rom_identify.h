// Identification of the game image's bytes against what the host expects:
// the digests, the catalog row the image matches, the verdict and the note
// the player reads, and the short and long reports built from them. All on
// the launcher's thread; nothing is raised, every outcome lands in the model.
#pragma once
#include <cstddef>
#include <cstdint>

#include "launcher/model/launcher_model.h"

enum LauncherVerdict : int32_t {
  kLauncherVerdictNone = 0,
  kLauncherVerdictVerified = 1,
  kLauncherVerdictNotVerified = 2,  // the host states no identity and requires no catalog row
  kLauncherVerdictWrongDump = 3,    // a known revision that is not the one required
  kLauncherVerdictNotRecognised = 4,
  kLauncherVerdictArchive = 5,
  kLauncherVerdictUnreadable = 6,
};

// The requirement text holds at most this many bytes with its NUL.
constexpr size_t kLmRequirementSize = 640;

// Appends printf output to the NUL-terminated `text` while at least one byte
// is free, cut to fit: the printf result, else the current length.
int lm_appendf(char* text, size_t capacity, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Identifies `count` bytes of the adopted image: digests without a copier
// (or iNES) header, match flags, the catalog row, verdict 1..5 and the note.
// The verdict and note of an unreadable file are the adoption's.
void lm_identify_rom(LauncherModel* model, const uint8_t* bytes, size_t count);

// What the game needs, from the required catalog rows or else the host's
// expected identity; empty when neither says.
void lm_rom_requirement(const LauncherModel* model, char text[kLmRequirementSize]);

// "ROM verified", "Wrong ROM", ... with the host's media noun; the printf result.
int launcher_model_rom_headline(const LauncherModel* model, char* text, size_t capacity);
// The headline, the file, the digests, the identification, the requirement
// and the note, one per line; the length written.
size_t launcher_model_rom_report(const LauncherModel* model, char* text, size_t capacity);
