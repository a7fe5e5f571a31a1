// The Qt window's controls found by their object names, the layout's names
// ("CB19", "GaugeRead", "Label15"), for the tests that look at the window as
// the layout names it. A name the window does not hold gives -1, 0 or "".
#pragma once

#include <QLabel>
#include <QWidget>
#include <string>
#include <string_view>

#include "form/gauge_progress.h"
#include "ui/qt/completing_combo.h"
#include "ui/qt/gauge.h"

namespace varnix::test {

// Qt searches all descendants and needs both the object name and the type to match, so a QLabel
// asked for as a Gauge gives null. The window keeps ownership of what is returned.
template <typename T>
T* Named(const QWidget& window, std::string_view name) {
  // The length is passed along because a string_view need not end in a null character.
  return window.findChild<T*>(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
}

inline int ItemIndex(const QWidget& w, std::string_view list) {
  const auto* l = Named<qt::CompletingCombo>(w, list);
  return l == nullptr ? -1 : l->currentIndex();
}
inline void SetItemIndex(const QWidget& w, std::string_view list, int index) {
  if (auto* l = Named<qt::CompletingCombo>(w, list)) l->SelectFromCode(index);
}
inline int ItemCount(const QWidget& w, std::string_view list) {
  const auto* l = Named<qt::CompletingCombo>(w, list);
  return l == nullptr ? 0 : l->count();
}
inline std::string ItemText(const QWidget& w, std::string_view list, int index) {
  const auto* l = Named<qt::CompletingCombo>(w, list);
  return l == nullptr || index < 0 || index >= l->count() ? "" : l->itemText(index).toStdString();
}
inline bool IsEnabled(const QWidget& w, std::string_view control) {
  const auto* c = Named<QWidget>(w, control);
  return c != nullptr && c->isEnabled();
}
inline std::string Caption(const QWidget& w, std::string_view label) {
  const auto* l = Named<QLabel>(w, label);
  return l == nullptr ? "" : l->text().toStdString();
}
inline int Progress(const QWidget& w, std::string_view gauge) {
  const auto* g = Named<qt::Gauge>(w, gauge);
  return g == nullptr ? 0 : g->progress();
}
inline void SetProgress(const QWidget& w, std::string_view gauge, int progress) {
  if (auto* g = Named<qt::Gauge>(w, gauge)) g->SetProgress(progress);
}
inline Rgb ForeColor(const QWidget& w, std::string_view gauge) {
  const auto* g = Named<qt::Gauge>(w, gauge);
  if (g == nullptr) return kNavy;
  const QColor c = g->foreColor();
  return {static_cast<std::uint8_t>(c.red()), static_cast<std::uint8_t>(c.green()),
          static_cast<std::uint8_t>(c.blue())};
}
inline void SetForeColor(const QWidget& w, std::string_view gauge, Rgb color) {
  if (auto* g = Named<qt::Gauge>(w, gauge)) g->SetForeColor(QColor(color.r, color.g, color.b));
}

}  // namespace varnix::test
