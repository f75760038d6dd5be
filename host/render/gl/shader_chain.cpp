/*
 * Runs a picture through a sequence of GLSL passes, each drawing a quad that samples the output of
 * the pass before it, the last one into the caller's framebuffer. Creation reads a preset (or a
 * single .glsl file) into a GlslShader, builds one program per pass, then loads lookup images and
 * resolves uniform locations. Rendering walks the pass records in order, handing over sizes,
 * earlier outputs, past input frames and parameters. The GlslShader owns the GL objects made here
 * and the frame counter that drives the history ring. Creation, rendering and destruction need the
 * same GL context current.
 */
#include "host/render/gl/shader_chain.h"

#include <glad/gl.h>
#include <stb_image.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/stat.h>

#include "host/config/config.h"
#include "base/text_helpers.h"
#include "base/paths.h"

namespace {

constexpr int kMaxPasses = 20;
constexpr size_t kMaxTextures = 10;
// Set k stands for the input k + 1 frames back, so "Prev" is the previous frame and "Prev6" the
// one seven frames back.
constexpr int kHistorySets = 7;  // "Prev", "Prev1" .. "Prev6"
// Must not drop below kHistorySets, or two history sets would share a slot. Being a power of two,
// it also keeps the slot order unbroken when the 32-bit frame count wraps to zero.
constexpr int kRing = 8;
constexpr size_t kPathMax = 1024;
// Deepest "#include" below the pass file itself.
constexpr int kIncludeDepthMax = 11;
// Text files (preset, passes, includes) one preset may read in all.
constexpr int kPresetFilesMax = 64;

// kScaleUnset is a mode of its own: pass_extent then gives the last pass the viewport size and any
// other pass a multiple of its source.
enum ScaleType : uint8_t { kScaleUnset, kScaleSource, kScaleViewport, kScaleAbsolute };

// Locations of one named texture set in one program. GL reports -1 for a name the linked program
// does not use, and the code that sets uniforms or enables arrays skips those.
struct GlslTextureUniforms {
  GLint sampler = -1, input_size = -1, texture_size = -1, tex_coord = -1;
};

}  // namespace

// One pass: what the preset asks for, the GL objects built from it and the locations looked up in
// its program. The pass reads the output of the record before it and describes its own result in
// `output`.
struct GlslPass {
  std::string path;
  uint8_t scale_type_x = kScaleUnset, scale_type_y = kScaleUnset;
  bool float_framebuffer = false, srgb_framebuffer = false, mipmap_input = false;
  float scale_x = 1, scale_y = 1;
  GLenum wrap = GL_CLAMP_TO_BORDER;
  uint32_t frame_count_mod = 0;
  // Zero means the preset did not choose; GlslShader_Render then picks the filter.
  GLenum filter = 0;
  GLuint program = 0, fbo = 0;
  GlTextureInfo output{};
  // The output texture's storage as last specified.
  GLenum output_format = 0;
  // Compared with the newly computed size each frame, so the texture is respecified only on a
  // change. The zeros force that on the first frame, since pass_extent never returns 0.
  uint16_t stored_width = 0, stored_height = 0;
  GlslTextureUniforms input, orig, prev[kHistorySets];
  // Indexed by the number in the uniform name. Entry 0 is looked up but gets no texture, as
  // rendering counts from 1.
  std::vector<GlslTextureUniforms> pass, pass_prev;
  GLint output_size = -1, frame_count = -1, frame_direction = -1, lut_tex_coord = -1, vertex_coord = -1;
  std::vector<GLint> lut_samplers;
};

struct GlslParam {
  std::string name;
  // Set when the preset gave the value, so that a default in a pass file read later does not
  // replace it.
  bool preset_set = false;
  float value = 0, minimum = 0, maximum = 0;
  // Entry h - 1 belongs to pass record h; look_up_locations appends them in pass order.
  std::vector<GLint> locations;  // per pass
};

// A lookup image that the passes sample through a uniform called `name`.
struct GlslTexture {
  std::string name, path;
  GLenum filter = GL_NEAREST;
  GLuint texture = 0;
  GLenum wrap = GL_CLAMP_TO_BORDER;
  bool mipmap = false;
};

// The whole chain. Preset index i lives in passes[i + 1], so that each pass finds its source at
// the index just below its own, the first one included.
struct GlslShader {
  int n = 0;
  std::vector<GlslPass> passes;  // n + 1; record 0 stands for the input
  std::vector<GlslParam> params;
  std::vector<GlslTexture> textures;
  GLuint vbo = 0, vao = 0;
  uint32_t frame_count = 0;
  // How many history sets rendering offers to the passes. At 0 no input copies are made at all.
  int history_depth = 0;
  // Copies of earlier input frames, owned by the chain: slot (count mod 8)
  // holds the input of that frame.
  GlTextureInfo history[kRing] = {};
  // The read and draw framebuffers of the history copy, created together on first use; testing the
  // first is enough to know about both.
  GLuint copy_fbo[2] = {0, 0};
  GLint max_texture_size = 1;
  GLint max_units = 16;
  // Files read so far; a loop or one file too many fails the whole preset.
  int files_read = 0;
  bool read_failed = false;
};

namespace {

// Unit-square positions (and the coordinates of passes into textures), then
// the coordinates of the last pass, which shows image row 0 at the top.
const GLfloat kCoordinates[16] = {0, 0, 1, 0, 0, 1, 1, 1, 0, 1, 1, 1, 0, 0, 1, 0};
// Column by column: x and y become 2v - 1, so corner (0, 0) lands on (-1, -1) and (1, 1) on (1,
// 1), which makes the unit square fill the viewport.
const GLfloat kMvp[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, -1, 0, -1, -1, 0, 1};

bool ends_with(const std::string& s, const char* suffix) {
  const size_t n = strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// The joined path is a malloc'd buffer that must be freed here. Without one, the name is used as
// it stands.
std::string resolve(const std::string& base, const std::string& name) {
  char* joined = ReplaceFilenameWithNewPath(base.c_str(), name.c_str());
  std::string out = joined ? joined : name;
  free(joined);
  return out;
}

// `key` is `name` followed by a decimal pass index below n and nothing else.
bool pass_key(const char* key, const char* name, int n, int* index) {
  // Because the rest must be digits only, keys sharing a beginning cannot be confused:
  // "scale_type_x2" leaves "_type_x2" after "scale" and is refused, but gives index 2 after
  // "scale_type_x". The order of the tests in ParseConfigKeyPass therefore does not matter.
  const char* rest = SkipPrefix(key, name);
  // Three digits at most keep the sum below from overflowing.
  if (!rest || !*rest || strlen(rest) > 3) return false;
  int value = 0;
  for (const char* p = rest; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
  }
  if (value >= n) return false;
  *index = value;
  return true;
}

// An unknown word counts as unset and is not reported.
uint8_t scale_type(const char* value) {
  if (StringEqualsNoCase(value, "source")) return kScaleSource;
  if (StringEqualsNoCase(value, "viewport")) return kScaleViewport;
  if (StringEqualsNoCase(value, "absolute")) return kScaleAbsolute;
  return kScaleUnset;
}

// Core profiles have no legacy clamp mode; clamping to the edge is its nearest form.
GLenum ParseWrapMode(const char* value) {
  if (StringEqualsNoCase(value, "repeat")) return GL_REPEAT;
  if (StringEqualsNoCase(value, "clamp_to_edge") || StringEqualsNoCase(value, "clamp")) return GL_CLAMP_TO_EDGE;
  return GL_CLAMP_TO_BORDER;
}

// Text that is no number gives 0. As a scale factor that still yields a one-pixel output, because
// pass_extent has a lower bound.
float parse_float(const char* value) { return strtof(value, nullptr); }

GlslParam* find_param(GlslShader* s, const char* name) {
  for (GlslParam& p : s->params)
    if (p.name == name) return &p;
  return nullptr;
}

// Returns the existing record for a name already known, so a parameter declared in several passes
// stays one value. The pointer holds only until the next add, which may move the vector's storage.
GlslParam* add_param(GlslShader* s, const char* name) {
  if (GlslParam* p = find_param(s, name)) return p;
  s->params.emplace_back();
  s->params.back().name = name;
  return &s->params.back();
}

// Handles keys of the form name plus pass index. False means the key is not one of these, or its
// index is not below the pass count, and the caller tries the other kinds.
bool ParseConfigKeyPass(GlslShader* s, const char* key, const char* value) {
  int i = 0;
  const int n = s->n;
  // The index is read when the lambda is called, after pass_key has stored it. Record 0 is the
  // input, hence the + 1.
  auto pass = [&]() -> GlslPass& { return s->passes[size_t(i) + 1]; };
  if (pass_key(key, "filter_linear", n, &i)) {
    pass().filter = ParseBool(value, nullptr) ? GL_LINEAR : GL_NEAREST;
  } else if (pass_key(key, "scale_type", n, &i)) {
    pass().scale_type_x = pass().scale_type_y = scale_type(value);
  } else if (pass_key(key, "scale_type_x", n, &i)) {
    pass().scale_type_x = scale_type(value);
  } else if (pass_key(key, "scale_type_y", n, &i)) {
    pass().scale_type_y = scale_type(value);
  } else if (pass_key(key, "scale", n, &i)) {
    pass().scale_x = pass().scale_y = parse_float(value);
  } else if (pass_key(key, "scale_x", n, &i)) {
    pass().scale_x = parse_float(value);
  } else if (pass_key(key, "scale_y", n, &i)) {
    pass().scale_y = parse_float(value);
  } else if (pass_key(key, "shader", n, &i)) {
    pass().path = value;
  } else if (pass_key(key, "wrap_mode", n, &i)) {
    pass().wrap = ParseWrapMode(value);
  } else if (pass_key(key, "mipmap_input", n, &i)) {
    pass().mipmap_input = ParseBool(value, nullptr);
  } else if (pass_key(key, "frame_count_mod", n, &i)) {
    // Text without a number gives 0, which leaves the frame count unreduced.
    pass().frame_count_mod = uint32_t(strtoul(value, nullptr, 10));
  } else if (pass_key(key, "float_framebuffer", n, &i)) {
    pass().float_framebuffer = ParseBool(value, nullptr);
  } else if (pass_key(key, "srgb_framebuffer", n, &i)) {
    pass().srgb_framebuffer = ParseBool(value, nullptr);
  } else if (pass_key(key, "alias", n, &i)) {
  } else {
    return false;
  }
  return true;
}

// Splits the list in place. Keys such as "<name>_linear" are recognised only for names already
// listed, so the "textures" line has to come before them.
void ParseTextures(GlslShader* s, char* value) {
  char* cursor = value;
  while (char* name = NextDelim(&cursor, ';')) {
    if (!*name) continue;
    // Further names are dropped without failing the preset; their keys are then reported as
    // unknown.
    if (s->textures.size() >= kMaxTextures) break;
    s->textures.emplace_back();
    s->textures.back().name = name;
  }
}

void ParseParameters(GlslShader* s, char* value) {
  char* cursor = value;
  while (char* name = NextDelim(&cursor, ';'))
    if (*name) add_param(s, name);
}

bool ParseTextureKeyValue(GlslShader* s, const char* key, const char* value) {
  for (GlslTexture& t : s->textures) {
    const char* rest = SkipPrefix(key, t.name.c_str());
    if (!rest) continue;
    if (!*rest) {
      t.path = value;
    } else if (strcmp(rest, "_wrap_mode") == 0) {
      t.wrap = ParseWrapMode(value);
    } else if (strcmp(rest, "_mipmap") == 0) {
      t.mipmap = ParseBool(value, nullptr);
    } else if (strcmp(rest, "_linear") == 0) {
      t.filter = ParseBool(value, nullptr) ? GL_LINEAR : GL_NEAREST;
    } else {
      // One texture name may begin another. With "lut" and "lut2" listed, the key "lut2" leaves
      // "2" after "lut", so the search must go on to the second record instead of giving up.
      continue;
    }
    return true;
  }
  return false;
}

// Accepts only parameters already named by a "parameters" line; pass files are read after the
// preset, so their declarations cannot help here.
bool ParseParameterKeyValue(GlslShader* s, const char* key, const char* value) {
  GlslParam* p = find_param(s, key);
  if (!p) return false;
  p->value = parse_float(value);
  p->preset_set = true;
  return true;
}

// The preset's keys; false when it has no valid "shaders" line.
bool parse_preset(GlslShader* s, const char* path, char* text) {
  char* cursor = text;
  int line_number = 0;
  bool have_count = false;
  while (char* line = NextLineStripComments(&cursor)) {
    ++line_number;
    if (!*line) continue;
    char* value = SplitKeyValue(line);
    if (!value) {
      fprintf(stderr, "%s:%d: Expecting key=value\n", path, line_number);
      continue;
    }
    // A quoted value ends at its closing quote and whatever follows is dropped; without a closing
    // quote the rest of the line is kept.
    if (*value == '"') {
      ++value;
      if (char* close = strchr(value, '"')) *close = 0;
    }
    const char* key = line;
    // The pass count must be the first key, because the pass records are sized from it and the
    // other pass keys index into them.
    if (!have_count) {
      if (strcmp(key, "shaders") != 0) {
        fprintf(stderr, "%s:%d: Expecting 'shaders'\n", path, line_number);
        return false;
      }
      char* end = nullptr;
      const long n = strtol(value, &end, 10);
      // Rejects trailing characters as well as values out of range: "3x", "0" and "21" all fail
      // the preset.
      if (end == value || *end || n < 1 || n > kMaxPasses) return false;
      s->n = int(n);
      s->passes.resize(size_t(n) + 1);
      have_count = true;
      continue;
    }
    // Pass keys are tried first, so a texture or parameter whose name looks like one, such as
    // "scale0", cannot be set from the preset.
    if (ParseConfigKeyPass(s, key, value)) continue;
    if (strcmp(key, "textures") == 0 && s->textures.empty()) {
      ParseTextures(s, value);
      continue;
    }
    if (strcmp(key, "parameters") == 0) {
      ParseParameters(s, value);
      continue;
    }
    if (ParseTextureKeyValue(s, key, value) || ParseParameterKeyValue(s, key, value)) continue;
    fprintf(stderr, "%s:%d: Unknown key '%s'\n", path, line_number, key);
  }
  return have_count;
}

// Device and inode number together identify a file whatever path led to it.
struct FileId {
  dev_t dev;
  ino_t ino;
};

// One file being read (with its identity) and the line that reads the next.
struct IncludeLevel {
  std::string path;
  FileId id;
  int line;
};

// Counts one more file of the preset; the one past the limit fails it.
bool count_file(GlslShader* s, const std::string& path, const std::vector<IncludeLevel>& chain) {
  // Counts reads, not distinct files: an include used by three passes counts three times. The
  // preset itself is the first, which leaves 63 for passes and includes.
  if (++s->files_read <= kPresetFilesMax) return true;
  if (chain.empty())
    fprintf(stderr, "%s: more than %d files in one shader preset\n", path.c_str(), kPresetFilesMax);
  else
    fprintf(stderr, "%s:%d: more than %d files in one shader preset, '%s' not read\n", chain.back().path.c_str(),
            chain.back().line, kPresetFilesMax, path.c_str());
  s->read_failed = true;
  return false;
}

// Appends the pass file at `path` (with its includes) to `out`; false when
// the file cannot be read. `chain` holds the files being read around it.
bool read_pass_file(GlslShader* s, const std::string& path, std::string* out, std::vector<IncludeLevel>* chain) {
  // Once the preset has failed, pending includes stop here instead of reading more files.
  if (s->read_failed) return false;
  // The same file under another spelling ("./a.glsl", "dir/../a.glsl") is still the same file.
  struct stat st;
  // A path that stat cannot reach skips the loop test; the read below then decides its fate.
  const bool known = stat(path.c_str(), &st) == 0;
  if (known)
    for (const IncludeLevel& open : *chain)
      if (open.id.dev == st.st_dev && open.id.ino == st.st_ino) {
        // Only files still open around this one are compared, so including the same file twice
        // side by side is allowed, while a.glsl including b.glsl including a.glsl is not.
        fprintf(stderr, "%s:%d: '%s' includes itself\n", chain->back().path.c_str(), chain->back().line, path.c_str());
        s->read_failed = true;
        return false;
      }
  size_t size = 0;
  char* text = nullptr;
  // The pass file arrives with an empty chain and its deepest include with 11 entries. One level
  // further is not opened and is reported like an unreadable file.
  if (chain->size() <= size_t(kIncludeDepthMax)) {
    if (!count_file(s, path, *chain)) return false;
    text = ReadWholeFile(path.c_str(), &size);
  }
  if (!text) {
    fprintf(stderr, "Unable to read file '%s'\n", path.c_str());
    return false;
  }
  // Pushed only once the text is in hand, so the early returns above need no pop. From here on the
  // single exit at the end keeps the chain balanced.
  chain->push_back({path, {known ? st.st_dev : dev_t(0), known ? st.st_ino : ino_t(0)}, 0});
  // Lines are taken as they are; the text may hold NUL bytes, which end it.
  const char* p = text;
  const char* end = text + strlen(text);
  while (p < end && !s->read_failed) {
    const char* nl = static_cast<const char*>(memchr(p, '\n', size_t(end - p)));
    const size_t length = nl ? size_t(nl - p) : size_t(end - p);
    std::string line(p, length);
    p += length + (nl ? 1 : 0);
    // The level is fetched anew for each line, since a nested push may have moved the vector's
    // storage. After a nested read returns, back() is this file again.
    ++chain->back().line;
    if (line.size() > 7 && line.compare(0, 8, "#include") == 0) {
      char* cursor = line.data() + 8;
      const char* name = NextPossiblyQuotedString(&cursor);
      // The result is ignored on purpose of tolerance: a missing include loses its own text and
      // the pass goes on, whereas a loop or too many files sets read_failed, which ends the loop
      // here too.
      if (name && *name) read_pass_file(s, resolve(path, name), out, chain);
      continue;
    }
    // These lines are taken out of the source handed to GL. Their fields are name, description,
    // default, minimum and maximum.
    if (line.size() > 16 && line.compare(0, 17, "#pragma parameter") == 0) {
      char* cursor = line.data() + 17;
      const char* name = NextPossiblyQuotedString(&cursor);
      if (!name || !*name) continue;
      GlslParam* param = add_param(s, name);
      NextPossiblyQuotedString(&cursor);  // the description
      const char* numbers[3];
      for (const char*& word : numbers) {
        word = NextPossiblyQuotedString(&cursor);
        // An empty word counts as absent, so the parameter keeps the number it had.
        if (word && !*word) word = nullptr;
      }
      if (numbers[0] && !param->preset_set) param->value = parse_float(numbers[0]);
      if (numbers[1]) param->minimum = parse_float(numbers[1]);
      if (numbers[2]) param->maximum = parse_float(numbers[2]);
      continue;
    }
    out->append(line);
    out->push_back('\n');
  }
  free(text);
  chain->pop_back();
  return !s->read_failed;
}

std::string GlslShader_ReadShaderFile(GlslShader* s, const std::string& path) {
  std::string out;
  std::vector<IncludeLevel> chain;
  read_pass_file(s, path, &out, &chain);
  // Text gathered before a loop or the file limit is thrown away, so that build_pass sees an empty
  // string and fails instead of compiling half a shader.
  if (s->read_failed) out.clear();
  return out;
}

// Compiles one stage from the pass text that both stages share. Only a shader that compiled is
// attached to the program.
bool GlslPass_Compile(GLuint program, const std::string& text, bool vertex, const std::string& path) {
  const GlslStageSource source = GlslPass_StageSource(text, vertex);
  const GLuint shader = glCreateShader(vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
  const GLchar* parts[3] = {source.version.c_str(), source.defines.c_str(), source.body.c_str()};
  const GLint lengths[3] = {GLint(source.version.size()), GLint(source.defines.size()), GLint(source.body.size())};
  // Three strings, because "#version" has to come before anything else in GLSL and the defines
  // must therefore go between it and the body.
  glShaderSource(shader, 3, parts, lengths);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  char log[256];
  GLsizei length = 0;
  glGetShaderInfoLog(shader, sizeof(log), &length, log);
  // Terminates the log at the reported length, or empties it when nothing was written, since the
  // array starts uninitialised.
  log[length > 0 && length < GLsizei(sizeof(log)) ? length : 0] = 0;
  if (!ok || log[0])
    fprintf(stderr, "%s compiling %s shader in file '%s':\n%s\n", ok ? "While" : "Error", vertex ? "vertex" : "fragment",
            path.c_str(), log);
  if (ok) glAttachShader(program, shader);
  // A shader attached to a program lives on until the program lets go of it, so it can be deleted
  // right away; a failed one disappears now.
  glDeleteShader(shader);
  return ok != 0;
}

void set_texture_params(GLenum wrap, GLenum mag, GLenum min) {
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GLint(wrap));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GLint(wrap));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GLint(mag));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GLint(min));
}

// Leaves the texture bound; the caller unbinds after the last one. A missing image does not fail
// the chain: the texture object stays without an image.
void load_lookup_texture(GlslTexture& t, const std::string& preset_path) {
  glGenTextures(1, &t.texture);
  glBindTexture(GL_TEXTURE_2D, t.texture);
  GLenum min = t.filter;
  if (t.mipmap) min = t.filter == GL_LINEAR ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST;
  set_texture_params(t.wrap, t.filter, min);
  if (t.path.empty()) return;
  const std::string path = resolve(preset_path, t.path);
  int w = 0, h = 0, channels = 0;
  stbi_uc* data = stbi_load(path.c_str(), &w, &h, &channels, 0);
  if (!data) {
    fprintf(stderr, "Unable to read PNG '%s'\n", path.c_str());
    return;
  }
  // Core profiles have no luminance formats: grey (and grey with alpha) come
  // in as red (and green) and are spread by the texture's swizzle.
  GLenum format = GL_RGBA;
  if (channels == 3) {
    format = GL_RGB;
  } else if (channels == 1 || channels == 2) {
    format = channels == 1 ? GL_RED : GL_RG;
    const GLint swizzle[4] = {GL_RED, GL_RED, GL_RED, channels == 1 ? GL_ONE : GL_GREEN};
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
  }
  // Rows from the decoder are tightly packed. A 5-pixel RGB row has 15 bytes, but the default
  // alignment of 4 would step 16 and skew the picture.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, format, GL_UNSIGNED_BYTE, data);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  stbi_image_free(data);
  if (t.mipmap) glGenerateMipmap(GL_TEXTURE_2D);
}

GlslTextureUniforms texture_uniforms(GLuint program, const std::string& prefix) {
  GlslTextureUniforms u;
  u.sampler = glGetUniformLocation(program, (prefix + "Texture").c_str());
  u.input_size = glGetUniformLocation(program, (prefix + "InputSize").c_str());
  u.texture_size = glGetUniformLocation(program, (prefix + "TextureSize").c_str());
  u.tex_coord = glGetAttribLocation(program, (prefix + "TexCoord").c_str());
  return u;
}

std::string history_prefix(int k) { return k == 0 ? std::string("Prev") : "Prev" + std::to_string(k); }

// Must run after the last pass is built, since pass files can still add parameters until then. The
// lookups fill vectors by appending, so it may run only once per chain.
void look_up_locations(GlslShader* s) {
  for (int h = 1; h <= s->n; ++h) {
    GlslPass& p = s->passes[size_t(h)];
    glUseProgram(p.program);
    // The matrix never changes, and uniforms keep their values in the program, so setting it once
    // is enough. It goes to the current program, hence the glUseProgram before it.
    glUniformMatrix4fv(glGetUniformLocation(p.program, "MVPMatrix"), 1, GL_FALSE, kMvp);
    p.input = texture_uniforms(p.program, "");
    p.orig = texture_uniforms(p.program, "Orig");
    int deepest = -1;
    for (int k = 0; k < kHistorySets; ++k) {
      p.prev[k] = texture_uniforms(p.program, history_prefix(k));
      if (p.prev[k].sampler >= 0) deepest = k;
    }
    if (deepest >= 0) s->history_depth = deepest + 1;
    p.pass.resize(size_t(s->n));
    p.pass_prev.resize(size_t(s->n));
    for (int k = 0; k < s->n; ++k) {
      p.pass[size_t(k)] = texture_uniforms(p.program, "Pass" + std::to_string(k));
      p.pass_prev[size_t(k)] = texture_uniforms(p.program, "PassPrev" + std::to_string(k));
    }
    p.output_size = glGetUniformLocation(p.program, "OutputSize");
    p.frame_count = glGetUniformLocation(p.program, "FrameCount");
    p.frame_direction = glGetUniformLocation(p.program, "FrameDirection");
    p.lut_tex_coord = glGetAttribLocation(p.program, "LUTTexCoord");
    p.vertex_coord = glGetAttribLocation(p.program, "VertexCoord");
    // Appended in the order of `textures`, so both vectors share an index during rendering.
    for (const GlslTexture& t : s->textures) p.lut_samplers.push_back(glGetUniformLocation(p.program, t.name.c_str()));
    for (GlslParam& param : s->params) param.locations.push_back(glGetUniformLocation(p.program, param.name.c_str()));
  }
  glUseProgram(0);
}

// On failure, objects already made stay in the record for GlslShader_Destroy to release.
bool build_pass(GlslShader* s, int h, const std::string& preset_path, bool single_file) {
  GlslPass& p = s->passes[size_t(h)];
  if (p.path.empty()) {
    fprintf(stderr, "shader%d attribute missing\n", h - 1);
    return false;
  }
  // Pass paths in a preset are resolved against the preset's path; a lone .glsl file already
  // carries its full path.
  const std::string path = single_file ? p.path : resolve(preset_path, p.path);
  const std::string text = GlslShader_ReadShaderFile(s, path);
  if (text.empty()) {
    fprintf(stderr, "Couldn't read shader in file '%s'\n", path.c_str());
    return false;
  }
  p.program = glCreateProgram();
  const bool vertex = GlslPass_Compile(p.program, text, true, p.path);
  // Both stages are compiled before either result is tested, so one run reports the errors of
  // both.
  const bool fragment = GlslPass_Compile(p.program, text, false, p.path);
  if (!vertex || !fragment) return false;
  glLinkProgram(p.program);
  GLint ok = 0;
  glGetProgramiv(p.program, GL_LINK_STATUS, &ok);
  char log[256];
  GLsizei length = 0;
  glGetProgramInfoLog(p.program, sizeof(log), &length, log);
  log[length > 0 && length < GLsizei(sizeof(log)) ? length : 0] = 0;
  if (!ok || log[0])
    fprintf(stderr, "%s linking shader in file '%s':\n%s\n", ok ? "While" : "Error", p.path.c_str(), log);
  if (!ok) return false;
  glGenFramebuffers(1, &p.fbo);
  glGenTextures(1, &p.output.texture);
  return true;
}

// A pass's output size on one axis; at least 1 and at most the largest texture.
uint16_t pass_extent(uint8_t type, float scale, int previous, int viewport, bool last, GLint max_size) {
  double v;
  switch (type) {
    case kScaleSource: v = double(previous) * scale; break;
    case kScaleViewport: v = double(viewport) * scale; break;
    case kScaleAbsolute: v = scale; break;
    // Without a scale type the last pass ignores its scale and takes the viewport size; others
    // multiply, so a 256-wide source at scale 3 gives 768.
    default: v = last ? double(viewport) : double(previous) * scale; break;
  }
  if (!(v >= 1)) return 1;  // also NaN
  const double top = max_size < 65535 ? max_size : 65535;
  // Fractions are cut off: 225 at scale 1.5 is 337.5 and becomes 337. The cap at 65535 keeps the
  // conversion to 16 bits in range.
  return uint16_t(v > top ? top : v);
}

// Gives the set the next free texture unit and advances the counter. With no unit left the texture
// is skipped but its sizes are still set. The uniforms go to the current program, so the pass
// program must be in use.
void bind_set(const GlslTextureUniforms& u, const GlTextureInfo& t, int* unit, GLint max_units) {
  if (!t.texture) return;
  if (u.sampler >= 0 && *unit < max_units) {
    glActiveTexture(GLenum(GL_TEXTURE0 + *unit));
    glBindTexture(GL_TEXTURE_2D, t.texture);
    glUniform1i(u.sampler, *unit);
    ++*unit;
  }
  if (u.input_size >= 0) glUniform2f(u.input_size, t.width, t.height);
  if (u.texture_size >= 0) glUniform2f(u.texture_size, t.width, t.height);
}

void enable_coords(GLint location, GLintptr offset, std::vector<GLint>* enabled) {
  if (location < 0) return;
  glEnableVertexAttribArray(GLuint(location));
  // The offset counts from the start of the buffer bound to GL_ARRAY_BUFFER at this moment, so the
  // chain's vertex buffer must still be bound.
  glVertexAttribPointer(GLuint(location), 2, GL_FLOAT, GL_FALSE, 0, reinterpret_cast<const void*>(offset));
  enabled->push_back(location);
}

// Keeps a copy of this frame's input in the ring for the history sets.
void keep_history(GlslShader* s, const GlTextureInfo& input, GLint read_fbo, GLint draw_fbo) {
  GlTextureInfo& slot = s->history[s->frame_count % kRing];
  if (!input.texture || !input.width || !input.height) {
    // Width 0 marks the slot as holding no frame, which makes rendering skip it. Its texture is
    // kept for reuse, and the next valid input respecifies the storage because the size differs.
    slot.width = slot.height = 0;
    return;
  }
  if (!slot.texture) glGenTextures(1, &slot.texture);
  glBindTexture(GL_TEXTURE_2D, slot.texture);
  if (slot.width != input.width || slot.height != input.height) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, input.width, input.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    set_texture_params(GL_CLAMP_TO_EDGE, GL_NEAREST, GL_NEAREST);
    // Samples of the copy read alpha as 1, whatever alpha the input had.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_ONE);
    slot.width = input.width;
    slot.height = input.height;
  }
  if (!s->copy_fbo[0]) glGenFramebuffers(2, s->copy_fbo);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, s->copy_fbo[0]);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, input.texture, 0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s->copy_fbo[1]);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, slot.texture, 0);
  glBlitFramebuffer(0, 0, input.width, input.height, 0, 0, input.width, input.height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read_fbo));
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw_fbo));
  glBindTexture(GL_TEXTURE_2D, 0);
}

}  // namespace

// Splits off a leading "#version" line and adds the stage's defines. "#version 130\nvoid main..."
// gives the first line, newline included, as the version and the rest as the body; text without
// such a line is compiled as version 330.
GlslStageSource GlslPass_StageSource(const std::string& text, bool vertex) {
  GlslStageSource out;
  if (text.compare(0, 8, "#version") == 0) {
    const size_t nl = text.find('\n');
    out.version = nl == std::string::npos ? text + "\n" : text.substr(0, nl + 1);
    out.body = nl == std::string::npos ? std::string() : text.substr(nl + 1);
  } else {
    out.version = "#version 330\n";
    out.body = text;
  }
  out.defines = vertex ? "#define VERTEX\n#define PARAMETER_UNIFORM\n" : "#define FRAGMENT\n#define PARAMETER_UNIFORM\n";
  return out;
}

// Returns null after printing a message when the preset or a pass fails; otherwise the caller owns
// the chain and frees it with GlslShader_Destroy.
GlslShader* GlslShader_CreateFromFile(const char* given) {
  if (!given || strlen(given) >= kPathMax) {
    fprintf(stderr, "Unable to read file '%s'\n", given ? given : "");
    return nullptr;
  }
  std::string path = given;
  if (path.compare(0, 15, "assets/shaders/") == 0) {
    // The length check on `given` bounds what is added to the directory. The file found there is
    // preferred, but only if it can be opened; otherwise the path stays as given.
    char beside[kHostExePathMax + kPathMax + 2];
    if (varlune_install_dir_path(given, beside, sizeof(beside))) {
      if (FILE* f = fopen(beside, "rb")) {
        fclose(f);
        path = beside;
      }
    }
  }
  auto* s = new GlslShader;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &s->max_texture_size);
  glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &s->max_units);
  const bool single_file = ends_with(path, ".glsl");
  if (single_file) {
    s->n = 1;
    s->passes.resize(2);
    s->passes[1].path = path;
  } else {
    size_t size = 0;
    ++s->files_read;
    char* text = ReadWholeFile(path.c_str(), &size);
    const bool parsed = text && parse_preset(s, path.c_str(), text);
    free(text);
    if (!parsed) {
      fprintf(stderr, "Unable to read file '%s'\n", path.c_str());
      // A plain delete is enough at this point, as no GL object has been created yet.
      delete s;
      return nullptr;
    }
  }
  for (int h = 1; h <= s->n; ++h)
    if (!build_pass(s, h, path, single_file)) {
      GlslShader_Destroy(s);
      return nullptr;
    }
  for (GlslTexture& t : s->textures) load_lookup_texture(t, path);
  glBindTexture(GL_TEXTURE_2D, 0);
  for (GlslParam& p : s->params) {
    if (p.value < p.minimum) p.value = p.minimum;
    if (p.value > p.maximum) p.value = p.maximum;
  }
  look_up_locations(s);
  glGenBuffers(1, &s->vbo);
  glBindBuffer(GL_ARRAY_BUFFER, s->vbo);
  glBufferData(GL_ARRAY_BUFFER, sizeof(kCoordinates), kCoordinates, GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glGenVertexArrays(1, &s->vao);
  return s;
}

// Draws one frame into the given rectangle of the framebuffer bound on entry, then records the
// input for later frames. The size of `input` may differ from call to call.
void GlslShader_Render(GlslShader* s, const GlTextureInfo* input, int x, int y, int width, int height) {
  if (!s || !input) return;
  s->passes[0].output = *input;
  GLint draw_fbo = 0, read_fbo = 0;
  // Remembered because the intermediate passes and the history copy bind framebuffers of their
  // own.
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fbo);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fbo);
  glBindVertexArray(s->vao);
  glBindBuffer(GL_ARRAY_BUFFER, s->vbo);
  const bool linear_setting = g_config.linear_filtering == 1;
  for (int h = 1; h <= s->n; ++h) {
    GlslPass& p = s->passes[size_t(h)];
    const GlTextureInfo& source = s->passes[size_t(h) - 1].output;
    const bool last = h == s->n;
    p.output.width = pass_extent(p.scale_type_x, p.scale_x, source.width, width, last, s->max_texture_size);
    p.output.height = pass_extent(p.scale_type_y, p.scale_y, source.height, height, last, s->max_texture_size);
    bool srgb = false;
    if (last) {
      glBindFramebuffer(GL_FRAMEBUFFER, GLuint(draw_fbo));
      glViewport(x, y, width, height);
    } else {
      // sRGB wins when a preset asks for both formats.
      const GLenum format = p.srgb_framebuffer ? GL_SRGB8_ALPHA8 : p.float_framebuffer ? GL_RGBA32F : GL_RGBA8;
      srgb = p.srgb_framebuffer;
      glBindFramebuffer(GL_FRAMEBUFFER, p.fbo);
      if (format != p.output_format || p.output.width != p.stored_width || p.output.height != p.stored_height) {
        glBindTexture(GL_TEXTURE_2D, p.output.texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GLint(format), p.output.width, p.output.height, 0, GL_RGBA,
                     p.float_framebuffer ? GL_FLOAT : GL_UNSIGNED_BYTE, nullptr);
        p.output_format = format;
        p.stored_width = p.output.width;
        p.stored_height = p.output.height;
        // Attaching once per respecification suffices: the framebuffer keeps the attachment, and
        // neither object is replaced during the chain's life.
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, p.output.texture, 0);
      }
      glViewport(0, 0, p.output.width, p.output.height);
      if (srgb) glEnable(GL_FRAMEBUFFER_SRGB);
    }
    // The source's sampling.
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, source.texture);
    // Without a choice in the preset, the last pass follows the user's filtering setting and the
    // others sample the nearest texel.
    GLenum filter = p.filter ? p.filter : (last && linear_setting ? GL_LINEAR : GL_NEAREST);
    GLenum min = filter;
    if (p.mipmap_input) {
      // Has to be repeated each frame, since drawing or uploading changes only the base level and
      // leaves the smaller ones stale.
      glGenerateMipmap(GL_TEXTURE_2D);
      min = filter == GL_LINEAR ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST;
    }
    // Also needed for a fresh output texture: GL's default minifying filter expects mipmaps, and
    // without them the texture would be incomplete. The settings stay with the texture when later
    // passes sample it again.
    set_texture_params(p.wrap, filter, min);

    glUseProgram(p.program);
    int unit = 0;
    // Units are handed out in this order, so when they run short the pass's own source and the
    // original input are served first.
    bind_set(p.input, source, &unit, s->max_units);
    bind_set(p.orig, s->passes[0].output, &unit, s->max_units);
    for (int i = 0; i < s->history_depth && i < kHistorySets; ++i) {
      // Adding kRing keeps the unsigned sum from going below zero. In frame 10, i = 0 gives 17 % 8
      // = 1, the slot of frame 9, and i = 6 gives 11 % 8 = 3, the slot of frame 3.
      const GlTextureInfo& past = s->history[(s->frame_count + kRing - 1 - uint32_t(i)) % kRing];
      if (past.width) bind_set(p.prev[i], past, &unit, s->max_units);
    }
    for (size_t t = 0; t < s->textures.size(); ++t) {
      if (p.lut_samplers[t] < 0 || !s->textures[t].texture || unit >= s->max_units) continue;
      glActiveTexture(GLenum(GL_TEXTURE0 + unit));
      glBindTexture(GL_TEXTURE_2D, s->textures[t].texture);
      glUniform1i(p.lut_samplers[t], unit++);
    }
    for (int k = 1; k < h; ++k) bind_set(p.pass[size_t(k)], s->passes[size_t(k)].output, &unit, s->max_units);
    // The same outputs counted backwards: for record 3, PassPrev1 is record 2 and PassPrev2 is
    // record 1, while Pass1 above is record 1.
    for (int k = 1; k < h; ++k) bind_set(p.pass_prev[size_t(k)], s->passes[size_t(h - k)].output, &unit, s->max_units);
    if (p.output_size >= 0) glUniform2f(p.output_size, p.output.width, p.output.height);
    // With a modulus of 60, frame 125 is passed as 5.
    if (p.frame_count >= 0)
      glUniform1i(p.frame_count, GLint(p.frame_count_mod ? s->frame_count % p.frame_count_mod : s->frame_count));
    if (p.frame_direction >= 0) glUniform1i(p.frame_direction, 1);
    // The second half of kCoordinates starts 32 bytes in and flips the picture for the last pass.
    // Positions always use the first half.
    const GLintptr coords = last ? 8 * sizeof(GLfloat) : 0;
    std::vector<GLint> enabled;
    enable_coords(p.vertex_coord, 0, &enabled);
    enable_coords(p.lut_tex_coord, coords, &enabled);
    for (const GlslTextureUniforms* u : {&p.input, &p.orig}) enable_coords(u->tex_coord, coords, &enabled);
    for (const GlslTextureUniforms& u : p.prev) enable_coords(u.tex_coord, coords, &enabled);
    for (const GlslTextureUniforms& u : p.pass) enable_coords(u.tex_coord, coords, &enabled);
    for (const GlslTextureUniforms& u : p.pass_prev) enable_coords(u.tex_coord, coords, &enabled);
    for (const GlslParam& param : s->params)
      if (param.locations[size_t(h) - 1] >= 0) glUniform1f(param.locations[size_t(h) - 1], param.value);
    glActiveTexture(GL_TEXTURE0);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    // The passes share one vertex array object, so an array left enabled would carry over to a
    // program with other attribute locations.
    for (GLint location : enabled) glDisableVertexAttribArray(GLuint(location));
    // Switched off per pass, or the next one would also be converted when writing to an sRGB
    // target.
    if (srgb) glDisable(GL_FRAMEBUFFER_SRGB);
  }
  // GL_FRAMEBUFFER sets both the draw and the read binding, so the read binding has to be restored
  // after it.
  glBindFramebuffer(GL_FRAMEBUFFER, GLuint(draw_fbo));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read_fbo));
  glUseProgram(0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindVertexArray(0);
  // Comes after the passes, so that they saw only earlier frames, and before the counter moves on,
  // so that the copy lands in this frame's slot.
  if (s->history_depth > 0) keep_history(s, *input, read_fbo, draw_fbo);
  ++s->frame_count;
}

// Accepts null and a partly built chain: GL names still at 0 were never created and are skipped.
void GlslShader_Destroy(GlslShader* s) {
  if (!s) return;
  for (size_t h = 1; h < s->passes.size(); ++h) {  // record 0 is the caller's texture
    GlslPass& p = s->passes[h];
    if (p.program) glDeleteProgram(p.program);
    if (p.fbo) glDeleteFramebuffers(1, &p.fbo);
    if (p.output.texture) glDeleteTextures(1, &p.output.texture);
  }
  for (GlslTexture& t : s->textures)
    if (t.texture) glDeleteTextures(1, &t.texture);
  for (GlTextureInfo& t : s->history)
    if (t.texture) glDeleteTextures(1, &t.texture);
  if (s->copy_fbo[0]) glDeleteFramebuffers(2, s->copy_fbo);
  if (s->vbo) glDeleteBuffers(1, &s->vbo);
  if (s->vao) glDeleteVertexArrays(1, &s->vao);
  delete s;
}
