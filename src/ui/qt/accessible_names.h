// What a screen reader says for the window's controls. Buttons, group boxes
// and labels are named by their captions. A list is labelled by the labels
// beside it on its row ("(1)" and "Up", "Type:") and by its port's group box
// ("Joy1"): Qt reports them as the list's label relations, which is how a
// screen reader on Linux names a combo box, and they follow the captions as
// a profile rewrites them. A gauge is named by its button ("Read progress"),
// the log "Transfer log".
#pragma once

#include <QWidget>
#include <functional>
#include <string_view>

namespace varnix::qt {

// control: the window's control of a layout name, or nullptr.
void NameControlsForScreenReaders(const std::function<QWidget*(std::string_view)>& control);

}  // namespace varnix::qt
