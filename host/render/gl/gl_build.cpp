/*
 * Compiles single shader stages and links pairs of them into programs, filling the caller's log
 * only on failure.
 */
#include "host/render/gl/gl_build.h"

bool gl_compile_stage(GLenum stage, const char* preamble, const char* source, GLuint* shader, GlBuildLog* log) {
  *shader = glCreateShader(stage);
  // GL joins the two strings, so a #version line has to come first in the preamble.
  const char* parts[2] = {preamble, source};
  glShaderSource(*shader, 2, parts, nullptr);
  glCompileShader(*shader);
  GLint ok = 0;
  glGetShaderiv(*shader, GL_COMPILE_STATUS, &ok);
  if (ok) return true;
  log->length = 0;
  glGetShaderInfoLog(*shader, log->size, &log->length, log->text);
  return false;
}

bool gl_link_stages(GLuint program, GLuint vertex, GLuint fragment, GlBuildLog* log) {
  glAttachShader(program, vertex);
  glAttachShader(program, fragment);
  glLinkProgram(program);
  // An attached shader is only marked for deletion and lives until the program lets go of it.
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (ok) return true;
  log->length = 0;
  glGetProgramInfoLog(program, log->size, &log->length, log->text);
  return false;
}
