// The log view's recording to a file: the menu's and the key's side of TLogRecorder.
#include <QDir>
#include <QSocketNotifier>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include "log/log_recorder.h"
#include "log/log_view.h"
#include "platform/gui/application.h"

namespace vornapax::gui {

namespace {

std::string FailureText(const QString& path, const TLogRecorder::TOutcome& outcome) {
  const std::uint64_t lost = outcome.NotWritten();
  return "Recording the log to \"" + QDir::toNativeSeparators(path).toStdString() +
         "\" stopped: " + outcome.Reason + ". " + std::to_string(lost) +
         (lost == 1 ? " line was" : " lines were") + " not written";
}

}  // namespace

TLogView::~TLogView() {
  // The program's end: the lines the log got, those of its shutdown included, are
  // written before the view goes. The window is gone by now, so a failure goes to
  // standard error instead of the failure box.
  if (FRecorder) {
    FRecorder->Stop();
    FEnding.push_back({std::move(FRecorder)});
  }
  for (TRecording& ending : FEnding) {
    const bool ended = ending.Recorder->Finish(RecordingEndLimit);
    TLogRecorder::TOutcome outcome = ending.Recorder->Outcome();
    if (!ended) {
      outcome.Failed = true;
      outcome.Reason = "the file took more than " +
                       std::to_string(RecordingEndLimit.count() / 1000) +
                       " s to take the last lines";
    }
    if (outcome.Failed && !(ended && ending.Reported)) {
      std::fprintf(stderr, "%s: %s.\n", Application::Title,
                   FailureText(ending.Recorder->Path(), outcome).c_str());
    }
  }
  // No writer pokes any more: each has ended, or was left with nothing to call.
  FEnding.clear();
  if (FRecorderWake >= 0) ::close(FRecorderWake);
}

QString TLogView::RecordingPath() const { return FRecorder ? FRecorder->Path() : QString(); }

void TLogView::RecordToFile() {
  if (Recording()) return;
  const QString path = OnChooseRecordFile ? OnChooseRecordFile(this) : QString();
  if (path.isEmpty()) return;
  StartRecording(path);
}

void TLogView::WatchRecorders() {
  if (FRecorderWake >= 0) return;
  FRecorderWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (FRecorderWake < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  auto* notifier = new QSocketNotifier(FRecorderWake, QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, [this] {
    std::uint64_t pokes = 0;
    while (::read(FRecorderWake, &pokes, sizeof pokes) > 0) {
    }
    Application::Guard([this] { CheckRecorders(); });
  });
}

void TLogView::StartRecording(const QString& path) {
  StopRecording();
  WatchRecorders();
  // Called on the writer's thread, or in an Add that found the queue full: the failure
  // is handled from the event loop, never inside an append.
  FRecorder = std::make_unique<TLogRecorder>(path, [wake = FRecorderWake] {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake, &one, sizeof one);
  });
  for (int line = 0; line < FStore.LineCount(); ++line) {
    FRecorder->Add(FStore.Time(line), FStore.Line(line));
  }
  emit RecordingChanged(path);
}

void TLogView::StopRecording() {
  if (!FRecorder) return;
  FRecorder->Stop([wake = FRecorderWake] {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake, &one, sizeof one);
  });
  FEnding.push_back({std::move(FRecorder)});
  emit RecordingChanged({});
}

void TLogView::CheckRecorders() {
  // A failed recording ends; nothing else changes: the log, the listener and the
  // commands go on.
  if (FRecorder && FRecorder->Outcome().Failed) StopRecording();
  std::vector<std::string> failures;
  for (auto at = FEnding.begin(); at != FEnding.end();) {
    const TLogRecorder::TOutcome outcome = at->Recorder->Outcome();
    if (outcome.Failed && !at->Reported) {
      at->Reported = true;
      failures.push_back(FailureText(at->Recorder->Path(), outcome));
    }
    if (at->Recorder->Ended()) {
      at->Recorder->Finish(std::chrono::milliseconds(0));
      at = FEnding.erase(at);
    } else {
      ++at;
    }
  }
  // The box runs an event loop of its own: it comes once the recorders are looked at.
  for (const std::string& failure : failures) Application::ShowException(failure);
}

}  // namespace vornapax::gui
