// MSU-1 audio and data. Neutral until it lands.
#pragma once
#include <cstddef>
#include <cstdint>

// Resets the MSU-1 for a newly registered game; its result is the registration's.
int msu1_init();
// Whether MSU-1 is on with a base.
bool msu1_enabled();
uint8_t msu1_read(uint16_t address);
void msu1_write(uint16_t address, uint8_t value);

constexpr size_t kMsu1SnapshotBytes = 64;

// Snapshot record (the trailer of file snapshots): fill, check, apply, or
// stop playback when a loaded snapshot carries none.
void msu1_save_state(uint8_t* record);
bool msu1_state_valid(const uint8_t* record, size_t size);
bool msu1_load_state(const uint8_t* record, size_t size);
void msu1_state_absent();
