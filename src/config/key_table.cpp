#include "config/key_table.h"

namespace varnix {

// Filled in by the key table's own change.
const keyconvtab_t keyconvtab[kKeyCount] = {{"not used", 0, 0, 0}, {"Power 5V", 1, 0, 0}};

int KeyIndexOfUsage(std::int32_t code) {
  int result = 0;
  for (int i = 0; i < kKeyCount; ++i)
    if (keyconvtab[i].usage == code) result = i;
  return result;
}

}  // namespace varnix
