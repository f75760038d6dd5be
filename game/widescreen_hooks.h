// Widescreen hooks in the game's code: pre-opcode hooks at fixed addresses of
// the game's 65816 code and one OAM DMA hook that widen the game's own tests
// (sprite pieces, object visibility, projectiles, the off-screen despawn) and
// spawn level enemies into the side columns. Each hook reads this frame's
// widening and leaves the guest untouched while that widening is 0, so every
// hook is inert in a 4:3 picture.
//
// A group is installed once, after the bytes at its sites were compared with
// the expected instructions in the cartridge image (address AND 0x3FFFFF);
// a mismatch or a failed registration leaves it off for the run and prints
// the group's "[gorv-ws] " line on standard error, where it has one. Hooks read and write only work RAM
// (16-bit addresses of bank $7E), the guest registers and the PPU's full-X
// sprite overrides.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct CpuState;

// This frame's widening, set by the frame policy before each drawn frame.
struct GorvWsWidening {
  int view_margin;  // extra columns per side (m)
  int spawn_lead;   // m rounded up to 32, 0 without spawning
  int sprite_m;     // sprite-piece and visibility tests
  int shot_m;       // projectile test
  int cull_k;       // off-screen despawn test
};

// Starts the next drawn frame: the frame counter, the spawner's clock, moves on.
void GorvWsHooksNextFrame(const GorvWsWidening& widening);
const GorvWsWidening& GorvWsHooksWidening();
uint32_t GorvWsFrameCounter();

// Installation; true when every hook of the group is registered.
bool GorvWsInstallSpriteHooks();
bool GorvWsInstallShotHook();
bool GorvWsInstallSpawnerHook();
bool GorvWsInstallCullHook();
bool GorvWsInstallDeleteLogHook();

// The object log (null: none); the log is not closed here.
void GorvWsSetObjectLog(FILE* log);
// Whether the spawner may place class-0 objects too (VARLUNE_WS_SPAWN_OBJECTS).
void GorvWsSetSpawnObjects(bool on);
// A new spawn lead: the next spawner run respawns fully; a lead of 0 also
// gives back the records that kept entries hold and empties the tracked list.
void GorvWsSpawnLeadChanged(int lead);

// The hooks, as the bridge and the DMA unit call them.
void GorvPieceHook(CpuState* cpu, uint32_t pc);
void GorvVisibleHook(CpuState* cpu, uint32_t pc);
void GorvVisibleFlagHook(CpuState* cpu, uint32_t pc);
void GorvOamWriteHook(CpuState* cpu, uint32_t pc);
void GorvOamUploadHook(uint8_t bank, uint16_t address, uint8_t sprite);
void GorvShotHook(CpuState* cpu, uint32_t pc);
void GorvCullHook(CpuState* cpu, uint32_t pc);
void GorvDeleteLogHook(CpuState* cpu, uint32_t pc);
void GorvSpawnerHook(CpuState* cpu, uint32_t pc);
// The spawner's helpers: one world column (X in pixels) and one level record.
void GorvSpawnColumn(int x, int camera_y);
void GorvSpawnEnemyRecord(uint16_t record);
// Whether objects of (class, type) are left to the game's own spawner.
bool GorvWsNativeOnly(int object_class, int type);

// The spawner's state in rollback images: a frame run ahead and rolled back
// must leave the tracked list as it found it, or every object spawned in it
// would look gone at once. Save answers the bytes written (0: no room).
size_t GorvWsHooksRollbackBytes();
size_t GorvWsHooksRollbackSave(uint8_t* buffer, size_t room);
bool GorvWsHooksRollbackLoad(const uint8_t* buffer, size_t length);

// Back to the start of a run (the registrations stay with the bridge).
void GorvWsHooksReset();
