// An in-memory window: lists, enabled states, captions, gauges and the
// transfer log as plain data, starting as the layout has them. The core's
// tests run on it, and the command line keeps its settings in it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "config/form_view.h"
#include "form/form_layout.h"
#include "form/gauge_progress.h"

namespace varnix {

struct MemoryList {
  std::vector<std::string> items;
  int index = -1;
};

struct MemoryGauge {
  int progress = 0;
  Rgb color = kNavy;
  // Every (progress, colour) the gauge took, in order, starting from the initial one.
  std::vector<std::pair<int, Rgb>> history{{0, kNavy}};
};

class MemoryForm : public FormView {
 public:
  // Starts like the window before its creation handler: type lists with their
  // five entries, empty pin lists, layout captions, all enabled, log "Memo1".
  MemoryForm();

  // FormView: each list or label under its control's name (ControlName).
  void AddItem(ListId list, std::string_view text) override { AddItem(ControlName(list), text); }
  std::string ItemText(ListId list, int index) const override { return ItemText(ControlName(list), index); }
  void SetItemText(ListId list, int index, std::string_view text) override {
    SetItemText(ControlName(list), index, text);
  }
  int ItemCount(ListId list) const override { return ItemCount(ControlName(list)); }
  int ItemIndex(ListId list) const override { return ItemIndex(ControlName(list)); }
  void SetItemIndex(ListId list, int index) override { SetItemIndex(ControlName(list), index); }
  void SetEnabled(ListId list, bool enabled) override { SetEnabled(ControlName(list), enabled); }
  bool IsEnabled(ListId list) const override { return IsEnabled(ControlName(list)); }
  void SetCaption(SignalLabel label, std::string_view text) override { SetCaption(ControlName(label), text); }
  std::string Caption(SignalLabel label) const override { return Caption(ControlName(label)); }
  void AppendLine(std::string_view line) override { log.emplace_back(line); }

  // The same by control name, for the tests that look at controls as the
  // window names them. Unknown names are ignored (reads give -1, 0 or "").
  virtual void AddItem(std::string_view list, std::string_view text);
  virtual std::string ItemText(std::string_view list, int index) const;
  virtual void SetItemText(std::string_view list, int index, std::string_view text);
  virtual int ItemCount(std::string_view list) const;
  virtual int ItemIndex(std::string_view list) const;
  virtual void SetItemIndex(std::string_view list, int index);
  // Buttons and lists.
  virtual void SetEnabled(std::string_view control, bool enabled);
  virtual bool IsEnabled(std::string_view control) const;
  virtual void SetCaption(std::string_view label, std::string_view text);
  virtual std::string Caption(std::string_view label) const;
  // Gauges: progress 0 to 100 and fore colour, shown through FormGauge.
  virtual void SetProgress(std::string_view gauge, int progress);
  virtual int Progress(std::string_view gauge) const;
  virtual void SetForeColor(std::string_view gauge, Rgb color);
  virtual Rgb ForeColor(std::string_view gauge) const;

  std::map<std::string, MemoryList, std::less<>> lists;
  std::map<std::string, bool, std::less<>> enabled;
  std::map<std::string, std::string, std::less<>> captions;
  std::map<std::string, MemoryGauge, std::less<>> gauges;
  std::vector<std::string> log{"Memo1"};
};

}  // namespace varnix
