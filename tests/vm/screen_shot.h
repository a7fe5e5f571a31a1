// A part of the screen as a screenshot tool took it (grim, KWin's own
// service), and the colours of the window's gauges on it: what the groups
// that check the window on a compositor share.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "config/form_view.h"

namespace varnix::vm {

// Rows of RGB pixels.
struct Shot {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  Rgb At(int x, int y) const {
    const std::size_t i =
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

// A binary PPM (P6, 8 bits per channel), as `grim -t ppm` writes it.
inline std::optional<Shot> ParsePpm(const std::string& data) {
  std::size_t at = 0;
  auto field = [&]() -> std::string {
    while (at < data.size() && std::isspace(static_cast<unsigned char>(data[at]))) ++at;
    const std::size_t from = at;
    while (at < data.size() && !std::isspace(static_cast<unsigned char>(data[at]))) ++at;
    return data.substr(from, at - from);
  };
  if (field() != "P6") return std::nullopt;
  Shot shot;
  shot.width = std::atoi(field().c_str());
  shot.height = std::atoi(field().c_str());
  if (field() != "255" || shot.width <= 0 || shot.height <= 0) return std::nullopt;
  ++at;  // the one white space before the pixels
  const std::size_t size = static_cast<std::size_t>(shot.width) * static_cast<std::size_t>(shot.height) * 3;
  if (data.size() < at + size) return std::nullopt;
  shot.rgb.assign(data.begin() + static_cast<std::ptrdiff_t>(at),
                  data.begin() + static_cast<std::ptrdiff_t>(at + size));
  return shot;
}

inline bool Near(Rgb a, Rgb b) {
  return std::abs(a.r - b.r) <= 24 && std::abs(a.g - b.g) <= 24 && std::abs(a.b - b.b) <= 24;
}

inline std::string ColourText(Rgb c) {
  if (Near(c, kGreen)) return "green";
  if (Near(c, kRed)) return "red";
  if (Near(c, kNavy)) return "navy";
  if (Near(c, kWhite)) return "white";
  return "rgb(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

// A gauge's ending as the screen shows it: the colour at the start of its
// bar and at its end (filled at 100 only).
struct GaugeEnding {
  bool ended = false;
  Rgb start{}, end{};
};

}  // namespace varnix::vm
