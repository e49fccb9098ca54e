// WindowEvent: what the program's window-event listener is told about a window.
//
// Delivered on the main thread, after the layer's own handling:
//   kCloseRequested - the user or the page asked to close; call prevent_close() to keep the window,
//                     otherwise it is destroyed when the listener returns;
//   kDestroyed      - the window is gone; its label is free again (the Window object answers no more);
//   kResized        - the inner size changed (size holds the new logical size);
//   kFocused        - focused holds whether the window now has the input focus.
#pragma once

#include "platform/webview/app_config.h"

namespace ovidra::webview {

class WindowEvent {
 public:
  enum class Kind { kCloseRequested, kDestroyed, kResized, kFocused };

  static WindowEvent close_requested() { return WindowEvent(Kind::kCloseRequested); }
  static WindowEvent destroyed() { return WindowEvent(Kind::kDestroyed); }
  static WindowEvent resized(LogicalSize size) {
    WindowEvent event(Kind::kResized);
    event.size_ = size;
    return event;
  }
  static WindowEvent focus_changed(bool focused) {
    WindowEvent event(Kind::kFocused);
    event.focused_ = focused;
    return event;
  }

  Kind kind() const { return kind_; }
  LogicalSize size() const { return size_; }
  bool focused() const { return focused_; }
  // Only meaningful for kCloseRequested.
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  explicit WindowEvent(Kind kind) : kind_(kind) {}
  Kind kind_;
  LogicalSize size_;
  bool focused_ = false;
  bool close_prevented_ = false;
};

}  // namespace ovidra::webview
