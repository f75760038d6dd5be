// The public 65816 suite (../shared/testroms), run headless by romrun under
// each frame driver: it must end on "Success" with its last case number in
// work RAM.
#include <gtest/gtest.h>

#include <string>

#include "tools/public_suite.h"

namespace {

// It needs about 115 frames under either driver; the console takes about 240
// for all suites.
void basic_suite_ends_on_success(const std::string& driver) {
  std::string err;
  expect_suite_ends_on_success({"testroms/cputest-basic.sfc", "150", 0x10, 0x0452}, driver, &err);
}

TEST(RomrunCputest, BasicSuiteEndsOnSuccessUnderTheBeamDriver) { basic_suite_ends_on_success("beam"); }
TEST(RomrunCputest, BasicSuiteEndsOnSuccessUnderTheGenericDriver) { basic_suite_ends_on_success("generic"); }

}  // namespace
