// A part of the screen as a screenshot tool took it (grim, KWin's own
// service), and the colours of the window's gauges on it: what the groups
// that check the window on a compositor share.
#pragma once

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "form/gauge_progress.h"
#include "form/form_layout.h"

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

// Where the layout's client area begins on a screen that shows the window
// at its top left corner without a frame: below the window's menu bar,
// whose height the window's font sets. The window ends where its right
// margin (the window's own background, no control reaches it) meets what
// lies beside the window; the status line lies under the client area.
inline std::optional<int> ClientTop(const Shot& screen, const FormLayout& layout) {
  const int inside = layout.client_width - 3, outside = layout.client_width + 20;
  if (outside >= screen.width) return std::nullopt;
  for (int y = 0; y < screen.height; ++y) {
    if (!Near(screen.At(inside, y), screen.At(outside, y))) continue;
    const int top = y - layout.client_height - layout.status_height;
    if (top < 0) return std::nullopt;
    return top;
  }
  return std::nullopt;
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

// A gauge's bar, as bar() takes it from the screen each time (nothing when
// it cannot): its ending once it has been reset to navy or white and then
// turns green or red at its start, within three minutes.
inline GaugeEnding AwaitGaugeEnding(const std::function<std::optional<Shot>()>& bar) {
  GaugeEnding ending;
  bool reset = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (std::chrono::steady_clock::now() < end && !ending.ended) {
    const auto shot = bar();
    if (!shot) continue;
    const Rgb c = shot->At(3, 4);
    if (Near(c, kNavy) || Near(c, kWhite)) reset = true;
    if (reset && (Near(c, kGreen) || Near(c, kRed))) {
      ending.ended = true;
      ending.start = c;
      ending.end = shot->At(shot->width - 4, 4);
    }
  }
  return ending;
}

// The part of a picture at left, top of this size; nothing when it does
// not lie within.
inline std::optional<Shot> Cropped(const Shot& shot, int left, int top, int width, int height) {
  if (left < 0 || top < 0 || width <= 0 || height <= 0 || left + width > shot.width || top + height > shot.height)
    return std::nullopt;
  Shot part;
  part.width = width;
  part.height = height;
  for (int y = top; y < top + height; ++y) {
    const auto row = shot.rgb.begin() + (static_cast<std::ptrdiff_t>(y) * shot.width + left) * 3;
    part.rgb.insert(part.rgb.end(), row, row + static_cast<std::ptrdiff_t>(width) * 3);
  }
  return part;
}

}  // namespace varnix::vm
