// What the window knows beside its lists, apart from any toolkit: the file
// it has open, whether its configuration changed since that file (the title's
// mark) and since it was last kept anywhere (loaded, saved, read or written:
// closing then asks), which gauges no longer describe it, the list that a
// refused Write marked, and its status line. The Qt and Win32 windows keep
// one each, tell it what happened, and draw what it says; everything here is
// asked with the configuration the lists hold now, so nothing can drift.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "config/configuration_value.h"
#include "form/ending_words.h"
#include "transfer/transfer_result.h"

namespace varnix {

class WindowState {
 public:
  // now: the configuration the window starts with.
  explicit WindowState(const Configuration& now);

  // A file was loaded into the lists, or the lists saved to one.
  void Loaded(const std::string& path, const Configuration& now);
  // An example setup was loaded: a start for the user's own setup, not a
  // file of theirs, so no file is open and a save asks where.
  void LoadedExample(const std::string& path, const Configuration& now);
  void Saved(const std::string& path, const Configuration& now);
  // A transaction of kind ended with result; now: the lists at its end.
  // form: the window, for the status line's words.
  void Ended(TransferKind kind, const TransferResult& result, const Configuration& now, const FormView& form);
  // A sentence for the status line that no transaction said ("Saved to ...").
  void Tell(std::string text);

  // The open file's path; "" before any load or save.
  const std::string& file() const { return file_; }
  // The configuration differs from the open file's (from the start's when
  // none is open).
  bool Modified(const Configuration& now) const { return now != file_configuration_; }
  // The configuration changed since it was last loaded, saved, read or
  // written: closing the window would lose it.
  bool Unkept(const Configuration& now) const { return now != kept_; }
  // The window's title: the caption alone before any file and change;
  // else the file's name (or "untitled"), "*" before it when modified, then
  // the caption: "*game.toml - VARNIX configuration settings".
  std::string Title(const Configuration& now, std::string_view caption) const;

  // The kind's gauge shows an ending whose words no longer describe the
  // window: the configuration changed since.
  bool GaugeStale(TransferKind kind, const Configuration& now) const;
  // The list that the last refused Write found without a choice, while it
  // still has none: drawn marked.
  std::optional<ListId> MarkedList(const Configuration& now) const;
  // The status line.
  std::string Status(const Configuration& now) const;

 private:
  std::string file_;
  Configuration file_configuration_;
  Configuration kept_;
  // Per kind: the configuration at the end of its last transaction.
  std::array<std::optional<Configuration>, 3> at_ending_;
  std::optional<ListId> refused_;
  std::string status_;
  std::optional<TransferKind> status_kind_;  // the transaction the status line tells of
};

// A file name as the title and the messages show it: its last component.
std::string FileNameOf(const std::string& path);

}  // namespace varnix
