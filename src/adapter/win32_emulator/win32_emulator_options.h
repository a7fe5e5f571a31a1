// The command line of the Windows emulator: the Linux emulator's options
// where they make sense on Windows (no --display), each as "--name value",
// "--name=value" or "-x value".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "adapter/emulated_adapter.h"

namespace varnix {

struct Win32EmulatorOptions {
  std::optional<Image> image;        // -i, --image: 32 hexadecimal digits
  std::string state_file;            // -s, --state
  std::uint32_t answer_delay_ms = 0; // -d, --delay
  int stop_after_pairs = -1;         // -n, --stop-after (-1: never)
  std::string log_file;              // -l, --log ("-" for standard output)
  bool help = false;                 // -h, --help
  bool version = false;              // -V, --version
};

// Parses the arguments after the program name. On a mistake returns nothing
// and sets error to a one-line message naming the offending argument.
std::optional<Win32EmulatorOptions> ParseWin32EmulatorOptions(const std::vector<std::string>& args,
                                                              std::string& error);

// Exactly 32 hexadecimal digits (either case) as an image, and back (lower case).
std::optional<Image> ImageFromHex(const std::string& text);
std::string HexFromImage(const Image& image);

std::string Win32EmulatorUsage();

}  // namespace varnix
