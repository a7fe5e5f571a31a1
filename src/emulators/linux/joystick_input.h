// varnix-emulator --joystick: the joystick, played from the standard input,
// so that the joystick tester can be tried, and tested, with no hardware.
// Each line names a pin of a port and what the joystick does there:
//   press 2 6      closes Joy2 pin 6: the adapter presses that pin's key
//   release 2 6    opens it again: the key is let go
//   tap 1 1        both, at once
// The key is the one that the pin gives in the adapter's stored image.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/port_and_pin.h"
#include "config/image_layout.h"

namespace varnix {

struct JoystickCommand {
  enum class Kind { Press, Release, Tap };
  Kind kind;
  Port port;
  Pin pin;
  friend bool operator==(const JoystickCommand&, const JoystickCommand&) = default;
};

// One line; nothing, with error set, for a line that is none of the above
// (an empty line is no command and no error either).
std::optional<JoystickCommand> ParseJoystickLine(std::string_view line, std::string& error);

// The lines that have come on a descriptor, taken without waiting.
class JoystickInput {
 public:
  explicit JoystickInput(int fd);
  int fd() const { return fd_; }
  // The input has ended (end of file): nothing more will come.
  bool ended() const { return ended_; }
  // Every whole line that has come since the last call, each parsed; what
  // is not a command goes to errors, one line each.
  std::vector<JoystickCommand> Take(std::vector<std::string>& errors);

 private:
  int fd_;
  bool ended_ = false;
  std::string partial_;
};

class LoopLog;

// Plays what has come on input: each line's pin pressed or let go as the key
// that image gives it, through key (the usage, and whether it is a press);
// a line that is no command, or a pin that gives no key, is said on the
// standard error. Each key goes to log.
void PlayJoystick(JoystickInput& input, const Image& image, LoopLog& log,
                  const std::function<void(std::uint8_t usage, bool press)>& key);

}  // namespace varnix
