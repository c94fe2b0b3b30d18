// The application object's part that the program relies on: its title and the
// default failure report, with the guard that every UI event handler runs in.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>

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

}  // namespace Application

}  // namespace vornapax::gui
