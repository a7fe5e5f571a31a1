// Numbers in the upper-case hexadecimal that the log lines and messages show.
#pragma once

#include <cstdint>
#include <string>

namespace varnix {

// Upper-case hexadecimal of value taken as unsigned 32-bit, at least two digits.
std::string HexForm(std::int32_t value);

}  // namespace varnix
