// Save roots, the battery save and save-state slots. Every file that holds the
// player's progress lives below the current context root.
#pragma once
#include <cstddef>
#include <cstdint>

// The cartridge's battery RAM as the translated-code bus and the battery save see it.
extern uint8_t* g_sram;
extern uint32_t g_sram_size;

constexpr int kQuickSaveSlot = 12;

int RtlSetSaveBaseRoot(const char* path);
int RtlSetSaveContextRoot(const char* path);
int RtlSetSaveRoot(const char* path);
int RtlSetQuickSaveRoot(const char* path);
const char* RtlSaveBaseRoot();
const char* RtlSaveContextRoot();
const char* RtlSaveRoot();
void RtlEnsureSaveDir();

bool RtlSaveSlotPath(int slot, char* buffer, size_t size);
bool RtlSaveLoad(int mode, int slot);

bool RtlSramFilePath(char* buffer, size_t size);
void RtlMigrateLegacySram(const char* name);
void RtlReadSram();
bool RtlTryWriteSram();
bool RtlWriteSram();
bool RtlWriteSramImage(const char* path, const uint8_t* data, size_t length);
