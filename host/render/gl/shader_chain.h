// Shader presets: a ".glsl" file (one pass) or a ".glslp" key = value preset
// of up to 20 passes with their scaling, filtering and framebuffer options,
// lookup textures and parameters. Each pass file holds both stages; the
// chain renders pass by pass into textures and the last pass into the
// caller's framebuffer. Needs a current OpenGL 3.3 core context.
#pragma once
#include <cstdint>
#include <string>

struct GlTextureInfo {
  uint32_t texture;
  uint16_t width, height;
};

struct GlslShader;

// The chain, or null after printing why (standard error).
GlslShader* GlslShader_CreateFromFile(const char* path);
// Renders one frame of `input` into the viewport x, y, width, height (GL
// window coordinates, origin bottom left) of the framebuffer bound at the call.
void GlslShader_Render(GlslShader* chain, const GlTextureInfo* input, int x, int y, int width, int height);
void GlslShader_Destroy(GlslShader* chain);

// The three parts handed to the compiler for one stage: the "#version" line
// (the file's own first line, or "#version 330"), the stage's defines, the rest.
struct GlslStageSource {
  std::string version, defines, body;
};
GlslStageSource GlslPass_StageSource(const std::string& text, bool vertex);
