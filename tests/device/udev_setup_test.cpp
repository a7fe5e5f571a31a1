// The set-up step on the simulated kernel, writing into a scratch directory
// with udevadm stood in for: the rule for the adapter alone, found among
// several keyboards by its answer to the wake-up, and each refusal.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim/kernel/adapter_device.h"
#include "sim/kernel/simulated_input.h"
#include "startup/udev_setup.h"

namespace varnix {
namespace {

namespace fs = std::filesystem;

// Runs the set-up step against a simulated input core and checks its exit status, the rule file,
// the udevadm commands and the text it prints. A set-up test builds a SetupRig, plugs in its
// devices, spoils a setting where a refusal is wanted, and only then calls Run, which leaves its
// results in said and commands. The rigs of one process share one scratch path, so only one may be
// alive at a time. The last test checks the USB ID and rule functions without a rig.
struct SetupRig {
  SetupRig() : directory(fs::temp_directory_path() / ("varnix-udev-" + std::to_string(::getpid()))) {
    // Clears what an earlier process with the same ID may have left behind.
    fs::remove_all(directory);
    fs::create_directories(directory);
    system.rules_directory = directory.string();
  }
  ~SetupRig() { fs::remove_all(directory); }
  // Both streams are caught in temporary files and joined, output first, so a test can search said
  // without knowing which stream a message went to.
  int Run() {
    out = std::tmpfile();
    err = std::tmpfile();
    const int status = RunSetup(device, system, out, err);
    said = Text(out) + Text(err);
    std::fclose(out);
    std::fclose(err);
    return status;
  }
  // The rewind is needed because writing left the position at the end; c is an int so that EOF
  // differs from a 0xFF byte.
  static std::string Text(std::FILE* f) {
    std::rewind(f);
    std::string s;
    for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
    return s;
  }
  // A missing rule file gives an empty string, so a search for the rule then fails as a plain
  // check.
  std::string Rule() const {
    std::ifstream f(directory / kUdevRuleFile);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  fs::path directory;
  SimulatedInput input;
  bool root = true;
  int udevadm_status = 0;
  std::vector<std::vector<std::string>> commands;
  // The lambdas read root and udevadm_status when they are called, so a test may change either up
  // to Run. They hold this, so a copied rig would still use the first one's fields.
  SetupSystem system{input, input, "", [this] { return root; },
                     [this](const std::vector<std::string>& args) {
                       commands.push_back(args);
                       return udevadm_status;
                     }};
  std::string device;
  std::FILE* out = nullptr;
  std::FILE* err = nullptr;
  std::string said;
};

SimDeviceModel Keyboard(const char* node, std::uint16_t product) {
  SimDeviceModel model;
  model.node = node;
  model.name = "Some USB keyboard";
  model.vendor = 0x046d;
  model.product = product;
  return model;
}

const char* kAdapterRule =
    "SUBSYSTEM==\"input\", KERNEL==\"event*\", ATTRS{idVendor}==\"1209\", ATTRS{idProduct}==\"5a6e\", "
    "TAG+=\"uaccess\"\n";

TEST(UdevSetup, WritesTheAdaptersRuleBeforeTheSeatRulesAndReloadsUdev) {
  SetupRig rig;
  SimAdapterDevice adapter;
  adapter.Plug(rig.input);
  EXPECT_EQ(rig.Run(), 0) << rig.said;
  EXPECT_NE(rig.Rule().find(kAdapterRule), std::string::npos) << rig.Rule();
  // udev takes rule files in name order, and 73-seat-late.rules acts on the uaccess tag, so a rule
  // sorting after it would set the tag too late.
  EXPECT_LT(std::string(kUdevRuleFile), std::string("73-seat-late.rules"));
  // Exactly 0644; the mask leaves set-user-ID, set-group-ID and sticky bits out of the comparison.
  EXPECT_EQ(fs::status(rig.directory / kUdevRuleFile).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  // The order counts: the trigger replays the device's event, which must meet the rules already
  // reloaded, and --settle waits until that event is handled.
  EXPECT_EQ(rig.commands, (std::vector<std::vector<std::string>>{
                              {"udevadm", "control", "--reload"},
                              {"udevadm", "trigger", "--settle", "--action=change", "/sys/class/input/event3"}}));
  EXPECT_NE(rig.said.find("Found the adapter: /dev/input/event3 (\"VARNIX adapter\", USB ID 1209:5a6e)"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(rig.directory / (std::string(kUdevRuleFile) + ".new")));
}

// Root writes the rule: a link that someone planted beside it, where a
// temporary file could go, is never written through.
TEST(UdevSetup, TheRuleIsNeverWrittenThroughALinkPlantedBesideIt) {
  SetupRig rig;
  SimAdapterDevice adapter;
  adapter.Plug(rig.input);
  std::ofstream(rig.directory / "victim") << "victim";
  fs::create_symlink(rig.directory / "victim", rig.directory / (std::string(kUdevRuleFile) + ".new"));
  EXPECT_EQ(rig.Run(), 0) << rig.said;
  EXPECT_NE(rig.Rule().find(kAdapterRule), std::string::npos) << rig.Rule();
  // symlink_status does not follow links, so a rule that is itself a link fails here.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(rig.directory / kUdevRuleFile)));
  std::ifstream victim(rig.directory / "victim");
  std::stringstream text;
  text << victim.rdbuf();
  EXPECT_EQ(text.str(), "victim");
}

// The device's name is its own text: root's terminal must not act on it.
TEST(UdevSetup, ADevicesNameIsShownWithItsControlCharactersEscaped) {
  SetupRig rig;
  SimAdapterDevice adapter;
  SimDeviceModel model;
  // ESC ] 0 ; up to BEL sets a terminal's title, and the newline could fake a line of output.
  model.name = "VARNIX\x1b]0;owned\x07\nadapter";
  adapter.Plug(rig.input, model);
  EXPECT_EQ(rig.Run(), 0) << rig.said;
  EXPECT_EQ(rig.said.find('\x1b'), std::string::npos) << rig.said;
  EXPECT_NE(rig.said.find("(\"VARNIX\\x1b]0;owned\\x07\\nadapter\", USB ID"), std::string::npos) << rig.said;
}

TEST(UdevSetup, AmongSeveralKeyboardsTheAdapterIsTheOneThatAnswersTheWakeUp) {
  SetupRig rig;
  const int kb1 = rig.input.AddDevice(Keyboard("event1", 0xc31c));
  SimAdapterDevice adapter;
  SimDeviceModel model;
  // The adapter sits between the two keyboards in number and in plugging order, so taking the
  // first or last device would fail.
  model.node = "event7";
  adapter.Plug(rig.input, model);
  const int kb2 = rig.input.AddDevice(Keyboard("event12", 0xc52b));
  EXPECT_EQ(rig.Run(), 0) << rig.said;
  EXPECT_NE(rig.Rule().find(kAdapterRule), std::string::npos) << rig.Rule();
  EXPECT_EQ(rig.commands.at(1).back(), "/sys/class/input/event7");
  // Asking a keyboard must leave no trace: no grab is kept and its LEDs are all off again.
  for (int kb : {kb1, kb2}) {
    EXPECT_FALSE(rig.input.grabbed(kb));
    EXPECT_EQ(rig.input.leds(kb), LockState{});
  }
}

// Status 4 means no right to do it (not root, or an unwritable directory), 5 no adapter found, and
// 1 a failing udevadm. Each block ends its rig before the next one reuses the directory.
TEST(UdevSetup, RefusesWithoutRootWithoutAnAdapterAndWhereItCannotWrite) {
  {
    SetupRig rig;
    SimAdapterDevice adapter;
    adapter.Plug(rig.input);
    rig.root = false;
    EXPECT_EQ(rig.Run(), 4);
    EXPECT_NE(rig.said.find("must run as root: sudo varnixcfg --setup"), std::string::npos);
    EXPECT_FALSE(fs::exists(rig.directory / kUdevRuleFile));
  }
  {
    SetupRig rig;  // keyboards only: none answers
    rig.input.AddDevice(Keyboard("event1", 0xc31c));
    rig.input.AddDevice(Keyboard("event2", 0xc52b));
    EXPECT_EQ(rig.Run(), 5);
    EXPECT_NE(rig.said.find("--device"), std::string::npos);
    EXPECT_FALSE(fs::exists(rig.directory / kUdevRuleFile));
  }
  {
    SetupRig rig;
    rig.input.SetInputDirectory(false);
    EXPECT_EQ(rig.Run(), 5);
    EXPECT_NE(rig.said.find("no VARNIX adapter found"), std::string::npos);
  }
  {
    SetupRig rig;
    SimAdapterDevice adapter;
    adapter.Plug(rig.input);
    rig.system.rules_directory = (rig.directory / "missing").string();
    EXPECT_EQ(rig.Run(), 4);
    EXPECT_NE(rig.said.find("cannot write"), std::string::npos);
    // Without a new rule there is nothing to reload.
    EXPECT_TRUE(rig.commands.empty());
  }
  {
    SetupRig rig;
    SimAdapterDevice adapter;
    adapter.Plug(rig.input);
    rig.udevadm_status = 1;
    EXPECT_EQ(rig.Run(), 1);
    EXPECT_NE(rig.said.find("udev could not be reloaded"), std::string::npos);
  }
}

TEST(UdevSetup, AUsbIdIsFourHexadecimalDigits) {
  // Length alone does not decide: 12"9 and the one with a leading blank have four characters too.
  // A quote let through would end the quoted value inside the rule.
  const std::pair<const char*, bool> cases[] = {{"1209", true}, {"5A6e", true}, {"0000", true}, {"12g9", false},
                                                {"123", false}, {"12345", false}, {"", false}, {"12\"9", false},
                                                {" 123", false}};
  for (const auto& [id, ok] : cases) {
    EXPECT_EQ(IsUsbId(id), ok) << id;
    EXPECT_EQ(UdevRule(id, "5a6e").empty(), !ok) << id;
    EXPECT_EQ(UdevRule("1209", id).empty(), !ok) << id;
  }
  // The kernel shows USB IDs in lower case and udev compares them by case, so ABCD has to become
  // abcd to match.
  EXPECT_NE(UdevRule("ABCD", "EF01").find("ATTRS{idVendor}==\"abcd\", ATTRS{idProduct}==\"ef01\""), std::string::npos);
}

}  // namespace
}  // namespace varnix
