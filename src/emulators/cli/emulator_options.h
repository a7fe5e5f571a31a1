// The emulator program's command line, the same for the X11 and the Windows
// emulator, in the usual GNU form: long options with "--name=value" or
// "--name value" (a unique prefix of a name will do), short options with
// "-x value" or "-xvalue", and "--" to end the options. Read with the same
// option parser (CLI11) and in the same words as varnixcfg's. What differs between
// the two programs is an EmulatorPlatform: whether --display exists, and the
// words of the help that speak of the platform.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/emulated_adapter.h"

namespace varnix {

// The name the emulator gives itself in its messages, on every platform.
inline constexpr const char* kEmulatorProgram = "varnix-emulator";

struct EmulatorPlatform {
  const char* usage_name;   // the program in the help's usage line
  const char* description;  // the lines under the usage line, each ending in "\n"
  bool display_option;      // --display NAME: the X display to use
  const char* epilogue;     // the lines after the options' list, each ending in "\n"
};

struct EmulatorOptions {
  std::optional<Image> image;        // --image: the image to start with
  bool demo = false;                 // --demo: start with kDemoImage
  std::string state_file;            // --state: loaded at start, rewritten after each write
  std::uint32_t answer_delay_ms = 0; // --delay
  int stop_after_pairs = -1;         // --stop-after (-1: never)
  // How this adapter differs from the plain one (AdapterConfig has each).
  std::optional<std::uint32_t> end_ack_ms{};  // --end-ack
  bool end_ack_blind = false;               // --end-ack-blind
  std::uint32_t jitter_ms = 0;              // --jitter
  std::uint32_t seed = 1;                   // --seed
  bool caps_first = false;                  // --caps-first
  std::uint32_t press_gap_ms = 0;           // --press-gap
  int late_pair = -1;                       // --late-pair N:MS
  std::uint32_t late_ms = 0;
  std::string log_file;              // --log ("-" for standard output)
  std::string display;               // --display (empty: $DISPLAY); only with display_option
  bool help = false;                 // --help
  bool version = false;              // --version
};

// Parses argv[1..]. On a mistake returns nothing and sets error to a one-line
// message naming the offending argument.
std::optional<EmulatorOptions> ParseEmulatorOptions(const std::vector<std::string>& args,
                                                    const EmulatorPlatform& platform,
                                                    std::string& error);

// The image of --demo: port 1 "MSX / Sharp MZ800" with pin 5 on power, the
// arrow keys, Space and Return; port 2 "Atari / Commodore C64" with a to e.
// A Read of it changes every list of a window that starts as the window does.
inline constexpr const char* kDemoImageHex = "835251504f2c2801020405060708090a";

// Reads exactly 32 hexadecimal digits (either case) into an image.
std::optional<Image> ParseImageHex(const std::string& text);
// The image as 32 lower-case hexadecimal digits.
std::string ImageToHex(const Image& image);

// The --help text.
std::string EmulatorUsage(const EmulatorPlatform& platform);

}  // namespace varnix
