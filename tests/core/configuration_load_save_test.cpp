// Loading and saving configuration files as the windows and the command
// line do: a refused file changes nothing, a failed save loses nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#endif

#include "config/port_settings.h"
#include "form/configuration_load_save.h"
#ifndef _WIN32
#include "support/file_size_limit.h"
#endif
#include "support/test_folder.h"
#include "form/memory_form.h"


namespace varnix {
namespace {

namespace fs = std::filesystem;

struct Window : MemoryForm {
  Window() { BuildPinLists(*this); }
};

class ConfigurationFiles : public ::testing::Test {
 protected:
  std::string PathOf(const char* name) const { return folder_.PathOf(name); }
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  test::TestFolder folder_{"varnix-configuration-files"};
  const fs::path& dir_ = folder_.path();
};

TEST_F(ConfigurationFiles, SavedAndLoadedTheWindowComesBackAsItWas) {
  Window before;
  before.SetItemIndex("Joy2Type", 2);
  ApplyProfile(before, 2);
  before.SetItemIndex("CB21", 44);
  std::string error;
  ASSERT_TRUE(SaveConfigurationFile(PathOf("a.toml"), before, error)) << error;
  Window after;
  const LoadOutcome loaded = LoadConfigurationFile(PathOf("a.toml"), after);
  ASSERT_TRUE(loaded.ok) << loaded.error;
  EXPECT_EQ(after.lists.at("CB21").index, 44);
  EXPECT_EQ(after.lists.at("Joy2Type").index, 2);
  EXPECT_FALSE(after.IsEnabled("CB27"));
}

TEST_F(ConfigurationFiles, ARefusedFileLeavesTheWindowAsItWas) {
  std::ofstream(PathOf("bad.toml")) << "format = \"varnixcfg configuration\"\nversion = 1\n[Joy1]\ntype = \"Custom\"\n"
                                       "pin1 = \"a A\"\n[Joy2]\npin9 = \"Hyper\"\n";
  fs::create_directories(dir_ / "folder.toml");
  std::ofstream(PathOf("big.toml")) << std::string(100 * 1024, '#');
  struct Case {
    const char* name;
    std::string error;
  };
  const Case cases[] = {
      {"bad.toml", PathOf("bad.toml") + ": line 7: unknown key \"Hyper\" for Joy2 pin 9"},
      {"missing.toml", PathOf("missing.toml") + ": no such file"},
      {"folder.toml", PathOf("folder.toml") + ": not a regular file"},
      {"big.toml", PathOf("big.toml") + ": too large for a configuration file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Window w;
    w.SetItemIndex("Joy1Type", 3);
    ApplyProfile(w, 1);
    const auto lists = w.lists;
    const auto enabled = w.enabled;
    const auto captions = w.captions;
    const LoadOutcome loaded = LoadConfigurationFile(PathOf(c.name), w);
    EXPECT_FALSE(loaded.ok);
    EXPECT_EQ(loaded.error, c.error);
    EXPECT_EQ(w.lists.at("CB11").index, lists.at("CB11").index);
    EXPECT_EQ(w.lists.at("Joy1Type").index, 3);
    EXPECT_EQ(w.enabled, enabled);
    EXPECT_EQ(w.captions, captions);
  }
}

TEST_F(ConfigurationFiles, AFailedSaveLeavesTheOldFileAsItWas) {
  std::ofstream(PathOf("game.toml")) << "the old content";
  std::string error;
#ifdef _WIN32
  // A file that another program holds open, sharing no deletion, cannot be
  // replaced.
  HANDLE held = CreateFileW(fs::path(PathOf("game.toml")).wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(SaveConfigurationFile(PathOf("game.toml"), Window(), error));
  CloseHandle(held);
#else
  // The file size limit, which binds root too, fails the write half-way.
  bool saved_ok = true;
  {
    const test::FileSizeLimit limit(16);
    ASSERT_TRUE(limit.in_force());
    saved_ok = SaveConfigurationFile(PathOf("game.toml"), Window(), error);
  }
  EXPECT_FALSE(saved_ok);
#endif
  EXPECT_EQ(error.rfind(PathOf("game.toml") + ": cannot save: ", 0), 0u) << error;
  EXPECT_EQ(Slurp(PathOf("game.toml")), "the old content");
}

}  // namespace
}  // namespace varnix
