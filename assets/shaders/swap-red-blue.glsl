// Swaps the red and blue channels of the picture: a one-pass example of a
// shader preset (config.ini: Shader = assets/shaders/swap-red-blue.glsl).
#if defined(VERTEX)
in vec4 VertexCoord;
in vec2 TexCoord;
out vec2 vTexCoord;
uniform mat4 MVPMatrix;
void main() {
  gl_Position = MVPMatrix * VertexCoord;
  vTexCoord = TexCoord;
}
#elif defined(FRAGMENT)
in vec2 vTexCoord;
out vec4 FragColor;
uniform sampler2D Texture;
void main() {
  FragColor = vec4(texture(Texture, vTexCoord).bgr, 1.0);
}
#endif
