/*
 * Normalises arguments in one pass, copying or rewriting each into out; the first error stops it,
 * leaving out partly filled.
 */
#include "platform/long_options.h"

#include "platform/printable.h"

namespace varnix {

bool ExpandLongOptions(const std::vector<std::string>& args, const std::vector<LongOption>& options,
                       std::vector<std::string>& out, std::string& error) {
  out.clear();
  bool ended = false;
  for (const std::string& arg : args) {
    // A bare "--" fails the size test, so it lands here and switches off rewriting for the rest.
    if (ended || arg.size() < 3 || arg.rfind("--", 0) != 0) {
      ended = ended || arg == "--";
      out.push_back(arg);
      continue;
    }
    const std::size_t eq = arg.find('=');
    // In "--image=a" eq is 7, so the body is 5 characters.
    const std::string body = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    const LongOption* found = nullptr;
    std::string candidates;
    int matches = 0;
    for (const LongOption& option : options) {
      // An exact name wins over longer names it begins, whatever prefixes matched before.
      if (body == option.name) {
        found = &option;
        matches = 1;
        break;
      }
      // An empty body, as in "--=x", would otherwise be a prefix of every name.
      if (!body.empty() && option.name.rfind(body, 0) == 0) {
        found = &option;
        candidates += (matches++ == 0 ? "--" : ", --") + option.name;
      }
    }
    if (matches == 0) {
      out.push_back(arg);
      continue;
    }
    if (matches > 1) {
      error = "option '--" + Printable(body) + "' is ambiguous (" + candidates + ")";
      return false;
    }
    const std::string name = "--" + found->name;
    if (eq == std::string::npos) {
      out.push_back(name);
    } else if (!found->takes_value) {
      error = "option '" + name + "' takes no value";
      return false;
    } else if (eq + 1 == arg.size()) {
      out.push_back(name);
      out.emplace_back();
    } else {
      out.push_back(name + arg.substr(eq));
    }
  }
  return true;
}

}  // namespace varnix
