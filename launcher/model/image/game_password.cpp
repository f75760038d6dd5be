/*
 * Packs the twelve-digit password into its record, unpacks it, and loads it into the model as
 * text. Reloading goes through the decoder, so a damaged record leaves the password empty instead
 * of showing wrong digits. A host that gives a record path is served from that record alone; the
 * text file is read when no record path is set.
 */
#include "launcher/model/image/game_password.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/fixed_text.h"
#include "launcher/model/rom_cache.h"
#include "platform/file_access.h"

const char kLmKzjPassMagic[7] = {'K', 'Z', 'J', 'P', 'A', 'S', 'S'};

namespace {

constexpr uint8_t kVersion = 1;
constexpr size_t kDigitsAt = 9;
// 7 magic bytes, the zero and the version put the digits at 9, and 9 + 12 = 21 is the last of the
// 22 bytes.
constexpr size_t kCheckAt = kDigitsAt + kLmPasswordDigits;

// The record at `offset` in the regular file at `path`; false when it is not
// all there.
bool read_record(const char* path, int32_t offset, uint8_t record[kLmPasswordRecordSize]) {
  const int fd = platform_file_open_regular(path);
  if (fd < 0) return false;
  size_t done = 0;
  // A negative offset is read as the start of the file.
  const off_t at = offset > 0 ? off_t(offset) : 0;
  while (done < kLmPasswordRecordSize) {
    const ssize_t n = pread(fd, record + done, kLmPasswordRecordSize - done, at + off_t(done));
    // pread may be interrupted or return fewer bytes than asked, so the loop goes on from done;
    // end of file or a real error ends it and the length test fails.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  close(fd);
  return done == kLmPasswordRecordSize;
}

}  // namespace

uint8_t lm_password_check(const uint8_t digits[kLmPasswordDigits]) {
  uint8_t value = 0x5A;
  // With a first digit of 1: 90 * 33 = 2970, whose low byte is 0x9A, and 0x9A ^ 1 = 0x9B. Swapping
  // two different digits therefore changes the steps, unlike a plain sum.
  for (size_t i = 0; i < kLmPasswordDigits; ++i) value = uint8_t((value * 33) ^ digits[i]);
  return value;
}

void lm_password_record_encode(const uint8_t digits[kLmPasswordDigits], uint8_t record[kLmPasswordRecordSize]) {
  memcpy(record, kLmKzjPassMagic, sizeof(kLmKzjPassMagic));
  record[7] = 0;
  record[8] = kVersion;
  memcpy(record + kDigitsAt, digits, kLmPasswordDigits);
  record[kCheckAt] = lm_password_check(digits);
}

bool lm_password_record_decode(const uint8_t record[kLmPasswordRecordSize], uint8_t digits[kLmPasswordDigits]) {
  if (memcmp(record, kLmKzjPassMagic, sizeof(kLmKzjPassMagic)) != 0 || record[7] != 0 || record[8] != kVersion)
    return false;
  for (size_t i = 0; i < kLmPasswordDigits; ++i)
    if (record[kDigitsAt + i] < 1 || record[kDigitsAt + i] > 8) return false;
  if (record[kCheckAt] != lm_password_check(record + kDigitsAt)) return false;
  // The output is written only after all tests pass, so a refused record leaves the caller's
  // digits untouched.
  memcpy(digits, record + kDigitsAt, kLmPasswordDigits);
  return true;
}

void launcher_model_password_reload(LauncherModel* model) {
  if (!model) return;
  model->password_text[0] = 0;
  const OstrelLauncherCHost& h = model->host;
  if (h.password_record_path && h.password_record_path[0]) {
    uint8_t record[kLmPasswordRecordSize];
    uint8_t d[kLmPasswordDigits];
    if (!read_record(h.password_record_path, h.password_record_offset, record) ||
        !lm_password_record_decode(record, d))
      return;
    snprintf(model->password_text, sizeof(model->password_text), "%u%u%u%u-%u%u%u%u-%u%u%u%u", d[0], d[1], d[2],
             d[3], d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11]);
    return;
  }
  if (!h.password_text_path || !h.password_text_path[0]) return;
  char line[kLmCacheLineSize];
  if (lm_read_first_line(h.password_text_path, line)) fixed_text_copy(model->password_text, line);
}
