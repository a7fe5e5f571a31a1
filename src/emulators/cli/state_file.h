// The emulator's memory between runs: a small text file that holds the
// adapter's 16-byte image, so that a configuration written into the emulator
// survives a restart, as it survives in the adapter's own memory. The X11 and
// the Windows emulator write the same file, so a state file serves both.
//
// The file is exactly two lines:
//   varnix-emulator state 1
//   <32 lower-case hexadecimal digits>
// each ending in a newline, and nothing else. A file that differs from this
// in any byte was not written by the emulator and is refused, so that a
// mistyped path never has someone else's file taken as an image or
// overwritten.
#pragma once

#include <optional>
#include <string>

#include "sim/emulated_adapter.h"

namespace varnix {

inline constexpr const char* kStateFileHeader = "varnix-emulator state 1";

// The file's whole content for an image.
std::string FormatStateFile(const Image& image);
// The image of a file's whole content, or nothing when the content is not
// exactly what FormatStateFile makes.
std::optional<Image> ParseStateFile(const std::string& content);

enum class StateLoad { Loaded, Missing, Refused };

// Reads the state file at path. Missing: there is no file (image untouched).
// Refused: it exists but cannot be read or is not a state file; error says why.
StateLoad LoadStateFile(const std::string& path, Image& image, std::string& error);

// Replaces the file at path atomically: the new content goes to a temporary
// file in the same folder, is flushed to disk, and is renamed over the old
// one, so a reader (or a crash) sees the old image or the new, never half.
bool SaveStateFile(const std::string& path, const Image& image, std::string& error);

}  // namespace varnix
