// The three transactions. Each runs from its button's click to one of its
// endings, pumping the window's events in every wait, with the three buttons
// disabled throughout. Values cross between the window and the link one at a
// time: a Write reads each control just before its byte is sent, a Read sets
// each control as its byte arrives, a Verify compares each as it arrives.
//
// Beyond the bare frame, a transaction watches the link's strobe waits: a
// wait that ran out means the adapter did not take or give a pair, so the
// bytes around it cannot be trusted. The transaction then stops once that
// byte has crossed and reports the adapter as not responding, instead of
// applying or storing corrupted settings and calling it a success. In the
// same way it ends at once, red where it stood, when the conversation was
// disturbed (a lock change that neither side made), a stop was requested,
// or the lock keys failed (the display or the device lost, a device call
// that failed): then nothing received is applied and nothing differs.
#include "transfer/transactions.h"

#include <array>
#include <string>
#include <string_view>

#include "config/key_table.h"
#include "config/port_settings.h"
#include "transfer/framing.h"

namespace varnix {
namespace {

constexpr std::string_view kGaugeRead = "GaugeRead";
constexpr std::string_view kGaugeWrite = "GaugeWrite";
constexpr std::string_view kGaugeVerify = "GaugeVerify";
constexpr std::string_view kButtons[] = {"ButtonRead", "ButtonWrite", "ButtonVerify"};


constexpr std::uint32_t kEndingWaitMs = 500;

// Progress after the command pair, and at every success ending.
constexpr int kProgressCommand = 20;
constexpr int kProgressDone = 100;

// Progress of one port record: after its type byte, and after each of its
// seven pins (image order). A Read or Verify sets port 1's type value before
// applying or comparing the type byte, port 2's after its profile.
struct RecordProgress {
  int type;
  std::array<int, 7> pins;
};
constexpr RecordProgress kReadProgress[kPortCount] = {{25, {25, 30, 35, 40, 45, 50, 55}},
                                                      {60, {65, 70, 75, 80, 85, 90, 95}}};
constexpr RecordProgress kWriteProgress[kPortCount] = {{25, {30, 35, 40, 45, 50, 55, 60}},
                                                       {65, {70, 75, 80, 85, 90, 95, 98}}};

void EnableButtons(FormView& form, bool enabled) {
  for (std::string_view b : kButtons) form.SetEnabled(b, enabled);
}

// True when a strobe wait ran out since the last call.
bool LostHandshake(Link& link) { return TakeStrobeTimeouts(link) > 0; }

// The outcome of a transaction so far.
enum class Step { Go, NotConnected, NotResponding, Mismatch, Disturbed, Stopped, KeysFailed };

// Whether the conversation must end now for a reason from outside it. A
// failure of the keys comes first: a lost display also reads as locks
// switched off behind the conversation's back, which is its symptom only.
Step Interruption(Link& link) {
  if (link.keys.Failure()) return Step::KeysFailed;
  if (link.StopRequested()) return Step::Stopped;
  if (Disturbed(link)) return Step::Disturbed;
  return Step::Go;
}

// After a byte has crossed: interrupted, or its hand-shake lost, or go on.
Step AfterByte(Link& link) {
  const Step outside = Interruption(link);
  const bool lost = LostHandshake(link);
  if (outside != Step::Go) return outside;
  return lost ? Step::NotResponding : Step::Go;
}

// A transaction that starts nothing: red at 0 with its reason, the buttons
// as they were.
void RefusedEnding(FormView& form, std::string_view gauge, std::string_view line) {
  form.SetProgress(gauge, 0);
  form.SetForeColor(gauge, kRed);
  form.AppendLine(line);
}

// Steps 1 to 3 of every transaction: the keys taken for this conversation,
// buttons off, gauge reset, wake sequence. False when another program is
// talking on the same lock keys: then nothing is sent and the transaction
// has ended.
bool StartConversation(FormView& form, Link& link, std::string_view gauge) {
  if (!link.keys.BeginConversation()) {
    RefusedEnding(form, gauge, kLineBusy);
    return false;
  }
  EnableButtons(form, false);
  form.SetProgress(gauge, 0);
  form.SetForeColor(gauge, kNavy);
  TakeStrobeTimeouts(link);  // count this conversation's waits only
  ResetHandshake(link);
  WakeDevice(link, form, gauge);
  return true;
}

// Every ending's wait, between the release of the locks and the buttons. An
// adapter that was answering as the host released (after a lost or disturbed
// step) may switch a lock back on with its late press; the release after
// the wait switches it off again, so that every ending leaves all three off.
// Only then are the keys given back, told first whether the ending is green.
void EndingWait(Link& link, bool green) {
  PumpDelayToEnd(link, kEndingWaitMs);
  ReleaseLocks(link);
  if (green) link.keys.ConversationSucceeded();
  link.keys.EndConversation();
}

void SuccessEnding(FormView& form, Link& link, std::string_view gauge, std::string_view line, Rgb color) {
  ReleaseLocks(link);
  form.AppendLine(line);
  form.SetProgress(gauge, kProgressDone);
  form.SetForeColor(gauge, color);
  EndingWait(link, color == kGreen);
  EnableButtons(form, true);
}

// Not connected, not responding, disturbed, stopped: the gauge keeps its
// progress and turns red last, after the wait and the buttons.
void FailureEnding(FormView& form, Link& link, std::string_view gauge, std::string_view line) {
  ReleaseLocks(link);
  form.AppendLine(line);
  EndingWait(link, false);
  EnableButtons(form, true);
  form.SetForeColor(gauge, kRed);
}

// The ending of an interrupted conversation.
void InterruptedEnding(FormView& form, Link& link, std::string_view gauge, Step why) {
  if (why == Step::KeysFailed) {
    // Taken before the ending's own calls, which may fail again.
    const std::string line = FailureLine(*link.keys.Failure());
    FailureEnding(form, link, gauge, line);
    return;
  }
  FailureEnding(form, link, gauge, why == Step::Stopped ? kLineStopped : kLineDisturbed);
}

bool IsInterruption(Step step) {
  return step == Step::Disturbed || step == Step::Stopped || step == Step::KeysFailed;
}

// The pin list's selection when it is a usable one below limit, else -1.
int ValidSelection(const FormView& form, std::string_view list, int limit) {
  const int index = form.ItemIndex(list);
  const int count = form.ItemCount(list);
  return index >= 0 && index < count && index < limit ? index : -1;
}

int PinLimit(int pin) { return pin == 5 ? 2 : kKeyCount; }

// The eighteen lists a Write takes its values from.
bool ConfigurationComplete(const FormView& form) {
  for (int port = 1; port <= kPortCount; ++port) {
    if (ValidSelection(form, TypeListName(port), kTypeCount) < 0) return false;
    for (int pin : kListPins)
      if (ValidSelection(form, PinListName(port, pin), PinLimit(pin)) < 0) return false;
  }
  return true;
}

// A Write's value of one list at the moment it is sent: a list that has lost
// its selection counts as entry 0, and the Write is marked incomplete.
int WriteValue(const FormView& form, std::string_view list, int limit, bool& incomplete) {
  const int index = ValidSelection(form, list, limit);
  if (index >= 0) return index;
  incomplete = true;
  return 0;
}

// A received type byte set into the window: the pin 5 choice first, then
// the type when the list has such an entry (else the type list keeps its own).
void ApplyTypeByte(FormView& form, int port, int type_byte) {
  form.SetItemIndex(PinListName(port, 5), Pin5ChoiceOf(type_byte));
  const std::string type_list = TypeListName(port);
  const int type = TypeIndexOf(type_byte);
  if (type < form.ItemCount(type_list)) form.SetItemIndex(type_list, type);
}

struct Outcome {
  Step step = Step::Go;
  // The last byte crossed with every hand-shake intact and more of the image
  // is to come: the adapter is now placing its next pair, and releasing the
  // locks before it has done so would race its presses.
  bool adapter_placing = false;
};

// A port's type byte. Port 1's opens the answer: 0x55 there means no
// adapter, and a lost hand-shake before it means the byte is not the
// adapter's.
Outcome ReceiveTypeByte(Link& link, int port, int& type_byte) {
  type_byte = RecvByte(link);
  if (const Step outside = Interruption(link); outside != Step::Go) return {outside};
  const bool lost = LostHandshake(link);
  if (port == 1 && type_byte == kNoAnswer) return {Step::NotConnected, !lost};
  if (lost) return {Step::NotResponding};
  return {};
}

bool IsLastByte(int port, std::size_t pin_position) {
  return port == kPortCount && pin_position + 1 == kCodePins.size();
}

Outcome ReadPort(FormView& form, Link& link, int port) {
  const RecordProgress& progress = kReadProgress[port - 1];
  int type_byte = 0;
  const Outcome received = ReceiveTypeByte(link, port, type_byte);
  if (received.step != Step::Go) return received;
  if (port == 1) form.SetProgress(kGaugeRead, progress.type);
  ApplyTypeByte(form, port, type_byte);
  ApplyProfile(form, port);
  if (port != 1) form.SetProgress(kGaugeRead, progress.type);
  for (std::size_t i = 0; i < kCodePins.size(); ++i) {
    const int key = RecvKey(link);
    if (const Step step = AfterByte(link); step != Step::Go) return {step};
    form.SetItemIndex(PinListName(port, kCodePins[i]), key);
    form.SetProgress(kGaugeRead, progress.pins[i]);
  }
  ApplyProfile(form, port);
  return {};
}

Outcome VerifyPort(FormView& form, Link& link, int port) {
  const RecordProgress& progress = kReadProgress[port - 1];
  int type_byte = 0;
  const Outcome received = ReceiveTypeByte(link, port, type_byte);
  if (received.step != Step::Go) return received;
  if (port == 1) form.SetProgress(kGaugeVerify, progress.type);
  const Outcome mismatch{Step::Mismatch, true};
  if (form.ItemIndex(PinListName(port, 5)) != Pin5ChoiceOf(type_byte)) return mismatch;
  if (TypeIndexOf(type_byte) != form.ItemIndex(TypeListName(port))) return mismatch;
  ApplyProfile(form, port);
  if (port != 1) form.SetProgress(kGaugeVerify, progress.type);
  for (std::size_t i = 0; i < kCodePins.size(); ++i) {
    const int selected = form.ItemIndex(PinListName(port, kCodePins[i]));
    const int key = RecvKey(link);
    if (const Step step = AfterByte(link); step != Step::Go) return {step};
    if (selected != key) return {Step::Mismatch, !IsLastByte(port, i)};
    form.SetProgress(kGaugeVerify, progress.pins[i]);
  }
  ApplyProfile(form, port);
  return {};
}

Step SendPort(FormView& form, Link& link, int port, bool& incomplete) {
  const RecordProgress& progress = kWriteProgress[port - 1];
  const int type = WriteValue(form, TypeListName(port), kTypeCount, incomplete);
  const int pin5 = WriteValue(form, PinListName(port, 5), PinLimit(5), incomplete);
  SendByte(link, TypeByte(type, pin5));
  if (const Step step = AfterByte(link); step != Step::Go) return step;
  form.SetProgress(kGaugeWrite, progress.type);
  for (std::size_t i = 0; i < kCodePins.size(); ++i) {
    const int pin = kCodePins[i];
    SendKey(link, WriteValue(form, PinListName(port, pin), PinLimit(pin), incomplete));
    if (const Step step = AfterByte(link); step != Step::Go) return step;
    form.SetProgress(kGaugeWrite, progress.pins[i]);
  }
  return Step::Go;
}

// Read and Verify: the read command, the answer port by port, the ending.
void RunReadConversation(FormView& form, Link& link, std::string_view gauge,
                         Outcome (*port_step)(FormView&, Link&, int)) {
  if (!StartConversation(form, link, gauge)) return;
  SendPair(link, kCommandRead);
  Outcome outcome{Interruption(link)};
  if (outcome.step == Step::Go) form.SetProgress(gauge, kProgressCommand);
  for (int port = 1; port <= kPortCount && outcome.step == Step::Go; ++port)
    outcome = port_step(form, link, port);
  switch (outcome.step) {
    case Step::Go:
      SuccessEnding(form, link, gauge, kLineEnd, kGreen);
      break;
    case Step::NotConnected:
      // An adapter that answered 0x55 pair by pair is placing its next pair;
      // with none there, Scroll Lock stays on and the release follows at once.
      if (outcome.adapter_placing) WaitStrobeClear(link);
      FailureEnding(form, link, gauge, kLineNotConnected);
      break;
    case Step::NotResponding:
      FailureEnding(form, link, gauge, kLineNotResponding);
      break;
    case Step::Mismatch:
      VerifyFailed(form, link, outcome.adapter_placing);
      break;
    case Step::Disturbed:
    case Step::Stopped:
    case Step::KeysFailed:
      InterruptedEnding(form, link, gauge, outcome.step);
      break;
  }
}

}  // namespace

std::string FailureLine(const KeysFailure& failure) {
  std::string line = "ERROR !!! ";
  switch (failure.fault) {
    case KeysFault::DisplayLost: line += "Display lost"; break;
    case KeysFault::DeviceLost: line += "Device lost"; break;
    case KeysFault::DeviceError: line += "Device error"; break;
  }
  if (!failure.what.empty()) line += ": " + failure.what;
  return line + ".";
}

void ReadTransaction(FormView& form, Link& link) { RunReadConversation(form, link, kGaugeRead, ReadPort); }

void VerifyTransaction(FormView& form, Link& link) {
  RunReadConversation(form, link, kGaugeVerify, VerifyPort);
}

void WriteTransaction(FormView& form, Link& link) {
  // A list without a selection has no value to send: refuse before waking
  // the adapter rather than send an index the adapter cannot hold.
  if (!ConfigurationComplete(form)) {
    RefusedEnding(form, kGaugeWrite, kLineIncomplete);
    return;
  }
  if (!StartConversation(form, link, kGaugeWrite)) return;
  // The wait before the command is the adapter's acknowledgement of the wake
  // sequence: nothing acknowledged it, so nothing is listening.
  if (const Step outside = Interruption(link); outside != Step::Go) {
    InterruptedEnding(form, link, kGaugeWrite, outside);
    return;
  }
  WaitStrobeClear(link);
  Step step = AfterByte(link);
  if (step == Step::NotResponding) {
    form.SetProgress(kGaugeWrite, kProgressCommand);
    FailureEnding(form, link, kGaugeWrite, kLineNotConnected);
    return;
  }
  if (step == Step::Go) {
    PutPair(link, kCommandWrite);
    if ((step = Interruption(link)) == Step::Go) form.SetProgress(kGaugeWrite, kProgressCommand);
  }

  bool incomplete = false;  // a list lost its selection while the Write ran
  for (int port = 1; port <= kPortCount && step == Step::Go; ++port) step = SendPort(form, link, port, incomplete);
  if (step == Step::Go) {
    // The closing pair tells the adapter to keep the image: never send it
    // after a pair the adapter did not acknowledge, or that someone else
    // may have changed.
    WaitStrobeClear(link);
    if ((step = AfterByte(link)) == Step::Go) {
      PutPair(link, kClosingPair);
      step = Interruption(link);
    }
  }
  if (IsInterruption(step)) {
    InterruptedEnding(form, link, kGaugeWrite, step);
  } else if (step == Step::NotResponding) {
    FailureEnding(form, link, kGaugeWrite, kLineNotResponding);
  } else if (incomplete) {
    SuccessEnding(form, link, kGaugeWrite, kLineIncomplete, kRed);
  } else {
    SuccessEnding(form, link, kGaugeWrite, kLineEnd, kGreen);
  }
}

void VerifyFailed(FormView& form, Link& link, bool adapter_placing) {
  // The adapter is still placing the pair after the mismatching byte.
  // Releasing now would race its presses and could leave a lock on; let it
  // finish (Scroll Lock off), then release. That pair is never taken.
  if (adapter_placing) WaitStrobeClear(link);
  TakeStrobeTimeouts(link);
  ReleaseLocks(link);
  form.AppendLine(kLineEnd);
  form.SetForeColor(kGaugeVerify, kRed);
  EndingWait(link, false);
  EnableButtons(form, true);
}

}  // namespace varnix
