// Frame entry, machine reset and the host's pad calls.
#pragma once
#include <cstdint>

// Runs one frame with the input word (player 1 in bits 0-11, player 2 in
// bits 12-23, SNES pad order). Always 0.
int RtlRunFrame(uint32_t input);
// Hard reset of the machine; bit 0 of `flags` keeps the battery RAM.
void RtlReset(int flags);
// The pacing part of the reset, without touching the machine.
void rtl_reset_host_pacing();

// Advanced by every reset and every snapshot load that is not a rollback.
uint64_t RtlStateGeneration();
void rtl_state_generation_advance();
// A rollback load leaves the generation as it found it.
void rtl_state_generation_set(uint64_t generation);

// The resume pc of a guest run that started when the run core's resume count
// was `mark`: the one the run set, whatever its value ($000000 is work RAM),
// else the last one set if it is not 0. False leaves `*pc` as it was.
bool rtl_run_resume_pc(uint64_t mark, uint32_t* pc);

// True on the thread that runs frames.
bool rtl_is_guest_thread();

// First frame only: applies SNES_MULTITAP.
void RtlApplyMultitapEnv();

void RtlSetPadState(int pad, uint16_t word);
uint16_t RtlGetPadState(int pad);
void RtlSetPadConnected(int pad, bool connected);
bool RtlGetPadConnected(int pad);
void RtlSetMultitap(int port, bool on);
bool RtlGetMultitap(int port);
int RtlPlayerCount();
