// UTF-8 (the core's strings) to UTF-16 (the W functions of Windows) and back.
#pragma once

#include <string>
#include <string_view>

namespace varnix::win32 {

std::wstring Widen(std::string_view text);
std::string Narrow(std::wstring_view text);

}  // namespace varnix::win32
