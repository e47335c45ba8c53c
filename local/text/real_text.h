#pragma once

// Reals written as text the same way everywhere: in the canonical studio document and in the
// numbers handed to the core tool, so the tool reads back exactly the value the application holds.

#include <string>

namespace vantle {

// The shortest decimal text that reads back as the same real: plain notation from 10^-6 up to
// below 10^21 in magnitude, integral values with a trailing ".0" (2 as "2.0", 10^15 as
// "1000000000000000.0"), exponent notation outside that range ("1e-7", "2.5e-7", "1e+21").
// Non-finite values give "NaN", "Infinity" and "-Infinity".
std::string writeReal(double value);

}  // namespace vantle
