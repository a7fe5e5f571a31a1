// Start-up's choice of backend on the simulated kernel, with the X display
// stood in for: the device when it can be used, else X11 on a real X server
// only, else a message naming the device, the permission and the command.
#include <gtest/gtest.h>

#include "sim/kernel/simulated_input.h"
#include "sim/simulated_keyboard.h"
#include "startup/backend_choice.h"
#include "xvfb_server.h"

namespace varnix {
namespace {

struct Machine {
  SimulatedInput input;
  XServerKind x = XServerKind::NoDisplay;
  bool x11_opens = true;
  int x11_opened = 0;
  StartupSystem System() {
    return {input, [this] { return x; },
            [this](std::string& error, std::string& display) -> std::unique_ptr<LockKeys> {
              ++x11_opened;
              display = ":7";
              if (!x11_opens) {
                error = "X11: no XTest";
                return nullptr;
              }
              return std::make_unique<SimulatedKeyboard>();
            }};
  }
};

SimDeviceModel Adapter(bool permitted = true) {
  SimDeviceModel model;
  model.permitted = permitted;
  return model;
}

TEST(BackendChoice, TheDeviceWhenUsableElseX11OnARealXServerElseAMessage) {
  struct Case {
    const char* what;
    BackendKind kind;
    bool adapter, permitted;
    XServerKind x;
    const char* backend;       // "" for none
    const char* says;          // part of the message when none
    const char* notice = "";   // part of what start-up says of a fallback, once
  };
  const Case cases[] = {
      {"adapter usable", BackendKind::Auto, true, true, XServerKind::X11, "device", ""},
      {"adapter usable on Xwayland", BackendKind::Auto, true, true, XServerKind::Xwayland, "device", ""},
      {"adapter usable, no display", BackendKind::Auto, true, true, XServerKind::NoDisplay, "device", ""},
      {"no adapter, X11 session", BackendKind::Auto, false, true, XServerKind::X11, "x11", ""},
      {"adapter forbidden, X11 session", BackendKind::Auto, true, false, XServerKind::X11, "x11", "",
       "/dev/input/event3 (\"VARNIX adapter\", ID 1209:5a6e) cannot be used: this user may not read and write it "
       "(Permission denied). To give the logged-in user access to the adapter alone, run once, with the adapter "
       "plugged in: sudo varnixcfg --setup. Until then the lock keys of the X display are used."},
      {"no adapter, Xwayland", BackendKind::Auto, false, true, XServerKind::Xwayland, "", "Xwayland"},
      {"adapter forbidden, Xwayland", BackendKind::Auto, true, false, XServerKind::Xwayland, "",
       "/dev/input/event3 (\"VARNIX adapter\", ID 1209:5a6e) cannot be used: this user may not read and "
       "write it (Permission denied)"},
      {"adapter forbidden, no display", BackendKind::Auto, true, false, XServerKind::NoDisplay, "", "sudo varnixcfg --setup"},
      {"no adapter, no display", BackendKind::Auto, false, true, XServerKind::NoDisplay, "", "No VARNIX adapter was found"},
      {"device forced, none", BackendKind::Device, false, true, XServerKind::X11, "", "No VARNIX adapter was found"},
      {"device forced", BackendKind::Device, true, true, XServerKind::X11, "device", ""},
      {"x11 forced beside an adapter", BackendKind::X11, true, true, XServerKind::X11, "x11", ""},
      {"x11 forced on Xwayland", BackendKind::X11, true, true, XServerKind::Xwayland, "", "Xwayland"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Machine m;
    m.x = c.x;
    if (c.adapter) m.input.AddDevice(Adapter(c.permitted));
    std::string error;
    OpenedBackend b = OpenBackend({c.kind, ""}, error, m.System());
    EXPECT_EQ(b.name, c.backend);
    EXPECT_EQ(b.keys != nullptr, *c.backend != '\0');
    EXPECT_EQ(b.needs_x_display, std::string(c.backend) == "x11");
    EXPECT_EQ(b.x_display, std::string(c.backend) == "x11" ? ":7" : "");
    if (*c.backend == '\0') EXPECT_NE(error.find(c.says), std::string::npos) << error;
    else EXPECT_EQ(error, "");
    if (*c.notice == '\0') EXPECT_EQ(b.notice, "");
    else EXPECT_NE(b.notice.find(c.notice), std::string::npos) << b.notice;
    EXPECT_EQ(m.input.open_descriptors(0), 0u);  // the search leaves nothing open
  }
}

TEST(BackendChoice, ANamedDeviceIsUsedOrItsProblemSaid) {
  Machine m;
  m.x = XServerKind::X11;
  m.input.AddDevice(Adapter());
  std::string error;
  OpenedBackend b = OpenBackend({BackendKind::Auto, "/dev/input/event3"}, error, m.System());
  EXPECT_EQ(b.name, "device");

  b = OpenBackend({BackendKind::Auto, "/dev/input/event9"}, error, m.System());
  EXPECT_EQ(b.keys, nullptr);  // a named device that is missing does not fall back to X11
  EXPECT_EQ(m.x11_opened, 0);
  EXPECT_NE(error.find("cannot open /dev/input/event9: No such file or directory"), std::string::npos) << error;
}

TEST(BackendChoice, AnX11BackendThatFailsToOpenSaysWhyAndWhatTheDeviceLacks) {
  Machine m;
  m.x = XServerKind::X11;
  m.x11_opens = false;
  std::string error;
  OpenedBackend b = OpenBackend({}, error, m.System());
  EXPECT_EQ(b.keys, nullptr);
  EXPECT_NE(error.find("X11: no XTest"), std::string::npos);
  EXPECT_NE(error.find("No VARNIX adapter was found"), std::string::npos);
}

TEST(BackendChoice, ParsesTheBackendNames) {
  BackendKind k = BackendKind::X11;
  EXPECT_TRUE(ParseBackendKind("device", k));
  EXPECT_EQ(k, BackendKind::Device);
  EXPECT_TRUE(ParseBackendKind("x11", k));
  EXPECT_EQ(k, BackendKind::X11);
  EXPECT_TRUE(ParseBackendKind("auto", k));
  EXPECT_EQ(k, BackendKind::Auto);
  EXPECT_FALSE(ParseBackendKind("X11", k));
  EXPECT_FALSE(ParseBackendKind("", k));
}

// Xwayland itself is not here to be told apart; a real X server and no
// server at all are.
TEST(XServerProbe, TellsARealXServerFromNone) {
  x11test::XvfbServer server;
  std::string error;
  ASSERT_TRUE(server.Start(error)) << error;
  EXPECT_EQ(ProbeXServer(server.display().c_str()), XServerKind::X11);
  // A number far above any the tests' servers pick (they take the lowest
  // free one), so no server started by a concurrent test can answer on it,
  // as one could on the number of a server just stopped.
  EXPECT_EQ(ProbeXServer(":60999"), XServerKind::NoDisplay);
}

}  // namespace
}  // namespace varnix
