// Shader presets through the OpenGL back end: pass sizes, pass and history
// inputs, parameters, reloading, and presets that must not load.
#include "host/render/gl/shader_chain.h"

#include <stb_image_write.h>

#include <cmath>

#include "host/render/gl/gl_fixture.h"

namespace {

using GlShaderChain = gl_test::GlRenderer;

// A pass file whose fragment stage declares `uniforms` and sets FragColor in `body`.
std::string pass_file(const std::string& uniforms, const std::string& body) {
  // Both stages come from this one text: it is compiled once with VERTEX defined and once with
  // FRAGMENT. There is no #version line, so the default one applies. `uniforms` lands outside main
  // and may be empty.
  return "#if defined(VERTEX)\n"
         "in vec4 VertexCoord; in vec2 TexCoord; out vec2 uv; uniform mat4 MVPMatrix;\n"
         "void main() { gl_Position = MVPMatrix * VertexCoord; uv = TexCoord; }\n"
         "#elif defined(FRAGMENT)\n"
         "in vec2 uv; out vec4 FragColor;\n" +
         uniforms + "\nvoid main() { " + body + " }\n#endif\n";
}

// Hands the picture on unchanged, so tests can use it as a neutral pass or as the valid end of a
// file whose preprocessing is being tested.
const std::string kCopy = pass_file("uniform sampler2D Texture;", "FragColor = texture(Texture, uv);");

// Shift 16 is red, 8 green and 0 blue. The result is signed so that EXPECT_NEAR can take
// differences.
int channel(uint32_t c, int shift) { return int((c >> shift) & 0xFF); }

// GLSL wants #version ahead of everything but comments and blank space, so the defines can't
// simply be put before the file. The line is cut out of the body and returned on its own; without
// one, 330 is used.
TEST(ShaderSource, TheFilesVersionLineComesFirstThenTheStageDefines) {
  const GlslStageSource v = GlslPass_StageSource("#version 130\nvoid main() {}\n", true);
  EXPECT_EQ(v.version, "#version 130\n");
  EXPECT_EQ(v.defines, "#define VERTEX\n#define PARAMETER_UNIFORM\n");
  EXPECT_EQ(v.body, "void main() {}\n");
  const GlslStageSource f = GlslPass_StageSource("// no version\nvoid main() {}\n", false);
  EXPECT_EQ(f.version, "#version 330\n");
  EXPECT_EQ(f.defines, "#define FRAGMENT\n#define PARAMETER_UNIFORM\n");
  EXPECT_EQ(f.body, "// no version\nvoid main() {}\n");
  // A version line that ends the file without a newline gets one, or the first define would run
  // into it.
  EXPECT_EQ(GlslPass_StageSource("#version 140", true).version, "#version 140\n");
}

TEST_F(GlShaderChain, ASingleGlslFileIsOnePassAtTheRectangle) {
  // Swapping red and blue proves that the shader ran; a plain copy would look the same as no
  // shader at all.
  write("swap.glsl", pass_file("uniform sampler2D Texture;", "FragColor = vec4(texture(Texture, uv).bgr, 1.0);"));
  use_shader("swap.glsl");
  start();
  EXPECT_EQ(varlune_opengl_shader_loaded(), 1);
  present({0x112233, 0xAABBCC}, 2, 1);
  EXPECT_EQ(shown_at(5, 5), 0x332211u);
  EXPECT_EQ(shown_at(40, 30), 0xCCBBAAu) << "row 0 of the picture stays on top, column 1 on the right";
}

TEST_F(GlShaderChain, AViewportScaleOfOneHalfHalvesPassOne) {
  write("p.glslp",
        "shaders = 2\nshader0 = copy.glsl\nscale_type0 = viewport\nscale0 = 0.5\nshader1 = size.glsl\n");
  write("copy.glsl", kCopy);
  // Sizes are read back as colours: n / 255.0 is stored as byte n, so 32 shows as 0x20, 16 as 0x10
  // and 64 as 0x40. This works for sizes up to 255.
  write("size.glsl", pass_file("uniform vec2 InputSize; uniform vec2 OutputSize;",
                               "FragColor = vec4(InputSize.x / 255.0, InputSize.y / 255.0, OutputSize.x / 255.0, 1.0);"));
  use_shader("p.glslp");
  start();
  present_colour(0x000000);
  EXPECT_EQ(shown_at(10, 10), 0x201040u) << "pass 1 at 32 x 16, the last pass at the 64 x 32 rectangle";
}

TEST_F(GlShaderChain, PassSizesStayWithinOneAndTheLargestTexture) {
  // The two axes are scaled separately: x asks for more than the largest texture, y for nothing at
  // all.
  write("p.glslp",
        "shaders = 2\nshader0 = copy.glsl\nscale_type_x0 = absolute\nscale_x0 = 70000\n"
        "scale_type_y0 = source\nscale_y0 = 0\nshader1 = size.glsl\n");
  write("copy.glsl", kCopy);
  // The width is too large for one byte, so it is divided by 65536 instead. The height of 1 still
  // reads back as byte 1.
  write("size.glsl", pass_file("uniform vec2 InputSize;",
                               "FragColor = vec4(InputSize.x / 65536.0, InputSize.y / 255.0, 0.0, 1.0);"));
  use_shader("p.glslp");
  start();
  // The limit depends on the driver and can be asked for only once start() has made a context.
  GLint largest = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
  present_colour(0x000000);
  const uint32_t c = shown_at(10, 10);
  // With a limit of 16384, for example, the expected red is 16384 / 65536 * 255 = 63.75, rounded
  // to 64.
  EXPECT_NEAR(channel(c, 16), std::lround(std::min<GLint>(largest, 65535) / 65536.0 * 255), 1);
  EXPECT_EQ(channel(c, 8), 1);
}

TEST_F(GlShaderChain, LaterPassesSeeEarlierOutputsThroughPassAndPassPrev) {
  // PassN counts from the first pass, PassPrevN back from the current one. In the third pass Pass1
  // and PassPrev2 are therefore both the first pass, 0.4 or 0x66, and PassPrev1 is the second, 0.8
  // or 0xCC.
  write("p.glslp", "shaders = 3\nshader0 = one.glsl\nshader1 = two.glsl\nshader2 = three.glsl\n");
  write("one.glsl", pass_file("", "FragColor = vec4(0.4, 0.0, 0.0, 1.0);"));
  write("two.glsl", pass_file("uniform sampler2D Pass1Texture; uniform sampler2D PassPrev1Texture;",
                              "FragColor = vec4(0.8, texture(Pass1Texture, uv).r, texture(PassPrev1Texture, uv).r, 1.0);"));
  write("three.glsl",
        pass_file("uniform sampler2D Pass1Texture; uniform sampler2D PassPrev1Texture; uniform sampler2D PassPrev2Texture;",
                  "FragColor = vec4(texture(Pass1Texture, uv).r, texture(PassPrev2Texture, uv).r, "
                  "texture(PassPrev1Texture, uv).r, 1.0);"));
  use_shader("p.glslp");
  start();
  present_colour(0x000000);
  EXPECT_EQ(shown_at(20, 20), 0x6666CCu);
}

TEST_F(GlShaderChain, PrevAndPrev1ShowTheFramesBefore) {
  // Each channel comes from a different frame, so one pixel shows all three inputs at once.
  write("history.glsl", pass_file("uniform sampler2D Texture; uniform sampler2D PrevTexture; uniform sampler2D Prev1Texture;",
                                  "FragColor = vec4(texture(PrevTexture, uv).r, texture(Prev1Texture, uv).g, "
                                  "texture(Texture, uv).b, 1.0);"));
  use_shader("history.glsl");
  start();
  present_colour(0x112233);
  present_colour(0x445566);
  present_colour(0x778899);
  // Red 0x44 is from the frame before, green 0x22 from the one before that, blue 0x99 from the
  // current frame.
  EXPECT_EQ(shown_at(7, 7), 0x442299u);
  // A fourth frame checks that the history moves on by one each time: 0x77 and 0x55 are now the
  // older two.
  present_colour(0xAABBCC);
  EXPECT_EQ(shown_at(7, 7), 0x7755CCu);
}

TEST_F(GlShaderChain, APresetValueIsKeptOverThePragmaDefaultButClampedToItsRange) {
  // `strength` is set far above its maximum of 0.5, while `other` is listed but given no value.
  write("p.glslp", "shaders = 1\nshader0 = param.glsl\nparameters = \"strength;other\"\nstrength = 5.0\n");
  // The numbers are default, minimum, maximum and step. `other` leaves out the step and must still
  // be accepted.
  write("param.glsl", "#pragma parameter strength \"Strength\" 0.25 0.0 0.5 0.05\n"
                      "#pragma parameter other \"Other value\" 0.2 0.0 1.0\n" +
                          pass_file("uniform float strength; uniform float other;",
                                    "FragColor = vec4(strength, other, 0.0, 1.0);"));
  use_shader("p.glslp");
  start();
  present_colour(0x000000);
  const uint32_t c = shown_at(3, 3);
  EXPECT_NEAR(channel(c, 16), 128, 1);
  EXPECT_NEAR(channel(c, 8), 51, 1);
}

TEST_F(GlShaderChain, LookupTexturesComeFromTheirImages) {
  // A 2 x 1 RGB picture: blue, then yellow.
  const unsigned char rgb[6] = {0, 0, 255, 255, 255, 0};
  // The last argument is the row length in bytes, two pixels of three.
  ASSERT_TRUE(stbi_write_png((folder_ + "lut.png").c_str(), 2, 1, 3, rgb, 6));
  // The name `table` ties things together: it is listed in `textures`, is the key for the image
  // path and is the sampler's name in the shader.
  write("p.glslp", "shaders = 1\nshader0 = lut.glsl\ntextures = table\ntable = lut.png\ntable_linear = false\n");
  write("lut.glsl", pass_file("uniform sampler2D table;", "FragColor = texture(table, uv);"));
  use_shader("p.glslp");
  start();
  present_colour(0x000000);
  // Column 5 of 64 lies in the left texel and column 60 in the right one.
  EXPECT_EQ(shown_at(5, 5), 0x0000FFu);
  EXPECT_EQ(shown_at(60, 5), 0xFFFF00u);
}

TEST_F(GlShaderChain, TheSameShaderIsNotLoadedAgainAndAnEmptyOneUnloads) {
  write("history.glsl", pass_file("uniform sampler2D Texture; uniform int FrameCount;",
                                  "FragColor = vec4(float(FrameCount) / 255.0, texture(Texture, uv).gb, 1.0);"));
  use_shader("history.glsl");
  start();
  present_colour(0x000000);
  present_colour(0x000000);
  // The second frame shows a count of 1, so counting starts at 0.
  EXPECT_EQ(shown_at(1, 1), 0x010000u);
  // The file is ruined under the same name. Had the next use_shader read it again, the load would
  // have failed or the count started over.
  write("history.glsl", "not a shader");
  use_shader("history.glsl");
  present_colour(0x000000);
  EXPECT_EQ(shown_at(1, 1), 0x020000u) << "the same chain, still counting";
  use_shader("");
  EXPECT_EQ(varlune_opengl_shader_loaded(), 0);
  present_colour(0x123456);
  EXPECT_EQ(shown_at(1, 1), 0x123456u);
}

TEST_F(GlShaderChain, PresetsThatMustNotLoadOrOnlyPartlyLoad) {
  // Starting first means that each use_shader below loads at once, while stderr is being captured.
  start();
  write("copy.glsl", kCopy);
  write("broken.glsl", pass_file("", "FragColor = undefined_thing;"));
  // The shortest loop, a file that names itself on its first line.
  write("self.glsl", "#include \"self.glsl\"\n" + kCopy);
  // Parameter lines that stop too early, and a last one whose minimum of 1.0 lies above its
  // maximum of 0.0. None of them may keep the pass from loading.
  write("pragmas.glsl", "#pragma parameter\n#pragma parameter a\n#pragma parameter b \"desc\"\n"
                        "#pragma parameter c \"d\" 0.5\n#pragma parameter m \"M\" 0.5 1.0 0.0\n" + kCopy);
  // A chain of files, each including the next, with the shader itself in deep12.glsl.
  for (int i = 0; i <= 12; ++i)
    write("deep" + std::to_string(i) + ".glsl",
          i < 12 ? "#include deep" + std::to_string(i + 1) + ".glsl\n" : kCopy);
  // deep11.glsl gets a shader of its own, so the chain still compiles when deep12.glsl is left
  // out. That file does exist: the message expected for it comes from the limit on nesting, which
  // lets eleven includes through and refuses the twelfth.
  write("deep11.glsl", "#include deep12.glsl\n" + kCopy);
  // Eight includes of itself under other spellings: without a loop check 8^11 reads.
  mkdir((folder_ + "sub").c_str(), 0755);
  // The opening comment puts the first include on the second line, where the expected message
  // places it. The folder `sub` has to exist for the path through it to resolve.
  std::string dot = "// eight ways back\n#include \"sub/../dot.glsl\"\n";
  for (int i = 0; i < 7; ++i) dot += "#include ./dot.glsl\n";
  write("dot.glsl", dot + kCopy);
  std::string wide_includes, twice;
  // 63 different files, inc0 to inc62, and a list that includes each of them once.
  for (int i = 0; i < 63; ++i) {
    write("inc" + std::to_string(i) + ".glsl", "// " + std::to_string(i) + "\n");
    wide_includes += "#include inc" + std::to_string(i) + ".glsl\n";
  }
  // Cut just before inc62, the list keeps 62 includes; wide65.glsl has all 63.
  write("wide64.glsl", wide_includes.substr(0, wide_includes.find("#include inc62.glsl")) + kCopy);
  write("wide65.glsl", wide_includes + kCopy);
  // One file included 63 times is not a loop, but every reading counts towards the 64, so the last
  // include is refused just as with different files.
  for (int i = 0; i < 63; ++i) twice += "#include \"inc0.glsl\"\n";
  write("twice.glsl", twice + kCopy);
  write("bad.png", "not a picture");
  std::string textures;
  // Eleven names, t0 to t10, of which ten are kept: t9 is still a known key, t10 no longer is.
  for (int i = 0; i <= 10; ++i) textures += (i ? ";t" : "t") + std::to_string(i);
  // Longer than file systems usually allow for a name. The message has to repeat it whole, not cut
  // off.
  const std::string long_path(1024, 'x');
  struct Case {
    std::string preset;  // written to the file named by `path`, when not empty
    std::string path;
    // Texts that must appear in stderr. Other output is not an error, so an empty list does not
    // demand silence.
    std::vector<std::string> messages;
    bool loaded;
  };
  // A bad line, an unknown key or an unreadable lookup image costs only itself, and the preset
  // still loads. A bad pass count, a count that isn't on the first line, a missing pass, a shader
  // that doesn't compile, a loop or too many files fail the whole preset.
  const Case cases[] = {
      {"shaders = 1\nshader0 = copy.glsl\ngarbage line\n", "a.glslp", {"a.glslp:3: Expecting key=value\n"}, true},
      {"shaders = 1\nshader0 = copy.glsl\nbogus = 1\n", "b.glslp", {"b.glslp:3: Unknown key 'bogus'\n"}, true},
      {"shaders = 2\nshader0 = copy.glsl\nshader1 = copy.glsl\nshader3 = copy.glsl\n", "c.glslp",
       {"c.glslp:4: Unknown key 'shader3'\n"}, true},
      {"shaders = x\nshader0 = copy.glsl\n", "d.glslp", {"Unable to read file 'd.glslp'\n"}, false},
      {"shaders = 0\n", "e.glslp", {"Unable to read file 'e.glslp'\n"}, false},
      {"shaders = 21\n", "f.glslp", {"Unable to read file 'f.glslp'\n"}, false},
      {"shader0 = copy.glsl\nshaders = 1\n", "g.glslp",
       {"g.glslp:1: Expecting 'shaders'\n", "Unable to read file 'g.glslp'\n"}, false},
      {"shaders = 2\nshader0 = copy.glsl\n", "h.glslp", {"shader1 attribute missing\n"}, false},
      {"shaders = 1\nshader0 = copy.glsl\ntextures = " + textures + "\nt9 = copy.glsl\nt10 = copy.glsl\n", "i.glslp",
       {"i.glslp:5: Unknown key 't10'\n", "Unable to read PNG 'copy.glsl'\n"}, true},
      {"shaders = 1\nshader0 = pragmas.glsl\n", "j.glslp", {}, true},
      {"shaders = 1\nshader0 = copy.glsl\ntextures = lut\nlut = bad.png\n", "k.glslp",
       {"Unable to read PNG 'bad.png'\n"}, true},
      {"shaders = 1\nshader0 = broken.glsl\n", "l.glslp",
       {"Error compiling fragment shader in file 'broken.glsl':\n"}, false},
      {"shaders = 1\nshader0 = missing.glsl\n", "m.glslp",
       {"Unable to read file 'missing.glsl'\n", "Couldn't read shader in file 'missing.glsl'\n"}, false},
      {"shaders = 1\nshader0 = self.glsl\n", "n.glslp", {"self.glsl:1: 'self.glsl' includes itself\n"}, false},
      {"shaders = 1\nshader0 = dot.glsl\n", "n2.glslp", {"dot.glsl:2: 'sub/../dot.glsl' includes itself\n"}, false},
      {"", "dot.glsl", {"dot.glsl:2: 'sub/../dot.glsl' includes itself\n"}, false},
      // The preset, its pass and 62 includes are 64 files; one more fails the preset.
      {"shaders = 1\nshader0 = wide64.glsl\n", "p64.glslp", {}, true},
      {"shaders = 1\nshader0 = wide65.glsl\n", "p65.glslp",
       {"wide65.glsl:63: more than 64 files in one shader preset, 'inc62.glsl' not read\n"}, false},
      {"shaders = 1\nshader0 = twice.glsl\n", "p2x.glslp",
       {"twice.glsl:63: more than 64 files in one shader preset, 'inc0.glsl' not read\n"}, false},
      {"shaders = 1\nshader0 = deep0.glsl\n", "o.glslp", {"Unable to read file 'deep12.glsl'\n"}, true},
      {"", "absent.glslp", {"Unable to read file 'absent.glslp'\n"}, false},
      {"", long_path + ".glsl", {"Unable to read file '" + long_path + ".glsl'\n"}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Shortened so that the 1024-character path doesn't flood the failure output.
    SCOPED_TRACE(c.path.substr(0, 40));
    // An empty preset means that the path is used as it stands: either a shader written above or a
    // file that is absent on purpose.
    if (!c.preset.empty()) write(c.path, c.preset);
    // Unloading first makes the loaded flag speak for this case alone and not for the chain of the
    // one before.
    use_shader("");
    testing::internal::CaptureStderr();
    use_shader(c.path);
    const std::string err = testing::internal::GetCapturedStderr();
    for (const std::string& m : c.messages) EXPECT_NE(err.find(m), std::string::npos) << m << "---\n" << err;
    EXPECT_EQ(varlune_opengl_shader_loaded(), c.loaded ? 1 : 0) << err;
    // A new colour for each case, 0x010203, then 0x020406 and so on, so a frame left over from the
    // previous case can't pass. The presets that load only copy the picture, so the same colour is
    // expected with or without a shader.
    const uint32_t colour = 0x010203u * uint32_t(++n);
    present_colour(colour);
    EXPECT_EQ(shown_at(32, 16), colour) << "the frame is shown either way";
  }
}

}  // namespace
