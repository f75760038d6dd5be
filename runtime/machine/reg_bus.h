// Register bus of translated code ($2000-$5FFF: PPU, APU ports, WRAM port,
// S-CPU and DMA registers, MSU-1, coprocessor registers), the B bus of the
// machine, the guest-clock APU catch-up, and the ROM pointer services.
#pragma once
#include <cstddef>
#include <cstdint>

struct Snes;

// Bit 0 of the last $420D write: FastROM timing in banks $80-$FF.
extern uint8_t g_memsel;
// Sticky failure flag of the runtime (a guest access went off the rails).
extern bool g_fail;

void WriteReg(uint16_t address, uint8_t value);
// The master clock of the running instruction's access of `address`, `extra`
// clocks on, where the run core timed it; else the CPU's clock.
uint64_t reg_bus_access_clock(uint16_t address, uint32_t extra);
uint8_t ReadReg(uint16_t address);
uint8_t ReadRegOpenBus(uint16_t address, uint8_t open_bus);
void WriteRegWord(uint16_t address, uint16_t value);
uint16_t ReadRegWord(uint16_t address);

void ostrel_write_internal_reg(uint16_t address, uint8_t value);
uint8_t ostrel_read_internal_reg(uint16_t address);

void RtlApuWrite(uint16_t address, uint8_t value);
void rtl_sync_apu_for_access_locked(uint16_t address);
// kind: 'R' or 'W'.
void rtl_port_log_cpu(uint16_t address, char kind, uint8_t value);

uint8_t snes_readBBus(Snes* snes, uint8_t address);
void snes_writeBBus(Snes* snes, uint8_t address, uint8_t value);

void snes_catchupApu(Snes* snes);
void snes_catchup_stats(uint64_t* calls, uint64_t* cycles);

// A three-byte guest long pointer as translated code stores it.
struct LongPtr {
  uint16_t addr;
  uint8_t bank;
};

uint8_t* RomPtr(uint32_t address24);
uint8_t* IndirPtr_Slow(LongPtr pointer, uint32_t offset);
void MemCpy(void* destination, const void* source, size_t length);
int Unreachable();
