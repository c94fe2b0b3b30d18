// The log view's recording to a file: the menu's and the key's side of TLogRecorder.
#include <QDir>
#include <QMetaObject>
#include <cstdio>
#include <string>

#include "platform/gui/application.h"
#include "platform/gui/log_recorder.h"
#include "platform/gui/log_view.h"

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
    FEnding.push_back({FRecorderNumber, std::move(FRecorder)});
  }
  for (TRecording& ending : FEnding) {
    const bool ended = ending.Recorder->Finish(RecordingEndLimit);
    TLogRecorder::TOutcome outcome = ending.Recorder->Outcome();
    if (!ended) {
      outcome.Failed = true;
      outcome.Reason = "the file took more than " + std::to_string(RecordingEndLimit.count() / 1000) +
                       " s to take the last lines";
    }
    if (outcome.Failed && !(ended && ending.Reported)) {
      std::fprintf(stderr, "%s: %s.\n", Application::Title,
                   FailureText(ending.Recorder->Path(), outcome).c_str());
    }
  }
}

QString TLogView::RecordingPath() const { return FRecorder ? FRecorder->Path() : QString(); }

void TLogView::RecordToFile() {
  if (Recording()) return;
  const QString path = OnChooseRecordFile ? OnChooseRecordFile(this) : QString();
  if (path.isEmpty()) return;
  StartRecording(path);
}

void TLogView::StartRecording(const QString& path) {
  StopRecording();
  const std::uint64_t number = ++FRecorderNumber;
  // Called on the writer's thread, or in an Add: the failure is handled from the event
  // loop, never inside an append.
  FRecorder = std::make_unique<TLogRecorder>(path, [this, number] {
    QMetaObject::invokeMethod(this, [this, number] { RecordingFailed(number); }, Qt::QueuedConnection);
  });
  for (int line = 0; line < FStore.LineCount(); ++line) {
    FRecorder->Add(FStore.Time(line), FStore.Line(line));
  }
  emit RecordingChanged(path);
}

void TLogView::StopRecording() {
  if (!FRecorder) return;
  const std::uint64_t number = FRecorderNumber;
  FRecorder->Stop([this, number] {
    QMetaObject::invokeMethod(this, [this, number] { RecordingEnded(number); }, Qt::QueuedConnection);
  });
  FEnding.push_back({number, std::move(FRecorder)});
  emit RecordingChanged({});
}

void TLogView::RecordingFailed(std::uint64_t number) {
  if (FRecorder && FRecorderNumber == number) StopRecording();
  for (TRecording& ending : FEnding) {
    if (ending.Number != number) continue;
    // Nothing else changes: the log, the listener and the commands go on.
    ending.Reported = true;
    Application::ShowException(FailureText(ending.Recorder->Path(), ending.Recorder->Outcome()));
    return;
  }
}

void TLogView::RecordingEnded(std::uint64_t number) {
  for (auto at = FEnding.begin(); at != FEnding.end(); ++at) {
    if (at->Number != number) continue;
    at->Recorder->Finish(std::chrono::milliseconds(0));
    FEnding.erase(at);
    return;
  }
}

}  // namespace vornapax::gui
