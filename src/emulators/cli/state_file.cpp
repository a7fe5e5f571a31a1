#include "emulators/cli/state_file.h"

#include "emulators/cli/emulator_options.h"
#include "platform/file_io.h"

namespace varnix {
namespace {

// A state file is 57 bytes; anything much longer is certainly not one.
constexpr std::size_t kMaxStateFileBytes = 4096;

}  // namespace

std::string FormatStateFile(const Image& image) {
  return std::string(kStateFileHeader) + "\n" + ImageToHex(image) + "\n";
}

std::optional<Image> ParseStateFile(const std::string& content) {
  const std::string header = std::string(kStateFileHeader) + "\n";
  if (content.size() != header.size() + 33 || content.compare(0, header.size(), header) != 0 ||
      content.back() != '\n')
    return std::nullopt;
  std::string hex = content.substr(header.size(), 32);
  auto image = ParseImageHex(hex);
  // Upper-case digits parse, but this program never writes them.
  if (!image || ImageToHex(*image) != hex) return std::nullopt;
  return image;
}

StateLoad LoadStateFile(const std::string& path, Image& image, std::string& error) {
  std::string content, reason;
  switch (ReadSmallFile(path, kMaxStateFileBytes, content, reason)) {
    case SmallFileRead::Read:
      break;
    case SmallFileRead::Missing:
      return StateLoad::Missing;
    case SmallFileRead::CannotOpen:
      error = "cannot open the state file " + path + ": " + reason;
      return StateLoad::Refused;
    case SmallFileRead::NotRegular:
      error = "the state file " + path + " is not a regular file";
      return StateLoad::Refused;
    case SmallFileRead::CannotRead:
      error = "cannot read the state file " + path + ": " + reason;
      return StateLoad::Refused;
  }
  if (content.empty()) {
    error = "the state file " + path +
            " is empty, so it holds no image (a state file of varnix-emulator holds its header line and "
            "the image); remove it to start from --image, or name another file";
    return StateLoad::Refused;
  }
  auto parsed = ParseStateFile(content);
  if (!parsed) {
    error = "the file " + path +
            " is not a state file of varnix-emulator (it holds something this program did not "
            "write); refusing to use or overwrite it";
    return StateLoad::Refused;
  }
  image = *parsed;
  return StateLoad::Loaded;
}

bool SaveStateFile(const std::string& path, const Image& image, std::string& error) {
  std::string reason;
  if (ReplaceFileContent(path, FormatStateFile(image), reason)) return true;
  error = "cannot write the state file " + path + ": " + reason;
  return false;
}

}  // namespace varnix
