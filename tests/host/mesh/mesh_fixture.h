// Small meshes for the mesh tests: vertices, blobs from the builder and a
// loaded mesh that frees itself.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "host/mesh/host_mesh.h"

namespace mesh_test {

using Blob = std::vector<uint8_t>;

// Lets unique_ptr release a mesh through the library's own call. A refused load gives a null
// pointer, for which the deleter is not run.
struct MeshFree {
  void operator()(HostMesh* m) const { host_mesh_free(m); }
};
using MeshPtr = std::unique_ptr<HostMesh, MeshFree>;

struct BuilderFree {
  void operator()(HostMeshBuilder* b) const { host_mesh_builder_destroy(b); }
};
using BuilderPtr = std::unique_ptr<HostMeshBuilder, BuilderFree>;

// Colour is packed with red in the top byte, so 0xFF0000FF is opaque red. The defaults are opaque
// white and a normal along negative z.
inline HostMeshVertex vtx(float x, float y, float z, float s = 0, float t = 0, uint32_t rgba = 0xFFFFFFFFu,
                          int8_t nx = 0, int8_t ny = 0, int8_t nz = -127) {
  HostMeshVertex v{};
  v.x = x;
  v.y = y;
  v.z = z;
  v.s = s;
  v.t = t;
  v.nx = nx;
  v.ny = ny;
  v.nz = nz;
  v.r = uint8_t(rgba >> 24);
  v.g = uint8_t(rgba >> 16);
  v.b = uint8_t(rgba >> 8);
  v.a = uint8_t(rgba);
  return v;
}

// The builder's blob; an empty blob (and a test failure) when it refuses.
inline Blob finish(HostMeshBuilder* builder) {
  void* data = nullptr;
  size_t size = 0;
  const char* message = nullptr;
  if (!host_mesh_builder_finish(builder, &data, &size, &message)) {
    ADD_FAILURE() << "finish: " << (message ? message : "(no message)");
    return {};
  }
  // Copies the bytes before the builder's malloc block is freed, so the caller owns a plain
  // vector.
  Blob blob(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
  free(data);
  return blob;
}

inline MeshPtr load(const Blob& blob, const char** message = nullptr) {
  // Callers that pass no message still give the loader a valid place to write one.
  const char* ignored = nullptr;
  return MeshPtr(host_mesh_load(blob.data(), blob.size(), message ? message : &ignored));
}

// Assembles the value byte by byte, low byte first, so alignment and the host's byte order do not
// matter.
inline uint32_t get32(const Blob& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
inline void put32(Blob& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
inline void putf(Blob& b, size_t at, float f) {
  // Copying the bits keeps NaN and infinity exactly as given.
  uint32_t bits;
  memcpy(&bits, &f, 4);
  put32(b, at, bits);
}

}  // namespace mesh_test
