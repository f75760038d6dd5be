// Controller ports: one pad or a four-pad multitap on each port, the serial
// protocol of $4016/$4017 and the automatic read behind $4218-$421F.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/state/state_stream.h"

struct Snes;

// Also the joypad chunk of the snapshot body (58 bytes, this layout).
struct JoypadPorts {
  uint16_t pads[8];  // 12-bit button words, console pad order
  uint8_t connected[8];
  uint8_t multitap[2];
  uint8_t io_line[2];       // bits 6 and 7 of the last $4201 write
  uint16_t shift[8];        // words latched at the last strobe or auto-read
  uint8_t serial_pos[4];    // port 1 pair 0, port 1 pair 1, port 2 pair 0, port 2 pair 1
  uint16_t auto_read[4];    // $4218/9, $421A/B, $421C/D, $421E/F
  uint8_t auto_read_valid;
  uint8_t reserved;
};
static_assert(sizeof(JoypadPorts) == 58);

extern JoypadPorts g_jp;

int joypad_player_count();
void joypad_set_pad(unsigned n, uint16_t word);
uint16_t joypad_get_pad(unsigned n);
void joypad_set_connected(unsigned n, bool on);
bool joypad_get_connected(unsigned n);
void joypad_set_multitap(unsigned port, bool on);
bool joypad_get_multitap(unsigned port);
void joypad_reset_state();

void joypad_write_strobe(Snes* snes, uint8_t value);
uint8_t joypad_read_port(Snes* snes, int port);
uint8_t joypad_read_serial(Snes* snes, int port);
void joypad_write_iobit(Snes* snes, uint8_t value);
uint8_t joypad_read_iobit();

void joypad_auto_read(Snes* snes);
uint8_t joypad_auto_read_reg_addr(Snes* snes, uint16_t address);
void joypad_input_updated(Snes* snes);

uint16_t joypad_auto_read_word(uint16_t word);
uint8_t joypad_auto_read_reg(uint16_t word, int byte);
uint16_t SwapInputBits(uint16_t word);

void joypad_saveload(RtlStateStream* stream);
const uint8_t* joypad_state_blob(size_t* size);
