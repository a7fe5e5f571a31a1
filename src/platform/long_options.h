// The GNU forms of long options that the option parser (CLI11) does not
// know, shared by both programs so that they read their arguments alike: a
// unique prefix of a name for the name ("--im" for "--image"), an empty
// "--name=" as an empty value, and a flag given a value refused.
#pragma once

#include <string>
#include <vector>

namespace varnix {

struct LongOption {
  std::string name;  // without the dashes: "image"
  bool takes_value;
};

// Rewrites args (without the program's name) for the parser: each long
// option given by a unique prefix gets its full name, "=value" kept; an
// empty "--name=" becomes "--name" and an empty argument. Nothing after
// "--" is touched, and a name that no option begins with is left for the
// caller to refuse. False with error set for a prefix of several names
// ("option '--s' is ambiguous (--state, --stop-after)") or a value given
// to a flag ("option '--help' takes no value").
bool ExpandLongOptions(const std::vector<std::string>& args, const std::vector<LongOption>& options,
                       std::vector<std::string>& out, std::string& error);

}  // namespace varnix
