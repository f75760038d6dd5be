// Rollback image and execution residue. The residue "RBRS" is the runtime's
// own execution bookkeeping (guest CPU context, APU port schedule, pacing,
// the bridge's scheduler record, refresh phase, PPU in-frame residue) that a
// snapshot body does not carry; with it a machine can be put back at any
// point inside a frame. Run-ahead keeps rollback images in memory, netplay
// compares them, and the beam frame driver stores the residue as the
// execution state of its snapshots.
#pragma once
#include <cstddef>
#include <cstdint>

struct RtlStateStream;

constexpr uint32_t kRbResidueBytes = 18608;
constexpr uint32_t kRbResidueVersion = 10;
// Residue followed by nothing, preceded by the u32 game length.
constexpr uint32_t kRbImageTail = kRbResidueBytes + 4;
// The largest image without the game's own bytes or any extra bound.
constexpr uint64_t kRbSnapshotBoundBase = 1067188;
// u32 length, the residue and the two chip clocks.
constexpr uint32_t kExecutionStateMaxBytes = 4 + kRbResidueBytes + 16;

// Byte offsets inside the residue.
namespace rb_residue {
constexpr uint32_t kMagic = 0;
constexpr uint32_t kVersion = 4;
constexpr uint32_t kCpu = 8;  // CpuState, 56 bytes
constexpr uint32_t kCpuRam = kCpu + 24;
constexpr uint32_t kApuSchedule = 64;  // 16,440 bytes
constexpr uint32_t kApuScheduleBytes = 16440;
constexpr uint32_t kApuQueueRead = 16448;
constexpr uint32_t kApuQueueWrite = 16452;
constexpr uint32_t kApuAnchored = 16496;
constexpr uint32_t kSnesMasterClock = 16504;
constexpr uint32_t kApuPaceEstimate = 16512;
constexpr uint32_t kApuLastSyncCycles = 16520;
constexpr uint32_t kApuLastSyncMaster = 16528;
constexpr uint32_t kApuFrameStartMaster = 16536;
constexpr uint32_t kMainCpuCyclesEstimate = 16544;
constexpr uint32_t kFrameCounter = 16552;
constexpr uint32_t kApuFrameTimeValid = 16556;
constexpr uint32_t kBridge = 16560;  // 1,024-byte slot
constexpr uint32_t kMemsel = 17584;
constexpr uint32_t kLastHdmaen = 17585;
constexpr uint32_t kApuDriving = 17586;
constexpr uint32_t kRefreshPhase = 17592;
constexpr uint32_t kRefreshUpto = 17600;
constexpr uint32_t kHdmaPendingInit = 17608;
constexpr uint32_t kPpu = 17616;  // 960-byte slot
constexpr uint32_t kApuFrameClock = 18576;
}  // namespace rb_residue

struct RtlRbResidue {
  uint8_t bytes[kRbResidueBytes];
};

// Zeroes the record and fills it from the live machine and runtime.
void rtl_rb_residue_capture(RtlRbResidue* record);
// Puts the record back; the live work-RAM pointer of g_cpu is kept.
void rtl_rb_residue_apply(const RtlRbResidue* record);
// Whether a stored record may be applied: magic, version and every field
// whose range the runtime relies on. `ram_zero` also asks for a zero `ram`
// field, as the execution state stores it.
bool rtl_rb_residue_valid(const uint8_t* record, bool ram_zero);

// Set only for the duration of one rollback load or save.
bool RtlIsRollbackLoad();
bool RtlIsRollbackSave();

// Rollback images (memory only): the snapshot image without the MSU-1
// trailer, the game's rollback bytes, their u32 length, then the residue.
uint64_t RtlRollbackSnapshotBound();
size_t RtlRollbackSaveToMemory(uint8_t* buffer, size_t room);
bool RtlRollbackLoadFromMemory(const uint8_t* image, size_t length);

// Netplay: a rollback image taken with the S-DSP output ring blanked; peers
// compare its leading bytes (everything but the residue).
size_t RtlNetplaySnapshotToMemory(uint8_t* buffer, size_t room);
size_t RtlNetplaySnapshotHashedBytes(size_t length);
bool RtlSaveSnapshotRingBlanked(const char* path);

// The execution-state chunk of the beam frame driver's snapshots: u32 18,608,
// the residue with a zero `ram` field, then the Cx4 and DSP-1 clocks (8 bytes
// each, only when the cartridge has the chip).
size_t RtlExecutionStateSize();
void RtlSaveExecutionState(RtlStateStream* stream);
// Reads the chunk into the loaded record; true when it may be applied.
bool RtlLoadExecutionState(RtlStateStream* stream);
// Applies the loaded record once (after the whole snapshot has loaded).
void RtlApplyExecutionState();
bool RtlExecutionStateValid(const uint8_t* data, size_t length);
