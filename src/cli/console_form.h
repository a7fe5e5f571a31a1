// The window as the command line keeps it: the lists in memory (the
// transactions run on them exactly as on a window), and the progress bar
// that shows a running transaction's progress on the standard error.
#pragma once

#include <cstdio>
#include <string>

#include "form/memory_form.h"

namespace varnix::cli {

// A progress bar that redraws itself in place on a terminal; elsewhere
// (a log, a pipe) it prints nothing, so that scripts get only the outcome.
class ProgressBar {
 public:
  ProgressBar(std::FILE* err, bool terminal) : err_(err), terminal_(terminal) {}
  void Start(std::string label);
  void Show(int percent);
  // Clears the bar, so that the outcome's line starts on a clean line.
  void Finish();

 private:
  std::FILE* err_;
  bool terminal_;
  std::string label_;
  int shown_ = -1;
  int drawn_ = 0;  // characters of the bar on its line
};

class ConsoleForm : public MemoryForm {
 public:
  ConsoleForm();
};

}  // namespace varnix::cli
