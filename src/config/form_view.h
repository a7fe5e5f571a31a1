// The window as the core sees it: exactly the operations that the profiles,
// the configuration files and the transactions perform on the window's
// lists and signal labels, each addressed by what it is (a port's type list,
// a pin's list, a pin's signal label), never by a control's name. The Qt and
// Win32 windows implement it over their widgets; the command line and the
// tests use an in-memory one. A transaction's progress is shown elsewhere
// (transfer/transfer_result.h's sink, drawn by form/gauge_progress.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/port_and_pin.h"
#include "platform/transfer_log.h"

namespace varnix {

// One of the eighteen lists: a port's type list, or the list of one of its
// pins. Made by TypeList and PinList only.
class ListId {
 public:
  Port port() const { return port_; }
  int pin() const { return pin_; }  // 0 for the type list
  bool is_type_list() const { return pin_ == 0; }
  friend constexpr ListId TypeList(Port port);
  friend constexpr ListId PinList(Port port, Pin pin);
  friend bool operator==(const ListId&, const ListId&) = default;

 private:
  constexpr ListId(Port port, int pin) : port_(port), pin_(pin) {}
  Port port_;
  int pin_;
};

constexpr ListId TypeList(Port port) { return {port, 0}; }
constexpr ListId PinList(Port port, Pin pin) { return {port, pin}; }

// The label that says a pin's signal ("Power", "Button 1", "N.C.").
struct SignalLabel {
  Port port;
  Pin pin;
  friend bool operator==(const SignalLabel&, const SignalLabel&) = default;
};

class FormView : public TransferLog {
 public:
  virtual void AddItem(ListId list, std::string_view text) = 0;
  // "" for an index out of range.
  virtual std::string ItemText(ListId list, int index) const = 0;
  virtual void SetItemText(ListId list, int index, std::string_view text) = 0;
  virtual int ItemCount(ListId list) const = 0;
  // Selected entry, -1 for none. Setting it from code never raises the list's
  // change event; selecting the entry already selected changes nothing; an
  // index out of range leaves no selection.
  virtual int ItemIndex(ListId list) const = 0;
  virtual void SetItemIndex(ListId list, int index) = 0;

  // A list that the profile of its port's type fixes is disabled.
  virtual void SetEnabled(ListId list, bool enabled) = 0;
  virtual bool IsEnabled(ListId list) const = 0;

  virtual void SetCaption(SignalLabel label, std::string_view text) = 0;
  virtual std::string Caption(SignalLabel label) const = 0;

  // The transfer log (TransferLog::AppendLine) is the hidden Memo1.
};

}  // namespace varnix
