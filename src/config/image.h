// The configuration image as plain bytes: the 16 bytes a Read or a Write
// moves, in the order they cross the link. It sits below the transactions
// (config/image_layout.h says which byte is which) and the emulated adapter,
// which both hold one.
#pragma once

#include <array>
#include <cstdint>

namespace varnix {

inline constexpr int kImageBytes = 16;
using Image = std::array<std::uint8_t, kImageBytes>;

}  // namespace varnix
