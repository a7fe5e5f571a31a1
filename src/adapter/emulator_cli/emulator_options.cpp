#include "adapter/emulator_cli/emulator_options.h"

#include <array>
#include <charconv>
#include <climits>

namespace varnix {
namespace {

enum class Opt { Image, State, Delay, StopAfter, Log, Display, Help, Version };

// One row of kOptions. A row's position there is also its index in the arrays that receive the
// parsed values.
struct OptionInfo {
  const char* name;
  char short_name;  // 0: long form only
  bool takes_value;
  Opt id;
};

constexpr std::array<OptionInfo, 8> kOptions{{
    {"image", 'i', true, Opt::Image},
    {"state", 's', true, Opt::State},
    {"delay", 'd', true, Opt::Delay},
    {"stop-after", 'n', true, Opt::StopAfter},
    {"log", 'l', true, Opt::Log},
    {"display", 0, true, Opt::Display},
    {"help", 'h', false, Opt::Help},
    {"version", 'V', false, Opt::Version},
}};

// The longest answer delay accepted: the host gives up on a pair after about
// a second, so anything longer only means "never answers in time".
constexpr std::uint32_t kMaxDelayMs = 60000;

// The whole text must be a number: "12x" fails because parsing stops before the x, and "-1" is
// read but refused as negative. Signs such as "+5" and leading spaces are refused too. The
// 12-character limit keeps the value well within a long long.
std::optional<long long> ParseCount(const std::string& text, long long max) {
  if (text.empty() || text.size() > 12) return std::nullopt;
  long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value > max)
    return std::nullopt;
  return value;
}

// A file name, which must not be empty; what names the file in the message.
bool TakeFileName(const std::string& shown, const std::string& value, const char* what,
                  std::string& name, std::string& error) {
  if (value.empty()) {
    error = shown + ": the " + what + " file name is empty";
    return false;
  }
  name = value;
  return true;
}

bool Apply(const OptionInfo& option, const std::string& shown, const std::string& value,
           EmulatorOptions& out, std::string& error) {
  switch (option.id) {
    case Opt::Image:
      out.image = ParseImageHex(value);
      if (!out.image) {
        error = shown + ": the image must be exactly 32 hexadecimal digits, not '" + value + "'";
        return false;
      }
      return true;
    case Opt::State:
      return TakeFileName(shown, value, "state", out.state_file, error);
    case Opt::Delay: {
      auto ms = ParseCount(value, kMaxDelayMs);
      if (!ms) {
        error = shown + ": the delay must be a whole number of milliseconds from 0 to " +
                std::to_string(kMaxDelayMs) + ", not '" + value + "'";
        return false;
      }
      out.answer_delay_ms = static_cast<std::uint32_t>(*ms);
      return true;
    }
    case Opt::StopAfter: {
      auto n = ParseCount(value, INT_MAX);
      if (!n) {
        error = shown + ": the number of pairs must be a whole number from 0 to " + std::to_string(INT_MAX) +
                ", not '" + value + "'";
        return false;
      }
      out.stop_after_pairs = static_cast<int>(*n);
      return true;
    }
    case Opt::Log:
      return TakeFileName(shown, value, "log", out.log_file, error);
    case Opt::Display:
      out.display = value;
      return true;
    case Opt::Help:
      out.help = true;
      return true;
    case Opt::Version:
      out.version = true;
      return true;
  }
  return false;
}

}  // namespace

// The length check comes first, so the index 2 * i + k, at most 31, stays within the text.
std::optional<Image> ParseImageHex(const std::string& text) {
  if (text.size() != 32) return std::nullopt;
  Image image{};
  for (std::size_t i = 0; i < 16; ++i) {
    int value = 0;
    for (std::size_t k = 0; k < 2; ++k) {
      char c = text[2 * i + k];
      int digit;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else return std::nullopt;
      // The first digit of a pair is the high one: "a5" gives 10, then 10 * 16 + 5 = 165.
      value = value * 16 + digit;
    }
    image[i] = static_cast<std::uint8_t>(value);
  }
  return image;
}

// Each byte gives two digits, high one first, with leading zeros kept: 15 becomes "0f".
// ParseImageHex therefore reads the text back to the same image.
std::string ImageToHex(const Image& image) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(32);
  for (std::uint8_t b : image) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

std::optional<EmulatorOptions> ParseEmulatorOptions(const std::vector<std::string>& args,
                                                    const EmulatorPlatform& platform,
                                                    std::string& error) {
  // The options this platform has; a name it lacks is as unknown as any.
  std::vector<const OptionInfo*> options;
  for (const OptionInfo& option : kOptions)
    if (option.id != Opt::Display || platform.display_option) options.push_back(&option);
  EmulatorOptions out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      if (i + 1 < args.size()) {
        error = "unexpected argument '" + args[i + 1] + "'";
        return std::nullopt;
      }
      break;
    }
    if (arg.rfind("--", 0) == 0) {
      std::string body = arg.substr(2);
      std::optional<std::string> inline_value;
      if (auto eq = body.find('='); eq != std::string::npos) {
        inline_value = body.substr(eq + 1);
        body.resize(eq);
      }
      // An exact name wins; otherwise a prefix must name exactly one option.
      const OptionInfo* found = nullptr;
      int matches = 0;
      for (const OptionInfo* option : options) {
        if (body == option->name) {
          found = option;
          matches = 1;
          break;
        }
        if (!body.empty() && std::string(option->name).rfind(body, 0) == 0) {
          found = option;
          ++matches;
        }
      }
      if (matches == 0) {
        error = "unknown option '--" + body + "'";
        return std::nullopt;
      }
      if (matches > 1) {
        error = "option '--" + body + "' is ambiguous";
        return std::nullopt;
      }
      std::string shown = std::string("--") + found->name;
      std::string value;
      if (found->takes_value) {
        if (inline_value) {
          value = *inline_value;
        } else if (i + 1 < args.size()) {
          value = args[++i];
        } else {
          error = shown + " needs a value";
          return std::nullopt;
        }
      } else if (inline_value) {
        error = shown + " takes no value";
        return std::nullopt;
      }
      if (!Apply(*found, shown, value, out, error)) return std::nullopt;
      continue;
    }
    if (arg.size() >= 2 && arg[0] == '-') {
      // One or more short options; one that takes a value takes the rest of
      // the word, or else the next argument.
      for (std::size_t k = 1; k < arg.size(); ++k) {
        const OptionInfo* found = nullptr;
        for (const OptionInfo* option : options)
          if (option->short_name != 0 && option->short_name == arg[k]) found = option;
        if (!found) {
          error = std::string("unknown option '-") + arg[k] + "'";
          return std::nullopt;
        }
        std::string shown = std::string("-") + arg[k];
        std::string value;
        if (found->takes_value) {
          if (k + 1 < arg.size()) {
            value = arg.substr(k + 1);
          } else if (i + 1 < args.size()) {
            value = args[++i];
          } else {
            error = shown + " needs a value";
            return std::nullopt;
          }
          if (!Apply(*found, shown, value, out, error)) return std::nullopt;
          break;
        }
        if (!Apply(*found, shown, value, out, error)) return std::nullopt;
      }
      continue;
    }
    error = "unexpected argument '" + arg + "'";
    return std::nullopt;
  }
  return out;
}

// The --display line depends on the same flag that ParseEmulatorOptions checks, so the help lists
// the option just where it is accepted. The platform's description and epilogue must bring their
// own line ends.
std::string EmulatorUsage(const EmulatorPlatform& platform) {
  return std::string("Usage: ") + platform.usage_name + " [OPTION]...\n" + platform.description +
         "\n"
         "  -i, --image=HEX        the configuration image to start with: 32 hexadecimal\n"
         "                         digits, 16 bytes (default: the state file's image, or\n"
         "                         all zeros)\n"
         "  -s, --state=FILE       keep the image in FILE, as the adapter keeps it in its\n"
         "                         memory: loaded at start (unless --image is given),\n"
         "                         rewritten at start and after each completed write; a\n"
         "                         FILE that exists must be one this program wrote\n"
         "  -d, --delay=MS         wait MS milliseconds before answering each pair\n"
         "                         (default 0)\n"
         "  -n, --stop-after=N     stop after N pairs of an image (a transfer has 64),\n"
         "                         as an adapter unplugged in the middle of a transfer,\n"
         "                         and exit\n"
         "  -l, --log=FILE         log every lock state seen and every key pressed, with\n"
         "                         the time in milliseconds since start (FILE '-' is\n"
         "                         standard output)\n" +
         (platform.display_option
              ? "      --display=NAME     the X display to use (default: $DISPLAY)\n"
              : "") +
         "  -h, --help             show this help and exit\n"
         "  -V, --version          show the version and exit\n"
         "\n" +
         platform.epilogue;
}

}  // namespace varnix
