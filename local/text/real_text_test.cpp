/*
 * Pins the exact text for whole numbers, both zeros, a fraction, a negative value and two
 * magnitudes that need exponent notation.
 */
#include "local/text/real_text.h"

#include <gtest/gtest.h>

#include <utility>

namespace vantle {
namespace {

TEST(WriteReal, KeepsAFractionOnIntegralValues) {
  const std::pair<double, const char*> cases[] = {
      {2, "2.0"},      {0, "0.0"},     {-0.0, "-0.0"},
      {10.5, "10.5"},  {1e-7, "1e-7"}, {1e15, "1000000000000000.0"},
      {1e21, "1e+21"}, {-4, "-4.0"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(writeReal(value), text) << value;
}

}  // namespace
}  // namespace vantle
