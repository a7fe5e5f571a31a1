// The state file's only platform parts: reading a small file whole, and
// replacing a file's content in one step. POSIX in state_file_io_posix.cpp,
// Win32 in state_file_io_win32.cpp; the build takes the one that fits. Both
// give a failure's cause in the system's words in reason; the message around
// it is the caller's.
#pragma once

#include <cstddef>
#include <string>

namespace varnix {

enum class SmallFileRead { Read, Missing, CannotOpen, NotRegular, CannotRead };

// Reads the file at path into content, stopping once it holds more than
// limit bytes (so a huge file is never read whole). Missing: no file there.
// NotRegular: a folder, a device or anything else that is not a plain file.
SmallFileRead ReadSmallFile(const std::string& path, std::size_t limit, std::string& content,
                            std::string& reason);

// Replaces the file at path atomically: the new content goes to a temporary
// file in the same folder, is flushed to disk, and is moved over the old one,
// so a reader (or a crash) sees the old content or the new, never half. On a
// failure the temporary file is gone and the old file is as it was.
bool ReplaceFileContent(const std::string& path, const std::string& content, std::string& reason);

}  // namespace varnix
