// Lower-case hex SHA-256 of a byte string, the form mod manifests and records
// name images and files by.
#pragma once
#include <cstdint>
#include <string>

#include "base/sha256.h"
#include "support/hex.h"

inline std::string sha_hex(const std::string& bytes) {
  uint8_t out[32];
  omod_sha256_compute(bytes.data(), bytes.size(), out);
  return Hex(out, sizeof out);
}
