// GLSL sources of the HD Mode 7 renderer: the full-screen-triangle vertex
// stage, the fragment preambles that pick a variant, and one fragment source
// per program.
#pragma once

enum HdProgram {
  kHdProgramMain,        // register and affine variants, by preamble
  kHdProgramCoordinate,  // exact texel coordinates in double precision
  kHdProgramResolve,     // averages supersampled blocks
};

// Preambles: 0 register (and resolve), 1 single-precision affine, 2
// double-precision affine (and coordinate).
enum HdPreamble { kHdPreambleRegister = 0, kHdPreambleSingle = 1, kHdPreambleDouble = 2 };

extern const char kHdVertexSource[];
const char* hd_preamble(HdPreamble preamble);
const char* hd_program_source(HdProgram program);
