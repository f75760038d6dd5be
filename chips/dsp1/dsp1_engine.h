// DSP-1 command engine: the chip's maths commands in 16-bit fixed point,
// computed at once from a command's input words. Angles are fractions of a
// turn ($4000 a quarter), sines and cosines fractions scaled by 32,768, and a
// coefficient-and-exponent pair means coefficient / 32,768 x 2^exponent.
#pragma once
#include <cstdint>

// What $02 leaves for $06 and $0A; also the first 38 bytes of the host
// port's command block.
struct Dsp1HleState {
  int16_t sin_az, cos_az;  // azimuth
  int16_t sin_ze, cos_ze;  // zenith
  int16_t nx, ny, nz;      // view normal
  int16_t gx, gy, gz;      // screen point
  int16_t ls_c, ls_e;      // screen distance, normalised
  int16_t ls;              // screen distance as given ($06 reads it unsigned)
  int16_t h_c, h_e;        // eye height, normalised
  int16_t vo;              // vertical offset
  int16_t sec_c, sec_e;    // secant of the zenith
  uint8_t ready;           // 1 after a successful $02
  uint8_t reserved;
};
static_assert(sizeof(Dsp1HleState) == 38);

void dsp1_hle_state_reset(Dsp1HleState* state);

// Input and output word counts of a command; false for a byte that is no
// command.
bool dsp1_hle_command_shape(uint8_t command, int* input_count, int* output_count);

// Runs one command. False, with no output written, for a byte that is no
// command, missing buffers, a wrong input count, too small a capacity, $02,
// $06 or $0A without a state, $06 or $0A before a successful $02, and the
// commands' own refusals. `output_count` (may be null) is 0 unless it succeeds.
bool dsp1_hle_execute_state(Dsp1HleState* state, uint8_t command, const int16_t* inputs, int input_count,
                            int16_t* outputs, int capacity, int* output_count);
// The same without a state: $02, $06 and $0A are refused.
bool dsp1_hle_execute(uint8_t command, const int16_t* inputs, int input_count, int16_t* outputs, int capacity,
                      int* output_count);

int16_t dsp1_sin(int16_t angle);
int16_t dsp1_cos(int16_t angle);
// The inverse of c x 2^e as a coefficient and an exponent; returns the exponent.
int16_t dsp1_inverse(int16_t coefficient, int16_t exponent, int16_t* coefficient_out, int16_t* exponent_out);
// Node k (0-64) of the square-root table of $28.
uint16_t dsp1_distance_node(int k);
