// The name a mistyped word was meant to be: for the messages that answer a
// mistyped command, setting or joystick type with "did you mean ...?".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varnix {

// The one of names nearest to word (letter case ignored), when it is near
// enough to be a slip of the keys (a letter or two wrong, missing, added or
// swapped); "" when none is.
std::string NearestName(std::string_view word, const std::vector<std::string>& names);

}  // namespace varnix
