// An in-memory window: lists, enabled states, captions, gauges and the
// transfer log as plain data, starting as the layout has them. The core's
// tests run on it, and the command line keeps its settings in it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "config/form_view.h"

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

  void AddItem(std::string_view list, std::string_view text) override;
  std::string ItemText(std::string_view list, int index) const override;
  void SetItemText(std::string_view list, int index, std::string_view text) override;
  int ItemCount(std::string_view list) const override;
  int ItemIndex(std::string_view list) const override;
  void SetItemIndex(std::string_view list, int index) override;
  void SetEnabled(std::string_view control, bool enabled) override;
  bool IsEnabled(std::string_view control) const override;
  void SetCaption(std::string_view label, std::string_view text) override;
  std::string Caption(std::string_view label) const override;
  void SetProgress(std::string_view gauge, int progress) override;
  int Progress(std::string_view gauge) const override;
  void SetForeColor(std::string_view gauge, Rgb color) override;
  Rgb ForeColor(std::string_view gauge) const override;
  void AppendLine(std::string_view line) override { log.emplace_back(line); }

  std::map<std::string, MemoryList, std::less<>> lists;
  std::map<std::string, bool, std::less<>> enabled;
  std::map<std::string, std::string, std::less<>> captions;
  std::map<std::string, MemoryGauge, std::less<>> gauges;
  std::vector<std::string> log{"Memo1"};
};

}  // namespace varnix
