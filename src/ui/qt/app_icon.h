// The program's icon: a joystick on a blue tile, drawn at each of its image
// sizes (16, 24, 32 and 48 pixels square, 32-bit colour with alpha).
#pragma once

#include <QIcon>
#include <QImage>
#include <array>

namespace varnix::qt {

inline constexpr std::array<int, 4> kAppIconSizes = {16, 24, 32, 48};

// One image of the icon, size pixels square.
QImage DrawAppIcon(int size);

// The icon with all its images.
QIcon AppIcon();

}  // namespace varnix::qt
