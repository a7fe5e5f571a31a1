// When the X11 backend's state read may answer without asking the server:
// only while what it knows, with its own toggles on top, is sure.
#include "link/x11/x11_indicator_cache.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace varnix::x11 {
namespace {

using Clock = IndicatorCache::Clock;
using std::chrono::milliseconds;

constexpr unsigned kBits[3] = {0x2, 0x1, 0x4};  // Num, Caps, Scroll: not in index order
const Clock::time_point kT0 = Clock::now();

TEST(X11IndicatorCache, GivesAStateOnlyWhileItIsSure) {
  struct Case {
    const char* what;
    std::function<void(IndicatorCache&)> then;  // after a read that gave Caps Lock on, at kT0
    milliseconds at;
    std::optional<unsigned> known;
  };
  const Case cases[] = {
      {"the read itself", [](IndicatorCache&) {}, milliseconds(0), 0x1},
      {"an own toggle not notified yet", [](IndicatorCache& c) { c.OwnToggleSent(0, false, kT0); },
       milliseconds(5), 0x3},
      {"an own toggle notified", [](IndicatorCache& c) {
         c.OwnToggleSent(2, false, kT0);
         c.Notified(0x5, 12);
         c.OwnToggleNotified(2);
       }, milliseconds(5), 0x5},
      {"an own toggle not notified in good time", [](IndicatorCache& c) { c.OwnToggleSent(0, false, kT0); },
       IndicatorCache::kOwnToggleWait, std::nullopt},
      {"a press whose key someone else held", [](IndicatorCache& c) { c.OwnToggleSent(2, true, kT0); },
       milliseconds(1), std::nullopt},
      {"a second toggle of a lock before the first is notified", [](IndicatorCache& c) {
         c.OwnToggleSent(1, false, kT0);
         c.OwnToggleSent(1, false, kT0);
       }, milliseconds(1), std::nullopt},
      {"a press whose release has not gone out", [](IndicatorCache& c) {
         c.OwnToggleSent(2, false, kT0);
         c.SetPressOpen(2, true);
       }, milliseconds(1), std::nullopt},
      {"a press and its release", [](IndicatorCache& c) {
         c.OwnToggleSent(2, false, kT0);
         c.SetPressOpen(2, true);
         c.SetPressOpen(2, false);
       }, milliseconds(1), 0x5},
      {"an own request that sets a lock on, not notified yet", [](IndicatorCache& c) { c.OwnSetSent(2, true, kT0); },
       milliseconds(5), 0x5},
      {"an own request that switches off a lock someone else switched off meanwhile", [](IndicatorCache& c) {
         c.OwnToggleSent(2, false, kT0);  // the strobe, raised
         c.Notified(0x5, 11);
         c.OwnToggleNotified(2);
         c.OwnSetSent(2, false, kT0);  // the release, decided before the adapter's clear showed
         c.Notified(0x1, 11);          // the adapter's clear: the release changes nothing, never notified
       }, milliseconds(15), 0x1},
      {"two requests that set the same lock", [](IndicatorCache& c) {
         c.OwnSetSent(0, true, kT0);
         c.OwnSetSent(0, false, kT0);
       }, milliseconds(1), 0x1},
      {"a keymap change", [](IndicatorCache& c) { c.Invalidate(); }, milliseconds(0), std::nullopt},
      {"the next read after an unsure toggle", [](IndicatorCache& c) {
         c.OwnToggleSent(2, true, kT0);
         c.Asking();
         c.Answered(0x4, 20);
       }, milliseconds(0), 0x4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IndicatorCache cache(kBits);
    EXPECT_EQ(cache.Known(kT0), std::nullopt) << "nothing read yet";
    cache.Asking();
    cache.Answered(0x1, 10);
    c.then(cache);
    EXPECT_EQ(cache.Known(kT0 + c.at), c.known);
  }
}

// A notification sent before the read's reply is in that reply already: it
// must not take the state back to what it was before.
TEST(X11IndicatorCache, ANotificationOlderThanTheReadLeavesItsState) {
  IndicatorCache cache(kBits);
  cache.Asking();
  cache.Answered(0x4, 10);
  cache.Notified(0x0, 9);
  EXPECT_EQ(cache.Known(kT0), 0x4u);
  cache.Notified(0x6, 10);
  EXPECT_EQ(cache.Known(kT0), 0x6u);
}

}  // namespace
}  // namespace varnix::x11
