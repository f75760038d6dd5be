// An image showing a Mode 7 plane of random tiles and colours under a constant
// rotation, with a few sprites: tests of the HD Mode 7 paths and the demo
// generator's second image use it.
#pragma once
#include <cstdint>
#include <vector>

std::vector<uint8_t> mode7_plane_image();
