#include "cli/console_form.h"

#include "config/port_settings.h"

namespace varnix::cli {

void ProgressBar::Start(std::string label) {
  label_ = std::move(label);
  shown_ = -1;
  Show(0);
}

void ProgressBar::Show(int percent) {
  if (!terminal_ || percent == shown_) return;
  shown_ = percent;
  constexpr int kWidth = 40;
  const int filled = percent * kWidth / 100;
  const int n = std::fprintf(err_, "\r%-8s [%s%s] %3d %%", label_.c_str(),
                             std::string(static_cast<std::size_t>(filled), '#').c_str(),
                             std::string(static_cast<std::size_t>(kWidth - filled), '.').c_str(), percent);
  if (n > 1) drawn_ = n - 1;
  std::fflush(err_);
}

void ProgressBar::Finish() {
  if (!terminal_ || shown_ < 0) return;
  // Blanks over the bar rather than a terminal's erase sequence: the same
  // on every terminal and console, old Windows consoles among them.
  std::fprintf(err_, "\r%*s\r", drawn_, "");
  std::fflush(err_);
  shown_ = -1;
}

ConsoleForm::ConsoleForm() { BuildPinLists(*this); }

}  // namespace varnix::cli
