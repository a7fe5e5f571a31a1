// The Windows emulator's memory between runs, in the same two-line file as
// the Linux emulator's, so a state file serves both:
//   varnix-emulator state 1
//   <32 lower-case hexadecimal digits>
// each line ending in a newline, nothing else. Any other content was not
// written by the emulator and is refused, never taken nor overwritten.
#pragma once

#include <optional>
#include <string>

#include "adapter/emulated_adapter.h"

namespace varnix {

std::string FormatWin32StateFile(const Image& image);
std::optional<Image> ParseWin32StateFile(const std::string& content);

enum class Win32StateLoad { Loaded, Missing, Refused };

// Missing: no such file (image untouched). Refused: unreadable or not a state
// file; error says why.
Win32StateLoad LoadWin32StateFile(const std::string& path, Image& image, std::string& error);

// Writes a temporary file next to path, flushes it and moves it over path in
// one step, so that a reader sees the old image or the new, never half.
bool SaveWin32StateFile(const std::string& path, const Image& image, std::string& error);

}  // namespace varnix
