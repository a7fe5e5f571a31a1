// The example setups that come with the program: each is listed by its
// title, loads as the user's own file would (nothing adjusted, nothing left
// without a choice), and what it writes into the adapter its verify accepts.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/before_backend.h"
#include "config/configuration_value.h"
#include "form/configuration_load_save.h"
#include "form/example_setups.h"
#include "form/form_gauge.h"
#include "support/adapter_rig.h"
#include "support/stream_text.h"
#include "support/test_folder.h"

namespace varnix {
namespace {

namespace fs = std::filesystem;

const std::string kShipped = VARNIX_EXAMPLES_DIR;

std::vector<std::string> ShippedFiles() {
  std::vector<std::string> names;
  for (const ExampleSetup& e : ListExampleSetups(kShipped)) names.push_back(fs::path(e.path).filename().string());
  return names;
}

TEST(ExampleSetups, EachShippedFileIsListedByTheTitleOnItsFirstLine) {
  const std::vector<ExampleSetup> examples = ListExampleSetups(kShipped);
  ASSERT_EQ(examples.size(), 9u);
  for (std::size_t i = 1; i < examples.size(); ++i)
    EXPECT_LT(fs::path(examples[i - 1].path).filename(), fs::path(examples[i].path).filename());
  EXPECT_EQ(examples.front().title, "Caprice32 (Amstrad CPC): joystick emulation, cursor keys, Z and X");
  for (const ExampleSetup& e : examples) {
    // Every title names its emulator and what the keys are, never the bare file name.
    EXPECT_NE(e.title, fs::path(e.path).stem().string());
    EXPECT_NE(e.title.find(": "), std::string::npos) << e.title;
  }
}

TEST(ExampleSetups, AFileWithoutATitleLineIsListedByItsNameAndOtherFilesNotAtAll) {
  test::TestFolder folder("varnix-examples");
  std::ofstream(folder.PathOf("b-plain.toml")) << "format = \"varnixcfg configuration\"\n";
  std::ofstream(folder.PathOf("a-titled.toml"), std::ios::binary) << "# My joystick \r\nformat = 1\n";
  std::ofstream(folder.PathOf("notes.txt")) << "# not a setup\n";
  fs::create_directory(folder.path() / "c-folder.toml");
  const std::vector<ExampleSetup> examples = ListExampleSetups(folder.path().string());
  ASSERT_EQ(examples.size(), 2u);
  EXPECT_EQ(examples[0].title, "My joystick");
  EXPECT_EQ(examples[1].title, "b-plain");
  EXPECT_TRUE(ListExampleSetups((folder.path() / "missing").string()).empty());
}

TEST(ExampleSetups, AreLookedForBesideTheProgramThenInTheSharedFolder) {
  const std::vector<std::string> folders = ExampleFolders("/opt/v/bin");
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(fs::path(folders[0]), fs::path("/opt/v/bin/examples"));
  EXPECT_EQ(fs::path(folders[1]), fs::path("/opt/v/share/varnixcfg/examples"));
  EXPECT_TRUE(ExampleFolders("").empty());
  EXPECT_EQ(FirstExampleFolder({"/nonexistent/examples", kShipped}), kShipped);
  EXPECT_EQ(FirstExampleFolder({"/nonexistent/examples"}), "");
}

// The command's output, and its failure when no folder holds any.
TEST(ExampleSetups, TheExamplesCommandPrintsEachTitleAndFileOrSaysWhereItLooked) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ASSERT_EQ(cli::PrintExamples(out, err, {"/nonexistent/examples", kShipped}), 0);
  EXPECT_EQ(cli::PrintExamples(out, err, {"/nonexistent/examples"}), 1);
  const std::string printed = test::TakeText(out), said = test::TakeText(err);
  EXPECT_NE(printed.find("MAME: the default keys of players 1 and 2\n    " +
                         (fs::path(kShipped) / "mame-players-1-and-2.toml").string() + "\n"),
            std::string::npos)
      << printed;
  EXPECT_EQ(said, "varnixcfg: no example setups found (looked in /nonexistent/examples)\n");
}

class ShippedExample : public ::testing::TestWithParam<std::string> {};

TEST_P(ShippedExample, LoadsWholeAndWhatItWritesVerifies) {
  test::Rig rig;
  const LoadOutcome loaded = LoadConfigurationFile((fs::path(kShipped) / GetParam()).string(), rig.form);
  ASSERT_TRUE(loaded.ok) << loaded.error;
  EXPECT_TRUE(loaded.notes.empty()) << loaded.notes.front();
  const Configuration config = ConfigurationOf(rig.form);
  ASSERT_EQ(config.FirstWithoutChoice(), "");
  EXPECT_EQ(WriteOnGauge(rig.form, rig.link).ending, TransferEnding::Done);
  EXPECT_EQ(rig.adapter().writes_completed(), 1u);
  EXPECT_EQ(VerifyOnGauge(rig.form, rig.link).ending, TransferEnding::Done);
  // And a Read of it into a fresh window gives the file's configuration back.
  test::Rig reader({.image = rig.adapter().image()});
  EXPECT_EQ(ReadOnGauge(reader.form, reader.link).ending, TransferEnding::Done);
  EXPECT_EQ(ConfigurationOf(reader.form), config);
}

INSTANTIATE_TEST_SUITE_P(All, ShippedExample, ::testing::ValuesIn(ShippedFiles()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = fs::path(info.param).stem().string();
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

}  // namespace
}  // namespace varnix
