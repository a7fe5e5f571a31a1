// What an emulator's --log shows of a conversation.
#pragma once

#include <optional>
#include <sstream>
#include <string>

namespace varnix::test {

// The strobes the host raised, as the emulator saw the lock states: every
// rise of Scroll Lock that no press of the emulator's own made.
inline int HostStrobes(const std::string& log) {
  std::istringstream lines(log);
  std::string line;
  int strobes = 0;
  std::optional<bool> scroll;
  bool own_press = false;
  while (std::getline(lines, line)) {
    if (line.find("press  Scroll Lock") != std::string::npos) own_press = true;
    const std::size_t at = line.find("locks  ");
    if (at == std::string::npos) continue;
    const bool on = line.find("scroll 1", at) != std::string::npos;
    if (scroll && !*scroll && on && !own_press) ++strobes;
    scroll = on;
    own_press = false;
  }
  return strobes;
}

// The host's strobes of whole transfers: the wake's, the command's, one per
// image pair, and a write's closing pair.
inline constexpr int kReadStrobes = 66;
inline constexpr int kWriteStrobes = 67;

}  // namespace varnix::test
