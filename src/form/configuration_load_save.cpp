#include "form/configuration_load_save.h"

#include "platform/file_io.h"
#include "config/configuration_toml.h"
#include "config/configuration_value.h"

namespace varnix {
namespace {

// Far more than any configuration file; a bigger one is not ours.
constexpr std::size_t kFileLimit = 64 * 1024;

}  // namespace

LoadOutcome LoadConfigurationFile(const std::string& path, FormView& form) {
  LoadOutcome outcome;
  std::string text, reason;
  switch (ReadSmallFile(path, kFileLimit, text, reason)) {
    case SmallFileRead::Read:
      break;
    case SmallFileRead::Missing:
      outcome.error = path + ": no such file";
      return outcome;
    case SmallFileRead::NotRegular:
      outcome.error = path + ": not a regular file";
      return outcome;
    case SmallFileRead::CannotOpen:
    case SmallFileRead::CannotRead:
      outcome.error = path + ": cannot read it: " + reason;
      return outcome;
  }
  if (text.size() > kFileLimit) {
    outcome.error = path + ": too large for a configuration file";
    return outcome;
  }
  const ParsedConfig parsed = ParseConfigFile(text, form);
  if (!parsed.ok) {
    outcome.error = path + ": " + parsed.error;
    return outcome;
  }
  for (const std::string& note : parsed.notes) outcome.notes.push_back(path + ": " + note);
  for (const std::string& note : ApplyConfiguration(form, parsed.config)) outcome.notes.push_back(path + ": " + note);
  outcome.ok = true;
  return outcome;
}

bool CanSaveConfigurationFile(const std::string& path, std::string& error) {
  std::string reason;
  if (CanReplaceFile(path, reason)) return true;
  error = path + ": cannot save: " + reason;
  return false;
}

bool SaveConfigurationFile(const std::string& path, const FormView& form, std::string& error) {
  std::string reason;
  if (ReplaceFileContent(path, FormatConfigFile(ConfigurationOf(form), form), reason)) return true;
  error = path + ": cannot save: " + reason;
  return false;
}

}  // namespace varnix
