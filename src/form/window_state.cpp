#include "form/window_state.h"

namespace varnix {

namespace {

std::size_t Slot(TransferKind kind) { return static_cast<std::size_t>(kind); }

bool HasChoice(const Configuration& config, ListId list) {
  const PortConfiguration& port = config.Port(list.port());
  return (list.is_type_list() ? port.type : port.Pin(list.pin())) != kNoChoice;
}

}  // namespace

WindowState::WindowState(const Configuration& now) : file_configuration_(now), kept_(now) {}

void WindowState::Loaded(const std::string& path, const Configuration& now) {
  file_ = path;
  file_configuration_ = now;
  kept_ = now;
  status_ = "Loaded " + path + ".";
  status_kind_.reset();
}

void WindowState::LoadedExample(const std::string& path, const Configuration& now) {
  Loaded(path, now);
  file_.clear();
  status_ = "Loaded the example " + path + "; Save asks where to keep your own.";
}

void WindowState::Saved(const std::string& path, const Configuration& now) {
  file_ = path;
  file_configuration_ = now;
  kept_ = now;
  status_ = "Saved to " + path + ".";
  status_kind_.reset();
}

void WindowState::Ended(TransferKind kind, const TransferResult& result, const Configuration& now,
                        const FormView& form) {
  at_ending_[Slot(kind)] = now;
  if (result.ok() && (kind == TransferKind::Read || kind == TransferKind::Write)) kept_ = now;
  if (kind == TransferKind::Write) {
    refused_.reset();
    if (result.ending == TransferEnding::Incomplete && result.without_choice) {
      const PinPlace& place = *result.without_choice;
      refused_ = place.pin ? PinList(place.port, *place.pin) : TypeList(place.port);
    }
  }
  status_ = StatusLine(kind, result, form);
  status_kind_ = kind;
}

void WindowState::Tell(std::string text) {
  status_ = std::move(text);
  status_kind_.reset();
}

std::string WindowState::Title(const Configuration& now, std::string_view caption) const {
  const bool modified = Modified(now);
  if (file_.empty() && !modified) return std::string(caption);
  return (modified ? "*" : "") + (file_.empty() ? std::string("untitled") : FileNameOf(file_)) + " - " +
         std::string(caption);
}

bool WindowState::GaugeStale(TransferKind kind, const Configuration& now) const {
  const std::optional<Configuration>& then = at_ending_[Slot(kind)];
  return then && *then != now;
}

std::optional<ListId> WindowState::MarkedList(const Configuration& now) const {
  if (refused_ && !HasChoice(now, *refused_)) return refused_;
  return std::nullopt;
}

std::string WindowState::Status(const Configuration& now) const {
  if (status_kind_ && GaugeStale(*status_kind_, now))
    return "The configuration changed since the " + std::string(KindName(*status_kind_)) +
           " ended: its result no longer describes the window.";
  return status_;
}

std::string FileNameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace varnix
