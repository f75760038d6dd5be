// Snapshot images: the 8-byte header, the machine body, the game's extra
// state, the MSU-1 trailer and the optional integrity guard around them.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t kSnapshotMaxBytes = 16u * 1024 * 1024;
constexpr size_t kSnapshotGuardHead = 48;
constexpr size_t kSnapshotGuardExtra = 52;  // guard head + CRC-32
constexpr size_t kSnapshotIdentityBytes = 32;
constexpr size_t kMsuTrailerMax = 4096;

// File forms carry the MSU-1 trailer while MSU-1 is enabled.
bool RtlSaveSnapshot(const char* path);
bool RtlLoadSnapshot(const char* path);

// The image without the MSU-1 trailer; a null buffer asks for the size needed.
size_t RtlSaveSnapshotToMemory(uint8_t* buffer, size_t size);
// A trailer's MSU-1 state is checked but not applied.
bool RtlLoadSnapshotFromMemory(const uint8_t* data, size_t length);

// Length of a plain image (header and machine body) and where work RAM sits in it.
size_t RtlSnapshotGuestLayout(uint32_t* version, int64_t* wram_offset);
size_t RtlSnapshotGuestSize(uint32_t* version);

bool snes_snapshot_guard_identity_valid(const char* identity);
size_t snes_snapshot_guard_finish(uint8_t* image, size_t room, uint64_t body_length, const char* identity);
bool snes_snapshot_guard_open(const uint8_t* image, size_t length, const char* identity, const uint8_t** body,
                              size_t* body_length);

size_t rtl_save_snapshot_memory(uint8_t* buffer, size_t room, bool with_msu);
bool rtl_load_snapshot_memory(const uint8_t* data, size_t length, bool from_file);
// Proves that a body (header included) reads completely before anything changes.
bool snapshot_check_guest(const uint8_t* body, size_t length);

// Extra room that rollback images must allow; null clears it.
using RtlStateExtraBoundHook = size_t (*)();
void RtlSetStateExtraBound(RtlStateExtraBoundHook hook);
RtlStateExtraBoundHook rtl_state_extra_bound();
