/*
 * Writes a double by taking its digits from std::to_chars and placing the point and zeros by the
 * exponent. NaN, infinities and zeros are answered first, so the layout below meets only finite
 * nonzero values.
 */
#include "local/text/real_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace vantle {

std::string writeReal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  // -0.0 == 0 holds, so only the sign bit tells the two zeros apart.
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";

  // The shortest round-trip digits come from to_chars in scientific form ("2.5e-07"); the
  // notation around them is ours.
  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::scientific);
  const std::string_view scientific(buffer.data(), result.ptr - buffer.data());
  const std::size_t e = scientific.find('e');
  std::string_view mantissa = scientific.substr(0, e);
  // atoi takes the explicit sign and leading zero: "-07" gives -7, "+15" gives 15.
  const int exponent = std::atoi(std::string(scientific.substr(e + 1)).c_str());

  std::string sign;
  if (mantissa.front() == '-') {
    sign = "-";
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }

  if (exponent < -6 || exponent >= 21) {
    std::string out = sign + digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exponent < 0 ? "e-" : "e+";
    out += std::to_string(std::abs(exponent));
    return out;
  }
  if (exponent < 0) {
    // 0.00025 has digits "25" and exponent -4, so three zeros go after the point.
    return sign + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  }
  const auto whole = static_cast<std::size_t>(exponent) + 1;
  // 1e15 has one digit and `whole` 16, so fifteen zeros fill it up.
  if (digits.size() <= whole) {
    return sign + digits + std::string(whole - digits.size(), '0') + ".0";
  }
  return sign + digits.substr(0, whole) + "." + digits.substr(whole);
}

}  // namespace vantle
