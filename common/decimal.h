// The written form of a decimal number, as the readers of both programs
// accept it: an optional sign, digits with an optional point (at least one
// digit), and an exponent only when digits follow its letter and sign.
// Hexadecimal numbers, infinities and NaNs are not numbers.
#pragma once

#include <cstddef>

namespace chsim {

// The length of the decimal number at the very start of `text`; 0 when
// there is none.
std::size_t decimal_number_length(const char* text);

}  // namespace chsim
