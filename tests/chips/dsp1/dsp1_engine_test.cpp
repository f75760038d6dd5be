/*
 * Checks the DSP-1 command engine by direct calls, with no port or clock between. The run helper
 * hands a command byte and its words to the engine and returns the verdict with the words written;
 * sine, cosine, inverse and distance nodes are also called on their own. Arithmetic commands need
 * no state. $02 fills a Dsp1HleState that $06 and $0A then read, so their tests pass one state
 * through the calls in that order.
 */
#include "chips/dsp1/dsp1_engine.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Result {
  bool ok;
  std::vector<int16_t> out;
};

// The output buffer starts as a pattern, so that unwritten words stand out. A refusal must report
// a count of 0, which makes the returned vector empty.
Result run(Dsp1HleState* state, uint8_t command, std::vector<int16_t> in) {
  int16_t out[4] = {0x5555, 0x5555, 0x5555, 0x5555};
  int count = -1;
  bool ok = dsp1_hle_execute_state(state, command, in.data(), int(in.size()), out, 4, &count);
  EXPECT_EQ(count, ok ? count : 0);
  return {ok, std::vector<int16_t>(out, out + count)};
}

std::vector<int16_t> words(std::initializer_list<int> values) {
  std::vector<int16_t> v;
  for (int x : values) v.push_back(int16_t(x));
  return v;
}

}  // namespace

TEST(Dsp1Engine, SineAndCosineOfTheQuantisedAngles) {
  // A full turn is 0x10000, so 0x2000 is an eighth and gives 32768 x 0.7071 = 23170. Plus one does
  // not fit a word and becomes 32767, while minus one at 0x8000 fits as -32768.
  const struct {
    uint16_t angle;
    int sin, cos;
  } cases[] = {
      {0x0000, 0, 32767},     {0x2000, 23170, 23170},   {0x4000, 32767, 0},
      {0x8000, 0, -32768},    {0xC000, -32767, 0},      {0x7FFF, 3, -32767},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dsp1_sin(int16_t(c.angle)), c.sin) << std::hex << c.angle;
    EXPECT_EQ(dsp1_cos(int16_t(c.angle)), c.cos) << std::hex << c.angle;
  }
}

TEST(Dsp1Engine, InverseInCoefficientAndExponentForm) {
  // A pair stands for coefficient / 32768 x 2^exponent. 0x3000 is 0.375, whose inverse 2.667 is
  // 0x5556 / 32768 x 2^2. Zero has no inverse and answers 0x7FFF with 47, for input exponents 0
  // and -9 alike.
  const struct {
    int16_t c, e, coefficient, exponent;
  } cases[] = {
      {0x4000, 0, 0x7FFF, 1},         {0x7FFF, 0, 0x4000, 1},  {int16_t(0xC000), 0, int16_t(0xC000), 2},
      {-1, 0, int16_t(0xC000), 16},   {0x3000, 0, 0x5556, 2},  {0, 0, 0x7FFF, 47},
      {0, -9, 0x7FFF, 47},            {23170, 0, 23170, 1},    {181, 7, 23172, 1},
  };
  for (const auto& c : cases) {
    int16_t coefficient = 0, exponent = 0;
    EXPECT_EQ(dsp1_inverse(c.c, c.e, &coefficient, &exponent), c.exponent);
    EXPECT_EQ(coefficient, c.coefficient) << c.c << " " << c.e;
    EXPECT_EQ(exponent, c.exponent) << c.c << " " << c.e;
  }
  // The port's $10 is the same function.
  EXPECT_EQ(run(nullptr, 0x10, words({0x3000, 0})).out, words({0x5556, 2}));
}

TEST(Dsp1Engine, SimpleCommands) {
  // Products drop their low 15 bits, and -32768 squared wraps back to -32768. $08 returns twice
  // the sum of squares modulo 2^32, low word first: three times 32767 makes 0x17FFA0006, which
  // leaves 6 and 0x7FFA. The shift in $18 rounds down, so a sum of -1 stays -1.
  const struct {
    uint8_t command;
    std::vector<int16_t> in, out;
  } cases[] = {
      {0x00, words({0x4000, 0x4000}), words({0x2000})},
      {0x20, words({0x4000, 0x4000}), words({0x2001})},
      {0x00, words({-32768, -32768}), words({-32768})},
      {0x04, words({0x4000, 0x4000}), words({16383, 0})},
      {0x08, words({1, 2, 3}), words({28, 0})},
      {0x08, words({32767, 32767, 32767}), words({6, 0x7FFA})},
      {0x0C, words({0x4000, 100, 0}), words({0, -99})},
      {0x18, words({32767, 0, 0, 0}), words({32766})},
      {0x18, words({0, 0, 0, 1}), words({-1})},
      {0x80, {}, {}},
  };
  for (const auto& c : cases) {
    Result r = run(nullptr, c.command, c.in);
    EXPECT_TRUE(r.ok) << int(c.command);
    EXPECT_EQ(r.out, c.out) << int(c.command);
  }
  EXPECT_EQ(dsp1_distance_node(16), 16383);
  EXPECT_EQ(dsp1_distance_node(64), 32767);
}

TEST(Dsp1Engine, DistanceAnswersEverySum) {
  const struct {
    int x, y, z, distance;
  } cases[] = {
      {0, 0, 0, 0},
      {100, 0, 0, 98},
      {16384, 0, 0, 16383},
      // Sums of 2^30 and more are distances no word holds.
      {32767, 1000, 0, 0x7FFF},
      {-32768, 0, 0, 0x7FFF},
      {-32768, -32768, -32768, 0x7FFF},
  };
  for (const auto& c : cases) {
    Result r = run(nullptr, 0x28, words({c.x, c.y, c.z}));
    ASSERT_TRUE(r.ok) << c.x << "," << c.y << "," << c.z;
    EXPECT_EQ(r.out, words({c.distance})) << c.x << "," << c.y << "," << c.z;
  }
}

TEST(Dsp1Engine, RefusalsWriteNothing) {
  Dsp1HleState state{};
  int16_t in[7] = {1, 2, 3, 4, 5, 6, 7}, out[4] = {9, 9, 9, 9};
  int count = 5;
  const struct {
    Dsp1HleState* state;
    uint8_t command;
    const int16_t* in;
    int in_count;
    int16_t* out;
    int capacity;
  } cases[] = {
      {&state, 0x01, in, 0, out, 4},    // no command
      {&state, 0x00, in, 3, out, 4},    // wrong input count
      {&state, 0x02, in, 7, out, 3},    // capacity below the outputs
      {&state, 0x00, nullptr, 2, out, 4},
      {&state, 0x00, in, 2, nullptr, 4},
      {nullptr, 0x02, in, 7, out, 4},   // needs a state
      {&state, 0x06, in, 3, out, 4},    // before any $02
      {&state, 0x0A, in, 1, out, 4},
  };
  for (const auto& c : cases) {
    count = 5;
    EXPECT_FALSE(dsp1_hle_execute_state(c.state, c.command, c.in, c.in_count, c.out, c.capacity, &count))
        << int(c.command);
    EXPECT_EQ(count, 0);
  }
  EXPECT_EQ(out[0], 9);
  // This entry point takes no state, so $02 is refused even with correct counts.
  EXPECT_FALSE(dsp1_hle_execute(0x02, in, 7, out, 4, &count));
  EXPECT_TRUE(dsp1_hle_execute_state(&state, 0x80, nullptr, 0, nullptr, 0, &count));
}

TEST(Dsp1Engine, ZenithLimitsOfThePerspectiveSetUp) {
  // The limits are signed: 0xC800 is -0x3800 and is accepted, 0xC7FF is one step further and is
  // refused. 0x8000 has no positive counterpart in 16 bits, yet must still be caught.
  const struct {
    uint16_t zenith;
    bool accepted;
  } cases[] = {{0x3800, true}, {0xC800, true}, {0x3801, false}, {0xC7FF, false}, {0x8000, false}, {0, true}};
  for (const auto& c : cases) {
    Dsp1HleState state{};
    EXPECT_EQ(run(&state, 0x02, words({0, 0, 0, 0x100, 0x100, 0, c.zenith})).ok, c.accepted) << std::hex << c.zenith;
    EXPECT_EQ(state.ready, c.accepted);
    // $06 and $0A follow only a good $02.
    EXPECT_EQ(run(&state, 0x06, words({0, 0, 0})).ok, c.accepted);
    EXPECT_EQ(run(&state, 0x0A, words({0})).ok, c.accepted);
  }
  // A refused $02 takes back the state of an earlier good one.
  Dsp1HleState state{};
  ASSERT_TRUE(run(&state, 0x02, words({0, 0, 0, 0x100, 0x100, 0, 0x2000})).ok);
  EXPECT_FALSE(run(&state, 0x02, words({0, 0, 0, 0x100, 0x100, 0, 0x3801})).ok);
  EXPECT_FALSE(run(&state, 0x06, words({0, 0, 0})).ok);
}

// Worked through by hand from the definitions: azimuth a quarter turn,
// zenith an eighth, eye and screen distance 256 above the origin.
TEST(Dsp1Engine, PerspectiveProjectionAndGroundLines) {
  Dsp1HleState state{};
  Result setup = run(&state, 0x02, words({0, 0, 0, 0x100, 0x100, 0x4000, 0x2000}));
  ASSERT_TRUE(setup.ok);
  EXPECT_EQ(setup.out, words({0, -256, -3, 0}));
  EXPECT_EQ(state.nx, -23170);
  EXPECT_EQ(state.nz, 23169);
  EXPECT_EQ(state.vo, 181);
  // The secant of an eighth turn is 1.4142, held as 23170 / 32768 x 2^1.
  EXPECT_EQ(state.sec_c, 23170);
  EXPECT_EQ(state.sec_e, 1);

  EXPECT_EQ(run(&state, 0x06, words({0, 0, 0})).out, words({0, 0, 255}));
  // A step of 16 along x lies 11.3 deeper and 11.3 off the axis, so the third word falls to 256 x
  // 256 / 267.3 = 245 and the second is -10.8, rounded down to -11.
  EXPECT_EQ(run(&state, 0x06, words({16, 0, 0})).out, words({0, -11, 245}));
  EXPECT_EQ(run(&state, 0x0A, words({0})).out, words({0, -362, 254, 0}));
}
