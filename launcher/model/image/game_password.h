// The game password the save panel shows: twelve digits 1..8 kept in a
// 22-byte record inside the host's save file ("KZJPASS", a zero, version 1,
// the digits, and a check value over them), or one text line in a file of
// its own. The codec is shared by the reader here and the writer of the
// save panel.
#pragma once
#include <cstddef>
#include <cstdint>

#include "launcher/model/launcher_model.h"

constexpr size_t kLmPasswordRecordSize = 22;
constexpr size_t kLmPasswordDigits = 12;
extern const char kLmKzjPassMagic[7];

// The check value over the twelve digit bytes: from 0x5A, each byte in turn
// as (value * 33) ^ byte, kept to 8 bits.
uint8_t lm_password_check(const uint8_t digits[kLmPasswordDigits]);
// The record of twelve digits (each 1..8; not checked here).
void lm_password_record_encode(const uint8_t digits[kLmPasswordDigits], uint8_t record[kLmPasswordRecordSize]);
// The digits of a record with the magic, version 1, every digit 1..8 and a
// matching check value; false for anything else.
bool lm_password_record_decode(const uint8_t record[kLmPasswordRecordSize], uint8_t digits[kLmPasswordDigits]);

// Reads the password again: from the record at the host's offset in its
// record file, as "dddd-dddd-dddd", else the first line of its text file
// (at most 127 characters); empty when neither gives one.
void launcher_model_password_reload(LauncherModel* model);
