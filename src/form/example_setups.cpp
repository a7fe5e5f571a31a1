#include "form/example_setups.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/file_io.h"

namespace varnix {
namespace {

namespace fs = std::filesystem;

fs::path PathOfUtf8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

std::string Utf8Of(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

// A title is one line of plain text; a file too large to be a configuration
// is no example.
constexpr std::size_t kExampleLimit = 64 * 1024;

std::string TitleOf(const std::string& path, const fs::path& name) {
  std::string text, reason;
  if (ReadSmallFile(path, kExampleLimit, text, reason) != SmallFileRead::Read) return Utf8Of(name.stem());
  std::string line = text.substr(0, text.find('\n'));
  // A title ends with its words: no line end of any system, no blanks.
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
  if (line.rfind("# ", 0) != 0 || line.size() == 2) return Utf8Of(name.stem());
  return line.substr(2);
}

}  // namespace

std::vector<std::string> ExampleFolders(const std::string& program_folder) {
  if (program_folder.empty()) return {};
  const fs::path here = PathOfUtf8(program_folder);
  return {Utf8Of(here / "examples"), Utf8Of(here.parent_path() / "share" / "varnixcfg" / "examples")};
}

std::string FirstExampleFolder(const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    std::error_code error;
    if (fs::is_directory(PathOfUtf8(folder), error)) return folder;
  }
  return "";
}

std::vector<ExampleSetup> ListExampleSetups(const std::string& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  for (fs::directory_iterator it(PathOfUtf8(folder), error), end; !error && it != end; it.increment(error)) {
    std::error_code kind_error;
    if (it->path().extension() == ".toml" && it->is_regular_file(kind_error)) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
  std::vector<ExampleSetup> examples;
  for (const fs::path& file : files) {
    const std::string path = Utf8Of(file);
    examples.push_back({TitleOf(path, file.filename()), path});
  }
  return examples;
}

}  // namespace varnix
