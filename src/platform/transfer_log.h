// The transfer log: an append-only sequence of text lines. The window holds
// it; the link appends one line per byte and the transactions their endings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varnix {

class TransferLog {
 public:
  virtual ~TransferLog() = default;
  virtual void AppendLine(std::string_view line) = 0;
};

// A plain list of lines, for tests and for programs without a window.
class LineList : public TransferLog {
 public:
  void AppendLine(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

}  // namespace varnix
