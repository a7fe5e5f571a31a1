// What a command wrote to a temporary file that stood for its standard
// output or error (std::tmpfile), read whole; the file is closed.
#pragma once

#include <cstdio>
#include <string>

namespace varnix::test {

inline std::string TakeText(std::FILE* f) {
  std::rewind(f);
  std::string s;
  for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
  std::fclose(f);
  return s;
}

}  // namespace varnix::test
