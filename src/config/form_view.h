// The window as the core sees it: exactly the operations that the profiles
// and the transactions perform on the window's controls, addressed by the
// controls' names ("CB19", "Joy1Type", "GaugeRead", "ButtonWrite" ...).
// The Qt and Win32 windows implement it over their widgets; tests use an
// in-memory one. Unknown names are ignored (reads give -1, 0 or "").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "link/transfer_log.h"

namespace varnix {

struct Rgb {
  std::uint8_t r, g, b;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

inline constexpr Rgb kNavy{0, 0, 128};
inline constexpr Rgb kGreen{0, 128, 0};
inline constexpr Rgb kRed{255, 0, 0};
inline constexpr Rgb kWhite{255, 255, 255};

class FormView : public TransferLog {
 public:
  // Lists (type lists and pin lists).
  virtual void AddItem(std::string_view list, std::string_view text) = 0;
  virtual std::string ItemText(std::string_view list, int index) const = 0;
  virtual void SetItemText(std::string_view list, int index, std::string_view text) = 0;
  virtual int ItemCount(std::string_view list) const = 0;
  // Selected entry, -1 for none. Setting it from code never raises the list's
  // change event; selecting the entry already selected changes nothing; an
  // index out of range leaves no selection.
  virtual int ItemIndex(std::string_view list) const = 0;
  virtual void SetItemIndex(std::string_view list, int index) = 0;

  // Buttons and lists.
  virtual void SetEnabled(std::string_view control, bool enabled) = 0;
  virtual bool IsEnabled(std::string_view control) const = 0;

  // Labels.
  virtual void SetCaption(std::string_view label, std::string_view text) = 0;
  virtual std::string Caption(std::string_view label) const = 0;

  // Gauges: progress 0 to 100 and fore colour; redrawn at once.
  virtual void SetProgress(std::string_view gauge, int progress) = 0;
  virtual int Progress(std::string_view gauge) const = 0;
  virtual void SetForeColor(std::string_view gauge, Rgb color) = 0;
  virtual Rgb ForeColor(std::string_view gauge) const = 0;

  // The transfer log (TransferLog::AppendLine) is the hidden Memo1.
};

}  // namespace varnix
