#include "emulators/cli/emulator_options.h"

#include <CLI/CLI.hpp>
#include <array>
#include <charconv>
#include <climits>
#include <cstdint>

#include "platform/long_options.h"
#include "platform/printable.h"

namespace varnix {
namespace {

enum class Opt {
  Image, Demo, State, Delay, StopAfter, EndAck, EndAckBlind, Jitter, Seed, CapsFirst, PressGap, LatePair,
  Log, Display, Help, Version
};

struct OptionInfo {
  const char* name;
  char short_name;  // 0: long form only
  bool takes_value;
  Opt id;
};

constexpr std::array<OptionInfo, 16> kOptions{{
    {"image", 'i', true, Opt::Image},
    {"demo", 0, false, Opt::Demo},
    {"state", 's', true, Opt::State},
    {"delay", 'd', true, Opt::Delay},
    {"stop-after", 'n', true, Opt::StopAfter},
    {"end-ack", 0, true, Opt::EndAck},
    {"end-ack-blind", 0, false, Opt::EndAckBlind},
    {"jitter", 0, true, Opt::Jitter},
    {"seed", 0, true, Opt::Seed},
    {"caps-first", 0, false, Opt::CapsFirst},
    {"press-gap", 0, true, Opt::PressGap},
    {"late-pair", 0, true, Opt::LatePair},
    {"log", 'l', true, Opt::Log},
    {"display", 0, true, Opt::Display},
    {"help", 'h', false, Opt::Help},
    {"version", 'V', false, Opt::Version},
}};

// The longest answer delay accepted: the host gives up on a pair after about
// a second, so anything longer only means "never answers in time".
constexpr std::uint32_t kMaxDelayMs = 60000;
// The end's acknowledgement and the press gap stay well inside the 500 ms
// that the host's ending waits before it lets go of the locks: a press after
// that would reach a desktop that no conversation holds.
constexpr std::uint32_t kMaxEndAckMs = 300;
constexpr std::uint32_t kMaxPressGapMs = 100;
// A jitter or a late answer beyond the host's strobe time limit would only
// mean "does not answer in time".
constexpr std::uint32_t kMaxJitterMs = 900;
constexpr std::uint32_t kMaxLateMs = 900;
constexpr int kImagePairs = 64;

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

// A whole number of milliseconds from 0 to max into ms; else the message.
bool TakeMs(const std::string& shown, const std::string& value, const char* what, std::uint32_t max,
            std::uint32_t& ms, std::string& error) {
  auto n = ParseCount(value, max);
  if (!n) {
    error = shown + ": " + what + " must be a whole number of milliseconds from 0 to " + std::to_string(max) +
            ", not '" + Printable(value) + "'";
    return false;
  }
  ms = static_cast<std::uint32_t>(*n);
  return true;
}

// "N:MS": the image pair N (0 to 63) and how much later it is answered.
bool TakeLatePair(const std::string& shown, const std::string& value, EmulatorOptions& out, std::string& error) {
  const std::size_t colon = value.find(':');
  auto pair = colon == std::string::npos ? std::nullopt : ParseCount(value.substr(0, colon), kImagePairs - 1);
  auto ms = colon == std::string::npos ? std::nullopt : ParseCount(value.substr(colon + 1), kMaxLateMs);
  if (!pair || !ms) {
    error = shown + ": give the pair (0 to " + std::to_string(kImagePairs - 1) +
            ") and how many milliseconds later (0 to " + std::to_string(kMaxLateMs) + ") as N:MS, not '" +
            Printable(value) + "'";
    return false;
  }
  out.late_pair = static_cast<int>(*pair);
  out.late_ms = static_cast<std::uint32_t>(*ms);
  return true;
}

bool Apply(const OptionInfo& option, const std::string& shown, const std::string& value,
           EmulatorOptions& out, std::string& error) {
  switch (option.id) {
    case Opt::Image:
      out.image = ParseImageHex(value);
      if (!out.image) {
        error = shown + ": the image must be exactly 32 hexadecimal digits, not '" + Printable(value) + "'";
        return false;
      }
      return true;
    case Opt::Demo:
      out.demo = true;
      return true;
    case Opt::State:
      return TakeFileName(shown, value, "state", out.state_file, error);
    case Opt::Delay: {
      auto ms = ParseCount(value, kMaxDelayMs);
      if (!ms) {
        error = shown + ": the delay must be a whole number of milliseconds from 0 to " +
                std::to_string(kMaxDelayMs) + ", not '" + Printable(value) + "'";
        return false;
      }
      out.answer_delay_ms = static_cast<std::uint32_t>(*ms);
      return true;
    }
    case Opt::StopAfter: {
      auto n = ParseCount(value, INT_MAX);
      if (!n) {
        error = shown + ": the number of pairs must be a whole number from 0 to " + std::to_string(INT_MAX) +
                ", not '" + Printable(value) + "'";
        return false;
      }
      out.stop_after_pairs = static_cast<int>(*n);
      return true;
    }
    case Opt::EndAck: {
      std::uint32_t ms = 0;
      if (!TakeMs(shown, value, "the acknowledgement's delay", kMaxEndAckMs, ms, error)) return false;
      out.end_ack_ms = ms;
      return true;
    }
    case Opt::EndAckBlind:
      out.end_ack_blind = true;
      return true;
    case Opt::Jitter:
      return TakeMs(shown, value, "the jitter", kMaxJitterMs, out.jitter_ms, error);
    case Opt::Seed: {
      auto n = ParseCount(value, UINT32_MAX);
      if (!n) {
        error = shown + ": the seed must be a whole number from 0 to " + std::to_string(UINT32_MAX) + ", not '" +
                Printable(value) + "'";
        return false;
      }
      out.seed = static_cast<std::uint32_t>(*n);
      return true;
    }
    case Opt::CapsFirst:
      out.caps_first = true;
      return true;
    case Opt::PressGap:
      return TakeMs(shown, value, "the gap", kMaxPressGapMs, out.press_gap_ms, error);
    case Opt::LatePair:
      return TakeLatePair(shown, value, out, error);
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
      value = value * 16 + digit;
    }
    image[i] = static_cast<std::uint8_t>(value);
  }
  return image;
}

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
  std::vector<LongOption> names;
  for (const OptionInfo& option : kOptions)
    if (option.id != Opt::Display || platform.display_option) {
      options.push_back(&option);
      names.push_back({option.name, option.takes_value});
    }
  std::vector<std::string> expanded;
  if (!ExpandLongOptions(args, names, expanded, error)) return std::nullopt;

  // CLI11 reads the forms; what each value means, and every message, is ours.
  CLI::App app("", kEmulatorProgram);
  app.set_help_flag();
  app.allow_extras();
  app.allow_windows_style_options(false);
  std::array<std::string, kOptions.size()> values;
  std::array<bool, kOptions.size()> flags{};
  std::vector<std::pair<const OptionInfo*, CLI::Option*>> given;
  for (const OptionInfo* option : options) {
    const auto at = static_cast<std::size_t>(option - kOptions.data());
    std::string names = option->short_name != 0 ? std::string("-") + option->short_name + ",--" : "--";
    names += option->name;
    given.emplace_back(option, option->takes_value ? app.add_option(names, values[at])
                                                   : app.add_flag(names, flags[at]));
  }
  std::vector<std::string> reversed(expanded.rbegin(), expanded.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ArgumentMismatch& e) {
    // "--state: 1 required TEXT missing": the option is what precedes the colon.
    const std::string what = e.what();
    error = Printable(what.substr(0, what.find(':'))) + " needs a value";
    return std::nullopt;
  } catch (const CLI::ParseError&) {
    error = "the arguments cannot be read";
    return std::nullopt;
  }
  for (const std::string& arg : app.remaining()) {
    if (arg == "--") continue;  // the end of the options, kept by CLI11
    if (arg.size() > 1 && arg[0] == '-') {
      const std::string name = arg.rfind("--", 0) == 0 ? arg.substr(0, arg.find('=')) : arg.substr(0, 2);
      error = "unknown option '" + Printable(name) + "'";
    } else {
      error = "unexpected argument '" + Printable(arg) + "'";
    }
    return std::nullopt;
  }
  EmulatorOptions out;
  for (const auto& [option, parsed] : given) {
    if (parsed->count() == 0) continue;
    const auto at = static_cast<std::size_t>(option - kOptions.data());
    const std::string shown = std::string("--") + option->name;
    if (!Apply(*option, shown, values[at], out, error)) return std::nullopt;
  }
  if (out.end_ack_blind && !out.end_ack_ms) {
    error = "--end-ack-blind needs --end-ack";
    return std::nullopt;
  }
  if (out.demo && out.image) {
    error = "--demo and --image exclude each other";
    return std::nullopt;
  }
  return out;
}

std::string EmulatorUsage(const EmulatorPlatform& platform) {
  return std::string("Usage: ") + platform.usage_name + " [OPTION]...\n" + platform.description +
         "\n"
         "  -i, --image=HEX        the configuration image to start with: 32 hexadecimal\n"
         "                         digits, 16 bytes (default: the state file's image, or\n"
         "                         all zeros)\n"
         "      --demo             start with a demo image instead: Joy1 MSX / Sharp MZ800\n"
         "                         on the arrow keys, Space and Return, Joy2 Atari /\n"
         "                         Commodore C64 on a to e, so that a Read shows it\n"
         "  -s, --state=FILE       keep the image in FILE, as the adapter keeps it in its\n"
         "                         memory: loaded at start (unless --image is given),\n"
         "                         rewritten at start and after each completed write; a\n"
         "                         FILE that exists must be one this program wrote\n"
         "  -d, --delay=MS         wait MS milliseconds before answering each pair\n"
         "                         (default 0)\n"
         "  -n, --stop-after=N     stop after N pairs of an image (a transfer has 64),\n"
         "                         as an adapter unplugged in the middle of a transfer,\n"
         "                         and exit\n"
         "      --end-ack=MS       acknowledge the end of a transfer MS milliseconds\n"
         "                         after it (0 to 300): the closing pair of a write, and\n"
         "                         the strobe that takes a read's last pair, with a\n"
         "                         Scroll Lock press while Scroll Lock still shows on\n"
         "      --end-ack-blind    with --end-ack: press Scroll Lock whatever it shows\n"
         "      --jitter=MS        answer each strobe a further random 0 to MS\n"
         "                         milliseconds later (0 to 900)\n"
         "      --seed=N           start the jitter's random numbers from N (default 1)\n"
         "      --caps-first       place a pair with Caps Lock before Num Lock\n"
         "      --press-gap=MS     at least MS milliseconds between two presses (0 to\n"
         "                         100), as a keyboard that reports once a poll\n"
         "      --late-pair=N:MS   answer the image pair N (0 to 63) MS milliseconds\n"
         "                         later than the others (0 to 900)\n"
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
