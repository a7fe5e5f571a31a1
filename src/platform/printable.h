// Text from outside the program (a file's content, a file name, a device's
// name, an argument) made safe to show on a terminal: every control
// character, which a terminal would act on (moving the cursor, setting its
// title, starting a new line that looks like one of ours), is shown escaped
// instead, as C writes it ("\n", "\x1b"); so is every byte that is not part
// of valid UTF-8. Everything else, UTF-8 letters among it, is kept.
#pragma once

#include <string>
#include <string_view>

namespace varnix {

std::string Printable(std::string_view text);

}  // namespace varnix
