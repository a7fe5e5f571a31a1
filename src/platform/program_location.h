// Where the running program's file is, so that it can find what was
// installed beside it (the example setups). POSIX in
// program_location_posix.cpp (/proc/self/exe), Win32 in
// program_location_win32.cpp (GetModuleFileNameW).
#pragma once

#include <string>

namespace varnix {

// The folder that holds the running program, in UTF-8; "" where the system
// does not say.
std::string ProgramFolder();

}  // namespace varnix
