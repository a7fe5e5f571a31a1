// The three transactions. Each runs from its button's click (or its
// command) to one of its endings, pumping the window's events in every wait,
// with the buttons disabled throughout (TransferProgress), and returns that
// ending with what crossed. Values cross between the window and the link one at a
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

std::string PlaceName(const PinPlace& place) {
  const std::string joy = "Joy" + std::to_string(place.port);
  return place.pin ? joy + " pin " + std::to_string(*place.pin) : joy + " type";
}

TransferEnding EndingOf(KeysFault fault) {
  switch (fault) {
    case KeysFault::DisplayLost: return TransferEnding::DisplayLost;
    case KeysFault::DeviceLost: return TransferEnding::DeviceLost;
    case KeysFault::DeviceError: break;
  }
  return TransferEnding::DeviceError;
}

namespace {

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

// One running transaction: the window's lists, the link, where its
// progress goes, and the result it builds up.
struct Run {
  FormView& form;
  Link& link;
  TransferProgress& progress;
  TransferResult result{};

  void Advance(int percent) {
    result.progress = percent;
    progress.Advanced(percent);
  }
  // A byte that crossed whole, at its place in the image.
  void Crossed(std::size_t at, int value) {
    result.image[at] = static_cast<std::uint8_t>(value);
    result.image_bytes = static_cast<int>(at) + 1;
  }
};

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
TransferResult RefusedEnding(Run& run, TransferEnding ending, std::string_view line) {
  run.result.ending = ending;
  run.result.progress = 0;
  run.result.line = std::string(line);
  run.progress.Ended(run.result);
  run.link.log.AppendLine(line);
  return run.result;
}

// Steps 1 to 3 of every transaction: the keys taken for this conversation,
// buttons off, gauge reset, wake sequence. False when another program is
// talking on the same lock keys: then nothing is sent and the transaction
// has ended as Busy.
bool StartConversation(Run& run) {
  if (!run.link.keys.BeginConversation()) {
    RefusedEnding(run, TransferEnding::Busy, kLineBusy);
    return false;
  }
  run.progress.Started();
  TakeStrobeTimeouts(run.link);  // count this conversation's waits only
  ResetHandshake(run.link);
  // The wake-up's progress is noted as the result's too.
  struct WakeProgress : TransferProgress {
    explicit WakeProgress(Run& r) : run(r) {}
    void Started() override {}
    void Advanced(int percent) override { run.Advance(percent); }
    void Ended(const TransferResult&) override {}
    void Idle() override {}
    Run& run;
  } wake(run);
  WakeDevice(run.link, wake);
  return true;
}

// Every ending's wait, between the release of the locks and the buttons. An
// adapter that was answering as the host released (after a lost or disturbed
// step), or that acknowledges the transfer's end, may switch a lock back on
// with its late press; the release after the wait switches it off again, so
// that every ending leaves all three off. Only then are the keys given back,
// told first whether the ending is green. Returns the failure that the keys
// met in this (the release, the keys given back), when the conversation had
// none before.
std::optional<KeysFailure> EndingWait(Link& link, bool green) {
  const bool failed_before = link.keys.Failure().has_value();
  PumpDelayToEnd(link, kEndingWaitMs);
  ReleaseLocks(link);
  if (green && !link.keys.Failure()) link.keys.ConversationSucceeded();
  link.keys.EndConversation();
  if (failed_before) return std::nullopt;
  return link.keys.Failure();
}

// An ending whose conversation failed to end as it should: it is that
// failure's ending, red where the gauge stood, whatever it was to be.
void EndingFailed(Link& link, TransferResult& result, const KeysFailure& failure) {
  result.failure = failure;
  result.ending = EndingOf(failure.fault);
  result.line = FailureLine(failure);
  link.log.AppendLine(result.line);
}

TransferResult InterruptedEnding(Run& run, Step why);

// Done (green) and SelectionLost (red): the gauge at 100 before the wait. A
// release of the locks that failed makes it the keys' failure; one that
// fails only as the conversation ends turns the shown ending red after the
// wait.
TransferResult SuccessEnding(Run& run, TransferEnding ending, std::string_view line) {
  ReleaseLocks(run.link);
  if (run.link.keys.Failure()) return InterruptedEnding(run, Step::KeysFailed);
  run.link.log.AppendLine(line);
  run.result.ending = ending;
  run.result.progress = kProgressDone;
  run.result.line = std::string(line);
  run.progress.Ended(run.result);
  if (const std::optional<KeysFailure> failed = EndingWait(run.link, run.result.ok())) {
    EndingFailed(run.link, run.result, *failed);
    run.progress.Ended(run.result);
  }
  run.progress.Idle();
  return run.result;
}

// Not connected, not responding, disturbed, stopped, the keys failed: the
// gauge keeps its progress and turns red last, after the wait and the
// buttons.
TransferResult FailureEnding(Run& run, TransferEnding ending, std::string line) {
  ReleaseLocks(run.link);
  run.link.log.AppendLine(line);
  run.result.ending = ending;
  run.result.line = std::move(line);
  if (const std::optional<KeysFailure> failed = EndingWait(run.link, false)) EndingFailed(run.link, run.result, *failed);
  run.progress.Idle();
  run.progress.Ended(run.result);
  return run.result;
}

// The ending of an interrupted conversation.
TransferResult InterruptedEnding(Run& run, Step why) {
  if (why == Step::KeysFailed) {
    // Taken before the ending's own calls, which may fail again.
    run.result.failure = run.link.keys.Failure();
    return FailureEnding(run, EndingOf(run.result.failure->fault), FailureLine(*run.result.failure));
  }
  if (why == Step::Stopped) return FailureEnding(run, TransferEnding::Stopped, std::string(kLineStopped));
  return FailureEnding(run, TransferEnding::Disturbed, std::string(kLineDisturbed));
}

bool IsInterruption(Step step) {
  return step == Step::Disturbed || step == Step::Stopped || step == Step::KeysFailed;
}

// The pin list's selection when it is a usable one below limit, else -1.
int ValidSelection(const FormView& form, ListId list, int limit) {
  const int index = form.ItemIndex(list);
  const int count = form.ItemCount(list);
  return index >= 0 && index < count && index < limit ? index : -1;
}

int PinLimit(int pin) { return pin == 5 ? 2 : kKeyCount; }

// The first of the eighteen lists a Write takes its values from that has
// no usable selection, in the order they are sent; none when all have one.
std::optional<PinPlace> FirstWithoutChoice(const FormView& form) {
  for (Port port : kPorts) {
    if (ValidSelection(form, TypeList(port), kTypeCount) < 0) return PinPlace{port, std::nullopt};
    for (Pin pin : kListPins)
      if (ValidSelection(form, PinList(port, pin), PinLimit(pin)) < 0) return PinPlace{port, pin};
  }
  return std::nullopt;
}

// A Write's value of one list at the moment it is sent: a list that has lost
// its selection counts as entry 0, and the Write is marked incomplete.
int WriteValue(const FormView& form, ListId list, int limit, bool& incomplete) {
  const int index = ValidSelection(form, list, limit);
  if (index >= 0) return index;
  incomplete = true;
  return 0;
}

// A received type byte set into the window: the pin 5 choice first, then
// the type when the list has such an entry (else the type list keeps its own).
void ApplyTypeByte(FormView& form, Port port, int type_byte) {
  form.SetItemIndex(PinList(port, 5), Pin5ChoiceOf(type_byte));
  const ListId type_list = TypeList(port);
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
Outcome ReceiveTypeByte(Run& run, Port port, int& type_byte) {
  type_byte = RecvByte(run.link);
  if (const Step outside = Interruption(run.link); outside != Step::Go) return {outside};
  const bool lost = LostHandshake(run.link);
  if (port == 1 && type_byte == kNoAnswer) return {Step::NotConnected, !lost};
  if (lost) return {Step::NotResponding};
  run.Crossed(TypeByteAt(port), type_byte);
  return {};
}

bool IsLastByte(Port port, std::size_t pin_position) {
  return port == kPortCount && pin_position + 1 == kCodePins.size();
}

Outcome ReadPort(Run& run, Port port) {
  FormView& form = run.form;
  const RecordProgress& progress = kReadProgress[port - 1];
  int type_byte = 0;
  const Outcome received = ReceiveTypeByte(run, port, type_byte);
  if (received.step != Step::Go) return received;
  if (port == 1) run.Advance(progress.type);
  ApplyTypeByte(form, port, type_byte);
  ApplyProfile(form, port);
  if (port != 1) run.Advance(progress.type);
  for (std::size_t i = 0; i < kCodePins.size(); ++i) {
    const int code = RecvByte(run.link);
    if (const Step step = AfterByte(run.link); step != Step::Go) return {step};
    run.Crossed(CodeByteAt(port, i), code);
    form.SetItemIndex(PinList(port, kCodePins[i]), KeyIndexOfUsage(code));
    run.Advance(progress.pins[i]);
  }
  ApplyProfile(form, port);
  return {};
}

Outcome VerifyPort(Run& run, Port port) {
  FormView& form = run.form;
  const RecordProgress& progress = kReadProgress[port - 1];
  int type_byte = 0;
  const Outcome received = ReceiveTypeByte(run, port, type_byte);
  if (received.step != Step::Go) return received;
  if (port == 1) run.Advance(progress.type);
  const int pin5 = form.ItemIndex(PinList(port, 5));
  const int type = form.ItemIndex(TypeList(port));
  if (pin5 != Pin5ChoiceOf(type_byte) || TypeIndexOf(type_byte) != type) {
    run.result.difference = Difference{{port, std::nullopt}, type_byte, type, pin5};
    return {Step::Mismatch, true};
  }
  ApplyProfile(form, port);
  if (port != 1) run.Advance(progress.type);
  for (std::size_t i = 0; i < kCodePins.size(); ++i) {
    const Pin pin = kCodePins[i];
    const int selected = form.ItemIndex(PinList(port, pin));
    const int code = RecvByte(run.link);
    if (const Step step = AfterByte(run.link); step != Step::Go) return {step};
    run.Crossed(CodeByteAt(port, i), code);
    if (selected != KeyIndexOfUsage(code)) {
      run.result.difference = Difference{{port, pin}, code, selected, -1};
      return {Step::Mismatch, !IsLastByte(port, i)};
    }
    run.Advance(progress.pins[i]);
  }
  ApplyProfile(form, port);
  return {};
}

Step SendPort(Run& run, Port port, bool& incomplete) {
  FormView& form = run.form;
  const RecordProgress& progress = kWriteProgress[port - 1];
  const int type = WriteValue(form, TypeList(port), kTypeCount, incomplete);
  const int pin5 = WriteValue(form, PinList(port, 5), PinLimit(5), incomplete);
  const int type_byte = TypeByte(type, pin5);
  SendByte(run.link, type_byte);
  if (const Step step = AfterByte(run.link); step != Step::Go) return step;
  run.Crossed(TypeByteAt(port), type_byte);
  run.Advance(progress.type);
  for (std::size_t i = 0; i < kCodePins.size(); ++i) {
    const Pin pin = kCodePins[i];
    const int key = WriteValue(form, PinList(port, pin), PinLimit(pin), incomplete);
    SendKey(run.link, key);
    if (const Step step = AfterByte(run.link); step != Step::Go) return step;
    run.Crossed(CodeByteAt(port, i), KeyUsage(key));
    run.Advance(progress.pins[i]);
  }
  return Step::Go;
}

// Read and Verify: the read command, the answer port by port, the ending.
TransferResult RunReadConversation(Run& run, Outcome (*port_step)(Run&, Port)) {
  if (!StartConversation(run)) return run.result;
  Link& link = run.link;
  SendPair(link, kCommandRead);
  Outcome outcome{Interruption(link)};
  if (outcome.step == Step::Go) run.Advance(kProgressCommand);
  for (Port port : kPorts)
    if (outcome.step == Step::Go) outcome = port_step(run, port);
  switch (outcome.step) {
    case Step::Go:
      return SuccessEnding(run, TransferEnding::Done, kLineEnd);
    case Step::NotConnected:
      // An adapter that answered 0x55 pair by pair is placing its next pair;
      // with none there, Scroll Lock stays on and the release follows at once.
      if (outcome.adapter_placing) WaitStrobeClear(link);
      return FailureEnding(run, TransferEnding::NotConnected, std::string(kLineNotConnected));
    case Step::NotResponding:
      return FailureEnding(run, TransferEnding::NotResponding, std::string(kLineNotResponding));
    case Step::Mismatch:
      return VerifyFailed(link, run.progress, run.result, outcome.adapter_placing);
    case Step::Disturbed:
    case Step::Stopped:
    case Step::KeysFailed:
      break;
  }
  return InterruptedEnding(run, outcome.step);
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

TransferResult ReadTransaction(FormView& form, Link& link, TransferProgress& progress) {
  Run run{form, link, progress};
  return RunReadConversation(run, ReadPort);
}

TransferResult VerifyTransaction(FormView& form, Link& link, TransferProgress& progress) {
  Run run{form, link, progress};
  return RunReadConversation(run, VerifyPort);
}

TransferResult WriteTransaction(FormView& form, Link& link, TransferProgress& progress) {
  Run run{form, link, progress};
  // A list without a selection has no value to send: refuse before waking
  // the adapter rather than send an index the adapter cannot hold.
  if (const std::optional<PinPlace> missing = FirstWithoutChoice(form)) {
    run.result.without_choice = missing;
    return RefusedEnding(run, TransferEnding::Incomplete, kLineIncomplete);
  }
  if (!StartConversation(run)) return run.result;
  // The wait before the command is the adapter's acknowledgement of the wake
  // sequence: nothing acknowledged it, so nothing is listening.
  if (const Step outside = Interruption(link); outside != Step::Go) return InterruptedEnding(run, outside);
  WaitStrobeClear(link);
  Step step = AfterByte(link);
  if (step == Step::NotResponding) {
    run.Advance(kProgressCommand);
    return FailureEnding(run, TransferEnding::NotConnected, std::string(kLineNotConnected));
  }
  if (step == Step::Go) {
    PutPair(link, kCommandWrite);
    if ((step = Interruption(link)) == Step::Go) run.Advance(kProgressCommand);
  }

  bool incomplete = false;  // a list lost its selection while the Write ran
  for (Port port : kPorts)
    if (step == Step::Go) step = SendPort(run, port, incomplete);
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
  if (IsInterruption(step)) return InterruptedEnding(run, step);
  if (step == Step::NotResponding) return FailureEnding(run, TransferEnding::NotResponding, std::string(kLineNotResponding));
  if (incomplete) return SuccessEnding(run, TransferEnding::SelectionLost, kLineIncomplete);
  return SuccessEnding(run, TransferEnding::Done, kLineEnd);
}

TransferResult VerifyFailed(Link& link, TransferProgress& progress, TransferResult result, bool adapter_placing) {
  // The adapter is still placing the pair after the mismatching byte.
  // Releasing now would race its presses and could leave a lock on; let it
  // finish (Scroll Lock off), then release. That pair is never taken.
  if (adapter_placing) WaitStrobeClear(link);
  TakeStrobeTimeouts(link);
  ReleaseLocks(link);
  link.log.AppendLine(kLineEnd);
  result.ending = TransferEnding::Differs;
  result.line = std::string(kLineEnd);
  progress.Ended(result);
  if (const std::optional<KeysFailure> failed = EndingWait(link, false)) {
    EndingFailed(link, result, *failed);
    progress.Ended(result);
  }
  progress.Idle();
  return result;
}

}  // namespace varnix
