// The game-password record and the password the save panel reads back.
#include "launcher/model/image/game_password.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/launcher_fixture.h"

namespace {

// Checks that a 12-digit password survives encoding into a record and decoding again, and that the
// model turns it into password_text. record_of() builds the record bytes for both parts. The
// fixture tests write scratch files, point host_ at them and call init() again after each change,
// because the text is produced there. A configured record path wins over the text file, even when
// the record is unusable.
const uint8_t kDigits[12] = {1, 2, 3, 4, 5, 6, 7, 8, 8, 7, 6, 5};

std::string record_of(const uint8_t digits[12]) {
  uint8_t record[kLmPasswordRecordSize];
  lm_password_record_encode(digits, record);
  return std::string(reinterpret_cast<const char*>(record), sizeof(record));
}

TEST(PasswordRecord, EncodesAndDecodesOnlyAWholeRecord) {
  const std::string record = record_of(kDigits);
  // The length 9 is explicit because the literal holds a zero at index 7, where a plain C string
  // would end.
  EXPECT_EQ(record.substr(0, 9), std::string("KZJPASS\0\1", 9));
  uint8_t check = 0x5A;
  // The cast keeps the low byte: from 0x5A and digit 1, 90 * 33 = 2970 has low byte 0x9A, and xor
  // 1 gives 0x9B.
  for (uint8_t d : kDigits) check = uint8_t(check * 33 ^ d);
  EXPECT_EQ(uint8_t(record[21]), check);
  uint8_t digits[12];
  ASSERT_TRUE(lm_password_record_decode(reinterpret_cast<const uint8_t*>(record.data()), digits));
  EXPECT_EQ(memcmp(digits, kDigits, 12), 0);

  const struct {
    const char* name;
    size_t at;
    uint8_t value;
  } spoiled[] = {{"magic", 0, 'k'}, {"the zero after it", 7, 1}, {"version", 8, 2},
                 {"a digit 0", 9, 0}, {"a digit 9", 20, 9}, {"the check value", 21, uint8_t(check + 1)}};
  for (const auto& s : spoiled) {
    std::string bad = record;
    bad[s.at] = char(s.value);
    EXPECT_FALSE(lm_password_record_decode(reinterpret_cast<const uint8_t*>(bad.data()), digits)) << s.name;
  }
}

class Password : public launcher_test::ModelFixture {};

TEST_F(Password, TheRecordIsReadAtItsOffset) {
  const std::string save = write("game.sav", std::string(100, '\xFF') + record_of(kDigits) + "tail");
  host_.password_record_path = save.c_str();
  host_.password_record_offset = 100;
  const std::string text = write("password.txt", "ignored\n");
  host_.password_text_path = text.c_str();
  EXPECT_STREQ(init().password_text, "1234-5678-8765");

  host_.password_record_offset = 99;
  EXPECT_STREQ(init().password_text, "") << "a record that is not there";
  // Offset 110 skips ten record bytes and gains only the four of "tail", so six bytes are lacking.
  host_.password_record_offset = 110;
  EXPECT_STREQ(init().password_text, "") << "a short one";
  host_.password_record_path = dir_.c_str();
  EXPECT_STREQ(init().password_text, "") << "a folder is no record file";
}

TEST_F(Password, WithoutARecordFileTheTextFileGivesItsFirstLine) {
  const std::string text = write("password.txt", "ABCD-EFGH\r\nsecond line\n");
  host_.password_text_path = text.c_str();
  EXPECT_STREQ(init().password_text, "ABCD-EFGH");
  write("password.txt", std::string(300, 'p') + "\n");
  EXPECT_EQ(strlen(init().password_text), 127u);
  const std::string missing = dir_ + "missing.txt";
  host_.password_text_path = missing.c_str();
  EXPECT_STREQ(init().password_text, "");
}

}  // namespace
