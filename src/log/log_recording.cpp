#include "log/log_recording.h"

#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QSocketNotifier>
#include <QTimer>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "log/line_store.h"
#include "platform/gui/application.h"

namespace vornapax::log {

namespace {

std::string Quoted(const QString& path) {
  // Appended rather than "\"" + ...: GCC 12 warns of an overlap in that (-Wrestrict)
  // where there is none.
  return std::string("\"").append(QDir::toNativeSeparators(path).toStdString()).append("\"");
}

std::string FailureText(const QString& path, const TLogRecorder::TOutcome& outcome) {
  const std::uint64_t lost = outcome.NotWritten();
  return "Recording the log to " + Quoted(path) + " stopped: " + outcome.Reason + ". " +
         std::to_string(lost) + (lost == 1 ? " line was" : " lines were") + " not written";
}

// Why a recording was given up after limit.
std::string TookTooLong(std::chrono::milliseconds limit) {
  const std::string took = limit.count() % 1000 == 0 ? std::to_string(limit.count() / 1000) + " s"
                                                     : std::to_string(limit.count()) + " ms";
  return "the file took more than " + took + " to take the last lines";
}

void Poke(int wake) {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake, &one, sizeof one);
}

}  // namespace

TLogRecording::TLogRecording(QWidget& owner, const TLineStore& store)
    : FOwner(owner), FStore(store) {
  OnChooseFile = [](QWidget* parent) {
    // Recording appends to a file that exists: nothing to confirm.
    return QFileDialog::getSaveFileName(parent, tr("Record the Log To"), QStringLiteral("log.txt"),
                                        tr("Text files (*.txt *.log);;All files (*)"), nullptr,
                                        QFileDialog::DontConfirmOverwrite);
  };
  OnStartRecorder = [](const QString& path, std::function<void()> onFailed) {
    return std::make_unique<TLogRecorder>(path, std::move(onFailed));
  };
}

TLogRecording::~TLogRecording() {
  // The program's end: the lines the log got, those of its shutdown included, are
  // written before the log goes, within EndLimit for all recordings together; what has
  // not been written by then is given up, so a file that takes nothing (a terminal or a
  // FIFO nobody reads) cannot hold the end. The window is gone by now, so a failure goes
  // to standard error instead of the failure box, unless the box has shown it already.
  if (FRecorder) {
    FRecorder->Stop();
    FEnding.push_back({std::move(FRecorder), nullptr});
  }
  const auto deadline = std::chrono::steady_clock::now() + EndLimit;
  std::vector<TEnding*> left;
  for (TEnding& ending : FEnding) {
    if (!ending.Recorder->Finish(deadline)) left.push_back(&ending);
  }
  for (TEnding* ending : left) ending->Recorder->Abandon(TookTooLong(EndLimit));
  // A writer waiting in poll leaves it at once; one in a write the system holds is left.
  const auto grace = std::chrono::steady_clock::now() + GiveUpGrace;
  for (TEnding* ending : left) ending->Recorder->Finish(grace);
  for (const TEnding& ending : FEnding) {
    const TLogRecorder::TOutcome outcome = ending.Recorder->Outcome();
    if (outcome.Failed && !ending.Reported) {
      std::fprintf(stderr, "%s: %s.\n", gui::Application::Title,
                   FailureText(ending.Recorder->Path(), outcome).c_str());
    }
  }
  // No writer pokes any more: each has ended, or is left with nothing to call.
  FEnding.clear();
  if (FWake >= 0) ::close(FWake);
}

QString TLogRecording::Path() const { return FRecorder ? FRecorder->Path() : QString(); }

void TLogRecording::RecordToFile() {
  if (Active()) return;
  const QString path = OnChooseFile ? OnChooseFile(&FOwner) : QString();
  if (path.isEmpty()) return;
  Start(path);
}

void TLogRecording::StartOrStop() {
  if (Active()) {
    Stop();
  } else {
    RecordToFile();
  }
}

void TLogRecording::AddMenuEntries(QMenu& menu) {
  // One key starts and stops; only the entry that applies takes it.
  QAction* record = menu.addAction(tr("&Record to File..."));
  record->setEnabled(!Active());
  if (!Active()) record->setShortcut(Key);
  // The file dialog opens once the menu is gone.
  gui::Application::Connect(
      record, &QAction::triggered, this, [this] { RecordToFile(); }, Qt::QueuedConnection);
  QAction* stop = menu.addAction(tr("Sto&p Recording"));
  stop->setEnabled(Active());
  if (Active()) stop->setShortcut(Key);
  gui::Application::Connect(stop, &QAction::triggered, this, [this] { Stop(); });
}

void TLogRecording::WatchRecorders() {
  if (FWake >= 0) return;
  FWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (FWake < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  auto* notifier = new QSocketNotifier(FWake, QSocketNotifier::Read, this);
  gui::Application::Connect(notifier, &QSocketNotifier::activated, this, [this] {
    std::uint64_t pokes = 0;
    while (::read(FWake, &pokes, sizeof pokes) > 0) {
    }
    CheckRecorders();
  });
}

void TLogRecording::Start(const QString& path) {
  Stop();
  try {
    WatchRecorders();
    // Called on the writer's thread, or in an Add that found the queue full: the failure
    // is handled from the event loop, never inside an append.
    FRecorder = OnStartRecorder(path, [wake = FWake] { Poke(wake); });
  } catch (const std::system_error& failure) {
    // No descriptor or no thread to be had: nothing records, and the log goes on.
    throw std::runtime_error("Recording the log to " + Quoted(path) +
                             " could not start: " + failure.code().message());
  }
  for (int line = 0; line < FStore.LineCount(); ++line) {
    FRecorder->Add(FStore.Time(line), FStore.Line(line), FStore.Connection(line),
                   FStore.Peer(line));
  }
  emit Changed(path);
}

void TLogRecording::Stop() {
  if (!FRecorder) return;
  FRecorder->Stop([wake = FWake] { Poke(wake); });
  auto giveUp = std::make_unique<QTimer>();
  giveUp->setSingleShot(true);
  gui::Application::Connect(giveUp.get(), &QTimer::timeout, this,
                            [this, recorder = FRecorder.get()] {
                              // Its failure reaches the box through the writer's poke.
                              recorder->Abandon(TookTooLong(EndLimit));
                            });
  giveUp->start(EndLimit);
  FEnding.push_back({std::move(FRecorder), std::move(giveUp)});
  emit Changed({});
}

std::vector<TFileId> TLogRecording::Files() const {
  std::vector<TFileId> files;
  const auto add = [&files](const TLogRecorder& recorder) {
    if (const auto file = recorder.File()) files.push_back(*file);
  };
  if (FRecorder) add(*FRecorder);
  for (const TEnding& ending : FEnding) add(*ending.Recorder);
  return files;
}

void TLogRecording::CheckRecorders() {
  // A failed recording ends; nothing else changes: the log, the listener and the
  // commands go on.
  if (FRecorder && FRecorder->Outcome().Failed) Stop();
  std::vector<std::string> failures;
  for (auto at = FEnding.begin(); at != FEnding.end();) {
    const TLogRecorder::TOutcome outcome = at->Recorder->Outcome();
    if (outcome.Failed && !at->Reported) {
      at->Reported = true;
      failures.push_back(FailureText(at->Recorder->Path(), outcome));
    }
    if (at->Recorder->Ended()) {
      at->Recorder->Finish(std::chrono::steady_clock::now());
      at = FEnding.erase(at);
    } else {
      ++at;
    }
  }
  // The box runs an event loop of its own: it comes once the recorders are looked at.
  for (const std::string& failure : failures) gui::Application::ShowException(failure);
}

}  // namespace vornapax::log
