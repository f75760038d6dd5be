/*
 * Turns the button words of up to eight pads into what a program reads from the controller ports.
 * A strobe write or an automatic read latches the words into g_jp.shift; joypad_read_port then
 * hands them out bit by bit, while the automatic read stores whole bit-reversed words. A multitap
 * port shows one pair of pads at a time, chosen by its I/O line. Which pads are unplugged is kept
 * outside g_jp, so it survives a reset and a snapshot load.
 */
#include "runtime/machine/joypad.h"

#include <cstring>

#include "runtime/machine/snes.h"

JoypadPorts g_jp;
// Stored inverted so that the zero-initialised array means all pads are plugged in.
static uint8_t s_unplugged[8];

static bool any_multitap() { return g_jp.multitap[0] || g_jp.multitap[1]; }

// First pad served by a port: port 2 follows the four pads of a multitap on port 1.
static int port_base(int port) { return port == 0 ? 0 : (g_jp.multitap[0] ? 4 : 1); }

// Pair select of a multitap port: its I/O line at 1 selects the first two pads.
static int pair_select(int port) { return g_jp.io_line[port] ? 0 : 1; }

// Without a multitap the host's words for pads 1 and 2 live in the machine.
static void refresh_host_pads(Snes* snes) {
  if (any_multitap()) return;
  g_jp.pads[0] = snes->pad1_word & 0xFFF;
  g_jp.pads[1] = snes->pad2_word & 0xFFF;
}

static void latch(Snes* snes) {
  refresh_host_pads(snes);
  // Later changes to the pads don't disturb a serial read in progress, which works on this copy.
  // All four positions go back to the first bit.
  memcpy(g_jp.shift, g_jp.pads, sizeof(g_jp.shift));
  memset(g_jp.serial_pos, 0, sizeof(g_jp.serial_pos));
  snes->joy_latched[0] = g_jp.shift[0];
  snes->joy_latched[1] = g_jp.shift[1];
}

// Each port without a multitap loses three pads: 2 with none, 5 with one, 8 with both.
int joypad_player_count() { return 8 - (g_jp.multitap[0] ? 0 : 3) - (g_jp.multitap[1] ? 0 : 3); }

void joypad_set_pad(unsigned n, uint16_t word) {
  if (n <= 7) g_jp.pads[n] = word & 0xFFF;
}

uint16_t joypad_get_pad(unsigned n) { return n < 8 ? g_jp.pads[n] : 0; }

void joypad_set_connected(unsigned n, bool on) {
  if (n > 7) return;
  s_unplugged[n] = !on;
  g_jp.connected[n] = on;
}

bool joypad_get_connected(unsigned n) { return n <= 7 && !s_unplugged[n]; }

void joypad_set_multitap(unsigned port, bool on) {
  if (port > 1 || g_jp.multitap[port] == (uint8_t)on) return;
  g_jp.multitap[port] = on;
  // Pads are renumbered when a multitap comes or goes (port 2 starts at pad 1 or 4), so old
  // unplugged marks would hit the wrong pads.
  for (int n = 0; n < joypad_player_count(); n++) joypad_set_connected(n, true);
}

bool joypad_get_multitap(unsigned port) { return port <= 1 && g_jp.multitap[port]; }

void joypad_reset_state() {
  // The multitap setting describes the attached hardware, so it is carried across the clearing.
  uint8_t multitap[2] = {g_jp.multitap[0], g_jp.multitap[1]};
  memset(&g_jp, 0, sizeof(g_jp));
  g_jp.multitap[0] = multitap[0];
  g_jp.multitap[1] = multitap[1];
  for (int n = 0; n < joypad_player_count(); n++) g_jp.connected[n] = !s_unplugged[n];
}

void joypad_write_strobe(Snes* snes, uint8_t value) {
  // Both the rising and the falling write latch the pads.
  if ((value & 1) || snes->joy_strobe) {
    latch(snes);
    snes->joy_serial_count[0] = snes->joy_serial_count[1] = 0;
  }
  snes->joy_strobe = value & 1;
}

uint8_t joypad_read_port(Snes* snes, int port) {
  port &= 1;
  bool tap = g_jp.multitap[port];
  int base = port_base(port);
  int s = tap ? pair_select(port) : 0;
  int pad0 = base + 2 * s, pad1 = pad0 + 1;
  // Each pair of a multitap keeps its own position, so switching the I/O line midway resumes the
  // other pair where it stopped.
  uint8_t& pos = g_jp.serial_pos[port * 2 + s];
  unsigned p = pos;
  uint8_t d0, d1;
  if (tap) {
    if (snes->joy_strobe) {
      // While strobed, a multitap answers 2 whatever is pressed; a plain pad leaves the second
      // line at 0.
      d0 = 0;
      d1 = 1;
    } else if (p <= 15) {
      d0 = (g_jp.shift[pad0] >> p) & 1;
      d1 = (g_jp.shift[pad1] >> p) & 1;
    } else if (p == 16) {
      // The multitap's 17th bit tells whether a pad is plugged in.
      d0 = !s_unplugged[pad0];
      d1 = !s_unplugged[pad1];
    } else {
      d0 = d1 = 1;
    }
  } else {
    d1 = 0;
    if (s_unplugged[pad0]) {
      d0 = 0;
    } else if (snes->joy_strobe) {
      // With the strobe held, a plain pad shows its first button live instead of the latched word.
      uint16_t live = any_multitap() ? g_jp.pads[pad0] : (port == 0 ? snes->pad1_word : snes->pad2_word);
      d0 = live & 1;
    } else {
      d0 = p <= 15 ? (g_jp.shift[pad0] >> p) & 1 : 1;
    }
  }
  // Reads advance only with the strobe low. The position stops at 255, since wrapping to 0 would
  // replay the buttons.
  if (!snes->joy_strobe) {
    if (pos < 255) pos++;
    if (!tap && snes->joy_serial_count[port] < 16) snes->joy_serial_count[port]++;
  }
  return d0 | d1 << 1;
}

// Drops the second data line, yet still advances the serial position like a full read.
uint8_t joypad_read_serial(Snes* snes, int port) { return joypad_read_port(snes, port) & 1; }

void joypad_write_iobit(Snes* snes, uint8_t value) {
  g_jp.io_line[0] = (value >> 6) & 1;
  g_jp.io_line[1] = (value >> 7) & 1;
}

uint8_t joypad_read_iobit() { return g_jp.io_line[1] << 7 | g_jp.io_line[0] << 6; }

uint16_t joypad_auto_read_word(uint16_t word) {
  uint16_t r = 0;
  // Reverses the bit order, since the first serial bit becomes the register's top bit: $0801
  // becomes $8010.
  for (int i = 0; i < 16; i++) r |= ((word >> i) & 1) << (15 - i);
  return r;
}

uint8_t joypad_auto_read_reg(uint16_t word, int byte) {
  uint16_t r = joypad_auto_read_word(word);
  return (uint8_t)((byte & 1) ? r >> 8 : r);
}

uint16_t SwapInputBits(uint16_t word) { return joypad_auto_read_word(word); }

void joypad_auto_read(Snes* snes) {
  latch(snes);
  for (int port = 0; port < 2; port++) {
    bool tap = g_jp.multitap[port];
    int s = tap ? pair_select(port) : 0;
    int pad0 = port_base(port) + 2 * s;
    for (int line = 0; line < 2; line++) {
      int pad = pad0 + line;
      uint16_t word = 0;
      if ((tap || line == 0) && !s_unplugged[pad]) word = g_jp.shift[pad];
      // First data lines fill words 0 and 1, second lines words 2 and 3, matching the register
      // order.
      g_jp.auto_read[line * 2 + port] = joypad_auto_read_word(word);
    }
    // The automatic read has used up 16 bits, so a manual read afterwards starts at the 17th.
    g_jp.serial_pos[port * 2 + s] = 16;
    snes->joy_serial_count[port] = 16;
  }
  g_jp.auto_read_valid = 1;
}

uint8_t joypad_auto_read_reg_addr(Snes* snes, uint16_t address) {
  // An address below $4218 wraps to a large number and is rejected by the same test.
  unsigned i = (uint16_t)(address - 0x4218);
  if (i > 7) return 0;
  uint16_t word;
  if (any_multitap()) {
    if (!g_jp.auto_read_valid) return 0;
    word = g_jp.auto_read[i / 2];
  } else if (g_jp.auto_read_valid) {
    if (i >= 4) return 0;
    word = g_jp.auto_read[i / 2];
  } else {
    // Before the first automatic read the registers show the host's pads.
    if (i >= 4) return 0;
    word = joypad_auto_read_word(i < 2 ? snes->pad1_word : snes->pad2_word);
  }
  return (uint8_t)((i & 1) ? word >> 8 : word);
}

void joypad_input_updated(Snes* snes) {
  // Refreshes results that already exist; it never produces the first automatic read. It also
  // latches again and moves the serial positions.
  if (snes && snes->autojoy_enabled && g_jp.auto_read_valid) joypad_auto_read(snes);
}

void joypad_saveload(RtlStateStream* stream) { rtl_sl(stream, &g_jp, sizeof(g_jp)); }

const uint8_t* joypad_state_blob(size_t* size) {
  if (size) *size = sizeof(g_jp);
  return reinterpret_cast<const uint8_t*>(&g_jp);
}
