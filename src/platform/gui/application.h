// The application object's part that the program relies on: its title and the
// default failure report, with the guard that every UI event handler runs in.
#pragma once

#include <QObject>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace vornapax::gui {

namespace Application {

inline constexpr const char* Title = "Vornapax";

/// Shows one failure to the user, given the box's text (FailureBoxText of the failure's
/// message). The default is a modal box owned by the active window, with the title,
/// the error icon and one OK button; it shows the text as plain text, whatever it holds.
using TFailureReport = std::function<void(const std::string& boxText)>;
/// Replaces the report (tests install a recorder); an empty function restores the box.
void SetFailureReport(TFailureReport report);
void ShowException(const std::string& message);

/// Runs one UI event handler. Qt forbids exceptions to cross its event loop, so a
/// failure that escapes the handler ends it here, skipping its remaining steps, and
/// goes to the failure report; the event loop goes on.
template <class THandler>
void Guard(THandler&& handler) noexcept {
  try {
    handler();
  } catch (const std::exception& failure) {
    ShowException(failure.what());
  } catch (...) {
    ShowException("");
  }
}

/// A UI handler that runs inside Guard whenever it is called, with the arguments it
/// takes (a handler may take fewer than a signal gives, as with a plain connect).
template <class THandler>
class TGuarded {
 public:
  explicit TGuarded(THandler handler) : FHandler(std::move(handler)) {}

  template <class... TArgs>
  auto operator()(TArgs&&... args) -> std::enable_if_t<std::is_invocable_v<THandler&, TArgs&&...>> {
    Guard([&] { std::invoke(FHandler, std::forward<TArgs>(args)...); });
  }

 private:
  THandler FHandler;
};

template <class THandler>
TGuarded<std::decay_t<THandler>> Guarded(THandler&& handler) {
  return TGuarded<std::decay_t<THandler>>(std::forward<THandler>(handler));
}

/// Connects a signal to a UI handler (a key, a menu entry, a button, a timer, a
/// notifier) that runs inside Guard, for as long as context lives. Every handler of the
/// window and its widgets is connected this way, so none can let a failure reach the
/// event loop; a connection of one signal to another needs no guard.
template <class TSender, class TSignal, class THandler>
QMetaObject::Connection Connect(const TSender* sender, TSignal signal, const QObject* context,
                                THandler&& handler, Qt::ConnectionType type = Qt::AutoConnection) {
  return QObject::connect(sender, signal, context, Guarded(std::forward<THandler>(handler)), type);
}

}  // namespace Application

}  // namespace vornapax::gui
