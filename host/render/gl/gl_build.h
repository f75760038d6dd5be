// Building GL shader stages and programs; each caller reports failures its own way.
#pragma once
#include <glad/gl.h>

// GL's message on a failed build, written into the caller's buffer of `size` bytes.
struct GlBuildLog {
  char* text;
  GLsizei size;
  GLsizei length = 0;
};

// A `stage` shader from a preamble and a source, made even when it fails to
// compile; false then, with GL's message in `log`.
bool gl_compile_stage(GLenum stage, const char* preamble, const char* source, GLuint* shader, GlBuildLog* log);

// Attaches the two stages to `program`, links it and deletes the stages;
// false when it does not link, with GL's message in `log`.
bool gl_link_stages(GLuint program, GLuint vertex, GLuint fragment, GlBuildLog* log);
