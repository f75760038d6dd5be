// MSU-1: streamed 44,100 Hz stereo tracks mixed into the host audio and a
// read-only data file, driven through $2000-$2007. Off unless VARLUNE_MSU1
// turns it on; it then needs a pack base from which file names are formed
// (track n is "<base>-n.pcm", the data file "<base>.msu").
#pragma once
#include <cstddef>
#include <cstdint>

// Closes both files, clears the state (volume 255) and reads VARLUNE_MSU1.
// Its result is the game registration's: 0.
int msu1_init();
// With the switch asking for the base from the ROM: the ROM's path without its
// extension becomes the base.
void msu1_set_rom_path(const char* path);
// Whether MSU-1 is on with a base.
bool msu1_enabled();

// Names the file of a track: fills `name` (a zeroed buffer of `size` bytes)
// and returns true, or false when the track has no file.
using Msu1TrackResolver = bool (*)(void* context, const char* base, unsigned track, char* name, size_t size);
constexpr size_t kMsu1ResolverNameBytes = 1056;
void msu1_set_track_resolver(Msu1TrackResolver fn, void* context);

// Registers by address & 7; both take the audio lock.
uint8_t msu1_read(uint16_t address);
void msu1_write(uint16_t address, uint8_t value);

// Adds the playing track into `frames` interleaved stereo frames, saturating.
// Audio lock held by the caller.
void msu1_mix(int16_t* out, int32_t frames);

constexpr size_t kMsu1SnapshotBytes = 64;  // "MSUS", with the playback record at 32
constexpr size_t kMsu1PlaybackBytes = 32;  // "MSUP"

// Snapshot record (the trailer of file snapshots): fill, check, apply (false
// for an invalid record, which changes nothing), or stop playback when a
// loaded snapshot carries none.
void msu1_save_state(uint8_t* record);
bool msu1_state_valid(const uint8_t* record, size_t size);
bool msu1_load_state(const uint8_t* record, size_t size);
void msu1_state_absent();

// Playback record alone: capture the live state, check, restore (the track
// placed at the record's frame, wrapping through its loop), and seek the
// current track to a frame.
void msu1_capture_playback(uint8_t* record);
bool msu1_playback_state_valid(const uint8_t* record);
bool msu1_restore_playback(const uint8_t* record);
bool msu1_seek_playback(uint64_t frame);
