// Reading a small file whole, and replacing a file's content in one step:
// the configuration files, the emulator's state file and the udev rule of
// --setup all go through these. POSIX in file_io_posix.cpp, Win32 in
// file_io_win32.cpp; the build takes the one that fits. Both give a
// failure's cause in words in reason; the message around it is the caller's.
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

// Whether path can be replaced (or made): it names a regular file or
// nothing yet, in a folder that exists and may be written. Asked before
// work whose result would otherwise be lost at the end; the replacement
// itself checks again.
bool CanReplaceFile(const std::string& path, std::string& reason);

// Replaces the file at path atomically: the new content goes to a temporary
// file made exclusively in the same folder (never through a link planted
// there), is flushed to disk, and is renamed over the old one, whose
// permissions and, where the process may, owner it takes; then the folder is
// flushed. A reader (or a crash) sees the old content or the new, never
// half. A symbolic link at path is followed and kept: its target gets the
// content. Anything but a regular file or a new name is refused (a device
// node, a pipe, a socket, a folder). Being a new file, the replacement does
// not share the old one's hard links: they keep the old content. On a
// failure the temporary file is gone and the old file is as it was.
// new_file_permissions: the mode of a file made anew (POSIX); -1 for the
// usual 0666 less the umask.
bool ReplaceFileContent(const std::string& path, const std::string& content, std::string& reason,
                        int new_file_permissions = -1);

}  // namespace varnix
