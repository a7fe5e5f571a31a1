#include "emulators/linux/joystick_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <sstream>

#include "emulators/linux/loop_log.h"
#include "platform/printable.h"
#include "sim/pin_keys.h"

namespace varnix {

std::optional<JoystickCommand> ParseJoystickLine(std::string_view line, std::string& error) {
  std::istringstream words{std::string(line)};
  std::string verb, port_text, pin_text, extra;
  words >> verb >> port_text >> pin_text >> extra;
  error.clear();
  if (verb.empty()) return std::nullopt;
  auto number = [](const std::string& s) {
    int n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    return ec == std::errc() && end == s.data() + s.size() ? n : -1;
  };
  const std::optional<Port> port = Port::Of(number(port_text));
  const std::optional<Pin> pin = Pin::Of(number(pin_text));
  JoystickCommand::Kind kind = JoystickCommand::Kind::Tap;
  if (verb == "press") kind = JoystickCommand::Kind::Press;
  else if (verb == "release") kind = JoystickCommand::Kind::Release;
  else if (verb != "tap") verb.clear();
  if (verb.empty() || !port || !pin || !extra.empty()) {
    error = "not a joystick line: '" + Printable(std::string(line)) +
            "' (it is press, release or tap, a port 1 or 2 and a pin 1 to 7 or 9: press 2 6)";
    return std::nullopt;
  }
  return JoystickCommand{kind, *port, *pin};
}

JoystickInput::JoystickInput(int fd) : fd_(fd) {
  const int flags = fcntl(fd_, F_GETFL);
  if (flags >= 0) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

std::vector<JoystickCommand> JoystickInput::Take(std::vector<std::string>& errors) {
  char buffer[512];
  for (;;) {
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      partial_.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) ended_ = true;
    if (n == 0 || errno != EINTR) break;
  }
  std::vector<JoystickCommand> commands;
  for (std::size_t end; (end = partial_.find('\n')) != std::string::npos;) {
    std::string line = partial_.substr(0, end);
    partial_.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string error;
    if (const std::optional<JoystickCommand> c = ParseJoystickLine(line, error)) commands.push_back(*c);
    else if (!error.empty()) errors.push_back(error);
  }
  return commands;
}

void PlayJoystick(JoystickInput& input, const Image& image, LoopLog& log,
                  const std::function<void(std::uint8_t usage, bool press)>& key) {
  if (input.ended()) return;
  std::vector<std::string> errors;
  for (const JoystickCommand& c : input.Take(errors)) {
    const std::string where = "Joy" + std::to_string(c.port) + " pin " + std::to_string(c.pin);
    const std::optional<std::uint8_t> usage = UsageOfPin(image, c.port, c.pin);
    if (!usage) {
      errors.push_back(where + " gives no key in the stored image");
      continue;
    }
    const bool press = c.kind != JoystickCommand::Kind::Release, release = c.kind != JoystickCommand::Kind::Press;
    log.Line("pin    %s %s, key 0x%02X", where.c_str(), press && release ? "tapped" : press ? "pressed" : "released",
             static_cast<unsigned>(*usage));
    if (press) key(*usage, true);
    if (release) key(*usage, false);
  }
  for (const std::string& e : errors) std::fprintf(stderr, "varnix-emulator: %s\n", e.c_str());
}

}  // namespace varnix
