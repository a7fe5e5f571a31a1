// Read on the X11 backend against an emulated adapter that answers through
// the test server, either on the XTest keyboard (as the emulator program
// does) or on the server's own keyboard (as a real adapter, a keyboard of its
// own, does): which keyboard the backend takes the adapter to be must follow
// the evidence, so that one stray press never spoils the transfers after it.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config/port_settings.h"
#include "link/led_link.h"
#include "link/x11/x11_lock_keys.h"
#include "support/no_pump.h"
#include "support/window_image.h"
#include "transfer/transactions.h"
#include "form/memory_form.h"
#include "x11_adapter_thread.h"
#include "x11_peer.h"
#include "xvfb_suite.h"

namespace varnix {
namespace {

using x11test::AdapterOnDisplay;
using x11test::X11Peer;
using Keyboard = AdapterOnDisplay::Keyboard;

// An image that a Read leaves as it is.
constexpr Image kAdapterImage = {0x00, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x00,
                                 0x02, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x01, 0x00};

// The window of a Read; the user's hand acts once, when the Read's gauge
// first reaches a given progress.
class ReadWindow : public MemoryForm {
 public:
  ReadWindow() { BuildPinLists(*this); }
  void SetProgress(std::string_view gauge, int progress) override {
    MemoryForm::SetProgress(gauge, progress);
    if (hand_ && progress == hand_at_) {
      auto hand = std::move(hand_);
      hand_ = nullptr;
      hand();
    }
  }
  void HandAt(int progress, std::function<void()> hand) {
    hand_at_ = progress;
    hand_ = std::move(hand);
  }
  bool hand_acted() const { return hand_at_ >= 0 && !hand_; }

 private:
  int hand_at_ = -1;
  std::function<void()> hand_;
};

class X11AdapterKeyboard : public x11test::XvfbSuite {
 protected:
  void SetUp() override {
    XvfbSuite::SetUp();
    if (HasFatalFailure()) return;
    peer_ = X11Peer::Connect(display());
    ASSERT_NE(peer_, nullptr);
    peer_->SetLocks({});
    std::string error;
    keys_ = X11LockKeys::Open(display().c_str(), error);
    ASSERT_NE(keys_, nullptr) << error;
  }

  // A Read through the backend, with the adapter (if any) answering on the
  // given keyboard; returns the Read's last log line.
  std::string Read(ReadWindow& window, std::optional<Keyboard> adapter_keyboard) {
    std::optional<AdapterOnDisplay> adapter;
    if (adapter_keyboard) {
      AdapterConfig config;
      config.image = kAdapterImage;
      adapter.emplace(display(), *adapter_keyboard, config);
      EXPECT_TRUE(adapter->ok());
    }
    test::NoPump pump;
    Link link{*keys_, pump, window};
    ReadOnGauge(window, link);
    EXPECT_EQ(peer_->Locks(), LockState{}) << "every ending leaves the locks off";
    return window.log.back();
  }
  static void ExpectGreen(const ReadWindow& window, const std::string& line) {
    EXPECT_EQ(line, kLineEnd);
    EXPECT_EQ(window.ForeColor("GaugeRead"), kGreen);
    EXPECT_EQ(test::ImageOfWindow(window), kAdapterImage);
  }

  std::unique_ptr<X11Peer> peer_;
  std::unique_ptr<X11LockKeys> keys_;
};

constexpr int kProgressCommand = 20;  // the command pair has gone out
constexpr int kProgressMidImage = 40;

// A Read with no adapter and one Num Lock tap through XTest meanwhile ends
// red; it must not make the backend take the XTest keyboard for the adapter.
TEST_F(X11AdapterKeyboard, AStrayPressInAReadThatNobodyAnsweredTeachesNothing) {
  ReadWindow unanswered;
  unanswered.HandAt(kProgressCommand, [&] { peer_->Toggle(Lock::Num); });
  EXPECT_NE(Read(unanswered, std::nullopt), kLineEnd);
  EXPECT_TRUE(unanswered.hand_acted());
  EXPECT_EQ(unanswered.ForeColor("GaugeRead"), kRed);

  ReadWindow answered;
  ExpectGreen(answered, Read(answered, Keyboard::ServersOwn));
}

// What a green Read showed (the adapter on the XTest keyboard) is forgotten
// when the input devices change, as they do when a real adapter is unplugged
// and plugged back under a new device id.
TEST_F(X11AdapterKeyboard, TheAdaptersKeyboardIsLearntAgainAfterTheDevicesChange) {
  ReadWindow emulated;
  ExpectGreen(emulated, Read(emulated, Keyboard::Xtest));
  ASSERT_TRUE(peer_->PlugAndUnplugAKeyboard());
  ReadWindow own_keyboard;
  ExpectGreen(own_keyboard, Read(own_keyboard, Keyboard::ServersOwn));
}

// Learnt afresh in each conversation, the adapter's keyboard still shows a
// press from any other keyboard in the middle of a Read; the Read after it
// is green again.
TEST_F(X11AdapterKeyboard, AStrayPressFromAnotherKeyboardStillDisturbsARead) {
  struct Case {
    const char* what;
    Keyboard adapter;
  };
  const Case cases[] = {
      {"the adapter on a keyboard of its own, the stray press through XTest", Keyboard::ServersOwn},
      {"the adapter on the XTest keyboard, the stray press on another", Keyboard::Xtest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();  // a fresh backend: nothing known before the Read
    ReadWindow disturbed;
    disturbed.HandAt(kProgressMidImage, [&] {
      if (c.adapter == Keyboard::ServersOwn) peer_->Toggle(Lock::Caps);
      else ASSERT_TRUE(peer_->ToggleOnOtherKeyboard(Lock::Caps));
    });
    EXPECT_EQ(Read(disturbed, c.adapter), kLineDisturbed);
    EXPECT_TRUE(disturbed.hand_acted());
    ReadWindow after;
    ExpectGreen(after, Read(after, c.adapter));
  }
}

}  // namespace
}  // namespace varnix
