#include "link/x11/x11_lock_keys.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "link/x11/x11_error_watch.h"
#include "link/x11/x11_lock_keys_impl.h"

namespace varnix {

using namespace x11;

namespace {

void Fail(std::string& error, std::string text) { error = std::move(text); }

}  // namespace

// Unbinding needs a live connection, so on a lost one the watcher is told to act instead. The
// watcher is dismissed only after Unbind has returned, which keeps it in place should the process
// die halfway. The display stays watched until XCloseDisplay is done, since closing can still meet
// an I/O error.
X11LockKeys::Impl::~Impl() {
  if (display == nullptr) return;
  if (!CheckLost()) {
    binding.Unbind();
    watcher.Dismiss();
  } else {
    watcher.Act();
  }
  XCloseDisplay(display);
  Unwatch(display, &lost);
}

bool X11LockKeys::Impl::EnsureLocksLight(std::string& error) {
  cache.Invalidate();  // what it changes may change what lights
  bool changed = false;
  if (!binding.Ensure(error, changed)) return false;
  // The watcher works from a plan copied at its start, so changed bindings need a new one.
  if (changed) RestartWatcher();
  if (CheckLost()) {
    error = last_error;
    return false;
  }
  return true;
}

void X11LockKeys::Impl::ShareLockModifiers() {
  if (raw_keys.available()) binding.ShareWithEveryKeyboard();  // without XInput 2 the keyboards cannot be asked
}

void X11LockKeys::Impl::RestartWatcher() {
  watcher.Dismiss();
  UndoPlan plan;
  binding.AddToPlan(plan);
  plan.xkb_opcode = xkb_opcode;
  for (int i = 0; i < 3; ++i) plan.lock_keycodes[i] = keycodes[i];
  // A watcher started in the middle of a conversation was not there for the message that it began,
  // so the plan carries that fact.
  plan.in_conversation = conversation.held();
  watcher.Start(name, std::move(plan));
}

bool X11LockKeys::Impl::TakeConversation() {
  if (CheckLost()) return true;  // every call does nothing: the transaction ends as with no adapter
  switch (conversation.Take()) {
    case Conversation::Asked::kLost:
      return true;
    case Conversation::Asked::kRefused:
      return false;
    case Conversation::Asked::kTaken:
      break;
  }
  Drain();  // what happened before the conversation is not its business
  conversation.Begin();
  judge.BeginConversation();
  watcher.Tell(ExitWatcher::kConversationBegins);
  return true;
}

void X11LockKeys::Impl::GiveConversationBack() {
  if (conversation.held()) {
    // Events that have already arrived are judged while the conversation still counts as open;
    // draining after EndConversation would leave them out of it.
    Drain();
    judge.EndConversation();
    watcher.Tell(ExitWatcher::kConversationEnds);
  }
  conversation.GiveBack();
}

// ---------------------------------------------------------------------------

std::unique_ptr<X11LockKeys> X11LockKeys::Open(const char* display_name, std::string& error) {
  error.clear();
  std::string name;
  if (display_name != nullptr && *display_name != '\0') {
    name = display_name;
  } else {
    const char* env = std::getenv("DISPLAY");
    if (env == nullptr) {
      Fail(error, "DISPLAY is not set: there is no X display to use the lock keys on");
      return nullptr;
    }
    if (*env == '\0') {
      Fail(error, "DISPLAY is empty: there is no X display to use the lock keys on");
      return nullptr;
    }
    name = env;
  }

  Display* display = XOpenDisplay(name.c_str());
  if (display == nullptr) {
    Fail(error, "cannot open display " + name +
                    ": no X server answers there, or it refuses this user (check DISPLAY, that the server runs, "
                    "and that it lets you connect)");
    return nullptr;
  }
  // From here each early return destroys impl, and its destructor closes the display.
  auto impl = std::make_unique<Impl>();
  impl->display = display;
  impl->name = name;
  Watch(display, &impl->lost);
  const std::string on = " on display " + name;
  // A failed request may only mean that the connection broke. This puts the loss into error and
  // returns true, so that the callers below do not blame a missing extension or key for it.
  auto lost = [&]() {
    if (!impl->CheckLost()) return false;
    Fail(error, impl->last_error);
    return true;
  };

  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    if (!lost()) Fail(error, "no XTest extension" + on + ": it is needed to press the lock keys");
    return nullptr;
  }
  int opcode = 0;
  if (!XQueryExtension(display, "XKEYBOARD", &opcode, &event_base, &error_base)) {
    if (!lost()) Fail(error, "no XKB extension" + on + ": it is needed to read the lock indicators");
    return nullptr;
  }
  major = XkbMajorVersion;
  minor = XkbMinorVersion;
  if (!XkbLibraryVersion(&major, &minor)) {
    Fail(error, "XKB version mismatch: built for " + std::to_string(XkbMajorVersion) + "." +
                    std::to_string(XkbMinorVersion) + ", the Xlib in use has " + std::to_string(major) + "." +
                    std::to_string(minor));
    return nullptr;
  }
  // XkbLibraryVersion has overwritten both numbers with those of the library, so they are set
  // again before the server is asked.
  major = XkbMajorVersion;
  minor = XkbMinorVersion;
  if (!XkbQueryExtension(display, &opcode, &event_base, &error_base, &major, &minor)) {
    if (!lost())
      Fail(error, "XKB version mismatch" + on + ": the server has " + std::to_string(major) + "." +
                      std::to_string(minor) + ", this program needs " + std::to_string(XkbMajorVersion) + "." +
                      std::to_string(XkbMinorVersion));
    return nullptr;
  }
  // Both values come from XkbQueryExtension, the last call to write them. Drain recognises XKB
  // events by this event base.
  impl->xkb_opcode = opcode;
  impl->xkb_event_base = event_base;

  for (int i = 0; i < 3; ++i) {
    impl->keycodes[i] = XKeysymToKeycode(display, kLockKeys[i].keysym);
    if (lost()) return nullptr;
    if (impl->keycodes[i] == 0) {
      Fail(error, std::string("no ") + kLockKeys[i].keysym_name + " key in the keyboard map" + on);
      return nullptr;
    }
  }

  // The indicators, by name: their positions differ between keymaps.
  std::unique_ptr<XkbDescRec, void (*)(XkbDescPtr)> desc(XkbGetMap(display, 0, XkbUseCoreKbd),
                                                           [](XkbDescPtr d) { XkbFreeKeyboard(d, 0, True); });
  // The map is asked for with no components, as a description for XkbGetNames to fill. The null
  // test comes first, so XkbGetNames never gets a null description.
  if (desc == nullptr || XkbGetNames(display, XkbIndicatorNamesMask, desc.get()) != Success ||
      desc->names == nullptr) {
    if (!lost()) Fail(error, "cannot read the indicator names" + on);
    return nullptr;
  }
  for (int i = 0; i < 3; ++i) {
    // With only-if-exists set, a name that no client has interned gives None; the loop is then
    // skipped and the bit stays 0, which is reported below.
    const Atom atom = XInternAtom(display, kLockKeys[i].indicator_name, True);
    for (int bit = 0; atom != None && bit < XkbNumIndicators; ++bit) {
      // An indicator at position 2 gives the mask 4. Should two positions carry the same name, the
      // higher one is kept.
      if (desc->names->indicators[bit] == atom) impl->indicator_bits[i] = 1u << bit;
    }
    if (lost()) return nullptr;
    if (impl->indicator_bits[i] == 0) {
      Fail(error, std::string("no \"") + kLockKeys[i].indicator_name + "\" indicator" + on);
      return nullptr;
    }
  }

  // This has to follow the lookups above, because the binding works on the keycodes and indicator
  // bits they filled in.
  if (!impl->EnsureLocksLight(error)) return nullptr;
  // With nothing bound there is still a conversation's locks to switch off.
  if (!impl->watcher.running()) impl->RestartWatcher();

  XkbSelectEventDetails(display, XkbUseCoreKbd, XkbIndicatorStateNotify, XkbAllIndicatorsMask, XkbAllIndicatorsMask);
  impl->raw_keys.Select();
  impl->ShareLockModifiers();
  // The round trip makes the server handle the requests above before Open returns, and brings out
  // a connection that broke under them.
  XSync(display, False);
  if (lost()) return nullptr;
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<X11LockKeys>(new X11LockKeys(std::move(impl)));
}

X11LockKeys::X11LockKeys(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Defaulted here because deleting Impl needs its full definition, which the public header only
// declares.
X11LockKeys::~X11LockKeys() = default;

LockState X11LockKeys::ReadState() {
  LockState state;
  unsigned indicators = 0;
  if (!impl_->ReadForLink(indicators)) return state;
  for (int i = 0; i < 3; ++i) state[kLockKeys[i].lock] = (indicators & impl_->indicator_bits[i]) != 0;
  return state;
}

void X11LockKeys::PressAndRelease(Lock lock, bool switch_on) {
  const int index = LockIndex(lock);
  if (index < 0) return;
  // One lock request sets the lock: no key is held down, so the release
  // has nothing left to do.
  impl_->ToggleLock(index, switch_on);
}

std::uint32_t X11LockKeys::HoldLeftMs(Lock lock, bool switch_on) {
  return lock == Lock::Scroll ? impl_->StrobeHoldLeftMs(switch_on) : 0;
}

bool X11LockKeys::BeginConversation() { return impl_->TakeConversation(); }

void X11LockKeys::EndConversation() { impl_->GiveConversationBack(); }

void X11LockKeys::ConversationSucceeded() { impl_->judge.ConversationSucceeded(); }

bool X11LockKeys::Disturbed() {
  if (!impl_->conversation.held() || impl_->CheckLost()) return false;
  return impl_->judge.Disturbed();
}

std::optional<KeysFailure> X11LockKeys::Failure() const {
  if (!impl_->CheckLost()) return std::nullopt;
  return KeysFailure{KeysFault::DisplayLost, impl_->last_error};
}

std::uint32_t X11LockKeys::GetTickCount() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
  // The cast keeps the low 32 bits, so the tick wraps to 0 about every 49.7 days. Unsigned
  // differences stay right across one wrap.
  return static_cast<std::uint32_t>(ms.count());
}

void X11LockKeys::WaitForChange(std::uint32_t max_ms) {
  // The cap of 1073741824 ms, about 12 days, keeps the value positive as an int; 0xFFFFFFFF would
  // otherwise turn into -1.
  const int timeout = static_cast<int>(std::min<std::uint32_t>(max_ms, 1u << 30));
  if (impl_->CheckLost()) {
    // Sleeping the full time keeps a caller that loops on this wait from spinning once the display
    // is gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
    return;
  }
  // Other events (a keymap change) do not end the wait early.
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    impl_->Drain();
    if (!impl_->changes.empty() || impl_->CheckLost()) break;
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // The rest is worked out anew on each round: of 50 ms with 20 spent on an unrelated event, 30
    // are left.
    const int left = timeout - static_cast<int>(spent.count());
    if (left <= 0) break;
    impl_->WaitReadable(left);
  }
  impl_->changes.clear();
}

bool X11LockKeys::ReadLocks(LockState& state) {
  unsigned indicators = 0;
  const bool ok = impl_->ReadIndicators(indicators);
  // A failed read leaves indicators at 0, so state then shows all three locks off.
  state = impl_->ToLockState(indicators);
  return ok;
}

void X11LockKeys::Toggle(Lock lock) {
  const int index = LockIndex(lock);
  if (index < 0) return;
  // The two halves must stay paired: the press grabs the server and sets the tap property, and the
  // release undoes both and flushes.
  impl_->SendKey(index, true);
  impl_->SendKey(index, false);
}

bool X11LockKeys::NextIndicatorChange(LockState& state, int timeout_ms) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    impl_->Drain();
    // The queue is looked at before the connection, so changes that arrived before a loss are
    // still handed out, one per call.
    if (!impl_->changes.empty()) {
      state = impl_->ToLockState(impl_->changes.front().state);
      impl_->changes.pop_front();
      return true;
    }
    if (impl_->CheckLost()) return false;
    // WaitReadable takes -1 as no limit. A timeout of 0 drains once and returns false below
    // without sleeping.
    int left = -1;
    if (timeout_ms >= 0) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      left = timeout_ms - static_cast<int>(spent.count());
      if (left <= 0) return false;
    }
    impl_->WaitReadable(left);
  }
}

bool X11LockKeys::connected() const { return !impl_->CheckLost(); }

const std::string& X11LockKeys::last_error() const {
  // The check runs first so that a loss noticed only now is already in the text returned.
  impl_->CheckLost();
  return impl_->last_error;
}

const std::string& X11LockKeys::display_name() const { return impl_->name; }

bool X11LockKeys::bound_scroll_lock() const { return impl_->binding.Bound(kScrollIndex); }

}  // namespace varnix
