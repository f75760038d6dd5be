#include "audio/msu1.h"

#include <cstring>

int msu1_init() { return 0; }
bool msu1_enabled() { return false; }
uint8_t msu1_read(uint16_t address) { return 0; }
void msu1_write(uint16_t address, uint8_t value) {}

void msu1_save_state(uint8_t* record) {
  if (record) memset(record, 0, kMsu1SnapshotBytes);
}

bool msu1_state_valid(const uint8_t* record, size_t size) {
  return record && size >= kMsu1SnapshotBytes && memcmp(record, "MSUS", 4) == 0;
}

bool msu1_load_state(const uint8_t* record, size_t size) { return false; }
void msu1_state_absent() {}
