/*
 * Turns the emulator's argument list into an options struct, and converts images to and from
 * hexadecimal text. Each argument is looked up in one table, its value is taken from after '=' or
 * from the next argument, and a switch on the option's letter checks and stores it. The first
 * mistake ends the parse with a message in error and no options at all. The state file code uses
 * the same two hex conversions and depends on HexFromImage writing lower case.
 */
#include "adapter/win32_emulator/win32_emulator_options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace varnix {
namespace {

struct OptionName {
  const char* name;
  char letter;
  bool takes_value;
};

// Long and short spellings both lead to a row here, and the row's letter then picks the case in
// the parser's switch. A new option that takes a value needs a row and a case: the switch's
// default accepts the value and drops it.
constexpr OptionName kOptions[] = {
    {"image", 'i', true}, {"state", 's', true}, {"delay", 'd', true},  {"stop-after", 'n', true},
    {"log", 'l', true},   {"help", 'h', false}, {"version", 'V', false},
};

// Gives -1 for anything that is not a digit, so the result must be tested before it is used in
// arithmetic. 'b' gives 1 + 10 = 11.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A whole decimal number from 0 to max, nothing else around it.
std::optional<long> Number(const std::string& text, long max) {
  // strtol would skip leading blanks and take a sign, so " 5" and "+5" have to be turned away
  // before it runs.
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  // strtol sets errno on overflow but does not clear it on success; a value left by an earlier
  // call would look like a failure.
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // end points at the first character not consumed, so "12x" is refused at the 'x'. On Windows
  // long has 32 bits: for a max of INT_MAX, "2147483648" comes back clamped to INT_MAX and only
  // errno shows the overflow.
  if (errno != 0 || *end != '\0' || value < 0 || value > max) return std::nullopt;
  return value;
}

}  // namespace

std::optional<Image> ImageFromHex(const std::string& text) {
  // The length check keeps the indexing below in bounds: the last of the 16 bytes reads characters
  // 30 and 31.
  if (text.size() != 32) return std::nullopt;
  Image image{};
  for (std::size_t i = 0; i < image.size(); ++i) {
    const int high = HexDigit(text[2 * i]), low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    image[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return image;
}

std::string HexFromImage(const Image& image) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : image) {
    // High half first, the order in which ImageFromHex reads: 0xA7 becomes "a7" and parses back to
    // 10 * 16 + 7 = 167.
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

// Arguments are handled from left to right, so a repeated option overrides its earlier value. Help
// and version only set a flag and the parse goes on, so a bad argument after --help is still an
// error.
std::optional<Win32EmulatorOptions> ParseWin32EmulatorOptions(const std::vector<std::string>& args,
                                                              std::string& error) {
  Win32EmulatorOptions out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const OptionName* option = nullptr;
    std::optional<std::string> value;
    // A bare "--" is too short for this branch; it falls to the next one, matches no letter there
    // and is reported as unknown.
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      const std::size_t eq = arg.find('=');
      // In "--delay=50" the '=' is at 7, so the name is the 5 characters from 2 on. Only the first
      // '=' splits, so a value may contain others.
      const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      for (const OptionName& o : kOptions)
        if (name == o.name) option = &o;
      if (eq != std::string::npos) value = arg.substr(eq + 1);
    } else if (arg.size() == 2 && arg[0] == '-') {
      for (const OptionName& o : kOptions)
        if (arg[1] == o.letter) option = &o;
    }
    if (!option) {
      error = "unknown argument '" + arg + "'";
      return std::nullopt;
    }
    if (!option->takes_value) {
      if (value) {
        error = arg + ": takes no value";
        return std::nullopt;
      }
      (option->letter == 'h' ? out.help : out.version) = true;
      continue;
    }
    // An empty value after '=' still counts as given, so "--log=" does not swallow the next
    // argument.
    if (!value) {
      if (i + 1 >= args.size()) {
        error = arg + ": needs a value";
        return std::nullopt;
      }
      // The next argument is taken whatever it looks like: "-s -n" names a state file "-n". The
      // increment keeps the loop from reading it again as an option, while arg still refers to the
      // option for the messages.
      value = args[++i];
    }
    switch (option->letter) {
      case 'i':
        out.image = ImageFromHex(*value);
        if (!out.image) {
          error = arg + ": the image must be exactly 32 hexadecimal digits, not '" + *value + "'";
          return std::nullopt;
        }
        break;
      case 's':
        // An empty state_file is also what the struct holds when the option is absent, so the two
        // could not be told apart later.
        if (value->empty()) {
          error = arg + ": the state file needs a name";
          return std::nullopt;
        }
        out.state_file = *value;
        break;
      case 'd': {
        auto ms = Number(*value, 60000);
        if (!ms) {
          error = arg + ": the delay must be a number of milliseconds from 0 to 60000, not '" + *value + "'";
          return std::nullopt;
        }
        out.answer_delay_ms = static_cast<std::uint32_t>(*ms);
        break;
      }
      case 'n': {
        // The INT_MAX limit makes the cast to int below exact. 0 is accepted and differs from the
        // default of -1, which means never.
        auto pairs = Number(*value, INT_MAX);
        if (!pairs) {
          error = arg + ": the number of pairs must be a whole number from 0 up, not '" + *value + "'";
          return std::nullopt;
        }
        out.stop_after_pairs = static_cast<int>(*pairs);
        break;
      }
      case 'l':
        out.log_file = *value;
        break;
      default:
        break;
    }
  }
  return out;
}

std::string Win32EmulatorUsage() {
  return "Usage: varnix-emulator.exe [OPTION]...\n"
         "Plays the VARNIX adapter in this Windows session, as a second keyboard would: it\n"
         "follows Num Lock, Caps Lock and Scroll Lock and answers with lock-key presses,\n"
         "so that varnixcfg.exe can read, write and verify it with no hardware.\n"
         "\n"
         "  -i, --image HEX        the configuration image to start with: 32 hexadecimal\n"
         "                         digits, 16 bytes (default: the state file's image, or\n"
         "                         all zeros)\n"
         "  -s, --state FILE       keep the image in FILE, as the adapter keeps it in its\n"
         "                         memory: loaded at start (unless --image is given),\n"
         "                         rewritten at start and after each completed write; a\n"
         "                         FILE that exists must be one this program wrote\n"
         "  -d, --delay MS         wait MS milliseconds before answering each pair\n"
         "  -n, --stop-after N     stop after N pairs, as an adapter that is unplugged\n"
         "                         in the middle of a transfer\n"
         "  -l, --log FILE         log every lock state seen and every key pressed, with\n"
         "                         the time in milliseconds since start ('-': the console)\n"
         "  -h, --help             show this help and exit\n"
         "  -V, --version          show the version and exit\n"
         "\n"
         "It runs until it is interrupted (Ctrl+C) or has handled N pairs.\n";
}

}  // namespace varnix
